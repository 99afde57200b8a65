// What binders show and hear around a record's removal and close: a step
// that fails (the record work, or a binder's own preparation) leaves every
// binder and page with the sets it had, and no page callback hears
// anything; the step that stands reaches every page.
#include <gtest/gtest.h>

#include <algorithm>
#include <memory>
#include <ostream>
#include <string>
#include <vector>

#include "absrv4sb.h"
#include "server4/query/binder.h"
#include "server4/query/page.h"
#include "server4/query/termsets_testutil.h"
#include "server4/service/handles.h"
#include "server4/service/record.h"
#include "server4/sets/rangeset.h"
#include "server4/storage/values/tumbler.h"
#include "shared/exception.h"

extern void (*g_pfnAfterRecordLevelUpdate)();
extern void (*g_pfnAfterViewSetBuild)(CPage* page);

namespace {

constexpr uint32_t kAll = 0xFFFFFFFFu;
constexpr uint16_t kFailure = 4321;

struct Heard {
  CPage* page;
  uint32_t code, position, count;
  bool operator==(const Heard& o) const {
    return page == o.page && code == o.code && position == o.position && count == o.count;
  }
};

std::ostream& operator<<(std::ostream& out, const Heard& h) {
  return out << "{page " << h.page << " code " << h.code << " at " << h.position << " count "
             << h.count << "}";
}

// The page whose view build fails (null: none).
CPage* g_failingPage = nullptr;

void FailTheChosenPage(CPage* page) {
  if (page == g_failingPage) CException::Throw(1, false, kFailure, "build failed");
}

void FailTheRecordWork() { CException::Throw(1, false, kFailure, "record work failed"); }

// Chapters holding sections and plain records, two binders over them:
//   0 chapter One, 1 section One.1, 2 plain, 3 section One.2,
//   4 chapter Two, 5 plain.
// The first binder asks for "beta" (records 1 and 3) and has pages of each
// kind a record notice changes; chapter One's range is tagged in both.
class RecordNotices : public termsets_test::TermSetCorpus {
 protected:
  void SetUp() override {
    termsets_test::TermSetCorpus::SetUp();
    AddHeadings(chapter, section);
    Index();
    handle = std::make_unique<CorpusHandle>(session, corpus);

    first = NewBinder("beta");
    all = NewPage(first, "[include: [universe]]");
    toc = NewPage(first, "[include: [toctagged]]");
    mixed = NewPage(first, "[include: [toctagged][hitrecords]]");
    chapters = NewPage(first, "[include: [hitrecords]][include: [toc 2]]");
    parts = NewPage(first, "[include: [universe][partition]]");
    *all->TaggedSetSlot() = SetOf(first, {1, 2});
    *all->LockedSetSlot() = SetOf(first, {1});
    all->UpdateTocTaggedSet(tumblers[0], 1);
    second = NewBinder("");
    other = NewPage(second, "[include: [toctagged][universe]]");
    NewPage(second, "[include: [universe]]");
    other->UpdateTocTaggedSet(tumblers[0], 1);
    heard.clear();
  }
  void TearDown() override {
    g_pfnAfterRecordLevelUpdate = nullptr;
    g_pfnAfterViewSetBuild = nullptr;
    g_failingPage = nullptr;
    for (CBinder* b : binders) {
      corpus->RemoveBinder(b);
      delete b;
    }
    handle.reset();
    TermSetCorpus::TearDown();
  }

