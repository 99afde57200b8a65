// Pages as a host sees them: added to a binder, changed, removed, counted,
// located, and their records logged. The library is loaded with dlopen from
// a folder of its own and reached only through the public header's names.
#include <dlfcn.h>
#include <gtest/gtest.h>

#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "absrv4sb.h"
#include "platform/testing/bindir.h"
#include "server4/server/host_testutil.h"
#include "shared/options.h"

namespace {

using hosttest::IdText;
using hosttest::Notice;

const char* kDrivers = "SOFTWARE\\Arbor\\4s\\Server\\LogDrivers";

std::vector<std::string> Lines(const std::string& text) {
  std::vector<std::string> out;
  for (size_t at = 0, end; (end = text.find('\n', at)) != std::string::npos; at = end + 1) {
    out.push_back(text.substr(at, end - at));
  }
  return out;
}

class HostPages : public hosttest::ServerHost {
 protected:
  HostPages() : ServerHost("arbor-pages", "pages.crp") {}
  void SetUp() override {
    const std::string driver = arbortest::BinDir() + "/test_server_logdriver.so";
    ASSERT_TRUE(WriteOption(3, kDrivers, "pages", driver.c_str()));
    m_log = dlopen(driver.c_str(), RTLD_NOW | RTLD_LOCAL);
    ASSERT_NE(m_log, nullptr) << dlerror();
    logCalls = reinterpret_cast<const char* (*)()>(dlsym(m_log, "TestLog_Calls"));
    logIds = reinterpret_cast<const char* (*)()>(dlsym(m_log, "TestLog_RecordIds"));
    logClear = reinterpret_cast<void (*)()>(dlsym(m_log, "TestLog_Clear"));
    ASSERT_NE(logIds, nullptr);
    ServerHost::SetUp();
    if (HasFatalFailure()) return;
    changePage = Sym<PFN_SRV_CHANGEPAGE>("SRV_CHANGEPAGE");
    removePage = Sym<PFN_SRV_REMOVEPAGE>("SRV_REMOVEPAGE");
    getDescription = Sym<PFN_SRV_GETPAGEDESCRIPTION>("SRV_GETPAGEDESCRIPTION");
    getLocation = Sym<PFN_SRV_GETLOCATION>("SRV_GETLOCATION");
    getPartition = Sym<PFN_SRV_GETPAGEPARTITION>("SRV_GETPAGEPARTITION");
    getPartitionRange = Sym<PFN_SRV_GETPAGEPARTITIONRANGE>("SRV_GETPAGEPARTITIONRANGE");
    logPageRecords = Sym<PFN_SRV_LOGPAGERECORDS>("SRV_LOGPAGERECORDS");
  }
  void TearDown() override {
    ServerHost::TearDown();
    if (m_log) dlclose(m_log);
    DeleteOption(3, kDrivers, "pages");
  }

  // The test's binder with the query and no pages.
  SRVBINDER* Binder(const char* query) { return OpenBinder(query, nullptr, &NoteProc, Data()); }
  SRVPAGE* Page(const char* description) { return AddPage(binder, description); }
  uint32_t Listed(SRVPAGE* page) { return Counts(page).viewRecords; }
  std::string Description(SRVPAGE* page) {
    char buffer[256] = "";
    uint32_t revision = 0;
    EXPECT_EQ(getDescription(page, buffer, sizeof buffer, &revision, error), 0) << error;
    return buffer;
  }

