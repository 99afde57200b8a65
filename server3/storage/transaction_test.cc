/*
 * Runs transactions, their managers and the log against real files in a scratch folder and checks
 * both what the calls return and what ends up on disk. The fixture creates a fresh corpus, and a
 * test then opens it through one or more managers, which stand for separate users of the same file
 * even within one process. Page work goes between startSub and commit or rollBack, and errors are
 * told apart by the position their exception carries. The crash tests fork a child that kills
 * itself at a chosen moment, after which the parent reopens or goes on using the file and checks
 * the recovery.
 */
#include "server3/storage/transaction.h"

#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstring>
#include <fstream>
#include <iterator>
#include <memory>
#include <vector>

#include "platform/clock.h"
#include "platform/file.h"
#include "server3/storage/storageerrors.h"
#include "server3/storage/v3test.h"

namespace v3 {
namespace {

using v3test::Raised;

// A file that cannot be opened gives an empty vector, the same as an empty file.
std::vector<uint8_t> ReadAll(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return std::vector<uint8_t>(std::istreambuf_iterator<char>(in), {});
}

// Opens with kDenyNone because the tests measure the file while a manager has it open. A failed
// open gives 0, which no size expected here equals.
uint64_t SizeOf(const std::string& path) {
  uint64_t size = 0;
  int fd = -1;
  if (plat::OpenFile(path.c_str(), plat::FileAccess::kRead, plat::FileShare::kDenyNone,
                     plat::FileCreate::kOpenExisting, false, &fd) != 0) {
    return 0;
  }
  plat::GetFileSize(fd, &size);
  plat::CloseFile(fd);
  return size;
}

class Sharing : public ::testing::Test {
 protected:
  // The PageFile is local, so it is destroyed before a test opens the path. The new file has 3
  // pages, numbered 0 to 2, which makes 3 the first page a transaction can be given.
  void SetUp() override {
    PageFile file;
    uint16_t kind = kKindCorpus, a = 3, b = 11;
    file.Construct(path.c_str(), kOpenCreate, &kind, &a, &b, nullptr, "Shared", 1, 0, 0, 16);
    file.setDescOK();
  }
  // Every call builds an independent manager on the same path. Transactions keep a plain pointer
  // to their manager, so declare the manager first and let it outlive them.
  std::unique_ptr<PageFileManager> Open(uint16_t type = kOpenShared) {
    auto m = std::make_unique<PageFileManager>();
    m->Construct(path.c_str(), type, nullptr, nullptr, nullptr, nullptr, nullptr, 0, 0, 0, 0);
    return m;
  }
  // Writes `text` at byte 16 of page `page` and commits.
  static void WritePage(PageFileTransaction& t, uint32_t page, const char* text) {
    t.startSub();
    PageHandle h;
    h.page = page;
    // Flag 2 asks for writing; the change must be made through h.data before releasePage. The
    // strcpy has no bound, so the text has to fit in the page after byte 16.
    t.getPage(2, h);
    std::strcpy(reinterpret_cast<char*>(h.data + 16), text);
    t.releasePage(h);
    t.commit();
  }
  static std::string ReadPage(PageFileTransaction& t, uint32_t page) {
    PageHandle h;
    h.page = page;
    t.getPage(0, h);
    // The text is copied out while the page is still held, since h.data is not to be used after
    // releasePage. The caller must already have opened a level with startSub.
    std::string text(reinterpret_cast<char*>(h.data + 16));
    t.releasePage(h);
    return text;
  }
  // Makes pages 3 .. last with their numbers as text.
  static void MakePages(PageFileTransaction& t, uint32_t last) {
    t.startSub();
    for (uint32_t p = 3; p <= last; ++p) {
      PageHandle h;
      // Page numbers run on from 3 without gaps only in a new file with an empty free list, so
      // this helper has to come first in a test.
      EXPECT_EQ(t.newPage(h), p);
      std::snprintf(reinterpret_cast<char*>(h.data + 16), 16, "page %u", p);
      t.releasePage(h);
    }
    t.commit();
  }

  // A writer killed as its commit writes the transaction data, then the
  // file reopened (with the dead writer's log damaged first, or not).
  void KillCommitterHalfWay(bool damageLog);

