#include "server4/corpusfile/pagetrans.h"

#include <gtest/gtest.h>

#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <memory>
#include <cctype>
#include <filesystem>
#include <fstream>
#include <string>
#include <utility>
#include <vector>

#include "platform/file_fault.h"
#include "server4/corpusfile/corpusfile_testutil.h"
#include "server4/corpusfile/corpusfileerrors.h"
#include "server4/corpusfile/lockfile.h"
#include "server4/objects/itemkinds.h"
#include "server4/storage/items/registry.h"
#include "shared/coding.h"
#include "shared/file.h"
#include "shared/testing/raises.h"

namespace {

using namespace corpusfile_test;
using arbortest::Raised;

using PageFileTransaction = CorpusTest;

struct Progress {
  std::vector<std::pair<unsigned, std::string>> reports;
  static int Record(intptr_t user, unsigned percent, const char* tag) {
    reinterpret_cast<Progress*>(user)->reports.emplace_back(percent, tag);
    return 1;
  }
};

// The file without its user table, which every user's work changes.
std::vector<unsigned char> WithoutUsers(std::vector<unsigned char> file) {
  std::fill(file.begin() + 4096, file.begin() + 8192, 0);
  return file;
}

uint32_t FileStamp(const std::vector<unsigned char>& file) {
  return DecodeFixed32(file.data() + kPfTransDataOffset + kPfStampInTransData);
}
uint16_t Counter(const std::vector<unsigned char>& file, uint32_t residue) {
  return DecodeFixed16(file.data() + kPfTransDataOffset + kPfCountersInTransData + 2 * residue);
}

std::vector<std::string> Journals(const std::string& dir) {
  std::vector<std::string> names;
  for (const auto& e : std::filesystem::directory_iterator(dir)) {
    const std::string name = e.path().filename().string();
    if (name.rfind("TEST.", 0) == 0 && name != "TEST.CRP" && name != "TEST.LCK") names.push_back(name);
  }
  return names;
}

// What a commit leaves: the pages with its stamp, the counters of their
// residues, the stamp, "__pflu", no rollback file; and what it reports.
TEST_F(PageFileTransaction, ACommitWritesPagesStampsAndTheLastUpdate) {
  const std::string path = NewCorpus();
  const uint32_t before = FileStamp(pagestore_test::FileBytes(path));
  CPageFileView* view = Open(path);
  CPageFileTransaction t;
  t.Construct(view, &t, "alice", 0, kCrpOpenShared, 0);
  ASSERT_EQ(t.GetUserID(), 2);
  t.StartSubTransaction();
  std::vector<uint32_t> pages;
  for (int i = 0; i < 5; ++i) pages.push_back(WriteNewPage(t, ("page " + std::to_string(i)).c_str()));
  EXPECT_FALSE(Journals(m_folder.Dir()).empty()) << "changes are journalled";
  Progress progress;
  EXPECT_EQ(t.Commit(&Progress::Record, reinterpret_cast<intptr_t>(&progress)), 0);

  const auto file = pagestore_test::FileBytes(path);
  const uint32_t stamp = FileStamp(file);
  EXPECT_EQ(stamp, before + 1);
  for (uint32_t p : pages) {
    const unsigned char* page = file.data() + p * 4096;
    EXPECT_EQ(DecodeFixed32(page + kPageStamp), stamp) << "page " << p;
    EXPECT_EQ(Counter(file, p % 256), stamp & 0xFFFF) << "page " << p;
  }
  char last[64] = {};
  CPageFileTransaction reader;
  reader.Construct(Open(path), &reader, "bob", 1, kCrpOpenReadOnly, 0);
  reader.StartSubTransaction();
  CTransactionRegistry(&reader).RegistryStringRetrieve(g_szLastUpdate, last, sizeof last, 0);
  EXPECT_EQ(std::string(last), "\r\nalice(2):" + std::to_string(stamp) + "\r\n");
  for (size_t i = 0; i < pages.size(); ++i) {
    EXPECT_EQ(ReadPageText(reader, pages[i]), "page " + std::to_string(i));
  }

  EXPECT_TRUE(Journals(m_folder.Dir()).empty());
  const auto users = UserTable(path);
  EXPECT_EQ(users[8 + 32 * 2 + 2], 0xFF) << "no rollback file";
  EXPECT_EQ(users[8 + 32 * 2 + 3], kUserRegistered);

  ASSERT_GE(progress.reports.size(), 8u);
  EXPECT_EQ(progress.reports[0], std::make_pair(1u, std::string("PC-01-00000")));
  EXPECT_EQ(progress.reports[1], std::make_pair(2u, std::string("PC-01-00000")));
  const size_t tail = progress.reports.size() - 5;
  unsigned previous = 2;
  for (size_t i = 2; i < tail; ++i) {
    EXPECT_EQ(progress.reports[i].second, "PF-01");
    EXPECT_GE(progress.reports[i].first, previous);
    EXPECT_LT(progress.reports[i].first, 80u);
    previous = progress.reports[i].first;
  }
  EXPECT_EQ(progress.reports[2].first, 2u);
  EXPECT_GE(tail - 2, pages.size()) << "one report per written page";
  const unsigned ends[] = {80, 81, 85, 95, 99};
  for (size_t i = 0; i < 5; ++i) {
    EXPECT_EQ(progress.reports[tail + i], std::make_pair(ends[i], std::string("PC-01-00000")));
  }
}

// Inner levels keep their changes in memory: only the outermost commit
// writes, and a rollback writes nothing at all.
TEST_F(PageFileTransaction, OnlyTheOutermostCommitWrites) {
  const std::string path = NewCorpus();
  const auto before = pagestore_test::FileBytes(path);
  CPageFileView* view = Open(path);
  CPageFileTransaction t;
  t.Construct(view, &t, "alice", 0, kCrpOpenShared, 0);
  t.StartSubTransaction();
  t.StartSubTransaction();
  const uint32_t page = WriteNewPage(t, "inner");
  EXPECT_EQ(t.Commit(nullptr, 0), 1);
  auto after = pagestore_test::FileBytes(path);
  EXPECT_EQ(FileStamp(after), FileStamp(before));
  EXPECT_EQ(ReadPageText(t, page), "inner");
  EXPECT_EQ(t.Commit(nullptr, 0), 0);
  EXPECT_EQ(FileStamp(pagestore_test::FileBytes(path)), FileStamp(before) + 1);

  t.StartSubTransaction();
  RewritePage(t, page, "thrown away");
  const auto committed = WithoutUsers(pagestore_test::FileBytes(path));
  EXPECT_EQ(t.Rollback(1), 0);
  EXPECT_EQ(WithoutUsers(pagestore_test::FileBytes(path)), committed);
  t.StartSubTransaction();
  EXPECT_EQ(ReadPageText(t, page), "inner");
  EXPECT_TRUE(Journals(m_folder.Dir()).empty());
}

}  // namespace

