// The stored spotmap's zone records read and written over a byte buffer,
// the zone links' builders, and the mouse messages that find zones and
// hand their links to the host.
#include "objhand/abspm/spotzones.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <random>
#include <string>
#include <utility>
#include <vector>

#include "objhand/abspm/spotmapobject.h"
#include "objhand/abspm/zonelinks.h"
#include "shared/coding.h"

namespace {

using obj::List;
using obj::SpotZone;

// A zone as the tests describe it.
struct Zone {
  // Defaults to the rectangle shape. Equality compares each field, so a list read back must match
  // in shape, signed coordinates, kind and the bytes of both blocks.
  uint8_t shape = 2;
  int16_t left = 0, top = 0, right = 0, bottom = 0;
  std::string kind, d1, d2;
  bool operator==(const Zone&) const = default;
};

// The bytes of one record, written by hand as the stored form lays it out.
std::string Record(const Zone& z, int32_t lengthDelta = 0, int nDelta = 0) {
  // Nineteen bytes are the 5-byte prefix (shape, record length) and the 14 fixed bytes (rectangle,
  // three lengths). The name and the blocks follow at the end.
  std::string r(19, '\0');
  auto* p = reinterpret_cast<unsigned char*>(r.data());
  p[0] = z.shape;
  // lengthDelta bends only the stored record length; the bytes that follow stay the same, so a
  // test can make the length lie.
  EncodeFixed32(
      p + 1, static_cast<uint32_t>(14 + z.kind.size() + z.d1.size() + z.d2.size() + lengthDelta));
  EncodeFixed16(p + 5, static_cast<uint16_t>(z.left));
  EncodeFixed16(p + 7, static_cast<uint16_t>(z.top));
  EncodeFixed16(p + 9, static_cast<uint16_t>(z.right));
  EncodeFixed16(p + 11, static_cast<uint16_t>(z.bottom));
  // nDelta bends only the stored name length. Record(kJump, 0, 2) has record length 14 + 4 + 5 =
  // 23, but its three lengths add up to 14 + 6 + 5 = 25, and the reader takes that as bad lengths.
  EncodeFixed16(p + 13, static_cast<uint16_t>(z.kind.size() + nDelta));
  EncodeFixed16(p + 15, static_cast<uint16_t>(z.d1.size()));
  EncodeFixed16(p + 17, static_cast<uint16_t>(z.d2.size()));
  return r + z.kind + z.d1 + z.d2;
}

// A stored spotmap: header, image bytes, records; zoneBytes < 0 counts the
// records.
std::vector<uint8_t> Stored(const std::string& image, const std::string& records,
                            int64_t zoneBytes = -1) {
  std::vector<uint8_t> out(16);
  std::memcpy(out.data(), "ARBORSPM", 8);
  EncodeFixed32(out.data() + 8, static_cast<uint32_t>(image.size()));
  // An explicit count may promise more than the records hold, which is how the cut records reach
  // the reader's short reads.
  EncodeFixed32(out.data() + 12, static_cast<uint32_t>(zoneBytes < 0 ? records.size() : zoneBytes));
  out.insert(out.end(), image.begin(), image.end());
  out.insert(out.end(), records.begin(), records.end());
  return out;
}

// The kind is taken up to its terminating zero, the blocks by their stored lengths. A null block
// pointer gives an empty string, so an absent block and an empty one compare equal.
Zone Describe(const SpotZone& z) {
  Zone d{z.shape, z.left, z.top, z.right, z.bottom, z.link.type, "", ""};
  if (z.link.data) d.d1.assign(reinterpret_cast<const char*>(z.link.data), z.link.dataLength);
  if (z.link.target) d.d2.assign(reinterpret_cast<const char*>(z.link.target), z.link.targetLength);
  return d;
}

std::vector<Zone> Describe(const List& zones) {
  std::vector<Zone> out;
  for (auto* z = reinterpret_cast<SpotZone*>(zones.head); z; z = z->Next())
    out.push_back(Describe(*z));
  return out;
}

// A zone node of the description, as the editor makes them.
SpotZone* MakeZone(const Zone& d) {
  // Both blocks share the node's allocation, block 2 directly behind block 1, as the reader lays
  // them out.
  SpotZone* z = obj::AllocZone(d.d1.size() + d.d2.size());
  obj::InitZone(z, d.shape, d.left, d.top, d.right, d.bottom,
                obj::MakeZoneRegion(d.shape, d.left, d.top, d.right, d.bottom), d.kind.c_str(),
                static_cast<uint16_t>(d.d1.size()));
  std::memcpy(z->Data(), d.d1.data(), d.d1.size());
  std::memcpy(z->Data() + d.d1.size(), d.d2.data(), d.d2.size());
  // InitZone is given only the size of block 1, so block 2's length and pointer are set here, and
  // only when it has bytes.
  if (!d.d2.empty()) {
    z->link.targetLength = static_cast<uint16_t>(d.d2.size());
    z->link.target = z->Data() + d.d1.size();
  }
  return z;
}

class Zones : public ::testing::Test {
 protected:
  // Frees what the last read left in the list. The reader appends, so a test that reads more than
  // once must empty the list itself between reads that yield zones.
  void TearDown() override { obj::FreeZoneList(&zones); }
  // Reads the stored bytes: the result, the zones kept in `zones`.
  int16_t Read(std::vector<uint8_t> bytes) {
    // The bytes are kept in the fixture because the stream holds only a pointer to them, and a
    // test may open a second stream over them after this one is gone.
    m_bytes = std::move(bytes);
    obj::MemoryObjectStream stream(&m_bytes);
    // The reader takes an image length other than 0 to mean that the header was read already. A
    // layout left from an earlier read would make it use the old offsets for the new bytes.
    layout = {};
    const int16_t result = obj::ReadSpotmapZones(&stream, &layout, &zones);
    position = stream.Position();
    return result;
  }
  std::vector<uint8_t> m_bytes;
  obj::SpotmapLayout layout;
  List zones{};
  size_t position = 0;
};

// The data is five bytes. The literal is split after \x05 because a hex escape takes in every hex
// digit that follows, and a, b, c and d are hex digits.
const Zone kJump{2,
                 1,
                 2,
                 30,
                 40,
                 "Jump",
                 "\x05"
                 "abcd",
                 ""};
// The explicit count of 4 keeps the leading zero byte, which would otherwise end the string. The
// record length is 14 + 5 + 4 + 6 = 29, and the whole record is 34 bytes.
const Zone kQuery{3, -5, 0, 100, 50, "Query", std::string("\0fox", 4), "target"};
const Zone kProgram{4, 10, 10, 20, 20, "Program", std::string("notepad\0", 8), ""};

TEST_F(Zones, RandomListsWrittenAndReadBackAreEqualButForTheDroppedKinds) {
  // The fixed seed gives the same lists on every run, so a failing round number can be run again.
  std::mt19937 random(45);
  const char* kinds[] = {
      "Jump",   "Query", "End Note", "end note", "NAMED POPUP",      "Named Popup",
      "Script", "Data",  "Object",   "",         "Inter Corpus Jump"};
  for (int round = 0; round < 200; ++round) {
    List written{};
    std::vector<Zone> expected;
    const int count = static_cast<int>(random() % 8);
    for (int i = 0; i < count; ++i) {
      Zone z;
      // Gives 2, 3 or 4, the shapes the reader keeps; it would pass over another shape and the
      // lists would differ.
      z.shape = static_cast<uint8_t>(2 + random() % 3);
      // Signed values both sides of 0; small, so that the regions are cheap.
      const auto coordinate = [&] { return static_cast<int16_t>(random() % 600) - 200; };
      // Each coordinate lies between -200 and 399 and the sides are drawn independently, so
      // rectangles also come right to left and bottom to top. They must be stored as given, not
      // put in order.
      z.left = coordinate();
      z.top = coordinate();
      z.right = coordinate();
      z.bottom = coordinate();
      z.kind = kinds[random() % std::size(kinds)];
      z.d1.resize(random() % 40);
      z.d2.resize(random() % 3 == 0 ? random() % 20 : 0);
      // Zero bytes may occur anywhere in a block, since blocks are counted by length and have no
      // terminator.
      for (char& c : z.d1) c = static_cast<char>(random());
      for (char& c : z.d2) c = static_cast<char>(random());
      obj::ListInsert(&written, written.tail, &MakeZone(z)->node);
      // Works out the dropped kinds the way the reader does, ignoring case. The zone is still
      // written in either case, because only reading drops it.
      if (obj::CompareTextNoCase(z.kind.c_str(), "end note", 128) != 0 &&
          obj::CompareTextNoCase(z.kind.c_str(), "named popup", 128) != 0) {
        expected.push_back(z);
      }
    }
    const std::string image(random() % 50, 'i');
    std::vector<uint8_t> bytes = Stored(image, "");
    obj::MemoryObjectStream stream(&bytes);
    // Only the image length, the second field, matters here: the header writer works out both
    // offsets and the zone byte count and overwrites the rest.
    obj::SpotmapLayout out{16, static_cast<uint32_t>(image.size()), 0, 0};
    ASSERT_EQ(obj::WriteSpotmapZones(&stream, &out, written), 0);
    // The header counts every record, dropped kinds included.
    uint32_t sum = 0;
    for (auto* z = reinterpret_cast<SpotZone*>(written.head); z; z = z->Next()) {
      sum += obj::ZoneRecordSize(*z);
    }
    EXPECT_EQ(DecodeFixed32(bytes.data() + 12), sum);
    // Together with the next check this shows that the records start right behind the image and
    // that writing them leaves the image bytes as they were.
    EXPECT_EQ(bytes.size(), 16 + image.size() + sum);
    EXPECT_EQ(std::string(bytes.begin() + 16, bytes.begin() + 16 + image.size()), image);
    ASSERT_EQ(Read(bytes), 0);
    EXPECT_EQ(Describe(zones), expected) << "round " << round;
    // Without this the next round's zones would be appended behind this round's.
    obj::FreeZoneList(&zones);
    obj::FreeZoneList(&written);
  }
}

TEST_F(Zones, RecordsAreLaidOutFieldByField) {
  List written{};
  obj::ListInsert(&written, nullptr, &MakeZone(kQuery)->node);
  std::vector<uint8_t> bytes = Stored("IMG", "");
  obj::MemoryObjectStream stream(&bytes);
  // With a 3-byte image the records start at 16 + 3 = 19.
  obj::SpotmapLayout out{16, 3, 19, 0};
  ASSERT_EQ(obj::WriteSpotmapZones(&stream, &out, written), 0);
  EXPECT_EQ(std::string(bytes.begin(), bytes.end()), [] {
    std::vector<uint8_t> v = Stored("IMG", Record(kQuery));
    return std::string(v.begin(), v.end());
  }());
  // The shape is byte 19 and the record length starts at byte 20, low byte first, so 29 fits in
  // this one byte.
  EXPECT_EQ(bytes[19 + 1], 14 + 5 + 4 + 6) << "record length 14 + n + d1 + d2";
  obj::FreeZoneList(&written);
}

TEST_F(Zones, DamagedAndForeignRecordsArePassedOverOrEndTheList) {
  Zone shape1 = kJump, shape5 = kJump;
  shape1.shape = 1;
  shape5.shape = 5;
  Zone longName = kJump;
  // One byte over the limit of 127. The lengths of this record do add up, so it is the name limit
  // alone that rejects it.
  longName.kind = std::string(128, 'k');
  struct Case {
    const char* what;
    std::string records;
    int64_t zoneBytes;
    std::vector<Zone> zones;
  };
  // Unless the cause is a short read, a rejected record is followed by one that is whole, which
  // shows where the reader went on. In the case with record length 3, for instance, it skips
  // exactly the three bytes "abc" and lands on the Jump record.
  const Case cases[] = {
      {"shapes 1 and 5 passed over by their length",
       Record(shape1) + Record(kQuery) + Record(shape5) + Record(kProgram),
       -1,
       {kQuery, kProgram}},
      {"a shape 0 ends the list",
       Record(kJump) + std::string(5, '\0') + Record(kQuery),
       -1,
       {kJump}},
      {"lengths that disagree with the record length: passed over",
       Record(kJump, 0, 2) + Record(kQuery),
       -1,
       {kQuery}},
      {"a kind name over 127 bytes: passed over", Record(longName) + Record(kQuery), -1, {kQuery}},
      {"a record length short of the fixed part: passed over",
       std::string("\x02\x03\0\0\0abc", 8) + Record(kJump),
       -1,
       {kJump}},
      {"a record length no name and blocks can fill: passed over without a node",
       [] {
         // The length becomes 23 + 200000 = 200023, above the longest possible record of 14 + 127
         // + 2 * 65535 = 131211.
         std::string r = Record(kJump, 200000);
         // The 200000 filler bytes make up the claimed length, so the skip ends exactly at the
         // Query record.
         return r + std::string(200000, 'x') + Record(kQuery);
       }(),
       -1,
       {kQuery}},
      {"a record length past the zone bytes ends the list",
       Record(kJump) + Record(kQuery, 1000),
       -1,
       {kJump}},
      {"cut inside the rectangle: the zone dropped",
       Record(kJump) + Record(kQuery).substr(0, 9),
       -1 - 0,
       {kJump}},
      {"zone bytes beyond the object, cut in the link part: kept with what was read",
       Record(kQuery).substr(0, 19 + 5 + 2),
       200,
       {{3, -5, 0, 100, 50, "Query", std::string("\0f", 2), ""}}},
      {"cut inside the kind name",
       Record(kQuery).substr(0, 19 + 3),
       200,
       {{3, -5, 0, 100, 50, "Que", "", ""}}},
      {"cut inside the three lengths",
       Record(kQuery).substr(0, 15),
       200,
       {{3, -5, 0, 100, 50, "", "", ""}}},
  };
  // The rectangle case needs its own byte count: with the 4 rectangle bytes really there, the
  // record length 29 would exceed the bytes left and end the list before the rectangle is read. It
  // is found by its description, so rewording that text changes what the case tests.
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    // A cut record's zone bytes still promise the whole record.
    const int64_t bytes = std::strstr(c.what, "cut inside the rectangle")
                              ? static_cast<int64_t>(Record(kJump).size() + Record(kQuery).size())
                              : c.zoneBytes;
    // Damage is not an error to the reader. In the 26-byte Query case the zone is kept with two
    // data bytes, then the next prefix read gets nothing and ends the loop with 0, although 174
    // zone bytes are still promised.
    EXPECT_EQ(Read(Stored("pic", c.records, bytes)), 0);
    EXPECT_EQ(Describe(zones), c.zones);
    obj::FreeZoneList(&zones);
  }
}

