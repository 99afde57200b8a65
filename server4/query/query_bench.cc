// Queries over real English text beside SQLite's FTS5 answering the same
// queries over the same documents, in one run.
//
//   query_bench [--mb=M] [--cache=DIR] [--dir=DIR] [--reps=R] [--rebuild]
//               [--only=N] [--loops=L]
//     (M 30: megabytes of text, the corpus of index_bench; DIR of the cache:
//      the program's folder, which also keeps the corpus and the database
//      once built (--rebuild builds them again); the work folder: a new
//      folder under /var/tmp, removed at the end; R 7 timed runs of each
//      query, the sides taking turns, the median shown; with --only the
//      query numbered N alone, run L more times on our side after the
//      timing, for profiling)
//
// The documents are those of index_bench (the installed manual pages, a
// heading record per section, a record per page), written through the
// server's entry points with each page's name also in the text field
// "Name". Ours: the query text through CCorpusQueries::CreateQueryTree and
// CQueryTree::DoQuery, and the number of records in the result; the trees
// are deleted without caching their sets, so every run evaluates from the
// index. Peer: "SELECT count(*) FROM docs WHERE docs MATCH ?" over an FTS5
// table (heading, body) with the default tokenizer. Before that, the same
// queries as a host pays for them, through the entry points of the library
// loaded with dlopen: SRV_CHANGEQUERY of a binder's page over the hit
// records and SRV_GETCOUNT for their number, beside FTS5 again. Printed per
// query: the two hit counts, the two times and time ours / time FTS5, then
// the entry points' time, FTS5's beside it and their ratio; then the
// geometric means of the ratios. The entry points must count the records
// the engine finds. There the corpus's set cache keeps the word sets of the
// queries before, as it does for a host; the figures before them evaluate
// every run from the index.
//
// Then ranked queries: ours "[rank, 10: [sum: ...]]" (records scored by the
// terms' rarity, frequency and the record's length, the best 10 kept, the
// result with its ordered set); peer "SELECT rowid ... ORDER BY bm25(docs)
// LIMIT 10" over the terms joined by OR. Printed per query: the two times,
// time ours / time FTS5 and how many of the ten records both name (our
// records are numbered by their place among the records with text, which
// is the order they were written in and so FTS5's rowid less one).
#include <sqlite3.h>
#include <stdlib.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "platform/task.h"
#include "server4/query/corpusqueries.h"
#include "server4/query/querytree.h"
#include "server4/server/manpages_benchutil.h"
#include "server4/service/corpus.h"
#include "server4/service/corpus_fuzzutil.h"
#include "server4/sets/set.h"
#include "server4/sets/smartset.h"
#include "server4/storage/values/tumbler.h"
#include "shared/context.h"
#include "shared/exception.h"

