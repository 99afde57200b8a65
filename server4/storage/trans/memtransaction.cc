#include "server4/storage/trans/memtransaction.h"

#include <cstring>

#include "server4/storage/storageerrors.h"
#include "server4/storage/trans/timeslice.h"
#include "shared/coding.h"
#include "shared/exception.h"

namespace {

const char kCommitStep[] = "MR-01-0";

// A deleted page links to the next deleted page right after its head.
constexpr unsigned kDeletedNext = kPageHeadSize;

uint32_t Stamp(const uint8_t* page) { return DecodeFixed32(page + kPageStamp); }
void SetStamp(uint8_t* page, uint32_t level) { EncodeFixed32(page + kPageStamp, level); }
uint32_t ChainNext(const uint8_t* page) { return DecodeFixed32(page + kDeletedNext); }
void SetChainNext(uint8_t* page, uint32_t next) { EncodeFixed32(page + kDeletedNext, next); }

// The level's tables of named addresses and streams (kept in memory only).
void CopyAddresses(CSubTransInfo* to, const CSubTransInfo* from) {
  for (const auto& entry : from->addresses) {
    if (entry.name == 0) continue;
    CSubTransInfo::Address* free = nullptr;
    bool done = false;
    for (auto& target : to->addresses) {
      if (target.name == entry.name) {
        target.page = entry.page;
        done = true;
        break;
      }
      if (!free && target.name == 0) free = &target;
    }
    if (!done && free) *free = entry;
  }
}

void CopyStreams(CSubTransInfo* to, const CSubTransInfo* from) {
  for (const auto& entry : from->streams) {
    if (entry.name == 0) continue;
    CSubTransInfo::Stream* free = nullptr;
    bool done = false;
    for (auto& target : to->streams) {
      if (target.name == entry.name) {
        target.handle = entry.handle;
        done = true;
        break;
      }
      if (!free && target.name == 0) free = &target;
    }
    if (!done && free) *free = entry;
  }
}

// Runs one step of a rollback: a failure there is dropped so that the level
// always comes off.
template <typename F>
void Quietly(F step) {
  try {
    step();
  } catch (const CException&) {
  }
}

}  // namespace

CMemTransaction::CMemTransaction(CTransaction* base) {
  m_fMemTransaction = 1;
  m_fReadOnly = 0;
  SetBaseTransaction(base);
}

CMemTransaction::~CMemTransaction() {
  // Whatever the unwinding writes goes into a level that is rolled back.
  Quietly([this] { StartSubTransaction(); });
  Quietly([this] { FirstLevelRolledBack(); });
  while (m_level > 0) Rollback(0);
}

CSubTransInfo* CMemTransaction::Open(uint16_t position) {
  if (!m_pCurrent) CException::Throw(3, false, position, kMsgNoLevel);
  return m_pCurrent;
}

void CMemTransaction::_CommitSpecific() {
  if (m_pCurrent && (m_pCurrent->flags & 1) && m_pParent) m_pParent->SetTitle(m_pCurrent->title);
  if (m_pCurrent) m_pCurrent->flags = 0;
}

int CMemTransaction::StartSubTransaction() {
  CSubTransInfo* info = new (HpDefaultHeap(), kHeapZeroFill) CSubTransInfo;
  try {
    info->previous = m_pCurrent;
    info->owner = _VMPCreateOwner(kVMPFlagsSwapped, 0);
    if (m_pCurrent) {
      info->deletedPages = m_pCurrent->deletedPages;
      CopyAddresses(info, m_pCurrent);
      CopyStreams(info, m_pCurrent);
    }
  } catch (...) {
    delete info;
    throw;
  }
  m_pCurrent = info;
  return ++m_level;
}

