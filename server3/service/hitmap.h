// Hit and excerpt maps of a record's version-3 content: where the words and
// fields a query matched start and stop being highlighted, and where the
// keyword-in-context excerpts around them begin and end.
//
//   tagHITNODE* hits = ...;                  // one node per field the query names
//   tagHITMAP* map = nullptr;
//   SrvMgr_CreateHitMap(&corpus, hits, buffers, &map);
//   tagKWICMAP* excerpts = nullptr;
//   SrvMgr_CreateKwicMap(&corpus, buffers, map, 5, &excerpts);
//   ... CAifConvert::Convert(..., map, excerpts);
//   SrvMgr_DestroyKwicMap(excerpts);  SrvMgr_DestroyHitMap(map);
//
// A position counts the top-level bytes of the content (text bytes and
// element codes, not element bodies; a destination or bookmark field counts
// one); a toggle at p takes effect before the byte at p. Maps are lists of
// toggles in ascending order on the corpus heap: the first of each pair
// starts a range, the second ends it (exclusive). Content that ends early
// raises code 1, message 1026 and leaves no map behind.
#pragma once

#include <cstddef>
#include <cstdint>

#include "server3/service/aifconvert.h"

namespace v3 {

struct tagHITMAP {
  tagHITMAP* next;
  uint32_t position;
};

struct tagKWICMAP {
  tagKWICMAP* next;
  uint32_t position;
};

// The operators of a test: the kinds of the query nodes they come from. Any
// other value tests for equality.
enum : uint16_t {
  kHitWildcard = 128,  // '?' one character, '*' any run (texts only)
  kHitEqual = 129,
  kHitLess = 130,
  kHitLessEqual = 131,
  kHitNotEqual = 132,
  kHitGreater = 133,
  kHitGreaterEqual = 134,
  kHitAnyPlace = 139,  // a phrase word that may begin inside a word
};

// The kind of a field searched by words; any other kind compares values,
// kind 3 as floating-point values.
enum : uint16_t { kHitKindWords = 1, kHitKindDecimal = 3 };

// The longest word, value text and phrase word the maps look at; further
// characters are dropped.
inline constexpr unsigned kHitWordChars = 127;
inline constexpr unsigned kHitFieldDepth = 128;  // open fields followed
inline constexpr unsigned kHitPhraseWords = 64;  // words one phrase match records

// A test of a word (kind 1: `text`) or of a field's value.
struct tagHITTEST {
  tagHITTEST* next;
  uint16_t op;
  const char* text;
  int32_t integer;
  double decimal;
};

struct tagHITWORD {
  tagHITWORD* next;
  uint16_t kind;  // kHitAnyPlace, or a word that begins a word
  const char* text;
};

struct tagHITPHRASE {
  tagHITPHRASE* next;
  uint16_t window;  // words after the phrase's first word its words may reach
  tagHITWORD* words;
};

// One field a query names.
struct tagHITNODE {
  tagHITNODE* next;
  uint32_t field;
  uint16_t kind;
  uint16_t presence;  // non-zero: the field's whole extent is a hit
  tagHITTEST* tests;
  tagHITPHRASE* phrases;
};

// Building and freeing hit lists (blocks of `heap`). New nodes go at the
// head of the list; tests, phrases and phrase words at the tail of theirs,
// texts are copied (at most 127 characters).
tagHITNODE* SrvMgr_AddHitNode(tagHEAP* heap, tagHITNODE** list, uint32_t field, uint16_t kind);
tagHITNODE* SrvMgr_FindHitNode(tagHITNODE* list, uint32_t field);
void SrvMgr_AddHitTerm(tagHEAP* heap, tagHITNODE* node, uint16_t op, const char* text);
void SrvMgr_AddHitValue(tagHEAP* heap, tagHITNODE* node, uint16_t op, int32_t integer,
                        double decimal);
tagHITPHRASE* SrvMgr_AddHitPhrase(tagHEAP* heap, tagHITNODE* node, uint16_t window);
void SrvMgr_AddHitPhraseWord(tagHEAP* heap, tagHITPHRASE* phrase, uint16_t kind, const char* text);
void DestroyHitList(tagHITNODE* list);

// The toggles of the hits of one record; null when nothing matched.
void SrvMgr_CreateHitMap(CAifCorpus* corpus, tagHITNODE* hits, TDList<CAeAifBuffer>& list,
                         tagHITMAP** out);
void SrvMgr_DestroyHitMap(tagHITMAP* map);
// The excerpt toggles around the hits, `window` words of context each side;
// null when there are none.
void SrvMgr_CreateKwicMap(CAifCorpus* corpus, TDList<CAeAifBuffer>& list, const tagHITMAP* hits,
                          unsigned window, tagKWICMAP** out);
void SrvMgr_DestroyKwicMap(tagKWICMAP* map);

// Whether `text` matches the wildcard `pattern`.
bool SrvMgr_WildcardMatch(const char* pattern, const char* text);
// Whether `current`, between `before` and `after`, belongs to a word by the
// character table's class bits and context masks.
bool SrvMgr_IsWordByte(const uint8_t* table, uint8_t before, uint8_t current, uint8_t after);

}  // namespace v3
