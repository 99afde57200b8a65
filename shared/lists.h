// Intrusive doubly linked lists: CBNode is the base of every element, CDList
// a circular list whose sentinel is the list object itself. A node is linked
// into one list at a time and is not owned by it: the list never deletes its
// nodes. Lists are not safe to share between threads without a lock.
#pragma once

#include <cstdint>

class CBNode {
 public:
  CBNode() = default;
  // A copied node is not linked anywhere.
  CBNode(const CBNode&) : CBNode() {}
  CBNode& operator=(const CBNode&) { return *this; }
  ~CBNode() = default;

  CBNode* m_pPrev = nullptr;
  CBNode* m_pNext = nullptr;
};

class CDList {
 public:
  // Returns 0 for the node sought.
  using FindProc = int (*)(CBNode* node, void* user);
  // Greater than 0 when `a` belongs after `b`.
  using CompareProc = int (*)(CBNode* a, CBNode* b, void* user);

  CDList() { Clear(); }
  CDList(const CDList&) = delete;
  CDList& operator=(const CDList&) = delete;

  void Add(CBNode* node) { AddAtTail(node); }
  void AddAtTail(CBNode* node) { LinkBefore(&m_head, node); }
  void AddAtHead(CBNode* node) { LinkBefore(m_head.m_pNext, node); }
  // Links `node` just ahead of `before`, a node of this list.
  void AddBefore(CBNode* before, CBNode* node) { LinkBefore(before, node); }
  // Unlinks a node of this list and clears its links; an unlinked node is
  // left alone.
  void Remove(CBNode* node);
  // Removes and returns the first node; null when the list is empty.
  CBNode* GetHead();
  // The first node without removing it; null when the list is empty.
  CBNode* PeekHead() const { return IsEmpty() ? nullptr : m_head.m_pNext; }
  CBNode* PeekTail() const { return IsEmpty() ? nullptr : m_head.m_pPrev; }
  bool IsEmpty() const { return m_head.m_pNext == &m_head; }
  uint32_t NumberOfItems() const { return m_count; }
  // True for the list's own sentinel and for every node linked into it.
  bool IsMember(const CBNode* node) const;
  // The first node for which `find` returns 0, or null.
  CBNode* Find(FindProc find, void* user) const;
  // Stable sort: nodes that compare equal keep their order.
  void Sort(CompareProc compare, void* user);

  // The sentinel, for walking: the first node is Sentinel()->m_pNext and the
  // walk ends on reaching Sentinel() again.
  const CBNode* Sentinel() const { return &m_head; }

 protected:
  friend class CSDList;

  void Clear() {
    m_head.m_pPrev = m_head.m_pNext = &m_head;
    m_count = 0;
  }
  void LinkBefore(CBNode* before, CBNode* node);
  // Takes over every node of `from`, which is left empty; this list's own
  // nodes are forgotten.
  void TakeChain(CDList& from);

  CBNode m_head;
  uint32_t m_count = 0;
};

// A list kept in the order of its comparison: Add inserts a node after every
// node that does not compare greater than it.
class CSDList : public CDList {
 public:
  CSDList(CompareProc compare, void* user) : m_pfnCompare(compare), m_pUser(user) {}

  void Add(CBNode* node);
  // Moves this list's nodes, in order, into `list` in place of its own.
  void FixupHeadPtr(CDList& list);
  using CDList::Find;

 private:
  CompareProc m_pfnCompare;
  void* m_pUser;
};

// A list of T nodes (T derives from CBNode) with typed access and callbacks.
template <typename T>
class TDList : public CDList {
 public:
  using TypedFind = int (*)(T* node, void* user);
  using TypedCompare = int (*)(T* a, T* b, void* user);

  void Add(T* node) { CDList::Add(node); }
  void AddAtTail(T* node) { CDList::AddAtTail(node); }
  void AddAtHead(T* node) { CDList::AddAtHead(node); }
  void AddBefore(T* before, T* node) { CDList::AddBefore(before, node); }
  void Remove(T* node) { CDList::Remove(node); }
  T* GetHead() { return Cast(CDList::GetHead()); }
  T* PeekHead() const { return Cast(CDList::PeekHead()); }
  T* PeekTail() const { return Cast(CDList::PeekTail()); }

  T* Find(TypedFind find, void* user) const {
    FindRecord record{find, user};
    return Cast(CDList::Find(&FindAdapter, &record));
  }
  void Sort(TypedCompare compare, void* user) {
    CompareRecord record{compare, user};
    CDList::Sort(&CompareAdapter, &record);
  }

 private:
  struct FindRecord {
    TypedFind find;
    void* user;
  };
  struct CompareRecord {
    TypedCompare compare;
    void* user;
  };
  static T* Cast(CBNode* node) { return static_cast<T*>(node); }
  static int FindAdapter(CBNode* node, void* record) {
    auto* r = static_cast<FindRecord*>(record);
    return r->find(Cast(node), r->user);
  }
  static int CompareAdapter(CBNode* a, CBNode* b, void* record) {
    auto* r = static_cast<CompareRecord*>(record);
    return r->compare(Cast(a), Cast(b), r->user);
  }
};

// Walks a TDList from its first node. The post-increment form returns the
// node it leaves, which may then be unlinked safely.
template <typename T>
class TDListIterator {
 public:
  TDListIterator() = default;
  explicit TDListIterator(const TDList<T>& list) { Construct(list); }

  void Construct(const TDList<T>& list) {
    m_pSentinel = list.Sentinel();
    m_pCurrent = m_pSentinel->m_pNext;
  }
  // The current node, or null at the end of the list.
  T* Current() const {
    return m_pCurrent == m_pSentinel ? nullptr : static_cast<T*>(const_cast<CBNode*>(m_pCurrent));
  }
  TDListIterator& operator++() {
    if (m_pCurrent != m_pSentinel) m_pCurrent = m_pCurrent->m_pNext;
    return *this;
  }
  T* operator++(int) {
    T* left = Current();
    ++*this;
    return left;
  }

 private:
  const CBNode* m_pSentinel = nullptr;
  const CBNode* m_pCurrent = nullptr;
};
