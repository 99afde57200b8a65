/*
 * Checks the defaults, merging and comparison of the attribute records with hand-made records,
 * then checks the paragraph mask against the record stream. The table-driven test holds each case
 * as a lambda that builds its own records and returns whether the expectation held. The last test
 * takes one paragraph field at a time through merge, writer and decoder, so a bit that meant
 * different fields on the two sides would show up.
 */
#include "common/attr.h"

#include <gtest/gtest.h>

#include <cstring>
#include <functional>

#include "shared/sif/sif_testutil.h"

namespace {

tagCRPCHARA DefaultChar() {
  tagCRPCHARA c;
  FltSetDefaultCharAttr(&c);
  return c;
}

tagCRPPARA DefaultPara() {
  tagCRPPARA p;
  FltSetDefaultParaAttr(&p);
  return p;
}

// Bit 0 brings the column count and the first three widths into the comparison, bit 15 brings in
// groups[5]. All the width slots are filled, from 100 upwards, so a case can alter those beyond
// the count and expect them to be ignored.
tagCRPTABLE ThreeColumns() {
  tagCRPTABLE t;
  FltSetDefaultTableFormat(&t);
  t.mask = 1u << 0 | 1u << 15;
  t.columns = 3;
  for (unsigned i = 0; i < kSIFMaxColumns; ++i) t.widths[i] = static_cast<uint16_t>(100 + i);
  return t;
}

TEST(AttrTest, Defaults) {
  const tagCRPCHARA c = DefaultChar();
  EXPECT_EQ(c.size, 60);
  EXPECT_EQ(c.mask, 0u);
  EXPECT_STREQ(c.fontName, "Times New Roman");
  EXPECT_EQ(c.fontByte1, 1);
  EXPECT_EQ(c.fontByte2, 1);
  EXPECT_EQ(c.value9, 240);
  EXPECT_EQ(c.value10, 0x01000000u);
  EXPECT_EQ(c.value11, 0x01FFFFFFu);
  EXPECT_EQ(c.value12, 0);
  const tagCRPPARA p = DefaultPara();
  EXPECT_EQ(p.size, 238);
  EXPECT_EQ(p.mask, 0u);
  EXPECT_EQ(p.value3, 1);
  EXPECT_EQ(p.value2, 0);
  EXPECT_EQ(p.tabCount, 0);
}

// Each case prepares two records and names the expected comparison result;
// merges are checked field by field in the case's own check.
TEST(AttrTest, CompareAndMergeCases) {
  struct Case {
    const char* what;
    std::function<bool()> holds;
  } cases[] = {
      {"two default character records are equal",
       [] {
         tagCRPCHARA a = DefaultChar(), b = DefaultChar();
         return FltIsEqualCharAttr(&a, &b) == 1;
       }},
      {"size 200 with bit 9 makes them differ",
       [] {
         tagCRPCHARA a = DefaultChar(), b = DefaultChar();
         b.value9 = 200;
         // The masks alone decide here: a has 0 and b has bit 9, so the comparison ends before it
         // looks at 240 against 200.
         b.mask |= 1u << 9;
         return FltIsEqualCharAttr(&a, &b) == 0;
       }},
      {"a field whose bit is clear is ignored",
       [] {
         tagCRPCHARA a = DefaultChar(), b = DefaultChar();
         b.value9 = 200;
         return FltIsEqualCharAttr(&a, &b) == 1;
       }},
      {"font names equal but for case are equal",
       [] {
         tagCRPCHARA a = DefaultChar(), b = DefaultChar();
         a.mask = b.mask = 1u << 8;
         std::strcpy(b.fontName, "TIMES new ROMAN");
         return FltIsEqualCharAttr(&a, &b) == 1;
       }},
      {"a font byte differs",
       [] {
         tagCRPCHARA a = DefaultChar(), b = DefaultChar();
         a.mask = b.mask = 1u << 8;
         b.fontByte2 = 7;
         return FltIsEqualCharAttr(&a, &b) == 0;
       }},
      {"merging only bit 8 changes font name, font bytes and mask",
       [] {
         tagCRPCHARA d = DefaultChar(), s;
         // The filler puts a foreign value in every source field, so a field copied without its
         // bit would show in the byte comparison below.
         std::memset(&s, 0x5A, sizeof s);
         s.mask = 1u << 8;
         std::strcpy(s.fontName, "Arial");
         s.fontByte1 = 3;
         s.fontByte2 = 4;
         d.mask = 1u << 2;
         FltMergeCharAttr(&d, &s);
         tagCRPCHARA e = DefaultChar();
         // Bit 2 was in the destination beforehand and must survive: 0x004 and 0x100 give 0x104.
         e.mask = 1u << 2 | 1u << 8;
         std::memcpy(e.fontName, s.fontName, sizeof e.fontName);
         e.fontByte1 = 3;
         e.fontByte2 = 4;
         return std::memcmp(&d, &e, sizeof d) == 0;
       }},
      {"merging mask bits above the fields changes only the mask",
       [] {
         tagCRPCHARA d = DefaultChar(), s;
         std::memset(&s, 0x5A, sizeof s);
         // Bits 13 to 31, just above the last character field at bit 12. The paragraph mask below
         // starts at bit 17 because its fields end at bit 16.
         s.mask = 0xFFFFE000u;
         FltMergeCharAttr(&d, &s);
         tagCRPCHARA e = DefaultChar();
         e.mask = 0xFFFFE000u;
         tagCRPPARA pd = DefaultPara(), ps;
         std::memset(&ps, 0x5A, sizeof ps);
         ps.mask = 0xFFFE0000u;
         FltMergeParaAttr(&pd, &ps);
         tagCRPPARA pe = DefaultPara();
         pe.mask = 0xFFFE0000u;
         return std::memcmp(&d, &e, sizeof d) == 0 && std::memcmp(&pd, &pe, sizeof pd) == 0;
       }},
      {"three tab stops that differ after the third are equal",
       [] {
         tagCRPPARA a = DefaultPara(), b = DefaultPara();
         const tagCRPTABSTOP stops[4] = {{720, 0}, {1440, 1}, {2160, 2}, {2880, 3}};
         FltSetTabs(&a, 3, stops);
         FltSetTabs(&b, 4, stops);
         // Lowering the count hides the fourth stop, which stays in b's slot 3 while a's slot 3 is
         // still zero. Slot 5 is made to differ as well, further beyond the count.
         b.tabCount = 3;
         b.tabs[5] = {9, 9};
         const bool same = FltIsEqualParaAttr(&a, &b) == 1;
         // Slot 2 is the third stop and inside the count, so changing its kind from 2 to 1 must be
         // noticed.
         b.tabs[2].kind = 1;
         return same && FltIsEqualParaAttr(&a, &b) == 0;
       }},
      {"a merged paragraph copies all 40 tab slots",
       [] {
         tagCRPPARA d = DefaultPara(), s = DefaultPara();
         for (unsigned i = 0; i < kFltMaxTabs; ++i) {
           s.tabs[i] = {static_cast<uint16_t>(i + 1), static_cast<uint8_t>(i)};
         }
         // Only two stops are announced although all 40 slots are filled, so a merge that stopped
         // at the count would fail the comparison.
         s.tabCount = 2;
         s.mask = 1u << 9;
         FltMergeParaAttr(&d, &s);
         return d.tabCount == 2 && std::memcmp(d.tabs, s.tabs, sizeof d.tabs) == 0 &&
                d.mask == (1u << 9);
       }},
      {"tables of 3 columns differing only in columns 4 to 32 are equal",
       [] {
         tagCRPTABLE a = ThreeColumns(), b = ThreeColumns();
         for (unsigned i = 3; i < kSIFMaxColumns; ++i) b.widths[i] = 1;
         return FltIsEqualTableFormat(&a, &b) == 1;
       }},
      {"tables differing in the block of bit 15, set in both, differ",
       [] {
         tagCRPTABLE a = ThreeColumns(), b = ThreeColumns();
         b.groups[5].dw = 77;  // the sixth group A is that of bit 15
         return FltIsEqualTableFormat(&a, &b) == 0;
       }},
      {"a group whose bit is clear in both is ignored",
       [] {
         tagCRPTABLE a = ThreeColumns(), b = ThreeColumns();
         b.groups[0].dw = 77;  // bit 10
         return FltIsEqualTableFormat(&a, &b) == 1;
       }},
      {"FltSetTabs of 50 stores 40",
       [] {
         tagCRPTABSTOP stops[50];
         for (unsigned i = 0; i < 50; ++i) stops[i] = {static_cast<uint16_t>(i), 0};
         tagCRPPARA p = DefaultPara();
         FltSetTabs(&p, 50, stops);
         return p.tabCount == 40 && p.mask == (1u << 9) && p.tabs[39].position == 39;
       }},
  };
  for (const Case& c : cases) EXPECT_TRUE(c.holds()) << c.what;
}

// Every paragraph mask bit names the same field here as in the record
// stream: a source with all fields set to distinct values, merged into a
// default record bit by bit, is written as exactly one paragraph block of
// the subtype that g_sifParaSubtypes gives, and reads back equal.
TEST(AttrTest, ParagraphBitsNameTheRecordStreamFields) {
  tagCRPPARA all = DefaultPara();
  all.value1 = 11;
  uint16_t* values[] = {&all.value2, &all.value3, &all.value4, &all.value5,
                        &all.value6, &all.value8, &all.value9, &all.value10};
  // The values run from 1000 for value2 to 1007 for value10, so a field exchanged with another
  // gives a different number.
  for (unsigned i = 0; i < std::size(values); ++i) *values[i] = static_cast<uint16_t>(1000 + i);
  all.tabCount = 2;
  all.tabs[0] = {720, 1};
  all.tabs[1] = {1440, 2};
  for (unsigned i = 0; i < 4; ++i) all.groups[i] = {static_cast<uint16_t>(i + 1), 2, 3, 4};
  all.group15 = {5, 6, 7};
  all.flag16 = 1;
  all.flag17 = 1;
  for (unsigned bit = 0; bit < kSIFParaFields; ++bit) {
    tagCRPPARA source = all;
    // The source holds every field but announces one, so the merged record takes over that field
    // alone and keeps the defaults elsewhere.
    source.mask = 1u << bit;
    tagCRPPARA merged = DefaultPara();
    FltMergeParaAttr(&merged, &source);
    ASSERT_EQ(merged.mask, 1u << bit);

    siftest::CCollector collector;
    {
      CWriteSIF writer;
      writer.Construct(&collector, nullptr, 0);
      writer.WriteAif(RTOK_PARAFORMAT, reinterpret_cast<uintptr_t>(&merged), 0);
      writer.FlushSif();
    }
    // An assertion rather than an expectation, because the checks below index the first three
    // bytes.
    ASSERT_GE(collector.bytes.size(), 3u) << bit;
    EXPECT_EQ(collector.bytes[0], SIF_PARABLOCK) << bit;
    EXPECT_EQ(collector.bytes[1], g_sifParaSubtypes[bit]) << bit;
    EXPECT_EQ(SifParaMaskBit(g_sifParaSubtypes[bit]), static_cast<int>(bit));
    // Byte 2 counts what follows the three leading bytes. A total of exactly 3 plus that count
    // leaves no room for a second block.
    EXPECT_EQ(collector.bytes.size(), 3u + collector.bytes[2]) << "one block for bit " << bit;

    const siftest::Decoded decoded = siftest::Decode(collector.bytes);
    ASSERT_FALSE(decoded.failed) << bit;
    tagCRPPARA read = DefaultPara();
    // Tells a stream without a paragraph token apart from one whose token carries an empty record.
    bool found = false;
    for (const siftest::Token& t : decoded.tokens) {
      if (t.type != RTOK_PARAFORMAT) continue;
      read = t.para;
      found = true;
    }
    ASSERT_TRUE(found) << bit;
    // The reader starts from an empty record; value 3 defaults to 1 here.
    read.size = merged.size;
    // For bit 2 value3 is the field under test, so what was read must stand.
    if (bit != 2) read.value3 = 1;
    // Equality includes the masks, so the decoded record must carry this one bit and no other.
    EXPECT_EQ(FltIsEqualParaAttr(&read, &merged), 1) << "bit " << bit;
  }
}

}  // namespace
