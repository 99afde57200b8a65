/*
 * Runs hand-built record contents through the converter and compares what comes out, read back as
 * tokens, with written-out expectations. Most of the coverage is in tables: a case struct holds
 * the input and the expected result, one parameterised test body runs it, and the instantiation
 * below that body lists the cases. Convert gives the raw output or the failure with its place,
 * siftest::Decode turns the output into tokens, and Tokens gives those tokens as text for
 * whole-list comparison. Each test builds its own corpus, so no state passes between cases and
 * they can run in any order. The last tests call the group writer, the field stack and the popup
 * buffer directly.
 */
#include "server3/service/aifconvert.h"

#include <gtest/gtest.h>

#include <functional>
#include <ostream>
#include <string>
#include <vector>

#include "server3/service/aifconvert_testutil.h"
#include "server3/service/serviceerrors.h"
#include "shared/errors.h"

namespace {

using namespace aiftest;
using Texts = std::vector<std::string>;

const tagCRPID kSelected{{200, 0, 0, 0}};

// A corpus with a selectable field 200, a plain field 201 (class 4 is not
// selectable), a highlighter 202 and the resources the links and fonts name.
void Prepare(CTestCorpus& corpus) {
  // Field 999 must stay undefined here: the whole-record case counts on its start and end being
  // dropped while its text 'u' is kept.
  corpus.SetField(200, v3::kFieldClassSelectable);
  corpus.SetField(201, 1);
  corpus.SetField(202, v3::kFieldClassHighlighter);
  // Resource 8 must stay without a name, because cases use it for a font that comes out as '' and
  // for a corpus name of length 0.
  corpus.SetResource(7, "Arial");
  // The name has 12 characters, which is the 0C 00 in front of its bytes in the expected link
  // data. A change to the text changes every inter-corpus link case that names resource 9.
  corpus.SetResource(9, "Other corpus");
}

// One row of the conversion table. The tokens are the complete output in order, so an extra token
// fails a case just as a missing one does, and an empty list means that nothing at all may be
// written.
struct ConvertCase {
  const char* name;
  v3::tagSRVSELECT select;
  Bytes content;
  Texts tokens;
};

// GoogleTest finds this overload through the argument's namespace and prints the case name;
// otherwise it would dump the raw bytes of the struct.
void PrintTo(const ConvertCase& c, std::ostream* os) { *os << c.name; }

// The fixture holds no state of its own; it only ties the test body to the parameter type.
class Conversion : public ::testing::TestWithParam<ConvertCase> {};

TEST_P(Conversion, WritesTheTokensOfTheContent) {
  const ConvertCase& c = GetParam();
  CTestCorpus corpus;
  Prepare(corpus);
  EXPECT_EQ(Tokens(corpus, c.content, c.select), c.tokens) << c.name;
}

// Holds field 200 alone, so cases using it can show that field 201, destinations and notes leave
// no tokens of their own.
const std::vector<tagCRPID> kFieldSelection{kSelected};

// Character masks build up: sub-code 1 sets bit 0 and sub-code 3 sets bit 2, giving mask 5, and an
// empty body for 3 takes it back to 1. Paragraph masks start afresh after each delivered record.
// Colour(1, 2, 3, 0) reads back as 16974337, or 0x01030201: the bytes lowest first, with bit 24
// marking the colour as set. With a fourth byte of 0xFF that bit is absent and 197121 remains.
// Destination digits are decimal in the content and hexadecimal in the token, so 1234 becomes 4D2.
INSTANTIATE_TEST_SUITE_P(
    Content, Conversion,
    ::testing::Values(
        ConvertCase{"end code alone, fields selected", Fields(kFieldSelection), End(), {}},
        ConvertCase{"end code alone, heading selected", Heading(), End(), {"1 0 0"}},
        ConvertCase{"end code alone, whole record", Whole(), End(), {"1 0 0"}},
        ConvertCase{"text and the one-byte codes",
                    Whole(),
                    S("a") + B({8, 9, 10, 11, 1, 2, 3, 4, 5, 6, 7, 12, 13, 14}) + S("b") + End(),
                    {"6 'a'", "7 1 0", "9 0 0", "8 0 0", "13 0 0", "6 'b'", "1 0 0"}},
        ConvertCase{"heading marks: the second closes, a third is ignored",
                    Whole(),
                    B({0}) + S("Head") + B({0}) + S("body") + B({0}) + S("more") + End(),
                    {"16 1 0", "6 'Head'", "16 0 0", "6 'bodymore'", "1 0 0"}},
        ConvertCase{"heading selected: only the heading is written",
                    Heading(),
                    S("pre") + B({0}) + S("Head") + B({0}) + S("body") + End(),
                    {"16 1 0", "6 'Head'", "16 0 0", "1 0 0"}},
        ConvertCase{"heading selected but never closed",
                    Heading(),
                    B({0}) + S("Head") + End(),
                    {"16 1 0", "6 'Head'", "1 0 0"}},
        ConvertCase{"a selected field nested twice: one start, one end",
                    Fields(kFieldSelection),
                    S("out") + Fld(0, 200) + S("in") + Fld(0, 200) + S("deep") + Fld(1, 200) +
                        S("still") + Fld(1, 200) + S("after") + End(),
                    {"18 1 C8.0.0.0", "6 'indeepstill'", "18 0 C8.0.0.0", "1 0 0"}},
        ConvertCase{"a field that is not selected, and an end never started, write nothing",
                    Fields(kFieldSelection),
                    Fld(0, 201) + S("x") + Fld(1, 201) + Fld(1, 200) + S("y") + End(),
                    {}},
        ConvertCase{"whole record: fields, highlighters, unknown fields dropped",
                    Whole(),
                    Fld(0, 201) + S("f") + Fld(1, 201) + Fld(0, 202) + S("h") + Fld(1, 202) +
                        Fld(0, 999) + S("u") + Fld(1, 999) + End(),
                    {"18 1 C9.0.0.0", "6 'f'", "18 0 C9.0.0.0", "19 1 CA.0.0.0", "6 'h'",
                     "19 0 CA.0.0.0", "6 'u'", "1 0 0"}},
        ConvertCase{"destination and bookmark fields hold numbers",
                    Whole(),
                    Fld(0, kDestination) + S("1234") + Fld(1, kDestination) + S("t") +
                        Fld(0, kBookmark) + S("77") + Fld(1, kBookmark) + End(),
                    {"30 4D2.0.0.0 4D2.0.0.0", "6 't'", "31 4D.0.0.0 4D.0.0.0", "1 0 0"}},
        ConvertCase{"a destination keeps its first ten digits",
                    Whole(),
                    Fld(0, kDestination) + S("12345678901234567890") + Fld(1, kDestination) + End(),
                    {"30 499602D2.0.0.0 499602D2.0.0.0", "1 0 0"}},
        ConvertCase{"destinations are written only for the whole record",
                    Fields(kFieldSelection),
                    Fld(0, kDestination) + S("12") + Fld(1, kDestination) + End(),
                    {}},
        ConvertCase{"character attributes and a cleared one",
                    Whole(),
                    El(20, 1, B({1})) + El(20, 3, B({5})) + El(20, 3, {}) + S("x") + End(),
                    {"21 size=60 mask=1 a0=1", "21 size=60 mask=5 a0=1 a2=1",
                     "21 size=60 mask=1 a0=1", "6 'x'", "1 0 0"}},
        ConvertCase{"character colours: a fourth byte of 0 is a set colour",
                    Whole(),
                    El(20, 11, Colour(1, 2, 3, 0)) + El(20, 12, Colour(1, 2, 3, 0xFF)) + End(),
                    {"21 size=60 mask=1024 v10=16974337",
                     "21 size=60 mask=3072 v10=16974337 v11=197121", "1 0 0"}},
        ConvertCase{"font, values, style and comment",
                    Whole(),
                    El(20, 9, B({7, 3, 4})) + El(20, 9, B({8, 0, 1, 2})) + El(20, 10, U16(300)) +
                        El(20, 13, U16(9)) + El(20, 0, B({5})) + El(20, 0, {}) +
                        El(20, 14, S("note")) + End(),
                    {"21 size=60 mask=256 font='Arial',3,4", "21 size=60 mask=256 font='',1,2",
                     "21 size=60 mask=768 font='',1,2 v9=300",
                     "21 size=60 mask=4864 font='',1,2 v9=300 v12=9", "20 5.0.0.0", "20 null",
                     "14 [6E 6F 74 65]", "1 0 0"}},
        ConvertCase{"character elements are skipped under a selection",
                    Heading(),
                    B({0}) + El(20, 1, B({1})) + S("H") + B({0}) + End(),
                    {"16 1 0", "6 'H'", "16 0 0", "1 0 0"}},
        // The reader delivers a paragraph record at the next paragraph end.
        ConvertCase{"paragraph values",
                    Whole(),
                    El(21, 1, B({3})) + B({9}) + El(21, 4, U16(44)) + B({9}) +
                        El(21, 7, U16(1) + U16(2) + U16(3)) + B({9}) +
                        El(21, 18, U16(5) + U32(6) + U32(7)) + B({9}) + El(21, 19, B({1})) +
                        B({9}) + El(21, 20, B({2})) + B({9}) + El(21, 0, B({9})) + El(21, 0, {}) +
                        El(21, 15, B({1, 2})) + End(),
                    {"23 size=238 mask=1 b0=3", "9 0 0", "23 size=238 mask=8 b3=44", "9 0 0",
                     "23 size=238 mask=448 b6=1 b7=2 b8=3", "9 0 0",
                     "23 size=238 mask=16384 g15(5,6,7)", "9 0 0", "23 size=238 mask=32768 f16=1",
                     "9 0 0", "23 size=238 mask=65536 f17=1", "9 0 0", "22 9.0.0.0", "1 0 0"}},
        ConvertCase{"paragraph borders and shading",
                    Whole(),
                    El(21, 9,
                       U16(1) + U16(2) + U16(3) + U16(4) + Colour(9, 8, 7, 0) + U16(11) + U16(12) +
                           U16(13) + U16(14) + Colour(5, 6, 7, 1)) +
                        B({9}) + End(),
                    {"23 size=238 mask=31744 g11(11,1,17238025,0) g12(12,2,17238025,0) "
                     "g13(13,3,17238025,0) g14(14,4,17238025,0) g15(1,460293,0)",
                     "9 0 0", "1 0 0"}},
        ConvertCase{"tabs",
                    Whole(),
                    El(21, 8, U16(100) + B({1}) + U16(200) + B({2}) + B({7})) + B({9}) + End(),
                    {"23 size=238 mask=512 tabs=2/100:1/200:2", "9 0 0", "1 0 0"}},
        ConvertCase{"links",
                    Whole(),
                    El(22, 1, U32(3) + U32(0) + U32(500)) + S("go") + El(22, 0, {}) +
                        El(22, 1, U32(4) + U32(9) + S("Target") + B({0})) +
                        El(22, 1, U32(4) + U32(8) + S("T") + B({0})) +
                        El(22, 2, U32(5) + U32(0) + B({1}) + S("cat")) +
                        El(22, 2, U32(5) + U32(9) + B({2}) + S("q")) +
                        El(22, 3, U32(6) + U32(0) + U32(0) + U32(70) + B({3})) +
                        El(22, 3, U32(6) + U32(9) + S("ob") + B({0}) + S("c") + B({0, 4})) +
                        El(22, 5, U32(7) + S("run") + B({0})) + El(22, 6, U32(8) + B({1, 2})) +
                        End(),
                    {"28 'Jump' data=[02 82 74] no-target to 3.0.0.0", "6 'go'", "28 end",
                     "28 'Inter Corpus Jump' data=[02 09 0C 00 4F 74 68 65 72 20 63 6F 72 70 75 "
                     "73 06 54 61 72 67 65 74] no-target to 4.0.0.0",
                     "28 'Inter Corpus Jump' data=[02 08 00 00 01 54] no-target to 4.0.0.0",
                     "28 'Query' data=[01 63 61 74] no-target to 5.0.0.0",
                     "28 'Inter Corpus Query' data=[02 09 0C 00 4F 74 68 65 72 20 63 6F 72 70 75 "
                     "73 01 00 71 02] no-target to 5.0.0.0",
                     "28 'Object' data=[02 46 03] no-target to 6.0.0.0",
                     "28 'Inter Corpus Object' data=[02 09 0C 00 4F 74 68 65 72 20 63 6F 72 70 "
                     "75 73 02 6F 62 01 63 04] no-target to 6.0.0.0",
                     "28 'Program' data=[72 75 6E] no-target to 7.0.0.0", "1 0 0"}},
        ConvertCase{"a note and a popup carry their text",
                    Whole(),
                    S("a") + El(21, 10, {}) + B({1, 2, 3, 4}) + B({0, 0, 2, 9, 9}) + S("in") +
                        B({11}) + B({0, 0, 0, 0, 0}) + S("b") + El(22, 4, {}) + U32(12) +
                        B({5, 6, 7, 8}) + B({0, 0, 0}) + S("pop") + B({11, 0, 0, 0}) + End(),
                    {"6 'a'", "29 'Popup' data=[01 02 03 04] target=[69 6E 06]", "6 'b'",
                     "28 'Popup' data=[05 06 07 08] target=[70 6F 70 06] to C.0.0.0", "1 0 0"}},
        ConvertCase{"a note under a field selection writes no note token",
                    Fields(kFieldSelection),
                    El(21, 10, {}) + B({1, 2, 3, 4}) + B({0, 0, 0}) + S("in") + B({11, 0, 0, 0}) +
                        Fld(0, 200) + S("x") + Fld(1, 200) + End(),
                    {"18 1 C8.0.0.0", "6 'x'", "18 0 C8.0.0.0", "1 0 0"}},
        ConvertCase{
            "picture and generated text",
            Whole(),
            El(23, 0,
               U32(0) + U32(33) + U16(1) + U16(2) + U16(3) + U16(4) + U16(5) + U16(6) +
                   Colour(1, 0, 0, 0) + U16(7) + U16(8) + U16(9) + U16(10) + Colour(0, 0, 2, 0)) +
                El(23, 1, B({4})) + El(23, 9, B({1, 2})) + End(),
            {"32 21.0.0.0 size=56 1,2(7,3,16777217,0)(8,4,16777217,0)(9,5,16777217,0)"
             "(10,6,16777217,0)(0,131072,0)",
             "33 4 0", "1 0 0"}},
        ConvertCase{
            "a body longer than its sub-code needs is read past",
            Whole(),
            El(20, 1, B({1, 9, 9})) + El(21, 19, B({1, 20, 20})) + S("x") + B({9}) + End(),
            {"21 size=60 mask=1 a0=1", "6 'x'", "23 size=238 mask=32768 f16=1", "9 0 0", "1 0 0"}},
        ConvertCase{"an inter-corpus target name keeps 255 bytes",
                    Whole(),
                    El(22, 1, U32(4) + U32(8) + S(std::string(300, 'n')) + B({0})) + End(),
                    {"28 'Inter Corpus Jump' data=[02 08 00 00 FF " +
                         [] {
                           // Spells out the 255 kept bytes as the token text shows them, 6E for
                           // each 'n'. The FF before them in the expected data is their count.
                           std::string s;
                           // The first byte gets no leading space, because the literal before it
                           // already ends in one.
                           for (int i = 0; i < 255; ++i) s += i ? " 6E" : "6E";
                           return s;
                         }() +
                         "] no-target to 4.0.0.0",
                     "1 0 0"}},
        ConvertCase{"other elements are skipped whole",
                    Whole(),
                    S("a") + El(17, 0, S("xx")) + El(31, 5, B({0, 15})) + S("b") + End(),
                    {"6 'ab'", "1 0 0"}}));

// Lengths of two bytes: 0x81 0x02 is 258 for every element kind.
TEST(ConversionLengths, TwoByteLengthsFor258Bytes) {
  // 258 is 0x0102, so the first byte carries the high part 1 under its top bit and the second byte
  // carries the low part 2. Every body below must be exactly 258 bytes long, or the reader would
  // take the rest of the content from the wrong place.
  const Bytes long258 = B({0x81, 0x02});
  const std::string comment(258, 'c');
  // The link body is a four-byte id, the text and a closing zero, so 4 + 253 + 1 makes 258.
  const std::string program(253, 'p');
  Bytes tabs;
  // A tab is a two-byte position and one more byte, so 86 tabs fill 258 bytes. Each position
  // equals its index, which lets the check further down tell which tabs were kept.
  for (int i = 0; i < 86; ++i) tabs = tabs + U16(i) + B({1});
  // Two four-byte numbers and 250 zeros make 258 bytes. The second number, 1, is the id that the
  // picture token must show.
  Bytes picture = U32(0) + U32(1);
  for (int i = 0; i < 250; ++i) picture = picture + B({0});
  // The 9 after the tabs ends the paragraph, and the paragraph record comes out only then. The
  // element of kind 17 writes nothing, so if its length were misread its z bytes would show up in
  // the text token before 'end'.
  const Bytes content = B({20, 14}) + long258 + S(comment) + B({21, 8}) + long258 + tabs + B({9}) +
                        B({22, 5}) + long258 + U32(1) + S(program) + B({0}) + B({23, 0}) + long258 +
                        picture + B({17, 0}) + long258 + Bytes(258, 'z') + S("end") + End();
  CTestCorpus corpus;
  const Converted c = Convert(corpus, content, Whole());
  ASSERT_FALSE(c.failed) << c.place;
  const siftest::Decoded d = siftest::Decode(c.bytes);
  ASSERT_FALSE(d.failed);
  std::vector<uint16_t> types;
  for (const auto& t : d.tokens) types.push_back(t.type);
  // This has to be an ASSERT: the checks after it index the tokens by position and would read past
  // the list if one were absent.
  ASSERT_EQ(types, (std::vector<uint16_t>{RTOK_COMMENT, RTOK_PARAFORMAT, RTOK_PARAEND, RTOK_LINK,
                                          RTOK_PICTURE, RTOK_TEXT, RTOK_MARK1}));
  EXPECT_EQ(d.tokens[0].bytes.size(), 258u);
  EXPECT_EQ(d.tokens[1].para.tabCount, 40u) << "tabs past forty are dropped";
  // Position 39 in the last slot shows that the first forty tabs are kept, not the last forty.
  EXPECT_EQ(d.tokens[1].para.tabs[39].position, 39u);
  // The count leaves out the id before the text and the zero after it.
  EXPECT_EQ(d.tokens[3].bytes.size(), 253u);
  EXPECT_EQ(d.tokens[4].id.part[0], 1u);
  EXPECT_EQ(d.tokens[5].Text(), "6 'end'");
}

// Text runs of at most 512 bytes, also across buffer ends.
TEST(ConversionText, RunsOf512Bytes) {
  // A buffer of 1024 bytes holds the two shorter contents whole, while 100 and 7 cut every run
  // into many pieces. The runs must be the same for all three, so a buffer end must not end a run.
  for (unsigned piece : {1024u, 100u, 7u}) {
    // 512 bytes fill one run exactly, 513 give 512 and 1, and 1100 give 512, 512 and 76.
    for (size_t n : {512u, 513u, 1100u}) {
      CTestCorpus corpus;
      const Converted c = Convert(corpus, Bytes(n, 'x') + End(), Whole(), nullptr, nullptr, piece);
      ASSERT_FALSE(c.failed);
      const siftest::Decoded d = siftest::Decode(c.bytes);
      std::vector<size_t> runs;
      for (const auto& t : d.tokens) {
        if (t.type == RTOK_TEXT) runs.push_back(t.bytes.size());
      }
      std::vector<size_t> expected;
      // The step uses back() after the body has pushed the new run, so it subtracts that run. The
      // last push equals what is left, which brings the count to exactly 0 and ends the loop
      // without wrapping the unsigned value.
      for (size_t left = n; left; left -= expected.back())
        expected.push_back(left < 512 ? left : 512);
      EXPECT_EQ(runs, expected) << n << " bytes in pieces of " << piece;
    }
  }
}

// Content that ends early, and elements too short for their sub-code, are
// damaged content: code 1, message 1026.
struct DamageCase {
  // One row of the damage table. No tokens are listed, since only the failure, its code and its
  // place are compared.
  const char* name;
  Bytes content;
  // Tells which part of the conversion refused the content, so a case cannot pass by failing for
  // some other reason.
  uint16_t place;
};

void PrintTo(const DamageCase& c, std::ostream* os) { *os << c.name; }

class Damage : public ::testing::TestWithParam<DamageCase> {};

// The whole record is selected because a narrower selection skips character elements, and the
// short character bodies in the table have to be read for their damage to be found.
TEST_P(Damage, IsRefusedAtItsPlace) {
  const DamageCase& c = GetParam();
  CTestCorpus corpus;
  Prepare(corpus);
  const Converted out = Convert(corpus, c.content, Whole());
  EXPECT_TRUE(out.failed) << c.name;
  EXPECT_EQ(out.code, 1) << c.name;
  EXPECT_EQ(out.place, c.place) << c.name;
}

// Builds notes opened inside one another and then closed in turn. For depth 2 that is opening,
// head, opening, two closing 11 bytes, the three bytes after the outer note, and the end code.
Bytes NestedNotes(unsigned depth) {
  Bytes open, close;
  for (unsigned i = 0; i < depth; ++i) {
    open = open + El(21, 10, {}) + B({1, 2, 3, 4});
    // Only the outermost note has the three head bytes, matched by three bytes after its closing
    // 11. The two go together: in the conversion table a head of 0, 0, 2, 9, 9 is likewise
    // followed by five bytes after the 11.
    if (i == 0) open = open + B({0, 0, 0});
    close = close + B({11});
  }
  return open + close + B({0, 0, 0}) + End();
}

// Several bodies are one byte short of a length that the conversion table accepts: 35 against 36
// for a picture, 23 against 24 for borders, 9 against 10 for shading and 3 against 4 for a colour.
// The destination and the note without their ends do have an end code after them, yet they still
// fail as ended content, because that code does not close what is open.
INSTANTIATE_TEST_SUITE_P(
    Content, Damage,
    ::testing::Values(
        DamageCase{"no end code", S("abc"), v3::kPlaceContentEnded},
        DamageCase{"empty content", {}, v3::kPlaceContentEnded},
        DamageCase{"ends inside a field element", B({16, 0, 4, 1}), v3::kPlaceContentEnded},
        DamageCase{"ends inside an element body", B({20, 14, 5, 'a'}), v3::kPlaceContentEnded},
        DamageCase{"ends inside a two-byte length", B({17, 0, 0x81}), v3::kPlaceContentEnded},
        DamageCase{"a destination without its closing element",
                   Fld(0, kDestination) + S("12") + End(), v3::kPlaceContentEnded},
        DamageCase{"a note without its end",
                   El(21, 10, {}) + B({1, 2, 3, 4, 0, 0, 0}) + S("x") + End(),
                   v3::kPlaceContentEnded},
        DamageCase{"font of one byte", El(20, 9, B({1})) + End(), v3::kPlaceContentChar},
        DamageCase{"character value of one byte", El(20, 10, B({1})) + End(),
                   v3::kPlaceContentChar},
        DamageCase{"colour of three bytes", El(20, 11, B({1, 2, 3})) + End(),
                   v3::kPlaceContentChar},
        DamageCase{"empty paragraph value", El(21, 1, {}) + End(), v3::kPlaceContentPara},
        DamageCase{"paragraph value of one byte", El(21, 2, B({1})) + End(), v3::kPlaceContentPara},
        DamageCase{"indents of four bytes", El(21, 7, B({1, 2, 3, 4})) + End(),
                   v3::kPlaceContentPara},
        DamageCase{"borders of 23 bytes", El(21, 9, Bytes(23, 1)) + End(), v3::kPlaceContentPara},
        DamageCase{"shading of 9 bytes", El(21, 18, Bytes(9, 1)) + End(), v3::kPlaceContentPara},
        DamageCase{"link without its id", El(22, 1, B({1, 2, 3})) + End(), v3::kPlaceContentLink},
        DamageCase{"jump without its corpus", El(22, 1, U32(1) + B({0, 0})) + End(),
                   v3::kPlaceContentLink},
        DamageCase{"jump without its destination", El(22, 1, U32(1) + U32(0)) + End(),
                   v3::kPlaceContentLink},
        DamageCase{"inter-corpus jump without its closing byte", El(22, 1, U32(1) + U32(9)) + End(),
                   v3::kPlaceContentLink},
        DamageCase{"query without its flag", El(22, 2, U32(1) + U32(0)) + End(),
                   v3::kPlaceContentLink},
        DamageCase{"object without its byte", El(22, 3, U32(1) + U32(0) + U32(0) + U32(2)) + End(),
                   v3::kPlaceContentLink},
        DamageCase{"inter-corpus object whose texts run past the body",
                   El(22, 3, U32(1) + U32(9) + S("abc")) + End(), v3::kPlaceContentLink},
        DamageCase{"program without its closing byte", El(22, 5, U32(1)) + End(),
                   v3::kPlaceContentLink},
        DamageCase{"picture of 35 bytes", El(23, 0, Bytes(35, 0)) + End(),
                   v3::kPlaceContentSpecial},
        DamageCase{"generated text without its byte", El(23, 1, {}) + End(),
                   v3::kPlaceContentSpecial},
        DamageCase{"notes nested 17 deep", NestedNotes(17), v3::kPlaceContentNotes}));

// The accepting side of the nesting limit; the damage table has the same content one level deeper.
TEST(ConversionNotes, SixteenNestedNotesConvert) {
  CTestCorpus corpus;
  const Converted c = Convert(corpus, NestedNotes(16), Whole());
  EXPECT_FALSE(c.failed) << c.place;
  const siftest::Decoded d = siftest::Decode(c.bytes);
  ASSERT_FALSE(d.failed);
  // One note token and the closing mark: the fifteen inner notes get no tokens of their own.
  ASSERT_EQ(d.tokens.size(), 2u);
  EXPECT_EQ(d.tokens[0].type, RTOK_NOTE);
}

// Hit toggles (raw code 11) and excerpt toggles (raw code 12), and the
// output they turn on and off.
struct ToggleCase {
  // One row of the toggle table, with positions in ascending order. The first position turns
  // marking on, the next turns it off, and so on; an odd count leaves it on to the end of the
  // record.
  const char* name;
  v3::tagSRVSELECT select;
  Bytes content;
  // For "one two three" the positions 4 and 7 enclose 'two': the off position is the first one
  // after the hit.
  std::vector<uint32_t> hits;
  std::vector<uint32_t> excerpts;
  Texts tokens;
};

void PrintTo(const ToggleCase& c, std::ostream* os) { *os << c.name; }

class Toggles : public ::testing::TestWithParam<ToggleCase> {};

// The maps are built from plain position lists, so these cases do not depend on the hit and
// excerpt scans.
TEST_P(Toggles, MarkHitsAndExcerpts) {
  const ToggleCase& c = GetParam();
  CTestCorpus corpus;
  Prepare(corpus);
  v3::tagHITMAP* hits = MakeToggles<v3::tagHITMAP>(corpus, c.hits);
  v3::tagKWICMAP* excerpts = MakeToggles<v3::tagKWICMAP>(corpus, c.excerpts);
  // EXPECT lets the test go on after a mismatch, so the two maps, which belong to the test and not
  // to the conversion, are still destroyed.
  EXPECT_EQ(Tokens(corpus, c.content, c.select, hits, excerpts), c.tokens) << c.name;
  v3::SrvMgr_DestroyHitMap(hits);
  v3::SrvMgr_DestroyKwicMap(excerpts);
}

// A text byte or a heading mark takes one position. In "ab", mark, "H", mark the marks stand at 2
// and 4, so a hit from 1 to 4 is already on when the heading opens, and its start is written after
// the heading's. A note's element and head take two positions whatever their length: after 'a' at
// 0, 'i' stands at 3, so toggles at 2 and 4 fall on either side of it. Inside the note they become
// raw 0B bytes instead of tokens.
INSTANTIATE_TEST_SUITE_P(
    Content, Toggles,
    ::testing::Values(
        ToggleCase{"hits in the whole record",
                   Whole(),
                   S("one two three") + End(),
                   {4, 7},
                   {},
                   {"6 'one '", "4 1 0", "6 'two'", "4 0 0", "6 ' three'", "1 0 0"}},
        ToggleCase{"a hit that never ends",
                   Whole(),
                   S("ab") + End(),
                   {1},
                   {},
                   {"6 'a'", "4 1 0", "6 'b'", "1 0 0"}},
        ToggleCase{"hits outside the selected text write nothing",
                   Heading(),
                   S("ab") + B({0}) + S("H") + B({0}) + End(),
                   {0, 1},
                   {},
                   {"16 1 0", "6 'H'", "16 0 0", "1 0 0"}},
        ToggleCase{"a hit open when the heading opens resumes",
                   Heading(),
                   S("ab") + B({0}) + S("H") + B({0}) + End(),
                   {1, 4},
                   {},
                   {"16 1 0", "4 1 0", "6 'H'", "4 0 0", "16 0 0", "1 0 0"}},
        ToggleCase{"an excerpt turns output on and off",
                   Fields(kFieldSelection),
                   S("aa bb cc dd") + End(),
                   {3, 5},
                   {3, 8},
                   {"5 1 0", "4 1 0", "6 'bb'", "4 0 0", "6 ' cc'", "5 0 0", "1 0 0"}},
        // Position 2 is the head of the note, which no byte of the content
        // stands at.
        ToggleCase{
            "a toggle passed inside a note's head takes effect after it",
            Whole(),
            S("a") + El(21, 10, {}) + B({1, 2, 3, 4, 0, 0, 0}) + S("in") + B({11, 0, 0, 0}) + End(),
            {2, 4},
            {},
            {"6 'a'", "29 'Popup' data=[01 02 03 04] target=[0B 69 0B 6E 06]", "1 0 0"}},
        ToggleCase{"an excerpt that ends inside a hit closes the highlight",
                   Fields(kFieldSelection),
                   S("aa bb cc") + End(),
                   {3, 7},
                   {3, 5},
                   {"5 1 0", "4 1 0", "6 'bb'", "4 0 0", "5 0 0", "1 0 0"}}));

TEST(ConversionGroups, FiveIdsToAToken) {
  struct Case {
    std::vector<uint32_t> groups;
    std::vector<size_t> counts;
  };
  // The lists lie around the size of a full token: no ids give no token, five just fill one, seven
  // need a second, and eleven leave a single id for a third.
  for (const Case& c : {Case{{}, {}}, Case{{1, 2}, {2}}, Case{{1, 2, 3, 4, 5}, {5}},
                        Case{{1, 2, 3, 4, 5, 6, 7}, {5, 2}},
                        Case{{1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11}, {5, 5, 1}}}) {
    CTestCorpus corpus;
    corpus.groups = c.groups;
    // Declared outside the block so that it outlives the writer, which holds a pointer to it. The
    // writer is gone before the collected bytes are decoded.
    siftest::CCollector out;
    {
      CWriteSIF writer;
      writer.Construct(&out, nullptr, 1);
      v3::SrvMgr_SendGroups(&corpus, &writer, nullptr);
      writer.FlushSif();
    }
    const siftest::Decoded d = siftest::Decode(out.bytes);
    std::vector<size_t> counts;
    std::vector<uint32_t> ids;
    for (const auto& t : d.tokens) {
      // A single id goes out in its own special block, which reads back the same.
      EXPECT_EQ(t.type, RTOK_GROUPIDS);
      counts.push_back(t.ids.size());
      for (const auto& id : t.ids) {
        ids.push_back(id.part[0]);
        // The parts are joined with OR, so one comparison shows that all three are 0.
        EXPECT_EQ(id.part[1] | id.part[2] | id.part[3], 0u);
      }
    }
    // The ids are gathered across the tokens in order, so this finds an id lost, repeated or moved
    // where one token ends and the next begins.
    EXPECT_EQ(ids, c.groups);
    EXPECT_EQ(counts.size(), c.counts.size());
  }
}

TEST(ConversionGroups, AFailedReadRaisesTheEngineCode) {
  CTestCorpus corpus;
  // Makes the corpus report a failure when its groups are read. The same 5 must arrive as the
  // exception's type, with the place telling that the groups were being sent.
  corpus.groupFailure = 5;
  CWriteSIF writer;
  siftest::CCollector out;
  writer.Construct(&out, nullptr, 1);
  try {
    v3::SrvMgr_SendGroups(&corpus, &writer, nullptr);
    // Reached only when the call returns normally. The checks are in the handler, so without this
    // line a call that raises nothing would pass.
    FAIL() << "no failure";
  } catch (const CException& e) {
    EXPECT_EQ(e.GetType(), 5);
    EXPECT_EQ(e.GetPosition(), v3::kPlaceContentGroups);
  }
}

// Id 1 is pushed twice with id 2 in between, as when a field is nested inside itself. Removing
// goes by id and not by the top: the second removal takes value 10 from beneath id 2.
TEST(FieldStack, PushFindRemove) {
  v3::CFieldStack stack;
  stack.Push(1, 10);
  stack.Push(2, 20);
  stack.Push(1, 11);
  ASSERT_NE(stack.Find(1), nullptr);
  EXPECT_EQ(stack.Find(1)->value, 11) << "the latest field with the id comes first";
  EXPECT_EQ(stack.Find(3), nullptr);
  // Starts at a value that was never pushed, so each later check shows that Remove has written it,
  // including the 0 it stores when the id is not found.
  uint16_t value = 99;
  EXPECT_EQ(stack.Remove(1, &value), 1);
  EXPECT_EQ(value, 11);
  EXPECT_EQ(stack.Remove(1, &value), 1);
  EXPECT_EQ(value, 10);
  EXPECT_EQ(stack.Remove(1, &value), 0);
  EXPECT_EQ(value, 0);
  EXPECT_EQ(stack.Count(), 1u);
  stack.Clear();
  EXPECT_EQ(stack.Count(), 0u);
  // Id 2 was still on the stack before Clear, so not finding it shows that the entries are gone
  // and not just the count.
  EXPECT_EQ(stack.Remove(2, &value), 0);
}

TEST(Popup, GrowsItsBlockAsTheNoteGrows) {
  CTestCorpus corpus;
  v3::CPopup popup(&corpus);
  // Four pieces make 12000 bytes, more than two steps of 4098, so the block has to grow while it
  // already holds text. The length is passed as 16 bits, so a single piece must stay below 65536
  // bytes.
  const Bytes piece(3000, 'q');
  for (int i = 0; i < 4; ++i) {
    EXPECT_EQ(v3::CPopup::Write(&popup, piece.data(), static_cast<uint16_t>(piece.size())), 1);
  }
  ASSERT_EQ(popup.Length(), 12000u);
  // The space between start and limit is a whole number of 4098-byte steps. Three steps, 12294
  // bytes, are the least that hold the 12000 written.
  EXPECT_EQ(static_cast<size_t>(popup.m_pLimit - popup.m_pStart) % 4098, 0u);
  // The last byte of the fourth piece, read through the current start pointer, shows that the
  // piece landed directly behind the other three after the block had grown.
  EXPECT_EQ(popup.m_pStart[11999], 'q');
}

}  // namespace
