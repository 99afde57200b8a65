/*
 * Keeps scored results in one flat array of equal-sized elements, best score first, beside an
 * optional companion set in tumbler order. Elements enter through Insert, whose binary search
 * relies on descending scores, and adding them does not touch the companion, which is built
 * afterwards from the finished array. Work that needs tumbler order mostly leaves the array alone
 * and walks a sorted list of indexes. Methods that build a new set keep it in a holder and release
 * it to the caller at the end, so an exception part way frees it.
 */
#include "server4/sets/rankset.h"

#include <algorithm>
#include <cstring>
#include <limits>

#include "server4/sets/rangeset.h"
#include "server4/sets/seterrors.h"
#include "server4/sets/smartset.h"
#include "server4/storage/values/tumbler.h"
#include "shared/autodelete.h"
#include "shared/exception.h"

namespace {

// Elements are packed, so fields may miss their natural boundary: at depth 2 a record element
// takes 8 + 4 + 8 = 20 bytes, which puts the second score at byte 20. Copying bytes avoids
// misaligned reads.
uint32_t Load32(const uint8_t* p) {
  uint32_t v;
  std::memcpy(&v, p, sizeof v);
  return v;
}

void Store32(uint8_t* p, uint32_t v) { std::memcpy(p, &v, sizeof v); }

// A stored tumbler: its depth, then its levels.
void StoreTumbler(uint8_t* p, const CTumbler* t, unsigned depth) {
  // All of the tumbler's own levels are copied whatever the slot's depth, so it must not be deeper
  // than the slot; the Add methods check that first.
  const unsigned d = static_cast<unsigned>(t->Depth());
  Store32(p, d);
  std::memcpy(p + 4, t->Values(), 4 * size_t(d));
  if (d < depth) std::memset(p + 4 + 4 * size_t(d), 0, 4 * size_t(depth - d));
}

void LoadTumbler(const uint8_t* p, CTumbler* t) {
  uint32_t levels[CTumbler::kLevels];
  const uint32_t d = std::min<uint32_t>(Load32(p), CTumbler::kLevels - 1);
  std::memcpy(levels, p + 4, 4 * size_t(d));
  t->CopyFrom(levels, static_cast<int>(d));
}

// Two stored tumblers compared as CTumbler::Compare does: level by level,
// unsigned, the shorter first when one begins the other.
int CompareStored(const uint8_t* a, const uint8_t* b) {
  const uint32_t da = Load32(a), db = Load32(b);
  const uint32_t common = std::min(da, db);
  for (uint32_t i = 0; i < common; ++i) {
    const uint32_t va = Load32(a + 4 + 4 * i), vb = Load32(b + 4 + 4 * i);
    // The first differing level decides, so 1.9 goes before 2; depth counts only when the common
    // levels agree, as with 1.2 before 1.2.1.
    if (va != vb) return va < vb ? -1 : 1;
  }
  return da == db ? 0 : (da < db ? -1 : 1);
}

int CompareStored(const uint8_t* a, const CTumbler* t) {
  const uint32_t da = Load32(a), dt = static_cast<uint32_t>(t->Depth());
  const uint32_t common = std::min(da, dt);
  for (uint32_t i = 0; i < common; ++i) {
    const uint32_t va = Load32(a + 4 + 4 * i), vt = t->Value(static_cast<int>(i));
    if (va != vt) return va < vt ? -1 : 1;
  }
  return da == dt ? 0 : (da < dt ? -1 : 1);
}

const uint8_t* FirstTumbler(const CRankSetElement* e) {
  return reinterpret_cast<const uint8_t*>(e) + CRankSetElement::kScoreBytes;
}

// The second tumbler's place follows from the set's depth, not from the first tumbler's own,
// because each slot has room for the full depth.
const uint8_t* SecondTumbler(const CRankSetElement* e, unsigned depth) {
  return FirstTumbler(e) + CRankSetElement::TumblerBytes(depth);
}

// The offsets a record gathered from its term sets as written to an offset
// stream: ascending, each once, a 0 dropped beside real offsets, the single
// 0 when there are none.
void WriteOffsets(COffsetSet* stream, std::vector<uint32_t>* offsets) {
  // Sorting brings equal offsets together for unique and puts a 0 in front, where one test finds
  // it: 7, 0, 3, 7 becomes 0, 3, 7 and then 3, 7, with only the 7 flagged as last.
  std::sort(offsets->begin(), offsets->end());
  offsets->erase(std::unique(offsets->begin(), offsets->end()), offsets->end());
  if (offsets->size() > 1 && (*offsets)[0] == 0) offsets->erase(offsets->begin());
  if (offsets->empty()) offsets->push_back(0);
  for (size_t i = 0; i < offsets->size(); ++i) {
    stream->Write((*offsets)[i], i + 1 == offsets->size());
  }
}

// The offsets of a term set's current member, added to `out`; nothing from
// a set that keeps none.
void GatherOffsets(CSmartSet* set, std::vector<uint32_t>* out, std::vector<uint32_t>* scratch) {
  if (!set->OffsetStream()) return;
  set->CurrentOffsets(scratch);
  out->insert(out->end(), scratch->begin(), scratch->end());
}

// The term sets that hold members, each rewound.
std::vector<CSmartSet*> OpenTermSets(CSmartSet** sets, int count) {
  std::vector<CSmartSet*> open;
  for (int i = 0; i < count; ++i) {
    if (!sets || !sets[i]) continue;
    sets[i]->Reset();
    if (!sets[i]->atEnd()) open.push_back(sets[i]);
  }
  return open;
}

void DropEnded(std::vector<CSmartSet*>* sets) {
  sets->erase(std::remove_if(sets->begin(), sets->end(), [](CSmartSet* s) { return s->atEnd(); }),
              sets->end());
}

[[noreturn]] void NoMemory(uint16_t place) { CException::Throw(1, false, place, kMsgOutOfMemory); }

}  // namespace

