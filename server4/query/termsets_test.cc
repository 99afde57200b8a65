// Term, pattern and range sets over a real indexed corpus: records with a
// text field that keeps word offsets, one that keeps none, and integer,
// real and date fields are written and indexed; each lookup is compared
// with the records that were written with the value.
#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "server4/objects/languageinfo.h"
#include "server4/query/corpusqueries.h"
#include "server4/query/queryerrors.h"
#include "server4/query/querytree.h"
#include "server4/query/termsets_testutil.h"
#include "server4/sets/set.h"
#include "server4/sets/smartset.h"
#include "shared/testing/raises.h"

namespace {

using termsets_test::Ids;
using termsets_test::TermSetCorpus;

// The lookups other parts of the server make: a word and a pattern in a
// text field, found or not, and the lone asterisk that stands for the field.
TEST_F(TermSetCorpus, CorpusLooksUpWordsAndPatterns) {
  const int a = Add("alpha beta " + In(note, "quiet"));
  const int b = Add("beta better gamma");
  const int c = Add("delta " + In(note, "quieter"));
  Index();
  struct Case {
    const char* what;
    bool pattern;
    const tagCRPID* field;
    const char* value;
    Ids records;
  };
  const Case cases[] = {
      {"a word in two records", false, &text, "beta", {a, b}},
      {"case does not matter", false, &text, "BETA", {a, b}},
      {"a word nobody wrote", false, &text, "omega", {}},
      {"a word of another field", false, &note, "beta", {}},
      {"a field without records", false, &empty, "beta", {}},
      {"prefix pattern", true, &text, "bet\x03", {a, b}},
      {"one-character pattern", true, &text, "\002eta", {a, b}},
      {"pattern in a field", true, &note, "quiet\x03", {a, c}},
      {"pattern matching nothing", true, &text, "zz\x03", {}},
      {"lone asterisk: every record of the field", true, &note, "\x03", {a, c}},
      {"lone asterisk of a field without records", true, &empty, "\x03", {}},
  };
  for (const Case& k : cases) {
    SCOPED_TRACE(k.what);
    CSmartSet* set = k.pattern ? CCorpusQueries(*corpus).GetWildTermSet(k.field, k.value)
                               : CCorpusQueries(*corpus).GetTextTermSet(k.field, k.value);
    ASSERT_NE(set, nullptr);
    EXPECT_EQ(Records(set), k.records);
  }
}

// Records written but not yet committed are found as well: the sets merge
// down the chain of transactions.
TEST_F(TermSetCorpus, CorpusLookupsSeeTheChangesTransaction) {
  const int a = Add("alpha");
  Index();
  const int b = Add("alpha alps");
  corpus->UpdateIndex(nullptr, 0);
  EXPECT_EQ(Records(CCorpusQueries(*corpus).GetTextTermSet(&text, "alpha")), (Ids{a, b}));
  EXPECT_EQ(Records(CCorpusQueries(*corpus).GetWildTermSet(&text, "alp\x03")), (Ids{a, b}));
}

// A corpus without a language module cannot make sort keys or match
// patterns: its word and pattern lookups fail with a clear error, no crash.
class TermSetsWithoutLanguage : public corpusfile_test::CorpusTest {};

TEST_F(TermSetsWithoutLanguage, LookupsNeedTheLanguageModule) {
  CCorpus corpus(nullptr, HpCreate(0, 0), 0);
  corpus.AttachMainTransaction(new corpus_test::FileTransaction("main.crp", 3, nullptr), false);
  ASSERT_EQ(corpus.GetLanguageInfo(), nullptr);
  const SCrpID field(100);
  CQueryWildNode node;
  node.m_id = field;
  std::strcpy(reinterpret_cast<char*>(node.m_pattern.text), "ab\x03");
  const std::function<void()> lookups[] = {
      [&] { delete CCorpusQueries(corpus).GetTextTermSet(&field, "word"); },
      [&] { delete CCorpusQueries(corpus).GetWildTermSet(&field, "wo\x03"); },
      [&] { node.GetWildTermSet(&corpus); },
  };
  for (const auto& lookup : lookups) {
    const CException e = arbortest::Raised(lookup);
    EXPECT_EQ(e.GetType(), 1);
    EXPECT_EQ(e.GetPosition(), kPlaceTermSetLanguage);
  }
  EXPECT_EQ(node.m_pHitSet, nullptr);
}

// --- Leaves of a query tree ----------------------------------------------

class TermLeaves : public TermSetCorpus {
 protected:
  void SetUp() override {
    TermSetCorpus::SetUp();
    language = corpus->GetLanguageInfo();
    ASSERT_NE(language, nullptr);
  }

