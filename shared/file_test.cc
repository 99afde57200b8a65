#include "shared/file.h"

#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/time.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <atomic>
#include <cstdlib>
#include <cstring>
#include <string>
#include <thread>

#include "platform/testing/child.h"
#include "platform/testing/scratch.h"
#include "shared/exception.h"
#include "shared/testing/raises.h"

using arbortest::ReadText;
using arbortest::WriteText;

namespace {

class CFileTest : public ::testing::Test {
 protected:
  void SetUp() override {
    path_ = dir_ + "/data.crp";
    const char* temp = getenv("TEMP");
    savedTemp_ = temp ? temp : "";
    hadTemp_ = temp != nullptr;
    setenv("TEMP", dir_.c_str(), 1);
  }
  void TearDown() override {
    if (hadTemp_) setenv("TEMP", savedTemp_.c_str(), 1);
    else
      unsetenv("TEMP");
  }
  int CountFiles() {
    std::string cmd = "ls -A '" + dir_ + "' | wc -l";
    FILE* p = popen(cmd.c_str(), "r");
    int n = -1;
    if (p) {
      if (fscanf(p, "%d", &n) != 1) n = -1;
      pclose(p);
    }
    return n;
  }
  arbortest::ScratchFolder folder_{"arbor-cfile", nullptr};
  std::string dir_ = folder_.Dir(), path_, savedTemp_;
  bool hadTemp_ = false;
};

TEST_F(CFileTest, CreateNewOnAnExistingFileLeavesItUntouched) {
  WriteText(path_, "precious");
  CFile f;
  EXPECT_EQ(f.TryOpen(CFile::kCreateNew | CFile::kReadWrite, path_.c_str()), 35);
  EXPECT_FALSE(f.IsOpen());
  EXPECT_EQ(ReadText(path_), "precious");
  // Plain create empties it.
  EXPECT_EQ(f.TryOpen(CFile::kCreate, path_.c_str()), 0);
  EXPECT_EQ(ReadText(path_), "");
  EXPECT_STREQ(f.GetPath(), path_.c_str());
}

TEST_F(CFileTest, FallbacksAgainstAnExclusiveHolder) {
  WriteText(path_, "x");
  CFile holder;
  ASSERT_EQ(holder.TryOpen(CFile::kReadWrite, path_.c_str()), 0);  // denies writing
  const struct {
    uint16_t flags;
    uint16_t error;
    uint16_t stored;
  } cases[] = {
      {CFile::kReadWrite, 5, 0},
      {CFile::kReadWrite | CFile::kShared, 5, 0},
      // Read only, but still denying writes: the holder writes, so no.
      {CFile::kReadWrite | CFile::kFallbackReadOnly, 5, 0},
      {CFile::kReadWrite | CFile::kShared | CFile::kFallbackReadOnly, 0, CFile::kShared},
      {CFile::kReadWrite | CFile::kFallbackShared | CFile::kFallbackReadOnly, 0, CFile::kShared},
      {CFile::kShared, 0, CFile::kShared},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.flags);
    CFile other;
    EXPECT_EQ(other.TryOpen(c.flags, path_.c_str()), c.error);
    if (c.error == 0) {
      EXPECT_EQ(other.GetOpenType(), c.stored);
      EXPECT_FALSE(other.VerifyWriteAccess());
      char byte = 0;
      EXPECT_EQ(other.ReadAt(0u, &byte, 1), 1u);
      EXPECT_EQ(byte, 'x');
    }
  }
  holder.Close();
  CFile after;
  EXPECT_EQ(after.TryOpen(CFile::kReadWrite, path_.c_str()), 0);
}

