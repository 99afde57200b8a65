// Variable-length records and blobs written through a transaction, read
// back by the reader and by the fixture's checker, which also accounts for
// every page and block of the file.
#include "server3/storage/vrtl.h"

#include <gtest/gtest.h>

#include <fstream>
#include <iterator>
#include <map>
#include <memory>
#include <optional>
#include <random>
#include <string>
#include <vector>

#include "server3/fixture/audit.h"
#include "server3/fixture/records.h"
#include "server3/fixture/streams.h"
#include "server3/storage/blob.h"
#include "server3/storage/storageerrors.h"
#include "server3/storage/streams.h"
#include "server3/storage/v3test.h"
#include "server3/storage/writtenfile_testutil.h"

namespace v3 {
namespace {

using v3test::Pattern;

std::vector<uint8_t> FileBytes(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return std::vector<uint8_t>(std::istreambuf_iterator<char>(in), {});
}

// A new corpus file, opened shared for writing; each Write runs in its own
// committed transaction.
class WrittenFile : public ::testing::Test {
 protected:
  void SetUp() override {
    try {
      Create();
      Reopen();
    } catch (const CException& e) {
      FAIL() << e.GetMessage();
    }
  }
  void Create() { v3test::CreateCorpusFile(path, "Written"); }
  void Reopen() {
    w.reset();
    w = std::make_unique<v3test::SharedWriter>(path, "writer");
    t = &w->transaction;
  }
  VHandle Store(const std::vector<uint8_t>& bytes, uint16_t partition = 0) {
    CReadWriteBlob blob;
    blob.Construct(t, partition);
    // Written in uneven pieces so that the buffer is cut at every place.
    for (size_t at = 0; at < bytes.size();) {
      const size_t n = std::min<size_t>(bytes.size() - at, 1 + at % 5000);
      blob.Write(bytes.data() + at, n);
      at += n;
    }
    return blob.Flush();
  }
  std::vector<uint8_t> Load(VHandle h, uint16_t partition = 0) {
    CReadBlob r;
    r.Construct(t, h, partition);
    std::vector<uint8_t> out(r.Size());
    for (size_t at = 0; at < out.size();)
      at +=
          r.Read(out.data() + at, static_cast<uint16_t>(std::min<size_t>(out.size() - at, 60000)));
    return out;
  }
  // The checker over the file on disk, holding `blobs`.
  std::vector<std::string> Audit(
      const std::map<std::string, std::pair<VHandle, std::vector<uint8_t>>>& blobs) {
    v3fixture::FileAudit audit(FileBytes(path));
    for (const auto& [name, b] : blobs) {
      EXPECT_EQ(audit.Blob({b.first.page, b.first.offset}, name), b.second) << name;
    }
    return audit.Faults();
  }
  uint32_t PageCount() {
    uint32_t n = 0;
    w->manager.getAddress(24, &n);
    return n;
  }

