// The hit-term list: match tests of a node as tables, proximity groups
// (order, alternatives, nesting), nodes by field, and the list a query
// tree's walk builds.
#include "server4/query/hitlist.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <initializer_list>
#include <memory>
#include <string>
#include <vector>

#include "server4/objects/languageinfo.h"
#include "server4/query/corpusqueries.h"
#include "server4/query/querytree.h"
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
      {1.5, 2.5, 1, 1, 2.5000001, 0}, {1.5, 2.5, 1, 1, std::nan(""), 0},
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
  // Keys longer than any the record parser makes are cut, never overrun.
  const std::string longKey = Key("lamp") + std::string(700, 'x');
  EXPECT_EQ(node->IsTermMatch(K(longKey.c_str()), static_cast<unsigned>(longKey.size())), 1);
  delete node;

  CProximityOperator group(2, 1);
  group.AddWildcardTerm(corpus, "lamp*", &lamp);
  EXPECT_EQ(group.m_pTerms->m_wKind, kProxTermWild);
  EXPECT_EQ(group.m_pTerms->m_pLanguage, language);
  EXPECT_EQ(group.m_pTerms->m_pPattern, &lamp);
}

// --- The list a query tree's walk builds ------------------------------------------

// Field ids of the trees below (the text field is the corpus's own).
const tagCRPID kTitle = Id(2), kDest = Id(3), kYear = Id(4), kPrice = Id(5), kCode = Id(6);

// Bytes as text, a zero byte shown as a backslash and "0".
std::string Bytes(const uint8_t* bytes, unsigned length) {
  std::string s;
  for (unsigned i = 0; i < length; ++i) {
    if (bytes[i]) s += static_cast<char>(bytes[i]);
    else s += "\\0";
  }
  return s;
}

// A node of a list in short form: its terms first to last, then its groups.
//   w:key  a word        r:[low,high)  a text range (brackets show inclusion)
//   *:text a wildcard    l:[5,5]       a number range     d:[..]  reals
//   u:[..] user values   p:value/mask  a number pattern
//   o3(a,b|c) an ordered group of distance 3 (w for window): positions,
//             alternatives after "|"
std::string DumpNode(const CHitListNode* node) {
  std::string s = node->m_bSimple ? "simple" : "";
  for (const CHitTerm* t = node->m_pTerms; t; t = t->m_pNext) {
    if (!s.empty()) s += " ";
    const std::string open = t->m_bLowInclusive ? "[" : "(";
    const std::string close = t->m_bHighInclusive ? "]" : ")";
    switch (t->m_wKind) {
      case kHitTermWord:
        s += "w:" + Bytes(t->m_low.pBytes, t->m_cbLow);
        break;
      case kHitTermWild:
        s += "*:" + Bytes(t->m_low.pBytes, t->m_cbLow);
        break;
      case kHitTermPattern:
        s += "p:" + std::to_string(t->m_lPatternValue) + "/" + std::to_string(t->m_lMask) +
             "[" + std::to_string(t->m_low.lValue) + "," + std::to_string(t->m_high.lValue) +
             "]";
        break;
      default:
        if (node->m_wFieldType == kFieldText)
          s += "r:" + open + Bytes(t->m_low.pBytes, t->m_cbLow) + "," +
               Bytes(t->m_high.pBytes, t->m_cbHigh) + close;
        else if (node->m_wFieldType == kFieldDouble)
          s += "d:" + open + std::to_string(t->m_low.dValue) + "," +
               std::to_string(t->m_high.dValue) + close;
        else if (node->m_wFieldType >= kFieldFirstUser)
          s += "u:" + open + Bytes(t->m_low.pBytes, t->m_cbLow) + "," +
               Bytes(t->m_high.pBytes, t->m_cbHigh) + close;
        else
          s += "l:" + open + std::to_string(t->m_low.lValue) + "," +
               std::to_string(t->m_high.lValue) + close;
    }
  }
  for (const CProximityOperator* g = node->m_pProximity; g; g = g->m_pNext) {
    if (!s.empty()) s += " ";
    s += (g->m_bOrdered ? "o" : "w") + std::to_string(g->m_wDistance) + "(";
    for (const CProxTerm* t = g->m_pTerms; t; t = t->m_pNext) {
      if (t != g->m_pTerms) s += ",";
      for (const CProxTerm* a = t; a; a = a->m_pAlternatives) {
        if (a != t) s += "|";
        if (a->m_wValueKind == kProxValueLong) s += std::to_string(a->m_value.lValue);
        else if (a->m_wValueKind == kProxValueDouble) s += std::to_string(a->m_value.dValue);
        else s += (a->m_wKind == kProxTermWild ? "*" : "") + Bytes(a->m_value.pBytes, a->m_cbValue);
      }
    }
    s += ")";
  }
  return s;
}

