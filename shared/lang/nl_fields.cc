// Values of typed fields in English (United States): parsing numbers, dates
// and times out of text, their pictures (display formats) and rendering.
// The flags of the render and picture entry points choose the picture.
#include <charconv>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <string>

#include "shared/lang/nl_cp1252.h"

NL_EXPORT NL_ParseDate_t NL_ParseDate;
NL_EXPORT NL_ParseTime_t NL_ParseTime;
NL_EXPORT NL_ParseLong_t NL_ParseLong;
NL_EXPORT NL_ParseDouble_t NL_ParseDouble;
NL_EXPORT NL_ParseUser_t NL_ParseUser;
NL_EXPORT NL_GetDatePictureString_t NL_GetDatePictureString;
NL_EXPORT NL_GetTimePictureString_t NL_GetTimePictureString;
NL_EXPORT NL_GetLongPictureString_t NL_GetLongPictureString;
NL_EXPORT NL_GetDoublePictureString_t NL_GetDoublePictureString;
NL_EXPORT NL_GetUserPictureString_t NL_GetUserPictureString;
NL_EXPORT NL_RenderDate_t NL_RenderDate;
NL_EXPORT NL_RenderTime_t NL_RenderTime;
NL_EXPORT NL_RenderLong_t NL_RenderLong;
NL_EXPORT NL_RenderDouble_t NL_RenderDouble;
NL_EXPORT NL_RenderUser_t NL_RenderUser;

namespace {

const char* const kMonths[] = {"january", "february", "march",     "april",   "may",      "june",
                               "july",    "august",   "september", "october", "november", "december"};

const char* const kDatePictures[] = {"M/d/yyyy", "MM/dd/yyyy", "MMMM d, yyyy", "MMM d, yyyy",
                                     "yyyy-MM-dd"};
const char* const kTimePictures[] = {"h:mm:ss tt", "HH:mm:ss", "h:mm tt", "HH:mm"};
const char* const kLongPictures[] = {"#,##0", "0"};
const char* const kDoublePictures[] = {"#,##0.00", "0.##########", "0.00E+00"};
constexpr int32_t kSampleLong = 1234567;
constexpr double kSampleDouble = 1234.5678;

template <size_t N>
int16_t Picture(const char* const (&pictures)[N], uint16_t index, char* buffer, uint16_t size) {
  if (buffer == nullptr || size == 0) return 0;
  const char* text = index < N ? pictures[index] : "";
  snprintf(buffer, size, "%s", text);
  return static_cast<int16_t>(strlen(buffer));
}

int16_t Output(const std::string& text, char* buffer, uint16_t size) {
  if (buffer == nullptr || size == 0) return 0;
  snprintf(buffer, size, "%s", text.c_str());
  return static_cast<int16_t>(strlen(buffer));
}

// A cursor over the text being parsed.
struct Scan {
  const char* text;
  uint16_t length;
  uint16_t pos;

