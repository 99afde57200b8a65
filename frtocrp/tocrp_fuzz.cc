// Token streams built from the fuzzer's bytes (codes inside and outside
// 1000..1148, lengths and payload records whose pointers point only into
// the builder's storage) into the corpus writer of an import session over
// a new corpus for each input, so that a finding stands alone. Every stream
// ends in a result, the corpus is committed, and the server must confirm
// the file clean. With TOCRP_FUZZ_ONE_CORPUS set, one corpus is kept (and
// reopened) across all inputs, for faults that only many sessions show; a
// finding then names a copy of the corpus as the input found it, and
// TOCRP_FUZZ_ONE_CORPUS=that-copy replays the input on it.
#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>

#include "common/options.h"
#include "crpflt.h"
#include "crpmgr.h"
#include "fltapi/session.h"
#include "fltapi/testmods/token_builder.h"
#include "fltapi/winfix.h"

namespace importtest {
bool RegisterServer(const std::string& folder, std::string* error);
bool ConfirmClean(const std::string& folder, const std::string& path, std::string* error);
}  // namespace importtest

namespace {

std::string g_folder;  // of the server and its language module
std::string g_path;    // the corpus
tagTOOLSESSION* g_tool = nullptr;
HCRPSESSION g_session = nullptr;
bool g_oneCorpus = false;  // one corpus across all inputs

std::string ProgramFolder() {
  char self[4096] = {};
  const ssize_t n = readlink("/proc/self/exe", self, sizeof self - 1);
  std::string path(self, n > 0 ? static_cast<size_t>(n) : 0);
  const size_t slash = path.rfind('/');
  return slash == std::string::npos ? "." : path.substr(0, slash);
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  FltSetKeyResolver(&WINFIX_PlatformKey);
  char folder[] = "/tmp/tocrp-fuzz-XXXXXX";
  if (!mkdtemp(folder)) abort();
  setenv("ARBOR_REGISTRY", (std::string(folder) + "/registry").c_str(), 1);
  g_folder = getenv("ARBOR_BIN_DIR") ? getenv("ARBOR_BIN_DIR") : ProgramFolder();
  g_path = std::string(folder) + "/fuzz.crp";
  // Its value may name a corpus to start from (the one a finding saved).
  if (const char* start = getenv("TOCRP_FUZZ_ONE_CORPUS")) {
    g_oneCorpus = true;
    std::error_code ignored;
    std::filesystem::copy_file(start, g_path, ignored);
  }
  std::string error;
  if (!importtest::RegisterServer(g_folder, &error) || CRP_STARTUP(0x409) != 0 ||
      CRP_CREATESESSION(&g_session) != 0 ||
      CRPFLT_BEGINTOOLSESSION(0, nullptr, 1033, &g_tool) != 0) {
    fprintf(stderr, "tocrp_fuzz: no corpus to import into: %s %s\n", error.c_str(),
            CRP_GETERRORA());
    abort();
  }
  // The sessions live as long as the run and end with it.
  atexit([] {
    CRPFLT_ENDTOOLSESSION(g_tool);
    CRP_DESTROYSESSION(g_session);
    CRP_SHUTDOWN();
  });
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  size_t at = 0;
  convtest::TokenBuilder builder(convtest::ByteSource(data, size, &at));
  HCRPCORPUS corpus = nullptr;
  const bool reopen = g_oneCorpus && access(g_path.c_str(), F_OK) == 0;
  if (!reopen) unlink(g_path.c_str());
  // The corpus as this input found it: with the input, a finding that
  // needed the sessions before it stands alone.
  std::error_code ignored;
  if (reopen)
    std::filesystem::copy_file(g_path, g_path + ".before",
                               std::filesystem::copy_options::overwrite_existing, ignored);
  if ((reopen ? CRP_OPENCORPUSA(g_session, g_path.c_str(), nullptr, &corpus)
              : CRP_CREATECORPUSA(g_session, g_path.c_str(), nullptr, &corpus)) != 0)
    abort();
  tagFLTSESSION* import = nullptr;
  const char* options = size && (data[0] & 1) ? "{Options: MergeLevels=1; EmptyRec=2}" : nullptr;
  if (CRPFLT_BEGINIMPORTSESSIONA(g_tool, options, corpus, nullptr, 0, &import) != 0) abort();
  flt::CFltSession* session = flt::CFltSession::FromHandle(import);
  for (int n = 0; n < 64 && at < size; ++n) {
    const convtest::Token t = builder.Make(builder.Code());
    session->SendToChain(t.code, t.data, t.length);
  }
  CRPFLT_CLOSEOUTPUTFILE(import);
  CRPFLT_ENDFILTERSESSION(import);
  if (CRP_COMMIT(corpus) != 0 || CRP_CLOSECORPUS(corpus) != 0) abort();
  std::string error;
  if (!importtest::ConfirmClean(g_folder, g_path, &error)) {
    fprintf(stderr, "tocrp_fuzz: the corpus does not confirm clean: %s\n", error.c_str());
    if (reopen)
      fprintf(stderr, "tocrp_fuzz: the corpus before this input: %s.before\n", g_path.c_str());
    abort();
  }
  return 0;
}
