// Binders as a host sees them: created over a corpus with a query and
// pages, told of records added, removed and moved, refreshed and destroyed.
// The library is loaded with dlopen from a folder of its own and reached
// only through the public header's names.
#include <dlfcn.h>
#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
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
constexpr uint32_t kAll = 0xFFFFFFFFu;

class HostBinders : public hosttest::ServerHost {
 protected:
  HostBinders() : ServerHost("arbor-binders", "binders.crp") {}
  void SetUp() override {
    // The test log driver hears the queries binders run.
    const std::string driver = arbortest::BinDir() + "/test_server_logdriver.so";
    ASSERT_TRUE(WriteOption(3, kDrivers, "binders", driver.c_str()));
    m_log = dlopen(driver.c_str(), RTLD_NOW | RTLD_LOCAL);
    ASSERT_NE(m_log, nullptr) << dlerror();
    logCalls = reinterpret_cast<const char* (*)()>(dlsym(m_log, "TestLog_Calls"));
    logClear = reinterpret_cast<void (*)()>(dlsym(m_log, "TestLog_Clear"));
    ServerHost::SetUp();
    if (HasFatalFailure()) return;
    refresh = Sym<PFN_SRV_REFRESHCORPUS>("SRV_REFRESHCORPUS");
  }
  void TearDown() override {
    ServerHost::TearDown();
    if (m_log) dlclose(m_log);
    DeleteOption(3, kDrivers, "binders");
  }

  static void PageProc(intptr_t data, SRVPAGE* page, uint32_t code, uint32_t position,
                       uint32_t count) {
    auto* self = reinterpret_cast<HostBinders*>(data);
    self->notices.push_back({page, code, position, count});
    if (self->insideCallback) self->insideCallback(self);
  }

  // A binder over the corpus with the query and one page per description.
  SRVBINDER* Binder(const char* query, const std::vector<const char*>& descriptions,
                    std::vector<SRVPAGE*>* pages = nullptr) {
    return CreateBinder(corpus, query, descriptions, pages, &PageProc,
                        reinterpret_cast<intptr_t>(this));
  }

  // Creates, writes and closes a record after `place` through `page`.
  tagCRPID Add(const std::string& text, const tagCRPID* place = nullptr, SRVPAGE* page = nullptr,
               tagCRPID* level = nullptr) {
    return WriteRecord(corpus, text, place, level, page);
  }
  // Opens the record and closes it again with another level.
  void Move(const tagCRPID& id, tagCRPID* level, SRVPAGE* page = nullptr) {
    SRVRECORD* record = nullptr;
    uint32_t revision = 0;
    ASSERT_EQ(openRecord(corpus, page, &id, &record, &revision, error), 0) << error;
    closeRecord(record, level, nullptr);
  }
  uint16_t Remove(const tagCRPID& id, SRVPAGE* page = nullptr) {
    uint32_t revision = 0;
    return destroyRecord(corpus, page, &id, &revision, error);
  }
  // The query lines the log driver heard.
  std::vector<std::string> LoggedQueries() {
    std::vector<std::string> out;
    const std::string calls = logCalls();
    for (size_t at = 0, end; (end = calls.find('\n', at)) != std::string::npos; at = end + 1) {
      const std::string line = calls.substr(at, end - at);
      if (line.rfind("query ", 0) == 0) out.push_back(line.substr(line.find(' ', 6) + 1));
    }
    return out;
  }

  // Calls guarded entry points from inside a page callback.
  static void CallGuarded(HostBinders* self) {
    SRVBINDER* other = nullptr;
    uint32_t revision = 0;
    char error[SRV_ERRORBUFFER_SIZE] = "";
    self->insideResult = self->createBinder(self->corpus, "apple", 0, nullptr, nullptr, 0,
                                            nullptr, &other, &revision, error);
    SRVCOUNTS counts;
    self->insideCount = self->getCount(self->m_pages[0], &counts, &revision, error);
  }

  void* m_log = nullptr;
  const char* (*logCalls)() = nullptr;
  void (*logClear)() = nullptr;
  void (*insideCallback)(HostBinders*) = nullptr;
  uint16_t insideResult = 0;
  uint16_t insideCount = 0;
  std::vector<SRVPAGE*> m_pages;
  PFN_SRV_REFRESHCORPUS refresh = nullptr;
};

