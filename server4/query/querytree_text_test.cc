// The query tree's operations on trees the query builder makes from text:
// the rewriting of a fresh tree, the text of its nodes, comparison of two
// trees, and leaf sets cached by one tree and found by the next.
#include <gtest/gtest.h>

#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "server4/query/corpusqueries.h"
#include "server4/query/querybuilder.h"
#include "server4/query/querytree.h"
#include "server4/service/corpus_testutil.h"
#include "server4/sets/smartset.h"

namespace {

// Trees from the builder and from CCorpusQueries are both released with delete. Holding them this
// way also frees a tree when a failed ASSERT leaves the test early.
struct TreeDeleter {
  void operator()(CQueryTree* tree) const { delete tree; }
};
using Tree = std::unique_ptr<CQueryTree, TreeDeleter>;

// A node and its children; words by their text, ranges by their bounds.
std::string Shape(const CQueryTreeNode* node) {
  // A missing node prints as "-", so a tree without a root shows up as a text mismatch and not as
  // a crash.
  if (!node) return "-";
  std::string s;
  switch (node->GetType()) {
    case QNO_TEXT:
      s = static_cast<const CQueryTermNode*>(node)->m_pszText;
      break;
    case QNO_LONGRANGE: {
      auto* r = static_cast<const CQueryLongRangeNode*>(node);
      // The bracket tells whether a bound is inclusive, and an open side shows the int32 limit:
      // [>=: 3] prints as [3,2147483647] and [<: 9] as [-2147483648,9).
      s = std::string(r->m_bLowInclusive ? "[" : "(") + std::to_string(r->m_lLow) + "," +
          std::to_string(r->m_lHigh) + (r->m_bHighInclusive ? "]" : ")");
      break;
    }
    case QNO_AND:
      s = "and";
      break;
    case QNO_OR:
      s = "or";
      break;
    case QNO_NOT:
      s = "not";
      break;
    case QNO_RANK:
      s = "rank";
      break;
    default:
      s = "op" + std::to_string(node->GetType());
  }
  // A weight of 1 is left out; a word under scalars 3 and 2 ends as a*6. The weight stands before
  // the list of children.
  if (node->m_nWeight != 1) s += "*" + std::to_string(node->m_nWeight);
  if (node->NumberOfChildren()) {
    s += "(";
    for (const CQueryTreeNode* c = node->FirstChild(); c; c = node->NextChild(c)) {
      if (c != node->FirstChild()) s += ",";
      s += Shape(c);
    }
    s += ")";
  }
  return s;
}

// Collects depth first, left to right. The cache test relies on this order, as it pairs the leaves
// of two trees by position. The pointers stay valid only as long as their tree.
void Leaves(CQueryTreeNode* node, std::vector<CQueryTreeNode*>* out) {
  if (node->IsLeaf()) out->push_back(node);
  for (CQueryTreeNode* c = node->FirstChild(); c; c = node->NextChild(c)) Leaves(c, out);
}

class QueryTreeText : public corpus_test::FileCorpusTest {
 protected:
  void SetUp() override {
    FileCorpusTest::SetUp();
    corpus = OpenCorpus();
    CTransaction* changes = corpus->GetChangesTransaction();
    CASubTransaction level(changes);
    // Creation hands back the field's id. Only the one in text is needed, for SetTextID; id is
    // overwritten each time because the queries refer to the other fields by name.
    tagCRPID text{}, id{};
    corpus->_FieldCreate("\001txt", 1, kFieldText, 5 | 0x10, 0, nullptr, &text, nullptr, 0);
    corpus->SetTextID(text);
    corpus->_FieldCreate("Title", 2, kFieldText, 5 | 0x10, 0, nullptr, &id, nullptr, 0);
    // The bracket in the name is there for the printing test, which expects it to come out
    // escaped.
    corpus->_FieldCreate("Sub]title", 2, kFieldText, 5, 0, nullptr, &id, nullptr, 0);
    corpus->_FieldCreate("Count", 2, kFieldLong, 0, 0, nullptr, &id, nullptr, 0);
    // A second numeric field, so that ranges on one field can be told from ranges on two.
    corpus->_FieldCreate("Other", 2, kFieldLong, 0, 0, nullptr, &id, nullptr, 0);
    level.Commit();
  }

