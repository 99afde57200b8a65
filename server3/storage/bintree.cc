/*
 * Keeps items as blobs placed directly behind their node headers, ordered by the item's own
 * comparison with a blob. Lookups, insertions and deletions descend from the root, left on a
 * negative result and right on a positive one. The root pointer belongs to the caller, so a change
 * at the top of the tree is written through it. An insertion whose descent grows too long has the
 * tree flattened into a sorted list and rebuilt from the same nodes, then starts again.
 */
#include "server3/storage/bintree.h"

#include <cstring>
#include <vector>

#include "server3/storage/storageerrors.h"
#include "shared/exception.h"

namespace v3 {
namespace {

int Compare(const TreeItem& item, BinNode* node) {
  return item.compWithBlob(node->Blob(), node->size);
}

}  // namespace

// Header and blob share one block, which is why their sizes are added; BinNode::Blob relies on the
// blob starting right after the header.
BinNode* BinaryTree::allocNode(size_t size) {
  auto* node = static_cast<BinNode*>(m_allocator->allocate(sizeof(BinNode) + size, 0));
  if (!node) CException::Throw(1, false, kPlaceBinTreeBlob, kMsgOutOfMemory);
  return node;
}

BinNode* BinaryTree::Insert(const TreeItem& item) {
  BinNode* parent = nullptr;
  int side = 0;
  // Each pass looks for a free place from the root. After a rebalance the pass is repeated,
  // because parent and side describe a position in the old shape.
  for (;;) {
    parent = nullptr;
    unsigned steps = 0;
    BinNode* node = *m_root;
    bool rebalanced = false;
    while (node) {
      const int c = Compare(item, node);
      if (c == 0) CException::Throw(4, false, kPlaceBinTreeDuplicate, kMsgDuplicateKey);
      parent = node;
      side = c;
      node = c < 0 ? node->left : node->right;
      // A chain of 64 nodes still takes another one below it; a chain of 65 makes the count 65 and
      // is rebuilt first.
      if (++steps > kStepsMax) {
        *m_root = Balance();
        rebalanced = true;
        break;
      }
    }
    if (!rebalanced) break;
  }
  const uint16_t size = item.sizeBlob();
  BinNode* node = allocNode(size);
  node->left = node->right = nullptr;
  node->size = size;
  // Any byte that writeBlob might leave untouched is then zero rather than whatever the
  // allocator's block held.
  std::memset(node->Blob(), 0, size);
  item.writeBlob(node->Blob());
  ++m_count;
  if (!parent)
    *m_root = node;
  else if (side < 0)
    parent->left = node;
  else
    parent->right = node;
  return node;
}

BinNode* BinaryTree::Locate(const TreeItem& item) {
  BinNode* node = *m_root;
  while (node) {
    const int c = Compare(item, node);
    if (c == 0) return node;
    node = c < 0 ? node->left : node->right;
  }
  return nullptr;
}

uint16_t BinaryTree::Find(TreeItem& item) {
  BinNode* node = Locate(item);
  if (!node) return 0;
  item.readBlob(node->Blob(), node->size);
  return 1;
}

uint16_t BinaryTree::Update(const TreeItem& item) {
  BinNode* node = Locate(item);
  if (!node) return 0;
  // The node's block was sized for its first blob, so only a blob of the same length can be
  // written over it.
  if (item.sizeBlob() != node->size)
    CException::Throw(1, false, kPlaceBinTreeBlob, kMsgItemFieldTooLong,
                      static_cast<unsigned long>(item.sizeBlob()),
                      static_cast<unsigned long>(node->size));
  item.writeBlob(node->Blob());
  return 1;
}

uint16_t BinaryTree::FindAndUpdateItem(TreeItem& item, BinTreeFindAndUpdateItemCallBack& callback) {
  BinNode* node = Locate(item);
  if (!node) return 0;
  item.readBlob(node->Blob(), node->size);
  uint16_t rewrite = 0;
  callback.UpdateItem(item, rewrite);
  // Update searches for the key again, so the callback must leave the key alone for its change to
  // reach this node.
  if (rewrite) Update(item);
  return 1;
}

uint16_t BinaryTree::FindAndUpdateBlob(const TreeItem&) {
  CException::Throw(1, false, kPlaceBinTreeBlob, kMsgNotInVersion3);
}

uint16_t BinaryTree::Delete(const TreeItem& item) {
  BinNode* parent = nullptr;
  BinNode* node = *m_root;
  int side = 0;
  while (node) {
    const int c = Compare(item, node);
    if (c == 0) break;
    parent = node;
    side = c;
    node = c < 0 ? node->left : node->right;
  }
  if (!node) return 0;
  BinNode* replacement;
  if (!node->right) {
    // With no right child the left subtree, possibly null, simply moves up.
    replacement = node->left;
  } else if (!node->right->left) {
    replacement = node->right;
    // The right child has no left child of its own, so that link is free for the deleted node's
    // left subtree.
    replacement->left = node->left;
  } else {
    // The smallest node of the right subtree takes the place, and its own right subtree fills the
    // gap it leaves under above.
    BinNode* above = node->right;
    replacement = above->left;
    while (replacement->left) {
      above = replacement;
      replacement = replacement->left;
    }
    above->left = replacement->right;
    replacement->left = node->left;
    replacement->right = node->right;
  }
  if (!parent)
    *m_root = replacement;
  else if (side < 0)
    parent->left = replacement;
  else
    parent->right = replacement;
  m_allocator->free(node);
  --m_count;
  return 1;
}

uint16_t BinaryTree::Sequence(TreeItem& item, BinTreeSequenceCallBack& callback) {
  std::vector<BinNode*> stack;
  for (BinNode* node = *m_root; node || !stack.empty();) {
    if (node) {
      stack.push_back(node);
      node = node->left;
      continue;
    }
    node = stack.back();
    stack.pop_back();
    item.readBlob(node->Blob(), node->size);
    uint16_t rewrite = 0;
    callback.CurrentItem(item, node, rewrite);
    if (rewrite) {
      // The blob is rewritten where it lies and the node is not moved, so a callback that asks for
      // this must not change the item's place in the order.
      if (item.sizeBlob() != node->size)
        CException::Throw(1, false, kPlaceBinTreeBlob, kMsgItemFieldTooLong,
                          static_cast<unsigned long>(item.sizeBlob()),
                          static_cast<unsigned long>(node->size));
      item.writeBlob(node->Blob());
    }
    node = node->right;
  }
  return 0;
}

void BinaryTree::Clear() {
  std::vector<BinNode*> stack;
  if (*m_root) stack.push_back(*m_root);
  while (!stack.empty()) {
    BinNode* node = stack.back();
    stack.pop_back();
    // The children are stacked before the node is freed, since its links cannot be read
    // afterwards.
    if (node->left) stack.push_back(node->left);
    if (node->right) stack.push_back(node->right);
    m_allocator->free(node);
  }
  *m_root = nullptr;
  m_count = 0;
}

// The next n nodes of the list as a balanced subtree: a left subtree
// carries an even count's extra node on its right, others on their left.
BinNode* BinaryTree::Build(uint32_t n, bool left, BinNode*& cursor) {
  if (n == 0) return nullptr;
  // For n = 4 a left subtree puts 1 node below and 2 above its root; any other puts 2 below and 1
  // above.
  const uint32_t leftCount = left ? n - n / 2 - 1 : n / 2;
  BinNode* lower = Build(leftCount, true, cursor);
  BinNode* root = cursor;
  // Building the lower part has brought the cursor to the middle node. It must move on before
  // root->right is overwritten, because that link still threads the list.
  cursor = cursor->right;
  root->left = lower;
  root->right = Build(n - leftCount - 1, false, cursor);
  return root;
}

BinNode* BinaryTree::Balance() {
  // Thread every node in key order through its right link.
  BinNode* head = nullptr;
  BinNode* tail = nullptr;
  uint32_t n = 0;
  std::vector<BinNode*> stack;
  for (BinNode* node = *m_root; node || !stack.empty();) {
    if (node) {
      stack.push_back(node);
      node = node->left;
      continue;
    }
    node = stack.back();
    stack.pop_back();
    BinNode* right = node->right;
    // The previous node's right subtree has been walked by now, so its right link is free to carry
    // the thread.
    if (tail)
      tail->right = node;
    else
      head = node;
    tail = node;
    ++n;
    node = right;
  }
  if (tail) tail->right = nullptr;
  BinNode* cursor = head;
  BinNode* root = Build(n, false, cursor);
  *m_root = root;
  return root;
}

}  // namespace v3
