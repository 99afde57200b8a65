// Query text into query stacks over a fixture corpus: the language's
// operators, phrases and scopes, its quoting and cut, the parse errors
// and their texts, the header's partition, the nesting limit, the query
// map's kinds and texts, and writing a term back in query form.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "server3/engine/stubs.h"
#include "server3/service/querystack.h"
#include "server3/service/querytest.h"
#include "server3/service/serviceerrors.h"
#include "shared/exception.h"

namespace v3 {
namespace {

using v3test::ErrorText;
using v3test::Render;
using v3test::Stack;

// Builds the form in which Render shows an error node, so a table row can name an error by its
// code. The insert is the name the message quotes: E(36, "Nowhere") expects message 36 with
// Nowhere filled in. Comparing the finished text checks the code and the insert together.
std::string E(unsigned code, const char* insert = "") { return "E:" + ErrorText(code, insert); }

// One server and one sample corpus serve the whole suite, since the tests only read them. A test
// that needs another set of levels, or that breaks a connection, opens a corpus of its own on the
// same server. A failed setup leaves s_corpus null, so the tests that translate against it assert
// it first.
class QueryTranslation : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    s_server = new v3test::QueryServer;
    auto c = v3fixture::SampleCorpus(15);
    // The names with a blank, here and in the group below, let the scope tests show that a name
    // runs on to the colon or closing bracket instead of ending at its first blank.
    c->AddTypedField("Sale Price", 2);
    c->AddTypedField("Code", 3);
    c->AddGroup("Science Fiction", {{1}});
    // The id is kept because a destination scope translates the resource's name into this number,
    // and the expected stacks must contain it.
    s_intro = c->AddResource("Intro", '!', {'x'}, false);
    c->AddResource("Mark", '"', {'y'}, false);
    s_corpus = s_server->Open(*c, "QUERY.CRP");
  }
  static void TearDownTestSuite() {
    delete s_server;
    s_server = nullptr;
  }
  // Translates and renders in one step while `text` is still alive: nodes point into the caller's
  // query text, so a stack must not be read after that string is gone. The result is a plain
  // string and holds no pointer into the stack.
  std::string Translate(const std::string& text, tagCRPID* partition = nullptr) {
    // The translator writes 16 bytes through its partition argument for every query, so callers
    // that don't care about the partition still need somewhere for them to go.
    tagCRPID ignored{};
    Stack stack(SrvMgr_CreateQueryStack(s_corpus, text.c_str(), partition ? partition : &ignored));
    EXPECT_NE(stack.nodes, nullptr);
    return Render(s_corpus, stack.nodes);
  }

  // Static because the suite's setup runs once, before any test object exists.
  static v3test::QueryServer* s_server;
  static CCorpus* s_corpus;
  static uint32_t s_intro;
};
v3test::QueryServer* QueryTranslation::s_server = nullptr;
CCorpus* QueryTranslation::s_corpus = nullptr;
uint32_t QueryTranslation::s_intro = 0;

