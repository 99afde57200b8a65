// Log: a writing user's undo log beside its page file. A 92-byte header ties
// it to the page file (serial number) and the user; records {type, value,
// length, data} follow: page before-images (type 1), the old transaction
// data (type 2) and item locks (16 to 23). Rolling back replays it.
#pragma once

#include <cstdint>

#include "server3/storage/afile.h"
#include "shared/heap.h"

namespace v3 {

enum : uint32_t { kLogHeaderSize = 92 };
// Record types: a page's before-image, the old transaction-data section,
// and item locks.
enum : uint16_t {
  kLogPageImage = 1,
  kLogTransactionData = 2,
  kLogFirstLock = 16,
  kLogLastLock = 23
};

// Receives the records of a log replay.
class LogReadCallBack {
 public:
  virtual void LogRecord(uint16_t type, uint32_t value, const uint8_t* data, uint16_t length) = 0;

 protected:
  ~LogReadCallBack() = default;
};

// The notice at the start of the description line of a page file and of a
// log header: 54 characters.
extern const char g_szFileNotice[];

class Log : public CHeapObject {
 public:
  Log() = default;
  ~Log();
  Log(const Log&) = delete;
  Log& operator=(const Log&) = delete;

  // With kAFCreate in `flags` the log is created (a '?' pattern gets the
  // first free name); then its header must name `serial` and `userId`
  // (else 4167).
  void Construct(uint16_t flags, const char* path, uint16_t userId, const uint8_t* serial);
  void writeLog(uint16_t type, uint32_t value, const void* data, uint16_t length);
  // Calls `callback` for every record from `from` whose type lies in
  // [typeMin, typeMax]. A record that does not fit its type (a page of 4096
  // bytes, the transaction data, a lock of at most 4096) is damage (4225),
  // raised before anything is passed on. A last record cut off by the end of
  // the file is a torn append: it is cut off and the log ends before it.
  void readLog(uint32_t from, LogReadCallBack* callback, uint16_t typeMin, uint16_t typeMax);
  void setPos(uint32_t position);
  uint32_t getSize() const { return m_size; }
  const char* getFullPath() const { return m_path; }
  void open();
  void close();
  void Flush();

 private:
  [[noreturn]] void RaiseDamaged(uint32_t offset) const;
  AFile* m_file = nullptr;
  char* m_path = nullptr;
  uint16_t m_openCount = 0;
  uint32_t m_size = 0;
};

}  // namespace v3