TEST_F(HostBinders, QueriesAreEvaluatedAndLoggedWithAnyNumberOfPages) {
  const tagCRPID a = Add("\x07One\x07 apple pear");
  Add("\x07Two\x07 pear", &a);
  logClear();
  // No pages at all: the query still runs and is logged.
  SRVBINDER* none = Binder("apple", {});
  ASSERT_NE(none, nullptr);
  EXPECT_EQ(LoggedQueries(), std::vector<std::string>{"apple"});
  destroyBinder(none);

  // An empty query has no hits; a page over the universe still lists all.
  std::vector<SRVPAGE*> pages;
  SRVBINDER* empty = Binder("", {"[include: [universe]]", "[include: [hitrecords]]"}, &pages);
  ASSERT_NE(empty, nullptr);
  EXPECT_EQ(Counts(pages[0]).hits, 0u);
  EXPECT_EQ(Counts(pages[0]).viewRecords, 2u);
  EXPECT_EQ(Counts(pages[1]).viewRecords, 0u);
  SRVBINDER* pear = Binder("pear", {"[include: [hitrecords]]"}, &pages);
  EXPECT_EQ(Counts(pages[0]).hits, 2u);
  EXPECT_EQ(Counts(pages[0]).viewRecords, 2u);
  EXPECT_EQ(LoggedQueries(), (std::vector<std::string>{"apple", "", "pear"}));
  // First builds tell the host nothing.
  EXPECT_TRUE(notices.empty());
  destroyBinder(empty);
  destroyBinder(pear);
  // A destroyed binder is no handle any more; destroying again is harmless.
  destroyBinder(pear);
  EXPECT_EQ(getCount(pages[0], nullptr, nullptr, error), 1);
}

TEST_F(HostBinders, CreationFailuresLeaveNothingBehind) {
  SRVBINDER* binder = reinterpret_cast<SRVBINDER*>(0x1);
  uint32_t revision = 0;
  SRVPAGE* pages[2] = {};
  // A query that does not parse is the caller's error in the parser's words.
  const char* one[] = {"[include: [universe]]"};
  EXPECT_EQ(createBinder(corpus, "[and: apple", 1, one, nullptr, 0, pages, &binder, &revision,
                         error),
            1);
  EXPECT_EQ(binder, reinterpret_cast<SRVBINDER*>(0x1));
  // A page description that does not parse: the pages built before it are
  // gone with the binder.
  const char* two[] = {"[include: [universe]]", "[include: [include]]"};
  EXPECT_EQ(createBinder(corpus, "apple", 2, two, nullptr, 0, pages, &binder, &revision, error),
            1);
  EXPECT_EQ(pages[0], nullptr);
  EXPECT_EQ(binder, reinterpret_cast<SRVBINDER*>(0x1));
  // No room for the handles.
  EXPECT_EQ(createBinder(corpus, "apple", 1, one, nullptr, 0, nullptr, &binder, &revision, error),
            1);
  EXPECT_EQ(createBinder(corpus, "apple", 0, nullptr, nullptr, 0, nullptr, nullptr, &revision,
                         error),
            1);
}

TEST_F(HostBinders, RecordsAddedReachThePagesThatTakeThem) {
  const tagCRPID a = Add("\x07One\x07 apple");
  std::vector<SRVPAGE*> pages;
  // The acting page selects only hits; another page of hits; a page over
  // every record.
  SRVBINDER* binder = Binder(
      "apple", {"[include: [hitrecords]]", "[include: [hitrecords]]", "[include: [universe]]"},
      &pages);
  ASSERT_NE(binder, nullptr);
  ASSERT_EQ(Counts(pages[2]).viewRecords, 1u);
  const tagCRPID b = Add("\x07Two\x07 pear", &a, pages[0]);
  // The acting page lists the record whatever it selects, and hears
  // nothing; the universe page hears code 0 at the new record's place; the
  // other page of hits took nothing and hears nothing.
  EXPECT_EQ(Counts(pages[0]).viewRecords, 2u);
  EXPECT_EQ(Counts(pages[1]).viewRecords, 1u);
  EXPECT_EQ(Counts(pages[2]).viewRecords, 2u);
  EXPECT_EQ(notices, (std::vector<Notice>{{pages[2], 0, 1, 1}}));

  // Deleting a record removes it where it is listed: the pages that list
  // it hear code 1 at its old place, the acting page and the pages that
  // never listed it hear nothing.
  notices.clear();
  EXPECT_EQ(Remove(b, pages[1]), 0) << error;
  EXPECT_EQ(notices, (std::vector<Notice>{{pages[0], 1, 1, 1}, {pages[2], 1, 1, 1}}));
  EXPECT_EQ(Counts(pages[0]).viewRecords, 1u);
  EXPECT_EQ(Counts(pages[2]).viewRecords, 1u);
  notices.clear();
  EXPECT_EQ(Remove(a, pages[2]), 0) << error;
  EXPECT_EQ(notices, (std::vector<Notice>{{pages[0], 1, 0, 1}, {pages[1], 1, 0, 1}}));
  EXPECT_EQ(Counts(pages[0]).hits, 0u);
  destroyBinder(binder);
}

