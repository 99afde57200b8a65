// The storage layer's string routines and its formatter of 16-bit strings.
#include "server3/storage/strings.h"

#include <gtest/gtest.h>

#include <climits>
#include <string>

namespace v3 {
namespace {

TEST(Strings, WildcardMatching) {
  const struct {
    const char* pattern;
    const char* text;
    bool matches;
  } kCases[] = {
      {"a*c", "abbc", true},   {"a?c", "ac", false},       {"*", "", true},
      {"*", "anything", true}, {"a*", "a", true},          {"a*bc", "abbc", true},
      {"a*c", "abcd", false},  {"?", "", false},           {"abc", "abc", true},
      {"abc", "abd", false},   {"a*b*c", "axxbyyc", true}, {"", "", true},
      {"", "a", false},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(std::string(c.pattern) + " / " + c.text);
    EXPECT_EQ(strmatch(c.pattern, c.text) == 0, c.matches);
    EXPECT_EQ(strimatch(c.pattern, c.text) == 0, c.matches);
  }
  // A mismatch without wildcards answers the difference of the characters.
  EXPECT_EQ(strmatch("abc", "abd"), 'c' - 'd');
  EXPECT_EQ(strimatch("abc", "ABD"), 'C' - 'D');
  // A '*' in the text meets a '*' in the pattern as a plain character first.
  EXPECT_EQ(strmatch("a*", "a*"), 0);
  // Case: only the case-blind twin ignores it; after a wildcard it refuses.
  EXPECT_NE(strmatch("ABC", "abc"), 0);
  EXPECT_EQ(strimatch("A?C", "abc"), 0);
  EXPECT_EQ(strimatch("a?c", "abd"), kMatchRefused);
  EXPECT_EQ(strmatch(nullptr, "a"), kMatchRefused);
  EXPECT_EQ(strimatch("a", nullptr), kMatchRefused);
}

TEST(Strings, FieldsOfASeparatedText) {
  const struct {
    const char* text;
    uint16_t number;
    uint16_t size;
    const char* field;
  } kCases[] = {
      {"x;y;z", 2, 10, "y"}, {"x;y;z", 1, 10, "x"},  {"x;y;z", 3, 10, "z"}, {"x;y;z", 4, 10, ""},
      {"x;;z", 2, 10, ""},   {"long;b", 1, 2, "lo"}, {"", 1, 10, ""},       {"x;y", 0, 10, ""},
  };
  for (const auto& c : kCases) {
    char buffer[16] = "garbage";
    EXPECT_EQ(strfield(c.text, c.number, ';', buffer, c.size), std::string(c.field).size());
    EXPECT_STREQ(buffer, c.field);
  }
}

TEST(Strings, CountedStrings) {
  const uint8_t ab[] = {'a', 'b'}, abc[] = {'a', 'b', 'c'}, abd[] = {'a', 'b', 'd'};
  EXPECT_EQ(pascalStrcmp(ab, 2, abc, 3), -1);
  EXPECT_EQ(pascalStrcmp(abc, 3, ab, 1), 2);
  EXPECT_EQ(pascalStrcmp(abc, 3, abd, 3), -1);
  EXPECT_EQ(pascalStrcmp(abd, 3, abc, 3), 1);
  EXPECT_EQ(pascalStrcmp(abc, 0, abc, 3), -1);
  EXPECT_EQ(pascalStrcmp(abc, 3, abc, 0), 1);
  EXPECT_EQ(pascalStrcmp(abc, 3, abc, 3), 0);

  uint8_t counted[256];
  char text[256];
  EXPECT_EQ(c2pascal(counted, "hello"), 6);
  EXPECT_EQ(counted[0], 5);
  EXPECT_EQ(pascal2c(text, counted), 6);
  EXPECT_STREQ(text, "hello");
  // A text longer than a counted string holds is cut, never stored with a
  // length that wrapped.
  const std::string longText(300, 'q');
  EXPECT_EQ(c2pascal(counted, longText.c_str()), 256);
  EXPECT_EQ(counted[0], 255);
  EXPECT_EQ(pascal2c(text, counted), 256);
  EXPECT_EQ(std::string(text), std::string(255, 'q'));
}

std::u16string Format(const char16_t* format, auto... args) {
  char16_t out[128];
  const uint16_t n = USPrintF(out, 128, format, args...);
  EXPECT_EQ(n, std::u16string(out).size());
  return out;
}

TEST(Strings, FormatsOf16BitStrings) {
  EXPECT_EQ(Format(u"%5.3d", 7), u"  007");
  EXPECT_EQ(Format(u"%-4s|", u"ab"), u"ab  |");
  EXPECT_EQ(Format(u"%#x", 255), u"0xff");
  EXPECT_EQ(Format(u"%#X", 255), u"0XFF");
  EXPECT_EQ(Format(u"%#x", 0), u"0");
  EXPECT_EQ(Format(u"%b", 5), u"101");
  EXPECT_EQ(Format(u"%#o", 8), u"010");
  EXPECT_EQ(Format(u"%d", -5), u"-5");
  EXPECT_EQ(Format(u"%05d", -42), u"-0042");
  EXPECT_EQ(Format(u"%+d|% d", 3, 3), u"+3| 3");
  EXPECT_EQ(Format(u"%6.3d", -7), u"  -007");
  EXPECT_EQ(Format(u"%05.3d", 7), u"  007");  // a precision turns zero padding off
  EXPECT_EQ(Format(u"%.0d|", 0), u"|");       // no digits for 0 at precision 0
  EXPECT_EQ(Format(u"%*d|%-*d|", 4, 1, 3, 2), u"   1|2  |");
  EXPECT_EQ(Format(u"%*d|", -3, 9), u"9  |");  // a negative width left-justifies
  EXPECT_EQ(Format(u"%.*d", -2, 5), u"5");     // a negative precision is ignored
  // Without a size an integer is 16-bit; with l 32-bit; h sign-extends.
  EXPECT_EQ(Format(u"%d", 70000), u"4464");
  EXPECT_EQ(Format(u"%u", 65535 + 2), u"1");
  EXPECT_EQ(Format(u"%ld", int32_t{70000}), u"70000");
  EXPECT_EQ(Format(u"%hd", 0xFFFF), u"-1");
  EXPECT_EQ(Format(u"%lx", uint32_t{0xDEADBEEF}), u"deadbeef");
  EXPECT_EQ(Format(u"%lb", uint32_t{0xFFFFFFFF}), std::u16string(32, u'1'));
  EXPECT_EQ(Format(u"%c%c", u'o', u'k'), u"ok");
  EXPECT_EQ(Format(u"%s", static_cast<const char16_t*>(nullptr)), u"(null)");
  EXPECT_EQ(Format(u"%.2s", u"abcdef"), u"ab");
  EXPECT_EQ(Format(u"100%%"), u"100%");
  EXPECT_EQ(Format(u"%p", reinterpret_cast<void*>(0xBEEF)), u"0000BEEF");
  EXPECT_EQ(Format(u"%Np", reinterpret_cast<void*>(0x1BEEF)), u"BEEF");
  int16_t count = 0;
  EXPECT_EQ(Format(u"abc%n!", &count), u"abc!");
  EXPECT_EQ(count, 3);
  // An unknown conversion, or a format ending inside one: nothing at all.
  EXPECT_EQ(Format(u"ab%q"), u"");
  EXPECT_EQ(Format(u"ab%5"), u"");
  EXPECT_EQ(Format(u"ab%-"), u"");
}

TEST(Strings, FormattedOutputStaysInsideItsBuffer) {
  char16_t out[8];
  for (char16_t& c : out) c = u'#';
  EXPECT_EQ(USPrintF(out, 5, u"%s", u"abcdefgh"), 4);
  EXPECT_EQ(std::u16string(out), u"abcd");
  EXPECT_EQ(out[5], u'#');
  // Huge widths and precisions are cut to the buffer as well.
  EXPECT_EQ(USPrintF(out, 6, u"%999999999d", 1), 5);
  EXPECT_EQ(std::u16string(out), u"     ");
  EXPECT_EQ(USPrintF(out, 6, u"%.99d", 1), 5);
  EXPECT_EQ(std::u16string(out), u"00000");
  // Widths and precisions from the arguments, the extreme ones too.
  const struct {
    const char16_t* format;
    int field;
    const char16_t* text;
  } kFromArguments[] = {
      {u"%*d", INT_MIN, u"1    "}, {u"%*d", INT_MIN + 1, u"1    "}, {u"%*d", INT_MAX, u"     "},
      {u"%.*d", INT_MIN, u"1"},    {u"%.*d", INT_MAX, u"00000"},
  };
  for (const auto& c : kFromArguments) {
    SCOPED_TRACE(c.field);
    EXPECT_EQ(USPrintF(out, 6, c.format, c.field, 1), std::u16string(c.text).size());
    EXPECT_EQ(std::u16string(out), c.text);
  }
  EXPECT_EQ(USPrintF(out, 1, u"%d", 123), 0);
  EXPECT_EQ(out[0], u'\0');
  EXPECT_EQ(USPrintF(out, 0, u"%d", 123), 0);
  EXPECT_EQ(TotalMemoryInUse(), 0u);
}

}  // namespace
}  // namespace v3
