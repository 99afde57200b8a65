// The style format records: the checks before a record is used, the style
// block's exact bytes, and what a record looks like after a round trip
// through the stored form.
#include "server4/service/formats.h"

#include <gtest/gtest.h>

#include <cstring>
#include <functional>
#include <string>

#include "server4/service/serviceerrors.h"
#include "shared/coding.h"
#include "shared/testing/raises.h"

namespace {

struct Records {
  tagCRPSTYLE style;
  tagCRPPARA para;
  tagCRPCHARA chara;
};

// Records a caller may define a style with: right sizes, full masks and a
// value in every field.
Records Valid() {
  Records r;
  RootLevelFormats(r.style, r.para, r.chara);
  r.style.value1 = 0x12;
  r.style.value2 = 0xA1B2C3D4;
  r.para.setting = 0x56;
  for (int i = 0; i < 8; ++i) r.para.measure[i] = static_cast<uint16_t>(0x100 + i);
  r.para.tabCount = 3;
  for (int i = 0; i < 3; ++i) r.para.tabs[i] = {static_cast<uint16_t>(0x200 + i), uint8_t(i + 1), 0};
  r.para.value1 = 0x1111;
  r.para.value3 = 0x33333333;
  r.para.value11 = 0xBBBBBBBB;
  r.para.value17 = 0x7777;
  r.para.value19 = 0x19191919;
  r.para.switch1 = 1;
  r.chara.switches[0] = 1;
  r.chara.switches[7] = 1;
  // Only six bytes are overwritten, so the tail of "Times New Roman" stays behind the terminator
  // and is carried into the block too.
  std::strcpy(r.chara.font, "Arial");
  return r;
}

// `out` comes by value, already filled by the caller, so that members the read does not write can
// be told from those it does.
Records RoundTrip(const Records& in, Records out) {
  uint8_t block[kStyleBlockSize];
  FormatsToStyleBlock(in.style, in.para, in.chara, block);
  StyleBlockToFormats(block, out.style, out.para, out.chara);
  return out;
}

Records Filled(uint8_t byte) {
  Records r;
  std::memset(&r, byte, sizeof r);
  return r;
}

// Each case spoils one member of an otherwise valid record, so a refusal can only come from that
// member. Counts of 40 and 41 pin both sides of the limit.
TEST(FormatRecords, TheWriteCheckRefusesWrongSizesClearMaskBitsAndMoreThanFortyTabStops) {
  struct Case {
    const char* what;
    std::function<void(Records&)> change;
    bool refused;
  } const cases[] = {
      {"valid", [](Records&) {}, false},
      {"forty tab stops", [](Records& r) { r.para.tabCount = 40; }, false},
      {"style size 19", [](Records& r) { r.style.size = 19; }, true},
      {"paragraph size 237", [](Records& r) { r.para.size = 237; }, true},
      {"character size 61", [](Records& r) { r.chara.size = 61; }, true},
      {"paragraph mask bit 0 clear", [](Records& r) { r.para.mask = 0xFFFFFFFE; }, true},
      {"character mask bit 31 clear", [](Records& r) { r.chara.mask = 0x7FFFFFFF; }, true},
      {"forty-one tab stops", [](Records& r) { r.para.tabCount = 41; }, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    Records r = Valid();
    c.change(r);
    const CException e = arbortest::Raised([&] { CheckFormatsForWrite(&r.style, &r.para, &r.chara); });
    // A case that should pass expects type 0, the result when nothing was raised.
    EXPECT_EQ(e.GetType(), c.refused ? 1 : 0);
    if (c.refused) {
      EXPECT_EQ(e.GetPosition(), kPlaceFormatWrite);
    }
  }
  // A null record needs its own check, since the table's changes work on records that exist. The
  // null test must precede any read of the size words.
  Records r = Valid();
  EXPECT_EQ(arbortest::RaisedAt([&] { CheckFormatsForWrite(&r.style, nullptr, &r.chara); }),
            kPlaceFormatWrite);
}

// The wrong sizes include those of other records: 20 is the style's and 238 the paragraph's, so a
// check that mixed up the three constants would fail here. Clear masks and a count of 99, which
// the write check refuses, must pass.
TEST(FormatRecords, TheReadCheckLooksAtTheSizesOnly) {
  struct Case {
    const char* what;
    std::function<void(Records&)> change;
    bool refused;
  } const cases[] = {
      {"masks clear", [](Records& r) { r.para.mask = r.chara.mask = 0; }, false},
      {"tab count above forty", [](Records& r) { r.para.tabCount = 99; }, false},
      {"style size 0", [](Records& r) { r.style.size = 0; }, true},
      {"paragraph size 20", [](Records& r) { r.para.size = 20; }, true},
      {"character size 238", [](Records& r) { r.chara.size = 238; }, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    Records r = Valid();
    c.change(r);
    // The expected place is 0 when nothing is raised.
    EXPECT_EQ(arbortest::RaisedAt([&] { CheckFormatsForRead(&r.style, &r.para, &r.chara); }),
              c.refused ? kPlaceFormatRead : 0);
  }
}

// Pins the bytes themselves, because a round trip would still succeed if Store and Load both
// changed in the same way. Paragraph offsets are 51 plus the place in the form: the count lies at
// 51 + 21 = 72, the first stop at 73 and the second, three bytes on, at 76.
TEST(FormatRecords, TheStyleBlockHoldsEachFieldAtItsOffsetLittleEndian) {
  const Records r = Valid();
  uint8_t block[kStyleBlockSize];
  // The filler is nonzero, so the zeros expected in the reserved bytes from 250 show that they
  // were really written.
  std::memset(block, 0xEE, sizeof block);
  FormatsToStyleBlock(r.style, r.para, r.chara, block);
  struct Case {
    unsigned offset;
    unsigned width;  // bytes
    uint32_t value;
  } const cases[] = {
      // The character format.
      {0, 4, 0xFFFFFFFF},
      {4, 1, 0x81},  // switches 0 and 7
      {5, 1, 'A'},
      {36, 1, 0},
      {37, 1, 1},
      {38, 1, 1},
      {39, 2, 200},
      {41, 4, 1u << 24},
      {45, 4, (1u << 25) - 1},
      {49, 2, 0},
      // The paragraph format.
      {51, 4, 0xFFFFFFFF},
      {55, 1, 0x56},
      {56, 2, 0x100},
      {70, 2, 0x107},
      {72, 1, 3},
      {73, 2, 0x200},
      {75, 1, 1},
      {76, 2, 0x201},
      {79, 2, 0x202},
      {81, 1, 3},
      {193, 2, 0x1111},
      {197, 4, 0x33333333},
      {217, 4, 0xBBBBBBBB},
      {233, 2, 0x7777},
      {239, 4, 0x19191919},
      {243, 1, 1},
      {244, 1, 0},
      // The style record, then the reserved bytes.
      {245, 1, 0x12},
      {246, 4, 0xA1B2C3D4},
      {250, 4, 0},
      {258, 4, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.offset);
    // A width other than 1 or 2 is read as four bytes, so the table may use only 1, 2 and 4.
    const uint32_t got = c.width == 1   ? block[c.offset]
                         : c.width == 2 ? DecodeFixed16(block + c.offset)
                                        : DecodeFixed32(block + c.offset);
    EXPECT_EQ(got, c.value);
  }
}

// Each case changes the valid input and then looks at what returns in a buffer filled with 0xA5. A
// member that still reads 0xA5 was not written; one that reads anything else came from the block
// or was set by the conversion.
TEST(FormatRecords, ARoundTripCutsWhatTheStoredFormCannotHold) {
  struct Case {
    const char* what;
    std::function<void(Records&)> change;
    std::function<void(const Records&)> check;
  } const cases[] = {
      {"everything else comes back", [](Records&) {},
       [](const Records& r) {
         // A fresh valid set serves as the expected value, since the check receives only the
         // record that came back.
         const Records v = Valid();
         EXPECT_EQ(r.style.value2, v.style.value2);
         EXPECT_EQ(std::memcmp(r.para.measure, v.para.measure, sizeof v.para.measure), 0);
         // The unary plus makes temporary copies, so the macro's reference parameters do not bind
         // to the record members themselves.
         EXPECT_EQ(+r.para.value3, +v.para.value3);
         EXPECT_EQ(r.para.value19, v.para.value19);
         EXPECT_EQ(r.chara.value4, v.chara.value4);
         EXPECT_STREQ(r.chara.font, "Arial");
       }},
      {"paragraph setting 0x1234", [](Records& r) { r.para.setting = 0x1234; },
       [](const Records& r) { EXPECT_EQ(r.para.setting, 0x34); }},
      {"style value 0x1FF", [](Records& r) { r.style.value1 = 0x1FF; },
       [](const Records& r) { EXPECT_EQ(r.style.value1, 0xFF); }},
      {"paragraph switch 0x80", [](Records& r) { r.para.switch2 = 0x80; },
       [](const Records& r) { EXPECT_EQ(r.para.switch2, 1); }},
      {"character switches 5 and 0xFF",
       [](Records& r) {
         r.chara.switches[2] = 5;
         r.chara.switches[3] = 0xFF;
       },
       [](const Records& r) {
         // Switches 0 and 7 are on from Valid(); 2 and 3 were given as 5 and 0xFF and return as
         // plain 1.
         const uint8_t want[8] = {1, 0, 1, 1, 0, 0, 0, 1};
         EXPECT_EQ(std::memcmp(r.chara.switches, want, 8), 0);
       }},
      {"font of 40 characters", [](Records& r) { std::memset(r.chara.font, 'f', 32); },
       [](const Records& r) { EXPECT_EQ(std::string(r.chara.font), std::string(31, 'f')); }},
      {"reserved style bytes", [](Records& r) { std::memset(r.style.reserved, 0x5A, 12); },
       [](const Records& r) {
         // Zero rather than 0x5A or 0xA5: the stored form has no room for these bytes, and the
         // read clears them instead of leaving the buffer's content.
         const uint8_t zero[12] = {};
         EXPECT_EQ(std::memcmp(r.style.reserved, zero, 12), 0);
       }},
      {"two tab stops", [](Records& r) { r.para.tabCount = 2; },
       [](const Records& r) {
         EXPECT_EQ(r.para.tabCount, 2);
         // The second stop is the last one inside the count, so it is restored from the input.
         EXPECT_EQ(r.para.tabs[1].position, 0x201);
         // Beyond the count, and every stop's fourth byte: as the buffer was.
         EXPECT_EQ(r.para.tabs[2].position, 0xA5A5);
         EXPECT_EQ(r.para.tabs[0].unused, 0xA5);
       }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    Records in = Valid();
    c.change(in);
    const Records out = RoundTrip(in, Filled(0xA5));
    // 0xA5A5 is the filler seen through the two-byte size word; a conversion that set the size
    // would give 20 here.
    EXPECT_EQ(out.style.size, 0xA5A5) << "size words are left alone";
    c.check(out);
  }
}

// The damage is done in the block because the conversion from a client record limits the count
// itself and could not store 200.
TEST(FormatRecords, AStoredTabCountAboveFortyComesBackAsForty) {
  const Records r = Valid();
  uint8_t block[kStyleBlockSize];
  FormatsToStyleBlock(r.style, r.para, r.chara, block);
  // The count follows the mask, the setting and the eight measures: 4 + 1 + 16 = 21 bytes into the
  // paragraph form.
  block[kStyleBlockPara + 21] = 200;  // damaged
  Records out = Filled(0);
  StyleBlockToFormats(block, out.style, out.para, out.chara);
  EXPECT_EQ(out.para.tabCount, 40);
  // The stops themselves are undamaged, so the third still returns its stored position although
  // the count was wrong.
  EXPECT_EQ(out.para.tabs[2].position, 0x202);
}

TEST(FormatRecords, TheRootLevelHasTimesNewRomanAndItsDefaultValues) {
  Records r;
  RootLevelFormats(r.style, r.para, r.chara);
  // The defaults must be usable as they are to define a style, with no member set by the caller
  // first.
  EXPECT_NO_THROW(CheckFormatsForWrite(&r.style, &r.para, &r.chara));
  EXPECT_STREQ(r.chara.font, "Times New Roman");
  // The six values differ in width; widening them to 32 bits lets one memcmp compare them all.
  // 16777216 is 2^24 and 33554431 is 2^25 - 1.
  const uint32_t values[6] = {r.chara.value1, r.chara.value2, r.chara.value3,
                              r.chara.value4, r.chara.value5, r.chara.value6};
  const uint32_t want[6] = {1, 1, 200, 16777216, 33554431, 0};
  EXPECT_EQ(std::memcmp(values, want, sizeof want), 0);
  EXPECT_EQ(r.para.measure[1], 1);
  // The OR is zero only if each of the four members is zero.
  EXPECT_EQ(r.para.measure[0] | r.para.tabCount | r.para.value1 | r.style.value2, 0u);
}

}  // namespace