  // The order of these three members matters: started and path are initialized from folder, and
  // destruction runs backwards, so the contexts end before the folder is removed.
  v3test::ScratchFolder folder;
  v3test::Started started{folder};
  std::string path = folder.Path("SHARED.CRP");
};

TEST_F(Sharing, TheFileGrowsInBlocksAndCommittedPagesReadBack) {
  auto m = Open();
  {
    PageFileTransaction t;
    t.Construct(m.get(), "writer", 0);
    t.startSub();
    EXPECT_EQ(SizeOf(path), 3u * kPageSize);
    // Blocks of 1, 4, 16, 64, then 256 pages: the file's page count after
    // each new page.
    const uint32_t ends[] = {4, 8, 24, 88, 344, 600, 856};
    // Starting from 3 pages, the blocks give 3+1=4, 4+4=8, 8+16=24, 24+64=88, 88+256=344, then 600
    // and 856.
    uint32_t next = 3;
    for (; next < 700; ++next) {
      PageHandle h;
      ASSERT_EQ(t.newPage(h), next);
      EXPECT_EQ(DecodeFixed16(h.data + 6), 1);
      std::snprintf(reinterpret_cast<char*>(h.data + 16), 16, "page %u", h.page);
      t.releasePage(h);
      uint32_t expected = 0;
      // The first end above the page number is the expected page count. Page 87 still fits in 88
      // pages, while page 88 needs the next block and takes the file to 344.
      for (uint32_t e : ends) {
        if (next < e) {
          expected = e;
          break;
        }
      }
      ASSERT_EQ(SizeOf(path), uint64_t{expected} * kPageSize) << "after page " << next;
    }
    t.setAddress(7, 1234);
    EXPECT_EQ(t.commit(), 0);
    // The reserved tail is given back.
    EXPECT_EQ(SizeOf(path), uint64_t{next} * kPageSize);
  }
  auto reader = Open(kOpenRead);
  PageFileTransaction r;
  // The last argument is noUser: this reader takes no slot in the users page.
  r.Construct(reader.get(), "reader", 1);
  r.startSub();
  EXPECT_EQ(ReadPage(r, 3), "page 3");
  EXPECT_EQ(ReadPage(r, 400), "page 400");
  uint32_t address = 0;
  EXPECT_EQ(r.getAddress(7, &address), 1);
  EXPECT_EQ(address, 1234u);
  r.commit();
}

TEST_F(Sharing, ADeletedPageIsTheNextNewOne) {
  auto m = Open();
  PageFileTransaction t;
  t.Construct(m.get(), "writer", 0);
  MakePages(t, 6);
  t.startSub();
  PageHandle h;
  h.page = 5;
  t.getPage(2, h);
  // deletePage ends the use of the handle, so no releasePage follows it.
  t.deletePage(h);
  PageHandle n;
  EXPECT_EQ(t.newPage(n), 5u);
  t.releasePage(n);
  PageHandle m2;
  // The free list held just page 5, so the next page comes from the end: pages 3 to 6 exist and 7
  // follows.
  EXPECT_EQ(t.newPage(m2), 7u);
  t.releasePage(m2);
  t.commit();
}

TEST_F(Sharing, AFreeListHeadOutsideTheDataPagesIsDamage) {
  {
    auto m = Open();
    PageFileTransaction t;
    t.Construct(m.get(), "writer", 0);
    MakePages(t, 6);
  }
  // A damaged free-list head must not hand out the header, the users page
  // or a page past the end as a new page.
  for (const uint32_t head : {1u, 2u, 7u}) {
    SCOPED_TRACE(head);
    {
      PageFile file;
      // The bad head is planted through a bare PageFile in its own scope, which ends before the
      // manager opens the file. The name table starts at byte 520 of the transaction data, and
      // name 22 in it is the free-list head.
      file.Construct(path.c_str(), kOpenShared, nullptr, nullptr, nullptr, nullptr, nullptr, 0, 0,
                     0, 0);
      uint8_t t[kTransSection.length];
      file.getTransData(t);
      YellowPage yellow;
      yellow.Read(t + 520);
      ASSERT_GE(SetAddress(yellow, 22, head), 0);
      yellow.Write(t + 520);
      file.setTransData(t, nullptr);
    }
    auto m = Open();
    PageFileTransaction t;
    t.Construct(m.get(), "writer", 0);
    t.startSub();
    PageHandle h;
    const CException e = Raised([&] { t.newPage(h); });
    EXPECT_EQ(e.GetPosition(), kPlacePfPage);
    // The failed newPage leaves the level open, so it has to be closed here.
    t.rollBack();
  }
}

TEST_F(Sharing, ACommitWithoutChangesWritesNothing) {
  auto m = Open();
  PageFileTransaction t;
  t.Construct(m.get(), "writer", 0);
  MakePages(t, 4);
  // The bytes and the generation are taken after MakePages has committed, so any difference later
  // can come only from the commit that merely read.
  const std::vector<uint8_t> before = ReadAll(path);
  const uint32_t generation = m->Generation();
  t.startSub();
  EXPECT_EQ(ReadPage(t, 4), "page 4");
  t.commit();
  EXPECT_EQ(m->Generation(), generation);
  EXPECT_EQ(ReadAll(path), before);
}

TEST_F(Sharing, ARolledBackChangeIsGone) {
  auto m = Open();
  PageFileTransaction t;
  t.Construct(m.get(), "writer", 0);
  MakePages(t, 4);
  t.startSub();
  PageHandle h;
  h.page = 4;
  t.getPage(2, h);
  std::strcpy(reinterpret_cast<char*>(h.data + 16), "changed");
  t.releasePage(h);
  t.rollBack();
  // Reading again through the same transaction and manager also shows that no changed copy of the
  // page stayed in memory.
  t.startSub();
  EXPECT_EQ(ReadPage(t, 4), "page 4");
  t.commit();
}

TEST_F(Sharing, AReaderMeetsAPageNewerThanItsViewUntilItMovesOn) {
  auto w = Open();
  auto r = Open();
  PageFileTransaction writer;
  writer.Construct(w.get(), "writer", 0);
  MakePages(writer, 4);
  PageFileTransaction reader;
  reader.Construct(r.get(), "reader", 1);
  reader.startSub();
  // The reader's view is fixed when its level starts. The writer's next commit gives page 4 a
  // later version, and the read must raise type 7 instead of mixing two states of the file.
  // resetVersion then moves the view forward within the same level, and the read succeeds.
  const uint32_t view = reader.getVersion();
  WritePage(writer, 4, "second");
  const CException e = Raised([&] { ReadPage(reader, 4); });
  EXPECT_EQ(e.GetType(), 7);
  EXPECT_EQ(e.GetPosition(), kPlaceTransStale);
  EXPECT_GT(reader.resetVersion(), view);
  EXPECT_EQ(ReadPage(reader, 4), "second");
  reader.commit();
}

TEST_F(Sharing, AnotherUsersCommitDropsTheCachedPagesOfItsPageGroup) {
  auto w = Open();
  auto r = Open();
  PageFileTransaction writer;
  writer.Construct(w.get(), "writer", 0);
  MakePages(writer, 600);
  PageFileTransaction reader;
  reader.Construct(r.get(), "reader", 1);
  reader.startSub();
  // Pages 44, 300 and 556 lie 256 apart and so share a group, as the 32-byte change map has 256
  // bits. Page 45 falls in the next group and serves as the control.
  for (uint32_t p : {44u, 45u, 300u, 556u})
    EXPECT_EQ(ReadPage(reader, p), "page " + std::to_string(p));
  reader.commit();
  for (uint32_t p : {44u, 45u, 300u, 556u}) EXPECT_NE(VMPFindByKey(r->CacheOwner(), p), 0u) << p;
  WritePage(writer, 300, "changed");
  // Starting a level is what drops the stale pages, so the cache is inspected before anything is
  // read again. Changing page 300 also costs 44 and 556 their cached copies, although their
  // contents are the same.
  reader.startSub();
  for (uint32_t p : {44u, 300u, 556u}) EXPECT_EQ(VMPFindByKey(r->CacheOwner(), p), 0u) << p;
  EXPECT_NE(VMPFindByKey(r->CacheOwner(), 45), 0u);
  EXPECT_EQ(ReadPage(reader, 300), "changed");
  EXPECT_EQ(ReadPage(reader, 44), "page 44");
  reader.commit();
}

TEST_F(Sharing, UsersGetSlotsTwoTo125AndNoMore) {
  auto m = Open();
  EXPECT_EQ(m->registerUser("first"), 2);
  // Slots 2 to 125 make room for 124 users; the next registration has to raise and not wrap or
  // reuse a live slot.
  for (uint16_t id = 3; id <= 125; ++id) ASSERT_EQ(m->registerUser("user"), id);
  const CException e = Raised([&] { m->registerUser("one too many"); });
  EXPECT_EQ(e.GetPosition(), kPlaceMgrUsers);
  m->unRegisterUser(40);
  // The slot just freed is given out again. Its name is cut to 19 characters, and slot 41 is
  // checked afterwards to show that the long name did not run into its neighbour.
  EXPECT_EQ(m->registerUser("a name much longer than the slot holds"), 40);
  char name[kUserNameSize];
  uint8_t state = 0;
  EXPECT_EQ(m->getUserInfo(40, nullptr, name, nullptr, &state), 1);
  EXPECT_STREQ(name, "a name much longer ");
  EXPECT_EQ(state, kUserRegistered);
  EXPECT_EQ(m->getUserInfo(41, nullptr, name, nullptr, nullptr), 1);
  EXPECT_STREQ(name, "user");
}

TEST_F(Sharing, UsersOfAnotherManagerInThisProcessAreLive) {
  auto a = Open();
  PageFileTransaction t;
  t.Construct(a.get(), "a", 0);
  EXPECT_EQ(t.getUserID(), 2);
  // The second manager opens the file while the first one's user is live in the same process.
  // Neither opening nor testing the connections may clear slot 2, which the last check reads back
  // through the first manager.
  auto b = Open();
  EXPECT_EQ(b->testUserConnections(), 1);
  EXPECT_EQ(b->countConnections(true, 0), 0);
  EXPECT_EQ(a->getUserInfo(2, nullptr, nullptr, nullptr, nullptr), 1);
}

TEST_F(Sharing, AUserKeepsItsLiveLockWhenTheFileIsSharedAgain) {
  auto a = Open(kOpenExclusive);
  PageFileTransaction t;
  t.Construct(a.get(), "a", 0);
  EXPECT_EQ(t.getUserID(), 2);
  // Reopening for sharing drops the connection map; the user must hold its
  // lock byte from then on, or the next opener takes it for dead.
  EXPECT_EQ(t.changeAccess(kOpenShared), 1);
  // This manager is the next opener: had the user failed to take its lock byte, its slot would be
  // cleared here.
  auto b = Open();
  EXPECT_EQ(b->countConnections(true, 0), 0);
  EXPECT_EQ(a->getUserInfo(2, nullptr, nullptr, nullptr, nullptr), 1);
}

TEST_F(Sharing, AReopenThatFailsKeepsTheFileAndItsLiveUsers) {
  auto a = Open();
  PageFileTransaction t;
  t.Construct(a.get(), "a", 0);
  auto b = Open();
  // Another opener keeps the file from being taken exclusively.
  EXPECT_NE(Raised([&] { t.changeAccess(kOpenExclusive); }).GetType(), 0);
  // The failed reopen must leave the first manager with a usable file and its user's lock still
  // held, so the user is looked up from both sides.
  EXPECT_EQ(a->getUserInfo(2, nullptr, nullptr, nullptr, nullptr), 1);
  EXPECT_EQ(b->countConnections(true, 0), 0);
  EXPECT_EQ(b->getUserInfo(2, nullptr, nullptr, nullptr, nullptr), 1);
}

TEST_F(Sharing, AQueueLinkOutsideTheUserSlotsIsDamage) {
  auto m = Open();
  const uint16_t id = m->registerUser("writer");
  // Changes one byte of the users page as a damaged file would hold it.
  const auto damage = [&](uint32_t at, uint8_t value) {
    std::fstream io(path, std::ios::in | std::ios::out | std::ios::binary);
    uint8_t page[kPageSize];
    // The users page is page 1, hence the file offset kPageSize and the page number 1 given to
    // both scrambling calls. It has to be unscrambled, changed and scrambled again with the same
    // values, or the damage would show as a bad page and not as a bad link.
    io.seekg(kPageSize);
    io.read(reinterpret_cast<char*>(page), kPageSize);
    ASSERT_TRUE(UnscramblePage(page, 1, m->PerFileValue(), m->Masked()));
    page[at] = value;
    ScramblePage(page, 1, m->PerFileValue(), m->Masked());
    io.seekp(kPageSize);
    io.write(reinterpret_cast<const char*>(page), kPageSize);
  };
  struct Case {
    uint32_t at;
    uint8_t value;
    bool release;
  };
  // The queue's tail, and a queued user's previous and next links.
  const Case cases[] = {{40, 200, false}, {32u * id + 8, 255, true}, {32u * id + 9, 128, true}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.at);
    // All three links are first set to 1, a valid value, so that the case at hand is the only
    // fault. Without this the third case would still carry the 255 written by the second. With id
    // 2 the links are bytes 72 and 73.
    damage(32u * id + 8, 1);
    damage(32u * id + 9, 1);
    damage(40, 1);
    damage(c.at, c.value);
    const CException e = Raised([&] {
      // Joining the queue goes through its tail, while leaving it follows the user's own links, so
      // the case decides which call must meet the damage.
      if (c.release)
        m->releaseEditControl(id);
      else
        m->getEditControl(id);
    });
    EXPECT_EQ(e.GetPosition(), kPlacePfPage);
  }
}

TEST_F(Sharing, AKilledHolderIsRolledBackWithoutTheWait) {
  auto m = Open();
  // The pipe tells the parent how far the child came: y when its user is registered, n when it is
  // not, x when something was raised.
  int ready[2];
  ASSERT_EQ(pipe(ready), 0);
  const pid_t child = fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    try {
      // The child opens the file itself and does not use the manager inherited through fork, so
      // its user belongs to the process that dies.
      PageFileManager own;
      own.Construct(path.c_str(), kOpenShared, nullptr, nullptr, nullptr, nullptr, nullptr, 0, 0, 0,
                    0);
      PageFileTransaction t;
      t.Construct(&own, "doomed", 0);
      t.startSub();
      PageHandle h;
      // The first new page makes the user a writer: it takes the edit control and opens a log,
      // both of which the parent looks for later.
      t.newPage(h);
      t.releasePage(h);
      const char c = own.getUserInfo(2, nullptr, nullptr, nullptr, nullptr) ? 'y' : 'n';
      if (write(ready[1], &c, 1) != 1) _exit(2);
      // Dies holding the edit control, with its user registered.
      kill(getpid(), SIGKILL);
    } catch (...) {
      const char c = 'x';
      if (write(ready[1], &c, 1) != 1) _exit(2);
    }
    kill(getpid(), SIGKILL);
    _exit(1);
  }
  // The parent gives up its copy of the write end, so that read returns 0 instead of blocking if
  // the child dies before sending its byte.
  close(ready[1]);
  char c = 0;
  ASSERT_EQ(read(ready[0], &c, 1), 1);
  close(ready[0]);
  int status = 0;
  // The checks wait until the child has really ended, since recovery depends on its user being
  // dead.
  ASSERT_EQ(waitpid(child, &status, 0), child);
  ASSERT_EQ(c, 'y');
  uint8_t log = 0, state = 0;
  ASSERT_EQ(m->getUserInfo(2, &log, nullptr, nullptr, &state), 1);
  EXPECT_EQ(state, kUserWriting);
  EXPECT_NE(log, kNoLog);
  // Pads the number to three digits for logs below 100: log 7 gives SHARED.007 and log 12 gives
  // SHARED.012.
  const std::string logPath =
      folder.Path("SHARED." + std::string(log < 10 ? "00" : "0") + std::to_string(log));
  EXPECT_TRUE(plat::FileExists(logPath.c_str())) << logPath;

