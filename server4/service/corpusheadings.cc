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
#include "server4/storage/trans/transhooks.h"
#include "shared/autodelete.h"
#include "shared/exception.h"
#include "shared/message.h"

namespace {

constexpr uint16_t kTree0 = 0;
constexpr uint16_t kTree1 = 1;
constexpr uint16_t kBothTrees = 2;
// Heading texts handed to a parent walk's callback, with their zero.
constexpr unsigned kHeadingTextSize = 128;

void (*s_pfnDropHeadingIterators)(CCorpusMember* binder) = nullptr;

const SCrpID& AsID(const tagCRPID* id) {
  static const SCrpID zero;
  return id ? *static_cast<const SCrpID*>(id) : zero;
}

// The stored links are regenerated in the changes transaction of the corpus
// whose changes are being committed into `parent`.
void GenerateFastSetOfCurrentCorpus(CTransaction* parent) {
  CCorpus* corpus = CCorpus::GetCurrentCorpus();
  if (!corpus) return;
  CTransaction* changes = corpus->GetChangesTransaction();
  if (changes && changes->GetParent() == parent) corpus->_GenerateFastSet();
}

void RegisterFastSetHook() {
  TRANSITEMHOOKS hooks = TransactionItemHooks();
  hooks.generateFastSet = &GenerateFastSetOfCurrentCorpus;
  TransactionItemHooks(hooks);
}

// In place whenever the corpus is linked.
const bool s_fastSetHook = (RegisterFastSetHook(), true);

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

void CCorpus::SetDropHeadingIteratorsOp(void (*op)(CCorpusMember* binder)) {
  s_pfnDropHeadingIterators = op;
}

// --- The slow set ------------------------------------------------------------------

void CCorpus::DeleteSlowSet() {
  CRangeSet* set = m_pSlowSet;
  m_pSlowSet = nullptr;
  delete set;
}

void CCorpus::_ForceSlowSet() {
  m_fAllSlow = 1;
  DeleteSlowSet();
}

bool CCorpus::_InSlowSet(const CTumbler& t) {
  if (!m_pSlowSet) return m_fAllSlow != 0;
  m_pSlowSet->Reset();
  uint32_t index = 0;
  return m_pSlowSet->FindTumbler(&t, &index) == 0;
}

void CCorpus::AddSlowRange(const CTumbler& from, const CTumbler& to) {
  if (from.IsMin() && to.IsMax()) {
    _ForceSlowSet();
    return;
  }
  TAIAutoDelete<CRangeSet> next(new (m_pHeap, 0) CRangeSet);
  next.Get()->setRelease(1);
  next.Get()->ConstructAdd(m_pScratchTrans, m_pSlowSet, &from, &to);
  DeleteSlowSet();
  m_pSlowSet = next.Cancel();
}

// --- The slow path -----------------------------------------------------------------

void CCorpus::_SlowFindTumblers(const CTumbler& t, const tagCRPID* level, CTumbler* parent,
                                CTumbler* previousBreak, CTumbler* nextBreak) {
  const uint16_t depth = GetDepthOfLevel(&AsID(level), nullptr);
  if (parent) parent->SetNull();
  if (previousBreak) previousBreak->SetMin();
  if (nextBreak) nextBreak->SetMax();
  if (!parent && !previousBreak && !nextBreak) return;

  CACurrentCorpusItems current(&m_items);
  TCorpusItemIterator<CBHeading> headings(kTree1, kTree1, 0, kSeqFirst);
  CBHeading key(m_pChangesTrans);
  key.m_tumbler.CopyFrom(t);
  for (uint16_t d = 1; d <= depth; ++d) {
    GetLevelIdAtDepth(d, &key.m_levelID);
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

void CCorpus::_UpdateLevelHierarchy(CBRecord& record, const tagCRPID* newLevel) {
  const SCrpID level = AsID(newLevel);
  const SCrpID old = record.m_levelID;
  if (old == level) return;
  const bool wasHeading = !old.IsNull();
  const bool isHeading = !level.IsNull();

  FlushTrees();
  CACurrentCorpusItems current(&m_items);
  CTransaction* changes = m_pChangesTrans;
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

int CCorpus::_GetParent(CBHeading& heading) {
  if (_InSlowSet(heading.m_tumbler)) {
    _SlowFindParent(heading.m_tumbler, &heading.m_levelID, &heading.m_parent);
  }
  return 1;
}

int CCorpus::_GetLevelRange(CBHeading& heading) {
  if (_InSlowSet(heading.m_tumbler)) {
    _SlowFindNextBreak(heading.m_tumbler, &heading.m_levelID, &heading.m_rangeEnd);
  }
  return 1;
}

int CCorpus::_GetParentAndRange(CBHeading& heading) {
  if (_InSlowSet(heading.m_tumbler)) {
    _SlowFindParentAndNextBreak(heading.m_tumbler, &heading.m_levelID, &heading.m_parent,
                                &heading.m_rangeEnd);
  }
  return 1;
}

void CCorpus::_GetLevelRange(const CTumbler& t, CTumbler& end) {
  CACurrentCorpusItems current(&m_items);
  CBHeading item(m_pChangesTrans);
  item.m_tumbler.CopyFrom(t);
  if (!m_pChangesTrans || !item.RetrieveFast(&m_items, kTree0)) {
    CException::Throw(5, false, kPlaceHeadingAt, kMsgNoRecordAt);
  }
  if (_InSlowSet(t)) {
    _SlowFindNextBreak(t, &item.m_levelID, &end);
  } else {
    end.CopyFrom(item.m_rangeEnd);
  }
}

void CCorpus::_GetLevelRange(const tagCRPID* record, CTumbler& start, CTumbler& end) {
  const SCrpID& id = AsID(record);
  CACurrentCorpusItems current(&m_items);
  CBRecord item(m_pChangesTrans);
  item.m_id = id;
  if (!m_pChangesTrans || !item.RetrieveFast(&m_items, kTree0)) {
    CException::Throw(5, false, kPlaceHeadingRecord, kMsgNoSuchDefinition,
                      GetCommonLanguageString(kMsgWordHeadingRecord), id.part[0], id.part[1],
                      id.part[2], id.part[3]);
  }
  start.CopyFrom(item.m_tumbler);
  // The record's level comes with its entry by position.
  item.SetOwner(m_pChangesTrans);
  if (!item.Retrieve(kTree1) || item.m_levelID.IsNull()) {
    // A record that is no heading has no section, however the links stand.
    CException::Throw(5, false, kPlaceHeadingOfRecord, kMsgNoRecordAt);
  }
  if (_InSlowSet(start)) {
    _SlowFindNextBreak(start, &item.m_levelID, &end);
    return;
  }
  CBHeading heading(m_pChangesTrans);
  heading.m_tumbler.CopyFrom(start);
  if (!heading.RetrieveFast(&m_items, kTree0)) {
    CException::Throw(5, false, kPlaceHeadingOfRecord, kMsgNoRecordAt);
  }
  end.CopyFrom(heading.m_rangeEnd);
}

// --- Regenerating the stored links ---------------------------------------------------

void CCorpus::_GenerateFastSet() {
  if (!m_fAllSlow && !m_pSlowSet) return;
  if (GetReconcileNeeded() || !m_pChangesTrans || !m_pScratchTrans) return;
  CACurrentCorpusItems current(&m_items);
  CASubTransaction changes(m_pChangesTrans);
  CASubTransaction scratch(m_pScratchTrans);
  while (!GenerateFastSetPass()) {
  }
  m_fAllSlow = 0;
  DeleteSlowSet();
  scratch.Commit();
  changes.Commit();
}

bool CCorpus::GenerateFastSetPass() {
  CTransaction* changes = m_pChangesTrans;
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

  COpenHeadings open(m_pHeap, changes);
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
          depth = GetDepthOfLevel(&h->m_levelID, nullptr);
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

void CCorpus::FlushTrees() {
  if (m_pScratchTrans && m_pScratchTrans->GetAddress(kTreeCachedHeading) != 0) {
    CASubTransaction level(m_pScratchTrans);
    CBItem::RemoveAllItems(CBCachedHeading::sm_Trees[0], m_pScratchTrans);
    level.Commit();
  }
  // A heading's children were listed from the hierarchy as it stood.
  _DropChildSets();
  if (s_pfnDropHeadingIterators && m_pChangesTrans && !m_binders.IsEmpty()) {
    CASubTransaction level(m_pChangesTrans);
    for (TDListIterator<CCorpusMember> it(m_binders); CCorpusMember* binder = it.Current();
         ++it) {
      s_pfnDropHeadingIterators(binder);
    }
    level.Commit();
  }
}

// --- The headings above a tumbler --------------------------------------------------

int CCorpus::_IterateParents(const CTumbler& t, PARENTPROC callback, intptr_t userData) {
  CACurrentCorpusItems current(&m_items);
  CBHeading heading(m_pChangesTrans);
  {
    TCorpusItemIterator<CBHeading> it(kTree0, kTree0, 0, kSeqFirst);
    CBHeading key(m_pChangesTrans);
    key.m_tumbler.CopyFrom(t);
    it.SkipTo(&key, 1);
    CBHeading* found = it.Current();
    if (!found) return 1;
    CCorpusItem::Copy(heading, *found, kTree0);
  }
  return _RecurseParents(heading, callback, userData);
}

int CCorpus::_RecurseParents(CBHeading& heading, PARENTPROC callback, intptr_t userData) {
  char text[kHeadingTextSize];
  const unsigned written = Records().GetHeading(heading.m_tumbler, text, sizeof text);
  CACurrentCorpusItems current(&m_items);
  heading.SetOwner(m_pChangesTrans);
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
