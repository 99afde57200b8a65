#include "server4/storage/trans/transaction.h"

#include "server4/storage/page/pagecache.h"
#include "server4/storage/trans/timeslice.h"

// Filled by the layers above at load, before any transaction exists.
PAGEFLUSHPROC CTransaction::sm_pfnFlushing[256] = {};

CTransaction::CTransaction() : m_pBase(this) {}

CTransaction::~CTransaction() = default;

void CTransaction::OnPageFlush(PAGEFLUSHPROC hook, uint8_t kind) { sm_pfnFlushing[kind] = hook; }

int CTransaction::Commit(COMPLETIONPROC, intptr_t) {
  FlushCache();
  return 0;
}

int CTransaction::Rollback(int) {
  FlushCache();
  if (m_pRollbackNotify) m_pRollbackNotify->TransactionRolledBack();
  return 0;
}

void CTransaction::FlushCache() {
  if (m_pBase == nullptr || m_pBase == this) {
    CADisableShareObj quiet(this);
    DropCaches();
  } else {
    // Stored sets go through the base transaction.
    CASubTransaction level(m_pBase);
    DropCaches();
    level.Commit();
  }
}

ShareTime* CTransaction::setTimeObj(ShareTime* object) {
  ShareTime* old = m_pTimeObj;
  for (CTransaction* t = this; t; t = t->m_pParent) t->m_pTimeObj = object;
  return old;
}

uint16_t CTransaction::GetPageLockCount(PAGEHANDLE* handle) { return VMPLockCount(handle->hPage); }
