// The stack allocator's page changes.
#include "shared/stackmem.h"

#include "shared/errors.h"
#include "shared/exception.h"

CStackNoDealloc::~CStackNoDealloc() {
  HpFree(m_pSpare);
  for (char* page = m_pCurrent; page;) {
    char* previous = HeaderOf(page)->previous;
    HpFree(page);
    page = previous;
  }
}

void* CStackNoDealloc::AllocateFromNew(size_t size) {
  const size_t needed = Round(size);
  const size_t pageBytes = needed > kPageSize - kPageHeader ? kPageHeader + needed : kPageSize;
  char* page;
  size_t pageSize;
  if (m_pSpare && HeaderOf(m_pSpare)->size >= pageBytes) {
    page = m_pSpare;
    pageSize = HeaderOf(m_pSpare)->size;
    m_pSpare = nullptr;
  } else {
    page = static_cast<char*>(HpAlloc(m_pHeap, pageBytes, 0));  // raises when out of memory
    // A replaced handler gave up.
    if (!page) CException::Throw(1, false, kPlaceStackNoPage, kMsgOutOfMemory);
    pageSize = pageBytes;
  }
  PageHeader* header = HeaderOf(page);
  header->previous = m_pCurrent;
  header->previousTop = m_pTop;
  header->size = pageSize;
  m_pCurrent = page;
  m_pBottom = page + kPageHeader;
  m_pLimit = page + pageSize;
  m_pTop = m_pLimit - needed;
  return m_pTop;
}

void CStackNoDealloc::PopPage() {
  char* previous = PreviousPage();
  if (!previous) return;
  PageHeader* header = HeaderOf(m_pCurrent);
  HpFree(m_pSpare);
  m_pSpare = m_pCurrent;
  m_pCurrent = previous;
  m_pTop = header->previousTop;
  m_pBottom = previous + kPageHeader;
  m_pLimit = previous + HeaderOf(previous)->size;
}