int CMemTransaction::Commit(COMPLETIONPROC procedure, intptr_t user) {
  // The first level has no level below to take its pages and tables: it
  // ends by a commit into the parent or a rollback.
  if (m_level < 2) CException::Throw(3, false, kPlaceMemCommit, kMsgFirstLevelCommit);
  CADisableShareObj quiet(this);
  CTransaction::Commit(procedure, user);
  CSubTransInfo* info = m_pCurrent;
  CSubTransInfo* below = info->previous;
  m_fCommitting = 1;
  try {
    if (info->changed) {
      VMPSetOwnerNotify(info->owner, this);
      VMPReviewOwnerPages(info->owner, 0);
      if (m_level == 2) {
        for (uint32_t page = info->deletedPages; page;) {
          uint8_t* bytes = _VMPLock(page);
          if (!bytes) break;
          const uint32_t next = ChainNext(bytes);
          VMPUnlock(page);
          info->deletedPages = next;
          _VMPFree(page);
          page = next;
        }
        info->deletedPages = 0;
      }
      CopyAddresses(below, info);
      CopyStreams(below, info);
      below->deletedPages = info->deletedPages;
      below->changed = 1;
    }
    // A title set at this level stays with the level it is committed into.
    if (info->flags & 1) {
      std::memcpy(below->title, info->title, sizeof(below->title));
      below->flags |= 1;
    }
    _VMPFreeOwnerPages(info->owner);
    VMPDestroyOwner(info->owner);
  } catch (...) {
    m_fCommitting = 0;
    throw;
  }
  m_fCommitting = 0;
  if (procedure) procedure(user, 100, kCommitStep);
  m_pCurrent = below;
  delete info;
  return --m_level;
}

void CMemTransaction::Notify(VMPNOTIFYDATA* data) {
  const uint32_t page = data->handle;
  if (m_fCommitting) {
    const uint16_t owner = m_pCurrent->previous->owner;
    if (uint8_t* bytes = _VMPLock(page)) {
      SetStamp(bytes, m_level - 1u);
      VMPUnlock(page);
    }
    if (VMPHasBackup(page)) {
      _VMPKeep(page, owner);
    } else {
      VMPChangeOwner(page, owner);
    }
  } else if (VMPHasBackup(page)) {
    _VMPRestore(page);
  }
}

int CMemTransaction::Rollback(int flags) {
  if (m_level == 0) return 0;
  CADisableShareObj quiet(this);
  Quietly([&] { CTransaction::Rollback(flags); });
  m_fCommitting = 0;
  CSubTransInfo* info = m_pCurrent;
  if (m_level == 1 || info->changed) {
    if (m_level == 1) Quietly([&] { FirstLevelRolledBack(); });
    if (m_level > 1) {
      Quietly([&] {
        VMPSetOwnerNotify(info->owner, this);
        VMPReviewOwnerPages(info->owner, 0);
      });
    }
    Quietly([&] { _VMPFreeOwnerPages(info->owner); });
  }
  m_pCurrent = info->previous;
  --m_level;
  Quietly([&] { VMPDestroyOwner(info->owner); });
  delete info;
  return m_level;
}

int CMemTransaction::CommitToParent(CParentCommit* sets, COMPLETIONPROC procedure, intptr_t user) {
  CADisableShareObj quiet(this);
  Open(kPlaceMemCommitToParent);
  if (!m_pParent) CException::Throw(1, false, kPlaceCommitNoParent, kMsgNoParent);
  // The open sets are stored at this level first: the extra level below
  // is always rolled back, and a commit that fails must leave them here.
  // This transaction's pages never become the parent's: its changes move
  // only through the sets and items handed in. Without them a changed level
  // is refused here, where ending it would drop the changes.
  if (!sets && m_pCurrent->changed) {
    CException::Throw(1, false, kPlaceMemCommitNothingMoves, kMsgCommitNothingMoves);
  }
  if (sets) sets->Prepare(this);
  const bool changed = m_pCurrent->changed != 0;
  {
    CASubTransaction extra(this);
    CTransaction::Commit(procedure, user);
    if (changed) {
      if (sets) sets->CommitIntoParent(this, procedure, user);
      SetIndexTerms(0);
    }
  }
  return Rollback(0);
}

uint32_t CMemTransaction::ReservePages(uint16_t* count) {
  *count = 1;
  PAGEHANDLE handle{};
  NewPage(&handle);
  ReleasePage(&handle);
  return handle.pageNumber;
}

void CMemTransaction::CancelPageReservation(uint32_t first, uint16_t count) {
  for (uint32_t i = 0; i < count; ++i) {
    PAGEHANDLE handle{};
    handle.pageNumber = first + i;
    GetPage(1, &handle);
    DeletePage(&handle);
  }
}

