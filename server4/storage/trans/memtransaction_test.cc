#include "server4/storage/trans/memtransaction.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "server4/storage/items/items_testutil.h"
#include "server4/storage/storageerrors.h"
#include "server4/storage/trans/timeslice.h"
#include "shared/testing/raises.h"

namespace {

using arbortest::Raised;
using items_test::MemFixture;

uint32_t StampOf(const uint8_t* page) {
  return page[4] | page[5] << 8 | page[6] << 16 | static_cast<uint32_t>(page[7]) << 24;
}

class MemTransaction : public MemFixture {
 protected:
  uint32_t NewFilled(uint8_t fill) {
    PAGEHANDLE h{};
    t->NewPage(&h);
    std::memset(h.pAddress + 16, fill, 100);
    t->ReleasePage(&h);
    return h.pageNumber;
  }
  void Write(uint32_t page, uint8_t fill) {
    PAGEHANDLE h{};
    h.pageNumber = page;
    t->GetPage(1, &h);
    std::memset(h.pAddress + 16, fill, 100);
    t->ReleasePage(&h);
  }
  // Fill byte and stamp of a page.
  std::pair<uint8_t, uint32_t> Read(uint32_t page) {
    PAGEHANDLE h{};
    h.pageNumber = page;
    t->GetPage(0, &h);
    auto result = std::make_pair(h.pAddress[16], StampOf(h.pAddress));
    t->ReleasePage(&h);
    return result;
  }
  uint16_t Owner() const { return t->CurrentLevel()->owner; }
};

TEST_F(MemTransaction, LevelsCountUpAndDown) {
  CMemTransaction fresh(nullptr);
  EXPECT_EQ(fresh.GetVersion(), 0u);
  EXPECT_EQ(fresh.StartSubTransaction(), 1);
  EXPECT_EQ(fresh.StartSubTransaction(), 2);
  EXPECT_EQ(fresh.Commit(nullptr, 0), 1);
  fresh.StartSubTransaction();
  fresh.StartSubTransaction();
  EXPECT_EQ(fresh.GetVersion(), 3u);
  EXPECT_EQ(fresh.ResetVersion(), 3u);
  EXPECT_EQ(fresh.Rollback(0), 2);
  // The first level ends by a commit into the parent or a rollback.
  fresh.Rollback(0);
  EXPECT_EQ(Raised([&] { fresh.Commit(nullptr, 0); }).GetType(), 3);
  EXPECT_EQ(fresh.GetVersion(), 1u);
  EXPECT_EQ(fresh.Rollback(0), 0);
  EXPECT_EQ(fresh.Rollback(0), 0);
}

TEST_F(MemTransaction, RollbackRestoresBytesStampAndOwnerOfALowerPage) {
  const uint32_t page = NewFilled(0x11);
  const uint16_t level1 = Owner();
  t->StartSubTransaction();
  t->StartSubTransaction();
  const uint32_t before = PagesInUse();
  for (uint8_t fill = 0x30; fill < 0x35; ++fill) Write(page, fill);
  EXPECT_EQ(PagesInUse(), before + 1) << "one backup however often the level writes";
  EXPECT_EQ(Read(page), std::make_pair(uint8_t{0x34}, 3u));
  EXPECT_EQ(t->Rollback(0), 2);
  EXPECT_EQ(Read(page), std::make_pair(uint8_t{0x11}, 1u));
  EXPECT_EQ(VMPGetOwner(page), level1);
  EXPECT_EQ(PagesInUse(), before);
}

TEST_F(MemTransaction, PageOfARolledBackLevelIsFreed) {
  t->StartSubTransaction();
  const uint32_t before = PagesInUse();
  const uint32_t page = NewFilled(1);
  t->Rollback(0);
  EXPECT_EQ(PagesInUse(), before - 0) << "created and freed";
  EXPECT_EQ(_VMPLock(page), nullptr);
}

TEST_F(MemTransaction, CommitKeepsTheBackupOfTheLevelBelowIt) {
  const uint32_t page = NewFilled(0x11);
  t->StartSubTransaction();
  t->StartSubTransaction();
  Write(page, 0x33);
  EXPECT_EQ(t->Commit(nullptr, 0), 2);
  EXPECT_EQ(Read(page), std::make_pair(uint8_t{0x33}, 2u));
  EXPECT_EQ(VMPGetOwner(page), Owner());
  EXPECT_EQ(t->Rollback(0), 1);
  EXPECT_EQ(Read(page), std::make_pair(uint8_t{0x11}, 1u));
}

TEST_F(MemTransaction, DeletedPagesAreFreedOrChainedForReuse) {
  const uint32_t low = NewFilled(0x11);
  t->StartSubTransaction();
  const uint32_t before = PagesInUse();
  const uint32_t here = NewFilled(0x22);
  PAGEHANDLE h{};
  h.pageNumber = here;
  t->GetPage(1, &h);
  t->DeletePage(&h);
  EXPECT_EQ(PagesInUse(), before) << "a page of this level goes at once";

  h = PAGEHANDLE{};
  h.pageNumber = low;
  t->GetPage(1, &h);
  t->DeletePage(&h);
  EXPECT_EQ(t->CurrentLevel()->deletedPages, low);
  h = PAGEHANDLE{};
  h.pageNumber = low;
  t->GetPage(0, &h);
  EXPECT_EQ(h.pAddress[0], 1) << "a deleted page's kind word";
  t->ReleasePage(&h);

  PAGEHANDLE again{};
  t->NewPage(&again);
  EXPECT_EQ(again.pageNumber, low);
  EXPECT_EQ(again.pAddress[0], 0);
  EXPECT_EQ(again.pAddress[16], 0);
  EXPECT_EQ(StampOf(again.pAddress), 2u);
  t->DeletePage(&again);
  EXPECT_EQ(t->Commit(nullptr, 0), 1);
  EXPECT_EQ(t->CurrentLevel()->deletedPages, 0u) << "committing into level 1 frees the chain";
  EXPECT_EQ(_VMPLock(low), nullptr);
}

TEST_F(MemTransaction, RollingBackADeletionBringsThePageBack) {
  const uint32_t page = NewFilled(0x11);
  t->StartSubTransaction();
  PAGEHANDLE h{};
  h.pageNumber = page;
  t->GetPage(1, &h);
  t->DeletePage(&h);
  t->Rollback(0);
  EXPECT_EQ(t->CurrentLevel()->deletedPages, 0u);
  EXPECT_EQ(Read(page), std::make_pair(uint8_t{0x11}, 1u));
}

TEST_F(MemTransaction, NamedAddressesFollowTheLevels) {
  const struct {
    const char* name;
    bool writePage;
    bool commit;
    uint32_t expected;
  } cases[] = {
      {"rolled back", true, false, 0},
      {"committed", true, true, 77},
      {"committed with no page written", false, true, 77},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    t->StartSubTransaction();
    t->SetAddress(9, 77);
    t->SetStream(4, VHANDLE{5, 1, 0});
    if (c.writePage) NewFilled(1);
    t->StartSubTransaction();
    EXPECT_EQ(t->GetAddress(9), 77u);
    t->Rollback(0);
    if (c.commit) {
      t->Commit(nullptr, 0);
    } else {
      t->Rollback(0);
    }
    EXPECT_EQ(t->GetAddress(9), c.expected);
    EXPECT_EQ(t->GetStream(4).page, c.expected ? 5u : 0u);
    t->SetAddress(9, 0);
    t->SetStream(4, g_vhNull);
  }
  EXPECT_EQ(t->GetAddress(12345), 0u);
}

TEST_F(MemTransaction, TitlesBelongToTheirLevel) {
  CMemTransaction parent(nullptr);
  parent.StartSubTransaction();
  parent.SetTitle("parent");
  t->SetParent(&parent);
  char buffer[kMemTitleSize];
  EXPECT_STREQ(t->GetTitle(buffer), "parent");
  t->StartSubTransaction();
  t->SetTitle(std::string(200, 'x').c_str());
  EXPECT_EQ(std::string(t->GetTitle(buffer)), std::string(127, 'x'));
  t->StartSubTransaction();
  EXPECT_STREQ(t->GetTitle(buffer), "parent");
  t->Rollback(0);
  t->Commit(nullptr, 0);
  EXPECT_EQ(std::string(t->GetTitle(buffer)), std::string(127, 'x'))
      << "a committed level's title stays";
  t->SetParent(nullptr);
}

TEST_F(MemTransaction, CommitReportsItsStep) {
  struct Seen {
    unsigned percent = 0;
    std::string text;
  } seen;
  auto proc = [](intptr_t user, unsigned percent, const char* text) {
    auto* s = reinterpret_cast<Seen*>(user);
    s->percent = percent;
    s->text = text;
    return 1;
  };
  t->StartSubTransaction();
  t->Commit(proc, reinterpret_cast<intptr_t>(&seen));
  EXPECT_EQ(seen.percent, 100u);
  EXPECT_EQ(seen.text, "MR-01-0");
}

TEST_F(MemTransaction, FixedAnswers) {
  uint16_t count = 10;
  const uint32_t first = t->ReservePages(&count);
  EXPECT_EQ(count, 1);
  EXPECT_NE(first, 0u);
  t->CancelPageReservation(first, count);
  EXPECT_EQ(_VMPLock(first), nullptr);
  EXPECT_EQ(t->GetAccess(), 4);
  EXPECT_EQ(t->ChangeAccess(1), 1);
  EXPECT_EQ(t->GetUserID(), 0);
  EXPECT_TRUE(t->IsWriteable());
  EXPECT_TRUE(t->IsMemTransaction());
  t->UpdateWordCount(CDLong(5));
  t->StartSubTransaction();
  t->Rollback(0);
  EXPECT_TRUE(t->GetMyWordCount() == CDLong(5)) << "the word count is the object's, not a level's";
}

TEST_F(MemTransaction, StaleAndMissingPagesAreRefused) {
  PAGEHANDLE h{};
  h.pageNumber = 0;
  EXPECT_EQ(Raised([&] { t->GetPage(0, &h); }).GetType(), 1);
  CMemTransaction closed(nullptr);
  EXPECT_EQ(Raised([&] { closed.NewPage(&h); }).GetType(), 3);
  EXPECT_EQ(Raised([&] { closed.SetAddress(3, 4); }).GetType(), 3);
}

TEST_F(MemTransaction, CommitIntoTheParentIsRefusedAndLeavesTheLevel) {
  NewFilled(1);
  EXPECT_EQ(Raised([&] { t->CommitToParent(nullptr, nullptr, 0); }).GetType(), 1);
  EXPECT_EQ(t->GetVersion(), 1u);
}

// Without a parent the commit into the parent is refused and the level
// stays open. A memory transaction's changes reach the parent only through
// the local sets and items handed in: with nothing handed in, a level that
// holds changes is refused too, before any work, and keeps what was written
// (ending it would drop the changes and report success).
TEST_F(MemTransaction, CommitIntoTheParentNeedsAParentAndMovesOnlyWhatItIsGiven) {
  CMemTransaction parent(nullptr);
  parent.StartSubTransaction();
  const uint32_t page = NewFilled(0x5a);
  EXPECT_EQ(arbortest::RaisedAt([&] { t->CommitToParent(nullptr, nullptr, 0); }),
            kPlaceCommitNoParent);
  EXPECT_EQ(t->GetVersion(), 1u);
  t->SetParent(&parent);
  EXPECT_EQ(arbortest::RaisedAt([&] { t->CommitToParent(nullptr, nullptr, 0); }),
            kPlaceMemCommitNothingMoves);
  EXPECT_EQ(t->GetVersion(), 1u);
  EXPECT_EQ(parent.GetVersion(), 1u);
  for (YELLOW_STREAM stream = 1; stream <= kStreamUnreconciled; ++stream) {
    EXPECT_EQ(parent.GetStream(stream).page, 0u) << stream;
  }
  PAGEHANDLE h{};
  h.pageNumber = page;
  t->GetPage(0, &h);
  EXPECT_EQ(h.pAddress[16], 0x5a);
  EXPECT_EQ(h.pAddress[115], 0x5a);
  t->ReleasePage(&h);
  t->SetParent(nullptr);
}

TEST_F(MemTransaction, DestructionGivesBackEveryPage) {
  const uint32_t before = PagesInUse();
  {
    CMemTransaction scratch(nullptr);
    scratch.StartSubTransaction();
    PAGEHANDLE h{};
    scratch.NewPage(&h);
    scratch.ReleasePage(&h);
    scratch.StartSubTransaction();
    h.pAddress = nullptr;
    scratch.GetPage(1, &h);
    scratch.ReleasePage(&h);
    scratch.StartSubTransaction();
  }
  EXPECT_EQ(PagesInUse(), before);
}

class Ticker : public ShareTime {
 public:
  Ticker() : ShareTime(2) {}
  void TimeSlice() override { ++slices; }
  int slices = 0;
};

TEST_F(MemTransaction, PageRequestsTickTheTimeSliceOutsideCommits) {
  Ticker ticker;
  CMemTransaction parent(nullptr);
  t->SetParent(&parent);
  EXPECT_EQ(t->setTimeObj(&ticker), nullptr);
  EXPECT_EQ(parent.GetTimeObj(), &ticker) << "the parents get it too";
  const uint32_t page = NewFilled(1);
  for (int i = 0; i < 4; ++i) Read(page);
  EXPECT_EQ(ticker.slices, 2);
  {
    CADisableShareObj quiet(t.get());
    Read(page);
    Read(page);
    EXPECT_EQ(t->GetTimeObj(), nullptr);
  }
  EXPECT_EQ(ticker.slices, 2);
  EXPECT_EQ(t->GetTimeObj(), &ticker);
  t->setTimeObj(nullptr);
  t->SetParent(nullptr);
}

}  // namespace