// --- Elements ------------------------------------------------------------------

double CRankSetElement::Score() const {
  double score;
  std::memcpy(&score, Bytes(), sizeof score);
  return score;
}

void CRankSetElement::SetScore(double score) { std::memcpy(Bytes(), &score, sizeof score); }

void CRankSetElement::Set(double score, const CTumbler* record) {
  SetScore(score);
  // The set's depth is not known here, so nothing is cleared behind a shorter tumbler; in an
  // element fresh from Insert those bytes are already zero.
  StoreTumbler(Bytes() + kScoreBytes, record, static_cast<unsigned>(record->Depth()));
}

void CRankSetElement::Set(double score, const CTumbler* start, const CTumbler* end,
                          uint32_t records, unsigned depth) {
  SetScore(score);
  uint8_t* p = Bytes() + kScoreBytes;
  StoreTumbler(p, start, depth);
  // At depth 3 each tumbler slot takes 4 + 12 = 16 bytes, so the start lies at byte 8, the end at
  // 24 and the record count at 40, 44 bytes in all.
  StoreTumbler(p + TumblerBytes(depth), end, depth);
  Store32(p + 2 * TumblerBytes(depth), records);
}

void CRankSetElement::Get(CTumbler* record) const { LoadTumbler(Bytes() + kScoreBytes, record); }

void CRankSetElement::Get(CTumbler* start, CTumbler* end, unsigned depth) const {
  const uint8_t* p = Bytes() + kScoreBytes;
  if (start) LoadTumbler(p, start);
  if (end) LoadTumbler(p + TumblerBytes(depth), end);
}

uint32_t CRankSetElement::Records(unsigned depth) const {
  return Load32(Bytes() + kScoreBytes + 2 * TumblerBytes(depth));
}

int CompareRankSetElementsByScore(const CRankSetElement* a, const CRankSetElement* b) {
  const double sa = a->Score(), sb = b->Score();
  if (sa > sb) return -1;
  if (sa < sb) return 1;
  return CompareStored(FirstTumbler(a), FirstTumbler(b));
}

int CompareRankSetElementsByTumbler(const CRankSetElement* a, const CRankSetElement* b) {
  const int r = CompareStored(FirstTumbler(a), FirstTumbler(b));
  // With 1 for equal tumblers, neither element tests below zero against the other, so the stable
  // sorts here keep them in array order; in a set kept best first, the better score then comes
  // first.
  return r != 0 ? r : 1;
}

