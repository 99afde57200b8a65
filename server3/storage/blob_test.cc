// Blobs the fixture writer stores, read with seeks.
#include "server3/storage/blob.h"

#include <gtest/gtest.h>

#include <random>
#include <string>
#include <vector>

#include "server3/fixture/records.h"
#include "server3/storage/v3test.h"

namespace v3 {
namespace {

// The generator is seeded with the size, so a later call with the same n gives the same bytes and
// the test can compare against a fresh Pattern(n).
v3fixture::Bytes Pattern(size_t n) {
  v3fixture::Bytes b(n);
  std::mt19937 g(static_cast<uint32_t>(n));
  for (auto& c : b) c = static_cast<uint8_t>(g());
  return b;
}

TEST(Blobs, ReadAndSeekAcrossFragments) {
  v3test::ScratchFolder folder;
  v3test::Started started{folder};
  const std::string path = folder.Path("BLOBS.CRP");
  // 4074 bytes still fit one record and 4075 are the fewest that need a chain, so both sides of
  // that limit are read.
  const size_t kSizes[] = {0, 1, 4074, 4075, 10000};
  v3fixture::PageFileWriter w;
  v3fixture::RecordPartition resources(w, 1);
  std::vector<v3fixture::VHandle> handles;
  // Size 0 is not stored: it keeps the null handle, which has to read as a blob of no bytes.
  for (size_t n : kSizes) handles.push_back(n ? resources.Store(Pattern(n)) : v3fixture::VHandle{});
  resources.Finish();
  w.Write(path);
  PageFileManager m;
  m.Construct(path.c_str(), kOpenRead, nullptr, nullptr, nullptr, nullptr, nullptr, 0, 0, 0, 0);
  PageFileTransaction t;
  t.Construct(&m, "reader", 1);
  t.startSub();
  for (size_t i = 0; i < std::size(kSizes); ++i) {
    const size_t n = kSizes[i];
    SCOPED_TRACE(n);
    CReadBlob blob;
    blob.Construct(&t, {handles[i].page, handles[i].offset}, 1);
    EXPECT_EQ(blob.Size(), n);
    EXPECT_EQ(blob.State(), n ? CReadBlob::kAtFirst : CReadBlob::kAtFirst | CReadBlob::kAtEnd);
    EXPECT_EQ(blob.SeekBackward(5), 0u);  // at the first byte
    // Read in pieces that cross every fragment boundary.
    std::vector<uint8_t> all;
    uint8_t buffer[1000];
    for (uint16_t got; (got = blob.Read(buffer, sizeof buffer)) > 0;)
      all.insert(all.end(), buffer, buffer + got);
    EXPECT_EQ(all, Pattern(n));
    EXPECT_EQ(blob.State() & CReadBlob::kAtEnd, CReadBlob::kAtEnd);
    EXPECT_EQ(blob.SeekForward(10), 0u);
    if (n > 4074) {  // two fragments or more
      // The position is at the end here, so this lands on byte 4070. For n = 4075 that is 5 bytes
      // back, beyond a first fragment of 4068 bytes and short of the end, hence state 0.
      EXPECT_EQ(blob.SeekBackward(static_cast<uint32_t>(n - 4070)), n - 4070);
      EXPECT_EQ(blob.State(), 0);
      uint8_t two[2];
      EXPECT_EQ(blob.Read(two, 2), 2);
      EXPECT_EQ(two[0], Pattern(n)[4070]);
      // The two bytes read moved the position to 4072, which is all a longer seek back can cover.
      EXPECT_EQ(blob.SeekBackward(100000), 4072u);
      EXPECT_EQ(blob.State(), CReadBlob::kAtFirst);
    }
  }
  t.commit();
}

}  // namespace
}  // namespace v3
