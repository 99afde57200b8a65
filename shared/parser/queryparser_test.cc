#include "shared/parser/queryparser.h"

#include <gtest/gtest.h>

#include <cctype>
#include <cstdio>
#include <cstring>
#include <ostream>
#include <string>
#include <vector>

namespace {

// A query parser that records its events as text: operators by keyword, spans
// as the query text they cover, parameters by kind.
class CRecordingParser : public CQueryParser {
 public:
  CRecordingParser() : CQueryParser(255) {}
  std::vector<std::string> events;

  uint16_t Message(int code, int phase, unsigned start, unsigned length, unsigned count,
                   PARAMINFO* params) override {
    const std::string span(GetInput() + start, length);
    if (code == TK_TEXT) {
      events.push_back("text '" + span + "'");
      return 0;
    }
    if (code == TK_RAW) {
      events.push_back("raw '" + span + "'");
      return 0;
    }
    char keyword[32];
    GetOperatorText(code, keyword, sizeof keyword);
    std::string event = std::string(phase ? "end " : "begin ") + keyword + " '" + span + "'";
    for (unsigned i = 0; i < count; ++i) {
      const PARAMINFO& p = params[i];
      if (p.kind == PT_ID) {
        char buffer[64];
        snprintf(buffer, sizeof buffer, " id:%x.%x.%x.%x", p.value.id.part[0], p.value.id.part[1],
                 p.value.id.part[2], p.value.id.part[3]);
        event += buffer;
      } else if (p.kind == PT_NUMBER) {
        event += " num:" + std::to_string(p.value.number);
      } else {
        event += " text:'" + std::string(p.value.text, p.length) + "'";
      }
    }
    events.push_back(event);
    return 0;
  }
};

struct QueryCase {
  const char* query;
  int error;
  std::vector<std::string> events;  // of a refused query: checked only when not empty
};

void PrintTo(const QueryCase& c, std::ostream* os) { *os << c.query; }

class QueryGrammar : public ::testing::TestWithParam<QueryCase> {};

TEST_P(QueryGrammar, AcceptsOrRefuses) {
  const QueryCase& c = GetParam();
  CRecordingParser parser;
  EXPECT_EQ(parser.Parse(c.query), c.error) << c.query;
  if (c.error == 0 || !c.events.empty()) {
    EXPECT_EQ(parser.events, c.events) << c.query;
  }
}

INSTANTIATE_TEST_SUITE_P(
    Events, QueryGrammar,
    ::testing::Values(
        QueryCase{"word", 0, {"text 'word'"}},
        QueryCase{"[partition 1.2.3.4] word",
                  0,
                  {"begin partition '[partition 1.2.3.4' id:1.2.3.4", "end partition ']'",
                   "text 'word'"}},
        QueryCase{
            "[selected] [partition docs] word",
            0,
            {"begin selected '[selected'", "end selected ']'",
             "begin partition '[partition docs' text:'docs'", "end partition ']'", "text 'word'"}},
        QueryCase{"[RANK 5: [sum: [field title: a]]]",
                  0,
                  {"begin rank '[RANK 5:' num:5", "begin sum '[sum:'",
                   "begin field '[field title:' text:'title'", "text 'a'", "end field ']'",
                   "end sum ']'", "end rank ']'"}},
        QueryCase{
            "[rank 5: [domain: [or: x y]] [sum, label: a [scalar 3: b]]]",
            0,
            {"begin rank '[rank 5:' num:5", "begin domain '[domain:'", "begin or '[or:'",
             "text 'x y'", "end or ']'", "end domain ']'", "begin sum '[sum, label:' text:'label'",
             "text 'a '", "begin scalar '[scalar 3:' num:3", "text 'b'", "end scalar ']'",
             "end sum ']'", "end rank ']'"}},
        QueryCase{"[and: [field title: [<: 3]] b]",
                  0,
                  {"begin and '[and:'", "begin field '[field title:' text:'title'", "begin < '[<:'",
                   "text '3'", "end < ']'", "end field ']'", "text 'b'", "end and ']'"}},
        QueryCase{"[recordprox 2: a [not: b]]",
                  0,
                  {"begin recordprox '[recordprox 2:' num:2", "text 'a '", "begin not '[not:'",
                   "text 'b'", "end not ']'", "end recordprox ']'"}},
        QueryCase{
            "[headings a, b, c]",
            0,
            {"begin headings '[headings a, b, c' text:'a' text:'b' text:'c'", "end headings ']'"}},
        QueryCase{
            "[tocnode 1.0.0.9, ch 1]",
            0,
            {"begin tocnode '[tocnode 1.0.0.9, ch 1' id:1.0.0.9 text:'ch 1'", "end tocnode ']'"}},
        QueryCase{"[or: a [comment 2:xy] b]",
                  0,
                  {"begin or '[or:'", "text 'a '", "begin comment '[comment 2:' num:2", "raw 'xy'",
                   "end comment ']'", "text 'b'", "end or ']'"}},
        QueryCase{"[error 5:[bad]][AND: a]",
                  0,
                  {"begin error '[error 5:' num:5", "raw '[bad]'", "end error ']'",
                   "begin and '[AND:'", "text 'a'", "end and ']'"}},
        QueryCase{"[group g, label]",
                  0,
                  {"begin group '[group g, label' text:'g' text:'label'", "end group ']'"}},
        QueryCase{
            "[levelprox chapter: a [or: b c] [field t: d]]",
            0,
            {"begin levelprox '[levelprox chapter:' text:'chapter'", "text 'a '", "begin or '[or:'",
             "text 'b c'", "end or ']'", "begin field '[field t:' text:'t'", "text 'd'",
             "end field ']'", "end levelprox ']'"}},
        QueryCase{"[orderedprox 3: a [or: b c]]",
                  0,
                  {"begin orderedprox '[orderedprox 3:' num:3", "text 'a '", "begin or '[or:'",
                   "text 'b c'", "end or ']'", "end orderedprox ']'"}},
        QueryCase{"[windowprox 3, near: a b]",
                  0,
                  {"begin windowprox '[windowprox 3, near:' num:3 text:'near'", "text 'a b'",
                   "end windowprox ']'"}},
        QueryCase{"[approxphrase: a [or: b c]]",
                  0,
                  {"begin approxphrase '[approxphrase:'", "text 'a '", "begin or '[or:'",
                   "text 'b c'", "end or ']'", "end approxphrase ']'"}},
        QueryCase{"[parents 1.2.3.4: [children sections: [xor: a b]]]",
                  0,
                  {"begin parents '[parents 1.2.3.4:' id:1.2.3.4",
                   "begin children '[children sections:' text:'sections'", "begin xor '[xor:'",
                   "text 'a b'", "end xor ']'", "end children ']'", "end parents ']'"}},
        QueryCase{"[addparents chapter: a]",
                  0,
                  {"begin addparents '[addparents chapter:' text:'chapter'", "text 'a'",
                   "end addparents ']'"}},
        QueryCase{"[not: [tocheadings book, part 1, ch 2]]",
                  0,
                  {"begin not '[not:'",
                   "begin tocheadings '[tocheadings book, part 1, ch 2' text:'book' "
                   "text:'part 1' text:'ch 2'",
                   "end tocheadings ']'", "end not ']'"}},
        QueryCase{"[field title]", 0, {"begin field '[field title' text:'title'", "end field ']'"}},
        QueryCase{"[highlighter hot: [and: [>=: 10] [not: x]]]",
                  0,
                  {"begin highlighter '[highlighter hot:' text:'hot'", "begin and '[and:'",
                   "begin >= '[>=:'", "text '10'", "end >= ']'", "begin not '[not:'", "text 'x'",
                   "end not ']'", "end and ']'", "end highlighter ']'"}},
        QueryCase{"[destination d] ",
                  0,
                  {"begin destination '[destination d' text:'d'", "end destination ']'"}},
        QueryCase{"[bookmark 1.2.3.4, mark]",
                  0,
                  {"begin bookmark '[bookmark 1.2.3.4, mark' id:1.2.3.4 text:'mark'",
                   "end bookmark ']'"}},
        QueryCase{"[rank 1: [sum: [merge: a [orderedprox 2: b [merge: c]]]]]",
                  0,
                  {"begin rank '[rank 1:' num:1", "begin sum '[sum:'", "begin merge '[merge:'",
                   "text 'a '", "begin orderedprox '[orderedprox 2:' num:2", "text 'b '",
                   "begin merge '[merge:'", "text 'c'", "end merge ']'", "end orderedprox ']'",
                   "end merge ']'", "end sum ']'", "end rank ']'"}},
        QueryCase{
            "[rank 1: [sum: [field t: [windowprox 4: a b]]]]",
            0,
            {"begin rank '[rank 1:' num:1", "begin sum '[sum:'", "begin field '[field t:' text:'t'",
             "begin windowprox '[windowprox 4:' num:4", "text 'a b'", "end windowprox ']'",
             "end field ']'", "end sum ']'", "end rank ']'"}},
        QueryCase{
            "[rank 1: [sum: [approxphrase: a [merge: b]]]]",
            0,
            {"begin rank '[rank 1:' num:1", "begin sum '[sum:'",
             "begin approxphrase '[approxphrase:'", "text 'a '", "begin merge '[merge:'",
             "text 'b'", "end merge ']'", "end approxphrase ']'", "end sum ']'", "end rank ']'"}}));

INSTANTIATE_TEST_SUITE_P(
    Errors, QueryGrammar,
    ::testing::Values(
        QueryCase{"[selected]", CQueryParser::QE_QUERYSET, {}},
        QueryCase{"", CQueryParser::QE_QUERYSET, {}},
        QueryCase{"[merge: a]", CQueryParser::QE_QUERYSET, {}},
        QueryCase{"[foo: a]", CQueryParser::QE_QUERYSET, {}},
        QueryCase{"[partition p]", CQueryParser::QE_SET, {}},
        QueryCase{"[partition p] [sum: a]", CQueryParser::QE_SET, {}},
        QueryCase{"[and: [<: 3] b]", CQueryParser::QE_SET, {}},
        QueryCase{"[not: [scalar 3: a]]", CQueryParser::QE_SET, {}},
        QueryCase{"[parents lvl: [merge: a]]", CQueryParser::QE_BOOLEANSET, {}},
        QueryCase{"[recordprox 2: [parents l: b]]", CQueryParser::QE_PROXIMITYSET, {}},
        QueryCase{"[recordprox 2: a [or: b [parents l: c]]]", CQueryParser::QE_PROXIMITYSET, {}},
        QueryCase{"[field t: [merge: [and: a]]]", CQueryParser::QE_LOCATIONSET, {}},
        QueryCase{"[approxphrase: [and: a]]", CQueryParser::QE_TERMSET, {}},
        QueryCase{"[field t: [and: a [headings h]]]", CQueryParser::QE_FIELDSET, {}},
        QueryCase{"[RANK 5: [domain: x]]", CQueryParser::QE_SUMAFTERDOMAIN, {}},
        QueryCase{"[RANK 5: x]", CQueryParser::QE_SUM, {}},
        QueryCase{"[rank 5: [sum: [and: a]]]", CQueryParser::QE_BELIEF, {}},
        QueryCase{"[rank 5: [sum: a [not: b]]]", CQueryParser::QE_BELIEF, {}},
        QueryCase{"[rank 5: [sum: [scalar 2: ]]]", CQueryParser::QE_BELIEF, {}},
        QueryCase{"[RANK 5: [sum: [field title: [or: a b]]]]",
                  CQueryParser::QE_RANKEDLOCATIONSET,
                  {}},
        QueryCase{"[rank 5: [sum: [approxphrase: a [or: b]]]]", CQueryParser::QE_RANKEDTERMSET,
                  {}},
        // Without its colon the comparison takes the 3 as its label, and then
        // misses its text.
        QueryCase{"[and: [field title: [< 3]] b]", CQueryParser::PE_TEXT, {}},
        QueryCase{"[group]", CQueryParser::PE_IDORTEXT, {}},
        QueryCase{"[orderedprox x: a]", CQueryParser::PE_NUMBER, {}},
        QueryCase{"[rank many: [sum: a]]", CQueryParser::PE_NUMBER, {}},
        QueryCase{"[and: a", CQueryParser::PE_CLOSE, {}},
        QueryCase{"[rank 5: [sum: a] x]", CQueryParser::PE_CLOSE, {}},
        QueryCase{"[field t: [and: a] b]", CQueryParser::PE_CLOSE, {}},
        QueryCase{"[selected x] a", CQueryParser::PE_CLOSE, {}},
        QueryCase{"[field t] b", CQueryParser::PE_END, {}},
        QueryCase{"a ] b", CQueryParser::PE_END, {}},
        QueryCase{"[comment 9:ab] a", CQueryParser::PE_NUMBER, {}}));

TEST(QueryParser, ErrorsStopTheEventsAtTheFault) {
  CRecordingParser parser;
  ASSERT_EQ(parser.Parse("[and: a [<: 3] b]"), CQueryParser::QE_SET);
  EXPECT_EQ(parser.events, (std::vector<std::string>{"begin and '[and:'", "text 'a '"}));
  // The error's span is the token where the set should have started.
  EXPECT_EQ(parser.GetErrorPosition(), 8u);
  EXPECT_EQ(parser.GetErrorLength(), 2u);
}

TEST(QueryParser, RankedContextLastsOnlyForItsParse) {
  CRecordingParser parser;
  EXPECT_EQ(parser.Parse("[rank 5: [sum: [field t: a]]]"), 0);
  EXPECT_EQ(parser.Parse("[field t: [or: a b]]"), 0);
  EXPECT_EQ(parser.Parse("[rank 5: [sum: [field t: [or: a b]]]]"),
            CQueryParser::QE_RANKEDLOCATIONSET);
  EXPECT_EQ(parser.Parse("[approxphrase: a [or: b]]"), 0);
  // A parse that fails inside a switched production leaves nothing behind
  // either.
  EXPECT_EQ(parser.Parse("[recordprox 2: [parents p: c]]"), CQueryParser::QE_PROXIMITYSET);
  EXPECT_EQ(parser.Parse("[and: [parents p: c]]"), 0);
}

TEST(QueryParser, HeadingsTakeUpToTheParameterLimit) {
  CQueryParser narrow(3);
  EXPECT_EQ(narrow.Parse("[headings a, b, c]"), 0);
  EXPECT_EQ(narrow.Parse("[headings a, b, c, d]"), CQueryParser::PE_CLOSE);
  std::string many = "[headings lvl";
  for (int i = 0; i < 254; ++i) many += ", h" + std::to_string(i);
  CQueryParser wide(255);
  EXPECT_EQ(wide.Parse((many + "]").c_str()), 0);
  EXPECT_EQ(wide.Parse((many + ", one more]").c_str()), CQueryParser::PE_CLOSE);
}

TEST(QueryParser, DeepNestingIsAnErrorNotAStackOverflow) {
  CQueryParser parser(255);
  std::string query;
  for (int i = 0; i < 10000; ++i) query += "[not:";
  EXPECT_EQ(parser.Parse(query.c_str()), CQueryParser::PE_MEMORY);
  std::string fits;
  for (unsigned i = 0; i < CQueryParser::kMaxDepth; ++i) fits += "[not: ";
  fits += "a" + std::string(CQueryParser::kMaxDepth, ']');
  EXPECT_EQ(parser.Parse(fits.c_str()), 0);
}

TEST(QueryParser, OperatorTexts) {
  struct {
    int code;
    unsigned size;
    const char* text;
  } cases[] = {
      {CQueryParser::QP_RANK, 32, "rank"},
      {CQueryParser::QP_TOCNODE, 32, "tocnode"},
      {CQueryParser::QP_LESSEQUAL, 32, "<="},
      {CQueryParser::QP_COMMENT, 32, "comment"},
      {CQueryParser::QP_APPROXPHRASE, 5, "appr"},
      {CQueryParser::QP_UNKNOWN, 32, ""},
      {5, 32, ""},
  };
  for (const auto& c : cases) {
    char buffer[32];
    memset(buffer, 'Z', sizeof buffer);
    EXPECT_EQ(CQueryParser::GetOperatorText(c.code, buffer, c.size), c.size - 1);
    EXPECT_STREQ(buffer, c.text) << c.code;
  }
}

// Records the kind of the first token and stops there.
class CFirstToken : public CQueryParser {
 public:
  CFirstToken() : CQueryParser(255) {}
  int first = -1;
  void Start() override { first = GetTokenKind(); }
};

TEST(QueryParser, EveryKeywordScansAsItsCodeInAnyCase) {
  CFirstToken parser;
  for (int code = CQueryParser::QP_RANK; code <= CQueryParser::QP_SELECTED; ++code) {
    char keyword[32];
    CQueryParser::GetOperatorText(code, keyword, sizeof keyword);
    std::string upper = keyword;
    for (char& c : upper) c = static_cast<char>(toupper(static_cast<unsigned char>(c)));
    for (const std::string& spelling : {std::string(keyword), upper}) {
      parser.Parse(("[" + spelling + ": x]").c_str());
      EXPECT_EQ(parser.first, code) << spelling;
    }
  }
  parser.Parse("[ands: x]");
  EXPECT_EQ(parser.first, CQueryParser::QP_UNKNOWN);
}

}  // namespace
