/*
 * Turns field values into text and back for four kinds: integers, decimals, dates and times. A
 * picture string is compiled into a compact format record, which can be kept as bytes and turned
 * back into a picture. Field objects load such a record, or the language's default when none is
 * given, and their Display writes a value by it. The parse functions go the other way; those for
 * integers and decimals ignore the record, while dates and times try a given record first and then
 * the language's defaults. Separators, currency, month names and day halves come from
 * LanguageInfo, so the same record gives different text under different languages.
 */
#include "server3/engine/fieldvalues.h"

#include <cmath>
#include <cstdio>
#include <cstring>
#include <vector>

#include "shared/boundedtext.h"
#include "shared/coding.h"

namespace v3 {
namespace {

bool IsSpace(char c) { return c == '\t' || c == '\n' || c == '\v' || c == '\f' || c == '\r' || c == ' '; }
bool IsDigit(char c) { return c >= '0' && c <= '9'; }
bool IsAsciiLetter(char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); }
// Bytes above 0xC0 count as letters too, so a month name with accented characters in a one-byte
// character set is read as one word.
bool IsDateLetter(char c) { return IsAsciiLetter(c) || static_cast<uint8_t>(c) > 0xC0; }
const char* SkipSpaces(const char* t) {
  while (IsSpace(*t)) ++t;
  return t;
}

// A caller's buffer of `size` bytes (always terminated, never written past
// its end) with the pieces field values are made of.
class Out : public CBoundedText {
 public:
  using CBoundedText::CBoundedText;
  // Stops at the terminator or after max characters, whichever comes first. The limit lets a
  // five-byte date separator that fills its array, and so has no terminator, be written.
  void Text(const char* t, size_t max = SIZE_MAX) {
    for (size_t i = 0; i < max && t[i]; ++i) Put(t[i]);
  }
  void Number(unsigned n) {
    char digits[12];
    std::snprintf(digits, sizeof digits, "%u", n);
    Text(digits);
  }
  // Six bytes hold the longest result, 65535, plus the terminator that writeValue leaves to its
  // caller.
  void Value(uint16_t v, bool pad) {
    char digits[6];
    *writeValue(v, digits, pad) = '\0';
    Text(digits);
  }
};

// An empty currency must not match: strncmp over zero characters reports equality everywhere, and
// picture2DoubleFormat would then advance by nothing and loop forever.
bool IsCurrencyAt(const char* at, const char* currency) {
  const size_t n = std::strlen(currency);
  return n > 0 && std::strncmp(at, currency, n) == 0;
}

}  // namespace

// ---- Format records

LongFormat LongFormat::Read(const uint8_t* p) { return {DecodeFixed16(p), p[2]}; }
// The size goes out low byte first, matching DecodeFixed16 in Read.
std::array<uint8_t, LongFormat::kBytes> LongFormat::Bytes() const {
  return {static_cast<uint8_t>(size), static_cast<uint8_t>(size >> 8), flags};
}

DoubleFormat DoubleFormat::Read(const uint8_t* p) { return {DecodeFixed16(p), p[2], p[3], p[4]}; }
std::array<uint8_t, DoubleFormat::kBytes> DoubleFormat::Bytes() const {
  return {static_cast<uint8_t>(size), static_cast<uint8_t>(size >> 8), flags, width, decimals};
}

// Layout: size in bytes 0 and 1, flags in 2, element order in 3 to 5, the two separators at 7 and
// 12. Byte 6 is skipped here and written as zero by Bytes, so both must keep the same offsets.
DateFormat DateFormat::Read(const uint8_t* p) {
  DateFormat f;
  f.size = DecodeFixed16(p);
  f.flags = p[2];
  for (int i = 0; i < 3; ++i) f.order[i] = p[3 + i];
  std::memcpy(f.separator[0], p + 7, 5);
  std::memcpy(f.separator[1], p + 12, 5);
  return f;
}
std::array<uint8_t, DateFormat::kBytes> DateFormat::Bytes() const {
  std::array<uint8_t, kBytes> b{};
  b[0] = static_cast<uint8_t>(size);
  b[1] = static_cast<uint8_t>(size >> 8);
  b[2] = flags;
  for (int i = 0; i < 3; ++i) b[3 + i] = order[i];
  std::memcpy(b.data() + 7, separator[0], 5);
  std::memcpy(b.data() + 12, separator[1], 5);
  return b;
}

