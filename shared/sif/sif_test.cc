#include "shared/sif/sif.h"

#include <gtest/gtest.h>

#include <vector>

#include "shared/sif/sif_testutil.h"

namespace {

using siftest::Bytes;

struct IDCase {
  tagCRPID id;
  Bytes bytes;
};

class CompressedID : public ::testing::TestWithParam<IDCase> {};

TEST_P(CompressedID, WritesAndReadsTheExactBytes) {
  const IDCase& c = GetParam();
  unsigned char out[kSIFMaxIDBytes + 4];
  memset(out, 0xEE, sizeof out);
  const unsigned char* end = Srv_CompressID(out, &c.id);
  EXPECT_EQ(Bytes(out, const_cast<unsigned char*>(end)), c.bytes);
  EXPECT_EQ(SifCompressedIDLength(&c.id), c.bytes.size());
  EXPECT_EQ(out[c.bytes.size()], 0xEE);  // nothing written beyond the id

  tagCRPID back;
  EXPECT_EQ(Srv_DecompressID(c.bytes.data(), c.bytes.data() + c.bytes.size(), &back),
            c.bytes.data() + c.bytes.size());
  EXPECT_EQ(memcmp(&back, &c.id, sizeof back), 0);
  // Any shorter piece of it is refused, never read past.
  for (size_t n = 0; n < c.bytes.size(); ++n) {
    EXPECT_EQ(Srv_DecompressID(c.bytes.data(), c.bytes.data() + n, &back), nullptr) << n;
  }
}

INSTANTIATE_TEST_SUITE_P(
    Forms, CompressedID,
    ::testing::Values(IDCase{{{0, 0, 0, 0}}, {0x00}}, IDCase{{{127, 0, 0, 0}}, {0x02, 0x7F}},
                      IDCase{{{128, 0, 0, 0}}, {0x02, 0x80, 0x00}},
                      IDCase{{{1, 0, 0, 0}}, {0x02, 0x01}},
                      IDCase{{{16511, 0, 0, 0}}, {0x02, 0xFF, 0x7F}},
                      IDCase{{{16512, 0, 0, 0}}, {0x02, 0x80, 0x80, 0x00}},
                      IDCase{{{0x20407F, 0, 0, 0}}, {0x02, 0xFF, 0xFF, 0x7F}},
                      IDCase{{{0x204080, 0, 0, 0}}, {0x01, 0x80, 0x40, 0x20, 0x00}},
                      IDCase{{{0xFFFFFFFF, 0, 0, 0}}, {0x01, 0xFF, 0xFF, 0xFF, 0xFF}},
                      // Part i's form sits in bits 2i and 2i+1; parts follow in order.
                      IDCase{{{0, 5, 0, 0}}, {0x08, 0x05}},
                      IDCase{{{0, 0, 0, 300}}, {0x80, 0x81, 0x2C}},
                      IDCase{{{1, 0x12345678, 0, 2}}, {0x86, 0x01, 0x78, 0x56, 0x34, 0x12, 0x02}},
                      IDCase{{{0xFFFFFFFF, 0xFFFFFFFF, 0xFFFFFFFF, 0xFFFFFFFF}},
                             {0x55, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF,
                              0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF}}));

TEST(CompressedID, MalformedFormsAreRefused) {
  tagCRPID id;
  const Bytes form3 = {0x03, 1, 2, 3, 4};
  EXPECT_EQ(Srv_DecompressID(form3.data(), form3.data() + form3.size(), &id), nullptr);
  const Bytes form3Last = {0xC0, 1, 2, 3, 4};
  EXPECT_EQ(Srv_DecompressID(form3Last.data(), form3Last.data() + form3Last.size(), &id),
            nullptr);
  // A base-128 part of four bytes would not fit the form's range.
  const Bytes long128 = {0x02, 0x80, 0x80, 0x80, 0x00};
  EXPECT_EQ(Srv_DecompressID(long128.data(), long128.data() + long128.size(), &id), nullptr);
  EXPECT_EQ(Srv_DecompressID(form3.data(), form3.data(), &id), nullptr);
}

TEST(BlockLength, OneByteBelow128ElseTwo) {
  struct {
    unsigned length;
    Bytes bytes;
  } cases[] = {
      {0, {0x00}}, {127, {0x7F}}, {128, {0x80, 0x80}}, {300, {0x81, 0x2C}}, {32767, {0xFF, 0xFF}},
  };
  for (const auto& c : cases) {
    unsigned char out[4];
    const unsigned char* end = SifPutLength(out, c.length);
    EXPECT_EQ(Bytes(out, const_cast<unsigned char*>(end)), c.bytes) << c.length;
  }
}

TEST(LinkTypes, TableLookupIgnoresCase) {
  struct {
    const char* name;
    int index;
  } cases[] = {
      {"Jump", 0},   {"inter corpus JUMP", 1}, {"Query", 2},      {"Inter Corpus Query", 3},
      {"OBJECT", 4}, {"Inter Corpus Object", 5}, {"popup", 6},    {"Program", 7},
      {"Jumps", -1}, {"Jum", -1},               {"", -1},         {"Popup ", -1},
  };
  for (const auto& c : cases) EXPECT_EQ(SifLinkTypeIndex(c.name), c.index) << c.name;
}

}  // namespace
