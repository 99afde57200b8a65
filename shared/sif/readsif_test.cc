/*
 * Feeds hand-built byte streams to the SIF reader and compares what comes out with expected token
 * texts. A token text is the token number followed by its two values, as in "9 0 0", or by the
 * record it points to. Small builders put together typed blocks, markers and ids; the
 * parameterized suites then decode each stream several times, cut into buffers of different sizes,
 * so that no result may depend on where a buffer ends. Other tests cover damaged streams, a
 * callback that stops early, wrong buffer lengths, the block end search and the stream cursor
 * alone.
 */
#include "shared/sif/readsif.h"

#include <gtest/gtest.h>

#include <initializer_list>
#include <ostream>
#include <string>
#include <vector>

#include "shared/sif/sif_testutil.h"
#include "shared/testing/raises.h"

namespace {

using siftest::B;
using siftest::Bytes;
using siftest::operator+;
using siftest::Decode;
using siftest::S;
using siftest::Texts;
using siftest::U16;
using siftest::U32;
using Strings = std::vector<std::string>;

// The compressor returns the position after its last byte, so the pair of pointers yields just the
// bytes used. Id(1) is 02 01: a flag byte giving part 0 the base-128 form, then the part.
Bytes Id(uint32_t p0, uint32_t p1 = 0, uint32_t p2 = 0, uint32_t p3 = 0) {
  const tagCRPID id{{p0, p1, p2, p3}};
  unsigned char out[kSIFMaxIDBytes];
  return Bytes(out, Srv_CompressID(out, &id));
}
// The length comes from the production encoder, so data above 127 bytes gets the two-byte form.
// Bytes(200, 4) under code 31, subtype 9 starts 1F 09 80 C8.
Bytes Typed(int code, int subtype, const Bytes& data) {
  unsigned char length[2];
  return B({code, subtype}) + Bytes(length, SifPutLength(length, static_cast<unsigned>(data.size()))) +
         data;
}
// The 4 counts the id and length bytes that follow, which gives the marker the shape of a typed
// block. StartMarker(5, 7) is 17 00 04 05 00 07 00, both values low byte first.
Bytes StartMarker(unsigned id, unsigned length) { return B({23, 0, 4}) + U16(id) + U16(length); }
Bytes EndMarker(unsigned id) { return B({23, 1, 2}) + U16(id); }
// The recorded length covers the content and the 5-byte end marker, not the start marker: two
// bytes of content record 7.
Bytes OutOfLine(unsigned id, const Bytes& content) {
  return StartMarker(id, static_cast<unsigned>(content.size()) + 5) + content + EndMarker(id);
}
Bytes GroupA(unsigned w1, unsigned w2, uint32_t dw, unsigned w3) {
  return U16(w1) + U16(w2) + U32(dw) + U16(w3);
}
Bytes GroupB(unsigned w, uint32_t dw1, uint32_t dw2) { return U16(w) + U32(dw1) + U32(dw2); }

// One stream and the texts of the tokens it must yield, in order. The name appears in failure
// messages and stands for the whole case when the framework prints it.
struct ReadCase {
  const char* name;
  Bytes stream;
  Strings tokens;
};

// Found by GoogleTest through argument lookup, so a parameter prints as its name and not as a dump
// of its bytes.
void PrintTo(const ReadCase& c, std::ostream* os) { *os << c.name; }

class Reader : public ::testing::TestWithParam<ReadCase> {};

// Every stream decodes to the same tokens however its bytes are split into
// buffers.
TEST_P(Reader, DecodesTokensInStreamOrder) {
  const ReadCase& c = GetParam();
  // Size 1 puts a buffer boundary between any two bytes; 3 and 7 put boundaries inside headers and
  // values at shifting offsets. State kept across a boundary is therefore tested for each case.
  for (unsigned piece : {1024u, 1u, 3u, 7u}) {
    const auto decoded = Decode(c.stream, piece);
    EXPECT_FALSE(decoded.failed) << c.name << " piece " << piece << " at " << decoded.position;
    EXPECT_EQ(Texts(decoded.tokens), c.tokens) << c.name << " piece " << piece;
  }
}

// Longer than the 512 characters one text token may hold, so a run of it arrives as 512 and then
// 88.
const std::string k600(600, 'x');

// In the plain codes, bytes 9, 13 and 15 yield no token, and 11 and 12 flip a state: their first
// use gives 1, their second 0. The attribute escapes follow 3k+1 on, 3k+2 off, 3k+3 inherited.
// Sub-code 1 sets attribute 0 (mask 1), 5 turns attribute 1 off (mask 3), 3 drops attribute 0
// again (mask 2), and 23 turns attribute 7 off (mask 2 + 128 = 130). Off thus keeps its mask bit;
// inherited clears it.
INSTANTIATE_TEST_SUITE_P(
    Codes, Reader,
    ::testing::Values(
        ReadCase{"empty", {}, {}},
        ReadCase{"600 text bytes", S(k600), {"6 '" + k600.substr(0, 512) + "'", "6 '" + k600.substr(512) + "'"}},
        ReadCase{"text then paragraph end", S("ab") + B({4}), {"6 'ab'", "9 0 0"}},
        ReadCase{"plain codes",
                 B({0, 1, 2, 3, 5, 6, 8, 9, 10, 11, 12, 13, 15, 11, 12}),
                 {"12 0 0", "11 0 0", "10 0 0", "7 1 0", "8 0 0", "13 0 0", "37 0 0", "1 0 0",
                  "4 1 0", "5 1 0", "4 0 0", "5 0 0"}},
        ReadCase{"heading opens once and closes for good",
                 B({7}) + S("a") + B({7}) + S("b") + B({7}) + S("c") + B({7}),
                 {"16 1 0", "6 'a'", "16 0 0", "6 'b'", "6 'c'"}},
        ReadCase{"reserved escapes take two bytes", B({14, 0, 14, 26, 14, 30, 14, 255}) + S("a"),
                 {"6 'a'"}},
        ReadCase{"escape marks", B({14, 25, 14, 31, 14, 32}), {"38 0 0", "45 0 0", "42 0 0"}},
        ReadCase{"attribute escapes accumulate",
                 B({14, 1, 14, 5, 14, 3, 14, 23}),
                 {"21 size=60 mask=1 a0=1", "21 size=60 mask=3 a0=1 a1=0", "21 size=60 mask=2 a1=0",
                  "21 size=60 mask=130 a1=0 a7=0"}},
        ReadCase{"reserved typed blocks are skipped whole",
                 Typed(25, 0, S("abc")) + Typed(31, 9, Bytes(200, 4)) + S("z"), {"6 'z'"}},
        ReadCase{"container content is read in place", Typed(24, 3, {}) + S("in") + B({4}),
                 {"6 'in'", "9 0 0"}}));

// An empty character value block clears its mask bit: 7936 loses 1024 for value 10 and becomes
// 6912, then loses 256 for the font and becomes 6656. Paragraph values instead collect until a
// paragraph end, table code or out-of-line block delivers them, once. A cell packs its first
// number into bits 24 to 31, the second into bits 16 to 23, and its two flag bytes into bits 1 and
// 0, so 3, 2, 1, 0 gives 0x03020002 = 50462722. Table groups are stored in the bit order 10, 12,
// 11, 13.
INSTANTIATE_TEST_SUITE_P(
    Blocks, Reader,
    ::testing::Values(
        ReadCase{"field marks",
                 Typed(16, 0, Id(1)) + Typed(16, 1, Id(1)) + Typed(16, 2, Id(2)) +
                     Typed(16, 3, Id(2)) + Typed(16, 4, Id(3)) + Typed(16, 6, Id(4)) +
                     Typed(16, 5, Id(5)) + Typed(16, 9, Id(6)),
                 {"18 1 1.0.0.0", "18 0 1.0.0.0", "19 1 2.0.0.0", "19 0 2.0.0.0",
                  "31 3.0.0.0 3.0.0.0", "30 4.0.0.0 4.0.0.0"}},
        ReadCase{"character style and comment",
                 Typed(17, 0, Id(7, 8)) + Typed(17, 0, {}) + Typed(17, 6, S("note")) +
                     Typed(17, 7, S("skip")),
                 {"20 7.8.0.0", "20 null", "14 [6E 6F 74 65]"}},
        ReadCase{"character values set and removed",
                 Typed(17, 1, S("Arial") + B({1, 2})) + Typed(17, 2, U16(300)) +
                     Typed(17, 3, U32(70000)) + Typed(17, 4, U32(5)) + Typed(17, 5, U16(9)) +
                     Typed(17, 3, {}) + Typed(17, 1, {}),
                 {"21 size=60 mask=256 font='Arial',1,2",
                  "21 size=60 mask=768 font='Arial',1,2 v9=300",
                  "21 size=60 mask=1792 font='Arial',1,2 v9=300 v10=70000",
                  "21 size=60 mask=3840 font='Arial',1,2 v9=300 v10=70000 v11=5",
                  "21 size=60 mask=7936 font='Arial',1,2 v9=300 v10=70000 v11=5 v12=9",
                  "21 size=60 mask=6912 font='Arial',1,2 v9=300 v11=5 v12=9",
                  "21 size=60 mask=6656 v9=300 v11=5 v12=9"}},
        ReadCase{"a long font name is cut to 31 characters",
                 Typed(17, 1, S(std::string(40, 'F')) + B({3, 4})),
                 {"21 size=60 mask=256 font='" + std::string(31, 'F') + "',3,4"}},
        ReadCase{"paragraph values wait for the paragraph end",
                 Typed(18, 2, U16(0x1234)) + S("p") + B({4, 4}),
                 {"6 'p'", "23 size=238 mask=2 b1=4660", "9 0 0", "9 0 0"}},
        ReadCase{"paragraph style comes where it stands", Typed(18, 0, Id(9)) + B({4}),
                 {"22 9.0.0.0", "9 0 0"}},
        ReadCase{"every paragraph field",
                 Typed(18, 1, B({0xFE})) + Typed(18, 2, U16(2)) + Typed(18, 3, U16(3)) +
                     Typed(18, 4, U16(4)) + Typed(18, 5, U16(5)) + Typed(18, 6, U16(6)) +
                     Typed(18, 7, U16(100) + B({1}) + U16(200) + B({2})) +
                     Typed(18, 8, U16(8)) + Typed(18, 9, U16(9)) + Typed(18, 10, U16(10)) +
                     Typed(18, 11, GroupA(1, 2, 3, 4)) + Typed(18, 12, GroupA(5, 6, 7, 8)) +
                     Typed(18, 13, GroupA(9, 10, 11, 12)) + Typed(18, 14, GroupA(13, 14, 15, 16)) +
                     Typed(18, 15, GroupB(17, 18, 19)) + Typed(18, 16, B({7})) +
                     Typed(18, 17, B({0})) + Typed(18, 18, S("x")),
                 {"23 size=238 mask=131071 b0=-2 b1=2 b2=3 b3=4 b4=5 b5=6 b6=8 b7=9 b8=10 "
                  "tabs=2/100:1/200:2 g11(1,2,3,4) g12(5,6,7,8) g13(9,10,11,12) "
                  "g14(13,14,15,16) g15(17,18,19) f16=1 f17=0"}},
        ReadCase{"paragraph format before table codes and blocks",
                 Typed(18, 1, B({1})) + B({2}) + Typed(18, 1, B({2})) + B({1}) +
                     Typed(18, 1, B({3})) + B({0}) + Typed(18, 1, B({4})) +
                     OutOfLine(1, S("t")),
                 {"23 size=238 mask=1 b0=1", "10 0 0", "23 size=238 mask=1 b0=2", "11 0 0",
                  "23 size=238 mask=1 b0=3", "12 0 0", "23 size=238 mask=1 b0=4"}},
        ReadCase{"more than 40 tab stops keep 40",
                 Typed(18, 7, [] {
                   Bytes tabs;
                   // Each stop takes three bytes, so 42 of them make 126, still within the
                   // one-byte length form.
                   for (int i = 0; i < 42; ++i) tabs = tabs + U16(i) + B({1});
                   return tabs;
                 }()),
                 {[] {
                   std::string s = "23 size=238 mask=512 tabs=40";
                   for (int i = 0; i < 40; ++i) s += "/" + std::to_string(i) + ":1";
                   return s;
                 }()}},
        ReadCase{"special blocks",
                 Typed(20, 1, B({9})) + Typed(20, 2, Bytes(20, 0)) + Typed(20, 3, S("js")) +
                     Typed(20, 0x70, Id(1, 2, 3, 4)) + Typed(20, 0x71, U32(0xDEADBEEF)) +
                     Typed(20, 0x72, Id(5)) + Typed(20, 0x73, Id(6)) + Typed(20, 0x74, U32(35)) +
                     Typed(20, 0x75, U16(34)) + Typed(20, 0x76, U32(41)) +
                     Typed(20, 0x77, U16(46)) + Typed(20, 0x78, B({0, 1, 31})) +
                     Typed(20, 0x79, S("?")) + Typed(20, 4, S("?")),
                 {"33 9 0", "39 [6A 73]", "2 1.2.3.4", "3 3735928559 0", "15 5.0.0.0",
                  "17 6.0.0.0", "35 35 0", "34 34 0", "41 41 0", "46 46 0", "43 [00 01 1F]"}},
        ReadCase{"picture with some fields",
                 Typed(20, 0, Id(0x44) + B({0x01 | 0x08 | 0x40}) + U16(11) + GroupA(1, 2, 3, 4) +
                                  GroupB(5, 6, 7)),
                 {"32 44.0.0.0 size=56 11,0(0,0,0,0)(1,2,3,4)(0,0,0,0)(0,0,0,0)(5,6,7)"}},
        ReadCase{"table blocks",
                 Typed(21, 0, {}) +
                     Typed(21, 1,
                           U32(1 | 4 | 16 | 512 | 1024 | 2048 | 65536) + B({3}) + U16(10) +
                               U16(20) + U16(30) + B({7}) + U16(44) + U16(99) +
                               GroupA(1, 1, 1, 1) + GroupA(2, 2, 2, 2) + GroupB(3, 3, 3)) +
                     Typed(21, 2, U16(3) + U16(2) + B({1, 0})) + Typed(21, 2, U16(0x1FF) + U16(1) + B({0, 5})) +
                     Typed(21, 3,
                           U32(2 | 8 | 4096 | 131072 | 262144) + U16(5) + B({6}) +
                               GroupA(7, 7, 7, 7) + B({2, 0})) +
                     Typed(21, 9, S("?")),
                 {"24 0 0",
                  "25 size=156 mask=69141 cols=3/10/20/30 byte=7 v4=44 v9=99 g10(1,1,1,1) "
                  "g11(2,2,2,2) g16(3,3,3)",
                  "26 50462722 0", "26 4278255617 0",
                  "27 size=62 mask=397322 value=5 byte=6 g12(7,7,7,7) f17=1 f18=0"}},
        ReadCase{"a table format of more than 32 columns keeps 32",
                 Typed(21, 1, U32(1) + B({40}) + Bytes(80, 1)),
                 {"25 size=156 mask=1 cols=32" + [] {
                    // The block holds 40 widths in 80 bytes of value 1, so each width reads 0x0101
                    // = 257, and the last eight are dropped.
                    std::string s;
                    for (int i = 0; i < 32; ++i) s += "/257";
                    return s;
                  }()}},
        ReadCase{"group block", Typed(22, 0, Id(1) + Id(0) + Id(0x20407F, 1)),
                 {"17 1.0.0.0 0.0.0.0 20407F.1.0.0"}},
        // Every group block is one token, even one that names no id.
        ReadCase{"empty group blocks", Typed(22, 0, {}) + S("a") + Typed(22, 5, {}),
                 {"17", "6 'a'", "17"}},
        ReadCase{"group block of more than 127 ids",
                 Typed(22, 0, Bytes(130, 0)),
                 {"17" + [] {
                    // A null id compresses to a single zero byte, so 130 zero bytes are 130 ids.
                    // The reader takes them all, although 127 bytes is the limit for one written
                    // block.
                    std::string s;
                    for (int i = 0; i < 130; ++i) s += " 0.0.0.0";
                    return s;
                  }()}}));

// Link data is the target id (links only, not notes), the type, a block id, a data length and the
// data. The type is 0x80 for Popup, 0x81 and a table index, or a length byte and a name. Targets
// are matched forward: when the next block is not the one named, the link gets none and that block
// stays available to a later link. In the unrecorded-length case, the bytes 17 01 02 01 00 inside
// a typed block, the nested block 5 and the escape pair 0E 17 must not end block 1; only its own
// end marker does, and it is not part of the target.
INSTANTIATE_TEST_SUITE_P(
    Links, Reader,
    ::testing::Values(
        ReadCase{"link with target text, then a note without",
                 Typed(19, 1, Id(0x10) + B({0x81, 0}) + U16(1) + U16(2) + B({0xA, 0xB})) +
                     S("go") + Typed(19, 0, {}) +
                     Typed(19, 2, B({0x80}) + U16(0) + U16(0)) + B({4}) +
                     OutOfLine(1, S("target") + B({4})),
                 {"28 'Jump' data=[0A 0B] target=[74 61 72 67 65 74 04] to 10.0.0.0", "6 'go'",
                  "28 end", "29 'Popup' data=[] no-target", "9 0 0"}},
        ReadCase{"link types by name and index; an all-zero target id is null",
                 Typed(19, 1, Id(0) + B({4}) + S("Mine") + U16(0) + U16(0)) +
                     Typed(19, 1, Id(0) + B({0x81, 7}) + U16(0) + U16(0)) +
                     Typed(19, 2, B({0}) + U16(0) + U16(0)),
                 {"28 'Mine' data=[] no-target to null", "28 'Program' data=[] no-target to null",
                  "29 '' data=[] no-target"}},
        ReadCase{"targets are found in block order",
                 Typed(19, 2, B({0x80}) + U16(1) + U16(0)) + Typed(19, 2, B({0x80}) + U16(2) + U16(0)) +
                     OutOfLine(1, S("one")) + OutOfLine(2, S("two")),
                 {"29 'Popup' data=[] target=[6F 6E 65]", "29 'Popup' data=[] target=[74 77 6F]"}},
        ReadCase{"a link naming a block that is not next gets no target",
                 Typed(19, 2, B({0x80}) + U16(2) + U16(0)) + Typed(19, 2, B({0x80}) + U16(1) + U16(0)) +
                     OutOfLine(1, S("one")),
                 {"29 'Popup' data=[] no-target", "29 'Popup' data=[] target=[6F 6E 65]"}},
        ReadCase{"a block of unrecorded length is found by its end marker",
                 Typed(19, 2, B({0x80}) + U16(1) + U16(0)) + S("x") +
                     StartMarker(1, 0xFFFF) + S("a") + Typed(16, 0, B({23, 1, 2, 1, 0})) +
                     OutOfLine(5, S("in")) + B({14, 23}) + EndMarker(1) + S("y"),
                 {"29 'Popup' data=[] target=[61 10 00 05 17 01 02 01 00 17 00 04 05 00 07 00 "
                  "69 6E 17 01 02 05 00 0E 17]",
                  "6 'x'", "6 'y'"}},
        ReadCase{"an empty target is a target",
                 Typed(19, 2, B({0x80}) + U16(1) + U16(0)) + OutOfLine(1, {}),
                 {"29 'Popup' data=[] target=[]"}},
        ReadCase{"a stray end marker is skipped like any block", EndMarker(3) + S("a"),
                 {"6 'a'"}}));

// Streams that end inside something or hold what no writer writes.
struct BadCase {
  const char* name;
  Bytes stream;
  Strings before;  // the tokens delivered before the fault
};

void PrintTo(const BadCase& c, std::ostream* os) { *os << c.name; }

class DamagedStream : public ::testing::TestWithParam<BadCase> {};

// Tokens delivered before the fault must survive it, whatever the buffer size. The error is
// recognised by its code, 1, and by a position from 1500 to 1549, so an error raised with other
// numbers does not pass.
TEST_P(DamagedStream, RaisesTheStreamErrorAfterTheTokensBefore) {
  const BadCase& c = GetParam();
  for (unsigned piece : {1024u, 1u, 5u}) {
    const auto decoded = Decode(c.stream, piece);
    EXPECT_TRUE(decoded.failed) << c.name;
    EXPECT_EQ(decoded.code, 1) << c.name;
    EXPECT_GE(decoded.position, 1500) << c.name;
    EXPECT_LT(decoded.position, 1550) << c.name;
    EXPECT_EQ(Texts(decoded.tokens), c.before) << c.name << " piece " << piece;
  }
}

// Each stream breaks one rule. Length byte 0x81 has bit 7 set and promises a second byte. Id flag
// 0x03 gives part 0 the unused form 3, while flag 0x01 promises four bytes where two follow. Type
// index 8 lies past the table's 0 to 7. A table format with 3 columns needs six bytes of widths
// and has two. A recorded block length of 3 cannot hold the 5-byte end marker, and with length 8
// the last five bytes, "defgh", are not one.
INSTANTIATE_TEST_SUITE_P(
    Faults, DamagedStream,
    ::testing::Values(
        BadCase{"ends right after a block code", S("ab") + B({16}), {"6 'ab'"}},
        BadCase{"ends inside a block header", B({4, 17, 0}), {"9 0 0"}},
        BadCase{"ends inside a two-byte length", B({17, 6, 0x81}), {}},
        BadCase{"ends inside block data", B({17, 6, 5}) + S("abc"), {}},
        BadCase{"ends after an escape", B({14}), {}},
        BadCase{"id of the unused form", Typed(16, 0, B({0x03, 1, 2, 3, 4})), {}},
        BadCase{"id longer than its block", Typed(16, 0, B({0x01, 1, 2})), {}},
        BadCase{"value shorter than its field", B({5}) + Typed(17, 2, B({1})), {"8 0 0"}},
        BadCase{"font without its two bytes", Typed(17, 1, B({'A'})), {}},
        BadCase{"paragraph value too short", Typed(18, 3, B({1})), {}},
        BadCase{"link type of no form", Typed(19, 1, Id(0) + B({0x90}) + U16(0) + U16(0)), {}},
        BadCase{"link type index out of the table", Typed(19, 2, B({0x81, 8}) + U16(0) + U16(0)), {}},
        BadCase{"link data longer than the block", Typed(19, 2, B({0x80}) + U16(0) + U16(50)), {}},
        BadCase{"table format shorter than its mask says", Typed(21, 1, U32(1) + B({3}) + U16(1)),
                {}},
        BadCase{"cell shorter than six bytes", Typed(21, 2, B({1, 2, 3})), {}},
        BadCase{"out-of-line block cut short", S("a") + StartMarker(1, 20) + S("abc"), {"6 'a'"}},
        BadCase{"out-of-line length below its end marker", StartMarker(1, 3) + EndMarker(1), {}},
        BadCase{"out-of-line block whose end marker is not there", StartMarker(1, 8) + S("abcdefgh"),
                {}},
        BadCase{"unrecorded length and no end marker", StartMarker(1, 0xFFFF) + S("abc"), {}},
        BadCase{"link target cut short",
                Typed(19, 2, B({0x80}) + U16(1) + U16(0)) + StartMarker(1, 30) + S("ab"), {}},
        BadCase{"link target without its end marker",
                Typed(19, 2, B({0x80}) + U16(1) + U16(0)) + StartMarker(1, 0xFFFF) + S("ab"), {}}));

// The last argument of Decode is the token count at which the callback asks to stop. A stop is a
// normal end and not a fault, so the decoding must not report failure.
TEST(Reader, CallbackStopsTheDecoding) {
  // Stopping on the first token: no second one.
  auto decoded = Decode(S("ab") + B({4}) + S("cd"), 1024, 1);
  EXPECT_EQ(Texts(decoded.tokens), (Strings{"6 'ab'"}));
  decoded = Decode(S(k600), 1024, 1);
  EXPECT_EQ(decoded.tokens.size(), 1u);
  // The tokens of the code being handled are still delivered; nothing after.
  decoded = Decode(Typed(18, 2, U16(1)) + B({4}) + S("more"), 1024, 1);
  EXPECT_EQ(Texts(decoded.tokens), (Strings{"23 size=238 mask=2 b1=1", "9 0 0"}));
  // Stopping at the last text leaves the pending paragraph undelivered.
  decoded = Decode(Typed(18, 2, U16(1)) + S("end"), 1024, 1);
  EXPECT_EQ(Texts(decoded.tokens), (Strings{"6 'end'"}));
  EXPECT_FALSE(decoded.failed);
}

TEST(Reader, LinksWithoutBlocksDoNotRescanTheStream) {
  // Each note names a block that is not there; finding that out once must
  // be enough, or this record would take minutes.
  const Bytes note = Typed(19, 2, B({0x80}) + U16(1) + U16(0));
  Bytes stream;
  // A note takes 8 bytes, so the stream is 240000 bytes long. Searching the rest of it for every
  // note would step over some 3.6 billion bytes in total.
  for (int i = 0; i < 30000; ++i) stream.insert(stream.end(), note.begin(), note.end());
  const auto decoded = Decode(stream);
  ASSERT_FALSE(decoded.failed);
  // Must be fatal, because back() below needs a token to exist.
  ASSERT_EQ(decoded.tokens.size(), 30000u);
  EXPECT_EQ(decoded.tokens.back().Text(), "29 'Popup' data=[] no-target");
}

TEST(Reader, TrustsNoMoreThanABufferHolds) {
  // Makes two buffers, 1024 bytes of q and then "tail", so that a wrong length in the first also
  // shows whether the second is still reached.
  siftest::CBufferList list(S(std::string(1024, 'q')) + S("tail"), 1024);
  CSIFBuffer* first = list.List()->PeekHead();
  first->m_length = 60000;  // a damaged length: still only 1024 bytes there
  siftest::Decoded result;
  siftest::DecodeState state{&result, 0};
  // The constructor does the whole decoding; the results are complete when it returns.
  CReadSIF reader(&siftest::CaptureToken, reinterpret_cast<uintptr_t>(&state), list.List());
  // Text comes in pieces of at most 512 characters, so the bytes are joined before the comparison.
  std::string all;
  for (const auto& t : result.tokens) all.append(t.bytes.begin(), t.bytes.end());
  EXPECT_EQ(all, std::string(1024, 'q') + "tail");
  // A capacity smaller than the length bounds the data too.
  first->m_length = 1024;
  first->m_capacity = 10;
  // The capture appends to the same result, so the first run's tokens have to go. Ten characters
  // and "tail" then form one token, since a text run goes on across buffers.
  result.tokens.clear();
  CReadSIF again(&siftest::CaptureToken, reinterpret_cast<uintptr_t>(&state), list.List());
  EXPECT_EQ(Texts(result.tokens), (Strings{"6 'qqqqqqqqqqtail'"}));
}

// Zero means that no end was found, or, for id 0, that no marker exists or one stands first. In
// the first case 2 text bytes, a 5-byte typed block and a 2-byte escape give 9. In the nested
// case, 1 + 13 + 5 counts a byte of text, all of block 2 (7 + 1 + 5) and the closing marker. A
// header cut short gives 0 and does not raise.
TEST(Reader, FindBlockEndCountsToTheClosingMarker) {
  struct {
    Bytes stream;
    unsigned id;
    unsigned count;
  } cases[] = {
      // Id 0: the bytes before the first block marker, typed blocks and
      // escapes stepped over whole.
      {S("ab") + Typed(16, 0, B({23, 23})) + B({14, 23}) + OutOfLine(1, S("x")), 0, 9},
      {S("no blocks"), 0, 0},
      {OutOfLine(1, {}), 0, 0},
      // An id: up to and including the end marker closing the block, with
      // nested blocks counted up and down.
      {S("ab") + EndMarker(1), 1, 7},
      {S("a") + OutOfLine(2, S("b")) + EndMarker(1) + S("rest"), 1, 1 + 13 + 5},
      {S("a") + StartMarker(2, 0xFFFF) + S("b") + EndMarker(2) + EndMarker(1), 1, 1 + 7 + 1 + 5 + 5},
      {S("ab"), 1, 0},
      {S("a") + B({17, 0, 0x85}), 1, 0},
  };
  for (const auto& c : cases) {
    for (unsigned piece : {1024u, 1u}) {
      siftest::CBufferList list(c.stream, piece);
      CSIFStream stream;
      stream.Construct(list.List());
      EXPECT_EQ(CReadSIF::FindBlockEnd(stream, c.id), c.count) << siftest::Hex(c.stream.data(), c.stream.size());
      // The cursor handed in does not move.
      EXPECT_EQ(stream.Peek(), c.stream.empty() ? -1 : c.stream[0]);
    }
  }
}

TEST(SIFStream, ReadsAcrossBuffersAndFaultsAtTheEnd) {
  // Cut as abc, def, g, so the five-byte read crosses the first boundary.
  siftest::CBufferList list(S("abcdefg"), 3);
  CSIFStream s;
  s.Construct(list.List());
  // Zero-filled, so the five bytes read are also a terminated string.
  char out[8] = {};
  s.ReadBlock(out, 5);
  EXPECT_STREQ(out, "abcde");
  EXPECT_EQ(s.ReadByte(), 'f');
  EXPECT_EQ(s.Peek(), 'g');
  // A null destination skips the bytes.
  s.ReadBlock(nullptr, 1);
  EXPECT_TRUE(s.AtEnd());
  EXPECT_EQ(arbortest::Raised([&] { s.ReadByte(); }).GetType(), 1);
  EXPECT_EQ(arbortest::Raised([&] { s.ReadBlock(out, 1); }).GetType(), 1);

  // The first id takes seven bytes, 86 01 00 00 30 00 09: 0x300000 exceeds the base-128 range and
  // uses the four-byte form, and part 2 is only a zero in the flag. With the one-byte null id
  // after it, buffers of two split the four-byte part.
  siftest::CBufferList ids(Id(1, 0x300000, 0, 9) + Id(0), 2);
  CSIFStream t;
  t.Construct(ids.List());
  tagCRPID id;
  t.ReadID(&id);
  EXPECT_EQ(siftest::IDText(id), "1.300000.0.9");
  // The same variable is reused, so this also shows that absent parts are set to zero.
  t.ReadID(&id);
  EXPECT_EQ(siftest::IDText(id), "0.0.0.0");
  EXPECT_EQ(arbortest::Raised([&] { t.ReadID(&id); }).GetType(), 1);

  CSIFStream none;
  none.Construct(nullptr);
  EXPECT_TRUE(none.AtEnd());
  EXPECT_EQ(arbortest::Raised([&] { none.ReadByte(); }).GetType(), 1);
}

}  // namespace
