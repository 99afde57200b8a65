// Levels, fields, group items and styles through the schema entry points,
// over the periphery corpus's stored definitions.
#include "server3/service/periphery_testutil.h"

namespace periphery {
namespace {

class Schema : public Host {
 protected:
  void SetUp() override {
    Host::SetUp();
    Bind(&readLevelName, "SRV_READLEVELNAME");
    Bind(&readLevelDepth, "SRV_READLEVELDEPTH");
    Bind(&readLevel, "SRV_READLEVEL");
    Bind(&readFieldName, "SRV_READFIELDNAME");
    Bind(&readField, "SRV_READFIELD");
    Bind(&fieldPictures, "SRV_GETFIELDPICTURES");
    Bind(&itemId, "SRV_GETITEMID");
    Bind(&itemName, "SRV_GETITEMNAME");
    Bind(&readParaStyleName, "SRV_READPARASTYLENAME");
    Bind(&readParaStyle, "SRV_READPARASTYLE");
    Bind(&readStyleName, "SRV_READSTYLENAME");
    Bind(&readStyle, "SRV_READSTYLE");
    corpus = OpenPeriphery();
    ASSERT_NE(corpus, nullptr);
    Reset();
  }
  void Reset() {
    style.assign(SRV3_STYLE_SIZE, 0xEE);
    para.assign(SRV3_PARA_SIZE, 0xEE);
    chr.assign(SRV3_CHARA_SIZE, 0xEE);
    style[0] = SRV3_STYLE_SIZE;
    style[1] = 0;
    para[0] = SRV3_PARA_SIZE;
    para[1] = 0;
    chr[0] = SRV3_CHARA_SIZE;
    chr[1] = 0;
  }
  std::string Font() const { return reinterpret_cast<const char*>(&chr[14]); }

  // The character record of the stored Quote format: font id 0.
  void ExpectQuoteColours() {
    EXPECT_EQ(DecodeFixed16(&chr[48]), 240);
    EXPECT_EQ(DecodeFixed32(&chr[50]), 0x01302010u) << "a set colour gets high byte 1";
    EXPECT_EQ(DecodeFixed32(&chr[54]), 0x00605040u);
    EXPECT_EQ(DecodeFixed16(&chr[58]), 3);
  }
  void ExpectChapterPara() {
    EXPECT_EQ(DecodeFixed16(&para[0]), SRV3_PARA_SIZE);
    EXPECT_EQ(DecodeFixed32(&para[2]), 0xFFFFFFFFu);
    EXPECT_EQ(DecodeFixed16(&para[6]), 2);
    for (int i = 0; i < 8; ++i) EXPECT_EQ(DecodeFixed16(&para[8 + 2 * i]), 100 + i) << i;
    EXPECT_EQ(DecodeFixed16(&para[24]), 2);
    EXPECT_EQ(DecodeFixed16(&para[26]), 720);
    EXPECT_EQ(para[28], 1);
    EXPECT_EQ(DecodeFixed16(&para[30]), 1440);
    EXPECT_EQ(para[32], 3);
    EXPECT_EQ(DecodeFixed16(&para[26 + 4 * 39]), 9999) << "every stored tab is carried";
    for (int b = 0; b < 4; ++b) {
      const uint8_t* border = &para[186 + 10 * b];
      EXPECT_EQ(DecodeFixed16(border), 10 + b);
      EXPECT_EQ(DecodeFixed16(border + 2), 20 + b);
      EXPECT_EQ(DecodeFixed32(border + 4), 0x01030201u);
      EXPECT_EQ(DecodeFixed16(border + 8), 0);
    }
    EXPECT_EQ(DecodeFixed16(&para[226]), 1) << "the shading's fourth byte was not 0";
    EXPECT_EQ(DecodeFixed32(&para[228]), 0x00060504u);
    for (int i = 232; i < 238; ++i) EXPECT_EQ(para[i], 0) << i;
  }

