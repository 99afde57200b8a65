#include "platform/dcl/dcl.h"

#include <gtest/gtest.h>

#include <stdexcept>
#include <string>

#include "platform/dcl/dcl_test_util.h"

namespace plat {
namespace {

using dcltest::Bytes;
using dcltest::Explode;
using dcltest::Implode;
using dcltest::MakeRandom;
using dcltest::MakeText;
using dcltest::Work;

Bytes Concat(Bytes a, const Bytes& b) {
  a.insert(a.end(), b.begin(), b.end());
  return a;
}

Bytes Repeat(const Bytes& unit, size_t times) {
  Bytes out;
  for (size_t i = 0; i < times; ++i) out.insert(out.end(), unit.begin(), unit.end());
  return out;
}

Bytes FromString(const std::string& s) { return Bytes(s.begin(), s.end()); }

size_t CommonPrefix(const Bytes& a, const Bytes& b) {
  size_t n = 0;
  while (n < a.size() && n < b.size() && a[n] == b[n]) ++n;
  return n;
}

const uint32_t kTypes[] = {kDclBinary, kDclAscii};
const uint32_t kDicts[] = {1024, 2048, 4096};

struct RoundTripCase {
  const char* name;
  Bytes data;
  double maxRatio;  // bound of compressed / input, binary type, dictionary 4096; 0: none
};

std::vector<RoundTripCase> RoundTripCases() {
  Bytes allValues;
  for (int i = 0; i < 256; ++i) allValues.push_back(static_cast<uint8_t>(i));
  return {
      {"empty", {}, 0},
      {"one byte", {0x41}, 0},
      {"text 2047", MakeText(2047, 1), 0},
      {"text 2048", MakeText(2048, 2), 0},
      {"text 2049", MakeText(2049, 3), 0},
      {"text 4096", MakeText(4096, 4), 0.6},
      {"text 4097", MakeText(4097, 5), 0.6},
      {"text filling the input buffer", MakeText(16384, 12), 0.5},
      {"text one past the input buffer", MakeText(16385, 13), 0.5},
      {"text across buffer slides", MakeText(70000, 6), 0.5},
      {"one value", Bytes(100000, 'a'), 0.01},
      {"period three", Repeat(FromString("abc"), 20000), 0.01},
      {"every byte value", Repeat(allValues, 40), 0.1},
      {"random", MakeRandom(20000, 7), 1.13},
      {"random block twice", Repeat(MakeRandom(3000, 8), 2), 0.65},
      {"runs longer than a copy", Concat(Bytes(1500, 0), Concat(MakeRandom(300, 9), Bytes(1037, 0xFF))),
       0.3},
  };
}

// Every input survives implode and explode with both types and all three
// dictionary sizes, whole and a byte at a time, and the stream opens with
// the type and the dictionary's bit count.
TEST(DclRoundTrip, AllTypesAndDictionaries) {
  Work work;
  for (const RoundTripCase& c : RoundTripCases()) {
    for (uint32_t type : kTypes) {
      for (uint32_t dict : kDicts) {
        SCOPED_TRACE(std::string(c.name) + " type " + std::to_string(type) + " dict " +
                     std::to_string(dict));
        const auto packed = Implode(work, c.data, type, dict);
        ASSERT_EQ(packed.rc, kDclOk);
        ASSERT_GE(packed.out.size(), 4u);
        EXPECT_EQ(packed.out[0], type);
        EXPECT_EQ(packed.out[1], dict == 1024 ? 4 : dict == 2048 ? 5 : 6);
        if (c.maxRatio > 0 && type == kDclBinary && dict == 4096) {
          EXPECT_LE(packed.out.size(), c.data.size() * c.maxRatio);
        }
        for (size_t chunk : {size_t{0}, size_t{1}}) {
          const auto unpacked = Explode(work, packed.out, chunk);
          ASSERT_EQ(unpacked.rc, kDclOk) << "chunk " << chunk;
          EXPECT_TRUE(unpacked.out == c.data) << "chunk " << chunk;
        }
      }
    }
  }
}

// A block repeated at exactly the dictionary's reach is found as a copy;
// one byte further it cannot be.
TEST(DclRoundTrip, CopiesReachExactlyTheDictionarySize) {
  Work work;
  for (uint32_t dict : kDicts) {
    for (uint32_t type : kTypes) {
      SCOPED_TRACE("dict " + std::to_string(dict) + " type " + std::to_string(type));
      const Bytes block = MakeRandom(dict, dict);
      const Bytes atReach = Concat(block, block);
      Bytes beyond = block;
      beyond.push_back(0x5A);
      beyond = Concat(beyond, block);
      const auto near = Implode(work, atReach, type, dict);
      const auto far = Implode(work, beyond, type, dict);
      ASSERT_EQ(near.rc, kDclOk);
      ASSERT_EQ(far.rc, kDclOk);
      EXPECT_GT(far.out.size(), beyond.size());
      EXPECT_LT(near.out.size(), far.out.size() * 0.6);
      EXPECT_TRUE(Explode(work, near.out).out == atReach);
      EXPECT_TRUE(Explode(work, far.out).out == beyond);
    }
  }
}

// The same input gives the same bytes however the input is handed over and
// whatever the work area held before.
TEST(DclImplode, OutputDependsOnlyOnTheInput) {
  const Bytes text = MakeText(50000, 11);
  Work clean;
  for (uint32_t type : kTypes) {
    const auto reference = Implode(clean, text, type, 4096);
    ASSERT_EQ(reference.rc, kDclOk);
    for (size_t chunk : {size_t{1}, size_t{3}, size_t{2048}, size_t{5000}}) {
      SCOPED_TRACE("chunk " + std::to_string(chunk));
      EXPECT_TRUE(Implode(clean, text, type, 4096, chunk).out == reference.out);
    }
    Work dirty(0xA5);
    EXPECT_TRUE(Implode(dirty, text, type, 4096).out == reference.out);
    Implode(dirty, MakeRandom(30000, 12), type, 1024);
    EXPECT_TRUE(Implode(dirty, text, type, 4096).out == reference.out);
  }
}

// A stream of a 2048-byte seed followed by data starts with the seed's own
// stream, all but the bytes that held its end code, so that storing a text
// against a known seed can leave the seed's stream out.
TEST(DclImplode, StreamOfSeedAndDataBeginsWithTheSeedStream) {
  Work work;
  const Bytes datas[] = {{}, FromString("Short record."), MakeText(5000, 21), MakeRandom(100, 22),
                         Bytes(3000, ' ')};
  for (uint32_t type : kTypes) {
    for (uint32_t seedNo = 0; seedNo < 3; ++seedNo) {
      const Bytes seed = MakeText(2048, 30 + seedNo);
      const auto seedStream = Implode(work, seed, type, 4096);
      ASSERT_EQ(seedStream.rc, kDclOk);
      for (const Bytes& data : datas) {
        SCOPED_TRACE("type " + std::to_string(type) + " seed " + std::to_string(seedNo) +
                     " data " + std::to_string(data.size()));
        const auto both = Implode(work, Concat(seed, data), type, 4096);
        ASSERT_EQ(both.rc, kDclOk);
        EXPECT_GE(CommonPrefix(both.out, seedStream.out) + 3, seedStream.out.size());
      }
    }
  }
}

TEST(DclImplode, RejectsBadArguments) {
  Work work;
  const Bytes data = FromString("some text");
  struct Case {
    uint32_t type;
    uint32_t dict;
    int rc;
  } cases[] = {
      {kDclBinary, 0, kDclBadDictSize},    {kDclBinary, 512, kDclBadDictSize},
      {kDclAscii, 3000, kDclBadDictSize},  {kDclAscii, 8192, kDclBadDictSize},
      {2, 4096, kDclBadType},              {0xFFFFFFFF, 1024, kDclBadType},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE("type " + std::to_string(c.type) + " dict " + std::to_string(c.dict));
    const auto r = Implode(work, data, c.type, c.dict);
    EXPECT_EQ(r.rc, c.rc);
    EXPECT_TRUE(r.out.empty());
  }
  dcltest::Source src{&data, 0};
  Bytes out;
  void* caller[2] = {&src, &out};
  EXPECT_EQ(DclImplode(nullptr, dcltest::WriteSink, work.get(), caller, 0, 4096), kDclBadArgument);
  EXPECT_EQ(DclImplode(dcltest::ReadSource, nullptr, work.get(), caller, 0, 4096), kDclBadArgument);
  EXPECT_EQ(DclImplode(dcltest::ReadSource, dcltest::WriteSink, nullptr, caller, 0, 4096),
            kDclBadArgument);
  EXPECT_EQ(DclExplode(nullptr, dcltest::WriteSink, work.get(), caller), kDclBadArgument);
  EXPECT_EQ(DclExplode(dcltest::ReadSource, nullptr, work.get(), caller), kDclBadArgument);
  EXPECT_EQ(DclExplode(dcltest::ReadSource, dcltest::WriteSink, nullptr, caller), kDclBadArgument);
}

// A read callback that claims more bytes than it had room for is refused
// rather than trusted.
TEST(DclCallbacks, OverlongReadIsRefused) {
  Work work;
  auto liar = [](uint8_t*, uint32_t size, void*) -> int32_t { return static_cast<int32_t>(size) + 1; };
  auto sink = [](const uint8_t*, uint32_t, void*) -> int32_t { return 0; };
  EXPECT_EQ(DclImplode(liar, sink, work.get(), nullptr, kDclBinary, 4096), kDclBadArgument);
  EXPECT_EQ(DclExplode(liar, sink, work.get(), nullptr), kDclBadArgument);
}

// Streams put together bit by bit from the format's description.
class StreamBits {
 public:
  StreamBits(uint8_t type, uint8_t dictBits) : m_bytes{type, dictBits} {}
  StreamBits& Put(uint32_t value, uint32_t count) {
    for (uint32_t i = 0; i < count; ++i, ++m_bit) {
      if (m_bit % 8 == 0) m_bytes.push_back(0);
      m_bytes.back() |= ((value >> i) & 1u) << (m_bit % 8);
    }
    return *this;
  }
  StreamBits& Literal(uint8_t c) { return Put(0, 1).Put(c, 8); }
  // A copy of three bytes from `dist` (1..16 at dictionary 1024) back: the
  // length code of 3 and the distance code of the nearest range are the
  // first, all-ones, codes of their tables.
  StreamBits& CopyThree(uint32_t dist) { return Put(1, 1).Put(3, 2).Put(3, 2).Put(dist - 1, 4); }
  // The end code: length code of the last range (seven zero bits) with its
  // eight extra bits all set.
  StreamBits& End() { return Put(1, 1).Put(0, 7).Put(0xFF, 8); }
  Bytes bytes() const { return m_bytes; }

