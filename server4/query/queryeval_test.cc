// Evaluation of query trees built by hand over a corpus of memory
// transactions: the boolean operators against the set algebra, batches of
// children, the universe and the query cache, partitions, the root's set
// of another transaction, empty queries, the refusals of plain queries, and
// the query driver's time slices and reports (cancel, then evaluation
// again to the same result).
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <functional>
#include <memory>
#include <set>
#include <string>
#include <vector>

#include "server4/objects/itemkinds.h"
#include "server4/query/corpusqueries.h"
#include "server4/query/evalcorpus_testutil.h"
#include "server4/query/querydriver.h"
#include "server4/query/queryerrors.h"
#include "server4/query/querytree.h"
#include "server4/corpusfile/corpusfile_testutil.h"
#include "server4/service/corpus_fuzzutil.h"
#include "server4/service/corpus_testutil.h"
#include "server4/service/corpusindex_testutil.h"
#include "server4/service/formats.h"
#include "server4/service/record.h"
#include "server4/service/serviceerrors.h"
#include "server4/service/corpus.h"
#include "server4/sets/rangeset.h"
#include "server4/sets/seterrors.h"
#include "server4/sets/sets_testutil.h"
#include "server4/sets/smartset.h"
#include "server4/storage/items/items_testutil.h"
#include "server4/storage/trans/memtransaction.h"
#include "shared/testing/raises.h"

namespace {

using arbortest::Raised;

CSmartSet* Smart(CTransaction* t, const Members& members) {
  auto* s = new CSmartSet;
  const VHANDLE h = StoredSet(t, members);
  s->Set::Construct(t, &h);
  s->setRelease(1);
  return s;
}

Members Of(CBasicSet* set) {
  Set* view = set ? dynamic_cast<Set*>(set->GetOrderedSet()) : nullptr;
  return view ? ReadForward(view) : Members{};
}

Members Union(std::initializer_list<Members> parts) {
  std::set<Member> all;
  for (const Members& p : parts) all.insert(p.begin(), p.end());
  return Members(all.begin(), all.end());
}

Members Intersection(const Members& a, const Members& b) {
  Members out;
  std::set_intersection(a.begin(), a.end(), b.begin(), b.end(), std::back_inserter(out));
  return out;
}

Members Difference(const Members& a, const Members& b) {
  Members out;
  std::set_difference(a.begin(), a.end(), b.begin(), b.end(), std::back_inserter(out));
  return out;
}

using evalcorpus_test::kTextID;

struct Results {
  std::unique_ptr<CBasicSet> hits;
  std::unique_ptr<CBasicSet> partitions;
};

// A writable corpus (changes over main) with a text field and fields whose
// stored record sets the tests give, and levels whose records sit in their
// containers. Trees are built by hand from field tests, and from leaves
// that carry a set already (as a leaf of an earlier evaluation does).
class Evaluation : public evalcorpus_test::EvalCorpusTest {
 protected:
  void SetUp() override { StartCorpus(kText); }

  CQueryTreeNode* Op(uint16_t op, std::initializer_list<CQueryTreeNode*> children) {
    auto* node = new (Heap(), 0) CQueryTreeNode(op);
    for (CQueryTreeNode* child : children) node->AddChild(child);
    return node;
  }
  // A leaf that carries its set already.
  CQueryTreeNode* Holding(const Members& members) {
    auto* node = new (Heap(), 0) CQueryTextNode;
    // A key of its own, so that no two such leaves meet in the cache.
    std::snprintf(reinterpret_cast<char*>(node->m_szKey), sizeof node->m_szKey, "held%d",
                  ++m_held);
    node->SetHitSet(Smart(scratch, members));
    return node;
  }
  // An or of `n` and-nodes, each over one set twice: enough children and
  // set work for the scratch transaction to fetch pages, and so give time
  // slices.
  CQueryTreeNode* ManyAnds(uint32_t n) {
    CQueryTreeNode* root = Op(QNO_OR, {});
    for (uint32_t i = 0; i < n; ++i) {
      Members members;
      for (uint32_t k = 0; k < 40; ++k) members.push_back({1 + (i * 37 + k * 11) % 2000, k});
      std::sort(members.begin(), members.end());
      root->AddChild(Op(QNO_AND, {Holding(members), Holding(members)}));
    }
    return root;
  }
  std::unique_ptr<CQueryTree> Tree(CQueryTreeNode* root) {
    auto* tree = new (Heap(), 0) CQueryTree;
    tree->SetRoot(root);
    return std::unique_ptr<CQueryTree>(tree);
  }

  Results Run(CQueryTree* tree, CSmartSet* universe = nullptr, CProcessQuery* driver = nullptr) {
    CBasicSet* hits = reinterpret_cast<CBasicSet*>(1);
    CBasicSet* partitions = reinterpret_cast<CBasicSet*>(1);
    tree->DoQuery(corpus.get(), universe, driver, &hits, &partitions);
    Results r;
    r.hits.reset(hits);
    r.partitions.reset(partitions);
    return r;
  }
  Members Hits(CQueryTree* tree, CSmartSet* universe = nullptr) {
    return Of(Run(tree, universe).hits.get());
  }

  // Every node of the subtree with a set, and the set's members.
  void Walk(CQueryTreeNode* node, std::vector<Members>* sets) {
    if (node->m_pHitSet) sets->push_back(Of(node->m_pHitSet));
    for (CQueryTreeNode* c = node->FirstChild(); c; c = node->NextChild(c)) Walk(c, sets);
  }

  static inline const Members kText = {{1}, {1, 1}, {1, 2}, {2}, {3}, {3, 5}, {4}, {4, 1}};

