/*
 * Keeps bits in an owned array of 16-bit words and converts them to and from a stored form.
 * Construct, CopyFrom and Decompress all go through Allocate, which replaces the old words with
 * zeroed ones. The static procedures work on stored bytes without building a vector, and the
 * counted walk keeps its position between calls.
 */
#include "server4/storage/values/bitvector.h"

#include <algorithm>
#include <new>

#include "server4/storage/storageerrors.h"
#include "server4/storage/values/compress.h"
#include "shared/coding.h"
#include "shared/exception.h"

namespace {

// The most that the 16-bit word count can express, which is 1048560 bits; Construct cuts larger
// requests to it.
constexpr uint32_t kMaxWords = 0xFFFF;

}  // namespace

void CBitVector::Allocate(uint32_t words) {
  // Freeing first also resets the count, so a failed allocation leaves a valid empty vector
  // behind.
  SetNull();
  if (words == 0) return;
  m_bits = new (std::nothrow) uint16_t[words]();
  if (m_bits == nullptr) CException::Throw(1, false, kPlaceBitsAllocate, kMsgOutOfMemory);
  m_words = static_cast<uint16_t>(words);
}

void CBitVector::Construct(uint32_t bits) {
  // Rounds up without overflow near the top of the range: 126 bits give 125 / 16 + 1 = 8 words.
  // Zero is handled apart because bits - 1 would wrap.
  const uint32_t words = bits == 0 ? 0 : (bits - 1) / 16 + 1;
  Allocate(std::min(words, kMaxWords));
}

void CBitVector::SetNull() {
  delete[] m_bits;
  m_bits = nullptr;
  m_words = 0;
}

void CBitVector::SetBit(uint32_t index) {
  // Index 17 is bit 1 of word 1.
  if (index / 16 < m_words) m_bits[index / 16] |= static_cast<uint16_t>(1u << (index % 16));
}

void CBitVector::ClearBit(uint32_t index) {
  if (index / 16 < m_words) m_bits[index / 16] &= static_cast<uint16_t>(~(1u << (index % 16)));
}

int CBitVector::TestBit(uint32_t index) const {
  if (index / 16 >= m_words) return 0;
  return (m_bits[index / 16] >> (index % 16)) & 1;
}

void CBitVector::ClearAll() { std::fill(m_bits, m_bits + m_words, uint16_t{0}); }

bool CBitVector::AllBitsClear() const {
  return std::all_of(m_bits, m_bits + m_words, [](uint16_t w) { return w == 0; });
}

void CBitVector::XorAll() {
  // Flips whole words, so bits past the requested count, up to the end of the last word, are set
  // too.
  for (uint16_t i = 0; i < m_words; ++i) m_bits[i] = static_cast<uint16_t>(~m_bits[i]);
}

void CBitVector::CopyFrom(const CBitVector& other) {
  // Allocate would free the very words that are to be copied.
  if (this == &other) return;
  Allocate(other.m_words);
  std::copy(other.m_bits, other.m_bits + other.m_words, m_bits);
}

unsigned CBitVector::CompressedSize() const {
  return _CompressedSize(2u * m_words) + 2u * m_words;
}

unsigned CBitVector::Compress(uint8_t* out) const {
  unsigned pos = _Compress(2u * m_words, out);
  for (uint16_t i = 0; i < m_words; ++i) {
    EncodeFixed16(out + pos, m_bits[i]);
    pos += 2;
  }
  return pos;
}

unsigned CBitVector::Decompress(const uint8_t* in) {
  uint32_t bytes;
  const unsigned head = ::Decompress(bytes, in);
  // Checked before allocating, so the old words survive the raise and the word count fits 16 bits:
  // 131070 bytes make exactly 65535 words.
  if (bytes > 2 * kMaxWords) {
    CException::Throw(1, false, kPlaceBitsDecompress, kMsgBitVectorDamaged);
  }
  Allocate((bytes + 1) / 2);
  for (uint32_t i = 0; i < bytes; ++i) {
    // Even bytes fill the low half and odd ones the high half; the OR relies on Allocate having
    // zeroed the words.
    m_bits[i / 2] |= static_cast<uint16_t>(in[head + i] << (i % 2 ? 8 : 0));
  }
  return head + bytes;
}

int CBitVector::CompareToCompressed(const uint8_t*& cursor) const {
  uint32_t bytes;
  cursor += ::Decompress(bytes, cursor);
  const uint8_t* stored = cursor;
  // Moved before any comparison, so each return leaves the cursor past the stored vector.
  cursor += bytes;
  if (bytes != 2u * m_words) return 1;
  for (uint32_t i = 0; i < bytes; ++i) {
    const uint8_t mine = static_cast<uint8_t>(m_bits[i / 2] >> (i % 2 ? 8 : 0));
    if (mine != stored[i]) return -1;
  }
  return 0;
}

int CBitVector::CompareCompressed(const uint8_t*& a, const uint8_t*& b) {
  uint32_t na, nb;
  a += ::Decompress(na, a);
  b += ::Decompress(nb, b);
  const uint8_t* pa = a;
  const uint8_t* pb = b;
  a += na;
  b += nb;
  if (na != nb) return 1;
  return std::equal(pa, pa + na, pb) ? 0 : -1;
}

unsigned CBitVector::SkipCompressed(const uint8_t* in) {
  uint32_t bytes;
  const unsigned head = ::Decompress(bytes, in);
  return head + bytes;
}

unsigned CBitVector::CopyCompressed(uint8_t* out, const uint8_t* in) {
  const unsigned n = SkipCompressed(in);
  std::copy(in, in + n, out);
  return n;
}

int32_t CCountedBitVector::NextSet() {
  if (m_expected >= 0 && m_reported >= m_expected) return -1;
  const uint32_t end = uint32_t{m_words} * 16;
  while (m_position < end) {
    // Only at a word boundary can a whole clear word be skipped in one step.
    if (m_position % 16 == 0 && m_bits[m_position / 16] == 0) {
      m_position += 16;
      continue;
    }
    // Stepping past the bit before testing it lets the next call resume after the one reported.
    const uint32_t index = m_position++;
    if (TestBit(index)) {
      ++m_reported;
      return static_cast<int32_t>(index);
    }
  }
  return -1;
}
