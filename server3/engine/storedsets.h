// Stored record sets of the version-3 engine: sets kept as blobs of the set
// partition of a transaction, and the utilities that build one stored set
// from others and keep an item's added and removed delta sets. A stored set
// is never changed in place: each utility writes a new blob and frees the
// one it replaces, so that a roll back of the transaction brings every old
// set back.
//
//   VHandle added{}, removed{};
//   updateDeltaSets(t, Tumbler{3}, &added, &removed);   // {3} added
//   const VHandle both = setAdd(t, added, false, other, true);
#pragma once

#include <cstdint>
#include <vector>

#include "server3/storage/records.h"
#include "server3/storage/streams.h"

namespace v3 {

class AsyncQueryInfo;

// The stream of the stored set at `h` (the null handle is the empty set),
// and a new stored set of a stream.
std::vector<uint8_t> ReadStoredSet(Transaction* t, VHandle h);
VHandle StoreSetStream(Transaction* t, const std::vector<uint8_t>& stream, uint16_t partition = 2);
void ReleaseStoredSet(Transaction* t, VHandle h, uint16_t partition = 2);
// The number of members of a stored set.
uint32_t StoredSetOrder(Transaction* t, VHandle h);

// a + b as a new stored set; the operands owned are freed. With a null a:
// b itself when owned, else a copy of it.
VHandle setAdd(Transaction* t, VHandle a, bool ownA, VHandle b, bool ownB,
               AsyncQueryInfo* progress = nullptr);
// a - b as a new stored set when both are given (the owned ones freed);
// otherwise a.
VHandle setRemove(Transaction* t, VHandle a, bool ownA, VHandle b, bool ownB);
// A new stored set without members.
VHandle emptySet(Transaction* t);
// Notes that `record` was added: out of the removed set when it is there
// (answering that set's new count), else into the added set (made when
// there is none; answering its new count). The set rewritten gets a new
// handle in place; its old blob is freed. The removed set lies in
// partition 6, the added set in partition 2.
uint32_t updateDeltaSets(Transaction* t, const Tumbler& record, VHandle* added, VHandle* removed);
// The same for every member of `s`: those in the removed set leave it (its
// new version stored in `store`); when nothing of s is left, the answer is
// the removed set's count, else the rest joins the added set and the answer
// is its count. The difference is built in memory.
uint32_t updateDeltaSets(Transaction* store, const std::vector<uint8_t>& s, VHandle* added,
                         VHandle* removed);

}  // namespace v3
