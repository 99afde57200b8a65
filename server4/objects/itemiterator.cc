/*
 * Walks stored items in key order through a transaction and its ancestors as though they were one
 * tree. CreateIterator builds one side per transaction, from the corpus's own transaction up
 * through the parents, so the iterator handed out belongs to the topmost ancestor and m_pOuter
 * leads back to the youngest. A raw move shifts the sides, Settle then weighs this side against
 * the merged result of the younger ones, and PassOver skips removed winners. A side is settled
 * after its outer, because Settle reads the outer's state and form.
 */
#include "server4/objects/itemiterator.h"

#include "server4/objects/objecterrors.h"

#include <cstring>
#include <memory>
#include <new>

#include "shared/errors.h"
#include "shared/exception.h"

namespace {
bool IsRemovedStatus(uint16_t status) {
  return status == kStatusRemoved || status == kStatusParentRemoved;
}
}  // namespace

// --- one tree of one transaction ---

int CInfoItemIterator::Construct(CCorpusItem* item, uint16_t walked, uint16_t wanted,
                                 int allEntries, SEQ_START start) {
  m_pItem = item;
  // An index past the item's trees falls back rather than failing: walked to tree 0, wanted to the
  // tree walked. On a kind with one tree, walked 0 and wanted 1 become 0 and 0, and Current does
  // no second read.
  m_walked = walked < item->TreeCount() ? walked : 0;
  m_wanted = wanted < item->TreeCount() ? wanted : m_walked;
  const BITEMDESCRIPTOR& d = item->Tree(m_walked);
  m_tree.Construct(item->GetOwner(), d.name);
  return CBPIterator::Construct(&m_tree, d.elements, item, allEntries, start);
}

CCorpusItem* CInfoItemIterator::Current() {
  if (!CBPIterator::Current()) return nullptr;
  m_pItem->SetFoundIn(m_pItem->GetOwner());
  if (m_walked != m_wanted) {
    // The status and transaction of the walked entry are saved round Retrieve, so that what the
    // caller sees describes the entry the walk stands on, whatever the second read leaves in the
    // item.
    const uint16_t status = m_pItem->GetStatus();
    CTransaction* found = m_pItem->GetFoundIn();
    m_pItem->Retrieve(m_wanted);
    m_pItem->SetObjectStatus(status);
    m_pItem->SetFoundIn(found);
  }
  return m_pItem;
}

// --- the merged walk ---

void CInfoItemMergeIterator::Construct(CInfoItemMergeIterator* outer, CCorpusItem* item,
                                       uint16_t walked, uint16_t wanted, int allEntries) {
  // The base walk gets 1 for allEntries, since a removed entry in a younger side must first win
  // over an older equal key before it is passed over. The caller's choice goes to m_mergedAll,
  // which Hidden reads.
  CInfoItemIterator::Construct(item, walked, wanted, 1, kSeqFirst);
  m_pOuter = outer;
  m_mergedAll = allEntries != 0;
  m_state = kAfterLast;
}

const uint8_t* CInfoItemMergeIterator::Form() const {
  if (m_state != kOnEntry) return nullptr;
  return m_outerCurrent ? m_pOuter->Form() : CBPIterator::GetCompressed();
}

unsigned CInfoItemMergeIterator::FormLength() const {
  if (m_state != kOnEntry) return 0;
  return m_outerCurrent ? m_pOuter->FormLength() : CBPIterator::CompressedLength();
}

