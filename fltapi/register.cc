/*
 * Writes tool descriptions into the session's registry keys and reads them back as lists for a
 * caller. Auto-registration scans the filter library's own folder, loads the matching libraries
 * that are new or changed, and hands each one a callback; the library calls it with its
 * descriptors, which are then stored one by one as values of a tool's key. Listing enumerates the
 * keys of one type, filters them, and packs names, display names and a file filter into heap
 * blocks that the matching destroy call frees. Exported entries check the session before they
 * touch its keys.
 */
#include "fltapi/register.h"

#include <dirent.h>
#include <fnmatch.h>
#include <limits.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <new>
#include <string>
#include <vector>

#include "fltapi/optwrite.h"
#include "fltapi/toolload.h"
#include "fltapi/toolsession.h"
#include "fltapi/winfix.h"
#include "platform/task.h"
#include "shared/heap.h"

namespace flt {

namespace {

enum : uint32_t {
  kMsgNoTools = 259,
  kStrAllFiles = 587,
};

constexpr char kDefaultPattern[] = "*.so";

// A descriptor field below 65536 is a string id of the language library.
bool IsStringId(const char* field) { return reinterpret_cast<uintptr_t>(field) < 0x10000u; }
uint32_t StringId(const char* field) { return static_cast<uint32_t>(reinterpret_cast<uintptr_t>(field)); }

// Writes options: an option string's parts, else the option file named.
void WriteOptions(CRPFLT_HKEY key, const char* options, bool fileAllowed) {
  // A leading brace means the text itself holds the options, and it is written to the key
  // directly. Anything else is taken as a file name, which only counts where the caller allows
  // files; a file that cannot be read writes nothing.
  if (!options || !*options) return;
  if (options[0] == '{') {
    WriteAllIniStrPartsToReg(options, key);
    return;
  }
  if (!fileAllowed) return;
  ParseINI file;
  if (file.ReadIniFile(options, 0) != 0) return;
  CFltOptWriteReg writer;
  if (writer.Setup(key, "Options") == 0) file.WriteAll(&writer);
}

// The filter library's own file.
std::string OwnPath() {
  // The address of a function in this library identifies the module, so the result does not depend
  // on the name it was loaded under. An empty result makes the folder scan give up.
  char path[PATH_MAX];
  plat::ModuleHandle self = plat::ModuleOfAddress(reinterpret_cast<const void*>(&RegisterTool));
  return self && plat::ModulePath(self, path, sizeof path) ? std::string(path) : std::string();
}

std::string RealPath(const std::string& path) {
  // Resolves links and relative parts. A path that does not resolve gives an empty string, so
  // callers must test for it before using the result as a folder.
  char real[PATH_MAX];
  return realpath(path.c_str(), real) ? std::string(real) : std::string();
}

// File names of $ARBOR_TOOLS_ALLOW, or none when it is not set.
bool AllowListed(const char* name) {
  const char* list = getenv("ARBOR_TOOLS_ALLOW");
  // An unset variable allows every name, while one set to an empty text allows none, because the
  // loop below never runs.
  if (!list) return true;
  const size_t length = strlen(name);
  for (const char* p = list; *p;) {
    const char* end = strchr(p, ':');
    const size_t n = end ? static_cast<size_t>(end - p) : strlen(p);
    // Lengths are compared first so that only whole entries match: with "a.so:b.so" the name
    // "b.so" passes and "b.so2" does not. Case counts here, unlike in the file pattern.
    if (n == length && strncmp(p, name, n) == 0) return true;
    if (!end) break;
    p = end + 1;
  }
  return false;
}

// A library file that registration may load: a regular file of the user or
// of root that no one else can write to, which really lies (links followed)
// in a folder no one else can write to.
bool IsTrustedFile(const std::string& path) {
  struct stat st;
  // stat follows links, so type, owner and mode are those of the target.
  if (stat(path.c_str(), &st) != 0 || !S_ISREG(st.st_mode)) return false;
  if (st.st_uid != geteuid() && st.st_uid != 0) return false;
  // Mode 0755 passes; 0775 fails on the group write bit.
  if ((st.st_mode & (S_IWGRP | S_IWOTH)) != 0) return false;
  // The folder tested is the one holding the link's target, not the one holding the link. A link
  // in the tool folder that points to a file in a world-writable folder is therefore refused.
  const std::string real = RealPath(path);
  const size_t slash = real.rfind('/');
  return slash != std::string::npos && IsTrustedDirectory(slash == 0 ? "/" : real.substr(0, slash).c_str());
}

void RegisterToolDll(tagTOOLSESSION* session, uint16_t flags, const std::string& path, CRPFLT_HKEY autoKey,
                     time_t lastWrite) {
  char valueName[PATH_MAX];
  AutoRegisterValueName(path.c_str(), valueName, sizeof valueName);
  char stamp[64];
  FormatAutoRegisterTime(lastWrite, stamp, sizeof stamp);
  char seen[51];
  // The stamp is compared as text, so any difference in modification time, older or newer, causes
  // another load.
  if (ReadToolValue(autoKey, valueName, seen, sizeof seen) && strcmp(seen, stamp) == 0) return;
  // Remembered first, so a library that fails to load is not tried again
  // until it changes.
  Flt_RegSetValue(autoKey, valueName, stamp);
  plat::ModuleHandle module = plat::LoadModule(path.c_str());
  if (!module) return;
  // A library without this export is loaded and released with nothing registered, yet its stamp
  // stays recorded.
  if (auto entry = reinterpret_cast<PFN_ARBORTOOLS_REGISTERA>(plat::FindExport(module, "ArborTools_RegisterA"))) {
    char found[PATH_MAX];
    const char* name = plat::ModulePath(module, found, sizeof found) ? found : path.c_str();
    // The library calls back into the registration entry while this call runs, passing its
    // descriptors. The module must stay loaded until then, since the descriptors and their texts
    // may lie inside it.
    entry(session, flags, name, &CRPFLT_REGISTERTOOLSA);
  }
  // The load took a reference, also when it found the filter library itself.
  plat::FreeModule(module);
}

void RegisterToolDlls(tagTOOLSESSION* session, uint16_t flags, const char* pattern, CRPFLT_HKEY autoKey) {
  const std::string own = OwnPath();
  const size_t slash = own.rfind('/');
  if (slash == std::string::npos) return;
  const std::string directory = RealPath(own.substr(0, slash));
  if (directory.empty() || !IsTrustedDirectory(directory.c_str())) return;

  // A pattern with a folder must name the filter library's own.
  std::string filePattern = pattern && *pattern ? pattern : kDefaultPattern;
  // Backslashes become slashes first, so that the split below finds the folder part in either
  // notation.
  for (char& c : filePattern)
    if (c == '\\') c = '/';
  if (const size_t cut = filePattern.rfind('/'); cut != std::string::npos) {
    // Both sides are resolved, so another spelling of the same folder is accepted. An unresolvable
    // folder gives an empty text, which cannot equal the non-empty directory.
    if (RealPath(cut == 0 ? "/" : filePattern.substr(0, cut)) != directory) return;
    filePattern = filePattern.substr(cut + 1);
  }
  if (filePattern.empty() || filePattern.size() > 250) return;

  // All names are gathered and the folder closed before the first library is loaded, so files that
  // a library adds or removes do not disturb the scan.
  std::vector<std::string> names;
  try {
    DIR* dir = opendir(directory.c_str());
    if (!dir) return;
    while (dirent* entry = readdir(dir)) {
      // Case is ignored, so "*.SO" finds "a.so". A leading dot must be matched explicitly, so
      // "*.so" passes over ".a.so".
      if (fnmatch(filePattern.c_str(), entry->d_name, FNM_CASEFOLD | FNM_PERIOD) == 0 && AllowListed(entry->d_name))
        names.emplace_back(entry->d_name);
    }
    closedir(dir);
    // readdir promises no order; sorting makes the load order, and so which of two registrations
    // of the same tool is written last, repeatable.
    std::sort(names.begin(), names.end());
  } catch (const std::bad_alloc&) {
    return;
  }
  for (const std::string& name : names) {
    const std::string path = directory + "/" + name;
    struct stat st;
    if (!IsTrustedFile(path) || stat(path.c_str(), &st) != 0) continue;
    RegisterToolDll(session, flags, path, autoKey, st.st_mtime);
  }
}

// One listed tool.
struct Listed {
  // Empty for the all-files entry, which has no tool key.
  std::string name;
  std::string display;
  std::string patterns;
};

// True when the tool of the open key belongs in a list with this selection.
bool Selected(tagTOOLSESSION* session, const char* type, const char* name, CRPFLT_HKEY key,
              const char* valueName, uint16_t wanted) {
  // "Hidden" hides by being there, whatever its text.
  uint32_t hiddenSize = 0;
  if (WINFIX_RegQueryValueExA(key, "Hidden", nullptr, nullptr, nullptr, &hiddenSize) == 0) return false;
  char value[33];
  // Without a value name the wanted number is ignored and every tool not hidden is selected.
  if (!valueName || !*valueName) return true;
  bool found = ReadToolValue(key, valueName, value, sizeof value);
  char mainName[kMaxToolName + 1];
  // A tool name that is not a main filter itself inherits the value from its main filter's key,
  // but only when its own key lacks it.
  if (!found && !IsMainFilter(name, mainName)) {
    CRPFLT_HKEY mainKey = nullptr;
    if (OpenToolKey(session, type, mainName, &mainKey, false) == 0) {
      found = ReadToolValue(mainKey, valueName, value, sizeof value);
      WINFIX_RegCloseKey(mainKey);
    }
  }
  // A value found in neither key counts as 0, so a selection of 0 also picks tools that never set
  // it.
  if (!found) return wanted == 0;
  return strtoul(value, nullptr, 10) == wanted;
}

// A block of a null-ended array of text pointers followed by the texts.
char** MakeTextList(const std::vector<const std::string*>& texts) {
  // Pointers and texts share one allocation, so one free releases both. With 8-byte pointers, "ab"
  // and "c" need 3 * 8 + 3 + 2 = 29 bytes; the third pointer is the closing null.
  size_t size = (texts.size() + 1) * sizeof(char*);
  for (const std::string* t : texts) size += t->size() + 1;
  auto** list = static_cast<char**>(HpAlloc(nullptr, size, kHeapZeroFill | kHeapReturnNull));
  if (!list) return nullptr;
  char* text = reinterpret_cast<char*>(list + texts.size() + 1);
  for (size_t i = 0; i < texts.size(); ++i) {
    memcpy(text, texts[i]->c_str(), texts[i]->size() + 1);
    list[i] = text;
    text += texts[i]->size() + 1;
  }
  list[texts.size()] = nullptr;
  return list;
}

}  // namespace

// Makes a path usable as one value name: "/opt/a.so" becomes "_opt_a.so". A longer path is cut to
// size - 1 characters, and a null path gives an empty name.
void AutoRegisterValueName(const char* path, char* buffer, size_t size) {
  if (!buffer || !size) return;
  size_t i = 0;
  for (; path && path[i] && i + 1 < size; ++i)
    buffer[i] = path[i] == ':' || path[i] == '\\' || path[i] == '/' ? '_' : path[i];
  buffer[i] = '\0';
}

// Writes UTC without leading zeros, such as "1-2-2024 3:4:5", so a change of time zone does not
// make libraries look changed. Stored stamps are compared with this text; another format would
// make every library load again.
void FormatAutoRegisterTime(time_t when, char* buffer, size_t size) {
  struct tm t = {};
  gmtime_r(&when, &t);
  snprintf(buffer, size, "%u-%u-%u %u:%u:%u", static_cast<unsigned>(t.tm_mon + 1), static_cast<unsigned>(t.tm_mday),
           static_cast<unsigned>(t.tm_year + 1900), static_cast<unsigned>(t.tm_hour),
           static_cast<unsigned>(t.tm_min), static_cast<unsigned>(t.tm_sec));
}

bool IsTrustedDirectory(const char* directory) {
  struct stat st;
  if (!directory || stat(directory, &st) != 0 || !S_ISDIR(st.st_mode)) return false;
  if (st.st_uid != geteuid() && st.st_uid != 0) return false;
  return (st.st_mode & (S_IWGRP | S_IWOTH)) == 0;
}

int32_t RegisterTool(tagTOOLSESSION* session, const char* moduleFileName, const tagFLTTOOLDESC* d) {
  // Null counts as a string id here, so this test also rejects a missing type or name before the
  // name is dereferenced.
  if (!d || IsStringId(d->type) || IsStringId(d->name) || !*d->name) return plat::kRegError;
  CRPFLT_HKEY key = nullptr;
  if (int32_t rc = OpenToolKey(session, d->type, d->name, &key, true); rc != 0) return rc;

  char text[256];
  // For an id, both the number and the text loaded for it are stored; a null display name writes
  // neither.
  if (IsStringId(d->displayName)) {
    if (d->displayName) {
      snprintf(text, sizeof text, "%u", StringId(d->displayName));
      Flt_RegSetValue(key, "NameIDS", text);
      LoadMessageText(session, StringId(d->displayName), text, sizeof text);
      Flt_RegSetValue(key, "Name", text);
    }
  } else {
    Flt_RegSetValue(key, "Name", d->displayName);
  }

  char mainName[kMaxToolName + 1];
  if (IsMainFilter(d->name, mainName)) {
    const std::string own = OwnPath();
    const bool isOwn = moduleFileName && (strcasecmp(moduleFileName, own.c_str()) == 0 ||
                                          RealPath(moduleFileName) == RealPath(own));
    // Only the base file name is stored, and only for a library other than this one; a main filter
    // that lives here gets no DllPath.
    if (moduleFileName && *moduleFileName && !isOwn)
      Flt_RegSetValue(key, "DllPath", GetPtrToBaseFilename(moduleFileName));
    // A null postfix falls back to the tool's name, while an empty one writes no value.
    if (!d->postfix)
      Flt_RegSetValue(key, "Postfix", d->name);
    else if (!IsStringId(d->postfix) && *d->postfix)
      Flt_RegSetValue(key, "Postfix", d->postfix);
  }

  if (IsStringId(d->patterns)) {
    if (d->patterns) {
      snprintf(text, sizeof text, "%u", StringId(d->patterns));
      Flt_RegSetValue(key, "PatternsIDS", text);
      LoadMessageText(session, StringId(d->patterns), text, sizeof text);
      if (text[0]) Flt_RegSetValue(key, "Patterns", text);
    }
  } else if (*d->patterns) {
    Flt_RegSetValue(key, "Patterns", d->patterns);
  }

  // Only the first option field may name a file; the second must be a brace string or it is
  // ignored.
  if (!IsStringId(d->options)) WriteOptions(key, d->options, true);
  if (!IsStringId(d->moreOptions)) WriteOptions(key, d->moreOptions, false);
  WINFIX_RegCloseKey(key);
  return 0;
}

}  // namespace flt

