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
      // As its users do: synced before a change it guards, not per record.
      if (i == 1 || i == 4) journal.Sync();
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

// Records wait in the file for Sync, which puts all of them on the disk at
// once and does nothing when there is nothing to put; a cut is synced before
// SetPos returns.
TEST_F(JournalFaults, RecordsAreSyncedTogetherAndCutsAtOnce) {
  CBackupFile journal;
  uint16_t n = kJournalNoFile;
  journal.Construct(Mask().c_str(), &n, 5, kFamily, kReplica);
  FileFaults faults("/USER.");
  const struct {
    const char* what;
    std::function<void()> step;
    std::vector<FileOp> ops;  // what reaches the file layer, in order
    bool unsynced;            // records wait for a sync afterwards
  } steps[] = {
      {"a record", [&] { journal.Write(kJournalTitle, 0, "t", 1); }, {FileOp::kWrite}, true},
      {"another", [&] { journal.Write(kJournalPage, 3, "page", 4); }, {FileOp::kWrite}, true},
      {"a sync", [&] { journal.Sync(); }, {FileOp::kSync}, false},
      {"a sync with nothing to do", [&] { journal.Sync(); }, {}, false},
      {"a record", [&] { journal.Write(kJournalPage, 4, "page", 4); }, {FileOp::kWrite}, true},
      {"a cut", [&] { journal.SetPos(CUDLong(kJournalHeadSize)); },
       {FileOp::kTruncate, FileOp::kSync}, false},
      {"a sync after the cut", [&] { journal.Sync(); }, {}, false},
  };
  for (const auto& s : steps) {
    SCOPED_TRACE(s.what);
    const size_t from = faults.Events().size();
    s.step();
    const std::vector<plat::FileEvent> events = faults.Events();
    std::vector<FileOp> ops;
    for (size_t i = from; i < events.size(); ++i) ops.push_back(events[i].op);
    EXPECT_EQ(ops, s.ops);
    EXPECT_EQ(journal.HasUnsynced(), s.unsynced);
  }
}

// A failed sync leaves the records it was to cover in doubt: a later sync
// may find nothing left to write and succeed without them being on the
// disk. Every later Sync fails until the journal is cut back to records
// known to be there.
TEST_F(JournalFaults, AfterAFailedSyncNothingIsReportedSyncedUntilTheDoubtIsCutOff) {
  const struct {
    const char* what;
    bool cutBelow;  // cut back to records synced before the failure
  } cases[] = {
      {"cut back to the synced records", true},
      {"cut back, but not far enough", false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    unlink(File().c_str());
    CBackupFile journal;
    uint16_t n = kJournalNoFile;
    journal.Construct(Mask().c_str(), &n, 5, kFamily, kReplica);
    journal.Write(kJournalTitle, 0, "a", 1);
    journal.Sync();
    const CUDLong synced = journal.GetPos();
    journal.Write(kJournalTitle, 0, "b", 1);
    const CUDLong middle = journal.GetPos();
    journal.Write(kJournalTitle, 0, "c", 1);
    {
      FileFaults faults("/USER.");
      faults.FailNth(FileOp::kSync, 1);
      EXPECT_THROW(journal.Sync(), CException);
    }
    // The disk works again; the doubt stays.
    EXPECT_THROW(journal.Sync(), CException);
    journal.SetPos(c.cutBelow ? synced : middle);
    journal.Write(kJournalTitle, 0, "d", 1);
    if (c.cutBelow) {
      EXPECT_NO_THROW(journal.Sync());
      EXPECT_FALSE(journal.HasUnsynced());
    } else {
      EXPECT_THROW(journal.Sync(), CException);
    }
  }
}

}  // namespace