TimeFormat TimeFormat::Read(const uint8_t* p) { return {DecodeFixed16(p), p[2]}; }
std::array<uint8_t, TimeFormat::kBytes> TimeFormat::Bytes() const {
  return {static_cast<uint8_t>(size), static_cast<uint8_t>(size >> 8), flags};
}

// ---- Digits

char* writeValue(uint16_t value, char* out, bool pad) {
  // Digits are gathered lowest first and then copied out backwards; five are enough for 65535. The
  // loop body runs once even for zero, which gives "0".
  char digits[5];
  int n = 0;
  do {
    digits[n++] = static_cast<char>('0' + value % 10);
    value /= 10;
  } while (value);
  // Padding goes to two digits at most: 7 becomes "07", while 12 and 1985 stay as they are.
  if (pad && n == 1) *out++ = '0';
  while (n) *out++ = digits[--n];
  // Returns the position after the last digit and writes no terminator, so callers can go on from
  // there.
  return out;
}

// Without a digit at the start the value is 0 and the returned pointer equals text, so a caller
// sees a missing number as zero. Larger numbers wrap at 16 bits.
const char* readValue(uint16_t* value, const char* text) {
  uint16_t v = 0;
  while (IsDigit(*text)) v = static_cast<uint16_t>(v * 10 + (*text++ - '0'));
  *value = v;
  return text;
}

// Writes at most size characters without a terminator and returns the end, so a caller must keep
// one more byte for it. The work buffer is wide enough: 4294967295 takes ten digits and three
// separators.
char* AddSep(char* out, size_t size, uint32_t value, char separator) {
  char reversed[16];
  int n = 0, digits = 0;
  do {
    // Digits come lowest first, so the separator is put in just before the fourth, seventh and
    // tenth digit. For 1234 it follows 4, 3 and 2 and precedes 1, giving "1,234" once reversed. A
    // zero separator turns grouping off.
    if (digits && digits % 3 == 0 && separator) reversed[n++] = separator;
    reversed[n++] = static_cast<char>('0' + value % 10);
    ++digits;
    value /= 10;
  } while (value);
  size_t at = 0;
  while (n && at < size) out[at++] = reversed[--n];
  return out + at;
}

// ---- Integers

void picture2LongFormat(const LanguageInfo& lang, const char* picture, LongFormat* format) {
  format->size = LongFormat::kBytes;
  format->flags = 0;
  // The position of a character does not matter, and unknown characters are ignored. An empty
  // picture still yields a valid record, one with no flags.
  for (const char* p = picture; *p; ++p) {
    if (*p == '(' || *p == ')') format->flags |= 0x01;
    if (*p == lang.Thousands()) format->flags |= 0x02;
  }
}

void longFormat2Picture(const LanguageInfo& lang, const LongFormat& format, char* out, size_t size) {
  Out o(out, size);
  // A size of zero marks an absent format, whose picture is the empty text.
  if (format.size == 0) return;
  if (format.flags & 0x01) o.Put('(');
  if (format.flags & 0x02) o.Put(lang.Thousands());
  if (format.flags & 0x01) o.Put(')');
}

// Reads up to the first character that cannot belong to the number. "(1,234)" sets negative at the
// parenthesis, passes over the comma and gives -1234. Text without digits gives 0.
int32_t parseLongField(const LanguageInfo& lang, const void*, const char* text) {
  const char* t = SkipSpaces(text);
  bool negative = false, digit = false;
  uint32_t value = 0;
  for (; *t; ++t) {
    const char c = *t;
    // An opening parenthesis or minus counts before the first digit, a closing parenthesis after
    // one; elsewhere they end the number.
    if ((c == '(' || c == '-') && !digit) {
      negative = true;
    } else if (c == ')' && digit) {
      negative = true;
    } else if (IsDigit(c)) {
      value = value * 10 + static_cast<uint32_t>(c - '0');
      digit = true;
    } else if (c != lang.Thousands() && c != '+') {
      break;
    }
  }
  // Negating as unsigned keeps -2147483648 well defined, since its magnitude does not fit an
  // int32_t.
  return static_cast<int32_t>(negative ? 0u - value : value);
}

// A null format or one of size zero selects the language's first default. The record is copied,
// but the language is kept by pointer and must outlive the field.
void FieldLong::Construct(const LanguageInfo& lang, const uint8_t* format) {
  m_lang = &lang;
  m_format = LongFormat::Read(format && DecodeFixed16(format) ? format : lang.DefaultLong(0));
}

