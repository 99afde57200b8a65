// Compressor of the DCL stream.
//
// Because the codes are fixed, the cost of every literal and copy is known
// exactly in bits, and each span of input is parsed for the fewest bits by a
// shortest path over its positions. Copies come from the last place of the
// position's byte pair (two-byte copies), of its first three bytes, and from
// a hash chain of the places that share its first four bytes, nearest first.
// Spans are 2048 bytes of the input, aligned on multiples of 2048; no copy
// crosses a span's end and no table takes bytes from beyond it, so nothing
// that follows a span changes how it is coded.
#include "platform/dcl/dcl.h"

#include <bit>
#include <cstring>
#include <iterator>
#include <memory>

#include "platform/dcl/dcl_codes.h"

namespace plat {
namespace {

using namespace dcl;

constexpr uint32_t kSpan = 2048;
// Input held ahead of the window before the buffer slides; a multiple of the
// window size, so that chain slots keep their place when positions move.
constexpr uint32_t kInputRoom = 8 * kSpan;
constexpr uint32_t kBufferSize = kMaxDict + kInputRoom;
// Word-wise compares may look this far past the data.
constexpr uint32_t kSlack = 8;
// Positions in the tables are buffer offsets plus this bias; 0 means none,
// and lies out of reach of every real position.
constexpr uint32_t kBias = kMaxDict + 1;
static_assert(kBufferSize + kBias < 0x10000);
static_assert(kInputRoom % kMaxDict == 0);

constexpr uint32_t kHashBits = 14;
constexpr uint32_t kPairHashBits = 12;
constexpr uint32_t kMaxChain = 24;
// Positions covered by a copy of at least this length found earlier, but its
// last, are not searched: text rarely holds a better copy starting inside
// one, and searching is most of the work.
constexpr uint32_t kSkipLength = 8;
// A copy this long is taken at once: the parse up to it is settled.
constexpr uint32_t kNiceLength = 96;

constexpr uint32_t kOutChunk = 4096;
constexpr uint32_t kInfinity = 0xFFFFFFFFu;

// Bits of a copy's flag, length code and extra bits, by length.
constexpr std::array<uint8_t, kEndLength + 1> MakeLengthCost() {
  std::array<uint8_t, kEndLength + 1> cost{};
  for (uint32_t len = kMinMatch; len <= kEndLength; ++len) {
    uint32_t sym = kLengthSymbols[len];
    cost[len] = static_cast<uint8_t>(1 + kLengthCodes[sym].length + kLengthExtra[sym]);
  }
  return cost;
}
constexpr auto kLengthCost = MakeLengthCost();

struct ImplodeState {
  uint8_t buffer[kBufferSize + kSlack];
  uint16_t head2[1u << kPairHashBits];  // last place of each byte pair (hashed)
  uint16_t head3[1u << kHashBits];      // last place of each three-byte prefix (hashed)
  uint16_t head4[1u << kHashBits];      // chains of four-byte prefixes (hashed)
  uint16_t prev4[kMaxDict];
  // Shortest path over one span, indexed by offset from the span's start:
  // bits to reach an offset, and the last step taken to get there.
  uint32_t cost[kSpan + 1];
  uint16_t stepLength[kSpan + 1];
  uint16_t stepDistance[kSpan + 1];
  uint16_t path[kSpan + 1];
  uint8_t out[kOutChunk + 16];
};

constexpr size_t kAlign = alignof(ImplodeState);
static_assert(sizeof(ImplodeState) + kAlign <= kDclImplodeWorkSize);

class Imploder {
 public:
  Imploder(ImplodeState& s, DclReadProc read, DclWriteProc write, void* caller, uint32_t type,
           uint32_t dictBits)
      : m_s(s),
        m_read(read),
        m_write(write),
        m_caller(caller),
        m_ascii(type == kDclAscii),
        m_dictBits(dictBits),
        m_dictSize(1u << (dictBits + 6)) {}

  int Run();

 private:
  int Fill();
  void Slide();
  int ParseSpan(uint32_t start, uint32_t length);
  int EmitPath(uint32_t start, uint32_t from, uint32_t to);
  void InsertUpTo(uint32_t pos, uint32_t end);

  uint32_t LiteralCost(uint8_t c) const { return m_ascii ? 1u + kLiteralCodes[c].length : 9u; }
  uint32_t DistanceCost(uint32_t dist, uint32_t lowBits) const {
    return kDistanceCodes[(dist - 1) >> lowBits].length + lowBits;
  }

