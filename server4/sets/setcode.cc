#include "server4/sets/setcode.h"

#include <algorithm>
#include <bit>
#include <cstring>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

#include "server4/sets/seterrors.h"
#include "server4/storage/values/compress.h"
#include "server4/storage/values/tumbler.h"
#include "shared/exception.h"

namespace {

[[noreturn]] void Damaged(uint16_t place, unsigned message) {
  CException::Throw(1, false, place, message);
}

// Plain steps a block of bytes at a time: the numbers that end within the
// kBlock bytes at p (which start a number) summed at once, when each is of
// one or two bytes and each is a step of 1 or more. When the steps are
// copied as bytes, a step of 1 is taken only where the writer too would
// have coded it alone: between two longer steps of the block. Gives the
// bytes they take, their count and the sum of their steps (each number
// less 5). A number of two bytes a b is ((a & 127) + 1) * 128 + b.
#if defined(__SSE2__)
constexpr unsigned kBlock = 16;

alignas(16) constexpr uint8_t kLeading[32] = {
    0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF,
    0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0};

bool PlainBlock(const uint8_t* p, bool copying, uint32_t* bytes, uint32_t* count,
                uint32_t* sum) {
  const __m128i x = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p));
  const uint32_t leadBits = static_cast<uint32_t>(_mm_movemask_epi8(x));  // bit i: byte i leads
  uint32_t ends = ~leadBits & 0xFFFF;
  if (ends == 0) return false;
  const unsigned n = 32 - static_cast<unsigned>(std::countl_zero(ends));
  const uint32_t within = (2u << (n - 1)) - 1;
  ends &= within;
  const uint32_t leads = leadBits & within;
  if ((leads & (leads >> 1)) != 0) return false;  // a number of three bytes or more
  const uint32_t single = ends & ((ends << 1) | 1);
  const uint32_t below =
      static_cast<uint32_t>(_mm_movemask_epi8(_mm_cmplt_epi8(x, _mm_set1_epi8(6))));
  if ((single & below) != 0) return false;
  if (copying) {
    const uint32_t ones =
        single & static_cast<uint32_t>(_mm_movemask_epi8(_mm_cmpeq_epi8(x, _mm_set1_epi8(6))));
    if ((ones & 1) != 0 || ((ones << 1) & ~within) != 0 || (ones & (ones << 1)) != 0) return false;
  }
  const __m128i zero = _mm_setzero_si128();
  const __m128i taken = _mm_loadu_si128(reinterpret_cast<const __m128i*>(kLeading + 16 - n));
  const __m128i leadMask = _mm_and_si128(_mm_cmplt_epi8(x, zero), taken);
  const __m128i endMask = _mm_andnot_si128(leadMask, taken);
  // Per half: end bytes + 128 * (lead bytes less bit 7 + one per lead).
  const __m128i one = _mm_set1_epi8(1);
  const __m128i endSum = _mm_sad_epu8(_mm_and_si128(x, endMask), zero);
  const __m128i leadSum = _mm_sad_epu8(
      _mm_add_epi8(_mm_and_si128(x, _mm_and_si128(leadMask, _mm_set1_epi8(0x7F))),
                   _mm_and_si128(leadMask, one)),
      zero);
  const __m128i total = _mm_add_epi64(endSum, _mm_slli_epi64(leadSum, 7));
  const __m128i both = _mm_add_epi64(total, _mm_unpackhi_epi64(total, total));
  uint32_t c = ends - ((ends >> 1) & 0x5555);  // the ends counted
  c = (c & 0x3333) + ((c >> 2) & 0x3333);
  c = (c + (c >> 4)) & 0x0F0F;
  c = (c + (c >> 8)) & 0x1F;
  *bytes = n;
  *count = c;
  *sum = static_cast<uint32_t>(_mm_cvtsi128_si32(both)) - CSetCode::kOperandBias * c;
  return true;
}

