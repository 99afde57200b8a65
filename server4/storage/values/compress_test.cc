/*
 * Checks the compressed forms, the id type and the count code against literal bytes and against
 * plain comparisons of the decoded values. The Form helpers encode a value into a vector of
 * exactly its own length, which the tests then read, skip, copy and compare. The order tests run
 * over all ordered pairs of their values, so each pair is met in both directions and each value
 * also meets itself. Cursor positions are checked beside many results, because callers walk from
 * one form to the next.
 */
#include "server4/storage/values/compress.h"

#include <gtest/gtest.h>

#include <cmath>
#include <random>
#include <string>
#include <vector>

namespace {

// Splits the value into the low and high words _Compress takes; the vector holds only the bytes
// written, so its size is the length of the form.
std::vector<uint8_t> Form(uint64_t value) {
  uint8_t buf[kMaxCompressed64];
  unsigned n = _Compress(static_cast<uint32_t>(value), static_cast<uint32_t>(value >> 32), buf);
  return {buf, buf + n};
}

std::vector<uint8_t> Form(const SCrpID& id) {
  uint8_t buf[kMaxCompressedCrpID];
  unsigned n = Compress(id, buf);
  return {buf, buf + n};
}

TEST(CompressedNumber, KnownForms) {
  // Most cases sit in pairs on a length boundary. Two bytes start at 128, three at 128 + 128^2 =
  // 16512 and four at 16512 + 128^3 = 2113664, since a longer form starts counting where the
  // shorter one stops.
  const struct {
    uint64_t value;
    std::vector<uint8_t> bytes;
  } cases[] = {
      {0, {0x00}},
      {127, {0x7F}},
      {128, {0x80, 0x00}},
      {300, {0x81, 0x2C}},
      {16511, {0xFF, 0x7F}},
      {16512, {0x80, 0x80, 0x00}},
      {2113663, {0xFF, 0xFF, 0x7F}},
      {2113664, {0x80, 0x80, 0x80, 0x00}},
      {270549119, {0xFF, 0xFF, 0xFF, 0x7F}},
      {270549120, {0x80, 0x80, 0x80, 0x80, 0x00}},
      {4294967295u, {0x8E, 0xFE, 0xFE, 0xFE, 0x7F}},
      {0xFFFFFFFFFFFFFFFFu, {0x80, 0xFE, 0xFE, 0xFE, 0xFE, 0xFE, 0xFE, 0xFE, 0xFE, 0x7F}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.value);
    EXPECT_EQ(Form(c.value), c.bytes);
    EXPECT_EQ(_CompressedSize(static_cast<uint32_t>(c.value), static_cast<uint32_t>(c.value >> 32)),
              c.bytes.size());
    // Both words start at 1, so a decoder that left either one unwritten would fail on the value
    // 0.
    uint32_t low = 1, high = 1;
    EXPECT_EQ(_Decompress(low, high, c.bytes.data()), c.bytes.size());
    EXPECT_EQ((uint64_t{high} << 32) | low, c.value);
    EXPECT_EQ(SkipCompressedLong(c.bytes.data()), c.bytes.size());
    uint8_t copy[kMaxCompressed64] = {};
    EXPECT_EQ(_CopyCompressed(copy, c.bytes.data()), c.bytes.size());
    EXPECT_EQ(std::vector<uint8_t>(copy, copy + c.bytes.size()), c.bytes);
    if (c.value <= 0xFFFFFFFFu) {
      const uint32_t v = static_cast<uint32_t>(c.value);
      EXPECT_EQ(CompressedSize(v), c.bytes.size());
      uint32_t back = 0;
      EXPECT_EQ(Decompress(back, c.bytes.data()), c.bytes.size());
      EXPECT_EQ(back, v);
      uint16_t narrow = 0;
      // Only the low 16 bits survive: 270549120 is 0x10204080 and reads back as 0x4080, or 16512.
      Decompress(narrow, c.bytes.data());
      EXPECT_EQ(narrow, static_cast<uint16_t>(v));
    }
  }
}

// Comparing forms in place must agree with comparing the values, across
// every length boundary; a random sweep adds values between them.
TEST(CompressedNumber, InPlaceOrderAgreesWithValueOrder) {
  std::vector<uint64_t> values = {0,         1,         127,        128,        129,
                                  16511,     16512,     2113663,    2113664,    270549119,
                                  270549120, 0xFFFFFFFE, 0xFFFFFFFF, 0x100000000, ~uint64_t{0}};
  std::mt19937_64 rng(42);
  // The random shift of 0 to 63 spreads the values over all bit widths; unshifted draws would
  // nearly all need nine or ten bytes.
  for (int i = 0; i < 200; ++i) values.push_back(rng() >> (rng() % 64));
  for (uint64_t x : values) {
    for (uint64_t y : values) {
      const auto fx = Form(x), fy = Form(y);
      const uint8_t* a = fx.data();
      const uint8_t* b = fy.data();
      const int expected = x < y ? -1 : x > y ? 1 : 0;
      // ASSERT stops at the first wrong order, as one fault could otherwise be reported for
      // thousands of the 215 * 215 pairs.
      ASSERT_EQ(_CompareCompressed(a, b), expected) << x << " " << y;
      // The cursors must reach the end of both forms even when an early byte has settled the
      // order.
      EXPECT_EQ(a, fx.data() + fx.size());
      EXPECT_EQ(b, fy.data() + fy.size());
      const uint8_t* c = fy.data();
      EXPECT_EQ(_CompareToCompressed(static_cast<uint32_t>(x), static_cast<uint32_t>(x >> 32), c),
                expected);
      EXPECT_EQ(c, fy.data() + fy.size());
      // x has to fit 32 bits here, or the cast would change the value being compared.
      if (x <= 0xFFFFFFFF && y <= 0xFFFFFFFF) {
        const uint8_t* d = fy.data();
        EXPECT_EQ(CompareToCompressed(static_cast<uint32_t>(x), d), expected);
      }
    }
  }
}

// Negative values are stored as large unsigned ones, so an in-place comparison would put -1 above
// INT32_MAX. The mixed signs here need the decoding path.
TEST(CompressedNumber, SignedValuesCompareAsSigned) {
  const int32_t values[] = {INT32_MIN, -2, -1, 0, 1, 127, 128, INT32_MAX};
  for (int32_t x : values) {
    for (int32_t y : values) {
      uint8_t fx[5], fy[5];
      Compress(static_cast<uint32_t>(x), fx);
      unsigned ny = Compress(static_cast<uint32_t>(y), fy);
      const int expected = x < y ? -1 : x > y ? 1 : 0;
      const uint8_t* c = fy;
      EXPECT_EQ(CompareToCompressed(x, c), expected) << x << " " << y;
      EXPECT_EQ(c, fy + ny);
      const uint8_t* a = fx;
      const uint8_t* b = fy;
      EXPECT_EQ(CompCompLong(a, b), expected) << x << " " << y;
    }
  }
  uint8_t f[5];
  // -1 becomes 4294967295, which takes the full kMaxCompressed32 bytes.
  EXPECT_EQ(Compress(static_cast<uint32_t>(-1), f), 5u);
}

TEST(CompressedNumber, SixteenBitValues) {
  uint8_t f[5];
  // A 16-bit value can need three bytes, because two end at 16511.
  ASSERT_EQ(Compress(uint32_t{65535}, f), 3u);
  const uint8_t* c = f;
  EXPECT_EQ(CompareToCompressed(uint16_t{65535}, c), 0);
  // The comparison moved c past the form, so it goes back to the start before the next one.
  c = f;
  EXPECT_LT(CompareToCompressed(uint16_t{65534}, c), 0);
}

// Part 2 values 127 and 128 stand on either side of the change from a one-byte head to an
// eight-byte one. In the last case, part 1 = 1 makes the tail 2^32, one above the five-byte form
// of 4294967295.
TEST(CompressedId, HeadsAndLengths) {
  const struct {
    SCrpID id;
    std::vector<uint8_t> bytes;
  } cases[] = {
      {SCrpID(0, 0, 0, 0), {0x00, 0x00}},
      {SCrpID(5, 0, 127, 0), {0x7F, 0x05}},
      {SCrpID(0, 0, 128, 0), {0x80, 0, 0, 0, 0, 0, 0, 0x80, 0x00}},
      {SCrpID(128, 0, 1, 2), {0x80, 0, 0, 2, 0, 0, 0, 1, 0x80, 0x00}},
      {SCrpID(0, 1, 0, 0), {0x00, 0x8E, 0xFE, 0xFE, 0xFF, 0x00}},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(Form(c.id), c.bytes);
    EXPECT_EQ(CompressedSize(c.id), c.bytes.size());
    EXPECT_EQ(SkipCompressedCrpID(c.bytes.data()), c.bytes.size());
    // Starting from nines shows that decoding writes all four parts, also the part 3 that a short
    // head implies as 0.
    SCrpID back(9, 9, 9, 9);
    EXPECT_EQ(Decompress(back, c.bytes.data()), c.bytes.size());
    EXPECT_TRUE(back == c.id);
    uint8_t copy[kMaxCompressedCrpID];
    EXPECT_EQ(CopyCompressedCrpID(copy, c.bytes.data()), c.bytes.size());
  }
  // Eight head bytes and ten for the tail make the limit; part 3 stops at 0x7FFFFFFF because the
  // head keeps its top bit as a marker.
  const SCrpID longest(0xFFFFFFFF, 0xFFFFFFFF, 0xFFFFFFFF, 0x7FFFFFFF);
  EXPECT_EQ(Form(longest).size(), kMaxCompressedCrpID);
}

// LessThan is the reference. The ids include large low parts under small high ones, such as
// (0xFFFFFFFF, 0, 0, 0) against (0, 0, 1, 0), where the head must outweigh a longer tail.
TEST(CompressedId, InPlaceOrderAgreesWithIdOrder) {
  const SCrpID ids[] = {
      SCrpID(0, 0, 0, 0),           SCrpID(1, 0, 0, 0),        SCrpID(0, 1, 0, 0),
      SCrpID(0xFFFFFFFF, 0, 0, 0),  SCrpID(0, 0, 1, 0),        SCrpID(7, 7, 127, 0),
      SCrpID(0, 0, 128, 0),         SCrpID(3, 0, 0xFFFFFFFF, 0), SCrpID(0, 0, 0, 1),
      SCrpID(1, 2, 3, 0x7FFFFFFF),
  };
  for (const SCrpID& x : ids) {
    for (const SCrpID& y : ids) {
      const auto fx = Form(x), fy = Form(y);
      const int expected = x.LessThan(y) ? -1 : y.LessThan(x) ? 1 : 0;
      const uint8_t* a = fx.data();
      const uint8_t* b = fy.data();
      EXPECT_EQ(CompCompCrpID(a, b), expected);
      EXPECT_EQ(a, fx.data() + fx.size());
      EXPECT_EQ(b, fy.data() + fy.size());
      const uint8_t* c = fy.data();
      EXPECT_EQ(CompareToCompressed(x, c), expected);
    }
  }
}

TEST(CrpID, OrderAndIncrement) {
  // Part 0 wraps, part 1 drops from 7 to 0 instead of counting, part 2 wraps as well, and the
  // carry lifts part 3 from 2 to 3.
  SCrpID id(4294967295u, 7, 4294967295u, 2);
  id.Increment();
  EXPECT_TRUE(id == SCrpID(0, 0, 0, 3));
  SCrpID small(4294967295u, 7, 5, 0);
  small.Increment();
  EXPECT_TRUE(small == SCrpID(0, 0, 6, 0));
  SCrpID plain(41);
  plain.Increment();
  EXPECT_TRUE(plain == SCrpID(42, 0, 0, 0));
  EXPECT_TRUE(SCrpID().IsNull());
  EXPECT_FALSE(SCrpID(1).IsNull());
  // Part 3 decides first, part 0 last.
  EXPECT_TRUE(SCrpID(9, 9, 9, 0).LessThan(SCrpID(0, 0, 0, 1)));
  // Parts 3 and 2 tie, so part 1 decides although part 0 points the other way.
  EXPECT_TRUE(SCrpID(9, 0, 1, 0).LessThan(SCrpID(0, 1, 1, 0)));
  EXPECT_FALSE(SCrpID(1).LessThan(SCrpID(1)));
  tagCRPID raw{{1, 2, 3, 4}};
  SCrpID copy;
  copy = raw;
  EXPECT_TRUE(copy == raw);
  EXPECT_TRUE(copy != SCrpID(1, 2, 3, 5));
}

TEST(LogCount, KnownCodes) {
  const struct {
    uint32_t count;
    uint8_t code;
  } forward[] = {{0, 0},      {1, 0},      {2, 8},       {3, 12},       {5, 18},
                 {10, 26},    {100, 53},   {1000, 80},   {4096, 96},    {65535, 128},
                 {65536, 128}, {100000, 133}, {1000000, 159}, {2147483648u, 248},
                 {4098190979u, 255}, {4098190980u, 255}, {4294967295u, 255}};
  // For 10: e = 3 and c = 2, the correction shifts down to 0, c << 1 = 4, and 24 + 2 = 26.
  for (const auto& c : forward) EXPECT_EQ(Log2_53(c.count), c.code) << c.count;

  const struct {
    uint8_t code;
    uint32_t count;
  } back[] = {{0, 1},        {12, 3},         {18, 5},        {53, 99},
              {80, 1024},    {133, 100925},   {159, 968884},  {248, 2147483648u},
              {255, 3968549783u}};
  // Decoding gives a representative count, not the one coded: 1000 has code 80, which stands for
  // 1024.
  for (const auto& c : back) EXPECT_EQ(TwoToLog2_53(c.code), c.count) << int(c.code);
}

// The code is a logarithm: it never goes down as the count grows, and the
// count it stands for stays within about 10% of the count coded.
TEST(LogCount, MonotoneAndClose) {
  uint8_t previous = 0;
  // Steps by one up to 97 and then by about 1%, finer than the roughly 9% between neighbouring
  // codes, so codes are met several times without visiting every count.
  for (uint64_t v = 1; v < 4098190980u; v += v / 97 + 1) {
    const uint8_t code = Log2_53(static_cast<uint32_t>(v));
    // Equal codes are allowed, as neighbouring counts share one.
    ASSERT_GE(code, previous) << v;
    previous = code;
    const double back = TwoToLog2_53(code);
    ASSERT_LT(std::abs(back - static_cast<double>(v)) / static_cast<double>(v), 0.1) << v;
  }
}

}  // namespace
