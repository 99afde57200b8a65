// What an installer does for the server libraries of one folder: it
// registers the corpus server (through its own DLLREGISTERSERVER) and the
// English language module, in the registry file of $ARBOR_REGISTRY.
//
//   arbor_install [folder of ABSRV4SB.so and CRPENU4s.so]
#include <dlfcn.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "absrv4sb.h"
#include "shared/options.h"

namespace {

const char kModules[] = "Software\\Arbor\\4s\\Server\\LanguageModules";

// Cuts the path at its last slash: "bin/arbor_install" gives "bin", and a bare "arbor_install"
// gives ".". A program in the root folder gives an empty string, which still works because the
// callers' paths add their own slash.
std::string FolderOf(const char* self) {
  std::string dir = self;
  size_t slash = dir.rfind('/');
  return slash == std::string::npos ? "." : dir.substr(0, slash);
}

}  // namespace

int main(int argc, char** argv) {
  if (argc > 1 && (std::string(argv[1]) == "--help" || std::string(argv[1]) == "-h")) {
    std::printf(
        "usage: arbor_install [folder of ABSRV4SB.so and CRPENU4s.so]\n"
        "Registers the corpus server and the English language module in the registry\n"
        "file named by ARBOR_REGISTRY (default ~/.config/arbor/registry). Without a\n"
        "folder, the libraries beside this program are registered.\n");
    return 0;
  }
  std::string folder = argc > 1 ? argv[1] : FolderOf(argv[0]);
  char resolved[4096];
  // The paths end up in the registry, where a relative one would depend on the reader's working
  // directory. If the folder can't be resolved it stays as typed, and the load below reports the
  // failure.
  if (realpath(folder.c_str(), resolved)) folder = resolved;

  std::string server = folder + "/ABSRV4SB.so";
  // RTLD_NOW binds the library's functions at load, so an unresolved one fails here, before
  // anything is registered.
  void* library = dlopen(server.c_str(), RTLD_NOW | RTLD_LOCAL);
  if (!library) {
    std::fprintf(stderr, "install: cannot load %s: %s\n", server.c_str(), dlerror());
    return 1;
  }
  auto registerServer = reinterpret_cast<PFN_DLLREGISTERSERVER>(dlsym(library, "DLLREGISTERSERVER"));
  if (!registerServer) {
    std::fprintf(stderr, "install: %s has no DLLREGISTERSERVER\n", server.c_str());
    return 1;
  }
  registerServer();
  dlclose(library);

  // The language module is not loaded; only its path is written.
  std::string english = folder + "/CRPENU4s.so";
  // Both values hold the same path. A failed first write skips the second.
  if (!WriteOption(2, kModules, "ENU", english.c_str()) ||
      !WriteOption(2, kModules, "Default", english.c_str())) {
    const char* file = std::getenv("ARBOR_REGISTRY");
    // With errno at 0 the message falls back to EIO, so it never reports success as the cause.
    std::fprintf(stderr, "install: cannot write the registry file %s: %s\n",
                 file && *file ? file : "~/.config/arbor/registry (or $XDG_CONFIG_HOME/arbor)",
                 std::strerror(errno ? errno : EIO));
    return 1;
  }
  std::printf("registered %s and %s\n", server.c_str(), english.c_str());
  return 0;
}
