// The parts of the import tests' host that speak to the corpus server
// itself: registering it as an installer does, and checking a corpus file.
#include <dlfcn.h>

#include <string>

#include "absrv4sb.h"
#include "shared/options.h"

namespace importtest {

bool RegisterServer(const std::string& folder, std::string* error) {
  // RTLD_NOW makes an unresolved function fail here, with a message from dlerror, rather than at a
  // later call.
  void* server = dlopen((folder + "/ABSRV4SB.so").c_str(), RTLD_NOW | RTLD_LOCAL);
  if (!server) {
    *error = dlerror();
    return false;
  }
  auto registerServer = reinterpret_cast<PFN_DLLREGISTERSERVER>(dlsym(server, "DLLREGISTERSERVER"));
  // A library without the entry point counts as not registered instead of being called through
  // null.
  const bool registered = registerServer && registerServer() == 0;
  dlclose(server);
  // The client library loads the server its entry names; this folder's.
  const std::string serverPath = folder + "/ABSRV4SB.so";
  const bool named = WriteOption(2, "Software\\Arbor\\4s\\Server\\Servers",
                                 "1:Arbor 4 Corpus Server", serverPath.c_str());
  const std::string english = folder + "/CRPENU4s.so";
  const char kModules[] = "Software\\Arbor\\4s\\Server\\LanguageModules";
  // The short circuit keeps the module entries from being written unless the server is both
  // registered and named. ENU and Default name the same library.
  if (!registered || !named || !WriteOption(2, kModules, "ENU", english.c_str()) ||
      !WriteOption(2, kModules, "Default", english.c_str())) {
    *error = "the server cannot be registered";
    return false;
  }
  return true;
}

// Loads the server directly instead of going through the client library. CommitAndConfirm closes
// its own handle on the corpus before calling this and reopens it afterwards.
bool ConfirmClean(const std::string& folder, const std::string& path, std::string* error) {
  void* server = dlopen((folder + "/ABSRV4SB.so").c_str(), RTLD_NOW | RTLD_LOCAL);
  if (!server) {
    *error = dlerror();
    return false;
  }
  auto sym = [&](const char* name) { return dlsym(server, name); };
  char text[SRV_ERRORBUFFER_SIZE] = "";
  SRVSESSION* session = nullptr;
  // Stays false unless every step down to SRV_CONFIRM returns 0, so a session or corpus that
  // cannot be opened also counts as not clean.
  bool clean = false;
  if (reinterpret_cast<PFN_SRV_CREATESESSION>(sym("SRV_CREATESESSION"))(0, nullptr, 0, &session,
                                                                        text) == 0) {
    tagCRPOPENOPTIONSA options{};
    options.size = sizeof options;
    uint32_t rights = 0, revision = 0;
    SRVCRP* corpus = nullptr;
    if (reinterpret_cast<PFN_SRV_OPENCORPUS>(sym("SRV_OPENCORPUS"))(session, path.c_str(), &options,
                                                                    0, nullptr, 0, &rights, &corpus,
                                                                    &revision, text) == 0) {
      auto progress = [](intptr_t, uint16_t, const char*) -> uint16_t { return 1; };
      clean = reinterpret_cast<PFN_SRV_CONFIRM>(sym("SRV_CONFIRM"))(corpus, 0, progress, 0,
                                                                    &revision, text) == 0;
      // The corpus goes before its session, the reverse of how they were opened, and both before
      // dlclose drops the library whose code they use.
      reinterpret_cast<PFN_SRV_CLOSECORPUS>(sym("SRV_CLOSECORPUS"))(corpus);
    }
    reinterpret_cast<PFN_SRV_DESTROYSESSION>(sym("SRV_DESTROYSESSION"))(session);
  }
  // The server calls that can fail share this one buffer; error is left untouched when the corpus
  // is clean.
  if (!clean) *error = text;
  dlclose(server);
  return clean;
}

}  // namespace importtest
