// CAFileLock: a scope that holds a byte-range lock on a region of a shared
// file, waiting for it up to a time-out. The page-file view and the page
// file serialise changes of header sections and of the user table with it.
// The scope belongs to one task and is not copyable; the file outlives it.
#pragma once

#include <cstdint>

#include "server4/storage/file/ezfile.h"
#include "shared/dlong.h"

class CAFileLock {
 public:
  CAFileLock() = default;
  ~CAFileLock();
  CAFileLock(const CAFileLock&) = delete;
  CAFileLock& operator=(const CAFileLock&) = delete;

  // Takes the region, retrying every 10 milliseconds (with the entry lock
  // released) until the time-out has passed: then raises 117. A failed
  // construction holds nothing.
  void ConstructWait(CEZFile* file, const CUDLong& position, const CUDLong& length,
                     uint32_t timeoutMilliseconds);
  bool IsHeld() const { return m_pFile != nullptr; }

 private:
  CEZFile* m_pFile = nullptr;
  CUDLong m_position;
  CUDLong m_length;
};
