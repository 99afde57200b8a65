/*
 * Checks how a LanguageInfo picks, starts and unloads a language module, and what its services
 * then answer. The first fixture writes registry options into a scratch folder and runs Construct
 * through one helper, which hands back the identifier, file name and first value that came out. A
 * second fixture builds on it and binds the English module before each test, so its tests can go
 * straight to keys, patterns, parsing and rendering. Modules are looked for beside the test
 * program, so the ones the tests name have to be built into that folder.
 */
#include "server4/objects/languageinfo.h"

#include <dlfcn.h>
#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "platform/module.h"
#include "server4/objects/itemkinds.h"
#include "platform/testing/scratch.h"
#include "shared/datetime.h"
#include "shared/exception.h"
#include "shared/options.h"
#include "shared/srvsystem.h"
#include "shared/testing/raises.h"

namespace {

// The folder of this program, which holds the modules the search finds.
std::string ProgramDir() {
  // Its address lies inside this program's own image, which is how the module lookup finds this
  // program's file. A local on the stack would belong to no module.
  static int anchor;
  char path[4096];
  EXPECT_TRUE(plat::ModulePath(plat::ModuleOfAddress(&anchor), path, sizeof path));
  std::string p = path;
  // The path is cut before its last slash, so "/a/b/test" gives "/a/b".
  return p.substr(0, p.find_last_of('/'));
}

// RTLD_NOLOAD yields a handle only when the file is already in the process, so asking does not
// load it. A handle that comes back counts as one more reference and has to be closed, or the
// question itself would keep the module loaded.
bool IsLoaded(const std::string& path) {
  void* h = dlopen(path.c_str(), RTLD_NOW | RTLD_NOLOAD);
  if (h) dlclose(h);
  return h != nullptr;
}

// Each test gets a registry of its own; modules are installed in it the way
// an installer registers them.
class LanguageTest : public ::testing::Test {
 protected:
  // The variable is cleared before and after each test, so neither the caller's shell nor an
  // earlier test can pass a language in.
  void SetUp() override {
    unsetenv("ARBOR_LANGUAGE");
    dir_ = ProgramDir();
  }
  void TearDown() override { unsetenv("ARBOR_LANGUAGE"); }
  // A failed ASSERT leaves only this helper; the calling test is marked as failed but runs on.
  void Install(const char* identifier, const std::string& file) {
    ASSERT_TRUE(WriteOption(3, g_szLanguageModulesPath, identifier, file.c_str()));
  }
  // Gives a full path: "FRA" becomes the program's folder followed by "/CRPFRA4s.so".
  std::string Module(const char* code) { return dir_ + "/CRP" + code + "4s.so"; }