TEST_F(CFileTest, OpenResults) {
  CFile f;
  EXPECT_EQ(f.TryOpen(0, (dir_ + "/missing").c_str()), 2);
  EXPECT_EQ(f.TryOpen(0, (dir_ + "/no/such/dir/file").c_str()), 3);
  EXPECT_EQ(f.TryOpen(CFile::kReadWrite, dir_.c_str()), 5);
  EXPECT_EQ(f.TryOpen(0, ""), 2);
  // An empty file opens read-write: opening proves the access.
  WriteText(path_, "");
  EXPECT_EQ(f.TryOpen(CFile::kReadWrite, path_.c_str()), 0);
  EXPECT_TRUE(f.VerifyWriteAccess());
  EXPECT_EQ(f.GetSize(), 0u);
  f.Close();
  EXPECT_FALSE(f.IsOpen());
  EXPECT_EQ(f.GetOpenType(), 0);
  EXPECT_TRUE(CFile::Exists(path_.c_str(), 0xFFFF));
  EXPECT_TRUE(CFile::Exists(path_.c_str(), CFile::kReadWrite));
  EXPECT_FALSE(CFile::Exists((dir_ + "/missing").c_str(), 0xFFFF));
  EXPECT_TRUE(CFile::Remove(path_.c_str()));
  EXPECT_FALSE(CFile::Exists(path_.c_str(), 0xFFFF));
}

TEST_F(CFileTest, RelativeNamesAreKeptAsFullPaths) {
  char cwd[PATH_MAX];
  ASSERT_NE(getcwd(cwd, sizeof cwd), nullptr);
  ASSERT_EQ(chdir(dir_.c_str()), 0);
  CFile f;
  uint16_t rc = f.TryOpen(CFile::kCreate, "rel.txt");
  ASSERT_EQ(chdir(cwd), 0);
  ASSERT_EQ(rc, 0);
  EXPECT_EQ(std::string(f.GetPath()), dir_ + "/rel.txt");
}

