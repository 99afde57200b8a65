// Blobs: byte streams stored as one variable-length record or a chain of
// them in a partition. CReadBlob reads a stored blob with seeking: it is
// read once along its checked links (RecordReader), then handed out piece
// by piece. Its state tells whether the position stands in the blob's first
// fragment (2) and whether nothing is left to read (1). CReadWriteBlob
// writes a new blob through a 4096-byte buffer cut into records as it fills
// (one record up to 4074 bytes, else 4068 + 4062 ... + the rest); Release
// frees a stored blob.
//
//   CReadWriteBlob w;
//   w.Construct(transaction, 0);
//   w.Write(text, n);
//   const VHandle h = w.Flush();
//   CBlob::Release(transaction, h, 0);
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

#include "server3/storage/records.h"
#include "server3/storage/vrtl.h"

namespace v3 {

class CReadBlob : public CHeapObject {
 public:
  enum : uint16_t { kAtEnd = 1, kAtFirst = 2 };
  CReadBlob() = default;
  void Construct(Transaction* transaction, VHandle handle, uint16_t partition);
  // Bytes copied; fewer only at the end of the blob.
  uint16_t Read(void* buffer, uint16_t length);
  // Bytes moved, stopping at the blob's ends.
  uint32_t SeekForward(uint32_t count);
  uint32_t SeekBackward(uint32_t count);
  uint32_t Size() const { return static_cast<uint32_t>(m_bytes.size()); }
  uint32_t Position() const { return m_position; }
  uint16_t State() const;
  VHandle Handle() const { return m_handle; }
  uint16_t Partition() const { return m_partition; }

 private:
  std::vector<uint8_t> m_bytes;
  std::vector<size_t> m_fragments;
  uint32_t m_position = 0;
  VHandle m_handle;
  uint16_t m_partition = 0;
};

class CBlob {
 public:
  // Frees the stored blob at `h` (nothing for the null handle). A handle
  // that names no stored blob start (one released already, a block inside
  // a blob, a page of another kind) raises a corrupt structure (code 1,
  // message 4194) and frees nothing.
  static void Release(Transaction* transaction, VHandle h, uint16_t partition);
  // The blob at `source` (read in `from`) copied into a new blob of `to`
  // in the same partition; the null handle for a null source. A source that
  // `from` does not hold as a blob is refused as damage.
  static VHandle Copy(Transaction* from, VHandle source, Transaction* to, uint16_t partition);
};

class CReadWriteBlob : public CHeapObject {
 public:
  CReadWriteBlob() = default;
  // An unfinished blob (never flushed) is discarded.
  ~CReadWriteBlob();
  CReadWriteBlob(const CReadWriteBlob&) = delete;
  CReadWriteBlob& operator=(const CReadWriteBlob&) = delete;

  void Construct(Transaction* transaction, uint16_t partition);
  void Write(const void* bytes, size_t length);
  // Appends the rest of `source`, or `count` bytes of it at most.
  void CopyFrom(CReadBlob& source);
  void CopyFrom(CReadBlob& source, uint32_t count);
  // Writes out what is buffered and answers the blob's handle (a blob of 0
  // bytes is one record of 0 bytes).
  VHandle Flush();
  // Bytes written so far.
  uint32_t Size() const { return m_size; }

 private:
  void FlushNewPage();
  void Discard() noexcept;

  Transaction* m_transaction = nullptr;
  CVRTLTransServerSession* m_session = nullptr;
  uint16_t m_partition = 0;
  std::vector<uint8_t> m_buffer;
  size_t m_used = 0;
  uint32_t m_size = 0;
  VRTLLOCK m_lock;
  VHandle m_handle;
  bool m_flushed = false;
};

// A resource's bytes stored as a blob of the resource partition (1): as
// they are, or through the resource coder.
VHandle StoreResource(Transaction* t, const uint8_t* data, size_t n, bool compress);
// A value list stored as a blob of the text partition (0).
VHandle StoreList(Transaction* t, const std::vector<uint32_t>& values);

}  // namespace v3
