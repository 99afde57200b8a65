/*
 * Stores blob content compressed with the platform's DCL routines and expands it again on opening.
 * The writer gathers bytes in a fixed buffer, with the excess in a spill blob, and compresses when
 * Flush runs: the library pulls input through ReadInput and hands its output to WriteOutput, which
 * stores it in the base blob. The reader expands the content inside Construct, and Read and
 * SeekForward then serve it from a buffer followed by a spill. In seeded mode the seed is
 * compressed ahead of the data, and output that repeats the caller's compressed seed is replaced
 * by a one-byte marker. Construct must come first on both sides, and the reader needs the mode and
 * seed the writer ended with.
 */
#include "server4/storage/items/lzstream.h"

#include <algorithm>
#include <atomic>
#include <cstring>

#include "platform/dcl/dcl.h"
#include "server4/storage/storageerrors.h"
#include "shared/exception.h"
#include "shared/heap.h"
#include "shared/locks.h"

namespace {

// Shared by Compress and GetCompressionRatio, so the estimate is measured with the same dictionary
// size as the stored output.
constexpr uint32_t kDictionary = 4096;

// The library's compression mutex and work area. Tasks enter the library
// one at a time, but a task may wait inside a callback (a page read) with
// the entry lock released; a second task that compresses meanwhile finds the
// shared area out and works in one of its own rather than in the first
// task's state.
CMutex g_lzMutex;
alignas(16) uint8_t g_lzWork[plat::kDclWorkSize];
std::atomic<bool> g_lzWorkOut{false};

// Lives for one library call: takes the mutex, then claims the shared area or allocates one. If
// the allocation throws, the destructor body does not run, but m_lock is still released and the
// other task's claim on the shared area stays untouched.
class CLZWorkArea {
 public:
  CLZWorkArea() : m_lock(g_lzMutex) {
    // The exchange tests and claims in one step; a previous value of true means another task holds
    // the shared area.
    if (!g_lzWorkOut.exchange(true)) {
      m_pArea = g_lzWork;
      return;
    }
    m_pOwn = HpAlloc(nullptr, plat::kDclWorkSize, kHeapReturnNull);
    if (!m_pOwn) CException::Throw(1, false, kPlaceLZMemory, kMsgOutOfMemory);
    m_pArea = m_pOwn;
  }
  ~CLZWorkArea() {
    if (m_pOwn) {
      HpFree(m_pOwn);
    } else {
      // m_lock is a member and is released after this body, so the flag is cleared before the
      // mutex is let go.
      g_lzWorkOut.store(false);
    }
  }
  CLZWorkArea(const CLZWorkArea&) = delete;
  CLZWorkArea& operator=(const CLZWorkArea&) = delete;

  void* Get() const { return m_pArea; }

 private:
  TLock<CMutex> m_lock;
  void* m_pArea = nullptr;
  // Set only for a heap area; the destructor uses it to tell which of the two areas to give back.
  void* m_pOwn = nullptr;
};

// Relies on kLZSeeded being the highest mode number; a mode numbered above it would be refused
// here.
void CheckMode(uint16_t mode) {
  if (mode > kLZSeeded) CException::Throw(1, false, kPlaceLZMode, kMsgLZMode, mode);
}

[[noreturn]] void ThrowDamaged(uint16_t place) {
  CException::Throw(1, false, place, kMsgLZDamaged);
}

// The caller owns the result. A blob whose Construct throws is deleted here, since the caller has
// no pointer to it yet.
CReadWriteBlob* NewSpill(CTransaction* scratch) {
  CReadWriteBlob* blob = new CReadWriteBlob;
  if (!blob) CException::Throw(1, false, kPlaceLZMemory, kMsgOutOfMemory);
  try {
    blob->Construct(scratch, kPartUnknown);
  } catch (...) {
    delete blob;
    throw;
  }
  blob->setRelease(1);
  return blob;
}

// Counts what the compressor makes of the buffer alone.
struct RatioPass {
  const uint8_t* data;
  uint32_t size;
  uint32_t pos;
  uint32_t output;
};

// Returns 0 once pos reaches size, which the library takes as the end of the input.
int32_t RatioInput(uint8_t* buffer, uint32_t size, void* me) {
  auto* pass = static_cast<RatioPass*>(me);
  const uint32_t n = std::min(size, pass->size - pass->pos);
  std::memcpy(buffer, pass->data + pass->pos, n);
  pass->pos += n;
  return static_cast<int32_t>(n);
}

int32_t RatioOutput(const uint8_t*, uint32_t size, void* me) {
  static_cast<RatioPass*>(me)->output += size;
  return 0;
}

}  // namespace