  v3test::ScratchFolder folder;
  v3test::Started started{folder};
  const std::string path = folder.Path("WRITTEN.CRP");
  std::unique_ptr<v3test::SharedWriter> w;
  PageFileTransaction* t = nullptr;
};

TEST_F(WrittenFile, RecordsWrittenRewrittenAndDeletedReadBackAndLoseNoPage) {
  const size_t kSizes[] = {0, 1, 70, 4061, 4062, 4074, 4075, 4096, 4097, 10000, 65535, 1 << 20};
  std::map<std::string, std::pair<VHandle, std::vector<uint8_t>>> blobs;
  t->startSub();
  for (size_t n : kSizes) {
    const std::string name = "record of " + std::to_string(n);
    auto bytes = Pattern(n, static_cast<uint32_t>(n));
    blobs[name] = {Store(bytes), bytes};
  }
  t->commit();
  for (const auto& [name, b] : blobs) EXPECT_EQ(Load(b.first), b.second) << name;
  EXPECT_EQ(Audit(blobs), std::vector<std::string>{});
  // The pieces of a blob: one record up to 4074 bytes, else 4068 + 4062 ...
  std::vector<size_t> fragments;
  RecordReader(*t).Read(blobs["record of 10000"].first, &fragments);
  EXPECT_EQ(fragments, (std::vector<size_t>{4068, 4062, 1870}));
  fragments.clear();
  RecordReader(*t).Read(blobs["record of 4075"].first, &fragments);
  EXPECT_EQ(fragments, (std::vector<size_t>{4068, 7}));

  // Rewritten shorter, then longer, each after a reopen: the pages freed by
  // the old versions are used again.
  const uint32_t before = PageCount();
  for (int round = 0; round < 2; ++round) {
    Reopen();
    t->startSub();
    for (auto& [name, b] : blobs) {
      CBlob::Release(t, b.first, 0);
      b.second = Pattern(round == 0 ? b.second.size() / 2 : b.second.size() * 2,
                         static_cast<uint32_t>(round));
      if (b.second.size() > (2u << 20)) b.second.resize(2u << 20);
      b.first = Store(b.second);
    }
    t->commit();
    for (const auto& [name, b] : blobs) EXPECT_EQ(Load(b.first), b.second) << name;
    EXPECT_EQ(Audit(blobs), std::vector<std::string>{}) << "round " << round;
    if (round == 0) {
      EXPECT_LE(PageCount(), before) << "the halves fit into the pages freed";
    }
  }

  // Deleted: every record page goes back to the file's free list or stays
  // listed with its room.
  Reopen();
  t->startSub();
  for (auto& [name, b] : blobs) CBlob::Release(t, b.first, 0);
  t->commit();
  EXPECT_EQ(Audit({}), std::vector<std::string>{});
  const uint32_t pages = PageCount();
  Reopen();
  t->startSub();
  const auto again = Pattern(1 << 20, 5);
  const VHandle h = Store(again);
  t->commit();
  EXPECT_LE(PageCount(), pages) << "a new blob takes the freed pages";
  EXPECT_EQ(Audit({{"again", {h, again}}}), std::vector<std::string>{});
}

TEST_F(WrittenFile, ARecordSplitsOverFreeBlocksAsFragments) {
  // A page whose free blocks are 30 bytes and then 60 (the records between
  // them kept): a 70-byte record takes the 30 whole, ending in a next link,
  // and 52 of the 60, beginning with a previous link.
  t->startSub();
  const VHandle a = Store(Pattern(30, 1));
  const VHandle keep1 = Store(Pattern(10, 2));
  const VHandle b = Store(Pattern(60, 3));
  const VHandle keep2 = Store(Pattern(3900, 4));
  ASSERT_EQ(a.page, keep2.page);
  CBlob::Release(t, a, 0);
  CBlob::Release(t, b, 0);
  const auto bytes = Pattern(70, 5);
  const VHandle h = Store(bytes);
  t->commit();
  EXPECT_EQ(h, a);
  std::vector<size_t> fragments;
  EXPECT_EQ(RecordReader(*t).Read(h, &fragments), bytes);
  EXPECT_EQ(fragments, (std::vector<size_t>{24, 46}));
  EXPECT_EQ(Audit({{"split", {h, bytes}},
                   {"keep1", {keep1, Pattern(10, 2)}},
                   {"keep2", {keep2, Pattern(3900, 4)}}}),
            std::vector<std::string>{});
}

TEST_F(WrittenFile, ABlobReleasedTwiceOrAForeignHandleIsDamageAndFreesNothing) {
  t->startSub();
  const auto one = Pattern(5000, 1), two = Pattern(100, 2);
  const VHandle h1 = Store(one), h2 = Store(two);
  t->commit();
  t->startSub();
  CBlob::Release(t, h1, 0);
  t->commit();
  Reopen();
  t->startSub();
  const VHandle inside{h2.page, static_cast<uint16_t>(h2.offset + 10)};
  for (VHandle bad : {h1, inside, VHandle{1, 20}, VHandle{999, 20}}) {
    SCOPED_TRACE(bad.page);
    const CException e = v3test::Raised([&] { CBlob::Release(t, bad, 0); });
    EXPECT_EQ(e.GetType(), 1);
    EXPECT_EQ(e.GetPosition(), kPlaceBlobFreed) << e.GetMessage();
  }
  // A copy of a handle this file does not hold is refused the same way.
  EXPECT_EQ(v3test::Raised([&] { CBlob::Copy(t, h1, t, 0); }).GetPosition(), kPlaceBlobOtherFile);
  const VHandle copy = CBlob::Copy(t, h2, t, 0);
  t->commit();
  EXPECT_NE(copy, h2) << "a copy is a blob of its own";
  EXPECT_EQ(Audit({{"two", {h2, two}}, {"copy", {copy, two}}}), std::vector<std::string>{});
}

TEST_F(WrittenFile, DamageFurtherDownABlobIsReportedAsItselfNotAsASecondRelease) {
  t->startSub();
  const auto bytes = Pattern(9000, 7);
  const VHandle h = Store(bytes);
  t->commit();
  std::vector<size_t> fragments;
  RecordReader(*t).Read(h, &fragments);
  ASSERT_EQ(fragments.size(), 3u);
  w.reset();
  // The page after the head's (the blob's second piece) is overwritten.
  {
    std::fstream f(path, std::ios::in | std::ios::out | std::ios::binary);
    f.seekp(std::streamoff{h.page + 1} * 4096);
    const std::string junk(4096, '\x5a');
    f.write(junk.data(), junk.size());
  }
  Reopen();
  t->startSub();
  const CException e = v3test::Raised([&] { CBlob::Release(t, h, 0); });
  EXPECT_NE(e.GetType(), 0);
  EXPECT_NE(e.GetPosition(), kPlaceBlobFreed) << e.GetMessage();
  t->rollBack();
}

TEST_F(WrittenFile, PagesReservedThroughASessionAreNewAndACancelledOneIsTheNextNew) {
  t->startSub();
  CVRTLTransServerSession session(t);
  uint16_t count = 0;
  const uint32_t first = session.ReservePages(&count);
  EXPECT_EQ(count, 1);
  EXPECT_GE(first, 3u) << "a data page";
  {
    PageHandle h;
    h.page = first;
    t->getPage(0, h);
    for (int i = 0; i < 8; ++i) EXPECT_EQ(h.data[i], 0) << i;
    t->releasePage(h);
  }
  session.CancelPageReservation(first, count);
  // The cancelled page is the next new one, and a blob written now takes it.
  const auto bytes = Pattern(100, 9);
  const VHandle h = Store(bytes);
  EXPECT_EQ(h.page, first);
  t->commit();
  EXPECT_EQ(Audit({{"after", {h, bytes}}}), std::vector<std::string>{});
}

TEST_F(WrittenFile, AWriterNeverFlushedOrARolledBackBlobLeavesNothing) {
  t->startSub();
  {
    CReadWriteBlob blob;
    blob.Construct(t, 0);
    const auto bytes = Pattern(20000, 9);
    blob.Write(bytes.data(), bytes.size());  // two pieces out, never flushed
  }
  t->commit();
  EXPECT_EQ(Audit({}), std::vector<std::string>{});
  t->startSub();
  Store(Pattern(9000, 3));
  t->rollBack();
  EXPECT_EQ(Audit({}), std::vector<std::string>{});
}

TEST_F(WrittenFile, ResourcesAndValueListsReadBackThroughReaderAndFixture) {
  std::vector<uint8_t> picture(30000);
  for (size_t i = 0; i < picture.size(); ++i)
    picture[i] = static_cast<uint8_t>(i % 100 < 70 ? 0 : i * 13);
  std::vector<uint32_t> values;
  for (uint32_t i = 0; i < 5000; ++i) values.push_back(i % 17 < 9 ? 3 : i);
  t->startSub();
  const VHandle plain = StoreResource(t, picture.data(), picture.size(), false);
  const VHandle packed = StoreResource(t, picture.data(), picture.size(), true);
  const VHandle list = StoreList(t, values);
  t->commit();
  const std::vector<uint8_t> stored = RecordReader(*t).Read(packed);
  EXPECT_LT(stored.size(), picture.size() / 2);
  EXPECT_EQ(ReadCompressedResource(stored.data(), stored.size(), picture.size()), picture);
  EXPECT_EQ(v3fixture::DecodeResource(stored, 2 * picture.size()),
            std::optional<std::vector<uint8_t>>(picture));
  EXPECT_EQ(Load(plain, 1), picture);
  const std::vector<uint8_t> listBytes = RecordReader(*t).Read(list);
  EXPECT_EQ(ReadList(listBytes.data(), listBytes.size(), values.size()), values);
  EXPECT_EQ(listBytes, v3fixture::EncodeList(values));
  EXPECT_EQ(
      Audit(
          {{"plain", {plain, picture}}, {"packed", {packed, stored}}, {"list", {list, listBytes}}}),
      std::vector<std::string>{});
}

}  // namespace
}  // namespace v3
