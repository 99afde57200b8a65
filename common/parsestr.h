// ParseStr: a cursor over a zero-terminated text with a few reading steps
// (numbers, delimiters, blanks, two-letter codes). Blanks are spaces, tabs,
// line feeds and carriage returns. The cursor never leaves the text: it does
// not step back before the position it was given, nor past the terminator.
// It owns nothing; the text may be changed in place (GetAFF2Code).
//
// Also the number conversions of the filter library, with the results of the
// platform's 32-bit long: values past the range of 32 bits are clamped.
#pragma once

#include <cstdint>

// Converts like strtol in base 10 (leading white space and a sign accepted)
// with the range of a 32-bit long; *end (when given) receives the first
// character not converted, the start when nothing was.
int32_t FltStrToLong(const char* text, const char** end);
// Converts like strtoul in the base (10 or 16; in base 16 a "0x" prefix is
// accepted) with the range of a 32-bit unsigned long: a minus sign negates
// modulo 2^32, an overflow gives 0xFFFFFFFF.
uint32_t FltStrToULong(const char* text, const char** end, int base);

inline bool FltIsBlank(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r'; }

class ParseStr {
 public:
  ParseStr() = default;
  explicit ParseStr(char* text) { Set(text); }

  // Puts the cursor at the start of a text, which also bounds SkipBackSpaces.
  void Set(char* text) {
    m_psz = text;
    m_pszStart = text;
  }
  char* Cursor() const { return m_psz; }
  // Moves the cursor within the text it was set to.
  void SetCursor(char* at) { m_psz = at; }

  void SkipSpaces();
  // Moves backwards while the cursor stands on a blank, never before the
  // start of the text.
  void SkipBackSpaces();
  // A signed decimal number at the cursor (blanks and a sign accepted by the
  // conversion), cut to 16 bits; the cursor moves over the digits standing
  // directly at it and the blanks after them, never over a sign.
  int16_t GetInt();
  // An unsigned 32-bit number: "$" and hexadecimal digits, "0x" and
  // hexadecimal digits, or decimal (a leading 0 is not octal); the cursor
  // moves past it and the blanks after it.
  uint32_t GetULong();
  // 1 when the delimiter stands at the cursor, perhaps after blanks: the
  // cursor moves past it and the blanks after it. Else 0, the cursor after
  // the blanks.
  int bGetDelimiter(char delimiter);
  // 1 when the delimiter occurs at or after the cursor: the cursor moves past
  // its first occurrence and the blanks after it. Else 0, the cursor stays.
  int bSkipPastDelimiter(char delimiter);
  // The two characters at the cursor, upper-cased in the text, as a 16-bit
  // code (the first in the low byte); the cursor moves past them. The
  // terminator is neither changed nor passed: a text with one character left
  // gives that character alone.
  uint16_t GetAFF2Code();

 protected:
  char* m_psz = nullptr;
  char* m_pszStart = nullptr;
};
