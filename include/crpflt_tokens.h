/* CRPFLT4S token codes: the numbered tokens that readers, chain filters and
   writers exchange through write-code procedures (PFN_CRPFLT_WRITECODE of
   crpflt.h), the bits of each code's flags word and the context masks of
   the targets the corpus writer writes into. Each token's data and length
   are given with the payload records in crpflt.h. */
#ifndef CRPFLT_TOKENS_H
#define CRPFLT_TOKENS_H

/* ---- Token codes, 1000 to 1148 ---------------------------------------- */
#define TF_CUSTOM_HEADING          1001
#define TF_REMAP_RECORD_NEW        1002
#define TF_INSERT_NEXT_AFTER       1003
#define TF_RECORD_NEW              1004
#define TF_REMOVE_RECORD           1005
#define TF_RECORD_START_ID         1006
#define TF_STARTOLDMASTER          1007
#define TF_END_PARA                1008
#define TF_END_LINE                1009
#define TF_NEW_LINE                1010
#define TF_PAGE_BREAK              1011
#define TF_TAB                     1012
#define TF_TABS                    1013
#define TF_HARD_SPACE              1014
#define TF_JUMPDEST                1015
#define TF_BOOKMARK                1016
#define TF_ADD_LEVEL               1017
#define TF_JUMP_LINK               1018
#define TF_OBJECT_LINK             1019
#define TF_POPUP_LINK              1020
#define TF_START_LINK_TEXT         1021
#define TF_NAMED_POPUP_LINK        1022
#define TF_PROGRAM_LINK            1023
#define TF_QUERY_LINK              1024
#define TF_DATA_LINK               1025
#define TF_SCRIPT_LINK             1026
#define TF_ENDNOTE_LINK            1027
#define TFX_CUSTOM_LINK            1028
#define TFX_CRPLINK                1029
#define TF_END_LINK                1030
#define TF_DEFINE_NAMED_POPUP      1031
#define TF_END_NAMED_POPUP         1032
#define TF_NOTE                    1033
#define TF_END_NOTE                1034
#define TF_COMMENT                 1035
#define TF_HEADER                  1036
#define TF_FOOTER                  1037
#define TF_END_HEADER              1038
#define TF_END_FOOTER              1039
#define TF_GENERATE                1040
#define TF_ABSTRACT                1041
#define TF_AUTHOR                  1042
#define TF_DEFAULT_QUERY           1043
#define TF_REMARK                  1044
#define TF_SUBJECT                 1045
#define TF_END_RESOURCE            1046
#define TF_TITLE                   1047
#define TF_TITLE_PAGE              1048
#define TF_REV_DATE                1049
#define TF_ENDALL_INFO_RES         1050
#define TF_END_LIST                1051
#define TF_DISABLE                 1052
#define TF_ENABLE                  1053
#define TF_LEVEL_STYLE             1054
#define TF_STATUS_UPDATE           1055
#define TF_TEXT                    1056
#define TF_INCLUDE_DEF             1057
#define TF_INCLUDE_AFF             1058
#define TF_INCLUDE_FILE            1059
#define TF_CRP_PATHNAME            1060
#define TF_PARA_ATTR_FLAGS         1061
#define TF_CHAR_ATTR_FLAGS         1062
#define TF_PARAFORMAT              1063
#define TF_CHARFORMAT              1064
#define TFX_EXTENSION              1065
#define TFX_UNHANDLED_DATA         1066
#define TF_BEGIN_TABLE             1067
#define TF_END_TABLE               1068
#define TF_BEGIN_ROW               1069
#define TF_ROWBRK                  1070
#define TF_BEGIN_CELL              1071
#define TF_CELLFORMAT              1072
#define TF_COLBRK                  1073
#define TF_OK_ARBOR_OBJECT         1074
#define TF_OK_OLE_OBJECT           1075
#define TF_OK_31_OBJECT            1076
#define TF_OK_CLASS_OBJECT         1077
#define TF_DEFINE_LEVEL_STYLE      1078
#define TF_DEFINE_PARA_STYLE       1079
#define TF_DEFINE_CHAR_STYLE       1080
#define TF_DEFINE_LINK_STYLE       1081
#define TF_DEFINE_FIELD            1082
#define TF_DEFINE_PEN              1083
#define TF_DEFINE_GROUP            1084
#define TF_DEFINE_ARBOR_OBJECT     1085
#define TF_DEFINE_OLE_OBJECT       1086
#define TF_DEFINE_31_OBJECT        1087
#define TF_DEFINE_CLASS_OBJECT     1088
#define TF_RENAME_LEVEL            1089
#define TF_RENAME_PARA_STYLE       1090
#define TF_RENAME_CHAR_STYLE       1091
#define TF_RENAME_LINK_STYLE       1092
#define TF_RENAME_FIELD            1093
#define TF_RENAME_PEN              1094
#define TF_RENAME_GROUP            1095
#define TF_RENAME_ARBOR_OBJECT     1096
#define TF_RENAME_OLE_OBJECT       1097
#define TF_RENAME_31_OBJECT        1098
#define TF_RENAME_CLASS_OBJECT     1099
#define TF_REMOVE_LEVEL            1100
#define TF_REMOVE_PARA_STYLE       1101
#define TF_REMOVE_CHAR_STYLE       1102
#define TF_REMOVE_LINK_STYLE       1103
#define TF_REMOVE_FIELD            1104
#define TF_REMOVE_PEN              1105
#define TF_REMOVE_GROUP            1106
#define TF_REMOVE_ARBOR_OBJECT     1107
#define TF_REMOVE_OLE_OBJECT       1108
#define TF_REMOVE_31_OBJECT        1109
#define TF_REMOVE_CLASS_OBJECT     1110
#define TF_APPLY_LEVEL             1111
#define TF_PARA_STYLE              1112
#define TF_CHAR_STYLE              1113
#define TF_RESERVED3               1114
#define TF_FIELD                   1115
#define TF_PEN                     1116
#define TF_GROUP                   1117
#define TF_ARBOR_OBJECT            1118
#define TF_OLE_OBJECT              1119
#define TF_31_OBJECT               1120
#define TF_CLASS_OBJECT            1121
#define TF_END_RESERVED0           1122
#define TF_END_RESERVED1           1123
#define TF_END_CHAR_STYLE          1124
#define TF_END_FIELD               1125
#define TF_END_PEN                 1126
#define TF_END_RESERVED5           1127
#define TF_END_RESERVED6           1128
#define TF_END_RESERVED7           1129
#define TF_END_RESERVED8           1130
#define TF_END_RESERVED9           1131
#define TF_RECONCILE_OPTION        1132
#define TF_DEFAULT_PARTITION       1133
#define TF_DEFINE_PROPERTY         1134
#define TF_PROPERTY_HITLIST        1135
#define TF_PROPERTY_RESERVED1      1136
#define TF_PROPERTY_RESERVED2      1137
#define TF_PROPERTY_RESERVED3      1138
#define TF_RESERVED_D1             1139
#define TF_RESERVED_D2             1140
#define TF_RESERVED_D3             1141
#define TF_RESERVED_D4             1142
#define TF_RESERVED_D5             1143
#define TF_COMMAND_LINK            1144
#define TF_WWW_URL_LINK            1145
#define TF_LINK_RESERVED           1146
/* 1147 and 1148 share the name of 1146. */
#define TF_FIRST_CODE 1000
#define TF_LAST_CODE 1148

