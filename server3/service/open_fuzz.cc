// Fuzz target: outside bytes as a version-3 corpus file, opened the way a
// host opens one: through SRV_OPENCORPUS (its options, refresh and close),
// then through the message entry with the corpus-level messages and every
// record at the first positions opened and read to its end. The target
// links the entry points as the library holds them and finds the language
// library beside it. Seeded with the fixture writer's corpora, whole, with
// flipped bytes and cut. A damaged page stamp reads as another user's
// commit under way; the target waits for that a tenth of a second, not the
// ten seconds a host waits.
#include <stdlib.h>
#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <cstring>
#include <initializer_list>
#include <string>

#include "absrv3sb.h"
#include "server3/storage/pagefilemanager.h"

namespace {

struct State {
  HSRV3SESSION session = nullptr;
  void* engine = nullptr;  // a login of the message entry
  std::string path;
};
State g;

void Put(uint8_t* tumbler, std::initializer_list<uint32_t> levels) {
  tumbler[0] = static_cast<uint8_t>(levels.size());
  tumbler[1] = 0;
  int i = 0;
  for (uint32_t v : levels) {
    for (int k = 0; k < 4; ++k) tumbler[2 + 4 * i + k] = static_cast<uint8_t>(v >> (8 * k));
    ++i;
  }
}

// The corpus-level messages and the records at the first positions.
void ReadThroughMessages() {
  AEMSG_CORPUSOPEN open{};
  open.head = {0x112, AE_REVISION, 62, 0, g.engine};
  open.path = g.path.c_str();
  open.application = "Lectern";
  open.openMode = 3;
  open.user = "Guest";
  open.password = "";
  if (AEMETHOD(&open) != 0) return;
  void* connection = open.newHandle;
  uint8_t out[260];
  for (uint16_t code : {0xB0F, 0xB10, 0xB11, 0xB0B, 0xB09, 0xB02, 0xB06}) {
    AEMSG_CORPUSOUT m{};
    m.head = {code, AE_REVISION, 16, 0, connection};
    m.out = out;
    AEMETHOD(&m);
  }
  char path[260], title[128];
  AECORPUSINFOBLOCK info{};
  info.path = path;
  info.title = title;
  AEMSG_CORPUSINFO m{};
  m.head = {0xB01, AE_REVISION, 16, 0, connection};
  m.info = &info;
  AEMETHOD(&m);

  static const std::initializer_list<uint32_t> kPositions[] = {{1},    {1, 1}, {1, 2}, {2},
                                                               {2, 1}, {3},    {4},    {5}};
  for (const auto& levels : kPositions) {
    uint8_t tumbler[2 + 4 * 63] = {};
    Put(tumbler, levels);
    AEMSG_RECORDOPEN ro{};
    ro.head = {0x706, AE_REVISION, 30, 0, connection};
    ro.tumbler = tumbler;
    ro.mode = 1;
    if (AEMETHOD(&ro) != 0 || !ro.record) continue;
    uint8_t buffer[1024];
    for (int reads = 0; reads < 4096; ++reads) {
      AEMSG_READ r{};
      r.head = {0x708, AE_REVISION, 18, 0, ro.record};
      r.buffer = buffer;
      r.size = sizeof buffer;
      if (AEMETHOD(&r) != 0 || r.size == 0) break;
    }
    AEMSG_CLOSE c{};
    c.head = {0x700, AE_REVISION, 14, 0, ro.record};
    AEMETHOD(&c);
  }
  AEMSGHEAD close{0x110, AE_REVISION, 12, 0, connection};
  AEMETHOD(&close);
}

std::string g_remove;

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  char dir[] = "/tmp/arbor-v3open-fuzz-XXXXXX";
  if (!mkdtemp(dir)) std::abort();
  const std::string folder = dir;
  setenv("ARBOR_REGISTRY", (folder + "/registry").c_str(), 1);
  setenv("TEMP", folder.c_str(), 1);
  g.path = folder + "/FUZZ.CRP";
  v3::SetSharingWaitMilliseconds(100);
  char error[512] = "";
  if (SRV_INITIALIZE(0x409, nullptr) != 0 ||
      SRV_CREATESESSION(0, nullptr, 0, &g.session, error) != 0) {
    std::fprintf(stderr, "the server does not start: %s\n", error);
    std::abort();
  }
  AEMSG_LOGIN login{};
  login.head = {0x11, AE_REVISION, 30, 0, nullptr};
  login.server = "LOCAL";
  login.user = "Guest";
  login.password = "";
  login.one = 1;
  login.method = AEMETHOD;
  if (AEMETHOD(&login) != 0) std::abort();
  g.engine = login.head.handle;
  // The folder goes when the run ends.
  g_remove = "rm -rf '" + folder + "'";
  std::atexit([] {
    if (std::system(g_remove.c_str()) != 0)
      std::fprintf(stderr, "cannot remove the scratch folder\n");
  });
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  FILE* f = std::fopen(g.path.c_str(), "wb");
  if (!f) return 0;
  if (size) std::fwrite(data, 1, size, f);
  std::fclose(f);

  char error[512];
  uint32_t access = 0, revision = 0;
  HSRV3CORPUS corpus = nullptr;
  if (SRV_OPENCORPUS(g.session, g.path.c_str(), nullptr, 0, nullptr, 0, &access, &corpus, &revision,
                     error) == 0) {
    uint8_t create[1678], openOptions[1034];
    SRV_GETOPTIONS(corpus, create, openOptions, &revision, error);
    SRV_REFRESHCORPUS(corpus, &revision, error);
    SRV_CLOSECORPUS(corpus);
  }
  ReadThroughMessages();
  std::remove(g.path.c_str());
  return 0;
}
