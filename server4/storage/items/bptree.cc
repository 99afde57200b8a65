/*
 * Keeps compressed items in key order in B+ trees of pages, each tree reached through a root page
 * number that the transaction holds under a name, with 0 for an empty tree. Leaves hold the items
 * and are chained both ways; nodes hold child page numbers with separators between them. An
 * operation on an item compresses its key into m_key, descends from the root while noting the
 * nodes passed in m_path, then searches the leaf. Splits and removals climb back by popping
 * m_path, so a recorded path serves one change only. Since m_key and m_path belong to the tree
 * object, operations on it must not overlap.
 */
#include "server4/storage/items/bptree.h"

#include <algorithm>
#include <cstring>
#include <vector>

#include "server4/storage/page/pagecache.h"
#include "server4/storage/storageerrors.h"
#include "shared/exception.h"

namespace {

// Borrowed bytes: a span is good only while the page or key buffer it points into stays unchanged.
struct Span {
  const uint8_t* p;
  unsigned n;
};

// The separators of a node while it is rebuilt: their bytes in one buffer,
// each a span of it, so that a node's image takes a few allocations however
// many separators it has (a separator put in or taken out leaves the bytes
// of the others where they are).
class SepList {
 public:
  void clear() {
    m_bytes.clear();
    m_spans.clear();
  }
  size_t size() const { return m_spans.size(); }
  void reserve(size_t seps, size_t bytes) {
    m_spans.reserve(seps);
    m_bytes.reserve(bytes);
  }
  void push_back(const uint8_t* p, unsigned n) { m_spans.push_back(Add(p, n)); }
  // The bytes go to the end of the buffer and only the span takes place k. With separators of 4
  // and 6 bytes, inserting 3 bytes at 0 gives the spans (10,3), (0,4), (4,6). Pointers from Data
  // may dangle afterwards, as the buffer can move when it grows.
  void insert(unsigned k, const uint8_t* p, unsigned n) {
    const SepSpan span = Add(p, n);
    m_spans.insert(m_spans.begin() + k, span);
  }
  void erase(unsigned k) { m_spans.erase(m_spans.begin() + k); }
  const uint8_t* Data(unsigned k) const { return m_bytes.data() + m_spans[k].offset; }
  unsigned Length(unsigned k) const { return m_spans[k].length; }

 private:
  struct SepSpan {
    // An offset and not a pointer, so that spans survive a reallocation of m_bytes.
    uint32_t offset;
    uint32_t length;
  };
  SepSpan Add(const uint8_t* p, unsigned n) {
    const SepSpan span{static_cast<uint32_t>(m_bytes.size()), n};
    m_bytes.insert(m_bytes.end(), p, p + n);
    return span;
  }
  std::vector<uint8_t> m_bytes;
  std::vector<SepSpan> m_spans;
};

// A node's content while it is rebuilt.
struct NodeImage {
  std::vector<uint32_t> children;
  SepList seps;  // separator k between child k and k + 1

  // Copies everything out of the page, so the node can be overwritten or released while the image
  // is still in use.
  void Read(const CBPNode& node) {
    const unsigned c = node.Count();
    children.resize(c);
    seps.clear();
    // Room for one more separator, the one a split of a child brings.
    seps.reserve(c + 1, kBPPageSize * 2);
    for (unsigned k = 0; k < c; ++k) {
      children[k] = node.Child(k);
      if (k + 1 < c) seps.push_back(node.Sep(k), node.SepLength(k));
    }
  }
  // Where `child` stands among the node's children; a parent that does not
  // list the child it was reached for is damaged.
  unsigned IndexOf(const CBPNode& node, uint32_t child) const {
    const auto at = std::find(children.begin(), children.end(), child);
    if (at == children.end()) node.ThrowDamaged(kPlaceTreeParent);
    return static_cast<unsigned>(at - children.begin());
  }
  // Space that children [firstChild, endChild) take in a node. Only separators between two of them
  // count: for children 0 to 2 that is three entries plus separators 0 and 1, while separator 2 is
  // left to the parent.
  unsigned Bytes(unsigned firstChild, unsigned endChild) const {
    unsigned n = kBPNodeEntry * (endChild - firstChild);
    for (unsigned k = firstChild; k + 1 < endChild; ++k) n += seps.Length(k);
    return n;
  }
  // Writes children [first, end) with the separators between them.
  void Write(CBPNode& node, unsigned first, unsigned end) const {
    // Init wipes the old content, which is harmless because the image holds copies. Nothing here
    // tests that the children fit, so callers compare Bytes or Free first.
    node.Init();
    unsigned offset = kBPPageSize;
    unsigned used = 0;
    for (unsigned k = first; k < end; ++k) {
      // Separators are packed downwards from the page end, and the last child has none, so its
      // entry repeats the offset before it. Two children with a separator of 5 bytes both get the
      // offset kBPPageSize - 5. Check relies on this repeated offset.
      if (k + 1 < end) {
        const unsigned length = seps.Length(k);
        offset -= length;
        std::memcpy(node.Bytes() + offset, seps.Data(k), length);
        used += length;
      }
      node.SetChild(k - first, children[k]);
      node.SetSepOffset(k - first, offset);
    }
    const unsigned c = end - first;
    node.SetCount(c);
    node.SetFree(kBPEmptyFree - kBPNodeEntry * c - used);
  }
};

}  // namespace