  void* m_log = nullptr;
  const char* (*logCalls)() = nullptr;
  const char* (*logIds)() = nullptr;
  void (*logClear)() = nullptr;
  PFN_SRV_CHANGEPAGE changePage = nullptr;
  PFN_SRV_REMOVEPAGE removePage = nullptr;
  PFN_SRV_GETPAGEDESCRIPTION getDescription = nullptr;
  PFN_SRV_GETLOCATION getLocation = nullptr;
  PFN_SRV_GETPAGEPARTITION getPartition = nullptr;
  PFN_SRV_GETPAGEPARTITIONRANGE getPartitionRange = nullptr;
  PFN_SRV_LOGPAGERECORDS logPageRecords = nullptr;
};

TEST_F(HostPages, DescriptionsThatDoNotParseAddNoPage) {
  Append("\x07One\x07 apple");
  ASSERT_NE(Binder("apple"), nullptr);
  struct Case {
    const char* description;
    const char* text;  // the caller's error text
  };
  const Case cases[] = {
      {"[universe]", "The page description needs an include or a sort at 0."},
      {"[sort: [universe]]", "A sort of a page description needs a relevance at 7."},
      {"[include: [include]]", "An include of a page description holds an item it does not know at 10."},
      {"[include: [field, Title]]",
       "An include of a page description holds an item it does not know at 18."},
      {"[include: [universe]", "at 20"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.description);
    SRVPAGE* page = reinterpret_cast<SRVPAGE*>(0x1);
    uint32_t revision = 0;
    EXPECT_EQ(addPage(binder, c.description, &page, &revision, error), 1);
    EXPECT_NE(std::string(error).find(c.text), std::string::npos) << error;
    EXPECT_EQ(page, reinterpret_cast<SRVPAGE*>(0x1));
  }
  // No page was left in the binder: a query change would have told it.
  EXPECT_TRUE(notices.empty());
}

TEST_F(HostPages, CountsFillEverythingButTheLeadingWord) {
  Append("\x07One\x07 apple");
  Append("\x07Two\x07 pear");
  Append("\x07Three\x07 apple pear");
  ASSERT_NE(Binder("apple"), nullptr);
  SRVPAGE* all = Page("[include: [universe]]");
  SRVPAGE* hits = Page("[include: [hitrecords]]");
  const SRVCOUNTS c = Counts(all);
  EXPECT_EQ(c.size, 0xABABu);
  EXPECT_EQ(c.viewRecords, 3u);
  EXPECT_EQ(c.hits, 2u);
  // Without a partition the partition sets are the view and the hits.
  EXPECT_EQ(c.pagePartitions, 3u);
  EXPECT_EQ(c.queryPartitions, 2u);
  EXPECT_EQ(c.tagged, 0u);
  EXPECT_EQ(c.tocTagged, 0u);
  EXPECT_EQ(c.reconciled, 0u);
  EXPECT_EQ(c.reconcileNeeded, 0u);
  EXPECT_EQ(Counts(hits).viewRecords, 2u);
  EXPECT_EQ(Counts(hits).pagePartitions, 2u);
  // A missing record is the caller's error.
  uint32_t revision = 0;
  EXPECT_EQ(getCount(all, nullptr, &revision, error), 1);
}

TEST_F(HostPages, WhichRecordsAnIncludeLists) {
  Append("\x07One\x07 apple");
  Append("\x07Two\x07 pear");
  ASSERT_NE(Binder("apple"), nullptr);
  struct Case {
    const char* description;
    uint32_t listed;
  };
  const Case cases[] = {
      {nullptr, 2},
      {"", 2},
      {"[include: [heading]]", 2},  // no set keyword: every record
      {"[include: [tagged]]", 0},   // nothing tagged through the page
      {"[include: [nottagged]]", 2},
      {"[include: [toctagged]]", 0},
      {"[include: [hitrecords]]", 1},
      {"[include: [hitparts]]", 1},
      {"[include: [hitpartheadings]]", 1},
      {"[include: [hitrecords]][include: [universe]]", 2},
      {"[include: [hitrecords]][include: [nottagged]]", 2},
      {"[sort: [relevance]][include: [hitrecords]]", 1},
      // A corpus of one level has no table of contents.
      {"[include: [toc, 3]]", 0},
      {"[include: [hittoc, 1]]", 0},
      {"[sort: [relevance]]", 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.description ? c.description : "(null)");
    SRVPAGE* page = Page(c.description);
    ASSERT_NE(page, nullptr);
    EXPECT_EQ(Listed(page), c.listed);
  }
}

TEST_F(HostPages, TableOfContentsListsTheHeadingsDownToItsDepth) {
  tagCRPID chapter = AddLevel("Chapter", "Root");
  tagCRPID section = AddLevel("Section", "Root");
  Append("\x07One\x07 apple", &chapter);
  Append("\x07One.1\x07 pear", &section);
  Append("plain apple");
  Append("\x07Two\x07 pear", &chapter);
  ASSERT_NE(Binder("apple"), nullptr);
  // Depth 1: the chapters; depth 2 and beyond: chapters and sections (the
  // record level has no table of contents).
  EXPECT_EQ(Listed(Page("[include: [toc, 1]]")), 2u);
  EXPECT_EQ(Listed(Page("[include: [toc, 0]]")), 2u);
  EXPECT_EQ(Listed(Page("[include: [toc, 2]]")), 3u);
  EXPECT_EQ(Listed(Page("[include: [toc, 9]]")), 3u);
  // With hits: only the headings above records that hold them.
  EXPECT_EQ(Listed(Page("[include: [hittoc, 1]]")), 1u);
}

TEST_F(HostPages, DescriptionsReadBackCut) {
  ASSERT_NE(Binder(""), nullptr);
  SRVPAGE* page = Page("[include: [universe][fulltext]]");
  char buffer[80];
  uint32_t revision = 0;
  struct Case {
    uint16_t size;
    const char* text;
  };
  const Case cases[] = {
      {64, "[include: [universe][fulltext]]"},
      {10, "[include:"},
      {2, "["},
      {1, ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.size);
    std::memset(buffer, 'X', sizeof buffer);
    ASSERT_EQ(getDescription(page, buffer, c.size, &revision, error), 0) << error;
    EXPECT_STREQ(buffer, c.text);
    EXPECT_EQ(buffer[c.size], 'X');
  }
  // A buffer of no bytes gets nothing at all.
  std::memset(buffer, 'X', sizeof buffer);
  ASSERT_EQ(getDescription(page, buffer, 0, &revision, error), 0) << error;
  EXPECT_EQ(buffer[0], 'X');
  // An empty description reads back as the default it stands for.
  EXPECT_EQ(Description(Page("")), "[include: [universe][tag][fulltext][highlight]]");
}

TEST_F(HostPages, LocationsInTheHitsAndPartitions) {
  Append("a apple");
  Append("b pear");
  Append("c apple");
  Append("d pear");
  ASSERT_NE(Binder("pear"), nullptr);
  SRVPAGE* page = Page("[include: [universe]]");
  // Hits are b and d: a stands before the first, b at the first, c after
  // the first, d at the second; the partition sets are the view and the
  // hits.
  struct Case {
    uint32_t ordinal;
    uint32_t hitPlace;
    uint16_t hitState;
  };
  const Case cases[] = {{0, 1, 0}, {1, 1, 1}, {2, 1, 2}, {3, 2, 1}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.ordinal);
    SRVLOCATION location;
    std::memset(&location, 0xAB, sizeof location);
    uint32_t revision = 0;
    ASSERT_EQ(getLocation(page, c.ordinal, &location, &revision, error), 0) << error;
    EXPECT_EQ(location.size, 0xABABu);
    EXPECT_EQ(location.hitPlace, c.hitPlace);
    EXPECT_EQ(location.hitState, c.hitState);
    EXPECT_EQ(location.pagePartitionPlace, c.ordinal + 1);
    EXPECT_EQ(location.pagePartitionState, 1u);
    EXPECT_EQ(location.queryPartitionPlace, c.hitPlace);
    EXPECT_EQ(location.queryPartitionState, c.hitState);
  }
  // Past the page: code 2 with its text, nothing written.
  SRVLOCATION location;
  std::memset(&location, 0xAB, sizeof location);
  uint32_t revision = 0;
  EXPECT_EQ(getLocation(page, 4, &location, &revision, error), 2);
  EXPECT_NE(std::string(error).find("outside the records of the page"), std::string::npos)
      << error;
  EXPECT_EQ(location.hitPlace, 0xABABABABu);
  EXPECT_EQ(getLocation(page, 0xFFFFFFFFu, &location, &revision, error), 2);

