// Record ids of the version-3 server. Callers name records by a 16-byte id;
// the engine names them by their position (a tumbler of up to 64 levels).
// The id holds the levels in order, each as its value plus 1 in the
// compressed number form, then a 0 byte, in at most 15 bytes; the rest of
// the id is left as it was. An open corpus keeps the latest 25 pairs.
//
//   aeRecordID where{2, {0, 127}};
//   tagCRPID id{};
//   SrvMgr_EncodeTumbler(&where, &id);    // bytes 01 80 00 00 ...
#pragma once

#include <cstdint>
#include <list>

#include "arbor_types.h"
#include "shared/heap.h"

namespace v3 {

inline constexpr uint16_t kRecordLevels = 64;

// A record's position: its depth and level values.
struct aeRecordID {
  uint16_t depth = 0;
  uint32_t levels[kRecordLevels] = {};
};

// 1 when packed; 0 when the next number would reach the sixteenth byte (the
// bytes written so far stay) or the position is deeper than 64.
int SrvMgr_EncodeTumbler(const aeRecordID* tumbler, ::tagCRPID* id);
// 1 when unpacked; 0 for an id that names no position: no ending 0 within
// its 16 bytes, more than 64 levels, or a level past 32 bits.
int SrvMgr_DecodeTumbler(const ::tagCRPID* id, aeRecordID* tumbler);
// -1, 0 or 1 at the first unequal level (level 0 first), else the depth
// difference.
int SrvMgr_TumblerCmp(const aeRecordID* a, const aeRecordID* b);
// The message form of a position: a 16-bit depth, then the 32-bit levels
// from byte 2, each low byte first (2 + 4 * 64 bytes at most).
void TumblerToMessageBytes(const aeRecordID& tumbler, uint8_t* out);

class CRecordID : public CHeapObject {
 public:
  void Construct(const aeRecordID* tumbler, const ::tagCRPID* id);
  aeRecordID tumbler;
  ::tagCRPID id{};
};

// The pairs of record ids and positions an open corpus remembers, in order
// of use; the oldest is given up for a new one when the cache is full.
class RecordIDCache {
 public:
  static constexpr uint16_t kLimit = 25;

  // The position of a record id; raises code 5, message 4121 for the
  // reserved id 1.0.0.0 and for an id that names no position.
  void GetRecordTumbler(const ::tagCRPID* id, aeRecordID* tumbler);
  // The record id of a position; raises code 1, message 1023 when the
  // position is too deep for an id.
  void GetRecordID(const aeRecordID* tumbler, ::tagCRPID* id);
  void RemoveTumblerFromCache(const ::tagCRPID* id);
  void Stop() { m_entries.clear(); }
  uint16_t Count() const { return static_cast<uint16_t>(m_entries.size()); }
  // The ids in the cache, oldest first (tests).
  const std::list<CRecordID>& Entries() const { return m_entries; }

 private:
  void Remember(const aeRecordID& tumbler, const ::tagCRPID& id);
  std::list<CRecordID> m_entries;
};

// The access flags an open reports, from the privilege message's code, its
// status word and the built-in user's privileges (its own and its
// groups'). A failed message grants nothing but the flag that is always
// set; the corpus's default user standing in for the built-in one gives
// every flag.
uint32_t AccessFlags(uint16_t code, uint16_t status, uint32_t privileges);

// The registry key of a corpus's own options: the server's key, "31CRP",
// and the title as one key component ('%' and '\' escaped as %25 and %5C).
void CorpusKeyPath(const char* title, char* out, size_t size);

}  // namespace v3
