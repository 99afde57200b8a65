// Renumbering corpora whose records are not all in the index: records
// committed by writing sessions and never indexed, records closed since the
// last index update, records deleted since it. Every record the corpus
// holds gets a one-level position, (1) to (N) in its old order, with its own
// text; the copy confirms; and after an index update of both, the copy
// answers every query as the original does.
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "server4/corpusfile/corpusfile_testutil.h"
#include "server4/localsets/localsets.h"
#include "server4/objects/itemiterator.h"
#include "server4/objects/itemkinds.h"
#include "server4/query/corpusqueries.h"
#include "server4/service/corpus.h"
#include "server4/service/corpus_fuzzutil.h"
#include "server4/service/corpusindex_testutil.h"
#include "server4/service/record.h"
#include "server4/sets/set.h"
#include "server4/sets/smartset.h"
#include "server4/storage/items/lzstream.h"
#include "server4/storage/trans/transaction.h"
#include "shared/exception.h"
#include "shared/testing/raises.h"

namespace fs = std::filesystem;

namespace {

using corpus_fuzz::ScopedCorpus;

using corpus_test::Outcome;

struct StoredRecord {
  CTumbler tumbler;
  SCrpID id;
  SCrpID level;
  std::string text;
};

// The words asked of both corpora.
const char* const kWords[] = {"water", "early", "late", "writer", "deleted", "old", "new"};

class Renumbering : public corpusfile_test::CorpusTest {
 protected:
  static void Open(ScopedCorpus& corpus, const std::string& path) {
    tagCRPOPENOPTIONSA options{};
    options.size = sizeof options;
    corpus->SetQueryLayer(&QueryLayer());
    corpus->Open(path.c_str(), &options, nullptr, 0);
  }

  // Every record by position with its text.
  static std::vector<StoredRecord> Records(CCorpus* corpus) {
    std::vector<StoredRecord> out;
    CTransaction* main = corpus->GetMainTransaction();
    CBRecord record(main);
    CInfoItemIterator it;
    it.Construct(&record, 1, 1, 0, kSeqFirst);
    for (CCorpusItem* current = it.Current(); current; ++it, current = it.Current()) {
      StoredRecord r{record.m_tumbler, record.m_id, record.m_levelID, {}};
      const bool seeded = record.m_compressionLevel == kLZSeeded;
      CLZUnCompress text;
      text.Construct(main, kPartRecordText, record.m_hText, record.m_compressionLevel,
                     seeded ? corpus->Levels().GetTextCompSeed() : nullptr,
                     seeded ? corpus->Levels().GetTextCompSeedSize() : 0,
                     corpus->GetScratchTransaction());
      char piece[4096];
      for (uint32_t n; (n = text.Read(piece, sizeof piece)) != 0;) r.text.append(piece, n);
      out.push_back(r);
    }
    return out;
  }

  // The records each word finds within the universe, as record ids sorted,
  // then the universe itself.
  static std::vector<std::vector<SCrpID>> Ask(CCorpus* corpus) {
    std::vector<std::pair<CTumbler, SCrpID>> byPosition;
    for (const StoredRecord& r : Records(corpus)) byPosition.emplace_back(r.tumbler, r.id);
    auto ids = [&](CBasicSet* set, CBasicSet* within) {
      std::vector<SCrpID> out;
      for (uint32_t i = 0; set && i < set->GetCount(); ++i) {
        CTumbler t;
        set->ReadAt(i, &t);
        uint32_t at = 0;
        if (within && within->FindTumbler(&t, &at) != 0) continue;
        SCrpID id;
        for (const auto& [position, recordId] : byPosition) {
          if (position == t) id = recordId;
        }
        out.push_back(id);
      }
      std::sort(out.begin(), out.end(), [](const SCrpID& a, const SCrpID& b) {
        return std::lexicographical_compare(a.part, a.part + 4, b.part, b.part + 4);
      });
      return out;
    };
    std::vector<std::vector<SCrpID>> answers;
    std::unique_ptr<CBasicSet> universe(corpus->Sets().GetEffectiveUniverseSet());
    for (const char* word : kWords) {
      std::unique_ptr<CSmartSet> set(corpus->GetTextTermSet(corpus->GetTextID(), word));
      answers.push_back(ids(set.get(), universe.get()));
    }
    answers.push_back(ids(universe.get(), nullptr));
    return answers;
  }

