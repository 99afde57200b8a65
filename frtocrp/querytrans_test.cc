// The stored-query translator: user-level text into the server's syntax,
// older text into current text, and stored forms made and read back over a
// real corpus whose definitions change in between.
#include "frtocrp/querytrans.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "crpmgr.h"
#include "platform/testing/bindir.h"
#include "platform/testing/scratch.h"
#include "shared/sif/sif.h"

namespace importtest {
// Declared by hand instead of through a header, so this signature has to be kept in step with the
// definition it links to.
bool RegisterServer(const std::string& folder, std::string* error);
}  // namespace importtest

namespace flt {
namespace {

// What a call returned together with its output up to the first zero byte.
struct Result {
  uint16_t rc;
  std::string text;
};

// The buffer is filled with "#" and not with zeros, so the zero byte that ends the returned text
// must have been written by the translator. An empty text therefore proves that the output was
// terminated at its very start. The array is one byte longer than the size the translator is told.
Result Translate(const std::string& text, bool selected = false, uint32_t size = 4096) {
  std::vector<char> out(size + 1, '#');
  const uint16_t rc = TranslateQuery(text.c_str(), out.data(), size, selected);
  return {rc, out.data()};
}

// Works as Translate does, with the same "#" filling. Without a corpus no level names are looked
// up, so the expected texts depend on the input alone.
Result From31(const std::string& text, HCRPCORPUS corpus = nullptr, uint32_t size = 4096) {
  std::vector<char> out(size + 1, '#');
  const uint16_t rc = Translate31To40(corpus, text.c_str(), out.data(), size);
  return {rc, out.data()};
}

// The table fixes how tightly operators bind: "|" binds tighter than a blank, "&" or "~", so "a |
// b c" becomes an "and" of the pair [or:a b] and c. Each result ends with one blank. A "*" inside
// quotes comes out with a backslash, while an unquoted one stays a wildcard. Text between two
// [server] marks is passed through unchanged.
TEST(TranslateQuery, TranslatesUserTextToTheServersSyntax) {
  struct Case {
    const char* text;
    const char* out;
  } const kCases[] = {
      {"a b", "[and:a b] "},
      {"a | b", "[or:a b] "},
      {"a & b & c", "[and:a b c] "},
      {"a AnD b", "[and:a b] "},  // keywords in any case
      {"a ~ b | c", "[xor:a [or:b c]] "},
      {"a | b c", "[and:[or:a b] c] "},
      {"^a b", "[and:[not:a] b] "},
      {"a not b", "[and:a [not:b]] "},
      {"(a | b) c", "[and:[or:a b] c] "},
      {"[rank 10] a | b", "[rank,10:[sum:[merge:a b]] ] "},
      {"\"a b\"", "[orderedprox,0:a b] "},
      {"\"a b\"/3", "[orderedprox,3:a b] "},
      {"\"a b\"@12", "[windowprox,12:a b] "},
      {"\"a b\"#2", "[recordprox,2:a b] "},
      {"\"war and peace\"", "[orderedprox,0:war and peace] "},
      {"run%", "[stem:run] "},
      {"run$", "[thesaurus:run] "},
      {"%", "% "},
      {"[field Title: a]", "[field,Title:a] "},
      {"[FIELD Title]", "[field,Title] "},
      {"[fi Title: > 5]", "[field,Title:[>:5]] "},
      {"[field The Title: a]", "[field,The Title:a] "},
      {"[field 'a*b': x]", "[field,a\\*b:x] "},
      {"[field a*b: x]", "[field,a*b:x] "},
      {"[highlighter Red: x y]", "[highlighter,Red:[and:x y]] "},
      {"[group G]", "[group,G] "},
      {"[level Chapter]", "[headings,Chapter] "},
      {"[level Chapter: a b]", "[levelprox,Chapter:a b] "},
      {"[level Chapter: a & b]", "[levelprox,Chapter:a b] "},
      {"[contents x, y z]", "[tocnode,x,y z] "},
      {"[headings Chapter, Intro,, End]", "[tocheadings,Chapter,Intro,,End] "},
      {"[partition P] a", "[partition,P] a "},
      {"[note: a]", "[note:a] "},
      {"[popup]", "[popup] "},
      {"a.b", "a\\.b "},
      {"'x y'", "x y "},
      {"'a''b'", "a'b "},
      {"a [server] [and:x y] [server] b", "a  [and:x y]  b "},
      {"[rank 5] [weight 2: a] b", "[rank,5:[sum:[scalar,2:a ] b] ] "},
      {"[rank 5] [domain: a b] c", "[rank,5:[domain:[and:a b]] [sum:c] ] "},
  };
  for (const Case& c : kCases) {
    const Result r = Translate(c.text);
    EXPECT_EQ(r.rc, 0) << c.text;
    EXPECT_EQ(r.text, c.out) << c.text;
  }
}

// Tabs and line ends count as blanks too. The empty text shows that a zero byte is still put at
// the start of the output.
TEST(TranslateQuery, BlankTextAnswersOneAndWritesNothing) {
  for (const char* text : {"", "   ", "\t\r\n"}) {
    const Result r = Translate(text);
    EXPECT_EQ(r.rc, kQueryEmpty);
    EXPECT_EQ(r.text, "");
  }
}

TEST(TranslateQuery, SelectedFlagPrefixesTheOutput) {
  EXPECT_EQ(Translate("a", true).text, "[selected] a ");
}

// The same mistake can have different numbers by position: an unknown keyword gives 28 at the
// start, 26 after a word and 29 after a partition. Likewise ")" gives 31 where the field's content
// should begin, but 22 once there is content. A query with only a partition or rank and nothing to
// search for gives 1, the number blank text has.
TEST(TranslateQuery, QueryErrors) {
  struct Case {
    const char* text;
    uint16_t error;
  } const kCases[] = {
      {"[partition P]", 1},
      {"[rank 10]", 1},
      {"[partition]", 3},
      {"[field]", 4},
      {"[highlighter : a]", 5},
      {"[group]", 6},
      {"[contents [x]]", 9},
      {"[field A: [field B: x]]", 10},
      {"[field A: [note: x]]", 12},
      {"[field A: [popup: x]]", 13},
      {"[field A: [group G]]", 14},
      {"[field A: [level L: x]]", 15},
      {"[field A: [contents x]]", 16},
      {"[level L: [level M: x]]", 17},
      {"[level L: [contents x]]", 18},
      {"[field A [x]]", 20},
      {"[level L [x]]", 20},
      {"[contents x", 21},
      {"[field A: x", 22},
      {"\"\"", 23},
      {"[field A: <]", 23},
      {"\"a (b)\"", 24},
      {"\"a b\"/0", 25},
      {"\"a b\"/12345", 25},
      {"\"a b\"/x", 25},
      {"a [frobnicate x]", 26},
      {"[frobnicate x]", 28},
      {"[partition P] [frobnicate x]", 29},
      {"a )", 30},
      {"[field A: )]", 31},
      {"[field A: x )]", 22},
      {"< 5", 32},
      {"[rank 0] a", 33},
      {"[rank 1234567] a", 33},
      {"[rank 5] [weight x: a]", 34},
      {"(a b", 35},
      {"[field A: [headings L]]", 36},
  };
  for (const Case& c : kCases) {
    const Result r = Translate(c.text);
    EXPECT_EQ(r.rc, c.error) << c.text;
    // Whatever was translated before the error must not be left in the output, so a caller finds
    // an empty string there.
    EXPECT_EQ(r.text, "") << c.text;
  }
}

// The limit is kMaxQueryNesting, 256: 300 parentheses go over it and 200 stay under it. A run of
// "^" has no brackets but is refused with the same error, so chained operators are bounded as
// well. Parentheses around a single word leave no trace in the output.
TEST(TranslateQuery, DeepNestingIsAnErrorNotACrash) {
  const std::string parens = std::string(300, '(') + "a" + std::string(300, ')');
  EXPECT_EQ(Translate(parens).rc, kQueryTooDeep);
  std::string nots;
  for (int i = 0; i < 5000; ++i) nots += "^";
  EXPECT_EQ(Translate(nots + "a").rc, kQueryTooDeep);
  const std::string fine = std::string(200, '(') + "a" + std::string(200, ')');
  EXPECT_EQ(Translate(fine).text, "a ");
}

// "[and:a b] " is 10 characters and its zero byte makes 11, so a size of 11 is an exact fit and 9
// is too small.
TEST(TranslateQuery, OutputThatDoesNotFitIsError40) {
  EXPECT_EQ(Translate("a b", false, 9).rc, kQueryTranslateFull);
  EXPECT_EQ(Translate("a b", false, 11).text, "[and:a b] ");
}

// A bracket nested in a field is moved out beside it, and parentheses keep the two together when
// they came from one bracket. "&" and "and" between terms are dropped, because terms side by side
// already mean "and". A path such as Chapter/Intro is split into a headings list and, if there is
// content, a level bracket. A bracket left open at the end is closed.
TEST(Translate31To40, RewritesOlderText) {
  struct Case {
    const char* text;
    const char* out;
  } const kCases[] = {
      {"[field A: x [field B: y]]", "([field A: x][field B: y])"},
      {"[field A: x] & [field B: y]", "[field A: x][field B: y]"},
      {"[level Chapter/Intro: x]", "([headings Chapter,Intro][level Chapter: x])"},
      {"[level Chapter/Intro]", "[headings Chapter,Intro]"},
      {"[level Chapter/Intro, Two]", "[headings Chapter,Intro,Two]"},
      {"[group G: x y]", "([group G] x y)"},
      {"[field A: x ^[field B: y]]", "([field A: x] ^[field B: y])"},
      {"[note: a]", "[note: a]"},
      {"a | b ~ c", "a | b ~ c"},
      {"a <> b", "a <> b"},
      {"a and b", "a b"},
      {"", ""},
      {"[field A: x", "[field A: x]"},
  };
  for (const Case& c : kCases) {
    const Result r = From31(c.text);
    EXPECT_EQ(r.rc, 0) << c.text;
    EXPECT_EQ(r.text, c.out) << c.text;
  }
}

// 30 open brackets are the most that pass, and 31 are refused. The run of 30 is never closed in
// the input and still succeeds, so the missing brackets are no error.
TEST(Translate31To40, Errors) {
  EXPECT_EQ(From31("[field]").rc, kQuery31NoName);
  EXPECT_EQ(From31("a]").rc, kQuery31NoName);
  std::string deep;
  for (int i = 0; i < 31; ++i) deep += "[field F: ";
  EXPECT_EQ(From31(deep + "x").rc, kQuery31TooDeep);
  std::string thirty;
  for (int i = 0; i < 30; ++i) thirty += "[field F: ";
  EXPECT_EQ(From31(thirty + "x").rc, 0);
  EXPECT_EQ(From31("[field A: x] & [field B: y]", nullptr, 10).rc, kQuery31Full);
}

// A blank ends a word but not a name, so "a b" is quoted only when name is false; a colon does end
// a name. A quote inside a word is harmless, but one at the start would open a literal: 'q becomes
// '''q', which is the opening quote, the doubled inner quote, q and the closing quote.
TEST(QueryLiterals, InsertAndRemoveRoundTrip) {
  struct Case {
    const char* text;
    bool name;
    const char* out;
  } const kCases[] = {
      {"plain", true, "plain"}, {"a b", true, "a b"},    {"a b", false, "'a b'"},
      {"a:b", true, "'a:b'"},   {"it's", false, "it's"}, {"a*", true, "'a*'"},
      {"'q", true, "'''q'"},
  };
  for (const Case& c : kCases) {
    char out[64];
    uint32_t n = 0;
    ASSERT_EQ(InsertQueryLiterals(c.text, static_cast<uint32_t>(strlen(c.text)), out, sizeof out,
                                  &n, c.name, false, false),
              0);
    // The text is taken by the length given back, so this checks n as well as the characters.
    EXPECT_EQ(std::string(out, n), c.out) << c.text;
    char back[64];
    uint32_t m = 0;
    bool wild = false;
    ASSERT_EQ(RemoveQueryLiterals(out, n, back, sizeof back, &m, false, &wild), 0);
    EXPECT_EQ(std::string(back, m), c.text);
  }
  // Quoting "a b c" takes 7 characters, which 4 bytes cannot hold.
  char out[4];
  uint32_t n = 0;
  EXPECT_EQ(InsertQueryLiterals("a b c", 5, out, sizeof out, &n, false, false, false), 1);
  // With backslash set no quotes are added: four of the five characters are escaped, which gives 9
  // characters.
  char esc[32];
  EXPECT_EQ(InsertQueryLiterals("a:[*]", 5, esc, sizeof esc, &n, true, false, true), 0);
  EXPECT_STREQ(esc, "a\\:\\[\\*\\]");
}

// Operator words inside a phrase are words of the phrase: they stay text
// in the stored form, so that the phrase reads the same in any language;
// outside it they become keyword codes.
TEST(EncodeQuery, OperatorWordsInsidePhrasesStayText) {
  char stored[128];
  // Goes in as the room in stored and comes back as the length of the form, which is then what
  // DecodeQuery is given.
  uint32_t length = sizeof stored;
  ASSERT_EQ(EncodeQuery(nullptr, "\"war And peace\" and x", stored, &length), 0);
  // Only the "and" outside the quotes turns into the two bytes 03 03, a marker and the keyword's
  // code. "And" inside the phrase keeps its capital, which a code could not carry.
  EXPECT_EQ(std::string(stored, length), "\"war And peace\" \x03\x03 x");
  char decoded[128];
  ASSERT_EQ(DecodeQuery(nullptr, reinterpret_cast<const unsigned char*>(stored), length, decoded,
                        sizeof decoded, false),
            0);
  EXPECT_STREQ(decoded, "\"war And peace\" and x");
}

// ---- Stored forms over a corpus ---------------------------------------------

class StoredQuery : public ::testing::Test {
 protected:
  // Runs once for the whole suite: the folder, the client library and the session are shared, and
  // each test then opens its own corpus in that session. The server is registered before the
  // client library is started.
  static void SetUpTestSuite() {
    s_dir = new arbortest::ScratchFolder("storedquery");
    std::string error;
    ASSERT_TRUE(importtest::RegisterServer(arbortest::BinDir(), &error)) << error;
    ASSERT_EQ(CRP_STARTUP(0x409), 0) << CRP_GETERRORA();
    ASSERT_EQ(CRP_CREATESESSION(&s_session), 0) << CRP_GETERRORA();
  }
  // The session is destroyed while the library is still running, and the folder with the corpus
  // files goes last.
  static void TearDownTestSuite() {
    CRP_DESTROYSESSION(s_session);
    CRP_SHUTDOWN();
    delete s_dir;
  }
  // Every test gets a new corpus, since tests rename and remove fields and add groups. The static
  // counter gives each file its own name (q1.crp, q2.crp) in the shared folder. The ids returned
  // here are dropped; tests that need one look it up by name.
  void SetUp() override {
    static int n = 0;
    const std::string path = s_dir->Dir() + "/q" + std::to_string(++n) + ".crp";
    ASSERT_EQ(CRP_CREATECORPUSA(s_session, path.c_str(), nullptr, &m_corpus), 0) << CRP_GETERRORA();
    tagCRPCHARA chara = {};
    chara.size = 60;
    tagCRPID id;
    ASSERT_EQ(CRP_ADDFIELDA(m_corpus, "Title", 1, 1, &chara, 0, 0, &id), 0) << CRP_GETERRORA();
    ASSERT_EQ(CRP_ADDFIELDA(m_corpus, "Author", 1, 1, &chara, 0, 0, &id), 0) << CRP_GETERRORA();
  }
  void TearDown() override { CRP_CLOSECORPUS(m_corpus); }

