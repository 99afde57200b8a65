// A host of the version-4 server as a test sees it: the library is copied
// into a folder of its own with the English language library, loaded with
// dlopen and reached only through the public header's names. SetUp starts
// the server, opens a session and creates an empty corpus in the folder.
#pragma once

#include <dlfcn.h>
#include <gtest/gtest.h>

#include <cstdio>
#include <filesystem>
#include <ostream>
#include <string>

#include "absrv4sb.h"
#include "platform/testing/bindir.h"
#include "platform/testing/scratch.h"
#include "shared/options.h"

namespace hosttest {

class ServerHost : public ::testing::Test {
 protected:
  // `folder` names the scratch folder, `corpus` the corpus file in it.
  ServerHost(const char* folder, const char* corpus) : m_folder(folder), m_name(corpus) {}

  void SetUp() override {
    for (const char* name : {"ABSRV4SB.so", "CRPENU4s.so"}) {
      std::filesystem::copy_file(arbortest::BinDir() + "/" + name, m_dir + "/" + name);
    }
    WriteOption(3, "Software\\Arbor\\4s\\Server\\LanguageModules", "Default",
                (m_dir + "/CRPENU4s.so").c_str());
    m_server = dlopen((m_dir + "/ABSRV4SB.so").c_str(), RTLD_NOW | RTLD_LOCAL);
    ASSERT_NE(m_server, nullptr) << dlerror();
    createSession = Sym<PFN_SRV_CREATESESSION>("SRV_CREATESESSION");
    destroySession = Sym<PFN_SRV_DESTROYSESSION>("SRV_DESTROYSESSION");
    create = Sym<PFN_SRV_CREATECORPUS>("SRV_CREATECORPUS");
    open = Sym<PFN_SRV_OPENCORPUS>("SRV_OPENCORPUS");
    close = Sym<PFN_SRV_CLOSECORPUS>("SRV_CLOSECORPUS");
    commit = Sym<PFN_SRV_COMMIT>("SRV_COMMIT");
    auto init = Sym<PFN_SRV_INITIALIZE>("SRV_INITIALIZE");
    ASSERT_EQ(init(0x409, error), 0) << error;
    ASSERT_EQ(createSession(0, nullptr, 0, &session, error), 0) << error;
    uint32_t rights = 0, revision = 0;
    ASSERT_EQ(create(session, Path().c_str(), nullptr, nullptr, 0, &rights, &corpus, &revision,
                     error),
              0)
        << error;
  }
  void TearDown() override {
    if (m_server) {
      if (session) destroySession(session);
      Sym<PFN_SRV_TERMINATE>("SRV_TERMINATE")();
      dlclose(m_server);
    }
  }
  template <typename F>
  F Sym(const char* name) {
    auto f = reinterpret_cast<F>(dlsym(m_server, name));
    EXPECT_NE(f, nullptr) << name;
    return f;
  }
  std::string Path() const { return m_dir + "/" + m_name; }

  // Commits, closes and opens the corpus again for writing.
  void Reopen() {
    uint32_t revision = 0, rights = 0;
    ASSERT_EQ(commit(corpus, nullptr, 0, &revision, error), 0) << error;
    close(corpus);
    corpus = nullptr;
    ASSERT_EQ(open(session, Path().c_str(), nullptr, 0, nullptr, 0, &rights, &corpus, &revision,
                   error),
              0)
        << error;
  }

  arbortest::ScratchFolder m_folder;
  std::string m_name;
  std::string m_dir = m_folder.Dir();
  void* m_server = nullptr;
  SRVSESSION* session = nullptr;
  SRVCRP* corpus = nullptr;
  char error[SRV_ERRORBUFFER_SIZE] = "";
  PFN_SRV_CREATESESSION createSession = nullptr;
  PFN_SRV_DESTROYSESSION destroySession = nullptr;
  PFN_SRV_CREATECORPUS create = nullptr;
  PFN_SRV_OPENCORPUS open = nullptr;
  PFN_SRV_CLOSECORPUS close = nullptr;
  PFN_SRV_COMMIT commit = nullptr;
};

// One page callback as the host received it.
struct Notice {
  SRVPAGE* page;
  uint32_t code, position, count;
  bool operator==(const Notice& o) const {
    return page == o.page && code == o.code && position == o.position && count == o.count;
  }
};

inline std::ostream& operator<<(std::ostream& out, const Notice& n) {
  return out << "{page " << n.page << " code " << n.code << " at " << n.position << " count "
             << n.count << "}";
}

inline std::string IdText(const tagCRPID& id) {
  char text[48];
  snprintf(text, sizeof text, "%x.%x.%x.%x", id.part[0], id.part[1], id.part[2], id.part[3]);
  return text;
}

}  // namespace hosttest
