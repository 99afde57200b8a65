// A writer killed at any moment, through the entry points only: the next
// opener recovers the corpus with every committed record and nothing else,
// it confirms clean, and no rollback or lock file is left behind. Damaged
// files (cut short, or a rollback file cut short) give their errors within
// a few seconds, never after waits for a writer that is not there.
//
// The writer is a child process forked from the test with the server
// loaded; the test never has the corpus open while it forks (a child shares
// its parent's descriptors, and with them their byte-range locks).
#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <random>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "absrv4sb.h"
#include "server4/server/host_testutil.h"

namespace {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

int Millis(Clock::time_point since) {
  return static_cast<int>(
      std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - since).count());
}

// What the folder holds beside the corpus: rollback files (three digits
// for the extension) and lock files (".LCK", or ".L" and two digits).
struct ControlFiles {
  std::vector<std::string> rollback, lock;
  static ControlFiles In(const std::string& dir, const std::string& corpus) {
    ControlFiles found;
    const std::string base = corpus.substr(0, corpus.rfind('.'));
    for (const auto& e : fs::directory_iterator(dir)) {
      const std::string name = e.path().filename().string();
      if (name.size() != base.size() + 4 || name.compare(0, base.size() + 1, base + ".") != 0)
        continue;
      const std::string ext = name.substr(base.size() + 1);
      const auto digit = [](char c) { return c >= '0' && c <= '9'; };
      if (digit(ext[0]) && digit(ext[1]) && digit(ext[2])) found.rollback.push_back(name);
      if (ext == "LCK" || (ext[0] == 'L' && digit(ext[1]) && digit(ext[2])))
        found.lock.push_back(name);
    }
    return found;
  }
  std::string Describe() const {
    std::string s;
    for (const auto& n : rollback) s += " " + n;
    for (const auto& n : lock) s += " " + n;
    return s;
  }
};

// An opening that waits on a dead writer takes a time-out (3000 ms here) on
// top of its work. The work alone stays well under the bound in an
// optimised build; a debug build under the sanitizers on a loaded machine
// needs more room, so there only a wait of several time-outs is caught.
#if defined(__SANITIZE_ADDRESS__) || !defined(NDEBUG)
constexpr int kOpeningBound = 12000;
#else
constexpr int kOpeningBound = 5000;
#endif

class KilledWriter : public hosttest::ServerHost {
 protected:
  KilledWriter() : ServerHost("arbor-killed", "killed.crp") {}
  void SetUp() override {
    // Waits for a writer that is gone end soon; a test that waits for a
    // writer that is not there fails on its time bound, not on this.
    WriteOption(3, "Software\\Arbor\\4s\\Server", "TimeoutMilliseconds", "3000");
    ServerHost::SetUp();
    if (HasFatalFailure()) return;
    confirm = Sym<PFN_SRV_CONFIRM>("SRV_CONFIRM");
    // A first record, committed, so that the corpus is finished.
    Append("first record of the corpus");
    Commit();
    close(corpus);
    corpus = nullptr;
  }

  // The texts of every record of `c`, each its stream.
  std::vector<std::string> Records(SRVCRP* c) {
    return Hits(c, "", "[include: [universe][fulltext]]").records;
  }

  // The record text written as number `n` of round `round`: a marker that
  // names it, then filler of a length that varies, so that records take
  // new pages now and then.
  static std::string RecordText(int round, int n) {
    std::string text = "<r" + std::to_string(round) + "n" + std::to_string(n) + ">";
    const int filler = (round * 131 + n * 977) % 5000;
    text.append(static_cast<size_t>(filler), static_cast<char>('a' + (n % 26)));
    return text;
  }
  static std::string Marker(const std::string& record) {
    const size_t at = record.find("<r");
    if (at == std::string::npos) return {};
    const size_t end = record.find('>', at);
    return end == std::string::npos ? std::string() : record.substr(at, end - at + 1);
  }

