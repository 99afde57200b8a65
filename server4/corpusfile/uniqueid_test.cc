#include "server4/corpusfile/uniqueid.h"

#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstring>
#include <memory>
#include <set>
#include <string>
#include <tuple>
#include <vector>

#include "platform/testing/child.h"
#include "server4/corpusfile/corpusfileerrors.h"
#include "server4/storage/file/regionlock.h"
#include "server4/storage/page/cachedpagefile.h"
#include "server4/storage/page/pagestore_testutil.h"
#include "shared/coding.h"
#include "server4/corpusfile/writer_testutil.h"
#include "shared/testing/raises.h"

namespace {

using namespace pagestore_test;
using arbortest::Raised;

const uint32_t kFamily[2] = {0x0BADF00D, 0x00C0FFEE};

class UniqueIds : public ::testing::Test {
 protected:
  // A sealed new corpus, before the members that open it.
  bool Create() {
    PageFile f;
    f.Construct(Corpus().c_str(), kCrpOpenCreate, kPfFileTypeCorpus, "ids", kFamily, nullptr,
                nullptr);
    f.SetDescOK();
    return true;
  }
  std::string Corpus() const { return m_folder.Path("IDS.CRP"); }
  // Another opener of the corpus, as a second task or process has it.
  std::unique_ptr<CachedPageFile> Open() {
    auto f = std::make_unique<CachedPageFile>();
    f->Construct(Corpus().c_str(), kCrpOpenShared, kPfFileTypeCorpus, nullptr, nullptr, nullptr,
                 nullptr);
    return f;
  }
  // The header's next number of the space; 0 when the header has no entry.
  uint32_t HeaderNext(CachedPageFile& f, uint32_t space) {
    unsigned char s[kPfUniqueIdSize];
    f.GetUniqueID(s);
    for (uint32_t k = 0; k < kUidEntries; ++k) {
      if (DecodeFixed32(s + 8 * k) == space) return DecodeFixed32(s + 8 * k + 4);
    }
    return 0;
  }
  std::pair<uint32_t, uint32_t> Replica(CachedPageFile& f) {
    unsigned char id[kPfIdSize];
    f.GetID(id);
    return {DecodeFixed32(id + kPfReplicaInId), DecodeFixed32(id + kPfReplicaInId + 4)};
  }

  ScratchFolder m_folder;
  StartedCache m_cache{m_folder, 3000, {{"TimeoutMilliseconds", "200"}}};
  bool m_created = Create();
  std::unique_ptr<CachedPageFile> m_file = Open();
};

// The runs a view reserves while it takes one number at a time: they grow
// by fours to 4096, from 16 when the view made the space in the header.
TEST_F(UniqueIds, RunsGrowAsAViewTakesNumbers) {
  struct Case {
    const char* name;
    bool spaceExists;
    std::vector<uint32_t> runs;
  };
  const Case cases[] = {
      {"space new to the header", false, {1, 16, 64, 256, 1024, 4096, 4096}},
      {"space the header has", true, {1, 4, 16, 64, 256, 1024, 4096, 4096}},
  };
  UNIQUE_ID_SPACE space = 10;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ++space;
    uint32_t first = 1;
    if (c.spaceExists) {
      CUniqueIdTable other;
      auto f = Open();
      first = other.GetNextUniqueID(*f, space, 5).part[0] + 5;
      EXPECT_EQ(HeaderNext(*m_file, space), first);
    }
    CUniqueIdTable table;
    std::vector<uint32_t> runs;
    uint32_t expected = first;
    uint32_t header = HeaderNext(*m_file, space);
    for (uint32_t total = 0; runs.size() < c.runs.size();) {
      const SCrpID id = table.GetNextUniqueID(*m_file, space, 1);
      ASSERT_EQ(id.part[0], expected);
      ASSERT_EQ(id.part[1], 0u);
      ++expected;
      ++total;
      const uint32_t now = HeaderNext(*m_file, space);
      if (now != header) runs.push_back(now - (header ? header : 1));
      header = now;
      // Between reservations the header is not touched.
      ASSERT_LE(total, 20000u);
    }
    EXPECT_EQ(runs, c.runs);
  }
}

