// Commit and roll back of a corpus over a real corpus file, with the file
// layer's fault seam for the failures of a commit.
#include <gtest/gtest.h>

#include <algorithm>
#include <iterator>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "platform/file_fault.h"
#include "server4/corpusfile/corpusfile_testutil.h"
#include "server4/objects/itemkinds.h"
#include "server4/query/corpusqueries.h"
#include "server4/service/corpus.h"
#include "server4/service/corpus_fuzzutil.h"
#include "server4/service/corpusindex_testutil.h"
#include "server4/service/serviceerrors.h"
#include "server4/sets/smartset.h"
#include "server4/storage/items/registry.h"
#include "shared/testing/raises.h"

namespace {

using arbortest::Raised;

constexpr char kValue[] = "tst";

class Listed : public CCorpusMember {};

class CorpusCommit : public corpusfile_test::CorpusTest {
 protected:
  void SetUp() override {
    CorpusTest::SetUp();
    m_path = NewCorpus();
  }

  // A corpus over the file in `mode`, as opening builds it.
  std::unique_ptr<CCorpus> OpenCorpus(CRP_OPENTYPE mode) {
    auto corpus = std::make_unique<CCorpus>(nullptr, HpCreate(0, 0), 0);
    corpus->SetQueryLayer(&QueryLayer());
    CPageFileView* view = Open(m_path, mode);
    auto* main = new CPageFileTransaction;
    main->Construct(view, main, "tester", mode == kAccessReadOnly, mode, 0);
    main->StartSubTransaction();
    corpus->AttachMainTransaction(main, false);
    corpus->SetUCL(m_path.c_str());
    return corpus;
  }

  // The registry string `name` as the file holds it ("" when absent).
  std::string Stored(const char* name) {
    CPageFileView* view = Open(m_path, kAccessReadOnly);
    CPageFileTransaction t;
    t.Construct(view, &t, "reader", 1, kAccessReadOnly, 0);
    t.StartSubTransaction();
    char text[64] = {};
    CTransactionRegistry(&t).RegistryStringRetrieve(name, text, sizeof text, 1);
    return text;
  }

  // Writes `text` as the value through the corpus's changes and commits it.
  void CommitValue(CCorpus& corpus, const char* text) {
    corpus.PrepareWriteOperation();
    CTransactionRegistry(corpus.GetChangesTransaction()).RegistryStringSave(kValue, text);
    corpus.Commit(nullptr, 0, kAccessReadOnly);
  }

  std::string m_path;
};

struct Report {
  unsigned percent;
  std::string text;
};

int Collect(intptr_t user, unsigned percent, const char* text) {
  reinterpret_cast<std::vector<Report>*>(user)->push_back({percent, text});
  return 1;
}

TEST_F(CorpusCommit, WritesTheChangesAndReportsRisingProgress) {
  struct Case {
    CRP_OPENTYPE mode;
    bool overMemory;  // the changes sit in a memory transaction over the file's
  } const cases[] = {{kAccessShared, true}, {kAccessExclusive, true}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.mode);
    auto corpus = OpenCorpus(c.mode);
    ASSERT_EQ(corpus->GetChangesTransaction() != corpus->GetMainTransaction(), c.overMemory);
    CTransactionRegistry(corpus->GetChangesTransaction())
        .RegistryStringSave(kValue, c.mode == 1 ? "shared" : "excl");
    uint32_t before = 0, after = 0;
    corpus->GetRevision(&before);

    std::vector<Report> reports;
    corpus->Commit(Collect, reinterpret_cast<intptr_t>(&reports), kAccessReadOnly);

    corpus->GetRevision(&after);
    EXPECT_GT(after, before);
    EXPECT_EQ(corpus->GetAccess(), kAccessReadOnly);
    EXPECT_EQ(corpus->GetChangesTransaction(), corpus->GetMainTransaction());
    EXPECT_FALSE(corpus->IsWriteable());
    EXPECT_EQ(Stored(kValue), c.mode == 1 ? "shared" : "excl");

    ASSERT_FALSE(reports.empty());
    unsigned caches = 0, highest = 0;
    for (const Report& r : reports) {
      EXPECT_GE(r.percent, highest) << r.text << " went back";
      EXPECT_LE(r.percent, 100u);
      highest = r.percent;
      caches += r.text == "Commit-03";
    }
    EXPECT_EQ(caches, 22u);
    EXPECT_EQ(reports.back().text, "Commit-04");
    EXPECT_EQ(reports.back().percent, 100u);
  }
}

