// Lock files and lock scopes: names from the pattern, two users of one
// shared corpus locking against each other, locks released by roll-back and
// by the outermost commit, lock files of other corpora refused.
#include "server3/storage/lockfile.h"

#include <gtest/gtest.h>

#include <sys/stat.h>

#include <fstream>
#include <memory>
#include <string>

#include "platform/file.h"
#include "platform/file_fault.h"
#include "server3/fixture/btree.h"
#include "server3/fixture/items.h"
#include "server3/fixture/logfile.h"
#include "server3/fixture/pagefile.h"
#include "server3/storage/storageerrors.h"
#include "server3/storage/v3test.h"

namespace v3 {
namespace {

using v3test::Raised;

// Gives each test a finished corpus on disk in its own scratch folder, which the test then opens
// as often as it needs users.
class Locks : public ::testing::Test {
 protected:
  void SetUp() override {
    // The manager is local, so the corpus is closed again before the test body opens it.
    PageFile file;
    uint16_t kind = kKindCorpus, a = 3, b = 11;
    file.Construct(path.c_str(), kOpenCreate, &kind, &a, &b, nullptr, "Locked", 1, 0, 0, 16);
    file.setDescOK();
  }
  // Shared is the default because openLock attaches a lock file to the manager for that open type
  // alone.
  std::unique_ptr<PageFileManager> Open(uint16_t type = kOpenShared) {
    auto m = std::make_unique<PageFileManager>();
    m->Construct(path.c_str(), type, nullptr, nullptr, nullptr, nullptr, nullptr, 0, 0, 0, 0);
    return m;
  }
  // Builds the key 1,n without a holder; lockItem fills in the user, and the other calls compare
  // the holder of the record they find.
  static BLockRecord Record(uint32_t n) {
    BLockRecord r;
    r.field(0).tumbler = CTumbler{1, n};
    return r;
  }
  static std::string RecordedName(PageFileManager& m) {
    char name[15] = {};
    m.getLockName(name);
    return name;
  }
  // Members are initialised in this order, and both started and path need the folder to exist
  // first.
  v3test::ScratchFolder folder;
  v3test::Started started{folder};
  std::string path = folder.Path("CORPUS.CRP");
};

TEST_F(Locks, ANewLockFileTakesTheFirstFreeNameOfThePattern) {
  // With 00 and 01 taken, the pattern has to settle on 02, which the path, the recorded name and
  // the file itself then confirm.
  for (const char* taken : {"CORPUS.L00", "CORPUS.L01"}) std::ofstream(folder.Path(taken)) << "x";
  EXPECT_EQ(LockFilePattern(path.c_str()), folder.Path("CORPUS.L??"));
  auto m = Open();
  m->openLock();
  ASSERT_NE(m->LockFile(), nullptr);
  EXPECT_EQ(m->LockFile()->Path(), v3fixture::LockFileName(path, 2));
  EXPECT_EQ(RecordedName(*m), "CORPUS.L02");
  // A lock file: version 10, kind 2, owned by the corpus.
  {
    PageFile lock;
    uint16_t kind = 0;
    lock.Construct(m->LockFile()->Path().c_str(), kOpenRead, &kind, nullptr, nullptr, "", nullptr,
                   0, 0, 0, 0);
    EXPECT_EQ(kind, kKindLock);
    EXPECT_EQ(lock.Version(), 10);
  }
  // The next shared opener uses the recorded one.
  auto other = Open();
  PageFileTransaction keep;
  keep.Construct(m.get(), "keeper", 0);
  other->openLock();
  EXPECT_EQ(other->LockFile()->Path(), m->LockFile()->Path());
  // Closing the second manager must not take the file along, because the first one still uses it.
  other.reset();
  EXPECT_TRUE(plat::FileExists(v3fixture::LockFileName(path, 2).c_str()));
}

TEST_F(Locks, ALockFolderHoldsTheLockFilesOfNewerLayouts) {
  ASSERT_EQ(mkdir(folder.Path("lock").c_str(), 0700), 0);
  BItemDefOptionsSwitch(1);
  EXPECT_EQ(LockFilePattern(path.c_str()), folder.Path("lock/CORPUS.L??"));
  // The folder still exists here, so the option bit alone sends the pattern back to the corpus's
  // own folder.
  BItemDefOptionsSwitch(0);
  EXPECT_EQ(LockFilePattern(path.c_str()), folder.Path("CORPUS.L??"));
}

TEST_F(Locks, TwoUsersLockAgainstEachOther) {
  // Two managers on one path stand for two users' programs, though both run on this thread and so
  // share one lock-file cache.
  auto ma = Open(), mb = Open();
  PageFileTransaction a, b;
  a.Construct(ma.get(), "Anna", 0);
  b.Construct(mb.get(), "Bert", 0);
  a.startSub();
  {
    LockFileScope scope(&a);
    BLockRecord r = Record(5);
    EXPECT_EQ(scope.lockItem(r), 1);
    // Locking a record one already holds returns before the log is written, so the size must not
    // change.
    const uint32_t logged = a.GetLog()->getSize();
    BLockRecord again = Record(5);
    EXPECT_EQ(scope.lockItem(again), 1);  // held already: no second record
    EXPECT_EQ(a.GetLog()->getSize(), logged);
    BLockRecord mine = Record(5);
    EXPECT_EQ(scope.isLocked(mine), 0);
    BLockRecord other = Record(6);
    EXPECT_EQ(scope.lockItem(other), 1);
    // Bert can see the locks on 5 and 6 from here on; Anna's own transaction stays open, which
    // keeps them held.
    scope.commit();
  }
  b.startSub();
  {
    // Anna's scope has ended and left the cache idle, so Bert's open closes her cached file and
    // puts his own in its place.
    LockFileScope scope(&b);
    BLockRecord r = Record(5);
    EXPECT_EQ(scope.isLocked(r), 1);
    BLockRecord taken = Record(5);
    const CException e = Raised([&] { scope.lockItem(taken); });
    EXPECT_EQ(e.GetType(), 1);
    EXPECT_EQ(e.GetPosition(), kPlaceLockHeld);
    BLockRecord notMine = Record(5);
    // The record exists but belongs to Anna, so nothing is removed and 0 comes back.
    EXPECT_EQ(scope.unlockItem(notMine), 0);
    BLockRecord any;
    EXPECT_EQ(scope.countItem(any), 2u);
    BLockRecord free = Record(7);
    EXPECT_EQ(scope.lockItem(free), 1);
    scope.commit();
  }
  // Anna's roll-back releases her locks; Bert's stays.
  a.rollBack();
  {
    LockFileScope scope(&b);
    BLockRecord r = Record(5);
    EXPECT_EQ(scope.isLocked(r), 0);
    BLockRecord any;
    // Record 7 is still in the tree, but it is Bert's own and the count skips it.
    EXPECT_EQ(scope.countItem(any), 0u);
    scope.commit();
  }
  a.startSub();
  {
    // This scope merely looks, so it ends without a commit and its roll-back has nothing to undo.
    LockFileScope scope(&a);
    BLockRecord r = Record(7);
    EXPECT_EQ(scope.isLocked(r), 1);
    BLockRecord any;
    EXPECT_EQ(scope.countItem(any), 1u);
  }
  a.rollBack();
  // Bert's outermost commit releases his.
  b.commit();
  {
    a.startSub();
    LockFileScope scope(&a);
    BLockRecord r = Record(7);
    EXPECT_EQ(scope.isLocked(r), 0);
    scope.commit();
    a.rollBack();
  }
}

TEST_F(Locks, LocksTakenInANestedLevelAreReleasedAtTheOutermostCommit) {
  auto ma = Open(), mb = Open();
  PageFileTransaction a, b;
  a.Construct(ma.get(), "Anna", 0);
  b.Construct(mb.get(), "Bert", 0);
  a.startSub();
  // The lock is taken at the second level, so the commit of that level and the outermost commit
  // can be told apart.
  a.startSub();
  {
    LockFileScope scope(&a);
    BLockLevel level;
    level.field(0).text = "Chapter";
    EXPECT_EQ(scope.lockItem(level), 1);
    scope.commit();
  }
  PageHandle h;
  a.newPage(h);  // the level writes, so its commit cuts the log back
  a.releasePage(h);
  a.commit();
  b.startSub();
  {
    LockFileScope scope(&b);
    BLockLevel level;
    level.field(0).text = "Chapter";
    // The inner commit has shortened the log, yet the lock must still stand, because Anna's outer
    // level is open.
    EXPECT_EQ(scope.isLocked(level), 1);
  }
  b.rollBack();
  a.commit();
  b.startSub();
  {
    LockFileScope scope(&b);
    BLockLevel level;
    level.field(0).text = "Chapter";
    EXPECT_EQ(scope.isLocked(level), 0);
  }
  b.rollBack();
}

TEST_F(Locks, AScopeThatEndsWithoutCommitDropsItsLocks) {
  auto ma = Open(), mb = Open();
  PageFileTransaction a, b;
  a.Construct(ma.get(), "Anna", 0);
  b.Construct(mb.get(), "Bert", 0);
  a.startSub();
  {
    // The scope ends while Anna's transaction stays open, so the lock's disappearance can come
    // just from the scope's own roll-back, not from hers.
    LockFileScope scope(&a);
    BLockRecord r = Record(1);
    scope.lockItem(r);
  }
  b.startSub();
  LockFileScope scope(&b);
  BLockRecord r = Record(1);
  EXPECT_EQ(scope.isLocked(r), 0);
}

// A scope whose lock-file work fails part-way (its set-up or its commit)
// leaves the lock file as it found it: no sub-transaction left open, no
// open left counted, and the next scope locks and publishes as usual.
TEST_F(Locks, AScopeThatFailsPartWayLeavesTheLockFileAsItFoundIt) {
  auto ma = Open(), mb = Open();
  PageFileTransaction a, b;
  a.Construct(ma.get(), "Anna", 0);
  b.Construct(mb.get(), "Bert", 0);
  a.startSub();
  {
    LockFileScope scope(&a);
    // An undisturbed first scope creates the lock file, so that its name is known and the faults
    // below can be aimed at it.
    scope.commit();
  }
  DiskLock* lock = ma->LockFile();
  ASSERT_NE(lock, nullptr);
  const std::string name = lock->Path();
  for (plat::FileOp op : {plat::FileOp::kRead, plat::FileOp::kWrite, plat::FileOp::kLock}) {
    // Fails the first operation of a kind, then the second, and so on, until a round finishes
    // without meeting its fault. By then each operation of that kind in the scope's life has
    // failed once, wherever it falls.
    for (uint64_t n = 1;; ++n) {
      SCOPED_TRACE(testing::Message() << plat::FileOpName(op) << " " << n);
      bool struck = false;
      {
        plat::FileFaults faults(name);
        faults.FailNth(op, n);
        try {
          // The scope lives inside the fault's lifetime, so its destructor and the constructor's
          // clean-up are exposed to the fault as well.
          LockFileScope scope(&a);
          // The round number doubles as the record number, so within one kind of operation each
          // round asks for a different record.
          BLockRecord r = Record(static_cast<uint32_t>(n));
          scope.lockItem(r);
          scope.commit();
        } catch (const CException&) {
        }
        struck = faults.Struck();
      }
      EXPECT_EQ(lock->OpenCount(), 0);
      // The file may still be open in the cache with no uses; if so, its transaction must have no
      // level left over from the failed scope.
      if (lock->getTransaction()) {
        EXPECT_EQ(lock->getTransaction()->Depth(), 0);
      }
      if (!struck) break;
    }
  }
  {
    LockFileScope scope(&a);
    BLockRecord r = Record(1000);
    EXPECT_EQ(scope.lockItem(r), 1);
    scope.commit();
  }
  b.startSub();
  {
    LockFileScope scope(&b);
    BLockRecord r = Record(1000);
    EXPECT_EQ(scope.isLocked(r), 1);
  }
  b.rollBack();
  a.rollBack();
  // The cache belongs to the thread rather than to this test, so it is emptied explicitly.
  CloseLockFileCache();
}

TEST_F(Locks, LockFilesOfAnotherCorpusAreRefusedAndReleasedOnesRemoved) {
  const std::string lockPath = folder.Path("OTHER.L00");
  const uint8_t serial[8] = {1, 2, 3, 4, 5, 6, 7, 8};
  const uint8_t otherSerial[8] = {9, 9, 9, 9, 9, 9, 9, 9};
  {
    // No release flag is set, so the file outlives this object and serves the checks that follow.
    DiskLock lock;
    lock.Construct(1, folder.Path("OTHER.L??").c_str(), serial, 4);
    EXPECT_EQ(lock.Path(), lockPath);
  }
  DiskLock foreign;
  const CException e = Raised([&] { foreign.Construct(0, lockPath.c_str(), otherSerial, 4); });
  EXPECT_EQ(e.GetType(), 1);
  EXPECT_EQ(e.GetPosition(), kPlaceLockHeld);
  // Cached: holder occupies the cache, so released opens privately, and holder removes the file
  // when it is destroyed last. Not cached: holder stays unopened, released takes the cache, and
  // its destructor must empty that cache before removing the file.
  for (bool cached : {true, false}) {
    SCOPED_TRACE(cached);
    {
      DiskLock holder;
      holder.Construct(0, lockPath.c_str(), serial, 4);
      if (cached) holder.open();  // takes the task's cache
      DiskLock released;
      released.Construct(0, lockPath.c_str(), serial, 4);
      released.open();
      EXPECT_NE(released.getTransaction(), nullptr);
      released.close();
      if (cached) holder.close();
      if (!cached)
        released.setRelease(1);
      else
        holder.setRelease(1);
    }
    EXPECT_FALSE(plat::FileExists(lockPath.c_str()));
    // Puts the file back for the next round, this time under an exact name instead of a pattern.
    DiskLock again;
    again.Construct(1, lockPath.c_str(), serial, 4);
  }
  CloseLockFileCache();
}

TEST_F(Locks, ACorpusBeingCreatedTakesNoLocks) {
  const std::string made = folder.Path("NEW.CRP");
  PageFileManager m;
  uint16_t kind = kKindCorpus, a = 3, b = 11;
  m.Construct(made.c_str(), kOpenCreate, &kind, &a, &b, nullptr, "New", 1, 0, 0, 16);
  PageFileTransaction t;
  t.Construct(&m, "creator", 0);
  t.startSub();
  // For a corpus opened with kOpenCreate the scope neither opens a log nor calls openLock, so it
  // has no lock transaction and each call below returns 0.
  LockFileScope scope(&t);
  BLockRecord r = Record(1);
  EXPECT_EQ(scope.lockItem(r), 0);
  EXPECT_EQ(scope.isLocked(r), 0);
  EXPECT_EQ(scope.unlockItem(r), 0);
  EXPECT_EQ(scope.countItem(r), 0u);
  EXPECT_EQ(m.LockFile(), nullptr);
}

}  // namespace
}  // namespace v3

