// The security messages through AEMETHOD on the fixture's sample corpus of
// every version: privileges of users and groups (the default user for an
// unknown one), listings of users or groups, memberships, and the change
// of a connection's user with its password checked.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "server3/engine/corpusmanager.h"
#include "server3/engine/handlers.h"
#include "server3/engine/handlers_testutil.h"
#include "server3/storage/storageerrors.h"

namespace v3 {
namespace {

using v3test::Listed;

constexpr uint16_t kGroup = 1, kUser = 2;
constexpr uint32_t kAll = 0xFFFFFFFFu;

// Sends the messages over the connection of the sample fixture, once for each version. The helpers
// hide the callbacks and return the listed names in the order in which they were reported.
class SecurityMessages : public v3test::SampleCorpusTest {
 protected:
  // Asks the engine itself for the current user, so a test sees the state of the connection and
  // not just the answer to the change message.
  std::string WhoAmI() {
    char name[64] = {};
    AEMSG_WHOAMI m{};
    m.buffer = name;
    SendOk(0xB05, 18, m);
    return name;
  }
  std::vector<std::string> Names(const char* start, const char* pattern, uint16_t kind,
                                 uint16_t direction) {
    Listed listed;
    AEMSG_SECURITYNAMELIST m{};
    m.start = start;
    m.pattern = pattern;
    m.kind = kind;
    m.direction = direction;
    // The callback is a plain function pointer, so the lambda may capture nothing and gets the
    // collecting object through data.
    m.proc = [](const char* name, uint16_t isGroup, int16_t index, void* data) -> uint16_t {
      return static_cast<Listed*>(data)->Add(name, index, isGroup);
    };
    m.data = &listed;
    SendOk(0x903, 34, m);
    return listed.names;
  }
  // The kind is that of the named item; the names that come back are of the other kind.
  std::vector<std::string> Members(const char* name, uint16_t kind) {
    Listed listed;
    AEMSG_SECURITYMEMBERSHIP m{};
    m.name = name;
    m.kind = kind;
    m.proc = [](const char* n, uint16_t isGroup, int16_t index, void* data) -> uint16_t {
      return static_cast<Listed*>(data)->Add(n, index, isGroup);
    };
    m.data = &listed;
    SendOk(0x908, 26, m);
    return listed.names;
  }
};

using Words = std::vector<std::string>;

TEST_P(SecurityMessages, PrivilegesOfUsersAndGroups) {
  // A row with code 0 expects success. Reader shows the union of two groups, 0x4 and 0x10 giving
  // 0x14, and its second row that case does not matter. Admin exists as a user only, so asking for
  // a group of that name fails.
  const struct {
    const char* name;
    uint16_t kind;
    uint16_t code;
    uint16_t place;
    uint32_t privileges, groups;
    uint16_t status;
  } cases[] = {
      {"Reader", kUser, 0, 0, 0x2, 0x4 | 0x10, 0},  // in both groups: the union of theirs
      {"reader", kUser, 0, 0, 0x2, 0x14, 0},
      {"Admin", kUser, 0, 0, kAll, 0x4, 0},
      {"Staff", kGroup, 0, 0, 0x4, 0, 0},
      {"users", kUser, 0, 0, kAll, 0, 0},
      {"Stranger", kUser, 0, 0, kAll, 0, 1},  // the default user answers
      {"Stranger", kGroup, 5, kPlaceSecurityMissing, 0, 0, 0},
      {"Admin", kGroup, 5, kPlaceSecurityMissing, 0, 0, 0},
      {"", kUser, 1, kPlaceSecurityEmptyName, 0, 0, 0},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(testing::Message() << c.name << " kind " << c.kind);
    AEMSG_GLOBALPRIVGET m{};
    m.name = c.name;
    m.kind = c.kind;
    // Filled with a value no row expects, so the zeros in the failing rows prove that the method
    // cleared both fields.
    m.privileges = m.groupPrivileges = 0x5A5A;
    v3test::ExpectFailure(Send(0x900, 26, m), {c.code, c.place});
    EXPECT_EQ(m.privileges, c.privileges);
    EXPECT_EQ(m.groupPrivileges, c.groups);
    EXPECT_EQ(m.head.status, c.status);
  }
}

// The expected order ignores case: "managers" stands between "Admin" and "owner". Neither
// direction may run over into the items of the other kind.
TEST_P(SecurityMessages, UsersAndGroupsAreListedApart) {
  EXPECT_EQ(Names(nullptr, "*", kUser, 1),
            (Words{"Admin", "managers", "owner", "Reader", "users"}));
  EXPECT_EQ(Names(nullptr, "*", kGroup, 1), (Words{"Staff", "Visitors"}));
  EXPECT_EQ(Names("", "*", kGroup, 0), (Words{"Visitors", "Staff"}));
  EXPECT_EQ(Names(nullptr, "*", kUser, 0),
            (Words{"users", "Reader", "owner", "managers", "Admin"}));
  EXPECT_EQ(Names(nullptr, "r*", kUser, 1), (Words{"Reader"}));
  // The start need not be an existing name: from "n" the listing begins at "owner" and leaves out
  // "Admin" and "managers".
  EXPECT_EQ(Names("n", "*", kUser, 1), (Words{"owner", "Reader", "users"}));
}

// The same relation is read from both ends: Reader names Staff and Visitors, and both of these
// name Reader.
TEST_P(SecurityMessages, MembersOfAGroupAndGroupsOfAUser) {
  EXPECT_EQ(Members("Reader", kUser), (Words{"Staff", "Visitors"}));
  EXPECT_EQ(Members("Admin", kUser), (Words{"Staff"}));
  // An existing user without groups is a success with an empty list, unlike the unknown name
  // below, which is an error.
  EXPECT_TRUE(Members("owner", kUser).empty());
  EXPECT_EQ(Members("Staff", kGroup), (Words{"Admin", "Reader"}));
  EXPECT_EQ(Members("Visitors", kGroup), (Words{"Reader"}));
  AEMSG_SECURITYMEMBERSHIP m{};
  m.name = "Nobody";
  m.kind = kUser;
  v3test::ExpectFailure(Send(0x908, 26, m), {5, kPlaceSecurityMembership});
}

TEST_P(SecurityMessages, TheUserOfAConnectionChangesAfterItsPasswordIsChecked) {
  EXPECT_EQ(WhoAmI(), "users");  // "Guest" is no user: the default user was taken
  // The rows run in order on one connection, so the expected user depends on the rows before: the
  // two wrong passwords leave "Reader" from the second row in place, and the empty and null names
  // leave "users" from the row for "Stranger".
  const struct {
    const char* user;
    const char* password;
    uint16_t code;
    uint16_t place;
    uint16_t status;
    const char* now;  // the connection's user afterwards
  } cases[] = {
      {"Admin", "letmein", 0, 0, 0, "Admin"},
      {"Reader", "BOOKS", 0, 0, 0, "Reader"},  // passwords are taken in lower case
      {"Admin", "letme", 3, kPlacePassword, 0, "Reader"},
      {"Admin", "", 3, kPlacePassword, 0, "Reader"},
      {"Stranger", "whatever", 0, 0, 0xBFFE, "users"},  // the default user, without a password
      {"", "letmein", 1, kPlaceSecurityUserChange, 0, "users"},
      {nullptr, "letmein", 1, kPlaceSecurityUserChange, 0, "users"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(testing::Message() << (c.user ? c.user : "(null)") << " / " << c.password);
    // A writable copy, so that a handler changing the text in place would show up in the
    // comparison below. The buffer must hold the longest password of the table with its
    // terminator.
    char password[32];
    std::strcpy(password, c.password);
    AEMSG_USERCHANGE m{};
    m.user = c.user;
    m.password = password;
    v3test::ExpectFailure(Send(0x90A, 20, m), {c.code, c.place});
    EXPECT_EQ(m.head.status, c.status);
    EXPECT_STREQ(password, c.password);  // the caller's text is not changed
    EXPECT_EQ(WhoAmI(), c.now);
  }
}

// A corpus without the built-in users: nobody stands in for an unknown
// user.
class SecurityWithoutDefaultUser : public ::testing::TestWithParam<uint16_t> {};

TEST_P(SecurityWithoutDefaultUser, AnUnknownUserIsRefused) {
  v3test::ScratchFolder folder;
  v3test::Started started(folder);
  v3fixture::CorpusOptions options;
  options.builtin_users = false;
  auto corpus = v3fixture::MinimalCorpus(GetParam(), options);
  // The connection needs a user it can be opened with, since there is no default user to fall back
  // on here.
  corpus->AddUser("Admin", "", kAll, 0);
  v3test::EngineConnection connection(folder, *corpus, "Admin", "");
  ASSERT_EQ(connection.openCode, 0) << v3test::EngineConnection::LastError();
  AEMSG_GLOBALPRIVGET privileges{};
  privileges.name = "Stranger";
  privileges.kind = kUser;
  // The two messages report the same lack differently: the privileges with code 6, the change of
  // user with code 5.
  v3test::ExpectFailure(connection.Send(0x900, 26, privileges), {6, kPlaceSecurityDefaultUser});
  AEMSG_USERCHANGE change{};
  change.user = "Stranger";
  change.password = "";
  v3test::ExpectFailure(connection.Send(0x90A, 20, change), {5, kPlaceSecurityNoUser});
  // The open itself refuses such a user.
  v3test::EngineConnection refused(folder, *corpus, "Stranger", "", "other.crp");
  EXPECT_NE(refused.openCode, 0);
}

// The membership bit a new group would take: the lowest no group holds
// (the sample's two groups hold bits 0 and 1), and none when all are held.
TEST_P(SecurityMessages, ANewGroupTakesTheLowestBitNoGroupHolds) {
  // The second row adds 0x4 and 0x10 to the sample's 0x1 and 0x2, which makes 0x17 and leaves 0x8
  // as the lowest free bit. The third shows that a gap below a taken bit is found: 0x8 is held,
  // but 0x4 is free.
  const struct {
    std::vector<uint32_t> added;  // bits of further groups
    uint32_t free;                // 0: none is left
  } cases[] = {{{}, 0x4}, {{0x4, 0x10}, 0x8}, {{0x8}, 0x4}, {{}, 0}};
  for (size_t i = 0; i < std::size(cases); ++i) {
    SCOPED_TRACE(i);
    auto corpus = v3fixture::SampleCorpus(GetParam());
    std::vector<uint32_t> added = cases[i].added;
    // Fills bits 2 to 31; with bits 0 and 1 of the sample's groups the whole mask is taken.
    if (cases[i].free == 0) {
      for (int bit = 2; bit < 32; ++bit) added.push_back(uint32_t{1} << bit);
    }
    // The bit is part of the name, so the added groups do not collide.
    for (uint32_t bit : added)
      ASSERT_TRUE(corpus->AddSecurityGroup("Group " + std::to_string(bit), 0, bit));
    // The rows share one folder, so each corpus gets a file name of its own, from G0.CRP on.
    v3test::EngineConnection connection(m_folder, *corpus, "Guest", "",
                                        "G" + std::to_string(i) + ".CRP");
    ASSERT_EQ(connection.openCode, 0) << v3test::EngineConnection::LastError();
    // The function is called directly on the manager, because the message for a new group has no
    // method in the table.
    const CorpusManager& manager = *connection.handle->manager;
    if (cases[i].free) {
      EXPECT_EQ(securityGetIndex(manager), cases[i].free);
    } else {
      const CException e = v3test::Raised([&] { securityGetIndex(manager); });
      EXPECT_EQ(e.GetType(), 1);
      EXPECT_EQ(e.GetPosition(), kPlaceSecurityNoFreeBit);
    }
  }
}

// Each parameterised fixture needs its own instantiation for its tests to run with the versions.
INSTANTIATE_TEST_SUITE_P(Versions, SecurityMessages, ::testing::ValuesIn(v3test::kVersions));
INSTANTIATE_TEST_SUITE_P(Versions, SecurityWithoutDefaultUser,
                         ::testing::ValuesIn(v3test::kVersions));

}  // namespace
}  // namespace v3