// --- CLZCompress ---

CLZCompress::~CLZCompress() { DropSpill(); }

// Serves both the destructor and a repeated Construct. The spill goes before the level is
// committed because it was built on the scratch transaction inside that level. A CException from
// Commit is held back, as one leaving a destructor would end the program.
void CLZCompress::DropSpill() {
  m_pSeed = m_pCompressedSeed = nullptr;
  delete m_pOverflow;
  m_pOverflow = nullptr;
  if (m_subTrans) {
    try {
      m_subTrans->Commit();
    } catch (const CException&) {
      // The level stays for the scratch transaction's own end.
    }
    m_subTrans.reset();
  }
}

// The arguments are checked before DropSpill, so a refused call leaves the earlier state alone.
// The seeds are kept as pointers and must stay valid until Flush has finished. A compressedSize of
// 0 is allowed with a seed: the seed then still precedes the data, but no marker is written.
void CLZCompress::Construct(CTransaction* transaction, VSTREAM_PARTITION partition, uint16_t mode,
                            const uint8_t* seed, const uint8_t* compressedSeed,
                            uint16_t compressedSize, CTransaction* scratch) {
  CheckMode(mode);
  if (mode == kLZSeeded && (!seed || (compressedSize != 0 && !compressedSeed)))
    CException::Throw(1, false, kPlaceLZSeed, kMsgLZNoSeed);
  DropSpill();
  CReadWriteBlob::Construct(transaction, partition);
  m_mode = mode;
  m_pSeed = mode == kLZSeeded ? seed : nullptr;
  m_pCompressedSeed = mode == kLZSeeded ? compressedSeed : nullptr;
  m_compressedSize = mode == kLZSeeded ? compressedSize : 0;
  m_pScratch = scratch ? scratch : transaction;
  m_buffered = 0;
  m_readPos = 0;
  // 255 means the marker is still open.
  m_marker = 255;
  m_fCompressed = false;
  m_fFlushFailed = false;
}

// Creates the spill on first need. A separate level is opened only when the scratch transaction
// differs from the blob's own, and it stays open until DropSpill.
CReadWriteBlob* CLZCompress::Spill() {
  if (!m_pOverflow) {
    if (m_pScratch != m_session.Transaction() && !m_subTrans) m_subTrans.emplace(m_pScratch);
    m_pOverflow = NewSpill(m_pScratch);
  }
  return m_pOverflow;
}

int CLZCompress::Write(const void* buffer, uint32_t length) {
  if (m_fFlushFailed) CException::Throw(1, false, kPlaceLZFlushAgain, kMsgLZFlushFailed);
  if (m_mode == kLZPlain) return CReadWriteBlob::Write(buffer, length);
  if (m_fCompressed) CException::Throw(1, false, kPlaceLZWrite, kMsgBlobStored);
  const uint8_t* in = static_cast<const uint8_t*>(buffer);
  // With 10 bytes free and a length of 25, 10 go to the buffer and 15 to the spill. Once the
  // buffer is full this is 0 and later writes go wholly to the spill, which keeps the bytes in
  // order.
  const uint32_t here = std::min<uint32_t>(length, kLZBufferSize - m_buffered);
  std::memcpy(m_buffer + m_buffered, in, here);
  m_buffered = static_cast<uint16_t>(m_buffered + here);
  if (length > here) Spill()->Write(in + here, length - here);
  return 0;
}

int32_t CLZCompress::ReadInput(uint8_t* buffer, uint32_t size, void* me) {
  auto* self = static_cast<CLZCompress*>(me);
  uint32_t given = 0;
  // The seed is handed out alone, even if the request has room for more; data follows from the
  // next call on.
  if (self->m_mode == kLZSeeded && self->m_seedGiven < kLZSeedSize) {
    given = std::min(size, kLZSeedSize - self->m_seedGiven);
    std::memcpy(buffer, self->m_pSeed + self->m_seedGiven, given);
    self->m_seedGiven = static_cast<uint16_t>(self->m_seedGiven + given);
    return static_cast<int32_t>(given);
  }
  const uint32_t fromBuffer = std::min<uint32_t>(size, self->m_buffered - self->m_readPos);
  std::memcpy(buffer, self->m_buffer + self->m_readPos, fromBuffer);
  self->m_readPos = static_cast<uint16_t>(self->m_readPos + fromBuffer);
  given = fromBuffer;
  if (given < size && self->m_pOverflow)
    given += self->m_pOverflow->Read(buffer + given, size - given);
  return static_cast<int32_t>(given);
}

