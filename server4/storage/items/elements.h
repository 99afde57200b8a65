// Element descriptors and compressible records: the field tables that give
// every item kept in a B+ tree its stored byte form and its key order, and
// CCompressible, the root of such records, which writes, reads, compares and
// copies a record by its table. Plain functions over caller buffers; one task
// uses a record at a time. Every reader of a stored form is told where the
// form ends and raises code 1, message 6800 instead of running past it.
#pragma once

#include <cstddef>
#include <cstdint>

#include "server4/storage/items/vpage.h"

// One entry of an element descriptor; a table ends with an entry of type 0.
struct ELEMENTDESCRIPTOR {
  uint16_t wType;      // bits 0-11 the element kind, plus the flags below
  uint16_t wOffset;    // offset of the field in the record
  uint16_t wSize;      // size of the field (capacity of texts and byte strings)
  uint16_t wReserved;  // 0
};

constexpr uint16_t kElementKey = 0x8000;   // compared, and copied into separators
constexpr uint16_t kElementKept = 0x4000;  // kept in the record of a removed item
constexpr uint16_t kElementKindMask = 0x0FFF;

// Element kinds.
constexpr uint16_t kElemNothing = 1;
constexpr uint16_t kElemByte = 2;
constexpr uint16_t kElemShort = 3;         // uint16_t, compressed
constexpr uint16_t kElemLong = 4;          // uint32_t, compressed
constexpr uint16_t kElemSignedLong = 5;    // int32_t, its bit pattern compressed
constexpr uint16_t kElemDLong = 6;         // 64 bits, low half first, compressed
constexpr uint16_t kElemDouble = 8;        // 8 bytes as in memory
constexpr uint16_t kElemCrpID = 9;         // SCrpID, compressed
constexpr uint16_t kElemVHandleFirst = 16;  // 16-26: a blob handle of partition kind - 16
constexpr uint16_t kElemVHandleLast = 27;   // 27: partition from the 16-bit field before
constexpr uint16_t kElemString = 48;       // zero-terminated text
constexpr uint16_t kElemTumbler = 49;
constexpr uint16_t kElemBitVector = 50;
constexpr uint16_t kElemVariableObj = 51;
constexpr uint16_t kElemInlineVariableObj = 52;
constexpr uint16_t kElemRuntimeObj = 53;
constexpr uint16_t kElemArray = 54;  // bytes up to the first one with bit 7 clear

// Status values of a stored entry (low 3 bits of the status word).
enum CO_STATUS : uint16_t {
  kStatusLive = 0,
  kStatusWritten = 1,   // live, written by this transaction
  kStatusRemoved = 2,   // removed for this transaction and all it sees
  kStatusParentRemoved = 3,  // the parent's entry does not count
  kStatusAbsent = 7,    // result only: no entry with the key
};

// The offset of a field in a record class. The records are single-inheritance
// classes without virtual operations, whose layout the compilers give with
// offsetof although the language leaves it conditionally supported.
#define ARBOR_FIELD_OFFSET(type, field)                                   \
  ([]() constexpr -> uint16_t {                                           \
    _Pragma("GCC diagnostic push")                                        \
    _Pragma("GCC diagnostic ignored \"-Winvalid-offsetof\"")              \
    return static_cast<uint16_t>(offsetof(type, field));                  \
    _Pragma("GCC diagnostic pop")                                         \
  }())

// True for the kinds whose field is a blob handle (16-27, and codes that are
// not in the table, which are read the same way).
bool IsVHandleKind(uint16_t kind);
// The partition of the blob a handle field of `entry` addresses; `record` is
// needed for kind 27, whose partition is the 16-bit value at the start of the
// previous entry's field.
VSTREAM_PARTITION ElementPartition(const ELEMENTDESCRIPTOR* table, const ELEMENTDESCRIPTOR* entry,
                                   const void* record);

