/*
 * Keeps a B+ tree in the 4096-byte pages of a transaction, with TreeReader for checked reading and
 * BPlusTree for changes. Both parse pages through ParseTreePage; BPlusTree copies a page into a
 * Leaf or Node, alters the copy and writes it back whole with Store. A descent leaves the nodes it
 * passed in m_path, root first, and splits and deletions climb that path by level, so it has to
 * belong to the leaf being changed. Leaves are also linked both ways, and those links must change
 * together with the nodes. The caller's root number is updated in place; 0 is an empty tree.
 */
#include "server3/storage/btree.h"

#include <algorithm>
#include <cstring>
#include <set>
#include <tuple>

#include "server3/storage/pagefile.h"
#include "server3/storage/records.h"
#include "server3/storage/storageerrors.h"
#include "shared/exception.h"

namespace v3 {
namespace {

constexpr size_t kPageBytes = 4096;

// Entry ranges from a table of 16-bit offsets each `stride` bytes apart:
// entry 0 ends at 4096 and each next one where the one before begins.
void Ranges(const uint8_t* page, uint32_t number, size_t table, size_t stride, size_t count,
            size_t tableEnd, TreePage& out) {
  size_t end = kPageBytes;
  for (size_t i = 0; i < count; ++i) {
    const size_t at = DecodeFixed16(page + table + i * stride);
    // An entry may neither reach into the offset table nor start above the end it is given, so
    // ranges cannot overlap. Offsets 4056 and 4026 give 4056 to 4096 and 4026 to 4056. Equal
    // offsets pass as an entry of no bytes.
    if (at < tableEnd || at > end) RaiseCorrupt(kPlaceTreeOffset, number);
    out.ranges.emplace_back(static_cast<uint16_t>(at), static_cast<uint16_t>(end));
    end = at;
  }
}

}  // namespace

// The ranges are offsets into the page, not copies, so they are of use only while the caller has
// the page's bytes. An empty leaf passes here; Load and LoadLeaf refuse it.
TreePage ParseTreePage(const uint8_t* page, uint32_t number) {
  TreePage p;
  p.type = DecodeFixed16(page + 6);
  const size_t count = DecodeFixed16(page + kTreeCount);
  if (p.type == kPageLeaf) {
    const size_t tableEnd = kLeafOffsets + 2 * count;
    // This comes before the offsets are read, so a large count cannot take the reads past the
    // page.
    if (tableEnd > kPageBytes) RaiseCorrupt(kPlaceTreeCount, number);
    p.prev = DecodeFixed32(page + kLeafPrev);
    p.next = DecodeFixed32(page + kLeafNext);
    Ranges(page, number, kLeafOffsets, 2, count, tableEnd, p);
  } else if (p.type == kPageNode) {
    const size_t tableEnd = kNodeEntries + 6 * count;
    // A node without children is refused here; further down, count - 1 would wrap around.
    if (count == 0 || tableEnd > kPageBytes) RaiseCorrupt(kPlaceTreeCount, number);
    for (size_t i = 0; i < count; ++i)
      p.children.push_back(DecodeFixed32(page + kNodeEntries + 6 * i));
    // The last entry's offset word carries no separator.
    Ranges(page, number, kNodeEntries + 4, 6, count - 1, tableEnd, p);
  } else {
    RaiseCorrupt(kPlaceTreeType, number);
  }
  return p;
}

TreeReader::TreeReader(Transaction& transaction) : m_transaction(transaction) {
  uint32_t count = 0;
  if (m_transaction.getAddress(kAddressPageCount, &count)) m_pageCount = count;
}

// A name without an address gives 0, which Walk and Find take as an empty tree.
uint32_t TreeReader::Root(uint16_t name) {
  uint32_t root = 0;
  return m_transaction.getAddress(name, &root) ? root : 0;
}

TreePage TreeReader::Load(uint32_t page, std::vector<uint8_t>* image) {
  // 0 is the null link, and a number from the page count up names no page of the file, so a bad
  // child or root is refused before it is fetched.
  if (page == 0 || page >= m_pageCount) RaiseCorrupt(kPlaceTreeChild, page);
  PageHandle h;
  h.page = page;
  m_transaction.getPage(0, h);
  try {
    TreePage p = ParseTreePage(h.data, page);
    // A leaf of a tree always holds an item: the last one's deletion
    // deletes the leaf.
    if (p.type == kPageLeaf && p.ranges.empty()) RaiseCorrupt(kPlaceTreeCount, page);
    // The bytes are copied before the release, because the ranges in `p` point into them.
    if (image) image->assign(h.data, h.data + kPageBytes);
    m_transaction.releasePage(h);
    return p;
  } catch (...) {
    m_transaction.releasePage(h);
    throw;
  }
}

void TreeReader::Collect(uint32_t page, unsigned depth, std::vector<uint32_t>& leaves,
                         std::vector<uint32_t>& path) {
  // The path holds just the nodes above this page, so this catches a page that leads back to
  // itself. Leaves reached by two separate ways are caught in Walk.
  if (std::find(path.begin(), path.end(), page) != path.end()) RaiseCorrupt(kPlaceTreeCycle, page);
  const TreePage p = Load(page, nullptr);
  if (p.type == kPageLeaf) {
    leaves.push_back(page);
    return;
  }
  // The test stands after the leaf case: a leaf may lie at the greatest depth, a node may not.
  if (depth >= kTreeDepthMax) RaiseCorrupt(kPlaceTreeDeep, page);
  path.push_back(page);
  for (uint32_t child : p.children) Collect(child, depth + 1, leaves, path);
  path.pop_back();
}

// Works in two passes. Collect first goes through the whole tree and lists the leaves in key
// order, so damage among the nodes raises before an item is shown. Then each leaf is loaded again
// and its links are compared with its neighbours in that list before its items are visited. A
// visit that answers false ends the walk.
void TreeReader::Walk(uint32_t root, const Visit& visit) {
  if (root == 0) return;
  std::vector<uint32_t> leaves, path;
  Collect(root, 0, leaves, path);
  // A page reached twice (two nodes sharing a child) is as corrupt as a cycle.
  if (std::set<uint32_t>(leaves.begin(), leaves.end()).size() != leaves.size())
    RaiseCorrupt(kPlaceTreeCycle, root);
  std::vector<uint8_t> image;
  for (size_t i = 0; i < leaves.size(); ++i) {
    const TreePage p = Load(leaves[i], &image);
    const uint32_t prev = i ? leaves[i - 1] : 0;
    const uint32_t next = i + 1 < leaves.size() ? leaves[i + 1] : 0;
    if (p.prev != prev || p.next != next) RaiseCorrupt(kPlaceTreeChain, leaves[i]);
    for (const auto& [begin, end] : p.ranges)
      if (!visit(image.data() + begin, static_cast<size_t>(end - begin))) return;
  }
}

// `compare` answers the searched key against the stored bytes, positive when the key is greater.
// The result is a copy of the item's bytes, or nothing when no item in the leaf reached is equal.
std::optional<std::vector<uint8_t>> TreeReader::Find(uint32_t root, const Compare& compare) {
  if (root == 0) return std::nullopt;
  std::vector<uint32_t> path;
  std::vector<uint8_t> image;
  uint32_t page = root;
  for (;;) {
    if (std::find(path.begin(), path.end(), page) != path.end())
      RaiseCorrupt(kPlaceTreeCycle, page);
    const TreePage p = Load(page, &image);
    if (p.type == kPageLeaf) {
      // The first item whose key is not below the searched one.
      size_t low = 0, high = p.ranges.size();
      while (low < high) {
        const size_t mid = (low + high) / 2;
        const auto& r = p.ranges[mid];
        if (compare(image.data() + r.first, static_cast<size_t>(r.second - r.first)) > 0)
          low = mid + 1;
        else
          high = mid;
      }
      if (low < p.ranges.size()) {
        const auto& r = p.ranges[low];
        if (compare(image.data() + r.first, static_cast<size_t>(r.second - r.first)) == 0)
          return std::vector<uint8_t>(image.begin() + r.first, image.begin() + r.second);
      }
      return std::nullopt;
    }
    if (path.size() >= kTreeDepthMax) RaiseCorrupt(kPlaceTreeDeep, page);
    path.push_back(page);
    // The number of separators not greater than the key: equal keys go right.
    size_t low = 0, high = p.ranges.size();
    while (low < high) {
      const size_t mid = (low + high) / 2;
      const auto& r = p.ranges[mid];
      if (compare(image.data() + r.first, static_cast<size_t>(r.second - r.first)) >= 0)
        low = mid + 1;
      else
        high = mid;
    }
    page = p.children[low];
  }
}

}  // namespace v3