  // After the last hit; and in a query without hits every place is 0.
  destroyBinder(binder);
  binder = nullptr;
  ASSERT_NE(Binder("apple"), nullptr);
  page = Page("[include: [universe]]");
  ASSERT_EQ(getLocation(page, 3, &location, &revision, error), 0) << error;
  EXPECT_EQ(location.hitPlace, 2u);
  EXPECT_EQ(location.hitState, 2u);
  destroyBinder(binder);
  binder = nullptr;
  ASSERT_NE(Binder("nowhere"), nullptr);
  page = Page("[include: [universe]]");
  ASSERT_EQ(getLocation(page, 1, &location, &revision, error), 0) << error;
  EXPECT_EQ(location.hitPlace, 0u);
  EXPECT_EQ(location.hitState, 2u);
}

TEST_F(HostPages, RebuildsAreToldButFirstBuildsAreNot) {
  Append("\x07One\x07 apple");
  Append("\x07Two\x07 pear");
  ASSERT_NE(Binder("apple"), nullptr);
  SRVPAGE* page = Page("[include: [hitrecords]]");
  EXPECT_TRUE(notices.empty());
  uint32_t revision = 0;
  // The same text: the sets are built again and the page says so.
  ASSERT_EQ(changePage(page, "[include: [hitrecords]]", &revision, error), 0) << error;
  EXPECT_EQ(notices, (std::vector<Notice>{{page, 2, 0, 0}}));
  // Another text: the same handle lists what the new one selects.
  notices.clear();
  ASSERT_EQ(changePage(page, "[include: [universe]]", &revision, error), 0) << error;
  EXPECT_EQ(notices, (std::vector<Notice>{{page, 2, 0, 0}}));
  EXPECT_EQ(Listed(page), 2u);
  EXPECT_EQ(Description(page), "[include: [universe]]");
  // A text that does not parse leaves the page as it was.
  notices.clear();
  EXPECT_EQ(changePage(page, "[include: [bogus]]", &revision, error), 1);
  EXPECT_NE(std::string(error).find("at 10"), std::string::npos) << error;
  EXPECT_EQ(Description(page), "[include: [universe]]");
  EXPECT_EQ(Listed(page), 2u);
  // Null and empty texts are the default description.
  ASSERT_EQ(changePage(page, nullptr, &revision, error), 0) << error;
  EXPECT_EQ(Description(page), "[include: [universe][tag][fulltext][highlight]]");
  ASSERT_EQ(changePage(page, "", &revision, error), 0) << error;
  EXPECT_EQ(Listed(page), 2u);
}

