// Tokens written by the writer read back as the same tokens.
#include <gtest/gtest.h>

#include <random>
#include <string>
#include <vector>

#include "shared/sif/sif_testutil.h"

namespace {

using siftest::Bytes;
using siftest::Decode;
using siftest::Encode;
using siftest::Texts;
using siftest::Token;
using siftest::Tokens;
using siftest::Scalar;
using siftest::Data;
using siftest::IdToken;
using siftest::Mark;
using siftest::Groups;
using siftest::LinkToken;
using siftest::LinkEnd;

const tagCRPID kA{{1, 2, 3, 4}};
const tagCRPID kB{{0x20407F, 0x204080, 0, 7}};
const tagCRPID kC{{0xFFFFFFFF, 0, 1, 0}};

// A record that uses every token a reader delivers, in the order a reader
// delivers it (paragraph formats just before the code that ends their
// paragraph, text cut at 512 bytes).
Tokens EveryToken() {
  Tokens r;
  r.push_back(Scalar(RTOK_MARK1));
  r.push_back(IdToken(RTOK_RECORDID, kA));
  r.push_back(IdToken(RTOK_RECORDID2, kB));
  r.push_back(Scalar(RTOK_VALUE3, 0xFEDCBA98));
  r.push_back(Scalar(RTOK_VALUE34, 34));
  r.push_back(Scalar(RTOK_VALUE35, 35));
  r.push_back(Scalar(RTOK_VALUE41, 41));
  r.push_back(Scalar(RTOK_VALUE46, 46));
  r.push_back(Scalar(RTOK_HEADING, 1));
  r.push_back(Data(RTOK_TEXT, "Heading text"));
  r.push_back(Scalar(RTOK_HEADING, 0));
  r.push_back(IdToken(RTOK_PARASTYLE, kC));
  Token para;
  para.type = RTOK_PARAFORMAT;
  para.para.size = kCRPPARASize;
  // Bits 0 to 16 are all set, and ParagraphFormat looks at the mask and not at the values, so
  // fields left at zero are written too and have to come back as present.
  para.para.mask = 0x1FFFF;
  // Only the low byte is written: -100 goes out as 0x9C and has to be read back as a signed byte
  // to match.
  para.para.value1 = -100;
  para.para.value2 = 2;
  para.para.value10 = 10;
  para.para.tabCount = 3;
  para.para.tabs[2] = {900, 2};
  para.para.groups[2] = {1, 2, 3, 4};
  para.para.group15 = {5, 6, 7};
  para.para.flag16 = 1;
  r.push_back(para);
  r.push_back(Scalar(RTOK_PARAEND));
  r.push_back(Scalar(RTOK_TOGGLEA, 1));
  r.push_back(Scalar(RTOK_TOGGLEB, 1));
  // Character formats change one thing at a time, as a reader reports them.
  tagCRPCHARA c{};
  c.size = kCRPCHARASize;
  // Each call stores a copy of the whole of c, so changes add up from token to token. The writer
  // compares each copy with the format it last wrote and puts out only the difference.
  auto format = [&r, &c] {
    Token t;
    t.type = RTOK_CHARFORMAT;
    t.chara = c;
    r.push_back(t);
  };
  c.mask |= 1;
  c.attributes[0] = 1;
  format();
  c.mask |= 1u << 3;
  format();
  c.mask |= 1u << 8;
  strcpy(c.fontName, "Times New Roman");
  c.fontByte1 = 3;
  c.fontByte2 = 4;
  format();
  c.mask |= 1u << 10;
  c.value10 = 70000;
  format();
  c.mask |= 1u << 12;
  c.value12 = 12;
  format();
  r.push_back(Data(RTOK_TEXT, "styled"));
  // Attribute 0 goes from on to off here and to absent in the next step, escape codes 2 and 3
  // after the 1 of the first format. The three states have to stay distinct.
  c.attributes[0] = 0;
  format();
  c.mask &= ~1u;
  format();
  c.mask &= ~(1u << 8);
  memset(c.fontName, 0, sizeof c.fontName);
  c.fontByte1 = c.fontByte2 = 0;
  format();
  c.mask &= ~(1u << 10);
  c.value10 = 0;
  format();
  r.push_back(IdToken(RTOK_CHARSTYLE, kB));
  r.push_back(Data(RTOK_TEXT, "in a style"));
  Token styleEnd;
  styleEnd.type = RTOK_CHARSTYLE;
  styleEnd.null1 = true;
  r.push_back(styleEnd);
  // The writer emits the same code for 1 and 0, so the 0 can come back only if the reader keeps
  // track of the toggle itself.
  r.push_back(Scalar(RTOK_TOGGLEA, 0));
  // One token with a count of 2 would write the same two tab codes, so the stream cannot keep the
  // grouping. Single tabs are the form that reads back.
  r.push_back(Scalar(RTOK_TABS, 1));
  r.push_back(Scalar(RTOK_TABS, 1));
  r.push_back(Scalar(RTOK_LINEEND));
  r.push_back(Scalar(RTOK_HARDSPACE));
  r.push_back(Scalar(RTOK_PAGEBREAK));
  r.push_back(Scalar(RTOK_MARK25));
  r.push_back(Scalar(RTOK_MARK31));
  r.push_back(Scalar(RTOK_MARK32));
  r.push_back(Mark(RTOK_FIELD, 1, kA));
  r.push_back(Mark(RTOK_HIGHLIGHTER, 1, kA));
  // The three texts stand in the stream as one unbroken run of 1025 bytes and have to come back as
  // 512, 512 and 1.
  r.push_back(Data(RTOK_TEXT, std::string(512, 'x')));
  r.push_back(Data(RTOK_TEXT, std::string(512, 'y')));
  r.push_back(Data(RTOK_TEXT, "z"));
  r.push_back(Mark(RTOK_HIGHLIGHTER, 0, kA));
  r.push_back(Mark(RTOK_FIELD, 0, kA));
  r.push_back(IdToken(RTOK_BOOKMARK, kB));
  r.push_back(IdToken(RTOK_DESTINATION, kC));
  r.push_back(Groups({kA, kB, kC}));
  r.push_back(Groups({tagCRPID{}}));
  // The count of 20 takes in the literal's closing zero byte after 19 written characters. Unlike
  // text, comment bytes below 0x20 are kept as they are.
  r.push_back(Data(RTOK_COMMENT, std::string("comment\0with codes\x04", 20)));
  // 300 does not fit in one byte, so this block needs the longer form of the length.
  r.push_back(Data(RTOK_SCRIPT, std::string(300, '\x01')));
  r.push_back(Data(RTOK_RAWDATA, "raw"));
  r.push_back(Scalar(RTOK_GENERATED, 200));
  Token picture;
  picture.type = RTOK_PICTURE;
  picture.id = kC;
  picture.picture.size = kCRPXPICTURESize;
  picture.picture.fields.value0 = 1;
  // Only the last member is nonzero, yet the group is written whole. The flag byte becomes 0x01 |
  // 0x08 | 0x40 = 0x49, followed by 2 + 10 + 10 bytes.
  picture.picture.fields.groups[1] = {0, 0, 0, 9};
  picture.picture.fields.group = {0, 1, 0};
  r.push_back(picture);
  r.push_back(Scalar(RTOK_TABLESTART));
  Token table;
  table.type = RTOK_TABLEFORMAT;
  table.table.size = kCRPTABLESize;
  table.table.mask = 0x1FFF5;
  table.table.columns = 32;
  for (unsigned i = 0; i < 32; ++i) table.table.widths[i] = static_cast<uint16_t>(i * 100);
  table.table.tableByte = 1;
  table.table.values[3] = 3;
  table.table.groups[5] = {1, 1, 1, 1};
  table.table.group16 = {2, 2, 2};
  r.push_back(table);
  // The writer keeps the two high bytes and bits 0 and 1: here 1, 2 and both bits on. Bits 2 to 15
  // are not written, so they have to be zero to read back.
  r.push_back(Scalar(RTOK_CELL, 0x01020003));
  Token cell;
  cell.type = RTOK_CELLFORMAT;
  cell.cell.size = kCRPCELLSize;
  cell.cell.mask = 0x70000 | (1u << 12) | 2;
  cell.cell.value = 77;
  cell.cell.groups[1] = {4, 4, 4, 4};
  cell.cell.flag17 = 1;
  r.push_back(cell);
  r.push_back(Data(RTOK_TEXT, "cell"));
  r.push_back(Scalar(RTOK_CELLBREAK));
  r.push_back(Scalar(RTOK_ROWBREAK));
  r.push_back(Scalar(RTOK_TABLEEND));
  r.push_back(LinkToken(RTOK_LINK, "Jump", "link data", "target text", &kA));
  r.push_back(Data(RTOK_TEXT, "link"));
  r.push_back(LinkEnd());
  r.push_back(LinkToken(RTOK_LINK, "My Own Kind", "", nullptr, nullptr));
  r.push_back(LinkEnd());
  // A note does not open a link, so no link end follows it. The zero byte in the data is kept
  // because data goes by its length.
  r.push_back(LinkToken(RTOK_NOTE, "Popup", std::string("\0\1", 2), "popup text", nullptr));
  r.push_back(LinkToken(RTOK_NOTE, "Inter Corpus Jump", "", "", nullptr));
  r.push_back(LinkToken(RTOK_LINK, "Inter Corpus Object", "x", "\x06\x07", &kC));
  // Paragraph formats come before the first out-of-line block.
  Token last;
  last.type = RTOK_PARAFORMAT;
  last.para.size = kCRPPARASize;
  last.para.mask = 1u << 9;
  last.para.tabCount = 40;
  r.push_back(last);
  return r;
}

TEST(RoundTrip, EveryTokenReadsBackAsWritten) {
  const Tokens tokens = EveryToken();
  const Bytes bytes = Encode(tokens);
  // The expected tokens are the same for each piece size, so where the bytes are cut must not
  // show. A size of 1 splits every code that is longer than one byte.
  for (unsigned piece : {1024u, 1u, 13u}) {
    const auto decoded = Decode(bytes, piece);
    ASSERT_FALSE(decoded.failed) << decoded.position;
    EXPECT_EQ(Texts(decoded.tokens), Texts(tokens)) << "piece " << piece;
  }
}

// Random token sequences: whatever the writer makes of them, reading its
// bytes and writing the tokens again gives the same tokens (texts joined: a
// paragraph's blocks stand where its format token came, but a reader reports
// the format at the paragraph's end, so the cut in the text may move).
class CRandomTokens {
 public:
  // The seed in a failure message is enough to build the same sequence again, as all choices draw
  // from this one generator.
  explicit CRandomTokens(uint32_t seed) : m_random(seed) {}

