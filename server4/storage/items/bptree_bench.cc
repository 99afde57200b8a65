// B+ tree inserts (keys in order and shuffled), lookups and a full walk,
// beside the same work on SQLite (one table with an integer key, inside one
// transaction). Prints items per second and, at the end, the ratio of the
// two engines for each operation, and the tree's pages per item.
//   bptree_bench [--items=N] [benchmark options]
#include <benchmark/benchmark.h>
#include <sqlite3.h>
#include <stdlib.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <map>
#include <memory>
#include <numeric>
#include <random>
#include <string>
#include <vector>

#include "server4/storage/items/bitem.h"
#include "server4/storage/items/bpiterator.h"
#include "server4/storage/trans/memtransaction.h"
#include "shared/context.h"
#include "shared/options.h"

namespace {

uint32_t g_items = 1000000;
std::map<std::string, double> g_rates;  // items per second by benchmark name
double g_pagesPerItem = 0;

struct Row : CBItem {
  uint32_t key;
  uint32_t value;
};
const ELEMENTDESCRIPTOR kRow[] = {{kElemLong | kElementKey, ARBOR_FIELD_OFFSET(Row, key), 4, 0},
                                  {kElemLong, ARBOR_FIELD_OFFSET(Row, value), 4, 0},
                                  {}};
constexpr YELLOW_NAME kTreeName = 300;

std::vector<uint32_t> Keys(bool shuffled) {
  std::vector<uint32_t> keys(g_items);
  std::iota(keys.begin(), keys.end(), 1u);
  if (shuffled) std::shuffle(keys.begin(), keys.end(), std::mt19937(42));
  return keys;
}

void Record(benchmark::State& state) {
  state.counters["items/s"] =
      benchmark::Counter(static_cast<double>(g_items) * state.iterations(), benchmark::Counter::kIsRate);
}

// A memory transaction holding a filled tree.
struct TreeBox {
  std::unique_ptr<CMemTransaction> t;
  CBPlusTree tree;
  void Open() {
    t = std::make_unique<CMemTransaction>(nullptr);
    t->StartSubTransaction();
    tree.Construct(t.get(), kTreeName);
  }
  void Fill(const std::vector<uint32_t>& keys) {
    Row row;
    row.SetNull(kRow);
    for (uint32_t k : keys) {
      row.key = k;
      row.value = k * 3;
      tree.Insert(kRow, &row);
    }
  }
};

void TreeInsert(benchmark::State& state, bool shuffled) {
  const std::vector<uint32_t> keys = Keys(shuffled);
  for (auto _ : state) {
    TreeBox box;
    box.Open();
    box.Fill(keys);
    state.PauseTiming();
    g_pagesPerItem = static_cast<double>(box.tree.GetPages()) / g_items;
    box.t.reset();
    state.ResumeTiming();
  }
  Record(state);
  state.counters["pages/item"] = g_pagesPerItem;
}

void TreeLookup(benchmark::State& state) {
  TreeBox box;
  box.Open();
  box.Fill(Keys(false));
  const std::vector<uint32_t> probes = Keys(true);
  Row row;
  row.SetNull(kRow);
  for (auto _ : state) {
    for (uint32_t k : probes) {
      row.key = k;
      benchmark::DoNotOptimize(box.tree.Retrieve(kRow, &row));
    }
  }
  Record(state);
}

void TreeWalk(benchmark::State& state) {
  TreeBox box;
  box.Open();
  box.Fill(Keys(false));
  Row row;
  row.SetNull(kRow);
  for (auto _ : state) {
    uint64_t sum = 0;
    CBPIterator it;
    it.Construct(&box.tree, kRow, &row, 0, kSeqFirst);
    for (; !it.PastLast(); ++it) sum += static_cast<Row*>(it.Current())->value;
    benchmark::DoNotOptimize(sum);
  }
  Record(state);
}

// SQLite in memory, one table, everything in one transaction.
struct Lite {
  sqlite3* db = nullptr;
  Lite() {
    sqlite3_open(":memory:", &db);
    sqlite3_exec(db, "CREATE TABLE t(k INTEGER PRIMARY KEY, v INTEGER); BEGIN", nullptr, nullptr, nullptr);
  }
  ~Lite() {
    sqlite3_exec(db, "COMMIT", nullptr, nullptr, nullptr);
    sqlite3_close(db);
  }
  void Fill(const std::vector<uint32_t>& keys) {
    sqlite3_stmt* s;
    sqlite3_prepare_v2(db, "INSERT INTO t VALUES(?, ?)", -1, &s, nullptr);
    for (uint32_t k : keys) {
      sqlite3_bind_int64(s, 1, k);
      sqlite3_bind_int64(s, 2, int64_t{k} * 3);
      sqlite3_step(s);
      sqlite3_reset(s);
    }
    sqlite3_finalize(s);
  }
};

void LiteInsert(benchmark::State& state, bool shuffled) {
  const std::vector<uint32_t> keys = Keys(shuffled);
  for (auto _ : state) {
    Lite lite;
    lite.Fill(keys);
  }
  Record(state);
}

void LiteLookup(benchmark::State& state) {
  Lite lite;
  lite.Fill(Keys(false));
  const std::vector<uint32_t> probes = Keys(true);
  sqlite3_stmt* s;
  sqlite3_prepare_v2(lite.db, "SELECT v FROM t WHERE k = ?", -1, &s, nullptr);
  for (auto _ : state) {
    for (uint32_t k : probes) {
      sqlite3_bind_int64(s, 1, k);
      benchmark::DoNotOptimize(sqlite3_step(s));
      sqlite3_reset(s);
    }
  }
  sqlite3_finalize(s);
  Record(state);
}

void LiteWalk(benchmark::State& state) {
  Lite lite;
  lite.Fill(Keys(false));
  sqlite3_stmt* s;
  sqlite3_prepare_v2(lite.db, "SELECT v FROM t ORDER BY k", -1, &s, nullptr);
  for (auto _ : state) {
    uint64_t sum = 0;
    while (sqlite3_step(s) == SQLITE_ROW) sum += static_cast<uint64_t>(sqlite3_column_int64(s, 0));
    sqlite3_reset(s);
    benchmark::DoNotOptimize(sum);
  }
  sqlite3_finalize(s);
  Record(state);
}

// Keeps the items-per-second figure of each run for the closing ratios.
class RateReporter : public benchmark::ConsoleReporter {
 public:
  void ReportRuns(const std::vector<Run>& runs) override {
    for (const Run& run : runs) {
      auto it = run.counters.find("items/s");
      if (it != run.counters.end()) g_rates[run.benchmark_name()] = it->second.value;
    }
    ConsoleReporter::ReportRuns(runs);
  }
};

}  // namespace