#define FLT_EXPORT extern "C" __attribute__((visibility("default")))

FLT_EXPORT int16_t CRPFLT_REGISTERTOOLSA(tagTOOLSESSION* session, uint16_t, const char* moduleFileName, uint16_t,
                                         uint16_t count, const tagFLTTOOLDESC* descriptors) {
  plat::EntryGuard guard;
  if (!flt::IsLiveSession(session)) return CRPFLT_ERR_ARGUMENT;
  if (!descriptors) return count ? CRPFLT_ERR_ARGUMENT : CRPFLT_OK;
  // A descriptor that cannot be written is skipped; the others still are.
  for (uint16_t i = 0; i < count; ++i) flt::RegisterTool(session, moduleFileName, &descriptors[i]);
  return CRPFLT_OK;
}

// The folder scan can reach the filter library itself; this entry then answers the lookup and adds
// no tools.
FLT_EXPORT int16_t ArborTools_RegisterA(tagTOOLSESSION*, uint16_t, const char*, PFN_CRPFLT_REGISTERTOOLSA) {
  return CRPFLT_OK;
}

FLT_EXPORT void CRPFLT_AUTOREGISTERTOOLSA(tagTOOLSESSION* session, uint16_t flags, const char* pattern) {
  plat::EntryGuard guard;
  // Set only when the caller gave no session. It is what gets ended below, so a caller's own
  // session stays open.
  tagTOOLSESSION* own = nullptr;
  if (!session) {
    if (CRPFLT_BEGINTOOLSESSION(0, nullptr, 0, &own) != CRPFLT_OK) return;
    session = own;
  } else if (!flt::IsLiveSession(session)) {
    return;
  }
  CRPFLT_HKEY autoKey = nullptr;
  if (WINFIX_RegCreateKeyA(session->toolsRoot, "AutoRegister", &autoKey) == 0) {
    flt::RegisterToolDlls(session, flags, pattern, autoKey);
    WINFIX_RegCloseKey(autoKey);
  }
  CRPFLT_ENDTOOLSESSION(own);
}