TEST_F(QueryTranslation, OperatorsPhrasesAndQuotes) {
  ASSERT_NE(s_corpus, nullptr);
  // The same length as kQueryTokenMax: 127 bytes of a word are kept and the terminating zero comes
  // on top.
  const std::string cut(127, 'w');
  // Expected stacks are in postfix order with a blank between nodes. A proximity node shows its
  // distance and, after #, the nodes it spans: "x y z"/5 has three words and two joining ands,
  // hence /5#5. Operators of one strength join from the left, and | binds before ~, which binds
  // before juxtaposition. Nodes built before a parse error stay in the stack, with the error node
  // last.
  const struct {
    std::string query;
    std::string stack;
  } cases[] = {
      {"", E(0)},
      {"  \t ", E(0)},
      {"a b", "a b &"},
      {"a & b", "a b &"},
      {"a AND b", "a b &"},
      {"a Or b", "a b |"},
      {"a | b ~ c d", "a b | c ~ d &"},
      {"a xor b | c", "a b c | ~"},
      {"^a", "a ^"},
      {"not a", "a ^"},
      {"a ^ b", "a b ^ &"},
      {"^^a", "a ^ ^"},
      {"(a | b) c", "a b | c &"},
      {"a (b ~ c)", "a b c ~ &"},
      {"(a b", "a b &"},        // the closing parenthesis may be left out
      {") a ]", "a " + E(44)},  // stray closers are passed over, then an operand is missing
      {"|", E(44)},
      {"a |", "a " + E(44)},
      {"=cat", "=cat"},
      {"<> cat", "<>cat"},
      {"<=1995 >=2 <3 >4", "<=1995 >=2 & <3 & >4 &"},
      {"a =", "a " + E(22)},
      {"\"x y z\"/5", "x y & z & /5#5"},
      {"\"x y\"", "x y & /0#3"},
      {"\"x\"", "x /0#1"},
      {"\"x y\"@3 c", "x y & @3#3 c &"},
      {"\"x y\"/32767", "x y & /32767#3"},
      {"\"x-y\"", "x any:- & y & /0#5"},  // a byte that is no word byte holds a place
      {"\"x 'y z'\"", "x y z & /0#3"},    // a quoted word inside a phrase
      {"\"x y\"@0", "x y & " + E(24)},
      {"\"x y\"/32768", "x y & " + E(24)},
      {"\"x y\"/-2", "x y & " + E(24)},
      {"\"x y\"/abc", "x y & " + E(24)},
      {"\"x y\"/1234567890", "x y & " + E(24)},  // more than 9 bytes
      {"\"x y\"/", "x y & " + E(24)},
      {"\"x y", "x y & " + E(23)},
      {"\"\"", E(22)},
      {"'a''b'", "a'b"},
      {"'ab*' ab*", "ab\\* ab* &"},  // inside quotes a wildcard byte is escaped
      {"'a b' c", "a b c &"},
      {"'and' b", "and b &"},  // a quoted operator word is a term
      {"'ab", "ab"},           // an unterminated quote runs to the end
      {"a '", "a"},            // a lone quote at the end is the end
      {"a ''", "a"},
      {"it's", "it's"},
      {std::string(200, 'w'), cut},  // a longer word is cut
      {"'" + std::string(200, '*') + "'",
       [] {
         // Each * in quotes takes two bytes, a backslash and the star, and a pair is not split by
         // the cut. Pairs are added while two more bytes fit in 127, which gives 63 pairs or 126
         // bytes and leaves the last byte unused.
         std::string escaped;
         while (escaped.size() + 2 <= 127) escaped += "\\*";
         return escaped;
       }()},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(Translate(c.query), c.stack) << c.query;
  }
}

