/*
 * Exercises the registry database through its public calls, then looks at return codes, buffers
 * and the file itself. Tests often write through one handle and read through another, so a value
 * must travel by way of the stored path. Some go past the interface: they put damaged text
 * straight into the file, read its mode bits, or fork writers that compete for it. The location
 * test sets up its own environment and uses no fixture.
 */
#include "platform/registry.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <cstring>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "platform/testing/scratch.h"

namespace {

using plat::RegKey;

std::string ReadFile(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream text;
  text << in.rdbuf();
  return text.str();
}

// The stream is a temporary destroyed at the end of the statement, so the text is flushed and
// closed before the next registry call reads the file. Missing folders are not made.
void WriteFile(const std::string& path, const std::string& text) {
  std::ofstream(path, std::ios::binary | std::ios::trunc) << text;
}

// Points the database at a fresh file in a folder that does not exist yet.
class Registry : public ::testing::Test {
 protected:
  // Declared ahead of m_dir and m_file, which are initialised from it; members are built in
  // declaration order.
  arbortest::ScratchFolder m_folder{"plat-registry", "config/registry"};
  const std::string m_dir = m_folder.Dir(), m_file = m_folder.Registry();

  // Folds a failed query into the text "<error>", so one comparison covers result and value. A
  // value of 1024 bytes or more does not fit with its zero and reads as an error too.
  static std::string Query(RegKey key, const char* subkey, int* rc = nullptr) {
    char buffer[1024];
    int32_t size = sizeof buffer;
    const int result = plat::RegQueryValue(key, subkey, buffer, &size);
    if (rc) *rc = result;
    return result == plat::kRegSuccess ? std::string(buffer) : std::string("<error>");
  }

  // Stops at the first result other than success, so an empty list can mean a stale handle as well
  // as no subkeys.
  static std::vector<std::string> Names(RegKey key) {
    std::vector<std::string> names;
    char name[256];
    for (uint32_t i = 0; plat::RegEnumKey(key, i, name, sizeof name) == plat::kRegSuccess; ++i)
      names.push_back(name);
    return names;
  }
};

TEST_F(Registry, NamesCompareWithoutCaseAndKeepTheirFirstSpelling) {
  RegKey server = nullptr;
  ASSERT_EQ(plat::RegCreateKey("Software\\Arbor\\4s\\Server", &server), plat::kRegSuccess);
  ASSERT_EQ(plat::RegSetValue(server, "Servers\\1:Arbor 4 Corpus Server", "ABSRV4SB.so"),
            plat::kRegSuccess);

  RegKey upper = nullptr;
  ASSERT_EQ(plat::RegOpenKey("SOFTWARE\\ARBOR\\4S\\SERVER\\servers", &upper), plat::kRegSuccess);
  EXPECT_EQ(Query(upper, "1:ARBOR 4 CORPUS SERVER"), "ABSRV4SB.so");
  EXPECT_EQ(Names(upper), std::vector<std::string>{"1:Arbor 4 Corpus Server"});

  // Creating the same path in other case makes no second key.
  RegKey again = nullptr;
  ASSERT_EQ(plat::RegCreateKey("software\\arbor", &again), plat::kRegSuccess);
  RegKey root = nullptr;
  ASSERT_EQ(plat::RegOpenKey("", &root), plat::kRegSuccess);
  EXPECT_EQ(Names(root), std::vector<std::string>{"Software"});
  EXPECT_EQ(Names(again), std::vector<std::string>{"4s"});

  // Only ASCII letters fold: code page 1252 letters are distinct bytes.
  ASSERT_EQ(plat::RegSetValue(root, "\xC9t\xE9", "upper"), plat::kRegSuccess);
  ASSERT_EQ(plat::RegSetValue(root, "\xE9t\xE9", "lower"), plat::kRegSuccess);
  // Only the middle letter changes case here. T finds t, while the first bytes C9 and E9 must
  // match exactly, so each query reaches its own key.
  EXPECT_EQ(Query(root, "\xC9T\xE9"), "upper");
  EXPECT_EQ(Query(root, "\xE9T\xE9"), "lower");

  // Empty path elements are ignored.
  EXPECT_EQ(Query(root, "\\Software\\\\Arbor\\4s\\Server\\Servers\\1:Arbor 4 Corpus Server\\"),
            "ABSRV4SB.so");
  for (RegKey k : {server, upper, again, root}) plat::RegCloseKey(k);
}

// The names and values include what could be mistaken for file syntax: line breaks, percent signs,
// the K and V that start its lines, and its header text. They must come back byte for byte.
TEST_F(Registry, AnyEightBitNameAndValueRoundTrips) {
  struct Case {
    std::string name, value;
  } cases[] = {
      {"plain", "value"},
      {" leading and trailing blanks ", "  both  "},
      {"percent %41 %", "100% %25"},
      {"line\nbreak\rreturn", "value\nwith\nlines\r\n"},
      {"controls \x01\x1f\x7f", "\x01\x02\x7f"},
      {"high \x80\xA0\xFF", "\xE9t\xE9 \xFF"},
      {"K 1 looks like a key", "V looks like a value"},
      {"ARBOR-REGISTRY 1", ""},
  };
  RegKey base = nullptr;
  ASSERT_EQ(plat::RegCreateKey("Base", &base), plat::kRegSuccess);
  for (const Case& c : cases) ASSERT_EQ(plat::RegSetValue(base, c.name.c_str(), c.value.c_str()), 0);

  RegKey reopened = nullptr;
  ASSERT_EQ(plat::RegOpenKey("Base", &reopened), plat::kRegSuccess);
  std::vector<std::string> expected;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(Query(reopened, c.name.c_str()), c.value);
    expected.push_back(c.name);
  }
  EXPECT_EQ(Names(reopened), expected);  // creation order
  plat::RegCloseKey(base);
  plat::RegCloseKey(reopened);
}

