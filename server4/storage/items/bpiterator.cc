/*
 * Walks the entries of B+ tree leaves in key order, in one tree or in a chain of trees merged into
 * one sequence. A position is a locked leaf plus an index; steps stay inside the leaf where they
 * can and otherwise go through StepToLeaf, which checks the links and key order as it crosses. The
 * destructive walk deletes each leaf once it has left it. In the merged walk the Raw methods move
 * both sides over every key, Settle works out what the chain makes of the key reached, and the
 * public moves then pass over keys that are not to be shown.
 */
#include "server4/storage/items/bpiterator.h"

#include <algorithm>
#include <cstring>
#include <vector>

#include "server4/storage/storageerrors.h"
#include "shared/exception.h"

namespace {
bool IsRemovedStatus(uint16_t s) { return s == kStatusRemoved || s == kStatusParentRemoved; }
}  // namespace

// The page number is stored before Leaf() is used, because Leaf() combines it with the locked
// address.
void CBPIterator::LockLeaf(uint32_t page, int forWriting) {
  m_lock.Construct(m_pTree->Transaction(), page, forWriting);
  m_leafPage = page;
  Leaf().CheckOnce(m_lock.Handle());
}

bool CBPIterator::Removed() const {
  const CBPLeaf leaf = Leaf();
  return IsRemovedStatus(CCompressible::GetObjectStatus(leaf.Item(m_index), leaf.Length(m_index)));
}

// The decoded flag is cleared even if the step runs off the end, so Current never hands out the
// previous entry's record as the new one.
bool CBPIterator::StepForward() {
  m_decoded = false;
  if (m_index + 1u < Leaf().Count()) {
    ++m_index;
    return true;
  }
  return StepToLeaf(true);
}

bool CBPIterator::StepBackward() {
  m_decoded = false;
  if (m_index > 0) {
    --m_index;
    return true;
  }
  return StepToLeaf(false);
}

// Leaves the current leaf for the next one along the chain that holds an
// entry. Each leaf reached must link back to the one it was reached from,
// and no empty leaf may come round twice: a damaged chain raises instead of
// walking for ever.
//
// Leaves that link back at every step can still come round in a circle; the
// keys then go backwards somewhere along it, and that too is damage.
bool CBPIterator::StepToLeaf(bool forward) {
  std::vector<uint32_t> passed{m_leafPage};  // the leaves walked over in this step
  // A copy, because the leaf's lock is released before the next leaf is locked and its bytes may
  // not be read after that.
  uint8_t edge[kBPKeyBuffer];  // the entry nearest the leaf reached, of the last leaf left
  unsigned edgeLength = 0;
  bool hasEdge = false;
  for (;;) {
    const uint32_t from = m_leafPage;
    const CBPLeaf leaf = Leaf();
    const uint32_t to = forward ? leaf.Next() : leaf.Prev();
    // Only the starting leaf can hold entries here, since the loop goes on only from empty ones.
    // The edge therefore stays that leaf's last key (first key backward) across any run of empty
    // leaves.
    if (const unsigned count = leaf.Count(); count > 0) {
      const unsigned k = forward ? count - 1 : 0;
      edgeLength = std::min<unsigned>(leaf.Length(k), kBPKeyBuffer);
      std::memcpy(edge, leaf.Item(k), edgeLength);
      hasEdge = true;
    }
    m_lock.Release();
    if (to == 0) {
      m_state = forward ? kAfterLast : kBeforeFirst;
      return false;
    }
    // Catches a leaf linking to itself and a circle of empty leaves, which the key comparison
    // below cannot see.
    if (std::find(passed.begin(), passed.end(), to) != passed.end()) BrokenChain(to);
    LockLeaf(to, m_write);
    const CBPLeaf reached = Leaf();
    if ((forward ? reached.Prev() : reached.Next()) != from) BrokenChain(to);
    const unsigned n = reached.Count();
    if (n > 0) {
      m_index = static_cast<uint16_t>(forward ? 0 : n - 1);
      // Going forward from a leaf that ends in key 40 to one that starts with 30 compares as
      // negative and raises. Equal keys pass, and without a descriptor the order is not checked.
      if (hasEdge && m_pDescriptor) {
        const int order = CCompressible::CompareSeparators(m_pDescriptor, reached.Item(m_index),
                                                           reached.Length(m_index), edge, edgeLength);
        if (forward ? order < 0 : order > 0) BrokenChain(to);
      }
      return true;
    }
    passed.push_back(to);
  }
}

