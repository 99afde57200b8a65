// The term lists through AEMETHOD on the fixture's sample corpus of every
// version: text terms by pattern and start text in both directions,
// number, date and decimal terms rendered by their fields, headings listed
// as the references of a level, and the error table.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "server3/engine/handlers_testutil.h"

namespace v3 {
namespace {

using v3test::Listed;

class TermMessages : public v3test::SampleCorpusTest {
 protected:
  // The terms a list message hands out; the skip count left in *skip.
  std::vector<std::string> Terms(uint16_t code, uint32_t id, const char* start, const char* pattern,
                                 uint16_t direction, int16_t* skip = nullptr,
                                 size_t stopAfter = 100) {
    Listed listed;
    listed.stopAfter = stopAfter;
    AEMSG_TERMLIST m{};
    m.id = id;
    m.start = start;
    m.pattern = pattern;
    m.direction = direction;
    m.skip = skip ? *skip : 0;
    m.proc = [](const char* term, int16_t index, void* data) -> uint16_t {
      return static_cast<Listed*>(data)->Add(term, index);
    };
    m.data = &listed;
    SendOk(code, 38, m);
    if (skip) *skip = m.skip;
    return listed.names;
  }
};

using Words = std::vector<std::string>;

TEST_P(TermMessages, TextTermsByPatternAndStart) {
  const uint32_t body = FieldId("Body", 3);
  const struct {
    const char* start;
    const char* pattern;
    uint16_t direction;
    int16_t skip;
    size_t stopAfter;
    Words terms;
    int16_t skipLeft;
  } cases[] = {
      {nullptr, "*", 1, 0, 100, {"bold", "cat", "mat", "sat"}, 0},
      {nullptr, "*", 0, 0, 100, {"sat", "mat", "cat", "bold"}, 0},
      {"", "c*", 1, 0, 100, {"cat"}, 0},
      {nullptr, "?at", 1, 0, 100, {"cat", "mat", "sat"}, 0},
      {"M", "*", 1, 0, 100, {"mat", "sat"}, 0},
      {"m", "*", 0, 0, 100, {"mat", "cat", "bold"}, 0},  // backward from the first term at "m" or
                                                         // after
      {nullptr, "*", 1, 2, 100, {"mat", "sat"}, 0},
      {nullptr, "*", 1, 0, 2, {"bold", "cat"}, 0},
      {nullptr, "cat", 1, 0, 100, {"cat"}, 0},
      {nullptr, "x*", 1, 0, 100, {}, 0},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(testing::Message() << (c.start ? c.start : "-") << " " << c.pattern << " dir "
                                    << c.direction << " skip " << c.skip);
    int16_t skip = c.skip;
    EXPECT_EQ(Terms(0x409, body, c.start, c.pattern, c.direction, &skip, c.stopAfter), c.terms);
    EXPECT_EQ(skip, c.skipLeft);
  }
}

TEST_P(TermMessages, NumberDateAndDecimalTermsAreRenderedByTheirField) {
  const uint32_t year = FieldId("Year", 4), price = FieldId("Price", 5),
                 issued = FieldId("Issued", 6);
  EXPECT_EQ(Terms(0x409, year, nullptr, "*", 1).size(), 2u);
  const Words forward = Terms(0x409, year, nullptr, "*", 1);
  Words backward = Terms(0x409, year, nullptr, "*", 0);
  std::reverse(backward.begin(), backward.end());
  EXPECT_EQ(forward, backward);
  ASSERT_EQ(forward.size(), 2u);
  EXPECT_NE(forward[0].find("995"), std::string::npos) << forward[0];
  EXPECT_NE(forward[1].find("001"), std::string::npos) << forward[1];
  // From a start value on: the later term alone.
  EXPECT_EQ(Terms(0x409, year, "2000", "*", 1), Words{forward[1]});
  const Words decimals = Terms(0x409, price, nullptr, "*", 1);
  ASSERT_EQ(decimals.size(), 1u);
  EXPECT_NE(decimals[0].find('2'), std::string::npos) << decimals[0];
  EXPECT_EQ(Terms(0x409, issued, nullptr, "*", 1).size(), 1u);
}

TEST_P(TermMessages, HeadingsAreTheReferencesOfALevel) {
  EXPECT_EQ(Terms(0x40A, v3fixture::kSampleChapter, nullptr, "*", 1),
            (Words{"chapter", "one", "two"}));
  EXPECT_EQ(Terms(0x40A, v3fixture::kSampleSection, nullptr, "*", 1), (Words{"cut"}));
  EXPECT_TRUE(Terms(0x40A, 0, nullptr, "*", 1).empty());  // no reference id: nothing
}

TEST_P(TermMessages, TheTermListOfAnUnknownFieldIsRefused) {
  AEMSG_TERMLIST m{};
  m.id = 4242;
  m.pattern = "*";
  v3test::ExpectFailure(Send(0x409, 38, m), {1, kPlaceTermList});
  // A group has no terms: its list is empty.
  EXPECT_TRUE(Terms(0x409, FieldId("Editors", 1), nullptr, "*", 1).empty());
}

INSTANTIATE_TEST_SUITE_P(Versions, TermMessages, ::testing::ValuesIn(v3test::kVersions));

}  // namespace
}  // namespace v3
