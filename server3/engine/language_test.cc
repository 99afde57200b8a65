// Language tables: the tables a module is asked for, the page a corpus keeps
// them on, case maps, month names, default pictures and sort keys.
#include "server3/engine/language.h"

#include <gtest/gtest.h>

#include <cstring>
#include <set>
#include <string>

#include "server3/engine/engineerrors.h"
#include "server3/engine/fieldvalues.h"
#include "server3/engine/languagetest.h"
#include "shared/testing/raises.h"

namespace v3 {
namespace {

using arbortest::Raised;
using v3test::TestModule;

// The order matters: the first test compares the names a load asks for, in sequence, with names
// built from this list. The missing-table test walks it as well.
const char* const kTables[] = {"SORT",
                               "UPPER2LOWER",
                               "CHARVALUES",
                               "AMPM",
                               "RANKVALUES",
                               "LONGMONTHNAMES",
                               "SHORTMONTHNAMES",
                               "DATEPICTURESTRINGS",
                               "TIMEPICTURESTRINGS",
                               "LONGPICTURESTRINGS",
                               "DOUBLEPICTURESTRINGS"};

TEST(LanguageTables, TheModuleIsAskedForItsElevenTablesByName) {
  // The language is upper-cased for the table prefix in every case, but the flag looks at the
  // spelling passed in, so "asc" and "ASC" ask for the same tables and differ in IsAscii.
  const struct {
    const char* language;
    uint16_t codePage;
    const char* prefix;
    bool ascii;
  } kCases[] = {
      {"asc", 0, "ASC_437", false},  // code page 0 is 437; the flag wants "ASC" exactly
      {"ASC", 437, "ASC_437", true},
      {"Fra", 850, "FRA_850", false},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.prefix);
    TestModule module(v3fixture::AsciiLanguage(), c.prefix);
    LanguageInfo lang;
    // The option 0x4 is a bit the default set lacks, so the or is visible: 0x00010F00 becomes
    // 0x00010F04.
    lang.create(module, c.language, c.codePage, 0x4);
    std::vector<std::string> expected;
    for (const char* t : kTables) expected.push_back(std::string(c.prefix) + "_" + t);
    // Equality of the whole vectors means each table is asked for exactly once and in the order of
    // kTables; an extra or repeated request fails too.
    EXPECT_EQ(module.asked, expected);
    EXPECT_EQ(lang.CodePage(), c.codePage ? c.codePage : 437);
    EXPECT_EQ(lang.IsAscii(), c.ascii);
    EXPECT_EQ(lang.TermBreaks(), kDefaultTermBreaks | 0x4);
  }
}

TEST(LanguageTables, TheLanguagesOwnModuleIsFoundByItsCode) {
  // The test module AESRVASC.so holds the fixture's ASCII language.
  LanguageInfo fromModule;
  fromModule.create("asc", 0, 0);
  const LanguageInfo expected = v3test::AsciiLanguage();
  for (unsigned c = 0; c < 256; ++c) {
    // CharRecord is six single bytes without padding, so memcmp compares weights, reverse slots
    // and chains in one go.
    const auto a = fromModule.Char(static_cast<uint8_t>(c)),
               b = expected.Char(static_cast<uint8_t>(c));
    ASSERT_EQ(std::memcmp(&a, &b, sizeof a), 0) << c;
  }
  for (int i = 0; i < 20; ++i)
    EXPECT_EQ(std::memcmp(fromModule.DefaultDate(i), expected.DefaultDate(i), 17), 0);
  EXPECT_EQ(fromModule.month2Num("Sep"), 9);
  // No module, or a code that is no plain name, is the missing module.
  for (const char* code : {"xyz", "../ASC", "AS/C", "", "ASCASCASC"}) {
    // A new object for each code, so that no result depends on an earlier failed load.
    LanguageInfo none;
    const CException e = Raised([&] { none.create(code, 0, 0); });
    EXPECT_EQ(e.GetType(), 1) << code;
    EXPECT_EQ(e.GetPosition(), kPlaceLanguageTable) << code;
  }
  // A table the module does not hold (another code page).
  LanguageInfo other;
  EXPECT_EQ(Raised([&] { other.create("ASC", 850, 0); }).GetPosition(), kPlaceLanguageTable);
}

// Eleven loads with one table removed and five with one table cut short must all raise the same
// type and place.
TEST(LanguageTables, AMissingOrShortTableLeavesNothingUsable) {
  // The tables whose full size is required. The other six hold rows of text, for which an early
  // end is accepted, so only their absence is tested.
  const std::set<std::string> kWordTables = {"SORT", "UPPER2LOWER", "CHARVALUES", "AMPM",
                                             "RANKVALUES"};
  for (const char* table : kTables) {
    for (bool shortened : {false, true}) {
      if (shortened && !kWordTables.count(table)) continue;  // texts in a row may end early
      SCOPED_TRACE(std::string(table) + (shortened ? " short" : " missing"));
      TestModule module(v3fixture::AsciiLanguage(), "ASC_437");
      // Tables are keyed by their full upper-case name, so this prefix has to match the one given
      // to the module above, although the load itself passes "asc".
      const std::string name = std::string("ASC_437_") + table;
      if (shortened)
        module.tables[name].resize(module.tables[name].size() - 2);
      else
        module.tables.erase(name);
      LanguageInfo lang;
      const CException e = Raised([&] { lang.create(module, "asc", 0, 0); });
      EXPECT_EQ(e.GetType(), 1);
      EXPECT_EQ(e.GetPosition(), kPlaceLanguageTable);
    }
  }
}

// One object is loaded twice to show that a second load overwrites only the pictures its list
// reaches. The first list fills slots 0 to 5 and stops at the empty seventh text, so "mm" is not
// taken; the second fills slots 0 to 2, and slots 3 to 5 keep "yy", "yy" and "dd".
TEST(LanguageTables, APictureListEndsAtItsFirstEmptyPicture) {
  TestModule first(v3fixture::AsciiLanguage(), "ASC_437");
  first.Add("ASC_437", "DATEPICTURESTRINGS",
            TestModule::Texts({"yy", "yy", "yy", "yy", "yy", "dd", "", "mm"}));
  LanguageInfo lang;
  lang.create(first, "ASC", 0, 0);
  TestModule second(v3fixture::AsciiLanguage(), "ASC_437");
  second.Add("ASC_437", "DATEPICTURESTRINGS",
             TestModule::Texts({"mm/dd/yy", "d Mmmm yyyy", "m-d-yyyy", ""}));
  lang.create(second, "ASC", 0, 0);
  char dates[20][16];
  // A null pointer leaves that kind of picture out, so the caller needs buffers only for the kinds
  // it wants.
  lang.getDefPictures(dates, nullptr, nullptr, nullptr);
  EXPECT_STREQ(dates[0], "mm/dd/yy");
  EXPECT_STREQ(dates[1], "d Mmmm yyyy");
  EXPECT_STREQ(dates[2], "m-d-yyyy");
  // The rest stay as the first module left them.
  EXPECT_STREQ(dates[3], "yy");
  EXPECT_STREQ(dates[4], "yy");
  EXPECT_STREQ(dates[5], "dd");
  EXPECT_STREQ(dates[6], "");
  EXPECT_STREQ(dates[19], "");
  char times[20][16], integers[20][16], reals[20][16];
  lang.getDefPictures(nullptr, times, integers, reals);
  // A time picture is kept in 3 bytes, too few for these 8 characters, so the text is rebuilt from
  // a coded form and not copied from the module.
  EXPECT_STREQ(times[0], "hh:mm:ss");
  EXPECT_STREQ(times[1], "HH:mm");
  EXPECT_STREQ(integers[0], ",");
  EXPECT_STREQ(integers[1], "");  // no flags: nothing to write but the NUL
  EXPECT_STREQ(reals[0], ",.");
  EXPECT_STREQ(reals[1], ",.2");
}

// Reads a page built from the fixture and compares it with the same language loaded through a
// module. The language number 7 is checked on the page side alone.
TEST(LanguageTables, ThePageACorpusKeepsReadsAsTheModuleGivesThem) {
  const v3fixture::LanguageTables fixture = v3fixture::AsciiLanguage(7, 437);
  const v3fixture::Bytes page = v3fixture::LanguagePage(fixture);
  LanguageInfo stored;
  stored.ReadPage(page.data(), 5);
  const LanguageInfo loaded = v3test::AsciiLanguage();
  EXPECT_EQ(stored.LanguageNumber(), 7);
  EXPECT_EQ(stored.CodePage(), 437);
  EXPECT_TRUE(stored.IsAscii());
  for (unsigned c = 0; c < 256; ++c) {
    const auto a = stored.Char(static_cast<uint8_t>(c)), b = loaded.Char(static_cast<uint8_t>(c));
    ASSERT_EQ(std::memcmp(&a, &b, sizeof a), 0) << c;
    ASSERT_EQ(stored.Lower(static_cast<uint8_t>(c)), loaded.Lower(static_cast<uint8_t>(c)));
    ASSERT_EQ(stored.Upper(static_cast<uint8_t>(c)), loaded.Upper(static_cast<uint8_t>(c)));
    // The page's derived maps are those an opener builds.
    ASSERT_EQ(stored.Char(static_cast<uint8_t>(c)).reverse, fixture.chars[c].reverse);
    ASSERT_EQ(stored.Upper(static_cast<uint8_t>(c)), fixture.upper[c]);
  }
  // The lengths 17, 3, 3 and 5 are the row widths of the four picture arrays in LanguageInfo and
  // must change with them. The coded bytes are compared, not the texts.
  for (int i = 0; i < 20; ++i) {
    EXPECT_EQ(std::memcmp(stored.DefaultDate(i), loaded.DefaultDate(i), 17), 0) << i;
    EXPECT_EQ(std::memcmp(stored.DefaultTime(i), loaded.DefaultTime(i), 3), 0) << i;
    EXPECT_EQ(std::memcmp(stored.DefaultLong(i), loaded.DefaultLong(i), 3), 0) << i;
    EXPECT_EQ(std::memcmp(stored.DefaultDouble(i), loaded.DefaultDouble(i), 5), 0) << i;
  }
  // Currency, Am and Pm need 5 bytes: up to 4 characters and the zero.
  char a[5], b[5];
  stored.Currency(a);
  EXPECT_STREQ(a, "$");
  stored.Pm(a);
  loaded.Pm(b);
  EXPECT_STREQ(a, b);
  EXPECT_EQ(stored.Thousands(), ',');
  EXPECT_EQ(stored.Decimal(), '.');
  EXPECT_EQ(stored.TermBreaks(), kDefaultTermBreaks);
  // A page of another type is damage.
  v3fixture::Bytes other = page;
  // The type is read from offset 6 of the page, where 2 now stands in place of kPageLanguage. Only
  // the copy is altered.
  other[6] = 2;
  EXPECT_EQ(Raised([&] { stored.ReadPage(other.data(), 5); }).GetPosition(), kPlaceLanguagePage);
}

TEST(LanguageTables, CaseAndMonths) {
  const LanguageInfo lang = v3test::AsciiLanguage();
  char text[] = "MiXeD 12";
  lang.strlwr(text);
  EXPECT_STREQ(text, "mixed 12");
  lang.strupr(text);
  EXPECT_STREQ(text, "MIXED 12");
  EXPECT_EQ(lang.stricmp("Hello", "hELLO"), 0);
  EXPECT_LT(lang.stricmp("abc", "abd"), 0);
  EXPECT_GT(lang.stricmp("abcd", "ABC"), 0);
  // "hel" matches, then 'l' meets 'p': the low half is 3 and the high half is 'p' (0x70), giving
  // 0x00700003.
  EXPECT_EQ(lang.matchlen("Hello", "help"), uint32_t{'p'} << 16 | 3);
  // On a full match the comparison stops at the zero of b, so the high half is 0 and the result is
  // the plain length.
  EXPECT_EQ(lang.matchlen("abc", "ABC"), 3u);
  // A name has to match as a whole: "ju" is only a beginning and "julyx" has a letter too many, so
  // both give 0.
  const struct {
    const char* text;
    uint16_t month;
  } kMonths[] = {{"jul", 7}, {"JULY", 7}, {"December", 12}, {"dec", 12},
                 {"ju", 0},  {"", 0},     {"julyx", 0}};
  for (const auto& m : kMonths) EXPECT_EQ(lang.month2Num(m.text), m.month) << m.text;
  // A name the module stores in capitals is never found.
  TestModule module(v3fixture::AsciiLanguage(), "ASC_437");
  module.Add("ASC_437", "SHORTMONTHNAMES", TestModule::Texts({"JAN", "feb"}));
  LanguageInfo capitals;
  capitals.create(module, "ASC", 0, 0);
  // The text asked for is lower-cased before the comparison, the stored name is not. So "JAN"
  // becomes "jan" and misses the stored "JAN", while "FEB" finds "feb". "january" is still found
  // through the long names, which this module leaves as they were.
  EXPECT_EQ(capitals.month2Num("JAN"), 0);
  EXPECT_EQ(capitals.month2Num("january"), 1);
  EXPECT_EQ(capitals.month2Num("FEB"), 2);
  char name[20];
  for (const auto& [month, expected] : std::vector<std::pair<uint16_t, const char*>>{
           {1, "jan"}, {12, "dec"}, {0, "ERR"}, {13, "ERR"}}) {
    lang.num2shortMonth(month, name, sizeof name);
    EXPECT_STREQ(name, expected);
  }
  lang.num2longMonth(9, name, sizeof name);
  EXPECT_STREQ(name, "september");
  // Size 4 leaves room for three characters and the zero.
  lang.num2longMonth(9, name, 4);  // cut to the buffer
  EXPECT_STREQ(name, "sep");
}

TEST(LanguageTables, ComparingWithoutCaseEndsAtTheTextsEndWhateverTheMapSays) {
  // A damaged page whose lower-case map gives the terminator another code:
  // the comparison still stops at the end of the texts (the bytes after
  // them differ here).
  v3fixture::LanguageTables tables = v3fixture::AsciiLanguage();
  // The code 'x' is chosen to collide with the last letter of "abx" below: at index 2 the
  // terminator of "ab" and that 'x' map to the same code, so a comparison of mapped codes alone
  // would take the texts as equal there.
  tables.lower[0] = 'x';
  LanguageInfo lang;
  lang.ReadPage(v3fixture::LanguagePage(tables).data(), 5);
  const char a[] = "ab\0q", b[] = "AB\0r", longer[] = "abx";
  EXPECT_EQ(lang.stricmp(a, b), 0);
  EXPECT_EQ(lang.stricmp("", ""), 0);
  EXPECT_LT(lang.stricmp(a, longer), 0);
  EXPECT_GT(lang.stricmp(longer, b), 0);
}

TEST(LanguageTables, SortKeys) {
  const LanguageInfo lang = v3test::AsciiLanguage();
  // The key is returned as a string up to its first zero, so the checks below compare whole keys.
  auto key = [&](const char* text) {
    char k[256];
    lang.langOriginal2Normalized(text, k, sizeof k);
    return std::string(k);
  };
  EXPECT_EQ(key(""), "");
  // Lower case has the secondary R3, which a key drops at its end.
  EXPECT_EQ(key("cat"), "cat");
  // The capital adds its bytes after all the primary weights. The key of "cat" is thus the
  // beginning of the key of "Cat" and sorts before it.
  EXPECT_EQ(key("Cat"), std::string("cat") + "\x01\x01\x04");
  // Primary weights ignore case, so 'a' comes before 'B', although in plain ASCII 'B' (0x42) is
  // below 'a' (0x61).
  EXPECT_LT(key("apple"), key("Banana"));
  EXPECT_LT(key("cat"), key("Cat"));
  // Keys are bounded by their buffer and by 126 positions.
  char small[4];
  lang.langOriginal2Normalized("abcdef", small, sizeof small);
  EXPECT_STREQ(small, "abc");
  // The 256-byte buffer would hold more, so it is the limit of 126 positions that cuts these 300
  // characters.
  EXPECT_EQ(key(std::string(300, 'x').c_str()), std::string(126, 'x'));
  char back[64];
  for (const char* text : {"cat", "hello world", ""}) {
    // These texts have no capitals, so their keys hold primary weights alone, and each weight has
    // to lead back to its lower-case character.
    lang.langNormalized2Original(key(text).c_str(), back, sizeof back);
    EXPECT_STREQ(back, text);
  }
  // In this language the primary weight of a lower-case letter is its own code, and secondary 1
  // selects the lower-case form.
  EXPECT_EQ(lang.reverseWeight('a', 1), 'a');
}

}  // namespace
}  // namespace v3