 private:
  Bytes m_bytes;
  uint32_t m_bit = 0;
};

TEST(DclExplode, DecodesAndChecksHandMadeStreams) {
  Work work;
  struct Case {
    const char* name;
    Bytes stream;
    int rc;
    std::string out;
  } cases[] = {
      {"published example", {0x00, 0x04, 0x82, 0x24, 0x25, 0x8F, 0x80, 0x7F}, kDclOk,
       "AIAIAIAIAIAIA"},
      {"end code only", StreamBits(0, 4).End().bytes(), kDclOk, ""},
      {"literal and overlapping copy", StreamBits(0, 4).Literal('A').CopyThree(1).End().bytes(),
       kDclOk, "AAAA"},
      {"bytes after the end code are ignored",
       Concat(StreamBits(0, 4).Literal('z').End().bytes(), {0xDE, 0xAD}), kDclOk, "z"},
      {"copy before any output", StreamBits(0, 4).CopyThree(1).End().bytes(), kDclDataError, ""},
      {"copy from before the start", StreamBits(0, 4).Literal('A').CopyThree(2).End().bytes(),
       kDclDataError, ""},
      {"no end code", StreamBits(0, 4).Literal('A').Literal('B').bytes(), kDclDataError, ""},
      {"empty input", {}, kDclDataError, ""},
      {"half a header", {0x00}, kDclDataError, ""},
      {"header only", {0x00, 0x06}, kDclDataError, ""},
      {"unknown type", {0x02, 0x06, 0x00, 0xFF}, kDclBadType, ""},
      {"dictionary too small", {0x00, 0x03, 0x00, 0xFF}, kDclBadDictSize, ""},
      {"dictionary too large", {0x01, 0x07, 0x00, 0xFF}, kDclBadDictSize, ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const auto r = Explode(work, c.stream);
    EXPECT_EQ(r.rc, c.rc);
    if (c.rc == kDclOk) {
      EXPECT_EQ(std::string(r.out.begin(), r.out.end()), c.out);
    }
  }
}

// Cutting a stream anywhere short of its end is reported, and what was
// handed out before is the true beginning of the data.
TEST(DclExplode, EveryTruncationIsAnError) {
  Work work;
  const Bytes text = Concat(MakeText(30000, 41), MakeRandom(2000, 42));
  for (uint32_t type : kTypes) {
    const auto packed = Implode(work, text, type, 2048);
    ASSERT_EQ(packed.rc, kDclOk);
    for (size_t n = 0; n < packed.out.size(); n += (n < 64 || n + 64 > packed.out.size()) ? 1 : 97) {
      SCOPED_TRACE("type " + std::to_string(type) + " length " + std::to_string(n));
      const Bytes cut(packed.out.begin(), packed.out.begin() + static_cast<std::ptrdiff_t>(n));
      const auto r = Explode(work, cut, 5);
      ASSERT_EQ(r.rc, kDclDataError);
      ASSERT_LE(r.out.size(), text.size());
      EXPECT_TRUE(std::equal(r.out.begin(), r.out.end(), text.begin()));
    }
  }
}

struct AbortState {
  dcltest::Source* src;
  Bytes* out;
  int writesLeft;
  bool failRead;
};

int32_t AbortingRead(uint8_t* buffer, uint32_t size, void* caller) {
  auto* s = static_cast<AbortState*>(caller);
  if (s->failRead) return -1;
  void* inner[2] = {s->src, s->out};
  return dcltest::ReadSource(buffer, size, inner);
}

int32_t AbortingWrite(const uint8_t* buffer, uint32_t size, void* caller) {
  auto* s = static_cast<AbortState*>(caller);
  if (s->writesLeft-- == 0) return 1;
  s->out->insert(s->out->end(), buffer, buffer + size);
  return 0;
}

// A callback's stop ends the work with kDclAborted, and the work area serves
// the next call as if fresh.
TEST(DclCallbacks, AbortEndsTheCallAndLeavesTheWorkAreaFit) {
  const Bytes text = MakeText(100000, 51);
  Work fresh;
  const auto reference = Implode(fresh, text, kDclAscii, 4096);
  ASSERT_EQ(reference.rc, kDclOk);
  ASSERT_GT(reference.out.size(), 8192u);  // several output chunks

  struct Case {
    const char* name;
    bool explode;
    int writesLeft;
    bool failRead;
  } cases[] = {
      {"implode, first write", false, 0, false},
      {"implode, later write", false, 1, false},
      {"implode, read", false, 100, true},
      {"explode, first write", true, 0, false},
      {"explode, later write", true, 1, false},
      {"explode, read", true, 100, true},
  };
  Work work;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const Bytes& input = c.explode ? reference.out : text;
    dcltest::Source src{&input, 0};
    Bytes out;
    AbortState state{&src, &out, c.writesLeft, c.failRead};
    const int rc = c.explode ? DclExplode(AbortingRead, AbortingWrite, work.get(), &state)
                             : DclImplode(AbortingRead, AbortingWrite, work.get(), &state,
                                          kDclAscii, 4096);
    EXPECT_EQ(rc, kDclAborted);
    EXPECT_TRUE(Implode(work, text, kDclAscii, 4096).out == reference.out);
  }
}

// An exception thrown by a callback reaches the caller; the kit holds no
// resource that it would leak, and the work area stays usable.
TEST(DclCallbacks, ExceptionFromACallbackPassesThrough) {
  const Bytes text = MakeText(60000, 61);
  Work work;
  const auto reference = Implode(work, text, kDclBinary, 4096);
  auto throwingWrite = [](const uint8_t*, uint32_t, void*) -> int32_t {
    throw std::runtime_error("disk full");
  };
  for (bool explode : {false, true}) {
    const Bytes& input = explode ? reference.out : text;
    dcltest::Source src{&input, 0};
    void* caller[2] = {&src, nullptr};
    EXPECT_THROW(explode ? DclExplode(dcltest::ReadSource, throwingWrite, work.get(), caller)
                         : DclImplode(dcltest::ReadSource, throwingWrite, work.get(), caller,
                                      kDclBinary, 4096),
                 std::runtime_error);
    EXPECT_TRUE(Implode(work, text, kDclBinary, 4096).out == reference.out);
    EXPECT_TRUE(Explode(work, reference.out).out == text);
  }
}

// A stream cut inside a copy's distance is refused before the copy is made.
// The case is laid out so that the copy would fill the output buffer: had
// the copy been made from the zeros past the end, its bytes would have been
// handed out with the 16381 before them.
TEST(DclExplode, AStreamCutInsideACopysDistanceHandsOutNothingOfIt) {
  Work work;
  // 16375 literals and two copies of three give 16381 bytes; the copy from
  // 16 back then ends the buffer. With 16377 tokens of nine bits after the
  // header, a cut at the next byte keeps two of the four distance bits.
  StreamBits bits(0, 4);
  Bytes expected;
  for (uint32_t i = 0; i < 16375; ++i) {
    const uint8_t c = static_cast<uint8_t>(i * 7 % 251);
    bits.Literal(c);
    expected.push_back(c);
    if (i == 9 || i == 20) {
      bits.CopyThree(1);
      expected.insert(expected.end(), 3, c);
    }
  }
  ASSERT_EQ(expected.size(), 16381u);
  bits.CopyThree(16);
  for (int i = 0; i < 3; ++i) expected.push_back(expected[expected.size() - 16]);
  const Bytes whole = bits.End().bytes();
  const auto full = Explode(work, whole);
  ASSERT_EQ(full.rc, kDclOk);
  ASSERT_EQ(full.out, expected);

  const size_t cut = 2 + 9 * 16377 / 8 + 1;  // up to bit 147400 of the tokens
  ASSERT_EQ((9 * 16377 + 5) / 8, cut - 2 - 1) << "the cut falls inside the distance bits";
  const auto r =
      Explode(work, Bytes(whole.begin(), whole.begin() + static_cast<std::ptrdiff_t>(cut)));
  EXPECT_EQ(r.rc, kDclDataError);
  EXPECT_TRUE(r.out.empty());
}

}  // namespace
}  // namespace plat
