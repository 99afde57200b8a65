/*
 * Hands out numbered ids for a corpus from counters kept in its file header, and gives a shadow
 * corpus a replica id and a stored record of its parent. A view asks its CUniqueIdTable, which
 * serves from a run held in memory and goes to the header when that run is too short. A change of
 * the counters follows one path: take CACountersLock, load a fresh Counters copy, alter the copy,
 * write it back with SetUniqueID while the lock is still held. Table and header share slot
 * numbers, so index k means the same space in both. The shadow record passes through CShadowInfo
 * on its way to and from the registry.
 */
#include "server4/corpusfile/uniqueid.h"

#include <algorithm>
#include <cstring>

#include "server4/corpusfile/corpusfileerrors.h"
#include "server4/corpusfile/pagetrans.h"
#include "server4/corpusfile/pageview.h"
#include "server4/storage/file/regionlock.h"
#include "server4/storage/items/blob.h"
#include "server4/storage/items/registry.h"
#include "server4/storage/page/cachedpagefile.h"
#include "shared/coding.h"
#include "shared/cstring.h"
#include "shared/exception.h"

const char g_ShadowInfoName[] = "psd";

// --- the shadow record ---------------------------------------------------------------

void CShadowInfo::Encode(unsigned char* out) const {
  // The zeros serve as padding and as terminators: the copies below stop one byte short of each
  // field's room, so its last byte stays 0.
  std::memset(out, 0, kShadowInfoSize);
  EncodeFixed32(out + kShadowReplicaInInfo, parentReplica[0]);
  EncodeFixed32(out + kShadowReplicaInInfo + 4, parentReplica[1]);
  EncodeFixed32(out + kShadowStampInInfo, parentStamp);
  const size_t pathLength = strnlen(path, kShadowPathSize - 1);
  std::memcpy(out + kShadowPathInInfo, path, pathLength);
  const size_t textLength = strnlen(text, kShadowTextSize - 1);
  std::memcpy(out + kShadowTextInInfo, text, textLength);
}

void CShadowInfo::Decode(const unsigned char* in, uint32_t length) {
  // Working on a zeroed copy lets a short record decode like a full one. With length 10, only the
  // two low bytes of the stamp come from the input and both texts are empty.
  unsigned char stored[kShadowInfoSize] = {};
  std::memcpy(stored, in, std::min<uint32_t>(length, kShadowInfoSize));
  parentReplica[0] = DecodeFixed32(stored + kShadowReplicaInInfo);
  parentReplica[1] = DecodeFixed32(stored + kShadowReplicaInInfo + 4);
  parentStamp = DecodeFixed32(stored + kShadowStampInInfo);
  std::memset(path, 0, sizeof path);
  std::memcpy(path, stored + kShadowPathInInfo, kShadowPathSize - 1);
  std::memset(text, 0, sizeof text);
  std::memcpy(text, stored + kShadowTextInInfo, kShadowTextSize - 1);
}

void CShadowInfo::SetPath(const char* value) {
  // Null leaves the path empty. The field is cleared before the copy, so `value` must not point
  // into it.
  std::memset(path, 0, sizeof path);
  if (value) StringNCopy(path, value, kShadowPathSize);
}

void CShadowInfo::SetText(const char* value) {
  std::memset(text, 0, sizeof text);
  if (value) StringNCopy(text, value, kShadowTextSize);
}

// --- the header's counters -------------------------------------------------------------

namespace {

// The user-table lock, then the UniqueId section's, held for one change of
// the counters that may take several steps.
class CACountersLock {
 public:
  // Both locks are taken in this order everywhere, since this is the one place that takes them. If
  // the second wait raises, m_serial is already a complete member and is destroyed. Each wait gets
  // the full timeout, so the two together can take twice as long.
  explicit CACountersLock(CachedPageFile& file) {
    const uint32_t timeout = GetTimeoutMilliseconds();
    m_serial.ConstructWait(file.GetMainFile(), CUDLong(kUidSerialOffset), CUDLong(kUidSerialLength),
                           timeout);
    m_section.ConstructWait(file.GetMainFile(), CUDLong(kPfUniqueIdOffset),
                            CUDLong(kPfUniqueIdSize), timeout);
  }

 private:
  CAFileLock m_serial;
  CAFileLock m_section;
};

// The UniqueId section and the replica id, as read under the lock.
struct Counters {
  unsigned char section[kPfUniqueIdSize];
  unsigned char id[kPfIdSize];

