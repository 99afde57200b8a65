// Intersection, union and search of a large and a small record set (10^6
// and 10^4 members), dense (the large set one run) and sparse (no runs),
// beside what a user would write over sorted vectors: the plain merge, the
// galloping intersection (the small side searched for in the large one by
// doubling steps from the last place), std::set_union. The sets are stored
// streams in a memory transaction, read and written through their blobs.
// Ours and the peer run alternately; each benchmark prints the median of
// time ours / time peer, and every result is checked against the peer's.
//   sets_bench [benchmark options]
#include <benchmark/benchmark.h>
#include <stdlib.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <functional>
#include <map>
#include <memory>
#include <random>
#include <string>
#include <vector>

#include "server4/sets/set.h"
#include "server4/storage/trans/memtransaction.h"
#include "shared/context.h"
#include "shared/options.h"

namespace {

using Values = std::vector<uint32_t>;

CMemTransaction* g_transaction = nullptr;
std::map<std::string, std::vector<double>> g_ratios;  // per benchmark and peer
bool g_mismatch = false;

std::unique_ptr<Set> Store(const Values& values) {
  auto s = std::make_unique<Set>();
  s->InitNew(g_transaction);
  s->setRelease(1);
  for (uint32_t v : values) s->Append(&v, 0);
  s->flush();
  return s;
}

Values Members(Set* s) {
  Values out;
  if (!s->Reset()) return out;
  do {
    out.push_back(s->CurrentValues()[0]);
  } while (s->SeekForward(1));
  return out;
}

Values RandomValues(std::mt19937& rng, size_t n, uint32_t range) {
  Values v;
  v.reserve(n + n / 8);
  while (v.size() < n) {
    v.push_back(1 + rng() % range);
    if (v.size() == n) {
      std::sort(v.begin(), v.end());
      v.erase(std::unique(v.begin(), v.end()), v.end());
    }
  }
  return v;
}

struct Inputs {
  Values large, small;
  std::unique_ptr<Set> largeSet, smallSet;
};

Inputs g_inputs[2];  // sparse, dense

const Inputs& Make(bool dense) {
  Inputs& in = g_inputs[dense ? 1 : 0];
  if (in.largeSet) return in;
  std::mt19937 rng(dense ? 1 : 2);
  const uint32_t range = dense ? 1000000 : 100000000;
  if (dense) {
    for (uint32_t v = 1; v <= 1000000; ++v) in.large.push_back(v);
  } else {
    in.large = RandomValues(rng, 1000000, range);
  }
  in.small = RandomValues(rng, 10000, range);
  in.largeSet = Store(in.large);
  in.smallSet = Store(in.small);
  return in;
}

// The first place at or after `from` whose value is not below v: steps of
// 1, 2, 4, ... from `from`, then a binary search in the last step.
size_t Gallop(const Values& a, size_t from, uint32_t v) {
  size_t step = 1, lo = from, hi = from;
  while (hi < a.size() && a[hi] < v) {
    lo = hi + 1;
    hi = from + step;
    step <<= 1;
  }
  hi = std::min(hi, a.size());
  return static_cast<size_t>(std::lower_bound(a.begin() + static_cast<long>(lo),
                                              a.begin() + static_cast<long>(hi), v) -
                             a.begin());
}

void GallopIntersection(const Values& large, const Values& small, Values* out) {
  size_t at = 0;
  for (uint32_t v : small) {
    at = Gallop(large, at, v);
    if (at == large.size()) break;
    if (large[at] == v) out->push_back(v);
  }
}

double Seconds(const std::function<void()>& work) {
  const auto t0 = std::chrono::steady_clock::now();
  work();
  return std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
}

double Median(std::vector<double> v) {
  std::sort(v.begin(), v.end());
  const size_t n = v.size();
  return n == 0 ? 0 : n % 2 ? v[n / 2] : (v[n / 2 - 1] + v[n / 2]) / 2;
}

struct Peer {
  const char* name;
  std::function<void(const Inputs&, Values*)> run;
};

// Each repetition times ours and then each peer on the same inputs; the
// ratio of the medians goes under the benchmark's name per peer.
void Compare(benchmark::State& state, const std::string& name, bool dense,
             const std::function<void(Set*, Set*, Set*)>& ours, const std::vector<Peer>& peers) {
  const Inputs& in = Make(dense);
  std::vector<double> oursSeconds;
  std::vector<std::vector<double>> peerSeconds(peers.size());
  std::vector<Values> peerOut(peers.size());
  for (Values& v : peerOut) v.reserve(in.large.size() + in.small.size());
  std::unique_ptr<Set> result;
  for (auto _ : state) {
    result = std::make_unique<Set>();
    result->setRelease(1);
    oursSeconds.push_back(Seconds([&] {
      result->InitNew(g_transaction);
      result->setRelease(1);
      ours(result.get(), in.largeSet.get(), in.smallSet.get());
      result->flush();
    }));
    for (size_t p = 0; p < peers.size(); ++p) {
      peerOut[p].clear();
      peerSeconds[p].push_back(Seconds([&] { peers[p].run(in, &peerOut[p]); }));
      benchmark::DoNotOptimize(peerOut[p].data());
    }
  }
  const Values got = Members(result.get());
  for (size_t p = 0; p < peers.size(); ++p) {
    if (got != peerOut[p]) {
      std::fprintf(stderr, "%s: %zu members, %s gives %zu\n", name.c_str(), got.size(),
                   peers[p].name, peerOut[p].size());
      g_mismatch = true;
    }
    const double ratio = Median(oursSeconds) / Median(peerSeconds[p]);
    state.counters[std::string("ours/") + peers[p].name] = ratio;
    g_ratios[name + " / " + peers[p].name].push_back(ratio);
  }
  state.counters["members"] = static_cast<double>(got.size());
}

const Peer kMerge = {"merge", [](const Inputs& in, Values* out) {
                       std::set_intersection(in.large.begin(), in.large.end(), in.small.begin(),
                                             in.small.end(), std::back_inserter(*out));
                     }};
const Peer kGallop = {"gallop", [](const Inputs& in, Values* out) {
                        GallopIntersection(in.large, in.small, out);
                      }};
const Peer kUnion = {"set_union", [](const Inputs& in, Values* out) {
                       std::set_union(in.large.begin(), in.large.end(), in.small.begin(),
                                      in.small.end(), std::back_inserter(*out));
                     }};

void Intersection(benchmark::State& state, bool dense) {
  Compare(state, dense ? "intersection/dense" : "intersection/sparse", dense,
          [](Set* r, Set* a, Set* b) { r->Intersection(a, b); }, {kGallop, kMerge});
}

void Union(benchmark::State& state, bool dense) {
  Compare(state, dense ? "union/dense" : "union/sparse", dense,
          [](Set* r, Set* a, Set* b) { r->Union(a, b); }, {kUnion});
}

// Each member of the small set searched for in the large one from where
// the last search ended; the peer gallops over the vector the same way.
void Locate(benchmark::State& state, bool dense) {
  const Inputs& in = Make(dense);
  const std::string name = dense ? "locate/dense" : "locate/sparse";
  std::vector<double> oursSeconds, peerSeconds;
  uint32_t found = 0, hits = 0;
  for (auto _ : state) {
    oursSeconds.push_back(Seconds([&] {
      Set* large = in.largeSet.get();
      large->Reset();
      found = 0;
      for (uint32_t v : in.small) found += large->Locate(&v, 0) == 0 ? 1 : 0;
    }));
    peerSeconds.push_back(Seconds([&] {
      hits = 0;
      size_t at = 0;
      for (uint32_t v : in.small) {
        at = Gallop(in.large, at, v);
        hits += at < in.large.size() && in.large[at] == v ? 1 : 0;
      }
    }));
    benchmark::DoNotOptimize(found);
    benchmark::DoNotOptimize(hits);
  }
  if (found != hits) {
    std::fprintf(stderr, "%s: %u found, gallop finds %u\n", name.c_str(), found, hits);
    g_mismatch = true;
  }
  const double ratio = Median(oursSeconds) / Median(peerSeconds);
  state.counters["ours/gallop"] = ratio;
  g_ratios[name + " / gallop"].push_back(ratio);
}

}  // namespace

