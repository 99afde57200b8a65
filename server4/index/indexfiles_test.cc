/*
 * Checks the index's temporary files (set-ID, term, handle and spill files) and its log, both byte
 * for byte and by reading back what was written. A test typically writes through an object, calls
 * Reset to turn it to reading and compares the entries; Contents does this for raw bytes and
 * leaves the file at its end. Damaged data is put in with WriteBytes. Other tests force data out
 * of the buffer, make disk calls fail, and check names, modes and removal. The temporary directory
 * is remembered between calls, so a changed setting counts only after ForgetTempDirectory.
 */
#include "server4/index/indexfiles.h"

#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <cstdio>
#include <cstring>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "platform/file_fault.h"
#include "platform/testing/scratch.h"
#include "server4/index/indexerrors.h"
#include "server4/index/indexfiles_testutil.h"
#include "server4/index/indextemp_testutil.h"
#include "server4/storage/values/compress.h"
#include "shared/options.h"
#include "shared/testing/raises.h"

namespace {

using arbortest::Raised;
using arbortest::RaisedAt;
using indextest::Bytes;
using indextest::RecordingSink;

constexpr char kIndexKey[] = "SOFTWARE\\Arbor\\4s\\Server\\Index";

// Each test makes its files in a folder of its own, named by "TempPath".
class IndexFilesTest : public ::testing::Test {
 protected:
  // Runs after the test body, when its file objects are gone but the folder member still exists,
  // so a name found here outlived its object. A test that keeps a file on purpose has to unlink it
  // itself, as the log test does.
  void TearDown() override {
    EXPECT_EQ(m_folder.IndexFiles(), std::vector<std::string>{}) << "temporary files left behind";
  }

