// The heading hierarchy of a corpus: the heading items that keep each
// heading's parent and the end of its section, the slow set of regions whose
// stored links may be stale, the slow path that answers questions there by
// walking the headings of each level, the regeneration of the stored links at
// commit, the walk up a heading's parents, and the emptying of the heading
// cache.
//
// Tumbler ranges of the slow set run from a heading to a later one, the
// later one excluded: a change of one heading can move the links of the
// headings from the nearest break before it (a heading of the same or a
// higher level) up to the nearest break after it, but never the links of
// that later break itself.
#include <memory>
#include <utility>
#include <vector>

#include "server4/objects/itemiterator.h"
#include "server4/objects/itemkinds.h"
#include "server4/objects/objecterrors.h"
#include "server4/service/corpus.h"
#include "server4/service/serviceerrors.h"
#include "server4/sets/rangeset.h"
#include "server4/storage/storageerrors.h"
#include "server4/storage/items/bitem.h"
#include "server4/storage/trans/transaction.h"
#include "shared/autodelete.h"
#include "shared/exception.h"
#include "shared/message.h"

namespace {

constexpr uint16_t kTree0 = 0;
constexpr uint16_t kTree1 = 1;
constexpr uint16_t kBothTrees = 2;
// Heading texts handed to a parent walk's callback, with their zero.
constexpr unsigned kHeadingTextSize = 128;

const SCrpID& AsID(const tagCRPID* id) {
  static const SCrpID zero;
  return id ? *static_cast<const SCrpID*>(id) : zero;
}

// The open headings of a regeneration, one per depth: a copy of the item,
// whether it is open, and whether its links changed.
class COpenHeadings {
 public:
  COpenHeadings(tagHEAP* heap, CTransaction* changes) : m_pHeap(heap), m_pChanges(changes) {}

  CBHeading& Open(uint16_t i, const CBHeading& from) {
    if (!m_slots[i].item) m_slots[i].item.reset(new (m_pHeap, 0) CBHeading(m_pChanges));
    CCorpusItem::Copy(*m_slots[i].item, from, kTree0);
    m_slots[i].open = true;
    m_slots[i].changed = false;
    return *m_slots[i].item;
  }
  bool IsOpen(uint16_t i) const { return m_slots[i].open; }
  CBHeading& Item(uint16_t i) { return *m_slots[i].item; }
  void MarkChanged(uint16_t i) { m_slots[i].changed = true; }
  // The tumbler of the nearest open heading above depth index i, or null.
  const CTumbler* ParentOf(uint16_t i) const {
    while (i-- > 0) {
      if (m_slots[i].open) return &m_slots[i].item->m_tumbler;
    }
    return nullptr;
  }
  // Closes slot i; a changed heading is written back into the changes
  // transaction. True when something was written.
  bool Close(uint16_t i) {
    Slot& slot = m_slots[i];
    if (!slot.open) return false;
    slot.open = false;
    if (!slot.changed) return false;
    slot.changed = false;
    slot.item->SetOwner(m_pChanges);
    slot.item->Update(kTree0);
    return true;
  }

 private:
  struct Slot {
    std::unique_ptr<CBHeading> item;
    bool open = false;
    bool changed = false;
  };
  tagHEAP* m_pHeap;
  CTransaction* m_pChanges;
  Slot m_slots[kMaxLevels];
};

}  // namespace

// --- The slow set ------------------------------------------------------------------

void CCorpusHeadings::DeleteSlowSet() {
  CRangeSet* set = m_pSlowSet;
  m_pSlowSet = nullptr;
  delete set;
}

void CCorpusHeadings::_ForceSlowSet() {
  m_fAllSlow = 1;
  DeleteSlowSet();
}

bool CCorpusHeadings::_InSlowSet(const CTumbler& t) {
  if (!m_pSlowSet) return m_fAllSlow != 0;
  m_pSlowSet->Reset();
  uint32_t index = 0;
  return m_pSlowSet->FindTumbler(&t, &index) == 0;
}