namespace {

// Pages 2 onwards of `before`'s length and the header's TransData: what a
// rolled-back commit must give back (allocations are not undone, and page
// 1 belongs to the users).
bool SameCommittedContent(const std::vector<unsigned char>& before,
                          const std::vector<unsigned char>& after) {
  if (after.size() < before.size()) return false;
  if (!std::equal(before.begin() + kPfTransDataOffset,
                  before.begin() + kPfTransDataOffset + kPfTransDataSize,
                  after.begin() + kPfTransDataOffset)) {
    return false;
  }
  return std::equal(before.begin() + 2 * 4096, before.end(), after.begin() + 2 * 4096);
}

}  // namespace

class Recovery : public CorpusTest {
 protected:
  // In a child process: opens the corpus, rewrites the pages and commits,
  // and dies (SIGKILL) at the n-th write of the corpus file from the start
  // of the commit; n = 0 dies holding edit control, before committing.
  void WriterDiesAt(const std::vector<uint32_t>& pages, uint64_t n) {
    const pid_t child = fork();
    if (child == 0) {
      CPageFileView* view = Open(m_path);
      auto* t = new CPageFileTransaction;
      t->Construct(view, t, "mallory", 0, kCrpOpenShared, 0);
      t->StartSubTransaction();
      for (uint32_t p : pages) RewritePage(*t, p, "changed");
      if (n == 0) kill(getpid(), SIGKILL);
      plat::FileFaults faults("RECOVER.CRP");
      faults.KillAtNth(plat::FileOp::kWrite, n);
      t->Commit(nullptr, 0);
      _exit(0);
    }
    int status = 0;
    waitpid(child, &status, 0);
    ASSERT_TRUE(WIFSIGNALED(status)) << "the writer was to die, n = " << n;
  }

