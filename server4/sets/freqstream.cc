/*
 * Codes a sequence of 16-bit frequencies as half-byte numbers, low half of each byte first, and
 * folds repeats into counts. Writing holds repeats back in m_repeats until a different value or
 * EndStream arrives, so EndStream must come before the bytes are read. In reading, SeekForward
 * decodes values and counts, and m_repeats holds the repeats still ahead of the current member.
 * Both directions use the same fields, so Reset or StartStream has to come between them.
 */
#include "server4/sets/freqstream.h"

#include <algorithm>

#include "server4/sets/seterrors.h"
#include "shared/exception.h"

namespace {

constexpr unsigned kMaxNibbles = 11;  // a 32-bit number

[[noreturn]] void Damaged(uint16_t place) { CException::Throw(1, false, place, kMsgFreqDamaged); }

}  // namespace

// Must take the same steps as WriteValue. For 72, w is 9, less one 8, then 1, less one 0, which
// makes three nibbles; for 71, w is 8, less one 7, and it stops at two.
unsigned NibbleLength(uint32_t value) {
  unsigned n = 1;
  for (uint32_t w = value >> 3; w != 0; w >>= 3) {
    --w;
    ++n;
  }
  return n;
}

void CFreqCode::StartStream() {
  m_current = 0;
  m_repeats = 0;
  m_position = kNoPosition;
  m_half = false;
  m_byte = 0;
  m_state = 0;
}

// --- Writing -------------------------------------------------------------

void CFreqCode::PutNibble(uint8_t nibble) {
  if (!m_half) {
    m_byte = nibble;
    m_half = true;
  } else {
    PutByte(static_cast<uint8_t>(m_byte | (nibble << 4)));
    m_half = false;
  }
}

void CFreqCode::WriteValue(uint32_t value) {
  uint8_t tmp[kMaxNibbles];
  unsigned pos = kMaxNibbles;
  tmp[--pos] = static_cast<uint8_t>(value & 7);
  for (uint32_t w = value >> 3; w != 0; w >>= 3) {
    --w;
    tmp[--pos] = static_cast<uint8_t>((w & 7) | 8);
  }
  for (; pos < kMaxNibbles; ++pos) PutNibble(tmp[pos]);
}

void CFreqCode::WritePendingRepeat() {
  // The stored count is the number of repeats less 2, so a single repeat has no count form and
  // goes out as the value again.
  if (m_repeats == 1) {
    WriteValue(m_current);
  } else if (m_repeats > 1) {
    WriteValue(kRepeat);
    WriteValue(m_repeats - 2);
  }
  m_repeats = 0;
}

void CFreqCode::Write(uint16_t frequency) {
  // The value 0 marks a repetition count; a member's frequency never is 0.
  if (frequency == 0) CException::Throw(1, false, kPlaceFreqZero, kMsgFreqZero);
  if (m_position != kNoPosition && frequency == m_current) {
    ++m_repeats;
  } else {
    WritePendingRepeat();
    WriteValue(frequency);
    m_current = frequency;
  }
  ++m_position;
}

void CFreqCode::WriteRun(uint16_t frequency, uint32_t n) {
  if (n == 0) return;
  Write(frequency);
  // Write has made this frequency the current value, so the rest of the run only raises the count:
  // on a new stream, four 3s give the value 3 and m_repeats 3, stored as 0 and 1.
  m_repeats += n - 1;
  m_position += n - 1;
}

void CFreqCode::Append(CFreqCode* source, uint32_t n) {
  while (n > 0 && !source->atEnd()) {
    const uint16_t v = source->m_current != 0 ? source->m_current : 1;
    Write(v);
    --n;
    // After a 0 written as 1 the two values differ, and the source's repeats are taken one at a
    // time by the step below.
    if (n > 0 && source->m_repeats > 0 && v == source->m_current) {
      // The source's repetitions ahead become this stream's, as a count.
      const uint32_t k = std::min(source->m_repeats, n);
      m_repeats += k;
      m_position += k;
      source->m_repeats -= k;
      source->m_position += k;
      n -= k;
    }
    source->SeekForward(1);
  }
}