namespace v3 {
namespace {

constexpr size_t kLeafRoom = 4074;  // item bytes and offsets a leaf holds
constexpr size_t kNodeRoom = 4078;  // separators and entries past child 0

// Each item costs its bytes and a 2-byte offset: 97 items of 40 bytes use 97 * 42 = 4074 and fill
// a leaf exactly.
size_t LeafUse(const std::vector<std::string>& items) {
  size_t n = 0;
  for (const auto& i : items) n += i.size() + 2;
  return n;
}

// The 6 bytes are the 4-byte child number and 2-byte offset that come with each separator. The
// entry of child 0 is outside this count, so a node with one child uses 0.
size_t NodeUse(const std::vector<std::string>& separators) {
  size_t n = 0;
  for (const auto& s : separators) n += s.size() + 6;
  return n;
}

// Holds one page of a transaction for a scope.
class Held {
 public:
  Held(Transaction* t, uint32_t page, uint16_t mode) : m_t(t) {
    m_h.page = page;
    m_t->getPage(mode, m_h);
  }
  ~Held() {
    if (m_h.data) m_t->releasePage(m_h);
  }
  Held(const Held&) = delete;
  Held& operator=(const Held&) = delete;
  uint8_t* data() const { return m_h.data; }
  // The page is gone after this, so the pointer is cleared to keep the destructor from releasing
  // it.
  void Delete() {
    m_t->deletePage(m_h);
    m_h.data = nullptr;
  }

