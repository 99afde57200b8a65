// The record entry points as a host's binders see them: a destroy or a close
// that fails leaves every page listing, tagging and counting what it did,
// and no page callback hears anything; the one that stands reaches the
// pages. The library is loaded with dlopen and reached only through the
// public header's names.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "absrv4sb.h"
#include "server4/server/host_testutil.h"
#include "server4/server/levelformat_testutil.h"

namespace {

using hosttest::IdText;
using hosttest::Notice;

class HostRecordNotices : public hosttest::ServerHost {
 protected:
  HostRecordNotices() : ServerHost("arbor-recordnotices", "notices.crp") {}
  void SetUp() override {
    ServerHost::SetUp();
    if (HasFatalFailure()) return;
    addLevel = Sym<PFN_SRV_ADDLEVEL>("SRV_ADDLEVEL");
    createRecord = Sym<PFN_SRV_CREATERECORD>("SRV_CREATERECORD");
    openRecord = Sym<PFN_SRV_OPENRECORD>("SRV_OPENRECORD");
    writeRecord = Sym<PFN_SRV_WRITERECORD>("SRV_WRITERECORD");
    closeRecord = Sym<PFN_SRV_CLOSERECORD>("SRV_CLOSERECORD");
    destroyRecord = Sym<PFN_SRV_DESTROYRECORD>("SRV_DESTROYRECORD");
    getInfo = Sym<PFN_SRV_GETINFO>("SRV_GETINFO");
    createBinder = Sym<PFN_SRV_CREATEBINDER>("SRV_CREATEBINDER");
    destroyBinder = Sym<PFN_SRV_DESTROYBINDER>("SRV_DESTROYBINDER");
    getCount = Sym<PFN_SRV_GETCOUNT>("SRV_GETCOUNT");
    getRecordId = Sym<PFN_SRV_GETRECORDID>("SRV_GETRECORDID");
    tagChildren = Sym<PFN_SRV_TAGCHILDREN>("SRV_TAGCHILDREN");
    tagRecord = Sym<PFN_SRV_TAGRECORD>("SRV_TAGRECORD");

    chapter = Level("Chapter", "Root");
    section = Level("Section", "Root");
    // 0 chapter One, 1 section One.1, 2 plain, 3 section One.2, 4 chapter Two.
    Add("\x07One\x07 alpha", &chapter);
    Add("\x07One.1\x07 beta", &section);
    Add("plain", nullptr);
    Add("\x07One.2\x07 beta", &section);
    Add("\x07Two\x07 gamma", &chapter);

    const char* descriptions[] = {"[include: [universe]]", "[include: [toctagged]]",
                                  "[include: [toc 2]]", "[include: [tagged]]"};
    uint32_t revision = 0;
    ASSERT_EQ(createBinder(corpus, "", 4, descriptions, &PageProc,
                           reinterpret_cast<intptr_t>(this), pages, &binder, &revision, error),
              0)
        << error;
    // Chapter One's range tagged, records 1 and 2 tagged through the first
    // page.
    ASSERT_EQ(tagChildren(pages[0], 0, 1, &revision, error), 0) << error;
    ASSERT_EQ(tagRecord(pages[0], 1, 1, 2, &revision, error), 0) << error;
    notices.clear();
  }
  void TearDown() override {
    if (binder) destroyBinder(binder);
    ServerHost::TearDown();
  }

  static void PageProc(intptr_t data, SRVPAGE* page, uint32_t code, uint32_t position,
                       uint32_t count) {
    reinterpret_cast<HostRecordNotices*>(data)->notices.push_back({page, code, position, count});
  }

