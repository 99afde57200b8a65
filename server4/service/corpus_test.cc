/*
 * Tests drive a CCorpus through its transactions, access modes, set cache, member lists and
 * closing. The fixture starts a page cache, and each test then builds its corpora through Open(),
 * which hands a file transaction to the corpus and keeps its address for the test to look at.
 * Members and file transactions write their deletion to one shared log, so the order of closing
 * can be compared as a list of strings. Destroying the corpus deletes what was attached to it,
 * after which the kept addresses must not be used. The last test reaches the corpus through a
 * registered handle instead.
 */
#include "server4/service/corpus.h"

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "server4/objects/itemkinds.h"
#include "server4/service/corpus_testutil.h"
#include "server4/service/frame.h"
#include "server4/service/handles.h"
#include "server4/service/serviceerrors.h"
#include "server4/sets/set.h"
#include "server4/storage/items/items_testutil.h"
#include "server4/storage/trans/memtransaction.h"
#include "shared/testing/raises.h"

namespace {

using corpus_test::FileTransaction;

// A listed record, object or binder that logs its deletion.
class Member : public CCorpusMember {
 public:
  // The number goes into the first and fourth fields of the id, so a lookup that compares just one
  // of them can be caught with a mixed id.
  Member(std::string name, std::vector<std::string>* log, uint32_t id = 0)
      : m_name(std::move(name)), m_log(log), m_id{{id, 0, 0, id}} {}
  // The log is borrowed, so it must outlive the member; the fixture's log does, as the corpora are
  // locals of the test bodies.
  ~Member() override { m_log->push_back(m_name); }
  const tagCRPID* GetMemberID() const override { return &m_id; }

  std::string m_name;
  std::vector<std::string>* m_log;
  tagCRPID m_id;
};

class Corpus : public ::testing::Test {
 protected:
  void SetUp() override {
    m_cache = std::make_unique<pagestore_test::StartedCache>(m_folder, 20000);
  }
  // Runs after the test body has returned, so its local corpora are closed before the page cache
  // goes.
  void TearDown() override { m_cache.reset(); }

  // A corpus over a main file (with one master file when asked) in `mode`.
  std::unique_ptr<CCorpus> Open(CRP_OPENTYPE mode, bool fixed = false, bool master = false) {
    auto corpus = std::make_unique<CCorpus>(nullptr, HpCreate(0, 0), 7);
    // Each call overwrites m_main, so in a test with two corpora it points at the transaction of
    // the one opened last.
    m_main = new FileTransaction("main.crp", mode, &m_log);
    if (master) {
      m_master = new FileTransaction("master.crp", 0, &m_log);
      // The chain is complete before the corpus receives the main transaction; closing the corpus
      // deletes both, the main one first.
      m_main->SetParent(m_master);
    }
    corpus->AttachMainTransaction(m_main, fixed);
    return corpus;
  }

  // Declared before m_cache, which is started with it, so the folder also outlasts the cache on
  // destruction.
  pagestore_test::ScratchFolder m_folder;
  std::unique_ptr<pagestore_test::StartedCache> m_cache;
  std::vector<std::string> m_log;
  // Not owned: the corpus deletes these transactions when it closes.
  FileTransaction* m_main = nullptr;
  FileTransaction* m_master = nullptr;
};

TEST_F(Corpus, TheChangesTransactionFollowsTheAccessMode) {
  struct Case {
    CRP_OPENTYPE mode;
    bool overMain;  // a memory transaction over the main one
  } const cases[] = {{0, false}, {1, true}, {2, true}, {3, true}, {4, false}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.mode);
    auto corpus = Open(c.mode);
    CTransaction* changes = corpus->GetChangesTransaction();
    EXPECT_EQ(changes != corpus->GetMainTransaction(), c.overMain);
    if (c.overMain) {
      EXPECT_TRUE(changes->IsMemTransaction());
      EXPECT_EQ(changes->GetParent(), corpus->GetMainTransaction());
    }
    // Mode 4 is writable although its changes transaction is the main one, so a missing memory
    // transaction does not mean read-only.
    EXPECT_EQ(corpus->IsWriteable(), c.mode != 0);
    // With no master file attached, the main transaction, being the end of its chain, counts as
    // the master.
    EXPECT_EQ(corpus->GetMasterTransaction(), corpus->GetMainTransaction());
    EXPECT_NE(corpus->GetScratchTransaction(), nullptr);
    EXPECT_EQ(corpus->GetScratchTransaction()->GetParent(), nullptr);
  }
}