  std::string m_path = Path("RECOVER.CRP");
};

// A writer that died in the committing state has its pages and TransData
// put back by the next opener; one that died holding edit control only
// loses its entry and its place in the queue. Either way its rollback file
// goes and its entry is free.
TEST_F(Recovery, ADeadWriterIsRolledBackByTheNextOpener) {
  struct Case {
    const char* name;
    uint64_t dieAt;  // 0: before the commit
    uint16_t stateSeen;
  };
  const Case cases[] = {
      {"holding edit control", 0, kUserWriteControl},
      {"after the committing state is recorded", 2, kUserCommitting},
      {"midway through the pages", 3, kUserCommitting},
      {"with every page written", 5, kUserCommitting},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    for (const auto& e : std::filesystem::directory_iterator(m_folder.Dir())) {
      if (e.path().stem() == "RECOVER") std::filesystem::remove(e.path());
    }
    NewCorpus("RECOVER.CRP");
    const std::vector<uint32_t> pages = CommitPages(m_path);
    const auto before = pagestore_test::FileBytes(m_path);
    WriterDiesAt(pages, c.dieAt);
    auto table = UserTable(m_path);
    const uint16_t dead = 2;
    EXPECT_EQ(table[8 + 32 * dead + 3], c.stateSeen);
    EXPECT_NE(table[8 + 32 * dead + 2], 0xFF) << "it had a rollback file";

    CPageFileView* view = Open(m_path);  // tests the users, recovers the dead one
    table = UserTable(m_path);
    EXPECT_EQ(table[8 + 32 * dead + 4], 0) << "the entry is free";
    EXPECT_EQ(table[8 + 32 * dead + 2], 0xFF);
    EXPECT_EQ(table[40], 1);
    EXPECT_EQ(table[41], 1);
    EXPECT_TRUE(SameCommittedContent(before, pagestore_test::FileBytes(m_path)));
    for (const auto& e : std::filesystem::directory_iterator(m_folder.Dir())) {
      const std::string ext = e.path().extension().string();
      EXPECT_FALSE(ext.size() == 4 && std::isdigit(static_cast<unsigned char>(ext[1])))
          << "a rollback file is left: " << e.path();
    }
    CPageFileTransaction reader;
    reader.Construct(view, &reader, "reader", 1, kCrpOpenReadOnly, 0);
    reader.StartSubTransaction();
    EXPECT_EQ(ReadPageText(reader, pages[0]), "one");
    EXPECT_EQ(ReadPageText(reader, pages[2]), "three");
  }
}

// A rollback that cannot put the before-images back reports it and leaves
// the rollback file, the committing state and the entry, so that a later
// recovery puts them back.
TEST_F(PageFileTransaction, AFailedRestoreKeepsTheJournalForTheNextRecovery) {
  const std::string path = NewCorpus();
  const std::vector<uint32_t> pages = CommitPages(path);
  const auto before = pagestore_test::FileBytes(path);
  {
    CPageFileView* view = Open(path);
    CPageFileTransaction t;
    t.Construct(view, &t, "alice", 0, kCrpOpenShared, 0);
    t.StartSubTransaction();
    for (uint32_t p : pages) RewritePage(t, p, "changed");
    CException commit, rollback;
    {
      plat::FileFaults faults("TEST.CRP");
      faults.FailNth(plat::FileOp::kWrite, 3);
      faults.StopAfterFault();
      commit = Raised([&] { t.Commit(nullptr, 0); });
      rollback = Raised([&] { t.Rollback(1); });
    }
    EXPECT_EQ(commit.GetType(), 1) << "the commit failed";
    EXPECT_EQ(rollback.GetType(), 1) << "the restore failure is reported";
    const auto table = UserTable(path);
    EXPECT_EQ(table[8 + 32 * 2 + 3], kUserCommitting);
    EXPECT_NE(table[8 + 32 * 2 + 2], 0xFF);
    EXPECT_FALSE(SameCommittedContent(before, pagestore_test::FileBytes(path)));
  }
  // The next opener finds the user dead in the committing state and
  // restores what the failed commit wrote.
  CPageFileView* view = Open(path);
  const auto table = UserTable(path);
  EXPECT_EQ(table[8 + 32 * 2 + 4], 0);
  EXPECT_TRUE(SameCommittedContent(before, pagestore_test::FileBytes(path)));
  view->Disconnect(kCrpOpenShared);
}