  // Construct this only after CACountersLock, or another process could change the counters between
  // the read and the write. Edits stay in this copy until SetUniqueID or SetID writes them to the
  // file.
  explicit Counters(CachedPageFile& file) {
    file.GetUniqueID(section);
    file.GetID(id);
  }

  uint32_t Space(uint32_t k) const { return DecodeFixed32(section + k * kUidEntrySize + kUidSpaceInEntry); }
  uint32_t Next(uint32_t k) const { return DecodeFixed32(section + k * kUidEntrySize + kUidNextInEntry); }
  void SetSpace(uint32_t k, uint32_t space) {
    EncodeFixed32(section + k * kUidEntrySize + kUidSpaceInEntry, space);
  }
  void SetNext(uint32_t k, uint32_t next) {
    EncodeFixed32(section + k * kUidEntrySize + kUidNextInEntry, next);
  }
  uint32_t Replica(int half) const { return DecodeFixed32(id + kPfReplicaInId + 4 * half); }

  // The entry of the space, or the first free one given to it with next
  // number 1 (`created` then set); none: 4104 naming `path`.
  uint32_t Entry(uint32_t space, const char* path, bool* created) {
    *created = false;
    // The search for the space must finish before a free entry is considered, otherwise a space
    // could end up with two entries and two counters.
    for (uint32_t k = 0; k < kUidEntries; ++k) {
      if (Space(k) == space) return k;
    }
    for (uint32_t k = 0; k < kUidEntries; ++k) {
      if (Space(k) == 0) {
        SetSpace(k, space);
        SetNext(k, 1);
        *created = true;
        return k;
      }
    }
    CException::Throw(1, false, kPlaceUidNoRoom, kMsgUidNoRoom, space, path ? path : "");
  }
};

const char* PathOf(CachedPageFile& file) { return file.GetPath() ? file.GetPath() : ""; }

// Whether n numbers from `next` on stay below 2^32; a next number of 0 is
// a counter that has already run out.
bool Fits(uint32_t next, uint32_t n) { return next != 0 && uint64_t{next} + n <= (uint64_t{1} << 32); }

}  // namespace

void CUniqueIdTable::Clear() {
  for (Entry& e : m_entries) e = Entry();
}

int CUniqueIdTable::Find(UNIQUE_ID_SPACE space) const {
  if (space == 0) return -1;
  for (uint32_t k = 0; k < kUidEntries; ++k) {
    if (m_entries[k].space == space) return static_cast<int>(k);
  }
  return -1;
}

namespace {

// Spaces are positive: 0 marks a free entry.
void CheckSpace(CachedPageFile& file, UNIQUE_ID_SPACE space) {
  // Entry(0) would match the first free slot and count on it without ever claiming it, so 0 is
  // refused before the lock is taken.
  if (space == 0) CException::Throw(1, false, kPlaceUidSpaceZero, kMsgUidNoRoom, space, PathOf(file));
}

}  // namespace

// Replaces the view's run with [first, first + n) and moves the header's counter past it. Whatever
// was left of the old run is dropped, not handed back.
uint32_t CUniqueIdTable::reserveUniqueIDs(CachedPageFile& file, UNIQUE_ID_SPACE space, uint32_t n) {
  CheckSpace(file, space);
  CACountersLock lock(file);
  Counters c(file);
  bool created = false;
  const uint32_t k = c.Entry(space, PathOf(file), &created);
  Entry& e = m_entries[k];
  // With growth at 1, the callers' increment makes it 2, so the second run of a space new to the
  // header is 16 numbers. A space already there starts from growth 0 and gets 4.
  if (created) e.growth = 1;
  uint32_t first = c.Next(k);
  uint32_t replica[2] = {c.Replica(0), c.Replica(1)};
  // A run may end exactly at 2^32: from 0xFFFFFFF0, 16 numbers fit and 17 do not.
  if (!Fits(first, n)) {
    // The counter would pass 2^32 under this replica id: a new replica id,
    // under which the space starts again at 1. The other spaces go on
    // counting; no number of theirs was handed out under the new id.
    unsigned char fresh[8];
    _GenerateReplicaID(fresh);
    std::memcpy(c.id + kPfReplicaInId, fresh, 8);
    // The new id is written before the counters. If the second write fails, the old counter stands
    // under a new id and nothing repeats; in the other order the space would restart at 1 under
    // the old id.
    file.SetID(c.id);
    replica[0] = c.Replica(0);
    replica[1] = c.Replica(1);
    first = 1;
    if (!Fits(first, n)) {
      CException::Throw(1, false, kPlaceUidWrapped, kMsgUidNoRoom, space, PathOf(file));
    }
  }
  e.space = space;
  e.next = first;
  e.remaining = n;
  e.replica[0] = replica[0];
  e.replica[1] = replica[1];
  c.SetNext(k, static_cast<uint32_t>(uint64_t{first} + n));  // 0 when it ends at 2^32
  file.SetUniqueID(c.section);
  return first;
}