void ThrowItemTooLong(unsigned length, uint16_t position) {
  CException::Throw(1, false, position, kMsgItemTooLong, length);
}

void CBPPage::ThrowDamaged(uint16_t position) const {
  CException::Throw(1, false, position, kMsgPageDamaged, m_number);
}

void CBPPage::InitAs(uint16_t kind) {
  // The first kPageHeadSize bytes are left as they are; SplitLeaf depends on that when it builds a
  // leaf in a buffer with a copied head.
  std::memset(m_p + kPageHeadSize, 0, kBPPageSize - kPageHeadSize);
  Set16(kBPKind, kind);
  SetFree(kBPEmptyFree);
}

namespace {

// Checks a page in full unless the page cache marks it as checked as this
// kind and it still is of this kind; marks it after a check that passes.
template <typename Page>
void CheckOnceAs(const Page& page, uint32_t handle, uint16_t kind) {
  if (VMPGetChecked(handle) == kind && page.Kind() == kind) return;
  page.Check();
  VMPSetChecked(handle, static_cast<uint8_t>(kind));
}

}  // namespace

// --- leaves ---

void CBPLeaf::Init() { InitAs(kBPLeafKind); }

// Proves the layout the other leaf methods rely on: slots grow up from the header, items are
// packed down from the page end without gaps, and the slot offsets strictly fall. An empty item,
// an overlap with the slots or a free count that disagrees with the offsets counts as damage.
void CBPLeaf::Check() const {
  if (Kind() != kBPLeafKind) ThrowDamaged(kPlaceTreeKind);
  const unsigned n = Count();
  if (kBPLeafHeader + 2 * n + 2 > kBPPageSize) ThrowDamaged(kPlaceTreeLeafCheck);
  unsigned end = kBPPageSize;
  for (unsigned i = 0; i < n; ++i) {
    const unsigned slot = Slot(i);
    // No tree writes an item longer than the key buffer, into which keys
    // and separators of items are copied.
    if (slot >= end || end - slot > kBPKeyBuffer) ThrowDamaged(kPlaceTreeLeafCheck);
    end = slot;
  }
  if (end < kBPLeafHeader + 2 * n + 2) ThrowDamaged(kPlaceTreeLeafCheck);
  if (Free() != end - kBPLeafHeader - 2 * n - 2) ThrowDamaged(kPlaceTreeLeafCheck);
}

void CBPLeaf::CheckOnce(uint32_t handle) const { CheckOnceAs(*this, handle, kBPLeafKind); }

// Opens a gap by moving the items from `position` on down by `length`, then shifts their slots up
// one place. At position n nothing moves and the item goes below the last one. The caller must
// have made sure of room for the item and its slot of 2 bytes.
void CBPLeaf::Insert(unsigned position, const uint8_t* item, unsigned length) {
  const unsigned n = Count();
  const unsigned end = End(position);
  const unsigned low = n ? Slot(n - 1) : kBPPageSize;
  std::memmove(m_p + low - length, m_p + low, end - low);
  // Runs from the top down, since each slot is written from the one below it; the other direction
  // would overwrite slots before they are read.
  for (unsigned i = n; i > position; --i) {
    SetSlot(i, Slot(i - 1) - length);
  }
  SetSlot(position, end - length);
  std::memcpy(m_p + end - length, item, length);
  SetCount(n + 1);
  SetFree(Free() - length - 2);
}

// Closes the gap by moving the later items up, and zeroes the bytes and the slot left over. The
// leaf must hold at least one item, because the lowest offset is read from slot n - 1.
void CBPLeaf::Remove(unsigned position) {
  const unsigned n = Count();
  const unsigned start = Slot(position);
  const unsigned length = End(position) - start;
  const unsigned low = Slot(n - 1);
  std::memmove(m_p + low + length, m_p + low, start - low);
  std::memset(m_p + low, 0, length);
  for (unsigned i = position; i + 1 < n; ++i) {
    SetSlot(i, Slot(i + 1) + length);
  }
  SetSlot(n - 1, 0);
  SetCount(n - 1);
  SetFree(Free() + length + 2);
}

void CBPLeaf::Replace(unsigned position, const uint8_t* item, unsigned length) {
  const unsigned n = Count();
  const unsigned start = Slot(position);
  const unsigned end = End(position);
  const unsigned low = Slot(n - 1);
  // Positive when the item grows, negative when it shrinks. A 10-byte item replaced by 7 bytes
  // gives -3: the later items move up 3 bytes, the 3 bytes freed at the bottom are zeroed, and the
  // free count rises by 3. A growing item needs that much free space beforehand.
  const int diff = static_cast<int>(length) - static_cast<int>(end - start);
  std::memmove(m_p + low - diff, m_p + low, start - low);
  if (diff < 0) std::memset(m_p + low, 0, -diff);
  std::memcpy(m_p + end - length, item, length);
  SetSlot(position, end - length);
  for (unsigned i = position + 1; i < n; ++i) {
    SetSlot(i, Slot(i) - diff);
  }
  SetFree(Free() - diff);
}

// --- nodes ---

void CBPNode::Init() { InitAs(kBPNodeKind); }