// The whole list: "text{...}" for the text field, then "f<n>{...}" for the
// other fields, newest first.
std::string Dump(const CHitList* list) {
  if (!list) return "none";
  std::string s;
  if (list->m_pTextFieldNode) s += "text{" + DumpNode(list->m_pTextFieldNode) + "}";
  for (const CHitListNode* n = list->m_pNodes; n; n = n->m_pNext) {
    if (!s.empty()) s += " ";
    s += "f" + std::to_string(n->m_fieldId.part[0]) + "{" + DumpNode(n) + "}";
  }
  return s;
}

class HitTreeTest : public HitCorpusTest {
 protected:
  // Leaves name their field; text leaves of the record text by default.
  template <typename T>
  T* Leaf(T* node, const tagCRPID* field, unsigned type, unsigned fieldClass) {
    node->m_id = field ? *field : *corpus->GetTextID();
    node->m_wFieldType = static_cast<uint16_t>(type);
    node->m_wFieldClass = static_cast<uint16_t>(fieldClass);
    return node;
  }
  // A word; its key is the word's bytes (readable in the dumps).
  CQueryTreeNode* W(const char* word, const tagCRPID* field = nullptr) {
    auto* node = Leaf(new CQueryTextNode, field, kFieldText, field ? 2 : 1);
    strncpy(reinterpret_cast<char*>(node->m_szKey), word, sizeof node->m_szKey - 1);
    return node;
  }
  CQueryTreeNode* Wild(const char* text) {
    auto* node = Leaf(new CQueryWildNode, nullptr, kFieldText, 1);
    node->SetText(strcpy(new char[strlen(text) + 1], text));
    language->CreateMatchPattern(text, 0, true, &node->m_pattern);
    return node;
  }
  CQueryTreeNode* Long(int32_t value) {
    auto* node = Leaf(new CQueryLongNode, &kYear, kFieldLong, 2);
    node->m_lValue = value;
    return node;
  }
  CQueryTreeNode* Field(const tagCRPID& field, unsigned fieldClass) {
    return Leaf(new CQueryTreeNode(QNO_FIELD), &field, kFieldText, fieldClass);
  }
  CQueryTreeNode* Op(uint16_t op, std::initializer_list<CQueryTreeNode*> children) {
    auto* node = new CQueryTreeNode(op);
    for (CQueryTreeNode* child : children) node->AddChild(child);
    return node;
  }
  CQueryTreeNode* Prox(uint16_t op, uint16_t distance,
                       std::initializer_list<CQueryTreeNode*> children,
                       const tagCRPID* field = nullptr) {
    auto* node = new CQueryIntNode(op, kQueryNoToken, distance);
    Leaf(node, field, kFieldText, field ? 2 : 1);
    for (CQueryTreeNode* child : children) node->AddChild(child);
    return node;
  }
  static CQueryTreeNode* Hits(CQueryTreeNode* node, int32_t hits) {
    node->m_lHitCount = hits;
    return node;
  }
  static CQueryTreeNode* Pruned(CQueryTreeNode* node) {
    node->SetFlags(node->GetFlags() | QNF_PRUNED);
    return node;
  }

  // The list the tree of `root` builds for highlighting.
  std::string Built(CQueryTreeNode* root) {
    CQueryTree tree;
    tree.SetRoot(root);
    return Dump(tree.GetHitTermList(corpus));
  }
};

