/*
 * Checks that a fault armed on the file layer strikes the chosen operation and leaves the disk as
 * a real failure would. A test arms a FileFaults object, issues operations through the platform
 * file calls on a ten-byte scratch file, then reads the result back with plain streams, so that
 * checking does not disturb the counts. A plan holds for the lifetime of its FileFaults object, so
 * the scopes inside the tests decide when faults apply. The kill test forks, because the fault
 * there ends the process that armed it.
 */
#include "platform/file_fault.h"

#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <atomic>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <string>
#include <thread>
#include <vector>

#include "platform/file.h"

namespace plat {
namespace {

class FileFaultTest : public ::testing::Test {
 protected:
  void SetUp() override {
    char tmpl[] = "/tmp/platfaultXXXXXX";
    ASSERT_NE(mkdtemp(tmpl), nullptr);
    dir_ = tmpl;
    path_ = dir_ + "/data";
    ASSERT_EQ(OpenFile(path_.c_str(), FileAccess::kReadWrite, FileShare::kDenyNone,
                       FileCreate::kCreateOrTruncate, false, &fd_),
              0);
    // fd_ is opened first and then kept: Reset truncates and refills the file in place, so the
    // descriptor goes on naming the same file.
    Reset();
  }
  // Puts the data file and the spare file back as they started, past the seam.
  void Reset() {
    std::ofstream(path_, std::ios::binary | std::ios::trunc) << "0123456789";
    // Fails without effect when there is no b, as on the first call; the next line creates or
    // refills a in either case.
    rename((dir_ + "/b").c_str(), (dir_ + "/a").c_str());
    std::ofstream(dir_ + "/a", std::ios::binary | std::ios::trunc) << "a";
  }
  void TearDown() override {
    CloseFile(fd_);
    std::string cmd = "rm -rf '" + dir_ + "'";
    ASSERT_EQ(system(cmd.c_str()), 0);
  }
  // A missing file reads as an empty string, so a comparison with known text also proves that the
  // file exists.
  std::string Content(const std::string& path) const {
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
  }
  // Runs one operation of the kind on the file; 0 or the error it met.
  int Run(FileOp op) {
    // Cleared so that the error returned for a failed call cannot be one left behind by an earlier
    // call.
    errno = 0;
    switch (op) {
      case FileOp::kRead: {
        char b[4];
        return ReadFileAt(fd_, 0, b, 4) == 4 ? 0 : errno;
      }
      case FileOp::kWrite:
        // Two bytes at offset 2 turn 0123456789 into 01ab456789, the text the stop test looks for.
        return WriteFileAt(fd_, 2, "ab", 2) == 2 ? 0 : errno;
      case FileOp::kSync:
        return FlushFile(fd_) ? 0 : errno;
      case FileOp::kLock:
        // LockRange returns its error directly; the other calls report through errno.
        return LockRange(fd_, 0, 4);
      case FileOp::kTruncate:
        return SetFileSize(fd_, 5) ? 0 : errno;
      case FileOp::kRename: {
        // Moves the spare file between its two names.
        const std::string a = dir_ + "/a", b = dir_ + "/b";
        // The direction follows from where the spare lies now, so repeated runs find a source to
        // rename, also after a rename that was made to fail.
        const bool there = access(a.c_str(), F_OK) == 0;
        return RenameFile((there ? a : b).c_str(), (there ? b : a).c_str()) ? 0 : errno;
      }
    }
    return -1;
  }

