// Record parsing over a real corpus with the English language module: what
// the parser reports to a recording sink for words, breaks, out-of-line
// blocks, fields of each option, phrases, values and headings; that a text
// cut into pieces anywhere reports exactly what it reports whole; damaged
// blocks and failing sinks; and the sink that clears the old terms of a
// record.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <functional>
#include <ostream>
#include <random>
#include <string>
#include <tuple>
#include <vector>

#include "server4/corpusfile/corpusfile_testutil.h"
#include "server4/index/indexsession.h"
#include "server4/objects/itemkinds.h"
#include "server4/objects/languageinfo.h"
#include "server4/service/corpus.h"
#include "server4/service/corpus_fuzzutil.h"
#include "server4/service/parsesif.h"
#include "server4/service/recordtext.h"
#include "server4/service/serviceerrors.h"
#include "server4/storage/items/vpage.h"
#include "shared/exception.h"
#include "shared/testing/raises.h"

namespace {

using arbortest::Raised;

// Every report as one line of text; ids by their part 0.
class Recorder : public ParseInfo {
 public:
  using ParseInfo::Term;
  // The language module is borrowed from the corpus and used by Key for each term, so the recorder
  // must not be used once the corpus is gone.
  explicit Recorder(LanguageInfo* language) : m_language(language) {}

  // The caller data is printed as a number, so a test can see that the pointer given to Construct
  // arrives unchanged. The sink gets a null id rather than a null pointer when a record has no
  // level, which prints as "level 0".
  void Reset(void* data, const SCrpID* level) override {
    Add("reset " + std::to_string(reinterpret_cast<uintptr_t>(data)) + " level " + Id(level));
  }
  void Break(uint32_t word, uint32_t character) override {
    Add("break " + std::to_string(word) + " " + std::to_string(character));
  }
  void Field(const SCrpID* field) override { Add("field " + Id(field)); }
  // Overriding this form keeps the record's own words apart as "text" lines. Without it the base
  // class would pass them on to the field form below with a null field, and they would come out as
  // "term -" lines.
  void Term(const uint8_t* key, unsigned length, uint32_t word, uint32_t count, uint32_t character,
            uint32_t characterLength, uint16_t flags) override {
    Add("text " + Key(key, length) + Where(word, count, character, characterLength, flags));
  }
  void Term(const uint8_t* key, unsigned length, uint32_t word, uint32_t count, uint32_t character,
            uint32_t characterLength, uint16_t flags, const SCrpID* field) override {
    // The number of lines recorded so far serves as the clock: the sink throws at the first field
    // term that comes when exactly m_throwAt lines are held. Record-text words and other reports
    // add lines but do not throw.
    if (m_throwAt == m_lines.size()) CException::Throw(5, false, 77, "the sink is full");
    Add("term " + Id(field) + " " + Key(key, length) +
        Where(word, count, character, characterLength, flags));
  }
  void Long(int32_t value, uint32_t word, uint32_t span, uint32_t character,
            uint32_t characterLength, uint16_t flags, const SCrpID* field) override {
    Add("long " + Id(field) + " " + std::to_string(value) +
        Where(word, span, character, characterLength, flags));
  }
  void Double(double value, uint32_t word, uint32_t span, uint32_t character,
              uint32_t characterLength, uint16_t flags, const SCrpID* field) override {
    // std::to_string writes six decimals, so 2.5 reads "2.500000". A negative zero would read
    // "-0.000000", which lets a test tell it from zero.
    Add("double " + Id(field) + " " + std::to_string(value) +
        Where(word, span, character, characterLength, flags));
  }

  // The lines of one kind only ("text ", "term 7 ", ...).
  std::vector<std::string> Only(const std::string& prefix) const {
    // The prefix should end in a space when it ends in an id: "term 4 " leaves out the lines of
    // field 42, while "term 4" would take them in.
    std::vector<std::string> out;
    for (const std::string& line : m_lines) {
      if (line.compare(0, prefix.size(), prefix) == 0) out.push_back(line);
    }
    return out;
  }

  std::vector<std::string> m_lines;
  // SIZE_MAX lines are not reached in practice, so by default the sink does not throw.
  size_t m_throwAt = SIZE_MAX;

 private:
  void Add(std::string line) { m_lines.push_back(std::move(line)); }
  static std::string Id(const SCrpID* id) {
    if (!id) return "-";
    return std::to_string(id->part[0]);
  }
  // Turns a sort key back into readable text. Keys built with case mode 0 read back in lower case,
  // so "The" is expected as 'the', while a case mode 1 key keeps 'One'. The byte after the key is
  // read too, since a sink may rely on it being zero.
  std::string Key(const uint8_t* key, unsigned length) const {
    EXPECT_EQ(key[length], 0) << "keys are zero-terminated";
    char text[512];
    m_language->ConvertSortKeyToString(key, text, sizeof text, 0);
    return std::string("'") + text + "'";
  }
  // Writes the place of a report in one short form: " @2+3 c2+17 f0" is three words from word 2,
  // seventeen characters from character 2, and no flags. For values the second number is the span
  // in words.
  static std::string Where(uint32_t word, uint32_t count, uint32_t character, uint32_t length,
                           uint16_t flags) {
    return " @" + std::to_string(word) + "+" + std::to_string(count) + " c" +
           std::to_string(character) + "+" + std::to_string(length) + " f" + std::to_string(flags);
  }

