// The hit-term list: match tests of a node as tables, proximity groups
// (order, alternatives, nesting), nodes by field, and the list a query
// tree's walk builds.
#include "server4/query/hitlist.h"

#include <gtest/gtest.h>

#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "server4/objects/languageinfo.h"
#include "server4/service/corpus_testutil.h"
#include "shared/datetime.h"
#include "shared/heap.h"

namespace {

const uint8_t* K(const char* text) { return reinterpret_cast<const uint8_t*>(text); }

tagCRPID Id(uint32_t n) { return tagCRPID{{n, 0, 0, 0}}; }

// A node on a heap of its own; the heap goes with the fixture.
class HitNodeTest : public ::testing::Test {
 protected:
  void SetUp() override { heap = HpCreate(0, 0); }
  void TearDown() override {
    node.reset();
    HpDestroy(heap);
  }
  CHitListNode* Node(unsigned type = kFieldText) {
    const tagCRPID field = Id(7);
    node.reset(new (heap, 0) CHitListNode(nullptr, &field, type, 0));
    return node.get();
  }
  static std::vector<const CHitTerm*> Terms(const CHitListNode* n) {
    std::vector<const CHitTerm*> terms;
    for (const CHitTerm* t = n->m_pTerms; t; t = t->m_pNext) terms.push_back(t);
    return terms;
  }