TEST_F(HitTreeTest, ListsOfTrees) {
  struct Case {
    const char* name;
    CQueryTreeNode* root;
    const char* expected;
  } cases[] = {
      {"and of words", Op(QNO_AND, {W("a"), W("b")}), "text{w:b w:a}"},
      {"or outside any group adds directly", Op(QNO_OR, {W("a"), W("b")}), "text{w:b w:a}"},
      {"words of two fields", Op(QNO_AND, {W("a"), W("t", &kTitle), W("u", &kTitle)}),
       "text{w:a} f2{w:u w:t}"},
      {"ordered group", Prox(QNO_ORDEREDPROX, 3, {W("a"), W("b"), W("c")}), "text{o3(a,b,c)}"},
      {"window group", Prox(QNO_WINDOWPROX, 5, {W("a"), W("b"), W("c")}), "text{w5(c,b,a)}"},
      {"or inside a group is one position",
       Prox(QNO_ORDEREDPROX, 3, {W("a"), Op(QNO_OR, {W("b"), W("c")}), W("d")}),
       "text{o3(a,c|b,d)}"},
      {"merge inside a group too",
       Prox(QNO_ORDEREDPROX, 1, {Op(QNO_MERGE, {W("x"), W("y")}), W("z")}), "text{o1(y|x,z)}"},
      {"an or of an or inside a group",
       Prox(QNO_ORDEREDPROX, 2, {W("a"), Op(QNO_OR, {W("b"), Op(QNO_OR, {W("c"), W("d")})})}),
       "text{o2(a,d|c|b)}"},
      {"group in a field", Prox(QNO_ORDEREDPROX, 2, {W("a", &kTitle), W("b", &kTitle)}, &kTitle),
       "f2{o2(a,b)}"},
      {"a group inside a group gives the outer one back",
       Prox(QNO_ORDEREDPROX, 2, {W("a"), Prox(QNO_WINDOWPROX, 4, {W("b"), W("c")}), W("d")}),
       "text{w4(c,b) o2(a,d)}"},
      {"words after a group go to the node",
       Op(QNO_AND, {Prox(QNO_ORDEREDPROX, 1, {W("a"), W("b")}), W("c")}), "text{w:c o1(a,b)}"},
      {"a child without hits is left out",
       Op(QNO_AND, {Hits(W("a"), 0), Hits(W("b"), 3), W("c")}), "text{w:c w:b}"},
      {"a subtree without hits is left out",
       Op(QNO_OR, {Hits(Op(QNO_AND, {W("a"), W("b")}), 0), W("c")}), "text{w:c}"},
      {"the root's own count does not matter", Hits(Op(QNO_AND, {W("a")}), 0), "text{w:a}"},
      {"a pruned word is never listed", Op(QNO_AND, {Pruned(W("a")), W("b")}), "text{w:b}"},
      {"a pruned subtree is never listed",
       Op(QNO_AND, {Pruned(Op(QNO_OR, {W("a"), W("b")})), W("c")}), "text{w:c}"},
      {"a pruned root lists nothing", Pruned(Op(QNO_AND, {W("a")})), ""},
      {"field test of class 2 clears earlier words",
       Op(QNO_AND, {W("t", &kTitle), W("a"), Field(kTitle, 2)}), "text{w:a} f2{simple}"},
      {"field test of class 3 too", Op(QNO_AND, {W("t", &kTitle), Field(kTitle, 3)}),
       "f2{simple}"},
      {"a new field test's node is simple", Op(QNO_AND, {Field(kDest, 4), W("t", &kDest)}),
       "f3{simple}"},
      {"field test of class 4 keeps earlier words",
       Op(QNO_AND, {W("t", &kDest), Field(kDest, 4)}), "f3{w:t}"},
      {"headings, table of contents and field patterns add nothing",
       Op(QNO_OR, {new CQueryTermNode(QNO_HEADINGS, kQueryNoToken), new CQueryTreeNode(QNO_TOCNODE),
                   new CQueryTreeNode(QNO_FIELDWILD), W("a")}),
       "text{w:a}"},
      {"values of a field", Op(QNO_AND, {Long(5), Long(7)}), "f4{l:[7,7] l:[5,5]}"},
      {"values in a group", Prox(QNO_ORDEREDPROX, 2, {Long(5), W("a")}), "text{o2(5,a)} f4{}"},
      {"wildcard words last, in the group as wildcards",
       Op(QNO_AND, {Wild("lamp*"), W("a"), Prox(QNO_WINDOWPROX, 2, {Wild("oil*"), W("b")})}),
       "text{w:a *:lamp* w2(b,*oil*)}"},
  };
  for (const Case& c : cases) EXPECT_EQ(Built(c.root), c.expected) << c.name;
}

