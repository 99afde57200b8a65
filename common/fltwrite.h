// Token writers: byte buffers that collect the data of tokens, names and ids
// before their owner hands them on. FltWrite is a fixed buffer of 4090 bytes
// with a writing switch and an overflow hook that drops what does not fit;
// FltWriteExpandable grows its buffer instead, up to 65,535 bytes, and
// reports -904 in its owner's error word when it cannot. A writer belongs to
// one owner and is used by one caller at a time.
#pragma once

#include <cstddef>
#include <cstdint>

#include "crpflt.h"
#include "shared/heap.h"

class FltWrite : public CHeapObject {
 public:
  // Writer types; the owner switches writing on by setting the state to the
  // writer's type.
  enum FWTYPE : uint16_t {
    FW_RECORD = 1,
    FW_CORPUSINFO = 3,
    FW_FILE = 4,
    FW_MESSAGE = 5,
    FW_AIF = 9,
    FW_LINK = 10,
  };
  static constexpr uint16_t kInlineSize = 4090;
  static constexpr uint32_t kMaxBuffer = 65535;

  // Writing off, capacity 4090 in the inline buffer. `ownerError` (may be
  // null) receives -904 or -903 from derived writers.
  FltWrite(int16_t* ownerError, FWTYPE type);
  virtual ~FltWrite();
  FltWrite(const FltWrite&) = delete;
  FltWrite& operator=(const FltWrite&) = delete;

  // Takes a whole token; the base does nothing.
  virtual void WriteToken(TFCODE code, const void* data, uintptr_t length);

  // Appends count bytes when writing is on: into the buffer when they fit,
  // else through Overflow. A count of 0 writes nothing.
  void Write(const void* data, uint32_t count) {
    if (!m_wState || count == 0) return;
    if (count <= static_cast<uint32_t>(m_wCapacity - m_wUsed)) {
      Append(data, count);
    } else {
      Overflow(data, count);
    }
  }
  void WriteByte(uint8_t byte) {
    if (!m_wState) return;
    if (m_wUsed < m_wCapacity) {
      m_pBuffer[m_wUsed++] = byte;
    } else {
      Overflow(&byte, 1);
    }
  }
  // The first min(length, 127) characters, without terminator or length; a
  // null text writes nothing.
  void WriteName(const char* text);
  // One byte n = min(length, 127), then the n characters; null: the byte 0.
  void WriteNameWithLen(const char* text);
  // A 16-bit count n = min(length, 511), low byte first, then the n
  // characters; null: the count 0.
  void WriteUCLWithLen(const char* text);

  uint16_t State() const { return m_wState; }
  void SetState(uint16_t state) { m_wState = state; }
  void On() { m_wState = m_wType; }
  void Off() { m_wState = 0; }
  FWTYPE Type() const { return m_wType; }
  uint16_t Capacity() const { return m_wCapacity; }
  uint16_t Used() const { return m_wUsed; }
  const uint8_t* Data() const { return m_pBuffer; }
  uint8_t* Data() { return m_pBuffer; }
  // Empties the buffer once its owner has handed the bytes on.
  void Empty() { m_wUsed = 0; }

 protected:
  // Called with the bytes that do not fit; the base drops them.
  virtual void Overflow(const void* data, uint32_t count);

  void Append(const void* data, uint32_t count);
  void ReportError(int16_t code) {
    if (m_pOwnerError) *m_pOwnerError = code;
  }

  uint16_t m_wState = 0;
  FWTYPE m_wType;
  uint16_t m_wCapacity = kInlineSize;
  uint16_t m_wUsed = 0;
  uint8_t* m_pBuffer;
  uint8_t m_inline[kInlineSize];
  uint8_t* m_pGrown = nullptr;
  int16_t* m_pOwnerError;
  uint16_t m_wDerived = 0;  // for derived writers
};

class FltWriteExpandable : public FltWrite {
 public:
  FltWriteExpandable(int16_t* ownerError, FWTYPE type) : FltWrite(ownerError, type) {}
  ~FltWriteExpandable() override;

  // Makes room for size bytes in all: 0 when the capacity is already
  // enough; else a buffer of size + 4090 bytes, or of exactly size + 1 when
  // that cannot be had; -904 when neither can (a buffer never exceeds 65,535
  // bytes). The used bytes are kept.
  int16_t Expand(uint32_t size);

 protected:
  // Grows for the bytes and appends them; on failure the owner's error word
  // becomes -904 and the bytes are dropped.
  void Overflow(const void* data, uint32_t count) override;
};