// --- Making and filling ---------------------------------------------------------

CRankSet::~CRankSet() {
  HpFree(m_elements);
  delete m_orderedSet;
}

void CRankSet::Construct(unsigned kind, uint32_t room, unsigned depth, tagHEAP* heap) {
  if (kind != kRecords && kind != kPartitions) {
    CException::Throw(6, false, kPlaceRankSetKind, kMsgNotAvailable);
  }
  if (depth < 1 || depth >= CTumbler::kLevels) {
    CException::Throw(1, false, kPlaceRankSetDepth, kMsgSetTooDeep);
  }
  HpFree(m_elements);
  m_elements = nullptr;
  m_kind = static_cast<uint16_t>(kind);
  m_depth = static_cast<uint16_t>(depth);
  m_elementSize = static_cast<uint16_t>(kind == kRecords ? CRankSetElement::RecordSize(depth)
                                                         : CRankSetElement::PartitionSize(depth));
  // Room and count stay 0 until the array exists, so a failed allocation leaves an empty set, not
  // a room with no memory behind it.
  m_room = 0;
  m_count = 0;
  m_heap = heap;
  if (room == 0) return;
  m_elements = static_cast<uint8_t*>(
      HpAlloc(heap, size_t(room) * m_elementSize, kHeapReturnNull | kHeapZeroFill));
  if (!m_elements) NoMemory(kPlaceRankSetMemory);
  m_room = room;
}

CRankSet* CRankSet::Make(tagHEAP* heap, unsigned kind, uint32_t room, unsigned depth) {
  CRankSet* set = new (heap, 0) CRankSet;
  if (!set) NoMemory(kPlaceRankSetNewSet);
  TAIAutoDelete<CRankSet> hold(set);
  set->Construct(kind, room, depth, heap);
  return hold.Cancel();
}

CSmartSet* CRankSet::NewOrdered(tagHEAP* heap, CTransaction* transaction, bool withOffsets) {
  CSmartSet* ordered = new (heap, 0) CSmartSet;
  if (!ordered) NoMemory(kPlaceRankSetOrdered);
  TAIAutoDelete<CSmartSet> hold(ordered);
  ordered->setRelease(1);
  ordered->InitNew(transaction, 0, withOffsets ? 1 : 0, nullptr);
  return hold.Cancel();
}

void CRankSet::SetOrderedSet(CSmartSet* ordered) {
  // Handing back the set already held must not delete it.
  if (ordered == m_orderedSet) return;
  delete m_orderedSet;
  m_orderedSet = ordered;
}

void CRankSet::CheckDepth(const CTumbler* t) const {
  if (t->Depth() > m_depth) CException::Throw(1, false, kPlaceRankSetTumbler, kMsgSetBadMember);
}

// Opens a zeroed place for the score and leaves the tumblers to the caller. The pointer is good
// only until the next insertion, removal or sort, which may put another element there.
CRankSetElement* CRankSet::Insert(double score) {
  if (m_room == 0) return nullptr;
  const bool full = m_count == m_room;
  // The last element is the worst, so one comparison settles whether a full set takes the score.
  // The negated form turns away a not-a-number score too.
  if (full && !(Element(m_count - 1)->Score() < score)) return nullptr;
  // The first place whose score is below the new one: equal scores stay
  // ahead of it.
  uint32_t low = 0, high = m_count;
  // Places before low are not below the score, and places from high on are. For 8 into 9, 7, 7, 3,
  // mid 2 and then mid 1 bring high down to 1, mid 0 raises low to 1, and the search ends there.
  while (low < high) {
    const uint32_t mid = low + (high - low) / 2;
    if (Element(mid)->Score() < score) {
      high = mid;
    } else {
      low = mid + 1;
    }
  }
  if (full && low == m_count) return nullptr;  // a score that orders nowhere (not a number)
  // In a full set the last element is left out of the move and gets overwritten. With 4 elements
  // and low 1, moved is 3 - 1 = 2: places 1 and 2 go to 2 and 3.
  const uint32_t moved = (full ? m_count - 1 : m_count) - low;
  if (moved > 0) {
    std::memmove(m_elements + size_t(low + 1) * m_elementSize,
                 m_elements + size_t(low) * m_elementSize, size_t(moved) * m_elementSize);
  }
  if (!full) ++m_count;
  std::memset(m_elements + size_t(low) * m_elementSize, 0, m_elementSize);
  CRankSetElement* element = Element(low);
  element->SetScore(score);
  return element;
}