  // The index updated in the file's own transaction, committed.
  static void UpdateIndex(const std::string& path) {
    ScopedCorpus corpus;
    Open(corpus, path);
    EXPECT_TRUE(corpus->ChangeAccess(kAccessCreating));
    corpus->GetChangesTransaction()->SetIndexTerms(1);
    corpus->IndexUpdate().UpdateIndex(nullptr, 0);
    corpus->Commit(nullptr, 0, kAccessReadOnly);
  }

  static CException Confirm(const std::string& path) {
    ScopedCorpus corpus;
    Open(corpus, path);
    return Outcome([&] { corpus->Confirmation().Confirm(0, nullptr, 0); });
  }

  static std::string Text(unsigned i, const char* word, int* depth) {
    *depth = i % 5 == 0 ? 1 + static_cast<int>((i / 5) % 3) : 0;
    std::string text;
    if (*depth) text = "\x07Heading " + std::to_string(i) + "\x07\x04";
    return text + "water " + word + " body" + std::to_string(i);
  }

  // How the source is made.
  enum class Shape {
    // Headings on three levels, all written in writing sessions and
    // committed, never indexed.
    kNeverIndexed,
    // Records indexed; then, in the creating session, records closed after
    // the update, one rewritten and two deleted (one a heading); and then
    // records of a writing session, committed without an update.
    kMixed,
  };