// The lock and state are settled before the throw, so a caller that catches the error holds an
// iterator without an entry, and Current returns null.
void CBPIterator::BrokenChain(uint32_t page) {
  m_lock.Release();
  m_state = kAfterLast;
  CBPPage(nullptr, page).ThrowDamaged(kPlaceTreeLeafChain);
}

// When a step runs off the chain, StepToLeaf has already set the end state, so there is nothing
// left to do here.
void CBPIterator::SkipRemoved(bool forward) {
  if (m_all) return;
  while (m_state == kOnEntry && Removed()) {
    if (!(forward ? StepForward() : StepBackward())) return;
  }
}

// The item serves twice: for a start at a key it supplies the key to search for, and later Current
// decodes entries into it, overwriting that key. The return value comes from the tree's search,
// not from where the walk ends up after passing over removed entries.
int CBPIterator::Construct(CBPlusTree* tree, const ELEMENTDESCRIPTOR* table, CCompressible* item,
                           int allEntries, SEQ_START start) {
  Reset();
  m_treeLock.Construct(tree);
  m_pTree = tree;
  m_pDescriptor = table;
  m_pItem = item;
  m_all = allEntries != 0;
  switch (start) {
    case kSeqFirst: ToFirst(); return 0;
    case kSeqLast: ToLast(); return 0;
    default:
      SkipTo(item, 0);
      return -m_lastFind;
  }
}

void CBPIterator::ToFirst() {
  m_lock.Release();
  m_decoded = false;
  uint32_t leaf;
  uint16_t index;
  m_pTree->SequenceFirst(&leaf, &index);
  if (!leaf) {
    m_state = kAfterLast;
    return;
  }
  LockLeaf(leaf, m_write);
  m_index = 0;
  // Set before any step, because SkipRemoved acts only in this state and a step that runs off
  // replaces it with an end state.
  m_state = kOnEntry;
  if (Leaf().Count() == 0 && !StepForward()) return;
  SkipRemoved(true);
}

void CBPIterator::ToLast() {
  m_lock.Release();
  m_decoded = false;
  uint32_t leaf;
  uint16_t index;
  m_pTree->SequenceLast(&leaf, &index);
  if (!leaf) {
    m_state = kBeforeFirst;
    return;
  }
  LockLeaf(leaf, m_write);
  m_state = kOnEntry;
  m_index = index;
  if (Leaf().Count() == 0 && !StepBackward()) return;
  SkipRemoved(false);
}

// Find may stop on either neighbour of a missing key; the sign of r tells which. With keys 10 and
// 20 and a search for 15, stopping on 10 gives r > 0, so a forward skip steps on to 20 and a
// backward one stays. Stopping on 20 gives r < 0 and the reverse.
int CBPIterator::SkipTo(const CCompressible* item, int backward) {
  m_lock.Release();
  m_decoded = false;
  m_pTree->SetKey(m_pDescriptor, item, kElementKey);
  uint32_t leaf;
  uint16_t index;
  const int r = m_pTree->Find(&leaf, &index);
  m_lastFind = r;
  if (!leaf) {
    m_state = backward ? kBeforeFirst : kAfterLast;
    return 0;
  }
  LockLeaf(leaf, m_write);
  m_index = index;
  m_state = kOnEntry;
  if (Leaf().Count() == 0) {
    m_state = backward ? kBeforeFirst : kAfterLast;
    m_lock.Release();
    return 0;
  }
  if (!backward && r > 0 && !StepForward()) return 0;
  if (backward && r < 0 && !StepBackward()) return 0;
  // Taken before SkipRemoved, which may leave the entry. A removed entry with the very key counts
  // as no match unless all entries are shown.
  const bool exact = r == 0 && (m_all || !Removed());
  SkipRemoved(!backward);
  return exact ? 1 : 0;
}

