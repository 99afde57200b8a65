/*
 * Reads and writes byte streams split over a chain of fragments. A reader keeps one fragment
 * locked with a pointer into it; reads and seeks use up that fragment, then MoveNext or MovePrev
 * locks the neighbour. A writer gathers bytes in a buffer, from whose front StoreFront cuts
 * fragments as it fills. Flush stores the rest as the last fragment, after which the blob can only
 * be read. Construct must come first, and a new blob's handle is complete only after Flush.
 */
#include "server4/storage/items/blob.h"

#include <algorithm>
#include <cstring>

#include "server4/storage/storageerrors.h"
#include "server4/storage/values/compress.h"
#include "server4/storage/items/elements.h"
#include "shared/exception.h"

// --- CBlob ---

CBlob::~CBlob() {
  // The lock goes first, since the release below frees the fragment it may be on.
  Unlock();
  if (m_fRelease && !m_handle.IsNull() && m_session.Transaction()) {
    try {
      Release(m_session.Transaction(), m_handle, m_partition);
    } catch (const CException&) {
      // The fragments stay for the enclosing transaction's rollback.
    }
  }
}

void CBlob::Bind(CTransaction* transaction, VSTREAM_PARTITION partition) {
  // The old lock must be given back while m_session and m_partition still describe where it was
  // taken.
  Unlock();
  m_session.Construct(transaction);
  m_partition = partition;
  m_handle.SetNull();
  m_pPosition = m_pFragment = nullptr;
  m_fragmentLength = 0;
}

void CBlob::Unlock() {
  if (m_lock.pAddress) {
    VRTL_Unlock(&m_session, m_partition, m_lock);
    m_lock.pAddress = nullptr;
  }
}

void CBlob::Release(CTransaction* transaction, const VHANDLE& handle, VSTREAM_PARTITION partition) {
  if (handle.page == 0) return;
  CVRTLTransServerSession session(transaction);
  VRTL_Free(&session, partition, handle);
}

// --- CReadBlob ---

void CReadBlob::Construct(CTransaction* transaction, const VHANDLE& handle,
                          VSTREAM_PARTITION partition) {
  Bind(transaction, partition);
  m_handle = handle;
  m_state = kAtEnd | kAtStart;
  if (!m_handle.IsNull()) _MoveFirst();
}

uint8_t* CReadBlob::LockFragment(bool first, bool next, int check, int* length,
                                 uint16_t position) {
  // Noted before the call, which gets m_lock by pointer and could change it before failing.
  const uint32_t page = first ? m_handle.Get().page : m_lock.vh.page;
  try {
    if (first) {
      Unlock();
      m_lock = VRTLLOCK{m_handle.Get(), 0, nullptr};
      return VRTL_Lock(&m_session, m_partition, &m_lock, length, check);
    }
    return next ? VRTL_LockNext(&m_session, m_partition, &m_lock, length, check)
                : VRTL_LockPrev(&m_session, m_partition, &m_lock, length, check);
  } catch (const CException& e) {
    // The null address tells Unlock that there is nothing to give back.
    if (first) m_lock.pAddress = nullptr;
    if (e.GetType() != 7) throw;
    CException::Throw(7, false, position, kMsgChangedOnDisk, page);
  }
}

bool CReadBlob::_MoveFirst(int check) {
  if (m_handle.IsNull()) {
    m_state = kAtEnd | kAtStart;
    return false;
  }
  // While the first fragment is still locked, going back to the start needs no new lock.
  if (!m_lock.pAddress || !(m_lock.vh == m_handle.Get())) {
    int length;
    m_pFragment = LockFragment(true, false, check, &length, kPlaceBlobFirst);
    m_fragmentLength = static_cast<uint16_t>(length);
  }
  m_pPosition = m_pFragment;
  m_state = m_fragmentLength ? kAtStart : (kAtStart | kAtEnd);
  return true;
}

