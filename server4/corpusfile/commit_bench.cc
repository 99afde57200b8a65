// Commits of 1, 10 and 1000 changed pages of a corpus opened for shared
// writing (rollback file, edit control, the whole write protocol), beside
// SQLite committing the same bytes: 4000 bytes per changed page, as rows of
// a table in a database of 4096-byte pages, in rollback-journal mode
// (journal_mode=DELETE) with synchronous=FULL. Both sides work in files of
// one folder on the same disk, time each commit from its first change to
// its return, and take turns repetition by repetition; the medians are
// compared. After each repetition both sides read back what the last commit
// wrote; a mismatch ends the run with status 1.
//   commit_bench [--commits=C] [--reps=R] [--dir=D]
//     (C 40 commits per repetition of the small sizes, a tenth of it, at
//      least 1, of 1000 pages; R 3; D a new folder under /var/tmp)
#include <benchmark/benchmark.h>
#include <sqlite3.h>
#include <stdlib.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <functional>
#include <string>
#include <vector>

#include "platform/task.h"
#include "server4/corpusfile/pagetrans.h"
#include "server4/corpusfile/pageview.h"
#include "server4/objects/languageinfo.h"
#include "shared/context.h"
#include "shared/exception.h"
#include "shared/options.h"
#include "tools/usage.h"

namespace {

int g_commits = 40;
int g_reps = 3;
bool g_mismatch = false;

constexpr uint32_t kPages = 1000;      // pages (rows) each side keeps
constexpr uint32_t kBytes = 4000;      // bytes changed per page (row)
constexpr uint16_t kBenchPageKind = 0x40;  // a kind no layer hooks
constexpr uint32_t kBodyAt = 8;

// The bytes commit `round` writes for page (row) `i`.
void Fill(unsigned char* out, uint32_t round, uint32_t i) {
  for (uint32_t b = 0; b < kBytes; ++b) out[b] = static_cast<unsigned char>(round * 31 + i * 7 + b);
}

double Median(std::vector<double> v) {
  std::sort(v.begin(), v.end());
  return v[v.size() / 2];
}

// --- ours ---

class Ours {
 public:
  explicit Ours(const std::string& path) {
    CPageFileView* created = CPageFileView::Create(path.c_str(), kPfFileTypeCorpus, "bench", "",
                                                   nullptr, nullptr, nullptr, nullptr);
    {
      // The creation's first commit finishes the file and lets the view go.
      CPageFileTransaction t;
      t.Construct(created, &t, "creator", 0, kCrpOpenCreate, 0);
      t.StartSubTransaction();
      t.Commit(nullptr, 0);
    }
    m_view = CPageFileView::Connect(path.c_str(), kPfFileTypeCorpus, kCrpOpenShared, 0, nullptr,
                                    nullptr, nullptr);
    m_t = new CPageFileTransaction;
    m_t->Construct(m_view, m_t, "bench", 0, kCrpOpenShared, 0);
    m_t->StartSubTransaction();
    for (uint32_t i = 0; i < kPages; ++i) {
      PAGEHANDLE h{};
      m_t->NewPage(&h);
      h.pAddress[0] = static_cast<uint8_t>(kBenchPageKind);
      h.pAddress[1] = 0;
      Fill(h.pAddress + kBodyAt, 0, i);
      m_pages.push_back(h.pageNumber);
      m_t->ReleasePage(&h);
    }
    m_t->Commit(nullptr, 0);
  }
  ~Ours() { delete m_t; }  // disconnects the view, which goes with it

  void Commit(uint32_t round, uint32_t first, uint32_t count) {
    m_t->StartSubTransaction();
    for (uint32_t j = 0; j < count; ++j) {
      const uint32_t i = (first + j) % kPages;
      PAGEHANDLE h{};
      h.pageNumber = m_pages[i];
      m_t->GetPage(1, &h);
      Fill(h.pAddress + kBodyAt, round, i);
      m_t->ReleasePage(&h);
    }
    m_t->Commit(nullptr, 0);
  }
  bool Holds(uint32_t round, uint32_t i) {
    PAGEHANDLE h{};
    h.pageNumber = m_pages[i];
    m_t->GetPage(0, &h);
    unsigned char want[kBytes];
    Fill(want, round, i);
    const bool same = std::memcmp(h.pAddress + kBodyAt, want, kBytes) == 0;
    m_t->ReleasePage(&h);
    return same;
  }

