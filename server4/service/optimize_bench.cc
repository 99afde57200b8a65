// Optimizing corpora of 10^4 to 10^5 records beside SQLite writing a
// compacted copy of a database of the same records (VACUUM INTO). Each
// corpus holds records of rich text, one in `every` of them a heading on
// one of three levels; the database holds the same texts as rows of
// (position, level, text). Each run happens in a fresh process of this
// program, so that its peak resident size above what that process held
// before the run is the run's own. Printed per corpus: records, bytes of text, headings, the
// copy's megabytes per second, both times and time ours / time peer, and the
// peak memory of our run. The last rows keep the record count and grow the
// records' size and the number of headings: the memory stays flat.
//   optimize_bench [--sizes=A,B,...] [--reps=R] [--dir=D]
//     (sizes in records, 10000,30000,100000; R 3; D a new folder under /var/tmp)
#include <sqlite3.h>
#include <stdlib.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "platform/task.h"
#include "platform/testing/stopwatch.h"
#include "server4/service/corpus.h"
#include "server4/service/corpus_fuzzutil.h"
#include "server4/service/corpusindex_testutil.h"
#include "server4/service/record.h"
#include "shared/context.h"
#include "shared/message.h"
#include "shared/exception.h"
#include "shared/options.h"
#include "shared/sharedlib.h"

