// Ranked evaluation: the rarity and weight formulas, the weight factors,
// the order of the terms and their pruning, and the scoring of records and
// partitions, over a corpus of memory transactions whose term sets the
// tests make to measure (scores checked against the formulas computed
// here), and over real indexed corpora through query text (the relevance
// of the best records, length normalisation, partitions with their
// section lengths).
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <functional>
#include <map>
#include <memory>
#include <random>
#include <string>
#include <vector>

#include "server4/localsets/localsets.h"
#include "server4/objects/itemkinds.h"
#include "server4/objects/rankoptions.h"
#include "server4/query/corpusqueries.h"
#include "server4/query/evalcorpus_testutil.h"
#include "server4/query/queryerrors.h"
#include "server4/query/querytree.h"
#include "server4/query/ranksum.h"
#include "server4/query/termsets_testutil.h"
#include "server4/service/corpus.h"
#include "server4/service/corpus_testutil.h"
#include "server4/service/corpusindex_testutil.h"
#include "server4/sets/rangeset.h"
#include "server4/sets/rankset.h"
#include "server4/sets/seterrors.h"
#include "server4/sets/sets_testutil.h"
#include "server4/sets/smartset.h"
#include "server4/storage/items/items_testutil.h"
#include "server4/storage/items/registry.h"
#include "server4/storage/trans/memtransaction.h"
#include "server4/storage/values/tumbler.h"
#include "shared/exception.h"
#include "shared/testing/raises.h"

namespace {

// --- The formulas ----------------------------------------------------------------

TEST(RankFormulas, RarityAndWeight) {
  // A term of one record is as rare as a term can be; one of every record
  // is the least rare.
  EXPECT_DOUBLE_EQ(CalculateIDF(1000, 1), 1.0);
  EXPECT_DOUBLE_EQ(CalculateIDF(0, 1), 1.0);
  EXPECT_DOUBLE_EQ(CalculateIDF(1000, 0), 1.0);  // no records counts as one
  EXPECT_DOUBLE_EQ(CalculateIDF(98, 10), 1.0 - std::log(10.0) / std::log(100.0));
  double previous = 2;
  for (uint32_t hits : {1u, 2u, 10u, 500u, 1000u}) {
    const double idf = CalculateIDF(1000, hits);
    EXPECT_LT(idf, previous) << hits;
    EXPECT_GT(idf, 0) << hits;
    previous = idf;
  }

  struct Case {
    uint32_t tf, length, expected;
    double weight;  // for an IDF of 0.5
  };
  const Case cases[] = {
      {1, 100, 100, 0.5 * 1 / 2.0},  // the expected length: tf / (tf + 1)
      {3, 100, 100, 0.5 * 3 / 4.0},
      {2, 400, 100, 0.5 * 2 / 4.0},  // four times as long: tf / (tf + 2)
      {2, 25, 100, 0.5 * 2 / 2.5},   // a quarter: tf / (tf + 1/2)
      {2, 0, 100, 0.5},              // no length: the whole IDF
      {1, 4, 0, 0.5 * 1 / 3.0},      // no expected length counts as 1
      {0, 100, 100, 0},              // no occurrence, no weight
      {0, 0, 100, 0},
  };
  for (const Case& c : cases) {
    EXPECT_DOUBLE_EQ(CalculateWeight(c.tf, c.length, c.expected, 0.5), c.weight)
        << c.tf << " " << c.length << " " << c.expected;
  }
}

// --- A corpus of memory transactions -------------------------------------------------

using evalcorpus_test::kTextID;

// One record of a term's set.
struct Hit {
  uint32_t record;
  uint16_t freq;
  std::vector<uint32_t> offsets;  // none: the set keeps no offsets
};

// A record or partition of a result, as read back.
struct Scored {
  uint32_t record;  // a partition's start
  double score;
  uint32_t end = 0;  // of a partition
  uint32_t records = 0;
};

// A writable corpus (changes over main) whose text field holds records
// {1} .. {10}, fields whose record sets the tests give and levels whose
// headings the tests give. Terms are leaves carrying a set made to
// measure, with frequencies (and offsets when given).
class RankSum : public evalcorpus_test::EvalCorpusTest {
 protected:
  static constexpr uint32_t kTextRecords = 10;

  void SetUp() override {
    Members text;
    for (uint32_t r = 1; r <= kTextRecords; ++r) text.push_back({r});
    StartCorpus(text);
  }
  void TearDown() override {
    for (CQueryTreeNode* n : m_owned) delete n;
    m_owned.clear();
    EvalCorpusTest::TearDown();
  }

  // A level whose headings are `headings` (depth-1 records).
  SCrpID AddLevel(uint32_t position, const Members& headings) {
    return EvalCorpusTest::AddLevel(position, headings, headings);
  }