TEST_F(UniqueIds, AnIdIsTheNumberAndTheReplicaId) {
  const auto replica = Replica(*m_file);
  CUniqueIdTable table;
  const SCrpID peek = table.PeekNextUniqueID(*m_file, 2);
  EXPECT_EQ(table.PeekNextUniqueID(*m_file, 2), peek) << "a look does not take";
  const SCrpID id = table.GetNextUniqueID(*m_file, 2, 1);
  EXPECT_EQ(id, peek);
  EXPECT_EQ(id.part[0], 1u);
  EXPECT_EQ(id.part[2], replica.first);
  EXPECT_EQ(id.part[3], replica.second);
  EXPECT_EQ(table.GetNextUniqueID(*m_file, 2, 3).part[0], 2u);
  EXPECT_EQ(table.GetNextUniqueID(*m_file, 2, 1).part[0], 5u) << "three were taken";
  // A request above the growing run is met whole.
  const SCrpID big = table.GetNextUniqueID(*m_file, 2, 10000);
  EXPECT_EQ(table.GetNextUniqueID(*m_file, 2, 1).part[0], big.part[0] + 10000);
}

// Two views of one corpus taking numbers of one space in turns, with runs
// of different sizes, never meet.
TEST_F(UniqueIds, TwoViewsNeverHandOutOneNumberTwice) {
  auto second = Open();
  CUniqueIdTable a, b;
  std::set<uint32_t> seen;
  for (int i = 0; i < 3000; ++i) {
    const uint32_t count = 1 + i % 3;
    const uint32_t x = a.GetNextUniqueID(*m_file, 1, count).part[0];
    const uint32_t y = b.GetNextUniqueID(*second, 1, 1).part[0];
    for (uint32_t n = 0; n < count; ++n) ASSERT_TRUE(seen.insert(x + n).second) << x + n;
    ASSERT_TRUE(seen.insert(y).second) << y;
  }
}

// Processes take numbers of one space, in strict turns (passing a token)
// and all at once; every number is handed out once.
TEST_F(UniqueIds, ProcessesNeverHandOutOneNumberTwice) {
  for (bool turns : {true, false}) {
    SCOPED_TRACE(turns ? "in turns" : "at once");
    const UNIQUE_ID_SPACE space = turns ? 4 : 5;
    const int kChildren = 2, kTakes = 1500;
    int results[kChildren][2], token[kChildren][2];
    pid_t pids[kChildren];
    for (int c = 0; c < kChildren; ++c) {
      ASSERT_EQ(pipe(results[c]), 0);
      ASSERT_EQ(pipe(token[c]), 0);
    }
    for (int c = 0; c < kChildren; ++c) {
      pids[c] = fork();
      ASSERT_GE(pids[c], 0);
      if (pids[c] == 0) {
        int status = 0;
        try {
          auto f = Open();
          CUniqueIdTable table;
          for (int i = 0; i < kTakes; ++i) {
            char t = 0;
            if (turns && read(token[c][0], &t, 1) != 1) _exit(3);
            const uint32_t count = 1 + (i + c) % 4;
            const SCrpID id = table.GetNextUniqueID(*f, space, count);
            for (uint32_t n = 0; n < count; ++n) {
              const uint32_t v = id.part[0] + n;
              if (write(results[c][1], &v, 4) != 4) _exit(4);
            }
            if (turns && write(token[(c + 1) % kChildren][1], &t, 1) != 1) _exit(5);
            // A commit now and then gives back what is left.
            if (i % 97 == 0) table.cancelUniqueIDReservations(*f);
          }
        } catch (const CException&) {
          status = 2;
        }
        _exit(status);
      }
    }
    for (int c = 0; c < kChildren; ++c) close(results[c][1]);
    if (turns) {
      const char t = 'x';
      ASSERT_EQ(write(token[0][1], &t, 1), 1);
    }
    std::multiset<uint32_t> all;
    for (int c = 0; c < kChildren; ++c) {
      uint32_t v;
      while (read(results[c][0], &v, 4) == 4) all.insert(v);
      close(results[c][0]);
    }
    for (int c = 0; c < kChildren; ++c) {
      int status = -1;
      ASSERT_EQ(waitpid(pids[c], &status, 0), pids[c]);
      EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status;
      close(token[c][0]);
      close(token[c][1]);
    }
    const std::set<uint32_t> distinct(all.begin(), all.end());
    EXPECT_EQ(distinct.size(), all.size());
    size_t expected = 0;
    for (int c = 0; c < kChildren; ++c) {
      for (int i = 0; i < kTakes; ++i) expected += 1 + (i + c) % 4;
    }
    EXPECT_EQ(all.size(), expected);
  }
}

