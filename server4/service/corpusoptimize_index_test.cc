// Optimizing a corpus whose index is behind its records: records deleted
// and rewritten since the last index update (their old words still in the
// index, waiting to leave it) and records closed since then (waiting to be
// indexed). Plain, renumbered and recompressed with a rebuilt table, the copy
// gives every query the records the original gives, confirms, and after an
// index update of both the two still agree, word counts and terms included.
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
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
#include "server4/storage/items/blob.h"
#include "server4/storage/items/bptree.h"
#include "shared/exception.h"
#include "shared/testing/raises.h"

namespace fs = std::filesystem;

namespace {

using corpus_fuzz::ScopedCorpus;

using corpus_test::Outcome;

// What a corpus answers, in record ids (a hit on a position no record
// holds is a null id), so that a renumbered copy compares with its source.
struct Answers {
  std::vector<std::vector<SCrpID>> hits;  // one row per word asked
  std::vector<SCrpID> universe;
  std::vector<std::string> numbers;  // each number term: its value and records
  bool operator==(const Answers&) const = default;
};

// The words asked, of every kind of record in the corpus below.
const char* const kWords[] = {
    "water",     // every record
    "deleted3",  // only in a deleted record
    "deleted8",  // a deleted heading
    "old5",      // only in the old text of a rewritten record
    "new5",      // only in its new text
    "fresh",     // only in a record closed since the last update
    "shared",    // old and new text of the rewritten record, and a deleted one
    "author6",   // a field value of a deleted record
    "author2",   // a field value of a record kept
};

class OptimizingBehindTheIndex : public corpusfile_test::CorpusTest {
 protected:
  static void Open(ScopedCorpus& corpus, const std::string& path) {
    tagCRPOPENOPTIONSA options{};
    options.size = sizeof options;
    corpus->SetQueryLayer(&QueryLayer());
    corpus->Open(path.c_str(), &options, nullptr, 0);
  }

  // How the edits made after the index update reach the file.
  enum class Edits {
    kWhileCreating,  // in the creating session, straight into the file's transaction
    kCommitted,      // kept apart in a writing session, committed without an update
  };

  // Twelve records, some headings of a Chapter level, some with an Author
  // field value, indexed; then, without an index update, three records
  // deleted (one a heading), one rewritten and one new record closed; all
  // committed.
  std::string Make(uint16_t compression, Edits edits) {
    const std::string path = Path("SOURCE.CRP");
    fs::remove(path);
    ScopedCorpus corpus;
    tagCRPCREATEOPTIONSA options{};
    options.size = sizeof options;
    options.flags = SRV_CREATE_TEXTFLAG16 | SRV_CREATE_HEADINGS;
    options.compression = compression;
    corpus->Create(path.c_str(), nullptr, &options);
    const SCrpID chapter = corpus_test::AddLevel(corpus.get(), "Chapter");
    corpus->Fields()._FieldCreate("Author", CCorpus::kFieldClassField, 1, 0x01, 0, nullptr,
                                  &m_author, nullptr, 0);
    tagCRPID count{};
    corpus->Fields()._FieldCreate("Count", CCorpus::kFieldClassField, 2, 0x02, 0, nullptr, &count,
                                  nullptr, 0);
    if (edits == Edits::kCommitted) {
      corpus->Commit(nullptr, 0, kAccessReadOnly);
      EXPECT_TRUE(corpus->ChangeAccess(kAccessShared));
    }
    std::vector<SCrpID> ids;
    for (int i = 0; i < 12; ++i) {
      const bool heading = i % 4 == 0;
      std::string text = heading ? "\x07Heading " + std::to_string(i) + "\x07\x04" : std::string();
      text += "water body" + std::to_string(i);
      if (i == 3) text += " deleted3 shared";
      if (i == 5) text += " old5 shared";
      if (i == 8) text += " deleted8";
      if (i % 2 == 0) {
        text += corpus_test::FieldMark(m_author, true) + "author" + std::to_string(i) +
                corpus_test::FieldMark(m_author, false);
      } else {
        // Numbers: 1 and 3 of several records, 7 of a deleted one only.
        text += corpus_test::FieldMark(count, true) + std::to_string(i == 3 ? 7 : i % 4) +
                corpus_test::FieldMark(count, false);
      }
      ids.push_back(corpus_test::AddRecord(corpus.get(), text, heading ? &chapter : nullptr,
                                           ids.empty() ? nullptr : &ids.back()));
    }
    corpus->IndexUpdate().UpdateIndex(nullptr, 0);
    if (edits == Edits::kCommitted) corpus->Commit(nullptr, 0, kAccessShared);

    for (size_t gone : {3u, 6u, 8u}) {
      CBRecord item(corpus->GetChangesTransaction());
      item.m_id = ids[gone];
      EXPECT_TRUE(item.Retrieve(0));
      EXPECT_TRUE(item.Retrieve(1));
      corpus->Records()._RecordDelete(item);
    }
    {
      auto* r = new CRecord(corpus.get(), nullptr, nullptr);
      corpus->Records()._RecordOpen(r->m_Item, &ids[5]);
      corpus_test::CloseRecord(corpus.get(), r, "water new5 shared");
      corpus_test::AddRecord(corpus.get(), "water fresh", nullptr, &ids[10]);
    }
    corpus->Commit(nullptr, 0, kAccessReadOnly);
    return path;
  }

