// The stored schema forms against the server's records: the paragraph
// record back into its stored form, and the field flags.
#include "server3/service/schemaforms.h"

#include <gtest/gtest.h>

#include <cstring>
#include <vector>

namespace v3 {
namespace {

std::vector<uint8_t> StoredPara(uint8_t seed) {
  std::vector<uint8_t> p(kAifPara30Size);
  for (size_t i = 0; i < p.size(); ++i) p[i] = static_cast<uint8_t>(seed + i * 3);
  return p;
}

TEST(SchemaForms, AParagraphRecordGoesBackIntoItsStoredForm) {
  const struct {
    const char* what;
    uint8_t borderFourth;   // the stored border colour's fourth byte
    uint8_t shadingFourth;  // the stored shading colour's fourth byte
    uint8_t borderBack;     // what the round trip stores
    uint8_t shadingBack;
  } cases[] = {
      {"set colours", 0, 0, 0, 0},
      {"colours not set", 0xFF, 0xFF, 0xFF, 0xFF},
      {"any fourth byte not 0", 0x12, 0x34, 0xFF, 0xFF},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    std::vector<uint8_t> stored = StoredPara(7);
    stored[146 + 3] = c.borderFourth;
    stored[158 + 3] = c.shadingFourth;
    uint8_t para[kSrvParaSize];
    SrvMgr_AifToSrvPara30(stored.data(), para);
    uint8_t back[kAifPara30Size];
    SrvMgr_SrvToAifPara30(para, back);
    std::vector<uint8_t> expected = stored;
    expected[146 + 3] = c.borderBack;
    expected[158 + 3] = c.shadingBack;
    EXPECT_EQ(std::vector<uint8_t>(back, back + kAifPara30Size), expected);
  }
}

TEST(SchemaForms, TheStoredBorderColourComesFromTheSecondBorder) {
  uint8_t para[kSrvParaSize] = {};
  SrvMgr_AifToSrvPara30(StoredPara(1).data(), para);
  // Borders one, three and four differ; the second is stored.
  const uint8_t second[4] = {0x0A, 0x0B, 0x0C, 0x01};
  std::memcpy(para + 196 + 4, second, 4);
  para[186 + 4] = para[206 + 4] = para[216 + 4] = 0x77;
  uint8_t back[kAifPara30Size];
  SrvMgr_SrvToAifPara30(para, back);
  EXPECT_EQ(back[146], 0x0A);
  EXPECT_EQ(back[147], 0x0B);
  EXPECT_EQ(back[148], 0x0C);
  EXPECT_EQ(back[149], 0) << "a set colour";
}

TEST(SchemaForms, FieldFlagsFromTheEnginesWord) {
  const struct {
    uint16_t engine;
    uint16_t flags;
  } cases[] = {{0x0, 5}, {0x1, 1},  {0x2, 13}, {0x4, 4},
               {0x8, 7}, {0xF, 10}, {0xA, 15}, {0xFFF0, 5}};
  for (const auto& c : cases) EXPECT_EQ(FieldFlagsOf(c.engine), c.flags) << c.engine;
}

}  // namespace
}  // namespace v3