// Once the journal is cut the commit stands: a failure of what follows (the
// user table forgetting the rollback file) is not reported as the commit's,
// so a caller never runs work again that is already in the file.
TEST_F(PageFileTransaction, AFailureAfterTheJournalCutDoesNotFailTheCommit) {
  // Where the table's last write falls in a commit, found on a first corpus.
  uint64_t lastTableWrite = 0;
  auto changeAll = [&](const std::string& path, const std::vector<uint32_t>& pages,
                       plat::FileFaults* seam, uint64_t failWrite, const char* name) {
    CPageFileView* view = Open(path);
    CPageFileTransaction t;
    t.Construct(view, &t, "alice", 0, kCrpOpenShared, 0);
    t.StartSubTransaction();
    for (uint32_t p : pages) RewritePage(t, p, "changed");
    if (failWrite) seam->FailNth(plat::FileOp::kWrite, failWrite);
    const CException e = Raised([&] { t.Commit(nullptr, 0); });
    EXPECT_EQ(e.GetType(), 0) << e.GetMessage();
    if (!failWrite) {
      uint64_t writes = 0;
      for (const plat::FileEvent& ev : seam->Events()) {
        if (ev.op != plat::FileOp::kWrite) continue;
        ++writes;
        if (ev.path.find(name) != std::string::npos && ev.offset == 4096) lastTableWrite = writes;
      }
    }
  };
  {
    const std::string path = NewCorpus("PROBE.CRP");
    const std::vector<uint32_t> pages = CommitPages(path);
    plat::FileFaults seam("PROBE.CRP");
    changeAll(path, pages, &seam, 0, "PROBE.CRP");
  }
  ASSERT_NE(lastTableWrite, 0u);
  const std::string path = NewCorpus();
  const std::vector<uint32_t> pages = CommitPages(path);
  {
    plat::FileFaults seam("TEST.CRP");
    changeAll(path, pages, &seam, lastTableWrite, "TEST.CRP");
    EXPECT_TRUE(seam.Struck());
  }
  // Another opener finds the changes committed, and this user's next commit
  // works.
  CPageFileView* view = Open(path);
  CPageFileTransaction t;
  t.Construct(view, &t, "bob", 0, kCrpOpenShared, 0);
  t.StartSubTransaction();
  for (uint32_t p : pages) EXPECT_EQ(ReadPageText(t, p), "changed");
  RewritePage(t, pages[0], "again");
  EXPECT_EQ(Raised([&] { t.Commit(nullptr, 0); }).GetType(), 0);
}

// A shared reader that meets a page committed after its snapshot gets code
// 7 and starts over; an exclusive one goes on with the newer stamp.
TEST_F(PageFileTransaction, AReaderMeetingANewerPage) {
  for (const CRP_OPENTYPE access : {kCrpOpenShared, kCrpOpenExclusiveRecorded}) {
    SCOPED_TRACE(access);
    std::filesystem::remove(Path("TEST.CRP"));
    const std::string path = NewCorpus();
    const std::vector<uint32_t> pages = CommitPages(path);
    CPageFileView* view = Open(path);
    CPageFileTransaction reader;
    reader.Construct(view, &reader, "reader", 1, kCrpOpenReadOnly, 1);
    reader.StartSubTransaction();
    EXPECT_EQ(ReadPageText(reader, pages[0]), "one");
    InOtherTask([&] {
      CPageFileView* other = Open(path);
      CPageFileTransaction writer;
      writer.Construct(other, &writer, "writer", 0, kCrpOpenShared, 0);
      writer.StartSubTransaction();
      RewritePage(writer, pages[1], "newer");
      writer.Commit(nullptr, 0);
    });
    if (access > kCrpOpenShared) {
      ASSERT_EQ(view->SetAccess(access, 0), 1);
    }
    std::string text;
    const CException e = Raised([&] { text = ReadPageText(reader, pages[1]); });
    if (access == kCrpOpenShared) {
      EXPECT_EQ(e.GetType(), 7);
      EXPECT_EQ(e.GetPosition(), kPlaceTransChanged);
      // Started over, the reader sees the new page.
      reader.ResetVersion();
      EXPECT_EQ(ReadPageText(reader, pages[1]), "newer");
    } else {
      EXPECT_EQ(e.GetType(), 0) << e.GetMessage();
      EXPECT_EQ(text, "newer");
    }
    reader.Rollback(1);
    reader.Disconnect();
  }
}

