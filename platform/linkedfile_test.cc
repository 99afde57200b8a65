/*
 * Checks which paths open as linked files, using real files, a folder, a FIFO and a symbolic link
 * in a scratch folder. The allowed folders come from an environment variable read at each open, so
 * the fixture clears it before and after each test to keep one test's setting from reaching the
 * next.
 */
#include "platform/linkedfile.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <string>

#include "platform/testing/scratch.h"

namespace {

class LinkedFileTest : public ::testing::Test {
 protected:
  void SetUp() override { unsetenv(plat::kLinkedFoldersVariable); }
  void TearDown() override { unsetenv(plat::kLinkedFoldersVariable); }
  bool Opens(const std::string& path) {
    plat::LinkedFile file;
    // The size counts the terminating zero, which Open must find within it.
    return file.Open(path.c_str(), path.size() + 1);
  }
  arbortest::ScratchFolder m_scratch{"linkedfile"};
};

TEST_F(LinkedFileTest, RegularFilesAnywhereWhenNoFoldersAreSet) {
  arbortest::WriteText(m_scratch.Path("a.bmp"), "0123456789");
  plat::LinkedFile file;
  const std::string path = m_scratch.Path("a.bmp");
  ASSERT_TRUE(file.Open(path.c_str(), path.size() + 1));
  EXPECT_EQ(file.Size(), 10u);
  char buffer[8] = {};
  // Ten bytes less the offset of 6 leave 4, so a read that meets the end of the file returns a
  // short count, not -1.
  EXPECT_EQ(file.ReadAt(6, buffer, sizeof buffer), 4);
  EXPECT_EQ(std::string(buffer, 4), "6789");
  EXPECT_FALSE(Opens(m_scratch.Path("missing.bmp")));
  EXPECT_FALSE(Opens(m_scratch.Dir()));
  EXPECT_FALSE(Opens("/dev/null"));
  ASSERT_EQ(mkfifo(m_scratch.Path("fifo").c_str(), 0600), 0);
  EXPECT_FALSE(Opens(m_scratch.Path("fifo")));  // refused at once, never waited on
  // A path without its zero inside the field is refused.
  EXPECT_FALSE(file.Open(path.c_str(), path.size()));
  // The refused Open had already closed the file opened at the start of the test.
  EXPECT_FALSE(file.IsOpen());
}

TEST_F(LinkedFileTest, OnlyInsideTheConfiguredFoldersWhenSet) {
  mkdir(m_scratch.Path("in").c_str(), 0700);
  mkdir(m_scratch.Path("inner").c_str(), 0700);
  arbortest::WriteText(m_scratch.Path("in/a.bmp"), "x");
  arbortest::WriteText(m_scratch.Path("inner/b.bmp"), "x");
  arbortest::WriteText(m_scratch.Path("out.bmp"), "x");
  ASSERT_EQ(symlink(m_scratch.Path("out.bmp").c_str(), m_scratch.Path("in/link.bmp").c_str()), 0);
  const std::string folders = "relative:" + m_scratch.Path("in");
  setenv(plat::kLinkedFoldersVariable, folders.c_str(), 1);
  EXPECT_TRUE(Opens(m_scratch.Path("in/a.bmp")));
  // The resolved path is what counts, so ".." is harmless when it leads back inside.
  EXPECT_TRUE(Opens(m_scratch.Path("in/../in/a.bmp")));
  EXPECT_FALSE(Opens(m_scratch.Path("out.bmp")));
  // The link's name is inside, but the file it opens is out.bmp.
  EXPECT_FALSE(Opens(m_scratch.Path("in/link.bmp")));
  // A folder whose name begins like an allowed one is another folder.
  EXPECT_FALSE(Opens(m_scratch.Path("inner/b.bmp")));
}

}  // namespace