// A node has at least one child, and one separator fewer than children. Offsets must strictly
// fall, the last entry must repeat the offset before it (or be the page end for a single child),
// and no child may be 0, the number that stands for no page.
void CBPNode::Check() const {
  if (Kind() != kBPNodeKind) ThrowDamaged(kPlaceTreeKind);
  const unsigned c = Count();
  if (c == 0 || kBPNodeHeader + kBPNodeEntry * c > kBPPageSize) ThrowDamaged(kPlaceTreeNodeCheck);
  unsigned end = kBPPageSize;
  for (unsigned k = 0; k + 1 < c; ++k) {
    const unsigned offset = SepOffset(k);
    if (offset >= end) ThrowDamaged(kPlaceTreeNodeCheck);
    end = offset;
  }
  if (SepOffset(c - 1) != end || end < kBPNodeHeader + kBPNodeEntry * c) {
    ThrowDamaged(kPlaceTreeNodeCheck);
  }
  if (Free() != kBPEmptyFree - kBPNodeEntry * c - (kBPPageSize - end)) {
    ThrowDamaged(kPlaceTreeNodeCheck);
  }
  for (unsigned k = 0; k < c; ++k) {
    if (Child(k) == 0) ThrowDamaged(kPlaceTreeNodeCheck);
  }
}

void CBPNode::CheckOnce(uint32_t handle) const { CheckOnceAs(*this, handle, kBPNodeKind); }

// --- page locks ---

void CAPageLock::Construct(CTransaction* transaction, uint32_t page, int forWriting) {
  Release();
  m_handle = PAGEHANDLE{};
  m_handle.pageNumber = page;
  transaction->GetPage(forWriting, &m_handle);
  // Set only once the page has been obtained, since a non-null m_pTransaction means a page is
  // held. If GetPage throws, the lock stays empty and Release does nothing.
  m_pTransaction = transaction;
}

void CAPageLock::Construct(CTransaction* transaction) {
  Release();
  m_handle = PAGEHANDLE{};
  transaction->NewPage(&m_handle);
  m_pTransaction = transaction;
}

// Needs a held page. The lock is emptied before the call, so a later Release does not give back a
// page that was deleted.
void CAPageLock::Delete() {
  CTransaction* transaction = m_pTransaction;
  m_pTransaction = nullptr;
  transaction->DeletePage(&m_handle);
}

void CAPageLock::Release() {
  if (!m_pTransaction) return;
  CTransaction* transaction = m_pTransaction;
  m_pTransaction = nullptr;
  transaction->ReleasePage(&m_handle);
}

// --- the tree ---

void CBPlusTree::Construct(CTransaction* transaction, YELLOW_NAME name) {
  m_pTransaction = transaction;
  m_name = name;
  m_root = transaction->GetAddress(name);
  m_pathTop = -1;
}

void CBPlusTree::Reset() {
  m_pTransaction = nullptr;
  m_name = 0;
  m_root = 0;
  m_pathTop = -1;
}

// Keeps the cached root and the transaction's entry in step; operations reread the entry when they
// start, so changing m_root alone would be lost.
void CBPlusTree::SetRoot(uint32_t page) {
  m_root = page;
  m_pTransaction->SetAddress(m_name, page);
}

void CBPlusTree::SetDescriptor(const ELEMENTDESCRIPTOR* table) {
  // The table is recognised by its address, so the key width worked out from it is reused until a
  // different table is given.
  if (table != m_pDescriptor) {
    m_pDescriptor = table;
    m_numberKey = table ? CCompressible::NumberKeyBytes(table) : 0;
  }
}

// Fills m_key, which Descend and SearchLeaf read, so it has to come before them. The size is
// measured first so that Compress does not run past the buffer.
void CBPlusTree::SetKey(const ELEMENTDESCRIPTOR* table, const CCompressible* item, uint16_t mask) {
  SetDescriptor(table);
  const unsigned length = item->CompressedSize(table, mask);
  if (length > kBPKeyBuffer) ThrowItemTooLong(length, kPlaceTreeKeyLength);
  m_keyLength = static_cast<uint16_t>(item->Compress(table, m_key, mask));
}

int CBPlusTree::Compare(const uint8_t* a, unsigned aLength, const uint8_t* b,
                        unsigned bLength) const {
  // Most trees are keyed by one number: compared without walking the table.
  if (m_numberKey) return CCompressible::CompareNumberKeys(m_numberKey, a, aLength, b, bLength);
  return CCompressible::CompareSeparators(m_pDescriptor, a, aLength, b, bLength);
}

// Extracts the number from the search key once, so that each comparison of a binary search has to
// extract only the other side's. The result points at the caller's bytes and must not outlive
// them.
CBPlusTree::SearchKey CBPlusTree::MakeSearchKey(const uint8_t* key, unsigned length) const {
  SearchKey k{key, length, nullptr, 0};
  if (m_numberKey) k.number = CCompressible::NumberKey(m_numberKey, key, length, &k.numberLength);
  return k;
}

int CBPlusTree::CompareTo(const SearchKey& key, const uint8_t* b, unsigned bLength) const {
  if (!key.number) return Compare(key.form, key.length, b, bLength);
  unsigned n;
  const uint8_t* number = CCompressible::NumberKey(m_numberKey, b, bLength, &n);
  return CCompressible::CompareNumbers(key.number, key.numberLength, number, n);
}