// Reservations wait for both the user table's lock and the section's, which
// another process holding either keeps them from.
TEST_F(UniqueIds, ReservingWaitsForTheUserTableAndTheSection) {
  const std::tuple<const char*, uint32_t, uint32_t> regions[] = {
      {"user table", kUidSerialOffset, kUidSerialLength},
      {"UniqueId section", kPfUniqueIdOffset, kPfUniqueIdSize},
  };
  UNIQUE_ID_SPACE space = 0;
  for (const auto& [name, offset, length] : regions) {
    SCOPED_TRACE(name);
    ++space;
    const std::string path = Corpus();
    arbortest::ChildHolding child([&, offset = offset, length = length] {
      auto* f = new CEZFile;
      f->Open(CFile::kShared | CFile::kReadWrite, path.c_str());
      return f->TryLock(CUDLong(offset), CUDLong(length));
    });
    ASSERT_TRUE(child.Took());
    CUniqueIdTable table;
    EXPECT_EQ(Raised([&] { table.GetNextUniqueID(*m_file, space, 1); }).GetPosition(),
              kPlaceRegionTimeout);
    EXPECT_EQ(table.Find(space), -1) << "nothing was reserved";
    child.Kill();
    EXPECT_EQ(table.GetNextUniqueID(*m_file, space, 1).part[0], 1u);
  }
}

TEST_F(UniqueIds, ACommitGivesBackWhatNobodyReservedAfter) {
  CUniqueIdTable table;
  table.GetNextUniqueID(*m_file, 7, 1);
  // The second run holds 16; three of them are used.
  for (int i = 0; i < 3; ++i) table.GetNextUniqueID(*m_file, 7, 1);
  EXPECT_EQ(HeaderNext(*m_file, 7), 18u);
  table.cancelUniqueIDReservations(*m_file);
  EXPECT_EQ(HeaderNext(*m_file, 7), 5u) << "the first number not handed out";
  // The growth starts again: the next run holds one number.
  EXPECT_EQ(table.GetNextUniqueID(*m_file, 7, 1).part[0], 5u);
  EXPECT_EQ(HeaderNext(*m_file, 7), 6u);

  // Another view reserving after this one: nothing goes back.
  table.GetNextUniqueID(*m_file, 7, 1);  // a run of 4 from 6
  auto second = Open();
  CUniqueIdTable other;
  EXPECT_EQ(other.GetNextUniqueID(*second, 7, 1).part[0], 10u);
  table.cancelUniqueIDReservations(*m_file);
  EXPECT_EQ(HeaderNext(*m_file, 7), 11u);
  EXPECT_EQ(table.GetNextUniqueID(*m_file, 7, 1).part[0], 11u);
}

