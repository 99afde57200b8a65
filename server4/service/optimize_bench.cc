// Optimizing corpora of 10^4 to 10^5 records beside SQLite writing a
// compacted copy of a database of the same records (VACUUM INTO). Each
// corpus holds records of rich text, one in `every` of them a heading on
// one of three levels; the database holds the same texts as rows of
// (position, level, text). The last shapes keep the first record count and
// make the records ten times as long, then every record a heading. Each run
// happens in a fresh process of this program, so that its peak resident
// size above what that process held before the run is the run's own.
//
// Memory. Optimizing streams what it copies: record texts in pieces of 4096
// bytes, the heading texts' handles through a temporary file with one block
// per level in memory. Everything else it holds is pages of the page cache:
// the source's pages in the read cache and the copy's changed pages in the
// write-back cache, which writes them to their place in the copy's file (it
// has no rollback file) once it is past its bound. The cache keeps what its
// limits allow, and by default those follow the machine's memory: a cache
// of 72 % of RAM, of which the write-back part at most 5 %, and 1.5 % kept
// in any case. On a machine of gigabytes a corpus of 10^5 records fits in
// the cache whole, so the "default" rows show the cache taking the corpus
// and the copy, as it is allowed to. Each corpus is therefore optimized
// again with modest limits in the run's own registry (--cache=BYTES, 4 MB
// unless given: "MaxCacheBytes" that, "MaxWriteCacheBytes" half of it,
// "MinReadCacheBytes" and "MinWriteCacheBytes" a quarter each); those rows
// stay flat whatever the record count, the record size or the number of
// headings. A third row renumbers the records as it copies them (default
// limits). SQLite runs with its own default page cache (about 2 MB).
//
// Printed per corpus and limits: records, bytes of text, headings, the
// limits, megabytes per second of each side (its source file's size over
// its time), time ours / time peer and the faster side, our peak resident
// growth, the most memory our page cache held meanwhile, and SQLite's peak
// resident growth; at the end, how time ours / time peer grows from the
// smallest record count to the largest. After the runs of each corpus the
// copy is checked against its source: the same records in the same order,
// byte for byte, and, with both indexes brought up to date, the same number
// of records found for each of a few words; a copy that differs fails the
// run.
//   optimize_bench [--sizes=A,B,...] [--reps=R] [--dir=D] [--cache=BYTES]
//     (sizes in records, 10000,30000,100000; R 3; D a new folder under
//      /var/tmp; BYTES 4194304, at least 65536)
#include <sqlite3.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

#include "platform/testing/stopwatch.h"
#include "server4/objects/itemiterator.h"
#include "server4/objects/itemkinds.h"
#include "server4/query/corpusqueries.h"
#include "server4/service/corpus.h"
#include "server4/service/corpus_benchutil.h"
#include "server4/service/corpus_fuzzutil.h"
#include "server4/service/corpusindex_testutil.h"
#include "server4/service/record.h"
#include "server4/service/recordtext.h"
#include "server4/sets/smartset.h"
#include "server4/storage/page/pagecache.h"
#include "shared/exception.h"