// The same over whole blocks of 16 bytes, which need not end where a
// number does: a leading byte contributes ((b & 127) + 1) * 128 to the sum
// wherever its number ends, so the blocks follow one another without
// waiting for the last one's decoding. Passes blocks while every number is
// of one or two bytes, every step is of 1 or more (when copying, a step of
// 1 only between longer steps inside a block) and the level stays below
// `bound`; returns the number start reached, with *v and *steps moved on.
// When skipping, the block in which the level reaches `bound` is passed up
// to the number that reaches it, found from the running sums of the block's
// bytes rather than number by number; *reached then tells the caller that
// the scan stands on that member.
// The share of each byte of the block in the level, as 32-bit running sums:
// an end byte b adds b - 5, a leading byte a ((a & 127) + 1) * 128. The
// result has bit i set where the sum up to byte i is at least `need`.
uint32_t RunningSums(__m128i x, int32_t need, int32_t* sums) {
  const __m128i zero = _mm_setzero_si128();
  __m128i quarter[4];
  for (unsigned h = 0; h < 2; ++h) {
    const __m128i b = h ? _mm_unpackhi_epi8(x, zero) : _mm_unpacklo_epi8(x, zero);
    const __m128i lead = _mm_cmpgt_epi16(b, _mm_set1_epi16(127));
    const __m128i leadShare =
        _mm_slli_epi16(_mm_add_epi16(_mm_and_si128(b, _mm_set1_epi16(0x7F)), _mm_set1_epi16(1)), 7);
    const __m128i endShare = _mm_sub_epi16(b, _mm_set1_epi16(CSetCode::kOperandBias));
    const __m128i share =
        _mm_or_si128(_mm_and_si128(lead, leadShare), _mm_andnot_si128(lead, endShare));
    const __m128i sign = _mm_srai_epi16(share, 15);
    quarter[2 * h] = _mm_unpacklo_epi16(share, sign);
    quarter[2 * h + 1] = _mm_unpackhi_epi16(share, sign);
  }
  const __m128i below = _mm_set1_epi32(need - 1);
  __m128i carry = zero;
  uint32_t reached = 0;
  for (unsigned q = 0; q < 4; ++q) {
    __m128i a = quarter[q];
    a = _mm_add_epi32(a, _mm_slli_si128(a, 4));
    a = _mm_add_epi32(a, _mm_slli_si128(a, 8));
    a = _mm_add_epi32(a, carry);
    carry = _mm_shuffle_epi32(a, 0xFF);
    _mm_storeu_si128(reinterpret_cast<__m128i*>(sums + 4 * q), a);
    reached |= static_cast<uint32_t>(_mm_movemask_ps(_mm_castsi128_ps(_mm_cmpgt_epi32(a, below)))) << (4 * q);
  }
  return reached;
}

const uint8_t* PlainBlocks(const uint8_t* p, const uint8_t* end, bool copying, uint64_t bound,
                           uint32_t maxSteps, uint32_t* v, uint32_t* steps, bool* reached) {
  *reached = false;
  const __m128i zero = _mm_setzero_si128();
  const __m128i low = _mm_set1_epi8(0x7F);
  const __m128i one = _mm_set1_epi8(1);
  const __m128i six = _mm_set1_epi8(6);
  uint64_t value = *v;
  uint32_t taken = *steps;
  uint32_t open = 0;     // 1 when the byte before p leads a number
  uint32_t openPart = 0;  // what that byte added to the value
  while (end - p >= 16 && maxSteps - taken >= 16) {
    const __m128i x = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p));
    const uint32_t leads = static_cast<uint32_t>(_mm_movemask_epi8(x));
    const uint32_t ends = ~leads & 0xFFFF;
    const uint32_t leadBefore = ((leads << 1) | open) & 0xFFFF;  // bit i: byte i - 1 leads
    if ((leads & leadBefore) != 0) break;  // a number of three bytes or more
    const uint32_t single = ends & ~leadBefore;
    if ((single & static_cast<uint32_t>(_mm_movemask_epi8(_mm_cmplt_epi8(x, six)))) != 0) break;
    uint32_t ones = 0;
    if (copying) {
      ones = single & static_cast<uint32_t>(_mm_movemask_epi8(_mm_cmpeq_epi8(x, six)));
      if ((ones & 0x8001) != 0 || (ones & (ones << 1)) != 0) break;
    }
    const __m128i leadMask = _mm_cmplt_epi8(x, zero);
    const __m128i endSum = _mm_sad_epu8(_mm_andnot_si128(leadMask, x), zero);
    const __m128i leadSum = _mm_sad_epu8(
        _mm_and_si128(leadMask, _mm_add_epi8(_mm_and_si128(x, low), one)), zero);
    const __m128i total = _mm_add_epi64(endSum, _mm_slli_epi64(leadSum, 7));
    const __m128i both = _mm_add_epi64(total, _mm_unpackhi_epi64(total, total));
    uint32_t c = ends - ((ends >> 1) & 0x5555);  // the ends counted
    c = (c & 0x3333) + ((c >> 2) & 0x3333);
    c = (c + (c >> 4)) & 0x0F0F;
    c = (c + (c >> 8)) & 0x1F;
    const uint64_t next = value + static_cast<uint32_t>(_mm_cvtsi128_si32(both)) - CSetCode::kOperandBias * c;
    if (next >= bound) {
      // The stop may lie in this block: a skip takes the first number that
      // ends at or past the bound, unless that member would be out of range;
      // a copy takes the numbers before it, unless the last is a step of 1,
      // which the writer may join to what follows.
      alignas(16) int32_t sums[16];
      // At least 1 and at most the block's sum.
      const int32_t need = static_cast<int32_t>(bound - value);
      const uint32_t past = RunningSums(x, need, sums) & ends;
      if (past != 0) {
        const unsigned at = static_cast<unsigned>(std::countr_zero(past));
        const uint32_t below = ends & ((1u << at) - 1);
        const unsigned last = copying ? (below ? 31 - static_cast<unsigned>(std::countl_zero(below)) : 16) : at;
        const uint64_t reach = last < 16 ? value + static_cast<uint64_t>(sums[last]) : value;
        if (last < 16 && reach <= CSetCode::kMaxLevelValue && ((ones >> last) & 1) == 0) {
          value = reach;
          taken += static_cast<uint32_t>(std::popcount(ends & ((2u << last) - 1)));
          p += last + 1;
          open = 0;
          *reached = true;
        }
      }
      break;
    }
    value = next;
    taken += c;
    p += 16;
    open = leads >> 15;
    openPart = open ? ((p[-1] & 0x7Fu) + 1) * 128 : 0;
  }
  if (open) {
    --p;  // back to the start of the number the last block opened
    value -= openPart;
  }
  *v = static_cast<uint32_t>(value);
  *steps = taken;
  return p;
}
#else
constexpr unsigned kBlock = 8;

