// Reading the records of query hits back beside SQLite's FTS5 reading the
// rows of the same queries, in one run.
//
//   read_bench [--mb=M] [--cache=DIR] [--dir=DIR] [--reps=R] [--rebuild]
//              [--window=W] [--only=N] [--loops=L]
//     (M 30: megabytes of text, the corpus of index_bench; DIR of the cache:
//      the program's folder, which also keeps the corpus and the database
//      once built (--rebuild builds them again); the work folder: a new
//      folder under /var/tmp, removed at the end; R 5 timed runs of each
//      case, the sides taking turns, the median shown; W 10 words of
//      context each side of a hit in the excerpts; with --only the query
//      numbered N alone, its three readings run L more times on our side
//      after the timing, for profiling)
//
// The documents are those of index_bench (the installed manual pages, a
// heading record per section, a record per page), written through the
// server's entry points. Ours, through the entry points only (the library
// loaded with dlopen): one binder with three pages over the query's hit
// records, "[include: [hitrecords][fulltext]]" (the stored text as it is),
// "[include: [hitrecords][fulltext][highlight]]" (the whole text with the
// hits between byte-11 marks) and "[include: [hitrecords][kwic, W]]" (the
// excerpts of W words each side of every hit); per query SRV_CHANGEQUERY,
// then every record of each page read with one
// SRV_READPAGERECORDS whose record callback walks the record stream's
// codes and blocks, counting records, text bytes and hit marks. Peer: an
// FTS5 table (heading, body) with the default tokenizer, the query's rows
// read with heading and body, with highlight() of both columns, and with
// snippet() of the best column (one fragment of 2W + 1 tokens at most,
// capped at FTS5's 64), the hits marked with the same byte 11 and every
// byte of the texts read back. Both sides' times include the query: FTS5's
// its MATCH, ours the SRV_CHANGEQUERY that sets it (after a different query
// set untimed, so that it is evaluated anew); the query line shows both
// query times alone. A timed run that reads other records than the first
// fails the run.
//
// Printed per query and reading: the records both sides read (they differ
// where the two tokenisations disagree, marked "*"), the hits each side
// marked, both times, records per second of each side and time ours / time
// FTS5; then the geometric mean of the ratios per reading and over all.
// Excerpts are not the same work on both sides: ours show every hit in
// context, FTS5's snippet one fragment per row.
#include <dlfcn.h>
#include <sqlite3.h>
#include <stdlib.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

#include "absrv4sb.h"
#include "server4/server/manpages_benchutil.h"
#include "shared/sif/sifblock.h"

namespace {

using namespace manbench;

// Window proximity of distance d holds words less than d positions apart:
// at most d - 2 words between them, FTS5's NEAR(..., d - 2).
const Query kQueries[] = {
    {"term", "xterm", "xterm"},
    {"term", "signal", "signal"},
    {"term", "file", "file"},
    {"and", "[and: socket address family]", "socket AND address AND family"},
    {"or", "[or: red green blue yellow]", "red OR green OR blue OR yellow"},
    {"phrase", "[approxphrase: exit status]", "\"exit status\""},
    {"phrase", "[approxphrase: regular expression]", "\"regular expression\""},
    {"near", "[windowprox, 10: file permission]", "NEAR(file permission, 8)"},
    {"prefix", "config*", "config*"},
};
constexpr int kQueryCount = sizeof kQueries / sizeof kQueries[0];

enum Reading { kPlain, kHighlight, kKwic, kReadings };
const char* const kReadingNames[kReadings] = {"plain", "highlight", "kwic"};

// What a reading delivered.
struct Tally {
  long records = 0;
  long hitMarks = 0;  // hit boundaries (two per marked hit)
  long excerptMarks = 0;
  uint64_t textBytes = 0, bytes = 0;
  long Hits() const { return hitMarks / 2; }
};

// ---------------------------------------------------------------------------
// Ours: a record stream walked as it arrives. One record may come in several
// pieces, and a block may be cut between them, so the walk keeps its place.

class StreamWalk {
 public:
  static uint16_t Proc(intptr_t data, const tagCRPID* id, const void* bytes, uint32_t count) {
    reinterpret_cast<StreamWalk*>(data)->Piece(id, static_cast<const uint8_t*>(bytes), count);
    return 0;
  }
  void Reset() {
    tally = Tally{};
    m_state = kByte;
    m_skip = 0;
    m_haveId = false;
  }
  Tally tally;