TEST_F(Zones, HeadersOfShortForeignAndZonelessObjects) {
  // Shorter than a header: an empty image without zones, nothing set.
  EXPECT_EQ(Read({'A', 'R', 'B', 'O', 'R'}), 0);
  EXPECT_EQ(layout.imageLength, 0u);
  EXPECT_EQ(zones.head, nullptr);
  // Another magic.
  std::vector<uint8_t> other = Stored("x", "");
  // One changed byte of the magic is enough for the header to be refused.
  other[0] = 'B';
  EXPECT_EQ(Read(other), 1);
  EXPECT_STRNE(obj::ErrorText(), "");
  // No zones: left at the image.
  EXPECT_EQ(Read(Stored("picture", "")), 0);
  EXPECT_EQ(position, 16u);
  // The zone offset is still worked out without zones: 16 plus the 7 bytes of the image.
  EXPECT_EQ(layout.zoneOffset, 23u);
  // An image length that leaves no room for zones reads none.
  std::vector<uint8_t> huge = Stored("", Record(kJump));
  // Bytes 8 to 11 hold the image length. Added to 16 in 32 bits this value would wrap round to 15,
  // so the header reader sets the zone bytes to 0 instead and the Jump record that is there stays
  // unread.
  EncodeFixed32(huge.data() + 8, 0xFFFFFFFFu);
  EXPECT_EQ(Read(huge), 0);
  EXPECT_EQ(zones.head, nullptr);
}

