// Token codes: the numbered tokens that readers, chain filters and writers of
// the filter library exchange through write-code procedures, each with its
// name and flags word, and the check a writer makes of a token against its
// flags and the context of the target it writes into.
#pragma once

#include <cstdint>

#include "crpflt.h"

enum : TFCODE {
  TF_CUSTOM_HEADING = 1001,
  TF_REMAP_RECORD_NEW = 1002,
  TF_INSERT_NEXT_AFTER = 1003,
  TF_RECORD_NEW = 1004,
  TF_REMOVE_RECORD = 1005,
  TF_RECORD_START_ID = 1006,
  TF_STARTOLDMASTER = 1007,
  TF_END_PARA = 1008,
  TF_END_LINE = 1009,
  TF_NEW_LINE = 1010,
  TF_PAGE_BREAK = 1011,
  TF_TAB = 1012,
  TF_TABS = 1013,
  TF_HARD_SPACE = 1014,
  TF_JUMPDEST = 1015,
  TF_BOOKMARK = 1016,
  TF_ADD_LEVEL = 1017,
  TF_JUMP_LINK = 1018,
  TF_OBJECT_LINK = 1019,
  TF_POPUP_LINK = 1020,
  TF_START_LINK_TEXT = 1021,
  TF_NAMED_POPUP_LINK = 1022,
  TF_PROGRAM_LINK = 1023,
  TF_QUERY_LINK = 1024,
  TF_DATA_LINK = 1025,
  TF_SCRIPT_LINK = 1026,
  TF_ENDNOTE_LINK = 1027,
  TFX_CUSTOM_LINK = 1028,
  TFX_CRPLINK = 1029,
  TF_END_LINK = 1030,
  TF_DEFINE_NAMED_POPUP = 1031,
  TF_END_NAMED_POPUP = 1032,
  TF_NOTE = 1033,
  TF_END_NOTE = 1034,
  TF_COMMENT = 1035,
  TF_HEADER = 1036,
  TF_FOOTER = 1037,
  TF_END_HEADER = 1038,
  TF_END_FOOTER = 1039,
  TF_GENERATE = 1040,
  TF_ABSTRACT = 1041,
  TF_AUTHOR = 1042,
  TF_DEFAULT_QUERY = 1043,
  TF_REMARK = 1044,
  TF_SUBJECT = 1045,
  TF_END_RESOURCE = 1046,
  TF_TITLE = 1047,
  TF_TITLE_PAGE = 1048,
  TF_REV_DATE = 1049,
  TF_ENDALL_INFO_RES = 1050,
  TF_END_LIST = 1051,
  TF_DISABLE = 1052,
  TF_ENABLE = 1053,
  TF_LEVEL_STYLE = 1054,
  TF_STATUS_UPDATE = 1055,
  TF_TEXT = 1056,
  TF_INCLUDE_DEF = 1057,
  TF_INCLUDE_AFF = 1058,
  TF_INCLUDE_FILE = 1059,
  TF_CRP_PATHNAME = 1060,
  TF_PARA_ATTR_FLAGS = 1061,
  TF_CHAR_ATTR_FLAGS = 1062,
  TF_PARAFORMAT = 1063,
  TF_CHARFORMAT = 1064,
  TFX_EXTENSION = 1065,
  TFX_UNHANDLED_DATA = 1066,
  TF_BEGIN_TABLE = 1067,
  TF_END_TABLE = 1068,
  TF_BEGIN_ROW = 1069,
  TF_ROWBRK = 1070,
  TF_BEGIN_CELL = 1071,
  TF_CELLFORMAT = 1072,
  TF_COLBRK = 1073,
  TF_OK_ARBOR_OBJECT = 1074,
  TF_OK_OLE_OBJECT = 1075,
  TF_OK_31_OBJECT = 1076,
  TF_OK_CLASS_OBJECT = 1077,
  TF_DEFINE_LEVEL_STYLE = 1078,
  TF_DEFINE_PARA_STYLE = 1079,
  TF_DEFINE_CHAR_STYLE = 1080,
  TF_DEFINE_LINK_STYLE = 1081,
  TF_DEFINE_FIELD = 1082,
  TF_DEFINE_PEN = 1083,
  TF_DEFINE_GROUP = 1084,
  TF_DEFINE_ARBOR_OBJECT = 1085,
  TF_DEFINE_OLE_OBJECT = 1086,
  TF_DEFINE_31_OBJECT = 1087,
  TF_DEFINE_CLASS_OBJECT = 1088,
  TF_RENAME_LEVEL = 1089,
  TF_RENAME_PARA_STYLE = 1090,
  TF_RENAME_CHAR_STYLE = 1091,
  TF_RENAME_LINK_STYLE = 1092,
  TF_RENAME_FIELD = 1093,
  TF_RENAME_PEN = 1094,
  TF_RENAME_GROUP = 1095,
  TF_RENAME_ARBOR_OBJECT = 1096,
  TF_RENAME_OLE_OBJECT = 1097,
  TF_RENAME_31_OBJECT = 1098,
  TF_RENAME_CLASS_OBJECT = 1099,
  TF_REMOVE_LEVEL = 1100,
  TF_REMOVE_PARA_STYLE = 1101,
  TF_REMOVE_CHAR_STYLE = 1102,
  TF_REMOVE_LINK_STYLE = 1103,
  TF_REMOVE_FIELD = 1104,
  TF_REMOVE_PEN = 1105,
  TF_REMOVE_GROUP = 1106,
  TF_REMOVE_ARBOR_OBJECT = 1107,
  TF_REMOVE_OLE_OBJECT = 1108,
  TF_REMOVE_31_OBJECT = 1109,
  TF_REMOVE_CLASS_OBJECT = 1110,
  TF_APPLY_LEVEL = 1111,
  TF_PARA_STYLE = 1112,
  TF_CHAR_STYLE = 1113,
  TF_RESERVED3 = 1114,
  TF_FIELD = 1115,
  TF_PEN = 1116,
  TF_GROUP = 1117,
  TF_ARBOR_OBJECT = 1118,
  TF_OLE_OBJECT = 1119,
  TF_31_OBJECT = 1120,
  TF_CLASS_OBJECT = 1121,
  TF_END_RESERVED0 = 1122,
  TF_END_RESERVED1 = 1123,
  TF_END_CHAR_STYLE = 1124,
  TF_END_FIELD = 1125,
  TF_END_PEN = 1126,
  TF_END_RESERVED5 = 1127,
  TF_END_RESERVED6 = 1128,
  TF_END_RESERVED7 = 1129,
  TF_END_RESERVED8 = 1130,
  TF_END_RESERVED9 = 1131,
  TF_RECONCILE_OPTION = 1132,
  TF_DEFAULT_PARTITION = 1133,
  TF_DEFINE_PROPERTY = 1134,
  TF_PROPERTY_HITLIST = 1135,
  TF_PROPERTY_RESERVED1 = 1136,
  TF_PROPERTY_RESERVED2 = 1137,
  TF_PROPERTY_RESERVED3 = 1138,
  TF_RESERVED_D1 = 1139,
  TF_RESERVED_D2 = 1140,
  TF_RESERVED_D3 = 1141,
  TF_RESERVED_D4 = 1142,
  TF_RESERVED_D5 = 1143,
  TF_COMMAND_LINK = 1144,
  TF_WWW_URL_LINK = 1145,
  TF_LINK_RESERVED = 1146,
  // 1147 and 1148 share the name of 1146.
  TF_FIRST_CODE = 1000,
  TF_LAST_CODE = 1148,
};

