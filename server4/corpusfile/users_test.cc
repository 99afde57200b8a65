// The user table of page 1, presence marks and edit control.
#include <gtest/gtest.h>
#include <pwd.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <cstring>
#include <string>
#include <vector>

#include "platform/file.h"
#include "platform/testing/child.h"
#include "server4/corpusfile/corpusfile_testutil.h"
#include "server4/corpusfile/corpusfileerrors.h"
#include "server4/corpusfile/pageview.h"
#include "shared/testing/raises.h"

namespace {

using namespace corpusfile_test;
using arbortest::Raised;

using CorpusUsers = CorpusTest;

// Who this process is: the name every entry it registers records.
std::string Account() {
  const passwd* entry = getpwuid(geteuid());
  return entry && entry->pw_name[0] ? std::string(entry->pw_name).substr(0, 27)
                                    : "#" + std::to_string(geteuid());
}

const unsigned char* EntryOf(const std::vector<unsigned char>& table, int user) {
  return table.data() + 8 + 32 * user;
}

// Whether another process, opening the file afresh, finds the byte locked.
bool LockedInAnotherProcess(const std::string& path, uint64_t offset) {
  const pid_t child = fork();
  if (child == 0) {
    int fd = -1;
    if (plat::OpenFile(path.c_str(), plat::FileAccess::kRead, plat::FileShare::kDenyNone,
                       plat::FileCreate::kOpenExisting, false, &fd) != 0) {
      _exit(2);
    }
    bool locked = false;
    if (plat::TestRange(fd, offset, 1, &locked) != 0) _exit(3);
    _exit(locked ? 0 : 1);
  }
  int status = 0;
  waitpid(child, &status, 0);
  EXPECT_TRUE(WIFEXITED(status));
  EXPECT_LT(WEXITSTATUS(status), 2) << "the child could not look";
  return WIFEXITED(status) && WEXITSTATUS(status) == 0;
}

// The first user of a new file: its entry, its mark as another process sees
// it, the empty queue; and the table after it goes.
TEST_F(CorpusUsers, TheFirstUserAndItsPresenceMark) {
  const std::string path = NewCorpus();
  auto table = UserTable(path);
  EXPECT_EQ(table[40], 1);
  EXPECT_EQ(table[41], 1);
  for (int user = 2; user <= 125; ++user) EXPECT_EQ(EntryOf(table, user)[4], 0) << user;

  CPageFileView* view = Open(path);
  const uint16_t user = view->registerUser("alice");
  EXPECT_EQ(user, 2);
  table = UserTable(path);
  const unsigned char expected[] = {0x00, 0x00, 0xFF, 0x01};
  EXPECT_EQ(std::memcmp(table.data() + 72, expected, sizeof expected), 0);
  EXPECT_EQ(std::string(reinterpret_cast<const char*>(table.data() + 76)), Account());
  EXPECT_TRUE(LockedInAnotherProcess(path, kPresenceByte + 2));
  EXPECT_FALSE(LockedInAnotherProcess(path, kPresenceByte + 3));
  EXPECT_TRUE(view->IsUserConnected(2));
  EXPECT_EQ(view->countConnections(0, 0), 1);
  EXPECT_EQ(view->countConnections(1, 0), 0);

  view->unRegisterUser(user);
  table = UserTable(path);
  const unsigned char freed[] = {0x00, 0x00, 0xFF, 0x00, 0x00};
  EXPECT_EQ(std::memcmp(table.data() + 72, freed, sizeof freed), 0);
  EXPECT_FALSE(LockedInAnotherProcess(path, kPresenceByte + 2));
  view->Disconnect(kCrpOpenShared);
}

TEST_F(CorpusUsers, The125thRegistrationFindsNoRoom) {
  const std::string path = NewCorpus();
  CPageFileView* view = Open(path);
  std::vector<uint16_t> users;
  for (int i = 0; i < 124; ++i) users.push_back(view->registerUser(("u" + std::to_string(i)).c_str()));
  EXPECT_EQ(users.front(), 2);
  EXPECT_EQ(users.back(), 125);
  const CException e = Raised([&] { view->registerUser("one too many"); });
  EXPECT_EQ(e.GetType(), 1);
  EXPECT_EQ(e.GetPosition(), kPlaceUsersFull);
  EXPECT_NE(std::strstr(e.GetMessage(), "124"), nullptr) << e.GetMessage();
  // A freed entry is taken again first.
  view->unRegisterUser(40);
  EXPECT_EQ(view->registerUser("again"), 40);
  for (int user = 2; user <= 125; ++user) view->unRegisterUser(static_cast<uint16_t>(user));
  EXPECT_EQ(view->countConnections(0, 0), 0);
  view->Disconnect(kCrpOpenShared);
}

// Edit control: granted at once on an empty queue; a second user waits for
// the time-out and is refused, naming the holder, and leaves the queue; the
// queue is empty again when the holder lets go.
TEST_F(CorpusUsers, ASecondUserWaitsThenIsRefusedNamingTheHolder) {
  const std::string path = NewCorpus();
  CPageFileView* view = Open(path);
  const uint16_t alice = view->registerUser("alice");
  view->getEditControl(alice);
  auto table = UserTable(path);
  EXPECT_EQ(table[41], alice) << "first in the queue";
  EXPECT_EQ(table[40], alice) << "last in the queue";
  EXPECT_EQ(EntryOf(table, alice)[0], 1);
  EXPECT_EQ(EntryOf(table, alice)[1], 1);
  EXPECT_EQ(EntryOf(table, alice)[3], kUserWriteControl);

  CException refused;
  uint16_t bob = 0;
  std::chrono::steady_clock::duration waited{};
  InOtherTask([&] {
    CPageFileView* other = Open(path);
    EXPECT_NE(other, view) << "each task has its own view";
    bob = other->registerUser("bob");
    const auto start = std::chrono::steady_clock::now();
    refused = Raised([&] { other->getEditControl(bob); });
    waited = std::chrono::steady_clock::now() - start;
    other->unRegisterUser(bob);
    other->Disconnect(kCrpOpenShared);
  });
  EXPECT_EQ(bob, 3);
  EXPECT_EQ(refused.GetType(), 1);
  EXPECT_EQ(refused.GetPosition(), kPlaceEditControl);
  EXPECT_NE(std::strstr(refused.GetMessage(), Account().c_str()), nullptr) << refused.GetMessage();
  EXPECT_NE(std::strstr(refused.GetMessage(), path.c_str()), nullptr) << refused.GetMessage();
  EXPECT_GE(waited, std::chrono::milliseconds(300)) << "the option \"TimeoutMilliseconds\"";
  table = UserTable(path);
  EXPECT_EQ(table[41], alice);
  EXPECT_EQ(table[40], alice) << "the refused user left the queue";

  view->releaseEditControl(alice);
  table = UserTable(path);
  EXPECT_EQ(table[40], 1);
  EXPECT_EQ(table[41], 1);
  EXPECT_EQ(EntryOf(table, alice)[0], 0);
  EXPECT_EQ(EntryOf(table, alice)[1], 0);
  EXPECT_EQ(EntryOf(table, alice)[3], kUserRegistered);
  view->unRegisterUser(alice);
  view->Disconnect(kCrpOpenShared);
}

// A user waiting in the queue gets edit control as soon as the holder
// releases it; the queue keeps its order.
TEST_F(CorpusUsers, TheQueueHandsEditControlOnInOrder) {
  const std::string path = NewCorpus();
  CPageFileView* view = Open(path);
  const uint16_t alice = view->registerUser("alice");
  view->getEditControl(alice);
  std::thread release([&] {
    std::this_thread::sleep_for(std::chrono::milliseconds(120));
    plat::EntryGuard entry;
    CTaskContext::Init();
    view->releaseEditControl(alice);
    CTaskContext::Terminate();
  });
  InOtherTask([&] {
    CPageFileView* other = Open(path);
    const uint16_t bob = other->registerUser("bob");
    EXPECT_EQ(Raised([&] { other->getEditControl(bob); }).GetType(), 0);
    const auto table = UserTable(path);
    EXPECT_EQ(table[41], bob);
    other->releaseEditControl(bob);
    other->unRegisterUser(bob);
    other->Disconnect(kCrpOpenShared);
  });
  {
    plat::UnlockedScope unlocked;
    release.join();
  }
  view->unRegisterUser(alice);
  view->Disconnect(kCrpOpenShared);
}

}  // namespace

