#include "shared/file.h"

#include <limits.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <string>

#include "platform/file.h"
#include "shared/errors.h"
#include "shared/exception.h"

namespace {

constexpr unsigned kMaxTempDigits = 12;
// Names tried before a pattern with digits gives up: far more than a
// directory of temporary files ever holds under one pattern.
constexpr int kTempAttempts = 1000;

[[noreturn]] void PathTooLong(uint16_t position, const char* path) {
  CException::Throw(1, false, position, kMsgPathBufferTooSmall, path ? path : "");
}

void CopyOrRaise(const std::string& text, char* buffer, size_t size, uint16_t position,
                 const char* path) {
  if (text.size() + 1 > size) {
    if (size > 0) buffer[0] = 0;
    PathTooLong(position, path);
  }
  memcpy(buffer, text.c_str(), text.size() + 1);
}

bool ParentExists(const char* path) {
  std::string p = path;
  size_t slash = p.find_last_of('/');
  if (slash == std::string::npos) return true;
  p.erase(slash == 0 ? 1 : slash);
  return access(p.c_str(), F_OK) == 0;
}

// The system's errno in the file-error numbering of the open operations.
uint16_t FileError(int error, const char* path) {
  switch (error) {
    case 0:
      return 0;
    case ENOENT:
      return ParentExists(path) ? CFile::kErrFileNotFound : CFile::kErrPathNotFound;
    case ENOTDIR:
    case ENAMETOOLONG:
    case ELOOP:
      return CFile::kErrPathNotFound;
    case EMFILE:
    case ENFILE:
      return CFile::kErrTooManyOpen;
    case EACCES:
    case EPERM:
    case EROFS:
    case EISDIR:
    case ETXTBSY:
    case plat::kSharingViolation:  // another opener's sharing refuses the open
      return CFile::kErrAccessDenied;
    case EEXIST:
      return CFile::kErrFileExists;
    default:
      return CFile::kErrGeneral;
  }
}

std::string DirectoryOf(const std::string& full) {
  size_t slash = full.find_last_of('/');
  if (slash == std::string::npos) return ".";
  return slash == 0 ? "/" : full.substr(0, slash);
}

// The absolute path a file is opened by. A file that must not be a link
// keeps its own name: only its folder is resolved, so that the open itself
// meets the link and refuses it.
bool FullPath(const char* name, bool noFollow, char* buffer, size_t size) {
  if (!noFollow) return plat::AbsolutePath(name, buffer, size);
  const char* slash = strrchr(name, '/');
  const char* own = slash != nullptr ? slash + 1 : name;
  if (*own == 0 || strcmp(own, ".") == 0 || strcmp(own, "..") == 0) {
    return plat::AbsolutePath(name, buffer, size);
  }
  std::string dir = slash == nullptr ? std::string(".")
                    : slash == name  ? std::string("/")
                                     : std::string(name, static_cast<size_t>(slash - name));
  char resolved[PATH_MAX];
  if (!plat::AbsolutePath(dir.c_str(), resolved, sizeof resolved)) return false;
  std::string out = resolved;
  if (out != "/") out += '/';
  out += own;
  if (out.size() + 1 > size) return false;
  memcpy(buffer, out.c_str(), out.size() + 1);
  return true;
}

}  // namespace

CFile::~CFile() { Close(); }

uint16_t CFile::TryOpen(uint16_t flags, const char* name) {
  return TryOpenWith(flags, name, false);
}

uint16_t CFile::TryOpenWith(uint16_t given, const char* name, bool privateFile) {
  if (IsOpen()) Close();
  if (name == nullptr || *name == 0) {
    errno = ENOENT;
    return kErrFileNotFound;
  }
  if ((given & kCreateNew) && Exists(name, 0xFFFF)) {
    errno = EEXIST;
    return kErrFileExists;
  }
  char full[PATH_MAX];
  if (!FullPath(name, (given & kNoFollow) != 0, full, sizeof full)) {
    errno = ENAMETOOLONG;
    return kErrPathNotFound;
  }

  bool write = (given & (kReadWrite | kCreate)) != 0;
  bool shared = (given & kShared) != 0;
  uint16_t error = kErrGeneral;
  for (int attempt = 0; attempt < 3; ++attempt) {
    plat::FileCreate create = plat::FileCreate::kOpenExisting;
    if (write && (given & kCreateNew)) create = plat::FileCreate::kCreateNew;
    else if (write && (given & kCreate)) create = plat::FileCreate::kCreateOrTruncate;
    else if (given & kCreateNew) create = plat::FileCreate::kCreateNew;
    int fd = -1;
    int rc = plat::OpenFile(full, write ? plat::FileAccess::kReadWrite : plat::FileAccess::kRead,
                            shared ? plat::FileShare::kDenyNone : plat::FileShare::kDenyWrite,
                            create, privateFile, &fd, (given & kNoFollow) != 0);
    if (rc == 0) {
      m_handle = fd;
      uint16_t kept = given & ~(kFallbackReadOnly | kFallbackShared);
      if (shared) kept |= kShared;
      if (!write) kept &= ~(kReadWrite | kCreate);
      m_flags = kept;
      m_name.Assign(full);
      m_temporary = 0;
      m_position = 0;
      return 0;
    }
    error = FileError(rc, full);
    if (error == kErrAccessDenied && (given & kFallbackShared) && !shared) {
      shared = true;
    } else if (error == kErrAccessDenied && (given & kFallbackReadOnly) && write) {
      write = false;
    }
    errno = rc;
  }
  return error;
}

