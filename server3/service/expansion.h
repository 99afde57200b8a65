// Query term expansion: a term that ends in `%` becomes its stem family, one
// that ends in `$` its synonyms. The related words come from two small
// version-3 corpora in a folder named after the locale code beside the
// task's dictionary library ("ABSTEM.CRP" and "ABTHES.CRP"), or, where such
// a corpus is missing, from the dictionary library's own entry points
// (NL_InitDictionary, NL_GetAssociations, NL_TerminateDictionary). The
// sources are opened per calling task with its first session and closed
// when the task's server use ends.
//
// An expanded term keeps its kind, field and name; its text becomes the
// words found, each followed by a zero byte (the engine takes the union of
// their records). A term for which nothing is found keeps its text without
// the mark; a term with no source at all ends the query in an error node.
#pragma once

#include <cstdint>

#include "server3/engine/engine.h"

class CSharedLibrary;

namespace v3 {

class CCorpus;
struct tagQUERYNODE;

// Bytes of the word list an expansion gathers, and of the record content
// read from a dictionary corpus.
inline constexpr uint16_t kExpansionWordsSize = 1024;
inline constexpr uint16_t kExpansionContentSize = 2048;

// The association kinds a dictionary reports for a word, as the service
// filters them: stem expansion takes kinds 0x6000, 0x9000 and 0xF000,
// thesaurus expansion 0x3000 and 0xF000.
enum : uint16_t {
  kAssociationSynonym = 0x3000,
  kAssociationStem = 0x6000,
  kAssociationInflection = 0x9000,
  kAssociationAny = 0xF000,
};

// The output area of NL_GetAssociations: where the next word goes and the
// bytes left there.
struct tagASSOCIATIONAREA {
  char* position;
  uint16_t left;
};
// Called by the dictionary once per related word; 1 goes on, 0 stops.
using ASSOCIATIONPROC = int16_t (*)(tagASSOCIATIONAREA* area, const char* word, uint16_t kind);
using NLGetAssociations = int16_t (*)(const char* term, tagASSOCIATIONAREA* area,
                                      ASSOCIATIONPROC callback);

// Expands every QN_TERM node of `stack` whose text ends in `$` or `%`. A
// term without any source becomes an error node that ends the stack.
uint16_t QueryExpand(tagQUERYNODE* stack, CCorpus* corpus);
// Expands one node, its mark already removed: `stem` 1 for `%`, 0 for `$`.
// False when no source serves the node (the node is left as it was).
bool ExpandTerms(tagQUERYNODE* node, CCorpus* corpus, int stem);

// Readies the calling task's expansion sources, once per task start: the
// dictionary (a missing NL_InitDictionary or NL_GetAssociations raises) and
// the two corpora, opened on `engine` (any failure there leaves that
// corpus unused).
void SrvMgr_OpenDictionary(HNDLSERVER* engine, uint32_t locale, CSharedLibrary* library);
// Ends the dictionary and closes the corpora of the calling task.
void SrvMgr_CloseDictionary(CSharedLibrary* library);

}  // namespace v3
