#include "server4/index/setbuild.h"

#include <algorithm>
#include <new>

#include "server4/index/indexerrors.h"
#include "server4/sets/freqstream.h"
#include "server4/sets/setcode.h"
#include "shared/exception.h"

namespace {

// The largest piece asked for at once; a reservation longer than its first
// piece goes on piece by piece.
constexpr uint32_t kMaxPieceAsk = 0x10000;

int PieceAsk(uint32_t bytes) { return static_cast<int>(std::min(bytes, kMaxPieceAsk)); }

// The number code of the storage engine, most significant group first.
template <class Out>
inline void PutNumber(Out& out, uint32_t value) {
  uint8_t tmp[5];
  unsigned pos = 5;
  tmp[--pos] = static_cast<uint8_t>(value & 0x7F);
  for (uint32_t w = value >> 7; w != 0; w >>= 7) {
    --w;
    tmp[--pos] = static_cast<uint8_t>((w & 0x7F) | 0x80);
  }
  for (; pos < 5; ++pos) out.Put(tmp[pos]);
}

// The sink of CodeMember: operands plus the bias, operators as one byte.
struct SetSink {
  CNdxStream* stream;
  void Code(uint32_t value) { PutNumber(*stream, value + CSetCode::kOperandBias); }
  void Code(uint8_t op, uint32_t value) {
    stream->Put(op);
    PutNumber(*stream, value + CSetCode::kOperandBias);
  }
};

}  // namespace

// --- CNdxStream -------------------------------------------------------------

void CNdxStream::Open(CVRTLSession* session, VSTREAM_PARTITION partition, const VHANDLE& handle,
                      uint32_t size) {
  m_session = session;
  m_partition = partition;
  m_handle = handle;
  m_size = size;
  m_at = nullptr;
  m_left = 0;
  m_unlocked = size;
  m_locked = false;
  m_lock = VRTLLOCK{handle, 0, nullptr};
  if (size == 0) {
    // Nothing is reserved (a null handle): a stream that must stay empty.
    return;
  }
  int length = PieceAsk(size);
  m_at = VRTL_WriteLock(session, partition, &m_lock, &length);
  m_locked = true;
  const uint32_t got = static_cast<uint32_t>(std::max(length, 0));
  if (got == 0 || got > size) {
    Abandon();
    CException::Throw(1, false, kPlaceNdxPieceSize, kMsgNdxSetSize, m_handle.page,
                      unsigned{m_handle.slot}, size);
  }
  m_left = got;
  m_unlocked = size - got;
}

void CNdxStream::NextPiece() {
  uint8_t* at = nullptr;
  int length = 0;
  if (m_unlocked != 0) {
    length = PieceAsk(m_unlocked);
    at = VRTL_WriteLockNext(m_session, m_partition, &m_lock, &length);
  }
  const uint32_t got = at ? static_cast<uint32_t>(std::max(length, 0)) : 0;
  if (got == 0 || got > m_unlocked) {
    // More bytes than were reserved, or a reservation that ends early.
    CException::Throw(1, false, kPlaceNdxPastReservation, kMsgNdxSetSize, m_handle.page,
                      unsigned{m_handle.slot}, m_size);
  }
  m_at = at;
  m_left = got;
  m_unlocked -= got;
}

void CNdxStream::Close() {
  if (Unwritten() != 0) {
    CException::Throw(1, false, kPlaceNdxShortOfReservation, kMsgNdxSetSize, m_handle.page,
                      unsigned{m_handle.slot}, m_size);
  }
  if (m_locked) {
    m_locked = false;
    VRTL_Unlock(m_session, m_partition, m_lock);
  }
}

void CNdxStream::Abandon() {
  if (!m_locked) return;
  m_locked = false;
  VRTL_Unlock(m_session, m_partition, m_lock);
}

// --- CNdxBoolSet -------------------------------------------------------------

