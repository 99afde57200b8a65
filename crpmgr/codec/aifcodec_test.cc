/*
 * Sends record elements through CAifWriter and AifReplay and compares both ends as the texts that
 * Describe makes of them, since a replayed element need not carry the pointers of the written one.
 * Store gathers the writer's output in a string through Sink, and Replay feeds such a string to
 * the reader, with Collected as the receiving procedure. Further tests build or cut streams by
 * hand to fix what is refused, how much is delivered before a fault, and how a writer behaves once
 * its sink has refused.
 */
#include "crpmgr/codec/aifcodec.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "crpmgr/codec/aif_testutil.h"
#include "shared/sif/sif_testutil.h"

namespace {

using aiftest::Describe;
using aiftest::Element;

// The context of a replay. Each element is turned into text while the procedure runs, so no
// pointer handed to it is kept after it returns.
struct Collected {
  std::vector<std::string> seen;
  // Zero means the replay is never stopped from here.
  size_t stopAfter = 0;
  static int16_t Proc(void* context, uint16_t type, uintptr_t data, uintptr_t value) {
    auto* self = static_cast<Collected*>(context);
    self->seen.push_back(Describe(type, data, value));
    // Returning 0 ends the replay, and the element has already been recorded by then: with
    // stopAfter 3 the third call returns 0 and seen holds three texts.
    return self->stopAfter && self->seen.size() >= self->stopAfter ? 0 : 1;
  }
};

bool Sink(void* context, const void* bytes, uint16_t count) {
  static_cast<std::string*>(context)->append(static_cast<const char*>(bytes), count);
  return true;
}

// Elements hold bare addresses, so what they point to must live until this returns. A refused
// write is reported with its error text, and the remaining elements are still written.
std::string Store(const std::vector<Element>& elements, bool record) {
  std::string out;
  CAifWriter writer(&Sink, &out, record);
  std::string error;
  for (const Element& e : elements) EXPECT_TRUE(writer.Write(e.type, e.data, e.value, &error)) << error;
  EXPECT_TRUE(writer.Finish(&error)) << error;
  return out;
}

// Without `ok` a failed replay fails the test at once; with it the caller judges the result. The
// elements delivered before a fault are returned in both cases.
std::vector<std::string> Replay(const std::string& bytes, bool* ok = nullptr, size_t stop = 0) {
  Collected c;
  c.stopAfter = stop;
  std::string error;
  const bool done = AifReplay(reinterpret_cast<const uint8_t*>(bytes.data()), bytes.size(),
                              &Collected::Proc, &c, &error);
  if (ok) {
    *ok = done;
  } else {
    EXPECT_TRUE(done) << error;
  }
  return c.seen;
}

TEST(AifCodec, RandomSequencesOfEveryTypeReplayUnchangedAndInOrder) {
  // The seeds are fixed, so a failure repeats, and the trace names the seed that caused it.
  for (uint32_t seed = 1; seed <= 40; ++seed) {
    SCOPED_TRACE(seed);
    aiftest::Maker maker(seed);
    std::vector<Element> elements = maker.Sequence(200);
    // Adds one element of each type from 1 up, so that no type depends on the random sequence
    // happening to pick it. Type 0 ends a record and is put in by hand below.
    for (uint16_t type = 1; type < RTOK_COUNT; ++type) elements.push_back(maker.Make(type));
    for (bool record : {true, false}) {
      // Both modes start from the same elements; the copy keeps the end elements of the stream
      // mode out of the shared list.
      std::vector<Element> written = elements;
      if (!record) {
        // Streams of several records: element 0 between and at the end.
        written.insert(written.begin() + 100, Element{RTOK_END, 0, 0});
        written.push_back(Element{RTOK_END, 0, 0});
      }
      std::vector<std::string> expected;
      for (const Element& e : written) {
        // A record's level is not content: the server keeps and gives it.
        if (record && e.type == RTOK_RECORDID2) continue;
        expected.push_back(Describe(e.type, e.data, e.value));
      }
      // Comparing whole vectors checks the number and the order of the elements as well as their
      // content.
      EXPECT_EQ(Replay(Store(written, record)), expected);
    }
  }
}

TEST(AifCodec, TheStoredFormIsARecordStreamTheServerReads) {
  // The server's reader sees the rendering: text, tabs (element 7 with 0 is
  // one tab), a paragraph end; the replay blocks are skipped.
  const std::string text = "Hello";
  const std::vector<Element> elements = {
      {RTOK_TEXT, reinterpret_cast<uintptr_t>(text.data()), text.size()},
      {RTOK_TABS, 0, 0},
      {RTOK_TABS, 2, 0},
      {RTOK_PARAEND, 0, 0},
  };
  const std::string stored = Store(elements, true);
  // The other reader is used here on purpose: AifReplay would take the replay blocks and say
  // nothing about the rendering beside them.
  const auto decoded = siftest::Decode(siftest::Bytes(stored.begin(), stored.end()));
  ASSERT_FALSE(decoded.failed);
  EXPECT_EQ(siftest::Texts(decoded.tokens).front(), "6 'Hello'");
  std::vector<uint16_t> types;
  for (const auto& t : decoded.tokens) types.push_back(t.type);
  // Four elements become five tokens: the tab element with 0 gives one tab and the one with 2
  // gives two, so 1 + 1 + 2 + 1.
  EXPECT_EQ(types, (std::vector<uint16_t>{RTOK_TEXT, RTOK_TABS, RTOK_TABS, RTOK_TABS, RTOK_PARAEND}));
}

TEST(AifCodec, ARecordStreamWithoutReplayBlocksIsReadAsTokens) {
  // The literal is split because "\x03c" would be read as a single hexadecimal escape. The five
  // bytes are the text "ab", a tab, the text "c" and a paragraph end, which make the four elements
  // expected below.
  const std::string stream = std::string("ab\x03" "c\x04", 5);
  const auto seen = Replay(stream);
  ASSERT_EQ(seen.size(), 4u);
  EXPECT_EQ(seen[0], Describe(RTOK_TEXT, reinterpret_cast<uintptr_t>("ab"), 2));
  EXPECT_EQ(seen[1], Describe(RTOK_TABS, 1, 0));
  EXPECT_EQ(seen[3], Describe(RTOK_PARAEND, 0, 0));
}

TEST(AifCodec, AProcedureStopsTheReplay) {
  aiftest::Maker maker(7);
  const std::string stored = Store(maker.Sequence(50), true);
  // Replay is called without `ok`, so this also requires that a replay ended by its procedure
  // counts as a success and not as a fault.
  EXPECT_EQ(Replay(stored, nullptr, 3).size(), 3u);
}

TEST(AifCodec, DamagedStreamsFailAfterWhatWasWhole) {
  const std::string one = "one", two = "two";
  const std::string stored = Store({{RTOK_TEXT, reinterpret_cast<uintptr_t>(one.data()), 3},
                                    {RTOK_COMMENT, reinterpret_cast<uintptr_t>(two.data()), 3}},
                                   true);
  struct Case {
    // Names the case in the trace of a failure.
    const char* what;
    size_t cut;
    size_t whole;  // elements delivered before the fault
  };
  // Cut inside the second element's rendering, and inside the first's
  // replay block.
  for (const Case& c : {Case{"second", stored.size() - 2, 2}, Case{"first", 3, 0}}) {
    SCOPED_TRACE(c.what);
    bool ok = true;
    // The first cut drops two bytes of the last rendering, yet both elements arrive, because the
    // second one's replay block is still whole. The other cut leaves three bytes, the lead,
    // subtype and length of a block without its content, so nothing arrives.
    const auto seen = Replay(stored.substr(0, c.cut), &ok);
    EXPECT_FALSE(ok);
    EXPECT_EQ(seen.size(), c.whole);
  }
  // A replay block that gives a number where a pointer belongs (a comment
  // whose data is 0x1000 and not a text) is damaged: the number is never
  // handed out as a pointer.
  std::string forged = std::string("\x14\x7E\x12\x0E\x00", 5);
  forged += std::string("\x00\x10\x00\x00\x00\x00\x00\x00", 8);
  forged += std::string("\x05\x00\x00\x00\x00\x00\x00\x00", 8);
  bool ok = true;
  EXPECT_TRUE(Replay(forged, &ok).empty());
  EXPECT_FALSE(ok);
  // An element type that is none, and a writer asked for one.
  std::string out;
  CAifWriter writer(&Sink, &out, false);
  std::string error;
  EXPECT_FALSE(writer.Write(47, 0, 0, &error));
  // The message must name the refused type.
  EXPECT_NE(error.find("47"), std::string::npos);
}

// A replay block of one element given as numbers only: its type, no
// pointer flags, data 0 and `value`.
std::string NumbersOnly(uint8_t type, uint8_t value) {
  // The length byte has to match what is appended: 1 for the type, 1 for the flags and twice 8 for
  // the numbers make 18, or 0x12.
  std::string forged = std::string("\x14\x7E\x12", 3);
  forged += static_cast<char>(type);
  forged += '\0';
  forged += std::string(8, '\0');
  // The value is the lowest byte of a little-endian number; the seven zeros after it complete the
  // eight bytes.
  forged += static_cast<char>(value);
  forged += std::string(7, '\0');
  return forged;
}

TEST(AifCodec, ACountWithoutItsDataIsNeitherWrittenNorReplayed) {
  struct Case {
    const char* what;
    uint8_t type;
    uint8_t count;
    bool refused;
  } const cases[] = {
      {"text", RTOK_TEXT, 5, true},       {"comment", RTOK_COMMENT, 9, true},
      {"raw data", RTOK_RAWDATA, 1, true}, {"groups", RTOK_GROUPIDS, 3, true},
      {"empty text", RTOK_TEXT, 0, false}, {"no groups", RTOK_GROUPIDS, 0, false},
  };
  // Each case goes through the reader and the writer, which must agree: a count above zero with
  // null data is refused, while a count of zero needs no data and passes.
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    bool ok = false;
    const auto seen = Replay(NumbersOnly(c.type, c.count), &ok);
    EXPECT_EQ(ok, !c.refused);
    EXPECT_EQ(seen.size(), c.refused ? 0u : 1u);
    std::string out, error;
    CAifWriter writer(&Sink, &out, false);
    EXPECT_EQ(writer.Write(c.type, 0, c.count, &error), !c.refused);
    // The refusal has to come from the missing data and not from some other check.
    if (c.refused) {
      EXPECT_NE(error.find("no data"), std::string::npos) << error;
    }
  }
}