  Tokens Make(unsigned count) {
    Tokens r;
    for (unsigned i = 0; i < count; ++i) r.push_back(One());
    return r;
  }

 private:
  uint32_t Below(uint32_t n) { return n ? m_random() % n : 0; }
  uint32_t Value() {
    // A quarter each of zero, small numbers, values around 0x204080 and full 32-bit numbers. Plain
    // random words would hardly ever be zero, and the writer leaves out zero fields of pictures.
    switch (Below(4)) {
      case 0:
        return 0;
      case 1:
        return Below(200);
      case 2:
        return 0x20407F + Below(3);
      default:
        return static_cast<uint32_t>(m_random());
    }
  }
  tagCRPID Id() { return tagCRPID{{Value(), Value(), Value(), Value()}}; }
  // Four possible ids, so that opens and closes often meet the same one; with ids from Id() a
  // close would rarely find its open and Mark would write nothing.
  tagCRPID SmallId() { return tagCRPID{{1 + Below(4), 0, 0, 0}}; }
  std::string RandomBytes(unsigned max) {
    std::string s(Below(max + 1), 0);
    for (char& c : s) c = static_cast<char>(Below(256));
    return s;
  }
  tagCRPGROUPA GroupA() {
    return Below(2) ? tagCRPGROUPA{} : tagCRPGROUPA{uint16_t(Value()), uint16_t(Value()), Value(), uint16_t(Value())};
  }
  tagCRPGROUPB GroupB() {
    return Below(2) ? tagCRPGROUPB{} : tagCRPGROUPB{uint16_t(Value()), Value(), Value()};
  }