bool PlainBlock(const uint8_t* p, bool copying, uint32_t* bytes, uint32_t* count,
                uint32_t* sum) {
  // Steps of 1 are left to the entry reader when copying.
  const uint32_t least = copying ? 7 : 6;
  constexpr uint64_t kHigh = 0x8080808080808080ull;
  constexpr uint64_t kLow = 0x7F7F7F7F7F7F7F7Full;
  constexpr uint64_t kOnes = 0x0101010101010101ull;
  uint64_t x;  // byte i in bits 8i..8i+7
  std::memcpy(&x, p, sizeof x);
  if constexpr (std::endian::native == std::endian::big) x = __builtin_bswap64(x);
  uint64_t ends = ~x & kHigh;  // bit 7 of each byte that ends a number
  if (ends == 0) return false;
  const unsigned n = static_cast<unsigned>(63 - std::countl_zero(ends)) / 8 + 1;
  const uint64_t mask = ~uint64_t{0} >> std::countl_zero(ends);
  ends &= mask;
  const uint64_t leads = x & kHigh & mask;
  if ((leads & (leads >> 8)) != 0) return false;  // a number of three bytes or more
  const uint64_t single = ends & ((ends << 8) | 0x80);
  const uint64_t atLeast = ((x & kLow) + (0x80 - least) * kOnes) & kHigh;
  if ((single & ~atLeast) != 0) return false;
  auto byteSum = [](uint64_t y) {
    y = (y & 0x00FF00FF00FF00FFull) + ((y >> 8) & 0x00FF00FF00FF00FFull);
    return static_cast<uint32_t>((y * 0x0001000100010001ull) >> 48);
  };
  // Flags at bit 7 of bytes, counted.
  auto flags = [](uint64_t f) { return static_cast<uint32_t>(((f >> 7) * kOnes) >> 56); };
  const uint32_t c = flags(ends);
  const uint32_t total = byteSum(x & ((ends >> 7) * 0xFF)) +
                         128 * (byteSum(x & kLow & ((leads >> 7) * 0xFF)) + flags(leads));
  *bytes = n;
  *count = c;
  *sum = total - kOperandBias * c;
  return true;
}
#endif

}  // namespace

// --- Bytes ---------------------------------------------------------------

bool CStreamBytes::NextSlow(uint8_t* byte) {
  m_have = ReadSource(m_window, kWindow);
  m_at = 0;
  if (m_have == 0) return false;
  *byte = m_window[m_at++];
  return true;
}

bool CStreamBytes::Refill() {
  const uint32_t kept = m_have - m_at;
  if (m_at != 0) {
    for (uint32_t i = 0; i < kept; ++i) m_window[i] = m_window[m_at + i];
    m_at = 0;
    m_have = kept;
  }
  const uint32_t got = ReadSource(m_window + m_have, kWindow - m_have);
  m_have += got;
  return got != 0;
}

bool CStreamBytes::PrevSlow(uint8_t* byte) {
  // Back to the window's start, then one window further back.
  BackSource(m_have);
  m_at = m_have = 0;
  const uint32_t moved = BackSource(kWindow);
  if (moved == 0) return false;
  m_have = ReadSource(m_window, moved);
  m_at = m_have;
  if (m_at == 0) return false;
  *byte = m_window[--m_at];
  return true;
}

// --- Numbers -------------------------------------------------------------

unsigned CStreamBytes::NumberLength(uint32_t value) {
  unsigned n = 1;
  for (uint32_t w = value >> 7; w != 0; w >>= 7) {
    --w;
    ++n;
  }
  return n;
}

void CStreamBytes::WriteNumber(uint32_t value) {
  uint8_t tmp[5];
  PutBytes(tmp, _Compress(value, tmp));
}