TEST_F(HostBinders, RecordsMovedBetweenLevelsFollowTheTableOfContents) {
  tagCRPID chapter = AddLevel("Chapter", "Root");
  const tagCRPID a = Add("\x07One\x07 apple", nullptr, nullptr, &chapter);
  const tagCRPID b = Add("\x07Two\x07 pear", &a);
  std::vector<SRVPAGE*> pages;
  SRVBINDER* binder = Binder("apple", {"[include: [toc, 1]]", "[include: [universe]]"}, &pages);
  ASSERT_NE(binder, nullptr);
  ASSERT_EQ(Counts(pages[0]).viewRecords, 1u);
  // The plain record becomes a chapter heading: the contents page takes it
  // (code 0 at its place); the universe page lists it already (code 3).
  Move(b, &chapter);
  EXPECT_EQ(notices, (std::vector<Notice>{{pages[0], 0, 1, 1}, {pages[1], 3, 1, 1}}));
  EXPECT_EQ(Counts(pages[0]).viewRecords, 2u);
  // And back: the contents page drops it (code 1 at its old place).
  notices.clear();
  Move(b, nullptr);
  ASSERT_GE(notices.size(), 2u);
  EXPECT_EQ(notices[notices.size() - 2], (Notice{pages[0], 1, 1, 1}));
  EXPECT_EQ(notices.back(), (Notice{pages[1], 3, 1, 1}));
  EXPECT_EQ(Counts(pages[0]).viewRecords, 1u);
  // Moved through a page, that page hears nothing of its own change.
  notices.clear();
  Move(b, &chapter, pages[0]);
  for (const Notice& n : notices) EXPECT_NE(n.page, pages[0]) << n;
  EXPECT_EQ(Counts(pages[0]).viewRecords, 2u);
  destroyBinder(binder);
}

TEST_F(HostBinders, ARecordMovedOutOfTheContentsStaysWhereAnotherIncludeListsIt) {
  tagCRPID chapter = AddLevel("Chapter", "Root");
  const tagCRPID a = Add("\x07One\x07 apple", nullptr, nullptr, &chapter);
  const tagCRPID b = Add("\x07Two\x07 pear", &a, nullptr, &chapter);
  Add("plain", &b);
  std::vector<SRVPAGE*> pages;
  // The universe include lists every record, the contents include the
  // chapters, the hit include the records with pear.
  SRVBINDER* binder = Binder(
      "pear",
      {"[include: [universe]][include: [toc, 1]]", "[include: [hitrecords]][include: [toc, 1]]"},
      &pages);
  ASSERT_NE(binder, nullptr);
  ASSERT_EQ(Counts(pages[0]).viewRecords, 3u);
  ASSERT_EQ(Counts(pages[1]).viewRecords, 2u);
  // Two is a chapter no more: both pages still list it through their other
  // include, so it is changed, not removed.
  notices.clear();
  Move(b, nullptr);
  EXPECT_EQ(notices, (std::vector<Notice>{{pages[0], 3, 1, 1}, {pages[1], 3, 1, 1}}));
  EXPECT_EQ(Counts(pages[0]).viewRecords, 3u);
  EXPECT_EQ(Counts(pages[1]).viewRecords, 2u);
  // A chapter again: the contents includes take it back, the pages list it
  // already.
  notices.clear();
  Move(b, &chapter);
  EXPECT_EQ(notices, (std::vector<Notice>{{pages[0], 3, 1, 1}, {pages[1], 3, 1, 1}}));
  EXPECT_EQ(Counts(pages[0]).viewRecords, 3u);
  EXPECT_EQ(Counts(pages[1]).viewRecords, 2u);
  // Out of the contents, and the contents alone listed it: removed.
  notices.clear();
  Move(a, nullptr);
  EXPECT_EQ(notices, (std::vector<Notice>{{pages[0], 3, 0, 1}, {pages[1], 1, 0, 1}}));
  EXPECT_EQ(Counts(pages[1]).viewRecords, 1u);
  destroyBinder(binder);
}