FLT_EXPORT int16_t CRPFLT_CREATETOOLLISTA(tagTOOLSESSION* session, const char* type, const char* valueName,
                                          uint32_t selection, char*** names, char*** displayNames, char** filter,
                                          uint16_t* count) {
  plat::EntryGuard guard;
  // Outputs are cleared before any check, so a failed call leaves null pointers and a zero count.
  if (names) *names = nullptr;
  if (displayNames) *displayNames = nullptr;
  if (filter) *filter = nullptr;
  if (count) *count = 0;
  if (!flt::IsLiveSession(session) || !type) return CRPFLT_ERR_ARGUMENT;
  CRPFLT_HKEY typeKey = nullptr;
  if (flt::OpenToolKey(session, type, nullptr, &typeKey, false) != 0) {
    flt::FltLogMessage(session, flt::kMsgNoTools, flt::MsgArg::Text(type), flt::MsgArg());
    return CRPFLT_ERR_NOTOOL;
  }
  // The low 16 bits are the number to match; the all-files flag is tested on the full selection.
  const uint16_t wanted = static_cast<uint16_t>(selection & 0xFFFF);
  std::vector<flt::Listed> listed;
  try {
    if (selection & CRPFLT_LIST_ALLFILES) {
      char text[129];
      flt::LoadMessageText(session, flt::kStrAllFiles, text, sizeof text);
      listed.push_back({"", text, "*.*"});
    }
    char name[flt::kMaxToolName + 1];
    for (uint32_t i = 0; WINFIX_RegEnumKeyA(typeKey, i, name, sizeof name) == 0; ++i) {
      CRPFLT_HKEY key = nullptr;
      if (WINFIX_RegOpenKeyA(typeKey, name, &key) != 0) continue;
      if (flt::Selected(session, type, name, key, valueName, wanted)) {
        char display[flt::kMaxToolName + 1];
        flt::GetDescriptiveName(session, key, name, display);
        char patterns[129];
        // A tool without patterns still needs a filter entry, so it is shown as matching
        // everything.
        if (!flt::ReadToolValue(key, "Patterns", patterns, sizeof patterns) || !patterns[0]) strcpy(patterns, "*.*");
        listed.push_back({name, display, patterns});
      }
      WINFIX_RegCloseKey(key);
    }
  } catch (const std::bad_alloc&) {
    WINFIX_RegCloseKey(typeKey);
    return CRPFLT_ERR_NOMEMORY;
  }
  WINFIX_RegCloseKey(typeKey);

  // Holds pointers into the listed entries, which must not be added to or moved from here on.
  std::vector<const std::string*> texts;
  try {
    if (names) {
      for (const flt::Listed& l : listed) texts.push_back(&l.name);
      *names = flt::MakeTextList(texts);
    }
    if (displayNames) {
      texts.clear();
      for (const flt::Listed& l : listed) texts.push_back(&l.display);
      *displayNames = flt::MakeTextList(texts);
    }
  } catch (const std::bad_alloc&) {
  }
  if (filter) {
    size_t size = 1;
    // Five covers the blank, two brackets and two terminators of an entry. "Word" with "*.doc"
    // takes 4 + 10 + 5 = 19 bytes: "Word (*.doc)", a zero, "*.doc", a zero. The initial 1 is the
    // zero that closes the whole list.
    for (const flt::Listed& l : listed) size += l.display.size() + 2 * l.patterns.size() + 5;
    if (char* out = static_cast<char*>(HpAlloc(nullptr, size, kHeapZeroFill | kHeapReturnNull))) {
      char* p = out;
      for (const flt::Listed& l : listed) {
        const int n = snprintf(p, size - static_cast<size_t>(p - out), "%s (%s)%c%s", l.display.c_str(),
                               l.patterns.c_str(), 0, l.patterns.c_str());
        // The count from snprintf includes the zero written by %c, so one more byte steps over the
        // final terminator to the next entry: 18 + 1 in the example above.
        p += n + 1;
      }
      *p = '\0';
      *filter = out;
    }
  }
  if (count) *count = static_cast<uint16_t>(listed.size());
  return CRPFLT_OK;
}

FLT_EXPORT void CRPFLT_DESTROYTOOLLISTA(char** names, char** displayNames, char* filter) {
  plat::EntryGuard guard;
  // Each list is a single block with its texts inside, so the texts must not be freed separately
  // or used afterwards.
  HpFree(names);
  HpFree(displayNames);
  HpFree(filter);
}