CRankSetElement* CRankSet::Add(double score, const CTumbler* record) {
  // Checked before Insert, because after it a full set would already have lost its worst element.
  CheckDepth(record);
  CRankSetElement* element = Insert(score);
  if (!element) return nullptr;
  if (m_kind == kPartitions) {
    element->Set(score, record, record, 1, m_depth);
  } else {
    element->Set(score, record);
  }
  return element;
}

CRankSetElement* CRankSet::Add(double score, const CTumbler* start, const CTumbler* end,
                               uint32_t records) {
  CheckDepth(start);
  CheckDepth(end);
  CRankSetElement* element = Insert(score);
  if (!element) return nullptr;
  if (m_kind == kPartitions) {
    element->Set(score, start, end, records, m_depth);
  } else {
    element->Set(score, start);
  }
  return element;
}

// --- Ordering ------------------------------------------------------------------

void CRankSet::Normalize() {
  if (m_count == 0) return;
  // Read once before the loop, which overwrites element 0 first. The array must be in score order:
  // 8, 4, 2 becomes 1, 0.5, 0.25.
  const double best = Element(0)->Score();
  if (best == 0) return;
  for (uint32_t i = 0; i < m_count; ++i) Element(i)->SetScore(Element(i)->Score() / best);
}

void CRankSet::Sort(int (*compare)(const CRankSetElement*, const CRankSetElement*)) {
  if (m_count < 2) return;
  // The element size is known only at run time, so indexes are sorted and the elements gathered
  // into a second buffer; writing straight into the array would overwrite elements still to be
  // read.
  std::vector<uint32_t> order(m_count);
  for (uint32_t i = 0; i < m_count; ++i) order[i] = i;
  std::stable_sort(order.begin(), order.end(), [&](uint32_t a, uint32_t b) {
    return compare(Element(a), Element(b)) < 0;
  });
  std::vector<uint8_t> sorted(size_t(m_count) * m_elementSize);
  for (uint32_t i = 0; i < m_count; ++i) {
    std::memcpy(sorted.data() + size_t(i) * m_elementSize,
                m_elements + size_t(order[i]) * m_elementSize, m_elementSize);
  }
  std::memcpy(m_elements, sorted.data(), sorted.size());
}

// Leaves the array out of the score order that Insert and Normalize rely on, so SortByScore must
// run before either is used again.
void CRankSet::SortByTumbler() { Sort(CompareRankSetElementsByTumbler); }

void CRankSet::SortByScore() { Sort(CompareRankSetElementsByScore); }

void CRankSet::TumblerOrder(std::vector<uint32_t>* order) {
  order->resize(m_count);
  for (uint32_t i = 0; i < m_count; ++i) (*order)[i] = i;
  std::stable_sort(order->begin(), order->end(), [&](uint32_t a, uint32_t b) {
    return CompareRankSetElementsByTumbler(Element(a), Element(b)) < 0;
  });
}

// --- Ordered sets -----------------------------------------------------------------

