/*
 * Turns the set-ID file into the stored sets of the index: record sets, frequency sets and offset
 * data. CSetIDFile::Process runs a CSetBuilder, which reads the file pass by pass and hands each
 * occurrence to the writer of its ordinal. A writer codes its data into CNdxStreams, which fill
 * storage reserved beforehand, at handles read from the session's handle file. When the heap
 * cannot hold the writers of a pass, the pass is read again from its start for the ordinals left
 * over. Writers must be flushed, or abandoned after an exception, before the session is reset,
 * because they hold storage locks.
 */
#include "server4/index/setbuild.h"

#include <algorithm>
#include <new>

#include "server4/index/indexerrors.h"
#include "server4/index/indexfiles.h"
#include "server4/index/indexsession.h"
#include "server4/sets/freqstream.h"
#include "server4/sets/setcode.h"
#include "server4/storage/values/compress.h"
#include "shared/exception.h"

namespace {

// The largest piece asked for at once; a reservation longer than its first
// piece goes on piece by piece.
constexpr uint32_t kMaxPieceAsk = 0x10000;

// The cap also keeps the cast to int in range. If every request is granted in full, a reservation
// of 150000 bytes is asked for as 65536, 65536 and 18928.
int PieceAsk(uint32_t bytes) { return static_cast<int>(std::min(bytes, kMaxPieceAsk)); }

// The number code of the storage engine, most significant group first.
template <class Out>
inline void PutNumber(Out& out, uint32_t value) {
  uint8_t tmp[5];
  const unsigned n = _Compress(value, tmp);
  for (unsigned i = 0; i < n; ++i) out.Put(tmp[i]);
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
  // Every field is set before anything can fail, so Close and Abandon work on an empty stream and
  // on one whose first lock did not succeed.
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
  // Set before the length is checked, so that Abandon on the failure path below gives the lock
  // back.
  m_locked = true;
  const uint32_t got = static_cast<uint32_t>(std::max(length, 0));
  // A piece longer than the reservation would make the subtraction for m_unlocked wrap round to a
  // huge count.
  if (got == 0 || got > size) {
    Abandon();
    CException::Throw(1, false, kPlaceNdxPieceSize, kMsgNdxSetSize, m_handle.page,
                      unsigned{m_handle.slot}, size);
  }
  m_left = got;
  m_unlocked = size - got;
}

// Moves the lock on to the next piece of the reservation. With nothing left to lock, no call is
// made, the length stays 0 and the check below throws. m_locked stays set in that case, so the
// owner still has to call Abandon.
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

// The reservation must be filled to the last byte. The check comes before the unlock, so a stream
// that falls short keeps its lock until Abandon.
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

// Releases the locks without checking how much was written. It does nothing on a stream that is
// closed, empty or already abandoned, so it can be called on every writer after a failure, flushed
// or not.
void CNdxStream::Abandon() {
  if (!m_locked) return;
  m_locked = false;
  // A first piece that goes on from a slot other than 0 also holds the page
  // the item goes on to, until the next piece is reached.
  VRTLLOCK next{};
  // The next handle is looked up through the current lock, so this has to happen before the unlock
  // below.
  const bool holdsNext = m_lock.vh.page == m_handle.page && m_lock.vh.slot == m_handle.slot &&
                         m_handle.slot != 0 && m_unlocked != 0 &&
                         VRTL_GetNextHandle(&m_lock, &next.vh);
  VRTL_Unlock(m_session, m_partition, m_lock);
  if (holdsNext) {
    // Locking the page once more fills in a lock record for it. Of the two unlocks, one undoes
    // this lock and the other the one held since the first piece.
    m_session->WriteLockPage(&next);
    m_session->UnlockPage(next);
    m_session->UnlockPage(next);
  }
}

// --- CNdxBoolSet -------------------------------------------------------------

CNdxBoolSet::CNdxBoolSet(CVRTLSession* session, uint32_t* tumbler, int16_t depth,
                         const VHANDLE& handle, uint32_t size)
    : m_kind(kKindBool), m_depth(depth), m_last(0), m_any(false), m_pending(0),
      m_tumbler(tumbler) {
  // The starting state is the one-level record 0, against which the first member is coded. m_any
  // stays false until then, which keeps the order check away from it.
  m_tumbler[0] = 0;
  m_set.Open(session, kPartTumblerSet, handle, size);
}

// Reads the tumbler only when the depths agree, so levels beyond m_last, which may hold old
// values, are not compared.
bool CNdxBoolSet::IsLast(const uint32_t* values, int16_t last) const {
  if (last != m_last) return false;
  for (int j = last; j >= 0; --j) {
    if (values[j] != m_tumbler[j]) return false;
  }
  return true;
}

// Checks the record completely before a byte is coded, then codes it as a step from the record
// before it.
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
    // A record must sort after the previous one, with a parent before its children. After {3,5},
    // {3,5,1} is accepted because it is deeper with an equal prefix, and {4} because 4 > 3; {3,4},
    // {3} and a second {3,5} throw.
    const int common = std::min(C, last);
    int i = 0;
    while (i <= common && P[i] == values[i]) ++i;
    const bool above = i <= common ? values[i] > P[i] : last > C;
    if (!above) CException::Throw(1, false, kPlaceNdxRecordOrder, kMsgNdxSetRecord);
  }
  SetSink sink{&m_set};
  // P points at m_tumbler itself, so the member has to be coded before the copy below overwrites
  // the previous record.
  CodeMember(P, C, values, last, m_pending, sink);
  std::copy(values, values + last + 1, m_tumbler);
  m_last = last;
  m_any = true;
}

