/*
 * Carries Win32-style file, search, folder and drive calls over to POSIX and the plat layer.
 * CreateFile and FindFirstFile build a shared object and enter it in one of two tables under a
 * number, which is the caller's handle. Later calls look the object up and hold a reference while
 * they work, so a close on another thread cannot pull the descriptor away from under them. Calls
 * that use a file's position or lock list also take that file's mutex. Failures reported through
 * Fail store a DOS error number for the thread; success does not reset it, so it means something
 * only right after a failing answer.
 */
#include "fltapi/win32/win32file.h"

#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <mutex>
#include <new>
#include <string>
#include <unordered_map>
#include <utility>
#include <vector>

#include "platform/drivemap.h"
#include "platform/file.h"

namespace win32 {
namespace {

constexpr DWORD kErrorNotLocked = 158;

// Kept per thread, so a failure on one thread cannot replace the number another is about to read.
thread_local DWORD t_lastError = 0;

// Sets the task's error and answers what a failing call answers.
template <typename T>
T Fail(DWORD error, T answer) {
  t_lastError = error;
  return answer;
}

DWORD ErrnoError(int error, const std::string& native) {
  return static_cast<DWORD>(plat::DosError(error, native));
}

// The state behind a file handle. The position lives here and not in the descriptor: reads and
// writes pass it along and then advance it by the bytes moved. The mutex guards position and
// locks; fd and the two access flags are settled before the handle is given out and do not change
// afterwards.
struct OpenFile {
  int fd = -1;
  bool canRead = false;
  bool canWrite = false;
  uint64_t position = 0;
  std::vector<std::pair<uint64_t, uint64_t>> locks;  // ranges this handle locked
  std::mutex use;
  // Runs when the last reference goes, which may be in a call still working on the file after its
  // handle was removed from the table.
  ~OpenFile() { plat::CloseFile(fd); }
};

// Handle values for open files and searches: one count for both tables,
// so a value is never handed out twice and a closed handle stays dead
// whatever is opened after it (an object's address would come back with
// the next allocation of its size).
uintptr_t NextHandleValue() {
  // Starting above zero keeps null free for Add to report failure. Relaxed order is enough,
  // because only the uniqueness of the number matters and it guards no other data.
  static std::atomic<uintptr_t> next{0x10};
  return next.fetch_add(1, std::memory_order_relaxed);
}

// The open files and searches by handle value.
template <typename T>
class HandleTable {
 public:
  // Answers null when memory runs out. The object is then released with the argument, which for a
  // file closes its descriptor.
  HANDLE Add(std::shared_ptr<T> object) {
    std::lock_guard<std::mutex> hold(m_lock);
    HANDLE handle = reinterpret_cast<HANDLE>(NextHandleValue());
    try {
      m_objects.emplace(handle, std::move(object));
    } catch (const std::bad_alloc&) {
      return nullptr;
    }
    return handle;
  }
  // Gives the caller a reference of its own, so the object outlives a Remove on another thread
  // until the caller is done with it.
  std::shared_ptr<T> Find(HANDLE handle) {
    std::lock_guard<std::mutex> hold(m_lock);
    auto it = m_objects.find(handle);
    return it == m_objects.end() ? nullptr : it->second;
  }
  bool Remove(HANDLE handle) {
    // Declared before the guard and so destroyed after it: a descriptor being closed does not hold
    // up lookups of other handles.
    std::shared_ptr<T> object;  // released outside the lock
    std::lock_guard<std::mutex> hold(m_lock);
    auto it = m_objects.find(handle);
    if (it == m_objects.end()) return false;
    object = std::move(it->second);
    m_objects.erase(it);
    return true;
  }