  int m_held = 0;
};

TEST_F(Evaluation, AnEmptyQueryGivesEmptyResultsAndNoError) {
  auto tree = Tree(nullptr);
  Results r = Run(tree.get());
  ASSERT_NE(r.hits, nullptr);
  ASSERT_NE(r.partitions, nullptr);
  EXPECT_EQ(r.hits->GetCount(), 0u);
  EXPECT_EQ(r.partitions->GetCount(), 0u);
  EXPECT_EQ(tree->GetHitCount(), 0);
  EXPECT_EQ(tree->DoSimpleQuery(corpus.get()), nullptr);
}

TEST_F(Evaluation, TheBooleanOperatorsAgreeWithTheSetAlgebra) {
  const Members a = {{1}, {1, 2}, {3}, {4, 1}};
  const Members b = {{1, 2}, {2}, {4, 1}, {7}};
  const Members c = {{1, 2}, {3}, {9}};
  const SCrpID fa = Field(1, a), fb = Field(2, b), fc = Field(3, c), none = Field(4, {});
  struct Case {
    const char* name;
    std::function<CQueryTreeNode*()> build;
    Members expected;
  };
  auto notOf = [&](const tagCRPID& field, CQueryTreeNode* child) {
    CQueryTreeNode* n = Op(QNO_NOT, {child});
    n->m_id = field;
    return n;
  };
  const Case cases[] = {
      {"and", [&] { return Op(QNO_AND, {FieldTest(fa), FieldTest(fb)}); }, Intersection(a, b)},
      {"and of three", [&] { return Op(QNO_AND, {FieldTest(fa), FieldTest(fb), FieldTest(fc)}); },
       Intersection(Intersection(a, b), c)},
      {"or", [&] { return Op(QNO_OR, {FieldTest(fa), FieldTest(fb)}); }, Union({a, b})},
      {"merge", [&] { return Op(QNO_MERGE, {FieldTest(fa), FieldTest(fc)}); }, Union({a, c})},
      {"xor", [&] { return Op(QNO_XOR, {FieldTest(fa), FieldTest(fb)}); },
       Union({Difference(a, b), Difference(b, a)})},
      {"not in the text field", [&] { return notOf(kTextID, FieldTest(fa)); },
       Difference(kText, a)},
      {"not in a field no record holds", [&] { return notOf(none, FieldTest(fa)); }, {}},
      {"a field no record holds", [&] { return FieldTest(none); }, {}},
      {"a field that does not exist", [&] { return FieldTest(SCrpID(999, 0, 0, 2)); }, {}},
      {"or without children", [&] { return Op(QNO_OR, {}); }, {}},
      {"nested", [&] { return Op(QNO_AND, {Op(QNO_OR, {FieldTest(fb), FieldTest(fc)}),
                                            notOf(kTextID, FieldTest(fc))}); },
       Intersection(Union({b, c}), Difference(kText, c))},
  };
  for (const Case& test : cases) {
    auto tree = Tree(test.build());
    EXPECT_EQ(Hits(tree.get()), test.expected) << test.name;
    EXPECT_EQ(tree->GetHitCount(), static_cast<int32_t>(test.expected.size())) << test.name;
    corpus->FlushSets();
  }
}

TEST_F(Evaluation, LevelOperatorsMoveBetweenHeadingsAndTheirRecords) {
  // The top level's headings {1} and {4} open the ranges [1, 4) and
  // [4, end); the text records are kText.
  const SCrpID top = AddLevel(1, {{1}, {4}}, {{1}, {4}});
  AddLevel(2, {{1, 1}, {1, 2}, {4, 1}}, {{1}, {1, 1}, {1, 2}, {4}, {4, 1}});
  auto at = [&](uint16_t op, const tagCRPID& level, std::initializer_list<CQueryTreeNode*> c) {
    CQueryTreeNode* n = Op(op, c);
    n->m_id = level;
    return n;
  };
  struct Case {
    const char* name;
    std::function<CQueryTreeNode*()> build;
    Members expected;
  };
  const Case cases[] = {
      {"parents", [&] { return at(QNO_PARENTS, top, {Holding({{1, 2}, {4, 1}})}); },
       {{1}, {4}}},
      {"add parents", [&] { return at(QNO_ADDPARENTS, top, {Holding({{1, 2}, {4, 1}})}); },
       {{1}, {1, 2}, {4}, {4, 1}}},
      {"children", [&] { return at(QNO_CHILDREN, top, {Holding({{1}})}); },
       {{1}, {1, 1}, {1, 2}, {2}, {3}, {3, 5}}},
      {"level proximity within one range",
       [&] { return at(QNO_LEVELPROX, top, {Holding({{1, 1}}), Holding({{3}, {4, 1}})}); },
       {{1, 1}, {3}}},
      {"level proximity across ranges",
       [&] { return at(QNO_LEVELPROX, top, {Holding({{1, 1}}), Holding({{4, 1}})}); }, {}},
      {"level proximity without a level is an and",
       [&] { return Op(QNO_LEVELPROX, {Holding({{1}, {2}}), Holding({{2}, {3}})}); }, {{2}}},
      {"headings without a level: the text records", [&] {
         return static_cast<CQueryTreeNode*>(new (Heap(), 0) CQueryTermNode(QNO_HEADINGS, 23));
       },
       kText},
  };
  for (const Case& test : cases) {
    auto tree = Tree(test.build());
    EXPECT_EQ(Hits(tree.get()), test.expected) << test.name;
    corpus->FlushSets();
  }
}

TEST_F(Evaluation, AnOrOf150ChildrenInBatchesEqualsTheUnionOfAll) {
  CQueryTreeNode* root = Op(QNO_OR, {});
  std::set<Member> all;
  for (uint32_t i = 0; i < 150; ++i) {
    // Each child its own record and one it shares with the batch after.
    const Members members = {{i + 1}, {1000 + (i + 64) % 150}};
    all.insert(members.begin(), members.end());
    root->AddChild(Holding(members));
  }
  auto tree = Tree(root);
  EXPECT_EQ(Hits(tree.get()), Members(all.begin(), all.end()));
  EXPECT_EQ(tree->GetHitCount(), 300);
  // The children keep their sets; the union moved to the caller.
  std::vector<Members> kept;
  Walk(root, &kept);
  EXPECT_EQ(kept.size(), 150u);
}

TEST_F(Evaluation, AndBatchesKeepOnlyWhatEveryChildHolds) {
  CQueryTreeNode* root = Op(QNO_AND, {});
  for (uint32_t i = 0; i < 130; ++i) root->AddChild(Holding({{5}, {7}, {100 + i}}));
  auto tree = Tree(root);
  EXPECT_EQ(Hits(tree.get()), (Members{{5}, {7}}));
}

TEST_F(Evaluation, ARootSetOfAnotherTransactionIsCopiedAndStaysWithTheRoot) {
  auto tree = Tree(FieldTest(kTextID));
  Results r = Run(tree.get());
  ASSERT_NE(r.hits, nullptr);
  EXPECT_EQ(Of(r.hits.get()), kText);
  EXPECT_EQ(dynamic_cast<Set*>(r.hits.get())->getTransaction(), scratch);
  CQueryTreeNode* root = tree->GetRoot();
  ASSERT_NE(root->m_pHitSet, nullptr);
  EXPECT_NE(root->m_pHitSet->getTransaction(), scratch);
  EXPECT_EQ(tree->GetHitCount(), static_cast<int32_t>(kText.size()));

  // A set of the scratch transaction moves to the caller.
  auto inner = Tree(Op(QNO_OR, {FieldTest(kTextID), Holding({{9}})}));
  Results moved = Run(inner.get());
  EXPECT_EQ(Of(moved.hits.get()), Union({kText, {{9}}}));
  EXPECT_EQ(inner->GetRoot()->m_pHitSet, nullptr);
}

TEST_F(Evaluation, APartitionedQueryCountsPartitionsAndKeepsOnlyHitsInsideThem) {
  const SCrpID top = AddLevel(1, {{1}, {4}}, {{1}, {4}});
  // Ranges of the top level: [1, 4) and [4, end); {0, 5} lies before both.
  const Members in = {{0, 5}, {1, 1}, {1, 2}, {4, 1}};
  auto tree = Tree(Holding(in));
  tree->SetPartitionID(&top);
  Results r = Run(tree.get());
  EXPECT_EQ(Of(r.hits.get()), (Members{{1, 1}, {1, 2}, {4, 1}}));
  ASSERT_NE(r.partitions, nullptr);
  EXPECT_EQ(r.partitions->GetCount(), 2u);
  EXPECT_EQ(tree->GetHitCount(), 2);
  // The root keeps its set for the map walked afterwards.
  EXPECT_NE(tree->GetRoot()->m_pHitSet, nullptr);
  tree->CacheSets(corpus.get());
}

TEST_F(Evaluation, EveryNodeLiesInsideTheUniverse) {
  const Members a = {{1}, {2}, {3}, {4}};
  const Members b = {{2}, {3}, {5}};
  const SCrpID fa = Field(1, a), fb = Field(2, b);
  const Members universe = {{2}, {3}, {4}};
  auto tree = Tree(Op(QNO_AND, {Op(QNO_OR, {FieldTest(fa), FieldTest(fb)}), FieldTest(fa)}));
  std::unique_ptr<CSmartSet> u(Smart(scratch, universe));
  EXPECT_EQ(Hits(tree.get(), u.get()), Intersection(a, universe));
  std::vector<Members> kept;
  Walk(tree->GetRoot(), &kept);
  ASSERT_FALSE(kept.empty());
  for (const Members& set : kept) {
    EXPECT_EQ(Intersection(set, universe), set);
  }
}

TEST_F(Evaluation, ANotInsideALevelProximityKeepsItsRangesInAUniverse) {
  // The top level's ranges [1, 4) and [4, end); a has hits in both, b only
  // in the second: the range with a and no b is the first.
  const SCrpID top = AddLevel(1, {{1}, {4}}, {{1}, {4}});
  const Members a = {{1, 1}, {4, 1}};
  const SCrpID fa = Field(1, a), fb = Field(2, {{4, 2}});
  auto build = [&] {
    CQueryTreeNode* no = Op(QNO_NOT, {FieldTest(fb)});
    no->m_id = kTextID;
    CQueryTreeNode* root = Op(QNO_LEVELPROX, {FieldTest(fa), no});
    root->m_id = top;
    root->NotSimple(QNF_NOTSIMPLE, &top);
    return Tree(root);
  };
  struct Case {
    const char* name;
    std::function<CSmartSet*()> universe;
    Members expected;
  } const cases[] = {
      {"no universe", [] { return nullptr; }, {{1, 1}}},
      {"a universe holding every hit", [&] { return Smart(scratch, {{1, 1}, {4, 1}, {4, 2}}); },
       {{1, 1}}},
      {"a universe without b's record", [&] { return Smart(scratch, {{1, 1}, {4, 1}}); }, a},
      {"a universe without the first range",
       [&] { return Smart(scratch, {{4, 1}, {4, 2}}); }, {}},
  };
  for (const Case& test : cases) {
    auto tree = build();
    std::unique_ptr<CSmartSet> universe(test.universe());
    EXPECT_EQ(Hits(tree.get(), universe.get()), test.expected) << test.name;
    tree->CacheSets(corpus.get());
    corpus->FlushSets();
  }
}

TEST_F(Evaluation, TwoUniversesNeverExchangeRestrictedSetsThroughTheCache) {
  const Members a = {{1}, {2}, {3}, {4}, {5}};
  const SCrpID fa = Field(1, a);
  std::unique_ptr<CSmartSet> first(Smart(scratch, {{1}, {2}}));
  std::unique_ptr<CSmartSet> second(Smart(scratch, {{4}, {5}, {6}}));
  {
    auto tree = Tree(Op(QNO_OR, {FieldTest(fa), Holding({{9}})}));
    EXPECT_EQ(Hits(tree.get(), first.get()), (Members{{1}, {2}}));
    EXPECT_EQ(tree->GetRoot()->FirstChild()->m_fUniverseRestricted, 1);
    tree->CacheSets(corpus.get());
  }
  {
    // The same leaf in the second universe: its records of that universe,
    // none of the first's.
    auto tree = Tree(Op(QNO_OR, {FieldTest(fa), Holding({{9}})}));
    EXPECT_EQ(Hits(tree.get(), second.get()), (Members{{4}, {5}}));
    tree->CacheSets(corpus.get());
  }
  // Without a universe the leaf holds every record again.
  auto tree = Tree(FieldTest(fa));
  EXPECT_EQ(Hits(tree.get()), a);
}

TEST_F(Evaluation, PlainQueriesRefuseErrorsRanksAndPartitions) {
  struct Case {
    const char* name;
    std::function<std::unique_ptr<CQueryTree>()> build;
    unsigned message;  // 0: the tree's own error text
  };
  const SCrpID level = AddLevel(1, {{1}}, {{1}});
  const Case cases[] = {
      {"a parse error",
       [&] {
         auto tree = Tree(FieldTest(kTextID));
         char* text = new char[16];
         std::strcpy(text, "bad query");
         tree->SetError(text);
         return tree;
       },
       0},
      {"a rank root",
       [&] {
         auto* rank = new (Heap(), 0) CQueryIntNode(QNO_RANK, kQueryNoToken, 10);
         rank->AddChild(FieldTest(kTextID));
         return Tree(rank);
       },
       kMsgNotSimpleQuery},
      {"a partition",
       [&] {
         auto tree = Tree(FieldTest(kTextID));
         tree->SetPartitionID(&level);
         return tree;
       },
       kMsgNotSimpleQuery},
  };
  for (const Case& test : cases) {
    auto tree = test.build();
    const CException e = Raised([&] { tree->DoSimpleQuery(corpus.get()); });
    EXPECT_EQ(e.GetType(), 1) << test.name;
    if (test.message == 0) {
      EXPECT_EQ(std::string(e.GetMessage()).rfind("bad query", 0), 0u) << test.name;
    } else {
      EXPECT_EQ(e.GetPosition(), kPlaceSimpleQueryRanked) << test.name;
    }
  }
  // A plain query hands its root's set over.
  auto tree = Tree(Op(QNO_OR, {Holding({{1}}), Holding({{2}})}));
  std::unique_ptr<CSmartSet> set(tree->DoSimpleQuery(corpus.get()));
  EXPECT_EQ(Of(set.get()), (Members{{1}, {2}}));
  EXPECT_EQ(tree->GetRoot()->m_pHitSet, nullptr);
}

// A ranked evaluation that fails half-way (a term's stored frequencies end
// before its records do) hands nothing out and leaves the tree idle.
TEST_F(Evaluation, AFailedRankedEvaluationHandsNothingOut) {
  auto* term = new (Heap(), 0) CQueryTextNode;
  std::snprintf(reinterpret_cast<char*>(term->m_szKey), sizeof term->m_szKey, "short");
  auto* damaged = new CSmartSet;
  damaged->setRelease(1);
  damaged->InitNew(scratch, 1, 0, nullptr);
  for (uint32_t r : {1u, 2u, 3u}) {
    const uint32_t values[] = {r};
    damaged->Append(values, 0);
  }
  damaged->FrequencyStream()->Write(2);
  damaged->WriteFlush();
  term->SetHitSet(damaged);
  auto* rank = new (Heap(), 0) CQueryIntNode(QNO_RANK, kQueryNoToken, 10);
  rank->AddChild(term);
  auto tree = Tree(rank);
  tree->SetSortTop(10);
  CBasicSet* hits = reinterpret_cast<CBasicSet*>(1);
  CBasicSet* partitions = reinterpret_cast<CBasicSet*>(1);
  const CException e =
      Raised([&] { tree->DoQuery(corpus.get(), nullptr, nullptr, &hits, &partitions); });
  EXPECT_EQ(e.GetType(), 1);
  EXPECT_EQ(e.GetPosition(), kPlaceSmartFreqShort);
  EXPECT_EQ(hits, nullptr);
  EXPECT_EQ(partitions, nullptr);
  EXPECT_EQ(tree->m_bEvaluating, 0);
  // The sets of a failed evaluation are not kept.
  EXPECT_EQ(term->m_pHitSet, nullptr);
}

// --- The driver --------------------------------------------------------------

struct Calls {
  std::vector<std::pair<uint32_t, uintptr_t>> seen;
  int timeSlices = 0;
  int cancelAtSlice = -1;  // answer -1 to this time slice (counted from 1)
  bool cancelResults = false;
  tagCRPID partition{};

