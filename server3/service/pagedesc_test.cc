// The page-description grammar: what each description reports, in order,
// and the error a malformed one stops at with its message.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "server3/service/pagedesc.h"
#include "server3/service/serviceerrors.h"

namespace v3 {
namespace {

// Each opening as "code" or "code:number", "code:id" for an id operand,
// "code:text" for a text one.
uint16_t Record(uintptr_t data, CParserToolBase*, int code, int phase, const char*, unsigned,
                unsigned, unsigned count, PARAMINFO* params) {
  // Closings are skipped, so an event list shows the order of openings but not the nesting.
  if (phase != 0) return 0;
  auto* out = reinterpret_cast<std::vector<std::string>*>(data);
  std::string event = std::to_string(code);
  if (count && params) {
    if (params[0].kind == PT_NUMBER) event += ":" + std::to_string(params[0].value.number);
    // Records only the first part, in decimal: "1f.0.0.0" becomes "id31".
    if (params[0].kind == PT_ID) event += ":id" + std::to_string(params[0].value.id.part[0]);
    if (params[0].kind == PT_TEXT) event += ":text";
  }
  out->push_back(event);
  return 0;
}

// The error is the code Parse returns, 0 for a well-formed text. With an error, the events show
// how far the parser got.
struct Case {
  const char* text;
  int error;
  std::vector<std::string> events;  // openings before the error
};

TEST(PageDescriptions, ReportTheirItemsOrStopAtTheirError) {
  // Event codes are the PD_ values: the default description gives include 6, universe 9, tag 24,
  // fulltext 20 and highlight 34. A missing or malformed operand leaves only the "6" of its
  // include, whereas "[universe: x]" reports its 9 before failing at the closing bracket.
  const Case cases[] = {
      {kDefaultPageDescription, 0, {"6", "9", "24", "20", "34"}},
      {"", 0, {}},
      {"[INCLUDE: [Universe][HitToc: 0]]", 0, {"6", "9", "18:0"}},
      {"[include: [hittoc 3][toc: 2]]", 0, {"6", "18:3", "19:2"}},
      {"[sort: [relevance]][include: [universe]]", 0, {"7", "8", "6", "9"}},
      {"[include: [hitrecords][kwic: 5][kwik 7]][include: [toctagged]]",
       0,
       {"6", "15", "32:5", "31:7", "6", "12"}},
      {"[include: [field: 1f.0.0.0][field 2.0.0.0][field: Title]]",
       0,
       {"6", "30:id31", "30:id2", "30:text"}},
      {"[include: [tag][tag][partition][highlight][branchinfo][hitcount]]",
       0,
       {"6", "24", "24", "33", "34", "21", "22"}},
      {"[include: [universe]", 9, {"6", "9"}},
      {"[include: [hittoc: x]]", 3, {"6"}},
      {"[include: [toc]]", 3, {"6"}},
      {"[include: [toc: 99999999999]]", 3, {"6"}},
      {"[include: [field]]", 6, {"6"}},
      {"[universe]", 12, {}},
      {"text", 12, {}},
      {"[sort: [universe]]", 13, {"7"}},
      {"[sort]", 13, {"7"}},
      {"[include: [include]]", 14, {"6"}},
      {"[include: [nothing]]", 14, {"6"}},
      {"[include: words]", 14, {"6"}},
      {"[include: [universe: x]]", 9, {"6", "9"}},
      {"[include: [universe]] ]", 12, {"6", "9"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    // Events and parser are made anew for each case, so nothing carries over after an error.
    std::vector<std::string> events;
    CPageParser parser;
    parser.SetMessageHandler(&Record, reinterpret_cast<uintptr_t>(&events));
    EXPECT_EQ(parser.Parse(c.text), c.error);
    EXPECT_EQ(events, c.events);
  }
}

TEST(PageDescriptions, NestingTooDeepIsAnErrorNotAStackOverflow) {
  std::string deep;
  // Makes 35000 characters without one closing bracket. The test asks only for a nonzero error,
  // not for a particular code.
  for (int i = 0; i < 5000; ++i) deep += "[sort: ";
  CPageParser parser;
  EXPECT_NE(parser.Parse(deep.c_str()), 0);
}

TEST(PageDescriptions, EachErrorHasItsMessage) {
  // Pins the arithmetic in PageErrorMessage to the named constants: 1 and 10 are the ends of the
  // consecutive range, 3, 6 and 9 lie inside it, and 11 to 14 have cases of their own.
  const struct {
    int error;
    unsigned message;
  } cases[] = {
      {3, kMsgDescriptionNumber}, {6, kMsgDescriptionIdOrText}, {9, kMsgDescriptionClose},
      {1, kMsgDescriptionText},   {10, kMsgDescriptionEnd},     {11, kMsgDescriptionMemory},
      {12, kMsgDescriptionTop},   {13, kMsgDescriptionSort},    {14, kMsgDescriptionItem}};
  for (const auto& c : cases) EXPECT_EQ(PageErrorMessage(c.error), c.message) << c.error;
}

}  // namespace
}  // namespace v3