void FieldLong::Display(int32_t value, char* out, size_t size) const {
  Out o(out, size);
  const bool negative = value < 0;
  const bool parentheses = m_format.flags & 0x01;
  if (negative) {
    // Parentheses take precedence over a minus sign, here and after the digits, so a negative
    // value never gets both.
    if (parentheses) o.Put('(');
    else if (!m_lang->MinusAfter()) o.Put('-');
  }
  // The magnitude is taken unsigned because the lowest int32_t has no positive counterpart.
  const uint32_t magnitude = negative ? 0u - static_cast<uint32_t>(value) : static_cast<uint32_t>(value);
  char digits[16];
  *AddSep(digits, sizeof digits - 1, magnitude, (m_format.flags & 0x02) ? m_lang->Thousands() : 0) = '\0';
  o.Text(digits);
  if (negative) {
    if (parentheses) o.Put(')');
    else if (m_lang->MinusAfter()) o.Put('-');
  }
}

// ---- Decimals

void picture2DoubleFormat(const LanguageInfo& lang, const char* picture, DoubleFormat* format) {
  char currency[5];
  lang.Currency(currency);
  format->size = DoubleFormat::kBytes;
  format->flags = 0;
  format->width = 0;
  // 127 stands for no digits after the decimal separator. The cap below turns it into 17, which
  // Display and doubleFormat2Picture read as an unspecified number of decimals.
  uint8_t decimals = 127;
  bool afterSeparator = false;
  const char* p = picture;
  while (*p) {
    if (IsDigit(*p)) {
      // The marker value is cleared before the digits are added. "10.2" gives width 10 and
      // decimals 2, and "10.0" gives an explicit 0 decimals, which differs from "10.".
      if (afterSeparator) decimals = 0;
      for (; IsDigit(*p); ++p) {
        uint8_t& into = afterSeparator ? decimals : format->width;
        into = static_cast<uint8_t>(into * 10 + (*p - '0'));
      }
      continue;
    }
    if (*p == '(' || *p == ')') {
      format->flags |= 0x08;
    } else if (*p == lang.Thousands()) {
      format->flags |= 0x04;
    } else if (*p == lang.Decimal()) {
      afterSeparator = true;
    } else if (IsCurrencyAt(p, currency)) {
      // The currency may be several characters long, so the whole of it is skipped; otherwise an
      // 'e' or '%' inside it would set a flag.
      format->flags |= 0x10;
      p += std::strlen(currency);
      continue;
    } else if (*p == 'e' || *p == 'E') {
      format->flags |= 0x01;
    } else if (*p == '%') {
      format->flags |= 0x02;
    }
    ++p;
  }
  if (format->width > 17) format->width = 17;
  format->decimals = decimals > 17 ? 17 : decimals;
}

void doubleFormat2Picture(const LanguageInfo& lang, const DoubleFormat& format, char* out, size_t size) {
  Out o(out, size);
  if (format.size == 0) return;
  char currency[5];
  lang.Currency(currency);
  if (format.flags & 0x08) o.Put('(');
  if (format.flags & 0x10) o.Text(currency);
  if (format.width) o.Number(format.width);
  if (format.flags & 0x04) o.Put(lang.Thousands());
  // The decimal separator is written even without decimals, as it parts width from decimals when
  // the picture is read back. Flags 0x0C, width 10 and decimals 2 give "(10,.2)" where the
  // separators are a comma and a point.
  o.Put(lang.Decimal());
  if (format.decimals < 17) o.Number(format.decimals);
  if (format.flags & 0x01) o.Put('e');
  if (format.flags & 0x08) o.Put(')');
  if (format.flags & 0x02) o.Put('%');
}

