/*
 * Checks how a blob becomes a chain of fragments and how it is read, copied, moved and freed
 * again. Store writes a known byte pattern through CReadWriteBlob and returns the blob's handle;
 * Fragments walks the chain beneath the blob classes, so layout and content are checked
 * separately. Tests about freeing take PagesInUse first and compare with it at the end, where a
 * fragment left behind shows as a difference.
 */
#include "server4/storage/items/blob.h"

#include <gtest/gtest.h>

#include <vector>

#include "server4/storage/items/items_testutil.h"
#include "shared/testing/raises.h"

namespace {

using arbortest::Raised;
using items_test::MemFixture;

class Blob : public MemFixture {
 protected:
  // The same lock moves along the chain until VRTL_LockNext gives null. A fragment of length 0
  // still has an address, so an empty blob yields {0}, not an empty list.
  std::vector<int> Fragments(const VHANDLE& h) {
    CVRTLTransServerSession s(t.get());
    std::vector<int> lengths;
    VRTLLOCK lock{h, 0, nullptr};
    int n;
    for (uint8_t* d = VRTL_Lock(&s, kPartRecordText, &lock, &n, 1); d;
         d = VRTL_LockNext(&s, kPartRecordText, &lock, &n, 1)) {
      lengths.push_back(n);
    }
    VRTL_Unlock(&s, kPartRecordText, lock);
    return lengths;
  }
  VHANDLE Store(uint32_t length, bool flush = true) {
    CReadWriteBlob blob;
    blob.Construct(t.get(), kPartRecordText);
    // The pattern's period of 251 divides neither 4068 nor 4062, so a lost or swapped full
    // fragment shifts the bytes and fails the comparison.
    for (uint32_t i = 0; i < length; ++i) blob.Write(static_cast<uint8_t>(i % 251));
    if (flush) blob.Flush();
    return blob.getHandle();
  }
};

TEST_F(Blob, FragmentsSplitAtTheirSizes) {
  // A lone fragment holds up to 4074 bytes, one with a single neighbour 4068, one with two 4062.
  // So 8136 bytes fit as 4068 + 4068, but 8137 need a third: 4068 + 4062 leaves 7.
  const struct {
    uint32_t length;
    std::vector<int> fragments;
  } cases[] = {
      {0, {0}},          {4074, {4074}},       {4075, {4068, 7}},
      {4095, {4068, 27}}, {4096, {4068, 28}},
      {8136, {4068, 4068}}, {8137, {4068, 4062, 7}}, {20000, {4068, 4062, 4062, 4062, 3746}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.length);
    const VHANDLE h = Store(c.length);
    EXPECT_EQ(Fragments(h), c.fragments);
    CReadBlob read;
    read.Construct(t.get(), h, kPartRecordText);
    EXPECT_EQ(read.Size(), c.length);
    read._MoveFirst();
    std::vector<uint8_t> bytes(c.length + 10);
    ASSERT_EQ(read.Read(bytes.data(), static_cast<uint32_t>(bytes.size())), c.length);
    for (uint32_t i = 0; i < c.length; ++i) ASSERT_EQ(bytes[i], i % 251) << i;
    EXPECT_EQ(read.Read(bytes.data(), 1), 0u) << "nothing after the end";
    uint8_t b;
    EXPECT_EQ(read.ReadForward(&b), 0);
  }
}

TEST_F(Blob, ChainsThatLeadBackAreRefusedRatherThanWalkedForever) {
  const VHANDLE h = Store(9000);  // fragments of 4068, 4062 and 870 bytes
  CVRTLTransServerSession s(t.get());
  VRTLLOCK lock{h, 0, nullptr};
  int n;
  VRTL_Lock(&s, kPartRecordText, &lock, &n, 1);
  VRTL_LockNext(&s, kPartRecordText, &lock, &n, 1);
  const VHANDLE middle = lock.vh;
  VRTL_Unlock(&s, kPartRecordText, lock);
  const struct {
    const char* name;
    VHANDLE next;
  } cases[] = {{"to itself", middle}, {"to the first fragment", h}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // The link is overwritten in the page itself, through a lock record built by hand around the
    // page's address.
    PAGEHANDLE p{};
    p.pageNumber = middle.page;
    t->GetPage(1, &p);
    VRTLLOCK held{middle, p.hPage, p.pAddress};
    VRTL_SetNextHandle(&held, c.next);
    t->ReleasePage(&p);
    CReadBlob blob;
    blob.Construct(t.get(), h, kPartRecordText);
    EXPECT_EQ(Raised([&] { blob.Size(); }).GetType(), 1);
    std::vector<uint8_t> bytes(9000);
    // Constructed afresh so that Read meets the loop on its own walk, not in whatever state Size
    // left.
    blob.Construct(t.get(), h, kPartRecordText);
    EXPECT_EQ(Raised([&] { blob.Read(bytes.data(), 9000); }).GetType(), 1);
  }
}

TEST_F(Blob, AFullBufferIsStoredAsSoonAsItFills) {
  CReadWriteBlob blob;
  blob.Construct(t.get(), kPartRecordText);
  std::vector<uint8_t> bytes(4095, 1);
  blob.Write(bytes.data(), 4095);
  // Page 0 means nothing is stored yet: 4095 bytes are one short of filling the buffer, and the
  // next byte stores it.
  EXPECT_EQ(blob.getHandle().page, 0u);
  blob.Write(uint8_t{2});
  EXPECT_NE(blob.getHandle().page, 0u);
  blob.Flush();
  EXPECT_EQ(Fragments(blob.getHandle()), (std::vector<int>{4068, 28}));
}

TEST_F(Blob, NumbersReadBackInBothDirections) {
  CReadWriteBlob blob;
  blob.Construct(t.get(), kPartRecordText);
  // These take 1, 2, 1, 5, 1 and 2 bytes. After 4066 bytes of padding, 300 lies at offsets 4067
  // and 4068, and the first fragment ends after 4067.
  const std::vector<uint32_t> values = {1, 300, 5, 0xFFFFFFFFu, 127, 128};
  // Padding so that numbers straddle a fragment boundary.
  std::vector<uint8_t> pad(4066, 0);
  blob.Write(pad.data(), static_cast<uint32_t>(pad.size()));
  for (uint32_t v : values) blob.Write(v);
  blob.Flush();
  CReadBlob read;
  read.Construct(t.get(), blob.getHandle(), kPartRecordText);
  // Seeks stop at the blob's ends, so an oversized count is a way to reach the end.
  read.SeekForward(0xFFFFFFFFu);
  for (auto v = values.rbegin(); v != values.rend(); ++v) {
    uint32_t got = 0;
    ASSERT_EQ(read.ReadBackward(&got), 1);
    EXPECT_EQ(got, *v);
  }
  read._MoveFirst();
  EXPECT_EQ(read.SeekForward(4066), 4066u);
  for (uint32_t v : values) {
    uint32_t got = 0;
    ASSERT_EQ(read.ReadForward(&got), 1);
    EXPECT_EQ(got, v);
  }
  uint32_t none;
  EXPECT_EQ(read.ReadForward(&none), 0);
  EXPECT_EQ(read.SeekBackward(100000), 4066u + 1 + 2 + 1 + 5 + 1 + 2);
  uint8_t b;
  EXPECT_EQ(read.ReadBackward(&b), 0);
}

TEST_F(Blob, CopiesMovesAndReleases) {
  const uint32_t before = PagesInUse();
  CMemTransaction other(nullptr);
  other.StartSubTransaction();
  const VHANDLE h = Store(9000);
  VHANDLE copy;
  CReadWriteBlob::copyBlob(t.get(), &other, &copy, h, kPartRecordText, kPartResource);
  {
    CReadBlob read;
    read.Construct(&other, copy, kPartResource);
    EXPECT_EQ(read.Size(), 9000u);
  }
  VHANDLE none;
  CReadWriteBlob::copyBlob(t.get(), &other, &none, g_vhNull, kPartRecordText, kPartResource);
  EXPECT_EQ(none.page, 0u);
  VHANDLE moved;
  // The copy is not released by hand, so the page count below also depends on the move having
  // freed it.
  CReadWriteBlob::MoveBlob(&other, t.get(), &moved, copy, kPartResource, kPartRecordText, 1);
  CBlob::Release(t.get(), h, kPartRecordText);
  CBlob::Release(t.get(), moved, kPartRecordText);
  EXPECT_EQ(PagesInUse(), before + 2) << "only the two free-list pages stay";
}

TEST_F(Blob, AnUnflushedBlobFreesWhatItStored) {
  const uint32_t before = PagesInUse();
  // More than a buffer's worth, so fragments are already stored when the blob is destroyed without
  // a flush.
  Store(13000, false);
  EXPECT_EQ(PagesInUse(), before + 1) << "only the free-list page stays";
}

}  // namespace
