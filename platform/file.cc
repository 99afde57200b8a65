/*
 * Host files through raw descriptors: open with emulated sharing modes, positioned transfers,
 * range locks, syncs, path queries and random bytes. An opener goes through OpenFile or
 * ReopenFile, which take a flock, let ClaimSharing test and set the marker locks, and then release
 * the flock. LockRange and its siblings use the same kind of lock below kLockLimit, so data locks
 * and markers do not meet. Transfers, size changes, syncs, lock requests and renames first ask
 * Judge for a verdict when a FileFaults object is armed. That object is reached through a global
 * pointer guarded by g_seamMutex, so one can be armed at a time.
 */
#include "platform/file.h"

#include <fcntl.h>
#include <signal.h>
#include <limits.h>
#include <sys/file.h>
#include <sys/random.h>
#include <sys/stat.h>
#include <sys/statfs.h>
#include <sys/sysmacros.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <string>
#include <vector>

#include "platform/file_fault.h"

namespace plat {

// --- the fault seam ------------------------------------------------------------

struct FileFaults::State {
  // One planned fault: it fires when the count of watched operations of kind `op` reaches `nth`.
  // Counts start at 1, so a plan with nth 0 does not fire.
  struct Plan {
    FileOp op;
    uint64_t nth;
    int error;
    bool tear;
    size_t keep;
    bool kill;
  };
  std::string filter;
  std::vector<Plan> plans;
  bool stopAfterFault = false;
  // Set by the first plan that matches and not cleared again. Together with stopAfterFault it
  // turns later changing operations into failures.
  bool struck = false;
  // Indexed by the numeric value of FileOp, so kFileOpKinds has to cover the highest enumerator.
  uint64_t counts[kFileOpKinds] = {};
  std::vector<FileEvent> events;
};

namespace {

// A cheap hint read without the mutex. It carries no ordering for the state behind it, which is
// why Judge takes g_seamMutex and looks at g_seam again.
std::atomic<bool> g_seamArmed{false};
std::mutex g_seamMutex;
// Borrowed from the living FileFaults object, which owns the State. Read and written under
// g_seamMutex.
FileFaults::State* g_seam = nullptr;

// What the seam does to one operation: error 0 passes it on; a torn write
// stores `keep` bytes before it fails.
struct Verdict {
  int error = 0;
  bool tear = false;
  size_t keep = 0;
};

inline bool SeamArmed() { return g_seamArmed.load(std::memory_order_relaxed); }

// Asks /proc for the name behind a descriptor, since the transfer functions get no path. Gives an
// empty string when the link cannot be read, and then a non-empty filter does not match.
std::string DescriptorPath(int fd) {
  char link[40];
  snprintf(link, sizeof link, "/proc/self/fd/%d", fd);
  char target[PATH_MAX];
  const ssize_t n = readlink(link, target, sizeof target);
  // readlink writes no terminating zero, so the string is built from the returned length.
  return n < 0 ? std::string() : std::string(target, static_cast<size_t>(n));
}

// Decides the fate of one operation and records it, all under the mutex, so that numbering and
// event order agree between threads. The caller carries out the verdict after the lock is
// released.
Verdict Judge(FileOp op, std::string path, std::string target, uint64_t offset, uint64_t length) {
  const std::lock_guard<std::mutex> guard(g_seamMutex);
  FileFaults::State* s = g_seam;
  // The object may have gone away between the caller's unlocked SeamArmed test and this point.
  if (s == nullptr) return {};
  if (!s->filter.empty() && path.find(s->filter) == std::string::npos &&
      target.find(s->filter) == std::string::npos)
    return {};
  // Counted after the filter and before any fault is chosen, so unwatched files do not shift the
  // numbering and failed operations still use up a number. With FailNth(kWrite, 3), two writes
  // pass and the third fails.
  const uint64_t n = ++s->counts[static_cast<int>(op)];
  Verdict v;
  const bool changes = op != FileOp::kRead && op != FileOp::kLock;
  // In the stopped state the plans are not consulted for changing operations, so a later plan on a
  // write neither tears it nor kills the process. Syncs count as changing; reads and locks still
  // go through the plans.
  if (s->struck && s->stopAfterFault && changes) {
    v.error = EIO;
  } else {
    for (const FileFaults::State::Plan& plan : s->plans) {
      // The first matching plan in the order of arming wins; a second plan for the same kind and
      // number has no effect.
      if (plan.op != op || plan.nth != n) continue;
      if (plan.kill) raise(SIGKILL);
      v = {plan.error, plan.tear, plan.keep};
      s->struck = true;
      break;
    }
  }
  // Recorded before the real operation runs, so the event's error is the seam's own verdict and
  // says nothing of a failure the system reports afterwards.
  s->events.push_back({op, std::move(path), std::move(target), offset, length, v.error});
  return v;
}

Verdict Judge(FileOp op, int fd, uint64_t offset, uint64_t length) {
  return Judge(op, DescriptorPath(fd), std::string(), offset, length);
}

}  // namespace

const char* FileOpName(FileOp op) {
  switch (op) {
    case FileOp::kRead:
      return "read";
    case FileOp::kWrite:
      return "write";
    case FileOp::kSync:
      return "sync";
    case FileOp::kLock:
      return "lock";
    case FileOp::kTruncate:
      return "truncate";
    case FileOp::kRename:
      return "rename";
  }
  return "?";
}

// The filter is filled in before g_seam is published, so no operation is judged against a
// half-built state.
FileFaults::FileFaults(std::string filter) : m_state(std::make_unique<State>()) {
  m_state->filter = std::move(filter);
  const std::lock_guard<std::mutex> guard(g_seamMutex);
  if (g_seam != nullptr) abort();  // two armings at once would count each other's
  g_seam = m_state.get();
  g_seamArmed.store(true, std::memory_order_relaxed);
}

// Unhooks the state under the mutex. m_state is freed after this body ends, when a Judge call
// already running has finished and later ones find a null pointer.
FileFaults::~FileFaults() {
  const std::lock_guard<std::mutex> guard(g_seamMutex);
  g_seamArmed.store(false, std::memory_order_relaxed);
  g_seam = nullptr;
}

void FileFaults::FailNth(FileOp op, uint64_t n, int error) {
  const std::lock_guard<std::mutex> guard(g_seamMutex);
  m_state->plans.push_back({op, n, error, false, 0, false});
}

// keep may exceed the size of the write. WriteFileAt caps it, so the whole buffer is then stored
// and the call still reports EIO.
void FileFaults::TearNthWrite(uint64_t n, size_t keep) {
  const std::lock_guard<std::mutex> guard(g_seamMutex);
  m_state->plans.push_back({FileOp::kWrite, n, EIO, true, keep, false});
}

void FileFaults::KillAtNth(FileOp op, uint64_t n) {
  const std::lock_guard<std::mutex> guard(g_seamMutex);
  m_state->plans.push_back({op, n, 0, false, 0, true});
}

void FileFaults::StopAfterFault() {
  const std::lock_guard<std::mutex> guard(g_seamMutex);
  m_state->stopAfterFault = true;
}

bool FileFaults::Struck() const {
  const std::lock_guard<std::mutex> guard(g_seamMutex);
  return m_state->struck;
}

uint64_t FileFaults::Count(FileOp op) const {
  const std::lock_guard<std::mutex> guard(g_seamMutex);
  return m_state->counts[static_cast<int>(op)];
}

// Walks the recorded events instead of the counters, which are not split by path. A rename whose
// old and new paths both match counts once.
uint64_t FileFaults::Count(FileOp op, const std::string& pathPart) const {
  const std::lock_guard<std::mutex> guard(g_seamMutex);
  uint64_t n = 0;
  for (const FileEvent& e : m_state->events) {
    if (e.op == op && (e.path.find(pathPart) != std::string::npos ||
                       e.target.find(pathPart) != std::string::npos))
      ++n;
  }
  return n;
}

// Returns a copy taken under the mutex, so the caller can walk it while other threads go on
// recording.
std::vector<FileEvent> FileFaults::Events() const {
  const std::lock_guard<std::mutex> guard(g_seamMutex);
  return m_state->events;
}

namespace {

// Marker bytes of the sharing emulation, one byte each above kLockLimit.
enum Marker : uint64_t {
  kMarkRead = 0,       // openers with read access
  kMarkWrite = 1,      // openers with write access
  kMarkDenyRead = 2,   // exclusive and deny-read openers
  kMarkDenyWrite = 3,  // deny-write and exclusive openers
};

// Sets errno and returns the same number, so that callers using either convention see one error.
int Fail(int error) {
  errno = error;
  return error;
}

// Sets or clears one lock owned by the open file description and reports failure through errno.
// OFD commands require l_pid to be 0. A length of 0 would mean "to the end, however far the file
// grows", so callers pass at least 1.
bool OfdLock(int fd, short type, uint64_t offset, uint64_t length, int command) {
  struct flock lock {};
  lock.l_type = type;
  lock.l_whence = SEEK_SET;
  lock.l_start = static_cast<off_t>(offset);
  lock.l_len = static_cast<off_t>(length);
  lock.l_pid = 0;
  int rc;
  do {
    rc = fcntl(fd, command, &lock);
  } while (rc < 0 && errno == EINTR);
  return rc == 0;
}

// True when another open file description holds any lock on the range.
int Probe(int fd, uint64_t offset, uint64_t length, bool* locked) {
  struct flock lock {};
  // A write lock conflicts with both read and write locks, so asking for one finds either kind.
  // The kernel reports a blocking lock or sets l_type to F_UNLCK, and locks of this same open file
  // description do not count.
  lock.l_type = F_WRLCK;
  lock.l_whence = SEEK_SET;
  lock.l_start = static_cast<off_t>(offset);
  lock.l_len = static_cast<off_t>(length);
  lock.l_pid = 0;
  if (fcntl(fd, F_OFD_GETLK, &lock) < 0) return errno;
  *locked = lock.l_type != F_UNLCK;
  return 0;
}

// Returns false when the probe itself fails, so the result means something only while *error is 0.
bool MarkerHeld(int fd, Marker marker, int* error) {
  bool locked = false;
  *error = Probe(fd, kLockLimit + marker, 1, &locked);
  return locked;
}

// Checks the new opener against the markers of the others and takes its own.
// Runs under the flock guard so that two openers never check at once.
int ClaimSharing(int fd, FileAccess access, FileShare share) {
  // Each wish is tested against its opposite marker. Say an opener with kReadWrite and kDenyWrite
  // holds markers 0, 1 and 3. A new kRead, kDenyNone opener tests marker 2 and gets in; a kRead,
  // kDenyWrite opener also tests marker 1, finds it held and gets kSharingViolation.
  int error = 0;
  const bool read = access != FileAccess::kWrite;
  const bool write = access != FileAccess::kRead;
  const bool denyRead = share == FileShare::kDenyRead || share == FileShare::kExclusive;
  const bool denyWrite = share == FileShare::kDenyWrite || share == FileShare::kExclusive;
  bool conflict = false;
  if (read) conflict = MarkerHeld(fd, kMarkDenyRead, &error);
  if (!conflict && !error && write) conflict = MarkerHeld(fd, kMarkDenyWrite, &error);
  if (!conflict && !error && denyWrite) conflict = MarkerHeld(fd, kMarkWrite, &error);
  if (!conflict && !error && denyRead) conflict = MarkerHeld(fd, kMarkRead, &error);
  if (error) return error;
  if (conflict) return kSharingViolation;

  // Nothing is claimed until all tests have passed. The markers are read locks so that several
  // compatible openers can hold the same one. If a claim fails halfway, those already taken stay
  // on fd until it is closed.
  bool ok = true;
  if (read) ok = OfdLock(fd, F_RDLCK, kLockLimit + kMarkRead, 1, F_OFD_SETLK);
  if (ok && write) ok = OfdLock(fd, F_RDLCK, kLockLimit + kMarkWrite, 1, F_OFD_SETLK);
  if (ok && denyWrite) ok = OfdLock(fd, F_RDLCK, kLockLimit + kMarkDenyWrite, 1, F_OFD_SETLK);
  if (ok && denyRead) ok = OfdLock(fd, F_RDLCK, kLockLimit + kMarkDenyRead, 1, F_OFD_SETLK);
  return ok ? 0 : errno;
}

bool ValidRange(uint64_t offset, uint64_t length) {
  // Written as a subtraction because offset + length could wrap around. The first test keeps the
  // subtraction from going below zero. Offset kLockLimit - 1 with length 1 passes, with length 2
  // it is refused.
  return offset < kLockLimit && length <= kLockLimit - offset;
}

// The size must include the terminating zero: "abc" needs 4. When the text does not fit, the
// buffer becomes an empty string, not a cut-off path, and a size of 0 leaves it untouched.
bool CopyOut(const std::string& text, char* buffer, size_t size) {
  if (text.size() + 1 > size) {
    if (size > 0) buffer[0] = 0;
    return false;
  }
  memcpy(buffer, text.c_str(), text.size() + 1);
  return true;
}

// Folds "//", "." and ".." of an absolute path without asking the filesystem.
std::string Normalise(const std::string& path) {
  std::string out;
  size_t i = 0;
  while (i < path.size()) {
    while (i < path.size() && path[i] == '/') ++i;
    size_t end = path.find('/', i);
    if (end == std::string::npos) end = path.size();
    std::string part = path.substr(i, end - i);
    i = end;
    if (part.empty() || part == ".") continue;
    // Drops the last part collected so far; at the root there is nothing to drop and out stays
    // empty. "/a/./b/../c" becomes "/a/c", and "/.." becomes "/".
    if (part == "..") {
      size_t slash = out.rfind('/');
      out.erase(slash == std::string::npos ? 0 : slash);
      continue;
    }
    out += '/';
    out += part;
  }
  return out.empty() ? "/" : out;
}

// The path itself when it exists, else the nearest existing directory above
// it; empty when nothing can be found.
std::string NearestExisting(const char* path, struct stat* st) {
  // Cuts one part at a time, filling *st for the path it returns. "/a/b/c" tries "/a/b", "/a" and
  // then "/"; a relative "x/y" tries "x" and then ".".
  std::string p = path;
  for (;;) {
    if (stat(p.c_str(), st) == 0) return p;
    size_t slash = p.find_last_of('/');
    if (slash == std::string::npos) p = ".";
    else if (slash == 0) p = "/";
    else p.erase(slash);
    // "/" and "." are the last candidates. Without this exit the loop would try them again forever
    // when stat fails on them.
    if ((p == "." || p == "/") && stat(p.c_str(), st) != 0) return std::string();
  }
}

}  // namespace

// Opens, checks the file type, claims sharing and then truncates. The order matters: an opener
// refused for sharing must not have emptied a file that others are using.
int OpenFile(const char* path, FileAccess access, FileShare share, FileCreate create,
             bool privateFile, int* fd, bool noFollow) {
  *fd = -1;
  if (path == nullptr || *path == 0) return Fail(ENOENT);
  // O_NONBLOCK keeps a FIFO from hanging the open; it is dropped again once
  // the file is known to be regular. O_TRUNC waits until sharing allows it.
  int flags = O_CLOEXEC | O_NONBLOCK | O_NOCTTY;
  flags |= access == FileAccess::kRead ? O_RDONLY : O_RDWR;
  if (create == FileCreate::kCreateOrTruncate) flags |= O_CREAT;
  if (create == FileCreate::kCreateNew) flags |= O_CREAT | O_EXCL;
  if (noFollow) flags |= O_NOFOLLOW;
  const mode_t mode = privateFile ? 0600 : 0666;

  int handle;
  do {
    handle = open(path, flags, mode);
  } while (handle < 0 && errno == EINTR);
  if (handle < 0) return errno;

  struct stat st;
  // The second fstat only picks the error: EISDIR for a directory, EACCES for other non-regular
  // files or when fstat fails.
  if (fstat(handle, &st) != 0 || !S_ISREG(st.st_mode)) {
    int error = fstat(handle, &st) == 0 && S_ISDIR(st.st_mode) ? EISDIR : EACCES;
    close(handle);
    return Fail(error);
  }
  fcntl(handle, F_SETFL, fcntl(handle, F_GETFL) & ~O_NONBLOCK);

  int rc;
  do {
    // The flock makes the tests and claims of ClaimSharing one step towards other openers. Without
    // it, two exclusive openers could both find the markers free before either had set its own.
    rc = flock(handle, LOCK_EX);
  } while (rc < 0 && errno == EINTR);
  int error = rc == 0 ? ClaimSharing(handle, access, share) : errno;
  // The guard can go before the truncation, because from here the markers themselves keep
  // conflicting openers out.
  flock(handle, LOCK_UN);
  if (error == 0 && create == FileCreate::kCreateOrTruncate && st.st_size != 0 &&
      ftruncate(handle, 0) != 0)
    error = errno;
  if (error != 0) {
    // Closing also drops any markers claimed. Fail comes after it so that errno holds the reported
    // error even if close changed it.
    close(handle);
    return Fail(error);
  }
  *fd = handle;
  return 0;
}

void CloseFile(int fd) {
  if (fd >= 0) close(fd);
}

namespace {

// Unlocks the four marker bytes one by one and leaves the byte-range locks below kLockLimit in
// place.
void DropSharing(int fd) {
  for (uint64_t marker = kMarkRead; marker <= kMarkDenyWrite; ++marker) {
    OfdLock(fd, F_UNLCK, kLockLimit + marker, 1, F_OFD_SETLK);
  }
}

}  // namespace

// On success oldFd stays open with its range locks but without markers, so the sharing then rests
// on the new descriptor. If opening or the identity check fails, the old sharing has not been
// touched.
int ReopenFile(int oldFd, const char* path, FileAccess access, FileShare share,
               FileAccess oldAccess, FileShare oldShare, int* fd) {
  *fd = -1;
  if (path == nullptr || *path == 0) return Fail(ENOENT);
  int flags = O_CLOEXEC | O_NONBLOCK | O_NOCTTY;
  flags |= access == FileAccess::kRead ? O_RDONLY : O_RDWR;
  int handle;
  do {
    handle = open(path, flags);
  } while (handle < 0 && errno == EINTR);
  if (handle < 0) return errno;
  struct stat st, old;
  if (fstat(handle, &st) != 0 || fstat(oldFd, &old) != 0 || !S_ISREG(st.st_mode)) {
    close(handle);
    return Fail(EACCES);
  }
  // The path may have been renamed or replaced since oldFd was opened; device and inode together
  // show whether it still leads to the same file.
  if (st.st_dev != old.st_dev || st.st_ino != old.st_ino) {
    close(handle);
    return Fail(ESTALE);
  }
  fcntl(handle, F_SETFL, fcntl(handle, F_GETFL) & ~O_NONBLOCK);
  int rc;
  do {
    rc = flock(handle, LOCK_EX);
  } while (rc < 0 && errno == EINTR);
  int error = rc == 0 ? 0 : errno;
  if (error == 0) {
    // The new handle is a separate open file description, so the kernel would report the old
    // descriptor's markers as somebody else's. An exclusive opener would otherwise conflict with
    // itself.
    DropSharing(oldFd);
    error = ClaimSharing(handle, access, share);
    // Nobody could claim meanwhile (the guard is held): the old sharing
    // comes back as it was.
    if (error != 0) ClaimSharing(oldFd, oldAccess, oldShare);
  }
  flock(handle, LOCK_UN);
  if (error != 0) {
    close(handle);
    return Fail(error);
  }
  *fd = handle;
  return 0;
}

// Uses pread, so the descriptor's own position neither matters nor moves. Reading 20 bytes at
// offset 90 of a 100-byte file moves 10, then meets the end and returns 10. An error after a
// partial read gives -1, though the buffer may already hold some bytes.
int64_t ReadFileAt(int fd, uint64_t offset, void* buffer, size_t count) {
  if (SeamArmed()) {
    if (const Verdict v = Judge(FileOp::kRead, fd, offset, count); v.error) {
      errno = v.error;
      return -1;
    }
  }
  size_t done = 0;
  while (done < count) {
    ssize_t n = pread(fd, static_cast<char*>(buffer) + done, count - done,
                      static_cast<off_t>(offset + done));
    if (n < 0) {
      if (errno == EINTR) continue;
      return -1;
    }
    if (n == 0) break;
    done += static_cast<size_t>(n);
  }
  return static_cast<int64_t>(done);
}

namespace {

// The plain write loop below the seam. WriteFileAt also uses it to store the prefix of a torn
// write, which therefore is not judged or counted a second time.
int64_t WriteWhole(int fd, uint64_t offset, const void* buffer, size_t count) {
  size_t done = 0;
  while (done < count) {
    ssize_t n = pwrite(fd, static_cast<const char*>(buffer) + done, count - done,
                       static_cast<off_t>(offset + done));
    if (n < 0) {
      if (errno == EINTR) continue;
      return -1;
    }
    // No progress on a non-empty request would make the loop spin forever, so it is reported as a
    // full disk.
    if (n == 0) {
      errno = ENOSPC;
      return -1;
    }
    done += static_cast<size_t>(n);
  }
  return static_cast<int64_t>(done);
}

}  // namespace

int64_t WriteFileAt(int fd, uint64_t offset, const void* buffer, size_t count) {
  if (SeamArmed()) {
    if (const Verdict v = Judge(FileOp::kWrite, fd, offset, count); v.error) {
      // The result of the partial write is ignored, and errno is set afterwards so that the
      // planned error is the one the caller sees.
      if (v.tear) WriteWhole(fd, offset, buffer, v.keep < count ? v.keep : count);
      errno = v.error;
      return -1;
    }
  }
  return WriteWhole(fd, offset, buffer, count);
}

bool GetFileSize(int fd, uint64_t* size) {
  struct stat st;
  if (fstat(fd, &st) != 0) return false;
  *size = static_cast<uint64_t>(st.st_size);
  return true;
}

bool SetFileSize(int fd, uint64_t size) {
  // off_t is signed, so a larger value would turn negative in the cast below.
  if (size > static_cast<uint64_t>(INT64_MAX)) {
    errno = EFBIG;
    return false;
  }
  if (SeamArmed()) {
    if (const Verdict v = Judge(FileOp::kTruncate, fd, size, 0); v.error) {
      errno = v.error;
      return false;
    }
  }
  int rc;
  do {
    rc = ftruncate(fd, static_cast<off_t>(size));
  } while (rc < 0 && errno == EINTR);
  return rc == 0;
}

bool FlushFile(int fd) {
  if (SeamArmed()) {
    if (const Verdict v = Judge(FileOp::kSync, fd, 0, 0); v.error) {
      errno = v.error;
      return false;
    }
  }
  if (fdatasync(fd) == 0) return true;
  // Filesystems without a data-only sync take the full one.
  return errno == EINVAL && fsync(fd) == 0;
}

// Creating or removing a name changes the folder, which syncing the file alone need not make
// durable. The folder is opened just for the fsync.
bool SyncFolderOf(const char* path) {
  if (path == nullptr || *path == 0) return false;
  std::string folder = path;
  // Textual split: "a/b" gives "a", a bare "b" gives ".", and "/b" keeps its one slash to give
  // "/".
  const size_t slash = folder.find_last_of('/');
  if (slash == std::string::npos) folder = ".";
  else folder.erase(slash == 0 ? 1 : slash);
  int handle;
  do {
    handle = open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  } while (handle < 0 && errno == EINTR);
  if (handle < 0) return false;
  bool ok = true;
  if (SeamArmed()) {
    // The seam is shown the folder's descriptor, so a filter is matched against the folder's path,
    // not the file's. The event counts under kSync together with those of FlushFile.
    if (const Verdict v = Judge(FileOp::kSync, handle, 0, 0); v.error) {
      errno = v.error;
      ok = false;
    }
  }
  if (ok) ok = fsync(handle) == 0;
  // close may change errno, so the sync's error is carried across it.
  const int error = errno;
  close(handle);
  errno = error;
  return ok;
}

int LockRange(int fd, uint64_t offset, uint64_t length) {
  if (!ValidRange(offset, length)) return Fail(EINVAL);
  // fcntl would take a length of 0 as everything from the offset onwards, which would cover the
  // sharing markers as well.
  if (length == 0) return 0;
  int mode = fcntl(fd, F_GETFL);
  if (mode < 0) return errno;
  // The system refuses a write lock on a descriptor that is not open for writing, so a read-only
  // one asks for a read lock.
  const short type = (mode & O_ACCMODE) == O_RDONLY ? F_RDLCK : F_WRLCK;
  if (SeamArmed()) {
    if (const Verdict v = Judge(FileOp::kLock, fd, offset, length); v.error) return Fail(v.error);
  }
  if (OfdLock(fd, type, offset, length, F_OFD_SETLK)) return 0;
  // The request does not wait. A conflict may be reported as EACCES or EAGAIN, and both are turned
  // into EAGAIN so that callers test for one value.
  return errno == EACCES ? Fail(EAGAIN) : errno;
}

int LockRangeShared(int fd, uint64_t offset, uint64_t length) {
  if (!ValidRange(offset, length)) return Fail(EINVAL);
  if (length == 0) return 0;
  if (SeamArmed()) {
    if (const Verdict v = Judge(FileOp::kLock, fd, offset, length); v.error) return Fail(v.error);
  }
  if (OfdLock(fd, F_RDLCK, offset, length, F_OFD_SETLK)) return 0;
  return errno == EACCES ? Fail(EAGAIN) : errno;
}

// Does not pass through the seam, so kLock counts and faults concern lock requests and not
// releases.
int UnlockRange(int fd, uint64_t offset, uint64_t length) {
  if (!ValidRange(offset, length)) return Fail(EINVAL);
  if (length == 0) return 0;
  return OfdLock(fd, F_UNLCK, offset, length, F_OFD_SETLK) ? 0 : errno;
}

// Locks held through fd itself do not show up, as Probe looks for those of other open file
// descriptions.
int TestRange(int fd, uint64_t offset, uint64_t length, bool* locked) {
  *locked = false;
  if (!ValidRange(offset, length)) return Fail(EINVAL);
  if (length == 0) return 0;
  return Probe(fd, offset, length, locked);
}

bool GetFileId(int fd, FileId* id) {
  struct stat st;
  if (fstat(fd, &st) != 0) return false;
  id->device = st.st_dev;
  id->inode = st.st_ino;
  return true;
}

// stat follows symbolic links, so a link and the file it leads to give the same identity.
bool GetPathId(const char* path, FileId* id) {
  struct stat st;
  if (path == nullptr || stat(path, &st) != 0) return false;
  id->device = st.st_dev;
  id->inode = st.st_ino;
  return true;
}

bool GetVolumeDevice(const char* path, uint64_t* device) {
  struct stat st;
  if (path == nullptr || *path == 0 || NearestExisting(path, &st).empty()) return false;
  *device = st.st_dev;
  return true;
}

bool FileExists(const char* path) {
  struct stat st;
  return path != nullptr && stat(path, &st) == 0 && !S_ISDIR(st.st_mode);
}

bool RemoveFile(const char* path) { return path != nullptr && unlink(path) == 0; }

bool RenameFile(const char* from, const char* to) {
  if (from == nullptr || to == nullptr) {
    errno = ENOENT;
    return false;
  }
  if (SeamArmed()) {
    // A rename has no descriptor, so filter and event use both paths as the caller spelled them. A
    // filter on a full folder name may miss a relative path here while it matches the same file's
    // reads and writes.
    if (const Verdict v = Judge(FileOp::kRename, from, to, 0, 0); v.error) {
      errno = v.error;
      return false;
    }
  }
  return rename(from, to) == 0;
}

bool AbsolutePath(const char* path, char* buffer, size_t size) {
  std::string full;
  if (path == nullptr || *path == 0) {
    CopyOut("", buffer, size);
    return false;
  }
  if (path[0] != '/') {
    char cwd[PATH_MAX];
    if (getcwd(cwd, sizeof cwd) == nullptr) {
      CopyOut("", buffer, size);
      return false;
    }
    full = cwd;
    full += '/';
  }
  full += path;
  char resolved[PATH_MAX];
  // realpath needs the whole path to exist and resolves links before "..". The fallbacks below
  // fold ".." as text, so the two can differ where ".." follows a symbolic link.
  if (realpath(full.c_str(), resolved) != nullptr) return CopyOut(resolved, buffer, size);
  // A file that does not exist yet: resolve the directory it would be in.
  std::string norm = Normalise(full);
  // norm begins with a slash, so one is found. For "/new" the folder is "/", and the test on out
  // below avoids a doubled slash.
  size_t slash = norm.find_last_of('/');
  std::string dir = slash == 0 ? "/" : norm.substr(0, slash);
  if (realpath(dir.c_str(), resolved) != nullptr) {
    std::string out = resolved;
    if (out != "/") out += '/';
    out += norm.substr(slash + 1);
    return CopyOut(out, buffer, size);
  }
  // The folder does not exist either, so the path is returned folded as text with its links
  // unresolved.
  return CopyOut(norm, buffer, size);
}

bool TempDirectory(char* buffer, size_t size) {
  // A variable that is set but empty counts as unset. The directory is not checked for existence.
  const char* dir = getenv("TEMP");
  if (dir == nullptr || *dir == 0) dir = getenv("TMP");
  if (dir == nullptr || *dir == 0) dir = P_tmpdir;
  std::string out = dir;
  while (out.size() > 1 && out.back() == '/') out.pop_back();
  return CopyOut(out, buffer, size);
}

namespace {

// The fixed stream of ARBOR_FIXED_RANDOM: bytes of a counter run through a
// 64-bit mixer, the counter starting from a hash of the variable's text and
// going on from call to call, so that a process making the same calls in
// the same order gets the same bytes. The stream restarts when the text
// changes.
bool FillFixedRandom(const char* seed, void* buffer, size_t count) {
  // The mutex covers the text, the counter and the filling, so one call takes a consecutive run of
  // the stream. Which thread gets which run still depends on the order of the calls.
  static std::mutex lock;
  static std::string current;
  static uint64_t counter = 0;
  std::lock_guard<std::mutex> hold(lock);
  if (current != seed) {
    current = seed;
    counter = 1469598103934665603ull;  // FNV-1a over the text
    for (const char* c = seed; *c; ++c)
      counter = (counter ^ static_cast<unsigned char>(*c)) * 1099511628211ull;
  }
  auto* out = static_cast<unsigned char*>(buffer);
  // Each step of the counter gives 8 bytes, lowest byte first, and the unused rest of the last
  // step is discarded. One call for 10 bytes takes two steps and drops 6 bytes, so two calls for 5
  // bytes do not give the same result.
  for (size_t i = 0; i < count; i += 8) {
    uint64_t z = (counter += 0x9E3779B97F4A7C15ull);
    z = (z ^ (z >> 30)) * 0xBF58476D1CE4E5B9ull;
    z = (z ^ (z >> 27)) * 0x94D049BB133111EBull;
    z ^= z >> 31;
    for (size_t j = 0; j < 8 && i + j < count; ++j)
      out[i + j] = static_cast<unsigned char>(z >> (8 * j));
  }
  return true;
}

}  // namespace

bool FixedRandom() {
  const char* seed = secure_getenv("ARBOR_FIXED_RANDOM");
  return seed != nullptr && *seed != 0;
}

bool FillRandom(void* buffer, size_t count) {
  // The variable is read again on each call, so setting or clearing it switches the source from
  // the next call on. secure_getenv yields null in a program with raised privileges.
  if (const char* seed = secure_getenv("ARBOR_FIXED_RANDOM"); seed && *seed) {
    return FillFixedRandom(seed, buffer, count);
  }
  size_t done = 0;
  while (done < count) {
    // getrandom may deliver less than asked or be interrupted by a signal, so the loop goes on
    // from what has arrived.
    ssize_t n = getrandom(static_cast<char*>(buffer) + done, count - done, 0);
    if (n < 0) {
      if (errno == EINTR) continue;
      return false;
    }
    done += static_cast<size_t>(n);
  }
  return true;
}

bool GetChangeTime(const char* path, int64_t* seconds) {
  struct stat st;
  if (path == nullptr || stat(path, &st) != 0) return false;
  *seconds = static_cast<int64_t>(st.st_mtime);
  return true;
}

bool IsOnOpticalDisc(const char* path) {
  struct stat st;
  if (path == nullptr || *path == 0) return false;
  // Going up to an existing folder lets the question be asked about a file that is yet to be
  // created.
  std::string p = NearestExisting(path, &st);
  struct statfs fs;
  if (p.empty() || statfs(p.c_str(), &fs) != 0) return false;
  constexpr long kIso9660 = 0x9660;
  constexpr long kUdf = 0x15013346;
  return fs.f_type == kIso9660 || fs.f_type == kUdf;
}

bool IsOnRemovableDevice(const char* path) {
  struct stat st;
  if (path == nullptr || *path == 0 || NearestExisting(path, &st).empty()) return false;
  char link[64];
  // sysfs has a link here named by device number. A filesystem without a block device behind it,
  // such as tmpfs, has no such link, and the answer is then false.
  snprintf(link, sizeof link, "/sys/dev/block/%u:%u", major(st.st_dev), minor(st.st_dev));
  char real[PATH_MAX];
  if (realpath(link, real) == nullptr) return false;
  // A partition has no "removable" of its own; its disk is the parent folder.
  for (std::string dir = real; dir.size() > 1;) {
    std::string name = dir + "/removable";
    if (FILE* f = fopen(name.c_str(), "re")) {
      // The file starts with '1' for removable media. The nearest folder that has the file
      // decides: for a partition sda1 the walk finds none in .../sda/sda1 and reads the one in
      // .../sda.
      int c = fgetc(f);
      fclose(f);
      return c == '1';
    }
    size_t slash = dir.find_last_of('/');
    if (slash == std::string::npos || slash == 0) break;
    dir.erase(slash);
    // Above this point there are no device folders left, so the walk ends and the answer is false.
    if (dir.size() <= strlen("/sys/devices")) break;
  }
  return false;
}

}  // namespace plat