void CCorpusHeadings::AddSlowRange(const CTumbler& from, const CTumbler& to) {
  if (from.IsMin() && to.IsMax()) {
    _ForceSlowSet();
    return;
  }
  TAIAutoDelete<CRangeSet> next(new (GetCorpus().GetHeap(), 0) CRangeSet);
  next.Get()->setRelease(1);
  next.Get()->ConstructAdd(GetCorpus().GetScratchTransaction(), m_pSlowSet, &from, &to);
  DeleteSlowSet();
  m_pSlowSet = next.Cancel();
}

// --- The slow path -----------------------------------------------------------------

void CCorpusHeadings::_SlowFindTumblers(const CTumbler& t, const tagCRPID* level, CTumbler* parent,
                                        CTumbler* previousBreak, CTumbler* nextBreak) {
  const uint16_t depth = GetCorpus().Levels().GetDepthOfLevel(&AsID(level), nullptr);
  if (parent) parent->SetNull();
  if (previousBreak) previousBreak->SetMin();
  if (nextBreak) nextBreak->SetMax();
  if (!parent && !previousBreak && !nextBreak) return;

  CACurrentCorpusItems current(GetCorpus().GetItems());
  TCorpusItemIterator<CBHeading> headings(kTree1, kTree1, 0, kSeqFirst);
  CBHeading key(GetCorpus().GetChangesTransaction());
  key.m_tumbler.CopyFrom(t);
  for (uint16_t d = 1; d <= depth; ++d) {
    GetCorpus().Levels().GetLevelIdAtDepth(d, &key.m_levelID);
    const bool higher = d < depth;
    if (previousBreak || (parent && higher)) {
      headings.SkipTo(&key, 1);
      CBHeading* h = headings.Current();
      if (h && h->m_levelID == key.m_levelID && h->m_tumbler == t) {
        --headings;
        h = headings.Current();
      }
      if (h && h->m_levelID == key.m_levelID) {
        if (previousBreak && h->m_tumbler > *previousBreak) previousBreak->CopyFrom(h->m_tumbler);
        if (parent && higher && (parent->IsNull() || h->m_tumbler > *parent)) {
          parent->CopyFrom(h->m_tumbler);
        }
      }
    }
    if (nextBreak) {
      headings.SkipTo(&key, 0);
      CBHeading* h = headings.Current();
      if (h && h->m_levelID == key.m_levelID && h->m_tumbler == t) {
        ++headings;
        h = headings.Current();
      }
      if (h && h->m_levelID == key.m_levelID && h->m_tumbler < *nextBreak) {
        nextBreak->CopyFrom(h->m_tumbler);
      }
    }
  }
}

// --- Level changes -----------------------------------------------------------------

void CCorpusHeadings::_UpdateLevelHierarchy(CBRecord& record, const tagCRPID* newLevel) {
  const SCrpID level = AsID(newLevel);
  const SCrpID old = record.m_levelID;
  if (old == level) return;
  const bool wasHeading = !old.IsNull();
  const bool isHeading = !level.IsNull();

  FlushTrees();
  CACurrentCorpusItems current(GetCorpus().GetItems());
  CTransaction* changes = GetCorpus().GetChangesTransaction();
  CBHeading item(changes);
  item.m_tumbler.CopyFrom(record.m_tumbler);
  CTumbler oldStart, oldEnd, start, end;
  oldStart.SetMin();
  oldEnd.SetMax();

  if (wasHeading) {
    item.m_levelID = old;
    if (!m_fAllSlow) _SlowFindBreaks(item.m_tumbler, &old, &oldStart, &oldEnd);
    item.Remove(kTree1);
    if (!isHeading) item.Remove(kTree0);
  }
  if (!isHeading) {
    start = oldStart;
    end = oldEnd;
  } else {
    item.m_levelID = level;
    CTumbler parent;
    start.SetMin();
    end.SetMax();
    if (!m_fAllSlow) _SlowFindTumblers(item.m_tumbler, &level, &parent, &start, &end);
    item.m_recordID = record.m_id;
    item.m_parent.CopyFrom(parent);
    item.m_rangeEnd.SetNull();
    item.SetOwner(changes);
    item.Add(kTree1);
    if (!wasHeading) {
      item.Add(kTree0);
    } else {
      item.Update(kTree0);
      if (!m_fAllSlow) {
        if (oldStart < start) start = oldStart;
        if (oldEnd > end) end = oldEnd;
      }
    }
  }
  record.m_levelID = level;
  if (!m_fAllSlow) AddSlowRange(start, end);
}