  // The corpus's ranking options.
  void Options(bool normalise, uint32_t threshold = CRankOptions::kDefaultPruneThreshold,
               double percent = CRankOptions::kDefaultPrunePercent) {
    CTransaction* changes = corpus->GetChangesTransaction();
    const uint8_t flag[2] = {static_cast<uint8_t>(normalise ? 1 : 0), 0};
    CTransactionRegistry(changes).RegistryBinarySave(g_szLengthNormalization, flag, sizeof flag);
    CTransactionRegistry(changes).RegistryLongSave(g_szPruneHitThreshold, threshold);
    uint64_t bits;
    std::memcpy(&bits, &percent, sizeof bits);
    uint8_t real[8];
    for (int i = 0; i < 8; ++i) real[i] = static_cast<uint8_t>(bits >> (8 * i));
    CTransactionRegistry(changes).RegistryBinarySave(g_szPrunePercentHits, real, sizeof real);
  }

  // A term whose set holds `hits`.
  CQueryTreeNode* Term(const std::vector<Hit>& hits, int16_t weight = 1) {
    const bool offsets = !hits.empty() && !hits.front().offsets.empty();
    auto* set = new CSmartSet;
    set->setRelease(1);
    set->InitNew(scratch, 1, offsets, nullptr);
    for (const Hit& h : hits) {
      const uint32_t values[] = {h.record};
      set->Append(values, 0);
      set->FrequencyStream()->Write(h.freq);
      for (size_t i = 0; i < h.offsets.size(); ++i) {
        set->OffsetStream()->Write(h.offsets[i], i + 1 == h.offsets.size());
      }
    }
    set->WriteFlush();
    return Holding(set, weight, offsets);
  }
  // A term of records {1} .. {n}, one occurrence each: a run, however
  // large n is.
  CQueryTreeNode* Run(uint32_t n) {
    auto* set = new CSmartSet;
    set->setRelease(1);
    set->InitNew(scratch, 0, 0, nullptr);
    const uint32_t first[] = {1};
    set->AppendRange(first, 0, n);
    set->WriteFlush();
    return Holding(set, 1, false);
  }
  CQueryTreeNode* Holding(CSmartSet* set, int16_t weight, bool offsets) {
    auto* node = new (Heap(), 0) CQueryTextNode;
    // A key of its own, so that no two such leaves meet in the cache.
    std::snprintf(reinterpret_cast<char*>(node->m_szKey), sizeof node->m_szKey, "term%d",
                  ++m_terms);
    node->SetHitSet(set);
    node->m_nWeight = weight;
    node->SetFlags(QNF_FREQUENCIES | (offsets ? QNF_OFFSETS : 0));
    m_owned.push_back(node);
    return node;
  }
  CQueryTreeNode* Domain(CQueryTreeNode* child, const char* text) {
    auto* node = new (Heap(), 0) CQueryDomainNode;
    char* copy = new char[std::strlen(text) + 1];
    std::strcpy(copy, text);
    node->SetQuery(copy);
    node->AddChild(child);
    return node;
  }
  std::unique_ptr<CQueryTree> Rank(unsigned top, std::initializer_list<CQueryTreeNode*> terms) {
    auto* rank = new (Heap(), 0) CQueryIntNode(QNO_RANK, kQueryNoToken, static_cast<uint16_t>(top));
    rank->SetFlags(QNF_FREQUENCIES);
    for (CQueryTreeNode* t : terms) rank->AddChild(t);
    auto* tree = new (Heap(), 0) CQueryTree;
    tree->SetRoot(rank);
    tree->SetSortTop(top);
    m_owned.clear();  // the tree owns its nodes now
    return std::unique_ptr<CQueryTree>(tree);
  }

  struct Results {
    std::unique_ptr<CBasicSet> hits;
    std::unique_ptr<CBasicSet> partitions;
  };
  Results Evaluate(CQueryTree* tree, CSmartSet* universe = nullptr) {
    CBasicSet* hits = nullptr;
    CBasicSet* partitions = nullptr;
    tree->DoQuery(corpus.get(), universe, nullptr, &hits, &partitions);
    Results r;
    r.hits.reset(hits);
    r.partitions.reset(partitions);
    return r;
  }

  static std::vector<Scored> Read(CBasicSet* set) {
    std::vector<Scored> out;
    auto* ranked = dynamic_cast<CRankSet*>(set);
    if (!ranked) return out;
    for (uint32_t i = 0; i < ranked->GetCount(); ++i) {
      CRankSetElement* e = (*ranked)[i];
      Scored s{};
      s.score = e->Score();
      CTumbler start, end;
      if (ranked->Kind() == CRankSet::kPartitions) {
        e->Get(&start, &end, ranked->Depth());
        s.end = end.Value(0);
        s.records = e->Records(ranked->Depth());
      } else {
        e->Get(&start);
      }
      s.record = start.Value(0);
      out.push_back(s);
    }
    return out;
  }

