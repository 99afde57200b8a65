// Cursors over the item trees of a stack of stores (one transaction each,
// index 0 the oldest): BPTreeIterator over one tree, BPMergeIterator over
// two in key order with the higher store's item hiding an equal one below,
// listings through a lister, and the finds and listings over every store at
// once. A cursor keeps a copy of its leaf; steps along the leaf chain
// require the leaf reached to link back and never meet a leaf twice in one
// direction, so damaged links raise instead of walking for ever.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "server3/storage/bitems.h"
#include "server3/storage/btree.h"

namespace v3 {

// Lists the items a listing passes; see BPTreeIterator::ListItems.
class BTreeLister {
 public:
  // Test answers: 0 list the item, kListSkip pass it, below or above 0 the
  // item lies before or after the wanted range.
  static constexpr int32_t kListSkip = 0x8000;
  // Non-zero stops the listing and is its answer.
  virtual int32_t ItemList(TreeItem& item, int32_t index) = 0;
  virtual int32_t ItemTest(TreeItem& item) = 0;

 protected:
  ~BTreeLister() = default;
};

class BPTreeIterator {
 public:
  BPTreeIterator() = default;
  virtual ~BPTreeIterator() = default;
  BPTreeIterator(const BPTreeIterator&) = delete;
  BPTreeIterator& operator=(const BPTreeIterator&) = delete;

  // Positions at the first item, the last, or the item's key: 0 on an
  // exact match or a first/last start, above 0 on the first item after the
  // key, below 0 on the last item when every item is below the key.
  int16_t Construct(Transaction* t, uint32_t root, uint16_t start, TreeItem* item);

  // The current item decoded into the iterator's item, or null.
  virtual TreeItem* getItem();
  virtual const std::string* getBlob();
  // 1 when moved, 0 at the end (then past the last or before the first).
  virtual uint16_t realinc();
  virtual uint16_t realdec();
  virtual bool atEnd();
  // As realinc and realdec, stepping over logically deleted items.
  uint16_t inc();
  uint16_t dec();
  // Sign of (this item - the other's), over the key.
  int16_t compare(BPTreeIterator& other);
  // Sign of (current - item).
  int16_t compareItem(const TreeItem& item);
  int32_t ListItems(int16_t* skip, bool forward, BTreeLister& lister);

 protected:
  TreeItem* m_item = nullptr;
  uint16_t m_layer = 0;

 private:
  void Enter(uint32_t page, int direction);
  std::unique_ptr<BPlusTree> m_tree;
  uint32_t m_root = 0;
  BPlusTree::Leaf m_leaf;
  int32_t m_index = -1;
  bool m_empty = true;
  int m_direction = 0;
  std::vector<uint32_t> m_entered;  // leaves entered since the last turn
};

class BPMergeIterator : public BPTreeIterator {
 public:
  // Merges `other` (over a higher store) with a new cursor over this tree.
  int16_t Construct(BPTreeIterator* other, Transaction* t, uint32_t root, uint16_t start,
                    TreeItem* item);
  TreeItem* getItem() override;
  const std::string* getBlob() override;
  uint16_t realinc() override;
  uint16_t realdec() override;
  bool atEnd() override;

 private:
  int16_t Order();
  BPTreeIterator* m_other = nullptr;
  bool m_forward = true;
  bool m_useOther = false;
  int16_t m_comparison = 0;
};

// The stores of one connection, index 0 the oldest; null entries are
// stores that do not exist.
using Stores = std::vector<Transaction*>;

// 1 when the highest store holding the key does not mark it deleted.
uint16_t commonFind(const Stores& stores, BTreeItem& item);

class CommonIterator {
 public:
  explicit CommonIterator(BTreeItem& item) : m_item(item) {}
  // Builds the merged cursor over every store holding a tree of the item's
  // kind, positioned at the item's key (or kSeqFirst / kSeqLast).
  void Build(const Stores& stores, uint16_t start = kSeqKey);
  // The top cursor, or null when no store has a tree.
  BPTreeIterator* getIterator();
  uint16_t Count() const { return m_count; }

 private:
  BTreeItem& m_item;
  uint16_t m_count = 0;
  BPTreeIterator m_plain;
  std::vector<std::unique_ptr<BPMergeIterator>> m_merges;
};

// A listing over every store; answers the listing's answer, or 0.
int32_t commonList(const Stores& stores, BTreeItem& item, BTreeLister& lister, int16_t* skip,
                   bool forward);

}  // namespace v3
