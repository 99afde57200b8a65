// The set writers of the index builder. Once every pass is collected, the
// space of every set is reserved in the storage session and listed in the
// handle file; CSetIDFile::Process reads the set-ID file once and hands each
// occurrence to the writer of its item, which writes the item's record set,
// and for text terms its frequency and offset streams, front to back
// straight into the reserved space, in exactly the bytes that Set,
// CFreqCode and COffsetCode write for the same members. A stream that would
// pass its reservation, or end short of it, raises code 1 (message 6750):
// nothing is ever written outside the reserved space.
//
// Writers are plain memory in the session's fast heap: constructed in
// place, never destroyed (the heap is emptied at the end of each sub-pass),
// so they hold nothing that needs a destructor. The kind word tells what a
// writer is. A writer holds a write lock on the current piece of each of
// its streams from its construction until its Flush (or Abandon).
#pragma once

#include <cstdint>

#include "server4/storage/items/vpage.h"

// One reserved stream being written: the lock on its current piece, the
// write position and the bytes left there, and the bytes of the reservation
// not yet locked.
class CNdxStream {
 public:
  // Locks the first piece of the reservation of `size` bytes at `handle`.
  void Open(CVRTLSession* session, VSTREAM_PARTITION partition, const VHANDLE& handle,
            uint32_t size);
  void Put(uint8_t byte) {
    if (m_left == 0) NextPiece();
    *m_at++ = byte;
    --m_left;
  }
  // Checks that the reservation is full and unlocks.
  void Close();
  // Unlocks without checking (after a failure); nothing when not locked.
  void Abandon();
  const VHANDLE& Handle() const { return m_handle; }
  // Bytes of the reservation not written yet.
  uint32_t Unwritten() const { return m_left + m_unlocked; }

 private:
  void NextPiece();

  CVRTLSession* m_session;
  VRTLLOCK m_lock;
  uint8_t* m_at;
  uint32_t m_left;      // bytes left in the locked piece
  uint32_t m_unlocked;  // bytes of the reservation beyond the locked piece
  VHANDLE m_handle;
  uint32_t m_size;
  VSTREAM_PARTITION m_partition;
  bool m_locked;
};

// The record-set writer (partition "Tumbler Set").
class CNdxBoolSet {
 public:
  enum : uint16_t { kKindBool = 0, kKindFreq = 1, kKindLoc = 2 };

  // `tumbler` is room for one record of `depth` levels beside the writer.
  CNdxBoolSet(CVRTLSession* session, uint32_t* tumbler, int16_t depth, const VHANDLE& handle,
              uint32_t size);

  uint16_t Kind() const { return m_kind; }
  // Appends the record values[0..last] (a record above the last one, of at
  // most the writer's depth; else code 1, message 6751).
  void Append(const uint32_t* values, int16_t last);
  // True when values[0..last] is the last record appended (before the
  // first, the starting position: depth 1, value 0).
  bool IsLast(const uint32_t* values, int16_t last) const;
  // One occurrence of the writer's item in the record values[0..last]: a
  // new record is appended; a term counts its frequency and, with word
  // positions, the position (0 for items without).
  void Occurrence(const uint32_t* values, int16_t last, uint32_t position);
  void WriteCode(uint32_t value);
  void WriteCode(uint8_t op, uint32_t value);
  // Writes the pending run.
  void FlushBuffer();
  // Ends every stream of the writer, whatever its kind: the pending values
  // are written, each reservation must be full, and the locks are released.
  void Flush();
  // Releases every lock the writer holds, writing nothing more.
  void Abandon();

  const CNdxStream& SetStream() const { return m_set; }

 protected:
  void FlushSet();

  uint16_t m_kind;
  int16_t m_depth;      // room of the last tumbler
  int16_t m_last;       // level index of the last record
  bool m_any;           // a record was appended
  uint32_t m_pending;   // consecutive records not yet coded
  uint32_t* m_tumbler;  // the last record's values
  CNdxStream m_set;
};

// The record-set and frequency-stream writer (partition "Frequency Set").
class CNdxFreqSet : public CNdxBoolSet {
 public:
  CNdxFreqSet(CVRTLSession* session, uint32_t* tumbler, int16_t depth, const VHANDLE& setHandle,
              uint32_t setSize, const VHANDLE& freqHandle, uint32_t freqSize);

  // The frequency of the next record of the set (at least 1).
  void AppendFreq(uint16_t frequency);
  void WriteCode(uint32_t value);
  // Writes the pending repeats and the half-filled byte.
  void FlushBuffer();

  // Counts one occurrence: the first of a new record appends the pending
  // record's frequency and starts at 1; a further one adds 1, up to 65535.
  void CountOccurrence(bool newRecord) {
    if (newRecord) {
      if (m_current != 0) AppendFreq(m_current);
      m_current = 1;
    } else if (m_current < 0xFFFF) {
      ++m_current;
    }
  }

  const CNdxStream& FreqStream() const { return m_freq; }

 protected:
  friend class CNdxBoolSet;
  void FlushFreq();
  void PutNibble(uint8_t nibble);

  CNdxStream m_freq;
  uint16_t m_current;   // the frequency of the record being counted, 0: none
  uint32_t m_repeats;   // repeats of the last frequency not yet written
  uint16_t m_lastFreq;
  bool m_half;          // a nibble waits in m_byte
  uint8_t m_byte;
};

// The writer of all three streams of a term with word positions (partition
// "Offset Data").
class CNdxLocSet : public CNdxFreqSet {
 public:
  CNdxLocSet(CVRTLSession* session, uint32_t* tumbler, int16_t depth, const VHANDLE& setHandle,
             uint32_t setSize, const VHANDLE& freqHandle, uint32_t freqSize,
             const VHANDLE& offsetHandle, uint32_t offsetSize);

  // One occurrence at a word position (1 to 2147483647, rising within a
  // record; else code 1, message 6752); `first` marks a record's first.
  void AppendOffset(uint32_t position, bool first);
  void WriteValue(uint32_t value);
  // Writes the pending offset as its record's last.
  void FlushOffsetBuffer();

  const CNdxStream& OffsetStream() const { return m_offset; }

 protected:
  friend class CNdxBoolSet;

  CNdxStream m_offset;
  uint32_t m_pendingOffset;  // 0: none
  uint32_t m_lastPosition;
};

// Bytes a writer of each kind takes in the fast heap, its tumbler room for a
// session of `depth` levels included (the tumbler follows the writer).
uint32_t NdxWriterSize(uint16_t kind, int16_t depth);
