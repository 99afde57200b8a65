// Mixed small allocations and frees (8 to 400 bytes, a few large ones, a
// pool of live blocks freed in random order) from the sub-heap beside
// glibc's malloc and free of the same sizes, in one run: the time of ours
// over malloc's, and the segments the heap still owns at the end (0).
#include <benchmark/benchmark.h>

#include <chrono>
#include <cstdlib>
#include <random>
#include <vector>

#include "objhand/common/subheap.h"

namespace {

using Clock = std::chrono::steady_clock;

struct Step {
  bool allocate;
  uint32_t size;  // for an allocation
  uint32_t slot;  // the pool slot used or freed
};

const std::vector<Step>& Steps() {
  static const std::vector<Step> steps = [] {
    std::mt19937 rng(5);
    std::vector<Step> v;
    std::vector<bool> used(512, false);
    for (int i = 0; i < 20000; ++i) {
      const uint32_t slot = rng() % 512;
      if (used[slot]) {
        v.push_back({false, 0, slot});
      } else {
        const uint32_t size = rng() % 50 == 0 ? 9000 + rng() % 4000 : 8 + rng() % 393;
        v.push_back({true, size, slot});
      }
      used[slot] = !used[slot];
    }
    for (uint32_t slot = 0; slot < 512; ++slot) {
      if (used[slot]) v.push_back({false, 0, slot});
    }
    return v;
  }();
  return steps;
}

void MixedAllocations(benchmark::State& state) {
  const auto& steps = Steps();
  std::vector<void*> pool(512, nullptr);
  obj::SubHeap heap = obj::MakeSubHeap();
  double ours = 0, peer = 0;
  for (auto _ : state) {
    const auto t0 = Clock::now();
    for (const Step& s : steps) {
      if (s.allocate) {
        pool[s.slot] = obj::SubHeapAlloc(&heap, s.size);
        *static_cast<volatile char*>(pool[s.slot]) = 1;
      } else {
        obj::SubHeapFree(pool[s.slot]);
      }
    }
    const auto t1 = Clock::now();
    for (const Step& s : steps) {
      if (s.allocate) {
        pool[s.slot] = std::malloc(s.size);
        *static_cast<volatile char*>(pool[s.slot]) = 1;
      } else {
        std::free(pool[s.slot]);
      }
    }
    const auto t2 = Clock::now();
    ours += std::chrono::duration<double>(t1 - t0).count();
    peer += std::chrono::duration<double>(t2 - t1).count();
  }
  state.counters["ours_time_over_malloc_time"] = ours / peer;
  state.counters["segments_left"] = static_cast<double>(obj::SubHeapSegmentCount(&heap));
  state.counters["large_blocks_left"] = static_cast<double>(obj::SubHeapLargeCount(&heap));
}

}  // namespace

BENCHMARK(MixedAllocations);
BENCHMARK_MAIN();
