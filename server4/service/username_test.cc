/*
 * Checks the order in which the name sources are tried and how the name is cut, with a fake
 * network procedure whose answers and recorded calls sit in the global g_net. The first test
 * refills g_net for each case of its table and calls UserNameFrom directly; the second goes
 * through GetUserNameForPath and varies the size of the caller's buffer.
 */
#include "server4/service/username.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "platform/testing/scratch.h"
#include "shared/options.h"

namespace {

// What the stand-in network library answers, and what it was asked.
struct Net {
  const char* forPath = nullptr;  // null: fails
  const char* anyNetwork = nullptr;
  uint32_t sizes[2] = {};
  int calls = 0;
} g_net;

int16_t FakeGetUser(const char* path, char* buffer, uint32_t size) {
  // After g_net is refilled, the first call lands in slot 0, so sizes[0] is the size asked with
  // the path.
  g_net.sizes[g_net.calls++ % 2] = size;
  const char* answer = path ? g_net.forPath : g_net.anyNetwork;
  if (answer == nullptr) return -1;
  std::strncpy(buffer, answer, size - 1);
  buffer[size - 1] = 0;
  return buffer[0] ? 0 : -1;
}

TEST(UserName, FoundFromThePathThenAnyNetworkThenTheOptionThenUnknown) {
  // Longer than the field but shorter than the 128 characters of the second ask, so the fake
  // returns all 100 and the cut to 27 happens in the copy to out.
  const std::string longName(100, 'n');
  struct Case {
    const char* forPath;
    const char* anyNetwork;
    const char* option;  // null: none written
    std::string expected;
  } cases[] = {
      {"alice", "bob", "carol", "alice"},
      {nullptr, "bob", "carol", "bob"},
      {"", "bob", nullptr, "bob"},
      {nullptr, longName.c_str(), nullptr, std::string(27, 'n')},
      {nullptr, nullptr, "carol", "carol"},
      {nullptr, "", "", "Unknown"},
      {nullptr, nullptr, nullptr, "Unknown"},
  };
  for (const Case& c : cases) {
    arbortest::ScratchFolder folder{"arbor-user"};
    if (c.option) {
      ASSERT_TRUE(WriteOption(3, "Software\\Arbor\\4s", "UserName", c.option));
    }
    g_net = Net{c.forPath, c.anyNetwork};
    // The spare characters past the field keep their 'x' unless a copy or its terminator runs
    // over.
    char out[kCorpusUserNameSize + 4];
    std::memset(out, 'x', sizeof out);
    UserNameFrom(&FakeGetUser, "/some/corpus.crp", out);
    EXPECT_EQ(std::string(out), c.expected);
    EXPECT_EQ(out[kCorpusUserNameSize], 'x') << "written past the user-name field";
    EXPECT_EQ(g_net.sizes[0], kCorpusUserNameSize);
    if (c.expected == "Unknown") {
      char option[32];
      uint32_t size = sizeof option;
      ASSERT_TRUE(ReadOption(3, "Software\\Arbor\\4s", "UserName", option, &size));
      EXPECT_STREQ(option, "Unknown") << "the fallback is not written back";
    }
  }
  arbortest::ScratchFolder folder{"arbor-user"};
  char out[kCorpusUserNameSize];
  // With a null procedure both network asks fail without a call.
  UserNameFrom(nullptr, "/x", out);
  EXPECT_STREQ(out, "Unknown");
}

}  // namespace

namespace {

TEST(UserName, IsCutToTheCallersBuffer) {
  arbortest::ScratchFolder folder{"arbor-user"};
  ASSERT_TRUE(WriteOption(3, "Software\\Arbor\\4s", "UserName", std::string(40, 'u').c_str()));
  struct Case {
    unsigned long size;
    // Size 1 has room for the terminator alone; 200 still gives 27, the limit of the name field.
    size_t length;
  } const cases[] = {{1, 0}, {5, 4}, {28, 27}, {200, 27}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.size);
    char out[256];
    std::memset(out, 'x', sizeof out);
    GetUserNameForPath("/nowhere/A.CRP", out, c.size);
    EXPECT_EQ(std::string(out), std::string(c.length, 'u'));
  }
}

}  // namespace
