// Indexing real English text beside SQLite's FTS5 indexing the same
// documents, in one run.
//
//   index_bench [--mb=M] [--budget-mb=B] [--cache=DIR] [--dir=DIR] [--keep]
//               [--reps=R] [--before=BIN] [--ours-only]
//     (M 30: megabytes of text; B: the index heap's budget, set through
//      "ReservedMem" as the system memory less B megabytes (by default the
//      server's own rule); DIR of the cache: the program's folder; the work
//      folder: a new folder under /var/tmp, removed unless --keep; R 3
//      repetitions, the sides taking turns, the median shown; BIN: the
//      folder of another build's ABSRV4SB.so and CRPENU4s.so, run as a third
//      side "before" on the same work; with --ours-only only our side on all
//      of the text, for profiling)
//
// The text is the manual pages installed on the machine (sections 1 to 8 of
// /usr/share/man), rendered to plain text by man(1) without hyphenation or
// justification and turned into code page 1252. Pages are taken in the order
// of a hash of their names (the thousands of generated "gcloud" pages, which
// repeat each other, after all others) until their record streams hold M
// megabytes; the rendered text is kept in the cache folder, so that a second
// run does not render again. The second text is the King James Bible, one
// record per verse, as the program "bible" (Debian bible-kjv and
// bible-kjv-text) prints it; without it that part is left out, and said so.
//
// Ours, through the server's entry points only (the library loaded with
// dlopen): a level "Section"; per manual section a heading record of that
// level ("1: User Commands"), followed by one record per page of the section
// whose heading is the page's name and whose paragraphs are the page's
// paragraphs; each record created after the one before it, written and
// closed; then SRV_UPDATEINDEX and SRV_COMMIT. Peer: the same documents
// (heading and body) inserted into an FTS5 table with the default tokenizer
// in one transaction. Both sides keep the text and its index and return
// from their commit with the file synced; the time of each is from the first
// record written to the last commit returned. Every side runs in a child
// process of its own (its peak resident size its own), all of them pinned to
// the same two processors (the two idlest at the start).
//
// Printed: for 1/4, 1/2 and all of the manual pages (every fourth page,
// every second page, every page), the time and the peak resident size of
// each side and time ours / time FTS5, and the exponent of a least-squares
// fit of time over text size for each side; for all of them, the file and
// the index alone (the streams of our terms; FTS5's shadow tables other
// than the content) beside FTS5's; the same corpus built in ten batches,
// each followed by the update and the commit, beside one update; the Bible's
// figures.

#include <dlfcn.h>
#include <fcntl.h>
#include <iconv.h>
#include <limits.h>
#include <malloc.h>
#include <sched.h>
#include <spawn.h>
#include <sqlite3.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cctype>
#include <cerrno>
#include <chrono>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <map>
#include <string>
#include <thread>
#include <vector>

#include "absrv4sb.h"
#include "platform/task.h"
#include "platform/testing/stopwatch.h"
#include "server4/objects/itemiterator.h"
#include "server4/objects/itemkinds.h"
#include "server4/server/manpages_benchutil.h"
#include "server4/service/corpus.h"
#include "server4/service/handles.h"
#include "server4/storage/items/blob.h"
#include "shared/context.h"
#include "shared/exception.h"
#include "shared/heap.h"
#include "shared/options.h"

extern char** environ;

