// The texts of a reconciliation run as record tokens: reading one of the
// three stored texts of the record being merged, and writing the merged
// text. The record stream's reader and writer (reconcilestreams.h) declare
// format records of the same names as the public header, so the corpus side
// reaches them only through the functions below.
#pragma once

#include <cstdint>

#include "server4/storage/items/vpage.h"
#include "server4/storage/page/pagetypes.h"
#include "shared/heap.h"

class CCorpus;
class CReconcileWriteHandle;
class CTransaction;

// Where one of the record's texts is stored.
struct ReconcileTextRef {
  CTransaction* transaction = nullptr;  // null: no such text
  VHANDLE handle = g_vhNull;            // null: an empty text
  VSTREAM_PARTITION partition = kPartRecordText;
  uint16_t level = 0;  // compression level as stored with the record
};

// How a corpus stores record texts: the level new texts are written at, the
// seeds of level 2, the scratch transaction for spill blobs and the heap of
// the run's buffers.
struct ReconcileStreamSettings {
  uint16_t level = 0;
  const uint8_t* textSeed = nullptr;
  const uint8_t* compressedSeed = nullptr;
  uint16_t compressedSeedSize = 0;
  CTransaction* scratch = nullptr;
  tagHEAP* heap = nullptr;
};
// The corpus's settings; the seeds are looked up only with `seeds` (they
// are built on first use and may raise).
ReconcileStreamSettings ReconcileStreamSettingsOf(CCorpus* corpus, bool seeds);

// Receives the caller's data, the token number and the two values; 0 stops
// the decoding.
using ReconcileRecordProc = uint16_t (*)(uintptr_t data, uint16_t token, uintptr_t value1,
                                         uintptr_t value2);

// Decodes the text at `ref` (decompressed as stored) into tokens for
// `callback`. A null handle or transaction is an empty text.
void ReconcileReadText(const ReconcileTextRef& ref, CCorpus* corpus, ReconcileRecordProc callback,
                       uintptr_t data);

// A new write handle over a new stream of `partition` in `transaction`, at
// the corpus's compression level.
CReconcileWriteHandle* ReconcileWriteOpen(CTransaction* transaction, VSTREAM_PARTITION partition,
                                          CCorpus* corpus);
// One token into the handle; token 0 (end of record) writes nothing.
void ReconcileWriteToken(CReconcileWriteHandle* handle, unsigned token, uintptr_t value1,
                         uintptr_t value2);
// Flushes the handle's text and stores its stream: its handle, and through
// `level` the compression level it was stored at. The handle stays to be
// deleted.
VHANDLE ReconcileWriteClose(CReconcileWriteHandle* handle, uint16_t* level);
void ReconcileWriteDelete(CReconcileWriteHandle* handle);
