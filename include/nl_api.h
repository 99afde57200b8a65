// The call protocol of language modules: the NL_* entry points a module
// exports by name, the callbacks the server hands them and the match-pattern
// record they fill. Shared by the reference English module and the server's
// LanguageInfo binding. Text is 8-bit (code page 1252); 16-bit counts and
// flags are uint16_t, results int16_t (0 = success unless noted).
#ifndef ARBOR_NL_API_H
#define ARBOR_NL_API_H

#include <stddef.h>
#include <stdint.h>

// Inside pattern texts handed to a module: any one character, any run.
enum { kNLTokenOne = 2, kNLTokenRun = 3 };

// Sort-key flag: keep the case of letters (else keys are case-folded).
enum { kNLKeyKeepCase = 0x0001 };

// Word-breaking flags of NL_ParseText.
enum {
  kNLParseFinal = 0x0001,        // consume everything
  kNLParseRecordStart = 0x0002,  // first piece of a record
  kNLParseFieldOpen = 0x0008     // an indexed-whole field is open
};

// A match pattern of a wildcard term, exchanged with the module in memory.
typedef struct tagNLMATCHPATTERN {
  char text[50];        // zero-terminated, at most 49 characters, with tokens
  uint16_t flags;       // the sort-key flags the pattern was made with
  uint8_t lowKey[150];  // no key below it can match
  uint16_t lowLength;
  uint8_t highKey[150];  // no key above it can match
  uint16_t highLength;
} tagNLMATCHPATTERN;
/* The record's layout is part of the contract. */
#ifdef __cplusplus
#define NL_API_ASSERT(e) static_assert(e, #e)
#else
#define NL_API_ASSERT(e) _Static_assert(e, #e)
#endif
NL_API_ASSERT(offsetof(tagNLMATCHPATTERN, flags) == 50);
NL_API_ASSERT(offsetof(tagNLMATCHPATTERN, lowKey) == 52);
NL_API_ASSERT(offsetof(tagNLMATCHPATTERN, lowLength) == 202);
NL_API_ASSERT(offsetof(tagNLMATCHPATTERN, highKey) == 204);
NL_API_ASSERT(offsetof(tagNLMATCHPATTERN, highLength) == 354);
NL_API_ASSERT(sizeof(tagNLMATCHPATTERN) == 356);

