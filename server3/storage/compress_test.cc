/*
 * Checks the number, id and tumbler codecs against fixed byte strings, and the tumbler arithmetic
 * against fixed results and the strict order between two bounds. Encoding cases run both ways: a
 * value is compressed, the length is compared with CompressedSize, and the bytes are decoded
 * again. Failures are caught through Raised, whose exception is then asked for its type or its
 * place.
 */
#include "server3/storage/compress.h"

#include <gtest/gtest.h>

#include <vector>

#include "server3/storage/v3test.h"

namespace v3 {
namespace {

using Bytes = std::vector<uint8_t>;
using v3test::Raised;

constexpr uint32_t kTop = CTumbler::kTop;
constexpr uint32_t kBorrow = CTumbler::kBorrow;

// Checks on each use that the announced size is the size written. Five bytes are the most a 32-bit
// value takes.
Bytes Of(uint32_t v) {
  uint8_t out[5];
  const uint16_t n = Compress(v, out);
  EXPECT_EQ(n, CompressedSize(v));
  return Bytes(out, out + n);
}

TEST(Compressed, NumbersHaveTheirKnownForms) {
  // The values sit on the edges where the form grows by a byte, such as 127 and 128, 16511 and
  // 16512, 270549119 and 270549120.
  const struct {
    uint32_t value;
    Bytes form;
  } cases[] = {{0, {0x00}},
               {127, {0x7f}},
               {128, {0x80, 0x00}},
               {16511, {0xff, 0x7f}},
               {16512, {0x80, 0x80, 0x00}},
               {2113663, {0xff, 0xff, 0x7f}},
               {270549119, {0xff, 0xff, 0xff, 0x7f}},
               {270549120, {0x80, 0x80, 0x80, 0x80, 0x00}},
               {0xFFFFFFFF, {0x8e, 0xfe, 0xfe, 0xfe, 0x7f}}};
  for (const auto& c : cases) {
    EXPECT_EQ(Of(c.value), c.form) << c.value;
    // Starts at 1, so that a decoder that writes nothing fails on the first case, 0.
    uint32_t back = 1;
    EXPECT_EQ(Decompress(&back, c.form.data(), c.form.data() + c.form.size()), c.form.size());
    EXPECT_EQ(back, c.value);
  }
  // The struct lists low before high, so {0, 1} is 4294967296, one above the largest 32-bit value
  // and still five bytes long. An empty form leaves the round trip as the check.
  const struct {
    tagUDLONG value;
    Bytes form;
  } wide[] = {{{0, 1}, {0x8e, 0xfe, 0xfe, 0xff, 0x00}},
              {{0xFFFFFFFF, 0}, {0x8e, 0xfe, 0xfe, 0xfe, 0x7f}},
              {{0xFFFFFFFF, 0xFFFFFFFF}, {}}};
  for (const auto& c : wide) {
    uint8_t out[10];
    const uint16_t n = Compress(c.value, out);
    EXPECT_EQ(n, CompressedSize(c.value));
    if (!c.form.empty()) {
      EXPECT_EQ(Bytes(out, out + n), c.form);
    }
    tagUDLONG back{};
    EXPECT_EQ(Decompress(&back, out, out + n), n);
    EXPECT_EQ(back.low, c.value.low);
    EXPECT_EQ(back.high, c.value.high);
  }
}

TEST(Compressed, DamagedNumbersAreRefused) {
  // In turn: nothing to read, a number cut off after a continued byte, one above 32 bits, and six
  // bytes. The last fails at its fifth byte, when the value is 270549120 and another shift would
  // not fit.
  const Bytes cases[] = {
      {}, {0x80}, {0x8f, 0xff, 0xff, 0xff, 0x00}, {0x80, 0x80, 0x80, 0x80, 0x80, 0x00}};
  for (const Bytes& b : cases) {
    uint32_t v;
    EXPECT_EQ(Raised([&] { Decompress(&v, b.data(), b.data() + b.size()); }).GetType(), 1);
  }
  // A good 32-bit number, but over 65535, so reading it into 16 bits has to raise.
  const Bytes big = Of(70000);
  uint16_t small;
  EXPECT_EQ(Raised([&] { Decompress(&small, big.data(), big.data() + big.size()); }).GetType(), 1);
}

TEST(Compressed, StoredNumbersCompareInOrder) {
  const Bytes a = Of(300), b = Of(5000);
  const uint8_t* pa = a.data();
  const uint8_t* pb = b.data();
  EXPECT_EQ(CompareCompressed(pa, pb, a.data() + a.size(), b.data() + b.size()), -1);
  EXPECT_EQ(pa, a.data() + a.size());
  for (const auto& [value, expected] : {std::pair{299u, -1}, {300u, 0}, {301u, 1}, {0u, -1}}) {
    const uint8_t* p = a.data();
    EXPECT_EQ(CompareToCompressed(value, p, a.data() + a.size()), expected) << value;
  }
}

TEST(Compressed, IdsTakeTheShortOrTheLongForm) {
  // A part 3 of 300 does not fit the short form. In the last case part 3 is 0, and part 2 alone
  // forces the long form.
  const struct {
    tagCRPID id;
    Bytes form;
  } cases[] = {{{{0, 0, 0, 5}}, {0x05, 0x00}},
               {{{0, 0, 0, 300}}, {0x80, 0x00, 0x01, 0x2c, 0x00, 0x00, 0x00, 0x00, 0x00}},
               {{{200, 0, 1, 0}}, {0x80, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x01, 0x80, 0x48}}};
  for (const auto& c : cases) {
    uint8_t out[16];
    const uint16_t n = Compress(c.id, out);
    EXPECT_EQ(n, CompressedSize(c.id));
    EXPECT_EQ(Bytes(out, out + n), c.form);
    // 77 marks part 1, to show that decoding leaves it as it was.
    tagCRPID back{{0, 77, 0, 0}};
    EXPECT_EQ(Decompress(&back, out, out + n), n);
    EXPECT_EQ(back.part[0], c.id.part[0]);
    EXPECT_EQ(back.part[1], 77u) << "part 1 is not stored";
    EXPECT_EQ(back.part[2], c.id.part[2]);
    EXPECT_EQ(back.part[3], c.id.part[3]);
    EXPECT_EQ(SkipCompressedCRPID(out, out + n), n);
    const uint8_t* p = out;
    EXPECT_EQ(CompareToCompressed(c.id, p, out + n), 0);
  }
  uint8_t out[16];
  EXPECT_EQ(Raised([&] { Compress(tagCRPID{{0, 0, 0, 0x80000000u}}, out); }).GetType(), 1);
  // The set bit 7 announces the long form, which needs at least 9 bytes.
  const Bytes cut = {0x80, 0x00, 0x01};
  tagCRPID id{};
  EXPECT_EQ(Raised([&] { Decompress(&id, cut.data(), cut.data() + cut.size()); }).GetType(), 1);
}

TEST(Tumblers, CompareLikePaths) {
  EXPECT_EQ(CTumbler::Difference({1, 2}, {1, 2, 0}), -1);
  EXPECT_EQ(CTumbler::Difference({1, 3}, {1, 2, 9}), 1);
  EXPECT_EQ(CTumbler::Difference({4}, {4}), 0);
}

TEST(Tumblers, MakeNeighbouringPositions) {
  const struct {
    const char* what;
    CTumbler got, expected;
  } cases[] = {
      {"next",
       [] {
         CTumbler t;
         CTumbler::Next(t, {5, kTop});
         return t;
       }(),
       {5, kTop + 1, 0}},
      {"prev",
       [] {
         CTumbler t;
         CTumbler::Prev(t, {3, 1});
         return t;
       }(),
       {3, 0, kTop}},
      {"prev borrow",
       [] {
         CTumbler t;
         CTumbler::Prev(t, {3, 0});
         return t;
       }(),
       {2, kBorrow}},
      {"prev borrow deeper",
       [] {
         CTumbler t;
         CTumbler::Prev(t, {3, 0, 0});
         return t;
       }(),
       {2, kBorrow}},
      {"middle",
       [] {
         CTumbler t;
         CTumbler::Middle(t, {1}, {5});
         return t;
       }(),
       {3}},
      {"middle deeper",
       [] {
         CTumbler t;
         CTumbler::Middle(t, {1}, {2});
         return t;
       }(),
       {1, 0x7FFFFFFDu}},
      {"middle prefix",
       [] {
         CTumbler t;
         CTumbler::Middle(t, {1}, {1, 8});
         return t;
       }(),
       {1, 0}},
      {"middle prefix deeper",
       [] {
         CTumbler t;
         CTumbler::Middle(t, {1}, {1, 0, 8});
         return t;
       }(),
       {1, 0, 4}},
  };
  for (const auto& c : cases) EXPECT_TRUE(c.got == c.expected) << c.what;
  CTumbler t;
  EXPECT_EQ(Raised([&] { CTumbler::Middle(t, {2, 2}, {2, 2}); }).GetPosition(), 311);
  // Each pair takes another way through Middle: a gap of 1 with no further levels, a gap of 1
  // where b goes deeper, and a prefix followed by zeros. For the first, the successor of {1} is
  // {2} itself, so NextLess falls back to {1, 1}.
  for (const auto& [a, b] :
       {std::pair<CTumbler, CTumbler>{{1}, {2}}, {{1, 5}, {1, 6, 2}}, {{7}, {7, 0, 0, 3}}}) {
    CTumbler m;
    CTumbler::Middle(m, a, b);
    EXPECT_LT(CTumbler::Difference(a, m), 0);
    EXPECT_LT(CTumbler::Difference(m, b), 0);
    CTumbler n;
    CTumbler::NextLess(n, a, b);
    EXPECT_LT(CTumbler::Difference(a, n), 0);
    EXPECT_LT(CTumbler::Difference(n, b), 0);
    CTumbler p;
    // PrevGreater wants the larger bound first.
    CTumbler::PrevGreater(p, b, a);
    EXPECT_LT(CTumbler::Difference(a, p), 0);
    EXPECT_LT(CTumbler::Difference(p, b), 0);
  }
}

TEST(Tumblers, CompressAndDecodeStoredForms) {
  const struct {
    CTumbler t;
    Bytes form;
  } cases[] = {{{}, {0x00}}, {{0}, {0x00}}, {{1, 200}, {0x02, 0x01, 0x80, 0x48}}};
  for (const auto& c : cases) {
    uint8_t out[400];
    const uint16_t n = c.t.Compress(out);
    EXPECT_EQ(n, c.t.CompressedSize());
    EXPECT_EQ(Bytes(out, out + n), c.form);
    CTumbler back{9};
    EXPECT_EQ(back.Decompress(out, out + n), n);
    // {0} is stored like {} and comes back with depth 0, so == would fail here; being null is what
    // survives.
    EXPECT_TRUE(back.IsNull() == c.t.IsNull());
  }
  // One level over the limit of 63, refused from the depth byte before any level is read.
  const Bytes deep = {64, 1};
  CTumbler t;
  EXPECT_EQ(Raised([&] { t.Decompress(deep.data(), deep.data() + deep.size()); }).GetPosition(),
            297);
  // Announces three levels but holds two.
  const Bytes cut = {3, 1, 2};
  EXPECT_EQ(Raised([&] { t.Decompress(cut.data(), cut.data() + cut.size()); }).GetType(), 1);
  const Bytes a = {2, 1, 2}, b = {3, 1, 2, 0};
  const uint8_t* pa = a.data();
  const uint8_t* pb = b.data();
  EXPECT_EQ(CTumbler::CompareCompressed(pa, pb, a.data() + a.size(), b.data() + b.size()), -1);
  EXPECT_EQ(pb, b.data() + b.size());
}

}  // namespace
}  // namespace v3