uint16_t CFile::CreateTemp(uint16_t flags, const char* pattern) {
  if (IsOpen()) Close();
  if (pattern == nullptr || *pattern == 0) {
    errno = ENOENT;
    return kErrFileNotFound;
  }
  std::string name;
  size_t own = 0;  // where the pattern starts: the digits go there only
  if (strchr(pattern, '/') != nullptr || pattern[0] == '.') {
    name = pattern;
    // A '?' of the directory is part of its name: only the file name's
    // own '?' become digits.
    const char* slash = strrchr(pattern, '/');
    if (slash != nullptr) own = static_cast<size_t>(slash - pattern) + 1;
  } else {
    char dir[PATH_MAX];
    if (!plat::TempDirectory(dir, sizeof dir)) {
      errno = ENAMETOOLONG;
      return kErrPathNotFound;
    }
    name = dir;
    if (name != "/") name += '/';
    own = name.size();
    name += pattern;
  }
  size_t digits[kMaxTempDigits];
  unsigned count = 0;
  for (size_t i = own; i < name.size() && count < kMaxTempDigits; ++i) {
    if (name[i] == '?') digits[count++] = i;
  }

  // Always created exclusively and never through a link, so that an existing
  // file of the same name is never opened or emptied; such a name just
  // takes new digits.
  const uint16_t openFlags = (flags & ~kCreate) | kCreateNew | kReadWrite | kNoFollow;
  uint16_t error = kErrFileExists;
  for (int attempt = 0; attempt < (count ? kTempAttempts : 1); ++attempt) {
    for (unsigned i = 0; i < count; ++i) {
      unsigned char byte;
      do {
        if (!plat::FillRandom(&byte, 1)) return kErrGeneral;
      } while (byte >= 250);  // keeps the ten digits equally likely
      name[digits[i]] = static_cast<char>('0' + byte % 10);
    }
    error = TryOpenWith(openFlags, name.c_str(), true);
    if (error == 0) {
      m_temporary = 1;
      return 0;
    }
    if (error != kErrFileExists) return error;
  }
  return error;
}

uint16_t CFile::ChangeOpenType(uint16_t flags) {
  int old = -1;
  const uint16_t error = ReopenBeside(flags, &old);
  if (error == 0) plat::CloseFile(old);
  return error;
}

uint16_t CFile::ReopenBeside(uint16_t given, int* oldHandle) {
  *oldHandle = -1;
  if (!IsOpen()) return kErrGeneral;
  // Reopening never creates or empties the file; create still means write.
  if (given & kCreate) given |= kReadWrite;
  given &= ~(kCreate | kCreateNew);
  const bool wasWrite = (m_flags & (kReadWrite | kCreate)) != 0;
  const bool wasShared = (m_flags & kShared) != 0;
  bool write = (given & kReadWrite) != 0;
  bool shared = (given & kShared) != 0;
  uint16_t error = kErrGeneral;
  for (int attempt = 0; attempt < 3; ++attempt) {
    int fd = -1;
    const int rc = plat::ReopenFile(
        m_handle, m_name, write ? plat::FileAccess::kReadWrite : plat::FileAccess::kRead,
        shared ? plat::FileShare::kDenyNone : plat::FileShare::kDenyWrite,
        wasWrite ? plat::FileAccess::kReadWrite : plat::FileAccess::kRead,
        wasShared ? plat::FileShare::kDenyNone : plat::FileShare::kDenyWrite, &fd);
    if (rc == 0) {
      *oldHandle = m_handle;
      m_handle = fd;
      uint16_t kept = given & ~(kFallbackReadOnly | kFallbackShared);
      if (shared) kept |= kShared;
      if (!write) kept &= ~kReadWrite;
      m_flags = kept;
      m_position = 0;
      return 0;
    }
    error = FileError(rc, m_name);
    if (error == kErrAccessDenied && (given & kFallbackShared) && !shared) {
      shared = true;
    } else if (error == kErrAccessDenied && (given & kFallbackReadOnly) && write) {
      write = false;
    } else {
      errno = rc;
      break;
    }
    errno = rc;
  }
  return error;
}