 private:
  enum State { kByte, kSubCode, kLength, kLengthHigh, kFieldLength, kMarkerSize, kSkip };

  void Piece(const tagCRPID* id, const uint8_t* p, uint32_t n) {
    if (!m_haveId || std::memcmp(&m_id, id, sizeof m_id) != 0) {
      m_id = *id;
      m_haveId = true;
      ++tally.records;
      m_state = kByte;
      m_skip = 0;
    }
    tally.bytes += n;
    const uint8_t* end = p + n;
    while (p < end) {
      switch (m_state) {
        case kByte: {
          // A run of text characters at once.
          const uint8_t* from = p;
          while (p < end && *p >= 32) ++p;
          tally.textBytes += static_cast<uint64_t>(p - from);
          if (p < end) Code(*p++);
          break;
        }
        case kSubCode:
          ++p;
          m_state = m_code == 16 ? kFieldLength : m_code == 23 ? kMarkerSize : kLength;
          break;
        case kLength:
          if (sif::LengthHasSecondByte(*p)) {
            m_skip = *p;  // the first byte, until the second comes
            m_state = kLengthHigh;
          } else {
            m_skip = sif::LengthOf(*p);
            m_state = m_skip ? kSkip : kByte;
          }
          ++p;
          break;
        case kLengthHigh:
          m_skip = sif::LengthOf(static_cast<uint8_t>(m_skip), *p++);
          m_state = m_skip ? kSkip : kByte;
          break;
        case kFieldLength:
        case kMarkerSize:
          m_skip = *p++;
          m_state = m_skip ? kSkip : kByte;
          break;
        case kSkip: {
          const uint32_t take = std::min<uint32_t>(m_skip, static_cast<uint32_t>(end - p));
          p += take;
          m_skip -= take;
          if (m_skip == 0) m_state = kByte;
          break;
        }
      }
    }
  }
  void Code(uint8_t c) {
    switch (c) {
      case 11:
        ++tally.hitMarks;
        break;
      case 12:
        ++tally.excerptMarks;
        break;
      case 14:
        m_skip = 1;
        m_state = kSkip;
        break;
      case 16:
      case 17:
      case 18:
      case 19:
      case 20:
      case 21:
      case 22:
      case 23:
        m_code = c;
        m_state = kSubCode;
        break;
      default:
        break;  // breaks, the heading mark, item ends
    }
  }

  State m_state = kByte;
  uint8_t m_code = 0;
  uint32_t m_skip = 0;
  tagCRPID m_id{};
  bool m_haveId = false;
};

// Every record of the page, or false with the error shown.
bool ReadAll(Reader& r, SRVPAGE* page, StreamWalk* walk) {
  char error[SRV_ERRORBUFFER_SIZE] = "";
  uint32_t revision = 0;
  walk->Reset();
  SRVCOUNTS counts{};
  counts.size = sizeof counts;
  if (r.getCount(page, &counts, &revision, error)) {
    Fail("SRV_GETCOUNT", error);
    return false;
  }
  if (counts.viewRecords == 0) return true;
  if (r.readPageRecords(page, 0, counts.viewRecords, 0, &StreamWalk::Proc,
                        reinterpret_cast<intptr_t>(walk), &revision, error)) {
    Fail("SRV_READPAGERECORDS", error);
    return false;
  }
  return true;
}

// ---------------------------------------------------------------------------
// The peer: every row of the query, each column's bytes read and its hit
// marks counted.

bool ReadRows(sqlite3_stmt* st, const char* match, int window, Tally* t) {
  *t = Tally{};
  sqlite3_bind_text(st, 1, match, -1, SQLITE_STATIC);
  if (sqlite3_bind_parameter_count(st) >= 2) sqlite3_bind_int(st, 2, window);
  int rc;
  while ((rc = sqlite3_step(st)) == SQLITE_ROW) {
    ++t->records;
    for (int c = 0, n = sqlite3_column_count(st); c < n; ++c) {
      const auto* p = static_cast<const uint8_t*>(sqlite3_column_blob(st, c));
      const int size = sqlite3_column_bytes(st, c);
      t->bytes += static_cast<uint64_t>(size);
      for (int i = 0; i < size; ++i) {
        if (p[i] == 11) {
          ++t->hitMarks;
        } else if (p[i] == 12) {
          ++t->excerptMarks;
        } else if (p[i] >= 32) {
          ++t->textBytes;
        }
      }
    }
  }
  sqlite3_reset(st);
  if (rc != SQLITE_DONE) {
    std::fprintf(stderr, "read_bench: %s: %s\n", match, sqlite3_errmsg(sqlite3_db_handle(st)));
    return false;
  }
  return true;
}

long PeerCount(sqlite3_stmt* st, const char* match) {
  sqlite3_bind_text(st, 1, match, -1, SQLITE_STATIC);
  long n = 0;
  while (sqlite3_step(st) == SQLITE_ROW) ++n;
  sqlite3_reset(st);
  return n;
}

}  // namespace