  bool End() const { return pos >= length || text[pos] == 0; }
  uint8_t Peek(uint16_t ahead = 0) const {
    return pos + ahead < length ? static_cast<uint8_t>(text[pos + ahead]) : 0;
  }
  void SkipBlanks() {
    while (!End() && nl::IsBlank(Peek())) ++pos;
  }
  // Up to `maxDigits` digits; false when there is none.
  bool Number(uint32_t* value, unsigned* digits, unsigned maxDigits = 9) {
    uint32_t v = 0;
    unsigned n = 0;
    while (!End() && nl::IsDigit(Peek()) && n < maxDigits) {
      v = v * 10 + (Peek() - '0');
      ++pos;
      ++n;
    }
    *value = v;
    if (digits) *digits = n;
    return n > 0;
  }
  unsigned Word() {  // letters from here
    unsigned n = 0;
    while (pos + n < length && nl::IsLetter(static_cast<uint8_t>(text[pos + n]))) ++n;
    return n;
  }
};

bool Leap(uint32_t year) { return (year % 4 == 0 && year % 100 != 0) || year % 400 == 0; }

uint32_t DaysIn(uint32_t month, uint32_t year) {
  static const uint8_t days[] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
  return month == 2 && Leap(year) ? 29 : days[month - 1];
}

bool ValidDate(uint32_t month, uint32_t day, uint32_t year) {
  return month >= 1 && month <= 12 && year >= 1 && year <= 9999 && day >= 1 &&
         day <= DaysIn(month, year);
}

// Two-digit years: 00-49 are 2000-2049, 50-99 are 1950-1999.
uint32_t FullYear(uint32_t year, unsigned digits) {
  if (digits > 2) return year;
  return year < 50 ? 2000 + year : 1900 + year;
}

// A month name (in full or its first three letters, any case, with an
// optional period) at the cursor: 1-12, or 0.
uint32_t MonthName(Scan& s) {
  const unsigned n = s.Word();
  if (n < 3) return 0;
  for (uint32_t m = 0; m < 12; ++m) {
    const bool full = nl::EqualsIgnoreCase(s.text + s.pos, n, kMonths[m]);
    bool shortForm = false;
    if (n == 3) {
      char abbreviation[4] = {kMonths[m][0], kMonths[m][1], kMonths[m][2], 0};
      shortForm = nl::EqualsIgnoreCase(s.text + s.pos, n, abbreviation);
    }
    if (full || shortForm) {
      s.pos = static_cast<uint16_t>(s.pos + n);
      if (shortForm && !s.End() && s.Peek() == '.') ++s.pos;
      return m + 1;
    }
  }
  return 0;
}

bool Separator(uint8_t c) { return c == '/' || c == '-' || c == '.'; }

// One date at the cursor: numeric (M/D/Y, or Y-M-D with a four-digit year
// first) or with a month name (July 4, 1996 / 4 July 1996).
bool DateAt(Scan& s, uint32_t* month, uint32_t* day, uint32_t* year) {
  uint32_t a, b, c;
  unsigned da, db, dc;
  Scan t = s;
  if (const uint32_t m = MonthName(t)) {
    t.SkipBlanks();
    if (!t.Number(day, &db, 2)) return false;
    if (!t.End() && t.Peek() == ',') ++t.pos;
    t.SkipBlanks();
    if (!t.Number(year, &dc, 4)) return false;
    *month = m;
    *year = FullYear(*year, dc);
    s = t;
    return true;
  }
  if (!t.Number(&a, &da, 4)) return false;
  Scan named = t;
  named.SkipBlanks();
  if (da <= 2 && named.Peek() != 0 && nl::IsLetter(named.Peek())) {
    const uint32_t m = MonthName(named);
    if (!m) return false;
    if (!named.End() && named.Peek() == ',') ++named.pos;
    named.SkipBlanks();
    if (!named.Number(year, &dc, 4)) return false;
    *month = m;
    *day = a;
    *year = FullYear(*year, dc);
    s = named;
    return true;
  }
  if (t.End() || !Separator(t.Peek())) return false;
  const uint8_t sep = t.Peek();
  ++t.pos;
  if (!t.Number(&b, &db, 2)) return false;
  if (t.End() || t.Peek() != sep) return false;
  ++t.pos;
  if (!t.Number(&c, &dc, 4)) return false;
  if (da == 4) {
    *year = a;
    *month = b;
    *day = c;
  } else {
    if (da > 2) return false;
    *month = a;
    *day = b;
    *year = FullYear(c, dc);
  }
  s = t;
  return true;
}

// Skips to the first character that may start a value of the kind.
template <typename Starts>
void SkipTo(Scan& s, Starts starts) {
  while (!s.End() && !starts(s)) ++s.pos;
}

bool StartsNumber(const Scan& s) {
  const uint8_t c = s.Peek();
  if (nl::IsDigit(c)) return true;
  if ((c == '-' || c == '+') && nl::IsDigit(s.Peek(1))) return true;
  if ((c == '-' || c == '+') && s.Peek(1) == '.' && nl::IsDigit(s.Peek(2))) return true;
  return c == '.' && nl::IsDigit(s.Peek(1));
}

// Sign, digits (with ',' between groups of three) and, when allowed, a
// fraction and an exponent; the digits as plain text.
bool NumberText(Scan& s, bool real, std::string* out, uint16_t* decimals) {
  std::string digits;
  if (s.Peek() == '-' || s.Peek() == '+') {
    if (s.Peek() == '-') digits += '-';
    ++s.pos;
  }
  bool any = false;
  while (!s.End()) {
    const uint8_t c = s.Peek();
    if (nl::IsDigit(c)) {
      digits += static_cast<char>(c);
      any = true;
      ++s.pos;
    } else if (c == ',' && any && nl::IsDigit(s.Peek(1)) && nl::IsDigit(s.Peek(2)) &&
               nl::IsDigit(s.Peek(3)) && !nl::IsDigit(s.Peek(4))) {
      ++s.pos;
    } else {
      break;
    }
  }
  uint16_t places = 0;
  if (real && s.Peek() == '.' && nl::IsDigit(s.Peek(1))) {
    digits += '.';
    ++s.pos;
    while (!s.End() && nl::IsDigit(s.Peek())) {
      digits += static_cast<char>(s.Peek());
      ++s.pos;
      ++places;
      any = true;
    }
  }
  if (real && any && (s.Peek() == 'e' || s.Peek() == 'E')) {
    uint16_t ahead = 1;
    if (s.Peek(1) == '-' || s.Peek(1) == '+') ahead = 2;
    if (nl::IsDigit(s.Peek(ahead))) {
      digits += 'e';
      if (ahead == 2) digits += static_cast<char>(s.Peek(1));
      s.pos = static_cast<uint16_t>(s.pos + ahead);
      while (!s.End() && nl::IsDigit(s.Peek())) {
        digits += static_cast<char>(s.Peek());
        ++s.pos;
      }
    }
  }
  *out = digits;
  if (decimals) *decimals = places;
  return any;
}

std::string Grouped(uint64_t magnitude) {
  std::string digits = std::to_string(magnitude);
  std::string out;
  for (size_t i = 0; i < digits.size(); ++i) {
    if (i > 0 && (digits.size() - i) % 3 == 0) out += ',';
    out += digits[i];
  }
  return out;
}

std::string Fixed(double value, int places) {
  char buf[400];
  auto r = std::to_chars(buf, buf + sizeof buf, value, std::chars_format::fixed, places);
  return r.ec == std::errc() ? std::string(buf, r.ptr) : std::string();
}

void Put(uint16_t* out, unsigned value) {
  if (out) *out = static_cast<uint16_t>(value);
}

}  // namespace