TEST_F(Registry, QueryReportsSizesAndShortBuffers) {
  RegKey key = nullptr;
  ASSERT_EQ(plat::RegCreateKey("Options\\Empty", &key), plat::kRegSuccess);
  ASSERT_EQ(plat::RegSetValue(key, "Five", "12345"), plat::kRegSuccess);

  // "12345" and its zero need 6 bytes, so size 6 just fits, while size 5 gives kRegMoreData, an
  // emptied buffer and 6 as the size to retry with. On a missing key the size stays 10, but the
  // buffer is still emptied.
  struct Case {
    const char* subkey;
    int32_t size;
    int rc;
    int32_t sizeOut;
    const char* text;  // expected buffer contents
  } cases[] = {
      {"Five", 6, plat::kRegSuccess, 6, "12345"},
      {"Five", 100, plat::kRegSuccess, 6, "12345"},
      {"Five", 5, plat::kRegMoreData, 6, ""},
      {"Five", 1, plat::kRegMoreData, 6, ""},
      {"", 10, plat::kRegSuccess, 1, ""},       // the key itself: no value
      {nullptr, 10, plat::kRegSuccess, 1, ""},
      {"Missing", 10, plat::kRegNotFound, 10, ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.subkey ? c.subkey : "(null)") + " size " + std::to_string(c.size));
    char buffer[128];
    // The filler exposes untouched bytes: an empty result must come from a written zero, and the
    // byte at index c.size must still be x. Case sizes must stay below 128 for that index to
    // exist.
    memset(buffer, 'x', sizeof buffer);
    int32_t size = c.size;
    EXPECT_EQ(plat::RegQueryValue(key, c.subkey, buffer, &size), c.rc);
    EXPECT_EQ(size, c.sizeOut);
    EXPECT_STREQ(buffer, c.text);
    EXPECT_EQ(buffer[c.size], 'x') << "wrote past the buffer";
  }
  int32_t size = 0;
  EXPECT_EQ(plat::RegQueryValue(key, "Five", nullptr, &size), plat::kRegSuccess);
  EXPECT_EQ(size, 6);
  plat::RegCloseKey(key);
}

