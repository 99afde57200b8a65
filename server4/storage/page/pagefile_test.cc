/*
 * Tests a page file down to its stored bytes: header sections with check values and a second copy,
 * numbered pages, encryption, journal replay and a cached variant. A fixture gives each test a
 * scratch folder and a started page cache; helpers create a corpus, open it, write patterned pages
 * and damage chosen bytes. Expectations are compared with the raw file, read outside the class
 * under test, and with check values computed here by a separate routine. Many tests run in the
 * same order: create and seal, close, reopen shared, act, then compare file bytes or the place
 * code of the raised exception.
 */
#include "server4/storage/page/pagefile.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <cstring>
#include <fstream>
#include <functional>
#include <iterator>
#include <random>
#include <string>
#include <vector>

#include "server4/storage/page/cachedpagefile.h"
#include "server4/storage/page/pagecache.h"
#include "server4/storage/page/pagestore_testutil.h"
#include "server4/storage/storageerrors.h"
#include "shared/testing/raises.h"

namespace {

using namespace pagestore_test;
using arbortest::Raised;
using Bytes = std::vector<unsigned char>;

// --- an independent computation of the check value --------------------------

// CRC-16/ARC bit by bit, for its table.
uint16_t ArcTableEntry(unsigned i) {
  // The index is the starting remainder; eight shifts, each folding in the reflected polynomial
  // 0xA001 when a set bit falls out, give the entry. Computing it here keeps the expectation
  // independent of the table in the code under test.
  uint16_t c = static_cast<uint16_t>(i);
  for (int k = 0; k < 8; ++k) c = (c & 1) ? static_cast<uint16_t>((c >> 1) ^ 0xA001) : static_cast<uint16_t>(c >> 1);
  return c;
}

const uint16_t kSecondTable[256] = {
    0,     53785, 41202, 29419, 17700, 38717, 58838, 14287, 35400, 22609, 10938, 63651, 53100, 7541,  28574, 48519,
    4177,  49736, 45219, 25274, 21877, 34668, 62855, 10142, 39449, 18432, 15083, 59634, 57149, 3364,  32719, 44502,
    8355,  62138, 32849, 21064, 25991, 47006, 50549, 5996,  43755, 30962, 2585,  55296, 61391, 15830, 20285, 40228,
    12530, 58091, 36864, 16921, 30166, 42959, 54564, 1853,  47802, 26787, 6728,  51281, 65438, 11655, 24428, 36213,
    16710, 37727, 57780, 13229, 1122,  54907, 42128, 30345, 51982, 6423,  27644, 47589, 36394, 23603, 11992, 64705,
    20759, 33550, 61925, 9212,  5171,  50730, 46273, 26328, 56159, 2374,  31661, 43444, 40571, 19554, 16009, 60560,
    25061, 46076, 49431, 4878,  9409,  63192, 33843, 22058, 60333, 14772, 19295, 39238, 44681, 31888, 3707,  56418,
    29108, 41901, 53574, 863,   13456, 59017, 37986, 18043, 64508, 10725, 23310, 35095, 48856, 27841, 7722,  52275,
    33420, 20629, 8830,  61543, 51112, 5553,  26458, 46403, 2244,  56029, 43062, 31279, 19936, 40953, 60690, 16139,
    37597, 16580, 12847, 57398, 55289, 1504,  30475, 42258, 6293,  51852, 47207, 27262, 23985, 36776, 64835, 12122,
    41519, 28726, 733,   53444, 59147, 13586, 18425, 38368, 10343, 64126, 34965, 23180, 27971, 48986, 52657, 8104,
    45694, 24679, 4748,  49301, 63322, 9539,  22440, 34225, 14390, 59951, 39108, 19165, 32018, 44811, 56800, 4089,
    50122, 4563,  25400, 45345, 34542, 21751, 9756,  62469, 18818, 39835, 59760, 15209, 3238,  57023, 44116, 32333,
    54171, 386,   29545, 41328, 38591, 17574, 13901, 58452, 22995, 35786, 63777, 11064, 7415,  52974, 48133, 28188,
    58217, 12656, 17307, 37250, 42573, 29780, 1727,  54438, 26913, 47928, 51667, 7114,  11269, 65052, 36087, 24302,
    62264, 8481,  21450, 33235, 46620, 25605, 5870,  50423, 31088, 43881, 55682, 2971,  15444, 61005, 40102, 20159,
};

// Runs the check over `length` bytes from `from`, one byte at a time. The high byte of the state
// goes through the ARC table, the low byte through the second table, and the data byte is XORed in
// after both lookups. A length of 0 therefore returns the seed. With seed 0, the bytes 1, 0 give
// state 1, then kSecondTable[1], which is 53785.
uint16_t Check(const Bytes& data, size_t from, size_t length, uint16_t seed) {
  uint16_t state = seed;
  for (size_t i = 0; i < length; ++i) {
    state = static_cast<uint16_t>(ArcTableEntry(state >> 8) ^ kSecondTable[state & 0xFF] ^ data[from + i]);
  }
  return state;
}

// Reads little-endian whatever the host's byte order: E9 03 gives 1001. Both bytes must exist, as
// the index is not checked.
uint16_t Word(const Bytes& b, size_t at) { return static_cast<uint16_t>(b[at] | b[at + 1] << 8); }
// The low word comes first. The upper one is widened to 32 bits before the shift, so a set top bit
// does not land in a signed int.
uint32_t Long(const Bytes& b, size_t at) { return Word(b, at) | uint32_t{Word(b, at + 2)} << 16; }

// Overwrites bytes in place, behind the back of any PageFile that has the file open. Opening with
// in and out together neither creates nor truncates, so the file must already exist. The stream
// closes on return, which puts the bytes in the file before the next step reads it.
void Poke(const std::string& path, size_t at, const Bytes& bytes) {
  std::fstream f(path, std::ios::in | std::ios::out | std::ios::binary);
  f.seekp(static_cast<std::streamoff>(at));
  f.write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
}

// The low halves, 0x5678 and 0x0001, matter most to the tests: their XOR, 0x5679, seeds several
// sections, and the second word plus the page number seeds a page.
const uint32_t kFamily[2] = {0x12345678, 0x9ABC0001};

// One header section as stored. `length` includes the two check bytes at its end; `seed` counts
// only when `idSeed` is false, otherwise the seed comes from the family id.
struct Section {
  const char* name;
  uint32_t offset, length;
  bool idSeed;
  uint16_t seed;
};
// The sections adjoin from 80, after the 80-byte first line, up to 768 + 1024 = 1792, which is
// where the second copy of the header begins.
const Section kSections[] = {
    {"Title", 80, 144, false, 0},       {"FileType", 224, 32, false, 0}, {"Id", 256, 32, false, 0xED21},
    {"Info", 288, 144, true, 0},        {"UniqueId", 432, 272, true, 0}, {"FileData", 704, 64, true, 0},
    {"TransData", 768, 1024, true, 0},
};

// Gives each test its own folder and running cache, so corpora and cached pages do not carry over
// from one test to the next.
class Pages : public ::testing::Test {
 protected:
  std::string Corpus() const { return m_folder.Path("DOCS.CRP"); }
  // A sealed corpus, as a finished creation leaves it.
  void Create(const ENCRYPTIONINFO* info = nullptr, uint16_t type = kPfFileTypeCorpus) {
    PageFile f;
    f.Construct(Corpus().c_str(), kCrpOpenCreate, type, "Annual reports", kFamily, nullptr, info);
    // Construct alone leaves a corpus with the "creating" signature, and a later open would refuse
    // it as unfinished. This call seals it; the file closes when `f` goes out of scope.
    f.SetDescOK();
  }
  // Opens the corpus shared, as every reader and writer of a finished one
  // does, with the pass phrase in `info` when it is enciphered.
  template <class File>
  void OpenShared(File& f, const ENCRYPTIONINFO* info = nullptr) {
    f.Construct(Corpus().c_str(), kCrpOpenShared, kPfFileTypeCorpus, nullptr, nullptr, nullptr,
                info);
  }
  // Fills a fresh page with seed + i, wrapping at 256, and writes it: with seed 10, byte 300 holds
  // 310 - 256 = 54. The file must already be large enough in the tests' usage, which is why they
  // call SetSize first. The write puts the check value over bytes 2 and 3, so those two do not
  // keep the pattern.
  void WritePattern(PageFile& f, uint32_t page, unsigned char seed) {
    PAGEHANDLE h{};
    h.hPage = _VMPAlloc(0);
    h.pageNumber = page;
    h.pAddress = _VMPLock(h.hPage);
    for (uint32_t i = 0; i < kPfPageSize; ++i) h.pAddress[i] = static_cast<unsigned char>(seed + i);
    f.WritePage(&h);
    f.releasePage(&h);
  }
  // Reads the page back without write intent or journal and compares it with what WritePattern
  // stored. A page whose check value is wrong makes getPage throw, so false means valid contents
  // that differ. The page is released on a mismatch too, since the loop only stops early and does
  // not return.
  bool HoldsPattern(PageFile& f, uint32_t page, unsigned char seed) {
    PAGEHANDLE h{};
    h.pageNumber = page;
    f.getPage(0, &h, nullptr);
    bool same = true;
    // Bytes 2-3 hold the check value.
    for (uint32_t i = 4; i < kPfPageSize && same; ++i) same = h.pAddress[i] == static_cast<unsigned char>(seed + i);
    same = same && h.pAddress[0] == seed && h.pAddress[1] == static_cast<unsigned char>(seed + 1);
    f.releasePage(&h);
    return same;
  }