int main(int argc, char** argv) {
  std::vector<char*> args;
  for (int i = 0; i < argc; ++i) {
    if (std::strncmp(argv[i], "--items=", 8) == 0) {
      g_items = static_cast<uint32_t>(std::strtoul(argv[i] + 8, nullptr, 10));
    } else {
      args.push_back(argv[i]);
    }
  }
  // The page cache reads its options from a registry of its own here.
  char dir[] = "/tmp/arbor-bench-XXXXXX";
  if (!mkdtemp(dir)) return 1;
  const std::string registry = std::string(dir) + "/registry";
  setenv("ARBOR_REGISTRY", registry.c_str(), 1);
  WriteOption(3, "Software\\Arbor\\4s\\Server", "SwapPath", (std::string(dir) + "/").c_str());
  CGlobalContext::Init();

  benchmark::RegisterBenchmark("tree/insert_sequential", [](benchmark::State& s) { TreeInsert(s, false); })
      ->Unit(benchmark::kMillisecond);
  benchmark::RegisterBenchmark("sqlite/insert_sequential", [](benchmark::State& s) { LiteInsert(s, false); })
      ->Unit(benchmark::kMillisecond);
  benchmark::RegisterBenchmark("tree/insert_random", [](benchmark::State& s) { TreeInsert(s, true); })
      ->Unit(benchmark::kMillisecond);
  benchmark::RegisterBenchmark("sqlite/insert_random", [](benchmark::State& s) { LiteInsert(s, true); })
      ->Unit(benchmark::kMillisecond);
  benchmark::RegisterBenchmark("tree/lookup", TreeLookup)->Unit(benchmark::kMillisecond);
  benchmark::RegisterBenchmark("sqlite/lookup", LiteLookup)->Unit(benchmark::kMillisecond);
  benchmark::RegisterBenchmark("tree/walk", TreeWalk)->Unit(benchmark::kMillisecond);
  benchmark::RegisterBenchmark("sqlite/walk", LiteWalk)->Unit(benchmark::kMillisecond);

  int count = static_cast<int>(args.size());
  benchmark::Initialize(&count, args.data());
  RateReporter reporter;
  benchmark::RunSpecifiedBenchmarks(&reporter);
  benchmark::Shutdown();

  std::printf("\n%u items; tree pages per item %.5f\n", g_items, g_pagesPerItem);
  std::printf("%-20s %14s %14s %8s\n", "operation", "tree items/s", "sqlite items/s", "ratio");
  for (const char* op : {"insert_sequential", "insert_random", "lookup", "walk"}) {
    const double tree = g_rates[std::string("tree/") + op];
    const double lite = g_rates[std::string("sqlite/") + op];
    std::printf("%-20s %14.0f %14.0f %8.2f\n", op, tree, lite, lite > 0 ? tree / lite : 0.0);
  }
  CGlobalContext::Terminate();
  const std::string cleanup = std::string("rm -rf '") + dir + "'";
  return std::system(cleanup.c_str()) == 0 ? 0 : 1;
}