// --- Link questions ----------------------------------------------------------------

int CCorpusHeadings::_GetParent(CBHeading& heading) {
  if (_InSlowSet(heading.m_tumbler)) {
    _SlowFindParent(heading.m_tumbler, &heading.m_levelID, &heading.m_parent);
  }
  return 1;
}

int CCorpusHeadings::_GetLevelRange(CBHeading& heading) {
  if (_InSlowSet(heading.m_tumbler)) {
    _SlowFindNextBreak(heading.m_tumbler, &heading.m_levelID, &heading.m_rangeEnd);
  }
  return 1;
}

int CCorpusHeadings::_GetParentAndRange(CBHeading& heading) {
  if (_InSlowSet(heading.m_tumbler)) {
    _SlowFindParentAndNextBreak(heading.m_tumbler, &heading.m_levelID, &heading.m_parent,
                                &heading.m_rangeEnd);
  }
  return 1;
}

void CCorpusHeadings::_GetLevelRange(const CTumbler& t, CTumbler& end) {
  CACurrentCorpusItems current(GetCorpus().GetItems());
  CBHeading item(GetCorpus().GetChangesTransaction());
  item.m_tumbler.CopyFrom(t);
  if (!GetCorpus().GetChangesTransaction() || !item.RetrieveFast(GetCorpus().GetItems(), kTree0)) {
    CException::Throw(5, false, kPlaceHeadingAt, kMsgNoRecordAt);
  }
  if (_InSlowSet(t)) {
    _SlowFindNextBreak(t, &item.m_levelID, &end);
  } else {
    end.CopyFrom(item.m_rangeEnd);
  }
}

void CCorpusHeadings::_GetLevelRange(const tagCRPID* record, CTumbler& start, CTumbler& end) {
  const SCrpID& id = AsID(record);
  CACurrentCorpusItems current(GetCorpus().GetItems());
  CBRecord item(GetCorpus().GetChangesTransaction());
  item.m_id = id;
  if (!GetCorpus().GetChangesTransaction() || !item.RetrieveFast(GetCorpus().GetItems(), kTree0)) {
    CException::Throw(5, false, kPlaceHeadingRecord, kMsgNoSuchDefinition,
                      GetCommonLanguageString(kMsgWordHeadingRecord), id.part[0], id.part[1],
                      id.part[2], id.part[3]);
  }
  start.CopyFrom(item.m_tumbler);
  // The record's level comes with its entry by position.
  item.SetOwner(GetCorpus().GetChangesTransaction());
  if (!item.Retrieve(kTree1) || item.m_levelID.IsNull()) {
    // A record that is no heading has no section, however the links stand.
    CException::Throw(5, false, kPlaceHeadingOfRecord, kMsgNoRecordAt);
  }
  if (_InSlowSet(start)) {
    _SlowFindNextBreak(start, &item.m_levelID, &end);
    return;
  }
  CBHeading heading(GetCorpus().GetChangesTransaction());
  heading.m_tumbler.CopyFrom(start);
  if (!heading.RetrieveFast(GetCorpus().GetItems(), kTree0)) {
    CException::Throw(5, false, kPlaceHeadingOfRecord, kMsgNoRecordAt);
  }
  end.CopyFrom(heading.m_rangeEnd);
}

// --- Regenerating the stored links ---------------------------------------------------

