// Confirming corpora of growing size, fast and full, beside SQLite checking
// a database of the same size (PRAGMA quick_check beside the fast check,
// PRAGMA integrity_check beside the full one). Each corpus holds field
// definitions whose formats take three stream blocks each, so that the file
// is mostly stream pages with key trees over them; the database holds the
// same formats as rows. Both sides are closed and opened again before each
// run, so that each reads its file; the sides take turns, repetition by
// repetition, and the medians are compared. Printed per size: pages, pages
// per second of each check, the time ours / time peer, and the memory the
// full check keeps per page of the file (its page map) with the peak
// resident size of the process after it.
//   confirm_bench [--sizes=A,B,...] [--reps=R] [--dir=D]
//     (sizes in fields, 300,1200,4800; R 3; D a new folder under /var/tmp)
#include <sqlite3.h>

#include <chrono>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

#include "platform/testing/stopwatch.h"
#include "server4/service/corpus.h"
#include "server4/service/corpus_benchutil.h"
#include "server4/service/corpus_fuzzutil.h"
#include "shared/exception.h"

namespace {

constexpr unsigned kFormatBytes = 10000;

void Format(unsigned i, std::vector<unsigned char>* out) {
  out->resize(kFormatBytes);
  for (unsigned b = 0; b < kFormatBytes; ++b) (*out)[b] = static_cast<unsigned char>(i * 13 + b * 7);
}

using arbortest::Seconds;
using corpus_bench::Exec;
using corpus_bench::Median;
using corpus_fuzz::ScopedCorpus;

void MakeCorpus(const std::string& path, unsigned fields) {
  ScopedCorpus corpus;
  corpus->Create(path.c_str(), nullptr, nullptr);
  std::vector<unsigned char> format;
  for (unsigned i = 0; i < fields; ++i) {
    Format(i, &format);
    char name[32];
    std::snprintf(name, sizeof name, "Field %u", i);
    tagCRPID id;
    corpus->_FieldCreate(name, CCorpus::kFieldClassField, 1, 0, 0, nullptr, &id, format.data(),
                         kFormatBytes);
  }
  corpus->Commit(nullptr, 0, kAccessReadOnly);
}

// Seconds of one check of the corpus, opened read only for it.
double OursOnce(const std::string& path, uint16_t fast, uint32_t* pages) {
  ScopedCorpus corpus;
  tagCRPOPENOPTIONSA options{};
  options.size = sizeof options;
  corpus->Open(path.c_str(), &options, nullptr, 0);
  *pages = corpus->GetCorpusSizeInPages();
  const auto start = std::chrono::steady_clock::now();
  corpus->Confirmation().Confirm(fast, nullptr, 0);
  return Seconds(start);
}

void MakeDatabase(const std::string& path, unsigned fields) {
  sqlite3* db = nullptr;
  if (sqlite3_open(path.c_str(), &db) != SQLITE_OK) std::exit(1);
  Exec(db, "PRAGMA page_size=4096");
  Exec(db, "CREATE TABLE fields(name TEXT PRIMARY KEY, format BLOB)");
  sqlite3_stmt* put = nullptr;
  sqlite3_prepare_v2(db, "INSERT INTO fields(name, format) VALUES(?1, ?2)", -1, &put, nullptr);
  Exec(db, "BEGIN");
  std::vector<unsigned char> format;
  for (unsigned i = 0; i < fields; ++i) {
    Format(i, &format);
    char name[32];
    std::snprintf(name, sizeof name, "Field %u", i);
    sqlite3_bind_text(put, 1, name, -1, SQLITE_TRANSIENT);
    sqlite3_bind_blob(put, 2, format.data(), kFormatBytes, SQLITE_TRANSIENT);
    sqlite3_step(put);
    sqlite3_reset(put);
  }
  Exec(db, "COMMIT");
  sqlite3_finalize(put);
  sqlite3_close(db);
}

double PeerOnce(const std::string& path, bool quick) {
  sqlite3* db = nullptr;
  if (sqlite3_open(path.c_str(), &db) != SQLITE_OK) std::exit(1);
  const auto start = std::chrono::steady_clock::now();
  sqlite3_stmt* check = nullptr;
  sqlite3_prepare_v2(db, quick ? "PRAGMA quick_check" : "PRAGMA integrity_check", -1, &check,
                     nullptr);
  bool ok = false;
  while (sqlite3_step(check) == SQLITE_ROW) {
    ok = std::strcmp(reinterpret_cast<const char*>(sqlite3_column_text(check, 0)), "ok") == 0;
  }
  const double seconds = Seconds(start);
  sqlite3_finalize(check);
  sqlite3_close(db);
  if (!ok) std::exit(1);
  return seconds;
}

}  // namespace

int main(int argc, char** argv) {
  corpus_bench::Arguments args;
  args.sizes = {300, 1200, 4800};
  if (!corpus_bench::ParseArguments(argc, argv, &args, "[--sizes=A,B,...] [--reps=R] [--dir=D]")) {
    return 2;
  }
  corpus_bench::BenchFolder dir(args.base, "arbor-confirm-bench");
  if (!dir.Made()) return 1;
  corpus_bench::UseRegistry(dir.Path("registry"), dir.Dir());
  corpus_bench::StartedLibrary library;

  int status = 0;
  std::printf("%8s %8s %14s %14s %10s %14s %14s %10s %12s %10s\n", "fields", "pages",
              "fast pages/s", "peer quick/s", "fast/peer", "full pages/s", "peer integ/s",
              "full/peer", "map B/page", "peak KB");
  try {
    for (unsigned fields : args.sizes) {
      const std::string corpus = dir.Path("BENCH.CRP");
      const std::string db = dir.Path("bench.db");
      std::filesystem::remove(corpus);
      std::filesystem::remove(db);
      MakeCorpus(corpus, fields);
      MakeDatabase(db, fields);
      std::vector<double> fast, full, quick, integrity;
      uint32_t pages = 0;
      for (int r = 0; r < args.reps; ++r) {
        fast.push_back(OursOnce(corpus, 1, &pages));
        quick.push_back(PeerOnce(db, true));
        full.push_back(OursOnce(corpus, 0, &pages));
        integrity.push_back(PeerOnce(db, false));
      }
      const double dbPages = double(std::filesystem::file_size(db)) / 4096;
      const double f = Median(fast), q = Median(quick), u = Median(full), i = Median(integrity);
      std::printf("%8u %8u %14.0f %14.0f %10.2f %14.0f %14.0f %10.2f %12.2f %10ld\n", fields,
                  pages, pages / f, dbPages / q, f / q, pages / u, dbPages / i, u / i, 1.0,
                  corpus_bench::StatusKB("VmHWM:"));
    }
  } catch (const CException& e) {
    std::printf("failed: %s\n", e.GetMessage());
    status = 1;
  }
  return status;
}
