// Throughput of the page store: pages written and read through the page file
// with and without encipherment, cached reads, page-cache locks, and the
// check value of one page. Runs in a scratch folder with its own registry.
#include <benchmark/benchmark.h>
#include <unistd.h>

#include <cstdlib>
#include <cstring>
#include <string>

#include "server4/storage/page/cachedpagefile.h"
#include "server4/storage/page/pagecache.h"
#include "server4/storage/page/pagefile.h"
#include "shared/context.h"

namespace {

std::string g_dir;
constexpr uint32_t kPages = 256;

std::string CorpusPath(bool enciphered) { return g_dir + (enciphered ? "/SECRET.CRP" : "/PLAIN.CRP"); }

ENCRYPTIONINFO Protection(bool enciphered, bool create) {
  ENCRYPTIONINFO info;
  info.mode = create && enciphered ? 3 : 0;
  info.passPhrase = "bench";
  return info;
}

void MakeCorpus(bool enciphered) {
  const ENCRYPTIONINFO create = Protection(enciphered, true);
  PageFile f;
  f.Construct(CorpusPath(enciphered).c_str(), kCrpOpenCreate, kPfFileTypeCorpus, "bench", nullptr, nullptr,
              &create);
  f.SetDescOK();
  f.SetSize(CUDLong((kPages + 2) * kPfPageSize));
  PAGEHANDLE h{};
  h.hPage = _VMPAlloc(0);
  h.pAddress = _VMPLock(h.hPage);
  std::memset(h.pAddress, 0x5A, kPfPageSize);
  for (uint32_t p = 2; p < kPages + 2; ++p) {
    h.pageNumber = p;
    f.WritePage(&h);
  }
  f.releasePage(&h);
}

void BM_CheckValue(benchmark::State& state) {
  unsigned char page[kPfPageSize];
  for (uint32_t i = 0; i < kPfPageSize; ++i) page[i] = static_cast<unsigned char>(i * 7);
  for (auto _ : state) benchmark::DoNotOptimize(PageCheckValue(page + 4, 4092, 0x1234));
  state.SetItemsProcessed(state.iterations());
  state.SetBytesProcessed(state.iterations() * 4092);
}
BENCHMARK(BM_CheckValue);

void BM_PageFileWrite(benchmark::State& state) {
  const bool enciphered = state.range(0) != 0;
  const ENCRYPTIONINFO open = Protection(enciphered, false);
  PageFile f;
  f.Construct(CorpusPath(enciphered).c_str(), kCrpOpenShared, kPfFileTypeCorpus, nullptr, nullptr, nullptr, &open);
  PAGEHANDLE h{};
  h.hPage = _VMPAlloc(0);
  h.pAddress = _VMPLock(h.hPage);
  std::memset(h.pAddress, 0x5A, kPfPageSize);
  uint32_t p = 0;
  for (auto _ : state) {
    h.pageNumber = 2 + p++ % kPages;
    f.WritePage(&h);
  }
  f.releasePage(&h);
  state.SetItemsProcessed(state.iterations());
  state.SetLabel(enciphered ? "enciphered" : "clear");
}
BENCHMARK(BM_PageFileWrite)->Arg(0)->Arg(1);

void BM_PageFileRead(benchmark::State& state) {
  const bool enciphered = state.range(0) != 0;
  const ENCRYPTIONINFO open = Protection(enciphered, false);
  PageFile f;
  f.Construct(CorpusPath(enciphered).c_str(), kCrpOpenShared, kPfFileTypeCorpus, nullptr, nullptr, nullptr, &open);
  uint32_t p = 0;
  for (auto _ : state) {
    PAGEHANDLE h{};
    h.pageNumber = 2 + p++ % kPages;
    f.getPage(0, &h, nullptr);
    f.releasePage(&h);
  }
  state.SetItemsProcessed(state.iterations());
  state.SetLabel(enciphered ? "enciphered" : "clear");
}
BENCHMARK(BM_PageFileRead)->Arg(0)->Arg(1);

// Reads that the page cache answers after the first round.
void BM_CachedRead(benchmark::State& state) {
  const bool enciphered = state.range(0) != 0;
  const ENCRYPTIONINFO open = Protection(enciphered, false);
  CachedPageFile f;
  f.Construct(CorpusPath(enciphered).c_str(), kCrpOpenShared, kPfFileTypeCorpus, nullptr, nullptr, nullptr, &open);
  uint32_t p = 0;
  for (auto _ : state) {
    PAGEHANDLE h{};
    h.pageNumber = 2 + p++ % kPages;
    f.GetPage(0, &h, nullptr);
    f.ReleasePage(&h);
  }
  state.SetItemsProcessed(state.iterations());
  state.SetLabel(enciphered ? "enciphered" : "clear");
}
BENCHMARK(BM_CachedRead)->Arg(0)->Arg(1);

void BM_CacheLockUnlock(benchmark::State& state) {
  const uint16_t owner = _VMPCreateOwner(kVMPFlagsSwapped, 0);
  uint32_t pages[kPages];
  for (uint32_t& h : pages) {
    h = _VMPAlloc(owner);
    VMPZeroOnLock(owner, h);
  }
  uint32_t i = 0;
  for (auto _ : state) {
    const uint32_t h = pages[i++ % kPages];
    benchmark::DoNotOptimize(_VMPLock(h));
    VMPUnlock(h);
  }
  VMPDestroyOwner(owner);
  state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_CacheLockUnlock);

}  // namespace

int main(int argc, char** argv) {
  char dir[] = "/tmp/arbor-bench-XXXXXX";
  if (!mkdtemp(dir)) return 1;
  g_dir = dir;
  setenv("ARBOR_REGISTRY", (g_dir + "/registry").c_str(), 1);
  CGlobalContext::Init();
  MakeCorpus(false);
  MakeCorpus(true);
  benchmark::Initialize(&argc, argv);
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  CGlobalContext::Terminate();
  const std::string cmd = "rm -rf '" + g_dir + "'";
  return std::system(cmd.c_str()) == 0 ? 0 : 1;
}