namespace {

using namespace manbench;

// Window proximity of distance d holds words less than d positions apart:
// at most d - 2 words between them, FTS5's NEAR(..., d - 2).
const Query kQueries[] = {
    {"term", "file", "file"},
    {"term", "option", "option"},
    {"term", "xterm", "xterm"},
    {"term", "signal", "signal"},
    {"and", "[and: file system]", "file AND system"},
    {"and", "[and: read write buffer]", "read AND write AND buffer"},
    {"and", "[and: socket address family]", "socket AND address AND family"},
    {"or", "[or: socket pipe]", "socket OR pipe"},
    {"or", "[or: red green blue yellow]", "red OR green OR blue OR yellow"},
    {"not", "[and: file [not: directory]]", "file NOT directory"},
    {"not", "[and: user [not: [or: group password]]]", "user NOT (group OR password)"},
    {"phrase", "[approxphrase: exit status]", "\"exit status\""},
    {"phrase", "[approxphrase: regular expression]", "\"regular expression\""},
    {"phrase", "[approxphrase: standard output]", "\"standard output\""},
    {"phrase", "[approxphrase: command line option]", "\"command line option\""},
    {"near", "[windowprox, 10: file permission]", "NEAR(file permission, 8)"},
    {"near", "[windowprox, 5: memory allocate]", "NEAR(memory allocate, 3)"},
    {"prefix", "net*", "net*"},
    {"prefix", "config*", "config*"},
    {"prefix", "sig*", "sig*"},
    {"field", "[field, Name: printf]", "heading : printf"},
    {"field", "[field, Name: [or: git systemd]]", "heading : (git OR systemd)"},
    {"mixed", "[and: [field, Name: git] commit]", "heading : git AND commit"},
    {"mixed", "[and: [approxphrase: exit status] [or: error failure]]",
     "\"exit status\" AND (error OR failure)"},
};
constexpr int kQueryCount = sizeof kQueries / sizeof kQueries[0];

struct RankedQuery {
  const char* ours;
  const char* fts5;
};

const RankedQuery kRankedQueries[] = {
    {"[rank, 10: [sum: memory]]", "memory"},
    {"[rank, 10: [sum: socket address]]", "socket OR address"},
    {"[rank, 10: [sum: signal handler]]", "signal OR handler"},
    {"[rank, 10: [sum: xterm font color]]", "xterm OR font OR color"},
    {"[rank, 10: [sum: file permission mode]]", "file OR permission OR mode"},
    {"[rank, 10: [sum: regular expression pattern match]]",
     "regular OR expression OR pattern OR match"},
};
constexpr int kRankedCount = sizeof kRankedQueries / sizeof kRankedQueries[0];
constexpr int kTop = 10;

// One run of our side: the number of records, or -1 with the error shown.
long Ours(CCorpus* corpus, const char* text) {
  CQueryTree* tree = nullptr;
  CBasicSet* hits = nullptr;
  CBasicSet* partitions = nullptr;
  long count = -1;
  try {
    tree = CCorpusQueries(*corpus).CreateQueryTree(text);
    if (tree->IsError()) {
      std::fprintf(stderr, "query_bench: %s: %s\n", text, tree->GetError());
    } else {
      tree->DoQuery(corpus, nullptr, nullptr, &hits, &partitions);
      count = hits ? static_cast<long>(hits->GetCount()) : 0;
    }
  } catch (const CException& e) {
    std::fprintf(stderr, "query_bench: %s: %s\n", text, e.GetMessage());
  }
  delete hits;
  delete partitions;
  delete tree;
  return count;
}

// One run of a ranked query on our side: the number of records kept, or -1
// with the error shown; with `rows`, the records best first as FTS5 rowids
// (their place in `all`, the records with text, plus one).
long OursRanked(CCorpus* corpus, const char* text, Set* all, std::vector<long>* rows) {
  CQueryTree* tree = nullptr;
  CBasicSet* hits = nullptr;
  CBasicSet* partitions = nullptr;
  long count = -1;
  try {
    tree = CCorpusQueries(*corpus).CreateQueryTree(text);
    if (tree->IsError()) {
      std::fprintf(stderr, "query_bench: %s: %s\n", text, tree->GetError());
    } else {
      tree->DoQuery(corpus, nullptr, nullptr, &hits, &partitions);
      count = hits ? static_cast<long>(hits->GetCount()) : 0;
      for (long i = 0; rows && i < count; ++i) {
        CTumbler t;
        uint32_t ordinal = 0;
        hits->ReadAt(static_cast<uint32_t>(i), &t);
        rows->push_back(all->FindExactTumbler(&t, &ordinal) == 0 ? long(ordinal) + 1 : -1);
      }
    }
  } catch (const CException& e) {
    std::fprintf(stderr, "query_bench: %s: %s\n", text, e.GetMessage());
  }
  delete hits;
  delete partitions;
  delete tree;
  return count;
}

// The rowids of FTS5's best matches, best first.
long PeerRanked(sqlite3_stmt* best, const char* text, std::vector<long>* rows) {
  sqlite3_bind_text(best, 1, text, -1, SQLITE_STATIC);
  long n = 0;
  int rc;
  while ((rc = sqlite3_step(best)) == SQLITE_ROW) {
    if (rows) rows->push_back(sqlite3_column_int64(best, 0));
    ++n;
  }
  sqlite3_reset(best);
  return rc == SQLITE_DONE ? n : -1;
}

long Peer(sqlite3_stmt* count, const char* text) {
  sqlite3_bind_text(count, 1, text, -1, SQLITE_STATIC);
  long n = -1;
  if (sqlite3_step(count) == SQLITE_ROW) n = sqlite3_column_int64(count, 0);
  sqlite3_reset(count);
  return n;
}

// Builds the corpus (through the server's entry points, started for the
// building alone) and the FTS5 database of the documents.
bool Build(const std::string& corpusPath, const std::string& dbPath, const RunOptions& o) {
  Server server;
  server.Load(ProgramDir() + "/ABSRV4SB.so");
  char error[SRV_ERRORBUFFER_SIZE] = "";
  SRVSESSION* session = nullptr;
  if (server.initialize(0x409, error) || server.createSession(0, nullptr, 0, &session, error)) {
    Fail("start", error);
    return false;
  }
  const bool ok = BuildCorpora(server, session, corpusPath, dbPath, o, true);
  server.destroySession(session);
  server.terminate();
  return ok;
}

// A query as a host pays for it, through the entry points of the library
// loaded with dlopen: SRV_CHANGEQUERY of a binder's page over the query's
// hit records, then SRV_GETCOUNT for their number. Before each timed run a
// different query is set (not timed), so that every run evaluates anew.
// FTS5's count runs beside it, the sides taking turns.
struct EntryTimes {
  long hits = -1;
  double ours = 0, peer = 0;  // medians, seconds
};

bool EntryPoints(const std::string& corpusPath, sqlite3_stmt* count, const RunOptions& o,
                 std::vector<EntryTimes>* out) {
  out->assign(kQueryCount, EntryTimes{});
  Server server;
  server.Load(ProgramDir() + "/ABSRV4SB.so");
  Reader reader(server);
  char error[SRV_ERRORBUFFER_SIZE] = "";
  SRVSESSION* session = nullptr;
  SRVCRP* corpus = nullptr;
  SRVBINDER* binder = nullptr;
  SRVPAGE* page = nullptr;
  uint32_t rights = 0, revision = 0;
  const char* description = "[include: [hitrecords]]";
  if (server.initialize(0x409, error) || server.createSession(0, nullptr, 0, &session, error) ||
      reader.open(session, corpusPath.c_str(), nullptr, 0, nullptr, 0, &rights, &corpus, &revision,
                  error) ||
      reader.createBinder(corpus, "", 1, &description, nullptr, 0, &page, &binder, &revision, error)) {
    Fail("entry points", error);
    return false;
  }
  bool ok = true;
  const auto run = [&](const char* text, long* hits) {
    SRVCOUNTS counts{};
    counts.size = sizeof counts;
    if (reader.changeQuery(binder, text, nullptr, 0, &revision, error) ||
        reader.getCount(page, &counts, &revision, error)) {
      Fail(text, error);
      ok = false;
      return;
    }
    if (hits) *hits = static_cast<long>(counts.viewRecords);
  };
  for (int q = 0; q < kQueryCount; ++q) {
    if (o.only >= 0 && q != o.only) continue;
    const char* other = kQueries[(q + 1) % kQueryCount].ours;
    EntryTimes& e = (*out)[q];
    run(kQueries[q].ours, &e.hits);
    std::vector<double> oursTimes, peerTimes;
    for (int rep = 0; rep < o.reps; ++rep) {
      run(other, nullptr);
      auto t = Clock::now();
      long hits = -1;
      run(kQueries[q].ours, &hits);
      oursTimes.push_back(Seconds(t));
      if (hits != e.hits) ok = false;
      t = Clock::now();
      Peer(count, kQueries[q].fts5);
      peerTimes.push_back(Seconds(t));
    }
    e.ours = Median(oursTimes);
    e.peer = Median(peerTimes);
  }
  reader.destroyBinder(binder);
  server.close(corpus);
  server.destroySession(session);
  server.terminate();
  return ok;
}

}  // namespace

