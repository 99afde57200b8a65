// CSetCache: the recently built record sets of one open corpus, at most 20,
// looked up by a key whose kind says what the set stands for. Find hands a
// cached set to the caller, who owns it until giving it back with Add; while
// it is out, the element stays (keeping its key) and a second Find under the
// key answers null. The least recently used element goes when a 21st is
// added. The cache owns its elements, their sets and their key copies; it is
// used by the task that works on the corpus, without a lock.
//
// Key kinds:
//   1  a query-tree node (CSetCacheNode), for its hit set
//   2  a query-tree node with a text (SETCACHENODETEXT)
//   3  a level id (tagCRPID), for the level's range set (CRangeSet)
//   4  a level id, for a plain set
//   5  a level id, for a smart set (CSmartSet)
//   6  a tumbler (CTumbler), for a heading's set
#pragma once

#include <cstdint>

#include "arbor_types.h"
#include "shared/heap.h"
#include "shared/lists.h"

class CBasicSet;
class CRangeSet;
class CSmartSet;
class CTumbler;

enum : uint16_t {
  kSetCacheNode = 1,
  kSetCacheNodeText = 2,
  kSetCacheRange = 3,
  kSetCachePlain = 4,
  kSetCacheSmart = 5,
  kSetCacheTumbler = 6,
};

// What the cache asks of a query-tree node that keys a set: the query
// tree's node class implements it.
class CSetCacheNode {
 public:
  virtual ~CSetCacheNode() = default;
  // A copy of the node, its hit set cleared, for the cache to keep (deleted
  // through this class); null when there is no memory.
  virtual CSetCacheNode* CopyKey() const = 0;
  // True when the two nodes stand for the same set.
  virtual bool IsEqualKey(const CSetCacheNode& other) const = 0;
};

// The key of kind 2: a node and a text, which compare ignoring case.
struct SETCACHENODETEXT {
  const CSetCacheNode* node;
  const char* text;
};

class CSetCacheElement : public CHeapObject, public CBNode {
 public:
  CSetCacheElement() = default;
  ~CSetCacheElement();
  CSetCacheElement(const CSetCacheElement&) = delete;
  CSetCacheElement& operator=(const CSetCacheElement&) = delete;

  // With a set: keeps a copy of the key and the set. A kind outside 1 to 6
  // deletes the set and leaves the kind 0. Without a set: a probe that
  // refers to the caller's key for comparing. Out of memory for the copy
  // raises code 1, message 101, and deletes the set.
  void Construct(unsigned kind, const void* key, CBasicSet* set);
  // Same kind and equal keys.
  bool operator==(const CSetCacheElement& other) const;
  // Hands the set over, reset to its first member; null when it is out.
  CBasicSet* GetSet();
  // Deletes the held set and takes this one.
  void SetSet(CBasicSet* set);
  uint16_t GetKind() const { return m_kind; }
  bool HoldsSet() const { return m_pSet != nullptr; }

 private:
  void CopyKey(const void* key);

  uint16_t m_kind = 0;
  CBasicSet* m_pSet = nullptr;
  const void* m_pKey = nullptr;
  uint16_t m_fOwnsKey = 0;
};

class CSetCache {
 public:
  enum : uint32_t { kMaxElements = 20 };

  CSetCache() = default;
  ~CSetCache() { Flush(); }
  CSetCache(const CSetCache&) = delete;
  CSetCache& operator=(const CSetCache&) = delete;

  // The set cached under the key, reset, now the caller's; null when none
  // is cached or it is out with another caller. A match becomes the most
  // recently used element either way.
  CBasicSet* Find(unsigned kind, const void* key);
  // Gives `set` to the cache under the key: an element of an equal key
  // deletes the set it holds and keeps this one in its place; otherwise a
  // new most recently used element is made and the least recently used one
  // goes past kMaxElements. The cache takes the set in every case (deleting
  // it when the kind is unknown or the key cannot be copied); a null set is
  // ignored.
  void Add(unsigned kind, const void* key, CBasicSet* set);
  // Deletes every element with its set and key.
  void Flush();
  uint32_t Count() const { return m_elements.NumberOfItems(); }

  // Typed forms; each Find stores the set (or null) and says whether there
  // was one.
  bool Find(const tagCRPID* level, CSmartSet** set);
  void Add(const tagCRPID* level, CSmartSet* set);
  bool Find(const tagCRPID* level, CBasicSet** set);
  void Add(const tagCRPID* level, CBasicSet* set);
  bool Find(const tagCRPID* level, CRangeSet** set);
  void Add(const tagCRPID* level, CRangeSet* set);
  bool Find(const CSetCacheNode* node, CBasicSet** set);
  void Add(const CSetCacheNode* node, CBasicSet* set);
  bool Find(const CSetCacheNode* node, const char* text, CBasicSet** set);
  void Add(const CSetCacheNode* node, const char* text, CBasicSet* set);
  bool Find(const CTumbler* heading, CBasicSet** set);
  void Add(const CTumbler* heading, CBasicSet* set);

 private:
  // The most recently used element equal to the key, or null.
  CSetCacheElement* Lookup(unsigned kind, const void* key) const;

  TDList<CSetCacheElement> m_elements;  // least recently used first
};