CNdxBoolSet::CNdxBoolSet(CVRTLSession* session, uint32_t* tumbler, int16_t depth,
                         const VHANDLE& handle, uint32_t size)
    : m_kind(kKindBool), m_depth(depth), m_last(0), m_any(false), m_pending(0),
      m_tumbler(tumbler) {
  m_tumbler[0] = 0;
  m_set.Open(session, kPartTumblerSet, handle, size);
}

bool CNdxBoolSet::IsLast(const uint32_t* values, int16_t last) const {
  if (last != m_last) return false;
  for (int j = last; j >= 0; --j) {
    if (values[j] != m_tumbler[j]) return false;
  }
  return true;
}

void CNdxBoolSet::Append(const uint32_t* values, int16_t last) {
  if (last < 0 || last >= m_depth || last >= CSetCode::kMaxLevels) {
    CException::Throw(1, false, kPlaceNdxRecordDepth, kMsgNdxSetRecord);
  }
  for (int j = 0; j <= last; ++j) {
    if (values[j] > CSetCode::kMaxLevelValue) {
      CException::Throw(1, false, kPlaceNdxRecordValue, kMsgNdxSetRecord);
    }
  }
  const uint32_t* P = m_tumbler;
  const int16_t C = m_last;
  if (m_any) {
    const int common = std::min(C, last);
    int i = 0;
    while (i <= common && P[i] == values[i]) ++i;
    const bool above = i <= common ? values[i] > P[i] : last > C;
    if (!above) CException::Throw(1, false, kPlaceNdxRecordOrder, kMsgNdxSetRecord);
  }
  SetSink sink{&m_set};
  CodeMember(P, C, values, last, m_pending, sink);
  std::copy(values, values + last + 1, m_tumbler);
  m_last = last;
  m_any = true;
}

void CNdxBoolSet::Occurrence(const uint32_t* values, int16_t last, uint32_t position) {
  const bool newRecord = !IsLast(values, last);
  if (newRecord) Append(values, last);
  if (m_kind == kKindBool) return;
  static_cast<CNdxFreqSet*>(this)->CountOccurrence(newRecord);
  if (m_kind == kKindLoc) static_cast<CNdxLocSet*>(this)->AppendOffset(position, newRecord);
}

void CNdxBoolSet::WriteCode(uint32_t value) { SetSink{&m_set}.Code(value); }

void CNdxBoolSet::WriteCode(uint8_t op, uint32_t value) { SetSink{&m_set}.Code(op, value); }

void CNdxBoolSet::FlushBuffer() {
  SetSink sink{&m_set};
  CodeRun(m_pending, sink);
}

void CNdxBoolSet::FlushSet() {
  FlushBuffer();
  m_set.Close();
}

void CNdxBoolSet::Flush() {
  switch (m_kind) {
    case kKindLoc: {
      auto* loc = static_cast<CNdxLocSet*>(this);
      loc->FlushOffsetBuffer();
      loc->m_offset.Close();
      [[fallthrough]];
    }
    case kKindFreq: {
      auto* freq = static_cast<CNdxFreqSet*>(this);
      freq->FlushFreq();
      [[fallthrough]];
    }
    default:
      FlushSet();
  }
}

void CNdxBoolSet::Abandon() {
  if (m_kind == kKindLoc) static_cast<CNdxLocSet*>(this)->m_offset.Abandon();
  if (m_kind == kKindLoc || m_kind == kKindFreq) static_cast<CNdxFreqSet*>(this)->m_freq.Abandon();
  m_set.Abandon();
}

// --- CNdxFreqSet -------------------------------------------------------------

CNdxFreqSet::CNdxFreqSet(CVRTLSession* session, uint32_t* tumbler, int16_t depth,
                         const VHANDLE& setHandle, uint32_t setSize, const VHANDLE& freqHandle,
                         uint32_t freqSize)
    : CNdxBoolSet(session, tumbler, depth, setHandle, setSize), m_current(0), m_repeats(0),
      m_lastFreq(0), m_half(false), m_byte(0) {
  m_kind = kKindFreq;
  try {
    m_freq.Open(session, kPartFrequencySet, freqHandle, freqSize);
  } catch (...) {
    m_set.Abandon();
    throw;
  }
}