// While the marker is open, every byte is held against the compressed seed
// at the same place, across chunks: the first byte that differs (or the end
// of the output, or the seed's end) settles the marker, and only the output
// from there on is stored.
int32_t CLZCompress::WriteOutput(const uint8_t* buffer, uint32_t size, void* me) {
  auto* self = static_cast<CLZCompress*>(me);
  const uint32_t seedLength = self->m_compressedSize;
  if (seedLength != 0 && self->m_marker == 255) {
    const uint32_t overlap = std::min(size, seedLength - self->m_produced);
    const uint8_t* seed = self->m_pCompressedSeed + self->m_produced;
    uint32_t same = 0;
    while (same < overlap && buffer[same] == seed[same]) ++same;
    self->m_produced += same;
    // Example: the compressed seed has 300 bytes. A first chunk of 200 matches entirely and stores
    // nothing. A second of 150 is compared over 100 bytes and differs after 90, so m_produced is
    // 290, the marker is 10 and the remaining 60 bytes are stored. A full match gives marker 0.
    if (same < overlap || self->m_produced == seedLength) {
      const uint32_t marker = seedLength - self->m_produced;
      // Too little matched for the marker to express. The marker would have been the first byte
      // stored, so the blob is still empty and Flush can start over; returning 1 stops the
      // library.
      if (marker > kLZMaxMarker) {
        self->m_fGaveUp = true;
        return 1;
      }
      self->m_marker = static_cast<uint8_t>(marker);
      self->CReadWriteBlob::Write(self->m_marker);
    }
    buffer += same;
    size -= same;
    if (self->m_marker == 255) return 0;
  }
  if (size) self->CReadWriteBlob::Write(buffer, size);
  self->m_produced += size;
  return 0;
}

// Lets a second pass see the same bytes from the start, including those in the spill.
void CLZCompress::RewindInput() {
  m_seedGiven = 0;
  m_readPos = 0;
  m_produced = 0;
  m_marker = 255;
  m_fGaveUp = false;
  if (m_pOverflow) m_pOverflow->_MoveFirst();
}

// Returns false when the compressed seed could not be used, with nothing stored; library failures
// are thrown instead.
bool CLZCompress::Compress(uint32_t type) {
  RewindInput();
  int rc;
  {
    CLZWorkArea work;
    rc = plat::DclImplode(&ReadInput, &WriteOutput, work.Get(), this, type, kDictionary);
  }
  // Tested before rc, because stopping from the callback also makes the library return an error.
  if (m_fGaveUp) return false;
  if (rc != plat::kDclOk) CException::Throw(1, false, kPlaceLZCompress, kMsgLZKit, rc);
  if (m_compressedSize != 0 && m_marker == 255) {
    // All the output matched a prefix of the compressed seed.
    const uint32_t marker = m_compressedSize - m_produced;
    // The blob then consists of the marker alone: 295 matching bytes of a 300-byte compressed seed
    // store just the value 5.
    if (marker > kLZMaxMarker) return false;
    m_marker = static_cast<uint8_t>(marker);
    CReadWriteBlob::Write(m_marker);
  }
  return true;
}

void CLZCompress::Flush(uint32_t type) {
  if (m_fFlushFailed) CException::Throw(1, false, kPlaceLZFlushAgain, kMsgLZFlushFailed);
  // A second Flush after a successful compression must not compress again, so only the base blob
  // is flushed.
  if (m_mode == kLZPlain || m_fCompressed) {
    CReadWriteBlob::Flush();
    return;
  }
  if (type != plat::kDclBinary && type != plat::kDclAscii)
    CException::Throw(1, false, kPlaceLZCompress, kMsgLZKit,
                      static_cast<unsigned>(plat::kDclBadType));
  if (m_pOverflow) m_pOverflow->Flush();
  // From the first compressed byte on, the blob holds part of an output
  // that a second pass would follow rather than replace.
  try {
    if (!Compress(type)) {
      // Nothing was stored yet: the whole stream goes out without the seed.
      m_mode = kLZImplode;
      // With size 0 WriteOutput skips the marker logic, so the second pass cannot give up. A
      // reader must then use kLZImplode, the mode now in m_mode.
      m_compressedSize = 0;
      m_pSeed = m_pCompressedSeed = nullptr;
      if (!Compress(type)) ThrowDamaged(kPlaceLZCompress);
    }
  } catch (...) {
    // If nothing was stored, Flush may be tried again, as Compress rewinds its input.
    m_fFlushFailed = Written() != 0;
    throw;
  }
  // Set before the base flush, so that a retry after a failure there does not compress a second
  // time.
  m_fCompressed = true;
  CReadWriteBlob::Flush();
}

