// The sets a query tree keeps between queries: caching a retired tree's
// leaf sets in the corpus's set cache, finding them again from an equal
// leaf, handing sets from an old tree to a new one, and freeing them. Trees
// are built by hand over a corpus of a real file; their sets are small
// smart sets in the scratch transaction.
#include <gtest/gtest.h>

#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "server4/query/corpusqueries.h"
#include "server4/query/querytree.h"
#include "server4/service/corpus_testutil.h"
#include "server4/sets/setcache.h"
#include "server4/sets/smartset.h"

namespace {

using Members = std::vector<std::vector<uint32_t>>;

char* Dup(const char* text) {
  char* copy = new char[strlen(text) + 1];
  strcpy(copy, text);
  return copy;
}

CQueryTreeNode* Term(const char* word) {
  auto* node = new CQueryTextNode;
  strncpy(reinterpret_cast<char*>(node->m_szKey), word, kQueryKeySize - 1);
  node->SetText(Dup(word));
  return node;
}

CQueryTreeNode* Op(uint16_t op, std::initializer_list<CQueryTreeNode*> children) {
  auto* node = new CQueryTreeNode(op);
  for (CQueryTreeNode* child : children) node->AddChild(child);
  return node;
}

CQueryTreeNode* Domain(const char* text, std::initializer_list<CQueryTreeNode*> children) {
  auto* node = new CQueryDomainNode;
  node->SetQuery(Dup(text));
  for (CQueryTreeNode* child : children) node->AddChild(child);
  return node;
}

CQueryTreeNode* Rank(std::initializer_list<CQueryTreeNode*> children) {
  auto* node = new CQueryIntNode(QNO_RANK, kQueryNoToken, 10);
  for (CQueryTreeNode* child : children) node->AddChild(child);
  return node;
}

std::unique_ptr<CQueryTree> TreeOf(CQueryTreeNode* root) {
  auto tree = std::make_unique<CQueryTree>();
  tree->SetRoot(root);
  return tree;
}

class QueryCache : public corpus_test::FileCorpusTest {
 protected:
  void SetUp() override {
    FileCorpusTest::SetUp();
    corpus = OpenCorpus();
  }

  // A set of records 1.n for each n given.
  CSmartSet* Records(std::initializer_list<uint32_t> numbers) {
    return corpus_test::RecordSet(corpus, numbers);
  }

  static std::vector<uint32_t> Read(CSmartSet* set) {
    std::vector<uint32_t> out;
    if (!set || !set->Reset()) return out;
    do {
      out.push_back(set->CurrentValues()[1]);
    } while (set->SeekForward(1));
    return out;
  }

  // Gives every node of the subtree a set of its own, with counts not
  // taken.
  void Evaluate(CQueryTreeNode* node, uint32_t* next) {
    for (CQueryTreeNode* c = node->FirstChild(); c; c = node->NextChild(c)) Evaluate(c, next);
    node->SetHitSet(Records({(*next)++}));
    node->m_lHitCount = -1;
  }

  // What the cache holds for a leaf like `node` (taken out and put back).
  std::vector<uint32_t> Cached(CQueryTreeNode* node) {
    std::unique_ptr<CQueryTreeNode> probe(node->Copy());
    if (!CCorpusQueries(*corpus).FindQueryCache(probe.get())) return {};
    std::vector<uint32_t> members = Read(probe->m_pHitSet);
    CCorpusQueries(*corpus).AddQueryCache(probe.get());
    return members;
  }

