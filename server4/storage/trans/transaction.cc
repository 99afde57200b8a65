/*
 * Holds the behaviour that the kinds of transaction share: Commit and Rollback flush the caches
 * first, and the flush is passed on to the local-set state when one is attached.
 */
#include "server4/storage/trans/transaction.h"

#include "server4/storage/page/pagecache.h"
#include "server4/storage/storageerrors.h"
#include "server4/storage/trans/timeslice.h"
#include "shared/exception.h"

CTransaction::CTransaction() : m_pBase(this) {}

CTransaction::~CTransaction() = default;

int CTransaction::Commit(COMPLETIONPROC, intptr_t) {
  FlushCache();
  return 0;
}

int CTransaction::Rollback(int) {
  FlushCache();
  // Comes after the flush, so the listener is called once the set state has heard that its caches
  // go.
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
    // If this raises, the level is still uncommitted and its destructor rolls the base back.
    DropCaches();
    level.Commit();
  }
}

ShareTime* CTransaction::setTimeObj(ShareTime* object) {
  ShareTime* old = m_pTimeObj;
  for (CTransaction* t = this; t; t = t->m_pParent) t->m_pTimeObj = object;
  return old;
}

void CTransaction::DropCaches() {
  if (m_pSetState) m_pSetState->CachesFlushed(this);
}

void CTransaction::FirstLevelRolledBack() {
  if (m_pSetState) m_pSetState->FirstLevelRolledBack(this);
}

uint16_t CTransaction::GetPageLockCount(PAGEHANDLE* handle) { return VMPLockCount(handle->hPage); }