bool CStreamBytes::ReadNumberForward(uint32_t* value) {
  uint8_t b;
  if (!NextByte(&b)) return false;
  if ((b & 0x80) == 0) {
    *value = b;  // most numbers of a stream take one byte
    return true;
  }
  uint64_t v = b & 0x7F;
  unsigned length = 1;
  while (b & 0x80) {
    if (!NextByte(&b)) Damaged(kPlaceNumberCut, kMsgSetNumberDamaged);
    if (++length > 5) Damaged(kPlaceNumberLong, kMsgSetNumberDamaged);
    v = ((v + 1) << 7) + (b & 0x7F);
  }
  if (v > 0xFFFFFFFFu) Damaged(kPlaceNumberTooLarge, kMsgSetNumberDamaged);
  *value = static_cast<uint32_t>(v);
  return true;
}

bool CStreamBytes::ReadNumberBackward(uint32_t* value) {
  uint8_t b;
  if (!PrevByte(&b)) return false;
  // The last byte of a number has bit 7 clear; a stream cannot end inside one.
  if (b & 0x80) Damaged(kPlaceNumberBackEnd, kMsgSetNumberDamaged);
  uint8_t bytes[5];
  unsigned n = 0;
  bytes[n++] = b;
  while (PrevByte(&b)) {
    if ((b & 0x80) == 0) {
      NextByte(&b);  // that byte ends the number before; step over it again
      break;
    }
    if (n == 5) Damaged(kPlaceNumberBackLong, kMsgSetNumberDamaged);
    bytes[n++] = b;
  }
  uint64_t v = bytes[n - 1] & 0x7F;
  for (unsigned i = n - 1; i-- > 0;) v = ((v + 1) << 7) + (bytes[i] & 0x7F);
  if (v > 0xFFFFFFFFu) Damaged(kPlaceNumberTooLarge, kMsgSetNumberDamaged);
  *value = static_cast<uint32_t>(v);
  return true;
}

// --- Writing -------------------------------------------------------------

void CSetCode::StartCursor() {
  m_ordinal = kNoOrdinal;
  m_member[0] = 0;
  m_level = 0;
  m_pending = 0;
  m_runLength = 0;
  m_count = kUnknownCount;
  m_state = kStateAtBeginning;
}

void CSetCode::StartStream() { StartCursor(); }

void CSetCode::WriteCode(uint32_t value) { WriteNumber(value + kOperandBias); }

void CSetCode::WriteCode(uint8_t code, uint32_t value) {
  PutByte(code);
  WriteNumber(value + kOperandBias);
}

namespace {

// Writes the entries that CodeRun and CodeMember choose into the stream.
struct StreamWriter {
  CSetCode* set;
  void Code(uint32_t value) { set->WriteCode(value); }
  void Code(uint8_t op, uint32_t value) { set->WriteCode(op, value); }
};

}  // namespace

void CSetCode::WritePendingRun() {
  StreamWriter writer{this};
  CodeRun(m_pending, writer);
}

void CSetCode::Append(const uint32_t* N, int16_t K) {
  if (K < 0 || K >= kMaxLevels) CException::Throw(1, false, kPlaceAppendLevel, kMsgSetBadMember);
  for (int j = 0; j <= K; ++j) {
    if (N[j] > kMaxLevelValue) CException::Throw(1, false, kPlaceAppendValue, kMsgSetBadMember);
  }
  uint32_t* P = m_member;
  const int16_t C = m_level;
  // i: the first level at which the last member and the new one differ.
  const int common = std::min(C, K);
  int i = 0;
  while (i <= common && P[i] == N[i]) ++i;
  if (m_ordinal != kNoOrdinal) {
    // Strictly increasing: differing upwards, or strictly deeper with equal
    // common levels.
    const bool above = i <= common ? N[i] > P[i] : K > C;
    const bool startOnEnd = m_pairs && (m_ordinal & 1) != 0 && i > common && K == C;
    if (!above && !startOnEnd) CException::Throw(1, false, kPlaceAppendOrder, kMsgSetOrder);
  }
  StreamWriter writer{this};
  CodeMember(P, C, N, K, m_pending, writer);
  std::copy(N, N + K + 1, P);
  m_level = K;
  ++m_ordinal;
}

void CSetCode::Write(const CTumbler* t) { Append(t->Values(), static_cast<int16_t>(t->Depth() - 1)); }

void CSetCode::Append(CSetCode* other) {
  Append(other->m_member, other->m_level);
  MembersCopied(other, other->m_ordinal, 1);
}

void CSetCode::AppendRange(const uint32_t* values, int16_t level, uint32_t n) {
  if (n == 0) return;
  if (level >= 0 && level < kMaxLevels &&
      static_cast<uint64_t>(values[level]) + (n - 1) > kMaxLevelValue) {
    CException::Throw(1, false, kPlaceAppendRangeValue, kMsgSetBadMember);
  }
  Append(values, level);
  const uint32_t extra = n - 1;
  m_pending += extra;
  m_member[m_level] += extra;
  m_ordinal += extra;
}