namespace {

using corpus_fuzz::ScopedCorpus;
using arbortest::Seconds;

int g_reps = 3;

struct Shape {
  unsigned records;
  unsigned words;  // words of body text per record
  unsigned every;  // one record in `every` is a heading
};

std::string Text(unsigned i, const Shape& shape, int* depth) {
  *depth = i % shape.every == 0 ? 1 + static_cast<int>((i / shape.every) % 3) : 0;
  std::string text;
  if (*depth) text = "\x07Heading " + std::to_string(i) + "\x07\x04";
  for (unsigned w = 0; w < shape.words; ++w) {
    text += "word" + std::to_string((i * 31 + w * 7) % 5000) + (w % 12 == 11 ? ". " : " ");
  }
  return text;
}

uint64_t MakeCorpus(const std::string& path, const Shape& shape) {
  ScopedCorpus corpus;
  corpus->Create(path.c_str(), nullptr, nullptr);
  std::vector<SCrpID> levels;
  for (const char* name : {"Part", "Chapter", "Section"}) {
    levels.push_back(corpus_test::AddLevel(corpus.get(), name));
  }
  corpus->Commit(nullptr, 0, kAccessReadOnly);
  corpus->ChangeAccess(kAccessShared);
  uint64_t bytes = 0;
  SCrpID last;
  for (unsigned i = 0; i < shape.records; ++i) {
    int depth = 0;
    const std::string text = Text(i, shape, &depth);
    bytes += text.size();
    last = corpus_test::AddRecord(corpus.get(), text, depth ? &levels[depth - 1] : nullptr,
                                  i ? &last : nullptr);
    if (i % 5000 == 4999) {
      corpus->Commit(nullptr, 0, kAccessShared);
    }
  }
  corpus->Commit(nullptr, 0, kAccessReadOnly);
  return bytes;
}

void Exec(sqlite3* db, const char* sql) {
  char* message = nullptr;
  if (sqlite3_exec(db, sql, nullptr, nullptr, &message) != SQLITE_OK) {
    std::fprintf(stderr, "sqlite: %s: %s\n", sql, message ? message : "");
    std::exit(1);
  }
}

void MakeDatabase(const std::string& path, const Shape& shape) {
  sqlite3* db = nullptr;
  if (sqlite3_open(path.c_str(), &db) != SQLITE_OK) std::exit(1);
  Exec(db, "PRAGMA page_size=4096");
  Exec(db, "CREATE TABLE records(position INTEGER PRIMARY KEY, level INTEGER, text BLOB)");
  Exec(db, "CREATE INDEX by_level ON records(level, position)");
  sqlite3_stmt* put = nullptr;
  sqlite3_prepare_v2(db, "INSERT INTO records VALUES(?1, ?2, ?3)", -1, &put, nullptr);
  Exec(db, "BEGIN");
  for (unsigned i = 0; i < shape.records; ++i) {
    int depth = 0;
    const std::string text = Text(i, shape, &depth);
    sqlite3_bind_int64(put, 1, i + 1);
    sqlite3_bind_int(put, 2, depth);
    sqlite3_bind_blob(put, 3, text.data(), static_cast<int>(text.size()), SQLITE_TRANSIENT);
    sqlite3_step(put);
    sqlite3_reset(put);
  }
  Exec(db, "COMMIT");
  sqlite3_finalize(put);
  sqlite3_close(db);
}

// A line of /proc/self/status, in KB: "VmRSS:" the resident size now,
// "VmHWM:" its peak.
long StatusKB(const char* field) {
  std::ifstream status("/proc/self/status");
  std::string line;
  while (std::getline(status, line)) {
    if (line.rfind(field, 0) == 0) return std::atol(line.c_str() + std::strlen(field));
  }
  return 0;
}

struct Outcome {
  double seconds;
  long peakKB;  // above the resident size the run started with
};

std::string g_self;  // this program, run again for each measured run

// Runs one copy ("--ours" or "--peer", from `from` to `to`) in a fresh
// process of this program, so that its peak resident size is its own.
Outcome InProcess(const char* side, const std::string& from, const std::string& to) {
  int pipe[2];
  if (::pipe(pipe) != 0) std::exit(1);
  const pid_t pid = fork();
  if (pid == 0) {
    ::close(pipe[0]);
    dup2(pipe[1], 1);
    execl(g_self.c_str(), g_self.c_str(), side, from.c_str(), to.c_str(), nullptr);
    _exit(127);
  }
  ::close(pipe[1]);
  Outcome out{};
  char text[128] = {};
  const ssize_t n = read(pipe[0], text, sizeof text - 1);
  ::close(pipe[0]);
  int status = 0;
  waitpid(pid, &status, 0);
  if (n <= 0 || !WIFEXITED(status) || WEXITSTATUS(status) != 0 ||
      std::sscanf(text, "%lf %ld", &out.seconds, &out.peakKB) != 2) {
    std::fprintf(stderr, "the %s run failed\n", side);
    std::exit(1);
  }
  return out;
}

double OursOnce(const std::string& path, const std::string& target) {
  std::filesystem::remove(target);
  ScopedCorpus corpus;
  tagCRPOPENOPTIONSA options{};
  options.size = sizeof options;
  corpus->Open(path.c_str(), &options, nullptr, 0);
  const auto start = std::chrono::steady_clock::now();
  corpus->Optimize(target.c_str(), nullptr, nullptr, 0);
  return Seconds(start);
}

double PeerOnce(const std::string& path, const std::string& target) {
  std::filesystem::remove(target);
  sqlite3* db = nullptr;
  if (sqlite3_open(path.c_str(), &db) != SQLITE_OK) std::exit(1);
  const std::string sql = "VACUUM INTO '" + target + "'";
  const auto start = std::chrono::steady_clock::now();
  Exec(db, sql.c_str());
  const double seconds = Seconds(start);
  sqlite3_close(db);
  return seconds;
}

// One measured run in this process: the time and the growth of the peak
// resident size over what the process held before it. The peak is the
// process's own (VmHWM): getrusage's maximum would also hold the size of
// the process this one was started from, kept over exec.
int MeasuredRun(bool ours, const char* from, const char* to) {
  const long before = StatusKB("VmRSS:");
  double seconds = 0;
  try {
    seconds = ours ? OursOnce(from, to) : PeerOnce(from, to);
  } catch (const CException& e) {
    std::fprintf(stderr, "failed: %s\n", e.GetMessage());
    return 1;
  }
  std::printf("%.6f %ld\n", seconds, StatusKB("VmHWM:") - before);
  return 0;
}

double Median(std::vector<double> v) {
  std::sort(v.begin(), v.end());
  return v[v.size() / 2];
}

}  // namespace

