// Listings of named entries: a walk over one part of a key tree (the
// definitions of a class, the terms of a field, the resources of a kind and
// type) around a start entry, `before` matching entries ahead of it, then
// onwards in the listing direction while the callback asks for more. The
// callback gets the flags kListMatch (the start entry), kListFirst (no entry
// of the walk lies before this one) and kListLast (none lies after it).
#pragma once

#include <cstddef>
#include <cstdint>

#include "server4/objects/corpusitem.h"
#include "server4/objects/itemiterator.h"
#include "server4/objects/itemkinds.h"
#include "server4/objects/languageinfo.h"
#include "server4/service/corpus.h"

namespace listing {

enum class Check { kMatch, kSkip, kStop };  // kStop: nothing further can match

// The entries a listing walks and how they meet its pattern.
class ListWalk {
 public:
  explicit ListWalk(CInfoItemMergeIterator* iterator) : m_pIterator(iterator) {}
  virtual ~ListWalk() { CCorpusItems::DestroyIterator(m_pIterator); }
  ListWalk(const ListWalk&) = delete;
  ListWalk& operator=(const ListWalk&) = delete;

  // The entry under the walk belongs to the list.
  bool Valid() {
    CCorpusItem* item = m_pIterator ? m_pIterator->Current() : nullptr;
    return item && Belongs(item);
  }
  Check Test(bool forward) { return Matches(m_pIterator->Current(), forward); }
  void Step(bool forward) {
    if (forward) {
      ++*m_pIterator;
    } else {
      --*m_pIterator;
    }
  }
  void Text(char* out, size_t size) { Render(m_pIterator->Current(), out, size); }
  void SkipTo(const CCompressible* key, bool backward) {
    if (m_pIterator) m_pIterator->SkipTo(key, backward ? 1 : 0);
  }

 protected:
  virtual bool Belongs(CCorpusItem* item) = 0;
  virtual Check Matches(CCorpusItem* item, bool forward) = 0;
  virtual void Render(CCorpusItem* item, char* out, size_t size) = 0;

 private:
  CInfoItemMergeIterator* m_pIterator;
};

// How a sort key meets a wildcard pattern (null: every key matches).
Check MatchKey(LanguageInfo* language, const char* key, const tagNLMATCHPATTERN* pattern,
               bool forward);
// Copies at most size - 1 characters and a zero.
void CopyText(const char* text, char* out, size_t size);
// The listing from the walk's position: with a start entry, `before`
// entries ahead of it first. Returns 0, or 2 with message 1007 (raised at
// `nothingPlace`) in the error buffer when nothing was listed.
uint16_t RunListing(ListWalk& walk, bool hasStart, uint16_t before, bool forward,
                    CCorpus::FIELDLISTPROC callback, intptr_t user, char* errorBuffer,
                    uint16_t nothingPlace);
// A pattern worth matching: a non-empty text.
bool HasPattern(const char* pattern);
// Builds the match pattern; a start text must match it (else code 1,
// message 1004 raised at `place`).
void MakePattern(LanguageInfo* language, const char* pattern, const char* start,
                 tagNLMATCHPATTERN* out, uint16_t place);
// A key above every key of a name or a term.
void SetHighestKey(char* key);
// Puts the first key of a name listing into `key`: the start name, or
// without one the pattern's low key (forward) or high key (backward; above
// every name without a pattern). Returns whether the walk starts backward,
// from below that key.
bool SetStartName(CBNameID& key, const char* start, bool forward, bool patterned,
                  const tagNLMATCHPATTERN& match, LanguageInfo* language);

}  // namespace listing
