/*
 * Makes new record positions before, after or between given neighbours by changing one level or
 * adding another below it. Next and Prev serve a single neighbour; Middle takes two and hands over
 * to them when one is absent. NextLess and PrevGreater try candidates with wide gaps, test them
 * with Compare, and end in Middle if none fits. SetDepth guards the array bound whenever a level
 * is added. The stored form is a depth byte and compressed levels, which CompareCompressed orders
 * in place as Compare would.
 */
#include "server4/storage/values/tumbler.h"

#include <algorithm>

#include "server4/storage/storageerrors.h"
#include "server4/storage/values/compress.h"
#include "shared/exception.h"

namespace {

constexpr uint32_t kMax = CTumbler::kMaxValue;

[[noreturn]] void Fail(uint16_t position) {
  CException::Throw(1, false, position, kMsgNoRecordPosition);
}

// k must stay below 32; callers cap it at 30, where kMax / 2^30 is still 3 and not 0.
uint32_t PowerOfTwo(int k) { return uint32_t{1} << k; }

}  // namespace

void CTumbler::SetMin() {
  m_depth = 1;
  m_values[0] = 0;
}

// Deeper positions under this one, such as {kMax, 64}, still order after it.
void CTumbler::SetMax() {
  m_depth = 1;
  m_values[0] = kMax;
}

void CTumbler::SetDepth(int depth) {
  if (depth < 0 || depth >= static_cast<int>(kLevels)) Fail(kPlaceTumblerDepth);
  m_depth = static_cast<int16_t>(depth);
}

void CTumbler::CopyFrom(const uint32_t* values, int count) {
  // Checks count before the copy, so a bad one raises with the array untouched.
  SetDepth(count);
  std::copy(values, values + count, m_values);
}

void CTumbler::CopyFrom(const CTumbler& other) {
  // std::copy does not allow its target to begin inside the source range, so copying to itself
  // ends here.
  if (this == &other) return;
  m_depth = other.m_depth;
  std::copy(other.m_values, other.m_values + other.m_depth, m_values);
}

int CTumbler::Compare(const CTumbler& other) const {
  const int n = std::min(m_depth, other.m_depth);
  for (int i = 0; i < n; ++i) {
    if (m_values[i] != other.m_values[i]) return m_values[i] < other.m_values[i] ? -1 : 1;
  }
  return m_depth - other.m_depth;
}

void CTumbler::Tumble(uint32_t value) {
  const int depth = m_depth;
  // Raises at depth 63 before the new level is written.
  SetDepth(depth + 1);
  m_values[depth] = value;
}

void CTumbler::Next(const CTumbler& a) {
  CopyFrom(a);
  if (m_depth == 0) {
    // After the null tumbler (which orders before all others) comes the
    // first position Middle hands out.
    m_depth = 1;
    m_values[0] = 1;
    return;
  }
  // {5, 7} gives {5, 8}; {5, kMax} gives {6}, past everything under 5; {kMax} has no higher level
  // 0 and gives {kMax, 64}.
  if (Last() < kMax) {
    ++Last();
  } else if (m_depth >= 2 && m_values[0] < kMax) {
    m_values[0] += 1;
    m_depth = 1;
  } else {
    Tumble(64);
  }
}

void CTumbler::BorrowUp(uint32_t fill, uint16_t position) {
  // Needs a depth of at least 1. {5, 3, 0} becomes {5, 2, fill} and {5, 0, 0} becomes {4, fill},
  // both before the original because the level reached went down.
  int n = m_depth - 1;
  while (n > 0 && m_values[n] == 0) --n;
  if (m_values[n] == 0) Fail(position);  // all zeros: nothing lies before it
  m_values[n] -= 1;
  SetDepth(n + 2);
  m_values[n + 1] = fill;
}

void CTumbler::Prev(const CTumbler& b) {
  CopyFrom(b);
  if (m_depth == 0) Fail(kPlaceTumblerPrevZero);
  if (Last() != 0) {
    // {5, 1} gives {5, 0, kMax} and not {5, 0}, since nothing could later be placed between {5}
    // and {5, 0}.
    if (--Last() == 0) Tumble(kMax);
  } else {
    BorrowUp(kMax - 1, kPlaceTumblerPrevZero);
  }
}