void CSetCode::AppendRange(CSetCode* other, uint32_t n) {
  AppendRange(other->m_member, other->m_level, n);
  if (n != 0) MembersCopied(other, other->m_ordinal, n);
}

void CSetCode::EndStream() {
  WritePendingRun();
  m_count = m_ordinal + 1;
}

// --- Entries -------------------------------------------------------------

bool CSetCode::ReadCodeFW(uint8_t* code, uint32_t* value) {
  uint32_t v;
  if (!ReadNumberForward(&v)) return false;
  if (v >= kOperandBias) {
    *code = kPlain;
    *value = v - kOperandBias;
    return true;
  }
  uint32_t w;
  if (!ReadNumberForward(&w)) Damaged(kPlaceOperatorAtEnd, kMsgSetEntryDamaged);
  if (w < kOperandBias) Damaged(kPlaceOperandIsOperator, kMsgSetEntryDamaged);
  *code = static_cast<uint8_t>(v);
  *value = w - kOperandBias;
  return true;
}

bool CSetCode::ReadCodeBW(uint8_t* code, uint32_t* value) {
  uint32_t w;
  if (!ReadNumberBackward(&w)) return false;
  if (w < kOperandBias) Damaged(kPlaceEntryEndsInOperator, kMsgSetEntryDamaged);
  *value = w - kOperandBias;
  uint32_t v;
  if (!ReadNumberBackward(&v)) {
    *code = kPlain;
    return true;
  }
  if (v < kOperandBias) {
    *code = static_cast<uint8_t>(v);
    return true;
  }
  ReadNumberForward(&v);  // the look-back belongs to the entry before
  *code = kPlain;
  return true;
}

void CSetCode::NextEntry(uint8_t* code, uint32_t* value, uint16_t place) {
  if (!ReadCodeFW(code, value)) Damaged(place, kMsgSetEntryDamaged);
}

void CSetCode::PrevEntry(uint8_t* code, uint32_t* value, uint16_t place) {
  if (!ReadCodeBW(code, value)) Damaged(place, kMsgSetEntryDamaged);
}

// --- Applying entries ----------------------------------------------------

void CSetCode::AddDeepest(uint32_t d) {
  if (d > kMaxLevelValue - m_member[m_level]) Damaged(kPlaceStepUp, kMsgSetStepOutOfRange);
  m_member[m_level] += d;
}

void CSetCode::SubDeepest(uint32_t d) {
  if (m_member[m_level] < d) Damaged(kPlaceStepDown, kMsgSetStepOutOfRange);
  m_member[m_level] -= d;
}

void CSetCode::PushLevel(uint32_t v) {
  if (m_level + 1 >= kMaxLevels) Damaged(kPlaceTooDeep, kMsgSetTooDeep);
  m_member[++m_level] = v;
}

void CSetCode::PopLevel(uint32_t expected) {
  if (m_level == 0) Damaged(kPlaceLeaveTop, kMsgSetEntryDamaged);
  if (m_member[m_level] != expected) Damaged(kPlaceLeftValue, kMsgSetEntryDamaged);
  --m_level;
}

void CSetCode::ReadAdditions() {
  for (;;) {
    uint8_t code;
    uint32_t v;
    NextEntry(&code, &v, kPlaceMemberCut);
    if (code == kPlain) {
      PushLevel(v);
    } else if (code == kOpAddLevels) {
      PushLevel(v);
      return;
    } else {
      Damaged(kPlaceEntryOutOfPlace, kMsgSetEntryDamaged);
    }
  }
}

void CSetCode::ApplyForward(uint8_t code, uint32_t value) {
  switch (code) {
    case kPlain:
      // Only the very first member may equal the starting position, and a
      // range start the end before it.
      if (value == 0 && m_ordinal != kNoOrdinal && !(m_pairs && (m_ordinal & 1) != 0)) {
        Damaged(kPlaceEntryOutOfPlace, kMsgSetEntryDamaged);
      }
      AddDeepest(value);
      return;
    case kOpAddLevel:
      PushLevel(value);
      return;
    case kOpStepDeeper:
      AddDeepest(value);
      ReadAdditions();
      return;
    case kOpAddLevels:
      PushLevel(value);
      ReadAdditions();
      return;
    case kOpLeave:
      PopLevel(value);
      for (;;) {
        uint8_t c;
        uint32_t v;
        NextEntry(&c, &v, kPlaceMemberCut);
        if (c == kPlain) {
          PopLevel(v);
          continue;
        }
        // The closing step must move upwards, or the member would not follow
        // the one before it.
        if ((c != kOpLeave && c != kOpAddLevel) || v == 0) {
          Damaged(kPlaceEntryOutOfPlace, kMsgSetEntryDamaged);
        }
        AddDeepest(v);
        if (c == kOpAddLevel) ReadAdditions();
        return;
      }
    default:
      Damaged(kPlaceEntryOutOfPlace, kMsgSetEntryDamaged);
  }
}

