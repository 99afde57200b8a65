// Lock files and lock scopes: the lock file's layout and naming, its
// exclusive opening, its removal, and the locks users of one corpus take
// through scopes, in one task, in two users of one view and in two
// processes.
#include "server4/corpusfile/lockfile.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <functional>
#include <memory>
#include <regex>
#include <string>
#include <vector>

#include "platform/testing/child.h"
#include "server4/corpusfile/corpusfileerrors.h"
#include "server4/corpusfile/pagetrans.h"
#include "server4/corpusfile/pageview.h"
#include "server4/objects/itemkinds.h"
#include "server4/storage/page/journal.h"
#include "server4/storage/page/pagestore_testutil.h"
#include "server4/storage/trans/memtransaction.h"
#include "shared/coding.h"
#include "shared/file.h"
#include "shared/testing/raises.h"

namespace {

using namespace pagestore_test;
using arbortest::Raised;

const uint32_t kFamily[2] = {0x0BADF00D, 0x00C0FFEE};
const uint32_t kReplica[2] = {0x12345678, 0x9ABCDEF0};
const uint32_t kOtherFamily[2] = {0x0BADF00D, 0x00C0FFEF};
constexpr int kTimeout = 300;

bool Exists(const std::string& path) {
  struct stat st;
  return lstat(path.c_str(), &st) == 0;
}

// The calling task's block, as an entry point has it.
class TaskBlock {
 public:
  TaskBlock() { CTaskContext::Init(); }
  ~TaskBlock() { CTaskContext::Terminate(); }
};

class LockFiles : public ::testing::Test {
 protected:
  std::string Lock(const char* name = "DOCS.LCK") const { return m_folder.Path(name); }