  tagCRPID Level(const char* name, const char* before) {
    tagCRPID id{};
    uint16_t depth = 0;
    uint32_t revision = 0;
    hosttest::LevelFormat format("Courier New");
    EXPECT_EQ(addLevel(corpus, name, before, &format.style, &format.para, &format.chara, 0, &id,
                       &depth, &revision, error),
              0)
        << error;
    return id;
  }
  void Add(const std::string& text, tagCRPID* level) {
    SRVRECORD* record = nullptr;
    uint32_t position = 0, revision = 0;
    const tagCRPID* place = ids.empty() ? nullptr : &ids.back();
    ASSERT_EQ(createRecord(corpus, nullptr, place, nullptr, &position, &record, &revision, error),
              0)
        << error;
    Write(record, text);
    tagCRPID id{};
    closeRecord(record, level, &id);
    ids.push_back(id);
  }
  void Write(SRVRECORD* record, const std::string& text) {
    uint32_t revision = 0;
    ASSERT_EQ(writeRecord(record, text.data(), static_cast<uint32_t>(text.size()), &revision,
                          error),
              0)
        << error;
  }
  SRVRECORD* Open(int r) {
    SRVRECORD* record = nullptr;
    uint32_t revision = 0;
    EXPECT_EQ(openRecord(corpus, nullptr, &ids[r], &record, &revision, error), 0) << error;
    return record;
  }

  // What every page shows: its counts and the ids it lists, in order.
  std::vector<std::string> Shown() {
    std::vector<std::string> out;
    for (SRVPAGE* page : pages) {
      SRVCOUNTS counts{};
      counts.size = sizeof counts;
      uint32_t revision = 0;
      EXPECT_EQ(getCount(page, &counts, &revision, error), 0) << error;
      std::string line = std::to_string(counts.viewRecords) + " listed, " +
                         std::to_string(counts.tagged) + " tagged, " +
                         std::to_string(counts.tocTagged) + " in tagged headings:";
      for (uint32_t i = 0; i < counts.viewRecords; ++i) {
        tagCRPID id{};
        EXPECT_EQ(getRecordId(page, i, &id, &revision, error), 0) << error;
        line += " " + IdText(id);
      }
      out.push_back(line);
    }
    return out;
  }

  PFN_SRV_ADDLEVEL addLevel = nullptr;
  PFN_SRV_CREATERECORD createRecord = nullptr;
  PFN_SRV_OPENRECORD openRecord = nullptr;
  PFN_SRV_WRITERECORD writeRecord = nullptr;
  PFN_SRV_CLOSERECORD closeRecord = nullptr;
  PFN_SRV_DESTROYRECORD destroyRecord = nullptr;
  PFN_SRV_GETINFO getInfo = nullptr;
  PFN_SRV_CREATEBINDER createBinder = nullptr;
  PFN_SRV_DESTROYBINDER destroyBinder = nullptr;
  PFN_SRV_GETCOUNT getCount = nullptr;
  PFN_SRV_GETRECORDID getRecordId = nullptr;
  PFN_SRV_TAGCHILDREN tagChildren = nullptr;
  PFN_SRV_TAGRECORD tagRecord = nullptr;
  tagCRPID chapter{}, section{};
  std::vector<tagCRPID> ids;
  SRVBINDER* binder = nullptr;
  SRVPAGE* pages[4] = {};
  std::vector<Notice> notices;
};

TEST_F(HostRecordNotices, AFailedCloseIsNeverHeard) {
  const std::vector<std::string> before = Shown();
  // Section One.2 closed as a plain record, with text the close refuses:
  // its heading range would leave the tagged ranges before the close.
  SRVRECORD* record = Open(3);
  Write(record, std::string("\x11\x01\x50" "abc", 6));
  tagCRPID id = ids[3];
  closeRecord(record, nullptr, &id);
  uint32_t revision = 0;
  EXPECT_EQ(getInfo(corpus, nullptr, &revision, error), 1);
  EXPECT_EQ(Shown(), before);
  EXPECT_TRUE(notices.empty()) << notices.front();

  // The close that stands: the section leaves the tagged headings and the
  // table of contents, and the pages hear of it.
  record = Open(3);
  Write(record, "One.2 beta");
  closeRecord(record, nullptr, &id);
  ASSERT_EQ(getInfo(corpus, nullptr, &revision, error), 0) << error;
  const std::vector<std::string> after = Shown();
  EXPECT_NE(after[1], before[1]);
  EXPECT_NE(after[2], before[2]);
  EXPECT_FALSE(notices.empty());
}

TEST_F(HostRecordNotices, AFailedDestroyIsNeverHeard) {
  const std::vector<std::string> before = Shown();
  // Section One.1 cannot go while it is open.
  SRVRECORD* record = Open(1);
  uint32_t revision = 0;
  EXPECT_EQ(destroyRecord(corpus, nullptr, &ids[1], &revision, error), 1);
  EXPECT_EQ(Shown(), before);
  EXPECT_TRUE(notices.empty()) << notices.front();
  Write(record, "\x07One.1\x07 beta");
  tagCRPID id = ids[1];
  tagCRPID level = section;
  closeRecord(record, &level, &id);
  ASSERT_EQ(getInfo(corpus, nullptr, &revision, error), 0) << error;
  notices.clear();

  // The destroy that stands: the record leaves every page, the tagged
  // records and the tagged headings.
  ASSERT_EQ(destroyRecord(corpus, nullptr, &ids[1], &revision, error), 0) << error;
  const std::vector<std::string> after = Shown();
  for (size_t i = 0; i < after.size(); ++i) {
    EXPECT_EQ(after[i].find(IdText(ids[1])), std::string::npos) << after[i];
  }
  EXPECT_NE(after[3], before[3]);
  EXPECT_FALSE(notices.empty());
}

}  // namespace