namespace {

using arbortest::Clock;
using arbortest::ProgramDir;
using arbortest::Seconds;
using namespace manbench;

// The peak resident size of the process in KB, and its reset (the kernel
// restarts the peak at the current size).
long PeakKB() {
  std::ifstream status("/proc/self/status");
  std::string line;
  while (std::getline(status, line)) {
    if (line.rfind("VmHWM:", 0) == 0) return std::atol(line.c_str() + 6);
  }
  return 0;
}
long CurrentKB() {
  std::ifstream status("/proc/self/status");
  std::string line;
  while (std::getline(status, line)) {
    if (line.rfind("VmRSS:", 0) == 0) return std::atol(line.c_str() + 6);
  }
  return 0;
}
void ResetPeak() {
  malloc_trim(0);  // freed memory goes back, so that the peak is the side's own
  std::ofstream clear("/proc/self/clear_refs");
  clear << "5";
}

uint64_t FileBytes(const std::string& path) {
  struct stat st;
  return stat(path.c_str(), &st) == 0 ? static_cast<uint64_t>(st.st_size) : 0;
}

// ---------------------------------------------------------------------------
// The size of our index: the streams of every term item (record set,
// frequencies, offsets) of the committed corpus, with the items' keys,
// read with the engine's own classes (a copy linked into this program).

struct IndexSize {
  uint64_t terms = 0, keyBytes = 0, setBytes = 0, frequencyBytes = 0, offsetBytes = 0;
  uint64_t Total() const { return keyBytes + setBytes + frequencyBytes + offsetBytes; }
};

uint64_t BlobBytes(CTransaction* t, const VHANDLE& handle, VSTREAM_PARTITION partition) {
  if (handle.page == 0) return 0;
  CReadBlob blob;
  blob.Construct(t, handle, partition);
  return blob.Size();
}

IndexSize MeasureIndex(const std::string& path) {
  IndexSize size;
  CCorpus* corpus = new CCorpus(nullptr, HpCreate(0, 0), 0);
  CorpusHandle handle(SessionHandle(nullptr, nullptr), corpus);
  CHandleTable::Register(&handle, HandleKind::kCorpus);
  g_hCurrentContext = &handle;
  try {
    tagCRPOPENOPTIONSA options{};
    options.size = sizeof options;
    corpus->Open(path.c_str(), &options, nullptr, 0);
    CACurrentCorpusItems current(corpus->GetItems());
    for (TCorpusItemIterator<CBTextTerm> it(0, 0, 0, kSeqFirst); it.Current(); ++it) {
      CBTextTerm* term = it.Current();
      CTransaction* t = term->GetFoundIn();
      ++size.terms;
      size.keyBytes += std::strlen(term->m_szTerm) + sizeof term->m_fieldID;
      size.setBytes += BlobBytes(t, term->m_hSet, static_cast<VSTREAM_PARTITION>(2));
      size.frequencyBytes += BlobBytes(t, term->m_hFrequencies, static_cast<VSTREAM_PARTITION>(4));
      size.offsetBytes += BlobBytes(t, term->m_hOffsets, static_cast<VSTREAM_PARTITION>(5));
    }
  } catch (const CException& e) {
    std::fprintf(stderr, "index_bench: measuring the index: %s\n", e.GetMessage());
  }
  g_hCurrentContext = nullptr;
  delete corpus;
  CHandleTable::Unregister(&handle);
  return size;
}

// ---------------------------------------------------------------------------
// The peer: SQLite FTS5 with the default tokenizer.

// The bytes of the pages of the tables whose names begin with `prefix`.
uint64_t TableBytes(sqlite3* db, const char* prefix, bool content) {
  sqlite3_stmt* st = nullptr;
  const char* sql = content ? "SELECT sum(pgsize) FROM dbstat WHERE name = ?1 || '_content'"
                            : "SELECT sum(pgsize) FROM dbstat WHERE name LIKE ?1 || '\\_%' "
                              "ESCAPE '\\' AND name <> ?1 || '_content'";
  uint64_t bytes = 0;
  if (sqlite3_prepare_v2(db, sql, -1, &st, nullptr) == SQLITE_OK) {
    sqlite3_bind_text(st, 1, prefix, -1, SQLITE_STATIC);
    if (sqlite3_step(st) == SQLITE_ROW) bytes = static_cast<uint64_t>(sqlite3_column_int64(st, 0));
  }
  sqlite3_finalize(st);
  return bytes;
}

// ---------------------------------------------------------------------------
// The sides, each run in a child process.

// What a child reports through its pipe (plain bytes: no pointers).
struct SideResult {
  bool ok = false;
  double seconds = 0;                          // first record written to last commit returned
  double records = 0, update = 0, commit = 0;  // ours: the steps
  long peakKB = 0;                             // peak resident size above the child's start
  uint64_t fileBytes = 0;
  uint64_t indexBytes = 0, contentBytes = 0;  // FTS5: shadow tables, content table
  int stageCount = 0;
  char stageName[16][32] = {};
  double stageSeconds[16] = {};
};

// Runs `work` in a child process and returns what it reported, with the
// child's peak resident size above its size at the start; not ok when the
// child fails or dies.
template <class Work>
SideResult InChild(Work&& work) {
  int fds[2];
  SideResult r;
  if (pipe(fds) != 0) return r;
  std::fflush(nullptr);
  const pid_t pid = fork();
  if (pid < 0) {
    close(fds[0]);
    close(fds[1]);
    return r;
  }
  if (pid == 0) {
    close(fds[0]);
    ResetPeak();
    const long baseKB = CurrentKB();
    SideResult child = work();
    child.peakKB = std::max(0L, PeakKB() - baseKB);
    const char* from = reinterpret_cast<const char*>(&child);
    size_t left = sizeof child;
    while (left > 0) {
      const ssize_t n = write(fds[1], from, left);
      if (n <= 0) break;
      from += n;
      left -= static_cast<size_t>(n);
    }
    std::fflush(nullptr);
    _exit(0);
  }
  close(fds[1]);
  char* to = reinterpret_cast<char*>(&r);
  size_t got = 0;
  while (got < sizeof r) {
    const ssize_t n = read(fds[0], to + got, sizeof r - got);
    if (n <= 0) break;
    got += static_cast<size_t>(n);
  }
  close(fds[0]);
  int status = 0;
  waitpid(pid, &status, 0);
  if (got != sizeof r || !WIFEXITED(status) || WEXITSTATUS(status) != 0) r = SideResult{};
  return r;
}

// Our side: the server of `bin` (its ABSRV4SB.so and CRPENU4s.so) writing
// `docs` into a new corpus at `path` in `batches`.
SideResult Ours(const std::string& bin, const std::string& path, const std::vector<Document>& docs,
                int batches) {
  SideResult r;
  WriteOption(3, "Software\\Arbor\\4s\\Server\\LanguageModules", "Default",
              (bin + "/CRPENU4s.so").c_str());
  Server server;
  server.Load(bin + "/ABSRV4SB.so");
  char error[SRV_ERRORBUFFER_SIZE] = "";
  SRVSESSION* session = nullptr;
  if (server.initialize(0x409, error) || server.createSession(0, nullptr, 0, &session, error)) {
    Fail("start", error);
    return r;
  }
  std::filesystem::remove(path);
  OursResult run;
  r.ok = WriteCorpus(server, session, path, docs, &run, false, batches);
  server.destroySession(session);
  server.terminate();
  r.records = run.records;
  r.update = run.update;
  r.commit = run.commit;
  r.seconds = run.records + run.update + run.commit;
  r.fileBytes = FileBytes(path);
  for (const auto& [stage, seconds] : run.stages) {
    if (r.stageCount == 16) break;
    std::snprintf(r.stageName[r.stageCount], sizeof r.stageName[0], "%s", stage.c_str());
    r.stageSeconds[r.stageCount++] = seconds;
  }
  return r;
}

// The peer: the documents into a new database at `path`, in one transaction.
SideResult Peer(const std::string& path, const std::vector<Document>& docs) {
  SideResult r;
  std::filesystem::remove(path);
  sqlite3* db = nullptr;
  if (sqlite3_open(path.c_str(), &db) != SQLITE_OK) return r;
  const auto start = Clock::now();
  r.ok = FillFts5(db, docs, false);
  r.seconds = Seconds(start);
  r.indexBytes = TableBytes(db, "docs", false);
  r.contentBytes = TableBytes(db, "docs", true);
  sqlite3_close(db);
  r.fileBytes = FileBytes(path);
  return r;
}

// The runs of one side on one work: the median time, the largest peak.
struct Runs {
  std::vector<SideResult> runs;
  bool Ok() const {
    return !runs.empty() &&
           std::all_of(runs.begin(), runs.end(), [](const SideResult& r) { return r.ok; });
  }
  SideResult Median() const {
    if (runs.empty()) return {};
    std::vector<SideResult> sorted = runs;
    std::sort(sorted.begin(), sorted.end(),
              [](const SideResult& a, const SideResult& b) { return a.seconds < b.seconds; });
    SideResult m = sorted[sorted.size() / 2];
    for (const SideResult& r : runs) m.peakKB = std::max(m.peakKB, r.peakKB);
    m.ok = Ok();
    return m;
  }
};

// One work done by every side, the sides taking turns repetition by
// repetition.
struct Work {
  std::string name;
  std::vector<Document> docs;
  size_t streamBytes = 0;
  Runs ours, before, peer;
};

struct Sides {
  std::string bin, beforeBin, workDir;
  int reps = 3;
  bool oursOnly = false;
  bool keepCorpus = false;  // the last corpus of ours stays for measuring
};

void RunWork(const Sides& sides, Work* w, int batches = 1) {
  const std::string corpus = sides.workDir + "/" + w->name + ".CRP";
  const std::string before = sides.workDir + "/" + w->name + "-before.CRP";
  const std::string peer = sides.workDir + "/" + w->name + ".sqlite";
  for (int rep = 0; rep < sides.reps; ++rep) {
    w->ours.runs.push_back(InChild([&] { return Ours(sides.bin, corpus, w->docs, batches); }));
    if (!sides.beforeBin.empty()) {
      w->before.runs.push_back(
          InChild([&] { return Ours(sides.beforeBin, before, w->docs, batches); }));
      std::filesystem::remove(before);
    }
    if (sides.oursOnly || batches > 1) continue;
    w->peer.runs.push_back(InChild([&] { return Peer(peer, w->docs); }));
    std::filesystem::remove(peer);
  }
  if (!sides.keepCorpus) std::filesystem::remove(corpus);
}

// The idle time of each processor so far (the fourth and fifth numbers of
// its "cpuN" line in /proc/stat: idle and waiting for I/O).
std::map<int, uint64_t> IdleTicks() {
  std::map<int, uint64_t> idle;
  std::ifstream stat("/proc/stat");
  std::string line;
  while (std::getline(stat, line)) {
    if (line.rfind("cpu", 0) != 0 || line.size() < 4 || !std::isdigit(uint8_t(line[3]))) continue;
    int cpu = 0;
    unsigned long long user, nice, system, idleTicks, iowait;
    if (std::sscanf(line.c_str(), "cpu%d %llu %llu %llu %llu %llu", &cpu, &user, &nice, &system,
                    &idleTicks, &iowait) == 6) {
      idle[cpu] = idleTicks + iowait;
    }
  }
  return idle;
}

// Pins this process (and so every child) to two processors of those it may
// run on: the two that were idle longest over half a second (the first two
// when that cannot be read), so that other work on the machine disturbs the
// sides as little as it can. Returns them, or an empty text when it cannot.
std::string PinTwoCores() {
  cpu_set_t allowed;
  CPU_ZERO(&allowed);
  if (sched_getaffinity(0, sizeof allowed, &allowed) != 0) return "";
  const std::map<int, uint64_t> before = IdleTicks();
  std::this_thread::sleep_for(std::chrono::milliseconds(500));
  const std::map<int, uint64_t> after = IdleTicks();
  std::vector<std::pair<uint64_t, int>> ranked;  // idle ticks, processor
  for (int cpu = 0; cpu < CPU_SETSIZE; ++cpu) {
    if (!CPU_ISSET(cpu, &allowed)) continue;
    const auto a = after.find(cpu), b = before.find(cpu);
    const uint64_t idle = a != after.end() && b != before.end() ? a->second - b->second : 0;
    ranked.push_back({idle, cpu});
  }
  std::stable_sort(ranked.begin(), ranked.end(),
                   [](const auto& x, const auto& y) { return x.first > y.first; });
  if (ranked.size() > 2) ranked.resize(2);
  std::sort(ranked.begin(), ranked.end(),
            [](const auto& x, const auto& y) { return x.second < y.second; });
  cpu_set_t pinned;
  CPU_ZERO(&pinned);
  std::string names;
  for (const auto& [idle, cpu] : ranked) {
    CPU_SET(cpu, &pinned);
    names += (names.empty() ? "" : ",") + std::to_string(cpu);
  }
  if (ranked.empty() || sched_setaffinity(0, sizeof pinned, &pinned) != 0) return "";
  return names;
}

// Every `step`-th page of `docs` with every section heading.
std::vector<Document> EveryNth(const std::vector<Document>& docs, size_t step, size_t* bytes) {
  std::vector<Document> out;
  size_t page = 0;
  *bytes = 0;
  for (const Document& d : docs) {
    if (!d.sectionHeading && page++ % step != 0) continue;
    out.push_back(d);
    *bytes += d.stream.size();
  }
  return out;
}

// The verses of the King James Bible as "bible" prints them, one a line
// ("Ge1:1 In the beginning..."): one record per verse, headed by its
// reference; empty when the program is missing.
std::vector<Document> BibleVerses(size_t* bytes) {
  const std::string text = Run({"bible", "-f", "Gen1:1-Rev22:21"});
  std::vector<Document> docs;
  *bytes = 0;
  size_t from = 0;
  while (from < text.size()) {
    size_t to = text.find('\n', from);
    if (to == std::string::npos) to = text.size();
    const std::string line = text.substr(from, to - from);
    from = to + 1;
    const size_t space = line.find(' ');
    if (space == std::string::npos || line.find(':') > space) continue;
    Document d;
    d.heading = ToCp1252(line.substr(0, space));
    const std::string verse = ToCp1252(line.substr(space + 1));
    d.stream = "\x07" + d.heading + "\x07\x04" + verse + "\x04";
    *bytes += d.stream.size();
    d.heading = ToUtf8(d.heading);
    d.body = ToUtf8(verse) + "\n";
    docs.push_back(std::move(d));
  }
  return docs;
}

// The exponent b of the least-squares fit time = a * size^b.
double FittedExponent(const std::vector<double>& sizes, const std::vector<double>& times) {
  double sx = 0, sy = 0, sxx = 0, sxy = 0;
  const double n = static_cast<double>(sizes.size());
  for (size_t i = 0; i < sizes.size(); ++i) {
    if (sizes[i] <= 0 || times[i] <= 0) return 0;
    const double x = std::log(sizes[i]), y = std::log(times[i]);
    sx += x;
    sy += y;
    sxx += x * x;
    sxy += x * y;
  }
  const double d = n * sxx - sx * sx;
  return d != 0 ? (n * sxy - sx * sy) / d : 0;
}

double Ratio(double a, double b) { return b > 0 ? a / b : 0; }
double MB(long kb) { return kb / 1024.0; }

// One line of the table of a work: time and peak of each side, ours / FTS5.
void PrintWork(const Work& w, bool withBefore) {
  const SideResult o = w.ours.Median(), p = w.peer.Median(), b = w.before.Median();
  std::printf("%-14s %6zu %7.1f  %7.2f %7.2f %6.2f  %6.0f %6.0f %6.2f", w.name.c_str(),
              w.docs.size(), w.streamBytes / 1e6, o.seconds, p.seconds, Ratio(o.seconds, p.seconds),
              MB(o.peakKB), MB(p.peakKB), Ratio(o.peakKB, p.peakKB));
  if (withBefore) {
    std::printf("  %7.2f %6.2f %6.0f", b.seconds, Ratio(b.seconds, p.seconds), MB(b.peakKB));
  }
  std::printf("%s\n", o.ok && p.ok && (!withBefore || b.ok) ? "" : "  (FAILED)");
}

void PrintTableHead(bool withBefore) {
  std::printf("\n%-14s %6s %7s  %7s %7s %6s  %6s %6s %6s", "", "recs", "MB", "ours s", "fts5 s",
              "ratio", "ours M", "fts5 M", "ratio");
  if (withBefore) std::printf("  %7s %6s %6s", "befr s", "ratio", "befr M");
  std::printf("\n");
}

}  // namespace

