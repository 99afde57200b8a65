// 10,000 picture heads (PNG, JPEG, GIF, TIFF, BMP, metafiles, PostScript,
// text) identified by our tests and by libmagic's magic_buffer on the same
// bytes, in one run: the time of ours over libmagic's, and the bytes our
// identification read per picture.
#include <benchmark/benchmark.h>
#include <magic.h>

#include <chrono>
#include <cstring>
#include <random>
#include <vector>

#include "objhand/common/identify.h"

namespace {

using Clock = std::chrono::steady_clock;

// The list is built once, from a fixed seed, so each run times the same bytes. With eight kinds
// taken in turn, 10,000 heads hold 1,250 of each. The caller gets a copy, since the return is by
// value.
std::vector<std::vector<uint8_t>> Heads() {
  static const std::vector<std::vector<uint8_t>> heads = [] {
    const std::vector<std::vector<uint8_t>> kinds = {
        {0x89, 'P', 'N', 'G', 0x0D, 0x0A, 0x1A, 0x0A, 0,  0, 0, 13, 'I', 'H', 'D',
         'R',  0,   0,   0,   16,   0,    0,    0,    16, 8, 2, 0,  0,   0},
        {0xFF, 0xD8, 0xFF, 0xE0, 0, 16, 'J', 'F', 'I', 'F', 0, 1, 1, 0, 0, 1, 0, 1, 0, 0},
        {'G', 'I', 'F', '8', '9', 'a', 16, 0, 16, 0, 0x80, 0, 0},
        {'I', 'I', 0x2A, 0, 8, 0, 0, 0, 1, 0},
        {'B', 'M', 0x36, 3,  0, 0, 0, 0,  0, 0, 0x36, 0, 0, 0,  40,
         0,   0,   0,    16, 0, 0, 0, 16, 0, 0, 0,    1, 0, 24, 0},
        {0xD7, 0xCD, 0xC6, 0x9A, 0, 0, 0, 0, 0, 0, 0x40, 1, 0x40, 1,
         0x60, 0,    0,    0,    0, 0, 0, 0, 1, 0, 9,    0, 0,    3},
        {'%', '!', 'P', 'S', '-', 'A', 'd', 'o', 'b', 'e', '-', '3', '.', '0', '\n'},
        {'T', 'h', 'e', ' ', 'q', 'u', 'i', 'c', 'k', ' ',
         'b', 'r', 'o', 'w', 'n', ' ', 'f', 'o', 'x', '\n'},
    };
    std::mt19937 rng(11);
    std::vector<std::vector<uint8_t>> v;
    for (int i = 0; i < 10000; ++i) {
      std::vector<uint8_t> head = kinds[i % kinds.size()];
      // The tail adds 200 to 1999 bytes, so a 13-byte GIF start becomes a picture of 213 to 2012
      // bytes and some pictures run past the 2000-byte head.
      head.resize(head.size() + 200 + rng() % 1800);
      // Filling starts at the length of the kind, not of head, which has already grown; this
      // leaves the signature bytes intact.
      for (size_t k = kinds[i % kinds.size()].size(); k < head.size(); ++k)
        head[k] = static_cast<uint8_t>(rng());
      v.push_back(head);
    }
    return v;
  }();
  return heads;
}

void IdentifyHeads(benchmark::State& state) {
  const auto& heads = Heads();
  magic_t magic = magic_open(MAGIC_MIME_TYPE);
  if (!magic || magic_load(magic, nullptr) != 0) {
    state.SkipWithError("libmagic has no database");
    return;
  }
  // Memory blocks as the handlers hold pictures: the picture, FF 00, zeros.
  std::vector<std::vector<uint8_t>> blocks;
  // The blocks are made before the timed loop, so the copying is in neither sum.
  for (const auto& head : heads) {
    std::vector<uint8_t> block = head;
    block.insert(block.end(), {0xFF, 0x00, 0, 0});
    blocks.push_back(block);
  }
  double ours = 0, peer = 0;
  uint64_t bytesRead = 0, identified = 0;
  // Both sides run within each iteration, so a change in machine load tends to touch both. Our
  // time includes opening and closing a stream per picture, while libmagic's handle is opened once
  // outside the loop.
  for (auto _ : state) {
    const auto t0 = Clock::now();
    for (const auto& block : blocks) {
      const uint8_t* data = block.data();
      const obj::ImageMemory memory{&data, block.size()};
      obj::ImageStream* stream = obj::OpenImageStream(nullptr, &memory);
      benchmark::DoNotOptimize(obj::IdentifyGraphicsStream(stream));
      // The count has to be taken before CloseImageStream, which deletes the stream that holds it.
      bytesRead += obj::ImageStreamBytesDelivered(stream);
      obj::CloseImageStream(stream);
      ++identified;
    }
    const auto t1 = Clock::now();
    for (const auto& head : heads)
      benchmark::DoNotOptimize(magic_buffer(magic, head.data(), head.size()));
    const auto t2 = Clock::now();
    ours += std::chrono::duration<double>(t1 - t0).count();
    peer += std::chrono::duration<double>(t2 - t1).count();
  }
  magic_close(magic);
  // Both sums cover all iterations, so 0.5 s of ours against 2 s of libmagic gives 0.25; below 1
  // ours is faster.
  state.counters["ours_time_over_libmagic_time"] = ours / peer;
  state.counters["bytes_read_per_identification"] =
      static_cast<double>(bytesRead) / static_cast<double>(identified ? identified : 1);
}

}  // namespace

BENCHMARK(IdentifyHeads)->Unit(benchmark::kMillisecond);
BENCHMARK_MAIN();
