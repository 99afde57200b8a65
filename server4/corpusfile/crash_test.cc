// A commit that stops anywhere leaves the corpus as it was before the commit
// or as the commit leaves it, and nothing else, once the next opener has
// recovered it. The writer's changes and their commit run in a child process
// over a corpus kept aside; from the writer's first change on, the child is
// killed at a chosen write, sync or size change of the corpus folder (its
// files and the folder itself), or the file layer fails or tears that one
// and lets nothing later reach the disk, as a machine that stops does. The parent then opens the
// corpus (which rolls back the dead writer) and compares its pages with
// those of two runs of the same commit: one stopped just before it, one
// that finished it.
#include <gtest/gtest.h>
#include <unistd.h>

#include <signal.h>
#include <sys/wait.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <fstream>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "platform/file_fault.h"
#include "server4/corpusfile/corpusfileerrors.h"
#include "server4/corpusfile/writer_testutil.h"

namespace {

using namespace writer_test;
using plat::FileEvent;
using plat::FileFaults;
using plat::FileOp;

constexpr YELLOW_NAME kTestAddress = 41;
// The corpus folder and the files in it: the folder's own syncs count.
constexpr const char* kWatched = "/db";

// The commit under test, over a corpus of 16 pages: ten change, two are
// new, one is deleted, and a named address moves to a new page. The new
// pages' numbers go to `added`.
void Work(Writer& w, const std::vector<uint32_t>& pages, std::vector<uint32_t>* added) {
  for (uint32_t i = 0; i < 10; ++i) w.Change(pages[i], 2000 + i);
  added->push_back(w.NewPage(3000));
  added->push_back(w.NewPage(3001));
  w.Delete(pages[12]);
  w.T()->SetAddress(kTestAddress, added->back());
}

class Crash : public ::testing::Test {
 protected:
  void SetUp() override {
    try {
      m_pages = MakeCorpus(m_folder.Corpus(), 16);
    } catch (const CException& e) {
      FAIL() << e.GetMessage();
    }
    m_folder.Keep();
    m_original = Contents(m_folder.Corpus());
    const Bytes file = pagestore_test::FileBytes(m_folder.Corpus());
    m_users.assign(file.begin() + kPfPageSize, file.begin() + 2 * kPfPageSize);
    m_freed = {m_pages[12]};
    // Before: the work done, the commit not begun.
    ASSERT_TRUE(ExitedWith(InChild([&] {
                             Writer w(m_folder.Corpus(), kCrpOpenShared);
                             std::vector<uint32_t> added;
                             Work(w, m_pages, &added);
                             FILE* out = std::fopen(m_folder.Folder().Path("added").c_str(), "w");
                             for (uint32_t p : added) std::fprintf(out, "%u\n", p);
                             std::fclose(out);
                             return 0;
                           }),
                           0));
    m_before = Contents(m_folder.Corpus());
    FILE* in = std::fopen(m_folder.Folder().Path("added").c_str(), "r");
    ASSERT_NE(in, nullptr);
    for (unsigned p; std::fscanf(in, "%u", &p) == 1;) m_added.push_back(p);
    std::fclose(in);
    ASSERT_EQ(m_added.size(), 2u);
    // After: the commit finished, its file operations recorded.
    m_folder.Restore();
    ASSERT_TRUE(ExitedWith(InChild([&] {
                             Writer w(m_folder.Corpus(), kCrpOpenShared);
                             std::vector<uint32_t> added;
                             FileFaults faults(kWatched);
                             Work(w, m_pages, &added);
                             w.T()->Commit(nullptr, 0);
                             FILE* out = std::fopen(m_folder.Folder().Path("events").c_str(), "w");
                             for (const FileEvent& e : faults.Events()) {
                               std::fprintf(out, "%d %llu %llu %s\n", static_cast<int>(e.op),
                                            static_cast<unsigned long long>(e.offset),
                                            static_cast<unsigned long long>(e.length),
                                            e.path.c_str());
                             }
                             std::fclose(out);
                             return 0;
                           }),
                           0));
    m_after = Contents(m_folder.Corpus());
    ASSERT_NE(m_before, m_after);
    in = std::fopen(m_folder.Folder().Path("events").c_str(), "r");
    ASSERT_NE(in, nullptr);
    int op;
    unsigned long long offset, length;
    char path[4096];
    while (std::fscanf(in, "%d %llu %llu %4095s", &op, &offset, &length, path) == 4) {
      m_events.push_back({static_cast<FileOp>(op), path, {}, offset, length, 0});
    }
    std::fclose(in);
  }