TEST_F(Corpus, ChangingAccessPutsAMemoryTransactionOverTheMainOneAndRollsItBack) {
  auto corpus = Open(0);
  CTransaction* main = corpus->GetMainTransaction();
  ASSERT_EQ(corpus->GetChangesTransaction(), main);
  EXPECT_FALSE(corpus->IsWriteable());

  ASSERT_TRUE(corpus->ChangeAccess(1));
  CTransaction* changes = corpus->GetChangesTransaction();
  ASSERT_NE(changes, main);
  EXPECT_TRUE(changes->IsMemTransaction());
  EXPECT_EQ(changes->GetParent(), main);
  EXPECT_GT(changes->GetLevel(), 0);
  EXPECT_TRUE(corpus->IsWriteable());
  EXPECT_EQ(corpus->GetAccess(), 1);

  // An edit in the memory transaction is gone with it.
  changes->SetTitle("edited");
  char title[kMemTitleSize] = {};
  EXPECT_STREQ(changes->GetTitle(title), "edited");
  ASSERT_TRUE(corpus->ChangeAccess(0));
  EXPECT_EQ(corpus->GetChangesTransaction(), main);
  EXPECT_FALSE(corpus->IsWriteable());
  // The title was set on the memory transaction alone, so dropping back to mode 0 must leave the
  // main one's title untouched.
  EXPECT_STRNE(main->GetTitle(title), "edited");

  // Between two write modes the memory transaction stays.
  ASSERT_TRUE(corpus->ChangeAccess(1));
  changes = corpus->GetChangesTransaction();
  ASSERT_TRUE(corpus->ChangeAccess(3));
  // The same object is kept, so going from mode 1 to 3 does not throw away edits already made.
  EXPECT_EQ(corpus->GetChangesTransaction(), changes);
}

TEST_F(Corpus, FixedOrRefusedAccessChangesOnlyTheSameMode) {
  auto fixed = Open(0, /*fixed=*/true);
  EXPECT_TRUE(fixed->ChangeAccess(0));
  EXPECT_FALSE(fixed->ChangeAccess(1));
  EXPECT_EQ(fixed->GetChangesTransaction(), fixed->GetMainTransaction());

  auto refused = Open(0);
  // Set after Open(), when m_main already belongs to the second corpus, so the fixed one is
  // unaffected.
  m_main->m_refuse = true;
  EXPECT_FALSE(refused->ChangeAccess(1));
  // A refusal leaves no half-made state: no memory transaction is put on top and the mode stays
  // unwritable.
  EXPECT_EQ(refused->GetChangesTransaction(), refused->GetMainTransaction());
  EXPECT_FALSE(refused->IsWriteable());
}

TEST_F(Corpus, PreparingAWriteTakesWriteAccessOrRaises) {
  auto corpus = Open(0);
  // Moves a mode 0 corpus to write access by itself, so a changes transaction fetched before this
  // call is out of date afterwards.
  corpus->PrepareWriteOperation();
  EXPECT_TRUE(corpus->IsWriteable());
  EXPECT_NE(corpus->GetChangesTransaction(), corpus->GetMainTransaction());

  auto fixed = Open(0, /*fixed=*/true);
  const CException e = arbortest::Raised([&] { fixed->PrepareWriteOperation(); });
  EXPECT_EQ(e.GetType(), 1);
  // The place tells this error apart from others of the same type.
  EXPECT_EQ(e.GetPosition(), kPlaceCorpusWriteAccess);
}

TEST_F(Corpus, EnumFilesUsedWalksTheChainFromTheChanges) {
  auto corpus = Open(1, false, /*master=*/true);
  EXPECT_EQ(corpus->GetMasterTransaction(), m_master);
  std::vector<std::string> files;
  corpus->EnumFilesUsed(
      [](intptr_t data, const char* path) {
        // The lambda has to be free of captures to serve as a plain callback, so the list travels
        // in the data argument. A transaction without a file reports a null path, which a
        // std::string cannot be made from.
        reinterpret_cast<std::vector<std::string>*>(data)->push_back(path ? path : "(none)");
      },
      reinterpret_cast<intptr_t>(&files));
  // The walk goes from child to parent: the memory transaction, which has no file, then the main
  // file, then the master.
  EXPECT_EQ(files, (std::vector<std::string>{"(none)", "main.crp", "master.crp"}));
  corpus->EnumFilesUsed(nullptr, 0);  // does nothing
}

