// B+ tree inserts (keys in order and shuffled), lookups and a full walk,
// beside the same work on SQLite's rowid table (in memory, one transaction).
// Both sides are timed alike: setting up (a transaction and a tree, an open
// database with its table and prepared statement) and tearing down stay out
// of the time; the repetitions of the two sides take turns and the median of
// each is compared. Every repetition checks its result against the other
// engine's (the count and sum of what was stored, looked up or walked); a
// mismatch ends the run with status 1.
//   bptree_bench [--items=N] [--reps=R]     (N 1000000, R 3 by default;
//                                            --items=10000000 takes minutes)
#include <benchmark/benchmark.h>
#include <sqlite3.h>
#include <stdlib.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <functional>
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
#include "tools/usage.h"

namespace {

uint32_t g_items = 1000000;
int g_reps = 3;
bool g_mismatch = false;

struct Row : CBItem {
  uint32_t key;
  uint32_t value;
};
const ELEMENTDESCRIPTOR kRow[] = {{kElemLong | kElementKey, ARBOR_FIELD_OFFSET(Row, key), 4, 0},
                                  {kElemLong, ARBOR_FIELD_OFFSET(Row, value), 4, 0},
                                  {}};
constexpr YELLOW_NAME kTreeName = 300;

std::vector<uint32_t> Keys(bool shuffled, uint32_t seed = 42) {
  std::vector<uint32_t> keys(g_items);
  std::iota(keys.begin(), keys.end(), 1u);
  if (shuffled) std::shuffle(keys.begin(), keys.end(), std::mt19937(seed));
  return keys;
}

uint32_t ValueOf(uint32_t key) { return key * 3; }

// What a repetition produced: the entries it saw and the sum of their values.
struct Result {
  uint64_t count = 0;
  uint64_t sum = 0;
  bool operator==(const Result& o) const { return count == o.count && sum == o.sum; }
};

double Seconds(const std::function<void()>& work) {
  const auto start = std::chrono::steady_clock::now();
  work();
  benchmark::ClobberMemory();
  return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

// --- the tree ---

// A memory transaction with the tree.
struct TreeBox {
  std::unique_ptr<CMemTransaction> t;
  CBPlusTree tree;
  TreeBox() {
    t = std::make_unique<CMemTransaction>(nullptr);
    t->StartSubTransaction();
    tree.Construct(t.get(), kTreeName);
  }
  void Fill(const std::vector<uint32_t>& keys) {
    Row row;
    row.SetNull(kRow);
    for (uint32_t k : keys) {
      row.key = k;
      row.value = ValueOf(k);
      tree.Insert(kRow, &row);
    }
  }
  Result Lookup(const std::vector<uint32_t>& probes) {
    Row row;
    row.SetNull(kRow);
    Result r;
    for (uint32_t k : probes) {
      row.key = k;
      if (tree.Retrieve(kRow, &row)) {
        ++r.count;
        r.sum += row.value;
      }
    }
    return r;
  }
  Result Walk() {
    Row row;
    row.SetNull(kRow);
    Result r;
    CBPIterator it;
    it.Construct(&tree, kRow, &row, 0, kSeqFirst);
    for (; !it.PastLast(); ++it) {
      ++r.count;
      r.sum += static_cast<Row*>(it.Current())->value;
    }
    return r;
  }
};

// --- SQLite ---

struct Lite {
  sqlite3* db = nullptr;
  sqlite3_stmt* insert = nullptr;
  sqlite3_stmt* select = nullptr;
  sqlite3_stmt* walk = nullptr;
  Lite() {
    sqlite3_open(":memory:", &db);
    sqlite3_exec(db, "CREATE TABLE t(k INTEGER PRIMARY KEY, v INTEGER); BEGIN", nullptr, nullptr,
                 nullptr);
    sqlite3_prepare_v2(db, "INSERT INTO t VALUES(?, ?)", -1, &insert, nullptr);
    sqlite3_prepare_v2(db, "SELECT v FROM t WHERE k = ?", -1, &select, nullptr);
    sqlite3_prepare_v2(db, "SELECT v FROM t ORDER BY k", -1, &walk, nullptr);
  }
  ~Lite() {
    sqlite3_finalize(insert);
    sqlite3_finalize(select);
    sqlite3_finalize(walk);
    sqlite3_exec(db, "COMMIT", nullptr, nullptr, nullptr);
    sqlite3_close(db);
  }
  void Fill(const std::vector<uint32_t>& keys) {
    for (uint32_t k : keys) {
      sqlite3_bind_int64(insert, 1, k);
      sqlite3_bind_int64(insert, 2, ValueOf(k));
      if (sqlite3_step(insert) != SQLITE_DONE) g_mismatch = true;
      sqlite3_reset(insert);
    }
  }
  Result Lookup(const std::vector<uint32_t>& probes) {
    Result r;
    for (uint32_t k : probes) {
      sqlite3_bind_int64(select, 1, k);
      if (sqlite3_step(select) == SQLITE_ROW) {
        ++r.count;
        r.sum += static_cast<uint64_t>(sqlite3_column_int64(select, 0));
      }
      sqlite3_reset(select);
    }
    return r;
  }
  Result Walk() {
    Result r;
    while (sqlite3_step(walk) == SQLITE_ROW) {
      ++r.count;
      r.sum += static_cast<uint64_t>(sqlite3_column_int64(walk, 0));
    }
    sqlite3_reset(walk);
    return r;
  }
};

// --- the comparison ---

double Median(std::vector<double> v) {
  std::sort(v.begin(), v.end());
  const size_t n = v.size();
  return n % 2 ? v[n / 2] : (v[n / 2 - 1] + v[n / 2]) / 2;
}

struct Line {
  const char* name;
  double ours, peer;
};
std::vector<Line> g_lines;

// One repetition of a side: the seconds of the timed part and its result.
using Side = std::function<double(Result*)>;

void Compare(const char* name, const Side& ours, const Side& peer) {
  std::vector<double> a, b;
  for (int rep = 0; rep < g_reps; ++rep) {
    Result x, y;
    // The sides take turns, and each starts a repetition as often.
    if (rep % 2 == 0) {
      a.push_back(ours(&x));
      b.push_back(peer(&y));
    } else {
      b.push_back(peer(&y));
      a.push_back(ours(&x));
    }
    if (!(x == y)) {
      std::printf("%s: results differ: tree %llu entries, sum %llu; sqlite %llu, sum %llu\n", name,
                  static_cast<unsigned long long>(x.count), static_cast<unsigned long long>(x.sum),
                  static_cast<unsigned long long>(y.count), static_cast<unsigned long long>(y.sum));
      g_mismatch = true;
    }
  }
  const double ma = Median(a), mb = Median(b);
  std::printf("%s\n  tree %.1f ms, sqlite %.1f ms (medians of %d)\n  time ours / time peer %.2f\n",
              name, ma * 1e3, mb * 1e3, g_reps, mb > 0 ? ma / mb : 0.0);
  std::fflush(stdout);
  g_lines.push_back({name, ma, mb});
}

void InsertBoth(const char* name, const std::vector<uint32_t>& keys) {
  Compare(
      name,
      [&](Result* r) {
        TreeBox box;
        const double s = Seconds([&] { box.Fill(keys); });
        *r = box.Walk();
        return s;
      },
      [&](Result* r) {
        Lite lite;
        const double s = Seconds([&] { lite.Fill(keys); });
        *r = lite.Walk();
        return s;
      });
}

void Run() {
  const std::vector<uint32_t> ordered = Keys(false);
  const std::vector<uint32_t> shuffled = Keys(true);
  InsertBoth("bptree/insert_in_key_order", ordered);
  InsertBoth("bptree/insert_shuffled", shuffled);

  // Lookups and walks over one filled tree and one filled table; the
  // probes come in another order than the shuffled inserts.
  TreeBox box;
  box.Fill(ordered);
  Lite lite;
  lite.Fill(ordered);
  const std::vector<uint32_t> probes = Keys(true, 7);
  Compare(
      "bptree/lookup",
      [&](Result* r) { return Seconds([&] { *r = box.Lookup(probes); }); },
      [&](Result* r) { return Seconds([&] { *r = lite.Lookup(probes); }); });
  Compare(
      "bptree/walk",
      [&](Result* r) { return Seconds([&] { *r = box.Walk(); }); },
      [&](Result* r) { return Seconds([&] { *r = lite.Walk(); }); });
  std::printf("\n%u items; tree pages per item %.5f\n", g_items,
              static_cast<double>(box.tree.GetPages()) / g_items);
}

}  // namespace

int main(int argc, char** argv) {
  for (int i = 1; i < argc; ++i) {
    if (std::strncmp(argv[i], "--items=", 8) == 0) {
      g_items = static_cast<uint32_t>(std::strtoul(argv[i] + 8, nullptr, 10));
    } else if (std::strncmp(argv[i], "--reps=", 7) == 0) {
      g_reps = std::max(1, std::atoi(argv[i] + 7));
    } else {
      return usage::Print(argv[0], argv[i], "[--items=N] [--reps=R]");
    }
  }
  // The page cache reads its options from a registry of its own here.
  char dir[] = "/tmp/arbor-bench-XXXXXX";
  if (!mkdtemp(dir)) return 1;
  const std::string registry = std::string(dir) + "/registry";
  setenv("ARBOR_REGISTRY", registry.c_str(), 1);
  WriteOption(3, "Software\\Arbor\\4s\\Server", "SwapPath", (std::string(dir) + "/").c_str());
  CGlobalContext::Init();
  Run();
  std::printf("\n%-28s %10s %10s %22s\n", "operation", "tree ms", "sqlite ms",
              "time ours / time peer");
  for (const Line& l : g_lines) {
    std::printf("%-28s %10.1f %10.1f %22.2f\n", l.name, l.ours * 1e3, l.peer * 1e3,
                l.peer > 0 ? l.ours / l.peer : 0.0);
  }
  if (g_mismatch) std::printf("\nRESULTS DIFFER\n");
  CGlobalContext::Terminate();
  const std::string cleanup = std::string("rm -rf '") + dir + "'";
  const int removed = std::system(cleanup.c_str());
  return g_mismatch || removed != 0 ? 1 : 0;
}