  PageFileTransaction t;
  t.Construct(m.get(), "survivor", 0);
  // Slot 2 is still held by the dead user, whose roll-back has not happened yet.
  EXPECT_EQ(t.getUserID(), 3);
  const uint64_t start = plat::MonotonicMicroseconds();
  t.startSub();
  PageHandle h;
  EXPECT_EQ(t.newPage(h), 3u) << "the dead user's page was never committed";
  t.releasePage(h);
  t.commit();
  // Taking over from the dead holder has to happen within 3 seconds, counted in microseconds,
  // together with the new page and the commit.
  EXPECT_LT(plat::MonotonicMicroseconds() - start, 3000000u);
  EXPECT_EQ(m->getUserInfo(2, nullptr, nullptr, nullptr, nullptr), 0);
  EXPECT_FALSE(plat::FileExists(logPath.c_str()));
}

// Kills the process when the transaction data of a corpus is written: the
// commit's pages are in the file, its new generation is not.
void DieAtTransactionData(const char* path, uint32_t offset, uint32_t) {
  const size_t n = std::strlen(path);
  // The suffix test keeps writes at the same offset of other files, such as the log, from ending
  // the process early; n > 4 keeps path + n - 4 inside the string.
  if (offset == kTransSection.offset && n > 4 && std::strcmp(path + n - 4, ".CRP") == 0)
    kill(getpid(), SIGKILL);
}

