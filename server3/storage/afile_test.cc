// The storage's file object and its utilities: buffered reads and writes
// against a model of the file's bytes, what reaches the disk when, size
// changes, names from a pattern, 8.3 names and the search along the
// directories of the environment.
#include "server3/storage/afile.h"

#include <gtest/gtest.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstring>
#include <fstream>
#include <iterator>
#include <memory>
#include <random>
#include <string>
#include <vector>

#include "platform/file.h"
#include "server3/storage/v3test.h"

namespace v3 {
namespace {

std::vector<uint8_t> OnDisk(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return std::vector<uint8_t>(std::istreambuf_iterator<char>(in), {});
}

class Files : public ::testing::Test {
 protected:
  v3test::ScratchFolder folder;
  v3test::Started started{folder};
  const std::string path = folder.Path("DATA.BIN");
};

TEST_F(Files, BufferedReadsAndWritesAgreeWithTheFileAtEveryBufferSize) {
  for (uint16_t size : {1, 7, 512, 4096}) {
    SCOPED_TRACE(size);
    plat::RemoveFile(path.c_str());
    std::mt19937 g(size);
    std::vector<uint8_t> model;
    {
      AFile f;
      f.Construct(kAFWrite | kAFCreate, path.c_str(), size);
      for (int step = 0; step < 400; ++step) {
        const uint32_t at = model.empty() ? 0 : static_cast<uint32_t>(g() % (model.size() + 100));
        const uint32_t n = 1 + g() % (3 * size + 50);
        if (g() % 2) {
          std::vector<uint8_t> bytes(n);
          for (auto& b : bytes) b = static_cast<uint8_t>(g());
          f.WriteAt(at, bytes.data(), n);
          // A write past the end leaves zeros between.
          if (model.size() < at + n) model.resize(at + n, 0);
          std::copy(bytes.begin(), bytes.end(), model.begin() + at);
        } else {
          std::vector<uint8_t> got(n);
          f.Seek(at, 0);
          const uint32_t read = f.Read(got.data(), n);
          const uint32_t want =
              at >= model.size() ? 0
                                 : std::min<uint32_t>(n, static_cast<uint32_t>(model.size() - at));
          ASSERT_EQ(read, want) << "step " << step;
          ASSERT_TRUE(std::equal(got.begin(), got.begin() + read, model.begin() + at))
              << "step " << step;
        }
        ASSERT_EQ(f.GetSize(), model.size()) << "step " << step;
      }
    }
    EXPECT_EQ(OnDisk(path), model) << "closing writes what the buffer held";
  }
}

TEST_F(Files, ABufferReachesTheDiskWhenFullFlushedOrMovedAway) {
  auto owned = std::make_unique<AFile>();
  AFile& f = *owned;
  f.Construct(kAFWrite | kAFCreate, path.c_str(), 100);
  const std::string ten = "0123456789";
  f.Write(ten.data(), 10);
  EXPECT_EQ(OnDisk(path).size(), 0u) << "held in the buffer";
  EXPECT_EQ(f.GetSize(), 10u);
  f.Flush();
  EXPECT_EQ(OnDisk(path).size(), 10u);
  // Ninety more fill the buffer: it is written at once.
  const std::vector<uint8_t> ninety(90, 'x');
  f.Write(ninety.data(), 90);
  EXPECT_EQ(OnDisk(path).size(), 100u);
  // A write elsewhere sends the held bytes first.
  f.WriteAt(500, "a", 1);
  f.WriteAt(0, "b", 1);
  EXPECT_EQ(OnDisk(path).size(), 501u);
  f.SetSize(50);
  EXPECT_EQ(OnDisk(path).size(), 50u);
  EXPECT_EQ(OnDisk(path)[0], 'b');
  // The caller's buffer takes over; the unbuffered file reads the same.
  uint8_t mine[16];
  f.SetBuffer(mine, sizeof mine);
  char back[5] = {};
  f.ReadAt(1, back, 4);
  EXPECT_STREQ(back, "1234");
  f.SetBuffer(nullptr, 0);
  f.ReadAt(10, back, 4);
  EXPECT_STREQ(back, "xxxx");
  owned.reset();
  // A read-only buffered file refuses writes.
  AFile ro;
  ro.Construct(0, path.c_str(), 64);
  EXPECT_EQ(v3test::Raised([&] { ro.Write("z", 1); }).GetType(), 1);
}

TEST_F(Files, SizesNamesFromPatternsAndShortNames) {
  {
    AFile f;
    f.Construct(kAFWrite | kAFCreate, path.c_str());
    f.WriteAt(0, "abc", 3);
    f.SetSize(10);
    EXPECT_EQ(OnDisk(path), (std::vector<uint8_t>{'a', 'b', 'c', 0, 0, 0, 0, 0, 0, 0}));
    f.SetSize(2);
    EXPECT_EQ(OnDisk(path), (std::vector<uint8_t>{'a', 'b'}));
  }
  for (const char* taken : {"LOCK.L00", "LOCK.L01"}) std::ofstream(folder.Path(taken)) << "x";
  AFile lock;
  lock.Construct(kAFWrite | kAFCreate, folder.Path("LOCK.L??").c_str());
  EXPECT_EQ(std::string(lock.GetFullPath()), folder.Path("LOCK.L02"));
  char name[kPathSize];
  std::strcpy(name, "/some/dir/MY BOOK.TEXT");
  aeTruncateTo8dot3(name);
  EXPECT_STREQ(name, "/some/dir/MY_BOOK.TEX");
}

TEST_F(Files, AFileIsFoundAsNamedOrAlongTheDirectoriesOfTheEnvironment) {
  const std::string windir = folder.Path("win"), system = windir + "/SYSTEM",
                    bin = folder.Path("bin");
  for (const std::string& d : {windir, system, bin}) ASSERT_EQ(mkdir(d.c_str(), 0700), 0);
  std::ofstream(system + "/SYS.DRV") << "x";
  std::ofstream(bin + "/TOOL.EXE") << "x";
  std::ofstream(windir + "/BOTH.INI") << "x";
  std::ofstream(bin + "/BOTH.INI") << "x";
  const char* oldPath = getenv("PATH");
  const std::string savedPath = oldPath ? oldPath : "";
  setenv("WINDIR", windir.c_str(), 1);
  setenv("PATH", ("/nowhere:" + bin).c_str(), 1);
  const struct {
    const char* name;  // tried as it is first
    const char* leaf;
    bool found;
    std::string where;
  } cases[] = {
      {"TOOL.EXE", "/x/TOOL.EXE", true, bin + "/TOOL.EXE"},
      {nullptr, "SYS.DRV", true, system + "/SYS.DRV"},
      {nullptr, "BOTH.INI", true, windir + "/BOTH.INI"},  // the system's folder before the path
      {nullptr, "NONE.TXT", false, "NONE.TXT"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.leaf);
    char inOut[kPathSize];
    std::strcpy(inOut, c.leaf);
    EXPECT_EQ(aeFind(c.name, inOut, 0), c.found);
    EXPECT_EQ(std::string(inOut), c.where);
  }
  // A name that exists is found as it is, and nothing is asked without
  // somewhere to answer.
  char inOut[kPathSize] = "unchanged";
  EXPECT_TRUE(aeFind((bin + "/TOOL.EXE").c_str(), inOut, 0));
  EXPECT_STREQ(inOut, "unchanged");
  EXPECT_FALSE(aeFind("TOOL.EXE", nullptr, kFindCurrent));
  setenv("PATH", savedPath.c_str(), 1);
  unsetenv("WINDIR");
}

// The current folder is searched only when the caller asks for it: not
// for a name given without a folder, not through a relative entry of PATH
// or WINDIR (an empty, "." or "bin" entry would make whatever folder the
// process stands in a place the search trusts).
TEST_F(Files, AFileIsFoundInTheCurrentFolderOnlyWhenAskedFor) {
  const std::string here = folder.Path("here"), sub = here + "/bin", sys = here + "/win";
  for (const std::string& d : {here, sub, sys, sys + "/SYSTEM"})
    ASSERT_EQ(mkdir(d.c_str(), 0700), 0);
  std::ofstream(here + "/HERE.TXT") << "x";
  std::ofstream(sub + "/SUB.TXT") << "x";
  std::ofstream(sys + "/WIN.TXT") << "x";
  // The folder, PATH and WINDIR of the process are put back however the
  // test ends.
  struct Restore {
    char cwd[kPathSize] = "";
    std::string path = getenv("PATH") ? getenv("PATH") : "";
    Restore() { EXPECT_NE(getcwd(cwd, sizeof cwd), nullptr); }
    ~Restore() {
      EXPECT_EQ(chdir(cwd), 0);
      setenv("PATH", path.c_str(), 1);
      unsetenv("WINDIR");
    }
  } restore;
  ASSERT_EQ(chdir(here.c_str()), 0);
  setenv("PATH", "::.:bin;;./bin", 1);
  setenv("WINDIR", "win", 1);
  const struct {
    const char* name;
    const char* leaf;
    uint16_t flags;
    bool found;
  } cases[] = {
      {"HERE.TXT", "HERE.TXT", 0, false},  // as named, relative
      {nullptr, "HERE.TXT", 0, false},     // through "." and empty entries
      {nullptr, "SUB.TXT", 0, false},      // through "bin" and "./bin"
      {nullptr, "WIN.TXT", 0, false},      // through a relative WINDIR
      {"HERE.TXT", "HERE.TXT", kFindCurrent, true},
      {nullptr, "HERE.TXT", kFindCurrent, true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.name ? c.name : "-") + " " + c.leaf + " " + std::to_string(c.flags));
    char inOut[kPathSize];
    std::strcpy(inOut, c.leaf);
    EXPECT_EQ(aeFind(c.name, inOut, c.flags), c.found);
    if (!c.found) {
      EXPECT_STREQ(inOut, c.leaf);
    }
  }
  // An absolute name is found as it is.
  char inOut[kPathSize] = "HERE.TXT";
  EXPECT_TRUE(aeFind((here + "/HERE.TXT").c_str(), inOut, 0));
}

}  // namespace
}  // namespace v3