void CCorpusHeadings::_GenerateFastSet() {
  if (!m_fAllSlow && !m_pSlowSet) return;
  if (GetCorpus().GetReconcileNeeded() || !GetCorpus().GetChangesTransaction() ||
      !GetCorpus().GetScratchTransaction())
    return;
  CACurrentCorpusItems current(GetCorpus().GetItems());
  CASubTransaction changes(GetCorpus().GetChangesTransaction());
  CASubTransaction scratch(GetCorpus().GetScratchTransaction());
  while (!GenerateFastSetPass()) {
  }
  m_fAllSlow = 0;
  DeleteSlowSet();
  scratch.Commit();
  changes.Commit();
}

bool CCorpusHeadings::GenerateFastSetPass() {
  CTransaction* changes = GetCorpus().GetChangesTransaction();
  // The ranges to walk: everything, or the slow set's ranges.
  std::vector<std::pair<CTumbler, CTumbler>> ranges;
  if (m_fAllSlow || !m_pSlowSet) {
    ranges.emplace_back();
    ranges.back().first.SetMin();
    ranges.back().second.SetMax();
  } else {
    CRangeSet* slow = m_pSlowSet;
    slow->Reset();
    while (!slow->atEnd()) {
      std::pair<CTumbler, CTumbler> range;
      slow->GetCurrent(&range.first);
      if (!slow->SeekForward(1)) break;
      slow->GetCurrent(&range.second);
      slow->SeekForward(1);
      ranges.push_back(range);
    }
  }

  COpenHeadings open(GetCorpus().GetHeap(), changes);
  TCorpusItemIterator<CBHeading> it(kTree0, kTree0, 0, kSeqFirst);
  CBHeading key(changes);
  auto closeFrom = [&](uint16_t first, const CTumbler& cur) {
    bool written = false;
    for (uint16_t j = first; j < kMaxLevels; ++j) {
      if (!open.IsOpen(j)) continue;
      CBHeading& slot = open.Item(j);
      if (slot.m_rangeEnd != cur) {
        slot.m_rangeEnd.CopyFrom(cur);
        open.MarkChanged(j);
      }
      written |= open.Close(j);
    }
    return written;
  };

  for (const auto& [low, high] : ranges) {
    key.m_tumbler.CopyFrom(low);
    it.SkipTo(&key, 0);
    for (;;) {
      CBHeading* h = it.Current();
      CTumbler cur;
      uint16_t i = 0;
      if (h) {
        cur.CopyFrom(h->m_tumbler);
        uint16_t depth = 0;
        try {
          depth = GetCorpus().Levels().GetDepthOfLevel(&h->m_levelID, nullptr);
        } catch (const CException& e) {
          if (e.GetType() != 5 || e.GetPosition() != kPlaceLevelDepth) throw;
          // A heading of a level that is gone: it leaves both trees and
          // everything is regenerated again.
          CBHeading gone(changes);
          CCorpusItem::Copy(gone, *h, kTree0);
          it.Reset();
          gone.SetOwner(changes);
          gone.Remove(kBothTrees);
          _ForceSlowSet();
          return false;
        }
        if (depth == 0 || depth > kMaxLevels) {
          CException::Throw(1, false, kPlaceHeadingLevels, kMsgLevelsDamaged);
        }
        i = static_cast<uint16_t>(depth - 1);
      } else {
        cur.SetMax();
      }
      if (closeFrom(i, cur) && h) {
        // The tree changed under the walk: a new walk stands on the
        // heading again.
        key.m_tumbler.CopyFrom(cur);
        it.Construct(kTree0, kTree0, 0, kSeqFirst);
        it.SkipTo(&key, 0);
        h = it.Current();
      }
      if (!h || cur >= high) break;

      CBHeading& slot = open.Open(i, *h);
      if (const CTumbler* parent = open.ParentOf(i)) {
        if (slot.m_parent != *parent) {
          slot.m_parent.CopyFrom(*parent);
          open.MarkChanged(i);
        }
      } else if (!slot.m_parent.IsNull() && slot.m_parent >= low) {
        // A parent inside the range would be open; one before it stands.
        slot.m_parent.SetNull();
        open.MarkChanged(i);
      }
      ++it;
    }
    bool written = false;
    for (uint16_t j = 0; j < kMaxLevels; ++j) written |= open.Close(j);
    if (written) it.Construct(kTree0, kTree0, 0, kSeqFirst);
  }
  return true;
}