// From before the first entry this starts the walk again; after the last entry it does nothing.
CBPIterator& CBPIterator::operator++() {
  if (m_state == kBeforeFirst) {
    ToFirst();
  } else if (m_state == kOnEntry && StepForward()) {
    SkipRemoved(true);
  }
  return *this;
}

CBPIterator& CBPIterator::operator--() {
  if (m_state == kAfterLast) {
    ToLast();
  } else if (m_state == kOnEntry && StepBackward()) {
    SkipRemoved(false);
  }
  return *this;
}

// Decodes at most once per position. The result is the caller's own record, so the next call after
// a move overwrites it.
CCompressible* CBPIterator::Current() {
  if (m_state != kOnEntry || !m_pItem) return nullptr;
  if (!m_decoded) {
    const CBPLeaf leaf = Leaf();
    m_pItem->Decompress(m_pDescriptor, leaf.Item(m_index), leaf.Length(m_index));
    m_decoded = true;
  }
  return m_pItem;
}

// Points into the locked leaf, so the bytes are good only until the iterator moves or is reset.
const uint8_t* CBPIterator::GetCompressed() const {
  return m_state == kOnEntry ? Leaf().Item(m_index) : nullptr;
}

unsigned CBPIterator::CompressedLength() const {
  return m_state == kOnEntry ? Leaf().Length(m_index) : 0;
}

uint16_t CBPIterator::ObjectStatus() const {
  if (m_state != kOnEntry) return kStatusAbsent;
  return CCompressible::GetObjectStatus(GetCompressed(), CompressedLength());
}

// Negative when the entry comes before the item. The item's comparison runs the other way round,
// hence the minus sign. An iterator without an entry, even one before the first, counts as after
// every item.
int CBPIterator::CompareWithObject(const CCompressible* item) const {
  if (m_state != kOnEntry) return item ? 1 : 0;
  if (!item) return -1;
  return -item->CompareKeysToSeparator(m_pDescriptor, GetCompressed(), CompressedLength());
}

int CBPIterator::operator-(const CBPIterator& other) const {
  const bool mine = m_state == kOnEntry, theirs = other.m_state == kOnEntry;
  if (mine && theirs) {
    return CCompressible::CompareSeparators(m_pDescriptor, GetCompressed(), CompressedLength(),
                                            other.GetCompressed(), other.CompressedLength());
  }
  if (mine) return other.m_state == kBeforeFirst ? 1 : -1;
  if (theirs) return m_state == kBeforeFirst ? -1 : 1;
  // The state values rise from before the first to after the last, so their difference has the
  // right sign: 1 - 4 = -3. Equal states give 0.
  return static_cast<int>(m_state) - static_cast<int>(other.m_state);
}

// Takes its own locks on the tree and the leaf, the leaf for reading even if the source holds it
// for writing. The caller's record is shared by both iterators, so the copy starts undecoded.
CBPIterator& CBPIterator::operator=(const CBPIterator& other) {
  if (this == &other) return *this;
  Reset();
  if (other.m_pTree) m_treeLock.Construct(other.m_pTree);
  m_pTree = other.m_pTree;
  m_pItem = other.m_pItem;
  m_pDescriptor = other.m_pDescriptor;
  m_state = other.m_state;
  m_index = other.m_index;
  m_all = other.m_all;
  m_decoded = false;
  if (m_state == kOnEntry) LockLeaf(other.m_leafPage, 0);
  return *this;
}

void CBPIterator::Reset() {
  m_lock.Release();
  m_treeLock.Reset();
  m_state = kAfterLast;
  m_decoded = false;
}