// Gives output size over input size, so 4000 bytes that shrink to 1000 yield 0.25. Neither the
// seed nor spilled bytes take part, and the read position is not moved, so it can be called before
// Flush. An empty buffer returns 1.0, which also avoids dividing by zero.
double CLZCompress::GetCompressionRatio(uint32_t type) {
  if (m_mode == kLZPlain || m_buffered == 0) return 1.0;
  RatioPass pass{m_buffer, m_buffered, 0, 0};
  int rc;
  {
    CLZWorkArea work;
    rc = plat::DclImplode(&RatioInput, &RatioOutput, work.Get(), &pass, type, kDictionary);
  }
  if (rc != plat::kDclOk) CException::Throw(1, false, kPlaceLZRatio, kMsgLZKit, rc);
  m_testInput = pass.size;
  m_testOutput = pass.output;
  return static_cast<double>(m_testOutput) / m_testInput;
}

// Turns a compressing stream into a plain one before Flush; returns 1 if it switched and 0 if it
// was plain already. The buffer is stored ahead of the spill to keep the order of writing, through
// the base Write because the class's own would put the bytes back into the buffer.
int CLZCompress::UseNoCompression() {
  if (m_mode == kLZPlain) return 0;
  if (m_fCompressed) CException::Throw(1, false, kPlaceLZNoCompression, kMsgBlobStored);
  CReadWriteBlob::Write(m_buffer, m_buffered);
  if (m_pOverflow) {
    m_pOverflow->Flush();
    CopyFrom(*m_pOverflow);
    delete m_pOverflow;
    m_pOverflow = nullptr;
  }
  m_buffered = 0;
  m_mode = kLZPlain;
  m_pSeed = m_pCompressedSeed = nullptr;
  m_compressedSize = 0;
  return 1;
}

// --- CLZUnCompress ---

CLZUnCompress::~CLZUnCompress() { DropOverflow(); }

void CLZUnCompress::DropOverflow() {
  delete m_pOverflow;
  m_pOverflow = nullptr;
}

// Expansion happens here in full, so damaged content throws from Construct rather than from a
// later Read. The compressed seed is not used after that.
void CLZUnCompress::Construct(CTransaction* transaction, VSTREAM_PARTITION partition,
                              const VHANDLE& handle, uint16_t mode, const uint8_t* compressedSeed,
                              uint16_t compressedSize, CTransaction* scratch) {
  CheckMode(mode);
  if (mode == kLZSeeded && compressedSize != 0 && !compressedSeed)
    CException::Throw(1, false, kPlaceLZSeed, kMsgLZNoSeed);
  DropOverflow();
  CReadWriteBlob::Construct(transaction, handle, partition);
  m_mode = mode;
  m_pCompressedSeed = mode == kLZSeeded ? compressedSeed : nullptr;
  m_compressedSize = mode == kLZSeeded ? compressedSize : 0;
  m_pScratch = scratch ? scratch : transaction;
  m_decompressed = 0;
  m_readPos = 0;
  if (mode != kLZPlain) Decompress();
}

int32_t CLZUnCompress::ReadInput(uint8_t* buffer, uint32_t size, void* me) {
  auto* self = static_cast<CLZUnCompress*>(me);
  const uint32_t seedLength = self->m_compressedSize;
  if (seedLength != 0 && self->m_marker == 255) {
    uint8_t marker;
    // The marker is the first stored byte. One above seedLength would make the subtractions below
    // wrap around.
    if (!self->CReadBlob::ReadForward(&marker) || marker > kLZMaxMarker || marker > seedLength) {
      self->m_fDamaged = true;
      return -1;
    }
    self->m_marker = marker;
  }
  // Rebuilds the omitted start: with a 300-byte compressed seed and marker 10, the first 290 bytes
  // come from the seed and the rest from the blob.
  if (seedLength != 0 && self->m_prefixConsumed < seedLength - self->m_marker) {
    const uint32_t n =
        std::min<uint32_t>(size, seedLength - self->m_marker - self->m_prefixConsumed);
    std::memcpy(buffer, self->m_pCompressedSeed + self->m_prefixConsumed, n);
    self->m_prefixConsumed = static_cast<uint16_t>(self->m_prefixConsumed + n);
    return static_cast<int32_t>(n);
  }
  // The base Read is named because the class's own serves expanded bytes.
  return static_cast<int32_t>(self->CReadBlob::Read(buffer, size));
}