#ifdef __cplusplus
extern "C" {
#endif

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

typedef int16_t NL_ParseText_t(NLWORDPROC callback, intptr_t user, const char* text,
                               uint16_t length, uint16_t flags, uint16_t* consumed,
                               uint16_t* words);
// Finds the first word: its start and length; 1 when there is one.
typedef int16_t NL_ParseWord_t(const char* text, uint16_t length, uint16_t flags, uint16_t* start,
                               uint16_t* wordLength);
// The parse entry points report the characters skipped before the value and
// the value's length in characters (0: no value found).
typedef int16_t NL_ParseDate_t(const char* text, uint16_t length, uint16_t flags, uint16_t* month,
                               uint16_t* day, uint16_t* year, uint16_t* skipped,
                               uint16_t* valueLength);
typedef int16_t NL_ParseTime_t(const char* text, uint16_t length, uint16_t flags, uint16_t* hour,
                               uint16_t* minute, uint16_t* second, uint16_t* skipped,
                               uint16_t* valueLength);
typedef int16_t NL_ParseLong_t(const char* text, uint16_t length, uint16_t flags, int32_t* value,
                               uint16_t* skipped, uint16_t* valueLength);
// The last output is the number of decimal places written.
typedef int16_t NL_ParseDouble_t(const char* text, uint16_t length, uint16_t flags, double* value,
                                 uint16_t* skipped, uint16_t* valueLength, uint16_t* decimals);
// Returns 1 when values were delivered through the callback; *consumed is
// the characters used.
typedef int16_t NL_ParseUser_t(NLUSERPROC callback, intptr_t user, uint16_t type, const char* text,
                               uint16_t length, uint16_t flags, uint16_t* consumed);

// Picture (display format) number `flags` of a type; an empty text past the
// last picture.
typedef int16_t NL_GetDatePictureString_t(uint16_t flags, char* buffer, uint16_t size);
typedef int16_t NL_GetTimePictureString_t(uint16_t flags, char* buffer, uint16_t size);
typedef int16_t NL_GetLongPictureString_t(uint16_t flags, char* buffer, uint16_t size,
                                          int32_t* sample);
typedef int16_t NL_GetDoublePictureString_t(uint16_t flags, char* buffer, uint16_t size,
                                            double* sample);
typedef int16_t NL_GetUserPictureString_t(uint16_t type, uint16_t flags, char* buffer,
                                          uint16_t size, void* sample, uint16_t sampleSize,
                                          uint16_t* sampleLength);

// Display texts with picture number `flags`; the result is the length written.
typedef int16_t NL_RenderDate_t(uint16_t month, uint16_t day, uint16_t year, uint16_t flags,
                                char* buffer, uint16_t size);
typedef int16_t NL_RenderTime_t(uint16_t hour, uint16_t minute, uint16_t second, uint16_t flags,
                                char* buffer, uint16_t size);
typedef int16_t NL_RenderLong_t(int32_t value, uint16_t flags, char* buffer, uint16_t size);
typedef int16_t NL_RenderDouble_t(double value, uint16_t flags, char* buffer, uint16_t size);
typedef int16_t NL_RenderUser_t(uint16_t type, const void* data, uint16_t length, uint16_t flags,
                                char* buffer, uint16_t size);

// At most keySize bytes of key; its length through *keyLength.
typedef int16_t NL_ConvertStringToSortKey_t(const char* text, uint16_t length, uint16_t flags,
                                            uint8_t* key, uint16_t keySize, uint16_t* keyLength);
// The text a key stands for, terminated; the result is its length.
typedef int16_t NL_ConvertSortKeyToString_t(const uint8_t* key, uint16_t keyLength, uint16_t flags,
                                            char* buffer, uint16_t size);

typedef int16_t NL_CharTest_t(uint16_t character);
typedef uint16_t NL_CharMap_t(uint16_t character);
typedef void NL_StrMap_t(char* text);

// Fills the low and high keys of a pattern whose text and flags are set; may
// bring the text to the form the key texts have.
typedef int16_t NL_CreateMatchPattern_t(tagNLMATCHPATTERN* pattern);
// The default list of indexed words: zero-terminated words, an empty one
// last. With a buffer, as much of it as fits is copied there too.
typedef int16_t NL_GetDefaultGoWordsTable_t(const char** table, char* buffer, uint16_t size);
typedef void NL_ReleaseDefaultGoWordsTable_t(void);
// 0 with a filtered text in *filtered (null: use the query as it is), or
// nonzero with the reason in the error buffer.
typedef int16_t NL_GetFilteredQuery_t(const char* query, char** filtered, char* errorBuffer,
                                      uint16_t size);
typedef void NL_FreeFilteredQuery_t(char* filtered);
// How many of a map label's children to show, and which (1 without hits,
// 2 with hits, 4 with unknown counts, 8 always the first).
typedef int16_t NL_GetMapOptions_t(const char* label, uint16_t childCount, uint16_t* count,
                                   uint16_t* showFlags);
// The module's identifier text and its two values (here: the sort-key format
// version and the code page).
typedef int16_t NL_GetModuleInfo_t(char* identifier, uint16_t size, uint32_t* value1,
                                   uint16_t* value2);
typedef int16_t NL_Init_t(char* errorBuffer, uint16_t size, uint32_t reserved);
typedef int16_t NL_InitDictionary_t(const char* name, char* errorBuffer, uint16_t size);
typedef void NL_Terminate_t(void);
typedef void NL_TerminateDictionary_t(void);

#ifdef __cplusplus
}
#endif

#endif
