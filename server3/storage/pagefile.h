// PageFile: the version-3 corpus file seen as a header page of seven
// check-valued sections (most of them scrambled, all but in version 10
// written again in a copy at +8192) and numbered, scrambled 4096-byte pages
// with their check value. The same layout serves corpora, shadow corpora
// and lock files. Failures raise CException code 1 with the file's path.
#pragma once

#include <cstddef>
#include <cstdint>

#include "server3/storage/afile.h"
#include "server3/storage/vmp.h"
#include "shared/coding.h"

namespace v3 {

class Log;

enum : uint32_t {
  kPageSize = 4096,
  kMagicCreating = 0x12345678,
  kMagicComplete = 0x89ABCDEF,
  kMajorFormat = 3,
  kPrivateMask = 0xC3,  // the fixed mask of the private section
  kCopyOffset = 8192,
  kYellowEntries = 30,
};

// Header sections: file offset and length (with the check value).
struct SectionInfo {
  uint32_t offset;
  uint32_t length;
};
inline constexpr SectionInfo kDescSection{0, 264};
inline constexpr SectionInfo kPrivateSection{520, 256};
inline constexpr SectionInfo kTransSection{776, 734};
inline constexpr SectionInfo kInfoSection{1510, 320};
inline constexpr SectionInfo kClientSection{1830, 214};
inline constexpr SectionInfo kAreaOneSection{2044, 1026};
inline constexpr SectionInfo kAreaTwoSection{3070, 1026};

// Open types.
enum CRP_OPENTYPE : uint16_t {
  kOpenRead = 0,
  kOpenShared = 1,
  kOpenExclusive = 2,
  kOpenCreate = 3,
  kOpenCreateShared = 4,
};

// Kinds of page files.
enum : uint16_t { kKindCorpus = 0, kKindShadow = 1, kKindLock = 2 };
const char* PFile_Type2Name(uint16_t kind);

// The check-value register: one step over byte b.
uint16_t CheckStep(uint16_t r, uint8_t b);
// The check value of `n` bytes from register 0.
uint16_t CheckValue(const uint8_t* data, size_t n);
// Sections: scramble in place with mask m and set the check value in the
// last two bytes; unscramble in place and answer whether the check holds.
void ScrambleSection(uint8_t* section, size_t length, uint16_t mask);
bool UnscrambleSection(uint8_t* section, size_t length, uint16_t mask);

// The byte order of every number of a section reversed in place (each
// buffer holds the whole section, as the section readers hand it out): the
// description's magic, kind, format, version and the reserved words it
// keeps; the private section's format, version, unique-id entries field by
// field, serial words, kind, creator values, mode word and last word; the
// transaction data's change stamps, generation, spare word and yellow-page
// entries field by field; the information section's counter, owner serial
// words and owner value. Texts and check values keep their bytes. A file
// is always little-endian; these serve a reader of a byte-swapped copy.
void swapDesc(uint8_t* section);
void swapPrivate(uint8_t* section);
void swapTrans(uint8_t* section);
void swapInfo(uint8_t* section);
// Pages: the register starts at page + per-file value.
void ScramblePage(uint8_t* page, uint32_t number, uint32_t perFile, bool masked);
bool UnscramblePage(uint8_t* page, uint32_t number, uint32_t perFile, bool masked);

// Named root addresses: 30 entries {name, address}.
struct YellowEntry {
  uint16_t name;
  uint32_t address;
};
struct YellowPage {
  YellowEntry entries[kYellowEntries];
  void Clear();
  void Read(const uint8_t* stored);   // 180 bytes
  void Write(uint8_t* stored) const;  // 180 bytes
};
// The address of the first entry named `name` (0 and result 0 when none).
uint16_t GetAddress(const YellowPage& page, uint16_t name, uint32_t* address);
// 0 when the entry already held `address`, 1 when stored, -1 when the table
// holds 30 other names and has no room.
int SetAddress(YellowPage& page, uint16_t name, uint32_t address);
// -1 when an entry found no room; else 1 when `from` had entries.
int CopyAddress(YellowPage& to, const YellowPage* from);

// A page held in memory for a transaction.
struct PageHandle {
  VMPHANDLE mem = 0;
  uint32_t page = 0;
  uint8_t* data = nullptr;
  uint16_t owner = 0;
};

class PageFile : public AFile {
 public:
  PageFile() = default;
  ~PageFile() override = default;

