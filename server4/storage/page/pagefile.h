// PageFile: the one file that holds a corpus (or a shadow corpus, lock file
// or another page file of the system): 4096-byte pages, page 0 the header
// with seven checked sections and a copy that repairs them, every other page
// with a kind word, a check value seeded by the family id and page number,
// and a body enciphered under the corpus key when the corpus is.
//
// A PageFile belongs to one task (through its page-file view) and is not
// copyable; other tasks and processes share only the file itself. The pass
// block it keeps, and the keys of its cipher, are wiped when it goes.
#pragma once

#include <cstdint>

#include "server4/storage/file/ezfile.h"
#include "server4/storage/page/journal.h"
#include "server4/storage/page/pagetypes.h"
#include "server4/storage/page/pfcipher.h"
#include "shared/cstring.h"

enum : uint16_t {
  kCrpOpenReadOnly = 0,
  kCrpOpenShared = 1,
  kCrpOpenExclusive = 2,
  kCrpOpenExclusiveRecorded = 3,
  kCrpOpenCreate = 4,  // Construct: a new file; ChangeOpenType: no journal
};

enum : uint16_t {
  kPfFileTypeCorpus = 0,
  kPfFileTypeShadow = 1,
  kPfFileTypeLock = 2,
  kPfFileTypeLookup = 3,
  kPfFileTypeUsers = 4,
};

enum : uint32_t {
  kPfPageSize = 4096,
  kPfHeaderCopyOffset = 1792,
  kPfFirstLineSize = 80,
  kPfTitleOffset = 80, kPfTitleSize = 144,
  kPfFileTypeOffset = 224, kPfFileTypeSize = 32,
  kPfIdOffset = 256, kPfIdSize = 32,
  kPfInfoOffset = 288, kPfInfoSize = 144,
  kPfUniqueIdOffset = 432, kPfUniqueIdSize = 272,
  kPfFileDataOffset = 704, kPfFileDataSize = 64,
  kPfTransDataOffset = 768, kPfTransDataSize = 1024,
  kPfCipherInInfo = 48,        // the encryption data within Info (file offset 336)
  kPfAddressEntries = 42,      // named page addresses in TransData
  kPfStreamEntries = 12,       // named streams in TransData
  kPfAddressTableSize = 42 * 8,  // entries of kPfAddressEntrySize
  kPfStreamTableSize = 12 * 12,  // entries of kPfStreamEntrySize
  kPfStreamTableInTransData = 336,
  kPfPageReadAttempts = 11,

  // The first line: its text, then CR LF. Older formats put '3' or '4' at
  // kPfOldFormatMark.
  kPfFirstLineText = 78,
  kPfOldFormatMark = 30,
  // Within the title section: the zero-terminated title, then 0x1A.
  kPfTitleMaxLength = 127,
  kPfTitleEndInTitle = 128,
  // Within the file-type section.
  kPfMajorInFileType = 0,
  kPfRevisionInFileType = 2,
  kPfTypeInFileType = 4,
  kPfSignatureInFileType = 8,
  kPfMajorVersion = 4,
  kPfFormatRevision = 36,
  // Within the id section: the family and replica ids, two halves each.
  kPfFamilyInId = 0,
  kPfReplicaInId = 8,
  // Within Info: a word that is always 1024.
  kPfInfoWordInInfo = 96,
  kPfInfoWordValue = 1024,
  // Within TransData: the change counters and the file change stamp.
  kPfCountersInTransData = 480,
  kPfStampInTransData = 992,
  // A named page address entry: 32-bit name, 32-bit page.
  kPfAddressEntrySize = 8,
  kPfAddressName = 0,
  kPfAddressPage = 4,
  // A named stream entry: page, slot and extra word of the handle, name.
  kPfStreamEntrySize = 12,
  kPfStreamPage = 0,
  kPfStreamSlot = 4,
  kPfStreamExtra = 6,
  kPfStreamName = 8,
  kPfStreamZero = 10,
  // A data page: kind word, check value over the rest, then the body, of
  // which the first kPfPageCipherLength bytes are enciphered.
  kPfPageCheck = 2,
  kPfPageBody = 4,
  kPfPageCipherLength = 4088,
  // Page 1 of a new file, the user table: its kind and two bytes set to 1.
  kPfUserTableKind = 4,
  kPfUserTableFlags = 40,
};