void CSetCode::RestoreLeft() {
  for (;;) {
    uint8_t c;
    uint32_t v;
    PrevEntry(&c, &v, kPlaceBackOutOfPlace);
    if (c == kPlain) {
      PushLevel(v);
    } else if (c == kOpLeave) {
      PushLevel(v);
      return;
    } else {
      Damaged(kPlaceBackOutOfPlace, kMsgSetEntryDamaged);
    }
  }
}

void CSetCode::UndoBackward(uint8_t code, uint32_t value) {
  switch (code) {
    case kPlain:
      SubDeepest(value);
      return;
    case kOpAddLevel:
      PopLevel(value);
      return;
    case kOpAddLevels:
      PopLevel(value);
      for (;;) {
        uint8_t c;
        uint32_t v;
        PrevEntry(&c, &v, kPlaceBackOutOfPlace);
        if (c == kPlain) {
          PopLevel(v);
        } else if (c == kOpAddLevels) {
          PopLevel(v);
          return;
        } else if (c == kOpStepDeeper) {
          SubDeepest(v);
          return;
        } else if (c == kOpAddLevel) {
          SubDeepest(v);
          RestoreLeft();
          return;
        } else {
          Damaged(kPlaceBackOutOfPlace, kMsgSetEntryDamaged);
        }
      }
    case kOpLeave:
      SubDeepest(value);
      RestoreLeft();
      return;
    default:
      Damaged(kPlaceBackOutOfPlace, kMsgSetEntryDamaged);
  }
}

// --- Cursor --------------------------------------------------------------

uint64_t CSetCode::PlainLimit(const uint32_t* values, int16_t level) const {
  const int deepest = m_level;
  const int above = std::min(deepest - 1, static_cast<int>(level));
  for (int j = 0; j <= above; ++j) {
    if (m_member[j] != values[j]) return m_member[j] < values[j] ? uint64_t{1} << 32 : 0;
  }
  if (level < deepest) return 0;  // the target is a prefix of this member
  return uint64_t{values[deepest]} + (level > deepest ? 1 : 0);
}

uint32_t CSetCode::ScanPlain(uint64_t limit, uint32_t maxSteps, CSetCode* target) {
  // A copied step of 1 may extend a run in the target: those go through
  // the writer.
  const uint32_t least = target ? 7 : 6;
  // Below both the limit and the largest level value.
  const uint64_t bound = std::min<uint64_t>(limit, uint64_t{kMaxLevelValue} + 1);
  const uint32_t first = m_ordinal + 1;
  uint32_t v = m_member[m_level];
  uint32_t steps = 0;
  bool coded = false;  // the target's pending run was coded
  for (;;) {
    const uint8_t* const start = Unread();
    const uint8_t* const end = start + UnreadCount();
    const uint8_t* p = start;
    bool stop = false;
#if defined(__SSE2__)
    p = PlainBlocks(p, end, target != nullptr, bound, maxSteps, &v, &steps, &stop);
#endif
    const uint8_t* scalarUntil = p;
    while (!stop && steps < maxSteps) {
      if (p >= scalarUntil && end - p >= kBlock) {
        uint32_t bytes, count, sum;
        if (PlainBlock(p, target != nullptr, &bytes, &count, &sum)) {
          if (v + uint64_t{sum} < bound && maxSteps - steps >= count) {
            v += sum;
            p += bytes;
            steps += count;
            continue;
          }
          scalarUntil = p + bytes;  // the stop lies in these numbers
        } else {
          scalarUntil = p + kBlock;
        }
      }
      if (p == end) break;
      uint32_t n;
      const uint8_t* next;
      if (p[0] < 0x80) {
        if (p[0] < least) {
          stop = true;
          break;
        }
        n = p[0];
        next = p + 1;
      } else {
        const uint8_t* q = p + 1;
        while (q < end && (*q & 0x80) != 0 && q - p < 5) ++q;
        if (q == end) break;  // cut by the window's end
        if (q - p >= 5) {
          stop = true;  // too long: the entry reader refuses it
          break;
        }
        uint64_t w = p[0] & 0x7F;
        for (const uint8_t* r = p + 1; r <= q; ++r) w = ((w + 1) << 7) + (*r & 0x7F);
        if (w > 0xFFFFFFFFu) {
          stop = true;
          break;
        }
        n = static_cast<uint32_t>(w);
        next = q + 1;
      }
      const uint32_t d = n - kOperandBias;
      if (v + uint64_t{d} >= bound) {
        stop = true;
        // A skip steps onto the first member not below the limit.
        if (target || v + uint64_t{d} > kMaxLevelValue) break;
      }
      v += d;
      p = next;
      ++steps;
      if (stop) break;
    }
    const uint32_t used = static_cast<uint32_t>(p - start);
    if (used != 0) {
      if (target) {
        if (!coded) {
          target->WritePendingRun();
          coded = true;
        }
        target->PutBytes(start, used);
      }
      Consume(used);
    }
    if (stop || steps == maxSteps || !Refill()) break;
  }
  if (steps != 0) {
    m_member[m_level] = v;
    m_ordinal += steps;
    m_state &= ~kStateAtBeginning;
    if (target) {
      target->m_member[target->m_level] = v;
      target->m_ordinal += steps;
      target->MembersCopied(this, first, steps);
    }
  }
  return steps;
}