void CBPDestructiveIterator::Construct(CBPlusTree* tree, const ELEMENTDESCRIPTOR* table,
                                       CCompressible* item) {
  Reset();
  m_writeLock.Construct(tree);
  m_pTree = tree;
  m_pDescriptor = table;
  m_pItem = item;
  // Removed entries are walked too, and leaves are locked for writing; both must be set before
  // ToFirst locks the first leaf.
  m_all = true;
  m_write = 1;
  m_pTree->SetDescriptor(table);
  ToFirst();
}

CBPDestructiveIterator& CBPDestructiveIterator::operator++() {
  if (m_state != kOnEntry) return *this;
  m_decoded = false;
  if (m_index + 1u < Leaf().Count()) {
    ++m_index;
    return *this;
  }
  // The walk leaves this leaf: it goes, with what it held.
  const uint32_t done = m_leafPage;
  // Both links are read while the leaf still exists. With leaves 7, 8 and 9, leaving 7 saves next
  // 8 and prev 0; once 7 is deleted, 8 must link back to 0.
  const uint32_t next = Leaf().Next();
  const uint32_t prev = Leaf().Prev();
  m_lock.Release();
  if (next == done) BrokenChain(next);
  // The last leaf is deleted as well when the walk steps off it; a walk that stops early leaves
  // its current leaf and those after it in the tree.
  m_pTree->DeleteLeaf(done);
  if (next == 0) {
    m_state = kAfterLast;
    return *this;
  }
  LockLeaf(next, 1);
  // The leaf that went was taken out of the chain: its neighbour now links
  // back to the one before it.
  if (Leaf().Prev() != prev) BrokenChain(next);
  m_index = 0;
  return *this;
}

void CBPDestructiveIterator::Reset() {
  CBPIterator::Reset();
  m_writeLock.Reset();
}

// --- merged walk ---

int CBPMergeIterator::Construct(CBPMergeIterator* outer, CBPlusTree* tree,
                                const ELEMENTDESCRIPTOR* table, CCompressible* item,
                                int allEntries, SEQ_START start) {
  // Checked before anything is changed: each move calls on to the outer iterator, so a chain
  // leading back here would recurse without end.
  for (const CBPMergeIterator* p = outer; p; p = p->m_pOuter) {
    if (p == this) CException::Throw(1, false, kPlaceMergeOwnOuter, kMsgOwnOuter);
  }
  // This side shows every entry: the merge decides what the chain sees.
  CBPIterator::Construct(tree, table, item, 1, kSeqFirst);
  m_pOuter = outer;
  m_mergedAll = allEntries != 0;
  // Leaves the not-constructed state, in which ToFirst, ToLast and SkipTo return without moving.
  m_merged = kAfterLast;
  switch (start) {
    case kSeqFirst: ToFirst(); return 0;
    case kSeqLast: ToLast(); return 0;
    default:
      // As for a single tree: this tree's search decides, whatever the
      // chain then shows.
      SkipTo(item, 0);
      return -m_lastFind;
  }
}

// The outer side is represented by its resolved youngest entry, not by its own leaf position,
// because its current key may be held only by a tree further out.
int CBPMergeIterator::CompareWithBase() const {
  const bool own = m_state == kOnEntry;
  const bool out = m_pOuter && m_pOuter->m_merged == kOnEntry;
  if (own && out) {
    return CCompressible::CompareSeparators(m_pDescriptor, CBPIterator::GetCompressed(),
                                            CBPIterator::CompressedLength(),
                                            m_pOuter->m_res.youngest,
                                            m_pOuter->m_res.youngestLength);
  }
  if (own) return -1;
  if (out) return 1;
  return 0;
}

