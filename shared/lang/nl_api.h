// The call protocol of language modules: the NL_* entry points a module
// exports by name, the callbacks the server hands them and the match-pattern
// record they fill. Shared by the reference English module and the server's
// LanguageInfo binding. Text is 8-bit (code page 1252); 16-bit counts and
// flags are uint16_t, results int16_t (0 = success unless noted).
#pragma once

#include <cstddef>
#include <cstdint>

// Inside pattern texts handed to a module: any one character, any run.
constexpr char kNLTokenOne = 2;
constexpr char kNLTokenRun = 3;

// Sort-key flag: keep the case of letters (else keys are case-folded).
constexpr uint16_t kNLKeyKeepCase = 0x0001;

// Word-breaking flags of NL_ParseText.
constexpr uint16_t kNLParseFinal = 0x0001;        // consume everything
constexpr uint16_t kNLParseRecordStart = 0x0002;  // first piece of a record
constexpr uint16_t kNLParseFieldOpen = 0x0008;    // an indexed-whole field is open

// A match pattern of a wildcard term, exchanged with the module in memory.
struct tagNLMATCHPATTERN {
  char text[50];        // zero-terminated, at most 49 characters, with tokens
  uint16_t flags;       // the sort-key flags the pattern was made with
  uint8_t lowKey[150];  // no key below it can match
  uint16_t lowLength;
  uint8_t highKey[150];  // no key above it can match
  uint16_t highLength;
};
static_assert(offsetof(tagNLMATCHPATTERN, flags) == 50);
static_assert(offsetof(tagNLMATCHPATTERN, lowKey) == 52);
static_assert(offsetof(tagNLMATCHPATTERN, lowLength) == 202);
static_assert(offsetof(tagNLMATCHPATTERN, highKey) == 204);
static_assert(offsetof(tagNLMATCHPATTERN, highLength) == 354);
static_assert(sizeof(tagNLMATCHPATTERN) == 356);

