// The texts of a reconciliation run: a stored text read back into record
// tokens, and a merged text written from them.
#include "server4/service/reconcilestreams.h"

#include <new>

#include "server4/service/serviceerrors.h"
#include "shared/errors.h"
#include "shared/exception.h"

namespace {

// Every allocation of a run's objects in this code is checked and a null ends here. It never
// returns, so callers use the pointer straight after the check.
[[noreturn]] void OutOfMemory() {
  CException::Throw(1, false, kPlaceReconcileMemory, kMsgOutOfMemory);
}

// Both the capacity given to each buffer and the amount asked of the decompressor, so a smaller
// count can be taken as the end of the text.
constexpr unsigned kReadPiece = CSIFBuffer::kCapacity;

}  // namespace

// The loop takes the head each time, so it relies on a deleted buffer leaving the list. The
// decompressor is null for an empty text, which delete accepts.
CReconcileRead::~CReconcileRead() {
  delete m_pDecompressor;
  while (CSIFBuffer* buffer = GetHead()) delete buffer;
}

// The seeds are asked for by the level the text was stored at, not by the corpus's present level,
// which may be another.
void CReconcileRead::Construct(CTransaction* transaction, VHANDLE handle,
                               VSTREAM_PARTITION partition, CCorpus* corpus, int level) {
  Construct(transaction, handle, partition, ReconcileStreamSettingsOf(corpus, level == kLZSeeded),
            level);
}

// For one call on a new reader: a second would overwrite the decompressor pointer and append to
// the buffers already listed. If a step raises, what was made so far is freed by the destructor.
void CReconcileRead::Construct(CTransaction* transaction, VHANDLE handle,
                               VSTREAM_PARTITION partition,
                               const ReconcileStreamSettings& settings, int level) {
  const bool empty = transaction == nullptr || handle == g_vhNull;
  if (!empty) {
    m_pDecompressor = settings.heap ? new (settings.heap, 0) CLZUnCompress : new CLZUnCompress;
    if (!m_pDecompressor) OutOfMemory();
    // Reading at level 2 needs only the compressed seed; the text seed is for writing.
    if (level == kLZSeeded) {
      m_pDecompressor->Construct(transaction, partition, handle, kLZSeeded,
                                 settings.compressedSeed, settings.compressedSeedSize,
                                 settings.scratch);
    } else {
      m_pDecompressor->Construct(transaction, partition, handle, static_cast<uint16_t>(level),
                                 nullptr, 0, settings.scratch);
    }
  }
  // The end shows only as a short read, so a text of 2048 bytes takes three rounds: 1024, 1024 and
  // 0. An empty text takes one round with count 0.
  for (;;) {
    auto* buffer = settings.heap ? new (settings.heap, 0) CSIFBuffer : new CSIFBuffer;
    if (!buffer) OutOfMemory();
    buffer->m_length = 0;
    buffer->m_capacity = kReadPiece;
    // Listed before the read, so that the destructor frees the buffer if the decompressor raises.
    AddAtTail(buffer);
    const uint32_t count = empty ? 0 : m_pDecompressor->Read(buffer->m_data, kReadPiece);
    buffer->m_length = static_cast<uint16_t>(count);
    if (count < kReadPiece) break;
  }
}

// The encoder is given this object as its writer and reaches the compressor through this pointer.
CReconcileWriteHandle::CReconcileWriteHandle() { pfnWrite = &CReconcileWriteHandle::_Write; }

// The encoder goes first, as its output runs through _Write into the compressor.
CReconcileWriteHandle::~CReconcileWriteHandle() {
  delete m_pEncoder;
  delete m_pCompressor;
}

void CReconcileWriteHandle::Construct(CTransaction* transaction, VSTREAM_PARTITION partition,
                                      CCorpus* corpus) {
  // The first look-up only learns the level; the second, with seeds, is made just for level 2, so
  // other levels never build seeds.
  ReconcileStreamSettings settings = ReconcileStreamSettingsOf(corpus, false);
  if (settings.level == kLZSeeded) settings = ReconcileStreamSettingsOf(corpus, true);
  Construct(transaction, partition, settings);
}