namespace {

using corpus_bench::Exec;
using corpus_bench::Median;
using corpus_bench::StatusKB;
using corpus_fuzz::ScopedCorpus;
using arbortest::Seconds;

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

struct Outcome {
  double seconds;
  long peakKB;   // above the resident size the run started with
  long cacheKB;  // the most the page cache held in memory (ours only)
};

std::string g_self;  // this program, run again for each measured run

// Runs one copy in a fresh process of this program, so that its peak
// resident size is its own: "--ours" (or "--ours-renumber") from corpus
// `from` to `to` with the registry `registry` (so with its cache limits),
// or "--peer".
Outcome InProcess(const char* side, const std::string& from, const std::string& to,
                  const std::string& registry = "") {
  int pipe[2];
  if (::pipe(pipe) != 0) std::exit(1);
  const pid_t pid = fork();
  if (pid == 0) {
    ::close(pipe[0]);
    dup2(pipe[1], 1);
    execl(g_self.c_str(), g_self.c_str(), side, from.c_str(), to.c_str(),
          registry.empty() ? nullptr : registry.c_str(), nullptr);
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
      std::sscanf(text, "%lf %ld %ld", &out.seconds, &out.peakKB, &out.cacheKB) != 3) {
    std::fprintf(stderr, "the %s run failed\n", side);
    std::exit(1);
  }
  return out;
}

double OursOnce(const std::string& path, const std::string& target, bool renumber) {
  std::filesystem::remove(target);
  ScopedCorpus corpus;
  tagCRPOPENOPTIONSA options{};
  options.size = sizeof options;
  corpus->Open(path.c_str(), &options, nullptr, 0);
  tagCRPOPTIMIZEOPTIONSA optimize{};
  optimize.size = sizeof optimize;
  optimize.flags = renumber ? SRV_OPTIMIZE_RENUMBER : 0;
  const auto start = std::chrono::steady_clock::now();
  corpus->Optimizer().Optimize(target.c_str(), &optimize, nullptr, 0);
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
// resident size over what the process held before it, and for ours the
// page cache's high-water mark. The peak is the process's own (VmHWM):
// getrusage's maximum would also hold the size of the process this one was
// started from, kept over exec.
int MeasuredRun(bool ours, bool renumber, const char* from, const char* to) {
  const long before = StatusKB("VmRSS:");
  double seconds = 0;
  try {
    seconds = ours ? OursOnce(from, to, renumber) : PeerOnce(from, to);
  } catch (const CException& e) {
    std::fprintf(stderr, "failed: %s\n", e.GetMessage());
    return 1;
  }
  VMPSTATISTICS cache{};
  if (ours) VMPGetStatistics(&cache);
  std::printf("%.6f %ld %ld\n", seconds, StatusKB("VmHWM:") - before,
              long{cache.peakPagesInMemory} * (kVMPPageSize / 1024));
  return 0;
}

// What a corpus holds, for comparing a copy with its source: every
// record's text in order and, once the index is brought up to date, the
// number of records each of a few words finds.
struct Contents {
  std::vector<std::vector<uint8_t>> texts;
  std::vector<long> hits;
};

Contents Read(const std::string& path) {
  Contents c;
  ScopedCorpus corpus;
  tagCRPOPENOPTIONSA options{};
  options.size = sizeof options;
  corpus->SetQueryLayer(&QueryLayer());
  corpus->Open(path.c_str(), &options, nullptr, 0);
  {
    CACurrentCorpusItems current(corpus->GetItems());
    CBRecord record(corpus->GetMainTransaction());
    CInfoItemIterator it;
    it.Construct(&record, 1, 1, 0, kSeqFirst);
    for (CCorpusItem* item = it.Current(); item; ++it, item = it.Current()) {
      CBRecord text(corpus->GetMainTransaction());
      text.m_id = record.m_id;
      std::vector<uint8_t> bytes;
      if (text.Retrieve(0) && text.Retrieve(1)) {
        TDList<CSIFBuffer> buffers;
        corpus->Records().LoadSIFBuffer(text, buffers);
        SIFBytes(buffers, &bytes);
        FreeSIFBuffers(buffers);
      }
      c.texts.push_back(std::move(bytes));
    }
  }
  corpus->ChangeAccess(kAccessShared);
  corpus->IndexUpdate().UpdateIndex(nullptr, 0);
  corpus->Commit(nullptr, 0, kAccessReadOnly);
  for (const char* word : {"heading", "word7", "word123", "word4999"}) {
    std::unique_ptr<CSmartSet> set(corpus->GetTextTermSet(corpus->GetTextID(), word));
    c.hits.push_back(set ? static_cast<long>(set->GetCount()) : -1);
  }
  return c;
}

// The copy holds the source's records, in order and byte for byte, and its
// index finds what the source's finds.
bool SameContents(const std::string& source, const std::string& copy) {
  const Contents a = Read(source), b = Read(copy);
  if (a.texts != b.texts) {
    std::printf("THE COPY HOLDS OTHER RECORDS: %zu records, the source %zu\n", b.texts.size(),
                a.texts.size());
    return false;
  }
  if (a.hits != b.hits || a.hits.empty() || a.hits[0] <= 0) {
    std::printf("THE COPY FINDS OTHER HITS\n");
    return false;
  }
  return true;
}

struct Row {
  std::vector<double> seconds;
  long peakKB = 0, cacheKB = 0;
  void Add(const Outcome& o) {
    seconds.push_back(o.seconds);
    peakKB = std::max(peakKB, o.peakKB);
    cacheKB = std::max(cacheKB, o.cacheKB);
  }
};

}  // namespace

int main(int argc, char** argv) {
  g_self = argv[0];
  const bool renumber = argc >= 2 && std::strcmp(argv[1], "--ours-renumber") == 0;
  if (argc >= 4 &&
      (renumber || std::strcmp(argv[1], "--ours") == 0 || std::strcmp(argv[1], "--peer") == 0)) {
    // A measured run: the registry it is given, written by the run that
    // started it.
    if (argc == 5) setenv("ARBOR_REGISTRY", argv[4], 1);
    corpus_bench::StartedLibrary library;
    return MeasuredRun(std::strcmp(argv[1], "--peer") != 0, renumber, argv[2], argv[3]);
  }
  corpus_bench::Arguments args;
  args.sizes = {10000, 30000, 100000};
  uint64_t cacheBytes = 4u << 20;
  const bool parsed = corpus_bench::ParseArguments(
      argc, argv, &args, "[--sizes=A,B,...] [--reps=R] [--dir=D] [--cache=BYTES]",
      [&](const char* a) {
        if (std::strncmp(a, "--cache=", 8) != 0) return false;
        cacheBytes = std::strtoull(a + 8, nullptr, 10);
        return cacheBytes >= 65536;
      });
  if (!parsed) return 2;
  corpus_bench::BenchFolder dir(args.base, "arbor-optimize-bench");
  if (!dir.Made()) return 1;
  // Two registries: the default limits, which this process uses too, and
  // the modest ones.
  const std::string modest = dir.Path("registry-modest");
  const std::string fallback = dir.Path("registry");
  corpus_bench::UseRegistry(modest, dir.Dir(),
                            {{"MaxCacheBytes", std::to_string(cacheBytes)},
                             {"MaxWriteCacheBytes", std::to_string(cacheBytes / 2)},
                             {"MinReadCacheBytes", std::to_string(cacheBytes / 4)},
                             {"MinWriteCacheBytes", std::to_string(cacheBytes / 4)}});
  corpus_bench::UseRegistry(fallback, dir.Dir());
  corpus_bench::StartedLibrary library;

  int status = 0;
  // time ours / time peer per row (default, modest limits, renumber) at the
  // smallest and the largest record count of the plain shapes.
  double first[3] = {}, last[3] = {};
  unsigned smallest = 0, largest = 0;
  if (!args.sizes.empty()) {
    smallest = *std::min_element(args.sizes.begin(), args.sizes.end());
    largest = *std::max_element(args.sizes.begin(), args.sizes.end());
  }
  std::vector<Shape> shapes;
  for (unsigned n : args.sizes) shapes.push_back(Shape{n, 30, 10});
  // The same count with records ten times as long, then every record a
  // heading.
  const unsigned fixed = args.sizes.empty() ? 10000 : args.sizes.front();
  shapes.push_back(Shape{fixed, 300, 10});
  shapes.push_back(Shape{fixed, 30, 1});

  char modestName[32];
  std::snprintf(modestName, sizeof modestName, "%.2g MB", double(cacheBytes) / (1 << 20));
  std::printf("%8s %11s %8s %8s %9s %9s %9s %6s %9s %9s %9s\n", "records", "text bytes",
              "headings", "limits", "ours MB/s", "peer MB/s", "ours/peer", "faster", "peak KB",
              "cache KB", "peer KB");
  try {
    for (const Shape& shape : shapes) {
      const std::string corpus = dir.Path("BENCH.CRP");
      const std::string copy = dir.Path("COPY.CRP");
      const std::string db = dir.Path("bench.db");
      const std::string dbCopy = dir.Path("copy.db");
      std::filesystem::remove(corpus);
      std::filesystem::remove(db);
      const uint64_t bytes = MakeCorpus(corpus, shape);
      MakeDatabase(db, shape);
      // The sides take turns, repetition by repetition.
      Row defaults, limited, renumbered, peer;
      for (int r = 0; r < args.reps; ++r) {
        defaults.Add(InProcess("--ours", corpus, copy, fallback));
        limited.Add(InProcess("--ours", corpus, copy, modest));
        renumbered.Add(InProcess("--ours-renumber", corpus, copy, fallback));
        peer.Add(InProcess("--peer", db, dbCopy));
      }
      // The copy last written (renumbered) against its source; the source
      // is indexed for that, after the runs.
      if (!SameContents(corpus, copy)) status = 1;
      const double p = Median(peer.seconds);
      const double mb = double(std::filesystem::file_size(corpus)) / (1 << 20);
      const double peerMb = double(std::filesystem::file_size(db)) / (1 << 20);
      int kind = 0;
      for (const auto& [row, name] : {std::pair<const Row*, const char*>{&defaults, "default"},
                                      {&limited, modestName},
                                      {&renumbered, "renumber"}}) {
        const double o = Median(row->seconds);
        if (shape.words == 30 && shape.every == 10) {
          if (shape.records == smallest) first[kind] = o / p;
          if (shape.records == largest) last[kind] = o / p;
        }
        ++kind;
        std::printf("%8u %11llu %8u %8s %9.2f %9.2f %9.2f %6s %9ld %9ld %9ld\n", shape.records,
                    static_cast<unsigned long long>(bytes), shape.records / shape.every, name,
                    mb / o, peerMb / p, o / p, o <= p ? "ours" : "peer", row->peakKB,
                    row->cacheKB, peer.peakKB);
      }
      std::fflush(stdout);
    }
  } catch (const CException& e) {
    std::printf("failed: %s\n", e.GetMessage());
    return 1;
  }
  if (largest > smallest) {
    std::printf("\ntime ours / time peer from %u to %u records:", smallest, largest);
    const char* names[3] = {"default", modestName, "renumber"};
    for (int r = 0; r < 3; ++r) {
      std::printf(" %s %.2f -> %.2f (x%.2f)%s", names[r], first[r], last[r],
                  first[r] > 0 ? last[r] / first[r] : 0.0, r < 2 ? "," : "\n");
    }
  }
  return status;
}
