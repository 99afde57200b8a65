// The set code stream: a sorted set of record positions coded member against
// member as a stream of 1-to-5-byte numbers, with a cursor that reads it
// forward and backward, counts and searches it, and the one-pass algebra
// that writes new streams from old ones. CSetCode holds the cursor and the
// coding state only; the bytes live in what derives from it (a blob of the
// corpus file, or memory) behind the four byte hooks of CStreamBytes. One
// task uses a stream at a time; copying is disabled.
#pragma once

#include <cstdint>

#include "server4/storage/values/tumbler.h"


// The bytes under a stored stream: appended once while writing, then read
// forward and backward through a small window, so that most bytes cost an
// array access; what derives from it supplies the bytes in blocks. The
// number code on top checks what it reads, since a stored stream is file
// input.
class CStreamBytes {
 public:
  enum : uint32_t { kWindow = 256 };

  CStreamBytes() = default;
  virtual ~CStreamBytes() = default;
  CStreamBytes(const CStreamBytes&) = delete;
  CStreamBytes& operator=(const CStreamBytes&) = delete;

  // Appends one byte at the end of the stream being written.
  virtual void PutByte(uint8_t byte) = 0;
  // Appends n bytes; a byte store that takes blocks does so at once.
  virtual void PutBytes(const uint8_t* bytes, uint32_t n) {
    for (uint32_t i = 0; i < n; ++i) PutByte(bytes[i]);
  }
  // Reads the byte at the read position and steps past it; false at the end.
  bool NextByte(uint8_t* byte) {
    if (m_at < m_have) {
      *byte = m_window[m_at++];
      return true;
    }
    return NextSlow(byte);
  }
  // Steps back one byte and reads it; false at the start.
  bool PrevByte(uint8_t* byte) {
    if (m_at > 0) {
      *byte = m_window[--m_at];
      return true;
    }
    return PrevSlow(byte);
  }
  // Puts the read position on the first byte.
  void RewindBytes() {
    m_at = m_have = 0;
    RewindSource();
  }

  // The number code: the last byte holds v mod 128 with bit 7 clear; each
  // byte before it, with bit 7 set, holds the next 7 bits less one.
  void WriteNumber(uint32_t value);
  // False when no byte is left; a number that is cut off, longer than five
  // bytes or above 32 bits raises a damage error.
  bool ReadNumberForward(uint32_t* value);
  // Reads the number that ends just before the read position and leaves the
  // position on its first byte; false at the start of the stream.
  bool ReadNumberBackward(uint32_t* value);

  static unsigned NumberLength(uint32_t value);

 protected:
  // The unread bytes of the window, for readers that decode them in place;
  // Consume steps past bytes so read.
  const uint8_t* Unread() const { return m_window + m_at; }
  uint32_t UnreadCount() const { return m_have - m_at; }
  void Consume(uint32_t n) { m_at += n; }
  // Keeps the unread bytes and fills the rest of the window from the
  // source; false when the source gave no byte.
  bool Refill();

  // The source of the bytes: up to n bytes forward from its position (the
  // count read), a step back of up to n bytes (the count moved), and a
  // return to its first byte. Its position is the end of the window.
  virtual uint32_t ReadSource(uint8_t* out, uint32_t n) = 0;
  virtual uint32_t BackSource(uint32_t n) = 0;
  virtual void RewindSource() = 0;

 private:
  bool NextSlow(uint8_t* byte);
  bool PrevSlow(uint8_t* byte);

  uint8_t m_window[kWindow];
  uint32_t m_at = 0;    // read position within the window
  uint32_t m_have = 0;  // bytes in the window
};

class CSetCode : public CStreamBytes {
 public:
  enum : uint32_t {
    kNoOrdinal = 0xffffffffu,    // before the first member
    kUnknownCount = 0xffffffffu, // member count not yet learnt
    kMaxLevelValue = 0xfffffffau,
  };
  enum : uint16_t { kStateAtEnd = 1, kStateAtBeginning = 2 };
  // A member is a record position: at most as deep as a tumbler.
  enum : int16_t { kMaxLevels = CTumbler::kMaxDepth };
  // Operators of the stream; a stored number from kOperandBias up is an
  // operand plus kOperandBias.
  enum : uint8_t {
    kOpRun = 0,         // the next n members each add 1 to the deepest level
    kOpAddLevel = 1,    // adds one level
    kOpStepDeeper = 2,  // adds to the deepest level, then opens added levels
    kOpAddLevels = 3,   // opens, and closes, a sequence of added levels
    kOpLeave = 4,       // leaves levels, closing with a step at the level reached
    kOperandBias = 5,
    kPlain = 0xff,  // an operand alone
  };

  CSetCode() { StartCursor(); }
  ~CSetCode() override = default;