int main(int argc, char** argv) {
  g_self = argv[0];
  const bool run = argc == 4 && (std::strcmp(argv[1], "--ours") == 0 ||
                                 std::strcmp(argv[1], "--peer") == 0);
  std::string base = "/var/tmp";
  std::vector<unsigned> sizes = {10000, 30000, 100000};
  for (int i = 1; i < argc && !run; ++i) {
    if (std::strncmp(argv[i], "--sizes=", 8) == 0) {
      sizes.clear();
      for (const char* p = argv[i] + 8; *p;) {
        sizes.push_back(static_cast<unsigned>(std::max(1, std::atoi(p))));
        p = std::strchr(p, ',');
        if (!p) break;
        ++p;
      }
    } else if (std::strncmp(argv[i], "--reps=", 7) == 0) {
      g_reps = std::max(1, std::atoi(argv[i] + 7));
    } else if (std::strncmp(argv[i], "--dir=", 6) == 0) {
      base = argv[i] + 6;
    } else {
      std::fprintf(stderr, "usage: %s [--sizes=A,B,...] [--reps=R] [--dir=D]\n", argv[0]);
      return 2;
    }
  }
  // A measured run finds the registry of the run that started it.
  std::string dir = base + "/arbor-optimize-bench-XXXXXX";
  if (!run) {
    if (!mkdtemp(dir.data())) return 1;
    setenv("ARBOR_REGISTRY", (dir + "/registry").c_str(), 1);
    WriteOption(3, "Software\\Arbor\\4s\\Server", "SwapPath", (dir + "/").c_str());
    WriteOption(3, g_szLanguageModulesPath, "Default",
                (arbortest::ProgramDir() + "/CRPENU4s.so").c_str());
  }
  CGlobalContext::Init();
  plat::EnterLibrary();
  CTaskContext::Init();
  // The English texts, so that a failure says what it is.
  CSharedLibrary texts;
  tagRESOURCEFILE* resources = nullptr;
  try {
    texts.Construct((arbortest::ProgramDir() + "/CRPENU4s.so").c_str(), nullptr);
    OpenLanguageResourceFile("CRPENU4s.so", &resources, &texts);
    SetLanguageResourceFile(resources);
  } catch (const CException& e) {
    std::fprintf(stderr, "no texts: %s\n", e.GetMessage());
  }
  if (run) {
    const int result = MeasuredRun(std::strcmp(argv[1], "--ours") == 0, argv[2], argv[3]);
    SetLanguageResourceFile(nullptr);
    CloseLanguageResourceFile(resources);
    return result;
  }

  std::vector<Shape> shapes;
  for (unsigned n : sizes) shapes.push_back(Shape{n, 30, 10});
  // The same count with records ten times as long, then every record a
  // heading.
  const unsigned fixed = sizes.empty() ? 10000 : sizes.front();
  shapes.push_back(Shape{fixed, 300, 10});
  shapes.push_back(Shape{fixed, 30, 1});

  int status = 0;
  std::printf("%8s %12s %9s %10s %10s %10s %10s %12s\n", "records", "text bytes", "headings",
              "MB/s", "ours s", "peer s", "ours/peer", "peak KB");
  try {
    for (const Shape& shape : shapes) {
      const std::string corpus = dir + "/BENCH.CRP";
      const std::string copy = dir + "/COPY.CRP";
      const std::string db = dir + "/bench.db";
      const std::string dbCopy = dir + "/copy.db";
      std::filesystem::remove(corpus);
      std::filesystem::remove(db);
      const uint64_t bytes = MakeCorpus(corpus, shape);
      MakeDatabase(db, shape);
      std::vector<double> ours, peer;
      long peak = 0;
      for (int r = 0; r < g_reps; ++r) {
        const Outcome o = InProcess("--ours", corpus, copy);
        ours.push_back(o.seconds);
        peak = std::max(peak, o.peakKB);
        peer.push_back(InProcess("--peer", db, dbCopy).seconds);
      }
      const double o = Median(ours), p = Median(peer);
      const double mb = double(std::filesystem::file_size(corpus)) / (1024.0 * 1024.0);
      std::printf("%8u %12llu %9u %10.2f %10.3f %10.3f %10.2f %12ld\n", shape.records,
                  static_cast<unsigned long long>(bytes), shape.records / shape.every, mb / o, o,
                  p, o / p, peak);
      std::fflush(stdout);
    }
  } catch (const CException& e) {
    std::printf("failed: %s\n", e.GetMessage());
    status = 1;
  }
  SetLanguageResourceFile(nullptr);
  CloseLanguageResourceFile(resources);
  std::error_code error;
  std::filesystem::remove_all(dir, error);
  return status;
}
