// CBitVector: a fixed-size array of bits kept in 16-bit words, with its
// stored form (a compressed byte count and the words, low byte first).
// CCountedBitVector walks the set bits. The vector owns its words; copying is
// explicit (CopyFrom); one task uses a vector at a time.
#pragma once

#include <cstdint>

class CBitVector {
 public:
  CBitVector() : m_bits(nullptr), m_words(0) {}
  ~CBitVector() { SetNull(); }
  CBitVector(const CBitVector&) = delete;
  CBitVector& operator=(const CBitVector&) = delete;

  // Room for `bits` bits (0 gives an empty vector), all clear. Raises code 1
  // with message 101 when memory runs out.
  void Construct(uint32_t bits);
  void SetNull();

  // Bits outside the vector read as clear and are not stored.
  void SetBit(uint32_t index);
  void ClearBit(uint32_t index);
  int TestBit(uint32_t index) const;
  void ClearAll();
  bool AllBitsClear() const;
  void XorAll();
  void CopyFrom(const CBitVector& other);

  uint16_t Words() const { return m_words; }

  unsigned CompressedSize() const;
  unsigned Compress(uint8_t* out) const;
  // Replaces the words by the stored ones. A stored count beyond what a
  // vector can hold raises code 1 with message 191.
  unsigned Decompress(const uint8_t* in);
  // 0 when the stored vector has the same words, -1 when the words differ,
  // 1 when the counts differ; the cursor moves past the stored vector.
  int CompareToCompressed(const uint8_t*& cursor) const;
  // 1 when the byte counts differ, else 0 for equal bytes and -1 otherwise;
  // both cursors move past their vectors.
  static int CompareCompressed(const uint8_t*& a, const uint8_t*& b);
  static unsigned CopyCompressed(uint8_t* out, const uint8_t* in);
  static unsigned SkipCompressed(const uint8_t* in);

 protected:
  void Allocate(uint32_t words);

  uint16_t* m_bits;
  uint16_t m_words;
};

class CCountedBitVector : public CBitVector {
 public:
  CCountedBitVector() : m_position(0), m_expected(-1), m_reported(0) {}

  // Starts the walk again at bit 0. `expected` is the number of set bits the
  // walk reports at most; -1 reports them all.
  void Rewind(int32_t expected = -1) {
    m_position = 0;
    m_expected = expected;
    m_reported = 0;
  }
  // Index of the next set bit at or after the position, or -1.
  int32_t NextSet();

 private:
  uint32_t m_position;
  int32_t m_expected;
  int32_t m_reported;
};
