// Value lists and compressed resources written by the independent fixture
// writer's library, read back by the reader; its hostile streams refused.
#include "server3/storage/streams.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <memory>
#include <optional>
#include <random>
#include <set>
#include <vector>

#include "server3/fixture/streams.h"
#include "server3/storage/storageerrors.h"
#include "server3/storage/v3test.h"

namespace v3 {
namespace {

using v3test::Raised;

std::vector<uint32_t> List(const std::vector<uint8_t>& b, size_t count) {
  return ReadList(b.data(), b.size(), count);
}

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
      for (size_t k = 1 + (g() % 3 == 0 ? g() % 70 : 0); k > 0 && values.size() < n; --k)
        values.push_back(v);
    }
    EXPECT_EQ(List(v3fixture::EncodeList(values), values.size()), values);
  }
}

TEST(Resources, DataRoundTripsThroughTheCoder) {
  std::mt19937 g(172);
  std::vector<std::vector<uint8_t>> kInputs = {{},
                                               {172},
                                               {172, 172, 172, 172, 172},
                                               std::vector<uint8_t>(1000, 0),
                                               {1, 2, 3, 1, 2, 3, 1, 2, 3, 1, 2, 3, 4}};
  std::vector<uint8_t> text;
  for (int i = 0; i < 3000; ++i)
    text.push_back(static_cast<uint8_t>("the cat sat on the mat "[i % 23]));
  kInputs.push_back(text);
  std::vector<uint8_t> noise(20000);
  for (auto& b : noise) b = static_cast<uint8_t>(g() % 7 == 0 ? 172 : g());
  kInputs.push_back(noise);
  std::vector<uint8_t> picture(70000);
  for (size_t i = 0; i < picture.size(); ++i)
    picture[i] = static_cast<uint8_t>(i % 64 < 40 ? 0 : i * 7);
  kInputs.push_back(picture);
  for (const auto& in : kInputs) {
    SCOPED_TRACE(in.size());
    const auto stored = v3fixture::EncodeResource(in);
    std::vector<uint8_t> out;
    const CException e =
        Raised([&] { out = ReadCompressedResource(stored.data(), stored.size(), in.size()); });
    ASSERT_EQ(e.GetType(), 0) << e.GetPosition();
    EXPECT_EQ(out, in);
    // A run past the resource's size is damage.
    if (in.size() == 1000) {
      EXPECT_EQ(
          Raised([&] { ReadCompressedResource(stored.data(), stored.size(), 999); }).GetPosition(),
          kPlaceResRun);
      // A damaged size of about 4 GB gives what the data holds.
      EXPECT_EQ(ReadCompressedResource(stored.data(), stored.size(), 0xFFFFFFF0u), in);
    }
  }
}

TEST(Lists, TheWriterStoresWhatTheFixtureStores) {
  std::mt19937 g(80);
  std::vector<std::vector<uint32_t>> cases = {
      {},
      {5, 5, 5, 5, 5},
      {8},
      {7},
      {0},
      {0, 0},
      {9, 9, 9},
      {1, 2, 3},
      {0xFFFFFFFEu, 7, 8, 0xFFFFFFFEu},
      std::vector<uint32_t>(70000, 4)};  // more repeats than one mark holds
  for (int round = 0; round < 200; ++round) {
    std::vector<uint32_t> values;
    const size_t n = g() % 60;
    while (values.size() < n) {
      const uint32_t v =
          g() % 4 == 0 ? static_cast<uint32_t>(g()) : static_cast<uint32_t>(g() % 20);
      for (size_t k = 1 + (g() % 3 == 0 ? g() % 70 : 0); k > 0 && values.size() < n; --k)
        values.push_back(v);
    }
    cases.push_back(values);
  }
  for (const auto& values : cases) {
    SCOPED_TRACE(values.size());
    ListWriter w;
    for (uint32_t v : values) w.Write(v);
    const std::vector<uint8_t> stored = w.Flush();
    EXPECT_EQ(stored, v3fixture::EncodeList(values));
    EXPECT_EQ(ReadList(stored.data(), stored.size(), values.size()), values);
  }
  // 5 five times: 5, then the mark 8 and 1 (nibbles 5, 8 0, 1; low half first).
  ListWriter five;
  for (int i = 0; i < 5; ++i) five.Write(5);
  EXPECT_EQ(five.Flush(), (std::vector<uint8_t>{0x85, 0x10}));
  // 0xFFFFFFFF has no stored form that fits 32 bits.
  EXPECT_EQ(Raised([] { ListWriter().Write(0xFFFFFFFFu); }).GetType(), 1);
}

