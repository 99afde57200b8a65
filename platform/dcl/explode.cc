// Decompressor of the DCL stream.
//
// Bits are read from a 64-bit buffer refilled a word at a time, and each code
// is decoded by one lookup on the next bits. Past the end of the input the
// buffer reads as zeros and its count goes below zero; a token that needed
// those bits is refused as a truncated stream before anything is done with it.
#include "platform/dcl/dcl.h"

#include <cstring>
#include <memory>

#include "platform/dcl/dcl_codes.h"

namespace plat {
namespace {

using namespace dcl;

constexpr uint32_t kInSize = 4096;
// Output gathered before it is handed on; the window's last kMaxDict bytes
// stay for later copies.
constexpr uint32_t kOutRoom = 16384;
constexpr uint32_t kFlushAt = kMaxDict + kOutRoom;
// Room after kFlushAt: one longest copy plus the overrun of word-wise copies.
constexpr uint32_t kWindowSize = kFlushAt + kMaxMatch + 16;

struct ExplodeState {
  uint8_t in[kInSize + 8];
  uint8_t window[kWindowSize];
};

constexpr size_t kAlign = alignof(ExplodeState);
static_assert(sizeof(ExplodeState) + kAlign <= kDclExplodeWorkSize);

inline uint64_t Load64Le(const uint8_t* p) {
  uint64_t v = 0;
  for (int i = 7; i >= 0; --i) v = v << 8 | p[i];
  return v;
}

class Exploder {
 public:
  Exploder(ExplodeState& s, DclReadProc read, DclWriteProc write, void* caller)
      : m_s(s), m_read(read), m_write(write), m_caller(caller) {}

  int Run();

 private:
  int Refill();
  int RefillSlow();
  void Consume(uint32_t n) {
    m_bits >>= n;
    m_count -= static_cast<int32_t>(n);
  }
  int Flush(uint32_t pos);

  ExplodeState& m_s;
  DclReadProc m_read;
  DclWriteProc m_write;
  void* m_caller;

