/*
 * Checks how items, their blobs and page addresses behave across a chain of four memory
 * transactions. The fixture links the transactions youngest first, each with one level open, and
 * the tests put item 1 with a chosen status into some of them and look it up from the youngest.
 * Logical lookups let an entry's status hide or uncover what the parents hold, while plain lookups
 * take the first entry they meet. The remaining tests cover blob ownership on removal, copy and
 * move, the scope holder's rollback, and the compaction of item pages before they are written.
 */
#include "server4/storage/trans/transaction.h"

#include <gtest/gtest.h>

#include <memory>
#include <vector>

#include "server4/storage/items/blob.h"
#include "server4/storage/items/items_testutil.h"

namespace {

using items_test::kNumberTree;
using items_test::MemFixture;
using items_test::Number;
using items_test::NumberItem;

// A chain A -> B -> C -> D, A the youngest.
class Chain : public MemFixture {
 protected:
  void SetUp() override {
    MemFixture::SetUp();
    for (int i = 0; i < 4; ++i) {
      chain.push_back(std::make_unique<CMemTransaction>(nullptr));
      // This first level is why the version reads 1 before a test opens a level of its own.
      chain.back()->StartSubTransaction();
    }
    // Linked only after all four exist, since each parent is the next element; the last one, D,
    // gets no parent here.
    for (int i = 0; i < 3; ++i) chain[i]->SetParent(chain[i + 1].get());
  }
  void TearDown() override {
    // The transactions must go while the base fixture is still up; as a member, the vector would
    // otherwise outlive its TearDown.
    chain.clear();
    MemFixture::TearDown();
  }
  void Put(int at, uint16_t status) {
    NumberItem item = Number(1, "x", status);
    CTransactionItems(chain[at].get()).Update(kNumberTree, &item);
  }
  std::vector<std::unique_ptr<CMemTransaction>> chain;
};

// Each row gives the entry status in A to D and the transaction the walk must stop at. For {7, 3,
// 0, 0}, A has nothing, the 3 in B passes over C's live entry, and D's is found; with 2 in B
// instead, the walk ends with nothing although C and D hold live entries.
TEST_F(Chain, LogicalWalkByEntryStatus) {
  const int kNone = -1;
  const struct {
    const char* name;
    uint16_t status[4];  // of A, B, C, D; 7 = no entry
    int found;           // index of the transaction found, or kNone
  } cases[] = {
      {"live in D", {7, 7, 7, 0}, 3},
      {"parent removed in B skips C", {7, 3, 0, 0}, 3},
      {"removed in B hides all", {7, 2, 0, 0}, kNone},
      {"written here", {1, 2, 7, 7}, 0},
      {"absent everywhere", {7, 7, 7, 7}, kNone},
      {"parent removed at the end", {7, 7, 3, 7}, kNone},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    for (int i = 0; i < 4; ++i) {
      NumberItem item = Number(1);
      // The chain is shared by all rows, so the entry left by the previous row is removed before
      // this row's status is written.
      item.Remove(kNumberTree, chain[i].get(), 0);
      if (c.status[i] != 7) Put(i, c.status[i]);
    }
    NumberItem probe = Number(1);
    CTransaction* expected = c.found == kNone ? nullptr : chain[c.found].get();
    EXPECT_EQ(CTransactionItems(chain[0].get()).logicalExists(kNumberTree, &probe), expected);
    EXPECT_EQ(CTransactionItems(chain[0].get()).logicalRetrieve(kNumberTree, &probe), expected);
    if (expected) {
      // The probe was built without this text, so a match shows that the retrieve filled it from
      // the stored entry.
      EXPECT_STREQ(probe.text, "x");
    }
  }
}

// With 0 as its last argument Retrieve looks in A alone; with 1 it goes on through the parents to
// C.
TEST_F(Chain, PlainLookupsAndParentSearch) {
  Put(2, kStatusLive);
  NumberItem probe = Number(1);
  EXPECT_EQ(CTransactionItems(chain[0].get()).Retrieve(kNumberTree, &probe, 0), nullptr);
  EXPECT_EQ(CTransactionItems(chain[0].get()).Retrieve(kNumberTree, &probe, 1), chain[2].get());
  EXPECT_EQ(CTransactionItems(chain[0].get()).Exists(kNumberTree, &probe), chain[2].get());
  Put(1, kStatusRemoved);
  EXPECT_EQ(CTransactionItems(chain[0].get()).Exists(kNumberTree, &probe), chain[1].get())
      << "any status counts";
}

// B's entry changes twice over live entries in C and D: removing the parent hides only C's, so D's
// is found, and the full removal then hides both.
TEST_F(Chain, LogicalRemovalsHideOrUncoverTheParents) {
  Put(3, kStatusLive);
  Put(2, kStatusLive);
  NumberItem item = Number(1, "x");
  CTransactionItems(chain[1].get()).logicalRemoveParent(kNumberTree, &item);
  EXPECT_EQ(item.GetStatus(), kStatusWritten) << "the record keeps its own status";
  NumberItem probe = Number(1);
  EXPECT_EQ(CTransactionItems(chain[0].get()).logicalRetrieve(kNumberTree, &probe), chain[3].get());
  CTransactionItems(chain[1].get()).logicalRemove(kNumberTree, &item, 1);
  EXPECT_EQ(CTransactionItems(chain[0].get()).logicalRetrieve(kNumberTree, &probe), nullptr);
  EXPECT_TRUE(CTransactionItems(chain[1].get()).logicalAdd(kNumberTree, &item) == false)
      << "it replaced a removed entry";
  EXPECT_TRUE(CTransactionItems(chain[1].get()).logicalAdd(kNumberTree, &item));
}

TEST_F(Chain, RemovalFreesOnlyTheBlobsWrittenHere) {
  CMemTransaction* t0 = chain[0].get();
  CReadWriteBlob blob;
  blob.Construct(t0, kPartResource);
  std::vector<uint8_t> bytes(6000, 3);
  blob.Write(bytes.data(), 6000);
  blob.Flush();
  NumberItem item = Number(1, "b", kStatusLive);
  item.blob = blob.getHandle();
  CTransactionItems(t0).Update(kNumberTree, &item);
  // Counted after the item is stored, so a later difference comes from the removal alone.
  const uint32_t withBlob = PagesInUse();
  item.LogicalRemove(kNumberTree, t0, 1, 1);
  EXPECT_EQ(PagesInUse(), withBlob) << "a status-0 entry's blobs are an ancestor's";
  // The same blob is stored again under an entry marked as written here; now the removal must free
  // its pages and clear the handle in the item.
  item.SetObjectStatus(kStatusWritten);
  item.blob = blob.getHandle();
  CTransactionItems(t0).Update(kNumberTree, &item);
  item.LogicalRemove(kNumberTree, t0, 1, 1);
  EXPECT_LT(PagesInUse(), withBlob);
  EXPECT_EQ(item.blob.page, 0u);
}

TEST_F(Chain, CopyAndMoveCarryTheBlobsAcross) {
  CMemTransaction* from = chain[3].get();
  CMemTransaction* to = chain[0].get();
  CReadWriteBlob blob;
  blob.Construct(from, kPartResource);
  blob.Write(uint32_t{4242});
  blob.Flush();
  NumberItem item = Number(1, "m");
  item.blob = blob.getHandle();
  CTransactionItems(from).Update(kNumberTree, &item);

  NumberItem copy;
  copy.SetNull(items_test::kNumberElements);
  // D's item goes to A, at the other end of the chain; reading 4242 back through A shows that the
  // blob's content came along and not just the handle.
  copy.CopyDeepFrom(kNumberTree, to, item, from);
  NumberItem got = Number(1);
  ASSERT_TRUE(got.Retrieve(kNumberTree, to));
  ASSERT_NE(got.blob.page, 0u);
  CReadBlob read;
  read.Construct(to, got.blob, kPartResource);
  uint32_t value = 0;
  EXPECT_EQ(read.ReadForward(&value), 1);
  EXPECT_EQ(value, 4242u);

  item.MoveTo(kNumberTree, from, chain[1].get(), 0);
  NumberItem left = Number(1);
  // The move leaves a removed entry in the source rather than no entry at all.
  EXPECT_EQ(left.LogicalRetrieve(kNumberTree, from), kStatusRemoved);
  NumberItem arrived = Number(1);
  ASSERT_TRUE(arrived.Retrieve(kNumberTree, chain[1].get()));
  EXPECT_NE(arrived.blob.page, 0u);

  NumberItem removed = Number(2, "r", kStatusRemoved);
  // This handle is made up and no blob was written for it, so the move has to clear it without
  // copying anything.
  removed.blob = VHANDLE{99, 1, 0};
  removed.MoveTo(kNumberTree, from, to, 1);
  EXPECT_EQ(removed.blob.page, 0u) << "a removed item moves no blobs";
}

TEST_F(Chain, SubTransactionHolderRollsBackUnlessCommitted) {
  CMemTransaction* t0 = chain[0].get();
  {
    CASubTransaction level(t0);
    EXPECT_EQ(t0->GetVersion(), 2u);
    // The holder is not committed, so the closing brace rolls this address back to 0.
    t0->SetAddress(5, 50);
  }
  EXPECT_EQ(t0->GetVersion(), 1u);
  EXPECT_EQ(t0->GetAddress(5), 0u);
  {
    CASubTransaction level(t0);
    t0->SetAddress(5, 50);
    // Commit clears the holder's pointer before it commits, so the destructor does not roll back
    // as well.
    EXPECT_EQ(level.Commit(), 1);
  }
  EXPECT_EQ(t0->GetVersion(), 1u);
  EXPECT_EQ(t0->GetAddress(5), 50u);
}

TEST(PageFlushHooks, ItemPagesAreCompactedBeforeWriting) {
  for (unsigned kind = 0; kind < 256; ++kind) {
    // The range is inclusive at both ends: kinds 5 and 17 are item pages, 4 and 18 are not.
    EXPECT_EQ(VRTL_IsItemPageKind(static_cast<uint8_t>(kind)), kind >= 5 && kind <= 17) << kind;
  }
  std::vector<uint8_t> bytes(kVPageSize);
  CVPage page(bytes.data(), 4);
  page.Init(kPartRecordText);
  const unsigned slot = page.TakeSlot(100);
  // The page's one slot is flagged as deleted, so free space equal to an empty page's shows that
  // the hook reclaimed it.
  page.SetSlot(slot, page.Slot(slot) | kVSlotDeleted);
  PAGEHANDLE h{};
  h.pAddress = bytes.data();
  h.pageNumber = 4;
  EXPECT_EQ(VRTL_FlushHook(nullptr, &h), 1);
  EXPECT_EQ(page.FreeSpace(), kVEmptyFree);
}

}  // namespace
