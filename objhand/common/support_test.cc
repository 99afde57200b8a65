/*
 * Exercises the handler library's shared services: scaling arithmetic, text and pointer helpers,
 * linked lists, failed checks, the string cache and the loading of the UI library. The arithmetic
 * and helper tests need no setup. The UiStrings fixture starts the framework and loads the UI
 * library before each of its tests, then undoes both. The error buffer, string cache and check log
 * are shared state, so a test that replaces the log puts the old one back.
 */
#include "objhand/common/support.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "objhand/common/resdll.h"
#include "platform/testing/scratch.h"

namespace obj {
namespace {

TEST(LongMulDiv, TruncatesAndRefusesWhatDoesNotFit) {
  struct Case {
    int32_t a, b, c, expected;
  };
  // 300 / 7 is 42.86, so both signs show the cut towards zero: 42 and -42. INT32_MAX * 2 / 2 only
  // works if the product is kept in 64 bits, while INT32_MAX * 4 / 2 gives a quotient that no
  // longer fits and so -1.
  const Case cases[] = {
      {5, 100, 0, -1},
      {3, 100, 7, 42},
      {-3, 100, 7, -42},
      {1440, 96, 1440, 96},
      {INT32_MAX, 4, 2, -1},
      {INT32_MAX, 2, 2, INT32_MAX},
      {100000, 100000, 10, 1000000000},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(LongMulDiv(c.a, c.b, c.c), c.expected) << c.a << "*" << c.b << "/" << c.c;
  }
}

TEST(MulDivRound, RoundsHalvesAwayFromZero) {
  EXPECT_EQ(MulDivRound(3, 100, 7), 43);  // 42.86
  EXPECT_EQ(MulDivRound(1, 5, 2), 3);     // 2.5
  // -2.5 goes to -3: a half moves away from zero, not upwards.
  EXPECT_EQ(MulDivRound(-1, 5, 2), -3);
  EXPECT_EQ(MulDivRound(1440, 2540, 1440), 2540);
  EXPECT_EQ(MulDivRound(5, 100, 0), -1);
  EXPECT_EQ(MulDivRound(INT32_MAX, 3, 1), -1);
}

TEST(AddDefaultExtension, TakesTheSelectedPatternsFirstExtension) {
  // Descriptions and patterns alternate. The terminator that the compiler adds after the last \0
  // is the empty text that ends the list.
  const char filter[] = "Bitmaps\0*.bmp;*.dib\0Metafiles\0*.wmf\0All\0*.*\0";
  struct Case {
    const char* name;
    int index;
    size_t size;
    int result;
    const char* after;
  };
  // Pattern 3 is *.*, which names no real extension; 0 and 4 lie outside the list, and "pic.x"
  // already has a '.'. The sizes 11 and 12 test the exact fit: "picture.bmp" is 11 characters and
  // needs a twelfth byte for its terminator, and a name that does not fit stays whole rather than
  // cut.
  const Case cases[] = {
      {"picture", 1, 64, 1, "picture.bmp"}, {"picture", 2, 64, 1, "picture.wmf"},
      {"picture", 3, 64, 0, "picture"},     {"picture", 4, 64, 0, "picture"},
      {"pic.x", 1, 64, 0, "pic.x"},         {"picture", 1, 11, 0, "picture"},
      {"picture", 1, 12, 1, "picture.bmp"}, {"picture", 0, 64, 0, "picture"},
  };
  for (const Case& c : cases) {
    char name[64];
    std::strcpy(name, c.name);
    EXPECT_EQ(AddDefaultExtension(name, c.size, filter, c.index), c.result)
        << c.name << " " << c.index;
    EXPECT_STREQ(name, c.after);
  }
}

TEST(CompareTextNoCase, ComparesThePrefixOnly) {
  EXPECT_EQ(CompareTextNoCase("ABCdef", "abcXYZ", 3), 0);
  EXPECT_LT(CompareTextNoCase("abc", "abd", 3), 0);
  // Both texts end before 10 characters, so the comparison must stop at the terminators.
  EXPECT_EQ(CompareTextNoCase("ab", "AB", 10), 0);
}

TEST(PointerChecks, AreNullAlignmentAndSizeChecks) {
  int value = 0;
  EXPECT_TRUE(IsValidReadPtr(nullptr, 0));
  EXPECT_FALSE(IsValidReadPtr(nullptr, 1));
  EXPECT_TRUE(IsValidReadPtr(&value, sizeof value, alignof(int)));
  // One byte past an int's address can't be aligned for an int, whatever the address.
  EXPECT_FALSE(IsValidReadPtr(reinterpret_cast<char*>(&value) + 1, 2, alignof(int)));
  // A range of SIZE_MAX bytes from a non-null address would run beyond the address space.
  EXPECT_FALSE(IsValidWritePtr(&value, SIZE_MAX));
  EXPECT_FALSE(IsValidCodePtr(nullptr));
  EXPECT_TRUE(IsValidString("abc", 4));
  EXPECT_FALSE(IsValidString("abcdef", 3));
}

TEST(Lists, InsertAfterAndRemove) {
  List list{};
  ListNode a{}, b{}, c{};
  // A null position inserts at the head, so b and then a give a, b; c goes after b and must become
  // the new tail.
  ListInsert(&list, nullptr, &b);
  ListInsert(&list, nullptr, &a);
  ListInsert(&list, &b, &c);
  EXPECT_EQ(list.head, &a);
  EXPECT_EQ(list.tail, &c);
  EXPECT_EQ(a.next, &b);
  EXPECT_EQ(c.prev, &b);
  ListRemove(&list, &b);
  EXPECT_EQ(a.next, &c);
  // With b gone, this removes the head and the next call the last node, which has to clear both
  // ends of the list.
  ListRemove(&list, &a);
  ListRemove(&list, &c);
  EXPECT_EQ(list.head, nullptr);
  EXPECT_EQ(list.tail, nullptr);
}

// Global because CheckLog is a plain function pointer: the lambda given to SetCheckLog cannot
// capture a local.
std::string g_logged;

TEST(CheckFailed, LogsAndFailsTheEntryWithAText) {
  CheckLog before = SetCheckLog([](const char* text) { g_logged = text; });
  EXPECT_EQ(CheckFailed("entry.cc", 12, "window != 0"), 1);
  SetCheckLog(before);
  EXPECT_EQ(g_logged, "Check failed: window != 0, file entry.cc, line 12.");
  EXPECT_NE(std::string(ErrorText()).find("window != 0"), std::string::npos) << ErrorText();
}

// The UI library beside the test program, in a registry of the test's own.
class UiStrings : public ::testing::Test {
 protected:
  void SetUp() override {
    // The start must come before the loading, and as the first one it empties the string cache, so
    // no test sees strings of another.
    FrameworkStart(nullptr);
    ASSERT_TRUE(LoadHandlerUiLibrary()) << ErrorText();
  }
  void TearDown() override {
    ReleaseUiLibrary();
    FrameworkStop();
  }
  arbortest::ScratchFolder folder{"objstrings"};
};

TEST_F(UiStrings, TheNinthStringDropsTheLeastRecentlyUsed) {
  // Eight different ids, exactly the cache's capacity, so nothing has been dropped yet.
  const uint16_t ids[] = {1, 2, 3, 4, 5, 6, 10, 11};
  char text[256];
  for (uint16_t id : ids) LoadResString(id, text, sizeof text);
  EXPECT_EQ(CachedStringCount(), 8u);
  LoadResString(1, text, sizeof text);  // 1 is now the most recent; 2 the least
  char kept[256];
  LoadResString(19, kept, sizeof kept);
  EXPECT_EQ(CachedStringCount(), 8u);
  EXPECT_FALSE(IsStringCached(2));
  EXPECT_TRUE(IsStringCached(1));
  EXPECT_TRUE(IsStringCached(19));
  // The caller's copy outlives any number of later loads.
  const std::string copy = kept;
  // Ten new ids are more than the cache holds, so 19 is pushed out although it was the most
  // recent.
  for (uint16_t id : {12, 13, 14, 15, 16, 17, 18, 20, 21, 22}) LoadResString(id, text, sizeof text);
  EXPECT_FALSE(IsStringCached(19));
  EXPECT_EQ(copy, kept);
  // The fallback text has no 1024 in it, so a failed load of string 19 cannot pass here.
  EXPECT_NE(copy.find("1024"), std::string::npos) << copy;
}

TEST_F(UiStrings, AMissingStringGivesTheFallbackText) {
  char text[256];
  LoadResString(40000, text, sizeof text);
  EXPECT_STREQ(text, FallbackText());
  EXPECT_STREQ(text, "System Error: 1450");
  // The fallback is handed out without taking a cache slot.
  EXPECT_FALSE(IsStringCached(40000));
  // Cut to the caller's buffer.
  char small[8];
  LoadResString(27, small, sizeof small);
  // Eight bytes hold seven characters and the terminator.
  EXPECT_STREQ(small, "The pic");
}

TEST_F(UiStrings, ErrorTextsFormatUiStrings) {
  EXPECT_EQ(SetErrorTextId(kUiNoImportFilter, {"XYZ"}), 1);
  EXPECT_STREQ(ErrorText(), "There is no import filter for the format XYZ.");
  EXPECT_EQ(SetCorpusErrorText(7, "corpus text"), 7);
  EXPECT_STREQ(ErrorText(), "corpus text");
}

TEST(UiLibraryLoading, AnUnknownLanguageFallsBackAndAFailureSaysWhy) {
  arbortest::ScratchFolder folder{"objlocale"};
  uint32_t language = 9999;  // no such locale: the next tries win
  char message[1024] = {};
  plat::ModuleHandle library =
      LOCALE_LOADRESOURCEDLL(nullptr, nullptr, "Obj%s%s", &language, message, sizeof message);
  ASSERT_NE(library, nullptr) << message;
  // The call writes back the language it really loaded: 1033, US English.
  EXPECT_EQ(language, 1033u);
  plat::FreeModule(library);
  // No library of the format anywhere: the message names the last path.
  language = 0;
  library =
      LOCALE_LOADRESOURCEDLL(nullptr, nullptr, "Nolib%s%s", &language, message, sizeof message);
  EXPECT_EQ(library, nullptr);
  EXPECT_NE(std::string(message).find("Unable to load the user interface resource library"),
            std::string::npos);
  EXPECT_NE(std::string(message).find("NolibENU4s.so"), std::string::npos) << message;
}

}  // namespace
}  // namespace obj