TEST_F(Registry, EnumeratesInCreationOrder) {
  RegKey key = nullptr;
  ASSERT_EQ(plat::RegCreateKey("List", &key), plat::kRegSuccess);
  for (const char* name : {"charlie", "alpha", "Bravo"}) ASSERT_EQ(plat::RegSetValue(key, name, "x"), 0);
  // Deleting alpha and setting it again moves it from index 1 to the end, which gives charlie,
  // Bravo, alpha at 0 to 2. Index 3 is therefore the first past the end below.
  ASSERT_EQ(plat::RegDeleteKey(key, "alpha"), plat::kRegSuccess);
  ASSERT_EQ(plat::RegSetValue(key, "alpha", "again"), plat::kRegSuccess);
  EXPECT_EQ(Names(key), (std::vector<std::string>{"charlie", "Bravo", "alpha"}));

  char name[8];
  memset(name, 'x', sizeof name);
  EXPECT_EQ(plat::RegEnumKey(key, 3, name, sizeof name), plat::kRegNoMoreItems);
  EXPECT_EQ(name[0], 'x');  // the end writes nothing
  EXPECT_EQ(plat::RegEnumKey(key, 0, name, 7), plat::kRegMoreData);  // "charlie" needs 8
  EXPECT_EQ(name[0], '\0');
  EXPECT_EQ(plat::RegEnumKey(key, 0, name, 8), plat::kRegSuccess);
  EXPECT_STREQ(name, "charlie");
  plat::RegCloseKey(key);
}

TEST_F(Registry, DeleteRemovesTheSubtreeAndStaleHandlesSeeNotFound) {
  RegKey drivers = nullptr, inner = nullptr, root = nullptr;
  ASSERT_EQ(plat::RegCreateKey("Server\\LogDrivers", &drivers), plat::kRegSuccess);
  ASSERT_EQ(plat::RegSetValue(drivers, "One\\Deep\\Deeper", "x"), plat::kRegSuccess);
  ASSERT_EQ(plat::RegSetValue(drivers, "Two", "y"), plat::kRegSuccess);
  ASSERT_EQ(plat::RegOpenKey("Server\\LogDrivers\\One\\Deep", &inner), plat::kRegSuccess);
  ASSERT_EQ(plat::RegOpenKey(nullptr, &root), plat::kRegSuccess);

  ASSERT_EQ(plat::RegDeleteKey(drivers, "ONE"), plat::kRegSuccess);
  EXPECT_EQ(Names(drivers), std::vector<std::string>{"Two"});
  char name[64];
  int rc = 0;
  EXPECT_EQ(Query(inner, nullptr, &rc), "<error>");
  EXPECT_EQ(rc, plat::kRegNotFound);
  EXPECT_EQ(plat::RegEnumKey(inner, 0, name, sizeof name), plat::kRegNotFound);
  // Missing keys are created only below the handle's own key. If the handle's path were rebuilt as
  // well, a stale handle would bring a deleted subtree back.
  EXPECT_EQ(plat::RegSetValue(inner, "Deeper", "z"), plat::kRegNotFound);
  EXPECT_EQ(plat::RegDeleteKey(inner, "Deeper"), plat::kRegNotFound);
  EXPECT_EQ(plat::RegDeleteKey(drivers, "One"), plat::kRegNotFound);
  // Released first because the next call reuses the variable. The failed open must then overwrite
  // the old pointer with null, so that no released handle is left in it.
  plat::RegCloseKey(inner);
  EXPECT_EQ(plat::RegOpenKey("Server\\LogDrivers\\One", &inner), plat::kRegNotFound);
  EXPECT_EQ(inner, nullptr);

  // A handle names a path, so it serves again once the key is re-created.
  RegKey recreated = nullptr;
  // Opened while the key still exists. After the delete and the new create it reads the "3"
  // written through drivers, although neither handle was opened on the new key.
  ASSERT_EQ(plat::RegOpenKey("Server\\LogDrivers", &recreated), plat::kRegSuccess);
  EXPECT_EQ(plat::RegDeleteKey(root, "Server"), plat::kRegSuccess);
  EXPECT_EQ(plat::RegSetValue(drivers, "Two", "y"), plat::kRegNotFound);
  RegKey made = nullptr;
  ASSERT_EQ(plat::RegCreateKey("Server\\LogDrivers", &made), plat::kRegSuccess);
  EXPECT_EQ(plat::RegSetValue(drivers, "Three", "3"), plat::kRegSuccess);
  EXPECT_EQ(Query(recreated, "three"), "3");

  EXPECT_EQ(plat::RegDeleteKey(root, ""), plat::kRegError);  // the root stays
  EXPECT_EQ(plat::RegDeleteKey(made, nullptr), plat::kRegSuccess);  // a key deletes itself
  EXPECT_EQ(Query(drivers, "Three", &rc), "<error>");
  for (RegKey k : {drivers, root, recreated, made}) plat::RegCloseKey(k);
}

