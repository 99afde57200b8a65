// Writers in several processes sharing one corpus: a writer that dies while
// it holds edit control loses its changes, its place in the queue and its
// rollback file and nothing else; two writers committing in turns, or
// whenever they get edit control, lose none of each other's changes.
#include <gtest/gtest.h>
#include <fcntl.h>
#include <unistd.h>

#include <chrono>
#include <cstring>
#include <string>
#include <vector>

#include "platform/testing/child.h"
#include "server4/corpusfile/writer_testutil.h"

namespace {

using namespace writer_test;

class TwoWriters : public ::testing::Test {
 protected:
  void SetUp() override {
    try {
      m_pages = MakeCorpus(m_folder.Corpus(), 8);
    } catch (const CException& e) {
      FAIL() << e.GetMessage();
    }
  }

  CorpusFolder m_folder{"10000"};
  std::vector<uint32_t> m_pages;
};

// The user table as another task reads it.
Bytes UserTable(const std::string& corpus) {
  const Bytes file = pagestore_test::FileBytes(corpus);
  return Bytes(file.begin() + kPfPageSize, file.begin() + 2 * kPfPageSize);
}

TEST_F(TwoWriters, AWriterKilledHoldingEditControlLosesOnlyItsLocksAndItsPlace) {
  const Bytes before = Contents(m_folder.Corpus());
  const std::string corpus = m_folder.Corpus();
  arbortest::ChildHolding child([&] {
    auto* w = new Writer(corpus, kCrpOpenShared, "doomed");
    for (uint32_t i = 0; i < 5; ++i) w->Change(m_pages[i], 7000 + i);
    return w->T()->GetState() == kUserWriteControl;
  });
  ASSERT_TRUE(child.Took());
  {
    // While it lives it is registered, queued first and has a rollback file.
    const Bytes table = UserTable(corpus);
    const unsigned char* entry = table.data() + kUserTableOffset + kUserEntrySize * 2;
    EXPECT_EQ(entry[kUserStateInEntry], kUserWriteControl);
    char account[kUserNameSize];
    CPageFileView::AccountName(account);
    EXPECT_STREQ(reinterpret_cast<const char*>(entry + kUserNameInEntry), account)
        << "named by its account, not by the name it gave";
    EXPECT_EQ(table[kQueueFirst], 2);
    EXPECT_NE(entry[kUserRollbackInEntry], kUserNoRollback);
  }
  child.Kill();

  // The next writer finds it dead, rolls it back and gets edit control at
  // once; the dead user's entry is free for it.
  {
    Writer next(corpus, kCrpOpenShared, "next");
    const auto start = std::chrono::steady_clock::now();
    next.T()->GetWriteControl();
    EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(5));
    EXPECT_EQ(next.T()->GetUserID(), 2);
    const Bytes table = UserTable(corpus);
    EXPECT_EQ(table[kQueueFirst], 2);
    EXPECT_EQ(table[kQueueLast], 2);
    for (uint32_t i = 0; i < 5; ++i) EXPECT_EQ(next.Read(m_pages[i]), 1000 + i);
  }
  // Its changes never reached the file, and its rollback file is gone.
  EXPECT_TRUE(DifferentPages(Contents(corpus), before).empty());
  for (const std::string& name : m_folder.Files()) {
    EXPECT_FALSE(IsRollbackFile(name)) << name << " is left behind";
  }
  const Bytes after = UserTable(corpus);
  EXPECT_EQ(after[kQueueLast], kQueueAnchor);
  EXPECT_EQ(after[kQueueFirst], kQueueAnchor);
  const unsigned char* entry = after.data() + kUserTableOffset + kUserEntrySize * 2;
  EXPECT_EQ(entry[kUserNameInEntry], 0) << "no user is left";
  EXPECT_EQ(entry[kUserRollbackInEntry], kUserNoRollback);
}

// Opening a corpus reads its registry while another writer commits (each
// commit saves "__pflu" there): the opening starts its reads over at the
// new stamp instead of failing with "corpus changed".
TEST_F(TwoWriters, AnOpeningWhileAnotherWriterCommitsSucceeds) {
  const std::string corpus = m_folder.Corpus();
  const std::vector<uint32_t> pages = m_pages;
  int stop[2];
  ASSERT_EQ(pipe(stop), 0);
  std::fflush(nullptr);
  const pid_t pid = fork();
  ASSERT_GE(pid, 0);
  if (pid == 0) {
    close(stop[1]);
    fcntl(stop[0], F_SETFL, O_NONBLOCK);
    int result = 0;
    try {
      Writer w(corpus, kCrpOpenShared, "committer");
      char t;
      for (uint32_t i = 0; read(stop[0], &t, 1) < 0; ++i) {
        w.Change(pages[i % pages.size()], i);
        w.Commit();
      }
    } catch (const CException& e) {
      std::fprintf(stderr, "committer: %s\n", e.GetMessage());
      result = 2;
    }
    std::fflush(nullptr);
    _exit(result);
  }
  close(stop[0]);
  int failures = 0;
  std::string first;
  for (int i = 0; i < 300; ++i) {
    try {
      Writer w(corpus, kCrpOpenShared, "opener");
    } catch (const CException& e) {
      if (failures++ == 0) first = e.GetMessage();
    }
  }
  close(stop[1]);
  int status = 0;
  ASSERT_EQ(waitpid(pid, &status, 0), pid);
  EXPECT_TRUE(ExitedWith(status, 0)) << status;
  EXPECT_EQ(failures, 0) << first;
}