  indextest::IndexTempFolder m_folder{"index-files"};
};

// What a file holds after writing: its buffer read back from the start.
template <typename File>
std::string Contents(File* file) {
  file->Reset();
  std::string out;
  uint8_t byte;
  while (!file->AtEnd()) {
    file->ReadBytes(&byte, 1);
    out += static_cast<char>(byte);
  }
  return out;
}

// A number is stored in groups of seven bits, highest first, with the top bit set on each byte but
// the last. Each further byte also adds 1 to what came before it, so no value has two codes: 0x80
// 0x48 is (0 + 1) * 128 + 72 = 200. The longest code, that of 0xFFFFFFFF, takes five bytes.
TEST_F(IndexFilesTest, NumberCodeIsTheStorageCode) {
  const struct {
    uint32_t value;
    std::string bytes;
  } cases[] = {
      {0, Bytes({0x00})},
      {127, Bytes({0x7F})},
      {128, Bytes({0x80, 0x00})},
      {200, Bytes({0x80, 0x48})},
      {16511, Bytes({0xFF, 0x7F})},
      {16512, Bytes({0x80, 0x80, 0x00})},
      {0xFFFFFFFFu, Bytes({0x8E, 0xFE, 0xFE, 0xFE, 0x7F})},
  };
  for (const auto& c : cases) {
    auto file = std::make_unique<CSpillFile>();
    file->WriteValue(c.value);
    EXPECT_EQ(Contents(file.get()), c.bytes) << c.value;
    // Contents has read the file to its end, so decoding the value needs another Reset.
    file->Reset();
    EXPECT_EQ(file->ReadValue(), c.value);
    EXPECT_TRUE(file->AtEnd());
  }
  // The same bytes as the storage engine's compressed numbers, at every
  // length boundary and around it.
  auto file = std::make_unique<CSpillFile>();
  std::vector<uint32_t> values;
  // The bases are 1, 129, 16513, 2113665 and 270549121. Going from two below to two above the last
  // four covers both sides of a change of length, such as 127 and 128, or 16511 and 16512.
  for (uint64_t base = 1; base <= 0xFFFFFFFFu; base = base * 128 + 1) {
    for (int64_t d = -2; d <= 2; ++d) {
      // For base 1, d = -2 would give -1, which is left out. The sum is tested as signed because
      // base is unsigned and would wrap to a huge value.
      if (static_cast<int64_t>(base) + d >= 0 && base + d <= 0xFFFFFFFFu)
        values.push_back(base + d);
    }
  }
  std::string expected;
  for (uint32_t v : values) {
    file->WriteValue(v);
    uint8_t out[kMaxCompressed32];
    expected.append(reinterpret_cast<char*>(out), _Compress(v, out));
  }
  EXPECT_EQ(Contents(file.get()), expected);
  file->Reset();
  for (uint32_t v : values) EXPECT_EQ(file->ReadValue(), v);
}

// An id is written as word 3, then word 2 where needed, then word 0. With word 2 zero and word 3
// below 128, word 2 is left out: {300, 0, 0, 5} is 5 and then 300 as 0x81 0x2C. Otherwise word 3
// gets its top bit, so 128 goes out as 0x80000080 in five bytes, followed by word 2, even when it
// is 0, and word 0.
TEST_F(IndexFilesTest, IDCodeKeepsWordsThreeTwoAndZero) {
  const struct {
    tagCRPID id;
    std::string bytes;
  } cases[] = {
      {{{300, 0, 0, 5}}, Bytes({0x05, 0x81, 0x2C})},
      {{{0, 0, 0, 0}}, Bytes({0x00, 0x00})},
      {{{1, 0, 0, 127}}, Bytes({0x7F, 0x01})},
      // Word 3 of 128 or more, or word 2 not 0: word 3 with its top bit.
      {{{1, 0, 0, 128}}, Bytes({0x86, 0xFE, 0xFF, 0x80, 0x00, 0x00, 0x01})},
      {{{2, 0, 3, 1}}, Bytes({0x86, 0xFE, 0xFE, 0xFF, 0x01, 0x03, 0x02})},
  };
  for (const auto& c : cases) {
    auto file = std::make_unique<CTermFile>();
    file->WriteCrpID(c.id);
    EXPECT_EQ(Contents(file.get()), c.bytes) << c.id.part[0];
    file->Reset();
    // Starting from nines shows that the reader sets all four words, word 1 included, although the
    // file does not hold that one.
    tagCRPID back = {{9, 9, 9, 9}};
    file->ReadCrpID(&back);
    EXPECT_EQ(memcmp(&back, &c.id, sizeof back), 0) << c.id.part[0];
  }
  // Word 1 is not kept, nor a top bit of word 3: such ids are refused
  // rather than changed.
  for (const tagCRPID id : {tagCRPID{{1, 1, 0, 0}}, tagCRPID{{1, 0, 0, 0x80000000u}}}) {
    auto file = std::make_unique<CTermFile>();
    const CException e = Raised([&] { file->WriteCrpID(id); });
    EXPECT_EQ(e.GetType(), 1);
    EXPECT_EQ(e.GetPosition(), kPlaceIndexFileID) << e.GetMessage();
    // The refusal comes before the first byte, so a caught error leaves no half-written id in the
    // file.
    EXPECT_EQ(Contents(file.get()), "");
  }
}

// A record of depth 1 whose value is one above the last takes a single zero byte, counting from 0
// at the start of the file. After 1,000 such zeros the next record is written out in full, as
// depth 1 and the value 1001, which is (6 + 1) * 128 + 105, or 0x86 0x69.
TEST_F(IndexFilesTest, SetIDRecordsRunAsZerosUpToAThousand) {
  auto file = std::make_unique<CSetIDFile>();
  for (uint32_t v = 1; v <= 1001; ++v) file->WriteTumbler(&v, 1);
  EXPECT_EQ(Contents(file.get()), std::string(1000, '\0') + Bytes({0x01, 0x86, 0x69}));
  file->Reset();
  SSetIDEntry entry;
  // The reader rebuilds the values by counting zeros, so one that was lost or read twice would
  // shift the values that follow it.
  for (uint32_t v = 1; v <= 1001; ++v) {
    ASSERT_TRUE(file->ReadEntry(&entry));
    EXPECT_EQ(entry.kind, SSetIDEntry::kRecord);
    EXPECT_EQ(entry.depth, 1);
    EXPECT_EQ(entry.values[0], v);
  }
  EXPECT_FALSE(file->ReadEntry(&entry));
}

TEST_F(IndexFilesTest, SetIDEntriesAsTheyAreWritten) {
  struct Occurrence {
    uint32_t ordinal, word;
    bool term;
  };
  // The number that opens an occurrence tells where its word lies: 5 steps back by a given
  // distance, 6 skips one word, 7 skips a given number of words, 8 and 9 have no position (a term,
  // or not a term), and 10 or more means the next word, with the ordinal plus 10 in the same
  // number.
  const struct {
    const char* name;
    std::vector<uint32_t> record;  // top component first
    // Positions are stored relative to the occurrence before, starting from 0 here. A first
    // occurrence at word 2 therefore skips one word, and the same word again is a step back of 0,
    // written as 5, 0 and the ordinal.
    std::vector<Occurrence> occurrences;
    // In the first case ordinal 7 at words 1 and 2 gives 7 + 10 = 0x11 twice. Word 5 skips words 3
    // and 4, hence 7, 2 and ordinal 9. Word 3 lies two back, hence 5, 2 and ordinal 4.
    std::string bytes;
  } cases[] = {
      {"word positions 1, 2, 5, 3",
       {1},
       {{7, 1, true}, {7, 2, true}, {9, 5, true}, {4, 3, true}},
       Bytes({0x00, 0x11, 0x11, 0x07, 0x02, 0x09, 0x05, 0x02, 0x04})},
      {"one word skipped, the same word twice",
       {2},
       {{0, 2, true}, {1, 2, true}},
       Bytes({0x01, 0x02, 0x06, 0x00, 0x05, 0x00, 0x01})},
      {"no word positions",
       {1},
       {{3, 0, true}, {4, 0, false}},
       Bytes({0x00, 0x08, 0x03, 0x09, 0x04})},
      {"an ordinal too large to add 10 to",
       {1},
       {{0xFFFFFFF5u, 1, true}},
       Bytes({0x00, 0x07, 0x00, 0x8E, 0xFE, 0xFE, 0xFE, 0x75})},
      {"depth 3, deepest first", {1, 2, 3}, {}, Bytes({0x03, 0x03, 0x02, 0x01})},
      {"depth 5", {1, 2, 3, 4, 5}, {}, Bytes({0x04, 0x05, 0x05, 0x04, 0x03, 0x02, 0x01})},
  };
  for (const auto& c : cases) {
    auto file = std::make_unique<CSetIDFile>();
    // The record {1} follows the starting value 0 and becomes a zero byte. Otherwise these records
    // open with their depth up to 3, while depth 5 is written as 4 and then the depth itself.
    file->WriteTumbler(c.record.data(), static_cast<uint16_t>(c.record.size()));
    for (const auto& o : c.occurrences) file->WriteID(o.ordinal, o.word, o.term);
    EXPECT_EQ(Contents(file.get()), c.bytes) << c.name;

    file->Reset();
    SSetIDEntry entry;
    ASSERT_TRUE(file->ReadEntry(&entry)) << c.name;
    EXPECT_EQ(entry.kind, SSetIDEntry::kRecord);
    EXPECT_EQ(std::vector<uint32_t>(entry.values, entry.values + entry.depth), c.record) << c.name;
    for (const auto& o : c.occurrences) {
      ASSERT_TRUE(file->ReadEntry(&entry)) << c.name;
      EXPECT_EQ(entry.kind, SSetIDEntry::kOccurrence);
      EXPECT_EQ(entry.ordinal, o.ordinal) << c.name;
      EXPECT_EQ(entry.wordPosition, o.word) << c.name;
      // A word position above 0 makes it a term with a position, whatever the flag says; the flag
      // decides only for position 0.
      EXPECT_EQ(entry.occurrence, o.word   ? SSetIDEntry::kTermWithPosition
                                  : o.term ? SSetIDEntry::kTermNoPosition
                                           : SSetIDEntry::kNotTerm)
          << c.name;
    }
    // With no end mark written, the data simply ends: ReadEntry returns false and gives no
    // end-of-pass entry.
    EXPECT_FALSE(file->ReadEntry(&entry)) << c.name;
  }
}

// Passes: the end mark, the record chain starting again, and going back to
// a pass's start (the sub-passes of set building) reading the same entries.
TEST_F(IndexFilesTest, SetIDPassesReadAgainFromTheirStart) {
  for (bool onDisk : {false, true}) {
    auto file = std::make_unique<CSetIDFile>();
    // Enough records for the file to leave its buffer.
    const uint32_t records = onDisk ? 30000 : 10;
    uint32_t v = 1;
    // Each round takes at least two bytes, one for the record and one for the occurrence, whose
    // ordinal of 0 to 6 plus 10 fits in a byte. 30,000 rounds are therefore 60,000 bytes or more.
    for (; v <= records; ++v) {
      file->WriteTumbler(&v, 1);
      file->WriteID(v % 7, 1, true);
    }
    const uint64_t passEnd = file->GetPosition();
    file->WriteEndOfPass();
    EXPECT_EQ(file->GetPosition(), passEnd + 5);
    // The next pass starts again from depth 1, value 0.
    const uint32_t one = 1;
    file->WriteTumbler(&one, 1);
    file->WriteID(3, 0, false);
    file->WriteEndOfPass();
    const uint64_t size = file->GetPosition();
    EXPECT_EQ(file->IsOnDisk(), onDisk);

    file->Reset();
    SSetIDEntry entry;
    for (int reading = 0; reading < 2; ++reading) {
      // Saved before the first entry is read. On the second round it is saved again after the
      // return, and the position still has to be 0.
      file->SavePosition();
      EXPECT_EQ(file->GetSavedPosition(), 0u);
      for (uint32_t r = 1; r <= records; ++r) {
        ASSERT_TRUE(file->ReadEntry(&entry));
        ASSERT_EQ(entry.values[0], r);
        ASSERT_TRUE(file->ReadEntry(&entry));
        ASSERT_EQ(entry.ordinal, r % 7);
      }
      ASSERT_TRUE(file->ReadEntry(&entry));
      EXPECT_EQ(entry.kind, SSetIDEntry::kEndOfPass);
      // Records are stored relative to the one before. The return comes right after the end mark,
      // where the chain is back at value 0, so the first zero byte reads as record 1 again.
      if (reading == 0) file->RestorePosition();
    }
    file->SavePosition();
    // The saved position counts from the start of the file, not of the buffer: the length of the
    // first pass plus the 5 bytes of its end mark.
    EXPECT_EQ(file->GetSavedPosition(), passEnd + 5);
    for (int reading = 0; reading < 2; ++reading) {
      ASSERT_TRUE(file->ReadEntry(&entry));
      EXPECT_EQ(entry.kind, SSetIDEntry::kRecord);
      EXPECT_EQ(entry.values[0], 1u);
      ASSERT_TRUE(file->ReadEntry(&entry));
      EXPECT_EQ(entry.occurrence, SSetIDEntry::kNotTerm);
      EXPECT_EQ(entry.ordinal, 3u);
      ASSERT_TRUE(file->ReadEntry(&entry));
      EXPECT_EQ(entry.kind, SSetIDEntry::kEndOfPass);
      if (reading == 0) file->RestorePosition();
    }
    EXPECT_EQ(file->GetPosition(), size);
    EXPECT_FALSE(file->ReadEntry(&entry));
  }
}

// A term item opens with the length of the prefix it shares with the previous key, plus 2, because
// 0 there starts a section and 1 changes the field. "abcd" shares nothing, hence 2 and the length
// 4. "abce" shares three bytes, hence 5, the length 1 and the "e" alone.
TEST_F(IndexFilesTest, TermKeysShareTheirPrefix) {
  auto file = std::make_unique<CTermFile>();
  const tagCRPID field = {{7, 0, 0, 0}};
  const VHANDLE records = {2, 3, 0}, freqs = {4, 5, 0};
  file->WriteTerm("abcd", 4, field, 1, records, freqs, nullptr);
  file->WriteTerm("abce", 4, field, 1, records, freqs, nullptr);
  // The first number of the frequency handle is stored doubled, 4 as 8, while that of the record
  // handle is stored as it is.
  const std::string item = Bytes({0x01, 0x08, 0x05, 0x02, 0x03});          // count, freqs, records
  EXPECT_EQ(Contents(file.get()), Bytes({0x00, 0x06, 0x01, 0x00, 0x07}) +  // section, field
                                      Bytes({0x02, 0x04}) + "abcd" + item + Bytes({0x05, 0x01}) +
                                      "e" + item);
}

// Every kind of item comes back as it was written, through sections and
// field changes, in the buffer and from the disk.
TEST_F(IndexFilesTest, TermFileItemsComeBackInOrder) {
  std::vector<CTermFileItem> items;
  auto add = [&](int16_t type, tagCRPID id, const void* value, uint16_t length, uint32_t count,
                 VHANDLE rs, VHANDLE fs, const VHANDLE* os) {
    CTermFileItem item = {};
    item.type = type;
    item.id = id;
    memcpy(item.value, value, length);
    item.valueLength = length;
    item.count = count;
    item.recordSet = rs;
    item.freqSet = fs;
    item.hasOffsetSet = os != nullptr;
    // The reader gives g_vhNull where no offset set was written, and the check further down
    // compares offsetSet whether there is one or not.
    item.offsetSet = os ? *os : g_vhNull;
    items.push_back(item);
  };
  const tagCRPID f1 = {{1, 0, 0, 0}}, f2 = {{2, 0, 0, 200}};
  // The record handle is not doubled, so its first number may use all 32 bits, as `big` does;
  // 0x7FFFFFFF is the most a doubled one could hold.
  const VHANDLE os = {0x7FFFFFFFu, 0xFFFF, 0}, big = {0xFFFFFFFFu, 7, 9};
  for (int pass = 0; pass < 2; ++pass) {
    items.clear();
    const int many = pass == 0 ? 3 : 3000;  // the second pass leaves the buffer
    for (int i = 0; i < many; ++i) {
      char key[32];
      // Padding with zeros makes the byte order of the keys the same as the order of writing
      // ("key000009" before "key000010"), which the Compare check on the items read back depends
      // on.
      const int n = snprintf(key, sizeof key, "key%06d", i);
      add(CTermFileItem::kTerms, f1, key, static_cast<uint16_t>(n), i + 1, {2u + i, 1, 0},
          {3u + i, 2, 0}, i % 2 ? &os : nullptr);
    }
    add(CTermFileItem::kTerms, f2, "", 0, 1, big, {4, 0, 0}, nullptr);  // another field
    add(CTermFileItem::kTerms, f2, "key000000", 9, 1, big, {4, 0, 0}, nullptr);
    const int32_t minus = -5, plus = 5;
    const double half = 0.5;
    add(CTermFileItem::kLongs, f1, &minus, 4, 2, {5, 0, 0}, g_vhNull, nullptr);
    add(CTermFileItem::kLongs, f1, &plus, 4, 2, {6, 0, 0}, g_vhNull, nullptr);
    add(CTermFileItem::kDoubles, f2, &half, 8, 3, {7, 0, 0}, g_vhNull, nullptr);
    // 512 bytes is the longest user value the files accept; 513 is refused.
    std::string user(512, 'u');
    add(CTermFileItem::kUsers, f2, user.data(), 512, 4, {8, 0, 0}, g_vhNull, nullptr);
    add(CTermFileItem::kFields, f2, "", 0, 0, {9, 0, 0}, g_vhNull, nullptr);
    add(CTermFileItem::kLevels, f1, "", 0, 0, {10, 0, 0}, g_vhNull, nullptr);

    auto file = std::make_unique<CTermFile>();
    for (const auto& it : items) {
      switch (it.type) {
        case CTermFileItem::kTerms:
          file->WriteTerm(it.GetKey(), it.valueLength, it.id, it.count, it.recordSet, it.freqSet,
                          it.hasOffsetSet ? &it.offsetSet : nullptr);
          break;
        case CTermFileItem::kLongs:
          file->WriteLong(it.GetLong(), it.id, it.count, it.recordSet);
          break;
        case CTermFileItem::kDoubles:
          file->WriteDouble(it.GetDouble(), it.id, it.count, it.recordSet);
          break;
        case CTermFileItem::kUsers:
          file->WriteUser(it.value, it.valueLength, it.id, it.count, it.recordSet);
          break;
        case CTermFileItem::kFields:
          file->WriteField(it.id, it.recordSet);
          break;
        default:
          file->WriteLevel(it.id, it.recordSet);
      }
    }
    // A file waiting for the merge stays on disk when its object goes, and
    // is read back (and then removed) by a new one.
    file->SetKeep(true);
    // The first pass fits in the buffer, so without this flush it would have no file and an empty
    // path.
    file->FlushBuffer();
    const std::string path = file->GetPath();
    ASSERT_FALSE(path.empty());
    // The writer's object has to go before the file is opened again, so that the checks below show
    // a file that outlived it.
    file.reset();
    struct stat st;
    ASSERT_EQ(stat(path.c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0600u);

    auto back = std::make_unique<CTermFile>();
    back->Open(path.c_str());
    const CTermFileItem* previous = nullptr;
    // The previous item is kept as a copy, so that the comparison does not depend on what the
    // pointer from ReadItem shows after the next read.
    CTermFileItem last = {};
    for (const auto& want : items) {
      const CTermFileItem* got = back->ReadItem();
      ASSERT_NE(got, nullptr);
      ASSERT_EQ(got->type, want.type);
      EXPECT_EQ(memcmp(&got->id, &want.id, sizeof want.id), 0);
      EXPECT_EQ(got->valueLength, want.valueLength);
      EXPECT_EQ(memcmp(got->value, want.value, want.valueLength), 0);
      if (want.type == CTermFileItem::kTerms) {
        // A term's key is followed by a zero byte that valueLength does not count, so the value
        // can also be used as a C string.
        EXPECT_EQ(got->value[got->valueLength], 0);
      }
      // WriteField and WriteLevel take no count, so for these items there is nothing written to
      // compare with.
      if (want.type != CTermFileItem::kFields && want.type != CTermFileItem::kLevels) {
        EXPECT_EQ(got->count, want.count);
      }
      EXPECT_TRUE(got->recordSet == want.recordSet);
      if (want.type == CTermFileItem::kTerms) {
        EXPECT_TRUE(got->freqSet == want.freqSet);
        EXPECT_EQ(got->hasOffsetSet, want.hasOffsetSet);
        EXPECT_TRUE(got->offsetSet == want.offsetSet);
      }
      // Written in order, read in order.
      if (previous != nullptr) {
        EXPECT_LT(CTermFileItem::Compare(&last, got), 0);
      }
      last = *got;
      previous = &last;
    }
    EXPECT_EQ(back->ReadItem(), nullptr);
    // Past the last item the file shows a kEnd item that compares above the last real one. A merge
    // that takes the lowest item first therefore leaves a finished file behind the others.
    EXPECT_EQ(back->GetItem()->type, CTermFileItem::kEnd);
    EXPECT_GT(CTermFileItem::Compare(back->GetItem(), &last), 0);
    // SetKeep was called on the writer's object only, so this one removes the file when it goes.
    back.reset();
    EXPECT_NE(stat(path.c_str(), &st), 0) << "a merged term file is removed";
  }
}

// The order goes by type first, then by the id, then by the value as its type reads it. The term
// files are written in this same order, so a change to Compare has to match the order of writing.
TEST_F(IndexFilesTest, TermItemOrder) {
  auto item = [](int16_t type, uint32_t id0, const std::string& value) {
    CTermFileItem it = {};
    it.type = type;
    it.id.part[0] = id0;
    memcpy(it.value, value.data(), value.size());
    it.valueLength = static_cast<uint16_t>(value.size());
    return it;
  };
  // The value holds the number's own bytes. Compared as plain bytes, -1 (four times 0xFF) would
  // come after 1, so Compare has to read a long as a signed number.
  auto longItem = [&](int32_t v) {
    return item(CTermFileItem::kLongs, 1, std::string(reinterpret_cast<char*>(&v), 4));
  };
  auto doubleItem = [&](double v) {
    return item(CTermFileItem::kDoubles, 1, std::string(reinterpret_cast<char*>(&v), 8));
  };
  // Ids compare byte by byte as they lie in memory, not as numbers: 0x100 starts with the bytes 00
  // 01 and 0xFF with FF 00, so 0x100 is the lower one. Key bytes count as unsigned, so 0xE9 comes
  // after "a", where a signed char would put it before.
  const struct {
    const char* name;
    CTermFileItem lower, higher;
  } cases[] = {
      {"terms before levels", item(CTermFileItem::kTerms, 9, "z"),
       item(CTermFileItem::kLevels, 0, "")},
      {"longs before fields", longItem(0), item(CTermFileItem::kFields, 0, "")},
      {"ids before values", item(CTermFileItem::kTerms, 1, "z"),
       item(CTermFileItem::kTerms, 2, "a")},
      {"id bytes in their stored order", item(CTermFileItem::kTerms, 0x100, ""),
       item(CTermFileItem::kTerms, 0xFF, "")},
      {"the shorter key first", item(CTermFileItem::kTerms, 1, "ab"),
       item(CTermFileItem::kTerms, 1, "abc")},
      {"key bytes unsigned", item(CTermFileItem::kTerms, 1, "a"),
       item(CTermFileItem::kTerms, 1, "\xE9")},
      {"longs signed", longItem(-1), longItem(1)},
      {"doubles numerically", doubleItem(-2.5), doubleItem(0.25)},
      {"an item before the end", item(CTermFileItem::kLevels, 0xFFFFFFFF, ""),
       item(CTermFileItem::kEnd, 0, "")},
  };
  for (const auto& c : cases) {
    EXPECT_LT(CTermFileItem::Compare(&c.lower, &c.higher), 0) << c.name;
    // Both directions are checked, since a merge may hand over two items either way round.
    EXPECT_GT(CTermFileItem::Compare(&c.higher, &c.lower), 0) << c.name;
    EXPECT_EQ(CTermFileItem::Compare(&c.lower, &c.lower), 0) << c.name;
  }
}

TEST_F(IndexFilesTest, HandlesComeBackInOrder) {
  auto file = std::make_unique<CVHandleFile>();
  // The first handle is {0, 0, 0}, which this file keeps. A term file has marks among its items
  // and refuses a level's handle that starts with 1.
  for (uint32_t i = 0; i < 10000; ++i)
    file->WriteHandle({i * 3, static_cast<uint16_t>(i), 0}, i * 7);
  EXPECT_EQ(file->GetCount(), 10000u);
  EXPECT_TRUE(file->IsOnDisk());
  file->Reset();
  for (uint32_t i = 0; i < 10000; ++i) {
    VHANDLE h;
    uint32_t size;
    file->ReadHandle(&h, &size);
    ASSERT_TRUE(h == (VHANDLE{i * 3, static_cast<uint16_t>(i), 0}));
    ASSERT_EQ(size, i * 7);
  }
  EXPECT_TRUE(file->AtEnd());
}

TEST_F(IndexFilesTest, SpillFileReplaysEveryEntry) {
  auto file = std::make_unique<CSpillFile>();
  const tagCRPID field = {{3, 0, 0, 1}}, level = {{4, 0, 0, 0}};
  const uint32_t r1 = 1, r2 = 2, deep[] = {5, 6};
  file->SpillRecord(&r1, 1);
  file->SpillTerm("word", 4, field, 3);
  // The second argument is the kind of entry, 5 or 6, and the sink shows it after "id". The sink's
  // text gives an id's words from the last to the first, so {3, 0, 0, 1} reads as 1.0.0.3.
  file->SpillID(field, 5);
  file->SpillID(level, 6);
  file->SpillRecord(&r2, 1);  // the next record: one byte
  file->SpillLong(-7, field);
  file->SpillDouble(field, 1.25);
  file->SpillUser("\x00\x01", 2, field);
  file->SpillRecord(deep, 2);
  file->SpillTerm("word", 4, field, 0);
  RecordingSink sink;
  // Replay goes to the start of the file by itself, so no Reset comes before it, and the entries
  // are still there for Contents afterwards.
  file->Replay(&sink);
  EXPECT_EQ(sink.Text(),
            "record 1\n"
            "term 1.0.0.3 word@3\n"
            "id5 1.0.0.3\n"
            "id6 0.0.0.4\n"
            "record 2\n"
            "long 1.0.0.3 -7\n"
            "double 1.0.0.3 1.25\n"
            "user 1.0.0.3 0001\n"
            "record 5.6\n"
            "term 1.0.0.3 word@0\n");
  // Entry bytes: the next record is 0 (the first one too: before it, the
  // last record counts as 1 of value 0), a record of depth 2 keeps its
  // deepest component first.
  const std::string bytes = Contents(file.get());
  EXPECT_EQ(bytes.substr(0, 2), Bytes({0x00, 'A'}));
  EXPECT_NE(bytes.find(Bytes({0x00, 'C'})), std::string::npos);
  // 0x02 is the depth, 6 and 5 are the components of {5, 6} from the deepest up, and 'A' opens the
  // term entry that follows.
  EXPECT_NE(bytes.find(Bytes({0x02, 0x06, 0x05, 'A'})), std::string::npos);

  // A term of length 0 repeats the previous key, with the repeat flag;
  // progress comes every 4,096 entries.
  auto crafted = std::make_unique<CSpillFile>();
  // SpillTerm refuses an empty key, so the repeat form is put together by hand. The first entry is
  // 'A', length 2, "ab", the id {7, 0, 0, 0} as 0x00 0x07, and word 1; the second is 'A', length
  // 0, the id as 0x00 0x08, and word 2.
  const std::string entries =
      Bytes({'A', 0x02}) + "ab" + Bytes({0x00, 0x07, 0x01}) + Bytes({'A', 0x00, 0x00, 0x08, 0x02});
  crafted->WriteBytes(entries.data(), static_cast<uint32_t>(entries.size()));
  RecordingSink repeats;
  crafted->Replay(&repeats);
  EXPECT_EQ(repeats.Text(), "term 0.0.0.7 ab@1\nterm 0.0.0.8 ab@2 repeat\n");

  auto many = std::make_unique<CSpillFile>();
  for (uint32_t v = 1; v <= 10000; ++v) many->SpillRecord(&v, 1);
  RecordingSink counted;
  many->Replay(&counted);
  // Progress carries the number of entries replayed so far. The last 1,808 of the 10,000 do not
  // fill another 4,096 and bring no further call.
  EXPECT_EQ(counted.progress, (std::vector<uint32_t>{4096, 8192}));
  EXPECT_EQ(counted.records, 10000u);
}

// Arguments the files cannot keep are refused before anything is written.
TEST_F(IndexFilesTest, ValuesOutOfBoundsAreRefused) {
  const tagCRPID field = {{1, 0, 0, 0}};
  const std::string longKey(513, 'k');
  // The array is longer than the deepest record asked for, 64, so even a writer that read the
  // values before checking the depth would stay inside it.
  const uint32_t values[65] = {1};
  // At the start of a term file's item 0 and 1 are marks, so a level's handle of 1 would be read
  // as a change of field. Twice 0x80000000 is 2^32, one more than the largest number the files can
  // keep.
  const VHANDLE low = {1, 0, 0}, fine = {2, 0, 0}, huge = {0x80000000u, 0, 0};
  const struct {
    const char* name;
    std::function<void()> call;
    // The place RaisedAt should report; 0 stands for a call that raises nothing, as in the last
    // case.
    int place;
  } cases[] = {
      {"a key of 513 bytes",
       [&] { CTermFile().WriteTerm(longKey.data(), 513, field, 1, fine, fine, nullptr); },
       kPlaceIndexFileKey},
      {"a spilled key of 0 bytes", [&] { CSpillFile().SpillTerm("", 0, field, 1); },
       kPlaceIndexFileKey},
      {"a user value of 513 bytes", [&] { CSpillFile().SpillUser(longKey.data(), 513, field); },
       kPlaceIndexFileKey},
      {"depth 0", [&] { CSetIDFile().WriteTumbler(values, 0); }, kPlaceIndexFileDepth},
      {"depth 64", [&] { CSpillFile().SpillRecord(values, 64); }, kPlaceIndexFileDepth},
      {"depth 64 of a set", [&] { CSetIDFile().WriteTumbler(values, 64); }, kPlaceIndexFileDepth},
      {"a handle read as a mark", [&] { CTermFile().WriteLevel(field, low); },
       kPlaceIndexFileHandle},
      {"a frequency handle too large to double",
       [&] { CTermFile().WriteTerm("k", 1, field, 1, fine, huge, nullptr); },
       kPlaceIndexFileHandle},
      {"an item type the spill file does not know", [&] { CSpillFile().SpillID(field, 1); },
       kPlaceIndexFileKey},
      {"63 levels, a tumbler's deepest, are kept", [&] { CSetIDFile().WriteTumbler(values, 63); },
       0},
  };
  for (const auto& c : cases) EXPECT_EQ(RaisedAt(c.call), c.place) << c.name;
}

// Damaged bytes in any reader are a clear error, never a read past the data.
TEST_F(IndexFilesTest, DamagedFilesAreReported) {
  // The number cases break the limits of the code one by one: no last byte, a sixth byte, and a
  // first byte of 0x8F, where the largest 32-bit number starts with 0x8E.
  const struct {
    // Among the set-ID cases, 4 and 0x41 claim 65 levels, and 5, 0, 1 goes back before any word
    // was given. A zero byte after a record of depth 2 is refused because it stands for the next
    // record of depth 1 only.
    const char* name;
    int reader;  // 0 set-ID, 1 term, 2 spill, 3 handle
    // Among the term cases, 3 at the start of an item claims a shared prefix of one byte when
    // there is no previous key. The length 0x84 0x01 is (4 + 1) * 128 + 1 = 641, over the limit of
    // 512.
    std::string bytes;
  } cases[] = {
      {"a number cut short", 0, Bytes({0x80})},
      {"a number of six bytes", 0, Bytes({0x80, 0x80, 0x80, 0x80, 0x80, 0x00})},
      {"a number past 32 bits", 0, Bytes({0x8F, 0x80, 0x80, 0x80, 0x00})},
      {"a record cut short", 0, Bytes({0x03, 0x01})},
      {"a depth of 65", 0, Bytes({0x04, 0x41})},
      {"a word position before the first", 0, Bytes({0x05, 0x00, 0x01})},
      {"a next record after a deep one", 0, Bytes({0x02, 0x01, 0x01, 0x00})},
      {"a section of type 7", 1, Bytes({0x00, 0x07})},
      {"an item before any section", 1, Bytes({0x02, 0x00})},
      {"a field change among levels", 1, Bytes({0x00, 0x01, 0x01, 0x00, 0x00})},
      {"a prefix longer than the last key", 1, Bytes({0x00, 0x06, 0x03, 0x00})},
      {"a key past 512 bytes", 1, Bytes({0x00, 0x06, 0x02, 0x84, 0x01})},
      {"a user value past 512 bytes", 1, Bytes({0x00, 0x05, 0x02, 0x00, 0x84, 0x01})},
      {"an item cut short", 1, Bytes({0x00, 0x03, 0x02, 0x00, 0x05})},
      {"an unknown spill entry", 2, Bytes({'Z'})},
      {"a repeat before any key", 2, Bytes({'A', 0x00, 0x00, 0x00, 0x00})},
      {"a spilled key cut short", 2, Bytes({'A', 0x05, 'a'})},
      {"a handle cut short", 3, Bytes({0x05, 0x01})},
  };
  for (const auto& c : cases) {
    const CException e = Raised([&] {
      switch (c.reader) {
        case 0: {
          CSetIDFile file;
          // WriteBytes puts the bytes in as they are, past the checks of the entry writers, which
          // could not produce such data.
          file.WriteBytes(c.bytes.data(), static_cast<uint32_t>(c.bytes.size()));
          file.Reset();
          SSetIDEntry entry;
          // The exception is what ends this loop. A reader that took the damage for the end of the
          // data would leave it quietly, and the checks on `e` would then fail.
          while (file.ReadEntry(&entry)) {
          }
          break;
        }
        case 1: {
          CTermFile file;
          file.WriteBytes(c.bytes.data(), static_cast<uint32_t>(c.bytes.size()));
          file.Reset();
          while (file.ReadItem() != nullptr) {
          }
          break;
        }
        case 2: {
          CSpillFile file;
          file.WriteBytes(c.bytes.data(), static_cast<uint32_t>(c.bytes.size()));
          RecordingSink sink;
          // No Reset is needed in this case, unlike the other three, as Replay starts from the
          // beginning by itself.
          file.Replay(&sink);
          break;
        }
        default: {
          CVHandleFile file;
          file.WriteBytes(c.bytes.data(), static_cast<uint32_t>(c.bytes.size()));
          file.Reset();
          VHANDLE h;
          uint32_t size;
          file.ReadHandle(&h, &size);
        }
      }
    });
    EXPECT_EQ(e.GetType(), 1) << c.name;
    EXPECT_EQ(e.GetPosition(), kPlaceIndexFileDamaged) << c.name << ": " << e.GetMessage();
  }
}

// A file lives in its buffer until the buffer must be written; then it is
// made exclusively in the temporary directory, owner-only, with five random
// digits, and removed when closed.
TEST_F(IndexFilesTest, FilesGoToDiskOnlyWhenTheirBufferIsFull) {
  auto file = std::make_unique<CSpillFile>();
  // One byte of the buffer stays free, so up to here the data fits and no file is made.
  std::string data(CIndexFile::kBufferSize - 1, 'x');
  file->WriteBytes(data.data(), static_cast<uint32_t>(data.size()));
  EXPECT_FALSE(file->IsOnDisk());
  EXPECT_STREQ(file->GetPath(), "");
  EXPECT_EQ(file->GetPosition(), data.size());
  file->WriteValue(200);  // no room for a number of 5 bytes
  ASSERT_TRUE(file->IsOnDisk());
  const std::string path = file->GetPath();
  const std::string name = path.substr(m_folder.Dir().size() + 1);
  EXPECT_EQ(path.substr(0, m_folder.Dir().size() + 1), m_folder.Dir() + "/");
  ASSERT_EQ(name.size(), strlen("ndx?????.spi")) << name;
  EXPECT_EQ(name.substr(0, 3), "ndx");
  EXPECT_EQ(name.substr(8), ".spi");
  for (int i = 3; i < 8; ++i) EXPECT_TRUE(isdigit(name[i])) << name;
  struct stat st;
  // lstat describes the directory entry itself, so a link in place of the file would not pass for
  // it.
  ASSERT_EQ(lstat(path.c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0600u);
  // The number 200 takes two bytes, although the writer made room for the longest code before
  // writing it.
  EXPECT_EQ(file->GetPosition(), data.size() + 2);
  EXPECT_EQ(Contents(file.get()), data + Bytes({0x80, 0x48}));
  file->Close();
  EXPECT_NE(lstat(path.c_str(), &st), 0);

  // Every class with its own name; all removed with their objects.
  std::vector<std::string> paths;
  {
    CSetIDFile a;
    CTermFile b;
    CVHandleFile c;
    for (CIndexFile* f : std::initializer_list<CIndexFile*>{&a, &b, &c}) {
      // A flush makes the file even when nothing has been written, which gives each object a path
      // to check.
      f->FlushBuffer();
      // The path is copied while the object lives, since it is needed after the block, when the
      // files have to be gone.
      paths.push_back(f->GetPath());
    }
  }
  ASSERT_EQ(paths.size(), 3u);
  EXPECT_EQ(paths[0].substr(paths[0].size() - 4), ".jdp");
  EXPECT_EQ(paths[1].substr(paths[1].size() - 4), ".ter");
  EXPECT_EQ(paths[2].substr(paths[2].size() - 3), ".vh");
  for (const auto& p : paths) EXPECT_NE(lstat(p.c_str(), &st), 0) << p;
}

TEST_F(IndexFilesTest, TemporaryDirectoryFromRegistryEnvironmentOrSystem) {
  const char* savedTemp = getenv("TEMP");
  const char* savedTmp = getenv("TMP");
  // setenv and unsetenv may change what the pointers from getenv refer to, so the values are
  // copied first. Later the pointers only tell whether a variable was set.
  const std::string oldTemp = savedTemp ? savedTemp : "", oldTmp = savedTmp ? savedTmp : "";
  const std::string envDir = m_folder.Path("env");
  ASSERT_EQ(mkdir(envDir.c_str(), 0700), 0);
  char dir[300];

  // "TempPath" first, with a '/' added.
  CIndexFile::GetTempDirectory(dir, sizeof dir);
  EXPECT_EQ(std::string(dir), m_folder.Dir() + "/");

  // Else "TEMP", then "TMP", written back as "TempPath".
  ASSERT_TRUE(DeleteOption(3, kIndexKey, "TempPath"));
  // TEMP is tried before TMP, so it has to go for TMP to be used.
  unsetenv("TEMP");
  setenv("TMP", envDir.c_str(), 1);
  // The directory found by the earlier call is remembered; without this the next call would not
  // look at the changed settings.
  CIndexFile::ForgetTempDirectory();
  CIndexFile::GetTempDirectory(dir, sizeof dir);
  EXPECT_EQ(std::string(dir), envDir + "/");
  char value[300];
  // The size goes in as the room in `value` and comes back as the length found, so it has to be
  // set again before the next read.
  uint32_t size = sizeof value;
  ASSERT_TRUE(ReadOption(3, kIndexKey, "TempPath", value, &size));
  // The directory is written back as it stood in the environment; the '/' is added only to what
  // GetTempDirectory returns.
  EXPECT_EQ(std::string(value, size), envDir);

  // Else the system's temporary directory, not written back.
  ASSERT_TRUE(DeleteOption(3, kIndexKey, "TempPath"));
  unsetenv("TMP");
  CIndexFile::ForgetTempDirectory();
  CIndexFile::GetTempDirectory(dir, sizeof dir);
  EXPECT_EQ(std::string(dir), std::string(P_tmpdir) + "/");
  size = sizeof value;
  EXPECT_FALSE(ReadOption(3, kIndexKey, "TempPath", value, &size));

  // A directory too long for the files is refused, not cut.
  ASSERT_TRUE(WriteOption(3, kIndexKey, "TempPath", ("/" + std::string(300, 'd')).c_str()));
  CIndexFile::ForgetTempDirectory();
  // The setting holds 301 characters, more than the 300 bytes of `dir`. Cutting it would name some
  // other directory, so an exception is expected.
  EXPECT_EQ(RaisedAt([&] { CIndexFile::GetTempDirectory(dir, sizeof dir); }),
            kPlaceIndexFileTempPath);

  // Only variables that were set before are put back; one that was not set is unset at this point
  // anyway.
  if (savedTemp) setenv("TEMP", oldTemp.c_str(), 1);
  if (savedTmp) setenv("TMP", oldTmp.c_str(), 1);
}

// A write or read of the disk that fails is raised with the system's error
// (never taken as the end of the data), and the file goes with its object.
TEST_F(IndexFilesTest, DiskFailuresAreRaisedAndTheFileRemoved) {
  const struct {
    const char* name;
    plat::FileOp op;
    bool torn;
    uint16_t place;
  } cases[] = {
      {"a failed write", plat::FileOp::kWrite, false, kPlaceIndexFileWrite},
      {"a torn write", plat::FileOp::kWrite, true, kPlaceIndexFileWrite},
      {"a failed read", plat::FileOp::kRead, false, kPlaceIndexFileRead},
  };
  for (const auto& c : cases) {
    std::string path;
    {
      // The file is made before the faults, so it is destroyed after them and its removal runs
      // when they are no longer in force.
      CSetIDFile file;
      plat::FileFaults faults("ndx");
      if (c.torn) {
        faults.TearNthWrite(2, 100);
      } else {
        // The second operation fails rather than the first, so that the file already exists and
        // its path can be noted before the exception.
        faults.FailNth(c.op, 2);
      }
      const CException e = Raised([&] {
        for (uint32_t v = 1; v <= 30000; ++v) {
          file.WriteTumbler(&v, 1);
          file.WriteID(v % 7, 1, true);
          // The path is noted as soon as there is one, because a failed write leaves this loop by
          // an exception.
          if (path.empty() && file.IsOnDisk()) path = file.GetPath();
        }
        file.Reset();
        SSetIDEntry entry;
        while (file.ReadEntry(&entry)) {
        }
      });
      // Without this check a test whose data never reached a second disk operation could not be
      // told from a wrong error.
      EXPECT_TRUE(faults.Struck()) << c.name;
      EXPECT_EQ(e.GetType(), 1) << c.name;
      EXPECT_EQ(e.GetPosition(), c.place) << c.name << ": " << e.GetMessage();
      ASSERT_FALSE(path.empty()) << c.name;
      // 5 is EIO, the system's input/output error, which has to reach the message unchanged.
      EXPECT_NE(std::string(e.GetMessage()).find("System Error: 5"), std::string::npos)
          << c.name << ": " << e.GetMessage();
    }
    struct stat st;
    EXPECT_NE(lstat(path.c_str(), &st), 0) << c.name << ": " << path;
  }
}

TEST_F(IndexFilesTest, ACreateFailureIsRaised) {
  const std::string missing = m_folder.Path("missing");
  ASSERT_TRUE(WriteOption(3, kIndexKey, "TempPath", missing.c_str()));
  CIndexFile::ForgetTempDirectory();
  CTermFile file;
  // The folder set as "TempPath" is never made. A flush has to create the file even with nothing
  // written, so it fails at that step, and IsOnDisk stays false because there is no file for the
  // object to remove.
  const CException e = Raised([&] { file.FlushBuffer(); });
  EXPECT_EQ(e.GetType(), 1);
  EXPECT_EQ(e.GetPosition(), kPlaceIndexFileCreate);
  EXPECT_FALSE(file.IsOnDisk());
}

TEST_F(IndexFilesTest, LogLinesAreWrittenAtOnceAndTheLogRemoved) {
  CIndexLogFile log;
  log.Open();
  const std::string path = log.GetPath();
  EXPECT_NE(path.find("/ndxl"), std::string::npos) << path;
  EXPECT_EQ(path.substr(path.size() - 4), ".txt");
  log.Write("Session Started\n");
  log.Write("Stop Indexing()\n");
  // The log is still open here, so the lines must have reached the file without waiting for Close.
  EXPECT_EQ(arbortest::ReadText(path), "Session Started\nStop Indexing()\n");
  log.Close();
  EXPECT_EQ(arbortest::ReadText(path), "<missing>");

  // The setting belongs to the class and not to one log, so it has to be switched back below, or
  // logs in later tests would stay on disk.
  CIndexLogFile::KeepForTesting(true);
  std::string kept;
  {
    // There is no Close in this block: the destructor is what has to leave the file in place.
    CIndexLogFile other;
    other.Open();
    other.Write("DONE!!");
    kept = other.GetPath();
  }
  CIndexLogFile::KeepForTesting(false);
  EXPECT_EQ(arbortest::ReadText(kept), "DONE!!");
  unlink(kept.c_str());
}

// A term file waiting for the merge is opened again by its name: a link put
// in its place is refused, and what it points to is neither read nor
// removed.
TEST_F(IndexFilesTest, AWaitingTermFileIsNeverOpenedThroughALink) {
  const std::string target = m_folder.Path("elsewhere");
  arbortest::WriteText(target, "not an index file");
  // The name has the form of a real term file's, five digits included, so the name itself gives no
  // ground for refusing it.
  const std::string link = m_folder.Path("ndx12345.ter");
  ASSERT_EQ(symlink(target.c_str(), link.c_str()), 0);
  {
    // The block ends the object's life before the target is read again, so a removal by its
    // destructor would show as well.
    CTermFile file;
    EXPECT_EQ(RaisedAt([&] { file.Open(link.c_str()); }), kPlaceIndexFileOpen);
  }
  EXPECT_EQ(arbortest::ReadText(target), "not an index file");
  unlink(link.c_str());
  unlink(target.c_str());
}

}  // namespace