  static int16_t Proc(intptr_t data, uint32_t code, uintptr_t value) {
    auto* self = reinterpret_cast<Calls*>(data);
    self->seen.push_back({code, value});
    if (code == CProcessQuery::kCallbackTimeSlice) {
      return ++self->timeSlices == self->cancelAtSlice ? -1 : 0;
    }
    if (code == CProcessQuery::kCallbackPartition) {
      self->partition = *reinterpret_cast<const tagCRPID*>(value);
    }
    if (code == CProcessQuery::kCallbackResults && self->cancelResults) return -1;
    return 0;
  }
  int Count(uint32_t code) const {
    return static_cast<int>(std::count_if(seen.begin(), seen.end(),
                                          [&](const auto& c) { return c.first == code; }));
  }
};

// A driver on the synchronous road that reports to `calls`.
CProcessQuery* NewDriver(CCorpus* corpus, Calls* calls) {
  return new (corpus->GetHeap(), 0)
      CProcessQuery(nullptr, corpus, nullptr, &Calls::Proc, reinterpret_cast<intptr_t>(calls), 0);
}

TEST_F(Evaluation, ACancelledEvaluationResumesFromItsSetsToTheSameResult) {
  // Enough children and set work for the scratch transaction to fetch
  // pages, and so give time slices.
  auto build = [&] { return Tree(ManyAnds(90)); };
  Members expected;
  int slices = 0;
  {
    auto tree = build();
    Calls calls;
    auto* driver = NewDriver(corpus.get(), &calls);
    expected = Of(Run(tree.get(), nullptr, driver).hits.get());
    slices = calls.timeSlices;
    EXPECT_GT(calls.Count(CProcessQuery::kCallbackResults), 90);
    delete driver;
  }
  ASSERT_GT(slices, 2) << "the work gives too few time slices to cancel in";
  for (int at : {1, slices / 3, 2 * slices / 3}) {
    auto tree = build();
    Calls calls;
    calls.cancelAtSlice = at;
    auto* driver = NewDriver(corpus.get(), &calls);
    Results cancelled = Run(tree.get(), nullptr, driver);
    EXPECT_EQ(cancelled.hits, nullptr) << at;
    EXPECT_EQ(cancelled.partitions, nullptr) << at;
    EXPECT_TRUE(driver->GetFlags() & CProcessQuery::kCancel);
    EXPECT_EQ(tree->m_bEvaluating, 0);
    EXPECT_EQ(scratch->GetTimeObj(), nullptr);
    // Evaluated again, the tree reaches the result of a run that was never
    // stopped.
    driver->ClearFlags(CProcessQuery::kCancel | CProcessQuery::kCancelRaised);
    calls.cancelAtSlice = -1;
    EXPECT_EQ(Of(Run(tree.get(), nullptr, driver).hits.get()), expected) << at;
    delete driver;
  }
}

TEST_F(Evaluation, ACancelInAUniverseLeavesNoNodeWithASetOutsideIt) {
  // The and-nodes restrict to the universe: a cancel that stops one of
  // them part-way must not leave it a set the next evaluation reuses.
  auto build = [&] { return Tree(ManyAnds(40)); };
  Members inside;
  for (uint32_t r = 1; r <= 2000; r += 3) {
    for (uint32_t k = 0; k < 40; ++k) inside.push_back({r, k});
  }
  std::unique_ptr<CSmartSet> universe(Smart(scratch, inside));
  Members expected;
  int slices = 0;
  {
    auto tree = build();
    Calls calls;
    auto* driver = NewDriver(corpus.get(), &calls);
    expected = Of(Run(tree.get(), universe.get(), driver).hits.get());
    slices = calls.timeSlices;
    delete driver;
  }
  ASSERT_GT(slices, 2);
  ASSERT_FALSE(expected.empty());
  for (int at = 1; at <= slices; ++at) {
    auto tree = build();
    Calls calls;
    calls.cancelAtSlice = at;
    auto* driver = NewDriver(corpus.get(), &calls);
    Results cancelled = Run(tree.get(), universe.get(), driver);
    // A cancel asked for ends the evaluation without a result, also when
    // the slice came while a set was being freed.
    if (calls.timeSlices >= at) {
      EXPECT_EQ(cancelled.hits, nullptr) << at;
    }
    driver->ClearFlags(CProcessQuery::kCancel | CProcessQuery::kCancelRaised);
    calls.cancelAtSlice = -1;
    EXPECT_EQ(Of(Run(tree.get(), universe.get(), driver).hits.get()), expected) << at;
    delete driver;
  }
}

TEST_F(Evaluation, TheDriverReportsResultsAndANewPartitionOnce) {
  const SCrpID top = AddLevel(1, {{1}, {4}}, {{1}, {4}});
  Calls calls;
  calls.cancelResults = true;
  auto* driver = NewDriver(corpus.get(), &calls);
  // Without a current tree only code 1 is sent.
  driver->Results();
  ASSERT_EQ(calls.seen.size(), 1u);
  EXPECT_EQ(calls.seen[0].first, CProcessQuery::kCallbackResults);
  EXPECT_TRUE(driver->GetFlags() & CProcessQuery::kCancel);  // -1 to code 1

  auto tree = Tree(Holding({{1, 1}, {4, 1}}));
  tree->SetPartitionID(&top);
  driver->SetCurrentTree(tree.release());
  calls.seen.clear();
  driver->Results();
  driver->Results();
  ASSERT_EQ(calls.seen.size(), 3u);
  EXPECT_EQ(calls.seen[0].first, CProcessQuery::kCallbackPartition);
  EXPECT_EQ(SCrpID(calls.partition), top);
  EXPECT_EQ(calls.seen[1].first, CProcessQuery::kCallbackResults);
  EXPECT_EQ(calls.seen[2].first, CProcessQuery::kCallbackResults);
  // Code 1 alone never cancels the evaluation itself: it runs to its end.
  Results r = Run(driver->GetCurrentTree(), nullptr, driver);
  EXPECT_NE(r.hits, nullptr);
  EXPECT_EQ(driver->GetCurrentTree()->GetHitCount(), 2);
  delete driver;  // the current tree's sets go to the cache with it
}

TEST_F(Evaluation, AnEvaluationAgainCountsByTheTreesPartitionAgain) {
  const SCrpID top = AddLevel(1, {{1}, {4}}, {{1}, {4}});
  auto tree = Tree(Op(QNO_OR, {Holding({{1, 1}}), Holding({{4, 1}})}));
  tree->SetPartitionID(&top);
  // The partition the counting follows while the evaluation reports.
  struct Seen {
    std::vector<const CRangeSet*> current;
    static int16_t Proc(intptr_t data, uint32_t code, uintptr_t) {
      if (code == CProcessQuery::kCallbackResults) {
        reinterpret_cast<Seen*>(data)->current.push_back(CQueryTreeNode::pPartitionSet);
      }
      return 0;
    }
  };
  for (int run = 0; run < 2; ++run) {
    Seen seen;
    auto* driver = new (Heap(), 0) CProcessQuery(nullptr, corpus.get(), nullptr, &Seen::Proc,
                                                 reinterpret_cast<intptr_t>(&seen), 0);
    Results r = Run(tree.get(), nullptr, driver);
    EXPECT_EQ(Of(r.hits.get()), (Members{{1, 1}, {4, 1}})) << run;
    EXPECT_EQ(tree->GetHitCount(), 2) << run;
    ASSERT_FALSE(seen.current.empty()) << run;
    for (const CRangeSet* current : seen.current) {
      EXPECT_EQ(current, tree->m_pPartitionSet) << run;
    }
    delete driver;
  }
  tree->CacheSets(corpus.get());
}

TEST_F(Evaluation, ATimeSliceRaisesTheCancelOncePerEvaluation) {
  Calls calls;
  calls.cancelAtSlice = 1;
  auto* driver = NewDriver(corpus.get(), &calls);
  // Every second tick is a slice.
  driver->CallTimeSlice();
  EXPECT_EQ(calls.timeSlices, 0);
  const CException e = Raised([&] { driver->CallTimeSlice(); });
  EXPECT_EQ(e.GetType(), kCodeQueryCancelled);
  EXPECT_EQ(e.GetPosition(), kPlaceQueryCancel);
  calls.cancelAtSlice = 2;
  driver->CallTimeSlice();
  driver->CallTimeSlice();  // asks to cancel again: not raised a second time
  EXPECT_EQ(calls.timeSlices, 2);
  delete driver;
}

// --- Over an indexed corpus ------------------------------------------------------

using corpus_test::kTextFlags;

class IndexedEvaluation : public corpus_test::FileCorpusTest {
 protected:
  void SetUp() override {
    FileCorpusTest::SetUp();
    corpus = OpenCorpus();
    CASubTransaction level(corpus->GetChangesTransaction());
    corpus->Fields()._FieldCreate("\001txt", 1, 1, kTextFlags, 0, nullptr, &text, nullptr, 0);
    corpus->SetTextID(text);
    level.Commit();
    // Record i holds the words of kTexts[i].
    for (const char* body : kTexts) ids.push_back(Add(body));
    corpus->IndexUpdate().UpdateIndex(nullptr, 0);
    corpus->Commit(nullptr, 0, 3);
    for (const SCrpID& id : ids) {
      CTumbler t;
      corpus->Records()._RecordTumblerGet(&id, t, nullptr);
      tumblers.push_back(t);
    }
  }

