/*
 * Tests the closing order of a session, its exact locator match and its choice of corpora by
 * filesystem. Each corpus sits on a memory transaction that merely reports a path, so no corpus
 * file has to exist; only the folders above the paths decide the device. Deleted transactions
 * write to a log in the fixture, which makes the closing order visible. The volume cases rely on a
 * mounted /proc that is a different filesystem from the scratch folder and from the root.
 */
#include "server4/service/session.h"

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "server4/service/corpus.h"
#include "server4/storage/items/items_testutil.h"
#include "server4/storage/trans/memtransaction.h"

namespace {

// Stands in for the transaction over a corpus file: a memory transaction
// that reports a file path and logs its deletion.
class FileTransaction : public CMemTransaction {
 public:
  FileTransaction(std::string path, std::vector<std::string>* log)
      : CMemTransaction(nullptr), m_path(std::move(path)), m_log(log) {
    m_fMemTransaction = 0;
    m_fReadOnly = 1;
    StartSubTransaction();
  }
  // Writes through the log pointer while being destroyed, so the log must outlive every corpus
  // that owns such a transaction.
  ~FileTransaction() override { m_log->push_back("delete " + m_path); }
  CRP_OPENTYPE GetAccess() override { return 0; }
  const char* GetFilePath() override { return m_path.c_str(); }

  std::string m_path;
  std::vector<std::string>* m_log;
};

class Session : public ::testing::Test {
 protected:
  void SetUp() override {
    m_cache = std::make_unique<pagestore_test::StartedCache>(m_folder, 20000);
  }
  void TearDown() override {
    // The session goes first so that its corpora are deleted while the cache they were opened
    // under still exists.
    m_session.reset();
    m_cache.reset();
  }

  // Opens a read-only corpus whose file is `path` (with a master file when
  // `master` is not empty) and adds its handle to the session.
  CorpusHandle* Open(const std::string& path, const std::string& master = "") {
    auto* corpus = new CCorpus(m_session.get(), HpCreate(0, 0), 0);
    auto* main = new FileTransaction(path, &m_log);
    // The master becomes the parent transaction, which gives the corpus a second file that may lie
    // on another filesystem.
    if (!master.empty()) main->SetParent(new FileTransaction(master, &m_log));
    corpus->AttachMainTransaction(main, false);
    // The locator is set to the file path, so CorpusIsOpen can be asked with the same string.
    corpus->SetUCL(path.c_str());
    auto* handle = new CorpusHandle(m_handle, corpus);
    EXPECT_TRUE(m_session->AddCorpus(handle));
    return handle;
  }
  std::string File(const char* name) { return m_folder.Dir() + "/" + name; }

