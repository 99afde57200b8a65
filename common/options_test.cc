/*
 * Checks the option readers against answers written out by hand, for option strings, files,
 * registry keys and stacks of readers. String cases open a table, hand it to a check and close it
 * again; file and layered cases mostly use reader objects directly and borrow their tables.
 * Enumerate and GetStr turn a whole enumeration or lookup into one value that can be compared.
 * Lookups and enumerations share one position inside a reader, so the order of calls within a
 * check matters. Tests that need files or a registry run in a fixture that points ARBOR_REGISTRY
 * into a scratch folder before any key is opened.
 */
#include "common/options.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <functional>
#include <string>
#include <utility>
#include <vector>

namespace {

using Entries = std::vector<std::pair<std::string, std::string>>;

// Every entry of a section (null: the unnamed one) through the table.
Entries Enumerate(tagFLTOPTREAD* t, const char* section) {
  Entries out;
  // A missing section and one without entries both give an empty list; a check that must tell them
  // apart calls CRPFLT_OPTFINDSECTIONA itself.
  if (!CRPFLT_OPTFINDSECTIONA(t, section)) return out;
  char key[256], value[256];
  while (CRPFLT_OPTGETNEXTENTRYA(t, key, value, sizeof key)) out.emplace_back(key, value);
  return out;
}

// Joins the result and the buffer, as in "1:x y" for a hit or "0:d" for a miss with the default
// "d". "0:untouched" proves that a miss without a default wrote nothing.
std::string GetStr(tagFLTOPTREAD* t, const char* key, const char* def = nullptr) {
  char buffer[256] = "untouched";
  const int16_t found = CRPFLT_OPTGETSTRA(t, key, def, buffer, sizeof buffer);
  return std::to_string(found) + ":" + buffer;
}

// Each case gets its own reader, so the position one check leaves behind cannot affect the next.
TEST(OptionStringTest, Cases) {
  struct Case {
    const char* options;
    const char* what;
    std::function<bool(tagFLTOPTREAD*)> holds;
  } cases[] = {
      {"{Options:RecID=1}", "RecID in any case",
       [](tagFLTOPTREAD* t) {
         return CRPFLT_OPTGETINTA(t, "recid", 7) == 1 && CRPFLT_OPTGETINTA(t, "RECID", 7) == 1;
       }},
      {"{Options: a = x y ; b}", "outer blanks dropped, inner kept; an empty value is absent",
       [](tagFLTOPTREAD* t) {
         // The entry "b" has no value: the number lookup falls back to its default, while the
         // string lookup still finds it and returns empty text.
         return GetStr(t, "a") == "1:x y" && CRPFLT_OPTGETINTA(t, "b", 9) == 9 &&
                GetStr(t, "b") == "1:" && Enumerate(t, nullptr) == Entries{{"a", "x y"}, {"b", ""}};
       }},
      {"{Other: y=2}", "a reader that finds nothing",
       [](tagFLTOPTREAD* t) {
         // A string without an "Options" part still opens a table, one that answers every question
         // with "not found". Null comes back only when there is no string at all, as the two
         // checks after the loop show.
         return t != nullptr && CRPFLT_OPTGETINTA(t, "y", 5) == 5 && GetStr(t, "y", "d") == "0:d" &&
                Enumerate(t, nullptr).empty() && CRPFLT_OPTFINDSECTIONA(t, "Other") == 0;
       }},
      {"{Options: =x}", "one entry with an empty key",
       [](tagFLTOPTREAD* t) {
         return Enumerate(t, nullptr) == Entries{{"", "x"}};
       }},
      {"{Options:   }", "no entries",
       [](tagFLTOPTREAD* t) { return Enumerate(t, nullptr).empty(); }},
      {"{Options: a=1\tb; c=x\xE9y\xE9}", "a tab and 0xE9 read as spaces",
       [](tagFLTOPTREAD* t) { return GetStr(t, "a") == "1:1 b" && GetStr(t, "c") == "1:x y"; }},
      {"{Options: k=v; [S] k=w; m=a=b[c]}", "sections, and = [ ] inside values",
       [](tagFLTOPTREAD* t) {
         char buffer[32];
         // The lookup of "m" without a section must miss, because it searches the unnamed section
         // and does not fall through to [S].
         return GetStr(t, "k") == "1:v" && GetStr(t, "m") == "0:untouched" &&
                CRPFLT_OPTGETSECTIONSTRA(t, "s", "M", nullptr, buffer, sizeof buffer) == 1 &&
                std::string(buffer) == "a=b[c]" &&
                Enumerate(t, "S") == Entries{{"k", "w"}, {"m", "a=b[c]"}};
       }},
      {"{Options: a=1; a=2; ;; [S] x; [s] y}", "duplicates remain, the first wins",
       [](tagFLTOPTREAD* t) {
         // Both headers name the same section, so searching for "s" stops at the first one and
         // never shows "y". The empty pieces between the semicolons leave no entry.
         return GetStr(t, "A") == "1:1" &&
                Enumerate(t, nullptr) == Entries{{"a", "1"}, {"a", "2"}} &&
                Enumerate(t, "s") == Entries{{"x", ""}};
       }},
      {"{Options: ;word=1}", "in a string a semicolon only separates",
       [](tagFLTOPTREAD* t) {
         // The same text at the start of a file line would be a comment; the Files test covers
         // that side.
         return Enumerate(t, nullptr) == Entries{{"word", "1"}};
       }},
      {"{Options: a=1; [S] k=v}", "a lookup that finds nothing leaves nothing to enumerate",
       [](tagFLTOPTREAD* t) {
         // The entry a=1 is still there, but the failed lookup has cleared the position, so
         // nothing follows until a section is searched for again.
         char key[16], value[16];
         return GetStr(t, "zz") == "0:untouched" &&
                CRPFLT_OPTGETNEXTENTRYA(t, key, value, sizeof key) == 0;
       }},
      {"{Options: a=1; b=2}", "a lookup repositions the enumeration",
       [](tagFLTOPTREAD* t) {
         char key[16], value[16];
         // After the section search the next entry would be "a"; finding "a" by name moves the
         // position past it, so "b" comes next.
         return CRPFLT_OPTFINDSECTIONA(t, nullptr) == 1 && GetStr(t, "a") == "1:1" &&
                CRPFLT_OPTGETNEXTENTRYA(t, key, value, sizeof key) == 1 && std::string(key) == "b";
       }},
      {"{Options: long=abcdefgh}", "values and defaults cut to the buffer",
       [](tagFLTOPTREAD* t) {
         // Four bytes leave room for three characters and the terminating zero, for a found value
         // and for a default alike.
         char small[4];
         const bool cut = CRPFLT_OPTGETSTRA(t, "long", nullptr, small, sizeof small) == 1 &&
                          std::string(small) == "abc";
         const bool def = CRPFLT_OPTGETSTRA(t, "none", "defaults", small, sizeof small) == 0 &&
                          std::string(small) == "def";
         return cut && def;
       }},
      {"x{Opt}{Options : n=-3; big=70000}", "a prefix part name; numbers cut to 16 bits",
       [](tagFLTOPTREAD* t) {
         // "{Opt}" does not begin with "Options"; "{Options :" does.
         return CRPFLT_OPTGETINTA(t, "n", 0) == -3 &&
                CRPFLT_OPTGETINTA(t, "big", 0) == static_cast<int16_t>(70000) &&
                FltOptGetULNum(t, "big", 1) == 70000u && FltOptGetULNum(t, "nope", 1) == 1u;
       }},
  };
  for (const Case& c : cases) {
    // The null tool key leaves the string as the only source, so no registry is needed here.
    tagFLTOPTREAD* t = CRPFLT_OPENPARSEOPTA(nullptr, c.options);
    ASSERT_NE(t, nullptr) << c.what;
    EXPECT_EQ(t->size, CRPFLT_OPTREAD_SIZE);
    EXPECT_TRUE(c.holds(t)) << c.what;
    CRPFLT_CLOSEPARSEOPT(t);
  }
  EXPECT_EQ(CRPFLT_OPENPARSEOPTA(nullptr, ""), nullptr);
  EXPECT_EQ(CRPFLT_OPENPARSEOPTA(nullptr, nullptr), nullptr);
}

TEST(OptionStringTest, NullAndStaleTables) {
  char buffer[8] = "x";
  EXPECT_EQ(CRPFLT_OPTGETINTA(nullptr, "a", 4), 4);
  EXPECT_EQ(CRPFLT_OPTGETSTRA(nullptr, "a", "dflt", buffer, sizeof buffer), 0);
  // The result is 0, yet the default has been copied: callers can use the buffer even when there
  // is no reader.
  EXPECT_STREQ(buffer, "dflt");
  EXPECT_EQ(CRPFLT_OPTFINDSECTIONA(nullptr, nullptr), 0);
  EXPECT_EQ(CRPFLT_OPTGETNEXTENTRYA(nullptr, buffer, buffer, sizeof buffer), 0);
  EXPECT_EQ(FltOptGetSectionInt(nullptr, "s", "k", 12), 12);
  CRPFLT_CLOSEPARSEOPT(nullptr);
  tagFLTOPTREAD* t = CRPFLT_OPENPARSEOPTA(nullptr, "{Options: a=1}");
  CRPFLT_CLOSEPARSEOPT(t);
  // A closed reader's table answers like a null one.
  EXPECT_EQ(CRPFLT_OPTGETINTA(t, "a", 4), 4);
  CRPFLT_CLOSEPARSEOPT(t);
  // A table that is neither null nor owned by a reader must be turned away by the search among the
  // live readers.
  tagFLTOPTREAD fake{};
  EXPECT_EQ(CRPFLT_OPTGETINTA(&fake, "a", 4), 4);
}

TEST(OptionStringTest, PartsAndSubNames) {
  struct Case {
    const char* text;
    const char* part;
    int16_t result;
    const char* subName;
    const char* next;  // what the continuation points at
  } cases[] = {
      {"{Options: a=1} {Chain\\Tool: b}", "Options", 0, "", "{Chain\\Tool: b}"},
      {"{Chain\\Tool: b}", "", 0, "Chain\\Tool", ""},
      {"{Chain \\ Tool : b}} }x", "Chain", 0, "Tool ", "x"},
      {"{A::B: c}", "", 0, "A::B", ""},
      {"no braces", "Options", kOptNoPart, nullptr, nullptr},
      {"", "Options", CRPFLT_ERR_ARGUMENT, nullptr, nullptr},
  };
  for (const Case& c : cases) {
    ParseINI ini;
    // ReadIniString expects 128 bytes here and is not told the size, so the array must not shrink.
    char sub[128] = "unset";
    const char* next = nullptr;
    EXPECT_EQ(ini.ReadIniString(c.text, c.part, sub, &next), c.result) << c.text;
    // Failing cases list null for both outputs, which the string comparisons below would report as
    // a mismatch.
    if (c.result != 0) continue;
    EXPECT_STREQ(sub, c.subName) << c.text;
    EXPECT_STREQ(next, c.next) << c.text;
  }
}

// Files and registry keys live in a scratch folder and registry file.
class OptionSourceTest : public ::testing::Test {
 protected:
  // A failed assertion here keeps the test body from running, so no test reaches the registry
  // without the variable set.
  void SetUp() override {
    // Has to be a writable array, because mkdtemp replaces the X characters in place.
    char dir[] = "/tmp/arbor-fltopt-XXXXXX";
    ASSERT_NE(mkdtemp(dir), nullptr);
    m_dir = dir;
    setenv("ARBOR_REGISTRY", (m_dir + "/registry").c_str(), 1);
  }
  // Removes the registry file along with the folder, and clears the variable so that later tests
  // do not inherit a path that is gone.
  void TearDown() override {
    std::string cmd = "rm -rf '" + m_dir + "'";
    ASSERT_EQ(std::system(cmd.c_str()), 0);
    unsetenv("ARBOR_REGISTRY");
  }
  // Binary mode keeps "\r\n" exactly as given. Callers pass File(...).c_str() straight into a
  // call, which works because the temporary string lives until that full expression ends.
  std::string File(const char* name, const std::string& content) {
    const std::string path = m_dir + "/" + name;
    FILE* f = std::fopen(path.c_str(), "wb");
    std::fwrite(content.data(), 1, content.size(), f);
    std::fclose(f);
    return path;
  }
  std::string m_dir;
};

TEST_F(OptionSourceTest, Files) {
  // One reader is reopened for all the checks, so each successful open also has to replace the
  // previous content.
  ParseINI ini;
  ASSERT_EQ(ini.Open(File("a.INI", "x=1\n\n[S]\r\nk=v\n\n\n").c_str()), 0);
  EXPECT_EQ(ini.FindSection("s"), 1);
  char key[32], value[32];
  EXPECT_EQ(ini.GetNextEntry(key, value, sizeof key), 1);
  EXPECT_STREQ(key, "k");
  EXPECT_STREQ(value, "v");
  EXPECT_EQ(ini.GetNextEntry(key, value, sizeof key), 0) << "exactly one entry";
  EXPECT_EQ(Enumerate(ini.Table(), nullptr), (Entries{{"x", "1"}}));

  // Puts four rules in one file: a comment after leading blanks, an entry on the header's own
  // line, a header name that keeps its leading blank, and a "]" inside a value that opens nothing.
  ASSERT_EQ(ini.Open(File("cfg.ini", "  ;word\n[S] k=v\n[ T ]\nend=a]\nnext=1\n").c_str()), 0);
  EXPECT_EQ(Enumerate(ini.Table(), nullptr), Entries{}) << "a comment makes no entry";
  EXPECT_EQ(Enumerate(ini.Table(), "S"), (Entries{{"k", "v"}}));
  EXPECT_EQ(ini.FindSection("T"), 0) << "the header [ T ] names \" T\"";
  EXPECT_EQ(Enumerate(ini.Table(), " T"), (Entries{{"end", "a]"}, {"next", "1"}}));
  EXPECT_EQ(ini.ulGetNum(" t", "next", 5), 1u);
  // The key exists but its value "a]" has no digits, so the answer is 0; the default 5 is for a
  // key that is missing.
  EXPECT_EQ(ini.ulGetNum(" t", "end", 5), 0u);
  EXPECT_EQ(ini.ulGetNum("S", "none", 5), 5u);

  // A file's semicolon inside a value is text.
  ASSERT_EQ(ini.Open(File("b.ini", "k=a;b\n").c_str()), 0);
  EXPECT_EQ(GetStr(ini.Table(), "k"), "1:a;b");

  // ".INI" alone is option text, as is any other name.
  ASSERT_EQ(ini.Open(".INI"), 0);
  EXPECT_EQ(Enumerate(ini.Table(), nullptr), (Entries{{".INI", ""}}));
  EXPECT_EQ(ini.Open(nullptr), CRPFLT_ERR_NOTREGISTERED);

  // A limit of 0 means the caller sets none, which leaves the cap of 65,535 bytes in force.
  struct Failure {
    const char* what;
    std::string path;
    uint32_t limit;
    int16_t result;
  } failures[] = {
      {"no name", "", 0, CRPFLT_ERR_INPUT},
      {"missing", m_dir + "/missing.ini", 0, kOptCannotOpen},
      {"at the limit", File("l.ini", "abcd"), 4, kOptTooLarge},
      {"beyond 65,535 bytes", File("big.ini", std::string(70000, 'a')), 0, kOptTooLarge},
  };
  for (const Failure& f : failures) {
    // Loads good content first, so that the lookup after the failure shows the old entry is gone
    // and not merely that nothing was read.
    ASSERT_EQ(ini.Open(File("ok.ini", "k=v").c_str()), 0);
    EXPECT_EQ(ini.ReadIniFile(f.path.c_str(), f.limit), f.result) << f.what;
    EXPECT_EQ(GetStr(ini.Table(), "k"), "0:untouched") << "emptied after " << f.what;
  }
  // Three bytes pass under a limit of 4, while the four-byte file above is refused: the limit
  // itself is already too large.
  EXPECT_EQ(ini.ReadIniFile(File("l3.ini", "abc").c_str(), 4), 0);
}

TEST_F(OptionSourceTest, TooManyLinesAreRefused) {
  ParseINI ini;
  std::string text;
  // This makes only 18,000 characters, so the refusal comes from the line tables and not from the
  // text's length. With two uint32_t per line, 9000 lines need 72,000 bytes. The 70,000-character
  // text after it tests length with a single line, and gives 110 where a file of that size gives
  // 1.
  for (int i = 0; i < 9000; ++i) text += "k;";
  EXPECT_EQ(ini.ReadIniString(text.c_str(), nullptr, nullptr, nullptr), kOptParseMemory);
  EXPECT_EQ(GetStr(ini.Table(), "k"), "0:untouched");
  EXPECT_EQ(ini.ReadIniString(std::string(70000, 'a').c_str(), nullptr, nullptr, nullptr),
            kOptParseMemory);
}

// Sets up the same tool key for two readers: first with an option string on top of the registry,
// then with the registry alone. Mode exists in both sources, while each section exists in just
// one, which shows both precedence and fall-through.
TEST_F(OptionSourceTest, RegistryUnderTheString) {
  plat::RegKey tool = nullptr;
  ASSERT_EQ(plat::RegCreateKey("Software\\Arbor\\4s\\Tools\\Reader\\T", &tool), 0);
  ASSERT_EQ(plat::RegSetValue(tool, "Options\\Mode", "reg"), 0);
  ASSERT_EQ(plat::RegSetValue(tool, "Options\\Only_Reg", "7"), 0);  // as "Only Reg" is stored
  ASSERT_EQ(plat::RegSetValue(tool, "Options\\RegSect\\a", "1"), 0);
  ASSERT_EQ(plat::RegSetValue(tool, "Options\\RegSect\\b", "2"), 0);

  tagFLTOPTREAD* t = FltOpenParseOptions(tool, "{Options:Mode=str; [StrSect] s=1}");
  ASSERT_NE(t, nullptr);
  EXPECT_EQ(GetStr(t, "mode"), "1:str") << "the string wins";
  EXPECT_EQ(CRPFLT_OPTGETINTA(t, "only reg", 0), 7) << "a blank is stored as _";
  EXPECT_EQ(Enumerate(t, "regsect"), (Entries{{"a", "1"}, {"b", "2"}}));
  EXPECT_EQ(Enumerate(t, "StrSect"), (Entries{{"s", "1"}}));
  // A name past the 120-byte scratch buffer, written with a blank and stored
  // with "_".
  std::string stored(130, 'L');
  stored[60] = '_';
  std::string written = stored;
  written[60] = ' ';
  ASSERT_EQ(plat::RegSetValue(tool, ("Options\\Long\\" + stored).c_str(), "long"), 0);
  char found[16];
  EXPECT_EQ(CRPFLT_OPTGETSECTIONSTRA(t, "Long", written.c_str(), nullptr, found, sizeof found), 1);
  EXPECT_STREQ(found, "long");
  char buffer[16];
  EXPECT_EQ(CRPFLT_OPTGETSECTIONSTRA(t, "RegSect", "b", nullptr, buffer, sizeof buffer), 1);
  EXPECT_STREQ(buffer, "2");
  EXPECT_EQ(FltOptGetSectionInt(t, "RegSect", "a", 0), 1);
  // After a lookup that found nothing the layered reader has no source.
  EXPECT_EQ(GetStr(t, "nowhere").substr(0, 2), "0:");
  char key[16], value[16];
  EXPECT_EQ(CRPFLT_OPTGETNEXTENTRYA(t, key, value, sizeof key), 0);
  CRPFLT_CLOSEPARSEOPT(t);

  // The registry alone; its unnamed section lists the sections' keys too.
  t = FltOpenParseOptions(tool, nullptr);
  ASSERT_NE(t, nullptr);
  EXPECT_EQ(GetStr(t, "Mode"), "1:reg");
  // Enumeration returns names as stored, hence "Only_Reg", although a lookup accepts "only reg".
  // Sections show up as keys with empty values, in the order the test created them.
  EXPECT_EQ(Enumerate(t, nullptr),
            (Entries{{"Mode", "reg"}, {"Only_Reg", "7"}, {"RegSect", ""}, {"Long", ""}}));
  CRPFLT_CLOSEPARSEOPT(t);

  // No options key and no string: no reader.
  plat::RegKey other = nullptr;
  ASSERT_EQ(plat::RegCreateKey("Software\\Arbor\\4s\\Tools\\Reader\\U", &other), 0);
  EXPECT_EQ(FltOpenParseOptions(other, nullptr), nullptr);
  // Relies on the default resolver, which takes any value other than the classes root as a
  // platform key handle.
  EXPECT_EQ(CRPFLT_OPENPARSEOPTA(reinterpret_cast<CRPFLT_HKEY>(tool), nullptr) != nullptr, true);
  plat::RegCloseKey(other);
  plat::RegCloseKey(tool);
}

// All readers are locals and are added with owned false, because the stack would otherwise delete
// objects it did not allocate.
TEST(LayeredOptionsTest, StackOfThree) {
  ParseLayeredOptions layered;
  ParseINI a, b, c, d;
  // With a null part name the whole text is parsed, so no braces are needed.
  a.ReadIniString("k=a; only=a", nullptr, nullptr, nullptr);
  b.ReadIniString("k=b", nullptr, nullptr, nullptr);
  c.ReadIniString("k=c", nullptr, nullptr, nullptr);
  d.ReadIniString("k=d", nullptr, nullptr, nullptr);
  // The refused null must not use up a place, or the third real reader below would no longer fit.
  EXPECT_FALSE(layered.AddParseOptions(nullptr, false));
  EXPECT_TRUE(layered.AddParseOptions(&a, false));
  EXPECT_TRUE(layered.AddParseOptions(&b, false));
  EXPECT_TRUE(layered.AddParseOptions(&c, false));
  EXPECT_FALSE(layered.AddParseOptions(&d, false)) << "a fourth is refused";
  EXPECT_EQ(GetStr(layered.Table(), "k"), "1:c");
  // Only the bottom reader has this key, so the lookup has to pass through both readers above it.
  EXPECT_EQ(GetStr(layered.Table(), "only"), "1:a");
  // Takes away c, the newest reader, and so uncovers b's value.
  layered.PopParseOptions();
  EXPECT_EQ(GetStr(layered.Table(), "k"), "1:b");
}

}  // namespace
