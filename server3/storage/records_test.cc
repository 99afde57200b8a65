// Records and blobs written by the independent fixture writer's library,
// read back by the reader, and its hostile record pages refused.
#include "server3/storage/records.h"

#include <gtest/gtest.h>

#include <memory>
#include <random>
#include <string>
#include <vector>

#include "server3/fixture/records.h"
#include "server3/storage/storageerrors.h"
#include "server3/storage/v3test.h"

namespace v3 {
namespace {

using v3test::Raised;

class Records : public ::testing::Test {
 protected:
  // Writes the file and reads it through a transaction.
  template <typename F>
  void Read(const v3fixture::PageFileWriter& w, F&& f) {
    // When f throws, as with the hostile pages, commit is skipped and t is destroyed before m, the
    // manager it was given.
    w.Write(path);
    PageFileManager m;
    m.Construct(path.c_str(), kOpenRead, nullptr, nullptr, nullptr, nullptr, nullptr, 0, 0, 0, 0);
    PageFileTransaction t;
    t.Construct(&m, "reader", 1);
    t.startSub();
    RecordReader r(t);
    f(r);
    t.commit();
  }
  v3test::ScratchFolder folder;
  // Declared after folder because it is initialised from it; members are built in this order.
  v3test::Started started{folder};
  std::string path = folder.Path("RECORDS.CRP");
};

// The same size and seed give the same bytes, so a test can rebuild what it stored instead of
// keeping it.
v3fixture::Bytes Pattern(size_t n, uint32_t seed) {
  v3fixture::Bytes b(n);
  std::mt19937 g(seed);
  for (auto& c : b) c = static_cast<uint8_t>(g());
  return b;
}

TEST_F(Records, BlobsReadBackPieceByPiece) {
  // An empty page has room for 4096 - 20 - 2 = 4074 bytes in one block, so 4075 is the first size
  // that splits. A first fragment gives 6 bytes to its next link (4068), a middle one 12 to both
  // links (4062). An empty record still has one fragment, of 0 bytes.
  const struct {
    size_t size;
    std::vector<size_t> fragments;
  } kCases[] = {
      {0, {0}},
      {1, {1}},
      {4061, {4061}},
      {4074, {4074}},
      {4075, {4068, 7}},
      {8164, {4068, 4062, 34}},
      {10000, {4068, 4062, 1870}},
      {20000, {4068, 4062, 4062, 4062, 3746}},
  };
  v3fixture::PageFileWriter w;
  v3fixture::RecordPartition text(w, 0);
  std::vector<v3fixture::VHandle> handles;
  for (const auto& c : kCases)
    handles.push_back(text.Store(Pattern(c.size, static_cast<uint32_t>(c.size))));
  text.Finish();
  Read(w, [&](RecordReader& r) {
    for (size_t i = 0; i < std::size(kCases); ++i) {
      SCOPED_TRACE(kCases[i].size);
      std::vector<size_t> fragments;
      const auto bytes = r.Read({handles[i].page, handles[i].offset}, &fragments);
      EXPECT_EQ(bytes, Pattern(kCases[i].size, static_cast<uint32_t>(kCases[i].size)));
      EXPECT_EQ(fragments, kCases[i].fragments);
    }
    r.CheckPartition(0);
    EXPECT_TRUE(r.Read({}).empty());
  });
}

TEST_F(Records, ARecordOverFreeBlocksOf30And60IsTwoFragments) {
  v3fixture::PageFileWriter w;
  v3fixture::RecordPartition text(w, 0);
  const uint32_t page =
      text.AddPage(v3fixture::LaidOutRecordPage({{false, 30}, {true, 10}, {false, 60}}));
  // The block of 30 keeps 24 bytes beside its next link; the other 46 and a previous link take 52
  // of the 60.
  const auto h = text.AllocOnPage(page, Pattern(70, 7));
  text.Finish();
  Read(w, [&](RecordReader& r) {
    std::vector<size_t> fragments;
    EXPECT_EQ(r.Read({h.page, h.offset}, &fragments), Pattern(70, 7));
    EXPECT_EQ(fragments, (std::vector<size_t>{24, 46}));
  });
}

TEST_F(Records, ManyRecordsSharingPagesReadBack) {
  v3fixture::PageFileWriter w;
  v3fixture::RecordPartition text(w, 0);
  std::mt19937 g(26);
  std::vector<std::pair<v3fixture::VHandle, v3fixture::Bytes>> stored;
  for (uint32_t i = 0; i < 300; ++i) {
    // About a third of the sizes run up to 8999 and can need several pages; the rest stay below
    // 300, so that many fit on one page.
    const size_t n = g() % 3 == 0 ? g() % 9000 : g() % 300;
    stored.emplace_back(v3fixture::VHandle{}, Pattern(n, i));
    stored.back().first = text.Store(stored.back().second);
  }
  text.Finish();
  Read(w, [&](RecordReader& r) {
    for (const auto& [h, bytes] : stored) EXPECT_EQ(r.Read({h.page, h.offset}), bytes);
    r.CheckPartition(0);
    // CheckPartition passes on an empty list without reading anything, so this shows that it had
    // pages to check.
    EXPECT_FALSE(r.FreePages(0).empty());
  });
}

TEST_F(Records, HostileRecordPagesAreCorrupt) {
  v3fixture::PageFileWriter base;
  const auto hostile = v3fixture::HostileRecordPages(base.PageCount());
  // With no images the loop below would pass without testing anything.
  ASSERT_FALSE(hostile.empty());
  for (const auto& h : hostile) {
    SCOPED_TRACE(h.name);
    // Each image gets a fresh copy of the base file, so hostile pages do not pile up in one file.
    v3fixture::PageFileWriter w = base;
    const uint32_t n =
        w.AddPage(v3fixture::kPageRecords, v3fixture::Bytes(h.image.begin() + 8, h.image.end()));
    // Makes the page the head of partition 0's free-page list, which is how CheckPartition(0)
    // comes to it.
    w.SetAddress(kPartitionAddressBase, n);
    const CException e = Raised([&] { Read(w, [&](RecordReader& r) { r.CheckPartition(0); }); });
    EXPECT_EQ(e.GetType(), 1);
    // The same page on its own.
    const CException alone = Raised([&] {
      // The fault may lie in the blocks or only in the next-free link, so both calls are made.
      RecordReader r(h.image.data(), n);
      r.CheckRecordsOn(n);
      r.FreePages(0);
    });
    EXPECT_EQ(alone.GetType(), 1);
  }
}

TEST_F(Records, AFreshPageHoldsNoRecord) {
  const auto fresh = v3fixture::FreshRecordPage();
  RecordReader r(fresh.data(), 3);
  EXPECT_EQ(r.CheckRecordsOn(3), 0u);
  // The lone page is its own list head, and its next-free link of 0 ends the list there.
  EXPECT_EQ(r.FreePages(0), (std::vector<uint32_t>{3}));
  const RecordPageMap map(fresh.data(), 3);
  EXPECT_EQ(map.BlockCount(), 1u);
  EXPECT_TRUE(map.IsBlockStart(20));
}

}  // namespace
}  // namespace v3