// With own key 3 and outer key 5, m_compare is negative: forward this side alone is current,
// backward the outer is. State() is this side's own position, whereas m_pOuter->m_state is the
// merged position of the younger sides.
void CInfoItemMergeIterator::Settle(bool forward) {
  m_direction = forward ? 1 : 0;
  const bool own = State() == kOnEntry;
  const bool out = m_pOuter && m_pOuter->m_state == kOnEntry;
  if (own && out) {
    m_compare = CCompressible::CompareSeparators(m_pDescriptor, CBPIterator::GetCompressed(),
                                                 CBPIterator::CompressedLength(), m_pOuter->Form(),
                                                 m_pOuter->FormLength());
    // Forward the smaller key is current, backward the larger; on equal
    // keys both sides stand on it and the younger (outer) entry wins.
    m_ownCurrent = forward ? m_compare <= 0 : m_compare >= 0;
    m_outerCurrent = forward ? m_compare >= 0 : m_compare <= 0;
  } else {
    m_compare = own ? -1 : out ? 1 : 0;
    m_ownCurrent = own;
    m_outerCurrent = out;
  }
  m_state = own || out ? kOnEntry : forward ? kAfterLast : kBeforeFirst;
}

void CInfoItemMergeIterator::RawToFirst() {
  CBPIterator::ToFirst();
  if (m_pOuter) m_pOuter->RawToFirst();
  Settle(true);
}

void CInfoItemMergeIterator::RawToLast() {
  CBPIterator::ToLast();
  if (m_pOuter) m_pOuter->RawToLast();
  Settle(false);
}

void CInfoItemMergeIterator::RawSkipTo(const CCompressible* item, int backward) {
  CBPIterator::SkipTo(item, backward);
  if (m_pOuter) m_pOuter->RawSkipTo(item, backward);
  Settle(!backward);
}

// After a forward step the losing side already stands beyond the current key, so it cannot simply
// step back. With own keys 3 and 7 and outer key 5, a walk on 5 has own at 7; skipping backward to
// 5 puts own on 3, RawStepPast takes outer off 5, and 3 becomes current.
void CInfoItemMergeIterator::RawTurn(bool forward) {
  // The current key, kept apart from the items the sides decode into.
  std::unique_ptr<CCorpusItem, void (*)(CCorpusItem*)> key(
      CCorpusItem::CreateItem(CurrentCorpusItems(), m_pItem->GetItemID(), nullptr),
      &CCorpusItem::DestroyItem);
  if (!key) {
    CException::Throw(1, false, kPlaceItemTurnMemory, kMsgOutOfMemory);
  }
  key->Decompress(m_walked, Form(), FormLength());
  RawSkipTo(key.get(), forward ? 0 : 1);
  // Sides standing on the key itself move one entry on.
  RawStepPast(key.get(), forward);
}

void CInfoItemMergeIterator::RawStepPast(const CCompressible* key, bool forward) {
  if (m_pOuter) m_pOuter->RawStepPast(key, forward);
  if (State() == kOnEntry && CBPIterator::CompareWithObject(key) == 0) {
    if (forward) {
      CBPIterator::operator++();
    } else {
      CBPIterator::operator--();
    }
  }
  Settle(forward);
}

void CInfoItemMergeIterator::RawStep(bool forward) {
  if (m_state != kOnEntry) {
    if (forward && m_state == kBeforeFirst) RawToFirst();
    if (!forward && m_state == kAfterLast) RawToLast();
    return;
  }
  if ((m_direction == 1) != forward) {
    RawTurn(forward);
    return;
  }
  // On equal keys both flags are set and both sides step, so the older duplicate does not turn up
  // as the next entry.
  const bool own = m_ownCurrent, outer = m_outerCurrent;
  if (own) {
    if (forward) {
      CBPIterator::operator++();
    } else {
      CBPIterator::operator--();
    }
  }
  if (outer) m_pOuter->RawStep(forward);
  Settle(forward);
}

bool CInfoItemMergeIterator::Hidden() const {
  if (m_state != kOnEntry || m_mergedAll) return false;
  return IsRemovedStatus(CCompressible::GetObjectStatus(Form(), FormLength()));
}

bool CInfoItemMergeIterator::PassOver(bool forward) {
  bool passed = false;
  while (Hidden()) {
    RawStep(forward);
    passed = true;
  }
  return passed;
}

bool CInfoItemMergeIterator::ToFirst() {
  RawToFirst();
  return PassOver(true);
}

bool CInfoItemMergeIterator::ToLast() {
  RawToLast();
  return PassOver(false);
}

