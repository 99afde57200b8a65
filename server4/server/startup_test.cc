// Start-up and shut-down of the server library as a host sees it: each test
// copies the library (and the language libraries it wants) into a folder of
// its own and loads it from there, so every test starts a fresh library.
#include <dlfcn.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <condition_variable>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <mutex>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "absrv4sb.h"
#include "platform/registry.h"
#include "platform/testing/bindir.h"
#include "platform/testing/scratch.h"
#include "shared/options.h"

namespace fs = std::filesystem;

namespace {

const char* kDrivers = "SOFTWARE\\Arbor\\4s\\Server\\LogDrivers";

using arbortest::BinDir;

// Another task that starts the server and holds its start-up until the
// library has been unloaded.
class CHoldingTask {
 public:
  explicit CHoldingTask(PFN_SRV_INITIALIZE init)
      : m_thread([this, init] {
          char error[512] = "";
          EXPECT_EQ(init(0x409, error), 0) << error;
          std::unique_lock<std::mutex> lock(m_mutex);
          m_started = true;
          m_cv.notify_all();
          m_cv.wait(lock, [this] { return m_unloaded; });
        }) {
    std::unique_lock<std::mutex> lock(m_mutex);
    m_cv.wait(lock, [this] { return m_started; });
  }
  ~CHoldingTask() {
    {
      std::lock_guard<std::mutex> lock(m_mutex);
      m_unloaded = true;
    }
    m_cv.notify_all();
    m_thread.join();
  }

 private:
  std::mutex m_mutex;
  std::condition_variable m_cv;
  bool m_started = false;
  bool m_unloaded = false;
  std::thread m_thread;
};

class Server : public ::testing::Test {
 protected:
  void SetUp() override {
    Copy("ABSRV4SB.so");
    m_log = dlopen((BinDir() + "/test_server_logdriver.so").c_str(), RTLD_NOW | RTLD_LOCAL);
    ASSERT_NE(m_log, nullptr) << dlerror();
    m_calls = reinterpret_cast<const char* (*)()>(dlsym(m_log, "TestLog_Calls"));
    reinterpret_cast<void (*)()>(dlsym(m_log, "TestLog_Clear"))();
  }
  void TearDown() override {
    if (m_server) dlclose(m_server);
    if (m_log) dlclose(m_log);
    unsetenv("ARBOR_TESTLOG_INIT");
  }
  void Copy(const char* name) { fs::copy_file(BinDir() + "/" + name, m_dir + "/" + name); }
  void Driver(const char* key, const char* file) {
    ASSERT_TRUE(WriteOption(3, kDrivers, key, (BinDir() + "/" + file).c_str()));
  }
  void Load() {
    m_server = dlopen((m_dir + "/ABSRV4SB.so").c_str(), RTLD_NOW | RTLD_LOCAL);
    ASSERT_NE(m_server, nullptr) << dlerror();
    init = Sym<PFN_SRV_INITIALIZE>("SRV_INITIALIZE");
    terminate = Sym<PFN_SRV_TERMINATE>("SRV_TERMINATE");
    version = Sym<PFN_SRV_GETSERVERVERSION>("SRV_GETSERVERVERSION");
    fullName = Sym<PFN_SRV_GETFULLSERVERNAME>("SRV_GETFULLSERVERNAME");
    reg = Sym<PFN_DLLREGISTERSERVER>("DLLREGISTERSERVER");
    unreg = Sym<PFN_DLLUNREGISTERSERVER>("DLLUNREGISTERSERVER");
  }
  template <typename F>
  F Sym(const char* name) {
    auto f = reinterpret_cast<F>(dlsym(m_server, name));
    EXPECT_NE(f, nullptr) << name;
    return f;
  }
  std::string Calls() { return m_calls(); }