TEST_F(Registry, BadArgumentsGiveErrors) {
  RegKey key = nullptr;
  char buffer[16];
  int32_t size = sizeof buffer;
  EXPECT_EQ(plat::RegOpenKey("", nullptr), plat::kRegError);
  EXPECT_EQ(plat::RegCreateKey("A", nullptr), plat::kRegError);
  EXPECT_EQ(plat::RegQueryValue(nullptr, "A", buffer, &size), plat::kRegError);
  EXPECT_EQ(plat::RegSetValue(nullptr, "A", "v"), plat::kRegError);
  EXPECT_EQ(plat::RegEnumKey(nullptr, 0, buffer, sizeof buffer), plat::kRegError);
  EXPECT_EQ(plat::RegDeleteKey(nullptr, "A"), plat::kRegError);
  plat::RegCloseKey(nullptr);

  ASSERT_EQ(plat::RegCreateKey("A", &key), plat::kRegSuccess);
  EXPECT_EQ(plat::RegQueryValue(key, nullptr, buffer, nullptr), plat::kRegError);
  EXPECT_EQ(plat::RegSetValue(key, "B", nullptr), plat::kRegError);
  EXPECT_EQ(plat::RegEnumKey(key, 0, nullptr, 10), plat::kRegError);
  plat::RegCloseKey(key);
}

