// A writer killed with SIGKILL at random moments of a loop of blob writes,
// frees and commits, the file reopened after each kill: what the last
// commit holds is there with its exact bytes, nothing of an unfinished
// commit is left (the fixture's checker finds no page or block that nothing
// owns), and the next writer goes on from there. The writer keeps the list
// of its live records in a blob of its own under a named root address, so
// that what a commit holds is read from the file itself.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <cstring>
#include <fstream>
#include <iterator>
#include <memory>
#include <random>
#include <string>
#include <vector>

#include "platform/clock.h"
#include "server3/fixture/audit.h"
#include "server3/storage/blob.h"
#include "server3/storage/transaction.h"
#include "server3/storage/v3test.h"
#include "server3/storage/writtenfile_testutil.h"

namespace v3 {
namespace {

// Named root addresses of the list's blob.
constexpr uint16_t kDirectoryPage = 99, kDirectoryOffset = 100;

struct Entry {
  VHandle handle;
  uint32_t seed = 0, size = 0;
};

std::vector<uint8_t> Content(uint32_t seed, uint32_t size) {
  std::vector<uint8_t> b(size);
  std::mt19937 g(seed);
  for (auto& c : b) c = static_cast<uint8_t>(g());
  return b;
}

// The directory blob: its round, then (page, offset, seed, size) per entry.
std::vector<uint8_t> Encode(uint32_t round, const std::vector<Entry>& entries) {
  std::vector<uint8_t> out(4 + 14 * entries.size());
  Put32(out.data(), round);
  for (size_t i = 0; i < entries.size(); ++i) {
    uint8_t* p = out.data() + 4 + 14 * i;
    Put32(p, entries[i].handle.page);
    Put16(p + 4, entries[i].handle.offset);
    Put32(p + 6, entries[i].seed);
    Put32(p + 10, entries[i].size);
  }
  return out;
}

std::vector<Entry> Decode(const std::vector<uint8_t>& b, uint32_t* round) {
  std::vector<Entry> out;
  *round = b.size() >= 4 ? Get32(b.data()) : 0;
  for (size_t at = 4; at + 14 <= b.size(); at += 14)
    out.push_back({{Get32(&b[at]), Get16(&b[at + 4])}, Get32(&b[at + 6]), Get32(&b[at + 10])});
  return out;
}

// Kills the process at the n-th write of the corpus file.
int g_writesLeft = 0;
void DieAtWrite(const char* path, uint32_t, uint32_t) {
  const size_t n = std::strlen(path);
  if (n > 4 && std::strcmp(path + n - 4, ".CRP") == 0 && --g_writesLeft == 0) kill(getpid(), SIGKILL);
}

// One writer: rounds of a few new blobs and frees, each committed with the
// new directory; tells the parent each round it committed.
[[noreturn]] void Writer(const std::string& path, uint32_t seed, int pipe) {
  try {
    std::mt19937 g(seed);
    // Killed at a write of the corpus file: between two pages of a commit,
    // at its transaction data, between commits. (A kill while a log record
    // is being appended leaves a torn record that the replay refuses: not
    // covered here.)
    g_writesLeft = 1 + static_cast<int>(g() % 120);
    SetAFileWriteHook(DieAtWrite);
    v3test::SharedWriter writer(path, "writer");
    PageFileTransaction& t = writer.transaction;
    for (;;) {
      t.startSub();
      uint32_t page = 0, offset = 0, round = 0;
      std::vector<Entry> entries;
      VHandle directory{};
      if (t.getAddress(kDirectoryPage, &page) && page) {
        t.getAddress(kDirectoryOffset, &offset);
        directory = {page, static_cast<uint16_t>(offset)};
        entries = Decode(RecordReader(t).Read(directory), &round);
      }
      for (int n = static_cast<int>(g() % 4); n > 0 && !entries.empty(); --n) {
        const size_t i = g() % entries.size();
        CBlob::Release(&t, entries[i].handle, 0);
        entries.erase(entries.begin() + static_cast<long>(i));
      }
      for (int n = 1 + static_cast<int>(g() % 3); n > 0; --n) {
        Entry e;
        e.seed = g();
        e.size = g() % 3 == 0 ? g() % 20000 : g() % 3000;
        const auto bytes = Content(e.seed, e.size);
        CReadWriteBlob w;
        w.Construct(&t, 0);
        w.Write(bytes.data(), bytes.size());
        e.handle = w.Flush();
        entries.push_back(e);
      }
      ++round;
      if (directory.page) CBlob::Release(&t, directory, 0);
      CReadWriteBlob w;
      w.Construct(&t, 0);
      const auto list = Encode(round, entries);
      w.Write(list.data(), list.size());
      directory = w.Flush();
      t.setAddress(kDirectoryPage, directory.page);
      t.setAddress(kDirectoryOffset, directory.offset);
      t.commit();
      if (write(pipe, &round, sizeof round) != sizeof round) _exit(3);
    }
  } catch (...) {
  }
  _exit(2);
}

// Reopens the file after a kill and checks what it holds against what the
// writers said they committed.
void Check(const std::string& path, uint32_t* announced);

TEST(WriterKilled, EveryCommitIsWholeAndNothingUnfinishedStays) {
  v3test::ScratchFolder folder;
  v3test::Started started{folder};
  const std::string path = folder.Path("KILLED.CRP");
  v3test::CreateCorpusFile(path, "Killed");
  std::mt19937 g(7);
  const uint64_t start = plat::MonotonicMicroseconds();
  uint32_t announced = 0;
  int kills = 0;
  for (; kills < 300 && plat::MonotonicMicroseconds() - start < 10000000u; ++kills) {
    SCOPED_TRACE(kills);
    int fds[2];
    ASSERT_EQ(pipe(fds), 0);
    const uint32_t seed = g();
    const pid_t child = fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
      close(fds[0]);
      Writer(path, seed, fds[1]);
    }
    close(fds[1]);
    // The writer kills itself; one that does not within 5 s is stopped.
    int status = 0;
    const uint64_t began = plat::MonotonicMicroseconds();
    while (waitpid(child, &status, WNOHANG) == 0) {
      if (plat::MonotonicMicroseconds() - began > 5000000u) kill(child, SIGKILL);
      usleep(1000);
    }
    EXPECT_TRUE(WIFSIGNALED(status));
    uint32_t round = 0;
    while (read(fds[0], &round, sizeof round) == sizeof round) announced = std::max(announced, round);
    close(fds[0]);

    // Reopened: the dead writer's unfinished commit is undone from its log.
    try {
      Check(path, &announced);
    } catch (const CException& e) {
      FAIL() << "reopening after kill " << kills << ": " << e.GetMessage() << " (" << e.GetPosition() << ")";
    }
    if (::testing::Test::HasFatalFailure()) return;
  }
  EXPECT_GT(announced, 10u) << "the writers got work done between the kills";
  std::printf("%d writers killed, %u commits survived\n", kills, announced);
}

void Check(const std::string& path, uint32_t* announcedOut) {
  uint32_t& announced = *announcedOut;
  {
    v3test::SharedWriter checker(path, "checker");
    PageFileTransaction& t = checker.transaction;
    t.startSub();
    uint32_t page = 0, offset = 0, stored = 0;
    std::vector<Entry> entries;
    v3fixture::FileAudit audit([&] {
      std::ifstream in(path, std::ios::binary);
      return std::vector<uint8_t>(std::istreambuf_iterator<char>(in), {});
    }());
    if (t.getAddress(kDirectoryPage, &page) && page) {
      t.getAddress(kDirectoryOffset, &offset);
      const VHandle directory{page, static_cast<uint16_t>(offset)};
      const auto list = audit.Blob({directory.page, directory.offset}, "directory");
      ASSERT_EQ(RecordReader(t).Read(directory), list);
      entries = Decode(list, &stored);
    }
    ASSERT_GE(stored, announced) << "a commit the writer saw finish is there";
    for (const Entry& e : entries) {
      const auto want = Content(e.seed, e.size);
      ASSERT_EQ(audit.Blob({e.handle.page, e.handle.offset}, "record " + std::to_string(e.seed)), want);
      ASSERT_EQ(RecordReader(t).Read(e.handle), want);
    }
    ASSERT_EQ(audit.Faults(), std::vector<std::string>{});
    announced = stored;
    t.commit();
  }
}

}  // namespace
}  // namespace v3
