// Token streams built from the fuzzer's bytes (codes inside and outside
// 1000..1148, lengths and payload records whose pointers point only into
// the builder's storage) through a chain of identity filters to a filter
// session's final write-code, with a flat copy of each token on the way.
#include <cstdint>
#include <cstdlib>
#include <string>

#include "common/options.h"
#include "crpflt.h"
#include "fltapi/payload.h"
#include "fltapi/testmods/token_builder.h"
#include "fltapi/winfix.h"

namespace {

tagTOOLSESSION* g_tool = nullptr;
tagFLTSESSION* g_session = nullptr;

int16_t Status(uintptr_t, int16_t, int16_t, const char*, const char*) { return 1; }

// The last link: a flat copy, then the session's end of the chain.
int16_t Last(void* session, TFCODE code, void* data, uintptr_t length) {
  std::string flat;
  flt::FlattenToken(code, data, length, &flat);
  return CRPFLTFINALWRITECODE(session, code, data, length);
}

struct Link {
  PFN_CRPFLT_WRITECODE next;
  void* nextInstance;
};
int16_t Identity(void* instance, TFCODE code, void* data, uintptr_t length) {
  auto* link = static_cast<Link*>(instance);
  return link->next(link->nextInstance, code, data, length);
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  FltSetKeyResolver(&WINFIX_PlatformKey);
  char folder[] = "/tmp/fltconvert-fuzz-XXXXXX";
  if (mkdtemp(folder)) setenv("ARBOR_REGISTRY", (std::string(folder) + "/registry").c_str(), 1);
  if (CRPFLT_BEGINTOOLSESSION(0, nullptr, 1033, &g_tool) == 0) {
    CRPFLT_REGISTERSTATUSCALLBACKA(g_tool, Status, 0);
    CRPFLT_BEGINCONVERSIONSESSIONA(g_tool, nullptr, nullptr, &g_session);
  }
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  size_t at = 0;
  convtest::TokenBuilder builder(convtest::ByteSource(data, size, &at));
  Link third{Last, g_session};
  Link second{Identity, &third};
  Link first{Identity, &second};
  for (int n = 0; n < 64 && at < size; ++n) {
    const convtest::Token t = builder.Make(builder.Code());
    if (g_session) {
      Identity(&first, t.code, t.data, t.length);
    } else {
      std::string flat;
      flt::FlattenToken(t.code, t.data, t.length, &flat);
    }
  }
  return 0;
}