bool CInfoItemMergeIterator::operator++() {
  if (m_state == kAfterLast) return false;
  RawStep(true);
  return PassOver(true);
}

bool CInfoItemMergeIterator::operator--() {
  if (m_state == kBeforeFirst) return false;
  RawStep(false);
  return PassOver(false);
}

// Exactness is judged before PassOver, which moves the walk. If the item's key is there but
// removed, the walk goes on to the next shown key and the result is false.
bool CInfoItemMergeIterator::SkipTo(const CCompressible* item, int backward) {
  RawSkipTo(item, backward);
  const bool exact = m_state == kOnEntry && !Hidden() &&
                     item->CompareKeysToSeparator(m_pDescriptor, Form(), FormLength()) == 0;
  const bool passed = PassOver(!backward);
  return exact && !passed;
}

CCorpusItem* CInfoItemMergeIterator::Current() {
  if (m_state != kOnEntry || Hidden()) return nullptr;
  if (m_outerCurrent) return m_pOuter->Current();
  return CInfoItemIterator::Current();
}

// An entry sorts after a walk that is before its first and ahead of one past its last; two walks
// off the same end give 0.
int CInfoItemMergeIterator::operator-(const CInfoItemMergeIterator& other) const {
  const bool mine = m_state == kOnEntry, theirs = other.m_state == kOnEntry;
  if (mine && theirs) {
    return CCompressible::CompareSeparators(m_pDescriptor, Form(), FormLength(), other.Form(),
                                            other.FormLength());
  }
  if (mine) return other.m_state == kBeforeFirst ? 1 : -1;
  if (theirs) return m_state == kBeforeFirst ? -1 : 1;
  return static_cast<int>(m_state) - static_cast<int>(other.m_state);
}

void CInfoItemMergeIterator::Reset() {
  CBPIterator::Reset();
  if (m_pOuter) m_pOuter->Reset();
  m_state = kAfterLast;
  m_ownCurrent = m_outerCurrent = false;
}

// --- chains made by the corpus ---

CInfoItemMergeIterator* CCorpusItems::CreateIterator(uint16_t kind, uint16_t walked,
                                                     uint16_t wanted, int allEntries,
                                                     SEQ_START start) {
  CACurrentCorpusItems current(this);
  CInfoItemMergeIterator* outer = nullptr;
  for (CTransaction* t = GetTransaction(); t; t = t->GetParent()) {
    CCorpusItem* item = CCorpusItem::CreateItem(this, kind, t);
    auto* side = item ? new (std::nothrow) CInfoItemMergeIterator : nullptr;
    if (!side) {
      CCorpusItem::DestroyItem(item);
      DestroyIterator(outer);
      return nullptr;
    }
    try {
      side->Construct(outer, item, walked, wanted, allEntries);
    } catch (...) {
      // A tree that cannot be read (a damaged root) takes the chain made
      // so far with it.
      side->CBPIterator::Reset();
      delete side;
      CCorpusItem::DestroyItem(item);
      DestroyIterator(outer);
      throw;
    }
    outer = side;
  }
  if (!outer) return nullptr;
  try {
    if (start == kSeqFirst) {
      outer->ToFirst();
    } else {
      outer->ToLast();
    }
  } catch (...) {
    DestroyIterator(outer);
    throw;
  }
  return outer;
}

// Takes the chain down from the oldest side to the youngest; null does nothing. Outer and item are
// read out before the delete, and the item goes after the iterator that points at it.
void CCorpusItems::DestroyIterator(CInfoItemMergeIterator* iterator) {
  while (iterator) {
    CInfoItemMergeIterator* outer = iterator->Outer();
    CCorpusItem* item = iterator->Item();
    // The base Reset is named outright because the merged one would also run through the outer
    // sides, which this loop reaches by itself.
    iterator->CBPIterator::Reset();
    delete iterator;
    CCorpusItem::DestroyItem(item);
    iterator = outer;
  }
}
