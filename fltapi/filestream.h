// File streams handed to tools that read their input or write their output
// as a stream (IABStream, declared in crpflt.h), and the buffered file reader
// FltReadFile64 that reads a file in 8,192-byte portions and reports its
// failures through the filter object that owns it. Both go through the
// Win32-style file layer, so DOS paths map through the drive map.
//
// A stream belongs to the tool that received it and ends with Release; a
// reader belongs to its owner. Neither is shared between callers.
#pragma once

#include <cstddef>
#include <cstdint>

#include "crpflt.h"
#include "fltapi/win32/win32file.h"
#include "shared/heap.h"

namespace flt {

// A stream over an open file of the file layer.
class CFStream final : public IABStream, public CHeapObject {
 public:
  // A stream on a file created for reading and writing (an existing file is
  // emptied; no one else may open it meanwhile), or on an existing file
  // opened for reading (others may read it too). Null when the file does not
  // open or memory runs out; nothing is logged.
  static CFStream* Create(tagTOOLSESSION* session, const char* path);
  static CFStream* OpenRead(tagTOOLSESSION* session, const char* path);

  void Release() override;
  // Bytes moved, 0 on failure or at the end.
  uint16_t Read(void* buffer, uint16_t count) override;
  uint16_t Write(const void* buffer, uint16_t count) override;
  // Origin 0 from the start, 1 from the current position, any other from the
  // end; the new position, or -1.
  int32_t Seek(int16_t offset, uint16_t origin) override;
  // Ends the file at the current position: 0, or -1 when the file layer
  // cannot.
  int16_t SetSize() override;
  int32_t GetSize() override;
  // Message 790 of the session's language library filled with the path and
  // text 903, header and all, so that it can be logged as it is. Owned by
  // the stream; valid until the next GetError or Release.
  const char* GetError() override;

 private:
  CFStream(win32::HANDLE file, tagTOOLSESSION* session, const char* path);
  ~CFStream();
  static CFStream* Make(tagTOOLSESSION* session, const char* path, win32::HANDLE file);

  win32::HANDLE m_hFile;
  tagTOOLSESSION* m_pSession;
  char* m_pszPath = nullptr;  // null when the copy could not be had
  uint16_t m_wPathSize = 0;
  char* m_pszError = nullptr;
  uint16_t m_wErrorSize = 0;
};

// What a buffered reader reports to: the filter object that owns it, whose
// messages go through its filter session and log procedure.
class CFltFileOwner {
 public:
  // Logs message id (loaded through the owner's message cache) with the
  // path and a number, without a position.
  virtual void LogFileMessage(uint32_t id, const char* path, uint32_t value) = 0;

 protected:
  ~CFltFileOwner() = default;
};

// An owner that logs through a tool session (FltLogMessage).
class CToolSessionFileOwner final : public CFltFileOwner {
 public:
  explicit CToolSessionFileOwner(tagTOOLSESSION* session) : m_pSession(session) {}
  void LogFileMessage(uint32_t id, const char* path, uint32_t value) override;

 private:
  tagTOOLSESSION* m_pSession;
};

// Base of the buffered readers: a buffer of 8,192 bytes filled by the
// derived reader, and the reading operations of its users.
class FltRead : public CHeapObject {
 public:
  static constexpr uint32_t kBufferSize = 8192;
  // The states: 2 while data can be read (and, for the second word, once a
  // file is open), 0 at the end or after a failure.
  static constexpr uint16_t kReading = 2;

  explicit FltRead(int16_t* ownerError) : m_pOwnerError(ownerError) {}
  virtual ~FltRead() = default;
  FltRead(const FltRead&) = delete;
  FltRead& operator=(const FltRead&) = delete;

  virtual void FillBuffer() = 0;
  // Each answers 0, or -903 when the file layer fails.
  virtual int16_t ActualSeek(uint32_t position) = 0;
  virtual int16_t ActualSeekFromCur(int32_t distance) = 0;

  // The next byte, or -1 at the end or after a failure.
  int ReadByte() {
    if (m_pCursor == m_pEnd && !Refill()) return -1;
    return *m_pCursor++;
  }
  // Up to count bytes into out; the bytes taken.
  uint32_t ReadBytes(void* out, uint32_t count);
  // Goes to an absolute position of the file and fills the buffer there.
  int16_t Seek(uint32_t position);
  // The position in the file of the next byte a user takes.
  uint32_t Position() const { return m_dwBytesRead - static_cast<uint32_t>(m_pEnd - m_pCursor); }

  uint16_t State() const { return m_wState; }
  uint16_t OpenState() const { return m_wOpenState; }
  // Bytes left in the buffer.
  uint32_t Buffered() const { return static_cast<uint32_t>(m_pEnd - m_pCursor); }
  // The 1-based file position of the buffer's first byte, -1 at the end.
  int32_t BufferPosition() const { return m_lBufferPos; }
  uint32_t BytesRead() const { return m_dwBytesRead; }
  uint16_t Progress() const { return m_wProgress; }
  uint32_t ProgressDivisor() const { return m_dwProgressDiv; }

 protected:
  bool Refill() {
    if (m_wState != kReading) return false;
    FillBuffer();
    return m_pCursor != m_pEnd;
  }
  void ReportError(int16_t code) {
    if (m_pOwnerError) *m_pOwnerError = code;
  }

  uint16_t m_wState = 0;
  uint16_t m_wOpenState = 0;
  uint8_t* m_pCursor = m_buffer;  // the next byte in the buffer
  uint8_t* m_pEnd = m_buffer;     // just after the last valid byte
  uint8_t m_buffer[kBufferSize];
  int32_t m_lBufferPos = -1;
  uint32_t m_dwBytesRead = 0;
  int16_t* m_pOwnerError;
  uint16_t m_wProgress = 0;
  uint32_t m_dwProgressDiv = 1;
};

// The buffered reader of one file.
class FltReadFile64 final : public FltRead {
 public:
  // owner may be null: then nothing is logged.
  FltReadFile64(int16_t* ownerError, CFltFileOwner* owner) : FltRead(ownerError), m_pOwner(owner) {}
  ~FltReadFile64() override { Cleanup(); }

  // Opens an existing file for reading (others may read it too) and fills
  // the first buffer: 0; -902 (message 788) when the file or its folder is
  // missing; -903 (message 787 with the DOS error) when it cannot be opened
  // otherwise, or its size cannot be read. A reader already open is closed
  // first.
  int16_t Open(const char* path);
  // Closes the file when one is open: a failure sets -903 and logs 786.
  void Cleanup();
  // The full path of the open file.
  const char* Path() const { return m_szPath; }

  void FillBuffer() override;
  int16_t ActualSeek(uint32_t position) override;
  int16_t ActualSeekFromCur(int32_t distance) override;

 private:
  void Log(uint32_t id, uint32_t value) {
    if (m_pOwner) m_pOwner->LogFileMessage(id, m_szPath, value);
  }

  win32::HANDLE m_hFile = win32::INVALID_HANDLE_VALUE;
  char m_szPath[win32::MAX_PATH] = {};
  CFltFileOwner* m_pOwner;
};

}  // namespace flt