// Returns how many separators are not above the key, which is the child to follow; a key equal to
// a separator goes to its right. With separators 10, 20, 30 and key 20, the search tries 20 (go
// right), then 30 (go left), and returns child 2.
unsigned CBPlusTree::SearchNode(const CBPNode& node, const uint8_t* key, unsigned length) const {
  const int c = node.Count();
  // A node left with one child has no separators. Without this return the loop would not run, r
  // would stay 0 and the result would be child 1, which does not exist.
  if (c == 1) return 0;
  const SearchKey k = MakeSearchKey(key, length);
  // Keys arriving in key order go down the right edge: one comparison
  // with the last separator finds the way.
  if (m_appending && CompareTo(k, node.Sep(c - 2), node.SepLength(c - 2)) >= 0) return c - 1;
  int lo = 0, hi = c - 2, mid = 0, r = 0;
  while (lo <= hi) {
    mid = (lo + hi + 1) / 2;
    r = CompareTo(k, node.Sep(mid), node.SepLength(mid));
    if (r < 0) {
      hi = mid - 1;
    } else {
      lo = mid + 1;
    }
  }
  return r >= 0 ? mid + 1 : mid;
}

// Returns 0 with the item's index when the key is found. Otherwise the sign tells on which side of
// *index the key belongs: before it if negative, after it if positive. With items 10, 20, 30, key
// 25 gives index 2 and a negative result, key 35 index 2 and a positive one. An empty leaf gives
// -1 and 0, so an insert lands at 0.
int CBPlusTree::SearchLeaf(const CBPLeaf& leaf, uint16_t* index) const {
  const int n = leaf.Count();
  if (n == 0) {
    *index = 0;
    return -1;
  }
  const SearchKey k = MakeSearchKey(m_key, m_keyLength);
  int lo = 0, hi = n - 1, mid = 0, r = 0;
  // m_appending only changes which item is compared first, not the outcome, so a stale value costs
  // a comparison at worst.
  if (m_appending) {
    r = CompareTo(k, leaf.Item(n - 1), leaf.Length(n - 1));
    if (r >= 0) {
      *index = static_cast<uint16_t>(n - 1);
      return r;
    }
    // The last item is already known to be above the key. In a leaf of one item the loop is then
    // skipped, and index 0 with the negative r is still right.
    hi = n - 2;
  }
  while (lo <= hi) {
    mid = (lo + hi + 1) / 2;
    r = CompareTo(k, leaf.Item(mid), leaf.Length(mid));
    if (r == 0) break;
    if (r < 0) {
      hi = mid - 1;
    } else {
      lo = mid + 1;
    }
  }
  *index = static_cast<uint16_t>(mid);
  return r;
}

// Walks from the root to a leaf, recording the nodes passed in the path;
// `pick` chooses the child to follow in each node.
template <typename Pick>
uint32_t CBPlusTree::DescendBy(Pick pick) {
  m_pathTop = -1;
  uint32_t page = m_root;
  for (;;) {
    CAPageLock lock;
    lock.Construct(m_pTransaction, page, 0);
    CBPPage any(lock.Address(), page);
    // The leaf is not put in the path and its content is not checked here; callers that read it
    // lock it again in the mode they need and check it then.
    if (any.Kind() == kBPLeafKind) return page;
    CBPNode node(lock.Address(), page);
    node.CheckOnce(lock.Handle());
    // Bounds the writes to m_path, and also ends the walk if damaged child numbers form a loop.
    if (m_pathTop + 1 >= static_cast<int>(kBPMaxPath)) {
      CException::Throw(1, false, kPlaceTreeDepth, kMsgTreeTooDeep, m_root);
    }
    m_path[++m_pathTop] = page;
    page = node.Child(pick(node));
  }
}

uint32_t CBPlusTree::Descend() {
  return DescendBy([this](const CBPNode& node) { return SearchNode(node, m_key, m_keyLength); });
}

uint32_t CBPlusTree::DescendEdge(bool last) {
  return DescendBy([last](const CBPNode& node) { return last ? node.Count() - 1 : 0; });
}

// Looks for the key already in m_key and returns 0 when it is there. Otherwise *index is the
// neighbour as SearchLeaf gives it; an empty tree returns 1 with leaf 0.
int CBPlusTree::Find(uint32_t* leaf, uint16_t* index) {
  m_appending = false;
  m_root = m_pTransaction->GetAddress(m_name);
  if (m_root == 0) {
    *leaf = 0;
    *index = 0;
    return 1;
  }
  *leaf = Descend();
  CAPageLock lock;
  lock.Construct(m_pTransaction, *leaf, 0);
  CBPLeaf page(lock.Address(), *leaf);
  page.CheckOnce(lock.Handle());
  return SearchLeaf(page, index);
}

// With a place left in the path, even a new root on top stays within the depth limit. With a full
// path, one node that can take a separator of kBPKeyBuffer bytes and its entry is enough, because
// a split coming from below stops there.
void CBPlusTree::CheckRoomForGrowth() {
  if (m_pathTop + 1 < static_cast<int>(kBPMaxPath)) return;
  // The path is full: refuse before anything changes when a split could
  // reach the root.
  for (int i = m_pathTop; i >= 0; --i) {
    CAPageLock lock;
    lock.Construct(m_pTransaction, m_path[i], 0);
    if (CBPNode(lock.Address(), m_path[i]).Free() >= kBPKeyBuffer + kBPNodeEntry) return;
  }
  CException::Throw(1, false, kPlaceTreeGrowth, kMsgTreeTooDeep, m_root);
}

// Returns true when the leaf had to be split. The item may then be in another leaf, and m_path has
// been used up, so the caller's index and path no longer hold.
bool CBPlusTree::InsertAt(CAPageLock& lock, uint16_t position) {
  CBPLeaf leaf(lock.Address(), lock.Page());
  if (leaf.HasRoom(m_keyLength)) {
    leaf.Insert(position, m_key, m_keyLength);
    return false;
  }
  CheckRoomForGrowth();
  SplitLeaf(lock, position);
  return true;
}