  // Must stay declared before m_cache, whose initializer uses it; members are also destroyed in
  // reverse, so the cache ends before the folder.
  ScratchFolder m_folder;
  // A timeout of 0 makes a wait for a held region lock fail at once. With the default of 30
  // seconds the lock test would stall on each of its cases.
  StartedCache m_cache{m_folder, 3000, {{"TimeoutMilliseconds", "0"}}};
};

// Pins the layout byte by byte. The corpus is deliberately not sealed, so the signature expected
// at 232 is the "creating" one. Two pages are expected, 8192 bytes: the header page and page 1.
TEST_F(Pages, TheBytesOfANewFile) {
  {
    PageFile f;
    f.Construct(Corpus().c_str(), kCrpOpenCreate, kPfFileTypeCorpus, "Annual reports", kFamily, nullptr,
                nullptr);
  }
  const Bytes b = FileBytes(Corpus());
  ASSERT_EQ(b.size(), 2u * 4096);
  const std::string line(b.begin(), b.begin() + 80);
  // The family id is printed in hex with its second word first, although the Id section stores the
  // first word first.
  const std::string text = std::string(g_szCorpusNotice) + " Corpus 9abc000112345678\r\n";
  EXPECT_EQ(line.substr(0, text.size()), text);
  EXPECT_EQ(line.substr(text.size(), 78 - text.size()), std::string(78 - text.size(), ' '));
  EXPECT_EQ(line.substr(78), "\r\n");
  // Byte 30 is where opening looks for an older format: a '4' there is refused with
  // kPlacePfOldFormat, so the notice text must not happen to put such a digit at this position.
  EXPECT_NE(b[30], '3');
  EXPECT_NE(b[30], '4');
  EXPECT_EQ(std::string(b.begin() + 80, b.begin() + 94), "Annual reports");
  EXPECT_EQ(b[94], 0);
  EXPECT_EQ(b[208], 0x1A);
  EXPECT_EQ(b[209], 0);
  EXPECT_EQ(Word(b, 224), 4);
  EXPECT_EQ(Word(b, 226), 36);
  EXPECT_EQ(Word(b, 228), kPfFileTypeCorpus);
  EXPECT_EQ(Bytes(b.begin() + 232, b.begin() + 240), Bytes(g_SignatureCreating, g_SignatureCreating + 8));
  EXPECT_EQ(Long(b, 256), kFamily[0]);
  EXPECT_EQ(Long(b, 260), kFamily[1]);
  EXPECT_EQ(Long(b, 264) | Long(b, 268), 0u);  // no replica id yet
  EXPECT_EQ(Word(b, 384), 1024);
  // The copy, and the zero tail of the header page.
  EXPECT_EQ(Bytes(b.begin(), b.begin() + 1792), Bytes(b.begin() + 1792, b.begin() + 3584));
  EXPECT_EQ(Bytes(b.begin() + 3584, b.begin() + 4096), Bytes(512, 0));
  // Page 1: the user table's kind word and queue anchor.
  EXPECT_EQ(Word(b, 4096), 4);
  EXPECT_EQ(b[4096 + 40], 1);
  EXPECT_EQ(b[4096 + 41], 1);
  for (size_t i = 4096 + 42; i < b.size(); ++i) ASSERT_EQ(b[i], 0) << i;

  // Every check value, recomputed.
  const uint16_t idSeed = (kFamily[0] & 0xFFFF) ^ (kFamily[1] & 0xFFFF);
  for (const Section& s : kSections) {
    for (uint32_t copy : {0u, 1792u}) {
      const uint32_t at = s.offset + copy;
      // The seed does not depend on the position, so a section and its copy 1792 bytes later carry
      // the same check value. It covers the section without its last two bytes, where it is
      // stored.
      EXPECT_EQ(Word(b, at + s.length - 2), Check(b, at, s.length - 2, s.idSeed ? idSeed : s.seed))
          << s.name << " +" << copy;
    }
  }
  // 0x9ABC0001 + 1, cut to 16 bits, is 0x0002. Adding the page number ties a page's check to its
  // place in the file.
  const uint16_t pageSeed = static_cast<uint16_t>(kFamily[1] + 1);
  // The value sits at bytes 2 and 3 and covers the 4092 bytes from 4 on, so neither itself nor the
  // kind word before it is included.
  EXPECT_EQ(Word(b, 4096 + 2), Check(b, 4096 + 4, 4092, pageSeed));
}

TEST(CheckValue, TablesAreTheOnesOfTheFormat) {
  // Anchors the helper to the known CRC-16/ARC table before anything is compared with it. From 1,
  // a set bit falls out at each step: A001, F001, D801, CC01, C601, C301, C181, C0C1.
  EXPECT_EQ(ArcTableEntry(1), 0xC0C1);
  Bytes data(300);
  // As 37 is odd, i * 37 + 1 takes each of the 256 byte values once in 256 steps, so 300 bytes
  // contain them all.
  for (size_t i = 0; i < data.size(); ++i) data[i] = static_cast<unsigned char>(i * 37 + 1);
  for (uint16_t seed : {0, 0xED21, 0xFFFF, 0x1234}) {
    EXPECT_EQ(PageCheckValue(data.data(), 300, seed), Check(data, 0, 300, seed)) << seed;
  }
}

// The page code takes sixteen bytes at a step, or 128 with vector
// instructions; on every path the processor has, every length around and
// across a step, every start within a word and whole pages of random bytes
// must give what the byte-at-a-time form gives.
TEST(CheckValue, WholeStepsGiveWhatSingleBytesGive) {
  const size_t page = kPfPageSize - kPfPageBody;
  for (CheckPath path : {CheckPath::kSixteenBytes, CheckPath::kAvx2Tables, CheckPath::kGfni}) {
    // A path the processor lacks is skipped, not failed, so what this test covers depends on the
    // machine running it.
    if (!CheckPathAvailable(path)) continue;
    // The generator restarts with a fixed seed for each path, so the paths get the same bytes,
    // seeds and random lengths, and a failure can be repeated.
    std::mt19937 random(20261227);
    // The 16 spare bytes leave room for a whole page starting at the largest offset, 7.
    Bytes data(kPfPageSize + 16);
    for (int round = 0; round < 64; ++round) {
      for (unsigned char& c : data) c = static_cast<unsigned char>(random());
      const uint16_t seed = static_cast<uint16_t>(random());
      // Runs through the eight starts within a word, each used in 8 of the 64 rounds.
      const size_t from = round % 8;
      for (size_t length :
           {size_t{0}, size_t{1}, size_t{15}, size_t{16}, size_t{17}, size_t{31}, size_t{32},
            size_t{33}, size_t{255}, size_t{256}, size_t{257}, size_t{383}, size_t{384},
            size_t{385}, page - 1, page, size_t{kPfPageSize}, size_t{random() % kPfPageSize},
            size_t{random() % kPfPageSize}}) {
        ASSERT_EQ(PageCheckValueBy(path, data.data() + from, static_cast<uint32_t>(length), seed),
                  Check(data, from, length, seed))
            << "path " << static_cast<int>(path) << " round " << round << " from " << from
            << " length " << length << " seed " << seed;
      }
    }
  }
  // The path taken by default is one of them.
  Bytes data(page, 0x5A);
  EXPECT_EQ(PageCheckValue(data.data(), static_cast<uint32_t>(page), 7), Check(data, 0, page, 7));
}

// Unlike a corpus, a lock file carries the sealed signature straight after Construct, with no
// SetDescOK. Passing no family makes Construct choose one; both files have the same title, so the
// title cannot be what makes the ids differ.
TEST_F(Pages, LockFilesAreCreatedSealedAndNewFamiliesAreRandom) {
  std::vector<uint32_t> seen;
  for (int i = 0; i < 2; ++i) {
    PageFile f;
    const std::string path = m_folder.Path("f" + std::to_string(i));
    f.Construct(path.c_str(), kCrpOpenCreate, kPfFileTypeLock, "same title", nullptr, nullptr, nullptr);
    uint32_t family[2];
    f.GetCorpusFamilyID(family);
    seen.push_back(family[0]);
    seen.push_back(family[1]);
    const Bytes b = FileBytes(path);
    EXPECT_EQ(Bytes(b.begin() + 232, b.begin() + 240), Bytes(g_SignatureSealed, g_SignatureSealed + 8));
    EXPECT_NE(std::string(b.begin(), b.begin() + 78).find(" Lock "), std::string::npos);
  }
  // `seen` holds the two words of the first file's id, then the two of the second's, so 0 is
  // compared with 2 and 1 with 3.
  EXPECT_NE(seen[0], seen[2]);
  EXPECT_NE(seen[1], seen[3]);
}

TEST_F(Pages, PagesRoundTripAndTheirChecksAreSeededByPage) {
  Create();
  PageFile f;
  OpenShared(f);
  EXPECT_EQ(f.GetOpenType(), kCrpOpenShared);
  f.SetSize(CUDLong(5 * 4096));
  WritePattern(f, 2, 10);
  WritePattern(f, 3, 20);
  EXPECT_TRUE(HoldsPattern(f, 2, 10));
  EXPECT_TRUE(HoldsPattern(f, 3, 20));
  // The same bytes moved to another page fail their check there.
  Bytes b = FileBytes(Corpus());
  // The bytes of page 2 carry a check seeded with 0x0001 + 2 = 3, while page 4 is checked with
  // seed 5. A page stored in the wrong place is thus detected although its contents are intact.
  Poke(Corpus(), 4 * 4096, Bytes(b.begin() + 2 * 4096, b.begin() + 3 * 4096));
  PAGEHANDLE h{};
  h.pageNumber = 4;
  EXPECT_EQ(Raised([&] { f.getPage(0, &h, nullptr); }).GetPosition(), kPlacePfPageCheck);
  EXPECT_EQ(h.hPage, 0u);  // the page it had taken was given back
  // Page 0 is the header and cannot be fetched as a page; it has its own place code, distinct from
  // a failed check.
  h.pageNumber = 0;
  EXPECT_EQ(Raised([&] { f.getPage(0, &h, nullptr); }).GetPosition(), kPlacePfPageZero);
}

// A failed check is tried again, eleven reads in all, before the exception. The page is requested
// with write intent and a journal, yet must not be logged: replaying it would put the bad bytes
// back.
TEST_F(Pages, APageThatIsAlwaysBadIsReadElevenTimesAndNotJournalled) {
  Create();
  PageFile f;
  OpenShared(f);
  f.SetSize(CUDLong(3 * 4096));
  WritePattern(f, 2, 1);
  // The pattern has 1 + 100 = 101 (0x65) here, so 0xEE does change the page and leaves its stored
  // check value wrong.
  Poke(Corpus(), 2 * 4096 + 100, {0xEE});
  CBackupFile journal;
  uint16_t number = kJournalNoFile;
  journal.Construct(m_folder.Path("DOCS.???").c_str(), &number, 1, kFamily, kFamily);
  // Taken as a baseline because opening and writing may already have moved the counter; only the
  // difference is tested.
  const uint32_t before = f.PageReads();
  PAGEHANDLE h{};
  h.pageNumber = 2;
  const CException e = Raised([&] { f.getPage(1, &h, &journal); });
  EXPECT_EQ(e.GetPosition(), kPlacePfPageCheck);
  EXPECT_EQ(f.PageReads() - before, 11u);
  // The journal's records start at byte 100, so a length of 100 means that nothing was logged.
  EXPECT_EQ(journal.GetPos().Value(), 100u);
  EXPECT_EQ(FileBytes(journal.Path()).size(), 100u);
}

// Each case damages a fresh corpus, opens it and reads TransData; the place code tells which test
// of the header refused it. A single bad section would be served from its copy, so the section
// cases damage both copies, or one section plus what makes the copy usable. The limit of 1791 is
// one byte short of a single 1792-byte header copy.
TEST_F(Pages, DamagedHeaders) {
  struct Case {
    const char* what;
    std::vector<std::pair<size_t, Bytes>> pokes;
    size_t truncateTo;  // 0: keep
    bool recheck;       // give FileType right check values again, in both copies
    uint16_t place;
  };
  const Case cases[] = {
      {"too short", {}, 1791, false, kPlacePfTooSmall},
      {"an older format at byte 30", {{30, {'4'}}}, 0, false, kPlacePfOldFormat},
      {"another version", {{226, {37}}, {226 + 1792, {37}}}, 0, true, kPlacePfVersion},
      {"an unknown signature", {{232, {0}}, {232 + 1792, {0}}}, 0, true, kPlacePfSignature},
      {"no line end", {{78, {' '}}}, 0, false, kPlacePfFirstLine},
      {"both copies of TransData bad", {{800, {1}}, {800 + 1792, {1}}}, 0, false, kPlacePfBothCopies},
      {"both copies of FileType bad", {{225, {9}}, {225 + 1792, {9}}}, 0, false, kPlacePfCopyFileType},
      {"a bad FileType and no usable copy", {{225, {9}}, {1792 + 78, {' '}}}, 0, false, kPlacePfCopyUnusable},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    Create();
    for (const auto& p : c.pokes) Poke(Corpus(), p.first, p.second);
    // Changing the version or signature also breaks FileType's check value. Without a new one,
    // both copies would fail their check first and the case would end at kPlacePfCopyFileType, not
    // at the test it is meant for.
    if (c.recheck) {
      const Bytes b = FileBytes(Corpus());
      for (size_t at : {224u, 224u + 1792u}) {
        // FileType is 32 bytes with seed 0, so the check covers 30 bytes and is stored low byte
        // first at +30.
        const uint16_t v = Check(b, at, 30, 0);
        Poke(Corpus(), at + 30, {static_cast<unsigned char>(v), static_cast<unsigned char>(v >> 8)});
      }
    }
    if (c.truncateTo) {
      ASSERT_EQ(truncate(Corpus().c_str(), static_cast<off_t>(c.truncateTo)), 0);
    }
    PageFile f;
    // Opening and reading share one lambda, so the case passes whichever of the two calls finds
    // the damage.
    const CException e = Raised([&] {
      OpenShared(f);
      unsigned char trans[1024];
      f.getTransData(trans);
    });
    EXPECT_EQ(e.GetPosition(), c.place);
    EXPECT_EQ(e.GetType(), 1);
    // Closed and deleted so that the next case creates the corpus anew, without the damage of this
    // one.
    f.Close();
    unlink(Corpus().c_str());
  }
}

TEST_F(Pages, ABadSectionIsReadFromItsCopyAndRepaired) {
  Create();
  const Bytes good = FileBytes(Corpus());
  Poke(Corpus(), 800, {0x77});  // inside the primary TransData
  PageFile f;
  OpenShared(f);
  unsigned char trans[1024];
  f.getTransData(trans);
  EXPECT_EQ(Bytes(trans, trans + 1024), Bytes(good.begin() + 768, good.begin() + 1792));
  // Comparing the whole file shows that the repair restored the damaged byte and changed nothing
  // else.
  EXPECT_EQ(FileBytes(Corpus()), good);  // the primary was written back

  // A reader without write access uses the copy and leaves the file alone.
  f.Close();
  // The same damage again, since the first open has just repaired it.
  Poke(Corpus(), 800, {0x77});
  const Bytes damaged = FileBytes(Corpus());
  PageFile reader;
  reader.Construct(Corpus().c_str(), kCrpOpenReadOnly, kPfFileTypeLookup, nullptr, nullptr, nullptr, nullptr);
  reader.getTransData(trans);
  EXPECT_EQ(Bytes(trans, trans + 1024), Bytes(good.begin() + 768, good.begin() + 1792));
  EXPECT_EQ(FileBytes(Corpus()), damaged);
}

// Sections change under their region lock, the one a reader takes to
// repair a bad section: a reader that saw a half-written section cannot put
// the old copy back over a change in progress.
TEST_F(Pages, SectionsAreWrittenUnderTheirRegionLock) {
  Create();
  PageFile f;
  OpenShared(f);
  unsigned char old[1024];
  f.getTransData(old);
  // `write` captures `f` and `old` by reference, so both must outlive the table. The offsets and
  // lengths are those of the primary sections, which are the regions the writers must lock.
  const struct {
    const char* what;
    uint32_t offset, length;
    std::function<void()> write;
  } cases[] = {
      {"TransData", 768, 1024, [&] { unsigned char b[1024] = {1}; f.SetTransData(b); }},
      {"FileData", 704, 64, [&] { unsigned char b[64] = {1}; f.SetFileData(b); }},
      {"UniqueId", 432, 272, [&] { unsigned char b[272] = {1}; f.SetUniqueID(b); }},
      {"Title", 80, 144, [&] { unsigned char b[144] = {'x'}; f.SetTitle(b); }},
      {"a replayed TransData", 768, 1024, [&] { f.ReadBackup(kJournalTransData, 0, old, 1024); }},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    const Bytes before = FileBytes(Corpus());
    {
      // A second opener holds the section's region. The write has to time out before it changes a
      // byte; when this block ends the lock goes with `other`, and the same write then succeeds.
      CEZFile other;
      other.Open(CFile::kShared | CFile::kReadWrite, Corpus().c_str());
      other.Lock(CUDLong(c.offset), CUDLong(c.length));
      EXPECT_EQ(Raised(c.write).GetPosition(), kPlaceRegionTimeout);
      EXPECT_TRUE(FileBytes(Corpus()) == before);
    }
    // Raised yields type 0 here because the write throws nothing.
    EXPECT_EQ(Raised(c.write).GetType(), 0);  // free again: written
  }
}

// Unfinished means never sealed by SetDescOK; broken means marked with SetDescNotOK. Either is
// refused with its own place code, and deletion depends only on whether another opener still has
// the file.
TEST_F(Pages, UnfinishedOrBrokenFilesGoOnlyWhenNobodyHasThemOpen) {
  for (bool broken : {false, true}) {
    SCOPED_TRACE(broken ? "broken" : "unfinished");
    {
      PageFile f;
      f.Construct(Corpus().c_str(), kCrpOpenCreate, kPfFileTypeCorpus, "t", kFamily, nullptr, nullptr);
      if (broken) f.SetDescNotOK();
    }
    // Held by another opener: refused and left.
    {
      // Scoped so that this handle and the refused PageFile are closed before the second attempt,
      // which needs to be the sole opener.
      CFile other;
      ASSERT_EQ(other.TryOpen(CFile::kShared, Corpus().c_str()), 0);
      PageFile f;
      const CException e = Raised([&] { OpenShared(f); });
      EXPECT_EQ(e.GetPosition(), broken ? kPlacePfBroken : kPlacePfUnfinished);
      EXPECT_EQ(access(Corpus().c_str(), F_OK), 0);
    }
    // Nobody else: refused and deleted.
    PageFile f;
    const CException e = Raised([&] {
      // Even an open that asks only for reading deletes the file.
      f.Construct(Corpus().c_str(), kCrpOpenReadOnly, kPfFileTypeCorpus, nullptr, nullptr, nullptr, nullptr);
    });
    EXPECT_EQ(e.GetPosition(), broken ? kPlacePfBroken : kPlacePfUnfinished);
    EXPECT_NE(access(Corpus().c_str(), F_OK), 0);
  }
}

// The type granted can be weaker than the one asked for, without an exception, so callers must
// look at GetOpenType. ChangeOpenType returns 1 when the change was made, and 0 when it was
// refused and the old type kept.
TEST_F(Pages, OpenTypesGrantedAndChanged) {
  Create();
  PageFile a;
  a.Construct(Corpus().c_str(), kCrpOpenExclusive, kPfFileTypeCorpus, nullptr, nullptr, nullptr, nullptr);
  EXPECT_EQ(a.GetOpenType(), kCrpOpenExclusive);
  // Exclusive with a second opener: it falls back to shared.
  PageFile b;
  b.Construct(Corpus().c_str(), kCrpOpenExclusiveRecorded, kPfFileTypeCorpus, nullptr, nullptr, nullptr, nullptr);
  EXPECT_EQ(b.GetOpenType(), kCrpOpenReadOnly);  // a denies other writers
  a.Close();
  // Possible only now that `a` is closed; until then it kept other writers out.
  EXPECT_EQ(b.ChangeOpenType(kCrpOpenShared), 1);
  EXPECT_EQ(b.GetOpenType(), kCrpOpenShared);
  EXPECT_EQ(b.ChangeOpenType(kCrpOpenReadOnly), 1);
  EXPECT_EQ(b.ChangeOpenType(kCrpOpenShared), 1);
  EXPECT_EQ(b.ChangeOpenType(kCrpOpenExclusive), 1);
  EXPECT_EQ(b.GetOpenType(), kCrpOpenExclusiveRecorded);  // 2 is recorded as 3
  EXPECT_EQ(b.ChangeOpenType(kCrpOpenCreate), 1);
  EXPECT_EQ(b.ChangeOpenType(kCrpOpenExclusiveRecorded), 1);
  // Another opener keeps it from going exclusive again: it stays shared.
  EXPECT_EQ(b.ChangeOpenType(kCrpOpenShared), 1);
  CFile other;
  // This opener wants write access, so `b` has to be back at shared first.
  ASSERT_EQ(other.TryOpen(CFile::kShared | CFile::kReadWrite, Corpus().c_str()), 0);
  EXPECT_EQ(b.ChangeOpenType(kCrpOpenExclusive), 0);
  EXPECT_EQ(b.GetOpenType(), kCrpOpenShared);
}

// Works on bare arrays without a file. A lookup that finds nothing returns 0 and also clears the
// output, so a stale value such as the 99 set here does not survive.
TEST_F(Pages, NamedAddressesAndStreams) {
  unsigned char addresses[kPfAddressTableSize] = {}, streams[kPfStreamTableSize] = {};
  uint32_t page = 99;
  EXPECT_EQ(PageFile::GetAddress(addresses, 7, &page), 0);
  EXPECT_EQ(page, 0u);
  PageFile::SetAddress(addresses, 7, 1000);
  PageFile::SetAddress(addresses, 9, 2000);
  PageFile::SetAddress(addresses, 7, 1001);  // in place
  EXPECT_EQ(PageFile::GetAddress(addresses, 7, &page), 1);
  EXPECT_EQ(page, 1001u);
  // An address entry is eight bytes, the number and then the page, both little-endian: 1001 is E9
  // 03 and 2000 is D0 07. Setting number 7 a second time changed its entry and added none.
  EXPECT_EQ(Bytes(addresses, addresses + 16), (Bytes{7, 0, 0, 0, 0xE9, 3, 0, 0, 9, 0, 0, 0, 0xD0, 7, 0, 0}));
  // Numbers 10 to 49 add 40 entries to the two for 7 and 9. These 42 fill the table, so a new
  // number, 50, is refused by exception.
  for (uint16_t n = 10; n < 50; ++n) PageFile::SetAddress(addresses, n, n);
  EXPECT_EQ(Raised([&] { PageFile::SetAddress(addresses, 50, 1); }).GetPosition(), kPlacePfTableFull);
  unsigned char copy[kPfAddressTableSize] = {};
  PageFile::CopyAddress(copy, addresses);
  EXPECT_EQ(Bytes(copy, copy + sizeof copy), Bytes(addresses, addresses + sizeof addresses));

  VHANDLE v{0x01020304, 0x0506, 0x0708};
  PageFile::SetStream(streams, 3, v);
  VHANDLE out{};
  EXPECT_EQ(PageFile::GetStream(streams, 3, &out), 1);
  EXPECT_TRUE(out == v);
  // A stream entry is twelve bytes and, unlike an address entry, has its number last, after the
  // three fields of the handle.
  EXPECT_EQ(Bytes(streams, streams + 12), (Bytes{4, 3, 2, 1, 6, 5, 8, 7, 3, 0, 0, 0}));
  EXPECT_EQ(PageFile::GetStream(streams, 4, &out), 0);
  EXPECT_TRUE(out == (VHANDLE{0, 0, 0}));
}

// --- encryption ------------------------------------------------------------------

ENCRYPTIONINFO Protection(uint16_t mode, const char* phrase) {
  ENCRYPTIONINFO info;
  info.mode = mode;
  info.passPhrase = phrase;
  return info;
}

TEST_F(Pages, AnEncipheredCorpusKeepsItsSecretsFromThoseWithoutTheKey) {
  const ENCRYPTIONINFO create = Protection(3, "s3cret");
  Create(&create);
  const Bytes clear = FileBytes(Corpus());
  EXPECT_EQ(Word(clear, 336), 1027);
  EXPECT_EQ(Word(clear, 338), 3);
  EXPECT_EQ(Word(clear, 356), 1);
  EXPECT_EQ(Bytes(clear.begin() + 374, clear.begin() + 384), Bytes(10, 0));
  {
    const ENCRYPTIONINFO open = Protection(0, "s3cret");
    PageFile f;
    OpenShared(f, &open);
    f.SetSize(CUDLong(3 * 4096));
    WritePattern(f, 2, 40);
    EXPECT_TRUE(HoldsPattern(f, 2, 40));
    unsigned char trans[1024] = {};
    std::memset(trans, 0x33, 1000);
    f.SetTransData(trans);
    unsigned char back[1024];
    f.getTransData(back);
    // The last two of the 1024 bytes are left out because the section's check value replaces them.
    EXPECT_EQ(std::memcmp(back, trans, 1022), 0);
  }
  const Bytes b = FileBytes(Corpus());
  // Kind word, check value and the last four bytes are stored clear; the
  // body is not.
  EXPECT_EQ(b[2 * 4096], 40);
  EXPECT_EQ(b[2 * 4096 + 1], 41);
  for (int i = 4092; i < 4096; ++i) EXPECT_EQ(b[2 * 4096 + i], static_cast<unsigned char>(40 + i));
  // Enciphered bytes can equal the pattern by chance, about 4088 / 256 = 16 times for evenly
  // spread values. The limit of 64 allows for that and still fails if the body is stored clear.
  int same = 0;
  for (int i = 4; i < 4092; ++i) same += b[2 * 4096 + i] == static_cast<unsigned char>(40 + i);
  EXPECT_LT(same, 64);
  // Title, FileType, Id and Info are readable; the rest of the header not.
  EXPECT_EQ(std::string(b.begin() + 80, b.begin() + 94), "Annual reports");
  EXPECT_EQ(Word(b, 224), 4);
  EXPECT_EQ(Long(b, 256), kFamily[0]);
  EXPECT_EQ(Word(b, 384), 1024);
  EXPECT_NE(Bytes(b.begin() + 768, b.begin() + 800), Bytes(32, 0x33));
  EXPECT_NE(Bytes(b.begin() + 432, b.begin() + 464), Bytes(32, 0));  // zeros enciphered
  // No pass phrase, the wrong one, or none of the info at all: 6002, code 8.
  const ENCRYPTIONINFO wrong = Protection(0, "secret"), missing = Protection(0, nullptr);
  // The cast gives the null the same type as the other two, which the braced list needs for its
  // element type to be deduced.
  for (const ENCRYPTIONINFO* info : {&wrong, &missing, static_cast<const ENCRYPTIONINFO*>(nullptr)}) {
    PageFile f;
    const CException e = Raised([&] { OpenShared(f, info); });
    EXPECT_EQ(e.GetType(), 8);
  }
}

// The pages must not need rewriting when the phrase changes: the file is compared byte by byte
// before and after, and page 2, written under the first phrase, is then read with the second.
TEST_F(Pages, AChangeOfPassPhraseRewritesOnlySaltVerifierAndWrappedKey) {
  const ENCRYPTIONINFO create = Protection(2, "first");
  Create(&create);
  const ENCRYPTIONINFO open = Protection(0, "first");
  {
    PageFile f;
    OpenShared(f, &open);
    f.SetSize(CUDLong(3 * 4096));
    WritePattern(f, 2, 7);
  }
  const Bytes before = FileBytes(Corpus());
  {
    PageFile f;
    OpenShared(f, &open);
    f.ChangeCrpPassPhrase("first", "second");
    tagCRPSECURE_PASSBLK block;
    f.GetCrpPassBlk(&block);
    PFCipher check;
    EXPECT_EQ(check.ValidateCrpPassAndPassBlk(&block, "second"), 1);
    // The phrase in force is now "second", so giving "first" as the old one is refused.
    EXPECT_EQ(Raised([&] { f.ChangeCrpPassPhrase("first", "third"); }).GetPosition(), kPlacePfChangePass);
  }
  const Bytes after = FileBytes(Corpus());
  ASSERT_EQ(before.size(), after.size());
  for (size_t i = 0; i < before.size(); ++i) {
    // Maps the second header copy onto the first, so one set of offsets serves both: byte 2132
    // becomes 340. Bytes from 3584 on, the pages included, keep their own offsets and must be
    // unchanged.
    const size_t at = i >= 1792 && i < 3584 ? i - 1792 : i;
    // 430 and 431 are the check value of the Info section (288 + 144 - 2), which has to follow the
    // changed fields before it.
    const bool may = (at >= 340 && at < 356) || (at >= 366 && at < 374) || at == 430 || at == 431;
    if (!may) {
      ASSERT_EQ(before[i], after[i]) << i;
    }
  }
  const ENCRYPTIONINFO second = Protection(0, "second");
  PageFile f;
  OpenShared(f, &second);
  EXPECT_TRUE(HoldsPattern(f, 2, 7));
  f.Close();
  PageFile g;
  EXPECT_EQ(Raised([&] { OpenShared(g, &open); }).GetType(), 8);
}

TEST_F(Pages, AShadowTakesItsParentsPassBlock) {
  const ENCRYPTIONINFO create = Protection(3, "family");
  Create(&create);
  const ENCRYPTIONINFO open = Protection(0, "family");
  PageFile parent;
  OpenShared(parent, &open);
  ENCRYPTIONINFO shadow;
  // Hands the parent's security data to the new file; the two fields set next mark it as a child
  // that inherits the mode.
  parent.CopyCrpSecureCrpHdrData(&shadow);
  shadow.parentRelation = 1;
  shadow.inheritMode = 1;
  const std::string path = m_folder.Path("SHADOW.CRP");
  {
    PageFile child;
    CRPUSERSESSIONRIGHTS rights;
    child.Construct(path.c_str(), kCrpOpenCreate, kPfFileTypeShadow, "shadow", nullptr, &rights, &shadow);
    EXPECT_EQ(rights.rights, 0xFFFFFFFFu);
    EXPECT_EQ(rights.granted, 1);
  }
  const Bytes b = FileBytes(path);
  EXPECT_EQ(Word(b, 338), 3);  // enciphered like its parent
  PageFile child;
  // The shadow opens with the parent's phrase. It was never passed to SetDescOK, so unlike a
  // corpus it needs no separate sealing.
  child.Construct(path.c_str(), kCrpOpenShared, kPfFileTypeShadow, nullptr, nullptr, nullptr, &open);
  EXPECT_TRUE(child.IsCipherEnabled());
}

// A page file object opened again on another file keeps nothing of the
// first: not its cipher (the pages of a clear file would come out as
// noise), not its pass block, and, for the cached kind, not its cache.
TEST_F(Pages, OpeningAgainForgetsTheFileOpenedBefore) {
  const ENCRYPTIONINFO create = Protection(3, "pw");
  Create(&create);
  const std::string plain = m_folder.Path("PLAIN.CRP");
  {
    PageFile f;
    f.Construct(plain.c_str(), kCrpOpenCreate, kPfFileTypeCorpus, "plain", kFamily, nullptr, nullptr);
    f.SetDescOK();
    f.SetSize(CUDLong(3 * 4096));
    WritePattern(f, 2, 9);
  }
  const ENCRYPTIONINFO open = Protection(0, "pw");
  PageFile f;
  OpenShared(f, &open);
  // Reopens the same object without Close. The pass phrase passed along must have no effect on a
  // file that is not enciphered.
  f.Construct(plain.c_str(), kCrpOpenShared, kPfFileTypeCorpus, nullptr, nullptr, nullptr, &open);
  EXPECT_TRUE(HoldsPattern(f, 2, 9));
  tagCRPSECURE_PASSBLK block;
  f.GetCrpPassBlk(&block);
  EXPECT_TRUE(block.IsEmpty());

  CachedPageFile c;
  c.Construct(plain.c_str(), kCrpOpenShared, kPfFileTypeCorpus, nullptr, nullptr, nullptr, nullptr);
  PAGEHANDLE h{};
  h.pageNumber = 2;
  c.GetPage(0, &h, nullptr);
  c.ReleasePage(&h);
  // Counted after the release, with page 2 still cached. Exactly one page fewer after the next
  // open means that the old cache is emptied and that opening leaves no page of its own behind.
  const uint32_t pages = Stats().virtualPages;
  OpenShared(c, &open);
  EXPECT_EQ(Stats().virtualPages, pages - 1);  // the first file's cached page went
  EXPECT_EQ(VMPFindByKey(c.CacheOwner(), 2), 0u);
}

// --- the journal replayed onto the file -----------------------------------------------

class Replayer : public CBackupReadCallback {
 public:
  explicit Replayer(PageFile* file) : m_pFile(file) {}
  uint16_t RollbackLogged(uint16_t kind, uint32_t page, unsigned char* data, uint16_t length) override {
    return static_cast<uint16_t>(m_pFile->ReadBackup(kind, page, data, length));
  }