void CFreqCode::EndStream() {
  WritePendingRepeat();
  // The unused high half stays 0, which a reader takes for kRepeat with no count after it, and so
  // for the end.
  if (m_half) {
    PutByte(m_byte);
    m_half = false;
  }
}

// --- Reading -------------------------------------------------------------

bool CFreqCode::GetNibble(uint8_t* nibble) {
  if (m_half) {
    *nibble = static_cast<uint8_t>(m_byte >> 4);
    m_half = false;
    return true;
  }
  if (!NextByte(&m_byte)) return false;
  *nibble = m_byte & 0x0F;
  m_half = true;
  return true;
}

bool CFreqCode::ReadValue(uint32_t* value, bool* cut) {
  *cut = false;
  uint8_t nibble;
  if (!GetNibble(&nibble)) return false;
  uint64_t v = nibble & 7;
  unsigned length = 1;
  while (nibble & 8) {
    if (!GetNibble(&nibble)) {
      *cut = true;
      return false;
    }
    if (++length > kMaxNibbles) Damaged(kPlaceFreqNumberLong);
    v = ((v + 1) << 3) + (nibble & 7);
  }
  if (v > 0xFFFFFFFFu) Damaged(kPlaceFreqNumberLong);
  *value = static_cast<uint32_t>(v);
  return true;
}

bool CFreqCode::SeekForward(uint32_t n) {
  while (n > 0) {
    if (m_repeats != 0) {
      const uint32_t k = std::min(m_repeats, n);
      // Keeps the position below kNoPosition. A position that is kNoPosition passes, for a stream
      // that opens with a count: adding 3 wraps it to 2, the third member.
      if (m_position != kNoPosition && m_position > 0xFFFFFFFEu - k) Damaged(kPlaceFreqCountOverflow);
      m_repeats -= k;
      m_position += k;
      n -= k;
      continue;
    }
    uint32_t v;
    bool cut;
    if (!ReadValue(&v, &cut)) {
      if (cut) Damaged(kPlaceFreqNumberLong);
      m_state |= kStateAtEnd;
      return false;
    }
    if (v == kRepeat) {
      uint32_t c;
      if (!ReadValue(&c, &cut)) {
        // The high half of the last byte is padding, read as a 0.
        if (cut) Damaged(kPlaceFreqNumberLong);
        m_state |= kStateAtEnd;
        return false;
      }
      if (c > 0xFFFFFFFFu - 2) Damaged(kPlaceFreqCountOverflow);
      m_repeats = c + 2;
      continue;
    }
    if (v > 0xFFFF) Damaged(kPlaceFreqValueTooLarge);
    if (m_position == 0xFFFFFFFEu) Damaged(kPlaceFreqCountOverflow);
    m_current = static_cast<uint16_t>(v);
    ++m_position;
    --n;
  }
  m_state &= ~kStateReset;
  return true;
}

bool CFreqCode::Reset() {
  RewindBytes();
  m_current = 0;
  m_repeats = 0;
  m_position = kNoPosition;
  m_half = false;
  m_state = kStateReset;
  return SeekForward(1);
}

bool CFreqCode::SeekTo(uint32_t n) {
  if (n == m_position && !atEnd()) return true;
  // Bytes are read forward only, and at the end the position can still name the last member, so
  // going back and leaving the end both start over.
  if (m_position == kNoPosition || n < m_position || atEnd()) {
    if (!Reset()) return false;
  }
  if (n == m_position) return true;
  return SeekForward(n - m_position);
}

bool CFreqCode::Read(uint16_t* out) {
  if (atEnd()) return false;
  *out = m_current;
  // Running out here sets the end state but does not change the result: the last frequency is
  // still returned, and the next call gives false.
  SeekForward(1);
  return true;
}
