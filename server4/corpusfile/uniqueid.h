// Unique identifiers of a corpus and the identity of a shadow corpus.
//
// A corpus hands out 16-byte ids (SCrpID) that never repeat, across tasks,
// processes and the shadow corpora made from it: part 0 is a 32-bit number
// of a numbered space, part 1 is 0, parts 2 and 3 are the corpus's 8-byte
// replica id. The counters of up to 32 spaces live in the header's UniqueId
// section (432, 272 bytes: 32 entries of space and next number, 0 = free).
// Each page-file view reserves runs of numbers from them and hands them out
// from its own reservation, the runs growing (4, 16, ... 4096) as the view
// uses them, so that the header is written rarely. A run once reserved is
// never handed out again by anyone, whether the work that uses it commits or
// not; a commit gives back the tail of a run when nobody reserved after it.
//
// CUniqueIdTable is one view's reservation table over that view's page
// file. Every change of the section is made under the UniqueId region lock
// (432, 272) inside the user-table lock (4096, 4096), each a byte-range lock
// that other processes respect, and the section is read afresh under them
// each time. The replica id is read with the section, so a run carries the
// replica id in force when it was reserved.
//
// A run that would pass the end of the 32-bit counter is not handed out:
// the replica id is renewed at random and the space starts again at 1 under
// it, so no number is handed out twice under one replica id.
//
// The shadow record ("psd", CShadowInfo) is the corpus registry value in
// which a shadow corpus remembers its parent.
//
// A table belongs to one view of one task; it is a plain value.
#pragma once

#include <cstdint>

#include "server4/storage/values/crpid.h"

class CachedPageFile;

// A numbered space of unique identifiers; positive.
typedef uint16_t UNIQUE_ID_SPACE;

enum : uint32_t {
  kUidEntries = 32,
  kUidEntrySize = 8,
  kUidSpaceInEntry = 0,
  kUidNextInEntry = 4,
  kUidMaxGrowth = 6,         // runs of 4^growth, at most 4096
  kUidReplicaSpace = 3,      // the space a shadow's replica id is drawn from
  kUidSerialOffset = 4096,   // the user table's region lock
  kUidSerialLength = 4096,
};

// The shadow record: where a shadow corpus came from.
enum : uint32_t {
  kShadowInfoSize = 652,
  kShadowReplicaInInfo = 0,  // the parent's replica id, two halves
  kShadowStampInInfo = 8,    // the parent's change stamp
  kShadowPathInInfo = 12,
  kShadowPathSize = 512,     // zero-terminated: at most 511 characters
  kShadowTextInInfo = 524,
  kShadowTextSize = 128,     // zero-terminated: at most 127 characters
};

// The corpus registry name of the shadow record.
extern const char g_ShadowInfoName[];

struct CShadowInfo {
  uint32_t parentReplica[2] = {};
  uint32_t parentStamp = 0;
  char path[kShadowPathSize] = {};
  char text[kShadowTextSize] = {};

  // The stored 652 bytes, numbers little-endian; the texts are cut to
  // their room and zero-padded.
  void Encode(unsigned char* out) const;
  // Reads `length` stored bytes (the rest counts as zeros); texts are
  // terminated within their room whatever the bytes say.
  void Decode(const unsigned char* in, uint32_t length);
  // Copies at most 511 (path) or 127 (text) characters.
  void SetPath(const char* text);
  void SetText(const char* text);
};

class CUniqueIdTable {
 public:
  struct Entry {
    uint32_t space = 0;  // 0 = free
    uint32_t next = 0;   // the next number this view hands out
    uint32_t remaining = 0;
    uint16_t growth = 0;  // 0 to 6
    uint32_t replica[2] = {};  // the replica id the run was reserved under
  };

  CUniqueIdTable() = default;

  // Forgets every reservation (a view being opened or created).
  void Clear();

  // The first of `count` consecutive ids of the space (the caller uses part
  // 0 up to part 0 + count - 1). Raises 4104 when the header has no room for
  // a new space, or when even a renewed replica id cannot give the run.
  SCrpID GetNextUniqueID(CachedPageFile& file, UNIQUE_ID_SPACE space, uint32_t count);
  // The id the next GetNextUniqueID(space, 1) would give, not taken.
  SCrpID PeekNextUniqueID(CachedPageFile& file, UNIQUE_ID_SPACE space);
  // Makes the numbers handed out later lie beyond `id` when it is one of
  // this corpus's (part 1 is 0 and parts 2 and 3 are its replica id);
  // does nothing for any other id.
  void SetNextUniqueID(CachedPageFile& file, UNIQUE_ID_SPACE space, const SCrpID& id);

  // Reserves `n` numbers of the space from the header for this view and
  // returns the first; the view's remaining reservation of the space is
  // replaced.
  uint32_t reserveUniqueIDs(CachedPageFile& file, UNIQUE_ID_SPACE space, uint32_t n);
  // Makes `next` the next number of the space, in the header and here; the
  // view's remaining numbers of the space are dropped.
  void _setNextUniqueID(CachedPageFile& file, UNIQUE_ID_SPACE space, uint32_t next);
  // Gives back what the reservations still hold when nobody reserved after
  // them, and restarts their growth (at the end of a commit that wrote).
  void cancelUniqueIDReservations(CachedPageFile& file);

  // Entry k (0 to 31) of the table; -1 or the index of the space.
  const Entry& GetEntry(uint32_t k) const { return m_entries[k]; }
  int Find(UNIQUE_ID_SPACE space) const;

  // 8 random bytes with the highest bit of the last one cleared.
  static void _GenerateReplicaID(unsigned char* out);
  // The replica id of a new shadow of `parent` (two halves): the parent's
  // next number of space 3 with second half 0, taken under the parent's
  // locks; a random one when `random` is set (the parent is a shadow or
  // read-only) or when that counter has wrapped. `newPath` names the new
  // corpus in 4104.
  static void NewShadowReplica(CachedPageFile& parent, bool random, const char* newPath,
                               uint32_t* out);

 private:
  Entry m_entries[kUidEntries];
};
