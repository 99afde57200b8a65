/*
 * Walks B+ trees in key order and presents the trees of several stores as one sorted sequence. A
 * plain cursor holds a loaded leaf and an index into it and follows the leaf chain; a merge cursor
 * pairs such a cursor with another iterator and shows one of their two items. CommonIterator
 * stacks merges from the highest store down, so on equal keys the higher store's item hides the
 * lower one. Its cursors decode into one shared TreeItem, so a getItem call overwrites what the
 * previous one returned. Construct must run before any step.
 */
#include "server3/storage/iterators.h"

#include <algorithm>

#include "server3/storage/storageerrors.h"

namespace v3 {

// Answers the sign of the cursor's item less the sought one: 0 on an exact hit, 1 after stepping
// on to a later item, negative when only earlier ones exist. A start at the first or last item
// also gives 0, as does an empty tree, which atEnd tells apart.
int16_t BPTreeIterator::Construct(Transaction* t, uint32_t root, uint16_t start, TreeItem* item) {
  m_item = item;
  m_layer = item->layer();
  m_root = root;
  m_tree = std::make_unique<BPlusTree>(&m_root, t);
  m_entered.clear();
  m_direction = 0;
  m_index = -1;
  m_empty = root == 0;
  if (m_empty) return 0;
  uint32_t leaf = 0;
  uint16_t index = 0;
  int16_t c = 0;
  if (start == kSeqFirst)
    m_tree->SequenceFirst(&leaf, &index);
  else if (start == kSeqLast)
    m_tree->SequenceLast(&leaf, &index);
  else
    c = m_tree->Find(*item, &leaf, &index);
  m_leaf = m_tree->LoadLeaf(leaf);
  m_index = index;
  m_entered = {leaf};
  if (c > 0) {
    if (realinc()) return 1;
    realdec();
  }
  return static_cast<int16_t>(-c);
}

bool BPTreeIterator::atEnd() {
  return m_empty || m_index < 0 || m_index >= static_cast<int32_t>(m_leaf.items.size());
}

const std::string* BPTreeIterator::getBlob() {
  return BPTreeIterator::atEnd() ? nullptr : &m_leaf.items[static_cast<size_t>(m_index)];
}

TreeItem* BPTreeIterator::getItem() {
  const std::string* blob = BPTreeIterator::getBlob();
  if (!blob) return nullptr;
  // The layer decides which fields the blob carries, and cursors of other layers share this item,
  // so it is set before each decoding.
  m_item->setLayer(m_layer);
  m_item->readBlob(reinterpret_cast<const uint8_t*>(blob->data()), blob->size());
  return m_item;
}

// Guards the walk against damaged links. A page met twice in one direction would mean a loop, and
// the reached leaf must point back: going forward from leaf 7 to 9, the prev of 9 has to be 7. A
// change of direction restarts the list, since returning over visited leaves is legitimate.
void BPTreeIterator::Enter(uint32_t page, int direction) {
  if (direction != m_direction) {
    m_direction = direction;
    m_entered = {m_leaf.page};
  }
  if (std::find(m_entered.begin(), m_entered.end(), page) != m_entered.end())
    RaiseCorrupt(kPlaceTreeStep, page);
  BPlusTree::Leaf reached = m_tree->LoadLeaf(page);
  if ((direction > 0 ? reached.prev : reached.next) != m_leaf.page)
    RaiseCorrupt(kPlaceTreeChain, page);
  m_entered.push_back(page);
  m_leaf = std::move(reached);
}

uint16_t BPTreeIterator::realinc() {
  if (m_empty) return 0;
  const auto count = static_cast<int32_t>(m_leaf.items.size());
  if (m_index + 1 < count) {
    ++m_index;
    return 1;
  }
  if (m_leaf.next == 0) {
    m_index = count;
    return 0;
  }
  Enter(m_leaf.next, 1);
  m_index = 0;
  return 1;
}

uint16_t BPTreeIterator::realdec() {
  if (m_empty) return 0;
  if (m_index - 1 >= 0) {
    // Past the end the index equals the item count, so with 3 items it goes from 3 to 2, the last
    // one.
    m_index = std::min<int32_t>(m_index, static_cast<int32_t>(m_leaf.items.size())) - 1;
    return 1;
  }
  if (m_leaf.prev == 0) {
    m_index = -1;
    return 0;
  }
  Enter(m_leaf.prev, -1);
  m_index = static_cast<int32_t>(m_leaf.items.size()) - 1;
  return 1;
}

// On 0 the cursor has run past the end and does not stay on the last live item; ListItems steps
// back for that reason.
uint16_t BPTreeIterator::inc() {
  uint16_t r = realinc();
  for (TreeItem* i; r && (i = getItem()) != nullptr && i->IsLogicallyDeleted();) r = realinc();
  return r;
}

uint16_t BPTreeIterator::dec() {
  uint16_t r = realdec();
  for (TreeItem* i; r && (i = getItem()) != nullptr && i->IsLogicallyDeleted();) r = realdec();
  return r;
}

int16_t BPTreeIterator::compare(BPTreeIterator& other) {
  const std::string* a = BPTreeIterator::getBlob();
  const std::string* b = other.getBlob();
  // A cursor without an item counts as the greater, and two such cursors as equal.
  if (!a || !b) return static_cast<int16_t>((a ? 0 : 1) - (b ? 0 : 1));
  return m_item->compTwoSeps(reinterpret_cast<const uint8_t*>(a->data()), a->size(),
                             reinterpret_cast<const uint8_t*>(b->data()), b->size());
}

int16_t BPTreeIterator::compareItem(const TreeItem& item) {
  const std::string* blob = getBlob();
  if (!blob) return 0;
  return static_cast<int16_t>(
      -item.compWithBlob(reinterpret_cast<const uint8_t*>(blob->data()), blob->size()));
}

int32_t BPTreeIterator::ListItems(int16_t* skip, bool forward, BTreeLister& lister) {
  TreeItem* current = getItem();
  const int32_t first = current ? lister.ItemTest(*current) : BTreeLister::kListSkip;
  // The first match reached from a start that does not match is where the
  // counting starts.
  bool uncounted = first != 0;
  int16_t moved = 0;
  // With a skip of 2 and a matching start, two further matches are passed. From a start that does
  // not match, the first match only becomes position 0, so three are met.
  while (*skip != 0 && moved != *skip) {
    const bool ahead = *skip > 0;
    if (!(ahead ? inc() : dec())) {
      if (ahead)
        dec();
      else
        inc();
      break;
    }
    TreeItem* item = getItem();
    const int32_t r = item ? lister.ItemTest(*item) : BTreeLister::kListSkip;
    if (r == 0) {
      if (uncounted)
        uncounted = false;
      else
        moved = static_cast<int16_t>(moved + (ahead ? 1 : -1));
      continue;
    }
    if (r == BTreeLister::kListSkip) continue;
    if ((ahead && r < 0) || (!ahead && r > 0)) break;
  }
  *skip = static_cast<int16_t>(*skip - moved);
  // If 3 were to be skipped and only 2 matches lay ahead, the index starts at 2 and the caller
  // gets 1 back in skip.
  int32_t index = moved;
  for (;;) {
    TreeItem* item = getItem();
    if (!item) return 0;
    // The raw steps below also stop on deleted items, so they are filtered here and do not use up
    // an index.
    if (!item->IsLogicallyDeleted()) {
      const int32_t t = lister.ItemTest(*item);
      if (t == 0) {
        const int32_t r = lister.ItemList(*item, index);
        index += forward ? 1 : -1;
        if (r) return r;
      } else if (t != BTreeLister::kListSkip && ((forward && t < 0) || (!forward && t > 0))) {
        return t;
      }
    }
    if (!(forward ? realinc() : realdec())) return 0;
  }
}

int16_t BPMergeIterator::Construct(BPTreeIterator* other, Transaction* t, uint32_t root,
                                   uint16_t start, TreeItem* item) {
  m_other = other;
  // From the last item the merged cursor walks backward: it stands on the
  // greater of the two items, as after a backward step.
  m_forward = start != kSeqLast;
  const int16_t f = start != kSeqFirst && start != kSeqLast ? other->compareItem(*item) : 0;
  const int16_t c = BPTreeIterator::Construct(t, root, start, item);
  m_comparison = Order();
  m_useOther = m_forward ? m_comparison >= 0 : m_comparison <= 0;
  if ((f < 0 || c < 0) && atEnd()) realdec();
  return m_useOther ? f : c;
}

// Sign of this cursor's item less the other's; a cursor at its end counts
// as past every item in the direction of travel.
int16_t BPMergeIterator::Order() {
  const bool mine = BPTreeIterator::atEnd(), theirs = m_other->atEnd();
  if (theirs) return mine ? 0 : (m_forward ? -1 : 1);
  if (mine) return m_forward ? 1 : -1;
  return BPTreeIterator::compare(*m_other);
}

TreeItem* BPMergeIterator::getItem() {
  return m_useOther ? m_other->getItem() : BPTreeIterator::getItem();
}
const std::string* BPMergeIterator::getBlob() {
  return m_useOther ? m_other->getBlob() : BPTreeIterator::getBlob();
}
bool BPMergeIterator::atEnd() { return m_useOther ? m_other->atEnd() : BPTreeIterator::atEnd(); }

// Steps the cursor whose item was shown, or both on equal keys so that the hidden duplicate is
// passed too. After a backward step the unshown cursor stands before the shown item, so both must
// move: with 1 and 4 here, 3 in the other and 3 shown, this cursor goes from 1 to 4 and the other
// to its end.
uint16_t BPMergeIterator::realinc() {
  if (m_forward && m_comparison < 0) {
    BPTreeIterator::realinc();
  } else if (m_forward && m_comparison > 0) {
    m_other->realinc();
  } else {
    BPTreeIterator::realinc();
    m_other->realinc();
  }
  // Order ranks an ended cursor by the direction of travel, so the direction is set first.
  m_forward = true;
  m_comparison = Order();
  if (BPTreeIterator::atEnd() && m_other->atEnd()) return 0;
  m_useOther = m_comparison >= 0;
  return 1;
}

uint16_t BPMergeIterator::realdec() {
  if (!m_forward && m_comparison > 0) {
    BPTreeIterator::realdec();
  } else if (!m_forward && m_comparison < 0) {
    m_other->realdec();
  } else {
    BPTreeIterator::realdec();
    m_other->realdec();
  }
  m_forward = false;
  m_comparison = Order();
  if (BPTreeIterator::atEnd() && m_other->atEnd()) return 0;
  m_useOther = m_comparison <= 0;
  return 1;
}

uint16_t commonFind(const Stores& stores, BTreeItem& item) {
  // The highest store that has the item decides; a deletion there hides any copy below.
  for (size_t i = stores.size(); i-- > 0;) {
    if (!stores[i]) continue;
    item.setLayer(static_cast<uint16_t>(i));
    if (item.find(stores[i])) return item.IsLogicallyDeleted() ? 0 : 1;
  }
  return 0;
}

void CommonIterator::Build(const Stores& stores, uint16_t start) {
  m_count = 0;
  m_merges.clear();
  BPTreeIterator* top = nullptr;
  for (size_t i = stores.size(); i-- > 0;) {
    Transaction* t = stores[i];
    if (!t) continue;
    m_item.setLayer(static_cast<uint16_t>(i));
    const uint32_t root = m_item.getRootPage(t);
    if (!root) continue;
    if (!top) {
      m_plain.Construct(t, root, start, &m_item);
      top = &m_plain;
    } else {
      // The next merge keeps a pointer to this one, which stays valid while the vector grows
      // because each merge is allocated separately.
      m_merges.push_back(std::make_unique<BPMergeIterator>());
      m_merges.back()->Construct(top, t, root, start, &m_item);
      top = m_merges.back().get();
    }
    ++m_count;
  }
  if (top) {
    // The item serves as the search key for every store, so decoding into it waits until all
    // cursors stand. A deleted first hit gives way to the next live item, or else to one before
    // it.
    TreeItem* item = top->getItem();
    if (item && item->IsLogicallyDeleted() && !top->inc()) top->dec();
  }
}

BPTreeIterator* CommonIterator::getIterator() {
  if (m_count == 0) return nullptr;
  return m_merges.empty() ? &m_plain : m_merges.back().get();
}

int32_t commonList(const Stores& stores, BTreeItem& item, BTreeLister& lister, int16_t* skip,
                   bool forward) {
  CommonIterator ci(item);
  ci.Build(stores);
  BPTreeIterator* top = ci.getIterator();
  return top ? top->ListItems(skip, forward, lister) : 0;
}

}  // namespace v3
