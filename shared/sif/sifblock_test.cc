// The block reader: lengths of one and two bytes at their limits, blocks
// read in memory, cut short at every byte, and the three ways in agreeing.
#include "shared/sif/sifblock.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace sif {
namespace {

using Bytes = std::vector<uint8_t>;

// The length field through ReadLength over `bytes`; false when it ends early.
bool PulledLength(const Bytes& bytes, unsigned* length, size_t* used) {
  size_t at = 0;
  const bool whole = ReadLength(
      [&](uint8_t* byte) {
        if (at >= bytes.size()) return false;
        *byte = bytes[at++];
        return true;
      },
      length);
  *used = at;
  return whole;
}

TEST(SIFBlock, LengthFieldsOfOneAndTwoBytes) {
  struct Case {
    Bytes field;
    unsigned length;
    size_t size;
  } const cases[] = {
      {{0x00}, 0, 1},
      {{0x7F}, 0x7F, 1},
      {{0x80, 0x80}, 0x80, 2},
      {{0x80, 0x00}, 0, 2},  // a long form of a short length is still read
      {{0x81, 0x02}, 0x102, 2},
      {{0xFF, 0xFF}, 0x7FFF, 2},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::PrintToString(c.field));
    unsigned length = 99;
    size_t used = 0;
    ASSERT_TRUE(PulledLength(c.field, &length, &used));
    EXPECT_EQ(length, c.length);
    EXPECT_EQ(used, c.size);
    EXPECT_EQ(LengthHasSecondByte(c.field[0]), c.size == 2);
    EXPECT_EQ(c.size == 2 ? LengthOf(c.field[0], c.field[1]) : LengthOf(c.field[0]), c.length);
    if (c.size == 2) {
      EXPECT_FALSE(PulledLength(Bytes{c.field[0]}, &length, &used)) << "the second byte is owed";
    }
  }
  unsigned length = 0;
  size_t used = 0;
  EXPECT_FALSE(PulledLength({}, &length, &used));
}

TEST(SIFBlock, ABlockInMemoryAndEveryCutOfIt) {
  // A long block (300 bytes of data), then a short one and a text byte.
  Bytes stream = {0x11, 0x03, 0x81, 0x2C};
  for (int i = 0; i < 300; ++i) stream.push_back(static_cast<uint8_t>(i));
  stream.insert(stream.end(), {0x12, 0x07, 0x02, 'a', 'b', 'Z'});

  const uint8_t* p = stream.data() + 1;
  const uint8_t* end = stream.data() + stream.size();
  Block block;
  ASSERT_TRUE(ReadBlock(p, end, 0x11, &block));
  EXPECT_EQ(block.code, 0x11);
  EXPECT_EQ(block.subtype, 0x03);
  EXPECT_EQ(block.headerSize, 3u);
  EXPECT_EQ(block.length, 300u);
  EXPECT_EQ(block.data, stream.data() + 4);
  EXPECT_EQ(block.data[299], static_cast<uint8_t>(299));
  ASSERT_EQ(p, stream.data() + 304);
  ASSERT_EQ(*p, 0x12);
  ++p;
  ASSERT_TRUE(ReadBlock(p, end, 0x12, &block));
  EXPECT_EQ(block.subtype, 0x07);
  EXPECT_EQ(block.headerSize, 2u);
  EXPECT_EQ(std::string(block.data, block.data + block.length), "ab");
  EXPECT_EQ(*p, 'Z');

  // Cut anywhere inside the first block, it is not read and the place
  // stays where it was.
  for (size_t cut = 1; cut < 304; ++cut) {
    SCOPED_TRACE(cut);
    const uint8_t* at = stream.data() + 1;
    Block none;
    EXPECT_FALSE(ReadBlock(at, stream.data() + cut, 0x11, &none));
    EXPECT_EQ(at, stream.data() + 1);
  }
}

}  // namespace
}  // namespace sif
