// SIF, the record stream: the byte form in which the server keeps and hands
// out the rich text of one record, and the record tokens that its reader
// delivers and its writer takes.
//
// This header holds the fixed parts of the format: the code bytes, the token
// numbers, the token records some tokens point to, the link type table and
// the compressed form of identifiers. It owns nothing and keeps no state; its
// functions are safe to call from any thread. doc/sif.md describes the bytes.
#pragma once

#include <cstddef>
#include <cstdint>

#include "arbor_types.h"
#include "crprecords.h"

// Code bytes. Every byte from SIF_FIRSTTEXT on is a text byte.
enum : uint8_t {
  SIF_TABLEEND = 0,
  SIF_ROWBREAK = 1,
  SIF_CELLBREAK = 2,
  SIF_TAB = 3,
  SIF_PARAEND = 4,
  SIF_LINEEND = 5,
  SIF_PAGEBREAK = 6,
  SIF_HEADING = 7,
  SIF_HARDSPACE = 8,
  SIF_MARK1 = 10,
  SIF_TOGGLEA = 11,
  SIF_TOGGLEB = 12,
  SIF_ESCAPE = 14,
  SIF_FIELDBLOCK = 16,
  SIF_CHARBLOCK = 17,
  SIF_PARABLOCK = 18,
  SIF_LINKBLOCK = 19,
  SIF_SPECIALBLOCK = 20,
  SIF_TABLEBLOCK = 21,
  SIF_GROUPBLOCK = 22,
  SIF_OUTOFLINE = 23,
  SIF_CONTAINER = 24,
  SIF_FIRSTTEXT = 0x20,
};

// Escape sub-codes beyond the 24 character attribute sub-codes (3k+1 on,
// 3k+2 off, 3k+3 inherited, for attribute k from 0 to 7).
enum : uint8_t {
  SIF_ESC_MARK25 = 25,
  SIF_ESC_MARK31 = 31,
  SIF_ESC_MARK32 = 32,
};

// Subtypes of the typed blocks.
enum : uint8_t {
  SIF_FIELD_START = 0,
  SIF_FIELD_END = 1,
  SIF_HIGHLIGHT_START = 2,
  SIF_HIGHLIGHT_END = 3,
  SIF_FIELD_BOOKMARK = 4,
  SIF_FIELD_DESTINATION = 6,

  SIF_CHAR_STYLE = 0,
  SIF_CHAR_FONT = 1,
  SIF_CHAR_VALUE9 = 2,
  SIF_CHAR_VALUE10 = 3,
  SIF_CHAR_VALUE11 = 4,
  SIF_CHAR_VALUE12 = 5,
  SIF_CHAR_COMMENT = 6,

  SIF_PARA_STYLE = 0,
  SIF_PARA_TABS = 7,
  SIF_PARA_LAST = 17,

  SIF_LINK_END = 0,
  SIF_LINK_START = 1,
  SIF_LINK_NOTE = 2,

  SIF_SPECIAL_PICTURE = 0,
  SIF_SPECIAL_GENERATED = 1,
  SIF_SPECIAL_CONTROL = 2,
  SIF_SPECIAL_SCRIPT = 3,
  SIF_SPECIAL_RECORDID = 0x70,
  SIF_SPECIAL_VALUE3 = 0x71,
  SIF_SPECIAL_RECORDID2 = 0x72,
  SIF_SPECIAL_GROUPID = 0x73,
  SIF_SPECIAL_VALUE35 = 0x74,
  SIF_SPECIAL_VALUE34 = 0x75,
  SIF_SPECIAL_VALUE41 = 0x76,
  SIF_SPECIAL_VALUE46 = 0x77,
  SIF_SPECIAL_RAW = 0x78,

  SIF_TABLE_START = 0,
  SIF_TABLE_FORMAT = 1,
  SIF_TABLE_CELL = 2,
  SIF_TABLE_CELLFORMAT = 3,

  SIF_MARKER_START = 0,
  SIF_MARKER_END = 1,
};

// Sizes and limits of the format.
inline constexpr unsigned kSIFMaxShortLength = 127;  // the largest one-byte length
inline constexpr unsigned kSIFMaxLength = 32767;     // the largest typed-block length
inline constexpr unsigned kSIFMaxIDBytes = 17;       // flag byte and four 4-byte parts
inline constexpr unsigned kSIFStartMarkerBytes = 7;  // 23, 0, 4, block id, length
inline constexpr unsigned kSIFEndMarkerBytes = 5;    // 23, 1, 2, block id
// The length of an out-of-line block whose length was not recorded.
inline constexpr unsigned kSIFUnknownLength = 0xFFFF;
inline constexpr unsigned kSIFMaxTabs = 40;
inline constexpr unsigned kSIFMaxColumns = 32;
inline constexpr unsigned kSIFGroupBlockBytes = 127;  // the most data one group block holds
inline constexpr unsigned kSIFTextPiece = 512;        // the longest text token a reader delivers
inline constexpr unsigned kSIFLinkTypes = 8;
// Link type bytes: an index into the link type table follows; the type "Popup".
inline constexpr unsigned kSIFLinkTypeIndexed = 0x81;
inline constexpr unsigned kSIFLinkTypePopup = 0x80;