  // A leaf of class N for the field, with the flags given.
  template <typename N>
  std::unique_ptr<N> Leaf(const tagCRPID& field, uint16_t flags = 0) {
    std::unique_ptr<N> node(new N);
    node->SetFlags(flags);
    node->m_id = field;
    return node;
  }
  void SortKey(const char* word, uint8_t* key) {
    language->ConvertStringToSortKey(word, static_cast<unsigned>(std::strlen(word)), 0, key,
                                     kQueryKeySize, nullptr);
  }
  // The records of the node's set, which the node gives up; {-99} when the
  // node got no set.
  Ids Take(CQueryTreeNode* node) {
    CSmartSet* set = node->TakeHitSet();
    return set ? Records(set) : Ids{-99};
  }
  Ids Text(const tagCRPID& field, const char* word) {
    auto node = Leaf<CQueryTextNode>(field);
    SortKey(word, node->m_szKey);
    node->GetTextTermSet(corpus);
    return Take(node.get());
  }
  std::unique_ptr<CQueryWildNode> WildNode(const tagCRPID& field, const char* pattern,
                                           uint16_t flags = 0) {
    auto node = Leaf<CQueryWildNode>(field, flags);
    language->CreateMatchPattern(pattern, 0, true, &node->m_pattern);
    return node;
  }
  Ids Wild(const tagCRPID& field, const char* pattern, uint16_t flags = 0) {
    auto node = WildNode(field, pattern, flags);
    node->GetWildTermSet(corpus);
    return Take(node.get());
  }
  Ids Long(const tagCRPID& field, int32_t value) {
    auto node = Leaf<CQueryLongNode>(field);
    node->m_lValue = value;
    node->GetLongTermSet(corpus);
    return Take(node.get());
  }
  Ids Double(const tagCRPID& field, double value) {
    auto node = Leaf<CQueryDoubleNode>(field);
    node->m_dValue = value;
    node->GetDoubleTermSet(corpus);
    return Take(node.get());
  }
  Ids LongRange(const tagCRPID& field, int32_t low, bool lowIn, int32_t high, bool highIn) {
    auto node = Leaf<CQueryLongRangeNode>(field);
    node->m_lLow = low;
    node->m_lHigh = high;
    node->m_bLowInclusive = lowIn;
    node->m_bHighInclusive = highIn;
    node->GetLongRangeSet(corpus);
    return Take(node.get());
  }
  Ids DoubleRange(double low, bool lowIn, double high, bool highIn) {
    auto node = Leaf<CQueryDoubleRangeNode>(price);
    node->m_dLow = low;
    node->m_dHigh = high;
    node->m_bLowInclusive = lowIn;
    node->m_bHighInclusive = highIn;
    node->GetDoubleRangeSet(corpus);
    return Take(node.get());
  }
  // A text range; a null bound is missing (the empty key below, 255 bytes
  // 0xFF above).
  Ids TextRange(const tagCRPID& field, const char* low, bool lowIn, const char* high, bool highIn) {
    auto node = Leaf<CQueryTextRangeNode>(field);
    if (low) SortKey(low, node->m_szLowKey);
    if (high) {
      SortKey(high, node->m_szHighKey);
    } else {
      std::memset(node->m_szHighKey, 0xFF, kQueryKeySize - 1);
    }
    node->m_bLowInclusive = lowIn;
    node->m_bHighInclusive = highIn;
    node->GetTextRangeSet(corpus);
    return Take(node.get());
  }
  Ids LongWild(const tagCRPID& field, int32_t value, int32_t mask, int32_t low, int32_t high) {
    auto node = Leaf<CQueryLongWildNode>(field);
    node->m_lValue = value;
    node->m_lMask = mask;
    node->m_lLow = low;
    node->m_lHigh = high;
    node->GetLongWildTermSet(corpus);
    return Take(node.get());
  }

  // A date packed as the language module packs it.
  static int32_t Date(int year, int month, int day) { return (year << 16) | (month << 8) | day; }