  CBinder* NewBinder(const char* query) {
    auto* b = new (corpus->GetHeap(), 0) CBinder(handle.get(), &PageProc,
                                                 reinterpret_cast<intptr_t>(this));
    corpus->AddBinder(b);
    binders.push_back(b);
    b->SetNewQuery(query, 0);
    return b;
  }
  CPage* NewPage(CBinder* b, const char* description) {
    auto* page = new (corpus->GetHeap(), 0) CPage;
    page->Construct(b, description);
    return page;
  }
  static void PageProc(intptr_t data, SRVPAGE* page, uint32_t code, uint32_t position,
                       uint32_t count) {
    reinterpret_cast<RecordNotices*>(data)->heard.push_back(
        {reinterpret_cast<CPage*>(page), code, position, count});
  }
  CBinderSet* SetOf(CBinder* b, std::vector<int> records) {
    auto* set = new (corpus->GetHeap(), 0) Set;
    set->setRelease(1);
    set->InitNew(corpus->GetScratchTransaction());
    set->flush();
    CBasicSet* made = set;
    for (int r : records) made = corpus->Sets().AddRecord(made, &tumblers[r], 0);
    return b->AddNewSet(made, 1);
  }
  // The numbers of the records a binder set holds.
  std::vector<int> Members(CBinderSet* set) {
    std::vector<int> out;
    for (size_t r = 0; r < tumblers.size(); ++r) {
      if (set && set->IsMember(tumblers[r])) out.push_back(static_cast<int>(r));
    }
    return out;
  }

  // Everything a binder shows: each slot's binder set and its records, the
  // tagged ranges (never changed in place), how many binder sets it keeps
  // and whether any set is pending.
  struct Shown {
    std::vector<const void*> sets;
    std::vector<std::vector<int>> records;
    const void* ranges;
    uint32_t setCount;
    bool pending;
  };
  Shown Show(CBinder* b) {
    Shown s{{}, {}, b->GetTocTaggedRanges(), b->GetSetList().NumberOfItems(), false};
    const auto add = [&](CBinderSet* set) {
      s.sets.push_back(set);
      s.records.push_back(Members(set));
    };
    add(b->GetHitSet());
    add(b->GetPartitionHitSet());
    for (TDListIterator<CPage> it(b->GetPageList()); CPage* page = it.Current(); ++it) {
      for (uint16_t i = 0; i < page->GetIncludeCount(); ++i) {
        add(page->GetInclude(i)->m_pSet);
        s.pending |= page->GetInclude(i)->m_pPendingSet != nullptr;
      }
      add(page->GetViewSet());
      add(page->GetPartitionSet());
      add(page->GetTaggedSet());
      add(page->GetLockedSet());
      s.pending |= page->GetPendingViewSet() || page->GetPendingPartitionSet() ||
                   *page->PendingTaggedSetSlot() || *page->PendingLockedSetSlot();
    }
    s.pending |= b->HasRecordNotice();
    return s;
  }
  void ExpectShown(CBinder* b, const Shown& before) {
    const Shown now = Show(b);
    EXPECT_EQ(now.sets, before.sets);
    EXPECT_EQ(now.records, before.records);
    EXPECT_EQ(now.ranges, before.ranges);
    EXPECT_EQ(now.setCount, before.setCount);
    EXPECT_FALSE(now.pending);
  }

  // The ways a step fails: the record work itself, or the preparation of
  // the first or the second binder (a page build of the tagging untagged).
  enum class Failing { kRecordWork, kFirstBinder, kSecondBinder };
  void Arm(Failing failing) {
    switch (failing) {
      case Failing::kRecordWork:
        g_pfnAfterRecordLevelUpdate = &FailTheRecordWork;
        break;
      case Failing::kFirstBinder:
        g_failingPage = mixed;
        g_pfnAfterViewSetBuild = &FailTheChosenPage;
        break;
      case Failing::kSecondBinder:
        g_failingPage = other;
        g_pfnAfterViewSetBuild = &FailTheChosenPage;
        break;
    }
  }
  void Disarm() {
    g_pfnAfterRecordLevelUpdate = nullptr;
    g_pfnAfterViewSetBuild = nullptr;
    g_failingPage = nullptr;
  }
  template <class Step>
  void ExpectFailure(Step&& step) {
    try {
      CASubTransaction level(corpus->GetScratchTransaction());
      step();
      level.Commit();
      ADD_FAILURE() << "the step did not fail";
    } catch (const CException& e) {
      EXPECT_EQ(e.GetPosition(), kFailure);
    }
    Disarm();
  }