TEST_F(Zones, ManyHugeZonesReadWithoutMakingTheirRegions) {
  // 20000 ellipses over the whole 16-bit plane: each region would take
  // milliseconds and megabytes; a click needs none of them.
  std::string records;
  const Zone huge{4, -32768, -32768, 32767, 32767, "Jump", "x", ""};
  for (int i = 0; i < 20000; ++i) records += Record(huge);
  ASSERT_EQ(Read(Stored("p", records)), 0);
  EXPECT_EQ(Describe(zones).size(), 20000u);
  // The count of live regions is compared before and after the hit test, so a region made and kept
  // on the way would show.
  const int before = ArborGdiLiveCount(OBJ_REGION);
  EXPECT_EQ(obj::HitTestZones(zones, 0, 0), reinterpret_cast<SpotZone*>(zones.head));
  EXPECT_EQ(ArborGdiLiveCount(OBJ_REGION), before);
  // A rectangle given right to left still holds its points.
  const Zone reversed{2, 30, 20, 10, 0, "Jump", "r", ""};
  obj::FreeZoneList(&zones);
  ASSERT_EQ(Read(Stored("p", Record(reversed))), 0);
  // The sides are put in order first, giving x from 10 up to 30 and y from 0 up to 20. So 15, 5 is
  // inside, while x = 30 is now the right edge and lies outside.
  EXPECT_NE(obj::HitTestZones(zones, 15, 5), nullptr);
  EXPECT_EQ(obj::HitTestZones(zones, 30, 5), nullptr);
}