// A field of variable size whose bytes lie in a buffer the record owns.
// Reading copies into that buffer; a stored length above its capacity is a
// damaged form.
class CVariableObj {
 public:
  uint16_t m_length = 0;
  uint16_t m_capacity = 0;  // bytes the buffer holds
  uint8_t* m_pBytes = nullptr;

  void SetBuffer(uint8_t* bytes, uint16_t capacity) {
    m_pBytes = bytes;
    m_capacity = capacity;
    m_length = 0;
  }
  void SetNull() { m_length = 0; }
  bool IsNull() const { return m_length == 0; }
  unsigned CompressedSize() const;
  unsigned Compress(uint8_t* out) const;
  // Reads the form at `in` (at most `available` bytes).
  unsigned Decompress(const uint8_t* in, unsigned available);
  // Copies the bytes into this object's own buffer (cut to its capacity).
  void CopyFrom(const CVariableObj& other);
  // Order: memcmp over the shorter length, then by length.
  int CompareToCompressed(const uint8_t*& cursor) const;
  static int CompareCompressed(const uint8_t*& a, const uint8_t*& b);
  static unsigned CopyCompressed(uint8_t* out, const uint8_t* in);
  static unsigned SkipCompressed(const uint8_t* in);
};

// A field of variable size kept in the record: a 16-bit length, then at most
// the field size minus 2 bytes. Only the first two bytes are this class; the
// rest of the field follows it in the record.
class CInlineVariableObj {
 public:
  uint16_t m_length;

  uint8_t* Bytes() { return reinterpret_cast<uint8_t*>(this) + 2; }
  const uint8_t* Bytes() const { return reinterpret_cast<const uint8_t*>(this) + 2; }
  void SetNull() { m_length = 0; }
  bool IsNull() const { return m_length == 0; }
  unsigned CompressedSize() const;
  unsigned Compress(uint8_t* out) const;
  // `fieldSize` is the whole field (length word included).
  unsigned Decompress(const uint8_t* in, unsigned available, unsigned fieldSize);
  void CopyFrom(const CInlineVariableObj& other, unsigned fieldSize);
  int CompareToCompressed(const uint8_t*& cursor) const;
  static int CompareCompressed(const uint8_t*& a, const uint8_t*& b);
  static unsigned CopyCompressed(uint8_t* out, const uint8_t* in);
  static unsigned SkipCompressed(const uint8_t* in);
};

// A field whose kind is chosen at run time: a kind word (low 12 bits an
// element kind) and up to 514 bytes of value in that kind's record form.
class CRuntimeObj {
 public:
  enum { kValueSize = 514 };
  uint16_t m_kind;
  uint8_t m_value[kValueSize];

  void SetNull();
  bool IsNull() const { return m_kind == 0; }
};

// Byte strings of kind 54: the bytes up to and including the first one whose
// bit 7 is clear. Lengths and copies of at most `capacity` bytes.
unsigned CompressedSizeArray(const uint8_t* bytes, unsigned capacity);
unsigned CompressArray(const uint8_t* bytes, unsigned capacity, uint8_t* out);
unsigned DecompressArray(uint8_t* bytes, unsigned capacity, const uint8_t* in, unsigned available);

// The root of every record kept in a B+ tree: its object status word, and
// the operations that a descriptor drives. `this` is the record's start; the
// descriptor's offsets count from it.
class CCompressible {
 public:
  CCompressible() : m_wStatus(kStatusWritten) {}

  uint16_t GetStatus() const { return m_wStatus; }
  uint16_t GetObjectStatusWord() const { return m_wStatus & 7; }
  void SetObjectStatus(uint16_t status) { m_wStatus = status; }