// Unlike parseLongField, this passes over characters it does not know instead of stopping. The
// fraction and exponent flags tell what the next run of digits means and are cleared once that run
// is read.
void parseDoubleField(const LanguageInfo& lang, const void*, const char* text, double* value) {
  bool negative = false, fraction = false, exponent = false, exponentNegative = false, percent = false;
  bool digit = false;
  uint16_t power = 0;
  double v = 0;
  for (const char* t = text; *t;) {
    if (IsDigit(*t)) {
      if (exponent) {
        for (; IsDigit(*t); ++t) power = static_cast<uint16_t>(power * 10 + (*t - '0'));
        exponent = false;
      } else if (fraction) {
        // Each digit weighs a tenth of the one before: "25" adds 2 * 0.1 and 5 * 0.01.
        double scale = 0.1;
        for (; IsDigit(*t); ++t, scale /= 10) v += (*t - '0') * scale;
        fraction = false;
      } else {
        for (; IsDigit(*t); ++t) v = v * 10 + (*t - '0');
      }
      digit = true;
      continue;
    }
    const char c = *t++;
    if (c == lang.Decimal()) {
      fraction = true;
    } else if (c == lang.Thousands()) {
    } else if ((c == '(' && !digit) || (c == ')' && digit)) {
      negative = true;
    } else if (c == '-') {
      // After an 'e' the minus belongs to the exponent, so "2e-3" is 0.002 and not a negative
      // number.
      if (exponent) exponentNegative = true;
      else if (!digit) negative = true;
    } else if (c == 'e' || c == 'E') {
      exponent = true;
    } else if (c == '%') {
      percent = true;
    }
  }
  int e = static_cast<int16_t>(power);
  if (exponentNegative) e = -e;
  // The range keeps pow finite and above zero. An exponent outside it leaves the value unscaled.
  if (e != 0 && e >= -307 && e <= 308) v *= std::pow(10.0, e);
  // Display multiplies by 100 for a percent format, so "12.5%" has to come back as 0.125.
  if (percent) v /= 100;
  *value = negative ? -v : v;
}

// Expects a number as printf writes it and rewrites it in place. With '.' as thousands and ',' as
// decimal, "1234.5" becomes "1.234,5".
void AddThousands(char* text, size_t size, char thousands, char decimal) {
  if (size == 0) return;
  // Works from a copy because the text grows as it is written and would overrun characters not yet
  // read.
  const std::vector<char> copy(text, text + std::strlen(text) + 1);
  size_t first = 0;
  while (copy[first] && !IsDigit(copy[first])) ++first;
  // Text without digits, such as "inf" or "nan", stays unchanged.
  if (!copy[first]) return;
  size_t count = 0;
  while (IsDigit(copy[first + count])) ++count;
  Out o(text, size);
  for (size_t i = 0; i < first; ++i) o.Put(copy[i]);
  for (size_t i = 0; i < count; ++i) {
    o.Put(copy[first + i]);
    // A separator follows a digit when the whole digits still to come are a nonzero multiple of
    // three.
    const size_t after = count - i - 1;
    if (after > 0 && after % 3 == 0) o.Put(thousands);
  }
  bool point = false;
  for (size_t i = first + count; copy[i]; ++i) {
    const bool replace = !point && copy[i] == '.';
    point |= replace;
    o.Put(replace ? decimal : copy[i]);
  }
}

void FieldDouble::Construct(const LanguageInfo& lang, const uint8_t* format) {
  m_lang = &lang;
  m_format = DoubleFormat::Read(format && DecodeFixed16(format) ? format : lang.DefaultDouble(0));
}

void FieldDouble::Display(double value, char* out, size_t size) const {
  Out o(out, size);
  const uint8_t flags = m_format.flags;
  char currency[5];
  m_lang->Currency(currency);
  const bool negative = value < 0;
  // From here on the sign is written separately, so the printed number is never negative and
  // AddThousands need not deal with a minus.
  if (negative) value = -value;
  if (flags & 0x02) value *= 100;
  if ((flags & 0x10) && !m_lang->CurrencyAfter()) o.Text(currency);
  if (negative) {
    if (flags & 0x08) o.Put('(');
    else if (!m_lang->MinusAfter()) o.Put('-');
  }
  // The print format: width and decimals of at most 17, so the widest text
  // (1e308 in full with 16 decimals) stays far inside the buffer.
  char print[16];
  Out p(print, sizeof print);
  p.Put('%');
  // Capped again because Read takes the bytes as they are, and they need not come from
  // picture2DoubleFormat.
  if (m_format.width) p.Number(m_format.width < 17 ? m_format.width : 17);
  // Width 10 and decimals 2 give "%10.2f". Zero decimals leave a bare point, which printf takes as
  // precision 0, while 17 leaves the precision out and printf uses its default of six.
  if (m_format.decimals < 17) {
    p.Put('.');
    if (m_format.decimals) p.Number(m_format.decimals);
  }
  p.Put((flags & 0x01) ? 'e' : 'f');
  char number[512];
  std::snprintf(number, sizeof number, print, value);
  // With separators the number may grow by a third.
  char grouped[768];
  std::snprintf(grouped, sizeof grouped, "%s", number);
  if (flags & 0x04) AddThousands(grouped, sizeof grouped, m_lang->Thousands(), m_lang->Decimal());
  o.Text(grouped);
  if (negative) {
    if (flags & 0x08) o.Put(')');
    else if (m_lang->MinusAfter()) o.Put('-');
  }
  if ((flags & 0x10) && m_lang->CurrencyAfter()) o.Text(currency);
  if (flags & 0x02) o.Put('%');
}