// A record closed at the partition level opens a section of its own in
// every binder partitioned at that level, as in a binder made afterwards.
TEST_F(HostRecordNotices, ARecordClosedAtThePartitionLevelOpensASection) {
  const char* description[] = {"[include: [universe][partition]]"};
  struct Partitioned {
    SRVBINDER* binder = nullptr;
    SRVPAGE* page = nullptr;
  };
  const auto make = [&](Partitioned& p) {
    uint32_t revision = 0;
    ASSERT_EQ(createBinder(corpus, "[partition, Chapter] beta", 1, description, &PageProc,
                           reinterpret_cast<intptr_t>(this), &p.page, &p.binder, &revision,
                           error),
              0)
        << error;
  };
  const auto counts = [&](SRVPAGE* page) {
    SRVCOUNTS c{};
    c.size = sizeof c;
    uint32_t revision = 0;
    EXPECT_EQ(getCount(page, &c, &revision, error), 0) << error;
    return std::to_string(c.viewRecords) + " listed, " + std::to_string(c.pagePartitions) +
           " page sections, " + std::to_string(c.queryPartitions) + " query sections";
  };
  Partitioned open;
  make(open);
  ASSERT_FALSE(HasFatalFailure());

  // A new chapter after the last record, then the plain record made a
  // chapter.
  Add("\x07Three\x07 beta", &chapter);
  uint32_t revision = 0;
  ASSERT_EQ(getInfo(corpus, nullptr, &revision, error), 0) << error;
  SRVRECORD* record = Open(2);
  Write(record, "\x07Plain\x07");
  tagCRPID level = chapter;
  tagCRPID id = ids[2];
  closeRecord(record, &level, &id);
  ASSERT_EQ(getInfo(corpus, nullptr, &revision, error), 0) << error;
  // Chapter Two made plain: its section joins chapter One's.
  record = Open(4);
  Write(record, "Two gamma");
  id = ids[4];
  closeRecord(record, nullptr, &id);
  ASSERT_EQ(getInfo(corpus, nullptr, &revision, error), 0) << error;

  Partitioned fresh;
  make(fresh);
  ASSERT_FALSE(HasFatalFailure());
  EXPECT_EQ(counts(open.page), counts(fresh.page));
  destroyBinder(open.binder);
  destroyBinder(fresh.binder);
}