namespace v3 {
namespace {

// A user that died holding item locks: the next shared opener rolls it
// back from its log, and the roll-back releases its locks in the lock file
// the fixture writer made, leaving the lock of the other user.
TEST(LockReplay, ADeadUsersItemLocksAreReleasedFromItsLog) {
  v3test::ScratchFolder folder;
  v3test::Started started{folder};
  const std::string path = folder.Path("DEAD.CRP");
  v3fixture::PageFileWriter corpus;
  corpus.SetVersion(16);
  corpus.SetSerial(0x1234, 0x5678);
  corpus.AddPage(2);
  const unsigned gone = corpus.AddUser("gone", 1, 4);
  // Another user left registered: the lock file is not a lone user's
  // leftover, so it is kept and only the dead user's locks go.
  const unsigned other = corpus.AddUser("other", 1);
  corpus.SetLockFile("DEAD.L00", 1);
  corpus.Write(path);
  // Serialises a lock record with its holder, in the one form that both the lock file's tree and
  // the log entries need.
  auto lockItem = [](uint32_t record, unsigned holder) {
    BLockRecord r;
    r.field(0).tumbler = CTumbler{1, record};
    r.setHolder(static_cast<uint16_t>(holder));
    v3fixture::Bytes b(r.sizeBlob());
    r.writeBlob(b.data());
    return b;
  };
  v3fixture::PageFileWriter lock = v3fixture::LockFileFor(corpus, 1, 0x99, 0x98);
  // Three locks, of which 3 and 5 belong to the dead user; 4 lies between them and must survive.
  v3fixture::BuildTree(lock, v3fixture::kBLockRecord.letters,
                       {lockItem(3, gone), lockItem(4, other), lockItem(5, gone)},
                       v3fixture::kBLockRecord.tree);
  lock.Write(folder.Path("DEAD.L00"));
  // Serial and user id have to match the corpus and the dead user, because Log::Construct refuses
  // a log whose header differs in either.
  v3fixture::LogWriter log(0x1234, 0x5678, static_cast<uint16_t>(gone));
  log.AddLockItem(19, lockItem(3, gone));
  log.AddLockItem(19, lockItem(5, gone));
  log.Write(folder.Path("DEAD.004"));
  {
    PageFileManager m;
    m.Construct(path.c_str(), kOpenShared, nullptr, nullptr, nullptr, nullptr, nullptr, 0, 0, 0, 0);
    // The dead user's entry is gone as soon as the shared open returns, before any transaction or
    // scope exists.
    EXPECT_EQ(m.getUserInfo(static_cast<uint16_t>(gone), nullptr, nullptr, nullptr, nullptr), 0);
    PageFileTransaction t;
    t.Construct(&m, "after", 0);
    t.startSub();
    LockFileScope scope(&t);
    BLockRecord any;
    EXPECT_EQ(scope.countItem(any), 1u);
    // The walk leaves the item it visited in the record passed in, so its holder shows whose lock
    // remained.
    EXPECT_EQ(any.holder(), other);
    BLockRecord kept;
    kept.field(0).tumbler = CTumbler{1, 4};
    EXPECT_EQ(scope.isLocked(kept), 1);
  }
  CloseLockFileCache();
}

}  // namespace
}  // namespace v3
