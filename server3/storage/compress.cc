/*
 * Converts numbers, ids and tumblers to and from compact byte strings, orders the stored forms,
 * and finds new tumblers beside or between given ones. Encode and Decode do the base-128 work; the
 * id and tumbler codecs call them for their numbers and so inherit their bounds and overflow
 * checks. Writers are given no buffer end, so a caller must provide the room that the matching
 * CompressedSize reports. The comparing functions decode first and then move the caller's pointers
 * past what was read.
 */
#include "server3/storage/compress.h"

#include <algorithm>
#include <cstring>

#include "server3/storage/storageerrors.h"
#include "shared/exception.h"

namespace v3 {

namespace {

[[noreturn]] void Damaged(uint16_t place) {
  CException::Throw(1, false, place, kMsgPositionNoRoom);
}

// Writes `value` (of up to `bits` bits) in the compressed form; returns the
// bytes written.
template <typename T>
uint16_t Encode(T value, uint8_t* out) {
  uint8_t digits[10];
  int n = 0;
  digits[n++] = static_cast<uint8_t>(value & 0x7F);
  while (value >> 7) {
    // Taking one off before each further digit gives every length its own range, so a number has a
    // single form. 16512 leaves digit 0 and 129 - 1 = 128, then digit 0 and 1 - 1 = 0, then digit
    // 0: 80 80 00.
    value = (value >> 7) - 1;
    digits[n++] = static_cast<uint8_t>((value & 0x7F) | 0x80);
  }
  for (int i = 0; i < n; ++i) out[i] = digits[n - 1 - i];
  return static_cast<uint16_t>(n);
}

// Repeats the loop of Encode without writing; the two must change together, because callers size
// their buffers by this one.
template <typename T>
uint16_t EncodedSize(T value) {
  uint16_t n = 1;
  while (value >> 7) {
    value = (value >> 7) - 1;
    ++n;
  }
  return n;
}

// Reads a compressed number of at most `maxBytes` bytes that fits T.
template <typename T>
uint16_t Decode(T* value, const uint8_t* in, const uint8_t* end, int maxBytes) {
  T v = 0;
  for (int i = 0; i < maxBytes; ++i) {
    if (in + i >= end) Damaged(kPlaceNumber);
    const uint8_t b = in[i];
    if (v > (static_cast<T>(~T{0}) - (b & 0x7F))) Damaged(kPlaceNumber);
    v += b & 0x7F;
    if (!(b & 0x80)) {
      *value = v;
      return static_cast<uint16_t>(i + 1);
    }
    // Keeps (v + 1) << 7 from wrapping. For 32 bits the limit is 33554431: 33554430 still gives
    // 4294967168, which leaves room for a last digit of 127.
    if (v >= (static_cast<T>(~T{0}) >> 7)) Damaged(kPlaceNumber);
    v = (v + 1) << 7;
  }
  Damaged(kPlaceNumber);
}

int Sign(uint64_t a, uint64_t b) { return a < b ? -1 : (a > b ? 1 : 0); }

uint32_t BigEndian32(const uint8_t* p) {
  return uint32_t{p[0]} << 24 | uint32_t{p[1]} << 16 | uint32_t{p[2]} << 8 | p[3];
}

}  // namespace

uint16_t CompressedSize(uint32_t value) { return EncodedSize(value); }
uint16_t Compress(uint32_t value, uint8_t* out) { return Encode(value, out); }
uint16_t Decompress(uint32_t* value, const uint8_t* in, const uint8_t* end) {
  return Decode(value, in, end, 5);
}

uint16_t Decompress(uint16_t* value, const uint8_t* in, const uint8_t* end) {
  uint32_t v = 0;
  const uint16_t n = Decode(&v, in, end, 5);
  // Decoding through 32 bits lets a well-formed but too large number, such as 70000, be refused
  // instead of cut to 4464.
  if (v > 0xFFFF) Damaged(kPlaceNumber);
  *value = static_cast<uint16_t>(v);
  return n;
}

uint16_t SkipCompressedLong(const uint8_t* in, const uint8_t* end) {
  uint32_t v;
  return Decompress(&v, in, end);
}

uint16_t CopyCompressed(uint8_t* out, const uint8_t* in, const uint8_t* end) {
  const uint16_t n = SkipCompressedLong(in, end);
  std::memcpy(out, in, n);
  return n;
}

int CompareCompressed(const uint8_t*& a, const uint8_t*& b, const uint8_t* endA,
                      const uint8_t* endB) {
  uint32_t va, vb;
  // `a` has already moved when `b` is decoded, so a raise there leaves it advanced.
  a += Decompress(&va, a, endA);
  b += Decompress(&vb, b, endB);
  return Sign(va, vb);
}

int CompareToCompressed(uint32_t value, const uint8_t*& in, const uint8_t* end) {
  uint32_t stored;
  in += Decompress(&stored, in, end);
  return Sign(value, stored);
}

uint16_t CompressedSize(tagUDLONG value) {
  return EncodedSize(uint64_t{value.high} << 32 | value.low);
}

uint16_t Compress(tagUDLONG value, uint8_t* out) {
  return Encode(uint64_t{value.high} << 32 | value.low, out);
}

uint16_t Decompress(tagUDLONG* value, const uint8_t* in, const uint8_t* end) {
  uint64_t v = 0;
  const uint16_t n = Decode(&v, in, end, 10);
  value->low = static_cast<uint32_t>(v);
  value->high = static_cast<uint32_t>(v >> 32);
  return n;
}

uint16_t CompressedSize(const tagCRPID& id) {
  const uint16_t head = (id.part[3] < 128 && id.part[2] == 0) ? 1 : 8;
  return static_cast<uint16_t>(head + CompressedSize(id.part[0]));
}

uint16_t Compress(const tagCRPID& id, uint8_t* out) {
  if (id.part[3] < 128 && id.part[2] == 0) {
    out[0] = static_cast<uint8_t>(id.part[3]);
    return static_cast<uint16_t>(1 + Compress(id.part[0], out + 1));
  }
  // Bit 31 becomes the mark of the long form, so it cannot carry data.
  if (id.part[3] & 0x80000000u) Damaged(kPlaceNumber);
  const uint32_t marked = id.part[3] | 0x80000000u;
  for (int i = 0; i < 4; ++i) {
    out[i] = static_cast<uint8_t>(marked >> (24 - 8 * i));
    out[4 + i] = static_cast<uint8_t>(id.part[2] >> (24 - 8 * i));
  }
  return static_cast<uint16_t>(8 + Compress(id.part[0], out + 8));
}

// Parts 3 and 2 are set before part 0 is decoded, so a raise at part 0 leaves the id half changed.
uint16_t Decompress(tagCRPID* id, const uint8_t* in, const uint8_t* end) {
  if (in >= end) Damaged(kPlaceNumber);
  if (!(in[0] & 0x80)) {
    id->part[3] = in[0];
    id->part[2] = 0;
    return static_cast<uint16_t>(1 + Decompress(&id->part[0], in + 1, end));
  }
  if (end - in < 9) Damaged(kPlaceNumber);
  id->part[3] = BigEndian32(in) & 0x7FFFFFFFu;
  id->part[2] = BigEndian32(in + 4);
  return static_cast<uint16_t>(8 + Decompress(&id->part[0], in + 8, end));
}

int CompareToCompressed(const tagCRPID& id, const uint8_t*& in, const uint8_t* end) {
  tagCRPID stored = id;
  in += Decompress(&stored, in, end);
  if (id.part[3] != stored.part[3]) return Sign(id.part[3], stored.part[3]);
  if (id.part[2] != stored.part[2]) return Sign(id.part[2], stored.part[2]);
  return Sign(id.part[0], stored.part[0]);
}

int CompCompCRPID(const uint8_t*& a, const uint8_t*& b, const uint8_t* endA, const uint8_t* endB) {
  tagCRPID ia{}, ib{};
  a += Decompress(&ia, a, endA);
  b += Decompress(&ib, b, endB);
  if (ia.part[3] != ib.part[3]) return Sign(ia.part[3], ib.part[3]);
  if (ia.part[2] != ib.part[2]) return Sign(ia.part[2], ib.part[2]);
  return Sign(ia.part[0], ib.part[0]);
}

uint16_t SkipCompressedCRPID(const uint8_t* in, const uint8_t* end) {
  tagCRPID id{};
  return Decompress(&id, in, end);
}

// ---- Tumblers --------------------------------------------------------------

CTumbler::CTumbler(std::initializer_list<uint32_t> levels) {
  for (uint32_t v : levels) Append(v);
}

// {} and {0} differ here, although IsNull holds for both.
bool CTumbler::operator==(const CTumbler& o) const {
  return m_depth == o.m_depth && std::equal(m_levels, m_levels + m_depth, o.m_levels);
}

void CTumbler::Append(uint32_t value) {
  if (m_depth >= kMaxDepth) Damaged(kPlaceDeep);
  m_levels[m_depth++] = value;
}

// A prefix sorts before what extends it. Use the sign alone: {1} against {1, 0, 0} gives 1 - 3 =
// -2.
int16_t CTumbler::Difference(const CTumbler& a, const CTumbler& b) {
  const uint16_t n = std::min(a.m_depth, b.m_depth);
  for (uint16_t i = 0; i < n; ++i) {
    if (a.m_levels[i] != b.m_levels[i]) return a.m_levels[i] > b.m_levels[i] ? 1 : -1;
  }
  return static_cast<int16_t>(a.m_depth - b.m_depth);
}

uint16_t CTumbler::Next(CTumbler& out, const CTumbler& a) {
  CTumbler t = a;
  if (t.m_depth == 0) t.Append(0);
  uint32_t& last = t.m_levels[t.m_depth - 1];
  ++last;
  if (last > kTop) t.Append(0);
  out = t;
  return out.m_depth;
}

// Gives a smaller position, not the nearest one: {3, 0} yields {2, kBorrow} although {3} lies
// between. {} and {0} have nothing below them and raise.
uint16_t CTumbler::Prev(CTumbler& out, const CTumbler& a) {
  CTumbler t = a;
  if (t.m_depth == 0) Damaged(kPlaceNoRoom);
  uint32_t& last = t.m_levels[t.m_depth - 1];
  if (last != 0) {
    --last;
    // A last level that drops to 0 is extended, so {1} becomes {0, kTop} and not the null {0}.
    if (last == 0) t.Append(kTop);
    out = t;
    return out.m_depth;
  }
  // A zero cannot be lowered, so the closest nonzero level before it gives one up and the rest is
  // cut: {3, 0, 0} becomes {2, kBorrow}.
  int j = t.m_depth - 2;
  while (j >= 0 && t.m_levels[j] == 0) --j;
  if (j < 0) Damaged(kPlaceNoRoom);
  --t.m_levels[j];
  t.m_levels[j + 1] = kBorrow;
  t.m_depth = static_cast<uint16_t>(j + 2);
  out = t;
  return out.m_depth;
}

// A null bound leaves that side open. Otherwise the shared levels are kept and the gap at the
// first differing level is halved, {1} and {5} giving {3}; a gap of 1 goes deeper. The gap is an
// unsigned difference, so a < b is required.
uint16_t CTumbler::Middle(CTumbler& out, const CTumbler& a, const CTumbler& b) {
  const bool va = !a.IsNull();
  const bool vb = !b.IsNull();
  if (!va || !vb) {
    if (vb) return Prev(out, b);
    if (va) return Next(out, a);
    out = CTumbler{1};
    return 1;
  }
  CTumbler t;
  const uint16_t n = std::min(a.m_depth, b.m_depth);
  for (uint16_t i = 0; i < n; ++i) {
    t.m_levels[i] = a.m_levels[i];
    const uint32_t d = b.m_levels[i] - a.m_levels[i];
    if (d == 0) continue;
    if (d > 1) {
      t.m_levels[i] = a.m_levels[i] + d / 2;
      t.m_depth = static_cast<uint16_t>(i + 1);
      out = t;
      return out.m_depth;
    }
    const uint16_t l = i;
    for (uint16_t k = static_cast<uint16_t>(l + 1);; ++k) {
      if (k > kMaxDepth - 1) Damaged(kPlaceDeep);
      uint32_t h;
      if (k < a.m_depth && a.m_levels[k] != kTop) {
        h = kTop - (kTop - a.m_levels[k]) / 2;
      } else if (k < b.m_depth && b.m_levels[k] != 0) {
        h = b.m_levels[k] / 2;
      } else if (k == a.m_depth) {
        // {1} and {2} give {1, kTop >> 1}. Each level further down shifts once more, and the cap
        // of 30 keeps the shift below 32.
        h = kTop >> std::min<uint16_t>(static_cast<uint16_t>(k - l), 30);
      } else {
        t.m_levels[k] = kTop;
        continue;
      }
      t.m_levels[k] = h;
      t.m_depth = static_cast<uint16_t>(k + 1);
      out = t;
      return out.m_depth;
    }
  }
  if (a.m_depth >= b.m_depth) Damaged(kPlaceEqual);
  uint16_t i = n;
  for (; i < b.m_depth; ++i) {
    t.m_levels[i] = b.m_levels[i];
    if (b.m_levels[i] != 0) break;
  }
  if (i == b.m_depth) Damaged(kPlaceNoRoom);
  // k counts the zeros passed over in b. {1} and {1, 8} give k = 0 and 8 - 8 = 0, so {1, 0}; {1}
  // and {1, 0, 8} give k = 1 and 8 - 4 = 4, so {1, 0, 4}.
  const unsigned k = std::min<unsigned>(i - a.m_depth, 30);
  if (t.m_levels[i] != 1) {
    t.m_levels[i] -= std::max<uint32_t>(t.m_levels[i] >> k, 1);
    t.m_depth = static_cast<uint16_t>(i + 1);
  } else {
    if (i + 1u > kMaxDepth - 1u) Damaged(kPlaceDeep);
    t.m_levels[i] = 0;
    t.m_levels[i + 1] = kTop - (kTop >> k);
    t.m_depth = static_cast<uint16_t>(i + 2);
  }
  out = t;
  return out.m_depth;
}

// Tries the successor of a, then a with a level 1 added, then the middle; {1} and {2} stop at the
// second step with {1, 1}. The first two steps return a negative order, the last a depth. `out`
// must be neither a nor b, which are read again after it is written.
int CTumbler::NextLess(CTumbler& out, const CTumbler& a, const CTumbler& b) {
  Next(out, a);
  int d = Difference(out, b);
  if (d < 0) return d;
  out = a;
  out.Append(1);
  d = Difference(out, b);
  if (d < 0) return d;
  return Middle(out, a, b);
}

// The larger bound comes first here: a > b. {2} and {1} give {1, kBorrow}, because the predecessor
// of {2} is {1} itself. The step that succeeds decides whether a positive order, a negative order
// or a depth is returned.
int CTumbler::PrevGreater(CTumbler& out, const CTumbler& a, const CTumbler& b) {
  Prev(out, a);
  int d = Difference(out, b);
  if (d > 0) return d;
  out = b;
  out.Append(kBorrow);
  d = Difference(out, a);
  if (d < 0) return d;
  return Middle(out, b, a);
}

uint16_t CTumbler::CompressedSize() const {
  if (IsNull()) return 1;
  uint16_t n = 1;
  // The member functions hide the free ones, hence the v3:: prefix.
  for (uint16_t i = 0; i < m_depth; ++i)
    n = static_cast<uint16_t>(n + v3::CompressedSize(m_levels[i]));
  return n;
}

uint16_t CTumbler::Compress(uint8_t* out) const {
  if (IsNull()) {
    out[0] = 0;
    return 1;
  }
  out[0] = static_cast<uint8_t>(m_depth);
  uint16_t n = 1;
  for (uint16_t i = 0; i < m_depth; ++i)
    n = static_cast<uint16_t>(n + v3::Compress(m_levels[i], out + n));
  return n;
}

uint16_t CTumbler::Decompress(const uint8_t* in, const uint8_t* end) {
  if (in >= end) Damaged(kPlaceNumber);
  const uint8_t depth = in[0];
  // The depth byte limits the writes into m_levels below, so it is checked first.
  if (depth > kMaxDepth) Damaged(kPlaceDeep);
  // Reading into a local leaves this object unchanged when a level raises.
  CTumbler t;
  uint16_t n = 1;
  if (depth == 0) {
    t.m_depth = 0;
  } else {
    for (uint8_t i = 0; i < depth; ++i) {
      n = static_cast<uint16_t>(n + v3::Decompress(&t.m_levels[i], in + n, end));
    }
    t.m_depth = depth;
  }
  *this = t;
  return n;
}

int CTumbler::CompareToCompressed(const CTumbler& a, const uint8_t*& in, const uint8_t* end) {
  CTumbler stored;
  in += stored.Decompress(in, end);
  return Difference(a, stored);
}

int CTumbler::CompareCompressed(const uint8_t*& a, const uint8_t*& b, const uint8_t* endA,
                                const uint8_t* endB) {
  CTumbler ta, tb;
  a += ta.Decompress(a, endA);
  b += tb.Decompress(b, endB);
  return Difference(ta, tb);
}

uint16_t CTumbler::SkipCompressed(const uint8_t* in, const uint8_t* end) {
  CTumbler t;
  return t.Decompress(in, end);
}

uint16_t CTumbler::CopyCompressed(uint8_t* out, const uint8_t* in, const uint8_t* end) {
  const uint16_t n = SkipCompressed(in, end);
  std::memcpy(out, in, n);
  return n;
}

}  // namespace v3