void CBPlusTree::SplitLeaf(CAPageLock& lock, uint16_t position) {
  CBPLeaf left(lock.Address(), lock.Page());
  const unsigned n = left.Count();
  // Views the old items with the new one at `position` as one sequence. With 3 items and position
  // 1 it reads old 0, new, old 1, old 2. The spans point into the left page, which must therefore
  // stay untouched until both halves are built.
  auto merged = [&](unsigned j) -> Span {
    if (j < position) return {left.Item(j), left.Length(j)};
    if (j == position) return {m_key, m_keyLength};
    return {left.Item(j - 1), left.Length(j - 1)};
  };
  auto fits = [&](unsigned k) {
    unsigned a = 0, b = 0;
    for (unsigned j = 0; j <= n; ++j) (j < k ? a : b) += merged(j).n + 2;
    return a <= kBPEmptyFree && b <= kBPEmptyFree;
  };
  // The merged sequence (n + 1 items) splits before item k.
  unsigned k;
  // In each case k is from 1 to n, so neither leaf ends up empty. Giving the new item a leaf of
  // its own keeps leaves full when keys arrive in rising order, where an even split would leave
  // them half empty.
  if (left.Next() == 0 && position == n) {
    k = n;  // appending in key order: the new item opens a fresh leaf
  } else {
    // m is the middle of the bytes in use, and i counts the old items that start above it. Four
    // items of 100 bytes put m 200 below the page end, so i is 1. A new item at position 0 falls
    // in the left part and makes k 2; at position 3 it leaves k at 1.
    const unsigned m = kBPPageSize - (kBPPageSize - left.Slot(n - 1)) / 2;
    unsigned i = 0;
    while (i < n && left.Slot(i) > m) ++i;
    // The first item alone reaches past the middle, but the left leaf still has to keep one.
    if (i == 0) i = 1;
    k = position < i ? i + 1 : i;
    if (k > n) k = n;
    if (!fits(k)) {
      // Items of very different lengths: take the most even split that
      // leaves both pages room.
      unsigned best = 0, bestLoad = ~0u;
      // Each candidate is judged by its fuller page, and the smallest such load wins. As c starts
      // at 1, best = 0 can mean that no split fits; that throws before a page is allocated or
      // changed.
      for (unsigned c = 1; c <= n; ++c) {
        unsigned a = 0, b = 0;
        for (unsigned j = 0; j <= n; ++j) (j < c ? a : b) += merged(j).n + 2;
        if (a <= kBPEmptyFree && b <= kBPEmptyFree && std::max(a, b) < bestLoad) {
          best = c;
          bestLoad = std::max(a, b);
        }
      }
      if (best == 0) left.ThrowDamaged(kPlaceTreeSplit);
      k = best;
    }
  }

  CAPageLock rightLock;
  rightLock.Construct(m_pTransaction);
  CBPLeaf right(rightLock.Address(), rightLock.Page());
  right.Init();
  for (unsigned j = k; j <= n; ++j) {
    const Span s = merged(j);
    right.Insert(right.Count(), s.p, s.n);
  }
  // The left half is built aside because the merged spans still read from the left page. The page
  // head is copied in first, since the whole buffer later replaces the page.
  uint8_t image[kBPPageSize];
  std::memcpy(image, left.Bytes(), kPageHeadSize);
  CBPLeaf rebuilt(image, left.Number());
  rebuilt.Init();
  for (unsigned j = 0; j < k; ++j) {
    const Span s = merged(j);
    rebuilt.Insert(rebuilt.Count(), s.p, s.n);
  }
  // Read before the copy below overwrites the left page. The chain becomes left, right, oldNext,
  // with the back links set to match.
  const uint32_t oldNext = left.Next();
  rebuilt.SetPrev(left.Prev());
  rebuilt.SetNext(right.Number());
  std::memcpy(left.Bytes(), image, kBPPageSize);
  right.SetPrev(left.Number());
  right.SetNext(oldNext);
  if (oldNext) {
    CAPageLock nextLock;
    nextLock.Construct(m_pTransaction, oldNext, 1);
    CBPLeaf next(nextLock.Address(), oldNext);
    next.CheckOnce(nextLock.Handle());
    next.SetPrev(right.Number());
  }
  // The separator must send the left leaf's last key left and the right leaf's first key right,
  // given that SearchNode follows the right side on equality. `left` now shows the rebuilt page.
  uint8_t sep[kBPKeyBuffer + 1];
  const unsigned last = left.Count() - 1;
  const unsigned sepLength = CCompressible::MakeSeparator(
      m_pDescriptor, left.Item(last), left.Length(last), right.Item(0), right.Length(0), sep);
  const uint32_t leftPage = left.Number(), rightPage = right.Number();
  rightLock.Release();
  // An empty path means that the leaf was the root.
  if (m_pathTop < 0) {
    NewRoot(leftPage, rightPage, sep, sepLength);
  } else {
    InsertIntoParent(leftPage, rightPage, sep, sepLength);
  }
}

void CBPlusTree::NewRoot(uint32_t left, uint32_t right, const uint8_t* sep, unsigned sepLength) {
  CAPageLock lock;
  lock.Construct(m_pTransaction);
  CBPNode root(lock.Address(), lock.Page());
  NodeImage image;
  image.children = {left, right};
  image.seps.push_back(sep, sepLength);
  image.Write(root, 0, 2);
  SetRoot(lock.Page());
}