TEST_F(Registry, FileAndFolderArePrivateToTheUser) {
  // A zero umask takes nothing away from the modes the library asks for. Under 022 a file
  // requested as 0666 would show 0644; here the requested bits show unchanged.
  const mode_t saved = umask(0);
  RegKey key = nullptr;
  // EXPECT and not ASSERT: a fatal failure would return before umask(saved), and later tests in
  // the process would run with the zero mask.
  EXPECT_EQ(plat::RegCreateKey("Software", &key), plat::kRegSuccess);
  umask(saved);
  plat::RegCloseKey(key);
  struct stat st;
  ASSERT_EQ(stat(m_file.c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 07777, 0600u);
  ASSERT_EQ(stat((m_dir + "/config").c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 07777, 0700u);
  ASSERT_EQ(stat((m_file + ".lock").c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 07777, 0600u);

  // A file made by someone else with wider access is narrowed by the next write.
  ASSERT_EQ(chmod(m_file.c_str(), 0666), 0);
  ASSERT_EQ(plat::RegCreateKey("Other", &key), plat::kRegSuccess);
  plat::RegCloseKey(key);
  ASSERT_EQ(stat(m_file.c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 07777, 0600u);
}

TEST_F(Registry, DamagedFileIsReportedAndNeverOverwritten) {
  RegKey key = nullptr;
  ASSERT_EQ(plat::RegCreateKey("Seed", &key), plat::kRegSuccess);  // makes the folder
  plat::RegCloseKey(key);
  // Each text breaks a rule of the line format: a version 1 header, K lines with depth and name,
  // at most one V line for a key, and % with two hex digits for an encoded byte. For example, K 3
  // after K 1 has no key at depth 2 to hang from.
  const char* damaged[] = {
      "not a registry\n",
      "ARBOR-REGISTRY 2\nK 1 A\n",
      "ARBOR-REGISTRY 1\nK 2 A\n",              // no parent at depth 1
      "ARBOR-REGISTRY 1\nK 1 A\nK 3 B\n",       // skips a depth
      "ARBOR-REGISTRY 1\nK 1 A\nK 1 a\n",       // the same key twice
      "ARBOR-REGISTRY 1\nK 1 A\nV x\nV y\n",    // two values
      "ARBOR-REGISTRY 1\nK 1 bad %G1\n",
      "ARBOR-REGISTRY 1\nK 1 zero %00\n",
      "ARBOR-REGISTRY 1\nK 1 cut %4\n",
      "ARBOR-REGISTRY 1\nK 1 \n",               // empty name
      "ARBOR-REGISTRY 1\nK 1 a\\b\n",           // separator inside a name
      "ARBOR-REGISTRY 1\nK x A\n",
      "ARBOR-REGISTRY 1\nX 1 A\n",
      "ARBOR-REGISTRY 1\nK 1 A\x01\n",          // raw control byte
  };
  for (const char* text : damaged) {
    SCOPED_TRACE(text);
    WriteFile(m_file, text);
    RegKey opened = nullptr;
    // Several texts do hold a well-formed key A, yet opening it gives kRegError: nothing is served
    // from the good part of a damaged file.
    EXPECT_EQ(plat::RegOpenKey("A", &opened), plat::kRegError);
    EXPECT_EQ(opened, nullptr);
    // Creating a key would normally rewrite the file, so this is the call that could destroy the
    // damaged text.
    EXPECT_EQ(plat::RegCreateKey("New", &opened), plat::kRegError);
    EXPECT_EQ(ReadFile(m_file), text);
  }
  // A file that was created but never written is an empty database.
  WriteFile(m_file, "");
  RegKey root = nullptr;
  ASSERT_EQ(plat::RegOpenKey("", &root), plat::kRegSuccess);
  EXPECT_TRUE(Names(root).empty());
  plat::RegCloseKey(root);
}

// A change replaces the whole file, so two writers starting from the same old state would drop
// each other's values unless reading and writing share one lock. Six processes with 30 values each
// must leave all 180.
TEST_F(Registry, ConcurrentWritersFromSeveralProcessesLoseNothing) {
  constexpr int kProcesses = 6, kWrites = 30;
  RegKey key = nullptr;
  ASSERT_EQ(plat::RegCreateKey("Shared", &key), plat::kRegSuccess);
  std::vector<pid_t> children;
  for (int p = 0; p < kProcesses; ++p) {
    const pid_t child = fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
      // Counted and passed on through the exit status, because assertions recorded in a forked
      // child would not reach the parent's test result.
      int failures = 0;
      for (int i = 0; i < kWrites; ++i) {
        RegKey mine = nullptr;
        const std::string path = "Shared\\P" + std::to_string(p);
        // If this fails, mine stays null; the set below then fails on the null handle and the
        // close ignores it, so no early exit is needed.
        failures += plat::RegCreateKey(path.c_str(), &mine) != plat::kRegSuccess;
        const std::string name = "W" + std::to_string(i);
        // The number differs for every pair because i stays below 1000: process 3 writes 3007 as
        // its W7. A value stored under the wrong key is thus noticed.
        failures += plat::RegSetValue(mine, name.c_str(), std::to_string(p * 1000 + i).c_str()) !=
                    plat::kRegSuccess;
        plat::RegCloseKey(mine);
      }
      // Ends the child without running destructors, so it neither goes on into the parent's part
      // of the test nor tears down the fixture the parent still uses.
      _exit(failures ? 1 : 0);
    }
    children.push_back(child);
  }
  for (pid_t child : children) {
    int status = 0;
    ASSERT_EQ(waitpid(child, &status, 0), child);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
  }
  for (int p = 0; p < kProcesses; ++p) {
    for (int i = 0; i < kWrites; ++i) {
      const std::string path = "P" + std::to_string(p) + "\\W" + std::to_string(i);
      EXPECT_EQ(Query(key, path.c_str()), std::to_string(p * 1000 + i)) << path;
    }
  }
  plat::RegCloseKey(key);
}

TEST(RegistryLocation, FollowsTheEnvironment) {
  arbortest::ScratchFolder home("plat-registry-home", nullptr);
  const std::string dir = home.Dir();
  const char* savedHome = getenv("HOME");
  // Copied because the setenv calls below may change or release the text that getenv returned.
  const std::string homeBefore = savedHome ? savedHome : "";
  struct Case {
    const char* registry;  // ARBOR_REGISTRY, null: unset
    const char* config;    // XDG_CONFIG_HOME, null: unset
    std::string expected;
  } cases[] = {
      {"explicit/registry", "xdg", dir + "/explicit/registry"},
      {nullptr, "xdg", dir + "/xdg/arbor/registry"},
      {nullptr, nullptr, dir + "/.config/arbor/registry"},
      {nullptr, "relative/ignored", dir + "/.config/arbor/registry"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.expected);
    setenv("HOME", dir.c_str(), 1);
    const std::string registry = c.registry ? dir + "/" + c.registry : "";
    // A config starting with r is passed on as it stands, which keeps "relative/ignored" relative;
    // "xdg" becomes a folder below dir. A new case must mind that first letter.
    const std::string config = c.config && c.config[0] != 'r' ? dir + "/" + c.config : c.config ? c.config : "";
    if (c.registry) setenv("ARBOR_REGISTRY", registry.c_str(), 1); else unsetenv("ARBOR_REGISTRY");
    if (c.config) setenv("XDG_CONFIG_HOME", config.c_str(), 1); else unsetenv("XDG_CONFIG_HOME");
    RegKey key = nullptr;
    // The expected file changes between cases within one process, so the location cannot be
    // remembered from the first call.
    ASSERT_EQ(plat::RegCreateKey("Where", &key), plat::kRegSuccess);
    plat::RegCloseKey(key);
    EXPECT_EQ(access(c.expected.c_str(), R_OK), 0);
    // The third and fourth cases expect the same path. Without this removal the fourth could pass
    // on the file left by the third.
    unlink(c.expected.c_str());
  }
  unsetenv("ARBOR_REGISTRY");
  unsetenv("XDG_CONFIG_HOME");
  if (savedHome) setenv("HOME", homeBefore.c_str(), 1);
}

}  // namespace

namespace {

TEST_F(Registry, SubKeysOpenBelowAKeyAndANullPathGivesASecondHandle) {
  RegKey tools = nullptr, sub = nullptr, again = nullptr, missing = nullptr;
  ASSERT_EQ(plat::RegCreateKey("Software\\Tools", &tools), plat::kRegSuccess);
  EXPECT_EQ(plat::RegOpenSubKey(tools, "Reader\\Options", &missing), plat::kRegNotFound);
  EXPECT_EQ(missing, nullptr);
  ASSERT_EQ(plat::RegCreateSubKey(tools, "Reader\\Options", &sub), plat::kRegSuccess);
  ASSERT_EQ(plat::RegSetValue(sub, nullptr, "opts"), plat::kRegSuccess);
  EXPECT_EQ(Query(tools, "reader\\options"), "opts");

  ASSERT_EQ(plat::RegOpenSubKey(tools, nullptr, &again), plat::kRegSuccess);
  ASSERT_NE(again, tools);
  plat::RegCloseKey(tools);  // the second handle lives on alone
  EXPECT_EQ(Query(again, "Reader\\Options"), "opts");
  EXPECT_EQ(Names(again), std::vector<std::string>{"Reader"});

  // A key deleted meanwhile opens and creates nothing below it.
  RegKey root = nullptr;
  ASSERT_EQ(plat::RegOpenKey(nullptr, &root), plat::kRegSuccess);
  ASSERT_EQ(plat::RegDeleteKey(root, "Software"), plat::kRegSuccess);
  // The handle again names Software\Tools, which went with Software. Creation starts below that
  // key and does not rebuild it, hence kRegNotFound.
  EXPECT_EQ(plat::RegCreateSubKey(again, "New", &missing), plat::kRegNotFound);
  // A null path asks for nothing below the key, but the key itself must still exist.
  EXPECT_EQ(plat::RegOpenSubKey(again, nullptr, &missing), plat::kRegNotFound);
  EXPECT_EQ(plat::RegOpenSubKey(nullptr, "X", &missing), plat::kRegError);
  EXPECT_EQ(plat::RegCreateSubKey(root, "X", nullptr), plat::kRegError);
  for (RegKey k : {sub, again, root}) plat::RegCloseKey(k);
}

}  // namespace