// A page deleted and not used again is on the file's free list after the
// commit, and the next new page takes it.
TEST_F(PageFileTransaction, ADeletedPageIsFreeAfterTheCommit) {
  const std::string path = NewCorpus();
  const std::vector<uint32_t> pages = CommitPages(path);
  CPageFileView* view = Open(path);
  CPageFileTransaction t;
  t.Construct(view, &t, "alice", 0, kCrpOpenShared, 0);
  t.StartSubTransaction();
  PAGEHANDLE h{};
  h.pageNumber = pages[1];
  t.GetPage(1, &h);
  t.DeletePage(&h);
  t.Commit(nullptr, 0);
  const auto file = pagestore_test::FileBytes(path);
  EXPECT_EQ(DecodeFixed32(file.data() + kPfFileDataOffset + kFileDataFreeList), pages[1]);
  EXPECT_EQ(DecodeFixed16(file.data() + pages[1] * 4096), kFreePageKind);
  EXPECT_GT(DecodeFixed32(file.data() + pages[1] * 4096 + kPageStamp), 0u)
      << "stamped, so that an older snapshot meeting it starts over";
  t.StartSubTransaction();
  EXPECT_EQ(WriteNewPage(t, "reused"), pages[1]);
  t.Commit(nullptr, 0);
}

// Read-only transactions only count levels; access changes of a writer.
TEST_F(PageFileTransaction, ReadOnlyLevelsAndAccessChanges) {
  const std::string path = NewCorpus();
  CPageFileView* view = Open(path);
  {
    CPageFileTransaction reader;
    reader.Construct(view, &reader, "reader", 1, kCrpOpenReadOnly, 1);
    EXPECT_EQ(reader.GetUserID(), 0);
    EXPECT_EQ(reader.StartSubTransaction(), 1);
    EXPECT_EQ(reader.StartSubTransaction(), 2);
    EXPECT_EQ(reader.Commit(nullptr, 0), 1);
    EXPECT_EQ(reader.Rollback(1), 0);
    EXPECT_EQ(view->countConnections(0, 0), 0);
  }
  CPageFileTransaction t;
  t.Construct(view, &t, "alice", 0, kCrpOpenShared, 1);
  EXPECT_EQ(t.GetUserID(), 2);
  EXPECT_EQ(t.ChangeAccess(kCrpOpenReadOnly), 1);
  EXPECT_EQ(t.GetUserID(), 0) << "unregistered";
  EXPECT_FALSE(t.IsWriteable());
  EXPECT_EQ(view->countConnections(0, 0), 0);
  EXPECT_EQ(t.ChangeAccess(kCrpOpenShared), 1);
  EXPECT_NE(t.GetUserID(), 0);
  EXPECT_EQ(t.ChangeAccess(kCrpOpenExclusiveRecorded), 1);
  EXPECT_EQ(view->GetAccess(), kCrpOpenExclusiveRecorded);
  EXPECT_EQ(t.ChangeAccess(kCrpOpenShared), 0) << "no way back to shared writing";
  t.Rollback(0);
}