  // Opens, or creates and initialises, the file. `kind` in: the kind to
  // create (0 also asks for write access when available); out: the file's
  // kind. `creatorA`, `creatorB` in on creation, out the stored values.
  void Construct(const char* path, uint16_t openType, uint16_t* kind, uint16_t* creatorA,
                 uint16_t* creatorB, const char* accessText, const char* title, uint16_t masked,
                 uint32_t perFileValue, uint16_t creatorC, uint16_t version);
  // The version (10, 15 or 16) of an open file, or raises.
  static uint16_t VerifyIsCorpus(AFile& file);
  static uint16_t VerifyIsCorpus(const char* path);
  uint16_t changeOpenType(uint16_t openType);

  // Sections; buffers have the section's length. Reading repairs a damaged
  // section from its copy.
  void getDesc(uint8_t* buffer) { readHeader(kDescSection, buffer, 0); }
  void setDesc(uint8_t* buffer) { writeHeader(kDescSection, buffer, 0); }
  void getPrivate(uint8_t* buffer) { readHeader(kPrivateSection, buffer, kPrivateMask); }
  void setPrivate(uint8_t* buffer) { writeHeader(kPrivateSection, buffer, kPrivateMask); }
  void getTransData(uint8_t* buffer) { readHeader(kTransSection, buffer, Mask()); }
  void setTransData(uint8_t* buffer, Log* log);
  void getInfoData(uint8_t* buffer) { readHeader(kInfoSection, buffer, Mask()); }
  void setInfoData(uint8_t* buffer) { writeHeader(kInfoSection, buffer, Mask()); }
  void getClientData(uint8_t* buffer) { readHeader(kClientSection, buffer, Mask()); }
  void setClientData(uint8_t* buffer) { writeHeader(kClientSection, buffer, Mask()); }
  void setAreaOne(uint8_t* buffer) { writeHeader(kAreaOneSection, buffer, Mask()); }
  void setAreaTwo(uint8_t* buffer) { writeHeader(kAreaTwoSection, buffer, Mask()); }
  void setDescOK();
  void readHeader(SectionInfo section, uint8_t* buffer, uint16_t mask);
  // Scrambles the buffer in place (it is left scrambled) and writes it and,
  // unless the version is 10, its copy.
  void writeHeader(SectionInfo section, uint8_t* buffer, uint16_t mask);

  // Pages. getPage takes a memory page of handle.owner; flag 2 reads for
  // writing (its stored image goes to the log first).
  void getPage(uint16_t flags, PageHandle& handle, Log* log);
  // Scrambles the page, sets its check value and writes it.
  void releasePage(PageHandle& handle);
  void prepareWritePage(PageHandle& handle, Log* log);
  void readFastResPage(uint32_t page, uint8_t* buffer);
  void writeFastResPage(uint32_t page, const uint8_t* buffer);
  // Replays one log record of type 1 (page image) or 2 (transaction data).
  uint16_t readLog(uint16_t type, uint32_t value, const uint8_t* data, uint16_t length);

  uint16_t OpenType() const { return m_openType; }
  uint16_t Kind() const { return m_kind; }
  uint16_t Version() const { return m_version; }
  uint32_t PerFileValue() const { return m_perFile; }
  bool Masked() const { return m_masked; }
  const uint8_t* Serial() const { return m_serial; }
  uint32_t Serial32() const { return DecodeFixed32(m_serial); }
  uint16_t CreatorC() const { return m_creatorC; }

 protected:
  uint16_t Mask() const { return static_cast<uint16_t>(m_perFile & 0xFF); }
  static uint16_t FlagsFor(uint16_t openType, uint16_t kind);
  void AdjustOpenType(uint16_t asked);
  void initNew(uint16_t kind, uint16_t creatorA, uint16_t creatorB, const char* accessText,
               const char* title);
  bool HasLiveUser();
  uint32_t PageOffset(uint32_t page) const;
  [[noreturn]] void Fail(uint16_t place, unsigned message, uint32_t value = 0) const;

  uint8_t m_serial[8] = {};
  uint32_t m_perFile = 0;
  bool m_masked = true;
  uint16_t m_creatorC = 0;
  uint16_t m_kind = 0;
  uint16_t m_openType = 0;
  uint16_t m_version = 0;
};

}  // namespace v3