  SCrpID Add(const std::string& body) { return corpus_test::AddRecord(corpus, body); }

  std::unique_ptr<CQueryTree> Build(const char* query) {
    std::unique_ptr<CQueryTree> tree(CCorpusQueries(*corpus).CreateQueryTree(query));
    EXPECT_NE(tree, nullptr);
    if (tree) {
      EXPECT_FALSE(tree->IsError()) << query << ": " << tree->GetError();
    }
    return tree;
  }

  // The numbers of the records (indexes into kTexts) a set holds.
  std::vector<int> Records(CBasicSet* set) {
    std::vector<int> out;
    Set* view = set ? dynamic_cast<Set*>(set->GetOrderedSet()) : nullptr;
    if (!view || !view->Reset()) return out;
    do {
      CTumbler t;
      view->GetCurrent(&t);
      for (size_t i = 0; i < tumblers.size(); ++i) {
        if (tumblers[i].Compare(t) == 0) out.push_back(static_cast<int>(i));
      }
    } while (view->SeekForward(1));
    std::sort(out.begin(), out.end());
    return out;
  }
  std::vector<int> Query(const char* query, CSmartSet* universe = nullptr) {
    auto tree = Build(query);
    CBasicSet* hits = nullptr;
    CBasicSet* partitions = nullptr;
    tree->DoQuery(corpus, universe, nullptr, &hits, &partitions);
    std::unique_ptr<CBasicSet> owned(hits);
    delete partitions;
    tree->CacheSets(corpus);
    return Records(hits);
  }
  // The words a term listing of the text field names.
  std::vector<std::string> ListedWords() {
    std::vector<std::string> words;
    corpus->Fields()._TextFieldTermList(
        &text, nullptr, nullptr, 0, 1,
        [](intptr_t user, uint16_t, const char* word) -> uint16_t {
          reinterpret_cast<std::vector<std::string>*>(user)->push_back(word);
          return 1;
        },
        reinterpret_cast<intptr_t>(&words), nullptr);
    return words;
  }
  // A listing from a start word with one word before it: the answer, and
  // each word with its flags.
  std::string ListedFrom(const char* start) {
    std::string out;
    const uint16_t rc = corpus->Fields()._TextFieldTermList(
        &text, start, nullptr, 1, 1,
        [](intptr_t user, uint16_t flags, const char* word) -> uint16_t {
          *reinterpret_cast<std::string*>(user) += std::string(word) + "/" +
                                                   std::to_string(flags) + " ";
          return 1;
        },
        reinterpret_cast<intptr_t>(&out), nullptr);
    return std::to_string(rc) + ": " + out;
  }

