/*
 * Pins the token tables and the token check to values written out by hand. The first test walks
 * kVocabulary in step with the codes from TF_FIRST_CODE on, compares each row with what TfCodeName
 * and TfCodeFlags return, and then tries codes just outside the range. The second runs
 * TfCheckToken over cases that pair a token and a target state with the expected answer and
 * message. A change to a name, a flags word or the order of the checks has to be matched here.
 */
#include "common/tfcodes.h"

#include <gtest/gtest.h>

#include <iterator>
#include <string>

namespace {

// The vocabulary as published: code, name, low word of the flags and whether
// the high word has all its bits set.
struct TokenRow {
  // Rows stand in code order without gaps, since the test derives the expected code from the
  // index: row 56 must hold 1056.
  unsigned code;
  // Not unique: codes 1146 to 1148 carry the same text, so a name does not identify a row.
  const char* name;
  // Bits 0 to 15 of the flags word. The upper half comes from resourceStart, so a row can express
  // it as all clear or all set and nothing between.
  uint32_t low;
  // True for seven rows: the header, the footer and the five from 1041 to 1045. Their low words
  // share the bits 0x8010.
  bool resourceStart;
};

// clang-format off
const TokenRow kVocabulary[] = {
      {1000, "", 0x0000, false},
      {1001, "TF_CUSTOM_HEADING", 0x0000, false},
      {1002, "TF_REMAP_RECORD_NEW", 0x0000, false},
      {1003, "TF_INSERT_NEXT_AFTER", 0x0000, false},
      {1004, "TF_RECORD_NEW", 0x0000, false},
      {1005, "TF_REMOVE_RECORD", 0x0200, false},
      {1006, "TF_RECORD_START_ID", 0x0200, false},
      {1007, "TF_STARTOLDMASTER", 0x0008, false},
      {1008, "TF_END_PARA", 0x000A, false},
      {1009, "TF_END_LINE", 0x000A, false},
      {1010, "TF_NEW_LINE", 0x0000, false},
      {1011, "TF_PAGE_BREAK", 0x000A, false},
      {1012, "TF_TAB", 0x000A, false},
      {1013, "TF_TABS", 0x000A, false},
      {1014, "TF_HARD_SPACE", 0x000A, false},
      {1015, "TF_JUMPDEST", 0x024A, false},
      {1016, "TF_BOOKMARK", 0x024A, false},
      {1017, "TF_ADD_LEVEL", 0x0251, false},
      {1018, "TF_JUMP_LINK", 0x02C8, false},
      {1019, "TF_OBJECT_LINK", 0x02C8, false},
      {1020, "TF_POPUP_LINK", 0x0048, false},
      {1021, "TF_START_LINK_TEXT", 0x08C8, false},
      {1022, "TF_NAMED_POPUP_LINK", 0x02C8, false},
      {1023, "TF_PROGRAM_LINK", 0x02C8, false},
      {1024, "TF_QUERY_LINK", 0x02C8, false},
      {1025, "TF_DATA_LINK", 0x02C8, false},
      {1026, "TF_SCRIPT_LINK", 0x02C8, false},
      {1027, "TF_ENDNOTE_LINK", 0x02C8, false},
      {1028, "TFX_CUSTOM_LINK", 0x06C8, false},
      {1029, "TFX_CRPLINK", 0x06C8, false},
      {1030, "TF_END_LINK", 0x0800, false},
      {1031, "TF_DEFINE_NAMED_POPUP", 0x0240, false},
      {1032, "TF_END_NAMED_POPUP", 0x0800, false},
      {1033, "TF_NOTE", 0x004A, false},
      {1034, "TF_END_NOTE", 0x0840, false},
      {1035, "TF_COMMENT", 0x0218, false},
      {1036, "TF_HEADER", 0x8050, true},
      {1037, "TF_FOOTER", 0x8050, true},
      {1038, "TF_END_HEADER", 0x0830, false},
      {1039, "TF_END_FOOTER", 0x0830, false},
      {1040, "TF_GENERATE", 0x0430, false},
      {1041, "TF_ABSTRACT", 0x8010, true},
      {1042, "TF_AUTHOR", 0x8010, true},
      {1043, "TF_DEFAULT_QUERY", 0x8010, true},
      {1044, "TF_REMARK", 0x8010, true},
      {1045, "TF_SUBJECT", 0x8010, true},
      {1046, "TF_END_RESOURCE", 0x0810, false},
      {1047, "TF_TITLE", 0x0210, false},
      {1048, "TF_TITLE_PAGE", 0x0210, false},
      {1049, "TF_REV_DATE", 0x0210, false},
      {1050, "TF_ENDALL_INFO_RES", 0x0000, false},
      {1051, "TF_END_LIST", 0x0000, false},
      {1052, "TF_DISABLE", 0x0000, false},
      {1053, "TF_ENABLE", 0x0000, false},
      {1054, "TF_LEVEL_STYLE", 0x1251, false},
      {1055, "TF_STATUS_UPDATE", 0x0000, false},
      {1056, "TF_TEXT", 0x0208, false},
      {1057, "TF_INCLUDE_DEF", 0x0200, false},
      {1058, "TF_INCLUDE_AFF", 0x0200, false},
      {1059, "TF_INCLUDE_FILE", 0x0600, false},
      {1060, "TF_CRP_PATHNAME", 0x0200, false},
      {1061, "TF_PARA_ATTR_FLAGS", 0x1218, false},
      {1062, "TF_CHAR_ATTR_FLAGS", 0x1218, false},
      {1063, "TF_PARAFORMAT", 0x1218, false},
      {1064, "TF_CHARFORMAT", 0x1218, false},
      {1065, "TFX_EXTENSION", 0x0200, false},
      {1066, "TFX_UNHANDLED_DATA", 0x0200, false},
      {1067, "TF_BEGIN_TABLE", 0x0008, false},
      {1068, "TF_END_TABLE", 0x0008, false},
      {1069, "TF_BEGIN_ROW", 0x0008, false},
      {1070, "TF_ROWBRK", 0x0008, false},
      {1071, "TF_BEGIN_CELL", 0x0008, false},
      {1072, "TF_CELLFORMAT", 0x0208, false},
      {1073, "TF_COLBRK", 0x0008, false},
      {1074, "TF_OK_ARBOR_OBJECT", 0x0000, false},
      {1075, "TF_OK_OLE_OBJECT", 0x0000, false},
      {1076, "TF_OK_31_OBJECT", 0x0000, false},
      {1077, "TF_OK_CLASS_OBJECT", 0x0000, false},
      {1078, "TF_DEFINE_LEVEL_STYLE", 0x0651, false},
      {1079, "TF_DEFINE_PARA_STYLE", 0x2751, false},
      {1080, "TF_DEFINE_CHAR_STYLE", 0x2751, false},
      {1081, "TF_DEFINE_LINK_STYLE", 0x0651, false},
      {1082, "TF_DEFINE_FIELD", 0x0651, false},
      {1083, "TF_DEFINE_PEN", 0x0651, false},
      {1084, "TF_DEFINE_GROUP", 0x0251, false},
      {1085, "TF_DEFINE_ARBOR_OBJECT", 0x0600, false},
      {1086, "TF_DEFINE_OLE_OBJECT", 0x0600, false},
      {1087, "TF_DEFINE_31_OBJECT", 0x0600, false},
      {1088, "TF_DEFINE_CLASS_OBJECT", 0x0600, false},
      {1089, "TF_RENAME_LEVEL", 0x0600, false},
      {1090, "TF_RENAME_PARA_STYLE", 0x0600, false},
      {1091, "TF_RENAME_CHAR_STYLE", 0x0600, false},
      {1092, "TF_RENAME_LINK_STYLE", 0x0600, false},
      {1093, "TF_RENAME_FIELD", 0x0600, false},
      {1094, "TF_RENAME_PEN", 0x0600, false},
      {1095, "TF_RENAME_GROUP", 0x0600, false},
      {1096, "TF_RENAME_ARBOR_OBJECT", 0x0600, false},
      {1097, "TF_RENAME_OLE_OBJECT", 0x0600, false},
      {1098, "TF_RENAME_31_OBJECT", 0x0600, false},
      {1099, "TF_RENAME_CLASS_OBJECT", 0x0600, false},
      {1100, "TF_REMOVE_LEVEL", 0x0200, false},
      {1101, "TF_REMOVE_PARA_STYLE", 0x0200, false},
      {1102, "TF_REMOVE_CHAR_STYLE", 0x0200, false},
      {1103, "TF_REMOVE_LINK_STYLE", 0x0200, false},
      {1104, "TF_REMOVE_FIELD", 0x0200, false},
      {1105, "TF_REMOVE_PEN", 0x0200, false},
      {1106, "TF_REMOVE_GROUP", 0x0200, false},
      {1107, "TF_REMOVE_ARBOR_OBJECT", 0x0200, false},
      {1108, "TF_REMOVE_OLE_OBJECT", 0x0200, false},
      {1109, "TF_REMOVE_31_OBJECT", 0x0200, false},
      {1110, "TF_REMOVE_CLASS_OBJECT", 0x0200, false},
      {1111, "TF_APPLY_LEVEL", 0x1248, false},
      {1112, "TF_PARA_STYLE", 0x1318, false},
      {1113, "TF_CHAR_STYLE", 0x1318, false},
      {1114, "TF_RESERVED3", 0x0000, false},
      {1115, "TF_FIELD", 0x1208, false},
      {1116, "TF_PEN", 0x1208, false},
      {1117, "TF_GROUP", 0x0248, false},
      {1118, "TF_ARBOR_OBJECT", 0x0210, false},
      {1119, "TF_OLE_OBJECT", 0x0210, false},
      {1120, "TF_31_OBJECT", 0x0210, false},
      {1121, "TF_CLASS_OBJECT", 0x0210, false},
      {1122, "TF_END_RESERVED0", 0x0000, false},
      {1123, "TF_END_RESERVED1", 0x0000, false},
      {1124, "TF_END_CHAR_STYLE", 0x1B10, false},
      {1125, "TF_END_FIELD", 0x1A00, false},
      {1126, "TF_END_PEN", 0x1A00, false},
      {1127, "TF_END_RESERVED5", 0x0000, false},
      {1128, "TF_END_RESERVED6", 0x0000, false},
      {1129, "TF_END_RESERVED7", 0x0000, false},
      {1130, "TF_END_RESERVED8", 0x0000, false},
      {1131, "TF_END_RESERVED9", 0x0000, false},
      {1132, "TF_RECONCILE_OPTION", 0x0200, false},
      {1133, "TF_DEFAULT_PARTITION", 0x0200, false},
      {1134, "TF_DEFINE_PROPERTY", 0x0600, false},
      {1135, "TF_PROPERTY_HITLIST", 0x0200, false},
      {1136, "TF_PROPERTY_RESERVED1", 0x0000, false},
      {1137, "TF_PROPERTY_RESERVED2", 0x0000, false},
      {1138, "TF_PROPERTY_RESERVED3", 0x0000, false},
      {1139, "TF_RESERVED_D1", 0x0200, false},
      {1140, "TF_RESERVED_D2", 0x0000, false},
      {1141, "TF_RESERVED_D3", 0x0400, false},
      {1142, "TF_RESERVED_D4", 0x0400, false},
      {1143, "TF_RESERVED_D5", 0x0000, false},
      {1144, "TF_COMMAND_LINK", 0x0200, false},
      {1145, "TF_WWW_URL_LINK", 0x0200, false},
      {1146, "TF_LINK_RESERVED", 0x0200, false},
      {1147, "TF_LINK_RESERVED", 0x0200, false},
      {1148, "TF_LINK_RESERVED", 0x0200, false},
};
// clang-format on

TEST(TfCodesTest, NamesAndFlagsMatchTheVocabulary) {
  // A size mismatch ends the test before the loop ties rows to codes. A token added at the end
  // needs a row here as well as a new TF_LAST_CODE.
  ASSERT_EQ(std::size(kVocabulary), kTfCodeCount);
  unsigned resourceStarts = 0;
  for (size_t i = 0; i < std::size(kVocabulary); ++i) {
    const TokenRow& row = kVocabulary[i];
    // Guards the table itself: a row left out or out of order stops the test here, before the
    // lookups are blamed for it.
    ASSERT_EQ(row.code, TF_FIRST_CODE + i);
    // EXPECT_STREQ treats null and "" as different, so code 1000 must return an empty string, not
    // null.
    EXPECT_STREQ(TfCodeName(row.code), row.name) << row.code;
    // Row 1036 expects 0x8050 | 0xFFFF0000 = 0xFFFF8050; row 1056 expects 0x0208 with the upper
    // half clear.
    const uint32_t expected = row.low | (row.resourceStart ? 0xFFFF0000u : 0u);
    EXPECT_EQ(TfCodeFlags(row.code), expected) << row.code << " " << row.name;
    if (row.resourceStart) {
      ++resourceStarts;
      // Checks the row, not the lookup: a row marked as a start must also overlap TFS_RESOURCE in
      // its low word.
      EXPECT_TRUE(row.low & TFS_RESOURCE) << row.name;
    }
  }
  // Catches a mark lost or added in the rows and the flags alike, which the comparison above would
  // accept.
  EXPECT_EQ(resourceStarts, 7u);
  // 999 and 1149 are the neighbours of the range, where a bounds check that is off by one would
  // index outside the tables.
  EXPECT_EQ(TfCodeName(999), nullptr);
  EXPECT_EQ(TfCodeName(1149), nullptr);
  EXPECT_EQ(TfCodeFlags(1149), 0u);
  EXPECT_STREQ(TfCodeName(TF_TEXT), "TF_TEXT");
  // Three codes share this name; the constant stands for the first of them.
  EXPECT_EQ(TF_LINK_RESERVED, 1146);
}

// The cases fix the order of the checks: length, data, context, then whether the target is being
// written. The first failure decides both numbers, so a case that breaks two rules shows which
// comes first. TF_INCLUDE_FILE with null data and length 0 gives 105 and 258, while TF_TEXT with
// null data and length 4 passes the length check and gives 104 and 257.
TEST(TfCodesTest, CheckAgainstFlagsAndContext) {
  // Two bytes long, yet one case passes it with length 60, so the check must test the pointer
  // without reading that many bytes behind it.
  static const char kData[] = "x";
  struct Case {
    const char* what;
    unsigned code;
    const void* data;
    uintptr_t length;
    // This alone can turn the answer: TF_END_HEADER gives 101 under TFCTX_RECORD and 0 under
    // TFCTX_HEADERFOOTER, with the same data and length.
    uint32_t context;
    // With false, TF_PARA_ATTR_FLAGS gives 101 and message 256, TF_CHARFORMAT gives 101 without a
    // message, and code 1000, which has no flags, still gives 0.
    bool writing;
    int16_t result;
    uint16_t message;
  } cases[] = {
      {"length is checked before data", TF_INCLUDE_FILE, nullptr, 0, TFCTX_RECORD, true, 105, 258},
      {"text without data", TF_TEXT, nullptr, 4, TFCTX_RECORD, true, 104, 257},
      {"text", TF_TEXT, kData, 1, TFCTX_RECORD, true, 0, 0},
      {"header end at the top level", TF_END_HEADER, kData, 0, TFCTX_RECORD, true, 101, 0},
      {"header end inside a header", TF_END_HEADER, kData, 0, TFCTX_HEADERFOOTER, true, 0, 0},
      {"jump link inside a footer", TF_JUMP_LINK, kData, 1, TFCTX_HEADERFOOTER, true, 101, 0},
      {"char style inside an abstract", TF_CHAR_STYLE, kData, 1, TFCTX_RESOURCE, true, 101, 0},
      {"author inside an abstract", TF_AUTHOR, kData, 1, TFCTX_RESOURCE, true, 101, 0},
      {"author at the top level", TF_AUTHOR, kData, 1, TFCTX_RECORD, true, 0, 0},
      {"char format, target off", TF_CHARFORMAT, kData, 60, TFCTX_RECORD, false, 101, 0},
      {"para attribute flags, target off", TF_PARA_ATTR_FLAGS, kData, 1, TFCTX_RECORD, false, 101,
       256},
      {"text, target off", TF_TEXT, kData, 1, TFCTX_RECORD, false, 101, 256},
      {"generated text in a nested target", TF_GENERATE, kData, 1, TFCTX_NESTED, true, 101, 0},
      {"code 1000", 1000, nullptr, 0, TFCTX_RESOURCE, false, 0, 0},
      {"outside the vocabulary", 1149, nullptr, 0, TFCTX_RESOURCE, false, 0, 0},
  };
  for (const Case& c : cases) {
    const TfCheck check = TfCheckToken(c.code, c.data, c.length, c.context, c.writing);
    // EXPECT lets the loop go on after a mismatch, and the label tells which case failed.
    EXPECT_EQ(check.result, c.result) << c.what;
    EXPECT_EQ(check.message, c.message) << c.what;
  }
}

}  // namespace