  std::string Make(Shape shape) {
    const std::string path = Path("SOURCE.CRP");
    fs::remove(path);
    ScopedCorpus corpus;
    corpus->Create(path.c_str(), nullptr, nullptr);
    std::vector<SCrpID> levels;
    for (const char* name : {"Part", "Chapter", "Section"}) {
      levels.push_back(corpus_test::AddLevel(corpus.get(), name));
    }
    std::vector<SCrpID> ids;
    auto add = [&](unsigned i, const char* word) {
      int depth = 0;
      const std::string text = Text(i, word, &depth);
      ids.push_back(corpus_test::AddRecord(corpus.get(), text, depth ? &levels[depth - 1] : nullptr,
                                           ids.empty() ? nullptr : &ids.back()));
    };
    if (shape == Shape::kNeverIndexed) {
      corpus->Commit(nullptr, 0, kAccessReadOnly);
      EXPECT_TRUE(corpus->ChangeAccess(kAccessShared));
      for (unsigned i = 0; i < 40; ++i) {
        add(i, i < 20 ? "early" : "late");
        if (i == 19) corpus->Commit(nullptr, 0, kAccessShared);
      }
      corpus->Commit(nullptr, 0, kAccessReadOnly);
      return path;
    }
    for (unsigned i = 0; i < 20; ++i) {
      add(i, i == 7 ? "old" : i == 10 || i == 12 ? "deleted" : "early");
    }
    corpus->IndexUpdate().UpdateIndex(nullptr, 0);
    for (unsigned i = 20; i < 30; ++i) add(i, "late");
    {
      auto* r = new CRecord(corpus.get(), nullptr, nullptr);
      corpus->Records()._RecordOpen(r->m_Item, &ids[7]);
      corpus_test::CloseRecord(corpus.get(), r, "water new body7");
    }
    for (size_t gone : {10u, 12u}) {
      CBRecord item(corpus->GetChangesTransaction());
      item.m_id = ids[gone];
      EXPECT_TRUE(item.Retrieve(0));
      EXPECT_TRUE(item.Retrieve(1));
      corpus->Records()._RecordDelete(item);
    }
    CTransactionLocalSets(corpus->GetChangesTransaction()).FlushOpenSets();
    corpus->Commit(nullptr, 0, kAccessReadOnly);
    EXPECT_TRUE(corpus->ChangeAccess(kAccessShared));
    for (unsigned i = 30; i < 36; ++i) add(i, "writer");
    corpus->Commit(nullptr, 0, kAccessReadOnly);
    return path;
  }
};

TEST_F(Renumbering, EveryRecordGetsItsPlaceIndexedOrNot) {
  struct Case {
    const char* name;
    Shape shape;
    uint16_t flags;
    size_t records;
  };
  const Case cases[] = {
      {"never indexed, renumbered", Shape::kNeverIndexed, SRV_OPTIMIZE_RENUMBER, 40},
      {"never indexed, a plain copy", Shape::kNeverIndexed, 0, 40},
      {"indexed, closed since, deleted since, written apart; renumbered", Shape::kMixed,
       SRV_OPTIMIZE_RENUMBER, 34},
      {"indexed, closed since, deleted since, written apart; a plain copy", Shape::kMixed, 0, 34},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string source = Make(c.shape);
    const std::string target = Path("COPY.CRP");
    fs::remove(target);
    std::vector<StoredRecord> before;
    std::vector<std::vector<SCrpID>> answers;
    {
      ScopedCorpus corpus;
      Open(corpus, source);
      before = Records(corpus.get());
      answers = Ask(corpus.get());
      ASSERT_EQ(before.size(), c.records);
      // Numbers come from the records the record tree holds, whether or
      // not a set of the file lists them yet.
      tagCRPOPTIMIZEOPTIONSA options{};
      options.size = sizeof options;
      options.flags = c.flags;
      const CException e =
          Outcome([&] { corpus->Optimizer().Optimize(target.c_str(), &options, nullptr, 0); });
      ASSERT_EQ(e.GetType(), 0) << e.GetMessage();
    }
    const CException confirmed = Confirm(target);
    EXPECT_EQ(confirmed.GetType(), 0) << confirmed.GetMessage();
    {
      ScopedCorpus copy;
      Open(copy, target);
      const std::vector<StoredRecord> after = Records(copy.get());
      ASSERT_EQ(after.size(), before.size());
      for (size_t i = 0; i < after.size(); ++i) {
        SCOPED_TRACE(i);
        CTumbler expected = before[i].tumbler;
        if (c.flags & SRV_OPTIMIZE_RENUMBER) {
          const uint32_t position = static_cast<uint32_t>(i + 1);
          expected.CopyFrom(&position, 1);
        }
        EXPECT_TRUE(after[i].tumbler == expected);
        EXPECT_EQ(after[i].id, before[i].id);
        EXPECT_EQ(after[i].level, before[i].level);
        EXPECT_EQ(after[i].text, before[i].text);
      }
      EXPECT_TRUE(Ask(copy.get()) == answers);
    }
    UpdateIndex(source);
    UpdateIndex(target);
    const CException updated = Confirm(target);
    EXPECT_EQ(updated.GetType(), 0) << updated.GetMessage();
    {
      ScopedCorpus original;
      Open(original, source);
      const std::vector<std::vector<SCrpID>> expected = Ask(original.get());
      ScopedCorpus copy;
      Open(copy, target);
      EXPECT_TRUE(Ask(copy.get()) == expected);
      EXPECT_EQ(copy->GetMainTransaction()->GetMyWordCount().Value(),
                original->GetMainTransaction()->GetMyWordCount().Value());
      // The words deleted records held have left both.
      EXPECT_TRUE(expected[4].empty());
      if (c.shape == Shape::kMixed) {
        // The records closed after the first update are in now, with the
        // rewritten record's new text in place of its old.
        EXPECT_EQ(expected[2].size(), 10u);
        EXPECT_TRUE(expected[5].empty());
        EXPECT_EQ(expected[6].size(), 1u);
      }
    }
    fs::remove(target);
  }
}

// A stored record set that names a position no record holds cannot be
// renumbered: the run fails, naming the set and the position, and leaves
// no copy.
TEST_F(Renumbering, ASetNamingNoRecordFailsTheRunNamingThePosition) {
  const std::string source = Path("SOURCE.CRP");
  {
    ScopedCorpus corpus;
    corpus->Create(source.c_str(), nullptr, nullptr);
    SCrpID last;
    for (int i = 0; i < 3; ++i) {
      last = corpus_test::AddRecord(corpus.get(), "water", nullptr, i ? &last : nullptr);
    }
    CTumbler stray;
    const uint32_t values[] = {4000000, 7};
    stray.CopyFrom(values, 2);
    CTransactionLocalSets(corpus->GetChangesTransaction())
        .AddRecordToLocalSet(kStreamClosed, &stray);
    CTransactionLocalSets(corpus->GetChangesTransaction()).FlushOpenSets();
    corpus->Commit(nullptr, 0, kAccessReadOnly);
  }
  const std::string target = Path("COPY.CRP");
  ScopedCorpus corpus;
  Open(corpus, source);
  tagCRPOPTIMIZEOPTIONSA options{};
  options.size = sizeof options;
  options.flags = SRV_OPTIMIZE_RENUMBER;
  const CException e =
      Outcome([&] { corpus->Optimizer().Optimize(target.c_str(), &options, nullptr, 0); });
  EXPECT_EQ(e.GetType(), 1);
  const std::string message = e.GetMessage();
  EXPECT_NE(message.find("a stored record set names the record at position (4000000.7)"),
            std::string::npos)
      << message;
  EXPECT_FALSE(fs::exists(target));
}

}  // namespace
