/*
 * Reads and writes files for tools in two ways: as a stream that makes one file-layer call per
 * transfer, and through a reader that hands out bytes from a buffer. The exported entries pass a
 * path to Create or OpenRead, and Make ties the opened handle to a stream that lives until
 * Release. The reader starts with Open, which fills the first buffer; later reads take bytes from
 * it and refill it once it is empty. One state word stops the reading at the end or after a
 * failure, while the other records an open file, so that Seek can start again.
 */
#include "fltapi/filestream.h"

#include <cstring>

#include "fltapi/fltmessage.h"
#include "fltapi/toolsession.h"
#include "platform/task.h"

namespace flt {
namespace {

constexpr uint32_t kMsgStreamFailed = 790;
constexpr uint32_t kMsgReadFailed = 785;
constexpr uint32_t kMsgCloseFailed = 786;
constexpr uint32_t kMsgOpenFailed = 787;
constexpr uint32_t kMsgFileMissing = 788;
constexpr uint32_t kTextOutputFailed = 903;

constexpr win32::DWORD kStreamFlags = win32::FILE_FLAG_SEQUENTIAL_SCAN | win32::FILE_ATTRIBUTE_NORMAL;

// Cuts text to size - 1 characters and always ends it with a zero; size must be at least 1.
void CopyCut(const char* text, char* buffer, size_t size) {
  const size_t n = strnlen(text, size - 1);
  memcpy(buffer, text, n);
  buffer[n] = '\0';
}

}  // namespace

// ---- streams -------------------------------------------------------------

CFStream::CFStream(win32::HANDLE file, tagTOOLSESSION* session, const char* path)
    : m_hFile(file), m_pSession(session) {
  const size_t size = strlen(path) + 1;
  // The size, zero included, must fit the 16-bit m_wPathSize. A path of 65,535 characters needs
  // 65,536 bytes, so it is not kept, and GetError then names no file.
  if (size > 0xFFFF) return;
  m_pszPath = static_cast<char*>(HpAlloc(nullptr, size, kHeapReturnNull));
  if (!m_pszPath) return;
  memcpy(m_pszPath, path, size);
  m_wPathSize = static_cast<uint16_t>(size);
}

CFStream::~CFStream() {
  win32::CloseFileHandle(m_hFile);
  HpFree(m_pszError);
  HpFree(m_pszPath);
}

// Takes over the handle. Invalid ones are turned away first, so the destructor can close m_hFile
// without a test.
CFStream* CFStream::Make(tagTOOLSESSION* session, const char* path, win32::HANDLE file) {
  if (file == win32::INVALID_HANDLE_VALUE) return nullptr;
  CFStream* stream = new CFStream(file, session, path);
  if (!stream) win32::CloseFileHandle(file);
  return stream;
}

CFStream* CFStream::Create(tagTOOLSESSION* session, const char* path) {
  // The constructor measures the path with strlen, so null must stop here.
  if (!path) return nullptr;
  return Make(session, path,
              win32::CreateFile(path, win32::GENERIC_READ | win32::GENERIC_WRITE, 0, nullptr,
                                win32::CREATE_ALWAYS, kStreamFlags, nullptr));
}

CFStream* CFStream::OpenRead(tagTOOLSESSION* session, const char* path) {
  if (!path) return nullptr;
  return Make(session, path,
              win32::CreateFile(path, win32::GENERIC_READ, win32::FILE_SHARE_READ, nullptr,
                                win32::OPEN_EXISTING, kStreamFlags, nullptr));
}

void CFStream::Release() { delete this; }

// A failed read and the end of the file both give 0, so a caller cannot tell them apart by the
// count.
uint16_t CFStream::Read(void* buffer, uint16_t count) {
  win32::DWORD done = 0;
  return win32::ReadFile(m_hFile, buffer, count, &done, nullptr) ? static_cast<uint16_t>(done) : 0;
}

uint16_t CFStream::Write(const void* buffer, uint16_t count) {
  win32::DWORD done = 0;
  return win32::WriteFile(m_hFile, buffer, count, &done, nullptr) ? static_cast<uint16_t>(done) : 0;
}

// The offset is signed: from position 6, Seek(-2, 1) gives 4, and a further Seek(-5, 1) would pass
// the start and gives -1.
int32_t CFStream::Seek(int16_t offset, uint16_t origin) {
  const win32::DWORD method = origin == 0 ? win32::FILE_BEGIN : origin == 1 ? win32::FILE_CURRENT : win32::FILE_END;
  const win32::DWORD to = win32::SetFilePointer(m_hFile, offset, nullptr, method);
  return to == win32::INVALID_SET_FILE_POINTER ? -1 : static_cast<int32_t>(to);
}

int16_t CFStream::SetSize() { return win32::SetEndOfFile(m_hFile) ? 0 : -1; }

int32_t CFStream::GetSize() {
  const win32::DWORD size = win32::GetFileSize(m_hFile, nullptr);
  return size == win32::INVALID_FILE_SIZE ? -1 : static_cast<int32_t>(size);
}

const char* CFStream::GetError() {
  HpFree(m_pszError);
  m_pszError = nullptr;
  m_wErrorSize = 0;
  // Leaves 200 bytes for the message's own words: a 15-character path has m_wPathSize 16, which
  // gives 216 bytes.
  const size_t size = size_t{m_wPathSize} + 200;
  m_pszError = static_cast<char*>(HpAlloc(nullptr, size, kHeapReturnNull));
  if (!m_pszError) return "";
  m_wErrorSize = static_cast<uint16_t>(size);
  // A session that has ended gives its texts no more; the library's last
  // language library stands in.
  const tagTOOLSESSION* session = IsLiveSession(m_pSession) ? m_pSession : nullptr;
  char message[256];
  char reason[256];
  LoadMessageText(session, kMsgStreamFailed, message, sizeof message);
  LoadMessageText(session, kTextOutputFailed, reason, sizeof reason);
  // Parsed only for its flags, which choose the kind given to FormatBody below.
  const ParsedMessage header = ParseMessage(message);
  const MsgArg args[2] = {MsgArg::Text(m_pszPath ? m_pszPath : ""), MsgArg::Text(reason)};
  // The whole text is formatted, so its header stays at the front.
  FormatBody(message, (header.flags & kMsgFlagI) ? kMsgFlagI : kMsgFlagF, args, m_pszError, size);
  return m_pszError;
}

// ---- the buffered reader ------------------------------------------------

void CToolSessionFileOwner::LogFileMessage(uint32_t id, const char* path, uint32_t value) {
  FltLogMessage(m_pSession, id, MsgArg::Text(path), MsgArg::Number(value));
}

// Copies what the buffer holds, then refills, until count is met or no data is left. Asking a
// newly opened 20,000-byte file for 30,000 bytes copies 8,192, 8,192 and 3,616, then returns
// 20,000.
uint32_t FltRead::ReadBytes(void* out, uint32_t count) {
  auto* to = static_cast<uint8_t*>(out);
  uint32_t done = 0;
  while (done < count) {
    if (m_pCursor == m_pEnd && !Refill()) break;
    uint32_t n = static_cast<uint32_t>(m_pEnd - m_pCursor);
    if (n > count - done) n = count - done;
    memcpy(to + done, m_pCursor, n);
    m_pCursor += n;
    done += n;
  }
  return done;
}

int16_t FltRead::Seek(uint32_t position) {
  if (m_wOpenState != kReading) return CRPFLT_ERR_INPUT;
  if (const int16_t rc = ActualSeek(position); rc != 0) return rc;
  // FillBuffer adds the bytes it reads to this count, so it must start at the new position. After
  // Seek(8190) in a 20,000-byte file it becomes 16,382, and Position() takes off the 8,192 still
  // buffered to give 8,190.
  m_dwBytesRead = position;
  m_pCursor = m_pEnd = m_buffer;
  // A reader that has reached its end has state 0; without this, later refills would be refused.
  m_wState = kReading;
  FillBuffer();
  return 0;
}

int16_t FltReadFile64::Open(const char* path) {
  Cleanup();
  if (!path) return CRPFLT_ERR_ARGUMENT;
  // Stored before the file is opened, because the failure messages below take their path from
  // m_szPath.
  CopyCut(path, m_szPath, sizeof m_szPath);
  m_hFile = win32::CreateFile(path, win32::GENERIC_READ, win32::FILE_SHARE_READ, nullptr, win32::OPEN_EXISTING,
                              kStreamFlags, nullptr);
  if (m_hFile == win32::INVALID_HANDLE_VALUE) {
    const win32::DWORD error = win32::GetLastError();
    if (error == 2 || error == 3) {
      Log(kMsgFileMissing, 0);
      ReportError(CRPFLT_ERR_INPUT);
      return CRPFLT_ERR_INPUT;
    }
    Log(kMsgOpenFailed, error);
    ReportError(CRPFLT_ERR_OUTPUT);
    return CRPFLT_ERR_OUTPUT;
  }
  char full[sizeof m_szPath];
  if (win32::GetFullPathName(path, sizeof full, full, nullptr) != 0) CopyCut(full, m_szPath, sizeof m_szPath);
  // INVALID_FILE_SIZE can also be the low half of a real size, so only a nonzero error, cleared
  // beforehand, marks a failure.
  win32::SetLastError(0);
  const win32::DWORD size = win32::GetFileSize(m_hFile, nullptr);
  if (size == win32::INVALID_FILE_SIZE && win32::GetLastError() != 0) return CRPFLT_ERR_OUTPUT;
  // The added 1 keeps the divisor from being zero for files under 100 bytes; 20,000 bytes give
  // 201.
  m_dwProgressDiv = size / 100 + 1;
  m_dwBytesRead = 0;
  m_lBufferPos = -1;
  m_wProgress = 0;
  m_wState = kReading;
  m_wOpenState = kReading;
  // Comes last because it uses the count, divisor and state set above. A failed first read still
  // lets Open return 0 and shows in State() and the owner's error.
  FillBuffer();
  return 0;
}

void FltReadFile64::FillBuffer() {
  m_pCursor = m_pEnd = m_buffer;
  win32::DWORD done = 0;
  const bool ok = m_hFile != win32::INVALID_HANDLE_VALUE &&
                  win32::ReadFile(m_hFile, m_buffer, kBufferSize, &done, nullptr);
  if (ok && done > 0) {
    // Taken before the count grows, so it is the 1-based start of this portion: the second one
    // starts at 8,193, and with divisor 201 its progress is 40.
    m_lBufferPos = static_cast<int32_t>(m_dwBytesRead + 1);
    m_dwBytesRead += done;
    m_pEnd = m_buffer + done;
    m_wProgress = static_cast<uint16_t>(static_cast<uint32_t>(m_lBufferPos) / m_dwProgressDiv);
    return;
  }
  // A successful read of 0 bytes is the ordinary end and reports nothing. Either way the state
  // drops to 0, which stops Refill, while m_wOpenState stays so that Seek still works.
  if (!ok) {
    ReportError(CRPFLT_ERR_OUTPUT);
    Log(kMsgReadFailed, win32::GetLastError());
  }
  m_wState = 0;
  m_lBufferPos = -1;
}

int16_t FltReadFile64::ActualSeek(uint32_t position) {
  win32::SetLastError(0);
  const win32::DWORD to = win32::SetFilePointer(m_hFile, static_cast<int32_t>(position), nullptr, win32::FILE_BEGIN);
  return to == win32::INVALID_SET_FILE_POINTER && win32::GetLastError() != 0 ? CRPFLT_ERR_OUTPUT : 0;
}

int16_t FltReadFile64::ActualSeekFromCur(int32_t distance) {
  // The upper half must carry the sign: -5 with an upper half of 0 would be a move forward by
  // 4,294,967,291.
  int32_t high = distance < 0 ? -1 : 0;
  win32::SetLastError(0);
  const win32::DWORD to = win32::SetFilePointer(m_hFile, distance, &high, win32::FILE_CURRENT);
  return to == win32::INVALID_SET_FILE_POINTER && win32::GetLastError() != 0 ? CRPFLT_ERR_OUTPUT : 0;
}

void FltReadFile64::Cleanup() {
  if (m_hFile != win32::INVALID_HANDLE_VALUE && !win32::CloseFileHandle(m_hFile)) {
    ReportError(CRPFLT_ERR_OUTPUT);
    Log(kMsgCloseFailed, win32::GetLastError());
  }
  // Cleared even when the close failed, so that a later Cleanup, such as the destructor's, does
  // not close the same handle twice.
  m_hFile = win32::INVALID_HANDLE_VALUE;
  m_wState = 0;
  m_wOpenState = 0;
  m_pCursor = m_pEnd = m_buffer;
}

}  // namespace flt

// C linkage keeps the plain names that hosts look up with dlsym.
#define FLT_EXPORT extern "C" __attribute__((visibility("default")))

FLT_EXPORT IABStream* FltCreateFileStream(tagTOOLSESSION* session, const char* path) {
  plat::EntryGuard guard;
  return flt::CFStream::Create(session, path);
}

FLT_EXPORT IABStream* FltOpenReadFileStream(tagTOOLSESSION* session, const char* path) {
  plat::EntryGuard guard;
  return flt::CFStream::OpenRead(session, path);
}