extern "C" {

// Called once per word: (user, word, word length, character offset of the
// word, its character length, word number, word count so far, word flags).
// Forms of one word share its number. Nonzero stops the parse and becomes its
// result.
typedef int16_t (*NLWORDPROC)(intptr_t user, const char* word, uint16_t length, uint16_t offset,
                              uint16_t sourceLength, uint16_t wordNumber, uint16_t reserved,
                              uint16_t wordFlags);
// Called once per value of a user type: (user, value bytes, value length,
// offset of its first character, its character count).
typedef int16_t (*NLUSERPROC)(intptr_t user, const void* data, uint16_t length, uint16_t offset,
                              uint16_t textLength);

using NL_ParseText_t = int16_t(NLWORDPROC callback, intptr_t user, const char* text,
                               uint16_t length, uint16_t flags, uint16_t* consumed,
                               uint16_t* words);
// Finds the first word: its start and length; 1 when there is one.
using NL_ParseWord_t = int16_t(const char* text, uint16_t length, uint16_t flags, uint16_t* start,
                               uint16_t* wordLength);
// The parse entry points report the characters skipped before the value and
// the value's length in characters (0: no value found).
using NL_ParseDate_t = int16_t(const char* text, uint16_t length, uint16_t flags, uint16_t* month,
                               uint16_t* day, uint16_t* year, uint16_t* skipped,
                               uint16_t* valueLength);
using NL_ParseTime_t = int16_t(const char* text, uint16_t length, uint16_t flags, uint16_t* hour,
                               uint16_t* minute, uint16_t* second, uint16_t* skipped,
                               uint16_t* valueLength);
using NL_ParseLong_t = int16_t(const char* text, uint16_t length, uint16_t flags, int32_t* value,
                               uint16_t* skipped, uint16_t* valueLength);
// The last output is the number of decimal places written.
using NL_ParseDouble_t = int16_t(const char* text, uint16_t length, uint16_t flags, double* value,
                                 uint16_t* skipped, uint16_t* valueLength, uint16_t* decimals);
// Returns 1 when values were delivered through the callback; *consumed is
// the characters used.
using NL_ParseUser_t = int16_t(NLUSERPROC callback, intptr_t user, uint16_t type, const char* text,
                               uint16_t length, uint16_t flags, uint16_t* consumed);

// Picture (display format) number `flags` of a type; an empty text past the
// last picture.
using NL_GetDatePictureString_t = int16_t(uint16_t flags, char* buffer, uint16_t size);
using NL_GetTimePictureString_t = int16_t(uint16_t flags, char* buffer, uint16_t size);
using NL_GetLongPictureString_t = int16_t(uint16_t flags, char* buffer, uint16_t size,
                                          int32_t* sample);
using NL_GetDoublePictureString_t = int16_t(uint16_t flags, char* buffer, uint16_t size,
                                            double* sample);
using NL_GetUserPictureString_t = int16_t(uint16_t type, uint16_t flags, char* buffer,
                                          uint16_t size, void* sample, uint16_t sampleSize,
                                          uint16_t* sampleLength);

// Display texts with picture number `flags`; the result is the length written.
using NL_RenderDate_t = int16_t(uint16_t month, uint16_t day, uint16_t year, uint16_t flags,
                                char* buffer, uint16_t size);
using NL_RenderTime_t = int16_t(uint16_t hour, uint16_t minute, uint16_t second, uint16_t flags,
                                char* buffer, uint16_t size);
using NL_RenderLong_t = int16_t(int32_t value, uint16_t flags, char* buffer, uint16_t size);
using NL_RenderDouble_t = int16_t(double value, uint16_t flags, char* buffer, uint16_t size);
using NL_RenderUser_t = int16_t(uint16_t type, const void* data, uint16_t length, uint16_t flags,
                                char* buffer, uint16_t size);

// At most keySize bytes of key; its length through *keyLength.
using NL_ConvertStringToSortKey_t = int16_t(const char* text, uint16_t length, uint16_t flags,
                                            uint8_t* key, uint16_t keySize, uint16_t* keyLength);
// The text a key stands for, terminated; the result is its length.
using NL_ConvertSortKeyToString_t = int16_t(const uint8_t* key, uint16_t keyLength,
                                            uint16_t flags, char* buffer, uint16_t size);

using NL_CharTest_t = int16_t(uint16_t character);
using NL_CharMap_t = uint16_t(uint16_t character);
using NL_StrMap_t = void(char* text);

// Fills the low and high keys of a pattern whose text and flags are set; may
// bring the text to the form the key texts have.
using NL_CreateMatchPattern_t = int16_t(tagNLMATCHPATTERN* pattern);
// The default list of indexed words: zero-terminated words, an empty one
// last. With a buffer, as much of it as fits is copied there too.
using NL_GetDefaultGoWordsTable_t = int16_t(const char** table, char* buffer, uint16_t size);
using NL_ReleaseDefaultGoWordsTable_t = void();
// 0 with a filtered text in *filtered (null: use the query as it is), or
// nonzero with the reason in the error buffer.
using NL_GetFilteredQuery_t = int16_t(const char* query, char** filtered, char* errorBuffer,
                                      uint16_t size);
using NL_FreeFilteredQuery_t = void(char* filtered);
// How many of a map label's children to show, and which (1 without hits,
// 2 with hits, 4 with unknown counts, 8 always the first).
using NL_GetMapOptions_t = int16_t(const char* label, uint16_t childCount, uint16_t* count,
                                   uint16_t* showFlags);
// The module's identifier text and its two values (here: the sort-key format
// version and the code page).
using NL_GetModuleInfo_t = int16_t(char* identifier, uint16_t size, uint32_t* value1,
                                   uint16_t* value2);
using NL_Init_t = int16_t(char* errorBuffer, uint16_t size, uint32_t reserved);
using NL_InitDictionary_t = int16_t(const char* name, char* errorBuffer, uint16_t size);
using NL_Terminate_t = void();
using NL_TerminateDictionary_t = void();

}  // extern "C"