  // The child's work: opens the corpus for writing (which recovers a writer
  // killed before it) and commits transactions of one to three records
  // until it is killed, noting in the log what it is about to commit and
  // what a commit returned 0 for.
  [[noreturn]] void Write(int round, int logFd) {
    SRVCRP* c = nullptr;
    tagCRPOPENOPTIONSA options{};
    options.size = sizeof options;
    options.access = SRV_OPEN_WRITE;
    uint32_t rights = 0, revision = 0;
    if (open(session, Path().c_str(), &options, 0, nullptr, 0, &rights, &c, &revision, error) !=
        0) {
      dprintf(logFd, "E open %s\n", error);
      _exit(3);
    }
    for (int n = 0;;) {
      const int count = 1 + n % 3;
      std::string pending;
      for (int k = 0; k < count; ++k, ++n) {
        const std::string text = RecordText(round, n);
        SRVRECORD* record = nullptr;
        uint32_t at = 0;
        if (createRecord(c, nullptr, nullptr, nullptr, &at, &record, &revision, error) != 0 ||
            writeRecord(record, text.data(), static_cast<uint32_t>(text.size()), &revision,
                        error) != 0) {
          dprintf(logFd, "E write %s\n", error);
          _exit(4);
        }
        tagCRPID id{};
        closeRecord(record, nullptr, &id);
        pending += " " + Marker(text);
      }
      dprintf(logFd, "T%s\n", pending.c_str());
      if (commit(c, nullptr, 0, &revision, error) != 0) {
        dprintf(logFd, "E commit %s\n", error);
        _exit(5);
      }
      dprintf(logFd, "C%s\n", pending.c_str());
    }
  }

  PFN_SRV_CONFIRM confirm = nullptr;
};

// Rounds: a writer forked, killed after a random time, and every other
// round the corpus opened, read and confirmed; in the rounds between, the
// next writer's opening recovers the killed one, and is itself killed now
// and then while it does. ARBOR_KILL_ROUNDS asks for more rounds (the
// default keeps the run to a few seconds).
TEST_F(KilledWriter, EveryKillLeavesTheCommittedRecordsAConfirmedFileAndNoControlFiles) {
  // A few rounds by default, to keep the run short; ARBOR_KILL_ROUNDS runs
  // as many as asked (300 pass beside a loaded machine).
  int rounds = 10;
  if (const char* asked = std::getenv("ARBOR_KILL_ROUNDS")) rounds = std::max(1, std::atoi(asked));
  const bool bounded = std::getenv("ARBOR_KILL_ROUNDS") == nullptr;
  std::mt19937 random(20261228u);
  const std::string log = m_dir + "/writer.log";
  std::set<std::string> committed, tentative;  // markers
  const Clock::time_point start = Clock::now();
  int checks = 0, kills = 0;
  for (int round = 0; round < rounds; ++round) {
    if (bounded && Millis(start) > 20000) break;
    const bool check = round % 2 == 1 || round + 1 == rounds;
    // Some writers die early, in their opening (and its recovery of the
    // writer killed before), most in the middle of their work.
    const int delay =
        round % 2 == 1 ? static_cast<int>(random() % 12) : 10 + static_cast<int>(random() % 150);
    const int logFd = ::open(log.c_str(), O_WRONLY | O_CREAT | O_APPEND, 0600);
    ASSERT_GE(logFd, 0);
    std::fflush(nullptr);
    const pid_t child = fork();
    ASSERT_GE(child, 0);
    if (child == 0) Write(round, logFd);
    ::close(logFd);
    usleep(static_cast<useconds_t>(delay) * 1000);
    kill(child, SIGKILL);
    int status = 0;
    ASSERT_EQ(waitpid(child, &status, 0), child);
    if (WIFEXITED(status)) {
      std::ifstream in(log);
      ADD_FAILURE() << "round " << round << ": the writer stopped by itself with "
                    << WEXITSTATUS(status) << "\n"
                    << std::string(std::istreambuf_iterator<char>(in), {});
      return;
    }
    ++kills;
    // What the writers noted: "T" before a commit, "C" after one that
    // returned 0.
    {
      std::ifstream in(log);
      std::string line;
      while (std::getline(in, line)) {
        std::istringstream words(line.substr(1));
        std::string m;
        while (words >> m) (line[0] == 'C' ? committed : tentative).insert(m);
      }
    }
    if (!check) continue;
    ++checks;
    SCOPED_TRACE("after round " + std::to_string(round));
    const Clock::time_point opening = Clock::now();
    // The next writer opens first, as it would after a crash: an opener that
    // may write recovers the killed writer and reclaims what it left.
    SRVCRP* next = OpenCorpus(Path(), SRV_OPEN_WRITE);
    ASSERT_NE(next, nullptr);
    close(next);
    SRVCRP* reader = OpenCorpus(Path(), 0);
    ASSERT_NE(reader, nullptr);
    EXPECT_LT(Millis(opening), kOpeningBound) << "the opening waited";
    std::map<std::string, int> seen;
    for (const std::string& r : Records(reader)) {
      const std::string m = Marker(r);
      if (!m.empty()) ++seen[m];
    }
    for (const std::string& m : committed) {
      EXPECT_EQ(seen.count(m) ? seen[m] : 0, 1) << m << " was committed";
    }
    for (const auto& [m, n] : seen) {
      EXPECT_EQ(n, 1) << m;
      EXPECT_TRUE(committed.count(m) || tentative.count(m)) << m << " was never committed";
    }
    EXPECT_EQ(confirm(reader, 0, nullptr, 0, nullptr, error), 0) << error;
    close(reader);
    // The killed writer's rollback file went with its recovery; a lock
    // file may stay until the next writer, but never more than one.
    const ControlFiles files = ControlFiles::In(m_dir, m_name);
    EXPECT_TRUE(files.rollback.empty()) << files.Describe();
    EXPECT_LE(files.lock.size(), 1u) << files.Describe();
    if (HasFailure()) return;
  }
  EXPECT_GT(checks, 0);
  RecordProperty("kills", kills);
  RecordProperty("committed", static_cast<int>(committed.size()));
}

}  // namespace

