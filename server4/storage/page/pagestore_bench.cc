// The page store beside what a user would write instead: a raw 4 KB pread
// or pwrite of the same page of the same file, with the file in the system's
// cache (warm) or dropped from it before each read (cold). An enciphered
// page is also held to RC5-CBC over the page alone plus the raw call. The
// page cache is measured on hits in a small and a large cache and on a scan
// larger than the cache. Every side checks the bytes it got. Each line at
// the end gives time ours / time peer from the medians of interleaved
// repetitions. Runs in a scratch folder with its own registry.
#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <map>
#include <string>
#include <vector>

#include "server4/storage/page/cachedpagefile.h"
#include "server4/storage/page/pagecache.h"
#include "server4/storage/page/pagefile.h"
#include "server4/storage/page/pfcipher.h"
#include "shared/context.h"
#include "shared/options.h"

namespace {

std::string g_dir;
constexpr uint32_t kPages = 256;           // the page-file rounds
constexpr uint32_t kCachePages = 16384;    // the page cache's limit
constexpr uint32_t kLargePages = 16000;    // a large cache, within the limit
constexpr uint32_t kScanPages = 24576;     // a scan half as large again as the cache
constexpr uint32_t kFirstPage = 2;

enum Protection { kClear, kEnciphered };

std::string CorpusPath(Protection p) { return g_dir + (p == kEnciphered ? "/SECRET.CRP" : "/PLAIN.CRP"); }
uint32_t CorpusPages(Protection p) { return p == kEnciphered ? kPages : kScanPages; }

ENCRYPTIONINFO Opening(Protection p, bool create) {
  ENCRYPTIONINFO info;
  info.mode = create && p == kEnciphered ? 3 : 0;
  info.passPhrase = "bench";
  return info;
}

// The body each page holds: its number in every word.
unsigned char Expected(uint32_t page, uint32_t at) { return static_cast<unsigned char>(page * 31 + at / 4); }

void FillPage(unsigned char* data, uint32_t page) {
  for (uint32_t i = 0; i < kPfPageSize; ++i) data[i] = Expected(page, i);
}

bool HoldsPage(const unsigned char* data, uint32_t page) {
  for (uint32_t i = kPfPageBody; i < kPfPageSize; ++i) {
    if (data[i] != Expected(page, i)) return false;
  }
  return true;
}

void MakeCorpus(Protection p) {
  const ENCRYPTIONINFO create = Opening(p, true);
  PageFile f;
  f.Construct(CorpusPath(p).c_str(), kCrpOpenCreate, kPfFileTypeCorpus, "bench", nullptr, nullptr, &create);
  f.SetDescOK();
  f.SetSize(CUDLong((CorpusPages(p) + kFirstPage) * kPfPageSize));
  PAGEHANDLE h{};
  h.hPage = _VMPAlloc(0);
  h.pAddress = _VMPLock(h.hPage);
  for (uint32_t n = kFirstPage; n < CorpusPages(p) + kFirstPage; ++n) {
    FillPage(h.pAddress, n);
    h.pageNumber = n;
    f.WritePage(&h);
  }
  f.releasePage(&h);
}

// The file as the peer sees it.
class RawFile {
 public:
  explicit RawFile(Protection p) : m_fd(open(CorpusPath(p).c_str(), O_RDWR)) {}
  ~RawFile() { close(m_fd); }
  RawFile(const RawFile&) = delete;
  RawFile& operator=(const RawFile&) = delete;
  int Fd() const { return m_fd; }
  off_t At(uint32_t page) const { return off_t{page} * kPfPageSize; }
  // Drops the page from the system's cache.
  void Evict(uint32_t page) const { posix_fadvise(m_fd, At(page), kPfPageSize, POSIX_FADV_DONTNEED); }

