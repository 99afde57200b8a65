// Intrusive lists: linking, finding and sorting.
#include "shared/lists.h"

void CDList::LinkBefore(CBNode* before, CBNode* node) {
  node->m_pNext = before;
  node->m_pPrev = before->m_pPrev;
  before->m_pPrev->m_pNext = node;
  before->m_pPrev = node;
  ++m_count;
}

void CDList::Remove(CBNode* node) {
  if (!node || node == &m_head || !node->m_pNext || !node->m_pPrev) return;
  node->m_pPrev->m_pNext = node->m_pNext;
  node->m_pNext->m_pPrev = node->m_pPrev;
  node->m_pPrev = node->m_pNext = nullptr;
  --m_count;
}

CBNode* CDList::GetHead() {
  if (IsEmpty()) return nullptr;
  CBNode* node = m_head.m_pNext;
  Remove(node);
  return node;
}

bool CDList::IsMember(const CBNode* node) const {
  if (node == &m_head) return true;
  for (const CBNode* n = m_head.m_pNext; n != &m_head; n = n->m_pNext) {
    if (n == node) return true;
  }
  return false;
}

CBNode* CDList::Find(FindProc find, void* user) const {
  for (CBNode* n = m_head.m_pNext; n != &m_head; n = n->m_pNext) {
    if (find(n, user) == 0) return n;
  }
  return nullptr;
}

void CDList::TakeChain(CDList& from) {
  if (from.IsEmpty()) {
    Clear();
    return;
  }
  m_head.m_pNext = from.m_head.m_pNext;
  m_head.m_pPrev = from.m_head.m_pPrev;
  m_head.m_pNext->m_pPrev = &m_head;
  m_head.m_pPrev->m_pNext = &m_head;
  m_count = from.m_count;
  from.Clear();
}

void CDList::Sort(CompareProc compare, void* user) {
  CSDList sorted(compare, user);
  while (CBNode* node = GetHead()) sorted.Add(node);
  sorted.FixupHeadPtr(*this);
}

void CSDList::Add(CBNode* node) {
  CBNode* e = m_head.m_pNext;
  while (e != &m_head && m_pfnCompare(e, node, m_pUser) <= 0) e = e->m_pNext;
  LinkBefore(e, node);
}

void CSDList::FixupHeadPtr(CDList& list) { list.TakeChain(*this); }