  Token One() {
    Token t;
    t.type = static_cast<uint16_t>(Below(RTOK_COUNT + 2));
    t.value1 = Value();
    t.value2 = Value();
    switch (t.type) {
      case RTOK_END:
        // An end token in the middle could finish the record and reset the writer's state.
        t.type = RTOK_PARAEND;
        break;
      case RTOK_TABS:
        // The writer puts out one byte per count, so a full random value could mean billions of
        // tabs.
        t.value1 = Below(4);
        break;
      case RTOK_HEADING:
        t.value1 = Below(2);
        break;
      case RTOK_TEXT:
        // One text in eight may run to 1200 bytes, well past the 512 at which a reader cuts.
        // Control bytes in it come back as blanks.
        t = Data(RTOK_TEXT, RandomBytes(Below(8) ? 20 : 1200));
        break;
      case RTOK_COMMENT:
      case RTOK_SCRIPT:
      case RTOK_RAWDATA:
        t = Data(t.type, RandomBytes(Below(8) ? 30 : 600));
        break;
      case RTOK_RECORDID:
      case RTOK_RECORDID2:
      case RTOK_PARASTYLE:
      case RTOK_DESTINATION:
      case RTOK_BOOKMARK:
        t = IdToken(t.type, Id());
        break;
      case RTOK_CHARSTYLE:
        t = IdToken(t.type, Id());
        t.null1 = Below(2);
        break;
      case RTOK_GROUPIDS: {
        std::vector<tagCRPID> ids(Below(40));
        for (auto& id : ids) id = Id();
        t = Groups(ids);
        break;
      }
      case RTOK_FIELD:
      case RTOK_HIGHLIGHTER:
        t = Mark(t.type, static_cast<int>(Below(3)), SmallId());
        break;
      case RTOK_CHARFORMAT: {
        t.chara.mask = Value() & 0x1FFF;
        for (auto& a : t.chara.attributes) a = static_cast<uint8_t>(Below(3));
        const char* fonts[] = {"Arial", "ARIAL", "Courier", ""};
        strcpy(t.chara.fontName, fonts[Below(4)]);
        t.chara.fontByte1 = static_cast<uint8_t>(Below(2));
        t.chara.value9 = static_cast<uint16_t>(Below(3));
        t.chara.value10 = Below(3);
        t.chara.value11 = Value();
        t.chara.value12 = static_cast<uint16_t>(Value());
        break;
      }
      case RTOK_PARAFORMAT: {
        tagCRPPARA& p = t.para;
        p.mask = Value();
        p.value1 = static_cast<int16_t>(Value());
        p.value2 = static_cast<uint16_t>(Value());
        p.value9 = static_cast<uint16_t>(Value());
        p.tabCount = static_cast<uint16_t>(Below(45));
        for (auto& tab : p.tabs) tab = {static_cast<uint16_t>(Value()), static_cast<uint8_t>(Value())};
        for (auto& g : p.groups) g = GroupA();
        p.group15 = GroupB();
        p.flag16 = static_cast<uint8_t>(Value());
        break;
      }
      case RTOK_TABLEFORMAT: {
        tagCRPTABLE& tb = t.table;
        tb.mask = Value();
        tb.columns = static_cast<uint8_t>(Below(40));
        for (auto& w : tb.widths) w = static_cast<uint16_t>(Value());
        tb.tableByte = static_cast<uint8_t>(Value());
        for (auto& v : tb.values) v = static_cast<uint16_t>(Value());
        for (auto& g : tb.groups) g = GroupA();
        tb.group16 = GroupB();
        break;
      }
      case RTOK_CELLFORMAT: {
        tagCRPCELL& c = t.cell;
        c.mask = Value();
        c.value = static_cast<uint16_t>(Value());
        c.cellByte = static_cast<uint8_t>(Value());
        for (auto& g : c.groups) g = GroupA();
        c.group16 = GroupB();
        c.flag17 = static_cast<uint8_t>(Value());
        c.flag18 = static_cast<uint8_t>(Value());
        break;
      }
      case RTOK_PICTURE:
        t.id = Id();
        t.picture.fields.value0 = static_cast<uint16_t>(Value());
        t.picture.fields.groups[Below(4)] = GroupA();
        t.picture.fields.group = GroupB();
        break;
      case RTOK_LINK:
      case RTOK_NOTE: {
        // Link ends come whether or not a link is open; the writer drops those that have nothing
        // to end.
        if (t.type == RTOK_LINK && Below(3) == 0) {
          t = LinkEnd();
          break;
        }
        const char* names[] = {"Jump", "popup", "PROGRAM", "Other", ""};
        const std::string target = RandomBytes(40);
        const tagCRPID to = Id();
        t = LinkToken(t.type, names[Below(5)], RandomBytes(20), Below(2) ? target.c_str() : nullptr,
                      Below(2) ? &to : nullptr);
        // A C string can be read only up to its first zero byte, so the target is set again from
        // the whole string.
        if (t.hasTarget) t.target.assign(target.begin(), target.end());
        break;
      }
      case RTOK_CONTROL:
        t.type = RTOK_HARDSPACE;  // no reader delivers it
        break;
      default:
        break;
    }
    return t;
  }

  std::mt19937 m_random;
};

TEST(RoundTrip, WriterOutputIsAFixedPointOfReadAndWrite) {
  for (uint32_t seed = 1; seed <= 300; ++seed) {
    CRandomTokens random(seed);
    const Tokens tokens = random.Make(60);
    // The random tokens themselves are not compared: the writer blanks control bytes and drops
    // such things as cells outside a table or marks opened twice. The first decode is the settled
    // form, and that has to survive another round.
    const auto first = Decode(Encode(tokens));
    ASSERT_FALSE(first.failed) << "seed " << seed << " at " << first.position;
    const auto second = Decode(Encode(first.tokens), 1 + seed % 17);
    ASSERT_FALSE(second.failed) << "seed " << seed << " at " << second.position;
    ASSERT_EQ(siftest::JoinedTexts(second.tokens), siftest::JoinedTexts(first.tokens))
        << "seed " << seed;
  }
}

}  // namespace