TEST_F(HitTreeTest, RangesAndTypedValues) {
  auto* text = Leaf(new CQueryTextRangeNode, nullptr, kFieldText, 1);
  strcpy(reinterpret_cast<char*>(text->m_szLowKey), "b");
  strcpy(reinterpret_cast<char*>(text->m_szHighKey), "d");
  text->m_bLowInclusive = 0;
  auto* years = Leaf(new CQueryLongRangeNode, &kYear, kFieldLong, 2);
  years->m_lLow = 1990;
  years->m_bHighInclusive = 0;
  auto* prices = Leaf(new CQueryDoubleRangeNode, &kPrice, kFieldDouble, 2);
  prices->m_dLow = 0.5;
  prices->m_dHigh = 2.5;
  auto* price = Leaf(new CQueryDoubleNode, &kPrice, kFieldDouble, 2);
  price->m_dValue = 1.25;
  auto* codes = Leaf(new CQueryUserRangeNode, &kCode, kFieldFirstUser, 2);
  memcpy(codes->m_abLow, "k1", 2);
  codes->m_cbLow = 2;
  memcpy(codes->m_abHigh, "k9", 2);
  codes->m_cbHigh = 2;
  auto* code = Leaf(new CQueryUserNode, &kCode, kFieldFirstUser, 2);
  memcpy(code->m_abValue, "z\0z", 3);
  code->m_cbValue = 3;
  auto* pattern = Leaf(new CQueryLongWildNode, &kYear, kFieldDate, 2);
  pattern->m_lValue = 0x10000;
  pattern->m_lMask = 0x7FFF0000;
  pattern->m_lLow = 0x10000;
  pattern->m_lHigh = 0x1FFFF;

  CQueryTree tree;
  tree.SetRoot(Op(QNO_AND, {text, years, prices, price, codes, code, pattern}));
  CHitList* list = tree.GetHitTermList(corpus);
  EXPECT_EQ(Dump(list),
            "text{r:(b,d]} "
            "f6{u:[z\\0z,z\\0z] u:[k1,k9]} "
            "f5{d:[1.250000,1.250000] d:[0.500000,2.500000]} "
            "f4{l:[1990,2147483647) p:65536/2147418112[65536,131071]}");
  // The terms point into the tree's nodes: nothing is copied.
  EXPECT_EQ(list->GetDefaultTextFieldNode()->m_pTerms->m_low.pBytes, text->m_szLowKey);
  const CHitListNode* user = list->FindNode(&kCode);
  ASSERT_NE(user, nullptr);
  EXPECT_EQ(user->IsUserMatch(reinterpret_cast<const uint8_t*>("z\0z"), 3), 1);
  EXPECT_EQ(user->IsUserMatch(reinterpret_cast<const uint8_t*>("z"), 1), 0);
  EXPECT_EQ(user->IsUserMatch(reinterpret_cast<const uint8_t*>("k5"), 2), 1);
  EXPECT_EQ(list->FindNode(&kYear)->IsLongMatch(0x10005), 1);
  EXPECT_EQ(list->FindNode(&kPrice)->IsDoubleMatch(1.25), 1);
  EXPECT_EQ(list->FindNode(&kPrice)->IsDoubleMatch(2.6), 0);
}

TEST_F(HitTreeTest, TheTreeKeepsOneList) {
  CQueryTree empty;
  EXPECT_EQ(empty.GetHitTermList(corpus), nullptr);

  CQueryTree tree;
  tree.SetRoot(Op(QNO_AND, {W("a"), Hits(W("b"), 0)}));
  CHitList* list = tree.GetHitTermList(corpus);
  ASSERT_NE(list, nullptr);
  EXPECT_EQ(tree.GetHitTermList(corpus), list);
  EXPECT_EQ(list->GetCurrentProximity(), nullptr);
  EXPECT_EQ(0, memcmp(&list->m_textFieldId, corpus->GetTextID(), sizeof(tagCRPID)));

  // With `all`, children without hits are listed too (the slow proximity
  // check builds its list so from one node).
  CHitList all(corpus->GetTextID());
  tree.GetRoot()->BuildHitTermList(corpus, &all, 1);
  EXPECT_EQ(Dump(&all), "text{w:b w:a}");
}

