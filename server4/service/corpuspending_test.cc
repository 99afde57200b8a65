// The work an index update still has to do, as it goes into the file and
// comes back: records closed and records taken out of the index since the
// last update, and the old texts waiting to leave it. Whatever session
// stores it, the next update, in whatever session, finds it, and an update
// merges its terms with those the file holds.
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "server4/corpusfile/corpusfile_testutil.h"
#include "server4/objects/itemiterator.h"
#include "server4/objects/itemkinds.h"
#include "server4/query/corpusqueries.h"
#include "server4/service/corpus.h"
#include "server4/service/corpus_fuzzutil.h"
#include "server4/service/corpusindex_testutil.h"
#include "server4/service/record.h"
#include "server4/sets/set.h"
#include "server4/sets/smartset.h"
#include "server4/storage/items/bptree.h"
#include "shared/exception.h"
#include "shared/testing/raises.h"

namespace fs = std::filesystem;

namespace {

using corpus_fuzz::ScopedCorpus;
using Ids = std::vector<uint32_t>;  // the first parts of record ids, sorted

using corpus_test::Outcome;

// The sessions whose index update takes up the work the file holds: one in
// the file's own transaction, one whose changes are kept apart.
constexpr CRP_OPENTYPE kUpdatingSessions[] = {kAccessCreating, kAccessShared};

class PendingIndexWork : public corpusfile_test::CorpusTest {
 protected:
  void SetUp() override {
    corpusfile_test::CorpusTest::SetUp();
    m_path = Path("PENDING.CRP");
    fs::remove(m_path);
  }

  void Open(ScopedCorpus& corpus) {
    tagCRPOPENOPTIONSA options{};
    options.size = sizeof options;
    corpus->SetQueryLayer(&QueryLayer());
    corpus->Open(m_path.c_str(), &options, nullptr, 0);
  }

  // A new corpus, its creating session still open.
  void Create(ScopedCorpus& corpus) {
    tagCRPCREATEOPTIONSA options{};
    options.size = sizeof options;
    options.flags = SRV_CREATE_TEXTFLAG16 | SRV_CREATE_HEADINGS;
    options.compression = 1;
    corpus->Create(m_path.c_str(), nullptr, &options);
  }

  // A new record after the one added last (first in a corpus opened again).
  SCrpID Add(ScopedCorpus& corpus, const std::string& text) {
    const SCrpID id = corpus_test::AddRecord(corpus.get(), text, nullptr,
                                             m_last.IsNull() ? nullptr : &m_last);
    m_last = id;
    return id;
  }
  static void Rewrite(ScopedCorpus& corpus, const SCrpID& id, const std::string& text) {
    auto* r = new CRecord(corpus.get(), nullptr, nullptr);
    corpus->Records()._RecordOpen(r->m_Item, &id);
    corpus_test::CloseRecord(corpus.get(), r, text);
  }
  static void Delete(ScopedCorpus& corpus, const SCrpID& id) {
    CBRecord item(corpus->GetChangesTransaction());
    item.m_id = id;
    ASSERT_TRUE(item.Retrieve(0));
    ASSERT_TRUE(item.Retrieve(1));
    corpus->Records()._RecordDelete(item);
  }