  // Stops at the builder's own tree, so a test sees the shape before it calls Optimize itself. The
  // builder is gone on return while the tree lives on.
  Tree Built(const std::string& query) {
    CQueryBuilder builder;
    return Tree(builder.BuildTree(corpus, query.c_str()));
  }
  Tree Made(const std::string& query) {
    return Tree(CCorpusQueries(*corpus).CreateQueryTree(query.c_str()));
  }

  CSmartSet* Records(std::initializer_list<uint32_t> numbers) {
    return corpus_test::RecordSet(corpus, numbers);
  }

  CCorpus* corpus = nullptr;
};

// The cases cover nested operators of one kind being flattened, single-child operators collapsing
// to the child, and ranges on one field being intersected at the place of the first. Ranges on
// Count and Other stay apart. Nested scalars multiply, 3 * 2 giving 6, but 200 * 200 = 40000 is
// capped at 16384.
TEST_F(QueryTreeText, OptimizeRewritesBuiltTrees) {
  struct Case {
    const char* query;
    // Null where the shape before Optimize is not checked.
    const char* built;
    const char* optimized;
  } cases[] = {
      {"[and: a [and: b c]]", "and(a,and(b,c))", "and(a,b,c)"},
      {"[or: a [and: b c]]", "or(a,and(b,c))", "or(a,and(b,c))"},
      {"[or: a [or: b [or: c d]]]", "or(a,or(b,or(c,d)))", "or(a,b,c,d)"},
      {"[and: [or: a]]", "and(or(a))", "a"},
      {"[and: [field, Count: [>=: 3]] x [field, Count: [<: 9]]]", "and([3,2147483647],x,[-2147483648,9))",
       "and([3,9),x)"},
      {"[and: [field, Count: [>=: 5]] [field, Count: [>: 5]]]", "and([5,2147483647],(5,2147483647])",
       "(5,2147483647]"},
      {"[and: [field, Count: [>=: 5]] [field, Other: [<=: 7]]]", "and([5,2147483647],[-2147483648,7])",
       "and([5,2147483647],[-2147483648,7])"},
      {"[rank, 10: [sum: [scalar, 3: [scalar, 2: a]] b]]", nullptr, "rank(a*6,b)"},
      {"[rank, 10: [sum: [scalar, 200: [scalar, 200: a]]]]", nullptr, "rank(a*16384)"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.query);
    Tree tree = Built(c.query);
    ASSERT_TRUE(tree);
    ASSERT_FALSE(tree->IsError()) << tree->GetError();
    if (c.built) {
      EXPECT_EQ(Shape(tree->GetRoot()), c.built);
    }
    // The root has to be fetched again afterwards, since the rewriting can replace it: and(or(a))
    // leaves the word itself as root.
    tree->Optimize(corpus);
    EXPECT_EQ(Shape(tree->GetRoot()), c.optimized);
  }
}

// An operator node prints only itself, so [and: a b] gives [and]; a leaf prints its field and
// comparison too.
TEST_F(QueryTreeText, NodesPrintInQueryForm) {
  struct Case {
    const char* query;
    const char* text;  // of the root of the made tree
  } cases[] = {
      {"word", "word"},
      {"[and: a b]", "[and]"},
      {"[field, Title: a]", "[field,Title]a"},
      {"[field, Sub\\]title: a]", "[field,Sub\\]title]a"},
      {"[windowprox, 5: a b]", "[windowprox,5]"},
      {"[field, Count: [>=: 3]]", "[field,Count][>=]3"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.query);
    Tree tree = Made(c.query);
    ASSERT_TRUE(tree);
    ASSERT_FALSE(tree->IsError()) << tree->GetError();
    char buffer[64];
    tree->GetRoot()->GetString(corpus, buffer, sizeof buffer);
    EXPECT_STREQ(buffer, c.text);
  }
}

// IsEqual looks at the two roots alone, Compare at the whole trees. With [or: b c] against [or: b
// d] below the same and, the roots match and the trees do not. A proximity distance or a range
// bound belongs to the node and makes even the roots differ.
TEST_F(QueryTreeText, TreesOfTheSameTextCompareEqual) {
  struct Case {
    const char* left;
    const char* right;
    bool rootsEqual;
    bool treesEqual;
  } cases[] = {
      {"[and: a [or: b c]]", "[and: a [or: b c]]", true, true},
      {"[and: a [or: b c]]", "[and: a [or: b d]]", true, false},
      {"[and: Cat dog]", "[and: cat DOG]", true, true},  // sort keys fold case
      {"[field, Title: a]", "a", false, false},
      {"[rank, 10: [sum: a b]]", "[rank, 20: [sum: a b]]", true, false},
      {"[windowprox, 5: a b]", "[windowprox, 6: a b]", false, false},
      {"[field, Count: [>=: 3]]", "[field, Count: [>: 3]]", false, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.left) + " / " + c.right);
    Tree left = Made(c.left);
    Tree right = Made(c.right);
    ASSERT_TRUE(left && right);
    EXPECT_EQ(left->GetRoot()->IsEqual(right->GetRoot()), c.rootsEqual);
    // Compare returns nonzero for equal trees, the reverse of strcmp.
    EXPECT_EQ(left->Compare(right.get()) != 0, c.treesEqual);
  }
}

