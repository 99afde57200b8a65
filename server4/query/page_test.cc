// Pages over a corpus file: the sets an include builds from the page's own
// tagged records, what a description change keeps, pending sets dropped by
// a rollback, and the pages following table-of-contents tagging of the
// whole corpus.
#include "server4/query/page.h"

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "absrv4sb.h"
#include "server4/query/binder.h"
#include "server4/query/termsets_testutil.h"
#include "server4/service/handles.h"
#include "server4/sets/rangeset.h"
#include "server4/sets/set.h"
#include "server4/storage/values/tumbler.h"
#include "shared/exception.h"

extern void (*g_pfnAfterViewSetBuild)(CPage* page);

namespace {

struct Notice {
  CPage* page;
  uint32_t code, position, count;
  bool operator==(const Notice& o) const {
    return page == o.page && code == o.code && position == o.position && count == o.count;
  }
};

std::ostream& operator<<(std::ostream& out, const Notice& n) {
  return out << "{page " << n.page << " code " << n.code << " at " << n.position << " count "
             << n.count << "}";
}

class PageSets : public termsets_test::TermSetCorpus {
 protected:
  void SetUp() override {
    TermSetCorpus::SetUp();
    for (const char* body : {"alpha beta", "alpha", "gamma", "delta"}) Add(body);
    Index();
    handle = std::make_unique<CorpusHandle>(session, corpus);
  }
  void TearDown() override {
    g_pfnAfterViewSetBuild = nullptr;
    if (binder) corpus->RemoveBinder(binder);
    delete binder;
    binder = nullptr;
    handle.reset();
    TermSetCorpus::TearDown();
  }

  CBinder* NewBinder(const char* query, SRV_PAGEPROC proc = &PageProc) {
    binder = new (corpus->GetHeap(), 0) CBinder(handle.get(), proc, reinterpret_cast<intptr_t>(this));
    corpus->AddBinder(binder);
    binder->SetNewQuery(query, 0);
    return binder;
  }
  CPage* NewPage(const char* description) {
    auto* page = new (corpus->GetHeap(), 0) CPage;
    page->Construct(binder, description);
    return page;
  }
  static void PageProc(intptr_t data, SRVPAGE* page, uint32_t code, uint32_t position,
                       uint32_t count) {
    reinterpret_cast<PageSets*>(data)->notices.push_back(
        {reinterpret_cast<CPage*>(page), code, position, count});
  }
  // A binder set of the records numbered.
  CBinderSet* SetOf(std::vector<int> records) {
    CBasicSet* set = nullptr;
    for (int r : records) set = corpus->Sets().AddRecord(set ? set : EmptySet(), &tumblers[r], 0);
    return binder->AddNewSet(set, 1);
  }
  CBasicSet* EmptySet() {
    auto* set = new (corpus->GetHeap(), 0) Set;
    set->setRelease(1);
    set->InitNew(corpus->GetScratchTransaction());
    set->flush();
    return set;
  }
  // The numbers of the records a binder set holds, in record order.
  std::vector<int> Members(CBinderSet* set) {
    std::vector<int> out;
    for (size_t r = 0; r < tumblers.size(); ++r) {
      if (set && set->IsMember(tumblers[r])) out.push_back(static_cast<int>(r));
    }
    return out;
  }