  // The records each word finds (its term's records within the universe, as
  // a query restricts them) and the universe, all as record ids.
  Answers Ask(CCorpus* corpus) {
    std::vector<std::pair<CTumbler, SCrpID>> byPosition;
    {
      CBRecord record(corpus->GetMainTransaction());
      CInfoItemIterator it;
      it.Construct(&record, 1, 1, 0, kSeqFirst);
      for (CCorpusItem* c = it.Current(); c; ++it, c = it.Current()) {
        byPosition.emplace_back(record.m_tumbler, record.m_id);
      }
    }
    auto idOf = [&](const CTumbler& t) {
      for (const auto& [position, id] : byPosition) {
        if (position == t) return id;
      }
      return SCrpID();
    };
    auto ids = [&](CBasicSet* set, CBasicSet* within) {
      std::vector<SCrpID> out;
      for (uint32_t i = 0; set && i < set->GetCount(); ++i) {
        CTumbler t;
        set->ReadAt(i, &t);
        uint32_t at = 0;
        if (within && within->FindTumbler(&t, &at) != 0) continue;
        out.push_back(idOf(t));
      }
      std::sort(out.begin(), out.end(), [](const SCrpID& a, const SCrpID& b) {
        return std::lexicographical_compare(a.part, a.part + 4, b.part, b.part + 4);
      });
      return out;
    };
    Answers answers;
    std::unique_ptr<CBasicSet> universe(corpus->Sets().GetEffectiveUniverseSet());
    answers.universe = ids(universe.get(), nullptr);
    tagCRPID author{};
    EXPECT_TRUE(corpus->Fields()._FieldIDGet("Author", CCorpus::kFieldClassField, &author));
    for (const char* word : kWords) {
      const bool field = std::string(word).rfind("author", 0) == 0;
      std::unique_ptr<CSmartSet> set(
          corpus->GetTextTermSet(field ? &author : corpus->GetTextID(), word));
      answers.hits.push_back(ids(set.get(), universe.get()));
    }
    CBLongTerm term(corpus->GetMainTransaction());
    CInfoItemIterator it;
    it.Construct(&term, 0, 0, 0, kSeqFirst);
    for (CCorpusItem* c = it.Current(); c; ++it, c = it.Current()) {
      std::unique_ptr<CSmartSet> set(term.MergeSet(corpus->GetScratchTransaction()));
      const std::vector<SCrpID> found = ids(set.get(), universe.get());
      if (found.empty()) continue;
      std::string entry = std::to_string(term.m_value) + ":";
      for (const SCrpID& id : found) entry += " " + std::to_string(id.part[0]);
      answers.numbers.push_back(entry);
    }
    return answers;
  }

  static CException Confirm(const std::string& path) {
    ScopedCorpus corpus;
    Open(corpus, path);
    return Outcome([&] { corpus->Confirmation().Confirm(0, nullptr, 0); });
  }

  // Entries of a key tree of the corpus's main transaction.
  static uint32_t Entries(CCorpus* corpus, YELLOW_NAME name) {
    std::vector<uint8_t> map(65536);
    CBPlusTree tree;
    tree.Construct(corpus->GetMainTransaction(), name);
    uint32_t items = 0;
    if (tree.Root()) tree.GetPageUsage(map.data(), 1, 2, &items);
    return items;
  }

