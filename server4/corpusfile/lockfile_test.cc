// Lock files and lock scopes: the lock file's layout and naming, its
// exclusive opening, its removal, and the locks users of one corpus take
// through scopes, in one task, in two users of one view and in two
// processes.
#include "server4/corpusfile/lockfile.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <memory>
#include <regex>
#include <string>
#include <vector>

#include "platform/testing/child.h"
#include "server4/corpusfile/corpusfile_testutil.h"
#include "server4/corpusfile/corpusfileerrors.h"
#include "server4/corpusfile/pagetrans.h"
#include "server4/corpusfile/pageview.h"
#include "server4/objects/itemkinds.h"
#include "server4/storage/page/journal.h"
#include "server4/storage/page/pagestore_testutil.h"
#include "server4/storage/trans/memtransaction.h"
#include "shared/coding.h"
#include "shared/file.h"
#include "shared/testing/raises.h"

namespace {

using namespace pagestore_test;
using arbortest::Raised;

const uint32_t kFamily[2] = {0x0BADF00D, 0x00C0FFEE};
const uint32_t kReplica[2] = {0x12345678, 0x9ABCDEF0};
const uint32_t kOtherFamily[2] = {0x0BADF00D, 0x00C0FFEF};
constexpr int kTimeout = 300;

bool Exists(const std::string& path) {
  struct stat st;
  return lstat(path.c_str(), &st) == 0;
}

class LockFiles : public ::testing::Test {
 protected:
  std::string Lock(const char* name = "DOCS.LCK") const { return m_folder.Path(name); }