void CTumbler::Middle(const CTumbler* pa, const CTumbler* pb) {
  const bool hasA = pa != nullptr && !pa->IsNull();
  const bool hasB = pb != nullptr && !pb->IsNull();
  if (!hasA && !hasB) {
    m_depth = 1;
    m_values[0] = 1;
    return;
  }
  if (!hasB) return Next(*pa);
  if (!hasA) return Prev(*pb);

  const CTumbler a(*pa), b(*pb);  // this may be either argument
  const int order = a.Compare(b);
  if (order == 0) Fail(kPlaceTumblerMiddleEqual);
  const int n = std::min(a.m_depth, b.m_depth);
  if (order > 0) {
    // Either a is b followed by more levels, or a lies above b outright.
    const bool prefix = std::equal(b.m_values, b.m_values + n, a.m_values);
    Fail(prefix ? kPlaceTumblerMiddleNoRoom : kPlaceTumblerMiddleOrder);
  }

  for (int i = 0; i < n; ++i) {
    m_values[i] = a.m_values[i];
    // Cannot wrap: a orders below b and the earlier levels are equal, so b's value is at least a's
    // here.
    const uint32_t d = b.m_values[i] - a.m_values[i];
    if (d == 0) continue;
    if (d > 1) {
      // {5, 9} and {9} differ by 4, giving {7}; deeper levels are dropped.
      m_values[i] = a.m_values[i] + d / 2;
      m_depth = static_cast<int16_t>(i + 1);
      return;
    }
    // Adjacent values: go deeper until a level leaves room. Down to a's
    // depth the result follows a, so only a leaves room there: a full level
    // of a is copied and the search goes on; b's levels only count below a.
    const int s = i;
    for (int j = i + 1;; ++j) {
      // Checks the bound before level j is written.
      SetDepth(j);
      if (j < a.m_depth && kMax - a.m_values[j] > 0) {
        const uint32_t t = kMax - a.m_values[j];
        // Halfway from a's value to kMax, rounded up, so it stays above a even when only one value
        // is left.
        m_values[j] = kMax - t / 2;
      } else if (j >= a.m_depth && j < b.m_depth && b.m_values[j] > 0) {
        m_values[j] = b.m_values[j] / 2;
      } else if (j == a.m_depth) {
        // The share shrinks with each level below the split. {5} and {6} give {5, kMax / 2}; {5,
        // kMax} and {6} pass the full level and give {5, kMax, kMax / 4}.
        const int k = std::min(30, j - s);
        m_values[j] = kMax / PowerOfTwo(k);
      } else {
        m_values[j] = kMax;
        continue;
      }
      SetDepth(j + 1);
      return;
    }
  }

  // All common levels are equal and b is deeper: b goes on below a.
  for (int i = n; i < b.m_depth; ++i) {
    const uint32_t v = b.m_values[i];
    if (v == 0) {
      m_values[i] = 0;
      continue;
    }
    // With {5} and {5, 0, 8}, the 0 is copied, k is 2, and 8 - 2 gives {5, 0, 6}. A value of 1 can
    // only drop to 0, so it gets another level: {5} and {5, 1} give {5, 0, 2147483645}.
    const int k = std::min(30, i - a.m_depth + 1);
    if (v == 1) {
      SetDepth(i + 2);
      m_values[i] = 0;
      m_values[i + 1] = kMax - kMax / PowerOfTwo(k);
    } else {
      SetDepth(i + 1);
      // Takes off at least 1, since v / 2^k may be 0 and the result must stay below b.
      m_values[i] = v - std::max(v / PowerOfTwo(k), uint32_t{1});
    }
    return;
  }
  Fail(kPlaceTumblerMiddleNoRoom);  // b is a followed only by zeros
}

void CTumbler::NextLess(const CTumbler& p, const CTumbler& q) {
  // Copies first, because this may be p or q and is overwritten by each try.
  const CTumbler pc(p), qc(q);
  if (pc.IsNull()) return Middle(&pc, &qc);
  CopyFrom(pc);
  if (Last() <= kMax - 64) Last() += 64;
  else Tumble(64);
  // From {10}: below {100} the result is {74}; below {50} it is {10, 64}; below {10, 20} both
  // tries fail and Middle gives {10, 10}.
  if (Compare(qc) < 0) return;
  CopyFrom(pc);
  Tumble(64);
  if (Compare(qc) < 0) return;
  Middle(&pc, &qc);
}

