// The allocations of exporting one record (mixed small pieces, one reset per
// record) from the fast heap, beside std::pmr::monotonic_buffer_resource and
// malloc/free of the same sizes; and a record appended in small pieces
// through an expandable token writer, beside std::string. Each benchmark
// reports the time of ours over the time of the peer from one run; the
// writer's also the heap allocations it needed per record (none below 4090
// bytes).
#include <benchmark/benchmark.h>

#include <chrono>
#include <cstdlib>
#include <memory_resource>
#include <random>
#include <string>
#include <vector>

#include "common/fastheap.h"
#include "common/fltwrite.h"

namespace {

using Clock = std::chrono::steady_clock;

double Seconds(Clock::time_point a, Clock::time_point b) {
  return std::chrono::duration<double>(b - a).count();
}

// The pieces of one exported record: cache nodes, group nodes and copies of
// element records of 8 to 300 bytes.
const std::vector<uint32_t>& RecordPieces() {
  static const std::vector<uint32_t> pieces = [] {
    std::mt19937 rng(7);
    std::vector<uint32_t> v;
    for (int i = 0; i < 400; ++i) {
      const int kind = static_cast<int>(rng() % 4);
      v.push_back(kind == 0 ? 16 : kind == 1 ? 20 : 8 + rng() % 292);
    }
    return v;
  }();
  return pieces;
}

void Touch(void* p) {
  *static_cast<volatile char*>(p) = 1;
  benchmark::DoNotOptimize(p);
}

void RecordAllocations(benchmark::State& state) {
  const std::vector<uint32_t>& pieces = RecordPieces();
  CFastHeap heap;
  heap.Construct(0);
  std::vector<void*> blocks(pieces.size());
  double heapSeconds = 0, pmrSeconds = 0, mallocSeconds = 0;
  for (auto _ : state) {
    const auto t0 = Clock::now();
    for (uint32_t n : pieces) Touch(heap.Alloc(n));
    heap.Reset();
    const auto t1 = Clock::now();
    {
      std::pmr::monotonic_buffer_resource resource;
      for (uint32_t n : pieces) Touch(resource.allocate(n, 8));
    }
    const auto t2 = Clock::now();
    for (size_t i = 0; i < pieces.size(); ++i) {
      blocks[i] = std::malloc(pieces[i]);
      Touch(blocks[i]);
    }
    for (void* b : blocks) std::free(b);
    const auto t3 = Clock::now();
    heapSeconds += Seconds(t0, t1);
    pmrSeconds += Seconds(t1, t2);
    mallocSeconds += Seconds(t2, t3);
  }
  state.counters["fastheap_time_over_pmr_time"] = heapSeconds / pmrSeconds;
  state.counters["fastheap_time_over_malloc_time"] = heapSeconds / mallocSeconds;
}

void RecordAppends(benchmark::State& state) {
  const uint32_t recordSize = static_cast<uint32_t>(state.range(0));
  static const char kPiece[] = "some text of a record, ";
  const uint32_t pieceLength = sizeof kPiece - 1;
  double writerSeconds = 0, stringSeconds = 0;
  uint64_t growths = 0, records = 0;
  for (auto _ : state) {
    const auto t0 = Clock::now();
    int16_t error = 0;
    FltWriteExpandable writer(&error, FltWrite::FW_RECORD);
    writer.On();
    uint16_t capacity = writer.Capacity();
    for (uint32_t written = 0; written < recordSize; written += pieceLength) {
      const uint32_t n = recordSize - written < pieceLength ? recordSize - written : pieceLength;
      writer.Write(kPiece, n);
      if (writer.Capacity() != capacity) {
        ++growths;
        capacity = writer.Capacity();
      }
    }
    benchmark::DoNotOptimize(writer.Data());
    const auto t1 = Clock::now();
    std::string text;
    for (uint32_t written = 0; written < recordSize; written += pieceLength) {
      const uint32_t n = recordSize - written < pieceLength ? recordSize - written : pieceLength;
      text.append(kPiece, n);
    }
    benchmark::DoNotOptimize(text.data());
    const auto t2 = Clock::now();
    writerSeconds += Seconds(t0, t1);
    stringSeconds += Seconds(t1, t2);
    ++records;
  }
  state.counters["writer_time_over_string_time"] = writerSeconds / stringSeconds;
  state.counters["writer_heap_allocations_per_record"] =
      static_cast<double>(growths) / static_cast<double>(records);
}

}  // namespace

BENCHMARK(RecordAllocations);
BENCHMARK(RecordAppends)->Arg(4000)->Arg(4096)->ArgName("bytes");
BENCHMARK_MAIN();