 private:
  PageFile* m_pFile;
};

// Changes pages and sections through each route that logs, then replays the journal and expects
// the file to be byte for byte as before. The second round repeats this enciphered, where the
// journal must hold bytes as stored and not as deciphered, or the comparison would fail.
TEST_F(Pages, AJournalReplayedRestoresTheBytesItSaved) {
  for (bool enciphered : {false, true}) {
    SCOPED_TRACE(enciphered ? "enciphered" : "clear");
    const ENCRYPTIONINFO create = Protection(enciphered ? 3 : 0, "pw");
    Create(&create);
    const ENCRYPTIONINFO open = Protection(0, "pw");
    PageFile f;
    OpenShared(f, &open);
    f.SetSize(CUDLong(4 * 4096));
    WritePattern(f, 2, 1);
    WritePattern(f, 3, 2);
    const Bytes before = FileBytes(Corpus());
    CBackupFile journal;
    uint16_t number = kJournalNoFile;
    journal.Construct(m_folder.Path("DOCS.???").c_str(), &number, 1, kFamily, kFamily);
    // A page changed, a header section changed, the title changed.
    PAGEHANDLE h{};
    h.pageNumber = 2;
    // Write intent with a journal logs the page as it is fetched, before the caller can change it.
    f.getPage(1, &h, &journal);
    std::memset(h.pAddress + 8, 0xAB, 100);
    f.WritePage(&h);
    f.releasePage(&h);
    // A page held without write intent, logged just before it is written.
    PAGEHANDLE p{};
    p.pageNumber = 3;
    f.getPage(0, &p, nullptr);
    f.PrepareWritePage(&p, &journal);
    p.pAddress[50] ^= 0xFF;
    f.WritePage(&p);
    f.releasePage(&p);
    unsigned char section[1024];
    f.getTransData(section);
    section[10] ^= 0xFF;
    // The section's old contents are logged before the new ones are stored; the title and file
    // data below work alike.
    f.SetTransData(section, &journal);
    unsigned char title[144];
    f.GetTitle(title);
    std::memcpy(title, "Changed", 7);
    f.SetTitle(title, &journal);
    unsigned char data[64];
    f.GetFileData(data);
    data[0] = 9;
    f.SetFileData(data, &journal);
    // Makes sure the file did change; otherwise a replay that did nothing would pass.
    EXPECT_NE(FileBytes(Corpus()), before);
    // The stored sections in the journal are as the file had them.
    const Bytes j = FileBytes(journal.Path());
    // Skips the 100-byte start of the journal, the first record (12 bytes and page 2) and the next
    // record's 12 bytes: 4220. The TransData record's bytes then begin at 4220 + 4096 + 12 = 8328.
    // This depends on the order of the changes above.
    const size_t page3 = 100 + 12 + 4096 + 12;
    EXPECT_EQ(Bytes(j.begin() + page3, j.begin() + page3 + 4096),
              Bytes(before.begin() + 3 * 4096, before.begin() + 4 * 4096));
    const size_t trans = page3 + 4096 + 12;
    EXPECT_EQ(Bytes(j.begin() + trans, j.begin() + trans + 1024), Bytes(before.begin() + 768, before.begin() + 1792));
    Replayer replay(&f);
    journal.Read(CUDLong(100), &replay, 0, 15);
    EXPECT_EQ(FileBytes(Corpus()), before);
    f.Close();
    unlink(journal.Path());
    unlink(Corpus().c_str());
  }
}

// --- the cached page file -----------------------------------------------------------

class Cached : public Pages {
 protected:
  void SetUp() override {
    Create();
    {
      PageFile f;
      OpenShared(f);
      f.SetSize(CUDLong(600 * 4096));
      for (uint32_t p : {2u, 44u, 45u, 300u, 556u}) WritePattern(f, p, static_cast<unsigned char>(p));
    }
  }
  // Looks the page up under the cache's own owner without fetching it, so asking does not change
  // the answer.
  bool IsCached(CachedPageFile& c, uint32_t page) { return VMPFindByKey(c.CacheOwner(), page) != 0; }
  void Read(CachedPageFile& c, uint32_t page) {
    PAGEHANDLE h{};
    h.pageNumber = page;
    c.GetPage(0, &h, nullptr);
    c.ReleasePage(&h);
  }
  // Another writer's commit: the stamp moves, and the counters of the
  // residues it wrote.
  void Commit(uint32_t stamp, std::initializer_list<uint32_t> pages) {
    PageFile other;
    OpenShared(other);
    unsigned char trans[1024];
    other.getTransData(trans);
    trans[992] = static_cast<unsigned char>(stamp);
    for (uint32_t p : pages) trans[480 + 2 * (p % 256)] = static_cast<unsigned char>(stamp);
    other.SetTransData(trans);
  }
};

TEST_F(Cached, ACommitDropsOnlyTheResiduesItWrote) {
  CachedPageFile c;
  OpenShared(c);
  for (uint32_t p : {2u, 44u, 45u, 300u, 556u}) Read(c, p);
  EXPECT_EQ(c.FlushCache(), 0u);  // nothing changed: nothing dropped
  for (uint32_t p : {2u, 44u, 45u, 300u, 556u}) EXPECT_TRUE(IsCached(c, p)) << p;
  // Only 300 is named, yet 44 and 556 share its counter and must go too. The cache may drop a page
  // that did not change, but must not keep one that did.
  Commit(1, {300});
  EXPECT_EQ(c.FlushCache(), 1u);
  for (uint32_t p : {44u, 300u, 556u}) EXPECT_FALSE(IsCached(c, p)) << p;
  for (uint32_t p : {2u, 45u}) EXPECT_TRUE(IsCached(c, p)) << p;
  EXPECT_EQ(c.GetVersion(), 1u);
  // The version stays at the stamp taken from the file; setting 0 does not move it back.
  c.SetVersion(0);
  EXPECT_EQ(c.GetVersion(), 1u);
}

TEST_F(Cached, WritingThroughTheCache) {
  CachedPageFile c;
  OpenShared(c);
  Read(c, 45);
  const uint32_t reads = c.PageReads();
  Read(c, 45);
  EXPECT_EQ(c.PageReads(), reads);  // from the cache
  const uint16_t writer = _VMPCreateOwner(kVMPFlagsPrivate, 16);
  PAGEHANDLE h{};
  h.pageNumber = 45;
  h.owner = writer;
  EXPECT_EQ(c.GetPage(1, &h, nullptr), 1);
  EXPECT_TRUE(IsCached(c, 45));
  // The writer gets a page of its own, so its changes stay out of what readers find in the cache
  // until they are written.
  EXPECT_NE(h.hPage, VMPFindByKey(c.CacheOwner(), 45));
  EXPECT_EQ(VMPOwnerPageCount(c.CacheOwner()), 1u);
  // The pattern has 45 + 100 = 145 here, so the page really changes.
  h.pAddress[100] = 0;
  c.WritePage(&h);
  c.ReleasePage(&h);
  // The page belongs to `writer`, and ReleasePage does not give it up, so it is freed here.
  _VMPFree(h.hPage);
  // The stale copy is gone, not left to wait in the cache.
  EXPECT_FALSE(IsCached(c, 45));
  EXPECT_EQ(VMPOwnerPageCount(c.CacheOwner()), 0u);
  Read(c, 45);
  // One read more in all since the count was taken: the fetch for writing was filled from the
  // cache, and only this last Read went to the file.
  EXPECT_EQ(c.PageReads(), reads + 1);
  EXPECT_FALSE(HoldsPattern(c, 45, 45));

  // A copy a reader holds while the page is written stays the reader's,
  // with the bytes it read, but is no longer found.
  PAGEHANDLE held{};
  held.pageNumber = 44;
  c.GetPage(0, &held, nullptr);
  const unsigned char before = held.pAddress[200];
  PAGEHANDLE w{};
  w.pageNumber = 44;
  w.owner = writer;
  EXPECT_EQ(c.GetPage(1, &w, nullptr), 1);
  w.pAddress[200] = static_cast<unsigned char>(before + 1);
  c.WritePage(&w);
  c.ReleasePage(&w);
  _VMPFree(w.hPage);
  EXPECT_FALSE(IsCached(c, 44));
  // The one lock left is the reader's: dropping the page from the lookup neither unlocks nor frees
  // it.
  EXPECT_EQ(VMPLockCount(held.hPage), 1);
  EXPECT_EQ(held.pAddress[200], before);
  c.ReleasePage(&held);
  Read(c, 44);
  EXPECT_FALSE(HoldsPattern(c, 44, 44));
  VMPDestroyOwner(writer);
}

// Memory at its limit: the page taken for writing is made by reclaiming the
// oldest cached page, which must not be the copy it is to be filled from.
TEST_F(Cached, ACopyForWritingKeepsItsSourceWhenMemoryIsShort) {
  CachedPageFile c;
  OpenShared(c);
  Read(c, 45);
  // Another reader's pages, all newer than the copy of 45: enough that the
  // read cache is past its minimum and may give pages.
  const uint16_t other = _VMPCreateOwner(kVMPFlagsReadCache, 16);
  // Runs to minReadCache inclusive, one page more than the minimum. Each is unlocked at once, as a
  // locked page could not be reclaimed.
  for (uint32_t i = 0; i <= Stats().minReadCache; ++i) {
    const uint32_t h = _VMPAlloc(other);
    ASSERT_NE(_VMPLock(h), nullptr);
    VMPUnlock(h);
  }
  // Sets the limit to what is in use now, so the next page taken has to come from reclaiming one.
  VMPAdjustMemoryUsage(Stats().pagesInMemory * kVMPPageSize, 0);
  const uint16_t writer = _VMPCreateOwner(kVMPFlagsPrivate, 16);
  PAGEHANDLE h{};
  h.pageNumber = 45;
  h.owner = writer;
  // Success ends in an exception of type 0, so a real failure shows up by its type. Catching
  // either one lets the limit be restored before an assertion can leave the test.
  const CException e = arbortest::Raised([&] {
    EXPECT_EQ(c.GetPage(1, &h, nullptr), 1);
    CException::Throw(0, false, 0, "");
  });
  VMPRestoreMemoryUsage();
  ASSERT_EQ(e.GetType(), 0) << e.GetMessage();
  bool same = true;
  for (uint32_t i = 4; i < kPfPageSize && same; ++i) same = h.pAddress[i] == static_cast<unsigned char>(45 + i);
  EXPECT_TRUE(same);
  c.ReleasePage(&h);
  _VMPFree(h.hPage);
  VMPDestroyOwner(writer);
  VMPDestroyOwner(other);
}

TEST_F(Cached, TablesComeFromTransData) {
  {
    PageFile f;
    OpenShared(f);
    unsigned char trans[1024];
    f.getTransData(trans);
    // The address table starts at the first byte of TransData and the stream table at
    // kPfStreamTableInTransData, so both travel with the section.
    PageFile::SetAddress(trans, 5, 77);
    PageFile::SetStream(trans + kPfStreamTableInTransData, 3, VHANDLE{9, 1, 0});
    f.SetTransData(trans);
  }
  CachedPageFile c;
  OpenShared(c);
  uint32_t page = 0;
  EXPECT_EQ(c.GetAddress(5, &page), 1);
  EXPECT_EQ(page, 77u);
  VHANDLE v{};
  EXPECT_EQ(c.GetStream(3, &v), 1);
  EXPECT_EQ(v.page, 9u);
  EXPECT_EQ(c.GetStream(4, &v), 0);
}

// The cached copy is deciphered, but the journal must get the page as stored. Logging the cached
// bytes would make the replay write clear text into an enciphered file.
TEST_F(Pages, RollingBackAPageTakenFromTheCacheRestoresItsStoredBytes) {
  const ENCRYPTIONINFO create = Protection(3, "pw");
  Create(&create);
  const ENCRYPTIONINFO open = Protection(0, "pw");
  {
    PageFile f;
    OpenShared(f, &open);
    f.SetSize(CUDLong(3 * 4096));
    WritePattern(f, 2, 5);
  }
  const Bytes before = FileBytes(Corpus());
  CachedPageFile c;
  OpenShared(c, &open);
  PAGEHANDLE h{};
  h.pageNumber = 2;
  c.GetPage(0, &h, nullptr);  // now cached
  c.ReleasePage(&h);
  CBackupFile journal;
  uint16_t number = kJournalNoFile;
  journal.Construct(m_folder.Path("DOCS.???").c_str(), &number, 1, kFamily, kFamily);
  PAGEHANDLE w{};
  w.pageNumber = 2;
  EXPECT_EQ(c.GetPage(1, &w, &journal), 1);
  EXPECT_EQ(w.pAddress[4], static_cast<unsigned char>(5 + 4));  // the caller's copy is clear
  std::memset(w.pAddress + 4, 0, 64);
  c.WritePage(&w);
  c.releasePage(&w);
  const Bytes j = FileBytes(journal.Path());
  // The record's bytes start at 100 + 12 and run to the end of the journal, which also shows that
  // the page was logged exactly once.
  EXPECT_EQ(Bytes(j.begin() + 112, j.end()), Bytes(before.begin() + 2 * 4096, before.begin() + 3 * 4096));
  Replayer replay(&c);
  journal.Read(CUDLong(100), &replay, 0, 15);
  EXPECT_EQ(FileBytes(Corpus()), before);
}

// The wait for a region lock and for a page being written comes from the
// registry once per library start; without a readable number there it is 30
// seconds.
TEST(PageFileTimeout, ThirtySecondsUnlessTheRegistrySaysOtherwise) {
  const struct {
    const char* value;  // null: not set
    uint32_t expected;
  } cases[] = {
      {nullptr, 30000}, {"250", 250},   {"0", 0},      {"", 30000},
      {"x12", 30000},   {"12x", 30000}, {"-5", 30000}, {"99999999999", 0xFFFFFFFFu},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.value ? c.value : "not set");
    // A new folder and cache start for each case, because the value is read at start and would not
    // change afterwards.
    ScratchFolder folder;
    if (c.value) {
      StartedCache cache(folder, 3000, {{"TimeoutMilliseconds", c.value}});
      EXPECT_EQ(GetTimeoutMilliseconds(), c.expected);
    } else {
      // Started without the setting at all, which differs from the case where it is present but
      // empty; both give 30000.
      StartedCache cache(folder);
      EXPECT_EQ(GetTimeoutMilliseconds(), c.expected);
    }
  }
}

}  // namespace
