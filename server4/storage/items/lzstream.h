// Compressed streams: blobs that hold their bytes plain (mode 0), as one DCL
// implode stream (mode 1), or as the implode stream of a 2048-byte seed text
// followed by the bytes, with the part that equals the seed's own compressed
// form left out (mode 2). doc/lz-stream.md gives the stored forms.
//
// CLZCompress collects what it is given (4096 bytes in memory, the rest in a
// spill blob of a scratch transaction) and compresses it all when flushed;
// CLZUnCompress decompresses a stored stream whole when constructed (the
// same split between memory and a spill blob) and then serves reads and
// forward seeks. Both are blobs of one task. Every implode and explode runs
// under the library's compression mutex over the library's work area.
//
// The corpus owns the seed, its compressed form and the scratch transaction;
// callers hand them in, so these classes know nothing above the storage.
#pragma once

#include <cstdint>
#include <optional>

#include "server4/storage/items/blob.h"
#include "server4/storage/trans/transaction.h"

// Compression modes, stored by the caller beside the blob's handle.
enum : uint16_t {
  kLZPlain = 0,
  kLZImplode = 1,
  kLZSeeded = 2,
};

// Bytes of seed text a seeded stream is compressed behind.
constexpr uint32_t kLZSeedSize = 2048;
// Bytes each side holds in memory before spilling into a blob.
constexpr uint32_t kLZBufferSize = 4096;
// Largest marker a seeded stream can store: 255 means "not decided yet"
// while writing and is refused while reading.
constexpr uint8_t kLZMaxMarker = 254;

class CLZCompress : public CReadWriteBlob {
 public:
  CLZCompress() = default;
  ~CLZCompress();

  // Starts a new blob in `partition` of `transaction`. Mode 2 needs the seed
  // text (kLZSeedSize bytes), its compressed form and that form's length;
  // the other modes ignore them. The spill blob goes into the "UNKNOWN"
  // partition of `scratch` (the stream's own transaction when null).
  void Construct(CTransaction* transaction, VSTREAM_PARTITION partition, uint16_t mode,
                 const uint8_t* seed, const uint8_t* compressedSeed, uint16_t compressedSize,
                 CTransaction* scratch = nullptr);
  // Appends bytes; returns 0.
  int Write(const void* buffer, uint32_t length);
  // Compresses everything written with implode type `type` (0 binary,
  // 1 text) and dictionary 4096, and stores the blob. A seeded stream whose
  // output leaves the compressed seed too early for the marker (type other
  // than the seed's, a seed compressed elsewhere) is stored in mode 1
  // instead: callers store GetMode() after the flush. A flush that failed
  // part of the way left part of its output in the blob: the stream then
  // refuses every further flush and write (code 1, message 6944) instead of
  // appending a second output to the first.
  void Flush(uint32_t type);
  // Compressed bytes per input byte of the first kLZBufferSize bytes
  // written, compressed alone with `type`; 1.0 in mode 0 and with nothing
  // written. Stores nothing and leaves the stream as it was.
  double GetCompressionRatio(uint32_t type);
  // Stores everything written so far plain and makes the stream mode 0 from
  // now on; 0 when it already was.
  int UseNoCompression();
  uint16_t GetMode() const { return m_mode; }
  // Bytes written past the memory buffer, into the spill blob.
  uint32_t Spilled() const { return m_pOverflow ? m_pOverflow->Written() : 0; }

 private:
  static int32_t ReadInput(uint8_t* buffer, uint32_t size, void* me);
  static int32_t WriteOutput(const uint8_t* buffer, uint32_t size, void* me);
  // One implode pass over the seed (mode 2), the buffer and the spill blob.
  // False when a seeded pass gave up on the marker.
  bool Compress(uint32_t type);
  void RewindInput();
  CReadWriteBlob* Spill();
  // Deletes the spill blob and ends its level of the scratch transaction.
  void DropSpill();

  uint16_t m_buffered = 0;
  uint8_t m_buffer[kLZBufferSize];
  CReadWriteBlob* m_pOverflow = nullptr;
  uint16_t m_mode = kLZPlain;
  uint16_t m_seedGiven = 0;  // seed bytes handed to the compressor
  uint32_t m_produced = 0;   // compressed bytes produced by this pass
  uint16_t m_readPos = 0;
  std::optional<CASubTransaction> m_subTrans;
  const uint8_t* m_pSeed = nullptr;
  const uint8_t* m_pCompressedSeed = nullptr;
  uint16_t m_compressedSize = 0;
  uint8_t m_marker = 255;
  bool m_fGaveUp = false;  // this pass found the marker past kLZMaxMarker
  bool m_fCompressed = false;
  bool m_fFlushFailed = false;  // a compressing flush raised part of the way
  CTransaction* m_pScratch = nullptr;
  uint32_t m_testInput = 0;
  uint32_t m_testOutput = 0;
};

class CLZUnCompress : public CReadWriteBlob {
 public:
  CLZUnCompress() = default;
  ~CLZUnCompress();

  // Opens the stored blob `handle` of `partition`; modes 1 and 2 are
  // decompressed at once, mode 2 with the compressed seed the stream was
  // written against. A damaged stream raises code 1, message 6940. The spill
  // blob goes into the "UNKNOWN" partition of `scratch` (the stream's own
  // transaction when null).
  void Construct(CTransaction* transaction, VSTREAM_PARTITION partition, const VHANDLE& handle,
                 uint16_t mode, const uint8_t* compressedSeed, uint16_t compressedSize,
                 CTransaction* scratch = nullptr);
  // Copies up to `length` bytes from the read position; returns the count.
  uint32_t Read(void* buffer, uint32_t length);
  // Skips up to `length` bytes; returns the count skipped.
  uint32_t SeekForward(uint32_t length);
  uint16_t GetMode() const { return m_mode; }
  // Decompressed bytes past the memory buffer, held in the spill blob.
  uint32_t Spilled() const { return m_pOverflow ? m_pOverflow->Written() : 0; }

 private:
  static int32_t ReadInput(uint8_t* buffer, uint32_t size, void* me);
  static int32_t WriteOutput(const uint8_t* buffer, uint32_t size, void* me);
  void Decompress();
  void DropOverflow();

  uint16_t m_decompressed = 0;
  uint8_t m_buffer[kLZBufferSize];
  CReadWriteBlob* m_pOverflow = nullptr;
  uint16_t m_mode = kLZPlain;
  uint16_t m_prefixConsumed = 0;
  uint16_t m_readPos = 0;
  uint16_t m_seedSkipped = 0;
  const uint8_t* m_pCompressedSeed = nullptr;
  uint16_t m_compressedSize = 0;
  uint8_t m_marker = 255;
  bool m_fDamaged = false;  // the marker or the seed's length does not fit
  CTransaction* m_pScratch = nullptr;
};
