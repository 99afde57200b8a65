/*
 * Finds a registered tool by type and name, loads the library that holds it and carries it from
 * binding to cleanup. BindTool goes through LoadToolEntry, which opens the tool's key, reads its
 * library path and postfix and looks up the exported entry; InitTool then calls that entry, and
 * UnloadTool ends the tool's life. A LoadedTool carries the state between these steps. A tool
 * without a library path is looked for in the filter library itself, which is never freed here.
 * Other libraries load only from the filter library's directory or the folders of
 * $ARBOR_MODULE_PATH.
 */
#include "fltapi/toolload.h"

#include <limits.h>
#include <stdlib.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "fltapi/toolsession.h"
#include "fltapi/winfix.h"
#include "platform/task.h"

namespace flt {

namespace {

// Message ids of the tool protocol.
enum : uint32_t {
  kMsgToolLoaded = 21,
  kMsgCannotLoad = 30,
  kMsgNoLibrary = 31,
  kMsgNotRegistered = 32,
  kMsgNoBuiltIn = 33,
  kMsgNoEntry = 34,
};

void Log(tagTOOLSESSION* session, uint32_t id, const char* a, const char* b) {
  FltLogMessage(session, id, MsgArg::Text(a ? a : ""), MsgArg::Text(b ? b : ""));
}

// The canonical form of a directory, or an empty text.
std::string RealDirectory(const std::string& dir) {
  // realpath needs the path to exist, so a missing directory also gives an empty text. It resolves
  // files just as well, which RealFileInLibraryFolders relies on.
  char real[PATH_MAX];
  return realpath(dir.c_str(), real) ? std::string(real) : std::string();
}

// The absolute entries of $ARBOR_MODULE_PATH, in order.
std::vector<std::string> ModulePathFolders() {
  std::vector<std::string> folders;
  const char* list = getenv("ARBOR_MODULE_PATH");
  for (const char* p = list; p && *p;) {
    const char* end = strchr(p, ':');
    const std::string entry(p, end ? static_cast<size_t>(end - p) : strlen(p));
    // Empty and relative entries are dropped, as they would depend on the working directory:
    // "/a::b:/c" gives "/a" and "/c".
    if (!entry.empty() && entry[0] == '/') folders.push_back(entry);
    if (!end) break;
    p = end + 1;
  }
  return folders;
}

// The canonical form of the filter library's directory, or an empty text.
std::string OwnRealDirectory() {
  char own[PATH_MAX];
  if (!FilterLibraryDirectory(own, sizeof own)) return std::string();
  std::string ownDir(own);
  // The directory comes with its closing slash, which is dropped unless it is the whole path, the
  // root.
  if (ownDir.size() > 1) ownDir.pop_back();
  return RealDirectory(ownDir);
}

// True when the directory part of the absolute path is the filter
// library's directory or one of $ARBOR_MODULE_PATH's absolute entries.
bool InAllowedDirectory(const std::string& path) {
  const size_t slash = path.rfind('/');
  const std::string dir = RealDirectory(slash == 0 ? std::string("/") : path.substr(0, slash));
  // Without this check, a directory that does not exist would equal the filter library's own
  // directory whenever that is unknown and empty too.
  if (dir.empty()) return false;
  if (OwnRealDirectory() == dir) return true;
  for (const std::string& entry : ModulePathFolders())
    if (RealDirectory(entry) == dir) return true;
  return false;
}

// The file path names with every link followed, when that file lies at or
// below the filter library's directory or in one of $ARBOR_MODULE_PATH's
// absolute entries; else an empty text. A link in a library folder so
// cannot lead the load anywhere else.
std::string RealFileInLibraryFolders(const std::string& path) {
  // Resolves the whole path, file name included, so a link as the last element is followed as
  // well.
  const std::string real = RealDirectory(path);
  const size_t slash = real.rfind('/');
  if (real.empty() || slash == std::string::npos) return std::string();
  const std::string own = OwnRealDirectory();
  // The closing slash makes the prefix end at an element: "/lib/arbor/" does not match
  // "/lib/arbor2/x.so". The root already ends in one, and "//" would match nothing.
  const std::string below = own == "/" ? own : own + "/";
  if (!own.empty() && real.compare(0, below.size(), below) == 0) return real;
  // Folders from $ARBOR_MODULE_PATH admit only files directly in them, while the filter library's
  // directory above also admits its subfolders.
  const std::string dir = slash == 0 ? std::string("/") : real.substr(0, slash);
  for (const std::string& entry : ModulePathFolders())
    if (RealDirectory(entry) == dir) return real;
  return std::string();
}

// Loads the file path names, when it really lies in a library folder.
plat::ModuleHandle LoadFromLibraryFolders(const std::string& path) {
  const std::string real = RealFileInLibraryFolders(path);
  if (real.empty()) {
    // Set by hand, since no load was tried that could have set it. The load below uses the
    // resolved path, the same one that was checked.
    errno = EACCES;
    return nullptr;
  }
  return plat::LoadModule(real.c_str());
}

// Compares whole elements between slashes, so "a/../b" and "a/.." count but "a..b/c" does not.
bool HasParentElement(const std::string& path) {
  size_t start = 0;
  while (start <= path.size()) {
    size_t end = path.find('/', start);
    if (end == std::string::npos) end = path.size();
    if (path.compare(start, end - start, "..") == 0 && end - start == 2) return true;
    start = end + 1;
  }
  return false;
}

}  // namespace

// Leaves an empty text on failure, so callers may use the buffer without looking at the result. A
// value need not be stored with a terminator, hence the NUL forced into the last byte. size must
// be at least 1.
bool ReadToolValue(CRPFLT_HKEY key, const char* name, char* buffer, uint32_t size) {
  buffer[0] = '\0';
  uint32_t room = size;
  if (WINFIX_RegQueryValueExA(key, name, nullptr, nullptr, reinterpret_cast<uint8_t*>(buffer), &room) != 0) {
    buffer[0] = '\0';
    return false;
  }
  buffer[size - 1] = '\0';
  return true;
}

const char* ToolTypeName(ToolKind kind) {
  switch (kind) {
    case ToolKind::kReader:
      return CRPFLT_TYPE_READER;
    case ToolKind::kWriter:
      return CRPFLT_TYPE_WRITER;
    case ToolKind::kChain:
      return CRPFLT_TYPE_CHAIN;
  }
  return CRPFLT_TYPE_READER;
}

// The destination needs kMaxToolName + 1 bytes. Longer names are cut, and a null source gives an
// empty text.
void FltNameCopy(char* destination, const char* source) {
  if (!destination) return;
  if (!source) source = "";
  const size_t n = strnlen(source, kMaxToolName);
  memcpy(destination, source, n);
  destination[n] = '\0';
}

// Leaves the main filter's name in the buffer in either case: for "Set::Sub" it holds "Set" and
// the answer is false. The buffer needs the room FltNameCopy asks for.
bool IsMainFilter(const char* name, char* buffer) {
  FltNameCopy(buffer, name);
  if (char* sub = strstr(buffer, "::")) {
    *sub = '\0';
    return false;
  }
  return true;
}

// Takes both kinds of slash as separators. The result points into path, and is empty when path
// ends in a separator.
const char* GetPtrToBaseFilename(const char* path) {
  if (!path) return "";
  const char* base = path;
  for (const char* p = path; *p; ++p)
    if (*p == '\\' || *p == '/') base = p + 1;
  return base;
}

// The module that contains this code is found by the address of one of its own functions, so the
// test does not depend on the library's name or path.
bool IsFilterLibrary(plat::ModuleHandle module) {
  return module && module == plat::ModuleOfAddress(reinterpret_cast<const void*>(&ToolTypeName));
}

bool FilterLibraryDirectory(char* buffer, size_t size) {
  plat::ModuleHandle self = plat::ModuleOfAddress(reinterpret_cast<const void*>(&ToolTypeName));
  if (!self || !plat::ModulePath(self, buffer, size)) return false;
  char* slash = strrchr(buffer, '/');
  if (!slash) {
    buffer[0] = '\0';
    return false;
  }
  // Cuts behind the last slash and keeps it, so that callers can append a file name directly.
  slash[1] = '\0';
  return true;
}

// Tries the places in a fixed order: an absolute path stands for itself, a relative one is taken
// from the filter library's directory, and a bare name then goes through the configured folders
// until one load succeeds.
plat::ModuleHandle LoadToolLibrary(const char* dllPath) {
  if (!dllPath || !*dllPath) return nullptr;
  std::string path(dllPath);
  // Backslashes are turned first, so that the checks below also see the elements of a path like
  // "..\x".
  for (char& c : path)
    if (c == '\\') c = '/';
  // A drive letter cannot name a folder here, and ".." could leave the
  // library folders.
  if (path.find(':') != std::string::npos || HasParentElement(path)) {
    errno = EACCES;
    return nullptr;
  }
  if (path[0] == '/') {
    // Tests the directory as written, and the load then tests the file once its links are
    // followed. An absolute path must name a library folder itself; subfolders of the filter
    // library's directory are reached by relative paths.
    if (!InAllowedDirectory(path)) {
      errno = EACCES;
      return nullptr;
    }
    return LoadFromLibraryFolders(path);
  }
  char dir[PATH_MAX];
  // The sum must stay below the buffer size to leave a byte for the terminator. A path too long
  // for that skips this place and does not fail the search.
  if (FilterLibraryDirectory(dir, sizeof dir) && strlen(dir) + path.size() < sizeof dir) {
    if (plat::ModuleHandle module = LoadFromLibraryFolders(std::string(dir) + path)) return module;
  }
  // A bare name is looked for in the configured directories as well.
  if (path.find('/') == std::string::npos) {
    for (const std::string& folder : ModulePathFolders())
      if (plat::ModuleHandle module = LoadFromLibraryFolders(folder + "/" + path)) return module;
  }
  return nullptr;
}

// No reference is held on the filter library, so a handle to it is left alone. Callers can pass
// whatever handle LoadToolEntry gave them.
void FreeToolLibrary(plat::ModuleHandle library) {
  if (library && !IsFilterLibrary(library)) plat::FreeModule(library);
}

// Takes the first text that is not empty: the message numbered by NameIDS, then the Name value,
// then the tool's own name. A null key leads straight to the last.
void GetDescriptiveName(const tagTOOLSESSION* session, CRPFLT_HKEY key, const char* name, char* buffer) {
  if (!buffer) return;
  char value[129];
  if (key && ReadToolValue(key, "NameIDS", value, 32) && value[0]) {
    char* end = nullptr;
    const unsigned long id = strtoul(value, &end, 10);
    // Rejects a value without leading digits, the id 0 and ids beyond 32 bits. "587" gives id 587,
    // while "abc" leaves end at value and falls through to Name.
    if (end != value && id > 0 && id <= UINT32_MAX) {
      LoadMessageText(session, static_cast<uint32_t>(id), value, kMaxToolName + 1);
      if (value[0]) {
        FltNameCopy(buffer, value);
        return;
      }
    }
  }
  if (key && ReadToolValue(key, "Name", value, sizeof value) && value[0]) {
    FltNameCopy(buffer, value);
    return;
  }
  FltNameCopy(buffer, name);
}

// Opens or creates type\name below the session's tools root. *key is cleared before the other
// checks, so it is null after those refusals. On success the caller must close it.
int32_t OpenToolKey(tagTOOLSESSION* session, const char* type, const char* name, CRPFLT_HKEY* key,
                    bool create) {
  if (!key) return plat::kRegError;
  *key = nullptr;
  if (!IsLiveSession(session) || !type || !*type) return plat::kRegError;
  auto open = [create](CRPFLT_HKEY parent, const char* path, CRPFLT_HKEY* out) {
    return create ? WINFIX_RegCreateKeyA(parent, path, out) : WINFIX_RegOpenKeyA(parent, path, out);
  };
  // Without a name the type's own key is meant. Callers that need a tool must rule out an empty
  // name themselves, as LoadToolEntry does.
  if (!name || !*name) return open(session->toolsRoot, type, key);
  const std::string both = std::string(type) + "\\" + name;
  int32_t rc = open(session->toolsRoot, both.c_str(), key);
  if (rc == 0) return rc;
  CRPFLT_HKEY typeKey = nullptr;
  // When the joined path fails, the type's key is opened first and the name looked up below it.
  // The type's key is closed either way, and the caller gets the code of the last open.
  rc = open(session->toolsRoot, type, &typeKey);
  if (rc != 0) return rc;
  rc = open(typeKey, name, key);
  WINFIX_RegCloseKey(typeKey);
  return rc;
}

// The outputs are null until everything has succeeded. On success the caller owns the library, to
// be released by FreeToolLibrary, and the key if it asked for one. Each failure path releases
// whatever was opened before it.
int16_t LoadToolEntry(tagTOOLSESSION* session, const char* type, const char* name, const char* entry,
                      plat::ModuleHandle* library, void** procedure, CRPFLT_HKEY* keyOut) {
  if (library) *library = nullptr;
  if (procedure) *procedure = nullptr;
  if (keyOut) *keyOut = nullptr;
  if (!IsLiveSession(session) || !type || !name || !entry || !library || !procedure) return CRPFLT_ERR_ARGUMENT;

  char mainName[kMaxToolName + 1];
  // A sub-filter has no library entry of its own: for "Set::Sub" the path and postfix are read
  // from the key of "Set".
  const bool isMain = IsMainFilter(name, mainName);
  CRPFLT_HKEY key = nullptr;
  // An empty name would open the type's own key, which is no tool's.
  if (!mainName[0] || OpenToolKey(session, type, mainName, &key, false) != 0) {
    Log(session, kMsgNotRegistered, type, mainName);
    return CRPFLT_ERR_NOTOOL;
  }

  char dllPath[513] = {};
  plat::ModuleHandle module = nullptr;
  uint32_t room = sizeof dllPath;
  // Read directly and not through ReadToolValue, because the code is needed to tell a path that is
  // too long from one that is missing.
  const int32_t pathRead =
      WINFIX_RegQueryValueExA(key, "DllPath", nullptr, nullptr, reinterpret_cast<uint8_t*>(dllPath), &room);
  dllPath[sizeof dllPath - 1] = '\0';
  // A path too long to read names no library; it is not the filter library.
  const bool tooLong = pathRead == plat::kRegMoreData;
  // A missing or empty path means a tool built into the filter library.
  const bool own = !tooLong && (pathRead != 0 || !dllPath[0]);
  if (tooLong) {
    module = nullptr;
  } else if (own) {
    module = plat::ModuleOfAddress(reinterpret_cast<const void*>(&ToolTypeName));
  } else {
    module = LoadToolLibrary(dllPath);
    // The filter library named by path: no extra reference is kept.
    if (IsFilterLibrary(module)) plat::FreeModule(module);
  }
  char postfix[129];
  ReadToolValue(key, "Postfix", postfix, sizeof postfix);

  if (!module) {
    Log(session, kMsgNoLibrary, dllPath, nullptr);
    Log(session, kMsgCannotLoad, type, name);
    WINFIX_RegCloseKey(key);
    return CRPFLT_ERR_NOTOOL;
  }

  // Type, postfix and entry make up the exported name: type "ToFlt" with postfix "Rec" and entry
  // "Init" gives "ToFltRec_Init". A missing postfix reads as empty and adds nothing.
  const std::string entryName = std::string(type) + postfix + "_" + entry;
  void* found = plat::FindExport(module, entryName.c_str());
  if (!found) {
    if (IsFilterLibrary(module)) {
      Log(session, kMsgNoEntry, entryName.c_str(), "CRPFLT");
      Log(session, kMsgNoBuiltIn, type, name);
    } else {
      FreeToolLibrary(module);
      Log(session, kMsgNoEntry, entryName.c_str(), dllPath);
    }
    Log(session, kMsgCannotLoad, type, name);
    WINFIX_RegCloseKey(key);
    return CRPFLT_ERR_NOTOOL;
  }

  // A caller that wants the key gets the sub-filter's own, not the main filter's used so far. A
  // sub-filter that is not registered therefore fails here, although its library and entry were
  // found.
  if (keyOut && !isMain) {
    WINFIX_RegCloseKey(key);
    key = nullptr;
    if (OpenToolKey(session, type, name, &key, false) != 0) {
      FreeToolLibrary(module);
      Log(session, kMsgNotRegistered, type, name);
      return CRPFLT_ERR_NOTOOL;
    }
  }
  char display[kMaxToolName + 1];
  GetDescriptiveName(session, key, name, display);
  Log(session, kMsgToolLoaded, type, display);
  *library = module;
  *procedure = found;
  if (keyOut)
    *keyOut = key;
  else
    WINFIX_RegCloseKey(key);
  return CRPFLT_OK;
}

// kind tells which of the infos InitTool had the tool fill in, so it must not change between Init
// and cleanup.
void* LoadedTool::Instance() const {
  switch (kind) {
    case ToolKind::kReader:
      return info.reader.instance;
    case ToolKind::kWriter:
      return info.writer.instance;
    case ToolKind::kChain:
      return info.chain.instance;
  }
  return nullptr;
}

PFN_CRPFLT_TOOLCLEANUP LoadedTool::Cleanup() const {
  switch (kind) {
    case ToolKind::kReader:
      return info.reader.cleanup;
    case ToolKind::kWriter:
      return info.writer.cleanup;
    case ToolKind::kChain:
      return info.chain.cleanup;
  }
  return nullptr;
}

// Loads the library and finds Init without calling it. The old contents of *tool are overwritten,
// not released, so unload a bound tool first. For the same reason name must not point into *tool:
// it is read after the reset.
int16_t BindTool(tagTOOLSESSION* session, ToolKind kind, const char* name, bool keepKey, LoadedTool* tool) {
  if (!tool) return CRPFLT_ERR_ARGUMENT;
  *tool = LoadedTool{};
  tool->kind = kind;
  FltNameCopy(tool->name, name);
  return LoadToolEntry(session, ToolTypeName(kind), tool->name, "Init", &tool->library, &tool->init,
                       keepKey ? &tool->key : nullptr);
}

// Calls Init with the signature of the tool's kind; next and nextInstance reach chain filters
// only. The tool must have been bound before.
int16_t InitTool(LoadedTool* tool, struct tagFLTSESSION* filterSession, tagFLTOPTREAD* options,
                 PFN_CRPFLT_WRITECODE next, void* nextInstance) {
  if (!tool || !tool->init) return CRPFLT_ERR_ARGUMENT;
  // Starts from a cleared info, so members the tool leaves alone read as null. Its size is set
  // before the call, for Init to read.
  tool->info = {};
  int16_t rc = CRPFLT_ERR_ARGUMENT;
  switch (tool->kind) {
    case ToolKind::kReader:
      tool->info.reader.size = CRPFLT_READERINFO_SIZE;
      rc = reinterpret_cast<PFN_CRPFLT_READERINIT>(tool->init)(CRPFLT_TOOL_VERSION, filterSession, options,
                                                               tool->name, &tool->info.reader);
      break;
    case ToolKind::kWriter:
      tool->info.writer.size = CRPFLT_WRITERINFO_SIZE;
      rc = reinterpret_cast<PFN_CRPFLT_WRITERINIT>(tool->init)(CRPFLT_TOOL_VERSION, filterSession, options,
                                                               tool->name, &tool->info.writer);
      break;
    case ToolKind::kChain:
      tool->info.chain.size = CRPFLT_CHAININFO_SIZE;
      rc = reinterpret_cast<PFN_CRPFLT_CHAININIT>(tool->init)(CRPFLT_TOOL_VERSION, filterSession, options,
                                                              tool->name, next, nextInstance,
                                                              &tool->info.chain);
      break;
  }
  if (rc != 0) {
    // A refused tool gave no cleanup to call.
    tool->info = {};
    // initialised is still false here, so this releases the library and the key but calls no
    // cleanup. The tool has to be bound again before another try.
    UnloadTool(tool);
    return rc;
  }
  tool->initialised = true;
  return CRPFLT_OK;
}

// Fits a tool in whatever state: bound, initialised or already unloaded. The reset at the end
// drops the handles, so a second call does not release them twice, and only kind survives it.
void UnloadTool(LoadedTool* tool) {
  if (!tool) return;
  if (tool->initialised) {
    // Must run before the library is freed, since the cleanup function's code lives there.
    if (PFN_CRPFLT_TOOLCLEANUP cleanup = tool->Cleanup()) cleanup(tool->Instance());
  }
  FreeToolLibrary(tool->library);
  WINFIX_RegCloseKey(tool->key);
  const ToolKind kind = tool->kind;
  *tool = LoadedTool{};
  tool->kind = kind;
}

}  // namespace flt

