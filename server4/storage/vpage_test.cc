#include "server4/storage/vpage.h"

#include <gtest/gtest.h>

#include <vector>

#include "server4/storage/items_testutil.h"

namespace {

using items_test::MemFixture;
using pagestore_test::Raised;

TEST(VPageLayout, EmptyPageAndOneFragmentFillingIt) {
  std::vector<uint8_t> bytes(kVPageSize, 0xEE);
  CVPage page(bytes.data(), 7);
  page.Init(kPartRegistry);
  EXPECT_EQ(page.Kind(), 12);
  EXPECT_EQ(page.NextFree(), kVNotListed);
  EXPECT_EQ(page.LowOffset(), kVPageSize);
  EXPECT_EQ(bytes[2], 0xEE) << "check value and stamp are left alone";
  EXPECT_EQ(page.FreeSpace(), kVEmptyFree);
  const struct {
    unsigned links;
    unsigned data;
  } cases[] = {{0, 4074}, {1, 4068}, {2, 4062}};
  for (const auto& c : cases) {
    page.Init(kPartRegistry);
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
  page.SetSlot(a, page.Slot(a) | kVSlotDeleted);
  page.SetSlot(b, page.Slot(b) | kVSlotDeleted);
  EXPECT_EQ(page.Compact(), kVEmptyFree - 30 - 2 * 2) << "two free slots stay below the third";
  EXPECT_EQ(page.SlotCount(), 3);
  EXPECT_EQ(page.Data(c, &n)[0], 'c');
  EXPECT_EQ(n, 30u);
  page.SetSlot(c, page.Slot(c) | kVSlotDeleted);
  EXPECT_EQ(page.Compact(), kVEmptyFree);
  EXPECT_EQ(page.SlotCount(), 0);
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
    page.Init(kPartResource);
    page.SetSlotCount(c.slots);
    page.SetLowOffset(c.low);
    page.SetSlot(0, c.slot0);
    EXPECT_EQ(Raised([&] { page.Check(); }).GetType(), 1);
  }
}

class Items : public MemFixture {
 protected:
  void SetUp() override {
    MemFixture::SetUp();
    s.Construct(t.get());
  }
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
    for (uint8_t* d = VRTL_Lock(&s, p, &lock, &n, 1); d; d = VRTL_LockNext(&s, p, &lock, &n, 1)) {
      lengths.push_back(n);
      if (bytes) bytes->insert(bytes->end(), d, d + n);
    }
    VRTL_Unlock(&s, p, lock);
    return lengths;
  }
  CVFreeListPage FreeList(VRTLLOCK* lock) {
    s.GetFreeListPage(lock);
    return CVFreeListPage(lock->pAddress);
  }
  CVRTLTransServerSession s;
};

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
  EXPECT_EQ(t->GetAddress(kVFreeListName), 0u);
  const VHANDLE h = Alloc(10);
  const uint32_t list = t->GetAddress(kVFreeListName);
  ASSERT_NE(list, 0u);
  VRTLLOCK lock{};
  CVFreeListPage fl = FreeList(&lock);
  EXPECT_EQ(CVPage(lock.pAddress, list).Get16(0), kVFreeListKind);
  EXPECT_FALSE(fl.Sorted());
  EXPECT_EQ(fl.ChainHead(kPartResource), h.page) << "creation mode fills in append order";
  s.ReleaseFreeListPage(lock);
}

TEST_F(Items, LargeFragmentsAlwaysTakeANewPage) {
  VRTL_DoneCreating(&s);
  const VHANDLE small = Alloc(100);
  EXPECT_EQ(Alloc(3840).page, small.page) << "3840 bytes may share a listed page";
  const VHANDLE other = Alloc(100);
  EXPECT_NE(Alloc(3841).page, other.page);
}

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
      EXPECT_EQ(fl.ClassFree(kPartResource, 0), 16);
    }
    s.ReleaseFreeListPage(lock);
  }
}

TEST_F(Items, DoneCreatingSortsEveryChainIntoItsClass) {
  std::vector<VHANDLE> handles;
  for (unsigned i = 0; i < 6; ++i) handles.push_back(Alloc(300 + 200 * i, static_cast<VSTREAM_PARTITION>(i % 3)));
  VRTL_DoneCreating(&s);
  VRTLLOCK lock{};
  CVFreeListPage fl = FreeList(&lock);
  EXPECT_TRUE(fl.Sorted());
  EXPECT_EQ(CVPage(lock.pAddress, 0).Get16(0), 0);
  for (unsigned i = 0; i < handles.size(); ++i) {
    const auto p = static_cast<VSTREAM_PARTITION>(i % 3);
    const unsigned free = VRTL_GetFreeSpace(&s, p, handles[i].page);
    // Walk the class list that should hold the page.
    bool found = false;
    for (uint32_t page = fl.ClassHead(p, free / 256); page && page != kVNotListed;) {
      if (page == handles[i].page) found = true;
      VRTLLOCK l{VHANDLE{page, 0, 0}, 0, nullptr};
      VRTL_ReadLockPage(&s, p, &l, 0);
      page = CVPage(l.pAddress, page).NextFree();
      s.UnlockPage(l);
    }
    EXPECT_TRUE(found) << i;
  }
  s.ReleaseFreeListPage(lock);
}

TEST_F(Items, FreeingTheOnlyItemDeletesThePage) {
  const uint32_t before = PagesInUse();
  const VHANDLE h = Alloc(9000);
  EXPECT_EQ(PagesInUse(), before + 4) << "three fragments and the free-list page";
  VRTL_Free(&s, kPartResource, h);
  EXPECT_EQ(PagesInUse(), before + 1);
  EXPECT_EQ(Raised([&] { Fragments(h); }).GetType(), 1);
}

TEST_F(Items, FreedRoomIsReused) {
  const VHANDLE a = Alloc(1000), b = Alloc(1000);
  ASSERT_EQ(a.page, b.page);
  VRTL_Free(&s, kPartResource, a);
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
  const VRTLLOCK kept = lock;
  EXPECT_EQ(VRTL_LockNext(&s, kPartResource, &lock, &n, 1), nullptr);
  EXPECT_EQ(n, 0);
  EXPECT_EQ(lock.pAddress, kept.pAddress);
  EXPECT_EQ(VRTL_GetPtr(&lock, &n), first);
  VRTL_Unlock(&s, kPartResource, lock);
}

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
  EXPECT_EQ(Raised([&] { Fragments(cases[0].handle); }).GetType(), 1);
  EXPECT_EQ(Raised([&] { Fragments(cases[1].handle, nullptr, kPartStyle); }).GetType(), 1);
  EXPECT_EQ(Raised([&] { VRTL_Free(&s, kPartStyle, h); }).GetType(), 1);
  PAGEHANDLE p{};
  p.pageNumber = h.page;
  t->GetPage(1, &p);
  CVPage(p.pAddress, h.page).SetSlotCount(4000);
  t->ReleasePage(&p);
  EXPECT_EQ(Raised([&] { Fragments(h); }).GetType(), 1);
}

}  // namespace
