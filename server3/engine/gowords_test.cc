// The go-word table and the record reader against comp tables, record text
// and corpora of the independent fixture writer, and its hostile comp tables.
#include "server3/engine/gowords.h"

#include <gtest/gtest.h>

#include <map>
#include <string>
#include <vector>

#include "server3/engine/engineerrors.h"
#include "server3/engine/languagetest.h"
#include "server3/engine/recordtext.h"
#include "server3/fixture/corpus.h"
#include "server3/fixture/language.h"
#include "server3/storage/bitems.h"
#include "server3/storage/v3test.h"

namespace v3 {
namespace {

using v3test::Raised;

// Locks a table from the plain pages of a fixture file whose last page is
// the comp page (the fixture adds it after its pools).
void LockFromFile(CompTable& table, const v3fixture::PageFileWriter& w) {
  // PlainPage hands back a page by value, so the map keeps the images alive while LockFrom reads
  // them through plain pointers. They go when this function returns, so the table must hold its
  // own copy of whatever it needs later.
  std::map<uint32_t, v3fixture::Bytes> pages;
  for (uint32_t n = 3; n < w.PageCount(); ++n) pages[n] = w.PlainPage(n);
  const uint32_t comp = w.PageCount() - 1;
  table.LockFrom(
      pages.at(comp).data(), comp,
      [&](uint32_t n) -> const uint8_t* {
        // A lookup with operator[] would add an empty page for a number that is not there; find
        // lets the source answer null, as PageSource promises for a page outside the file.
        auto it = pages.find(n);
        return it == pages.end() ? nullptr : it->second.data();
      },
      w.PageCount());
}

// The buffer of 17 holds the longest go word, 16 bytes, and its zero. A token that is no go word
// comes back as the empty string.
std::string Word(const CompTable& t, uint16_t token) {
  char w[kGoWordLengthMax + 1];
  t.token2goword(token, w, sizeof w);
  return w;
}

TEST(GoWords, TheCompTablePageReadsAsTheFixtureLaidItOut) {
  // The longest entry has 16 characters, which sets the table's word length. It stands fifth, so
  // its token is 5 in the lookup of an overlong text further down.
  std::vector<std::string> words = {"the", "and", "of", "cat", "sixteen-letters!", "a"};
  for (int i = 0; i < 1500; ++i) words.push_back("w" + std::to_string(i));  // two hash pages
  // One count for each literal code, 0 to 258. The three counts set here order the first tokens:
  // the blank with 90 gets token 1, 'e' with 50 gets 2 and the capital mark with 7 gets 3.
  std::vector<int32_t> counts(259, 0);
  counts['e'] = 50;
  counts[' '] = 90;
  counts[257] = 7;
  const v3fixture::CompTable comp = v3fixture::MakeCompTable(words, counts);
  v3fixture::PageFileWriter w;
  v3fixture::AddCompTable(w, comp);
  CompTable t;
  LockFromFile(t, w);
  ASSERT_TRUE(t.IsLocked());
  EXPECT_EQ(t.WordLength(), 16);
  EXPECT_EQ(t.WordCount(), words.size());
  // Tokens count from 1, so token t is words[t - 1]. The loop goes both ways, token to text and
  // text to token, over all 1506 words.
  for (uint16_t token = 1; token <= words.size(); ++token) {
    ASSERT_EQ(Word(t, token), words[token - 1]);
    ASSERT_EQ(
        t.goword2token(static_cast<uint16_t>(words[token - 1].size()), words[token - 1].c_str()),
        token);
  }
  // The code map and literal table: frequent codes first.
  EXPECT_EQ(t.CodeOf(1), ' ');
  EXPECT_EQ(t.CodeOf(2), 'e');
  EXPECT_EQ(t.CodeOf(3), 257);
  EXPECT_EQ(t.TokenOf(' '), 1);
  EXPECT_EQ(t.CodeOf(0), 0);
  EXPECT_EQ(t.CodeOf(260), kNoCode);
  // The 259 literal codes take tokens 1 to 259. Going from token to code and back must give the
  // same token, which fails as soon as two tokens share a code.
  for (uint16_t r = 1; r < 260; ++r) EXPECT_EQ(t.TokenOf(t.CodeOf(r)), r);
  EXPECT_EQ(t.IndexRecord('a')[0], 1);
  EXPECT_EQ(t.IndexRecord('-')[0], 2);
  char security[29];
  t.Security(2, security);
  EXPECT_STREQ(security, "managers");
  // Lookups: cut to L, case counts, no go word, out of range.
  EXPECT_EQ(t.goword2token(30, "sixteen-letters!and more"), 5);
  EXPECT_EQ(t.goword2token(2, "andrew"), -1);  // "an"
  EXPECT_EQ(t.goword2token(3, "The"), -1);
  EXPECT_EQ(t.goword2token(2, "ca"), -1);  // a prefix of a go word is none
  EXPECT_EQ(t.goword2token(0, ""), -1);
  // The valid tokens are 1 to 1506. The two numbers just outside that range, 0 and 1507, give the
  // empty text and no exception.
  EXPECT_EQ(Word(t, 0), "");
  EXPECT_EQ(Word(t, static_cast<uint16_t>(words.size() + 1)), "");
  t.unlock();
  EXPECT_FALSE(t.IsLocked());
  // An unlocked table answers that the word is unknown; it does not raise or find words from
  // before.
  EXPECT_EQ(t.goword2token(3, "the"), -1);
}

TEST(GoWords, WordsSharingAHomeSlotAreFoundAlongTheirChain) {
  EXPECT_EQ(PrimeCeiling(10), 11);
  EXPECT_EQ(PrimeFloor(1020), 1019);
  EXPECT_EQ(PrimeCeiling(0), 3);
  // Three words with one home slot of the 1019-slot hash.
  std::map<uint16_t, std::vector<std::string>> homes;
  // Words are gathered by home slot until one slot has three. With 1019 slots, 2038 words can fill
  // them with two each at most, so the 2039th word ends the loop at the latest.
  std::vector<std::string> same;
  for (int i = 0; same.empty(); ++i) {
    const std::string w = "k" + std::to_string(i);
    auto& list = homes[GoWordHash(w.c_str(), w.size()) % 1019];
    list.push_back(w);
    if (list.size() == 3) same = list;
  }
  const v3fixture::CompTable comp = v3fixture::MakeCompTable(same);
  v3fixture::PageFileWriter w;
  v3fixture::AddCompTable(w, comp);
  CompTable t;
  LockFromFile(t, w);
  // Three entries cannot all sit in their common home slot, so some of these lookups succeed only
  // by following links.
  for (uint16_t token = 1; token <= 3; ++token)
    EXPECT_EQ(
        t.goword2token(static_cast<uint16_t>(same[token - 1].size()), same[token - 1].c_str()),
        token);
  // The engine and the fixture each have their own hash function. The test chooses its words with
  // the engine's, and the fixture lays out the table, so the two have to agree.
  EXPECT_EQ(GoWordHash("abc", 3), v3fixture::GoWordHash("abc"));
}

TEST(GoWords, HostileCompTablesAreRefusedOrBounded) {
  v3fixture::PageFileWriter base;
  const v3fixture::CompTable comp = v3fixture::MakeCompTable(v3fixture::SampleGoWords());
  const auto hostile = v3fixture::HostileCompTables(base, comp);
  ASSERT_GE(hostile.size(), 6u);
  // The place each named table must be refused at. A table missing from this list is still
  // checked, but only for type 1 and a place other than 0.
  const std::map<std::string, uint16_t> kPlaces = {
      {"go words of 17 bytes", kPlaceGoWordLength},
      {"go-word length 0", kPlaceNoGoWords},
      {"go-word array head 0", kPlaceGoWordArray},
      {"go-word count past the array", kPlaceGoWordArray},
      {"hash chains that link to themselves", kPlaceGoWordChain},
      {"hash links past the array", kPlaceGoWordHash},
  };
  for (const auto& h : hostile) {
    SCOPED_TRACE(h.name);
    // The lookups run inside the guarded call as well as the lock, because a chain that links to
    // itself may show only when it is walked.
    const CException e = Raised([&] {
      CompTable t;
      LockFromFile(t, h.file);
      for (const std::string& word : v3fixture::SampleGoWords())
        t.goword2token(static_cast<uint16_t>(word.size()), word.c_str());
      t.goword2token(5, "zebra");
    });
    EXPECT_EQ(e.GetType(), 1);
    auto place = kPlaces.find(h.name);
    // For a name not in the map the position is compared with itself, so this line says nothing
    // about such a table and the next one does the checking.
    EXPECT_EQ(e.GetPosition(), place == kPlaces.end() ? e.GetPosition() : place->second);
    EXPECT_NE(e.GetPosition(), 0);
  }
}

// ---- Record text

struct Text {
  // The order of the words fixes their tokens: the 1, cat 2, and 3, of 4. The tests below write
  // these numbers out.
  v3fixture::CompTable comp = v3fixture::MakeCompTable({"the", "cat", "and", "of"});
  v3fixture::LanguageTables fixtureLang = v3fixture::AsciiLanguage();
  LanguageInfo lang = v3test::AsciiLanguage();
  CompTable table;
  Text() {
    v3fixture::PageFileWriter w;
    v3fixture::AddCompTable(w, comp);
    LockFromFile(table, w);
  }
  // The text of stored tokens, read `step` bytes a call.
  std::string Read(const std::vector<uint16_t>& tokens, uint16_t step, int32_t* counts = nullptr) {
    // The reader is given a pointer into this list, so the list has to stay alive until the last
    // read.
    const v3fixture::Bytes stored = v3fixture::EncodeList({tokens.begin(), tokens.end()});
    ReadRecord r(stored.data(), stored.size(), counts);
    std::string out;
    // The size bounds `step`: a caller may ask for at most 600 bytes a call.
    char buffer[600];
    while (uint16_t n = r.read(table, lang, buffer, step)) {
      EXPECT_LE(n, step);
      out.append(buffer, n);
    }
    // A reader at its end keeps answering 0 when it is called again.
    EXPECT_EQ(r.read(table, lang, buffer, step), 0);
    return out;
  }
  // Literal tokens follow the fixture's frequency order, so the tests look them up by code and do
  // not write numbers.
  uint16_t Literal(uint16_t code) const { return comp.literal[code]; }
};

TEST(RecordText, TokensReadBackAsText) {
  Text t;
  // Token 0 switches between literals and go words, and 0xFFFF ends the text. In the first case
  // the capital mark waits, 0 switches to go words, and token 1 gives "the" with a blank before it
  // and its first letter raised: " The".
  const uint16_t the = 1, cat = 2;
  const struct {
    const char* name;
    std::vector<uint16_t> tokens;
    std::string text;
  } kCases[] = {
      {"a capital mark, then a go word", {t.Literal(257), 0, the, 0, 0xFFFF}, " The"},
      {"no blank before the word", {t.Literal(256), 0, cat, 0, 0xFFFF}, "cat"},
      {"all capitals", {t.Literal(258), t.Literal(256), 0, cat, 0xFFFF}, "CAT"},
      {"marks wait over characters", {t.Literal(257), t.Literal('x'), 0, the, 0xFFFF}, "x The"},
      {"a word number past the count gives nothing", {t.Literal('a'), 0, 9, cat, 0xFFFF}, "a cat"},
      {"tokens from 260 up stand for nothing",
       {260, t.Literal('o'), 65534, t.Literal('k'), 0xFFFF},
       "ok"},
      {"the end token ends the text", {t.Literal('a'), 0xFFFF, t.Literal('b')}, "a"},
      {"the end of the list ends it too", {t.Literal('a'), t.Literal('b')}, "ab"},
      {"the end inside go-word mode", {0, the, cat, 0xFFFF}, " the cat"},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.name);
    // Small steps cut a word between calls: " The" read 3 bytes at a time comes as " Th" and "e",
    // so the reader must carry the rest of a word over.
    for (uint16_t step : {1, 2, 3, 512}) EXPECT_EQ(t.Read(c.tokens, step), c.text) << step;
  }
  // Whole sentences as the fixture writes them.
  for (const std::string text : {"The cat and the hat.", "Of THE cats, OF the CAT: the end", "   ",
                                 "", "catthe the-cat  the"}) {
    SCOPED_TRACE(text);
    const std::vector<uint16_t> tokens = v3fixture::RecordTokens(text, t.comp, t.fixtureLang);
    for (uint16_t step : {1, 5, 512}) EXPECT_EQ(t.Read(tokens, step), text);
  }
  // Counting: codes of literal tokens only, go words not.
  std::vector<int32_t> counts(kLiteralCodes, 0);
  t.Read({t.Literal('a'), t.Literal('a'), t.Literal(257), 0, the, 0, t.Literal('b'), 0xFFFF}, 4,
         counts.data());
  EXPECT_EQ(counts['a'], 2);
  EXPECT_EQ(counts['b'], 1);
  EXPECT_EQ(counts[257], 1);
  EXPECT_EQ(counts['t'], 0);
}

TEST(RecordText, ALongTextReadsInBuffersOfAnySize) {
  Text t;
  std::string text;
  // Every seventh round has other words and case marks and is one character shorter, so buffer
  // ends fall at changing points of the text.
  for (int i = 0; i < 3000; ++i) text += i % 7 ? "the cat " : "And OF ";
  const std::vector<uint16_t> tokens = v3fixture::RecordTokens(text, t.comp, t.fixtureLang);
  ASSERT_GT(tokens.size(), 2048u);  // more than two read buffers
  for (uint16_t step : {1, 13, 512, 600}) EXPECT_EQ(t.Read(tokens, step), text);
}

TEST(RecordText, ARecordOfASampleCorpusReadsThroughItsTransaction) {
  v3test::ScratchFolder folder;
  v3test::Started started(folder);
  const std::string path = folder.Path("SAMPLE.CRP");
  v3fixture::PageFileWriter w;
  v3fixture::CorpusBuilder corpus(w, v3fixture::SampleGoWords());
  std::string longText;
  for (int i = 0; i < 900; ++i) longText += "the cat sat ";
  const v3fixture::VHandle shortText = corpus.AddRecord({1}, "The cat and the hat.", 1001);
  const v3fixture::VHandle manyPieces = corpus.AddRecord({2}, longText, 1002);
  corpus.Finish();
  w.Write(path);
  PageFileManager m;
  m.Construct(path.c_str(), kOpenRead, nullptr, nullptr, nullptr, nullptr, nullptr, 0, 0, 0, 0);
  PageFileTransaction tr;
  tr.Construct(&m, "reader", 1);
  tr.startSub();
  // Declared after the manager and the transaction, the table is destroyed before both of them.
  CompTable table(tr);
  table.lock();
  LanguageInfo lang;
  lang.ReadFrom(tr);
  for (const auto& [h, text] : std::vector<std::pair<v3fixture::VHandle, std::string>>{
           {shortText, "The cat and the hat."}, {manyPieces, longText}}) {
    ReadRecord r(tr, VHandle{h.page, h.offset});
    EXPECT_EQ(r.getHandle(), (VHandle{h.page, h.offset}));
    std::string out;
    char buffer[512];
    while (uint16_t n = r.read(table, lang, buffer, sizeof buffer)) out.append(buffer, n);
    EXPECT_EQ(out, text);
  }
  // By tumbler, through the record items, in the file's layout.
  BItemDefOptionsSwitch(corpus.Options());
  for (const auto& [record, text] : std::vector<std::pair<CTumbler, std::string>>{
           {CTumbler{1}, "The cat and the hat."}, {CTumbler{2}, longText}}) {
    ReadRecord r(tr, record);
    EXPECT_EQ(r.getTumbler(), record);
    std::string out;
    char buffer[100];
    while (uint16_t n = r.read(table, lang, buffer, sizeof buffer)) out.append(buffer, n);
    EXPECT_EQ(out, text);
  }
  // The record found by tumbler leads to the same stored text as the handle the builder returned.
  EXPECT_EQ(ReadRecord(tr, CTumbler{1}).getHandle(), (VHandle{shortText.page, shortText.offset}));
  // Only records 1 and 2 were added: 3 is past them, 1.1 is a level below an existing one, and 0
  // was not added. The constructor itself must raise, before any read.
  for (const CTumbler& missing : {CTumbler{3}, CTumbler{1, 1}, CTumbler{0}}) {
    const CException e = Raised([&] { ReadRecord r(tr, missing); });
    EXPECT_EQ(e.GetType(), 1);
    EXPECT_EQ(e.GetPosition(), kPlaceRecordText) << e.GetMessage();
  }
  // The layout switch is not tied to this transaction, so it is set back for whatever runs next.
  BItemDefOptionsSwitch(0);
  tr.commit();
}

}  // namespace
}  // namespace v3