bool CReadBlob::MoveNext(int check) {
  if (!m_lock.pAddress) return false;
  int length;
  uint8_t* data = LockFragment(false, true, check, &length, kPlaceBlobNext);
  if (!data) {
    // The position goes just behind the last byte, so that reading backward can start from here.
    m_pPosition = m_pFragment + m_fragmentLength;
    m_state = kAtEnd;
    return false;
  }
  m_pFragment = m_pPosition = data;
  m_fragmentLength = static_cast<uint16_t>(length);
  m_state = 0;
  return true;
}

bool CReadBlob::MovePrev(int check) {
  if (!m_lock.pAddress) return false;
  int length;
  uint8_t* data = LockFragment(false, false, check, &length, kPlaceBlobPrev);
  if (!data) {
    m_pPosition = m_pFragment;
    m_state = kAtStart;
    return false;
  }
  m_pFragment = data;
  m_fragmentLength = static_cast<uint16_t>(length);
  m_pPosition = length ? data + length - 1 : data;
  m_state = 0;
  return true;
}

int CReadBlob::ReadForward(uint8_t* byte) {
  if (!m_lock.pAddress) return 0;
  // A loop rather than one test, because a fragment may be empty.
  while (AtFragmentEnd()) {
    if (!MoveNext()) return 0;
  }
  *byte = *m_pPosition++;
  // Reading the final byte also leaves state 0; kAtEnd comes with the next attempt, when MoveNext
  // finds no fragment.
  m_state = 0;
  return 1;
}

int CReadBlob::ReadBackward(uint8_t* byte) {
  if (!m_lock.pAddress) return 0;
  while (m_pPosition <= m_pFragment) {
    if (!MovePrev()) return 0;
    // MovePrev stands on the last byte; reading backward steps onto it.
    m_pPosition = m_pFragment + m_fragmentLength;
  }
  *byte = *--m_pPosition;
  m_state = 0;
  return 1;
}

// Gathers bytes until one has its high bit clear, then decodes them together. A blob that ends
// before the first byte gives 0; one that ends inside a number raises.
int CReadBlob::ReadForward(uint32_t* value) {
  uint8_t form[kMaxCompressed32];
  unsigned n = 0;
  uint8_t b;
  do {
    if (!ReadForward(&b)) {
      if (n == 0) return 0;
      ThrowDamagedItem(kPlaceBlobNumber);
    }
    // Tested before the store, so that a long run of high-bit bytes cannot write past the array.
    if (n == kMaxCompressed32) ThrowDamagedItem(kPlaceBlobNumber);
    form[n++] = b;
  } while (b & 0x80);
  Decompress(*value, form);
  return 1;
}

// Fills the array from its end, since the last byte arrives first. With 05 81 02 before the
// position, 02 is taken and 81 joins it, its high bit being set; 05 has that bit clear and ends an
// earlier number, so the position steps forward over it again. Decompress gets 81 02.
int CReadBlob::ReadBackward(uint32_t* value) {
  uint8_t form[kMaxCompressed32];
  unsigned n = 0;
  uint8_t b;
  if (!ReadBackward(&b)) return 0;
  form[kMaxCompressed32 - ++n] = b;
  for (;;) {
    if (!ReadBackward(&b)) break;
    if (!(b & 0x80)) {
      SeekForward(1);  // the last byte of the number before
      break;
    }
    if (n == kMaxCompressed32) ThrowDamagedItem(kPlaceBlobNumber);
    form[kMaxCompressed32 - ++n] = b;
  }
  Decompress(*value, form + kMaxCompressed32 - n);
  return 1;
}

uint32_t CReadBlob::Read(void* buffer, uint32_t count) {
  uint8_t* out = static_cast<uint8_t*>(buffer);
  uint32_t done = 0;
  if (!m_lock.pAddress) return 0;
  while (done < count) {
    // An empty fragment makes the step 0, and the next round moves on.
    if (AtFragmentEnd() && !MoveNext()) break;
    const uint32_t here = std::min<uint32_t>(
        count - done, static_cast<uint32_t>(m_pFragment + m_fragmentLength - m_pPosition));
    std::memcpy(out + done, m_pPosition, here);
    m_pPosition += here;
    done += here;
    if (here) m_state = 0;
  }
  return done;
}