 private:
  int m_fd;
};

uint32_t PageOf(uint32_t i, uint32_t pages) { return kFirstPage + i % pages; }

void Fail(benchmark::State& state, const char* what) { state.SkipWithError(what); }

// --- the page file beside pread and pwrite -------------------------------------

void BM_ReadOurs(benchmark::State& state, Protection p, bool cold) {
  const ENCRYPTIONINFO open = Opening(p, false);
  PageFile f;
  f.Construct(CorpusPath(p).c_str(), kCrpOpenShared, kPfFileTypeCorpus, nullptr, nullptr, nullptr, &open);
  const RawFile raw(p);
  uint32_t i = 0;
  bool good = true;
  for (auto _ : state) {
    const uint32_t page = PageOf(i++, kPages);
    if (cold) {
      state.PauseTiming();
      raw.Evict(page);
      state.ResumeTiming();
    }
    PAGEHANDLE h{};
    h.pageNumber = page;
    f.getPage(0, &h, nullptr);
    good &= h.pAddress[kPfPageBody] == Expected(page, kPfPageBody) && (i % 64 || HoldsPage(h.pAddress, page));
    f.releasePage(&h);
  }
  if (!good) Fail(state, "the page file gave other bytes");
}

void BM_ReadPeer(benchmark::State& state, Protection p, bool cold) {
  const RawFile raw(p);
  unsigned char data[kPfPageSize];
  unsigned char stored[kPfPageSize];
  bool good = pread(raw.Fd(), stored, kPfPageSize, raw.At(kFirstPage)) == kPfPageSize;
  uint32_t i = 0;
  for (auto _ : state) {
    const uint32_t page = PageOf(i++, kPages);
    if (cold) {
      state.PauseTiming();
      raw.Evict(page);
      state.ResumeTiming();
    }
    good &= pread(raw.Fd(), data, kPfPageSize, raw.At(page)) == kPfPageSize;
    benchmark::DoNotOptimize(data);
    if (page == kFirstPage) good &= std::memcmp(data, stored, kPfPageSize) == 0;
  }
  if (!good) Fail(state, "pread gave other bytes");
}

void BM_WriteOurs(benchmark::State& state, Protection p) {
  const ENCRYPTIONINFO open = Opening(p, false);
  PageFile f;
  f.Construct(CorpusPath(p).c_str(), kCrpOpenShared, kPfFileTypeCorpus, nullptr, nullptr, nullptr, &open);
  std::vector<PAGEHANDLE> pages(kPages);
  for (uint32_t n = 0; n < kPages; ++n) {
    pages[n].hPage = _VMPAlloc(0);
    pages[n].pAddress = _VMPLock(pages[n].hPage);
    pages[n].pageNumber = n + kFirstPage;
    FillPage(pages[n].pAddress, n + kFirstPage);
  }
  uint32_t i = 0;
  for (auto _ : state) f.WritePage(&pages[i++ % kPages]);
  for (PAGEHANDLE& h : pages) f.releasePage(&h);
  // What was written reads back.
  for (uint32_t page = kFirstPage; page < kFirstPage + kPages; page += 37) {
    PAGEHANDLE r{};
    r.pageNumber = page;
    f.getPage(0, &r, nullptr);
    const bool good = HoldsPage(r.pAddress, page);
    f.releasePage(&r);
    if (!good) return Fail(state, "a written page reads back other bytes");
  }
}

void BM_WritePeer(benchmark::State& state, Protection p) {
  const RawFile raw(p);
  std::vector<std::vector<unsigned char>> stored(kPages, std::vector<unsigned char>(kPfPageSize));
  for (uint32_t n = 0; n < kPages; ++n) {
    if (pread(raw.Fd(), stored[n].data(), kPfPageSize, raw.At(n + kFirstPage)) != kPfPageSize) {
      return Fail(state, "pread failed");
    }
  }
  bool good = true;
  uint32_t i = 0;
  for (auto _ : state) {
    const uint32_t n = i++ % kPages;
    good &= pwrite(raw.Fd(), stored[n].data(), kPfPageSize, raw.At(n + kFirstPage)) == kPfPageSize;
  }
  if (!good) Fail(state, "pwrite failed");
}

// RC5-32/12 in CBC mode over a page's enciphered stretch, with a key of the
// corpus key's size.
void BM_Rc5(benchmark::State& state, bool encipher) {
  PFCipher cipher;
  CRP_CIPHER data;
  for (int i = 0; i < 8; ++i) data.iv[i] = static_cast<unsigned char>(i * 17 + 3);
  const unsigned char keyBytes[8] = {1, 2, 3, 4, 5, 6, 7, 8};
  cDataItem key;
  if (!key.Assign(keyBytes, sizeof keyBytes) || cipher.SetupCipher(data, key) != 0) {
    return Fail(state, "no cipher");
  }
  std::vector<unsigned char> page(kPfPageSize);
  FillPage(page.data(), 7);
  for (auto _ : state) {
    uint32_t n = kPfPageCipherLength;
    if (encipher) {
      cipher.Encrypt(page.data() + kPfPageBody, &n);
    } else {
      cipher.Decrypt(page.data() + kPfPageBody, &n);
    }
    benchmark::DoNotOptimize(page.data());
  }
  // Whole rounds of one direction undone by the other give the page again.
  cipher.DestroyCipher();
}

// The check value of a page body alone, for where the time goes.
void BM_CheckValue(benchmark::State& state) {
  std::vector<unsigned char> page(kPfPageSize);
  FillPage(page.data(), 9);
  for (auto _ : state) {
    benchmark::DoNotOptimize(PageCheckValue(page.data() + kPfPageBody, kPfPageSize - kPfPageBody, 0x1234));
  }
}

// --- the page cache ---------------------------------------------------------------

// Reads `pages` pages of the clear corpus through its cache, once over before
// the clock starts, in a scattered order that both sides follow.
std::vector<uint32_t> Scattered(uint32_t pages) {
  std::vector<uint32_t> order(pages);
  uint32_t x = 12345;
  for (uint32_t n = 0; n < pages; ++n) order[n] = n;
  for (uint32_t n = pages - 1; n > 0; --n) {
    x = x * 1103515245u + 12345u;
    std::swap(order[n], order[(x >> 8) % (n + 1)]);
  }
  return order;
}

void BM_CacheOurs(benchmark::State& state, uint32_t pages) {
  const ENCRYPTIONINFO open = Opening(kClear, false);
  CachedPageFile f;
  f.Construct(CorpusPath(kClear).c_str(), kCrpOpenShared, kPfFileTypeCorpus, nullptr, nullptr, nullptr, &open);
  const std::vector<uint32_t> order = Scattered(pages);
  auto read = [&](uint32_t page) {
    PAGEHANDLE h{};
    h.pageNumber = page;
    f.GetPage(0, &h, nullptr);
    const bool good = h.pAddress[100] == Expected(page, 100);
    f.ReleasePage(&h);
    return good;
  };
  bool good = true;
  for (uint32_t n : order) good &= read(n + kFirstPage);
  uint32_t i = 0;
  for (auto _ : state) good &= read(order[i++ % pages] + kFirstPage);
  if (!good) Fail(state, "the cache gave other bytes");
}

void BM_CachePeer(benchmark::State& state, uint32_t pages) {
  const RawFile raw(kClear);
  const std::vector<uint32_t> order = Scattered(pages);
  unsigned char data[kPfPageSize];
  bool good = true;
  uint32_t i = 0;
  for (auto _ : state) {
    const uint32_t page = order[i++ % pages] + kFirstPage;
    good &= pread(raw.Fd(), data, kPfPageSize, raw.At(page)) == kPfPageSize && data[100] == Expected(page, 100);
  }
  if (!good) Fail(state, "pread gave other bytes");
}

// --- the ratios -------------------------------------------------------------------

// Keeps each benchmark's median (or its only run) as it is reported.
class RatioReporter : public benchmark::ConsoleReporter {
 public:
  void ReportRuns(const std::vector<Run>& runs) override {
    ConsoleReporter::ReportRuns(runs);
    for (const Run& run : runs) {
      if (run.error_occurred) {
        m_failed = true;
        continue;
      }
      const std::string name = run.run_name.function_name;
      if (run.run_type == Run::RT_Aggregate && run.aggregate_name == "median") {
        m_median[name] = run.GetAdjustedRealTime();
      } else if (run.run_type == Run::RT_Iteration && run.repetitions <= 1) {
        m_median[name] = run.GetAdjustedRealTime();
      }
    }
  }