 private:
  Transaction* m_t;
  PageHandle m_h;
};

// Lays entries out from the page end down; answers the offset of each.
std::vector<uint16_t> Pack(uint8_t* page, const std::vector<std::string>& entries) {
  // The caller has to know that the entries fit, as both forms of Store check first; otherwise
  // `end` would wrap. Entries of 10 and 20 bytes land at 4086 and 4066.
  std::vector<uint16_t> at;
  size_t end = kPageBytes;
  for (const auto& e : entries) {
    end -= e.size();
    std::memcpy(page + end, e.data(), e.size());
    at.push_back(static_cast<uint16_t>(end));
  }
  return at;
}

[[noreturn]] void RaiseTooLarge(size_t size) {
  CException::Throw(1, false, kPlaceTreeItemTooLarge, kMsgItemFieldTooLong,
                    static_cast<unsigned long>(size), static_cast<unsigned long>(kLeafRoom - 2));
}

// The leaf search: the last comparison and the last index probed (on a miss
// a neighbour of the key's place).
std::pair<int, size_t> SearchLeaf(const TreeItem& item, const std::vector<std::string>& items) {
  // The sign tells on which side of `index` the key belongs: above 0 it goes after that item,
  // below 0 before it. For d in a, c, e the probes are c, then e, and the answer is negative with
  // index 2, so d goes in at 2. An empty list gives 1 and index 0.
  int low = 0, high = static_cast<int>(items.size()) - 1, c = 1;
  size_t index = 0;
  while (low <= high) {
    index = static_cast<size_t>((low + high + 1) / 2);
    const std::string& b = items[index];
    c = item.compWithBlob(reinterpret_cast<const uint8_t*>(b.data()), b.size());
    if (c == 0) break;
    if (c < 0)
      high = static_cast<int>(index) - 1;
    else
      low = static_cast<int>(index) + 1;
  }
  return {c, index};
}

// The number of separators not greater than the key: equal keys go right.
size_t SearchNode(const TreeItem& item, const std::vector<std::string>& separators) {
  size_t low = 0, high = separators.size();
  while (low < high) {
    const size_t mid = (low + high) / 2;
    const std::string& s = separators[mid];
    if (item.compWithBlob(reinterpret_cast<const uint8_t*>(s.data()), s.size()) >= 0)
      low = mid + 1;
    else
      high = mid;
  }
  return low;
}

}  // namespace

// The page count is taken once, here. Pages the tree adds later may have higher numbers, which is
// why NewPage records them for CheckPage.
BPlusTree::BPlusTree(uint32_t* root, Transaction* transaction)
    : m_root(root), m_transaction(transaction) {
  uint32_t count = 0;
  if (m_transaction->getAddress(kAddressPageCount, &count) && count) m_pageCount = count;
}

// The items are copies and the page is released on return, so changes count only after Store.
// Empty leaves are refused, which lets callers use back() and size() - 1 without a test.
BPlusTree::Leaf BPlusTree::LoadLeaf(uint32_t page) {
  CheckPage(page);
  Held h(m_transaction, page, 0);
  const TreePage p = ParseTreePage(h.data(), page);
  if (p.type != kPageLeaf || p.ranges.empty())
    RaiseCorrupt(p.type != kPageLeaf ? kPlaceTreeType : kPlaceTreeCount, page);
  Leaf leaf;
  leaf.page = page;
  leaf.prev = p.prev;
  leaf.next = p.next;
  for (const auto& [b, e] : p.ranges)
    leaf.items.emplace_back(reinterpret_cast<const char*>(h.data() + b), e - b);
  return leaf;
}

BPlusTree::Node BPlusTree::LoadNode(uint32_t page) {
  CheckPage(page);
  Held h(m_transaction, page, 0);
  const TreePage p = ParseTreePage(h.data(), page);
  if (p.type != kPageNode) RaiseCorrupt(kPlaceTreeType, page);
  Node node;
  node.page = page;
  node.children = p.children;
  for (const auto& [b, e] : p.ranges)
    node.separators.emplace_back(reinterpret_cast<const char*>(h.data() + b), e - b);
  return node;
}

void BPlusTree::Store(const Leaf& leaf) {
  const size_t use = LeafUse(leaf.items);
  // The size is checked before the page is fetched, so a leaf that does not fit raises with the
  // page unchanged.
  if (use > kLeafRoom) RaiseTooLarge(use);
  Held h(m_transaction, leaf.page, 2);
  uint8_t* page = h.data();
  // The first 6 bytes stay as they are. The rest is cleared because entries are laid out anew and
  // bytes of old ones would remain in the gap.
  std::memset(page + 6, 0, kPageBytes - 6);
  EncodeFixed16(page + 6, kPageLeaf);
  EncodeFixed16(page + kTreeCount, static_cast<uint16_t>(leaf.items.size()));
  EncodeFixed16(page + kTreeFree, static_cast<uint16_t>(kLeafRoom - use));
  EncodeFixed32(page + kLeafPrev, leaf.prev);
  EncodeFixed32(page + kLeafNext, leaf.next);
  const auto at = Pack(page, leaf.items);
  for (size_t i = 0; i < at.size(); ++i) EncodeFixed16(page + kLeafOffsets + 2 * i, at[i]);
}

void BPlusTree::Store(const Node& node) {
  const size_t use = NodeUse(node.separators);
  if (use > kNodeRoom || node.children.size() != node.separators.size() + 1) RaiseTooLarge(use);
  Held h(m_transaction, node.page, 2);
  uint8_t* page = h.data();
  std::memset(page + 6, 0, kPageBytes - 6);
  EncodeFixed16(page + 6, kPageNode);
  EncodeFixed16(page + kTreeCount, static_cast<uint16_t>(node.children.size()));
  EncodeFixed16(page + kTreeFree, static_cast<uint16_t>(kNodeRoom - use));
  const auto at = Pack(page, node.separators);
  for (size_t i = 0; i < node.children.size(); ++i) {
    EncodeFixed32(page + kNodeEntries + 6 * i, node.children[i]);
    // The last entry's word repeats the one before (4096 with one child).
    const uint16_t offset = i < at.size() ? at[i] : at.empty() ? uint16_t{4096} : at.back();
    EncodeFixed16(page + kNodeEntries + 6 * i + 4, offset);
  }
}

// The page is released empty, and the caller fills it through Store. Its number has to be noted,
// or CheckPage would refuse it when it lies past the page count taken at the start.
uint32_t BPlusTree::NewPage() {
  PageHandle h;
  m_transaction->newPage(h);
  const uint32_t page = h.page;
  m_transaction->releasePage(h);
  m_made.insert(page);
  return page;
}

// A page of the file as it was when the tree was reached, or one this tree
// made since.
void BPlusTree::CheckPage(uint32_t page) const {
  if (page == 0 || (page >= m_pageCount && !m_made.count(page)))
    RaiseCorrupt(kPlaceTreeChild, page);
}

void BPlusTree::DropPage(uint32_t page) {
  Held h(m_transaction, page, 2);
  h.Delete();
}

void BPlusTree::Push(uint32_t page) {
  // Both tests come before the append, so the path never holds a page twice nor more than
  // kTreeDepthMax nodes.
  if (std::find(m_path.begin(), m_path.end(), page) != m_path.end())
    RaiseCorrupt(kPlaceTreeCycle, page);
  if (m_path.size() >= kTreeDepthMax) RaiseCorrupt(kPlaceTreeDeep, page);
  m_path.push_back(page);
}

// Answers the leaf and leaves the nodes above it in m_path, the leaf itself not among them. The
// root must not be 0, which CheckPage refuses. m_equal is only ever set here, so Locate clears it
// first.
uint32_t BPlusTree::Descend(const TreeItem& item) {
  m_path.clear();
  uint32_t page = *m_root;
  for (;;) {
    CheckPage(page);
    uint16_t type;
    {
      Held h(m_transaction, page, 0);
      type = DecodeFixed16(h.data() + 6);
    }
    if (type == kPageLeaf) {
      if (std::find(m_path.begin(), m_path.end(), page) != m_path.end())
        RaiseCorrupt(kPlaceTreeCycle, page);
      return page;
    }
    const Node node = LoadNode(page);
    Push(page);
    const size_t at = SearchNode(item, node.separators);
    if (at > 0) {
      // In sorted separators the last one not above the key is the one to test: if any equals the
      // key, this one does.
      const std::string& s = node.separators[at - 1];
      if (item.compWithBlob(reinterpret_cast<const uint8_t*>(s.data()), s.size()) == 0)
        m_equal = true;
    }
    page = node.children[at];
  }
}

// Equal keys go right in a descent, but a run of them split across leaves
// leaves some to the left of a separator equal to them: when the descent
// passed such a separator, the leaves before are searched while they end in
// the key.
bool BPlusTree::Locate(const TreeItem& item, Leaf* leaf, size_t* index) {
  m_equal = false;
  *leaf = LoadLeaf(Descend(item));
  auto [c, at] = SearchLeaf(item, leaf->items);
  std::set<uint32_t> entered{leaf->page};
  // Take leaves j, k and k, m under a separator k, and delete the second k. The next search for k
  // goes right to m and misses, but it passed an equal separator, so the leaf before is tried and
  // k is found there. m_path still leads to the leaf the descent reached, which Delete has to
  // allow for.
  while (c != 0 && m_equal && leaf->prev) {
    const uint32_t from = leaf->page;
    // Each leaf may be entered once, so a ring of links raises instead of running forever.
    if (!entered.insert(leaf->prev).second) RaiseCorrupt(kPlaceTreeStep, leaf->prev);
    Leaf before = LoadLeaf(leaf->prev);
    if (before.next != from) RaiseCorrupt(kPlaceTreeChain, before.page);
    const std::string& last = before.items.back();
    if (item.compWithBlob(reinterpret_cast<const uint8_t*>(last.data()), last.size()) != 0) break;
    *leaf = std::move(before);
    std::tie(c, at) = SearchLeaf(item, leaf->items);
  }
  *index = at;
  return c == 0;
}

// The nodes from the root down to `target`, trying every child whose key
// range admits the item's key.
bool BPlusTree::PathTo(uint32_t page, uint32_t target, const TreeItem& item) {
  if (page == target) return true;
  CheckPage(page);
  // A page met a second time is refused as damage, whichever way led to it, so the search looks at
  // each page at most once. Callers clear m_searched and m_path beforehand.
  if (!m_searched.insert(page).second) RaiseCorrupt(kPlaceTreeCycle, page);
  uint16_t type;
  {
    Held h(m_transaction, page, 0);
    type = DecodeFixed16(h.data() + 6);
  }
  if (type == kPageLeaf) return false;
  const Node node = LoadNode(page);
  Push(page);
  // `low` counts the separators below the key and `high` those not above it; the children from one
  // to the other may hold it. For k among c, k, k, p these are 1 and 3, so children 1, 2 and 3 are
  // tried.
  size_t low = 0;
  while (low < node.separators.size()) {
    const std::string& s = node.separators[low];
    if (item.compWithBlob(reinterpret_cast<const uint8_t*>(s.data()), s.size()) > 0)
      ++low;
    else
      break;
  }
  const size_t high = SearchNode(item, node.separators);
  for (size_t i = low; i <= high && i < node.children.size(); ++i)
    if (PathTo(node.children[i], target, item)) return true;
  // The target is not under this node, so it leaves the path; after a hit the path holds just the
  // nodes above the target.
  m_path.pop_back();
  return false;
}

// Goes down one side of the tree to its first or last leaf and leaves the nodes passed in m_path,
// which Create needs for its climb.
uint32_t BPlusTree::Edge(bool last) {
  m_path.clear();
  uint32_t page = *m_root;
  for (;;) {
    CheckPage(page);
    uint16_t type;
    {
      Held h(m_transaction, page, 0);
      type = DecodeFixed16(h.data() + 6);
    }
    if (type == kPageLeaf) return page;
    const Node node = LoadNode(page);
    Push(page);
    page = last ? node.children.back() : node.children.front();
  }
}

std::string BPlusTree::Blob(const TreeItem& item) const {
  std::string blob(item.sizeBlob(), '\0');
  item.writeBlob(reinterpret_cast<uint8_t*>(blob.data()));
  // Every item has to fit a leaf alone with its 2-byte offset, so 4072 bytes is the most it may
  // take.
  if (blob.size() + 2 > kLeafRoom) RaiseTooLarge(blob.size());
  return blob;
}

std::string BPlusTree::Separator(const TreeItem& item, const std::string& left,
                                 const std::string& right) const {
  uint8_t buffer[kSeparatorMax];
  const uint16_t n =
      item.makeSep(reinterpret_cast<const uint8_t*>(left.data()), left.size(),
                   reinterpret_cast<const uint8_t*>(right.data()), right.size(), buffer);
  return std::string(reinterpret_cast<const char*>(buffer), n);
}

// Looks in the one leaf the descent reaches, without Locate's steps to the left. 0 means a hit;
// otherwise the index is that of a neighbour and the sign tells the side. An empty tree gives 1
// and leaves both outputs as they were.
int16_t BPlusTree::Find(const TreeItem& item, uint32_t* leafPage, uint16_t* index) {
  if (*m_root == 0) return 1;
  const uint32_t page = Descend(item);
  const Leaf leaf = LoadLeaf(page);
  const auto [c, at] = SearchLeaf(item, leaf.items);
  *leafPage = page;
  *index = static_cast<uint16_t>(at);
  return static_cast<int16_t>(c);
}

uint16_t BPlusTree::Find(TreeItem& item) {
  if (*m_root == 0) return 0;
  Leaf leaf;
  size_t at = 0;
  if (!Locate(item, &leaf, &at)) return 0;
  // The stored item replaces the caller's, which fills the fields that are not part of the key. On
  // a miss the item is unchanged.
  item.readBlob(reinterpret_cast<const uint8_t*>(leaf.items[at].data()), leaf.items[at].size());
  return 1;
}

uint16_t BPlusTree::Test(const TreeItem& item) {
  if (*m_root == 0) return 0;
  Leaf leaf;
  size_t at = 0;
  return Locate(item, &leaf, &at) ? 1 : 0;
}

void BPlusTree::Insert(const TreeItem& item) {
  // Encoding comes first, so an item that is too large raises before any page changes.
  const std::string blob = Blob(item);
  if (*m_root == 0) {
    Leaf leaf;
    leaf.page = NewPage();
    leaf.items.push_back(blob);
    Store(leaf);
    *m_root = leaf.page;
    return;
  }
  Leaf leaf = LoadLeaf(Descend(item));
  const auto [c, found] = SearchLeaf(item, leaf.items);
  // Equal keys are allowed: on a match the new item goes directly before the one found, and on a
  // miss to the side the sign tells.
  const size_t at = found + (c > 0 ? 1 : 0);
  if (LeafUse(leaf.items) + blob.size() + 2 <= kLeafRoom) {
    leaf.items.insert(leaf.items.begin() + static_cast<std::ptrdiff_t>(at), blob);
    Store(leaf);
    return;
  }
  LeafSplit(leaf, at, blob, item);
}

// Needs m_path as Descend left it for `left`. An item that belongs past the end of the last leaf
// opens a leaf of its own, so rising insertions leave full leaves behind them rather than halves.
void BPlusTree::LeafSplit(Leaf& left, size_t at, const std::string& blob, const TreeItem& item) {
  Leaf right;
  right.page = NewPage();
  const size_t n = left.items.size();
  if (left.next != 0 || at < n) {
    // Halve the used item bytes: items from the first one that ends below
    // the middle move right.
    size_t used = 0;
    for (const auto& i : left.items) used += i.size();
    // The new item is not counted. Ten items of 400 bytes use 4000, so the middle is 4096 - 2000 =
    // 2096; the fifth item reaches it, and k = 4 leaves four items here and moves six.
    const size_t middle = kPageBytes - used / 2;
    size_t offset = kPageBytes, k = n;
    for (size_t i = 0; i < n; ++i) {
      offset -= left.items[i].size();
      if (offset <= middle) {
        k = i;
        break;
      }
    }
    k = std::max<size_t>(k, 1);
    right.items.assign(left.items.begin() + static_cast<std::ptrdiff_t>(k), left.items.end());
    left.items.resize(k);
    if (at < k)
      left.items.insert(left.items.begin() + static_cast<std::ptrdiff_t>(at), blob);
    else
      right.items.insert(right.items.begin() + static_cast<std::ptrdiff_t>(at - k), blob);
  } else {
    // Appending past the last item: the full leaf stays as it is.
    right.items.push_back(blob);
  }
  right.prev = left.page;
  right.next = left.next;
  if (left.next) {
    Leaf after = LoadLeaf(left.next);
    // The neighbour has to point back at this leaf before it is linked to the new one, or the
    // split would build on a broken chain.
    if (after.prev != left.page) RaiseCorrupt(kPlaceTreeChain, after.page);
    after.prev = right.page;
    Store(after);
  }
  left.next = right.page;
  Store(left);
  Store(right);
  const std::string separator = Separator(item, left.items.back(), right.items.front());
  // The path holds the nodes above the leaf, so -1 means that the leaf was the root itself and the
  // tree gains a level.
  const int level = static_cast<int>(m_path.size()) - 1;
  if (level < 0)
    NewRoot(right.page, separator);
  else
    NodeInsert(level, left.page, right.page, separator);
}

void BPlusTree::NewRoot(uint32_t right, const std::string& separator) {
  Node root;
  root.page = NewPage();
  // The left half kept its page number, so the old root number still names it and has to be read
  // before it is replaced below.
  root.children = {*m_root, right};
  root.separators = {separator};
  Store(root);
  *m_root = root.page;
}

// The new child goes directly after `left`, found by its page rather than
// by its key, so runs of equal keys across leaves keep their order.
void BPlusTree::NodeInsert(int level, uint32_t left, uint32_t child, const std::string& separator) {
  Node node = LoadNode(m_path[static_cast<size_t>(level)]);
  const auto it = std::find(node.children.begin(), node.children.end(), left);
  if (it == node.children.end()) RaiseCorrupt(kPlaceTreeChild, node.page);
  const size_t at = static_cast<size_t>(it - node.children.begin());
  if (NodeUse(node.separators) + separator.size() + 6 <= kNodeRoom) {
    // The separator at index i stands between children i and i + 1. When B of A, B, C splits off
    // X, `at` is 1: the children become A, B, X, C and the new separator goes between those of B
    // and C.
    node.separators.insert(node.separators.begin() + static_cast<std::ptrdiff_t>(at), separator);
    node.children.insert(node.children.begin() + static_cast<std::ptrdiff_t>(at) + 1, child);
    Store(node);
    return;
  }
  // Split: the separators above the middle of the used bytes stay.
  const size_t n = node.children.size();
  size_t used = 0;
  for (const auto& s : node.separators) used += s.size();
  const size_t middle = kPageBytes - used / 2;
  size_t offset = kPageBytes, above = 0;
  for (const auto& s : node.separators) {
    offset -= s.size();
    if (offset <= middle) break;
    ++above;
  }
  // `s` is how many children stay. With 89 children and 88 separators of 40 bytes the middle is
  // 4096 - 1760 = 2336, 43 separators lie above it, and s = 89 - 2 - 43 = 44.
  size_t s = n >= 2 + above ? n - 2 - above : 1;
  s = std::clamp<size_t>(s, 1, n - 1);
  Node right;
  right.page = NewPage();
  right.children.assign(node.children.begin() + static_cast<std::ptrdiff_t>(s),
                        node.children.end());
  right.separators.assign(node.separators.begin() + static_cast<std::ptrdiff_t>(s),
                          node.separators.end());
  // Copied before the resize drops it. This separator divides the two halves and moves to the
  // parent; neither half keeps it.
  const std::string up = node.separators[s - 1];
  node.children.resize(s);
  node.separators.resize(s - 1);
  // The new child has to follow `left`, so it goes into the half that holds child `at`, with its
  // index counted from that half's start.
  Node& target = at < s ? node : right;
  const size_t place = at < s ? at : at - s;
  target.separators.insert(target.separators.begin() + static_cast<std::ptrdiff_t>(place),
                           separator);
  target.children.insert(target.children.begin() + static_cast<std::ptrdiff_t>(place) + 1, child);
  Store(node);
  Store(right);
  if (level == 0)
    NewRoot(right.page, up);
  else
    NodeInsert(level - 1, node.page, right.page, up);
}

uint16_t BPlusTree::Delete(const TreeItem& item) {
  if (*m_root == 0) return 0;
  Leaf leaf;
  size_t at = 0;
  if (!Locate(item, &leaf, &at)) return 0;
  leaf.items.erase(leaf.items.begin() + static_cast<std::ptrdiff_t>(at));
  // A leaf that still has items is written back as it is, however few they are: nothing is merged,
  // and the separators above stay even if their item is gone.
  if (!leaf.items.empty()) {
    Store(leaf);
    return 1;
  }
  // The leaf goes: its neighbours are linked to each other, wherever in
  // the tree they sit.
  if (leaf.prev) {
    Leaf before = LoadLeaf(leaf.prev);
    // The neighbours have to point at this leaf, or joining them could cut off leaves that stand
    // between.
    if (before.next != leaf.page) RaiseCorrupt(kPlaceTreeChain, before.page);
    before.next = leaf.next;
    Store(before);
  }
  if (leaf.next) {
    Leaf after = LoadLeaf(leaf.next);
    if (after.prev != leaf.page) RaiseCorrupt(kPlaceTreeChain, after.page);
    after.prev = leaf.prev;
    Store(after);
  }
  // Locate may have stepped left of the leaf its descent reached, so the path can belong to
  // another leaf. Descending again settles that; if it ends elsewhere, PathTo searches all
  // children that can hold the key. This has to come before the page is dropped, while its parent
  // still names it.
  if (m_path.empty() || leaf.page != Descend(item)) {
    m_path.clear();
    m_searched.clear();
    if (*m_root != leaf.page && !PathTo(*m_root, leaf.page, item))
      RaiseCorrupt(kPlaceTreeChild, leaf.page);
  }
  DropPage(leaf.page);
  const int level = static_cast<int>(m_path.size()) - 1;
  if (level < 0)
    *m_root = 0;
  else
    NodeDelete(level, leaf.page);
  return 1;
}

void BPlusTree::NodeDelete(int level, uint32_t child) {
  Node node = LoadNode(m_path[static_cast<size_t>(level)]);
  const auto it = std::find(node.children.begin(), node.children.end(), child);
  if (it == node.children.end()) RaiseCorrupt(kPlaceTreeChild, node.page);
  const size_t s = static_cast<size_t>(it - node.children.begin());
  node.children.erase(it);
  // The separator before the child goes with it, or the first one when the first child goes.
  // Without B, the children A, B, C with separators b, c become A, C with c.
  if (!node.separators.empty())
    node.separators.erase(node.separators.begin() + static_cast<std::ptrdiff_t>(s ? s - 1 : 0));
  if (node.children.size() >= 2) {
    Store(node);
    return;
  }
  // A node left with one child (or none) gives way to it.
  const uint32_t only = node.children.empty() ? 0 : node.children.front();
  DropPage(node.page);
  if (level == 0) {
    *m_root = only;
    return;
  }
  if (only == 0) {
    // An empty node cannot be stored, so it is removed from its own parent in the same way.
    NodeDelete(level - 1, node.page);
    return;
  }
  // The remaining child takes the node's place under the same separators, since its keys lie
  // within the node's range. It moves up a level, so leaves need not all lie at one depth.
  Node parent = LoadNode(m_path[static_cast<size_t>(level) - 1]);
  const auto p = std::find(parent.children.begin(), parent.children.end(), node.page);
  if (p == parent.children.end()) RaiseCorrupt(kPlaceTreeChild, parent.page);
  *p = only;
  Store(parent);
}

bool BPlusTree::SequenceFirst(uint32_t* leaf, uint16_t* index) {
  if (*m_root == 0) return false;
  *leaf = Edge(false);
  // Loaded for its checks alone: a damaged leaf raises here rather than at the caller's first use
  // of it.
  LoadLeaf(*leaf);
  *index = 0;
  return true;
}

bool BPlusTree::SequenceLast(uint32_t* leaf, uint16_t* index) {
  if (*m_root == 0) return false;
  *leaf = Edge(true);
  *index = static_cast<uint16_t>(LoadLeaf(*leaf).items.size() - 1);
  return true;
}

// The callback's answer is the number of items to move, negative for backwards and 0 to stop. An
// empty tree returns without calling it. A start other than first or last begins where the search
// for `item` stopped, which on a miss is a neighbour on either side. With mode 2 the callback may
// have the item stored again.
uint16_t BPlusTree::Sequence(uint16_t start, TreeItem& item, BTreeSequenceCallBack& callback,
                             uint16_t mode) {
  if (*m_root == 0) return 1;
  uint32_t page = 0;
  uint16_t index = 0;
  if (start == kSeqFirst)
    SequenceFirst(&page, &index);
  else if (start == kSeqLast)
    SequenceLast(&page, &index);
  else
    Find(item, &page, &index);
  Leaf leaf = LoadLeaf(page);
  // Leaves entered since the walk last turned: meeting one again is a
  // cycle of leaf links.
  std::set<uint32_t> entered{page};
  int direction = 0;
  // The first call reports a move of 1, so that 0 can mean that no step was possible.
  int32_t moved = 1;
  for (;;) {
    const std::string& blob = leaf.items[index];
    item.readBlob(reinterpret_cast<const uint8_t*>(blob.data()), blob.size());
    uint16_t rewrite = 0;
    const int32_t r = callback.CurrentItem(item, moved, rewrite);
    if (rewrite == 1 && mode == 2) {
      const std::string again = Blob(item);
      // The new bytes take the old item's position without a search, so the length must match, and
      // the callback has to leave the key as it is or the leaf loses its order.
      if (again.size() != blob.size()) RaiseTooLarge(again.size());
      leaf.items[index] = again;
      Store(leaf);
    }
    if (r == 0) return 1;
    moved = 0;
    const int step = r > 0 ? 1 : -1;
    if (step != direction) {
      direction = step;
      // Turning back leads over the same leaves with good reason, so the set starts again from the
      // current one.
      entered = {leaf.page};
    }
    // Counted in 64 bits, because the smallest 32-bit answer has no positive counterpart in 32.
    for (int64_t left = r > 0 ? int64_t{r} : -int64_t{r}; left > 0; --left) {
      if (step > 0 && index + 1u < leaf.items.size()) {
        ++index;
      } else if (step < 0 && index > 0) {
        --index;
      } else {
        const uint32_t to = step > 0 ? leaf.next : leaf.prev;
        // At the end of the chain the remaining steps are dropped. A request for 5 with 2 items
        // left stops on the last item and reports a move of 2.
        if (to == 0) break;
        if (!entered.insert(to).second) RaiseCorrupt(kPlaceTreeStep, to);
        Leaf reached = LoadLeaf(to);
        if ((step > 0 ? reached.prev : reached.next) != leaf.page)
          RaiseCorrupt(kPlaceTreeChain, to);
        leaf = std::move(reached);
        index = step > 0 ? 0 : static_cast<uint16_t>(leaf.items.size() - 1);
      }
      ++moved;
    }
  }
}

// Builds from a stream that must come in key order: items after the first are appended to the last
// leaf without comparing. The tree has to start empty, since the root is then taken to be that
// leaf.
void BPlusTree::Create(BTreeAppendCallBack& callback) {
  const TreeItem* item = callback.NextItem();
  if (!item) return;
  Insert(*item);
  uint32_t last = *m_root;
  while ((item = callback.NextItem()) != nullptr) {
    const std::string blob = Blob(*item);
    Leaf leaf = LoadLeaf(last);
    if (LeafUse(leaf.items) + blob.size() + 2 <= kLeafRoom) {
      leaf.items.push_back(blob);
      Store(leaf);
      continue;
    }
    // Called for its side effect: it fills m_path with the nodes above the last leaf, which the
    // climb below needs.
    Edge(true);
    Leaf right;
    right.page = NewPage();
    right.prev = leaf.page;
    right.items.push_back(blob);
    leaf.next = right.page;
    Store(leaf);
    Store(right);
    const std::string separator = Separator(*item, leaf.items.back(), blob);
    const int level = static_cast<int>(m_path.size()) - 1;
    if (level < 0)
      NewRoot(right.page, separator);
    else
      CreateIndex(level, right.page, separator);
    last = right.page;
  }
}

// The new child goes at the right end. A full node is not split: it stays full, a fresh node takes
// the child alone, and the separator goes up to stand between the two. Bulk-built nodes are thus
// packed, except along the right edge.
void BPlusTree::CreateIndex(int level, uint32_t child, const std::string& separator) {
  Node node = LoadNode(m_path[static_cast<size_t>(level)]);
  if (NodeUse(node.separators) + separator.size() + 6 <= kNodeRoom) {
    node.separators.push_back(separator);
    node.children.push_back(child);
    Store(node);
    return;
  }
  Node fresh;
  fresh.page = NewPage();
  fresh.children = {child};
  Store(fresh);
  // The full node was the root, so a new root takes it and the fresh node as its two children.
  if (level == 0)
    NewRoot(fresh.page, separator);
  else
    CreateIndex(level - 1, fresh.page, separator);
}

}  // namespace v3