// Needs both sides already in place, with the outer one settled, since it continues from the outer
// side's resolution.
void CBPMergeIterator::Settle(bool forward) {
  m_direction = forward ? 1 : 0;
  m_mergedDecoded = false;
  const bool own = m_state == kOnEntry;
  const bool out = m_pOuter && m_pOuter->m_merged == kOnEntry;
  m_compare = CompareWithBase();
  if (!own && !out) {
    m_merged = forward ? kAfterLast : kBeforeFirst;
    m_ownCurrent = m_outerCurrent = false;
    m_res = Resolution{};
    return;
  }
  // Forward the smaller key is current, backward the larger; equal keys
  // make both sides current.
  if (own && out) {
    m_ownCurrent = forward ? m_compare <= 0 : m_compare >= 0;
    m_outerCurrent = forward ? m_compare >= 0 : m_compare <= 0;
  } else {
    m_ownCurrent = own;
    m_outerCurrent = out;
  }
  m_merged = kOnEntry;
  // The walk of the chain for this key, as a lookup does it: the youngest
  // tree first; a live entry is found, a removed one ends the walk, a
  // parent-removed one passes over the next older tree.
  Resolution r = m_outerCurrent ? m_pOuter->m_res : Resolution{};
  // The skip counts trees, not entries, so it is used up even where this tree lacks the key. With
  // 5 parent-removed, then live, then written, youngest first, the middle entry is ignored and the
  // oldest one is found.
  if (r.state == kPending && r.skip > 0) {
    --r.skip;
  } else if (r.state == kPending && m_ownCurrent) {
    const uint8_t* entry = CBPIterator::GetCompressed();
    const unsigned length = CBPIterator::CompressedLength();
    switch (CCompressible::GetObjectStatus(entry, length)) {
      case kStatusLive:
      case kStatusWritten:
        r.state = kLive;
        r.found = entry;
        r.foundLength = length;
        break;
      case kStatusRemoved: r.state = kGone; break;
      case kStatusParentRemoved: r.skip = 1; break;
      default: break;  // no entry that counts: the older trees decide
    }
  }
  // With no younger entry the outer side is not on this key, so this side must be. The pointers
  // refer to leaves locked along the chain and hold until the next move.
  if (!r.youngest) {
    r.youngest = CBPIterator::GetCompressed();
    r.youngestLength = CBPIterator::CompressedLength();
  }
  m_res = r;
}

// The outer side moves by its Raw method so that its removed keys stay visible here. If it passed
// over a removed 5, this tree's own 5 would wrongly be shown.
void CBPMergeIterator::RawToFirst() {
  CBPIterator::ToFirst();
  if (m_pOuter) m_pOuter->RawToFirst();
  Settle(true);
}

void CBPMergeIterator::RawToLast() {
  CBPIterator::ToLast();
  if (m_pOuter) m_pOuter->RawToLast();
  Settle(false);
}

void CBPMergeIterator::RawSkipTo(const CCompressible* item, int backward) {
  // Both sides in the same direction, so that each stands at its own first
  // entry at or after the key (last at or before it backward).
  CBPIterator::SkipTo(item, backward);
  if (m_pOuter) m_pOuter->RawSkipTo(item, backward);
  Settle(!backward);
}

void CBPMergeIterator::RawNext() {
  if (m_merged == kBeforeFirst) {
    RawToFirst();
    return;
  }
  if (m_merged != kOnEntry) return;
  if (m_direction == 1) {
    // A side not on the current key already stands beyond it and must stay. With this side on 3
    // and the outer on 5, only this side moves.
    if (m_ownCurrent) CBPIterator::operator++();
    if (m_outerCurrent) m_pOuter->RawNext();
  } else {
    // Turning round: each side stands on its last entry at or before the
    // current key, so one step takes each to its first entry after it.
    CBPIterator::operator++();
    if (m_pOuter) m_pOuter->RawNext();
  }
  Settle(true);
}

void CBPMergeIterator::RawPrev() {
  if (m_merged == kAfterLast) {
    RawToLast();
    return;
  }
  if (m_merged != kOnEntry) return;
  if (m_direction == 0) {
    if (m_ownCurrent) CBPIterator::operator--();
    if (m_outerCurrent) m_pOuter->RawPrev();
  } else {
    // The turn the other way: each side stands on its first entry at or after the current key, or
    // past its end, and one step back takes it before that key.
    CBPIterator::operator--();
    if (m_pOuter) m_pOuter->RawPrev();
  }
  Settle(false);
}