  pagestore_test::ScratchFolder m_folder;
  std::unique_ptr<pagestore_test::StartedCache> m_cache;
  std::vector<std::string> m_log;
  std::unique_ptr<CSession> m_session = std::make_unique<CSession>();
  // Must stay declared after m_session, since members are initialised in declaration order and
  // this one takes the session's pointer.
  SessionHandle m_handle{m_session.get(), nullptr};
};

TEST_F(Session, DestroyClosesEveryCorpusFirstOpenedFirst) {
  CorpusHandle* handles[] = {Open(File("a.crp")), Open(File("b.crp")), Open(File("c.crp"))};
  for (CorpusHandle* h : handles) EXPECT_TRUE(CHandleTable::IsLive(h, HandleKind::kCorpus));
  m_session.reset();
  EXPECT_EQ(m_log, (std::vector<std::string>{"delete " + File("a.crp"), "delete " + File("b.crp"),
                                             "delete " + File("c.crp")}));
  // These pointers dangle by now; the test passes them on as values and does not dereference them.
  for (CorpusHandle* h : handles) {
    EXPECT_FALSE(CHandleTable::IsLive(h, HandleKind::kCorpus)) << "a deleted handle is live";
  }
}

TEST_F(Session, CorpusIsOpenComparesTheLocatorExactly) {
  CorpusHandle* handle = Open(File("Main.crp"));
  EXPECT_TRUE(m_session->CorpusIsOpen(File("Main.crp").c_str()));
  // Differs from the open locator only in the case of one letter, which is enough for strcmp to
  // reject it.
  EXPECT_FALSE(m_session->CorpusIsOpen(File("main.crp").c_str()));
  EXPECT_FALSE(m_session->CorpusIsOpen(nullptr));
  m_session->RemoveCorpus(handle);
  EXPECT_FALSE(m_session->CorpusIsOpen(File("Main.crp").c_str()));
  EXPECT_FALSE(CHandleTable::IsLive(handle, HandleKind::kCorpus));
  // RemoveCorpus has ended the session's ownership, so the corpus and then its handle are deleted
  // here.
  delete handle->GetSub();
  delete handle;
}

struct Found {
  CSession* session = nullptr;
  bool close = false;
  std::vector<CorpusHandle*> handles;
};

void Collect(intptr_t data, CorpusHandle* handle) {
  auto* found = reinterpret_cast<Found*>(data);
  found->handles.push_back(handle);
  if (found->close) {
    // The handle leaves the session before it is deleted, so neither the list nor the live table
    // keeps a pointer to it.
    found->session->RemoveCorpus(handle);
    delete handle->GetSub();
    delete handle;
  }
}

// The volume is the filesystem: procfs is another one than the scratch
// folder's, whatever the paths' first letters.
TEST_F(Session, CorporaOnAVolumeAreThoseWithAFileOnItsFilesystem) {
  CorpusHandle* local = Open(File("local.crp"));
  // Its own file is in the scratch folder and its master resolves to /proc, so it is expected on
  // both volumes.
  CorpusHandle* shadow = Open(File("shadow.crp"), "/proc/no-such-folder/master.crp");
  CorpusHandle* elsewhere = Open("/proc/also-missing.crp");
  struct Case {
    std::string path;
    // The expected handles are in opening order, because the session's list is walked from its
    // head. The first case names folders that do not exist and must climb to the scratch folder.
    std::vector<CorpusHandle*> expected;
  } cases[] = {
      {File("gone/but/the/folder/counts.crp"), {local, shadow}},
      {m_folder.Dir(), {local, shadow}},
      {"/proc/self", {shadow, elsewhere}},
  };
  for (const Case& c : cases) {
    Found found;
    m_session->EnumerateCorpusesOnVolume(c.path.c_str(), &Collect, reinterpret_cast<intptr_t>(&found));
    EXPECT_EQ(found.handles, c.expected) << c.path;
  }
  // A null callback makes the call return before any walk.
  m_session->EnumerateCorpusesOnVolume(m_folder.Dir().c_str(), nullptr, 0);

  // The callback runs after the walk, so it may close what it is given.
  Found closing;
  closing.session = m_session.get();
  closing.close = true;
  m_session->EnumerateCorpusesOnVolume(m_folder.Dir().c_str(), &Collect,
                                       reinterpret_cast<intptr_t>(&closing));
  EXPECT_EQ(closing.handles, (std::vector<CorpusHandle*>{local, shadow}));
  EXPECT_FALSE(m_session->CorpusIsOpen(File("local.crp").c_str()));
  // This corpus has no file on the scratch filesystem, so the closing callback never received it.
  EXPECT_TRUE(m_session->CorpusIsOpen("/proc/also-missing.crp"));
}

TEST(Volume, SameVolumeByDevice) {
  // The missing path climbs to /proc, whose device is the same as that of /proc/self.
  EXPECT_TRUE(IsOnSameVolume("/proc/self", "/proc/missing/file"));
  EXPECT_FALSE(IsOnSameVolume("/proc/self", "/"));
  EXPECT_FALSE(IsOnSameVolume(nullptr, "/"));
}

}  // namespace
