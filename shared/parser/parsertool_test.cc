#include "shared/parser/parsertool.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <cstring>
#include <ostream>
#include <string>
#include <vector>

namespace {

// Renders one report of a parser as text: the reported span is shown as the
// input it covers, so that an expectation reads like the query itself.
std::string Describe(const char* input, int code, int phase, unsigned start, unsigned length,
                     unsigned count, const PARAMINFO* params) {
  std::string event;
  const std::string span(input + start, length);
  if (code == CParserToolBase::TK_TEXT) return "text '" + span + "'";
  if (code == CParserToolBase::TK_RAW) return "raw '" + span + "'";
  event = (phase ? "end " : "begin ") + std::to_string(code) + " '" + span + "'";
  for (unsigned i = 0; i < count; ++i) {
    const PARAMINFO& p = params[i];
    switch (p.kind) {
      case PT_ID: {
        char buffer[64];
        snprintf(buffer, sizeof buffer, " id:%x.%x.%x.%x", p.value.id.part[0], p.value.id.part[1],
                 p.value.id.part[2], p.value.id.part[3]);
        event += buffer;
        break;
      }
      case PT_NUMBER:
        event += " num:" + std::to_string(p.value.number);
        break;
      default:
        event += " text:'" + std::string(p.value.text, p.length) + "'";
        // The text value must be the parameter's own place in the input.
        EXPECT_EQ(p.value.text, input + p.start);
        break;
    }
  }
  return event;
}

// A small grammar over the base class: "k" takes one text parameter and one
// more, "id" an id or a text, "num" a number or a text, "n" a number only;
// "comment" is embedded. Any other operator reaching the grammar is an error
// of its own (99), which shows that embedded operators stay out of it.
class CToyParser : public CParserToolBase {
 public:
  enum { kK = 6, kId, kNum, kN, kComment };
  CToyParser() : CParserToolBase(7, 4) {
    AddOperator("k", kK, 0);
    AddOperator("id", kId, 0);
    AddOperator("num", kNum, 0);
    AddOperator("n", kN, 0);
    AddOperator("comment", kComment, 1);
  }
  std::vector<std::string> events;

  uint16_t Message(int code, int phase, unsigned start, unsigned length, unsigned count,
                   PARAMINFO* params) override {
    events.push_back(Describe(GetInput(), code, phase, start, length, count, params));
    return 0;
  }

