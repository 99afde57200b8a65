// A small host of the corpus server: it loads the server library at run
// time, as a reader application would, registers it, starts it for a
// locale, asks for its version and the full name of the local server, and
// shuts it down. Any failure is printed with the server's error text.
//
//   demo [path of ABSRV4SB.so] [locale, e.g. 0x409]
#include <dlfcn.h>

#include <cstdio>
#include <cstdlib>
#include <string>

#include "absrv4sb.h"

namespace {

template <typename F>
F Entry(void* library, const char* name) {
  auto f = reinterpret_cast<F>(dlsym(library, name));
  if (!f) {
    std::fprintf(stderr, "demo: the server has no entry point %s\n", name);
    std::exit(1);
  }
  return f;
}

std::string DefaultLibrary(const char* self) {
  std::string dir = self;
  size_t slash = dir.rfind('/');
  dir = slash == std::string::npos ? "." : dir.substr(0, slash);
  return dir + "/ABSRV4SB.so";
}

}  // namespace

int main(int argc, char** argv) {
  std::string path = argc > 1 ? argv[1] : DefaultLibrary(argv[0]);
  uint32_t locale = argc > 2 ? static_cast<uint32_t>(std::strtoul(argv[2], nullptr, 0)) : 0x409;

  void* server = dlopen(path.c_str(), RTLD_NOW | RTLD_LOCAL);
  if (!server) {
    std::fprintf(stderr, "demo: cannot load %s: %s\n", path.c_str(), dlerror());
    return 1;
  }
  auto registerServer = Entry<PFN_DLLREGISTERSERVER>(server, "DLLREGISTERSERVER");
  auto initialize = Entry<PFN_SRV_INITIALIZE>(server, "SRV_INITIALIZE");
  auto terminate = Entry<PFN_SRV_TERMINATE>(server, "SRV_TERMINATE");
  auto version = Entry<PFN_SRV_GETSERVERVERSION>(server, "SRV_GETSERVERVERSION");
  auto fullName = Entry<PFN_SRV_GETFULLSERVERNAME>(server, "SRV_GETFULLSERVERNAME");

  registerServer();
  char error[SRV_ERRORBUFFER_SIZE] = "";
  uint16_t rc = initialize(locale, error);
  if (rc != 0) {
    std::fprintf(stderr, "demo: SRV_INITIALIZE failed with code %u:\n%s\n", rc, error);
    dlclose(server);
    return 1;
  }
  std::printf("server version: %u\n", version());

  char name[SRV_SERVERNAME_SIZE] = "";
  rc = fullName("<.>", name, error);
  if (rc == 0) {
    std::printf("full name of <.>: %s\n", name);
  } else {
    std::printf("SRV_GETFULLSERVERNAME of <.> gave code %u %s\n", rc, error);
  }

  terminate();
  dlclose(server);
  std::printf("server shut down\n");
  return 0;
}