void Sharing::KillCommitterHalfWay(bool damageLog) {
  {
    auto m = Open();
    PageFileTransaction t;
    t.Construct(m.get(), "maker", 0);
    MakePages(t, 4);
  }
  const pid_t child = fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    try {
      PageFileManager own;
      own.Construct(path.c_str(), kOpenShared, nullptr, nullptr, nullptr, nullptr, nullptr, 0, 0, 0,
                    0);
      PageFileTransaction t;
      t.Construct(&own, "doomed", 0);
      // The hook is set after the user is registered, so it strikes in the commit of WritePage,
      // and in the child alone, because fork gave it its own memory.
      SetAFileWriteHook(DieAtTransactionData);
      WritePage(t, 3, "changed");
    } catch (...) {
    }
    // Reached only when the hook did not fire; the exit is then a normal one and the WIFSIGNALED
    // check fails.
    _exit(1);
  }
  int status = 0;
  ASSERT_EQ(waitpid(child, &status, 0), child);
  ASSERT_TRUE(WIFSIGNALED(status));
  {
    // The half-written commit is on disk: its page is newer than the file's
    // generation, and its user was committing.
    PageFile raw;
    // A bare PageFile shows the pages as they lie on disk, whereas opening a manager would already
    // undo the dead commit.
    raw.Construct(path.c_str(), kOpenRead, nullptr, nullptr, nullptr, nullptr, nullptr, 0, 0, 0, 0);
    PageHandle h;
    h.page = 3;
    raw.getPage(0, h, nullptr);
    EXPECT_STREQ(reinterpret_cast<char*>(h.data + 16), "changed");
    // The page was read without a transaction, so its memory is freed here directly and not
    // through releasePage.
    VMPFree(h.mem);
  }
  if (damageLog) {
    // The first record's type made unknown: the log cannot be replayed.
    const std::string log = folder.Path("SHARED.000");
    std::fstream f(log, std::ios::binary | std::ios::in | std::ios::out);
    ASSERT_TRUE(f) << log;
    f.seekp(kLogHeaderSize);
    f.put(9);
    f.close();
    // Every opener is refused with the log's damage, and the half-written
    // commit is never read as the file's contents.
    for (uint16_t type : {kOpenShared, kOpenShared, kOpenExclusive}) {
      // Opening for sharing twice shows that the first refusal did not clear the dead user and let
      // the second opener in.
      EXPECT_EQ(Raised([&] { Open(type); }).GetPosition(), kPlaceLogRecord);
    }
    // An opener for reading is refused as well, but with the place of the dead commit and not that
    // of the log record.
    EXPECT_EQ(Raised([&] { Open(kOpenRead); }).GetPosition(), kPlaceMgrDeadCommit);
    return;
  }
  auto m = Open();
  // The slot is free before any transaction starts, so the opening itself did the undoing. Page 3
  // then has its old text back from the log.
  EXPECT_EQ(m->getUserInfo(2, nullptr, nullptr, nullptr, nullptr), 0);
  PageFileTransaction reader;
  reader.Construct(m.get(), "reader", 1);
  reader.startSub();
  EXPECT_EQ(ReadPage(reader, 3), "page 3");
  EXPECT_EQ(ReadPage(reader, 4), "page 4");
  reader.commit();
}