TEST_F(CorpusCommit, RefusesWhileRecordsOrObjectsAreOpen) {
  auto corpus = OpenCorpus(kAccessShared);
  CTransactionRegistry(corpus->GetChangesTransaction()).RegistryStringSave(kValue, "kept");
  for (bool record : {true, false}) {
    SCOPED_TRACE(record ? "record" : "object");
    Listed member;
    record ? corpus->AddRecord(&member) : corpus->AddObject(&member);
    const CException e = Raised([&] { corpus->Commit(nullptr, 0, kAccessReadOnly); });
    record ? corpus->RemoveRecord(&member) : corpus->RemoveObject(&member);
    EXPECT_EQ(e.GetType(), 1);
    EXPECT_EQ(e.GetPosition(), kPlaceCommitRecordsOpen) << e.GetMessage();
    EXPECT_FALSE(corpus->IsBroken());
    EXPECT_EQ(Stored(kValue), "");
  }
  // The changes are still there to commit.
  corpus->Commit(nullptr, 0, kAccessReadOnly);
  EXPECT_EQ(Stored(kValue), "kept");
}

TEST_F(CorpusCommit, RollbackThrowsTheChangesAwayAndLeavesTheCorpusReadOnly) {
  auto corpus = OpenCorpus(kAccessShared);
  CommitValue(*corpus, "first");
  corpus->PrepareWriteOperation();
  CTransaction* changes = corpus->GetChangesTransaction();
  CTransactionRegistry(changes).RegistryStringSave(kValue, "second");
  char text[32] = {};
  CTransactionRegistry(changes).RegistryStringRetrieve(kValue, text, sizeof text, 1);
  ASSERT_STREQ(text, "second");

  corpus->Rollback();

  EXPECT_EQ(corpus->GetAccess(), kAccessReadOnly);
  EXPECT_EQ(corpus->GetChangesTransaction(), corpus->GetMainTransaction());
  std::fill(std::begin(text), std::end(text), 0);
  CTransactionRegistry(corpus->GetChangesTransaction())
      .RegistryStringRetrieve(kValue, text, sizeof text, 1);
  EXPECT_STREQ(text, "first");
  EXPECT_EQ(Stored(kValue), "first");
  // What the corpus keeps of its settings goes back too.
  corpus->PrepareWriteOperation();
  const tagCRPID level{{3, 0, 0, 4}};
  corpus->SetDefaultPartition(&level);
  corpus->Rollback();
  tagCRPID partition{{1, 1, 1, 1}};
  corpus->GetDefaultPartition(&partition);
  EXPECT_TRUE(SCrpID(partition).IsNull());
  // A new unit of work starts from there.
  CommitValue(*corpus, "third");
  EXPECT_EQ(Stored(kValue), "third");
}

TEST_F(CorpusCommit, AFailureWhileTheFileIsWrittenPutsTheCorpusOutOfService) {
  // How many writes of the corpus file one commit makes.
  uint64_t writes = 0;
  {
    auto corpus = OpenCorpus(kAccessShared);
    CommitValue(*corpus, "before");
    plat::FileFaults count(m_path);
    CommitValue(*corpus, "probe");
    writes = count.Count(plat::FileOp::kWrite);
  }
  ASSERT_GT(writes, 0u);

  unsigned broken = 0;
  for (uint64_t n = 1; n <= writes; ++n) {
    SCOPED_TRACE(n);
    {
      auto corpus = OpenCorpus(kAccessShared);
      CommitValue(*corpus, "before");
      CException failure;
      {
        plat::FileFaults faults(m_path);
        faults.FailNth(plat::FileOp::kWrite, n);
        failure = Raised([&] { CommitValue(*corpus, "failed"); });
      }
      if (failure.GetType() == 0) continue;  // the write was one the commit may lose
      if (corpus->IsBroken()) {
        ++broken;
        // Nothing of the corpus may be used now; each call says why.
        for (int i = 0; i < 2; ++i) {
          const CException e = Raised([&] { corpus->CheckInService(); });
          EXPECT_EQ(e.GetType(), 1);
          EXPECT_EQ(e.GetPosition(), kPlaceCorpusBroken);
          EXPECT_NE(std::string(e.GetMessage()).find("out of service"), std::string::npos)
              << e.GetMessage();
        }
        EXPECT_EQ(Raised([&] { corpus->Commit(nullptr, 0, kAccessReadOnly); }).GetPosition(),
                  kPlaceCorpusBroken);
        EXPECT_EQ(Raised([&] { corpus->Rollback(); }).GetPosition(), kPlaceCorpusBroken);
      } else {
        // A failure before the file is written leaves the changes to roll back.
        corpus->Rollback();
      }
    }  // closing releases the file
    // The file holds the last commit that stood, never a part of one.
    const std::string stored = Stored(kValue);
    EXPECT_TRUE(stored == "before" || stored == "failed") << stored;
    auto again = OpenCorpus(kAccessShared);
    CommitValue(*again, "after");
    EXPECT_EQ(Stored(kValue), "after");
  }
  EXPECT_GT(broken, 0u);
}

