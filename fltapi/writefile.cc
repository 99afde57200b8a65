/*
 * Moves bytes from the writer's buffer to a file. Create opens the file and turns writing on,
 * Overflow empties the buffer whenever room is needed, and Close empties it a last time. Failures
 * pass through Fail, which sets the error word even when there is no owner to log to.
 */
#include "fltapi/writefile.h"

#include <cstring>

namespace flt {

namespace {

enum : uint32_t { kMsgWriteFailed = 782, kMsgCloseFailed = 783, kMsgCreateFailed = 784 };

}  // namespace

FltWriteFile::~FltWriteFile() { Close(); }

void FltWriteFile::WriteToken(TFCODE, const void*, uintptr_t) {}

void FltWriteFile::Fail(uint32_t id, uint32_t error) {
  ReportError(CRPFLT_ERR_OUTPUT);
  if (m_pOwner) m_pOwner->LogFileMessage(id, m_szPath, error);
}

int16_t FltWriteFile::Create(const char* name) {
  // The fallback keeps the answer non-zero even while writing is switched off.
  if (m_hFile != win32::INVALID_HANDLE_VALUE)
    return static_cast<int16_t>(m_wState ? m_wState : static_cast<uint16_t>(FW_FILE));
  // Only the copy kept for messages is cut, to 249 characters; the file is created under the full
  // name.
  const size_t n = name ? strnlen(name, sizeof m_szPath - 1) : 0;
  memcpy(m_szPath, name ? name : "", n);
  m_szPath[n] = '\0';
  if (!name) {
    Fail(kMsgCreateFailed, 0);
    return CRPFLT_ERR_OUTPUT;
  }
  m_hFile = win32::CreateFile(name, win32::GENERIC_WRITE, win32::FILE_SHARE_READ, nullptr,
                              win32::CREATE_ALWAYS, win32::FILE_ATTRIBUTE_NORMAL, nullptr);
  if (m_hFile == win32::INVALID_HANDLE_VALUE) {
    Fail(kMsgCreateFailed, win32::GetLastError());
    return CRPFLT_ERR_OUTPUT;
  }
  m_wUsed = 0;
  On();
  return 0;
}

void FltWriteFile::WriteOut(const void* data, uint32_t count) {
  if (count == 0 || m_hFile == win32::INVALID_HANDLE_VALUE) return;
  win32::DWORD done = 0;
  if (!win32::WriteFile(m_hFile, data, count, &done, nullptr) || done != count)
    Fail(kMsgWriteFailed, win32::GetLastError());
}

void FltWriteFile::Overflow(const void* data, uint32_t count) {
  // Buffered bytes go out first to keep the order of the writes.
  WriteOut(m_pBuffer, m_wUsed);
  m_wUsed = 0;
  if (!data || count == 0) return;
  // Doubled in 64 bits so that a large count cannot wrap. With a capacity of 4090, 2045 bytes go
  // straight on and 2044 are buffered.
  if (static_cast<uint64_t>(count) * 2 >= m_wCapacity) {
    WriteOut(data, count);
  } else {
    Append(data, count);
  }
}

int16_t FltWriteFile::Close() {
  if (m_hFile == win32::INVALID_HANDLE_VALUE) return 0;
  Overflow(nullptr, 0);
  const bool closed = win32::CloseFileHandle(m_hFile);
  // Reset before the result is examined, so a failed close is not tried again by the destructor.
  m_hFile = win32::INVALID_HANDLE_VALUE;
  m_wState = 0;
  if (!closed) {
    Fail(kMsgCloseFailed, win32::GetLastError());
    return CRPFLT_ERR_OUTPUT;
  }
  return 0;
}

}  // namespace flt
