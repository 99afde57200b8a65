// Compressed numbers and ids: the variable-length byte forms in which stored
// items, keys and separators keep their numbers, with operations that
// measure, write, read, skip, copy and compare the forms where they lie, and
// the one-byte logarithmic count code. Free functions over byte buffers: none
// allocates or throws, and none checks its input (a buffer must hold a whole
// form; an output needs room for the longest one, kMaxCompressed*).
#pragma once

#include <cstdint>

#include "server4/storage/values/crpid.h"

constexpr unsigned kMaxCompressed32 = 5;
constexpr unsigned kMaxCompressed64 = 10;
constexpr unsigned kMaxCompressedCrpID = 18;

// Lengths of the forms.
unsigned _CompressedSize(uint32_t value);
unsigned _CompressedSize(uint32_t low, uint32_t high);
inline unsigned CompressedSize(const uint32_t& value) { return _CompressedSize(value); }
unsigned CompressedSize(const SCrpID& id);

// Writing: each returns the number of bytes written.
unsigned _Compress(uint32_t value, uint8_t* out);
unsigned _Compress(uint32_t low, uint32_t high, uint8_t* out);
inline unsigned Compress(const uint32_t& value, uint8_t* out) { return _Compress(value, out); }
unsigned Compress(const SCrpID& id, uint8_t* out);

// Reading: each returns the number of bytes read. A form longer than the type
// wraps modulo its width.
unsigned Decompress(uint16_t& value, const uint8_t* in);
unsigned Decompress(uint32_t& value, const uint8_t* in);
unsigned _Decompress(uint32_t& low, uint32_t& high, const uint8_t* in);
unsigned Decompress(SCrpID& id, const uint8_t* in);

// Compares a value with the form at the cursor (negative, 0 or positive as
// the value is below, equal to or above it) and moves the cursor past it.
// A signed value compares as signed after decoding.
int CompareToCompressed(uint16_t value, const uint8_t*& cursor);
int CompareToCompressed(int32_t value, const uint8_t*& cursor);
int CompareToCompressed(uint32_t value, const uint8_t*& cursor);
int CompareToCompressed(const SCrpID& id, const uint8_t*& cursor);
int _CompareToCompressed(uint32_t low, uint32_t high, const uint8_t*& cursor);

// Compares two unsigned forms of any width in place (-1, 0, 1): fewer bytes
// is smaller, equal lengths compare as byte strings. Both cursors move past
// their numbers.
int _CompareCompressed(const uint8_t*& a, const uint8_t*& b);
// Two forms decoded and compared as signed 32-bit values (-1, 0, 1).
int CompCompLong(const uint8_t*& a, const uint8_t*& b);
// Two compressed ids in id order (-1, 0, 1); both cursors move past them.
int CompCompCrpID(const uint8_t*& a, const uint8_t*& b);

unsigned SkipCompressedLong(const uint8_t* in);
unsigned SkipCompressedCrpID(const uint8_t* in);
unsigned _CopyCompressed(uint8_t* out, const uint8_t* in);
inline unsigned CopyCompressed(uint8_t* out, const uint8_t* in, const uint32_t& /*type*/) {
  return _CopyCompressed(out, in);
}
unsigned CopyCompressedCrpID(uint8_t* out, const uint8_t* in);

// The count byte: about 8 * log2(count), exponent in bits 7..3 and a 3-bit
// fraction. Counts too large for the byte give 255.
uint8_t Log2_53(uint32_t count);
uint32_t TwoToLog2_53(uint8_t code);
