// CSwapFile: where the page cache keeps pages it had to take out of memory.
// One file per process, created exclusively with owner-only access under a
// "CrpSwp??.???" name in the swap folder and unlinked at once, so no other
// process can open it and nothing is left behind. Every slot is enciphered
// under a key drawn for this process alone, so pages of an enciphered corpus
// never reach the disk in the clear. Owned by the page cache; callers hold
// the library's entry lock.
#pragma once

#include <cstdint>

#include "platform/crypto/krypto.h"
#include "server4/storage/file/ezfile.h"

class CSwapFile {
 public:
  CSwapFile() = default;
  ~CSwapFile();
  CSwapFile(const CSwapFile&) = delete;
  CSwapFile& operator=(const CSwapFile&) = delete;

  // The folder for the file ("" for the system's temporary folder); takes
  // effect at the next Open.
  void SetFolder(const char* folder);
  // Creates the file and draws its key when it is not open yet. False when
  // either fails (nothing is left open then).
  bool Open();
  bool IsOpen() const { return m_file.IsOpen(); }
  void Close();

  // One 4096-byte page at byte slot × 4096. Write leaves `page` unchanged.
  // Read of a closed file raises 110 with the name pattern; short transfers
  // raise 114 and 115.
  void Write(uint64_t slot, const unsigned char* page);
  void Read(uint64_t slot, unsigned char* page);

  // The open descriptor, for tests that look at the stored bytes; -1 when
  // closed.
  int Descriptor() const { return m_file.GetFileHandle(); }
  const char* Pattern() const { return m_pattern; }

 private:
  void Tweak(uint64_t slot, unsigned char* block) const;

  CEZFile m_file;
  char m_pattern[4096] = "CrpSwp??.???";
  Krypto m_kit;
  KRRC5Context* m_enc = nullptr;
  KRRC5Context* m_dec = nullptr;
  unsigned char m_work[4096] = {};
};

// The page cache's swap file (this process's one).
CSwapFile* VMPGetSwapFile();
