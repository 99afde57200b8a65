// Word breaking and the default list of indexed words.
#include <cstring>

#include "shared/lang/nl_cp1252.h"

NL_EXPORT NL_ParseText_t NL_ParseText;
NL_EXPORT NL_ParseWord_t NL_ParseWord;
NL_EXPORT NL_GetDefaultGoWordsTable_t NL_GetDefaultGoWordsTable;
NL_EXPORT NL_ReleaseDefaultGoWordsTable_t NL_ReleaseDefaultGoWordsTable;

namespace {

// Letters, digits and the wildcard tokens make up words.
bool WordChar(uint8_t c) {
  return nl::IsLetter(c) || nl::IsDigit(c) || c == static_cast<uint8_t>(kNLTokenOne) ||
         c == static_cast<uint8_t>(kNLTokenRun);
}

// An apostrophe between letters stays inside the word (don't, o'clock), and
// so do a period or comma between digits (3.14, 1,000).
bool Joins(const char* text, uint16_t i, uint16_t length) {
  if (i == 0 || i + 1 >= length) return false;
  const uint8_t before = static_cast<uint8_t>(text[i - 1]);
  const uint8_t c = static_cast<uint8_t>(text[i]);
  const uint8_t after = static_cast<uint8_t>(text[i + 1]);
  if ((c == '\'' || c == 0x92) && nl::IsLetter(before) && nl::IsLetter(after)) return true;
  return (c == '.' || c == ',') && nl::IsDigit(before) && nl::IsDigit(after);
}

// The end of the word that starts at `start`.
uint16_t WordEnd(const char* text, uint16_t start, uint16_t length) {
  uint16_t i = start;
  while (i < length &&
         (WordChar(static_cast<uint8_t>(text[i])) || Joins(text, i, length))) {
    ++i;
  }
  return i;
}

// Common English words, most frequent first.
const char kGoWords[] =
    "the\0of\0and\0to\0a\0in\0is\0that\0for\0it\0as\0was\0with\0be\0by\0on\0not\0he\0"
    "this\0are\0or\0his\0from\0at\0which\0but\0have\0an\0had\0they\0you\0were\0their\0"
    "one\0all\0we\0can\0her\0has\0there\0been\0if\0more\0when\0will\0would\0who\0so\0no\0"
    "she\0other\0its\0may\0these\0about\0than\0them\0some\0time\0into\0only\0do\0also\0"
    "after\0could\0two\0first\0any\0new\0what\0such\0made\0out\0over\0then\0most\0our\0"
    "under\0each\0between\0should\0section\0part\0shall\0must\0where\0through\0before\0"
    "state\0system\0number\0information\0record\0document\0\0";

}  // namespace

int16_t NL_ParseText(NLWORDPROC callback, intptr_t user, const char* text, uint16_t length,
                     uint16_t flags, uint16_t* consumed, uint16_t* words) {
  uint16_t count = 0;
  uint16_t done = 0;
  int16_t result = 0;
  if (text == nullptr) length = 0;
  uint16_t i = 0;
  while (i < length) {
    if (!WordChar(static_cast<uint8_t>(text[i]))) {
      ++i;
      done = i;
      continue;
    }
    const uint16_t end = WordEnd(text, i, length);
    // A word that runs to the end of a piece may go on in the next one.
    if (end == length && !(flags & kNLParseFinal)) break;
    if (callback != nullptr) {
      result = callback(user, text + i, static_cast<uint16_t>(end - i), i,
                        static_cast<uint16_t>(end - i), count, 0, 0);
    }
    ++count;
    i = end;
    done = end;
    if (result != 0) break;
  }
  if (result == 0 && (flags & kNLParseFinal)) done = length;
  if (consumed) *consumed = done;
  if (words) *words = count;
  return result;
}

int16_t NL_ParseWord(const char* text, uint16_t length, uint16_t /*flags*/, uint16_t* start,
                     uint16_t* wordLength) {
  uint16_t i = 0;
  while (text && i < length && !WordChar(static_cast<uint8_t>(text[i]))) ++i;
  const uint16_t end = text ? WordEnd(text, i, length) : 0;
  if (start) *start = i;
  if (wordLength) *wordLength = static_cast<uint16_t>(end - i);
  return end > i ? 1 : 0;
}

int16_t NL_GetDefaultGoWordsTable(const char** table, char* buffer, uint16_t size) {
  if (table) *table = kGoWords;
  if (buffer && size > 0) {
    // Whole words only, ending with the empty word.
    size_t n = 0;
    for (const char* w = kGoWords; *w; w += strlen(w) + 1) {
      const size_t len = strlen(w) + 1;
      if (n + len + 1 > size) break;
      memcpy(buffer + n, w, len);
      n += len;
    }
    buffer[n] = 0;
  }
  return 0;
}

void NL_ReleaseDefaultGoWordsTable() {}