  tagHEAP* heap = nullptr;
  struct Deleter {
    void operator()(CHitListNode* n) const { delete n; }
  };
  std::unique_ptr<CHitListNode, Deleter> node;
};

TEST_F(HitNodeTest, TextTermsAcceptTheirKeys) {
  // A null bound is no bound; flags: inclusive low in the low word, high in
  // the high word.
  struct Range {
    const char* low;
    const char* high;
    uint32_t flags;
  };
  struct Case {
    const char* name;
    std::vector<const char*> words;
    std::vector<Range> ranges;
    const char* key;
    int expected;
  } cases[] = {
      {"word itself", {"lamp"}, {}, "lamp", 1},
      {"prefix of a word", {"lamp"}, {}, "lam", 0},
      {"longer than a word", {"lamp"}, {}, "lamps", 0},
      {"any of two words", {"lamp", "oil"}, {}, "oil", 1},
      {"no term", {}, {}, "lamp", 0},
      {"high bound only, below", {}, {{nullptr, "m", 0x10000}}, "apple", 1},
      {"high bound only, at the bound", {}, {{nullptr, "m", 0x10000}}, "m", 1},
      {"high bound only, above", {}, {{nullptr, "m", 0x10000}}, "n", 0},
      {"both exclusive, low bound", {}, {{"b", "d", 0}}, "b", 0},
      {"both exclusive, high bound", {}, {{"b", "d", 0}}, "d", 0},
      {"both exclusive, inside", {}, {{"b", "d", 0}}, "c", 1},
      {"both exclusive, past the low bound", {}, {{"b", "d", 0}}, "ba", 1},
      {"both inclusive, low bound", {}, {{"b", "d", 0x10001}}, "b", 1},
      {"both inclusive, high bound", {}, {{"b", "d", 0x10001}}, "d", 1},
      {"inclusive low only, low bound", {}, {{"b", "d", 0x1}}, "b", 1},
      {"inclusive low only, high bound", {}, {{"b", "d", 0x1}}, "d", 0},
      {"low bound only, below", {}, {{"k", nullptr, 1}}, "j", 0},
      {"low bound only, far above", {}, {{"k", nullptr, 1}}, "zzz", 1},
      {"empty bounds are no bounds", {}, {{"", "", 0}}, "anything", 1},
      {"range beside a word", {"lamp"}, {{"x", "y", 0x10001}}, "xa", 1},
  };
  for (const Case& c : cases) {
    CHitListNode* n = Node();
    for (const char* w : c.words) n->AddTerm(heap, K(w));
    for (const Range& r : c.ranges) n->AddTermRange(heap, r.low ? K(r.low) : nullptr,
                                                    r.high ? K(r.high) : nullptr, r.flags);
    EXPECT_EQ(n->IsTermMatch(K(c.key), static_cast<unsigned>(strlen(c.key))), c.expected)
        << c.name;
  }
}

TEST_F(HitNodeTest, AKeyIsComparedOverItsLengthOnly) {
  CHitListNode* n = Node();
  n->AddTerm(heap, K("lamp"));
  n->AddTermRange(heap, K("b"), K("d"), 0);
  // The record parser's key need not end at its length.
  EXPECT_EQ(n->IsTermMatch(K("lampshade"), 4), 1);
  EXPECT_EQ(n->IsTermMatch(K("dx"), 1), 0);  // "d", the exclusive bound
  EXPECT_EQ(n->IsTermMatch(K("cx"), 1), 1);
}

TEST_F(HitNodeTest, NumberTermsAcceptTheirValues) {
  const int32_t kMin = INT32_MIN, kMax = INT32_MAX;
  struct Term {
    int pattern;  // 0 a range, 1 a number pattern
    int32_t low, high, value, mask;
    int lowInclusive, highInclusive;
  };
  const int32_t may = static_cast<int32_t>(PackDate(2020, 5, 0));
  // A date of May 2020 with the day unspecified: the day's bits are free.
  const Term mayAnyDay = {1, may, static_cast<int32_t>(PackDate(2020, 5, 0xFF)), may,
                          0x7FFFFF00, 1, 1};
  struct Case {
    const char* name;
    std::vector<Term> terms;
    int32_t value;
    int expected;
  } cases[] = {
      {"single value", {{0, 5, 5, 0, 0, 1, 1}}, 5, 1},
      {"beside a single value", {{0, 5, 5, 0, 0, 1, 1}}, 6, 0},
      {"exclusive low bound", {{0, 5, 9, 0, 0, 0, 1}}, 5, 0},
      {"exclusive high bound", {{0, 5, 9, 0, 0, 1, 0}}, 9, 0},
      {"inside exclusive bounds", {{0, 5, 9, 0, 0, 0, 0}}, 6, 1},
      {"signed comparison", {{0, -10, -1, 0, 0, 1, 1}}, -3, 1},
      {"signed comparison, positive", {{0, -10, -1, 0, 0, 1, 1}}, 3, 0},
      {"whole range, lowest", {{0, kMin, kMax, 0, 0, 1, 1}}, kMin, 1},
      {"whole range, highest", {{0, kMin, kMax, 0, 0, 1, 1}}, kMax, 1},
      {"second of two ranges", {{0, 1, 2, 0, 0, 1, 1}, {0, 10, 20, 0, 0, 1, 1}}, 15, 1},
      {"date pattern, first day", {mayAnyDay}, static_cast<int32_t>(PackDate(2020, 5, 1)), 1},
      {"date pattern, last day", {mayAnyDay}, static_cast<int32_t>(PackDate(2020, 5, 31)), 1},
      {"date pattern, next month", {mayAnyDay}, static_cast<int32_t>(PackDate(2020, 6, 1)), 0},
      {"date pattern, other year", {mayAnyDay}, static_cast<int32_t>(PackDate(2021, 5, 1)), 0},
      // Inside the bounds but a masked bit differs.
      {"pattern, masked bits differ", {{1, 0, 100, 0x10, 0xF0, 1, 1}}, 0x20, 0},
      {"pattern, mask 0", {{1, 0, 100, 0, 0, 1, 1}}, 77, 1},
      {"pattern, outside its bounds", {{1, 0, 100, 0, 0, 1, 1}}, 101, 0},
  };
  for (const Case& c : cases) {
    CHitListNode* n = Node(kFieldLong);
    for (const Term& t : c.terms) {
      if (t.pattern) n->AddWildLong(heap, t.value, t.mask, t.low, t.high);
      else n->AddLongRange(heap, t.low, t.high, t.lowInclusive, t.highInclusive);
    }
    EXPECT_EQ(n->IsLongMatch(c.value), c.expected) << c.name;
  }
}

TEST_F(HitNodeTest, WordTermsAreNoNumberRanges) {
  // Word terms never take part in the number test.
  CHitListNode* n = Node(kFieldLong);
  n->AddTerm(heap, K("5"));
  EXPECT_EQ(n->IsLongMatch(5), 0);
}

TEST_F(HitNodeTest, DoubleAndUserRanges) {
  struct DoubleCase {
    double low, high;
    int lowInclusive, highInclusive;
    double value;
    int expected;
  } doubles[] = {
      {1.5, 1.5, 1, 1, 1.5, 1}, {1.5, 2.5, 0, 1, 1.5, 0}, {1.5, 2.5, 1, 0, 2.5, 0},
      {1.5, 2.5, 0, 0, 2.0, 1}, {-1.7976931348623e+308, 0.0, 1, 1, -1e300, 1},
      {1.5, 2.5, 1, 1, 2.5000001, 0},
  };
  for (const DoubleCase& c : doubles) {
    CHitListNode* n = Node(kFieldDouble);
    n->AddDoubleRange(heap, c.low, c.high, c.lowInclusive, c.highInclusive);
    EXPECT_EQ(n->IsDoubleMatch(c.value), c.expected) << c.low << ".." << c.high << " " << c.value;
  }

  // User values order by their bytes over the shorter length, then the
  // shorter first.
  static const uint8_t ab[] = {'a', 'b'}, abc[] = {'a', 'b', 'c'}, b[] = {'b'}, a[] = {'a'};
  static uint8_t top[512];
  memset(top, 0xFF, sizeof top);
  struct UserCase {
    const uint8_t* low;
    unsigned lowLength;
    const uint8_t* high;
    unsigned highLength;
    int lowInclusive, highInclusive;
    const uint8_t* value;
    unsigned length;
    int expected;
  } users[] = {
      {ab, 2, ab, 2, 1, 1, ab, 2, 1},       // a single value
      {ab, 2, ab, 2, 1, 1, abc, 3, 0},      // longer is greater
      {ab, 2, b, 1, 0, 1, abc, 3, 1},       // above the exclusive low bound
      {ab, 2, b, 1, 0, 1, ab, 2, 0},        // at it
      {ab, 2, b, 1, 1, 0, b, 1, 0},         // at the exclusive high bound
      {nullptr, 0, top, 512, 1, 1, a, 1, 1},  // no low bound, the greatest high bound
  };
  for (const UserCase& c : users) {
    CHitListNode* n = Node(kFieldFirstUser);
    n->AddUserRange(heap, c.low, c.lowLength, c.high, c.highLength, c.lowInclusive,
                    c.highInclusive);
    EXPECT_EQ(n->IsUserMatch(c.value, c.length), c.expected)
        << std::string(reinterpret_cast<const char*>(c.value), c.length);
  }
}

TEST_F(HitNodeTest, TermOrderAndClearing) {
  CHitListNode* n = Node(kFieldLong);
  n->AddLongRange(heap, 1, 1, 1, 1);
  n->AddWildLong(heap, 0, 0, 0, 9);
  n->AddLongRange(heap, 2, 2, 1, 1);
  n->AddWildLong(heap, 0, 0, 10, 19);
  // Ranges go first, patterns last.
  std::vector<const CHitTerm*> terms = Terms(n);
  ASSERT_EQ(terms.size(), 4u);
  EXPECT_EQ(terms[0]->m_low.lValue, 2);
  EXPECT_EQ(terms[1]->m_low.lValue, 1);
  EXPECT_EQ(terms[2]->m_high.lValue, 9);
  EXPECT_EQ(terms[3]->m_high.lValue, 19);
  EXPECT_EQ(terms[3]->m_wKind, kHitTermPattern);

  auto* last = new (heap, kHeapZeroFill) CHitTerm;
  last->m_wKind = kHitTermRange;
  n->AddAtEnd(last);
  EXPECT_EQ(Terms(n).back(), last);

  n->AddProximityOperator(heap, 3, 1);
  n->MakeSimple();
  EXPECT_EQ(n->m_bSimple, 1);
  EXPECT_EQ(n->m_pTerms, nullptr);
  EXPECT_EQ(n->m_pProximity, nullptr);
}

// --- Proximity groups ----------------------------------------------------------

std::string Word(const CProxTerm* t) {
  return std::string(reinterpret_cast<const char*>(t->Bytes()), t->m_cbValue);
}

// The positions of a group, each its word and its alternatives after "|".
std::vector<std::string> Positions(const CProximityOperator& group) {
  std::vector<std::string> out;
  for (const CProxTerm* t = group.m_pTerms; t; t = t->m_pNext) {
    std::string s = Word(t);
    for (const CProxTerm* a = t->m_pAlternatives; a; a = a->m_pAlternatives) s += "|" + Word(a);
    out.push_back(s);
  }
  return out;
}

TEST_F(HitNodeTest, ProximityGroupsKeepOrderAndAlternatives) {
  using V = std::vector<std::string>;
  // Each step: a word, "(" opens a group of alternatives, ")" closes one.
  struct Case {
    const char* name;
    int ordered;
    std::vector<const char*> steps;
    V expected;
    int count;
  } cases[] = {
      {"ordered keeps the order", 1, {"a", "b", "c"}, V{"a", "b", "c"}, 3},
      {"unordered puts the last first", 0, {"a", "b", "c"}, V{"c", "b", "a"}, 3},
      {"alternatives are one position", 1, {"a", "(", "b", "c", ")", "d"}, V{"a", "c|b", "d"}, 3},
      {"a group first", 1, {"(", "x", "y", ")", "z"}, V{"y|x", "z"}, 2},
      {"an empty group adds nothing", 1, {"a", "(", ")", "b"}, V{"a", "b"}, 2},
      {"a nested group joins the open one", 1,
       {"a", "(", "b", "(", "c", "d", ")", "e", ")", "f"}, V{"a", "e|d|c|b", "f"}, 3},
      {"a closing without group does nothing", 1, {"a", ")", "b"}, V{"a", "b"}, 2},
  };
  for (const Case& c : cases) {
    CProximityOperator group(5, c.ordered);
    for (const char* step : c.steps) {
      if (!strcmp(step, "(")) group.StartNestedOr(heap);
      else if (!strcmp(step, ")")) group.EndNestedOr();
      else group.AddTerm(heap, K(step));
    }
    EXPECT_EQ(Positions(group), c.expected) << c.name;
    EXPECT_EQ(group.m_wGroupCount, c.count) << c.name;
    EXPECT_EQ(group.m_pOpenGroup, nullptr) << c.name;
  }
}

TEST_F(HitNodeTest, ProximityTermsOfValues) {
  CProximityOperator group(2, 1);
  group.AddLong(heap, 1234);
  group.AddDouble(heap, 2.5);
  static const uint8_t user[] = {1, 0, 2};
  group.AddUser(heap, user, sizeof user);
  group.StartNestedOr(heap);  // left open: the destructor frees it
  group.AddTerm(heap, K("open"));

  const CProxTerm* t = group.m_pTerms;
  ASSERT_NE(t, nullptr);
  const int32_t l = 1234;
  EXPECT_TRUE(t->IsKey(reinterpret_cast<const uint8_t*>(&l), sizeof l));
  t = t->m_pNext;
  const double d = 2.5;
  EXPECT_TRUE(t->IsKey(reinterpret_cast<const uint8_t*>(&d), sizeof d));
  t = t->m_pNext;
  EXPECT_TRUE(t->IsKey(user, sizeof user));  // bytes with a zero inside
  EXPECT_FALSE(t->IsKey(user, 1));
  EXPECT_EQ(t->m_pNext, nullptr);
  EXPECT_EQ(group.m_wGroupCount, 3);
}

TEST_F(HitNodeTest, GroupsOfANodeNewestFirst) {
  CHitListNode* n = Node();
  CProximityOperator* first = n->AddProximityOperator(heap, 3, 1);
  CProximityOperator* second = n->AddProximityOperator(heap, 10, 0);
  EXPECT_EQ(n->m_pProximity, second);
  EXPECT_EQ(second->m_pNext, first);
  EXPECT_EQ(first->m_wDistance, 3);
  EXPECT_EQ(first->m_bOrdered, 1);
  EXPECT_EQ(second->m_bOrdered, 0);
  n->ClearWordTerms();
  EXPECT_EQ(n->m_pProximity, second);
}

// --- The list --------------------------------------------------------------------

TEST_F(HitNodeTest, NodesByField) {
  const tagCRPID text = Id(1), title = Id(2), author = Id(3), none = Id(9);
  auto* list = new (heap, 0) CHitList(&text);
  EXPECT_EQ(list->FindNode(nullptr), nullptr);
  EXPECT_EQ(list->FindNode(&text), nullptr);
  auto* titleNode = new (heap, 0) CHitListNode(nullptr, &title, kFieldText, 0);
  auto* authorNode = new (heap, 0) CHitListNode(nullptr, &author, kFieldText, 1);
  auto* textNode = new (heap, 0) CHitListNode(nullptr, &text, kFieldText, 0);
  list->AddNode(titleNode);
  list->AddNode(authorNode);
  list->AddNode(textNode);
  EXPECT_EQ(list->FindNode(nullptr), textNode);
  EXPECT_EQ(list->FindNode(&text), textNode);
  EXPECT_EQ(list->GetDefaultTextFieldNode(), textNode);
  EXPECT_EQ(list->FindNode(&title), titleNode);
  EXPECT_EQ(list->FindNode(&author), authorNode);
  EXPECT_EQ(list->FindNode(&none), nullptr);
  // The chain holds the other fields, the newest first.
  EXPECT_EQ(list->m_pNodes, authorNode);
  EXPECT_EQ(authorNode->m_pNext, titleNode);
  // An id differing only in its last word is another field.
  tagCRPID almost = text;
  almost.part[3] = 1;
  EXPECT_EQ(list->FindNode(&almost), nullptr);

  CProximityOperator* group = textNode->AddProximityOperator(heap, 1, 1);
  list->StartProximityNode(group);
  EXPECT_EQ(list->GetCurrentProximity(), group);
  list->EndProximityNode();
  EXPECT_EQ(list->GetCurrentProximity(), nullptr);
  textNode->AddTerm(heap, K("kept"));
  delete list;  // frees every node with its terms and groups
}

// --- Over a corpus: wildcard words through the language module ------------------

class HitCorpusTest : public corpus_test::FileCorpusTest {
 protected:
  void SetUp() override {
    corpus_test::FileCorpusTest::SetUp();
    corpus = OpenCorpus();
    language = corpus->GetLanguageInfo();
  }
  std::string Key(const char* word) {
    uint8_t key[256];
    language->ConvertStringToSortKey(word, static_cast<unsigned>(strlen(word)), 0, key,
                                     sizeof key, nullptr);
    return reinterpret_cast<const char*>(key);
  }
  tagNLMATCHPATTERN Pattern(const char* text) {
    tagNLMATCHPATTERN pattern;
    language->CreateMatchPattern(text, 0, true, &pattern);
    return pattern;
  }

