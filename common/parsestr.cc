/*
 * Reads numbers, delimiters and codes from a zero-terminated text. Both Flt conversions deal with
 * blanks, sign and prefix themselves and leave the magnitude to Digits, which works under a limit
 * they choose. ParseStr calls them and then moves m_psz, in GetULong to the reported end and in
 * GetInt by its own digit loop.
 */
#include "common/parsestr.h"

#include <cctype>
#include <cstring>

namespace {

bool IsSpace(char c) { return std::isspace(static_cast<unsigned char>(c)) != 0; }

int DigitValue(char c, int base) {
  int v;
  if (c >= '0' && c <= '9') {
    v = c - '0';
  } else if (c >= 'a' && c <= 'z') {
    v = c - 'a' + 10;
  } else if (c >= 'A' && c <= 'Z') {
    v = c - 'A' + 10;
  } else {
    return -1;
  }
  return v < base ? v : -1;
}

// The digits at p in the base, saturating at limit; answers the position
// after them (p when there are none).
const char* Digits(const char* p, int base, uint64_t limit, uint64_t* value, bool* over) {
  uint64_t v = 0;
  *over = false;
  int d;
  while ((d = DigitValue(*p, base)) >= 0) {
    // Once v passes the limit it stops growing, so 64 bits suffice: the largest result is
    // 0xFFFFFFFF * 16 + 15. Later digits are still stepped over, so the end lies after the whole
    // number.
    if (!*over) {
      v = v * static_cast<unsigned>(base) + static_cast<unsigned>(d);
      if (v > limit) *over = true;
    }
    ++p;
  }
  *value = v;
  return p;
}

}  // namespace

int32_t FltStrToLong(const char* text, const char** end) {
  const char* p = text;
  while (IsSpace(*p)) ++p;
  bool negative = false;
  if (*p == '+' || *p == '-') negative = *p++ == '-';
  uint64_t v;
  bool over;
  const char* after = Digits(p, 10, 0x80000000u, &v, &over);
  if (end) *end = after == p ? text : after;
  if (after == p) return 0;
  // A magnitude of 0x80000000 is answered directly, because no positive int32_t exists to negate.
  if (negative) return (over || v >= 0x80000000u) ? INT32_MIN : -static_cast<int32_t>(v);
  return (over || v > 0x7FFFFFFFu) ? INT32_MAX : static_cast<int32_t>(v);
}

uint32_t FltStrToULong(const char* text, const char** end, int base) {
  const char* p = text;
  while (IsSpace(*p)) ++p;
  bool negative = false;
  if (*p == '+' || *p == '-') negative = *p++ == '-';
  // The prefix counts when a hex digit follows; "0xg" gives 0 and ends at the x.
  if (base == 16 && p[0] == '0' && (p[1] == 'x' || p[1] == 'X') && DigitValue(p[2], 16) >= 0) {
    p += 2;
  }
  uint64_t v;
  bool over;
  const char* after = Digits(p, base, 0xFFFFFFFFu, &v, &over);
  if (end) *end = after == p ? text : after;
  if (after == p) return 0;
  if (over) return 0xFFFFFFFFu;
  const uint32_t value = static_cast<uint32_t>(v);
  return negative ? 0u - value : value;
}

void ParseStr::SkipSpaces() {
  while (FltIsBlank(*m_psz)) ++m_psz;
}

void ParseStr::SkipBackSpaces() {
  while (m_psz > m_pszStart && FltIsBlank(*m_psz)) --m_psz;
}

int16_t ParseStr::GetInt() {
  const int32_t value = FltStrToLong(m_psz, nullptr);
  while (*m_psz >= '0' && *m_psz <= '9') ++m_psz;
  SkipSpaces();
  // 70000 comes back as 4464.
  return static_cast<int16_t>(value);
}

uint32_t ParseStr::GetULong() {
  SkipSpaces();
  uint32_t value;
  const char* end;
  if (*m_psz == '$') {
    ++m_psz;
    value = FltStrToULong(m_psz, &end, 16);
  } else if (m_psz[0] == '0' && (m_psz[1] == 'x' || m_psz[1] == 'X')) {
    value = FltStrToULong(m_psz, &end, 16);
  } else {
    value = FltStrToULong(m_psz, &end, 10);
  }
  // end is const, so its offset moves the writable cursor.
  m_psz += end - m_psz;
  SkipSpaces();
  return value;
}

int ParseStr::bGetDelimiter(char delimiter) {
  // Testing before skipping lets a blank serve as the delimiter.
  if (*m_psz != delimiter) {
    SkipSpaces();
    if (*m_psz != delimiter) return 0;
  }
  if (delimiter == '\0') return 0;  // the terminator is never stepped over
  ++m_psz;
  SkipSpaces();
  return 1;
}

int ParseStr::bSkipPastDelimiter(char delimiter) {
  // strchr would find the terminator, and the cursor would step past it.
  if (delimiter == '\0') return 0;
  char* found = std::strchr(m_psz, delimiter);
  if (!found) return 0;
  m_psz = found + 1;
  SkipSpaces();
  return 1;
}

uint16_t ParseStr::GetAFF2Code() {
  uint16_t code = 0;
  for (int i = 0; i < 2 && *m_psz; ++i) {
    *m_psz = static_cast<char>(std::toupper(static_cast<unsigned char>(*m_psz)));
    // The text "ab" gives 0x41 | 0x42 << 8 = 0x4241.
    code = static_cast<uint16_t>(code | static_cast<unsigned char>(*m_psz) << (8 * i));
    ++m_psz;
  }
  return code;
}