CSmartSet* CRankSet::CreateSmartSet(tagHEAP* heap, CTransaction* transaction, CSmartSet** termSets,
                                    int count) {
  std::vector<uint32_t> order;
  TumblerOrder(&order);
  TAIAutoDelete<CSmartSet> ordered(NewOrdered(heap, transaction, count > 0));
  COffsetSet* offsetStream = ordered.Get()->OffsetStream();
  std::vector<CSmartSet*> open = OpenTermSets(termSets, count);
  std::vector<uint32_t> offsets, scratch;
  const uint8_t* last = nullptr;
  CTumbler record;
  for (uint32_t index : order) {
    const CRankSetElement* element = Element(index);
    // Equal tumblers are neighbours in this order, so comparing with the last one written is
    // enough. The pointer stays good because the array does not change here.
    if (last && CompareStored(last, FirstTumbler(element)) == 0) continue;
    last = FirstTumbler(element);
    element->Get(&record);
    ordered.Get()->Write(&record);
    if (!offsetStream) continue;
    offsets.clear();
    for (CSmartSet* set : open) {
      // Records come in ascending order, so one forward pass over the term sets serves them all. A
      // set that stops past this record adds nothing and waits for a later one.
      if (set->SkipLess(&record) == 0) GatherOffsets(set, &offsets, &scratch);
    }
    DropEnded(&open);
    // Runs even when no term set holds the record; the single 0 then written gives that record a
    // list of its own.
    WriteOffsets(offsetStream, &offsets);
  }
  ordered.Get()->WriteFlush();
  // The ordered set held before is deleted only here, after all reading is done, so it may itself
  // be among the term sets.
  SetOrderedSet(ordered.Cancel());
  return m_orderedSet;
}

CRankSet* CRankSet::CreateHitSet(CSmartSet** termSets, int count, int offsets, tagHEAP* heap,
                                 CTransaction* transaction) {
  // Summed in 64 bits, since 32-bit counts can add up to more than 32 bits hold, and capped before
  // Make. A record set leaves the sum at 0 and gets an empty result.
  uint64_t room = 0;
  if (m_kind == kPartitions) {
    for (uint32_t i = 0; i < m_count; ++i) room += Element(i)->Records(m_depth);
  }
  room = std::min<uint64_t>(room, std::numeric_limits<uint32_t>::max());
  TAIAutoDelete<CRankSet> result(Make(heap, kRecords, static_cast<uint32_t>(room), m_depth));
  TAIAutoDelete<CSmartSet> ordered(NewOrdered(heap, transaction, offsets != 0));
  COffsetSet* offsetStream = ordered.Get()->OffsetStream();
  if (m_kind == kPartitions && room > 0) {
    std::vector<uint32_t> order;
    TumblerOrder(&order);
    std::vector<CSmartSet*> open = OpenTermSets(termSets, count);
    std::vector<CSmartSet*> standing;
    std::vector<uint32_t> gathered, scratch;
    CTumbler start, end, record;
    for (uint32_t index : order) {
      if (open.empty()) break;
      const CRankSetElement* partition = Element(index);
      partition->Get(&start, &end, m_depth);
      for (CSmartSet* set : open) set->SkipLess(&start);
      DropEnded(&open);
      while (!open.empty()) {
        // The lowest record of the open sets, and every set standing on it.
        CSmartSet* least = open[0];
        for (CSmartSet* set : open) {
          if (set->TCompare(least) < 0) least = set;
        }
        // The end is not part of the partition. No set is advanced here, so a record at or past
        // the end is still there for the next partition.
        if (least->Compare(&end) >= 0) break;
        standing.clear();
        for (CSmartSet* set : open) {
          if (set->TCompare(least) == 0) standing.push_back(set);
        }
        least->GetCurrent(&record);
        ordered.Get()->Write(&record);
        if (offsetStream) {
          gathered.clear();
          for (CSmartSet* set : standing) GatherOffsets(set, &gathered, &scratch);
          WriteOffsets(offsetStream, &gathered);
        }
        // A record in two overlapping partitions gets the score of the one with the lower start,
        // because its term sets have moved past it before the other is reached.
        result.Get()->Add(partition->Score(), &record);
        // All sets standing on the record advance together, or the next round would write it
        // again. With sets at 3, 3 and 5, the first two move and the third waits.
        for (CSmartSet* set : standing) set->Advance();
        DropEnded(&open);
      }
    }
  }
  ordered.Get()->WriteFlush();
  result.Get()->SetOrderedSet(ordered.Cancel());
  result.Get()->SortByScore();
  return result.Cancel();
}

// --- Unions and copies --------------------------------------------------------------

