// The session entry points as a host sees them: the library is loaded with
// dlopen from a folder of its own and reached only through the public
// header's names.
#include <dlfcn.h>
#include <gtest/gtest.h>

#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

#include "absrv4sb.h"
#include "platform/testing/bindir.h"
#include "platform/testing/scratch.h"
#include "shared/options.h"

namespace fs = std::filesystem;

namespace {

const char* kModules = "Software\\Arbor\\4s\\Server\\LanguageModules";

// Each test loads its own copy of the server, initializes it and looks up the entry points by
// name; TearDown ends the server before unloading it.
class Sessions : public ::testing::Test {
 protected:
  void SetUp() override {
    for (const char* name : {"ABSRV4SB.so", "CRPENU4s.so"}) {
      fs::copy_file(arbortest::BinDir() + "/" + name, m_dir + "/" + name);
    }
    // RTLD_LOCAL keeps the library's symbols out of the global scope, so the tests reach it
    // through dlsym alone; RTLD_NOW makes an unresolved function fail here rather than at a later
    // call.
    m_server = dlopen((m_dir + "/ABSRV4SB.so").c_str(), RTLD_NOW | RTLD_LOCAL);
    ASSERT_NE(m_server, nullptr) << dlerror();
    create = Sym<PFN_SRV_CREATESESSION>("SRV_CREATESESSION");
    destroy = Sym<PFN_SRV_DESTROYSESSION>("SRV_DESTROYSESSION");
    validate = Sym<PFN_SRV_VALIDATESESSION>("SRV_VALIDATESESSION");
    dump = Sym<PFN_SRV_DUMPSESSION>("SRV_DUMPSESSION");
    enumModules = Sym<PFN_SRV_ENUMLANGUAGEMODULES>("SRV_ENUMLANGUAGEMODULES");
    moduleInfo = Sym<PFN_SRV_GETLANGUAGEMODULEINFO>("SRV_GETLANGUAGEMODULEINFO");
    onVolume = Sym<PFN_SRV_ENUMCORPUSESONVOLUME>("SRV_ENUMCORPUSESONVOLUME");
    auto init = Sym<PFN_SRV_INITIALIZE>("SRV_INITIALIZE");
    char error[SRV_ERRORBUFFER_SIZE] = "";
    ASSERT_EQ(init(0x409, error), 0) << error;
  }
  void TearDown() override {
    // GoogleTest runs TearDown even after a fatal failure in SetUp, so the handle may still be
    // null here.
    if (m_server) {
      Sym<PFN_SRV_TERMINATE>("SRV_TERMINATE")();
      dlclose(m_server);
    }
  }
  template <typename F>
  F Sym(const char* name) {
    auto f = reinterpret_cast<F>(dlsym(m_server, name));
    // A missing name is reported but does not stop the test, since ASSERT_NE cannot be used in a
    // function that returns a value; the caller then gets a null pointer.
    EXPECT_NE(f, nullptr) << name;
    return f;
  }
  SRVSESSION* Create() {
    SRVSESSION* session = nullptr;
    char error[SRV_ERRORBUFFER_SIZE] = "";
    EXPECT_EQ(create(0, nullptr, 0, &session, error), 0) << error;
    EXPECT_NE(session, nullptr);
    return session;
  }

