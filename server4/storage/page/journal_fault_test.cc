// The journal under file faults: a user's journal is made, written and cut
// back with the n-th write, sync or size change failing, or the n-th write
// torn and nothing reaching the disk after it. Each failure is reported, and
// the journal a recovering task then finds holds exactly the records whose
// writing was reported done (less those cut back), whole.
#include <gtest/gtest.h>
#include <unistd.h>

#include <functional>
#include <string>
#include <vector>

#include "platform/file_fault.h"
#include "server4/storage/page/journal.h"
#include "server4/storage/page/pagestore_testutil.h"
#include "server4/storage/storageerrors.h"

namespace {

using namespace pagestore_test;
using Bytes = std::vector<unsigned char>;
using plat::FileFaults;
using plat::FileOp;

const uint32_t kFamily[2] = {0x13572468, 0x24681357};
const uint32_t kReplica[2] = {0x0000AAAA, 0x0000BBBB};

struct Record {
  uint16_t kind;
  uint32_t page;
  Bytes data;
  bool operator==(const Record&) const = default;
};

class Collector : public CBackupReadCallback {
 public:
  uint16_t RollbackLogged(uint16_t kind, uint32_t page, unsigned char* data,
                          uint16_t length) override {
    records.push_back({kind, page, Bytes(data, data + length)});
    return 1;
  }
  std::vector<Record> records;
};

class JournalFaults : public ::testing::Test {
 protected:
  std::string Mask() const { return m_folder.Path("USER.???"); }
  std::string File() const { return m_folder.Path("USER.000"); }

  // Makes the journal, writes four records, cuts the last two back and
  // writes one more. `done` gets each record once its writing returned;
  // `number` the journal's number once it exists; `cutting` is true while
  // the cut runs; `pending` the record being written.
  void Work(std::vector<Record>* done, uint16_t* number, bool* cutting, Record* pending) {
    const std::vector<Record> records = {
        {kJournalPage, 2, Bytes(kJournalMaxData, 0x21)},
        {kJournalTransData, 0, Bytes(1024, 0x42)},
        {kJournalFirstLock, 0, Bytes{1, 2, 3}},
        {kJournalPage, 9, Bytes(kJournalMaxData, 0x63)},
        {kJournalTitle, 0, Bytes(144, 0x7E)},
    };
    CBackupFile journal;
    uint16_t n = kJournalNoFile;
    journal.Construct(Mask().c_str(), &n, 5, kFamily, kReplica);
    *number = n;
    CUDLong mark;
    for (size_t i = 0; i < records.size(); ++i) {
      if (i == 2) mark = journal.GetPos();
      if (i == 4) {
        *cutting = true;
        journal.SetPos(mark);
        *cutting = false;
        done->resize(2);
      }
      const Record& r = records[i];
      *pending = r;
      journal.Write(r.kind, r.page, r.data.data(), static_cast<uint16_t>(r.data.size()));
      done->push_back(r);
    }
  }

  // What a task recovering the user finds in its journal.
  std::vector<Record> Found(uint16_t number) {
    CBackupFile journal;
    journal.Construct(Mask().c_str(), &number, 5, kFamily, kReplica);
    Collector got;
    journal.Read(CUDLong(kJournalHeadSize), &got, 0, 0xFFFF);
    return got.records;
  }

  template <typename Arm>
  void RunFaulted(Arm arm) {
    unlink(File().c_str());
    std::vector<Record> done;
    uint16_t number = kJournalNoFile;
    bool raised = false, cutting = false;
    Record pending{};
    {
      FileFaults faults("/USER.");
      arm(faults);
      try {
        Work(&done, &number, &cutting, &pending);
      } catch (const CException&) {
        raised = true;
      }
      ASSERT_TRUE(faults.Struck());
    }
    EXPECT_TRUE(raised);
    if (number == kJournalNoFile) {
      // A journal that could not be made whole is not left behind.
      EXPECT_NE(access(File().c_str(), F_OK), 0);
      return;
    }
    std::vector<Record> found;
    ASSERT_NO_THROW(found = Found(number));
    // No record is found in part, and none that was reported done is
    // missing. A record whose writing failed may still be there whole when
    // nothing could cut it off: it guards a change never made, and
    // replaying it writes back what is there. A cut that failed may have
    // reached the file or not: its records guard changes already undone.
    if (cutting && found.size() == 2) done.resize(2);
    if (!cutting && found.size() == done.size() + 1) done.push_back(pending);
    EXPECT_EQ(found, done);
  }

  uint64_t Count(FileOp op) {
    unlink(File().c_str());
    FileFaults faults("/USER.");
    std::vector<Record> done;
    uint16_t number;
    bool cutting = false;
    Record pending;
    Work(&done, &number, &cutting, &pending);
    return faults.Count(op);
  }

  ScratchFolder m_folder;
  StartedCache m_cache{m_folder};
};

TEST_F(JournalFaults, EveryFailureIsReportedAndTheJournalKeepsWhatWasDone) {
  for (FileOp op : {FileOp::kWrite, FileOp::kSync, FileOp::kTruncate}) {
    const uint64_t count = Count(op);
    ASSERT_GT(count, 0u);
    for (uint64_t n = 1; n <= count; ++n) {
      for (bool stop : {false, true}) {
        SCOPED_TRACE(std::string(plat::FileOpName(op)) + " " + std::to_string(n) +
                     (stop ? ", then nothing more" : ""));
        RunFaulted([&](FileFaults& faults) {
          faults.FailNth(op, n, ENOSPC);
          if (stop) faults.StopAfterFault();
        });
        if (HasFatalFailure()) return;
      }
    }
  }
}

TEST_F(JournalFaults, ATornRecordIsNeverReplayed) {
  const uint64_t writes = Count(FileOp::kWrite);
  for (uint64_t n = 1; n <= writes; ++n) {
    for (size_t keep : {size_t{0}, size_t{5}, size_t{kJournalRecordHead},
                        size_t{kJournalRecordHead + 1}, size_t{kJournalRecordHead + 143}}) {
      SCOPED_TRACE("write " + std::to_string(n) + " keeps " + std::to_string(keep));
      RunFaulted([&](FileFaults& faults) {
        faults.TearNthWrite(n, keep);
        faults.StopAfterFault();
      });
      if (HasFatalFailure()) return;
    }
  }
}

// The record is synced before Write returns, which is what lets its caller
// change what it guards; cutting back is synced before SetPos returns.
TEST_F(JournalFaults, EachRecordAndEachCutIsSyncedBeforeItIsReportedDone) {
  CBackupFile journal;
  uint16_t n = kJournalNoFile;
  journal.Construct(Mask().c_str(), &n, 5, kFamily, kReplica);
  FileFaults faults("/USER.");
  const struct {
    const char* what;
    std::function<void()> step;
    FileOp change;
  } steps[] = {
      {"a record", [&] { journal.Write(kJournalTitle, 0, "t", 1); }, FileOp::kWrite},
      {"another", [&] { journal.Write(kJournalPage, 3, "page", 4); }, FileOp::kWrite},
      {"a cut", [&] { journal.SetPos(CUDLong(kJournalHeadSize)); }, FileOp::kTruncate},
  };
  for (const auto& s : steps) {
    SCOPED_TRACE(s.what);
    const size_t from = faults.Events().size();
    s.step();
    const std::vector<plat::FileEvent> events = faults.Events();
    ASSERT_GE(events.size(), from + 2);
    EXPECT_EQ(events[events.size() - 2].op, s.change);
    EXPECT_EQ(events.back().op, FileOp::kSync);
  }
}

}  // namespace