// The signatures at byte 232, in file order.
extern const unsigned char g_SignatureSealed[8];
extern const unsigned char g_SignatureCreating[8];
extern const unsigned char g_SignatureBroken[8];

// The rights a page file grants an opener; always full rights here.
struct CRPUSERSESSIONRIGHTS {
  uint32_t rights = 0;
  uint32_t reserved = 0;
  CString name;
  uint16_t granted = 0;
};

// What the opener of a corpus says about its protection.
struct ENCRYPTIONINFO {
  uint16_t mode = 0;  // new corpus: 0 none, 1 pass phrase, 2 or 3 also enciphered
  const char* passPhrase = nullptr;
  uint16_t parentRelation = 0;  // 1 to 3: made from an open parent corpus
  unsigned char parentCipher[kCrpCipherSize] = {};
  uint16_t inheritMode = 0;  // take the mode from the parent's flags
  tagCRPSECURE_PASSBLK parentPassBlk;
};

// The check value of the page store: CRC-16/ARC's table and a second table
// folded together, from a 16-bit seed.
uint16_t PageCheckValue(const unsigned char* data, uint32_t length, uint16_t seed);
// The ways of computing it, all giving the same value: sixteen bytes a step
// through tables, 128 bytes a step with AVX2 table lookups, or with GFNI.
// PageCheckValue takes the fastest the processor has.
enum class CheckPath { kSixteenBytes, kAvx2Tables, kGfni };
bool CheckPathAvailable(CheckPath path);
uint16_t PageCheckValueBy(CheckPath path, const unsigned char* data, uint32_t length,
                          uint16_t seed);
void SetCheckValue(unsigned char* where, const unsigned char* data, uint32_t length, uint16_t seed);
bool VerifyCheckValue(const unsigned char* where, const unsigned char* data, uint32_t length,
                      uint16_t seed);

// The read time-out ("TimeoutMilliseconds", read once per library start).
uint32_t GetTimeoutMilliseconds();
// 8 random bytes for a new identifier.
void GenerateRandomNumber(unsigned char* out);

class PageFile : public CEZFile {
 public:
  PageFile();
  ~PageFile();

  // Opens `path` (open type 4: creates it) and checks its header; for a
  // corpus with encryption info, checks the pass phrase and sets up the
  // cipher. `family` (two halves) is the new file's family id, or null.
  void Construct(const char* path, uint16_t openType, uint16_t fileType, const char* title,
                 const uint32_t* family, CRPUSERSESSIONRIGHTS* rights, const ENCRYPTIONINFO* info);
  static void VerifyIsCorpus(const char* path);
  void VerifyIsCorpus();
  bool CanWrite();
  int ChangeOpenType(uint16_t openType);

  uint16_t GetOpenType() const { return m_openType; }
  uint16_t GetFileType() const { return m_fileType; }
  uint16_t GetFormatRevision() const { return m_revision; }
  void GetCorpusFamilyID(uint32_t out[2]) const;
  void GetReplicaID(uint32_t out[2]) const;
  CEZFile* GetMainFile() { return this; }

  // Header sections, as buffers of the section's whole length.
  void getDesc(unsigned char* buffer);
  void SetDesc(const unsigned char* buffer);
  void GetTitle(unsigned char* buffer);
  void SetTitle(const unsigned char* buffer, CBackupFile* journal = nullptr);
  void GetFileType(unsigned char* buffer);
  void SetFileType(const unsigned char* buffer);
  void GetID(unsigned char* buffer);
  void SetID(const unsigned char* buffer);
  void getInfo(unsigned char* buffer);
  void setInfo(const unsigned char* buffer);
  void GetUniqueID(unsigned char* buffer);
  void SetUniqueID(const unsigned char* buffer);
  void GetFileData(unsigned char* buffer);
  void SetFileData(const unsigned char* buffer, CBackupFile* journal = nullptr);
  void getTransData(unsigned char* buffer);
  void SetTransData(const unsigned char* buffer, CBackupFile* journal = nullptr);
  void SetDescOK();
  void SetDescNotOK();