// A rollback file is never a symbolic link planted where one would go: the
// link's target stays as it was and the journal takes another number.
TEST_F(PageFileTransaction, RollbackFilesDoNotFollowLinks) {
  const std::string path = NewCorpus();
  const std::string outside = Path("outside.txt");
  { std::ofstream(outside) << "keep me"; }
  ASSERT_EQ(symlink(outside.c_str(), Path("TEST.000").c_str()), 0);
  CPageFileView* view = Open(path);
  CPageFileTransaction t;
  t.Construct(view, &t, "alice", 0, kCrpOpenShared, 0);
  t.StartSubTransaction();
  WriteNewPage(t, "x");
  ASSERT_NE(t.GetBackupFile(), nullptr);
  EXPECT_EQ(std::string(t.GetBackupFile()->Path()), Path("TEST.001"));
  t.Commit(nullptr, 0);
  std::ifstream in(outside);
  std::string text;
  std::getline(in, text);
  EXPECT_EQ(text, "keep me");
}

// Locks a commit cannot release (the lock file is held by someone else for
// longer than every attempt waits) keep their records: the rollback file
// stays with them alone, the lock stays, and the recovery of the user once
// it is gone releases it.
class LockRelease : public CorpusTest {
 protected:
  LockRelease() : CorpusTest("10") {}
};

TEST_F(LockRelease, FailedReleasesKeepTheirRecords) {
  const std::string path = NewCorpus("DOCS.CRP");
  CCorpusItem* field = CCorpusItem::CreateItem(nullptr, CBField::sm_ID, nullptr);
  ASSERT_NE(field, nullptr);
  static_cast<CBNameID*>(field)->m_id = SCrpID(9, 1, 2, 3);
  std::snprintf(static_cast<CBNameID*>(field)->m_szName, kNameKeySize, "title");

  auto alice = std::make_unique<CPageFileTransaction>();
  alice->Construct(Open(path), alice.get(), "alice", 0, kCrpOpenShared, 0);
  alice->StartSubTransaction();
  {
    CALockFileScope scope;
    scope.Construct(alice.get(), 0);
    ASSERT_EQ(scope.Lock(kLockField, field), 1);
    scope.Commit();
  }
  const uint32_t page = WriteNewPage(*alice, "changed");
  auto blocker = std::make_unique<CFile>();  // another writer of the lock file: no
  // exclusive open for anyone while it is there
  ASSERT_EQ(blocker->TryOpen(CFile::kShared | CFile::kReadWrite, Path("DOCS.LCK").c_str()), 0);
  EXPECT_EQ(Raised([&] { alice->Commit(nullptr, 0); }).GetType(), 0) << "the commit stands";
  auto table = UserTable(path);
  const uint16_t number = table[8 + 32 * 2 + 2];
  EXPECT_NE(number, 0xFF) << "the rollback file stays";
  {
    CPageFileView* view = Open(path);
    uint32_t family[2], replica[2];
    view->GetCorpusFamilyID(family);
    view->GetReplicaID(replica);
    CBackupFile journal;
    uint16_t n = number;
    journal.Construct(Path("DOCS.???").c_str(), &n, 2, family, replica);
    struct Count : CBackupReadCallback {
      uint16_t RollbackLogged(uint16_t kind, uint32_t, unsigned char*, uint16_t) override {
        kinds.push_back(kind);
        return 1;
      }
      std::vector<uint16_t> kinds;
    } all;
    journal.Read(CUDLong(kPfFirstRecordPosition), &all, 0, 0xFFFF);
    EXPECT_EQ(all.kinds, std::vector<uint16_t>{kJournalFirstLock}) << "only the lock record";
    view->Disconnect(kCrpOpenShared);
  }
  blocker.reset();
  InOtherTask([&] {
    CPageFileTransaction bob;
    bob.Construct(Open(path), &bob, "bob", 0, kCrpOpenShared, 0);
    bob.StartSubTransaction();
    EXPECT_EQ(ReadPageText(bob, page), "changed");
    CALockFileScope scope;
    scope.Construct(&bob, 0);
    EXPECT_EQ(Raised([&] { scope.Lock(kLockField, field); }).GetPosition(), kPlaceLockHeld);
  });
  blocker = std::make_unique<CFile>();
  ASSERT_EQ(blocker->TryOpen(CFile::kShared | CFile::kReadWrite, Path("DOCS.LCK").c_str()), 0);
  alice.reset();  // the user goes, still unable to release: its entry stays
  table = UserTable(path);
  EXPECT_NE(table[8 + 32 * 2 + 4], 0);
  blocker.reset();
  InOtherTask([&] {
    CPageFileTransaction bob;
    bob.Construct(Open(path), &bob, "bob", 0, kCrpOpenShared, 0);
    bob.StartSubTransaction();
    CALockFileScope scope;
    scope.Construct(&bob, 0);
    EXPECT_EQ(Raised([&] { scope.Lock(kLockField, field); }).GetType(), 0);
    scope.Commit();
  });
  table = UserTable(path);
  EXPECT_EQ(table[8 + 32 * 2 + 4], 0) << "recovered and freed";
  CCorpusItem::DestroyItem(field);
}

