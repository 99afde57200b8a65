#include "server4/storage/page/cachedpagefile.h"

#include <cstring>

#include "server4/storage/page/pagecache.h"
#include "shared/coding.h"
#include "shared/exception.h"

CachedPageFile::~CachedPageFile() {
  if (!m_hasOwner) return;
  try {
    _VMPFreeOwnerPages(m_owner);
    VMPDestroyOwner(m_owner);
  } catch (const CException&) {
    // The cache owner has no notify object: nothing here can fail but a
    // page cache already shut down.
  }
}

void CachedPageFile::Construct(const char* path, uint16_t openType, uint16_t fileType, const char* title,
                               const uint32_t* family, CRPUSERSESSIONRIGHTS* rights,
                               const ENCRYPTIONINFO* info) {
  // The cache of a file opened before goes first: its pages are another
  // file's.
  if (m_hasOwner) {
    m_hasOwner = false;
    _VMPFreeOwnerPages(m_owner);
    VMPDestroyOwner(m_owner);
  }
  PageFile::Construct(path, openType, fileType, title, family, rights, info);
  std::memset(m_counters, 0, sizeof m_counters);
  m_stamp = 0;
  m_seen = false;
  std::memset(m_addresses, 0, sizeof m_addresses);
  std::memset(m_streams, 0, sizeof m_streams);
  m_owner = _VMPCreateOwner(kVMPFlagsReadCache, 1024);
  m_hasOwner = true;
  FlushCache();
}

int CachedPageFile::GetPage(int forWriting, PAGEHANDLE* handle, CBackupFile* journal) {
  const uint32_t page = handle->pageNumber;
  const uint32_t cached = page ? VMPFindByKey(m_owner, page) : 0;
  if (!cached) {
    if (!forWriting) handle->owner = m_owner;
    PageFile::getPage(forWriting, handle, journal);
    if (!forWriting) VMPSetKey(handle->hPage, page);
    return 0;
  }
  if (!forWriting) {
    handle->owner = m_owner;
    handle->hPage = cached;
    handle->pAddress = _VMPLock(cached);
    return 0;
  }
  // The cached copy is held while the page for writing is made: bringing
  // that one into memory may reclaim the oldest cached page.
  CAVMPLock source;
  source.Construct(cached);
  handle->hPage = _VMPAlloc(handle->owner);
  handle->pAddress = _VMPLock(handle->hPage);
  try {
    VMPCopy(handle->hPage, cached);
    if (journal && GetOpenType() < kCrpOpenCreate) {
      // The cached copy is deciphered; the record must hold the page as it
      // is stored, enciphered and checked.
      unsigned char stored[kPfPageSize];
      StoredForm(page, handle->pAddress, stored);
      journal->Write(kJournalPage, page, stored, kPfPageSize);
    }
  } catch (...) {
    VMPUnlock(handle->hPage);
    _VMPFree(handle->hPage);
    handle->hPage = 0;
    handle->pAddress = nullptr;
    throw;
  }
  return 1;
}

void CachedPageFile::ReleasePage(PAGEHANDLE* handle) { VMPUnlock(handle->hPage); }

void CachedPageFile::WritePage(PAGEHANDLE* handle) {
  const uint32_t cached = VMPFindByKey(m_owner, handle->pageNumber);
  if (cached) {
    // The cached copy is stale from here on. Unless a reader holds it, it
    // goes at once rather than wait in the cache for its turn to be
    // reclaimed; a held one only loses its key.
    VMPClearKey(cached);
    if (cached != handle->hPage && VMPLockCount(cached) == 0) _VMPFree(cached);
  }
  PageFile::WritePage(handle);
}

int CachedPageFile::GetAddress(YELLOW_NAME name, uint32_t* page) const {
  return PageFile::GetAddress(m_addresses, name, page);
}

int CachedPageFile::GetStream(YELLOW_STREAM name, VHANDLE* handle) const {
  return PageFile::GetStream(m_streams, name, handle);
}

void CachedPageFile::GetAddresses(unsigned char* out) const { std::memcpy(out, m_addresses, sizeof m_addresses); }

void CachedPageFile::GetStreams(unsigned char* out) const { std::memcpy(out, m_streams, sizeof m_streams); }

uint32_t CachedPageFile::FlushCache() {
  unsigned char trans[kPfTransDataSize];
  getTransData(trans);
  std::memcpy(m_addresses, trans, sizeof m_addresses);
  std::memcpy(m_streams, trans + kPfStreamTableInTransData, sizeof m_streams);
  const uint32_t stamp = DecodeFixed32(trans + kPfStampInTransData);
  // The first call only learns the counters. Later calls drop the pages
  // of every residue whose counter moved, also when the stamp first seen
  // was 0 (a corpus that had never been committed).
  if (m_seen && stamp == m_stamp) return stamp;
  for (uint32_t i = 0; i < 256; ++i) {
    const uint16_t counter = DecodeFixed16(trans + kPfCountersInTransData + 2 * i);
    if (m_seen && counter != m_counters[i]) VMPClearKeys(m_owner, i, 256);
    m_counters[i] = counter;
  }
  m_seen = true;
  m_stamp = stamp;
  return stamp;
}

void CachedPageFile::ForgetPage(uint32_t page) { VMPClearKeys(m_owner, page % 256, 256); }