  static inline const char* const kTexts[] = {
      "alpha beta", "beta gamma", "gamma delta", "alpha delta secret", "epsilon",
  };
  CCorpus* corpus = nullptr;
  tagCRPID text{};
  std::vector<SCrpID> ids;
  std::vector<CTumbler> tumblers;
};

using Ids = std::vector<int>;

using corpus_test::FieldMark;

TEST_F(IndexedEvaluation, AFieldNamePatternUnitesTheRecordsOfEveryFieldItMatches) {
  tagCRPID title{}, tiny{}, other{};
  {
    CASubTransaction level(corpus->GetChangesTransaction());
    corpus->Fields()._FieldCreate("Title", 2, 1, 0x01, 0, nullptr, &title, nullptr, 0);
    corpus->Fields()._FieldCreate("Tiny", 2, 1, 0x01, 0, nullptr, &tiny, nullptr, 0);
    corpus->Fields()._FieldCreate("Other", 2, 1, 0x01, 0, nullptr, &other, nullptr, 0);
    level.Commit();
  }
  auto in = [](const tagCRPID& field, const char* body) {
    return FieldMark(field, true) + body + FieldMark(field, false);
  };
  const SCrpID a = Add(in(title, "zeta"));
  const SCrpID b = Add(in(tiny, "eta"));
  const SCrpID c = Add(in(other, "theta"));
  corpus->IndexUpdate().UpdateIndex(nullptr, 0);
  corpus->Commit(nullptr, 0, 3);
  for (const SCrpID& id : {a, b, c}) {
    CTumbler t;
    corpus->Records()._RecordTumblerGet(&id, t, nullptr);
    tumblers.push_back(t);
  }
  EXPECT_EQ(Query("[field, Ti*]"), (Ids{5, 6}));
  EXPECT_EQ(Query("[field, *]"), (Ids{5, 6, 7}));
  EXPECT_EQ(Query("[field, Z*]"), Ids{});
  EXPECT_EQ(Query("[field, Other]"), (Ids{7}));
}

TEST_F(IndexedEvaluation, ARepeatedQueryEvaluatesEveryLeafFromTheCache) {
  const char* query = "[or: [and: alpha beta] [and: gamma delta] epsilon]";
  const uint32_t before = CQueryTreeNode::TermLookups();
  EXPECT_EQ(Query(query), (Ids{0, 2, 4}));
  const uint32_t first = CQueryTreeNode::TermLookups() - before;
  EXPECT_EQ(first, 5u);  // one lookup a leaf
  EXPECT_EQ(Query(query), (Ids{0, 2, 4}));
  EXPECT_EQ(CQueryTreeNode::TermLookups() - before, first);
  // Inside a universe too: the cache holds the leaves' own sets and the
  // restriction is made again.
  std::unique_ptr<CSmartSet> universe(new CSmartSet);
  {
    CTransaction* scratch = corpus->GetScratchTransaction();
    universe->InitNew(scratch, 0, 0, nullptr);
    std::vector<CTumbler> inside = {tumblers[2], tumblers[3], tumblers[4]};
    std::sort(inside.begin(), inside.end(),
              [](const CTumbler& x, const CTumbler& y) { return x.Compare(y) < 0; });
    for (const CTumbler& t : inside) universe->Write(&t);
    universe->WriteFlush();
    universe->setRelease(1);
  }
  EXPECT_EQ(Query(query, universe.get()), (Ids{2, 4}));
  EXPECT_EQ(Query(query, universe.get()), (Ids{2, 4}));
  EXPECT_EQ(Query(query), (Ids{0, 2, 4}));
  EXPECT_EQ(CQueryTreeNode::TermLookups() - before, first);
}

TEST_F(IndexedEvaluation, AFailedEvaluationInAUniverseLeavesTheCacheSound) {
  std::unique_ptr<CSmartSet> universe(new CSmartSet);
  {
    CTransaction* scratch = corpus->GetScratchTransaction();
    universe->InitNew(scratch, 0, 0, nullptr);
    std::vector<CTumbler> inside = {tumblers[1], tumblers[2]};
    std::sort(inside.begin(), inside.end(),
              [](const CTumbler& x, const CTumbler& y) { return x.Compare(y) < 0; });
    for (const CTumbler& t : inside) universe->Write(&t);
    universe->WriteFlush();
    universe->setRelease(1);
  }
  // The leaves evaluate (and go to the cache) before the last child fails.
  auto tree = Build("[or: gam* del* beta]");
  auto* missing = new (corpus->GetHeap(), 0) CQueryTreeNode(QNO_TOCNODE);
  missing->m_id = SCrpID(9999, 0, 0, 9);
  tree->GetRoot()->AddChild(missing);
  CBasicSet* hits = nullptr;
  CBasicSet* partitions = nullptr;
  const CException e =
      Raised([&] { tree->DoQuery(corpus, universe.get(), nullptr, &hits, &partitions); });
  EXPECT_EQ(e.GetType(), 5);
  EXPECT_EQ(hits, nullptr);
  // Whatever the cache kept serves the next queries with the right records.
  for (int pass = 0; pass < 2; ++pass) {
    EXPECT_EQ(Query("gam*"), (Ids{1, 2})) << pass;
    EXPECT_EQ(Query("del*"), (Ids{2, 3})) << pass;
    EXPECT_EQ(Query("[or: beta epsilon]"), (Ids{0, 1, 4})) << pass;
  }
}

TEST_F(IndexedEvaluation, ASecuritySetRestrictsTheUniverseTermListingsAndRecordLookups) {
  EXPECT_EQ(ListedWords().size(), 6u);
  corpus->SetQueryLayer(&QueryLayer());
  corpus->SetSecuritySet("[or: beta epsilon]");
  // The security set: the records the query finds.
  CSmartSet* security = corpus->GetSecuritySet();
  ASSERT_NE(security, nullptr);
  EXPECT_EQ(Records(security), (Ids{0, 1, 4}));
  corpus->ReleaseSecuritySet(security);
  std::unique_ptr<CBasicSet> universe(corpus->Sets().GetEffectiveUniverseSet());
  EXPECT_EQ(Records(universe.get()), (Ids{0, 1, 4}));

  // Words only hidden records hold are not listed.
  EXPECT_EQ(ListedWords(), (std::vector<std::string>{"alpha", "beta", "epsilon", "gamma"}));
  // Nor does a listing from one of them tell it from a word no record
  // holds.
  EXPECT_EQ(ListedFrom("delta"), ListedFrom("deltaa"));
  EXPECT_EQ(ListedFrom("secret"), ListedFrom("secreta"));
  EXPECT_EQ(ListedFrom("deltaa").rfind("0: beta/", 0), 0u) << ListedFrom("deltaa");

  // A hidden record is no record to the caller; a visible one opens.
  EXPECT_TRUE(corpus->SecurityAllows(tumblers[1]));
  EXPECT_FALSE(corpus->SecurityAllows(tumblers[3]));
  auto* hidden = new CRecord(corpus, nullptr, nullptr);
  const CException e = Raised([&] { corpus->Records()._RecordOpen(hidden->m_Item, &ids[3]); });
  hidden->m_Item.DropWriter();
  delete hidden;
  EXPECT_EQ(e.GetType(), 1);
  EXPECT_EQ(e.GetPosition(), kPlaceRecordOpenNoID);
  // Nor is it a place to insert after.
  auto* created = new CRecord(corpus, nullptr, nullptr);
  const CException after =
      Raised([&] { corpus->Records()._RecordNew(created->m_Item, &ids[3], nullptr); });
  created->m_Item.DropWriter();
  delete created;
  EXPECT_EQ(after.GetType(), 1);
  EXPECT_EQ(after.GetPosition(), kPlaceNewNoPlace);

  // A record written since the last index update is its writer's own: it
  // opens, and the next record goes after it, until the update decides.
  const SCrpID mine = Add("zeta");
  CTumbler mineAt;
  corpus->Records()._RecordTumblerGet(&mine, mineAt, nullptr);
  EXPECT_TRUE(corpus->SecurityAllows(mineAt));
  auto* next = new CRecord(corpus, nullptr, nullptr);
  corpus->Records()._RecordNew(next->m_Item, &mine, nullptr);
  tagCRPID nextId{};
  next->Write("zeta", 4);
  corpus->Records()._RecordClose(next->m_Item, nullptr, &nextId);
  delete next;
  corpus->IndexUpdate().UpdateIndex(nullptr, 0);
  EXPECT_FALSE(corpus->SecurityAllows(mineAt));

  // Evaluated once per use: two sets out at once are two evaluations, and
  // of two given back the cache keeps the first.
  CSmartSet* a = corpus->GetSecuritySet();
  CSmartSet* b = corpus->GetSecuritySet();
  EXPECT_NE(a, b);
  corpus->ReleaseSecuritySet(a);
  corpus->ReleaseSecuritySet(b);
  EXPECT_EQ(corpus->GetSecuritySet(), a);
  corpus->ReleaseSecuritySet(a);

  // Lifted, everything shows again.
  corpus->SetSecuritySet("");
  EXPECT_EQ(corpus->GetSecuritySet(), nullptr);
  EXPECT_TRUE(corpus->SecurityAllows(tumblers[3]));
  EXPECT_EQ(ListedWords().size(), 7u);  // with "zeta"
}


// --- Table-of-contents nodes -------------------------------------------------------

// A corpus with two levels of headings, indexed: records in position order
// (P a part, C a chapter, - no level).
class TocEvaluation : public corpusfile_test::CorpusTest {
 protected:
  enum Rec { kAlpha, kPlain, kOne, kMore, kTwo, kBeta, kTail, kRecords };
  void SetUp() override {
    CorpusTest::SetUp();
    m_corpus = std::make_unique<corpus_fuzz::ScopedCorpus>();
    corpus = m_corpus->get();
    corpus->Create(Path("TOC.CRP").c_str(), nullptr, nullptr);
    ASSERT_TRUE(corpus->IndexHeadings());
    const SCrpID part = AddLevel("Part");
    const SCrpID chapter = AddLevel("Chapter");
    const struct {
      const SCrpID* level;
      const char* text;
    } lines[kRecords] = {
        {&part, "\x07" "Alpha\x07"}, {nullptr, "plain words"}, {&chapter, "\x07" "One\x07"},
        {nullptr, "more words"},     {&chapter, "\x07" "Two\x07"}, {&part, "\x07" "Beta\x07"},
        {nullptr, "tail words"},
    };
    for (const auto& line : lines) {
      const SCrpID* after = ids.empty() ? nullptr : &ids.back();
      ids.push_back(Add(line.text, line.level, after));
    }
    corpus->IndexUpdate().UpdateIndex(nullptr, 0);
    corpus->Commit(nullptr, 0, kAccessExclusive);
    for (const SCrpID& id : ids) {
      CTumbler t;
      corpus->Records()._RecordTumblerGet(&id, t, nullptr);
      tumblers.push_back(t);
    }
  }
  void TearDown() override {
    m_corpus.reset();
    CorpusTest::TearDown();
  }