// Pops the parent of `left` and puts `right` just after it, with the separator between them. If B
// of the children A, B, C split, they become A, B, B', C, and the new separator takes place 1,
// between the two old ones.
void CBPlusTree::InsertIntoParent(uint32_t left, uint32_t right, const uint8_t* sep,
                                  unsigned sepLength) {
  const uint32_t number = m_path[m_pathTop--];
  CAPageLock lock;
  lock.Construct(m_pTransaction, number, 1);
  CBPNode node(lock.Address(), number);
  node.CheckOnce(lock.Handle());
  NodeImage image;
  image.Read(node);
  const unsigned g = image.IndexOf(node, left);
  image.children.insert(image.children.begin() + g + 1, right);
  image.seps.insert(g, sep, sepLength);
  const unsigned c = static_cast<unsigned>(image.children.size());
  if (node.Free() >= sepLength + kBPNodeEntry) {
    image.Write(node, 0, c);
    return;
  }
  // Split: separator k goes up; children 0..k stay, k+1.. move to a new node.
  unsigned best = c, bestLoad = ~0u;
  for (unsigned k = 0; k + 1 < c; ++k) {
    const unsigned a = image.Bytes(0, k + 1), b = image.Bytes(k + 1, c);
    if (a <= kBPEmptyFree && b <= kBPEmptyFree && std::max(a, b) < bestLoad) {
      best = k;
      bestLoad = std::max(a, b);
    }
  }
  if (best == c) node.ThrowDamaged(kPlaceTreeNodeSplit);
  CAPageLock newLock;
  newLock.Construct(m_pTransaction);
  CBPNode sibling(newLock.Address(), newLock.Page());
  image.Write(sibling, best + 1, c);
  image.Write(node, 0, best + 1);
  // The separator that goes up, kept past the node's image (a separator
  // is shorter than a page).
  uint8_t up[kBPPageSize];
  const unsigned upLength = image.seps.Length(best);
  std::memcpy(up, image.seps.Data(best), upLength);
  const uint32_t siblingPage = newLock.Page();
  newLock.Release();
  lock.Release();
  if (m_pathTop < 0) {
    NewRoot(number, siblingPage, up, upLength);
  } else {
    InsertIntoParent(number, siblingPage, up, upLength);
  }
}

// Returns 1 when the item was added and 0 when its key is already there, in which case the stored
// item stays as it was.
int CBPlusTree::Insert(const ELEMENTDESCRIPTOR* table, const CCompressible* item) {
  SetKey(table, item, 0);
  m_root = m_pTransaction->GetAddress(m_name);
  if (m_root == 0) {
    CAPageLock lock;
    lock.Construct(m_pTransaction);
    CBPLeaf leaf(lock.Address(), lock.Page());
    leaf.Init();
    leaf.Insert(0, m_key, m_keyLength);
    SetRoot(lock.Page());
    return 1;
  }
  const uint32_t page = Descend();
  CAPageLock lock;
  lock.Construct(m_pTransaction, page, 1);
  CBPLeaf leaf(lock.Address(), page);
  leaf.CheckOnce(lock.Handle());
  uint16_t index;
  const int r = SearchLeaf(leaf, &index);
  // The next insert looks at the right edge first while keys come in order.
  m_appending = r > 0 && index + 1u == leaf.Count() && leaf.Next() == 0;
  if (r == 0) return 0;
  InsertAt(lock, static_cast<uint16_t>(r > 0 ? index + 1 : index));
  return 1;
}

// Stores the item whether or not its key exists. Returns the status the stored entry had before,
// or kStatusAbsent for a new one; *split tells whether a leaf was split.
uint16_t CBPlusTree::Update(const ELEMENTDESCRIPTOR* table, const CCompressible* item, int* split,
                            uint16_t mask) {
  if (split) *split = 0;
  SetKey(table, item, mask);
  m_root = m_pTransaction->GetAddress(m_name);
  if (m_root == 0) {
    CAPageLock lock;
    lock.Construct(m_pTransaction);
    CBPLeaf leaf(lock.Address(), lock.Page());
    leaf.Init();
    leaf.Insert(0, m_key, m_keyLength);
    SetRoot(lock.Page());
    return kStatusAbsent;
  }
  const bool found = LeafUpdateItem(Descend());
  if (split) *split = m_lastSplit;
  return found ? m_lastStatus : static_cast<uint16_t>(kStatusAbsent);
}

bool CBPlusTree::LeafUpdateItem(uint32_t page) {
  CAPageLock lock;
  lock.Construct(m_pTransaction, page, 1);
  CBPLeaf leaf(lock.Address(), page);
  leaf.CheckOnce(lock.Handle());
  uint16_t index;
  const int r = SearchLeaf(leaf, &index);
  m_lastSplit = 0;
  if (r != 0) {
    m_lastSplit = InsertAt(lock, static_cast<uint16_t>(r > 0 ? index + 1 : index));
    return false;
  }
  // Taken before Replace or Remove overwrites the old entry.
  m_lastStatus = CCompressible::GetObjectStatus(leaf.Item(index), leaf.Length(index));
  const unsigned old = leaf.Length(index);
  // The length test comes first so that the unsigned subtraction cannot wrap when the new form is
  // shorter.
  if (m_keyLength <= old || leaf.Free() >= m_keyLength - old) {
    leaf.Replace(index, m_key, m_keyLength);
  } else {
    // Without the old entry the leaf still lacks room, so the new form
    // splits it: refuse before the old entry goes when the tree cannot grow.
    CheckRoomForGrowth();
    leaf.Remove(index);
    m_lastSplit = InsertAt(lock, index);
  }
  return true;
}

