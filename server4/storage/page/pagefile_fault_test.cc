// The page file and its journal under file faults: a unit of work (changes at
// two levels, one level rolled back, a flush, the commit) is run again and
// again with the n-th read, write, sync, lock or size change failing, or the
// n-th write torn and nothing reaching the disk after it. Every failure must
// be reported, and replaying the journal must give back the file as the last
// commit left it.
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstring>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "platform/file_fault.h"
#include "server4/storage/page/journal.h"
#include "server4/storage/page/pagefile.h"
#include "server4/storage/page/pagestore_testutil.h"

namespace {

using namespace pagestore_test;
using Bytes = std::vector<unsigned char>;
using plat::FileEvent;
using plat::FileFaults;
using plat::FileOp;

const uint32_t kFamily[2] = {0x0BADF00D, 0x00C0FFEE};
const uint16_t kUser = 3;
constexpr uint32_t kPages = 6;

Bytes FileBytes(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return Bytes(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

void PutBytes(const std::string& path, const Bytes& bytes) {
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out.write(reinterpret_cast<const char*>(bytes.data()),
            static_cast<std::streamsize>(bytes.size()));
}

class Replayer : public CBackupReadCallback {
 public:
  explicit Replayer(PageFile* file) : m_pFile(file) {}
  uint16_t RollbackLogged(uint16_t kind, uint32_t page, unsigned char* data,
                          uint16_t length) override {
    return static_cast<uint16_t>(m_pFile->ReadBackup(kind, page, data, length));
  }

 private:
  PageFile* m_pFile;
};

// How far a run of the unit of work came.
enum class Stage { kWorking, kCommitting, kCommitted };

class PageFileFaults : public ::testing::TestWithParam<bool> {
 protected:
  void SetUp() override {
    m_protection.mode = GetParam() ? 3 : 0;
    m_protection.passPhrase = "pw";
    {
      PageFile f;
      f.Construct(Corpus().c_str(), kCrpOpenCreate, kPfFileTypeCorpus, "Fault loops", kFamily,
                  nullptr, &m_protection);
      f.SetDescOK();
    }
    m_protection.mode = 0;
    {
      PageFile f;
      Open(f);
      f.SetSize(CUDLong(kPages * kPfPageSize));
      for (uint32_t page = 2; page < kPages; ++page) {
        PAGEHANDLE h{};
        h.hPage = _VMPAlloc(0);
        h.pageNumber = page;
        h.pAddress = _VMPLock(h.hPage);
        for (uint32_t i = 0; i < kPfPageSize; ++i)
          h.pAddress[i] = static_cast<unsigned char>(page * 7 + i);
        f.WritePage(&h);
        f.releasePage(&h);
      }
    }
    CBackupFile journal;
    uint16_t number = kJournalNoFile;
    journal.Construct(Mask().c_str(), &number, kUser, kFamily, kFamily);
    ASSERT_EQ(number, 0);
    m_base = FileBytes(Corpus());
    m_baseJournal = FileBytes(Journal());
    Stage stage = Stage::kWorking;
    Work(&stage);
    ASSERT_EQ(stage, Stage::kCommitted);
    m_committed = FileBytes(Corpus());
    ASSERT_NE(m_committed, m_base);
  }

  std::string Corpus() const { return m_folder.Path("DOCS.CRP"); }
  std::string Mask() const { return m_folder.Path("DOCS.???"); }
  std::string Journal() const { return m_folder.Path("DOCS.000"); }
  void Open(PageFile& f) {
    f.Construct(Corpus().c_str(), kCrpOpenShared, kPfFileTypeCorpus, nullptr, nullptr, nullptr,
                &m_protection);
  }
  void Restart() {
    PutBytes(Corpus(), m_base);
    PutBytes(Journal(), m_baseJournal);
  }

  static void ChangePage(PageFile& f, CBackupFile& journal, uint32_t page, unsigned char value) {
    PAGEHANDLE h{};
    h.pageNumber = page;
    f.getPage(1, &h, &journal);
    std::memset(h.pAddress + 16, value, 600);
    // The page's record waits in the journal until a sync, which must come
    // before the page reaches the file.
    journal.Sync();
    f.WritePage(&h);
    f.releasePage(&h);
  }

  // The unit of work: changes at a first level, a nested level rolled back,
  // another nested level kept, the page file flushed, and the commit, which
  // empties the journal.
  void Work(Stage* stage) {
    PageFile f;
    Open(f);
    CBackupFile journal;
    uint16_t number = 0;
    journal.Construct(Mask().c_str(), &number, kUser, kFamily, kFamily);
    ChangePage(f, journal, 2, 0x11);
    unsigned char trans[kPfTransDataSize];
    f.getTransData(trans);
    trans[10] ^= 0xFF;
    f.SetTransData(trans, &journal);

    const CUDLong level = journal.GetPos();
    ChangePage(f, journal, 3, 0x22);
    unsigned char title[kPfTitleSize];
    f.GetTitle(title);
    std::memcpy(title, "Rolled back", 11);
    f.SetTitle(title, &journal);
    Replayer undo(&f);
    journal.Read(level, &undo, 0, kJournalFirstLock - 1);
    journal.SetPos(level);

    // A page held without write intent, logged just before it is written.
    PAGEHANDLE h{};
    h.pageNumber = 4;
    f.getPage(0, &h, nullptr);
    f.PrepareWritePage(&h, &journal);
    h.pAddress[50] ^= 0xFF;
    f.WritePage(&h);
    f.releasePage(&h);
    unsigned char data[kPfFileDataSize];
    f.GetFileData(data);
    data[0] ^= 0x5A;
    f.SetFileData(data, &journal);

    f.Flush();
    *stage = Stage::kCommitting;
    journal.SetPos(CUDLong(kJournalHeadSize));
    *stage = Stage::kCommitted;
  }

  // What a user finding the journal of one that stopped does: replays it onto
  // the page file and empties it.
  void Recover() {
    PageFile f;
    Open(f);
    CBackupFile journal;
    uint16_t number = 0;
    journal.Construct(Mask().c_str(), &number, kUser, kFamily, kFamily);
    Replayer replay(&f);
    journal.Read(CUDLong(kJournalHeadSize), &replay, 0, kJournalFirstLock - 1);
    f.Flush();
    journal.SetPos(CUDLong(kJournalHeadSize));
  }

  // Runs the unit of work with the faults `arm` plans; checks what it
  // reported and what recovery leaves.
  template <typename Arm>
  void RunFaulted(FileOp op, Arm arm) {
    Restart();
    Stage stage = Stage::kWorking;
    bool raised = false, struck = false;
    {
      FileFaults faults("/DOCS.");
      arm(faults);
      try {
        Work(&stage);
      } catch (const CException&) {
        raised = true;
      }
      struck = faults.Struck();
    }
    ASSERT_TRUE(struck);
    // Reads and locks are retried; a change that did not reach the file is
    // always reported.
    if (op != FileOp::kRead && op != FileOp::kLock) {
      EXPECT_TRUE(raised);
    }
    if (!raised) {
      EXPECT_EQ(stage, Stage::kCommitted);
    }
    ASSERT_NO_THROW(Recover());
    const Bytes after = FileBytes(Corpus());
    if (stage == Stage::kWorking) {
      EXPECT_TRUE(after == m_base) << "the unit of work stopped before its commit";
    } else if (stage == Stage::kCommitting) {
      // A commit whose own step failed may stand or not, but whole.
      EXPECT_TRUE(after == m_base || after == m_committed);
    } else {
      EXPECT_TRUE(after == m_committed);
    }
  }

  // Watched operations of each kind in an undisturbed run.
  std::vector<uint64_t> Counts() {
    Restart();
    FileFaults faults("/DOCS.");
    Stage stage = Stage::kWorking;
    Work(&stage);
    std::vector<uint64_t> counts;
    for (int k = 0; k < plat::kFileOpKinds; ++k)
      counts.push_back(faults.Count(static_cast<FileOp>(k)));
    return counts;
  }

  ScratchFolder m_folder;
  StartedCache m_cache{m_folder, 3000, {{"TimeoutMilliseconds", "0"}}};
  ENCRYPTIONINFO m_protection;
  Bytes m_base, m_baseJournal, m_committed;
};

TEST_P(PageFileFaults, EveryFailedOperationIsReportedAndReplayGivesTheLastCommit) {
  const std::vector<uint64_t> counts = Counts();
  for (FileOp op :
       {FileOp::kRead, FileOp::kWrite, FileOp::kSync, FileOp::kLock, FileOp::kTruncate}) {
    ASSERT_GT(counts[static_cast<int>(op)], 0u) << plat::FileOpName(op);
    for (uint64_t n = 1; n <= counts[static_cast<int>(op)]; ++n) {
      for (bool stop : {false, true}) {
        SCOPED_TRACE(std::string(plat::FileOpName(op)) + " " + std::to_string(n) +
                     (stop ? ", then nothing more" : ""));
        RunFaulted(op, [&](FileFaults& faults) {
          faults.FailNth(op, n);
          if (stop) faults.StopAfterFault();
        });
        if (HasFatalFailure()) return;
      }
    }
  }
}

TEST_P(PageFileFaults, ATornLastWriteIsUndoneByReplay) {
  const uint64_t writes = Counts()[static_cast<int>(FileOp::kWrite)];
  for (uint64_t n = 1; n <= writes; ++n) {
    for (size_t keep : {size_t{1}, size_t{kJournalRecordHead + 2}, size_t{2048}}) {
      SCOPED_TRACE("write " + std::to_string(n) + " keeps " + std::to_string(keep));
      RunFaulted(FileOp::kWrite, [&](FileFaults& faults) {
        faults.TearNthWrite(n, keep);
        faults.StopAfterFault();
      });
      if (HasFatalFailure()) return;
    }
  }
}

// The order that makes the above hold: each journal record is on the disk
// before the change it guards reaches the page file, and the page file is on
// the disk before the commit empties the journal.
TEST_P(PageFileFaults, EachRecordIsSyncedBeforeItsChangeAndTheFileBeforeTheCommit) {
  Restart();
  FileFaults faults("/DOCS.");
  Stage stage = Stage::kWorking;
  Work(&stage);
  const std::vector<FileEvent> events = faults.Events();
  bool journalUnsynced = false, corpusUnsynced = false;
  int corpusWrites = 0, commits = 0;
  for (const FileEvent& e : events) {
    const bool journal = e.path == Journal();
    SCOPED_TRACE(std::string(plat::FileOpName(e.op)) + " of " + e.path + " at " +
                 std::to_string(e.offset));
    if (e.op == FileOp::kWrite && journal) journalUnsynced = true;
    if (e.op == FileOp::kSync && journal) journalUnsynced = false;
    if (e.op == FileOp::kWrite && !journal) {
      EXPECT_FALSE(journalUnsynced)
          << "a change reached the page file before its record was synced";
      corpusUnsynced = true;
      ++corpusWrites;
    }
    if (e.op == FileOp::kSync && !journal) corpusUnsynced = false;
    if (e.op == FileOp::kTruncate && journal && e.offset == kJournalHeadSize) {
      EXPECT_FALSE(corpusUnsynced) << "the commit came before the page file was synced";
      ++commits;
    }
  }
  EXPECT_FALSE(journalUnsynced);
  EXPECT_GT(corpusWrites, 0);
  EXPECT_EQ(commits, 1);
}

INSTANTIATE_TEST_SUITE_P(Clear, PageFileFaults, ::testing::Values(false));
INSTANTIATE_TEST_SUITE_P(Enciphered, PageFileFaults, ::testing::Values(true));

}  // namespace