TEST_F(HitTreeTest, AKeptListGoesWithTheNodesItPointsInto) {
  // The list's terms point at the keys of the tree's nodes: a new root, or
  // an Optimize that merges ranges and deletes one, must not leave the kept
  // list pointing at deleted nodes.
  CQueryTree tree;
  tree.SetRoot(Op(QNO_AND, {W("a"), W("b")}));
  ASSERT_NE(tree.GetHitTermList(corpus), nullptr);
  tree.SetRoot(Op(QNO_AND, {W("c")}));
  EXPECT_EQ(Dump(tree.GetHitTermList(corpus)), "text{w:c}");

  auto* low = Leaf(new CQueryTextRangeNode, nullptr, kFieldText, 1);
  strcpy(reinterpret_cast<char*>(low->m_szLowKey), "b");
  low->SetLowText(strcpy(new char[2], "b"));
  auto* high = Leaf(new CQueryTextRangeNode, nullptr, kFieldText, 1);
  strcpy(reinterpret_cast<char*>(high->m_szHighKey), "d");
  high->SetHighText(strcpy(new char[2], "d"));
  tree.SetRoot(Op(QNO_AND, {low, high, W("x")}));
  EXPECT_EQ(Dump(tree.GetHitTermList(corpus)), "text{w:x r:[,d] r:[b,]}");
  tree.Optimize(corpus);
  EXPECT_EQ(Dump(tree.GetHitTermList(corpus)), "text{w:x r:[b,d]}");
}

TEST_F(HitTreeTest, AFieldTestInsideAGroupOfItsField) {
  // The group belongs to the node the field test makes simple: the group
  // stays whole, the words go, and nothing more is added to the node.
  const std::string dump = Built(Prox(
      QNO_ORDEREDPROX, 3,
      {W("a", &kTitle), Op(QNO_AND, {W("t", &kTitle), Field(kTitle, 2)}), W("b", &kTitle)},
      &kTitle));
  EXPECT_EQ(dump, "f2{simple o3(a,t)}");
}

// --- Lists of trees built from query text ---------------------------------------

class HitQueryTest : public HitCorpusTest {
 protected:
  void SetUp() override {
    HitCorpusTest::SetUp();
    CTransaction* changes = corpus->GetChangesTransaction();
    CASubTransaction level(changes);
    tagCRPID text{};
    corpus->_FieldCreate("\001txt", 1, kFieldText, 5 | 0x10, 0, nullptr, &text, nullptr, 0);
    corpus->SetTextID(text);
    title = AddField("Title", 2, kFieldText);
    count = AddField("Count", 2, kFieldLong);
    bold = AddField("Bold", 3, kFieldText);
    dest = AddField("Dest", 4, kFieldText);
    level.Commit();
  }
  tagCRPID AddField(const char* name, uint16_t fieldClass, uint16_t type) {
    tagCRPID id{};
    corpus->_FieldCreate(name, fieldClass, type, 5, 0, nullptr, &id, nullptr, 0);
    return id;
  }
  struct TreeDeleter {
    void operator()(CQueryTree* tree) const { delete tree; }
  };
  std::unique_ptr<CQueryTree, TreeDeleter> Tree(const char* query) {
    std::unique_ptr<CQueryTree, TreeDeleter> tree(CCorpusQueries(*corpus).CreateQueryTree(query));
    EXPECT_FALSE(tree->IsError()) << query << ": " << tree->GetError();
    return tree;
  }
  // Whether the list marks `word` in the field (null: the record text).
  int Marks(CHitList* list, const tagCRPID* field, const char* word) {
    const CHitListNode* node = list->FindNode(field);
    if (!node) return 0;
    if (node->m_bSimple) return 1;
    const std::string key = Key(word);
    return node->IsTermMatch(K(key.c_str()), static_cast<unsigned>(key.size()));
  }

  tagCRPID title{}, count{}, bold{}, dest{};
};

