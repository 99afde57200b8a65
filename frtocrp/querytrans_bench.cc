// The translation of the longest query the stored-query translator accepts
// (an OR of words whose translation just fits the 32,768-byte work buffer)
// beside the version-4 server parsing and evaluating the translated text
// (SRV_CHANGEQUERY on a binder over a small corpus that holds none of the
// words). One run prints time ours / time peer.
//
//   querytrans_bench [rounds, default 200]
#include <dlfcn.h>
#include <stdlib.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

#include "absrv4sb.h"
#include "frtocrp/querytrans.h"
#include "shared/options.h"
#include "tools/usage.h"

namespace {

// readlink adds no zero byte, so the path is cut to the returned length. When the link cannot be
// read, n is -1, the path stays empty and the answer is ".".
std::string ProgramFolder() {
  char self[4096] = {};
  const ssize_t n = readlink("/proc/self/exe", self, sizeof self - 1);
  std::string path(self, n > 0 ? static_cast<size_t>(n) : 0);
  const size_t slash = path.rfind('/');
  return slash == std::string::npos ? "." : path.substr(0, slash);
}

double Seconds(std::chrono::steady_clock::time_point since) {
  return std::chrono::duration<double>(std::chrono::steady_clock::now() - since).count();
}

}  // namespace

int main(int argc, char** argv) {
  // A first argument that begins with "-" gets the usage text, so a negative count never reaches
  // atoi.
  if (argc > 1 && (usage::AsksForHelp(argv[1]) || argv[1][0] == '-'))
    return usage::Print(argv[0], argv[1], "[rounds, default 200]");
  const int rounds = argc > 1 ? atoi(argv[1]) : 200;

  // The longest accepted query of this shape.
  std::vector<char> out(flt::kMaxStoredQuery);
  std::string query = "w0";
  // Adds one word per pass until a translation is refused; query then holds the last text that was
  // accepted. Each pass translates the whole text anew, beginning with "w0 | w1", and any error
  // ends the loop, not just a full buffer.
  for (int i = 1;; ++i) {
    const std::string longer = query + " | w" + std::to_string(i);
    if (flt::TranslateQuery(longer.c_str(), out.data(), static_cast<uint32_t>(out.size()), false))
      break;
    query = longer;
  }
  // The last pass of the loop left the refused text's output in out, so the accepted query is
  // translated once more to get the text for the server.
  if (flt::TranslateQuery(query.c_str(), out.data(), static_cast<uint32_t>(out.size()), false)) {
    fprintf(stderr, "querytrans_bench: the query is not accepted\n");
    return 1;
  }
  const std::string translated = out.data();

  // The server, in a folder of its own with its language library.
  char folder[] = "/tmp/querytrans-bench-XXXXXX";
  // mkdtemp writes the final name over the X's in place, so folder has to be a writable array.
  if (!mkdtemp(folder)) return 1;
  setenv("ARBOR_REGISTRY", (std::string(folder) + "/registry").c_str(), 1);
  const std::string bin = getenv("ARBOR_BIN_DIR") ? getenv("ARBOR_BIN_DIR") : ProgramFolder();
  // This form of copy_file throws when a library is not in bin, which ends the run before anything
  // is timed.
  for (const char* name : {"ABSRV4SB.so", "CRPENU4s.so"})
    std::filesystem::copy_file(bin + "/" + name, std::string(folder) + "/" + name);
  WriteOption(3, "Software\\Arbor\\4s\\Server\\LanguageModules", "Default",
              (std::string(folder) + "/CRPENU4s.so").c_str());
  // RTLD_NOW resolves the library's symbols here, so an unresolved one is reported through dlerror
  // and no binding work falls into the timed rounds. RTLD_LOCAL keeps its symbols out of the
  // global scope; they are reached through dlsym.
  void* server = dlopen((std::string(folder) + "/ABSRV4SB.so").c_str(), RTLD_NOW | RTLD_LOCAL);
  if (!server) {
    fprintf(stderr, "querytrans_bench: %s\n", dlerror());
    return 1;
  }
  auto sym = [&](const char* name) { return dlsym(server, name); };
  char error[SRV_ERRORBUFFER_SIZE] = "";
  SRVSESSION* session = nullptr;
  SRVCRP* corpus = nullptr;
  SRVBINDER* binder = nullptr;
  uint32_t rights = 0, revision = 0;
  const char* descriptions[] = {"[include: [hitrecords]]"};
  SRVPAGE* pages[1] = {};
  const std::string path = std::string(folder) + "/bench.crp";
  // The || chain runs in order and stops at the first failure: the corpus call needs the session
  // filled in before it, and the binder call needs the corpus.
  if (reinterpret_cast<PFN_SRV_INITIALIZE>(sym("SRV_INITIALIZE"))(0x409, error) != 0 ||
      reinterpret_cast<PFN_SRV_CREATESESSION>(sym("SRV_CREATESESSION"))(0, nullptr, 0, &session,
                                                                        error) != 0 ||
      reinterpret_cast<PFN_SRV_CREATECORPUS>(sym("SRV_CREATECORPUS"))(
          session, path.c_str(), nullptr, nullptr, 0, &rights, &corpus, &revision, error) != 0 ||
      reinterpret_cast<PFN_SRV_CREATEBINDER>(sym("SRV_CREATEBINDER"))(
          corpus, "", 1, descriptions, nullptr, 0, pages, &binder, &revision, error) != 0) {
    fprintf(stderr, "querytrans_bench: no corpus: %s\n", error);
    return 1;
  }
  // Looked up once, before the clock starts, so the symbol search is not part of the peer's time.
  auto changeQuery = reinterpret_cast<PFN_SRV_CHANGEQUERY>(sym("SRV_CHANGEQUERY"));

  auto start = std::chrono::steady_clock::now();
  for (int i = 0; i < rounds; ++i)
    flt::TranslateQuery(query.c_str(), out.data(), static_cast<uint32_t>(out.size()), false);
  const double ours = Seconds(start);
  start = std::chrono::steady_clock::now();
  for (int i = 0; i < rounds; ++i) {
    if (changeQuery(binder, translated.c_str(), nullptr, 0, &revision, error) != 0) {
      fprintf(stderr, "querytrans_bench: the server refuses the query: %s\n", error);
      return 1;
    }
  }
  const double peer = Seconds(start);

  printf("query of %zu bytes, translated to %zu bytes, %d rounds\n", query.size(),
         translated.size(), rounds);
  // The times are in seconds for all rounds: 0.4 s over 200 rounds prints as 2.000 ms.
  printf("translation %.3f ms, server parse and evaluation %.3f ms per query\n",
         1000 * ours / rounds, 1000 * peer / rounds);
  printf("time ours / time peer: %.3f\n", ours / peer);

  // Taken down in the reverse order of creation; the folder goes last because the corpus file lies
  // in it.
  reinterpret_cast<PFN_SRV_DESTROYBINDER>(sym("SRV_DESTROYBINDER"))(binder);
  reinterpret_cast<PFN_SRV_DESTROYSESSION>(sym("SRV_DESTROYSESSION"))(session);
  reinterpret_cast<PFN_SRV_TERMINATE>(sym("SRV_TERMINATE"))();
  std::filesystem::remove_all(folder);
  return 0;
}