  std::string dir_, path_;
  int fd_ = -1;
};

const FileOp kAllOps[] = {FileOp::kRead, FileOp::kWrite,    FileOp::kSync,
                          FileOp::kLock, FileOp::kTruncate, FileOp::kRename};

TEST_F(FileFaultTest, TheNthOperationOfAKindFailsWithItsErrorAndChangesNothing) {
  const struct {
    FileOp op;
    int error;
  } cases[] = {
      {FileOp::kRead, EIO},    {FileOp::kWrite, ENOSPC},   {FileOp::kSync, EIO},
      {FileOp::kLock, ENOLCK}, {FileOp::kTruncate, EFBIG}, {FileOp::kRename, EXDEV},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(FileOpName(c.op));
    // Made anew for each case, so the counts start at zero again.
    FileFaults faults;
    faults.FailNth(c.op, 2, c.error);
    EXPECT_EQ(Run(c.op), 0);
    // The other kinds are counted apart and pass.
    for (FileOp other : kAllOps) {
      if (other != c.op) {
        EXPECT_EQ(Run(other), 0) << FileOpName(other);
      }
    }
    // The other kinds wrote to, truncated and renamed the files. Putting them back here means the
    // comparisons below see the effect of the failing operation alone.
    Reset();
    EXPECT_FALSE(faults.Struck());
    EXPECT_EQ(Run(c.op), c.error);
    EXPECT_TRUE(faults.Struck());
    EXPECT_EQ(Content(path_), "0123456789");
    EXPECT_EQ(Content(dir_ + "/a"), "a");
    EXPECT_EQ(Run(c.op), 0);  // the third goes through again
    // The failed operation is counted too: one passed, one failed, one passed.
    EXPECT_EQ(faults.Count(c.op), 3u);
    int failed = 0;
    for (const FileEvent& e : faults.Events()) failed += e.error != 0;
    EXPECT_EQ(failed, 1);
    // The lock taken by Run would otherwise stay on fd_ into the next case.
    UnlockRange(fd_, 0, 4);
    Reset();
  }
}

TEST_F(FileFaultTest, ATornWriteLeavesOnlyItsPrefix) {
  // Six bytes go to offset 2. With keep 3 only abc lands, giving 01abc56789; with keep 9, more
  // than the write holds, all six land and the call still reports failure.
  const struct {
    size_t keep;
    const char* after;
  } cases[] = {{0, "0123456789"}, {3, "01abc56789"}, {6, "01abcdef89"}, {9, "01abcdef89"}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.keep);
    Reset();
    FileFaults faults;
    faults.TearNthWrite(1, c.keep);
    EXPECT_EQ(WriteFileAt(fd_, 2, "abcdef", 6), -1);
    EXPECT_EQ(errno, EIO);
    EXPECT_EQ(Content(path_), c.after);
  }
}

TEST_F(FileFaultTest, AfterAStopNothingMoreReachesTheFile) {
  FileFaults faults;
  // No error is named here, and the expectations below show that EIO is then reported.
  faults.FailNth(FileOp::kSync, 1);
  faults.StopAfterFault();
  EXPECT_EQ(Run(FileOp::kWrite), 0);  // before the fault
  EXPECT_EQ(Run(FileOp::kSync), EIO);
  for (FileOp op : {FileOp::kWrite, FileOp::kSync, FileOp::kTruncate, FileOp::kRename}) {
    EXPECT_EQ(Run(op), EIO) << FileOpName(op);
  }
  EXPECT_EQ(Content(path_), "01ab456789");
  // Reading and locking go on, as another process could.
  EXPECT_EQ(Run(FileOp::kRead), 0);
  EXPECT_EQ(Run(FileOp::kLock), 0);
}

// A process killed at the n-th operation of a kind: the operations before
// it reached the file, that one and those after did not.
TEST_F(FileFaultTest, AKillStopsTheProcessJustBeforeTheNthOperation) {
  // The child writes ab, syncs, writes cd, then truncates to 4. Killed at the truncation, it
  // leaves both writes and the full length: 01abcd6789.
  const struct {
    FileOp op;
    uint64_t nth;
    const char* after;
  } cases[] = {
      {FileOp::kWrite, 1, "0123456789"},
      {FileOp::kWrite, 2, "01ab456789"},  // after the first write and the sync
      {FileOp::kSync, 1, "01ab456789"},
      {FileOp::kTruncate, 1, "01abcd6789"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(FileOpName(c.op)) + " " + std::to_string(c.nth));
    Reset();
    const pid_t child = fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
      // Armed after the fork, so the plan exists in the child alone and the parent survives.
      FileFaults faults;
      faults.KillAtNth(c.op, c.nth);
      WriteFileAt(fd_, 2, "ab", 2);
      FlushFile(fd_);
      WriteFileAt(fd_, 4, "cd", 2);
      SetFileSize(fd_, 4);
      // Reached only if the kill did not strike; the parent then sees a normal exit and fails.
      // _exit also keeps the child from running the fixture's teardown on the shared directory.
      _exit(0);
    }
    int status = 0;
    ASSERT_EQ(waitpid(child, &status, 0), child);
    EXPECT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == SIGKILL) << status;
    EXPECT_EQ(Content(path_), c.after);
  }
}