  LanguageInfo* m_language;
};

// Record-stream pieces, written as the record stream lays them out (its
// writer's headers cannot be included beside the corpus's).
enum : uint8_t {
  // These codes lie above the break codes 0 to 8 and are followed by a sub-code, a length and that
  // many bytes of data, as Block writes them.
  kFieldBlock = 16,
  kCharBlock = 17,
  kParaBlock = 18,
  kGroupBlock = 22,
  kOutOfLine = 23,
  kContainer = 24,
};

// A compressed id: a flag byte, then each part absent (0), in four
// little-endian bytes (above 0x20407F) or in bijective base 128.
std::string Id(const tagCRPID& id) {
  // The first byte is held back for the flags, which are known only after the four parts have been
  // looked at. Id {42, 0, 0, 0} comes out as the two bytes 02 2A.
  std::string out(1, '\0');
  unsigned flags = 0;
  for (int i = 0; i < 4; ++i) {
    uint32_t v = id.part[i];
    // An absent part leaves its two flag bits at 0 and adds no bytes, so the null id is a single
    // zero byte.
    if (v == 0) continue;
    // 0x20407F is 128 + 128² + 128³ - 1, the largest value that three base 128 digits can hold
    // here. Anything above it takes the fixed four-byte form.
    if (v > 0x20407F) {
      // Two flag bits per part, part 0 in the lowest: 1 for four bytes, 2 for base 128 digits. The
      // value 3 is not produced here; the damaged-block test writes it by hand.
      flags |= 1u << (2 * i);
      for (int b = 0; b < 4; ++b) out += static_cast<char>((v >> (8 * b)) & 0xFF);
      continue;
    }
    flags |= 2u << (2 * i);
    // The last digit has its high bit clear, which marks the end of the part. The digits put in
    // front of it have the bit set.
    std::string digits(1, static_cast<char>(v & 0x7F));
    while ((v >> 7) != 0) {
      // Taking one off at each step gives every value a single spelling. 300 leaves 44 (2C) as the
      // last digit, then 300 >> 7 is 2, less one is 1, giving 81 2C. 127 is the one byte 7F, and
      // 128 is 80 00.
      v = (v >> 7) - 1;
      digits.insert(digits.begin(), static_cast<char>((v & 0x7F) | 0x80));
    }
    out += digits;
  }
  out[0] = static_cast<char>(flags);
  return out;
}
// Lays out one block: code, sub-code, length, data. The length takes one byte up to 127 and two
// bytes, high part first with its top bit set, from 128 on: 300 becomes 81 2C. The data must stay
// below 32768 bytes, since seven bits are left for the high part.
std::string Block(uint8_t code, uint8_t sub, const std::string& data) {
  std::string out{static_cast<char>(code), static_cast<char>(sub)};
  if (data.size() < 128) {
    out += static_cast<char>(data.size());
  } else {
    out += static_cast<char>(0x80 | (data.size() >> 8));
    out += static_cast<char>(data.size() & 0xFF);
  }
  return out + data;
}
// Sub-code 0 opens the field and sub-code 1 closes it; both carry just the field's id.
std::string On(const tagCRPID& id) { return Block(kFieldBlock, 0, Id(id)); }
std::string Off(const tagCRPID& id) { return Block(kFieldBlock, 1, Id(id)); }
std::string OutOfLine(uint16_t id, const std::string& content) {
  // The 5 is the size of the end block: three header bytes and the two bytes of the id. The total
  // thus counts all that follows the start block, up to and including the end block.
  const unsigned total = static_cast<unsigned>(content.size()) + 5;
  const std::string start{static_cast<char>(id & 0xFF), static_cast<char>(id >> 8),
                          static_cast<char>(total & 0xFF), static_cast<char>(total >> 8)};
  const std::string end{static_cast<char>(id & 0xFF), static_cast<char>(id >> 8)};
  return Block(kOutOfLine, 0, start) + content + Block(kOutOfLine, 1, end);
}

// The tests' common ground: a new corpus for each test, a recorder bound to its language module,
// and Parse, which runs a text through a parser and returns what the recorder was told. Fields
// made by one test do not reach the next.
class Parsing : public corpusfile_test::CorpusTest {
 protected:
  void SetUp() override {
    CorpusTest::SetUp();
    tagCRPCREATEOPTIONSA options{};
    options.size = sizeof options;
    // ParseSif::Construct reads this option from the corpus. Without it the heading tests would
    // get no phrase for the level.
    options.flags = SRV_CREATE_HEADINGS;
    m_corpus = std::make_unique<corpus_fuzz::ScopedCorpus>();
    (*m_corpus)->Create(Path("PARSE.CRP").c_str(), nullptr, &options);
    // Made after Create because it keeps a pointer to the created corpus's language module.
    m_recorder = std::make_unique<Recorder>(corpus()->GetLanguageInfo());
  }
  void TearDown() override {
    // The recorder goes before the corpus whose language module it points to, and the corpus goes
    // before the base class that gave it its path.
    m_recorder.reset();
    m_corpus.reset();
    CorpusTest::TearDown();
  }

  CCorpus* corpus() const { return m_corpus->get(); }

  // The corpus chooses the id, so tests build their expected lines from part 0 of what is returned
  // here instead of from fixed numbers.
  tagCRPID Field(const char* name, uint16_t type, uint16_t options,
                 uint16_t fieldClass = CCorpus::kFieldClassField) {
    tagCRPID id{};
    corpus()->Fields()._FieldCreate(name, fieldClass, type, options, 0, nullptr, &id, nullptr, 0);
    return id;
  }

  // Parses `text` in the pieces `cuts` gives (positions where a piece
  // ends), with `level` as the record's level; the lines reported, with
  // the close's word and character positions last.
  std::vector<std::string> Parse(const std::string& text, const std::vector<size_t>& cuts = {},
                                 const tagCRPID* level = nullptr) {
    // The lines stay in the recorder after the call, so Only can be asked about the latest parse.
    // Lines of an earlier parse are gone by then.
    m_recorder->m_lines.clear();
    // A parser per call, so a comparison between two parses cannot be helped or spoilt by state
    // left from the first.
    ParseSif parser;
    parser.Construct(m_recorder.get(), corpus(), reinterpret_cast<void*>(uintptr_t{9}));
    parser.newRecord(level);
    size_t at = 0;
    // Cuts must rise and stay within the text, as a falling one would make the length wrap. A cut
    // at 0 writes an empty first piece, and the piece after the last cut may be empty as well;
    // both must be harmless to the parser.
    for (size_t cut : cuts) {
      parser.writeRecord(text.data() + at, static_cast<unsigned>(cut - at));
      at = cut;
    }
    parser.writeRecord(text.data() + at, static_cast<unsigned>(text.size() - at));
    uint32_t characters = 0;
    const uint32_t words = parser.closeRecord(&characters);
    // The sink does not hear of the end of a record, so the result of closeRecord is added as a
    // line of its own and compared along with the reports.
    m_recorder->m_lines.push_back("close " + std::to_string(words) + " " +
                                  std::to_string(characters));
    return m_recorder->m_lines;
  }