TEST(AifCodec, AControlIsStoredWithoutTheWritersDataAddress) {
  const std::string inner = "inner data";
  tagCRPCONTROLA control{};
  // Only the lead, the length and the data pointer are set; the other fields are zero from the
  // initialization.
  control.lead = 3;
  control.dataLength = static_cast<uint16_t>(inner.size());
  control.data = reinterpret_cast<const uint8_t*>(inner.data());
  const std::string stored = Store({{RTOK_CONTROL, reinterpret_cast<uintptr_t>(&control), 0}}, false);
  const uintptr_t address = reinterpret_cast<uintptr_t>(control.data);
  // The address in the byte form this host keeps it in, searched for at every position of the
  // stream.
  std::string addressBytes(reinterpret_cast<const char*>(&address), sizeof address);
  EXPECT_EQ(stored.find(addressBytes), std::string::npos);
  const auto seen = Replay(stored);
  ASSERT_EQ(seen.size(), 1u);
  // The expected text is made from the caller's own control, so the replayed one must agree with
  // it in all that Describe shows.
  EXPECT_EQ(seen[0], Describe(RTOK_CONTROL, reinterpret_cast<uintptr_t>(&control), 0));
}

TEST(AifCodec, ARefusingSinkFailsTheWriteAndEveryLaterOne) {
  CAifWriter writer([](void*, const void*, uint16_t) { return false; }, nullptr, true);
  // A writer may gather bytes before it calls the sink, so the first write is allowed to succeed.
  // Up to three texts of 3000 bytes are offered, and one of them must report the refusal.
  const std::string big(3000, 'x');
  std::string error;
  bool failed = false;
  for (int i = 0; i < 3 && !failed; ++i) {
    failed = !writer.Write(RTOK_TEXT, reinterpret_cast<uintptr_t>(big.data()), big.size(), &error);
  }
  EXPECT_TRUE(failed);
  // The stream already lacks bytes at this point, so even a small element and the finish must fail
  // and not continue after a gap.
  EXPECT_FALSE(writer.Write(RTOK_PARAEND, 0, 0, &error));
  EXPECT_FALSE(writer.Finish(&error));
}

}  // namespace