// Repeats of the last record add nothing to the set, only to its count and offsets. The class has
// no virtual call here: m_kind, set by the constructors, decides which casts are valid.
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
  // Writes out the run that CodeMember has left in m_pending. Without this the set would end short
  // of its reservation and Close would throw.
  SetSink sink{&m_set};
  CodeRun(m_pending, sink);
}

void CNdxBoolSet::FlushSet() {
  FlushBuffer();
  m_set.Close();
}

void CNdxBoolSet::Flush() {
  // Each kind finishes its own stream and falls through to those of its base classes: offsets,
  // then frequencies, then the set. If one of them throws, the remaining streams are still locked
  // and need Abandon.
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
    // The base class has already locked the set's stream, and the caller has no pointer yet to a
    // writer whose constructor throws, so the lock must be released here.
    m_set.Abandon();
    throw;
  }
}

// Packs two nibbles to a byte, the low half first: 3 followed by 10 is stored as 0xA3.
void CNdxFreqSet::PutNibble(uint8_t nibble) {
  if (!m_half) {
    m_byte = nibble;
    m_half = true;
  } else {
    m_freq.Put(static_cast<uint8_t>(m_byte | (nibble << 4)));
    m_half = false;
  }
}

// Writes three bits to a nibble, highest group first, with bit 8 on every nibble except the last.
// The decrement gives each value a single form: 0 to 7 take one nibble, 8 to 71 take two. For 100
// the last nibble is 4, then 12 - 1 = 11 gives 11, then 1 - 1 = 0 gives 8, so the output is 8, 11,
// 4. A 32-bit value needs at most 11 nibbles.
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

// m_repeats counts the frequencies equal to m_lastFreq beyond the one already written. A single
// repeat is written out again; more become the repeat code and the count less 2. Frequencies 5, 5,
// 5, 5 give 5, the repeat code, 1.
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
  // The waiting repeats belong to the previous frequency and must be written before the new one.
  FlushBuffer();
  WriteCode(frequency);
  m_lastFreq = frequency;
}

void CNdxFreqSet::FlushFreq() {
  // The count of the last record is still open, as no further record came to close it.
  if (m_current != 0) {
    AppendFreq(m_current);
    m_current = 0;
  }
  FlushBuffer();
  // An odd number of nibbles leaves half a byte, which goes out with its high half zero.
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
    // Both base streams are locked by now and, as in the frequency writer, nobody else can release
    // them.
    m_freq.Abandon();
    m_set.Abandon();
    throw;
  }
}

void CNdxLocSet::WriteValue(uint32_t value) { PutNumber(m_offset, value); }