TEST_F(CFileTest, TemporaryFilesGetRandomDigitsAndVanishOnClose) {
  CFile f;
  ASSERT_EQ(f.CreateTemp(0, "tmp?????.dat"), 0);
  std::string name = f.GetPath();
  ASSERT_EQ(name.size(), dir_.size() + 1 + 12);
  EXPECT_EQ(name.substr(0, dir_.size() + 4), dir_ + "/tmp");
  for (int i = 0; i < 5; ++i) EXPECT_TRUE(isdigit(name[dir_.size() + 4 + i])) << name;
  struct stat st;
  ASSERT_EQ(stat(name.c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0600u);
  EXPECT_TRUE(f.VerifyWriteAccess());
  EXPECT_EQ(f.Write("abc", 3), 3u);
  // Changing the open type keeps the file.
  EXPECT_EQ(f.ChangeOpenType(CFile::kReadWrite | CFile::kShared), 0);
  EXPECT_EQ(ReadText(name), "abc");
  f.Close();
  EXPECT_FALSE(CFile::Exists(name.c_str(), 0xFFFF));

  // Only the first twelve '?' become digits.
  CFile g;
  ASSERT_EQ(g.CreateTemp(0, "?????????????"), 0);
  std::string many = g.GetPath();
  std::string tail = many.substr(many.size() - 13);
  for (int i = 0; i < 12; ++i) EXPECT_TRUE(isdigit(tail[i])) << tail;
  EXPECT_EQ(tail[12], '?');
  g.setRelease(false);
  g.Close();
  EXPECT_TRUE(CFile::Exists(many.c_str(), 0xFFFF));
}

// The digits go into the name asked for only: a '?' in the name of the
// temporary directory is part of that directory.
TEST_F(CFileTest, TemporaryDirectoryNamesKeepTheirQuestionMarks) {
  const std::string odd = dir_ + "/why?";
  ASSERT_EQ(mkdir(odd.c_str(), 0700), 0);
  setenv("TEMP", odd.c_str(), 1);
  CFile f;
  ASSERT_EQ(f.CreateTemp(0, "t??"), 0);
  const std::string name = f.GetPath();
  ASSERT_EQ(name.size(), odd.size() + 4);
  EXPECT_EQ(name.substr(0, odd.size() + 2), odd + "/t");
  EXPECT_TRUE(isdigit(name[odd.size() + 2]) && isdigit(name[odd.size() + 3])) << name;
}

// The same for a pattern that names its own directory; and a link in the
// file's place, even one pointing nowhere, is never followed.
TEST_F(CFileTest, TemporaryPathsKeepTheirDirectoryAndRefuseLinks) {
  const std::string odd = dir_ + "/dir?";
  ASSERT_EQ(mkdir(odd.c_str(), 0700), 0);
  CFile f;
  ASSERT_EQ(f.CreateTemp(0, (odd + "/x?").c_str()), 0);
  const std::string name = f.GetPath();
  ASSERT_EQ(name.size(), odd.size() + 3);
  EXPECT_EQ(name.substr(0, odd.size() + 2), odd + "/x");
  EXPECT_TRUE(isdigit(name[odd.size() + 2])) << name;

  const std::string link = dir_ + "/link";
  const std::string target = dir_ + "/target";
  ASSERT_EQ(symlink(target.c_str(), link.c_str()), 0);
  CFile g;
  EXPECT_EQ(g.CreateTemp(0, link.c_str()), 35);
  EXPECT_FALSE(CFile::Exists(target.c_str(), 0xFFFF));
}

// Opening with kNoFollow refuses a link in the file's own place, whether it
// points to a file or nowhere; a link among the folders is followed.
TEST_F(CFileTest, NoFollowRefusesALinkAsTheFileItself) {
  const std::string target = dir_ + "/real";
  WriteText(target, "kept");
  const std::string link = dir_ + "/to-real";
  const std::string dangling = dir_ + "/to-nothing";
  ASSERT_EQ(symlink(target.c_str(), link.c_str()), 0);
  ASSERT_EQ(symlink((dir_ + "/none").c_str(), dangling.c_str()), 0);
  for (const std::string& name : {link, dangling}) {
    CFile f;
    EXPECT_EQ(f.TryOpen(CFile::kReadWrite | CFile::kNoFollow, name.c_str()), 3) << name;
    EXPECT_FALSE(f.IsOpen()) << name;
  }
  EXPECT_EQ(ReadText(target), "kept");
  EXPECT_FALSE(CFile::Exists((dir_ + "/none").c_str(), 0xFFFF));

  const std::string folderLink = dir_ + "/folder";
  ASSERT_EQ(symlink(dir_.c_str(), folderLink.c_str()), 0);
  CFile g;
  ASSERT_EQ(g.TryOpen(CFile::kNoFollow, (folderLink + "/real").c_str()), 0);
  EXPECT_EQ(std::string(g.GetPath()), target);
  CFile h;
  ASSERT_EQ(h.TryOpen(CFile::kNoFollow, target.c_str()), 0);
}

TEST_F(CFileTest, TemporaryFilesNeverTakeAnExistingName) {
  const std::string fixed = dir_ + "/fixed.tmp";
  WriteText(fixed, "someone else's");
  CFile f;
  EXPECT_EQ(f.CreateTemp(0, fixed.c_str()), 35);
  EXPECT_EQ(ReadText(fixed), "someone else's");
  // With one digit and nine of ten names taken, the free name is found.
  for (char d = '0'; d <= '9'; ++d) {
    if (d != '7') WriteText(dir_ + "/one" + d, "taken");
  }
  CFile g;
  ASSERT_EQ(g.CreateTemp(0, (dir_ + "/one?").c_str()), 0);
  EXPECT_EQ(std::string(g.GetPath()), dir_ + "/one7");
}

TEST_F(CFileTest, PositionsSizesAndLargeOffsets) {
  CFile f;
  ASSERT_EQ(f.TryOpen(CFile::kCreate, path_.c_str()), 0);
  EXPECT_EQ(f.Write("hello", 5), 5u);
  EXPECT_EQ(f.Write(" world", 6), 6u);
  EXPECT_EQ(f.GetOffset(), 11u);
  ASSERT_TRUE(f.Seek(-5, CFile::kSeekEnd));
  char buf[16] = {};
  EXPECT_EQ(f.Read(buf, 16), 5u);
  EXPECT_STREQ(buf, "world");
  EXPECT_FALSE(f.Seek(-1, CFile::kSeekStart));
  ASSERT_TRUE(f.Seek(2, CFile::kSeekStart));
  ASSERT_TRUE(f.Seek(1, CFile::kSeekCurrent));
  EXPECT_EQ(f.Read(buf, 2), 2u);
  EXPECT_EQ(std::string(buf, 2), "lo");

  const CUDLong far(100, 1);  // 4 GiB + 100
  EXPECT_EQ(f.WriteAt(far, "far", 3), 3u);
  CUDLong size;
  ASSERT_TRUE(f.GetSize(&size));
  EXPECT_EQ(size.Value(), far.Value() + 3);
  EXPECT_EQ(f.GetSize(), 0xFFFFFFFFu);
  CUDLong at;
  f.GetOffset(&at);
  EXPECT_EQ(at.Value(), size.Value());  // GetSize leaves the position at the end
  EXPECT_EQ(f.ReadAt(100u, 1u, buf, 3), 3u);
  EXPECT_EQ(std::string(buf, 3), "far");
  EXPECT_EQ(f.ReadAt(100u, buf, 4), 4u);  // the hole reads as zeros
  EXPECT_EQ(buf[0], 0);
  EXPECT_EQ(f.ReadAt(CUDLong(103, 1), buf, 4), 0u);  // at the end
  ASSERT_TRUE(f.SetSize(5u));
  EXPECT_EQ(f.GetSize(), 5u);
  EXPECT_TRUE(f.Flush());
  EXPECT_EQ(f.ReadAt(0u, buf, 16), 5u);

  CFile closed;
  EXPECT_EQ(closed.ReadAt(0u, buf, 1), 0u);
  EXPECT_EQ(closed.WriteAt(0u, buf, 1), 0u);
  EXPECT_FALSE(closed.Flush());
  EXPECT_FALSE(closed.SetSize(0u));
}

TEST_F(CFileTest, RangeLocksOfSharedFiles) {
  WriteText(path_, "x");
  CFile a, b, solo;
  ASSERT_EQ(a.TryOpen(CFile::kShared | CFile::kReadWrite, path_.c_str()), 0);
  ASSERT_EQ(b.TryOpen(CFile::kShared | CFile::kReadWrite, path_.c_str()), 0);
  EXPECT_TRUE(a.Lock(3840u, 1u));
  EXPECT_FALSE(b.Lock(3840u, 1u));
  EXPECT_TRUE(b.IsLock(3840u, 1u));
  EXPECT_FALSE(b.IsLock(3841u, 1u));
  EXPECT_TRUE(b.Lock(CUDLong(0, 2), CUDLong(4096)));  // beyond 4 GiB
  EXPECT_TRUE(a.IsLock(CUDLong(100, 2), CUDLong(1)));
  EXPECT_TRUE(a.Unlock(3840u, 1u));
  EXPECT_TRUE(b.Lock(3840u, 1u));
  b.Close();  // the holder's locks go with its handle
  EXPECT_FALSE(a.IsLock(3840u, 1u));
  EXPECT_FALSE(a.IsLock(CUDLong(0, 2), CUDLong(4096)));
  a.Close();

  // A file opened without sharing locks nothing and reports ranges locked.
  ASSERT_EQ(solo.TryOpen(CFile::kReadWrite, path_.c_str()), 0);
  EXPECT_TRUE(solo.Lock(0u, 10u));
  EXPECT_TRUE(solo.Unlock(0u, 10u));
  EXPECT_TRUE(solo.IsLock(0u, 10u));
}

TEST_F(CFileTest, RangeLocksConflictBetweenTasksOfOneProcess) {
  WriteText(path_, "x");
  std::atomic<int> step{0};
  std::thread other([&] {
    CFile f;
    if (f.TryOpen(CFile::kShared | CFile::kReadWrite, path_.c_str()) != 0 || !f.Lock(3840u, 1u)) {
      step = -1;
      return;
    }
    step = 1;
    while (step != 2) std::this_thread::yield();
    f.Close();  // the task's handle goes, and its lock with it
    step = 3;
  });
  while (step == 0) std::this_thread::yield();
  ASSERT_EQ(step, 1);
  CFile mine;
  ASSERT_EQ(mine.TryOpen(CFile::kShared | CFile::kReadWrite, path_.c_str()), 0);
  EXPECT_TRUE(mine.IsLock(3840u, 1u));
  EXPECT_FALSE(mine.Lock(3840u, 1u));
  step = 2;
  while (step != 3) std::this_thread::yield();
  other.join();
  EXPECT_FALSE(mine.IsLock(3840u, 1u));
  EXPECT_TRUE(mine.Lock(3840u, 1u));
}

TEST_F(CFileTest, RangeLocksHoldAcrossProcessesUntilTheHolderDies) {
  WriteText(path_, "x");
  arbortest::ChildHolding child([&] {
    auto* f = new CFile;  // kept open until the child is killed
    return f->TryOpen(CFile::kShared | CFile::kReadWrite, path_.c_str()) == 0 &&
           f->Lock(4096u, 4096u);
  });
  ASSERT_TRUE(child.Took());
  CFile f;
  ASSERT_EQ(f.TryOpen(CFile::kShared | CFile::kReadWrite, path_.c_str()), 0);
  EXPECT_TRUE(f.IsLock(5000u, 1u));
  EXPECT_FALSE(f.Lock(4096u, 1u));
  child.Kill();
  EXPECT_FALSE(f.IsLock(4096u, 4096u));
  EXPECT_TRUE(f.Lock(4096u, 4096u));
}

TEST_F(CFileTest, PathComponents) {
  const struct {
    const char* path;
    std::string dir, name, ext;
  } cases[] = {
      {"/data/corpora/docs.crp", "/data/corpora/", "docs", ".crp"},
      {"docs.crp", "", "docs", ".crp"},
      {"/data/corpora/", "/data/corpora/", "", ""},
      {"/data/v1.2/docs", "/data/v1.2/", "docs", ""},
      {".LCK", "", "", ".LCK"},
      {"a.b.c", "", "a.b", ".c"},
      {"", "", "", ""},
  };
  for (const auto& c : cases) {
    const char *root, *dir, *name, *ext;
    unsigned rl, dl, nl, el;
    CFile::FindPathComponents(c.path, &root, &rl, &dir, &dl, &name, &nl, &ext, &el);
    EXPECT_EQ(rl, 0u) << c.path;
    EXPECT_EQ(root, c.path);
    EXPECT_EQ(std::string(dir, dl), c.dir) << c.path;
    EXPECT_EQ(std::string(name, nl), c.name) << c.path;
    EXPECT_EQ(std::string(ext, el), c.ext) << c.path;
    if (el == 0) {
      EXPECT_EQ(ext, c.path);  // absent parts point at the start
    }
  }
}

TEST_F(CFileTest, MergingPaths) {
  const struct {
    const char* path;
    const char* base;
    const char* expected;
  } cases[] = {
      {".LCK", "/data/corpora/docs.crp", "/data/corpora/docs.LCK"},
      {"../x/f.txt", "/a/b/g.doc", "/a/x/f.txt"},
      {"./f", "/a/b/g.doc", "/a/b/f.doc"},
      {"../../../f.txt", "/a/b/g", "/f.txt"},
      {"sub/", "/a/g.doc", "/a/sub/g.doc"},
      {"/abs/f.txt", "/a/g.doc", "/abs/f.txt"},
      {"f.txt", "g.doc", "f.txt"},
      {"", "/a/g.doc", "/a/g.doc"},
  };
  for (const auto& c : cases) {
    char out[256];
    CFile::MergePaths(out, sizeof out, c.path, c.base);
    EXPECT_STREQ(out, c.expected) << c.path << " + " << c.base;
  }
  char tiny[8];
  EXPECT_EQ(arbortest::Raised([&] {
              CFile::MergePaths(tiny, sizeof tiny, ".LCK", "/data/corpora/docs.crp");
            }).GetType(),
            1);
}

TEST_F(CFileTest, CreatingPaths) {
  char buf[32];
  unsigned size = sizeof buf;
  EXPECT_EQ(CFile::CreatePath("/a", 2, "/b", 2, "/c", 2, "d", 1, ".e", 2, buf, &size), 8u);
  EXPECT_STREQ(buf, "/a/cd.e");  // part 2 is dropped before a part 3 from the root
  EXPECT_EQ(size, 8u);
  size = sizeof buf;
  EXPECT_EQ(CFile::CreatePath("", 0, "/b/", 3, "c", 1, nullptr, 0, ".e", 2, buf, &size), 7u);
  EXPECT_STREQ(buf, "/b/c.e");
  size = 5;
  EXPECT_EQ(CFile::CreatePath("abc", 3, "", 0, "", 0, "", 0, "", 0, buf, &size), 4u);
  EXPECT_STREQ(buf, "abc");
  EXPECT_EQ(size, 4u);
  size = 4;
  EXPECT_EQ(CFile::CreatePath("abc", 3, "", 0, "", 0, "", 0, "", 0, buf, &size), 5u);
  EXPECT_STREQ(buf, "");
  EXPECT_EQ(size, 1u);
}

TEST_F(CFileTest, DirectoriesRootsAndVolumes) {
  char buf[PATH_MAX];
  CFile::GetDir("/a/b/c.txt", buf, sizeof buf);
  EXPECT_STREQ(buf, "/a/b/");
  CFile::GetDir("c.txt", buf, sizeof buf);
  EXPECT_STREQ(buf, "");
  CFile::GetRootDir("/a/b", buf, sizeof buf);
  EXPECT_STREQ(buf, "/");
  CFile::GetTempPath(buf, sizeof buf);
  EXPECT_EQ(std::string(buf), dir_);
  CFile::GetFullPath((dir_ + "/x/../y").c_str(), buf, sizeof buf);
  EXPECT_EQ(std::string(buf), dir_ + "/y");
  char small[4];
  EXPECT_EQ(
      arbortest::Raised([&] { CFile::GetFullPath("/a/long/path", small, sizeof small); }).GetType(),
      1);
  EXPECT_EQ(
      arbortest::Raised([&] { CFile::GetDir("/a/long/path", small, sizeof small); }).GetType(), 1);

  const struct {
    const char* path;
    bool root;
  } roots[] = {{"/", true}, {"//", true}, {"/a", false}, {"", false}, {"a", false}};
  for (const auto& r : roots) EXPECT_EQ(CFile::IsRoot(r.path), r.root) << r.path;

  EXPECT_TRUE(CFile::IsOnSameVolume(path_.c_str(), (dir_ + "/other/new.crp").c_str()));
  EXPECT_FALSE(CFile::IsOnSameVolume(path_.c_str(), ""));
  EXPECT_FALSE(CFile::IsOnSameVolume(nullptr, path_.c_str()));
  EXPECT_FALSE(CFile::IsOnSameVolume(path_.c_str(), "/proc/self/status"));
  EXPECT_FALSE(CFile::IsOnCDROM(path_.c_str()));
  uint32_t id = 7;
  EXPECT_EQ(CFile::GetVolumeID(path_.c_str(), &id), 0u);
  EXPECT_EQ(id, 0u);
  char same[] = "/a/long.name.here";
  CFile::TruncateTo8Dot3(same);
  EXPECT_STREQ(same, "/a/long.name.here");
}

TEST_F(CFileTest, LocationStampsMatchUpToWholeHours) {
  const std::string sub = dir_ + "/sub";
  ASSERT_EQ(mkdir(sub.c_str(), 0700), 0);
  const uint32_t stamp = 1700000000;
  struct timeval times[2] = {{stamp, 0}, {stamp, 0}};
  ASSERT_EQ(utimes(sub.c_str(), times), 0);
  const std::string file = sub + "/docs.crp";
  uint32_t read = 0;
  ASSERT_TRUE(CFile::GetLocationStamp(file.c_str(), &read));
  EXPECT_EQ(read, stamp);
  const struct {
    int64_t shift;
    bool match;
  } cases[] = {{0, true}, {3600, true}, {-3600, true}, {3601, false}, {82800, true},
               {86400, false}, {-86400, false}, {1, false}};
  for (const auto& c : cases) {
    bool match = !c.match;
    ASSERT_TRUE(CFile::HasLocationStamp(file.c_str(), static_cast<uint32_t>(stamp + c.shift),
                                        &match));
    EXPECT_EQ(match, c.match) << c.shift;
  }
  ASSERT_TRUE(CFile::GetLocationStamp("/vmlinuz-or-anything", &read));
  EXPECT_EQ(read, 0xFFFFFFFFu);  // the root directory has no stamp of its own
  bool match;
  EXPECT_FALSE(CFile::HasLocationStamp((dir_ + "/gone/x").c_str(), stamp, &match));

  CFile f;
  ASSERT_EQ(f.TryOpen(CFile::kCreate, file.c_str()), 0);
  ASSERT_EQ(utimes(sub.c_str(), times), 0);
  ASSERT_TRUE(f.GetLocationStamp(&read));
  EXPECT_EQ(read, stamp);
}

}  // namespace
