// CFreqCode: the frequency stream of a smart set, one 16-bit hit frequency
// per member in half-byte numbers with repetitions folded into counts, read
// forward only. Holds the coding state; the bytes live in what derives from
// it (CStreamBytes hooks). One task at a time; copying is disabled.
#pragma once

#include <cstdint>

#include "server4/sets/blobstream.h"
#include "server4/sets/setcode.h"

// Half-byte numbers: the last nibble holds v mod 8; each nibble before it,
// with bit 8 set, the next 3 bits less one.
unsigned NibbleLength(uint32_t value);

class CFreqCode : public CStreamBytes {
 public:
  enum : uint32_t { kNoPosition = 0xffffffffu };
  enum : uint16_t { kStateAtEnd = 1, kStateReset = 2 };
  // The code of a repetition: kRepeat, then the number of members that
  // repeat the frequency before it, less 2 (one repetition is the value
  // again).
  enum : uint32_t { kRepeat = 0 };

  CFreqCode() { StartStream(); }
  ~CFreqCode() override = default;

  // --- Writing.
  void StartStream();
  // Appends one member's frequency. A frequency is at least 1 (a member is
  // a hit); 0 cannot follow another value in this stream and raises code 1.
  void Write(uint16_t frequency);
  // n members with the same frequency.
  void WriteRun(uint16_t frequency, uint32_t n);
  // The frequencies of the source's current member and the n - 1 after it;
  // runs of repetitions pass on as counts. The source ends on the member
  // after them. A 0 read from an old stream is written as 1.
  void Append(CFreqCode* source, uint32_t n);
  // Every frequency from the source's current member on.
  void Copy(CFreqCode* source) { Append(source, 0xffffffffu); }
  // Codes a pending repetition and the half-filled byte; the owner then
  // flushes the bytes and resets.
  void EndStream();
  uint32_t Written() const { return m_position + 1; }

  // --- Reading.
  // Rewinds and steps to the first member; false when there is none.
  bool Reset();
  // n members on; false when the stream ends first (state bit 0 set).
  bool SeekForward(uint32_t n);
  // To member n, from the start when n is not above the current member.
  bool SeekTo(uint32_t n);
  uint16_t GetCurrentElement() const { return m_current; }
  // The current frequency, then one step; false when none was there.
  bool Read(uint16_t* out);
  bool atEnd() const { return (m_state & kStateAtEnd) != 0; }
  uint32_t GetPosition() const { return m_position; }

 private:
  void PutNibble(uint8_t nibble);
  void WriteValue(uint32_t value);
  void WritePendingRepeat();
  bool GetNibble(uint8_t* nibble);
  // False at the end of the stream (a padding nibble counts as the end).
  bool ReadValue(uint32_t* value, bool* cut);

  uint16_t m_current;
  uint32_t m_repeats;
  uint32_t m_position;
  bool m_half;
  uint8_t m_byte;
  uint16_t m_state;
};

// CFreqSet: a frequency stream kept in a blob of the "Frequency Set"
// partition of a transaction. Owns its blob object; the stored stream
// outlives it unless the release flag is set.
class CFreqSet : public CBlobStream<CFreqCode, kPartFrequencySet> {};
