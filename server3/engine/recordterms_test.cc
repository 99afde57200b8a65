// Record terms over the language and go-word tables of a fixture corpus:
// terms and their ordinals, fields that stop terms, take none, collect
// phrases or values, heading text, field marks of every length form, and
// text fed in pieces of any size.
#include "server3/engine/recordterms.h"

#include <gtest/gtest.h>

#include <map>
#include <string>
#include <vector>

#include "server3/engine/corpus.h"
#include "server3/engine/corpusmanager.h"
#include "server3/engine/handlers.h"
#include "server3/engine/handlers_testutil.h"
#include "server3/fixture/content.h"

namespace v3 {
namespace {

using v3fixture::Content;
using Events = std::vector<std::string>;

// Writes down what the parser hands out; fields answer as scripted (an
// unscripted field is a plain text field).
class Recorder : public ParseInfo {
 public:
  struct Field {
    uint16_t type;
    uint16_t flags;
  };
  std::map<uint32_t, Field> fields;
  Events events;

  uint16_t beginField(uint32_t id, CommonFormat*, uint16_t* flags) override {
    auto it = fields.find(id);
    *flags = it == fields.end() ? 0 : it->second.flags;
    return it == fields.end() ? 1 : it->second.type;
  }
  void addTermField(uint32_t field, uint32_t ordinal) override {
    events.push_back(std::to_string(field) + ":" + Term() +
                     (ordinal ? "#" + std::to_string(ordinal) : ""));
  }
  void addLongFieldValue(uint32_t field, int32_t value) override {
    events.push_back(std::to_string(field) + "=" + std::to_string(value));
  }
  void addDoubleFieldValue(uint32_t field, double value) override {
    events.push_back(std::to_string(field) + "=" + std::to_string(value));
  }
  void addReference(uint16_t length, const uint8_t* text) override {
    events.push_back("ref:" + std::string(reinterpret_cast<const char*>(text), length));
  }

 private:
  std::string Term() const { return std::string(m_term, m_termLength); }
};

constexpr uint32_t kRoot = 1;

class RecordTerms : public v3test::SampleCorpusTest {
 protected:
  void SetUp() override {
    m_manager = Connection().handle->manager;
    // Any message sets the item layouts; the tables stay locked.
    FieldId("Body", 3);
    m_scope = std::make_unique<LanguageInfoScope>(m_manager->TableCorpus());
  }
  void TearDown() override { m_scope.reset(); }

  // The events of one record, fed in pieces of `piece` bytes.
  Events Parse(Recorder& r, const v3fixture::Bytes& text, size_t piece = 4096, bool count = true,
               uint16_t version = 0x30B) {
    ParseAif parser;
    parser.Construct(&r, &Language(*m_manager), &GoWords(*m_manager), kRoot, count);
    parser.SetCorpusVersion(version);
    parser.newRecord();
    for (size_t at = 0; at < text.size(); at += piece)
      parser.writeRecord(text.data() + at,
                         static_cast<unsigned>(std::min(piece, text.size() - at)));
    parser.closeRecord();
    return r.events;
  }
  Events Parse(const v3fixture::Bytes& text, std::map<uint32_t, Recorder::Field> fields = {}) {
    Recorder r;
    r.fields = std::move(fields);
    return Parse(r, text);
  }