CRankSet* CRankSet::Union(tagHEAP* heap, CRankSet* partitions) {
  if (!partitions) return CopyRange(heap, 0, m_count);
  // The steps below need records on this side. After the swap this side holds records, so the call
  // cannot swap again.
  if (m_kind == kPartitions && partitions->m_kind == kRecords) return partitions->Union(heap, this);
  const uint64_t room =
      std::min<uint64_t>(uint64_t(m_count) + partitions->m_count, std::numeric_limits<uint32_t>::max());
  const unsigned depth = std::max(m_depth, partitions->m_depth);
  TAIAutoDelete<CRankSet> result(Make(heap, kRecords, static_cast<uint32_t>(room), depth));
  // This set's records in tumbler order, each taken once.
  std::vector<uint32_t> order;
  TumblerOrder(&order);
  // Indexed by place in the tumbler order, not by element index. The marks keep a record inside
  // two overlapping partitions from being added twice; the first partition in array order sets its
  // score.
  std::vector<bool> taken(order.size(), false);
  const auto firstNotBelow = [&](const CTumbler& t) {
    return static_cast<size_t>(
        std::lower_bound(order.begin(), order.end(), t,
                         [&](uint32_t index, const CTumbler& v) {
                           return CompareStored(FirstTumbler(Element(index)), &v) < 0;
                         }) -
        order.begin());
  };
  CTumbler start, end, record;
  if (partitions->m_kind == kPartitions) {
    for (uint32_t p = 0; p < partitions->m_count; ++p) {
      const CRankSetElement* partition = partitions->Element(p);
      const double score = partition->Score();
      partition->Get(&start, &end, partitions->m_depth);
      size_t i = firstNotBelow(start);
      // The start is added by itself only when this set lacks it. When this set has it, the loops
      // below add it, and the marks see that it goes in once.
      if (i == order.size() || CompareStored(FirstTumbler(Element(order[i])), &start) != 0) {
        result.Get()->Add(score, &start);
      }
      for (; i < order.size() && CompareStored(FirstTumbler(Element(order[i])), &end) < 0; ++i) {
        if (taken[i]) continue;
        taken[i] = true;
        Element(order[i])->Get(&record);
        result.Get()->Add(score, &record);
      }
    }
  } else {
    // Two sets of records: a record of both keeps the better score.
    for (uint32_t p = 0; p < partitions->m_count; ++p) {
      const CRankSetElement* other = partitions->Element(p);
      other->Get(&record);
      double score = other->Score();
      const size_t i = firstNotBelow(record);
      if (i < order.size() && CompareStored(FirstTumbler(Element(order[i])), &record) == 0) {
        if (taken[i]) continue;
        taken[i] = true;
        score = std::max(score, Element(order[i])->Score());
      }
      result.Get()->Add(score, &record);
    }
  }
  for (size_t i = 0; i < order.size(); ++i) {
    if (taken[i]) continue;
    const CRankSetElement* element = Element(order[i]);
    element->Get(&record);
    result.Get()->Add(element->Score(), &record);
  }
  // Insert leaves equal scores in the order they came, so the records sharing a partition's score
  // get their tumbler order here.
  result.Get()->SortByScore();

  CSmartSet* mine = m_orderedSet;
  CSmartSet* theirs = partitions->m_orderedSet;
  const bool withOffsets =
      (mine && mine->OffsetStream()) || (theirs && theirs->OffsetStream());
  if (mine && theirs) {
    TAIAutoDelete<CSmartSet> ordered(NewOrdered(heap, mine->getTransaction(), withOffsets));
    CSmartSet* both[2] = {mine, theirs};
    ordered.Get()->ConstructUnion(both, 2, 0, withOffsets ? 1 : 0);
    result.Get()->SetOrderedSet(ordered.Cancel());
  } else if (mine || theirs) {
    CSmartSet* one = mine ? mine : theirs;
    // The one ordered set serves as the term set: records it holds take their offsets from it, and
    // the others get the single 0. Without offsets the count is 0 and it is not read.
    result.Get()->CreateSmartSet(heap, one->getTransaction(), &one, withOffsets ? 1 : 0);
  }
  return result.Cancel();
}

CRankSet* CRankSet::Union(tagHEAP* heap, CRankSet* other, uint32_t first, uint32_t count) {
  if (!other) return CopyRange(heap, 0, m_count);
  TAIAutoDelete<CRankSet> range(other->CopyRange(heap, first, count));
  return Union(heap, range.Get());
}