TEST_F(UniqueIds, SetNextUniqueIDMovesOnlyPastTheCorpusOwnIds) {
  const auto replica = Replica(*m_file);
  struct Case {
    const char* name;
    SCrpID id;
    uint32_t expectNext;
  };
  const Case cases[] = {
      {"another replica", SCrpID(500, 0, replica.first + 1, replica.second), 3},
      {"part 1 set", SCrpID(500, 1, replica.first, replica.second), 3},
      {"below the next", SCrpID(1, 0, replica.first, replica.second), 3},
      {"beyond the next", SCrpID(500, 0, replica.first, replica.second), 501},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    auto f = Open();
    CUniqueIdTable table;
    const UNIQUE_ID_SPACE space = static_cast<UNIQUE_ID_SPACE>(20 + (&c - cases));
    table.GetNextUniqueID(*f, space, 2);
    table.SetNextUniqueID(*f, space, c.id);
    EXPECT_EQ(table.GetNextUniqueID(*f, space, 1).part[0], c.expectNext);
  }
}

// Raising one view's next number never lowers the header under runs that
// other views hold.
TEST_F(UniqueIds, RaisingTheNextNumberNeverLowersTheCounter) {
  const auto replica = Replica(*m_file);
  CUniqueIdTable a, b;
  a.GetNextUniqueID(*m_file, 8, 1);
  EXPECT_EQ(a.PeekNextUniqueID(*m_file, 8).part[0], 2u);  // a run of 16 from 2
  auto second = Open();
  std::set<uint32_t> bTook;
  for (int i = 0; i < 30; ++i) bTook.insert(b.GetNextUniqueID(*second, 8, 1).part[0]);
  const uint32_t header = HeaderNext(*m_file, 8);
  // Past a's next number, below what b holds.
  a.SetNextUniqueID(*m_file, 8, SCrpID(5, 0, replica.first, replica.second));
  EXPECT_EQ(HeaderNext(*m_file, 8), header);
  std::set<uint32_t> aTook;
  for (int i = 0; i < 100; ++i) aTook.insert(a.GetNextUniqueID(*m_file, 8, 1).part[0]);
  for (int i = 0; i < 100; ++i) bTook.insert(b.GetNextUniqueID(*second, 8, 1).part[0]);
  for (uint32_t n : aTook) EXPECT_EQ(bTook.count(n), 0u) << n;
}

TEST_F(UniqueIds, TheThirtyThirdSpaceHasNoRoomAndSpaceZeroNone) {
  CUniqueIdTable table;
  EXPECT_EQ(arbortest::RaisedAt([&] { table.GetNextUniqueID(*m_file, 0, 1); }), kPlaceUidSpaceZero);
  EXPECT_EQ(arbortest::RaisedAt([&] { table._setNextUniqueID(*m_file, 0, 5); }), kPlaceUidSpaceZero);
  for (UNIQUE_ID_SPACE space = 1; space <= 32; ++space) table.GetNextUniqueID(*m_file, space, 1);
  const CException e = Raised([&] { table.GetNextUniqueID(*m_file, 33, 1); });
  EXPECT_EQ(e.GetType(), 1);
  EXPECT_EQ(e.GetPosition(), kPlaceUidNoRoom);
  // The spaces there are go on.
  EXPECT_EQ(table.GetNextUniqueID(*m_file, 32, 1).part[0], 2u);
}

// A space whose counter would pass 2^32 gets a new random replica id and
// starts again at 1; no id is handed out twice, in this view or another.
TEST_F(UniqueIds, ACounterThatRunsOutRenewsTheReplicaId) {
  CUniqueIdTable table, other;
  auto second = Open();
  table.GetNextUniqueID(*m_file, 6, 1);
  table._setNextUniqueID(*m_file, 6, 0xFFFFFFF0u);
  EXPECT_EQ(HeaderNext(*m_file, 6), 0xFFFFFFF0u);
  const auto before = Replica(*m_file);
  std::set<std::tuple<uint32_t, uint32_t, uint32_t>> seen;
  for (int i = 0; i < 40; ++i) {
    CUniqueIdTable& t = i % 2 ? other : table;
    CachedPageFile& f = i % 2 ? *second : *m_file;
    const uint32_t count = 1 + i % 5;
    const SCrpID id = t.GetNextUniqueID(f, 6, count);
    ASSERT_LE(uint64_t{id.part[0]} + count, uint64_t{1} << 32) << "a run never passes 2^32";
    ASSERT_NE(id.part[0], 0u);
    for (uint32_t n = 0; n < count; ++n) {
      ASSERT_TRUE(seen.insert({id.part[0] + n, id.part[2], id.part[3]}).second);
    }
  }
  const auto after = Replica(*m_file);
  EXPECT_NE(after, before);
  EXPECT_EQ(after.second & 0x80000000u, 0u) << "the last byte stays below 128";
  EXPECT_LT(HeaderNext(*m_file, 6), 1000u) << "counting again from 1";
  // Ids taken now carry the new replica id.
  EXPECT_EQ(table.GetNextUniqueID(*m_file, 6, 100).part[2], after.first);
}