  // --- Writing: members in strictly increasing order, then EndStream.
  // Puts the cursor on the starting position (depth 1, value 0) with no
  // member appended; the stream's bytes must be empty.
  void StartStream();
  // Appends values[0..level]; raises code 1 (message 6705) for a level
  // outside 0..kMaxLevels - 1 or a value above 4294967290, and (message 6704) for a
  // member not above the last one appended.
  void Append(const uint32_t* values, int16_t level);
  void Write(const CTumbler* t);
  // Appends the other set's current member (and what rides with it).
  void Append(CSetCode* other);
  // n consecutive members: the first as given, each further one with the
  // deepest level one higher. n = 0 appends nothing.
  void AppendRange(const uint32_t* values, int16_t level, uint32_t n);
  void AppendRange(CSetCode* other, uint32_t n);
  void WriteCode(uint32_t value);
  void WriteCode(uint8_t code, uint32_t value);
  // Codes a pending run and fixes the member count; the stream's owner then
  // flushes its bytes and resets the cursor.
  void EndStream();
  // Members appended so far.
  uint32_t Appended() const { return m_ordinal + 1; }
  // A range set pairs its members as start and end; a start may equal the
  // end before it (adjacent ranges), so there equal neighbours are allowed.
  void SetRangePairs(bool pairs) { m_pairs = pairs; }
  bool RangePairs() const { return m_pairs; }

  // --- Entries.
  // One entry forward: *code is kPlain or the operator; false when no number
  // is left.
  bool ReadCodeFW(uint8_t* code, uint32_t* value);
  // One entry backward (the position ends on its first byte); false at the
  // start of the stream.
  bool ReadCodeBW(uint8_t* code, uint32_t* value);

  // --- Cursor. 16-bit results are 1 for success, 0 for failure.
  int16_t Reset();
  int16_t SeekForward(uint32_t n);
  int16_t SeekBackward(uint32_t n);
  int16_t Seek(uint32_t n);
  // Copies the current member and steps on; 0 when the set is at its end
  // after that step (so reading the last member gives 0).
  int16_t Read(CTumbler* out);
  void GetCurrent(CTumbler* out) const;
  const uint32_t* CurrentValues() const { return m_member; }
  int16_t CurrentLevel() const { return m_level; }
  bool atEnd() const { return (m_state & kStateAtEnd) != 0; }
  bool atBeginning() const { return (m_state & kStateAtBeginning) != 0; }
  uint16_t State() const { return m_state; }
  uint32_t GetPosition() const { return m_ordinal; }
  uint32_t PendingRun() const { return m_pending; }
  uint32_t KnownCount() const { return m_count; }
  void SetKnownCount(uint32_t count) { m_count = count; }
  // The member count, walking to the end once when unknown (the cursor then
  // ends on the first member).
  uint32_t Order();
  // Members m with low <= m < high; *first (when given) the ordinal of the
  // first member not below low, or kNoOrdinal when there is none.
  uint32_t Count(const CTumbler* low, const CTumbler* high, uint32_t* first);

  // Comparison of the current member with a target: negative, 0 or positive
  // (a depth difference when one is a prefix of the other). Before the first
  // member the cursor compares below everything.
  int TCompare(const uint32_t* values, int16_t level) const;
  int TCompare(const CSetCode* other) const;
  int Compare(const CTumbler* t) const;
  // Steps forward while the current member is below the target; the result
  // is the comparison of the member reached (negative: the set ran out).
  int SkipLess(const uint32_t* values, int16_t level);
  int SkipLess(const CTumbler* t);
  int SkipLess(const CSetCode* other);
  // Galloping search in both directions for the first member not below the
  // target: 0 exact, positive on the first greater member, negative when
  // every member is below it (the cursor is then at the end).
  int Locate(const uint32_t* values, int16_t level);
  int Locate(const CTumbler* t);
  int Locate(const CSetCode* other);
  int16_t Member(const CTumbler* t);
  int16_t RTok2FTok(uint32_t n, CTumbler* out);
  int FTok2RTok(const CTumbler* t, uint32_t* ordinal);

  // --- Algebra (this set is the target being written; sources are read).
  int CopyLess(CSetCode* source, const uint32_t* values, int16_t level, uint32_t* copied);
  int CopyLess(CSetCode* source, const CTumbler* t, uint32_t* copied = nullptr);
  int CopyLess(CSetCode* source, const CSetCode* bound, uint32_t* copied = nullptr);
  int CopyEqual(CSetCode* a, CSetCode* b);
  static int SkipEqual(CSetCode* a, CSetCode* b);
  int SkipEqual(CSetCode* other) { return SkipEqual(this, other); }
  void Copy(CSetCode* source);
  void Copy(CSetCode* source, uint32_t last);

  void Union(CSetCode* a, CSetCode* b);
  void Intersection(CSetCode* a, CSetCode* b);
  void Disjoint(CSetCode* a, CSetCode* b);
  void Difference(CSetCode* a, CSetCode* b);
  // Operation by code: 0 union, 1 intersection, 2 disjoint, 3 difference.
  void Operation(int op, CSetCode* a, CSetCode* b);
  uint32_t Union(CSetCode* a, const CTumbler* t);
  void Intersection(CSetCode* a, const CTumbler* t);
  uint32_t Difference(CSetCode* a, const CTumbler* t);
  // (base - removed) + added in one pass.
  void Update(CSetCode* base, CSetCode* added, CSetCode* removed);
  // Members with ordinals first..last.
  void Slice(CSetCode* source, uint32_t first, uint32_t last);
  void InRange(CSetCode* source, const CTumbler* low, const CTumbler* high);
  void NotInRange(CSetCode* source, const CTumbler* low, const CTumbler* high);
  // Over a range set read as a set: starts at even ordinals, ends at odd.
  void Headings(CSetCode* ranges);
  void HeadingsWithHits(CSetCode* ranges, CSetCode* hits);
  void Level(CSetCode* source, CSetCode* ranges);

