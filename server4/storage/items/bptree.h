// CBPlusTree: a paged B+ tree of stored items inside a transaction. Leaves
// hold items in their stored form in key order, chained both ways; nodes
// hold child page numbers and separators. The transaction keeps the root's
// page number under the tree's name. CBPLeaf and CBPNode read and change one
// page buffer; CAPageLock holds one page of a transaction for a scope.
// A tree object is bound to one transaction and used by one task at a time;
// copying it copies the binding (the pages stay the transaction's). Pages are
// checked when they first come into the page cache, and trusted while they
// stay there and keep the kind they passed as: a damaged page raises code 1,
// message 6801, before any use.
#pragma once

#include <cstdint>

#include "server4/storage/items/elements.h"
#include "server4/storage/trans/transaction.h"
#include "shared/coding.h"
#include "shared/locks.h"

enum : uint16_t {
  kBPNodeKind = 2,
  kBPLeafKind = 3,
};

constexpr unsigned kBPPageSize = 4096;
// The header of a leaf and of a node: the kind word, the count (items of a
// leaf, children of a node) and the free bytes; a leaf's neighbours.
constexpr unsigned kBPKind = 0;
constexpr unsigned kBPCount = 8;
constexpr unsigned kBPFree = 10;
constexpr unsigned kBPPrevLeaf = 12;
constexpr unsigned kBPNextLeaf = 16;
constexpr unsigned kBPLeafHeader = 20;   // the slots: the offset of item i at 20 + 2i
constexpr unsigned kBPNodeHeader = 12;   // the entries: child k at 12 + 8k
constexpr unsigned kBPNodeEntry = 8;     // bytes of a node entry
constexpr unsigned kBPSepInEntry = 4;    // the offset of separator k within entry k
constexpr unsigned kBPEmptyFree = 4074;  // free count of an empty leaf or node
constexpr unsigned kBPKeyBuffer = 1024;  // the longest stored item or separator
constexpr unsigned kBPMaxPath = 10;      // node levels above the leaves

// Common accessors of a tree page (little-endian numbers).
class CBPPage {
 public:
  CBPPage(uint8_t* page, uint32_t number) : m_p(page), m_number(number) {}
  uint8_t* Bytes() const { return m_p; }
  uint32_t Number() const { return m_number; }
  uint16_t Kind() const { return Get16(kBPKind); }
  uint16_t Count() const { return Get16(kBPCount); }
  uint16_t Free() const { return Get16(kBPFree); }
  void SetCount(unsigned count) { Set16(kBPCount, static_cast<uint16_t>(count)); }
  void SetFree(unsigned free) { Set16(kBPFree, static_cast<uint16_t>(free)); }

  uint16_t Get16(unsigned at) const { return DecodeFixed16(m_p + at); }
  uint32_t Get32(unsigned at) const { return DecodeFixed32(m_p + at); }
  void Set16(unsigned at, uint16_t v) { EncodeFixed16(m_p + at, v); }
  void Set32(unsigned at, uint32_t v) { EncodeFixed32(m_p + at, v); }
  [[noreturn]] void ThrowDamaged(uint16_t position) const;
  // Clears the page below its head as an empty page of `kind`.
  void InitAs(uint16_t kind);

 protected:
  uint8_t* m_p;
  uint32_t m_number;
};

// A leaf: item i lies at [slot i, slot i-1), slot -1 being 4096.
class CBPLeaf : public CBPPage {
 public:
  using CBPPage::CBPPage;
  // Kind 3, no items, free 4074, no neighbours (bytes 2-7 untouched).
  void Init();
  void Check() const;
  // The check, skipped while the page in the cache under `handle` keeps the
  // mark of having passed it as a leaf.
  void CheckOnce(uint32_t handle) const;
  uint32_t Prev() const { return Get32(kBPPrevLeaf); }
  uint32_t Next() const { return Get32(kBPNextLeaf); }
  void SetPrev(uint32_t page) { Set32(kBPPrevLeaf, page); }
  void SetNext(uint32_t page) { Set32(kBPNextLeaf, page); }
  uint16_t Slot(unsigned i) const { return Get16(kBPLeafHeader + 2 * i); }
  void SetSlot(unsigned i, unsigned offset) {
    Set16(kBPLeafHeader + 2 * i, static_cast<uint16_t>(offset));
  }
  unsigned End(unsigned i) const { return i == 0 ? kBPPageSize : Slot(i - 1); }
  const uint8_t* Item(unsigned i) const { return m_p + Slot(i); }
  unsigned Length(unsigned i) const { return End(i) - Slot(i); }
  bool HasRoom(unsigned length) const { return Free() >= length + 2; }
  // The caller has made sure of the room.
  void Insert(unsigned position, const uint8_t* item, unsigned length);
  void Remove(unsigned position);
  void Replace(unsigned position, const uint8_t* item, unsigned length);
};