  SCrpID AddLevel(const char* name) { return corpus_test::AddLevel(corpus, name); }
  SCrpID Add(const std::string& text, const tagCRPID* level, const tagCRPID* place) {
    return corpus_test::AddRecord(corpus, text, level, place);
  }
  // The records (by Rec) the table-of-contents node of `record` finds.
  std::vector<int> Toc(const tagCRPID& record) {
    auto* node = new (corpus->GetHeap(), 0) CQueryTreeNode(QNO_TOCNODE);
    node->m_id = record;
    auto* tree = new (corpus->GetHeap(), 0) CQueryTree;
    std::unique_ptr<CQueryTree> owned(tree);
    tree->SetRoot(node);
    CBasicSet* hits = nullptr;
    CBasicSet* partitions = nullptr;
    tree->DoQuery(corpus, nullptr, nullptr, &hits, &partitions);
    std::unique_ptr<CBasicSet> held(hits);
    delete partitions;
    std::vector<int> out;
    Set* view = hits ? dynamic_cast<Set*>(hits->GetOrderedSet()) : nullptr;
    if (!view || !view->Reset()) return out;
    do {
      CTumbler t;
      view->GetCurrent(&t);
      int found = -1;
      for (int r = 0; r < kRecords; ++r) {
        if (tumblers[r].Compare(t) == 0) found = r;
      }
      out.push_back(found);
    } while (view->SeekForward(1));
    return out;
  }