TEST_F(UniqueIds, AShadowsReplicaIdComesFromItsParent) {
  uint32_t replica[2];
  CUniqueIdTable::NewShadowReplica(*m_file, false, "new", replica);
  EXPECT_EQ(replica[0], 2u);
  EXPECT_EQ(replica[1], 0u);
  EXPECT_EQ(HeaderNext(*m_file, kUidReplicaSpace), 2u);
  CUniqueIdTable::NewShadowReplica(*m_file, false, "new", replica);
  EXPECT_EQ(replica[0], 3u);
  // From a shadow or a read-only parent: random, the last byte below 128,
  // the parent's counter untouched.
  std::set<std::pair<uint32_t, uint32_t>> seen;
  for (int i = 0; i < 64; ++i) {
    CUniqueIdTable::NewShadowReplica(*m_file, true, "new", replica);
    EXPECT_EQ(replica[1] & 0x80000000u, 0u);
    seen.insert({replica[0], replica[1]});
  }
  EXPECT_EQ(seen.size(), 64u);
  EXPECT_EQ(HeaderNext(*m_file, kUidReplicaSpace), 3u);
}

// Once space 3 has handed out its last number, shadows get random replica
// ids: counting on from 0 would give the first shadows' ids again.
TEST_F(UniqueIds, AShadowOfAParentWhoseReplicaCounterRanOutIsRandom) {
  std::set<std::pair<uint32_t, uint32_t>> seen;
  uint32_t replica[2];
  CUniqueIdTable::NewShadowReplica(*m_file, false, "new", replica);
  seen.insert({replica[0], replica[1]});
  CUniqueIdTable table;
  table._setNextUniqueID(*m_file, kUidReplicaSpace, 0xFFFFFFFFu);
  EXPECT_EQ(table.GetNextUniqueID(*m_file, kUidReplicaSpace, 1).part[0], 0xFFFFFFFFu);
  ASSERT_EQ(HeaderNext(*m_file, kUidReplicaSpace), 0u) << "the counter has run out";
  for (int i = 0; i < 4; ++i) {
    CUniqueIdTable::NewShadowReplica(*m_file, false, "new", replica);
    EXPECT_TRUE(seen.insert({replica[0], replica[1]}).second)
        << "replica id " << replica[0] << "/" << replica[1] << " given twice";
    EXPECT_EQ(replica[1] & 0x80000000u, 0u);
  }
  EXPECT_EQ(HeaderNext(*m_file, kUidReplicaSpace), 0u) << "the section is left as it was";
}

