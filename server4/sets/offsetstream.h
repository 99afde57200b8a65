// COffsetCode: the offset stream of a smart set, per member its ascending
// word offsets, each a 1-to-5-byte number of twice the gap plus a last
// flag, so that whole members can be skipped by scanning bytes in either
// direction. Holds the coding state; the bytes live in what derives from it
// (CStreamBytes hooks). One task at a time; copying is disabled.
#pragma once

#include <cstdint>

#include "server4/sets/blobstream.h"
#include "server4/sets/setcode.h"

class COffsetCode : public CStreamBytes {
 public:
  enum : uint32_t { kNoPosition = 0xffffffffu };

  COffsetCode() { StartStream(); }
  ~COffsetCode() override = default;

  // --- Writing.
  void StartStream();
  // Appends an offset of the member being written; `last` ends the member.
  // Offsets of a member must rise strictly (code 1, message 6708).
  void Write(uint32_t offset, bool last);
  // The offsets of the source's next n members from its current offset;
  // the source ends on the first offset of the member after them.
  void Append(COffsetCode* source, uint32_t n);
  // The rest of the source's current member and every member after it.
  void Copy(COffsetCode* source);
  // Members completed so far.
  uint32_t Written() const { return m_position + 1; }

  // --- Reading.
  // Rewinds and reads the first offset of the first member; false when the
  // stream is empty.
  bool Reset();
  void GetOffset(uint32_t* offset, bool* last) const {
    *offset = m_offset;
    *last = m_last;
  }
  uint32_t GetPosition() const { return m_position; }
  bool AtFirstOffset() const { return m_first; }
  bool atEnd() const { return m_end; }
  // The current offset, then reads the next one.
  bool Read(uint32_t* offset, bool* last);
  // Reads the next offset; false at the end of the stream.
  bool Advance();
  // To the first offset of member n: forward, from the start, or backward,
  // whichever passes fewer members. When the stream has no member n the
  // result is false and the stream is at its end with no current member
  // (position kNoPosition); the next seek starts again from the start.
  bool SeekTo(uint32_t n);

 private:
  bool RanOut();
  bool SkipForwardTo(uint32_t n);
  bool SkipBackwardTo(uint32_t n);

  uint32_t m_offset;    // writing: the previous offset of the member, 0 at its start
  uint32_t m_position;  // member index, kNoPosition before the first
  bool m_last;          // the current offset ends its member
  bool m_first;         // the current offset is its member's first
  bool m_started;       // writing: the member being written has an offset
  bool m_end;
};

// COffsetSet: an offset stream kept in a blob of the "Offset Data"
// partition of a transaction. Owns its blob object; the stored stream
// outlives it unless the release flag is set.
class COffsetSet : public CBlobStream<COffsetCode, kPartOffsetData> {};