  uint64_t m_bits = 0;
  int32_t m_count = 0;  // valid bits in m_bits; below zero once input ran out
  uint32_t m_inPos = 0;
  uint32_t m_inEnd = 0;
  bool m_eof = false;
  bool m_windowFull = false;  // kMaxDict bytes of history lie before kMaxDict
};

int Exploder::Refill() {
  if (m_inEnd - m_inPos >= 8) {
    m_bits |= Load64Le(m_s.in + m_inPos) << m_count;
    m_inPos += static_cast<uint32_t>(63 - m_count) >> 3;
    m_count |= 56;
    return kDclOk;
  }
  return RefillSlow();
}

int Exploder::RefillSlow() {
  while (m_count <= 56) {
    if (m_inPos == m_inEnd) {
      if (m_eof) break;
      const int32_t n = m_read(m_s.in, kInSize, m_caller);
      if (n < 0) return kDclAborted;
      if (static_cast<uint32_t>(n) > kInSize) return kDclBadArgument;
      m_inPos = 0;
      m_inEnd = static_cast<uint32_t>(n);
      if (n == 0) {
        m_eof = true;
        break;
      }
      if (m_inEnd >= 8) return Refill();
      continue;
    }
    m_bits |= uint64_t{m_s.in[m_inPos++]} << m_count;
    m_count += 8;
  }
  return kDclOk;
}

int Exploder::Flush(uint32_t pos) {
  if (pos > kMaxDict && m_write(m_s.window + kMaxDict, pos - kMaxDict, m_caller) != 0)
    return kDclAborted;
  return kDclOk;
}

int Exploder::Run() {
  if (int rc = RefillSlow()) return rc;
  if (m_count < 16) return kDclDataError;
  const uint32_t type = m_bits & 0xFF;
  const uint32_t dictBits = (m_bits >> 8) & 0xFF;
  Consume(16);
  if (type != kDclBinary && type != kDclAscii) return kDclBadType;
  if (dictBits < 4 || dictBits > 6) return kDclBadDictSize;
  const bool ascii = type == kDclAscii;

  // The bit buffer lives in locals while tokens are decoded, so that stores
  // into the window cannot be taken to change it; the slow refill works on
  // the members.
  uint64_t bits = m_bits;
  int32_t count = m_count;
  uint32_t inPos = m_inPos;
  uint32_t inEnd = m_inEnd;
  auto consume = [&](uint32_t n) {
    bits >>= n;
    count -= static_cast<int32_t>(n);
  };
  uint8_t* const window = m_s.window;
  const uint8_t* const in = m_s.in;
  uint32_t pos = kMaxDict;
  for (;;) {
    if (count < 32) {
      if (inEnd - inPos >= 8) {
        bits |= Load64Le(in + inPos) << count;
        inPos += static_cast<uint32_t>(63 - count) >> 3;
        count |= 56;
      } else {
        m_bits = bits;
        m_count = count;
        m_inPos = inPos;
        if (int rc = RefillSlow()) return rc;
        bits = m_bits;
        count = m_count;
        inPos = m_inPos;
        inEnd = m_inEnd;
      }
    }
    if ((bits & 1) == 0) {
      uint32_t c;
      if (ascii) {
        const uint32_t e = kLiteralLookup[(bits >> 1) & ((1u << kLiteralLookupBits) - 1)];
        c = e & 0xFF;
        consume(1 + (e >> 8));
      } else {
        c = (bits >> 1) & 0xFF;
        consume(9);
      }
      if (count < 0) return kDclDataError;
      window[pos++] = static_cast<uint8_t>(c);
    } else {
      uint32_t e = kLengthLookup[(bits >> 1) & ((1u << kLengthLookupBits) - 1)];
      const uint32_t sym = e & 0xFF;
      consume(1 + (e >> 8));
      const uint32_t extra = kLengthExtra[sym];
      const uint32_t length = kLengthBase[sym] + static_cast<uint32_t>(bits & ((1u << extra) - 1));
      consume(extra);
      if (length == kEndLength) {
        if (count < 0) return kDclDataError;
        break;
      }
      const uint32_t lowBits = length == 2 ? kShortDistBits : dictBits;
      e = kDistanceLookup[bits & ((1u << kDistanceLookupBits) - 1)];
      consume(e >> 8);
      const uint32_t dist =
          ((e & 0xFF) << lowBits | static_cast<uint32_t>(bits & ((1u << lowBits) - 1))) + 1;
      consume(lowBits);
      if (count < 0) return kDclDataError;
      if (!m_windowFull && dist > pos - kMaxDict) return kDclDataError;

      uint8_t* dst = window + pos;
      const uint8_t* src = dst - dist;
      if (dist >= 8) {
        for (uint32_t i = 0; i < length; i += 8) std::memcpy(dst + i, src + i, 8);
      } else if (dist == 1) {
        std::memset(dst, *src, length);
      } else {
        for (uint32_t i = 0; i < length; ++i) dst[i] = src[i];
      }
      pos += length;
    }
    if (pos >= kFlushAt) {
      if (int rc = Flush(pos)) return rc;
      std::memmove(window, window + pos - kMaxDict, kMaxDict);
      pos = kMaxDict;
      m_windowFull = true;
    }
  }
  return Flush(pos);
}

}  // namespace

int DclExplode(DclReadProc read, DclWriteProc write, void* work, void* caller) {
  if (read == nullptr || write == nullptr || work == nullptr) return kDclBadArgument;
  void* p = work;
  size_t space = kDclExplodeWorkSize;
  std::align(kAlign, sizeof(ExplodeState), p, space);
  Exploder exploder(*static_cast<ExplodeState*>(p), read, write, caller);
  return exploder.Run();
}

}  // namespace plat