uint32_t CReadBlob::SeekForward(uint32_t count) {
  uint32_t done = 0;
  if (!m_lock.pAddress) return 0;
  while (done < count) {
    if (AtFragmentEnd() && !MoveNext()) break;
    const uint32_t here = std::min<uint32_t>(
        count - done, static_cast<uint32_t>(m_pFragment + m_fragmentLength - m_pPosition));
    m_pPosition += here;
    done += here;
  }
  return done;
}

uint32_t CReadBlob::SeekBackward(uint32_t count) {
  uint32_t done = 0;
  if (!m_lock.pAddress) return 0;
  while (done < count) {
    if (m_pPosition <= m_pFragment) {
      if (!MovePrev()) break;
      // MovePrev stands on the last byte; without this, that byte would not be counted.
      m_pPosition = m_pFragment + m_fragmentLength;
    }
    const uint32_t here =
        std::min<uint32_t>(count - done, static_cast<uint32_t>(m_pPosition - m_pFragment));
    m_pPosition -= here;
    done += here;
  }
  return done;
}

// Walks the whole chain and leaves the position at the end, so a caller must go back before
// reading forward.
uint32_t CReadBlob::Size() {
  if (!_MoveFirst()) return 0;
  uint32_t size = m_fragmentLength;
  while (MoveNext()) size += m_fragmentLength;
  return size;
}

// --- CReadWriteBlob ---

CReadWriteBlob::~CReadWriteBlob() {
  // Runs before the base destructor, which then frees what was stored; if nothing was, the handle
  // is null and no release happens.
  if (!m_fFlushed) m_fRelease = true;
  if (m_pBuffer) HpFree(m_pBuffer);
}

void CReadWriteBlob::Construct(CTransaction* transaction, VSTREAM_PARTITION partition) {
  Bind(transaction, partition);
  if (!m_pBuffer) m_pBuffer = static_cast<uint8_t*>(HpAlloc(nullptr, kBlobBuffer, 0));
  m_pFragment = m_pPosition = m_pBuffer;
  m_fragmentLength = kBlobBuffer;
  m_fFlushed = false;
  m_fStored = false;
  m_written = 0;
  m_state = kAtEnd | kAtStart;
}

void CReadWriteBlob::Construct(CTransaction* transaction, const VHANDLE& handle,
                               VSTREAM_PARTITION partition) {
  CReadBlob::Construct(transaction, handle, partition);
  m_fFlushed = true;
}

// Stores the first count bytes of the buffer and moves the rest to its start. A sole fragment
// takes one call; a longer chain passes m_lock from the first to the last. The count must not
// exceed the bytes buffered, as the remainder is unsigned.
void CReadWriteBlob::StoreFront(unsigned count, bool last) {
  VHANDLE first;
  if (!m_fStored) {
    if (last) {
      VRTL_Alloc(&m_session, m_partition, m_pBuffer, static_cast<uint16_t>(count), &first);
      m_handle = first;
    } else {
      m_lock = VRTLLOCK{};
      VRTL_FirstAlloc(&m_session, m_partition, m_pBuffer, static_cast<uint16_t>(count), &m_lock,
                      &first);
      // Set as soon as one fragment exists, so that the destructor can free an unfinished chain.
      m_handle = first;
      m_fStored = true;
    }
  } else if (last) {
    VRTL_LastAlloc(&m_session, m_partition, m_pBuffer, static_cast<uint16_t>(count), &m_lock);
    m_lock.pAddress = nullptr;
  } else {
    VRTL_NextAlloc(&m_session, m_partition, m_pBuffer, static_cast<uint16_t>(count), &m_lock);
  }
  const unsigned used = static_cast<unsigned>(m_pPosition - m_pBuffer);
  std::memmove(m_pBuffer, m_pBuffer + count, used - count);
  m_pPosition = m_pBuffer + (used - count);
}