  void Start() override {
    static const PARAMTYPE text[] = {PT_TEXT};
    static const PARAMTYPE idOrText[] = {PT_IDORTEXT};
    static const PARAMTYPE numberOrText[] = {PT_NUMBER | PT_TEXT};
    static const PARAMTYPE number[] = {PT_NUMBER};
    while (GetTokenKind() != TK_END && GetTokenKind() != TK_CLOSE) {
      switch (GetTokenKind()) {
        case TK_TEXT:
          Text();
          break;
        case kK:
          Operator(static_cast<PRODUCTION>(&CToyParser::Start), 1, text, 1, PT_TEXT);
          break;
        case kId:
          Operator(nullptr, 1, idOrText, 0, 0);
          break;
        case kNum:
          Operator(nullptr, 1, numberOrText, 0, 0);
          break;
        case kN:
          Operator(nullptr, 1, number, 0, 0);
          break;
        default:
          SyntaxError(99);
      }
    }
  }
};

struct ScanCase {
  const char* input;
  int error;
  std::vector<std::string> events;
};

void PrintTo(const ScanCase& c, std::ostream* os) { *os << c.input; }

class ToyGrammar : public ::testing::TestWithParam<ScanCase> {};

TEST_P(ToyGrammar, ReportsEventsAndErrors) {
  const ScanCase& c = GetParam();
  CToyParser parser;
  EXPECT_EQ(parser.Parse(c.input), c.error) << c.input;
  EXPECT_EQ(parser.events, c.events) << c.input;
}

INSTANTIATE_TEST_SUITE_P(
    Scanner, ToyGrammar,
    ::testing::Values(
        ScanCase{"abc", 0, {"text 'abc'"}},
        ScanCase{"", 0, {}},
        // One fixed and one further parameter; the header ends after the colon.
        ScanCase{"[k a, b: t]",
                 0,
                 {"begin 6 '[k a, b:' text:'a' text:'b'", "text 't'", "end 6 ']'"}},
        // Blanks around a parameter are dropped; the last one ends at the bracket.
        ScanCase{"[k  a  ,b]", 0, {"begin 6 '[k  a  ,b' text:'a' text:'b'", "end 6 ']'"}},
        ScanCase{"[k x: [k w: y] z]",
                 0,
                 {"begin 6 '[k x:' text:'x'", "begin 6 '[k w:' text:'w'", "text 'y'",
                  "end 6 ']'", "text 'z'", "end 6 ']'"}},
        ScanCase{"[ K  a]", 0, {"begin 6 '[ K  a' text:'a'", "end 6 ']'"}},
        // A backslash keeps the bracket inside the text.
        ScanCase{"[k x: a\\]b]", 0, {"begin 6 '[k x:' text:'x'", "text 'a\\]b'", "end 6 ']'"}},
        ScanCase{"a\\[b", 0, {"text 'a\\[b'"}},
        // In bodies and at the top level, commas and colons are text.
        ScanCase{"a, b: c", 0, {"text 'a, b: c'"}},
        // An embedded operator hands on its raw content and never reaches
        // the grammar.
        ScanCase{"[comment 3:a]b]", 0, {"begin 10 '[comment 3:' num:3", "raw 'a]b'", "end 10 ']'"}},
        ScanCase{"x [comment 0] y",
                 0,
                 {"text 'x '", "begin 10 '[comment 0' num:0", "raw ''", "end 10 ']'", "text 'y'"}},
        // ... not even inside a parameter list.
        ScanCase{"[k a, [comment 1:,]b: t]",
                 0,
                 {"begin 10 '[comment 1:' num:1", "raw ','", "end 10 ']'",
                  "begin 6 '[k a, [comment 1:,]b:' text:'a' text:'b'", "text 't'",
                  "end 6 ']'"}},
        // Ids: hexadecimal groups; reading stops at an empty group, a fourth
        // dot, a ninth digit or another character.
        ScanCase{"[id 1.A.ff.10]", 0, {"begin 7 '[id 1.A.ff.10' id:1.a.ff.10", "end 7 ']'"}},
        ScanCase{"[id 1..2.3]", 0, {"begin 7 '[id 1..2.3' text:'1..2.3'", "end 7 ']'"}},
        ScanCase{"[id 1.2.3.4.5]", 0, {"begin 7 '[id 1.2.3.4.5' id:1.2.3.4", "end 7 ']'"}},
        ScanCase{"[id 1.2.3]", 0, {"begin 7 '[id 1.2.3' text:'1.2.3'", "end 7 ']'"}},
        ScanCase{"[id 1.2.3.123456789]",
                 0,
                 {"begin 7 '[id 1.2.3.123456789' id:1.2.3.12345678", "end 7 ']'"}},
        ScanCase{"[id 1.2.3.4x]", 0, {"begin 7 '[id 1.2.3.4x' id:1.2.3.4", "end 7 ']'"}},
        // Numbers: at most ten decimal digits that fit in 32 bits.
        ScanCase{"[num 4294967295]", 0, {"begin 8 '[num 4294967295' num:4294967295", "end 8 ']'"}},
        ScanCase{"[num 4294967296]",
                 0,
                 {"begin 8 '[num 4294967296' text:'4294967296'", "end 8 ']'"}},
        ScanCase{"[num 00042]", 0, {"begin 8 '[num 00042' num:42", "end 8 ']'"}},
        ScanCase{"[num 12a]", 0, {"begin 8 '[num 12a' text:'12a'", "end 8 ']'"}},
        // Errors.
        ScanCase{"[n x]", 3, {}},
        ScanCase{"[n]", 3, {}},
        ScanCase{"[k a", 9, {"begin 6 '[k a' text:'a'"}},
        ScanCase{"[k a: b", 9, {"begin 6 '[k a:' text:'a'", "text 'b'"}},
        ScanCase{"a ] b", 10, {"text 'a '"}},
        ScanCase{"[comment 4:abc", 3, {}},
        ScanCase{"[comment 99999999999:abc]", 3, {}},
        ScanCase{"[comment x:abc]", 3, {}},
        ScanCase{"[comment 1:ab]", 9, {"begin 10 '[comment 1:' num:1", "raw 'a'"}},
        ScanCase{"[zz]", 99, {}}));

TEST(ParserToolBase, ErrorSpanIsTheOffendingToken) {
  CToyParser parser;
  ASSERT_EQ(parser.Parse("[k a: b] ]"), 10);
  EXPECT_EQ(parser.GetErrorPosition(), 9u);
  EXPECT_EQ(parser.GetErrorLength(), 1u);
  ASSERT_EQ(parser.Parse("[n  word ]"), 3);
  EXPECT_EQ(parser.GetErrorPosition(), 4u);
  EXPECT_EQ(parser.GetErrorLength(), 4u);
}

// A caller may record an error without raising it (the query builder keeps
// the text of an embedded error that way); a parse that succeeds clears it.
TEST(ParserToolBase, ASuccessfulParseClearsARecordedError) {
  class CRecordingRaw : public CToyParser {
   public:
    uint16_t Message(int code, int phase, unsigned start, unsigned length, unsigned count,
                     PARAMINFO* params) override {
      if (code == TK_RAW) SetError(24, start, length);
      return CToyParser::Message(code, phase, start, length, count, params);
    }
  } parser;
  ASSERT_EQ(parser.Parse("a [comment 2:xy] b"), 0);
  EXPECT_EQ(parser.GetError(), 0);
  ASSERT_EQ(parser.Parse("[comment 2:xy] ]"), 10);
  EXPECT_EQ(parser.GetError(), 10);
}

// The generic grammar forwards every report to the callback.
struct Recorded {
  std::vector<std::string> events;
};

uint16_t RecordEvent(uintptr_t data, CParserToolBase*, int code, int phase, const char* input,
                     unsigned start, unsigned length, unsigned count, PARAMINFO* params) {
  reinterpret_cast<Recorded*>(data)->events.push_back(
      Describe(input, code, phase, start, length, count, params));
  return 1;
}

TEST(ParserToolBase, GenericGrammarTakesAnyOperator) {
  CParserToolBase parser(13, 3);
  parser.AddOperator("first", 6, 0);
  parser.AddOperator("later", 20, 0);
  Recorded recorded;
  parser.SetMessageHandler(&RecordEvent, reinterpret_cast<uintptr_t>(&recorded));
  EXPECT_EQ(parser.Parse("abc"), 0);
  EXPECT_EQ(parser.Parse("[FIRST a, b, c: x [y]] [later]"), 0);
  // An unregistered keyword gets the code after the highest registered one.
  EXPECT_EQ(recorded.events,
            (std::vector<std::string>{
                "text 'abc'", "begin 6 '[FIRST a, b, c:' text:'a' text:'b' text:'c'", "text 'x '",
                "begin 21 '[y'", "end 21 ']'", "end 6 ']'", "begin 20 '[later'", "end 20 ']'"}));
  // A keyword without parameters: the header covers its colon.
  recorded.events.clear();
  EXPECT_EQ(parser.Parse("[later: x]"), 0);
  EXPECT_EQ(recorded.events,
            (std::vector<std::string>{"begin 20 '[later:'", "text 'x'", "end 20 ']'"}));
  // More parameters than the parser allows: the rest is not a text.
  recorded.events.clear();
  EXPECT_EQ(parser.Parse("[first a, b, c, d]"), 1);
  // A keyword matches only in full.
  recorded.events.clear();
  EXPECT_EQ(parser.Parse("[firs] [firstly]"), 0);
  EXPECT_EQ(recorded.events, (std::vector<std::string>{"begin 21 '[firs'", "end 21 ']'",
                                                       "begin 21 '[firstly'", "end 21 ']'"}));
}

TEST(ParserToolBase, HashesOnTheLowerCasedFirstCharacter) {
  CParserToolBase parser(10, 1);
  EXPECT_EQ(parser.HashOperator("a"), static_cast<unsigned>('a') % 10);
  EXPECT_EQ(parser.HashOperator("Abc"), static_cast<unsigned>('a') % 10);
  CParserToolBase one(0, 1);  // no buckets asked for: one chain
  EXPECT_EQ(one.HashOperator("z"), 0u);
}

TEST(ParserToolBase, NestingAndLengthAreBounded) {
  CToyParser parser;
  std::string deep;
  for (unsigned i = 0; i < CParserToolBase::kMaxDepth; ++i) deep += "[k x: ";
  std::string closing(CParserToolBase::kMaxDepth, ']');
  EXPECT_EQ(parser.Parse((deep + closing).c_str()), 0);
  EXPECT_EQ(parser.Parse(("[k x: " + deep + "]" + closing).c_str()), CParserToolBase::PE_MEMORY);
  // Embedded operators nest in their count position; they are bounded too.
  std::string comments;
  for (int i = 0; i < 5000; ++i) comments += "[comment ";
  EXPECT_EQ(parser.Parse(comments.c_str()), CParserToolBase::PE_MEMORY);
  // A long run of embedded operators side by side is no nesting at all.
  std::string run;
  for (int i = 0; i < 5000; ++i) run += "[comment 1:x]";
  EXPECT_EQ(parser.Parse(run.c_str()), 0);

  std::string longest(CParserToolBase::kMaxInput, 'a');
  EXPECT_EQ(parser.Parse(longest.c_str()), 0);
  std::string tooLong(CParserToolBase::kMaxInput + 1, 'a');
  parser.events.clear();
  EXPECT_EQ(parser.Parse(tooLong.c_str()), CParserToolBase::PE_MEMORY);
  EXPECT_TRUE(parser.events.empty());
}

TEST(ParserToolBase, GetTextResolvesEscapesAndMapsCharacters) {
  CToyParser parser;
  ASSERT_EQ(parser.Parse("a\\]b?c*d\\?"), 0);
  struct {
    unsigned start, count;
    const char* from;
    const char* to;
    const char* expected;
  } cases[] = {
      {0, 10, nullptr, nullptr, "a]b?c*d?"},
      {0, 10, "?*", "\x02\x03", "a]b\x02" "c\x03" "d?"},
      {4, 2, nullptr, nullptr, "?c"},
      {7, 3, nullptr, nullptr, "d?"},
      {8, 1, nullptr, nullptr, ""},      // a lone backslash at the end of the span
      {6, 100, nullptr, nullptr, "*d?"},  // the span is cut at the end of the input
      {50, 3, nullptr, nullptr, ""},
  };
  for (const auto& c : cases) {
    char out[32];
    memset(out, 'Z', sizeof out);
    parser.GetText(c.start, c.count, out, c.from, c.to);
    EXPECT_STREQ(out, c.expected) << c.start << "," << c.count;
  }
}

}  // namespace
