// B+ trees of the version-3 storage, read side: leaf pages (type 4) of item
// blobs packed from the page end down with a chain of leaves, and node
// pages (type 3) of children and separators. Every page is checked before it
// is used: its type, its count against the page, every offset inside
// [end of the offset table, 4096] and descending. Descents stop at 10 node
// levels and at a page met twice; a walk checks the leaf chain against the
// leaves in key order. Faults are corrupt structures (code 1, message 4194).
//
//   TreeReader tree(transaction);
//   tree.Walk(root, [](const uint8_t* blob, size_t size) { ...; return true; });
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "server3/storage/items.h"
#include "server3/storage/transaction.h"

namespace v3 {

inline constexpr uint16_t kPageNode = 3;
inline constexpr uint16_t kPageLeaf = 4;
inline constexpr size_t kTreeCount = 8;
inline constexpr size_t kTreeFree = 10;
inline constexpr size_t kLeafPrev = 12;
inline constexpr size_t kLeafNext = 16;
inline constexpr size_t kLeafOffsets = 20;
inline constexpr size_t kNodeEntries = 12;
inline constexpr unsigned kTreeDepthMax = 10;

// One checked tree page: its entries' [begin, end) byte ranges (items of a
// leaf, separators of a node) and a node's children.
struct TreePage {
  uint16_t type = 0;
  uint32_t prev = 0, next = 0;  // leaves only
  std::vector<std::pair<uint16_t, uint16_t>> ranges;
  std::vector<uint32_t> children;  // nodes only
};

// Checks a page image as page `number` of a tree; raises a corrupt structure.
// (The readers of a tree also refuse a leaf without items.)
TreePage ParseTreePage(const uint8_t* page, uint32_t number);

class TreeReader {
 public:
  // The sign of the searched key less the stored blob.
  using Compare = std::function<int(const uint8_t* blob, size_t size)>;
  // Gets each item in key order; false stops the walk.
  using Visit = std::function<bool(const uint8_t* blob, size_t size)>;

  explicit TreeReader(Transaction& transaction);

  // Walks every item of the tree at `root` (0: empty) in key order.
  void Walk(uint32_t root, const Visit& visit);
  // The blob of an item whose key compares equal, if there is one.
  std::optional<std::vector<uint8_t>> Find(uint32_t root, const Compare& compare);
  // The root under a named address, 0 when the name is not set.
  uint32_t Root(uint16_t name);

 private:
  void Collect(uint32_t page, unsigned depth, std::vector<uint32_t>& leaves,
               std::vector<uint32_t>& path);
  TreePage Load(uint32_t page, std::vector<uint8_t>* image);
  Transaction& m_transaction;
  uint32_t m_pageCount = UINT32_MAX;
};

// Starts of a walk.
enum : uint16_t { kSeqFirst = 0, kSeqLast = 1, kSeqKey = 2 };

class BTreeSequenceCallBack {
 public:
  // Shown each item with the steps taken to reach it (1 for the first); set
  // `rewrite` to 1 to store the item back in place (its length unchanged).
  // Answers how many items to move (0 ends the walk).
  virtual int32_t CurrentItem(TreeItem& item, int32_t moved, uint16_t& rewrite) = 0;

 protected:
  ~BTreeSequenceCallBack() = default;
};

class BTreeAppendCallBack {
 public:
  // The next item to append in ascending key order, or null at the end.
  virtual const TreeItem* NextItem() = 0;

 protected:
  ~BTreeAppendCallBack() = default;
};

// The B+ tree engine over a root page address its user keeps (0 = empty):
// finds, inserts, deletes, walks and bulk builds through a transaction's
// pages. Every page read is checked as the reader checks it; descents stop
// at 10 node levels and at a page met twice, and leaf steps require the
// leaf reached to link back. Deleting the last item of a leaf unlinks the
// leaf from its neighbours wherever they sit, and a node left with one
// child is replaced by that child.
class BPlusTree {
 public:
  BPlusTree(uint32_t* root, Transaction* transaction);

  // 1 for an empty tree, else the sign of the leaf search's last comparison
  // (0 found), with the leaf and the index where the search ended.
  int16_t Find(const TreeItem& item, uint32_t* leaf, uint16_t* index);
  // 1 when an item with the key exists; it is then decoded into `item`.
  uint16_t Find(TreeItem& item);
  uint16_t Test(const TreeItem& item);
  // Adds the item (before an equal one).
  void Insert(const TreeItem& item);
  // 1 when an item with the key was removed.
  uint16_t Delete(const TreeItem& item);
  // Walks from the first item, the last, or the item's key; `mode` 0 reads,
  // 2 allows rewriting. Answers 1.
  uint16_t Sequence(uint16_t start, TreeItem& item, BTreeSequenceCallBack& callback, uint16_t mode);
  bool SequenceFirst(uint32_t* leaf, uint16_t* index);
  bool SequenceLast(uint32_t* leaf, uint16_t* index);
  // Builds the tree from items in ascending key order; the tree must be
  // empty. Leaves and nodes are filled to capacity.
  void Create(BTreeAppendCallBack& callback);

  struct Leaf {
    uint32_t page = 0;
    uint32_t prev = 0, next = 0;
    std::vector<std::string> items;
  };
  struct Node {
    uint32_t page = 0;
    std::vector<uint32_t> children;
    std::vector<std::string> separators;
  };
  Leaf LoadLeaf(uint32_t page);

 private:
  Node LoadNode(uint32_t page);
  void Store(const Leaf& leaf);
  void Store(const Node& node);
  uint32_t NewPage();
  void CheckPage(uint32_t page) const;
  void DropPage(uint32_t page);
  // The leaf the item's key leads to; the nodes passed are in m_path.
  uint32_t Descend(const TreeItem& item);
  uint32_t Edge(bool last);
  bool Locate(const TreeItem& item, Leaf* leaf, size_t* index);
  bool PathTo(uint32_t page, uint32_t target, const TreeItem& item);
  void Push(uint32_t page);
  std::string Blob(const TreeItem& item) const;
  std::string Separator(const TreeItem& item, const std::string& left,
                        const std::string& right) const;
  void LeafSplit(Leaf& leaf, size_t at, const std::string& blob, const TreeItem& item);
  void NewRoot(uint32_t right, const std::string& separator);
  void NodeInsert(int level, uint32_t left, uint32_t child, const std::string& separator);
  void NodeDelete(int level, uint32_t child);
  void CreateIndex(int level, uint32_t child, const std::string& separator);

  uint32_t* m_root;
  Transaction* m_transaction;
  std::vector<uint32_t> m_path;
  uint32_t m_pageCount = UINT32_MAX;
  std::set<uint32_t> m_made;
  // Pages a path search has looked at: one met twice is shared by two
  // nodes, which no sound tree has.
  std::set<uint32_t> m_searched;
  bool m_equal = false;
};

}  // namespace v3