// --- The heading cache -------------------------------------------------------------

void CCorpusHeadings::FlushTrees() {
  if (GetCorpus().GetScratchTransaction() &&
      GetCorpus().GetScratchTransaction()->GetAddress(kTreeCachedHeading) != 0) {
    CASubTransaction level(GetCorpus().GetScratchTransaction());
    CBItem::RemoveAllItems(CBCachedHeading::sm_Trees[0], GetCorpus().GetScratchTransaction());
    level.Commit();
  }
  // A heading's children were listed from the hierarchy as it stood.
  _DropChildSets();
  if (GetCorpus().GetChangesTransaction() && !GetCorpus().GetBinderList().IsEmpty()) {
    CASubTransaction level(GetCorpus().GetChangesTransaction());
    for (TDListIterator<CCorpusMember> it(GetCorpus().GetBinderList());
         CCorpusMember* binder = it.Current(); ++it) {
      if (CCorpusBinder* b = CCorpusBinder::Of(binder)) b->DropHeadingIterators();
    }
    level.Commit();
  }
}

// --- The headings above a tumbler --------------------------------------------------

int CCorpusHeadings::_IterateParents(const CTumbler& t, PARENTPROC callback, intptr_t userData) {
  CACurrentCorpusItems current(GetCorpus().GetItems());
  CBHeading heading(GetCorpus().GetChangesTransaction());
  {
    TCorpusItemIterator<CBHeading> it(kTree0, kTree0, 0, kSeqFirst);
    CBHeading key(GetCorpus().GetChangesTransaction());
    key.m_tumbler.CopyFrom(t);
    it.SkipTo(&key, 1);
    CBHeading* found = it.Current();
    if (!found) return 1;
    CCorpusItem::Copy(heading, *found, kTree0);
  }
  return _RecurseParents(heading, callback, userData);
}

int CCorpusHeadings::_RecurseParents(CBHeading& heading, PARENTPROC callback, intptr_t userData) {
  char text[kHeadingTextSize];
  const unsigned written = GetCorpus().Records().GetHeading(heading.m_tumbler, text, sizeof text);
  CACurrentCorpusItems current(GetCorpus().GetItems());
  heading.SetOwner(GetCorpus().GetChangesTransaction());
  if (!heading.Retrieve(kTree0)) CException::Throw(5, false, kPlaceHeadingAt, kMsgNoRecordAt);
  const SCrpID level = heading.m_levelID;
  const SCrpID record = heading.m_recordID;
  if (_InSlowSet(heading.m_tumbler)) {
    _SlowFindParent(heading.m_tumbler, &level, &heading.m_parent);
  }
  if (!heading.m_parent.IsNull()) {
    // Parents lie strictly before their headings, so the walk ends; a
    // stored link that points elsewhere is damage.
    if (heading.m_parent >= heading.m_tumbler) {
      CException::Throw(1, false, kPlaceHeadingParent, kMsgItemDamaged);
    }
    if (m_parentWalkDepth >= kMaxLevels) {
      CException::Throw(1, false, kPlaceHeadingParent, kMsgItemDamaged);
    }
    heading.m_tumbler.CopyFrom(heading.m_parent);
    ++m_parentWalkDepth;
    int goOn;
    try {
      goOn = _RecurseParents(heading, callback, userData);
    } catch (...) {
      --m_parentWalkDepth;
      throw;
    }
    --m_parentWalkDepth;
    if (!goOn) return 0;
  }
  const uint16_t length = static_cast<uint16_t>(written ? written - 1 : 0);
  return callback(userData, &record, &level, text, length) != 0;
}
