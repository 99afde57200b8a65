// Compressed forms of the version-3 storage: unsigned 32-bit and 64-bit
// numbers (big-endian base 128, bit 7 on every byte but the last, each
// continuation digit standing for its value plus one), tumblers (a depth
// byte and the levels) and 16-byte ids. Decoders of stored bytes take the
// end of what may be read and raise code 1, message 4179 on damage.
#pragma once

#include <cstddef>
#include <cstdint>
#include <initializer_list>

namespace v3 {

struct tagCRPID {
  uint32_t part[4];
};

struct tagUDLONG {
  uint32_t low;
  uint32_t high;
};

// 32-bit numbers.
uint16_t CompressedSize(uint32_t value);
uint16_t Compress(uint32_t value, uint8_t* out);
// Bytes read; raises on a number longer than five bytes, larger than 32
// bits, or cut off at `end`.
uint16_t Decompress(uint32_t* value, const uint8_t* in, const uint8_t* end);
uint16_t Decompress(uint16_t* value, const uint8_t* in, const uint8_t* end);
uint16_t SkipCompressedLong(const uint8_t* in, const uint8_t* end);
uint16_t CopyCompressed(uint8_t* out, const uint8_t* in, const uint8_t* end);
// Order of two stored numbers; both pointers move past them.
int CompareCompressed(const uint8_t*& a, const uint8_t*& b, const uint8_t* endA,
                      const uint8_t* endB);
// Order of a value and a stored number; the pointer moves past it.
int CompareToCompressed(uint32_t value, const uint8_t*& in, const uint8_t* end);

// 64-bit numbers: one to ten bytes.
uint16_t CompressedSize(tagUDLONG value);
uint16_t Compress(tagUDLONG value, uint8_t* out);
uint16_t Decompress(tagUDLONG* value, const uint8_t* in, const uint8_t* end);

// Ids: a short form (part 3 below 128 and part 2 zero: one byte, then part
// 0) or a long form (part 3 and part 2 big-endian with bit 7 of the first
// byte set, then part 0). Part 1 is not stored; decoding leaves it.
uint16_t CompressedSize(const tagCRPID& id);
// Raises when part 3 does not fit 31 bits.
uint16_t Compress(const tagCRPID& id, uint8_t* out);
uint16_t Decompress(tagCRPID* id, const uint8_t* in, const uint8_t* end);
int CompareToCompressed(const tagCRPID& id, const uint8_t*& in, const uint8_t* end);
int CompCompCRPID(const uint8_t*& a, const uint8_t*& b, const uint8_t* endA, const uint8_t* endB);
uint16_t SkipCompressedCRPID(const uint8_t* in, const uint8_t* end);

// A record position: up to 63 levels compared like a path.
class CTumbler {
 public:
  enum : uint32_t { kMaxDepth = 63, kTop = 0xFFFFFFFAu, kBorrow = 0xFFFFFFF9u };

  CTumbler() = default;
  CTumbler(std::initializer_list<uint32_t> levels);

  uint16_t Depth() const { return m_depth; }
  uint32_t Level(uint16_t i) const { return m_levels[i]; }
  bool IsNull() const { return m_depth == 0 || (m_depth == 1 && m_levels[0] == 0); }
  bool operator==(const CTumbler& o) const;

  // -1 or 1 at the first unequal level, else depth a - depth b.
  static int16_t Difference(const CTumbler& a, const CTumbler& b);
  static uint16_t Next(CTumbler& out, const CTumbler& a);
  static uint16_t Prev(CTumbler& out, const CTumbler& a);
  // A position strictly between a and b (a < b); raises when there is none.
  static uint16_t Middle(CTumbler& out, const CTumbler& a, const CTumbler& b);
  static int NextLess(CTumbler& out, const CTumbler& a, const CTumbler& b);
  static int PrevGreater(CTumbler& out, const CTumbler& a, const CTumbler& b);

  uint16_t CompressedSize() const;
  uint16_t Compress(uint8_t* out) const;
  uint16_t Decompress(const uint8_t* in, const uint8_t* end);
  static int CompareToCompressed(const CTumbler& a, const uint8_t*& in, const uint8_t* end);
  static int CompareCompressed(const uint8_t*& a, const uint8_t*& b, const uint8_t* endA,
                               const uint8_t* endB);
  static uint16_t SkipCompressed(const uint8_t* in, const uint8_t* end);
  static uint16_t CopyCompressed(uint8_t* out, const uint8_t* in, const uint8_t* end);

 private:
  void Append(uint32_t value);
  uint16_t m_depth = 0;
  uint32_t m_levels[64] = {};
};

}  // namespace v3