int CReadWriteBlob::Write(const void* bytes, uint32_t count) {
  if (m_fFlushed) CException::Throw(1, false, kPlaceBlobWrite, kMsgBlobStored);
  const uint8_t* in = static_cast<const uint8_t*>(bytes);
  while (count > 0) {
    const uint32_t room = static_cast<uint32_t>(m_pBuffer + kBlobBuffer - m_pPosition);
    const uint32_t here = std::min(room, count);
    std::memcpy(m_pPosition, in, here);
    m_pPosition += here;
    in += here;
    count -= here;
    m_written += here;
    // A cut never empties the buffer, so Flush has bytes left for the last fragment. Of 5000
    // bytes, 4096 fill the buffer, 4068 are stored and 28 stay; the other 904 make 932 for Flush.
    if (m_pPosition == m_pBuffer + kBlobBuffer) StoreFront(m_fStored ? kBlobMiddle : kBlobFirst, false);
  }
  return 0;
}

int CReadWriteBlob::Write(uint8_t byte) { return Write(&byte, 1); }

int CReadWriteBlob::Write(uint32_t value) {
  uint8_t form[kMaxCompressed32];
  return Write(form, _Compress(value, form));
}

void CReadWriteBlob::CopyFrom(CReadBlob& source, uint32_t count) {
  uint8_t chunk[1024];
  while (count > 0) {
    const uint32_t got = source.Read(chunk, std::min<uint32_t>(count, sizeof(chunk)));
    if (got == 0) break;
    Write(chunk, got);
    // The largest count stands for no limit and is not reduced; the loop then ends when the source
    // does.
    if (count != 0xFFFFFFFFu) count -= got;
  }
}

void CReadWriteBlob::Flush() {
  if (m_fFlushed) return;
  const unsigned buffered = static_cast<unsigned>(m_pPosition - m_pBuffer);
  if (m_fStored) {
    // Up to 4095 bytes can be waiting, more than a last fragment takes here. Of 4080, a middle
    // fragment takes 4062 and 18 are left.
    if (buffered > kBlobFirst) StoreFront(kBlobMiddle, false);
  } else if (buffered > kBlobOnly) {
    // Here 4080 bytes are too many for an only fragment and become 4068 and 12.
    StoreFront(kBlobFirst, false);
  }
  StoreFront(static_cast<unsigned>(m_pPosition - m_pBuffer), true);
  // Set after the last store, so that if storing raises, the destructor still frees the fragments.
  m_fFlushed = true;
  HpFree(m_pBuffer);
  m_pBuffer = nullptr;
  m_pPosition = m_pFragment = nullptr;
  m_fragmentLength = 0;
  Unlock();
  _MoveFirst();
}

void CReadWriteBlob::copyBlob(CTransaction* source, CTransaction* target, VHANDLE* out,
                              const VHANDLE& handle, VSTREAM_PARTITION sourcePartition,
                              VSTREAM_PARTITION targetPartition) {
  if (handle.page == 0) {
    *out = g_vhNull;
    return;
  }
  CReadBlob from;
  from.Construct(source, handle, sourcePartition);
  CReadWriteBlob to;
  to.Construct(target, targetPartition);
  // If this or the flush raises, the unflushed target blob frees its fragments and the caller's
  // handle stays unset.
  to.CopyFrom(from);
  to.Flush();
  *out = to.getHandle();
}

void CReadWriteBlob::MoveBlob(CTransaction* source, CTransaction* target, VHANDLE* out,
                              const VHANDLE& handle, VSTREAM_PARTITION sourcePartition,
                              VSTREAM_PARTITION targetPartition, int release) {
  copyBlob(source, target, out, handle, sourcePartition, targetPartition);
  // Released only after the copy is complete, so a failed copy leaves the source blob whole.
  if (release) CBlob::Release(source, handle, sourcePartition);
}
