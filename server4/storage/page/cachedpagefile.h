// CachedPageFile: the page file as the page-file view and its transaction
// use it, with a read cache of deciphered pages in the page cache and a copy
// of the header's named page addresses and streams. A commit by any writer
// moves the file's change stamp and the change counters of the page-number
// residues it wrote; FlushCache drops exactly the cached pages whose residue
// moved. Owned by one task's view; not copyable.
#pragma once

#include <cstdint>

#include "server4/storage/page/pagefile.h"

class CachedPageFile : public PageFile {
 public:
  CachedPageFile() = default;
  ~CachedPageFile();

  void Construct(const char* path, uint16_t openType, uint16_t fileType, const char* title,
                 const uint32_t* family, CRPUSERSESSIONRIGHTS* rights, const ENCRYPTIONINFO* info);
  // Gives the caller the page: a cached page itself when not for writing, a
  // copy of it (logged in its stored form) when for writing, else the page
  // read from the file. 1 when a cached page was copied for writing.
  int GetPage(int forWriting, PAGEHANDLE* handle, CBackupFile* journal);
  void ReleasePage(PAGEHANDLE* handle);
  // Drops the cached copy of the page (frees it unless it is locked), then
  // writes it.
  void WritePage(PAGEHANDLE* handle);
  int GetAddress(YELLOW_NAME name, uint32_t* page) const;
  int GetStream(YELLOW_STREAM name, VHANDLE* handle) const;
  // Reloads the tables and drops stale cached pages; returns the stamp.
  uint32_t FlushCache();
  // Drops the cached copies of `page` (with the others of its residue): a
  // page put back by a rollback leaves the file's stamp where it was.
  void ForgetPage(uint32_t page);
  uint32_t GetVersion() const { return m_stamp; }
  void SetVersion(uint32_t stamp) {
    if (stamp > m_stamp) m_stamp = stamp;
  }
  void GetAddresses(unsigned char* out) const;
  void GetStreams(unsigned char* out) const;
  uint16_t CacheOwner() const { return m_owner; }

 private:
  uint16_t m_counters[256] = {};
  uint32_t m_stamp = 0;
  bool m_seen = false;  // a first FlushCache has loaded the counters
  bool m_hasOwner = false;
  uint16_t m_owner = 0;
  unsigned char m_addresses[kPfAddressTableSize] = {};
  unsigned char m_streams[kPfStreamTableSize] = {};
};
