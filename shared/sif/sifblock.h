// The typed blocks of a record stream, read in one place for every reader.
// After its code byte a block holds a subtype byte, the length of its data
// (one byte when below 0x80; else two, the first with bit 7 set holding the
// high seven bits of a 15-bit length, the second the low eight) and then
// the data. The version-4 record stream, the version-3 record format and
// the client's element encoding all lay their blocks out so.
//
// One decoding, three ways in: ReadBlock steps over a block in memory,
// ReadLength reads a length field from a source that hands out a byte at a
// time, and LengthHasSecondByte with LengthOf serve readers that are handed
// bytes one at a time and keep their place between any two of them.
#pragma once

#include <cstddef>
#include <cstdint>

namespace sif {

// Whether the first length byte `first` is followed by a second.
constexpr bool LengthHasSecondByte(uint8_t first) { return (first & 0x80) != 0; }
// The length of a one-byte field.
constexpr unsigned LengthOf(uint8_t first) { return first; }
// The length of a two-byte field.
constexpr unsigned LengthOf(uint8_t first, uint8_t second) {
  return (static_cast<unsigned>(first & 0x7F) << 8) | second;
}

// Reads a length field through `next`, a callable that stores the next
// byte in its argument and answers false when there is none; false when
// the field ends early.
template <class Next>
bool ReadLength(Next&& next, unsigned* length) {
  uint8_t first = 0;
  if (!next(&first)) return false;
  if (!LengthHasSecondByte(first)) {
    *length = LengthOf(first);
    return true;
  }
  uint8_t second = 0;
  if (!next(&second)) return false;
  *length = LengthOf(first, second);
  return true;
}

// One block as ReadBlock finds it in memory.
struct Block {
  uint8_t code = 0;
  uint8_t subtype = 0;
  unsigned headerSize = 0;  // the subtype and length bytes
  const uint8_t* data = nullptr;
  unsigned length = 0;
};

// Reads the block whose code byte `code` comes just before `p`: on success
// `p` is past the block's data. False, with `p` where it was, when the
// header or the data runs past `end`.
inline bool ReadBlock(const uint8_t*& p, const uint8_t* end, uint8_t code, Block* block) {
  const uint8_t* at = p;
  if (at >= end) return false;
  const uint8_t subtype = *at++;
  unsigned length = 0;
  if (!ReadLength(
          [&](uint8_t* byte) {
            if (at >= end) return false;
            *byte = *at++;
            return true;
          },
          &length)) {
    return false;
  }
  if (static_cast<size_t>(end - at) < length) return false;
  block->code = code;
  block->subtype = subtype;
  block->headerSize = static_cast<unsigned>(at - p);
  block->data = at;
  block->length = length;
  p = at + length;
  return true;
}

}  // namespace sif
