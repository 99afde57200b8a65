// Set-size predictors: small accumulators that follow the coding decisions
// of the record-set, offset and frequency writers member by member and add
// up the bytes those writers would produce, so that the index builder can
// reserve each stream's exact size before writing it. Plain values owned by
// their index item; no allocation; one task at a time.
#pragma once

#include <cstdint>

// Record-set size. The level values of the last member live in room that
// the owner keeps for one member of the index session's depth.
class CBoolSetPredict {
 public:
  // `room` holds at least as many values as the deepest member appended.
  explicit CBoolSetPredict(uint32_t* room) : m_level(0), m_pending(0), m_size(0), m_values(room) {
    m_values[0] = 0;
  }

  // Accounts for appending values[0..level], as the set writer appends it.
  void Append(const uint32_t* values, int16_t level);
  // 1 when the member differs from the last one accounted for.
  int16_t NotEqual(const uint32_t* values, int16_t level) const;
  // The length of a plain operand.
  void WriteCode(uint32_t value);
  // Accounts for the pending run (once; a second call adds nothing).
  void Flush();
  uint32_t GetSize();

 private:
  int16_t m_level;
  uint32_t m_pending;
  uint32_t m_size;
  uint32_t* m_values;
};

// Offset-stream size.
class CLocSetPredict {
 public:
  CLocSetPredict() : m_previous(0), m_size(0) {}
  // `first` marks a record's first offset.
  void Append(uint32_t offset, int16_t first);
  uint32_t GetSize() const { return m_size; }
  // The last offset appended (0 before the first).
  uint32_t GetLast() const { return m_previous; }

 private:
  uint32_t m_previous;
  uint32_t m_size;
};

// Frequency-stream size, counted in half-bytes.
class CFreqSetPredict {
 public:
  CFreqSetPredict() : m_repeats(0), m_nibbles(0), m_last(0) {}
  void Append(uint16_t frequency);
  void WriteCode(uint32_t value);
  void Flush();
  uint32_t GetSize();

 private:
  uint32_t m_repeats;
  uint32_t m_nibbles;
  uint16_t m_last;
};
