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

#include <cctype>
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
  EncodeFixed32(out.data(), round);
  for (size_t i = 0; i < entries.size(); ++i) {
    uint8_t* p = out.data() + 4 + 14 * i;
    EncodeFixed32(p, entries[i].handle.page);
    EncodeFixed16(p + 4, entries[i].handle.offset);
    EncodeFixed32(p + 6, entries[i].seed);
    EncodeFixed32(p + 10, entries[i].size);
  }
  return out;
}

std::vector<Entry> Decode(const std::vector<uint8_t>& b, uint32_t* round) {
  std::vector<Entry> out;
  *round = b.size() >= 4 ? DecodeFixed32(b.data()) : 0;
  for (size_t at = 4; at + 14 <= b.size(); at += 14)
    out.push_back({{DecodeFixed32(&b[at]), DecodeFixed16(&b[at + 4])},
                   DecodeFixed32(&b[at + 6]),
                   DecodeFixed32(&b[at + 10])});
  return out;
}

// How a writer dies: at the n-th write of the corpus file, at the n-th write
// of its log (before a record's head, or between the head and the data, which
// leaves a torn last record), or at a moment the parent picks at random.
enum class Death { kCorpusWrite, kLogWrite, kTimer };

bool EndsWith(const char* path, const char* tail) {
  const size_t n = std::strlen(path), t = std::strlen(tail);
  return n > t && std::strcmp(path + n - t, tail) == 0;
}

// The writer's log: the corpus's name with a three-digit extension.
bool IsLog(const char* path) {
  const size_t n = std::strlen(path);
  return n > 4 && path[n - 4] == '.' && std::isdigit(static_cast<unsigned char>(path[n - 3])) &&
         std::isdigit(static_cast<unsigned char>(path[n - 2])) &&
         std::isdigit(static_cast<unsigned char>(path[n - 1]));
}

int g_writesLeft = 0;
bool g_atLog = false;
void DieAtWrite(const char* path, uint32_t, uint32_t) {
  if ((g_atLog ? IsLog(path) : EndsWith(path, ".CRP")) && --g_writesLeft == 0)
    kill(getpid(), SIGKILL);
}

// One writer: rounds of a few new blobs and frees, each committed with the
// new directory; tells the parent each round it committed.
[[noreturn]] void Writer(const std::string& path, uint32_t seed, Death death, int pipe) {
  try {
    std::mt19937 g(seed);
    // Killed at a write of the corpus file (between two pages of a commit, at
    // its transaction data, between commits) or of the log (while a
    // before-image or the old transaction data is appended).
    if (death != Death::kTimer) {
      g_atLog = death == Death::kLogWrite;
      g_writesLeft = 1 + static_cast<int>(g() % (g_atLog ? 60 : 120));
      SetAFileWriteHook(DieAtWrite);
    }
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
  int byDeath[3] = {};
  for (; kills < 400 && plat::MonotonicMicroseconds() - start < 15000000u; ++kills) {
    SCOPED_TRACE(kills);
    int fds[2];
    ASSERT_EQ(pipe(fds), 0);
    const uint32_t seed = g();
    const Death death = static_cast<Death>(g() % 3);
    // A timer kill comes at any moment within the first 40 ms: while the
    // writer opens the file, rolls a dead writer back, writes or commits.
    const uint64_t killAt = death == Death::kTimer ? g() % 40000 : 5000000u;
    ++byDeath[static_cast<int>(death)];
    const pid_t child = fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
      close(fds[0]);
      Writer(path, seed, death, fds[1]);
    }
    close(fds[1]);
    // A writer that is to kill itself and does not within 5 s is stopped.
    int status = 0;
    bool stopped = false;
    const uint64_t began = plat::MonotonicMicroseconds();
    while (waitpid(child, &status, WNOHANG) == 0) {
      if (!stopped && plat::MonotonicMicroseconds() - began >= killAt) {
        kill(child, SIGKILL);
        stopped = true;
      }
      usleep(death == Death::kTimer ? 200 : 1000);
    }
    EXPECT_TRUE(WIFSIGNALED(status));
    // A writer hangs when the one killed before it was not rolled back: it
    // waits for the dead writer's edit control or its unfinished commit.
    if (death != Death::kTimer) {
      ASSERT_FALSE(stopped) << "the writer hung and was stopped after 5 s";
    }
    uint32_t round = 0;
    while (read(fds[0], &round, sizeof round) == sizeof round)
      announced = std::max(announced, round);
    close(fds[0]);

    // Reopened: the dead writer's unfinished commit is undone from its log.
    try {
      Check(path, &announced);
    } catch (const CException& e) {
      FAIL() << "reopening after kill " << kills << ": " << e.GetMessage() << " ("
             << e.GetPosition() << ")";
    }
    if (::testing::Test::HasFatalFailure()) return;
  }
  EXPECT_GT(announced, 10u) << "the writers got work done between the kills";
  std::printf(
      "%d writers killed (%d at a corpus write, %d at a log write, %d by the clock), %u commits "
      "survived\n",
      kills, byDeath[0], byDeath[1], byDeath[2], announced);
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
      ASSERT_EQ(audit.Blob({e.handle.page, e.handle.offset}, "record " + std::to_string(e.seed)),
                want);
      ASSERT_EQ(RecordReader(t).Read(e.handle), want);
    }
    ASSERT_EQ(audit.Faults(), std::vector<std::string>{});
    announced = stored;
    t.commit();
  }
}

}  // namespace
}  // namespace v3
