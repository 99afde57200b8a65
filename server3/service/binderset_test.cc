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
                                "[include: [universe]][include: [hitrecords]]", "[include: [toc: 1]]"};
  HSRV3PAGE pages[5] = {};
  HSRV3BINDER handle = nullptr;
  char error[512] = "";
  ASSERT_EQ(SRV_CREATEBINDER(reinterpret_cast<HSRV3CORPUS>(open), "cat", 5, descriptions, nullptr, 0, pages, &handle,
                             nullptr, error),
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

}  // namespace
}  // namespace v3
