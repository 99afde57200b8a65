// Blobs: byte streams of any length stored in a transaction as one chained
// variable-length item. CReadBlob reads a stored blob forward and backward
// (bytes, blocks, compressed numbers); CReadWriteBlob writes a new one through
// a 4096-byte buffer. A blob object holds at most one fragment's page and is
// used by one task; destroying an unflushed write blob frees what it stored.
#pragma once

#include <cstdint>

#include "server4/storage/items/vpage.h"
#include "shared/heap.h"

constexpr unsigned kBlobOnly = 4074;    // data bytes of a blob's only fragment
constexpr unsigned kBlobFirst = 4068;   // of the first of several
constexpr unsigned kBlobMiddle = 4062;  // of a middle one
constexpr unsigned kBlobBuffer = 4096;

class CBlob : public CHeapObject {
 public:
  CBlob() = default;
  ~CBlob();
  CBlob(const CBlob&) = delete;
  CBlob& operator=(const CBlob&) = delete;

  void setRelease(int release) { m_fRelease = release != 0; }
  const VHANDLE& getHandle() const { return m_handle; }
  // Frees every fragment of a stored blob.
  static void Release(CTransaction* transaction, const VHANDLE& handle, VSTREAM_PARTITION partition);

 protected:
  void Bind(CTransaction* transaction, VSTREAM_PARTITION partition);
  void Unlock();

  uint8_t* m_pPosition = nullptr;
  uint8_t* m_pFragment = nullptr;
  uint16_t m_fragmentLength = 0;
  VRTLLOCK m_lock{};
  CVRTLTransServerSession m_session;
  VSTREAM_PARTITION m_partition = kPartUnknown;
  CVStreamHandle m_handle;
  bool m_fRelease = false;
};

class CReadBlob : public CBlob {
 public:
  enum : uint16_t { kAtEnd = 1, kAtStart = 2 };

  void Construct(CTransaction* transaction, const VHANDLE& handle, VSTREAM_PARTITION partition);
  uint32_t Read(void* buffer, uint32_t count);
  int ReadForward(uint8_t* byte);
  int ReadForward(uint32_t* value);
  int ReadBackward(uint8_t* byte);
  int ReadBackward(uint32_t* value);
  uint32_t SeekForward(uint32_t count);
  uint32_t SeekBackward(uint32_t count);
  uint32_t Size();
  bool _MoveFirst(int check = 1);
  bool MoveNext(int check = 1);
  bool MovePrev(int check = 1);
  uint16_t State() const { return m_state; }

 protected:
  bool AtFragmentEnd() const { return m_pPosition >= m_pFragment + m_fragmentLength; }
  // Locks a fragment, turning a changed-on-disk failure into the blob's own.
  uint8_t* LockFragment(bool first, bool next, int check, int* length, uint16_t position);

  uint16_t m_state = kAtEnd | kAtStart;
};

class CReadWriteBlob : public CReadBlob {
 public:
  ~CReadWriteBlob();

  // A new, empty blob.
  void Construct(CTransaction* transaction, VSTREAM_PARTITION partition);
  // A stored blob, for reading only.
  void Construct(CTransaction* transaction, const VHANDLE& handle, VSTREAM_PARTITION partition);
  int Write(const void* bytes, uint32_t count);
  int Write(uint8_t byte);
  int Write(uint32_t value);
  // Appends up to `count` bytes read from `source` (all when 2^32 - 1).
  void CopyFrom(CReadBlob& source, uint32_t count = 0xFFFFFFFFu);
  void Flush();
  uint32_t Written() const { return m_written; }

  static void copyBlob(CTransaction* source, CTransaction* target, VHANDLE* out,
                       const VHANDLE& handle, VSTREAM_PARTITION sourcePartition,
                       VSTREAM_PARTITION targetPartition);
  static void MoveBlob(CTransaction* source, CTransaction* target, VHANDLE* out,
                       const VHANDLE& handle, VSTREAM_PARTITION sourcePartition,
                       VSTREAM_PARTITION targetPartition, int release);

 private:
  void StoreFront(unsigned count, bool last);

  uint8_t* m_pBuffer = nullptr;
  bool m_fFlushed = true;
  bool m_fStored = false;  // a first fragment exists
  uint32_t m_written = 0;
};
