/*
 * Combines ordered record sets by walking cursors forward and writing whole pieces of runs.
 * PieceBelow tells how much of a run may be taken before a limit, and the copying, merging, range
 * and counting loops build on it. The level operations take their ranges pair by pair from
 * NextRange and move the operands along with them, which works because ranges and members both
 * ascend. The operations that take a progress object share its step count and status through Stop,
 * so a status set deep inside a copy also ends the loops around it.
 */
#include "server3/engine/setops.h"

#include <algorithm>

namespace v3 {
namespace {

// Polls the progress object every 256 steps; true when the work must stop.
bool Stop(AsyncQueryInfo* progress) {
  // Without a progress object the work runs to its end. Once the status is set, TestStatus is not
  // called again and each later call answers true at once.
  if (!progress) return false;
  if (progress->m_status == 0 && (progress->m_steps & 0xFF) == 0) progress->TestStatus();
  ++progress->m_steps;
  return progress->m_status != 0;
}

// How many members of src, from its current one along its run, are below
// the limit (src's current member is below it).
uint32_t PieceBelow(const SetCursor& src, const uint32_t* limit, unsigned limitDepth) {
  // RunLeft counts the members after the current one. For a run 5 to 20 and the limit [9], the
  // result is 9 - 5 = 4 (5, 6, 7, 8); for [9, 1] it is 5, since [9] sorts before [9, 1]; for [40]
  // it is the whole piece of 16.
  const uint32_t piece = src.RunLeft() + 1;
  if (piece == 1) return 1;
  const unsigned d = src.Depth() - 1;
  // A limit that differs within the run's common levels lies past the run.
  if (limitDepth <= d || CompareTumblers(src.Components(), d, limit, d) != 0) return piece;
  const uint32_t below = limit[d] - src.Components()[d] + (limitDepth > d + 1 ? 1u : 0u);
  // At least 1, so that the loops move on even where the sum wraps to 0: component 0 against a
  // deeper limit with 4294967295 at that level.
  return std::max(1u, std::min(piece, below));
}

// Copies (out given) or skips src's members below the limit, or all of them
// without one. Answers the order of src's member reached and the limit
// (-1 when src ended).
int CopyLess(SetCursor& src, const SetCursor* limit, SetWriter* out, AsyncQueryInfo* progress) {
  while (src.OnMember()) {
    if (limit) {
      const int c = src.Compare(limit->Components(), limit->Depth());
      if (c >= 0) return c;
    }
    // A stop answers -1 just as the end of src does; the status tells the two apart.
    if (Stop(progress)) return -1;
    const uint32_t k =
        limit ? PieceBelow(src, limit->Components(), limit->Depth()) : src.RunLeft() + 1;
    if (out) out->AppendRange(src.Components(), src.Depth(), k);
    src.SeekForward(k);
  }
  return -1;
}

}  // namespace

void SetConstruct(int op, SetCursor& a, SetCursor& b, SetWriter& out, AsyncQueryInfo* progress) {
  if (op != kSetIntersection && op != kSetUnion && op != kSetDisjoint && op != kSetDifference)
    return;
  a.Reset();
  b.Reset();
  // For a = 1..5 and b = 4..8 the pieces are 1..3 from a, the shared 4..5, and 6..8 from b. Union
  // takes all three, intersection the middle one, disjoint the outer two, difference the first.
  const bool copyEqual = op == kSetUnion || op == kSetIntersection;
  const bool copyA = op != kSetIntersection;
  const bool copyB = op == kSetUnion || op == kSetDisjoint;
  while (a.OnMember() && b.OnMember()) {
    // This also catches a stop inside CopyLess, whose answer the loop ignores: the status is still
    // set when the next pass gets here.
    if (Stop(progress)) return;
    const int c = a.Compare(b.Components(), b.Depth());
    if (c == 0) {
      // Both inside runs at the same member share the shorter run.
      const uint32_t k = 1 + std::min(a.RunLeft(), b.RunLeft());
      if (copyEqual) out.AppendRange(a.Components(), a.Depth(), k);
      a.SeekForward(k);
      b.SeekForward(k);
    } else if (c < 0) {
      CopyLess(a, &b, copyA ? &out : nullptr, progress);
    } else {
      CopyLess(b, &a, copyB ? &out : nullptr, progress);
    }
  }
  if (progress && progress->m_status) return;
  // At least one cursor has ended by now, and CopyLess does nothing for it.
  if (copyA) CopyLess(a, nullptr, &out, progress);
  if (copyB) CopyLess(b, nullptr, &out, progress);
}

int64_t SetConstruct(int op, SetCursor& a, const Tumbler& t, SetWriter& out) {
  a.Reset();
  switch (op) {
    case kSetIntersection:
      // Locate's answer is 0 for an exact match; a deeper member such as [7, 5, 1] does not count
      // as [7, 5].
      if (a.Locate(t.data(), static_cast<unsigned>(t.size())) != 0) return -1;
      out.Append(t);
      return 0;
    case kSetUnion:
    case kSetDifference: {
      // Members below t, then t (inserted once, or left out), then the rest.
      while (a.OnMember() && a.Compare(t.data(), static_cast<unsigned>(t.size())) < 0) {
        const uint32_t k = PieceBelow(a, t.data(), static_cast<unsigned>(t.size()));
        out.AppendRange(a.Components(), a.Depth(), k);
        a.SeekForward(k);
      }
      // The number of members written so far is the position of t, counted from 0, provided that
      // out was empty at the start.
      const int64_t position = out.Count();
      // An equal member is passed over for both operations. Union then writes t itself, ahead of
      // the rest, which keeps the order and avoids a duplicate.
      if (a.OnMember() && a.Compare(t.data(), static_cast<unsigned>(t.size())) == 0)
        a.SeekForward(1);
      if (op == kSetUnion) out.Append(t);
      CopyLess(a, nullptr, &out, nullptr);
      return position;
    }
    default:
      return -1;
  }
}

void SetConstruct(SetCursor& base, SetCursor* added, SetCursor* removed, SetWriter& out,
                  AsyncQueryInfo* progress) {
  if (!removed) {
    if (added) {
      SetConstruct(kSetUnion, base, *added, out, progress);
    } else {
      base.Reset();
      CopyLess(base, nullptr, &out, progress);
    }
    return;
  }
  if (!added) {
    SetConstruct(kSetDifference, base, *removed, out, progress);
    return;
  }
  // Removal comes first, so a member in both deltas ends up in the result: base {1, 2}, removed
  // {2}, added {2, 5} gives {1, 2, 5}. If progress stops the first pass, the status is still set
  // in the second, which then writes nothing.
  SetWriter kept;
  SetConstruct(kSetDifference, base, *removed, kept, progress);
  const std::vector<uint8_t>& bytes = kept.Flush();
  SetCursor rest(bytes.data(), bytes.size());
  SetConstruct(kSetUnion, rest, *added, out, progress);
}

void SetConstruct(SetCursor& src, uint32_t first, uint32_t last, SetWriter& out) {
  if (first > last || !src.Seek(first)) return;
  // Both positions are included: 2 to 4 takes three members. A last position past the end just
  // copies up to the end.
  uint32_t left = last - first + 1;
  while (left > 0 && src.OnMember()) {
    const uint32_t k = std::min(left, src.RunLeft() + 1);
    out.AppendRange(src.Components(), src.Depth(), k);
    src.SeekForward(k);
    left -= k;
  }
}

void SetConstruct(SetCursor& src, const Tumbler& from, const Tumbler& to, SetWriter& out) {
  src.Reset();
  if (src.Locate(from.data(), static_cast<unsigned>(from.size())) < 0) return;
  while (src.OnMember() && src.Compare(to.data(), static_cast<unsigned>(to.size())) < 0) {
    const uint32_t k = PieceBelow(src, to.data(), static_cast<unsigned>(to.size()));
    out.AppendRange(src.Components(), src.Depth(), k);
    src.SeekForward(k);
  }
}

namespace {

// Moves src past its members below the limit, appending them when `out` is
// given.
void Below(SetCursor& src, const Tumbler& limit, SetWriter* out) {
  const unsigned depth = static_cast<unsigned>(limit.size());
  while (src.OnMember() && src.Compare(limit.data(), depth) < 0) {
    const uint32_t k = PieceBelow(src, limit.data(), depth);
    if (out) out->AppendRange(src.Components(), src.Depth(), k);
    src.SeekForward(k);
  }
}

bool HasBelow(const SetCursor& s, const Tumbler& limit) {
  return s.OnMember() && s.Compare(limit.data(), static_cast<unsigned>(limit.size())) < 0;
}

// The members of a and b below the limit, merged (equal ones once), appended
// when `out` is given.
void MergeBelow(SetCursor& a, SetCursor& b, const Tumbler& limit, SetWriter* out) {
  const unsigned depth = static_cast<unsigned>(limit.size());
  for (;;) {
    const bool inA = HasBelow(a, limit), inB = HasBelow(b, limit);
    if (!inA && !inB) return;
    SetCursor* from = inA ? &a : &b;
    uint32_t k = PieceBelow(*from, limit.data(), depth);
    if (inA && inB) {
      const int c = a.Compare(b.Components(), b.Depth());
      if (c == 0) {
        // The shared piece ends at the shortest of three: a's run, b's run and the limit. With
        // runs 5..20 and 5..8 and the limit [7], it is 2 members.
        k = std::min(k, 1 + std::min(a.RunLeft(), b.RunLeft()));
        if (out) out->AppendRange(a.Components(), a.Depth(), k);
        a.SeekForward(k);
        b.SeekForward(k);
        continue;
      }
      SetCursor* other = c < 0 ? &b : &a;
      from = c < 0 ? &a : &b;
      // The piece also ends before the other cursor's member, so the output stays in order and an
      // equal member is met by both cursors at once. For 1..9 against 4 it is 1..3, and 4 then
      // takes the branch above.
      k = std::min(PieceBelow(*from, limit.data(), depth),
                   PieceBelow(*from, other->Components(), other->Depth()));
    }
    if (out) out->AppendRange(from->Components(), from->Depth(), k);
    from->SeekForward(k);
  }
}

// The next range of a range set: false when there is none. The end of a
// start without one is past every member.
bool NextRange(SetCursor& ranges, Tumbler* start, Tumbler* end) {
  if (!ranges.OnMember()) return false;
  *start = ranges.Current();
  // A failed step leaves the cursor off the members, so the next call answers false.
  if (ranges.SeekForward(1)) {
    *end = ranges.Current();
    ranges.SeekForward(1);
  } else {
    *end = Tumbler(kSetLevels, UINT32_MAX);
  }
  return true;
}

}  // namespace

void LevelConstruct(int op, SetCursor& a, SetCursor& b, SetCursor& ranges, SetWriter& out,
                    AsyncQueryInfo* progress) {
  if (op != kSetLevelIntersection && op != kSetLevelUnion && op != kSetLevelDisjoint) return;
  a.Reset();
  b.Reset();
  ranges.Reset();
  Tumbler start, end;
  while (NextRange(ranges, &start, &end)) {
    if (Stop(progress)) return;
    Below(a, start, nullptr);
    Below(b, start, nullptr);
    // Both sets are probed before MergeBelow moves the cursors past the range; the choice covers
    // the whole range, so it can't be made while copying.
    const bool inA = HasBelow(a, end), inB = HasBelow(b, end);
    const bool keep =
        op == kSetLevelUnion || (op == kSetLevelIntersection ? inA && inB : inA != inB);
    MergeBelow(a, b, end, keep ? &out : nullptr);
  }
}

void LevelConstruct(SetCursor& s, SetCursor& ranges, SetWriter& out, AsyncQueryInfo* progress) {
  s.Reset();
  ranges.Reset();
  Tumbler start, end;
  while (NextRange(ranges, &start, &end)) {
    if (Stop(progress)) return;
    Below(s, start, nullptr);
    Below(s, end, &out);
  }
}

void LevelRangeConstruct(SetCursor& headings, SetCursor& bounds, SetWriter& out) {
  headings.Reset();
  bounds.Reset();
  Tumbler lastEnd;
  for (bool on = headings.OnMember(); on; on = headings.SeekForward(1)) {
    const Tumbler h = headings.Current();
    // A heading equal to the last end does start a range, because ends are exclusive.
    if (!lastEnd.empty() && CompareTumblers(h, lastEnd) < 0) continue;
    // The first bound above the heading.
    while (bounds.OnMember() && bounds.Compare(h.data(), static_cast<unsigned>(h.size())) <= 0)
      bounds.SeekForward(1);
    out.Append(h);
    // The range just opened reaches to the end, so the remaining headings all lie inside it.
    if (!bounds.OnMember()) {
      out.Append(Tumbler{kSetComponentMax});
      return;
    }
    lastEnd = bounds.Current();
    // An end may equal the next start and is then written twice; readers take the stream two by
    // two and need both copies.
    out.Append(lastEnd);
  }
}

namespace {

// The ranges that hold a hit: their starts, or their starts and ends, or
// only their number.
uint32_t RangesWithHits(SetCursor& ranges, SetCursor& hits, SetWriter* starts, SetWriter* pairs,
                        const Tumbler* from, const Tumbler* to) {
  ranges.Reset();
  hits.Reset();
  if (from) Below(hits, *from, nullptr);
  uint32_t count = 0;
  Tumbler start, end;
  while (hits.OnMember() && NextRange(ranges, &start, &end)) {
    if (to && !HasBelow(hits, *to)) break;
    Below(hits, start, nullptr);
    if (!HasBelow(hits, end)) continue;
    // Skipping to the range's start may have carried hits past `to`, so the limit is checked
    // again.
    if (to && !HasBelow(hits, *to)) break;
    ++count;
    if (starts) starts->Append(start);
    if (pairs) {
      pairs->Append(start);
      // The made-up end of an open range is above kSetComponentMax and is not written, so the open
      // range stays a start without an end.
      if (end.size() <= kSetLevels && end[0] <= kSetComponentMax) pairs->Append(end);
    }
    // Passing the range's other hits lets the outer loop end as soon as no hits are left.
    Below(hits, end, nullptr);
  }
  return count;
}

}  // namespace

void HeadingsWithHitsConstruct(SetCursor& ranges, SetCursor& hits, SetWriter& out,
                               const Tumbler* from, const Tumbler* to) {
  RangesWithHits(ranges, hits, &out, nullptr, from, to);
}

// Hits come first here but ranges first in PartCount and RangesWithHits; the types are the same,
// so the compiler won't notice a swap.
void PartRangesConstruct(SetCursor& hits, SetCursor& ranges, SetWriter& out) {
  RangesWithHits(ranges, hits, nullptr, &out, nullptr, nullptr);
}

uint32_t PartCount(SetCursor& ranges, SetCursor& hits) {
  const uint32_t n = RangesWithHits(ranges, hits, nullptr, nullptr, nullptr, nullptr);
  // Both cursors are handed back rewound, unlike after the other range operations.
  ranges.Reset();
  hits.Reset();
  return n;
}

uint32_t RangeCount(SetCursor& s, const Tumbler& from, const Tumbler& to) {
  s.Reset();
  if (s.Locate(from.data(), static_cast<unsigned>(from.size())) < 0) return 0;
  uint32_t n = 0;
  while (s.OnMember() && s.Compare(to.data(), static_cast<unsigned>(to.size())) < 0) {
    const uint32_t k = PieceBelow(s, to.data(), static_cast<unsigned>(to.size()));
    n += k;
    s.SeekForward(k);
  }
  return n;
}

bool Membership(SetCursor& a, SetCursor& b, bool subset) {
  a.Reset();
  b.Reset();
  while (b.OnMember()) {
    const int found = a.Locate(b.Components(), b.Depth());
    if (found == 0 && !subset) return true;
    if (found != 0 && subset) return false;
    // Nothing in a is at or above this member, so b's later, larger members can't be in a either.
    // Only the sharing question gets this far.
    if (found < 0) return subset;
    b.SeekForward(1);
  }
  // An empty b counts as a subset of any a, and shares nothing with it.
  return subset;
}

}  // namespace v3
