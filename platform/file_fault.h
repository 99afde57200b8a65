// The file layer's fault seam, for tests: while a FileFaults object lives,
// every read, write, sync, byte-range lock, size change and rename that goes
// through the file layer is counted by kind and recorded, and a chosen one can
// fail with a chosen error number or, for a write, be torn (only a prefix of
// it reaches the file), or kill the process that makes it. A test loops N over the operations of a scenario to
// see that each failure is reported and that the files recover from it.
//
// Production code never includes this header. While no FileFaults object
// lives, the seam costs each operation one relaxed atomic load. At most one
// object lives at a time; its calls and the operations it watches may come
// from any thread.
#pragma once

#include <cerrno>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

namespace plat {

enum class FileOp : uint8_t {
  kRead,      // ReadFileAt
  kWrite,     // WriteFileAt
  kSync,      // FlushFile
  kLock,      // LockRange
  kTruncate,  // SetFileSize
  kRename,    // RenameFile
};
constexpr int kFileOpKinds = 6;

const char* FileOpName(FileOp op);

// One operation as the seam saw it.
struct FileEvent {
  FileOp op;
  std::string path;     // the file's path as the system names its descriptor
  std::string target;   // a rename: the new path
  uint64_t offset = 0;  // reads, writes, locks: where; size changes: the size
  uint64_t length = 0;  // reads, writes, locks: how many bytes
  int error = 0;        // what the seam made it fail with; 0 when passed on
};

class FileFaults {
 public:
  // Counts and faults only operations on files whose path contains `filter`
  // (a rename: either of its paths); every file when it is empty. Others
  // pass untouched and unrecorded.
  explicit FileFaults(std::string filter = {});
  ~FileFaults();
  FileFaults(const FileFaults&) = delete;
  FileFaults& operator=(const FileFaults&) = delete;

  // The n-th (counted from 1 since arming) watched operation of `op` fails
  // with `error` and changes nothing.
  void FailNth(FileOp op, uint64_t n, int error = EIO);
  // The n-th watched write stores only its first `keep` bytes, then fails
  // with EIO.
  void TearNthWrite(uint64_t n, size_t keep);
  // When the n-th watched operation of `op` comes, the process kills itself
  // with SIGKILL before the operation reaches the file: a crash right there,
  // for a test that runs the scenario in a child process.
  void KillAtNth(FileOp op, uint64_t n);
  // Once a planned fault has struck, every later watched write, sync, size
  // change and rename fails with EIO without reaching the file, as when the
  // machine stops there. Reads and locks go on.
  void StopAfterFault();

  // Whether a planned fault has struck.
  bool Struck() const;
  // Watched operations of `op` so far, the failed ones included; with
  // `pathPart`, only those on files whose path contains it.
  uint64_t Count(FileOp op) const;
  uint64_t Count(FileOp op, const std::string& pathPart) const;
  // Every watched operation so far, in order.
  std::vector<FileEvent> Events() const;

  struct State;

 private:
  std::unique_ptr<State> m_state;
};

}  // namespace plat