// A resolution still pending after the oldest tree means no live entry was found, so the key is
// hidden just like a removed one.
bool CBPMergeIterator::Shown() const {
  return m_merged == kOnEntry && (m_mergedAll || m_res.state == kLive);
}

void CBPMergeIterator::PassOver(bool forward) {
  while (m_merged == kOnEntry && !Shown()) {
    if (forward) {
      RawNext();
    } else {
      RawPrev();
    }
  }
}

void CBPMergeIterator::ToFirst() {
  if (m_merged == kNotConstructed) return;
  RawToFirst();
  PassOver(true);
}

void CBPMergeIterator::ToLast() {
  if (m_merged == kNotConstructed) return;
  RawToLast();
  PassOver(false);
}

int CBPMergeIterator::SkipTo(const CCompressible* item, int backward) {
  if (m_merged == kNotConstructed) return 0;
  RawSkipTo(item, backward);
  // Judged before PassOver moves on, so a key the chain finds removed gives 0 even though its
  // entry exists.
  const bool exact =
      Shown() && item->CompareKeysToSeparator(m_pDescriptor, m_res.youngest, m_res.youngestLength) == 0;
  PassOver(!backward);
  return exact ? 1 : 0;
}

CBPMergeIterator& CBPMergeIterator::operator++() {
  if (m_merged == kBeforeFirst || m_merged == kOnEntry) {
    RawNext();
    PassOver(true);
  }
  return *this;
}

CBPMergeIterator& CBPMergeIterator::operator--() {
  if (m_merged == kAfterLast || m_merged == kOnEntry) {
    RawPrev();
    PassOver(false);
  }
  return *this;
}

// For a key parent-removed in the youngest tree and written in the oldest, the filtered walk gives
// the written entry and the full walk the parent-removed one.
const uint8_t* CBPMergeIterator::GetCompressed() const {
  if (m_merged != kOnEntry) return nullptr;
  return m_mergedAll || !m_res.found ? m_res.youngest : m_res.found;
}

unsigned CBPMergeIterator::CompressedLength() const {
  if (m_merged != kOnEntry) return 0;
  return m_mergedAll || !m_res.found ? m_res.youngestLength : m_res.foundLength;
}

// Has its own decoded flag, since the entry shown may come from another tree and change while this
// side's leaf position does not.
CCompressible* CBPMergeIterator::Current() {
  if (!Shown() || !m_pItem) return nullptr;
  if (!m_mergedDecoded) {
    m_pItem->Decompress(m_pDescriptor, GetCompressed(), CompressedLength());
    m_mergedDecoded = true;
  }
  return m_pItem;
}

// Orders by the merged positions; one side's own end state says nothing about the merged sequence.
int CBPMergeIterator::operator-(const CBPMergeIterator& other) const {
  const bool mine = m_merged == kOnEntry, theirs = other.m_merged == kOnEntry;
  if (mine && theirs) {
    return CCompressible::CompareSeparators(m_pDescriptor, GetCompressed(), CompressedLength(),
                                            other.GetCompressed(), other.CompressedLength());
  }
  if (mine) return other.m_merged == kBeforeFirst ? 1 : -1;
  if (theirs) return m_merged == kBeforeFirst ? -1 : 1;
  return static_cast<int>(m_merged) - static_cast<int>(other.m_merged);
}

// The resolution is cleared because its pointers lead into leaves whose locks are released here.
// Destroying an iterator runs only the base reset and so leaves the outer chain alone.
void CBPMergeIterator::Reset() {
  CBPIterator::Reset();
  if (m_pOuter) m_pOuter->Reset();
  m_merged = kAfterLast;
  m_ownCurrent = m_outerCurrent = false;
  m_mergedDecoded = false;
  m_res = Resolution{};
}