TEST_F(Corpus, StartTransactionOpensALevelOnChangesAndMain) {
  auto corpus = Open(1);
  const uint16_t main = m_main->GetLevel();
  const uint16_t changes = corpus->GetChangesTransaction()->GetLevel();
  corpus->StartTransaction();
  EXPECT_EQ(m_main->GetLevel(), main + 1);
  EXPECT_EQ(corpus->GetChangesTransaction()->GetLevel(), changes + 1);

  auto readOnly = Open(0);
  const uint16_t only = m_main->GetLevel();
  readOnly->StartTransaction();
  // In mode 0 the changes and main transactions are the same object, so a rise of one, not two,
  // shows that its level is opened once.
  EXPECT_EQ(m_main->GetLevel(), only + 1);
}

TEST_F(Corpus, FlushingLeavesTheScratchLevelsAsTheyWere) {
  auto corpus = Open(1);
  const uint16_t scratch = corpus->GetScratchTransaction()->GetLevel();
  corpus->FlushCache(0);
  corpus->FlushSets();
  corpus->PageCacheFlushed();
  EXPECT_EQ(corpus->GetScratchTransaction()->GetLevel(), scratch);
}

// A level's set as the corpus caches it: a temporary set of the scratch
// transaction whose stream goes with it.
Set* CachedSet(CTransaction* scratch, uint32_t member) {
  // The caller owns the set until it is added to the cache, which then deletes it.
  auto* set = new Set;
  set->InitNew(scratch);
  const uint32_t values[] = {1, member};
  set->Append(values, 1);
  set->flush();
  set->setRelease(1);
  return set;
}

TEST_F(Corpus, FlushSetsEmptiesTheSetCacheAndFreesTheStreams) {
  auto corpus = Open(1);
  CTransaction* scratch = corpus->GetScratchTransaction();
  delete CachedSet(scratch, 0);  // the partition's first item page stays
  // Read after the first set has come and gone, so the page it leaves behind is in both figures;
  // read earlier, the comparison below would be off by that page.
  const uint32_t before = pagestore_test::Stats().virtualPages;
  for (uint32_t i = 0; i < 5; ++i) {
    // The ids differ in their first field alone, {0,0,0,1} to {4,0,0,1}, and still have to count
    // as five entries.
    const tagCRPID level{{i, 0, 0, 1}};
    corpus->GetSetCache().Add(&level, static_cast<CBasicSet*>(CachedSet(scratch, i)));
  }
  EXPECT_EQ(corpus->GetSetCache().Count(), 5u);
  corpus->FlushSets();
  EXPECT_EQ(corpus->GetSetCache().Count(), 0u);
  EXPECT_EQ(pagestore_test::Stats().virtualPages, before);

  // Sets still cached when the corpus closes go before its transactions.
  const tagCRPID level{{9, 0, 0, 1}};
  corpus->GetSetCache().Add(&level, static_cast<CBasicSet*>(CachedSet(scratch, 9)));
  // The set's stream lies in the scratch transaction, so the set has to be deleted while that
  // transaction still exists.
  corpus.reset();
}

TEST_F(Corpus, ClosingDeletesObjectsThenRecordsThenBindersThenTheTransactions) {
  auto corpus = Open(1, false, /*master=*/true);
  corpus->AddBinder(new Member("binder", &m_log));
  corpus->AddRecord(new Member("record 1", &m_log, 1));
  corpus->AddObject(new Member("object", &m_log, 2));
  corpus->AddRecord(new Member("record 2", &m_log, 3));
  auto* removed = new Member("removed", &m_log, 4);
  corpus->AddRecord(removed);
  // Takes the record off the list without deleting it, so the test owns it again.
  corpus->RemoveRecord(removed);
  delete removed;
  // Drops the entry for "removed", so it would show up below if closing touched that record again.
  m_log.clear();
  corpus.reset();
  // The order is by kind, not by adding: the binder was added first but goes last of the members,
  // while records keep their own order.
  EXPECT_EQ(m_log, (std::vector<std::string>{"object", "record 1", "record 2", "binder",
                                             "delete main.crp", "delete master.crp"}));
}