TEST_F(Zones, HitsAreThePixelsOfTheDisplaysRegionOfEachShape) {
  // Every pixel in and around each zone is hit exactly when the display's
  // region of its shape holds it: left and top edges in, right and bottom
  // out, the corners of rounded rectangles and ellipses as it fills them.
  struct Box {
    int16_t l, t, r, b;
  };
  // The fixed boxes sit where the rounded shape changes its rule: empty ones, sides of 1 where the
  // corners are not cut at all, sides just under, at and just over the corner size of 16, thin
  // strips, and reversed or negative coordinates.
  std::vector<Box> boxes = {{0, 0, 0, 0},   {0, 0, 1, 1},    {0, 0, 2, 2},        {0, 0, 1, 30},
                            {0, 0, 30, 1},  {0, 0, 2, 30},   {0, 0, 3, 31},       {0, 0, 16, 16},
                            {0, 0, 17, 15}, {0, 0, 15, 17},  {0, 0, 40, 5},       {0, 0, 5, 40},
                            {0, 0, 33, 33}, {0, 0, 18, 3},   {30, 20, 10, 0},     {-7, -9, 8, 6},
                            {5, 5, 5, 20},  {-40, 3, -1, 4}, {100, 100, 161, 117}};
  std::mt19937 random(45);
  std::uniform_int_distribution<int> corner(-60, 60), size(0, 70);
  for (int i = 0; i < 60; ++i) {
    const int l = corner(random), t = corner(random);
    // Every fifth box runs right to left and every seventh bottom to top; box 0 does both. A size
    // of 0 gives an empty box, which holds no pixel.
    boxes.push_back({static_cast<int16_t>(l), static_cast<int16_t>(t),
                     static_cast<int16_t>(l + size(random) * (i % 5 ? 1 : -1)),
                     static_cast<int16_t>(t + size(random) * (i % 7 ? 1 : -1))});
  }
  for (const uint8_t shape : {2, 3, 4}) {
    for (const Box& box : boxes) {
      obj::FreeZoneList(&zones);
      const Zone z{shape, box.l, box.t, box.r, box.b, "Jump", "x", ""};
      ASSERT_EQ(Read(Stored("p", Record(z))), 0);
      HRGN region = obj::MakeZoneRegion(shape, box.l, box.t, box.r, box.b);
      // The scan goes two pixels past each side, so a shape that is too large is caught as well as
      // one that is too small.
      for (int y = std::min(box.t, box.b) - 2; y <= std::max(box.t, box.b) + 2; ++y) {
        for (int x = std::min(box.l, box.r) - 2; x <= std::max(box.l, box.r) + 2; ++x) {
          ASSERT_EQ(obj::HitTestZones(zones, x, y) != nullptr, PtInRegion(region, x, y) != 0)
              << int{shape} << " (" << box.l << "," << box.t << "," << box.r << "," << box.b
              << ") at " << x << "," << y;
        }
      }
      // This region was made by the test and belongs to no zone, so freeing the list would not
      // delete it.
      DeleteObject(region);
    }
  }
  // Zones as large as the coordinates allow, at their corners and edges
  // and at random points.
  std::uniform_int_distribution<int> anywhere(-32768, 32767);
  for (const uint8_t shape : {3, 4}) {
    obj::FreeZoneList(&zones);
    const Zone z{shape, -32768, -32768, 32767, 32767, "Jump", "x", ""};
    ASSERT_EQ(Read(Stored("p", Record(z))), 0);
    HRGN region = obj::MakeZoneRegion(shape, -32768, -32768, 32767, 32767);
    // The right and bottom edges lie outside, so 32766 is the last coordinate that can be hit. The
    // points near -32760 lie around the 16 by 16 corner of the rounded shape.
    std::vector<std::pair<int, int>> points = {{-32768, -32768}, {-32768, 0},     {0, -32768},
                                               {32766, 32766},   {32766, 0},      {-1, 32766},
                                               {-32761, -32761}, {-32760, -32752}};
    for (int i = 0; i < 2000; ++i) points.emplace_back(anywhere(random), anywhere(random));
    // Random points would hardly ever fall into a corner of 16 pixels, so these walk down through
    // the top left one, from its outermost pixel to well past it.
    for (int i = 0; i < 64; ++i) points.emplace_back(-32768 + i, -32768 + 2 * i);
    for (const auto& [x, y] : points) {
      ASSERT_EQ(obj::HitTestZones(zones, x, y) != nullptr, PtInRegion(region, x, y) != 0)
          << int{shape} << " at " << x << "," << y;
    }
    DeleteObject(region);
  }
}

