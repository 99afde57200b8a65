// A host of the version-3 server as a test sees it: the library copied
// into a folder of the test's own (which holds the registry file and the
// temporary files) with the English language library, loaded with dlopen,
// initialised, and a session opened. Fixtures bind the further entry points
// they call and write their corpora into the folder.
#pragma once

#include <gtest/gtest.h>
#include <stdlib.h>

#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <memory>
#include <string>

#include "absrv3sb.h"
#include "platform/testing/loaded.h"

namespace v3host {

// Where the libraries were built (ARBOR_BIN_DIR), else the working folder.
inline std::string BinDir() {
  const char* d = std::getenv("ARBOR_BIN_DIR");
  return d ? d : ".";
}

class Host : public ::testing::Test {
 public:
  // `prefix` names the folder made in /tmp.
  explicit Host(const char* prefix = "arbor-v3host") : m_prefix(prefix) {}

  void SetUp() override {
    std::string dir = "/tmp/" + m_prefix + "-XXXXXX";
    ASSERT_NE(mkdtemp(dir.data()), nullptr);
    m_dir = dir;
    setenv("ARBOR_REGISTRY", (m_dir + "/registry").c_str(), 1);
    setenv("TEMP", m_dir.c_str(), 1);
    std::filesystem::copy_file(BinDir() + "/ABSRV3SB.so", m_dir + "/ABSRV3SB.so");
    std::filesystem::copy_file(BinDir() + "/CRPENU4s.so", m_dir + "/CRPENU4s.so");
    m_lib = std::make_unique<arbortest::LoadedLibrary>(m_dir + "/ABSRV3SB.so");
    ASSERT_NE(m_lib->handle, nullptr);
    Bind(&init, "SRV_INITIALIZE");
    Bind(&terminate, "SRV_TERMINATE");
    Bind(&createSession, "SRV_CREATESESSION");
    Bind(&destroySession, "SRV_DESTROYSESSION");
    Bind(&open, "SRV_OPENCORPUS");
    Bind(&close, "SRV_CLOSECORPUS");
    ASSERT_EQ(init(0x409, nullptr), 0);
    ASSERT_EQ(createSession(0, nullptr, 0, &session, error), 0) << error;
  }
  void TearDown() override {
    if (destroySession) destroySession(session);
    if (terminate) terminate();
    m_lib.reset();
    if (!m_dir.empty()) std::filesystem::remove_all(m_dir);
    unsetenv("ARBOR_REGISTRY");
  }
  // Binds the entry point `name` to `entry` (null when it is not exported).
  template <typename F>
  void Bind(F* entry, const char* name) {
    m_lib->Bind(entry, name);
  }
  std::string Path(const std::string& name) const { return m_dir + "/" + name; }
  // Whether the last error text holds `text`.
  bool Says(const std::string& text) const {
    return std::string(error).find(text) != std::string::npos;
  }

  std::string m_prefix;
  std::string m_dir;
  std::unique_ptr<arbortest::LoadedLibrary> m_lib;
  PFN_SRV3_INITIALIZE init = nullptr;
  PFN_SRV3_TERMINATE terminate = nullptr;
  PFN_SRV3_CREATESESSION createSession = nullptr;
  PFN_SRV3_DESTROYSESSION destroySession = nullptr;
  PFN_SRV3_OPENCORPUS open = nullptr;
  PFN_SRV3_CLOSECORPUS close = nullptr;
  HSRV3SESSION session = nullptr;
  char error[512] = "";
};

}  // namespace v3host