// Takes from the run in memory when it holds `count` numbers, otherwise reserves a new one first.
// The ids are consecutive, so a remainder smaller than `count` is skipped rather than joined to
// the next run.
SCrpID CUniqueIdTable::GetNextUniqueID(CachedPageFile& file, UNIQUE_ID_SPACE space, uint32_t count) {
  if (count == 0) return PeekNextUniqueID(file, space);
  int k = Find(space);
  if (k < 0 || m_entries[k].remaining < count) {
    if (k < 0) {
      reserveUniqueIDs(file, space, count);
      k = Find(space);
    } else {
      // Growth g gives 4^g numbers: 0 gives 1, 2 gives 16, 6 gives 4096. A larger `count`
      // overrides the run size and is met whole.
      const uint32_t run = uint32_t{1} << (2 * m_entries[k].growth);
      reserveUniqueIDs(file, space, std::max(run, count));
    }
    Entry& e = m_entries[k];
    e.growth = static_cast<uint16_t>(std::min<uint32_t>(e.growth + 1u, kUidMaxGrowth));
  }
  Entry& e = m_entries[k];
  const SCrpID id(e.next, 0, e.replica[0], e.replica[1]);
  // A run ending at 2^32 leaves next at 0, but remaining is then 0 too, so the next request
  // reserves before that 0 could be used.
  e.next += count;
  e.remaining -= count;
  return id;
}

// Looking may itself reserve a run, and so wait for the locks, write the header or raise. The
// answer holds for a following request of one number; a larger one may not fit the run and start
// elsewhere.
SCrpID CUniqueIdTable::PeekNextUniqueID(CachedPageFile& file, UNIQUE_ID_SPACE space) {
  int k = Find(space);
  if (k < 0) {
    reserveUniqueIDs(file, space, 1);
    k = Find(space);
    Entry& e = m_entries[k];
    e.growth = static_cast<uint16_t>(std::min<uint32_t>(e.growth + 1u, kUidMaxGrowth));
  } else if (m_entries[k].remaining == 0) {
    reserveUniqueIDs(file, space, uint32_t{1} << (2 * m_entries[k].growth));
    Entry& e = m_entries[k];
    e.growth = static_cast<uint16_t>(std::min<uint32_t>(e.growth + 1u, kUidMaxGrowth));
  }
  const Entry& e = m_entries[k];
  return SCrpID(e.next, 0, e.replica[0], e.replica[1]);
}

void CUniqueIdTable::SetNextUniqueID(CachedPageFile& file, UNIQUE_ID_SPACE space, const SCrpID& id) {
  if (id.part[1] != 0) return;
  unsigned char section[kPfIdSize];
  file.GetID(section);
  // An id made under another replica id cannot collide with this corpus's numbers, so it does not
  // move the counter.
  if (id.part[2] != DecodeFixed32(section + kPfReplicaInId) ||
      id.part[3] != DecodeFixed32(section + kPfReplicaInId + 4)) {
    return;
  }
  SCrpID after = id;
  after.Increment();
  const SCrpID peek = PeekNextUniqueID(file, space);
  // For id 500 the counter must reach 501. If the view's next number is already beyond that, its
  // run is kept.
  if (!after.LessThan(peek)) _setNextUniqueID(file, space, after.part[0]);
}

void CUniqueIdTable::_setNextUniqueID(CachedPageFile& file, UNIQUE_ID_SPACE space, uint32_t next) {
  CheckSpace(file, space);
  CACountersLock lock(file);
  Counters c(file);
  bool created = false;
  const uint32_t k = c.Entry(space, PathOf(file), &created);
  Entry& e = m_entries[k];
  // Dropping the run forces the next request back to the header. When the stored counter is higher
  // than `next`, that request starts from the stored one, not from e.next.
  if (e.space != 0) e.remaining = 0;
  // The counter only moves up: numbers up to its value may be in other
  // views' reservations. A counter of 0 has run out and stays so.
  const uint32_t stored = c.Next(k);
  // Here 0 stands for 2^32, above every other value, so it is accepted as a raise although it
  // compares lowest.
  if (stored != 0 && (next == 0 || next > stored)) c.SetNext(k, next);
  e.space = space;
  e.next = next;
  e.growth = 0;
  e.replica[0] = c.Replica(0);
  e.replica[1] = c.Replica(1);
  file.SetUniqueID(c.section);
}

