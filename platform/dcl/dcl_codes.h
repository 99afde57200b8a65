// The fixed codes of the DCL stream, shared by the compressor and the
// decompressor: code lengths as the format defines them, and the bit patterns
// and lookup tables derived from them at compile time. Constant data only.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>

namespace plat::dcl {

inline constexpr uint32_t kMinMatch = 2;
inline constexpr uint32_t kMaxMatch = 518;
// The length value that ends a stream instead of introducing a copy.
inline constexpr uint32_t kEndLength = 519;
inline constexpr uint32_t kMaxDict = 4096;
// Copies of two bytes carry this many low distance bits, whatever the
// dictionary size.
inline constexpr uint32_t kShortDistBits = 2;

// Code lengths of the 256 literal codes of ASCII streams.
inline constexpr std::array<uint8_t, 256> kLiteralLengths = {
    11, 12, 12, 12, 12, 12, 12, 12, 12, 8,  7,  12, 12, 7,  12, 12,  //
    12, 12, 12, 12, 12, 12, 12, 12, 12, 12, 13, 12, 12, 12, 12, 12,  //
    4,  10, 8,  12, 10, 12, 10, 8,  7,  7,  8,  9,  7,  6,  7,  8,   //
    7,  6,  7,  7,  7,  7,  8,  7,  7,  8,  8,  12, 11, 7,  9,  11,  //
    12, 6,  7,  6,  6,  5,  7,  8,  8,  6,  11, 9,  6,  7,  6,  6,   //
    7,  11, 6,  6,  6,  7,  9,  8,  9,  9,  11, 8,  11, 9,  12, 8,   //
    12, 5,  6,  6,  6,  5,  6,  6,  6,  5,  11, 7,  5,  6,  5,  5,   //
    6,  10, 5,  5,  5,  5,  8,  7,  8,  8,  10, 11, 11, 12, 12, 12,  //
    13, 13, 13, 13, 13, 13, 13, 13, 13, 13, 13, 13, 13, 13, 13, 13,  //
    13, 13, 13, 13, 13, 13, 13, 13, 13, 13, 13, 13, 13, 13, 13, 13,  //
    13, 13, 13, 13, 13, 13, 13, 13, 13, 13, 13, 13, 13, 13, 13, 13,  //
    12, 12, 12, 12, 12, 12, 12, 12, 12, 12, 12, 12, 12, 12, 12, 12,  //
    12, 12, 12, 12, 12, 12, 12, 12, 12, 12, 12, 12, 12, 12, 12, 12,  //
    12, 12, 12, 12, 12, 12, 12, 12, 12, 12, 12, 12, 12, 12, 12, 12,  //
    13, 12, 13, 13, 13, 12, 13, 13, 13, 12, 13, 13, 13, 13, 12, 13,  //
    13, 13, 12, 12, 12, 13, 13, 13, 13, 13, 13, 13, 13, 13, 13, 13,  //
};

// Copy lengths: 16 symbols, each a base length and a count of extra bits.
inline constexpr std::array<uint8_t, 16> kLengthLengths = {
    3, 2, 3, 3, 4, 4, 4, 5, 5, 5, 5, 6, 6, 6, 7, 7};
inline constexpr std::array<uint16_t, 16> kLengthBase = {
    2, 3, 4, 5, 6, 7, 8, 9, 10, 12, 16, 24, 40, 72, 136, 264};
inline constexpr std::array<uint8_t, 16> kLengthExtra = {
    0, 0, 0, 0, 0, 0, 0, 0, 1, 2, 3, 4, 5, 6, 7, 8};

// High six bits of (distance - 1): 64 symbols.
inline constexpr std::array<uint8_t, 64> kDistanceLengths = {
    2, 4, 4, 5, 5, 5, 5, 6, 6, 6, 6, 6, 6, 6, 6, 6,  //
    6, 6, 6, 6, 6, 6, 7, 7, 7, 7, 7, 7, 7, 7, 7, 7,  //
    7, 7, 7, 7, 7, 7, 7, 7, 7, 7, 7, 7, 7, 7, 7, 7,  //
    8, 8, 8, 8, 8, 8, 8, 8, 8, 8, 8, 8, 8, 8, 8, 8,  //
};

// A code as it goes into the stream: `bits` in the order they are sent,
// first bit lowest, `length` of them.
struct Code {
  uint16_t bits;
  uint8_t length;
};

// The codes are canonical in a mirrored sense: ordering the symbols by code
// length and then by symbol number, the first gets the all-ones pattern of its
// length and each next one counts down, a longer length appending ones. The
// pattern is sent most significant bit first.
template <size_t N>
constexpr std::array<Code, N> MakeCodes(const std::array<uint8_t, N>& lengths) {
  std::array<Code, N> codes{};
  uint32_t next = 0;
  for (uint32_t len = 1; len <= 16; ++len) {
    for (size_t sym = 0; sym < N; ++sym) {
      if (lengths[sym] != len) continue;
      uint32_t pattern = ~next++ & ((1u << len) - 1);
      uint32_t sent = 0;
      for (uint32_t b = 0; b < len; ++b) sent |= ((pattern >> (len - 1 - b)) & 1u) << b;
      codes[sym] = Code{static_cast<uint16_t>(sent), static_cast<uint8_t>(len)};
    }
    next <<= 1;
  }
  return codes;
}

inline constexpr auto kLiteralCodes = MakeCodes(kLiteralLengths);
inline constexpr auto kLengthCodes = MakeCodes(kLengthLengths);
inline constexpr auto kDistanceCodes = MakeCodes(kDistanceLengths);

// Decoding by lookup: indexed by the next `Bits` bits of the stream, an entry
// holds the symbol in its low 8 bits and its code length above them. All three
// codes are complete, so every index names a symbol.
template <uint32_t Bits, size_t N>
constexpr std::array<uint16_t, (1u << Bits)> MakeLookup(const std::array<Code, N>& codes) {
  std::array<uint16_t, (1u << Bits)> table{};
  for (size_t sym = 0; sym < N; ++sym) {
    const Code c = codes[sym];
    for (uint32_t hi = 0; hi < (1u << (Bits - c.length)); ++hi)
      table[c.bits | (hi << c.length)] = static_cast<uint16_t>(sym | (c.length << 8));
  }
  return table;
}

inline constexpr uint32_t kLiteralLookupBits = 13;
inline constexpr uint32_t kLengthLookupBits = 7;
inline constexpr uint32_t kDistanceLookupBits = 8;
inline constexpr auto kLiteralLookup = MakeLookup<kLiteralLookupBits>(kLiteralCodes);
inline constexpr auto kLengthLookup = MakeLookup<kLengthLookupBits>(kLengthCodes);
inline constexpr auto kDistanceLookup = MakeLookup<kDistanceLookupBits>(kDistanceCodes);

template <size_t N>
constexpr uint64_t KraftSum(const std::array<uint8_t, N>& lengths, uint32_t maxLen) {
  uint64_t sum = 0;
  for (uint8_t len : lengths) sum += uint64_t{1} << (maxLen - len);
  return sum;
}
static_assert(KraftSum(kLiteralLengths, kLiteralLookupBits) == 1u << kLiteralLookupBits);
static_assert(KraftSum(kLengthLengths, kLengthLookupBits) == 1u << kLengthLookupBits);
static_assert(KraftSum(kDistanceLengths, kDistanceLookupBits) == 1u << kDistanceLookupBits);
static_assert(kLengthBase[15] + (1u << kLengthExtra[15]) - 1 == kEndLength);

// Length symbol of each copy length 2..519.
constexpr std::array<uint8_t, kEndLength + 1> MakeLengthSymbols() {
  std::array<uint8_t, kEndLength + 1> table{};
  for (uint32_t len = kMinMatch; len <= kEndLength; ++len) {
    uint8_t sym = 0;
    while (sym < 15 && kLengthBase[sym + 1] <= len) ++sym;
    table[len] = sym;
  }
  return table;
}
inline constexpr auto kLengthSymbols = MakeLengthSymbols();

}  // namespace plat::dcl