TEST_F(Sharing, ACommitterKilledHalfWayIsUndoneFromItsLog) { KillCommitterHalfWay(false); }

// A dead committer whose log is damaged cannot be undone: the file is
// refused with the log's damage, never left to read half committed.
TEST_F(Sharing, ACommitterWhoseLogIsDamagedKeepsTheFileRefused) { KillCommitterHalfWay(true); }

TEST_F(Sharing, LogNumbersAndRootNamesThatDoNotFitAreRefused) {
  // Log numbers have one byte in the users page, 255 meaning none.
  for (unsigned n = 0; n < 255; ++n) {
    char name[16];
    std::snprintf(name, sizeof name, "SHARED.%03u", n);
    int fd = -1;
    ASSERT_EQ(plat::OpenFile(folder.Path(name).c_str(), plat::FileAccess::kReadWrite,
                             plat::FileShare::kDenyNone, plat::FileCreate::kCreateNew, false, &fd),
              0);
    plat::CloseFile(fd);
  }
  auto m = Open();
  {
    PageFileTransaction t;
    t.Construct(m.get(), "writer", 0);
    t.startSub();
    PageHandle h;
    // The log is opened by the first change, not by startSub, so newPage is the call that finds
    // the numbers 0 to 254 all taken.
    EXPECT_EQ(Raised([&] { t.newPage(h); }).GetPosition(), kPlaceLogNumbers);
    EXPECT_FALSE(plat::FileExists(folder.Path("SHARED.255").c_str()));
    t.rollBack();
  }
  // Removing one file frees number 254, and the second transaction can log its changes again.
  plat::RemoveFile(folder.Path("SHARED.254").c_str());
  PageFileTransaction t;
  t.Construct(m.get(), "writer", 0);
  t.startSub();
  // The 30 names 100 to 129 still fit in the table of root addresses; one more new name is
  // refused.
  for (uint16_t name = 100; name < 130; ++name) t.setAddress(name, name);
  EXPECT_EQ(Raised([&] { t.setAddress(200, 1); }).GetPosition(), kPlacePfYellowFull);
  t.rollBack();
}