TEST_F(HostPages, AFailedDescriptionChangeLeavesSetsThatStillRead) {
  // Enough records that the page's sets are kept in pages of their own.
  std::vector<std::string> expected;
  for (int i = 0; i < 600; ++i) {
    Append(i % 2 ? "pear" : "apple");
    if (i % 2 == 0) expected.push_back(IdText(m_records.back()));
  }
  ASSERT_NE(Binder("apple"), nullptr);
  // Two includes: the view is a union of the page's own.
  SRVPAGE* page = Page("[include: [hitrecords]][include: [tagged]]");
  uint32_t revision = 0;
  EXPECT_EQ(changePage(page, "[include: [bogus]]", &revision, error), 1);
  // Other pages' sets are built after it; the page still lists its own
  // records.
  Page("[include: [nottagged]][include: [hitrecords]]");
  Page("[include: [hitrecords]][include: [reconciled]]");
  logClear();
  ASSERT_EQ(logPageRecords(page, 0, 1000, &revision, error), 0) << error;
  EXPECT_EQ(Lines(logIds()), expected);
}

TEST_F(HostPages, RemovedPagesAreNoHandles) {
  ASSERT_NE(Binder(""), nullptr);
  SRVPAGE* page = Page("[include: [universe]]");
  SRVPAGE* other = Page("[include: [universe]]");
  uint32_t revision = 0x12345678;
  ASSERT_EQ(removePage(page, &revision, error), 0) << error;
  // The out revision is not written.
  EXPECT_EQ(revision, 0x12345678u);
  EXPECT_EQ(getCount(page, nullptr, &revision, error), 1);
  EXPECT_EQ(removePage(page, &revision, error), 1);
  SRVCOUNTS counts;
  EXPECT_EQ(getCount(other, &counts, &revision, error), 0) << error;
  // Pages go with their binder.
  destroyBinder(binder);
  binder = nullptr;
  EXPECT_EQ(getCount(other, &counts, &revision, error), 1);
}