inline constexpr unsigned kTfCodeCount = TF_LAST_CODE - TF_FIRST_CODE + 1;  // 149

// Bits of the low word of a flags word.
enum : uint32_t {
  TFS_DEFINITION = 0x0001,    // adds or defines a level, style, field, highlighter or group
  TFS_TEXTFLOW = 0x0002,      // paragraph and line ends, breaks, tabs, destinations, notes
  TFS_RECORD = 0x0008,        // writes into the current record (or nested target)
  TFS_DOCUMENT = 0x0010,      // document-level content
  TFS_HEADERFOOTER = 0x0020,  // ends or generates header and footer content
  TFS_NESTING = 0x0040,       // opens or belongs to a nesting construct
  TFS_LINKTEXT = 0x0080,      // a link that carries link text
  TFS_STYLE = 0x0100,         // applies or ends a paragraph or character style
  TFS_DATA = 0x0200,          // refused when the data pointer is null
  TFS_LENGTH = 0x0400,        // refused when the length is 0
  TFS_END = 0x0800,           // closes a construct
  TFS_FORMAT = 0x1000,        // formatting token
  TFS_STYLEDEF = 0x2000,      // defines a paragraph or character style
  TFS_NESTEDTARGET = 0x4000,  // carried by no token; only in context masks
  TFS_RESOURCE = 0x8000,      // starts an information resource (high word all ones)
  TFS_RESOURCE_HIGH = 0xFFFF0000u,
};

// Context masks of the targets a writer writes into (high and low word).
enum : uint32_t {
  TFCTX_RECORD = 0x00000020u,        // the record stream at the top level
  TFCTX_NESTED = 0x00004020u,        // popup text, note, named popup, sub-document
  TFCTX_HEADERFOOTER = 0x00000040u,  // a header or footer
  TFCTX_RESOURCE = 0xFFFF9060u,      // abstract, author, default query, remark, subject
};

// Indexed by code - 1000. Code 1000 has the empty name and no flags.
extern const char* const _apszTfCodes[kTfCodeCount];
extern const uint32_t _TF_STATS[kTfCodeCount];

inline bool TfIsCode(unsigned code) { return code >= TF_FIRST_CODE && code <= TF_LAST_CODE; }

// The name of a token, or null for a code outside 1000 to 1148.
const char* TfCodeName(unsigned code);
// The flags word of a token; 0 for a code outside the vocabulary.
uint32_t TfCodeFlags(unsigned code);

// The result of checking a token before a writer acts on it.
struct TfCheck {
  int16_t result;    // 0 act on it, else the answer of the write-code procedure
  uint16_t message;  // message to log first, 0 for none (256, 257 or 258)
};

// Checks a token against its flags: the length (105, message 258 with the
// token's name), then the data (104, message 257), then the target's context
// mask (101), then whether the target is being written (101, with message 256
// and the code as its argument, except for codes 1062 to 1064). Codes outside
// the vocabulary are not checked.
TfCheck TfCheckToken(unsigned code, const void* data, uintptr_t length, uint32_t contextMask,
                     bool targetWriting);
