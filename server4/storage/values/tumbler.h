// CTumbler: the position of a record in the corpus hierarchy, a depth and up
// to 63 level values ordered level by level, with the operations that make a
// fresh position between neighbours and its compressed stored form. A plain
// value: copy freely; errors raise code 1 with message 4179.
#pragma once

#include <cstdint>

class CTumbler {
 public:
  enum : uint32_t {
    kMaxValue = 4294967290u,  // largest level value in use (2^32 - 6)
    kLevels = 64,             // room in the array; depths stay below it
    // The deepest position, and so the most levels a record-set member or
    // an index file's record may have: one limit, checked by each.
    kMaxDepth = kLevels - 1,
  };

  CTumbler() : m_depth(0), m_values{} {}
  CTumbler(const CTumbler& other) : m_depth(0), m_values{} { CopyFrom(other); }
  CTumbler& operator=(const CTumbler& other) {
    CopyFrom(other);
    return *this;
  }

  void SetNull() { m_depth = 0; }
  bool IsNull() const { return m_depth == 0; }
  void SetMin();
  bool IsMin() const { return m_depth == 1 && m_values[0] == 0; }
  void SetMax();
  bool IsMax() const { return m_depth == 1 && m_values[0] == kMaxValue; }

  int16_t Depth() const { return m_depth; }
  // Changes only the count; values beyond the old depth keep what they held.
  // A depth below 0 or of 64 and more raises.
  void SetDepth(int depth);

  uint32_t Value(int level) const { return m_values[level]; }
  uint32_t operator[](int level) const { return m_values[level]; }
  uint32_t& operator[](int level) { return m_values[level]; }
  const uint32_t* Values() const { return m_values; }
  uint32_t* GetValues() { return m_values; }

  void CopyFrom(const uint32_t* values, int count);
  void CopyFrom(const CTumbler& other);
  void CopyTo(CTumbler& other) const { other.CopyFrom(*this); }

  // Level by level, unsigned; with equal common levels the shorter orders
  // first (the result is then the difference of the depths).
  int Compare(const CTumbler& other) const;
  int operator-(const CTumbler& other) const { return Compare(other); }
  bool operator<(const CTumbler& other) const { return Compare(other) < 0; }
  bool operator>(const CTumbler& other) const { return Compare(other) > 0; }
  bool operator<=(const CTumbler& other) const { return Compare(other) <= 0; }
  bool operator>=(const CTumbler& other) const { return Compare(other) >= 0; }
  bool operator==(const CTumbler& other) const { return Compare(other) == 0; }
  bool operator!=(const CTumbler& other) const { return Compare(other) != 0; }

  // Appends one level.
  void Tumble(uint32_t value);

  // Fresh positions; this becomes the result (the arguments may be this).
  void Next(const CTumbler& a);  // after a
  void Prev(const CTumbler& b);  // before b
  // Strictly between a and b (a below b); either may be absent or null.
  void Middle(const CTumbler* a, const CTumbler* b);
  // After p and below q, preferring a gap of 64.
  void NextLess(const CTumbler& p, const CTumbler& q);
  // Before p and above q, preferring a gap of 64.
  void PrevGreater(const CTumbler& p, const CTumbler& q);

  // Stored form: a depth byte, then each level as a compressed number.
  unsigned CompressedSize() const;
  unsigned Compress(uint8_t* out) const;
  unsigned Decompress(const uint8_t* in);
  int CompareToCompressed(const uint8_t*& cursor) const;
  static int CompareCompressed(const uint8_t*& a, const uint8_t*& b);
  static unsigned CopyCompressed(uint8_t* out, const uint8_t* in);
  static unsigned SkipCompressed(const uint8_t* in);

 private:
  uint32_t& Last() { return m_values[m_depth - 1]; }
  // Walks up from the last level over zeros (never past level 0), takes one
  // from the level reached and puts `fill` below it.
  void BorrowUp(uint32_t fill, uint16_t position);

  int16_t m_depth;
  uint32_t m_values[kLevels];
};
