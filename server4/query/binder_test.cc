// Binders over a corpus file: the binder sets shared by reference, a query
// installed in every page or in none, a refresh of a query that no longer
// parses, and what commit does to the pages' locked sets.
#include "server4/query/binder.h"
#include "server4/localsets/localsets.h"

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "server4/query/page.h"
#include "server4/query/queryerrors.h"
#include "server4/query/termsets_testutil.h"
#include "server4/service/handles.h"
#include "server4/sets/set.h"
#include "shared/exception.h"

extern void (*g_pfnAfterPageBuild)(CPage* page);

namespace {

class BinderResults : public termsets_test::TermSetCorpus {
 protected:
  void SetUp() override {
    TermSetCorpus::SetUp();
    const int a = Add("alpha beta");
    Add("alpha");
    Add("gamma");
    Index();
    ASSERT_EQ(a, 0);
    handle = std::make_unique<CorpusHandle>(session, corpus);
  }
  void TearDown() override {
    g_pfnAfterPageBuild = nullptr;
    if (binder) corpus->RemoveBinder(binder);
    delete binder;
    binder = nullptr;
    handle.reset();
    TermSetCorpus::TearDown();
  }

  CBinder* NewBinder(const char* query, std::vector<const char*> descriptions) {
    binder = new (corpus->GetHeap(), 0) CBinder(handle.get(), &PageProc,
                                                 reinterpret_cast<intptr_t>(this));
    corpus->AddBinder(binder);
    binder->SetNewQuery(query, 0);
    for (const char* d : descriptions) {
      auto* page = new (corpus->GetHeap(), 0) CPage;
      page->Construct(binder, d);
      pages.push_back(page);
    }
    return binder;
  }
  static void PageProc(intptr_t data, SRVPAGE*, uint32_t code, uint32_t, uint32_t) {
    reinterpret_cast<BinderResults*>(data)->codes.push_back(code);
  }