  arbortest::ScratchFolder m_folder{"arbor-startup"};
  std::string m_dir = m_folder.Dir();  // where the library is loaded from
  void* m_server = nullptr;
  void* m_log = nullptr;
  const char* (*m_calls)() = nullptr;
  PFN_SRV_INITIALIZE init = nullptr;
  PFN_SRV_TERMINATE terminate = nullptr;
  PFN_SRV_GETSERVERVERSION version = nullptr;
  PFN_SRV_GETFULLSERVERNAME fullName = nullptr;
  PFN_DLLREGISTERSERVER reg = nullptr;
  PFN_DLLUNREGISTERSERVER unreg = nullptr;
};

TEST_F(Server, ExportsOnlyItsEntryPoints) {
  Load();
  EXPECT_EQ(version(), 1024);
  EXPECT_EQ(dlsym(m_server, "SrvInitialize"), nullptr);
  EXPECT_EQ(dlsym(m_server, "_Z13SrvInitializejPc"), nullptr);
  EXPECT_EQ(dlsym(m_server, "_ZN10CExceptionC2Ett"), nullptr);
  // The client-parameter reader is for the library's own code.
  EXPECT_EQ(dlsym(m_server, "SRV_GETCLIENTPARAM"), nullptr);
  EXPECT_NE(dlsym(m_server, "SRV_GETRECORDVERSION"), nullptr);
}

TEST_F(Server, RegistersAndUnregisters) {
  Load();
  ASSERT_TRUE(WriteOption(3, "Software\\Arbor\\4s\\Server", "SwapPath", "/tmp"));
  ASSERT_TRUE(WriteOption(3, "Software\\Arbor\\4s\\Server", "MaxRAMUsage", "1"));
  ASSERT_TRUE(WriteOption(3, "Software\\Arbor\\4s\\Server\\LogDrivers", "x", "y"));
  ASSERT_TRUE(WriteOption(3, "Software\\Arbor\\4s\\Server", "TimeoutMilliseconds", "5"));
  EXPECT_EQ(reg(), 0);

  // The option's key name is stored escaped.
  plat::RegKey key = nullptr;
  ASSERT_EQ(plat::RegOpenKey("Software\\Arbor\\4s\\Server\\Servers\\1:Arbor_4_Corpus_Server", &key), 0);
  char value[64];
  int32_t size = sizeof value;
  ASSERT_EQ(plat::RegQueryValue(key, nullptr, value, &size), 0);
  EXPECT_STREQ(value, "ABSRV4SB.so");
  plat::RegCloseKey(key);

  EXPECT_EQ(unreg(), 0);
  uint32_t n = sizeof value;
  EXPECT_FALSE(ReadOption(3, "Software\\Arbor\\4s\\Server\\Servers", "1:Arbor 4 Corpus Server", value, &n));
  for (const char* option : {"SwapPath", "MaxRAMUsage", "LogDrivers"}) {
    n = sizeof value;
    EXPECT_FALSE(ReadOption(3, "Software\\Arbor\\4s\\Server", option, value, &n)) << option;
  }
  n = sizeof value;
  EXPECT_TRUE(ReadOption(3, "Software\\Arbor\\4s\\Server", "TimeoutMilliseconds", value, &n));
}

TEST_F(Server, NestedStartUpKeepsDriversUntilTheLastShutDown) {
  Copy("CRPENU4s.so");
  Driver("a-good", "test_server_logdriver.so");
  Load();
  char error[512] = "";
  EXPECT_EQ(init(0x409, error), 0) << error;
  EXPECT_EQ(init(0x40C, error), 0) << error;  // nested: nothing is loaded again
  EXPECT_EQ(Calls(), "init 1033\n");
  terminate();
  EXPECT_EQ(Calls(), "init 1033\n");
  terminate();
  EXPECT_EQ(Calls(), "init 1033\nterminate\n");
  terminate();  // unmatched: nothing happens
  EXPECT_EQ(init(0x409, error), 0);  // starts anew
  EXPECT_EQ(Calls(), "init 1033\nterminate\ninit 1033\n");
}

TEST_F(Server, UnloadShutsDownEveryNestedStartUp) {
  Copy("CRPENU4s.so");
  Driver("a-good", "test_server_logdriver.so");
  Load();
  char error[512] = "";
  for (int i = 0; i < 3; ++i) ASSERT_EQ(init(0x409, error), 0) << error;
  dlclose(m_server);
  m_server = nullptr;
  EXPECT_EQ(Calls(), "init 1033\nterminate\n");
}

TEST_F(Server, TaskThatEndsIsShutDown) {
  Copy("CRPENU4s.so");
  Driver("a-good", "test_server_logdriver.so");
  Load();
  std::thread task([&] {
    char error[512] = "";
    EXPECT_EQ(init(0x409, error), 0) << error;
  });
  task.join();
  EXPECT_EQ(Calls(), "init 1033\nterminate\n");
}

TEST_F(Server, UnloadReleasesDriversThatOtherTasksStillHold) {
  Copy("CRPENU4s.so");
  Driver("a-good", "test_server_logdriver.so");
  Load();
  CHoldingTask other(init);
  dlclose(m_server);
  m_server = nullptr;
  EXPECT_EQ(Calls(), "init 1033\nterminate\n");
}

TEST_F(Server, RegistersFromAnyTask) {
  Load();
  std::thread other([&] { EXPECT_EQ(reg(), 0); });
  other.join();
  char value[64];
  uint32_t n = sizeof value;
  ASSERT_TRUE(ReadOption(3, "Software\\Arbor\\4s\\Server\\Servers", "1:Arbor 4 Corpus Server", value, &n));
  EXPECT_STREQ(value, "ABSRV4SB.so");
}

TEST_F(Server, DriverLackingAnEntryPointFailsStartUp) {
  Copy("CRPENU4s.so");
  Driver("a-good", "test_server_logdriver.so");
  Driver("b-bad", "test_server_badlogdriver.so");
  Load();
  char error[512];
  EXPECT_EQ(init(0x409, error), 1);
  std::string text = error;
  EXPECT_NE(text.find("The entry point Log_RecordA is missing from the library test_server_badlogdriver.so."),
            std::string::npos) << text;
  EXPECT_NE(text.find(",1/"), std::string::npos) << text;  // suffix with the error number
  // Everything this start-up loaded was released again.
  EXPECT_EQ(Calls(), "init 1033\nterminate\n");
  EXPECT_EQ(init(0x409, nullptr), 1);  // no error buffer: still a code

  ASSERT_TRUE(DeleteOption(3, kDrivers, "b-bad"));
  EXPECT_EQ(init(0x409, error), 0) << error;
  terminate();
  EXPECT_EQ(Calls(), "init 1033\nterminate\ninit 1033\nterminate\ninit 1033\nterminate\n");
}

// Start-ups that differ only in what the folder and the registry hold: each
// case gets a folder, a registry and a library of its own.
TEST_F(Server, StartUpByLanguageAndDrivers) {
  struct Case {
    const char* name;
    std::vector<const char*> languages;  // language libraries beside the server
    std::vector<std::pair<const char*, std::string>> drivers;  // registry key, library
    const char* driverInit;  // what the test driver's start answers, null: success
    uint16_t language;
    uint16_t code;      // what the start-up answers
    const char* text;   // part of its error text, null: none
    const char* calls;  // the driver's calls, after the shut-down when it started
  };
  const std::string good = BinDir() + "/test_server_logdriver.so", bad = BinDir() + "/test_server_badlogdriver.so";
  const Case cases[] = {
      {"no drivers", {"CRPENU4s.so"}, {}, nullptr, 0x409, 0, nullptr, ""},
      {"a driver that does not initialise is kept but never terminated",
       {"CRPENU4s.so"},
       {{"a-good", good}},
       "3",
       0x409,
       0,
       nullptr,
       "init 1033\n"},
      {"a missing driver library",
       {"CRPENU4s.so"},
       {{"gone", "/nonexistent/driver.so"}},
       nullptr,
       0x409,
       1,
       "The library /nonexistent/driver.so cannot be loaded.",
       ""},
      {"French (Canada) falls back to French",
       {"CRPENU4s.so", "CRPFRA4s.so"},
       {{"b-bad", bad}},
       nullptr,
       0x0C0C,
       1,
       "Le point d'entr\xE9",
       ""},
      {"and then to English",
       {"CRPENU4s.so"},
       {{"b-bad", bad}},
       nullptr,
       0x0C0C,
       1,
       "The entry point",
       ""},
  };
  const std::string outer = m_dir;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    arbortest::ScratchFolder folder("arbor-startup-case");
    m_dir = folder.Dir();
    Copy("ABSRV4SB.so");
    for (const char* language : c.languages) Copy(language);
    for (const auto& [key, file] : c.drivers)
      ASSERT_TRUE(WriteOption(3, kDrivers, key, file.c_str()));
    if (c.driverInit) setenv("ARBOR_TESTLOG_INIT", c.driverInit, 1);
    reinterpret_cast<void (*)()>(dlsym(m_log, "TestLog_Clear"))();
    Load();
    char error[512] = "";
    EXPECT_EQ(init(c.language, error), c.code) << error;
    if (c.text) {
      EXPECT_NE(std::string(error).find(c.text), std::string::npos) << error;
    }
    if (c.code == 0) terminate();
    EXPECT_EQ(Calls(), c.calls);
    dlclose(m_server);
    m_server = nullptr;
    unsetenv("ARBOR_TESTLOG_INIT");
    m_dir = outer;
  }
}

