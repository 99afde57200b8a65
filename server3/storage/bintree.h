// BinaryTree keeps tree items in memory, each as its stored blob in a node
// of an unbalanced binary search tree that is rebuilt balanced whenever an
// insertion's path grows longer than 64 steps. Keys are unique. Nodes come
// from an allocator (a memory pool, say) and are freed by Clear.
#pragma once

#include <cstddef>
#include <cstdint>

#include "server3/storage/items.h"
#include "server3/storage/memtransaction.h"

namespace v3 {

class BinTreeAllocator {
 public:
  virtual void* allocate(size_t size, uint16_t flags) = 0;
  virtual void free(void* node) = 0;

 protected:
  ~BinTreeAllocator() = default;
};

// Nodes carved from a memory pool; they live until the pool ends.
class MMPoolAllocator : public BinTreeAllocator {
 public:
  explicit MMPoolAllocator(MMPool& pool) : m_pool(pool) {}
  void* allocate(size_t size, uint16_t) override {
    return m_pool.allocate(static_cast<uint32_t>(size));
  }
  void free(void* node) override { m_pool.deallocate(node); }

 private:
  MMPool& m_pool;
};

struct BinNode {
  BinNode* left;
  BinNode* right;
  uint16_t size;  // of the blob that follows
  uint8_t* Blob() { return reinterpret_cast<uint8_t*>(this + 1); }
};

class BinTreeSequenceCallBack {
 public:
  virtual void CurrentItem(TreeItem& item, BinNode* node, uint16_t& rewrite) = 0;

 protected:
  ~BinTreeSequenceCallBack() = default;
};

class BinTreeFindAndUpdateItemCallBack {
 public:
  virtual void UpdateItem(TreeItem& item, uint16_t& rewrite) = 0;

 protected:
  ~BinTreeFindAndUpdateItemCallBack() = default;
};

class BinaryTree {
 public:
  // `root` is the caller's node pointer (null: empty).
  BinaryTree(BinTreeAllocator* allocator, BinNode** root) : m_allocator(allocator), m_root(root) {}

  // Raises code 4, message 4143 when the key is present.
  BinNode* Insert(const TreeItem& item);
  uint16_t Find(TreeItem& item);
  // Writes the item over the node of its key; its length must not change.
  uint16_t Update(const TreeItem& item);
  uint16_t FindAndUpdateItem(TreeItem& item, BinTreeFindAndUpdateItemCallBack& callback);
  // Not available: raises.
  uint16_t FindAndUpdateBlob(const TreeItem& item);
  uint16_t Delete(const TreeItem& item);
  // Every node in key order; the callback cannot stop the walk.
  uint16_t Sequence(TreeItem& item, BinTreeSequenceCallBack& callback);
  void Clear();
  BinNode* Balance();
  uint32_t Count() const { return m_count; }

  static constexpr unsigned kStepsMax = 64;

 private:
  BinNode* Locate(const TreeItem& item);
  BinNode* allocNode(size_t size);
  BinNode* Build(uint32_t n, bool left, BinNode*& cursor);
  BinTreeAllocator* m_allocator;
  BinNode** m_root;
  uint32_t m_count = 0;
};

}  // namespace v3