  // Encodes against the test's corpus and records added groups in m_made. The string is built from
  // the returned size, not from a zero byte. When an error is expected the result is empty, as the
  // output is then not looked at. EXPECT is used because ASSERT cannot be used in a function that
  // returns a value.
  std::string Encode(const std::string& text, uint16_t expect = 0) {
    char out[4096];
    uint32_t size = sizeof out;
    EXPECT_EQ(EncodeQuery(m_corpus, text.c_str(), out, &size, &StoredQuery::Made, this), expect)
        << text;
    return expect == 0 ? std::string(out, size) : std::string();
  }
  // The corpus is a parameter so that a test can also decode without one; success is expected in
  // every case.
  std::string Decode(const std::string& stored, HCRPCORPUS corpus, bool older = false) {
    char out[4096];
    EXPECT_EQ(DecodeQuery(corpus, reinterpret_cast<const unsigned char*>(stored.data()),
                          static_cast<uint32_t>(stored.size()), out, sizeof out, older),
              0);
    return out;
  }
  // The callback is a plain function pointer, so this is static and gets the fixture back through
  // context.
  static void Made(void* context, const char* name) {
    static_cast<StoredQuery*>(context)->m_made.push_back(name);
  }

  static arbortest::ScratchFolder* s_dir;
  static HCRPSESSION s_session;
  HCRPCORPUS m_corpus = nullptr;
  // Names of the groups reported as added, in order; empty at the start of each test, because each
  // runs on a new fixture.
  std::vector<std::string> m_made;
};

arbortest::ScratchFolder* StoredQuery::s_dir = nullptr;
HCRPSESSION StoredQuery::s_session = nullptr;

// The form is "[", marker 03 with the code for "field", then byte 02, the compact id, the name,
// byte 02 again and the rest of the text, in which "and" has become 03 03.
TEST_F(StoredQuery, KeywordsBecomeCodesAndNamesCarryIds) {
  const std::string stored = Encode("[field Title: a and b]");
  tagCRPID id;
  ASSERT_EQ(CRP_GETFIELDIDA(m_corpus, "Title", &id), 0);
  unsigned char compact[CRP_COMPACTID_MAX];
  // CRP_COMPRESSID returns the address just past the last byte it wrote, so the difference is the
  // id's length.
  const std::string idBytes(reinterpret_cast<char*>(compact),
                            CRP_COMPRESSID(compact, &id) - compact);
  EXPECT_EQ(stored, std::string("[\x03\x0B ") + "\x02" + idBytes + "Title\x02" + ": a \x03\x03 b]");
  EXPECT_EQ(Decode(stored, m_corpus), "[field Title: a and b]");
  // Without a corpus the name is the one stored.
  EXPECT_EQ(Decode(stored, nullptr), "[field Title: a and b]");
  // The translation of what decoding gives is the translation of the text.
  char out[256];
  ASSERT_EQ(TranslateQuery(Decode(stored, m_corpus).c_str(), out, sizeof out, false), 0);
  EXPECT_STREQ(out, "[field,Title:[and:a b]] ");
}

// The query is encoded before the definitions change, so it holds the ids and names of that time.
// Title's id is still known and brings the new name; Author's id is gone, so the name beside it is
// used.
TEST_F(StoredQuery, DecodedAfterRenameShowsTheNewNameAfterRemovalTheStoredOne) {
  const std::string stored = Encode("[field Title: x] or [field Author: y]");
  ASSERT_EQ(CRP_RENAMEFIELDA(m_corpus, "Title", "Heading Text"), 0) << CRP_GETERRORA();
  ASSERT_EQ(CRP_REMOVEFIELDA(m_corpus, "Author"), 0) << CRP_GETERRORA();
  EXPECT_EQ(Decode(stored, m_corpus), "[field Heading Text: x] or [field Author: y]");
  // A new name that would end a name is quoted so it reads back whole.
  ASSERT_EQ(CRP_RENAMEFIELDA(m_corpus, "Heading Text", "a:b"), 0) << CRP_GETERRORA();
  EXPECT_EQ(Decode(stored, m_corpus), "[field 'a:b': x] or [field Author: y]");
}

// The first check finds only the code for "and". Comparing the decoded text covers the other words
// too: a code keeps no letter case, so a coded "NOT" would come back in the spelling of the
// language library.
TEST_F(StoredQuery, ListItemsStayLiteralsWhateverWordsTheyHold) {
  for (const char* text : {"[headings Chapter, And, Or]", "[contents x, NOT, field]"}) {
    const std::string stored = Encode(text);
    EXPECT_EQ(stored.find("\x03\x03"), std::string::npos) << text;
    EXPECT_EQ(Decode(stored, m_corpus), text);
  }
}

// Neither a pattern nor an unknown name stands for one field of the corpus, so there is no id to
// store, and encoding still succeeds. Decoding then falls back on the stored name.
TEST_F(StoredQuery, WildcardNamesAndUnknownNamesGetAZeroId) {
  for (const char* text : {"[field Ti*: x]", "[field Nowhere: x]"}) {
    const std::string stored = Encode(text);
    // The first byte 02 opens the name's entry, so the id begins right after it.
    const size_t at = stored.find('\x02');
    ASSERT_NE(at, std::string::npos) << text;
    EXPECT_EQ(stored[at + 1], '\x01') << text;  // the compact zero id
    EXPECT_EQ(Decode(stored, m_corpus), text);
  }
}

// Unlike an unknown field, an unknown group is added to the corpus while encoding. The callback
// hears only of groups that were really added, so the second query leaves the list at one entry.
TEST_F(StoredQuery, AMissingGroupIsCreatedAndReported) {
  const std::string stored = Encode("[group Fresh] a");
  tagCRPID id;
  EXPECT_EQ(CRP_GETGROUPIDA(m_corpus, "Fresh", &id), 0);
  EXPECT_EQ(m_made, std::vector<std::string>{"Fresh"});
  EXPECT_EQ(Decode(stored, m_corpus), "[group Fresh] a");
  // A second time the group is there already.
  Encode("[group Fresh] b");
  EXPECT_EQ(m_made.size(), 1u);
}

TEST_F(StoredQuery, RoomIsCheckedAndMarkerBytesInTextBecomeBlanks) {
  char out[16];
  uint32_t size = sizeof out;
  EXPECT_EQ(EncodeQuery(m_corpus, "[field Title: a b c d e f]", out, &size), 1);
  // Bytes 02 and 03 delimit names and keywords in the stored form, so from plain text they must
  // not get through. Each is replaced one for one, and with the blank already there "a" and "b"
  // end up three blanks apart.
  const std::string stored = Encode("a\x03\x02 b");
  EXPECT_EQ(stored, "a   b");
  // The decoded text needs 16 characters and a zero byte, so 4 bytes force the error.
  char small[4];
  const std::string form = Encode("[field Title: x]");
  EXPECT_EQ(DecodeQuery(m_corpus, reinterpret_cast<const unsigned char*>(form.data()),
                        static_cast<uint32_t>(form.size()), small, sizeof small, false),
            kQueryDecodeFull);
}

TEST_F(StoredQuery, OlderFormsAndDamagedFormsDecodeWithoutReadingPastTheEnd) {
  // The older form: decimal id between type bytes, no keyword codes.
  tagCRPID id;
  ASSERT_EQ(CRP_GETFIELDIDA(m_corpus, "Title", &id), 0);
  // The name in the form differs from the field's on purpose: "Title" in the result can only have
  // come from looking up the decimal id.
  const std::string older = "[field \x02" + std::to_string(id.part[0]) + "\x02Old Name\x02: x]";
  EXPECT_EQ(Decode(older, m_corpus, true), "[field Title: x]");
  // Cut at every length: a result, never a read past the form.
  const std::string form = Encode("[field Title: x] [group G] y");
  // Each copy is exactly n bytes long with no zero byte added, so a read past the end would leave
  // the allocation, where a memory checker can see it. The cuts fall inside ids, names and keyword
  // codes, and the range includes both the empty and the whole form.
  for (size_t n = 0; n <= form.size(); ++n) {
    std::vector<unsigned char> copy(form.begin(), form.begin() + n);
    char out[256];
    EXPECT_EQ(DecodeQuery(m_corpus, copy.data(), static_cast<uint32_t>(n), out, sizeof out, false),
              0);
  }
}

// The same text succeeds without a corpus; with one, its levels are consulted. Which error follows
// depends on bit 8 of the corpus options, so the test reads the options and expects accordingly.
TEST_F(StoredQuery, OlderLevelListsNeedACorpusThatKeepsHeadings) {
  const uint16_t rc = From31("[level Chapter/Intro: x]", m_corpus).rc;
  tagCRPCREATEOPTIONSA options = {};
  // The size is filled in before the call, so the library is told how large the structure is.
  options.size = CRP_OPTIONS_SIZE;
  ASSERT_EQ(CRP_GETOPTIONSA(m_corpus, &options), 0);
  if (options.flags & 8)
    EXPECT_EQ(rc, CRP_ERR_NOTFOUND);  // no level "Chapter" in this corpus
  else
    EXPECT_EQ(rc, kQuery31NoHeadings);
}

}  // namespace
}  // namespace flt