// The records deleted and closed since the last index update in the
// creating session reach the file with its commit: opened again, the corpus
// leaves the deleted one out and has the new one, which the next update
// indexes.
TEST_F(CorpusCommit, TheRecordsChangedSinceTheIndexUpdateGoIntoTheFile) {
  const std::string path = Path("EDITS.CRP");
  {
    corpus_fuzz::ScopedCorpus corpus;
    corpus->Create(path.c_str(), nullptr, nullptr);
    std::vector<SCrpID> ids;
    for (const char* text : {"water one", "water gone", "water three"}) {
      ids.push_back(
          corpus_test::AddRecord(corpus.get(), text, nullptr, ids.empty() ? nullptr : &ids.back()));
    }
    corpus->IndexUpdate().UpdateIndex(nullptr, 0);
    CBRecord item(corpus->GetChangesTransaction());
    item.m_id = ids[1];
    ASSERT_TRUE(item.Retrieve(0));
    ASSERT_TRUE(item.Retrieve(1));
    corpus->Records()._RecordDelete(item);
    corpus_test::AddRecord(corpus.get(), "water fresh", nullptr, &ids[2]);
    corpus->Commit(nullptr, 0, kAccessReadOnly);
  }
  auto within = [](CCorpus* corpus, const char* word) {
    corpus->SetQueryLayer(&QueryLayer());
    std::unique_ptr<CBasicSet> universe(corpus->Sets().GetEffectiveUniverseSet());
    std::unique_ptr<CSmartSet> set(corpus->GetTextTermSet(corpus->GetTextID(), word));
    uint32_t hits = 0;
    for (uint32_t i = 0; set && i < set->GetCount(); ++i) {
      CTumbler t;
      set->ReadAt(i, &t);
      uint32_t at = 0;
      if (universe->FindTumbler(&t, &at) == 0) ++hits;
    }
    return std::make_pair(universe->GetCount(), hits);
  };
  tagCRPOPENOPTIONSA options{};
  options.size = sizeof options;
  {
    corpus_fuzz::ScopedCorpus corpus;
    corpus->Open(path.c_str(), &options, nullptr, 0);
    EXPECT_EQ(within(corpus.get(), "water"), std::make_pair(3u, 2u));
    EXPECT_EQ(within(corpus.get(), "gone"), std::make_pair(3u, 0u));
    // The update runs in the file's own transaction, its terms merged as the
    // creating session's second update merges them.
    ASSERT_TRUE(corpus->ChangeAccess(kAccessCreating));
    corpus->GetChangesTransaction()->SetIndexTerms(1);
    corpus->IndexUpdate().UpdateIndex(nullptr, 0);
    corpus->Commit(nullptr, 0, kAccessReadOnly);
  }
  corpus_fuzz::ScopedCorpus corpus;
  corpus->Open(path.c_str(), &options, nullptr, 0);
  EXPECT_EQ(within(corpus.get(), "water"), std::make_pair(3u, 3u));
  EXPECT_EQ(within(corpus.get(), "fresh"), std::make_pair(3u, 1u));
  EXPECT_EQ(within(corpus.get(), "gone"), std::make_pair(3u, 0u));
}

// Two shared writers, each with a deeper tumbler noted and words counted in
// its changes, committing one after the other: the file keeps the deepest
// tumbler either noted (not the last one committed) and the words of both.
TEST_F(CorpusCommit, SharedWritersKeepTheDeepestTumblerAndBothWordCounts) {
  for (const bool deeperFirst : {true, false}) {
    SCOPED_TRACE(deeperFirst ? "the deeper one commits first" : "the deeper one commits last");
    int64_t words = 0;
    uint16_t depth = 0;
    {
      auto first = OpenCorpus(kAccessShared);
      auto last = OpenCorpus(kAccessShared);
      words = first->GetMainTransaction()->GetMyWordCount().Value();
      uint32_t stored = 0;
      CTransactionRegistry(first->GetMainTransaction())
          .RegistryLongRetrieve("_MaxTumbler", &stored, 1);
      depth = static_cast<uint16_t>(stored);
      const uint16_t deep = static_cast<uint16_t>(depth + 3),
                     shallow = static_cast<uint16_t>(depth + 1);
      first->PrepareWriteOperation();
      last->PrepareWriteOperation();
      // What a record placed at a new depth and an index update leave in
      // the changes.
      CTransactionRegistry(first->GetChangesTransaction())
          .RegistryLongSave("_MaxTumbler", deeperFirst ? deep : shallow);
      first->GetChangesTransaction()->UpdateWordCount(CDLong::FromValue(10));
      CTransactionRegistry(last->GetChangesTransaction())
          .RegistryLongSave("_MaxTumbler", deeperFirst ? shallow : deep);
      last->GetChangesTransaction()->UpdateWordCount(CDLong::FromValue(20));
      first->Commit(nullptr, 0, kAccessReadOnly);
      last->Commit(nullptr, 0, kAccessReadOnly);
    }
    CPageFileView* view = Open(m_path, kAccessReadOnly);
    CPageFileTransaction t;
    t.Construct(view, &t, "reader", 1, kAccessReadOnly, 0);
    t.StartSubTransaction();
    uint32_t stored = 0;
    EXPECT_TRUE(CTransactionRegistry(&t).RegistryLongRetrieve("_MaxTumbler", &stored, 1));
    EXPECT_EQ(stored, depth + 3u);
    EXPECT_EQ(t.GetMyWordCount().Value(), words + 30);
  }
}

}  // namespace
