// Which corpora a locator may name: inside the configured folders, or by
// default the exported corpus's own folder; never through a link or ".."
// out of them.
#include "platform/corpusfolders.h"

#include <gtest/gtest.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include "platform/testing/scratch.h"

namespace plat {
namespace {

class CorpusFolders : public ::testing::Test {
 protected:
  void SetUp() override {
    const char* before = getenv("ARBOR_CORPUS_FOLDERS");
    m_had = before != nullptr;
    if (before) m_saved = before;
    unsetenv("ARBOR_CORPUS_FOLDERS");
    mkdir(m_dir.Path("own").c_str(), 0700);
    mkdir(m_dir.Path("own/sub").c_str(), 0700);
    mkdir(m_dir.Path("other").c_str(), 0700);
    for (const char* name : {"own/a.crp", "own/sub/b.crp", "other/c.crp"})
      arbortest::WriteText(m_dir.Path(name), "x");
    ASSERT_EQ(symlink(m_dir.Path("other/c.crp").c_str(), m_dir.Path("own/link.crp").c_str()), 0);
  }
  void TearDown() override {
    if (m_had) {
      setenv("ARBOR_CORPUS_FOLDERS", m_saved.c_str(), 1);
    } else {
      unsetenv("ARBOR_CORPUS_FOLDERS");
    }
  }
  std::string Own() const { return m_dir.Path("own"); }
  arbortest::ScratchFolder m_dir{"corpusfolders", nullptr};
  bool m_had = false;
  std::string m_saved;
};

TEST_F(CorpusFolders, ByDefaultOnlyTheExportedCorpussFolderAndBelow) {
  EXPECT_EQ(AllowedCorpusPath(m_dir.Path("own/a.crp").c_str(), Own()), m_dir.Path("own/a.crp"));
  EXPECT_EQ(AllowedCorpusPath("sub/b.crp", Own()), m_dir.Path("own/sub/b.crp"));
  for (const std::string& refused :
       {m_dir.Path("other/c.crp"), std::string("../other/c.crp"), std::string("link.crp"),
        std::string("missing.crp"), std::string(""), std::string("/etc/passwd")})
    EXPECT_EQ(AllowedCorpusPath(refused.c_str(), Own()), "") << refused;
  // Without the exported corpus's folder nothing is allowed by default.
  EXPECT_EQ(AllowedCorpusPath(m_dir.Path("own/a.crp").c_str(), ""), "");
  EXPECT_EQ(AllowedCorpusPath(nullptr, Own()), "");
}

TEST_F(CorpusFolders, TheSettingReplacesTheDefault) {
  setenv("ARBOR_CORPUS_FOLDERS", ("relative:" + m_dir.Path("other")).c_str(), 1);
  EXPECT_EQ(AllowedCorpusPath(m_dir.Path("other/c.crp").c_str(), Own()), m_dir.Path("other/c.crp"));
  EXPECT_EQ(AllowedCorpusPath("link.crp", Own()), m_dir.Path("other/c.crp"));
  EXPECT_EQ(AllowedCorpusPath(m_dir.Path("own/a.crp").c_str(), Own()), "");
}

}  // namespace
}  // namespace plat