TEST_F(Server, NoLanguageLibrary) {
  Load();
  char error[512];
  EXPECT_EQ(init(0x409, error), 1);
  // The text names the file where it was looked for: beside the server.
  EXPECT_EQ(std::string(error).rfind("Can't open " + m_dir + "/CRPENU4s.so", 0), 0u) << error;
  Copy("CRPENU4s.so");
  EXPECT_EQ(init(0x409, error), 0) << error;  // the next start-up starts from count 0
  terminate();
}

TEST_F(Server, FullServerName) {
  Load();
  struct Case {
    const char* locator;
    uint16_t code;
    const char* name;
  };
  const Case cases[] = {
      {"<.>docs", 0, "<.//>"},       {"<.>", 0, "<.//>"},        {"<srv>docs", 5, nullptr},
      {"<./x>docs", 5, nullptr},     {"<.//y>docs", 5, nullptr}, {"/data/a.crp", 5, nullptr},
      {"<..>docs", 5, nullptr},
  };
  for (const Case& c : cases) {
    char out[128] = "unchanged";
    char error[512] = "x";
    EXPECT_EQ(fullName(c.locator, out, error), c.code) << c.locator;
    EXPECT_STREQ(out, c.name ? c.name : "unchanged") << c.locator;
    EXPECT_STREQ(error, "") << c.locator;
  }
  EXPECT_EQ(fullName(nullptr, nullptr, nullptr), 5);
}

