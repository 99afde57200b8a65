// Character tables of code page 1252 shared by the reference English
// module's entry points: case pairs, letter and digit classes and the
// collation weights that sort keys are made of. Read-only after start-up.
#pragma once

#include <cstdint>

#include "nl_api.h"

#define NL_EXPORT extern "C" __attribute__((visibility("default")))

namespace nl {

// Version of the sort-key format (reported as the module's first value).
// Keys are stored in the corpora's trees: any change to the weights below
// or to how keys are built must raise it.
constexpr uint32_t kSortKeyVersion = 1;
constexpr uint16_t kCodePage = 1252;

uint8_t Lower(uint8_t c);
uint8_t Upper(uint8_t c);
bool IsLetter(uint8_t c);
bool IsDigit(uint8_t c);
bool IsBlank(uint8_t c);

// Collation weight of a character (1..254 for every character a text can
// hold; 255 stands for no character and bounds the keys of a prefix) and
// the character of a weight.
uint8_t Weight(uint8_t c);
uint8_t CharacterOf(uint8_t weight);
constexpr uint8_t kWeightAbove = 255;

// Compares ASCII letters of `a` against the lower-case word `lower`.
bool EqualsIgnoreCase(const char* a, unsigned length, const char* lower);

}  // namespace nl
