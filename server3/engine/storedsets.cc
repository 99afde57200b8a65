/*
 * Set arithmetic here runs in memory: ReadStoredSet loads whole streams, Combined adds or
 * subtracts them, and StoreSetStream writes the result as a new blob. Operand blobs are released
 * only after the result is stored, so a failed write leaves them as they were. A handle whose page
 * is 0 stands for the empty set. updateDeltaSets takes records out of the removed set first and
 * passes only the remainder on to the added set.
 */
#include "server3/engine/storedsets.h"

#include "server3/engine/setops.h"
#include "server3/storage/bitems.h"
#include "server3/storage/blob.h"

namespace v3 {
namespace {

using Stream = std::vector<uint8_t>;

// The callers here give either `added` or `removed`, not both; the one left null reaches
// SetConstruct as a null cursor.
Stream Combined(const Stream& base, const Stream* added, const Stream* removed,
                AsyncQueryInfo* progress = nullptr) {
  SetCursor b(base.data(), base.size());
  SetCursor a(added ? added->data() : nullptr, added ? added->size() : 0);
  SetCursor r(removed ? removed->data() : nullptr, removed ? removed->size() : 0);
  SetWriter out;
  SetConstruct(b, added ? &a : nullptr, removed ? &r : nullptr, out, progress);
  return out.Flush();
}

uint32_t Order(const Stream& s) { return SetCursor(s.data(), s.size()).Order(); }

// Stores `stream` in place of the set at `*h` (freed once the new one is
// written) and answers its count.
uint32_t Replace(Transaction* t, VHandle* h, const Stream& stream, uint16_t partition) {
  const VHandle fresh = StoreSetStream(t, stream, partition);
  if (h->page) {
    try {
      ReleaseStoredSet(t, *h, partition);
    } catch (...) {
      // The old set could not be freed, so `*h` keeps naming it and the new blob is dropped before
      // the error goes on.
      ReleaseStoredSet(t, fresh, partition);
      throw;
    }
  }
  *h = fresh;
  return Order(stream);
}

}  // namespace

Stream ReadStoredSet(Transaction* t, VHandle h) {
  if (h.page == 0) return {};
  return RecordReader(*t).Read(h);
}

VHandle StoreSetStream(Transaction* t, const Stream& stream, uint16_t partition) {
  CReadWriteBlob w;
  w.Construct(t, partition);
  w.Write(stream.data(), stream.size());
  return w.Flush();
}

void ReleaseStoredSet(Transaction* t, VHandle h, uint16_t partition) {
  CBlob::Release(t, h, partition);
}

uint32_t StoredSetOrder(Transaction* t, VHandle h) { return Order(ReadStoredSet(t, h)); }

VHandle setAdd(Transaction* t, VHandle a, bool ownA, VHandle b, bool ownB,
               AsyncQueryInfo* progress) {
  if (a.page == 0) {
    if (ownB) return b;
    return StoreSetStream(t, ReadStoredSet(t, b));
  }
  const Stream sa = ReadStoredSet(t, a), sb = ReadStoredSet(t, b);
  const VHandle sum = StoreSetStream(t, Combined(sa, &sb, nullptr, progress));
  // Both operands are freed in the default partition 2, so a set lying in another partition must
  // not be passed as owned.
  if (ownA) ReleaseStoredSet(t, a);
  if (ownB && b.page) ReleaseStoredSet(t, b);
  return sum;
}

VHandle setRemove(Transaction* t, VHandle a, bool ownA, VHandle b, bool ownB) {
  if (a.page == 0 || b.page == 0) return a;
  const Stream sa = ReadStoredSet(t, a), sb = ReadStoredSet(t, b);
  const VHandle rest = StoreSetStream(t, Combined(sa, nullptr, &sb));
  if (ownA) ReleaseStoredSet(t, a);
  if (ownB) ReleaseStoredSet(t, b);
  return rest;
}

VHandle emptySet(Transaction* t) { return StoreSetStream(t, {}); }

uint32_t updateDeltaSets(Transaction* t, const Tumbler& record, VHandle* added, VHandle* removed) {
  SetWriter one;
  one.Append(record);
  const Stream single = one.Flush();
  if (removed->page) {
    const Stream r = ReadStoredSet(t, *removed);
    SetCursor c(r.data(), r.size());
    // Locate answers 0 when the record is a member.
    if (c.Locate(record.data(), static_cast<unsigned>(record.size())) == 0)
      return Replace(t, removed, Combined(r, nullptr, &single), kPartitionDeleteSets);
  }
  const Stream a = ReadStoredSet(t, *added);
  return Replace(t, added, Combined(a, &single, nullptr), kPartitionSets);
}

uint32_t updateDeltaSets(Transaction* store, const Stream& s, VHandle* added, VHandle* removed) {
  Stream rest = s;
  if (removed->page) {
    const Stream r = ReadStoredSet(store, *removed);
    rest = Combined(s, nullptr, &r);
    // With removed {3, 5} and s {3, 4}, rest is {4} and left is {5}: the removed set shrinks to
    // one member and only 4 goes on to the added set.
    const Stream left = Combined(r, nullptr, &s);
    uint32_t count = Order(left);
    // When s and the removed set share no member, left equals r and the blob is not rewritten.
    if (left != r) count = Replace(store, removed, left, kPartitionDeleteSets);
    if (Order(rest) == 0) return count;
  }
  const Stream a = ReadStoredSet(store, *added);
  return Replace(store, added, Combined(a, &rest, nullptr), kPartitionSets);
}

}  // namespace v3
