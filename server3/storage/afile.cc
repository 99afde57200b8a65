/*
 * Keeps a file's descriptor, open flags, position and optional write-back buffer in one object,
 * and offers path and disk helpers beside it. An open settles the flags really obtained; closing
 * keeps path and flags, so the file can be reopened with them. Reads and writes use the stored
 * position and go either straight to the platform's positioned calls or through the buffer, which
 * holds one contiguous stretch of the file. Changed bytes stay in memory until the buffer fills,
 * moves, or is written out by a flush, a size change, a buffer change or a close. Failures travel
 * as exceptions, which the destructor swallows.
 */
#include "server3/storage/afile.h"

#include <fcntl.h>
#include <sys/statvfs.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "platform/clock.h"
#include "platform/file.h"
#include "platform/task.h"
#include "server3/storage/storageerrors.h"
#include "shared/exception.h"

namespace v3 {

namespace {

// Limits for the two polling loops, Read without a buffer and Lock. Both try first and test the
// elapsed time afterwards, so at a poll of 100 ms a read gets roughly 200 attempts and a lock
// roughly 50.
constexpr uint32_t kReadRetryMs = 20000;
constexpr uint32_t kLockWaitMs = 5000;
constexpr uint32_t kPollMs = 100;

// One hook for the whole process. Both write routes call it before touching the file, so a hook
// that throws stops that write.
AFileWriteHook g_writeHook = nullptr;

char* CopyText(const char* text) {
  const size_t n = std::strlen(text) + 1;
  char* copy = static_cast<char*>(HpAlloc(nullptr, n, 0));
  std::memcpy(copy, text, n);
  return copy;
}

// The parameter is unsigned so that bytes from 0x80 up do not turn negative and fall under the
// 0x20 test. That test also catches zero, which strchr would otherwise find at the end of its
// list.
bool IsBadNameChar(unsigned char c) {
  return c <= 0x20 || std::strchr(";=+/\\*?[<|>]\",.", c) != nullptr;
}

}  // namespace

void SetAFileWriteHook(AFileWriteHook hook) { g_writeHook = hook; }

// Creation is a separate step whose failure is ignored: when the file is already there, the open
// below takes it with its contents untouched. The created descriptor is closed first, so the
// sharing and access asked for are applied by the second open alone.
int aeOpen(uint16_t flags, const char* path) {
  if (flags & kAFCreate) {
    int fd = -1;
    if (plat::OpenFile(path, plat::FileAccess::kReadWrite, plat::FileShare::kDenyNone,
                       plat::FileCreate::kCreateNew, false, &fd) == 0) {
      plat::CloseFile(fd);
    }
  }
  int fd = -1;
  const int rc = plat::OpenFile(
      path, (flags & kAFWrite) ? plat::FileAccess::kReadWrite : plat::FileAccess::kRead,
      (flags & kAFShared) ? plat::FileShare::kDenyNone : plat::FileShare::kDenyWrite,
      plat::FileCreate::kOpenExisting, false, &fd);
  return rc == 0 ? fd : -1;
}

bool aeVerifyWriteAccess(int fd) {
  const int mode = fcntl(fd, F_GETFL);
  return mode >= 0 && (mode & O_ACCMODE) == O_RDWR;
}

bool aeFlush(int fd) { return plat::FlushFile(fd); }

// The order matters: close may still write from the buffer, and the removal needs m_path, so both
// memory blocks go last. An error while writing out is lost here; an owner that must know of it
// calls close itself beforehand.
AFile::~AFile() {
  try {
    close();
  } catch (...) {
    // A destructor cannot report; the descriptor is gone either way.
  }
  if (m_remove == 1 && m_path) plat::RemoveFile(m_path);
  HpFree(m_path);
  FreeBuffer();
}

// Drops unwritten bytes without a word, so callers write out or close first. A buffer handed in
// through SetBuffer is only forgotten, not freed.
void AFile::FreeBuffer() {
  if (m_bufferOwned) HpFree(m_buffer);
  m_buffer = nullptr;
  m_bufferSize = 0;
  m_bufferOwned = false;
  m_held = 0;
  m_dirty = false;
}

// If writing out the old buffer fails, the exception leaves that buffer in place with its bytes.
// The new one belongs to the caller and must stay alive while it is set, since even the destructor
// may write from it.
void AFile::SetBuffer(uint8_t* buffer, uint16_t size) {
  WriteOutBuffer();
  FreeBuffer();
  if (buffer && size) {
    m_buffer = buffer;
    m_bufferSize = size;
  }
  m_bufferStart = m_position;
}

// Writes the whole held stretch, not just the changed part; the other bytes came from the file or
// earlier writes. m_dirty is cleared only after a full write, so a failed one can be tried again,
// and the held bytes go on serving reads.
void AFile::WriteOutBuffer() {
  if (!m_dirty) return;
  if (m_fd < 0 || !(m_flags & kAFWrite)) Raise(kPlaceFileWrite, kMsgFileWrite, m_bufferStart);
  if (g_writeHook) g_writeHook(GetFullPath(), m_bufferStart, m_held);
  const int64_t n = plat::WriteFileAt(m_fd, m_bufferStart, m_buffer, m_held);
  if (n < 0 || static_cast<uint32_t>(n) < m_held)
    Raise(kPlaceFileWrite, kMsgFileWrite, m_bufferStart);
  m_dirty = false;
}

// Serves the request from the held stretch and reloads at the position whenever that lies outside
// it. With a 512-byte buffer, 600 bytes from 1000 load the block at 1000, copy 512, load the block
// at 1512 and copy 88. At the end of the file the answer is smaller than `count`.
uint32_t AFile::ReadBuffered(uint8_t* out, uint32_t count) {
  uint32_t done = 0;
  while (done < count) {
    if (m_position < m_bufferStart || m_position >= m_bufferStart + m_held) {
      // The next block from the position.
      WriteOutBuffer();
      m_bufferStart = m_position;
      // Emptied before the read, so that a failure does not leave the old block's bytes filed
      // under the new start.
      m_held = 0;
      const int64_t n = plat::ReadFileAt(m_fd, m_position, m_buffer, m_bufferSize);
      if (n < 0) Raise(kPlaceFileRead, kMsgFileRead, m_position);
      m_held = static_cast<uint32_t>(n);
      if (m_held == 0) break;
    }
    const uint32_t n = std::min(count - done, m_bufferStart + m_held - m_position);
    std::memcpy(out + done, m_buffer + (m_position - m_bufferStart), n);
    m_position += n;
    done += n;
  }
  return done;
}

uint32_t AFile::WriteBuffered(const uint8_t* in, uint32_t count) {
  // Tested before anything is buffered, so a read-only file fails at the write itself and not at
  // some later flush or close.
  if (m_fd < 0 || !(m_flags & kAFWrite)) Raise(kPlaceFileWrite, kMsgFileWrite, m_position);
  uint32_t done = 0;
  while (done < count) {
    // The buffer takes bytes that continue or overlap what it holds;
    // anywhere else it is written out and starts again at the position.
    if (m_position < m_bufferStart || m_position > m_bufferStart + m_held ||
        m_position >= m_bufferStart + m_bufferSize) {
      WriteOutBuffer();
      m_bufferStart = m_position;
      m_held = 0;
    }
    const uint32_t at = m_position - m_bufferStart;
    // Takes what fits behind `at`. With an empty 512-byte buffer at 100, a write of 700 stores
    // 512, writes them out, restarts at 612 and keeps the last 188 as unwritten.
    const uint32_t n = std::min<uint32_t>(count - done, m_bufferSize - at);
    std::memcpy(m_buffer + at, in + done, n);
    // Overwriting inside the held stretch must not shorten it: with 300 held, 10 bytes written at
    // offset 50 leave 300.
    m_held = std::max(m_held, at + n);
    m_dirty = true;
    m_position += n;
    done += n;
    // Only a full buffer whose end has been reached is written here; a change in the middle of a
    // full one stays in memory.
    if (m_held == m_bufferSize && m_position == m_bufferStart + m_bufferSize) {
      WriteOutBuffer();
      m_bufferStart = m_position;
      m_held = 0;
    }
  }
  return count;
}

void AFile::Raise(uint16_t place, unsigned message, uint32_t value) const {
  CException::Throw(1, false, place, message, GetFullPath(), static_cast<unsigned long>(value));
}

// Tries the wanted access first and then weaker forms. Flags 0x62, for instance, try read-write
// denying writers, then 0x63 shared, then 0x61 shared and read only. `f` is built anew from
// `flags` in each round, and m_flags changes only on success.
void AFile::OpenWith(uint16_t flags, bool creating) {
  for (int attempt = 0; attempt < 8; ++attempt) {
    uint16_t f = flags;
    // Not asked when creating: the file may not exist yet, and the failing test would take write
    // access away from the new file.
    if ((f & kAFWrite) && (f & kAFWriteIfAllowed) && !creating &&
        access(m_path, R_OK | W_OK) != 0) {
      f = static_cast<uint16_t>(f & ~kAFWrite);
    }
    m_fd = aeOpen(f, m_path);
    if (m_fd < 0) {
      const bool mayShare = (f & kAFShareFallback) && !(f & kAFShared);
      if (!mayShare) {
        if ((f & kAFWrite) && (f & kAFWriteIfAllowed)) {
          f = static_cast<uint16_t>(f & ~kAFWrite);
          m_fd = aeOpen(f, m_path);
        }
      } else {
        f = static_cast<uint16_t>(f | kAFShared);
        m_fd = aeOpen(f, m_path);
        if (m_fd < 0 && (f & kAFWrite) && (f & kAFWriteIfAllowed)) {
          f = static_cast<uint16_t>(f & ~kAFWrite);
          m_fd = aeOpen(f, m_path);
        }
      }
    }
    if (m_fd < 0) break;
    if (f & kAFShared) {
      // Somebody holding byte 0 keeps shared openers out.
      if (plat::LockRange(m_fd, 0, 1) != 0) {
        plat::CloseFile(m_fd);
        m_fd = -1;
        // Shared access was asked for but is barred, so one more round tries the unshared open.
        // With the bit gone from `flags`, a second refusal ends in the exception.
        if ((flags & kAFShareFallback) && (flags & kAFShared)) {
          flags = static_cast<uint16_t>(flags & ~kAFShared);
          continue;
        }
        Raise(kPlaceFileShared, kMsgFileShared);
      }
      plat::UnlockRange(m_fd, 0, 1);
    }
    // Records what was obtained, not what was asked, because IsShared, the write tests and a later
    // open() rely on it. The create bit is dropped so that reopening does not create the file.
    m_flags = static_cast<uint16_t>(f & ~kAFCreate);
    if (!aeVerifyWriteAccess(m_fd)) m_flags = static_cast<uint16_t>(m_flags & ~kAFWrite);
    m_position = 0;
    return;
  }
  if (creating) Raise(kPlaceFileCreate, kMsgFileCreate);
  Raise(kPlaceFileOpen, kMsgFileOpen);
}

// An object can be constructed again: the earlier file is written out and closed before its buffer
// and path are released. The path is cleared at once so that a failure below does not name the old
// file or free it twice.
uint16_t AFile::Construct(uint16_t flags, const char* path, uint16_t bufferSize) {
  close();
  FreeBuffer();
  HpFree(m_path);
  m_path = nullptr;
  if (bufferSize) {
    m_buffer = static_cast<uint8_t*>(HpAlloc(nullptr, bufferSize, 0));
    if (!m_buffer) Raise(kPlaceFileMemory, kMsgOutOfMemory);
    m_bufferSize = bufferSize;
    m_bufferOwned = true;
    m_bufferStart = 0;
  }
  if (!path) Raise(kPlaceFileOpen, kMsgFileOpen);
  if (std::strlen(path) >= kPathSize)
    CException::Throw(1, false, kPlaceFileOpen, kMsgPathTooLong, path);
  if (std::strchr(path, '?')) {
    char name[kPathSize];
    std::strcpy(name, path);
    // MakeTemp edits `name` in place, so the array always holds the candidate that is opened
    // below.
    MakeTemp temp(name);
    flags = static_cast<uint16_t>(flags | kAFCreate);
    for (;;) {
      if (!temp.NextAvail()) {
        m_path = CopyText(path);
        Raise(kPlaceFileCreate, kMsgFileCreate);
      }
      int fd = -1;
      // Another process may take the name between the existence test and this call. Creating it as
      // new then fails, and the loop steps to the next name.
      if (plat::OpenFile(
              name, (flags & kAFWrite) ? plat::FileAccess::kReadWrite : plat::FileAccess::kRead,
              (flags & kAFShared) ? plat::FileShare::kDenyNone : plat::FileShare::kDenyWrite,
              plat::FileCreate::kCreateNew, false, &fd) == 0) {
        m_path = CopyText(name);
        m_fd = fd;
        m_flags = static_cast<uint16_t>(flags & ~kAFCreate);
        m_position = 0;
        return 1;
      }
      if (!temp.Advance()) {
        // The pattern becomes the path so that the exception can name it.
        m_path = CopyText(path);
        Raise(kPlaceFileCreate, kMsgFileCreate);
      }
    }
  }
  m_path = CopyText(path);
  OpenWith(flags, (flags & kAFCreate) != 0);
  return 1;
}

// Uses the flags that the last open settled on, including any fall-back, and starts again at
// position 0.
void AFile::open() {
  if (m_fd >= 0) return;
  OpenWith(static_cast<uint16_t>(m_flags & ~kAFCreate), false);
}

void AFile::close() {
  if (m_fd < 0) return;
  try {
    WriteOutBuffer();
  } catch (...) {
    // The descriptor goes all the same; the bytes it kept are reported lost.
    m_dirty = false;
    m_held = 0;
    plat::CloseFile(m_fd);
    m_fd = -1;
    throw;
  }
  // The file may change while it is closed, so held bytes must not serve reads after a reopening.
  m_held = 0;
  plat::CloseFile(m_fd);
  m_fd = -1;
}

// The position returns to 0 whether the new flags or the old ones take effect. A failure to write
// out the buffer leaves before the reopening, with the file closed.
uint16_t AFile::ChangeOpenType(uint16_t flags) {
  const uint16_t before = m_flags;
  close();
  try {
    OpenWith(flags, (flags & kAFCreate) != 0);
  } catch (const CException&) {
    // The file stays open as it was, so that its owner can go on with it.
    OpenWith(before, false);
    throw;
  }
  return 1;
}

// Only a negative result is retried; zero bytes means the end of the file and is returned at once.
// The retries belong to the unbuffered route, while a buffered read raises at its first failure.
uint32_t AFile::Read(void* buffer, uint32_t count) {
  if (m_fd < 0) Raise(kPlaceFileRead, kMsgFileRead, m_position);
  if (m_buffer) return ReadBuffered(static_cast<uint8_t*>(buffer), count);
  const uint64_t start = plat::MonotonicMicroseconds();
  for (;;) {
    const int64_t n = plat::ReadFileAt(m_fd, m_position, buffer, count);
    if (n >= 0) {
      m_position += static_cast<uint32_t>(n);
      return static_cast<uint32_t>(n);
    }
    if (plat::MonotonicMicroseconds() - start >= uint64_t{kReadRetryMs} * 1000) {
      Raise(kPlaceFileRead, kMsgFileRead, m_position);
    }
    plat::Sleep(kPollMs);
  }
}

void AFile::ReadAt(uint32_t position, void* buffer, uint32_t count) {
  Seek(position, 0);
  if (Read(buffer, count) < count) Raise(kPlaceFileReadAt, kMsgFileShortRead, position);
}

// The position moves only after a full write, so on an exception it still marks where the write
// began, though part of the bytes may have reached the file.
uint32_t AFile::Write(const void* buffer, uint32_t count) {
  if (m_buffer) return WriteBuffered(static_cast<const uint8_t*>(buffer), count);
  if (m_fd < 0 || !(m_flags & kAFWrite)) Raise(kPlaceFileWrite, kMsgFileWrite, m_position);
  if (g_writeHook) g_writeHook(GetFullPath(), m_position, count);
  const int64_t n = plat::WriteFileAt(m_fd, m_position, buffer, count);
  if (n < 0 || static_cast<uint32_t>(n) < count) Raise(kPlaceFileWrite, kMsgFileWrite, m_position);
  m_position += count;
  return count;
}

void AFile::WriteAt(uint32_t position, const void* buffer, uint32_t count) {
  Seek(position, 0);
  Write(buffer, count);
}

// Calculated in 64 bits so that leaving the 32-bit range shows: from position 100, an offset of
// -150 in mode 1 gives -50 and raises, with the position unchanged. Positions beyond the end are
// accepted. The buffer is left alone; the next read or write checks whether the position is inside
// it.
uint32_t AFile::Seek(int64_t offset, int mode) {
  int64_t target = offset;
  if (mode == 1) target = int64_t{m_position} + offset;
  if (mode == 2) target = int64_t{GetSize()} + offset;
  if (target < 0 || target > 0xFFFFFFFFLL) Raise(kPlaceFileRead, kMsgFileRead, m_position);
  m_position = static_cast<uint32_t>(target);
  return m_position;
}

// Blocks the calling thread between attempts. A file that is closed or not shared answers 1
// without locking, and UnLock skips the same cases, so callers can pair them regardless of the
// mode.
uint16_t AFile::Lock(uint32_t start, uint32_t length) {
  if (!IsShared() || m_fd < 0) return 1;
  const uint64_t begin = plat::MonotonicMicroseconds();
  for (;;) {
    if (plat::LockRange(m_fd, start, length) == 0) return 1;
    if (plat::MonotonicMicroseconds() - begin >= uint64_t{kLockWaitMs} * 1000) {
      CException::Throw(1, false, kPlaceFileLock, kMsgCannotLock,
                        static_cast<unsigned long>(length), 0ul, static_cast<unsigned long>(start),
                        GetFullPath());
    }
    plat::Sleep(kPollMs);
  }
}

uint16_t AFile::UnLock(uint32_t start, uint32_t length) {
  if (!IsShared() || m_fd < 0) return 1;
  if (plat::UnlockRange(m_fd, start, length) != 0) Raise(kPlaceFileUnlock, kMsgFileUnlock, start);
  return 1;
}

uint16_t AFile::IsLock(uint32_t start, uint32_t length) {
  if (!IsShared() || m_fd < 0) return 1;
  bool locked = true;
  // A test that fails counts as locked, so the caller does not take the range for free.
  if (plat::TestRange(m_fd, start, length, &locked) != 0) return 1;
  return locked ? 1 : 0;
}

// With 1000 bytes on disk and 300 unwritten ones held from 900, the answer is 1200. Sizes beyond
// 32 bits are reported as 0xFFFFFFFF.
uint32_t AFile::GetSize() {
  uint64_t size = 0;
  if (m_fd < 0 || !plat::GetFileSize(m_fd, &size)) Raise(kPlaceFileSize, kMsgFileRead, m_position);
  // Bytes the buffer holds for writing beyond the end count.
  if (m_dirty) size = std::max<uint64_t>(size, uint64_t{m_bufferStart} + m_held);
  return size > 0xFFFFFFFFu ? 0xFFFFFFFFu : static_cast<uint32_t>(size);
}

void AFile::SetSize(uint32_t size) {
  // Written out before the cut, since a later write-out could lengthen the file again; the held
  // bytes are then dropped because they may lie beyond the new end. The position is not adjusted.
  WriteOutBuffer();
  m_held = 0;
  if (m_fd < 0 || !(m_flags & kAFWrite) || !plat::SetFileSize(m_fd, size))
    Raise(kPlaceFileSize, kMsgFileWrite, size);
}

void AFile::Flush() {
  // The buffer must reach the file first, or the flush of the descriptor would miss those bytes.
  WriteOutBuffer();
  if (m_fd >= 0 && (m_flags & kAFWrite) && !aeFlush(m_fd))
    Raise(kPlaceFileFlush, kMsgFileWrite, m_position);
}

bool AFile::HasWriteAccess() const {
  return m_fd >= 0 && (m_flags & kAFWrite) && aeVerifyWriteAccess(m_fd);
}

uint16_t AFile::VerifyWriteAccess() {
  if (!HasWriteAccess()) Raise(kPlaceFileWriteAccess, kMsgFileWrite, 0);
  return 1;
}

// Splits at the last dot, so earlier dots fall into the base and are replaced: "My.Report.text"
// becomes "My_Repor.tex". Neither part grows, so the result fits where the old name stood.
void aeTruncateTo8dot3(char* path) {
  char* name = std::strrchr(path, '/');
  name = name ? name + 1 : path;
  char* dot = std::strrchr(name, '.');
  char base[kPathSize];
  char ext[kPathSize] = "";
  size_t nb = dot ? static_cast<size_t>(dot - name) : std::strlen(name);
  if (nb > 8) nb = 8;
  std::memcpy(base, name, nb);
  base[nb] = 0;
  for (size_t i = 0; i < nb; ++i) {
    if (IsBadNameChar(static_cast<unsigned char>(base[i]))) base[i] = '_';
  }
  if (dot) {
    size_t ne = std::strlen(dot + 1);
    if (ne > 3) ne = 3;
    ext[0] = '.';
    std::memcpy(ext + 1, dot + 1, ne);
    ext[ne + 1] = 0;
    for (size_t i = 1; i <= ne; ++i) {
      if (IsBadNameChar(static_cast<unsigned char>(ext[i]))) ext[i] = '_';
    }
  }
  std::strcpy(name, base);
  std::strcat(name, ext);
}

// The directory keeps its slash and the extension its dot: "/a/b.tar.gz" gives "/a/", "b.tar",
// ".gz" and flags 0x0E. The outputs are filled without a length check, so the path must be shorter
// than kPathSize.
uint16_t FnSplit(const char* path, char* dir, char* name, char* ext) {
  uint16_t flags = 0;
  const char* slash = std::strrchr(path, '/');
  const char* file = slash ? slash + 1 : path;
  const char* dot = std::strrchr(file, '.');
  // A name that starts with its only dot, such as ".profile", counts as a name without extension.
  // Pointing at the terminating zero makes the copy and the flag test below see an empty
  // extension.
  if (!dot || dot == file) dot = file + std::strlen(file);
  const size_t nd = static_cast<size_t>(file - path);
  if (dir) {
    std::memcpy(dir, path, nd);
    dir[nd] = 0;
  }
  if (name) {
    std::memcpy(name, file, static_cast<size_t>(dot - file));
    name[dot - file] = 0;
  }
  if (ext) std::strcpy(ext, dot);
  if (nd) flags |= kFnDir;
  if (dot > file) flags |= kFnName;
  if (*dot) flags |= kFnExt;
  if (std::strpbrk(path, "*?")) flags |= kFnWild;
  return flags;
}

// "/db/main.dat" merged with "log/x" gives "/db/log/x.dat". An input or result that is too long
// leaves an empty string rather than a cut path, so callers test for that.
void aeMergePaths(char* out, size_t size, const char* base, const char* relative) {
  char bd[kPathSize], bn[kPathSize], be[kPathSize];
  char rd[kPathSize], rn[kPathSize], re[kPathSize];
  if (std::strlen(base) >= kPathSize || std::strlen(relative) >= kPathSize) {
    if (size) out[0] = 0;
    return;
  }
  FnSplit(base, bd, bn, be);
  const uint16_t rf = FnSplit(relative, rd, rn, re);
  std::string result;
  if (rf & kFnDir) {
    result = rd[0] == '/' ? std::string(rd) : std::string(bd) + rd;
  } else {
    result = bd;
  }
  result += (rf & kFnName) ? rn : bn;
  result += (rf & kFnExt) ? re : be;
  if (result.size() + 1 > size) {
    if (size) out[0] = 0;
    return;
  }
  std::memcpy(out, result.c_str(), result.size() + 1);
}

bool aeFind(const char* name, char* inOut, uint16_t flags) {
  if (!inOut) return false;
  // Only kFindCurrent lets the current directory answer: a relative name,
  // or a relative directory of the environment (always skipped), would find
  // whatever the process's current directory holds.
  const bool current = (flags & kFindCurrent) != 0;
  // `inOut` stays as it was here, so after true the caller cannot tell from it alone which file
  // was found.
  if (name && (current || name[0] == '/') && plat::FileExists(name)) return true;
  char file[kPathSize], ext[kPathSize];
  // Only the last component is searched for; a directory in `inOut` is ignored.
  FnSplit(inOut, nullptr, file, ext);
  const std::string leaf = std::string(file) + ext;
  if (leaf.empty()) return false;
  std::vector<std::string> dirs;
  if (current) dirs.push_back(".");
  for (const char* var : {"WINDIR", "windir", "Windir"}) {
    if (const char* w = std::getenv(var); w && *w) {
      if (*w == '/') {
        dirs.push_back(w);
        dirs.push_back(std::string(w) + "/SYSTEM");
      }
      // The first spelling with a value ends the search, even when its directory was skipped as
      // relative.
      break;
    }
  }
  for (const char* var : {"PATH", "path", "Path"}) {
    if (const char* p = std::getenv(var); p && *p) {
      // Native lists part with ':'; a list in the older form with ';'.
      std::string list = p;
      size_t from = 0;
      // "/a:b;/c" yields "/a" and "/c"; empty and relative entries drop out. The bound includes
      // the list's end, so a trailing separator gives one last empty entry.
      while (from <= list.size()) {
        const size_t end = list.find_first_of(":;", from);
        const std::string dir =
            list.substr(from, end == std::string::npos ? std::string::npos : end - from);
        if (!dir.empty() && dir.front() == '/') dirs.push_back(dir);
        if (end == std::string::npos) break;
        from = end + 1;
      }
      break;
    }
  }
  for (const std::string& dir : dirs) {
    std::string candidate = dir;
    if (candidate.back() != '/') candidate += '/';
    candidate += leaf;
    if (candidate.size() < kPathSize && plat::FileExists(candidate.c_str())) {
      std::memcpy(inOut, candidate.c_str(), candidate.size() + 1);
      return true;
    }
  }
  return false;
}

bool DiskSpace(const char* path, uint64_t* out) {
  struct statvfs st {};
  char dir[kPathSize];
  FnSplit(path, dir, nullptr, nullptr);
  // Asks about the directory, so the file itself need not exist yet. f_bavail counts the blocks
  // open to unprivileged users, in units of f_frsize.
  if (statvfs(*dir ? dir : ".", &st) != 0) {
    *out = 0;
    return false;
  }
  *out = uint64_t{st.f_bavail} * st.f_frsize;
  return true;
}

MakeTemp::MakeTemp(char* name) : m_name(name) {
  for (char* p = name; *p && m_count < 6; ++p) {
    if (*p == '?') {
      m_positions[m_count++] = static_cast<int>(p - name);
      *p = '0';
    }
  }
}

// Carries like a counter: "T09" becomes "T10", while "T99" wraps to "T00" and answers false.
// Without a '?' it is false at once.
bool MakeTemp::Advance() {
  for (int i = m_count - 1; i >= 0; --i) {
    char& c = m_name[m_positions[i]];
    if (c < '9') {
      ++c;
      return true;
    }
    c = '0';
  }
  return false;
}

// Tests the current name before stepping, so a second call gives the same name unless the file was
// created or Advance was called in between.
bool MakeTemp::NextAvail() {
  while (plat::FileExists(m_name)) {
    if (!Advance()) return false;
  }
  return true;
}

}  // namespace v3
