// The one-pass set algebra: each operation reads its sources forward once
// and appends the result to this set, carrying runs of consecutive members
// through whole.
#include <algorithm>

#include "server4/sets/setcode.h"
#include "server4/sets/seterrors.h"
#include "server4/storage/values/tumbler.h"
#include "shared/exception.h"

namespace {

int16_t LevelOf(const CTumbler* t) { return static_cast<int16_t>(t->Depth() - 1); }

bool OnStart(const CSetCode* ranges) { return (ranges->GetPosition() & 1) == 0; }

}  // namespace

// --- Primitives ----------------------------------------------------------

int CSetCode::CopyLess(CSetCode* source, const uint32_t* values, int16_t level, uint32_t* copied) {
  uint32_t count = 0;
  int r = -1;
  if (!source->atEnd()) {
    r = source->TCompare(values, level);
    while (r < 0) {
      const uint32_t step = source->RunStep(values, level);
      AppendRange(source, step);
      count += step;
      if (source->m_pending == 0) {
        // The plain stretch below the target, copied as it is coded.
        const uint64_t limit = source->PlainLimit(values, level);
        if (limit > source->m_member[source->m_level]) {
          count += source->ScanPlain(limit, 0xFFFFFFFFu, this);
        }
      }
      if (!source->SeekForward(step)) {
        r = -1;
        break;
      }
      r = source->TCompare(values, level);
    }
  }
  if (copied) *copied = count;
  return r;
}

int CSetCode::CopyLess(CSetCode* source, const CTumbler* t, uint32_t* copied) {
  return CopyLess(source, t->Values(), LevelOf(t), copied);
}

int CSetCode::CopyLess(CSetCode* source, const CSetCode* bound, uint32_t* copied) {
  // The bound's member is copied out first: the bound may be this target.
  uint32_t values[kMaxLevels];
  std::copy(bound->m_member, bound->m_member + bound->m_level + 1, values);
  return CopyLess(source, values, bound->m_level, copied);
}

namespace {

// Members both sets may pass together: inside two runs the shorter run ahead.
uint32_t CommonStep(const CSetCode* a, const CSetCode* b) {
  if (a->PendingRun() != 0 && b->PendingRun() != 0) return std::min(a->PendingRun(), b->PendingRun());
  return 1;
}

// Passes the members the two sets share from where they stand, appending
// them to the target unless it is null; the result is the comparison that
// ended the run (0 when a set ran out).
int PassEqual(CSetCode* target, CSetCode* a, CSetCode* b) {
  for (;;) {
    if (a->atEnd() || b->atEnd()) return 0;
    const int r = a->TCompare(b);
    if (r != 0) return r;
    const uint32_t k = CommonStep(a, b);
    if (target) target->AppendRange(a, k);
    const bool movedA = a->SeekForward(k);
    const bool movedB = b->SeekForward(k);
    if (!movedA || !movedB) return 0;
  }
}

}  // namespace

int CSetCode::CopyEqual(CSetCode* a, CSetCode* b) { return PassEqual(this, a, b); }

int CSetCode::SkipEqual(CSetCode* a, CSetCode* b) { return PassEqual(nullptr, a, b); }

void CSetCode::Copy(CSetCode* source) {
  while (!source->atEnd()) {
    const uint32_t k = source->m_pending + 1;
    AppendRange(source, k);
    if (k == 1) source->ScanPlain(uint64_t{1} << 32, 0xFFFFFFFFu, this);
    if (!source->SeekForward(k)) break;
  }
}

void CSetCode::Copy(CSetCode* source, uint32_t last) {
  while (!source->atEnd() && source->m_ordinal != kNoOrdinal && source->m_ordinal <= last) {
    const uint32_t k = std::min(last - source->m_ordinal + 1, source->m_pending + 1);
    AppendRange(source, k);
    if (!source->SeekForward(k)) break;
  }
}

// --- Two sets ------------------------------------------------------------

namespace {

// What a two-set operation keeps: the members in both sets, those only in
// the first and those only in the second.
struct Keep {
  bool both;
  bool onlyA;
  bool onlyB;
};

// Merges the two sets in one pass, appending what `keep` names to the target.
void Merge(CSetCode* target, CSetCode* a, CSetCode* b, Keep keep) {
  a->Reset();
  b->Reset();
  int c = 0;
  while (!a->atEnd() && !b->atEnd()) {
    if (c == 0) {
      c = keep.both ? target->CopyEqual(a, b) : CSetCode::SkipEqual(a, b);
    } else if (c < 0) {
      c = keep.onlyA ? target->CopyLess(a, b) : a->SkipLess(b);
    } else {
      c = -(keep.onlyB ? target->CopyLess(b, a) : b->SkipLess(a));
    }
  }
  // One set ran out: the rest of the other is only in it.
  if (keep.onlyA) target->Copy(a);
  if (keep.onlyB) target->Copy(b);
}

}  // namespace

void CSetCode::Union(CSetCode* a, CSetCode* b) {
  Merge(this, a, b, {.both = true, .onlyA = true, .onlyB = true});
}

void CSetCode::Intersection(CSetCode* a, CSetCode* b) {
  Merge(this, a, b, {.both = true, .onlyA = false, .onlyB = false});
}

void CSetCode::Disjoint(CSetCode* a, CSetCode* b) {
  Merge(this, a, b, {.both = false, .onlyA = true, .onlyB = true});
}

