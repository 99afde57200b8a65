/*
 * Checks the query tree by building small trees in memory, running one operation on them and
 * comparing what is left with a written result. Builder functions return raw nodes that nest as
 * arguments of one another; a test then sets the outermost node as the root of a tree or holds it
 * in a unique_ptr. Optimize, node text and comparison are driven by tables whose rows carry
 * functions, so each run works on fresh nodes. Setup, the clones and the tree's accessors have
 * tests that keep raw pointers into the tree and read the nodes afterwards. The evaluation path
 * used by CompareCurrent is static state shared by all trees, so a test has to leave it at depth
 * 0.
 */
#include "server4/query/querytree.h"

#include <gtest/gtest.h>

#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "shared/parser/queryparser.h"

// Trees built by hand; the shape of a tree is printed as text so that a
// table can name the expected result: operators by name with their children
// in parentheses, text leaves by their word, a weight other than 1 after a
// "*", a label after a "#".
namespace {

using QP = CQueryParser;

// Allocates with new[], one byte more than the length for the terminator, so "cat" takes 4 bytes.
// Strings given to a node or tree come from here, which is why the one handed back by RemoveError
// below is released as a char array.
char* Dup(const char* text) {
  char* copy = new char[strlen(text) + 1];
  strcpy(copy, text);
  return copy;
}

// Puts n in the first of four parts and zeroes the rest, so the tests need to look at part[0]
// only. Id(0) equals an empty tagCRPID.
tagCRPID Id(uint32_t n) { return tagCRPID{{n, 0, 0, 0}}; }

// Stores the word twice: the key is what Shape prints and equality compares, the text is what
// GetString writes. strncpy stops at kQueryKeySize - 1 bytes, so a word of that length or more
// gets no terminator here and depends on what the constructor left in the next byte.
CQueryTreeNode* Term(const char* word, uint32_t field = 0) {
  auto* node = new CQueryTextNode;
  strncpy(reinterpret_cast<char*>(node->m_szKey), word, kQueryKeySize - 1);
  node->SetText(Dup(word));
  node->m_id = Id(field);
  return node;
}

// Returns the node in its own type, so that a caller such as Domain can go on to use members of
// the derived class. Children are added in list order, and the expected shapes depend on that
// order.
template <typename N>
N* With(N* node, std::initializer_list<CQueryTreeNode*> children) {
  for (CQueryTreeNode* child : children) node->AddChild(child);
  return node;
}

CQueryTreeNode* Op(uint16_t op, std::initializer_list<CQueryTreeNode*> children = {}) {
  return With(new CQueryTreeNode(op), children);
}

// The value is the operator's number: the count of a rank, the factor of a scalar or the distance
// of a proximity. The node starts without a token, so tests of the node text add one with
// WithToken.
CQueryTreeNode* Int(uint16_t op, uint16_t value, std::initializer_list<CQueryTreeNode*> children = {}) {
  return With(new CQueryIntNode(op, kQueryNoToken, value), children);
}

CQueryTreeNode* Labeled(CQueryTreeNode* node, const char* label) {
  node->SetLabel(Dup(label));
  return node;
}

// A null bound is missing: neither its text nor its number is set, though its inclusive flag still
// is. A given bound sets both, so "5" gives the text "5" and the number 5. Text that is no number,
// such as "[9", gives 0, which does not matter where only the text is printed.
CQueryTreeNode* LongRange(uint32_t field, const char* low, bool lowIncl, const char* high,
                               bool highIncl) {
  auto* node = new CQueryLongRangeNode;
  node->m_id = Id(field);
  if (low) {
    node->SetLowText(Dup(low));
    node->m_lLow = atoi(low);
  }
  if (high) {
    node->SetHighText(Dup(high));
    node->m_lHigh = atoi(high);
  }
  node->m_bLowInclusive = lowIncl;
  node->m_bHighInclusive = highIncl;
  return node;
}

// The operator's number is the index, so the names must stand in the order of the operator
// constants. The 30 names serve numbers 0 to 29; if kQueryLastOperator grows without a new name
// here, the lookup reads past the array.
const char* OpName(unsigned op) {
  static const char* const names[] = {
      "rank",     "domain",  "scalar",   "merge",  "oprox",   "wprox",  "rprox",   "lprox",
      "and",      "or",      "xor",      "not",    "parents", "addp",   "children", "headings",
      "toch",     "tocnode", "fieldwild", "field", "trange",  "lrange", "drange",  "urange",
      "text",     "wild",    "long",     "lwild",  "double",  "user"};
  return op <= kQueryLastOperator ? names[op] : "?";
}

// Walks the tree depth first. A null node gives "-", which is how the tables write an empty tree.
// A weight comes before a label and both before the children, as in or#L(a) or and*2(a*2,b*6).
std::string Shape(const CQueryTreeNode* node) {
  if (!node) return "-";
  std::string out;
  switch (node->GetType()) {
    case QNO_TEXT:
      // Prints the key and not the text, so a word shows up even in a node that holds no text.
      out = reinterpret_cast<const char*>(static_cast<const CQueryTextNode*>(node)->m_szKey);
      break;
    case QNO_LONGRANGE: {
      // Square brackets mark inclusive bounds and round ones exclusive bounds. The numbers are
      // printed, not the bound texts, so a test that cares about the texts has to read them
      // itself.
      auto* r = static_cast<const CQueryLongRangeNode*>(node);
      out = std::string(r->m_bLowInclusive ? "[" : "(") + std::to_string(r->m_lLow) + "," +
            std::to_string(r->m_lHigh) + (r->m_bHighInclusive ? "]" : ")");
      break;
    }
    default:
      out = OpName(node->GetType());
  }
  if (node->m_nWeight != 1) out += "*" + std::to_string(node->m_nWeight);
  if (node->GetLabel()) out += std::string("#") + node->GetLabel();
  if (node->NumberOfChildren()) {
    out += "(";
    // The parent is asked for the next child, with the current one as the position.
    for (const CQueryTreeNode* c = node->FirstChild(); c; c = node->NextChild(c)) {
      if (c != node->FirstChild()) out += ",";
      out += Shape(c);
    }
    out += ")";
  }
  return out;
}

// Tests keep raw pointers to nodes below this root, so the returned tree has to stay in scope as
// long as they are read.
std::unique_ptr<CQueryTree> TreeOf(CQueryTreeNode* root) {
  auto tree = std::make_unique<CQueryTree>();
  tree->SetRoot(root);
  return tree;
}

// --- Optimize.

struct OptimizeCase {
  // Also becomes part of the test's name, with characters other than letters and digits turned
  // into "_". Two rows must still differ after that.
  const char* name;
  // A function and not a finished node: the table is static, while Optimize changes the tree it is
  // given, so the nodes are built inside the test.
  CQueryTreeNode* (*build)();
  // In the notation of Shape; "-" also makes the test expect IsEmpty.
  const char* expected;
};

// The rows go from flattening, through operators left with too few operands, to weights and
// ranges. With one operand left, and, or, xor and the window proximity give way to that operand,
// while not and parents stay. With none left the operator vanishes, and its parent is judged by
// what remains: and(a, not(or())) ends as a.
const OptimizeCase kOptimizeCases[] = {
    {"nested and flattens", [] { return Op(QNO_AND, {Term("a"), Op(QNO_AND, {Term("b"), Term("c")})}); },
     "and(a,b,c)"},
    {"and below or stays",
     [] { return Op(QNO_OR, {Term("a"), Op(QNO_AND, {Term("b"), Term("c")})}); }, "or(a,and(b,c))"},
    {"nested or flattens", [] { return Op(QNO_OR, {Term("a"), Op(QNO_OR, {Term("b"), Term("c")})}); },
     "or(a,b,c)"},
    {"label keeps an or", [] {
       // Without the label this would flatten to or(a,b,c) like the row above. The label belongs
       // to the inner node and would be lost with it.
       return Op(QNO_OR, {Term("a"), Labeled(Op(QNO_OR, {Term("b"), Term("c")}), "L")});
     },
     "or(a,or#L(b,c))"},
    {"nested merge flattens",
     [] { return Op(QNO_MERGE, {Op(QNO_MERGE, {Term("a"), Term("b")}), Term("c")}); }, "merge(a,b,c)"},
    {"root and of one child", [] { return Op(QNO_AND, {Term("a")}); }, "a"},
    {"root and of one or", [] { return Op(QNO_AND, {Op(QNO_OR, {Term("a"), Term("b")})}); }, "or(a,b)"},
    {"labelled single-child or stays", [] { return Labeled(Op(QNO_OR, {Term("a")}), "L"); }, "or#L(a)"},
    {"empty or", [] { return Op(QNO_OR); }, "-"},
    {"or of empty ors", [] { return Op(QNO_OR, {Op(QNO_OR), Op(QNO_AND)}); }, "-"},
    {"scalar of an empty or", [] { return Int(QNO_SCALAR, 2, {Op(QNO_OR)}); }, "-"},
    {"empty operand dropped", [] { return Op(QNO_AND, {Term("a"), Op(QNO_OR), Term("b")}); },
     "and(a,b)"},
    {"xor of one", [] { return Op(QNO_AND, {Term("a"), Op(QNO_XOR, {Term("b")})}); }, "and(a,b)"},
    {"xor of two stays", [] { return Op(QNO_XOR, {Term("a"), Term("b")}); }, "xor(a,b)"},
    {"not of none", [] { return Op(QNO_AND, {Term("a"), Op(QNO_NOT, {Op(QNO_OR)})}); }, "a"},
    {"not of one stays", [] { return Op(QNO_NOT, {Term("a")}); }, "not(a)"},
    {"window proximity of one", [] { return Int(QNO_WINDOWPROX, 5, {Term("a")}); }, "a"},
    {"ordered proximity of none", [] { return Int(QNO_ORDEREDPROX, 5, {Op(QNO_AND)}); }, "-"},
    {"record proximity of two stays", [] { return Int(QNO_RECORDPROX, 1, {Term("a"), Term("b")}); },
     "rprox(a,b)"},
    {"level proximity of one without level",
     [] { return Op(QNO_OR, {Term("x"), Op(QNO_LEVELPROX, {Term("a")})}); }, "or(x,a)"},
    {"level proximity of one with a level", [] {
       // The id makes the difference to the row above: a level proximity without one is replaced
       // by its single child, with one it stays, since the level still restricts the child.
       CQueryTreeNode* l = Op(QNO_LEVELPROX, {Term("a")});
       l->m_id = Id(7);
       return Op(QNO_OR, {Term("x"), l});
     },
     "or(x,lprox(a))"},
    {"rank of none", [] { return Int(QNO_RANK, 10, {Op(QNO_OR)}); }, "-"},
    {"parents kept with one child", [] { return Op(QNO_PARENTS, {Term("a")}); }, "parents(a)"},
    {"weights multiply through scalars",
     [] { return Int(QNO_RANK, 10, {Int(QNO_SCALAR, 3, {Int(QNO_SCALAR, 2, {Term("a")})}), Term("b")}); },
     "rank(a*6,b)"},
    {"scalar weights an and below", [] {
       // The scalar node disappears and its factor 4 goes to the operator and to both leaves below
       // it. In the next row factors multiply on the way down: b gets 2 * 3 = 6 while a gets 2.
       return Int(QNO_RANK, 10, {Int(QNO_SCALAR, 4, {Op(QNO_AND, {Term("a"), Term("b")})})});
     },
     "rank(and*4(a*4,b*4))"},
    {"a scalar at the root weights the subtree once",
     [] { return Int(QNO_SCALAR, 2, {Op(QNO_AND, {Term("a"), Int(QNO_SCALAR, 3, {Term("b")})})}); },
     "and*2(a*2,b*6)"},
    {"weight products saturate", [] {
       // 200 * 200 is 40000, which is held at 16384. The next row shows that a single factor of
       // 60000 is held at the same limit.
       return Int(QNO_RANK, 10, {Int(QNO_SCALAR, 200, {Int(QNO_SCALAR, 200, {Term("a")})})});
     },
     "rank(a*16384)"},
    {"a large scalar value saturates", [] { return Int(QNO_RANK, 1, {Int(QNO_SCALAR, 60000, {Term("a")})}); },
     "rank(a*16384)"},
    {"ranges of one field merge", [] {
       // Ranges joined by and are intersected: the larger low bound, 5 of 3 and 5, and the smaller
       // high bound, 10 of 10 and 20. The result takes the place of the first range, so it comes
       // before a.
       return Op(QNO_AND, {LongRange(1, "3", true, "10", true), Term("a"), LongRange(1, "5", true, "20", true)});
     },
     "and([5,10],a)"},
    {"inclusive and exclusive low bounds of 5", [] {
       // Of two low bounds at 5 the exclusive one is narrower and wins. Neither range has a high
       // bound, so the largest 32-bit number stands there.
       return Op(QNO_AND, {LongRange(1, "5", true, nullptr, true), LongRange(1, "5", false, nullptr, true)});
     },
     "(5,2147483647]"},
    {"equal bounds keep their kind", [] {
       return Op(QNO_AND, {LongRange(1, "5", false, "9", true), LongRange(1, "5", false, "9", true)});
     },
     "(5,9]"},
    {"three ranges merge into the first", [] {
       // The low bounds are 1 and an exclusive 4, the high bounds an exclusive 8 and 9, which
       // gives (4,8). With one operand left the and goes too, and the range becomes the root.
       return Op(QNO_AND, {LongRange(1, "1", true, nullptr, true), LongRange(1, nullptr, true, "8", false),
                           LongRange(1, "4", false, "9", true)});
     },
     "(4,8)"},
    {"ranges of two fields stay apart", [] {
       // The same operator and the same kind of range, but the ids 1 and 2 differ, and a bound on
       // one field says nothing about the other.
       return Op(QNO_AND, {LongRange(1, "3", true, nullptr, true), LongRange(2, "5", true, nullptr, true)});
     },
     "and([3,2147483647],[5,2147483647])"},
    {"ranges under or stay apart", [] {
       // Intersecting under an or would lose matches: 4 satisfies the first range but not the
       // second.
       return Op(QNO_OR, {LongRange(1, "3", true, nullptr, true), LongRange(1, "5", true, nullptr, true)});
     },
     "or([3,2147483647],[5,2147483647])"},
    {"ranges merge after flattening", [] {
       // The two ranges become siblings only when the inner and is dissolved, so merging has to
       // come after flattening.
       return Op(QNO_AND, {LongRange(1, "3", true, nullptr, true),
                           Op(QNO_AND, {Term("a"), LongRange(1, nullptr, true, "6", true)})});
     },
     "and([3,6],a)"},
};

class OptimizeShapes : public ::testing::TestWithParam<OptimizeCase> {};

// The root is fetched again after Optimize because it may be another node or none: and(a) leaves a
// itself as the root.
TEST_P(OptimizeShapes, GiveTheExpectedTree) {
  auto tree = TreeOf(GetParam().build());
  tree->Optimize(nullptr);
  EXPECT_EQ(Shape(tree->GetRoot()), GetParam().expected);
  EXPECT_EQ(tree->IsEmpty(), std::string(GetParam().expected) == "-");
}

// Test names may hold only letters, digits and underscores, so "nested and flattens" becomes
// nested_and_flattens. The cast is needed because isalnum is undefined for a negative char.
INSTANTIATE_TEST_SUITE_P(Table, OptimizeShapes, ::testing::ValuesIn(kOptimizeCases),
                         [](const auto& info) {
                           std::string name = info.param.name;
                           for (char& c : name) {
                             if (!isalnum(static_cast<unsigned char>(c))) c = '_';
                           }
                           return name;
                         });

// Shape shows only the numbers, so this test reads the texts. The low bound comes from the second
// range and the high bound from the first; a merge that moved a number without its text and
// inclusive flag would leave a node that prints something other than what it matches.
TEST(OptimizeRanges, TheMergedBoundsTakeTheirTextsAlong) {
  auto tree = TreeOf(Op(QNO_AND, {LongRange(1, "3", true, "10", false), LongRange(1, "5", false, "20", true)}));
  tree->Optimize(nullptr);
  auto* range = static_cast<CQueryLongRangeNode*>(tree->GetRoot());
  ASSERT_EQ(range->GetType(), QNO_LONGRANGE);
  EXPECT_STREQ(range->m_pszLowText, "5");
  EXPECT_STREQ(range->m_pszHighText, "10");
  EXPECT_EQ(range->m_bLowInclusive, 0);
  EXPECT_EQ(range->m_bHighInclusive, 0);
}

TEST(OptimizeRanges, OtherKindsCompareTheirOwnWay) {
  // Text keys by bytes.
  auto* a = new CQueryTextRangeNode;
  // The first range has just the low bound "b", the second has "c" and "x". The merged range
  // therefore has to take the larger low bound and also a high bound that one side lacks.
  auto* b = new CQueryTextRangeNode;
  strcpy(reinterpret_cast<char*>(a->m_szLowKey), "b");
  // The text has to be set along with the key, since a bound without a text counts as missing and
  // its key is overwritten, as the test of missing bounds shows.
  a->SetLowText(Dup("b"));
  strcpy(reinterpret_cast<char*>(b->m_szLowKey), "c");
  b->SetLowText(Dup("c"));
  strcpy(reinterpret_cast<char*>(b->m_szHighKey), "x");
  b->SetHighText(Dup("x"));
  auto text = TreeOf(Op(QNO_AND, {a, b}));
  text->Optimize(nullptr);
  auto* t = static_cast<CQueryTextRangeNode*>(text->GetRoot());
  ASSERT_EQ(t->GetType(), QNO_TEXTRANGE);
  EXPECT_STREQ(reinterpret_cast<char*>(t->m_szLowKey), "c");
  EXPECT_STREQ(reinterpret_cast<char*>(t->m_szHighKey), "x");
  EXPECT_STREQ(t->m_pszHighText, "x");

  // Reals numerically, including negative values.
  auto* d1 = new CQueryDoubleRangeNode;
  auto* d2 = new CQueryDoubleRangeNode;
  // The larger low bound is the narrower one, and -2.5 is larger than -10. The high bound is
  // present on one side only and is taken from there.
  d1->m_dLow = -2.5;
  d1->SetLowText(Dup("-2.5"));
  d2->m_dLow = -10;
  d2->SetLowText(Dup("-10"));
  d2->m_dHigh = 1e300;
  d2->SetHighText(Dup("1e300"));
  auto real = TreeOf(Op(QNO_AND, {d1, d2}));
  real->Optimize(nullptr);
  auto* r = static_cast<CQueryDoubleRangeNode*>(real->GetRoot());
  ASSERT_EQ(r->GetType(), QNO_DOUBLERANGE);
  EXPECT_EQ(r->m_dLow, -2.5);
  EXPECT_EQ(r->m_dHigh, 1e300);

  // Values of a language module's type: the shorter key first on a common
  // prefix.
  auto* u1 = new CQueryUserRangeNode;
  auto* u2 = new CQueryUserRangeNode;
  // These keys are counted bytes without a terminator, so the length has to be set next to them.
  // "ab" is a prefix of "abc" and sorts before it, which makes "abc" the narrower low bound, of
  // length 3.
  memcpy(u1->m_abLow, "ab", 2);
  u1->m_cbLow = 2;
  u1->SetLowText(Dup("ab"));
  memcpy(u2->m_abLow, "abc", 3);
  u2->m_cbLow = 3;
  u2->SetLowText(Dup("abc"));
  auto user = TreeOf(Op(QNO_AND, {u1, u2}));
  user->Optimize(nullptr);
  auto* u = static_cast<CQueryUserRangeNode*>(user->GetRoot());
  ASSERT_EQ(u->GetType(), QNO_USERRANGE);
  EXPECT_EQ(u->m_cbLow, 3);
  // Neither range had a high bound, so the merged one is expected to carry the widest key: full
  // length, with 0xFF in its last byte.
  EXPECT_EQ(u->m_cbHigh, kQueryUserSize);
  EXPECT_EQ(u->m_abHigh[kQueryUserSize - 1], 0xFF);
}

// The keys are filled but no texts are set, so the bounds count as missing and the old contents
// must go. A low bound becomes the empty key and a high bound the longest one, starting with 0xFF.
// The nodes are read through the original pointers, which relies on Optimize keeping a lone range
// as the root.
TEST(OptimizeRanges, MissingBoundsBecomeTheWidestKeys) {
  auto* text = new CQueryTextRangeNode;
  strcpy(reinterpret_cast<char*>(text->m_szLowKey), "junk");
  strcpy(reinterpret_cast<char*>(text->m_szHighKey), "junk");
  auto tree = TreeOf(text);
  tree->Optimize(nullptr);
  EXPECT_EQ(text->m_szLowKey[0], 0);
  EXPECT_EQ(strlen(reinterpret_cast<char*>(text->m_szHighKey)), kQueryKeySize - 1u);
  EXPECT_EQ(text->m_szHighKey[0], 0xFF);

  auto* user = new CQueryUserRangeNode;
  user->m_cbLow = 4;
  user->m_abLow[0] = 'x';
  user->m_cbHigh = 1;
  user->m_abHigh[0] = 'y';
  auto tree2 = TreeOf(user);
  tree2->Optimize(nullptr);
  EXPECT_EQ(user->m_cbLow, 0);
  EXPECT_EQ(user->m_abLow[0], 0);
  EXPECT_EQ(user->m_cbHigh, kQueryUserSize);
  EXPECT_EQ(user->m_abHigh[0], 0xFF);
}

// --- Setup.

TEST(Setup, FlagsFlowDownAndUpTheTree) {
  // rank(a, windowprox(b, c), domain(d)): frequencies below the rank node
  // (not inside the domain), offsets on the proximity node only, since its
  // field keeps none.
  CQueryTreeNode* a = Term("a");
  CQueryTreeNode* b = Term("b");
  CQueryTreeNode* c = Term("c");
  CQueryTreeNode* d = Term("d");
  CQueryTreeNode* prox = Int(QNO_WINDOWPROX, 3, {b, c});
  auto* domain = With(new CQueryDomainNode, {d});
  // The domain comes first and the rank asks for frequencies, so the checks below show that the
  // request passes over the domain and still reaches the siblings after it.
  auto tree = TreeOf(Int(QNO_RANK, 10, {domain, a, prox}));
  tree->Setup(nullptr);
  // Compared for equality and not by bit, so a stray offsets flag on a term would fail here too.
  EXPECT_EQ(a->GetFlags(), QNF_FREQUENCIES);
  EXPECT_EQ(b->GetFlags(), QNF_FREQUENCIES);
  EXPECT_EQ(prox->GetFlags(), QNF_FREQUENCIES | QNF_OFFSETS);
  EXPECT_EQ(d->GetFlags(), 0u);
  EXPECT_EQ(domain->GetFlags(), 0u);
  // The root has offsets only because the proximity passed the flag up; the rank itself asks for
  // frequencies.
  EXPECT_EQ(tree->GetRoot()->GetFlags(), QNF_FREQUENCIES | QNF_OFFSETS);
  EXPECT_EQ(prox->GetType(), QNO_WINDOWPROX);
}

// The field flags are set on the proximity and not on its terms. In the test above they are unset
// and the terms stay without offsets; here the flag goes down to them. There is no rank, so no
// frequencies join it.
TEST(Setup, AProximityInAFieldWithOffsetsAsksItsTermsForThem) {
  CQueryTreeNode* a = Term("a");
  CQueryTreeNode* prox = Int(QNO_ORDEREDPROX, 3, {a, Term("b")});
  prox->m_wFieldFlags = 0x10;
  auto tree = TreeOf(prox);
  tree->Setup(nullptr);
  EXPECT_EQ(a->GetFlags(), QNF_OFFSETS);
}

// The not stands below the level proximity, yet b, which is only its sibling, has to be marked as
// well: the flag is spread over the whole subtree. The id 42 of the level proximity also becomes
// the m_levelId of that node and of those below it.
TEST(Setup, ANotBelowALevelProximityMakesTheSubtreeNotSimple) {
  CQueryTreeNode* a = Term("a");
  CQueryTreeNode* b = Term("b");
  CQueryTreeNode* n = Op(QNO_NOT, {a});
  CQueryTreeNode* level = Op(QNO_LEVELPROX, {n, b});
  level->m_id = Id(42);
  auto tree = TreeOf(Op(QNO_AND, {Term("c"), level}));
  tree->Setup(nullptr);
  for (CQueryTreeNode* node : {level, n, a, b}) {
    EXPECT_TRUE(node->GetFlags() & QNF_NOTSIMPLE) << Shape(node);
    EXPECT_TRUE(node->GetFlags() & QNF_INLEVELPROX) << Shape(node);
    EXPECT_EQ(node->m_levelId.part[0], 42u) << Shape(node);
  }
  // The not-simple flag bubbles to the parent, the level stays below.
  EXPECT_TRUE(tree->GetRoot()->GetFlags() & QNF_NOTSIMPLE);
  EXPECT_EQ(tree->GetRoot()->m_levelId.part[0], 0u);
}

// The flag is set before Setup, which must neither clear it nor pass it up as it does with the
// offsets and not-simple flags. One pruned operand of an or does not make the or itself pruned, as
// b remains.
TEST(Setup, APrunedTermKeepsItsFlagButItsParentDoesNotGetIt) {
  CQueryTreeNode* a = Term("a");
  a->SetFlags(QNF_PRUNED);
  auto tree = TreeOf(Op(QNO_OR, {a, Term("b")}));
  tree->Setup(nullptr);
  EXPECT_TRUE(a->GetFlags() & QNF_PRUNED);
  EXPECT_FALSE(tree->GetRoot()->GetFlags() & QNF_PRUNED);
}

// --- Text of a node.

TEST(EscapeStrnCpy, EscapesAndCutsWithinTheRoom) {
  // The size is the whole room, terminator included, and c is escaped in addition to the
  // backslash. "a]b" becomes four characters and needs 5 bytes; with 3 the cut falls between the
  // backslash and the bracket, and with 1 only the terminator fits.
  struct Case {
    const char* src;
    unsigned size;
    char c;
    const char* expected;
  } cases[] = {
      {"a]b", 10, ']', "a\\]b"},  {"a\\b", 10, ']', "a\\\\b"}, {"a]b", 5, ']', "a\\]b"},
      {"a]b", 4, ']', "a\\]"},    {"a]b", 3, ']', "a\\"},      {"a]b", 2, ']', "a"},
      {"a]b", 1, ']', ""},        {"", 4, ']', ""},            {"a,b", 10, ']', "a,b"},
  };
  for (const Case& c : cases) {
    char buffer[16];
    // The filler makes a write beyond the room visible: the byte at index size must still be "#".
    // The largest size in the table is 10, so that index stays inside the 16 bytes.
    memset(buffer, '#', sizeof buffer);
    const unsigned n = EscapeStrnCpy(buffer, c.src, c.size, c.c);
    EXPECT_STREQ(buffer, c.expected) << c.src << " in " << c.size;
    // The return value counts the characters written, escapes included and the terminator not.
    EXPECT_EQ(n, strlen(c.expected));
    EXPECT_EQ(buffer[c.size], '#') << "wrote past " << c.size;
  }
  // With no room at all not even a terminator may be written, so a single char is enough as the
  // target.
  char untouched = '#';
  EXPECT_EQ(EscapeStrnCpy(&untouched, "abc", 0, ']'), 0u);
  EXPECT_EQ(untouched, '#');
}

struct StringCase {
  const char* name;
  CQueryTreeNode* (*build)();
  const char* expected;
};

// Setting a name goes through SetField, which keeps the node's id but sets field type, flags and
// class to 0. A test that needs those has to set them afterwards.
CQueryTreeNode* WithToken(CQueryTreeNode* node, uint16_t token, const char* fieldName = nullptr) {
  node->m_wToken = token;
  if (fieldName) node->SetField(node->m_id, 0, 0, 0, Dup(fieldName));
  return node;
}

// What is escaped depends on the place, besides the backslash: a comma in a label, a closing
// bracket in a field name, an opening bracket in a range bound and nothing more in a plain word.
// So the label "my,label]" keeps its bracket bare while the field name "ti]t" does not.
const StringCase kStringCases[] = {
    {"a word", [] { return Term("cat"); }, "cat"},
    {"a word with a backslash", [] { return Term("a\\b]"); }, "a\\\\b]"},
    {"an and", [] { return WithToken(Op(QNO_AND), QP::QP_AND); }, "[and]"},
    {"a label for the keyword",
     [] { return WithToken(Labeled(Op(QNO_OR), "my,label]"), QP::QP_OR); }, "[my\\,label]]"},
    {"a field name with a bracket",
     [] { return WithToken(Op(QNO_FIELD), QP::QP_FIELD, "ti]t\\le"); }, "[field,ti\\]t\\\\le]"},
    {"a word in a field", [] { return WithToken(Term("cat"), QP::QP_FIELD, "title"); },
     "[field,title]cat"},
    {"a level proximity", [] { return WithToken(Op(QNO_LEVELPROX), QP::QP_LEVELPROX, "Chapter"); },
     "[levelprox,Chapter]"},
    {"a proximity distance", [] { return WithToken(Int(QNO_ORDEREDPROX, 5), QP::QP_ORDEREDPROX); },
     "[orderedprox,5]"},
    {"a record proximity", [] { return WithToken(Int(QNO_RECORDPROX, 65535), QP::QP_RECORDPROX); },
     "[recordprox,65535]"},
    {"a rank writes no count", [] { return WithToken(Int(QNO_RANK, 10), QP::QP_RANK); }, "[rank]"},
    {"a heading path is not repeated", [] {
       // The node has both a path text and a field name; the result holds the name once and the
       // path nowhere.
       auto* node = new CQueryTermNode(QNO_HEADINGS, QP::QP_HEADINGS);
       node->SetText(Dup("Part 1"));
       return WithToken(node, QP::QP_HEADINGS, "Chapter");
     },
     "[headings,Chapter]"},
    {"a range with both bounds", [] {
       return WithToken(LongRange(1, "5", true, "9", false), QP::QP_FIELD, "n");
     },
     "[field,n][>=]5[<]9"},
    {"a range with a high bound", [] {
       // The bound is printed from its text, so it does not matter that "[9" is no number. Its
       // bracket is escaped because an unescaped one opens an operator in this form.
       return WithToken(LongRange(1, nullptr, true, "[9", true), QP::QP_FIELD, "n");
     },
     "[field,n][<=]\\[9"},
    {"a range with a low bound", [] {
       // The missing high bound writes nothing, although its inclusive flag is set.
       return WithToken(LongRange(1, "5", false, nullptr, true), QP::QP_FIELD, "n");
     },
     "[field,n][>]5"},
};

class NodeText : public ::testing::TestWithParam<StringCase> {};

TEST_P(NodeText, IsTheQueryForm) {
  std::unique_ptr<CQueryTreeNode> node(GetParam().build());
  char buffer[128];
  node->GetString(nullptr, buffer, sizeof buffer);
  EXPECT_STREQ(buffer, GetParam().expected);
}

// Runs from room for the terminator alone up to an exact fit. It checks that the result ends
// inside the room and that the byte after it is untouched, not where an escape is cut.
TEST_P(NodeText, IsCutToAnyBufferNeverPastIt) {
  std::unique_ptr<CQueryTreeNode> node(GetParam().build());
  const size_t full = strlen(GetParam().expected);
  for (unsigned size = 1; size <= full + 1; ++size) {
    char buffer[160];
    memset(buffer, '#', sizeof buffer);
    node->GetString(nullptr, buffer, size);
    // strnlen keeps the search inside the buffer even if no terminator was written; the length
    // check below then fails instead of the test reading on.
    const size_t length = strnlen(buffer, sizeof buffer);
    EXPECT_LT(length, size) << "size " << size;
    EXPECT_EQ(buffer[size], '#') << "size " << size;
  }
  char untouched = '#';
  node->GetString(nullptr, &untouched, 0);
  EXPECT_EQ(untouched, '#');
}

// Both tests of the fixture run over this one table, so a new row is checked for its text and for
// cutting.
INSTANTIATE_TEST_SUITE_P(Table, NodeText, ::testing::ValuesIn(kStringCases), [](const auto& info) {
  std::string name = info.param.name;
  for (char& c : name) {
    if (!isalnum(static_cast<unsigned char>(c))) c = '_';
  }
  return name;
});

// --- Comparison.

struct EqualCase {
  // The two results differ when the roots match but the trees do not: and(a,b) against and(a,c)
  // gives true for the roots and false for the trees.
  const char* name;
  CQueryTreeNode* (*left)();
  CQueryTreeNode* (*right)();
  bool isEqual;  // of the roots
  bool compare;  // of the whole trees
};

// A null text leaves the query unset, which the table compares with a domain that has one.
CQueryTreeNode* Domain(const char* text, std::initializer_list<CQueryTreeNode*> children = {}) {
  auto* node = With(new CQueryDomainNode, children);
  if (text) node->SetQuery(Dup(text));
  return node;
}

CQueryTreeNode* Headings(const char* path) {
  auto* node = new CQueryTermNode(QNO_HEADINGS, QP::QP_HEADINGS);
  if (path) node->SetText(Dup(path));
  return node;
}

// The pattern is kept as the field name, with an id of zeros and a field class of 2.
CQueryTreeNode* FieldWild(const char* pattern) {
  auto* node = new CQueryTreeNode(QNO_FIELDWILD);
  node->SetField(tagCRPID{}, 0, 0, 2, Dup(pattern));
  return node;
}

CQueryTreeNode* LongWild(int32_t value, int32_t mask) {
  auto* node = new CQueryLongWildNode;
  node->m_lValue = value;
  node->m_lMask = mask;
  return node;
}

// At a node the type, field id, level, flags and number of children count, but not what the
// children are. Labels and weights are ignored. A rank's count is left out of IsEqual but noticed
// by Compare, while a proximity's distance matters to both. Operator 30 lies beyond the known ones
// and equals nothing, not even another 30.
const EqualCase kEqualCases[] = {
    {"same word", []() -> CQueryTreeNode* { return Term("a"); }, []() -> CQueryTreeNode* { return Term("a"); }, true, true},
    {"other word", []() -> CQueryTreeNode* { return Term("a"); }, []() -> CQueryTreeNode* { return Term("b"); }, false, false},
    {"word in another field", []() -> CQueryTreeNode* { return Term("a", 1); }, []() -> CQueryTreeNode* { return Term("a", 2); },
     false, false},
    {"word restricted to another level", []() -> CQueryTreeNode* {
       CQueryTreeNode* t = Term("a");
       // Only the left term is tied to a level. It would match fewer places than the right one, so
       // the two must not pass for the same.
       t->m_levelId = Id(3);
       return t;
     },
     []() -> CQueryTreeNode* { return Term("a"); }, false, false},
    {"other flags", []() -> CQueryTreeNode* {
       CQueryTreeNode* t = Term("a");
       t->SetFlags(QNF_FREQUENCIES);
       return t;
     },
     []() -> CQueryTreeNode* { return Term("a"); }, false, false},
    {"labels and weights do not count", []() -> CQueryTreeNode* {
       CQueryTreeNode* t = Labeled(Term("a"), "x");
       t->m_nWeight = 5;
       return t;
     },
     []() -> CQueryTreeNode* { return Term("a"); }, true, true},
    {"rank counts differ", []() -> CQueryTreeNode* { return Int(QNO_RANK, 10, {Term("a")}); },
     []() -> CQueryTreeNode* { return Int(QNO_RANK, 20, {Term("a")}); }, true, false},
    {"children differ", [] { return Op(QNO_AND, {Term("a"), Term("b")}); },
     [] { return Op(QNO_AND, {Term("a"), Term("c")}); }, true, false},
    {"child counts differ", [] { return Op(QNO_AND, {Term("a"), Term("b")}); },
     [] { return Op(QNO_AND, {Term("a"), Term("b"), Term("c")}); }, false, false},
    {"deep difference", [] { return Op(QNO_AND, {Term("a"), Op(QNO_OR, {Term("b"), Term("c")})}); },
     [] { return Op(QNO_AND, {Term("a"), Op(QNO_OR, {Term("b"), Term("d")})}); }, true, false},
    {"same deep tree", [] { return Op(QNO_AND, {Term("a"), Op(QNO_OR, {Term("b"), Term("c")})}); },
     [] { return Op(QNO_AND, {Term("a"), Op(QNO_OR, {Term("b"), Term("c")})}); }, true, true},
    {"and against or", [] { return Op(QNO_AND, {Term("a")}); }, [] { return Op(QNO_OR, {Term("a")}); }, false,
     false},
    {"proximity distances differ", []() -> CQueryTreeNode* { return Int(QNO_WINDOWPROX, 3); },
     []() -> CQueryTreeNode* { return Int(QNO_WINDOWPROX, 4); }, false, false},
    {"domains ignore case", [] { return Domain("Cat"); }, [] { return Domain("cAT"); }, true, true},
    {"domains differ", [] { return Domain("cat"); }, [] { return Domain("dog"); }, false, false},
    {"domain without text", [] { return Domain(nullptr); }, [] { return Domain("cat"); }, false, false},
    {"heading paths ignore case", [] { return Headings("Part/One"); }, [] { return Headings("part/one"); },
     true, true},
    {"field patterns are exact", [] { return FieldWild("Ti*"); }, [] { return FieldWild("ti*"); }, false,
     false},
    {"number patterns compare their masks", [] { return LongWild(10, 0xF0); },
     [] { return LongWild(10, 0xFF); }, false, false},
    {"ranges compare bounds and kinds", []() -> CQueryTreeNode* { return LongRange(1, "5", true, nullptr, true); },
     []() -> CQueryTreeNode* { return LongRange(1, "5", false, nullptr, true); }, false, false},
    {"operators beyond the last", []() -> CQueryTreeNode* { return new CQueryTreeNode(30); },
     []() -> CQueryTreeNode* { return new CQueryTreeNode(30); }, false, false},
};

class Equality : public ::testing::TestWithParam<EqualCase> {};

// Both calls are made in both directions, since a comparison that reads only one side's fields
// could give different answers when the sides are swapped.
TEST_P(Equality, IsEqualAgainstCompare) {
  auto left = TreeOf(GetParam().left());
  auto right = TreeOf(GetParam().right());
  EXPECT_EQ(left->GetRoot()->IsEqual(right->GetRoot()), GetParam().isEqual);
  EXPECT_EQ(right->GetRoot()->IsEqual(left->GetRoot()), GetParam().isEqual);
  EXPECT_EQ(left->Compare(right.get()) != 0, GetParam().compare);
  EXPECT_EQ(right->Compare(left.get()) != 0, GetParam().compare);
  // Compare implies IsEqual; the cache's key comparison is IsEqual.
  if (GetParam().compare) {
    // Checks the table and not the tree: a row that claims equal trees with unequal roots
    // contradicts itself.
    EXPECT_TRUE(GetParam().isEqual);
  }
  EXPECT_EQ(left->GetRoot()->IsEqualKey(*right->GetRoot()), GetParam().isEqual);
}

INSTANTIATE_TEST_SUITE_P(Table, Equality, ::testing::ValuesIn(kEqualCases), [](const auto& info) {
  std::string name = info.param.name;
  for (char& c : name) {
    if (!isalnum(static_cast<unsigned char>(c))) c = '_';
  }
  return name;
});

// Two empty trees are equal as wholes, but CompareCurrent gives 0 for them because there is no
// current node to compare.
TEST(TreeCompare, EmptyTrees) {
  CQueryTree empty1, empty2;
  auto full = TreeOf(Term("a"));
  EXPECT_EQ(empty1.Compare(&empty2), 1);
  EXPECT_EQ(empty1.Compare(full.get()), 0);
  EXPECT_EQ(full->Compare(&empty1), 0);
  EXPECT_EQ(empty1.CompareCurrent(&empty2), 0);
}

// Sets the evaluation path for the life of the object.
class Path {
 public:
  // Each index picks a child one level further down: Path{1, 0} stands for child 1 of the root and
  // then child 0 of that node. Creating a mapper adds a level to the static path, so
  // unCurrentDepth is 1 after Path{1}.
  explicit Path(std::initializer_list<unsigned> indexes) {
    for (unsigned i : indexes) m_mappers.push_back(std::make_unique<CQueryTreeNode::CAStackMapper>(i));
  }