TEST_F(QueryTranslation, ScopesOfLevelsFieldsGroupsAndBuiltInFields) {
  ASSERT_NE(s_corpus, nullptr);
  const std::string intro = std::to_string(s_intro);
  // A comma in a heading scope moves to the next deeper level, so One, Cut after Chapter puts Cut
  // on Section. After Section comes this level, and a third heading finds nothing below it, which
  // is error 40 with this name as its insert.
  const std::string deepest = v3fixture::DefaultSecurityTexts()[3];  // the first level's name
  // In these stacks h: is a heading, conv: a conversion to the level, @ the field a term is
  // searched in, and a bracketed name before an operator makes it the level form. A level scope
  // around a single operand or an exclusive-or list ends in a conversion, while its and-lists and
  // or-lists use the level operators and need none.
  const struct {
    std::string query;
    std::string stack;
  } cases[] = {
      {"[level Chapter]", "level:Chapter"},
      {"[l chapter]",
       "level:chapter"},  // a keyword may be abbreviated, a name is found without case
      {"a [LEVEL Chapter]", "a level:Chapter &"},
      {"[level Chapter: a]", "a conv:Chapter"},
      {"[level Chapter: a b]", "a b [Chapter]&"},
      {"[level Chapter: a b | c]", "a b c [Chapter]| [Chapter]&"},
      {"[level Chapter: a ~ b]", "a b [Chapter]~ conv:Chapter"},
      {"[level Chapter: a [field Year: b c]]", "a b@Year c@Year [Chapter]& [Chapter]&"},
      {"[level Chapter/One]", "h:Chapter:One"},
      {"[level Chapter/One   ]", "h:Chapter:One"},  // a heading's trailing blanks go
      {"[level Chapter/One, Cut]", "h:Chapter:One h:Section:Cut &"},
      {"[level Section/A, B]", "h:Section:A h:" + deepest + ":B &"},
      {"[level Section/A, B, C]", "h:Section:A h:" + deepest + ":B & " + E(40, deepest.c_str())},
      {"[level Chapter/One: a]", "h:Chapter:One a &"},
      {"[level Chapter/'A, B']", "h:Chapter:A, B"},
      {"[level Nowhere]", E(36, "Nowhere")},
      {"[level]", E(2)},
      {"[level Chapter", E(41)},
      {"[level Chapter/]", E(8)},
      {"[level Chapter/One x", "h:Chapter:One x " + E(42)},
      {"[level Chapter: a", "a " + E(21)},
      {"[level Chapter: )", E(21)},
      {"[headings Chapter, One]", "h:Chapter:One"},
      {"[headings Chapter/One, Cut]", "h:Chapter:One h:Section:Cut &"},
      {"[headings Chapter: a]", E(41)},
      {"[headings Chapter/One: a]", "h:Chapter:One " + E(42)},
      {"[field Year]", "field:Year"},
      {"[f Year:]", "field:Year"},
      {"[field Year: 1995]", "1995@Year"},
      {"[field Year: =1995 | 2001]", "=1995@Year 2001@Year |"},
      {"[field Sale Price: 3]", "3@Sale Price"},  // names hold blanks
      {"[field Nope]", E(37, "Nope")},
      {"[field]", E(3)},
      {"[field Year/", E(19)},
      {"[field Year: 1995", "1995@Year " + E(21)},
      {"[name Price: 2.5]", "2.5@Price"},
      {"[n Code]", "field:Code"},  // "n" abbreviates name before notes
      {"[name Nope: x]", E(38, "Nope")},
      {"[name]", E(4)},
      {"[notes]", "field:notes"},
      {"[notes:]", "field:notes"},
      {"[notes: a b]", "a@notes b@notes &"},
      {"[notes a]", "a@notes"},
      {"[popups x]", "x@popups"},
      {"[notes a", "a@notes " + E(21)},
      {"[group Editors]", "group:Editors"},
      {"[group Science Fiction: a]", "group:Science Fiction a &"},
      {"[group Editors:]", "group:Editors"},
      {"[level Chapter: [group Editors: a]]", "group:Editors a [Chapter]& conv:Chapter"},
      {"[group]", E(5)},
      {"[group Editors/", E(19)},
      {"[destination Intro]", intro + "@destination"},
      {"[d: Intro] b", intro + "@destination b &"},
      {"[destination Nope]", "0@destination"},
      {"[destination]", "field:destination"},
      {"[destination: /", E(6)},
      {"[bookmark /", E(7)},
      {"a []", "a " + E(43)},
      {"a [bogus x]", "a " + E(43)},
      {"[", E(45)},
      {"[]", E(45)},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(Translate(c.query), c.stack) << c.query;
  }
}

TEST_F(QueryTranslation, AHeaderNamesThePartitionAndEmitsNoNode) {
  ASSERT_NE(s_corpus, nullptr);
  // The level column is the id expected in the partition. It stays 0 when there is no header and
  // also when the header fails, so an error can't leave half an answer behind.
  const struct {
    const char* query;
    uint32_t level;
    std::string stack;
  } cases[] = {
      {"[partition Chapter] a", v3fixture::kSampleChapter, "a"},
      {"[p Section]a b", v3fixture::kSampleSection, "a b &"},
      {"[partition Chapter]", v3fixture::kSampleChapter, E(0)},
      {"[level Chapter] a", 0, "level:Chapter a &"},  // another keyword belongs to the query
      {"a [partition Chapter]", 0, "a " + E(43)},     // only a leading bracket is a header
      {"[partition Nowhere] a", 0, E(36, "Nowhere")},
      {"[partition] a", 0, E(2)},
      {"[partition Chapter a", 0, E(36, "Chapter a")},
  };
  for (const auto& c : cases) {
    tagCRPID partition;
    // Filled with a non-zero pattern first, so that the zeros checked below must have been written
    // by the translator and can't be left over from initialisation.
    std::memset(&partition, 0xEE, sizeof partition);
    EXPECT_EQ(Translate(c.query, &partition), c.stack) << c.query;
    EXPECT_EQ(partition.part[0], c.level) << c.query;
    // The or of the three parts is zero only if each of them is, which covers the 12 bytes after
    // the level id.
    EXPECT_EQ(partition.part[1] | partition.part[2] | partition.part[3], 0u) << c.query;
  }
}