  // Status 1, every field its null value (a bit vector's words freed).
  void SetNull(const ELEMENTDESCRIPTOR* table);
  // True when the first field that is not kind 1 holds its null value.
  bool IsNull(const ELEMENTDESCRIPTOR* table) const;
  // The stored form selected by `mask` (0: every field).
  unsigned CompressedSize(const ELEMENTDESCRIPTOR* table, uint16_t mask = 0) const;
  unsigned Compress(const ELEMENTDESCRIPTOR* table, uint8_t* out, uint16_t mask = 0) const;
  // Reads a stored form of `length` bytes (status first); a removed item's
  // form sets only its key and kept fields. Returns the bytes read.
  unsigned Decompress(const ELEMENTDESCRIPTOR* table, const uint8_t* in, unsigned length);

  // Of a stored form of `length` bytes.
  static uint16_t GetObjectStatus(const uint8_t* stored, unsigned length = 3);
  static uint16_t GetCompressedMask(const uint8_t* stored, unsigned length = 3);
  static bool LogicalExists(const uint8_t* stored, unsigned length = 3);

  // True when every key field equals the other record's.
  bool CompareTo(const ELEMENTDESCRIPTOR* table, const CCompressible& other) const;
  // Copies status and the fields `mask` selects; see the source for masks.
  void CopyFrom(const ELEMENTDESCRIPTOR* table, const CCompressible& source, uint16_t mask);

  // This record's key fields against those of a stored record or separator.
  int CompareKeysToSeparator(const ELEMENTDESCRIPTOR* table, const uint8_t* stored,
                             unsigned length) const;
  // The key fields of two stored records or separators.
  static int CompareSeparators(const ELEMENTDESCRIPTOR* table, const uint8_t* a, unsigned aLength,
                               const uint8_t* b, unsigned bLength);
  // When the table's only key field is an unsigned number (short, long or
  // double long), the most bytes its stored form takes; else 0.
  static unsigned NumberKeyBytes(const ELEMENTDESCRIPTOR* table);
  // CompareSeparators for such a table, given its NumberKeyBytes.
  static int CompareNumberKeys(unsigned maxBytes, const uint8_t* a, unsigned aLength,
                               const uint8_t* b, unsigned bLength);
  // The key number of a stored form of such a table: its first byte, with
  // its length in `*n`. A form that ends inside it is damaged.
  static const uint8_t* NumberKey(unsigned maxBytes, const uint8_t* form, unsigned length,
                                  unsigned* n);
  // Two key numbers: a compressed unsigned number with more bytes is the
  // larger; of two with as many bytes, the first byte that differs decides.
  static int CompareNumbers(const uint8_t* a, unsigned na, const uint8_t* b, unsigned nb) {
    if (na != nb) return na < nb ? -1 : 1;
    for (unsigned i = 0; i < na; ++i) {
      if (a[i] != b[i]) return a[i] < b[i] ? -1 : 1;
    }
    return 0;
  }
  // The separator between two stored records: status 2, then the right
  // record's key fields. `out` needs room for the right form. Returns its length.
  static unsigned MakeSeparator(const ELEMENTDESCRIPTOR* table, const uint8_t* left,
                                unsigned leftLength, const uint8_t* right, unsigned rightLength,
                                uint8_t* out);
  // Copies status and key fields of a stored form; returns the input walked.
  static unsigned CopySeparator(const ELEMENTDESCRIPTOR* table, uint8_t* out, const uint8_t* in,
                                unsigned length);
  // Length of the status and key fields of a stored form.
  static unsigned KeyLength(const ELEMENTDESCRIPTOR* table, const uint8_t* in, unsigned length);

 protected:
  // The field lies in the derived record, beyond this base's own bytes.
  uint8_t* Field(const ELEMENTDESCRIPTOR* entry) {
    return reinterpret_cast<uint8_t*>(reinterpret_cast<uintptr_t>(this) + entry->wOffset);
  }
  const uint8_t* Field(const ELEMENTDESCRIPTOR* entry) const {
    return reinterpret_cast<const uint8_t*>(reinterpret_cast<uintptr_t>(this) + entry->wOffset);
  }

  uint16_t m_wStatus;
};

// Raises the error of a damaged stored form (code 1, message 6800).
[[noreturn]] void ThrowDamagedItem(uint16_t position);