 private:
  std::mutex m_lock;
  std::unordered_map<HANDLE, std::shared_ptr<T>> m_objects;
};

// Given back when the library unloads, with whatever is still open.
HandleTable<OpenFile>& Files() {
  static HandleTable<OpenFile> table;
  return table;
}
HandleTable<plat::DirSearch>& Searches() {
  static HandleTable<plat::DirSearch> table;
  return table;
}

// Access with neither bit set, such as 0, counts as reading, so a handle opened that way may also
// read. Other bits are ignored.
plat::FileAccess AccessOf(DWORD access) {
  const DWORD rw = access & (GENERIC_READ | GENERIC_WRITE);
  if (rw == GENERIC_WRITE) return plat::FileAccess::kWrite;
  if (rw == (GENERIC_READ | GENERIC_WRITE)) return plat::FileAccess::kReadWrite;
  return plat::FileAccess::kRead;
}

// Turns what others may do into what they are denied: FILE_SHARE_READ alone lets them read, so it
// becomes kDenyWrite. Bits above the lowest two have no effect.
plat::FileShare ShareOf(DWORD sharing) {
  switch (sharing & 3) {
    case 0:
      return plat::FileShare::kExclusive;
    case FILE_SHARE_READ:
      return plat::FileShare::kDenyWrite;
    case FILE_SHARE_WRITE:
      return plat::FileShare::kDenyRead;
    default:
      return plat::FileShare::kDenyNone;
  }
}

// Opens native in the mode asked; *created tells whether the file was made
// or emptied. Answers 0 or an errno value.
int OpenNative(const std::string& native, plat::FileAccess access, plat::FileShare share, DWORD disposition,
               int* fd, bool* created) {
  *created = false;
  const char* path = native.c_str();
  // A reading handle cannot empty a file: for it the file is made (or
  // emptied) first by a writer, then opened. The writer also reads and
  // denies what the handle will deny, so it is let in only where the handle
  // will be, and never empties a file the handle then cannot open.
  auto createThenOpen = [&](plat::FileCreate how) {
    int maker = -1;
    int rc = plat::OpenFile(path, plat::FileAccess::kReadWrite, share, how, false, &maker);
    if (rc != 0) return rc;
    // The maker must be closed before the second open, as it holds the same sharing mode: with
    // sharing 0 it would keep the real handle out.
    plat::CloseFile(maker);
    *created = true;
    return plat::OpenFile(path, access, share, plat::FileCreate::kOpenExisting, false, fd);
  };
  const bool writes = access != plat::FileAccess::kRead;
  switch (disposition) {
    case CREATE_NEW:
      if (!writes) return createThenOpen(plat::FileCreate::kCreateNew);
      *created = true;
      return plat::OpenFile(path, access, share, plat::FileCreate::kCreateNew, false, fd);
    case CREATE_ALWAYS:
      if (!writes) return createThenOpen(plat::FileCreate::kCreateOrTruncate);
      *created = true;
      return plat::OpenFile(path, access, share, plat::FileCreate::kCreateOrTruncate, false, fd);
    case OPEN_EXISTING:
      return plat::OpenFile(path, access, share, plat::FileCreate::kOpenExisting, false, fd);
    case OPEN_ALWAYS:
      // Another opener may make or remove the file in between; a few turns settle it.
      for (int turn = 0; turn < 4; ++turn) {
        // Opens first and creates only on ENOENT. If another opener makes the file in between,
        // kCreateNew answers EEXIST and the next turn opens that file. For example, turn 0 sees
        // ENOENT then EEXIST, and turn 1 succeeds with *created still false.
        int rc = plat::OpenFile(path, access, share, plat::FileCreate::kOpenExisting, false, fd);
        if (rc != ENOENT) return rc;
        rc = writes ? plat::OpenFile(path, access, share, plat::FileCreate::kCreateNew, false, fd)
                    : createThenOpen(plat::FileCreate::kCreateNew);
        if (rc != EEXIST) {
          *created = rc == 0;
          return rc;
        }
      }
      return EEXIST;
    case TRUNCATE_EXISTING: {
      int rc = plat::OpenFile(path, access, share, plat::FileCreate::kOpenExisting, false, fd);
      if (rc != 0) return rc;
      if (!plat::SetFileSize(*fd, 0)) {
        // errno is saved before the close can change it. The descriptor is then set to -1 because
        // fd points into the caller's OpenFile, whose destructor would otherwise close the same
        // number a second time.
        rc = errno;
        plat::CloseFile(*fd);
        *fd = -1;
        return rc;
      }
      *created = true;
      return 0;
    }
    default:
      return EINVAL;
  }
}

// Ranges are half open: with (0, 10) held, (10, 5) only touches it and passes, while (9, 5)
// overlaps. Offsets and counts come from 32-bit values, so the 64-bit sums cannot wrap.
bool Overlaps(const std::vector<std::pair<uint64_t, uint64_t>>& locks, uint64_t offset, uint64_t count) {
  for (const auto& [start, length] : locks)
    if (offset < start + length && start < offset + count) return true;
  return false;
}

// Copies at most size - 1 characters and then a terminator: "README" into 4 bytes gives "REA". A
// null buffer or size 0 writes nothing.
void CopyCut(const std::string& text, char* buffer, size_t size) {
  if (!buffer || size == 0) return;
  const size_t n = text.size() < size - 1 ? text.size() : size - 1;
  memcpy(buffer, text.data(), n);
  buffer[n] = '\0';
}

// The current folder as callers see it.
bool CurrentFolder(std::string* folder) {
  // A longer folder path makes getcwd fail, and callers read the reason from errno.
  char cwd[4096];
  if (!getcwd(cwd, sizeof cwd)) return false;
  if (!plat::DosFormOf(cwd, folder)) *folder = cwd;
  return true;
}

// Tells whether a name already has the 8.3 form: "BOOK.TXT" (4 and 3) passes, "CHAPTERONE.TXT"
// (base of 10) and "A.B.C" (two dots) do not. A name starting with a dot has an empty base and
// fails too.
bool IsShortName(const std::string& name) {
  const size_t dot = name.find('.');
  const size_t base = dot == std::string::npos ? name.size() : dot;
  const size_t ext = dot == std::string::npos ? 0 : name.size() - dot - 1;
  if (base == 0 || base > 8 || ext > 3) return false;
  if (dot != std::string::npos && name.find('.', dot + 1) != std::string::npos) return false;
  return name.find_first_of(" +,;=[]") == std::string::npos;
}

void FillFindData(const plat::DirEntry& entry, WIN32_FIND_DATA* data) {
  if (!data) return;
  // Zeroing first leaves the alternate name empty when the entry's name is not a short one.
  memset(data, 0, sizeof *data);
  data->dwFileAttributes = entry.attributes;
  data->ftLastWriteTime = LocalFileTimeOf(entry.mtime, entry.mtimeNsec);
  // The modification time is the only one taken from the entry, so it fills all three stamps.
  data->ftCreationTime = data->ftLastWriteTime;
  data->ftLastAccessTime = data->ftLastWriteTime;
  // A size of 5 GiB, 0x140000000, is split into high 1 and low 0x40000000.
  data->nFileSizeHigh = static_cast<DWORD>(entry.size >> 32);
  data->nFileSizeLow = static_cast<DWORD>(entry.size);
  CopyCut(entry.name, data->cFileName, sizeof data->cFileName);
  if (IsShortName(entry.name)) CopyCut(entry.name, data->cAlternateFileName, sizeof data->cAlternateFileName);
}

// The drive letter of a root such as "C:\" or "c", or 0 for a native path.
char DriveLetterOf(const char* root) {
  // Only the first two characters count: "c" and "C:\DIR" both name a drive, while "cd" is taken
  // as a path. An empty root gives 0 without looking past its terminator.
  const char c = root[0];
  const bool letter = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z');
  if (letter && (root[1] == ':' || root[1] == '\0')) return c;
  return 0;
}

}  // namespace

DWORD GetLastError() { return t_lastError; }
void SetLastError(DWORD error) { t_lastError = error; }

HANDLE CreateFile(const char* path, DWORD access, DWORD sharing, void*, DWORD disposition,
                  DWORD flagsAndAttributes, HANDLE) {
  // Checked before anything is opened, so a request to empty a file through a handle that cannot
  // write leaves the file as it was.
  if (disposition == TRUNCATE_EXISTING && !(access & GENERIC_WRITE))
    return Fail(plat::kDosAccessDenied, INVALID_HANDLE_VALUE);
  std::string native;
  if (const int rc = plat::NativePath(path, &native); rc != 0)
    return Fail(ErrnoError(rc, native), INVALID_HANDLE_VALUE);
  const plat::FileAccess mode = AccessOf(access);
  // Made before the open, which writes its descriptor straight into it; from then on each early
  // return closes the file through the destructor.
  auto file = std::make_shared<OpenFile>();
  bool created = false;
  if (const int rc = OpenNative(native, mode, ShareOf(sharing), disposition, &file->fd, &created); rc != 0)
    return Fail(ErrnoError(rc, native), INVALID_HANDLE_VALUE);
  // The write bits go only after the open, because permissions are checked at that moment and this
  // descriptor must go on writing. Mode 0644 becomes 0444. A file that was emptied is treated like
  // a new one; one merely opened keeps its mode.
  if (created && (flagsAndAttributes & FILE_ATTRIBUTE_READONLY)) {
    struct stat st;
    if (fstat(file->fd, &st) == 0) fchmod(file->fd, st.st_mode & ~static_cast<mode_t>(0222));
  }
  file->canRead = mode != plat::FileAccess::kWrite;
  file->canWrite = mode != plat::FileAccess::kRead;
  HANDLE handle = Files().Add(std::move(file));
  return handle ? handle : Fail(plat::kDosNotEnoughMemory, INVALID_HANDLE_VALUE);
}

BOOL CloseFileHandle(HANDLE file) {
  return Files().Remove(file) ? 1 : Fail(plat::kDosInvalidHandle, 0);
}

BOOL ReadFile(HANDLE file, void* buffer, DWORD count, DWORD* done, void*) {
  // Cleared first, so a caller that looks at it after a failure sees 0 bytes.
  if (done) *done = 0;
  std::shared_ptr<OpenFile> f = Files().Find(file);
  if (!f) return Fail(plat::kDosInvalidHandle, 0);
  if (!f->canRead) return Fail(plat::kDosAccessDenied, 0);
  // Comes before the buffer check, so a null buffer is accepted when nothing is to be read.
  if (count == 0) return 1;
  if (!buffer) return Fail(plat::kDosInvalidParameter, 0);
  std::lock_guard<std::mutex> hold(f->use);
  const int64_t n = plat::ReadFileAt(f->fd, f->position, buffer, count);
  if (n < 0) return Fail(ErrnoError(errno, std::string()), 0);
  // Advances by what was really read, not by count: at position 90 of a 100-byte file, a read of
  // 50 that yields 10 leaves the position at 100.
  f->position += static_cast<uint64_t>(n);
  if (done) *done = static_cast<DWORD>(n);
  return 1;
}

// Takes the same steps as ReadFile, with the write flag in place of the read flag.
BOOL WriteFile(HANDLE file, const void* buffer, DWORD count, DWORD* done, void*) {
  if (done) *done = 0;
  std::shared_ptr<OpenFile> f = Files().Find(file);
  if (!f) return Fail(plat::kDosInvalidHandle, 0);
  if (!f->canWrite) return Fail(plat::kDosAccessDenied, 0);
  if (count == 0) return 1;
  if (!buffer) return Fail(plat::kDosInvalidParameter, 0);
  std::lock_guard<std::mutex> hold(f->use);
  const int64_t n = plat::WriteFileAt(f->fd, f->position, buffer, count);
  if (n < 0) return Fail(ErrnoError(errno, std::string()), 0);
  f->position += static_cast<uint64_t>(n);
  // The answer is 1 even if fewer than count bytes went out, so callers need to compare this
  // number with what they asked for.
  if (done) *done = static_cast<DWORD>(n);
  return 1;
}

DWORD SetFilePointer(HANDLE file, int32_t distance, int32_t*, DWORD method) {
  std::shared_ptr<OpenFile> f = Files().Find(file);
  if (!f) return Fail(plat::kDosInvalidHandle, INVALID_SET_FILE_POINTER);
  std::lock_guard<std::mutex> hold(f->use);
  int64_t from = 0;
  if (method == FILE_CURRENT) {
    from = static_cast<int64_t>(f->position);
  } else if (method != FILE_BEGIN) {
    uint64_t size = 0;
    if (!plat::GetFileSize(f->fd, &size)) return Fail(ErrnoError(errno, std::string()), INVALID_SET_FILE_POINTER);
    from = static_cast<int64_t>(size);
  }
  // Summed in 64 bits so that a result below zero or past 32 bits is seen and refused instead of
  // wrapping. The position is stored only after both checks, so a failed seek leaves it alone.
  const int64_t to = from + distance;
  if (to < 0) return Fail(plat::kDosNegativeSeek, INVALID_SET_FILE_POINTER);
  // All ones is the failure answer, so the highest position that can be reached is 0xFFFFFFFE.
  if (to >= static_cast<int64_t>(INVALID_SET_FILE_POINTER))
    return Fail(plat::kDosInvalidParameter, INVALID_SET_FILE_POINTER);
  f->position = static_cast<uint64_t>(to);
  return static_cast<DWORD>(to);
}

BOOL SetEndOfFile(HANDLE file) {
  std::shared_ptr<OpenFile> f = Files().Find(file);
  if (!f) return Fail(plat::kDosInvalidHandle, 0);
  if (!f->canWrite) return Fail(plat::kDosAccessDenied, 0);
  std::lock_guard<std::mutex> hold(f->use);
  // The position may lie past the end, since SetFilePointer does not compare it with the size; the
  // file then grows to it.
  if (!plat::SetFileSize(f->fd, f->position)) return Fail(ErrnoError(errno, std::string()), 0);
  return 1;
}

// Takes no lock on the file's state, as it touches neither the position nor the lock list.
DWORD GetFileSize(HANDLE file, DWORD* sizeHigh) {
  std::shared_ptr<OpenFile> f = Files().Find(file);
  if (!f) return Fail(plat::kDosInvalidHandle, INVALID_FILE_SIZE);
  uint64_t size = 0;
  if (!plat::GetFileSize(f->fd, &size)) return Fail(ErrnoError(errno, std::string()), INVALID_FILE_SIZE);
  if (sizeHigh) *sizeHigh = static_cast<DWORD>(size >> 32);
  return static_cast<DWORD>(size);
}

BOOL LockFile(HANDLE file, DWORD offset, DWORD, DWORD count, DWORD) {
  std::shared_ptr<OpenFile> f = Files().Find(file);
  if (!f) return Fail(plat::kDosInvalidHandle, 0);
  if (count == 0) return 1;
  std::lock_guard<std::mutex> hold(f->use);
  // Ranges this handle already holds are refused from its own list, before the system is asked.
  if (Overlaps(f->locks, offset, count)) return Fail(plat::kDosLockViolation, 0);
  try {
    // Room is made before the system lock is taken, so the emplace_back at the end cannot throw
    // and leave a held lock that the list does not know.
    f->locks.reserve(f->locks.size() + 1);
  } catch (const std::bad_alloc&) {
    return Fail(plat::kDosNotEnoughMemory, 0);
  }
  if (const int rc = plat::LockRange(f->fd, offset, count); rc != 0)
    return Fail(ErrnoError(rc, std::string()), 0);
  if (!f->canWrite) {
    // A reading descriptor can only take a shared lock, which another
    // reader's would not keep out: one that finds any other lock on the
    // range once its own is in place gives way (two readers racing may both
    // give way; neither ever holds the range beside the other).
    bool shared = false;
    const int rc = plat::TestRange(f->fd, offset, count, &shared);
    // A test that fails counts like a foreign lock: the range is given back, so a failing call
    // leaves nothing locked.
    if (rc != 0 || shared) {
      plat::UnlockRange(f->fd, offset, count);
      return Fail(rc != 0 ? ErrnoError(rc, std::string()) : static_cast<DWORD>(plat::kDosLockViolation), 0);
    }
  }
  f->locks.emplace_back(offset, count);
  return 1;
}

BOOL UnlockFile(HANDLE file, DWORD offset, DWORD, DWORD count, DWORD) {
  std::shared_ptr<OpenFile> f = Files().Find(file);
  if (!f) return Fail(plat::kDosInvalidHandle, 0);
  if (count == 0) return 1;
  std::lock_guard<std::mutex> hold(f->use);
  for (auto it = f->locks.begin(); it != f->locks.end(); ++it) {
    // With (100, 50) locked, unlocking (100, 20) matches nothing and ends in kErrorNotLocked; part
    // of a range cannot be released.
    if (it->first != offset || it->second != count) continue;
    if (const int rc = plat::UnlockRange(f->fd, offset, count); rc != 0)
      return Fail(ErrnoError(rc, std::string()), 0);
    // Erased only once the system has released the range, so after a failed unlock the entry is
    // still there for another try.
    f->locks.erase(it);
    return 1;
  }
  return Fail(kErrorNotLocked, 0);
}

HANDLE FindFirstFile(const char* pattern, WIN32_FIND_DATA* data) {
  std::shared_ptr<plat::DirSearch> search;
  try {
    search = std::make_shared<plat::DirSearch>();
  } catch (const std::bad_alloc&) {
    return Fail(plat::kDosNotEnoughMemory, INVALID_HANDLE_VALUE);
  }
  constexpr uint32_t kAttributes = plat::kAttrReadOnly | plat::kAttrHidden | plat::kAttrDirectory;
  if (const int rc = search->Start(pattern, kAttributes); rc != 0) {
    // The native path is worked out only for ErrnoError. A failure to map it is ignored, because
    // the search's own rc is the one to report.
    std::string native;
    plat::NativePath(pattern, &native);
    return Fail(ErrnoError(rc, native), INVALID_HANDLE_VALUE);
  }
  plat::DirEntry entry;
  // The first match is taken here, so the first FindNextFile goes on with the second.
  search->Next(&entry);
  HANDLE handle = Searches().Add(std::move(search));
  if (!handle) return Fail(plat::kDosNotEnoughMemory, INVALID_HANDLE_VALUE);
  // Filled in last, so data stays untouched on every failing return.
  FillFindData(entry, data);
  return handle;
}

BOOL FindNextFile(HANDLE handle, WIN32_FIND_DATA* data) {
  std::shared_ptr<plat::DirSearch> search = Searches().Find(handle);
  if (!search) return Fail(plat::kDosInvalidHandle, 0);
  plat::DirEntry entry;
  // Reaching the end does not close the search; its handle stays in the table until FindClose.
  if (!search->Next(&entry)) return Fail(plat::kDosNoMoreFiles, 0);
  FillFindData(entry, data);
  return 1;
}

BOOL FindClose(HANDLE handle) {
  // Files and searches have separate tables, so a file handle given here is not found and ends in
  // kDosInvalidHandle, as does a search handle given to CloseFileHandle.
  return Searches().Remove(handle) ? 1 : Fail(plat::kDosInvalidHandle, 0);
}

DWORD GetFileAttributes(const char* path) {
  std::string native;
  if (const int rc = plat::NativePath(path, &native); rc != 0)
    return Fail(ErrnoError(rc, native), INVALID_FILE_ATTRIBUTES);
  plat::DirEntry entry;
  if (const int rc = plat::PathAttributes(native, &entry); rc != 0)
    return Fail(ErrnoError(rc, native), INVALID_FILE_ATTRIBUTES);
  return entry.attributes;
}

BOOL CreateDirectory(const char* path, void*) {
  std::string native;
  if (const int rc = plat::NativePath(path, &native); rc != 0) return Fail(ErrnoError(rc, native), 0);
  // Makes one level only, so a missing parent is an error. The process's umask reduces the mode.
  if (mkdir(native.c_str(), 0777) != 0) return Fail(ErrnoError(errno, native), 0);
  return 1;
}

BOOL GetCurrentDirectory(DWORD size, char* buffer) {
  std::string folder;
  if (!CurrentFolder(&folder)) return Fail(ErrnoError(errno, std::string()), 0);
  // Refuses a short buffer instead of cutting the text, unlike GetTempPath: "C:\DIR" has 6
  // characters and needs size 7.
  if (!buffer || folder.size() + 1 > size) return Fail(plat::kDosInvalidParameter, 0);
  memcpy(buffer, folder.c_str(), folder.size() + 1);
  return 1;
}

BOOL SetCurrentDirectory(const char* path) {
  std::string native;
  if (const int rc = plat::NativePath(path, &native); rc != 0) return Fail(ErrnoError(rc, native), 0);
  // The current folder belongs to the whole process, so this also changes what relative names mean
  // on other threads.
  if (chdir(native.c_str()) != 0) return Fail(ErrnoError(errno, native), 0);
  return 1;
}

DWORD GetTempPath(DWORD size, char* buffer) {
  std::string folder;
  const char* env = getenv("TMP");
  // A variable that is set but empty counts as not set.
  if (!env || !*env) env = getenv("TEMP");
  if (env && *env) {
    folder = env;
  } else if (!CurrentFolder(&folder)) {
    return Fail(ErrnoError(errno, std::string()), 0);
  }
  if (buffer && size > 0) {
    // With size 10, a folder of 12 characters is cut to 8. The size >= 2 tests keep size - 2 from
    // wrapping below zero; size 1 receives just the terminator.
    const size_t n = size >= 2 && folder.size() > size - 2 ? size - 2 : (size >= 2 ? folder.size() : 0);
    memcpy(buffer, folder.data(), n);
    buffer[n] = '\0';
  }
  // The uncut length, so an answer above size - 2 tells the caller that the buffer holds only part
  // of it.
  return static_cast<DWORD>(folder.size());
}

DWORD GetFullPathName(const char* name, DWORD size, char* buffer, char** filePart) {
  if (filePart) *filePart = nullptr;
  if (!name) return Fail(plat::kDosInvalidParameter, 0);
  std::string full;
  if (strchr(name, ':') || strchr(name, '\\') || name[0] == '/') {
    full = name;
    CopyCut(full, buffer, size);
    return static_cast<DWORD>(size == 0 ? 0 : full.size() < size ? full.size() : size - 1);
  }
  if (!CurrentFolder(&full)) return Fail(ErrnoError(errno, std::string()), 0);
  // The separator follows the form of the folder: "C:\DIR" and "A.TXT" give "C:\DIR\A.TXT", a
  // native folder gets "/". A root that already ends in its separator gets no second one.
  const char separator = plat::IsDosPath(full.c_str()) ? '\\' : '/';
  if (full.empty() || full.back() != separator) full += separator;
  full += name;
  CopyCut(full, buffer, size);
  // Set only when the whole path fitted; in a cut path the last separator might not be the one
  // before the file name.
  if (filePart && buffer && full.size() < size) *filePart = GetPtrToBaseFileName(buffer);
  return static_cast<DWORD>(full.size());
}

const char* GetPtrToBaseFileName(const char* path) {
  if (!path) return path;
  const char* base = path;
  // Either separator counts, and the last one wins. A path ending in one gives a pointer to the
  // terminator, that is, an empty name.
  for (const char* p = path; *p; ++p)
    if (*p == '\\' || *p == '/') base = p + 1;
  return base;
}

char* GetPtrToBaseFileName(char* path) {
  // Dropping const is sound here, as the result points into the caller's own writable text.
  return const_cast<char*>(GetPtrToBaseFileName(static_cast<const char*>(path)));
}

DWORD GetLogicalDriveStrings(DWORD, char*) { return 0; }

BOOL GetVolumeInformation(const char*, char*, DWORD, DWORD*, DWORD* maximumComponentLength,
                          DWORD* fileSystemFlags, char*, DWORD) {
  if (maximumComponentLength) *maximumComponentLength = 12;
  if (fileSystemFlags) *fileSystemFlags = 0;
  return 1;
}

uint32_t GetDriveType(const char* root) {
  // Declared at this level because root may point into it until the end of the call.
  std::string current;
  if (!root) {
    if (!CurrentFolder(&current)) return DRIVE_UNKNOWN;
    root = current.c_str();
  }
  bool cdrom = false;
  int type;
  if (const char letter = DriveLetterOf(root)) {
    type = plat::DriveTypeOf(letter, &cdrom);
  } else {
    std::string native;
    if (plat::NativePath(root, &native) != 0) return DRIVE_UNKNOWN;
    type = plat::VolumeTypeOf(native.c_str(), &cdrom);
  }
  // The CD-ROM flag overrides only a remote or undetermined type; a drive found to be fixed or
  // removable keeps that answer.
  if ((type == plat::kDriveRemote || type == plat::kDriveUnknown) && cdrom) return DRIVE_CDROM;
  return static_cast<uint32_t>(type);
}

BOOL GetDiskFreeSpace(const char* root, DWORD* sectorsPerCluster, DWORD* bytesPerSector, DWORD* freeClusters,
                      DWORD* totalClusters) {
  if (!root) return Fail(plat::kDosInvalidParameter, 0);
  uint64_t freeBytes = 0, totalBytes = 0;
  bool ok;
  if (const char letter = DriveLetterOf(root)) {
    ok = plat::DriveSpace(letter, &freeBytes, &totalBytes);
  } else {
    std::string native;
    ok = plat::NativePath(root, &native) == 0 && plat::VolumeSpace(native.c_str(), &freeBytes, &totalBytes);
  }
  if (!ok) return Fail(plat::kDosInvalidParameter, 0);
  constexpr DWORD kSector = 512, kSectors = 64, kMaxClusters = 65535;
  constexpr uint64_t kCluster = uint64_t{kSector} * kSectors;
  auto clusters = [&](uint64_t bytes) {
    // One cluster is 64 * 512 = 32,768 bytes, so 104,857,600 free bytes are 3,200 clusters. The
    // cap of 65,535 limits the reported space to 2,147,450,880 bytes, and a last partial cluster
    // is dropped.
    return static_cast<DWORD>(bytes / kCluster > kMaxClusters ? kMaxClusters : bytes / kCluster);
  };
  if (sectorsPerCluster) *sectorsPerCluster = kSectors;
  if (bytesPerSector) *bytesPerSector = kSector;
  if (freeClusters) *freeClusters = clusters(freeBytes);
  if (totalClusters) *totalClusters = clusters(totalBytes);
  return 1;
}

}  // namespace win32