// Page 0 of the test holds the total of all commits and each writer's own
// count; each commit also writes a page of its writer's own.
struct Counts {
  uint32_t total, mine[2];
};

Counts ReadCounts(const uint8_t* page) {
  Counts c;
  std::memcpy(&c, page + kTestBody, sizeof c);
  return c;
}

// Two processes each commit changes to one corpus opened for shared
// writing: 1000 taking turns (each waits for the other's commit), and 100 at
// once (each commits whenever it gets edit control). Every change stays.
TEST_F(TwoWriters, TwoProcessesCommittingOneCorpusLoseNothing) {
  const std::string corpus = m_folder.Corpus();
  {
    Writer w(corpus, kCrpOpenShared);
    PAGEHANDLE h{};
    h.pageNumber = m_pages[0];
    w.T()->GetPage(1, &h);
    std::memset(h.pAddress + kTestBody, 0, sizeof(Counts));
    w.T()->ReleasePage(&h);
    w.Commit();
  }
  // At once, a writer that finds edit control taken polls for it every 100
  // milliseconds: fewer commits keep the test short.
  const struct {
    const char* name;
    bool turns;
    uint32_t commits;
  } cases[] = {{"in turns", true, 1000}, {"at once", false, 100}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const bool turns = c.turns;
    const uint32_t commits = c.commits;
    Counts start;
    {
      Writer w(corpus, kCrpOpenReadOnly);
      PAGEHANDLE h{};
      h.pageNumber = m_pages[0];
      w.T()->GetPage(0, &h);
      start = ReadCounts(h.pAddress);
      w.T()->ReleasePage(&h);
    }
    int token[2][2];
    ASSERT_EQ(pipe(token[0]), 0);
    ASSERT_EQ(pipe(token[1]), 0);
    std::vector<pid_t> children;
    for (uint32_t me = 0; me < 2; ++me) {
      std::fflush(nullptr);
      const pid_t pid = fork();
      ASSERT_GE(pid, 0);
      if (pid == 0) {
        // Only the ends this writer uses stay open: when the other writer
        // dies, its token's read finds the end of the pipe instead of
        // waiting for ever.
        close(token[me][1]);
        close(token[1 - me][0]);
        int result = 0;
        try {
          Writer w(corpus, kCrpOpenShared, me ? "second" : "first");
          for (uint32_t i = 0; i < commits && result == 0; ++i) {
            char t = 0;
            if (turns && read(token[me][0], &t, 1) != 1) _exit(3);
            for (int attempt = 0;; ++attempt) {
              try {
                // A writer takes edit control before it reads what it
                // changes, and reads at the stamp it then finds: another
                // writer that commits while this one waits cannot make its
                // reads stale.
                w.T()->GetWriteControl();
                w.T()->ResetVersion();
                PAGEHANDLE h{};
                h.pageNumber = m_pages[0];
                w.T()->GetPage(1, &h);
                Counts c = ReadCounts(h.pAddress);
                // In turns each commit sees exactly the other's before it.
                if (turns && c.total != start.total + 2 * i + me) result = 4;
                if (c.mine[me] != start.mine[me] + i) result = 5;
                ++c.total;
                ++c.mine[me];
                std::memcpy(h.pAddress + kTestBody, &c, sizeof c);
                w.T()->ReleasePage(&h);
                w.Change(m_pages[1 + me * 3 + i % 3], i);
                w.Commit();
                break;
              } catch (const CException& e) {
                // Another user committed since this level began: again over
                // fresh pages, as the entry points do (they retry without a
                // bound; a loaded machine can take many turns).
                if (e.GetType() != 7 || attempt > 1000) throw;
                w.T()->Rollback(1);
                w.T()->FlushCache();
                w.T()->StartSubTransaction();
              }
            }
            // The last turn is the second writer's: nobody reads after it.
            const bool passes = me == 0 || i + 1 < commits;
            if (turns && passes && write(token[1 - me][1], &t, 1) != 1) _exit(6);
          }
        } catch (const CException& e) {
          std::fprintf(stderr, "writer %u: %s\n", me, e.GetMessage());
          result = 2;
        }
        std::fflush(nullptr);
        _exit(result);
      }
      children.push_back(pid);
    }
    if (turns) {
      const char t = 'x';
      ASSERT_EQ(write(token[0][1], &t, 1), 1);
    }
    for (auto& p : token) {
      close(p[0]);
      close(p[1]);
    }
    for (pid_t pid : children) {
      int status = 0;
      ASSERT_EQ(waitpid(pid, &status, 0), pid);
      EXPECT_TRUE(ExitedWith(status, 0)) << status;
    }
    Writer w(corpus, kCrpOpenReadOnly);
    PAGEHANDLE h{};
    h.pageNumber = m_pages[0];
    w.T()->GetPage(0, &h);
    const Counts end = ReadCounts(h.pAddress);
    w.T()->ReleasePage(&h);
    EXPECT_EQ(end.total, start.total + 2 * commits);
    EXPECT_EQ(end.mine[0], start.mine[0] + commits);
    EXPECT_EQ(end.mine[1], start.mine[1] + commits);
    // Each writer's last three commits are on its own pages.
    for (uint32_t me = 0; me < 2; ++me) {
      for (uint32_t k = 0; k < 3; ++k) {
        const uint32_t i = commits - 3 + k;
        EXPECT_EQ(w.Read(m_pages[1 + me * 3 + i % 3]), i) << "writer " << me;
      }
    }
  }
}

}  // namespace