  ScratchFolder m_folder;
  StartedCache m_cache{m_folder, 3000, {{"TimeoutMilliseconds", std::to_string(kTimeout)}}};
  TaskBlock m_task;
};

// --- the store on its own ---

TEST_F(LockFiles, ANewLockFileNamesItsTypeAndHoldsTheCorpusIdsAt712And720) {
  {
    CDiskLock store;
    store.Construct(1, Lock().c_str(), kFamily, kReplica);
    EXPECT_EQ(std::string(store.GetPath()), Lock());
    EXPECT_EQ(store.GetOpenCount(), 1);
    ASSERT_NE(store.GetTransaction(), nullptr);
    EXPECT_EQ(store.GetLockView()->GetAccess(), kCrpOpenExclusiveRecorded);
    store.Close();
    EXPECT_EQ(store.GetTransaction(), nullptr);
  }
  const std::vector<unsigned char> bytes = FileBytes(Lock());
  ASSERT_GE(bytes.size(), 2u * kPfPageSize);
  const std::string firstLine(bytes.begin(), bytes.begin() + kPfFirstLineText);
  EXPECT_NE(firstLine.find(" Lock "), std::string::npos) << firstLine;
  const uint32_t at[] = {712, 716, 720, 724};
  const uint32_t expected[] = {kFamily[0], kFamily[1], kReplica[0], kReplica[1]};
  for (int i = 0; i < 4; ++i) EXPECT_EQ(DecodeFixed32(&bytes[at[i]]), expected[i]) << at[i];
  // Sealed, with an empty title.
  EXPECT_EQ(std::memcmp(&bytes[232], g_SignatureSealed, 8), 0);
  EXPECT_EQ(bytes[kPfTitleOffset], 0);
  // Opening it again for the same corpus works; for another it is refused.
  CDiskLock same;
  same.Construct(0, Lock().c_str(), kFamily, kReplica);
  same.Close();
  CDiskLock other;
  const CException e =
      Raised([&] { other.Construct(0, Lock().c_str(), kOtherFamily, kReplica); });
  EXPECT_EQ(e.GetPosition(), kPlaceLockFileForeign) << e.GetMessage();
  EXPECT_NE(std::string(e.GetMessage()).find(Lock()), std::string::npos);
  EXPECT_EQ(other.GetOpenCount(), 0);
  const uint32_t otherReplica[2] = {kReplica[0], kReplica[1] + 1};
  EXPECT_EQ(Raised([&] { other.Construct(0, Lock().c_str(), kFamily, otherReplica); }).GetPosition(),
            kPlaceLockFileForeign);
}

// A taken name gives way to one whose last two characters are random
// digits; whatever held the name is left as it was.
TEST_F(LockFiles, ATakenNameGivesTheNameWithTwoRandomDigits) {
  struct Case {
    const char* what;
    std::function<void(const std::string&)> take;
  };
  const Case cases[] = {
      {"a file", [](const std::string& p) { arbortest::WriteText(p, "not mine"); }},
      {"a dangling link",
       [](const std::string& p) { ASSERT_EQ(symlink("/nonexistent/target", p.c_str()), 0); }},
      {"a folder", [](const std::string& p) { std::filesystem::create_directory(p); }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    std::filesystem::remove_all(Lock());
    c.take(Lock());
    CDiskLock store;
    store.Construct(1, Lock().c_str(), kFamily, kReplica);
    const std::string used = store.GetPath();
    EXPECT_TRUE(std::regex_match(used, std::regex(".*/DOCS\\.L[0-9][0-9]"))) << used;
    store.setRelease(1);
    store.Close();
    EXPECT_FALSE(Exists(used));
    EXPECT_TRUE(Exists(Lock()));
  }
}

TEST_F(LockFiles, WhenEveryNameTriedIsTakenCreatingIsRefused) {
  arbortest::WriteText(Lock(), "");
  for (int i = 0; i < 100; ++i) {
    char name[16];
    std::snprintf(name, sizeof name, "DOCS.L%02d", i);
    arbortest::WriteText(Lock(name), "");
  }
  CDiskLock store;
  const CException e = Raised([&] { store.Construct(1, Lock().c_str(), kFamily, kReplica); });
  EXPECT_EQ(e.GetPosition(), kPlaceLockNamesTaken) << e.GetMessage();
  EXPECT_EQ(store.GetOpenCount(), 0);
}

// Only one user at a time has the lock file open; the others wait for it up
// to the time-out, then give up with 4215. A link in its place is refused.
TEST_F(LockFiles, OpeningWaitsForTheExclusiveOpenUpToTheTimeOut) {
  { CDiskLock store; store.Construct(1, Lock().c_str(), kFamily, kReplica); }
  {
    arbortest::ChildHolding child([&] {
      auto* file = new CFile;
      return file->TryOpen(CFile::kReadWrite, Lock().c_str()) == 0;
    });
    ASSERT_TRUE(child.Took());
    CDiskLock store;
    const auto start = std::chrono::steady_clock::now();
    const CException e = Raised([&] { store.Construct(0, Lock().c_str(), kFamily, kReplica); });
    const auto waited = std::chrono::steady_clock::now() - start;
    EXPECT_EQ(e.GetPosition(), kPlaceLockFileBusy) << e.GetMessage();
    EXPECT_GE(waited, std::chrono::milliseconds(kTimeout));
    EXPECT_EQ(store.GetOpenCount(), 0);
    child.Kill();
    store.Construct(0, Lock().c_str(), kFamily, kReplica);
    EXPECT_EQ(store.GetOpenCount(), 1);
  }
  const std::string link = Lock("LINK.LCK");
  ASSERT_EQ(symlink(Lock().c_str(), link.c_str()), 0);
  CDiskLock store;
  EXPECT_EQ(Raised([&] { store.Construct(0, link.c_str(), kFamily, kReplica); }).GetPosition(),
            kPlaceLockLink);
  store.setRelease(1);
}

// Opens nest; the file is connected from the first Open to the last Close.
TEST_F(LockFiles, OpensNestAndTheLastCloseLetsTheFileGo) {
  CDiskLock store;
  store.Construct(1, Lock().c_str(), kFamily, kReplica);
  CTransaction* transaction = store.GetTransaction();
  store.Open(kFamily, kReplica);
  EXPECT_EQ(store.GetOpenCount(), 2);
  EXPECT_EQ(store.GetTransaction(), transaction);
  store.Close();
  EXPECT_NE(store.GetLockView(), nullptr);
  store.Close();
  EXPECT_EQ(store.GetLockView(), nullptr);
  EXPECT_EQ(store.GetOpenCount(), 0);
  store.Close();  // one Close too many changes nothing
  EXPECT_EQ(store.GetOpenCount(), 0);
  // Closed, another opener has it to itself.
  CFile file;
  EXPECT_EQ(file.TryOpen(CFile::kReadWrite, Lock().c_str()), 0);
}

// With the release flag the store's file goes with the store, but never
// while someone else has it open.
TEST_F(LockFiles, TheReleaseFlagDeletesTheFileOnlyWhenNobodyElseHasItOpen) {
  struct Case {
    const char* what;
    bool openAtEnd, release, heldElsewhere, gone;
  };
  const Case cases[] = {
      {"closed, released", false, true, false, true},
      {"open, released", true, true, false, true},
      {"closed, kept", false, false, false, false},
      {"closed, released, held by another process", false, true, true, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    std::filesystem::remove(Lock());
    {
      auto store = std::make_unique<CDiskLock>();
      store->Construct(1, Lock().c_str(), kFamily, kReplica);
      if (!c.openAtEnd) store->Close();
      std::unique_ptr<arbortest::ChildHolding> child;
      if (c.heldElsewhere) {
        child = std::make_unique<arbortest::ChildHolding>([&] {
          auto* file = new CFile;
          return file->TryOpen(CFile::kReadWrite, Lock().c_str()) == 0;
        });
        ASSERT_TRUE(child->Took());
      }
      store->setRelease(c.release ? 1 : 0);
      store.reset();
    }
    EXPECT_EQ(Exists(Lock()), !c.gone);
  }
}

TEST_F(LockFiles, AMemoryStoreIsOneLevelOfATransactionWithoutParent) {
  CMemoryLock store;
  store.Construct();
  CTransaction* transaction = store.GetTransaction();
  ASSERT_NE(transaction, nullptr);
  EXPECT_TRUE(transaction->IsMemTransaction());
  EXPECT_EQ(transaction->GetParent(), nullptr);
  EXPECT_EQ(transaction->GetLevel(), 1);
  store.Open(kFamily, kReplica);
  store.Close();
  store.setRelease(1);
  store.FlushCache();
  EXPECT_EQ(store.GetTransaction(), transaction);
  EXPECT_EQ(transaction->GetLevel(), 1);
}

}  // namespace
