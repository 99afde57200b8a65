// Character tables of code page 1252 shared by the reference English
// module's entry points: case pairs, letter and digit classes and the
// collation weights that sort keys are made of. Read-only after start-up.
#pragma once

#include <cstdint>

#include "nl_api.h"

#define NL_EXPORT extern "C" __attribute__((visibility("default")))

namespace nl {

// Version of the sort-key format. Keys are stored in the corpora's trees:
// any change to the weights below or to how keys are built must raise it.
constexpr uint32_t kSortKeyVersion = 1;
// The module's locale, English (United States), reported as its first
// value: the server keeps it as the locale of every corpus the module
// serves, and chooses that corpus's reconcile module by it.
constexpr uint32_t kLocale = 0x0409;
constexpr uint16_t kCodePage = 1252;

// The character classes, case maps and collation weights of the code
// page, one table entry a character (in nl_chars.cc).
struct CharTables {
  uint8_t weight[256];
  uint8_t character[256];
  uint8_t lower[256];
  uint8_t upper[256];
  bool letter[256];
};
extern const CharTables g_charTables;

inline uint8_t Lower(uint8_t c) { return g_charTables.lower[c]; }
inline uint8_t Upper(uint8_t c) { return g_charTables.upper[c]; }
inline bool IsLetter(uint8_t c) { return g_charTables.letter[c]; }
inline bool IsDigit(uint8_t c) { return c >= '0' && c <= '9'; }
inline bool IsBlank(uint8_t c) { return c == ' ' || (c >= 0x09 && c <= 0x0D) || c == 0xA0; }

// Collation weight of a character (1..254 for every character a text can
// hold; 255 stands for no character and bounds the keys of a prefix) and
// the character of a weight.
inline uint8_t Weight(uint8_t c) { return g_charTables.weight[c]; }
inline uint8_t CharacterOf(uint8_t weight) { return g_charTables.character[weight]; }
constexpr uint8_t kWeightAbove = 255;

// Compares ASCII letters of `a` against the lower-case word `lower`.
bool EqualsIgnoreCase(const char* a, unsigned length, const char* lower);

}  // namespace nl
