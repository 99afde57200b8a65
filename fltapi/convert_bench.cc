// A conversion of 30 MB of plain text (the manual pages of the installed
// packages, rendered to text with groff) through the plain-text reader, one
// identity chain filter and the plain-text writer, beside the same
// conversion written straight with stdio (fgets and fputs), in one run. It
// reports the time of ours over the time of the peer, the reader's read
// calls per MB (8,192-byte portions) and the status callbacks per file with
// the virtual clock moving a fixed step at every progress report; both
// outputs must be the same bytes.
//
// The rendered pages are kept in /tmp/arbor-convert-bench (made once).
#include <benchmark/benchmark.h>
#include <dlfcn.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "common/options.h"
#include "common/tfcodes.h"
#include "crpflt.h"
#include "fltapi/winfix.h"
#include "platform/clock.h"
#include "platform/registry.h"

namespace fs = std::filesystem;

namespace {

using Clock = std::chrono::steady_clock;

// 31,457,280 bytes. Corpus stops adding pages once the total reaches this, so the last page may
// carry it over.
constexpr uintmax_t kCorpusBytes = 30u << 20;
// IdentityWriteCode adds this to the frozen tick count, so the clock moves with the progress
// reports and not with the speed of the machine.
constexpr uint32_t kClockStep = 100;  // ms of the virtual clock per progress report
const char kCorpus[] = "/tmp/arbor-convert-bench";

std::string BinDir() {
  char self[4096];
  // readlink writes no terminator, so one byte is held back for it. When the link cannot be read,
  // the current folder is used.
  const ssize_t n = readlink("/proc/self/exe", self, sizeof self - 1);
  if (n <= 0) return ".";
  self[n] = '\0';
  return fs::path(self).parent_path();
}

// The rendered pages, made once: each page a file of its own.
std::vector<std::string> Corpus(uintmax_t* bytes) {
  std::vector<std::string> files;
  *bytes = 0;
  fs::create_directories(kCorpus);
  for (const auto& e : fs::directory_iterator(kCorpus)) {
    files.push_back(e.path());
    *bytes += e.file_size();
  }
  // Pages kept from an earlier run are counted first, and the manual is searched only when they
  // fall short of the target.
  if (*bytes < kCorpusBytes) {
    std::vector<std::string> pages;
    for (const auto& e : fs::recursive_directory_iterator("/usr/share/man/man1", fs::directory_options::skip_permission_denied))
      if (e.is_regular_file() && e.path().extension() == ".gz") pages.push_back(e.path());
    std::sort(pages.begin(), pages.end());
    for (size_t i = 0; i < pages.size() && *bytes < kCorpusBytes; ++i) {
      const std::string out = std::string(kCorpus) + "/page" + std::to_string(i) + ".txt";
      // The directory walk above has already listed and counted this page.
      if (fs::exists(out)) continue;
      const std::string command =
          "zcat '" + pages[i] + "' 2>/dev/null | groff -man -Tutf8 -P-cbou 2>/dev/null > '" + out + "'";
      // The shell reports the status of groff, the last command of the pipe. A failed zcat may
      // therefore show only as an empty page, which is why the size is checked too.
      if (std::system(command.c_str()) != 0 || fs::file_size(out) == 0) {
        fs::remove(out);
        continue;
      }
      files.push_back(out);
      *bytes += fs::file_size(out);
    }
  }
  // Directory order is unspecified; sorting fixes the order in which the files are joined. It goes
  // by characters, so page10.txt comes before page2.txt.
  std::sort(files.begin(), files.end());
  return files;
}

// The peer: the same conversion with stdio.
void StdioConvert(const std::vector<std::string>& files, const char* output) {
  // Lines of a paragraph are joined by one line end, and a paragraph closes with two when a blank
  // line or the end of the file comes. The lines "a", "b", "", "c" come out as "a\nb\n\nc\n\n";
  // further blank lines add nothing.
  FILE* out = std::fopen(output, "wb");
  std::setvbuf(out, nullptr, _IOFBF, 1 << 16);
  static char line[1 << 16];
  unsigned long records = 0;
  for (const std::string& name : files) {
    FILE* in = std::fopen(name.c_str(), "rb");
    if (!in) continue;
    // Counts only files that could be opened, so the form feed stands between two converted files
    // and never before the first.
    if (records++ > 0) std::fputs("\f\n", out);
    bool inParagraph = false, lineOpen = false;
    while (std::fgets(line, sizeof line, in)) {
      size_t n = std::strlen(line);
      const bool ends = n > 0 && line[n - 1] == '\n';
      if (ends) line[--n] = '\0';
      // Strips a carriage return only where the line end was seen; one inside a line is text.
      if (ends && n > 0 && line[n - 1] == '\r') line[--n] = '\0';
      if (!lineOpen) {
        if (n == 0 && ends) {
          if (inParagraph) std::fputs("\n\n", out);
          inParagraph = false;
          continue;
        }
        if (inParagraph) std::fputs("\n", out);
        inParagraph = true;
      }
      std::fputs(line, out);
      // A line longer than the buffer arrives in pieces. While it is open, the next piece is
      // appended as it is and not taken for a new line or a blank one.
      lineOpen = !ends;
    }
    if (inParagraph) std::fputs("\n\n", out);
    std::fclose(in);
  }
  std::fclose(out);
}

// Each thread has its own counter, so the total read after a conversion holds the callbacks made
// on the benchmark's thread.
thread_local long t_statusCalls = 0;
int16_t CountStatus(uintptr_t, int16_t, int16_t, const char*, const char*) {
  ++t_statusCalls;
  return 1;
}

// The link after this filter, to which every token is passed on unchanged.
struct Identity {
  PFN_CRPFLT_WRITECODE next;
  void* nextInstance;
};

int16_t IdentityWriteCode(void* instance, TFCODE code, void* data, uintptr_t length) {
  auto* self = static_cast<Identity*>(instance);
  // The clock moves before the token is passed on, so the links after this one see the new time:
  // from 1,000,000 the first report makes it 1,000,100.
  if (code == TF_STATUS_UPDATE) plat::FreezeTickCount(plat::TickCount() + kClockStep);
  return self->next(self->nextInstance, code, data, length);
}

int16_t IdentityCleanup(void* instance) {
  delete static_cast<Identity*>(instance);
  return 0;
}

// Giving both ends makes std::equal answer false as well when one file is only the beginning of
// the other.
bool SameFiles(const char* a, const char* b) {
  std::ifstream x(a, std::ios::binary), y(b, std::ios::binary);
  return std::equal(std::istreambuf_iterator<char>(x), std::istreambuf_iterator<char>(),
                    std::istreambuf_iterator<char>(y), std::istreambuf_iterator<char>());
}

void PlainTextConversion(benchmark::State& state) {
  uintmax_t bytes = 0;
  const std::vector<std::string> files = Corpus(&bytes);
  if (files.empty()) {
    state.SkipWithError("no manual pages could be rendered");
    return;
  }
  const std::string registry = std::string(kCorpus) + "-registry";
  // Set before the registry is first used here, so that the tools registered below go to the
  // benchmark's own registry.
  setenv("ARBOR_REGISTRY", registry.c_str(), 1);
  FltSetKeyResolver(&WINFIX_PlatformKey);
  plat::RegKey root = nullptr;
  plat::RegCreateKey("Software\\Arbor\\4s\\Tools", &root);
  plat::RegSetValue(root, "FromFlt\\PlainText\\DllPath", "plaintext_reader.so");
  plat::RegSetValue(root, "FromFlt\\PlainText\\Postfix", "PlainText");
  plat::RegSetValue(root, "ToFlt\\PlainText\\DllPath", "plaintext_writer.so");
  plat::RegSetValue(root, "ToFlt\\PlainText\\Postfix", "PlainText");
  // The value is the element's position: Bench is the first and only filter in the chain of the
  // plain-text writer.
  plat::RegSetValue(root, "ToFlt\\PlainText\\ChainFlt\\Bench", "0");
  // The identity filter lives in this program, which stands in for the
  // filter library: no "DllPath".
  plat::RegSetValue(root, "ChainFlt\\Bench\\Postfix", "Bench");
  plat::RegCloseKey(root);

  // Loading the same file again gives the copy already in memory, so the counter read here is the
  // one the conversion raises if the tool loader opens this file. Keeping the handle also stops
  // the counter from starting over between runs.
  void* reader = dlopen((BinDir() + "/plaintext_reader.so").c_str(), RTLD_NOW | RTLD_LOCAL);
  auto readCalls = reader ? reinterpret_cast<unsigned long (*)()>(dlsym(reader, "PlainText_ReadCalls")) : nullptr;
  if (!readCalls) {
    state.SkipWithError("the plain-text reader is not beside the benchmark");
    return;
  }

  tagTOOLSESSION* tool = nullptr;
  if (CRPFLT_BEGINTOOLSESSION(0, nullptr, 1033, &tool) != 0) {
    state.SkipWithError(CRPFLT_GETERRORA());
    return;
  }
  CRPFLT_REGISTERSTATUSCALLBACKA(tool, CountStatus, 0);
  // Sized once, because the entries are linked by pointers into this vector and growing it would
  // leave them dangling. The names are borrowed from files, which must outlive the list.
  std::vector<tagFLTFILELISTENTRY> entries(files.size());
  for (size_t i = 0; i < files.size(); ++i) {
    entries[i] = {};
    entries[i].fileName = files[i].c_str();
    entries[i].readerName = "PlainText";
    entries[i].next = i + 1 < files.size() ? &entries[i + 1] : nullptr;
  }
  tagFLTFILELIST list = {};
  list.first = entries.data();
  const std::string ours = std::string(kCorpus) + "-ours.txt";
  const std::string peer = std::string(kCorpus) + "-peer.txt";
  tagFLTSTEPDESC desc = {};
  desc.outputName = ours.c_str();
  desc.writerName = "PlainText";
  tagFLTCONVERTSTEP step = {};
  step.desc = &desc;

  double oursSeconds = 0, peerSeconds = 0;
  unsigned long reads = 0;
  long statusCalls = 0, runs = 0;
  for (auto _ : state) {
    // Every run starts from the same tick, so the progress reports meet the same clock values each
    // time.
    plat::FreezeTickCount(1000000);
    t_statusCalls = 0;
    const unsigned long readsBefore = readCalls();
    const auto t0 = Clock::now();
    const int16_t rc = CRPFLT_DOSTEPCONVERTA(tool, nullptr, &list, &step);
    const auto t1 = Clock::now();
    // Runs on the same files right after ours. The time the benchmark library itself reports
    // covers both conversions; the ratio comes from the three clock readings.
    StdioConvert(files, peer.c_str());
    const auto t2 = Clock::now();
    if (rc != 0) {
      state.SkipWithError(CRPFLT_GETERRORA());
      break;
    }
    oursSeconds += std::chrono::duration<double>(t1 - t0).count();
    peerSeconds += std::chrono::duration<double>(t2 - t1).count();
    reads += readCalls() - readsBefore;
    statusCalls += t_statusCalls;
    ++runs;
  }
  // Reached after a failed run too, so the clock does not stay frozen.
  plat::ResetTickCount();
  // Each run writes to the same two names, so this compares what the last run left.
  if (runs && !SameFiles(ours.c_str(), peer.c_str())) state.SkipWithError("the two outputs differ");
  CRPFLT_ENDTOOLSESSION(tool);
  dlclose(reader);
  // Without a completed run the counters below would divide by zero.
  if (!runs) return;
  const double mb = static_cast<double>(bytes) / (1 << 20);
  state.counters["MB"] = mb;
  state.counters["files"] = static_cast<double>(files.size());
  // Both sums cover the same runs, so their number cancels out; the two counters after this are
  // divided by it.
  state.counters["ours_time_over_stdio_time"] = oursSeconds / peerSeconds;
  state.counters["read_calls_per_MB"] = static_cast<double>(reads) / runs / mb;
  state.counters["status_callbacks_per_file"] = static_cast<double>(statusCalls) / runs / files.size();
}

}  // namespace

// The identity chain filter, found in this program by its entry name.
extern "C" __attribute__((visibility("default"))) int16_t ChainFltBench_Init(
    uint16_t, tagFLTSESSION*, tagFLTOPTREAD*, const char*, PFN_CRPFLT_WRITECODE next, void* nextInstance,
    tagFLTCHAININFO* info) {
  // Allocated for one chain and released by IdentityCleanup, which is handed over beside it.
  info->instance = new Identity{next, nextInstance};
  info->cleanup = IdentityCleanup;
  info->writeCode = IdentityWriteCode;
  return 0;
}

// A fixed count keeps the library from choosing how often to repeat the long conversion.
BENCHMARK(PlainTextConversion)->Unit(benchmark::kMillisecond)->Iterations(3);

BENCHMARK_MAIN();