 protected:
  // Called after members first..first + count - 1 of `source` were appended
  // from it, so that a set keeping more per member can copy that too.
  virtual void MembersCopied(CSetCode* source, uint32_t first, uint32_t count) {
    (void)source;
    (void)first;
    (void)count;
  }
  // The step a skip or copy may take at once inside a run towards the
  // target: 1 outside long runs, else the members up to the target.
  uint32_t RunStep(const uint32_t* values, int16_t level) const;
  void StartCursor();
  // Outside runs, the bound below which the deepest level of the members
  // that plain steps reach stays below the target: the target's value there
  // (one more when the target is deeper), 2^32 when the target differs
  // higher up, 0 when the current member is not below it.
  uint64_t PlainLimit(const uint32_t* values, int16_t level) const;
  // Passes, in one loop over the bytes, the plain steps ahead while the
  // deepest level stays below `limit`, at most maxSteps, and steps onto the
  // first member that reaches it; stops before any other entry and before
  // what the stream may hold damaged, for the entry readers to take. With a
  // target (written from this set's current member) the members below the
  // limit are also appended to it as their bytes (a step of 1 only between
  // longer ones, as the writer codes it), and the step that reaches the
  // limit is not taken. The result is the members passed.
  uint32_t ScanPlain(uint64_t limit, uint32_t maxSteps, CSetCode* target);

 private:
  void AddDeepest(uint32_t d);
  void SubDeepest(uint32_t d);
  void PushLevel(uint32_t v);
  void PopLevel(uint32_t expected);
  void ApplyForward(uint8_t code, uint32_t value);
  void ReadAdditions();
  void UndoBackward(uint8_t code, uint32_t value);
  void RestoreLeft();
  void WritePendingRun();
  void NextEntry(uint8_t* code, uint32_t* value, uint16_t place);
  void PrevEntry(uint8_t* code, uint32_t* value, uint16_t place);

  uint32_t m_ordinal;
  uint32_t m_member[kMaxLevels];
  int16_t m_level;
  uint32_t m_pending;
  uint32_t m_runLength;
  uint32_t m_count;
  uint16_t m_state;
  bool m_pairs = false;
};

// A pending run: one member as the plain step 1, more as a run.
template <class Sink>
void CodeRun(uint32_t& pending, Sink& sink) {
  if (pending == 1) {
    sink.Code(1);
  } else if (pending > 1) {
    sink.Code(CSetCode::kOpRun, pending);
  }
  pending = 0;
}

// The writer's choice of entries for one member N (levels 0..K) after the
// previous member P (levels 0..C), shared by the set writer and the size
// predictor so that both decide alike. The sink takes Code(value) for a
// plain operand and Code(op, value) for an operator with its operand;
// `pending` is the run not yet coded. Inputs are checked by the caller.
template <class Sink>
void CodeMember(const uint32_t* P, int16_t C, const uint32_t* N, int16_t K, uint32_t& pending,
                Sink& sink) {
  const int common = C < K ? C : K;
  int i = 0;
  while (i <= common && P[i] == N[i]) ++i;
  if (i > common) i = C + 1;
  if (i == C && C == K && N[K] == P[K] + 1) {
    ++pending;
    return;
  }
  CodeRun(pending, sink);
  if (C == K && i >= C) {
    sink.Code(N[K] - P[K]);
  } else if (i == C + 1 && K == C + 1) {
    sink.Code(CSetCode::kOpAddLevel, N[K]);
  } else if (i == C + 1) {
    sink.Code(CSetCode::kOpAddLevels, N[i]);
    for (int j = i + 1; j < K; ++j) sink.Code(N[j]);
    sink.Code(CSetCode::kOpAddLevels, N[K]);
  } else if (i == C) {
    sink.Code(CSetCode::kOpStepDeeper, N[C] - P[C]);
    for (int j = C + 1; j < K; ++j) sink.Code(N[j]);
    sink.Code(CSetCode::kOpAddLevels, N[K]);
  } else {
    sink.Code(CSetCode::kOpLeave, P[C]);
    for (int j = C - 1; j > i; --j) sink.Code(P[j]);
    if (K == i) {
      sink.Code(CSetCode::kOpLeave, N[i] - P[i]);
    } else {
      sink.Code(CSetCode::kOpAddLevel, N[i] - P[i]);
      for (int j = i + 1; j < K; ++j) sink.Code(N[j]);
      sink.Code(CSetCode::kOpAddLevels, N[K]);
    }
  }
}