TEST_F(Zones, ManyLargeZonesWhoseRectanglesHoldThePointMakeNoRegions) {
  // A hostile spotmap stacks large ellipses and rounded rectangles whose
  // rectangles all hold the point their shapes leave out: every zone is
  // tested, and none may cost a region of its size.
  std::string records;
  for (int i = 0; i < 1000; ++i) {
    // The shapes alternate between rounded (3) and ellipse (4), starting with a rounded one.
    records +=
        Record({static_cast<uint8_t>(3 + i % 2), -32768, -32768, 32767, 32767, "Jump", "x", ""});
  }
  ASSERT_EQ(Read(Stored("p", records)), 0);
  ASSERT_EQ(Describe(zones).size(), 1000u);
  const int before = ArborGdiLiveCount(OBJ_REGION);
  // For the rounded shape at the top left pixel both doubled offsets are -15 and the corner is 16
  // by 16: 240 * 240 twice is 115200, more than 256 * 256 = 65536, so the pixel is out. The other
  // two corners mirror this.
  for (const auto& [x, y] : {std::pair{-32768, -32768}, {32766, -32768}, {-32768, 32766}}) {
    EXPECT_EQ(obj::HitTestZones(zones, x, y), nullptr) << x << "," << y;
  }
  EXPECT_EQ(obj::HitTestZones(zones, 0, 0), reinterpret_cast<SpotZone*>(zones.head));
  EXPECT_EQ(ArborGdiLiveCount(OBJ_REGION), before);
  for (auto* z = reinterpret_cast<SpotZone*>(zones.head); z; z = z->Next()) {
    ASSERT_EQ(z->region, nullptr);
  }
}