TEST_F(HostBinders, ARefreshThatFailsKeepsWhatEarlierBindersInstalled) {
  // Enough records that the binders' sets are kept in pages of their own.
  std::vector<std::string> apples;
  tagCRPID last{};
  for (int i = 0; i < 600; ++i) {
    last = Add(i % 2 ? "pear" : "apple", i ? &last : nullptr);
    if (i % 2 == 0) apples.push_back(IdText(last));
  }
  std::vector<SRVPAGE*> pages;
  SRVBINDER* first = Binder("apple", {"[include: [hitrecords]][include: [tagged]]"}, &pages);
  SRVBINDER* second = Binder("pear", {"[include: [universe]]"});
  // The first binder's page hears its rebuild; from then on the log fails,
  // and with it the second binder's refresh.
  insideCallback = [](HostBinders*) { setenv("ARBOR_TESTLOG_FAIL", "1", 1); };
  uint32_t revision = 0;
  EXPECT_EQ(refresh(corpus, &revision, error), 3);
  insideCallback = nullptr;
  unsetenv("ARBOR_TESTLOG_FAIL");
  // Sets built after it; the first binder's page still lists its hits.
  SRVBINDER* third = Binder("pear", {"[include: [nottagged]][include: [hitrecords]]"});
  auto logPageRecords = Sym<PFN_SRV_LOGPAGERECORDS>("SRV_LOGPAGERECORDS");
  auto recordIds = reinterpret_cast<const char* (*)()>(dlsym(m_log, "TestLog_RecordIds"));
  logClear();
  ASSERT_EQ(logPageRecords(pages[0], 0, 1000, &revision, error), 0) << error;
  std::vector<std::string> logged;
  const std::string ids = recordIds();
  for (size_t at = 0, end; (end = ids.find('\n', at)) != std::string::npos; at = end + 1) {
    logged.push_back(ids.substr(at, end - at));
  }
  EXPECT_EQ(logged, apples);
  for (SRVBINDER* b : {first, second, third}) destroyBinder(b);
}

TEST_F(HostBinders, APageCallbackCannotCallGuardedEntryPoints) {
  const tagCRPID a = Add("\x07One\x07 apple");
  std::vector<SRVPAGE*> pages;
  SRVBINDER* binder = Binder("apple", {"[include: [universe]]"}, &pages);
  ASSERT_NE(binder, nullptr);
  insideCallback = &CallGuarded;
  m_pages = pages;
  Add("\x07Two\x07 pear", &a);
  ASSERT_EQ(notices.size(), 1u);
  EXPECT_EQ(insideResult, 3);
  EXPECT_EQ(insideCount, 3);
  insideCallback = nullptr;
  // Outside the callback the same calls work again.
  EXPECT_EQ(Counts(pages[0]).viewRecords, 2u);
  destroyBinder(binder);
}

TEST_F(HostBinders, RefreshRunsEveryQueryAgain) {
  const tagCRPID a = Add("\x07One\x07 apple");
  Commit();
  std::vector<SRVPAGE*> pages;
  SRVBINDER* binder = Binder("apple", {"[include: [hitrecords]]", "[include: [universe]]"},
                             &pages);
  ASSERT_NE(binder, nullptr);
  EXPECT_EQ(Counts(pages[0]).hits, 1u);
  // A second apple is indexed by the commit; the binder's hits stay as
  // they were until the refresh runs the query again.
  Add("\x07Two\x07 apple", &a);
  Commit();
  EXPECT_EQ(Counts(pages[0]).hits, 1u);
  notices.clear();
  logClear();
  uint32_t revision = 0;
  ASSERT_EQ(refresh(corpus, &revision, error), 0) << error;
  EXPECT_EQ(Counts(pages[0]).hits, 2u);
  EXPECT_EQ(Counts(pages[0]).viewRecords, 2u);
  // Both pages are rebuilt (the revision changed) and say so.
  EXPECT_EQ(notices, (std::vector<Notice>{{pages[0], 2, 0, 0}, {pages[1], 2, 0, 0}}));
  EXPECT_EQ(LoggedQueries(), std::vector<std::string>{"apple"});
  destroyBinder(binder);
}

TEST_F(HostBinders, BindersCloseWithTheirCorpus) {
  Add("\x07One\x07 apple");
  std::vector<SRVPAGE*> pages;
  SRVBINDER* binder = Binder("apple", {"[include: [universe]]"}, &pages);
  ASSERT_NE(binder, nullptr);
  close(corpus);
  corpus = nullptr;
  // The binder and its pages went with the corpus.
  destroyBinder(binder);
  EXPECT_EQ(getCount(pages[0], nullptr, nullptr, error), 1);
}

}  // namespace
