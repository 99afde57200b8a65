// Record content read from fixture corpora through the engine's messages,
// converted with the answers the engine gives for the corpus.
#include <gtest/gtest.h>

#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "server3/engine/handlers_testutil.h"
#include "server3/fixture/content.h"
#include "server3/service/aifconvert.h"
#include "server3/service/aifconvert_testutil.h"
#include "server3/service/hitmap.h"
#include "server3/service/serviceerrors.h"
#include "shared/testing/raises.h"

namespace {

using namespace aiftest;
using Texts = std::vector<std::string>;

// Runs record content through the whole path from engine to decoded output, for each corpus
// version in `v3test::kVersions`. `Read` fetches a record into buffers, builds the hit and excerpt
// maps over those same buffers, converts them and decodes the resulting stream. The tests compare
// the joined token texts that it returns, or look into `m_tokens`, which holds the raw tokens of
// the latest `Read` only. Other tests skip conversion and check the toggle positions of a hit map,
// the groups of an open record or a failed read. The hostile contents at the end use a
// table-driven corpus instead of the engine.
class CorpusContent : public v3test::SampleCorpusTest {
 protected:
  // The corpus as the engine answers for it, with the character table the
  // fixture wrote.
  v3::CAifEngineCorpus& Corpus() {
    // Built on first use and then kept for the test, since this constructor asks the engine for
    // its tables and built-in fields by messages. The hit lists of the tests also take their
    // memory from its heap.
    if (!m_corpus) m_corpus = std::make_unique<v3::CAifEngineCorpus>(Connection().handle, nullptr);
    return *m_corpus;
  }

  // The tokens of the record at `levels` under a selection, with the maps.
  Texts Read(std::initializer_list<uint32_t> levels, const v3::tagSRVSELECT& select,
             v3::tagHITNODE* hits = nullptr, unsigned window = 0) {
    v3test::EngineConnection& c = Connection();
    v3::CAifEngineCorpus& corpus = Corpus();
    v3::CAifBuffers buffers;
    const std::vector<uint8_t> tumbler = v3test::Tum(levels);
    buffers.Read(c.handle, tumbler.data(), nullptr);
    v3::tagHITMAP* map = nullptr;
    v3::tagKWICMAP* excerpts = nullptr;
    // Excerpts are cut around hits, so the excerpt map is built from the hit map and a window
    // without hits has no effect. Without hits both maps stay null, which `Convert` takes as no
    // marking.
    if (hits) {
      v3::SrvMgr_CreateHitMap(&corpus, hits, buffers.List(), &map);
      if (window) v3::SrvMgr_CreateKwicMap(&corpus, buffers.List(), map, window, &excerpts);
    }
    siftest::CCollector out;
    {
      CWriteSIF writer;
      writer.Construct(&out, nullptr, 1);
      v3::CAifConvert convert;
      convert.Convert(&corpus, &writer, buffers.List(), &select, map, excerpts);
      writer.FlushSif();
    }
    v3::SrvMgr_DestroyKwicMap(excerpts);
    v3::SrvMgr_DestroyHitMap(map);
    const siftest::Decoded d = siftest::Decode(out.bytes);
    EXPECT_FALSE(d.failed);
    // Kept beside the joined texts because tests need what those do not show: the length of a
    // single text token, link types and nested targets.
    m_tokens = d.tokens;
    return siftest::JoinedTexts(d.tokens);
  }