// Moves the header's counter back to the first unused number of each run that is still the latest.
// A view that took 2 to 4 from a run of 16 starting at 2 holds next 5 and remaining 13; if the
// header still says 18, it returns to 5.
void CUniqueIdTable::cancelUniqueIDReservations(CachedPageFile& file) {
  bool holding = false;
  for (const Entry& e : m_entries) holding = holding || (e.space != 0 && e.remaining != 0);
  // A view with nothing left to return skips the locks and the header altogether.
  if (holding) {
    CACountersLock lock(file);
    Counters c(file);
    bool changed = false;
    for (uint32_t k = 0; k < kUidEntries; ++k) {
      const Entry& e = m_entries[k];
      if (e.space == 0 || e.remaining == 0 || c.Space(k) != e.space) continue;
      // Nobody reserved after this run, under the same replica id.
      if (e.replica[0] != c.Replica(0) || e.replica[1] != c.Replica(1)) continue;
      // The sum is cut to 32 bits so that a run ending at 2^32 matches the stored 0 and can be
      // given back as well.
      if (c.Next(k) != static_cast<uint32_t>(uint64_t{e.next} + e.remaining)) continue;
      c.SetNext(k, e.next);
      changed = true;
    }
    if (changed) file.SetUniqueID(c.section);
  }
  // Runs that could not be returned are forgotten too, so their unused numbers are never handed
  // out. The spaces stay in the table, and their next run starts again at size 1.
  for (Entry& e : m_entries) {
    e.remaining = 0;
    e.growth = 0;
  }
}

void CUniqueIdTable::_GenerateReplicaID(unsigned char* out) {
  GenerateRandomNumber(out);
  // Byte 7 is the top byte of the second half, which therefore stays below 0x80000000.
  out[7] &= 0x7F;
}

void CUniqueIdTable::NewShadowReplica(CachedPageFile& parent, bool random, const char* newPath,
                                      uint32_t* out) {
  if (!random) {
    CACountersLock lock(parent);
    Counters c(parent);
    bool created = false;
    const uint32_t k = c.Entry(kUidReplicaSpace, newPath, &created);
    // A stored 0 is a counter that has run out, as one that would wrap is:
    // counting on from it would give the first shadows' ids again.
    const uint32_t next = c.Next(k) + 1;
    if (c.Next(k) != 0 && next != 0) {
      c.SetNext(k, next);
      parent.SetUniqueID(c.section);
      out[0] = next;
      out[1] = 0;
      return;
    }
  }
  unsigned char bytes[8];
  _GenerateReplicaID(bytes);
  out[0] = DecodeFixed32(bytes);
  out[1] = DecodeFixed32(bytes + 4);
}

// --- the view's members ------------------------------------------------------------------

SCrpID CPageFileView::GetNextUniqueID(UNIQUE_ID_SPACE space, uint16_t count) {
  // The view passes itself as the page file, so the table works on this view's own header and
  // locks.
  return m_uniqueIds.GetNextUniqueID(*this, space, count);
}

SCrpID CPageFileView::PeekNextUniqueID(UNIQUE_ID_SPACE space) {
  return m_uniqueIds.PeekNextUniqueID(*this, space);
}

void CPageFileView::SetNextUniqueID(UNIQUE_ID_SPACE space, const SCrpID& id) {
  m_uniqueIds.SetNextUniqueID(*this, space, id);
}

uint32_t CPageFileView::reserveUniqueIDs(UNIQUE_ID_SPACE space, uint32_t count) {
  return m_uniqueIds.reserveUniqueIDs(*this, space, count);
}

void CPageFileView::_setNextUniqueID(UNIQUE_ID_SPACE space, uint32_t number) {
  m_uniqueIds._setNextUniqueID(*this, space, number);
}

void CPageFileView::cancelUniqueIDReservations() { m_uniqueIds.cancelUniqueIDReservations(*this); }

void CPageFileView::_GenerateReplicaID(unsigned char* out) { CUniqueIdTable::_GenerateReplicaID(out); }

