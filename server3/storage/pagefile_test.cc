/*
 * Runs the page file code against real files in a scratch folder. Most tests create a file through
 * PageFile, close it, look at or change its raw bytes with ReadAll and WriteAll, then open it
 * again and compare what comes back. Where an open or a read must fail, the test catches the
 * exception and checks its position code, with 0 standing for nothing raised. Raw edits go to the
 * file only while no PageFile in the test has it open, so the next open has to find them on disk.
 */
#include "server3/storage/pagefile.h"

#include <gtest/gtest.h>

#include <algorithm>

#include <cstring>
#include <fstream>
#include <iterator>
#include <vector>

#include "platform/file.h"
#include "server3/storage/log.h"
#include "server3/storage/storageerrors.h"
#include "server3/storage/v3test.h"

namespace v3 {
namespace {

using v3test::Raised;

std::vector<uint8_t> ReadAll(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return std::vector<uint8_t>(std::istreambuf_iterator<char>(in), {});
}

void WriteAll(const std::string& path, const std::vector<uint8_t>& bytes) {
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out.write(reinterpret_cast<const char*>(bytes.data()),
            static_cast<std::streamsize>(bytes.size()));
}

// The creation parameters that vary between tests; Create fills in the rest with fixed values.
struct Made {
  uint16_t kind;
  uint16_t version;
  uint16_t masked;
};

// Creates a file through the reader's own creation path and closes it.
void Create(const std::string& path, Made m, const char* access = nullptr, bool finish = true) {
  PageFile file;
  uint16_t kind = m.kind, a = 3, b = 11;
  // The values 3, 11 and 7 and the title are arbitrary but fixed, because
  // CreatedFilesOpenAgainWithWhatWasStored looks for exactly these after reopening.
  file.Construct(path.c_str(), kOpenCreate, &kind, &a, &b, access, "A title", m.masked, 0, 7,
                 m.version);
  // Until setDescOK is called, a corpus counts as unfinished and later opens are refused with
  // kPlacePfUnfinished. Passing finish as false leaves it in that state on purpose.
  if (finish && m.kind == kKindCorpus) file.setDescOK();
}

class PageFileTest : public ::testing::Test {
 protected:
  // The order of these members matters: started and path are both initialised from folder, and
  // folder is destroyed last, after everything that depends on it.
  v3test::ScratchFolder folder;
  v3test::Started started{folder};
  std::string path = folder.Path("TEST.CRP");
};

TEST(CheckValue, MatchesTheKnownVector) {
  // A fixed expected number catches a change to the algorithm that a write-and-read-back test
  // would miss, since there both sides would change together.
  const uint8_t abc[] = {'a', 'b', 'c'};
  EXPECT_EQ(CheckValue(abc, 3), 0x8AA2);
}

// A byte-swapped copy of each section reads big-endian what the file holds
// little-endian, texts unchanged; swapping again gives the section back.
TEST_F(PageFileTest, SwappedSectionsReadTheirNumbersTheOtherWayRound) {
  Create(path, {kKindCorpus, 16, 1}, "Lectern");
  PageFile file;
  uint16_t kind = 0, a = 0, b = 0;
  // The access text has to be the one the file was created with, otherwise the open raises and
  // there are no sections to compare.
  file.Construct(path.c_str(), kOpenRead, &kind, &a, &b, "Lectern", nullptr, 0, 0, 0, 0);
  std::vector<uint8_t> desc(kDescSection.length), priv(kPrivateSection.length),
      trans(kTransSection.length), info(kInfoSection.length);
  file.getDesc(desc.data());
  file.getPrivate(priv.data());
  file.getTransData(trans.data());
  file.getInfoData(info.data());
  const auto be16 = [](const std::vector<uint8_t>& b, size_t at) {
    return static_cast<uint16_t>(b[at] << 8 | b[at + 1]);
  };
  const auto be32 = [](const std::vector<uint8_t>& b, size_t at) {
    return uint32_t{b[at]} << 24 | uint32_t{b[at + 1]} << 16 | uint32_t{b[at + 2]} << 8 | b[at + 3];
  };
  // Each row lists the fields that the swap function must reverse and the texts it must leave
  // alone. A new number in a section needs a row entry here, or nothing checks that it is swapped.
  const struct {
    std::vector<uint8_t>* section;
    void (*swap)(uint8_t*);
    std::vector<std::pair<size_t, size_t>> numbers;  // offset, width
    std::vector<std::pair<size_t, size_t>> texts;    // offset, length
  } cases[] = {
      {&desc, &swapDesc, {{212, 4}, {216, 2}, {218, 2}, {220, 2}}, {{82, 128}}},
      {&priv,
       &swapPrivate,
       {{0, 2},
        {2, 2},
        {4, 2},
        {6, 4},
        {184, 4},
        {188, 4},
        {192, 2},
        {194, 2},
        {196, 2},
        {198, 4},
        {222, 2}},
       {{202, 20}}},
      {&trans,
       &swapTrans,
       {{0, 2}, {510, 2}, {512, 4}, {520, 2}, {522, 4}, {694, 2}, {696, 4}},
       {}},
      {&info, &swapInfo, {{142, 4}, {146, 4}, {150, 4}, {282, 4}}, {{0, 128}}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.section->size());
    const std::vector<uint8_t> before = *c.section;
    std::vector<uint8_t> swapped = before;
    c.swap(swapped.data());
    // The number read little-endian from the original must equal the one read big-endian after the
    // swap: a 16-bit 3 is stored as 03 00 and becomes 00 03.
    for (const auto& [at, width] : c.numbers) {
      SCOPED_TRACE(at);
      if (width == 2)
        EXPECT_EQ(be16(swapped, at), DecodeFixed16(&before[at]));
      else
        EXPECT_EQ(be32(swapped, at), DecodeFixed32(&before[at]));
    }
    for (const auto& [at, length] : c.texts) {
      EXPECT_TRUE(
          std::equal(before.begin() + at, before.begin() + at + length, swapped.begin() + at))
          << at;
    }
    // The check value keeps its bytes.
    EXPECT_TRUE(std::equal(before.end() - 2, before.end(), swapped.end() - 2));
    c.swap(swapped.data());
    EXPECT_EQ(swapped, before);
  }
  // The finished mark lies in the file as EF CD AB 89. After the swap the bytes are 89 AB CD EF,
  // which a little-endian read turns into 0xEFCDAB89.
  EXPECT_EQ(DecodeFixed32(&desc[212]), kMagicComplete);
  std::vector<uint8_t> swapped = desc;
  swapDesc(swapped.data());
  EXPECT_EQ(DecodeFixed32(&swapped[212]), 0xEFCDAB89u);
}

TEST_F(PageFileTest, CreatedFilesOpenAgainWithWhatWasStored) {
  const Made cases[] = {{kKindCorpus, 16, 1}, {kKindCorpus, 16, 0}, {kKindCorpus, 15, 1},
                        {kKindCorpus, 14, 0}, {kKindShadow, 16, 1}, {kKindLock, 10, 1}};
  for (const Made& m : cases) {
    SCOPED_TRACE(testing::Message()
                 << "kind " << m.kind << " version " << m.version << " masked " << m.masked);
    Create(path, m);
    const std::vector<uint8_t> bytes = ReadAll(path);
    // This has to stop the test when it fails, because the comparisons below index into the vector
    // as far as kCopyOffset + 4096.
    ASSERT_GE(bytes.size(), 3u * kPageSize);
    EXPECT_EQ(0, std::memcmp(bytes.data(), g_szFileNotice, 54));
    EXPECT_EQ(bytes[80], 0x0D);
    EXPECT_EQ(bytes[81], 0x0A);
    EXPECT_EQ(bytes[210], 0x1A);
    EXPECT_EQ(DecodeFixed32(&bytes[212]), kMagicComplete);
    EXPECT_EQ(DecodeFixed16(&bytes[216]), m.kind);
    EXPECT_EQ(DecodeFixed16(&bytes[218]), 3);
    EXPECT_EQ(DecodeFixed16(&bytes[220]), m.version);
    EXPECT_EQ(0, std::memcmp(&bytes[82], "A title", 8));
    // The copy area holds the sections again, except in version 10.
    const bool copied = std::memcmp(&bytes[0], &bytes[kCopyOffset], 4096) == 0;
    EXPECT_EQ(copied, m.version != 10);
    PageFile file;
    uint16_t kind = 0, a = 0, b = 0;
    file.Construct(path.c_str(), kOpenRead, &kind, &a, &b, nullptr, nullptr, 0, 0, 0, 0);
    EXPECT_EQ(kind, m.kind);
    EXPECT_EQ(a, 3);
    EXPECT_EQ(b, 11);
    EXPECT_EQ(file.CreatorC(), 7);
    // A file made as version 14 keeps 14 in its description, as checked above, but reports itself
    // as 15 once opened.
    EXPECT_EQ(file.Version(), m.version == 14 ? 15 : m.version);
    EXPECT_EQ(file.Masked(), m.masked != 0);
    // The call is expected to return the version for the shadow and lock kinds as well, so its
    // result does not tell a corpus from the others.
    EXPECT_EQ(PageFile::VerifyIsCorpus(path.c_str()), m.version == 14 ? 15 : m.version);
    // The users page: type 5, the empty edit-control queue.
    PageHandle users;
    users.page = 1;
    file.getPage(0, users, nullptr);
    EXPECT_EQ(DecodeFixed16(users.data + 6), 5);
    // Bytes 40 and 41 are the two links of the queue head, which is slot 1. In an empty queue both
    // point back at the head itself.
    EXPECT_EQ(users.data[40], 1);
    EXPECT_EQ(users.data[41], 1);
    // getPage leaves the frame with the caller, who has to free it.
    VMPFree(users.mem);
    plat::RemoveFile(path.c_str());
  }
}

TEST_F(PageFileTest, HostileHeadersGiveCleanErrors) {
  Create(path, {kKindCorpus, 16, 1});
  const std::vector<uint8_t> good = ReadAll(path);
  struct Case {
    const char* what;
    // A plain function pointer is enough, since the damage lambdas below capture nothing.
    void (*damage)(std::vector<uint8_t>&);
    uint16_t place;
  };
  const Case cases[] = {
      {"4095 bytes", [](std::vector<uint8_t>& b) { b.resize(4095); }, kPlacePfShort},
      {"empty", [](std::vector<uint8_t>& b) { b.clear(); }, kPlacePfShort},
      {"magic", [](std::vector<uint8_t>& b) { b[212] ^= 1; }, kPlacePfMagic},
      {"CR", [](std::vector<uint8_t>& b) { b[80] = 'x'; }, kPlacePfMagic},
      {"end of text", [](std::vector<uint8_t>& b) { b[210] = 0; }, kPlacePfMagic},
      {"all zeros", [](std::vector<uint8_t>& b) { std::fill(b.begin(), b.end(), 0); },
       kPlacePfMagic},
      {"private and its copy",
       [](std::vector<uint8_t>& b) {
         // Offset 8792 is 600 + 8192, the same byte in the copy area. Both have to be damaged,
         // because a section with an intact copy is repaired instead of refused.
         b[600] ^= 0x55;
         b[8792] ^= 0x55;
       },
       kPlacePfSection},
      {"private cut off",
       [](std::vector<uint8_t>& b) {
         b[600] ^= 0x55;
         // Cutting the file at 4096 bytes removes the copy area altogether, so the damaged section
         // has nothing to be restored from.
         b.resize(4096);
       },
       kPlacePfSection},
      {"information and its copy",
       [](std::vector<uint8_t>& b) {
         // Again a byte and its counterpart 8192 further on, this time in the information section.
         b[1600] ^= 1;
         b[9792] ^= 1;
       },
       kPlacePfSection},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    // Every case starts from the undamaged bytes, so the damage does not add up from one case to
    // the next.
    std::vector<uint8_t> bytes = good;
    c.damage(bytes);
    WriteAll(path, bytes);
    const CException e = Raised([&] {
      PageFile file;
      uint16_t kind = 0;
      file.Construct(path.c_str(), kOpenShared, &kind, nullptr, nullptr, nullptr, nullptr, 0, 0, 0,
                     0);
    });
    EXPECT_EQ(e.GetType(), 1);
    EXPECT_EQ(e.GetPosition(), c.place);
  }
}

// Rewrites the stored private section with other version words.
void SetPrivateVersion(const std::string& path, uint16_t major, uint16_t version) {
  std::vector<uint8_t> bytes = ReadAll(path);
  // Both places get the same version words, so the section and its copy still agree when the file
  // is opened.
  for (uint32_t base : {0u, uint32_t{kCopyOffset}}) {
    uint8_t* priv = &bytes[base + kPrivateSection.offset];
    // The section is stored scrambled, so it must be unscrambled before the edit and scrambled
    // again after it; otherwise the open would fail on a damaged section before it looked at the
    // version. A failure here leaves only this helper, and the calling test goes on.
    ASSERT_TRUE(UnscrambleSection(priv, kPrivateSection.length, kPrivateMask));
    EncodeFixed16(priv, major);
    EncodeFixed16(priv + 2, version);
    ScrambleSection(priv, kPrivateSection.length, kPrivateMask);
  }
  WriteAll(path, bytes);
}

TEST_F(PageFileTest, VersionsOutsideTheFormatAreRefused) {
  const struct {
    uint16_t major, version;
    // Version 12 is refused although 10 and 14 are accepted, so the accepted versions are not one
    // unbroken range.
    bool ok;
  } cases[] = {{3, 16, true},  {2, 16, false}, {3, 12, false},
               {3, 17, false}, {3, 14, true},  {3, 10, true}};
  for (const auto& c : cases) {
    SCOPED_TRACE(testing::Message() << c.major << "." << c.version);
    Create(path, {kKindCorpus, 16, 1});
    SetPrivateVersion(path, c.major, c.version);
    const CException e = Raised([&] { PageFile::VerifyIsCorpus(path.c_str()); });
    EXPECT_EQ(e.GetPosition(), c.ok ? 0 : kPlacePfVersion);
  }
}

TEST_F(PageFileTest, TheAccessTextMustMatch) {
  Create(path, {kKindCorpus, 16, 1}, "Reader");
  const struct {
    const char* given;
    bool ok;
  } cases[] = {{"Reader", true}, {nullptr, false}, {"Other", false}, {"", false}};
  // A missing text and an empty one are refused just like a wrong one when the file was created
  // with an access text.
  for (const auto& c : cases) {
    const CException e = Raised([&] {
      PageFile file;
      file.Construct(path.c_str(), kOpenRead, nullptr, nullptr, nullptr, c.given, nullptr, 0, 0, 0,
                     0);
    });
    EXPECT_EQ(e.GetPosition(), c.ok ? 0 : kPlacePfAccess) << (c.given ? c.given : "(none)");
  }
}

TEST_F(PageFileTest, ADamagedSectionIsRepairedFromItsCopy) {
  Create(path, {kKindCorpus, 16, 0});
  const std::vector<uint8_t> good = ReadAll(path);
  std::vector<uint8_t> bytes = good;
  bytes[1700] ^= 0x20;
  WriteAll(path, bytes);
  {
    // The inner scope closes the file before its bytes are read again. The comparison then shows
    // that the repair reached the disk and was not only made in memory.
    PageFile file;
    file.Construct(path.c_str(), kOpenShared, nullptr, nullptr, nullptr, nullptr, nullptr, 0, 0, 0,
                   0);
  }
  EXPECT_EQ(ReadAll(path), good);

  // Version 10 has no copy to repair from.
  Create(path, {kKindLock, 10, 1});
  bytes = ReadAll(path);
  bytes[1700] ^= 0x20;
  WriteAll(path, bytes);
  const CException e = Raised([&] {
    PageFile file;
    file.Construct(path.c_str(), kOpenShared, nullptr, nullptr, nullptr, nullptr, nullptr, 0, 0, 0,
                   0);
  });
  EXPECT_EQ(e.GetPosition(), kPlacePfSection);
}

TEST_F(PageFileTest, PagesCarryTheirNumberAndThePerFileValue) {
  for (bool masked : {true, false}) {
    uint8_t page[kPageSize];
    // Multiplying by 7 gives neighbouring bytes different values, so a shifted or partly restored
    // page would not compare equal.
    for (unsigned i = 0; i < kPageSize; ++i) page[i] = static_cast<uint8_t>(i * 7);
    uint8_t stored[kPageSize];
    std::memcpy(stored, page, sizeof page);
    ScramblePage(stored, 9, 1000, masked);
    uint8_t copy[kPageSize];
    std::memcpy(copy, stored, sizeof copy);
    ASSERT_TRUE(UnscramblePage(copy, 9, 1000, masked));
    // The comparison starts at offset 2: the first two bytes of a page are not promised to survive
    // scrambling.
    EXPECT_EQ(0, std::memcmp(copy + 2, page + 2, kPageSize - 2));
    // The unscrambling works in place, so each attempt needs a fresh copy of the stored page.
    std::memcpy(copy, stored, sizeof copy);
    EXPECT_FALSE(UnscramblePage(copy, 9, 1001, masked));
    std::memcpy(copy, stored, sizeof copy);
    // Page 10 with value 999 opens what page 9 with value 1000 stored, since both add up to 1009.
    // The refused pair above adds up to 1010.
    EXPECT_TRUE(UnscramblePage(copy, 10, 999, masked));
  }
}

TEST_F(PageFileTest, AWrittenPageReadsBackAndABadOneIsRefused) {
  Create(path, {kKindCorpus, 15, 1});
  PageFile file;
  file.Construct(path.c_str(), kOpenShared, nullptr, nullptr, nullptr, nullptr, nullptr, 0, 0, 0,
                 0);
  const uint16_t owner = VMPCreateOwner(9, 16);
  PageHandle h;
  h.owner = owner;
  h.page = 3;
  h.mem = VMPAlloc(owner);
  h.data = VMPLock(h.mem);
  std::memset(h.data, 0, kPageSize);
  std::memcpy(h.data + 16, "content", 8);
  file.releasePage(h);
  // releasePage stores the page but does not free the frame, so the test frees it and then reads
  // into a new one.
  VMPFree(h.mem);
  PageHandle r;
  r.owner = owner;
  r.page = 3;
  file.getPage(0, r, nullptr);
  EXPECT_STREQ(reinterpret_cast<char*>(r.data + 16), "content");
  VMPFree(r.mem);
  uint8_t junk[kPageSize] = {1, 2, 3};
  // The junk goes to disk as it is, without being scrambled, so the check in getPage must turn it
  // down.
  file.writeFastResPage(4, junk);
  PageHandle bad;
  bad.owner = owner;
  bad.page = 4;
  const CException e = Raised([&] { file.getPage(0, bad, nullptr); });
  EXPECT_EQ(e.GetPosition(), kPlacePfPage);
  // After a failed read the handle holds no frame, so the caller has nothing to free.
  EXPECT_EQ(bad.mem, 0u);
  VMPDestroyOwner(owner);
}

TEST_F(PageFileTest, AnUnfinishedCorpusIsTakenAwayOnlyByAnExclusiveOpener) {
  for (uint16_t type : {kOpenRead, kOpenShared, kOpenExclusive}) {
    SCOPED_TRACE(type);
    // The file is made anew for each open type, because the exclusive open removes it.
    Create(path, {kKindCorpus, 16, 1}, nullptr, false);
    const CException e = Raised([&] {
      PageFile file;
      file.Construct(path.c_str(), type, nullptr, nullptr, nullptr, nullptr, nullptr, 0, 0, 0, 0);
    });
    EXPECT_EQ(e.GetPosition(), kPlacePfUnfinished);
    // All three opens raise the same error; only the exclusive one also deletes the file.
    EXPECT_EQ(plat::FileExists(path.c_str()), type != kOpenExclusive);
  }
}

TEST(YellowPageTest, NamesAreSetFoundAndTheTableDoesNotOverflow) {
  YellowPage page;
  page.Clear();
  // SetAddress returns 1 when it stored something, 0 when the name already had that value and -1
  // when no entry is left.
  EXPECT_EQ(SetAddress(page, 22, 5), 1);
  EXPECT_EQ(SetAddress(page, 22, 5), 0);
  EXPECT_EQ(SetAddress(page, 22, 6), 1);
  uint32_t a = 99;
  EXPECT_EQ(GetAddress(page, 22, &a), 1);
  EXPECT_EQ(a, 6u);
  // A name that is not found sets the output to 0 instead of leaving the earlier 6 in place.
  EXPECT_EQ(GetAddress(page, 23, &a), 0);
  EXPECT_EQ(a, 0u);
  // Names 100 to 128 are 29 entries, which with name 22 makes 30, a full table. A new name is then
  // refused, while a name already in it can still be changed.
  for (uint16_t name = 100; name < 129; ++name) ASSERT_EQ(SetAddress(page, name, name), 1);
  EXPECT_EQ(SetAddress(page, 200, 1), -1);
  EXPECT_EQ(SetAddress(page, 100, 7), 1);
  // The stored form takes 180 bytes, that is 6 for each of the 30 entries.
  uint8_t stored[180];
  page.Write(stored);
  YellowPage back;
  back.Read(stored);
  EXPECT_EQ(GetAddress(back, 100, &a), 1);
  EXPECT_EQ(a, 7u);
  YellowPage empty;
  empty.Clear();
  EXPECT_EQ(CopyAddress(empty, nullptr), 0);
  EXPECT_EQ(CopyAddress(empty, &back), 1);
  // Repeating the same copy still returns 1, unlike SetAddress, which returns 0 when nothing
  // changes.
  EXPECT_EQ(CopyAddress(empty, &back), 1);
}

}  // namespace
}  // namespace v3
