// The reader and the writer of a reconciliation run's texts: CReconcileRead
// holds one stored text decompressed in record-stream buffers of 1024 bytes;
// CReconcileWriteHandle encodes record tokens and compresses the bytes into
// a new stream, as record texts are stored.
//
// Both are one task's, for one text. They own their decompressor,
// compressor, encoder and buffers; transactions and the corpus stay their
// owners'.
#pragma once

#include <cstdint>

#include "server4/service/reconciletext.h"
#include "server4/storage/items/lzstream.h"
#include "shared/heap.h"
#include "shared/lists.h"
#include "shared/sif/readsif.h"
#include "shared/sif/writesif.h"

class CReconcileRead : public TDList<CSIFBuffer>, public CHeapObject {
 public:
  CReconcileRead() = default;
  ~CReconcileRead();
  CReconcileRead(const CReconcileRead&) = delete;
  CReconcileRead& operator=(const CReconcileRead&) = delete;

  // Reads the whole text at `handle` (stored at compression `level`) into
  // buffers: each filled to 1024 bytes, until one receives fewer, so that
  // the last may be empty. A null handle or transaction gives one empty
  // buffer.
  void Construct(CTransaction* transaction, VHANDLE handle, VSTREAM_PARTITION partition,
                 CCorpus* corpus, int level);
  // The same with the corpus's settings given.
  void Construct(CTransaction* transaction, VHANDLE handle, VSTREAM_PARTITION partition,
                 const ReconcileStreamSettings& settings, int level);

 private:
  CLZUnCompress* m_pDecompressor = nullptr;
};

class CReconcileWriteHandle : public tagCRPWRITE, public CHeapObject {
 public:
  CReconcileWriteHandle();
  ~CReconcileWriteHandle();
  CReconcileWriteHandle(const CReconcileWriteHandle&) = delete;
  CReconcileWriteHandle& operator=(const CReconcileWriteHandle&) = delete;

  // A new stream of `partition` in `transaction`, compressed at the
  // corpus's level (seeded at level 2), and the encoder over it.
  void Construct(CTransaction* transaction, VSTREAM_PARTITION partition, CCorpus* corpus);
  void Construct(CTransaction* transaction, VSTREAM_PARTITION partition,
                 const ReconcileStreamSettings& settings);
  // The encoder's writer: the bytes go into the compressor; always 1.
  static uint16_t _Write(tagCRPWRITE* self, const void* bytes, uint16_t count);
  // One record token; token 0 writes nothing.
  void Write(unsigned type, uintptr_t value1, uintptr_t value2);
  // Flushes the encoder and the compressor and returns the new stream;
  // `level` (may be null) receives the level it was stored at.
  VHANDLE Close(uint16_t* level = nullptr);

 private:
  CLZCompress* m_pCompressor = nullptr;
  CWriteSIF* m_pEncoder = nullptr;
};