  ScratchFolder m_folder;
  StartedCache m_cache{m_folder, 3000, {{"TimeoutMilliseconds", std::to_string(kTimeout)}}};
  corpusfile_test::TaskScope m_task;
};

// --- the store on its own ---

TEST_F(LockFiles, ANewLockFileNamesItsTypeAndHoldsTheCorpusIdsAt712And720) {
  {
    CDiskLock store;
    store.Construct(1, Lock().c_str(), kFamily, kReplica);
    EXPECT_EQ(std::string(store.GetPath()), Lock());
    EXPECT_EQ(store.GetOpenCount(), 1);
    ASSERT_NE(store.GetTransaction(), nullptr);
    EXPECT_EQ(store.GetLockView()->GetAccess(), kCrpOpenExclusiveRecorded);
    store.Close();
    EXPECT_EQ(store.GetTransaction(), nullptr);
  }
  const std::vector<unsigned char> bytes = FileBytes(Lock());
  ASSERT_GE(bytes.size(), 2u * kPfPageSize);
  const std::string firstLine(bytes.begin(), bytes.begin() + kPfFirstLineText);
  EXPECT_NE(firstLine.find(" Lock "), std::string::npos) << firstLine;
  const uint32_t at[] = {712, 716, 720, 724};
  const uint32_t expected[] = {kFamily[0], kFamily[1], kReplica[0], kReplica[1]};
  for (int i = 0; i < 4; ++i) EXPECT_EQ(DecodeFixed32(&bytes[at[i]]), expected[i]) << at[i];
  // Sealed, with an empty title.
  EXPECT_EQ(std::memcmp(&bytes[232], g_SignatureSealed, 8), 0);
  EXPECT_EQ(bytes[kPfTitleOffset], 0);
  // Opening it again for the same corpus works; for another it is refused.
  CDiskLock same;
  same.Construct(0, Lock().c_str(), kFamily, kReplica);
  same.Close();
  CDiskLock other;
  const CException e = Raised([&] { other.Construct(0, Lock().c_str(), kOtherFamily, kReplica); });
  EXPECT_EQ(e.GetPosition(), kPlaceLockFileForeign) << e.GetMessage();
  EXPECT_NE(std::string(e.GetMessage()).find("belongs to another corpus"), std::string::npos)
      << e.GetMessage();
  EXPECT_NE(std::string(e.GetMessage()).find(Lock()), std::string::npos) << e.GetMessage();
  EXPECT_EQ(other.GetOpenCount(), 0);
  const uint32_t otherReplica[2] = {kReplica[0], kReplica[1] + 1};
  EXPECT_EQ(
      Raised([&] { other.Construct(0, Lock().c_str(), kFamily, otherReplica); }).GetPosition(),
      kPlaceLockFileForeign);
}

// A taken name gives way to one whose last two characters are random
// digits; whatever held the name is left as it was.
TEST_F(LockFiles, ATakenNameGivesTheNameWithTwoRandomDigits) {
  struct Case {
    const char* what;
    std::function<void(const std::string&)> take;
  };
  const Case cases[] = {
      {"a file", [](const std::string& p) { arbortest::WriteText(p, "not mine"); }},
      {"a dangling link",
       [](const std::string& p) { ASSERT_EQ(symlink("/nonexistent/target", p.c_str()), 0); }},
      {"a folder", [](const std::string& p) { std::filesystem::create_directory(p); }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    std::filesystem::remove_all(Lock());
    c.take(Lock());
    CDiskLock store;
    store.Construct(1, Lock().c_str(), kFamily, kReplica);
    const std::string used = store.GetPath();
    EXPECT_TRUE(std::regex_match(used, std::regex(".*/DOCS\\.L[0-9][0-9]"))) << used;
    store.setRelease(1);
    store.Close();
    EXPECT_FALSE(Exists(used));
    EXPECT_TRUE(Exists(Lock()));
  }
}

TEST_F(LockFiles, WhenEveryNameTriedIsTakenCreatingIsRefused) {
  arbortest::WriteText(Lock(), "");
  for (int i = 0; i < 100; ++i) {
    char name[16];
    std::snprintf(name, sizeof name, "DOCS.L%02d", i);
    arbortest::WriteText(Lock(name), "");
  }
  CDiskLock store;
  const CException e = Raised([&] { store.Construct(1, Lock().c_str(), kFamily, kReplica); });
  EXPECT_EQ(e.GetPosition(), kPlaceLockNamesTaken) << e.GetMessage();
  EXPECT_EQ(store.GetOpenCount(), 0);
}

// Only one user at a time has the lock file open; the others wait for it up
// to the time-out, then give up with 4215. A link in its place is refused.
TEST_F(LockFiles, OpeningWaitsForTheExclusiveOpenUpToTheTimeOut) {
  {
    CDiskLock store;
    store.Construct(1, Lock().c_str(), kFamily, kReplica);
  }
  {
    arbortest::ChildHolding child([&] {
      auto* file = new CFile;
      return file->TryOpen(CFile::kReadWrite, Lock().c_str()) == 0;
    });
    ASSERT_TRUE(child.Took());
    CDiskLock store;
    const auto start = std::chrono::steady_clock::now();
    const CException e = Raised([&] { store.Construct(0, Lock().c_str(), kFamily, kReplica); });
    const auto waited = std::chrono::steady_clock::now() - start;
    EXPECT_EQ(e.GetPosition(), kPlaceLockFileBusy) << e.GetMessage();
    EXPECT_NE(std::string(e.GetMessage()).find(Lock()), std::string::npos) << e.GetMessage();
    EXPECT_GE(waited, std::chrono::milliseconds(kTimeout));
    EXPECT_EQ(store.GetOpenCount(), 0);
    child.Kill();
    store.Construct(0, Lock().c_str(), kFamily, kReplica);
    EXPECT_EQ(store.GetOpenCount(), 1);
  }
  const std::string link = Lock("LINK.LCK");
  ASSERT_EQ(symlink(Lock().c_str(), link.c_str()), 0);
  CDiskLock store;
  EXPECT_EQ(Raised([&] { store.Construct(0, link.c_str(), kFamily, kReplica); }).GetPosition(),
            kPlaceLockLink);
  store.setRelease(1);
}

// Opens nest; the file is connected from the first Open to the last Close.
TEST_F(LockFiles, OpensNestAndTheLastCloseLetsTheFileGo) {
  CDiskLock store;
  store.Construct(1, Lock().c_str(), kFamily, kReplica);
  CTransaction* transaction = store.GetTransaction();
  store.Open(kFamily, kReplica);
  EXPECT_EQ(store.GetOpenCount(), 2);
  EXPECT_EQ(store.GetTransaction(), transaction);
  store.Close();
  EXPECT_NE(store.GetLockView(), nullptr);
  store.Close();
  EXPECT_EQ(store.GetLockView(), nullptr);
  EXPECT_EQ(store.GetOpenCount(), 0);
  store.Close();  // one Close too many changes nothing
  EXPECT_EQ(store.GetOpenCount(), 0);
  // Closed, another opener has it to itself.
  CFile file;
  EXPECT_EQ(file.TryOpen(CFile::kReadWrite, Lock().c_str()), 0);
}

// With the release flag the store's file goes with the store, but never
// while someone else has it open.
TEST_F(LockFiles, TheReleaseFlagDeletesTheFileOnlyWhenNobodyElseHasItOpen) {
  struct Case {
    const char* what;
    bool openAtEnd, release, heldElsewhere, gone;
  };
  const Case cases[] = {
      {"closed, released", false, true, false, true},
      {"open, released", true, true, false, true},
      {"closed, kept", false, false, false, false},
      {"closed, released, held by another process", false, true, true, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    std::filesystem::remove(Lock());
    {
      auto store = std::make_unique<CDiskLock>();
      store->Construct(1, Lock().c_str(), kFamily, kReplica);
      if (!c.openAtEnd) store->Close();
      std::unique_ptr<arbortest::ChildHolding> child;
      if (c.heldElsewhere) {
        child = std::make_unique<arbortest::ChildHolding>([&] {
          auto* file = new CFile;
          return file->TryOpen(CFile::kReadWrite, Lock().c_str()) == 0;
        });
        ASSERT_TRUE(child->Took());
      }
      store->setRelease(c.release ? 1 : 0);
      store.reset();
    }
    EXPECT_EQ(Exists(Lock()), !c.gone);
  }
}

TEST_F(LockFiles, AMemoryStoreIsOneLevelOfATransactionWithoutParent) {
  CMemoryLock store;
  store.Construct();
  CTransaction* transaction = store.GetTransaction();
  ASSERT_NE(transaction, nullptr);
  EXPECT_TRUE(transaction->IsMemTransaction());
  EXPECT_EQ(transaction->GetParent(), nullptr);
  EXPECT_EQ(transaction->GetLevel(), 1);
  store.Open(kFamily, kReplica);
  store.Close();
  store.setRelease(1);
  store.FlushCache();
  EXPECT_EQ(store.GetTransaction(), transaction);
  EXPECT_EQ(transaction->GetLevel(), 1);
}

}  // namespace

// --- scopes over a corpus ---

namespace {

using corpusfile_test::CorpusTest;

// The lock records of a rollback file, in file order.
struct LockRecords : CBackupReadCallback {
  uint16_t RollbackLogged(uint16_t kind, uint32_t page, unsigned char* data,
                          uint16_t length) override {
    kinds.push_back(kind);
    pages.push_back(page);
    forms.emplace_back(data, data + length);
    return 1;
  }
  std::vector<uint16_t> kinds;
  std::vector<uint32_t> pages;
  std::vector<std::vector<unsigned char>> forms;
};

LockRecords JournalledLocks(CPageFileTransaction& t) {
  LockRecords records;
  if (t.GetBackupFile()) {
    t.GetBackupFile()->Read(CUDLong(kPfFirstRecordPosition), &records, kJournalFirstLock,
                            kJournalLastLock);
  }
  return records;
}

using ItemPtr = std::unique_ptr<CCorpusItem, void (*)(CCorpusItem*)>;

// A user of the corpus: a connection of this task's view and a page-file
// transaction registered under `name`, one level deep.
class User {
 public:
  User(const std::string& path, const char* name, CRP_OPENTYPE type = kCrpOpenShared) {
    m_view =
        CPageFileView::Connect(path.c_str(), kPfFileTypeCorpus, type, 0, nullptr, nullptr, nullptr);
    m_t = std::make_unique<CPageFileTransaction>();
    m_t->Construct(m_view, m_t.get(), name, 0, type, 0);
    m_t->StartSubTransaction();
  }
  CPageFileTransaction& T() { return *m_t; }
  CPageFileView* View() { return m_view; }
  void End() { m_t.reset(); }

 private:
  CPageFileView* m_view;
  std::unique_ptr<CPageFileTransaction> m_t;
};

class LockScopes : public CorpusTest {
 protected:
  void SetUp() override {
    CorpusTest::SetUp();
    m_corpus = NewCorpus("DOCS.CRP");
  }

  ItemPtr Item(uint16_t kind, uint32_t n) {
    ItemPtr item(CCorpusItem::CreateItem(nullptr, kind, nullptr), &CCorpusItem::DestroyItem);
    if (kind == CBRecord::sm_ID) {
      auto* r = static_cast<CBRecord*>(item.get());
      r->m_tumbler.SetDepth(2);
      r->m_tumbler[0] = 1;
      r->m_tumbler[1] = n;
      return item;
    }
    if (kind == CBResource::sm_ID) {
      std::snprintf(static_cast<CBResource*>(item.get())->m_szType, kNameKeySize, "type");
    }
    auto* named = static_cast<CBNameID*>(item.get());
    named->m_id = SCrpID(n, 1, 2, 3);
    std::snprintf(named->m_szName, kNameKeySize, "name%u", n);
    return item;
  }
  // The kind of item a mode locks.
  static uint16_t Locked(LOCK mode) {
    for (uint32_t i = 0; i < CBLockItem::sm_ulLockMapEntries; ++i) {
      if (CBLockItem::sm_LockMap[i].mode == mode) return CBLockItem::sm_LockMap[i].lockedKind;
    }
    return kItemKinds;
  }
  // The name user `number`'s entry in the user table holds.
  static std::string TableName(User& seen, uint16_t number) {
    char name[kUserNameSize] = {};
    EXPECT_TRUE(seen.View()->getUserInfo(number, nullptr, name, nullptr, nullptr));
    EXPECT_NE(name[0], 0);
    return name;
  }

  std::string m_corpus;
};

TEST_F(LockScopes, TheFirstSharedUserMakesTheLockFileWithTheCorpusIds) {
  const std::string lock = Path("DOCS.LCK");
  EXPECT_FALSE(Exists(lock));
  {
    User alice(m_corpus, "alice");
    ASSERT_TRUE(Exists(lock));
    const auto corpus = FileBytes(m_corpus);
    const auto stored = FileBytes(lock);
    ASSERT_GE(stored.size(), 728u);
    // The corpus's id section (family id, replica id) at 256.
    EXPECT_TRUE(std::equal(stored.begin() + 712, stored.begin() + 728, corpus.begin() + 256));
    EXPECT_EQ(alice.View()->GetLockFile() != nullptr, true);
  }
  // It goes with the corpus's last user.
  EXPECT_FALSE(Exists(lock));
}

// A corpus held by one writer keeps no locks: the scope answers at once.
TEST_F(LockScopes, AnExclusiveWriterTakesNoLocks) {
  {
    User only(m_corpus, "only", kCrpOpenExclusiveRecorded);
    CALockFileScope scope;
    scope.Construct(&only.T(), 0);
    EXPECT_EQ(scope.GetLockTransaction(), nullptr);
    EXPECT_EQ(scope.GetLockFile(), nullptr);
    ItemPtr field = Item(CBField::sm_ID, 1);
    EXPECT_EQ(scope.Lock(kLockField, field.get()), 1);
    EXPECT_EQ(scope.IsLocked(kLockField, field.get()), 0);
    EXPECT_EQ(scope.IsLockedByMe(kLockField, field.get()), 1);
    EXPECT_EQ(scope.Unlock(kLockField, field.get()), 1);
    EXPECT_EQ(scope.Lock(static_cast<LOCK>(7), field.get()), 1);  // not even looked at
    EXPECT_EQ(scope.Lock(kLockField, "a name"), 1);
    scope.Commit();
    EXPECT_FALSE(Exists(Path("DOCS.LCK")));
    EXPECT_TRUE(JournalledLocks(only.T()).kinds.empty());
  }
}

// Each lock is journalled once, under its lock item type, as its compressed
// form; locking it again in the scope or in a later one of the same user
// stores and journals nothing more.
TEST_F(LockScopes, EveryLockIsStoredAndJournalledOnceUnderItsType) {
  struct Case {
    LOCK mode;
    const char* name;  // a name lock
    uint16_t lockKind, type;
  };
  const Case cases[] = {
      {kLockField, nullptr, 15, 16},    {kLockFieldName, nullptr, 16, 17},
      {kLockLevel, nullptr, 17, 20},    {kLockLevelName, nullptr, 18, 21},
      {kLockResource, nullptr, 19, 18}, {kLockResourceName, nullptr, 20, 19},
      {kLockRecord, nullptr, 21, 22},   {kLockField, "a name of its own", 22, 23},
  };
  User alice(m_corpus, "alice");
  size_t journalled = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.type);
    ItemPtr item = c.name ? ItemPtr(nullptr, &CCorpusItem::DestroyItem) : Item(Locked(c.mode), 5);
    for (int scopes = 0; scopes < 2; ++scopes) {
      CALockFileScope scope;
      scope.Construct(&alice.T(), 0);
      for (int twice = 0; twice < 2; ++twice) {
        EXPECT_EQ(c.name ? scope.Lock(c.mode, c.name) : scope.Lock(c.mode, item.get()), 1);
      }
      EXPECT_EQ(
          c.name ? scope.IsLockedByMe(c.mode, c.name) : scope.IsLockedByMe(c.mode, item.get()), 1);
      EXPECT_EQ(c.name ? scope.IsLocked(c.mode, c.name) : scope.IsLocked(c.mode, item.get()), 0);
      EXPECT_EQ(CCorpusItem::Count(nullptr, c.lockKind, 0, scope.GetLockTransaction()), 1u);
      scope.Commit();
    }
    const LockRecords records = JournalledLocks(alice.T());
    ASSERT_EQ(records.kinds.size(), ++journalled);
    EXPECT_EQ(records.kinds.back(), c.type);
    EXPECT_EQ(records.pages.back(), 0u);
    EXPECT_LE(records.forms.back().size(), kLockRecordMax);
    // The record makes the lock back.
    std::unique_ptr<CBLockItem, void (*)(CCorpusItem*)> back(
        CBLockItem::CreateByLockItemType(c.type, nullptr), &CCorpusItem::DestroyItem);
    back->Decompress(0, records.forms.back().data(),
                     static_cast<unsigned>(records.forms.back().size()));
    EXPECT_EQ(back->GetItemID(), c.lockKind);
    EXPECT_EQ(back->m_owner, alice.T().GetUserID());
  }
}

TEST_F(LockScopes, AScopeEndedWithoutCommitLeavesNoLock) {
  User alice(m_corpus, "alice");
  ItemPtr record = Item(CBRecord::sm_ID, 3);
  {
    CALockFileScope scope;
    scope.Construct(&alice.T(), 0);
    EXPECT_EQ(scope.Lock(kLockRecord, record.get()), 1);
    EXPECT_EQ(scope.Lock(kLockRecord, "name"), 1);
  }
  CALockFileScope scope;
  scope.Construct(&alice.T(), 0);
  EXPECT_EQ(scope.IsLockedByMe(kLockRecord, record.get()), 0);
  EXPECT_EQ(scope.IsLockedByMe(kLockRecord, "name"), 0);
  EXPECT_EQ(CCorpusItem::Count(nullptr, CBLockRecord::sm_ID, 0, scope.GetLockTransaction()), 0u);
  EXPECT_EQ(scope.Unlock(kLockRecord, record.get()), 0);
}

TEST_F(LockScopes, AModeWithoutEntryIsRefused) {
  User alice(m_corpus, "alice");
  ItemPtr field = Item(CBField::sm_ID, 1);
  CALockFileScope scope;
  scope.Construct(&alice.T(), 0);
  for (LOCK mode : {static_cast<LOCK>(7), static_cast<LOCK>(100)}) {
    SCOPED_TRACE(mode);
    EXPECT_EQ(Raised([&] { scope.Lock(mode, field.get()); }).GetPosition(), kPlaceLockNoMode);
    EXPECT_EQ(Raised([&] { scope.IsLocked(mode, field.get()); }).GetPosition(), kPlaceLockNoMode);
  }
}

// Two users of one view: which of the second user's locks the first user's
// lock blocks. Locks of a definition by id and by name live in different
// trees and never meet.
TEST_F(LockScopes, ALockBlocksOnlyTheSameLockOfTheSameThing) {
  struct Case {
    LOCK held;
    uint32_t heldItem;
    LOCK asked;
    uint32_t askedItem;
    bool blocked;
  };
  const Case cases[] = {
      {kLockField, 1, kLockField, 1, true},
      {kLockField, 1, kLockFieldName, 1, false},
      {kLockFieldName, 1, kLockField, 1, false},
      {kLockField, 1, kLockField, 2, false},
      {kLockLevel, 1, kLockLevelName, 1, false},
      {kLockLevelName, 1, kLockLevelName, 1, true},
      {kLockResource, 1, kLockResourceName, 1, false},
      {kLockResourceName, 1, kLockResourceName, 1, true},
      {kLockRecord, 4, kLockRecord, 4, true},
      {kLockRecord, 4, kLockRecord, 5, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message()
                 << c.held << "/" << c.heldItem << " then " << c.asked << "/" << c.askedItem);
    User alice(m_corpus, "alice");
    User bob(m_corpus, "bob");
    ItemPtr held = Item(Locked(c.held), c.heldItem);
    ItemPtr asked = Item(Locked(c.asked), c.askedItem);
    {
      CALockFileScope scope;
      scope.Construct(&alice.T(), 0);
      ASSERT_EQ(scope.Lock(c.held, held.get()), 1);
      scope.Commit();
    }
    CALockFileScope scope;
    scope.Construct(&bob.T(), 0);
    EXPECT_EQ(scope.IsLocked(c.asked, asked.get()), c.blocked ? 1 : 0);
    const CException e = Raised([&] { scope.Lock(c.asked, asked.get()); });
    if (c.blocked) {
      EXPECT_EQ(e.GetPosition(), kPlaceLockHeld);
      EXPECT_NE(std::string(e.GetMessage()).find(TableName(alice, alice.T().GetUserID())),
                std::string::npos)
          << e.GetMessage();
      EXPECT_EQ(scope.Unlock(c.asked, asked.get()), 0);  // not bob's to remove
    } else {
      EXPECT_EQ(e.GetType(), 0) << e.GetMessage();
      EXPECT_EQ(scope.IsLockedByMe(c.asked, asked.get()), 1);
    }
  }
  // Names of their own, likewise.
  User alice(m_corpus, "alice");
  User bob(m_corpus, "bob");
  {
    CALockFileScope scope;
    scope.Construct(&alice.T(), 0);
    scope.Lock(kLockField, "shared name");
    scope.Commit();
  }
  CALockFileScope scope;
  scope.Construct(&bob.T(), 0);
  EXPECT_EQ(Raised([&] { scope.Lock(kLockField, "shared name"); }).GetPosition(), kPlaceLockHeld);
  EXPECT_EQ(scope.Lock(kLockField, "another name"), 1);
}

// A committed scope's lock stays until its user's transaction commits its
// changes or rolls back; then the other user may take it.
TEST_F(LockScopes, ACommittedLockStaysUntilItsUserCommitsOrRollsBack) {
  for (bool commit : {true, false}) {
    SCOPED_TRACE(commit ? "commit" : "rollback");
    User alice(m_corpus, "alice");
    User bob(m_corpus, "bob");
    ItemPtr field = Item(CBField::sm_ID, 9);
    {
      CALockFileScope scope;
      scope.Construct(&alice.T(), 0);
      ASSERT_EQ(scope.Lock(kLockField, field.get()), 1);
      scope.Commit();
    }
    corpusfile_test::WriteNewPage(alice.T(), "changed");
    {
      CALockFileScope scope;
      scope.Construct(&bob.T(), 0);
      EXPECT_EQ(Raised([&] { scope.Lock(kLockField, field.get()); }).GetPosition(), kPlaceLockHeld);
    }
    if (commit) {
      alice.T().Commit(nullptr, 0);
    } else {
      alice.T().Rollback(1);
    }
    {
      CALockFileScope mine;
      mine.Construct(&alice.T(), 0);
      EXPECT_EQ(mine.IsLockedByMe(kLockField, field.get()), 0);
    }
    CALockFileScope scope;
    scope.Construct(&bob.T(), 0);
    EXPECT_EQ(scope.IsLocked(kLockField, field.get()), 0);
    EXPECT_EQ(scope.Lock(kLockField, field.get()), 1);
  }
}

// A user in another process holding a lock: the lock is refused naming that
// user while it lives, and taken once it has died and been rolled back,
// which releases the locks its journal names: by whoever tests the users
// first, or by the lock itself finding its holder dead.
TEST_F(LockScopes, AnotherProcessLockNamesItsHolderUntilItDies) {
  ItemPtr record = Item(CBRecord::sm_ID, 7);
  const std::string corpus = m_corpus;
  for (bool testedFirst : {true, false}) {
    SCOPED_TRACE(testedFirst ? "users tested first" : "found dead by the lock");
    arbortest::ChildHolding child([&] {
      auto* bob = new User(corpus, "bob");
      CALockFileScope scope;
      scope.Construct(&bob->T(), 0);
      if (scope.Lock(kLockRecord, record.get()) != 1) return false;
      scope.Commit();
      return true;
    });
    ASSERT_TRUE(child.Took());
    User alice(m_corpus, "alice");
    {
      CALockFileScope scope;
      scope.Construct(&alice.T(), 0);
      EXPECT_EQ(scope.IsLocked(kLockRecord, record.get()), 1);
      const CException e = Raised([&] { scope.Lock(kLockRecord, record.get()); });
      EXPECT_EQ(e.GetPosition(), kPlaceLockHeld);
      // Bob is user 2; the message names him as the user table does.
      EXPECT_NE(std::string(e.GetMessage()).find(TableName(alice, 2) + " holds a lock"),
                std::string::npos)
          << e.GetMessage();
    }
    child.Kill();
    {
      if (testedFirst) alice.View()->testUserConnections(0);
      CALockFileScope scope;
      scope.Construct(&alice.T(), 0);
      EXPECT_EQ(scope.IsLocked(kLockRecord, record.get()), testedFirst ? 0 : 1);
      EXPECT_EQ(scope.Lock(kLockRecord, record.get()), 1);
      EXPECT_EQ(scope.IsLockedByMe(kLockRecord, record.get()), 1);
      // Bob (user 2) is rolled back: his entry is free, his journal gone.
      EXPECT_FALSE(alice.View()->getUserInfo(2, nullptr, nullptr, nullptr, nullptr));
      EXPECT_FALSE(Exists(Path("DOCS.000")));
    }
  }
}

// A writer killed while it wrote its locks into the lock file leaves pages
// that no rollback file guards, and every later use of the file fails. With
// nobody else alive, the recovery of that writer removes the file with the
// dead writer's locks, so that its entry and rollback file go too (kept,
// they would refuse every exclusive access, and the next first user would
// make a lock file under another name beside the unusable one).
TEST_F(LockScopes, ALockFileADeadWriterLeftUnusableGoesWithItsRecovery) {
  ItemPtr record = Item(CBRecord::sm_ID, 7);
  const std::string corpus = m_corpus;
  arbortest::ChildHolding child([&] {
    auto* bob = new User(corpus, "bob");
    CALockFileScope scope;
    scope.Construct(&bob->T(), 0);
    if (scope.Lock(kLockRecord, record.get()) != 1) return false;
    scope.Commit();
    return true;
  });
  ASSERT_TRUE(child.Took());
  child.Kill();
  const std::string lock = Path("DOCS.LCK");
  ASSERT_TRUE(Exists(lock));
  ASSERT_TRUE(Exists(Path("DOCS.000")));
  {
    // Every item page of the lock file damaged, as a torn write leaves it.
    const uintmax_t size = std::filesystem::file_size(lock);
    ASSERT_GT(size, 2u * kPfPageSize);
    std::fstream f(lock, std::ios::in | std::ios::out | std::ios::binary);
    f.seekp(2 * kPfPageSize);
    const std::string junk(size - 2 * kPfPageSize, '\x5A');
    f.write(junk.data(), static_cast<std::streamsize>(junk.size()));
  }
  User alice(m_corpus, "alice");
  alice.View()->testUserConnections(0);
  // Bob is rolled back: alice is the one user left, his journal is gone.
  EXPECT_EQ(alice.View()->countConnections(0, 0), 1);
  EXPECT_FALSE(Exists(Path("DOCS.000")));
  CALockFileScope scope;
  scope.Construct(&alice.T(), 0);
  EXPECT_EQ(scope.Lock(kLockRecord, record.get()), 1);
  for (const auto& entry : std::filesystem::directory_iterator(m_folder.Dir())) {
    const std::string name = entry.path().filename().string();
    if (name.rfind("DOCS.L", 0) == 0) {
      EXPECT_EQ(name, "DOCS.LCK");
    }
  }
}

// The task that recovers the dead writer may itself have a live user
// holding locks in that lock file: the file stays (refused, as it is), so
// that no other user can take those locks while their holder lives.
TEST_F(LockScopes, AnUnusableLockFileStaysWhileTheRecoveringTaskHoldsLocksInIt) {
  ItemPtr bobs = Item(CBRecord::sm_ID, 7);
  ItemPtr alices = Item(CBRecord::sm_ID, 8);
  const std::string corpus = m_corpus;
  User alice(m_corpus, "alice");
  {
    CALockFileScope scope;
    scope.Construct(&alice.T(), 0);
    ASSERT_EQ(scope.Lock(kLockRecord, alices.get()), 1);
    scope.Commit();
  }
  arbortest::ChildHolding child([&] {
    auto* bob = new User(corpus, "bob");
    CALockFileScope scope;
    scope.Construct(&bob->T(), 0);
    if (scope.Lock(kLockRecord, bobs.get()) != 1) return false;
    scope.Commit();
    return true;
  });
  ASSERT_TRUE(child.Took());
  child.Kill();
  const std::string lock = Path("DOCS.LCK");
  {
    const uintmax_t size = std::filesystem::file_size(lock);
    ASSERT_GT(size, 2u * kPfPageSize);
    std::fstream f(lock, std::ios::in | std::ios::out | std::ios::binary);
    f.seekp(2 * kPfPageSize);
    const std::string junk(size - 2 * kPfPageSize, '\x5A');
    f.write(junk.data(), static_cast<std::streamsize>(junk.size()));
  }
  alice.View()->testUserConnections(0);
  EXPECT_TRUE(Exists(lock)) << "alice's lock went with the file";
  // Another process never gets alice's lock while she lives.
  arbortest::ChildHolding carol([&] {
    auto* user = new User(corpus, "carol");
    CALockFileScope scope;
    scope.Construct(&user->T(), 0);
    return scope.Lock(kLockRecord, alices.get()) == 1;
  });
  EXPECT_FALSE(carol.Took()) << "a second holder of alice's lock";
}

// A lock whose owner is no longer in the user table can never be released
// by its owner's journal: the next user to ask for it takes it over.
TEST_F(LockScopes, ALockWhoseOwnerLeftTheUserTableIsTakenOver) {
  User alice(m_corpus, "alice");
  ItemPtr field = Item(CBField::sm_ID, 4);
  {
    CALockFileScope scope;
    scope.Construct(&alice.T(), 0);
    std::unique_ptr<CBLockItem, void (*)(CCorpusItem*)> orphan(
        CBLockItem::CreateLock(kLockField, 50, field.get()), &CCorpusItem::DestroyItem);
    orphan->SetOwner(scope.GetLockTransaction());
    orphan->Add(2);
    scope.Commit();
  }
  CALockFileScope scope;
  scope.Construct(&alice.T(), 0);
  EXPECT_EQ(scope.IsLocked(kLockField, field.get()), 1);
  EXPECT_EQ(scope.Lock(kLockField, field.get()), 1);
  EXPECT_EQ(scope.IsLockedByMe(kLockField, field.get()), 1);
  EXPECT_EQ(JournalledLocks(alice.T()).kinds.size(), 1u);
}

// A store told to let its file go counts the corpus's users again first:
// while one is registered the file stays, whether the store is open or not.
TEST_F(LockScopes, TheLockFileStaysWhileTheCorpusHasAUserWhateverTheReleaseFlag) {
  User alice(m_corpus, "alice");
  const std::string lock = Path("DOCS.LCK");
  uint32_t family[2], replica[2];
  alice.View()->GetCorpusFamilyID(family);
  alice.View()->GetReplicaID(replica);
  for (bool open : {true, false}) {
    SCOPED_TRACE(open ? "open" : "closed");
    {
      CDiskLock store;
      store.Construct(0, lock.c_str(), family, replica, alice.View());
      if (!open) store.Close();
      store.setRelease(1);
    }
    EXPECT_TRUE(Exists(lock));
  }
}

// The lock file outlives a user that leaves while another user remains.
TEST_F(LockScopes, TheLockFileStaysWhileAnotherUserRemains) {
  const std::string corpus = m_corpus;
  arbortest::ChildHolding child([&] {
    new User(corpus, "bob");
    return true;
  });
  ASSERT_TRUE(child.Took());
  {
    User alice(m_corpus, "alice");
    CALockFileScope scope;
    scope.Construct(&alice.T(), 0);
    ItemPtr field = Item(CBField::sm_ID, 1);
    EXPECT_EQ(scope.Lock(kLockField, field.get()), 1);
  }
  EXPECT_TRUE(Exists(Path("DOCS.LCK")));
  child.Kill();
  {
    // Bob is rolled back as alice opens; the lock file left by the two of
    // them is replaced, not kept beside a new name.
    User alice(m_corpus, "alice");
    CALockFileScope scope;
    scope.Construct(&alice.T(), 0);
    ASSERT_NE(scope.GetLockFile(), nullptr);
    EXPECT_EQ(std::string(static_cast<CDiskLock*>(scope.GetLockFile())->GetPath()),
              Path("DOCS.LCK"));
    ItemPtr field = Item(CBField::sm_ID, 1);
    EXPECT_EQ(scope.IsLocked(kLockField, field.get()), 0);
  }
  EXPECT_FALSE(Exists(Path("DOCS.LCK")));
  for (const auto& entry : std::filesystem::directory_iterator(m_folder.Dir())) {
    EXPECT_EQ(entry.path().filename().string().rfind("DOCS.L", 0), std::string::npos)
        << entry.path();
  }
}

}  // namespace