// A rollback that cannot release its locks keeps their records as a commit
// does: the entry stays with its rollback file, the mark goes, and the next
// task that finds the user gone releases them.
TEST_F(LockRelease, ARollbackThatCannotReleaseKeepsTheRecords) {
  const std::string path = NewCorpus("DOCS.CRP");
  CCorpusItem* field = CCorpusItem::CreateItem(nullptr, CBField::sm_ID, nullptr);
  ASSERT_NE(field, nullptr);
  static_cast<CBNameID*>(field)->m_id = SCrpID(9, 1, 2, 4);
  std::snprintf(static_cast<CBNameID*>(field)->m_szName, kNameKeySize, "author");

  // Another user keeps the lock file (it goes with the corpus's last user,
  // and every lock in it).
  CPageFileView* watching = Open(path);
  const uint16_t carol = watching->registerUser("carol");
  struct Case {
    const char* name;
    int levels;  // the rollback that fails is the innermost of these
  };
  for (const Case c : {Case{"outermost", 1}, Case{"inner", 2}}) {
    SCOPED_TRACE(c.name);
    auto alice = std::make_unique<CPageFileTransaction>();
    alice->Construct(Open(path), alice.get(), "alice", 0, kCrpOpenShared, 0);
    for (int i = 0; i < c.levels; ++i) alice->StartSubTransaction();
    {
      CALockFileScope scope;
      scope.Construct(alice.get(), 0);
      ASSERT_EQ(scope.Lock(kLockField, field), 1);
      scope.Commit();
    }
    const uint16_t user = alice->GetUserID();
    auto blocker = std::make_unique<CFile>();
    ASSERT_EQ(blocker->TryOpen(CFile::kShared | CFile::kReadWrite, Path("DOCS.LCK").c_str()), 0);
    EXPECT_EQ(Raised([&] { alice->Rollback(0); }).GetType(), 0);
    if (c.levels > 1) {
      // The outer level still owns the records: its own rollback, able to
      // release now, takes the lock away.
      blocker.reset();
      alice->Rollback(0);
    }
    auto table = UserTable(path);
    if (c.levels == 1) {
      EXPECT_NE(table[8 + 32 * user + 4], 0) << "the entry stays";
      EXPECT_NE(table[8 + 32 * user + 2], 0xFF) << "with its rollback file";
      blocker.reset();
    } else {
      EXPECT_EQ(table[8 + 32 * user + 4], 0) << "released and gone";
    }
    alice.reset();
    InOtherTask([&] {
      CPageFileTransaction bob;
      bob.Construct(Open(path), &bob, "bob", 0, kCrpOpenShared, 0);
      bob.StartSubTransaction();
      CALockFileScope scope;
      scope.Construct(&bob, 0);
      EXPECT_EQ(scope.IsLocked(kLockField, field), 0);
      EXPECT_EQ(scope.IsLockedByMe(kLockField, field), 0) << "nobody's lock is left";
    });
    table = UserTable(path);
    for (int u = 2; u <= 125; ++u) {
      if (u != carol) {
        EXPECT_EQ(table[8 + 32 * u + 4], 0) << u;
      }
    }
  }
  watching->unRegisterUser(carol);
  watching->Disconnect(kCrpOpenShared);
  CCorpusItem::DestroyItem(field);
}