  void PutBits(uint32_t value, uint32_t count) {
    m_bits |= uint64_t{value} << m_bitCount;
    m_bitCount += count;
    if (m_bitCount >= 32) {
      uint8_t* o = m_s.out + m_outLength;
      o[0] = static_cast<uint8_t>(m_bits);
      o[1] = static_cast<uint8_t>(m_bits >> 8);
      o[2] = static_cast<uint8_t>(m_bits >> 16);
      o[3] = static_cast<uint8_t>(m_bits >> 24);
      m_outLength += 4;
      m_bits >>= 32;
      m_bitCount -= 32;
    }
  }
  void PutLiteral(uint8_t c) {
    if (m_ascii) {
      const Code code = kLiteralCodes[c];
      PutBits(uint32_t{code.bits} << 1, code.length + 1u);
    } else {
      PutBits(uint32_t{c} << 1, 9);
    }
  }
  void PutLength(uint32_t length) {
    const uint32_t sym = kLengthSymbols[length];
    const Code code = kLengthCodes[sym];
    PutBits(1u | (uint32_t{code.bits} << 1) | ((length - kLengthBase[sym]) << (code.length + 1)),
            1u + code.length + kLengthExtra[sym]);
  }
  void PutCopy(uint32_t length, uint32_t dist) {
    PutLength(length);
    const uint32_t lowBits = length == 2 ? kShortDistBits : m_dictBits;
    const Code code = kDistanceCodes[(dist - 1) >> lowBits];
    PutBits(code.bits | (((dist - 1) & ((1u << lowBits) - 1)) << code.length),
            code.length + lowBits);
  }
  int FlushOut(bool all) {
    if (m_outLength == 0 || (!all && m_outLength < kOutChunk)) return kDclOk;
    const uint32_t n = m_outLength;
    m_outLength = 0;
    return m_write(m_s.out, n, m_caller) == 0 ? kDclOk : kDclAborted;
  }

  ImplodeState& m_s;
  DclReadProc m_read;
  DclWriteProc m_write;
  void* m_caller;
  bool m_ascii;
  uint32_t m_dictBits;
  uint32_t m_dictSize;

  uint32_t m_filled = kMaxDict;  // the window's room comes first
  bool m_eof = false;
  uint32_t m_next = kMaxDict;  // next position to enter the tables