TEST_F(QueryTranslation, NestingIsLimitedBeforeTheStackRunsOut) {
  ASSERT_NE(s_corpus, nullptr);
  // Repeats the opener n times and closes none. For parentheses that is valid, as closers may be
  // left out. An unclosed field or level scope would be an error of its own, so those rows also
  // show that the nesting error is the one reported.
  const auto nested = [](const std::string& open, const std::string& inner, size_t n) {
    std::string q;
    for (size_t i = 0; i < n; ++i) q += open;
    return q + inner;
  };
  EXPECT_EQ(Translate(nested("(", "a", 60)), "a");
  EXPECT_EQ(Translate(nested("^", "a", 3)), "a ^ ^ ^");
  // 60 parentheses pass above and 70 level scopes fail here, so the limit is reached somewhere
  // between for these forms. The 100000 rows stand for input that would exhaust the program's
  // stack if each opener cost a nested call.
  for (const std::string& deep :
       {nested("(", "a", 100000), nested("^", "a", 100000), nested("[field Year: ", "a", 100000),
        nested("[l Chapter: ", "a", 70)}) {
    // Only the text from the last error on is compared, whatever nodes were built ahead of it. A
    // stack without an error makes substr throw, which gtest reports as a failure.
    const std::string stack = Translate(deep);
    EXPECT_EQ(stack.substr(stack.rfind("E:")), E(47)) << deep.substr(0, 40);
  }
}

TEST_F(QueryTranslation, ALevelOfIdZeroScopesOnlyAQuery) {
  ASSERT_NE(s_corpus, nullptr);
  auto c = v3fixture::SampleCorpus(15);
  // Id 0 needs a corpus of its own. The rows show that such a level can't stand alone as an
  // operand, which gives error 39, but can still scope a query and end in a conversion.
  c->AddLevel({4}, 0, "Zero");
  CCorpus* corpus = s_server->Open(*c, "ZERO.CRP");
  ASSERT_NE(corpus, nullptr);
  const struct {
    const char* query;
    std::string stack;
  } cases[] = {
      {"[level Zero]", E(39, "Zero")},
      {"a [l zero]", "a " + E(39, "Zero")},  // the insert is the level's own name
      {"[level Zero: a]", "a conv:Zero"},
  };
  for (const auto& c : cases) {
    tagCRPID partition{};
    Stack stack(SrvMgr_CreateQueryStack(corpus, c.query, &partition));
    EXPECT_EQ(Render(corpus, stack.nodes), c.stack) << c.query;
  }
}

TEST_F(QueryTranslation, APhraseTooLongForItsNodeCountKeepsEveryWord) {
  ASSERT_NE(s_corpus, nullptr);
  // The chain's node count has 16 bits: a longer chain says the most it
  // can, and every word is still joined to the phrase.
  const struct {
    size_t words;
    // A phrase of n words has 2n - 1 nodes. 32768 words give 65535, the largest count that fits;
    // 65536 give 131071, whose low 16 bits happen to be 65535 too; 65537 give 131073, whose low 16
    // bits are 1. Only the last row tells a count held at its maximum from one that wraps.
    uint32_t chain;
  } cases[] = {{32768, 65535}, {65536, 65535}, {65537, 65535}};
  for (const auto& c : cases) {
    std::string query = "\"";
    for (size_t i = 0; i < c.words; ++i) query += "a ";
    query += "\"/2";
    tagCRPID partition{};
    Stack stack(SrvMgr_CreateQueryStack(s_corpus, query.c_str(), &partition));
    size_t terms = 0, ands = 0;
    const tagQUERYNODE* last = nullptr;
    for (const tagQUERYNODE* n = stack.nodes; n; n = n->next) {
      terms += n->op == QN_TERM;
      ands += n->op == QN_AND;
      last = n;
    }
    ASSERT_NE(last, nullptr);
    EXPECT_EQ(terms, c.words) << c.words;
    // Joining n words pairwise takes n - 1 ands, so a word dropped from the chain or left unjoined
    // would show here.
    EXPECT_EQ(ands, c.words - 1) << c.words;
    EXPECT_EQ(last->op, QN_PROX_ORDERED) << c.words;
    // The distance 2 sits in the low half and the node count in the high half, giving 0xFFFF0002.
    // `chain` is unsigned, so the shift into the top bit is well defined.
    EXPECT_EQ(last->value, 2u | c.chain << 16) << c.words;
  }
}

