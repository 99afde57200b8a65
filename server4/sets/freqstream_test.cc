/*
 * Checks the frequency coding against bytes held in memory: exact stored forms, zeros, damaged
 * input, and random streams that are written, read, sought in and appended. BuildFreq writes a
 * list and ends the stream; ReadAll resets before reading, so it can be called on a stream left at
 * any member. The test parameter seeds the random cases, so a failing one can be repeated.
 */
#include "server4/sets/freqstream.h"

#include <gtest/gtest.h>

#include <random>
#include <vector>

#include "server4/sets/seterrors.h"
#include "server4/sets/sets_testutil.h"
#include "shared/exception.h"
#include "shared/testing/raises.h"

namespace {

using CMemoryFreq = TMemoryBytes<CFreqCode>;
using Freqs = std::vector<uint16_t>;

std::unique_ptr<CMemoryFreq> BuildFreq(const Freqs& freqs) {
  auto f = std::make_unique<CMemoryFreq>();
  for (uint16_t v : freqs) f->Write(v);
  // Without this, a held-back repeat or a half-filled byte would be missing from the bytes.
  f->EndStream();
  f->Reset();
  return f;
}

Freqs ReadAll(CFreqCode* f) {
  Freqs out;
  f->Reset();
  uint16_t v;
  while (f->Read(&v)) out.push_back(v);
  return out;
}

Freqs RandomFreqs(std::mt19937& rng, size_t n) {
  Freqs out;
  while (out.size() < n) {
    // About one value in four is drawn from 1 to 65535 and the others from 1 to 9; about a third
    // get a run of up to 50, so long numbers and counts both occur.
    const uint16_t v = static_cast<uint16_t>(rng() % 4 == 0 ? 1 + rng() % 65535 : 1 + rng() % 9);
    const size_t repeat = rng() % 3 == 0 ? 1 + rng() % 50 : 1;
    for (size_t k = 0; k < repeat && out.size() < n; ++k) out.push_back(v);
  }
  return out;
}

using arbortest::RaisedAt;

TEST(FreqStream, StoredBytes) {
  const struct {
    Freqs freqs;
    std::vector<uint8_t> bytes;
  } cases[] = {
      {{}, {}},
      {{1}, {0x01}},
      {{3, 3, 3, 3, 5}, {0x03, 0x51}},   // 3, then 0 and 1: three repetitions
      {{4, 4}, {0x44}},                  // one repetition is the value again
      {{4, 4, 4}, {0x04, 0x00}},         // 4, 0, 0 (two repetitions)
      {{8}, {0x08}},                     // nibbles 8 and 0
      {{71}, {0x7F}},                    // 15 and 7
      {{72}, {0x88, 0x00}},              // three nibbles
      {{65535}, {0xE8, 0xEE, 0x7E}},  // six nibbles
  };
  for (const auto& c : cases) {
    auto f = BuildFreq(c.freqs);
    EXPECT_EQ(f->bytes, c.bytes) << ::testing::PrintToString(c.freqs);
    EXPECT_EQ(ReadAll(f.get()), c.freqs);
  }
}

TEST(FreqStream, ZeroIsRefusedAndOldLeadingZerosReadBack) {
  CMemoryFreq f;
  f.Write(2);
  EXPECT_EQ(RaisedAt([&] { f.Write(0); }), kPlaceFreqZero);
  // A stream that begins with repetitions of the value before the first
  // member (0): 0 then 1 is three members of 0, then 5.
  CMemoryFreq old;
  // Low halves first, the nibbles are 0, 1, 5, 0: a count of 1 + 2 = 3 members of 0, the value 5,
  // then padding.
  old.bytes = {0x10, 0x05};
  EXPECT_EQ(ReadAll(&old), (Freqs{0, 0, 0, 5}));
  // Copied on, such members count as one hit each.
  CMemoryFreq copy;
  // ReadAll left old at its end, from where Copy would take nothing.
  old.Reset();
  copy.Copy(&old);
  copy.EndStream();
  EXPECT_EQ(ReadAll(&copy), (Freqs{1, 1, 1, 5}));
}

TEST(FreqStream, DamagedStreamsRaise) {
  const struct {
    std::vector<uint8_t> bytes;
    int place;
  } cases[] = {
      {{0x88, 0x88, 0x88, 0x88, 0x88, 0x88}, kPlaceFreqNumberLong},  // 12 nibbles
      {{0x81}, kPlaceFreqNumberLong},                                // cut off
      {{0x88, 0x88, 0x88, 0x00}, kPlaceFreqValueTooLarge},           // above 16 bits
  };
  for (const auto& c : cases) {
    CMemoryFreq f;
    f.bytes = c.bytes;
    // The cut-off case reads a 1, then an 8 that promises another nibble. In the last case the
    // value grows through 8, 72, 584, 4680 and 37448 to 299592, which is past 65535.
    EXPECT_EQ(RaisedAt([&] { ReadAll(&f); }), c.place) << ::testing::PrintToString(c.bytes);
  }
}

class FreqStreamProperty : public ::testing::TestWithParam<int> {};

TEST_P(FreqStreamProperty, WriteReadSeekAppend) {
  std::mt19937 rng(static_cast<uint32_t>(GetParam()));
  const Freqs freqs = RandomFreqs(rng, 1 + rng() % 500);
  auto f = BuildFreq(freqs);
  ASSERT_EQ(ReadAll(f.get()), freqs);
  for (int k = 0; k < 50; ++k) {
    // The target may lie on either side of the current member, so both the forward step and the
    // restart from the beginning are used.
    const uint32_t n = static_cast<uint32_t>(rng() % freqs.size());
    ASSERT_TRUE(f->SeekTo(n));
    ASSERT_EQ(f->GetPosition(), n);
    ASSERT_EQ(f->GetCurrentElement(), freqs[n]);
  }
  // Appending slices gives the same frequencies (runs may be cut anywhere).
  CMemoryFreq out;
  Freqs expected;
  f->Reset();
  uint32_t at = 0;
  while (at < freqs.size()) {
    const uint32_t n = 1 + static_cast<uint32_t>(rng() % 80);
    out.Append(f.get(), n);
    for (uint32_t j = at; j < at + n && j < freqs.size(); ++j) expected.push_back(freqs[j]);
    at += n;
    // Once the source has run out there is no member for its position to name.
    if (at < freqs.size()) {
      ASSERT_EQ(f->GetPosition(), at);
    }
  }
  out.EndStream();
  ASSERT_EQ(ReadAll(&out), expected);
  // The bytes must match, not just the values: a run cut between two slices becomes one count
  // again, because Write adds to the repeats still pending.
  ASSERT_EQ(out.bytes, f->bytes);
}

INSTANTIATE_TEST_SUITE_P(Seeds, FreqStreamProperty, ::testing::Range(1, 31));

}  // namespace
