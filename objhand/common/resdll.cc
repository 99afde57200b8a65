/*
 * Finds and loads a UI resource library by trying language ids in a fixed order until one loads.
 * Each id becomes a three-letter code, then a file name, then a load beside the handler library;
 * if no id works, the handler's directory is scanned for names that fit the format. One Attempt
 * record passes through all the tries and keeps the last path and error for the failure message.
 * LoadHandlerUiLibrary runs this search for the framework and stores the result there.
 */
#include "objhand/common/resdll.h"

#include <dirent.h>
#include <sys/stat.h>

#include <cctype>
#include <cerrno>
#include <cstdlib>
#include <cstring>

#include "objhand/common/support.h"
#include "objhand/common/textformat.h"
#include "platform/registry.h"
#include "shared/message.h"

namespace obj {

namespace {

constexpr char kLibrarySuffix[] = "4s";
constexpr char kLibraryExtension[] = ".so";

// What the failure message reports. Each try that gets as far as a file name overwrites path, and
// each failed load overwrites error; an id without a code leaves both as they were.
struct Attempt {
  char path[4096] = {};
  int error = 0;
};

// The file name of the library of language id, or false when the id has
// no code.
bool LibraryName(const char* format, uint32_t id, char* name, size_t size) {
  char code[4];
  if (!GetLocaleCode(id, code, sizeof code) || !code[0]) return false;
  const size_t n = FormatText(name, size, format, {code, kLibrarySuffix});
  // The size of the extension includes its terminating zero, so this leaves room for the strcat:
  // "ObjENU4s" needs 8 + 4 = 12 bytes.
  if (n + sizeof kLibraryExtension > size) return false;
  std::strcat(name, kLibraryExtension);
  return true;
}

plat::ModuleHandle TryLanguage(const char* format, uint32_t id, Attempt* attempt) {
  char name[64];
  if (!LibraryName(format, id, name, sizeof name)) return nullptr;
  char directory[4096];
  if (HandlerDirectory(directory, sizeof directory)) {
    // This path is only for the message; the load below gets the bare name. The two parts are
    // joined without a separator, so the directory has to end with one.
    FormatText(attempt->path, sizeof attempt->path, "%s%s", {directory, name});
  } else {
    FormatText(attempt->path, sizeof attempt->path, "%s", {name});
  }
  // The address of a function in the handler library tells the loader which library's directory to
  // use.
  plat::ModuleHandle module =
      plat::LoadModuleBeside(reinterpret_cast<const void*>(&FrameworkStart), name);
  // A loader that fails without setting errno is reported as a missing file, so the message has an
  // error to describe.
  if (!module) attempt->error = errno ? errno : ENOENT;
  return module;
}

// The decimal number after "-l" of the command line, which is lower-cased.
uint32_t CommandLineLanguage(char* commandLine) {
  for (char* p = commandLine; *p; ++p)
    *p = static_cast<char>(std::tolower(static_cast<unsigned char>(*p)));
  // "-l1031" gives 1031. Without the option, or without digits after it, the result is 0, which
  // the caller skips.
  const char* option = std::strstr(commandLine, "-l");
  return option ? static_cast<uint32_t>(std::strtoul(option + 2, nullptr, 10)) : 0;
}

// Returns 0, meaning no language, when the key or its default value cannot be read or does not
// start with a number.
uint32_t KeyLanguage(const char* localeKey) {
  plat::RegKey key = nullptr;
  if (plat::RegOpenKey(localeKey, &key) != plat::kRegSuccess) return 0;
  char value[65] = {};
  int32_t size = sizeof value;
  const int result = plat::RegQueryValue(key, nullptr, value, &size);
  plat::RegCloseKey(key);
  if (result != plat::kRegSuccess) return 0;
  return static_cast<uint32_t>(std::strtoul(value, nullptr, 10));
}

// The position of the code in names of the format, and whether name is a
// library of the format: prefix, three letters or digits, the suffix and
// the extension.
bool MatchesFormat(const char* format, const char* name, size_t* codeAt) {
  const char* percent = std::strchr(format, '%');
  if (!percent) return false;
  const size_t prefix = static_cast<size_t>(percent - format);
  char tail[16];
  FormatText(tail, sizeof tail, "%s%s", {kLibrarySuffix, kLibraryExtension});
  const size_t length = std::strlen(name);
  // For "Obj%s%s" the prefix is 3 long and the tail "4s.so" 5, so only names of 11 characters
  // pass. Checking this first keeps the indexing below inside the name.
  if (length != prefix + 3 + std::strlen(tail)) return false;
  // The prefix may differ in case, but the tail must match exactly.
  if (strncasecmp(name, format, prefix) != 0) return false;
  for (size_t i = prefix; i < prefix + 3; ++i) {
    if (!std::isalnum(static_cast<unsigned char>(name[i]))) return false;
  }
  if (std::strcmp(name + prefix + 3, tail) != 0) return false;
  *codeAt = prefix;
  return true;
}

plat::ModuleHandle ScanDirectory(const char* format, uint32_t* languageId, Attempt* attempt) {
  char directory[4096];
  if (!HandlerDirectory(directory, sizeof directory)) return nullptr;
  DIR* dir = opendir(directory);
  if (!dir) return nullptr;
  plat::ModuleHandle module = nullptr;
  while (!module) {
    const dirent* entry = readdir(dir);
    if (!entry) break;
    size_t codeAt = 0;
    if (!MatchesFormat(format, entry->d_name, &codeAt)) continue;
    char path[4096];
    FormatText(path, sizeof path, "%s%s", {directory, entry->d_name});
    struct stat info;
    // lstat does not follow links, so a symbolic link is passed over even when it leads to a
    // regular file.
    if (lstat(path, &info) != 0 || !S_ISREG(info.st_mode)) continue;
    char code[4] = {entry->d_name[codeAt], entry->d_name[codeAt + 1], entry->d_name[codeAt + 2], 0};
    uint32_t id = 0;
    if (!GetCodeLocale(code, &id)) continue;
    *languageId = id;
    // The file found only supplies a code; the load goes through the id and the name built from
    // it, as for every other candidate. A failed load lets the scan go on.
    module = TryLanguage(format, id, attempt);
  }
  closedir(dir);
  return module;
}

}  // namespace

plat::ModuleHandle LOCALE_LOADRESOURCEDLL(char* commandLine, const char* localeKey,
                                          const char* format, uint32_t* languageId, char* message,
                                          size_t messageSize) {
  uint32_t scratch = 0;
  if (!languageId) languageId = &scratch;
  Attempt attempt;
  plat::ModuleHandle module = nullptr;
  auto attemptId = [&](uint32_t id) {
    // Once a library is loaded, later calls do nothing, so *languageId stays at the id that
    // worked. An id of 0 means no candidate.
    if (module || id == 0) return;
    *languageId = id;
    module = TryLanguage(format, id, &attempt);
  };
  // The lambda captures format by reference, so this default must be set before its first call.
  if (!format) format = "Obj%s%s";
  attemptId(*languageId);
  if (commandLine && *commandLine) attemptId(CommandLineLanguage(commandLine));
  if (localeKey) attemptId(KeyLanguage(localeKey));
  if (!module) {
    const uint32_t user = GetUserDefaultLCID();
    attemptId(user);
    // The low 10 bits hold the primary language and the bits above them the sub-language. For 3079
    // (0xC07) the sub-language is 3, so 0x407, or 1031, is tried next.
    if ((user >> 10) != 1) attemptId((user & 0x3FF) | 0x400);
  }
  attemptId(1033);
  if (!module) module = ScanDirectory(format, languageId, &attempt);
  if (!module && message && messageSize) {
    char system[256];
    FormatMessage(kFormatFromSystem, nullptr, static_cast<uint32_t>(attempt.error), 0, system,
                  sizeof system, nullptr, 0);
    FormatText(message, messageSize,
               "Unable to load the user interface resource library:\r\n%s\r\n%s",
               {attempt.path, system});
  }
  return module;
}

bool LoadHandlerUiLibrary() {
  if (UiLibrary()) return true;
  uint32_t language = 0;
  char message[kErrorTextSize];
  plat::ModuleHandle library = LOCALE_LOADRESOURCEDLL(
      nullptr, "Software\\Arbor\\4s\\DefaultLocale", "Obj%s%s", &language, message, sizeof message);
  if (!library) {
    // The message is passed as an argument, not as the format, so a percent sign in a path is not
    // interpreted.
    SetErrorText("%s", {message});
    return false;
  }
  SetUiLibrary(library);
  return true;
}

}  // namespace obj
