// Sort keys: one collation weight per character, case-folded unless the
// keep-case flag is given. Keys compare as byte strings (shorter first when
// one is the start of the other) and turn back into the text they stand for.
// The format is described in doc/language-keys.md.
#include "shared/lang/nl_cp1252.h"

NL_EXPORT NL_ConvertStringToSortKey_t NL_ConvertStringToSortKey;
NL_EXPORT NL_ConvertSortKeyToString_t NL_ConvertSortKeyToString;
NL_EXPORT NL_CreateMatchPattern_t NL_CreateMatchPattern;

namespace {

uint16_t MakeKey(const char* text, uint16_t length, uint16_t flags, uint8_t* key,
                 uint16_t keySize) {
  uint16_t n = 0;
  for (uint16_t i = 0; i < length && n < keySize; ++i) {
    uint8_t c = static_cast<uint8_t>(text[i]);
    if (c == 0) break;
    if (!(flags & kNLKeyKeepCase)) c = nl::Lower(c);
    key[n++] = nl::Weight(c);
  }
  return n;
}

}  // namespace

int16_t NL_ConvertStringToSortKey(const char* text, uint16_t length, uint16_t flags, uint8_t* key,
                                  uint16_t keySize, uint16_t* keyLength) {
  const uint16_t n = text && key ? MakeKey(text, length, flags, key, keySize) : 0;
  if (keyLength) *keyLength = n;
  return 0;
}

int16_t NL_ConvertSortKeyToString(const uint8_t* key, uint16_t keyLength, uint16_t /*flags*/,
                                  char* buffer, uint16_t size) {
  if (buffer == nullptr || size == 0) return 0;
  uint16_t n = 0;
  for (uint16_t i = 0; key && i < keyLength && n + 1 < size; ++i) {
    if (key[i] == 0 || key[i] == nl::kWeightAbove) break;
    buffer[n++] = static_cast<char>(nl::CharacterOf(key[i]));
  }
  buffer[n] = 0;
  return static_cast<int16_t>(n);
}

// The keys that can match a pattern start with the key of its text before
// the first wildcard token: that key is the low bound, and the same key
// followed by the weight above every character the high bound. Without the
// keep-case flag the pattern text is case-folded like the key texts it will
// be matched against.
int16_t NL_CreateMatchPattern(tagNLMATCHPATTERN* pattern) {
  if (pattern == nullptr) return 1;
  pattern->text[sizeof pattern->text - 1] = 0;
  if (!(pattern->flags & kNLKeyKeepCase)) {
    for (char* p = pattern->text; *p; ++p) *p = static_cast<char>(nl::Lower(static_cast<uint8_t>(*p)));
  }
  uint16_t prefix = 0;
  bool wild = false;
  while (pattern->text[prefix] != 0) {
    if (pattern->text[prefix] == kNLTokenOne || pattern->text[prefix] == kNLTokenRun) {
      wild = true;
      break;
    }
    ++prefix;
  }
  const uint16_t room = sizeof pattern->lowKey - 1;
  pattern->lowLength = MakeKey(pattern->text, prefix, pattern->flags, pattern->lowKey, room);
  for (uint16_t i = 0; i < pattern->lowLength; ++i) pattern->highKey[i] = pattern->lowKey[i];
  pattern->highLength = pattern->lowLength;
  if (wild) pattern->highKey[pattern->highLength++] = nl::kWeightAbove;
  return 0;
}
