/*
 * Checks the bit vector from single bits to its stored bytes, and the walk over set bits. The
 * tests fix the exact byte layout, the rounding up to whole words and the treatment of indexes
 * outside the vector. Stored forms made by one helper feed the round trip and the comparisons,
 * which must also leave their cursors just past each vector.
 */
#include "server4/storage/values/bitvector.h"

#include <gtest/gtest.h>

#include <vector>

#include "shared/exception.h"
#include "shared/testing/raises.h"

namespace {

std::vector<uint8_t> Stored(const CBitVector& v) {
  std::vector<uint8_t> out(v.CompressedSize());
  // Compress must write exactly as many bytes as CompressedSize announced, since callers size the
  // buffer by it.
  EXPECT_EQ(v.Compress(out.data()), out.size());
  return out;
}

TEST(BitVector, BitsLiveInSixteenBitWords) {
  CBitVector v;
  v.Construct(126);
  EXPECT_EQ(v.Words(), 8);
  EXPECT_TRUE(v.AllBitsClear());
  for (uint32_t i : {0u, 15u, 16u, 17u, 31u, 125u}) v.SetBit(i);
  // 126 bits take 8 words, so the loop runs over all 128 bits that exist.
  for (uint32_t i = 0; i < 128; ++i) {
    const bool set = i == 0 || i == 15 || i == 16 || i == 17 || i == 31 || i == 125;
    EXPECT_EQ(v.TestBit(i), set ? 1 : 0) << i;
  }
  v.ClearBit(16);
  EXPECT_EQ(v.TestBit(16), 0);
  // In the bytes below, 0x10 counts 16 bytes; bits 0 and 15 make word 0x8001, stored as 01 80;
  // bits 17 and 31 make 0x8002; bit 125 is bit 13 of word 7, hence the final 0x20.
  EXPECT_EQ(v.TestBit(17), 1);
  // Bit 0 is the low bit of word 0; word 1 holds bits 16-31, low byte first.
  EXPECT_EQ(Stored(v), (std::vector<uint8_t>{0x10, 0x01, 0x80, 0x02, 0x80, 0, 0, 0, 0, 0, 0, 0,
                                             0, 0, 0, 0, 0x20}));
  v.ClearAll();
  EXPECT_TRUE(v.AllBitsClear());
  v.XorAll();
  // Bit 127 lies beyond the 126 requested but within the last word, so the inversion sets it.
  EXPECT_EQ(v.TestBit(127), 1);
  EXPECT_FALSE(v.AllBitsClear());
}

TEST(BitVector, IndexesOutsideTheVectorAreHarmless) {
  CBitVector v;
  v.Construct(16);
  // The first index past the end of a one-word vector.
  v.SetBit(16);
  v.SetBit(100000);
  EXPECT_EQ(v.TestBit(16), 0);
  EXPECT_TRUE(v.AllBitsClear());
  CBitVector empty;
  empty.SetBit(3);
  EXPECT_EQ(empty.TestBit(3), 0);
  empty.Construct(0);
  EXPECT_EQ(empty.Words(), 0);
  // An empty vector is stored as its zero count alone.
  EXPECT_EQ(Stored(empty), (std::vector<uint8_t>{0x00}));
}

TEST(BitVector, StoredFormRoundTripsAndReplacesTheOldWords) {
  CBitVector v;
  v.Construct(48);
  v.SetBit(1);
  v.SetBit(40);
  const auto form = Stored(v);
  ASSERT_EQ(form.size(), 7u);
  EXPECT_EQ(form[0], 0x06);
  CBitVector w;
  w.Construct(300);
  // The target starts longer and full of ones, so any old word or bit that survived the
  // decompression would show.
  w.XorAll();
  EXPECT_EQ(w.Decompress(form.data()), 7u);
  EXPECT_EQ(w.Words(), 3);
  for (uint32_t i = 0; i < 48; ++i) EXPECT_EQ(w.TestBit(i), v.TestBit(i)) << i;
  EXPECT_EQ(CBitVector::SkipCompressed(form.data()), 7u);
  uint8_t copy[7];
  EXPECT_EQ(CBitVector::CopyCompressed(copy, form.data()), 7u);
  EXPECT_EQ(std::vector<uint8_t>(copy, copy + 7), form);

  // A count that no 16-bit word count can hold is refused.
  const uint8_t huge[] = {0x87, 0xFF, 0x7F};  // far beyond 131070 bytes
  EXPECT_EQ(arbortest::Raised([&] { w.Decompress(huge); }).GetType(), 1);
}

TEST(BitVector, ComparisonsOfStoredForms) {
  CBitVector a, b, c, d;
  a.Construct(32);
  b.Construct(32);
  c.Construct(48);
  d.Construct(32);
  a.SetBit(3);
  b.SetBit(3);
  d.SetBit(4);
  const auto fb = Stored(b), fc = Stored(c), fd = Stored(d), fa = Stored(a);
  const struct {
    const std::vector<uint8_t>* stored;
    // The second vector has the same size but another bit set, giving -1; the third has 6 bytes
    // against 4, giving 1.
    int expected;
  } cases[] = {{&fb, 0}, {&fd, -1}, {&fc, 1}};
  for (const auto& k : cases) {
    const uint8_t* cur = k.stored->data();
    EXPECT_EQ(a.CompareToCompressed(cur), k.expected);
    EXPECT_EQ(cur, k.stored->data() + k.stored->size());
    const uint8_t* x = fa.data();
    const uint8_t* y = k.stored->data();
    EXPECT_EQ(CBitVector::CompareCompressed(x, y), k.expected);
    EXPECT_EQ(x, fa.data() + fa.size());
    EXPECT_EQ(y, k.stored->data() + k.stored->size());
  }
}

TEST(BitVector, CopyFromTakesTheOthersWords) {
  CBitVector a, b;
  a.Construct(40);
  a.SetBit(39);
  b.Construct(500);
  // The target shrinks from 32 words to 3, taking the source's size as well as its bits.
  b.CopyFrom(a);
  EXPECT_EQ(b.Words(), 3);
  EXPECT_EQ(b.TestBit(39), 1);
  // Copying a vector onto itself must keep its words.
  b.CopyFrom(b);
  EXPECT_EQ(b.TestBit(39), 1);
}

TEST(CountedBitVector, WalksTheSetBits) {
  CCountedBitVector v;
  v.Construct(64);
  v.SetBit(0);
  v.SetBit(17);
  v.SetBit(63);
  EXPECT_EQ(v.NextSet(), 0);
  EXPECT_EQ(v.NextSet(), 17);
  EXPECT_EQ(v.NextSet(), 63);
  EXPECT_EQ(v.NextSet(), -1);
  // With a limit of 2 the walk ends after bit 17, although bit 63 is still set.
  v.Rewind(2);
  EXPECT_EQ(v.NextSet(), 0);
  EXPECT_EQ(v.NextSet(), 17);
  EXPECT_EQ(v.NextSet(), -1);  // as many as expected were reported
  CCountedBitVector empty;
  EXPECT_EQ(empty.NextSet(), -1);
}

}  // namespace