void CFile::Close() {
  if (m_handle != -1) {
    plat::CloseFile(m_handle);
    m_handle = -1;
  }
  m_flags = 0;
  m_position = 0;
  if (m_temporary) {
    const char* name = m_name;
    if (name != nullptr && *name != 0) plat::RemoveFile(name);
    m_temporary = 0;
  }
}

uint32_t CFile::ReadAt(const CUDLong& offset, void* buffer, uint32_t count) {
  if (!IsOpen()) return 0;
  int64_t n = plat::ReadFileAt(m_handle, offset.Value(), buffer, count);
  if (n < 0) return 0;
  m_position = offset.Value() + static_cast<uint64_t>(n);
  return static_cast<uint32_t>(n);
}

uint32_t CFile::ReadAt(uint32_t offset, void* buffer, uint32_t count) {
  return ReadAt(CUDLong(offset), buffer, count);
}

uint32_t CFile::ReadAt(uint32_t offsetLow, uint32_t offsetHigh, void* buffer, uint32_t count) {
  return ReadAt(CUDLong(offsetLow, offsetHigh), buffer, count);
}

uint32_t CFile::Read(void* buffer, uint32_t count) {
  return ReadAt(CUDLong::FromValue(m_position), buffer, count);
}

uint32_t CFile::WriteAt(const CUDLong& offset, const void* buffer, uint32_t count) {
  if (!IsOpen()) return 0;
  int64_t n = plat::WriteFileAt(m_handle, offset.Value(), buffer, count);
  if (n < 0) return 0;
  m_position = offset.Value() + static_cast<uint64_t>(n);
  return static_cast<uint64_t>(n) == count ? count : 0;
}

uint32_t CFile::WriteAt(uint32_t offset, const void* buffer, uint32_t count) {
  return WriteAt(CUDLong(offset), buffer, count);
}

uint32_t CFile::WriteAt(uint32_t offsetLow, uint32_t offsetHigh, const void* buffer,
                        uint32_t count) {
  return WriteAt(CUDLong(offsetLow, offsetHigh), buffer, count);
}

uint32_t CFile::Write(const void* buffer, uint32_t count) {
  return WriteAt(CUDLong::FromValue(m_position), buffer, count);
}

bool CFile::Seek(const CDLong& offset, uint16_t origin) {
  if (!IsOpen()) return false;
  int64_t base;
  switch (origin) {
    case kSeekStart:
      base = 0;
      break;
    case kSeekCurrent:
      base = static_cast<int64_t>(m_position);
      break;
    case kSeekEnd: {
      uint64_t size;
      if (!plat::GetFileSize(m_handle, &size)) return false;
      base = static_cast<int64_t>(size);
      break;
    }
    default:
      return false;
  }
  const int64_t delta = offset.Value();
  if ((delta < 0 && base + delta < 0) || (delta > 0 && base > INT64_MAX - delta)) return false;
  m_position = static_cast<uint64_t>(base + delta);
  return true;
}

bool CFile::Seek(int32_t offset, uint16_t origin) { return Seek(CDLong(offset), origin); }

bool CFile::Lock(const CUDLong& offset, const CUDLong& length) {
  if (!IsOpen()) return false;
  if (!(m_flags & kShared)) return true;
  return plat::LockRange(m_handle, offset.Value(), length.Value()) == 0;
}

bool CFile::Lock(uint32_t offset, uint32_t length) {
  return Lock(CUDLong(offset), CUDLong(length));
}

bool CFile::Unlock(const CUDLong& offset, const CUDLong& length) {
  if (!IsOpen()) return false;
  if (!(m_flags & kShared)) return true;
  return plat::UnlockRange(m_handle, offset.Value(), length.Value()) == 0;
}

bool CFile::Unlock(uint32_t offset, uint32_t length) {
  return Unlock(CUDLong(offset), CUDLong(length));
}

bool CFile::IsLock(const CUDLong& offset, const CUDLong& length) {
  if (!IsOpen() || !(m_flags & kShared)) return true;
  bool locked = true;
  if (plat::TestRange(m_handle, offset.Value(), length.Value(), &locked) != 0) return true;
  return locked;
}