  // How many operations of `op` the commit makes.
  uint64_t Count(FileOp op) const {
    return std::count_if(m_events.begin(), m_events.end(),
                         [&](const FileEvent& e) { return e.op == op; });
  }
  // The n-th event of `op` (from 1).
  const FileEvent& Nth(FileOp op, uint64_t n) const {
    for (const FileEvent& e : m_events) {
      if (e.op == op && --n == 0) return e;
    }
    return m_events.back();
  }
  // What the events are, for a failure's report.
  std::string Describe() const {
    std::string s;
    uint64_t counts[plat::kFileOpKinds] = {};
    for (const FileEvent& e : m_events) {
      s += std::string(plat::FileOpName(e.op)) + " #" +
           std::to_string(++counts[static_cast<int>(e.op)]) + " " +
           e.path.substr(e.path.find_last_of('/') + 1) + " @" + std::to_string(e.offset) + "+" +
           std::to_string(e.length) + "\n";
    }
    return s;
  }

  // The contents without the file's size and free list (FileData bytes 0-7
  // and the section's check value, in both copies).
  static Bytes WithoutFreeList(Bytes b) {
    for (uint32_t copy : {uint32_t{0}, uint32_t{kPfHeaderCopyOffset}}) {
      const uint32_t data = copy + kPfFileDataOffset;
      std::fill(b.begin() + data, b.begin() + data + 8, 0);
      std::fill(b.begin() + data + kPfFileDataSize - 2, b.begin() + data + kPfFileDataSize, 0);
    }
    return b;
  }

  // The contents without the file's size (FileData bytes 0-3 and the
  // section's check value, in both copies), which grows for new pages.
  static Bytes WithoutFileSize(Bytes b) {
    for (uint32_t copy : {uint32_t{0}, uint32_t{kPfHeaderCopyOffset}}) {
      const uint32_t data = copy + kPfFileDataOffset;
      std::fill(b.begin() + data, b.begin() + data + 4, 0);
      std::fill(b.begin() + data + kPfFileDataSize - 2, b.begin() + data + kPfFileDataSize, 0);
    }
    return b;
  }

  // The ranges of header bytes in which two contents differ.
  static std::string HeaderDifferences(const Bytes& a, const Bytes& b) {
    std::string s;
    for (uint32_t at = 0; at < kPfPageSize && at < a.size() && at < b.size();) {
      if (a[at] == b[at]) {
        ++at;
        continue;
      }
      uint32_t end = at;
      while (end < kPfPageSize && end < a.size() && end < b.size() && a[end] != b[end]) ++end;
      s += " " + std::to_string(at) + "-" + std::to_string(end - 1);
      at = end;
    }
    return s;
  }

  // Runs the commit in a child that `arm` prepares the fault seam for, then
  // opens the corpus as the next user does and checks it holds the state
  // before the commit or after it. The child is to end killed when
  // `killed`, else by _exit. Returns "before" or "after" (or "" on failure).
  // What the writer does after a failed commit.
  enum After {
    kStops,      // nothing: the machine stopped (no destructor runs)
    kRollsBack,  // rolls the transaction back, then closes the corpus
    kCloses,     // closes the corpus, whose transaction rolls itself back
  };