// A node: child k at 12 + 8k, the offset of separator k at 16 + 8k;
// separator k (first key under child k + 1) lies at [offset k, offset k-1).
class CBPNode : public CBPPage {
 public:
  using CBPPage::CBPPage;
  void Init();
  void Check() const;
  void CheckOnce(uint32_t handle) const;  // as for a leaf
  uint32_t Child(unsigned k) const { return Get32(kBPNodeHeader + kBPNodeEntry * k); }
  void SetChild(unsigned k, uint32_t page) { Set32(kBPNodeHeader + kBPNodeEntry * k, page); }
  unsigned SepOffset(unsigned k) const {
    return Get16(kBPNodeHeader + kBPNodeEntry * k + kBPSepInEntry);
  }
  void SetSepOffset(unsigned k, unsigned offset) {
    Set16(kBPNodeHeader + kBPNodeEntry * k + kBPSepInEntry, static_cast<uint16_t>(offset));
  }
  unsigned SepEnd(unsigned k) const { return k == 0 ? kBPPageSize : SepOffset(k - 1); }
  const uint8_t* Sep(unsigned k) const { return m_p + SepOffset(k); }
  unsigned SepLength(unsigned k) const { return SepEnd(k) - SepOffset(k); }
};

// One page of a transaction held for a scope.
class CAPageLock {
 public:
  CAPageLock() : m_pTransaction(nullptr), m_handle{} {}
  ~CAPageLock() { Release(); }
  CAPageLock(const CAPageLock&) = delete;
  CAPageLock& operator=(const CAPageLock&) = delete;

  void Construct(CTransaction* transaction, uint32_t page, int forWriting);
  void Construct(CTransaction* transaction);  // a new page
  uint8_t* Address() const { return m_handle.pAddress; }
  uint32_t Page() const { return m_handle.pageNumber; }
  uint32_t Handle() const { return m_handle.hPage; }
  bool IsHeld() const { return m_pTransaction != nullptr; }
  void Delete();
  void Release();

 private:
  CTransaction* m_pTransaction;
  PAGEHANDLE m_handle;
};

class CBPlusTree {
 public:
  CBPlusTree() = default;
  CBPlusTree(const CBPlusTree& other) = default;
  CBPlusTree& operator=(const CBPlusTree& other) = default;

  void Construct(CTransaction* transaction, YELLOW_NAME name);
  void Reset();
  uint32_t Root() const { return m_root; }
  CTransaction* Transaction() const { return m_pTransaction; }
  YELLOW_NAME Name() const { return m_name; }

  // Searches the key buffer's key: 0 when found (leaf and index of the
  // entry), else the last comparison (the insert place is index + 1 when it
  // is positive, else index). An empty tree gives 1 and leaf 0.
  int Find(uint32_t* leaf, uint16_t* index);
  // 1 when inserted, 0 when an item with the key exists.
  int Insert(const ELEMENTDESCRIPTOR* table, const CCompressible* item);
  // The status of the entry replaced, or 7; `split` tells whether a leaf split.
  // `mask` selects the fields written (0: the whole item).
  uint16_t Update(const ELEMENTDESCRIPTOR* table, const CCompressible* item, int* split,
                  uint16_t mask = 0);
  int Delete(const ELEMENTDESCRIPTOR* table, const CCompressible* item);
  int Retrieve(const ELEMENTDESCRIPTOR* table, CCompressible* item);
  uint16_t LogicalRetrieve(const ELEMENTDESCRIPTOR* table, CCompressible* item);
  bool Exists(const ELEMENTDESCRIPTOR* table, const CCompressible* item);
  uint16_t LogicalExists(const ELEMENTDESCRIPTOR* table, const CCompressible* item);
  void SequenceFirst(uint32_t* leaf, uint16_t* index);
  void SequenceLast(uint32_t* leaf, uint16_t* index);
  uint32_t GetPages();
  // map[page % 65536] = nodeMark for nodes, nodeMark | leafMark for leaves.
  void GetPageUsage(uint8_t* map, uint8_t nodeMark, uint8_t leafMark, uint32_t* items);
  void DeletePages();
  // Puts the key buffer's form into that leaf (replacing the entry with its
  // key); true when the key was there.
  bool LeafUpdateItem(uint32_t leaf);