// Operator words inside a level's heading path are words of the path: the
// stored form keeps them as the text they are, so that the stored query
// translates as the text did (the case of "xoR" kept).
TEST(EncodeQuery, OperatorWordsInALevelPathStayText) {
  // The text is translated twice, once directly and once after encoding and decoding, and both
  // translations must be equal. The name qualifiers are needed because this test stands outside
  // namespace flt.
  const std::string text = "[level Chapter/One xoR Two aNd three]";
  std::vector<char> direct(1000), stored(2000), decoded(8000), again(1000);
  ASSERT_EQ(flt::TranslateQuery(text.c_str(), direct.data(), 1000, false), 0);
  uint32_t length = static_cast<uint32_t>(stored.size());
  ASSERT_EQ(flt::EncodeQuery(nullptr, text.c_str(), stored.data(), &length), 0);
  ASSERT_EQ(flt::DecodeQuery(nullptr, reinterpret_cast<unsigned char*>(stored.data()), length,
                             decoded.data(), static_cast<uint32_t>(decoded.size()), false),
            0);
  EXPECT_STREQ(decoded.data(), text.c_str());
  ASSERT_EQ(flt::TranslateQuery(decoded.data(), again.data(), 1000, false), 0);
  EXPECT_STREQ(again.data(), direct.data());
}
