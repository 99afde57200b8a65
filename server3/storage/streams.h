// Streams the version-3 storage keeps inside blobs, read side: value lists
// (nibble-coded numbers, the first nibble in the low half of a byte, with a
// repeat mark) and compressed resources (nibble-coded ranks of an adaptive
// rank table, matches in a 1024-byte window, under a run-length layer with
// the escape byte 172) and record sets (marked numbers that move through
// the levels of a tumbler). Every count, rank, distance and length read is
// bounded; damage is a corrupt structure (code 1, message 4194).
#pragma once

#include <cstddef>
#include <cstdint>
#include <utility>
#include <vector>

#include "shared/heap.h"

namespace v3 {

// The values of a list, at most `count` of them; fewer when the bytes end
// first (a byte whose high half was never written adds one more 0).
std::vector<uint32_t> ReadList(const uint8_t* data, size_t size, size_t count);

// The values of a list one at a time, as a list reader gives them: the
// repeats of a repeat mark are counted out, not expanded in memory.
class ListReader {
 public:
  ListReader(const uint8_t* data, size_t size) : m_data(data), m_size(size) {}
  // The next value; false at the end of the list (a reader of 16-bit
  // values takes that for 0xFFFF).
  bool Next(uint32_t* value);

 private:
  bool Number(uint32_t* out);
  const uint8_t* m_data;
  size_t m_size;
  size_t m_at = 0;  // in nibbles
  uint32_t m_last = 0;
  bool m_haveLast = false;
  uint64_t m_repeats = 0;
};

// A compressed resource of `length` bytes decoded as it is read: it holds
// the stored bytes and the coder's state, never the decoded bytes, so that
// a damaged length or run count makes nothing be allocated; reading stops
// at the length or where the stored bytes end, and a run past the length
// is damage.
class CompressedResourceReader {
 public:
  CompressedResourceReader(std::vector<uint8_t> stored, uint64_t length);
  ~CompressedResourceReader();
  CompressedResourceReader(const CompressedResourceReader&) = delete;
  CompressedResourceReader& operator=(const CompressedResourceReader&) = delete;

  // Up to `n` bytes into `out`; answers how many.
  size_t Read(void* out, size_t n) {
    return static_cast<size_t>(Produce(static_cast<uint8_t*>(out), n));
  }
  // Passes over up to `n` bytes (a run at once); answers how many.
  uint64_t Skip(uint64_t n) { return Produce(nullptr, n); }
  // Back to the first byte.
  void Rewind();
  uint64_t Position() const { return m_position; }
  // The bytes stored, and the length the reader stops at.
  size_t StoredSize() const { return m_stored.size(); }
  uint64_t Length() const { return m_length; }

 private:
  struct Decoder;
  uint64_t Produce(uint8_t* out, uint64_t n);

  std::vector<uint8_t> m_stored;
  uint64_t m_length;
  Decoder* m_decoder = nullptr;
  uint64_t m_position = 0;
  uint64_t m_runLeft = 0;
  uint8_t m_runByte = 0;
  bool m_ended = false;
};

// The bytes of a compressed resource of `length` bytes whole (fewer when
// its data ends first), for a caller that wants them in memory: a length
// above the bound counts as the bound, and a run past it is damage.
inline constexpr size_t kCompressedResourceMax = size_t{1} << 27;
std::vector<uint8_t> ReadCompressedResource(const uint8_t* data, size_t size, size_t length);

// Writes a value list: each value v stored as v (v <= 7) or v + 1, a value
// repeated more than twice as the mark 8 and the count less 3, numbers in
// nibbles, the first nibble of a byte in its low half. 0xFFFFFFFF, whose
// stored form does not fit 32 bits, is refused (code 1).
class ListWriter {
 public:
  void Write(uint32_t v);
  void WriteShort(uint16_t v) { Write(v); }
  void WriteBuffer(const uint16_t* values, size_t count) {
    for (size_t i = 0; i < count; ++i) WriteShort(values[i]);
  }
  // Puts out pending repeats; answers the stream.
  const std::vector<uint8_t>& Flush();

 private:
  void Number(uint32_t v);
  void PutRepeats();
  std::vector<uint8_t> m_out;
  bool m_half = false;  // a byte with only its low half written
  uint32_t m_last = 0;
  bool m_haveLast = false;
  uint32_t m_repeats = 0;
};

// Writes a compressed resource: the run-length layer (escape byte 172),
// then tokens of a 1024-byte window with 48 bytes of look-ahead (literals
// and matches of 4 to 47 bytes found through a 512-bucket hash of two
// bytes), each token the rank of its symbol in an adaptive rank table, in
// nibble-coded numbers (the first nibble of a byte in its high half).
class ResourceEncoder : public CHeapObject {
 public:
  ResourceEncoder();
  void Write(const uint8_t* data, size_t n);
  // Puts out the pending run and look-ahead; answers the stream.
  const std::vector<uint8_t>& Flush();

 private:
  // A run of at least `shortest` bytes as 172, count and byte; a shorter
  // one byte by byte.
  void PutRun(uint32_t shortest);
  void PutByte(uint8_t b);
  void CodeToken();
  void Symbol(unsigned symbol);
  void Number(uint32_t v);
  void Take(unsigned count);
  unsigned Bucket(uint32_t p) const { return (m_window[p] & 63u) * 8u + (m_window[p + 1] & 7u); }

