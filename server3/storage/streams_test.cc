// Value lists and compressed resources written by the independent fixture
// writer's library, read back by the reader; its hostile streams refused.
#include "server3/storage/streams.h"

#include <gtest/gtest.h>

#include <random>
#include <set>
#include <vector>

#include "server3/fixture/streams.h"
#include "server3/storage/storageerrors.h"
#include "server3/storage/v3test.h"

namespace v3 {
namespace {

using v3test::Raised;

std::vector<uint32_t> List(const std::vector<uint8_t>& b, size_t count) { return ReadList(b.data(), b.size(), count); }

TEST(Lists, StoredFormsReadBack) {
  const struct {
    std::vector<uint8_t> stored;
    size_t count;
    std::vector<uint32_t> values;
  } kCases[] = {
      {{0x85, 0x10}, 5, {5, 5, 5, 5, 5}},
      {{0x18}, 1, {8}},
      {{0x07}, 1, {7}},
      {{0x07}, 5, {7, 0}},  // the unwritten high half reads as one more 0
      {{0x85, 0x10}, 3, {5, 5, 5}},
      {{}, 4, {}},
  };
  for (const auto& c : kCases) EXPECT_EQ(List(c.stored, c.count), c.values);
  // A repeat mark with nothing before it.
  EXPECT_EQ(Raised([] { List({0x08, 0x01}, 9); }).GetType(), 1);
  // A number past 32 bits.
  EXPECT_EQ(Raised([] { List(std::vector<uint8_t>(8, 0xFF), 9); }).GetType(), 1);
}

TEST(Lists, RandomListsRoundTrip) {
  std::mt19937 g(26);
  for (int round = 0; round < 200; ++round) {
    std::vector<uint32_t> values;
    const size_t n = g() % 60;
    while (values.size() < n) {
      const uint32_t v = g() % 4 == 0 ? g() : g() % 20;
      for (size_t k = 1 + (g() % 3 == 0 ? g() % 70 : 0); k > 0 && values.size() < n; --k) values.push_back(v);
    }
    EXPECT_EQ(List(v3fixture::EncodeList(values), values.size()), values);
  }
}

TEST(Resources, DataRoundTripsThroughTheCoder) {
  std::mt19937 g(172);
  std::vector<std::vector<uint8_t>> kInputs = {
      {}, {172}, {172, 172, 172, 172, 172}, std::vector<uint8_t>(1000, 0), {1, 2, 3, 1, 2, 3, 1, 2, 3, 1, 2, 3, 4}};
  std::vector<uint8_t> text;
  for (int i = 0; i < 3000; ++i) text.push_back(static_cast<uint8_t>("the cat sat on the mat "[i % 23]));
  kInputs.push_back(text);
  std::vector<uint8_t> noise(20000);
  for (auto& b : noise) b = static_cast<uint8_t>(g() % 7 == 0 ? 172 : g());
  kInputs.push_back(noise);
  std::vector<uint8_t> picture(70000);
  for (size_t i = 0; i < picture.size(); ++i) picture[i] = static_cast<uint8_t>(i % 64 < 40 ? 0 : i * 7);
  kInputs.push_back(picture);
  for (const auto& in : kInputs) {
    SCOPED_TRACE(in.size());
    const auto stored = v3fixture::EncodeResource(in);
    std::vector<uint8_t> out;
    const CException e = Raised([&] { out = ReadCompressedResource(stored.data(), stored.size(), in.size()); });
    ASSERT_EQ(e.GetType(), 0) << e.GetPosition();
    EXPECT_EQ(out, in);
    // A run past the resource's size is damage.
    if (in.size() == 1000) {
      EXPECT_EQ(Raised([&] { ReadCompressedResource(stored.data(), stored.size(), 999); }).GetPosition(),
                kPlaceResRun);
    }
  }
}

TEST(Resources, HostileStreamsAreCorrupt) {
  const auto hostile = v3fixture::HostileResourceStreams();
  ASSERT_FALSE(hostile.empty());
  for (const auto& h : hostile) {
    SCOPED_TRACE(h.name);
    const CException e = Raised([&] { ReadCompressedResource(h.bytes.data(), h.bytes.size(), 1u << 20); });
    EXPECT_EQ(e.GetType(), 1);
  }
}

std::vector<Tumbler> Set(const std::vector<uint8_t>& b) { return ReadSet(b.data(), b.size()); }

TEST(Sets, TheStoredExampleReadsForward) {
  const std::vector<uint8_t> stored = {0x00, 0x08, 0x09, 0x01, 0x07, 0x02, 0x08,
                                       0x03, 0x06, 0x04, 0x06, 0x0A, 0x04, 0x07};
  EXPECT_EQ(Set(stored), (std::vector<Tumbler>{{1}, {2}, {3}, {7}, {7, 2}, {7, 5, 1}, {9}}));
  EXPECT_TRUE(Set({}).empty());
}

TEST(Sets, RandomSetsEqualTheirModel) {
  std::mt19937 g(120);
  for (int round = 0; round < 300; ++round) {
    std::set<Tumbler> model;
    const size_t n = g() % 80;
    for (size_t i = 0; i < n; ++i) {
      Tumbler t(1 + g() % (round % 10 == 0 ? 64 : 4));
      for (auto& c : t) c = g() % 4 == 0 ? g() % 4000000000u : 1 + g() % 6;
      model.insert(t);
    }
    // Runs of neighbours as well.
    const uint32_t base = g() % 50;
    for (uint32_t k = 0; k < g() % 20; ++k) model.insert({base + k});
    const std::vector<Tumbler> members(model.begin(), model.end());
    SCOPED_TRACE(round);
    EXPECT_EQ(Set(v3fixture::EncodeSet(members)), members);
  }
}

TEST(Sets, HostileStreamsAreCorrupt) {
  const auto hostile = v3fixture::HostileSetStreams();
  ASSERT_FALSE(hostile.empty());
  for (const auto& h : hostile) {
    SCOPED_TRACE(h.name);
    EXPECT_EQ(Raised([&] { Set(h.bytes); }).GetType(), 1);
  }
  // More members than the caller allows.
  const std::vector<uint8_t> run = {0x00, 0x8F, 0x7F};  // a run of 2170
  EXPECT_EQ(Raised([&] { ReadSet(run.data(), run.size(), 100); }).GetPosition(), kPlaceSetMembers);
  EXPECT_EQ(ReadSet(run.data(), run.size(), 5000).size(), 2170u);
}

}  // namespace
}  // namespace v3
