// Intersection and union of a large and a small record set, dense (the
// large set one run) and sparse (no runs), in members per second, beside
// the same operation on sorted vectors with the standard merges. Each
// benchmark reports both rates and their ratio from one run.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <iterator>
#include <random>
#include <vector>

#include "server4/sets/sets_testutil.h"

namespace {

struct Inputs {
  std::vector<uint32_t> large, small;
  std::unique_ptr<CMemorySet> largeSet, smallSet;
};

std::unique_ptr<CMemorySet> Build(const std::vector<uint32_t>& values) {
  auto s = NewSet();
  for (uint32_t v : values) s->Append(&v, 0);
  Finish(s.get());
  return s;
}

std::vector<uint32_t> RandomValues(std::mt19937& rng, size_t n, uint32_t range) {
  std::vector<uint32_t> v;
  v.reserve(n + n / 8);
  while (v.size() < n) v.push_back(1 + rng() % range);
  std::sort(v.begin(), v.end());
  v.erase(std::unique(v.begin(), v.end()), v.end());
  return v;
}

const Inputs& Make(bool dense) {
  static Inputs cache[2];
  Inputs& in = cache[dense ? 1 : 0];
  if (in.largeSet) return in;
  std::mt19937 rng(dense ? 1 : 2);
  const uint32_t range = dense ? 1000000 : 100000000;
  if (dense) {
    for (uint32_t v = 1; v <= 1000000; ++v) in.large.push_back(v);
  } else {
    in.large = RandomValues(rng, 1000000, range);
  }
  in.small = RandomValues(rng, 10000, range);
  in.largeSet = Build(in.large);
  in.smallSet = Build(in.small);
  return in;
}

template <typename SetOp, typename VectorOp>
void Compare(benchmark::State& state, bool dense, SetOp setOp, VectorOp vectorOp) {
  const Inputs& in = Make(dense);
  double setSeconds = 0, vectorSeconds = 0;
  for (auto _ : state) {
    auto t0 = std::chrono::steady_clock::now();
    auto result = NewSet();
    setOp(result.get(), in.largeSet.get(), in.smallSet.get());
    result->EndStream();
    benchmark::DoNotOptimize(result->Appended());
    auto t1 = std::chrono::steady_clock::now();
    std::vector<uint32_t> out;
    vectorOp(in.large, in.small, std::back_inserter(out));
    benchmark::DoNotOptimize(out.data());
    auto t2 = std::chrono::steady_clock::now();
    setSeconds += std::chrono::duration<double>(t1 - t0).count();
    vectorSeconds += std::chrono::duration<double>(t2 - t1).count();
  }
  const double members = static_cast<double>(in.large.size() + in.small.size()) *
                         static_cast<double>(state.iterations());
  state.counters["set_members_per_s"] = members / setSeconds;
  state.counters["vector_members_per_s"] = members / vectorSeconds;
  state.counters["set_time_over_vector_time"] = setSeconds / vectorSeconds;
}

void Intersection(benchmark::State& state) {
  Compare(
      state, state.range(0) != 0,
      [](CSetCode* r, CSetCode* a, CSetCode* b) { r->Intersection(a, b); },
      [](const auto& a, const auto& b, auto out) {
        std::set_intersection(a.begin(), a.end(), b.begin(), b.end(), out);
      });
}

void Union(benchmark::State& state) {
  Compare(
      state, state.range(0) != 0, [](CSetCode* r, CSetCode* a, CSetCode* b) { r->Union(a, b); },
      [](const auto& a, const auto& b, auto out) {
        std::set_union(a.begin(), a.end(), b.begin(), b.end(), out);
      });
}

// The search alone: each member of the small set found in the large one
// by galloping from the last place, against a binary search per member.
void Locate(benchmark::State& state) {
  const Inputs& in = Make(state.range(0) != 0);
  double setSeconds = 0, vectorSeconds = 0;
  for (auto _ : state) {
    auto t0 = std::chrono::steady_clock::now();
    CMemorySet* large = in.largeSet.get();
    large->Reset();
    uint32_t found = 0;
    for (uint32_t v : in.small) found += large->Locate(&v, 0) == 0 ? 1 : 0;
    benchmark::DoNotOptimize(found);
    auto t1 = std::chrono::steady_clock::now();
    uint32_t hits = 0;
    for (uint32_t v : in.small) hits += std::binary_search(in.large.begin(), in.large.end(), v);
    benchmark::DoNotOptimize(hits);
    auto t2 = std::chrono::steady_clock::now();
    setSeconds += std::chrono::duration<double>(t1 - t0).count();
    vectorSeconds += std::chrono::duration<double>(t2 - t1).count();
  }
  state.counters["set_time_over_vector_time"] = setSeconds / vectorSeconds;
}

}  // namespace

BENCHMARK(Intersection)->Arg(1)->Arg(0)->ArgName("dense")->Unit(benchmark::kMillisecond);
BENCHMARK(Union)->Arg(1)->Arg(0)->ArgName("dense")->Unit(benchmark::kMillisecond);
BENCHMARK(Locate)->Arg(1)->Arg(0)->ArgName("dense")->Unit(benchmark::kMillisecond);
BENCHMARK_MAIN();
