// Resource streams: the bytes of a resource (an embedded object, a property
// value, a style record) kept as one blob of the "Resource" partition of a
// transaction. A CResource reads an existing blob through a decompressor or
// writes a new one through a compressor. A write stream decides once, after
// its first 4096 bytes or when it is flushed, whether compression pays: data
// that do not shrink below 0.8 of their size are stored as they are.
//
// CResourceItem is a resource item together with the stream open on it; the
// corpus's resource operations open, use and close the stream through it.
#pragma once

#include <cstdint>

#include "server4/objects/itemkinds.h"
#include "server4/storage/items/lzstream.h"
#include "server4/storage/trans/transaction.h"
#include "server4/storage/values/crpid.h"
#include "shared/heap.h"

// Where Seek counts from.
enum RESOURCESEEK : uint16_t {
  kResourceSeekSet = 0,
  kResourceSeekCurrent = 1,
};

class CResource : public CHeapObject {
 public:
  enum : uint16_t { kRead = 1, kWrite = 2, kFailed = 8 };
  // The compression level below this ratio of compressed to plain bytes is
  // kept; at or above it the stream goes on uncompressed.
  static constexpr double kKeepRatio = 0.8;
  // Bytes written before the ratio is looked at.
  static constexpr uint32_t kRatioProbe = 4096;

  CResource() = default;
  ~CResource();
  CResource(const CResource&) = delete;
  CResource& operator=(const CResource&) = delete;

  // Read mode over the stored blob `handle` of partition 1 of `transaction`,
  // stored at `level` (0 plain, 1 compressed). `id` is not used. What the
  // coder holds beyond its memory goes into `scratch` (the stream's own
  // transaction when null, which must then be writeable).
  void readConstruct(CTransaction* transaction, const VHANDLE* handle, const tagCRPID& id,
                     uint16_t level, CTransaction* scratch = nullptr);
  // Write mode into a new blob of partition 1 of `transaction` at `level`;
  // `checkRatio` asks for the one-time compression check. `id` is not used.
  void writeConstruct(CTransaction* transaction, const tagCRPID& id, uint16_t level, int checkRatio,
                      CTransaction* scratch = nullptr);

  // The bytes delivered from the read position (at most `length`).
  uint32_t Read(unsigned char* buffer, uint32_t length);
  // Moves the read position to `offset` (from the start, or from the
  // position); a target behind the position restarts decompression from the
  // start. Returns the new position, at most the end of the data.
  uint32_t Seek(int32_t offset, RESOURCESEEK mode);
  uint32_t ReadAt(uint32_t offset, unsigned char* buffer, uint32_t length);
  // Appends bytes; a zero length makes a pending compression check.
  void Write(const unsigned char* buffer, uint32_t length);
  // The last compression check, then the compressor stores the blob.
  void Flush();
  // Copies up to `length` bytes read from `source`; returns the count.
  uint32_t CopyFrom(CResource& source, uint32_t length);

  bool IsRead() const { return (m_Mode & kRead) != 0; }
  bool IsWrite() const { return (m_Mode & kWrite) != 0; }
  bool IsError() const { return (m_Mode & kFailed) != 0; }
  void SetError() { m_Mode = static_cast<uint16_t>(m_Mode | kFailed); }

  uint32_t GetBytesWritten() const { return m_Written; }
  uint32_t GetPosition() const { return m_Position; }
  // The level the data are stored at: 0 after the switch to plain storage.
  uint16_t GetCompression() const { return m_Level; }
  // The blob a write stream stores into.
  void GetHandle(VHANDLE& out) const;
  // 1: the new blob is freed with the stream; 0: it stays.
  void setRelease(int release);

 private:
  // Restarts the decompressor at the start of the data.
  void StartReading();
  uint32_t SeekTo(uint32_t target);

  CReadWriteBlob* m_Coder = nullptr;  // a CLZUnCompress or a CLZCompress
  uint32_t m_Written = 0;
  uint32_t m_Position = 0;
  uint16_t m_Mode = 0;
  uint16_t m_Level = 0;
  CTransaction* m_Transaction = nullptr;
  uint16_t m_CheckRatio = 0;
  VHANDLE m_BlobHandle{};
  CTransaction* m_pScratch = nullptr;
};

// A resource item and the stream open on it (null when closed). The item's
// flags word is kept in m_shortValue (bit 0: stored compressed) and its size
// in m_value.
class CResourceItem : public CBResource {
 public:
  enum : uint16_t { kFlagCompressed = 1 };

  CResourceItem() = default;
  explicit CResourceItem(CTransaction* transaction) : CBResource(transaction) {}
  ~CResourceItem() { DeleteStream(); }
  CResourceItem(const CResourceItem&) = delete;
  CResourceItem& operator=(const CResourceItem&) = delete;

  CResource* GetStream() const { return m_pStream; }
  // Takes the stream (the one held before is deleted).
  void SetStream(CResource* stream);
  void DeleteStream();

  uint32_t GetSize() const { return m_value; }
  bool IsCompressed() const { return (m_shortValue & kFlagCompressed) != 0; }

 private:
  CResource* m_pStream = nullptr;
};
