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
#include <vector>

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
  void Collect(uint32_t page, unsigned depth, std::vector<uint32_t>& leaves, std::vector<uint32_t>& path);
  TreePage Load(uint32_t page, std::vector<uint8_t>* image);
  Transaction& m_transaction;
  uint32_t m_pageCount = UINT32_MAX;
};

}  // namespace v3