namespace {

// The stored shadow record of `t`, whole: a record of 512 bytes or more is a
// blob, which the registry's byte read would cut at 512. The length read,
// 0 when there is none.
uint32_t ReadShadowRecord(CTransaction* t, unsigned char* out) {
  std::memset(out, 0, kShadowInfoSize);
  // Each pass fetches the handle again, because one from before the flush may no longer fit the
  // corpus. An exception of type 7 is retried up to kRegistryRetries times; others leave at once.
  for (unsigned attempt = 0;; ++attempt) {
    VHANDLE handle;
    CTransaction* holder =
        CTransactionRegistry(t).RegistryVHandleRetrieve(g_ShadowInfoName, &handle, 1);
    if (!holder) {
      return CTransactionRegistry(t).RegistryBinaryRetrieve(g_ShadowInfoName, out, kShadowInfoSize,
                                                            1);
    }
    try {
      CReadBlob blob;
      blob.Construct(holder, handle, kPartRegistry);
      return blob.Read(out, kShadowInfoSize);
    } catch (const CException& e) {
      // Another user changed the corpus: read again over fresh pages.
      if (e.GetType() != 7 || attempt >= kRegistryRetries) throw;
    }
    t->FlushCache();
  }
}

}  // namespace

// Returns 0 and leaves the outputs untouched when there is no record. Any output may be null;
// otherwise `path` needs room for kShadowPathSize bytes and `text` for kShadowTextSize.
int CPageFileView::GetShadowInfo(uint32_t* replica, uint32_t* stamp, char* path, char* text) {
  unsigned char stored[kShadowInfoSize];
  const uint32_t length = ReadShadowRecord(m_pOwnTransaction, stored);
  if (length == 0) return 0;
  CShadowInfo info;
  info.Decode(stored, length);
  if (replica) {
    replica[0] = info.parentReplica[0];
    replica[1] = info.parentReplica[1];
  }
  if (stamp) *stamp = info.parentStamp;
  if (path) std::memcpy(path, info.path, kShadowPathSize);
  if (text) std::memcpy(text, info.text, kShadowTextSize);
  return 1;
}

// Null texts and a stamp of 0 mean "keep", so a stamp cannot be set back to 0 here, while an empty
// string clears a text.
void CPageFileView::UpdateShadowInfo(uint32_t stamp, const char* path, const char* text) {
  unsigned char stored[kShadowInfoSize];
  CShadowInfo info;
  // The read fills `stored` before Decode runs, as arguments are evaluated first. With no record
  // the length is 0 and the update starts from empty fields.
  info.Decode(stored, ReadShadowRecord(m_pOwnTransaction, stored));
  if (path) info.SetPath(path);
  if (text) info.SetText(text);
  if (stamp) info.parentStamp = stamp;
  info.Encode(stored);
  // The view's own transaction only reads: the record is saved and committed
  // through a writing transaction of the view's access of its own.
  CPageFileTransaction writing;
  writing.Construct(this, &writing, "Owner", 0, m_access, 1);
  CASubTransaction level(&writing);
  CTransactionRegistry(&writing).RegistryBinarySave(g_ShadowInfoName, stored, kShadowInfoSize);
  level.Commit();
}

// Gives this new shadow its identity and saves its record through the caller's transaction, whose
// commit is left to the caller.
void CPageFileView::_CopyShadowInfo(CTransaction* transaction, CPageFileView* parent) {
  CShadowInfo info;
  info.SetPath(parent->GetPath());
  info.parentStamp = parent->GetVersion();
  // Must come before the draw: taking a number writes the parent's header, and the open type
  // tested just below decides between the counter and a random id.
  if (parent->GetOpenType() == kCrpOpenReadOnly) parent->ChangeOpenType(kCrpOpenShared);
  uint32_t replica[2];
  CUniqueIdTable::NewShadowReplica(
      *parent, parent->IsReplica() || parent->GetOpenType() == kCrpOpenReadOnly, GetPath(), replica);
  unsigned char parentId[kPfIdSize];
  parent->GetID(parentId);
  info.parentReplica[0] = DecodeFixed32(parentId + kPfReplicaInId);
  info.parentReplica[1] = DecodeFixed32(parentId + kPfReplicaInId + 4);
  unsigned char id[kPfIdSize];
  // The shadow's own id is read first so that its other bytes survive; only the family and replica
  // parts are replaced.
  GetID(id);
  std::memcpy(id + kPfFamilyInId, parentId + kPfFamilyInId, 8);
  EncodeFixed32(id + kPfReplicaInId, replica[0]);
  EncodeFixed32(id + kPfReplicaInId + 4, replica[1]);
  SetID(id);
  unsigned char stored[kShadowInfoSize];
  info.Encode(stored);
  CTransactionRegistry(transaction).RegistryBinarySave(g_ShadowInfoName, stored, kShadowInfoSize);
}
