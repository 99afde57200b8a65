#include "server4/storage/file/ezfile.h"

#include <string>

#include "platform/file.h"
#include "platform/task.h"
#include "server4/storage/storageerrors.h"
#include "shared/exception.h"

namespace {

const char* PathOf(const CFile& file) {
  const char* path = file.GetPath();
  return path ? path : "";
}

}  // namespace

void CEZFile::Raise(uint16_t place, unsigned message, uint32_t length, const CUDLong& position) {
  CException::Throw(1, true, place, message, length, position.High(), position.Low(), PathOf(*this));
}

void CEZFile::Open(uint16_t mode, const char* path) {
  m_held.clear();
  if (CFile::TryOpen(mode, path) != 0) {
    CException::Throw(1, true, kPlaceEzOpen, kMsgCannotOpen, path ? path : "");
  }
}

void CEZFile::ReadAt(const CUDLong& position, void* buffer, uint32_t length) {
  if (length == 0) return;
  if (CFile::ReadAt(position, buffer, length) != length) {
    Raise(kPlaceEzRead, kMsgCannotRead, length, position);
  }
}

uint32_t CEZFile::WriteAt(const CUDLong& position, const void* buffer, uint32_t length) {
  if (length == 0) return 0;
  if (CFile::WriteAt(position, buffer, length) != length) {
    Raise(kPlaceEzWrite, kMsgCannotWrite, length, position);
  }
  return length;
}

CUDLong CEZFile::GetSize() {
  CUDLong size;
  if (!CFile::GetSize(&size)) {
    CException::Throw(1, true, kPlaceEzGetSize, kMsgNoFileSize, PathOf(*this));
  }
  return size;
}

void CEZFile::SetSize(const CUDLong& size) {
  if (!CFile::SetSize(size)) {
    CException::Throw(1, true, kPlaceEzSetSize, kMsgCannotResize, size.High(), size.Low(),
                      PathOf(*this));
  }
}

void CEZFile::Flush() {
  if (!CFile::Flush()) Raise(kPlaceEzFlush, kMsgCannotWrite, 0, CUDLong(0));
}

CEZFile::Held* CEZFile::FindHeld(uint64_t position, uint64_t length) {
  for (Held& h : m_held) {
    if (h.position == position && h.length == length) return &h;
  }
  return nullptr;
}

bool CEZFile::Overlaps(uint64_t position, uint64_t length) const {
  for (const Held& h : m_held) {
    if (position < h.position + h.length && h.position < position + length) return true;
  }
  return false;
}

bool CEZFile::TryLock(const CUDLong& position, const CUDLong& length) {
  if (!IsOpen()) return false;
  if (Held* h = FindHeld(position.Value(), length.Value())) {
    ++h->count;
    return true;
  }
  if (!CFile::Lock(position, length)) return false;
  if (GetOpenType() & kShared) m_held.push_back({position.Value(), length.Value(), 1, false});
  return true;
}

void CEZFile::Lock(const CUDLong& position, const CUDLong& length) {
  if (!TryLock(position, length)) Raise(kPlaceEzLock, kMsgCannotLock, length.Low(), position);
}

void CEZFile::Unlock(const CUDLong& position, const CUDLong& length) {
  if (!IsOpen()) Raise(kPlaceEzUnlock, kMsgCannotUnlock, length.Low(), position);
  if (!(GetOpenType() & kShared)) return;
  Held* h = FindHeld(position.Value(), length.Value());
  if (h && h->count > 1) {
    --h->count;
    return;
  }
  if (h) m_held.erase(m_held.begin() + (h - m_held.data()));
  if (!CFile::Unlock(position, length)) {
    Raise(kPlaceEzUnlock, kMsgCannotUnlock, length.Low(), position);
  }
}

bool CEZFile::IsLock(const CUDLong& position, const CUDLong& length) {
  if (Overlaps(position.Value(), length.Value())) return true;
  return CFile::IsLock(position, length);
}

bool CEZFile::ChangeOpenType(uint16_t mode) {
  int old = -1;
  if (CFile::ReopenBeside(mode, &old) != 0) {
    // The old descriptor is still open, with every range it holds.
    if (!IsOpen()) CException::Throw(10, true, kPlaceEzReopen, kMsgCannotReopen, PathOf(*this));
    return false;
  }
  // The ranges move to the new descriptor before the old one closes, so no
  // other opener ever finds one free. Shared ones are simply taken again
  // (both descriptors may hold them); an exclusive one is first made shared
  // on the old descriptor, shared on the new one, and exclusive again once
  // the old descriptor is gone. A file no longer opened for sharing needs
  // no ranges: nobody else can write it.
  std::vector<Held> carried;
  if (GetOpenType() & kShared) {
    const int fd = GetFileHandle();
    for (const Held& h : m_held) {
      if (!h.shared) plat::LockRangeShared(old, h.position, h.length);
      if (plat::LockRangeShared(fd, h.position, h.length) == 0) carried.push_back(h);
    }
  }
  plat::CloseFile(old);
  m_held.clear();
  for (Held h : carried) {
    if (!h.shared && plat::LockRange(GetFileHandle(), h.position, h.length) != 0) {
      // Someone took the range shared in the moment between: it stays held
      // shared, which still keeps every writer out.
      h.shared = true;
    }
    m_held.push_back(h);
  }
  return true;
}

bool CEZFile::TryLockShared(const CUDLong& position, const CUDLong& length) {
  if (!IsOpen()) return false;
  if (Held* h = FindHeld(position.Value(), length.Value())) {
    ++h->count;
    return true;
  }
  if (!(GetOpenType() & kShared)) return true;
  if (plat::LockRangeShared(GetFileHandle(), position.Value(), length.Value()) != 0) return false;
  m_held.push_back({position.Value(), length.Value(), 1, true});
  return true;
}

bool CEZFile::IsHeld(const CUDLong& position, const CUDLong& length) {
  return FindHeld(position.Value(), length.Value()) != nullptr;
}

void CEZFile::Close() {
  m_held.clear();
  CFile::Close();
}

void CThread::Sleep(uint32_t milliseconds) { plat::Sleep(milliseconds); }