// The compressor must exist before the encoder is attached, because _Write uses it unchecked.
void CReconcileWriteHandle::Construct(CTransaction* transaction, VSTREAM_PARTITION partition,
                                      const ReconcileStreamSettings& settings) {
  m_pCompressor = settings.heap ? new (settings.heap, 0) CLZCompress : new CLZCompress;
  if (!m_pCompressor) OutOfMemory();
  if (settings.level == kLZSeeded) {
    m_pCompressor->Construct(transaction, partition, kLZSeeded, settings.textSeed,
                             settings.compressedSeed, settings.compressedSeedSize,
                             settings.scratch);
  } else {
    m_pCompressor->Construct(transaction, partition, settings.level, nullptr, nullptr, 0,
                             settings.scratch);
  }
  // With nothrow a failure comes back as null and is raised as the server's own exception instead
  // of std::bad_alloc.
  m_pEncoder = new (std::nothrow) CWriteSIF;
  if (!m_pEncoder) OutOfMemory();
  m_pEncoder->Construct(this, nullptr, 0);
}

// The cast holds because the encoder is only given `this` of a CReconcileWriteHandle as its
// writer.
uint16_t CReconcileWriteHandle::_Write(tagCRPWRITE* self, const void* bytes, uint16_t count) {
  static_cast<CReconcileWriteHandle*>(self)->m_pCompressor->Write(bytes, count);
  return 1;
}

void CReconcileWriteHandle::Write(unsigned type, uintptr_t value1, uintptr_t value2) {
  // The encoder has no end-of-record function: the end of a record is the
  // end of the stream.
  if (type == RTOK_END) return;
  m_pEncoder->WriteAif(type, value1, value2);
}

// The order matters: the encoder's flush sends its last bytes into the compressor, whose own flush
// then ends the stream. Reversed, those bytes would come too late. The level must be kept with the
// handle, since a reader has to be given it.
VHANDLE CReconcileWriteHandle::Close(uint16_t* level) {
  m_pEncoder->FlushSif();
  m_pCompressor->Flush(1);
  if (level) *level = m_pCompressor->GetMode();
  return m_pCompressor->getHandle();
}

// The whole text is decompressed into buffers before the first token goes out, so a callback that
// returns 0 saves decoding but no reading. Settings are taken once, because the heap is needed to
// allocate the reader itself.
void ReconcileReadText(const ReconcileTextRef& ref, CCorpus* corpus, ReconcileRecordProc callback,
                       uintptr_t data) {
  const ReconcileStreamSettings settings =
      ReconcileStreamSettingsOf(corpus, ref.level == kLZSeeded && !(ref.handle == g_vhNull));
  auto* reader = settings.heap ? new (settings.heap, 0) CReconcileRead : new CReconcileRead;
  if (!reader) OutOfMemory();
  // Frees the reader on every way out, also when reading or the callback raises.
  struct Holder {
    CReconcileRead* reader;
    ~Holder() { delete reader; }
  } holder{reader};
  reader->Construct(ref.transaction, ref.handle, ref.partition, settings, ref.level);
  // The constructor does all the decoding; the object is not used afterwards.
  CReadSIF decode(callback, data, reader);
}

// Takes the settings itself, since the handle is allocated from their heap. They are complete
// before the allocation, so a failing seed look-up leaves nothing to free.
CReconcileWriteHandle* ReconcileWriteOpen(CTransaction* transaction, VSTREAM_PARTITION partition,
                                          CCorpus* corpus) {
  ReconcileStreamSettings settings = ReconcileStreamSettingsOf(corpus, false);
  if (settings.level == kLZSeeded) settings = ReconcileStreamSettingsOf(corpus, true);
  auto* handle =
      settings.heap ? new (settings.heap, 0) CReconcileWriteHandle : new CReconcileWriteHandle;
  if (!handle) OutOfMemory();
  // The caller has no pointer yet, so a handle whose stream could not be made is deleted here
  // before the exception goes on.
  try {
    handle->Construct(transaction, partition, settings);
  } catch (...) {
    delete handle;
    throw;
  }
  return handle;
}

void ReconcileWriteToken(CReconcileWriteHandle* handle, unsigned token, uintptr_t value1,
                         uintptr_t value2) {
  handle->Write(token, value1, value2);
}

VHANDLE ReconcileWriteClose(CReconcileWriteHandle* handle, uint16_t* level) {
  return handle->Close(level);
}

// The delete belongs where the class is complete: callers see only a forward declaration, through
// which the destructor would not run.
void ReconcileWriteDelete(CReconcileWriteHandle* handle) { delete handle; }