  CCorpus* corpus = nullptr;
  LanguageInfo* language = nullptr;
};

TEST_F(HitCorpusTest, WildcardWordsMatchThroughTheModule) {
  const tagNLMATCHPATTERN lamp = Pattern("lamp*"), cat = Pattern("?at");
  const tagCRPID field = *corpus->GetTextID();
  auto* node = new (corpus->GetHeap(), 0) CHitListNode(language, &field, kFieldText, 0);
  node->AddWildcardTerm(corpus, "lamp*", &lamp);
  const std::string oil = Key("oil");
  node->AddTerm(corpus->GetHeap(), K(oil.c_str()));
  node->AddWildcardTerm(corpus, "?at", &cat);
  // Words go first, wildcard words last, in the order given.
  ASSERT_EQ(node->m_pTerms->m_wKind, kHitTermWord);
  EXPECT_EQ(node->m_pTerms->m_pNext->m_pPattern, &lamp);
  EXPECT_EQ(node->m_pTerms->m_pNext->m_cbLow, 5);
  EXPECT_EQ(node->m_pTerms->m_pNext->m_pNext->m_pPattern, &cat);
  struct Case {
    const char* word;
    int expected;
  } cases[] = {{"lamp", 1}, {"lampshade", 1}, {"Lamps", 1}, {"clamp", 0}, {"hat", 1},
               {"that", 0}, {"oil", 1}, {"oils", 0}};
  for (const Case& c : cases) {
    const std::string key = Key(c.word);
    EXPECT_EQ(node->IsTermMatch(K(key.c_str()), static_cast<unsigned>(key.size())), c.expected)
        << c.word;
  }
  // A key given with a length shorter than its bytes is matched as cut.
  const std::string hats = Key("hats");
  EXPECT_EQ(node->IsTermMatch(K(hats.c_str()), 3), 1);
  delete node;

  CProximityOperator group(2, 1);
  group.AddWildcardTerm(corpus, "lamp*", &lamp);
  EXPECT_EQ(group.m_pTerms->m_wKind, kProxTermWild);
  EXPECT_EQ(group.m_pTerms->m_pLanguage, language);
  EXPECT_EQ(group.m_pTerms->m_pPattern, &lamp);
}

}  // namespace