/* ---- Bits of the low word of a code's flags word ------------------------ */
#define TFS_DEFINITION 0x0001u    /* adds or defines a level, style, field, highlighter or group */
#define TFS_TEXTFLOW 0x0002u      /* paragraph and line ends, breaks, tabs, destinations, notes */
#define TFS_RECORD 0x0008u        /* writes into the current record (or nested target) */
#define TFS_DOCUMENT 0x0010u      /* document-level content */
#define TFS_HEADERFOOTER 0x0020u  /* ends or generates header and footer content */
#define TFS_NESTING 0x0040u       /* opens or belongs to a nesting construct */
#define TFS_LINKTEXT 0x0080u      /* a link that carries link text */
#define TFS_STYLE 0x0100u         /* applies or ends a paragraph or character style */
#define TFS_DATA 0x0200u          /* refused when the data pointer is null */
#define TFS_LENGTH 0x0400u        /* refused when the length is 0 */
#define TFS_END 0x0800u           /* closes a construct */
#define TFS_FORMAT 0x1000u        /* formatting token */
#define TFS_STYLEDEF 0x2000u      /* defines a paragraph or character style */
#define TFS_NESTEDTARGET 0x4000u  /* carried by no token; only in context masks */
#define TFS_RESOURCE 0x8000u      /* starts an information resource (high word all ones) */
#define TFS_RESOURCE_HIGH 0xFFFF0000u

/* ---- Context masks of the corpus writer's targets (high and low word) --- */
#define TFCTX_RECORD 0x00000020u       /* the record stream at the top level */
#define TFCTX_NESTED 0x00004020u       /* popup text, note, named popup, stored sub-document */
#define TFCTX_HEADERFOOTER 0x00000040u /* a header or footer */
#define TFCTX_RESOURCE 0xFFFF9060u     /* abstract, author, default query, remark, subject */

#endif