int16_t CSetCode::SeekForward(uint32_t n) {
  while (n > 0) {
    if (m_pending != 0) {
      const uint32_t k = std::min(m_pending, n);
      if (m_member[m_level] > kMaxLevelValue - k) Damaged(kPlaceRunOverflow, kMsgSetStepOutOfRange);
      m_pending -= k;
      n -= k;
      m_member[m_level] += k;
      m_ordinal += k;
      if (m_pending == 0) m_runLength = 0;
      m_state &= ~kStateAtBeginning;
      continue;
    }
    if (n > 1 && m_ordinal != kNoOrdinal) {
      n -= ScanPlain(uint64_t{1} << 32, n, nullptr);
      if (n == 0) break;
    }
    // One entry, each number decoded once.
    uint32_t v;
    if (!ReadNumberForward(&v)) {
      m_state |= kStateAtEnd;
      m_count = m_ordinal + 1;
      return 0;
    }
    if (v >= kOperandBias) {
      // A plain step, the commonest entry. Only the very first member may
      // equal the starting position, and a range start the end before it.
      const uint32_t d = v - kOperandBias;
      if (d == 0 && m_ordinal != kNoOrdinal && !(m_pairs && (m_ordinal & 1) != 0)) {
        Damaged(kPlaceEntryOutOfPlace, kMsgSetEntryDamaged);
      }
      AddDeepest(d);
      ++m_ordinal;
      --n;
      m_state &= ~kStateAtBeginning;
      continue;
    }
    uint32_t w;
    if (!ReadNumberForward(&w)) Damaged(kPlaceOperatorAtEnd, kMsgSetEntryDamaged);
    if (w < kOperandBias) Damaged(kPlaceOperandIsOperator, kMsgSetEntryDamaged);
    if (v == kOpRun) {
      if (w == kOperandBias) Damaged(kPlaceEmptyRun, kMsgSetEntryDamaged);
      m_pending = m_runLength = w - kOperandBias;
      continue;
    }
    ApplyForward(static_cast<uint8_t>(v), w - kOperandBias);
    ++m_ordinal;
    --n;
    m_state &= ~kStateAtBeginning;
  }
  return 1;
}

int16_t CSetCode::SeekBackward(uint32_t n) {
  while (n > 0) {
    if (m_runLength != 0) {
      const uint32_t k = std::min(m_runLength - m_pending, n);
      SubDeepest(k);
      m_pending += k;
      n -= k;
      m_ordinal -= k;
      m_state &= ~kStateAtEnd;
      if (m_pending == m_runLength) {
        m_pending = m_runLength = 0;
        uint8_t code;
        uint32_t v;
        ReadCodeBW(&code, &v);  // pass the run entry
      }
      continue;
    }
    if (m_ordinal == kNoOrdinal) {
      m_state |= kStateAtBeginning;
      return 0;
    }
    uint8_t code;
    uint32_t v;
    if (!ReadCodeBW(&code, &v)) Damaged(kPlaceBackWithoutEntry, kMsgSetEntryDamaged);
    if (code == kOpRun) {
      m_runLength = v;
      m_pending = 0;
      ReadCodeFW(&code, &v);  // stay behind the run entry
      continue;
    }
    UndoBackward(code, v);
    --m_ordinal;
    --n;
    m_state &= ~kStateAtEnd;
  }
  return 1;
}

int16_t CSetCode::Reset() {
  RewindBytes();
  const uint32_t count = m_count;
  StartCursor();
  m_count = count;
  if (SeekForward(1)) return 1;
  m_state = kStateAtEnd | kStateAtBeginning;
  m_count = 0;
  return 0;
}

int16_t CSetCode::Seek(uint32_t n) {
  if (n == 0) return Reset();
  if (n == m_ordinal) {
    m_state &= ~kStateAtEnd;
    return 1;
  }
  const int64_t current = m_ordinal == kNoOrdinal ? -1 : static_cast<int64_t>(m_ordinal);
  if (static_cast<int64_t>(n) > current) return SeekForward(static_cast<uint32_t>(n - current));
  return SeekBackward(static_cast<uint32_t>(current - n));
}

void CSetCode::GetCurrent(CTumbler* out) const { out->CopyFrom(m_member, m_level + 1); }