TEST_F(QueryTranslation, NodesCarryTheirTokenAndOwnOnlyTheirTexts) {
  ASSERT_NE(s_corpus, nullptr);
  const char* query = "'a''b' [level Chapter] [group Editors]";
  tagCRPID partition{};
  Stack stack(SrvMgr_CreateQueryStack(s_corpus, query, &partition));
  const tagQUERYNODE* n = stack.nodes;
  ASSERT_NE(n, nullptr);
  EXPECT_EQ(n->op, QN_TERM);
  // A term outside any field scope carries the id of field 0.
  EXPECT_EQ(n->value, s_corpus->FieldId(0));
  EXPECT_STREQ(n->text, "a'b");
  // Three characters and the terminating zero. The token itself is 6 bytes long, because it still
  // has the outer quotes and the doubled inner one.
  EXPECT_EQ(n->textLength, 4);
  EXPECT_EQ(n->count, 0xFFFFFFFFu);
  // Compares addresses, not characters: the token must lie in the caller's own buffer, here at its
  // very start.
  EXPECT_EQ(n->source, query);
  EXPECT_EQ(n->sourceLength, 6);
  n = n->next;
  ASSERT_NE(n, nullptr);
  EXPECT_EQ(n->op, QN_LEVEL);
  EXPECT_EQ(n->value, v3fixture::kSampleChapter);
  EXPECT_EQ(n->text, query);  // kinds without a text of their own point at the query
  EXPECT_EQ(n->textLength, 0);
  // A level node records no token, so its source is the start of the query with length 0.
  EXPECT_EQ(n->source, query);
  EXPECT_EQ(n->sourceLength, 0);
  n = n->next;
  ASSERT_NE(n, nullptr);
  EXPECT_EQ(n->op, QN_AND);
  EXPECT_EQ(n->text, query);
  n = n->next;
  ASSERT_NE(n, nullptr);
  EXPECT_EQ(n->op, QN_GROUP);
  EXPECT_STREQ(n->text, "Editors");
  EXPECT_STREQ(n->name, "Editors");
  EXPECT_EQ(n->textLength, 8);
  // The second and joins the group to the result of the first one: the word, the level, and, the
  // group, and. Nothing follows it.
  EXPECT_EQ(n->next->op, QN_AND);
  EXPECT_EQ(n->next->next, nullptr);

  for (uint16_t op : {QN_ERROR, QN_TERM, QN_EQ, QN_GE, QN_GROUP, QN_ANY, QN_HEADING})
    EXPECT_TRUE(QueryNodeOwnsText(op)) << op;
  // The texts of these kinds point at the caller's query, as the level node above shows. Reporting
  // one as owned would make the destroy call free memory that isn't on the library's heap.
  for (uint16_t op : {QN_AND, QN_NOT, QN_PROX_ORDERED, QN_LEVEL, QN_FIELD, QN_LEVEL_CONVERT})
    EXPECT_FALSE(QueryNodeOwnsText(op)) << op;
  EXPECT_EQ(SrvMgr_DestroyQueryStack(nullptr), 0);
}

