#include "server4/sets/rangeset.h"

#include "server4/sets/seterrors.h"
#include "server4/storage/values/tumbler.h"
#include "shared/autodelete.h"
#include "shared/exception.h"

namespace {

bool IsStart(const CSetCode* s) { return (s->GetPosition() & 1) == 0; }

CTumbler CurrentOf(const CSetCode* s) {
  CTumbler t;
  s->GetCurrent(&t);
  return t;
}

}  // namespace

// --- Set operations over range sets -------------------------------------

void Set::ConstructHeading(CTransaction* transaction, CRangeSet* ranges) {
  InitNew(transaction);
  Headings(ranges);
  flush();
}

void Set::HeadingsWithHitsConstruct(CTransaction* transaction, CRangeSet* ranges, Set* hits) {
  InitNew(transaction);
  HeadingsWithHits(ranges, hits);
  flush();
}

void Set::LevelConstruct(CTransaction* transaction, Set* source, CRangeSet* ranges) {
  InitNew(transaction);
  Level(source, ranges);
  flush();
}

// --- The set interface in ranges ----------------------------------------

CRangeSet::~CRangeSet() { delete m_ordered; }

uint32_t CRangeSet::GetCount(const CTumbler* low, const CTumbler* high) {
  Reset();
  if (atEnd() || Locate(low) < 0) return 0;
  if (OnEnd() && !SeekForward(1)) return 0;
  const uint32_t first = GetPosition();
  if (Compare(high) >= 0) return 0;
  const uint32_t bound = Locate(high) < 0 ? GetPosition() + 1 : GetPosition();
  return (bound - first + 1) / 2;
}

int CRangeSet::FindTumbler(const CTumbler* t, uint32_t* index) {
  uint32_t ordinal;
  const int r = FTok2RTok(t, &ordinal);
  if (ordinal == kNoOrdinal) {
    if (index) *index = kNoOrdinal;
    return -1;
  }
  uint32_t at = ordinal / 2;
  int result;
  if (r < 0) {
    result = 1;  // beyond every range: the last one
  } else if (r > 0) {
    result = IsStart(this) ? 1 : 0;
  } else if (IsStart(this)) {
    result = 0;
  } else if (SeekForward(1)) {
    // An end; where the next range starts at it, t lies in that range.
    if (Compare(t) == 0) {
      at = ordinal / 2 + 1;
      result = 0;
    } else {
      result = -1;
    }
  } else {
    result = 1;  // the last range's end
  }
  if (index) *index = at;
  return result;
}

int CRangeSet::FindExactTumbler(const CTumbler* t, uint32_t* index) {
  uint32_t ordinal;
  const int r = FTok2RTok(t, &ordinal);
  if (ordinal == kNoOrdinal) {
    if (index) *index = kNoOrdinal;
    return -1;
  }
  uint32_t at = ordinal / 2;
  int result = r;
  if (r == 0 && !IsStart(this)) {
    if (!SeekForward(1)) {
      result = 0;  // the last range's end
    } else if (Compare(t) == 0) {
      at = ordinal / 2 + 1;
      result = 0;
    } else {
      result = -1;
    }
  }
  if (index) *index = at;
  return result;
}

CBasicSet* CRangeSet::Duplicate(tagHEAP* heap, CTransaction* transaction) {
  CRangeSet* copy = new (heap, 0) CRangeSet;
  if (!copy) return nullptr;
  TAIAutoDelete<CRangeSet> hold(copy);
  copy->setRelease(1);
  copy->Construct(transaction, this);
  return hold.Cancel();
}

CBasicSet* CRangeSet::GetOrderedSet() {
  if (!m_ordered) {
    TAIAutoDelete<Set> starts(new Set);
    if (!starts.Get()) return nullptr;
    starts.Get()->setRelease(1);
    starts.Get()->ConstructHeading(m_transaction, this);
    m_ordered = starts.Cancel();
  }
  return m_ordered;
}

// --- Construction --------------------------------------------------------

bool CRangeSet::ReadRange(CTumbler* start, CTumbler* end) {
  if (atEnd()) return false;
  GetCurrent(start);
  if (!SeekForward(1)) CException::Throw(1, false, kPlaceRangeOdd, kMsgSetEntryDamaged);
  GetCurrent(end);
  SeekForward(1);
  return true;
}

void CRangeSet::WriteRange(const CTumbler* start, const CTumbler* end) {
  Write(start);
  Write(end);
}

void CRangeSet::LevelRangeConstruct(CTransaction* transaction, Set* starts, Set* bounds) {
  InitNew(transaction);
  starts->Reset();
  bounds->Reset();
  CTumbler max;
  max.SetMax();
  while (!starts->atEnd()) {
    Append(starts);
    // The first bound above the start ends its range.
    int r = bounds->atEnd() ? -1 : bounds->SkipLess(starts);
    if (r == 0) r = bounds->SeekForward(1) ? 1 : -1;
    if (r < 0 || bounds->atEnd()) {
      Write(&max);
      break;
    }
    Append(bounds);
    starts->SeekForward(1);
  }
  flush();
}

void CRangeSet::ConstructAdd(CTransaction* transaction, CRangeSet* old, const CTumbler* start,
                             const CTumbler* end) {
  InitNew(transaction);
  CTumbler ns = *start, ne = *end;
  bool placed = false;
  if (old) {
    old->Reset();
    CTumbler s, e;
    while (old->ReadRange(&s, &e)) {
      if (placed || e < ns) {
        WriteRange(&s, &e);
      } else if (s > ne) {
        WriteRange(&ns, &ne);
        placed = true;
        WriteRange(&s, &e);
      } else {
        // Overlapping or touching: one range.
        if (s < ns) ns = s;
        if (e > ne) ne = e;
      }
    }
  }
  if (!placed) WriteRange(&ns, &ne);
  flush();
}

