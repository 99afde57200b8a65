/*
 * Exercises item storage at three levels: the layout of one page buffer, item calls through a
 * transaction-backed session, and reservations that plan an item's place before it is written. The
 * layout tests drive CVPage over a plain vector and need no session. The Items tests go through a
 * session on the fixture's transaction, with helpers that write a known byte pattern and walk the
 * fragments back. The Reservation tests use an in-memory session that numbers pages from 100, logs
 * its runs and counts its locks, so planned handles can be compared exactly. In them items are
 * reserved first and written later, and a lock count other than zero afterwards means a page was
 * left held.
 */
#include "server4/storage/items/vpage.h"

#include <gtest/gtest.h>

#include <cstring>
#include <map>
#include <string>
#include <utility>
#include <vector>

#include "server4/storage/items/items_testutil.h"
#include "server4/storage/page/pagecache.h"
#include "server4/storage/storageerrors.h"
#include "shared/testing/raises.h"

namespace {

using arbortest::Raised;
using items_test::MemFixture;

TEST(VPageLayout, EmptyPageAndOneFragmentFillingIt) {
  std::vector<uint8_t> bytes(kVPageSize, 0xEE);
  CVPage page(bytes.data(), 7);
  page.Init(kPartRegistry);
  EXPECT_EQ(page.Kind(), 12);
  EXPECT_EQ(page.NextFree(), kVNotListed);
  EXPECT_EQ(page.LowOffset(), kVPageSize);
  // Init clears from byte 8 on and sets the kind word in bytes 0 and 1, so the 0xEE fill must
  // survive in between.
  EXPECT_EQ(bytes[2], 0xEE) << "check value and stamp are left alone";
  EXPECT_EQ(page.FreeSpace(), kVEmptyFree);
  const struct {
    unsigned links;
    unsigned data;
  } cases[] = {{0, 4074}, {1, 4068}, {2, 4062}};
  // The free space of an empty page already has one slot word taken off: 4096 - 20 - 2 = 4074.
  // Each link then costs 6 bytes of the fragment itself, which gives 4068 with one link and 4062
  // with two.
  for (const auto& c : cases) {
    page.Init(kPartRegistry);
    // The slot is taken at its full size before any link is set, so the links come out of the data
    // length and not out of the page's free space.
    const unsigned slot = page.TakeSlot(page.FreeSpace());
    if (c.links > 0) page.SetLink(slot, true, VHANDLE{9, 1, 0});
    if (c.links > 1) page.SetLink(slot, false, VHANDLE{8, 2, 0});
    unsigned length;
    page.Data(slot, &length);
    EXPECT_EQ(length, c.data);
    EXPECT_EQ(page.FreeSpace(), 0u);
  }
}

TEST(VPageLayout, CompactionClosesGapsAndShrinksTheSlots) {
  std::vector<uint8_t> bytes(kVPageSize);
  CVPage page(bytes.data(), 3);
  page.Init(kPartResource);
  const unsigned a = page.TakeSlot(10), b = page.TakeSlot(20), c = page.TakeSlot(30);
  unsigned n;
  uint8_t* data = page.Data(c, &n);
  std::memset(data, 'c', n);
  // Deleting only marks the slot word; the bytes and the slot stay until Compact runs.
  page.SetSlot(a, page.Slot(a) | kVSlotDeleted);
  page.SetSlot(b, page.Slot(b) | kVSlotDeleted);
  // The 30 kept bytes move up to offset 4066 and three slot words end at 26, which leaves 4040. No
  // further slot word is charged, because a freed slot can be taken again. Slots a and b can't be
  // dropped: that would renumber c and break handles to it.
  EXPECT_EQ(page.Compact(), kVEmptyFree - 30 - 2 * 2) << "two free slots stay below the third";
  EXPECT_EQ(page.SlotCount(), 3);
  EXPECT_EQ(page.Data(c, &n)[0], 'c');
  EXPECT_EQ(n, 30u);
  // With the last slot in use gone, the whole slot array is trailing free slots, so the count
  // falls to 0 and the page is as empty as after Init.
  page.SetSlot(c, page.Slot(c) | kVSlotDeleted);
  EXPECT_EQ(page.Compact(), kVEmptyFree);
  EXPECT_EQ(page.SlotCount(), 0);
}

// Pages of many fragments, a random part of them deleted: every kept
// fragment keeps its bytes and its place in the order, packed against the
// page's end with no gap, and the room left is zero.
TEST(VPageLayout, CompactionOfManyFragmentsKeepsEveryKeptByte) {
  // A fixed seed makes each run of the test produce the same 200 pages, so a failure reported by
  // round number can be repeated.
  uint32_t seed = 12345;
  auto next = [&seed] { return seed = seed * 1103515245u + 12345u, (seed >> 16) & 0x7FFF; };
  for (int round = 0; round < 200; ++round) {
    std::vector<uint8_t> bytes(kVPageSize);
    CVPage page(bytes.data(), 5);
    page.Init(kPartTumblerSet);
    std::vector<unsigned> slots;
    for (;;) {
      // Odd rounds use sizes 0 to 7, which gives pages with hundreds of slots; even rounds use 0
      // to 119, which gives fewer and longer fragments.
      const unsigned size = next() % (round % 2 ? 8 : 120);
      if (size + 2 > page.FreeSpace()) break;
      const unsigned slot = page.TakeSlot(size);
      slots.push_back(slot);
      // Fills the fragment with the low byte of its slot number, so bytes moved to the wrong slot
      // show up. An empty fragment is skipped because its offset points at no bytes of its own.
      if (size != 0) std::memset(bytes.data() + (page.Slot(slot) & kVSlotOffsetMask), slot, size);
    }
    std::map<unsigned, std::string> kept;  // offset before -> slot's bytes
    std::map<unsigned, unsigned> slotAt;
    for (const unsigned slot : slots) {
      if (next() % 3 == 0) {
        page.SetSlot(slot, page.Slot(slot) | kVSlotDeleted);
        continue;
      }
      unsigned n;
      const uint8_t* data = page.Data(slot, &n);
      const unsigned offset = page.Slot(slot) & kVSlotOffsetMask;
      // A masked offset of 0 stands for an empty fragment, and several slots can share it. Keying
      // those as 4096 + slot keeps them apart from each other and above every real offset; slot 3,
      // for example, gets key 4099.
      kept[offset == 0 ? kVPageSize + slot : offset] = std::string(data, data + n);
      slotAt[offset == 0 ? kVPageSize + slot : offset] = slot;
    }
    page.Compact();
    unsigned end = kVPageSize, total = 0;
    // Going from the highest old offset down visits the fragments in the order they must lie from
    // the page's end. With kept sizes 100 and then 50, the new offsets have to be 3996 and 3946;
    // `end` carries the boundary from one to the next.
    for (auto it = kept.rbegin(); it != kept.rend(); ++it) {
      const unsigned slot = slotAt[it->first];
      // Only free slots at the end of the array may be dropped, so a kept slot stays below the new
      // count.
      ASSERT_LT(slot, page.SlotCount());
      unsigned n;
      const uint8_t* data = page.Data(slot, &n);
      EXPECT_EQ(std::string(data, data + n), it->second) << "round " << round << " slot " << slot;
      if (it->first >= kVPageSize) continue;  // an empty fragment has no place
      EXPECT_EQ((page.Slot(slot) & kVSlotOffsetMask) + n, end) << "round " << round;
      end -= n;
      total += n;
    }
    EXPECT_EQ(page.LowOffset(), kVPageSize - total);
    // The gap between the slot array and the low offset must hold no leftovers of moved or deleted
    // fragments.
    for (unsigned i = kVPageHeader + 2 * page.SlotCount(); i < page.LowOffset(); ++i) {
      ASSERT_EQ(bytes[i], 0) << "round " << round << " byte " << i;
    }
    for (unsigned i = 0; i < page.SlotCount(); ++i) {
      EXPECT_FALSE(page.Slot(i) & kVSlotDeleted);
    }
    // Raises if the compacted page breaks a layout rule, which fails the test.
    page.Check();
  }
}

TEST(VPageLayout, DamagedLayoutsAreRefused) {
  std::vector<uint8_t> bytes(kVPageSize);
  CVPage page(bytes.data(), 3);
  const struct {
    const char* name;
    uint16_t slots, low, slot0;
  } cases[] = {
      {"slots past the item area", 3000, 4096, 0},
      {"low offset beyond the page", 0, 5000, 0},
      {"item below the low offset", 1, 4000, kVSlotInUse | 100},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // Starting each case from a fresh page leaves exactly one fault in it. 3000 slots would end at
    // 20 + 6000, far past the page; a low offset of 5000 exceeds 4096; and an item at 100 lies
    // below the low offset 4000.
    page.Init(kPartResource);
    page.SetSlotCount(c.slots);
    page.SetLowOffset(c.low);
    page.SetSlot(0, c.slot0);
    EXPECT_EQ(Raised([&] { page.Check(); }).GetType(), 1);
  }
}

// Runs the item calls against the fixture's transaction `t` through the server session `s`.
class Items : public MemFixture {
 protected:
  void SetUp() override {
    MemFixture::SetUp();
    // Until Construct is called the session holds a null transaction, so this has to come before
    // any item call.
    s.Construct(t.get());
  }
  // Stores an item whose byte i is i * 7 modulo 256, so a lost or shifted stretch shows when it is
  // read back. The length is cut to 16 bits, so it must not exceed 65535.
  VHANDLE Alloc(unsigned length, VSTREAM_PARTITION p = kPartResource) {
    std::vector<uint8_t> data(length);
    for (unsigned i = 0; i < length; ++i) data[i] = static_cast<uint8_t>(i * 7);
    VHANDLE h;
    VRTL_Alloc(&s, p, data.data(), static_cast<uint16_t>(length), &h);
    return h;
  }
  // The data lengths of an item's fragments, and its bytes.
  std::vector<int> Fragments(VHANDLE h, std::vector<uint8_t>* bytes = nullptr,
                             VSTREAM_PARTITION p = kPartResource) {
    std::vector<int> lengths;
    VRTLLOCK lock{h, 0, nullptr};
    int n;
    // VRTL_LockNext moves the lock along the chain and returns null at the last fragment without
    // giving up the page. So exactly one page is held when the loop ends, and the single unlock
    // below releases it.
    for (uint8_t* d = VRTL_Lock(&s, p, &lock, &n, 1); d; d = VRTL_LockNext(&s, p, &lock, &n, 1)) {
      lengths.push_back(n);
      if (bytes) bytes->insert(bytes->end(), d, d + n);
    }
    VRTL_Unlock(&s, p, lock);
    return lengths;
  }
  // Returns a view over the held page's bytes. The caller must pass the same lock to
  // ReleaseFreeListPage, and must not use the view after that.
  CVFreeListPage FreeList(VRTLLOCK* lock) {
    s.GetFreeListPage(lock);
    return CVFreeListPage(lock->pAddress);
  }
  CVRTLTransServerSession s;
};

// An end fragment of a chain has one link and holds up to 4068 bytes; a middle one has two and
// holds up to 4062. So 8136 bytes still fit in two end fragments, while 8137 needs a middle one:
// 4068 + 4062 + 7.
TEST_F(Items, FragmentSizesAtThePageBoundary) {
  const struct {
    unsigned length;
    std::vector<int> fragments;
  } cases[] = {
      {0, {0}}, {4074, {4074}}, {4075, {4068, 7}}, {8136, {4068, 4068}}, {8137, {4068, 4062, 7}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.length);
    std::vector<uint8_t> bytes;
    const VHANDLE h = Alloc(c.length);
    EXPECT_EQ(Fragments(h, &bytes), c.fragments);
    ASSERT_EQ(bytes.size(), c.length);
    for (unsigned i = 0; i < c.length; ++i) ASSERT_EQ(bytes[i], static_cast<uint8_t>(i * 7));
  }
}

TEST_F(Items, FreeListPageLivesAtItsNamedAddress) {
  // The named address is 0 until the first allocation makes the free-list page.
  EXPECT_EQ(t->GetAddress(kVFreeListName), 0u);
  const VHANDLE h = Alloc(10);
  const uint32_t list = t->GetAddress(kVFreeListName);
  ASSERT_NE(list, 0u);
  VRTLLOCK lock{};
  CVFreeListPage fl = FreeList(&lock);
  EXPECT_EQ(CVPage(lock.pAddress, list).Get16(0), kVFreeListKind);
  EXPECT_FALSE(fl.Sorted());
  // This is the partition's only page so far, so it has to be the head of its chain.
  EXPECT_EQ(fl.ChainHead(kPartResource), h.page) << "creation mode fills in append order";
  s.ReleaseFreeListPage(lock);
}

TEST_F(Items, LargeFragmentsAlwaysTakeANewPage) {
  VRTL_DoneCreating(&s);
  const VHANDLE small = Alloc(100);
  // The 100-byte item leaves 4074 - 100 - 2 = 3972 bytes, enough for 3840, which is kVBigItem
  // itself and so still allowed on a listed page.
  EXPECT_EQ(Alloc(3840).page, small.page) << "3840 bytes may share a listed page";
  const VHANDLE other = Alloc(100);
  EXPECT_NE(Alloc(3841).page, other.page);
}

// An item of 4057 bytes leaves 4074 - 4057 - 2 = 15 bytes, one short of kVMinListed, and 4056
// leaves 16. Class 0 covers free space below 256, so a listed page would have to appear there.
TEST_F(Items, FreeSpaceClassesStartAtSixteenBytes) {
  VRTL_DoneCreating(&s);
  const struct {
    unsigned length;
    bool listed;
  } cases[] = {{4057, false}, {4056, true}};  // free space 15 and 16
  for (const auto& c : cases) {
    SCOPED_TRACE(c.length);
    const VHANDLE h = Alloc(c.length);
    EXPECT_EQ(VRTL_GetFreeSpace(&s, kPartResource, h.page), c.listed ? 16u : 15u);
    VRTLLOCK lock{};
    CVFreeListPage fl = FreeList(&lock);
    EXPECT_EQ(fl.ClassHead(kPartResource, 0) == h.page, c.listed);
    if (c.listed) {
      // The free-list page keeps the head page's free space beside its number, and the two must
      // agree.
      EXPECT_EQ(fl.ClassFree(kPartResource, 0), 16);
    }
    s.ReleaseFreeListPage(lock);
  }
}

TEST_F(Items, DoneCreatingSortsEveryChainIntoItsClass) {
  std::vector<VHANDLE> handles;
  for (unsigned i = 0; i < 6; ++i)
    handles.push_back(Alloc(300 + 200 * i, static_cast<VSTREAM_PARTITION>(i % 3)));
  VRTL_DoneCreating(&s);
  VRTLLOCK lock{};
  CVFreeListPage fl = FreeList(&lock);
  EXPECT_TRUE(fl.Sorted());
  // The kind word, kVFreeListKind in creation mode, is 0 once the lists are sorted.
  EXPECT_EQ(CVPage(lock.pAddress, 0).Get16(0), 0);
  for (unsigned i = 0; i < handles.size(); ++i) {
    const auto p = static_cast<VSTREAM_PARTITION>(i % 3);
    const unsigned free = VRTL_GetFreeSpace(&s, p, handles[i].page);
    // Walk the class list that should hold the page.
    bool found = false;
    // A list may end in 0 or in kVNotListed, so the walk stops on either.
    for (uint32_t page = fl.ClassHead(p, free / 256); page && page != kVNotListed;) {
      if (page == handles[i].page) found = true;
      VRTLLOCK l{VHANDLE{page, 0, 0}, 0, nullptr};
      VRTL_ReadLockPage(&s, p, &l, 0);
      // The link is read while the page is still held; its address must not be used after the
      // unlock.
      page = CVPage(l.pAddress, page).NextFree();
      s.UnlockPage(l);
    }
    EXPECT_TRUE(found) << i;
  }
  s.ReleaseFreeListPage(lock);
}

// Chain heads and class heads both start at byte 12 of the free-list page, so a second conversion
// would take class heads for chain heads. The item leaves 4074 - 1000 - 2 = 3072 bytes, exactly 12
// * 256, so its page must stay the head of class 12.
TEST_F(Items, LeavingCreationModeASecondTimeKeepsTheSortedLists) {
  const VHANDLE h = Alloc(1000);
  VRTL_DoneCreating(&s);
  VRTL_DoneCreating(&s);
  VRTLLOCK lock{};
  CVFreeListPage fl = FreeList(&lock);
  EXPECT_TRUE(fl.Sorted());
  const unsigned free = VRTL_GetFreeSpace(&s, kPartResource, h.page);
  EXPECT_EQ(fl.ClassHead(kPartResource, free / 256), h.page);
  EXPECT_EQ(fl.ClassFree(kPartResource, free / 256), free);
  s.ReleaseFreeListPage(lock);
  EXPECT_EQ(Alloc(100).page, h.page) << "the listed page is found again";
}

TEST_F(Items, FreeingTheOnlyItemDeletesThePage) {
  const uint32_t before = PagesInUse();
  const VHANDLE h = Alloc(9000);
  // 9000 bytes split into 4068, 4062 and 870. Freeing the item removes those three pages, while
  // the free-list page stays.
  EXPECT_EQ(PagesInUse(), before + 4) << "three fragments and the free-list page";
  VRTL_Free(&s, kPartResource, h);
  EXPECT_EQ(PagesInUse(), before + 1);
  EXPECT_EQ(Raised([&] { Fragments(h); }).GetType(), 1);
}

TEST_F(Items, FreedRoomIsReused) {
  const VHANDLE a = Alloc(1000), b = Alloc(1000);
  ASSERT_EQ(a.page, b.page);
  VRTL_Free(&s, kPartResource, a);
  // The first slot word remains below the one of `b` but can be taken again, so it costs its own 2
  // bytes and no new slot word is charged: 4096 - 1000 - 24 = 3072.
  EXPECT_EQ(VRTL_GetFreeSpace(&s, kPartResource, b.page), kVEmptyFree - 1000 - 4 + 2)
      << "the page was compacted when put back";
  EXPECT_EQ(Fragments(b), std::vector<int>{1000});
}

TEST_F(Items, LockNextAtTheLastFragmentKeepsTheLock) {
  const VHANDLE h = Alloc(10);
  VRTLLOCK lock{h, 0, nullptr};
  int n;
  uint8_t* first = VRTL_Lock(&s, kPartResource, &lock, &n, 1);
  EXPECT_EQ(n, 10);
  // A copy of the lock, to show that the failed step forward changed nothing. The page is still
  // held afterwards, so one unlock is still due.
  const VRTLLOCK kept = lock;
  EXPECT_EQ(VRTL_LockNext(&s, kPartResource, &lock, &n, 1), nullptr);
  EXPECT_EQ(n, 0);
  EXPECT_EQ(lock.pAddress, kept.pAddress);
  EXPECT_EQ(VRTL_GetPtr(&lock, &n), first);
  VRTL_Unlock(&s, kPartResource, lock);
}

// Builds a chain through one lock that passes from call to call. The first two parts are the
// largest that fit: 4074 less one link for the first fragment, less two for a middle one.
TEST_F(Items, ChainsBuiltPartByPart) {
  std::vector<uint8_t> part(5000, 'p');
  VRTLLOCK lock{};
  VHANDLE h;
  VRTL_FirstAlloc(&s, kPartRecordText, part.data(), 4068, &lock, &h);
  VRTL_NextAlloc(&s, kPartRecordText, part.data(), 4062, &lock);
  VRTL_LastAlloc(&s, kPartRecordText, part.data(), 30, &lock);
  EXPECT_EQ(Fragments(h, nullptr, kPartRecordText), (std::vector<int>{4068, 4062, 30}));
}

TEST_F(Items, HandlesToDamagedOrForeignPagesAreRefused) {
  const VHANDLE h = Alloc(10);
  const struct {
    const char* name;
    VHANDLE handle;
  } cases[] = {
      {"slot not in use", VHANDLE{h.page, 5, 0}},
      {"page of another partition", h},
  };
  // The page is sound and of the right partition, but slot 5 was never taken; the next two checks
  // use a good slot under the wrong partition.
  EXPECT_EQ(Raised([&] { Fragments(cases[0].handle); }).GetType(), 1);
  EXPECT_EQ(Raised([&] { Fragments(cases[1].handle, nullptr, kPartStyle); }).GetType(), 1);
  EXPECT_EQ(Raised([&] { VRTL_Free(&s, kPartStyle, h); }).GetType(), 1);
  PAGEHANDLE p{};
  p.pageNumber = h.page;
  t->GetPage(1, &p);
  // 4000 slot words would end at byte 8020, beyond the page.
  CVPage(p.pAddress, h.page).SetSlotCount(4000);
  // Pages are checked as their bytes come into the cache: the damaged bytes
  // stand for a page read from a file, which arrives unchecked.
  VMPSetChecked(p.hPage, 0);
  t->ReleasePage(&p);
  EXPECT_EQ(Raised([&] { Fragments(h); }).GetType(), 1);
}

TEST_F(Items, PartitionsOutsideTheTwelveAreRefused) {
  // In sorted mode a partition's lists lie at fixed places of the free-list
  // page; a partition beyond the twelve would place them past its end.
  VRTL_DoneCreating(&s);
  // For partition 12 the free-space entry of class 0 would lie at 3712 + 2 * 192 = 4096, the first
  // byte past the page. 65535 is the largest value the enum's type can hold.
  const VHANDLE h = Alloc(10);
  for (const unsigned p : {12u, 40u, 65535u}) {
    SCOPED_TRACE(p);
    const auto partition = static_cast<VSTREAM_PARTITION>(p);
    EXPECT_EQ(Raised([&] { Alloc(10, partition); }).GetType(), 1);
    EXPECT_EQ(Raised([&] { Fragments(h, nullptr, partition); }).GetType(), 1);
    EXPECT_EQ(Raised([&] { VRTL_Free(&s, partition, h); }).GetType(), 1);
  }
  // The refused calls must have left the item as it was.
  EXPECT_EQ(Fragments(h), std::vector<int>{10});
}

// --- reservation sessions ---

// Pages kept in memory and handed out in runs of consecutive numbers, as a
// page file hands them out; `gap` numbers are skipped after each run, so
// that the next run does not follow the pages before it.
class RunSession : public CVRTLSession {
 public:
  // Makes the page on first use and takes its number from the same counter as the runs. A call
  // before the first reservation would therefore move the first run away from page 100, where the
  // planned handles expect it.
  void GetFreeListPage(VRTLLOCK* lock) override {
    if (!m_freeList) {
      m_freeList = m_next++;
      pages[m_freeList].assign(kVPageSize, 0);
      pages[m_freeList][0] = kVFreeListKind;
    }
    lock->vh = VHANDLE{m_freeList, 0, 0};
    Hold(lock);
  }
  void ReleaseFreeListPage(VRTLLOCK lock) override { UnlockPage(lock); }
  void ReadLockPage(VRTLLOCK* lock, int) override { Hold(lock); }
  void WriteLockPage(VRTLLOCK* lock) override { Hold(lock); }
  void UnlockPage(VRTLLOCK lock) override {
    // The count goes down even after a failed check, so an extra unlock also shows as a negative
    // share in Held().
    EXPECT_GT(locks[lock.vh.page], 0) << "page " << lock.vh.page << " unlocked once too often";
    --locks[lock.vh.page];
  }
  void NewPage(VRTLLOCK* lock) override {
    const uint32_t page = m_next++;
    pages[page].assign(kVPageSize, 0);
    lock->vh = VHANDLE{page, 0, 0};
    Hold(lock);
  }
  // The caller holds the page it deletes, so its lock goes together with the page.
  void DeletePage(VRTLLOCK lock) override {
    --locks[lock.vh.page];
    pages.erase(lock.vh.page);
  }
  uint16_t GetPageLockCount(VRTLLOCK lock) override {
    return static_cast<uint16_t>(locks[lock.vh.page]);
  }
  // `count` goes in as the wish and comes out as the pages given, at most runLength. The pages
  // exist zeroed from here on, so a write lock finds them. With a run of 16 from page 100 and a
  // gap of 5, the next run starts at 121.
  uint32_t ReservePages(uint16_t* count) override {
    if (*count > runLength) *count = runLength;
    const uint32_t first = m_next;
    for (uint32_t i = 0; i < *count; ++i) pages[first + i].assign(kVPageSize, 0);
    m_next += *count + gap;
    reserved.emplace_back(first, *count);
    return first;
  }
  // Erasing the pages makes any later lock on them raise in Hold, so a plan that used a page given
  // back can't go unnoticed.
  void CancelPageReservation(uint32_t first, uint16_t count) override {
    cancelled.emplace_back(first, count);
    for (uint32_t i = 0; i < count; ++i) pages.erase(first + i);
  }

