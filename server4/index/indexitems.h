// The index items of an index session: each distinct thing a session
// indexes (a text term of a field; a long, double or user value of a field;
// a field; a level) is one item, found through the item hash while the
// session collects, carrying the predictors that size its future sets. At
// the end of a pass the hash is emptied into a red-black tree that yields
// the items in their fixed order for the pass's term file.
//
// Items are plain memory in the session's fast heap: made in place
// (CIndexItem::New), never destroyed (the heap is emptied at the end of a
// pass), so they hold nothing that needs a destructor. Each item is
// followed in memory by room for one record position of the session's
// depth (4 bytes a level), which its record-set predictor keeps. Once the
// set space of a pass is reserved, each predictor's place holds the handle
// of its reserved set instead (the Set... accessors), and the ordinal word
// holds the frequency-set size.
//
// The hash word of an item carries its type in its top 3 bits, so items of
// two types never match in the hash. The tree reuses the items' own links
// (left, right) and the top bit of the ordinal word (red), so sorting needs
// no memory beyond the items.
#pragma once

#include <cstddef>
#include <cstdint>
#include <new>

#include "arbor_types.h"
#include "server4/sets/predictor.h"
#include "server4/storage/page/pagetypes.h"  // VHANDLE
#include "shared/hash.h"

class CFastHeap;
class CTermFile;

// Item types, in their sort order.
enum : uint16_t {
  kIndexTerm = 1,    // a text term of a field (sort key)
  kIndexLong = 2,    // a signed 32-bit value of a field
  kIndexDouble = 3,  // a 64-bit floating value of a field
  kIndexUser = 4,    // up to 512 bytes of a field
  kIndexField = 5,   // a field occurs
  kIndexLevel = 6,   // a level occurs
};

class CIndexItem : public CHashItem {
 public:
  static constexpr uint32_t kTypeShift = 29;
  static constexpr uint32_t kTypeMask = 0xE0000000u;
  static constexpr uint32_t kRedMark = 0x80000000u;
  static constexpr uint16_t kMaxUserLength = 512;

  CIndexItem() = default;

  // Sets the type, ID and ordinal and computes the hash (the kind's value
  // must be set first: the kind forms below do so).
  void Construct(uint16_t type, const tagCRPID& id, uint32_t ordinal);
  // The hash of ID and value, with the type in its top 3 bits.
  void ComputeHash();
  uint16_t GetType() const { return static_cast<uint16_t>(m_ulHash >> kTypeShift); }
  void SetType(uint16_t type) {
    m_ulHash = (m_ulHash & ~kTypeMask) | (static_cast<uint32_t>(type & 7) << kTypeShift);
  }

  // Negative, 0 or positive: the 16 ID bytes as unsigned bytes, then the
  // type, then the value by the first item's type (keys and user values
  // over the shorter length and then the shorter first; longs signed;
  // doubles numerically; fields and levels are equal once their IDs are).
  // The comparison of the item hash.
  static int Compare(CHashItem* a, CHashItem* b);
  static int Compare(const CIndexItem* a, const CIndexItem* b);
  // The sort order: by type, then by Compare.
  static int SortCompare(const CIndexItem* a, const CIndexItem* b);

  // Bytes an item of `type` takes in the heap in a session of `depth`
  // levels (its record-position room included); 0 for an unknown type.
  static size_t SizeOf(uint16_t type, int16_t depth);
  // A heap item equal to `probe` (type, hash, ID, value), with `ordinal`,
  // counts at 0 and fresh predictors. A term's key pointer becomes `key`
  // (the key's copy in the heap, which the caller makes or reuses). May
  // throw kFastHeapExhausted; an unknown type raises code 1.
  static CIndexItem* New(CFastHeap* heap, const CIndexItem& probe, int16_t depth, uint32_t ordinal,
                         const char* key = nullptr);