  std::string TextID() const { return std::to_string(corpus()->GetTextID()->part[0]); }

  std::unique_ptr<corpus_fuzz::ScopedCorpus> m_corpus;
  std::unique_ptr<Recorder> m_recorder;
};

TEST(ParseSifCodes, TheCodesZeroToEightEndAWord) {
  // Going past 31 covers the codes that IsSIFBreakTerm must refuse before it shifts, since
  // shifting a 32-bit mask by 32 or more is undefined.
  for (unsigned code = 0; code < 300; ++code) {
    EXPECT_EQ(ParseSif::IsSIFBreakTerm(code), code <= 8) << code;
  }
}

TEST_F(Parsing, TwoWordsStartTheRecordAndCountFromOne) {
  const std::vector<std::string> lines = Parse("alpha beta");
  // The space counts as a character, so beta starts at 6, and the record ends at character 10. The
  // closing word position is 3, one more than the two words.
  const std::vector<std::string> expected = {
      "reset 9 level 0",          "field " + TextID(), "text 'alpha' @1+1 c0+5 f0",
      "text 'beta' @2+1 c6+4 f0", "close 3 10",
  };
  EXPECT_EQ(lines, expected);
}

// The breaks of the text and the words after them, one case a row.
TEST_F(Parsing, BreaksAndOutOfLineBlocksPlaceTheWordsAfterThem) {
  struct Case {
    const char* name;
    std::string text;
    std::vector<std::string> expected;  // breaks and record-text words
  };
  // A break code counts as one character: alpha takes 0 to 4, the code takes 5, beta starts at 6.
  // In the out-of-line case the next word would have been 2, and 63 more makes it 65. Some
  // literals are split because a hex escape takes in all hex digits after it: "\x04beta" would be
  // read as one oversized escape.
  const std::vector<Case> cases = {
      {"paragraph end",
       "alpha\x04"
       "beta",
       {"text 'alpha' @1+1 c0+5 f0", "break 2 6", "text 'beta' @2+1 c6+4 f0"}},
      {"line end",
       "alpha\x05"
       "beta",
       {"text 'alpha' @1+1 c0+5 f0", "break 2 6", "text 'beta' @2+1 c6+4 f0"}},
      {"tab and table codes end words without a break",
       "alpha\x03"
       "beta\x01gamma",
       {"text 'alpha' @1+1 c0+5 f0", "text 'beta' @2+1 c6+4 f0", "text 'gamma' @3+1 c11+5 f0"}},
      {"codes 9 to 13 and 15 do not end a word",
       "al\x09ph\x0A"
       "a\x0B\x0C\x0D\x0F"
       "be",
       {"text 'alphabe' @1+1 c0+7 f0"}},
      {"an escape is two bytes", "al\x0E\x01pha", {"text 'alpha' @1+1 c0+5 f0"}},
      {"heading bytes after the second are nothing",
       "a\x07" "b\x07" "c\x07" "d",
       {"text 'a' @1+1 c0+1 f0", "text 'b' @2+1 c2+1 f0", "text 'cd' @3+1 c4+2 f0"}},
      {"in a note a heading byte ends a word",
       "a" + OutOfLine(1, "x\x07" "y\x07" "z\x07" "w"),
       {"text 'a' @1+1 c0+1 f0", "break 2 2", "text 'x' @65+1 c2+1 f0", "text 'y' @66+1 c4+1 f0",
        "text 'z' @67+1 c6+1 f0", "text 'w' @68+1 c8+1 f0", "break 69 10"}},
      {"an out-of-line block starts 63 words later",
       "alpha" + OutOfLine(1, "beta"),
       {"text 'alpha' @1+1 c0+5 f0", "break 2 6", "text 'beta' @65+1 c6+4 f0", "break 66 11"}},
      {"an unknown block is skipped whole",
       "alpha" + Block(kCharBlock, 6, "a comment") + "beta" + Block(27, 3, "zz") + " gamma",
       {"text 'alphabeta' @1+1 c0+9 f0", "text 'gamma' @2+1 c10+5 f0"}},
      {"a long block takes two length bytes",
       "alpha " + Block(kCharBlock, 6, std::string(300, 'x')) + "beta",
       {"text 'alpha' @1+1 c0+5 f0", "text 'beta' @2+1 c6+4 f0"}},
      {"an inline container's content is text",
       "alpha " + Block(kContainer, 0, "") + "beta",
       {"text 'alpha' @1+1 c0+5 f0", "text 'beta' @2+1 c6+4 f0"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Parse(c.text);
    // Breaks and words are kept in one list in the order reported, since their order is part of
    // what is tested. Two calls of Only would lose it.
    std::vector<std::string> got;
    for (const std::string& line : m_recorder->m_lines) {
      if (line.rfind("text ", 0) == 0 || line.rfind("break ", 0) == 0) got.push_back(line);
    }
    EXPECT_EQ(got, c.expected);
  }
}

TEST_F(Parsing, FieldsReportTheirWordsByTheirOptions) {
  const tagCRPID both = Field("Both", kFieldText, kParseFieldWords | kParseFieldTransparent);
  // Without the transparent option the words stop at this field and reach neither an enclosing
  // field nor the record text.
  const tagCRPID hidden = Field("Hidden", kFieldText, kParseFieldWords);
  const tagCRPID positional = Field(
      "Positional", kFieldText, kParseFieldWords | kParseFieldTransparent | kParseFieldPositional);
  const tagCRPID cased =
      Field("Cased", kFieldText, kParseFieldWords | kParseFieldTransparent | kParseFieldCaseMode);
  const std::string b = std::to_string(both.part[0]);
  const std::string h = std::to_string(hidden.part[0]);
  const std::string p = std::to_string(positional.part[0]);
  const std::string k = std::to_string(cased.part[0]);
  struct Case {
    const char* name;
    std::string text;
    std::vector<std::string> expected;  // terms of fields and of the record text
  };
  // The first receiver of a word gets flags 0, or 2 when its field is positional, and later ones
  // given the same key get the repeat flag, 1. With case mode 1 the field's key for "One" differs
  // from the text's 'one', so neither is a repeat. Field blocks end a word but take no character:
  // after "al" and a closing block, "pha" starts at character 2.
  const std::vector<Case> cases = {
      {"transparent: the field, then the record text with the repeat flag",
       "one " + On(both) + "two three" + Off(both) + " four",
       {"text 'one' @1+1 c0+3 f0", "term " + b + " 'two' @2+1 c4+3 f0", "text 'two' @2+1 c4+3 f1",
        "term " + b + " 'three' @3+1 c8+5 f0", "text 'three' @3+1 c8+5 f1",
        "text 'four' @4+1 c14+4 f0"}},
      {"not transparent: hidden from the record text",
       "one " + On(hidden) + "two" + Off(hidden) + " three",
       {"text 'one' @1+1 c0+3 f0", "term " + h + " 'two' @2+1 c4+3 f0",
        "text 'three' @3+1 c8+5 f0"}},
      {"hidden also from an enclosing field",
       On(both) + "one " + On(hidden) + "two" + Off(hidden) + Off(both),
       {"term " + b + " 'one' @1+1 c0+3 f0", "text 'one' @1+1 c0+3 f1",
        "term " + h + " 'two' @2+1 c4+3 f0"}},
      {"nested transparent fields: innermost first",
       On(both) + On(positional) + "one" + Off(positional) + Off(both),
       {"term " + p + " 'one' @1+1 c0+3 f2", "term " + b + " 'one' @1+1 c0+3 f1",
        "text 'one' @1+1 c0+3 f1"}},
      {"another case mode is no repeat",
       On(cased) + "One" + Off(cased),
       {"term " + k + " 'One' @1+1 c0+3 f0", "text 'one' @1+1 c0+3 f0"}},
      {"closing a field that is not open only ends the word",
       "al" + Off(both) + "pha",
       {"text 'al' @1+1 c0+2 f0", "text 'pha' @2+1 c2+3 f0"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Parse(c.text);
    std::vector<std::string> got;
    for (const std::string& line : m_recorder->m_lines) {
      if (line.rfind("text ", 0) == 0 || line.rfind("term ", 0) == 0) got.push_back(line);
    }
    EXPECT_EQ(got, c.expected);
  }
}

TEST_F(Parsing, FieldBlocksReportTheFieldsTheyName) {
  const tagCRPID words = Field("Words", kFieldText, kParseFieldWords | kParseFieldTransparent);
  const tagCRPID group = Field("Group", kFieldText, 0, CCorpus::kFieldClassGroup);
  const tagCRPID bookmark = Field("Mark", kFieldText, 0, CCorpus::kFieldClassBookmark);
  // No field of this corpus is made with this id, so naming it in a field block or a group block
  // must be passed over without a report or an error.
  const tagCRPID unknown{{999, 0, 0, 0}};
  const std::string text =
      On(words) + On(unknown) + "a" + Off(words) + Block(kFieldBlock, 4, Id(bookmark)) +
      Block(kGroupBlock, 0, Id(group) + Id(unknown) + Id(group)) + Block(kGroupBlock, 0, "") + " b";
  Parse(text);
  const std::vector<std::string> expected = {
      "field " + TextID(),
      "field " + std::to_string(words.part[0]),
      "field " + std::to_string(bookmark.part[0]),
      "field " + std::to_string(group.part[0]),
      "field " + std::to_string(group.part[0]),
  };
  // The first line comes from newRecord, which reports the text field. A group block reports each
  // known id it lists, repeats included, and closing a field reports nothing.
  EXPECT_EQ(m_recorder->Only("field "), expected);
  // The bookmark and the group open nothing: b is a word of the text alone.
  EXPECT_EQ(m_recorder->Only("text 'b'"), std::vector<std::string>{"text 'b' @2+1 c2+1 f0"});
}

TEST_F(Parsing, PhrasesAreTheFieldsWordsJoinedByOneSpace) {
  // Collect without the words option gives one term for the whole field instead of one per word.
  // Transparent still lets the single words through to the record text.
  const tagCRPID title = Field("Title", kFieldText, kParseFieldCollect | kParseFieldTransparent);
  const std::string t = std::to_string(title.part[0]);
  struct Case {
    const char* name;
    std::string text;
    std::vector<std::string> expected;
  };
  std::string longText;
  // Thirty words of five letters and a space make 180 characters, more than the 128 a collection
  // holds.
  for (int i = 0; i < 30; ++i) longText += "word" + std::to_string(i % 10) + " ";
  // 21 words with their spaces fill 126 characters, so the kept text ends in the "w" of the 22nd.
  // The cut shortens only the key: the term still spans all 30 words and 180 characters.
  const std::string first127 = longText.substr(0, 127);
  // The phrase is rebuilt from the words, so the double space and the comma vanish from the key,
  // yet the length of 17 still counts them as they stand in the text. At the paragraph end the
  // break code belongs to the first phrase, which makes it 8 characters, and "three" starts a new
  // phrase at character 8.
  const std::vector<Case> cases = {
      {"a phrase",
       "x " + On(title) + "The  quick, brown" + Off(title) + " y",
       {"term " + t + " 'the quick brown' @2+3 c2+17 f0"}},
      {"longer than 128 characters: the first 127",
       On(title) + longText + Off(title),
       {"term " + t + " '" + first127 + "' @1+30 c0+180 f0"}},
      {"a paragraph end reports the phrase so far",
       On(title) + "one two\x04three" + Off(title),
       {"term " + t + " 'one two' @1+2 c0+8 f0", "term " + t + " 'three' @3+1 c8+5 f0"}},
      {"the record ends inside the field",
       "x " + On(title) + "one two",
       {"term " + t + " 'one two' @2+2 c2+7 f0"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Parse(c.text);
    EXPECT_EQ(m_recorder->Only("term "), c.expected);
  }
}

TEST_F(Parsing, ValueFieldsReportEachValueAtItsOwnWords) {
  const tagCRPID date = Field("Date", kFieldDate, kParseFieldCollect | kParseFieldTransparent);
  const tagCRPID number = Field("Number", kFieldLong, kParseFieldCollect | kParseFieldPositional);
  const tagCRPID real = Field("Real", kFieldDouble, kParseFieldCollect);
  LanguageInfo* language = corpus()->GetLanguageInfo();
  // Asks the language module for the number it makes of a date, so the expected lines do not
  // depend on how dates are packed into it.
  auto packed = [&](const char* text) {
    FIELDVALUE v{};
    uint16_t skipped = 0, length = 0;
    language->ParseField(kFieldDate, text, static_cast<unsigned>(strlen(text)), 0, &v, &skipped,
                         &length);
    return std::to_string(v.value);
  };
  const std::string d = std::to_string(date.part[0]);
  const std::string n = std::to_string(number.part[0]);
  const std::string r = std::to_string(real.part[0]);
  struct Case {
    const char* name;
    std::string text;
    std::vector<std::string> expected;
  };
  std::string many;
  // Forty numbers of three digits and a space make 160 characters, more than one collection. The
  // parser must report values while the field is open and carry the unfinished rest along without
  // losing or splitting a number.
  for (int i = 0; i < 40; ++i) many += std::to_string(100 + i) + " ";
  std::vector<std::string> manyExpected;
  for (int i = 0; i < 40; ++i) {
    // Number i is word 1 + i and starts at character 4 * i: the last, 139, is at word 40,
    // character 156. The flags are 2 because the field is positional.
    manyExpected.push_back("long " + n + " " + std::to_string(100 + i) + " @" +
                           std::to_string(1 + i) + "+1 c" + std::to_string(4 * i) + "+3 f2");
  }
  // A date is three words to the word breaker, so with "on" as word 1 the first date spans words 2
  // to 4 and the second starts at word 5. Its 8 characters from 3, then a space, put the second at
  // character 12.
  const std::vector<Case> cases = {
      {"two dates",
       "on " + On(date) + "1/2/2020 3/4/2021" + Off(date),
       {"long " + d + " " + packed("1/2/2020") + " @2+3 c3+8 f0",
        "long " + d + " " + packed("3/4/2021") + " @5+3 c12+8 f0"}},
      {"more numbers than a collection holds", On(number) + many + Off(number), manyExpected},
      {"a negative zero is zero",
       On(real) + "-0.0 2.5" + Off(real),
       {"double " + r + " 0.000000 @1+1 c0+4 f0", "double " + r + " 2.500000 @2+1 c5+3 f0"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Parse(c.text);
    std::vector<std::string> got = m_recorder->Only("long ");
    // The doubles are put after the longs whatever their order in the text; that does no harm, as
    // each case has values of one kind.
    for (const std::string& line : m_recorder->Only("double ")) got.push_back(line);
    EXPECT_EQ(got, c.expected);
  }
  // A date field is transparent: its words are the record's too.
  Parse(On(date) + "1/2/2020" + Off(date));
  // The three words are the day, month and year numbers between the slashes.
  EXPECT_EQ(m_recorder->Only("text ").size(), 3u);
}

TEST_F(Parsing, TheHeadingIsAPhraseOfTheLevel) {
  const tagCRPID level{{42, 0, 0, 0}};
  // The opening byte counts as one character and belongs to the phrase: 1 + 15 letters and space
  // gives the length of 16 expected below.
  Parse("\x07Getting started\x07 body \x07later\x07 end", {}, &level);
  // The heading opens before the heading byte's space, and closes before
  // the closing byte's.
  EXPECT_EQ(m_recorder->Only("term "),
            std::vector<std::string>{"term 42 'getting started' @1+2 c0+16 f0"});
  // The words still count for the record text; later heading bytes are
  // nothing.
  EXPECT_EQ(m_recorder->Only("text ").size(), 5u);
  // Without a level there is no heading.
  Parse("\x07Getting started\x07 body");
  // The heading is reported as a field whose id is the level's, so with no level there is nothing
  // to report it under.
  EXPECT_TRUE(m_recorder->Only("term ").empty());
}

// The heading phrase of the level is the heading the record's reader shows
// (its words joined by one space), however the heading is laid out.
TEST_F(Parsing, TheHeadingPhraseIsTheHeadingTheReaderShows) {
  const tagCRPID level{{42, 0, 0, 0}};
  const tagCRPID words = Field("Words", kFieldText, kParseFieldWords | kParseFieldTransparent);
  LanguageInfo* language = corpus()->GetLanguageInfo();
  // The words of a text joined by one space, as its key reads back.
  auto phrase = [&](const std::string& text) {
    // The text goes through word breaking and then through a key and back, as the parser's phrase
    // and the recorder do. Case and punctuation are thus lost on both sides and the comparison is
    // of words alone.
    char joined[256];
    language->ParsePhrase(text.data(), static_cast<unsigned>(text.size()), 0, joined,
                          sizeof joined);
    uint8_t key[256];
    unsigned length = 0;
    language->ConvertStringToSortKey(joined, static_cast<unsigned>(strlen(joined)), 0, key,
                                     sizeof key, &length);
    char back[512];
    language->ConvertSortKeyToString(key, back, sizeof back, 0);
    return std::string(back);
  };
  // Each text is read twice, by SelectHeading and by the parser, and the two must agree on where
  // the heading starts and ends. Among the cases are breaks that would cut an ordinary collected
  // field but must not cut the heading.
  const struct {
    const char* name;
    std::string text;
  } cases[] = {
      {"plain", "before \x07Getting started\x07 after"},
      {"a line end and a paragraph end inside", "\x07Getting\x05started\x04now\x07 body"},
      {"a field inside", "\x07Getting " + On(words) + "started" + Off(words) + "\x07 body"},
      {"later heading bytes", "\x07one\x07 two \x07three\x07"},
      {"open to the end", "body \x07the end"},
      {"an out-of-line block ends it", "\x07open heading" + OutOfLine(1, "note text")},
      {"heading bytes in a note only", "body" + OutOfLine(1, "\x07note heading\x07")},
      {"codes that are nothing", "\x07Get\x09ting\x0D st\x0F" "arted\x07"},
      {"a container and a reserved block",
       "\x07Getting " + Block(kContainer, 0, "") + "started" + Block(27, 1, "xy") + " now\x07"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    TDList<CSIFBuffer> list;
    AppendSIFBytes(list, c.text.data(), static_cast<uint32_t>(c.text.size()), nullptr);
    char shown[128];
    SelectHeading(list, shown, sizeof shown);
    // The buffers were allocated by AppendSIFBytes and are released by hand; shown holds its own
    // copy of the heading by now.
    FreeSIFBuffers(list);
    std::vector<std::string> expected;
    // An empty heading means that the parser must report no phrase for the level, not an empty
    // one.
    if (shown[0]) expected.push_back("term 42 '" + phrase(shown) + "'");
    std::vector<std::string> got;
    Parse(c.text, {}, &level);
    // Asking for the level's id leaves out the terms of the field that one of the cases opens
    // inside the heading.
    for (const std::string& line : m_recorder->Only("term 42 ")) {
      // The reader's heading has no positions to compare with, so the line is cut before them.
      got.push_back(line.substr(0, line.find(" @")));
    }
    EXPECT_EQ(got, expected) << "shown: '" << shown << "'";
  }
}

// One text with every kind of control, fed in pieces cut at every place
// and in random runs of small pieces: the same reports every time.
TEST_F(Parsing, EveryCutOfOneTextReportsTheSame) {
  // With both words and collect set, the field reports single words and a phrase, so a cut inside
  // it puts both ways of reporting to the test.
  const tagCRPID words =
      Field("Words", kFieldText, kParseFieldWords | kParseFieldTransparent | kParseFieldCollect);
  const tagCRPID hidden = Field("Hidden", kFieldText, kParseFieldWords | kParseFieldCaseMode);
  const tagCRPID number = Field("Number", kFieldLong, kParseFieldCollect | kParseFieldTransparent);
  const tagCRPID group = Field("Group", kFieldText, 0, CCorpus::kFieldClassGroup);
  // 0x20407F is the largest part written as three digits and 0x204080 the smallest written as four
  // bytes. With 7 in one byte and the last part absent, the id has every form, and cuts fall
  // inside each.
  const tagCRPID big{{0x20407F, 0x204080, 7, 0}};
  const tagCRPID level{{42, 0, 0, 0}};
  // The 200-byte block needs a length of two bytes, so its header can be cut in one more place.
  // The 300 letters overrun the 256-byte text buffer, and the first note ends with its field still
  // open.
  const std::string text = "\x07The heading\x07 Some " + On(words) +
                           "field words\x0E\x05"
                           "and" +
                           Block(kCharBlock, 6, std::string(200, 'c')) + " more" + Off(words) +
                           "\x04" + Block(kGroupBlock, 0, Id(group) + Id(big) + Id(group)) +
                           On(hidden) + "Hidden" + Off(hidden) + Block(kParaBlock, 2, "\x01\x02") +
                           On(number) + "12 345 6789" + Off(number) + Block(kContainer, 1, "") +
                           "tail" + std::string(300, 'z') + " end" +
                           OutOfLine(1, "note " + On(words) + "inside") + OutOfLine(2, "second");
  const std::vector<std::string> whole = Parse(text, {}, &level);
  // Two empty lists would be equal too, so this makes sure that the whole parse has reported
  // enough for the comparisons to mean something.
  ASSERT_GT(whole.size(), 20u);
  for (size_t cut = 1; cut < text.size(); ++cut) {
    ASSERT_EQ(Parse(text, {cut}, &level), whole) << "cut at " << cut;
  }
  // A fixed seed gives the same cuts in each run, so a failing round can be repeated.
  std::mt19937 random(7);
  for (int round = 0; round < 200; ++round) {
    std::vector<size_t> cuts;
    // The first cut lies at 0 to 4 and the next ones 1 to 6 bytes on, short enough to cut one
    // block header or id several times.
    for (size_t at = random() % 5; at < text.size(); at += 1 + random() % 6) cuts.push_back(at);
    ASSERT_EQ(Parse(text, cuts, &level), whole) << "round " << round;
  }
}

TEST_F(Parsing, ABlockCutAtAPieceBoundaryIsCompletedFromTheNext) {
  const tagCRPID words = Field("Words", kFieldText, kParseFieldWords | kParseFieldTransparent);
  const std::string text = "a " + On(words) + "b" + Off(words);
  const std::vector<std::string> whole = Parse(text);
  // After the field block's first byte, after its header, inside its id.
  for (size_t cut : {size_t{3}, size_t{5}, size_t{6}}) {
    EXPECT_EQ(Parse(text, {cut}), whole) << cut;
  }
  // The recorder holds the last parse, the one cut inside the id: b is reported once, neither lost
  // nor doubled by the held block.
  EXPECT_EQ(m_recorder->Only("term ").size(), 1u);
}

TEST_F(Parsing, DamagedFieldBlocksAreReported) {
  struct Case {
    const char* name;
    std::string text;
  };
  // In the second case the flags promise a digit and the block ends. In the third the two bits of
  // part 0 are 3, a form that stands for nothing. The last has a whole null id, then a digit whose
  // high bit promises another. Its length is given because the zero byte would end the string.
  const std::vector<Case> cases = {
      {"a field block without an id", "a" + Block(kFieldBlock, 0, "")},
      {"an id longer than its block", "a" + Block(kFieldBlock, 1, "\x02")},
      {"an id of the unused form",
       "a" + Block(kFieldBlock, 0, std::string("\x03\x01\x02\x03\x04", 5))},
      {"a group id cut short", "a" + Block(kGroupBlock, 0, std::string("\x00\x02\xFF", 3))},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // A cut at 0 leaves the block whole in one piece. A cut at 2 falls right after its code byte,
    // so the same damage is met in a block put together from two pieces.
    for (size_t cut : {size_t{0}, size_t{2}}) {
      const CException e = Raised([&] { Parse(c.text, {cut}); });
      EXPECT_EQ(e.GetType(), 1);
      EXPECT_EQ(e.GetPosition(), kPlaceParseText);
    }
  }
  // A record that ends inside a block drops the block.
  EXPECT_EQ(Parse("alpha" + On(tagCRPID{{5, 0, 0, 0}}).substr(0, 3)).back(), "close 2 5");
}

TEST_F(Parsing, ASinksFailureEndsTheParseWithItsCodeAndText) {
  const tagCRPID words = Field("Words", kFieldText, kParseFieldWords);
  m_recorder->m_throwAt = 3;  // reset, two fields, then the first field term
  const CException e = Raised([&] { Parse(On(words) + "alpha beta"); });
  EXPECT_EQ(e.GetType(), 5);
  // The code and text are the sink's own, while the position is the parser's, as the parser
  // catches the exception in its callback and raises it anew.
  EXPECT_EQ(e.GetPosition(), kPlaceParseText);
  EXPECT_NE(std::string(e.GetMessage()).find("the sink is full"), std::string::npos)
      << e.GetMessage();
  // The parser is fit for the next record.
  m_recorder->m_throwAt = SIZE_MAX;
  EXPECT_EQ(Parse("alpha").back(), "close 2 5");
}

TEST_F(Parsing, LongWordsAndRunsAreCut) {
  // A word of 300 letters is broken where the text buffer ends and its
  // keys hold at most 127 characters.
  const std::string word(300, 'q');
  // The buffer is flushed at 255 characters, so the first word has 255 letters and the other 45
  // become word 2. That makes "end" word 3, at character 301 after the space.
  Parse(word + " end");
  const std::vector<std::string> lines = m_recorder->Only("text ");
  ASSERT_EQ(lines.size(), 3u);
  EXPECT_EQ(lines[0], "text '" + std::string(127, 'q') + "' @1+1 c0+255 f0");
  EXPECT_EQ(lines[2], "text 'end' @3+1 c301+3 f0");
}

// The index builder's sink: the occurrences of the records reach the index
// session, words with their positions only where the field keeps them.
struct Indexed {
  // One entry the index session hands out, whatever its kind. Levels and fields come without a
  // value or a count and hold "" and 0; offsets tells whether a term came with a set of positions.
  uint16_t type;
  uint32_t id;
  std::string value;
  uint32_t count;
  bool offsets;
  bool operator==(const Indexed&) const = default;
};
// Lets a failed comparison print the entries themselves.
std::ostream& operator<<(std::ostream& os, const Indexed& i) {
  return os << "{" << i.type << " " << i.id << " '" << i.value << "' " << i.count << " "
            << i.offsets << "}";
}
// The session takes plain function pointers, which cannot capture anything, so the callbacks reach
// the test's list and language module through these two globals. They must be set before indexing
// starts.
std::vector<Indexed>* g_indexed = nullptr;
LanguageInfo* g_language = nullptr;

// The table is filled by position, so the entries must stay in the order in which NDXCLIENTOPS
// declares them. Levels, fields and integer values are recorded; the rest do nothing.
const NDXCLIENTOPS kIndexedOps = {
    [](NDXCLIENTDATA*, uint16_t) {},
    [](NDXCLIENTDATA*, const char*, uint16_t) {},
    [](NDXCLIENTDATA*, const tagCRPID* id, const VHANDLE*) {
      g_indexed->push_back({kIndexLevel, id->part[0], "", 0, false});
    },
    [](NDXCLIENTDATA*, const tagCRPID* id, const VHANDLE*) {
      g_indexed->push_back({kIndexField, id->part[0], "", 0, false});
    },
    [](NDXCLIENTDATA*, const tagCRPID* id, int32_t value, uint32_t count, const VHANDLE*) {
      g_indexed->push_back({kIndexLong, id->part[0], std::to_string(value), count, false});
    },
    [](NDXCLIENTDATA*, const tagCRPID*, double, uint32_t, const VHANDLE*) {},
    [](NDXCLIENTDATA*, const tagCRPID*, const void*, uint16_t, uint32_t, const VHANDLE*) {},
    [](uint32_t) {},
    []() {},
};

// Terms do not come through the table above: this function is given to NDX_StopIndexing.
void IndexedTerm(void*, NDXCLIENTDATA*, const tagCRPID* field, const char* key, uint32_t count,
                 const VHANDLE*, const VHANDLE*, const VHANDLE* offsets) {
  char text[256];
  g_language->ConvertSortKeyToString(reinterpret_cast<const uint8_t*>(key), text, sizeof text, 0);
  // A null offsets handle means that the term was indexed without word positions.
  g_indexed->push_back({kIndexTerm, field->part[0], text, count, !(*offsets == g_vhNull)});
}

TEST_F(Parsing, TheIndexSinkHandsEveryOccurrenceToTheSession) {
  const tagCRPID title =
      Field("Title", kFieldText, kParseFieldWords | kParseFieldTransparent | kParseFieldPositional);
  const tagCRPID number = Field("Number", kFieldLong, kParseFieldCollect);
  const tagCRPID level{{42, 0, 0, 0}};
  std::vector<Indexed> indexed;
  g_indexed = &indexed;
  g_language = corpus()->GetLanguageInfo();
  // The table of operations is shared by the whole program, so the one in force is kept and put
  // back after the session.
  const NDXCLIENTOPS* saved = NDX_GetClientOps();
  NDX_SetClientOps(&kIndexedOps);

  CVRTLTransServerSession storage(corpus()->GetScratchTransaction());
  NDXCLIENTDATA client{corpus(), nullptr, 0, 0};
  CIndexSession* session = nullptr;
  ASSERT_EQ(NDX_StartIndexing(0, 1, &client, &storage, &session), 0);
  ParseSingleRecord sink;
  sink.Construct(corpus());
  ParseSif parser;
  // The session travels as the caller data: the parser hands it to the sink's Reset at each
  // newRecord, and that is how the sink learns where to send the occurrences.
  parser.Construct(&sink, corpus(), session);
  const std::string texts[] = {
      "alpha beta alpha",
      On(title) + "beta gamma" + Off(title) + On(number) + "7" + Off(number),
  };
  uint32_t position = 0;
  for (const std::string& text : texts) {
    ++position;
    // Tells the session which record comes next, before any of its words is parsed; records are
    // numbered from 1 here.
    NDX_Record(session, &position, 1);
    parser.newRecord(position == 1 ? &level : nullptr);
    parser.writeRecord(text.data(), static_cast<unsigned>(text.size()));
    parser.closeRecord();
  }
  // The terms arrive during this call, so the list is complete, and may be compared, only after
  // it.
  ASSERT_EQ(NDX_StopIndexing(session, 0, &IndexedTerm, nullptr), 0);
  NDX_SetClientOps(saved);
  g_indexed = nullptr;

  // The counts expected below are of records, not occurrences: alpha stands twice in the first
  // record and counts 1, beta stands once in both and counts 2. The 7 is missing from the text's
  // terms because its field is not transparent.
  const uint32_t text = corpus()->GetTextID()->part[0];
  // The text field keeps no positions (its options are 5), the title does.
  const std::vector<Indexed> terms = {
      {kIndexTerm, text, "alpha", 1, false},         {kIndexTerm, text, "beta", 2, false},
      {kIndexTerm, text, "gamma", 1, false},         {kIndexTerm, title.part[0], "beta", 1, true},
      {kIndexTerm, title.part[0], "gamma", 1, true},
  };
  std::vector<Indexed> got;
  for (const Indexed& i : indexed) {
    if (i.type == kIndexTerm) got.push_back(i);
  }
  // Sorted so that the order in which the session delivers terms does not matter. The expected
  // list has the text field first, which relies on its id being lower than the title's.
  std::sort(got.begin(), got.end(), [](const Indexed& a, const Indexed& b) {
    return std::tie(a.id, a.value) < std::tie(b.id, b.value);
  });
  EXPECT_EQ(got, terms);
  auto has = [&](const Indexed& want) {
    return std::find(indexed.begin(), indexed.end(), want) != indexed.end();
  };
  EXPECT_TRUE(has({kIndexLevel, 42, "", 0, false}));
  EXPECT_TRUE(has({kIndexField, text, "", 0, false}));
  EXPECT_TRUE(has({kIndexField, title.part[0], "", 0, false}));
  EXPECT_TRUE(has({kIndexField, number.part[0], "", 0, false}));
  EXPECT_TRUE(has({kIndexLong, number.part[0], "7", 1, false}));
}

// The sink over old text writes every item it meets with null sets.
TEST_F(Parsing, TheDeleteSinkWritesEveryItemWithNullSets) {
  const tagCRPID words = Field("Words", kFieldText, kParseFieldWords | kParseFieldTransparent);
  const tagCRPID number = Field("Number", kFieldLong, kParseFieldCollect);
  CTransaction* changes = corpus()->GetChangesTransaction();
  // The sink writes its items into the corpus's index transaction, so this must be set before the
  // parse. It is the transaction in which the items are looked up afterwards.
  corpus()->SetIndexTransaction(changes);
  ParseRecordForDelete sink;
  sink.Construct(corpus());
  ParseSif parser;
  // This sink does not override Reset, so it needs no caller data.
  parser.Construct(&sink, corpus(), nullptr);
  parser.newRecord(nullptr);
  const std::string text =
      "alpha " + On(words) + "beta" + Off(words) + On(number) + "17" + Off(number);
  parser.writeRecord(text.data(), static_cast<unsigned>(text.size()));
  parser.closeRecord();
  corpus()->SetIndexTransaction(nullptr);

  CACurrentCorpusItems current(corpus()->GetItems());
  // True when the item exists and its three handles are all null. Existence matters as much as the
  // nulls, since it is the written item that makes the update clear the old sets.
  auto textTerm = [&](const tagCRPID& field, const char* word) {
    CBTextTerm term(changes);
    term.Construct(changes, field);
    term.SetTerm(word);
    return term.Retrieve(0) != 0 && term.m_hSet == g_vhNull && term.m_hFrequencies == g_vhNull &&
           term.m_hOffsets == g_vhNull;
  };
  EXPECT_TRUE(textTerm(*corpus()->GetTextID(), "alpha"));
  EXPECT_TRUE(textTerm(*corpus()->GetTextID(), "beta"));
  EXPECT_TRUE(textTerm(words, "beta"));
  // Alpha stands outside the field. That this lookup fails also shows that the ones above succeed
  // because of items the parse wrote.
  EXPECT_FALSE(textTerm(words, "alpha"));
  CBLongTerm value(changes);
  value.Construct(changes, number, 17);
  EXPECT_TRUE(value.Retrieve(0));
  // The text field is reported by newRecord and the other two by their field blocks, so an item is
  // expected for each of the three.
  for (const tagCRPID& field : {*corpus()->GetTextID(), words, number}) {
    SCrpID key = field;
    // A field's container item is kept under the id that follows the field's own.
    key.Increment();
    CBContainer container(changes);
    container.m_id = key;
    EXPECT_TRUE(container.Retrieve(0)) << field.part[0];
    EXPECT_EQ(container.m_hData, g_vhNull);
  }
}

}  // namespace