  LanguageInfo* language = nullptr;
};

// Records of the value tests: count, price and day of each.
class ValueLeaves : public TermLeaves {
 protected:
  void SetUp() override {
    TermLeaves::SetUp();
    struct Row {
      const char* words;
      const char* count;
      const char* price;
      const char* day;
    };
    const Row rows[] = {
        {"apple banana", "5", "1.5", "1/2/2020"},   // 0
        {"banana cherry", "3", "2.5", "3/4/2021"},  // 1
        {"cherry", "7", "2.75", "5/6/2020"},        // 2
        {"date", "-2", "-1", "12/31/2019"},         // 3
        {"elder", "5", "2.5", "1/1/2021"},          // 4
        {"", "10", "", ""},                         // 5
    };
    for (const Row& r : rows) {
      std::string body = r.words;
      if (*r.count) body += " " + In(count, r.count);
      if (*r.price) body += " " + In(price, r.price);
      if (*r.day) body += " " + In(day, r.day);
      Add(body);
    }
    Index();
  }
};

// One value each, found and not found; nothing found is no error.
TEST_F(ValueLeaves, SingleValues) {
  EXPECT_EQ(Text(text, "banana"), (Ids{0, 1}));
  EXPECT_EQ(Text(text, "Cherry"), (Ids{1, 2}));
  EXPECT_EQ(Text(text, "fig"), Ids{});
  EXPECT_EQ(Text(note, "banana"), Ids{});
  EXPECT_EQ(Long(count, 5), (Ids{0, 4}));
  EXPECT_EQ(Long(count, -2), (Ids{3}));
  EXPECT_EQ(Long(count, 6), Ids{});
  EXPECT_EQ(Long(text, 5), Ids{});
  EXPECT_EQ(Double(price, 2.5), (Ids{1, 4}));
  EXPECT_EQ(Double(price, 2.75), (Ids{2}));
  EXPECT_EQ(Double(price, 2.6), Ids{});
  EXPECT_EQ(Long(day, Date(2020, 5, 6)), (Ids{2}));
  EXPECT_EQ(Long(day, Date(2020, 5, 7)), Ids{});
}

// Integer ranges: bounds in or out, a low bound above the high one, no
// bounds at all (the range as built), signed order.
TEST_F(ValueLeaves, IntegerRanges) {
  struct Case {
    int32_t low;
    bool lowIn;
    int32_t high;
    bool highIn;
    Ids records;
  };
  const Case cases[] = {
      {5, true, 7, true, {0, 2, 4}},
      {5, false, 7, true, {2}},
      {5, true, 7, false, {0, 4}},
      {5, false, 7, false, {}},
      {4, false, 6, false, {0, 4}},
      {7, true, 5, true, {}},
      {INT32_MIN, true, INT32_MAX, true, {0, 1, 2, 3, 4, 5}},
      {-5, true, 3, true, {1, 3}},
      {-2, false, 0, true, {}},
      {11, true, INT32_MAX, true, {}},
  };
  for (const Case& k : cases) {
    SCOPED_TRACE(testing::Message()
                 << (k.lowIn ? "[" : "(") << k.low << ", " << k.high << (k.highIn ? "]" : ")"));
    EXPECT_EQ(LongRange(count, k.low, k.lowIn, k.high, k.highIn), k.records);
  }
  // Dates are integers: the year 2020.
  EXPECT_EQ(LongRange(day, Date(2020, 1, 1), true, Date(2020, 12, 31), true), (Ids{0, 2}));
}

TEST_F(ValueLeaves, RealRanges) {
  struct Case {
    double low;
    bool lowIn;
    double high;
    bool highIn;
    Ids records;
  };
  const Case cases[] = {
      {1.5, true, 2.5, true, {0, 1, 4}},
      {1.5, false, 2.5, true, {1, 4}},
      {1.5, false, 2.5, false, {}},
      {2.5, true, 1.5, true, {}},
      {-1.7976931348623e+308, true, 1.7976931348623e+308, true, {0, 1, 2, 3, 4}},
      {-1.5, true, 0, true, {3}},
  };
  for (const Case& k : cases) {
    SCOPED_TRACE(testing::Message()
                 << (k.lowIn ? "[" : "(") << k.low << ", " << k.high << (k.highIn ? "]" : ")"));
    EXPECT_EQ(DoubleRange(k.low, k.lowIn, k.high, k.highIn), k.records);
  }
}

// Text ranges compare sort keys; with neither bound every record that has a
// word in the field.
TEST_F(ValueLeaves, TextRanges) {
  struct Case {
    const char* low;
    bool lowIn;
    const char* high;
    bool highIn;
    Ids records;
  };
  const Case cases[] = {
      {nullptr, true, nullptr, true, {0, 1, 2, 3, 4}},
      {"banana", true, "cherry", true, {0, 1, 2}},
      {"banana", false, "cherry", true, {1, 2}},
      {"banana", false, "cherry", false, {}},
      {"banana", true, "cherry", false, {0, 1}},
      {"b", true, "c", true, {0, 1}},
      {"cherry", true, "banana", true, {}},
      {"d", true, nullptr, true, {3, 4}},
      {nullptr, true, "apple", true, {0}},
      {nullptr, true, "apple", false, {}},
  };
  for (const Case& k : cases) {
    SCOPED_TRACE(testing::Message() << (k.lowIn ? "[" : "(") << (k.low ? k.low : "-") << ", "
                                    << (k.high ? k.high : "-") << (k.highIn ? "]" : ")"));
    EXPECT_EQ(TextRange(text, k.low, k.lowIn, k.high, k.highIn), k.records);
  }
  EXPECT_EQ(TextRange(note, nullptr, true, nullptr, true), Ids{});
}

// Number patterns: the fixed digits under the mask; a mask of 0 takes every
// value between the bounds.
TEST_F(ValueLeaves, IntegerPatterns) {
  EXPECT_EQ(LongWild(count, 0, 0, 3, 7), (Ids{0, 1, 2, 4}));
  EXPECT_EQ(LongWild(count, 0, 0, -100, 100), (Ids{0, 1, 2, 3, 4, 5}));
  EXPECT_EQ(LongWild(count, 0, 0, 8, 9), Ids{});
  // Any day of 2020; any day of any January.
  EXPECT_EQ(LongWild(day, 2020 << 16, 0x7FFF0000, Date(2020, 0, 0), Date(2020, 255, 255)),
            (Ids{0, 2}));
  EXPECT_EQ(LongWild(day, 1 << 8, 0xFF00, 0, 0x7FFFFFFF), (Ids{0, 4}));
}

// Each leaf evaluation that goes to the items counts once.
TEST_F(ValueLeaves, LookupsAreCounted) {
  const uint32_t before = CQueryTreeNode::TermLookups();
  Text(text, "banana");
  Long(count, 6);
  LongRange(count, 1, true, 2, true);
  Wild(text, "b*");
  Wild(note, "*");
  EXPECT_EQ(CQueryTreeNode::TermLookups() - before, 5u);
}

// A lone asterisk stands for the field: every record that holds it, except
// where only frequencies are wanted (below a rank node, outside any word
// proximity), where no set results.
TEST_F(TermLeaves, LoneAsterisk) {
  const int a = Add("one " + In(note, "two"));
  Add("three");
  const int c = Add(In(note, "four five"));
  Index();
  struct Case {
    uint16_t flags;
    Ids records;
  };
  const Case cases[] = {
      {0, {a, c}},
      {QNF_OFFSETS, {a, c}},
      {QNF_FREQUENCIES | QNF_OFFSETS, {a, c}},
      {QNF_FREQUENCIES, {-99}},
  };
  for (const Case& k : cases) {
    SCOPED_TRACE(k.flags);
    EXPECT_EQ(Wild(note, "*", k.flags), k.records);
  }
  EXPECT_EQ(Wild(empty, "*"), Ids{});
}

// A pattern matching 200 words is united in four batches (64, 64, 64 and
// 8 sets, each with the running result); the walk stops at the last key
// the pattern can match.
TEST_F(TermLeaves, WideWildcardsUniteInBatches) {
  // Words "kaa" .. "khr" (200 of them), ten to a record, between words
  // that sort before and after them.
  std::vector<std::string> words;
  for (int i = 0; i < 200; ++i) {
    words.push_back(std::string("k") + static_cast<char>('a' + i / 26) +
                    static_cast<char>('a' + i % 26));
  }
  for (int r = 0; r < 20; ++r) {
    std::string body = "jade";
    for (int i = 0; i < 10; ++i) body += " " + words[r * 10 + i];
    Add(body + " lime");
  }
  Add("jade lime");
  Index();
  Ids first20;
  for (int r = 0; r < 20; ++r) first20.push_back(r);

  const uint32_t before = CQueryTreeNode::TermUnions();
  EXPECT_EQ(Wild(text, "k*"), first20);
  EXPECT_EQ(CQueryTreeNode::TermUnions() - before, 4u);

  // 64 words: one batch; one word: one batch; nothing: no union at all.
  const uint32_t again = CQueryTreeNode::TermUnions();
  EXPECT_EQ(Wild(text, "k?"), Ids{});
  EXPECT_EQ(CQueryTreeNode::TermUnions() - again, 0u);
  EXPECT_EQ(Wild(text, "kb?"), (Ids{2, 3, 4, 5}));
  EXPECT_EQ(CQueryTreeNode::TermUnions() - again, 1u);
}

// The sub-sets a pattern's union brings along are the ones its node asks for.
TEST_F(TermLeaves, PatternSetsKeepWhatTheNodeAsksFor) {
  Add("red reed");
  Add("reed rod red red");
  Index();
  struct Case {
    uint16_t flags;
    bool frequencies;
    bool offsets;
  };
  const Case cases[] = {
      {0, false, false},
      {QNF_FREQUENCIES, true, false},
      {QNF_OFFSETS, false, true},
      {QNF_FREQUENCIES | QNF_OFFSETS, true, true},
  };
  for (const Case& k : cases) {
    SCOPED_TRACE(k.flags);
    auto node = WildNode(text, "re*", k.flags);
    node->GetWildTermSet(corpus);
    CSmartSet* set = node->m_pHitSet;
    ASSERT_NE(set, nullptr);
    EXPECT_EQ(set->FrequencyStream() != nullptr, k.frequencies);
    EXPECT_EQ(set->OffsetStream() != nullptr, k.offsets);
    ASSERT_TRUE(set->Reset());
    ASSERT_TRUE(set->Advance());
    set->SyncSets();
    if (k.frequencies) {
      uint16_t f = 0;
      set->GetFreq(&f);
      EXPECT_EQ(f, 3);  // reed, red, red
    }
    if (k.offsets) {
      std::vector<uint32_t> offsets;
      set->CurrentOffsets(&offsets);
      EXPECT_EQ(offsets, (std::vector<uint32_t>{1, 3, 4}));
    }
  }
}

// Values of a language module's type: the items written as an index update
// of such a module writes them.
class UserLeaves : public TermLeaves {
 protected:
  void SetUp() override {
    TermLeaves::SetUp();
    for (int i = 0; i < 5; ++i) Add("record");
    Index();
    // Values "b" (records 0, 2), "bb" (1), "c" (3), "d" (2, 4).
    AddValue("b", {0, 2});
    AddValue("bb", {1});
    AddValue("c", {3});
    AddValue("d", {2, 4});
  }
  void AddValue(const std::string& value, const std::vector<int>& records) {
    CTransaction* changes = corpus->GetChangesTransaction();
    Set set;
    set.InitNew(changes);
    for (int r : records) set.Write(&tumblers[r]);
    set.WriteFlush();
    set.setRelease(0);
    CBUserTerm term(changes);
    term.Construct(changes, SCrpID(note), reinterpret_cast<const unsigned char*>(value.data()),
                   static_cast<unsigned>(value.size()));
    term.m_hSet = set.getHandle();
    term.m_count = static_cast<uint32_t>(records.size());
    term.Update(2);
  }
  Ids User(const std::string& value) {
    auto node = Leaf<CQueryUserNode>(note);
    std::memcpy(node->m_abValue, value.data(), value.size());
    node->m_cbValue = static_cast<uint16_t>(value.size());
    node->GetUserTermSet(corpus);
    return Take(node.get());
  }
  // A null bound is missing.
  Ids UserRange(const char* low, bool lowIn, const char* high, bool highIn) {
    auto node = Leaf<CQueryUserRangeNode>(note);
    if (low) {
      std::memcpy(node->m_abLow, low, std::strlen(low));
      node->m_cbLow = static_cast<uint16_t>(std::strlen(low));
    }
    if (high) {
      std::memcpy(node->m_abHigh, high, std::strlen(high));
      node->m_cbHigh = static_cast<uint16_t>(std::strlen(high));
    }
    node->m_bLowInclusive = lowIn;
    node->m_bHighInclusive = highIn;
    node->GetUserRangeSet(corpus);
    return Take(node.get());
  }
};

TEST_F(UserLeaves, ValuesAndRanges) {
  EXPECT_EQ(User("b"), (Ids{0, 2}));
  EXPECT_EQ(User("bb"), (Ids{1}));
  EXPECT_EQ(User("e"), Ids{});
  struct Case {
    const char* low;
    bool lowIn;
    const char* high;
    bool highIn;
    Ids records;
  };
  const Case cases[] = {
      {nullptr, true, nullptr, true, {0, 1, 2, 3, 4}},
      {"b", true, "c", true, {0, 1, 2, 3}},
      {"b", false, "c", true, {1, 3}},
      {"b", false, "c", false, {1}},
      {"bb", true, "bb", true, {1}},
      {"c", true, "b", true, {}},
      {"ba", true, nullptr, true, {1, 2, 3, 4}},
  };
  for (const Case& k : cases) {
    SCOPED_TRACE(testing::Message() << (k.lowIn ? "[" : "(") << (k.low ? k.low : "-") << ", "
                                    << (k.high ? k.high : "-") << (k.highIn ? "]" : ")"));
    EXPECT_EQ(UserRange(k.low, k.lowIn, k.high, k.highIn), k.records);
  }
}

}  // namespace