TEST(ShadowRecord, StoredBytes) {
  CShadowInfo info;
  info.parentReplica[0] = 0x04030201;
  info.parentReplica[1] = 0x08070605;
  info.parentStamp = 0x0C0B0A09;
  info.SetPath(std::string(600, 'p').c_str());
  info.SetText("a note");
  unsigned char stored[kShadowInfoSize];
  info.Encode(stored);
  for (int i = 0; i < 12; ++i) EXPECT_EQ(stored[i], i + 1);
  EXPECT_EQ(stored[12 + 510], 'p');
  EXPECT_EQ(stored[12 + 511], 0) << "at most 511 characters of path";
  EXPECT_EQ(std::memcmp(stored + 524, "a note", 7), 0);
  for (uint32_t i = 531; i < kShadowInfoSize; ++i) ASSERT_EQ(stored[i], 0) << i;

  // Bytes read back, also from a record shorter than 652 or without zeros.
  CShadowInfo back;
  back.Decode(stored, kShadowInfoSize);
  EXPECT_EQ(back.parentStamp, info.parentStamp);
  EXPECT_EQ(std::string(back.path), std::string(511, 'p'));
  EXPECT_STREQ(back.text, "a note");
  unsigned char noZeros[kShadowInfoSize];
  std::memset(noZeros, 'x', sizeof noZeros);
  back.Decode(noZeros, kShadowInfoSize);
  EXPECT_EQ(std::strlen(back.path), 511u);
  EXPECT_EQ(std::strlen(back.text), 127u);
  back.Decode(stored, 10);
  EXPECT_EQ(back.parentReplica[0], 0x04030201u);
  EXPECT_EQ(back.parentReplica[1], 0x08070605u);
  EXPECT_EQ(back.parentStamp, 0x0A09u);
  EXPECT_EQ(back.path[0], 0);
}

}  // namespace

// --- through the page-file view ---------------------------------------------------------

namespace {

using writer_test::CorpusFolder;
using writer_test::MakeCorpus;
using writer_test::Writer;

class ViewIds : public ::testing::Test {
 protected:
  void SetUp() override {
    try {
      MakeCorpus(m_folder.Corpus(), 4);
    } catch (const CException& e) {
      FAIL() << e.GetMessage();
    }
  }
  CPageFileView* Open(const std::string& path, CRP_OPENTYPE type = kCrpOpenShared) {
    return CPageFileView::Connect(path.c_str(), kPfFileTypeCorpus, type, 0, nullptr, nullptr,
                                  nullptr);
  }
  // A new shadow of `parent`, its creation committed; its view is open.
  CPageFileView* NewShadow(const std::string& name, CPageFileView* parent) {
    const std::string path = m_folder.Db() + "/" + name;
    CPageFileView* v = CPageFileView::Create(path.c_str(), kPfFileTypeShadow, "shadow", "", parent,
                                             nullptr, nullptr, nullptr);
    CPageFileTransaction t;
    t.Construct(v, &t, "creator", 0, kCrpOpenCreate, 1);
    t.StartSubTransaction();
    t.Commit(nullptr, 0);
    return v;
  }
  static std::pair<uint32_t, uint32_t> Replica(PageFile& f) {
    uint32_t r[2];
    f.GetReplicaID(r);
    return {r[0], r[1]};
  }