TEST_F(Zones, ACopyKeepsOrderAndBytesButNoRegions) {
  ASSERT_EQ(Read(Stored("p", Record(kJump) + Record(kQuery) + Record(kProgram))), 0);
  // Read zones have no regions; the editor makes its own.
  auto* head = reinterpret_cast<SpotZone*>(zones.head);
  EXPECT_EQ(head->region, nullptr);
  // Gives one source zone a region, so that the check below shows the copy leaves it out. The zone
  // now owns the region, and freeing the list deletes it.
  head->region = obj::MakeZoneRegion(head->shape, head->left, head->top, head->right, head->bottom);
  ASSERT_NE(head->region, nullptr);
  List copy{};
  ASSERT_EQ(obj::CopyZoneList(&copy, zones), 1);
  EXPECT_EQ(Describe(copy), Describe(zones));
  for (auto* z = reinterpret_cast<SpotZone*>(copy.head); z; z = z->Next()) {
    EXPECT_EQ(z->region, nullptr);
    EXPECT_EQ(z->link.size, CRP_LINK_SIZE);
  }
  // The copy has its own nodes and blocks, so it is freed apart from the source list, which
  // TearDown frees.
  obj::FreeZoneList(&copy);
  EXPECT_EQ(copy.head, nullptr);
  EXPECT_EQ(copy.tail, nullptr);
}

// What the host's callback was handed.
struct Click {
  uint16_t code;
  std::string kind;
  std::string data;
  int16_t rect[4];
  uint16_t wparam;
};
// A global, because the callback is a plain function and cannot capture the test's variables.
// Tests must clear it before they count clicks.
std::vector<Click> g_clicks;
int16_t Callback(CLIENT*, uint16_t code, void* data, uint16_t zero, uint16_t wparam) {
  EXPECT_EQ(zero, 0);
  const auto* info = static_cast<const ZoneClickInfo*>(data);
  // Copies the kind and the data out during the call, so the checks do not depend on how long the
  // click's pointers stay valid.
  g_clicks.push_back(
      {code,
       info->link->type,
       std::string(reinterpret_cast<const char*>(info->link->data), info->link->dataLength),
       {info->left, info->top, info->right, info->bottom},
       wparam});
  return 0;  // the answer changes nothing
}

TEST_F(Zones, MouseMessagesFindTheEarliestZoneAndHandItsLinkOn) {
  const Zone unlinked{2, 50, 50, 60, 60, "", "", ""};
  const Zone overlapping{2, 0, 0, 40, 40, "Script", "run", ""};
  ASSERT_EQ(Read(Stored("p", Record(kJump) + Record(overlapping) + Record(unlinked))), 0);
  obj::SpotmapState state;
  // The nodes are freed through the fixture's own list in TearDown; nothing here frees them
  // through the state.
  state.zones = zones;
  CLIENT client{&Callback};
  // Any distinct pointer will do: the test only compares it with the library reported for the
  // cursor.
  HINSTANCE self = reinterpret_cast<HINSTANCE>(&g_clicks);
  const auto send = [&](uint16_t message, int x, int y, uint16_t wparam = 7) {
    // The origin (100, 200) is subtracted from the position.
    return obj::HandleZoneMessage(state, &client, self, 100, 200, message, wparam,
                                  MAKELPARAM(x + 100, y + 200));
  };
  g_clicks.clear();
  struct Case {
    uint16_t message;
    int x, y;
    int16_t result;
    int clicks;
  };
  const Case cases[] = {
      {WM_LBUTTONDOWN, 5, 5, 1, 1},      // both zones hold it: the earlier, Jump
      {WM_LBUTTONDBLCLK, 35, 35, 1, 1},  // only the Script zone
      {WM_LBUTTONDOWN, 30, 39, 1, 1},    // the Jump's right edge: outside it, the Script's
      {WM_LBUTTONDOWN, 40, 10, 0, 0},    // the Script's right edge: no zone
      {WM_LBUTTONDOWN, 55, 55, 0, 0},    // a zone without a link kind
      {WM_LBUTTONDOWN, 90, 90, 0, 0},    // no zone
      {WM_LBUTTONUP, 5, 5, 0, 0},        // another message
  };
  for (const Case& c : cases) {
    // Clicks are counted per case, so a message that answers 0 but still calls the host is caught.
    const size_t before = g_clicks.size();
    EXPECT_EQ(send(c.message, c.x, c.y), c.result) << c.x << "," << c.y;
    EXPECT_EQ(g_clicks.size() - before, static_cast<size_t>(c.clicks)) << c.x << "," << c.y;
  }
  ASSERT_EQ(g_clicks.size(), 3u);
  EXPECT_EQ(g_clicks[0].code, 5);
  EXPECT_EQ(g_clicks[0].kind, "Jump");
  EXPECT_EQ(g_clicks[0].data, kJump.d1);
  // The host gets the rectangle in the zone's own coordinates; the origin of 100, 200 that was
  // added to the mouse position is not added to it.
  EXPECT_EQ(std::vector<int16_t>(g_clicks[0].rect, g_clicks[0].rect + 4),
            (std::vector<int16_t>{1, 2, 30, 40}));
  EXPECT_EQ(g_clicks[0].wparam, 7);
  EXPECT_EQ(g_clicks[1].code, 6);
  EXPECT_EQ(g_clicks[1].kind, "Script");
  EXPECT_EQ(g_clicks[2].kind, "Script");

  // Moving over any zone, linked or not, shows the hand cursor.
  SetCursor(nullptr);
  // The cursor was cleared first, so the one found afterwards must have been set by this message.
  // The point lies in the zone without a link kind.
  EXPECT_EQ(send(WM_MOUSEMOVE, 55, 55), 1);
  HINSTANCE library = nullptr;
  uint32_t id = 0;
  ASSERT_TRUE(ArborCursorInfo(GetCursor(), &library, &id));
  EXPECT_EQ(library, self);
  EXPECT_EQ(id, 20002u);
  SetCursor(nullptr);
  EXPECT_EQ(send(WM_MOUSEMOVE, 90, 90), 0);
  EXPECT_EQ(GetCursor(), nullptr);
}