  SessionHandle session{nullptr, nullptr};
  std::unique_ptr<CorpusHandle> handle;
  CBinder* binder = nullptr;
  std::vector<Notice> notices;
};

TEST_F(PageSets, IncludesOfTheTaggedRecords) {
  NewBinder("alpha");
  struct Case {
    const char* description;
    std::vector<int> listed;
  };
  const Case cases[] = {
      {"[include: [tagged]]", {1, 2}},
      {"[include: [nottagged]]", {0, 3}},
      {"[include: [tagged][nottagged]]", {0, 1, 2, 3}},
      {"[include: [tagged][hitrecords]]", {0, 1, 2}},
      {"[include: [tagged]][include: [hitrecords]]", {0, 1, 2}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.description);
    CPage* page = NewPage("[include: [universe]]");
    *page->TaggedSetSlot() = SetOf({1, 2});
    page->Free();
    page->Construct(binder, c.description);
    EXPECT_EQ(Members(page->GetViewSet()), c.listed);
    delete page;
  }
}

TEST_F(PageSets, ADescriptionChangeKeepsTheTaggedAndLockedRecords) {
  NewBinder("alpha");
  CPage* page = NewPage("[include: [tagged]]");
  EXPECT_TRUE(Members(page->GetViewSet()).empty());
  CBinderSet* tagged = SetOf({3});
  CBinderSet* locked = SetOf({0});
  *page->TaggedSetSlot() = tagged;
  *page->LockedSetSlot() = locked;
  page->Free();
  page->Construct(binder, "[include: [nottagged]]");
  EXPECT_EQ(page->GetTaggedSet(), tagged);
  EXPECT_EQ(page->GetLockedSet(), locked);
  EXPECT_EQ(Members(page->GetViewSet()), (std::vector<int>{0, 1, 2}));
  page->Free();
  page->Construct(binder, "[include: [tagged]]");
  EXPECT_EQ(Members(page->GetViewSet()), std::vector<int>{3});
  // The page is its binder's again after each change, and the locked set
  // goes when asked.
  EXPECT_TRUE(binder->HasPage(page));
  page->DropLockedSet();
  EXPECT_EQ(page->GetLockedSet(), nullptr);
  const uint32_t sets = binder->GetSetList().NumberOfItems();
  delete page;
  EXPECT_LT(binder->GetSetList().NumberOfItems(), sets);
}

TEST_F(PageSets, ARolledBackBuildKeepsTheCommittedSets) {
  NewBinder("alpha");
  CPage* page = NewPage("[include: [hitrecords]][include: [tagged]]");
  CBinderSet* view = page->GetViewSet();
  CBinderSet* include = page->GetInclude(0)->m_pSet;
  page->BuildSets(binder->GetHitSet(), binder->GetPartitionHitSet(), binder->GetPartitionID());
  EXPECT_NE(page->GetPendingViewSet(), nullptr);
  EXPECT_NE(page->GetInclude(0)->m_pPendingSet, nullptr);
  page->RollbackSets();
  EXPECT_EQ(page->GetPendingViewSet(), nullptr);
  EXPECT_EQ(page->GetPendingPartitionSet(), nullptr);
  EXPECT_EQ(page->GetInclude(0)->m_pPendingSet, nullptr);
  EXPECT_EQ(page->GetViewSet(), view);
  EXPECT_EQ(page->GetInclude(0)->m_pSet, include);
  EXPECT_EQ(Members(view), (std::vector<int>{0, 1}));
  EXPECT_TRUE(notices.empty());
  // A commit installs a new view and says so.
  page->BuildSets(binder->GetHitSet(), binder->GetPartitionHitSet(), binder->GetPartitionID());
  page->CommitSets();
  EXPECT_NE(page->GetViewSet(), nullptr);
  EXPECT_EQ(notices, (std::vector<Notice>{{page, 2, 0, 0}}));
  delete page;
}

TEST_F(PageSets, SharedSetsOfOneInclude) {
  NewBinder("alpha");
  // One include: the view is that include's set; a universe include among
  // several: the view is that one's; the partition set is the view.
  CPage* one = NewPage("[include: [hitrecords]]");
  EXPECT_EQ(one->GetViewSet(), one->GetInclude(0)->m_pSet);
  EXPECT_EQ(one->GetPartitionSet(), one->GetViewSet());
  CPage* several = NewPage("[include: [hitrecords]][include: [universe]]");
  EXPECT_EQ(several->GetViewSet(), several->GetInclude(1)->m_pSet);
  CPage* none = NewPage("[sort: [relevance]]");
  EXPECT_EQ(none->GetViewSet()->GetCount(), 0u);
  delete one;
  delete several;
  delete none;
}

TEST_F(PageSets, TaggingTheWholeCorpus) {
  NewBinder("");
  CPage* toc = NewPage("[include: [toctagged]]");
  CPage* mixed = NewPage("[include: [toctagged][hitrecords]]");
  CPage* all = NewPage("[include: [universe]]");
  CTumbler whole;
  whole.SetMin();
  // Untagging what was never tagged changes nothing and leaves no ranges.
  EXPECT_EQ(toc->UpdateTocTaggedSet(whole, 0), 0);
  EXPECT_EQ(binder->GetTocTaggedRanges(), nullptr);
  EXPECT_TRUE(notices.empty());
  // Tagging the whole corpus: the pure table-of-contents page hears its
  // records inserted, the mixed one is rebuilt, the universe page hears
  // nothing. Pages must be read again when the page tagged through lists
  // more than one record of the range.
  EXPECT_EQ(toc->UpdateTocTaggedSet(whole, 1), 0);
  EXPECT_EQ(notices, (std::vector<Notice>{{toc, 0, 0, 4}, {mixed, 2, 0, 0}}));
  notices.clear();
  EXPECT_EQ(all->UpdateTocTaggedSet(whole, 1), 1);
  ASSERT_NE(binder->GetTocTaggedRanges(), nullptr);
  EXPECT_EQ(Members(toc->GetViewSet()), (std::vector<int>{0, 1, 2, 3}));
  EXPECT_EQ(Members(mixed->GetViewSet()), (std::vector<int>{0, 1, 2, 3}));
  // Tagged already: the pure page hears its view was rebuilt.
  EXPECT_EQ(notices, (std::vector<Notice>{{toc, 2, 0, 0}, {mixed, 2, 0, 0}}));
  SRVCOUNTS counts{};
  counts.size = 0x1234;
  all->FillCounts(&counts);
  EXPECT_EQ(counts.size, 0x1234u);
  EXPECT_EQ(counts.tocTagged, 4u);
  EXPECT_EQ(counts.viewRecords, 4u);
  // And untagging it again: every record leaves the pure page.
  notices.clear();
  EXPECT_EQ(toc->UpdateTocTaggedSet(whole, 0), 1);
  EXPECT_TRUE(Members(toc->GetViewSet()).empty());
  EXPECT_EQ(notices, (std::vector<Notice>{{toc, 1, 0, 4}, {mixed, 2, 0, 0}}));
  delete toc;
  delete mixed;
  delete all;
}

TEST_F(PageSets, WithoutACallbackTaggingLeavesThePagesAlone) {
  NewBinder("", nullptr);
  CPage* toc = NewPage("[include: [toctagged]]");
  CTumbler whole;
  whole.SetMin();
  EXPECT_EQ(toc->UpdateTocTaggedSet(whole, 1), 0);
  ASSERT_NE(binder->GetTocTaggedRanges(), nullptr);
  EXPECT_TRUE(Members(toc->GetViewSet()).empty());
  // The next build sees the ranges.
  toc->BuildSets(binder->GetHitSet(), binder->GetPartitionHitSet(), binder->GetPartitionID());
  toc->CommitSets();
  EXPECT_EQ(Members(toc->GetViewSet()), (std::vector<int>{0, 1, 2, 3}));
  delete toc;
}

// A corpus of chapters holding sections and plain records, to find the
// level ranges of headings through a page.
class HeadingPages : public PageSets {
 protected:
  void SetUp() override {
    termsets_test::TermSetCorpus::SetUp();
    tagCRPID chapter{}, section{};
    AddHeadings(chapter, section);
    Index();
    handle = std::make_unique<CorpusHandle>(session, corpus);
  }
  // The number of the record at the tumbler, tumblers.size() for one past
  // the last, -1 for none.
  int At(const CTumbler& t) {
    if (t.IsMax()) return static_cast<int>(tumblers.size());
    for (size_t i = 0; i < tumblers.size(); ++i) {
      if (tumblers[i].Compare(t) == 0) return static_cast<int>(i);
    }
    return -1;
  }
};

TEST_F(HeadingPages, HeadingRangesAndParents) {
  NewBinder("");
  CPage* page = NewPage("[include: [universe]]");
  struct Case {
    int from;     // the record looked at
    int heading;  // the heading found at or after it (-1: none)
    int end;      // where its range ends (6: past the last record)
    int parent;   // its parent (-1: none, a top heading)
  };
  const Case cases[] = {
      {0, 0, 4, -1}, {1, 1, 3, 0}, {2, 3, 4, 0}, {3, 3, 4, 0}, {4, 4, 6, -1}, {5, -1, 0, -1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.from);
    CTumbler end, parent, end2;
    const int found = page->GetHeadingRange(tumblers[c.from], end);
    EXPECT_EQ(found, c.heading >= 0 ? 1 : 0);
    EXPECT_EQ(page->GetParentAndRange(tumblers[c.from], parent, end2), found);
    if (!found) continue;
    // The range ends where the next heading of the same or a higher level
    // begins (or past the last record).
    EXPECT_EQ(At(end), c.end);
    EXPECT_EQ(end.Compare(end2), 0);
    if (c.parent < 0) {
      EXPECT_TRUE(parent.IsNull());
    } else {
      EXPECT_EQ(At(parent), c.parent);
    }
  }
  delete page;
}

TEST_F(HeadingPages, TaggingHeadingsOfAChapter) {
  NewBinder("");
  CPage* toc = NewPage("[include: [toctagged]]");
  struct Case {
    int heading;
    int tag;
    int changed;
    std::vector<int> listed;
    std::vector<Notice> notices;
  };
  // A section under an untagged chapter changes the chapter's state; its
  // sibling then only joins the tagged ranges; the chapter itself lists more
  // than one record of its range; untagging a section of a tagged chapter
  // changes the chapter again.
  const std::vector<Case> cases = {
      {1, 1, 1, {1, 2}, {{toc, 0, 0, 2}}},
      {3, 1, 0, {1, 2, 3}, {{toc, 0, 2, 1}}},
      {0, 1, 1, {0, 1, 2, 3}, {{toc, 2, 0, 0}}},
      {1, 0, 1, {0, 3}, {{toc, 1, 1, 2}}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.heading);
    notices.clear();
    EXPECT_EQ(toc->UpdateTocTaggedSet(tumblers[c.heading], c.tag), c.changed);
    EXPECT_EQ(Members(toc->GetViewSet()), c.listed);
    EXPECT_EQ(notices, c.notices);
  }
  delete toc;
}

// The page whose view build the seam fails (null: none fails).
CPage* g_failingPage = nullptr;

void FailTheChosenPage(CPage* page) {
  if (page == g_failingPage) CException::Throw(1, false, 4321, "build failed");
}

TEST_F(PageSets, AFailedPageBuildWhileTaggingLeavesTheRangesAndPagesAsTheyWere) {
  NewBinder("alpha");
  CPage* toc = NewPage("[include: [toctagged]]");
  CPage* mixed = NewPage("[include: [toctagged][hitrecords]]");
  CTumbler whole;
  whole.SetMin();
  struct Case {
    int tagFirst;  // the whole corpus tagged before the failing change
    int tag;
  };
  const Case cases[] = {{0, 1}, {1, 0}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.tag);
    g_pfnAfterViewSetBuild = nullptr;
    if (c.tagFirst) toc->UpdateTocTaggedSet(whole, 1);
    CRangeSet* ranges = binder->GetTocTaggedRanges();
    CBinderSet* tocView = toc->GetViewSet();
    CBinderSet* mixedView = mixed->GetViewSet();
    const std::vector<int> listed = Members(tocView);
    notices.clear();
    // The page built last fails: the one built before it keeps its sets.
    g_failingPage = mixed;
    g_pfnAfterViewSetBuild = &FailTheChosenPage;
    try {
      toc->UpdateTocTaggedSet(whole, c.tag);
      ADD_FAILURE() << "the build did not fail";
    } catch (const CException& e) {
      EXPECT_EQ(e.GetPosition(), 4321);
    }
    EXPECT_EQ(binder->GetTocTaggedRanges(), ranges);
    EXPECT_EQ(toc->GetViewSet(), tocView);
    EXPECT_EQ(mixed->GetViewSet(), mixedView);
    EXPECT_EQ(Members(toc->GetViewSet()), listed);
    for (CPage* page : {toc, mixed}) {
      EXPECT_EQ(page->GetPendingViewSet(), nullptr);
      EXPECT_EQ(page->GetInclude(0)->m_pPendingSet, nullptr);
    }
    EXPECT_TRUE(notices.empty());
  }
  // Without the failure the same change reaches both pages.
  g_pfnAfterViewSetBuild = nullptr;
  notices.clear();
  toc->UpdateTocTaggedSet(whole, 0);
  EXPECT_TRUE(Members(toc->GetViewSet()).empty());
  EXPECT_EQ(notices, (std::vector<Notice>{{toc, 1, 0, 4}, {mixed, 2, 0, 0}}));
  delete toc;
  delete mixed;
}