int32_t CLZUnCompress::WriteOutput(const uint8_t* buffer, uint32_t size, void* me) {
  auto* self = static_cast<CLZUnCompress*>(me);
  // The expanded stream begins with the seed, which is not part of the content. It is dropped
  // across as many chunks as it spans, also when no compressed seed was given.
  if (self->m_mode == kLZSeeded && self->m_seedSkipped < kLZSeedSize) {
    const uint32_t drop = std::min(size, kLZSeedSize - self->m_seedSkipped);
    self->m_seedSkipped = static_cast<uint16_t>(self->m_seedSkipped + drop);
    buffer += drop;
    size -= drop;
  }
  const uint32_t here = std::min<uint32_t>(size, kLZBufferSize - self->m_decompressed);
  std::memcpy(self->m_buffer + self->m_decompressed, buffer, here);
  self->m_decompressed = static_cast<uint16_t>(self->m_decompressed + here);
  if (size > here) {
    if (!self->m_pOverflow) self->m_pOverflow = NewSpill(self->m_pScratch);
    self->m_pOverflow->Write(buffer + here, size - here);
  }
  return 0;
}

void CLZUnCompress::Decompress() {
  const bool ownLevel = m_pScratch != m_session.Transaction();
  // Declared outside the try block so that it is still alive while the handler drops the spill.
  std::optional<CASubTransaction> level;
  if (ownLevel) level.emplace(m_pScratch);
  m_marker = 255;
  m_prefixConsumed = 0;
  m_seedSkipped = 0;
  m_fDamaged = false;
  try {
    int rc;
    {
      CLZWorkArea work;
      rc = plat::DclExplode(&ReadInput, &WriteOutput, work.Get(), this);
    }
    // Checked before rc, since a refused marker also ends the library call with an error and would
    // be reported under the wrong place.
    if (m_fDamaged) ThrowDamaged(kPlaceLZMarker);
    if (rc != plat::kDclOk) ThrowDamaged(kPlaceLZDecompress);
    // Output that ended within the seed cannot be a complete stream.
    if (m_mode == kLZSeeded && m_seedSkipped < kLZSeedSize) ThrowDamaged(kPlaceLZShort);
    if (m_pOverflow) m_pOverflow->Flush();
  } catch (...) {
    // The spill's fragments go before the level that holds them.
    DropOverflow();
    m_decompressed = 0;
    throw;
  }
  m_readPos = 0;
  // The spill stays in use after this, for Read and SeekForward.
  if (level) level->Commit();
}

// With 30 bytes left in the buffer, a request for 100 takes those 30 and asks the spill for 70. A
// result below length means the content has ended.
uint32_t CLZUnCompress::Read(void* buffer, uint32_t length) {
  if (m_mode == kLZPlain) return CReadBlob::Read(buffer, length);
  uint8_t* out = static_cast<uint8_t*>(buffer);
  const uint32_t here = std::min<uint32_t>(length, m_decompressed - m_readPos);
  std::memcpy(out, m_buffer + m_readPos, here);
  m_readPos = static_cast<uint16_t>(m_readPos + here);
  uint32_t done = here;
  if (done < length && m_pOverflow) done += m_pOverflow->Read(out + done, length - done);
  return done;
}

// Moves through buffer and spill by the same steps as Read, so the two can be mixed freely;
// returns the distance actually skipped.
uint32_t CLZUnCompress::SeekForward(uint32_t length) {
  if (m_mode == kLZPlain) return CReadBlob::SeekForward(length);
  const uint32_t here = std::min<uint32_t>(length, m_decompressed - m_readPos);
  m_readPos = static_cast<uint16_t>(m_readPos + here);
  uint32_t done = here;
  if (done < length && m_pOverflow) done += m_pOverflow->SeekForward(length - done);
  return done;
}