TEST_F(Zones, APictureThatCannotBeShownHasTheDefaultSize) {
  // The picture read into its block, FF 00 behind it; no filter reads it.
  ASSERT_EQ(Read(Stored("\x01\x02picture", Record(kJump))), 0);
  obj::SpotmapState state;
  // The picture is read by the offsets in this layout, so the zones must have been read before it
  // is copied.
  state.layout = layout;
  state.zones = zones;
  obj::MemoryObjectStream stream(&m_bytes);
  HGLOBAL block = nullptr;
  ASSERT_EQ(obj::ReadSpotmapPicture(&stream, &state, &block), 0);
  const auto* bytes = static_cast<const uint8_t*>(GlobalLock(block));
  // Nine picture bytes, then FF and 00, make the 11 compared. The explicit length and the separate
  // zero keep the last byte in the expected string.
  EXPECT_EQ(std::string(reinterpret_cast<const char*>(bytes), 11),
            std::string("\x01\x02picture\xff", 10) + '\0');
  GlobalUnlock(block);
  obj::MetafileView view;
  HDC screen = GetDC(nullptr);
  // The import is expected to fail and still fill in the natural size, so a caller has a size to
  // work with and no metafile.
  EXPECT_NE(obj::ImportSpotmapPicture(block, screen, &view), 0);
  ReleaseDC(nullptr, screen);
  GlobalFree(block);
  EXPECT_EQ(view.metafile, nullptr);
  EXPECT_EQ(view.naturalWidth, 360);
  EXPECT_EQ(view.naturalHeight, 360);
}

