/*
 * Chains elements that belong to the caller through the one link each carries, so an element can
 * be in one list at a time. The tail pointer lets append work without a walk, while removal and
 * searches go from the head. Both end pointers are null when the list is empty, and each change
 * has to keep them in step.
 */
#include "server3/storage/aslist.h"

namespace v3 {

void ASList::append(ASListElement* e) {
  e->m_next = nullptr;
  if (m_last)
    m_last->m_next = e;
  else
    m_first = e;
  m_last = e;
}

void ASList::prepend(ASListElement* e) {
  e->m_next = m_first;
  m_first = e;
  if (!m_last) m_last = e;
}

bool ASList::remove(ASListElement* e) {
  ASListElement* prev = nullptr;
  for (ASListElement* p = m_first; p; prev = p, p = p->m_next) {
    if (p != e) continue;
    if (prev)
      prev->m_next = p->m_next;
    else
      m_first = p->m_next;
    // Removing the tail makes its predecessor the tail; for a sole element prev is null, so both
    // ends become null.
    if (m_last == p) m_last = prev;
    p->m_next = nullptr;
    return true;
  }
  return false;
}

void ASList::flush() {
  for (ASListElement* p = m_first; p;) {
    // Read before the link is cleared, or the walk would end at the first element.
    ASListElement* next = p->m_next;
    p->m_next = nullptr;
    p = next;
  }
  m_first = m_last = nullptr;
}

uint16_t ASList::count() const {
  uint16_t n = 0;
  for (ASListElement* p = m_first; p; p = p->m_next) ++n;
  return n;
}

uint16_t ASList::forEach(Visit function, void* argument) const {
  uint16_t n = 0;
  for (ASListElement* p = m_first; p;) {
    ASListElement* next = p->m_next;  // the visit may unlink p
    function(p, argument);
    ++n;
    p = next;
  }
  return n;
}

bool ASList::isMember(const ASListElement* e) const {
  for (ASListElement* p = m_first; p; p = p->m_next) {
    if (p == e) return true;
  }
  return false;
}

ASListElement* ASList::firstThat(Test test, void* argument) const {
  for (ASListElement* p = m_first; p; p = p->m_next) {
    if (test(p, argument)) return p;
  }
  return nullptr;
}

ASListElement* ASList::lastThat(Test test, void* argument) const {
  ASListElement* found = nullptr;
  for (ASListElement* p = m_first; p; p = p->m_next) {
    if (test(p, argument)) found = p;
  }
  return found;
}

}  // namespace v3