  std::unique_ptr<corpus_fuzz::ScopedCorpus> m_corpus;
  CCorpus* corpus = nullptr;
  std::vector<SCrpID> ids;
  std::vector<CTumbler> tumblers;
};

TEST_F(TocEvaluation, ANodeHoldsTheTextRecordsOfItsHeadingsSection) {
  struct Case {
    int record;
    std::vector<int> expected;
  } const cases[] = {
      {kAlpha, {kAlpha, kPlain, kOne, kMore, kTwo}},
      {kOne, {kOne, kMore}},
      {kTwo, {kTwo}},
      {kBeta, {kBeta, kTail}},
  };
  // The same sections through the stored links and while they are stale.
  for (bool stale : {false, true}) {
    if (stale) {
      corpus->Headings()._ForceSlowSet();
    } else {
      corpus->Headings()._GenerateFastSet();
    }
    for (const Case& c : cases) {
      EXPECT_EQ(Toc(ids[c.record]), c.expected) << c.record << (stale ? " stale" : "");
    }
  }
  // A record that heads no section, and one that does not exist.
  const CException plain = Raised([&] { Toc(ids[kPlain]); });
  EXPECT_EQ(plain.GetType(), 5);
  const CException none = Raised([&] { Toc(SCrpID(9999, 0, 0, 9)); });
  EXPECT_EQ(none.GetType(), 5);
  EXPECT_EQ(none.GetPosition(), kPlaceHeadingRecord);
}

}  // namespace