  // Frees a leaf with whatever it holds and takes it out of the tree (its
  // neighbours are joined, its parent loses it).
  void DeleteLeaf(uint32_t leaf);
  // Searches the key buffer's key; when found, the leaf stays held in `lock`.
  bool FindLocked(CAPageLock& lock, uint16_t* index);

  // The key buffer, written with a field mask.
  void SetKey(const ELEMENTDESCRIPTOR* table, const CCompressible* item, uint16_t mask);
  const uint8_t* Key() const { return m_key; }
  uint16_t KeyLength() const { return m_keyLength; }
  const ELEMENTDESCRIPTOR* Descriptor() const { return m_pDescriptor; }
  void SetDescriptor(const ELEMENTDESCRIPTOR* table);

  TMultipleReadWriteChecker<CMutex>& Checker() { return m_checker; }
  void SeizeForReading() { m_checker.SeizeForReading(); }
  void ReleaseFromReading() { m_checker.ReleaseFromReading(); }
  void SeizeForWriting() { m_checker.SeizeForWriting(); }
  void ReleaseFromWriting() { m_checker.ReleaseFromWriting(); }
  void DowngradeToReading() { m_checker.DowngradeToReading(); }

 private:
  // Descends to the leaf for the key buffer, recording the nodes passed.
  uint32_t Descend();
  uint32_t DescendEdge(bool last);
  template <typename Pick>
  uint32_t DescendBy(Pick pick);
  // The key a search compares with, its number found once when the tree
  // is keyed by one number.
  struct SearchKey {
    const uint8_t* form;
    unsigned length;
    const uint8_t* number;
    unsigned numberLength;
  };
  SearchKey MakeSearchKey(const uint8_t* key, unsigned length) const;
  int CompareTo(const SearchKey& key, const uint8_t* b, unsigned bLength) const;
  int SearchLeaf(const CBPLeaf& leaf, uint16_t* index) const;
  unsigned SearchNode(const CBPNode& node, const uint8_t* key, unsigned length) const;
  int Compare(const uint8_t* a, unsigned aLength, const uint8_t* b, unsigned bLength) const;
  // Inserts the key buffer's form at `position` of the leaf held by `lock`,
  // splitting when it does not fit; returns whether a split happened.
  bool InsertAt(CAPageLock& lock, uint16_t position);
  void SplitLeaf(CAPageLock& lock, uint16_t position);
  void InsertIntoParent(uint32_t left, uint32_t right, const uint8_t* sep, unsigned sepLength);
  void NewRoot(uint32_t left, uint32_t right, const uint8_t* sep, unsigned sepLength);
  void RemoveChildFromParent(uint32_t child);
  void RemoveEmptyLeaf(CAPageLock& lock);
  void FreeSubtree(uint32_t page, unsigned depth);
  void Walk(uint32_t page, unsigned depth, uint8_t* map, uint8_t nodeMark, uint8_t leafMark,
            uint32_t* items, uint32_t* leaves);
  void CheckRoomForGrowth();
  void SetRoot(uint32_t page);

  TMultipleReadWriteChecker<CMutex> m_checker;
  uint32_t m_root = 0;
  YELLOW_NAME m_name = 0;
  CTransaction* m_pTransaction = nullptr;
  uint8_t m_key[kBPKeyBuffer] = {};
  uint16_t m_keyLength = 0;
  const ELEMENTDESCRIPTOR* m_pDescriptor = nullptr;
  unsigned m_numberKey = 0;  // the descriptor's NumberKeyBytes
  uint32_t m_path[kBPMaxPath] = {};
  int16_t m_pathTop = -1;
  uint16_t m_lastStatus = 0;  // of the entry LeafUpdateItem replaced
  int m_lastSplit = 0;        // LeafUpdateItem split a leaf
  bool m_appending = false;   // the last insert went after the tree's last entry
};

// Raises the error of an item too long for the key buffer (6803).
[[noreturn]] void ThrowItemTooLong(unsigned length, uint16_t position);