  // Pages. getPage reads, checks and deciphers a page into a new locked
  // page of the handle's owner (logging it first when read for writing; the
  // record waits for the journal's Sync, which must come before the page is
  // written); WritePage stores the handle's page, which stays deciphered in
  // memory. PrepareWritePage logs a page about to be written and syncs the
  // journal, as the header sections given a journal do.
  void getPage(int forWriting, PAGEHANDLE* handle, CBackupFile* journal);
  void WritePage(PAGEHANDLE* handle);
  void releasePage(PAGEHANDLE* handle);
  void PrepareWritePage(PAGEHANDLE* handle, CBackupFile* journal);
  // The bytes page `page` would have in the file for the deciphered `in`.
  void StoredForm(uint32_t page, const unsigned char* in, unsigned char* out);
  // Replays one journal record; 1 when the kind is the page file's.
  int ReadBackup(uint16_t kind, uint32_t page, const unsigned char* data, uint16_t length);

  void _ReadExtFile(uint32_t page, unsigned char* buffer);
  // Pages read from the file so far (diagnostics).
  uint32_t PageReads() const { return m_pageReads; }
  void _WriteExtFile(uint32_t page, const unsigned char* buffer);
  uint32_t _ReadAndWait(const CUDLong& offset, unsigned char* buffer, uint32_t length);

  // Pass phrases.
  void SetCrpPassBlk(const tagCRPSECURE_PASSBLK* block);
  void GetCrpPassBlk(tagCRPSECURE_PASSBLK* out) const { *out = m_passBlock; }
  bool IsCipherEnabled() const { return m_cipherEnabled != 0; }
  void ChangeCrpPassPhrase(const char* oldPassPhrase, const char* newPassPhrase);
  void CopyCrpSecureCrpHdrData(ENCRYPTIONINFO* out);
  void EvaluateSecureCrpOptions(unsigned char* info, const ENCRYPTIONINFO* encryption,
                                uint16_t openType, CRPUSERSESSIONRIGHTS* rights);
  void EvaluateParentSecureCrpOptions(const ENCRYPTIONINFO* encryption, uint16_t* mode,
                                      tagCRPSECURE_PASSBLK* out);

  // Named page addresses and streams in a table of entries.
  static int GetAddress(const unsigned char* entries, YELLOW_NAME name, uint32_t* page);
  static void SetAddress(unsigned char* entries, YELLOW_NAME name, uint32_t page);
  static void CopyAddress(unsigned char* to, const unsigned char* from);
  static int GetStream(const unsigned char* entries, YELLOW_STREAM name, VHANDLE* handle);
  static void SetStream(unsigned char* entries, YELLOW_STREAM name, const VHANDLE& handle);
  static void CopyStream(unsigned char* to, const unsigned char* from);

  // Switches the cipher of a page file for a scope.
  class CAEnableCipher {
   public:
    CAEnableCipher(PageFile* file, int enabled) : m_pFile(file), m_saved(file->m_cipherEnabled) {
      file->m_cipherEnabled = enabled ? 1 : 0;
    }
    ~CAEnableCipher() { m_pFile->m_cipherEnabled = m_saved; }
    CAEnableCipher(const CAEnableCipher&) = delete;
    CAEnableCipher& operator=(const CAEnableCipher&) = delete;

   private:
    PageFile* m_pFile;
    uint16_t m_saved;
  };

 protected:
  uint16_t PageSeed(uint32_t page) const;
  uint16_t IdSeed() const;

 private:
  void _InitNew(const char* title, const uint32_t* family, CRPUSERSESSIONRIGHTS* rights,
                const ENCRYPTIONINFO* info);
  void _ReadHeader(uint32_t offset, unsigned char* buffer, uint32_t length, uint16_t seed,
                   bool decipher = true);
  void _WriteHeader(uint32_t offset, const unsigned char* buffer, uint32_t length, uint16_t seed);
  void WriteSection(uint32_t offset, const unsigned char* stored, uint32_t length);
  void RepairSection(uint32_t offset, unsigned char* buffer, uint32_t length, uint16_t seed);
  void LogSection(uint16_t kind, uint32_t offset, uint32_t length, uint16_t seed, CBackupFile* journal);
  void WriteSignature(const unsigned char* signature);
  uint16_t GrantedType(uint16_t asked) const;
  [[noreturn]] void RaiseCipherError(uint16_t place, uint16_t code, uint16_t error);

  uint32_t m_family[2] = {};
  uint32_t m_replica[2] = {};
  uint16_t m_fileType = 0;
  uint16_t m_openType = 0;
  PFCipher m_cipher;
  uint16_t m_cipherEnabled = 0;
  tagCRPSECURE_PASSBLK m_passBlock;
  uint16_t m_revision = 0;
  uint32_t m_pageReads = 0;
};