void CSetCode::Difference(CSetCode* a, CSetCode* b) {
  Merge(this, a, b, {.both = false, .onlyA = true, .onlyB = false});
}

void CSetCode::Operation(int op, CSetCode* a, CSetCode* b) {
  switch (op) {
    case 0:
      Union(a, b);
      break;
    case 1:
      Intersection(a, b);
      break;
    case 2:
      Disjoint(a, b);
      break;
    case 3:
      Difference(a, b);
      break;
    default:
      CException::Throw(1, false, kPlaceBadOperation, kMsgSetBadOperation);
  }
}

// --- One tumbler ---------------------------------------------------------

uint32_t CSetCode::Union(CSetCode* a, const CTumbler* t) {
  a->Reset();
  const int r = CopyLess(a, t);
  const uint32_t ordinal = m_ordinal + 1;
  if (r != 0 || a->atEnd()) Write(t);
  Copy(a);
  return ordinal;
}

void CSetCode::Intersection(CSetCode* a, const CTumbler* t) {
  a->Reset();
  if (!a->atEnd() && a->SkipLess(t) == 0) Write(t);
}

uint32_t CSetCode::Difference(CSetCode* a, const CTumbler* t) {
  a->Reset();
  const int r = CopyLess(a, t);
  const uint32_t ordinal = m_ordinal + 1;
  if (r == 0 && !a->atEnd()) a->SeekForward(1);
  Copy(a);
  return ordinal;
}

// --- Update of a base set ------------------------------------------------

void CSetCode::Update(CSetCode* base, CSetCode* added, CSetCode* removed) {
  base->Reset();
  added->Reset();
  removed->Reset();
  // Copies base up to the bound, passing a base member equal to it.
  auto copyBelow = [this, base](const CSetCode* bound) {
    if (CopyLess(base, bound) == 0 && !base->atEnd()) base->SeekForward(1);
  };
  while (!base->atEnd() && !added->atEnd() && !removed->atEnd()) {
    if (removed->TCompare(added) < 0) {
      copyBelow(removed);
      removed->SeekForward(1);
    } else {
      copyBelow(added);
      Append(added);
      added->SeekForward(1);
    }
  }
  if (removed->atEnd()) {
    while (!base->atEnd() && !added->atEnd()) {
      copyBelow(added);
      Append(added);
      added->SeekForward(1);
    }
  }
  if (added->atEnd()) {
    while (!base->atEnd() && !removed->atEnd()) {
      copyBelow(removed);
      removed->SeekForward(1);
    }
    Copy(base);
  } else if (base->atEnd()) {
    Copy(added);
  }
}

// --- Slices --------------------------------------------------------------

void CSetCode::Slice(CSetCode* source, uint32_t first, uint32_t last) {
  source->Reset();
  if (source->atEnd() || first > last) return;
  if (!source->Seek(first)) return;
  Copy(source, last);
}

void CSetCode::InRange(CSetCode* source, const CTumbler* low, const CTumbler* high) {
  source->Reset();
  if (source->atEnd() || source->Locate(low) < 0) return;
  CopyLess(source, high);
}

void CSetCode::NotInRange(CSetCode* source, const CTumbler* low, const CTumbler* high) {
  source->Reset();
  if (CopyLess(source, low) == 0 && !source->atEnd()) {
    Append(source);
    if (!source->SeekForward(1)) return;
  }
  if (source->atEnd()) return;
  if (source->SkipLess(high) < 0) return;
  Copy(source);
}

// --- Range sets read as sets ---------------------------------------------

void CSetCode::Headings(CSetCode* ranges) {
  ranges->Reset();
  while (!ranges->atEnd()) {
    Append(ranges);
    if (!ranges->SeekForward(2)) break;
  }
}

void CSetCode::HeadingsWithHits(CSetCode* ranges, CSetCode* hits) {
  ranges->Reset();
  hits->Reset();
  while (!ranges->atEnd() && !hits->atEnd()) {
    if (hits->SkipLess(ranges) < 0) break;
    const int r = ranges->Locate(hits);
    if (r < 0) break;
    if (OnStart(ranges)) {
      if (r == 0) {
        Append(ranges);
        if (!ranges->SeekForward(2)) break;
      }
      // A start above the hit: the hits skip on to it.
    } else if (r == 0) {
      // The hit is the end of a range, so outside it.
      if (!ranges->SeekForward(1)) break;
    } else {
      // Inside the range that this end closes.
      ranges->SeekBackward(1);
      Append(ranges);
      if (!ranges->SeekForward(2)) break;
    }
  }
}

void CSetCode::Level(CSetCode* source, CSetCode* ranges) {
  source->Reset();
  ranges->Reset();
  while (!source->atEnd() && !ranges->atEnd()) {
    const int r = ranges->SkipLess(source);
    if (r < 0) break;
    if (OnStart(ranges)) {
      if (r > 0) {
        // The member lies between ranges.
        if (source->SkipLess(ranges) < 0) break;
        continue;
      }
      if (!ranges->SeekForward(1)) break;
      CopyLess(source, ranges);
    } else if (r > 0) {
      CopyLess(source, ranges);
    }
    if (!ranges->SeekForward(1)) break;
    if (source->SkipLess(ranges) < 0) break;
  }
}