  // `beforeRecovery` runs once the writer has ended, before the next user.
  std::string RunAndRecover(const std::function<void(FileFaults&)>& arm, bool killed,
                            After after = kStops,
                            const std::function<void()>& beforeRecovery = {}) {
    m_folder.Restore();
    const int status = InChild([&] {
      Writer w(m_folder.Corpus(), kCrpOpenShared);
      std::vector<uint32_t> added;
      auto faults = std::make_unique<FileFaults>(kWatched);
      arm(*faults);
      try {
        Work(w, m_pages, &added);
        w.T()->Commit(nullptr, 0);
      } catch (const CException&) {
        if (after == kStops) _exit(faults->Struck() ? 7 : 8);
        faults.reset();
        if (after == kRollsBack) w.T()->Rollback(0);
        return 7;
      }
      if (after == kStops) _exit(faults->Struck() ? 9 : 10);
      return 9;
    });
    if (killed) {
      EXPECT_TRUE(Killed(status)) << status;
    } else {
      // The commit either reported the fault or the fault fell where a
      // failure is dropped (and the commit went on).
      EXPECT_TRUE(ExitedWith(status, 7) || ExitedWith(status, 9)) << status;
    }
    if (beforeRecovery) beforeRecovery();
    // The next user: opening rolls the dead writer back.
    try {
      Writer next(m_folder.Corpus(), kCrpOpenShared, "next");
    } catch (const CException& e) {
      ADD_FAILURE() << "the next opener failed: " << e.GetMessage();
      return "";
    }
    const Bytes now = Contents(m_folder.Corpus());
    // Pages allocated for the commit are unused when it did not happen.
    // A writer stopped while it was still changing pages may have left the
    // file as it was, or grown it for its new pages.
    std::vector<uint32_t> fromBefore = DifferentPages(now, m_before, m_added);
    if (!fromBefore.empty() &&
        DifferentPages(WithoutFileSize(now), WithoutFileSize(m_original), m_added).empty()) {
      fromBefore.clear();
    }
    const std::vector<uint32_t> fromAfter = DifferentPages(now, m_after);
    // Nobody is left registered. A rollback file stays behind only when the
    // writer stopped between dropping its number from the user table and
    // removing the file: nobody names it, and new ones take other names.
    const Bytes users = pagestore_test::FileBytes(m_folder.Corpus());
    for (uint32_t user = kUserFirst; user <= kUserLast; ++user) {
      const size_t name = size_t{kPfPageSize} + size_t{kUserTableOffset} +
                          size_t{kUserEntrySize} * user + size_t{kUserNameInEntry};
      EXPECT_EQ(users[name], 0) << "user " << user << " is still registered";
    }
    for (const std::string& name : m_folder.Files()) {
      if (IsRollbackFile(name)) ++m_orphans;
    }
    // The whole user table is as it was before the writer came: nobody
    // registered, the edit-control queue empty, no rollback file named.
    const Bytes table(users.begin() + kPfPageSize, users.begin() + 2 * kPfPageSize);
    EXPECT_TRUE(table == m_users) << "user-table bytes that differ:"
                                  << HeaderDifferences(table, m_users);
    if (fromBefore.empty()) {
      // A commit that reported success stands.
      EXPECT_FALSE(!killed && ExitedWith(status, 9))
          << "the commit reported success and was undone";
      return "before";
    }
    if (fromAfter.empty()) return "after";
    // Committed, and stopped before the pages it freed were back on the
    // free list: they stay out of use, and nothing else differs.
    if (DifferentPages(WithoutFreeList(now), WithoutFreeList(m_after), m_freed).empty()) {
      return "after, freed pages kept";
    }
    std::string differ;
    for (uint32_t p : fromBefore) differ += " " + std::to_string(p);
    differ += " from before, and";
    for (uint32_t p : fromAfter) differ += " " + std::to_string(p);
    ADD_FAILURE() << "the corpus is neither as before nor as after the commit: pages" << differ
                  << " from after\nheader bytes that differ from before:"
                  << HeaderDifferences(now, m_before) << "\n"
                  << Describe();
    return "";
  }