// ---- Dates

void picture2DateFormat(const char* picture, DateFormat* format) {
  *format = DateFormat{};
  const char* p = picture;
  int place = 0;
  auto isElement = [](char c) { return c == 'd' || c == 'D' || c == 'm' || c == 'M' || c == 'y' || c == 'Y'; };
  // Takes up to three elements in the order they appear. "dd.mm.yyyy" gives order 2, 1, 3 and
  // flags 0x63: 0x20 for the padded day, 0x03 for the padded numeric month, 0x40 for the full
  // year.
  while (*p && place < 3) {
    const char c = *p;
    if (c == 'd' || c == 'D') {
      format->order[place] = 2;
      ++p;
      if (*p == 'd' || *p == 'D') {
        format->flags |= 0x20;
        ++p;
      }
    } else if (c == 'm' || c == 'M') {
      format->order[place] = 1;
      ++p;
      // The case of the first two letters decides: "MM" asks for a name all in capitals (0x10),
      // "Mm" for a capital first letter (0x08). Numeric months ignore both flags.
      if (c == 'M') format->flags |= *p == 'M' ? 0x10 : 0x08;
      int more = 0;
      for (; *p == 'm' || *p == 'M'; ++p) ++more;
      // One letter means a plain number, two a padded number, three a short name, and four or more
      // the long name, which has neither 0x01 nor 0x04.
      if (more == 0) format->flags |= 0x01;
      else if (more == 1) format->flags |= 0x01 | 0x02;
      else if (more == 2) format->flags |= 0x04;
    } else if (c == 'y' || c == 'Y') {
      format->order[place] = 3;
      int letters = 0;
      for (; *p == 'y' || *p == 'Y'; ++p) ++letters;
      if (letters > 2) format->flags |= 0x40;
    } else {
      // Characters before the first element, or beyond a separator's five, are dropped without
      // using up a place.
      ++p;
      continue;
    }
    // There are just two separators, so text after the third element is not kept.
    if (place < 2) {
      for (int i = 0; i < 5 && *p && !isElement(*p); ++i) format->separator[place][i] = *p++;
    }
    ++place;
  }
  // A picture without a day, month or year letter gets no size and so counts as no format.
  if (place > 0) format->size = DateFormat::kBytes;
}

void dateFormat2Picture(const DateFormat& format, char* out, size_t size) {
  Out o(out, size);
  if (format.size == 0) return;
  const uint8_t f = format.flags;
  for (int place = 0; place < 3; ++place) {
    switch (format.order[place]) {
      case 1:
        if (f & 0x01) {
          o.Text((f & 0x02) ? "mm" : "m");
        } else {
          const char rest = (f & 0x10) ? 'M' : 'm';
          o.Put((f & 0x18) ? 'M' : 'm');
          // With the letter already written this makes three letters for a short name and four for
          // a long one, the counts picture2DateFormat tells apart.
          for (int i = 0; i < ((f & 0x04) ? 2 : 3); ++i) o.Put(rest);
        }
        break;
      case 2:
        o.Text((f & 0x20) ? "dd" : "d");
        break;
      case 3:
        o.Text((f & 0x40) ? "yyyy" : "yy");
        break;
      default:
        break;
    }
    if (place < 2) o.Text(format.separator[place], 5);
  }
}

