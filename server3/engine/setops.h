// Record-set algebra of the version-3 engine: sets built from other sets,
// front to back, in one pass over their streams. Operands are cursors over
// stored streams (they are rewound first); results go to a writer. Runs of
// neighbouring records are copied or skipped a piece at a time, not member
// by member. A progress object, when given, is polled every 256 steps and
// may stop an operation early; what was built so far stays a valid set.
//
//   SetCursor a(x.data(), x.size()), b(y.data(), y.size());
//   SetWriter out;
//   SetConstruct(kSetUnion, a, b, out);
//   const std::vector<uint8_t>& result = out.Flush();
#pragma once

#include <cstdint>
#include <vector>

#include "server3/storage/records.h"
#include "server3/storage/streams.h"

namespace v3 {

// A stored set opened for reading: its stream read from the set partition's
// blob at a handle (the null handle is the empty set), with a cursor on it.
class StoredSet : public CHeapObject {
 public:
  StoredSet(Transaction& transaction, VHandle handle)
      : m_bytes(RecordReader(transaction).Read(handle)), m_cursor(m_bytes.data(), m_bytes.size()) {
    m_cursor.Reset();
  }
  StoredSet(const StoredSet&) = delete;
  StoredSet& operator=(const StoredSet&) = delete;
  SetCursor& Cursor() { return m_cursor; }

 private:
  std::vector<uint8_t> m_bytes;
  SetCursor m_cursor;
};

// The numbers of the set operations, shared with the query nodes.
enum : int {
  kSetIntersection = 32,
  kSetUnion = 33,
  kSetDisjoint = 34,
  kSetLevelIntersection = 37,
  kSetLevelUnion = 38,
  kSetLevelDisjoint = 39,
  kSetDifference = 64,
};

// The progress of a long set operation: TestStatus may set the status, and a
// status other than 0 stops the operation.
class AsyncQueryInfo {
 public:
  virtual ~AsyncQueryInfo() = default;
  virtual void TestStatus() {}
  int16_t m_status = 0;
  uint16_t m_steps = 0;
};

// a op b for op 32 intersection, 33 union, 34 disjoint (in exactly one),
// 64 difference (a without b); any other op gives the empty set.
void SetConstruct(int op, SetCursor& a, SetCursor& b, SetWriter& out,
                  AsyncQueryInfo* progress = nullptr);

// With one tumbler: op 33 a with t inserted once, op 64 a without t (both
// answer the position t has, or would have, in the result or in a), op 32
// {t} when t is in a (answering 0, else -1). Any other op: the empty set, -1.
int64_t SetConstruct(int op, SetCursor& a, const Tumbler& t, SetWriter& out);

// (base - removed) + added; either delta may be null, not both (then the
// result is a copy of base).
void SetConstruct(SetCursor& base, SetCursor* added, SetCursor* removed, SetWriter& out,
                  AsyncQueryInfo* progress = nullptr);

// Members of `src` from position `first` to `last`, or those m with
// from <= m < to.
void SetConstruct(SetCursor& src, uint32_t first, uint32_t last, SetWriter& out);
void SetConstruct(SetCursor& src, const Tumbler& from, const Tumbler& to, SetWriter& out);

// Range sets hold pairs: a range start at each even position, its end after
// it; a range holds the m with start <= m < end. An odd last start has no end.
//
// Level variants over a range set: op 37 level intersection (in each range,
// the members of a and b when both have some there), 38 level union (the
// members of either in each range), 39 level disjoint (the members in each
// range where only one of them has any). Members outside every range are
// left out; any other op gives the empty set.
void LevelConstruct(int op, SetCursor& a, SetCursor& b, SetCursor& ranges, SetWriter& out,
                    AsyncQueryInfo* progress = nullptr);
// The members of s inside a range.
void LevelConstruct(SetCursor& s, SetCursor& ranges, SetWriter& out,
                    AsyncQueryInfo* progress = nullptr);
// The range set of headings: each heading and the first bound above it; a
// heading without a bound above it ends at [4294967290], the last range. A
// heading inside the range before it (below that range's end) starts none.
void LevelRangeConstruct(SetCursor& headings, SetCursor& bounds, SetWriter& out);
// The starts of the ranges that hold a hit (with from and to: a hit h with
// from <= h < to); PartHeadingConstruct gives the same set.
void HeadingsWithHitsConstruct(SetCursor& ranges, SetCursor& hits, SetWriter& out,
                               const Tumbler* from = nullptr, const Tumbler* to = nullptr);
inline void PartHeadingConstruct(SetCursor& hits, SetCursor& ranges, SetWriter& out) {
  HeadingsWithHitsConstruct(ranges, hits, out);
}
// The (start, end) pairs of the ranges that hold a hit, and their number.
void PartRangesConstruct(SetCursor& hits, SetCursor& ranges, SetWriter& out);
uint32_t PartCount(SetCursor& ranges, SetCursor& hits);

// Number of members m with from <= m < to.
uint32_t RangeCount(SetCursor& s, const Tumbler& from, const Tumbler& to);

// Whether a and b share a member (subset 0), or every member of b is in a.
bool Membership(SetCursor& a, SetCursor& b, bool subset);

}  // namespace v3