  // The record-length byte of each record of the text field's set, by id
  // (-1: the array ends before the record).
  static std::vector<std::pair<std::vector<uint32_t>, int>> Lengths(CCorpus* corpus) {
    CTransaction* main = corpus->GetMainTransaction();
    CBContainer records(main);
    records.m_id = *corpus->GetTextID();
    records.m_id.Increment();
    EXPECT_TRUE(records.Retrieve(0));
    Set members;
    members.Construct(main, &records.m_hData);
    CReadBlob bytes;
    bytes.Construct(main, main->GetStream(kStreamRecordLengths), kPartUnknown);
    std::vector<std::pair<std::vector<uint32_t>, int>> out;
    for (uint32_t i = 0; i < members.GetCount(); ++i) {
      CBRecord record(main);
      members.ReadAt(i, &record.m_tumbler);
      const bool found = record.Retrieve(1);
      uint8_t byte = 0;
      const int length = bytes.ReadForward(&byte) ? byte : -1;
      out.emplace_back(found ? std::vector<uint32_t>(record.m_id.part, record.m_id.part + 4)
                             : std::vector<uint32_t>{},
                       length);
    }
    return out;
  }

  // The text terms that have records, each with its count.
  static std::vector<std::string> Terms(CCorpus* corpus) {
    std::vector<std::string> out;
    CBTextTerm term(corpus->GetMainTransaction());
    CInfoItemIterator it;
    it.Construct(&term, 0, 0, 0, kSeqFirst);
    for (CCorpusItem* c = it.Current(); c; ++it, c = it.Current()) {
      if (term.m_hSet.page == 0 || term.m_count == 0) continue;
      char word[128];
      term.GetTerm(word);
      out.push_back(std::string(word) + "/" + std::to_string(term.m_count));
    }
    return out;
  }

  // The corpus's index updated in a writing session and committed.
  static void UpdateIndex(const std::string& path) {
    ScopedCorpus corpus;
    Open(corpus, path);
    EXPECT_TRUE(corpus->ChangeAccess(kAccessShared));
    EXPECT_TRUE(corpus->Sets().NeedToUpdateIndex());
    corpus->IndexUpdate().UpdateIndex(nullptr, 0);
    corpus->Commit(nullptr, 0, kAccessReadOnly);
  }