bool parseDateField(const LanguageInfo& lang, const char* text, const DateFormat& format, uint32_t* value) {
  *value = 0;
  if (format.size == 0) return false;
  const char* t = SkipSpaces(text);
  uint16_t day = 0, month = 0, year = 0;
  // Text that ends early is accepted, and the elements not reached stay 0.
  for (int place = 0; place < 3 && *t; ++place) {
    uint16_t v = 0;
    switch (format.order[place]) {
      case 1:
        if (format.flags & 0x01) {
          t = readValue(&v, t);
          if (v > 12) return false;
        } else {
          char name[21] = {};
          size_t n = 0;
          // A long name is read to its end but stored only up to 20 letters, which leaves the
          // terminator in place.
          for (; IsDateLetter(*t); ++t)
            if (n < 20) name[n++] = *t;
          v = lang.month2Num(name);
        }
        month = v;
        break;
      case 2:
        t = readValue(&v, t);
        if (v > 31) return false;
        day = v;
        break;
      case 3:
        t = readValue(&v, t);
        // A year of 0, which is also what readValue gives when no digit is there, fails the parse.
        // Years below 100 belong to the 1900s: 85 becomes 1985.
        if (v == 0) return false;
        year = v < 100 ? static_cast<uint16_t>(v + 1900) : v;
        break;
      default:
        return false;
    }
    if (place < 2 && *t) {
      // The separator may fill all five bytes without a terminator, so its length is bounded. An
      // empty one matches anything.
      const size_t n = strnlen(format.separator[place], 5);
      if (std::strncmp(t, format.separator[place], n) != 0) return false;
      t += n;
    }
    while (*t && !IsDigit(*t) && !IsDateLetter(*t)) ++t;
  }
  *value = uint32_t{year} << 16 | uint32_t{static_cast<uint16_t>(month % 13)} << 8 | (day & 0x1F);
  // Year, month and day sit in descending bytes, so 12 May 1985 is 0x07C1050C and later dates
  // compare greater.
  return true;
}

// A given format that fails, or has size zero, falls through to the language's defaults. Their
// list ends at the first record of size zero or after 20, and 0 means that nothing matched.
uint32_t parseDateField(const LanguageInfo& lang, const uint8_t* format, const char* text) {
  uint32_t value = 0;
  if (format && parseDateField(lang, text, DateFormat::Read(format), &value)) return value;
  for (int i = 0; i < 20; ++i) {
    const DateFormat f = DateFormat::Read(lang.DefaultDate(i));
    if (f.size == 0) break;
    if (parseDateField(lang, text, f, &value)) return value;
  }
  return 0;
}

void FieldDate::Construct(const LanguageInfo& lang, const uint8_t* format) {
  m_lang = &lang;
  m_format = DateFormat::Read(format && DecodeFixed16(format) ? format : lang.DefaultDate(0));
}

void FieldDate::Display(int32_t stored, char* out, size_t size) const {
  Out o(out, size);
  // Even the language's default can lack a size; the field then shows as empty text.
  if (m_format.size == 0) return;
  const uint32_t value = static_cast<uint32_t>(stored);
  // The year is masked to 15 bits, leaving out the sign bit of the stored integer.
  const uint16_t day = value & 0xFF, month = (value >> 8) & 0xFF, year = (value >> 16) & 0x7FFF;
  const uint8_t f = m_format.flags;
  for (int place = 0; place < 3; ++place) {
    switch (m_format.order[place]) {
      case 1:
        if (f & 0x01) {
          o.Value(month, f & 0x02);
        } else {
          char name[20];
          if (f & 0x04) m_lang->num2shortMonth(month, name, sizeof name);
          else m_lang->num2longMonth(month, name, sizeof name);
          if (f & 0x08) name[0] = static_cast<char>(m_lang->Upper(static_cast<uint8_t>(name[0])));
          else if (f & 0x10) m_lang->strupr(name);
          o.Text(name);
        }
        break;
      case 2:
        o.Value(day, f & 0x20);
        break;
      case 3:
        // Two-digit years are padded, so 2005 shows as "05".
        o.Value((f & 0x40) ? year : year % 100, true);
        break;
      default:
        break;
    }
    if (place < 2) o.Text(m_format.separator[place], 5);
  }
}

// ---- Times

void picture2TimeFormat(const LanguageInfo&, const char* picture, TimeFormat* format) {
  format->size = TimeFormat::kBytes;
  format->flags = 0;
  const char* p = picture;
  while (*p && *p != 'h' && *p != 'H') ++p;
  // A capital H selects the 24-hour clock, and a doubled letter pads the hour.
  if (*p) {
    if (*p == 'H') format->flags |= 0x02;
    ++p;
    if (*p == 'h' || *p == 'H') {
      format->flags |= 0x01;
      ++p;
    }
  }
  while (*p && *p != 'm' && *p != 'M') ++p;
  while (*p == 'm' || *p == 'M') ++p;
  while (*p && *p != 's' && *p != 'S') ++p;
  // Seconds count only after a minute letter: in "hh:ss" the search for minutes has already run to
  // the end, so the flag stays clear.
  if (*p) format->flags |= 0x04;
}

