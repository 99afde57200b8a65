// The errors a new user makes, as the texts the server gives for them: each
// must say what went wrong and where (the path, the system's own words),
// and no mistake may pass in silence.
#include <dlfcn.h>
#include <gtest/gtest.h>
#include <stdlib.h>

#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "absrv4sb.h"
#include "platform/testing/bindir.h"
#include "platform/testing/scratch.h"
#include "shared/options.h"

namespace {

namespace fs = std::filesystem;

class UserErrors : public ::testing::Test {
 protected:
  // Copies the server into the scratch folder, with the English language
  // library beside it unless `withLanguage` is false.
  void Load(bool withLanguage = true) {
    fs::copy_file(arbortest::BinDir() + "/ABSRV4SB.so", m_dir + "/ABSRV4SB.so");
    if (withLanguage) {
      fs::copy_file(arbortest::BinDir() + "/CRPENU4s.so", m_dir + "/CRPENU4s.so");
    }
    m_server = dlopen((m_dir + "/ABSRV4SB.so").c_str(), RTLD_NOW | RTLD_LOCAL);
    ASSERT_NE(m_server, nullptr) << dlerror();
  }
  void TearDown() override {
    if (m_session) Sym<PFN_SRV_DESTROYSESSION>("SRV_DESTROYSESSION")(m_session);
    if (m_server) {
      if (m_started) Sym<PFN_SRV_TERMINATE>("SRV_TERMINATE")();
      dlclose(m_server);
    }
  }
  template <typename F>
  F Sym(const char* name) {
    auto f = reinterpret_cast<F>(dlsym(m_server, name));
    EXPECT_NE(f, nullptr) << name;
    return f;
  }
  uint16_t Start() {
    const uint16_t rc = Sym<PFN_SRV_INITIALIZE>("SRV_INITIALIZE")(0x409, error);
    m_started = rc == 0;
    return rc;
  }
  void StartWithSession() {
    ASSERT_EQ(Start(), 0) << error;
    ASSERT_EQ(Sym<PFN_SRV_CREATESESSION>("SRV_CREATESESSION")(0, nullptr, 0, &m_session, error), 0)
        << error;
  }
  static bool Holds(const char* text, const std::string& part) {
    return std::strstr(text, part.c_str()) != nullptr;
  }

  arbortest::ScratchFolder m_folder{"arbor-usererrors"};
  std::string m_dir = m_folder.Dir();
  void* m_server = nullptr;
  bool m_started = false;
  SRVSESSION* m_session = nullptr;
  char error[SRV_ERRORBUFFER_SIZE] = "";
};

// A registry file that cannot be read stops the start with its path and
// what is wrong with it; one not made yet is no fault.
TEST_F(UserErrors, ARegistryFileThatCannotBeReadStopsTheStart) {
  Load();
  struct Case {
    const char* what;
    void (*make)(const std::string& path);
    uint16_t code;
    const char* says;
  };
  const Case cases[] = {
      {"missing", [](const std::string&) {}, 0, ""},
      {"a folder", [](const std::string& p) { fs::create_directory(p); }, 1, "is a folder"},
      {"damaged", [](const std::string& p) { std::ofstream(p) << "not a registry\n"; }, 1,
       "is damaged"},
  };
  const char* saved = getenv("ARBOR_REGISTRY");
  const std::string keep = saved ? saved : "";
  int n = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    const std::string path = m_dir + "/registry-" + std::to_string(n++);
    c.make(path);
    setenv("ARBOR_REGISTRY", path.c_str(), 1);
    error[0] = 0;
    EXPECT_EQ(Start(), c.code) << error;
    if (c.code) {
      EXPECT_TRUE(Holds(error, "The registry file " + path + " cannot be read")) << error;
      EXPECT_TRUE(Holds(error, c.says)) << error;
      EXPECT_TRUE(Holds(error, "ARBOR_REGISTRY")) << error;
    } else if (m_started) {
      Sym<PFN_SRV_TERMINATE>("SRV_TERMINATE")();
      m_started = false;
    }
  }
  setenv("ARBOR_REGISTRY", keep.c_str(), 1);
}

// Without the language library beside the server, the start names the file
// where it looked and the system's reason.
TEST_F(UserErrors, AMissingLanguageLibraryIsNamedWithItsPath) {
  Load(false);
  EXPECT_EQ(Start(), 1);
  EXPECT_TRUE(Holds(error, "Can't open " + m_dir + "/CRPENU4s.so")) << error;
  EXPECT_TRUE(Holds(error, "System Error: 2 (No such file or directory)")) << error;
}

// Mistakes made through the entry points, each with the words that tell the
// user what to do.
TEST_F(UserErrors, EntryPointMistakesSayWhatIsWrong) {
  Load();
  StartWithSession();
  auto create = Sym<PFN_SRV_CREATECORPUS>("SRV_CREATECORPUS");
  auto open = Sym<PFN_SRV_OPENCORPUS>("SRV_OPENCORPUS");
  uint32_t rights = 0, revision = 0;
  SRVCRP* corpus = nullptr;

  EXPECT_EQ(create(m_session, "", nullptr, nullptr, 0, &rights, &corpus, &revision, error), 1);
  EXPECT_TRUE(Holds(error, "No file name was given")) << error;

  const std::string missing = m_dir + "/missing.crp";
  EXPECT_EQ(
      open(m_session, missing.c_str(), nullptr, 0, nullptr, 0, &rights, &corpus, &revision, error),
      1);
  EXPECT_TRUE(Holds(error, "The file " + missing + " cannot be opened")) << error;
  EXPECT_TRUE(Holds(error, "System Error: 2 (No such file or directory)")) << error;

  EXPECT_EQ(
      open(m_session, m_dir.c_str(), nullptr, 0, nullptr, 0, &rights, &corpus, &revision, error),
      1);
  EXPECT_TRUE(Holds(error, "System Error: 21 (Is a directory)")) << error;

  const std::string path = m_dir + "/words.crp";
  ASSERT_EQ(
      create(m_session, path.c_str(), nullptr, nullptr, 0, &rights, &corpus, &revision, error), 0)
      << error;
  auto createBinder = Sym<PFN_SRV_CREATEBINDER>("SRV_CREATEBINDER");
  const char* description[] = {"[include: [hitrecords]]"};
  SRVPAGE* page = nullptr;
  SRVBINDER* binder = nullptr;
  EXPECT_EQ(createBinder(corpus, "wolf lamb", 1, description, nullptr, 0, &page, &binder, &revision,
                         error),
            1);
  EXPECT_TRUE(Holds(error, "closing bracket at 5")) << error;
  EXPECT_TRUE(Holds(error, "[and: wolf, lamb]")) << error;
}

}  // namespace