  SessionHandle session{nullptr, nullptr};
  std::unique_ptr<CorpusHandle> handle;
  CBinder* binder = nullptr;
  std::vector<CPage*> pages;
  std::vector<uint32_t> codes;
};

TEST_F(BinderResults, ResultsWithoutPartitionShareOneBinderSet) {
  NewBinder("alpha", {});
  CBinderSet* hits = binder->GetHitSet();
  ASSERT_NE(hits, nullptr);
  EXPECT_EQ(binder->GetPartitionHitSet(), hits);
  EXPECT_EQ(hits->GetRefCount(), 2);
  EXPECT_EQ(hits->GetCount(), 2u);
  EXPECT_EQ(binder->GetSetList().NumberOfItems(), 1);
  // A new query replaces both references with the new result.
  binder->SetNewQuery("gamma", 0);
  EXPECT_EQ(binder->GetSetList().NumberOfItems(), 1);
  EXPECT_EQ(binder->GetHitSet()->GetCount(), 1u);
  EXPECT_STREQ(binder->GetQueryText(), "gamma");
}

TEST_F(BinderResults, BinderSetsLiveWhileReferenced) {
  NewBinder("", {});
  const int before = binder->GetSetList().NumberOfItems();
  EXPECT_EQ(binder->AddNewSet(nullptr, 1), nullptr);
  // A set the binder set does not own outlives it (deleting this one
  // would be fatal); one it owns goes with the last reference.
  Set borrowed;
  borrowed.Construct(corpus->GetScratchTransaction(), static_cast<const VHANDLE*>(nullptr));
  CBinderSet* shared = binder->AddNewSet(&borrowed, 0);
  CBinderSet* first = binder->CopySet(shared);
  CBinderSet* second = shared;
  EXPECT_EQ(shared->GetRefCount(), 2);
  binder->DestroySet(&first);
  EXPECT_EQ(first, nullptr);
  EXPECT_EQ(binder->GetSetList().NumberOfItems(), before + 1);
  binder->DestroySet(&second);
  EXPECT_EQ(binder->GetSetList().NumberOfItems(), before);
  binder->DestroySet(&second);
  // Changing a borrowed set changes a copy of it: the owner's set stays.
  CBinderSet* changed = binder->AddNewSet(&borrowed, 0);
  changed->AddRecord(corpus, tumblers[2], 0);
  EXPECT_EQ(changed->GetCount(), 1u);
  EXPECT_EQ(borrowed.GetCount(), 0u);
  EXPECT_EQ(changed->OwnsSet(), 1);
  binder->DestroySet(&changed);
  // The empty and full sets are the binder's own.
  CBinderSet* full = binder->CreateFullSet();
  CBinderSet* none = binder->CreateEmptySet();
  EXPECT_EQ(full->GetCount(), 3u);
  EXPECT_EQ(none->GetCount(), 0u);
  binder->DestroySet(&full);
  binder->DestroySet(&none);
  EXPECT_EQ(binder->GetSetList().NumberOfItems(), before);
}

TEST_F(BinderResults, AFailedBuildLeavesEveryPageAsItWas) {
  NewBinder("alpha", {"[include: [hitrecords]]", "[include: [hitrecords]]"});
  std::vector<CBinderSet*> views;
  for (CPage* page : pages) {
    views.push_back(page->GetViewSet());
    ASSERT_EQ(page->GetViewSet()->GetCount(), 2u);
  }
  CBinderSet* hits = binder->GetHitSet();
  const int sets = binder->GetSetList().NumberOfItems();
  CQueryTree* tree = binder->GetQueryTree();
  // The second page's build fails.
  static CPage* failing;
  failing = pages[1];
  g_pfnAfterPageBuild = [](CPage* page) {
    if (page == failing) CException::Throw(1, false, 4321, "build failed");
  };
  try {
    binder->SetNewQuery("gamma", 0);
    FAIL() << "the build did not fail";
  } catch (const CException& e) {
    EXPECT_EQ(e.GetPosition(), 4321);
  }
  for (size_t i = 0; i < pages.size(); ++i) {
    EXPECT_EQ(pages[i]->GetViewSet(), views[i]) << i;
    EXPECT_EQ(pages[i]->GetPendingViewSet(), nullptr) << i;
    EXPECT_EQ(pages[i]->GetViewSet()->GetCount(), 2u) << i;
  }
  EXPECT_EQ(binder->GetHitSet(), hits);
  EXPECT_EQ(binder->GetQueryTree(), tree);
  EXPECT_STREQ(binder->GetQueryText(), "alpha");
  EXPECT_EQ(binder->GetSetList().NumberOfItems(), sets);
  EXPECT_TRUE(codes.empty());
  // Without the failure the same change reaches every page.
  g_pfnAfterPageBuild = nullptr;
  binder->SetNewQuery("gamma", 0);
  for (CPage* page : pages) EXPECT_EQ(page->GetViewSet()->GetCount(), 1u);
  EXPECT_EQ(codes, (std::vector<uint32_t>{2, 2}));
}

TEST_F(BinderResults, ARefreshOfAQueryThatNoLongerParsesHasNoHits) {
  NewBinder("alpha", {"[include: [hitrecords]]"});
  // Given anew, the text is the caller's error, in the parser's words.
  try {
    binder->SetNewQuery("[and: alpha", 0);
    FAIL() << "the text parsed";
  } catch (const CException& e) {
    EXPECT_EQ(e.GetType(), 1);
    EXPECT_EQ(e.GetPosition(), kPlaceBinderQuery);
  }
  EXPECT_EQ(binder->GetHitSet()->GetCount(), 2u);
  // On a refresh it simply finds nothing.
  binder->SetNewQuery("[and: alpha", 1);
  EXPECT_EQ(binder->GetHitSet()->GetCount(), 0u);
  EXPECT_EQ(pages[0]->GetViewSet()->GetCount(), 0u);
  EXPECT_STREQ(binder->GetQueryText(), "[and: alpha");
  binder->Refresh();
  EXPECT_EQ(binder->GetHitSet()->GetCount(), 0u);
}

TEST_F(BinderResults, CommitDropsTheLockedSetsAndRefreshRunsTheQuery) {
  NewBinder("alpha", {"[include: [universe]]", "[include: [hitrecords]]"});
  for (CPage* page : pages) *page->LockedSetSlot() = binder->CreateEmptySet();
  CCorpusBinder* ops = binder;  // as the corpus's commit reaches it
  ops->DropLockedSets();
  for (CPage* page : pages) EXPECT_EQ(page->GetLockedSet(), nullptr);
  codes.clear();
  ops->Refresh();
  // A refresh rebuilds every page.
  EXPECT_EQ(codes, (std::vector<uint32_t>{2, 2}));
  EXPECT_EQ(binder->GetHitSet()->GetCount(), 2u);
}

}  // namespace