void timeFormat2Picture(const LanguageInfo& lang, const TimeFormat& format, char* out, size_t size) {
  Out o(out, size);
  if (format.size == 0) return;
  const char hour = (format.flags & 0x02) ? 'H' : 'h';
  o.Put(hour);
  if (format.flags & 0x01) o.Put(hour);
  o.Put(lang.HourMinute());
  o.Text("mm");
  if (format.flags & 0x04) {
    o.Put(lang.MinuteSecond());
    o.Text("ss");
  }
}

// The format is not consulted. Missing parts count as 0, and the result is the length of the text,
// which is zero just for empty text; the overload below takes it as success.
size_t parseTimeField(const LanguageInfo& lang, const char* text, const TimeFormat&, uint32_t* value) {
  *value = 0;
  const char* t = text;
  while (*t && !IsDigit(*t)) ++t;
  uint16_t hour = 0, minute = 0, second = 0;
  t = readValue(&hour, t);
  while (IsSpace(*t) || *t == lang.HourMinute()) ++t;
  t = readValue(&minute, t);
  while (IsSpace(*t) || *t == lang.MinuteSecond()) ++t;
  t = readValue(&second, t);
  t = SkipSpaces(t);
  if (*t) {
    char am[5], pm[5];
    lang.Am(am);
    lang.Pm(pm);
    // The rest of the text must equal the language's marker exactly. "1:30" with the afternoon
    // marker becomes 13:30, 12 in the afternoon stays 12, and 12 with the morning marker becomes
    // 0.
    if (hour < 12 && std::strcmp(t, pm) == 0) hour = static_cast<uint16_t>(hour + 12);
    else if (hour == 12 && std::strcmp(t, am) == 0) hour = 0;
  }
  *value = uint32_t{static_cast<uint16_t>(hour % 24)} << 16 | uint32_t{static_cast<uint16_t>(minute % 60)} << 8 |
           (second % 60);
  // Hour, minute and second take a byte each, so 13:30:00 is 0x0D1E00. The remainders keep each
  // part in range, with hour 24 becoming 0.
  return std::strlen(text);
}

// The result 0 stands both for midnight and for text that gave no time.
uint32_t parseTimeField(const LanguageInfo& lang, const uint8_t* format, const char* text) {
  uint32_t value = 0;
  if (format && parseTimeField(lang, text, TimeFormat::Read(format), &value)) return value;
  for (int i = 0; i < 20; ++i) {
    const TimeFormat f = TimeFormat::Read(lang.DefaultTime(i));
    if (f.size == 0) break;
    if (parseTimeField(lang, text, f, &value)) return value;
  }
  return 0;
}

void FieldTime::Construct(const LanguageInfo& lang, const uint8_t* format) {
  m_lang = &lang;
  m_format = TimeFormat::Read(format && DecodeFixed16(format) ? format : lang.DefaultTime(0));
}

void FieldTime::Display(int32_t stored, char* out, size_t size) const {
  Out o(out, size);
  if (m_format.size == 0) return;
  const uint32_t value = static_cast<uint32_t>(stored);
  uint16_t hour = (value >> 16) & 0xFF;
  const uint16_t minute = (value >> 8) & 0xFF, second = value & 0xFF;
  const bool twelve = !(m_format.flags & 0x02);
  // Taken before the hour is changed below, since 13 turns into 1 and would lose its day half.
  const bool pm = hour >= 12;
  if (twelve) {
    // On the 12-hour clock 0 shows as 12 with the morning marker, 12 stays 12 with the afternoon
    // one, and 13 shows as 1.
    if (hour > 12) hour = static_cast<uint16_t>(hour - 12);
    if (!pm && hour == 0) hour = 12;
  }
  o.Value(hour, m_format.flags & 0x01);
  o.Put(m_lang->HourMinute());
  o.Value(minute, true);
  if (m_format.flags & 0x04) {
    o.Put(m_lang->MinuteSecond());
    o.Value(second, true);
  }
  if (twelve) {
    char text[5];
    if (pm) m_lang->Pm(text);
    else m_lang->Am(text);
    o.Put(' ');
    o.Text(text);
  }
}

}  // namespace v3