int main(int argc, char** argv) {
  g_program = "index_bench";
  RunOptions o;
  o.reps = 3;
  bool keep = false;
  long budgetMB = 0;
  Sides sides;
  const char* usage =
      "[--mb=M] [--budget-mb=B] [--cache=DIR] [--dir=DIR] [--keep] [--reps=R] "
      "[--before=BIN] [--ours-only]";
  const bool parsed = ParseOptions(argc, argv, false, usage, &o, [&](const char* a) {
    if (std::strncmp(a, "--budget-mb=", 12) == 0) {
      budgetMB = std::strtol(a + 12, nullptr, 10);
    } else if (std::strncmp(a, "--before=", 9) == 0) {
      sides.beforeBin = a + 9;
    } else if (std::strcmp(a, "--ours-only") == 0) {
      sides.oursOnly = true;
    } else if (std::strcmp(a, "--keep") == 0) {
      keep = true;
    } else {
      return false;
    }
    return true;
  });
  if (!parsed) return 2;
  if (!MakeWorkDir("index-bench", &o)) return 1;
  sides.bin = ProgramDir();
  sides.workDir = o.workDir;
  sides.reps = o.reps;
  const bool withBefore = !sides.beforeBin.empty();
  if (withBefore && !std::filesystem::exists(sides.beforeBin + "/ABSRV4SB.so")) {
    std::fprintf(stderr, "index_bench: no ABSRV4SB.so in %s\n", sides.beforeBin.c_str());
    return 2;
  }

  // The text: from the cache, or rendered and cached.
  size_t streamBytes = 0, sections = 0, bodyBytes = 0;
  Work all;
  all.name = "man-all";
  all.docs = LoadDocuments(o.megabytes, o.cacheDir, &streamBytes, &sections, &bodyBytes);
  all.streamBytes = streamBytes;

  ConfigureServer(o.workDir);
  const char* const indexKey = "SOFTWARE\\Arbor\\4s\\Server\\Index";
  if (budgetMB > 0) {
    const long systemKB = static_cast<long>(OSSizeMemory() / 1024);
    const long reserveKB = std::max(0L, systemKB - budgetMB * 1024);
    WriteOption(3, indexKey, "ReservedMem", std::to_string(reserveKB).c_str());
    std::printf("index heap budget %ld MB: \"ReservedMem\" %ld KB of %ld KB\n", budgetMB, reserveKB,
                systemKB);
  }
  const std::string cores = PinTwoCores();
  std::printf(
      "%zu records (%zu pages under %zu section headings), %.1f MB of record streams, "
      "%.1f MB of plain text for FTS5 (UTF-8); median of %d runs; every side on processors %s\n",
      all.docs.size(), all.docs.size() - sections, sections, streamBytes / 1e6, bodyBytes / 1e6,
      o.reps, cores.empty() ? "(not pinned)" : cores.c_str());

  if (sides.oursOnly) {
    RunWork(sides, &all);
    const SideResult r = all.ours.Median();
    std::printf(
        "ours: records %.2f s, index update %.2f s, commit %.2f s, total %.2f s, peak %.0f MB%s\n",
        r.records, r.update, r.commit, r.seconds, MB(r.peakKB), r.ok ? "" : "  (FAILED)");
    if (o.madeDir && !keep) std::filesystem::remove_all(o.workDir);
    return r.ok ? 0 : 1;
  }

  // 1/4, 1/2 and all of the pages.
  Work quarter, half;
  quarter.name = "man-quarter";
  quarter.docs = EveryNth(all.docs, 4, &quarter.streamBytes);
  half.name = "man-half";
  half.docs = EveryNth(all.docs, 2, &half.streamBytes);
  RunWork(sides, &quarter);
  RunWork(sides, &half);
  sides.keepCorpus = true;
  RunWork(sides, &all);
  sides.keepCorpus = false;

  // The same records in ten batches (ours only: the figure is ours beside
  // ours in one update).
  Work batched;
  batched.name = "man-10-batches";
  batched.docs = all.docs;
  batched.streamBytes = all.streamBytes;
  RunWork(sides, &batched, 10);

  // The Bible.
  Work bible;
  bible.name = "bible-verses";
  bible.docs = BibleVerses(&bible.streamBytes);
  if (!bible.docs.empty()) RunWork(sides, &bible);

  // Our index of all the pages, measured with the engine's own classes.
  plat::EnterLibrary();
  CGlobalContext::Init();
  CTaskContext::Init();
  const IndexSize index = MeasureIndex(o.workDir + "/" + all.name + ".CRP");

  const SideResult ours = all.ours.Median(), peer = all.peer.Median();
  std::printf("\nours on all pages: records %.2f s, index update %.2f s, commit %.2f s\n",
              ours.records, ours.update, ours.commit);
  for (int i = 0; i < ours.stageCount; ++i) {
    if (ours.stageSeconds[i] >= 0.05)
      std::printf("  %-24s %8.2f s\n", ours.stageName[i], ours.stageSeconds[i]);
  }

  std::printf(
      "\nindex time (first record written to last commit returned) and peak resident size "
      "above the text; ratio ours / fts5\n");
  PrintTableHead(withBefore);
  bool ok = true;
  for (const Work* w : {&quarter, &half, &all}) {
    PrintWork(*w, withBefore);
    ok = ok && w->ours.Ok() && w->peer.Ok() && (!withBefore || w->before.Ok());
  }
  const std::vector<double> sizes = {double(quarter.streamBytes), double(half.streamBytes),
                                     double(all.streamBytes)};
  const auto exponent = [&](Runs Work::*side) {
    return FittedExponent(sizes, {(quarter.*side).Median().seconds, (half.*side).Median().seconds,
                                  (all.*side).Median().seconds});
  };
  std::printf("fitted exponent of index time over text size: ours %.2f, fts5 %.2f",
              exponent(&Work::ours), exponent(&Work::peer));
  if (withBefore) std::printf(", before %.2f", exponent(&Work::before));
  std::printf("\n");

  if (!bible.docs.empty()) {
    PrintWork(bible, withBefore);
    ok = ok && bible.ours.Ok() && bible.peer.Ok();
    const SideResult b = bible.ours.Median(), f = bible.peer.Median();
    std::printf("bible file: corpus %.1f MB, database %.1f MB, ratio %.2f\n", b.fileBytes / 1e6,
                f.fileBytes / 1e6, Ratio(b.fileBytes, f.fileBytes));
  } else {
    std::printf(
        "bible-verses: left out: the program \"bible\" (Debian packages bible-kjv and "
        "bible-kjv-text) is not installed\n");
  }

  std::printf("\nsize on all pages %22s %10s %10s %8s\n", "", "ours", "fts5", "ratio");
  const auto row = [](const char* name, double a, double b) {
    std::printf("%-40s %9.2fM %9.2fM %8.2f\n", name, a, b, Ratio(a, b));
  };
  row("file (corpus / database)", ours.fileBytes / 1e6, peer.fileBytes / 1e6);
  row("index (term streams / shadow tables)", index.Total() / 1e6, peer.indexBytes / 1e6);
  std::printf(
      "our %llu text terms: keys %.1f MB, record sets %.1f MB, frequencies %.1f MB, "
      "offsets %.1f MB; fts5 content table %.1f MB\n",
      static_cast<unsigned long long>(index.terms), index.keyBytes / 1e6, index.setBytes / 1e6,
      index.frequencyBytes / 1e6, index.offsetBytes / 1e6, peer.contentBytes / 1e6);

  const SideResult ten = batched.ours.Median();
  ok = ok && batched.ours.Ok();
  std::printf(
      "\nall pages in ten batches (each: records, SRV_UPDATEINDEX, SRV_COMMIT) beside one "
      "update, ours\n");
  std::printf("  time %.2f s / %.2f s = %.2f; file %.1f MB / %.1f MB = %.2f\n", ten.seconds,
              ours.seconds, Ratio(ten.seconds, ours.seconds), ten.fileBytes / 1e6,
              ours.fileBytes / 1e6, Ratio(ten.fileBytes, ours.fileBytes));
  if (withBefore) {
    const SideResult bt = batched.before.Median(), b1 = all.before.Median();
    std::printf("  before: time %.2f s / %.2f s = %.2f; file %.1f MB / %.1f MB = %.2f\n",
                bt.seconds, b1.seconds, Ratio(bt.seconds, b1.seconds), bt.fileBytes / 1e6,
                b1.fileBytes / 1e6, Ratio(bt.fileBytes, b1.fileBytes));
  }
  if (o.madeDir && !keep) std::filesystem::remove_all(o.workDir);
  return ok ? 0 : 1;
}