int16_t NL_ParseLong(const char* text, uint16_t length, uint16_t /*flags*/, int32_t* value,
                     uint16_t* skipped, uint16_t* valueLength) {
  Scan s{text ? text : "", text ? length : uint16_t{0}, 0};
  SkipTo(s, [](const Scan& x) {
    return nl::IsDigit(x.Peek()) || ((x.Peek() == '-' || x.Peek() == '+') && nl::IsDigit(x.Peek(1)));
  });
  Put(skipped, s.pos);
  const uint16_t start = s.pos;
  std::string digits;
  if (value) *value = 0;
  if (!NumberText(s, false, &digits, nullptr)) {
    Put(valueLength, 0);
    return 0;
  }
  Put(valueLength, s.pos - start);
  int64_t v = 0;
  auto r = std::from_chars(digits.data(), digits.data() + digits.size(), v);
  if (r.ec != std::errc() || v > INT32_MAX || v < INT32_MIN) {
    if (value) *value = digits[0] == '-' ? INT32_MIN : INT32_MAX;
    return 1;  // out of range
  }
  if (value) *value = static_cast<int32_t>(v);
  return 0;
}

int16_t NL_ParseDouble(const char* text, uint16_t length, uint16_t /*flags*/, double* value,
                       uint16_t* skipped, uint16_t* valueLength, uint16_t* decimals) {
  Scan s{text ? text : "", text ? length : uint16_t{0}, 0};
  SkipTo(s, StartsNumber);
  Put(skipped, s.pos);
  const uint16_t start = s.pos;
  std::string digits;
  uint16_t places = 0;
  if (value) *value = 0;
  Put(decimals, 0);
  if (!NumberText(s, true, &digits, &places)) {
    Put(valueLength, 0);
    return 0;
  }
  Put(valueLength, s.pos - start);
  Put(decimals, places);
  double v = 0;
  auto r = std::from_chars(digits.data(), digits.data() + digits.size(), v);
  if (value) *value = v;
  return r.ec == std::errc() && std::isfinite(v) ? 0 : 1;
}

