// A host for the information, schema, object and iteration tests: the
// library copied into a folder of the test's own with the English language
// library and loaded with dlopen, a session, and the periphery corpus of a
// page-file version written there and opened.
#pragma once

#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "absrv3sb.h"
#include "platform/testing/loaded.h"
#include "server3/fixture/periphery.h"

namespace periphery {

namespace fs = std::filesystem;

inline std::string BinDir() {
  const char* d = std::getenv("ARBOR_BIN_DIR");
  return d ? d : ".";
}

inline uint16_t DecodeFixed16(const uint8_t* p) { return static_cast<uint16_t>(p[0] | p[1] << 8); }
inline uint32_t DecodeFixed32(const uint8_t* p) {
  return uint32_t{p[0]} | uint32_t{p[1]} << 8 | uint32_t{p[2]} << 16 | uint32_t{p[3]} << 24;
}

class Host : public ::testing::Test {
 protected:
  void SetUp() override {
    char dir[] = "/tmp/arbor-v3per-XXXXXX";
    ASSERT_NE(mkdtemp(dir), nullptr);
    m_dir = dir;
    setenv("ARBOR_REGISTRY", (m_dir + "/registry").c_str(), 1);
    setenv("TEMP", m_dir.c_str(), 1);
    fs::copy_file(BinDir() + "/ABSRV3SB.so", m_dir + "/ABSRV3SB.so");
    fs::copy_file(BinDir() + "/CRPENU4s.so", m_dir + "/CRPENU4s.so");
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
    fs::remove_all(m_dir);
    unsetenv("ARBOR_REGISTRY");
  }
  template <typename F>
  void Bind(F* entry, const char* name) {
    m_lib->Bind(entry, name);
  }
  std::string Path(const std::string& name) const { return m_dir + "/" + name; }
  std::string Write(std::unique_ptr<v3fixture::FixtureCorpus> corpus, const std::string& name) {
    const std::string path = Path(name);
    corpus->Write(path);
    return path;
  }
  // The periphery corpus of `version` written as `name` and opened.
  HSRV3CORPUS OpenPeriphery(uint16_t version = 16, const std::string& name = "P.CRP",
                            bool shortTitlePage = false,
                            const v3fixture::CorpusOptions& options = {}) {
    const std::string path =
        Write(v3fixture::PeripheryCorpus(version, &ids, shortTitlePage, options), name);
    return OpenPath(path);
  }
  HSRV3CORPUS OpenPath(const std::string& path) {
    HSRV3CORPUS corpus = nullptr;
    uint32_t access = 0, revision = 0;
    EXPECT_EQ(
        open(session, path.c_str(), nullptr, 0, nullptr, 0, &access, &corpus, &revision, error), 0)
        << error;
    return corpus;
  }
  bool Says(const std::string& text) const {
    return std::string(error).find(text) != std::string::npos;
  }

  std::string m_dir;
  std::unique_ptr<arbortest::LoadedLibrary> m_lib;
  PFN_SRV3_INITIALIZE init = nullptr;
  PFN_SRV3_TERMINATE terminate = nullptr;
  PFN_SRV3_CREATESESSION createSession = nullptr;
  PFN_SRV3_DESTROYSESSION destroySession = nullptr;
  PFN_SRV3_OPENCORPUS open = nullptr;
  PFN_SRV3_CLOSECORPUS close = nullptr;
  HSRV3SESSION session = nullptr;
  v3fixture::PeripheryIds ids;
  char error[512] = "";
};

}  // namespace periphery