TEST(Resources, TheEncoderWritesWhatBothDecodersRead) {
  std::mt19937 g(4096);
  std::vector<std::vector<uint8_t>> inputs = {{},
                                              {172},
                                              {172, 172},
                                              {1, 1, 1, 2},
                                              std::vector<uint8_t>(1000, 0),
                                              std::vector<uint8_t>(1000, 172)};
  for (size_t n : {1, 47, 48, 49, 1023, 1024, 1025, 5000, 200000}) {
    std::vector<uint8_t> text(n);
    for (size_t i = 0; i < n; ++i)
      text[i] = static_cast<uint8_t>("to be or not to be, "[(i * 7 / 5) % 20]);
    inputs.push_back(text);
    std::vector<uint8_t> noise(n);
    for (auto& b : noise) b = static_cast<uint8_t>(g() % 5 == 0 ? 172 : g() % 3 == 0 ? 0 : g());
    inputs.push_back(noise);
  }
  for (const auto& in : inputs) {
    SCOPED_TRACE(in.size());
    auto encoder = std::make_unique<ResourceEncoder>();
    encoder->Write(in.data(), in.size() / 2);
    encoder->Write(in.data() + in.size() / 2, in.size() - in.size() / 2);
    const std::vector<uint8_t> stored = encoder->Flush();
    EXPECT_EQ(ReadCompressedResource(stored.data(), stored.size(), in.size()), in);
    EXPECT_EQ(v3fixture::DecodeResource(stored, 2 * in.size() + 16),
              std::optional<std::vector<uint8_t>>(in));
    if (in.size() == 1000) {
      EXPECT_LT(stored.size(), 8u) << "a run";
    }
  }
  // The first literal of a fresh stream is its byte's rank: 'A' (65) is the
  // nibbles 15 and 1 (bijective base 8); two bytes need the closing 8.
  ResourceEncoder one;
  const uint8_t a = 'A';
  one.Write(&a, 1);
  EXPECT_EQ(one.Flush(), (std::vector<uint8_t>{0xF1}));
  ResourceEncoder two;
  const uint8_t ab[] = {'A', 'B'};
  two.Write(ab, 2);
  // 'A' is 15 1; 'B' (66), still of rank 66 after A's update, is 15 2.
  EXPECT_EQ(two.Flush(), (std::vector<uint8_t>{0xF1, 0xF2}));
}

TEST(Resources, ARunLongerThanTheBoundIsRefusedWithoutItsBytes) {
  // 200 MB of zeros are one run; with a damaged size of about 4 GB the
  // decoder stops at the bound instead of asking for the run's bytes.
  ResourceEncoder encoder;
  const std::vector<uint8_t> zeros(1 << 20, 0);
  for (int i = 0; i < 200; ++i) encoder.Write(zeros.data(), zeros.size());
  const std::vector<uint8_t>& stored = encoder.Flush();
  EXPECT_LT(stored.size(), 16u);
  EXPECT_EQ(Raised([&] {
              ReadCompressedResource(stored.data(), stored.size(), 0xFFFFFFF0u);
            }).GetPosition(),
            kPlaceResRun);
}

TEST(Resources, TheStreamingReaderHoldsOnlyTheStoredBytesWhateverTheSizeSays) {
  // 200 MB of zeros and a 7: with the true size, a damaged size of about
  // 4 GB and a size inside the run, read in pieces, skipped and rewound.
  ResourceEncoder encoder;
  const std::vector<uint8_t> zeros(1 << 20, 0);
  for (int i = 0; i < 200; ++i) encoder.Write(zeros.data(), zeros.size());
  const uint8_t seven = 7;
  encoder.Write(&seven, 1);
  const std::vector<uint8_t> stored = encoder.Flush();
  const uint64_t total = (uint64_t{200} << 20) + 1;
  for (uint64_t length : {total, uint64_t{0xFFFFFFF0u}}) {
    SCOPED_TRACE(length);
    CompressedResourceReader reader(stored, length);
    EXPECT_EQ(reader.StoredSize(), stored.size());
    uint8_t head[10];
    EXPECT_EQ(reader.Read(head, sizeof head), sizeof head);
    EXPECT_EQ(std::vector<uint8_t>(head, head + 10), std::vector<uint8_t>(10, 0));
    EXPECT_EQ(reader.Skip(total - 11), total - 11) << "a run is passed over at once";
    uint8_t tail[4] = {};
    EXPECT_EQ(reader.Read(tail, sizeof tail), 1u) << "the data ends before a damaged size";
    EXPECT_EQ(tail[0], 7);
    EXPECT_EQ(reader.Position(), total);
    reader.Rewind();
    EXPECT_EQ(reader.Position(), 0u);
    EXPECT_EQ(reader.Skip(5), 5u);
  }
  // A size that ends inside the run: the run is damage, raised before any
  // of its bytes are given.
  CompressedResourceReader cut(stored, 1000);
  uint8_t b;
  EXPECT_EQ(Raised([&] { cut.Read(&b, 1); }).GetPosition(), kPlaceResRun);
}

