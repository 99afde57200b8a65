/*
 * Exercises CBackupFile on real files in a scratch folder: how numbers are handed out, the exact
 * bytes of head and records, who may reopen a journal, and what a replay hands on when the file is
 * whole, damaged or cut short. Expected positions are worked out by hand: 100 bytes of head, then
 * 12 bytes plus the data for each record. Several tests write through one object and open the same
 * file through a second, so that what is checked comes from the file and not from the writer's
 * members. Refusals are told apart by the position carried in the exception that Raised returns.
 */
#include "server4/storage/page/journal.h"

#include <gtest/gtest.h>
#include <sys/resource.h>
#include <unistd.h>

#include <csignal>
#include <cstring>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "server4/storage/page/pagestore_testutil.h"
#include "server4/storage/storage_places.h"
#include "shared/testing/raises.h"

namespace {

using namespace pagestore_test;
using arbortest::Raised;
using Bytes = std::vector<unsigned char>;

// The bytes within each id all differ, so swapped halves or a wrong byte order show up in
// HeadBytes: the text has aabbccdd11223344, while the binary field starts 44 33 22 11.
const uint32_t kFamily[2] = {0x11223344, 0xAABBCCDD};
const uint32_t kReplica[2] = {0x01020304, 0x05060708};

bool Exists(const std::string& path) { return access(path.c_str(), F_OK) == 0; }

struct Replayed {
  uint16_t kind;
  uint32_t page;
  Bytes data;
  bool operator==(const Replayed&) const = default;
};

// Copies the data of each record, so the comparison after Read does not depend on the buffer
// passed in. Records pile up over several replays, which is why the tests use a fresh collector
// for each Read.
class Collector : public CBackupReadCallback {
 public:
  uint16_t RollbackLogged(uint16_t kind, uint32_t page, unsigned char* data, uint16_t length) override {
    records.push_back({kind, page, Bytes(data, data + length)});
    return 1;
  }
  std::vector<Replayed> records;
};

class Journal : public ::testing::Test {
 protected:
  std::string Mask() const { return m_folder.Path("DOCS.???"); }
  // Must stay declared before m_cache, which is built from it and has to be destroyed first.
  ScratchFolder m_folder;
  StartedCache m_cache{m_folder};
};

TEST_F(Journal, NumberedNamesAreTakenInOrderAndReused) {
  CBackupFile first, second, third;
  uint16_t a = kJournalNoFile, b = kJournalNoFile, c = kJournalNoFile;
  first.Construct(Mask().c_str(), &a, 1, kFamily, kReplica);
  second.Construct(Mask().c_str(), &b, 2, kFamily, kReplica);
  EXPECT_EQ(a, 0);
  EXPECT_EQ(b, 1);
  EXPECT_EQ(std::string(first.Path()), m_folder.Path("DOCS.000"));
  EXPECT_EQ(std::string(second.Path()), m_folder.Path("DOCS.001"));
  // The object `first` lives on; removing the name alone is enough to make number 0 free again,
  // and the next search takes it ahead of 2.
  ASSERT_EQ(unlink(first.Path()), 0);
  third.Construct(Mask().c_str(), &c, 3, kFamily, kReplica);
  EXPECT_EQ(c, 0);
  EXPECT_TRUE(Exists(m_folder.Path("DOCS.000")));
  EXPECT_EQ(third.GetPos().Value(), 100u);
}

TEST_F(Journal, HeadBytes) {
  CBackupFile j;
  uint16_t n = kJournalNoFile;
  // A user number with two different bytes shows the order in which it is stored: 03 02, then two
  // zero bytes that fill the last four bytes of the head.
  j.Construct(Mask().c_str(), &n, 0x0203, kFamily, kReplica);
  const Bytes head = FileBytes(j.Path());
  ASSERT_EQ(head.size(), 100u);
  std::string line(head.begin(), head.begin() + 78);
  const std::string text = std::string(g_szCorpusNotice) + " Rollback aabbccdd11223344";
  EXPECT_EQ(line.substr(0, text.size()), text);
  EXPECT_EQ(line.find_first_not_of(' ', text.size()), std::string::npos);
  EXPECT_EQ(head[78], 0x1A);
  EXPECT_EQ(head[79], 0x0A);
  const Bytes ids = {0x44, 0x33, 0x22, 0x11, 0xDD, 0xCC, 0xBB, 0xAA, 0x04, 0x03, 0x02, 0x01,
                     0x08, 0x07, 0x06, 0x05, 0x03, 0x02, 0x00, 0x00};
  EXPECT_EQ(Bytes(head.begin() + 80, head.end()), ids);
}

TEST_F(Journal, ReopeningChecksWhoseJournalItIs) {
  CBackupFile j;
  uint16_t n = kJournalNoFile;
  j.Construct(Mask().c_str(), &n, 7, kFamily, kReplica);
  j.Write(kJournalTitle, 0, "title", 5);
  const uint32_t otherFamily[2] = {kFamily[0], kFamily[1] + 1};
  const uint32_t otherReplica[2] = {kReplica[0] + 1, kReplica[1]};
  const struct {
    const char* what;
    uint16_t number;
    uint16_t user;
    const uint32_t* family;
    const uint32_t* replica;
    uint16_t place;
  } cases[] = {
      {"its own", n, 7, kFamily, kReplica, 0},
      {"another user", n, 8, kFamily, kReplica, kPlaceJournalForeign},
      {"another corpus", n, 7, otherFamily, kReplica, kPlaceJournalForeign},
      {"another replica", n, 7, kFamily, otherReplica, kPlaceJournalForeign},
      {"no such file", 5, 7, kFamily, kReplica, kPlaceJournalReopen},
      {"not a number of the mask", 300, 7, kFamily, kReplica, kPlaceJournalReopen},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    // `j` is still alive and owns the file here; its lock is a shared one, so a second object of
    // the same user can open the journal beside it.
    CBackupFile again;
    uint16_t number = c.number;
    const CException e = Raised([&] { again.Construct(Mask().c_str(), &number, c.user, c.family, c.replica); });
    // Place 0 stands for no exception at all, as in the first case.
    EXPECT_EQ(e.GetPosition(), c.place);
    if (c.place == 0) {
      // The new object finds the end of the existing records, 117, so it would append after them
      // and not over them.
      EXPECT_EQ(again.GetPos().Value(), 100u + 12 + 5);
    }
  }
}

TEST_F(Journal, RecordsAreAppendedAndReplayedByKind) {
  CBackupFile j;
  uint16_t n = kJournalNoFile;
  j.Construct(Mask().c_str(), &n, 1, kFamily, kReplica);
  Bytes page(4096);
  // The value wraps every 256 bytes, so a page replayed from a shifted offset would not compare
  // equal.
  for (size_t i = 0; i < page.size(); ++i) page[i] = static_cast<unsigned char>(i);
  const Bytes trans(1024, 0x5A), lock = {1, 2, 3};
  j.Write(kJournalPage, 77, page.data(), 4096);
  j.Write(16, 0, lock.data(), 3);
  j.Write(kJournalTransData, 0, trans.data(), 1024);
  // A record without data is valid: null with length 0 adds just the 12-byte head, and the replay
  // hands it on with empty data.
  j.Write(23, 0, nullptr, 0);
  EXPECT_EQ(j.GetPos().Value(), 100u + 4 * 12 + 4096 + 3 + 1024);
  const Bytes stored = FileBytes(j.Path());
  // No Sync has run, yet the records can already be read from the file; Sync matters for
  // durability, not for visibility.
  ASSERT_EQ(stored.size(), j.GetPos().Value());
  // The second record as stored: kind, padding, page, length, padding, data.
  const Bytes second(stored.begin() + 100 + 12 + 4096, stored.begin() + 100 + 12 + 4096 + 15);
  EXPECT_EQ(second, (Bytes{16, 0, 0, 0, 0, 0, 0, 0, 3, 0, 0, 0, 1, 2, 3}));
  // The length is stored low byte first, so 4096 (0x1000) appears as 0, 16.
  EXPECT_EQ(Bytes(stored.begin() + 100, stored.begin() + 110), (Bytes{1, 0, 0, 0, 77, 0, 0, 0, 0, 16}));

  Collector locks, contents;
  // Both ends of the kind range count. Reading twice from 100 also shows that a replay uses
  // nothing up: the first picks out the locks, the second the rest, each in file order.
  j.Read(CUDLong(100), &locks, 16, 32);
  EXPECT_EQ(locks.records, (std::vector<Replayed>{{16, 0, lock}, {23, 0, {}}}));
  j.Read(CUDLong(100), &contents, 0, 15);
  EXPECT_EQ(contents.records, (std::vector<Replayed>{{1, 77, page}, {2, 0, trans}}));

  // Cutting back to the head leaves exactly the head.
  j.SetPos(CUDLong(100));
  EXPECT_EQ(FileBytes(j.Path()).size(), 100u);
  Collector none;
  j.Read(CUDLong(100), &none, 0, 0xFFFF);
  EXPECT_TRUE(none.records.empty());
  EXPECT_EQ(Raised([&] { j.SetPos(CUDLong(50)); }).GetPosition(), kPlaceJournalBadPosition);
  // The buffer holds 4096 bytes, so the length has to be refused before the data is touched.
  EXPECT_EQ(Raised([&] { j.Write(1, 0, page.data(), 4097); }).GetPosition(), kPlaceJournalTooLong);
}

TEST_F(Journal, DamagedRecordsAreRefusedNotHandedOn) {
  // The second record: its length word, or the file cut short. A record
  // that runs past the end of the file is a torn last record: the journal
  // ends before it (its change was never made) and recovery goes on.
  const struct {
    const char* what;
    uint16_t length;    // 0: left as written
    uint32_t cutTo;     // 0: the whole file
    uint16_t place;     // 0: the replay ends without an error
  } cases[] = {
      {"data past the end", 0x1000, 0, 0},
      {"more than a page", 0x1001, 0, kPlaceJournalDamaged},
      {"a head cut short", 0, 100 + 14 + 6, 0},
      {"data cut short", 0, 100 + 14 + 13, 0},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    const std::string mask = m_folder.Path("CASE.???");
    CBackupFile j;
    uint16_t n = kJournalNoFile;
    j.Construct(mask.c_str(), &n, 1, kFamily, kReplica);
    j.Write(16, 0, "ab", 2);
    j.Write(17, 0, "cd", 2);
    if (c.length) {
      // Opening for both reading and writing keeps the existing contents; a plain output stream
      // would empty the journal.
      std::fstream f(j.Path(), std::ios::in | std::ios::out | std::ios::binary);
      f.seekp(100 + 14 + 8);
      const char length[2] = {static_cast<char>(c.length & 0xFF), static_cast<char>(c.length >> 8)};
      f.write(length, 2);
    }
    if (c.cutTo) {
      ASSERT_EQ(truncate(j.Path(), c.cutTo), 0);
    }
    // As the task that recovers a user finds it.
    CBackupFile found;
    found.Construct(mask.c_str(), &n, 1, kFamily, kReplica);
    Collector got;
    if (c.place) {
      const CException e = Raised([&] { found.Read(CUDLong(100), &got, 0, 0xFFFF); });
      EXPECT_EQ(e.GetPosition(), c.place);
    } else {
      EXPECT_NO_THROW(found.Read(CUDLong(100), &got, 0, 0xFFFF));
    }
    // Holds for the case that raises too: records ahead of the damage have been handed on before
    // the error comes.
    EXPECT_EQ(got.records.size(), 1u);  // the sound first record only
    unlink(j.Path());
  }
}

// A record that could not be written whole leaves nothing behind it: a
// task that later recovers the user takes the file's size as the journal's
// end, and must not replay the remains of the failed record.
TEST_F(Journal, AFailedWriteLeavesNoRemainsForALaterReplay) {
  CBackupFile j;
  uint16_t n = kJournalNoFile;
  j.Construct(Mask().c_str(), &n, 1, kFamily, kReplica);
  j.Write(16, 0, "ab", 2);
  const Bytes page(4096, 0x5A);
  {
    // The file may grow by 2000 bytes only: the page record stops short.
    struct rlimit saved;
    ASSERT_EQ(getrlimit(RLIMIT_FSIZE, &saved), 0);
    // The default action of SIGXFSZ ends the process; with the signal ignored, the write past the
    // limit fails with an error instead.
    void (*before)(int) = signal(SIGXFSZ, SIG_IGN);
    struct rlimit small = saved;
    // Only the soft limit is lowered, so it can be raised again below. The record needs 4108 bytes
    // from position 114, but the file may end no later than 2114.
    small.rlim_cur = 100 + 14 + 2000;
    ASSERT_EQ(setrlimit(RLIMIT_FSIZE, &small), 0);
    const CException e = Raised([&] { j.Write(kJournalPage, 5, page.data(), 4096); });
    setrlimit(RLIMIT_FSIZE, &saved);
    signal(SIGXFSZ, before);
    EXPECT_EQ(e.GetPosition(), kPlaceEzWrite);
  }
  EXPECT_EQ(j.GetPos().Value(), 100u + 14);
  // This record must start at 114, where the failed one began, which gives the end of 128 found
  // below.
  j.Write(17, 0, "cd", 2);
  CBackupFile found;
  found.Construct(Mask().c_str(), &n, 1, kFamily, kReplica);
  EXPECT_EQ(found.GetPos().Value(), 100u + 28);
  Collector got;
  found.Read(CUDLong(100), &got, 0, 0xFFFF);
  EXPECT_EQ(got.records, (std::vector<Replayed>{{16, 0, {'a', 'b'}}, {17, 0, {'c', 'd'}}}));
}

TEST_F(Journal, OnlyNumbersUpTo254AreHandedOut) {
  for (int i = 0; i <= 254; ++i) {
    char name[16];
    std::snprintf(name, sizeof name, "DOCS.%03d", i);
    // The contents are no valid journal head: a name that exists is enough to make its number
    // taken.
    std::ofstream(m_folder.Path(name)) << "x";
  }
  CBackupFile j;
  uint16_t n = kJournalNoFile;
  const CException e = Raised([&] { j.Construct(Mask().c_str(), &n, 1, kFamily, kReplica); });
  // 255 is kJournalNoFile, the mark for a user without a journal, so it can never be a file's
  // number.
  EXPECT_EQ(e.GetPosition(), kPlaceJournalFull);
  EXPECT_EQ(n, kJournalNoFile);  // no number 0 standing for a file that is not there
  EXPECT_FALSE(Exists(m_folder.Path("DOCS.255")));
}

TEST_F(Journal, MaskDigitsBeyondTheSixthStayAsTheyAre) {
  CBackupFile j;
  uint16_t n = kJournalNoFile;
  // Seven question marks: the first six become 000000 and the last stays in the name as a literal
  // character.
  j.Construct(m_folder.Path("J???????").c_str(), &n, 1, kFamily, kReplica);
  EXPECT_EQ(std::string(j.Path()), m_folder.Path("J000000?"));
  uint16_t again = n;
  CBackupFile k;
  // Reopening by number has to build the same name as creating did, or the user's journal would
  // not be found.
  k.Construct(m_folder.Path("J???????").c_str(), &again, 1, kFamily, kReplica);
  EXPECT_EQ(std::string(k.Path()), m_folder.Path("J000000?"));
}

}  // namespace