namespace {

// Tumblers of the records in a set, in order.
std::vector<uint32_t> Seconds(CSmartSet* set) {
  std::unique_ptr<CSmartSet> owned(set);
  std::vector<uint32_t> out;
  if (!set || !set->Reset()) return out;
  do {
    CTumbler t;
    set->GetCurrent(&t);
    out.push_back(t.GetValues()[t.Depth() - 1]);
  } while (set->SeekForward(1));
  return out;
}

TEST_F(BinderResults, ASelectedQueryRunsInsideTheTaggedRanges) {
  NewBinder("", {});
  // Without a security query or tagged ranges the query runs over every
  // record.
  EXPECT_EQ(binder->GetUniverse(0), nullptr);
  EXPECT_EQ(binder->GetUniverse(1), nullptr);
  // Ranges tagged around the second record: a selected query runs there,
  // any other over every record still.
  auto* ranges = new (corpus->GetHeap(), 0) CRangeSet;
  ranges->setRelease(1);
  CTumbler after = tumblers[1];
  after.GetValues()[after.Depth() - 1] += 1;
  ranges->ConstructAdd(corpus->GetScratchTransaction(), nullptr, &tumblers[1], &after);
  binder->SetTocTaggedRanges(ranges);
  const uint32_t second = tumblers[1].GetValues()[tumblers[1].Depth() - 1];
  EXPECT_EQ(Seconds(binder->GetUniverse(1)), std::vector<uint32_t>{second});
  EXPECT_EQ(binder->GetUniverse(0), nullptr);
  binder->SetNewQuery("[selected][or: alpha gamma]", 0);
  EXPECT_EQ(binder->GetSelected(), 1);
  EXPECT_EQ(binder->GetHitSet()->GetCount(), 1u);
  binder->SetNewQuery("[or: alpha gamma]", 0);
  EXPECT_EQ(binder->GetSelected(), 0);
  EXPECT_EQ(binder->GetHitSet()->GetCount(), 3u);
}

}  // namespace