  CorpusFolder m_folder;
  std::vector<uint32_t> m_pages, m_added;
  std::vector<uint32_t> m_freed;  // the page the commit deletes
  int m_orphans = 0;              // rollback files left behind, named by nobody
  Bytes m_original;               // the corpus before the writer began
  Bytes m_users;                  // its user table then
  Bytes m_before, m_after;
  std::vector<FileEvent> m_events;
};

// The steps a crash is most likely to fall between, by name.
TEST_F(Crash, AWriterKilledAtAStepOfACommitLeavesBeforeOrAfter) {
  const std::string corpus = m_folder.Corpus();
  uint64_t firstPage = 0, pageWrites = 0, header = 0, writes = 0, lastSync = 0, syncs = 0;
  for (const FileEvent& e : m_events) {
    if (e.op == FileOp::kSync) {
      ++syncs;
      if (e.path == corpus) lastSync = syncs;
    }
    if (e.op != FileOp::kWrite) continue;
    ++writes;
    if (e.path != corpus) continue;
    if (e.offset >= 2 * kPfPageSize && e.length == kPfPageSize) {
      if (!firstPage) firstPage = writes;
      ++pageWrites;
    }
    if (e.offset == kPfTransDataOffset) header = writes;
  }
  ASSERT_GT(pageWrites, 10u) << Describe();
  ASSERT_GT(header, firstPage) << Describe();
  const struct {
    const char* name;
    FileOp op;
    uint64_t n;
    const char* outcome;
  } cases[] = {
      {"after the rollback file is written: at the first page", FileOp::kWrite, firstPage,
       "before"},
      {"midway through the pages", FileOp::kWrite, firstPage + pageWrites / 2, "before"},
      {"before the header's transaction data", FileOp::kWrite, header, "before"},
      {"at the corpus's last sync", FileOp::kSync, lastSync, nullptr},
      {"at the last write", FileOp::kWrite, writes, nullptr},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string outcome = RunAndRecover([&](FileFaults& f) { f.KillAtNth(c.op, c.n); }, true);
    if (c.outcome) {
      EXPECT_EQ(outcome, c.outcome);
    } else {
      EXPECT_FALSE(outcome.empty());
    }
  }
}

// Every write, sync and size change of the commit, in turn, as the place
// where the writer is killed.
TEST_F(Crash, AWriterKilledAtAnyOperationLeavesBeforeOrAfter) {
  int outcomes[3] = {};
  for (FileOp op : {FileOp::kWrite, FileOp::kSync, FileOp::kTruncate}) {
    for (uint64_t n = 1; n <= Count(op); ++n) {
      SCOPED_TRACE(std::string("killed at ") + plat::FileOpName(op) + " #" + std::to_string(n));
      const std::string outcome = RunAndRecover([&](FileFaults& f) { f.KillAtNth(op, n); }, true);
      if (outcome.empty()) return;  // one report is enough
      ++outcomes[outcome == "before" ? 0 : outcome == "after" ? 1 : 2];
    }
  }
  // Both outcomes occur: early crashes undo, late ones keep the commit.
  EXPECT_GT(outcomes[0], 0);
  EXPECT_GT(outcomes[1], 0);
  RecordProperty("after_freed_pages_kept", outcomes[2]);
  RecordProperty("orphaned_rollback_files", m_orphans);
}

// Every write and sync of the commit, in turn, failing or (a write) torn
// halfway: after which nothing more reaches the disk, or the writer, which
// sees the commit fail, rolls back or closes the corpus.
TEST_F(Crash, AnyFailedOrTornOperationLeavesBeforeOrAfter) {
  const struct {
    const char* name;
    FileOp op;
    bool tear;
    After after;
  } kinds[] = {
      {"failed write", FileOp::kWrite, false, kStops},
      {"torn write", FileOp::kWrite, true, kStops},
      {"failed sync", FileOp::kSync, false, kStops},
      {"failed write, the writer rolls back", FileOp::kWrite, false, kRollsBack},
      {"failed sync, the writer rolls back", FileOp::kSync, false, kRollsBack},
      {"failed write, the writer closes", FileOp::kWrite, false, kCloses},
      {"failed sync, the writer closes", FileOp::kSync, false, kCloses},
  };
  for (const auto& k : kinds) {
    for (uint64_t n = 1; n <= Count(k.op); ++n) {
      SCOPED_TRACE(std::string(k.name) + " #" + std::to_string(n));
      const uint64_t length = Nth(k.op, n).length;
      const std::string outcome = RunAndRecover(
          [&](FileFaults& f) {
            if (k.tear) {
              f.TearNthWrite(n, static_cast<size_t>(length / 2));
            } else {
              f.FailNth(k.op, n);
            }
            // A writer that lives on finds the disk working again.
            if (k.after == kStops) f.StopAfterFault();
          },
          false, k.after);
      if (outcome.empty()) return;
    }
  }
}

// The machine stops (the writer is killed at any write, sync or size change
// from its first change to the end of its commit) and what the rollback file
// had not synced is lost, whole or torn halfway, while every write of the
// corpus itself stays: the worst order the disk may choose. The rollback
// file must be synced before anything its records guard reaches the corpus.
TEST_F(Crash, AMachineStoppingLosesOnlyWhatTheRollbackFileHadNotSynced) {
  const auto isJournal = [](const std::string& p) {
    return IsRollbackFile(p.substr(p.find_last_of('/') + 1));
  };
  ASSERT_TRUE(std::any_of(m_events.begin(), m_events.end(), [&](const FileEvent& e) {
    return e.op == FileOp::kWrite && isJournal(e.path);
  })) << Describe();
  uint64_t counts[plat::kFileOpKinds] = {};
  int lostSome = 0;
  for (size_t k = 0; k < m_events.size(); ++k) {
    const FileEvent& at = m_events[k];
    const uint64_t n = ++counts[static_cast<int>(at.op)];
    if (at.op != FileOp::kWrite && at.op != FileOp::kSync && at.op != FileOp::kTruncate) continue;
    // The rollback file as the operations before the kill leave it: its
    // size, and the size its last sync put on the disk.
    std::string journal;
    uint64_t size = 0, synced = 0;
    for (size_t i = 0; i < k; ++i) {
      const FileEvent& e = m_events[i];
      if (!isJournal(e.path)) continue;
      if (journal != e.path) journal = e.path, size = synced = 0;
      if (e.op == FileOp::kWrite) size = std::max(size, e.offset + e.length);
      if (e.op == FileOp::kTruncate) size = e.offset;
      if (e.op == FileOp::kSync) synced = size;
    }
    for (bool torn : {false, true}) {
      SCOPED_TRACE(std::string("killed at ") + plat::FileOpName(at.op) + " #" + std::to_string(n) +
                   (torn ? ", unsynced tail torn" : ", unsynced tail lost"));
      const std::string outcome = RunAndRecover(
          [&](FileFaults& f) { f.KillAtNth(at.op, n); }, true, kStops,
          [&] {
            if (journal.empty() || size <= synced || access(journal.c_str(), F_OK) != 0) return;
            const uint64_t keep = torn ? synced + (size - synced) / 2 : synced;
            ASSERT_EQ(truncate(journal.c_str(), static_cast<off_t>(keep)), 0);
            ++lostSome;
          });
      if (outcome.empty()) return;  // one report is enough
    }
  }
  // The sweep did meet records that had not reached the disk.
  EXPECT_GT(lostSome, 0);
}

// A writer killed while its commit writes pages leaves them stamped above
// the file's change stamp; a rollback file cut short (damaged) cannot put
// all of them back. Nobody is committing then: the next opener meets such
// a page and reports the damage at once, instead of waiting for a commit
// that will never end (again at each of the opening's retries).
TEST_F(Crash, PagesARollbackFileCutShortLeavesAreDamageReportedAtOnce) {
  uint64_t header = 0, writes = 0;
  for (const FileEvent& e : m_events) {
    if (e.op != FileOp::kWrite) continue;
    ++writes;
    if (e.path == m_folder.Corpus() && e.offset == kPfTransDataOffset) header = writes;
  }
  ASSERT_GT(header, 0u) << Describe();
  for (const bool headOnly : {true, false}) {
    SCOPED_TRACE(headOnly ? "cut to its head" : "cut after its first record");
    m_folder.Restore();
    // Every page of the commit written, the header's stamp not yet.
    ASSERT_TRUE(Killed(InChild([&] {
      Writer w(m_folder.Corpus(), kCrpOpenShared);
      std::vector<uint32_t> added;
      FileFaults faults(kWatched);
      faults.KillAtNth(FileOp::kWrite, header);
      Work(w, m_pages, &added);
      w.T()->Commit(nullptr, 0);
      return 0;
    })));
    int journals = 0;
    for (const std::string& name : m_folder.Files()) {
      if (!IsRollbackFile(name)) continue;
      ++journals;
      const std::string path = m_folder.Db() + "/" + name;
      ASSERT_EQ(truncate(path.c_str(), headOnly ? 100 : 100 + 12 + 4096), 0);
    }
    ASSERT_EQ(journals, 1);
    // The next opener, in a child bounded in time.
    std::fflush(nullptr);
    const auto start = std::chrono::steady_clock::now();
    const pid_t child = fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
      int result = 1;
      try {
        Writer next(m_folder.Corpus(), kCrpOpenShared, "next");
        // Opened: the pages read so far were put back. Reading the
        // commit's pages must fail alike.
        for (uint32_t p : m_pages) next.Read(p);
        result = 2;
      } catch (const CException& e) {
        std::fprintf(stderr, "child: %s\n", e.GetMessage());
        result = e.GetType() == 1 && std::strstr(e.GetMessage(), "damaged") ? 0 : 3;
      }
      std::fflush(nullptr);
      _exit(result);
    }
    int status = 0;
    bool ended = false;
    while (!ended && std::chrono::steady_clock::now() - start < std::chrono::seconds(10)) {
      ended = waitpid(child, &status, WNOHANG) == child;
      if (!ended) usleep(20000);
    }
    if (!ended) {
      kill(child, SIGKILL);
      waitpid(child, &status, 0);
    }
    const auto took = std::chrono::duration_cast<std::chrono::milliseconds>(
        std::chrono::steady_clock::now() - start);
    EXPECT_TRUE(ended) << "the opening still waited after 10 s";
    EXPECT_TRUE(ExitedWith(status, 0)) << status;
    EXPECT_LT(took.count(), 3000);
  }
}

