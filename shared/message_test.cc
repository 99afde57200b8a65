#include "shared/message.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>

namespace {

std::string Format(const char* format, std::initializer_list<uintptr_t> args = {}, size_t size = 512) {
  uintptr_t a[10] = {};
  size_t i = 0;
  for (uintptr_t v : args) a[i++] = v;
  std::string buffer(size, '\x7f');
  uint32_t n = FormatMessage(kFormatArgumentArray, format, 0, 0, buffer.data(), size, a, i);
  EXPECT_EQ(n, std::strlen(buffer.c_str()));
  return buffer.c_str();
}

uintptr_t S(const char* s) { return reinterpret_cast<uintptr_t>(s); }

TEST(FormatMessage, Inserts) {
  struct Case {
    const char* format;
    std::initializer_list<uintptr_t> args;
    const char* expected;
  };
  const Case cases[] = {
      {"Can't open %1!s! (%2!lu!)", {S("x.crp"), 4000000000u}, "Can't open x.crp (4000000000)"},
      {"%1 and %1", {S("a")}, "a and a"},
      {"only %2 here", {S("a"), S("b")}, "only  here"},  // no insert 1: the series is empty
      {"%1!d! %1!u! %1!x!", {0xFFFFu}, "-1 65535 ffff"},
      {"%1!ld!", {static_cast<uintptr_t>(static_cast<uint32_t>(-5))}, "-5"},
      {"%1!5u!|%2!-3s!|", {42, S("ab")}, "   42|ab |"},
      {"%1!c!", {'Z'}, "Z"},
      {"%1!S!", {S("upper")}, "upper"},
      {"%1!q!", {S("bad")}, ""},                // not a conversion we print
      {"100%% sure%n", {}, "100% sure\r\n"},
      {"a%.b% c%!d", {}, "a.b c!d"},
      {"drop %x and %0 here", {}, "drop  and  here"},
      {"end %", {}, "end "},
      {"%12", {S("a")}, "a2"},
      {"%1 %2 %3!s!", {S("a")}, "a  "},          // inserts the caller did not give print nothing
  };
  for (const Case& c : cases) EXPECT_EQ(Format(c.format, c.args), c.expected) << c.format;
}

TEST(FormatMessage, StopsAtTheBuffer) {
  std::string longText(600, 'x');
  EXPECT_EQ(Format("%1", {S(longText.c_str())}).size(), 511u);
  EXPECT_EQ(Format("abcdef", {}, 4), "abc");
  EXPECT_EQ(Format("%1!5u!", {12345678}, 4), "249");  // 16 bits: 24910
}

TEST(FormatMessage, SystemErrors) {
  char buffer[64];
  FormatMessage(kFormatFromSystem, nullptr, 5, 0, buffer, sizeof buffer, nullptr, 0);
  EXPECT_STREQ(buffer, "System Error: 5 (Input/output error)");
}

TEST(Locales, CodesAndFallback) {
  char code[8];
  ASSERT_TRUE(GetLocaleCode(0x0C0C, code, sizeof code));
  EXPECT_STREQ(code, "FRC");
  EXPECT_FALSE(GetLocaleCode(0x0C7F, code, sizeof code));
  uint32_t locale = 0;
  ASSERT_TRUE(GetCodeLocale("deu", &locale));
  EXPECT_EQ(locale, 0x407u);

  char name[32];
  ASSERT_TRUE(ConvertSRVLOCtoFilename(g_szLanguageNameFormat, 0x0C0C, name, sizeof name));
  EXPECT_STREQ(name, "CRPFRC4s.so");
  ASSERT_TRUE(ConvertSRVLOCtoFilename(g_szLanguageNameFormat, 0x0400, name, sizeof name));
  EXPECT_STREQ(name, "CRPENU4s.so");  // primary language 0

  // Sublanguage first falls to the default sublanguage, then to English.
  uint32_t next = 0;
  EXPECT_TRUE(DowngradeSRVLOC(0x0C0C, &next, true));
  EXPECT_EQ(next, 0x040Cu);
  EXPECT_TRUE(DowngradeSRVLOC(0x040C, &next, true));
  EXPECT_EQ(next, 0x0409u);
  EXPECT_FALSE(DowngradeSRVLOC(0x0409, &next, true));
  EXPECT_FALSE(DowngradeSRVLOC(0x040C, &next, false));
  EXPECT_EQ(next, 0x040Cu);
}

TEST(Locales, UserDefault) {
  struct Case {
    const char* env;
    uint32_t expected;
  };
  for (Case c : {Case{"deu", 0x407}, Case{"xyz", 1033}, Case{"FRA", 0x40C}, Case{nullptr, 0x409}}) {
    if (c.env) setenv("ARBOR_LANGUAGE", c.env, 1); else unsetenv("ARBOR_LANGUAGE");
    EXPECT_EQ(GetUserDefaultLCID(), c.expected) << (c.env ? c.env : "(unset)");
  }
  unsetenv("ARBOR_LANGUAGE");
}

}  // namespace