  // The expected ranking of records from the terms' hits (frequency per
  // record) and weights without length normalisation: scores normalised
  // to the best, best first, equal scores in record order, `top` kept.
  static std::vector<Scored> Expected(const std::vector<std::map<uint32_t, uint16_t>>& terms,
                                      const std::vector<int>& weights, unsigned top) {
    std::map<uint32_t, double> scores;
    for (size_t t = 0; t < terms.size(); ++t) {
      if (terms[t].empty()) continue;
      const double idf = 1 - std::log(double(terms[t].size())) / std::log(kTextRecords + 2.0);
      const double factor = weights[t] < 1 ? 1 : std::min(weights[t], 16384);
      for (const auto& [record, tf] : terms[t]) scores[record] += idf * tf / (tf + 1.0) * factor;
    }
    std::vector<Scored> out;
    for (const auto& [record, score] : scores) out.push_back({record, score});
    std::stable_sort(out.begin(), out.end(),
                     [](const Scored& a, const Scored& b) { return a.score > b.score; });
    if (out.size() > top) out.resize(top);
    if (!out.empty() && out[0].score != 0) {
      const double best = out[0].score;
      for (Scored& s : out) s.score /= best;
    }
    return out;
  }

  static Members Of(CBasicSet* set) {
    Set* view = set ? dynamic_cast<Set*>(set->GetOrderedSet()) : nullptr;
    return view ? ReadForward(view) : Members{};
  }

