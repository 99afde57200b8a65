// CEZFile: the storage engine's file. Positioned reads and writes, size
// changes and byte-range locks raise a CException when they do not fully
// succeed, so callers never check results. One object belongs to one task and
// owns its descriptor (not copyable). CThread::Sleep is the engine's one wait.
//
// Byte-range locks are the system's open-file-description locks: they belong
// to this object's descriptor, so a second lock of a range it already holds
// would merge with the first and one unlock would drop both. The object
// therefore counts the ranges it holds: locking a held range again only
// counts, and the range is released by its last unlock.
#pragma once

#include <cstdint>
#include <vector>

#include "shared/dlong.h"
#include "shared/file.h"

class CEZFile : public CFile {
 public:
  CEZFile() = default;
  CEZFile(const CEZFile&) = delete;
  CEZFile& operator=(const CEZFile&) = delete;

  // CFile::TryOpen; failure raises message 110 with the path.
  void Open(uint16_t mode, const char* path);
  // Short reads raise 114, short writes 115 (length, offset halves, path).
  void ReadAt(const CUDLong& position, void* buffer, uint32_t length);
  uint32_t WriteAt(const CUDLong& position, const void* buffer, uint32_t length);
  CUDLong GetSize();                  // 116
  void SetSize(const CUDLong& size);  // 119
  // Data and size on the disk; failure raises 115 for the whole file.
  void Flush();
  void Lock(const CUDLong& position, const CUDLong& length);    // 117
  void Unlock(const CUDLong& position, const CUDLong& length);  // 118
  // True when the range is now held; false when another holder has part of
  // it. Never raises.
  bool TryLock(const CUDLong& position, const CUDLong& length);
  // A shared lock: other descriptors may hold the range shared too, and
  // none may hold it exclusively. Counted like the others.
  bool TryLockShared(const CUDLong& position, const CUDLong& length);
  // True when the range cannot be locked now: another holder has part of it,
  // or this object holds part of it.
  bool IsLock(const CUDLong& position, const CUDLong& length);
  // Whether this object holds exactly that range.
  bool IsHeld(const CUDLong& position, const CUDLong& length);
  // Reopens under the same path with `mode` into a new descriptor before the
  // old one closes: true when the new mode is in force, with every range
  // held carried over (while the file is shared); false when the new
  // descriptor was refused and the old one is kept as it was, ranges and
  // all. A file found closed afterwards raises 113 with exception code 10.
  bool ChangeOpenType(uint16_t mode);
  void Close();

 private:
  struct Held {
    uint64_t position;
    uint64_t length;
    uint32_t count;
    bool shared;
  };
  Held* FindHeld(uint64_t position, uint64_t length);
  bool Overlaps(uint64_t position, uint64_t length) const;
  [[noreturn]] void Raise(uint16_t place, unsigned message, uint32_t length,
                          const CUDLong& position);

  std::vector<Held> m_held;
};

class CThread {
 public:
  // Returns when the tick count has moved on by at least `milliseconds`,
  // with the library's entry lock released meanwhile.
  static void Sleep(uint32_t milliseconds);
};
