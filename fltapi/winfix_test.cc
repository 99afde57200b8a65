/*
 * Runs the registry layer against the platform database in a scratch folder. Each test starts with
 * an open handle on Software\Test and ends by closing it, so a test must leave m_key open. Set and
 * Get wrap the value calls, and the tests go through naming, enumeration, and the life of handles
 * from opening to refusal after the close.
 */
#include "fltapi/winfix.h"

#include <cstdlib>
#include <cstring>
#include <string>

#include <gtest/gtest.h>

#include "platform/registry.h"
#include "platform/testing/scratch.h"

namespace {

// Points the database at a scratch file.
class WinFix : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_EQ(WINFIX_RegCreateKeyA(CRPFLT_HKEY_CLASSES_ROOT, "Software\\Test", &m_key), 0);
  }
  void TearDown() override { EXPECT_EQ(WINFIX_RegCloseKey(m_key), 0); }

  // A failure comes back as its code in angle brackets, such as "<2>", so a single comparison can
  // expect either a text or an error.
  static std::string Get(HKEY key, const char* name, int32_t* rc = nullptr) {
    char buffer[256];
    uint32_t size = sizeof buffer, type = 0;
    const int32_t result =
        WINFIX_RegQueryValueExA(key, name, nullptr, &type, reinterpret_cast<uint8_t*>(buffer), &size);
    if (rc) *rc = result;
    if (result != 0) return "<" + std::to_string(result) + ">";
    EXPECT_EQ(type, REG_SZ);
    // The reported size counts the terminator: 4 for "one", and 1 for an empty text.
    EXPECT_EQ(size, strlen(buffer) + 1);
    return buffer;
  }
  static int32_t Set(HKEY key, const char* name, const char* value) {
    return WINFIX_RegSetValueExA(key, name, 0, REG_SZ, reinterpret_cast<const uint8_t*>(value),
                                 static_cast<uint32_t>(strlen(value) + 1));
  }

  // Constructed with the fixture, so it is in place before SetUp creates the first key.
  arbortest::ScratchFolder m_scratch{"flt-winfix"};
  HKEY m_key = nullptr;
};

TEST_F(WinFix, NamedValuesAreSubkeysWithBlanksStoredAsUnderscores) {
  // Long names are covered with and without a blank: 130 characters, and 141 with the blank in the
  // middle.
  const std::string longName(130, 'n');
  const std::string longBlanks = std::string(70, 'a') + " " + std::string(70, 'b');
  struct Case {
    std::string name, value, stored;
  } cases[] = {{"My Key", "one", "My_Key"},
               {longName, "long", longName},
               {longBlanks, "blanks", std::string(70, 'a') + "_" + std::string(70, 'b')},
               {"Plain", "", "Plain"}};
  for (const Case& c : cases) {
    ASSERT_EQ(Set(m_key, c.name.c_str(), c.value.c_str()), 0) << c.name;
    EXPECT_EQ(Get(m_key, c.name.c_str()), c.value) << c.name;
    // The stored spelling has no blanks left to convert, so it must reach the same value as the
    // name given.
    EXPECT_EQ(Get(m_key, c.stored.c_str()), c.value) << c.name;
  }
  // Enumerating yields the stored names with their values.
  for (uint32_t i = 0; i < 4; ++i) {
    char name[200], data[64];
    uint32_t nameSize = sizeof name, dataSize = sizeof data, type = 0;
    // Comparing with cases[i] relies on subkeys being enumerated in the order they were created.
    ASSERT_EQ(WINFIX_RegEnumValueA(m_key, i, name, &nameSize, nullptr, &type,
                                   reinterpret_cast<uint8_t*>(data), &dataSize),
              0);
    EXPECT_EQ(name, cases[i].stored);
    EXPECT_EQ(nameSize, cases[i].stored.size());
    EXPECT_EQ(data, cases[i].value);
    EXPECT_EQ(dataSize, cases[i].value.size() + 1);
    EXPECT_EQ(type, REG_SZ);
    char key[200];
    ASSERT_EQ(WINFIX_RegEnumKeyA(m_key, i, key, sizeof key), 0);
    EXPECT_EQ(key, cases[i].stored);
  }
  // A read without a data buffer reports the value's size.
  char name[200];
  uint32_t nameSize = sizeof name, dataSize = 0;
  ASSERT_EQ(WINFIX_RegEnumValueA(m_key, 0, name, &nameSize, nullptr, nullptr, nullptr, &dataSize), 0);
  // The first subkey holds "one", three characters and the terminator.
  EXPECT_EQ(dataSize, 4u);

  // The default value of the key itself, and of a subkey path.
  ASSERT_EQ(Set(m_key, nullptr, "own"), 0);
  // Written with a null name and read with an empty one: both mean the key's own value.
  EXPECT_EQ(Get(m_key, ""), "own");
  char text[16];
  int32_t size = sizeof text;
  ASSERT_EQ(WINFIX_RegQueryValueA(CRPFLT_HKEY_CLASSES_ROOT, "Software\\Test\\My Key", text, &size), 0);
  EXPECT_STREQ(text, "one");
  // Two bytes cannot hold "one", so the call fails but still reports the 4 bytes needed.
  size = 2;
  EXPECT_EQ(WINFIX_RegQueryValueA(m_key, "My Key", text, &size), plat::kRegMoreData);
  EXPECT_EQ(size, 4);
  int32_t rc = 0;
  EXPECT_EQ(Get(m_key, "Missing", &rc), "<2>");
  EXPECT_EQ(rc, plat::kRegNotFound);
}

