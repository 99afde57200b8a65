// Procedures of the layers above the transactions that a transaction calls
// while its local record sets, record lengths and items move into its
// parent. The transactions sit below the items, the record sets and the
// corpus, so each of those layers registers its own procedures once at load
// (as the item pages register their page-flush hooks); a procedure that is
// not registered is skipped, or, where nothing can stand in for it, the
// operation that needs it raises.
#pragma once

#include <cstdint>

#include "server4/storage/page/pagetypes.h"
#include "server4/storage/values/crpid.h"
#include "shared/progress.h"

class CParentCommitItems;
class CTransaction;
class Set;

// The record set of a field (the container after the field's id): nonzero
// with its handle when the container is found in `transaction` itself, 0
// when it is not there. Raises what the field lookup raises.
using FIELDRECORDSETPROC = int (*)(CTransaction* transaction, const tagCRPID* field,
                                   VHANDLE* handle);

// The object model's procedures; a null procedure is "not registered".
struct TRANSITEMHOOKS {
  FIELDRECORDSETPROC fieldRecordSet;
};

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
void TransactionItemHooks(const TRANSITEMHOOKS& hooks);
const TRANSITEMHOOKS& TransactionItemHooks();
void TransactionSetHooks(const TRANSSETHOOKS& hooks);
const TRANSSETHOOKS& TransactionSetHooks();