TEST_F(QueryTranslation, AnEngineFailureRaisesAndFreesTheNodesBuilt) {
  ASSERT_NE(s_corpus, nullptr);
  // A second connection whose handle is closed under the translator.
  auto c = v3fixture::SampleCorpus(15);
  CCorpus* corpus = s_server->Open(*c, "CLOSED.CRP");
  ASSERT_NE(corpus, nullptr);
  // The handle is closed directly in the engine while the CCorpus object lives on, so the
  // translator's next engine call on it fails. The shared corpus can't be used here, as later
  // tests still need its connection.
  ASSERT_EQ(AECORPUSCLOSE(corpus->Connection()), 0);
  tagCRPID partition{};
  try {
    // The level name comes after two words so that the failure can strike with nodes already
    // built. When the call raises, no pointer reaches the caller, so the translator has to free
    // those nodes itself.
    SrvMgr_DestroyQueryStack(SrvMgr_CreateQueryStack(corpus, "a b [level Chapter]", &partition));
    ADD_FAILURE() << "no exception";
  } catch (const CException& e) {
    EXPECT_EQ(e.GetType(), 1);
    EXPECT_NE(std::string(e.GetMessage()).find("not an open handle"), std::string::npos)
        << e.GetMessage();
  }
}

// One callback call as recorded by Map. The node's count is left out because the callback checks
// it on the spot.
struct MapEntry {
  uint16_t kind;
  uint32_t arity;
  std::string text;
  bool operator==(const MapEntry&) const = default;
};
// Lets gtest print the entries of a failed comparison in readable form instead of as raw bytes.
std::ostream& operator<<(std::ostream& out, const MapEntry& e) {
  return out << "{" << e.kind << "," << e.arity << ",\"" << e.text << "\"}";
}

// Translates `query` and records what the map reports. With `stopAfter` at 2 the countdown reaches
// 0 on the second call, which ends the walk after two entries. The default -1 only moves further
// from 0, so the whole stack is walked.
std::vector<MapEntry> Map(CCorpus* corpus, const std::string& query, int stopAfter = -1) {
  tagCRPID partition{};
  Stack stack(SrvMgr_CreateQueryStack(corpus, query.c_str(), &partition));
  struct Seen {
    std::vector<MapEntry> entries;
    int left;
  } seen{{}, stopAfter};
  // The lambda captures nothing, as it must convert to a plain function pointer; its state travels
  // through the client data instead.
  SrvMgr_EnumQueryMap(
      corpus, stack.nodes,
      [](intptr_t data, uint16_t kind, uint32_t arity, const char* text,
         uint32_t count) -> uint16_t {
        auto* s = reinterpret_cast<Seen*>(data);
        // No engine evaluation has run on this stack, so each node still has the -1 that the
        // translator put there.
        EXPECT_EQ(count, 0xFFFFFFFFu);
        // The text is copied at once, so the entries don't depend on how long the callback's
        // buffer lives. The entry is stored before the stop test, so the node that ends the walk
        // is recorded too.
        s->entries.push_back({kind, arity, text});
        return --s->left == 0 ? 0 : 1;
      },
      reinterpret_cast<intptr_t>(&seen));
  return seen.entries;
}

