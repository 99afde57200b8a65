// The stored-query translator. Query links carry text in the user-level
// query syntax (keywords in the user's language, definitions by name). This
// checks and translates such text into the bracket syntax the corpus server
// parses (TranslateQuery); turns it into the stored form kept in corpora,
// with language-independent keyword codes and corpus ids beside the names
// (EncodeQuery), and back into user-level text with the current names and
// keywords (DecodeQuery); and rewrites text of the older query syntax into
// the current one (Translate31To40).
//
// Every text passed in is zero-terminated. Results are the query error
// numbers below (their texts are strings kQueryErrorText + n of the
// language library) or, where a corpus is asked, the client library's code.
#pragma once

#include <cstdint>

#include "crpmgr.h"

namespace flt {

// Query error n has the text of language string kQueryErrorText + n.
constexpr uint32_t kQueryErrorText = 6399;
// User-language keyword k is language string kQueryKeywordText + k.
constexpr uint32_t kQueryKeywordText = 6624;
constexpr unsigned kQueryKeywordCount = 17;

// Query errors beside the parser's 1..36.
enum : uint16_t {
  kQueryEmpty = 1,           // TranslateQuery: nothing but blanks
  kQueryTooDeep = 37,        // brackets and parentheses nested too deeply
  kQueryDecodeFull = 38,     // DecodeQuery: the output is full
  kQueryTranslateFull = 40,  // TranslateQuery: the output is full
  kQuery31Full = 41,         // Translate31To40: the output is full
  kQuery31TooDeep = 42,      // more than 30 brackets open, or level names
  kQuery31NoMemory = 43,
  kQuery31NoName = 44,      // a keyword without its name, or a stray "]"
  kQuery31NoHeadings = 45,  // the corpus keeps no headings for level lists
};

// The longest stored form a query link keeps.
constexpr uint32_t kMaxStoredQuery = 32768;

// How deeply "(" and "[" may nest in text TranslateQuery parses.
constexpr unsigned kMaxQueryNesting = 256;

// The text of user-language keyword k (0..16), from the language library
// loaded by a tool session (English until one is).
const char* GetKeyword(unsigned k);

// Checks text and writes its translation into the server's syntax to out
// (zero-terminated; out begins with "[selected]" when selected is set): 0,
// kQueryEmpty for blank text (nothing written), else a query error.
uint16_t TranslateQuery(const char* text, char* out, uint32_t outSize, bool selected);

// Called for every group EncodeQuery adds to the corpus.
typedef void (*QueryGroupMadeProc)(void* context, const char* name);

// Writes the stored form of user-level text to out; *size is the room on
// the way in and the stored form's length (without its zero byte) on the
// way out. Names carry their ids in corpus (none: zero ids); a group that
// corpus lacks is added, and madeGroup (if any) hears of it. 0, 1 when the
// room is too small, or the code of a corpus call that failed.
uint16_t EncodeQuery(HCRPCORPUS corpus, const char* text, char* out, uint32_t* size,
                     QueryGroupMadeProc madeGroup = nullptr, void* context = nullptr);

// Writes the user-level text of a stored form (length bytes, or up to a
// zero byte) to out with the names corpus has now for the ids (a name the
// corpus no longer knows stays as stored). older: the form of corpora of
// the older format. 0, kQueryDecodeFull, or a corpus code.
uint16_t DecodeQuery(HCRPCORPUS corpus, const unsigned char* stored, uint32_t length, char* out,
                     uint32_t outSize, bool older);

// Rewrites text of the older query syntax as current user-level text; with
// a corpus, level lists name the levels of that corpus. 0, an error of
// 41..45, or a corpus code.
uint16_t Translate31To40(HCRPCORPUS corpus, const char* text, char* out, uint32_t outSize);

// Writes text so that the scanner reads it back as one name (name set) or
// one word: quoted in single quotes (inner quotes doubled) when it holds a
// character that would end it, or when forced; with backslash set, the
// characters \ : , * ? [ ] get a backslash instead. 0, or 1 when full.
uint16_t InsertQueryLiterals(const char* text, uint32_t length, char* out, uint32_t outSize,
                             uint32_t* outLength, bool name, bool forceQuote, bool backslash);
// The text a quoted literal stands for (wildcards inside it escaped with a
// backslash when escapeWildcards is set); unquoted text is copied and
// *wildcards (if given) tells whether it holds "*" or "?". 0, or 1 when full.
uint16_t RemoveQueryLiterals(const char* text, uint32_t length, char* out, uint32_t outSize,
                             uint32_t* outLength, bool escapeWildcards, bool* wildcards);
// Copies text with a backslash before each character of special, and when
// the text is a quoted literal, takes it from inside its quotes and puts a
// backslash before each character of quotedSpecial too. 0, or 1 when full.
uint16_t TranslateLiterals(const char* text, uint32_t length, char* out, uint32_t outSize,
                           uint32_t* outLength, const char* special, const char* quotedSpecial);

}  // namespace flt