namespace {

// Changes page 1 of the view's file as damage would, keeping its check
// value right.
void Damage(CPageFileView* view, unsigned offset, unsigned char value) {
  PAGEHANDLE h{};
  h.pageNumber = kUserTablePage;
  h.owner = view->CacheOwner();
  view->PageFile::getPage(0, &h, nullptr);
  h.pAddress[offset] = value;
  view->PageFile::WritePage(&h);
  view->PageFile::releasePage(&h);
}

// Queue links that name no user are refused before they are followed.
TEST_F(CorpusUsers, ADamagedQueueIsRefused) {
  struct Case {
    const char* name;
    unsigned offset;
    unsigned char value;
    bool release;  // the damage shows when the user lets go, not when it queues
  };
  const Case cases[] = {
      {"first is no user", 41, 200, false},
      {"first is 0", 41, 0, false},
      {"last is past the table", 40, 126, false},
      {"the user's next is past the table", 8 + 32 * 2 + 1, 255, true},
      {"the user's previous is 0", 8 + 32 * 2 + 0, 0, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::filesystem::remove(Path("TEST.CRP"));
    const std::string path = NewCorpus();
    CPageFileView* view = Open(path);
    const uint16_t user = view->registerUser("alice");
    if (c.release) view->getEditControl(user);
    Damage(view, c.offset, c.value);
    const CException e = Raised([&] {
      if (c.release) {
        view->releaseEditControl(user);
      } else {
        view->getEditControl(user);
      }
    });
    EXPECT_EQ(e.GetPosition(), kPlaceUserTableDamaged) << e.GetMessage();
    EXPECT_EQ(view->testUserConnection(c.value), 0);
    view->unRegisterUser(user);
    view->Disconnect(kCrpOpenShared);
  }
}

// The name a caller gives is not who it is: an entry, and so edit control's
// refusal, names the account the process runs as, and renaming the user
// does not change that.
TEST_F(CorpusUsers, UsersAreNamedByTheirAccountNotTheNameTheyGive) {
  const std::string path = NewCorpus();
  CPageFileView* view = Open(path);
  const std::string account = Account();
  for (const char* given : {"mallory", "", "a-name-of-exactly-27-chars!", "Administrator"}) {
    SCOPED_TRACE(given);
    const uint16_t user = view->registerUser(given);
    char name[kUserNameSize] = {};
    ASSERT_TRUE(view->getUserInfo(user, nullptr, name, nullptr, nullptr));
    EXPECT_EQ(std::string(name), account);
    view->setUserInfo(user, nullptr, "someone-else", nullptr);
    ASSERT_TRUE(view->getUserInfo(user, nullptr, name, nullptr, nullptr));
    EXPECT_EQ(std::string(name), account) << "a rename keeps who it is";
    view->unRegisterUser(user);
  }

  const uint16_t holder = view->registerUser("the-boss");
  view->getEditControl(holder);
  CException refused;
  InOtherTask([&] {
    CPageFileView* other = Open(path);
    const uint16_t waiting = other->registerUser("waiting");
    refused = Raised([&] { other->getEditControl(waiting); });
    other->unRegisterUser(waiting);
    other->Disconnect(kCrpOpenShared);
  });
  EXPECT_EQ(refused.GetPosition(), kPlaceEditControl);
  EXPECT_NE(std::strstr(refused.GetMessage(), account.c_str()), nullptr) << refused.GetMessage();
  if (account != "the-boss") {
    EXPECT_EQ(std::strstr(refused.GetMessage(), "the-boss"), nullptr) << refused.GetMessage();
  }
  view->releaseEditControl(holder);
  view->unRegisterUser(holder);
  view->Disconnect(kCrpOpenShared);
}

// Between finding a user gone and taking its mark over, another task may
// take the mark first (it recovers the user, or the number is a new
// user's): the user is then not this task's to recover, and finding that
// is no failure.
TEST_F(CorpusUsers, AUserWhoseMarkIsTakenMeanwhileIsLeftToItsHolder) {
  const std::string path = NewCorpus();
  arbortest::ChildHolding child([&] { return Open(path)->registerUser("recovering") == 2; });
  ASSERT_TRUE(child.Took());
  CPageFileView* view = Open(path);
  EXPECT_EQ(Raised([&] { view->rollbackUser(2); }).GetType(), 0);
  auto table = UserTable(path);
  EXPECT_NE(EntryOf(table, 2)[4], 0) << "left as it was";
  EXPECT_TRUE(LockedInAnotherProcess(path, kPresenceByte + 2));
  child.Kill();
  EXPECT_EQ(view->testUserConnections(0), 0);
  table = UserTable(path);
  EXPECT_EQ(EntryOf(table, 2)[4], 0) << "recovered once its holder is gone";
  view->Disconnect(kCrpOpenShared);
}

}  // namespace
