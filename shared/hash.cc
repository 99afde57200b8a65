// The chained hash table, its iterator and the text hash functions.
#include "shared/hash.h"

#include <cstring>

#include "shared/heap.h"

CHash::~CHash() { HpFree(m_ppBuckets); }

bool CHash::Construct(uint32_t count, CompareProc compare) {
  HpFree(m_ppBuckets);
  m_ppBuckets = nullptr;
  m_ulCount = 0;
  m_pfnCompare = compare;
  if (count == 0) return false;
  m_ppBuckets = static_cast<CHashItem**>(
      HpAlloc(nullptr, size_t{count} * sizeof(CHashItem*), kHeapZeroFill | kHeapReturnNull));
  if (!m_ppBuckets) return false;
  m_ulCount = count;
  return true;
}

bool CHash::Construct(void* buffer, size_t bytes, CompareProc compare) {
  if (buffer != m_ppBuckets) HpFree(m_ppBuckets);
  m_ppBuckets = static_cast<CHashItem**>(buffer);
  const size_t count = buffer ? bytes / sizeof(CHashItem*) : 0;
  m_ulCount = count > UINT32_MAX ? UINT32_MAX : static_cast<uint32_t>(count);
  m_pfnCompare = compare;
  if (m_ulCount) std::memset(buffer, 0, size_t{m_ulCount} * sizeof(CHashItem*));
  return m_ulCount != 0;
}

void CHash::Add(CHashItem* item) {
  if (!IsUsable() || !item) return;
  CHashItem*& head = m_ppBuckets[BucketOf(item->m_ulHash)];
  item->m_pPrev = nullptr;
  item->m_pNext = head;
  if (head) head->m_pPrev = item;
  head = item;
}

CHashItem* CHash::MoveToFront(uint32_t bucket, CHashItem* item) {
  CHashItem*& head = m_ppBuckets[bucket];
  if (head == item) return item;
  item->m_pPrev->m_pNext = item->m_pNext;
  if (item->m_pNext) item->m_pNext->m_pPrev = item->m_pPrev;
  item->m_pPrev = nullptr;
  item->m_pNext = head;
  head->m_pPrev = item;
  head = item;
  return item;
}

CHashItem* CHash::Find(CHashItem* item) {
  if (!IsUsable() || !item) return nullptr;
  const uint32_t bucket = BucketOf(item->m_ulHash);
  for (CHashItem* c = m_ppBuckets[bucket]; c; c = static_cast<CHashItem*>(c->m_pNext)) {
    if (c->m_ulHash == item->m_ulHash && m_pfnCompare(item, c) == 0) {
      return MoveToFront(bucket, c);
    }
  }
  return nullptr;
}

CHashItem* CHash::Find(uint32_t hash, FindProc find, void* user) {
  if (!IsUsable()) return nullptr;
  const uint32_t bucket = BucketOf(hash);
  for (CHashItem* c = m_ppBuckets[bucket]; c; c = static_cast<CHashItem*>(c->m_pNext)) {
    if (c->m_ulHash == hash && find(c, user) == 0) return MoveToFront(bucket, c);
  }
  return nullptr;
}

void CHash::Detach(CHashItem* item) {
  if (!IsUsable() || !item) return;
  CHashItem*& head = m_ppBuckets[BucketOf(item->m_ulHash)];
  if (item->m_pPrev) {
    item->m_pPrev->m_pNext = item->m_pNext;
  } else if (head == item) {
    head = static_cast<CHashItem*>(item->m_pNext);
  } else {
    return;  // not linked into this table
  }
  if (item->m_pNext) item->m_pNext->m_pPrev = item->m_pPrev;
  item->m_pPrev = item->m_pNext = nullptr;
}

void CHash::Remove(CHashItem* item) {
  Detach(item);
  delete item;
}

void CHash::DetachAll() {
  if (IsUsable()) std::memset(m_ppBuckets, 0, size_t{m_ulCount} * sizeof(CHashItem*));
}

CHashItem* CHash::DetachList() {
  CHashItem* first = nullptr;
  CHashItem* last = nullptr;
  for (uint32_t bucket = 0; bucket < m_ulCount; ++bucket) {
    CHashItem* chain = m_ppBuckets[bucket];
    if (!chain) continue;
    m_ppBuckets[bucket] = nullptr;
    if (last) {
      last->m_pNext = chain;
      chain->m_pPrev = last;
    } else {
      first = chain;
    }
    last = chain;
    while (last->m_pNext) last = static_cast<CHashItem*>(last->m_pNext);
  }
  return first;
}

CHashItem* CHashIterator::LastOfChain(CHashItem* item) {
  while (item && item->m_pNext) item = Next(item);
  return item;
}

void CHashIterator::Construct(CHash* hash) {
  m_pHash = hash;
  m_ulFirst = m_ulLast = kNone;
  const uint32_t count = hash ? hash->BucketCount() : 0;
  for (uint32_t bucket = 0; bucket < count; ++bucket) {
    if (!hash->Bucket(bucket)) continue;
    if (m_ulFirst == kNone) m_ulFirst = bucket;
    m_ulLast = bucket;
  }
  ToFirst();
}

void CHashIterator::ToFirst() {
  m_ulBucket = m_ulFirst;
  m_pCurrent = m_ulFirst == kNone ? nullptr : m_pHash->Bucket(m_ulFirst);
}

void CHashIterator::ToLast() {
  m_ulBucket = m_ulLast;
  m_pCurrent = m_ulLast == kNone ? nullptr : LastOfChain(m_pHash->Bucket(m_ulLast));
}

CHashIterator& CHashIterator::operator++() {
  if (!m_pCurrent) return *this;
  if (m_pCurrent->m_pNext) {
    m_pCurrent = Next(m_pCurrent);
    return *this;
  }
  m_pCurrent = nullptr;
  while (m_ulBucket < m_ulLast) {
    ++m_ulBucket;
    if (CHashItem* head = m_pHash->Bucket(m_ulBucket)) {
      m_pCurrent = head;
      break;
    }
  }
  return *this;
}

CHashIterator& CHashIterator::operator--() {
  if (!m_pCurrent) return *this;
  if (m_pCurrent->m_pPrev) {
    m_pCurrent = Prev(m_pCurrent);
    return *this;
  }
  m_pCurrent = nullptr;
  while (m_ulBucket > m_ulFirst && m_ulBucket != kNone) {
    --m_ulBucket;
    if (CHashItem* head = m_pHash->Bucket(m_ulBucket)) {
      m_pCurrent = LastOfChain(head);
      break;
    }
  }
  return *this;
}

void CHashIterator::SkipTo(CHashItem* item) {
  m_pCurrent = item;
  m_ulBucket = (item && m_pHash && m_pHash->IsUsable()) ? item->m_ulHash % m_pHash->BucketCount()
                                                        : kNone;
}

bool CHashIterator::AtFirst() const {
  return m_pCurrent && m_ulBucket == m_ulFirst && !m_pCurrent->m_pPrev;
}

bool CHashIterator::AtLast() const {
  return m_pCurrent && m_ulBucket == m_ulLast && !m_pCurrent->m_pNext;
}

uint32_t DataHash(const void* data, size_t count) {
  const auto* bytes = static_cast<const unsigned char*>(data);
  uint32_t h = 0;
  for (size_t i = 0; i < count; ++i) {
    h = (h << 4) + bytes[i];
    const uint32_t g = h & 0xF0000000u;
    if (g) h ^= g >> 24;
    h &= ~g;
  }
  return h;
}

uint32_t DefaultHash(const char* text) { return text ? DataHash(text, std::strlen(text)) : 0; }