int main(int argc, char** argv) {
  // The page cache reads its options from a registry of its own here.
  char dir[] = "/tmp/arbor-bench-XXXXXX";
  if (!mkdtemp(dir)) return 1;
  const std::string registry = std::string(dir) + "/registry";
  setenv("ARBOR_REGISTRY", registry.c_str(), 1);
  WriteOption(3, "Software\\Arbor\\4s\\Server", "SwapPath", (std::string(dir) + "/").c_str());
  CGlobalContext::Init();
  int status = 0;
  {
    CMemTransaction transaction(nullptr);
    transaction.StartSubTransaction();
    g_transaction = &transaction;
    for (bool dense : {true, false}) {
      const char* kind = dense ? "dense" : "sparse";
      benchmark::RegisterBenchmark((std::string("intersection/") + kind).c_str(),
                                   [dense](benchmark::State& s) { Intersection(s, dense); })
          ->Unit(benchmark::kMillisecond);
      benchmark::RegisterBenchmark((std::string("union/") + kind).c_str(),
                                   [dense](benchmark::State& s) { Union(s, dense); })
          ->Unit(benchmark::kMillisecond);
      benchmark::RegisterBenchmark((std::string("locate/") + kind).c_str(),
                                   [dense](benchmark::State& s) { Locate(s, dense); })
          ->Unit(benchmark::kMillisecond);
    }
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();

    std::printf("\n%-36s %s\n", "benchmark / peer", "time ours / time peer (median)");
    for (const auto& [name, ratios] : g_ratios) std::printf("%-36s %8.2f\n", name.c_str(), Median(ratios));
    if (g_mismatch) {
      std::printf("RESULTS DIFFER FROM THE PEER'S\n");
      status = 1;
    }
    for (Inputs& in : g_inputs) {
      in.largeSet.reset();
      in.smallSet.reset();
    }
    g_transaction = nullptr;
  }
  CGlobalContext::Terminate();
  const std::string cleanup = std::string("rm -rf '") + dir + "'";
  return std::system(cleanup.c_str()) == 0 ? status : 1;
}
