/*
 * Adds up the bytes that record members, offsets and frequencies take when coded, without writing
 * them. Members go through the shared coding routine with a sink that counts; frequencies hold
 * back repeats until another value or a flush ends the run. Reading a member or frequency size
 * therefore flushes first.
 */
#include "server4/sets/predictor.h"

#include "server4/sets/freqstream.h"
#include "server4/sets/setcode.h"

namespace {

unsigned OperandLength(uint32_t value) {
  return CStreamBytes::NumberLength(value + CSetCode::kOperandBias);
}

// Adds up what the set writer would write.
struct SizeSink {
  uint32_t* size;
  void Code(uint32_t value) { *size += OperandLength(value); }
  void Code(uint8_t, uint32_t value) { *size += 1 + OperandLength(value); }  // operator byte
};

}  // namespace

void CBoolSetPredict::Append(const uint32_t* values, int16_t level) {
  SizeSink sink{&m_size};
  CodeMember(m_values, m_level, values, level, m_pending, sink);
  // The next member is coded against these values, so they are replaced only after the coding
  // above has used the old ones.
  for (int j = 0; j <= level; ++j) m_values[j] = values[j];
  m_level = level;
}

int16_t CBoolSetPredict::NotEqual(const uint32_t* values, int16_t level) const {
  if (level != m_level) return 1;
  for (int j = 0; j <= level; ++j) {
    if (values[j] != m_values[j]) return 1;
  }
  return 0;
}

void CBoolSetPredict::WriteCode(uint32_t value) { m_size += OperandLength(value); }

void CBoolSetPredict::Flush() {
  SizeSink sink{&m_size};
  CodeRun(m_pending, sink);
}

uint32_t CBoolSetPredict::GetSize() {
  Flush();
  return m_size;
}

void CLocSetPredict::Append(uint32_t offset, int16_t first) {
  // As the writer: a first offset, or one after an offset 0, is coded whole.
  const uint32_t d = first || m_previous == 0 ? offset : offset - m_previous - 1;
  // After offset 1, offset 65 gives d = 63 and the number 127, one byte; 66 gives d = 64 and 129,
  // two bytes.
  m_size += CStreamBytes::NumberLength(2 * d + 1);
  m_previous = offset;
}

void CFreqSetPredict::WriteCode(uint32_t value) { m_nibbles += NibbleLength(value); }

void CFreqSetPredict::Flush() {
  // One repeat is coded as the value again. The frequencies 3, 3, 3, 3 leave three repeats, coded
  // as kRepeat and 1.
  if (m_repeats == 1) {
    WriteCode(m_last);
  } else if (m_repeats > 1) {
    WriteCode(CFreqCode::kRepeat);
    WriteCode(m_repeats - 2);
  }
  m_repeats = 0;
}

void CFreqSetPredict::Append(uint16_t frequency) {
  if (frequency == m_last) {
    ++m_repeats;
    return;
  }
  Flush();
  WriteCode(frequency);
  m_last = frequency;
}

uint32_t CFreqSetPredict::GetSize() {
  Flush();
  return (m_nibbles + 1) / 2;
}
