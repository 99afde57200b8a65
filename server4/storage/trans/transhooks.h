// Procedures of the record-set layer that a transaction calls as its caches
// go, its first level is rolled back and it moves into its parent. The
// transactions sit below the record sets, and the set layer's state lives
// in every transaction, made by whoever makes the transaction; the layer
// registers its procedures once at load, since no owner of a transaction
// could hand them at construction for every kind and every test that makes
// one. A procedure that is not registered is skipped; the commit into the
// parent, which nothing can stand in for, raises.
#pragma once

#include <cstdint>

#include "server4/storage/page/pagetypes.h"
#include "server4/storage/values/crpid.h"
#include "shared/progress.h"

class CParentCommitItems;
class CTransaction;
class Set;

// The record-set layer's procedures, through which the transactions drop and
// delete what the set layer keeps in them and commit into the parent.
struct TRANSSETHOOKS {
  // Drops the cached universe and visible sets and the record-length tables.
  void (*dropCaches)(CTransaction* transaction);
  // Stores what the open local sets hold under their streams.
  void (*flushOpenSets)(CTransaction* transaction);
  // Deletes the open local sets, freeing their working sets.
  void (*deleteOpenSets)(CTransaction* transaction);
  // Moves the items (through `items`, when given) and local record sets
  // into the parent.
  void (*commitToParent)(CTransaction* transaction, CParentCommitItems* items,
                         COMPLETIONPROC procedure, intptr_t user);
};

// Registration, at load or start-up, before transactions are used; each
// replaces the whole table of its layer. The tables start empty.
void TransactionSetHooks(const TRANSSETHOOKS& hooks);
const TRANSSETHOOKS& TransactionSetHooks();