// A record that takes itself off its corpus's list when it is deleted, as
// records closed by their own handle do.
class SelfRemovingRecord : public Member {
 public:
  SelfRemovingRecord(CCorpus* corpus, std::vector<std::string>* log)
      : Member("self-removing", log), m_corpus(corpus) {}
  // Runs before the base destructor logs the name, and calls into the corpus, which must therefore
  // still be usable while it deletes its members.
  ~SelfRemovingRecord() override { m_corpus->RemoveRecord(this); }
  CCorpus* m_corpus;
};

TEST_F(Corpus, AMemberThatRemovesItselfWhileClosingIsDeletedOnce) {
  auto corpus = Open(1);
  corpus->AddRecord(new SelfRemovingRecord(corpus.get(), &m_log));
  // Listed behind the self-removing record to show that closing does not lose its place and skip
  // the next one.
  corpus->AddRecord(new Member("after", &m_log));
  m_log.clear();
  corpus.reset();
  EXPECT_EQ(m_log, (std::vector<std::string>{"self-removing", "after", "delete main.crp"}));
}

TEST_F(Corpus, OpenRecordsAndObjectsAreFoundByTheirWholeId) {
  auto corpus = Open(0);
  corpus->AddRecord(new Member("record", &m_log, 5));
  corpus->AddObject(new Member("object", &m_log, 6));
  // The mixed id shares its first field with the record and its fourth with the object, yet must
  // match neither.
  const tagCRPID record{{5, 0, 0, 5}}, object{{6, 0, 0, 6}}, partly{{5, 0, 0, 6}};
  EXPECT_TRUE(corpus->RecordIsOpened(&record));
  EXPECT_FALSE(corpus->RecordIsOpened(&partly));
  EXPECT_FALSE(corpus->RecordIsOpened(&object));
  EXPECT_TRUE(corpus->ObjectIsOpened(&object));
  EXPECT_FALSE(corpus->ObjectIsOpened(&record));
  EXPECT_FALSE(corpus->RecordIsOpened(nullptr));
}

TEST_F(Corpus, AnIndexTransactionThatIsTheChangesOneIsDeletedOnce) {
  auto corpus = Open(1);
  corpus->SetIndexTransaction(corpus->GetChangesTransaction());
  corpus.reset();  // a double delete shows under the sanitizers
  EXPECT_EQ(m_log, (std::vector<std::string>{"delete main.crp"}));
}

}  // namespace

namespace {

// Items made while the corpus's handle is the task's current context bind to
// its descriptors, work in its changes transaction and use its caches; a
// roll back empties the caches.
TEST_F(Corpus, TheCurrentCorpusHandleReachesItsItems) {
  ASSERT_TRUE(frame_detail::TaskReady());
  auto corpus = Open(1);
  SessionHandle session(nullptr, nullptr);
  CorpusHandle handle(session, corpus.get());
  ASSERT_TRUE(CHandleTable::Register(&handle, HandleKind::kCorpus));
  // The current context outlives this test, so the former value is kept and put back at the end.
  void* const before = g_hCurrentContext;
  g_hCurrentContext = static_cast<void*>(&handle);
  CCorpusItems* items = CurrentCorpusItems();
  EXPECT_EQ(items, corpus->GetItems());
  EXPECT_EQ(items->GetTransaction(), corpus->GetChangesTransaction());
  // Made after the context is set, because the item takes its descriptor from the current corpus.
  CBRegistryEntry item(nullptr);
  EXPECT_EQ(item.GetDescriptor(), items->Descriptor(14));
  CInfoItemCache* cache = items->Cache(14);
  cache->Add(item, 0);
  EXPECT_TRUE(cache->Exists(item, 0));
  // Called directly, with no transaction rolled back, to test the emptying of the caches alone.
  corpus->TransactionRolledBack();
  EXPECT_FALSE(cache->Exists(item, 0));
  // A handle that is not a live corpus handle reaches nothing.
  CHandleTable::Unregister(&handle);
  // The context still points at the handle, so it is the handle table, not a null check, that
  // turns the lookup away.
  EXPECT_EQ(CurrentCorpusItems(), nullptr);
  g_hCurrentContext = before;
}

}  // namespace