  // The records of `set` (within `universe` when given), by id; a position
  // no record holds counts as id 0.
  static Ids ByIds(CCorpus* corpus, CBasicSet* set, CBasicSet* universe) {
    Ids out;
    for (uint32_t i = 0; set && i < set->GetCount(); ++i) {
      CTumbler t;
      set->ReadAt(i, &t);
      uint32_t at = 0;
      if (universe && universe->FindTumbler(&t, &at) != 0) continue;
      CBRecord record(corpus->GetChangesTransaction());
      record.m_tumbler = t;
      out.push_back(record.Retrieve(1) ? record.m_id.part[0] : 0);
    }
    std::sort(out.begin(), out.end());
    return out;
  }
  static Ids Universe(CCorpus* corpus) {
    std::unique_ptr<CBasicSet> universe(corpus->Sets().GetEffectiveUniverseSet());
    return ByIds(corpus, universe.get(), nullptr);
  }
  // The records a word finds, as a query sees them: within the universe.
  static Ids Hits(CCorpus* corpus, const char* word) {
    std::unique_ptr<CBasicSet> universe(corpus->Sets().GetEffectiveUniverseSet());
    std::unique_ptr<CSmartSet> set(corpus->GetTextTermSet(corpus->GetTextID(), word));
    return ByIds(corpus, set.get(), universe.get());
  }
  // The records a word's term holds, whether they still exist or not.
  static Ids Postings(CCorpus* corpus, const char* word) {
    std::unique_ptr<CSmartSet> set(corpus->GetTextTermSet(corpus->GetTextID(), word));
    return ByIds(corpus, set.get(), nullptr);
  }
  static uint32_t Entries(CCorpus* corpus, YELLOW_NAME name) {
    std::vector<uint8_t> map(65536);
    CBPlusTree tree;
    tree.Construct(corpus->GetMainTransaction(), name);
    uint32_t items = 0;
    if (tree.Root()) tree.GetPageUsage(map.data(), 1, 2, &items);
    return items;
  }
  void ExpectConfirms() {
    ScopedCorpus corpus;
    Open(corpus);
    const CException e = Outcome([&] { corpus->Confirmation().Confirm(0, nullptr, 0); });
    EXPECT_EQ(e.GetType(), 0) << e.GetMessage();
  }

  // The file's pending work brought into the index by a session of the
  // given access, and committed.
  void UpdateIn(CRP_OPENTYPE access) {
    ScopedCorpus corpus;
    Open(corpus);
    ASSERT_TRUE(corpus->ChangeAccess(access));
    EXPECT_TRUE(corpus->Sets().NeedToUpdateIndex());
    corpus->IndexUpdate().UpdateIndex(nullptr, 0);
    corpus->Commit(nullptr, 0, kAccessReadOnly);
  }

  // The file as it stands now updated by each kind of updating session,
  // each from the same start: `check` looks at the updated corpus, which
  // then confirms.
  void UpdateInEachSession(const std::function<void(CCorpus*)>& check) {
    const std::string made = Path("MADE.CRP");
    fs::copy_file(m_path, made, fs::copy_options::overwrite_existing);
    for (CRP_OPENTYPE access : kUpdatingSessions) {
      SCOPED_TRACE(access == kAccessCreating ? "updated in the file's transaction"
                                             : "updated in a writing session");
      fs::copy_file(made, m_path, fs::copy_options::overwrite_existing);
      UpdateIn(access);
      {
        ScopedCorpus corpus;
        Open(corpus);
        EXPECT_FALSE(corpus->Sets().NeedToUpdateIndex());
        check(corpus.get());
      }
      ExpectConfirms();
    }
  }

  // The word count of a corpus of `texts` indexed in one update.
  int64_t WordsIndexedAtOnce(const std::vector<std::string>& texts) {
    const std::string path = m_path;
    m_path = Path("REFERENCE.CRP");
    fs::remove(m_path);
    int64_t words = 0;
    {
      ScopedCorpus corpus;
      Create(corpus);
      m_last = SCrpID();
      for (const std::string& text : texts) Add(corpus, text);
      corpus->IndexUpdate().UpdateIndex(nullptr, 0);
      words = corpus->GetMainTransaction()->GetMyWordCount().Value();
    }
    m_path = path;
    m_last = SCrpID();
    return words;
  }

