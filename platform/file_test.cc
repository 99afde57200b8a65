/*
 * Exercises the platform file layer on a real file system: sharing and creation modes, positioned
 * transfers, range locks, file identity, paths, the temporary directory and random bytes. The
 * fixture supplies a scratch folder and closes the descriptors that tests leave open, while its
 * text helpers go round the layer to prepare and inspect contents. Conflicts are provoked both
 * between descriptors of one process and against a child process, which is killed to show that its
 * locks and sharing markers go with it.
 */
#include "platform/file.h"

#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "platform/testing/child.h"
#include "platform/testing/scratch.h"

namespace plat {
namespace {

class FileTest : public ::testing::Test {
 protected:
  void TearDown() override {
    for (int fd : open_) CloseFile(fd);
  }
  // Folds both results into one int: a descriptor is 0 or more, an error comes back negated, as in
  // -ENOENT. Opened descriptors are remembered, so a test that stops at a failed assertion still
  // has them closed.
  int Open(const std::string& path, FileAccess a, FileShare s,
           FileCreate c = FileCreate::kOpenExisting) {
    int fd = -1;
    int rc = OpenFile(path.c_str(), a, s, c, false, &fd);
    if (rc == 0) open_.push_back(fd);
    return rc == 0 ? fd : -rc;
  }
  void Close(int fd) {
    CloseFile(fd);
    // Forgotten as well as closed; otherwise TearDown would close the number again, by then
    // perhaps belonging to another file.
    std::erase(open_, fd);
  }
  void WriteText(const std::string& path, const std::string& text) {
    FILE* f = fopen(path.c_str(), "wb");
    ASSERT_NE(f, nullptr);
    fwrite(text.data(), 1, text.size(), f);
    fclose(f);
  }
  // Reads through stdio, which does not consult the sharing modes, so the contents can be checked
  // while a holder denies others.
  std::string ReadText(const std::string& path) {
    std::string out;
    FILE* f = fopen(path.c_str(), "rb");
    // Tells a file that is not there from one that is empty.
    if (!f) return "<missing>";
    char buf[256];
    size_t n;
    while ((n = fread(buf, 1, sizeof buf, f)) > 0) out.append(buf, n);
    fclose(f);
    return out;
  }
  // Must stay the first member: dir_ is initialised from it and path_ from dir_, and members are
  // initialised in the order they are declared.
  arbortest::ScratchFolder folder_{"plat-file", nullptr};
  std::string dir_ = folder_.Dir(), path_ = dir_ + "/data";
  std::vector<int> open_;
};

// One pair of opens of the same file. The first stays open while the second is tried, and allowed
// says whether the second gets in.
struct ShareCase {
  FileAccess firstAccess;
  FileShare firstShare;
  FileAccess secondAccess;
  FileShare secondShare;
  bool allowed;
};

TEST_F(FileTest, SharingModesFollowTheCompatibilityRules) {
  using A = FileAccess;
  using S = FileShare;
  // The rule works both ways: the second opener's access must suit what the first denies, and the
  // first one's access must suit what the second denies. So a reader asking for kDenyWrite is
  // refused when the first opener holds kReadWrite, though that opener denied nothing.
  const ShareCase cases[] = {
      {A::kRead, S::kDenyNone, A::kReadWrite, S::kDenyNone, true},
      {A::kReadWrite, S::kDenyNone, A::kReadWrite, S::kDenyNone, true},
      {A::kReadWrite, S::kDenyWrite, A::kReadWrite, S::kDenyNone, false},
      {A::kReadWrite, S::kDenyWrite, A::kRead, S::kDenyNone, true},
      {A::kReadWrite, S::kDenyWrite, A::kRead, S::kDenyWrite, false},
      {A::kRead, S::kDenyWrite, A::kRead, S::kDenyWrite, true},
      {A::kRead, S::kDenyWrite, A::kReadWrite, S::kDenyNone, false},
      {A::kReadWrite, S::kDenyNone, A::kRead, S::kDenyWrite, false},
      {A::kRead, S::kExclusive, A::kRead, S::kDenyNone, false},
      {A::kRead, S::kDenyNone, A::kRead, S::kExclusive, false},
      {A::kReadWrite, S::kExclusive, A::kRead, S::kDenyNone, false},
      // Deny-read keeps readers out and lets a write-only opener in.
      {A::kReadWrite, S::kDenyRead, A::kRead, S::kDenyNone, false},
      {A::kReadWrite, S::kDenyRead, A::kWrite, S::kDenyNone, true},
      {A::kWrite, S::kDenyNone, A::kRead, S::kDenyRead, true},
      {A::kWrite, S::kDenyNone, A::kReadWrite, S::kDenyWrite, false},
      {A::kRead, S::kDenyNone, A::kWrite, S::kDenyRead, false},
      {A::kWrite, S::kDenyRead, A::kWrite, S::kDenyRead, true},
      {A::kWrite, S::kDenyNone, A::kRead, S::kExclusive, false},
      {A::kWrite, S::kDenyWrite, A::kRead, S::kDenyNone, true},
  };
  WriteText(path_, "abc");
  int n = 0;
  for (const ShareCase& c : cases) {
    SCOPED_TRACE(n++);
    int first = Open(path_, c.firstAccess, c.firstShare);
    ASSERT_GE(first, 0);
    int second = Open(path_, c.secondAccess, c.secondShare);
    if (c.allowed) {
      EXPECT_GE(second, 0);
      // The second has to go before the exclusive open below, which needs the file to itself.
      if (second >= 0) Close(second);
    } else {
      EXPECT_EQ(second, -kSharingViolation);
    }
    Close(first);
    // Closing drops the markers: an exclusive open succeeds afterwards.
    int again = Open(path_, A::kReadWrite, S::kExclusive);
    EXPECT_GE(again, 0);
    if (again >= 0) Close(again);
  }
}

// Truncation has to wait until sharing is settled. If the open itself emptied the file, the
// refused caller would already have destroyed the holder's data.
TEST_F(FileTest, CreateNeverTruncatesAFileThatSharingRefuses) {
  WriteText(path_, "keep me");
  int holder = Open(path_, FileAccess::kReadWrite, FileShare::kDenyWrite);
  ASSERT_GE(holder, 0);
  EXPECT_EQ(Open(path_, FileAccess::kReadWrite, FileShare::kDenyNone,
                 FileCreate::kCreateOrTruncate),
            -kSharingViolation);
  EXPECT_EQ(ReadText(path_), "keep me");
  Close(holder);
  // The same request succeeds once the holder is gone, and now it does truncate.
  int fd = Open(path_, FileAccess::kReadWrite, FileShare::kDenyNone,
                FileCreate::kCreateOrTruncate);
  ASSERT_GE(fd, 0);
  EXPECT_EQ(ReadText(path_), "");
}

TEST_F(FileTest, OpenErrors) {
  WriteText(path_, "x");
  EXPECT_EQ(Open(path_, FileAccess::kReadWrite, FileShare::kDenyNone, FileCreate::kCreateNew),
            -EEXIST);
  EXPECT_EQ(ReadText(path_), "x");
  EXPECT_EQ(Open(dir_ + "/none", FileAccess::kRead, FileShare::kDenyNone), -ENOENT);
  // A missing parent directory gives the same error as a missing file.
  EXPECT_EQ(Open(dir_ + "/none/x", FileAccess::kRead, FileShare::kDenyNone), -ENOENT);
  EXPECT_EQ(Open(dir_, FileAccess::kRead, FileShare::kDenyNone), -EISDIR);
  std::string fifo = dir_ + "/fifo";
  ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
  // Opening a fifo for reading ordinarily waits for a writer, so the refusal also shows that the
  // call does not hang on one.
  EXPECT_EQ(Open(fifo, FileAccess::kRead, FileShare::kDenyNone), -EACCES);
}

TEST_F(FileTest, PrivateFilesAreCreatedOwnerOnly) {
  // With the mask at 0 the mode bits come from OpenFile alone; a usual mask could hide group or
  // other bits it had granted. The mask belongs to the whole process, hence the restoring below.
  mode_t old = umask(0);
  int fd = -1;
  ASSERT_EQ(OpenFile(path_.c_str(), FileAccess::kReadWrite, FileShare::kDenyWrite,
                     FileCreate::kCreateNew, true, &fd),
            0);
  umask(old);
  struct stat st;
  ASSERT_EQ(fstat(fd, &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0600u);
  // Opened without the fixture's Open, so TearDown does not know of it.
  CloseFile(fd);
}

TEST_F(FileTest, PositionedTransfersUseFullSixtyFourBitOffsets) {
  int fd = Open(path_, FileAccess::kReadWrite, FileShare::kDenyWrite,
                FileCreate::kCreateOrTruncate);
  ASSERT_GE(fd, 0);
  // 5 GiB + 17 does not fit in 32 bits; cut to 32 bits it would be 1 GiB + 17, and the size check
  // below would show the loss.
  const uint64_t far = (uint64_t{5} << 30) + 17;  // past 4 GiB
  ASSERT_EQ(WriteFileAt(fd, far, "tail", 4), 4);
  ASSERT_EQ(WriteFileAt(fd, 17, "head", 4), 4);
  char buf[8] = {};
  EXPECT_EQ(ReadFileAt(fd, far, buf, 8), 4);  // short at end of file
  EXPECT_EQ(std::string(buf, 4), "tail");
  EXPECT_EQ(ReadFileAt(fd, 17, buf, 4), 4);
  EXPECT_EQ(std::string(buf, 4), "head");
  uint64_t size = 0;
  ASSERT_TRUE(GetFileSize(fd, &size));
  EXPECT_EQ(size, far + 4);
  // Leaves two bytes from offset 17, the "he" of "head", so the read of four below returns 2.
  ASSERT_TRUE(SetFileSize(fd, 19));
  ASSERT_TRUE(GetFileSize(fd, &size));
  EXPECT_EQ(size, 19u);
  EXPECT_EQ(ReadFileAt(fd, 17, buf, 4), 2);
  EXPECT_TRUE(FlushFile(fd));
}

TEST_F(FileTest, LocksConflictBetweenDescriptorsOfOneProcess) {
  WriteText(path_, "0123456789");
  int a = Open(path_, FileAccess::kReadWrite, FileShare::kDenyNone);
  int b = Open(path_, FileAccess::kReadWrite, FileShare::kDenyNone);
  ASSERT_GE(a, 0);
  ASSERT_GE(b, 0);
  // The locked bytes 100 to 109 lie past the ten bytes of data: a range need not cover anything
  // that exists.
  ASSERT_EQ(LockRange(a, 100, 10), 0);
  // Bytes 105 to 114 overlap the held range in 105 to 109.
  EXPECT_EQ(LockRange(b, 105, 10), EAGAIN);
  bool locked = false;
  // Byte 109 is the last one locked, and 110, tried next, the first one free.
  ASSERT_EQ(TestRange(b, 109, 1, &locked), 0);
  EXPECT_TRUE(locked);
  ASSERT_EQ(TestRange(b, 110, 5, &locked), 0);
  EXPECT_FALSE(locked);
  ASSERT_EQ(TestRange(a, 100, 10, &locked), 0);
  EXPECT_FALSE(locked);  // a holder does not see its own lock

  // Classic record locks would all vanish here; OFD locks belong to `a` only.
  int c = Open(path_, FileAccess::kRead, FileShare::kDenyNone);
  ASSERT_GE(c, 0);
  Close(c);
  ASSERT_EQ(TestRange(b, 100, 10, &locked), 0);
  EXPECT_TRUE(locked);

  ASSERT_EQ(UnlockRange(a, 100, 10), 0);
  EXPECT_EQ(LockRange(b, 105, 10), 0);
  Close(b);  // closing the holder releases its locks
  // Bytes 100 to 119 take in the 105 to 114 that b held, so this succeeds only if closing b let
  // them go.
  EXPECT_EQ(LockRange(a, 100, 20), 0);
}

// The kind of lock follows from the descriptor's access: two read-only descriptors hold the same
// range together, while a read-write one needs it alone. The last lines check the reverse, a
// writer keeping a reader out.
TEST_F(FileTest, ReadOnlyDescriptorsShareTheirLocks) {
  WriteText(path_, "x");
  int r1 = Open(path_, FileAccess::kRead, FileShare::kDenyNone);
  int r2 = Open(path_, FileAccess::kRead, FileShare::kDenyNone);
  int w = Open(path_, FileAccess::kReadWrite, FileShare::kDenyNone);
  ASSERT_GE(r1, 0);
  ASSERT_GE(r2, 0);
  ASSERT_GE(w, 0);
  EXPECT_EQ(LockRange(r1, 4096, 4096), 0);
  EXPECT_EQ(LockRange(r2, 4096, 4096), 0);
  EXPECT_EQ(LockRange(w, 4096, 1), EAGAIN);
  ASSERT_EQ(UnlockRange(r1, 4096, 4096), 0);
  ASSERT_EQ(UnlockRange(r2, 4096, 4096), 0);
  ASSERT_EQ(LockRange(w, 4096, 1), 0);
  EXPECT_EQ(LockRange(r1, 4096, 1), EAGAIN);
}

TEST_F(FileTest, LockRangesAreChecked) {
  WriteText(path_, "x");
  int fd = Open(path_, FileAccess::kReadWrite, FileShare::kDenyNone);
  ASSERT_GE(fd, 0);
  // The lockable offsets end at kLockLimit - 1. Two bytes from there run over the end, while one
  // byte, tried below, just fits.
  EXPECT_EQ(LockRange(fd, kLockLimit - 1, 2), EINVAL);
  EXPECT_EQ(LockRange(fd, kLockLimit, 1), EINVAL);
  // The end of this range wraps round to 1 in 64 bits, so a check on the sum alone would let it
  // through.
  EXPECT_EQ(LockRange(fd, UINT64_MAX, 2), EINVAL);
  EXPECT_EQ(LockRange(fd, kLockLimit - 1, 1), 0);
  EXPECT_EQ(LockRange(fd, 10, 0), 0);  // nothing to lock
  int other = Open(path_, FileAccess::kReadWrite, FileShare::kDenyNone);
  ASSERT_GE(other, 0);
  // Starts as true, so the expectation below also proves that TestRange wrote its answer. The
  // tested bytes 0 to 999 include offset 10, where the empty lock was asked for.
  bool locked = true;
  ASSERT_EQ(TestRange(other, 0, 1000, &locked), 0);
  EXPECT_FALSE(locked);
}

TEST_F(FileTest, LocksConflictAcrossProcessesAndDieWithTheHolder) {
  WriteText(path_, "x");
  // The child opens a descriptor of its own, so the conflict below is between two processes and
  // not through an inherited descriptor.
  arbortest::ChildHolding child([&] {
    int fd = -1;
    return OpenFile(path_.c_str(), FileAccess::kReadWrite, FileShare::kDenyNone,
                    FileCreate::kOpenExisting, false, &fd) == 0 &&
           LockRange(fd, 3840, 1) == 0;
  });
  // The checks below mean nothing unless the child really has its lock.
  ASSERT_TRUE(child.Took());

  int fd = Open(path_, FileAccess::kReadWrite, FileShare::kDenyNone);
  ASSERT_GE(fd, 0);
  bool locked = false;
  ASSERT_EQ(TestRange(fd, 3840, 1, &locked), 0);
  EXPECT_TRUE(locked);
  EXPECT_EQ(LockRange(fd, 3840, 1), EAGAIN);

  child.Kill();
  // Nobody unlocked the range; the end of the process alone must have freed it.
  ASSERT_EQ(TestRange(fd, 3840, 1, &locked), 0);
  EXPECT_FALSE(locked);
  EXPECT_EQ(LockRange(fd, 3840, 1), 0);
}

TEST_F(FileTest, SharingMarkersHoldAcrossProcesses) {
  WriteText(path_, "x");
  arbortest::ChildHolding child([&] {
    int fd = -1;
    // Held exclusively by the child, so even a plain reader here is refused until the child is
    // killed.
    return OpenFile(path_.c_str(), FileAccess::kReadWrite, FileShare::kExclusive,
                    FileCreate::kOpenExisting, false, &fd) == 0;
  });
  ASSERT_TRUE(child.Took());
  EXPECT_EQ(Open(path_, FileAccess::kRead, FileShare::kDenyNone), -kSharingViolation);
  child.Kill();
  EXPECT_GE(Open(path_, FileAccess::kRead, FileShare::kDenyNone), 0);
}

TEST_F(FileTest, FileIdentityAndVolumes) {
  WriteText(path_, "x");
  std::string other = dir_ + "/other";
  std::string link = dir_ + "/link";
  WriteText(other, "y");
  // A hard link is a second name for one file, so the two names must give equal ids, while a
  // separate file must not.
  ASSERT_EQ(::link(path_.c_str(), link.c_str()), 0);
  FileId a, b, c;
  ASSERT_TRUE(GetPathId(path_.c_str(), &a));
  ASSERT_TRUE(GetPathId(link.c_str(), &b));
  ASSERT_TRUE(GetPathId(other.c_str(), &c));
  EXPECT_EQ(a, b);
  EXPECT_FALSE(a == c);
  int fd = Open(path_, FileAccess::kRead, FileShare::kDenyNone);
  ASSERT_GE(fd, 0);
  FileId d;
  // The id got through an open descriptor must agree with the one got by path.
  ASSERT_TRUE(GetFileId(fd, &d));
  EXPECT_EQ(a, d);
  EXPECT_FALSE(GetPathId((dir_ + "/none").c_str(), &d));

  // The two start out different, so the equality below cannot come from values left untouched.
  uint64_t v1 = 0, v2 = 1;
  ASSERT_TRUE(GetVolumeDevice(path_.c_str(), &v1));
  // None of these directories exist, yet the path still gets the volume it would be made on, the
  // same as that of the file beside it.
  ASSERT_TRUE(GetVolumeDevice((dir_ + "/not/yet/there").c_str(), &v2));
  EXPECT_EQ(v1, v2);
  EXPECT_FALSE(GetVolumeDevice("", &v1));
}

TEST_F(FileTest, AbsolutePaths) {
  WriteText(path_, "x");
  ASSERT_EQ(mkdir((dir_ + "/sub").c_str(), 0700), 0);
  char real[4096];
  // The scratch folder may itself be reached through a symbolic link, so the expected paths are
  // built on its resolved name.
  ASSERT_NE(realpath(dir_.c_str(), real), nullptr);
  const std::string base = real;
  // Parts that do not exist are allowed: in /gone/../x/y the missing gone is cancelled by the step
  // up, leaving /x/y. Doubled slashes, single dots and a trailing slash drop out.
  struct Case {
    std::string in, out;
  } cases[] = {
      {dir_ + "/sub/../data", base + "/data"},
      {dir_ + "//sub/./", base + "/sub"},
      {dir_ + "/sub/new.txt", base + "/sub/new.txt"},
      {dir_ + "/gone/../x/y", base + "/x/y"},
      {"/", "/"},
  };
  for (const Case& c : cases) {
    char buf[4096];
    ASSERT_TRUE(AbsolutePath(c.in.c_str(), buf, sizeof buf)) << c.in;
    EXPECT_EQ(std::string(buf), c.out) << c.in;
  }
  char cwd[4096];
  ASSERT_NE(getcwd(cwd, sizeof cwd), nullptr);
  ASSERT_EQ(chdir(dir_.c_str()), 0);
  char buf[4096];
  bool ok = AbsolutePath("sub/f", buf, sizeof buf);
  // The working directory belongs to the whole process. It is put back before the result is
  // asserted, so that a failure does not leave later tests elsewhere.
  ASSERT_EQ(chdir(cwd), 0);
  ASSERT_TRUE(ok);
  EXPECT_EQ(std::string(buf), base + "/sub/f");

  // A path that does not fit must leave an empty string, not the old contents or a cut path that
  // could name another file.
  char small[8] = "junk";
  EXPECT_FALSE(AbsolutePath(path_.c_str(), small, sizeof small));
  EXPECT_EQ(small[0], 0);
}

TEST_F(FileTest, TemporaryDirectoryComesFromTheEnvironment) {
  const char* oldTemp = getenv("TEMP");
  const char* oldTmp = getenv("TMP");
  // Copied at once, because the setenv calls below may invalidate what getenv returned. The
  // pointers themselves still tell an unset variable from an empty one.
  std::string savedTemp = oldTemp ? oldTemp : "", savedTmp = oldTmp ? oldTmp : "";
  char buf[256];
  // TEMP is preferred to TMP, and its trailing slashes are trimmed.
  setenv("TEMP", "/a/temp//", 1);
  setenv("TMP", "/a/tmp", 1);
  ASSERT_TRUE(TempDirectory(buf, sizeof buf));
  EXPECT_STREQ(buf, "/a/temp");
  unsetenv("TEMP");
  ASSERT_TRUE(TempDirectory(buf, sizeof buf));
  EXPECT_STREQ(buf, "/a/tmp");
  unsetenv("TMP");
  ASSERT_TRUE(TempDirectory(buf, sizeof buf));
  EXPECT_STREQ(buf, "/tmp");
  // "/tmp" needs five bytes with its terminator, so three are refused.
  EXPECT_FALSE(TempDirectory(buf, 3));
  // Nothing to do for a variable that was unset at the start, since the test has unset both by
  // now.
  if (oldTemp) setenv("TEMP", savedTemp.c_str(), 1);
  if (oldTmp) setenv("TMP", savedTmp.c_str(), 1);
}

TEST_F(FileTest, RandomBytesVary) {
  unsigned char a[32] = {}, b[32] = {};
  ASSERT_TRUE(FillRandom(a, sizeof a));
  ASSERT_TRUE(FillRandom(b, sizeof b));
  EXPECT_NE(memcmp(a, b, sizeof a), 0);
}

// ARBOR_FIXED_RANDOM: the same text gives the same stream, however it is cut
// into calls; another text another stream; once unset, the system's bytes.
TEST_F(FileTest, AFixedRandomTextGivesARepeatableStream) {
  // Draws the stream for one text, cut into calls of the given sizes. Setting the same text twice
  // would carry on where the stream stood, so a different text is used in between to make it start
  // afresh.
  const auto stream = [](const char* seed, const std::vector<size_t>& cuts) {
    char other[8];
    setenv("ARBOR_FIXED_RANDOM", "another text", 1);  // a change restarts the stream
    EXPECT_TRUE(FillRandom(other, sizeof other));
    setenv("ARBOR_FIXED_RANDOM", "", 1);
    EXPECT_FALSE(FixedRandom());
    setenv("ARBOR_FIXED_RANDOM", seed, 1);
    EXPECT_TRUE(FixedRandom());
    std::string out;
    for (size_t n : cuts) {
      std::string part(n, '\0');
      EXPECT_TRUE(FillRandom(part.data(), n));
      out += part;
    }
    return out;
  };
  const std::string whole = stream("seed one", {24});
  // Three calls of 8 bytes must join into the one call of 24, so no bytes may be dropped or
  // repeated at the cuts.
  EXPECT_EQ(stream("seed one", {8, 8, 8}), whole);
  EXPECT_EQ(stream("seed one", {8, 16}), whole);
  EXPECT_NE(stream("seed two", {24}), whole);
  EXPECT_NE(whole, std::string(24, '\0'));
  unsetenv("ARBOR_FIXED_RANDOM");
  EXPECT_FALSE(FixedRandom());
  unsigned char a[32] = {}, b[32] = {};
  ASSERT_TRUE(FillRandom(a, sizeof a));
  ASSERT_TRUE(FillRandom(b, sizeof b));
  EXPECT_NE(memcmp(a, b, sizeof a), 0);
}

TEST_F(FileTest, ExistenceAndRemoval) {
  EXPECT_FALSE(FileExists(path_.c_str()));
  WriteText(path_, "x");
  EXPECT_TRUE(FileExists(path_.c_str()));
  // A directory does not count as an existing file, though its change time can be read, as below.
  EXPECT_FALSE(FileExists(dir_.c_str()));
  int64_t stamp = 0;
  EXPECT_TRUE(GetChangeTime(dir_.c_str(), &stamp));
  EXPECT_GT(stamp, 0);
  EXPECT_TRUE(RemoveFile(path_.c_str()));
  // The second removal finds nothing and must say so.
  EXPECT_FALSE(RemoveFile(path_.c_str()));
  EXPECT_FALSE(IsOnOpticalDisc(dir_.c_str()));
}

}  // namespace
}  // namespace plat
