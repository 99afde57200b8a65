#include "shared/options.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdlib>
#include <cstring>
#include <string>

#include "platform/testing/scratch.h"

namespace {

// Every test gets a registry file of its own.
class Options : public ::testing::Test {
 protected:
  arbortest::ScratchFolder m_folder{"arbor-options"};
};

TEST(KeyNames, EscapeAndUnescape) {
  struct Case {
    const char* name;
    const char* stored;
  };
  const Case cases[] = {
      {"Max RAM_Usage", "Max_RAM#_Usage"},
      {"a?b*c#", "a#1b#0c##"},
      {"Software\\Arbor\\4s", "Software\\Arbor\\4s"},
  };
  for (const Case& c : cases) {
    char out[256];
    EscapeKeyName(c.name, out, sizeof out);
    EXPECT_STREQ(out, c.stored);
    char back[256];
    UnescapeKeyName(out, back, sizeof back);
    EXPECT_STREQ(back, c.name);
  }
  char out[256];
  UnescapeKeyName("a#zb#", out, sizeof out);
  EXPECT_STREQ(out, "a#b#");  // unknown escape drops its character; a final '#' stays
  char small[5];
  EscapeKeyName("a#b#c", small, sizeof small);
  EXPECT_STREQ(small, "a##");  // stops when fewer than 3 characters of room remain
}

TEST_F(Options, WriteReadEnumerateDelete) {
  const char* path = "Software\\Arbor\\4s\\Server";
  ASSERT_TRUE(WriteOption(3, path, "Max RAM_Usage", "4096"));
  ASSERT_TRUE(WriteOption(3, path, "a?b*c#", "x"));

  char value[16];
  uint32_t size = sizeof value;
  ASSERT_TRUE(ReadOption(3, path, "Max RAM_Usage", value, &size));
  EXPECT_STREQ(value, "4096");
  EXPECT_EQ(size, 4u);
  size = sizeof value;
  EXPECT_FALSE(ReadOption(3, path, "missing", value, &size));
  size = sizeof value;
  EXPECT_FALSE(ReadOption(3, "Software\\Nowhere", "x", value, &size));
  size = 3;
  EXPECT_FALSE(ReadOption(3, path, "Max RAM_Usage", value, &size));  // does not fit

  CRegistryIterator it;
  it.Construct(3, path);
  EXPECT_FALSE(it.IsEmpty());
  std::string names;
  for (;; ++it) {
    char name[128];
    char v[512];
    uint32_t vs = sizeof v;
    if (!it.GetName(name, sizeof name, v, &vs)) break;
    names += std::string(name) + "=" + v + ";";
  }
  EXPECT_NE(names.find("Max RAM_Usage=4096;"), std::string::npos) << names;
  EXPECT_NE(names.find("a?b*c#=x;"), std::string::npos) << names;

  // Deleting an option removes everything below it.
  ASSERT_TRUE(WriteOption(3, "Software\\Arbor\\4s\\Server\\LogDrivers\\one", "deep", "v"));
  ASSERT_TRUE(DeleteOption(3, path, "LogDrivers"));
  size = sizeof value;
  EXPECT_FALSE(ReadOption(3, "Software\\Arbor\\4s\\Server\\LogDrivers\\one", "deep", value, &size));
  EXPECT_FALSE(DeleteOption(3, path, "LogDrivers"));

  CRegistryIterator none;
  none.Construct(3, "Software\\Nowhere");
  EXPECT_TRUE(none.IsEmpty());
  char name[16];
  EXPECT_FALSE(none.GetName(name, sizeof name, nullptr, nullptr));
}

TEST(RandomSeed, MixesNewStateEachTime) {
  unsigned char a[32] = {};
  unsigned char b[32] = {};
  GetRandomNumberSeed(a);
  GetRandomNumberSeed(b);
  EXPECT_NE(std::memcmp(a, b, 32), 0);
}

}  // namespace