int CBPlusTree::Delete(const ELEMENTDESCRIPTOR* table, const CCompressible* item) {
  SetKey(table, item, kElementKey | kElementKept);
  m_root = m_pTransaction->GetAddress(m_name);
  if (m_root == 0) return 0;
  const uint32_t page = Descend();
  CAPageLock lock;
  lock.Construct(m_pTransaction, page, 1);
  CBPLeaf leaf(lock.Address(), page);
  leaf.CheckOnce(lock.Handle());
  uint16_t index;
  if (SearchLeaf(leaf, &index) != 0) return 0;
  leaf.Remove(index);
  // Leaves are not merged when they run low; one leaves the tree only once its last item is gone.
  if (leaf.Count() == 0) RemoveEmptyLeaf(lock);
  return 1;
}

// Needs m_path to lead to this leaf. It does not look at the items, so DeleteLeaf can also use it
// on a leaf that still holds some.
void CBPlusTree::RemoveEmptyLeaf(CAPageLock& lock) {
  const uint32_t page = lock.Page();
  CBPLeaf leaf(lock.Address(), page);
  // The links must be read before Delete gives the page up.
  const uint32_t prev = leaf.Prev(), next = leaf.Next();
  lock.Delete();
  if (m_pathTop < 0) {
    SetRoot(0);
    return;
  }
  if (prev) {
    CAPageLock other;
    other.Construct(m_pTransaction, prev, 1);
    CBPLeaf(other.Address(), prev).SetNext(next);
  }
  if (next) {
    CAPageLock other;
    other.Construct(m_pTransaction, next, 1);
    CBPLeaf(other.Address(), next).SetPrev(prev);
  }
  RemoveChildFromParent(page);
}

// Drops `child` from its parent and climbs on while nodes become empty. A node other than the root
// may stay with a single child.
void CBPlusTree::RemoveChildFromParent(uint32_t child) {
  const uint32_t number = m_path[m_pathTop--];
  CAPageLock lock;
  lock.Construct(m_pTransaction, number, 1);
  CBPNode node(lock.Address(), number);
  node.CheckOnce(lock.Handle());
  NodeImage image;
  image.Read(node);
  const unsigned k = image.IndexOf(node, child);
  if (image.children.size() == 1) {
    // The node's only child went: the node goes too.
    lock.Delete();
    if (m_pathTop < 0) {
      SetRoot(0);
    } else {
      RemoveChildFromParent(number);
    }
    return;
  }
  image.children.erase(image.children.begin() + k);
  // The separator to the left of the child goes, or the first one for child 0, so a neighbour
  // takes over its key range. Removing B from A, B, C leaves only the separator between B and C,
  // and keys that went to B now go to A.
  if (image.seps.size() > 0) image.seps.erase(k > 0 ? k - 1 : 0);
  const unsigned c = static_cast<unsigned>(image.children.size());
  if (m_pathTop < 0 && c == 1) {
    // A root with one child hands the root over to it.
    const uint32_t only = image.children[0];
    lock.Delete();
    SetRoot(only);
    return;
  }
  image.Write(node, 0, c);
}

// Removes a leaf together with the items in it. It overwrites m_key and relies on a descriptor set
// by an earlier call.
void CBPlusTree::DeleteLeaf(uint32_t page) {
  m_root = m_pTransaction->GetAddress(m_name);
  CAPageLock lock;
  lock.Construct(m_pTransaction, page, 1);
  CBPLeaf leaf(lock.Address(), page);
  leaf.CheckOnce(lock.Handle());
  if (leaf.Count() > 0) {
    // Find the path to the leaf through its first key.
    m_keyLength = static_cast<uint16_t>(
        CCompressible::CopySeparator(m_pDescriptor, m_key, leaf.Item(0), leaf.Length(0)));
    // The descent is made for the path it records, which RemoveEmptyLeaf needs. Ending on another
    // page means the nodes and this leaf disagree.
    if (Descend() != page) leaf.ThrowDamaged(kPlaceTreeLeafPath);
  } else if (page != m_root) {
    leaf.ThrowDamaged(kPlaceTreeLeafPath);
  } else {
    // No descent was made, so a path from an earlier operation has to be cleared; the empty path
    // marks the leaf as the root.
    m_pathTop = -1;
  }
  RemoveEmptyLeaf(lock);
}

int CBPlusTree::Retrieve(const ELEMENTDESCRIPTOR* table, CCompressible* item) {
  return LogicalRetrieve(table, item) == kStatusAbsent ? 0 : 1;
}

// `item` supplies the key and receives the stored entry; when the key is not found it is left as
// it was.
uint16_t CBPlusTree::LogicalRetrieve(const ELEMENTDESCRIPTOR* table, CCompressible* item) {
  SetKey(table, item, kElementKey);
  CAPageLock lock;
  uint16_t index;
  if (!FindLocked(lock, &index)) return kStatusAbsent;
  CBPLeaf leaf(lock.Address(), lock.Page());
  item->Decompress(table, leaf.Item(index), leaf.Length(index));
  return item->GetStatus() & 7;
}