  int Held() const {
    int n = 0;
    for (const auto& [page, count] : locks) n += count;
    return n;
  }

  uint16_t runLength = 16;
  uint32_t gap = 0;
  std::map<uint32_t, std::vector<uint8_t>> pages;
  std::map<uint32_t, int> locks;
  std::vector<std::pair<uint32_t, uint16_t>> reserved, cancelled;

 private:
  // Backs every kind of lock, as reads and writes aren't told apart here. A map keeps its elements
  // in place as others are added, so the address handed out stays good until this page itself is
  // erased.
  void Hold(VRTLLOCK* lock) {
    auto it = pages.find(lock->vh.page);
    if (it == pages.end()) CException::Throw(1, false, 1, 6808u, lock->vh.page);
    lock->pAddress = it->second.data();
    lock->hPage = lock->vh.page;
    ++locks[lock->vh.page];
  }

  uint32_t m_next = 100;
  uint32_t m_freeList = 0;
};

// The seed shifts the pattern, so items with different seeds can't be mistaken for each other when
// read back.
std::vector<uint8_t> Pattern(unsigned length, unsigned seed) {
  std::vector<uint8_t> bytes(length);
  for (unsigned i = 0; i < length; ++i) bytes[i] = static_cast<uint8_t>(i * 13 + seed);
  return bytes;
}

// The data the write locks hand out is exactly the data of the fragment
// as the page's slots describe it.
void ExpectFragmentData(const VRTLLOCK& lock, const uint8_t* at, int n) {
  // Goes by lock.vh, so it also shows that VRTL_WriteLockNext moved the handle along with the
  // page.
  unsigned length = 0;
  const uint8_t* data = CVPage(lock.pAddress, lock.vh.page).Data(lock.vh.slot, &length);
  EXPECT_EQ(at, data) << "page " << lock.vh.page << " slot " << lock.vh.slot;
  EXPECT_EQ(static_cast<unsigned>(n), length)
      << "page " << lock.vh.page << " slot " << lock.vh.slot;
}

// Writes an item at its reserved handle, fragment by fragment; returns the
// data lengths of the fragments.
std::vector<int> WriteReserved(CVRTLSession* s, VSTREAM_PARTITION p, const VHANDLE& h,
                               const std::vector<uint8_t>& bytes) {
  std::vector<int> lengths;
  VRTLLOCK lock{h, 0, nullptr};
  // `n` goes in as the bytes still to write and comes back as the room in this fragment. For 5000
  // bytes after a 100-byte item it returns 3966, and the next call is made with 1034.
  int n = static_cast<int>(bytes.size());
  uint8_t* at = VRTL_WriteLock(s, p, &lock, &n);
  size_t done = 0;
  // The test for the end sits in the middle, so an item of no bytes still takes one pass and
  // reports one fragment of length 0.
  for (;;) {
    ExpectFragmentData(lock, at, n);
    if (n > 0) std::memcpy(at, bytes.data() + done, static_cast<size_t>(n));
    lengths.push_back(n);
    done += static_cast<size_t>(n);
    if (done >= bytes.size()) break;
    n = static_cast<int>(bytes.size() - done);
    at = VRTL_WriteLockNext(s, p, &lock, &n);
    // Null leaves the lock on the last fragment, so the unlock below is right on this path too.
    if (!at) {
      ADD_FAILURE() << "the item ends after " << done << " of " << bytes.size() << " bytes";
      break;
    }
  }
  VRTL_Unlock(s, p, lock);
  return lengths;
}

// The fragment lengths and bytes of an item, by the ordinary item reads.
std::vector<int> ReadItem(CVRTLSession* s, VSTREAM_PARTITION p, const VHANDLE& h,
                          std::vector<uint8_t>* bytes) {
  std::vector<int> lengths;
  VRTLLOCK lock{h, 0, nullptr};
  int n;
  // Bytes are appended, so the caller passes an empty vector to get just this item.
  for (uint8_t* d = VRTL_Lock(s, p, &lock, &n, 1); d; d = VRTL_LockNext(s, p, &lock, &n, 1)) {
    lengths.push_back(n);
    bytes->insert(bytes->end(), d, d + n);
  }
  VRTL_Unlock(s, p, lock);
  return lengths;
}

struct Planned {
  uint32_t length;
  VHANDLE handle;  // pages counted from 100, where the first run starts
  std::vector<int> fragments;
};

// Reserves, writes and reads back a list of items in a fresh session.
void RoundTrip(RunSession& s, const std::vector<Planned>& items) {
  VRTLRESERVATION* r = VRTL_EstablishReservationSession(&s, kPartRecordText);
  std::vector<VHANDLE> handles;
  // Every item is reserved before any is written: the handles must come from the plan alone. The
  // writes then follow in the same order, which a chain's first fragment relies on, as it takes
  // the room left in its page.
  for (const auto& item : items) {
    VHANDLE h;
    VRTL_Reserve(r, item.length, &h);
    handles.push_back(h);
  }
  for (size_t i = 0; i < items.size(); ++i) {
    SCOPED_TRACE(i);
    EXPECT_EQ(handles[i].page, items[i].handle.page);
    EXPECT_EQ(handles[i].slot, items[i].handle.slot);
    EXPECT_EQ(handles[i].extra, 0);
    EXPECT_EQ(WriteReserved(&s, kPartRecordText, handles[i], Pattern(items[i].length, unsigned(i))),
              items[i].fragments);
  }
  VRTL_TerminateReservationSession(r);
  for (size_t i = 0; i < items.size(); ++i) {
    SCOPED_TRACE(i);
    std::vector<uint8_t> bytes;
    EXPECT_EQ(ReadItem(&s, kPartRecordText, handles[i], &bytes), items[i].fragments);
    EXPECT_TRUE(bytes == Pattern(items[i].length, unsigned(i)));
  }
  EXPECT_EQ(s.Held(), 0) << "no page stays locked";
}

// In the first case 1000, 3000, 50 and 18 bytes with four slot words fill the 4076 bytes after the
// header exactly. With 20 in place of 18 the item no longer fits whole, so it starts a chain: 18
// bytes less a link hold 12, and 8 go on to the next page.
TEST(Reservation, ItemsArePackedAsPlannedAndReadBack) {
  const struct {
    const char* name;
    std::vector<Planned> items;
  } cases[] = {
      {"whole items share a page while two bytes of slot are left",
       {{1000, {100, 0, 0}, {1000}},
        {3000, {100, 1, 0}, {3000}},
        {50, {100, 2, 0}, {50}},
        {18, {100, 3, 0}, {18}},
        {1, {101, 0, 0}, {1}}}},
      {"a small item that does not fit starts a chain in the room left",
       {{1000, {100, 0, 0}, {1000}},
        {3000, {100, 1, 0}, {3000}},
        {50, {100, 2, 0}, {50}},
        {20, {100, 3, 0}, {12, 8}}}},
      {"an empty page holds 4074 bytes in one fragment", {{4074, {100, 0, 0}, {4074}}}},
      {"4075 bytes go on into the next page", {{4075, {100, 0, 0}, {4068, 7}}}},
      {"a long item starts in the rest of a page",
       {{100, {100, 0, 0}, {100}}, {5000, {100, 1, 0}, {3966, 1034}}}},
      {"a page holding the end of a chain takes whole items beside it",
       {{4075, {100, 0, 0}, {4068, 7}}, {100, {101, 1, 0}, {100}}}},
      {"but no chain starts there",
       {{4075, {100, 0, 0}, {4068, 7}}, {5000, {102, 0, 0}, {4068, 932}}}},
      {"a chain with middle fragments", {{12000, {100, 0, 0}, {4068, 4062, 3870}}}},
      {"items of no bytes", {{0, {100, 0, 0}, {0}}, {0, {100, 1, 0}, {0}}, {9, {100, 2, 0}, {9}}}},
      {"a page with under 16 bytes of room is left",
       {{4061, {100, 0, 0}, {4061}}, {20, {101, 0, 0}, {20}}}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // A new session per case starts its page numbers at 100 again, as the expected handles
    // require.
    RunSession s;
    RoundTrip(s, c.items);
  }
}

TEST(Reservation, SeventeenFullPagesTakeASecondRunWhoseRestIsGivenBack) {
  RunSession s;
  std::vector<Planned> items;
  // 4073 bytes leave a single byte, too little for another slot word, so each item needs its own
  // page. The seventeenth opens a second run at 116 and uses one page of it, so 15 pages from 117
  // go back.
  for (uint32_t i = 0; i < 17; ++i) items.push_back({4073, {100 + i, 0, 0}, {4073}});
  RoundTrip(s, items);
  EXPECT_EQ(s.reserved, (std::vector<std::pair<uint32_t, uint16_t>>{{100, 16}, {116, 16}}));
  EXPECT_EQ(s.cancelled, (std::vector<std::pair<uint32_t, uint16_t>>{{117, 15}}));
}

TEST(Reservation, ChainsCrossIntoRunsThatDoNotFollow) {
  // 70000 bytes: 4068 in the first page, 4062 in each of the next 16 and
  // the rest in an eighteenth; a run of 16 pages ends after the sixteenth.
  std::vector<int> fragments{4068};
  for (int i = 0; i < 16; ++i) fragments.push_back(4062);
  // 70000 - 4068 - 64992 leaves 940 bytes.
  fragments.push_back(70000 - 4068 - 16 * 4062);
  const struct {
    const char* name;
    uint16_t runLength;
    uint32_t gap;
    uint32_t secondRun;
    uint32_t lastPage;  // of the long item, where the short one joins it
  } cases[] = {
      {"the second run follows the first", 16, 0, 116, 117},
      {"the second run lies elsewhere", 16, 5, 121, 122},
      {"runs of one page, as a memory transaction gives them", 1, 3, 104, 100 + 17 * 4},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    RunSession s;
    s.runLength = c.runLength;
    s.gap = c.gap;
    // The short item fits beside those 940 bytes and so takes slot 1 of the chain's last page.
    // With runs of one page and a gap of 3 the page numbers go up by 4, which puts the eighteenth
    // page at 168.
    RoundTrip(s, {{70000, {100, 0, 0}, fragments}, {10, {c.lastPage, 1, 0}, {10}}});
    ASSERT_GE(s.reserved.size(), 2u);
    EXPECT_EQ(s.reserved[1].first, c.secondRun);
  }
}

TEST(Reservation, TerminatingGivesBackThePagesNothingWasPlannedInto) {
  const struct {
    const char* name;
    uint16_t runLength;
    std::vector<uint32_t> lengths;
    std::vector<std::pair<uint32_t, uint16_t>> cancelled;
  } cases[] = {
      {"nothing reserved", 16, {}, {{100, 16}}},
      {"one small item", 16, {10}, {{101, 15}}},
      {"an item running into the second page", 16, {4075}, {{102, 14}}},
      {"the run filled to its last page", 16, std::vector<uint32_t>(16, 4073), {}},
      {"a run of one page left unused", 1, {}, {{100, 1}}},
      {"a run of one page in use", 1, {10}, {}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    RunSession s;
    s.runLength = c.runLength;
    // The first run is reserved here already, so a session without items still has all of it to
    // give back.
    VRTLRESERVATION* r = VRTL_EstablishReservationSession(&s, kPartResource);
    // Nothing is written: what is given back depends on the plan alone. 4075 bytes are planned
    // into pages 100 and 101, so 14 pages from 102 are cancelled.
    for (uint32_t length : c.lengths) {
      VHANDLE h;
      VRTL_Reserve(r, length, &h);
    }
    VRTL_TerminateReservationSession(r);
    EXPECT_EQ(s.cancelled, c.cancelled);
  }
}

TEST(Reservation, WritesThatDoNotMatchThePlanAreRefused) {
  RunSession s;
  VRTLRESERVATION* r = VRTL_EstablishReservationSession(&s, kPartResource);
  VHANDLE small, large;
  VRTL_Reserve(r, 100, &small);
  VRTL_Reserve(r, 5000, &large);
  // Ending the session before writing is allowed; pages with planned items stay reserved and their
  // handles remain good.
  VRTL_TerminateReservationSession(r);
  // A B+ tree page, which a stray handle must not make over.
  s.pages[90].assign(kVPageSize, 0);
  s.pages[90][0] = 3;
  // Init would zero this byte, so it tells at the end whether the page was made over.
  s.pages[90][8] = 1;

  // When the write lock raises, the unlock is never reached, so VRTL_WriteLock has to let go of
  // the page itself; the Held() checks depend on that.
  const auto tryWrite = [&](VHANDLE h, int length) {
    VRTLLOCK lock{h, 0, nullptr};
    VRTL_WriteLock(&s, kPartResource, &lock, &length);
    VRTL_Unlock(&s, kPartResource, lock);
  };
  struct Case {
    const char* name;
    VHANDLE handle;
    int length;
    uint16_t place;
  };
  const Case refused[] = {
      {"a negative length", small, -1, kPlaceReserveWriteLength},
      {"a page of another kind", VHANDLE{90, 0, 0}, 10, kPlaceReservedKind},
      {"a slot past any page's slot array", VHANDLE{small.page, 3000, 0}, 10,
       kPlaceReservePlaceSlot},
      {"the long item before the small one", large, 5000, kPlaceReservePlaceLinks},
  };
  for (const auto& c : refused) {
    SCOPED_TRACE(c.name);
    // This case has to stay last. It really writes the long item, which fills the shared page, and
    // the check after the loop needs that item already in place. The expected error belongs to the
    // small item's write.
    if (c.handle == large) {
      // Written first, the long item takes the room the small one was to
      // have; the small one then no longer fits.
      WriteReserved(&s, kPartResource, c.handle, Pattern(5000, 1));
      const CException e = Raised([&] { tryWrite(small, 100); });
      EXPECT_EQ(e.GetType(), 1);
      EXPECT_EQ(e.GetPosition(), c.place);
    } else {
      const CException e = Raised([&] { tryWrite(c.handle, c.length); });
      EXPECT_EQ(e.GetType(), 1);
      EXPECT_EQ(e.GetPosition(), c.place);
    }
    EXPECT_EQ(s.Held(), 0);
  }
  EXPECT_EQ(s.pages[90][8], 1) << "the foreign page is untouched";
  EXPECT_EQ(Raised([&] { tryWrite(large, 5000); }).GetPosition(), kPlaceReservePlaceSlot)
      << "an item is written once";
  EXPECT_EQ(s.Held(), 0);
}

TEST(Reservation, WholeItemsWrittenInAnotherOrderReadBack) {
  // Each fragment goes below the ones already written, whatever its slot;
  // the last one ends a chain begun on the page before.
  RunSession s;
  VRTLRESERVATION* r = VRTL_EstablishReservationSession(&s, kPartResource);
  const std::vector<uint32_t> lengths{4075, 1000, 0, 2000, 7};
  std::vector<VHANDLE> handles(lengths.size());
  for (size_t i = 0; i < lengths.size(); ++i) VRTL_Reserve(r, lengths[i], &handles[i]);
  VRTL_TerminateReservationSession(r);
  // Writes from the last item to the first, so slot 4 of page 101 is taken while the slots below
  // it are still unused. Whole items allow this because each takes only its own length, not the
  // room left. The loop's condition counts down to 0 without wrapping the unsigned index.
  for (size_t i = lengths.size(); i-- > 0;) {
    SCOPED_TRACE(i);
    WriteReserved(&s, kPartResource, handles[i], Pattern(lengths[i], unsigned(i)));
  }
  for (size_t i = 0; i < lengths.size(); ++i) {
    SCOPED_TRACE(i);
    std::vector<uint8_t> bytes;
    ReadItem(&s, kPartResource, handles[i], &bytes);
    EXPECT_TRUE(bytes == Pattern(lengths[i], unsigned(i)));
  }
  EXPECT_EQ(s.Held(), 0);
}

TEST(Reservation, WriteLockNextAtAWholeItemKeepsTheLock) {
  RunSession s;
  VRTLRESERVATION* r = VRTL_EstablishReservationSession(&s, kPartResource);
  VHANDLE h;
  VRTL_Reserve(r, 50, &h);
  VRTL_TerminateReservationSession(r);
  VRTLLOCK lock{h, 0, nullptr};
  int n = 50;
  uint8_t* first = VRTL_WriteLock(&s, kPartResource, &lock, &n);
  EXPECT_EQ(n, 50);
  n = 10;
  // A whole item has no next link, so the 10 bytes asked for get no fragment and `n` becomes 0.
  // The page stays held and still needs its unlock.
  EXPECT_EQ(VRTL_WriteLockNext(&s, kPartResource, &lock, &n), nullptr);
  EXPECT_EQ(n, 0);
  EXPECT_EQ(VRTL_GetPtr(&lock, &n), first);
  VRTL_Unlock(&s, kPartResource, lock);
  EXPECT_EQ(s.Held(), 0);
}

TEST_F(Items, ReservedItemsInAMemoryTransactionReadBackAndFreeEveryPage) {
  // Make the free-list page first, so that it is not counted below.
  VRTL_Free(&s, kPartResource, Alloc(10));
  // Counted with only the free-list page left over from the allocation above, so the final
  // comparison catches any page that a reservation, a chain or a free leaves behind.
  const uint32_t before = PagesInUse();
  const std::vector<uint32_t> lengths{10, 4074, 4075, 9000, 300, 20000, 0, 3000, 4073};
  VRTLRESERVATION* r = VRTL_EstablishReservationSession(&s, kPartResource);
  std::vector<VHANDLE> handles;
  for (uint32_t length : lengths) {
    VHANDLE h;
    VRTL_Reserve(r, length, &h);
    handles.push_back(h);
  }
  for (size_t i = 0; i < lengths.size(); ++i) {
    WriteReserved(&s, kPartResource, handles[i], Pattern(lengths[i], unsigned(i)));
  }
  // Gives back pages without items; were they kept, no handle would lead to them and the loop of
  // frees below could not remove them.
  VRTL_TerminateReservationSession(r);
  for (size_t i = 0; i < lengths.size(); ++i) {
    SCOPED_TRACE(lengths[i]);
    std::vector<uint8_t> bytes;
    ReadItem(&s, kPartResource, handles[i], &bytes);
    EXPECT_TRUE(bytes == Pattern(lengths[i], unsigned(i)));
  }
  for (const VHANDLE& h : handles) VRTL_Free(&s, kPartResource, h);
  EXPECT_EQ(PagesInUse(), before);
}

}  // namespace
