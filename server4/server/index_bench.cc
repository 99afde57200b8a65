// Indexing real English text beside SQLite's FTS5 indexing the same
// documents, in one run.
//
//   index_bench [--mb=M] [--budget-mb=B] [--cache=DIR] [--dir=DIR] [--keep]
//               [--reps=R] [--ours-only]
//     (M 30: megabytes of text; B: the index heap's budget, set through
//      "ReservedMem" as the system memory less B megabytes (by default the
//      server's own rule); DIR of the cache: the program's folder; the work
//      folder: a new folder under /var/tmp, removed unless --keep; R 3
//      repetitions, the sides taking turns, the median shown; with
//      --ours-only FTS5 and the measure of our index are left out, for
//      profiling)
//
// The text is the manual pages installed on the machine (sections 1 to 8 of
// /usr/share/man), rendered to plain text by man(1) without hyphenation or
// justification and turned into code page 1252. Pages are taken in the order
// of a hash of their names (the thousands of generated "gcloud" pages, which
// repeat each other, after all others) until their record streams hold M
// megabytes; the rendered text is kept in the cache folder, so that a second
// run does not render again.
//
// Ours, through the server's entry points only (the library loaded with
// dlopen): a level "Section"; per manual section a heading record of that
// level ("1: User Commands"), followed by one record per page of the section
// whose heading is the page's name and whose paragraphs are the page's
// paragraphs; each record created after the one before it, written and
// closed; then SRV_UPDATEINDEX and SRV_COMMIT, timed apart. Peer: the same
// documents (heading and body) inserted into an FTS5 table with the default
// tokenizer in one transaction, and again into a contentless FTS5 table (the
// index alone). Printed: the time of each step, time ours / time FTS5, the
// corpus file beside the database file, our index (what the update's commit
// adds to the file: the file after it less a copy of the corpus committed
// without any text indexed) beside FTS5's shadow tables other than the
// content, and the peak resident size of each side.
#include <dlfcn.h>
#include <fcntl.h>
#include <iconv.h>
#include <limits.h>
#include <malloc.h>
#include <spawn.h>
#include <sqlite3.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <chrono>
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

struct PeerResult {
  bool ok = false;
  double seconds = 0;
  uint64_t fileBytes = 0, indexBytes = 0, contentBytes = 0;
  long peakKB = 0;
};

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

// The documents into a new database at `path`, in one transaction; with
// `contentless` the table keeps no copy of the text (the index alone).
PeerResult Peer(const std::string& path, const std::vector<Document>& docs, bool contentless) {
  PeerResult r;
  sqlite3* db = nullptr;
  if (sqlite3_open(path.c_str(), &db) != SQLITE_OK) return r;
  const auto start = Clock::now();
  const bool ok = FillFts5(db, docs, contentless);
  r.seconds = Seconds(start);
  r.indexBytes = TableBytes(db, "docs", false);
  r.contentBytes = TableBytes(db, "docs", true);
  sqlite3_close(db);
  r.fileBytes = FileBytes(path);
  r.ok = ok;
  return r;
}

}  // namespace