CRankSet* CRankSet::CopyRange(tagHEAP* heap, uint32_t first, uint32_t count) {
  // Capping first keeps the subtraction below from wrapping. With 10 elements, first 8 and count 5
  // give n = 2, and first 12 gives n = 0, an empty copy.
  const uint32_t from = std::min(first, m_count);
  const uint32_t n = std::min(count, m_count - from);
  TAIAutoDelete<CRankSet> copy(Make(heap, m_kind, n, m_depth));
  if (n > 0) {
    std::memcpy(copy.Get()->m_elements, m_elements + size_t(from) * m_elementSize,
                size_t(n) * m_elementSize);
  }
  copy.Get()->m_count = n;
  if (m_orderedSet) {
    CSmartSet* source = m_orderedSet;
    copy.Get()->CreateSmartSet(heap, source->getTransaction(), &source,
                               source->OffsetStream() ? 1 : 0);
  }
  return copy.Cancel();
}

int CRankSet::Remove(const CTumbler* t) {
  // The array is in score order, not tumbler order, so the search is a plain walk, and among
  // several matches the best scored goes.
  uint32_t i = 0;
  for (; i < m_count; ++i) {
    const CRankSetElement* element = Element(i);
    if (CompareStored(FirstTumbler(element), t) == 0) break;
    if (m_kind == kPartitions && CompareStored(SecondTumbler(element, m_depth), t) == 0) break;
  }
  if (i == m_count) return 0;
  // The ordered set holds the element's record (a partition's start). It is
  // rebuilt before the element goes, so that a failed rebuild leaves the set
  // as it was.
  CTumbler gone;
  Element(i)->Get(&gone);
  TAIAutoDelete<CSmartSet> rebuilt(m_orderedSet ? new (m_heap, 0) CSmartSet : nullptr);
  if (m_orderedSet) {
    if (!rebuilt.Get()) NoMemory(kPlaceRankSetOrdered);
    rebuilt.Get()->setRelease(1);
    rebuilt.Get()->Construct(m_orderedSet->getTransaction(), m_orderedSet, &gone);
  }
  std::memmove(m_elements + size_t(i) * m_elementSize, m_elements + size_t(i + 1) * m_elementSize,
               size_t(m_count - i - 1) * m_elementSize);
  --m_count;
  if (rebuilt.Get()) SetOrderedSet(rebuilt.Cancel());
  return 1;
}

CRangeSet* CRankSet::CreateRangeSet(tagHEAP* heap, CTransaction* transaction) {
  TAIAutoDelete<CRangeSet> ranges(new (heap, 0) CRangeSet);
  if (!ranges.Get()) NoMemory(kPlaceRankSetRanges);
  ranges.Get()->setRelease(1);
  ranges.Get()->InitNew(transaction);
  if (m_kind == kPartitions && m_count > 0) {
    std::vector<uint32_t> order;
    TumblerOrder(&order);
    // Ranges that overlap become one, so that the pairs stay in order.
    CTumbler start, end, nextStart, nextEnd;
    Element(order[0])->Get(&start, &end, m_depth);
    for (size_t i = 1; i < order.size(); ++i) {
      Element(order[i])->Get(&nextStart, &nextEnd, m_depth);
      // Ranges that only touch stay apart. For 1 to 5, 3 to 8 and 8 to 9, the second widens the
      // first to 1 to 8 and the third closes it, giving 1, 8, 8, 9.
      if (nextStart < end) {
        // A range inside the current one must not shorten it: 3 to 4 within 1 to 9 leaves the end
        // at 9.
        if (end < nextEnd) end = nextEnd;
        continue;
      }
      ranges.Get()->Write(&start);
      ranges.Get()->Write(&end);
      start = nextStart;
      end = nextEnd;
    }
    ranges.Get()->Write(&start);
    ranges.Get()->Write(&end);
  }
  ranges.Get()->flush();
  return ranges.Cancel();
}

// --- The record-set interface ----------------------------------------------------------

