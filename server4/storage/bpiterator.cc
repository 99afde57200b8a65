#include "server4/storage/bpiterator.h"

namespace {
bool IsRemovedStatus(uint16_t s) { return s == kStatusRemoved || s == kStatusParentRemoved; }
}  // namespace

void CBPIterator::LockLeaf(uint32_t page, int forWriting) {
  m_lock.Construct(m_pTree->Transaction(), page, forWriting);
  m_leafPage = page;
  Leaf().Check();
}

bool CBPIterator::Removed() const {
  const CBPLeaf leaf = Leaf();
  return IsRemovedStatus(CCompressible::GetObjectStatus(leaf.Item(m_index), leaf.Length(m_index)));
}

bool CBPIterator::StepForward() {
  m_decoded = false;
  for (;;) {
    const CBPLeaf leaf = Leaf();
    if (m_index + 1u < leaf.Count()) {
      ++m_index;
      return true;
    }
    const uint32_t next = leaf.Next();
    m_lock.Release();
    if (next == 0) {
      m_state = kAfterLast;
      return false;
    }
    LockLeaf(next, m_write);
    m_index = 0;
    if (Leaf().Count() > 0) return true;
  }
}

bool CBPIterator::StepBackward() {
  m_decoded = false;
  for (;;) {
    if (m_index > 0) {
      --m_index;
      return true;
    }
    const uint32_t prev = Leaf().Prev();
    m_lock.Release();
    if (prev == 0) {
      m_state = kBeforeFirst;
      return false;
    }
    LockLeaf(prev, m_write);
    m_index = Leaf().Count();
    if (m_index > 0) {
      --m_index;
      return true;
    }
  }
}

void CBPIterator::SkipRemoved(bool forward) {
  if (m_all) return;
  while (m_state == kOnEntry && Removed()) {
    if (!(forward ? StepForward() : StepBackward())) return;
  }
}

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
    default: {
      const int found = SkipTo(item, 0);
      return found ? 0 : -1;
    }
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

int CBPIterator::SkipTo(const CCompressible* item, int backward) {
  m_lock.Release();
  m_decoded = false;
  m_pTree->SetKey(m_pDescriptor, item, kElementKey);
  uint32_t leaf;
  uint16_t index;
  const int r = m_pTree->Find(&leaf, &index);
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
  const bool exact = r == 0 && (m_all || !Removed());
  SkipRemoved(!backward);
  return exact ? 1 : 0;
}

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

CCompressible* CBPIterator::Current() {
  if (m_state != kOnEntry || !m_pItem) return nullptr;
  if (!m_decoded) {
    const CBPLeaf leaf = Leaf();
    m_pItem->Decompress(m_pDescriptor, leaf.Item(m_index), leaf.Length(m_index));
    m_decoded = true;
  }
  return m_pItem;
}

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
  return static_cast<int>(m_state) - static_cast<int>(other.m_state);
}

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
  const uint32_t next = Leaf().Next();
  m_lock.Release();
  m_pTree->DeleteLeaf(done);
  if (next == 0) {
    m_state = kAfterLast;
    return *this;
  }
  LockLeaf(next, 1);
  m_index = 0;
  return *this;
}

void CBPDestructiveIterator::Reset() {
  CBPIterator::Reset();
  m_writeLock.Reset();
}