TEST_F(Server, TasksKeepTheirOwnStartUpState) {
  Copy("CRPENU4s.so");
  Copy("CRPFRA4s.so");
  Load();
  // Two threads are two tasks: each has its own init count and language.
  Driver("b-bad", "test_server_badlogdriver.so");
  std::string english, french;
  std::thread a([&] {
    char error[512];
    init(0x409, error);
    english = error;
  });
  a.join();
  std::thread b([&] {
    char error[512];
    init(0x40C, error);
    french = error;
  });
  b.join();
  EXPECT_NE(english.find("The entry point"), std::string::npos) << english;
  EXPECT_NE(french.find("Le point"), std::string::npos) << french;

  ASSERT_TRUE(DeleteOption(3, kDrivers, "b-bad"));
  Driver("a-good", "test_server_logdriver.so");
  reinterpret_cast<void (*)()>(dlsym(m_log, "TestLog_Clear"))();
  char error[512];
  ASSERT_EQ(init(0x409, error), 0) << error;
  std::thread c([&] {
    char e[512];
    EXPECT_EQ(init(0x409, e), 0) << e;
    terminate();  // this task's shut-down leaves the drivers to the other
  });
  c.join();
  EXPECT_EQ(Calls(), "init 1033\n");
  terminate();
  EXPECT_EQ(Calls(), "init 1033\nterminate\n");
}

// A task that still holds a start-up when the library is unloaded loses its
// language library with it: left loaded, it would be what the loader hands a
// later server asking for that name, from a folder that may be gone.
TEST_F(Server, UnloadReleasesTheLanguageLibrariesOfOtherTasks) {
  Copy("CRPENU4s.so");
  const std::string language = m_dir + "/CRPENU4s.so";
  Load();
  CHoldingTask other(init);
  void* held = dlopen(language.c_str(), RTLD_NOW | RTLD_NOLOAD);
  EXPECT_NE(held, nullptr) << "the other task's start-up loaded it";
  if (held) dlclose(held);
  dlclose(m_server);
  m_server = nullptr;
  held = dlopen(language.c_str(), RTLD_NOW | RTLD_NOLOAD);
  EXPECT_EQ(held, nullptr);
  if (held) dlclose(held);
}

}  // namespace
