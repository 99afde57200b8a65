#include "server4/storage/trans/transaction.h"

#include "server4/storage/page/pagecache.h"
#include "server4/storage/storageerrors.h"
#include "server4/storage/trans/timeslice.h"
#include "server4/storage/trans/transhooks.h"
#include "shared/exception.h"

namespace {
TRANSITEMHOOKS s_itemHooks = {};
TRANSSETHOOKS s_setHooks = {};
}  // namespace

void TransactionItemHooks(const TRANSITEMHOOKS& hooks) { s_itemHooks = hooks; }
const TRANSITEMHOOKS& TransactionItemHooks() { return s_itemHooks; }
void TransactionSetHooks(const TRANSSETHOOKS& hooks) { s_setHooks = hooks; }
const TRANSSETHOOKS& TransactionSetHooks() { return s_setHooks; }

CTransaction::CTransaction() : m_pBase(this) {}

CTransaction::~CTransaction() = default;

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

void CTransaction::DropCaches() {
  if (s_setHooks.dropCaches) s_setHooks.dropCaches(this);
}

void CTransaction::FlushOpenSets() {
  if (s_setHooks.flushOpenSets) s_setHooks.flushOpenSets(this);
}

void CTransaction::DeleteOpenSets() {
  if (s_setHooks.deleteOpenSets) s_setHooks.deleteOpenSets(this);
}

void CTransaction::_CommitToParent(COMPLETIONPROC procedure, intptr_t user) {
  if (!m_pParent) CException::Throw(1, false, kPlaceCommitNoParent, kMsgNoParent);
  // Without the set layer the local sets could not follow the items: the
  // commit is refused rather than done in part.
  if (!s_setHooks.commitToParent) {
    CException::Throw(1, false, kPlaceCommitToParent, kMsgCommitToParent);
  }
  s_setHooks.commitToParent(this, procedure, user);
}

uint16_t CTransaction::GetPageLockCount(PAGEHANDLE* handle) { return VMPLockCount(handle->hPage); }