// Record token numbers: a token is its number and two pointer-width values.
enum : uint16_t {
  RTOK_END = 0,
  RTOK_MARK1 = 1,
  RTOK_RECORDID = 2,
  RTOK_VALUE3 = 3,
  RTOK_TOGGLEA = 4,
  RTOK_TOGGLEB = 5,
  RTOK_TEXT = 6,
  RTOK_TABS = 7,
  RTOK_LINEEND = 8,
  RTOK_PARAEND = 9,
  RTOK_CELLBREAK = 10,
  RTOK_ROWBREAK = 11,
  RTOK_TABLEEND = 12,
  RTOK_PAGEBREAK = 13,
  RTOK_COMMENT = 14,
  RTOK_RECORDID2 = 15,
  RTOK_HEADING = 16,
  RTOK_GROUPIDS = 17,
  RTOK_FIELD = 18,
  RTOK_HIGHLIGHTER = 19,
  RTOK_CHARSTYLE = 20,
  RTOK_CHARFORMAT = 21,
  RTOK_PARASTYLE = 22,
  RTOK_PARAFORMAT = 23,
  RTOK_TABLESTART = 24,
  RTOK_TABLEFORMAT = 25,
  RTOK_CELL = 26,
  RTOK_CELLFORMAT = 27,
  RTOK_LINK = 28,
  RTOK_NOTE = 29,
  RTOK_DESTINATION = 30,
  RTOK_BOOKMARK = 31,
  RTOK_PICTURE = 32,
  RTOK_GENERATED = 33,
  RTOK_VALUE34 = 34,
  RTOK_VALUE35 = 35,
  RTOK_UNUSED36 = 36,
  RTOK_HARDSPACE = 37,
  RTOK_MARK25 = 38,
  RTOK_SCRIPT = 39,
  RTOK_CONTROL = 40,
  RTOK_VALUE41 = 41,
  RTOK_MARK32 = 42,
  RTOK_RAWDATA = 43,
  RTOK_UNUSED44 = 44,
  RTOK_MARK31 = 45,
  RTOK_VALUE46 = 46,
  RTOK_COUNT = 47,
};

// Token records. Each begins with a size word that holds the record's fixed
// size as the record stream's callers know it (the size of its 16-bit
// layout), whatever the size of the structure here. Masks tell which fields
// are set.

// A 10-byte group of values: 16, 16, 32 and 16 bits.
struct tagCRPGROUPA {
  uint16_t w1;
  uint16_t w2;
  uint32_t dw;
  uint16_t w3;
};

// A 10-byte group of values: 16, 32 and 32 bits.
struct tagCRPGROUPB {
  uint16_t w;
  uint32_t dw1;
  uint32_t dw2;
};

// The character format: attribute flags 0-7 (mask bits 0-7), font (bit 8)
// and values 9-12 (bits 9-12).
struct tagCRPCHARA {
  uint16_t size;
  uint32_t mask;
  uint8_t attributes[8];  // 1 on, 0 off
  char fontName[32];      // zero-terminated, at most 31 characters
  uint8_t fontByte1;
  uint8_t fontByte2;
  uint16_t value9;
  uint32_t value10;
  uint32_t value11;
  uint16_t value12;
};

struct tagCRPTABSTOP {
  uint16_t position;
  uint8_t kind;
};

// The paragraph format; the mask bit of each field is given beside it.
struct tagCRPPARA {
  uint16_t size;
  uint32_t mask;
  int16_t value1;   // bit 0
  uint16_t value2;  // bit 1
  uint16_t value3;  // bit 2
  uint16_t value4;  // bit 3
  uint16_t value5;  // bit 4
  uint16_t value6;  // bit 5
  uint16_t value8;  // bit 6
  uint16_t value9;  // bit 7
  uint16_t value10;  // bit 8
  uint16_t tabCount;  // bit 9, with the tab stops
  tagCRPTABSTOP tabs[kSIFMaxTabs];
  tagCRPGROUPA groups[4];  // groups 11 to 14: bits 10 to 13
  tagCRPGROUPB group15;    // bit 14
  uint8_t flag16;          // bit 15
  uint8_t flag17;          // bit 16
};

