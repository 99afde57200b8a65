// The text check of proximity in a field whose index keeps no word offsets:
// every query gives the same records there as over the same words in the
// text field, whose index keeps them; an empty candidate set is left at
// once; the driver hears from the check and may cancel it.
#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "server4/objects/languageinfo.h"
#include "server4/query/corpusqueries.h"
#include "server4/query/querydriver.h"
#include "server4/query/queryerrors.h"
#include "server4/query/querytree.h"
#include "server4/query/slowprox.h"
#include "server4/query/termsets_testutil.h"
#include "server4/service/frame.h"
#include "server4/sets/smartset.h"
#include "shared/testing/raises.h"

// Called after each copy of a candidate's text (null outside tests).
extern void (*g_pfnSlowProxAfterCopy)();

namespace {

using termsets_test::Ids;
using termsets_test::TermSetCorpus;

class SlowProximity : public TermSetCorpus {
 protected:
  // A field without word offsets that queries can name.
  void SetUp() override {
    TermSetCorpus::SetUp();
    CASubTransaction level(corpus->GetChangesTransaction());
    corpus->_FieldCreate("Plain", 2, 1, 0x01, 0, nullptr, &plain, nullptr, 0);
    level.Commit();
  }

  // The records a query finds, by their number; {-99} when it failed.
  Ids Query(const std::string& text) {
    std::unique_ptr<CQueryTree> tree(CCorpusQueries(*corpus).CreateQueryTree(text.c_str()));
    if (!tree || tree->IsError()) {
      ADD_FAILURE() << text << ": " << (tree ? tree->GetError() : "no tree");
      return {-99};
    }
    CBasicSet* hits = nullptr;
    CBasicSet* partitions = nullptr;
    tree->DoQuery(corpus, nullptr, nullptr, &hits, &partitions);
    delete partitions;
    std::unique_ptr<CBasicSet> owned(hits);
    Ids out;
    auto* members = dynamic_cast<Set*>(hits);
    if (!members || !members->Reset()) return out;
    do {
      CTumbler t;
      members->GetCurrent(&t);
      int at = -1;
      for (size_t i = 0; i < tumblers.size(); ++i) {
        if (tumblers[i].Compare(t) == 0) at = static_cast<int>(i);
      }
      out.push_back(at);
    } while (members->SeekForward(1));
    return out;
  }

  // A proximity node over words of the field without offsets, its
  // candidates (the records holding every word) evaluated.
  // `candidates` QNO_OR gives candidates that lack some of the words.
  std::unique_ptr<CQueryIntNode> Candidates(uint16_t op, uint16_t distance,
                                            const std::vector<const char*>& words,
                                            uint16_t candidates = QNO_AND) {
    std::unique_ptr<CQueryIntNode> node(new CQueryIntNode(op, kQueryNoToken, distance));
    node->m_id = note;
    node->m_wFieldFlags = 0x01;
    for (const char* word : words) {
      auto* child = new CQueryTextNode;
      child->m_id = note;
      child->m_wFieldFlags = 0x01;
      corpus->GetLanguageInfo()->ConvertStringToSortKey(word,
                                                        static_cast<unsigned>(std::strlen(word)), 0,
                                                        child->m_szKey, kQueryKeySize, nullptr);
      node->AddChild(child);
    }
    node->LogicOp(candidates, corpus, nullptr, nullptr);
    return node;
  }

  // A driver of the calling task whose time-slice answer is `answer`.
  struct Slices {
    int16_t answer = 0;
    int count = 0;
    static int16_t Proc(intptr_t data, uint32_t code, uintptr_t) {
      auto* self = reinterpret_cast<Slices*>(data);
      if (code != CProcessQuery::kCallbackTimeSlice) return 0;
      ++self->count;
      return self->answer;
    }
  };
  CProcessQuery* NewDriver(Slices* slices) {
    return new (corpus->GetHeap(), 0) CProcessQuery(nullptr, corpus, nullptr, &Slices::Proc,
                                                    reinterpret_cast<intptr_t>(slices), 0);
  }