  uint64_t m_bits = 0;
  uint32_t m_bitCount = 0;
  uint32_t m_outLength = 0;
};

// Hashes of the first two, three and four bytes of `v`, the little-endian
// value of four bytes.
inline uint32_t Hash2(uint32_t v) { return ((v & 0xFFFF) * 2654435761u) >> (32 - kPairHashBits); }
inline uint32_t Hash3(uint32_t v) { return ((v & 0xFFFFFF) * 2654435761u) >> (32 - kHashBits); }
inline uint32_t Hash4(uint32_t v) { return (v * 2246822519u) >> (32 - kHashBits); }

inline uint32_t Load32Le(const uint8_t* p) {
  return uint32_t{p[0]} | uint32_t{p[1]} << 8 | uint32_t{p[2]} << 16 | uint32_t{p[3]} << 24;
}

inline uint64_t Load64(const uint8_t* p) {
  uint64_t v;
  std::memcpy(&v, p, sizeof v);
  return v;
}

// Length of the common prefix of a and b, at most `limit`.
inline uint32_t MatchLength(const uint8_t* a, const uint8_t* b, uint32_t limit) {
  uint32_t n = 0;
  while (n < limit) {
    const uint64_t diff = Load64(a + n) ^ Load64(b + n);
    if (diff != 0) {
      if constexpr (std::endian::native == std::endian::little)
        n += static_cast<uint32_t>(__builtin_ctzll(diff)) >> 3;
      else
        n += static_cast<uint32_t>(__builtin_clzll(diff)) >> 3;
      return n < limit ? n : limit;
    }
    n += 8;
  }
  return limit;
}

int Imploder::Fill() {
  while (!m_eof && m_filled < kBufferSize) {
    const uint32_t room = kBufferSize - m_filled;
    const int32_t n = m_read(m_s.buffer + m_filled, room, m_caller);
    if (n < 0) return kDclAborted;
    if (static_cast<uint32_t>(n) > room) return kDclBadArgument;
    if (n == 0)
      m_eof = true;
    else
      m_filled += static_cast<uint32_t>(n);
  }
  return kDclOk;
}

void Imploder::Slide() {
  std::memmove(m_s.buffer, m_s.buffer + kInputRoom, m_filled - kInputRoom);
  m_filled -= kInputRoom;
  m_next -= kInputRoom;
  auto rebase = [](uint16_t* table, size_t n) {
    for (size_t i = 0; i < n; ++i)
      table[i] = static_cast<uint16_t>(table[i] > kInputRoom ? table[i] - kInputRoom : 0);
  };
  rebase(m_s.head2, std::size(m_s.head2));
  rebase(m_s.head3, std::size(m_s.head3));
  rebase(m_s.head4, std::size(m_s.head4));
  rebase(m_s.prev4, std::size(m_s.prev4));
}

// Enters positions before `pos` into the tables, as far as their first four
// bytes lie before `end`; the rest wait for the next span.
void Imploder::InsertUpTo(uint32_t pos, uint32_t end) {
  for (; m_next < pos && m_next + 3 < end; ++m_next) {
    const uint32_t v = Load32Le(m_s.buffer + m_next);
    const uint16_t at = static_cast<uint16_t>(m_next + kBias);
    m_s.head2[Hash2(v)] = at;
    m_s.head3[Hash3(v)] = at;
    const uint32_t h = Hash4(v);
    m_s.prev4[at & (kMaxDict - 1)] = m_s.head4[h];
    m_s.head4[h] = at;
  }
}

// Writes the steps of the shortest path from offset `from` to offset `to`.
int Imploder::EmitPath(uint32_t start, uint32_t from, uint32_t to) {
  uint32_t n = 0;
  for (uint32_t at = to; at > from; at -= m_s.stepLength[at]) m_s.path[n++] = static_cast<uint16_t>(at);
  while (n > 0) {
    const uint32_t at = m_s.path[--n];
    const uint32_t len = m_s.stepLength[at];
    if (len == 1)
      PutLiteral(m_s.buffer[start + at - 1]);
    else
      PutCopy(len, m_s.stepDistance[at]);
    if (int rc = FlushOut(false)) return rc;
  }
  return kDclOk;
}

int Imploder::ParseSpan(uint32_t start, uint32_t length) {
  ImplodeState& s = m_s;
  const uint8_t* b = s.buffer;
  const uint32_t end = start + length;
  uint32_t from = 0;      // offset where the open part of the parse begins
  uint32_t frontier = 0;  // offsets up to here have a cost
  uint32_t skipTo = 0;    // offsets before this are not searched
  s.cost[0] = 0;

  auto reach = [&](uint32_t to) {
    while (frontier < to) s.cost[++frontier] = kInfinity;
  };

  for (uint32_t off = 0; off < length; ++off) {
    const uint32_t pos = start + off;
    const uint32_t here = s.cost[off];
    reach(off + 1);
    {
      const uint32_t c = here + LiteralCost(b[pos]);
      if (c < s.cost[off + 1]) {
        s.cost[off + 1] = c;
        s.stepLength[off + 1] = 1;
      }
    }
    const uint32_t limit = end - pos < kMaxMatch ? end - pos : kMaxMatch;
    if (limit < kMinMatch || off < skipTo) continue;
    InsertUpTo(pos, end);
    const uint32_t at = pos + kBias;
    // Bytes from `end` on may belong to the next span or to nothing; only
    // those before it take part.
    const uint32_t v = Load32Le(b + pos);

    // Two-byte copy from the last place of this byte pair.
    {
      const uint32_t dist = at - s.head2[Hash2(v)];
      if (dist <= (64u << kShortDistBits) && b[pos - dist] == b[pos] &&
          b[pos + 1 - dist] == b[pos + 1]) {
        reach(off + 2);
        const uint32_t c = here + kLengthCost[2] + DistanceCost(dist, kShortDistBits);
        if (c < s.cost[off + 2]) {
          s.cost[off + 2] = c;
          s.stepLength[off + 2] = 2;
          s.stepDistance[off + 2] = static_cast<uint16_t>(dist);
        }
      }
    }
    if (limit < 3) continue;

    // Longer copies, nearest first: every candidate that beats the best
    // length so far serves the lengths it adds at its own, cheapest possible,
    // distance. The last place of the three-byte prefix comes first, then
    // the chain of places sharing four bytes.
    uint32_t best = 2;
    uint32_t bestDist = 0;
    auto offer = [&](uint32_t len, uint32_t dist) {
      reach(off + len);
      const uint32_t base = here + DistanceCost(dist, m_dictBits);
      for (uint32_t l = best + 1; l <= len; ++l) {
        const uint32_t c = base + kLengthCost[l];
        if (c < s.cost[off + l]) {
          s.cost[off + l] = c;
          s.stepLength[off + l] = static_cast<uint16_t>(l);
          s.stepDistance[off + l] = static_cast<uint16_t>(dist);
        }
      }
      best = len;
      bestDist = dist;
    };
    {
      const uint32_t dist = at - s.head3[Hash3(v)];
      if (dist <= m_dictSize) {
        const uint8_t* p = b + pos - dist;
        if (((Load32Le(p) ^ v) & 0xFFFFFF) == 0) offer(MatchLength(p, b + pos, limit), dist);
      }
    }
    if (limit >= 4 && best < limit && best < kNiceLength) {
      uint32_t cand = s.head4[Hash4(v)];
      for (uint32_t chain = kMaxChain; chain > 0; --chain) {
        const uint32_t dist = at - cand;
        if (dist > m_dictSize) break;
        const uint8_t* p = b + pos - dist;
        if (p[best] == b[pos + best] && p[0] == b[pos]) {
          const uint32_t len = MatchLength(p, b + pos, limit);
          if (len > best) {
            offer(len, dist);
            if (len >= limit || len >= kNiceLength) break;
          }
        }
        cand = s.prev4[cand & (kMaxDict - 1)];
      }
    }

    if (best >= kSkipLength) skipTo = off + best - 1;
    if (best >= kNiceLength) {
      // Settle the parse up to here and take the long copy.
      if (int rc = EmitPath(start, from, off)) return rc;
      PutCopy(best, bestDist);
      if (int rc = FlushOut(false)) return rc;
      from = off + best;
      frontier = from;
      s.cost[from] = 0;
      off = from - 1;
    }
  }
  return EmitPath(start, from, length);
}

int Imploder::Run() {
  std::memset(m_s.head2, 0, sizeof m_s.head2);
  std::memset(m_s.head3, 0, sizeof m_s.head3);
  std::memset(m_s.head4, 0, sizeof m_s.head4);
  m_s.out[0] = m_ascii ? kDclAscii : kDclBinary;
  m_s.out[1] = static_cast<uint8_t>(m_dictBits);
  m_outLength = 2;

  uint32_t spanStart = kMaxDict;
  for (;;) {
    if (int rc = Fill()) return rc;
    while (spanStart < m_filled && (m_filled - spanStart >= kSpan || m_eof)) {
      const uint32_t length = m_filled - spanStart < kSpan ? m_filled - spanStart : kSpan;
      if (int rc = ParseSpan(spanStart, length)) return rc;
      spanStart += length;
    }
    if (m_eof) break;
    if (spanStart == kBufferSize) {
      Slide();
      spanStart -= kInputRoom;
    }
  }

  PutLength(kEndLength);
  // The last byte is padded with zero bits.
  for (; m_bitCount > 0; m_bitCount = m_bitCount > 8 ? m_bitCount - 8 : 0) {
    m_s.out[m_outLength++] = static_cast<uint8_t>(m_bits);
    m_bits >>= 8;
  }
  return FlushOut(true);
}

}  // namespace

int DclImplode(DclReadProc read, DclWriteProc write, void* work, void* caller, uint32_t type,
               uint32_t dictSize) {
  if (read == nullptr || write == nullptr || work == nullptr) return kDclBadArgument;
  uint32_t dictBits;
  switch (dictSize) {
    case 1024: dictBits = 4; break;
    case 2048: dictBits = 5; break;
    case 4096: dictBits = 6; break;
    default: return kDclBadDictSize;
  }
  if (type != kDclBinary && type != kDclAscii) return kDclBadType;
  void* p = work;
  size_t space = kDclImplodeWorkSize;
  std::align(kAlign, sizeof(ImplodeState), p, space);
  Imploder imploder(*static_cast<ImplodeState*>(p), read, write, caller, type, dictBits);
  return imploder.Run();
}

}  // namespace plat
