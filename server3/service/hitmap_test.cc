/*
 * Checks hit maps, excerpt maps and the word rules beneath them against expected positions worked
 * out by hand. Small builder functions fill a hit list on the corpus heap, HitMap turns it and a
 * piece of content into toggles, and parameterized tables compare the result. Excerpt cases begin
 * from hand-written hits, so they don't depend on word matching. The failure test feeds
 * unterminated content to both map functions, and the last test passes a real map through the
 * converter to show that both count positions alike.
 */
#include "server3/service/hitmap.h"

#include <gtest/gtest.h>

#include <functional>
#include <ostream>
#include <string>
#include <vector>

#include "server3/service/aifconvert_testutil.h"
#include "server3/service/serviceerrors.h"
#include "shared/testing/raises.h"

namespace {

using namespace aiftest;
using Positions = std::vector<uint32_t>;

// Fields of the test corpus: 201 a text field, 300 an integer field, 301 a
// decimal field, 302 an integer field the engine cannot parse for.
void Prepare(CTestCorpus& corpus) {
  corpus.SetField(201, 1);
  corpus.SetField(300, 2, 2);
  corpus.SetField(301, 3, v3::kHitKindDecimal);
  // Passes no third argument, unlike 300 and 301; this is the field whose value can't be read in
  // the Values cases.
  corpus.SetField(302, 2);
}

using Build = std::function<void(tagHEAP*, v3::tagHITNODE**)>;

// A word test of the main text field.
Build Term(uint16_t op, std::string text, uint32_t field = kText) {
  // Captures by value because the builder runs long after Term has returned: the case tables are
  // built first and HitMap calls the builders later. The same holds for the other builders.
  return [=](tagHEAP* heap, v3::tagHITNODE** list) {
    // Reuses the field's node if an earlier builder made one, so a term and a phrase on the same
    // field sit in one node. The union case under Phrases depends on this.
    v3::tagHITNODE* node = v3::SrvMgr_FindHitNode(*list, field);
    if (!node) node = v3::SrvMgr_AddHitNode(heap, list, field, v3::kHitKindWords);
    v3::SrvMgr_AddHitTerm(heap, node, op, text.c_str());
  };
}

// Adds a node of its own on each call without looking for an existing one, so two values for one
// field would give two nodes. `integer` or `decimal` is the operand that counts, depending on
// `kind`; the decimal case passes 0 and 2.5.
Build Value(uint32_t field, uint16_t kind, uint16_t op, int32_t integer, double decimal = 0) {
  return [=](tagHEAP* heap, v3::tagHITNODE** list) {
    v3::tagHITNODE* node = v3::SrvMgr_AddHitNode(heap, list, field, kind);
    v3::SrvMgr_AddHitValue(heap, node, op, integer, decimal);
  };
}

// Builds a node with neither tests nor phrases, so a hit can come only from the presence flag.
Build Presence(uint32_t field) {
  return [=](tagHEAP* heap, v3::tagHITNODE** list) {
    v3::tagHITNODE* node = v3::SrvMgr_AddHitNode(heap, list, field, 2);
    node->presence = 1;
  };
}

// A phrase of words ('~' before a word: it may begin inside a word).
Build Phrase(uint16_t window, std::vector<std::string> words, uint32_t field = kText) {
  return [=](tagHEAP* heap, v3::tagHITNODE** list) {
    v3::tagHITNODE* node = v3::SrvMgr_FindHitNode(*list, field);
    if (!node) node = v3::SrvMgr_AddHitNode(heap, list, field, v3::kHitKindWords);
    v3::tagHITPHRASE* phrase = v3::SrvMgr_AddHitPhrase(heap, node, window);
    for (const std::string& w : words) {
      // The marker is stripped before the word is stored: "~at" becomes "at" with kHitAnyPlace,
      // while "big" stays whole with kHitEqual. The empty check comes first so that an empty word
      // is never indexed for its marker.
      const bool any = !w.empty() && w[0] == '~';
      v3::SrvMgr_AddHitPhraseWord(heap, phrase, any ? v3::kHitAnyPlace : v3::kHitEqual,
                                  w.c_str() + (any ? 1 : 0));
    }
  };
}

// An aggregate filled in member order by the tables below. Empty `toggles` means that no map at
// all is expected, not merely a map without entries.
struct HitCase {
  const char* name;
  std::vector<Build> hits;
  Bytes content;
  Positions toggles;
};

// GoogleTest finds this overload by argument-dependent lookup, so it must stay in the namespace of
// HitCase. Without it a failing case would be shown as a dump of the object's bytes.
void PrintTo(const HitCase& c, std::ostream* os) { *os << c.name; }

// Runs the builders in order on one list, creates the map, copies its positions out and frees both
// lists before returning, so callers hold only plain numbers.
Positions HitMap(CTestCorpus& corpus, const std::vector<Build>& builds, const Bytes& content) {
  v3::tagHITNODE* hits = nullptr;
  for (const Build& b : builds) b(corpus.Heap(), &hits);
  CContent buffers(content, 5);
  // Starts as a bogus non-null pointer, so the null check below passes only if SrvMgr_CreateHitMap
  // itself writes null for a record without hits.
  v3::tagHITMAP* map = reinterpret_cast<v3::tagHITMAP*>(1);
  v3::SrvMgr_CreateHitMap(&corpus, hits, buffers.List(), &map);
  // The qualifier is needed: the alias Positions declared above hides the helper function of the
  // same name.
  Positions out = aiftest::Positions(map);
  if (out.empty()) {
    EXPECT_EQ(map, nullptr) << "an empty map is null";
  }
  // Also reached with a null map, in the cases where nothing matched.
  v3::SrvMgr_DestroyHitMap(map);
  v3::DestroyHitList(hits);
  return out;
}

// One fixture serves the Words, Values and Phrases tables; each instantiation runs the same test
// body with its own cases.
class HitMaps : public ::testing::TestWithParam<HitCase> {};

TEST_P(HitMaps, MarkWhatTheQueryMatched) {
  const HitCase& c = GetParam();
  CTestCorpus corpus;
  Prepare(corpus);
  EXPECT_EQ(HitMap(corpus, c.hits, c.content), c.toggles) << c.name;
}

// Puts a blank before each word but the first, so with a one-letter word number i stands at
// position 2 * i. Zero words give empty content.
Bytes Words(unsigned n, const char* word) {
  Bytes out;
  for (unsigned i = 0; i < n; ++i) out = out + S(i ? " " : "") + S(word);
  return out;
}

// Opens fields 1000, 1001 and so on, and closes them in reverse order so that they nest properly.
// Each opening code takes one position, so `inside` starts at position `depth`: 130 fields put
// "in" at 130 to 132.
Bytes NestedFields(unsigned depth, const Bytes& inside) {
  Bytes out;
  for (unsigned i = 0; i < depth; ++i) out = out + Fld(0, 1000 + i);
  out = out + inside;
  // Tests before decrementing, which lets the unsigned counter reach 0 without wrapping: depth 3
  // closes 1002, 1001, 1000.
  for (unsigned i = depth; i-- > 0;) out = out + Fld(1, 1000 + i);
  return out;
}

// Ranges merge only when they touch: "cat" at 0 to 3 and a field starting at 3 give {0, 5}, while
// the blank in "cat cat" keeps 3 and 4 apart. An element inside a word takes one position for its
// code, so c, code, a, t ends at 4. A whole destination field also takes one, which puts the later
// "12" at 2. The 200-letter word is compared by its first 127 characters but marked to its real
// end. In the nesting cases field 1126 is the 128th open one, counting the main text field, and
// 1127 is the first too deep.
INSTANTIATE_TEST_SUITE_P(
    Words, HitMaps,
    ::testing::Values(
        HitCase{"no matching word: no map", {Term(v3::kHitEqual, "dog")}, S("cat cat") + End(), {}},
        HitCase{"two hits with a blank between: two ranges",
                {Term(v3::kHitEqual, "cat")},
                S("cat cat") + End(),
                {0, 3, 4, 7}},
        HitCase{"a hit that starts where the last ends extends it",
                {Term(v3::kHitEqual, "cat"), Presence(300)},
                S("cat") + Fld(0, 300) + S("1") + Fld(1, 300) + End(),
                {0, 5}},
        HitCase{"words are lower-cased", {Term(v3::kHitEqual, "cat")}, S("A CAT") + End(), {2, 5}},
        HitCase{"an apostrophe between letters belongs to the word",
                {Term(v3::kHitEqual, "don't")},
                S("don't 'don") + End(),
                {0, 5}},
        HitCase{"elements inside a word leave it whole",
                {Term(v3::kHitEqual, "cat")},
                S("c") + El(20, 1, B({1})) + S("at") + End(),
                {0, 4}},
        HitCase{"codes end a word",
                {Term(v3::kHitEqual, "ca")},
                S("ca") + B({9}) + S("t") + El(23, 1, B({1})) + End(),
                {0, 2}},
        HitCase{"a word of the field's terms hits only inside the field",
                {Term(v3::kHitEqual, "cat", 201)},
                S("cat ") + Fld(0, 201) + S("cat") + Fld(1, 201) + S(" cat") + End(),
                {5, 8}},
        HitCase{"main-text terms hit inside other fields too",
                {Term(v3::kHitEqual, "cat")},
                Fld(0, 201) + S("cat") + Fld(1, 201) + End(),
                {1, 4}},
        HitCase{"words inside a note count positions as the converter does",
                {Term(v3::kHitEqual, "cat")},
                S("a") + El(21, 10, {}) + B({1, 2, 3, 4, 0, 0, 1, 9}) + S("cat") +
                    B({11, 0, 0, 0, 0}) + S(" cat") + End(),
                {3, 6, 9, 12}},
        HitCase{"a note's text is no part of the word before it",
                {Term(v3::kHitEqual, "ab")},
                S("ab") + El(22, 4, {}) + U32(1) + B({1, 2, 3, 4, 0, 0, 0}) + S("cd") +
                    B({11, 0, 0, 0}) + End(),
                {0, 2}},
        HitCase{"destination content is no text",
                {Term(v3::kHitEqual, "12")},
                Fld(0, kDestination) + S("12") + Fld(1, kDestination) + S(" 12") + End(),
                {2, 4}},
        HitCase{"a word keeps its first 127 characters",
                {Term(v3::kHitEqual, std::string(127, 'w'))},
                S(std::string(200, 'w')) + End(),
                {0, 200}},
        // The main text field and 127 more fill the stack of open fields.
        HitCase{"the 128th open field is followed",
                {Term(v3::kHitEqual, "in", 1000 + 126)},
                NestedFields(130, S("in")) + End(),
                {130, 132}},
        HitCase{"fields past 128 open are not followed",
                {Term(v3::kHitEqual, "in", 1000 + 127)},
                NestedFields(130, S("in")) + End(),
                {}}));

// A matching field is marked from its opening code up to, but not including, its closing code: "a"
// is 0, the code 1, "42" 2 and 3, the closing code 4, hence {1, 4}. A hidden field's range leaves
// out the opening code as well, hence {1, 3}. The unreadable field holds "0" and is tested for
// equality with 0, so treating a failed read as zero would show up as a hit. Fields still open
// when the content ends are closed at the end mark's position.
INSTANTIATE_TEST_SUITE_P(
    Values, HitMaps,
    ::testing::Values(HitCase{"an integer field greater than a value",
                              {Value(300, 2, v3::kHitGreater, 10)},
                              S("a") + Fld(0, 300) + S("42") + Fld(1, 300) + S("b") + End(),
                              {1, 4}},
                      HitCase{"an integer field that fails its test",
                              {Value(300, 2, v3::kHitLess, 10)},
                              Fld(0, 300) + S("42") + Fld(1, 300) + End(),
                              {}},
                      HitCase{"a decimal field compares as floating point",
                              {Value(301, v3::kHitKindDecimal, v3::kHitGreaterEqual, 0, 2.5)},
                              Fld(0, 301) + S("2.5") + Fld(1, 301) + End(),
                              {0, 4}},
                      HitCase{"a value the engine cannot read is no hit",
                              {Value(302, 2, v3::kHitEqual, 0)},
                              Fld(0, 302) + S("0") + Fld(1, 302) + End(),
                              {}},
                      HitCase{"a value still open at the end is tested",
                              {Value(300, 2, v3::kHitEqual, 7)},
                              Fld(0, 300) + S("7") + End(),
                              {0, 2}},
                      HitCase{"a field present is a hit over its whole extent",
                              {Presence(201)},
                              S("a") + Fld(0, 201) + S("bc") + Fld(1, 201) + S("d") + End(),
                              {1, 4}},
                      HitCase{"a hidden field's presence starts one further",
                              {Presence(kHidden4)},
                              Fld(0, kHidden4) + S("bc") + Fld(1, kHidden4) + End(),
                              {1, 3}},
                      HitCase{"a field still present at the end closes there",
                              {Presence(201)},
                              Fld(0, 201) + S("bc") + End(),
                              {0, 3}}));

// The window counts words after the first one: with 3, "d" is reached in "a b c d" but not in "a b
// c e d", where it is the fourth. A failed start doesn't use up later ones: in "a b a d" the first
// "a" fails and the second, at 4, matches. Blanks between phrase words stay unmarked, so each word
// has its own pair. The 70-word phrase has a window of 100, so the limit of 64 recorded words is
// what cuts its toggles short.
INSTANTIATE_TEST_SUITE_P(
    Phrases, HitMaps,
    ::testing::Values(
        HitCase{"a phrase marks each of its words",
                {Phrase(1, {"big", "cat"})},
                S("a big cat") + End(),
                {2, 5, 6, 9}},
        HitCase{"words in order within the window",
                {Phrase(3, {"a", "d"})},
                S("a b c d") + End(),
                {0, 1, 6, 7}},
        HitCase{"words past the window", {Phrase(3, {"a", "d"})}, S("a b c e d") + End(), {}},
        HitCase{"a later start within the window still matches",
                {Phrase(1, {"a", "d"})},
                S("a b a d") + End(),
                {4, 5, 6, 7}},
        HitCase{"a phrase word must end where the word ends",
                {Phrase(1, {"big", "cat"})},
                S("big cats") + End(),
                {}},
        HitCase{"a phrase word may begin inside a word",
                {Phrase(1, {"~at"})},
                S("cat bat") + End(),
                {1, 3, 5, 7}},
        HitCase{"a phrase continues across elements whose bodies are skipped",
                {Phrase(1, {"big", "cat"})},
                S("bi") + El(20, 1, B({1})) + S("g cat") + End(),
                {0, 4, 5, 8}},
        HitCase{"a phrase of a field matches only inside it",
                {Phrase(1, {"big", "cat"}, 201)},
                S("big cat ") + Fld(0, 201) + S("big cat") + Fld(1, 201) + End(),
                {9, 12, 13, 16}},
        HitCase{"a phrase records at most 64 words",
                {Phrase(100, std::vector<std::string>(70, "w"))},
                Words(70, "w") + End(),
                [] {
                  // Word i covers 2 * i to 2 * i + 1, so the last recorded pair is 126 and 127,
                  // although the content goes on for six more words.
                  Positions p;
                  for (uint32_t i = 0; i < 64; ++i) p.insert(p.end(), {2 * i, 2 * i + 1});
                  return p;
                }()},
        HitCase{"phrase words and term hits make one union",
                {Phrase(1, {"big", "cat"}), Term(v3::kHitEqual, "cat")},
                S("big cat") + End(),
                {0, 3, 4, 7}}));

// Term operators: the record's word on the left, the test's text on the right.
TEST(HitTerms, OperatorsAndWildcards) {
  struct Case {
    uint16_t op;
    const char* term;
    bool hit;
  };
  // Reads as "cat" op term: kHitLess with "dog" hits because cat sorts before dog. Operator 999 is
  // not in the enum and must act as equality. A wildcard has to cover the whole word, so "c?"
  // misses.
  const Case cases[] = {
      {v3::kHitEqual, "cat", true},
      {v3::kHitEqual, "ca", false},
      {999, "cat", true},
      {v3::kHitLess, "dog", true},
      {v3::kHitLess, "cat", false},
      {v3::kHitLessEqual, "cat", true},
      {v3::kHitNotEqual, "cat", false},
      {v3::kHitNotEqual, "dog", true},
      {v3::kHitGreater, "bat", true},
      {v3::kHitGreater, "cat", false},
      {v3::kHitGreaterEqual, "cat", true},
      {v3::kHitGreaterEqual, "cau", false},
      {v3::kHitWildcard, "c*", true},
      {v3::kHitWildcard, "c?t", true},
      {v3::kHitWildcard, "*t", true},
      {v3::kHitWildcard, "*a*", true},
      {v3::kHitWildcard, "c?", false},
      {v3::kHitWildcard, "d*", false},
  };
  for (const Case& c : cases) {
    // Needs no Prepare, since these terms search only the main text field.
    CTestCorpus corpus;
    const Positions toggles = HitMap(corpus, {Term(c.op, c.term)}, S("cat") + End());
    EXPECT_EQ(!toggles.empty(), c.hit) << c.op << " " << c.term;
  }
}

TEST(HitTerms, WildcardPatterns) {
  struct Case {
    const char* pattern;
    const char* text;
    bool match;
  };
  // The pattern must use up the whole text. "a*c" on "abcbc" needs the star to give up its first
  // choice: stopping at the first c leaves "bc" over, so the star has to stretch to "bcb". "a*b"
  // fails on the same text because it ends in c.
  const Case cases[] = {
      {"", "", true},          {"*", "", true},        {"**", "", false},
      {"?", "", false},        {"", "a", false},       {"*", "abc", true},
      {"a*", "abc", true},     {"a*c", "abc", true},   {"a*c", "abcbc", true},
      {"a*b", "abcbc", false}, {"a*?c", "abxc", true}, {"a?c", "abc", true},
      {"a?c", "ac", false},    {"*bc", "abcbc", true}, {"a**c", "abc", true},
      {"*x*", "abc", false},   {"abc", "abcd", false}, {"abc*", "abc", true},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(v3::SrvMgr_WildcardMatch(c.pattern, c.text), c.match)
        << "'" << c.pattern << "' on '" << c.text << "'";
  }
}

// A byte belongs to a word when the class bits of the byte before meet its
// first mask, those of the byte after its fourth, or the byte before meets
// its second and the byte after its third.
TEST(HitWords, ClassAndMaskRule) {
  // Starts all zero, so a character not set up below has no class and no masks and can't make
  // anything a word byte.
  uint8_t table[v3::kAifCharTableSize] = {};
  auto slot = [&](uint8_t c) { return &table[c * v3::kAifCharTableSlot]; };
  // Byte 0 of a slot holds the class bits and bytes 1 to 4 the four masks. The three letters get
  // separate bits, so that a mask of one bit picks out exactly one of them.
  slot('a')[0] = 1;
  slot('b')[0] = 2;
  slot('c')[0] = 4;
  slot('x')[1] = 1;  // after an a
  slot('y')[4] = 2;  // before a b
  slot('z')[2] = 1;  // between an a ...
  slot('z')[3] = 4;  // ... and a c
  struct Case {
    char before, current, after;
    bool word;
  };
  // Each rule has a hit and a near miss. For z both neighbours must fit: a before and c after
  // passes, but changing either one fails. The zero neighbours around x meet no mask because slot
  // 0 is empty.
  const Case cases[] = {
      {'a', 'x', 'c', true}, {'b', 'x', 'c', false}, {'c', 'y', 'b', true},  {'c', 'y', 'a', false},
      {'a', 'z', 'c', true}, {'a', 'z', 'b', false}, {'b', 'z', 'c', false}, {0, 'x', 0, false},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(v3::SrvMgr_IsWordByte(table, static_cast<uint8_t>(c.before),
                                    static_cast<uint8_t>(c.current), static_cast<uint8_t>(c.after)),
              c.word)
        << c.before << c.current << c.after;
  }
}

TEST(HitMapFailure, ContentThatEndsEarly) {
  CTestCorpus corpus;
  v3::tagHITNODE* hits = nullptr;
  Term(v3::kHitEqual, "cat")(corpus.Heap(), &hits);
  // None of these has an End(): plain text, a field left open, and an element followed by nothing.
  // The first holds matches before the content runs out, so it also shows that toggles already
  // collected are not handed out.
  for (const Bytes& content : {S("cat cat"), Fld(0, 201), El(20, 5, B({1}))}) {
    CContent buffers(content);
    v3::tagHITMAP* map = nullptr;
    const CException e =
        arbortest::Raised([&] { v3::SrvMgr_CreateHitMap(&corpus, hits, buffers.List(), &map); });
    EXPECT_EQ(e.GetType(), 1);
    EXPECT_EQ(e.GetPosition(), v3::kPlaceContentEnded);
    EXPECT_EQ(map, nullptr);
    v3::tagKWICMAP* excerpts = nullptr;
    // A single hit so that there is something to build an excerpt around. It can live on the stack
    // because the list is only read, and it must not be passed to SrvMgr_DestroyHitMap, which
    // frees heap blocks.
    v3::tagHITMAP one{nullptr, 1};
    const CException k = arbortest::Raised(
        [&] { v3::SrvMgr_CreateKwicMap(&corpus, buffers.List(), &one, 3, &excerpts); });
    EXPECT_EQ(k.GetType(), 1);
    EXPECT_EQ(excerpts, nullptr);
  }
  // The one hit list serves all three contents, so it is freed only after the loop; a failed build
  // leaves it with the caller.
  v3::DestroyHitList(hits);
}

// Excerpts: `window` words of context around each hit.
struct KwicCase {
  const char* name;
  Bytes content;
  // Toggles in ascending pairs, start then exclusive end, as SrvMgr_CreateHitMap would produce
  // them.
  Positions hits;
  unsigned window;
  Positions excerpts;
};

void PrintTo(const KwicCase& c, std::ostream* os) { *os << c.name; }

class Excerpts : public ::testing::TestWithParam<KwicCase> {};

TEST_P(Excerpts, SurroundTheHits) {
  const KwicCase& c = GetParam();
  CTestCorpus corpus;
  Prepare(corpus);
  // Made from the corpus, because SrvMgr_DestroyHitMap releases this list at the end just like a
  // real map.
  v3::tagHITMAP* hits = MakeToggles<v3::tagHITMAP>(corpus, c.hits);
  CContent buffers(c.content, 3);
  v3::tagKWICMAP* map = nullptr;
  v3::SrvMgr_CreateKwicMap(&corpus, buffers.List(), hits, c.window, &map);
  EXPECT_EQ(aiftest::Positions(map), c.excerpts) << c.name;
  v3::SrvMgr_DestroyKwicMap(map);
  v3::SrvMgr_DestroyHitMap(hits);
}

//                         0123456789012345678901234
const char kSentence[] = "aa bb cc dd ee ff gg";

// An excerpt runs on to the start of the next word: the hit {9, 11} with no context ends at 12,
// after the blank. With one word each side it goes from "cc" at 6 to the start of "ff" at 15. At
// the end of the content it takes in the end mark at 20, hence 21. Hits at 6 and 12 would give 3
// to 12 and 9 to 18, which overlap and become {3, 18}. The paragraph code at 5 is included, so
// that excerpt ends at 6 whatever window is left.
INSTANTIATE_TEST_SUITE_P(
    Content, Excerpts,
    ::testing::Values(KwicCase{"no hits: no excerpts", S(kSentence) + End(), {}, 2, {}},
                      KwicCase{"a word each side", S(kSentence) + End(), {9, 11}, 1, {6, 15}},
                      KwicCase{"no context", S(kSentence) + End(), {9, 11}, 0, {9, 12}},
                      KwicCase{
                          "the window reaches the ends", S(kSentence) + End(), {9, 11}, 5, {0, 21}},
                      KwicCase{"hits close together share an excerpt",
                               S(kSentence) + End(),
                               {6, 8, 12, 14},
                               1,
                               {3, 18}},
                      KwicCase{"hits far apart get excerpts of their own",
                               S(kSentence) + End(),
                               {0, 2, 18, 20},
                               0,
                               {0, 3, 18, 21}},
                      KwicCase{"an excerpt stops after a paragraph end",
                               S("aa bb") + B({9}) + S(" cc dd") + End(),
                               {3, 5},
                               3,
                               {0, 6}},
                      KwicCase{"hits inside hidden fields are passed over",
                               Fld(0, kHidden4) + S("aa") + Fld(1, kHidden4) + S(" bb cc") + End(),
                               {1, 3, 5, 7},
                               0,
                               {5, 8}}));

// Pass one and the converter agree on positions: the hits of a word come out
// highlighted around that word, wherever elements stand.
TEST(HitMapAndConversion, HighlightTheMatchedWords) {
  CTestCorpus corpus;
  Prepare(corpus);
  v3::tagHITNODE* hits = nullptr;
  Term(v3::kHitEqual, "cat")(corpus.Heap(), &hits);
  // "cat" occurs four times: twice in the record's own text, first and last, and twice within the
  // elements between. The elements and the destination field before the first one would shift the
  // highlight if the two passes counted them differently.
  const Bytes content = B({0}) + S("Head") + B({0}) + El(20, 1, B({1})) + S("a ") +
                        Fld(0, kDestination) + S("5") + Fld(1, kDestination) + S("cat") +
                        El(21, 1, B({2})) + S(" dog ") + El(21, 10, {}) +
                        B({1, 2, 3, 4, 0, 0, 2, 7, 7}) + S("the cat") + El(21, 10, {}) +
                        B({1, 2, 3, 4}) + S("cat") + B({11, 11, 0, 0, 0, 0, 0}) + S(" cat") + End();
  CContent buffers(content);
  v3::tagHITMAP* map = nullptr;
  v3::SrvMgr_CreateHitMap(&corpus, hits, buffers.List(), &map);
  const std::vector<std::string> tokens = Tokens(corpus, content, Whole(), map);
  std::string highlighted;
  bool on = false;
  for (const std::string& t : tokens) {
    // Follows the highlight state through the token stream: "4 1 0" turns it on and "4 0 0" turns
    // it off. Text tokens met while it is on are collected.
    if (t == "4 1 0") on = true;
    if (t == "4 0 0") on = false;
    // Cuts the leading 6, blank and quote and the closing quote: "6 'cat'" has 7 characters, so 3
    // remain from index 3. The bar after each piece makes a hit split over two tokens visible, as
    // in "ca|t|".
    if (on && t.rfind("6 '", 0) == 0) highlighted += t.substr(3, t.size() - 4) + "|";
  }
  EXPECT_EQ(highlighted, "cat|cat|");
  // Inside the note, its own words are highlighted the same way.
  const Converted c = Convert(corpus, content, Whole(), map);
  const siftest::Decoded d = siftest::Decode(c.bytes);
  std::string inNote;
  for (const auto& t : d.tokens) {
    if (t.type != RTOK_NOTE) continue;
    // Reset for each note, so a highlight state left over from the loop above or from an earlier
    // note can't count here.
    on = false;
    for (const std::string& n : siftest::JoinedTexts(siftest::Decode(t.target).tokens)) {
      // Any token of type 4 decides the state anew, so every form other than "4 1 0" turns it off.
      if (n.rfind("4 ", 0) == 0) on = n == "4 1 0";
      if (on && n.rfind("6 '", 0) == 0) inNote += n.substr(3, n.size() - 4) + "|";
    }
  }
  EXPECT_EQ(inNote, "cat|");
  // Freed only now because both conversions above read the map.
  v3::SrvMgr_DestroyHitMap(map);
  v3::DestroyHitList(hits);
}

}  // namespace