  CorpusManager* m_manager = nullptr;
  std::unique_ptr<LanguageInfoScope> m_scope;
};

TEST_P(RecordTerms, FieldsHandTermsOnAsTheirFlagsSay) {
  const struct {
    const char* what;
    Content text;
    std::map<uint32_t, Recorder::Field> fields;
    Events events;
  } cases[] = {
      {"words of the root field, counted", Content().Text("ab, cd"), {}, {"1:ab#1", "1:cd#2"}},
      {"upper case in index form", Content().Text("The CAT"), {}, {"1:the#1", "1:cat#2"}},
      {"a field hands its words outward",
       Content().Text("x ").FieldStart(7).Text("in here").FieldEnd(7).Text(" y"),
       {},
       {"1:x#1", "7:in", "1:in#2", "7:here", "1:here#3", "1:y#4"}},
      {"flag 1 keeps them in the field",
       Content().FieldStart(7).Text("kept").FieldEnd(7).Text(" out"),
       {{7, {1, 1}}},
       {"7:kept", "1:out#1"}},
      {"flag 4: the field takes none",
       Content().FieldStart(7).Text("passed").FieldEnd(7),
       {{7, {1, 4}}},
       {"1:passed#1"}},
      {"a phrase field: its words, then the phrase outward",
       Content().FieldStart(7).Text("new york").FieldEnd(7),
       {{7, {1, 2}}},
       {"7:new", "7:york", "1:new york#1"}},
      {"a text value field: the whole text one term of its own",
       Content().FieldStart(7).Text(" big apple ").FieldEnd(7),
       {{7, {1, 8 | 4}}},
       {"1:big#1", "1:apple#2", "7:big apple"}},
      {"a number field: its value, its words outward only",
       Content().FieldStart(9).Text("1,234").FieldEnd(9),
       {{9, {2, 0}}},
       {"1:1#1", "1:234#2", "9=1234"}},
      {"nested fields closing in the other order",
       Content().FieldStart(7).FieldStart(8).Text("w").FieldEnd(7).Text("z").FieldEnd(8).Text("q"),
       {},
       {"8:w", "7:w", "1:w#1", "8:z", "1:z#2", "1:q#3"}},
      {"a close without an open is ignored", Content().FieldEnd(7).Text("a"), {}, {"1:a#1"}},
      {"the root field does not close", Content().FieldEnd(1).Text("a"), {}, {"1:a#1"}},
      {"a field id of 0 is ignored", Content().FieldStart(0).Text("a").FieldEnd(0), {}, {"1:a#1"}},
      {"a one-byte field id",
       Content().FieldStart(7, 1).Text("a").FieldEnd(7, 1),
       {},
       {"7:a", "1:a#1"}},
      {"the heading is the reference text",
       Content().Heading("Chapter  One").Text("body"),
       {},
       {"1:chapter#1", "1:one#2", "ref:Chapter  One", "1:body#3"}},
      {"other tagged codes are skipped whole",
       Content().Raw({22, 1, 3, 'a', 'b', 'c'}).Text("d"),
       {},
       {"1:d#1"}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    EXPECT_EQ(Parse(c.text.Build(), c.fields), c.events);
  }
}

TEST_P(RecordTerms, AFieldMarkWithATwoByteLength) {
  // Length 0x80 0x02: two bytes of payload, the id 7.
  const v3fixture::Bytes text = {16, 0, 0x80, 0x02, 7, 0, 'a', 16, 1, 1, 7};
  EXPECT_EQ(Parse(text), (Events{"7:a", "1:a#1"}));
}

TEST_P(RecordTerms, PiecesOfAnySizeGiveTheSameTerms) {
  const v3fixture::Bytes text = Content()
                                    .Heading("Title words")
                                    .Text("one two ")
                                    .FieldStart(7, 2)
                                    .Text("three four")
                                    .FieldEnd(7, 2)
                                    .FieldStart(9)
                                    .Text("42")
                                    .FieldEnd(9)
                                    .Text(" five")
                                    .End()
                                    .Build();
  Recorder whole;
  whole.fields = {{9, {2, 0}}};
  const Events expected = Parse(whole, text);
  ASSERT_FALSE(expected.empty());
  for (size_t piece : {1u, 2u, 3u, 7u, 100u}) {
    SCOPED_TRACE(piece);
    Recorder r;
    r.fields = whole.fields;
    EXPECT_EQ(Parse(r, text, piece), expected);
  }
}

TEST_P(RecordTerms, LongTextAndLongPhrases) {
  // A word longer than the word buffer goes out as terms of at most its
  // size; a phrase longer than its buffer goes out cut at 128 bytes.
  const std::string word(300, 'w');
  Recorder r;
  Parse(r, Content().Text(word).Build());
  size_t total = 0;
  for (const std::string& e : r.events) {
    const std::string term = e.substr(2, e.find('#') - 2);
    EXPECT_LE(term.size(), 127u);
    total += term.size();
  }
  EXPECT_EQ(total, word.size());

  std::string phrase;
  for (int i = 0; i < 40; ++i) phrase += "abcd ";
  Recorder p;
  p.fields = {{7, {1, 2 | 1}}};
  Parse(p, Content().FieldStart(7).Text(phrase).FieldEnd(7).Build(), 4096, false);
  EXPECT_EQ(p.events.size(), 40u);  // the words; a collected phrase with flag 1 goes nowhere

  Recorder q;
  q.fields = {{7, {1, 2}}};
  const Events events =
      Parse(q, Content().FieldStart(7).Text(phrase).FieldEnd(7).Build(), 4096, false);
  // The phrase goes outward cut at 128 bytes; the field then collects no
  // more, and its later words reach the root field too.
  std::vector<std::string> phrases;
  for (const std::string& e : events)
    if (e.rfind("1:", 0) == 0 && e.find(' ') != std::string::npos) phrases.push_back(e.substr(2));
  ASSERT_EQ(phrases.size(), 1u);
  EXPECT_EQ(phrases[0], phrase.substr(0, 128));
  EXPECT_EQ(events.back(), "1:abcd");
}

TEST_P(RecordTerms, OldCorporaKnowOnlyFlagOne) {
  // Up to 3.1 every non-zero flags word is 1: a phrase field stops terms.
  Recorder r;
  r.fields = {{7, {1, 2}}};
  EXPECT_EQ(Parse(r, Content().FieldStart(7).Text("a b").FieldEnd(7).Build(), 4096, true, 0x30A),
            (Events{"7:a", "7:b"}));
}

TEST_P(RecordTerms, SingleCharacterTerms) {
  Recorder r;
  ParseAif parser;
  parser.Construct(&r, &Language(*m_manager), &GoWords(*m_manager), kRoot, true);
  parser.SetSingleCharacterTerms(true);
  parser.newRecord();
  const v3fixture::Bytes text = Content().Text("a & b").Build();
  parser.writeRecord(text.data(), static_cast<unsigned>(text.size()));
  parser.closeRecord();
  EXPECT_EQ(r.events, (Events{"1:a#1", "1: #2", "1:&#3", "1: #4", "1:b#5"}));
}

INSTANTIATE_TEST_SUITE_P(Versions, RecordTerms, ::testing::Values(16));

}  // namespace
}  // namespace v3
