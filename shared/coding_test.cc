#include "shared/coding.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <iterator>
#include <vector>

namespace {

// Values whose bytes all differ, so that a swapped or dropped byte shows;
// the high bit set in the top byte catches sign extension on the way back.
TEST(Coding, NumbersAreStoredLowByteFirstAndReadBack) {
  struct Case {
    uint64_t value;
    unsigned width;
    std::vector<unsigned char> bytes;
  };
  const Case cases[] = {
      {0x0000, 2, {0x00, 0x00}},
      {0x8001, 2, {0x01, 0x80}},
      {0xFEDC, 2, {0xDC, 0xFE}},
      {0x00000000u, 4, {0x00, 0x00, 0x00, 0x00}},
      {0x12345678u, 4, {0x78, 0x56, 0x34, 0x12}},
      {0xFF0080C1u, 4, {0xC1, 0x80, 0x00, 0xFF}},
      {0x0123456789ABCDEFull, 8, {0xEF, 0xCD, 0xAB, 0x89, 0x67, 0x45, 0x23, 0x01}},
      {0x80000000000000FFull, 8, {0xFF, 0, 0, 0, 0, 0, 0, 0x80}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.value);
    // One guard byte on each side must stay as it was.
    unsigned char buffer[10];
    std::fill(std::begin(buffer), std::end(buffer), 0xA5);
    unsigned char* at = buffer + 1;
    unsigned char* end = nullptr;
    uint64_t back = 0;
    switch (c.width) {
      case 2:
        end = PutFixed16(at, static_cast<uint16_t>(c.value));
        back = DecodeFixed16(at);
        break;
      case 4:
        end = PutFixed32(at, static_cast<uint32_t>(c.value));
        back = DecodeFixed32(at);
        break;
      default:
        end = PutFixed64(at, c.value);
        back = DecodeFixed64(at);
        break;
    }
    EXPECT_EQ(end, at + c.width);
    EXPECT_EQ(std::vector<unsigned char>(at, at + c.width), c.bytes);
    EXPECT_EQ(back, c.value);
    EXPECT_EQ(buffer[0], 0xA5);
    EXPECT_EQ(at[c.width], 0xA5);
  }
}

// The coders work in constant expressions, so tables of stored forms can be
// built at compile time.
constexpr uint32_t RoundTrip32(uint32_t v) {
  unsigned char b[4] = {};
  EncodeFixed32(b, v);
  return DecodeFixed32(b);
}
static_assert(RoundTrip32(0xDEADBEEFu) == 0xDEADBEEFu);

}  // namespace