TEST_F(PageSets, AnIncludeSetChangedKeepsTheOldOneWhenTheViewCannotBeRebuilt) {
  NewBinder("alpha");
  CPage* page = NewPage("[include: [hitrecords]][include: [tagged]]");
  CIncludeSet* include = page->GetInclude(1);
  CBinderSet* old = include->m_pSet;
  CBinderSet* view = page->GetViewSet();
  const uint32_t sets = binder->GetSetList().NumberOfItems();
  g_failingPage = page;
  g_pfnAfterViewSetBuild = &FailTheChosenPage;
  CBinderSet* offered = SetOf({2, 3});
  offered->SetOwnsSet(0);
  CBasicSet* set = offered->GetSet();
  binder->DestroySet(&offered);
  EXPECT_THROW(page->ChangeIncludeSet(include, set), CException);
  EXPECT_EQ(include->m_pSet, old);
  EXPECT_EQ(include->m_pPendingSet, nullptr);
  EXPECT_EQ(page->GetViewSet(), view);
  EXPECT_EQ(page->GetPendingViewSet(), nullptr);
  EXPECT_EQ(Members(view), (std::vector<int>{0, 1}));
  EXPECT_EQ(binder->GetSetList().NumberOfItems(), sets);
  EXPECT_TRUE(notices.empty());
  // Without the failure the include lists the new set and the view follows.
  g_pfnAfterViewSetBuild = nullptr;
  CBinderSet* again = SetOf({2, 3});
  again->SetOwnsSet(0);
  set = again->GetSet();
  binder->DestroySet(&again);
  page->ChangeIncludeSet(include, set);
  EXPECT_EQ(Members(include->m_pSet), (std::vector<int>{2, 3}));
  EXPECT_EQ(Members(page->GetViewSet()), (std::vector<int>{0, 1, 2, 3}));
  EXPECT_EQ(notices, (std::vector<Notice>{{page, 2, 0, 0}}));
  delete page;
}