namespace {

TEST_F(BinderResults, ARecordAddedThroughAPageJoinsEveryIncludeOfIt) {
  NewBinder("alpha", {"[include: [hitrecords]][include: [reconciled]]",
                      "[include: [universe]][include: [hitrecords]]", "[include: [hitrecords]]"});
  CTumbler t = tumblers[2];
  t.GetValues()[t.Depth() - 1] += 1;
  const tagCRPID none{};
  codes.clear();
  binder->AddRecord(pages[0], t, none);
  // The acting page lists it in both includes and its view, and hears
  // nothing; the universe include of the second page takes it, the hits
  // of either page do not.
  EXPECT_TRUE(pages[0]->GetInclude(0)->m_pSet->IsMember(t));
  EXPECT_TRUE(pages[0]->GetInclude(1)->m_pSet->IsMember(t));
  EXPECT_TRUE(pages[0]->GetViewSet()->IsMember(t));
  EXPECT_TRUE(pages[1]->GetViewSet()->IsMember(t));
  EXPECT_FALSE(pages[1]->GetInclude(1)->m_pSet->IsMember(t));
  EXPECT_FALSE(pages[2]->GetViewSet()->IsMember(t));
  EXPECT_EQ(codes, std::vector<uint32_t>{0});

  codes.clear();
  binder->RemoveRecord(pages[2], t, none);
  for (int i = 0; i < 2; ++i) {
    EXPECT_FALSE(pages[i]->GetViewSet()->IsMember(t)) << i;
    EXPECT_FALSE(pages[i]->GetInclude(0)->m_pSet->IsMember(t)) << i;
    EXPECT_FALSE(pages[i]->GetInclude(1)->m_pSet->IsMember(t)) << i;
  }
  EXPECT_EQ(codes, (std::vector<uint32_t>{1, 1}));
  // A record no page lists: nothing to say.
  codes.clear();
  binder->RemoveRecord(nullptr, t, none);
  EXPECT_TRUE(codes.empty());
}

}  // namespace

namespace {

TEST_F(BinderResults, ReconcileSetsAreFetchedOnUseAndDroppedWhenMarksChange) {
  NewBinder("", {});
  EXPECT_EQ(binder->GetReconciledSet(), nullptr);
  binder->BuildReconcileSets();
  ASSERT_NE(binder->GetReconciledSet(), nullptr);
  ASSERT_NE(binder->GetReconcileNeededSet(), nullptr);
  EXPECT_EQ(binder->GetReconciledSet()->GetCount(), 0u);
  Set* held = binder->GetReconciledSet();
  binder->BuildReconcileSets();
  EXPECT_EQ(binder->GetReconciledSet(), held);
  // A record marked: the corpus has every binder drop its copies, and the
  // next use sees the mark.
  CTransactionLocalSets(corpus->GetChangesTransaction())
      .AddRecordToLocalSet(kStreamReconciled, &tumblers[1]);
  CTransactionLocalSets(corpus->GetChangesTransaction())
      .AddRecordToLocalSet(kStreamReconcileNeeded, &tumblers[0]);
  corpus->Reconciler()._FlushBinderReconcileSets();
  EXPECT_EQ(binder->GetReconciledSet(), nullptr);
  EXPECT_EQ(binder->GetReconcileNeededSet(), nullptr);
  binder->BuildReconcileSets();
  EXPECT_EQ(binder->GetReconciledSet()->GetCount(), 1u);
  EXPECT_EQ(binder->GetReconcileNeededSet()->GetCount(), 1u);
  uint32_t ordinal = 0;
  EXPECT_EQ(binder->GetReconciledSet()->FindTumbler(&tumblers[1], &ordinal), 0);
}

}  // namespace

namespace {

TEST_F(BinderResults, AQueryChangeReachesOnlyThePagesThatShowIt) {
  // Pages over every record: plain, showing hit counts, with partitions.
  NewBinder("alpha", {"[include: [universe]]", "[include: [universe][hitcount]]",
                      "[include: [universe][partition]]", "[include: [hitrecords]]"});
  std::vector<CBinderSet*> views;
  for (CPage* page : pages) views.push_back(page->GetViewSet());
  codes.clear();
  binder->SetNewQuery("gamma", 0);
  // The plain page and the partitioned one (the partition did not change)
  // keep their sets and hear nothing; the page of hit counts must be read
  // again (code 3); the page of hits is rebuilt (code 2).
  EXPECT_EQ(pages[0]->GetViewSet(), views[0]);
  EXPECT_EQ(pages[1]->GetViewSet(), views[1]);
  EXPECT_EQ(pages[2]->GetViewSet(), views[2]);
  EXPECT_NE(pages[3]->GetViewSet(), views[3]);
  EXPECT_EQ(pages[3]->GetViewSet()->GetCount(), 1u);
  EXPECT_EQ(codes, (std::vector<uint32_t>{3, 2}));
}

}  // namespace