  int m_terms = 0;
  // Terms made by a test and not yet given to a tree.
  std::vector<CQueryTreeNode*> m_owned;
};

TEST_F(RankSum, WeightFactorsLieBetweenOneAnd16384) {
  const std::pair<int16_t, double> cases[] = {{0, 1},        {-3, 1},      {1, 1},
                                              {7, 7},        {16384, 16384}, {16385, 16384},
                                              {30000, 16384}};
  for (const auto& [weight, factor] : cases) {
    CSumChildNode child(Term({{1, 1, {}}}, weight));
    EXPECT_EQ(child.WeightFactor(), factor) << weight;
  }
}

TEST_F(RankSum, TermsAreKeptRarestFirst) {
  CSum sum;
  sum.Construct(corpus.get(), nullptr, nullptr, 4, 1, 10, 0);
  CQueryTreeNode* nodes[] = {Run(5), Run(2), Run(5), Run(9)};
  for (CQueryTreeNode* n : nodes) sum.Add(new (Heap(), 0) CSumChildNode(n));
  ASSERT_EQ(sum.Count(), 4u);
  // Ascending hits; of two equal, the one added last goes first.
  const CQueryTreeNode* order[] = {nodes[1], nodes[2], nodes[0], nodes[3]};
  for (unsigned i = 0; i < 4; ++i) EXPECT_EQ(sum.Child(i)->Node(), order[i]) << i;
  // No more terms than there was room for.
  CSumChildNode* extra = new (Heap(), 0) CSumChildNode(Run(1));
  const CException e = arbortest::Raised([&] { sum.Add(extra); });
  EXPECT_EQ(e.GetPosition(), kPlaceRankChildren);
  EXPECT_EQ(sum.Count(), 4u);
}

TEST_F(RankSum, PruningKeepsTheRarestTermsUpToTheTarget) {
  struct Case {
    const char* name;
    uint32_t threshold;
    double percent;
    std::vector<uint32_t> hits;  // ascending
    unsigned kept;
  };
  const uint32_t T = CRankOptions::kDefaultPruneThreshold;
  const double P = CRankOptions::kDefaultPrunePercent;
  const Case cases[] = {
      {"100000 hits in all stay", T, P, {20000, 30000, 50000}, 3},
      {"hits at the threshold stay", T, P, {50000, 100000}, 2},
      // Target 150000 + 0.2 * 850000 = 320000: 50000 + 100000 + 150000
      // kept, the next would pass it by half of its own.
      {"1000000 hits keep about 320000", T, P, {50000, 100000, 150000, 200000, 500000}, 3},
      {"the rarest stays always", T, P, {1000000}, 1},
      {"the rarest stays always, the next goes", T, P, {900000, 1000000}, 1},
      // Target 10 + 0.5 * 28 = 24: 4, 6, 8 kept (18 + 10 reaches it).
      {"another threshold and share", 10, 50, {4, 6, 8, 20}, 3},
      // Target 10: half of 11 rounds down to 5, and 4 + 5 stays below.
      {"half a term rounds down", 10, 100, {4, 11}, 2},
      {"half a term reaching the target", 10, 100, {4, 12}, 1},
      {"no share pruned", 5, 0, {10, 10}, 2},
  };
  for (const Case& c : cases) {
    Options(true, c.threshold, c.percent);
    CSum sum;
    sum.Construct(corpus.get(), nullptr, nullptr, static_cast<unsigned>(c.hits.size()), 1, 10, 0);
    std::vector<CQueryTreeNode*> nodes;
    for (uint32_t h : c.hits) {
      nodes.push_back(Run(h));
      nodes.back()->SetFlags(QNF_FREQUENCIES | QNF_OFFSETS);
      sum.Add(new (Heap(), 0) CSumChildNode(nodes.back()));
    }
    sum.PruneTerms();
    EXPECT_EQ(sum.Count(), c.kept) << c.name;
    for (size_t i = 0; i < nodes.size(); ++i) {
      // A pruned term keeps no other flag; a kept one keeps its flags.
      EXPECT_EQ(nodes[i]->GetFlags(),
                i < c.kept ? unsigned{QNF_FREQUENCIES | QNF_OFFSETS} : unsigned{QNF_PRUNED})
          << c.name << " term " << i;
    }
  }
}

TEST_F(RankSum, APrunedTermScoresNothing) {
  Options(false, 2, 100);  // target 2: of 1 and 5 hits, the second goes
  CQueryTreeNode* rare = Term({{4, 1, {}}});
  CQueryTreeNode* common = Term({{1, 1, {}}, {2, 1, {}}, {3, 3, {}}, {4, 1, {}}, {5, 1, {}}});
  auto tree = Rank(10, {common, rare});
  Results r = Evaluate(tree.get());
  const std::vector<Scored> got = Read(r.hits.get());
  ASSERT_EQ(got.size(), 1u);
  EXPECT_EQ(got[0].record, 4u);
  EXPECT_EQ(common->GetFlags(), unsigned{QNF_PRUNED});
  EXPECT_FALSE(rare->GetFlags() & QNF_PRUNED);
}

TEST_F(RankSum, RecordsAreScoredByRarityFrequencyAndWeight) {
  using Terms = std::vector<std::map<uint32_t, uint16_t>>;
  struct Case {
    const char* name;
    Terms terms;
    std::vector<int> weights;
    unsigned top;
  };
  const Case cases[] = {
      {"two terms", {{{1, 2}, {3, 1}, {5, 4}}, {{3, 1}, {6, 1}}}, {1, 1}, 10},
      {"a rare term outweighs a frequent common one",
       {{{2, 1}}, {{1, 5}, {2, 1}, {3, 1}, {4, 1}, {5, 1}, {6, 1}, {7, 1}, {8, 1}}}, {1, 1}, 10},
      {"equal scores stay in record order", {{{2, 1}, {4, 1}, {7, 1}}}, {1}, 10},
      {"a full set takes no equal of its worst", {{{2, 1}, {4, 1}, {7, 1}}}, {1}, 2},
      {"only the best kept", {{{1, 2}, {3, 1}, {5, 4}}, {{3, 1}, {6, 1}}}, {1, 1}, 1},
      {"weights", {{{1, 1}}, {{2, 1}}, {{3, 1}}}, {3, 1, 0}, 10},
      {"a weight of 30000 counts as 16384", {{{1, 1}}, {{2, 1}}}, {30000, 16384}, 10},
      {"a term without records takes no part", {{}, {{4, 2}, {9, 1}}}, {1, 1}, 10},
      {"a sort top of 0 keeps nothing", {{{1, 1}}}, {1}, 0},
  };
  for (const Case& c : cases) {
    Options(false);
    std::vector<CQueryTreeNode*> terms;
    for (size_t t = 0; t < c.terms.size(); ++t) {
      std::vector<Hit> hits;
      for (const auto& [record, tf] : c.terms[t]) hits.push_back({record, tf, {}});
      terms.push_back(Term(hits, static_cast<int16_t>(c.weights[t])));
    }
    auto tree = Rank(c.top, {});
    for (CQueryTreeNode* t : terms) tree->GetRoot()->AddChild(t);
    m_owned.clear();
    Results r = Evaluate(tree.get());
    const std::vector<Scored> expected = Expected(c.terms, c.weights, c.top);
    const std::vector<Scored> got = Read(r.hits.get());
    ASSERT_EQ(got.size(), expected.size()) << c.name;
    Members ordered;
    for (size_t i = 0; i < got.size(); ++i) {
      EXPECT_EQ(got[i].record, expected[i].record) << c.name << " at " << i;
      EXPECT_NEAR(got[i].score, expected[i].score, 1e-12) << c.name << " at " << i;
      ordered.push_back({got[i].record});
    }
    std::sort(ordered.begin(), ordered.end());
    EXPECT_EQ(Of(r.hits.get()), ordered) << c.name;
    EXPECT_EQ(r.hits->GetType(0), CRankSet::kRecords) << c.name;
    EXPECT_EQ(r.partitions, nullptr) << c.name;
    EXPECT_EQ(tree->GetHitCount(), static_cast<int32_t>(expected.size())) << c.name;
    if (!got.empty()) {
      EXPECT_EQ(got[0].score, 1.0) << c.name;
      EXPECT_EQ(r.hits->GetWeight(0), 100u) << c.name;
    }
  }
}

// Random terms over the text records (the walk meets many ties and terms
// running out at different records): every kept record has the score the
// formulas give it, and the kept scores are the best ones.
TEST_F(RankSum, RandomTermsAgreeWithTheFormulas) {
  Options(false);
  std::mt19937 rng(20);
  for (int round = 0; round < 60; ++round) {
    const int n = 1 + static_cast<int>(rng() % 5);
    std::vector<std::map<uint32_t, uint16_t>> terms(n);
    std::vector<int> weights(n);
    std::vector<CQueryTreeNode*> nodes;
    for (int t = 0; t < n; ++t) {
      std::vector<Hit> hits;
      for (uint32_t r = 1; r <= kTextRecords; ++r) {
        if (rng() % 3) continue;
        const auto tf = static_cast<uint16_t>(1 + rng() % 4);
        terms[t][r] = tf;
        hits.push_back({r, tf, {}});
      }
      weights[t] = static_cast<int>(rng() % 4);
      nodes.push_back(Term(hits, static_cast<int16_t>(weights[t])));
    }
    const unsigned top = 1 + rng() % 8;
    auto tree = Rank(top, {});
    for (CQueryTreeNode* t : nodes) tree->GetRoot()->AddChild(t);
    m_owned.clear();
    Results r = Evaluate(tree.get());
    const std::vector<Scored> expected = Expected(terms, weights, top);
    const std::vector<Scored> got = Read(r.hits.get());
    ASSERT_EQ(got.size(), expected.size()) << "round " << round;
    // The score each record should have, normalised as the result is.
    std::map<uint32_t, double> own;
    for (const Scored& s : Expected(terms, weights, kTextRecords)) own[s.record] = s.score;
    for (size_t i = 0; i < got.size(); ++i) {
      EXPECT_NEAR(got[i].score, expected[i].score, 1e-12) << "round " << round << " at " << i;
      ASSERT_TRUE(own.count(got[i].record)) << "round " << round << " at " << i;
      EXPECT_NEAR(got[i].score, own[got[i].record], 1e-12)
          << "round " << round << " at " << i;
      if (i > 0 && got[i].score == got[i - 1].score) {
        EXPECT_LT(got[i - 1].record, got[i].record) << "round " << round << " at " << i;
      }
    }
  }
}

TEST_F(RankSum, EveryScoreZeroStaysZero) {
  // A term held by two records more than hold text has a rarity of 0.
  Options(false);
  std::vector<Hit> hits;
  for (uint32_t r = 1; r <= kTextRecords + 2; ++r) hits.push_back({r, 1, {}});
  auto tree = Rank(5, {Term(hits)});
  Results r = Evaluate(tree.get());
  const std::vector<Scored> got = Read(r.hits.get());
  ASSERT_EQ(got.size(), 5u);
  for (size_t i = 0; i < got.size(); ++i) {
    EXPECT_EQ(got[i].score, 0.0) << i;
    EXPECT_EQ(got[i].record, i + 1) << i;
    EXPECT_EQ(r.hits->GetWeight(static_cast<uint32_t>(i)), 0u) << i;
  }
}

TEST_F(RankSum, TheOrderedSetCarriesTheTermsOffsets) {
  Options(false);
  CQueryTreeNode* a = Term({{2, 2, {3, 9}}, {5, 1, {4}}});
  CQueryTreeNode* b = Term({{2, 1, {6}}, {7, 1, {1}}});
  CQueryTreeNode* plain = Term({{5, 1, {}}});
  auto tree = Rank(10, {a, b, plain});
  tree->GetRoot()->SetFlags(QNF_FREQUENCIES | QNF_OFFSETS);
  Results r = Evaluate(tree.get());
  auto* ordered = dynamic_cast<CSmartSet*>(r.hits->GetOrderedSet());
  ASSERT_NE(ordered, nullptr);
  ASSERT_NE(ordered->OffsetStream(), nullptr);
  std::map<uint32_t, std::vector<uint32_t>> offsets;
  ASSERT_TRUE(ordered->Reset());
  do {
    CTumbler t;
    ordered->GetCurrent(&t);
    ordered->CurrentOffsets(&offsets[t.Value(0)]);
  } while (ordered->SeekForward(1));
  const std::map<uint32_t, std::vector<uint32_t>> expected = {
      {2, {3, 6, 9}}, {5, {4}}, {7, {1}}};
  EXPECT_EQ(offsets, expected);
}

TEST_F(RankSum, ADomainAndAUniverseLimitTheRecordsScored) {
  Options(false);
  const SCrpID terms = Field(1, {{1}, {2}, {3}, {4}});
  struct Case {
    const char* name;
    bool domain;
    Members domainRecords;
    bool universe;
    Members universeRecords;
    std::vector<uint32_t> records;  // in record order: one occurrence each
  };
  const Case cases[] = {
      {"a domain holding some", true, {{2}, {3}, {5}}, false, {}, {2, 3}},
      {"a domain finding nothing", true, {}, false, {}, {}},
      {"a universe", false, {}, true, {{1}, {3}, {9}}, {1, 3}},
      {"a domain inside a universe", true, {{2}, {3}, {5}}, true, {{3}, {4}, {5}}, {3}},
  };
  uint32_t n = 2;
  for (const Case& c : cases) {
    std::unique_ptr<CQueryTree> tree;
    if (c.domain) {
      const SCrpID domain = Field(n++, c.domainRecords);
      tree = Rank(10, {Domain(FieldTest(domain), c.name), FieldTest(terms)});
    } else {
      tree = Rank(10, {FieldTest(terms)});
    }
    std::unique_ptr<CSmartSet> universe;
    if (c.universe) {
      universe = std::make_unique<CSmartSet>();
      const VHANDLE h = StoredSet(scratch, c.universeRecords);
      universe->Set::Construct(scratch, &h);
      universe->setRelease(1);
    }
    Results r = Evaluate(tree.get(), universe.get());
    ASSERT_NE(r.hits, nullptr) << c.name;
    std::vector<uint32_t> got;
    for (const Scored& s : Read(r.hits.get())) got.push_back(s.record);
    EXPECT_EQ(got, c.records) << c.name;
    EXPECT_EQ(tree->GetHitCount(), static_cast<int32_t>(c.records.size())) << c.name;
    EXPECT_EQ(CCorpusQueries(*corpus).GetDomainQuery(), nullptr) << c.name;
    tree.reset();
    corpus->FlushSets();
  }
}

TEST_F(RankSum, PartitionsAreScoredByTheirRanges) {
  Options(false);
  // Headings {1}, {4} and {7}: the ranges [1, 4), [4, 7) and [7, end).
  const SCrpID level = AddLevel(1, {{1}, {4}, {7}});
  CQueryTreeNode* a = Term({{2, 3, {}}, {5, 1, {}}, {6, 1, {}}});
  CQueryTreeNode* b = Term({{3, 1, {}}, {8, 2, {}}});
  auto tree = Rank(10, {a, b});
  tree->SetPartitionID(&level);
  Results r = Evaluate(tree.get());

  const double idfA = 1 - std::log(3.0) / std::log(kTextRecords + 2.0);
  const double idfB = 1 - std::log(2.0) / std::log(kTextRecords + 2.0);
  // A range's frequencies are summed over its records.
  std::vector<Scored> expected = {
      {1, idfA * 3 / 4 + idfB * 1 / 2, 4, 2},
      {4, idfA * 2 / 3, 7, 2},
      {7, idfB * 2 / 3, CTumbler::kMaxValue, 1},
  };
  std::sort(expected.begin(), expected.end(),
            [](const Scored& x, const Scored& y) { return x.score > y.score; });
  const double best = expected[0].score;
  for (Scored& s : expected) s.score /= best;

  ASSERT_NE(r.partitions, nullptr);
  EXPECT_EQ(r.partitions->GetType(0), CRankSet::kPartitions);
  const std::vector<Scored> partitions = Read(r.partitions.get());
  ASSERT_EQ(partitions.size(), expected.size());
  std::map<uint32_t, double> scoreOfRange;
  for (size_t i = 0; i < expected.size(); ++i) {
    EXPECT_EQ(partitions[i].record, expected[i].record) << i;
    EXPECT_EQ(partitions[i].end, expected[i].end) << i;
    EXPECT_EQ(partitions[i].records, expected[i].records) << i;
    EXPECT_NEAR(partitions[i].score, expected[i].score, 1e-12) << i;
    scoreOfRange[expected[i].record] = expected[i].score;
  }
  EXPECT_EQ(tree->GetHitCount(), 3);
  EXPECT_EQ(Of(r.partitions.get()), (Members{{1}, {4}, {7}}));

  // The hits are the terms' records, each with its range's score.
  ASSERT_NE(r.hits, nullptr);
  EXPECT_EQ(r.hits->GetType(0), CRankSet::kRecords);
  const std::vector<Scored> records = Read(r.hits.get());
  auto rangeOf = [](uint32_t record) { return record < 4 ? 1u : record < 7 ? 4u : 7u; };
  std::vector<uint32_t> got;
  for (const Scored& s : records) {
    EXPECT_NEAR(s.score, scoreOfRange[rangeOf(s.record)], 1e-12) << s.record;
    got.push_back(s.record);
  }
  std::vector<uint32_t> wanted = {2, 3, 5, 6, 8};
  std::stable_sort(wanted.begin(), wanted.end(), [&](uint32_t x, uint32_t y) {
    return scoreOfRange[rangeOf(x)] > scoreOfRange[rangeOf(y)];
  });
  EXPECT_EQ(got, wanted);
  EXPECT_EQ(Of(r.hits.get()), (Members{{2}, {3}, {5}, {6}, {8}}));
}

// Records before the first range take no part; a skip over them keeps each
// term's frequencies in step with its records; a range without hits gets
// no element.
TEST_F(RankSum, PartitionsSkipRecordsOutsideTheirRanges) {
  Options(false);
  // Headings {3}, {6} and {8}: the ranges [3, 6), [6, 8) and [8, end).
  const SCrpID level = AddLevel(1, {{3}, {6}, {8}});
  CQueryTreeNode* a = Term({{1, 5, {}}, {2, 4, {}}, {4, 3, {}}, {9, 1, {}}});
  CQueryTreeNode* b = Term({{2, 7, {}}, {5, 2, {}}, {9, 2, {}}});
  auto tree = Rank(10, {a, b});
  tree->SetPartitionID(&level);
  Results r = Evaluate(tree.get());
  const double idfA = 1 - std::log(4.0) / std::log(kTextRecords + 2.0);
  const double idfB = 1 - std::log(3.0) / std::log(kTextRecords + 2.0);
  const double first = idfA * 3 / 4 + idfB * 2 / 3;
  const double last = idfA * 1 / 2 + idfB * 2 / 3;
  const std::vector<Scored> partitions = Read(r.partitions.get());
  ASSERT_EQ(partitions.size(), 2u);
  EXPECT_EQ(partitions[0].record, 3u);
  EXPECT_EQ(partitions[0].records, 2u);
  EXPECT_EQ(partitions[1].record, 8u);
  EXPECT_EQ(partitions[1].records, 1u);
  EXPECT_NEAR(partitions[1].score, last / first, 1e-12);
  EXPECT_EQ(Of(r.hits.get()), (Members{{4}, {5}, {9}}));
}

// A partitioned query that fails after the section lengths were read
// leaves none behind: the scratch work that held them is rolled back, and
// the next query over the same partition scores as on a fresh start.
TEST_F(RankSum, AFailedQueryLeavesNoSectionLengths) {
  Options(true);
  const SCrpID level = AddLevel(1, {{1}, {4}, {7}});
  auto run = [&](bool damaged) {
    CQueryTreeNode* a = Term({{2, 3, {}}, {5, 1, {}}, {6, 1, {}}});
    CQueryTreeNode* b = nullptr;
    if (damaged) {
      // Three records and one frequency: reading the second one fails.
      auto* set = new CSmartSet;
      set->setRelease(1);
      set->InitNew(scratch, 1, 0, nullptr);
      for (uint32_t record : {3u, 8u, 9u}) {
        const uint32_t values[] = {record};
        set->Append(values, 0);
      }
      set->FrequencyStream()->Write(2);
      set->WriteFlush();
      b = Holding(set, 1, false);
    } else {
      b = Term({{3, 1, {}}, {8, 2, {}}, {9, 1, {}}});
    }
    auto tree = Rank(10, {a, b});
    tree->SetPartitionID(&level);
    Results r = Evaluate(tree.get());
    return Read(r.partitions.get());
  };
  const CException e = arbortest::Raised([&] { run(true); });
  EXPECT_EQ(e.GetPosition(), kPlaceSmartFreqShort);
  // Scratch work after the failure takes the pages it gave back.
  std::vector<std::unique_ptr<CSmartSet>> work;
  for (int k = 0; k < 20; ++k) {
    auto* set = new CSmartSet;
    set->setRelease(1);
    set->InitNew(scratch, 1, 0, nullptr);
    for (uint32_t r = 1; r < 3000; r += 2) {
      const uint32_t values[] = {r, 7};
      set->Append(values, 1);
      set->FrequencyStream()->Write(200);
    }
    set->WriteFlush();
    work.emplace_back(set);
  }
  const std::vector<Scored> after = run(false);
  for (CTransaction* t = corpus->GetChangesTransaction(); t; t = t->GetParent()) {
    CTransactionLocalSets(t).ReleaseRecordLengthArray();
  }
  const std::vector<Scored> fresh = run(false);
  ASSERT_EQ(after.size(), fresh.size());
  ASSERT_FALSE(fresh.empty());
  for (size_t i = 0; i < fresh.size(); ++i) {
    EXPECT_EQ(after[i].record, fresh[i].record) << i;
    EXPECT_EQ(after[i].records, fresh[i].records) << i;
    EXPECT_NEAR(after[i].score, fresh[i].score, 1e-12) << i;
  }
}

// --- Real corpora ------------------------------------------------------------------

// Indexed corpora of records of plain words in the text field.
class RankedCorpus : public termsets_test::TermSetCorpus {
 protected:
  // A record after the last one, as a heading of `level` when given.
  int AddRecord(const std::string& body, const tagCRPID* level = nullptr) {
    const SCrpID id =
        corpus_test::AddRecord(corpus, body, level, ids.empty() ? nullptr : &ids.back());
    CTumbler t;
    corpus->Records()._RecordTumblerGet(&id, t, nullptr);
    tumblers.push_back(t);
    ids.push_back(id);
    return static_cast<int>(tumblers.size()) - 1;
  }
  int Number(const CTumbler& t) const {
    for (size_t i = 0; i < tumblers.size(); ++i) {
      if (tumblers[i].Compare(t) == 0) return static_cast<int>(i);
    }
    return -1;
  }
  void Normalise(bool on) {
    const uint8_t flag[2] = {static_cast<uint8_t>(on ? 1 : 0), 0};
    CTransactionRegistry(corpus->GetChangesTransaction())
        .RegistryBinarySave(g_szLengthNormalization, flag, sizeof flag);
  }

