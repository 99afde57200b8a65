/*
 * Reads, writes, copies and frees byte strings that are stored as a single record or as a chain of
 * blocks, named by a handle whose page 0 means no blob. Reading loads the whole blob at once and
 * then moves a position within memory. Writing gathers bytes in a page-sized buffer, puts out
 * blocks as it fills, and ends with Flush, which picks the layout and returns the handle. A writer
 * destroyed before Flush frees the blocks it has stored. The storing functions at the end run
 * encoded or plain data through such a writer.
 */
#include "server3/storage/blob.h"

#include <algorithm>
#include <cstring>
#include <memory>

#include "server3/storage/storageerrors.h"
#include "server3/storage/streams.h"
#include "shared/exception.h"

namespace v3 {

void CReadBlob::Construct(Transaction* transaction, VHandle handle, uint16_t partition) {
  m_handle = handle;
  m_partition = partition;
  m_position = 0;
  m_fragments.clear();
  m_bytes =
      handle.page ? RecordReader(*transaction).Read(handle, &m_fragments) : std::vector<uint8_t>();
  // State reads front(), so there must be a fragment even for an empty blob.
  if (m_fragments.empty()) m_fragments.push_back(m_bytes.size());
}

uint16_t CReadBlob::State() const {
  uint16_t state = 0;
  // With fragments of 100 and 50 bytes, position 99 counts as first and 100 does not. A lone
  // fragment of 100 counts as first even at 100, together with kAtEnd.
  if (m_position <= m_fragments.front() &&
      (m_position < m_fragments.front() || m_fragments.size() == 1))
    state |= kAtFirst;
  if (m_position >= m_bytes.size()) state |= kAtEnd;
  return state;
}

uint16_t CReadBlob::Read(void* buffer, uint16_t length) {
  // Cut to the bytes left, so a short or zero count tells the caller that the end is reached.
  const auto n = static_cast<uint16_t>(std::min<size_t>(length, m_bytes.size() - m_position));
  if (n) std::memcpy(buffer, m_bytes.data() + m_position, n);
  m_position += n;
  return n;
}

uint32_t CReadBlob::SeekForward(uint32_t count) {
  const auto n = static_cast<uint32_t>(std::min<size_t>(count, m_bytes.size() - m_position));
  m_position += n;
  return n;
}

uint32_t CReadBlob::SeekBackward(uint32_t count) {
  const uint32_t n = std::min(count, m_position);
  m_position -= n;
  return n;
}

// ---- Writing and freeing -----------------------------------------------------

void CBlob::Release(Transaction* transaction, VHandle h, uint16_t partition) {
  if (h.page == 0) return;
  CVRTLTransServerSession session(transaction);
  try {
    VRTL_Free(&session, partition, h);
  } catch (const CException& e) {
    // Only a handle that names no used first block is a blob released
    // twice; damage further down the chain and a failing read or write are
    // reported as themselves.
    if (e.GetPosition() != kPlaceRecNotHead) throw;
    CException::Throw(1, false, kPlaceBlobFreed, kMsgStructureCorrupt,
                      static_cast<unsigned long>(h.page));
  }
}

VHandle CBlob::Copy(Transaction* from, VHandle source, Transaction* to, uint16_t partition) {
  if (source.page == 0) return {};
  CReadBlob in;
  try {
    in.Construct(from, source, partition);
  } catch (const CException& e) {
    // Type 1 errors are reported as a bad source handle; others pass unchanged. The source is read
    // in full before the target is begun, so a bad handle stores nothing.
    if (e.GetType() != 1) throw;
    CException::Throw(1, false, kPlaceBlobOtherFile, kMsgStructureCorrupt,
                      static_cast<unsigned long>(source.page));
  }
  CReadWriteBlob out;
  out.Construct(to, partition);
  out.CopyFrom(in);
  return out.Flush();
}

CReadWriteBlob::~CReadWriteBlob() {
  if (!m_flushed) Discard();
  delete m_session;
}

void CReadWriteBlob::Construct(Transaction* transaction, uint16_t partition) {
  m_transaction = transaction;
  m_session = new CVRTLTransServerSession(transaction);
  if (!m_session) CException::Throw(1, false, kPlaceTransMemory, kMsgOutOfMemory);
  m_partition = partition;
  m_buffer.assign(kPageSize, 0);
  m_used = 0;
  m_size = 0;
  m_handle = {};
  m_flushed = false;
}

void CReadWriteBlob::Write(const void* bytes, size_t length) {
  const auto* p = static_cast<const uint8_t*>(bytes);
  while (length) {
    const size_t n = std::min(length, m_buffer.size() - m_used);
    std::memcpy(m_buffer.data() + m_used, p, n);
    m_used += n;
    m_size += static_cast<uint32_t>(n);
    p += n;
    length -= n;
    // Flushing as soon as the buffer is full leaves room for the next round of the loop.
    if (m_used == m_buffer.size()) FlushNewPage();
  }
}

void CReadWriteBlob::CopyFrom(CReadBlob& source) { CopyFrom(source, UINT32_MAX); }

void CReadWriteBlob::CopyFrom(CReadBlob& source, uint32_t count) {
  uint8_t chunk[4096];
  while (count) {
    const auto want = static_cast<uint16_t>(std::min<uint32_t>(count, sizeof chunk));
    const uint16_t got = source.Read(chunk, want);
    Write(chunk, got);
    count -= got;
    // A short read means the source has ended; with a count of UINT32_MAX this is what stops the
    // loop.
    if (got < want) break;
  }
}

void CReadWriteBlob::FlushNewPage() {
  const size_t piece = m_handle.page ? kBlobMiddlePiece : kBlobFirstPiece;
  if (m_handle.page) {
    VRTL_NextAlloc(m_session, m_partition, m_buffer.data(), piece, &m_lock);
  } else {
    VRTL_FirstAlloc(m_session, m_partition, m_buffer.data(), piece, &m_lock);
    m_handle = m_lock.Handle();
  }
  // A block takes less than the buffer holds, so the rest moves to the front and begins the next
  // piece.
  std::memmove(m_buffer.data(), m_buffer.data() + piece, m_used - piece);
  m_used -= piece;
}

VHandle CReadWriteBlob::Flush() {
  // A second call stores nothing and returns the same handle.
  if (m_flushed) return m_handle;
  if (m_handle.page) {
    // The rest may be too long for the closing block, so one middle block goes out first.
    if (m_used > kBlobFirstPiece) {
      VRTL_NextAlloc(m_session, m_partition, m_buffer.data(), kBlobMiddlePiece, &m_lock);
      std::memmove(m_buffer.data(), m_buffer.data() + kBlobMiddlePiece, m_used - kBlobMiddlePiece);
      m_used -= kBlobMiddlePiece;
    }
    // Closes a chain already begun. Without one, data above kRecordMaxPiece becomes a first and a
    // last block, and shorter data, even none, a single record.
    VRTL_LastAlloc(m_session, m_partition, m_buffer.data(), m_used, &m_lock);
  } else if (m_used > kRecordMaxPiece) {
    VRTL_FirstAlloc(m_session, m_partition, m_buffer.data(), kBlobFirstPiece, &m_lock);
    m_handle = m_lock.Handle();
    VRTL_LastAlloc(m_session, m_partition, m_buffer.data() + kBlobFirstPiece,
                   m_used - kBlobFirstPiece, &m_lock);
  } else {
    VRTL_Alloc(m_session, m_partition, m_buffer.data(), m_used, &m_handle);
  }
  m_used = 0;
  m_buffer.clear();
  m_buffer.shrink_to_fit();
  m_flushed = true;
  return m_handle;
}

// Runs from the destructor, so errors are swallowed. The block held by m_lock is unlocked before
// the chain is freed.
void CReadWriteBlob::Discard() noexcept {
  if (!m_session) return;
  try {
    VRTL_Unlock(m_session, &m_lock);
    if (m_handle.page) {
      // The chain so far ends in a zero next link: it reads as a blob.
      VRTL_Free(m_session, m_partition, m_handle);
    }
  } catch (...) {
  }
  m_handle = {};
}

VHandle StoreResource(Transaction* t, const uint8_t* data, size_t n, bool compress) {
  CReadWriteBlob w;
  w.Construct(t, 1);
  if (compress) {
    auto encoder = std::make_unique<ResourceEncoder>();
    encoder->Write(data, n);
    // Refers to bytes inside the encoder, so they are written while it still exists.
    const std::vector<uint8_t>& stored = encoder->Flush();
    w.Write(stored.data(), stored.size());
  } else {
    w.Write(data, n);
  }
  return w.Flush();
}

VHandle StoreList(Transaction* t, const std::vector<uint32_t>& values) {
  ListWriter list;
  for (uint32_t v : values) list.Write(v);
  const std::vector<uint8_t>& stored = list.Flush();
  CReadWriteBlob w;
  w.Construct(t, 0);
  w.Write(stored.data(), stored.size());
  return w.Flush();
}

}  // namespace v3