int main(int argc, char** argv) {
  g_program = "query_bench";
  RunOptions o;
  o.reps = 7;
  const char* usage =
      "[--mb=M] [--cache=DIR] [--dir=DIR] [--reps=R] [--rebuild] [--only=N] [--loops=L]";
  const bool parsed = ParseOptions(argc, argv, true, usage, &o, [](const char*) { return false; });
  if (!parsed) return 2;
  if (!MakeWorkDir("query-bench", &o)) return 1;
  ConfigureServer(o.workDir);
  const std::string stem = CacheStem(o);
  const std::string corpusPath = stem + ".CRP", dbPath = stem + ".sqlite";
  if (!EnsureCorpora(corpusPath, dbPath, o, [&] { return Build(corpusPath, dbPath, o); })) {
    return 1;
  }

  // First through the entry points, the corpus closed again before the
  // engine linked in here opens it.
  std::vector<EntryTimes> entry;
  bool entryOk = false;
  {
    sqlite3* db = nullptr;
    sqlite3_stmt* count = nullptr;
    if (sqlite3_open_v2(dbPath.c_str(), &db, SQLITE_OPEN_READONLY, nullptr) == SQLITE_OK &&
        sqlite3_prepare_v2(db, "SELECT count(*) FROM docs WHERE docs MATCH ?", -1, &count,
                           nullptr) == SQLITE_OK) {
      entryOk = EntryPoints(corpusPath, count, o, &entry);
    } else {
      std::fprintf(stderr, "query_bench: %s: %s\n", dbPath.c_str(), sqlite3_errmsg(db));
    }
    sqlite3_finalize(count);
    sqlite3_close(db);
  }

  // Then the engine linked into this program, the corpus opened behind a
  // live handle as an entry point opens it.
  int status = entryOk ? 0 : 1;
  plat::EnterLibrary();
  CGlobalContext::Init();
  CTaskContext::Init();
  {
    corpus_fuzz::ScopedCorpus corpus;
    sqlite3* db = nullptr;
    sqlite3_stmt* count = nullptr;
    try {
      tagCRPOPENOPTIONSA options{};
      options.size = sizeof options;
      corpus->Open(corpusPath.c_str(), &options, nullptr, 0);
    } catch (const CException& e) {
      std::fprintf(stderr, "query_bench: opening %s: %s\n", corpusPath.c_str(), e.GetMessage());
      return 1;
    }
    CACurrentCorpusItems current(corpus->GetItems());
    if (sqlite3_open_v2(dbPath.c_str(), &db, SQLITE_OPEN_READONLY, nullptr) != SQLITE_OK ||
        sqlite3_prepare_v2(db, "SELECT count(*) FROM docs WHERE docs MATCH ?", -1, &count,
                           nullptr) != SQLITE_OK) {
      std::fprintf(stderr, "query_bench: %s: %s\n", dbPath.c_str(), sqlite3_errmsg(db));
      return 1;
    }
    std::printf("%-3s %-7s %-52s %9s %9s %10s %10s %7s %10s %10s %7s\n", "", "kind", "query (ours)",
                "hits", "fts5 hits", "ours ms", "fts5 ms", "ratio", "entry ms", "fts5 ms", "ratio");
    double logSum = 0, entryLogSum = 0;
    int timed = 0, entryTimed = 0;
    for (int q = 0; q < kQueryCount; ++q) {
      if (o.only >= 0 && q != o.only) continue;
      const Query& query = kQueries[q];
      // A first run of each side warms the caches and gives the counts.
      const long ours = Ours(corpus.get(), query.ours);
      const long peer = Peer(count, query.fts5);
      std::vector<double> oursTimes, peerTimes;
      for (int rep = 0; rep < o.reps; ++rep) {
        auto t = Clock::now();
        Ours(corpus.get(), query.ours);
        oursTimes.push_back(Seconds(t));
        t = Clock::now();
        Peer(count, query.fts5);
        peerTimes.push_back(Seconds(t));
      }
      const double a = Median(oursTimes), b = Median(peerTimes);
      const double ratio = b > 0 ? a / b : 0;
      if (ours < 0 || peer < 0) status = 1;
      if (ratio > 0) {
        logSum += std::log(ratio);
        ++timed;
      }
      const EntryTimes& e = entry.empty() ? EntryTimes{} : entry[q];
      const double entryRatio = e.peer > 0 ? e.ours / e.peer : 0;
      if (entryRatio > 0) {
        entryLogSum += std::log(entryRatio);
        ++entryTimed;
      }
      // The entry points must find what the engine finds.
      if (e.hits != ours) status = 1;
      std::printf("%-3d %-7s %-52s %9ld %9ld %10.3f %10.3f %7.2f %10.3f %10.3f %7.2f%s%s\n", q,
                  query.kind, query.ours, ours, peer, a * 1e3, b * 1e3, ratio, e.ours * 1e3,
                  e.peer * 1e3, entryRatio, ours == peer ? "" : "  *",
                  e.hits == ours ? "" : "  ENTRY POINTS FIND OTHER RECORDS");
      std::printf("    %-7s %-52s\n", "", query.fts5);
      for (int l = 0; l < o.loops; ++l) Ours(corpus.get(), query.ours);
    }
    if (timed) {
      std::printf("\ngeometric mean of time ours / time fts5 over %d queries: %.2f\n", timed,
                  std::exp(logSum / timed));
    }
    if (entryTimed) {
      std::printf("the same through the entry points (set the query, count its records): %.2f\n",
                  std::exp(entryLogSum / entryTimed));
    }
    std::printf("(* the hit counts differ: the two tokenisations do not agree there)\n");

    // Ranked queries, the best ten of each side.
    sqlite3_stmt* best = nullptr;
    sqlite3_stmt* rowCount = nullptr;
    long peerRecords = -1;
    if (sqlite3_prepare_v2(db, "SELECT rowid FROM docs WHERE docs MATCH ? ORDER BY bm25(docs) LIMIT 10",
                           -1, &best, nullptr) != SQLITE_OK ||
        sqlite3_prepare_v2(db, "SELECT count(*) FROM docs", -1, &rowCount, nullptr) != SQLITE_OK) {
      std::fprintf(stderr, "query_bench: %s: %s\n", dbPath.c_str(), sqlite3_errmsg(db));
      status = 1;
    } else if (sqlite3_step(rowCount) == SQLITE_ROW) {
      peerRecords = sqlite3_column_int64(rowCount, 0);
    }
    std::unique_ptr<CSmartSet> all;
    try {
      all.reset(QueryTextFieldSet(corpus.get(), 0));
    } catch (const CException& e) {
      std::fprintf(stderr, "query_bench: the records with text: %s\n", e.GetMessage());
      status = 1;
    }
    // Our numbering names FTS5's rows only when both hold every document.
    const bool comparable = all && peerRecords == static_cast<long>(all->GetCount());
    if (best && all) {
      std::printf("\n%-3s %-60s %10s %10s %7s %8s\n", "", "ranked query (ours)", "ours ms",
                  "fts5 ms", "ratio", "overlap");
      double rankedLogSum = 0;
      int rankedTimed = 0, overlapSum = 0, overlapOf = 0;
      for (int k = 0; k < kRankedCount; ++k) {
        const int q = kQueryCount + k;
        if (o.only >= 0 && q != o.only) continue;
        const RankedQuery& query = kRankedQueries[k];
        std::vector<long> oursRows, peerRows;
        const long ours = OursRanked(corpus.get(), query.ours, all.get(), &oursRows);
        const long peer = PeerRanked(best, query.fts5, &peerRows);
        std::vector<double> oursTimes, peerTimes;
        for (int rep = 0; rep < o.reps; ++rep) {
          auto t = Clock::now();
          OursRanked(corpus.get(), query.ours, all.get(), nullptr);
          oursTimes.push_back(Seconds(t));
          t = Clock::now();
          PeerRanked(best, query.fts5, nullptr);
          peerTimes.push_back(Seconds(t));
        }
        const double a = Median(oursTimes), b = Median(peerTimes);
        const double ratio = b > 0 ? a / b : 0;
        if (ours < 0 || peer < 0) status = 1;
        if (ratio > 0) {
          rankedLogSum += std::log(ratio);
          ++rankedTimed;
        }
        int both = 0;
        for (long row : oursRows) {
          if (row > 0 && std::find(peerRows.begin(), peerRows.end(), row) != peerRows.end()) {
            ++both;
          }
        }
        char overlap[16] = "-";
        if (comparable) {
          std::snprintf(overlap, sizeof overlap, "%d/%d", both, kTop);
          overlapSum += both;
          overlapOf += kTop;
        }
        std::printf("%-3d %-60s %10.3f %10.3f %7.2f %8s\n", q, query.ours, a * 1e3, b * 1e3, ratio,
                    overlap);
        std::printf("    %-60s\n", query.fts5);
        for (int l = 0; l < o.loops; ++l) OursRanked(corpus.get(), query.ours, all.get(), nullptr);
      }
      if (rankedTimed) {
        std::printf("\ngeometric mean of time ours / time fts5 over %d ranked queries: %.2f\n",
                    rankedTimed, std::exp(rankedLogSum / rankedTimed));
      }
      if (overlapOf) {
        std::printf("top-%d records named by both: %d of %d (%.0f%%)\n", kTop, overlapSum,
                    overlapOf, 100.0 * overlapSum / overlapOf);
      } else if (!comparable) {
        std::printf("(no overlap: FTS5 holds %ld documents, we %u records with text)\n",
                    peerRecords, all->GetCount());
      }
    }
    all.reset();
    sqlite3_finalize(best);
    sqlite3_finalize(rowCount);
    sqlite3_finalize(count);
    sqlite3_close(db);
  }
  if (o.madeDir) std::filesystem::remove_all(o.workDir);
  return status;
}
