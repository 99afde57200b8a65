// What a token's data and length carry, code by code, and a flat copy of a
// token that follows every pointer of its payload: the texts, ids and
// records it names, field by field. Two tokens whose flat copies are equal
// carry the same payload, whatever the addresses of their parts; a
// recording tool keeps the flat copy because the pointers die with the
// write-code call that carried them.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

#include "crpflt.h"

namespace flt {

// One field of a payload record: its offset in the native record, its
// offset and width in the record's 16-bit form (the size word counts the
// latter, so a shorter record simply lacks its last fields), and its kind.
enum class FieldKind : uint8_t {
  kU16,
  kU32,
  kText,       // pointer to a zero-terminated text, or null
  kId16,       // pointer to a 16-byte id, or null
  kCharAttr,   // pointer to a character attribute record, or null
  kParaAttr,   // pointer to a paragraph attribute record, or null
  kPropList,   // pointer to the first object property, or null
  kValueBytes, // pointer to valueSize bytes; the size is the next kU32 field
  kName128,    // a zero-terminated name held in the record, 128 bytes
  kBlock,      // pointer to as many bytes as the kU16 field before it says, or null
};
struct PayloadField {
  const char* name;
  uint16_t nativeOffset;
  uint16_t formOffset;  // in the 16-bit form
  FieldKind kind;
};

// A payload record: its size word, its native size and its fields after the
// size word.
struct PayloadRecord {
  const char* name;
  uint16_t sizeWord;
  uint16_t nativeSize;
  const PayloadField* fields;
  uint8_t fieldCount;
};

// What a token's data points to.
enum class DataKind : uint8_t {
  kNone,      // not used
  kOpaque,    // required or not fixed: the receiver may not look inside
  kText,      // a zero-terminated text (a name)
  kTextRun,   // TF_TEXT: low 16 bits of length bytes, 0: zero-terminated
  kComment,   // TF_COMMENT: length bytes (low 16 bits)
  kRecord,    // the record given by DataRecord
  kHitList,   // TF_PROPERTY_HITLIST: low 16 bits of length entries
  kPosInfo,   // tagFLTPOSINFO, or null
  kCharAttr,  // a character attribute record
  kParaAttr,  // a paragraph attribute record
  kTable,     // a table format record, or null
  kSized,     // a record whose first word is its size (cell, picture), or null
};

// What a token's length carries.
enum class LengthKind : uint8_t {
  kNone,    // not used
  kValue,   // a number, a flag word, a mode or a value handed on
  kText,    // a pointer to a zero-terminated text, or 0
  kId16,    // a pointer to a 16-byte id, or 0
  kRecord,  // a pointer to the record given by LengthRecord, or 0
  kSized,   // a pointer to a record whose first word is its size, or 0
};

struct TokenPayload {
  DataKind data = DataKind::kOpaque;
  LengthKind length = LengthKind::kValue;
  const PayloadRecord* dataRecord = nullptr;
  const PayloadRecord* lengthRecord = nullptr;
};

// The payload of code; codes outside 1000..1148 and codes whose payload is
// not fixed carry opaque data and a plain length.
TokenPayload PayloadOf(unsigned code);

// The records of the table, for documentation and tests.
const PayloadRecord* PayloadRecords(size_t* count);

// Limits of a flat copy: a text or block longer than this, a property list
// or hit list longer than this, is cut and the copy marked as cut.
inline constexpr size_t kMaxFlatText = 65536;
inline constexpr size_t kMaxFlatList = 4096;

// Appends the flat copy of the token to out: the code, then data and length
// by their kinds (a text by its bytes, a record field by field in the
// 16-bit form's little-endian order with every pointer followed, opaque
// data as "null or not", a value as its 64 bits). Never reads past a text's
// terminator, a record's size word or the counts the token gives.
void FlattenToken(TFCODE code, const void* data, uintptr_t length, std::string* out);

// The number of bytes of a TF_TEXT token's run, the tabs of TF_TABS, the
// entries and replace mode of TF_PROPERTY_HITLIST.
size_t TextRunLength(const void* data, uintptr_t length);
inline uint16_t TabCount(uintptr_t length) { return static_cast<uint16_t>(length); }
inline uint16_t HitListCount(uintptr_t length) { return static_cast<uint16_t>(length & 0xFFFF); }
inline uint16_t HitListMode(uintptr_t length) { return static_cast<uint16_t>((length >> 16) & 0xFFFF); }

}  // namespace flt