TEST_F(WinFix, EnumerationPastTheEndAnswersItsOwnResultAndWritesNothing) {
  ASSERT_EQ(Set(m_key, "Only", "v"), 0);
  char name[16], data[16];
  // The '#' filling and the type 77 are markers: any write by the failing call would change them.
  memset(name, '#', sizeof name);
  memset(data, '#', sizeof data);
  uint32_t nameSize = sizeof name, dataSize = sizeof data, type = 77;
  // The key has one subkey, at index 0, so index 1 is the first past the end.
  EXPECT_EQ(WINFIX_RegEnumValueA(m_key, 1, name, &nameSize, nullptr, &type,
                                 reinterpret_cast<uint8_t*>(data), &dataSize),
            plat::kRegNoMoreItems);
  EXPECT_EQ(name[0], '#');
  EXPECT_EQ(data[0], '#');
  EXPECT_EQ(nameSize, sizeof name);
  EXPECT_EQ(dataSize, sizeof data);
  EXPECT_EQ(type, 77u);
  EXPECT_EQ(WINFIX_RegEnumKeyA(m_key, 1, name, sizeof name), plat::kRegNoMoreItems);
  EXPECT_EQ(name[0], '#');
}

TEST_F(WinFix, KeysOpenTwiceDeleteWithTheirSubtreeAndStaleHandlesAreRefused) {
  HKEY second = nullptr, deep = nullptr, missing = nullptr;
  ASSERT_EQ(WINFIX_RegOpenKeyA(m_key, nullptr, &second), 0);
  ASSERT_NE(second, nullptr);
  // Each open makes a record of its own, so two handles on one key differ and are closed
  // separately.
  EXPECT_NE(second, m_key);
  ASSERT_EQ(WINFIX_RegCreateKeyA(second, "Tool A\\Options", &deep), 0);
  ASSERT_EQ(Set(deep, "Mode", "x"), 0);
  EXPECT_EQ(Get(m_key, "Tool A\\Options\\Mode"), "x");
  EXPECT_EQ(WINFIX_RegOpenKeyA(m_key, "Tool B", &missing), plat::kRegNotFound);
  EXPECT_EQ(missing, nullptr);

  ASSERT_EQ(WINFIX_RegDeleteKeyA(second, "Tool A"), 0);
  // The blank was stored as an underscore, so the converted spelling must be gone too, along with
  // the subkey below it.
  EXPECT_EQ(WINFIX_RegOpenKeyA(m_key, "Tool_A\\Options", &missing), plat::kRegNotFound);
  // deep is still in the table of open keys, so the call reaches the platform and answers not
  // found instead of the refusal a closed handle gets. It also still has to be closed.
  EXPECT_EQ(Get(deep, "Mode"), "<2>");
  EXPECT_EQ(WINFIX_RegCloseKey(deep), 0);
  EXPECT_EQ(WINFIX_RegCloseKey(second), 0);

  // A closed handle, or one never made here, is an error, not a crash.
  EXPECT_EQ(WINFIX_RegCloseKey(second), plat::kRegError);
  EXPECT_EQ(Set(second, "A", "b"), plat::kRegError);
  int local = 0;
  // The address of a local variable was never entered in the table, so it must be refused without
  // being read as a record.
  HKEY bogus = reinterpret_cast<HKEY>(&local);
  EXPECT_EQ(WINFIX_RegOpenKeyA(bogus, nullptr, &missing), plat::kRegError);
  EXPECT_EQ(WINFIX_RegEnumKeyA(bogus, 0, reinterpret_cast<char*>(&local), 1), plat::kRegError);
  EXPECT_EQ(WINFIX_RegCloseKey(CRPFLT_HKEY_CLASSES_ROOT), 0);
  EXPECT_EQ(WINFIX_RegCreateKeyA(m_key, "X", nullptr), plat::kRegError);
  // The platform key behind a handle.
  bool closeAfter = false;
  plat::RegKey root = WINFIX_PlatformKey(CRPFLT_HKEY_CLASSES_ROOT, &closeAfter);
  ASSERT_NE(root, nullptr);
  EXPECT_TRUE(closeAfter);
  char text[16];
  int32_t length = sizeof text;
  ASSERT_EQ(Set(m_key, "V", "w"), 0);
  EXPECT_EQ(plat::RegQueryValue(root, "Software\\Test\\V", text, &length), plat::kRegSuccess);
  EXPECT_STREQ(text, "w");
  plat::RegCloseKey(root);
  // This platform key belongs to m_key, so it is not closed here; TearDown closes it through the
  // handle.
  plat::RegKey own = WINFIX_PlatformKey(m_key, &closeAfter);
  EXPECT_FALSE(closeAfter);
  length = sizeof text;
  EXPECT_EQ(plat::RegQueryValue(own, "V", text, &length), plat::kRegSuccess);
  EXPECT_EQ(WINFIX_PlatformKey(second, &closeAfter), nullptr);
  EXPECT_EQ(WINFIX_PlatformKey(CRPFLT_HKEY_CLASSES_ROOT, nullptr), nullptr);
  char scratch[4];
  // Seven characters and a terminator do not fit into 4 bytes, while "a b" fills them exactly.
  EXPECT_FALSE(XvtRegString("a b c d", scratch, sizeof scratch));
  EXPECT_TRUE(XvtRegString("a b", scratch, sizeof scratch));
  EXPECT_STREQ(scratch, "a_b");
}

}  // namespace