  // The record-set predictor, until the set is reserved; then the handle.
  CBoolSetPredict* RecordPredict();
  VHANDLE GetRecordSet() const;
  void SetRecordSet(const VHANDLE& handle);
  // The records holding a term or value item (null for fields and levels).
  uint32_t* RecordCount();
  uint32_t GetRecordCount() const;
  // The room for one record position after the item.
  uint32_t* TumblerRoom() {
    return reinterpret_cast<uint32_t*>(reinterpret_cast<unsigned char*>(this) +
                                       SizeOfKind(GetType()));
  }

  // The ordinal of the item in its session (after reservation: the
  // frequency-set size; in the tree the top bit is the red mark).
  uint32_t m_ulOrdinal = 0;
  // The field ID (for field and level items the field or level ID).
  tagCRPID m_id = {};

 protected:
  static size_t SizeOfKind(uint16_t type);
  // Constructs the predictors in their places (heap items only: the
  // record-set predictor uses the room after the item).
  void InitPredictors();
  // The place of the record-set predictor (and later of its handle).
  unsigned char* RecordPlace();
  const unsigned char* RecordPlace() const;
};

// Storage for a predictor that the reserved set's handle replaces.
template <typename P>
struct alignas(P) SPredictPlace {
  static_assert(sizeof(P) >= sizeof(VHANDLE));
  unsigned char bytes[sizeof(P)];

  P* Predict() { return std::launder(reinterpret_cast<P*>(bytes)); }
  VHANDLE GetHandle() const;
  void SetHandle(const VHANDLE& handle);
};

class CIndexTerm : public CIndexItem {
 public:
  CIndexTerm() = default;
  // A probe (or the fields of an item): key, field and ordinal; the hash.
  void Construct(const char* key, uint16_t length, const tagCRPID& field, uint32_t ordinal);
  // An item from a probe: hash, ID, type and key length copied, the key at
  // `key`, counts at 0, fresh predictors.
  void Construct(const CIndexTerm& probe, const char* key, uint32_t ordinal);

  CLocSetPredict* OffsetPredict() { return m_offset.Predict(); }
  CFreqSetPredict* FreqPredict() { return m_freq.Predict(); }
  // After reservation. A null offset-set handle: the term has none.
  VHANDLE GetOffsetSet() const { return m_offset.GetHandle(); }
  void SetOffsetSet(const VHANDLE& handle) { m_offset.SetHandle(handle); }
  VHANDLE GetFreqSet() const { return m_freq.GetHandle(); }
  void SetFreqSet(const VHANDLE& handle) { m_freq.SetHandle(handle); }

  const char* m_pKey = nullptr;  // the sort key (in the session heap)
  uint16_t m_uKeyLength = 0;
  uint16_t m_uFrequency = 0;  // in the current record, stops at 65,535
  uint32_t m_ulRecords = 0;   // records holding the term
  SPredictPlace<CLocSetPredict> m_offset;
  SPredictPlace<CFreqSetPredict> m_freq;
  SPredictPlace<CBoolSetPredict> m_record;
};

class CIndexLong : public CIndexItem {
 public:
  CIndexLong() = default;
  void Construct(int32_t value, const tagCRPID& field, uint32_t ordinal);

  uint32_t m_ulRecords = 0;
  int32_t m_lValue = 0;
  SPredictPlace<CBoolSetPredict> m_record;
};

class CIndexDouble : public CIndexItem {
 public:
  CIndexDouble() = default;
  void Construct(double value, const tagCRPID& field, uint32_t ordinal);

  uint32_t m_ulRecords = 0;
  double m_dValue = 0;
  SPredictPlace<CBoolSetPredict> m_record;
};

class CIndexUser : public CIndexItem {
 public:
  CIndexUser() = default;
  // Keeps at most 512 bytes.
  void Construct(const void* bytes, uint16_t length, const tagCRPID& field, uint32_t ordinal);

  uint32_t m_ulRecords = 0;
  uint16_t m_uLength = 0;
  unsigned char m_value[kMaxUserLength];
  SPredictPlace<CBoolSetPredict> m_record;
};

