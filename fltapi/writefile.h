// The token writer that sends its buffer to a file: bytes collect in the
// writer's 4090-byte buffer and go to the file when it is full, when a
// write is large, and when the file closes. Failures set -903 in the
// owner's error word and are logged through the owner (messages 782, 783,
// 784 with the path and the system error). Used by one caller at a time.
#pragma once

#include <cstdint>

#include "common/fltwrite.h"
#include "fltapi/filestream.h"
#include "fltapi/win32/win32file.h"

namespace flt {

class FltWriteFile final : public FltWrite {
 public:
  // owner may be null: then nothing is logged.
  FltWriteFile(int16_t* ownerError, CFltFileOwner* owner)
      : FltWrite(ownerError, FW_FILE), m_pOwner(owner) {}
  ~FltWriteFile() override;

  // Creates the file (an existing one is replaced; others may read it):
  // 0 and writing on. With a file already open, the writing state (non-zero).
  // -903 and message 784 when it cannot be created.
  int16_t Create(const char* name);
  // Flushes the buffer and closes the file: 0 and writing off; -903 and
  // message 783 when the close fails. Nothing to do without a file.
  int16_t Close();
  const char* Path() const { return m_szPath; }

  void WriteToken(TFCODE code, const void* data, uintptr_t length) override;

 protected:
  // Writes the buffered bytes, then the data: straight to the file when
  // it is at least half the capacity, else into the emptied buffer.
  void Overflow(const void* data, uint32_t count) override;

 private:
  void WriteOut(const void* data, uint32_t count);
  void Fail(uint32_t id, uint32_t error);

  win32::HANDLE m_hFile = win32::INVALID_HANDLE_VALUE;
  char m_szPath[250] = {};
  CFltFileOwner* m_pOwner;
};

}  // namespace flt