  // The record deleted as the destroy entry point does.
  void Delete(int r) {
    CBRecord item(corpus->GetChangesTransaction());
    item.m_id = ids[r];
    ASSERT_TRUE(item.RetrieveAll(0));
    corpus->Records()._RecordDeleteNotified(nullptr, item);
  }
  // A record opened (or created after `place`) and closed with `level` as
  // the close entry point does; the record ends either way.
  void Close(CRecord* record, const std::string& text, tagCRPID* level) {
    SCrpID id;
    try {
      record->Write(text.data(), static_cast<uint32_t>(text.size()));
      corpus->Records()._RecordCloseNotified(*record, level, &id);
    } catch (...) {
      record->m_Item.DropWriter();
      delete record;
      throw;
    }
    delete record;
  }
  CRecord* Opened(int r) {
    auto* record = new CRecord(corpus, nullptr, nullptr);
    corpus->Records()._RecordOpen(record->m_Item, &ids[r]);
    record->m_OpenedID = ids[r];
    return record;
  }
  CRecord* Created(int place) {
    auto* record = new CRecord(corpus, nullptr, nullptr);
    corpus->Records()._RecordNew(record->m_Item, &ids[place], nullptr);
    record->m_Created = 1;
    return record;
  }
  SCrpID LevelOf(int r) {
    CBRecord item(corpus->GetChangesTransaction());
    item.m_id = ids[r];
    EXPECT_TRUE(item.RetrieveAll(0));
    return item.m_levelID;
  }