  // Must stay declared before m_dir, whose initializer calls Dir() on it; members are initialized
  // in declaration order.
  arbortest::ScratchFolder m_folder{"arbor-session"};
  std::string m_dir = m_folder.Dir();
  void* m_server = nullptr;
  PFN_SRV_CREATESESSION create = nullptr;
  PFN_SRV_DESTROYSESSION destroy = nullptr;
  PFN_SRV_VALIDATESESSION validate = nullptr;
  PFN_SRV_DUMPSESSION dump = nullptr;
  PFN_SRV_ENUMLANGUAGEMODULES enumModules = nullptr;
  PFN_SRV_GETLANGUAGEMODULEINFO moduleInfo = nullptr;
  PFN_SRV_ENUMCORPUSESONVOLUME onVolume = nullptr;
};

void CollectID(intptr_t data, const char* id) {
  // Storing a std::string copies the text, so the list does not depend on how long the server
  // keeps id.
  reinterpret_cast<std::vector<std::string>*>(data)->push_back(id);
}

// Writes through data without a check, so a call that passes 0 relies on the callback not being
// run.
void CollectCorpus(intptr_t data, SRVCRP*) { ++*reinterpret_cast<int*>(data); }

TEST_F(Sessions, LiveUntilDestroyedAndStaleHandlesAreRefused) {
  SRVSESSION* session = Create();
  EXPECT_EQ(validate(session), 1);
  dump(session);
  int found = 0;
  char error[SRV_ERRORBUFFER_SIZE] = "";
  // The folder holds just the two copied libraries, so the call succeeds with nothing to report
  // and found stays 0.
  EXPECT_EQ(onVolume(session, m_dir.c_str(), &CollectCorpus, reinterpret_cast<intptr_t>(&found),
                     error), 0) << error;
  EXPECT_EQ(found, 0);
  EXPECT_EQ(onVolume(session, m_dir.c_str(), nullptr, 0, error), 0) << error;

  destroy(session);
  EXPECT_EQ(validate(session), 0);
  int notAHandle = 0;
  // Three kinds of bad handle: one already destroyed, null, and the address of a readable object
  // that was never a session.
  for (SRVSESSION* bad : {session, static_cast<SRVSESSION*>(nullptr),
                          reinterpret_cast<SRVSESSION*>(&notAHandle)}) {
    EXPECT_EQ(validate(bad), 0);
    // Emptied first so that the message checked below must come from this call and not from the
    // previous round.
    std::strcpy(error, "");
    EXPECT_EQ(onVolume(bad, m_dir.c_str(), &CollectCorpus, 0, error), SRV_ERR_FAILED);
    EXPECT_NE(std::string(error).find("handle is not valid"), std::string::npos) << error;
    EXPECT_EQ(enumModules(bad, &CollectID, 0, error), SRV_ERR_FAILED);
    EXPECT_EQ(moduleInfo(bad, "ENU", nullptr, nullptr, nullptr, error), SRV_ERR_FAILED);
    destroy(bad);  // nothing happens, nothing crashes
  }
  // Without a place to store the new handle, creation has to fail instead of writing through null.
  EXPECT_EQ(create(0, nullptr, 0, nullptr, error), SRV_ERR_FAILED);
}

TEST_F(Sessions, LanguageModulesAreListedAndDescribed) {
  ASSERT_TRUE(WriteOption(3, kModules, "ENU", (m_dir + "/CRPENU4s.so").c_str()));
  // Default names the same library as ENU, yet the list expected below leaves it out.
  ASSERT_TRUE(WriteOption(3, kModules, "Default", (m_dir + "/CRPENU4s.so").c_str()));
  // This library does not exist, so XYZ shows the difference between the two calls: it is listed
  // from its entry alone, but asking for its details fails.
  ASSERT_TRUE(WriteOption(3, kModules, "XYZ", (m_dir + "/nowhere.so").c_str()));
  SRVSESSION* session = Create();
  std::vector<std::string> ids;
  char error[SRV_ERRORBUFFER_SIZE] = "";
  EXPECT_EQ(enumModules(session, &CollectID, reinterpret_cast<intptr_t>(&ids), error), 0) << error;
  EXPECT_EQ(ids, (std::vector<std::string>{"ENU", "XYZ"}));

  char library[SRV_LIBRARYNAME_SIZE] = "";
  uint32_t value1 = 0;
  uint16_t value2 = 0;
  EXPECT_EQ(moduleInfo(session, "ENU", library, &value1, &value2, error), 0) << error;
  EXPECT_EQ(std::string(library), m_dir + "/CRPENU4s.so");

  // Longer than the whole error buffer, so a message quoting it has to be cut; 300 of its
  // characters must still appear.
  const std::string longID(600, 'q');
  struct Case {
    std::string id;
    std::string shown;  // what the error text holds
  } unknown[] = {
      {"XYZ", "XYZ"},
      {"DEU", "DEU"},
      {"Sub\\ENU", "Sub\\ENU"},
      {"Sub/ENU", "Sub/ENU"},
      {longID, std::string(300, 'q')},
  };
  // XYZ has an entry but no file, DEU has no entry, and the two ids with separators must not be
  // resolved to the ENU entry by their last part.
  for (const Case& c : unknown) {
    char text[600];
    // The array is larger than the buffer size promised to the server, and filling it with x makes
    // both a missing terminator and a write past the promised end visible.
    std::memset(text, 'x', sizeof text);
    EXPECT_EQ(moduleInfo(session, c.id.c_str(), library, &value1, &value2, text), SRV_ERR_FAILED)
        << c.id;
    // Fatal on purpose: without a zero in range, the string functions below could read past the
    // array.
    ASSERT_NE(std::memchr(text, 0, SRV_ERRORBUFFER_SIZE), nullptr) << "not terminated";
    EXPECT_NE(std::string(text).find(c.shown), std::string::npos) << text;
    EXPECT_LE(std::strlen(text), 511u);
    EXPECT_EQ(text[SRV_ERRORBUFFER_SIZE], 'x') << "written past the caller's buffer";
    if (c.id == longID) {
      // The cut message must use the buffer fully, 511 characters and the terminating zero, rather
      // than being dropped or shortened further.
      EXPECT_EQ(std::strlen(text), 511u);
    }
  }
  destroy(session);
}

}  // namespace