int main(int argc, char** argv) {
  g_program = "read_bench";
  RunOptions o;
  o.reps = 5;
  int window = 10;
  const char* usage =
      "[--mb=M] [--cache=DIR] [--dir=DIR] [--reps=R] [--rebuild] [--window=W] [--only=N] "
      "[--loops=L]";
  const bool parsed = ParseOptions(argc, argv, true, usage, &o, [&](const char* a) {
    if (std::strncmp(a, "--window=", 9) != 0) return false;
    window = std::clamp(std::atoi(a + 9), 1, 1000);
    return true;
  });
  if (!parsed) return 2;
  if (!MakeWorkDir("read-bench", &o)) return 1;
  ConfigureServer(o.workDir);
  Server server;
  server.Load(ProgramDir() + "/ABSRV4SB.so");
  Reader reader(server);
  char error[SRV_ERRORBUFFER_SIZE] = "";
  SRVSESSION* session = nullptr;
  if (server.initialize(0x409, error) || server.createSession(0, nullptr, 0, &session, error)) {
    Fail("start", error);
    return 1;
  }
  const std::string stem = CacheStem(o);
  const std::string corpusPath = stem + ".CRP", dbPath = stem + ".sqlite";
  if (!EnsureCorpora(corpusPath, dbPath, o, [&] {
        return BuildCorpora(server, session, corpusPath, dbPath, o, false);
      })) {
    return 1;
  }

  int status = 0;
  uint32_t rights = 0, revision = 0;
  SRVCRP* corpus = nullptr;
  sqlite3* db = nullptr;
  if (reader.open(session, corpusPath.c_str(), nullptr, 0, nullptr, 0, &rights, &corpus, &revision,
                  error)) {
    Fail(corpusPath.c_str(), error);
    return 1;
  }
  // The peer's statements: the rows alone (its query time), then the three
  // readings.
  const std::string rows = "SELECT rowid FROM docs WHERE docs MATCH ?1";
  const std::string peerSql[kReadings] = {
      "SELECT heading, body FROM docs WHERE docs MATCH ?1",
      "SELECT highlight(docs, 0, char(11), char(11)), highlight(docs, 1, char(11), char(11)) "
      "FROM docs WHERE docs MATCH ?1",
      "SELECT snippet(docs, -1, char(11), char(11), char(12), ?2) FROM docs WHERE docs MATCH ?1"};
  sqlite3_stmt* rowStatement = nullptr;
  sqlite3_stmt* peer[kReadings] = {};
  bool prepared = sqlite3_open_v2(dbPath.c_str(), &db, SQLITE_OPEN_READONLY, nullptr) == SQLITE_OK &&
                  sqlite3_prepare_v2(db, rows.c_str(), -1, &rowStatement, nullptr) == SQLITE_OK;
  for (int k = 0; prepared && k < kReadings; ++k) {
    prepared = sqlite3_prepare_v2(db, peerSql[k].c_str(), -1, &peer[k], nullptr) == SQLITE_OK;
  }
  if (!prepared) {
    std::fprintf(stderr, "read_bench: %s: %s\n", dbPath.c_str(), sqlite3_errmsg(db));
    return 1;
  }
  const int snippetTokens = std::min(64, 2 * window + 1);

  const std::string kwic = "[include: [hitrecords][kwic, " + std::to_string(window) + "]]";
  const char* descriptions[kReadings] = {"[include: [hitrecords][fulltext]]",
                                         "[include: [hitrecords][fulltext][highlight]]",
                                         kwic.c_str()};
  SRVPAGE* pages[kReadings] = {};
  SRVBINDER* binder = nullptr;
  if (reader.createBinder(corpus, "", kReadings, descriptions, nullptr, 0, pages, &binder,
                          &revision, error)) {
    Fail("SRV_CREATEBINDER", error);
    return 1;
  }

  std::printf("pages: %s | %s | %s; fts5: heading, body | highlight() of both | snippet(-1, %d "
              "tokens); median of %d runs\n\n",
              descriptions[0], descriptions[1], descriptions[2], snippetTokens, o.reps);
  std::printf("%-3s %-44s %-9s %8s %8s %8s %8s %9s %9s %10s %10s %7s\n", "", "query (ours)",
              "reading", "records", "fts5", "hits", "fts5", "ours ms", "fts5 ms", "ours rec/s",
              "fts5 rec/s", "ratio");
  double logSum[kReadings] = {}, allLogSum = 0;
  int timed[kReadings] = {}, allTimed = 0;
  StreamWalk walk;
  for (int q = 0; q < kQueryCount; ++q) {
    if (o.only >= 0 && q != o.only) continue;
    const Query& query = kQueries[q];
    auto t = Clock::now();
    if (reader.changeQuery(binder, query.ours, nullptr, 0, &revision, error)) {
      Fail(query.ours, error);
      status = 1;
      continue;
    }
    const double oursQuery = Seconds(t);
    PeerCount(rowStatement, query.fts5);
    std::vector<double> peerQueryTimes;
    for (int rep = 0; rep < o.reps; ++rep) {
      t = Clock::now();
      PeerCount(rowStatement, query.fts5);
      peerQueryTimes.push_back(Seconds(t));
    }
    for (int k = 0; k < kReadings; ++k) {
      // A first run of each side warms the caches and gives the tallies.
      Tally ours, theirs;
      if (!ReadAll(reader, pages[k], &walk)) status = 1;
      ours = walk.tally;
      if (!ReadRows(peer[k], query.fts5, snippetTokens, &theirs)) status = 1;
      // Both times include the query: FTS5 runs its MATCH as it reads, so
      // ours is given a different query first (not timed) and then this
      // one again, within its time.
      const char* other = kQueries[(q + 1) % kQueryCount].ours;
      std::vector<double> oursTimes, peerTimes;
      for (int rep = 0; rep < o.reps; ++rep) {
        if (reader.changeQuery(binder, other, nullptr, 0, &revision, error)) Fail(other, error);
        t = Clock::now();
        if (reader.changeQuery(binder, query.ours, nullptr, 0, &revision, error)) {
          Fail(query.ours, error);
          status = 1;
        }
        ReadAll(reader, pages[k], &walk);
        oursTimes.push_back(Seconds(t));
        if (walk.tally.records != ours.records) status = 1;
        Tally scratch;
        t = Clock::now();
        ReadRows(peer[k], query.fts5, snippetTokens, &scratch);
        peerTimes.push_back(Seconds(t));
      }
      const double a = Median(oursTimes), b = Median(peerTimes);
      const double ratio = b > 0 ? a / b : 0;
      if (ratio > 0) {
        logSum[k] += std::log(ratio);
        allLogSum += std::log(ratio);
        ++timed[k];
        ++allTimed;
      }
      std::printf("%-3d %-44s %-9s %8ld %8ld %8ld %8ld %9.2f %9.2f %10.0f %10.0f %7.2f%s\n", q,
                  k == 0 ? query.ours : "", kReadingNames[k], ours.records, theirs.records,
                  ours.Hits(), theirs.Hits(), a * 1e3, b * 1e3, a > 0 ? ours.records / a : 0,
                  b > 0 ? theirs.records / b : 0, ratio,
                  ours.records == theirs.records ? "" : "  *");
      for (int l = 0; l < o.loops; ++l) ReadAll(reader, pages[k], &walk);
    }
    std::printf("    %-44s query alone: ours %.2f ms (once), fts5 %.2f ms\n", query.fts5,
                oursQuery * 1e3, Median(peerQueryTimes) * 1e3);
  }
  std::printf("\ngeometric mean of time ours / time fts5:");
  for (int k = 0; k < kReadings; ++k) {
    if (timed[k]) std::printf(" %s %.2f,", kReadingNames[k], std::exp(logSum[k] / timed[k]));
  }
  if (allTimed) std::printf(" all %d cases %.2f", allTimed, std::exp(allLogSum / allTimed));
  std::printf("\n(* the record counts differ: the two tokenisations do not agree there; hits are "
              "the marked hits, ours per excerpt where an excerpt cuts one)\n");

  reader.destroyBinder(binder);
  server.close(corpus);
  for (sqlite3_stmt* st : peer) sqlite3_finalize(st);
  sqlite3_finalize(rowStatement);
  sqlite3_close(db);
  server.destroySession(session);
  server.terminate();
  if (o.madeDir) std::filesystem::remove_all(o.workDir);
  return status;
}