// Each value waits in m_pendingOffset until the next position shows whether it was the last of its
// record, which the low bit records. A record's first position is held as position + 1, later ones
// as the gap. Positions 3 and 7, then 2 in the next record, are written as 6, 7 and, at the flush,
// 5.
void CNdxLocSet::AppendOffset(uint32_t position, bool first) {
  // The upper limit keeps the code within 32 bits: 0x7FFFFFFF as a first position gives at most
  // 0xFFFFFFFF. Positions that do not rise would give a zero or wrapped gap, and zero means that
  // nothing is pending.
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
  // The writer's size is rounded up so that the tumbler behind it starts aligned. The room is 4
  // bytes a level, and at least one level because the constructor writes level 0.
  size = (size + alignof(CNdxLocSet) - 1) / alignof(CNdxLocSet) * alignof(CNdxLocSet);
  return size + 4u * static_cast<uint32_t>(depth > 0 ? depth : 1);
}

// --- Building the sets of every pass ---------------------------------------

namespace {

constexpr uint32_t kReportEntries = 4096;
constexpr uint32_t kReportFlushes = 1024;
constexpr uint16_t kBuildShare = 90;  // of the whole session's percentage

// The writer kind an occurrence of the set-ID file asks for.
uint16_t KindOf(uint16_t occurrence) {
  switch (occurrence) {
    case SSetIDEntry::kTermWithPosition:
      return CNdxBoolSet::kKindLoc;
    case SSetIDEntry::kTermNoPosition:
      return CNdxBoolSet::kKindFreq;
    default:
      return CNdxBoolSet::kKindBool;
  }
}

// The writers of one sub-pass, made as their ordinals first occur, and the
// progress of the whole build.
class CSetBuilder {
 public:
  CSetBuilder(CSetIDFile* file, CIndexSession* session)
      : m_file(file), m_session(session), m_depth(session->GetDepth()) {}

  void Run();

 private:
  // Reads one sub-pass up to its end-of-pass mark.
  void ReadSubPass();
  void Occurrence(const SSetIDEntry& entry);
  // The writer of the pass's next new ordinal; null when the heap's budget
  // is reached (the sub-pass then runs out of memory).
  CNdxBoolSet* NewWriter(uint16_t kind);
  void FlushWriters();
  void AbandonWriters();
  void ShowProgress(uint32_t entries);
  // Sub-passes the current pass is expected to need.
  uint32_t ExpectedSubPasses() const;