bool CFile::IsLock(uint32_t offset, uint32_t length) {
  return IsLock(CUDLong(offset), CUDLong(length));
}

bool CFile::SetSize(const CUDLong& size) {
  return IsOpen() && plat::SetFileSize(m_handle, size.Value());
}

bool CFile::SetSize(uint32_t size) { return SetSize(CUDLong(size)); }

bool CFile::GetSize(CUDLong* size) {
  uint64_t bytes;
  if (!IsOpen() || !plat::GetFileSize(m_handle, &bytes)) return false;
  m_position = bytes;
  *size = CUDLong::FromValue(bytes);
  return true;
}

uint32_t CFile::GetSize() {
  CUDLong size;
  if (!GetSize(&size)) return 0;
  return size.High() != 0 ? 0xFFFFFFFFu : size.Low();
}

bool CFile::Flush() { return IsOpen() && plat::FlushFile(m_handle); }

bool CFile::VerifyWriteAccess() const {
  return IsOpen() && (m_flags & (kReadWrite | kCreate)) != 0;
}

bool CFile::Exists(const char* name, uint16_t flags) {
  if (name == nullptr || *name == 0) return false;
  if (flags == 0xFFFF) return plat::FileExists(name);
  int fd = -1;
  const int saved = errno;
  int rc = plat::OpenFile(name, (flags & kReadWrite) ? plat::FileAccess::kReadWrite
                                                     : plat::FileAccess::kRead,
                          plat::FileShare::kDenyNone, plat::FileCreate::kOpenExisting, false, &fd);
  if (rc != 0) return false;
  plat::CloseFile(fd);
  errno = saved;
  return true;
}

bool CFile::Remove(const char* name) { return plat::RemoveFile(name); }

void CFile::GetFullPath(const char* name, char* buffer, size_t size) {
  if (name == nullptr || *name == 0) {
    if (size > 0) buffer[0] = 0;
    CException::Throw(1, false, kPlaceFullPath, kMsgEmptyPath);
  }
  if (!plat::AbsolutePath(name, buffer, size)) PathTooLong(kPlaceFullPath, name);
}

void CFile::GetDir(const char* path, char* buffer, size_t size) {
  std::string p = path ? path : "";
  size_t slash = p.find_last_of('/');
  CopyOrRaise(slash == std::string::npos ? std::string() : p.substr(0, slash + 1), buffer, size,
              kPlaceDir, path);
}

void CFile::GetRootDir(const char* path, char* buffer, size_t size) {
  CopyOrRaise("/", buffer, size, kPlaceRootDir, path);
}

void CFile::GetTempPath(char* buffer, size_t size) {
  if (!plat::TempDirectory(buffer, size)) PathTooLong(kPlaceTempPath, "TEMP");
}

void CFile::TruncateTo8Dot3(char* /*path*/) {}

bool CFile::IsOnSameVolume(const char* path1, const char* path2) {
  if (path1 == nullptr || path2 == nullptr || *path1 == 0 || *path2 == 0) return false;
  char full1[PATH_MAX], full2[PATH_MAX];
  uint64_t device1, device2;
  return plat::AbsolutePath(path1, full1, sizeof full1) &&
         plat::AbsolutePath(path2, full2, sizeof full2) &&
         plat::GetVolumeDevice(full1, &device1) && plat::GetVolumeDevice(full2, &device2) &&
         device1 == device2;
}

bool CFile::IsOnRemovableVolume() const {
  const char* name = m_name;
  if (name == nullptr || *name == 0) return false;
  const std::string dir = DirectoryOf(name);
  return plat::IsOnRemovableDevice(dir.c_str()) || IsOnCDROM(name);
}

bool CFile::IsOnCDROM(const char* path) { return plat::IsOnOpticalDisc(path); }

uint32_t CFile::GetVolumeID(const char* /*path*/, uint32_t* id) {
  if (id != nullptr) *id = 0;
  return 0;
}

bool CFile::IsRoot(const char* path) {
  if (path == nullptr || *path == 0) return false;
  for (const char* p = path; *p; ++p) {
    if (*p != '/') return false;
  }
  return true;
}