// A field (type 5) or level (type 6) occurrence.
class CIndexID : public CIndexItem {
 public:
  CIndexID() = default;
  void Construct(const tagCRPID& id, uint16_t type, uint32_t ordinal);

  SPredictPlace<CBoolSetPredict> m_record;
};

// Sedgewick's top-down red-black tree over index items, with its head (whose
// right child is the root) and null node kept in the tree object.
class CIndexTree {
 public:
  using VisitProc = void (*)(CIndexItem* item, void* user);

  CIndexTree();
  CIndexTree(const CIndexTree&) = delete;
  CIndexTree& operator=(const CIndexTree&) = delete;

  // An empty tree writing to `file`.
  void Construct(CTermFile* file);
  // Inserts the item (its links and red mark are the tree's from now on).
  void Add(CIndexItem* item);
  // Writes the subtree under `node` in order to the term file, each item by
  // its type, clearing its type bits; the subtree's links are used up.
  void Traverse(CIndexItem* node);
  // Writes the whole tree and empties it.
  void TraverseAll();
  // The same, visiting each item instead of writing it (tests).
  void TraverseAll(VisitProc visit, void* user);
  // Visits every item in order; the tree is the same afterwards (tests).
  void Walk(VisitProc visit, void* user);

  CIndexItem* Root() const;
  bool IsNull(const CIndexItem* node) const { return node == &m_z; }
  uint32_t Count() const { return m_ulCount; }
  // The longest path from the root to a null node (tests).
  uint32_t Depth() const;
  // Whether no red node has a red child and every path has as many black
  // nodes (tests).
  bool IsBalanced() const;

 private:
  static CIndexItem* Left(const CIndexItem* node) {
    return static_cast<CIndexItem*>(node->m_pPrev);
  }
  static CIndexItem* Right(const CIndexItem* node) {
    return static_cast<CIndexItem*>(node->m_pNext);
  }
  static bool IsRed(const CIndexItem* node) {
    return (node->m_ulOrdinal & CIndexItem::kRedMark) != 0;
  }
  static void SetRed(CIndexItem* node, bool red);
  // True when `item` goes left of `node` (never for the head).
  bool GoesLeft(const CIndexItem* item, const CIndexItem* node) const;
  void _Split(CIndexItem* item);
  CIndexItem* Rotate(CIndexItem* item, CIndexItem* node);
  void Write(CIndexItem* item);

  CIndexID m_head;
  CIndexID m_z;
  CIndexItem* m_pX = nullptr;
  CIndexItem* m_pP = nullptr;
  CIndexItem* m_pG = nullptr;
  CIndexItem* m_pGG = nullptr;
  CTermFile* m_pTermFile = nullptr;
  uint32_t m_ulCount = 0;
};

// The item hash of a session: a bucket table in the session heap, compared
// by CIndexItem::Compare, and the sort tree it empties into.
class CIndexHash : public CHash {
 public:
  // Bucket counts of a session: the small session of the phrase check and
  // the ordinary one.
  static constexpr uint32_t kSmallBuckets = 256;
  static constexpr uint32_t kBuckets = 16128;

  CIndexHash() = default;
  // The bucket table is the heap's: it is never freed here.
  ~CIndexHash();

  // `buckets` empty buckets from `heap` (AllocLarge: code 1, message 101
  // beyond the budget).
  void Construct(CFastHeap* heap, uint32_t buckets);
  // Four times the buckets from `heap`, every item moved into them, so
  // that chains stay short however many distinct items a pass collects;
  // when the heap has no room the table stays as it is. The old table is
  // the heap's until the heap is emptied.
  void Grow(CFastHeap* heap);
  // Moves every item into the tree and writes them in order to `file`; the
  // hash is left empty.
  void Sort(CTermFile* file);
  // The same, visiting instead of writing (tests).
  void Sort(CIndexTree::VisitProc visit, void* user);
  // Forgets the bucket table (before the heap is emptied).
  void Clear();

 private:
  void FillTree();

  CIndexTree m_tree;
};