TEST_F(QueryTreeText, ARepeatedQueryFindsEveryLeafInTheCache) {
  const char* query = "[or: cat [field, Title: dog] [field, Count: [>=: 3]] [and: emu* [field, Count: 7]]]";
  Tree first = Made(query);
  ASSERT_TRUE(first);
  ASSERT_FALSE(first->IsError()) << first->GetError();
  std::vector<CQueryTreeNode*> leaves;
  Leaves(first->GetRoot(), &leaves);
  // cat, dog, the range from 3, emu* and the value 7.
  ASSERT_EQ(leaves.size(), 5u);
  uint32_t n = 1;
  // Leaf k gets a set holding just record k, so a set found later can be traced to the leaf that
  // stored it.
  for (CQueryTreeNode* leaf : leaves) leaf->SetHitSet(Records({n++}));
  first->CacheSets(corpus);

  Tree again = Made(query);
  std::vector<CQueryTreeNode*> repeated;
  Leaves(again->GetRoot(), &repeated);
  ASSERT_EQ(repeated.size(), leaves.size());
  n = 1;
  for (CQueryTreeNode* leaf : repeated) {
    char text[64];
    leaf->GetString(corpus, text, sizeof text);
    SCOPED_TRACE(text);
    // A successful lookup puts the cached set on the leaf, which had none of its own from this
    // test.
    ASSERT_TRUE(CCorpusQueries(*corpus).FindQueryCache(leaf));
    ASSERT_TRUE(leaf->m_pHitSet);
    ASSERT_TRUE(leaf->m_pHitSet->Reset());
    // Having some set is not enough: the record number must be the one given to the leaf at the
    // same position in the first tree.
    EXPECT_EQ(leaf->m_pHitSet->CurrentValues()[1], n++);
  }

  // The same words in other fields or with other bounds are other keys.
  Tree other = Made("[or: [field, Title: cat] dog [field, Count: [>: 3]] [field, Count: 8]]");
  std::vector<CQueryTreeNode*> others;
  Leaves(other->GetRoot(), &others);
  for (CQueryTreeNode* leaf : others) EXPECT_FALSE(CCorpusQueries(*corpus).FindQueryCache(leaf));
}

}  // namespace