  std::string m_path;
  SCrpID m_last;
};

// Records deleted and closed in the creating session after its index update
// wait in the file for the next one.
TEST_F(PendingIndexWork, TheCreatingSessionsCommitKeepsWhatWaitsForTheIndex) {
  SCrpID kept, gone, last, later;
  {
    ScopedCorpus corpus;
    Create(corpus);
    kept = Add(corpus, "alpha kept");
    gone = Add(corpus, "alpha gone");
    last = Add(corpus, "alpha last");
    corpus->IndexUpdate().UpdateIndex(nullptr, 0);
    Delete(corpus, gone);
    later = Add(corpus, "alpha later");
    corpus->Commit(nullptr, 0, kAccessReadOnly);
  }
  {
    ScopedCorpus corpus;
    Open(corpus);
    EXPECT_TRUE(corpus->Sets().NeedToUpdateIndex());
    // The deleted record's words are still in the index, the universe
    // leaves it out; the record closed since is in it.
    EXPECT_EQ(Postings(corpus.get(), "gone"), Ids{0});
    EXPECT_EQ(Universe(corpus.get()), (Ids{kept.part[0], last.part[0], later.part[0]}));
    EXPECT_EQ(Hits(corpus.get(), "alpha"), (Ids{kept.part[0], last.part[0]}));
    EXPECT_EQ(Hits(corpus.get(), "gone"), Ids{});
    EXPECT_EQ(Entries(corpus.get(), kTreeUnindexRecord), 1u);
  }
  ExpectConfirms();
  UpdateInEachSession([&](CCorpus* corpus) {
    EXPECT_EQ(Universe(corpus), (Ids{kept.part[0], last.part[0], later.part[0]}));
    EXPECT_EQ(Hits(corpus, "alpha"), (Ids{kept.part[0], last.part[0], later.part[0]}));
    EXPECT_EQ(Hits(corpus, "later"), Ids{later.part[0]});
    EXPECT_EQ(Postings(corpus, "gone"), Ids{});
    EXPECT_EQ(Entries(corpus, kTreeUnindexRecord), 0u);
  });
}

// Edits of a writing session committed without an index update leave in
// the file all the update needs: the records closed, the records taken out
// of the index and their old texts.
TEST_F(PendingIndexWork, AWritingSessionsCommitKeepsWhatWaitsForTheIndex) {
  SCrpID kept, gone, changed, later;
  {
    ScopedCorpus corpus;
    Create(corpus);
    kept = Add(corpus, "alpha kept");
    gone = Add(corpus, "alpha gone");
    changed = Add(corpus, "alpha old");
    corpus->IndexUpdate().UpdateIndex(nullptr, 0);
    corpus->Commit(nullptr, 0, kAccessReadOnly);
  }
  {
    ScopedCorpus corpus;
    Open(corpus);
    ASSERT_TRUE(corpus->ChangeAccess(kAccessShared));
    ASSERT_NE(corpus->GetChangesTransaction(), corpus->GetMainTransaction());
    Delete(corpus, gone);
    Rewrite(corpus, changed, "alpha new");
    later = Add(corpus, "alpha later");
    corpus->Commit(nullptr, 0, kAccessReadOnly);
  }
  const Ids all{kept.part[0], changed.part[0], later.part[0]};
  {
    ScopedCorpus corpus;
    Open(corpus);
    EXPECT_TRUE(corpus->Sets().NeedToUpdateIndex());
    EXPECT_EQ(Universe(corpus.get()), all);
    EXPECT_EQ(Hits(corpus.get(), "gone"), Ids{});
    EXPECT_EQ(Entries(corpus.get(), kTreeUnindexRecord), 2u);
  }
  ExpectConfirms();
  UpdateInEachSession([&](CCorpus* corpus) {
    EXPECT_EQ(Universe(corpus), all);
    EXPECT_EQ(Hits(corpus, "alpha"), all);
    EXPECT_EQ(Postings(corpus, "old"), Ids{});
    EXPECT_EQ(Hits(corpus, "new"), Ids{changed.part[0]});
    EXPECT_EQ(Hits(corpus, "later"), Ids{later.part[0]});
    EXPECT_EQ(Entries(corpus, kTreeUnindexRecord), 0u);
  });
}

// A writing session's updates take up the file's work once, under the
// session's own edits: the old text the index holds leaves it, not the text
// the file has, which the index never saw; a second update in the session
// takes up nothing again.
TEST_F(PendingIndexWork, AWritingSessionsUpdateTakesUpTheFilesWorkOnce) {
  const int64_t words = WordsIndexedAtOnce({"alpha again", "alpha newer", "alpha more"});
  SCrpID kept, changed, more;
  {
    ScopedCorpus corpus;
    Create(corpus);
    kept = Add(corpus, "alpha kept");
    changed = Add(corpus, "alpha old");
    corpus->IndexUpdate().UpdateIndex(nullptr, 0);
    Rewrite(corpus, changed, "alpha new");
    corpus->Commit(nullptr, 0, kAccessReadOnly);
  }
  {
    ScopedCorpus corpus;
    Open(corpus);
    ASSERT_TRUE(corpus->ChangeAccess(kAccessShared));
    Rewrite(corpus, changed, "alpha newer");
    more = Add(corpus, "alpha more");
    ASSERT_TRUE(corpus->Sets().NeedToUpdateIndex());
    corpus->IndexUpdate().UpdateIndex(nullptr, 0);
    EXPECT_FALSE(corpus->Sets().NeedToUpdateIndex());
    EXPECT_EQ(Hits(corpus.get(), "newer"), Ids{changed.part[0]});
    Rewrite(corpus, kept, "alpha again");
    corpus->IndexUpdate().UpdateIndex(nullptr, 0);
    EXPECT_FALSE(corpus->Sets().NeedToUpdateIndex());
    corpus->Commit(nullptr, 0, kAccessReadOnly);
  }
  {
    ScopedCorpus corpus;
    Open(corpus);
    EXPECT_FALSE(corpus->Sets().NeedToUpdateIndex());
    const Ids all{kept.part[0], changed.part[0], more.part[0]};
    EXPECT_EQ(Universe(corpus.get()), all);
    EXPECT_EQ(Hits(corpus.get(), "alpha"), all);
    for (const char* gone : {"old", "new", "kept"}) {
      EXPECT_EQ(Postings(corpus.get(), gone), Ids{}) << gone;
    }
    EXPECT_EQ(Hits(corpus.get(), "newer"), Ids{changed.part[0]});
    EXPECT_EQ(Hits(corpus.get(), "again"), Ids{kept.part[0]});
    EXPECT_EQ(Hits(corpus.get(), "more"), Ids{more.part[0]});
    EXPECT_EQ(Entries(corpus.get(), kTreeUnindexRecord), 0u);
    EXPECT_EQ(corpus->GetMainTransaction()->GetMyWordCount().Value(), words);
  }
  ExpectConfirms();
}

// An update in the file's own transaction, over a file indexed before,
// merges its sets with the file's: the records indexed earlier keep their
// words, and the word count goes on from the file's.
TEST_F(PendingIndexWork, AnUpdateInTheFilesTransactionMergesWithTheFilesIndex) {
  const int64_t words = WordsIndexedAtOnce({"alpha one", "alpha new", "alpha three"});
  enum class Before { kCreated, kWritingSession };
  for (Before before : {Before::kCreated, Before::kWritingSession}) {
    SCOPED_TRACE(before == Before::kCreated ? "indexed when created"
                                            : "indexed in a writing session");
    fs::remove(m_path);
    m_last = SCrpID();
    SCrpID first, second, third;
    {
      ScopedCorpus corpus;
      Create(corpus);
      if (before == Before::kWritingSession) {
        corpus->Commit(nullptr, 0, kAccessReadOnly);
        ASSERT_TRUE(corpus->ChangeAccess(kAccessShared));
      }
      first = Add(corpus, "alpha one");
      second = Add(corpus, "alpha two");
      corpus->IndexUpdate().UpdateIndex(nullptr, 0);
      corpus->Commit(nullptr, 0, kAccessReadOnly);
    }
    {
      ScopedCorpus corpus;
      Open(corpus);
      ASSERT_TRUE(corpus->ChangeAccess(kAccessCreating));
      ASSERT_EQ(corpus->GetChangesTransaction(), corpus->GetMainTransaction());
      third = Add(corpus, "alpha three");
      Rewrite(corpus, second, "alpha new");
      corpus->IndexUpdate().UpdateIndex(nullptr, 0);
      corpus->Commit(nullptr, 0, kAccessReadOnly);
    }
    {
      ScopedCorpus corpus;
      Open(corpus);
      const Ids all{first.part[0], second.part[0], third.part[0]};
      EXPECT_EQ(Universe(corpus.get()), all);
      EXPECT_EQ(Hits(corpus.get(), "alpha"), all);
      EXPECT_EQ(Hits(corpus.get(), "one"), Ids{first.part[0]});
      EXPECT_EQ(Postings(corpus.get(), "two"), Ids{});
      EXPECT_EQ(Hits(corpus.get(), "new"), Ids{second.part[0]});
      EXPECT_EQ(Hits(corpus.get(), "three"), Ids{third.part[0]});
      EXPECT_EQ(corpus->GetMainTransaction()->GetMyWordCount().Value(), words);
    }
    ExpectConfirms();
  }
}

}  // namespace
