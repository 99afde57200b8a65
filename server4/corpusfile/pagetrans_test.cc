#include "server4/corpusfile/pagetrans.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <utility>
#include <vector>

#include "server4/corpusfile/corpusfile_testutil.h"
#include "server4/corpusfile/corpusfileerrors.h"
#include "shared/coding.h"
#include "shared/testing/raises.h"

namespace {

using namespace corpusfile_test;
using arbortest::Raised;

using PageFileTransaction = CorpusTest;

struct Progress {
  std::vector<std::pair<unsigned, std::string>> reports;
  static int Record(intptr_t user, unsigned percent, const char* tag) {
    reinterpret_cast<Progress*>(user)->reports.emplace_back(percent, tag);
    return 1;
  }
};

// The file without its user table, which every user's work changes.
std::vector<unsigned char> WithoutUsers(std::vector<unsigned char> file) {
  std::fill(file.begin() + 4096, file.begin() + 8192, 0);
  return file;
}

uint32_t FileStamp(const std::vector<unsigned char>& file) {
  return DecodeFixed32(file.data() + kPfTransDataOffset + kPfStampInTransData);
}
uint16_t Counter(const std::vector<unsigned char>& file, uint32_t residue) {
  return DecodeFixed16(file.data() + kPfTransDataOffset + kPfCountersInTransData + 2 * residue);
}

std::vector<std::string> Journals(const std::string& dir) {
  std::vector<std::string> names;
  for (const auto& e : std::filesystem::directory_iterator(dir)) {
    const std::string name = e.path().filename().string();
    if (name.rfind("TEST.", 0) == 0 && name != "TEST.CRP" && name != "TEST.LCK") names.push_back(name);
  }
  return names;
}

// What a commit leaves: the pages with its stamp, the counters of their
// residues, the stamp, "__pflu", no rollback file; and what it reports.
TEST_F(PageFileTransaction, ACommitWritesPagesStampsAndTheLastUpdate) {
  const std::string path = NewCorpus();
  const uint32_t before = FileStamp(pagestore_test::FileBytes(path));
  CPageFileView* view = Open(path);
  CPageFileTransaction t;
  t.Construct(view, &t, "alice", 0, kCrpOpenShared, 0);
  ASSERT_EQ(t.GetUserID(), 2);
  t.StartSubTransaction();
  std::vector<uint32_t> pages;
  for (int i = 0; i < 5; ++i) pages.push_back(WriteNewPage(t, ("page " + std::to_string(i)).c_str()));
  EXPECT_FALSE(Journals(m_folder.Dir()).empty()) << "changes are journalled";
  Progress progress;
  EXPECT_EQ(t.Commit(&Progress::Record, reinterpret_cast<intptr_t>(&progress)), 0);

  const auto file = pagestore_test::FileBytes(path);
  const uint32_t stamp = FileStamp(file);
  EXPECT_EQ(stamp, before + 1);
  for (uint32_t p : pages) {
    const unsigned char* page = file.data() + p * 4096;
    EXPECT_EQ(DecodeFixed32(page + kPageStamp), stamp) << "page " << p;
    EXPECT_EQ(Counter(file, p % 256), stamp & 0xFFFF) << "page " << p;
  }
  char last[64] = {};
  CPageFileTransaction reader;
  reader.Construct(Open(path), &reader, "bob", 1, kCrpOpenReadOnly, 0);
  reader.StartSubTransaction();
  reader.RegistryStringRetrieve(g_szLastUpdate, last, sizeof last, 0);
  EXPECT_EQ(std::string(last), "\r\nalice(2):" + std::to_string(stamp) + "\r\n");
  for (size_t i = 0; i < pages.size(); ++i) {
    EXPECT_EQ(ReadPageText(reader, pages[i]), "page " + std::to_string(i));
  }

  EXPECT_TRUE(Journals(m_folder.Dir()).empty());
  const auto users = UserTable(path);
  EXPECT_EQ(users[8 + 32 * 2 + 2], 0xFF) << "no rollback file";
  EXPECT_EQ(users[8 + 32 * 2 + 3], kUserRegistered);

  ASSERT_GE(progress.reports.size(), 8u);
  EXPECT_EQ(progress.reports[0], std::make_pair(1u, std::string("PC-01-00000")));
  EXPECT_EQ(progress.reports[1], std::make_pair(2u, std::string("PC-01-00000")));
  const size_t tail = progress.reports.size() - 5;
  unsigned previous = 2;
  for (size_t i = 2; i < tail; ++i) {
    EXPECT_EQ(progress.reports[i].second, "PF-01");
    EXPECT_GE(progress.reports[i].first, previous);
    EXPECT_LT(progress.reports[i].first, 80u);
    previous = progress.reports[i].first;
  }
  EXPECT_EQ(progress.reports[2].first, 2u);
  EXPECT_GE(tail - 2, pages.size()) << "one report per written page";
  const unsigned ends[] = {80, 81, 85, 95, 99};
  for (size_t i = 0; i < 5; ++i) {
    EXPECT_EQ(progress.reports[tail + i], std::make_pair(ends[i], std::string("PC-01-00000")));
  }
}

// Inner levels keep their changes in memory: only the outermost commit
// writes, and a rollback writes nothing at all.
TEST_F(PageFileTransaction, OnlyTheOutermostCommitWrites) {
  const std::string path = NewCorpus();
  const auto before = pagestore_test::FileBytes(path);
  CPageFileView* view = Open(path);
  CPageFileTransaction t;
  t.Construct(view, &t, "alice", 0, kCrpOpenShared, 0);
  t.StartSubTransaction();
  t.StartSubTransaction();
  const uint32_t page = WriteNewPage(t, "inner");
  EXPECT_EQ(t.Commit(nullptr, 0), 1);
  auto after = pagestore_test::FileBytes(path);
  EXPECT_EQ(FileStamp(after), FileStamp(before));
  EXPECT_EQ(ReadPageText(t, page), "inner");
  EXPECT_EQ(t.Commit(nullptr, 0), 0);
  EXPECT_EQ(FileStamp(pagestore_test::FileBytes(path)), FileStamp(before) + 1);

  t.StartSubTransaction();
  RewritePage(t, page, "thrown away");
  const auto committed = WithoutUsers(pagestore_test::FileBytes(path));
  EXPECT_EQ(t.Rollback(1), 0);
  EXPECT_EQ(WithoutUsers(pagestore_test::FileBytes(path)), committed);
  t.StartSubTransaction();
  EXPECT_EQ(ReadPageText(t, page), "inner");
  EXPECT_TRUE(Journals(m_folder.Dir()).empty());
}

}  // namespace