// A live writer whose commit fails after it wrote some of its pages puts
// them back with its rollback: a reader that met such a page meanwhile was
// waiting for that commit, and finds the page as its snapshot knew it once
// nobody commits any more, not a damaged file.
// The writer's rollback leaves the file's stamp where it was, so nothing
// else drops the reader's cached copy of the failed commit's page.
TEST_F(Crash, APageAFailedCommitPutsBackIsReadAgainNotReportedAsDamage) {
  uint64_t header = 0, writes = 0;
  for (const FileEvent& e : m_events) {
    if (e.op != FileOp::kWrite) continue;
    ++writes;
    if (e.path == m_folder.Corpus() && e.offset == kPfTransDataOffset) header = writes;
  }
  ASSERT_GT(header, 0u) << Describe();
  m_folder.Restore();
  // The writer in a child forked before anything of the corpus is open, so
  // that the two share no open file.
  int go[2], failed[2], done[2];
  ASSERT_EQ(pipe(go), 0);
  ASSERT_EQ(pipe(failed), 0);
  ASSERT_EQ(pipe(done), 0);
  std::fflush(nullptr);
  const pid_t child = fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    int result = 1;
    char c = 1;
    try {
      if (read(go[0], &c, 1) != 1) _exit(3);
      Writer w(m_folder.Corpus(), kCrpOpenShared);
      std::vector<uint32_t> added;
      {
        FileFaults faults(kWatched);
        faults.FailNth(FileOp::kWrite, header);
        Work(w, m_pages, &added);
        try {
          w.T()->Commit(nullptr, 0);
          result = 2;
        } catch (const CException&) {
        }
      }
      // Every changed page written, the header not: the reader goes on.
      if (write(failed[1], &c, 1) != 1) result = 3;
      if (read(done[0], &c, 1) != 1) result = 3;
      usleep(300000);
      w.T()->Rollback(0);
      if (result == 1) result = 0;
    } catch (const CException& e) {
      std::fprintf(stderr, "child: %s\n", e.GetMessage());
      result = 4;
    }
    std::fflush(nullptr);
    _exit(result);
  }
  Writer reader(m_folder.Corpus(), kCrpOpenShared, "reader");
  const uint32_t before = reader.Read(m_pages[15]);
  char c = 0;
  ASSERT_EQ(write(go[1], &c, 1), 1);
  ASSERT_EQ(read(failed[0], &c, 1), 1);
  ASSERT_EQ(write(done[1], &c, 1), 1);
  uint32_t value = 0;
  int type = 0;
  std::string message;
  try {
    value = reader.Read(m_pages[0]);
  } catch (const CException& e) {
    type = e.GetType();
    message = e.GetMessage();
  }
  int status = 0;
  ASSERT_EQ(waitpid(child, &status, 0), child);
  EXPECT_TRUE(ExitedWith(status, 0)) << status;
  EXPECT_EQ(type, 0) << message;
  EXPECT_NE(value, 2000u) << "a page of the commit that did not stand";
  EXPECT_EQ(reader.Read(m_pages[15]), before);
  for (int fd : {go[0], go[1], failed[0], failed[1], done[0], done[1]}) close(fd);
}

}  // namespace