void CFile::FindPathComponents(const char* path, const char** root, unsigned* rootLength,
                               const char** dir, unsigned* dirLength, const char** name,
                               unsigned* nameLength, const char** ext, unsigned* extLength) {
  *root = *dir = *name = *ext = path;
  *rootLength = *dirLength = *nameLength = *extLength = 0;
  if (path == nullptr) return;
  const size_t length = strlen(path);
  const char* slash = strrchr(path, '/');
  const char* nameStart = slash ? slash + 1 : path;
  const char* period = strrchr(nameStart, '.');
  const char* nameEnd = period ? period : path + length;
  if (nameStart > path) {
    *dir = path;
    *dirLength = static_cast<unsigned>(nameStart - path);
  }
  if (nameEnd > nameStart) {
    *name = nameStart;
    *nameLength = static_cast<unsigned>(nameEnd - nameStart);
  }
  if (period) {
    *ext = period;
    *extLength = static_cast<unsigned>(path + length - period);
  }
}

unsigned CFile::CreatePath(const char* part1, unsigned len1, const char* part2, unsigned len2,
                           const char* part3, unsigned len3, const char* part4, unsigned len4,
                           const char* part5, unsigned len5, char* buffer, unsigned* size) {
  const unsigned needed = len1 + len2 + len3 + len4 + len5 + 2;
  if (*size < needed) {
    if (*size > 0) buffer[0] = 0;
    *size = 1;
    return needed;
  }
  const char* parts[] = {part1, part2, part3, part4, part5};
  const unsigned lengths[] = {len1, len2, len3, len4, len5};
  const bool skipSecond = len3 > 0 && part3 != nullptr && part3[0] == '/';
  unsigned pos = 0;
  for (int i = 0; i < 5; ++i) {
    if (lengths[i] == 0 || parts[i] == nullptr || (i == 1 && skipSecond)) continue;
    memcpy(buffer + pos, parts[i], lengths[i]);
    pos += lengths[i];
  }
  buffer[pos] = 0;
  *size = pos + 1;
  return *size;
}

void CFile::MergePaths(char* output, size_t size, const char* path, const char* base) {
  const char *root, *dir, *name, *ext;
  unsigned rootLen, dirLen, nameLen, extLen;
  FindPathComponents(path ? path : "", &root, &rootLen, &dir, &dirLen, &name, &nameLen, &ext,
                     &extLen);
  const char *bRoot, *bDir, *bName, *bExt;
  unsigned bRootLen, bDirLen, bNameLen, bExtLen;
  FindPathComponents(base ? base : "", &bRoot, &bRootLen, &bDir, &bDirLen, &bName, &bNameLen,
                     &bExt, &bExtLen);

  std::string directory;
  if ((dirLen > 0 && dir[0] == '/') || bDirLen == 0) {
    directory.assign(dir, dirLen);
  } else {
    std::string baseDir(bDir, bDirLen);
    while (baseDir.size() > 1 && baseDir.back() == '/') baseDir.pop_back();
    std::string rest(dir, dirLen);
    for (;;) {
      if (rest.compare(0, 2, "./") == 0) {
        rest.erase(0, 2);
      } else if (rest.compare(0, 3, "../") == 0) {
        rest.erase(0, 3);
        size_t slash = baseDir.find_last_of('/');
        if (slash != std::string::npos) baseDir.erase(slash == 0 ? 1 : slash);
      } else {
        break;
      }
      while (!rest.empty() && rest[0] == '/') rest.erase(0, 1);
    }
    directory = baseDir;
    if (directory.empty() || directory.back() != '/') directory += '/';
    directory += rest;
  }
  std::string out = directory;
  out.append(nameLen ? name : bName, nameLen ? nameLen : bNameLen);
  out.append(extLen ? ext : bExt, extLen ? extLen : bExtLen);
  CopyOrRaise(out, output, size, kPlaceMergePaths, path);
}

bool CFile::GetLocationStamp(const char* path, uint32_t* stamp) {
  char full[PATH_MAX];
  if (path == nullptr || *path == 0 || !plat::AbsolutePath(path, full, sizeof full)) return false;
  const std::string dir = DirectoryOf(full);
  if (IsRoot(dir.c_str())) {
    *stamp = 0xFFFFFFFFu;
    return true;
  }
  int64_t seconds;
  if (!plat::GetChangeTime(dir.c_str(), &seconds)) return false;
  *stamp = static_cast<uint32_t>(seconds);
  return true;
}

bool CFile::HasLocationStamp(const char* path, uint32_t stamp, bool* match) {
  uint32_t actual;
  if (!GetLocationStamp(path, &actual)) return false;
  const int64_t difference = static_cast<int64_t>(actual) - static_cast<int64_t>(stamp);
  *match = actual % 3600 == stamp % 3600 && difference <= 86399 && difference >= -86399;
  return true;
}
