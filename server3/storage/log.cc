#include "server3/storage/log.h"

#include <cstdio>
#include <cstring>

#include "server3/storage/pagefile.h"
#include "server3/storage/storageerrors.h"
#include "shared/exception.h"

namespace v3 {

const char g_szFileNotice[] = "Arbor document database, version-3 page file; no edits";
static_assert(sizeof g_szFileNotice - 1 == 54);

namespace {

char* CopyText(const char* text) {
  const size_t n = std::strlen(text) + 1;
  char* copy = static_cast<char*>(HpAlloc(nullptr, n, 0));
  std::memcpy(copy, text, n);
  return copy;
}

}  // namespace

Log::~Log() {
  delete m_file;
  HpFree(m_path);
}

void Log::Construct(uint16_t flags, const char* path, uint16_t userId, const uint8_t* serial) {
  if (flags & kAFCreate) {
    AFile file;
    file.Construct(static_cast<uint16_t>(flags | kAFWrite), path);
    uint8_t header[kLogHeaderSize] = {};
    std::snprintf(reinterpret_cast<char*>(header), 80, "%s(Log) (%lu)\r\n", g_szFileNotice,
                  static_cast<unsigned long>(DecodeFixed32(serial)));
    header[80] = 0x1A;
    std::memcpy(header + 82, serial, 8);
    EncodeFixed16(header + 90, userId);
    file.WriteAt(0, header, sizeof header);
    m_path = CopyText(file.GetFullPath());
  } else {
    m_path = CopyText(path);
  }
  m_openCount = 0;
  open();
  uint8_t header[kLogHeaderSize];
  m_file->ReadAt(0, header, sizeof header);
  m_size = m_file->GetSize();
  const bool ours =
      std::memcmp(header + 82, serial, 8) == 0 && DecodeFixed16(header + 90) == userId;
  close();
  if (!ours) CException::Throw(1, false, kPlaceLogSerial, kMsgLogFileForeign, m_path);
}

void Log::open() {
  if (!m_file) {
    AFile* file = new AFile;
    if (!file) CException::Throw(1, false, kPlaceLogMemory, kMsgOutOfMemory);
    try {
      file->Construct(kAFWrite, m_path);
    } catch (...) {
      delete file;
      throw;
    }
    m_file = file;
  }
  ++m_openCount;
}

void Log::close() {
  if (m_openCount && --m_openCount == 0) {
    delete m_file;
    m_file = nullptr;
  }
}

void Log::Flush() {
  // The file is closed between appends: it is opened to be synced, since
  // the records must be on the disk before the writes they guard.
  open();
  try {
    m_file->Flush();
  } catch (...) {
    close();
    throw;
  }
  close();
}

void Log::writeLog(uint16_t type, uint32_t value, const void* data, uint16_t length) {
  open();
  try {
    uint8_t head[8];
    EncodeFixed16(head, type);
    EncodeFixed32(head + 2, value);
    EncodeFixed16(head + 6, length);
    m_file->WriteAt(m_size, head, sizeof head);
    if (length) m_file->WriteAt(m_size + 8, data, length);
    m_size += 8u + length;
  } catch (...) {
    close();
    throw;
  }
  close();
}

namespace {

// Whether a record of this type may have this length: a page's stored image,
// the transaction-data section, or a lock item of at most a page.
bool FitsItsKind(uint16_t type, uint16_t length) {
  if (type == kLogPageImage) return length == kPageSize;
  if (type == kLogTransactionData) return length == kTransSection.length;
  if (type >= kLogFirstLock && type <= kLogLastLock) return length <= kPageSize;
  return false;
}

}  // namespace

void Log::readLog(uint32_t from, LogReadCallBack* callback, uint16_t typeMin, uint16_t typeMax) {
  open();
  try {
    // Every record is checked before any is passed on, also those the caller
    // skips: a record that does not fit its kind is a damaged log (records
    // are never longer than a page), and a replay of a damaged log must not
    // stop half-way.
    //
    // A last record cut off by the end of the file (a head of fewer than 8
    // bytes, or a sound head whose data runs past the end) is the end of the
    // log: its writer was stopped while appending it. The record guards a
    // write that had not begun (a page's before-image is in the log, synced,
    // before the page is written, and the old transaction data before the new
    // is), so the records before it are the whole of what must be undone.
    uint32_t end = m_size;
    for (int pass = 0; pass < 2; ++pass) {
      uint8_t buffer[kPageSize];
      uint32_t position = from;
      while (position < end) {
        uint8_t head[8];
        const uint32_t at = position;
        if (end - position < sizeof head) {
          end = at;
          break;
        }
        m_file->ReadAt(position, head, sizeof head);
        position += 8;
        const uint16_t type = DecodeFixed16(head);
        const uint16_t length = DecodeFixed16(head + 6);
        if (!FitsItsKind(type, length)) RaiseDamaged(at);
        if (end - position < length) {
          end = at;
          break;
        }
        if (pass == 1 && type >= typeMin && type <= typeMax) {
          if (length) m_file->ReadAt(position, buffer, length);
          callback->LogRecord(type, DecodeFixed32(head + 2), buffer, length);
        }
        position += length;
      }
      // The torn record goes, so that records appended later follow the
      // last whole one.
      if (pass == 0 && end < m_size) {
        m_file->SetSize(end);
        m_size = end;
      }
    }
  } catch (...) {
    close();
    throw;
  }
  close();
}

void Log::RaiseDamaged(uint32_t offset) const {
  CException::Throw(1, false, kPlaceLogRecord, kMsgLogDamaged, m_path,
                    static_cast<unsigned long>(offset));
}

void Log::setPos(uint32_t position) {
  open();
  try {
    m_file->SetSize(position);
    m_size = position;
  } catch (...) {
    close();
    throw;
  }
  close();
}

}  // namespace v3