// The exported functions below take plat::EntryGuard first and hold it until they return; the work
// itself is done by the functions above.
#define FLT_EXPORT extern "C" __attribute__((visibility("default")))

FLT_EXPORT int32_t CRPFLT_REGOPENKEYA(tagTOOLSESSION* session, const char* type, const char* name,
                                      CRPFLT_HKEY* key) {
  plat::EntryGuard guard;
  return flt::OpenToolKey(session, type, name, key, false);
}

FLT_EXPORT int32_t CRPFLT_REGCREATEKEYA(tagTOOLSESSION* session, const char* type, const char* name,
                                        CRPFLT_HKEY* key) {
  plat::EntryGuard guard;
  return flt::OpenToolKey(session, type, name, key, true);
}

FLT_EXPORT int32_t CRPFLT_REGCLOSEKEY(CRPFLT_HKEY key) {
  plat::EntryGuard guard;
  return WINFIX_RegCloseKey(key);
}

FLT_EXPORT int32_t CRPFLT_UNREGISTERTOOLA(tagTOOLSESSION* session, const char* type, const char* name) {
  plat::EntryGuard guard;
  // An empty name is refused, as the path would then name no tool but only the type.
  if (!flt::IsLiveSession(session) || !type || !*type || !name || !*name) return plat::kRegError;
  const std::string path = std::string(type) + "\\" + name;
  return WINFIX_RegDeleteKeyA(session->toolsRoot, path.c_str());
}

