// Listings of named entries around a start entry.
#include "server4/service/listwalk.h"

#include <cstring>

#include "server4/objects/itemkinds.h"
#include "server4/service/serviceerrors.h"
#include "shared/exception.h"
#include "shared/srvsystem.h"

namespace listing {

namespace {
constexpr unsigned kNameOutSize = 128;
}  // namespace

// How a sort key meets a wildcard pattern (null: every key matches).
Check MatchKey(LanguageInfo* language, const char* key, const tagNLMATCHPATTERN* pattern,
               bool forward) {
  if (pattern == nullptr) return Check::kMatch;
  int comparison = 0;
  if (language->StrMatch(reinterpret_cast<const uint8_t*>(key), pattern, &comparison)) {
    return Check::kMatch;
  }
  return (forward ? comparison > 0 : comparison < 0) ? Check::kStop : Check::kSkip;
}

void CopyText(const char* text, char* out, size_t size) {
  const size_t n = strnlen(text, size - 1);
  std::memcpy(out, text, n);
  out[n] = 0;
}

// The steps after positioning; see _FieldList.
uint16_t RunListing(ListWalk& walk, bool hasStart, uint16_t before, bool forward,
                    CCorpus::FIELDLISTPROC callback, intptr_t user, char* errorBuffer,
                    uint16_t nothingPlace) {
  const uint16_t firstFlag = forward ? CCorpus::kListFirst : CCorpus::kListLast;
  const uint16_t lastFlag = forward ? CCorpus::kListLast : CCorpus::kListFirst;
  uint16_t flags = 0;
  int remaining = before;
  bool any = walk.Valid();
  if (!hasStart) {
    remaining = 0;
    flags = firstFlag;
    while (any) {
      const Check c = walk.Test(forward);
      if (c == Check::kMatch) break;
      if (c == Check::kStop) any = false;
      if (any) {
        walk.Step(forward);
        any = walk.Valid();
      }
    }
  } else if (any && walk.Test(forward) == Check::kMatch) {
    // Back over `before` matching entries; the start of the list may come
    // first.
    int passed = 0;
    bool ended = false;
    while (passed < remaining) {
      walk.Step(!forward);
      if (!walk.Valid()) {
        ended = true;
        break;
      }
      const Check c = walk.Test(!forward);
      if (c == Check::kStop) {
        ended = true;
        break;
      }
      if (c == Check::kMatch) ++passed;
    }
    if (ended) {
      do {
        walk.Step(forward);
      } while (!walk.Valid() || walk.Test(forward) != Check::kMatch);
      flags = firstFlag;
      remaining = passed;
    }
  } else {
    any = false;
  }

  bool called = false;
  char text[kNameOutSize];
  while (any) {
    walk.Text(text, sizeof text);
    // Over the entries that do not match to the next one that does.
    bool end = false;
    walk.Step(forward);
    for (;;) {
      if (!walk.Valid()) {
        end = true;
        break;
      }
      const Check c = walk.Test(forward);
      if (c == Check::kMatch) break;
      if (c == Check::kStop) {
        end = true;
        break;
      }
      walk.Step(forward);
    }
    if (end) flags |= lastFlag;
    if (remaining == 0) flags |= CCorpus::kListMatch;
    called = true;
    uint16_t more = 0;
    if (callback) {
      CCallerCallback calling;
      more = callback(user, flags, text);
    }
    --remaining;
    flags = 0;
    if (more == 0 || end) break;
  }
  if (!called) {
    return CException::SetErrorString(errorBuffer, 2, false, nothingPlace, kMsgNothingListed);
  }
  return 0;
}

// A pattern worth matching: a non-empty text.
bool HasPattern(const char* pattern) { return pattern != nullptr && *pattern != 0; }

// Builds the match pattern; with a start text it must match the pattern.
void MakePattern(LanguageInfo* language, const char* pattern, const char* start,
                 tagNLMATCHPATTERN* out, uint16_t place) {
  language->CreateMatchPattern(pattern, 0, true, out);
  if (*start) {
    uint8_t key[kNameKeySize];
    language->ConvertStringToSortKey(start, static_cast<unsigned>(std::strlen(start)), 0, key,
                                     sizeof key, nullptr);
    int comparison = 0;
    if (!language->StrMatch(key, out, &comparison)) {
      CException::Throw(1, false, place, kMsgInvalidHandle);
    }
  }
}

// A key above every key of a name or a term.
void SetHighestKey(char* key) {
  std::memset(key, 0xFF, kNameKeySize - 1);
  key[kNameKeySize - 1] = 0;
}

bool SetStartName(CBNameID& key, const char* start, bool forward, bool patterned,
                  const tagNLMATCHPATTERN& match, LanguageInfo* language) {
  if (*start) {
    key.SetName(start, language);
    return false;
  }
  if (forward) {
    if (patterned) key.SetNormalizedName(match.lowKey, match.lowLength);
    return false;
  }
  if (patterned) {
    key.SetNormalizedName(match.highKey, match.highLength);
  } else {
    SetHighestKey(key.m_szName);
  }
  return true;
}

}  // namespace listing