TEST_F(Sharing, UniqueIdsComeInGrowingBlocksAndNeverTwice) {
  auto a = Open();
  // A kind new to the file: a block of 1, then 16, 64, ...
  EXPECT_EQ(a->getNextUniqueID(9), 1u);
  // The second block holds the 16 ids 2 to 17. The file's next id is then 18, which is why another
  // manager starts there although most of this block is unused.
  EXPECT_EQ(a->getNextUniqueID(9), 2u);
  auto b = Open();
  // A kind the file has, new to this manager: 1, then 4, 16, ...
  EXPECT_EQ(b->getNextUniqueID(9), 18u);
  // These come from the second manager's block of 4, ids 19 to 22, and use it up, so the next id
  // is 23.
  for (uint32_t id = 19; id <= 22; ++id) EXPECT_EQ(b->getNextUniqueID(9), id);
  EXPECT_EQ(b->peekNextUniqueID(9), 23u);
  EXPECT_EQ(a->getNextUniqueID(9), 3u);
  // b's unused ids go back only while nobody reserved after it.
  b->cancelUniqueIDReservations();
  EXPECT_EQ(b->getNextUniqueID(9), 23u);
  EXPECT_EQ(b->getNextUniqueID(9), 24u);
  b->cancelUniqueIDReservations();
  auto c = Open();
  // The ids left after 24 went back to the file, so a third manager continues at 25 without a gap.
  EXPECT_EQ(c->getNextUniqueID(9), 25u);
  c->setNextUniqueID(12, 500);
  EXPECT_EQ(c->getNextUniqueID(12), 500u);
  // The 28 kinds 20 to 47 join kinds 9 and 12 to make 30, after which a new kind finds no room.
  for (uint16_t kind = 20; kind < 48; ++kind) c->reserveUniqueIDs(kind, 1);
  EXPECT_EQ(Raised([&] { c->reserveUniqueIDs(99, 1); }).GetPosition(), kPlaceMgrIds);
}