TEST_F(HitQueryTest, QueriesMarkTheirWords) {
  struct Probe {
    const tagCRPID* field;
    const char* word;
    int expected;
  };
  struct Case {
    const char* query;
    std::vector<Probe> probes;
  } cases[] = {
      {"lamp", {{nullptr, "lamp", 1}, {nullptr, "Lamp", 1}, {nullptr, "lamps", 0}}},
      {"[and: lamp oil]", {{nullptr, "oil", 1}, {nullptr, "wick", 0}, {&title, "oil", 0}}},
      {"[or: lamp [not: oil]]", {{nullptr, "lamp", 1}, {nullptr, "oil", 1}}},
      {"[field, Title: lamp]", {{&title, "lamp", 1}, {nullptr, "lamp", 0}}},
      {"[and: lam* oil]", {{nullptr, "lampshade", 1}, {nullptr, "clam", 0}, {nullptr, "oil", 1}}},
      {"[field, Title: [>=: m]]", {{&title, "m", 1}, {&title, "zebra", 1}, {&title, "lamp", 0}}},
      {"[field, Title: [>: m]]", {{&title, "m", 0}, {&title, "moon", 1}}},
      // A field test makes every occurrence of the field a hit, even after
      // words of the field.
      {"[and: [field, Title: lamp] [field, Title]]", {{&title, "anything", 1}}},
      {"[and: [highlighter, Bold: lamp] [highlighter, Bold]]", {{&bold, "anything", 1}}},
      {"[destination, Dest]", {{&dest, "anything", 1}}},
      // Words of a phrase stand in its group, not among the node's words.
      {"[orderedprox, 3: lamp oil]", {{nullptr, "lamp", 0}}},
  };
  for (const Case& c : cases) {
    auto tree = Tree(c.query);
    CHitList* list = tree->GetHitTermList(corpus);
    ASSERT_NE(list, nullptr) << c.query;
    for (const Probe& p : c.probes)
      EXPECT_EQ(Marks(list, p.field, p.word), p.expected) << c.query << " " << p.word;
  }

  // A value of a number field is a range of one value.
  auto tree = Tree("[field, Count: 5]");
  const CHitListNode* node = tree->GetHitTermList(corpus)->FindNode(&count);
  ASSERT_NE(node, nullptr);
  EXPECT_EQ(node->IsLongMatch(5), 1);
  EXPECT_EQ(node->IsLongMatch(6), 0);
}

TEST_F(HitQueryTest, PhrasesBecomeGroups) {
  struct Case {
    const char* query;
    int ordered;
    unsigned distance;
    std::vector<std::vector<const char*>> positions;  // each with its alternatives
  } cases[] = {
      {"[orderedprox, 3: lamp oil wick]", 1, 3, {{"lamp"}, {"oil"}, {"wick"}}},
      {"[windowprox, 5: lamp oil wick]", 0, 5, {{"wick"}, {"oil"}, {"lamp"}}},
      {"[orderedprox, 2: lamp [or: oil gas] wick]", 1, 2, {{"lamp"}, {"gas", "oil"}, {"wick"}}},
  };
  for (const Case& c : cases) {
    auto tree = Tree(c.query);
    CHitList* list = tree->GetHitTermList(corpus);
    ASSERT_NE(list, nullptr) << c.query;
    const CHitListNode* node = list->GetDefaultTextFieldNode();
    ASSERT_NE(node, nullptr) << c.query;
    const CProximityOperator* group = node->m_pProximity;
    ASSERT_NE(group, nullptr) << c.query;
    EXPECT_EQ(group->m_pNext, nullptr);
    EXPECT_EQ(group->m_bOrdered, c.ordered) << c.query;
    EXPECT_EQ(group->m_wDistance, c.distance) << c.query;
    EXPECT_EQ(group->m_wGroupCount, c.positions.size()) << c.query;
    const CProxTerm* t = group->m_pTerms;
    for (const std::vector<const char*>& words : c.positions) {
      ASSERT_NE(t, nullptr) << c.query;
      const CProxTerm* a = t;
      for (const char* word : words) {
        ASSERT_NE(a, nullptr) << c.query << " " << word;
        const std::string key = Key(word);
        EXPECT_TRUE(a->IsKey(K(key.c_str()), static_cast<unsigned>(key.size())))
            << c.query << " " << word;
        a = a->m_pAlternatives;
      }
      EXPECT_EQ(a, nullptr) << c.query;
      t = t->m_pNext;
    }
    EXPECT_EQ(t, nullptr) << c.query;
  }
}

}  // namespace
