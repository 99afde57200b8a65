// Fuzz target: outside bytes as the query text of a version-3 corpus,
// translated into a stack, walked by the query map, evaluated by the
// engine through the set-create message and freed. The target
// links the library's sources, starts the server for its task and opens
// the fixture's sample corpus once; the language library lies beside it.
#include <stdlib.h>
#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <string>

#include "absrv3sb.h"
#include "server3/engine/engine.h"
#include "server3/fixture/minimal.h"
#include "server3/service/corpus.h"
#include "server3/service/querystack.h"
#include "shared/exception.h"

namespace {

v3::CCorpus* g_corpus = nullptr;
std::string g_remove;

uint16_t Count(intptr_t data, uint16_t, uint32_t, const char* text, uint32_t) {
  *reinterpret_cast<size_t*>(data) += text[0] != 0;
  return 1;
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  char dir[] = "/tmp/arbor-v3query-fuzz-XXXXXX";
  if (!mkdtemp(dir)) std::abort();
  const std::string folder = dir;
  setenv("ARBOR_REGISTRY", (folder + "/registry").c_str(), 1);
  setenv("TEMP", folder.c_str(), 1);
  const std::string path = folder + "/QUERY.CRP";
  v3fixture::SampleCorpus(15)->Write(path);
  char error[512] = "";
  HSRV3SESSION session = nullptr;
  HSRV3CORPUS corpus = nullptr;
  uint32_t access = 0, revision = 0;
  if (SRV_INITIALIZE(0x409, nullptr) != 0 ||
      SRV_CREATESESSION(0, nullptr, 0, &session, error) != 0 ||
      SRV_OPENCORPUS(session, path.c_str(), nullptr, 0, nullptr, 0, &access, &corpus, &revision,
                     error) != 0) {
    std::fprintf(stderr, "the server does not start: %s\n", error);
    std::abort();
  }
  g_corpus = reinterpret_cast<v3::CCorpus*>(corpus);
  g_remove = "rm -rf '" + folder + "'";
  std::atexit([] {
    if (std::system(g_remove.c_str()) != 0)
      std::fprintf(stderr, "cannot remove the scratch folder\n");
  });
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string text(reinterpret_cast<const char*>(data), size);
  tagCRPID partition{};
  try {
    v3::tagQUERYNODE* stack = v3::SrvMgr_CreateQueryStack(g_corpus, text.c_str(), &partition);
    size_t named = 0;
    v3::SrvMgr_EnumQueryMap(g_corpus, stack, Count, reinterpret_cast<intptr_t>(&named));
    AEMSG_SETCREATE create{};
    create.head.length = 34;
    create.head.handle = g_corpus->Connection();
    create.query = v3::EngineStack(stack);
    if (v3::PostAMessage(0xA03, &create) == 0) {
      AEMSGHEAD destroy{};
      destroy.length = 12;
      destroy.handle = create.set;
      v3::PostAMessage(0xA06, &destroy);
    }
    v3::SrvMgr_DestroyQueryStack(stack);
  } catch (const CException&) {
    // An engine failure is an answer too.
  }
  return 0;
}