TEST(ZoneLinks, BuildersLayOutEachKindsData) {
  SpotZone* source = MakeZone(kProgram);
  SpotZone* out = nullptr;
  const tagCRPID corpus{{1, 2, 3, 4}};
  const tagCRPID destination{{0x10, 0x20, 0x30, 0x40}};
  unsigned char compact[CRP_COMPACTID_MAX + 1];
  // The macro returns the end of what it wrote, so the difference is the length of the compact
  // form. The buffer is used again by each call, hence the copy into a string.
  const auto compactOf = [&](const tagCRPID& id) {
    return std::string(reinterpret_cast<char*>(compact),
                       static_cast<size_t>(CRP_COMPRESSID(compact, &id) - compact));
  };

  // A Query link with an empty query: one flags byte.
  ASSERT_EQ(obj::BuildQueryLink(&out, *source, corpus, "", "", 0, 0x42, false), 0);
  EXPECT_EQ(Describe(*out).d1, "\x42");
  EXPECT_EQ(Describe(*out).kind, "Query");
  EXPECT_EQ(out->region, source->region) << "the source's place and region";
  EXPECT_EQ(out->right, kProgram.right);
  // The built zone shares its region with the source. FreeZone would delete that region while the
  // source still holds it, so built zones are given back through DiscardBuiltZone.
  obj::DiscardBuiltZone(out);
  ASSERT_EQ(obj::BuildQueryLink(&out, *source, corpus, "/c/other.crp", "fox", 3, 9, true), 0);
  // The corpus id, the name's length 12 in two bytes, the name, the query's length 3 in two bytes,
  // the query, then the flags byte. The literal holds zero bytes, so its length of 20 is spelled
  // out.
  EXPECT_EQ(Describe(*out).d1,
            compactOf(corpus) + std::string("\x0c\0/c/other.crp\x03\0fox\x09", 2 + 12 + 2 + 3 + 1));
  obj::DiscardBuiltZone(out);

  ASSERT_EQ(obj::BuildJumpLink(&out, *source, destination, corpus, nullptr, nullptr, false), 0);
  EXPECT_EQ(Describe(*out).d1, compactOf(destination));
  obj::DiscardBuiltZone(out);
  ASSERT_EQ(obj::BuildJumpLink(&out, *source, destination, corpus, "/a.crp", "top", true), 0);
  EXPECT_EQ(Describe(*out).kind, "Inter Corpus Jump");
  // With a file name given, the id stored is that of the corpus and not of the destination. Here
  // the path has a two-byte length and the last name a one-byte length.
  EXPECT_EQ(Describe(*out).d1,
            compactOf(corpus) + std::string("\x06\0/a.crp\x03top", 2 + 6 + 1 + 3));
  obj::DiscardBuiltZone(out);

  // A short Program link widened: only the text the source holds.
  ASSERT_EQ(obj::BuildProgramLink(&out, *source, true), 0);
  std::string widened(1025, '\0');
  widened.replace(0, 7, "notepad");
  EXPECT_EQ(Describe(*out).d1, widened);
  obj::DiscardBuiltZone(out);
  // The same source with the last argument false gives the short form: 8 bytes in place of 1025.
  ASSERT_EQ(obj::BuildProgramLink(&out, *source, false), 0);
  EXPECT_EQ(Describe(*out).d1, std::string("notepad\0", 8)) << "stored: the text and its zero";
  obj::DiscardBuiltZone(out);
  ASSERT_EQ(obj::BuildScriptLink(&out, *source, false), 0);
  EXPECT_EQ(Describe(*out).d1, std::string(129, '\0')) << "another kind: the working size";
  obj::DiscardBuiltZone(out);

  // An End Note from another kind: the blank working form with the default
  // window size (96 pixels per inch: 3375 by 2250 twips).
  ASSERT_EQ(obj::BuildEndNoteLink(&out, *source, false), 0);
  std::string blank(2181, '\0');
  {
    auto* p = reinterpret_cast<unsigned char*>(blank.data());
    uint16_t w = 0, h = 0;
    obj::EndNoteDefaultSize(&w, &h);
    // A division that rounds up: 324095 / 96 gives 3375.
    EXPECT_EQ(w, (324000 + 95) / 96);
    // The inner call runs first and returns the place behind the width, so the height lands in
    // bytes 2 and 3.
    PutFixed16(PutFixed16(p, w), h);
    p[4] = 128;
  }
  EXPECT_EQ(Describe(*out).d1, blank);
  // Its stored form from the working one holds the title and text with
  // their zeros.
  std::memcpy(out->Data() + 5, "Title", 5);
  // In the working form the title starts at byte 5 and has 128 bytes, so the text starts at byte
  // 133.
  std::memcpy(out->Data() + 5 + 128, "Body", 4);
  SpotZone* stored = nullptr;
  ASSERT_EQ(obj::BuildEndNoteLink(&stored, *out, false), 0);
  // The length byte 6 counts "Title" with its zero. The first four bytes, the window size, are
  // left out of this comparison; with them the block is 4 + 1 + 6 + 5 = 16 bytes.
  EXPECT_EQ(Describe(*stored).d1.substr(4), std::string("\x06Title\0Body\0", 12));
  EXPECT_EQ(stored->link.dataLength, 5 + 4 + 7);
  obj::DiscardBuiltZone(stored);
  obj::DiscardBuiltZone(out);

  // Fixed-size kinds copy the source's data of the same kind.
  SpotZone* object = MakeZone({2, 0, 0, 1, 1, "OBJECT",
                               "\x03"
                               "ab",
                               ""});
  ASSERT_EQ(obj::BuildObjectLink(&out, *object, true), 0);
  // The kind is matched without regard to case, so the three bytes are carried over and the rest
  // of the 18 is zero.
  EXPECT_EQ(Describe(*out).d1, std::string("\x03"
                                           "ab") +
                                   std::string(15, '\0'));
  obj::DiscardBuiltZone(out);
  ASSERT_EQ(obj::BuildDataLink(&out, *object, true), 0);
  // The source is of another kind here, so none of its bytes are taken over.
  EXPECT_EQ(Describe(*out).d1, std::string(17, '\0'));
  obj::DiscardBuiltZone(out);
  obj::FreeZone(object);
  obj::FreeZone(source);
}

TEST(ZoneLinks, AReplacedZoneMovesToTheFrontOfTheHitOrder) {
  obj::ZoneEdit edit;
  // Both zones cover the same rectangle, so only their order in the list decides which one is hit.
  SpotZone* first = MakeZone({2, 0, 0, 50, 50, "Jump", "a", ""});
  SpotZone* second = MakeZone({2, 0, 0, 50, 50, "Jump", "b", ""});
  obj::ListInsert(&edit.zones, nullptr, &second->node);
  // Inserting after null puts the node at the head, so the zone inserted last comes first.
  obj::ListInsert(&edit.zones, nullptr, &first->node);
  EXPECT_EQ(obj::HitTestZones(edit.zones, 5, 5), first);
  edit.selected = second;
  SpotZone* script = nullptr;
  ASSERT_EQ(obj::BuildScriptLink(&script, *second, true), 0);
  // The list takes over the new zone and the old one leaves it, so the count stays 2 and the test
  // must not use or free the replaced zone afterwards.
  obj::ReplaceSelectedZone(&edit, script);
  EXPECT_TRUE(edit.changed);
  EXPECT_EQ(edit.selected, script);
  EXPECT_EQ(obj::HitTestZones(edit.zones, 5, 5), script) << "the new zone is hit first";
  EXPECT_EQ(Describe(edit.zones).size(), 2u);
  obj::FreeZoneList(&edit.zones);
}

}  // namespace
