// Typed field values: pictures to format records and back, text parsed into
// stored values, stored values displayed, all in the fixture's ASCII
// language (',' thousands, '.' decimals, ':' time separators, "$" before the
// number, AM/PM).
#include "server3/engine/fieldvalues.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <string>

#include "server3/engine/languagetest.h"

namespace v3 {
namespace {

// Built once on first use and kept for the whole run, so the `&Lang()` pointers in the case tables
// below stay valid while other tests call it again.
const LanguageInfo& Lang() {
  static const LanguageInfo lang = v3test::AsciiLanguage();
  return lang;
}

// The same language with the minus sign after the number.
const LanguageInfo& MinusAfterLang() {
  // The two table entries are changed before the module is made from them, because create reads
  // the language out of that module. The lambda runs once, so this language is shared like the
  // plain one.
  static const LanguageInfo lang = [] {
    v3fixture::LanguageTables t = v3fixture::AsciiLanguage();
    t.char_values[4] = 1;
    t.char_values[9] = 1;  // and the currency after it
    v3test::TestModule module(t, "ASC_437");
    LanguageInfo l;
    l.create(module, "ASC", 0, 0);
    return l;
  }();
  return lang;
}

// Packs without any range check: Date(1995, 7, 4) is 0x07CB0704, and a month of 13 goes in just as
// well, which the display test relies on. Month and day must stay below 256 or they spill into the
// next part.
uint32_t Date(uint32_t year, uint32_t month, uint32_t day) { return year << 16 | month << 8 | day; }
// Same layout with the hour on top: 13:05:00 is 0x0D0500.
uint32_t Time(uint32_t hour, uint32_t minute, uint32_t second) {
  return hour << 16 | minute << 8 | second;
}

TEST(FieldValues, Integers) {
  // Reading stops at the first character that cannot belong to the number, so "1 234" gives 1 and
  // the minus in "12-" is not taken as a sign. A leading minus or an opening parenthesis negates,
  // and thousands separators are skipped.
  const struct {
    const char* text;
    int32_t value;
  } kParses[] = {{"(1,234)", -1234}, {" -12", -12}, {"12-", 12}, {"1 234", 1},
                 {"+5", 5},          {"abc", 0},    {"", 0}};
  for (const auto& c : kParses)
    EXPECT_EQ(parseLongField(Lang(), nullptr, c.text), c.value) << c.text;

  // INT32_MIN is the hard case: its magnitude, 2147483648, does not fit in an int32_t, so the
  // digits have to come from an unsigned value. 999 and 1000 sit on either side of the first
  // separator.
  const struct {
    const LanguageInfo* lang;
    uint8_t flags;
    int32_t value;
    const char* shown;
  } kDisplays[] = {
      {&Lang(), 0x03, -1234, "(1,234)"},
      {&MinusAfterLang(), 0x02, -1234, "1,234-"},
      {&Lang(), 0x02, 0, "0"},
      {&Lang(), 0x00, -1234567, "-1234567"},
      {&Lang(), 0x02, INT32_MIN, "-2,147,483,648"},
      {&Lang(), 0x02, 999, "999"},
      {&Lang(), 0x02, 1000, "1,000"},
  };
  for (const auto& c : kDisplays) {
    FieldLong f;
    // The size word of 3 is what makes the record count as a format; with 0 the flags would be
    // ignored in favour of the language's default.
    const LongFormat format{3, c.flags};
    // The byte array is a temporary that dies at the end of this statement, so Construct has to
    // read the record now and may not keep the pointer.
    f.Construct(*c.lang, format.Bytes().data());
    char out[32];
    f.Display(c.value, out, sizeof out);
    EXPECT_STREQ(out, c.shown);
    // Never past a short buffer.
    char small[4] = {'#', '#', '#', '#'};
    // A size of 3 leaves room for two characters and the zero. The fourth byte is a guard that
    // must still hold '#', and the one-character "0" passes too because substr stops at its end.
    f.Display(c.value, small, 3);
    EXPECT_EQ(std::string(small), std::string(c.shown).substr(0, 2));
    EXPECT_EQ(small[3], '#');
  }
  // Pictures and back.
  LongFormat f;
  // Only the parentheses and the separator leave a flag behind. The '#' and '0' places are not
  // stored, so the picture comes back as "(,)".
  picture2LongFormat(Lang(), "(#,##0)", &f);
  EXPECT_EQ(f.size, 3);
  EXPECT_EQ(f.flags, 0x03);
  char picture[16];
  longFormat2Picture(Lang(), f, picture, sizeof picture);
  EXPECT_STREQ(picture, "(,)");
  longFormat2Picture(Lang(), LongFormat{}, picture, sizeof picture);
  EXPECT_STREQ(picture, "");
  // A field without a format shows through the language's default one.
  FieldLong byDefault;
  // A default record has size 0. The expected text therefore shows that the fixture's own default
  // picture groups thousands.
  byDefault.Construct(Lang(), LongFormat{}.Bytes().data());
  char out[32];
  byDefault.Display(1234567, out, sizeof out);
  EXPECT_STREQ(out, "1,234,567");
}

TEST(FieldValues, Decimals) {
  // A percent sign divides by 100, so "12%" is 0.12. An exponent too large for a double is dropped
  // and the mantissa kept, which turns "1e400" into 1 rather than infinity.
  const struct {
    const char* text;
    double value;
  } kParses[] = {{"1,234.5", 1234.5}, {"12%", 0.12},  {"(3)", -3}, {"1.5e3", 1500},   {"1e400", 1},
                 {"$12", 12},         {"-2.5", -2.5}, {"2-", 2},   {"1.5e-2", 0.015}, {"", 0}};
  for (const auto& c : kParses) {
    // Starts at a value no case expects, so a parse that stores nothing would show; the empty text
    // must store 0.
    double v = -99;
    parseDoubleField(Lang(), nullptr, c.text, &v);
    EXPECT_NEAR(v, c.value, 1e-9) << c.text;
  }

  // Width and decimals are the numbers written before and after the separator, not a count of
  // places. Flags 0x1C are thousands 0x04, parentheses 0x08 and currency 0x10 together. A width of
  // 0 and decimals of 17 are left out on the way back.
  const struct {
    const char* picture;
    uint8_t flags, width, decimals;
    const char* back;
  } kPictures[] = {
      {"#,##0.", 0x04, 0, 17, ",."},    // no digits after the separator: not given
      {"#,##0.00", 0x04, 0, 0, ",.0"},  // the digits are a number: 00 is 0
      {"($#,#.2)", 0x1C, 0, 2, "($,.2)"},
      {"10.10", 0x00, 10, 10, "10.10"},  // numbers from 10 take two digits
      {"99.99e", 0x01, 17, 17, "17.e"},  // width and decimals at most 17
      {"0.5%", 0x02, 0, 5, ".5%"},
  };
  for (const auto& c : kPictures) {
    SCOPED_TRACE(c.picture);
    DoubleFormat f;
    picture2DoubleFormat(Lang(), c.picture, &f);
    EXPECT_EQ(f.size, 5);
    EXPECT_EQ(f.flags, c.flags);
    EXPECT_EQ(f.width, c.width);
    EXPECT_EQ(f.decimals, c.decimals);
    char back[16];
    doubleFormat2Picture(Lang(), f, back, sizeof back);
    EXPECT_STREQ(back, c.back);
  }

  // Decimals of 17 fall back to six digits, and a width of 12 pads "1.50" with eight spaces on the
  // left. 0.125 as a percentage is exactly 12.5, which rounds to the even 12. The currency stands
  // outside the parentheses, and -0.4 rounded to no decimals keeps its sign.
  const struct {
    const LanguageInfo* lang;
    DoubleFormat format;
    double value;
    const char* shown;
  } kDisplays[] = {
      {&Lang(), {5, 0x04, 0, 17}, 1234567.5, "1,234,567.500000"},  // default precision
      {&Lang(), {5, 0x04, 0, 1}, 1234567.5, "1,234,567.5"},
      {&Lang(), {5, 0x00, 0, 2}, 1234.5, "1234.50"},
      {&Lang(), {5, 0x00, 10, 10}, 1.5, "1.5000000000"},
      {&Lang(), {5, 0x00, 12, 2}, 1.5, "        1.50"},
      {&Lang(), {5, 0x18, 0, 2}, -3, "$(3.00)"},
      {&MinusAfterLang(), {5, 0x10, 0, 2}, -3, "3.00-$"},
      {&Lang(), {5, 0x02, 0, 0}, 0.125, "12%"},
      {&Lang(), {5, 0x01, 0, 2}, 1500, "1.50e+03"},
      {&Lang(), {5, 0x00, 0, 0}, -0.4, "-0"},
  };
  for (const auto& c : kDisplays) {
    FieldDouble f;
    f.Construct(*c.lang, c.format.Bytes().data());
    char out[64];
    f.Display(c.value, out, sizeof out);
    EXPECT_STREQ(out, c.shown);
  }
  // The largest values stay inside any buffer.
  FieldDouble wide;
  // The longest output the record allows: 1e308 has 309 digits before the separator, and grouping
  // adds 102 more characters before the 16 decimals.
  wide.Construct(Lang(), DoubleFormat{5, 0x1C, 17, 16}.Bytes().data());
  for (double v : {1e308, -1e308, double{INFINITY}, double{NAN}}) {
    char out[64];
    // Display is told 63 bytes, so this last one is a guard and the text may have at most 62
    // characters.
    out[63] = '#';
    wide.Display(v, out, 63);
    EXPECT_EQ(out[63], '#');
    EXPECT_LE(std::strlen(out), 62u);
    char big[600];
    wide.Display(v, big, sizeof big);
    // The content is checked for this value alone; the negative, infinite and NaN cases only have
    // to stay within their buffers. With 309 digits the first group is a full three.
    if (v == 1e308) {
      EXPECT_EQ(std::string(big).substr(0, 9), "$100,000,");
    }
  }

  const struct {
    const char* text;
    const char* grouped;
  } kGroups[] = {{"1234567.5", "1,234,567.5"},
                 {"123.5", "123.5"},
                 {"  1234", "  1,234"},
                 {"abc", "abc"},
                 {"1000", "1,000"}};
  for (const auto& c : kGroups) {
    char text[32];
    // AddThousands edits in place and lengthens the text, so each literal is copied to a larger
    // buffer first: "1234567.5" grows from 9 to 11 characters.
    std::strcpy(text, c.text);
    AddThousands(text, sizeof text, ',', '.');
    EXPECT_STREQ(text, c.grouped);
  }
  // The five digits and their zero already fill the buffer. The inserted separator pushes the last
  // digit out, while the text stays terminated.
  char cut[6] = "12345";
  AddThousands(cut, sizeof cut, ',', '.');
  EXPECT_STREQ(cut, "12,34");
}

TEST(FieldValues, Dates) {
  // The case of the letters picks the capitals flags, and their number picks the short name or the
  // padding. "mm/dd/yy" is 0x01 + 0x02 + 0x20 = 0x23, and a missing part leaves 0 in the order and
  // an empty separator.
  const struct {
    const char* picture;
    uint8_t flags;
    uint8_t order[3];
    const char* separators[2];
  } kPictures[] = {
      {"mm/dd/yy", 0x23, {1, 2, 3}, {"/", "/"}},      {"d Mmmm yyyy", 0x48, {2, 1, 3}, {" ", " "}},
      {"MMM-d", 0x14, {1, 2, 0}, {"-", ""}},          {"yyyy.mm.dd", 0x63, {3, 1, 2}, {".", "."}},
      {"d<><><><>m", 0x01, {2, 1, 0}, {"<><><", ""}},  // a separator has at most 5 characters
  };
  for (const auto& c : kPictures) {
    SCOPED_TRACE(c.picture);
    DateFormat f;
    picture2DateFormat(c.picture, &f);
    EXPECT_EQ(f.size, 17);
    EXPECT_EQ(f.flags, c.flags);
    for (int i = 0; i < 3; ++i) EXPECT_EQ(f.order[i], c.order[i]);
    // A separator of five characters fills its array with no zero after it, so the length is
    // bounded with strnlen.
    for (int i = 0; i < 2; ++i)
      EXPECT_EQ(std::string(f.separator[i], strnlen(f.separator[i], 5)), c.separators[i]);
  }
  DateFormat none;
  // An empty date picture means no format at all, unlike an empty time picture, which still gives
  // a usable record.
  picture2DateFormat("", &none);
  EXPECT_EQ(none.size, 0);

  const uint32_t july4 = Date(1995, 7, 4);
  // Month 13 has no name and shows as "ERR" instead of reading beyond the month names. A two-digit
  // year is the remainder by 100, and parts the picture lacks are left out.
  const struct {
    const char* picture;
    uint32_t value;
    const char* shown;
  } kDisplays[] = {
      {"mm/dd/yy", july4, "07/04/95"},
      {"d Mmmm yyyy", july4, "4 July 1995"},
      {"dd MMM yy", july4, "04 JUL 95"},
      {"mmmm d", july4, "july 4"},
      {"m/d/yyyy", Date(2005, 12, 25), "12/25/2005"},
      {"mmm d", Date(1995, 13, 1), "ERR 1"},
  };
  for (const auto& c : kDisplays) {
    DateFormat f;
    picture2DateFormat(c.picture, &f);
    char back[32];
    dateFormat2Picture(f, back, sizeof back);
    EXPECT_STREQ(back, c.picture);
    FieldDate d;
    d.Construct(Lang(), f.Bytes().data());
    char out[32];
    d.Display(static_cast<int32_t>(c.value), out, sizeof out);
    EXPECT_STREQ(out, c.shown);
  }

  DateFormat mdy;
  picture2DateFormat("mm/dd/yy", &mdy);
  const auto stored = mdy.Bytes();
  // Padding in the picture does not bind the text: "7/4/05" fits mm/dd/yy, and so does a
  // four-digit year. Two-digit years count from 1900. A year that is absent is stored as 0, but
  // one written as 0 is refused.
  const struct {
    const char* text;
    uint32_t value;
  } kParses[] = {
      {"07/04/95", july4},
      {"7/4/05", Date(1905, 7, 4)},
      {"7/4", Date(0, 7, 4)},
      {" 12/31/1999", Date(1999, 12, 31)},
      {"13/1/95", 0},          // refused by mm/dd/yy and by both defaults
      {"4 July 1995", july4},  // the language's second default format
      {"7/4/0", 0},            // a year of 0 refuses every format
      {"", 0},
  };
  for (const auto& c : kParses)
    EXPECT_EQ(parseDateField(Lang(), stored.data(), c.text), c.value) << c.text;
  uint32_t v = 99;
  EXPECT_FALSE(parseDateField(Lang(), "13/1/95", mdy, &v));
  // This overload tries just the format it is given and has no defaults to fall back on, so an
  // empty record refuses every text. After both refusals the value is 0, not the 99 it began with.
  EXPECT_FALSE(parseDateField(Lang(), "7/4/95", DateFormat{}, &v));
  EXPECT_EQ(v, 0u);
  // A month name longer than 20 letters is read past, not into the buffer.
  DateFormat named;
  picture2DateFormat("mmmm d", &named);
  EXPECT_TRUE(parseDateField(Lang(), (std::string(300, 'j') + " 4").c_str(), named, &v));
  // A name that matches no month does not fail the parse: the month is stored as 0, like the
  // absent year, and the day after it is still read.
  EXPECT_EQ(v, Date(0, 0, 4));
}

TEST(FieldValues, Times) {
  // A capital H selects the 24-hour clock, while the case of the seconds makes no difference. An
  // empty picture gives the same record as "h:mm".
  const struct {
    const char* picture;
    uint8_t flags;
    const char* back;
  } kPictures[] = {{"hh:mm:ss", 0x05, "hh:mm:ss"},
                   {"HH:mm", 0x03, "HH:mm"},
                   {"h:mm:SS", 0x04, "h:mm:ss"},
                   {"h:mm", 0x00, "h:mm"},
                   {"", 0x00, "h:mm"}};
  for (const auto& c : kPictures) {
    TimeFormat f;
    picture2TimeFormat(Lang(), c.picture, &f);
    EXPECT_EQ(f.size, 3);
    EXPECT_EQ(f.flags, c.flags) << c.picture;
    char back[16];
    timeFormat2Picture(Lang(), f, back, sizeof back);
    EXPECT_STREQ(back, c.back);
  }

  TimeFormat twelve;
  picture2TimeFormat(Lang(), "h:mm", &twelve);
  const auto stored = twelve.Bytes();
  // PM adds 12 except to 12 itself, and 12 AM becomes hour 0. The texts must match in case, so
  // "pm" is ignored. Out-of-range parts wrap: 25 hours become 1 and 61 minutes become 1. Leading
  // words are passed over, as in "at 7".
  const struct {
    const char* text;
    uint32_t value;
  } kParses[] = {
      {"1:05 PM", Time(13, 5, 0)},    {"12:30 AM", Time(0, 30, 0)},
      {"12:30 PM", Time(12, 30, 0)},  {"", 0},
      {"23:59:59", Time(23, 59, 59)}, {"at 7", Time(7, 0, 0)},
      {"1:05 pm", Time(1, 5, 0)},     {"25:61:61", Time(1, 1, 1)},
  };
  for (const auto& c : kParses)
    EXPECT_EQ(parseTimeField(Lang(), stored.data(), c.text), c.value) << c.text;

  // On the 12-hour clock hour 0 and hour 12 both show as 12, told apart by AM and PM. The 24-hour
  // clock shows 0 and no suffix.
  const struct {
    const char* picture;
    uint32_t value;
    const char* shown;
  } kDisplays[] = {
      {"h:mm", Time(13, 5, 0), "1:05 PM"},  {"h:mm", Time(0, 30, 0), "12:30 AM"},
      {"h:mm", Time(12, 0, 0), "12:00 PM"}, {"hh:mm:ss", Time(9, 5, 7), "09:05:07 AM"},
      {"HH:mm", Time(23, 59, 0), "23:59"},  {"H:mm", Time(0, 0, 0), "0:00"},
  };
  for (const auto& c : kDisplays) {
    TimeFormat f;
    picture2TimeFormat(Lang(), c.picture, &f);
    FieldTime t;
    t.Construct(Lang(), f.Bytes().data());
    char out[32];
    t.Display(static_cast<int32_t>(c.value), out, sizeof out);
    EXPECT_STREQ(out, c.shown);
  }
}

TEST(FieldValues, DigitsAndTerms) {
  // Five digits at most and the zero fit here. writeValue adds no zero itself, so each call stores
  // one through the end it returns.
  char out[8];
  *writeValue(5, out, true) = '\0';
  EXPECT_STREQ(out, "05");
  *writeValue(123, out, true) = '\0';
  EXPECT_STREQ(out, "123");
  *writeValue(0, out, false) = '\0';
  EXPECT_STREQ(out, "0");
  *writeValue(65535, out, false) = '\0';
  EXPECT_STREQ(out, "65535");
  uint16_t v = 1;
  EXPECT_STREQ(readValue(&v, "42x"), "x");
  EXPECT_EQ(v, 42);
  // With no digits the pointer does not move, yet the value is still overwritten with 0.
  EXPECT_STREQ(readValue(&v, "x"), "x");
  EXPECT_EQ(v, 0);
  readValue(&v, "65537");
  EXPECT_EQ(v, 1);  // wraps at 16 bits
  char sep[8];
  // "1,234,567" needs nine bytes and seven are allowed. The returned end is the only sign of the
  // length, since no zero is written.
  EXPECT_EQ(AddSep(sep, 7, 1234567, ',') - sep, 7);  // cut at the buffer
  EXPECT_EQ(std::string(sep, 7), "1,234,5");
  EXPECT_EQ(std::string(sep, AddSep(sep, sizeof sep, 0, ',') - sep), "0");

  // Deriving gives the test access to the term members, so it can set them by hand and check that
  // doneTerm clears both the pointer and the length.
  struct Terms : ParseInfo {
    void Set(const char* t) {
      m_term = t;
      m_termLength = static_cast<uint16_t>(std::strlen(t));
    }
    bool Empty() const { return m_term == nullptr && m_termLength == 0; }
  } terms;
  terms.Set("cat");
  EXPECT_FALSE(terms.Empty());
  terms.doneTerm();
  EXPECT_TRUE(terms.Empty());
}

}  // namespace
}  // namespace v3