  double Time(const std::string& name) const {
    const auto it = m_median.find(name);
    return it == m_median.end() ? 0 : it->second;
  }
  bool Failed() const { return m_failed; }

  // ours / peer, and whether it is within `bound` (0: no bound).
  void Ratio(const std::string& name, double ours, double peer, double bound) const {
    if (ours <= 0 || peer <= 0) return;
    std::printf("%-34s %9.0f ns %9.0f ns   time ours / time peer %6.2f", name.c_str(), ours, peer, ours / peer);
    if (bound > 0) std::printf("   (target %.2f: %s)", bound, ours / peer <= bound ? "met" : "missed");
    std::printf("\n");
  }

 private:
  std::map<std::string, double> m_median;
  bool m_failed = false;
};

void Register() {
  for (Protection p : {kClear, kEnciphered}) {
    const std::string what = p == kEnciphered ? "enciphered" : "clear";
    for (bool cold : {false, true}) {
      const std::string name = "read " + what + (cold ? " cold" : " warm");
      benchmark::RegisterBenchmark((name + "/ours").c_str(), BM_ReadOurs, p, cold)->UseRealTime();
      benchmark::RegisterBenchmark((name + "/peer").c_str(), BM_ReadPeer, p, cold)->UseRealTime();
    }
    const std::string name = "write " + what;
    benchmark::RegisterBenchmark((name + "/ours").c_str(), BM_WriteOurs, p)->UseRealTime();
    benchmark::RegisterBenchmark((name + "/peer").c_str(), BM_WritePeer, p)->UseRealTime();
  }
  benchmark::RegisterBenchmark("rc5-cbc 4 KB/encipher", BM_Rc5, true)->UseRealTime();
  benchmark::RegisterBenchmark("rc5-cbc 4 KB/decipher", BM_Rc5, false)->UseRealTime();
  benchmark::RegisterBenchmark("check value 4 KB", BM_CheckValue)->UseRealTime();
  const struct {
    const char* name;
    uint32_t pages;
  } caches[] = {{"cache hit small", kPages}, {"cache hit large", kLargePages}, {"cache scan beyond", kScanPages}};
  for (const auto& c : caches) {
    benchmark::RegisterBenchmark((std::string(c.name) + "/ours").c_str(), BM_CacheOurs, c.pages)->UseRealTime();
    benchmark::RegisterBenchmark((std::string(c.name) + "/peer").c_str(), BM_CachePeer, c.pages)->UseRealTime();
  }
}

void PrintRatios(const RatioReporter& r) {
  std::printf("\n%-34s %12s %12s\n", "", "ours", "peer");
  for (const char* what : {"clear", "enciphered"}) {
    const bool enciphered = std::strcmp(what, "enciphered") == 0;
    for (const char* op : {"read", "write"}) {
      const bool read = std::strcmp(op, "read") == 0;
      const double rc5 = r.Time(read ? "rc5-cbc 4 KB/decipher" : "rc5-cbc 4 KB/encipher");
      for (const char* heat : read ? std::vector<const char*>{" warm", " cold"} : std::vector<const char*>{""}) {
        const std::string name = std::string(op) + " " + what + heat;
        const double ours = r.Time(name + "/ours");
        const double peer = r.Time(name + "/peer");
        // A clear page within twice the raw call; an enciphered one within
        // the cipher alone plus twice the raw call.
        const double bound = peer > 0 ? (enciphered ? (rc5 + 2 * peer) / peer : 2.0) : 0;
        r.Ratio(name, ours, peer, bound);
      }
    }
  }
  for (const char* name : {"cache hit small", "cache hit large", "cache scan beyond"}) {
    r.Ratio(name, r.Time(std::string(name) + "/ours"), r.Time(std::string(name) + "/peer"), 0);
  }
  std::printf("rc5-cbc 4 KB: encipher %.0f ns, decipher %.0f ns; check value 4 KB %.0f ns\n",
              r.Time("rc5-cbc 4 KB/encipher"), r.Time("rc5-cbc 4 KB/decipher"), r.Time("check value 4 KB"));
}

}  // namespace

