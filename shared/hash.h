// CHash: a chained hash table of CHashItem elements. Each item carries its own
// 32-bit hash value and is linked into one bucket chain, newest or most
// recently found first. The table owns its bucket array but not its items
// (Remove deletes one on request). Not safe to share between threads without
// a lock; CHashIterator walks a table that does not change meanwhile.
#pragma once

#include <cstddef>
#include <cstdint>

#include "shared/lists.h"

class CHashItem : public CBNode {
 public:
  CHashItem() = default;
  explicit CHashItem(uint32_t hash) : m_ulHash(hash) {}
  // Virtual, so that CHash::Remove deletes the whole item.
  virtual ~CHashItem() = default;

  uint32_t m_ulHash = 0;
};

class CHash {
 public:
  // Returns 0 when the two items are equal.
  using CompareProc = int (*)(CHashItem* a, CHashItem* b);
  // Returns 0 for the item sought.
  using FindProc = int (*)(CHashItem* candidate, void* user);

  CHash() = default;
  ~CHash();
  CHash(const CHash&) = delete;
  CHash& operator=(const CHash&) = delete;

  // `count` zero-filled buckets from the default heap. Out of memory leaves
  // the table unusable (no buckets) and returns false.
  bool Construct(uint32_t count, CompareProc compare);
  // The caller's heap block `buffer` of `bytes` bytes becomes the bucket
  // array (one pointer a bucket); the table frees it when destroyed.
  bool Construct(void* buffer, size_t bytes, CompareProc compare);
  // Forgets the bucket array without freeing it (a block of the caller's
  // own, such as an arena's): the table has no buckets until constructed
  // again.
  void Forget() {
    m_ppBuckets = nullptr;
    m_ulCount = 0;
  }
  // False when the table has no buckets: then Add does nothing and Find
  // finds nothing.
  bool IsUsable() const { return m_ulCount != 0; }

  // Puts the item at the front of its bucket chain.
  void Add(CHashItem* item);
  // The item equal to `item` (same hash value, compare gives 0), moved to the
  // front of its chain; null when none.
  CHashItem* Find(CHashItem* item);
  // The same with a hash value and a callback.
  CHashItem* Find(uint32_t hash, FindProc find, void* user);
  // Unlinks the item and clears its links.
  void Detach(CHashItem* item);
  // Detaches the item and deletes it.
  void Remove(CHashItem* item);
  // Empties every bucket without touching the items.
  void DetachAll();
  // Links every chain, bucket by bucket, into one chain, empties the buckets
  // and returns the chain's first item.
  CHashItem* DetachList();

  uint32_t BucketCount() const { return m_ulCount; }
  CHashItem* Bucket(uint32_t index) const { return m_ppBuckets[index]; }

 private:
  uint32_t BucketOf(uint32_t hash) const { return hash % m_ulCount; }
  CHashItem* MoveToFront(uint32_t bucket, CHashItem* item);

  CHashItem** m_ppBuckets = nullptr;
  uint32_t m_ulCount = 0;
  CompareProc m_pfnCompare = nullptr;
};

// Walks a hash table bucket by bucket, each chain from its front.
class CHashIterator {
 public:
  enum : uint32_t { kNone = 0xFFFFFFFF };

  CHashIterator() = default;
  explicit CHashIterator(CHash* hash) { Construct(hash); }

  // Finds the first and last non-empty buckets and stands on the first item.
  void Construct(CHash* hash);
  void ToFirst();
  void ToLast();
  CHashIterator& operator++();
  CHashIterator& operator--();
  // Makes `item`, an item of the table, the current one.
  void SkipTo(CHashItem* item);
  bool AtFirst() const;
  bool AtLast() const;
  // The current item, or null when there is none.
  CHashItem* Current() const { return m_pCurrent; }

 private:
  static CHashItem* Next(CHashItem* item) { return static_cast<CHashItem*>(item->m_pNext); }
  static CHashItem* Prev(CHashItem* item) { return static_cast<CHashItem*>(item->m_pPrev); }
  static CHashItem* LastOfChain(CHashItem* item);

  CHash* m_pHash = nullptr;
  CHashItem* m_pCurrent = nullptr;
  uint32_t m_ulBucket = kNone;
  uint32_t m_ulFirst = kNone;
  uint32_t m_ulLast = kNone;
};

// ELF hash of a zero-terminated text (0 for null) and of `count` bytes.
uint32_t DefaultHash(const char* text);
uint32_t DataHash(const void* data, size_t count);