TEST(Resources, HostileStreamsAreCorrupt) {
  const auto hostile = v3fixture::HostileResourceStreams();
  ASSERT_FALSE(hostile.empty());
  for (const auto& h : hostile) {
    SCOPED_TRACE(h.name);
    const CException e =
        Raised([&] { ReadCompressedResource(h.bytes.data(), h.bytes.size(), 1u << 20); });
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

namespace v3 {
namespace {

std::vector<Tumbler> Forward(SetCursor& c) {
  std::vector<Tumbler> out;
  for (bool on = c.Reset(); on; on = c.SeekForward(1)) out.push_back(c.Current());
  return out;
}

// From the end back to the start.
std::vector<Tumbler> Backward(SetCursor& c) {
  std::vector<Tumbler> out;
  c.Order();
  for (bool on = c.SeekBackward(1); on; on = c.SeekBackward(1)) out.push_back(c.Current());
  std::reverse(out.begin(), out.end());
  return out;
}

const std::vector<uint8_t> kExample = {0x00, 0x08, 0x09, 0x01, 0x07, 0x02, 0x08,
                                       0x03, 0x06, 0x04, 0x06, 0x0A, 0x04, 0x07};
const std::vector<Tumbler> kExampleMembers = {{1}, {2}, {3}, {7}, {7, 2}, {7, 5, 1}, {9}};

TEST(SetCursors, TheStoredExampleReadsForwardAndBackward) {
  SetCursor c(kExample.data(), kExample.size());
  EXPECT_EQ(Forward(c), kExampleMembers);
  EXPECT_TRUE(c.AtEnd());
  EXPECT_EQ(c.Position(), 6);
  EXPECT_EQ(Backward(c), kExampleMembers);
  EXPECT_TRUE(c.AtStart());
  // Back and forth by any stride lands where a list of the members says.
  for (uint32_t from = 0; from < 7; ++from)
    for (uint32_t to = 0; to < 7; ++to) {
      ASSERT_TRUE(c.Seek(from));
      ASSERT_TRUE(c.Seek(to));
      EXPECT_EQ(c.Current(), kExampleMembers[to]) << from << " -> " << to;
    }
  EXPECT_EQ(c.Order(), 7u);
  // The writer makes the same bytes.
  SetWriter w;
  for (const Tumbler& t : kExampleMembers) w.Append(t);
  EXPECT_EQ(w.Flush(), kExample);
  EXPECT_EQ(w.Count(), 7u);
}

TEST(SetCursors, EdgesOfTheStream) {
  // An empty set has no member either way.
  SetCursor empty(nullptr, 0);
  EXPECT_FALSE(empty.Reset());
  EXPECT_TRUE(empty.AtEnd());
  EXPECT_EQ(empty.Order(), 0u);
  EXPECT_FALSE(empty.SeekBackward(1));
  EXPECT_EQ(empty.Locate(std::vector<uint32_t>{1}.data(), 1), -1);
  // A run of one is the plain number 1; three neighbours one run code.
  for (const auto& [members, bytes] :
       std::vector<std::pair<std::vector<Tumbler>, std::vector<uint8_t>>>{
           {{{1}}, {0x06}},
           {{{1}, {2}, {3}}, {0x00, 0x08}},
           {{{kSetComponentMax}}, {0x8E, 0xFE, 0xFE, 0xFE, 0x7F}}}) {
    SetWriter w;
    for (const Tumbler& t : members) w.Append(t);
    EXPECT_EQ(w.Flush(), bytes);
    SetCursor c(bytes.data(), bytes.size());
    EXPECT_EQ(Forward(c), members);
    EXPECT_EQ(Backward(c), members);
  }
  // The writer refuses what no stream can hold.
  SetWriter w;
  w.Append({5});
  EXPECT_EQ(Raised([&] { w.Append({4}); }).GetPosition(), kPlaceSetOrder);
  EXPECT_EQ(Raised([&] { w.Append({kSetComponentMax + 1}); }).GetPosition(), kPlaceSetMember);
  EXPECT_EQ(Raised([&] { w.Append(Tumbler(65, 1)); }).GetPosition(), kPlaceSetMember);
  EXPECT_EQ(Raised([&] { w.Append(Tumbler{}); }).GetPosition(), kPlaceSetMember);
}

std::vector<Tumbler> RandomMembers(std::mt19937& g, int round) {
  std::set<Tumbler> model;
  const size_t n = g() % 80;
  for (size_t i = 0; i < n; ++i) {
    Tumbler t(1 + g() % (round % 10 == 0 ? 64 : 4));
    for (auto& c : t) c = g() % 4 == 0 ? g() % 4000000000u : 1 + g() % 6;
    model.insert(t);
  }
  const uint32_t base = g() % 50;
  for (uint32_t k = 0; k < g() % 20; ++k) model.insert({base + k});
  const uint32_t deep = 1 + g() % 5;
  for (uint32_t k = 0; k < g() % 30; ++k) model.insert({deep, 3, 100 + k});
  return {model.begin(), model.end()};
}

TEST(SetCursors, RandomSetsEqualTheirModelBothWays) {
  std::mt19937 g(1412);
  for (int round = 0; round < 300; ++round) {
    SCOPED_TRACE(round);
    const std::vector<Tumbler> members = RandomMembers(g, round);
    // The fixture writer's stream and ours are the same bytes.
    const std::vector<uint8_t> stored = v3fixture::EncodeSet(members);
    SetWriter w;
    for (const Tumbler& t : members) w.Append(t);
    ASSERT_EQ(w.Flush(), stored);
    SetCursor c(stored.data(), stored.size());
    ASSERT_EQ(Forward(c), members);
    ASSERT_EQ(Backward(c), members);
    // Random seeks and searches against the model.
    for (int k = 0; k < 40 && !members.empty(); ++k) {
      const uint32_t p = g() % members.size();
      ASSERT_TRUE(c.Seek(p));
      ASSERT_EQ(c.Current(), members[p]);
      Tumbler target = members[g() % members.size()];
      if (g() % 2) target.back() += g() % 3;
      if (g() % 3 == 0 && target.size() < 64) target.push_back(g() % 4);
      auto it = std::lower_bound(
          members.begin(), members.end(), target,
          [](const Tumbler& a, const Tumbler& b) { return CompareTumblers(a, b) < 0; });
      const int found = c.Locate(target.data(), static_cast<unsigned>(target.size()));
      if (it == members.end()) {
        ASSERT_EQ(found, -1);
      } else {
        ASSERT_EQ(found, *it == target ? 0 : 1);
        ASSERT_EQ(c.Current(), *it);
        ASSERT_EQ(c.Position(), it - members.begin());
      }
    }
  }
}

TEST(SetCursors, HostileStreamsAreCorruptInEitherDirection) {
  for (const auto& h : v3fixture::HostileSetStreams()) {
    SCOPED_TRACE(h.name);
    SetCursor c(h.bytes.data(), h.bytes.size());
    EXPECT_EQ(Raised([&] { Forward(c); }).GetType(), 1);
    SetCursor counting(h.bytes.data(), h.bytes.size());
    EXPECT_EQ(Raised([&] { counting.Order(); }).GetType(), 1);
  }
  // Reading backward meets the damage of a stream as it is reached: old
  // values that say more levels than 64 and a step below 0.
  std::vector<uint8_t> deep;
  for (int i = 0; i < 63; ++i) deep.insert(deep.end(), {0x01, 0x06});  // 64 levels
  SetCursor c(deep.data(), deep.size());
  EXPECT_EQ(c.Order(), 63u);
  EXPECT_EQ(Backward(c).size(), 63u);
  deep.insert(deep.end(), {0x01, 0x06});
  SetCursor past(deep.data(), deep.size());
  EXPECT_EQ(Raised([&] { past.Order(); }).GetPosition(), kPlaceSetDeep);
}

}  // namespace
}  // namespace v3