void CTumbler::PrevGreater(const CTumbler& p, const CTumbler& q) {
  const CTumbler pc(p), qc(q);
  if (pc.IsNull()) return Middle(&qc, &pc);
  CopyFrom(pc);
  const uint32_t last = Last();
  bool made = true;
  // Strictly above 64, so the lowered level never becomes 0. For 1 to 64 it drops by one and gains
  // a level: {5, 30} gives {5, 29, kMax - 64}.
  if (last > 64) {
    Last() -= 64;
  } else if (last >= 1) {
    Last() -= 1;
    Tumble(kMax - 64);
  } else {
    // The same walk as BorrowUp, but all zeros must not raise here.
    int n = m_depth - 1;
    while (n > 0 && m_values[n] == 0) --n;
    if (m_values[n] == 0) {
      made = false;  // all zeros: only the fallbacks below can help
    } else {
      m_values[n] -= 1;
      SetDepth(n + 2);
      m_values[n + 1] = kMax - 64;
    }
  }
  if (made && Compare(qc) > 0) return;
  // The step down from p reached q or passed it, so this tries a place under q itself: {90, kMax -
  // 64} for p = {100} and q = {90}.
  CopyFrom(qc);
  Tumble(kMax - 64);
  if (Compare(pc) < 0) return;
  Middle(&qc, &pc);
}

unsigned CTumbler::CompressedSize() const {
  unsigned size = 1;
  for (int i = 0; i < m_depth; ++i) size += _CompressedSize(m_values[i]);
  return size;
}

unsigned CTumbler::Compress(uint8_t* out) const {
  // The depth is at most 63, so it fits the byte, and the whole form takes at most 1 + 63 * 5 =
  // 316 bytes.
  out[0] = static_cast<uint8_t>(m_depth);
  unsigned pos = 1;
  for (int i = 0; i < m_depth; ++i) pos += _Compress(m_values[i], out + pos);
  return pos;
}

unsigned CTumbler::Decompress(const uint8_t* in) {
  // A depth byte of 64 or more raises before any level is written.
  SetDepth(in[0]);
  unsigned pos = 1;
  // The member of the same name hides the free function, hence the leading ::.
  for (int i = 0; i < m_depth; ++i) pos += ::Decompress(m_values[i], in + pos);
  return pos;
}

int CTumbler::CompareToCompressed(const uint8_t*& cursor) const {
  CTumbler stored;
  cursor += stored.Decompress(cursor);
  const int order = Compare(stored);
  // Compare may return a difference of depths, so the result is cut to -1, 0 or 1.
  return order < 0 ? -1 : order > 0 ? 1 : 0;
}

int CTumbler::CompareCompressed(const uint8_t*& a, const uint8_t*& b) {
  const int da = *a++, db = *b++;
  const int n = std::min(da, db);
  for (int i = 0; i < n; ++i) {
    const int order = _CompareCompressed(a, b);
    if (order != 0) {
      // Level i is already behind both cursors; the remaining levels are skipped so that each ends
      // past its own form.
      for (int j = i + 1; j < da; ++j) a += SkipCompressedLong(a);
      for (int j = i + 1; j < db; ++j) b += SkipCompressedLong(b);
      return order;
    }
  }
  for (int j = n; j < da; ++j) a += SkipCompressedLong(a);
  for (int j = n; j < db; ++j) b += SkipCompressedLong(b);
  return da < db ? -1 : da > db ? 1 : 0;
}

unsigned CTumbler::CopyCompressed(uint8_t* out, const uint8_t* in) {
  const unsigned n = SkipCompressed(in);
  std::copy(in, in + n, out);
  return n;
}

unsigned CTumbler::SkipCompressed(const uint8_t* in) {
  unsigned pos = 1;
  for (int i = 0; i < in[0]; ++i) pos += SkipCompressedLong(in + pos);
  return pos;
}