TEST_F(QueryTranslation, TheQueryMapNamesEveryNodeAsWritten) {
  ASSERT_NE(s_corpus, nullptr);
  const std::string longWord(200, 'q');
  // Each row lists kind, arity and text. The texts follow the query as written, not the cleaned
  // node: 'a''b' keeps its quotes, and the heading One keeps the trailing blank that its node
  // loses. A phrase without a distance is reported as a lone quote mark.
  const struct {
    std::string query;
    std::vector<MapEntry> map;
  } cases[] = {
      {"a b", {{1, 0, "a"}, {1, 0, "b"}, {2, 2, "&"}}},
      {"a | b ~ c d",
       {{1, 0, "a"}, {1, 0, "b"}, {2, 2, "|"}, {1, 0, "c"}, {2, 2, "~"}, {1, 0, "d"}, {2, 2, "&"}}},
      {"^a", {{1, 0, "a"}, {2, 1, "^"}}},
      {"\"x y z\"/5",
       {{1, 0, "x"}, {1, 0, "y"}, {2, 2, "&"}, {1, 0, "z"}, {2, 2, "&"}, {2, 1, "/5"}}},
      {"\"x-y\"@2",
       {{1, 0, "x"}, {1, 0, "-"}, {2, 2, "&"}, {1, 0, "y"}, {2, 2, "&"}, {2, 1, "@2"}}},
      {"\"x\"", {{1, 0, "x"}, {2, 1, "\""}}},
      {"\"x y", {{1, 0, "x"}, {1, 0, "y"}, {2, 2, "&"}, {0, 0, ErrorText(23)}}},
      {"\"x y\"@0", {{1, 0, "x"}, {1, 0, "y"}, {2, 2, "&"}, {0, 0, ErrorText(24)}}},
      {"'a''b'", {{1, 0, "'a''b'"}}},  // the token as written
      {longWord, {{1, 0, std::string(127, 'q')}}},
      {"<=cat", {{1, 0, "<=cat"}}},
      {"[field Year: 1995 <>2]", {{1, 0, "[Year:1995]"}, {1, 0, "[Year:<>2]"}, {2, 2, "&"}}},
      {"[level Chapter]", {{1, 0, "[Chapter]"}}},
      {"[level Chapter: a]", {{1, 0, "a"}, {2, 1, "[Chapter]"}}},
      {"[level Chapter: a b | c]",
       {{1, 0, "a"}, {1, 0, "b"}, {1, 0, "c"}, {2, 2, "[Chapter]|"}, {2, 2, "[Chapter]&"}}},
      {"[level Chapter: a ~ b]",
       {{1, 0, "a"}, {1, 0, "b"}, {2, 2, "[Chapter]~"}, {2, 1, "[Chapter]"}}},
      {"[level Chapter/One , Cut ]", {{1, 0, "[One ]"}, {1, 0, "[Cut ]"}, {2, 2, "&"}}},
      {"[group Editors] [field Year]", {{1, 0, "[Editors]"}, {1, 0, "[Year]"}, {2, 2, "&"}}},
      {"", {{0, 0, ErrorText(0)}}},
      {"[level Nowhere]", {{0, 0, ErrorText(36, "Nowhere")}}},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(Map(s_corpus, c.query), c.map) << c.query;
  }
  // The walk stops at the first answer 0.
  EXPECT_EQ(Map(s_corpus, "a b c", 2), (std::vector<MapEntry>{{1, 0, "a"}, {1, 0, "b"}}));
  SrvMgr_EnumQueryMap(s_corpus, nullptr, nullptr, 0);  // nothing to walk, nobody to call
}

TEST_F(QueryTranslation, TermsAreQuotedWhereTheLanguageWouldReadThemOtherwise) {
  // A quote inside a word is harmless and stays as it is, but a leading one would open a quoted
  // word. Once quotes are put around a term, each quote in it is doubled, so a forced it's becomes
  // 'it''s'.
  const struct {
    const char* term;
    bool force;
    const char* written;
  } cases[] = {
      {"cat", false, "cat"},
      {"cat", true, "'cat'"},
      {"it's", false, "it's"},
      {"it's", true, "'it''s'"},
      {"'x", false, "'''x'"},  // a leading quote would start a quoted
                               // word
      {"a b", false, "'a b'"},
      {"ab*", false, "'ab*'"},
      {"a:b", false, "'a:b'"},
      {"a&b", false, "'a&b'"},
      {"a\"b", false, "'a\"b'"},
      {"[x]", false, "'[x]'"},
      {"", true, "''"},
  };
  for (const auto& c : cases) {
    char out[32];
    QuoteQueryTerm(c.term, out, sizeof out, c.force);
    EXPECT_STREQ(out, c.written) << c.term;
  }
  // Exactly enough for four characters and the terminating zero, so abcd just fits.
  char small[5];
  QuoteQueryTerm("abcd", small, sizeof small, false);
  EXPECT_STREQ(small, "abcd");
  // Both need 6 bytes, one more than there is: abcde has five characters and a zero, and abc gains
  // two quotes when forced. The second shows that the added quotes count against the size.
  for (const auto& [term, force] : {std::pair{"abcde", false}, std::pair{"abc", true}}) {
    try {
      QuoteQueryTerm(term, small, sizeof small, force);
      ADD_FAILURE() << term << " fits";
    } catch (const CException& e) {
      EXPECT_EQ(e.GetType(), 1);
      // The position tells this raise apart from others that share the type.
      EXPECT_EQ(e.GetPosition(), kPlaceQueryQuote);
    }
  }
}

}  // namespace
}  // namespace v3