  CCorpus* corpus = nullptr;
};

TEST_F(QueryCache, RetiredLeafSetsAreFoundByAnEqualLeafOfALaterQuery) {
  auto tree = TreeOf(Op(QNO_AND, {Term("cat"), Op(QNO_OR, {Term("dog"), Term("emu")})}));
  uint32_t next = 1;
  Evaluate(tree->GetRoot(), &next);  // cat 1, dog 2, emu 3, or 4, and 5
  const uint32_t before = corpus->GetSetCache().Count();
  tree->CacheSets(corpus);

  // Every set is gone from the tree and every count was taken first.
  std::vector<CQueryTreeNode*> nodes = {tree->GetRoot()};
  for (size_t i = 0; i < nodes.size(); ++i) {
    for (CQueryTreeNode* c = nodes[i]->FirstChild(); c; c = nodes[i]->NextChild(c)) nodes.push_back(c);
  }
  for (CQueryTreeNode* node : nodes) {
    EXPECT_EQ(node->m_pHitSet, nullptr);
    EXPECT_EQ(node->m_lHitCount, 1);
  }
  // Only the three leaves went to the cache.
  EXPECT_EQ(corpus->GetSetCache().Count(), before + 3);

  // A later query repeats two of the words.
  auto later = TreeOf(Op(QNO_OR, {Term("emu"), Term("cat"), Term("yak")}));
  CQueryTreeNode* emu = later->GetRoot()->FirstChild();
  CQueryTreeNode* cat = later->GetRoot()->NextChild(emu);
  CQueryTreeNode* yak = later->GetRoot()->NextChild(cat);
  ASSERT_TRUE(CCorpusQueries(*corpus).FindQueryCache(emu));
  EXPECT_EQ(Read(emu->m_pHitSet), std::vector<uint32_t>{3});
  ASSERT_TRUE(CCorpusQueries(*corpus).FindQueryCache(cat));
  EXPECT_EQ(Read(cat->m_pHitSet), std::vector<uint32_t>{1});
  EXPECT_FALSE(CCorpusQueries(*corpus).FindQueryCache(yak));
  EXPECT_EQ(yak->m_pHitSet, nullptr);

  // Retiring the later tree puts them back.
  later->CacheSets(corpus);
  EXPECT_EQ(Cached(emu), std::vector<uint32_t>{3});
  EXPECT_EQ(Cached(cat), std::vector<uint32_t>{1});
}

TEST_F(QueryCache, ALeafSetCutToAUniverseIsNeverCached) {
  auto tree = TreeOf(Op(QNO_AND, {Term("cat"), Term("dog")}));
  CQueryTreeNode* cat = tree->GetRoot()->FirstChild();
  CQueryTreeNode* dog = tree->GetRoot()->NextChild(cat);
  // Evaluation handed cat's whole set to the cache, then kept the part in
  // its universe.
  cat->SetHitSet(Records({1, 2, 3}));
  CCorpusQueries(*corpus).AddQueryCache(cat);
  EXPECT_EQ(cat->m_pHitSet, nullptr);
  cat->SetHitSet(Records({2}));
  cat->m_fUniverseRestricted = 1;
  dog->SetHitSet(Records({4}));
  tree->CacheSets(corpus);
  EXPECT_EQ(cat->m_pHitSet, nullptr);
  EXPECT_EQ(cat->m_lHitCount, 1);

  // The cache holds the whole set, never the universe's part.
  EXPECT_EQ(Cached(cat), (std::vector<uint32_t>{1, 2, 3}));
  EXPECT_EQ(Cached(dog), std::vector<uint32_t>{4});

  // Handing a marked set to the cache drops it.
  cat->SetHitSet(Records({2}));
  cat->m_fUniverseRestricted = 1;
  CCorpusQueries(*corpus).AddQueryCache(cat);
  EXPECT_EQ(cat->m_pHitSet, nullptr);
  EXPECT_EQ(Cached(cat), (std::vector<uint32_t>{1, 2, 3}));
}

TEST_F(QueryCache, TheUniverseMarkGoesWithTheSet) {
  std::unique_ptr<CQueryTreeNode> term(Term("cat"));
  term->SetHitSet(Records({1}));
  term->m_fUniverseRestricted = 1;
  term->SetHitSet(Records({2}));
  EXPECT_EQ(term->m_fUniverseRestricted, 0) << "a new set clears the mark";
  term->m_fUniverseRestricted = 1;
  std::unique_ptr<CQueryTreeNode> copy(term->Copy());
  EXPECT_EQ(copy->m_fUniverseRestricted, 1);
  EXPECT_EQ(term->m_fUniverseRestricted, 0);
  copy->FreeSets();
  EXPECT_EQ(copy->m_fUniverseRestricted, 0);
}

TEST_F(QueryCache, SetsInsideADomainAreCachedApart) {
  // rank(domain "animals"(x), cat): cat's set holds the domain's records
  // only.
  auto ranked = TreeOf(Rank({Domain("animals", {Term("x")}), Term("cat")}));
  CQueryTreeNode* domain = ranked->GetRoot()->FirstChild();
  CQueryTreeNode* cat = ranked->GetRoot()->NextChild(domain);
  cat->SetHitSet(Records({7}));
  auto plain = TreeOf(Term("cat"));
  plain->GetRoot()->SetHitSet(Records({1, 7, 9}));

  ranked->CacheSets(corpus);
  EXPECT_EQ(CCorpusQueries(*corpus).GetDomainQuery(), nullptr) << "the domain text is the tree's";
  plain->CacheSets(corpus);

  EXPECT_EQ(Cached(cat), (std::vector<uint32_t>{1, 7, 9}));
  CCorpusQueries(*corpus).SetDomainQuery("ANIMALS");
  EXPECT_EQ(Cached(cat), std::vector<uint32_t>{7});
  CCorpusQueries(*corpus).SetDomainQuery("plants");
  EXPECT_EQ(Cached(cat), std::vector<uint32_t>{});
  CCorpusQueries(*corpus).SetDomainQuery(nullptr);
}

TEST_F(QueryCache, FreeSetsDeletesEverySetAndKeepsTheCounts) {
  auto tree = TreeOf(Op(QNO_AND, {Term("cat"), Term("dog")}));
  EXPECT_EQ(tree->FreeSets(), 0);
  uint32_t next = 1;
  Evaluate(tree->GetRoot(), &next);
  tree->GetRoot()->m_lHitCount = 5;
  const uint32_t cached = corpus->GetSetCache().Count();
  EXPECT_NE(tree->FreeSets(), 0);
  EXPECT_EQ(tree->GetRoot()->m_pHitSet, nullptr);
  EXPECT_EQ(tree->GetRoot()->FirstChild()->m_pHitSet, nullptr);
  EXPECT_EQ(tree->GetRoot()->m_lHitCount, 5);
  EXPECT_EQ(corpus->GetSetCache().Count(), cached);
  EXPECT_EQ(tree->FreeSets(), 0);
}

// --- Transfer from an old tree to a new one.

struct TransferCase {
  const char* name;
  CQueryTreeNode* (*older)();
  CQueryTreeNode* (*newer)();
  int result;
  // Members each node of the new tree holds afterwards, in pre-order (0
  // for none). The old tree's sets are numbered in post-order from 1.
  std::vector<uint32_t> taken;
};

void PreOrder(CQueryTreeNode* node, std::vector<CQueryTreeNode*>* out) {
  out->push_back(node);
  for (CQueryTreeNode* c = node->FirstChild(); c; c = node->NextChild(c)) PreOrder(c, out);
}

const TransferCase kTransferCases[] = {
    {"equal trees", [] { return Op(QNO_AND, {Term("a"), Term("b")}); },
     [] { return Op(QNO_AND, {Term("a"), Term("b")}); }, 1, {3, 1, 2}},
    {"one branch changed", [] { return Op(QNO_AND, {Term("a"), Term("b"), Term("c")}); },
     [] { return Op(QNO_AND, {Term("a"), Term("x"), Term("c")}); }, 0, {0, 1, 0, 3}},
    {"a change deep down keeps the root from its old set",
     [] { return Op(QNO_AND, {Term("a"), Op(QNO_OR, {Term("b"), Term("c")})}); },
     [] { return Op(QNO_AND, {Term("a"), Op(QNO_OR, {Term("b"), Term("d")})}); }, 0, {0, 1, 0, 2, 0}},
    {"another operator", [] { return Op(QNO_AND, {Term("a"), Term("b")}); },
     [] { return Op(QNO_OR, {Term("a"), Term("b")}); }, 0, {0, 1, 2}},
    {"another domain stops the walk",
     [] { return Rank({Domain("animals", {Term("x")}), Term("a")}); },
     [] { return Rank({Domain("plants", {Term("x")}), Term("a")}); }, 0, {0, 0, 0, 0}},
    {"a domain that differs below its text stops the walk",
     [] { return Rank({Domain("animals", {Term("x")}), Term("a")}); },
     [] { return Rank({Domain("animals", {Term("y")}), Term("a")}); }, 0, {0, 0, 0, 0}},
    {"the same domain in another case",
     [] { return Rank({Domain("animals", {Term("x")}), Term("a")}); },
     [] { return Rank({Domain("Animals", {Term("x")}), Term("a")}); }, 1, {4, 2, 1, 3}},
};

class Transfer : public QueryCache, public ::testing::WithParamInterface<TransferCase> {};

TEST_P(Transfer, TakesTheSetsOfEqualSubtrees) {
  auto older = TreeOf(GetParam().older());
  auto newer = TreeOf(GetParam().newer());
  uint32_t next = 1;
  Evaluate(older->GetRoot(), &next);
  std::vector<CQueryTreeNode*> oldNodes;
  PreOrder(older->GetRoot(), &oldNodes);
  for (size_t i = 0; i < oldNodes.size(); ++i) oldNodes[i]->m_lHitCount = 100 + static_cast<int>(i);

  EXPECT_EQ(newer->TransferSets(older.get()), GetParam().result);

  std::vector<CQueryTreeNode*> nodes;
  PreOrder(newer->GetRoot(), &nodes);
  ASSERT_EQ(nodes.size(), GetParam().taken.size());
  for (size_t i = 0; i < nodes.size(); ++i) {
    const uint32_t want = GetParam().taken[i];
    if (!want) {
      EXPECT_EQ(nodes[i]->m_pHitSet, nullptr) << "node " << i;
      EXPECT_EQ(nodes[i]->m_lHitCount, -1) << "node " << i;
      continue;
    }
    EXPECT_EQ(Read(nodes[i]->m_pHitSet), std::vector<uint32_t>{want}) << "node " << i;
    EXPECT_GE(nodes[i]->m_lHitCount, 100) << "the count comes along";
  }
  // What was taken is gone from the old tree; the rest stays there.
  size_t left = 0;
  for (CQueryTreeNode* node : oldNodes) left += node->m_pHitSet != nullptr;
  size_t taken = 0;
  for (uint32_t want : GetParam().taken) taken += want != 0;
  EXPECT_EQ(left + taken, oldNodes.size());
}

INSTANTIATE_TEST_SUITE_P(Table, Transfer, ::testing::ValuesIn(kTransferCases), [](const auto& info) {
  std::string name = info.param.name;
  for (char& c : name) {
    if (!isalnum(static_cast<unsigned char>(c))) c = '_';
  }
  return name;
});

TEST_F(QueryCache, TransferNeedsTwoRoots) {
  CQueryTree empty;
  auto tree = TreeOf(Term("a"));
  tree->GetRoot()->SetHitSet(Records({1}));
  EXPECT_EQ(empty.TransferSets(tree.get()), 0);
  EXPECT_EQ(tree->TransferSets(&empty), 0);
  EXPECT_NE(tree->GetRoot()->m_pHitSet, nullptr);
}

}  // namespace