  CorpusFolder m_folder;
};

// A shadow's identity: a replica id drawn from its parent's space 3 (random
// for a shadow of a shadow), the parent's family id, and the shadow record.
TEST_F(ViewIds, AShadowRecordsItsParent) {
  CPageFileView* parent = Open(m_folder.Corpus());
  const auto parentReplica = Replica(*parent);
  uint32_t parentFamily[2];
  parent->GetCorpusFamilyID(parentFamily);
  CPageFileView* first = NewShadow("FIRST.CRP", parent);
  CPageFileView* second = NewShadow("SECOND.CRP", parent);
  CPageFileView* grandchild = NewShadow("THIRD.CRP", first);

  EXPECT_EQ(Replica(*first), std::make_pair(2u, 0u));
  EXPECT_EQ(Replica(*second), std::make_pair(3u, 0u));
  const auto random = Replica(*grandchild);
  EXPECT_EQ(random.second & 0x80000000u, 0u) << "the last byte is below 128";
  EXPECT_NE(random, std::make_pair(4u, 0u));
  uint32_t family[2];
  first->GetCorpusFamilyID(family);
  EXPECT_EQ(family[0], parentFamily[0]);
  EXPECT_EQ(family[1], parentFamily[1]);

  uint32_t replica[2] = {9, 9}, stamp = 9;
  char path[kShadowPathSize], text[kShadowTextSize];
  EXPECT_EQ(parent->GetShadowInfo(replica, &stamp, path, text), 0) << "a corpus has no record";
  ASSERT_EQ(first->GetShadowInfo(replica, &stamp, path, text), 1);
  EXPECT_EQ(std::make_pair(replica[0], replica[1]), parentReplica);
  EXPECT_EQ(stamp, parent->GetVersion());
  EXPECT_STREQ(path, parent->GetPath());
  EXPECT_STREQ(text, "");
  ASSERT_EQ(grandchild->GetShadowInfo(replica, nullptr, path, nullptr), 1);
  EXPECT_EQ(std::make_pair(replica[0], replica[1]), std::make_pair(2u, 0u));
  EXPECT_STREQ(path, first->GetPath());

  for (CPageFileView* v : {grandchild, second, first}) v->Disconnect(v->GetAccess());
  parent->Disconnect(kCrpOpenShared);
}

// A parent opened read-only still draws the replica id from its counter.
TEST_F(ViewIds, AReadOnlyParentStillCountsItsShadows) {
  CPageFileView* parent = Open(m_folder.Corpus(), kCrpOpenReadOnly);
  CPageFileView* shadow = NewShadow("FIRST.CRP", parent);
  EXPECT_EQ(Replica(*shadow), std::make_pair(2u, 0u));
  EXPECT_EQ(parent->GetOpenType(), kCrpOpenShared);
  shadow->Disconnect(shadow->GetAccess());
  parent->Disconnect(kCrpOpenReadOnly);
}

// Changing the record keeps what is not given; it lasts when the shadow is
// opened again.
TEST_F(ViewIds, UpdatingTheShadowRecord) {
  CPageFileView* parent = Open(m_folder.Corpus());
  CPageFileView* shadow = NewShadow("FIRST.CRP", parent);
  const std::string path = shadow->GetPath();
  uint32_t stamp = 0;
  char where[kShadowPathSize], text[kShadowTextSize];
  try {
    shadow->UpdateShadowInfo(77, nullptr, "reconciled");
  } catch (const CException& e) {
    FAIL() << e.GetMessage();
  }
  ASSERT_EQ(shadow->GetShadowInfo(nullptr, &stamp, where, text), 1);
  EXPECT_EQ(stamp, 77u);
  EXPECT_STREQ(where, parent->GetPath());
  EXPECT_STREQ(text, "reconciled");
  shadow->UpdateShadowInfo(0, "/elsewhere/DOCS.CRP", nullptr);
  shadow->Disconnect(shadow->GetAccess());
  parent->Disconnect(kCrpOpenShared);

  CPageFileView* again = CPageFileView::Connect(path.c_str(), kPfFileTypeShadow, kCrpOpenShared,
                                                0, nullptr, nullptr, nullptr);
  ASSERT_EQ(again->GetShadowInfo(nullptr, &stamp, where, text), 1);
  EXPECT_EQ(stamp, 77u);
  EXPECT_STREQ(where, "/elsewhere/DOCS.CRP");
  EXPECT_STREQ(text, "reconciled");
  again->Disconnect(kCrpOpenShared);
}

// A commit that wrote gives back what the view's reservations still hold.
TEST_F(ViewIds, ACommitGivesBackTheViewsReservations) {
  Writer w(m_folder.Corpus(), kCrpOpenShared);
  for (int i = 0; i < 4; ++i) w.View()->GetNextUniqueID(9, 1);  // runs of 1 and 16
  unsigned char s[kPfUniqueIdSize];
  auto next = [&] {
    w.View()->GetUniqueID(s);
    for (uint32_t k = 0; k < kUidEntries; ++k) {
      if (DecodeFixed32(s + 8 * k) == 9) return DecodeFixed32(s + 8 * k + 4);
    }
    return 0u;
  };
  EXPECT_EQ(next(), 18u);
  w.Commit();  // nothing written: nothing given back
  EXPECT_EQ(next(), 18u);
  w.NewPage(1);
  w.Commit();
  EXPECT_EQ(next(), 5u);
  EXPECT_EQ(w.View()->GetNextUniqueID(9, 1).part[0], 5u);
}

}  // namespace
