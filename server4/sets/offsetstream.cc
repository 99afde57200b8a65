#include "server4/sets/offsetstream.h"

#include "server4/sets/seterrors.h"
#include "shared/exception.h"

namespace {

// The final byte of an odd number: where a member's last offset ends.
bool EndsMember(uint8_t b) { return (b & 0x80) == 0 && (b & 1) != 0; }

}  // namespace

void COffsetCode::StartStream() {
  m_offset = 0;
  m_position = kNoPosition;
  m_last = true;
  m_first = false;
  m_started = false;
  m_end = false;
}

// --- Writing -------------------------------------------------------------

void COffsetCode::Write(uint32_t offset, bool last) {
  uint32_t d = offset;
  if (m_started) {
    if (offset <= m_offset) CException::Throw(1, false, kPlaceOffsetOrder, kMsgOffsetOrder);
    // After an offset 0 the next one is coded whole.
    if (m_offset != 0) d = offset - m_offset - 1;
  }
  if (d > 0x7FFFFFFFu) CException::Throw(1, false, kPlaceOffsetOverflow, kMsgOffsetOrder);
  WriteNumber(2 * d + (last ? 1 : 0));
  if (last) {
    ++m_position;
    m_offset = 0;
    m_started = false;
  } else {
    m_offset = offset;
    m_started = true;
  }
}

void COffsetCode::Append(COffsetCode* source, uint32_t n) {
  if (n == 0 || source->m_end) return;
  const bool wasLast = source->m_last;
  Write(source->m_offset, wasLast);
  // The rest is copied as bytes: within a member the gaps stay the same, and
  // a member's first offset is coded from 0 in either stream.
  uint32_t endsLeft = wasLast ? n - 1 : n;
  uint32_t ends = 0;
  bool open = !wasLast;
  while (endsLeft > 0) {
    uint8_t b;
    if (!source->NextByte(&b)) {
      source->m_end = true;
      break;
    }
    PutByte(b);
    open = true;
    if (EndsMember(b)) {
      --endsLeft;
      ++ends;
      open = false;
    }
  }
  if (open) CException::Throw(1, false, kPlaceOffsetCut, kMsgOffsetDamaged);
  if (ends > 0) {
    m_position += ends;
    m_offset = 0;
    m_started = false;
    source->m_position += wasLast ? ends : ends - 1;
    source->m_last = true;
  }
  if (!source->m_end) source->Advance();
}

void COffsetCode::Copy(COffsetCode* source) { Append(source, 0xFFFFFFFFu); }

// --- Reading -------------------------------------------------------------

bool COffsetCode::Reset() {
  RewindBytes();
  m_offset = 0;
  m_position = kNoPosition;
  m_last = true;
  m_first = false;
  m_started = false;
  m_end = false;
  return Advance();
}

bool COffsetCode::Advance() {
  uint32_t v;
  if (!ReadNumberForward(&v)) {
    m_end = true;
    return false;
  }
  uint64_t previous;
  if (m_last) {
    ++m_position;
    previous = 0;
    m_first = true;
  } else {
    previous = m_offset;
    m_first = false;
  }
  m_last = (v & 1) != 0;
  const uint64_t offset = previous + (v >> 1) + (previous != 0 ? 1 : 0);
  if (offset > 0xFFFFFFFFu) CException::Throw(1, false, kPlaceOffsetOverflow, kMsgOffsetDamaged);
  m_offset = static_cast<uint32_t>(offset);
  return true;
}

bool COffsetCode::Read(uint32_t* offset, bool* last) {
  if (m_end) return false;
  GetOffset(offset, last);
  Advance();
  return true;
}

bool COffsetCode::RanOut() {
  // The members passed without decoding leave no offset to stand on.
  m_offset = 0;
  m_position = kNoPosition;
  m_last = true;
  m_first = false;
  m_end = true;
  return false;
}

bool COffsetCode::SkipForwardTo(uint32_t n) {
  while (!m_last) {
    if (!Advance()) return RanOut();
  }
  for (uint32_t skip = n - m_position - 1; skip > 0;) {
    uint8_t b;
    if (!NextByte(&b)) return RanOut();
    if (EndsMember(b)) --skip;
  }
  m_position = n - 1;
  m_last = true;
  return Advance() || RanOut();
}

bool COffsetCode::SkipBackwardTo(uint32_t n) {
  // Back over the ends of the members from the current one down to n, then
  // up to the end of member n - 1 (or the start of the stream).
  uint32_t pass = (m_position - n) + (m_last ? 1 : 0);
  uint8_t b;
  for (;;) {
    if (!PrevByte(&b)) {
      if (n != 0) CException::Throw(1, false, kPlaceOffsetCut, kMsgOffsetDamaged);
      break;
    }
    if (EndsMember(b)) {
      if (pass == 0) {
        NextByte(&b);
        break;
      }
      --pass;
    }
  }
  m_position = n - 1;
  m_last = true;
  m_end = false;
  return Advance();
}

bool COffsetCode::SeekTo(uint32_t n) {
  if (m_position == n && m_first && !m_end) return true;
  if (m_position != kNoPosition && n > m_position) return SkipForwardTo(n);
  if (m_position == kNoPosition || n < m_position - n) {
    if (!Reset()) return RanOut();
    if (n == 0) return true;
    return SkipForwardTo(n);
  }
  return SkipBackwardTo(n);
}
