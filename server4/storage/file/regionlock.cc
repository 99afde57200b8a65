/*
 * Takes a byte-range lock by trying and sleeping in turn until it succeeds or the time runs out,
 * and gives the region back in the destructor.
 */
#include "server4/storage/file/regionlock.h"

#include "server4/storage/storageerrors.h"
#include "shared/datetime.h"
#include "shared/exception.h"

CAFileLock::~CAFileLock() {
  if (m_pFile == nullptr) return;
  CEZFile* file = m_pFile;
  m_pFile = nullptr;
  try {
    file->Unlock(m_position, m_length);
  } catch (const CException&) {
    // A destructor cannot raise; the system drops the lock with the
    // descriptor at the latest.
  }
}

void CAFileLock::ConstructWait(CEZFile* file, const CUDLong& position, const CUDLong& length,
                               uint32_t timeoutMilliseconds) {
  TTimer<uint32_t> timer;
  timer.Start();
  for (;;) {
    // The try comes before the time check, so a time-out of 0 still gets one. Members are set on
    // success alone.
    if (file->TryLock(position, length)) {
      m_pFile = file;
      m_position = position;
      m_length = length;
      return;
    }
    if (timer.Elapsed() > timeoutMilliseconds) {
      CException::Throw(1, true, kPlaceRegionTimeout, kMsgCannotLock, length.Low(), position.High(),
                        position.Low(), file->GetPath() ? file->GetPath() : "");
    }
    CThread::Sleep(10);
  }
}