bool CBPlusTree::Exists(const ELEMENTDESCRIPTOR* table, const CCompressible* item) {
  return LogicalExists(table, item) != kStatusAbsent;
}

uint16_t CBPlusTree::LogicalExists(const ELEMENTDESCRIPTOR* table, const CCompressible* item) {
  SetKey(table, item, kElementKey);
  CAPageLock lock;
  uint16_t index;
  if (!FindLocked(lock, &index)) return kStatusAbsent;
  CBPLeaf leaf(lock.Address(), lock.Page());
  // The status is read from the stored bytes, so the caller's item is not changed.
  return CCompressible::GetObjectStatus(leaf.Item(index), leaf.Length(index));
}

// Looks for the key in m_key. On success the lock is left holding the leaf, so that *index stays
// good while the caller reads the item.
bool CBPlusTree::FindLocked(CAPageLock& lock, uint16_t* index) {
  m_appending = false;
  m_root = m_pTransaction->GetAddress(m_name);
  if (m_root == 0) return false;
  const uint32_t page = Descend();
  lock.Construct(m_pTransaction, page, 0);
  CBPLeaf leaf(lock.Address(), page);
  leaf.CheckOnce(lock.Handle());
  return SearchLeaf(leaf, index) == 0;
}

void CBPlusTree::SequenceFirst(uint32_t* leaf, uint16_t* index) {
  m_root = m_pTransaction->GetAddress(m_name);
  *index = 0;
  *leaf = m_root ? DescendEdge(false) : 0;
}

void CBPlusTree::SequenceLast(uint32_t* leaf, uint16_t* index) {
  m_root = m_pTransaction->GetAddress(m_name);
  *index = 0;
  *leaf = m_root ? DescendEdge(true) : 0;
  if (*leaf) {
    CAPageLock lock;
    lock.Construct(m_pTransaction, *leaf, 0);
    CBPLeaf page(lock.Address(), *leaf);
    page.CheckOnce(lock.Handle());
    *index = static_cast<uint16_t>(page.Count() ? page.Count() - 1 : 0);
  }
}

// Marks pages and counts items and leaves below `page`; `map` and `items` may be null, `leaves`
// may not. The map needs 65536 bytes, and page numbers wrap in it: page 65540 is marked at 4.
void CBPlusTree::Walk(uint32_t page, unsigned depth, uint8_t* map, uint8_t nodeMark,
                      uint8_t leafMark, uint32_t* items, uint32_t* leaves) {
  // A path of kBPMaxPath nodes puts its leaf at depth kBPMaxPath, hence `>`. The limit also ends a
  // walk over child numbers that form a loop.
  if (depth > kBPMaxPath) CException::Throw(1, false, kPlaceTreeSubtree, kMsgTreeTooDeep, m_root);
  CAPageLock lock;
  lock.Construct(m_pTransaction, page, 0);
  CBPPage any(lock.Address(), page);
  if (any.Kind() == kBPLeafKind) {
    CBPLeaf leaf(lock.Address(), page);
    leaf.CheckOnce(lock.Handle());
    if (map) map[page % 65536] = nodeMark | leafMark;
    if (items) *items += leaf.Count();
    ++*leaves;
    return;
  }
  CBPNode node(lock.Address(), page);
  node.CheckOnce(lock.Handle());
  if (map) map[page % 65536] = nodeMark;
  NodeImage image;
  image.Read(node);
  // The image holds the child numbers, so the node need not stay locked while its subtrees are
  // walked.
  lock.Release();
  for (uint32_t child : image.children)
    Walk(child, depth + 1, map, nodeMark, leafMark, items, leaves);
}

// Counts the leaves only; nodes are not included.
uint32_t CBPlusTree::GetPages() {
  m_root = m_pTransaction->GetAddress(m_name);
  uint32_t leaves = 0;
  if (m_root) Walk(m_root, 0, nullptr, 0, 0, nullptr, &leaves);
  return leaves;
}

// Writes only the bytes of pages it visits, so the caller has to clear the map first.
void CBPlusTree::GetPageUsage(uint8_t* map, uint8_t nodeMark, uint8_t leafMark, uint32_t* items) {
  m_root = m_pTransaction->GetAddress(m_name);
  if (items) *items = 0;
  uint32_t leaves = 0;
  if (m_root) Walk(m_root, 0, map, nodeMark, leafMark, items, &leaves);
}

void CBPlusTree::FreeSubtree(uint32_t page, unsigned depth) {
  if (depth > kBPMaxPath) CException::Throw(1, false, kPlaceTreeSubtree, kMsgTreeTooDeep, m_root);
  CAPageLock lock;
  lock.Construct(m_pTransaction, page, 1);
  CBPPage any(lock.Address(), page);
  if (any.Kind() == kBPNodeKind) {
    CBPNode node(lock.Address(), page);
    node.CheckOnce(lock.Handle());
    NodeImage image;
    image.Read(node);
    for (uint32_t child : image.children) FreeSubtree(child, depth + 1);
  } else {
    CBPLeaf(lock.Address(), page).CheckOnce(lock.Handle());
  }
  // The page goes after its subtrees, so the node stays locked for writing while its children are
  // freed.
  lock.Delete();
}

void CBPlusTree::DeletePages() {
  m_root = m_pTransaction->GetAddress(m_name);
  if (m_root) FreeSubtree(m_root, 0);
  SetRoot(0);
}