  struct Ranked {
    std::vector<int> records;  // best first (a partition's heading)
    std::vector<uint32_t> weights;
    std::vector<int> partitionRecords;  // the records with hits of each partition
    int32_t hitCount = -1;
    std::string error;
  };
  Ranked Query(const std::string& text) {
    Ranked out;
    std::unique_ptr<CQueryTree> tree(CCorpusQueries(*corpus).CreateQueryTree(text.c_str()));
    if (tree->IsError()) {
      out.error = tree->GetError();
      return out;
    }
    CBasicSet* hits = nullptr;
    CBasicSet* partitions = nullptr;
    tree->DoQuery(corpus, nullptr, nullptr, &hits, &partitions);
    std::unique_ptr<CBasicSet> ownHits(hits), ownPartitions(partitions);
    auto* ranked = dynamic_cast<CRankSet*>(partitions ? partitions : hits);
    if (!ranked) {
      out.error = "no rank set";
      return out;
    }
    for (uint32_t i = 0; i < ranked->GetCount(); ++i) {
      CTumbler t;
      ranked->ReadAt(i, &t);
      out.records.push_back(Number(t));
      out.weights.push_back(ranked->GetWeight(i));
      if (partitions) out.partitionRecords.push_back(static_cast<int>((*ranked)[i]->Records(ranked->Depth())));
    }
    out.hitCount = tree->GetHitCount();
    tree->CacheSets(corpus);
    return out;
  }
};

// The relevance check: the best records of a ranked query are those that
// hold its rarer term most often.
TEST_F(RankedCorpus, TheRarerTermHeldMostOftenRanksFirst) {
  const char* const bodies[] = {
      "apple banana cherry",         "apple zebra banana",        "apple apple banana cherry",
      "zebra zebra zebra apple",     "apple cherry banana",       "banana apple",
      "apple banana cherry apple",   "cherry apple banana",
  };
  for (const char* body : bodies) AddRecord(body);
  Index();
  for (const char* text : {"[rank, 3: [sum: apple zebra]]", "[rank, 3: [sum: zebra apple]]"}) {
    const Ranked r = Query(text);
    ASSERT_EQ(r.error, "") << text;
    ASSERT_EQ(r.records.size(), 3u) << text;
    EXPECT_EQ(r.records[0], 3) << text;
    EXPECT_EQ(r.records[1], 1) << text;
    EXPECT_EQ(r.weights[0], 100u) << text;
    EXPECT_GT(r.weights[1], r.weights[2]) << text;
    EXPECT_EQ(r.hitCount, 3) << text;
  }
  // The common term alone: those that hold it twice lead.
  const Ranked common = Query("[rank, 2: [sum: apple]]");
  ASSERT_EQ(common.error, "");
  EXPECT_EQ(common.records, (std::vector<int>{2, 6}));
}

TEST_F(RankedCorpus, LengthNormalisationFavoursShortRecords) {
  AddRecord("quagga one two three four five six seven eight nine ten eleven twelve");
  AddRecord("quagga");
  AddRecord("other words here");
  Index();
  struct Case {
    bool normalise;
    std::vector<int> expected;
  };
  // Without normalisation both score alike and stay in record order.
  for (const Case& c : {Case{true, {1, 0}}, Case{false, {0, 1}}}) {
    Normalise(c.normalise);
    const Ranked r = Query("[rank, 5: [sum: quagga]]");
    ASSERT_EQ(r.error, "");
    EXPECT_EQ(r.records, c.expected) << c.normalise;
    ASSERT_EQ(r.weights.size(), 2u);
    if (c.normalise) {
      EXPECT_LT(r.weights[1], 100u);
    } else {
      EXPECT_EQ(r.weights[1], 100u);
    }
  }
}

// Partitions scored with their section lengths: every range of the level
// takes its length in turn, also a range without hits before the others.
TEST_F(RankedCorpus, PartitionsAreScoredWithTheirSectionLengths) {
  const SCrpID chapter = corpus_test::AddLevel(corpus, "Chapter");
  std::string longText;
  for (int i = 0; i < 60; ++i) longText += "filler" + std::to_string(i) + " ";
  AddRecord("first chapter", &chapter);      // 0
  AddRecord(longText);                       // 1: a long chapter without hits
  AddRecord("second chapter", &chapter);     // 2: short, two hits
  AddRecord("zebra zebra");                  // 3
  AddRecord("third chapter", &chapter);      // 4: long, two hits
  AddRecord("zebra " + longText);            // 5
  AddRecord("zebra");                        // 6
  Index();
  const Ranked r = Query("[partition, Chapter] [rank, 5: [sum: zebra]]");
  ASSERT_EQ(r.error, "");
  EXPECT_EQ(r.records, (std::vector<int>{2, 4}));
  EXPECT_EQ(r.partitionRecords, (std::vector<int>{1, 2}));
  EXPECT_EQ(r.hitCount, 2);
  ASSERT_EQ(r.weights.size(), 2u);
  EXPECT_EQ(r.weights[0], 100u);
  EXPECT_LT(r.weights[1], 100u);
}

}  // namespace