  tagCRPID plain{};
};

// Each text is written twice: as record text (2i) and inside the field
// without offsets (2i + 1). Every query then finds the texts it finds in
// the one in the other too.
TEST_F(SlowProximity, AgreesWithTheWordOffsets) {
  const char* const texts[] = {
      "red fox",        // 0
      "fox red",        // 1
      "red big fox",    // 2
      "red x y z fox",  // 3
      "red red",        // 4
      "red x red",      // 5
      "blue fox",       // 6
      "reed fox",       // 7
      "red",            // 8
      "fox",            // 9
  };
  for (const char* t : texts) {
    Add(t);
    Add(In(plain, t));
  }
  Index();
  struct Case {
    const char* query;
    Ids texts;
  };
  const Case cases[] = {
      {"[orderedprox, 2: red fox]", {0}},
      {"[orderedprox, 3: red fox]", {0, 2}},
      // The wrong order drops a record that holds both words.
      {"[orderedprox, 2: fox red]", {1}},
      {"[windowprox, 2: red fox]", {0, 1}},
      {"[windowprox, 3: fox red]", {0, 1, 2}},
      // Words far apart stand within a wide window only.
      {"[windowprox, 6: red fox]", {0, 1, 2, 3}},
      // The same word twice counts for both operands, at two positions.
      {"[orderedprox, 2: red red]", {4}},
      {"[orderedprox, 3: red red]", {4, 5}},
      // A choice of words at one position, and a pattern.
      {"[orderedprox, 2: [or: red blue] fox]", {0, 6}},
      {"[orderedprox, 2: re* fox]", {0, 7}},
      {"[windowprox, 2: fox [or: blue reed]]", {6, 7}},
      // A pattern among the choices matches by its pattern, wherever it
      // stands in them.
      {"[orderedprox, 2: [or: re* blue] fox]", {0, 6, 7}},
      {"[orderedprox, 2: [or: blue re*] fox]", {0, 6, 7}},
      // No record has the words close enough.
      {"[orderedprox, 2: fox blue]", {}},
  };
  for (const Case& k : cases) {
    SCOPED_TRACE(k.query);
    Ids offsets, text;
    for (int t : k.texts) {
      offsets.push_back(2 * t);
      text.push_back(2 * t + 1);
    }
    EXPECT_EQ(Query(k.query), offsets);
    EXPECT_EQ(Query(std::string("[field, Plain: ") + k.query + "]"), text);
  }
}

// Records that do not hold every word leave nothing to read: the check
// ends at once with no set and a count of 0, and the driver hears nothing.
// With candidates it reports at least once.
TEST_F(SlowProximity, EmptyCandidatesReadNothing) {
  Add(In(note, "red"));
  Add(In(note, "fox"));
  Add(In(note, "red fox"));
  Index();
  Slices slices;
  CProcessQuery* driver = NewDriver(&slices);
  {
    auto node = Candidates(QNO_ORDEREDPROX, 2, {"red", "blue"});
    const uint16_t calls = driver->Calls();
    node->SlowProximity(corpus, driver);
    EXPECT_EQ(node->m_pHitSet, nullptr);
    EXPECT_EQ(node->m_lHitCount, 0);
    EXPECT_EQ(driver->Calls(), calls);
  }
  {
    auto node = Candidates(QNO_ORDEREDPROX, 2, {"red", "fox"});
    const uint16_t calls = driver->Calls();
    node->SlowProximity(corpus, driver);
    EXPECT_NE(driver->Calls(), calls);
    EXPECT_EQ(Records(node->TakeHitSet()), (Ids{2}));
  }
  delete driver;
}

// Candidates whose text lacks a child's words (here: records holding only
// some of them) leave that child's slot without a set of the session: it
// stands for no record, and so does the node.
TEST_F(SlowProximity, AChildFoundInNoCandidateLeavesNoRecord) {
  Add(In(note, "red fox"));
  Add(In(note, "red"));
  Add(In(note, "blue"));
  Index();
  struct Case {
    uint16_t op;
    std::vector<const char*> words;
    Ids records;
  };
  const Case cases[] = {
      {QNO_ORDEREDPROX, {"red", "green"}, {}},
      {QNO_WINDOWPROX, {"green", "red"}, {}},
      {QNO_ORDEREDPROX, {"red", "fox"}, {0}},
      {QNO_WINDOWPROX, {"blue", "red"}, {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.words[0] + std::string(" ") + c.words[1]);
    auto node = Candidates(c.op, 2, c.words, QNO_OR);
    node->SlowProximity(corpus, nullptr);
    ASSERT_NE(node->m_pHitSet, nullptr);
    EXPECT_EQ(Records(node->TakeHitSet()), c.records);
  }
}

// A cancel from the caller's time slice ends the check with the cancel
// exception and leaves the node without a set; the next check runs whole.
TEST_F(SlowProximity, TheDriverCancelsTheCheck) {
  for (int i = 0; i < 4; ++i) Add(In(note, "red fox big red fox"));
  Index();
  Slices slices;
  slices.answer = -1;
  CProcessQuery* driver = NewDriver(&slices);
  auto node = Candidates(QNO_WINDOWPROX, 2, {"fox", "red"});
  const CException e = arbortest::Raised([&] { node->SlowProximity(corpus, driver); });
  EXPECT_EQ(e.GetType(), kCodeQueryCancelled);
  EXPECT_GT(slices.count, 0);
  EXPECT_EQ(node->m_pHitSet, nullptr);
  delete driver;

  node = Candidates(QNO_WINDOWPROX, 2, {"fox", "red"});
  node->SlowProximity(corpus, nullptr);
  EXPECT_EQ(Records(node->TakeHitSet()), (Ids{0, 1, 2, 3}));
}

// The corpus file changed on disk while a candidate's text was copied: the
// cache is flushed and that record copied again, up to the bound every
// retry has; then the change reaches the caller and the node keeps no set.
TEST_F(SlowProximity, AChangeOnDiskWhileCopyingCopiesTheRecordAgain) {
  Add(In(note, "red"));
  Add(In(note, "fox"));
  Add(In(note, "red fox"));
  Add(In(note, "fox red"));
  Index();
  static unsigned s_changes, s_copies;
  struct Case {
    unsigned changes;  // copies that find the file changed, from the first
    uint16_t code;
  };
  const Case cases[] = {
      {0, 0},
      {1, 0},
      {kMaxChangedRetries, 0},
      {kMaxChangedRetries + 1, 7},
      {100000, 7},  // a change every time
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.changes);
    s_changes = c.changes;
    s_copies = 0;
    g_pfnSlowProxAfterCopy = [] {
      if (s_copies++ < s_changes) CException::Throw(7, false, 1, kMsgCorpusChanged);
    };
    auto node = Candidates(QNO_ORDEREDPROX, 2, {"red", "fox"});
    const CException e = arbortest::Raised([&] { node->SlowProximity(corpus, nullptr); });
    g_pfnSlowProxAfterCopy = nullptr;
    EXPECT_EQ(e.GetType(), c.code);
    if (c.code == 0) {
      // Two candidates, each copied once more after every change.
      EXPECT_EQ(s_copies, c.changes + 2);
      EXPECT_EQ(Records(node->TakeHitSet()), (Ids{2}));
    } else {
      EXPECT_EQ(e.GetPosition(), 1);  // the change itself reaches the caller
      EXPECT_EQ(s_copies, kMaxChangedRetries + 1);
      EXPECT_EQ(node->m_pHitSet, nullptr);
    }
  }
}

// The session's sets land in the slot of their term index; a key that is
// no index of a slot is ignored.
TEST_F(SlowProximity, TermSetsGoToTheSlotOfTheirIndex) {
  CPhraseData data;
  data.Construct(nullptr, nullptr, nullptr, corpus->GetScratchTransaction(), corpus->GetHeap(), 0);
  data.AllocHitSets(2);
  CASetCleaner cleaner(data.m_ppHitSets, 2);
  const VHANDLE none{};
  for (const char* key : {"2", "17", "x", "", "1x", "-1"}) {
    SCOPED_TRACE(key);
    PhraseSetProc(&data, nullptr, nullptr, key, 0, &none, &none, &none);
    EXPECT_EQ(data.m_ppHitSets[0], nullptr);
    EXPECT_EQ(data.m_ppHitSets[1], nullptr);
  }
  PhraseSetProc(&data, nullptr, nullptr, "1", 0, &none, &none, &none);
  EXPECT_EQ(data.m_ppHitSets[0], nullptr);
  ASSERT_NE(data.m_ppHitSets[1], nullptr);
  // A slot without a set stands for a word found nowhere: an empty set.
  data.FillEmptySlots();
  ASSERT_NE(data.m_ppHitSets[0], nullptr);
  EXPECT_EQ(data.m_ppHitSets[0]->Order(), 0u);
}

}  // namespace