namespace {

// A corpus cut short (a copy that stopped, a disk that filled) is damage:
// opening it for writing fails at once with a clean error; a reader may
// open it, but what it cannot read fails at once, and the fast check
// reports the cut. Nothing waits for a writer that would grow the file.
TEST_F(KilledWriter, ACorpusCutShortIsRefusedAtOnce) {
  SRVCRP* c = OpenCorpus(Path(), SRV_OPEN_WRITE);
  ASSERT_NE(c, nullptr);
  for (int n = 0; n < 12; ++n) WriteRecord(c, RecordText(1, n));
  Commit(c);
  close(c);
  const std::string whole = m_dir + "/whole.crp";
  fs::copy_file(Path(), whole);
  const uintmax_t size = fs::file_size(whole);
  ASSERT_GT(size, 6u * 4096);
  const struct {
    const char* name;
    uintmax_t keep;
  } cuts[] = {
      {"two pages", 2 * 4096},
      {"three pages", 3 * 4096},
      {"half", size / 2 / 4096 * 4096},
      {"the last page", size - 4096},
      {"inside the last page", size - 100},
  };
  for (const auto& cut : cuts) {
    for (uint16_t access : {uint16_t{0}, uint16_t{SRV_OPEN_WRITE}}) {
      SCOPED_TRACE(std::string(cut.name) + (access ? ", for writing" : ", for reading"));
      fs::copy_file(whole, Path(), fs::copy_options::overwrite_existing);
      fs::resize_file(Path(), cut.keep);
      tagCRPOPENOPTIONSA options{};
      options.size = sizeof options;
      options.access = access;
      uint32_t rights = 0, revision = 0;
      SRVCRP* opened = nullptr;
      Clock::time_point start = Clock::now();
      const uint16_t rc = open(session, Path().c_str(), &options, 0, nullptr, 0, &rights, &opened,
                               &revision, error);
      EXPECT_LT(Millis(start), 1000) << "the opening waited";
      if (access || rc != 0) {
        EXPECT_NE(rc, 0);
        EXPECT_NE(std::string(error).find("damaged"), std::string::npos) << error;
      }
      if (!opened) continue;
      // Every record read: what lies past the cut fails at once.
      SRVBINDER* reading = nullptr;
      SRVPAGE* listing = nullptr;
      const char* description = "[include: [universe][fulltext]]";
      ASSERT_EQ(createBinder(opened, "", 1, &description, nullptr, 0, &listing, &reading, &revision,
                             error),
                0)
          << error;
      start = Clock::now();
      hosttest::Streams streams;
      if (read(listing, 0, 100, 0, &hosttest::Streams::Proc, reinterpret_cast<intptr_t>(&streams),
               &revision, error) != 0) {
        EXPECT_NE(std::string(error).find("damaged"), std::string::npos) << error;
      }
      EXPECT_LT(Millis(start), 1000) << "the reading waited";
      destroyBinder(reading);
      start = Clock::now();
      EXPECT_NE(confirm(opened, 1, nullptr, 0, nullptr, error), 0);
      EXPECT_NE(std::string(error).find("detail 1301"), std::string::npos) << error;
      EXPECT_LT(Millis(start), 1000) << "the check waited";
      close(opened);
    }
  }
}

}  // namespace