  SessionHandle session{nullptr, nullptr};
  std::unique_ptr<CorpusHandle> handle;
  tagCRPID chapter{}, section{};
  std::vector<CBinder*> binders;
  CBinder* first = nullptr;
  CBinder* second = nullptr;
  CPage *all = nullptr, *toc = nullptr, *mixed = nullptr, *chapters = nullptr, *parts = nullptr;
  CPage* other = nullptr;
  std::vector<Heard> heard;
};

TEST_F(RecordNotices, AFailedDeleteLeavesEveryBinderAsItWas) {
  const Shown firstBefore = Show(first);
  const Shown secondBefore = Show(second);
  ASSERT_EQ(Members(all->GetTaggedSet()), (std::vector<int>{1, 2}));
  ASSERT_EQ(Members(toc->GetViewSet()), (std::vector<int>{0, 1, 2, 3}));
  for (Failing failing : {Failing::kFirstBinder, Failing::kSecondBinder, Failing::kRecordWork}) {
    SCOPED_TRACE(static_cast<int>(failing));
    Arm(failing);
    ExpectFailure([&] { Delete(1); });
    ExpectShown(first, firstBefore);
    ExpectShown(second, secondBefore);
    EXPECT_TRUE(heard.empty()) << heard.front();
    heard.clear();
    // The record is still there.
    CTumbler t;
    corpus->Records()._RecordTumblerGet(&ids[1], t, nullptr);
    EXPECT_EQ(t.Compare(tumblers[1]), 0);
  }

  // The delete that stands: the record leaves every set, the section's
  // range leaves the tagged ranges, and the pages hear of it.
  {
    CASubTransaction level(corpus->GetScratchTransaction());
    Delete(1);
    level.Commit();
  }
  const Shown firstAfter = Show(first);
  for (const std::vector<int>& records : firstAfter.records) {
    EXPECT_EQ(std::count(records.begin(), records.end(), 1), 0);
  }
  EXPECT_FALSE(firstAfter.pending);
  EXPECT_NE(firstAfter.ranges, firstBefore.ranges);
  // Slots that shared a set still do.
  EXPECT_EQ(first->GetPartitionHitSet(), first->GetHitSet());
  EXPECT_EQ(all->GetViewSet(), all->GetInclude(0)->m_pSet);
  EXPECT_EQ(all->GetPartitionSet(), all->GetViewSet());
  EXPECT_EQ(Members(all->GetTaggedSet()), std::vector<int>{2});
  EXPECT_TRUE(Members(all->GetLockedSet()).empty());
  EXPECT_EQ(Members(toc->GetViewSet()), (std::vector<int>{0, 3}));
  EXPECT_EQ(Members(mixed->GetViewSet()), (std::vector<int>{0, 3}));
  // The untagging rebuilt the table-of-contents pages, every page reads the
  // chapter again, and the others hear where the record was.
  const std::vector<Heard> wanted = {
      {toc, 1, 1, 2},       {mixed, 2, 0, 0},      {all, 3, 0, kAll},   {toc, 3, 0, kAll},
      {mixed, 3, 0, kAll},  {chapters, 3, 0, kAll}, {parts, 3, 0, kAll}, {all, 1, 1, 1},
      {chapters, 1, 1, 1},  {parts, 1, 1, 1},
  };
  std::vector<Heard> firstHeard;
  for (const Heard& h : heard) {
    if (h.page != other && h.page->GetBinder() == first) firstHeard.push_back(h);
  }
  EXPECT_EQ(firstHeard, wanted);
  EXPECT_EQ(Members(other->GetViewSet()), (std::vector<int>{0, 2, 3, 4, 5}));
}

TEST_F(RecordNotices, AFailedCloseLeavesEveryBinderAsItWas) {
  const Shown firstBefore = Show(first);
  const Shown secondBefore = Show(second);
  // Section One.2 becomes a plain record: its heading range is untagged
  // before the close, and it leaves the table of contents after it.
  for (Failing failing : {Failing::kFirstBinder, Failing::kSecondBinder, Failing::kRecordWork}) {
    SCOPED_TRACE(static_cast<int>(failing));
    Arm(failing);
    ExpectFailure([&] { Close(Opened(3), "\x07One.2\x07 beta", nullptr); });
    ExpectShown(first, firstBefore);
    ExpectShown(second, secondBefore);
    EXPECT_TRUE(heard.empty()) << heard.front();
    heard.clear();
    EXPECT_EQ(LevelOf(3), SCrpID(section));
  }
  // A new record that fails to close was never heard of.
  {
    Arm(Failing::kRecordWork);
    SCrpID level(chapter);
    ExpectFailure([&] { Close(Created(5), "\x07Three\x07 beta", &level); });
    ExpectShown(first, firstBefore);
    ExpectShown(second, secondBefore);
    EXPECT_TRUE(heard.empty());
    heard.clear();
  }
  // Nor was an opened record whose text the close refuses.
  {
    const std::string damaged("\x11\x01\x50" "abc", 6);
    try {
      Close(Opened(3), damaged, nullptr);
      ADD_FAILURE() << "the close did not fail";
    } catch (const CException& e) {
      EXPECT_EQ(e.GetType(), 1);
    }
    ExpectShown(first, firstBefore);
    EXPECT_TRUE(heard.empty());
    heard.clear();
  }

  // The close that stands.
  {
    CASubTransaction level(corpus->GetScratchTransaction());
    Close(Opened(3), "One.2 beta", nullptr);
    level.Commit();
  }
  EXPECT_EQ(LevelOf(3), SCrpID());
  EXPECT_FALSE(Show(first).pending);
  EXPECT_EQ(Members(chapters->GetViewSet()), (std::vector<int>{0, 1, 3, 4}));
  EXPECT_EQ(Members(chapters->GetInclude(1)->m_pSet), (std::vector<int>{0, 1, 4}));
  // The section's range left the tagged ranges: the table-of-contents page
  // heard it once the close stood.
  EXPECT_EQ(Members(toc->GetViewSet()), (std::vector<int>{0, 1, 2}));
  EXPECT_NE(std::find(heard.begin(), heard.end(), Heard{toc, 1, 3, 1}), heard.end());
}

}  // namespace