  std::vector<uint8_t> m_out;
  bool m_half = false;
  uint8_t m_window[1072] = {};
  int16_t m_next[1024];
  int16_t m_head[512], m_tail[512];
  uint16_t m_rankOf[301];
  std::pair<uint16_t, uint16_t> m_table[301];
  uint8_t m_runByte = 0;
  uint32_t m_runCount = 0;
  uint32_t m_free = 48;
  uint32_t m_write = 0;
  uint32_t m_coder = 0;
  bool m_flushed = false;
};

// The members of a stored record set, read forward: tumblers of at most 64
// levels in stored order. More than `limit` members is damage.
using Tumbler = std::vector<uint32_t>;
std::vector<Tumbler> ReadSet(const uint8_t* data, size_t size, size_t limit = size_t{1} << 22);

inline constexpr unsigned kSetLevels = 64;
inline constexpr uint32_t kSetComponentMax = 4294967290u;

// Order of two tumblers: level by level, an ancestor before its descendants.
int CompareTumblers(const uint32_t* a, unsigned aDepth, const uint32_t* b, unsigned bDepth);
inline int CompareTumblers(const Tumbler& a, const Tumbler& b) {
  return CompareTumblers(a.data(), static_cast<unsigned>(a.size()), b.data(),
                         static_cast<unsigned>(b.size()));
}

// A cursor over a stored record set that moves forward and backward one
// member or a stretch of a run at a time. The stream is the caller's and
// must outlive the cursor. Damage met on the way (more than 64 levels,
// above the first level, a step below 0 or past 32 bits, a malformed
// sequence) raises code 1 in either direction; the cursor is then unusable.
//
//   SetCursor c(bytes.data(), bytes.size());
//   for (bool on = c.Reset(); on; on = c.SeekForward(1)) use(c.Current());
class SetCursor {
 public:
  SetCursor(const uint8_t* data, size_t size) : m_data(data), m_size(size) {}

  // Back to the start, on the first member; false for an empty set.
  bool Reset();
  // Moves n members; true when the cursor stands on a member after all n.
  // Past the last member the cursor is at its end (no member; the count is
  // then known); before the first, at its start.
  bool SeekForward(uint32_t n);
  bool SeekBackward(uint32_t n);
  // Moves to the member at `position` (0 is the first).
  bool Seek(uint32_t position);
  // Moves to the first member not less than the target: 0 found, 1 on a
  // greater member, -1 when every member is smaller (then at the end).
  int Locate(const uint32_t* components, unsigned depth);
  // Moves to the end; answers the number of members.
  uint32_t Order();

  bool OnMember() const { return m_position >= 0 && !m_atEnd; }
  bool AtEnd() const { return m_atEnd; }
  bool AtStart() const { return m_position < 0; }
  int32_t Position() const { return m_position; }
  // The current member (valid while OnMember()).
  const uint32_t* Components() const { return m_t; }
  unsigned Depth() const { return m_depth + 1u; }
  Tumbler Current() const { return Tumbler(m_t, m_t + m_depth + 1); }
  // Order of the current member and a tumbler.
  int Compare(const uint32_t* components, unsigned depth) const {
    return CompareTumblers(m_t, m_depth + 1u, components, depth);
  }
  // Members of the run being read that follow the current one.
  uint32_t RunLeft() const { return m_runLeft; }

 private:
  bool StepForward();
  bool StepBackward();
  void ReadForward(int* marker, uint32_t* number);
  bool ReadBackward(int* marker, uint32_t* number);  // false at the start
  void Apply(int marker, uint32_t number);
  void Push(uint32_t c);
  void Pop();
  void AddAt(unsigned level, uint32_t n);
  void SubAt(unsigned level, uint32_t n);

  const uint8_t* m_data;
  size_t m_size;
  size_t m_at = 0;
  uint32_t m_t[kSetLevels] = {};
  uint16_t m_depth = 0;  // index of the deepest component
  uint32_t m_runLeft = 0;
  uint32_t m_runLength = 0;
  int32_t m_position = -1;
  bool m_atEnd = false;
};

// Writes a record set front to back: members in ascending order, runs of
// neighbours as one code. A member below the last, deeper than 64 levels or
// with a component above 4294967290 is refused (code 1).
class SetWriter {
 public:
  void Append(const uint32_t* components, unsigned depth);
  void Append(const Tumbler& t) { Append(t.data(), static_cast<unsigned>(t.size())); }
  // The member and the count - 1 that follow it, each one more at its
  // deepest level.
  void AppendRange(const uint32_t* components, unsigned depth, uint32_t count);
  // Writes what is pending; answers the stream.
  const std::vector<uint8_t>& Flush();
  uint32_t Count() const { return m_count; }

 private:
  void Code(int marker, uint32_t number);
  void PutRun();

  std::vector<uint8_t> m_out;
  uint32_t m_t[kSetLevels] = {};
  uint16_t m_depth = 0;
  uint32_t m_run = 0;
  uint32_t m_count = 0;
};

}  // namespace v3
