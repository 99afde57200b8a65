// Object handler binding and the byte-for-byte copies between files and
// corpus objects (see handlerbind.h).
#include "frtocrp/handlerbind.h"

#include <dlfcn.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <vector>

#include "arborgdi.h"
#include "crpflt.h"
#include "fltapi/session.h"
#include "fltapi/winfix.h"
#include "platform/linkedfile.h"
#include "platform/module.h"

namespace flt {

namespace {

// Messages of the binding.
enum : uint32_t {
  kMsgObjectExists = 50,
  kMsgHandlerNotStarted = 520,
  kMsgObjectNotWritten = 770,
  kMsgFileNotWritten = 773,
  kMsgFileNotClosed = 774,
  kMsgFileNotCreated = 775,
  kMsgFileNotClosedError = 777,
  kMsgFileNotOpened = 778,
  kMsgFileMissing = 779,
};

constexpr char kHandlersKey[] = "Software\\Arbor\\4s\\Object Handlers\\";
constexpr uint16_t kInterfaceVersion = 1024;
constexpr size_t kPathSize = 260;
constexpr size_t kOleHeaderSize = 18;

template <typename Fn>
Fn Entry(HandlerLibrary library, const char* name) {
  return reinterpret_cast<Fn>(plat::FindExport(library, name));
}

void LogFile(CFltSession* owner, uint32_t message, const char* file, int error = -1) {
  if (!owner) return;
  if (error < 0) {
    owner->Log(message, MsgArg::Text(file));
  } else {
    owner->Log(message, MsgArg::Text(file), MsgArg::Number(static_cast<uintptr_t>(error)));
  }
}

// Opens file for reading as a regular file, without blocking on a FIFO or
// a device: the descriptor, or -1 with errno set (ENOENT for a missing
// file, EINVAL for one that is not regular).
int OpenRegularForReading(const char* file) {
  // What the name leads to is looked at first, so that opening has no
  // effect on a device; the descriptor is checked again below, since the
  // name may change in between.
  struct stat named = {};
  if (stat(file, &named) != 0) return -1;
  if (!S_ISREG(named.st_mode)) {
    errno = EINVAL;
    return -1;
  }
  const int fd = open(file, O_RDONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
  if (fd < 0) return -1;
  struct stat st = {};
  if (fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
    close(fd);
    errno = EINVAL;
    return -1;
  }
  // Reads of a regular file never block; clearing the flag keeps the
  // reads' meaning plain.
  fcntl(fd, F_SETFL, fcntl(fd, F_GETFL) & ~O_NONBLOCK);
  return fd;
}

// Opens file for reading with the binding's messages: the descriptor, or
// -1 with *rc set to -902 or -903.
int OpenInput(CFltSession* owner, const char* file, int16_t* rc) {
  const int fd = file && *file ? OpenRegularForReading(file) : (errno = ENOENT, -1);
  if (fd >= 0) return fd;
  const int error = errno;
  if (error == ENOENT || error == ENOTDIR) {
    LogFile(owner, kMsgFileMissing, file ? file : "");
    *rc = kBindNoFile;
  } else {
    LogFile(owner, kMsgFileNotOpened, file, error);
    *rc = kBindFileError;
  }
  return -1;
}

// Reads up to count bytes, continuing interrupted and short reads: the
// bytes read, or -1.
ssize_t ReadUpTo(int fd, void* buffer, size_t count) {
  size_t done = 0;
  while (done < count) {
    const ssize_t n = read(fd, static_cast<uint8_t*>(buffer) + done, count - done);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return -1;
    if (n == 0) break;
    done += static_cast<size_t>(n);
  }
  return static_cast<ssize_t>(done);
}

bool WriteAll(int fd, const void* buffer, size_t count) {
  size_t done = 0;
  while (done < count) {
    const ssize_t n = write(fd, static_cast<const uint8_t*>(buffer) + done, count - done);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return false;
    done += static_cast<size_t>(n);
  }
  return true;
}

// The display layer keeps its state (the screen, stock objects) for the
// whole process; unloading it with the handler that brought it in would
// lose that state at every object. Once a handler brought it in, it stays.
void PinDisplayLayer(const void* entry) {
  static bool pinned = false;
  if (pinned) return;
  char path[4096];
  if (!plat::ModulePath(plat::ModuleOfAddress(entry), path, sizeof path)) return;
  pinned = dlopen(path, RTLD_NOW | RTLD_NOLOAD | RTLD_NODELETE) != nullptr;
}

// The host callback block of the binding: it shows no objects, so every
// callback is answered with 0.
int16_t ObjMgr_ClientCallback(CLIENT*, uint16_t, void*, uint16_t, uint16_t) { return 0; }

}  // namespace

int16_t ObjMgr_GetDll(CFltSession* owner, const char* handler, HandlerLibrary* library) {
  *library = nullptr;
  if (!handler || !*handler) return kBindNoHandler;
  const std::string key = std::string(kHandlersKey) + handler;
  char path[kPathSize] = {};
  int32_t size = sizeof path;
  if (WINFIX_RegQueryValueA(CRPFLT_HKEY_CLASSES_ROOT, key.c_str(), path, &size) != 0 || !path[0])
    return kBindNoHandler;
  path[kPathSize - 1] = '\0';
  // Handlers register their file name, found beside the filter library
  // (or along the module path); an absolute path loads as given.
  HandlerLibrary loaded =
      plat::LoadModuleBeside(reinterpret_cast<const void*>(&ObjMgr_GetDll), path);
  if (!loaded) return kBindNoHandler;
  if (void* getDC = plat::FindSymbol(loaded, "GetDC")) PinDisplayLayer(getDC);
  auto start = Entry<PFN_OBJ_START>(loaded, "Obj_Start");
  if (start && start(kInterfaceVersion) != 0) {
    if (owner)
      owner->Log(kMsgHandlerNotStarted, MsgArg::Text(handler),
                 MsgArg::Text(ObjMgr_GetError(loaded)));
    plat::FreeModule(loaded);
    return kBindFailed;
  }
  *library = loaded;
  return 0;
}

void ObjMgr_UnloadDll(HandlerLibrary library) {
  if (!library) return;
  if (auto stop = Entry<PFN_OBJ_STOP>(library, "Obj_Stop")) stop();
  plat::FreeModule(library);
}

int16_t ObjMgr_GetSize(HCRPCORPUS corpus, HandlerLibrary library, const tagCRPID* id,
                       int16_t* width, int16_t* height) {
  auto load = Entry<PFN_OBJ_LOAD>(library, "Obj_Load");
  auto destroy = Entry<PFN_OBJ_DESTROY>(library, "Obj_Destroy");
  auto getSize = Entry<PFN_OBJ_GETSIZE>(library, "Obj_GetSize");
  if (!load || !destroy || !getSize) return 1;
  // The screen of the display layer the handler itself paints on.
  using GetDCProc = HDC (*)(HWND);
  using ReleaseDCProc = int (*)(HWND, HDC);
  auto getDC = reinterpret_cast<GetDCProc>(plat::FindSymbol(library, "GetDC"));
  auto releaseDC = reinterpret_cast<ReleaseDCProc>(plat::FindSymbol(library, "ReleaseDC"));
  if (!getDC || !releaseDC) return 1;
  HDC dc = getDC(nullptr);
  if (!dc) return 1;
  CLIENT client = {};
  client.pfnCallBack = ObjMgr_ClientCallback;
  POBJECT object = nullptr;
  int16_t rc = 1;
  if (load(&client, corpus, id, dc, &object) == 0 && object) {
    rc = getSize(object, width, height);
    destroy(object);
  }
  releaseDC(nullptr, dc);
  return rc;
}

int16_t ObjMgr_LoadFromFile(HCRPCORPUS corpus, HandlerLibrary library, const char* name,
                            const tagCRPID* id, const char* format, const char* file,
                            OBJ_PROGRESSPROC progress, uintptr_t user) {
  auto entry = Entry<PFN_OBJ_LOADFROMFILEA>(library, "Obj_LoadFromFileA");
  if (!entry) return kBindNoEntry;
  return entry(corpus, name, id, format, file, progress, user);
}

bool ObjMgr_IsStoreToFileSupported(HandlerLibrary library) {
  return Entry<PFN_OBJ_STORETOFILEA>(library, "Obj_StoreToFileA") != nullptr;
}

int16_t ObjMgr_StoreToFile(HCRPCORPUS corpus, HandlerLibrary library, const tagCRPID* id,
                           const char* format, const char* file, OBJ_PROGRESSPROC progress,
                           uintptr_t user) {
  auto entry = Entry<PFN_OBJ_STORETOFILEA>(library, "Obj_StoreToFileA");
  if (!entry) return kBindNoEntry;
  return entry(corpus, id, format, file, progress, user);
}

const char* ObjMgr_GetError(HandlerLibrary library) {
  auto entry = Entry<PFN_OBJ_GETERRORA>(library, "Obj_GetErrorA");
  const char* text = entry ? entry() : nullptr;
  return text ? text : "";
}

int16_t ReadFileBytes(CFltSession* owner, const char* file, uint32_t count, void* buffer,
                      uint32_t* read) {
  int16_t rc = 0;
  const int fd = OpenInput(owner, file, &rc);
  if (fd < 0) return rc;
  const ssize_t n = ReadUpTo(fd, buffer, count);
  if (read) *read = n > 0 ? static_cast<uint32_t>(n) : 0;
  if (close(fd) != 0) {
    LogFile(owner, kMsgFileNotClosedError, file, errno);
    return kBindFileError;
  }
  return 0;
}

int16_t CopyFileToNewObject(CFltSession* owner, HCRPCORPUS corpus, const char* file,
                            const char* name, const char* objectClass, const tagCRPID* requested,
                            uint16_t replace, tagCRPID* id, uint32_t skip) {
  tagCRPID made = {};
  HCRPOBJECT object = nullptr;
  uint16_t created =
      CRP_CREATEOBJECTA(corpus, objectClass, name, CRP_OBJECT_APPEND, requested, &made, &object);
  // The object replaced is set aside under a free name until the copy
  // has worked, so that a copy that fails leaves it as it was; where it
  // cannot be set aside, it is removed first.
  std::string aside;
  if (created == 4) {
    if (replace != 1) {
      if (owner) owner->Log(kMsgObjectExists, MsgArg::Text(objectClass), MsgArg::Text(name));
      return kBindExists;
    }
    aside = FreeObjectName(corpus, objectClass);
    if (aside.empty() || CRP_RENAMEOBJECTA(corpus, objectClass, name, aside.c_str()) != 0) {
      aside.clear();
      CRP_DESTROYOBJECTA(corpus, objectClass, name);
    }
    created =
        CRP_CREATEOBJECTA(corpus, objectClass, name, CRP_OBJECT_APPEND, requested, &made, &object);
  }
  auto putBack = [&] {
    if (!aside.empty()) CRP_RENAMEOBJECTA(corpus, objectClass, aside.c_str(), name);
  };
  if (created != 0) {
    putBack();
    return static_cast<int16_t>(created);
  }
  if (id) *id = made;

  int16_t rc = 0;
  const int fd = OpenInput(owner, file, &rc);
  if (fd >= 0) {
    std::vector<uint8_t> block(kObjectCopyBlock);
    bool fileFailed = false;
    for (uint32_t left = skip; left > 0 && !fileFailed;) {
      const size_t want = left < kObjectCopyBlock ? left : kObjectCopyBlock;
      const ssize_t n = ReadUpTo(fd, block.data(), want);
      if (n < 0) fileFailed = true;
      if (n <= 0) break;
      left -= static_cast<uint32_t>(n);
    }
    while (rc == 0) {
      const ssize_t n = fileFailed ? -1 : ReadUpTo(fd, block.data(), kObjectCopyBlock);
      // The last part, shorter than a block (possibly empty), is appended
      // too; a read that fails fails the copy instead of storing a cut
      // object.
      if (n < 0) {
        LogFile(owner, kMsgFileNotOpened, file, errno ? errno : EIO);
        rc = kBindFileError;
        break;
      }
      const uint16_t written = CRP_WRITEOBJECT(object, block.data(), static_cast<uint32_t>(n));
      if (written != 0) {
        if (owner) owner->Log(kMsgObjectNotWritten, MsgArg::Text(CRP_GETERRORA()));
        rc = static_cast<int16_t>(written);
        break;
      }
      if (static_cast<size_t>(n) < kObjectCopyBlock) break;
    }
    if (close(fd) != 0 && rc == 0) {
      LogFile(owner, kMsgFileNotClosedError, file, errno);
      rc = kBindFileError;
    }
  }
  const uint16_t closed = CRP_CLOSEOBJECT(object);
  if (rc == 0 && closed != 0) rc = static_cast<int16_t>(closed);
  if (rc != 0) {
    CRP_DESTROYOBJECTA(corpus, objectClass, name);
    putBack();
  } else if (!aside.empty()) {
    CRP_DESTROYOBJECTA(corpus, objectClass, aside.c_str());
  }
  return rc;
}

std::string FreeObjectName(HCRPCORPUS corpus, const char* objectClass) {
  for (uint32_t n = 0; n < 1000; ++n) {
    const std::string name = "~replaced~" + std::to_string(n);
    tagCRPID id = {};
    if (CRP_GETOBJECTIDA(corpus, objectClass, name.c_str(), &id) != 0) return name;
  }
  return std::string();
}

int16_t ReadObjectBytes(HCRPCORPUS corpus, const tagCRPID* id, uint32_t count, void* buffer) {
  HCRPOBJECT object = nullptr;
  const uint16_t opened = CRP_OPENOBJECT(corpus, id, CRP_OBJECT_READ4, &object);
  if (opened != 0) return static_cast<int16_t>(opened);
  uint32_t read = 0;
  const uint16_t rc = CRP_READOBJECT(object, buffer, count, &read);
  CRP_CLOSEOBJECT(object);
  if (rc != 0) return static_cast<int16_t>(rc);
  return read < count ? kBindFailed : 0;
}

bool IsOleHeader(const uint8_t* bytes, size_t count) {
  if (count < kOleHeaderSize) return false;
  // The class name from byte 2, terminated within the 18 bytes.
  const char* text = reinterpret_cast<const char*>(bytes + 2);
  const size_t n = strnlen(text, kOleHeaderSize - 2);
  const std::string name(text, n);
  return name == "StdFileEditing" || name == "Static";
}

bool IsArborObjectOle(HCRPCORPUS corpus, const tagCRPID* id) {
  uint8_t header[kOleHeaderSize] = {};
  return ReadObjectBytes(corpus, id, sizeof header, header) == 0 &&
         IsOleHeader(header, sizeof header);
}

int16_t CopyObjectToFile(CFltSession* owner, HCRPCORPUS corpus, const tagCRPID* id,
                         const char* file) {
  HCRPOBJECT object = nullptr;
  const uint16_t opened = CRP_OPENOBJECT(corpus, id, CRP_OBJECT_READ4, &object);
  if (opened != 0) return static_cast<int16_t>(opened);
  // An old regular file of that name is replaced; a link, a FIFO or a
  // device is never written through.
  const int fd =
      open(file, O_WRONLY | O_CREAT | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY | O_CLOEXEC, 0666);
  struct stat st = {};
  if (fd < 0 || fstat(fd, &st) != 0 || !S_ISREG(st.st_mode) || ftruncate(fd, 0) != 0) {
    if (fd >= 0) close(fd);
    CRP_CLOSEOBJECT(object);
    LogFile(owner, kMsgFileNotCreated, file);
    return kBindFileError;
  }
  std::vector<uint8_t> block(kObjectCopyBlock);
  int16_t rc = 0;
  for (;;) {
    uint32_t n = 0;
    if (CRP_READOBJECT(object, block.data(), kObjectCopyBlock, &n) != 0) {
      rc = kBindFailed;
      break;
    }
    if (n && !WriteAll(fd, block.data(), n)) {
      LogFile(owner, kMsgFileNotWritten, file);
      rc = kBindFileError;
      break;
    }
    if (n < kObjectCopyBlock) break;
  }
  if (close(fd) != 0 && rc == 0) {
    LogFile(owner, kMsgFileNotClosed, file);
    rc = kBindFileError;
  }
  CRP_CLOSEOBJECT(object);
  if (rc != 0) unlink(file);
  return rc;
}

bool LinkedObjectPath(const uint8_t* bytes, size_t count, std::string* path) {
  if (count < 2 + kLinkedPathField || bytes[0] != 0 || bytes[1] != 0) return false;
  const char* text = reinterpret_cast<const char*>(bytes + 2);
  path->assign(text, strnlen(text, kLinkedPathField));
  return true;
}

bool IsReadableRegularFile(const char* path) {
  if (!path || !*path) return false;
  // Looked at before it is opened, so that a device is never opened; the
  // linked-file layer then opens it without blocking, checks what it
  // opened and keeps it inside the folders of its setting.
  struct stat named = {};
  if (stat(path, &named) != 0 || !S_ISREG(named.st_mode)) return false;
  plat::LinkedFile file;
  return file.Open(path, strlen(path) + 1);
}

std::string CreateUniqueObjectFile(const std::string& folder, uint32_t* counter) {
  // A bound on the names tried, so that a folder that refuses every
  // creation ends the search.
  for (uint32_t tries = 0; tries < 100000; ++tries) {
    const uint32_t n = (*counter)++;
    std::string path = folder;
    if (!path.empty() && path.back() != '/') path += '/';
    path += "TempAFF" + std::to_string(n) + ".obj";
    const int fd = open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0666);
    if (fd >= 0) {
      close(fd);
      return path;
    }
    if (errno != EEXIST) return std::string();
  }
  return std::string();
}

}  // namespace flt