  tagCRPID m_author{};
};

TEST_F(OptimizingBehindTheIndex, TheCopyAnswersAsTheOriginalBeforeAndAfterTheNextUpdate) {
  struct Case {
    const char* name;
    uint16_t flags;
    uint16_t compression;  // of the source
    uint16_t newCompression;
    uint16_t rebuild;
  };
  const Case cases[] = {
      {"a plain copy", 0, 1, 0, 0},
      {"renumbered", SRV_OPTIMIZE_RENUMBER, 1, 0, 0},
      {"renumbered, recompressed with a rebuilt table",
       SRV_OPTIMIZE_RENUMBER | SRV_OPTIMIZE_COMPRESSION, 2, 2, 2},
  };
  for (Edits edits : {Edits::kWhileCreating, Edits::kCommitted}) {
    for (const Case& c : cases) {
      SCOPED_TRACE(testing::Message() << c.name << (edits == Edits::kCommitted ? ", committed"
                                                                              : ", creating"));
      const std::string source = Make(c.compression, edits);
      const std::string target = Path("COPY.CRP");
      fs::remove(target);
      Answers before;
      std::vector<std::pair<std::vector<uint32_t>, int>> originalLengths;
      {
        ScopedCorpus corpus;
        Open(corpus, source);
        before = Ask(corpus.get());
        originalLengths = Lengths(corpus.get());
        ASSERT_EQ(originalLengths.size(), 12u);
        // The case is what it claims: the deleted records' words are still
        // in the original's index, its universe leaves them out.
        std::unique_ptr<CSmartSet> deleted(
            corpus->GetTextTermSet(corpus->GetTextID(), "deleted3"));
        ASSERT_TRUE(deleted && deleted->GetCount() == 1);
        ASSERT_EQ(Entries(corpus.get(), kTreeLongTerm), 3u);
        ASSERT_EQ(before.numbers.size(), 2u);
        EXPECT_TRUE(before.hits[1].empty());
        ASSERT_FALSE(before.hits[0].empty());
        tagCRPOPTIMIZEOPTIONSA options{};
        options.size = sizeof options;
        options.flags = c.flags;
        options.compression = c.newCompression;
        options.rebuildMode = c.rebuild;
        const CException e =
            Outcome([&] { corpus->Optimizer().Optimize(target.c_str(), &options, nullptr, 0); });
        ASSERT_EQ(e.GetType(), 0) << e.GetMessage();
      }
      {
        // The rewritten record's old word finds it until the update; the
        // new words and the record closed since find nothing yet.
        EXPECT_EQ(before.universe.size(), 10u);
        EXPECT_EQ(before.hits[3].size(), 1u);
        EXPECT_TRUE(before.hits[4].empty());
        EXPECT_TRUE(before.hits[5].empty());
      }
      {
        const CException confirmed = Confirm(target);
        EXPECT_EQ(confirmed.GetType(), 0) << confirmed.GetMessage();
        ScopedCorpus copy;
        Open(copy, target);
        EXPECT_TRUE(Ask(copy.get()) == before);
        // The record lengths follow the copy's records: the original's, less
        // those of the records deleted.
        std::vector<std::pair<std::vector<uint32_t>, int>> lengths = originalLengths;
        lengths.erase(std::remove_if(lengths.begin(), lengths.end(),
                                     [](const auto& entry) { return entry.first.empty(); }),
                      lengths.end());
        EXPECT_EQ(Lengths(copy.get()), lengths);
        // The words and numbers only deleted records held have left the
        // copy's index.
        std::unique_ptr<CSmartSet> deleted(copy->GetTextTermSet(copy->GetTextID(), "deleted3"));
        EXPECT_TRUE(!deleted || deleted->GetCount() == 0);
        EXPECT_EQ(Entries(copy.get(), kTreeLongTerm), 2u);
      }

      UpdateIndex(source);
      UpdateIndex(target);
      {
        const CException confirmed = Confirm(target);
        EXPECT_EQ(confirmed.GetType(), 0) << confirmed.GetMessage();
        ScopedCorpus original;
        Open(original, source);
        const Answers after = Ask(original.get());
        const int64_t words = original->GetMainTransaction()->GetMyWordCount().Value();
        const std::vector<std::string> terms = Terms(original.get());
        ScopedCorpus copy;
        Open(copy, target);
        EXPECT_TRUE(Ask(copy.get()) == after);
        EXPECT_EQ(copy->GetMainTransaction()->GetMyWordCount().Value(), words);
        EXPECT_EQ(Terms(copy.get()), terms);
        EXPECT_EQ(Entries(copy.get(), kTreeUnindexRecord), 0u);
        {
          // The update took the old words out and put the new ones in.
          EXPECT_TRUE(after.hits[3].empty());
          EXPECT_EQ(after.hits[4].size(), 1u);
          EXPECT_EQ(after.hits[5].size(), 1u);
        }
      }
      fs::remove(target);
    }
  }
}

// With nothing waiting to leave the index, the sets are copied whole: the
// original's updates are all in, the copy's terms and sets stand as they
// were.
TEST_F(OptimizingBehindTheIndex, AnUpToDateIndexIsCopiedAsItIs) {
  const std::string source = Make(1, Edits::kWhileCreating);
  UpdateIndex(source);
  const std::string target = Path("COPY.CRP");
  ScopedCorpus corpus;
  Open(corpus, source);
  const Answers before = Ask(corpus.get());
  ASSERT_EQ(
      Outcome([&] { corpus->Optimizer().Optimize(target.c_str(), nullptr, nullptr, 0); }).GetType(),
      0);
  ScopedCorpus copy;
  Open(copy, target);
  EXPECT_TRUE(Ask(copy.get()) == before);
  for (YELLOW_NAME name : {kTreeTextTerm, kTreeContainer, kTreeUnindexRecord}) {
    EXPECT_EQ(Entries(copy.get(), name), Entries(corpus.get(), name)) << "tree " << name;
  }
  EXPECT_EQ(copy->GetMainTransaction()->GetMyWordCount().Value(),
            corpus->GetMainTransaction()->GetMyWordCount().Value());
}

}  // namespace