 private:
  // Held by pointer so that growing the vector moves pointers and leaves the mappers, which stand
  // for levels of the path, where they were built.
  std::vector<std::unique_ptr<CQueryTreeNode::CAStackMapper>> m_mappers;
};

TEST(TreeCompare, CompareCurrentFollowsThePathOnly) {
  // The trees differ in their last child only.
  auto left = TreeOf(Op(QNO_AND, {Term("a"), Op(QNO_OR, {Term("b"), Term("c")}), Term("d")}));
  auto right = TreeOf(Op(QNO_AND, {Term("a"), Op(QNO_OR, {Term("b"), Term("c")}), Term("e")}));
  // Differs from left inside child 1, with x in place of c, while the last child is the same. So
  // right tests a difference beside the path and deep one below it.
  auto deep = TreeOf(Op(QNO_AND, {Term("a"), Op(QNO_OR, {Term("b"), Term("x")}), Term("d")}));
  // A level left over from elsewhere would shift the comparisons below to other nodes.
  ASSERT_EQ(CQueryTreeNode::unCurrentDepth, 0);
  EXPECT_EQ(left->CompareCurrent(right.get()), 0) << "at the root all children count";
  {
    Path path{1};
    EXPECT_EQ(CQueryTreeNode::unCurrentDepth, 1);
    EXPECT_EQ(left->CompareCurrent(right.get()), 1) << "the differing sibling is off the path";
    EXPECT_EQ(left->CompareCurrent(deep.get()), 0) << "below the node on the path all count";
  }
  {
    // The path ends at b, which both trees share; the differing c and x are its siblings and do
    // not count.
    Path path{1, 0};
    EXPECT_EQ(left->CompareCurrent(deep.get()), 1);
  }
  {
    // Now the path ends at the differing leaf itself, c against x.
    Path path{1, 1};
    EXPECT_EQ(left->CompareCurrent(deep.get()), 0);
  }
  {
    Path path{2};
    EXPECT_EQ(left->CompareCurrent(right.get()), 0);
  }
  {
    Path path{7};  // beyond the children: no node there
    EXPECT_EQ(left->CompareCurrent(right.get()), 0);
  }
  EXPECT_EQ(CQueryTreeNode::unCurrentDepth, 0);
}

// --- The cache-key clone.

TEST(Copy, ATermCloneHasNoTextNoChildrenAndHoldsNothingElse) {
  // Fills in nearly every property with a value of its own, so that the checks after the copy tell
  // apart what is carried over, what is dropped and what is reset.
  auto* term = static_cast<CQueryTextNode*>(Term("cat", 9));
  term->SetLabel(Dup("label"));
  term->SetField(Id(9), 3, 0x10, 1, Dup("body"));
  term->m_wToken = QP::QP_FIELD;
  term->m_levelId = Id(4);
  term->m_nWeight = 7;
  term->m_lHitCount = 12;
  term->SetFlags(QNF_OFFSETS);
  std::unique_ptr<CQueryTreeNode> source(term);
  // Copy changes its source: the label is moved to the clone and not duplicated, as the last two
  // checks show. Code that needs the source intact uses CopyKey instead.
  std::unique_ptr<CQueryTreeNode> clone(term->Copy());
  ASSERT_TRUE(clone);
  auto* copy = dynamic_cast<CQueryTextNode*>(clone.get());
  ASSERT_TRUE(copy);
  // The clone has no text, yet it is equal, because for a word the key decides.
  EXPECT_TRUE(copy->IsEqual(term));
  EXPECT_STREQ(reinterpret_cast<char*>(copy->m_szKey), "cat");
  EXPECT_EQ(copy->GetText(), nullptr);
  EXPECT_EQ(copy->m_pszFieldName, nullptr);
  // The count of 12 is not taken over; the clone starts at -1.
  EXPECT_EQ(copy->m_lHitCount, -1);
  EXPECT_EQ(copy->m_wFieldType, 3);
  EXPECT_EQ(copy->m_wFieldFlags, 0x10);
  EXPECT_EQ(copy->m_wFieldClass, 1);
  EXPECT_EQ(copy->m_wToken, QP::QP_FIELD);
  EXPECT_EQ(copy->m_nWeight, 7);
  EXPECT_EQ(copy->m_levelId.part[0], 4u);
  // The label moved.
  EXPECT_STREQ(copy->GetLabel(), "label");
  EXPECT_EQ(term->GetLabel(), nullptr);
}

TEST(Copy, EachLeafKindKeepsWhatItsEqualityLooksAt) {
  // Lambdas convert to this pointer type only if they return exactly CQueryTreeNode*, so those
  // that return a variable of a derived type have to name the return type.
  std::vector<CQueryTreeNode* (*)()> builders = {
      [] { return Headings("Part/One"); },
      [] { return FieldWild("ti*"); },
      [] { return LongWild(10, 0xF0); },
      []() -> CQueryTreeNode* { return LongRange(1, "5", false, "9", true); },
      []() -> CQueryTreeNode* {
        auto* n = new CQueryTextRangeNode;
        strcpy(reinterpret_cast<char*>(n->m_szLowKey), "b");
        n->m_bHighInclusive = 0;
        return n;
      },
      []() -> CQueryTreeNode* {
        auto* n = new CQueryDoubleRangeNode;
        n->m_dLow = 1.5;
        return n;
      },
      []() -> CQueryTreeNode* {
        auto* n = new CQueryUserRangeNode;
        n->m_cbLow = 2;
        n->m_abLow[1] = 9;
        return n;
      },
      []() -> CQueryTreeNode* {
        auto* n = new CQueryWildNode;
        strcpy(n->m_pattern.text, "ca\x03");
        return n;
      },
      []() -> CQueryTreeNode* {
        auto* n = new CQueryLongNode;
        n->m_lValue = -4;
        return n;
      },
      []() -> CQueryTreeNode* {
        auto* n = new CQueryDoubleNode;
        n->m_dValue = 2.25;
        return n;
      },
      []() -> CQueryTreeNode* {
        auto* n = new CQueryUserNode;
        n->m_cbValue = 3;
        memcpy(n->m_abValue, "xyz", 3);
        return n;
      },
      []() -> CQueryTreeNode* {
        auto* n = new CQueryTreeNode(QNO_TOCNODE);
        n->m_id = Id(77);
        return n;
      },
      []() -> CQueryTreeNode* { return Int(QNO_WINDOWPROX, 6, {Term("a")}); },
  };
  for (auto build : builders) {
    std::unique_ptr<CQueryTreeNode> source(build());
    std::unique_ptr<CQueryTreeNode> clone(source->Copy());
    ASSERT_TRUE(clone) << Shape(source.get());
    EXPECT_EQ(clone->GetType(), source->GetType());
    // Holds for the window proximity too, the one source here that has a child: Copy takes the
    // node without its subtree.
    EXPECT_EQ(clone->NumberOfChildren(), 0u);
    // A childless source equals its clone; an inner one differs in its
    // children only.
    if (!source->NumberOfChildren()) {
      EXPECT_TRUE(clone->IsEqual(source.get())) << Shape(source.get());
    }
  }
  std::unique_ptr<CQueryTreeNode> wild(FieldWild("ti*"));
  std::unique_ptr<CQueryTreeNode> wildClone(wild->Copy());
  EXPECT_STREQ(wildClone->m_pszFieldName, "ti*");
  // The clone needs its own string; a shared one would be tied to the life of both nodes.
  EXPECT_NE(wildClone->m_pszFieldName, wild->m_pszFieldName);
  std::unique_ptr<CQueryTreeNode> headings(Headings("Part/One"));
  std::unique_ptr<CQueryTreeNode> headingsClone(headings->Copy());
  // Unlike a word, a heading node keeps its text in the clone, since the path is what its equality
  // compares.
  EXPECT_STREQ(static_cast<CQueryTermNode*>(headingsClone.get())->GetText(), "Part/One");
  std::unique_ptr<CQueryTreeNode> domain(Domain("x"));
  // A domain gives no clone, so callers of Copy have to be ready for null.
  EXPECT_EQ(domain->Copy(), nullptr);
}

// The counterpart to Copy: the label stays with the node and the key has none. The key still
// matches the node, because labels do not take part in equality.
TEST(Copy, TheCacheKeyLeavesTheNodeAsItWas) {
  std::unique_ptr<CQueryTreeNode> term(Labeled(Term("cat"), "L"));
  std::unique_ptr<CSetCacheNode> key(term->CopyKey());
  ASSERT_TRUE(key);
  auto* node = dynamic_cast<CQueryTreeNode*>(key.get());
  ASSERT_TRUE(node);
  EXPECT_EQ(node->GetLabel(), nullptr);
  EXPECT_STREQ(term->GetLabel(), "L");
  EXPECT_TRUE(key->IsEqualKey(*term));
}

// --- The tree.

TEST(Tree, PartitionAndErrorAccessors) {
  CQueryTree tree;
  EXPECT_TRUE(tree.IsEmpty());
  // A tree without a root counts as Boolean and has a hit count of 0.
  EXPECT_TRUE(tree.IsBooleanTree());
  EXPECT_EQ(tree.GetHitCount(), 0);
  tagCRPID id = Id(5);
  tree.SetPartitionID(&id);
  EXPECT_EQ(tree.GetPartitionID()->part[0], 5u);
  tree.SetError(Dup("bad"));
  EXPECT_TRUE(tree.IsError());
  // A second error replaces the first.
  tree.SetError(Dup("worse"));
  EXPECT_STREQ(tree.GetError(), "worse");
  // The caller takes over the string, and the tree no longer reports an error afterwards.
  std::unique_ptr<char[]> text(tree.RemoveError());
  EXPECT_STREQ(text.get(), "worse");
  EXPECT_FALSE(tree.IsError());
  // A rank at the root makes the tree no longer Boolean.
  tree.SetRoot(Int(QNO_RANK, 10, {Term("a")}));
  EXPECT_FALSE(tree.IsBooleanTree());
  // The tree's count is read from its root, so setting it on the node is enough.
  tree.GetRoot()->m_lHitCount = 3;
  EXPECT_EQ(tree.GetHitCount(), 3);
}

}  // namespace