  PFN_SRV3_READLEVELNAME readLevelName = nullptr;
  PFN_SRV3_READLEVELDEPTH readLevelDepth = nullptr;
  PFN_SRV3_READLEVEL readLevel = nullptr;
  PFN_SRV3_READFIELDNAME readFieldName = nullptr;
  PFN_SRV3_READFIELD readField = nullptr;
  PFN_SRV3_GETFIELDPICTURES fieldPictures = nullptr;
  PFN_SRV3_GETITEMID itemId = nullptr;
  PFN_SRV3_GETITEMNAME itemName = nullptr;
  PFN_SRV3_READPARASTYLENAME readParaStyleName = nullptr;
  PFN_SRV3_READPARASTYLE readParaStyle = nullptr;
  PFN_SRV3_READSTYLENAME readStyleName = nullptr;
  PFN_SRV3_READSTYLE readStyle = nullptr;
  HSRV3CORPUS corpus = nullptr;
  std::vector<uint8_t> style, para, chr;
};

TEST_F(Schema, ALevelReadsByNameDepthAndIdIntoItsThreeRecords) {
  tagCRPID id{{7, 7, 7, 7}};
  uint16_t depth = 0;
  uint32_t revision = 0;
  ASSERT_EQ(readLevelName(corpus, "Chapter", &id, &depth, style.data(), para.data(), chr.data(),
                          &revision, error),
            0)
      << error;
  EXPECT_EQ(id.part[0], v3fixture::kSampleChapter);
  EXPECT_EQ(id.part[1] | id.part[2] | id.part[3], 0u);
  EXPECT_EQ(depth, 1);
  EXPECT_EQ(DecodeFixed16(&style[2]), 1);
  EXPECT_EQ(DecodeFixed32(&style[4]), 0x11223344u);
  for (int i = 8; i < 20; ++i) EXPECT_EQ(style[i], 0) << i;
  EXPECT_EQ(DecodeFixed32(&chr[2]), 0xFFFFFFFFu) << "the form without mask sets every bit";
  EXPECT_EQ(Font(), "Times New Roman") << "font id 0";
  EXPECT_EQ(chr[46], 1);
  EXPECT_EQ(chr[47], 1);
  const uint8_t attributes[8] = {1, 0, 1, 0, 0, 0, 0, 0};
  for (int i = 0; i < 8; ++i) EXPECT_EQ(chr[6 + i], attributes[i]) << i;
  ExpectQuoteColours();
  ExpectChapterPara();

  const std::vector<uint8_t> byName = para;
  Reset();
  char name[SRV3_NAME_SIZE] = "";
  tagCRPID atDepth{};
  ASSERT_EQ(readLevelDepth(corpus, 1, name, &atDepth, style.data(), para.data(), chr.data(),
                           &revision, error),
            0)
      << error;
  EXPECT_STREQ(name, "Chapter");
  EXPECT_EQ(atDepth.part[0], v3fixture::kSampleChapter);
  EXPECT_EQ(para, byName);
  Reset();
  depth = 0;
  ASSERT_EQ(readLevel(corpus, &atDepth, name, &depth, style.data(), para.data(), chr.data(),
                      &revision, error),
            0)
      << error;
  EXPECT_EQ(depth, 1);
  EXPECT_EQ(para, byName);
}

TEST_F(Schema, DefinitionsShorterThanTheirFormsAndWrongRecordSizesAreRefused) {
  uint16_t depth = 0;
  // 184 bytes of a level definition are too few; 185 are enough (above).
  EXPECT_EQ(readLevelName(corpus, "Section", nullptr, &depth, style.data(), para.data(), chr.data(),
                          nullptr, error),
            1);
  EXPECT_TRUE(Says("shorter than its form")) << error;
  // A level without a definition: the engine's miss.
  EXPECT_EQ(readLevelDepth(corpus, 3, nullptr, nullptr, style.data(), para.data(), chr.data(),
                           nullptr, error),
            5);

  const struct {
    std::vector<uint8_t>* record;
    uint8_t size;
  } wrong[] = {{&style, 21}, {&para, 237}, {&chr, 59}};
  for (const auto& w : wrong) {
    Reset();
    (*w.record)[0] = w.size;
    EXPECT_EQ(readLevelName(corpus, "Chapter", nullptr, &depth, style.data(), para.data(),
                            chr.data(), nullptr, error),
              1);
    EXPECT_TRUE(Says("wrong size")) << error;
    EXPECT_EQ(readParaStyleName(corpus, "Normal", nullptr, style.data(), para.data(), chr.data(),
                                nullptr, error),
              1);
  }
  Reset();
  // 181 bytes of a paragraph style are enough, 180 not.
  tagCRPID id{};
  EXPECT_EQ(readParaStyleName(corpus, "Normal", &id, style.data(), para.data(), chr.data(), nullptr,
                              error),
            0)
      << error;
  EXPECT_EQ(id.part[0], ids.normal);
  EXPECT_EQ(readParaStyleName(corpus, "Short", &id, style.data(), para.data(), chr.data(), nullptr,
                              error),
            1);
  EXPECT_TRUE(Says("shorter than its form")) << error;
  EXPECT_EQ(readParaStyleName(corpus, "Nowhere", &id, style.data(), para.data(), chr.data(),
                              nullptr, error),
            5);
}

TEST_F(Schema, AParagraphStyleReadsByNameAndIdWithAClearedStyleRecord) {
  tagCRPID id{};
  uint32_t revision = 0;
  ASSERT_EQ(readParaStyleName(corpus, "normal", &id, style.data(), para.data(), chr.data(),
                              &revision, error),
            0)
      << error;
  for (int i = 2; i < 20; ++i) EXPECT_EQ(style[i], 0) << i;
  ExpectChapterPara();
  Reset();
  char name[SRV3_NAME_SIZE] = "";
  ASSERT_EQ(
      readParaStyle(corpus, &id, name, style.data(), para.data(), chr.data(), &revision, error), 0)
      << error;
  EXPECT_STREQ(name, "Normal") << "the name with its capitals";
  ExpectChapterPara();
}

TEST_F(Schema, CharacterStylesConvertMaskFontAndColours) {
  tagCRPID id{};
  uint32_t revision = 0;
  // Style type 2: class 18; the mask lacks the font bit.
  ASSERT_EQ(readStyleName(corpus, 2, "Emphasis", &id, chr.data(), &revision, error), 0) << error;
  EXPECT_EQ(id.part[0], ids.emphasis);
  EXPECT_EQ(DecodeFixed32(&chr[2]), 0x000000FFu);
  EXPECT_EQ(Font(), "") << "no font without the font bit";
  ExpectQuoteColours();
  // Another type: class 19; font id 0.
  Reset();
  ASSERT_EQ(readStyleName(corpus, 3, "Quote", &id, chr.data(), &revision, error), 0) << error;
  EXPECT_EQ(DecodeFixed32(&chr[2]), 0x00000103u);
  EXPECT_EQ(Font(), "Times New Roman");
  EXPECT_EQ(chr[46], 1);
  EXPECT_EQ(chr[47], 1);
  EXPECT_EQ(readStyleName(corpus, 2, "Quote", &id, chr.data(), &revision, error), 5)
      << "class 18 has no Quote";
  // By id.
  Reset();
  char name[SRV3_NAME_SIZE] = "";
  const tagCRPID quote{{ids.quote, 0, 0, 0}};
  ASSERT_EQ(readStyle(corpus, 3, &quote, name, chr.data(), &revision, error), 0) << error;
  EXPECT_STREQ(name, "Quote");
  EXPECT_EQ(Font(), "Times New Roman");
  // A highlighter's format of 20 bytes is too short.
  EXPECT_EQ(readStyleName(corpus, 1, "Marker", &id, chr.data(), &revision, error), 1);
  EXPECT_TRUE(Says("shorter than its form")) << error;
  EXPECT_EQ(id.part[0], ids.marker);
  const tagCRPID marker{{ids.marker, 0, 0, 0}};
  EXPECT_EQ(readStyle(corpus, 1, &marker, name, chr.data(), &revision, error), 1);
  EXPECT_STREQ(name, "Marker");
  chr[0] = 61;
  EXPECT_EQ(readStyle(corpus, 3, &quote, name, chr.data(), &revision, error), 1);
  EXPECT_TRUE(Says("wrong size")) << error;
}

TEST_F(Schema, FieldsGiveTypeFlagsAndTheirStoredFormat) {
  tagCRPID id{};
  uint16_t type = 0, flags = 0, spare = 9;
  uint32_t revision = 0;
  ASSERT_EQ(
      readFieldName(corpus, "Summary", &id, &type, &flags, chr.data(), &spare, &revision, error), 0)
      << error;
  EXPECT_EQ(id.part[0], ids.summary);
  EXPECT_EQ(type, 2);
  EXPECT_EQ(flags, 15) << "flags word 0x0A";
  EXPECT_EQ(spare, 0);
  EXPECT_EQ(DecodeFixed32(&chr[2]), 0xFFFF8100u) << "the stored mask widens with its sign";
  EXPECT_EQ(Font(), "Garamond");
  EXPECT_EQ(chr[46], 7) << "a named font keeps the stored bytes";
  EXPECT_EQ(chr[47], 8);

  // Without a character record no format is read: Year has none.
  ASSERT_EQ(readFieldName(corpus, "Year", &id, &type, &flags, nullptr, &spare, &revision, error), 0)
      << error;
  EXPECT_EQ(type, 2);
  EXPECT_EQ(flags, 5) << "flags word 0";
  EXPECT_EQ(readFieldName(corpus, "Year", &id, &type, &flags, chr.data(), &spare, &revision, error),
            5);
  EXPECT_EQ(readFieldName(corpus, "Marker", &id, &type, &flags, nullptr, &spare, &revision, error),
            5)
      << "a highlighter is no field of class 2";
  EXPECT_EQ(readFieldName(corpus, "Body", &id, &type, &flags, nullptr, &spare, &revision, error), 5)
      << "kind word 3 is class 1";

  char name[SRV3_NAME_SIZE] = "";
  const tagCRPID summary{{ids.summary, 0, 0, 0}};
  ASSERT_EQ(readField(corpus, &summary, name, &type, &flags, nullptr, &spare, &revision, error), 0)
      << error;
  EXPECT_STREQ(name, "Summary");
  const tagCRPID none{{4242, 0, 0, 0}};
  EXPECT_EQ(readField(corpus, &none, name, &type, &flags, nullptr, &spare, &revision, error), 5);

  char pictures[16] = "xyz";
  uint16_t count = 0;
  ASSERT_EQ(fieldPictures(corpus, 2, pictures, sizeof pictures, &count, nullptr, error), 0);
  EXPECT_STREQ(pictures, "");
  EXPECT_EQ(count, 1);
}

TEST_F(Schema, ItemIdsAndNamesByItemType) {
  const struct {
    uint16_t type;
    const char* name;
    uint32_t id;
    bool revised;
  } cases[] = {
      {7, "Editors", 0, true},
      {8, "Reading mark", ids.bookmark, false},
      {9, "Chapter end", ids.destination, false},
      {3, "Editors", 0, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.type);
    tagCRPID id{{9, 9, 9, 9}};
    uint32_t revision = 0xABCD;
    ASSERT_EQ(itemId(corpus, c.type, c.name, &id, &revision, error), 0) << error;
    if (c.type == 7) {
      EXPECT_NE(id.part[0], 0u);
    } else {
      EXPECT_EQ(id.part[0], c.id);
    }
    EXPECT_EQ(id.part[1] | id.part[2] | id.part[3], 0u);
    EXPECT_EQ(revision != 0xABCD, c.revised) << "only a group's lookup writes the revision";
    char name[SRV3_NAME_SIZE] = "unchanged";
    ASSERT_EQ(itemName(corpus, c.type, &id, name, &revision, error), 0) << error;
    EXPECT_STREQ(name, c.type == 3 ? "unchanged" : c.name);
  }
  tagCRPID id{};
  EXPECT_EQ(itemId(corpus, 7, "Nobody", &id, nullptr, error), 5);
  EXPECT_EQ(itemId(corpus, 9, "Reading mark", &id, nullptr, error), 5)
      << "class 33 holds no such item";
}

TEST_F(Schema, TheAddingAndRewritingEntriesRefuseWhateverTheirArguments) {
  using Add = uint16_t (*)(HSRV3CORPUS, const char*, uint16_t, uint16_t, void*, uint16_t,
                           const tagCRPID*, tagCRPID*, uint32_t*, char*);
  Add addField = nullptr;
  Bind(&addField, "SRV_ADDFIELD");
  EXPECT_EQ(addField(nullptr, nullptr, 0, 0, nullptr, 0, nullptr, nullptr, nullptr, error), 6);
  EXPECT_TRUE(Says("Srv_AddField")) << error;
}

}  // namespace
}  // namespace periphery