TEST_F(FileFaultTest, AFilterWatchesOnlyItsFilesAndEventsNameThem) {
  const std::string other = dir_ + "/other";
  int fd = -1;
  ASSERT_EQ(OpenFile(other.c_str(), FileAccess::kReadWrite, FileShare::kDenyNone,
                     FileCreate::kCreateOrTruncate, false, &fd),
            0);
  {
    FileFaults faults("/other");
    faults.FailNth(FileOp::kSync, 1);
    EXPECT_TRUE(FlushFile(fd_));  // not watched: neither counted nor failed
    EXPECT_EQ(WriteFileAt(fd, 0, "xy", 2), 2);
    EXPECT_FALSE(FlushFile(fd));
    // The flush of the unwatched file left the count alone, so the first watched flush was number
    // 1 and met the fault.
    EXPECT_EQ(faults.Count(FileOp::kSync), 1u);
    const std::vector<FileEvent> events = faults.Events();
    ASSERT_EQ(events.size(), 2u);
    EXPECT_EQ(events[0].op, FileOp::kWrite);
    EXPECT_EQ(events[0].path, other);
    EXPECT_EQ(events[0].offset, 0u);
    EXPECT_EQ(events[0].length, 2u);
    EXPECT_EQ(events[0].error, 0);
    EXPECT_EQ(events[1].op, FileOp::kSync);
    EXPECT_EQ(events[1].error, EIO);
  }
  {
    // Counting by path among all files.
    FileFaults faults;
    for (int i = 0; i < 3; ++i) EXPECT_TRUE(FlushFile(fd_));
    EXPECT_TRUE(FlushFile(fd));
    EXPECT_EQ(faults.Count(FileOp::kSync), 4u);
    EXPECT_EQ(faults.Count(FileOp::kSync, "/data"), 3u);
    EXPECT_EQ(faults.Count(FileOp::kSync, "/other"), 1u);
  }
  CloseFile(fd);
}

TEST_F(FileFaultTest, UnarmedTheSeamSeesNothing) {
  {
    FileFaults faults;
    faults.FailNth(FileOp::kWrite, 1);
  }
  // A plan dies with its arming.
  EXPECT_EQ(Run(FileOp::kWrite), 0);
  // Armed after the write above, so that write must not show in its count or its events.
  FileFaults later;
  EXPECT_EQ(later.Count(FileOp::kWrite), 0u);
  EXPECT_TRUE(later.Events().empty());
}

TEST_F(FileFaultTest, OperationsFromSeveralThreadsAreEachCountedOnce) {
  FileFaults faults;
  // Four threads make 50 flushes each, 200 in all, so number 150 is reached however they
  // interleave, and exactly one thread sees the failure.
  faults.FailNth(FileOp::kSync, 150);
  std::vector<std::thread> threads;
  std::atomic<int> failures{0};
  for (int t = 0; t < 4; ++t) {
    threads.emplace_back([&] {
      for (int i = 0; i < 50; ++i) {
        if (!FlushFile(fd_)) ++failures;
      }
    });
  }
  for (std::thread& t : threads) t.join();
  EXPECT_EQ(faults.Count(FileOp::kSync), 200u);
  EXPECT_EQ(failures.load(), 1);
}

}  // namespace
}  // namespace plat