namespace {

using namespace writer_test;

// The free list of the corpus as the file holds it, head first.
std::vector<uint32_t> FreeList(const std::string& corpus) {
  const Bytes bytes = pagestore_test::FileBytes(corpus);
  std::vector<uint32_t> list;
  uint32_t p = DecodeFixed32(bytes.data() + kPfFileDataOffset + kFileDataFreeList);
  while (p != 0 && (p + 1) * size_t{kPfPageSize} <= bytes.size() && list.size() < 1000) {
    list.push_back(p);
    p = DecodeFixed32(bytes.data() + p * size_t{kPfPageSize} + kFreePageNext);
  }
  return list;
}

// A writer takes pages off the free list outside any rollback: killed
// before its commit stands (before the commit, or at any write of it), its
// recovery gives them back, so that every page is again in use or on the
// list and the file has the size it had. A page the commit freed reaches
// the list once the commit stands, and so does it when the writer dies
// then, but for one kill point (between cutting the journal and naming the
// page in it).
TEST(FreeListPages, PagesAKilledWriterTookFromTheFreeListGoBack) {
  CorpusFolder folder("3000");
  std::vector<uint32_t> pages;
  try {
    pages = MakeCorpus(folder.Corpus(), 8);
    Writer w(folder.Corpus(), kCrpOpenShared);
    for (size_t i : {2, 3, 4}) w.Delete(pages[i]);
    w.Commit();
  } catch (const CException& e) {
    FAIL() << e.GetMessage();
  }
  const std::vector<uint32_t> listed = FreeList(folder.Corpus());
  ASSERT_EQ(listed.size(), 3u);
  const uintmax_t size = std::filesystem::file_size(folder.Corpus());
  folder.Keep();
  // The writer's work: two pages off the list, one page changed, commit.
  auto work = [&](uint64_t killAt) {
    Writer w(folder.Corpus(), kCrpOpenShared);
    std::unique_ptr<FileFaults> faults;
    if (killAt) {
      faults = std::make_unique<FileFaults>(folder.Db());
      faults->KillAtNth(FileOp::kWrite, killAt);
    }
    w.NewPage(7001);
    w.NewPage(7002);
    w.Change(pages[0], 7003);
    w.Delete(pages[6]);
    if (!killAt) kill(getpid(), SIGKILL);
    w.T()->Commit(nullptr, 0);
    return 0;
  };
  int freedLost = 0;
  for (uint64_t killAt = 0; killAt < 40; ++killAt) {
    SCOPED_TRACE("killed at write " + std::to_string(killAt));
    folder.Restore();
    const int status = InChild([&] { return work(killAt); });
    if (killAt && ExitedWith(status, 0)) break;  // past the commit's last write
    ASSERT_LT(killAt, 39u) << "the commit makes more writes than the loop tries";
    ASSERT_TRUE(Killed(status)) << status;
    try {
      Writer next(folder.Corpus(), kCrpOpenShared, "next");
      const uint32_t first = next.Read(pages[0]);
      std::vector<uint32_t> now = FreeList(folder.Corpus());
      if (first == 7003) {
        // The commit stood: the list's first two pages are in use.
        // The commit stood: the list's first two pages are in use, and the
        // page it freed is listed, but for a writer killed just as it
        // names that page in its journal, once the journal is cut.
        std::vector<uint32_t> expected(listed.begin() + 2, listed.end());
        expected.push_back(pages[6]);
        std::sort(now.begin(), now.end());
        std::sort(expected.begin(), expected.end());
        if (now != expected && std::find(now.begin(), now.end(), pages[6]) == now.end()) {
          ++freedLost;
          expected.erase(std::find(expected.begin(), expected.end(), pages[6]));
        }
        EXPECT_EQ(now, expected);
      } else {
        EXPECT_EQ(first, 1000u);
        std::vector<uint32_t> expected = listed;
        std::sort(now.begin(), now.end());
        std::sort(expected.begin(), expected.end());
        EXPECT_EQ(now, expected);
      }
      EXPECT_EQ(std::filesystem::file_size(folder.Corpus()), size);
    } catch (const CException& e) {
      ADD_FAILURE() << e.GetMessage();
    }
  }
  EXPECT_EQ(freedLost, 0) << "kill points that lose a page the commit freed";
}

// The pages a writer took off the free list go back however its end is
// cut short: its own rollback killed at any write, or the recovery of the
// killed writer killed at any write (and then recovered again). Every
// page is again in use or on the list, and the file has its size.
TEST(FreeListPages, PagesGoBackWhereverARollbackOrARecoveryIsKilled) {
  CorpusFolder folder("3000");
  std::vector<uint32_t> pages;
  try {
    pages = MakeCorpus(folder.Corpus(), 8);
    Writer w(folder.Corpus(), kCrpOpenShared);
    for (size_t i : {2, 3, 4}) w.Delete(pages[i]);
    w.Commit();
  } catch (const CException& e) {
    FAIL() << e.GetMessage();
  }
  std::vector<uint32_t> listed = FreeList(folder.Corpus());
  std::sort(listed.begin(), listed.end());
  ASSERT_EQ(listed.size(), 3u);
  const uintmax_t size = std::filesystem::file_size(folder.Corpus());
  folder.Keep();
  // The three pages of the list taken, one from the end, one page changed.
  auto work = [&](Writer& w) {
    w.NewPage(7001);
    w.NewPage(7002);
    w.NewPage(7003);
    w.NewPage(7004);
    w.Change(pages[0], 7005);
  };
  auto check = [&] {
    try {
      Writer next(folder.Corpus(), kCrpOpenShared, "next");
      EXPECT_EQ(next.Read(pages[0]), 1000u);
      std::vector<uint32_t> now = FreeList(folder.Corpus());
      std::sort(now.begin(), now.end());
      EXPECT_EQ(now, listed);
      // The page count (a kill between a FileData write and the file's new
      // size may leave bytes past it, which the next page taken reuses).
      const Bytes bytes = pagestore_test::FileBytes(folder.Corpus());
      EXPECT_EQ(
          DecodeFixed32(bytes.data() + kPfFileDataOffset + kFileDataSize) * uintmax_t{kPfPageSize},
          size);
    } catch (const CException& e) {
      ADD_FAILURE() << e.GetMessage();
    }
  };
  for (const bool recovery : {false, true}) {
    bool ended = false;
    for (uint64_t killAt = 1; killAt < 100 && !ended; ++killAt) {
      SCOPED_TRACE(std::string(recovery ? "recovery" : "rollback") + " killed at write " +
                   std::to_string(killAt));
      folder.Restore();
      int status = 0;
      if (recovery) {
        ASSERT_TRUE(Killed(InChild([&] {
          Writer w(folder.Corpus(), kCrpOpenShared);
          work(w);
          kill(getpid(), SIGKILL);
          return 0;
        })));
        status = InChild([&] {
          FileFaults faults(folder.Db());
          faults.KillAtNth(FileOp::kWrite, killAt);
          Writer next(folder.Corpus(), kCrpOpenShared, "recoverer");
          return 0;
        });
      } else {
        status = InChild([&] {
          Writer w(folder.Corpus(), kCrpOpenShared);
          work(w);
          FileFaults faults(folder.Db());
          faults.KillAtNth(FileOp::kWrite, killAt);
          w.T()->Rollback(0);
          return 0;
        });
      }
      ended = ExitedWith(status, 0);
      ASSERT_TRUE(ended || Killed(status)) << status;
      ASSERT_LT(killAt, 99u) << "more writes than the loop tries";
      check();
    }
  }
}

// An inner level that throws its content away gives its pages back as it
// lets edit control go, not with the outermost end: a writer killed after
// it, or at any write of it, leaves every page in use or on the list.
TEST(FreeListPages, PagesAnInnerLevelThrewAwayGoBackWithIt) {
  CorpusFolder folder("3000");
  std::vector<uint32_t> pages;
  try {
    pages = MakeCorpus(folder.Corpus(), 8);
    Writer w(folder.Corpus(), kCrpOpenShared);
    for (size_t i : {2, 3, 4}) w.Delete(pages[i]);
    w.Commit();
  } catch (const CException& e) {
    FAIL() << e.GetMessage();
  }
  std::vector<uint32_t> listed = FreeList(folder.Corpus());
  std::sort(listed.begin(), listed.end());
  const uintmax_t size = std::filesystem::file_size(folder.Corpus());
  folder.Keep();
  int lost = 0;
  bool ended = false;
  for (uint64_t killAt = 0; killAt < 100 && !ended; ++killAt) {
    SCOPED_TRACE("killed at write " + std::to_string(killAt));
    folder.Restore();
    const int status = InChild([&] {
      Writer w(folder.Corpus(), kCrpOpenShared);
      w.T()->StartSubTransaction();
      for (uint32_t v : {7001, 7002, 7003, 7004}) w.NewPage(v);
      w.Change(pages[0], 7005);
      std::unique_ptr<FileFaults> faults;
      if (killAt) {
        faults = std::make_unique<FileFaults>(folder.Db());
        faults->KillAtNth(FileOp::kWrite, killAt);
      }
      w.T()->Rollback(0);
      faults.reset();
      if (killAt) return 0;
      // The outer level goes on; the writer dies before it ends.
      kill(getpid(), SIGKILL);
      return 0;
    });
    ended = ExitedWith(status, 0);
    ASSERT_TRUE(ended || Killed(status)) << status;
    ASSERT_LT(killAt, 99u) << "more writes than the loop tries";
    try {
      Writer next(folder.Corpus(), kCrpOpenShared, "next");
      EXPECT_EQ(next.Read(pages[0]), 1000u);
      std::vector<uint32_t> now = FreeList(folder.Corpus());
      std::sort(now.begin(), now.end());
      const Bytes bytes = pagestore_test::FileBytes(folder.Corpus());
      const uintmax_t counted =
          DecodeFixed32(bytes.data() + kPfFileDataOffset + kFileDataSize) * uintmax_t{kPfPageSize};
      if (now != listed) ++lost;
      EXPECT_EQ(now, listed);
      EXPECT_EQ(counted, size);
    } catch (const CException& e) {
      ADD_FAILURE() << e.GetMessage();
    }
  }
  EXPECT_EQ(lost, 0) << "kill points that lose a page the inner level took";
}

// Rollback files that writers which died left without a user entry naming
// them (killed between making a journal and naming it, or between dropping
// its name and removing it) go with the next opener, even when every
// number is taken; a journal a live task owns, and a file that is no
// journal of this corpus, stay.
TEST(LeftoverJournals, TheNextOpenerRemovesThoseNobodyOwns) {
  CorpusFolder folder("3000");
  std::vector<uint32_t> pages;
  try {
    pages = MakeCorpus(folder.Corpus(), 4);
  } catch (const CException& e) {
    FAIL() << e.GetMessage();
  }
  constexpr uint16_t kDeadUser = 7;
  char mask[4096];
  uint32_t family[2], replica[2];
  {
    Writer reader(folder.Corpus(), kCrpOpenReadOnly);
    reader.View()->RollbackMaskPath(mask, sizeof mask);
    reader.View()->GetCorpusFamilyID(family);
    reader.View()->GetReplicaID(replica);
  }
  // Every number taken by journals of a process that died.
  ASSERT_TRUE(ExitedWith(InChild([&] {
                           for (int i = 0; i <= kJournalMaxNumber; ++i) {
                             auto* journal = new CBackupFile;  // never deleted: the process dies
                             uint16_t number = kJournalNoFile;
                             journal->Construct(mask, &number, kDeadUser, family, replica);
                           }
                           _exit(0);
                           return 0;
                         }),
                         0));
  const std::vector<std::string> made = folder.Files();
  ASSERT_EQ(std::count_if(made.begin(), made.end(), IsRollbackFile), kJournalMaxNumber + 1);
  const std::string path = folder.Db() + "/DOCS.254";
  std::filesystem::remove(path);
  { std::ofstream(path) << "not a journal, though named like one\n"; }
  // One of them owned again by this task.
  CBackupFile owned;
  uint16_t number = 253;
  owned.Construct(mask, &number, kDeadUser, family, replica);

  Writer w(folder.Corpus(), kCrpOpenShared);
  try {
    w.Change(pages[0], 4242);
    w.Commit();
  } catch (const CException& e) {
    FAIL() << "the writer could not commit: " << e.GetMessage();
  }
  EXPECT_EQ(w.Read(pages[0]), 4242u);
  std::vector<std::string> left;
  for (const std::string& name : folder.Files()) {
    if (IsRollbackFile(name)) left.push_back(name);
  }
  EXPECT_EQ(left, (std::vector<std::string>{"DOCS.253", "DOCS.254"}));
}

}  // namespace
