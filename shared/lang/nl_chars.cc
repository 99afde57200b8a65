// Character classes and case mapping of code page 1252, and the collation
// weights behind the sort keys.
#include <cstring>

#include "shared/lang/nl_cp1252.h"

namespace nl {
namespace {

// Collation order: controls, blanks, punctuation and symbols, digits, then
// the letters a to z, each as lower case, upper case and its accented forms
// (lower before upper). Code points not defined in the code page come last.
constexpr uint8_t kOrder[] = {
    // controls
    0x01, 0x02, 0x03, 0x04, 0x05, 0x06, 0x07, 0x08, 0x09, 0x0A, 0x0B, 0x0C, 0x0D, 0x0E, 0x0F,
    0x10, 0x11, 0x12, 0x13, 0x14, 0x15, 0x16, 0x17, 0x18, 0x19, 0x1A, 0x1B, 0x1C, 0x1D, 0x1E,
    0x1F,
    // blanks
    0x20, 0xA0,
    // punctuation and symbols
    0x21, 0x22, 0x23, 0x24, 0x25, 0x26, 0x27, 0x28, 0x29, 0x2A, 0x2B, 0x2C, 0x2D, 0x2E, 0x2F,
    0x3A, 0x3B, 0x3C, 0x3D, 0x3E, 0x3F, 0x40, 0x5B, 0x5C, 0x5D, 0x5E, 0x5F, 0x60, 0x7B, 0x7C,
    0x7D, 0x7E, 0x7F, 0x80, 0x82, 0x84, 0x85, 0x86, 0x87, 0x88, 0x89, 0x8B, 0x91, 0x92, 0x93,
    0x94, 0x95, 0x96, 0x97, 0x98, 0x99, 0x9B, 0xA1, 0xA2, 0xA3, 0xA4, 0xA5, 0xA6, 0xA7, 0xA8,
    0xA9, 0xAB, 0xAC, 0xAD, 0xAE, 0xAF, 0xB0, 0xB1, 0xB2, 0xB3, 0xB4, 0xB6, 0xB7, 0xB8, 0xB9,
    0xBB, 0xBC, 0xBD, 0xBE, 0xBF, 0xD7, 0xF7,
    // digits
    '0', '1', '2', '3', '4', '5', '6', '7', '8', '9',
    // letters
    'a', 'A', 0xE0, 0xC0, 0xE1, 0xC1, 0xE2, 0xC2, 0xE3, 0xC3, 0xE4, 0xC4, 0xE5, 0xC5, 0xE6, 0xC6,
    0xAA,
    'b', 'B',
    'c', 'C', 0xE7, 0xC7,
    'd', 'D', 0xF0, 0xD0,
    'e', 'E', 0xE8, 0xC8, 0xE9, 0xC9, 0xEA, 0xCA, 0xEB, 0xCB,
    'f', 'F', 0x83,
    'g', 'G', 'h', 'H',
    'i', 'I', 0xEC, 0xCC, 0xED, 0xCD, 0xEE, 0xCE, 0xEF, 0xCF,
    'j', 'J', 'k', 'K', 'l', 'L', 'm', 'M', 0xB5,
    'n', 'N', 0xF1, 0xD1,
    'o', 'O', 0xF2, 0xD2, 0xF3, 0xD3, 0xF4, 0xD4, 0xF5, 0xD5, 0xF6, 0xD6, 0xF8, 0xD8, 0x9C,
    0x8C, 0xBA,
    'p', 'P', 'q', 'Q', 'r', 'R',
    's', 'S', 0x9A, 0x8A, 0xDF,
    't', 'T', 0xFE, 0xDE,
    'u', 'U', 0xF9, 0xD9, 0xFA, 0xDA, 0xFB, 0xDB, 0xFC, 0xDC,
    'v', 'V', 'w', 'W', 'x', 'X',
    'y', 'Y', 0xFD, 0xDD, 0xFF, 0x9F,
    'z', 'Z', 0x9E, 0x8E,
    // not defined in the code page
    0x81, 0x8D, 0x8F, 0x90,
};
static_assert(sizeof kOrder == 254, "every defined weight is used once");

constexpr unsigned IndexOf(uint8_t c) {
  unsigned i = 0;
  while (kOrder[i] != c) ++i;
  return i;
}
constexpr unsigned kFirstLetterIndex = IndexOf('a');
constexpr unsigned kLastLetterIndex = IndexOf(0x81);  // the undefined code points follow

// The tables, computed when the module is compiled.
struct Tables : CharTables {
  constexpr Tables() : CharTables{} {
    for (unsigned i = 0; i < sizeof kOrder; ++i) {
      weight[kOrder[i]] = static_cast<uint8_t>(i + 1);
      character[i + 1] = kOrder[i];
      if (i >= kFirstLetterIndex && i < kLastLetterIndex) letter[kOrder[i]] = true;
    }
    // The one code point left over (not defined either) shares a weight.
    weight[0x9D] = weight[0x90];
    for (unsigned c = 0; c < 256; ++c) lower[c] = upper[c] = static_cast<uint8_t>(c);
    auto pair = [this](unsigned lo, unsigned up) {
      lower[up] = static_cast<uint8_t>(lo);
      upper[lo] = static_cast<uint8_t>(up);
    };
    for (unsigned c = 'a'; c <= 'z'; ++c) pair(c, c - 32);
    for (unsigned c = 0xE0; c <= 0xFE; ++c) {
      if (c != 0xF7) pair(c, c - 32);
    }
    pair(0x9A, 0x8A);
    pair(0x9C, 0x8C);
    pair(0x9E, 0x8E);
    pair(0xFF, 0x9F);
  }
};

}  // namespace

constinit const CharTables g_charTables = Tables();

bool EqualsIgnoreCase(const char* a, unsigned length, const char* lower) {
  if (strlen(lower) != length) return false;
  for (unsigned i = 0; i < length; ++i) {
    if (Lower(static_cast<uint8_t>(a[i])) != static_cast<uint8_t>(lower[i])) return false;
  }
  return true;
}

}  // namespace nl

NL_EXPORT NL_CharTest_t NL_IsAlpha, NL_IsLower, NL_IsUpper, NL_IsSpace;
NL_EXPORT NL_CharMap_t NL_ToUpper, NL_ToLower;
NL_EXPORT NL_StrMap_t NL_StrToUpper, NL_StrToLower;

int16_t NL_IsAlpha(uint16_t c) { return c < 256 && nl::IsLetter(static_cast<uint8_t>(c)); }

int16_t NL_IsLower(uint16_t c) {
  return c < 256 && nl::IsLetter(static_cast<uint8_t>(c)) &&
         nl::Upper(static_cast<uint8_t>(c)) != c;
}

int16_t NL_IsUpper(uint16_t c) { return c < 256 && nl::Lower(static_cast<uint8_t>(c)) != c; }

int16_t NL_IsSpace(uint16_t c) { return c < 256 && nl::IsBlank(static_cast<uint8_t>(c)); }

uint16_t NL_ToUpper(uint16_t c) { return c < 256 ? nl::Upper(static_cast<uint8_t>(c)) : c; }

uint16_t NL_ToLower(uint16_t c) { return c < 256 ? nl::Lower(static_cast<uint8_t>(c)) : c; }

void NL_StrToUpper(char* text) {
  for (; text && *text; ++text) *text = static_cast<char>(nl::Upper(static_cast<uint8_t>(*text)));
}

void NL_StrToLower(char* text) {
  for (; text && *text; ++text) *text = static_cast<char>(nl::Lower(static_cast<uint8_t>(*text)));
}