uint32_t CRankSet::GetCount(const CTumbler* low, const CTumbler* high) {
  return m_orderedSet ? m_orderedSet->GetCount(low, high) : 0;
}

int16_t CRankSet::ReadAt(uint32_t index, CTumbler* out) {
  if (index >= m_count) return 0;
  Element(index)->Get(out);
  return 1;
}

int CRankSet::FindTumbler(const CTumbler* t, uint32_t* index) {
  for (uint32_t i = 0; i < m_count; ++i) {
    const CRankSetElement* element = Element(i);
    const int fromStart = CompareStored(FirstTumbler(element), t);
    const bool holds = m_kind == kPartitions
                           ? fromStart <= 0 && CompareStored(SecondTumbler(element, m_depth), t) > 0
                           : fromStart == 0;
    if (holds) {
      *index = i;
      return 0;
    }
  }
  // The nearest element below, else the nearest above.
  uint32_t below = m_count, above = m_count;
  // Score order says nothing about where the neighbours stand, so every element is looked at;
  // m_count means none found yet. For t = 6 among records 9, 2, 4, above is 9 and below goes from
  // 2 to 4, so 4 is reported with -1.
  for (uint32_t i = 0; i < m_count; ++i) {
    const uint8_t* mine = FirstTumbler(Element(i));
    if (CompareStored(mine, t) < 0) {
      if (below == m_count || CompareStored(mine, FirstTumbler(Element(below))) > 0) below = i;
    } else if (above == m_count || CompareStored(mine, FirstTumbler(Element(above))) < 0) {
      above = i;
    }
  }
  if (below < m_count) {
    *index = below;
    return -1;
  }
  if (above < m_count) {
    *index = above;
    return 1;
  }
  *index = 0;
  return -1;
}

int CRankSet::FindExactTumbler(const CTumbler* t, uint32_t* index) {
  for (uint32_t i = 0; i < m_count; ++i) {
    if (CompareStored(FirstTumbler(Element(i)), t) == 0) {
      *index = i;
      return 0;
    }
  }
  *index = 0;
  return 1;
}

uint32_t CRankSet::GetWeight(uint32_t index) {
  if (index >= m_count) return 0;
  const double weight = Element(index)->Score() * 100.0;
  // The negation sends a not-a-number weight to 0 as well. Both bounds come before the cast, which
  // is undefined for values out of range; the fraction is cut, so 0.375 gives 37.
  if (!(weight > 0)) return 0;
  if (weight >= 4294967295.0) return 0xffffffffu;
  return static_cast<uint32_t>(weight);
}

CBasicSet* CRankSet::Duplicate(tagHEAP* heap, CTransaction* transaction) {
  CRankSet* copy = new (heap, 0) CRankSet;
  if (!copy) return nullptr;
  TAIAutoDelete<CRankSet> hold(copy);
  // The room is the bare count, so a copy with elements starts full, and each later Insert that
  // succeeds drops its worst element.
  copy->Construct(m_kind, m_count, m_depth, heap);
  if (m_count > 0) std::memcpy(copy->m_elements, m_elements, size_t(m_count) * m_elementSize);
  copy->m_count = m_count;
  if (m_orderedSet) {
    CTransaction* target = transaction ? transaction : m_orderedSet->getTransaction();
    CBasicSet* ordered = m_orderedSet->Duplicate(heap, target);
    if (!ordered) return nullptr;
    copy->SetOrderedSet(static_cast<CSmartSet*>(ordered));
  }
  return hold.Cancel();
}

CHitMap* CRankSet::CreateHitMap(CCorpus* corpus, uint32_t index, TDList<CSIFBuffer>* text,
                                CQueryTree* query) {
  CTumbler record;
  // The index counts in score order but the ordered set counts in tumbler order, so the record is
  // read here and its position looked up there. Without an ordered set, or with an index past the
  // count, the result is null.
  if (!m_orderedSet || !ReadAt(index, &record)) return nullptr;
  uint32_t position = 0;
  if (m_orderedSet->FTok2RTok(&record, &position) != 0) return nullptr;
  return m_orderedSet->CreateHitMap(corpus, position, text, query);
}

CBasicSet* CRankSet::GetOrderedSet() { return m_orderedSet; }