 private:
  CPageFileView* m_view = nullptr;
  CPageFileTransaction* m_t = nullptr;
  std::vector<uint32_t> m_pages;
};

// --- SQLite ---

class Lite {
 public:
  explicit Lite(const std::string& path) {
    if (sqlite3_open(path.c_str(), &m_db) != SQLITE_OK) Fail("open");
    Exec("PRAGMA page_size=4096");
    Exec("PRAGMA journal_mode=DELETE");
    Exec("PRAGMA synchronous=FULL");
    Exec("CREATE TABLE pages(k INTEGER PRIMARY KEY, v BLOB)");
    if (sqlite3_prepare_v2(m_db, "INSERT OR REPLACE INTO pages(k, v) VALUES(?1, ?2)", -1, &m_put,
                           nullptr) != SQLITE_OK ||
        sqlite3_prepare_v2(m_db, "SELECT v FROM pages WHERE k = ?1", -1, &m_get, nullptr) !=
            SQLITE_OK) {
      Fail("prepare");
    }
    Exec("BEGIN");
    for (uint32_t i = 0; i < kPages; ++i) Put(0, i);
    Exec("COMMIT");
  }
  ~Lite() {
    sqlite3_finalize(m_put);
    sqlite3_finalize(m_get);
    sqlite3_close(m_db);
  }

  void Commit(uint32_t round, uint32_t first, uint32_t count) {
    Exec("BEGIN");
    for (uint32_t j = 0; j < count; ++j) Put(round, (first + j) % kPages);
    Exec("COMMIT");
  }
  bool Holds(uint32_t round, uint32_t i) {
    sqlite3_bind_int64(m_get, 1, i);
    bool same = false;
    if (sqlite3_step(m_get) == SQLITE_ROW) {
      unsigned char want[kBytes];
      Fill(want, round, i);
      same = sqlite3_column_bytes(m_get, 0) == static_cast<int>(kBytes) &&
             std::memcmp(sqlite3_column_blob(m_get, 0), want, kBytes) == 0;
    }
    sqlite3_reset(m_get);
    return same;
  }

 private:
  void Put(uint32_t round, uint32_t i) {
    unsigned char bytes[kBytes];
    Fill(bytes, round, i);
    sqlite3_bind_int64(m_put, 1, i);
    sqlite3_bind_blob(m_put, 2, bytes, kBytes, SQLITE_TRANSIENT);
    if (sqlite3_step(m_put) != SQLITE_DONE) Fail("put");
    sqlite3_reset(m_put);
  }
  void Exec(const char* sql) {
    if (sqlite3_exec(m_db, sql, nullptr, nullptr, nullptr) != SQLITE_OK) Fail(sql);
  }
  void Fail(const char* what) {
    std::fprintf(stderr, "sqlite: %s: %s\n", what, m_db ? sqlite3_errmsg(m_db) : "no database");
    std::exit(1);
  }

