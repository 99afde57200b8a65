/*
 * Reads and writes a paged file whose page 0 holds separately checked header sections, whose page
 * 1 lists users and whose page 2 can hold a copy of the header. Construct opens or creates the
 * file, then reads the private section first, because the values that decode the rest come from
 * it. After that, pages travel from disk through a check and unscrambling into a memory page, and
 * back through the reverse. Before a page or the transaction section changes, its old state can go
 * to a Log, and readLog puts such records back. The per-file value and the masked flag are shared
 * by nearly all of these steps.
 */
#include "server3/storage/pagefile.h"

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <initializer_list>

#include "platform/clock.h"
#include "platform/file.h"
#include "server3/storage/log.h"
#include "server3/storage/storageerrors.h"
#include "shared/exception.h"

namespace v3 {

namespace {

// Built in the right-shifting form, while CheckStep indexes it with the register's high byte and
// shifts left. The results therefore differ from the usual CRC-16 and a stock routine cannot
// replace the pair.
struct CrcTable {
  uint16_t t[256];
  constexpr CrcTable() : t{} {
    for (unsigned i = 0; i < 256; ++i) {
      unsigned c = i;
      for (int k = 0; k < 8; ++k) c = (c & 1) ? (c >> 1) ^ 0xA001 : c >> 1;
      t[i] = static_cast<uint16_t>(c);
    }
  }
};
constexpr CrcTable kCrc16Tab;

const char* const kKindNames[] = {"Corpus", "Shadow", "Lock", "Lookup", "Users", "Rights"};

// Offsets inside the header image (file offsets of page 0).
enum : uint32_t {
  kDescLine = 0,
  kDescCrLf = 80,
  kDescTitle = 82,
  kDescEof = 210,
  kDescMagic = 212,
  kDescKind = 216,
  kDescMajor = 218,
  kDescVersion = 220,
  kPrivMajor = 520,
  kPrivVersion = 522,
  kPrivSerial = 704,
  kPrivKind = 712,
  kPrivCreatorA = 714,
  kPrivCreatorB = 716,
  kPrivAllBits = 718,
  kPrivAccess = 722,
  kPrivMode = 742,
  kPrivCreatorC = 744,
  kInfoTitle = 1510,
  // Unlike the offsets above, this one lies in page 1, in the separate buffer that initNew fills
  // for it.
  kUsersQueue = 40,
};

// The description is stored with mask 0, so these bytes can be judged before anything else about
// the file is known. Both magics pass: an unfinished corpus is recognised here and turned away
// later by Construct.
bool RawDescriptionLooksRight(const uint8_t* d) {
  const uint32_t magic = DecodeFixed32(d + kDescMagic);
  return (magic == kMagicCreating || magic == kMagicComplete) && d[kDescCrLf] == 0x0D &&
         d[kDescCrLf + 1] == 0x0A && d[kDescEof] == 0x1A;
}

}  // namespace

const char* PFile_Type2Name(uint16_t kind) { return kind < 6 ? kKindNames[kind] : "Unknown"; }

// While the high byte is 0 the table adds nothing, so from register 0 the bytes 0x12 and 0x34 give
// 0x1234. From the third byte on, the byte shifted out comes back through the table: t[0x12] ^
// 0x3400 ^ b.
uint16_t CheckStep(uint16_t r, uint8_t b) {
  return static_cast<uint16_t>(kCrc16Tab.t[r >> 8] ^ static_cast<uint16_t>(r << 8) ^ b);
}

uint16_t CheckValue(const uint8_t* data, size_t n) {
  uint16_t r = 0;
  for (size_t i = 0; i < n; ++i) r = CheckStep(r, data[i]);
  return r;
}

// The register runs over the bytes as stored, after masking, and each byte is masked with the
// register left by those before it. With mask 0xC3 the bytes 0x41, 0x42 become 0x41, 0x03: the
// first meets register 0, the second 0x41 & 0xC3. Only the mask's low byte counts; 0 leaves the
// text readable but still sets the check value. The length must be at least 2.
void ScrambleSection(uint8_t* s, size_t length, uint16_t mask) {
  const uint8_t m = static_cast<uint8_t>(mask);
  uint16_t r = 0;
  for (size_t i = 0; i + 2 < length; ++i) {
    if (m) s[i] = static_cast<uint8_t>(s[i] ^ (static_cast<uint8_t>(r) & m));
    r = CheckStep(r, s[i]);
  }
  EncodeFixed16(s + length - 2, r);
}

// The check covers the stored bytes, so true means that they are whole, not that the mask was the
// right one. The buffer is decoded in place even when the answer is false.
bool UnscrambleSection(uint8_t* s, size_t length, uint16_t mask) {
  const uint8_t m = static_cast<uint8_t>(mask);
  uint16_t r = 0;
  for (size_t i = 0; i + 2 < length; ++i) {
    // A byte was masked with the register from before it was counted, so that value must be kept
    // while the stored byte moves the register on.
    const uint16_t before = r;
    r = CheckStep(r, s[i]);
    if (m) s[i] = static_cast<uint8_t>(s[i] ^ (static_cast<uint8_t>(before) & m));
  }
  return r == DecodeFixed16(s + length - 2);
}

// Works from the last byte down to byte 2 and puts the check value in bytes 0 and 1, so whatever a
// caller keeps there is lost. The start value ties the page to its number: page 1 with per-file
// value 0x20 starts at 0x21, and a zero last byte is stored as 0x21. Unmasked pages store each
// byte negated, 1 as 255.
void ScramblePage(uint8_t* p, uint32_t number, uint32_t perFile, bool masked) {
  uint16_t r = static_cast<uint16_t>(number + perFile);
  for (int i = kPageSize - 1; i >= 2; --i) {
    p[i] = masked ? static_cast<uint8_t>(p[i] ^ static_cast<uint8_t>(r))
                  : static_cast<uint8_t>(0 - p[i]);
    r = CheckStep(r, p[i]);
  }
  EncodeFixed16(p, r);
}

// Negating twice gives the byte back, so the unmasked branch is the same as in ScramblePage. As
// there, the stored byte feeds the register, which is why it is stepped before the byte is
// decoded. On false the page has already been changed.
bool UnscramblePage(uint8_t* p, uint32_t number, uint32_t perFile, bool masked) {
  uint16_t r = static_cast<uint16_t>(number + perFile);
  for (int i = kPageSize - 1; i >= 2; --i) {
    const uint16_t before = r;
    r = CheckStep(r, p[i]);
    p[i] = masked ? static_cast<uint8_t>(p[i] ^ static_cast<uint8_t>(before))
                  : static_cast<uint8_t>(0 - p[i]);
  }
  return r == DecodeFixed16(p);
}

namespace {

// Reverses the bytes of the 16-bit (`width` 2) or 32-bit number at `at`.
void SwapField(uint8_t* p, size_t at, size_t width) { std::reverse(p + at, p + at + width); }

// Field lists in offsets from the section's start.
struct Field {
  uint16_t at;
  uint8_t width;
};

void SwapFields(uint8_t* section, std::initializer_list<Field> fields) {
  for (const Field& f : fields) SwapField(section, f.at, f.width);
}

// `count` entries of a 16-bit name or kind and a 32-bit value from `at`.
void SwapEntries(uint8_t* section, size_t at, size_t count) {
  for (size_t i = 0; i < count; ++i) {
    SwapField(section, at + 6 * i, 2);
    SwapField(section, at + 6 * i + 2, 4);
  }
}

}  // namespace

void swapDesc(uint8_t* section) {
  SwapFields(section,
             {{212, 4}, {216, 2}, {218, 2}, {220, 2}, {222, 4}, {226, 4}, {230, 4}, {234, 2}});
}

// The 30 entries of 6 bytes fill 4 to 183, so the serial words follow at 184, which is file offset
// 704 less the section's 520. Swapping a second time restores the section.
void swapPrivate(uint8_t* section) {
  SwapFields(section, {{0, 2}, {2, 2}});
  SwapEntries(section, 4, 30);
  SwapFields(
      section,
      {{184, 4}, {188, 4}, {192, 2}, {194, 2}, {196, 2}, {198, 4}, {222, 2}, {224, 2}, {250, 4}});
}

void swapTrans(uint8_t* section) {
  for (size_t i = 0; i < 256; ++i) SwapField(section, 2 * i, 2);
  SwapFields(section, {{512, 4}, {516, 4}});
  SwapEntries(section, 520, kYellowEntries);
}

void swapInfo(uint8_t* section) { SwapFields(section, {{142, 4}, {146, 4}, {150, 4}, {282, 4}}); }

void YellowPage::Clear() { std::memset(entries, 0, sizeof entries); }

// Entries are packed to 6 bytes in the file, while the struct may have padding between its fields,
// so they are moved field by field and not as one block.
void YellowPage::Read(const uint8_t* stored) {
  for (unsigned i = 0; i < kYellowEntries; ++i) {
    entries[i].name = DecodeFixed16(stored + 6 * i);
    entries[i].address = DecodeFixed32(stored + 6 * i + 2);
  }
}

void YellowPage::Write(uint8_t* stored) const {
  for (unsigned i = 0; i < kYellowEntries; ++i) {
    EncodeFixed16(stored + 6 * i, entries[i].name);
    EncodeFixed32(stored + 6 * i + 2, entries[i].address);
  }
}

// Name 0 marks a free entry and is never found. A miss also sets the address to 0, so the result
// is what tells a miss from a stored 0.
uint16_t GetAddress(const YellowPage& page, uint16_t name, uint32_t* address) {
  for (const YellowEntry& e : page.entries) {
    if (e.name == name && name != 0) {
      if (address) *address = e.address;
      return 1;
    }
  }
  if (address) *address = 0;
  return 0;
}

// The whole table is searched for the name before a free entry is taken; otherwise a free entry
// ahead of the name's own would give the name two entries. Storing address 0 does not free an
// entry, since its name stays. On -1 the table is unchanged.
int SetAddress(YellowPage& page, uint16_t name, uint32_t address) {
  YellowEntry* slot = nullptr;
  for (YellowEntry& e : page.entries) {
    if (e.name == name) {
      slot = &e;
      break;
    }
  }
  if (!slot) {
    for (YellowEntry& e : page.entries) {
      if (e.name == 0) {
        slot = &e;
        break;
      }
    }
  }
  if (!slot) return -1;
  if (slot->name == name && slot->address == address) return 0;
  slot->name = name;
  slot->address = address;
  return 1;
}

// Names are cut to their low byte, so 0x105 is stored under 5 and replaces what was there. Entries
// copied before a -1 stay in the table. The result 1 says that there were entries, not that a
// value changed.
int CopyAddress(YellowPage& to, const YellowPage* from) {
  if (!from) return 0;
  int any = 0;
  for (const YellowEntry& e : from->entries) {
    if (!e.name) continue;
    if (SetAddress(to, static_cast<uint16_t>(e.name & 0xFF), e.address) < 0) return -1;
    any = 1;
  }
  return any;
}

void PageFile::Fail(uint16_t place, unsigned message, uint32_t value) const {
  CException::Throw(1, false, place, message, GetFullPath(), static_cast<unsigned long>(value));
}

// A corpus opened for reading also asks for write access where allowed. With it, readHeader can
// repair a damaged section and changeOpenType can go from reading to shared without reopening.
uint16_t PageFile::FlagsFor(uint16_t openType, uint16_t kind) {
  switch (openType) {
    case kOpenRead:
      return kind == kKindCorpus ? kAFShared | kAFWrite | kAFWriteIfAllowed : kAFShared;
    case kOpenShared:
      return kAFShared | kAFWrite | kAFWriteIfAllowed;
    case kOpenExclusive:
      return kAFWrite | kAFWriteIfAllowed | kAFShareFallback;
    case kOpenCreate:
      return kAFCreate | kAFWrite;
    default:
      return kAFCreate | kAFWrite | kAFShared;
  }
}

// Records what was granted, not what was asked: an exclusive open that ended up shared becomes
// kOpenShared, and without write access every type becomes kOpenRead.
void PageFile::AdjustOpenType(uint16_t asked) {
  m_openType = asked;
  if (!HasWriteAccess())
    m_openType = kOpenRead;
  else if (IsShared() && asked > kOpenShared)
    m_openType = kOpenShared;
}

// Needs only an open AFile, since the private section has a fixed mask and the description none.
// Nothing is written.
uint16_t PageFile::VerifyIsCorpus(AFile& file) {
  if (file.GetSize() < kPageSize) {
    CException::Throw(1, false, kPlacePfShort, kMsgNotACorpus, file.GetFullPath(), 0ul);
  }
  uint8_t desc[kDescSection.length];
  file.ReadAt(kDescSection.offset, desc, sizeof desc);
  uint8_t check[kDescSection.length];
  std::memcpy(check, desc, sizeof desc);
  if (!RawDescriptionLooksRight(desc)) {
    CException::Throw(1, false, kPlacePfMagic, kMsgNotACorpus, file.GetFullPath(), 0ul);
  }
  uint8_t priv[kPrivateSection.length];
  file.ReadAt(kPrivateSection.offset, priv, sizeof priv);
  // A damaged section is repaired by the page file's own read; here only
  // the stored words are judged, from the copy when the primary fails.
  if (!UnscrambleSection(priv, sizeof priv, kPrivateMask)) {
    // The copy of this section ends at 8192 + 520 + 256 = 8968; a shorter file cannot hold it.
    if (file.GetSize() < kCopyOffset + kPrivateSection.offset + kPrivateSection.length) {
      CException::Throw(1, false, kPlacePfSection, kMsgPageDamaged, file.GetFullPath(), 0ul);
    }
    file.ReadAt(kCopyOffset + kPrivateSection.offset, priv, sizeof priv);
    // Only files with a header copy (versions 14 to 16) can stand on it.
    const bool good = UnscrambleSection(priv, sizeof priv, kPrivateMask);
    const uint16_t copied = DecodeFixed16(priv + 2);
    if (!good || (copied != 14 && copied != 15 && copied != 16)) {
      CException::Throw(1, false, kPlacePfSection, kMsgPageDamaged, file.GetFullPath(), 0ul);
    }
  }
  const uint16_t major = DecodeFixed16(priv + 0);
  const uint16_t version = DecodeFixed16(priv + 2);
  if (major == kMajorFormat && version == 16) return 16;
  // Version 14 is treated as 15 throughout; Construct makes the same reduction for m_version.
  if (version == 14 || version == 15) return 15;
  if (version == 10) return 10;
  CException::Throw(1, false, kPlacePfVersion, kMsgOtherVersion, file.GetFullPath(), 0ul);
}

uint16_t PageFile::VerifyIsCorpus(const char* path) {
  AFile file;
  file.Construct(kAFShared, path);
  return VerifyIsCorpus(file);
}

// On success the buffer holds the unscrambled section. A section taken from the copy must also be
// written back, so without write access, or when that write fails, the call raises although the
// copy was good.
void PageFile::readHeader(SectionInfo section, uint8_t* buffer, uint16_t mask) {
  ReadAt(section.offset, buffer, section.length);
  if (UnscrambleSection(buffer, section.length, mask)) return;
  const uint32_t size = GetSize();
  const auto readCopy = [&](SectionInfo s, uint8_t* out, uint16_t m) {
    if (size < kCopyOffset + s.offset + s.length) return false;
    ReadAt(kCopyOffset + s.offset, out, s.length);
    return UnscrambleSection(out, s.length, m);
  };
  uint8_t priv[kPrivateSection.length];
  // The private copy is tried first, whichever section is wanted: it has a fixed mask, and its
  // version word shows whether the file keeps a header copy at all.
  const bool privOk = readCopy(kPrivateSection, priv, kPrivateMask);
  const uint16_t copyVersion = privOk ? DecodeFixed16(priv + 2) : 0;
  if (!privOk || (copyVersion != 14 && copyVersion != 15 && copyVersion != 16)) {
    Fail(kPlacePfSection, kMsgPageDamaged, 0);
  }
  if (!readCopy(section, buffer, mask)) Fail(kPlacePfSection, kMsgPageDamaged, 0);
  // Sized for the longest section, 1026 bytes. Scrambling happens in this scratch buffer because
  // the caller's must stay readable; it gives back the bytes that the copy holds.
  uint8_t stored[kAreaOneSection.length];
  std::memcpy(stored, buffer, section.length);
  ScrambleSection(stored, section.length, mask);
  try {
    if (!HasWriteAccess()) Fail(kPlacePfRepair, kMsgHeaderUnrepairable);
    WriteAt(section.offset, stored, section.length);
  } catch (const CException&) {
    Fail(kPlacePfRepair, kMsgHeaderUnrepairable);
  }
}

void PageFile::writeHeader(SectionInfo section, uint8_t* buffer, uint16_t mask) {
  ScrambleSection(buffer, section.length, mask);
  WriteAt(section.offset, buffer, section.length);
  // The copy follows the main section, so a write that fails midway leaves one of the two whole
  // for readHeader. m_version must be set before the first call, as Construct does before initNew.
  if (m_version != 10) WriteAt(kCopyOffset + section.offset, buffer, section.length);
}

// The logged section is unscrambled, and readLog scrambles it again on replay. While the open type
// is still kOpenCreate, nothing is logged. The caller's buffer is left scrambled.
void PageFile::setTransData(uint8_t* buffer, Log* log) {
  if (m_openType < kOpenCreate && log) {
    uint8_t before[kTransSection.length];
    getTransData(before);
    log->writeLog(2, 0, before, sizeof before);
    // The old section is on the disk before the new one replaces it.
    log->Flush();
  }
  writeHeader(kTransSection, buffer, Mask());
}

void PageFile::setDescOK() {
  uint8_t desc[kDescSection.length];
  getDesc(desc);
  EncodeFixed32(desc + kDescMagic, kMagicComplete);
  setDesc(desc);
}

// A user counts as live when the entry is in use and its byte in the file is locked; an entry
// alone may have been left behind. The entry for id 2 has its flag at 2 * 32 + 12 = 76 and its
// lock at 266. A lock test that fails counts as locked. m_perFile and m_masked must already be
// set.
bool PageFile::HasLiveUser() {
  uint8_t page[kPageSize];
  if (GetSize() < 2 * kPageSize) return false;
  ReadAt(kPageSize, page, kPageSize);
  // A users page that cannot be read tells nothing: count that as a user.
  if (!UnscramblePage(page, 1, m_perFile, m_masked)) return true;
  for (unsigned id = 2; id <= 125; ++id) {
    if (page[32 * id + 12] == 0) continue;
    bool locked = true;
    if (plat::TestRange(Descriptor(), 264 + id, 1, &locked) != 0 || locked) return true;
  }
  return false;
}

// The order matters: access is settled first, a new file is written next, and then a new or
// existing file is read back by the same steps. Tests for creation use the openType argument,
// because m_openType may already have been lowered.
void PageFile::Construct(const char* path, uint16_t openType, uint16_t* kind, uint16_t* creatorA,
                         uint16_t* creatorB, const char* accessText, const char* title,
                         uint16_t masked, uint32_t perFileValue, uint16_t creatorC,
                         uint16_t version) {
  const uint16_t kindIn = kind ? *kind : 0;
  AFile::Construct(FlagsFor(openType, kindIn), path);
  if (openType <= kOpenExclusive) VerifyIsCorpus(*this);
  AdjustOpenType(openType);
  m_perFile = perFileValue;
  if (openType >= kOpenCreate) {
    if (m_openType == kOpenRead) Fail(kPlacePfCreate, kMsgFileWrite);
    if (version != 10 && version != 14 && version != 15 && version != 16)
      Fail(kPlacePfVersion, kMsgOtherVersion);
    m_masked = masked != 0;
    m_version = version;
    m_creatorC = creatorC;
    initNew(kindIn, creatorA ? *creatorA : 0, creatorB ? *creatorB : 0, accessText, title);
    if (openType == kOpenCreateShared) m_openType = kOpenShared;
  }
  uint8_t priv[kPrivateSection.length];
  getPrivate(priv);
  m_masked = DecodeFixed16(priv + (kPrivMode - kPrivateSection.offset)) == 0;
  std::memcpy(m_serial, priv + (kPrivSerial - kPrivateSection.offset), 8);
  const uint16_t storedVersion = DecodeFixed16(priv + (kPrivVersion - kPrivateSection.offset));
  // Only masked version-16 files depend on the caller's value; for the others it comes from the
  // serial. This must be settled before the sections below are read, since Mask() is taken from
  // it, and it must match the choice in initNew.
  if (storedVersion < 16 || !m_masked) m_perFile = DecodeFixed32(m_serial);
  uint8_t desc[kDescSection.length];
  getDesc(desc);
  if (DecodeFixed32(desc + kDescMagic) == kMagicCreating && openType < kOpenCreate) {
    // Only an opener that holds the file exclusively, with no live user in
    // it, takes an unfinished file away; others just refuse it.
    if (openType == kOpenExclusive && m_openType == kOpenExclusive && !HasLiveUser()) setRelease(1);
    Fail(kPlacePfUnfinished, kMsgCorpusUnfinished);
  }
  m_kind = DecodeFixed16(priv + (kPrivKind - kPrivateSection.offset));
  if (kind) *kind = m_kind;
  const uint16_t major = DecodeFixed16(priv + (kPrivMajor - kPrivateSection.offset));
  m_version = storedVersion == 14 || storedVersion == 15 ? 15 : storedVersion;
  if (m_version == 16 && major != kMajorFormat) Fail(kPlacePfVersion, kMsgOtherVersion);
  const char* stored = reinterpret_cast<const char*>(priv + (kPrivAccess - kPrivateSection.offset));
  char storedText[21];
  // The stored text may fill all 20 bytes without a terminator, so one is added in the copy.
  // Without an access text, only a file that stores none is accepted.
  std::memcpy(storedText, stored, 20);
  storedText[20] = 0;
  const bool accessOk =
      accessText ? std::strncmp(storedText, accessText, 20) == 0 : storedText[0] == 0;
  if (!accessOk) Fail(kPlacePfAccess, kMsgOtherApplication);
  m_creatorC = DecodeFixed16(priv + (kPrivCreatorC - kPrivateSection.offset));
  if (creatorA) *creatorA = DecodeFixed16(priv + (kPrivCreatorA - kPrivateSection.offset));
  if (creatorB) *creatorB = DecodeFixed16(priv + (kPrivCreatorB - kPrivateSection.offset));
  // The contents of these three sections are not used; reading them makes readHeader check them,
  // so damage is repaired or raised at opening.
  uint8_t trans[kTransSection.length];
  getTransData(trans);
  uint8_t info[kInfoSection.length];
  getInfoData(info);
  uint8_t client[kClientSection.length];
  getClientData(client);
}

// Expects m_version, m_masked and m_creatorC to be set. It builds the header as one page image at
// file offsets, then writes it section by section, and page 1 last.
void PageFile::initNew(uint16_t kind, uint16_t creatorA, uint16_t creatorB, const char* accessText,
                       const char* title) {
  uint8_t image[kPageSize] = {};
  WriteAt(0, image, kPageSize);
  WriteAt(kCopyOffset, image, kPageSize);

  // The serial number: the clock, the title and random bits; its second
  // half differs between page-file objects alive at the same time.
  const size_t n = title ? std::strlen(title) : 0;
  uint32_t first = plat::TickCount();
  for (size_t i = 0; i + 4 <= n && i < n / 4; ++i)
    first ^= DecodeFixed32(reinterpret_cast<const uint8_t*>(title) + i);
  for (size_t i = n / 4; i < n / 4 + n % 4; ++i) {
    first ^= static_cast<uint32_t>(static_cast<int32_t>(static_cast<signed char>(title[i])));
  }
  uint32_t random = 0;
  if (!plat::FillRandom(&random, sizeof random))
    random = static_cast<uint32_t>(plat::MonotonicMicroseconds());
  first ^= random;
  const uint32_t second = first ^ static_cast<uint32_t>(reinterpret_cast<uintptr_t>(this) >> 4);
  EncodeFixed32(m_serial, first);
  EncodeFixed32(m_serial + 4, second);
  // Masked version-16 files keep the caller's value; every other file the
  // serial's first half.
  if (!(m_version == 16 && m_masked)) m_perFile = first;

  std::memset(image, ' ', kDescSection.length);
  char line[81];
  const int len = std::snprintf(line, sizeof line, "%s(%s) (%lu)\r\n", g_szFileNotice,
                                PFile_Type2Name(kind), static_cast<unsigned long>(first));
  std::memcpy(image + kDescLine, line, static_cast<size_t>(len) + 1);
  image[kDescCrLf] = 0x0D;
  image[kDescCrLf + 1] = 0x0A;
  // A corpus stays marked as being created until setDescOK is called, and until then Construct
  // refuses to open it. Other kinds are complete at once.
  EncodeFixed32(image + kDescMagic, kind == kKindCorpus ? kMagicCreating : kMagicComplete);
  std::memset(image + kDescTitle, 0, 128);
  std::memset(image + kInfoTitle, 0, 128);
  if (title) {
    // At most 127 characters go into each 128-byte field, so a zero always ends the title.
    const size_t t = n < 127 ? n : 127;
    std::memcpy(image + kDescTitle, title, t);
    std::memcpy(image + kInfoTitle, title, t);
  }
  image[kDescEof] = 0x1A;
  EncodeFixed16(image + kDescKind, kind);
  EncodeFixed16(image + kDescMajor, kMajorFormat);
  EncodeFixed16(image + kDescVersion, m_version);
  EncodeFixed16(image + kPrivMajor, kMajorFormat);
  EncodeFixed16(image + kPrivVersion, m_version);
  std::memcpy(image + kPrivSerial, m_serial, 8);
  EncodeFixed16(image + kPrivKind, kind);
  EncodeFixed16(image + kPrivCreatorA, creatorA);
  EncodeFixed16(image + kPrivCreatorB, creatorB);
  EncodeFixed32(image + kPrivAllBits, 0xFFFFFFFFu);
  if (accessText) std::strncpy(reinterpret_cast<char*>(image + kPrivAccess), accessText, 20);
  EncodeFixed16(image + kPrivMode, m_masked ? 0 : 1);
  EncodeFixed16(image + kPrivCreatorC, m_creatorC);
  // The bytes from 222 to 261 are blanks; the rest of the sections zeros.
  writeHeader(kDescSection, image + kDescSection.offset, 0);
  // Each call scrambles its own part of the image in place, so no section may be written from it
  // twice. The sections do not overlap.
  writeHeader(kPrivateSection, image + kPrivateSection.offset, kPrivateMask);
  writeHeader(kInfoSection, image + kInfoSection.offset, Mask());
  writeHeader(kTransSection, image + kTransSection.offset, Mask());
  writeHeader(kClientSection, image + kClientSection.offset, Mask());
  writeHeader(kAreaOneSection, image + kAreaOneSection.offset, Mask());
  writeHeader(kAreaTwoSection, image + kAreaTwoSection.offset, Mask());

  uint8_t users[kPageSize] = {};
  EncodeFixed16(users + 6, 5);
  users[kUsersQueue] = 1;
  users[kUsersQueue + 1] = 1;
  // No entry from id 2 on is marked in use, so HasLiveUser finds nobody in a new file.
  ScramblePage(users, 1, m_perFile, m_masked);
  WriteAt(kPageSize, users, kPageSize);
}

uint16_t PageFile::changeOpenType(uint16_t type) {
  // A created file is already held as exclusive needs it, so only the recorded type changes. From
  // then on the type is below kOpenCreate and changes are logged.
  if (type == m_openType || (type == kOpenExclusive && m_openType == kOpenCreate)) {
    m_openType = type;
    return 1;
  }
  if (m_openType == kOpenRead && type == kOpenShared && HasWriteAccess()) {
    VerifyWriteAccess();
    m_openType = kOpenShared;
    return 1;
  }
  if (m_openType == kOpenShared && type == kOpenRead) {
    m_openType = kOpenRead;
    return 1;
  }
  uint16_t flags;
  uint16_t asked = type;
  switch (type) {
    case kOpenShared:
      flags = kAFShared | kAFWrite | kAFWriteIfAllowed;
      break;
    case kOpenExclusive:
      // Unlike the first opening, this does not ask for the shared fallback.
      flags = kAFWrite | kAFWriteIfAllowed;
      break;
    case kOpenCreate:
      flags = kAFWrite;
      asked = kOpenExclusive;
      break;
    default:
      flags = FlagsFor(kOpenRead, m_kind);
      break;
  }
  ChangeOpenType(flags);
  AdjustOpenType(asked);
  return 1;
}

// The limit is 1048575, so the highest page is 1048574; both its offset and its end, 4294963200,
// fit in 32 bits.
uint32_t PageFile::PageOffset(uint32_t page) const {
  // Pages lie below 4 GB: a larger number comes from damage.
  if (page >= 0xFFFFFFFFu / kPageSize) Fail(kPlacePfPage, kMsgPageDamaged, page);
  return page * kPageSize;
}

// On success the handle holds a locked memory page, which releasePage does not free. On failure it
// is freed here and the handle emptied. The offset is worked out first, so a bad number raises
// before anything is allocated.
void PageFile::getPage(uint16_t flags, PageHandle& handle, Log* log) {
  const uint32_t offset = PageOffset(handle.page);
  handle.mem = VMPAlloc(handle.owner);
  handle.data = VMPLock(handle.mem);
  try {
    ReadAt(offset, handle.data, kPageSize);
    // Logged before unscrambling, so the record is the exact disk image and readLog can write it
    // back unchanged.
    if (m_openType < kOpenCreate && (flags & 2) && log)
      log->writeLog(1, handle.page, handle.data, kPageSize);
    if (!UnscramblePage(handle.data, handle.page, m_perFile, m_masked))
      Fail(kPlacePfPage, kMsgPageDamaged, handle.page);
  } catch (...) {
    VMPFree(handle.mem);
    handle.mem = 0;
    handle.data = nullptr;
    throw;
  }
}

// The data stays scrambled in memory afterwards and must not be read as page contents.
void PageFile::releasePage(PageHandle& handle) {
  ScramblePage(handle.data, handle.page, m_perFile, m_masked);
  WriteAt(PageOffset(handle.page), handle.data, kPageSize);
}

// For a page already in memory: it is scrambled for the moment to log the same form that getPage
// logs, then restored. Call it before the first change, or the log keeps the new contents.
void PageFile::prepareWritePage(PageHandle& handle, Log* log) {
  if (!log) return;
  ScramblePage(handle.data, handle.page, m_perFile, m_masked);
  log->writeLog(1, handle.page, handle.data, kPageSize);
  if (!UnscramblePage(handle.data, handle.page, m_perFile, m_masked))
    Fail(kPlacePfPage, kMsgPageDamaged, handle.page);
}

// Moves the stored bytes as they are, still scrambled and unchecked.
void PageFile::readFastResPage(uint32_t page, uint8_t* buffer) {
  ReadAt(PageOffset(page), buffer, kPageSize);
}

void PageFile::writeFastResPage(uint32_t page, const uint8_t* buffer) {
  WriteAt(PageOffset(page), buffer, kPageSize);
}

// A record of another type or length writes nothing and gives 0. The transaction section is copied
// first because writeHeader scrambles its buffer in place, and it uses Mask(), so the file must
// have been constructed.
uint16_t PageFile::readLog(uint16_t type, uint32_t value, const uint8_t* data, uint16_t length) {
  if (type == 1 && length == kPageSize) {
    writeFastResPage(value, data);
    return 1;
  }
  if (type == 2 && length == kTransSection.length) {
    uint8_t section[kTransSection.length];
    std::memcpy(section, data, sizeof section);
    writeHeader(kTransSection, section, Mask());
    return 1;
  }
  return 0;
}

}  // namespace v3