int16_t NL_ParseDate(const char* text, uint16_t length, uint16_t /*flags*/, uint16_t* month,
                     uint16_t* day, uint16_t* year, uint16_t* skipped, uint16_t* valueLength) {
  Scan s{text ? text : "", text ? length : uint16_t{0}, 0};
  Put(month, 0);
  Put(day, 0);
  Put(year, 0);
  while (!s.End()) {
    Scan t = s;
    uint32_t m = 0, d = 0, y = 0;
    if (DateAt(t, &m, &d, &y)) {
      Put(skipped, s.pos);
      if (!ValidDate(m, d, y)) {
        Put(valueLength, 0);
        return 1;  // a date, but not one of the calendar
      }
      Put(month, m);
      Put(day, d);
      Put(year, y);
      Put(valueLength, t.pos - s.pos);
      return 0;
    }
    // Step over the whole word or number that did not start a date.
    const uint8_t c = s.Peek();
    if (nl::IsLetter(c) || nl::IsDigit(c)) {
      while (!s.End() && (nl::IsLetter(s.Peek()) || nl::IsDigit(s.Peek()))) ++s.pos;
    } else {
      ++s.pos;
    }
  }
  Put(skipped, s.pos);
  Put(valueLength, 0);
  return 0;
}

int16_t NL_ParseTime(const char* text, uint16_t length, uint16_t /*flags*/, uint16_t* hour,
                     uint16_t* minute, uint16_t* second, uint16_t* skipped,
                     uint16_t* valueLength) {
  Scan s{text ? text : "", text ? length : uint16_t{0}, 0};
  Put(hour, 0);
  Put(minute, 0);
  Put(second, 0);
  while (!s.End()) {
    if (!nl::IsDigit(s.Peek()) || (s.pos > 0 && nl::IsDigit(static_cast<uint8_t>(s.text[s.pos - 1])))) {
      ++s.pos;
      continue;
    }
    Scan t = s;
    uint32_t h = 0, m = 0, sec = 0;
    unsigned digits;
    t.Number(&h, &digits, 2);
    bool minutes = false;
    if (t.Peek() == ':' && nl::IsDigit(t.Peek(1))) {
      ++t.pos;
      t.Number(&m, &digits, 2);
      minutes = digits == 2;
      if (minutes && t.Peek() == ':' && nl::IsDigit(t.Peek(1))) {
        ++t.pos;
        t.Number(&sec, &digits, 2);
        if (digits != 2) minutes = false;
      }
    }
    // am / pm, a.m. / p.m., a / p
    Scan u = t;
    u.SkipBlanks();
    int half = 0;  // 1 am, 2 pm
    const uint8_t c = nl::Lower(u.Peek());
    if (c == 'a' || c == 'p') {
      uint16_t n = 1;
      if (u.Peek(1) == '.' && nl::Lower(u.Peek(2)) == 'm') n = u.Peek(3) == '.' ? 4 : 3;
      else if (nl::Lower(u.Peek(1)) == 'm') n = 2;
      if (!nl::IsLetter(u.Peek(n))) {
        half = c == 'a' ? 1 : 2;
        u.pos = static_cast<uint16_t>(u.pos + n);
        t = u;
      }
    }
    if (!minutes && !half) {
      s.pos = t.pos;
      continue;
    }
    Put(skipped, s.pos);
    if (half) {
      if (h < 1 || h > 12) {
        Put(valueLength, 0);
        return 1;
      }
      h = h % 12 + (half == 2 ? 12 : 0);
    }
    if (h > 23 || m > 59 || sec > 59) {
      Put(valueLength, 0);
      return 1;
    }
    Put(hour, h);
    Put(minute, m);
    Put(second, sec);
    Put(valueLength, t.pos - s.pos);
    return 0;
  }
  Put(skipped, s.pos);
  Put(valueLength, 0);
  return 0;
}

// This module defines no user types.
int16_t NL_ParseUser(NLUSERPROC /*callback*/, intptr_t /*user*/, uint16_t /*type*/,
                     const char* /*text*/, uint16_t /*length*/, uint16_t /*flags*/,
                     uint16_t* consumed) {
  Put(consumed, 0);
  return 0;
}

int16_t NL_GetDatePictureString(uint16_t flags, char* buffer, uint16_t size) {
  return Picture(kDatePictures, flags, buffer, size);
}

int16_t NL_GetTimePictureString(uint16_t flags, char* buffer, uint16_t size) {
  return Picture(kTimePictures, flags, buffer, size);
}

int16_t NL_GetLongPictureString(uint16_t flags, char* buffer, uint16_t size, int32_t* sample) {
  if (sample) *sample = kSampleLong;
  return Picture(kLongPictures, flags, buffer, size);
}

int16_t NL_GetDoublePictureString(uint16_t flags, char* buffer, uint16_t size, double* sample) {
  if (sample) *sample = kSampleDouble;
  return Picture(kDoublePictures, flags, buffer, size);
}