void CMemTransaction::NewPage(PAGEHANDLE* handle) {
  CSubTransInfo* info = Open(kPlaceMemNewPage);
  if (info->deletedPages) {
    handle->pageNumber = info->deletedPages;
    GetPage(1, handle);
    info->deletedPages = ChainNext(handle->pAddress);
  } else {
    const uint32_t page = _VMPAlloc(info->owner);
    handle->hPage = handle->pageNumber = page;
    handle->pAddress = _VMPLock(page);
  }
  std::memset(handle->pAddress, 0, kVMPPageSize);
  SetStamp(handle->pAddress, m_level);
  info->changed = 1;
}

void CMemTransaction::GetPage(int forWriting, PAGEHANDLE* handle) {
  if (m_pTimeObj) m_pTimeObj->CallTimeSlice();
  CSubTransInfo* info = Open(kPlaceMemGetPage);
  const uint32_t page = handle->pageNumber;
  uint8_t* bytes = page ? _VMPLock(page) : nullptr;
  if (!bytes) CException::Throw(1, false, kPlaceMemGetPage, kMsgNotTransactionPage, page);
  handle->hPage = page;
  handle->pAddress = bytes;
  if (!forWriting) return;
  if (Stamp(bytes) < m_level) {
    try {
      _VMPBackup(page, info->owner);
    } catch (...) {
      VMPUnlock(page);
      throw;
    }
    SetStamp(bytes, m_level);
  }
  info->changed = 1;
}

void CMemTransaction::ReleasePage(PAGEHANDLE* handle) { VMPUnlock(handle->hPage); }

void CMemTransaction::DeletePage(PAGEHANDLE* handle) {
  CSubTransInfo* info = Open(kPlaceMemGetPage);
  const uint32_t page = handle->hPage;
  handle->pAddress[0] = 1;
  handle->pAddress[1] = 0;
  if (VMPHasBackup(page)) {
    SetChainNext(handle->pAddress, info->deletedPages);
    info->deletedPages = page;
    VMPUnlock(page);
  } else {
    _VMPFree(page);
  }
  handle->pAddress = nullptr;
}

uint32_t CMemTransaction::GetAddress(YELLOW_NAME name) {
  if (!m_pCurrent || name == 0) return 0;
  for (const auto& entry : m_pCurrent->addresses) {
    if (entry.name == name) return entry.page;
  }
  return 0;
}

void CMemTransaction::SetAddress(YELLOW_NAME name, uint32_t page) {
  CSubTransInfo* info = Open(kPlaceMemSetAddress);
  CSubTransInfo::Address* free = nullptr;
  for (auto& entry : info->addresses) {
    if (entry.name == name) {
      free = &entry;
      break;
    }
    if (!free && entry.name == 0) free = &entry;
  }
  if (!free) CException::Throw(1, false, kPlaceMemAddressFull, kMsgTableFull, name);
  free->name = name;
  free->page = page;
  // A level whose only change is an address still passes it on.
  info->changed = 1;
}

VHANDLE CMemTransaction::GetStream(YELLOW_STREAM name) {
  if (!m_pCurrent || name == 0) return g_vhNull;
  for (const auto& entry : m_pCurrent->streams) {
    if (entry.name == name) return entry.handle;
  }
  return g_vhNull;
}

void CMemTransaction::SetStream(YELLOW_STREAM name, const VHANDLE& handle) {
  CSubTransInfo* info = Open(kPlaceMemSetStream);
  CSubTransInfo::Stream* free = nullptr;
  for (auto& entry : info->streams) {
    if (entry.name == name) {
      free = &entry;
      break;
    }
    if (!free && entry.name == 0) free = &entry;
  }
  if (!free) CException::Throw(1, false, kPlaceMemStreamFull, kMsgTableFull, name);
  free->name = name;
  free->handle = handle;
  info->changed = 1;
}

char* CMemTransaction::GetTitle(char* buffer) {
  if (m_pCurrent && (m_pCurrent->flags & 1)) {
    std::memcpy(buffer, m_pCurrent->title, kMemTitleSize);
    return buffer;
  }
  if (m_pParent) return m_pParent->GetTitle(buffer);
  buffer[0] = 0;
  return buffer;
}

void CMemTransaction::SetTitle(const char* title) {
  CSubTransInfo* info = Open(kPlaceMemSetTitle);
  std::memset(info->title, 0, sizeof(info->title));
  std::memcpy(info->title, title, strnlen(title, kMemTitleSize - 1));
  info->flags |= 1;
}

LanguageInfo* CMemTransaction::GetLanguageInfo() {
  return m_pParent ? m_pParent->GetLanguageInfo() : nullptr;
}
