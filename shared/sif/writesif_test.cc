#include "shared/sif/writesif.h"

#include <gtest/gtest.h>

#include <functional>
#include <initializer_list>
#include <ostream>
#include <string>
#include <vector>

#include "shared/sif/sif_testutil.h"
#include "shared/testing/raises.h"

namespace {

using arbortest::RaisedAt;

using siftest::B;
using siftest::Bytes;
using siftest::operator+;
using siftest::CCollector;
using siftest::S;

uintptr_t P(const void* p) { return reinterpret_cast<uintptr_t>(p); }

tagCRPCHARA Chara(uint32_t mask) {
  tagCRPCHARA c{};
  c.size = kCRPCHARASize;
  c.mask = mask;
  return c;
}

tagCRPLINKA Link(const char* type, const char* data = "", const char* target = nullptr) {
  tagCRPLINKA l{};
  l.size = kCRPLINKASize;
  strncpy(l.type, type, sizeof l.type - 1);
  l.dataLength = static_cast<uint16_t>(strlen(data));
  l.data = reinterpret_cast<const uint8_t*>(data);
  if (target) {
    l.target = reinterpret_cast<const uint8_t*>(target);
    l.targetLength = static_cast<uint16_t>(strlen(target));
  }
  return l;
}

const tagCRPID kId1{{1, 0, 0, 0}};
const tagCRPID kId2{{2, 0, 0, 0}};
const tagCRPID kNull{};

struct WriteCase {
  const char* name;
  int full;
  std::function<void(CWriteSIF&)> tokens;
  Bytes bytes;
};

void PrintTo(const WriteCase& c, std::ostream* os) { *os << c.name; }

class Writer : public ::testing::TestWithParam<WriteCase> {};

TEST_P(Writer, WritesTheFormatsBytes) {
  const WriteCase& c = GetParam();
  CCollector out;
  {
    CWriteSIF writer;
    writer.Construct(&out, nullptr, c.full);
    c.tokens(writer);
    writer.FlushSif();
  }
  EXPECT_EQ(siftest::Hex(out.bytes.data(), out.bytes.size()),
            siftest::Hex(c.bytes.data(), c.bytes.size()))
      << c.name;
}

INSTANTIATE_TEST_SUITE_P(
    Tokens, Writer,
    ::testing::Values(
        WriteCase{"plain codes", 0,
                  [](CWriteSIF& w) {
                    for (unsigned t : {RTOK_LINEEND, RTOK_PARAEND, RTOK_PAGEBREAK, RTOK_HARDSPACE}) {
                      w.WriteAif(t, 0, 0);
                    }
                    w.WriteAif(RTOK_TABS, 3, 0);
                    w.WriteAif(RTOK_TABS, 0, 0);
                  },
                  B({5, 4, 6, 8, 3, 3, 3})},
        WriteCase{"text bytes below 0x20 become blanks", 0,
                  [](CWriteSIF& w) { w.WriteAif(RTOK_TEXT, P("a\x04" "b\x00" "c\x1F"), 6); },
                  S("a b c ")},
        WriteCase{"heading opens and closes once", 0,
                  [](CWriteSIF& w) {
                    for (int v : {1, 1, 0, 0, 1}) w.WriteAif(RTOK_HEADING, v, 0);
                  },
                  B({7, 7})},
        WriteCase{"table tokens only inside a table", 0,
                  [](CWriteSIF& w) {
                    tagCRPTABLE t{};
                    tagCRPCELL c{};
                    w.WriteAif(RTOK_CELLBREAK, 0, 0);
                    w.WriteAif(RTOK_TABLEFORMAT, P(&t), 0);
                    w.WriteAif(RTOK_CELL, 5, 0);
                    w.WriteAif(RTOK_CELLFORMAT, P(&c), 0);
                    w.WriteAif(RTOK_TABLESTART, 0, 0);
                    w.WriteAif(RTOK_TABLESTART, 0, 0);
                    w.WriteAif(RTOK_TABLEEND, 0, 0);
                    w.WriteAif(RTOK_CELLBREAK, 0, 0);
                    w.WriteAif(RTOK_ROWBREAK, 0, 0);
                    w.WriteAif(RTOK_TABLEEND, 0, 0);
                  },
                  B({21, 0, 0, 0})},
        WriteCase{"cell value packing", 0,
                  [](CWriteSIF& w) {
                    w.WriteAif(RTOK_TABLESTART, 0, 0);
                    w.WriteAif(RTOK_CELL, (3u << 24) | (2u << 16) | 3u, 0);
                    w.WriteAif(RTOK_CELLBREAK, 0, 0);
                    w.WriteAif(RTOK_ROWBREAK, 0, 0);
                  },
                  B({21, 0, 0, 21, 2, 6, 3, 0, 2, 0, 1, 1, 2, 1})},
        WriteCase{"table format writes its mask and the fields of its bits", 0,
                  [](CWriteSIF& w) {
                    tagCRPTABLE t{};
                    t.mask = 1 | 4 | (1u << 9) | (1u << 12) | (1u << 16) | (1u << 20);
                    t.columns = 2;
                    t.widths[0] = 0x102;
                    t.widths[1] = 3;
                    t.tableByte = 9;
                    t.values[5] = 7;
                    t.groups[1] = {1, 2, 3, 4};
                    t.group16 = {5, 6, 7};
                    w.WriteAif(RTOK_TABLESTART, 0, 0);
                    w.WriteAif(RTOK_TABLEFORMAT, P(&t), 0);
                  },
                  B({21, 0, 0, 21, 1, 32, 0x05, 0x12, 0x11, 0x00, 2, 2, 1, 3, 0, 9, 7, 0, 1, 0, 2,
                     0, 3, 0, 0, 0, 4, 0, 5, 0, 6, 0, 0, 0, 7, 0, 0, 0})},
        WriteCase{"a table format of more columns than a record holds", 0,
                  [](CWriteSIF& w) {
                    tagCRPTABLE t{};
                    t.mask = 1;
                    t.columns = 200;
                    for (auto& width : t.widths) width = 1;
                    w.WriteAif(RTOK_TABLESTART, 0, 0);
                    w.WriteAif(RTOK_TABLEFORMAT, P(&t), 0);
                  },
                  B({21, 0, 0, 21, 1, 69, 1, 0, 0, 0, 32}) + [] {
                    Bytes widths;
                    for (int i = 0; i < 32; ++i) widths = widths + B({1, 0});
                    return widths;
                  }()},
        WriteCase{"cell format in record order, flags as 0 or 1", 0,
                  [](CWriteSIF& w) {
                    tagCRPCELL c{};
                    c.mask = 2 | 8 | (1u << 11) | (1u << 17) | (1u << 18);
                    c.value = 0x201;
                    c.cellByte = 4;
                    c.groups[2] = {1, 1, 1, 1};
                    c.flag17 = 5;
                    c.flag18 = 0;
                    w.WriteAif(RTOK_TABLESTART, 0, 0);
                    w.WriteAif(RTOK_CELLFORMAT, P(&c), 0);
                  },
                  B({21, 0, 0, 21, 3, 19, 0x0A, 0x08, 0x06, 0x00, 1, 2, 4, 1, 0, 1, 0, 1, 0, 0,
                     0, 1, 0, 1, 0})},
        WriteCase{"character format: only the differences", 0,
                  [](CWriteSIF& w) {
                    tagCRPCHARA c = Chara(1);
                    c.attributes[0] = 1;
                    w.WriteAif(RTOK_CHARFORMAT, P(&c), 0);
                    w.WriteAif(RTOK_CHARFORMAT, P(&c), 0);
                    c.attributes[0] = 0;
                    c.mask |= 1u << 7;
                    c.attributes[7] = 3;
                    w.WriteAif(RTOK_CHARFORMAT, P(&c), 0);
                    c.mask = 1u << 7;
                    w.WriteAif(RTOK_CHARFORMAT, P(&c), 0);
                  },
                  B({14, 1, 14, 2, 14, 22, 14, 3})},
        WriteCase{"fonts compare without regard to case", 0,
                  [](CWriteSIF& w) {
                    tagCRPCHARA c = Chara(1u << 8);
                    strcpy(c.fontName, "Arial");
                    c.fontByte1 = 1;
                    c.fontByte2 = 2;
                    w.WriteAif(RTOK_CHARFORMAT, P(&c), 0);
                    strcpy(c.fontName, "ARIAL");
                    w.WriteAif(RTOK_CHARFORMAT, P(&c), 0);
                    c.fontByte2 = 3;
                    w.WriteAif(RTOK_CHARFORMAT, P(&c), 0);
                    c.mask = 0;
                    w.WriteAif(RTOK_CHARFORMAT, P(&c), 0);
                  },
                  B({17, 1, 7}) + S("Arial") + B({1, 2, 17, 1, 7}) + S("ARIAL") +
                      B({1, 3, 17, 1, 0})},
        WriteCase{"a font name is written to 31 characters", 0,
                  [](CWriteSIF& w) {
                    tagCRPCHARA c = Chara(1u << 8);
                    memset(c.fontName, 'F', sizeof c.fontName);  // not even terminated
                    w.WriteAif(RTOK_CHARFORMAT, P(&c), 0);
                  },
                  B({17, 1, 33}) + S(std::string(31, 'F')) + B({0, 0})},
        WriteCase{"character values", 0,
                  [](CWriteSIF& w) {
                    tagCRPCHARA c = Chara(0x1E00);
                    c.value9 = 0x102;
                    c.value10 = 0x01020304;
                    c.value11 = 5;
                    c.value12 = 6;
                    w.WriteAif(RTOK_CHARFORMAT, P(&c), 0);
                    c.value11 = 7;
                    c.mask &= ~(1u << 9);
                    w.WriteAif(RTOK_CHARFORMAT, P(&c), 0);
                  },
                  B({17, 2, 2, 2, 1, 17, 3, 4, 4, 3, 2, 1, 17, 4, 4, 5, 0, 0, 0, 17, 5, 2, 6, 0,
                     17, 2, 0, 17, 4, 4, 7, 0, 0, 0})},
        WriteCase{"paragraph format in mask-bit order", 0,
                  [](CWriteSIF& w) {
                    tagCRPPARA p{};
                    p.mask = 1 | (1u << 5) | (1u << 8) | (1u << 9) | (1u << 13) | (1u << 14) |
                             (1u << 15) | (1u << 16) | (1u << 20);
                    p.value1 = -3;
                    p.value6 = 6;
                    p.value10 = 10;
                    p.tabCount = 2;
                    p.tabs[0] = {0x100, 1};
                    p.tabs[1] = {2, 0};
                    p.groups[3] = {1, 2, 3, 4};
                    p.group15 = {5, 6, 7};
                    p.flag16 = 9;
                    p.flag17 = 0;
                    w.WriteAif(RTOK_PARAFORMAT, P(&p), 0);
                  },
                  B({18, 1, 1, 0xFD, 18, 6, 2, 6, 0, 18, 10, 2, 10, 0, 18, 7, 6, 0, 1, 1, 2, 0,
                     0, 18, 14, 10, 1, 0, 2, 0, 3, 0, 0, 0, 4, 0, 18, 15, 10, 5, 0, 6, 0, 0, 0, 7,
                     0, 0, 0, 18, 16, 1, 1, 18, 17, 1, 0})},
        WriteCase{"more tab stops than a record holds", 0,
                  [](CWriteSIF& w) {
                    tagCRPPARA p{};
                    p.mask = 1u << 9;
                    p.tabCount = 500;
                    w.WriteAif(RTOK_PARAFORMAT, P(&p), 0);
                  },
                  B({18, 7, 120}) + Bytes(120, 0)},
        WriteCase{"styles", 0,
                  [](CWriteSIF& w) {
                    w.WriteAif(RTOK_CHARSTYLE, 0, 0);
                    w.WriteAif(RTOK_CHARSTYLE, P(&kId1), 0);
                    w.WriteAif(RTOK_CHARSTYLE, 0, 0);
                    w.WriteAif(RTOK_CHARSTYLE, 0, 0);
                    w.WriteAif(RTOK_PARASTYLE, 0, 0);
                    w.WriteAif(RTOK_PARASTYLE, P(&kId2), 0);
                  },
                  B({17, 0, 2, 2, 1, 17, 0, 0, 18, 0, 2, 2, 2})},
        WriteCase{"field and highlighter marks pair up", 0,
                  [](CWriteSIF& w) {
                    w.WriteAif(RTOK_FIELD, 0, P(&kId1));     // not open: nothing
                    w.WriteAif(RTOK_FIELD, 7, P(&kId1));     // any nonzero opens
                    w.WriteAif(RTOK_FIELD, 1, P(&kId1));     // already open
                    w.WriteAif(RTOK_HIGHLIGHTER, 1, P(&kId1));  // a list of its own
                    w.WriteAif(RTOK_FIELD, 1, P(&kNull));    // no id
                    w.WriteAif(RTOK_FIELD, 1, 0);
                    w.WriteAif(RTOK_FIELD, 0, P(&kId1));
                    w.WriteAif(RTOK_FIELD, 0, P(&kId1));
                    w.WriteAif(RTOK_HIGHLIGHTER, 0, P(&kId1));
                  },
                  B({16, 0, 2, 2, 1, 16, 2, 2, 2, 1, 16, 1, 2, 2, 1, 16, 3, 2, 2, 1})},
        WriteCase{"bookmarks, destinations, generated text", 0,
                  [](CWriteSIF& w) {
                    w.WriteAif(RTOK_BOOKMARK, P(&kId1), 0);
                    w.WriteAif(RTOK_DESTINATION, P(&kId2), 0);
                    w.WriteAif(RTOK_GENERATED, 0x1FF, 0);
                  },
                  B({16, 4, 2, 2, 1, 16, 6, 2, 2, 2, 20, 1, 1, 0xFF})},
        WriteCase{"comments up to 32767 bytes", 0,
                  [](CWriteSIF& w) {
                    static const std::string big(32768, 'c');
                    w.WriteAif(RTOK_COMMENT, P(big.data()), 32768);
                    w.WriteAif(RTOK_COMMENT, P("hi"), 2);
                    w.WriteAif(RTOK_COMMENT, P(big.data()), 200);
                  },
                  B({17, 6, 2}) + S("hi") + B({17, 6, 0x80, 200}) + S(std::string(200, 'c'))},
        WriteCase{"picture flags follow the fields that are not zero", 0,
                  [](CWriteSIF& w) {
                    tagCRPXPICTURE p{};
                    p.size = kCRPXPICTURESize;
                    p.fields.value1 = 2;
                    p.fields.groups[3] = {0, 0, 1, 0};
                    w.WriteAif(RTOK_PICTURE, P(&kId1), P(&p));
                    tagCRPXPICTURE empty{};
                    w.WriteAif(RTOK_PICTURE, P(&kId2), P(&empty));
                  },
                  B({20, 0, 15, 2, 1, 0x22, 2, 0, 0, 0, 0, 0, 1, 0, 0, 0, 0, 0, 20, 0, 3, 2, 2, 0})},
        WriteCase{"object control", 0,
                  [](CWriteSIF& w) {
                    tagCRPCONTROLA c{};
                    c.fields.value0 = 1;
                    c.value = 2;
                    c.value2 = 3;
                    c.value3 = 4;
                    c.bytes[7] = 5;
                    c.data = reinterpret_cast<const uint8_t*>("xy");
                    c.dataLength = 2;
                    w.WriteAif(RTOK_CONTROL, P(&c), 0);
                  },
                  B({20, 2, 23, 1, 1, 0, 2, 0, 0, 0, 3, 0, 4, 0, 0, 0, 0, 0, 0, 0, 0, 5, 2, 0}) +
                      S("xy")},
        WriteCase{"script", 0, [](CWriteSIF& w) { w.WriteAif(RTOK_SCRIPT, P("js"), 0x10002); },
                  B({20, 3, 2}) + S("js")},
        WriteCase{"record-level tokens are left out of a partial stream", 0,
                  [](CWriteSIF& w) {
                    for (unsigned t : {RTOK_MARK1, RTOK_TOGGLEA, RTOK_TOGGLEB, RTOK_MARK25,
                                       RTOK_MARK31, RTOK_MARK32}) {
                      w.WriteAif(t, 0, 0);
                    }
                    w.WriteAif(RTOK_RECORDID, P(&kId1), 0);
                    w.WriteAif(RTOK_RECORDID2, P(&kId1), 0);
                    for (unsigned t : {RTOK_VALUE3, RTOK_VALUE34, RTOK_VALUE35, RTOK_VALUE41,
                                       RTOK_VALUE46}) {
                      w.WriteAif(t, 1, 0);
                    }
                    w.WriteAif(RTOK_RAWDATA, P("r"), 1);
                  },
                  {}},
        WriteCase{"record-level tokens in a full stream", 1,
                  [](CWriteSIF& w) {
                    for (unsigned t : {RTOK_MARK1, RTOK_TOGGLEA, RTOK_TOGGLEB, RTOK_TOGGLEA,
                                       RTOK_MARK25, RTOK_MARK31, RTOK_MARK32}) {
                      w.WriteAif(t, 0, 0);
                    }
                    w.WriteAif(RTOK_RECORDID, P(&kId1), 0);
                    w.WriteAif(RTOK_RECORDID2, P(&kId2), 0);
                    w.WriteAif(RTOK_VALUE3, 0x01020304, 0);
                    w.WriteAif(RTOK_VALUE34, 0x10203, 0);
                    w.WriteAif(RTOK_VALUE35, 35, 0);
                    w.WriteAif(RTOK_VALUE41, 41, 0);
                    w.WriteAif(RTOK_VALUE46, 46, 0);
                    w.WriteAif(RTOK_RAWDATA, P("r"), 1);
                  },
                  B({10, 11, 12, 11, 14, 25, 14, 31, 14, 32, 20, 0x70, 2, 2, 1, 20, 0x72, 2, 2, 2,
                     20, 0x71, 4, 4, 3, 2, 1, 20, 0x75, 2, 3, 2, 20, 0x74, 4, 35, 0, 0, 0, 20,
                     0x76, 4, 41, 0, 0, 0, 20, 0x77, 2, 46, 0, 20, 0x78, 1, 'r'})},
        WriteCase{"unused and unknown tokens write nothing", 1,
                  [](CWriteSIF& w) {
                    for (unsigned t : {36u, 44u, 47u, 100u, 65535u}) w.WriteAif(t, 1, 1);
                    w.WriteAif(RTOK_END, 0, 0);  // no end-of-record function bound
                  },
                  {}},
        WriteCase{"null pointers write nothing", 1,
                  [](CWriteSIF& w) {
                    for (unsigned t : {RTOK_TEXT, RTOK_COMMENT, RTOK_GROUPIDS, RTOK_SCRIPT,
                                       RTOK_RAWDATA}) {
                      w.WriteAif(t, 0, 5);
                    }
                    for (unsigned t : {RTOK_RECORDID, RTOK_RECORDID2, RTOK_CHARFORMAT,
                                       RTOK_PARAFORMAT, RTOK_NOTE, RTOK_DESTINATION,
                                       RTOK_BOOKMARK, RTOK_CONTROL}) {
                      w.WriteAif(t, 0, 0);
                    }
                  },
                  {}}));

INSTANTIATE_TEST_SUITE_P(
    Links, Writer,
    ::testing::Values(
        WriteCase{"links and their out-of-line blocks", 0,
                  [](CWriteSIF& w) {
                    const tagCRPLINKA first = Link("jump", "d", "T1");
                    const tagCRPLINKA plain = Link("Mine");
                    const tagCRPLINKA second = Link("Inter Corpus Query", "", "T2");
                    w.WriteAif(RTOK_LINK, 0, 0);  // none open: nothing
                    w.WriteAif(RTOK_LINK, P(&first), P(&kId1));
                    w.WriteAif(RTOK_TEXT, P("go"), 2);
                    w.WriteAif(RTOK_LINK, 0, 0);
                    w.WriteAif(RTOK_LINK, 0, 0);
                    w.WriteAif(RTOK_LINK, P(&plain), 0);
                    w.WriteAif(RTOK_LINK, P(&second), 0);
                    w.WriteAif(RTOK_PARAEND, 0, 0);
                  },
                  B({19, 1, 9, 2, 1, 0x81, 0, 1, 0, 1, 0, 'd'}) + S("go") + B({19, 0, 0}) +
                      B({19, 1, 10, 0, 4}) + S("Mine") + B({0, 0, 0, 0}) +
                      B({19, 1, 7, 0, 0x81, 3, 2, 0, 0, 0}) + B({4}) +
                      B({23, 0, 4, 1, 0, 7, 0, 'T', '1', 23, 1, 2, 1, 0}) +
                      B({23, 0, 4, 2, 0, 7, 0, 'T', '2', 23, 1, 2, 2, 0})},
        WriteCase{"notes", 0,
                  [](CWriteSIF& w) {
                    const tagCRPLINKA popup = Link("POPUP", "", "x");
                    const tagCRPLINKA jump = Link("Jump", "ab");
                    const tagCRPLINKA empty = Link("");
                    w.WriteAif(RTOK_NOTE, P(&popup), 0);
                    w.WriteAif(RTOK_NOTE, P(&jump), 0);
                    w.WriteAif(RTOK_NOTE, P(&empty), 0);
                    w.WriteAif(RTOK_LINK, 0, 0);  // notes open no link
                  },
                  B({19, 2, 5, 0x80, 1, 0, 0, 0}) + B({19, 2, 11, 4}) + S("Jump") +
                      B({0, 0, 2, 0}) + S("ab") + B({19, 2, 5, 0, 0, 0, 0, 0}) +
                      B({23, 0, 4, 1, 0, 6, 0, 'x', 23, 1, 2, 1, 0})},
        WriteCase{"an empty target still gets its block", 0,
                  [](CWriteSIF& w) {
                    const tagCRPLINKA note = Link("Popup", "", "");
                    w.WriteAif(RTOK_NOTE, P(&note), 0);
                  },
                  B({19, 2, 5, 0x80, 1, 0, 0, 0, 23, 0, 4, 1, 0, 5, 0, 23, 1, 2, 1, 0})}));

// Group ids: a new id joins a block only while at least 18 bytes are free.
TEST(Writer, GroupBlocksHoldAtMost127Bytes) {
  struct {
    tagCRPID id;  // repeated: fixes the compressed size of every id
    unsigned count;
    std::vector<unsigned> perBlock;
  } cases[] = {
      // 8 bytes an id (flag, 3 base-128 bytes, 4 bytes): 14 fit before fewer
      // than 18 bytes are left free.
      {{{0x20407F, 0x204080, 0, 0}}, 20, {14, 6}},
      // 9 bytes an id: 13 and 7.
      {{{0x204080, 0x204080, 0, 0}}, 20, {13, 7}},
      {{{1, 0, 0, 0}}, 1, {1}},
      {{{0, 0, 0, 0}}, 200, {110, 90}},
      {{{0, 0, 0, 0}}, 0, {}},
  };
  for (const auto& c : cases) {
    const std::vector<tagCRPID> ids(c.count, c.id);
    CCollector out;
    {
      CWriteSIF writer;
      writer.Construct(&out, nullptr, 0);
      writer.WriteAif(RTOK_GROUPIDS, P(ids.data()), ids.size());
      writer.FlushSif();
    }
    const auto decoded = siftest::Decode(out.bytes);
    std::vector<unsigned> perBlock;
    for (const auto& t : decoded.tokens) {
      EXPECT_EQ(t.type, RTOK_GROUPIDS);
      perBlock.push_back(static_cast<unsigned>(t.ids.size()));
    }
    EXPECT_EQ(perBlock, c.perBlock) << siftest::IDText(c.id) << " x" << c.count;
    // Every block keeps the one-byte length form.
    for (size_t at = 0; at < out.bytes.size(); at += 3 + out.bytes[at + 2]) {
      EXPECT_EQ(out.bytes[at], SIF_GROUPBLOCK);
      EXPECT_LE(out.bytes[at + 2], 127);
    }
  }
}

TEST(Writer, BuffersAndFlushesAt512Bytes) {
  CCollector out;
  {
    CWriteSIF writer;
    writer.Construct(&out, nullptr, 0);
    writer.FlushSif();
    EXPECT_TRUE(out.writes.empty());  // an empty record calls no writer
    const std::string text(513, 't');
    writer.WriteAif(RTOK_TEXT, P(text.data()), text.size());
    EXPECT_EQ(out.writes, std::vector<unsigned>{512});
    writer.FlushSif();
    EXPECT_EQ(out.writes, (std::vector<unsigned>{512, 1}));
    writer.WriteAif(RTOK_PARAEND, 0, 0);
  }
  // The destructor hands on what is left.
  EXPECT_EQ(out.writes, (std::vector<unsigned>{512, 1, 1}));
  EXPECT_EQ(out.bytes.back(), SIF_PARAEND);
}

// Owners add raw bytes of their own between tokens (the page reader marks
// hits and excerpts with codes 11 and 12); they share the one buffer.
TEST(Writer, OwnersAppendRawBytes) {
  CCollector out;
  {
    CWriteSIF writer;
    writer.Construct(&out, nullptr, 0);
    writer.WriteChar(SIF_TOGGLEA);
    writer.WriteAif(RTOK_TEXT, P("hit"), 3);
    writer.WriteChar(SIF_TOGGLEA);
    const std::string raw(600, 'r');
    writer.WriteBlock(raw.data(), raw.size());
    EXPECT_EQ(out.writes, std::vector<unsigned>{512});
    writer.WriteChar(SIF_TOGGLEB);
  }
  EXPECT_EQ(out.writes, (std::vector<unsigned>{512, 94}));
  EXPECT_EQ(out.bytes, B({11}) + S("hit") + B({11}) + S(std::string(600, 'r')) + B({12}));
}

TEST(Writer, RefusedWriteRaisesAndIsNotRetriedByTheDestructor) {
  CCollector out;
  out.refuseAt = 1;
  {
    CWriteSIF writer;
    writer.Construct(&out, nullptr, 0);
    writer.WriteAif(RTOK_TEXT, P("abc"), 3);
    EXPECT_EQ(RaisedAt([&] { writer.FlushSif(); }), 1550) << "a refused write went unreported";
    out.refuseAt = 0;
  }  // must neither throw nor write
  EXPECT_TRUE(out.writes.empty());

  // A refusal in the destructor is swallowed.
  CCollector late;
  late.refuseAt = 1;
  {
    CWriteSIF writer;
    writer.Construct(&late, nullptr, 0);
    writer.WriteAif(RTOK_TEXT, P("abc"), 3);
  }
  EXPECT_TRUE(late.writes.empty());
}

TEST(Writer, WithoutAWriterRecord) {
  {
    CWriteSIF writer;
    writer.WriteAif(RTOK_TEXT, P("abc"), 3);
  }  // writes nothing, throws nothing
  CWriteSIF writer;
  writer.WriteAif(RTOK_TEXT, P("abc"), 3);
  EXPECT_EQ(arbortest::Raised([&] { writer.FlushSif(); }).GetType(), 1);
  CWriteSIF empty;
  EXPECT_NO_THROW(empty.FlushSif());
}

TEST(Writer, BlocksTooLongForTheirLengthAreRefusedWhole) {
  const std::string big(70000, 'b');
  struct {
    const char* name;
    std::function<void(CWriteSIF&)> token;
    uint16_t place;
  } cases[] = {
      {"script", [&](CWriteSIF& w) { w.WriteAif(RTOK_SCRIPT, P(big.data()), 32768); }, 1552},
      {"raw data", [&](CWriteSIF& w) { w.WriteAif(RTOK_RAWDATA, P(big.data()), 40000); }, 1553},
      {"link data",
       [&](CWriteSIF& w) {
         tagCRPLINKA l = Link("Jump");
         l.data = reinterpret_cast<const uint8_t*>(big.data());
         l.dataLength = 32762;  // one byte more than a block holds
         w.WriteAif(RTOK_LINK, P(&l), 0);
       },
       1554},
      {"link target",
       [&](CWriteSIF& w) {
         tagCRPLINKA l = Link("Jump");
         l.target = reinterpret_cast<const uint8_t*>(big.data());
         l.targetLength = 65530;
         w.WriteAif(RTOK_LINK, P(&l), 0);
       },
       1555},
      {"object control",
       [&](CWriteSIF& w) {
         tagCRPCONTROLA c{};
         c.data = reinterpret_cast<const uint8_t*>(big.data());
         c.dataLength = 110;
         w.WriteAif(RTOK_CONTROL, P(&c), 0);
       },
       1556},
  };
  for (const auto& c : cases) {
    CCollector out;
    CWriteSIF writer;
    writer.Construct(&out, nullptr, 1);
    writer.WriteAif(RTOK_PARAEND, 0, 0);
    EXPECT_EQ(RaisedAt([&] { c.token(writer); }), c.place) << c.name;
    writer.FlushSif();
    EXPECT_EQ(out.bytes, B({4})) << c.name << ": nothing of the refused block is written";
  }
  // The largest ones that fit are written.
  CCollector out;
  CWriteSIF writer;
  writer.Construct(&out, nullptr, 1);
  writer.WriteAif(RTOK_SCRIPT, P(big.data()), 32767);
  tagCRPLINKA l = Link("Jump");
  l.target = reinterpret_cast<const uint8_t*>(big.data());
  l.targetLength = 65529;
  writer.WriteAif(RTOK_LINK, P(&l), 0);
  writer.FlushSif();
  const auto decoded = siftest::Decode(out.bytes);
  ASSERT_FALSE(decoded.failed);
  ASSERT_EQ(decoded.tokens.size(), 2u);
  EXPECT_EQ(decoded.tokens[0].bytes.size(), 32767u);
  EXPECT_EQ(decoded.tokens[1].target.size(), 65529u);
}

// A record-function table ends each record with token 0 and resets the
// per-record state; without one the state carries on.
struct CRecordLog : tagCRPRECORDFUNC {
  std::vector<std::string> calls;
  CCollector* out = nullptr;
  CRecordLog() : tagCRPRECORDFUNC{&End, &Second, &First} {}
  static uint16_t End(tagCRPRECORDFUNC* self) {
    auto* me = static_cast<CRecordLog*>(self);
    me->calls.push_back("end after " + std::to_string(me->out->bytes.size()));
    return 0;
  }
  static uint16_t Second(tagCRPRECORDFUNC* self, const tagCRPID* id) {
    static_cast<CRecordLog*>(self)->calls.push_back("second " + siftest::IDText(*id));
    return 0;
  }
  static uint16_t First(tagCRPRECORDFUNC* self, const tagCRPID* id) {
    static_cast<CRecordLog*>(self)->calls.push_back("id " + siftest::IDText(*id));
    return 0;
  }
};

void OneRecord(CWriteSIF& w) {
  tagCRPCHARA c = Chara(1);
  c.attributes[0] = 1;
  const tagCRPLINKA note = Link("Popup", "", "t");
  w.WriteAif(RTOK_RECORDID, P(&kId1), 0);
  w.WriteAif(RTOK_CHARFORMAT, P(&c), 0);
  w.WriteAif(RTOK_HEADING, 1, 0);
  w.WriteAif(RTOK_FIELD, 1, P(&kId2));
  w.WriteAif(RTOK_TABLESTART, 0, 0);
  w.WriteAif(RTOK_NOTE, P(&note), 0);
}

TEST(Writer, EndOfRecordResetsTheRecordState) {
  CCollector out;
  CRecordLog log;
  log.out = &out;
  {
    CWriteSIF writer;
    writer.Construct(&out, &log, 0);
    OneRecord(writer);
    writer.WriteAif(RTOK_RECORDID2, P(&kId2), 0);
    writer.WriteAif(RTOK_END, 0, 0);
    OneRecord(writer);
    writer.WriteAif(RTOK_END, 0, 0);
  }
  const Bytes record = B({14, 1, 7, 16, 0, 2, 2, 2, 21, 0, 0, 19, 2, 5, 0x80, 1, 0, 0, 0}) +
                       B({23, 0, 4, 1, 0, 6, 0, 't', 23, 1, 2, 1, 0});
  EXPECT_EQ(siftest::Hex(out.bytes.data(), out.bytes.size()),
            siftest::Hex(record.data(), record.size()) + " " +
                siftest::Hex(record.data(), record.size()));
  EXPECT_EQ(log.calls, (std::vector<std::string>{"id 1.0.0.0", "second 2.0.0.0", "end after 32",
                                                 "id 1.0.0.0", "end after 64"}));
}

TEST(Writer, WithoutEndOfRecordTheStateCarriesOver) {
  CCollector out;
  {
    CWriteSIF writer;
    writer.Construct(&out, nullptr, 0);
    OneRecord(writer);
    writer.FlushSif();
    OneRecord(writer);
    writer.FlushSif();
  }
  // The second record repeats only what the carried state does not cover:
  // the table start (no table end was seen in the first) is not repeated
  // either, and its note's block is the record's second.
  const Bytes first = B({14, 1, 7, 16, 0, 2, 2, 2, 21, 0, 0, 19, 2, 5, 0x80, 1, 0, 0, 0}) +
                      B({23, 0, 4, 1, 0, 6, 0, 't', 23, 1, 2, 1, 0});
  const Bytes second = B({19, 2, 5, 0x80, 2, 0, 0, 0}) + B({23, 0, 4, 2, 0, 6, 0, 't', 23, 1, 2, 2, 0});
  EXPECT_EQ(siftest::Hex(out.bytes.data(), out.bytes.size()),
            siftest::Hex(first.data(), first.size()) + " " +
                siftest::Hex(second.data(), second.size()));
}

TEST(Writer, ManyOpenFieldsGrowTheIdList) {
  CCollector out;
  CWriteSIF writer;
  writer.Construct(&out, nullptr, 0);
  std::vector<tagCRPID> ids;
  for (uint32_t i = 1; i <= 25; ++i) ids.push_back(tagCRPID{{i, 0, 0, 0}});
  for (const auto& id : ids) writer.WriteAif(RTOK_FIELD, 1, P(&id));
  for (const auto& id : ids) writer.WriteAif(RTOK_FIELD, 1, P(&id));  // all still open
  writer.WriteAif(RTOK_FIELD, 0, P(&ids[3]));
  const tagCRPID another{{99, 0, 0, 0}};
  writer.WriteAif(RTOK_FIELD, 1, P(&another));  // takes the freed slot
  for (const auto& id : ids) writer.WriteAif(RTOK_FIELD, 0, P(&id));
  writer.WriteAif(RTOK_FIELD, 0, P(&another));
  writer.FlushSif();
  const auto decoded = siftest::Decode(out.bytes);
  unsigned opened = 0, closed = 0;
  for (const auto& t : decoded.tokens) (t.value1 ? opened : closed)++;
  EXPECT_EQ(opened, 26u);
  EXPECT_EQ(closed, 26u);
}

TEST(Writer, ServerWriterRecordPassesPiecesOn) {
  struct Seen {
    std::vector<std::string> calls;
  } seen;
  auto callback = [](uintptr_t data, const tagCRPID* record, const void* bytes,
                     uint32_t count) -> uint16_t {
    reinterpret_cast<Seen*>(data)->calls.push_back(
        siftest::IDText(*record) + ":" + std::string(static_cast<const char*>(bytes), count));
    return 1;
  };
  const tagCRPID record{{5, 6, 7, 8}};
  WRITESRVSIF out(callback, reinterpret_cast<uintptr_t>(&seen), &record);
  {
    CWriteSIF writer;
    writer.Construct(&out, nullptr, 0);
    writer.WriteAif(RTOK_TEXT, P("hello"), 5);
    writer.FlushSif();
    writer.WriteAif(RTOK_TEXT, P("!"), 1);
  }
  EXPECT_EQ(seen.calls, (std::vector<std::string>{"5.6.7.8:hello", "5.6.7.8:!"}));
  EXPECT_EQ(out.m_total, 6u);
}

}  // namespace
