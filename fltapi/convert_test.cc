// Token payloads through a conversion: every record of the payload table,
// and random token streams, reach the recording writer as the reader sent
// them, through no, one or three identity chain filters.
#include <random>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "common/tfcodes.h"
#include "fltapi/payload.h"
#include "fltapi/session_testutil.h"
#include "fltapi/testmods/token_builder.h"

namespace {

using convtest::Conversion;
using convtest::Token;

// A flat copy carries the payload's contents, so tokens can be compared as strings after the
// storage they pointed to has changed or gone.
std::string Flat(const Token& t) {
  std::string out;
  flt::FlattenToken(t.code, t.data, t.length, &out);
  return out;
}

// Any count other than 0 and 1 gives three filters, so callers pass 0, 1 or 3; RoundTrip expects
// the same numbers of inits.
const char* Chain(int filters) {
  switch (filters) {
    case 0: return nullptr;
    case 1: return "{ChainFlt\\Identity: Tag=1}";
    default: return "{ChainFlt\\Identity: Tag=1}{ChainFlt\\Identity: Tag=2}{ChainFlt\\Identity: Tag=3}";
  }
}

// Codes whose tokens the end of the chain acts on: includes load readers.
bool Acted(TFCODE code) { return code == TF_INCLUDE_DEF || code == TF_INCLUDE_AFF || code == TF_INCLUDE_FILE; }

class Payloads : public Conversion {
 protected:
  // Sends script through filters identity filters; the tokens the writer
  // kept after the path, flattened.
  std::vector<std::string> RoundTrip(const std::vector<Token>& script, int filters) {
    *m_writer = convtest::WriterState{};
    *m_chain = convtest::ChainState{};
    // Cleared along with the two states above, because one test may make several round trips and
    // must not see what the last one left.
    m_reader->answers.clear();
    m_reader->scripts[""] = script;
    EXPECT_EQ(Step({"in.txt"}, "Recording", Chain(filters)), CRPFLT_OK);
    EXPECT_EQ(m_chain->inits, filters == 0 ? 0 : filters == 1 ? 1 : 3);
    std::vector<std::string> got;
    EXPECT_FALSE(m_writer->tokens.empty());
    // The expectation before this does not stop the function, so an empty recording has to leave
    // here, before the first token is read.
    if (m_writer->tokens.empty()) return got;
    EXPECT_EQ(m_writer->tokens[0].code, TF_CRP_PATHNAME);
    // Starts at 1 because the first token is the path, which the script did not send.
    for (size_t i = 1; i < m_writer->tokens.size(); ++i) got.push_back(m_writer->tokens[i].flat);
    return got;
  }
};

TEST_F(Payloads, EveryPayloadOfTheTableTravelsUnchanged) {
  // The fixed seed makes every run send the same payloads, so a failure can be repeated.
  std::mt19937 random(7);
  // Declared in the test so that it outlives the round trip: the tokens point into storage the
  // builder holds.
  convtest::TokenBuilder builder([&] { return static_cast<uint32_t>(random()); });
  std::vector<Token> script;
  std::vector<std::string> want;
  for (unsigned code = TF_FIRST_CODE; code <= TF_LAST_CODE; ++code) {
    if (Acted(static_cast<TFCODE>(code))) continue;
    for (int i = 0; i < 4; ++i) {
      script.push_back(builder.Make(static_cast<TFCODE>(code)));
      // Flattened before the conversion, so a filter that altered a payload in place could not
      // alter the expectation with it.
      want.push_back(Flat(script.back()));
    }
  }
  EXPECT_EQ(RoundTrip(script, 1), want);
}

TEST_F(Payloads, TheTokensOfThePayloadEdgeCasesCarryWhatTheirLengthsSay) {
  char abc[] = "abc";
  tagFLTHITLISTENTRY hits[3] = {{10, 1, 1, nullptr}, {10, 2, 3, "Field"}, {10, 3, 2, nullptr}};
  uint8_t id[16] = {1, 2, 3};
  tagFLTOBJECTDEF object = {};
  object.size = CRPFLT_OBJECTDEF_SIZE;
  object.flags = CRPFLT_OBJ_LINKED | CRPFLT_OBJ_ICON;
  object.dataFile = "pic.bmp";
  // In these tokens the length is not simply a size. The text has length 0 and is expected back as
  // "abc", 0x00010003 packs mode 1 above a count of 3, and the last two carry a pointer in it.
  const std::vector<Token> script = {{TF_TEXT, abc, 0},
                                     {TF_TABS, nullptr, 4},
                                     {TF_PROPERTY_HITLIST, hits, 0x00010003},
                                     {TF_RECORD_NEW, nullptr, reinterpret_cast<uintptr_t>(id)},
                                     {TF_DEFINE_OLE_OBJECT, abc, reinterpret_cast<uintptr_t>(&object)}};
  std::vector<std::string> want;
  for (const Token& t : script) want.push_back(Flat(t));
  // Stops the test on a difference, so the indexes below are sure to exist. They run one ahead of
  // the script because of the path token.
  ASSERT_EQ(RoundTrip(script, 1), want);
  EXPECT_EQ(m_writer->tokens[1].text, "abc");
  EXPECT_EQ(flt::TabCount(m_writer->tokens[2].length), 4);
  EXPECT_EQ(flt::HitListCount(m_writer->tokens[3].length), 3);
  EXPECT_EQ(flt::HitListMode(m_writer->tokens[3].length), 1);
  EXPECT_NE(m_writer->tokens[3].flat.find("Field"), std::string::npos);
}

TEST_F(Payloads, RandomStreamsArriveIdenticalThroughNoneOneAndThreeFilters) {
  for (uint32_t seed = 1; seed <= 12; ++seed) {
    std::mt19937 random(seed);
    convtest::TokenBuilder builder([&] { return static_cast<uint32_t>(random()); });
    std::vector<Token> script;
    std::vector<std::string> want;
    const uint32_t n = 1 + builder.Below(200);
    while (script.size() < n) {
      const TFCODE code = builder.Code();
      // A skipped code does not count towards n, so the script still ends up with exactly n
      // tokens.
      if (Acted(code)) continue;
      script.push_back(builder.Make(code));
      want.push_back(Flat(script.back()));
    }
    for (int filters : {0, 1, 3}) {
      SCOPED_TRACE(testing::Message() << "seed " << seed << ", " << filters << " filters");
      EXPECT_EQ(RoundTrip(script, filters), want);
      // Each filter sees the path as well as the script: 10 tokens through three filters make 3 *
      // 11 = 33.
      EXPECT_EQ(m_chain->tokens, static_cast<long>(filters * (n + 1)));
    }
  }
}

}  // namespace