  siftest::Tokens m_tokens;
  std::unique_ptr<v3::CAifEngineCorpus> m_corpus;
};

// Compares whole token texts, so a token that merely contains the wanted text does not count.
// Neither position nor repetition matters.
bool Has(const Texts& texts, const std::string& token) {
  for (const std::string& t : texts) {
    if (t == token) return true;
  }
  return false;
}

TEST_P(CorpusContent, TheSampleRecordConvertsWhole) {
  const Texts t = Read({1, 1}, Whole());
  // An assertion, not an expectation, because the fixed indexes and `back()` below need the tokens
  // to exist.
  ASSERT_GE(t.size(), 4u);
  EXPECT_EQ(t[0], "16 1 0");
  EXPECT_EQ(t[1], "6 'The Heading'");
  EXPECT_EQ(t[2], "16 0 0");
  EXPECT_TRUE(Has(t, "7 1 0")) << "the tab";
  EXPECT_TRUE(Has(t, "8 0 0")) << "the line end";
  EXPECT_TRUE(Has(t, "18 1 6.0.0.0")) << "the body field";
  EXPECT_TRUE(Has(t, "6 'in a field'"));
  EXPECT_TRUE(Has(t, "28 end"));
  EXPECT_EQ(t.back(), "1 0 0");
  size_t longest = 0;
  bool note = false, popup = false, jump = false;
  for (const auto& token : m_tokens) {
    // Measured on the raw tokens, where each run of a long text is still a token of its own.
    if (token.type == RTOK_TEXT) longest = std::max(longest, token.bytes.size());
    if (token.type == RTOK_NOTE) {
      note = true;
      // The target of a note is a complete record stream itself, so it is decoded a second time. A
      // note inside the note shows up as a note token of that inner stream.
      const siftest::Decoded inner = siftest::Decode(token.target);
      ASSERT_FALSE(inner.failed);
      const Texts in = siftest::JoinedTexts(inner.tokens);
      EXPECT_TRUE(Has(in, "6 'a note '")) << "the note's text";
      bool nested = false;
      for (const auto& i : inner.tokens) nested = nested || i.type == RTOK_NOTE;
      EXPECT_TRUE(nested) << "the note inside the note";
    }
    if (token.type == RTOK_LINK && token.linkType == "Popup") {
      popup = true;
      EXPECT_EQ(token.id.part[0], 77u);
      EXPECT_TRUE(Has(siftest::JoinedTexts(siftest::Decode(token.target).tokens), "6 'a popup'"));
    }
    if (token.type == RTOK_LINK && token.linkType == "Jump") jump = true;
  }
  EXPECT_EQ(longest, 512u) << "the long text goes in runs of 512 bytes";
  EXPECT_TRUE(note);
  EXPECT_TRUE(popup);
  EXPECT_TRUE(jump);
}

TEST_P(CorpusContent, HeadingsAndEmptyRecords) {
  EXPECT_EQ(Read({1, 1}, Heading()), (Texts{"16 1 0", "6 'The Heading'", "16 0 0", "1 0 0"}));
  EXPECT_EQ(Read({1, 2}, Whole()), (Texts{"1 0 0"}));
  // A selection of field 999 alone delivers nothing here, not even the closing "1 0 0" that the
  // whole selection gives for the same empty record.
  const std::vector<tagCRPID> none{{{999, 0, 0, 0}}};
  EXPECT_EQ(Read({1, 2}, Fields(none)), Texts{});
}

TEST_P(CorpusContent, DestinationsAndBookmarksComeOutAsIds) {
  const Texts t = Read({3}, Whole());
  bool destination = false, bookmark = false;
  for (const auto& token : m_tokens) {
    destination = destination || token.type == RTOK_DESTINATION;
    bookmark = bookmark || token.type == RTOK_BOOKMARK;
  }
  EXPECT_TRUE(destination);
  EXPECT_TRUE(bookmark);
}

TEST_P(CorpusContent, HitsOfATermAreHighlightedAndExcerpted) {
  v3::CAifEngineCorpus& corpus = Corpus();
  v3::tagHITNODE* hits = nullptr;
  v3::tagHITNODE* node =
      v3::SrvMgr_AddHitNode(corpus.Heap(), &hits, corpus.BuiltInField(1), v3::kHitKindWords);
  v3::SrvMgr_AddHitTerm(corpus.Heap(), node, v3::kHitEqual, "cat");

  const Texts whole = Read({1, 1}, Whole(), hits);
  std::string highlighted;
  bool on = false;
  for (const std::string& t : whole) {
    // A "4 1 0" token switches highlighting on and any other "4 " token switches it off. For "6
    // 'cat'", 7 characters long, `substr(3, 3)` leaves the bare cat.
    if (t.rfind("4 ", 0) == 0) on = t == "4 1 0";
    if (on && t.rfind("6 '", 0) == 0) highlighted += t.substr(3, t.size() - 4);
  }
  EXPECT_FALSE(highlighted.empty());
  // Several hits run together as "catcat", so the test goes by letter: a highlighted space or
  // neighbouring word would bring in a foreign character.
  EXPECT_EQ(highlighted.find_first_not_of("cat"), std::string::npos) << highlighted;

  const std::vector<tagCRPID> none{{{999, 0, 0, 0}}};
  const Texts excerpts = Read({1, 1}, Fields(none), hits, 2);
  std::vector<std::string> pieces;
  bool inside = false;
  for (const std::string& t : excerpts) {
    // The piece is added before `inside` turns true, so `pieces.back()` below has an element
    // whenever it is reached.
    if (t == "5 1 0") pieces.emplace_back();
    if (t.rfind("5 ", 0) == 0) inside = t == "5 1 0";
    if (inside && t.rfind("6 '", 0) == 0) pieces.back() += t.substr(3, t.size() - 4);
  }
  EXPECT_GT(pieces.size(), 3u);
  for (const std::string& p : pieces) {
    EXPECT_NE(p.find("cat"), std::string::npos) << p;
    // With two words of context a piece stays short; the bound catches an excerpt that runs on
    // through the record.
    EXPECT_LT(p.size(), 40u) << p;
  }
  v3::DestroyHitList(hits);
}

// Words as the fixture's character table makes them: runs of letters and
// digits, whatever stands beside them. Record [1] is the heading "Chapter
// One" between two marks, then "The cat sat."; record [2] holds "1995" in
// a field that starts at 13.
TEST_P(CorpusContent, LettersAndDigitsMakeTheWordsOfTheCorpus) {
  v3::CAifEngineCorpus& corpus = Corpus();
  // Toggles are pairs of content positions, the start of a hit and the position just past it. In
  // record [1] the first mark takes position 0, "Chapter" 1 to 7 and the second mark 12, so "The"
  // starts at 13 and "cat" covers 17 to 19, giving {17, 20}.
  const struct {
    std::initializer_list<uint32_t> record;
    const char* term;
    std::vector<uint32_t> toggles;
  } cases[] = {
      {{1}, "cat", {17, 20}},   {{1}, "the", {13, 16}},  // lower-cased before the test
      {{1}, "chapter", {1, 8}},                          // the heading is text of the main field
      {{1}, "sat", {21, 24}},                            // the full stop ends the word
      {{1}, "sat.", {}},        {{1}, ".", {}},         {{2}, "1995", {14, 18}},
  };
  for (const auto& c : cases) {
    v3::tagHITNODE* hits = nullptr;
    v3::SrvMgr_AddHitTerm(
        corpus.Heap(),
        v3::SrvMgr_AddHitNode(corpus.Heap(), &hits, corpus.BuiltInField(1), v3::kHitKindWords),
        v3::kHitEqual, c.term);
    v3::CAifBuffers buffers;
    const std::vector<uint8_t> tumbler = v3test::Tum(c.record);
    buffers.Read(Connection().handle, tumbler.data(), nullptr);
    v3::tagHITMAP* map = nullptr;
    v3::SrvMgr_CreateHitMap(&corpus, hits, buffers.List(), &map);
    EXPECT_EQ(aiftest::Positions(map), c.toggles) << c.term;
    v3::SrvMgr_DestroyHitMap(map);
    v3::DestroyHitList(hits);
  }
}

// Field values parsed by the engine for the field: Year 1995 and Price 2.5
// in record [2].
TEST_P(CorpusContent, ValuesAreTestedAsTheEngineReadsThem) {
  v3::CAifEngineCorpus& corpus = Corpus();
  struct Case {
    uint32_t field;
    uint16_t kind;
    uint16_t op;
    int32_t integer;
    double decimal;
    std::vector<uint32_t> toggles;
  };
  // A value hit covers the field from its opening code: Year gives {13, 18}, where the word "1995"
  // alone gave {14, 18}. The last two rows try 2.5 against a limit above it and one equal to it.
  const Case cases[] = {
      {7, 2, v3::kHitGreaterEqual, 1990, 0, {13, 18}},
      {7, 2, v3::kHitLess, 1990, 0, {}},
      {8, v3::kHitKindDecimal, v3::kHitGreater, 0, 3.0, {}},
      {8, v3::kHitKindDecimal, v3::kHitGreaterEqual, 0, 2.5, {24, 28}},
  };
  for (const Case& c : cases) {
    v3::tagHITNODE* hits = nullptr;
    v3::SrvMgr_AddHitValue(corpus.Heap(),
                           v3::SrvMgr_AddHitNode(corpus.Heap(), &hits, c.field, c.kind), c.op,
                           c.integer, c.decimal);
    v3::CAifBuffers buffers;
    const std::vector<uint8_t> tumbler = v3test::Tum({2});
    buffers.Read(Connection().handle, tumbler.data(), nullptr);
    v3::tagHITMAP* map = nullptr;
    v3::SrvMgr_CreateHitMap(&corpus, hits, buffers.List(), &map);
    EXPECT_EQ(aiftest::Positions(map), c.toggles) << c.field << " " << c.op;
    v3::SrvMgr_DestroyHitMap(map);
    v3::DestroyHitList(hits);
  }
}

TEST_P(CorpusContent, TheGroupsOfARecord) {
  v3::CAifEngineCorpus& corpus = Corpus();
  const std::vector<uint8_t> tumbler = v3test::Tum({1, 1});
  AEMSG_RECORDOPEN open{};
  // The message holds only a pointer, so `tumbler` has to live until the record is opened.
  open.tumbler = tumbler.data();
  SendOk(0x706, 30, open);
  siftest::CCollector out;
  {
    CWriteSIF writer;
    writer.Construct(&out, nullptr, 1);
    // The groups are read through the open record's handle, so this must come before the close
    // message.
    v3::SrvMgr_SendGroups(&corpus, &writer, open.record);
    writer.FlushSif();
  }
  AEMSG_CLOSE close{};
  SendOk(0x700, 14, close, open.record);
  const siftest::Decoded d = siftest::Decode(out.bytes);
  std::vector<uint32_t> ids;
  // Ids are gathered across tokens because one token carries five groups at most.
  for (const auto& t : d.tokens) {
    for (const auto& id : t.ids) ids.push_back(id.part[0]);
  }
  EXPECT_EQ(ids, (std::vector<uint32_t>{11, 12}));
}

TEST_P(CorpusContent, AMissingRecordRaisesTheEnginesCode) {
  v3test::EngineConnection& c = Connection();
  v3::CAifBuffers buffers;
  const std::vector<uint8_t> tumbler = v3test::Tum({77});
  const CException e = arbortest::Raised([&] { buffers.Read(c.handle, tumbler.data(), nullptr); });
  EXPECT_NE(e.GetType(), 0);
  // A failed read must leave no partial content behind in the list.
  EXPECT_TRUE(buffers.List().IsEmpty());
}

INSTANTIATE_TEST_SUITE_P(Versions, CorpusContent, ::testing::ValuesIn(v3test::kVersions));

// The fixture's hostile contents convert or are refused as damage, and their
// maps are built or refused alike.
TEST(HostileContent, ConvertsOrIsRefused) {
  for (const auto& hostile : v3fixture::HostileContents(kDestination)) {
    CTestCorpus corpus;
    const Converted c = Convert(corpus, hostile.bytes, Whole());
    // Refusal counts as correct only with code 1 and a place within the content range; content
    // that is accepted must give a stream that decodes.
    if (c.failed) {
      EXPECT_EQ(c.code, 1) << hostile.name;
      EXPECT_EQ(c.place >= v3::kPlaceContentEnded && c.place <= v3::kPlaceContentNotes, true)
          << hostile.name;
    } else {
      EXPECT_FALSE(siftest::Decode(c.bytes).failed) << hostile.name;
    }
    v3::tagHITNODE* hits = nullptr;
    v3::SrvMgr_AddHitTerm(corpus.Heap(), v3::SrvMgr_AddHitNode(corpus.Heap(), &hits, kText, 1),
                          v3::kHitWildcard, "*");
    CContent buffers(hostile.bytes);
    // Starts as null because building the map may raise before one is stored, and the pointer goes
    // to the destroy call either way.
    v3::tagHITMAP* map = nullptr;
    const CException e =
        arbortest::Raised([&] { v3::SrvMgr_CreateHitMap(&corpus, hits, buffers.List(), &map); });
    // Type 0 stands for nothing raised, so the map was built; type 1 is the code for damaged
    // content.
    EXPECT_TRUE(e.GetType() == 0 || e.GetType() == 1) << hostile.name;
    v3::SrvMgr_DestroyHitMap(map);
    v3::DestroyHitList(hits);
  }
}

}  // namespace