TEST_F(HostPages, PartitionsAndPartitionRanges) {
  tagCRPID chapter = AddLevel("Chapter", "Root");
  const tagCRPID one = Append("\x07One\x07 apple", &chapter);
  const tagCRPID plain = Append("pear");
  Append("apple pear");
  const tagCRPID two = Append("\x07Two\x07 pear", &chapter);
  Append("cherry");
  const tagCRPID three = Append("\x07Three\x07 plum", &chapter);
  Append("plum");
  ASSERT_NE(Binder("[partition, Chapter] pear"), nullptr);
  SRVPAGE* all = Page("[include: [universe][partition]]");
  SRVPAGE* hits = Page("[include: [hitrecords]]");
  uint32_t revision = 0;
  tagCRPID partition{};
  ASSERT_EQ(getPartition(all, &partition, &revision, error), 0) << error;
  EXPECT_EQ(IdText(partition), IdText(chapter));
  // A page's partitions are the chapters that hold records of the page.
  EXPECT_EQ(Counts(all).pagePartitions, 3u);
  EXPECT_EQ(Counts(Page("[include: [hitrecords][partition]]")).pagePartitions, 2u);
  EXPECT_EQ(Counts(Page("[include: [hitrecords][partition]]")).queryPartitions, 2u);

  struct Case {
    SRVPAGE* page;
    tagCRPID record;
    uint32_t first, count;
  };
  const Case cases[] = {
      {all, one, 0, 3},
      {all, two, 3, 2},
      {all, three, 5, 2},
      {hits, one, 0, 2},    // pear, apple pear
      {hits, two, 2, 1},    // Two
      {hits, three, 0, 0},  // wholly after the page's records
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(IdText(c.record));
    uint32_t first = 99, count = 99;
    ASSERT_EQ(getPartitionRange(c.page, &c.record, &first, &count, &revision, error), 0) << error;
    EXPECT_EQ(first, c.first);
    EXPECT_EQ(count, c.count);
  }
  // A record that opens no section, and a record that does not exist.
  uint32_t first = 99, count = 99;
  EXPECT_EQ(getPartitionRange(all, &plain, &first, &count, &revision, error), 5);
  const tagCRPID missing{{7, 7, 7, 7}};
  EXPECT_EQ(getPartitionRange(all, &missing, &first, &count, &revision, error), 5);
  // Without a partition the id is zero.
  destroyBinder(binder);
  binder = nullptr;
  ASSERT_NE(Binder("pear"), nullptr);
  SRVPAGE* page = Page("[include: [universe][partition]]");
  std::memset(&partition, 0xAB, sizeof partition);
  ASSERT_EQ(getPartition(page, &partition, &revision, error), 0) << error;
  EXPECT_EQ(IdText(partition), "0.0.0.0");
  EXPECT_EQ(Counts(page).pagePartitions, Counts(page).viewRecords);
}

TEST_F(HostPages, LoggingAPagesRecords) {
  for (const char* text : {"a apple", "b pear", "c apple", "d pear", "e apple"}) Append(text);
  ASSERT_NE(Binder("apple"), nullptr);
  SRVPAGE* page = Page("[include: [hitrecords][fulltext]]");
  const std::vector<std::string> hits = {IdText(m_records[0]), IdText(m_records[2]),
                                         IdText(m_records[4])};
  struct Case {
    uint32_t first, count;
    uint16_t result;
    std::vector<std::string> logged;
  };
  const Case cases[] = {
      {0, 3, 0, hits},
      {0, 1000, 0, hits},
      {1, 1, 0, {hits[1]}},
      {1, 0xFFFFFFFFu, 0, {hits[1], hits[2]}},
      {2, 0, 0, {}},
      {3, 1, 2, {}},
      {0xFFFFFFFFu, 1, 2, {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::to_string(c.first) + " " + std::to_string(c.count));
    logClear();
    uint32_t revision = 0;
    EXPECT_EQ(logPageRecords(page, c.first, c.count, &revision, error), c.result) << error;
    EXPECT_EQ(Lines(logIds()), c.logged);
    // Every entry is of the page kind and carries the page's description.
    for (const std::string& line : Lines(logCalls())) {
      EXPECT_EQ(line.substr(line.find(' ', 7)), " 4 [include: [hitrecords][fulltext]]") << line;
    }
  }
}

}  // namespace
