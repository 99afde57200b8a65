// CReadBlob reads a stored blob (a chain of variable-length records) with
// seeking: it is read once along its checked links (RecordReader), then
// handed out piece by piece. Its state tells whether the position stands in
// the blob's first fragment (2) and whether nothing is left to read (1).
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

#include "server3/storage/records.h"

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

}  // namespace v3