TEST_F(PageSets, AFailedDescriptionChangeLeavesThePageAsItWas) {
  NewBinder("alpha");
  CPage* first = NewPage("[include: [universe]]");
  CPage* page = NewPage("[include: [hitrecords]][include: [tagged]]");
  CPage* last = NewPage("[include: [universe]]");
  struct Case {
    const char* description;
    bool failBuild;  // the build fails (else the text does not parse)
  };
  const Case cases[] = {
      {"[include: [bogus]]", false},
      {"[include: [nottagged]]", true},
      {"[include: [hitrecords]][include: [toc 2]]", true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.description);
    CBinderSet* view = page->GetViewSet();
    CBinderSet* include = page->GetInclude(0)->m_pSet;
    const uint32_t sets = binder->GetSetList().NumberOfItems();
    notices.clear();
    g_failingPage = page;
    g_pfnAfterViewSetBuild = c.failBuild ? &FailTheChosenPage : nullptr;
    EXPECT_THROW(page->ChangeDescription(c.description), CException);
    g_pfnAfterViewSetBuild = nullptr;
    EXPECT_EQ(page->GetBinder(), binder);
    EXPECT_STREQ(page->GetDescription(), "[include: [hitrecords]][include: [tagged]]");
    ASSERT_EQ(page->GetIncludeCount(), 2);
    EXPECT_EQ(page->GetInclude(0)->m_pSet, include);
    EXPECT_EQ(page->GetViewSet(), view);
    EXPECT_EQ(page->DependsOnHits(), 1);
    EXPECT_EQ(Members(view), (std::vector<int>{0, 1}));
    EXPECT_EQ(binder->GetSetList().NumberOfItems(), sets);
    EXPECT_TRUE(notices.empty());
    // It keeps its place among its binder's pages.
    std::vector<CPage*> order;
    for (TDListIterator<CPage> it(binder->GetPageList()); CPage* p = it.Current(); ++it) {
      order.push_back(p);
    }
    EXPECT_EQ(order, (std::vector<CPage*>{first, page, last}));
  }
  // And it still changes: it rebuilds and moves to the end of the list.
  page->ChangeDescription("[include: [nottagged]]");
  EXPECT_EQ(Members(page->GetViewSet()), (std::vector<int>{0, 1, 2, 3}));
  EXPECT_EQ(notices, (std::vector<Notice>{{page, 2, 0, 0}}));
  std::vector<CPage*> order;
  for (TDListIterator<CPage> it(binder->GetPageList()); CPage* p = it.Current(); ++it) {
    order.push_back(p);
  }
  EXPECT_EQ(order, (std::vector<CPage*>{first, last, page}));
  delete first;
  delete page;
  delete last;
}

}  // namespace