  CSetIDFile* m_file;
  CIndexSession* m_session;
  int16_t m_depth;
  // Used only in the progress display, unlike m_firstOrdinal, which decides what is built.
  uint32_t m_pass = 0;
  uint32_t m_subPass = 0;
  uint32_t m_firstOrdinal = 0;  // of the sub-pass
  bool m_outOfMemory = false;   // the sub-pass could not make every writer
  uint32_t m_expected = 1;      // sub-passes the pass is expected to need
  uint64_t m_passStart = 0;
};

// Each turn of the loop is one sub-pass. If a pass has ordinals 0 to 9 and four writers fit each
// time, the sub-passes build 0 to 3, 4 to 7 and 8 to 9, each reading the whole pass.
void CSetBuilder::Run() {
  m_session->ShowStage("IN-00-000000");
  m_file->Reset();
  bool previousOutOfMemory = false;
  for (;;) {
    // The position is saved only at the start of a new pass; a further sub-pass has just been put
    // back to the saved one.
    if (!previousOutOfMemory) {
      if (m_file->AtEnd()) break;
      m_file->SavePosition();
      m_passStart = m_file->GetSavedPosition();
      m_expected = ExpectedSubPasses();
    }
    m_outOfMemory = false;
    m_session->SetFirstOrdinal(m_firstOrdinal);
    try {
      ReadSubPass();
      FlushWriters();
    } catch (...) {
      AbandonWriters();
      throw;
    }
    m_session->Log("Reached End of Index Pass\n");
    // Taken before the session is reset: the next sub-pass counts its writers from 0 again and
    // relies on an empty array.
    const uint32_t made = m_session->GetSetArray()->GetCurrentSize();
    if (m_outOfMemory) {
      if (made == 0) {
        // Not one writer fits the budget: another reading would do no more.
        CException::Throw(1, false, kPlaceNdxNoWriter, kMsgOutOfMemory);
      }
      m_file->RestorePosition();
      ++m_subPass;
      m_firstOrdinal += made;
    } else {
      ++m_pass;
      m_subPass = 0;
      if (!m_session->GetPassSizes().empty()) m_session->DropPassSize();
      m_firstOrdinal = 0;
    }
    previousOutOfMemory = m_outOfMemory;
    m_session->Reset();
  }
}

void CSetBuilder::ReadSubPass() {
  SSetIDEntry entry;
  uint32_t entries = 0;
  for (;;) {
    if (!m_file->ReadEntry(&entry)) m_file->Damaged();  // no end-of-pass mark
    // Marks and entries of other kinds are counted too, so the figure shown is entries read, not
    // occurrences built.
    if (++entries % kReportEntries == 0) ShowProgress(entries);
    if (entry.kind == SSetIDEntry::kEndOfPass) return;
    if (entry.kind == SSetIDEntry::kOccurrence) Occurrence(entry);
  }
}

void CSetBuilder::Occurrence(const SSetIDEntry& entry) {
  if (entry.ordinal < m_firstOrdinal) return;  // built in an earlier sub-pass
  CSetArray* writers = m_session->GetSetArray();
  const uint32_t index = entry.ordinal - m_firstOrdinal;
  const uint16_t kind = KindOf(entry.occurrence);
  CNdxBoolSet* writer;
  // Existing writers go on receiving their occurrences after memory has run out, since their sets
  // must be complete at the end of this sub-pass.
  if (index < writers->GetCurrentSize()) {
    writer = static_cast<CNdxBoolSet*>((*writers)[index]);
  } else {
    // No further writer is tried, even if a smaller one might fit. A gap in the ordinals would
    // break the index into the array and the order of the handles.
    if (m_outOfMemory) return;  // left for the next sub-pass
    if (index != writers->GetCurrentSize()) {
      // Ordinals first occur in order: one further on has no set space yet.
      CException::Throw(1, false, kPlaceNdxOrdinal, kMsgNdxSetIDFile);
    }
    writer = NewWriter(kind);
    if (writer == nullptr) return;
  }
  if (writer->Kind() != kind) CException::Throw(1, false, kPlaceNdxItemKind, kMsgNdxSetIDFile);
  if (entry.depth == 0) CException::Throw(1, false, kPlaceNdxRecordDepth, kMsgNdxSetRecord);
  // The entry holds the number of levels, the writer wants the index of the last one: depth 3
  // becomes 2.
  writer->Occurrence(entry.values, static_cast<int16_t>(entry.depth - 1), entry.wordPosition);
}

// Handles are read in sequence, in the order set, frequencies, offsets, and only as many as the
// kind has. An ordinal that finds no memory returns before reading, so its handles are still next
// when a later sub-pass makes its writer.
CNdxBoolSet* CSetBuilder::NewWriter(uint16_t kind) {
  CSetArray* writers = m_session->GetSetArray();
  void* memory;
  uint32_t index;
  try {
    memory = m_session->GetHeap()->AllocAlign(NdxWriterSize(kind, m_depth));
    // The slot stays null until the constructor has finished, which is why AbandonWriters tests
    // for null.
    index = writers->Expand(nullptr);
  } catch (uint32_t) {
    // A thrown uint32_t from either call is taken as the limit being reached; other exceptions
    // pass on and end the build.
    m_outOfMemory = true;
    return nullptr;
  }
  // The tumbler room follows the writer.
  auto* tumbler = reinterpret_cast<uint32_t*>(static_cast<uint8_t*>(memory) +
                                              NdxWriterSize(kind, m_depth) - 4u * m_depth);
  CVHandleFile* handles = m_session->GetHandleFile();
  if (handles == nullptr) CException::Throw(1, false, kPlaceNdxHandle, kMsgNdxSetIDFile);
  CVRTLSession* storage = m_session->GetStorage();
  VHANDLE set, freq, offsets;
  uint32_t setSize, freqSize, offsetSize;
  handles->ReadHandle(&set, &setSize);
  CNdxBoolSet* writer;
  if (kind == CNdxBoolSet::kKindBool) {
    writer = new (memory) CNdxBoolSet(storage, tumbler, m_depth, set, setSize);
  } else {
    handles->ReadHandle(&freq, &freqSize);
    if (kind == CNdxBoolSet::kKindFreq) {
      writer = new (memory)
          CNdxFreqSet(storage, tumbler, m_depth, set, setSize, freq, freqSize);
    } else {
      handles->ReadHandle(&offsets, &offsetSize);
      writer = new (memory) CNdxLocSet(storage, tumbler, m_depth, set, setSize, freq, freqSize,
                                       offsets, offsetSize);
    }
  }
  (*writers)[index] = writer;
  return writer;
}

void CSetBuilder::FlushWriters() {
  CSetArray* writers = m_session->GetSetArray();
  const uint32_t count = writers->GetCurrentSize();
  for (uint32_t i = 0; i < count; ++i) {
    // The number shown counts down: 2500 writers show 2500, 1476 and 452.
    if (i % kReportFlushes == 0) {
      m_session->ShowStage("%s-%1.1d%1.1d-%06d", "FL", static_cast<int>(m_pass),
                           static_cast<int>(m_subPass), static_cast<int>(count - i));
    }
    static_cast<CNdxBoolSet*>((*writers)[i])->Flush();
  }
}

void CSetBuilder::AbandonWriters() {
  CSetArray* writers = m_session->GetSetArray();
  const uint32_t count = writers->GetCurrentSize();
  for (uint32_t i = 0; i < count; ++i) {
    auto* writer = static_cast<CNdxBoolSet*>((*writers)[i]);
    if (writer != nullptr) writer->Abandon();
  }
}

// An estimate for the progress display only, taking each item as a frequency writer plus its array
// slot. It rounds up, so a need of 250 in a room of 100 gives 3. With no pass sizes or no room it
// answers 1.
uint32_t CSetBuilder::ExpectedSubPasses() const {
  const auto& passes = m_session->GetPassSizes();
  if (passes.empty()) return 1;
  const uint64_t budget = CFastHeap::GetMaxSize();
  const uint64_t used = CFastHeap::GetCurrentSize();
  const uint64_t room = budget > used ? budget - used : 0;
  const uint64_t need =
      uint64_t{passes.front().items} * (NdxWriterSize(CNdxBoolSet::kKindFreq, m_depth) + sizeof(void*));
  if (room == 0) return 1;
  return static_cast<uint32_t>(std::clamp<uint64_t>((need + room - 1) / room, 1, 0xFFFF));
}

void CSetBuilder::ShowProgress(uint32_t entries) {
  const uint64_t total = m_session->GetSetIDSize();
  const auto& passes = m_session->GetPassSizes();
  if (total != 0 && !passes.empty()) {
    // The maximum keeps the length from wrapping if the recorded end lies before the start, and
    // the added 1 keeps it from being zero.
    const uint64_t end = std::max(passes.front().position, m_passStart);
    const uint64_t length = end - m_passStart + 1;
    const uint64_t at = std::min(m_file->GetPosition() - std::min(m_file->GetPosition(), m_passStart), length);
    // The estimate can be too low, so the sub-pass now running is counted in as well.
    const double expected = std::max<double>(m_expected, m_subPass + 1);
    const double within = (m_subPass + double(at) / double(length)) / expected;
    // With a total of 1000, a pass from 200 to 599 and position 400 in the second of two
    // sub-passes, within is (1 + 0.5) / 2 = 0.75, the share is (200 + 300) / 1000 = 0.5 and the
    // percentage 45.
    const double share = (double(m_passStart) + double(length) * std::min(within, 1.0)) / double(total);
    const auto percent = static_cast<uint16_t>(std::min(share, 1.0) * kBuildShare);
    // The percentage is only raised here, so a pass that is read again does not make the display
    // run backwards.
    if (percent > m_session->GetPercentage()) m_session->SetPercentage(percent);
  }
  m_session->ShowStage("%s-%1.1d%1.1d-%06ld", m_outOfMemory ? "IS" : "IN",
                       static_cast<int>(m_pass), static_cast<int>(m_subPass),
                       static_cast<long>(entries));
}

}  // namespace

// The builder lives for this one call. An exception from the build reaches the caller after the
// current writers have released their locks.
void CSetIDFile::Process(CIndexSession* session) {
  CSetBuilder builder(this, session);
  builder.Run();
}