int16_t CSetCode::Read(CTumbler* out) {
  GetCurrent(out);
  SeekForward(1);
  return atEnd() ? 0 : 1;
}

uint32_t CSetCode::Order() {
  if (m_count == kUnknownCount) {
    while (SeekForward(0xFFFFFFFFu)) {
    }
    Reset();
  }
  return m_count;
}

int CSetCode::TCompare(const uint32_t* values, int16_t level) const {
  if (m_ordinal == kNoOrdinal) return -1;
  if (m_member[0] != values[0]) return m_member[0] < values[0] ? -1 : 1;
  if (m_level == 0 && level == 0) return 0;
  const int common = std::min(m_level, level);
  for (int j = 1; j <= common; ++j) {
    if (m_member[j] != values[j]) return m_member[j] < values[j] ? -1 : 1;
  }
  return m_level - level;
}

int CSetCode::TCompare(const CSetCode* other) const { return TCompare(other->m_member, other->m_level); }

int CSetCode::Compare(const CTumbler* t) const {
  return TCompare(t->Values(), static_cast<int16_t>(t->Depth() - 1));
}

uint32_t CSetCode::RunStep(const uint32_t* values, int16_t level) const {
  if (m_pending <= 2 || m_ordinal == kNoOrdinal) return 1;
  const int common = std::min(m_level, level);
  int j = 0;
  while (j <= common && m_member[j] == values[j]) ++j;
  if (j > common) return 1;
  if (j < m_level) return m_pending + 1;
  // Differs at the deepest level: the run members up to the target's value.
  const uint32_t d = values[j] > m_member[j] ? values[j] - m_member[j] : 1;
  return std::clamp<uint32_t>(d, 1, m_pending + 1);
}

int CSetCode::SkipLess(const uint32_t* values, int16_t level) {
  int r = TCompare(values, level);
  while (r < 0) {
    if (m_pending == 0 && m_ordinal != kNoOrdinal) {
      const uint64_t limit = PlainLimit(values, level);
      if (limit > m_member[m_level] && ScanPlain(limit, 0xFFFFFFFFu, nullptr) != 0) {
        r = TCompare(values, level);
        continue;
      }
    }
    if (!SeekForward(RunStep(values, level))) return TCompare(values, level);
    r = TCompare(values, level);
  }
  return r;
}

int CSetCode::SkipLess(const CTumbler* t) {
  return SkipLess(t->Values(), static_cast<int16_t>(t->Depth() - 1));
}

int CSetCode::SkipLess(const CSetCode* other) { return SkipLess(other->m_member, other->m_level); }

int CSetCode::Locate(const uint32_t* values, int16_t level) {
  int r = TCompare(values, level);
  if (r > 0) {
    // Back, in steps that grow eightfold after every eight, to a member
    // below the target or before the first; the target lies in the last
    // step, which the forward skip then passes.
    uint32_t step = 1;
    unsigned counter = 0;
    while (r > 0) {
      if (++counter > 8) {
        counter = 1;
        if (step < (1u << 28)) step <<= 3;
      }
      if (!SeekBackward(step)) {
        r = -1;  // before the first member: below every target
        break;
      }
      r = TCompare(values, level);
    }
  }
  // Forward the stream is read in order anyway: runs and plain stretches
  // pass in one step each, and no member is passed twice.
  if (r < 0) r = SkipLess(values, level);
  // On a member not below the target the set is not past its end.
  if (r >= 0) m_state &= ~kStateAtEnd;
  return r;
}

int CSetCode::Locate(const CTumbler* t) { return Locate(t->Values(), static_cast<int16_t>(t->Depth() - 1)); }

int CSetCode::Locate(const CSetCode* other) { return Locate(other->m_member, other->m_level); }

int16_t CSetCode::Member(const CTumbler* t) { return Locate(t) == 0 ? 1 : 0; }

int16_t CSetCode::RTok2FTok(uint32_t n, CTumbler* out) {
  const int16_t r = Seek(n);
  if (r) GetCurrent(out);
  return r;
}

int CSetCode::FTok2RTok(const CTumbler* t, uint32_t* ordinal) {
  if (m_count == 0 || (atEnd() && atBeginning())) {
    if (ordinal) *ordinal = kNoOrdinal;
    return -1;
  }
  const int r = Locate(t);
  if (ordinal) *ordinal = m_ordinal;
  return r;
}

uint32_t CSetCode::Count(const CTumbler* low, const CTumbler* high, uint32_t* first) {
  Reset();
  if (Locate(low) < 0) {
    if (first) *first = kNoOrdinal;
    return 0;
  }
  const uint32_t f = m_ordinal;
  if (first) *first = f;
  if (high->Compare(*low) <= 0) return 0;
  if (Locate(high) < 0) return m_ordinal + 1 - f;
  return m_ordinal - f;
}