int main(int argc, char** argv) {
  g_program = "index_bench";
  RunOptions o;
  o.reps = 3;
  bool keep = false;
  long budgetMB = 0;
  bool oursOnly = false;
  const char* usage = "[--mb=M] [--budget-mb=B] [--cache=DIR] [--dir=DIR] [--keep] [--reps=R] "
                      "[--ours-only]";
  const bool parsed = ParseOptions(argc, argv, false, usage, &o, [&](const char* a) {
    if (std::strncmp(a, "--budget-mb=", 12) == 0) {
      budgetMB = std::strtol(a + 12, nullptr, 10);
    } else if (std::strcmp(a, "--ours-only") == 0) {
      oursOnly = true;
    } else if (std::strcmp(a, "--keep") == 0) {
      keep = true;
    } else {
      return false;
    }
    return true;
  });
  if (!parsed) return 2;
  if (!MakeWorkDir("index-bench", &o)) return 1;

  // The text: from the cache, or rendered and cached.
  size_t streamBytes = 0, sections = 0, bodyBytes = 0;
  std::vector<Document> docs =
      LoadDocuments(o.megabytes, o.cacheDir, &streamBytes, &sections, &bodyBytes);

  // The server, loaded as a host loads it.
  ConfigureServer(o.workDir);
  const std::string bin = ProgramDir();
  const char* const indexKey = "SOFTWARE\\Arbor\\4s\\Server\\Index";
  if (budgetMB > 0) {
    const long systemKB = static_cast<long>(OSSizeMemory() / 1024);
    const long reserveKB = std::max(0L, systemKB - budgetMB * 1024);
    WriteOption(3, indexKey, "ReservedMem", std::to_string(reserveKB).c_str());
    std::printf("index heap budget %ld MB: \"ReservedMem\" %ld KB of %ld KB\n", budgetMB, reserveKB,
                systemKB);
  }
  Server server;
  server.Load(bin + "/ABSRV4SB.so");
  char error[SRV_ERRORBUFFER_SIZE] = "";
  SRVSESSION* session = nullptr;
  if (server.initialize(0x409, error) || server.createSession(0, nullptr, 0, &session, error)) {
    Fail("start", error);
    return 1;
  }

  // The sides take turns, repetition by repetition; the run of each side
  // with the median time is shown.
  std::vector<OursResult> oursRuns;
  std::vector<PeerResult> peerRuns, bareRuns;
  const std::string corpusPath = o.workDir + "/MAN.CRP";
  const std::string peerPath = o.workDir + "/fts5.sqlite";
  const std::string barePath = o.workDir + "/fts5-contentless.sqlite";
  ResetPeak();
  const long baseKB = CurrentKB();
  for (int rep = 0; rep < o.reps; ++rep) {
    for (const std::string& path : {corpusPath, peerPath, barePath}) std::filesystem::remove(path);
    OursResult run;
    ResetPeak();
    run.ok = WriteCorpus(server, session, corpusPath, docs, &run);
    run.peakKB = PeakKB();
    run.fileBytes = FileBytes(corpusPath);
    oursRuns.push_back(run);
    if (!run.ok) break;
    if (oursOnly) continue;
    ResetPeak();
    peerRuns.push_back(Peer(peerPath, docs, false));
    peerRuns.back().peakKB = PeakKB();
    ResetPeak();
    bareRuns.push_back(Peer(barePath, docs, true));
    bareRuns.back().peakKB = PeakKB();
  }
  server.destroySession(session);
  server.terminate();
  const auto median = [](auto runs, auto time) {
    std::sort(runs.begin(), runs.end(),
              [&](const auto& a, const auto& b) { return time(a) < time(b); });
    long peak = 0;
    for (const auto& r : runs) peak = std::max(peak, r.peakKB);
    auto chosen = runs.empty() ? typename decltype(runs)::value_type{} : runs[runs.size() / 2];
    chosen.peakKB = peak;
    return chosen;
  };
  const auto oursTime = [](const OursResult& r) { return r.records + r.update + r.commit; };
  const auto peerTime = [](const PeerResult& r) { return r.seconds; };
  OursResult ours = median(oursRuns, oursTime);
  ours.ok = !oursRuns.empty() && oursRuns.back().ok;
  PeerResult peer = median(peerRuns, peerTime), bare = median(bareRuns, peerTime);
  if (oursOnly) peer.ok = bare.ok = true;
  const long peerKB = peer.peakKB, bareKB = bare.peakKB;
  IndexSize index;
  if (ours.ok && !oursOnly) {
    plat::EnterLibrary();
    CGlobalContext::Init();
    CTaskContext::Init();
    index = MeasureIndex(corpusPath);
    ours.indexBytes = index.Total();
  }

  std::printf(
      "%zu records (%zu pages under %zu section headings), %.1f MB of record streams, "
      "%.1f MB of plain text for FTS5 (UTF-8); median of %d runs\n",
      docs.size(), docs.size() - sections, sections, streamBytes / 1e6, bodyBytes / 1e6, o.reps);
  std::printf("\nours: records %.2f s, index update %.2f s, commit %.2f s, total %.2f s%s\n",
              ours.records, ours.update, ours.commit, ours.records + ours.update + ours.commit,
              ours.ok ? "" : "  (FAILED)");
  for (const auto& [stage, seconds] : ours.stages) {
    if (seconds >= 0.05) std::printf("  %-24s %8.2f s\n", stage.c_str(), seconds);
  }
  std::printf("fts5: %.2f s (contentless: %.2f s)%s\n", peer.seconds, bare.seconds,
              peer.ok && bare.ok ? "" : "  (FAILED)");
  const double oursTotal = ours.records + ours.update + ours.commit;
  std::printf("\n%-44s %10s %10s %8s\n", "", "ours", "fts5", "ratio");
  const auto row = [](const char* name, double a, double b, const char* unit) {
    std::printf("%-44s %9.2f%s %9.2f%s %8.2f\n", name, a, unit, b, unit, b > 0 ? a / b : 0.0);
  };
  row("time: all (records + index / fts5 insert)", oursTotal, peer.seconds, "s");
  row("time: index (update + commit / contentless)", ours.update + ours.commit, bare.seconds, "s");
  row("size: file (corpus / database)", ours.fileBytes / 1e6, peer.fileBytes / 1e6, "M");
  row("size: index (term streams / shadow tables)", ours.indexBytes / 1e6, peer.indexBytes / 1e6,
      "M");
  std::printf(
      "our %llu text terms: keys %.1f MB, record sets %.1f MB, frequencies %.1f MB, "
      "offsets %.1f MB\n",
      static_cast<unsigned long long>(index.terms), index.keyBytes / 1e6, index.setBytes / 1e6,
      index.frequencyBytes / 1e6, index.offsetBytes / 1e6);
  std::printf("fts5 content table %.1f MB; contentless database %.1f MB\n", peer.contentBytes / 1e6,
              bare.fileBytes / 1e6);
  std::printf(
      "peak resident above the %ld MB of loaded text: ours %.0f MB, fts5 %.0f MB "
      "(contentless %.0f MB)\n",
      baseKB / 1024, (ours.peakKB - baseKB) / 1024.0, (peerKB - baseKB) / 1024.0,
      (bareKB - baseKB) / 1024.0);
  if (o.madeDir && !keep) std::filesystem::remove_all(o.workDir);
  return ours.ok && peer.ok && bare.ok ? 0 : 1;
}