FLT_EXPORT int16_t CRPFLT_GETDESCRIPTIVENAMEA(tagTOOLSESSION* session, const char* type, const char* name,
                                              char* buffer) {
  plat::EntryGuard guard;
  if (!buffer) return CRPFLT_ERR_ARGUMENT;
  CRPFLT_HKEY key = nullptr;
  if (flt::OpenToolKey(session, type, name, &key, false) != 0) {
    // The buffer is filled even for a tool that is not registered, so a caller can show the name
    // it passed. It needs room for kMaxToolName + 1 bytes.
    flt::FltNameCopy(buffer, name);
    return CRPFLT_ERR_NOTREGISTERED;
  }
  flt::GetDescriptiveName(session, key, name, buffer);
  WINFIX_RegCloseKey(key);
  return CRPFLT_OK;
}

// After a success, release the library with CRPFLT_FREETOOLLIBRARY and, if one was asked for, the
// key with CRPFLT_REGCLOSEKEY. A null key argument means the key is closed here.
FLT_EXPORT int16_t CRPFLT_LOADTOOLA(tagTOOLSESSION* session, const char* type, const char* name,
                                    const char* entry, CRPFLT_HINSTANCE* library, void** procedure,
                                    CRPFLT_HKEY* key) {
  plat::EntryGuard guard;
  return flt::LoadToolEntry(session, type, name, entry, library, procedure, key);
}

FLT_EXPORT void CRPFLT_FREETOOLLIBRARY(tagTOOLSESSION*, CRPFLT_HINSTANCE library) {
  plat::EntryGuard guard;
  flt::FreeToolLibrary(library);
}
