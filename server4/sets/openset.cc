/*
 * Takes records in any order and keeps them in a sorted working set. A record above the last one
 * is appended while the set is unflushed; other changes flush it, copy it around the record into a
 * new set and swap that in. Construct has to come first, because adding and flushing work on the
 * set it makes.
 */
#include "server4/sets/openset.h"

#include "server4/sets/seterrors.h"
#include "shared/autodelete.h"
#include "shared/exception.h"

namespace {

Set* NewWorkingSet(CTransaction* transaction, int16_t release) {
  Set* s = new Set;
  if (!s) CException::Throw(1, false, kPlaceOpenMemory, kMsgOutOfMemory);
  TAIAutoDelete<Set> hold(s);
  s->InitNew(transaction);
  s->setRelease(release);
  return hold.Cancel();
}

}  // namespace

void COpenSet::Construct(CTransaction* transaction) {
  m_transaction = transaction;
  delete m_set;
  m_set = nullptr;
  m_set = NewWorkingSet(transaction, m_release);
  m_flushed = 0;
  m_last.SetNull();
}

void COpenSet::setRelease(int16_t release) {
  m_release = release;
  if (m_set) m_set->setRelease(release);
}

void COpenSet::Add(const CTumbler* t) {
  if (!m_flushed && (m_last.IsNull() || *t > m_last)) {
    m_set->Write(t);
    m_last = *t;
    return;
  }
  if (!m_last.IsNull() && *t == m_last) return;
  Rewrite(t, true);
}

void COpenSet::Remove(const CTumbler* t) { Rewrite(t, false); }

void COpenSet::Rewrite(const CTumbler* t, bool add) {
  Flush();
  TAIAutoDelete<Set> fresh(NewWorkingSet(m_transaction, m_release));
  Set* s = fresh.Get();
  Set* old = m_set;
  old->Reset();
  const int r = s->CopyLess(old, t);
  if (add) {
    // Adding 3 to {1, 2, 4} has copied 1 and 2 by now; 3 is written here and the later Copy
    // appends 4.
    if (r != 0 || old->atEnd()) s->Write(t);
  } else if (r == 0 && !old->atEnd()) {
    old->SeekForward(1);
  }
  s->Copy(old);
  m_last.SetNull();
  // Removing the sole member leaves m_last null, so the next Add appends whatever its value.
  if (s->Appended() != 0) s->GetCurrent(&m_last);
  delete old;
  m_set = fresh.Cancel();
  m_flushed = 0;
}

void COpenSet::Flush() {
  if (m_flushed) return;
  m_set->flush();
  m_flushed = 1;
}

Set* COpenSet::GetSet() {
  Flush();
  return m_set;
}