  sqlite3* m_db = nullptr;
  sqlite3_stmt* m_put = nullptr;
  sqlite3_stmt* m_get = nullptr;
};

// --- the comparison ---

struct Line {
  uint32_t pages;
  double ours, peer;  // seconds per commit
};
std::vector<Line> g_lines;

double TimeCommits(const std::function<void(uint32_t, uint32_t)>& commit, uint32_t rounds,
                   uint32_t* round, uint32_t pages, uint32_t* first) {
  const auto start = std::chrono::steady_clock::now();
  for (uint32_t r = 0; r < rounds; ++r) {
    commit(++*round, *first);
    *first = (*first + pages) % kPages;
  }
  benchmark::ClobberMemory();
  return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count() / rounds;
}

void Compare(Ours& ours, Lite& lite, uint32_t pages) {
  const uint32_t rounds =
      pages >= kPages ? static_cast<uint32_t>(std::max(1, g_commits / 10)) : static_cast<uint32_t>(g_commits);
  // Both sides write the same rounds at the same pages.
  static uint32_t round = 0, first = 0;
  std::vector<double> a, b;
  for (int rep = 0; rep < g_reps; ++rep) {
    const uint32_t startRound = round, startFirst = first;
    uint32_t roundA = startRound, firstA = startFirst, roundB = startRound, firstB = startFirst;
    auto runOurs = [&] {
      a.push_back(TimeCommits([&](uint32_t r, uint32_t f) { ours.Commit(r, f, pages); }, rounds,
                              &roundA, pages, &firstA));
    };
    auto runPeer = [&] {
      b.push_back(TimeCommits([&](uint32_t r, uint32_t f) { lite.Commit(r, f, pages); }, rounds,
                              &roundB, pages, &firstB));
    };
    if (rep % 2 == 0) {
      runOurs();
      runPeer();
    } else {
      runPeer();
      runOurs();
    }
    round = roundA;
    first = firstA;
    // What the last commit wrote, read back on both sides.
    const uint32_t last = (first + kPages - 1) % kPages;
    if (!ours.Holds(round, last) || !lite.Holds(round, last)) {
      std::printf("commit/%u pages: the last commit's page does not read back\n", pages);
      g_mismatch = true;
    }
  }
  const double ma = Median(a), mb = Median(b);
  std::printf("commit/%u pages\n  ours %.2f ms, sqlite %.2f ms per commit (medians of %d)\n"
              "  time ours / time peer %.2f\n",
              pages, ma * 1e3, mb * 1e3, g_reps, mb > 0 ? ma / mb : 0.0);
  std::fflush(stdout);
  g_lines.push_back({pages, ma, mb});
}

}  // namespace

int main(int argc, char** argv) {
  std::string base = "/var/tmp";
  for (int i = 1; i < argc; ++i) {
    if (std::strncmp(argv[i], "--commits=", 10) == 0) {
      g_commits = std::max(1, std::atoi(argv[i] + 10));
    } else if (std::strncmp(argv[i], "--reps=", 7) == 0) {
      g_reps = std::max(1, std::atoi(argv[i] + 7));
    } else if (std::strncmp(argv[i], "--dir=", 6) == 0) {
      base = argv[i] + 6;
    } else {
      return usage::Print(argv[0], argv[i], "[--commits=C] [--reps=R] [--dir=D]");
    }
  }
  std::string dir = base + "/arbor-commit-bench-XXXXXX";
  if (!mkdtemp(dir.data())) return 1;
  const std::string registry = dir + "/registry";
  setenv("ARBOR_REGISTRY", registry.c_str(), 1);
  WriteOption(3, "Software\\Arbor\\4s\\Server", "SwapPath", (dir + "/").c_str());
  // The corpus's language module: the English one beside this program.
  char self[4096];
  const ssize_t n = readlink("/proc/self/exe", self, sizeof self - 1);
  std::string folder = n > 0 ? std::string(self, static_cast<size_t>(n)) : std::string("./x");
  folder = folder.substr(0, folder.find_last_of('/'));
  WriteOption(3, g_szLanguageModulesPath, "Default", (folder + "/CRPENU4s.so").c_str());
  CGlobalContext::Init();
  plat::EnterLibrary();
  CTaskContext::Init();
  int status = 0;
  try {
    Ours ours(dir + "/BENCH.CRP");
    Lite lite(dir + "/bench.db");
    for (uint32_t pages : {1u, 10u, 1000u}) Compare(ours, lite, pages);
  } catch (const CException& e) {
    std::printf("failed: %s\n", e.GetMessage());
    status = 1;
  }
  std::printf("\n%-18s %12s %12s %14s %14s %22s\n", "changed pages", "ours ms", "sqlite ms",
              "ours commits/s", "sqlite commits/s", "time ours / time peer");
  for (const Line& l : g_lines) {
    std::printf("%-18u %12.2f %12.2f %14.1f %14.1f %22.2f\n", l.pages, l.ours * 1e3, l.peer * 1e3,
                l.ours > 0 ? 1 / l.ours : 0.0, l.peer > 0 ? 1 / l.peer : 0.0,
                l.peer > 0 ? l.ours / l.peer : 0.0);
  }
  if (g_mismatch) std::printf("\nRESULTS DIFFER\n");
  CTaskContext::Terminate();
  plat::LeaveLibrary();
  CGlobalContext::Terminate();
  std::error_code error;
  std::filesystem::remove_all(dir, error);
  return status || g_mismatch || error ? 1 : 0;
}
