// The engine sets behind binders, with the server linked into the test:
// pages share sets by reference, and whatever a binder held goes exactly
// once when the binder goes, the query changes or a page is removed.
#include <gtest/gtest.h>

#include <set>
#include <vector>

#include "absrv3sb.h"
#include "server3/engine/handlers.h"
#include "server3/fixture/minimal.h"
#include "server3/service/binder.h"
#include "server3/service/page.h"
#include "server3/service/querytest.h"
#include "server3/service/setstubs.h"

namespace v3 {
namespace {

std::unique_ptr<v3fixture::FixtureCorpus> Corpus() {
  auto c = v3fixture::MinimalCorpus(16);
  c->AddLevel({2}, 101, "Chapter");
  v3fixture::RecordOptions chapter;
  chapter.level = 101;
  c->AddRecordContent({1}, v3fixture::Content().Heading("A").Text("cat").End(), chapter);
  c->AddRecordContent({2}, v3fixture::Content().Heading("B").Text("dog").End(), chapter);
  c->AddTextTerm(v3fixture::kTextFieldId, "cat", {{1}});
  c->AddTextTerm(v3fixture::kTextFieldId, "dog", {{2}});
  return c;
}

// The engine handles the binder's sets stand for, each checked live and
// held by one binder set only.
std::vector<void*> Handles(const CBinder& binder) {
  std::vector<void*> out;
  std::set<void*> seen;
  for (TDListIterator<CBinderSet> it(binder.Sets()); CBinderSet* s = it.Current(); ++it) {
    EXPECT_NE(LiveSetHandle(s->Handle()), nullptr);
    EXPECT_TRUE(seen.insert(s->Handle()).second) << "two binder sets over one engine set";
    EXPECT_GE(s->References(), 1);
    out.push_back(s->Handle());
  }
  return out;
}

size_t LiveCount(const std::vector<void*>& handles) {
  size_t n = 0;
  for (void* h : handles) n += LiveSetHandle(h) != nullptr;
  return n;
}

TEST(BinderSets, EachEngineSetGoesOnceWhateverSharesIt) {
  v3test::QueryServer server;
  auto corpus = Corpus();
  CCorpus* open = server.Open(*corpus, "S.CRP");
  ASSERT_NE(open, nullptr);
  const char* descriptions[] = {"[include: [hitrecords]]", "[include: [hitrecords]]", nullptr,
                                "[include: [universe]][include: [hitrecords]]",
                                "[include: [toc: 1]]"};
  HSRV3PAGE pages[5] = {};
  HSRV3BINDER handle = nullptr;
  char error[512] = "";
  ASSERT_EQ(SRV_CREATEBINDER(reinterpret_cast<HSRV3CORPUS>(open), "cat", 5, descriptions, nullptr,
                             0, pages, &handle, nullptr, error),
            0)
      << error;
  auto* binder = reinterpret_cast<CBinder*>(handle);
  // A one-group page's view is its group's set: one engine set, two
  // references.
  auto* first = reinterpret_cast<CPage*>(pages[0]);
  EXPECT_EQ(first->View(), first->Groups()[0].current);
  EXPECT_EQ(first->View()->References(), 2);
  const std::vector<void*> before = Handles(*binder);

  // A new query replaces the hits and what was built from them.
  ASSERT_EQ(SRV_CHANGEQUERY(handle, "dog", nullptr, 0, nullptr, error), 0) << error;
  const std::vector<void*> after = Handles(*binder);
  const std::set<void*> kept(after.begin(), after.end());
  for (void* h : before) {
    if (!kept.count(h)) {
      EXPECT_EQ(LiveSetHandle(h), nullptr) << "a set the binder let go of stays";
    }
  }
  // Removing a page drops its references only.
  ASSERT_EQ(SRV_REMOVEPAGE(pages[1], nullptr, error), 0) << error;
  EXPECT_EQ(first->View()->References(), 2);
  const std::vector<void*> remaining = Handles(*binder);
  ASSERT_FALSE(remaining.empty());

  SRV_DESTROYBINDER(handle);
  EXPECT_EQ(LiveCount(remaining), 0u);
  EXPECT_EQ(LiveCount(after), 0u);
}

// The stubs of the one-record set messages over a page's engine set.
TEST(BinderSets, OneRecordIsAddedFoundAndRemovedThroughTheSetStubs) {
  v3test::QueryServer server;
  auto corpus = Corpus();
  CCorpus* open = server.Open(*corpus, "S.CRP");
  ASSERT_NE(open, nullptr);
  const char* descriptions[] = {"[include: [hitrecords]]"};
  HSRV3PAGE page = nullptr;
  HSRV3BINDER handle = nullptr;
  char error[512] = "";
  ASSERT_EQ(SRV_CREATEBINDER(reinterpret_cast<HSRV3CORPUS>(open), "cat", 1, descriptions, nullptr,
                             0, &page, &handle, nullptr, error),
            0)
      << error;
  void* hits = reinterpret_cast<CPage*>(page)->View()->Handle();
  uint32_t count = 0;
  ASSERT_EQ(AESETORDER(hits, &count), 0);
  ASSERT_EQ(count, 1u) << "record 1 holds cat";
  const uint8_t second[] = {1, 0, 2, 0, 0, 0};  // [2] as a message tumbler
  uint32_t position = 99;
  EXPECT_EQ(AESETRECORDADD(hits, second, &position), 0) << AEGETLASTERROR();
  EXPECT_EQ(position, 1u);
  ASSERT_EQ(AESETORDER(hits, &count), 0);
  EXPECT_EQ(count, 2u);
  uint32_t found = 99, there = 99;
  EXPECT_EQ(AESETMATCHFIND(hits, 1, hits, 1, &found, &there), 0) << AEGETLASTERROR();
  EXPECT_EQ(found, 1u);
  EXPECT_EQ(there, 1u);
  EXPECT_EQ(AESETRECORDREMOVE(hits, second, &position), 0) << AEGETLASTERROR();
  EXPECT_EQ(position, 1u);
  ASSERT_EQ(AESETORDER(hits, &count), 0);
  EXPECT_EQ(count, 1u);
  // A handle that is no set: the stub answers the failure and writes nothing.
  position = 77;
  EXPECT_NE(AESETRECORDADD(descriptions, second, &position), 0);
  EXPECT_EQ(position, 77u);
  SRV_DESTROYBINDER(handle);
}

}  // namespace
}  // namespace v3
