// Speed and compressed size of the kit beside StormLib's implementation of
// the same format, on a few MB of English text found on the machine (manual
// pages, else the common licence texts). Without such text it skips.
#include <StormLib.h>
#include <benchmark/benchmark.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <vector>

#include "platform/dcl/dcl.h"

namespace {

using Bytes = std::vector<uint8_t>;

constexpr size_t kTextSize = 4u << 20;

Bytes LoadText() {
  Bytes text;
  text.reserve(kTextSize);
  if (FILE* p = popen(
          "find /usr/share/man/man1 -name '*.gz' -print0 2>/dev/null | sort -z | "
          "xargs -0 -r zcat -f 2>/dev/null",
          "r")) {
    uint8_t buf[65536];
    size_t n;
    while (text.size() < kTextSize && (n = std::fread(buf, 1, sizeof buf, p)) > 0)
      text.insert(text.end(), buf, buf + std::min(n, kTextSize - text.size()));
    pclose(p);
  }
  if (text.size() < kTextSize) {
    std::error_code ec;
    std::vector<std::filesystem::path> files;
    for (const auto& e : std::filesystem::directory_iterator("/usr/share/common-licenses", ec))
      if (e.is_regular_file()) files.push_back(e.path());
    std::sort(files.begin(), files.end());
    for (const auto& f : files) {
      std::ifstream in(f, std::ios::binary);
      text.insert(text.end(), std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
    }
    if (text.size() > kTextSize) text.resize(kTextSize);
  }
  return text;
}

Bytes g_text;

// Callbacks over flat buffers, so that the kit's own work is what is timed.
struct Io {
  const uint8_t* in;
  size_t inSize;
  size_t inPos;
  uint8_t* out;
  size_t outCap;
  size_t outSize;
};

int32_t Read(uint8_t* buffer, uint32_t size, void* caller) {
  auto* io = static_cast<Io*>(caller);
  const size_t n = std::min<size_t>(size, io->inSize - io->inPos);
  std::memcpy(buffer, io->in + io->inPos, n);
  io->inPos += n;
  return static_cast<int32_t>(n);
}

int32_t Write(const uint8_t* buffer, uint32_t size, void* caller) {
  auto* io = static_cast<Io*>(caller);
  if (size > io->outCap - io->outSize) return 1;
  std::memcpy(io->out + io->outSize, buffer, size);
  io->outSize += size;
  return 0;
}

std::vector<uint8_t> g_work(plat::kDclWorkSize);

size_t OurImplode(const Bytes& in, Bytes& out, uint32_t type) {
  Io io{in.data(), in.size(), 0, out.data(), out.size(), 0};
  return plat::DclImplode(Read, Write, g_work.data(), &io, type, 4096) == plat::kDclOk ? io.outSize
                                                                                      : 0;
}

size_t OurExplode(const Bytes& in, size_t inSize, Bytes& out) {
  Io io{in.data(), inSize, 0, out.data(), out.size(), 0};
  return plat::DclExplode(Read, Write, g_work.data(), &io) == plat::kDclOk ? io.outSize : 0;
}

size_t StormImplode(const Bytes& in, Bytes& out) {
  int size = static_cast<int>(out.size());
  return SCompImplode(out.data(), &size, const_cast<uint8_t*>(in.data()),
                      static_cast<int>(in.size())) != 0
             ? static_cast<size_t>(size)
             : 0;
}

size_t StormExplode(const Bytes& in, size_t inSize, Bytes& out) {
  int size = static_cast<int>(out.size());
  return SCompExplode(out.data(), &size, const_cast<uint8_t*>(in.data()),
                      static_cast<int>(inSize)) != 0
             ? static_cast<size_t>(size)
             : 0;
}

void Report(benchmark::State& state, size_t plain, size_t packed) {
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * plain));
  state.counters["MB"] = benchmark::Counter(static_cast<double>(plain) / 1e6,
                                              benchmark::Counter::kIsIterationInvariantRate);
  state.counters["compressed"] = static_cast<double>(packed);
  state.counters["ratio%"] = 100.0 * static_cast<double>(packed) / static_cast<double>(plain);
}

enum Side { kOurs, kOursAscii, kStorm };

void BM_Implode(benchmark::State& state, Side side) {
  Bytes out(g_text.size() * 2 + 1024);
  size_t packed = 0;
  for (auto _ : state) {
    packed = side == kStorm ? StormImplode(g_text, out) : OurImplode(g_text, out, side == kOurs ? plat::kDclBinary : plat::kDclAscii);
    if (packed == 0) {
      state.SkipWithError("implode failed");
      return;
    }
    benchmark::DoNotOptimize(out.data());
  }
  Report(state, g_text.size(), packed);
}

// Explodes the stream that `maker` produced from the text.
void BM_Explode(benchmark::State& state, Side maker, Side side) {
  Bytes packed(g_text.size() * 2 + 1024);
  const size_t packedSize = maker == kStorm ? StormImplode(g_text, packed)
                                            : OurImplode(g_text, packed, maker == kOurs ? plat::kDclBinary : plat::kDclAscii);
  Bytes out(g_text.size() + 1024);
  for (auto _ : state) {
    const size_t n = side == kStorm ? StormExplode(packed, packedSize, out)
                                    : OurExplode(packed, packedSize, out);
    if (n != g_text.size() || !std::equal(g_text.begin(), g_text.end(), out.begin())) {
      state.SkipWithError("explode gave wrong data");
      return;
    }
    benchmark::DoNotOptimize(out.data());
  }
  Report(state, g_text.size(), packedSize);
}

}  // namespace

int main(int argc, char** argv) {
  g_text = LoadText();
  if (g_text.size() < 65536) {
    std::printf("No English text found on this machine (manual pages or licence texts): skipped.\n");
    return 0;
  }
  std::printf("Input: %zu bytes of text; dictionary size 4096.\n", g_text.size());
  benchmark::RegisterBenchmark("implode/ours/binary", BM_Implode, kOurs)->Unit(benchmark::kMillisecond);
  benchmark::RegisterBenchmark("implode/stormlib/binary", BM_Implode, kStorm)->Unit(benchmark::kMillisecond);
  benchmark::RegisterBenchmark("implode/ours/ascii", BM_Implode, kOursAscii)->Unit(benchmark::kMillisecond);
  benchmark::RegisterBenchmark("explode/ours/binary", BM_Explode, kOurs, kOurs)->Unit(benchmark::kMillisecond);
  benchmark::RegisterBenchmark("explode/stormlib/binary", BM_Explode, kStorm, kStorm)->Unit(benchmark::kMillisecond);
  benchmark::RegisterBenchmark("explode/ours/stormlib-stream", BM_Explode, kStorm, kOurs)->Unit(benchmark::kMillisecond);
  benchmark::RegisterBenchmark("explode/ours/ascii", BM_Explode, kOursAscii, kOurs)->Unit(benchmark::kMillisecond);
  benchmark::Initialize(&argc, argv);
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  return 0;
}