void CRangeSet::ConstructRemove(CTransaction* transaction, CRangeSet* old, const CTumbler* start,
                                const CTumbler* end) {
  InitNew(transaction);
  if (old) {
    old->Reset();
    CTumbler s, e;
    while (old->ReadRange(&s, &e)) {
      if (e <= *start || s >= *end) {
        WriteRange(&s, &e);
        continue;
      }
      if (s < *start) WriteRange(&s, start);
      if (e > *end) WriteRange(end, &e);
    }
  }
  flush();
}

void CRangeSet::ConstructAdd(CLevelSource* corpus, CTransaction* transaction, CRangeSet* old,
                             const CTumbler* heading, int16_t sameLevel) {
  InitNew(transaction);
  // No old range set is one without ranges: the heading lies between them.
  int r = -1;
  if (old) {
    old->Reset();
    r = CopyLess(old, heading);
  }
  if (r != 0) {
    // r > 0: the range set stands above the heading; r < 0: the heading
    // lies after every range, which counts as between ranges.
    const bool inside = r > 0 && IsStart(old) == false;
    if (sameLevel) {
      Write(heading);
      if (inside) {
        Write(heading);  // the range splits in two at the heading
      } else {
        CTumbler end;
        corpus->GetLevelRange(heading, &end);
        Write(&end);
      }
    } else if (inside) {
      Write(heading);  // a higher heading ends the range
      old->SeekForward(1);
    }
  }
  if (old && !old->atEnd()) Copy(old);
  flush();
}

void CRangeSet::ConstructRemove(CLevelSource* corpus, CTransaction* transaction, CRangeSet* old,
                                const CTumbler* heading) {
  InitNew(transaction);
  // No range set: there is nothing to remove the heading from.
  if (!old) {
    flush();
    return;
  }
  old->Reset();
  if (CopyLess(old, heading) == 0) {
    if (IsStart(old)) {
      old->SeekForward(2);  // the heading's own range goes
    } else {
      const bool more = old->SeekForward(1);
      if (more && old->Compare(heading) == 0) {
        // The next range started at the heading: the two become one.
        old->SeekForward(1);
      } else {
        // The range ends anew where its start's level range ends now.
        CTumbler start = CurrentOf(this), end;
        corpus->GetLevelRange(&start, &end);
        Write(&end);
      }
    }
  }
  if (!old->atEnd()) Copy(old);
  flush();
}

void CRangeSet::ConstructDifference(CLevelSource*, CTransaction* transaction, CRangeSet* ranges,
                                    CRangeSet* other) {
  InitNew(transaction);
  ranges->Reset();
  other->Reset();
  while (!other->atEnd() && !ranges->atEnd()) {
    CopyLess(ranges, other);
    if (!ranges->atEnd() && !IsStart(ranges)) {
      // A range that began before the other's start is kept whole.
      Append(ranges);
      if (!ranges->SeekForward(1)) break;
    }
    if (!other->SeekForward(1)) break;  // the other range's end
    if (ranges->SkipLess(other) >= 0 && !ranges->atEnd() && !IsStart(ranges)) {
      ranges->SeekForward(1);
    }
    if (!other->SeekForward(1)) break;
  }
  if (!ranges->atEnd()) Copy(ranges);
  flush();
}

namespace {

// Walks the ranges holding hits; `take` gets the ordinal of each such
// range's start with the range set standing on that start.
template <typename Take>
void RangesWithHits(CSetCode* ranges, CSetCode* hits, Take take) {
  ranges->Reset();
  hits->Reset();
  while (!ranges->atEnd() && !hits->atEnd()) {
    const int r = ranges->SkipLess(hits);
    if (r < 0) break;
    if (IsStart(ranges)) {
      if (r == 0) {
        take();
        continue;
      }
      if (hits->SkipLess(ranges) < 0) break;
    } else if (r > 0) {
      // The hit lies inside the range this end closes.
      ranges->SeekBackward(1);
      take();
    } else if (!ranges->SeekForward(1)) {
      break;  // a hit on an end lies outside
    }
  }
}

}  // namespace

void CRangeSet::LevelRangesWithHitsConstruct(CTransaction* transaction, CRangeSet* ranges,
                                             Set* hits) {
  InitNew(transaction);
  RangesWithHits(ranges, hits, [&] {
    Append(ranges);
    ranges->SeekForward(1);
    Append(ranges);
    ranges->SeekForward(1);
  });
  flush();
}

uint32_t CRangeSet::CountRangesWithHits(Set* hits) {
  uint32_t count = 0;
  RangesWithHits(this, hits, [&] {
    ++count;
    SeekForward(2);
  });
  return count;
}

int CRangeSet::RangeIn(const CTumbler* start, const CTumbler* end) {
  Reset();
  if (atEnd()) return 0;
  int r = Locate(start);
  if (r < 0) return 0;
  if (!IsStart(this) && r == 0) {
    // An end equal to start: the span lies in the next range if one starts
    // there, else it begins outside.
    if (!SeekForward(1)) return 0;
    if (Compare(start) != 0) return Compare(end) < 0 ? 2 : 0;
    r = 0;
  }
  if (IsStart(this)) {
    const CTumbler s = CurrentOf(this);
    if (*end <= s) return 0;
    if (!SeekForward(1)) return 2;
    const CTumbler e = CurrentOf(this);
    return (*start == s && *end <= e) ? 1 : 2;
  }
  const CTumbler e = CurrentOf(this);
  return *end <= e ? 1 : 2;
}