int16_t NL_GetUserPictureString(uint16_t /*type*/, uint16_t /*flags*/, char* buffer,
                                uint16_t size, void* /*sample*/, uint16_t /*sampleSize*/,
                                uint16_t* sampleLength) {
  if (sampleLength) *sampleLength = 0;
  return Output("", buffer, size);
}

int16_t NL_RenderDate(uint16_t month, uint16_t day, uint16_t year, uint16_t flags, char* buffer,
                      uint16_t size) {
  char text[64];
  const char* name = month >= 1 && month <= 12 ? kMonths[month - 1] : "";
  std::string full = name;
  if (!full.empty()) full[0] = static_cast<char>(full[0] - 32);
  switch (flags) {
    case 1:
      snprintf(text, sizeof text, "%02u/%02u/%04u", month, day, year);
      break;
    case 2:
      snprintf(text, sizeof text, "%s %u, %u", full.c_str(), day, year);
      break;
    case 3:
      snprintf(text, sizeof text, "%.3s %u, %u", full.c_str(), day, year);
      break;
    case 4:
      snprintf(text, sizeof text, "%04u-%02u-%02u", year, month, day);
      break;
    default:
      snprintf(text, sizeof text, "%u/%u/%u", month, day, year);
      break;
  }
  return Output(text, buffer, size);
}

int16_t NL_RenderTime(uint16_t hour, uint16_t minute, uint16_t second, uint16_t flags,
                      char* buffer, uint16_t size) {
  char text[64];
  const unsigned h12 = hour % 12 == 0 ? 12 : hour % 12;
  const char* half = hour < 12 ? "AM" : "PM";
  switch (flags) {
    case 1:
      snprintf(text, sizeof text, "%02u:%02u:%02u", hour, minute, second);
      break;
    case 2:
      snprintf(text, sizeof text, "%u:%02u %s", h12, minute, half);
      break;
    case 3:
      snprintf(text, sizeof text, "%02u:%02u", hour, minute);
      break;
    default:
      snprintf(text, sizeof text, "%u:%02u:%02u %s", h12, minute, second, half);
      break;
  }
  return Output(text, buffer, size);
}

int16_t NL_RenderLong(int32_t value, uint16_t flags, char* buffer, uint16_t size) {
  const uint64_t magnitude = value < 0 ? uint64_t{0} - static_cast<uint64_t>(int64_t{value})
                                       : static_cast<uint64_t>(value);
  std::string text = value < 0 ? "-" : "";
  text += flags == 1 ? std::to_string(magnitude) : Grouped(magnitude);
  return Output(text, buffer, size);
}

int16_t NL_RenderDouble(double value, uint16_t flags, char* buffer, uint16_t size) {
  if (!std::isfinite(value)) return Output(std::isnan(value) ? "NaN" : value < 0 ? "-Infinity" : "Infinity", buffer, size);
  std::string text;
  if (flags == 1) {
    char buf[64];
    auto r = std::to_chars(buf, buf + sizeof buf, value, std::chars_format::general, 15);
    text.assign(buf, r.ptr);
  } else if (flags == 2) {
    char buf[64];
    auto r = std::to_chars(buf, buf + sizeof buf, value, std::chars_format::scientific, 2);
    text.assign(buf, r.ptr);
    // Two exponent digits at least, with an upper-case E: 1.23E+03.
    const size_t e = text.find('e');
    if (e != std::string::npos) {
      std::string exponent = text.substr(e + 2);
      if (exponent.size() < 2) exponent = "0" + exponent;
      text = text.substr(0, e) + "E" + text[e + 1] + exponent;
    }
  } else {
    std::string fixed = Fixed(std::fabs(value), 2);
    const size_t point = fixed.find('.');
    std::string whole = fixed.substr(0, point);
    uint64_t w = 0;
    std::from_chars(whole.data(), whole.data() + whole.size(), w);
    const bool negative = value < 0 && fixed != "0.00";
    text = (negative ? "-" : "") + (whole.size() <= 18 ? Grouped(w) : whole) + fixed.substr(point);
  }
  return Output(text, buffer, size);
}

int16_t NL_RenderUser(uint16_t /*type*/, const void* /*data*/, uint16_t /*length*/,
                      uint16_t /*flags*/, char* buffer, uint16_t size) {
  return Output("", buffer, size);
}