void CNdxFreqSet::PutNibble(uint8_t nibble) {
  if (!m_half) {
    m_byte = nibble;
    m_half = true;
  } else {
    m_freq.Put(static_cast<uint8_t>(m_byte | (nibble << 4)));
    m_half = false;
  }
}

void CNdxFreqSet::WriteCode(uint32_t value) {
  uint8_t tmp[11];
  unsigned pos = sizeof tmp;
  tmp[--pos] = static_cast<uint8_t>(value & 7);
  for (uint32_t w = value >> 3; w != 0; w >>= 3) {
    --w;
    tmp[--pos] = static_cast<uint8_t>((w & 7) | 8);
  }
  for (; pos < sizeof tmp; ++pos) PutNibble(tmp[pos]);
}

void CNdxFreqSet::FlushBuffer() {
  if (m_repeats == 1) {
    WriteCode(m_lastFreq);
  } else if (m_repeats > 1) {
    WriteCode(CFreqCode::kRepeat);
    WriteCode(m_repeats - 2);
  }
  m_repeats = 0;
}

void CNdxFreqSet::AppendFreq(uint16_t frequency) {
  if (frequency == m_lastFreq) {
    ++m_repeats;
    return;
  }
  FlushBuffer();
  WriteCode(frequency);
  m_lastFreq = frequency;
}

void CNdxFreqSet::FlushFreq() {
  if (m_current != 0) {
    AppendFreq(m_current);
    m_current = 0;
  }
  FlushBuffer();
  if (m_half) {
    m_freq.Put(m_byte);
    m_half = false;
  }
  m_freq.Close();
}

// --- CNdxLocSet --------------------------------------------------------------

CNdxLocSet::CNdxLocSet(CVRTLSession* session, uint32_t* tumbler, int16_t depth,
                       const VHANDLE& setHandle, uint32_t setSize, const VHANDLE& freqHandle,
                       uint32_t freqSize, const VHANDLE& offsetHandle, uint32_t offsetSize)
    : CNdxFreqSet(session, tumbler, depth, setHandle, setSize, freqHandle, freqSize),
      m_pendingOffset(0), m_lastPosition(0) {
  m_kind = kKindLoc;
  try {
    m_offset.Open(session, kPartOffsetData, offsetHandle, offsetSize);
  } catch (...) {
    m_freq.Abandon();
    m_set.Abandon();
    throw;
  }
}

void CNdxLocSet::WriteValue(uint32_t value) { PutNumber(m_offset, value); }

void CNdxLocSet::AppendOffset(uint32_t position, bool first) {
  if (position == 0 || position > 0x7FFFFFFFu || (!first && position <= m_lastPosition)) {
    CException::Throw(1, false, kPlaceNdxOffsetOrder, kMsgNdxSetOffset);
  }
  if (m_pendingOffset != 0) WriteValue(2 * (m_pendingOffset - 1) + (first ? 1 : 0));
  m_pendingOffset = first ? position + 1 : position - m_lastPosition;
  m_lastPosition = position;
}

void CNdxLocSet::FlushOffsetBuffer() {
  if (m_pendingOffset != 0) {
    WriteValue(2 * (m_pendingOffset - 1) + 1);
    m_pendingOffset = 0;
  }
}

uint32_t NdxWriterSize(uint16_t kind, int16_t depth) {
  uint32_t size;
  switch (kind) {
    case CNdxBoolSet::kKindLoc:
      size = sizeof(CNdxLocSet);
      break;
    case CNdxBoolSet::kKindFreq:
      size = sizeof(CNdxFreqSet);
      break;
    default:
      size = sizeof(CNdxBoolSet);
  }
  size = (size + alignof(CNdxLocSet) - 1) / alignof(CNdxLocSet) * alignof(CNdxLocSet);
  return size + 4u * static_cast<uint32_t>(depth > 0 ? depth : 1);
}