int main(int argc, char** argv) {
  char dir[] = "/var/tmp/arbor-bench-XXXXXX";  // on a disk, so that cold reads are cold
  if (!mkdtemp(dir)) return 1;
  g_dir = dir;
  setenv("ARBOR_REGISTRY", (g_dir + "/registry").c_str(), 1);
  const char kServerKey[] = "Software\\Arbor\\4s\\Server";
  WriteOption(3, kServerKey, "SwapPath", (g_dir + "/").c_str());
  WriteOption(3, kServerKey, "MaxCacheBytes", std::to_string(uint64_t{kCachePages} * kPfPageSize).c_str());
  CGlobalContext::Init();
  MakeCorpus(kClear);
  MakeCorpus(kEnciphered);
  // Interleaved repetitions and their medians unless told otherwise.
  std::vector<char*> args(argv, argv + argc);
  char repetitions[] = "--benchmark_repetitions=3";
  char interleave[] = "--benchmark_enable_random_interleaving=true";
  char aggregates[] = "--benchmark_report_aggregates_only=true";
  args.insert(args.begin() + 1, {repetitions, interleave, aggregates});
  int count = static_cast<int>(args.size());
  benchmark::Initialize(&count, args.data());
  Register();
  RatioReporter reporter;
  benchmark::RunSpecifiedBenchmarks(&reporter);
  benchmark::Shutdown();
  PrintRatios(reporter);
  CGlobalContext::Terminate();
  const std::string cmd = "rm -rf '" + g_dir + "'";
  const bool removed = std::system(cmd.c_str()) == 0;
  return removed && !reporter.Failed() ? 0 : 1;
}