  arbortest::ScratchFolder folder_{"arbor-lang"};
  std::string dir_;
};

// What Construct left in its two buffers, copied out, together with the first value of the module
// it chose.
struct Chosen {
  std::string identifier, file;
  uint32_t value1;
};

// The two buffers go both ways: they carry the wanted identifier and the file-name hint in, and
// the chosen identifier and bare file name out. A null argument is passed as an empty string. Any
// exception from Construct passes through to the caller, which the failure tests rely on.
Chosen Choose(LanguageInfo& info, const char* identifier, const char* hint) {
  char id[128] = {};
  char name[260] = {};
  // Copying at most size minus one into a zeroed buffer keeps the last byte zero, since strncpy
  // adds no terminator when it fills its limit.
  if (identifier) strncpy(id, identifier, sizeof id - 1);
  if (hint) strncpy(name, hint, sizeof name - 1);
  info.Construct(id, sizeof id, name, sizeof name);
  return {id, name, info.GetModuleValue1()};
}

// Which module serves a corpus, from what the installer registered, the
// corpus's identifier and its file-name hint; each case has a registry of
// its own.
TEST_F(LanguageTest, ChoosesTheModule) {
  // The fields installed, identifier and hint are the input of a case; chosen, file and value1 are
  // what must come out.
  struct Case {
    const char* name;
    std::vector<std::pair<const char*, std::string>> installed;
    const char* identifier;
    const char* hint;
    const char* chosen;
    const char* file;
    uint32_t value1;  // the module's first value (the English module: its locale)
  };
  // The second case shows the order of the search: the file registered for ENU does not exist, yet
  // the Default entry, which points to the French module, is not used in its place. The search
  // ends at the ENU module beside the program, with 0x0409 as its first value.
  const Case cases[] = {
      {"a registered identifier comes first",
       {{"FRA", Module("FRA")}},
       "FRA",
       "",
       "FRA",
       "CRPFRA4s.so",
       7},
      {"the search goes on past a missing registered file, and another identifier is not taken",
       {{"ENU", folder_.Dir() + "/nowhere/CRPENU4s.so"}, {"Default", Module("FRA")}},
       "ENU",
       "",
       "ENU",
       "CRPENU4s.so",
       0x0409},
      {"the default option serves a new corpus",
       {{"Default", Module("FRA")}},
       "",
       "",
       "FRA",
       "CRPFRA4s.so",
       7},
      {"a hint naming another module than the one asked for is passed over",
       {},
       "ENU",
       "CRPFRA4s.DLL",
       "ENU",
       "CRPENU4s.so",
       0x0409},
      {"without an identifier the hint decides", {}, "", "CRPFRA4s.DLL", "FRA", "CRPFRA4s.so", 7},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Has to exist before the installs below, so that they go to this case's registry. It ends
    // with the loop body, so no entry reaches the next case.
    arbortest::ScratchFolder registry("arbor-lang-case");
    for (const auto& [identifier, file] : c.installed) Install(identifier, file);
    LanguageInfo info;
    const Chosen chosen = Choose(info, c.identifier, c.hint);
    EXPECT_EQ(chosen.identifier, c.chosen);
    EXPECT_EQ(chosen.file, c.file);
    EXPECT_EQ(chosen.value1, c.value1);
    EXPECT_EQ(info.GetModuleValue2(), 1252);
  }
}

// The low ten bits of a Windows locale number name the language. 0x0C0C and 0x040C share 0x0C,
// French, so both get FRA, though their regions differ. 0x0407 has 0x07, German, for which no
// module is installed here, and ends at ENU.
TEST_F(LanguageTest, TaskLocaleFallsBackToItsLanguageAndThenEnglish) {
  const struct {
    uint32_t locale;
    const char* identifier;
  } cases[] = {{0x0C0C, "FRA"}, {0x040C, "FRA"}, {0x0407, "ENU"}, {0x0409, "ENU"}};
  for (const auto& c : cases) {
    std::string identifier;
    // Each locale is set in a task on a thread of its own, so it does not carry over to the next
    // case.
    std::thread task([&] {
      // A failed ASSERT here returns from the lambda only. The identifier then stays empty and the
      // comparison after the join fails too.
      ASSERT_TRUE(InitTask());
      g_pSystemInfo->SetLocale(c.locale);
      LanguageInfo info;
      identifier = Choose(info, "", "").identifier;
      WEP();
    });
    // The join puts the thread's write to identifier before the read below.
    task.join();
    EXPECT_EQ(identifier, c.identifier) << std::hex << c.locale;
  }
}

TEST_F(LanguageTest, NameHintIsNeverLoadedFromItsOwnPath) {
  // A crafted corpus names a module in a folder of its own choosing.
  const std::string evilDir = folder_.Dir() + "/evil";
  ASSERT_EQ(mkdir(evilDir.c_str(), 0700), 0);
  // The copy carries the name of the French module but the contents of BAD, which refuses to
  // start. Loading it would therefore raise instead of giving FRA.
  const std::string evil = evilDir + "/CRPFRA4s.so";
  std::string cmd = "cp '" + Module("BAD") + "' '" + evil + "'";
  ASSERT_EQ(system(cmd.c_str()), 0);
  LanguageInfo info;
  Chosen c = Choose(info, "", evil.c_str());
  EXPECT_EQ(c.identifier, "FRA");  // the file of that name beside the server
  // Asks the loader itself, so a load that was tried and then given up without unloading would
  // show as well.
  EXPECT_FALSE(IsLoaded(evil));
  // A hint registered by an installer is found through the registry.
  Install("FRA", Module("FRA"));
  LanguageInfo registered;
  // The folder in the hint differs from the registered one, so only the file name can have made
  // the match.
  EXPECT_EQ(Choose(registered, "", "/elsewhere/CRPFRA4s.so").file, "CRPFRA4s.so");
}

// An identifier that was asked for by name raises when it has no module. It does not fall back to
// English, and a hint that agrees with it does not help when there is no such file.
TEST_F(LanguageTest, NoModuleForTheIdentifier) {
  LanguageInfo info;
  EXPECT_EQ(arbortest::RaisedAt([&] { Choose(info, "XYZ", "CRPXYZ4s.DLL"); }), 30000);
  EXPECT_FALSE(info.GetModule().IsLoaded());
}

TEST_F(LanguageTest, RefusedStartUnloadsTheModuleAndReportsItsReason) {
  Install("BAD", Module("BAD"));
  LanguageInfo info;
  const CException e = arbortest::Raised([&] { Choose(info, "BAD", ""); });
  EXPECT_EQ(e.GetType(), 1);
  // The module's own words have to reach the message of the exception, whatever text stands around
  // them.
  EXPECT_NE(strstr(e.GetMessage(), "The test module refuses to start."), nullptr) << e.GetMessage();
  EXPECT_FALSE(info.GetModule().IsLoaded());
  // The check above asks the object; this one asks the loader, and so also catches a reference
  // that the object dropped without closing.
  EXPECT_FALSE(IsLoaded(Module("BAD")));
}

// A module that cannot be started at all is unloaded too, with an error of
// a raising place of its own.
TEST_F(LanguageTest, ModuleWithoutStartIsUnloadedAndNamed) {
  Install("BAD", Module("BAD"));
  Install("NIN", Module("NIN"));
  LanguageInfo bad;
  // The raising place of a refused start is kept as a measure: the failure below must come from a
  // different one, so that the two can be told apart in a report.
  const int refused = arbortest::RaisedAt([&] { Choose(bad, "BAD", ""); });
  LanguageInfo info;
  const int unstarted = arbortest::RaisedAt([&] { Choose(info, "NIN", ""); });
  EXPECT_NE(unstarted, 0);
  EXPECT_NE(unstarted, refused);
  EXPECT_FALSE(info.GetModule().IsLoaded());
  EXPECT_FALSE(IsLoaded(Module("NIN")));
}

TEST_F(LanguageTest, MissingEntryPointsRaiseInsteadOfCrashing) {
  Install("NOP", Module("NOP"));
  LanguageInfo info;
  // This module is accepted here although it lacks entry points. The lack shows only when a
  // service that needs one is called, and each call below then raises type 1.
  Choose(info, "NOP", "");
  uint8_t key[16];
  unsigned length = 99;
  using arbortest::Raised;
  EXPECT_EQ(
      Raised([&] { info.ConvertStringToSortKey("abc", 3, 0, key, sizeof key, &length); }).GetType(),
      1);
  EXPECT_EQ(Raised([&] { info.ToLower('A'); }).GetType(), 1);
  tagNLMATCHPATTERN pattern;
  EXPECT_EQ(Raised([&] { info.CreateMatchPattern("a*", 0, true, &pattern); }).GetType(), 1);
  EXPECT_EQ(Raised([&] {
              info.ParsePhrase("a b", 3, 0, reinterpret_cast<char*>(key), sizeof key);
            }).GetType(),
            1);
}

TEST_F(LanguageTest, TerminatedOnceWhenDestroyed) {
  Install("FRA", Module("FRA"));
  // This extra reference keeps the module in the process after the LanguageInfo is gone. Without
  // it the counter function could not be called at the end.
  void* handle = dlopen(Module("FRA").c_str(), RTLD_NOW);  // keeps the count readable
  ASSERT_NE(handle, nullptr);
  auto terminated = reinterpret_cast<int (*)()>(dlsym(handle, "LangModTestTerminated"));
  ASSERT_NE(terminated, nullptr);
  // The counter belongs to the module and may not start at zero, so the test compares with its
  // value at this point.
  const int before = terminated();
  {
    // The inner block makes the destructor run before the last count is read; while the object
    // lives the count must not move.
    LanguageInfo info;
    Choose(info, "FRA", "");
    EXPECT_EQ(terminated(), before);
    EXPECT_FALSE(info.IsDictionaryOpen());
  }
  EXPECT_EQ(terminated(), before + 1);
  dlclose(handle);
}

TEST_F(LanguageTest, RegistryLookupsAndEnumeration) {
  Install("ENU", Module("ENU"));
  Install("FRA", Module("FRA"));
  Install("Default", Module("ENU"));
  char file[512];
  uint32_t v1 = 0;
  uint16_t v2 = 0;
  ASSERT_TRUE(LanguageInfo::GetModuleInfoByID("FRA", file, sizeof file, &v1, &v2));
  // This lookup gives the full registered path, where Construct gives the bare file name.
  EXPECT_EQ(std::string(file), Module("FRA"));
  EXPECT_EQ(v1, 7u);
  // DEU has no entry in this registry, so the lookup answers false and does not raise.
  EXPECT_FALSE(LanguageInfo::GetModuleInfoByID("DEU", file, sizeof file, &v1, &v2));
  char id[8] = "";
  EXPECT_TRUE(LanguageInfo::GetModuleInfoByName(Module("ENU").c_str(), id, sizeof id, &v1, &v2));
  EXPECT_STREQ(id, "ENU");
  EXPECT_FALSE(LanguageInfo::GetModuleInfoByName((folder_.Dir() + "/none.so").c_str(), id,
                                                 sizeof id, &v1, &v2));
  std::vector<std::string> seen;
  // The callback is a plain function pointer and can capture nothing, so the vector travels as the
  // integer user argument and is cast back inside.
  LanguageInfo::EnumerateLanguageModules(
      [](intptr_t user, const char* name) {
        reinterpret_cast<std::vector<std::string>*>(user)->push_back(name);
      },
      reinterpret_cast<intptr_t>(&seen));
  // Sorting keeps the test free of the order in which the registry lists its entries.
  std::sort(seen.begin(), seen.end());
  // Three entries were installed, but Default is left out: it is a choice, not a language.
  EXPECT_EQ(seen, (std::vector<std::string>{"ENU", "FRA"}));
}

// The English module through the server's binding.
class EnglishTest : public LanguageTest {
 protected:
  // The base set-up has to come first, as it clears the environment variable before Construct
  // makes its choice.
  void SetUp() override {
    LanguageTest::SetUp();
    char id[128] = "ENU";
    // A missing hint may be passed as null with size 0.
    info_.Construct(id, sizeof id, nullptr, 0);
  }
  // Returns the key without its closing zero. Callers that pass a key to a function taking no
  // length have to add the zero again.
  std::vector<uint8_t> Key(const std::string& text, uint16_t flags = 0) {
    uint8_t key[256];
    unsigned length = 0;
    info_.ConvertStringToSortKey(text.data(), static_cast<unsigned>(text.size()), flags, key,
                                 sizeof key, &length);
    EXPECT_EQ(key[length], 0);
    return std::vector<uint8_t>(key, key + length);
  }
  // Compare promises only a sign, so the result is brought to -1, 0 or 1 before the tables compare
  // it.
  int Order(const std::string& a, const std::string& b, uint16_t flags = 0) {
    auto ka = Key(a, flags), kb = Key(b, flags);
    int c = LanguageInfo::Compare(ka.data(), static_cast<unsigned>(ka.size()), kb.data(),
                                  static_cast<unsigned>(kb.size()));
    return c < 0 ? -1 : c > 0 ? 1 : 0;
  }
  // Built with the fixture but bound to a module only in SetUp.
  LanguageInfo info_;
};

TEST_F(EnglishTest, SortKeysOrderWords) {
  // An accented letter sorts after its plain form but before the next letter: "resume" comes
  // before its accented spelling, which still comes before "rf". Case does not count, so "apple"
  // equals "Apple". The literal "stra\xDF" "e" is split because a hex escape would otherwise take
  // the e as one more digit.
  const struct {
    const char* a;
    const char* b;
    int order;
  } cases[] = {
      {"apple", "Apple", 0},       {"apple", "apples", -1},  {"apples", "banana", -1},
      {"Zebra", "apple", 1},       {"resume", "r\xE9sum\xE9", -1}, {"r\xE9sum\xE9", "rf", -1},
      {"2nd", "a", -1},            {"-", "0", -1},           {"\xC9t\xE9", "\xE9t\xE9", 0},
      {"strasse", "stra\xDF" "e", -1}, {"", "a", -1},        {"z", "\xFF", 1},
  };
  for (const auto& c : cases) EXPECT_EQ(Order(c.a, c.b), c.order) << c.a << " / " << c.b;
  // Keeping case tells the forms apart, lower case first.
  EXPECT_EQ(Order("apple", "Apple", kNLKeyKeepCase), -1);
  // Case decides at the first letter here, before the extra s of "apples" is reached; without the
  // flag the shorter word would come first.
  EXPECT_EQ(Order("Apple", "apples", kNLKeyKeepCase), 1);
  EXPECT_EQ(Order("Apple", "Banana", kNLKeyKeepCase), -1);
}

TEST_F(EnglishTest, KeysTurnBackIntoTheirText) {
  std::string all;
  // Zero is left out because it would end the C string that comes back.
  for (int c = 1; c < 256; ++c) {
    if (c != 0x9D) all += static_cast<char>(c);  // 0x9D is not a character of the code page
  }
  for (uint16_t flags : {uint16_t{0}, uint16_t{kNLKeyKeepCase}}) {
    // The 254 characters go through in pieces of 100, 100 and 54.
    for (size_t start = 0; start < all.size(); start += 100) {
      std::string text = all.substr(start, 100);
      auto key = Key(text, flags);
      // One key byte stands for each character, also for accented letters.
      ASSERT_EQ(key.size(), text.size());
      // ConvertSortKeyToString is given no key length, so it needs the zero that Key took off.
      key.push_back(0);
      char back[256];
      info_.ConvertSortKeyToString(key.data(), back, sizeof back, flags);
      std::string expected = text;
      // A key made without the flag no longer knows the case, so the text comes back in lower
      // case.
      if (!(flags & kNLKeyKeepCase)) {
        for (char& ch : expected) ch = static_cast<char>(info_.ToLower(static_cast<uint8_t>(ch)));
      }
      EXPECT_EQ(std::string(back), expected);
    }
  }
  // A key is cut to its buffer and always terminated.
  uint8_t small[4];
  unsigned length = 0;
  info_.ConvertStringToSortKey("abcdef", 6, 0, small, sizeof small, &length);
  EXPECT_EQ(length, 3u);
  EXPECT_EQ(small[3], 0);
}

TEST_F(EnglishTest, KeyComparisonUsesBytesThenLength) {
  // The first two bytes of a equal b, so there the length decides. Against c the second byte
  // decides, 6 before 9, although a is longer.
  const uint8_t a[] = {5, 6, 7}, b[] = {5, 6}, c[] = {5, 9};
  EXPECT_GT(LanguageInfo::Compare(a, 3, b, 2), 0);
  EXPECT_LT(LanguageInfo::Compare(b, 2, a, 3), 0);
  EXPECT_LT(LanguageInfo::Compare(a, 3, c, 2), 0);
  EXPECT_EQ(LanguageInfo::Compare(a, 2, b, 2), 0);
}

TEST(StrMatch, WildcardTokens) {
  // In a pattern \2 stands for exactly one character and \3 for a run of any length, including
  // none. For "\3bc" against "abcbc" the first "bc" leaves text over, so the run has to grow until
  // the last "bc" ends the text. In "\2\2\3x" against "abx" the run is empty.
  const struct {
    const char* pattern;
    const char* text;
    bool match;
  } cases[] = {
      {"\3ab\3", "xaby", true},  {"\3ab\3", "ab", true},  {"\3ab\3", "cab", true},
      {"\3ab\3", "axb", false},  {"a\2", "ab", true},     {"a\2", "a", false},
      {"a\2", "abc", false},     {"a\2", "ba", false},    {"\3", "", true},
      {"\3", "anything", true},  {"a\3\3", "a", true},    {"\3b\3c", "abxbyc", true},
      {"\3bc", "abcbc", true},   {"\3bc", "abcb", false}, {"abc", "abc", true},
      {"abc", "abcd", false},    {"", "", true},          {"", "a", false},
      {"\2\2\3x", "abx", true},  {"\2\2\3x", "ax", false},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(LanguageInfo::StrMatch(c.pattern, c.text), c.match) << c.pattern << " ~ " << c.text;
  }
}

TEST_F(EnglishTest, MatchPatternsBoundTheKeysThatCanMatch) {
  tagNLMATCHPATTERN pattern;
  info_.CreateMatchPattern("Ca*", 0, true, &pattern);
  // The pattern text is folded like a key without case, and the star has become the token \3.
  EXPECT_STREQ(pattern.text, "ca\3");
  // The comparison tells where a word lies against the fixed start "ca": -1 before it, 0 among the
  // words that begin with it, 1 past it. Thus "c" gives -1, "cab" 0 and "cb" 1.
  const struct {
    const char* word;
    int comparison;
    bool match;
  } cases[] = {{"bat", -1, false}, {"c", -1, false}, {"ca", 0, true},  {"cab", 0, true},
               {"Cabin", 0, true}, {"ca\xFF", 0, true}, {"cb", 1, false}, {"d", 1, false}};
  for (const auto& c : cases) {
    auto key = Key(c.word);
    key.push_back(0);
    // No answer can be 99, so a call that leaves the comparison unset is noticed.
    int comparison = 99;
    EXPECT_EQ(info_.StrMatch(key.data(), &pattern, &comparison), c.match) << c.word;
    EXPECT_EQ(comparison, c.comparison) << c.word;
  }
  info_.CreateMatchPattern("?at", 0, true, &pattern);
  auto cat = Key("cat");
  cat.push_back(0);
  int comparison;
  EXPECT_TRUE(info_.StrMatch(cat.data(), &pattern, &comparison));
  auto coat = Key("coat");
  coat.push_back(0);
  EXPECT_FALSE(info_.StrMatch(coat.data(), &pattern, &comparison));
  // The pattern begins with a wildcard and has no fixed start, so "coat" fails to match without
  // lying before or after the range.
  EXPECT_EQ(comparison, 0);

  // At most 49 characters of the text make the pattern.
  std::string longText(80, 'x');
  info_.CreateMatchPattern(longText.c_str(), 0, true, &pattern);
  EXPECT_EQ(strlen(pattern.text), 49u);
}

TEST_F(EnglishTest, WildcardHelpers) {
  char text[] = "a?b*c";
  EXPECT_TRUE(LanguageInfo::HasWildcards(text, 5));
  // Only the first character is examined, and the question mark lies beyond it.
  EXPECT_FALSE(LanguageInfo::HasWildcards(text, 1));
  // Each wildcard is replaced in place by one byte, so the length of 5 holds for all the calls
  // that follow.
  LanguageInfo::TranslateWildcardsToTokens(text, 5);
  EXPECT_STREQ(text, "a\2b\3c");
  EXPECT_FALSE(LanguageInfo::HasWildcards(text, 5));
  EXPECT_TRUE(LanguageInfo::HasWildcardTokens(text, 5));
  LanguageInfo::TranslateTokensToWildcards(text, 5);
  EXPECT_STREQ(text, "a?b*c");
}

TEST_F(EnglishTest, PhrasesAreWordsSeparatedByBlanks) {
  char buffer[64];
  const char text[] = "  Hello,  world! It's 3.14 -- fine\t";
  // The size less one leaves the closing zero out of the text. Punctuation between words is
  // dropped, while the apostrophe in "It's" and the point in "3.14" stay because they lie inside a
  // word.
  info_.ParsePhrase(text, sizeof text - 1, 0, buffer, sizeof buffer);
  EXPECT_STREQ(buffer, "Hello world It's 3.14 fine");
  char small[8];
  info_.ParsePhrase(text, sizeof text - 1, 0, small, sizeof small);
  // Seven characters and the zero fill the buffer, so the second word is cut after its first
  // letter.
  EXPECT_STREQ(small, "Hello w");
  // A word that finds no room for the blank before it is left out, never
  // joined to the word before.
  const struct {
    unsigned size;
    const char* phrase;
  } cut[] = {{7, "Hello"}, {6, "Hello"}, {5, "Hell"}, {2, "H"}, {1, ""}};
  // With size 7 there would be room for the blank but for no letter after it, and the phrase still
  // ends at "Hello" without a trailing blank. Size 1 holds just the zero.
  for (const auto& c : cut) {
    char out[16];
    // The fill makes a missing terminator visible, as the comparison would run on into the x's.
    memset(out, 'x', sizeof out);
    info_.ParsePhrase(text, sizeof text - 1, 0, out, c.size);
    EXPECT_STREQ(out, c.phrase) << c.size;
  }
  info_.ParsePhrase("", 0, 0, small, sizeof small);
  EXPECT_STREQ(small, "");
}

struct Word {
  std::string text;
  uint16_t offset, number;
};

// The user argument is the address of the vector to fill. The word is copied by its length, not up
// to a zero, since it may lie in the middle of the text. The answer 0 lets the parse go on.
int16_t CollectWords(intptr_t user, const char* word, uint16_t length, uint16_t offset,
                     uint16_t, uint16_t number, uint16_t, uint16_t) {
  reinterpret_cast<std::vector<Word>*>(user)->push_back({std::string(word, length), offset, number});
  return 0;
}

TEST_F(EnglishTest, WordBreakingKeepsAnUnfinishedWordForTheNextPiece) {
  std::vector<Word> words;
  uint16_t consumed = 0, count = 0;
  const char piece[] = "one two thr";
  EXPECT_EQ(info_.ParseText(CollectWords, reinterpret_cast<intptr_t>(&words), piece, 11, 0,
                            &consumed, &count),
            0);
  ASSERT_EQ(words.size(), 2u);
  EXPECT_EQ(words[1].text, "two");
  EXPECT_EQ(words[1].offset, 4);
  EXPECT_EQ(words[1].number, 1);
  // "thr" begins at offset 8 and may continue in the next piece, so it is neither delivered nor
  // consumed. A caller would start the next piece there.
  EXPECT_EQ(consumed, 8);
  EXPECT_EQ(count, 2);
  // The second parse starts again at the beginning of the same piece, so the words of the first
  // have to go.
  words.clear();
  EXPECT_EQ(info_.ParseText(CollectWords, reinterpret_cast<intptr_t>(&words), piece, 11,
                            kNLParseFinal, &consumed, &count),
            0);
  // The final flag says that nothing follows, which makes "thr" a whole word.
  EXPECT_EQ(words.size(), 3u);
  EXPECT_EQ(consumed, 11);
  // A callback's nonzero answer stops the parse and becomes its result.
  auto stop = [](intptr_t, const char*, uint16_t, uint16_t, uint16_t, uint16_t, uint16_t,
                 uint16_t) -> int16_t { return 42; };
  EXPECT_EQ(info_.ParseText(stop, 0, piece, 11, kNLParseFinal, &consumed, &count), 42);
  // The word whose callback stopped the parse is counted too.
  EXPECT_EQ(count, 1);
}

TEST_F(EnglishTest, FieldValuesParseAndRender) {
  // In "on July 4, 1996." three characters are skipped and the next twelve form the date. Its
  // value packs the year above month and day: 0x07CC is 1996, then 07 and 04. Text without a date
  // gives result 0, length 0 and everything skipped, whereas a date that cannot exist, such as
  // 2/30, gives result 1.
  const struct {
    uint16_t type;
    const char* text;
    int16_t result;
    uint16_t skipped, length;
    int32_t value;
    uint16_t picture;
    const char* rendered;
  } cases[] = {
      {kFieldDate, "on July 4, 1996.", 0, 3, 12, 0x07CC0704, 0, "7/4/1996"},
      {kFieldDate, "1996-07-04", 0, 0, 10, 0x07CC0704, 2, "July 4, 1996"},
      {kFieldDate, "7/4/96", 0, 0, 6, 0x07CC0704, 4, "1996-07-04"},
      {kFieldDate, "4 Jul 2001", 0, 0, 10, static_cast<int32_t>(PackDate(2001, 7, 4)), 1,
       "07/04/2001"},
      {kFieldDate, "2/29/2000", 0, 0, 9, static_cast<int32_t>(PackDate(2000, 2, 29)), 3,
       "Feb 29, 2000"},
      {kFieldDate, "2/30/1996", 1, 0, 0, 0, 0, ""},
      {kFieldDate, "no date here", 0, 12, 0, 0, 0, ""},
      {kFieldTime, "at 1:45:30 PM", 0, 3, 10, static_cast<int32_t>(PackTime(13, 45, 30)), 1,
       "13:45:30"},
      {kFieldTime, "12:05 am", 0, 0, 8, static_cast<int32_t>(PackTime(0, 5, 0)), 0,
       "12:05:00 AM"},
      {kFieldTime, "3 p.m.", 0, 0, 6, static_cast<int32_t>(PackTime(15, 0, 0)), 2, "3:00 PM"},
      {kFieldTime, "25:00", 1, 0, 0, 0, 0, ""},
      {kFieldLong, "total: -1,234,567 units", 0, 7, 10, -1234567, 0, "-1,234,567"},
      {kFieldLong, "42", 0, 0, 2, 42, 1, "42"},
      {kFieldLong, "99999999999", 1, 0, 11, INT32_MAX, 1, "2147483647"},
      {kFieldLong, "none", 0, 4, 0, 0, 0, ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    FIELDVALUE value{};
    // Both start at a value that no case expects, so an output left unwritten fails the checks.
    uint16_t skipped = 99, length = 99;
    EXPECT_EQ(info_.ParseField(c.type, c.text, static_cast<unsigned>(strlen(c.text)), 0, &value,
                               &skipped, &length),
              c.result);
    EXPECT_EQ(skipped, c.skipped);
    EXPECT_EQ(length, c.length);
    // The value and its rendering are compared just for cases that parsed and found something.
    if (c.result == 0 && c.length > 0) {
      EXPECT_EQ(value.value, c.value);
      char out[64];
      info_.RenderField(c.type, &value, c.picture, out, sizeof out);
      EXPECT_STREQ(out, c.rendered);
    }
  }
  FIELDVALUE real{};
  uint16_t skipped, length;
  EXPECT_EQ(info_.ParseField(kFieldDouble, "x 1,234.5678e0", 14, 0, &real, &skipped, &length), 0);
  EXPECT_DOUBLE_EQ(real.real, 1234.5678);
  // The four digits after the point are remembered apart from the number.
  EXPECT_EQ(real.places, 4);
  EXPECT_EQ(skipped, 2);
  // A period that cannot start a number is skipped over, so the value after
  // it (the end of a range such as 1..5) is still found.
  const struct {
    const char* text;
    uint16_t skipped, length;
    double value;
  } reals[] = {{"..5", 1, 2, 0.5}, {"a...25 b", 3, 3, 0.25}, {"-.5", 0, 3, -0.5},
               {"+.5", 0, 3, 0.5}, {". .", 3, 0, 0}};
  // In "a...25 b" the letter and two periods are skipped, 3 in all, and ".25" is the value, 3
  // long. In ". ." no period is followed by a digit, so all 3 characters are skipped and the value
  // is 0.
  for (const auto& c : reals) {
    SCOPED_TRACE(c.text);
    FIELDVALUE v{};
    EXPECT_EQ(info_.ParseField(kFieldDouble, c.text, static_cast<unsigned>(strlen(c.text)), 0, &v,
                               &skipped, &length),
              0);
    EXPECT_EQ(skipped, c.skipped);
    EXPECT_EQ(length, c.length);
    EXPECT_DOUBLE_EQ(v.real, c.value);
  }
  char out[64];
  info_.RenderField(kFieldDouble, &real, 0, out, sizeof out);
  // Picture 0 rounds 1234.5678 to two places, although four were read.
  EXPECT_STREQ(out, "1,234.57");
  info_.RenderField(kFieldDouble, &real, 2, out, sizeof out);
  EXPECT_STREQ(out, "1.23E+03");
  info_.RenderField(kFieldText, &real, 0, out, sizeof out);
  EXPECT_STREQ(out, "");
  // Rendering is cut to the buffer, terminated.
  FIELDVALUE big{-1234567, 0, 0};
  // Four characters of "-1,234,567" fit before the zero.
  char tiny[5];
  info_.RenderField(kFieldLong, &big, 0, tiny, sizeof tiny);
  EXPECT_STREQ(tiny, "-1,2");
}

// The term forms parse into and render from the term kind a field type
// keeps its values in; other kinds and the text type take nothing.
// The term kinds' descriptors, as the library's start installs them.
void InstallTermKinds() {
  // The descriptors are set up by calling each kind's own function; both tests that build terms do
  // this first.
  for (auto init : {&CBDoubleTerm::_DescriptorInit, &CBLongTerm::_DescriptorInit,
                    &CBUserTerm::_DescriptorInit, &CBTextTerm::_DescriptorInit}) {
    init(nullptr);
  }
}

TEST_F(EnglishTest, TermItemsTakeAndGiveTheirTypedValues) {
  InstallTermKinds();
  CBLongTerm number(nullptr);
  CBDoubleTerm real(nullptr);
  CBUserTerm user(nullptr);
  CBTextTerm text(nullptr);
  // Dates and times share the long term with plain numbers, because their values are packed into
  // 32 bits.
  const struct {
    uint16_t type;
    CCorpusItem* term;
    const char* text;
    uint16_t skipped, length;
    const char* rendered;
  } cases[] = {
      {kFieldLong, &number, "total: -1,234,567 units", 7, 10, "-1,234,567"},
      {kFieldDate, &number, "1996-07-04", 0, 10, "7/4/1996"},
      {kFieldTime, &number, "at 1:45:30 PM", 3, 10, "1:45:30 PM"},
      {kFieldDouble, &real, "x 1,234.5678e0", 2, 12, "1,234.57"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    uint16_t skipped = 99, length = 99;
    EXPECT_EQ(info_.ParseField(c.type, c.text, static_cast<unsigned>(strlen(c.text)), 0, c.term,
                               &skipped, &length),
              0);
    EXPECT_EQ(skipped, c.skipped);
    EXPECT_EQ(length, c.length);
    char out[64] = "x";
    info_.RenderField(c.type, c.term, 0, out, sizeof out);
    EXPECT_STREQ(out, c.rendered);
    // The same value through the value form.
    FIELDVALUE value{};
    // Parsing the same text into a FIELDVALUE gives the measure for the term: both forms have to
    // arrive at the same value.
    info_.ParseField(c.type, c.text, static_cast<unsigned>(strlen(c.text)), 0, &value, &skipped,
                     &length);
    if (c.term == &number) {
      EXPECT_EQ(number.m_value, value.value);
    } else {
      EXPECT_DOUBLE_EQ(real.m_value, value.real);
    }
  }
  // Each pair joins a field type with a term that does not fit it, and the last one has no term at
  // all. None of them may raise.
  const struct {
    uint16_t type;
    CCorpusItem* term;
  } refused[] = {{kFieldText, &number}, {kFieldLong, &real}, {kFieldDouble, &number},
                 {kFieldDate, &text}, {7, &number}, {kFieldLong, nullptr}};
  for (const auto& c : refused) {
    SCOPED_TRACE(c.type);
    // The known value 5 shows afterwards whether a refused parse wrote to either term.
    number.m_value = 5;
    real.m_value = 5;
    uint16_t skipped = 99, length = 99;
    EXPECT_EQ(info_.ParseField(c.type, "12", 2, 0, c.term, &skipped, &length), 0);
    if (c.type != kFieldText) {
      // A term of another kind takes no value: the whole text is skipped.
      EXPECT_EQ(skipped, 2);
      EXPECT_EQ(length, 0);
    }
    EXPECT_EQ(number.m_value, 5);
    EXPECT_EQ(real.m_value, 5);
    // Rendering has to overwrite the x with an empty string, not leave the buffer alone.
    char out[16] = "x";
    info_.RenderField(c.type, c.term, 0, out, sizeof out);
    EXPECT_STREQ(out, "");
  }
  // A module without user types delivers nothing: all of the text is
  // skipped and the value is empty.
  uint16_t skipped = 0, length = 99;
  EXPECT_EQ(info_.ParseField(6, "abc", 3, 0, &user, &skipped, &length), 0);
  EXPECT_EQ(skipped, 3);
  EXPECT_EQ(length, 0);
  EXPECT_EQ(user.m_value.m_length, 0);
}

TEST_F(LanguageTest, AModulesUserTypesFillUserTerms) {
  Install("FRA", Module("FRA"));
  LanguageInfo info;
  Choose(info, "FRA", "");
  InstallTermKinds();
  CBUserTerm user(nullptr);
  uint16_t skipped = 99, length = 99;
  // The two blanks are skipped and the word "ab1" is taken. The module stores it in capitals, so
  // the term differs from the text it came from.
  EXPECT_EQ(info.ParseField(6, "  ab1 rest", 10, 0, &user, &skipped, &length), 1);
  EXPECT_EQ(skipped, 2);
  EXPECT_EQ(length, 3);
  ASSERT_EQ(user.m_value.m_length, 3);
  // The string is built from pointer and length, so the bytes need no closing zero.
  EXPECT_EQ(std::string(reinterpret_cast<const char*>(user.m_value.Bytes()), 3), "AB1");
  char out[16];
  info.RenderField(6, &user, 0, out, sizeof out);
  EXPECT_STREQ(out, "<AB1>");
  EXPECT_EQ(info.ParseField(6, "   ", 3, 0, &user, &skipped, &length), 0);
  EXPECT_EQ(skipped, 3);
  EXPECT_EQ(length, 0);
}

TEST_F(EnglishTest, PicturesWithSamples) {
  char picture[64], sample[64];
  info_.GetFieldPictureString(kFieldDate, 4, picture, sizeof picture, sample, sizeof sample);
  EXPECT_STREQ(picture, "yyyy-MM-dd");
  SYSDATE today;
  GetDate(&today);
  char expected[32];
  // Builds today's date in the form of the picture, with month and day filled to two digits.
  snprintf(expected, sizeof expected, "%04u-%02u-%02u", today.year, today.month, today.day);
  EXPECT_STREQ(sample, expected);
  info_.GetFieldPictureString(kFieldLong, 0, picture, sizeof picture, sample, sizeof sample);
  EXPECT_STREQ(picture, "#,##0");
  EXPECT_STREQ(sample, "1,234,567");
  info_.GetFieldPictureString(kFieldLong, 9, picture, sizeof picture, sample, sizeof sample);
  EXPECT_STREQ(picture, "");  // past the last picture
  EXPECT_STREQ(sample, "");
  info_.GetFieldPictureString(kFieldText, 0, picture, sizeof picture, sample, sizeof sample);
  EXPECT_STREQ(picture, "");
  // The English module has no user types, so even the first of them has no picture.
  info_.GetFieldPictureString(kFieldFirstUser, 0, picture, sizeof picture, sample, sizeof sample);
  EXPECT_STREQ(picture, "");
}

TEST_F(EnglishTest, CaseMappingOfTheCodePage) {
  const struct {
    // The distance between the cases is not constant in this code page: it is 0x20 for 0xE9 and
    // 0xC9, 0x10 for 0x9A and 0x8A, and 0x60 for 0xFF and 0x9F. Adding a fixed number would
    // therefore fail.
    uint8_t lower, upper;
  } pairs[] = {{'a', 'A'}, {0xE9, 0xC9}, {0xFF, 0x9F}, {0x9A, 0x8A}, {0x9C, 0x8C}, {0xFE, 0xDE}};
  for (const auto& p : pairs) {
    EXPECT_EQ(info_.ToUpper(p.lower), p.upper);
    EXPECT_EQ(info_.ToLower(p.upper), p.lower);
    EXPECT_TRUE(info_.IsUpper(p.upper));
    EXPECT_FALSE(info_.IsUpper(p.lower));
  }
  // 0xD7 and 0xF7 are the signs for times and divide. They lie 0x20 apart like a pair of letters,
  // but must not be mapped to each other.
  for (uint8_t same : {uint8_t{0xDF}, uint8_t{0xF7}, uint8_t{0xD7}, uint8_t{'1'}, uint8_t{0xB5}}) {
    EXPECT_EQ(info_.ToUpper(same), same);
    EXPECT_EQ(info_.ToLower(same), same);
  }
  char text[] = "\xC9T\xC9 Stra\xDF" "E";
  info_.StrToLower(text);
  EXPECT_STREQ(text, "\xE9t\xE9 stra\xDF" "e");
}

TEST_F(EnglishTest, ModuleServices) {
  char* filtered = nullptr;
  char error[512] = "";
  // The size passed is one less than the buffer holds.
  EXPECT_EQ(info_.GetFilteredQuery("cats and dogs", &filtered, error, 511), 0);
  ASSERT_NE(filtered, nullptr);
  EXPECT_STREQ(filtered, "cats and dogs");
  // The query text came from the module and goes back to it through this call.
  info_.FreeFilteredQuery(filtered);

  const char* table = nullptr;
  EXPECT_EQ(info_.GetDefaultGoWordsTable(&table, nullptr, 0), 0);
  ASSERT_NE(table, nullptr);
  int words = 0;
  // The table is a row of zero-terminated words closed by an empty one, so each step passes a word
  // and its zero.
  for (const char* w = table; *w; w += strlen(w) + 1) ++words;
  EXPECT_GT(words, 50);
  EXPECT_STREQ(table, "the");
  // Called after the last use of the table, which belongs to the module.
  info_.ReleaseDefaultGoWordsTable();

  uint16_t count = 0, show = 0;
  EXPECT_EQ(info_.GetMapOptions("Chapter 1", 12, &count, &show), 0);
  EXPECT_EQ(count, 12);
  EXPECT_EQ(show, 7);
  EXPECT_FALSE(info_.IsDictionaryOpen());
  EXPECT_EQ(info_.GetModuleValue2(), 1252);
}

}  // namespace