// The table format. The six groups A are governed, in this order, by bits
// 10, 12, 11, 13, 14 and 15.
struct tagCRPTABLE {
  uint16_t size;
  uint32_t mask;
  uint8_t columns;                  // bit 0, with the widths
  uint16_t widths[kSIFMaxColumns];  // bit 0: only the first `columns` are stored
  uint8_t tableByte;                // bit 2
  uint16_t values[6];               // bits 4 to 9
  tagCRPGROUPA groups[6];
  tagCRPGROUPB group16;  // bit 16
};

// The cell format. The four groups A are governed, in this order, by bits
// 10, 12, 11 and 13.
struct tagCRPCELL {
  uint16_t size;
  uint32_t mask;
  uint16_t value;     // bit 1
  uint8_t cellByte;   // bit 3
  tagCRPGROUPA groups[4];
  tagCRPGROUPB group16;  // bit 16
  uint8_t flag17;        // bit 17, 0 or 1
  uint8_t flag18;        // bit 18, 0 or 1
};

// The fields that pictures and object controls carry when they are not zero:
// flag bit 0 value0, bit 1 value1, bits 2-5 the groups A, bit 6 the group B.
struct tagCRPPICTUREFIELDS {
  uint16_t value0;
  uint16_t value1;
  tagCRPGROUPA groups[4];
  tagCRPGROUPB group;
};

struct tagCRPXPICTURE {
  uint16_t size;
  tagCRPPICTUREFIELDS fields;
};

struct tagCRPCONTROLA {
  uint16_t lead;
  uint32_t value;
  uint16_t value2;
  uint16_t value3;
  uint8_t bytes[8];
  uint16_t dataLength;
  const uint8_t* data;
  tagCRPPICTUREFIELDS fields;
};

// A link or a note: tagCRPLINKA of crprecords.h. The reader's copy is
// followed by the link data; the target is the content of the out-of-line
// block that the link names.

// The size words of the token records.
enum : uint16_t {
  kCRPCHARASize = 60,
  kCRPPARASize = 238,
  kCRPTABLESize = 156,
  kCRPCELLSize = 62,
  kCRPXPICTURESize = 56,
  kCRPLINKASize = 142,
};

// Mask bits of the table and cell records, in the order their fields follow
// each other in the record and in the stream.
extern const uint8_t g_sifTableGroupBits[6];  // 10, 12, 11, 13, 14, 15
extern const uint8_t g_sifCellGroupBits[4];   // 10, 12, 11, 13

// The fields of the paragraph record are numbered two ways: by the mask bit
// that marks them set (0 to 16) and by the subtype of the paragraph block
// that carries them (1 to 17). The names in tagCRPPARA follow the subtypes,
// so value8 is the field of bit 6 and the tab stops (subtype 7) have bit 9.
// This table is the one mapping: the subtype of each mask bit.
inline constexpr unsigned kSIFParaFields = 17;
extern const uint8_t g_sifParaSubtypes[kSIFParaFields];
// The mask bit of a paragraph block subtype, or -1 for subtype 0 (the style)
// and the reserved subtypes.
int SifParaMaskBit(unsigned subtype);

// The link type table: index 0 to 7.
extern const char* const g_sifLinkTypes[kSIFLinkTypes];
// The index of the first link type that equals `name` without regard to
// case, or -1.
int SifLinkTypeIndex(const char* name);

// Compares two texts without regard to case (ASCII letters), reading at most
// `limit` characters of each.
int SifCompareNoCase(const char* a, const char* b, size_t limit);

// Compressed identifiers: a flag byte, then parts 0 to 3, each absent (zero),
// in four little-endian bytes (above 0x20407F) or in bijective base 128, big
// end first (1 to 0x20407F).
inline constexpr uint32_t kSIFMaxBase128 = 0x20407F;

// Writes the compressed form of `id` at `out` (room for 17 bytes) and returns
// the position after it.
unsigned char* Srv_CompressID(unsigned char* out, const tagCRPID* id);
// Decodes a compressed id from memory that the caller knows to hold a whole
// one; returns the position after it.
const unsigned char* Srv_DecompressID(const unsigned char* bytes, tagCRPID* id);
// Decodes a compressed id from [bytes, end); returns the position after it,
// or null when the id runs past `end` or is not well formed (a part of the
// unused form 3, or a base-128 part longer than three bytes).
const unsigned char* Srv_DecompressID(const unsigned char* bytes, const unsigned char* end,
                                      tagCRPID* id);
// The number of bytes of the compressed form of `id`.
unsigned SifCompressedIDLength(const tagCRPID* id);

inline bool SifIsNullID(const tagCRPID* id) {
  return (id->part[0] | id->part[1] | id->part[2] | id->part[3]) == 0;
}

// Typed-block lengths: one byte below 128, else two bytes, high byte first
// with bit 7 set. Returns the position after the written length.
unsigned char* SifPutLength(unsigned char* out, unsigned length);
