/*
 * Holds the predictors to fixed sizes and to the lengths of streams that are really written. The
 * seeded test sends the same random data through a predictor and a writer, for members, offsets
 * and frequencies in turn, and expects equal byte counts.
 */
#include "server4/sets/predictor.h"

#include <gtest/gtest.h>

#include <random>
#include <vector>

#include "server4/sets/freqstream.h"
#include "server4/sets/offsetstream.h"
#include "server4/sets/sets_testutil.h"

namespace {

uint32_t PredictSet(const Members& members) {
  // The predictor keeps its last member in this room through a plain pointer, so the vector has to
  // outlive it.
  std::vector<uint32_t> room(64, 0);
  CBoolSetPredict p(room.data());
  bool first = true;
  for (const Member& m : members) {
    const int16_t level = static_cast<int16_t>(m.size() - 1);
    // The first member may equal the starting position (0).
    if (first || p.NotEqual(m.data(), level)) p.Append(m.data(), level);
    first = false;
  }
  return p.GetSize();
}

TEST(Predictors, Cases) {
  EXPECT_EQ(PredictSet({{1}, {2}, {3}}), 2u);
  EXPECT_EQ(PredictSet({{1}}), 1u);
  EXPECT_EQ(PredictSet({{1}, {1, 5}}), 3u);
  EXPECT_EQ(PredictSet({}), 0u);

  const struct {
    std::vector<uint32_t> offsets;
    uint32_t size;
  } offsets[] = {{{5, 9}, 2}, {{1, 65}, 2}, {{1, 66}, 3}, {{0}, 1}};
  for (const auto& c : offsets) {
    CLocSetPredict p;
    for (size_t i = 0; i < c.offsets.size(); ++i) p.Append(c.offsets[i], i == 0);
    EXPECT_EQ(p.GetSize(), c.size);
  }

  // 3, 3, 3, 3, 5 is coded as 3, the repeat code, 1 and 5: four half-bytes, so 2 bytes.
  const struct {
    std::vector<uint16_t> freqs;
    uint32_t size;
  } freqs[] = {{{3, 3, 3, 3, 5}, 2}, {{8}, 1}, {{72}, 2}, {{4, 4}, 1}};
  for (const auto& c : freqs) {
    CFreqSetPredict p;
    for (uint16_t f : c.freqs) p.Append(f);
    EXPECT_EQ(p.GetSize(), c.size);
  }
}

class PredictorProperty : public ::testing::TestWithParam<int> {};

TEST_P(PredictorProperty, EqualsTheWritersLengths) {
  std::mt19937 rng(static_cast<uint32_t>(GetParam()));
  const Members members = RandomMembers(rng, rng() % 500, GetParam() % 4 == 0 ? int{CTumbler::kMaxDepth} : 8);
  ASSERT_EQ(PredictSet(members), BuildSet(members)->bytes.size());

  TMemoryBytes<COffsetCode> offsets;
  CLocSetPredict loc;
  for (size_t r = rng() % 200; r > 0; --r) {
    uint32_t o = 1 + static_cast<uint32_t>(rng() % (rng() % 2 ? 100 : 100000000));
    bool first = true;
    // A record gets 1 to 5 offsets. The predictor is told which one is first, the writer which one
    // is last.
    for (size_t k = 1 + rng() % 5; k > 0; --k) {
      loc.Append(o, first);
      offsets.Write(o, k == 1);
      first = false;
      // The step is at least 1, so offsets rise within a record and the coded difference less 1
      // cannot go below zero.
      o += 1 + static_cast<uint32_t>(rng() % (rng() % 2 ? 10 : 10000000));
    }
  }
  ASSERT_EQ(loc.GetSize(), offsets.bytes.size());

  TMemoryBytes<CFreqCode> freq;
  CFreqSetPredict fp;
  for (size_t n = rng() % 500; n > 0;) {
    // Frequencies start at 1, because a leading 0 would count as a repeat of the predictor's
    // initial last value.
    const uint16_t v = static_cast<uint16_t>(1 + rng() % (rng() % 2 ? 9 : 65535));
    // Runs of up to 40 equal values exercise the repeat code; n also counts down here, which cuts
    // the final run at the chosen total.
    for (size_t k = rng() % 3 == 0 ? 1 + rng() % 40 : 1; k > 0 && n > 0; --k, --n) {
      fp.Append(v);
      freq.Write(v);
    }
  }
  freq.EndStream();
  ASSERT_EQ(fp.GetSize(), freq.bytes.size());
}

INSTANTIATE_TEST_SUITE_P(Seeds, PredictorProperty, ::testing::Range(1, 41));

}  // namespace