TEST_F(Sharing, TheLockFileNameIsTakenOnlyAsAPlainName) {
  const struct {
    const char* stored;
    bool ok;
  } cases[] = {{"SHARED.L00", true}, {"", true},    {"../ETC.L00", false},
               {"a/b", false},       {"..", false}, {"TOOLONGNAME.L00", false},
               {"X.L000", false}};
  auto m = Open();
  for (const auto& c : cases) {
    SCOPED_TRACE(c.stored);
    uint8_t info[kInfoSection.length];
    m->getInfoData(info);
    // The field is cleared first so that a shorter name is not followed by the rest of the
    // previous one. TOOLONGNAME.L00 has 15 characters and fills all 14 bytes, leaving no ending
    // zero.
    std::memset(info + 128, 0, 14);
    std::memcpy(info + 128, c.stored, std::strlen(c.stored));
    m->setInfoData(info);
    char name[15] = "unchanged";
    const CException e = Raised([&] { m->getLockName(name); });
    // Position 0 stands for no exception, which is what an accepted name, the empty one included,
    // must give.
    EXPECT_EQ(e.GetPosition(), c.ok ? 0 : kPlaceMgrLockName);
    if (c.ok) {
      EXPECT_STREQ(name, c.stored);
    }
  }
}

TEST(LogFile, RecordsAreWrittenReadAndCut) {
  v3test::ScratchFolder folder;
  v3test::Started started(folder);
  const uint8_t serial[8] = {1, 2, 3, 4, 5, 6, 7, 8};
  Log log;
  log.Construct(kAFCreate | kAFWrite, folder.Path("BOOK.???").c_str(), 5, serial);
  EXPECT_EQ(std::string(log.getFullPath()), folder.Path("BOOK.000"));
  EXPECT_EQ(log.getSize(), kLogHeaderSize);
  struct Seen : LogReadCallBack {
    std::vector<std::pair<uint16_t, std::string>> records;
    void LogRecord(uint16_t type, uint32_t, const uint8_t* data, uint16_t length) override {
      records.emplace_back(type, std::string(reinterpret_cast<const char*>(data), length));
    }
  } seen;
  // A log that holds just its header calls back for no record, even with the wide type range 0 to
  // 32.
  log.readLog(kLogHeaderSize, &seen, 0, 32);
  EXPECT_TRUE(seen.records.empty());
  std::string page(kPageSize, 'p'), trans(kTransSection.length, 't');
  log.writeLog(kLogPageImage, 3, page.data(), kPageSize);
  log.writeLog(kLogTransactionData, 0, trans.data(), kTransSection.length);
  log.writeLog(16, 0, "lock", 4);
  // Records outside the range are passed over.
  log.readLog(kLogHeaderSize, &seen, 1, 1);
  log.readLog(kLogHeaderSize, &seen, 16, 32);
  // The read of type 1 gave the page image and the read of types 16 to 32 gave the lock. The
  // transaction data lies outside both ranges and never reaches the callback.
  ASSERT_EQ(seen.records.size(), 2u);
  EXPECT_EQ(seen.records[0].second, page);
  EXPECT_EQ(seen.records[1].second, "lock");
  log.setPos(kLogHeaderSize);
  EXPECT_EQ(log.getSize(), kLogHeaderSize);
  // Reads the file itself while the log is still open, to show that setPos shortened it on disk
  // and not just the log's own position.
  const std::vector<uint8_t> bytes = ReadAll(folder.Path("BOOK.000"));
  ASSERT_EQ(bytes.size(), kLogHeaderSize);
  EXPECT_EQ(bytes[80], 0x1A);
  EXPECT_EQ(DecodeFixed16(&bytes[90]), 5);
  Log other;
  EXPECT_EQ(
      Raised([&] { other.Construct(0, folder.Path("BOOK.000").c_str(), 6, serial); }).GetPosition(),
      kPlaceLogSerial);
  Log next;
  // BOOK.000 still exists, so the pattern resolves to the next free number.
  next.Construct(kAFCreate | kAFWrite, folder.Path("BOOK.???").c_str(), 5, serial);
  EXPECT_EQ(std::string(next.getFullPath()), folder.Path("BOOK.001"));
}

}  // namespace
}  // namespace v3
