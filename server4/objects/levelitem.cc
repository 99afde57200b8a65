// Level items: construction, and the lookups by id and by name. Levels lie
// in one tree ordered by position, so both lookups walk every level as the
// current corpus's transaction sees them; a corpus has at most 255.
#include <algorithm>
#include <cstring>

#include "server4/objects/itemiterator.h"
#include "server4/objects/itemkinds.h"
#include "server4/objects/languageinfo.h"

namespace {

// One byte of the key size is kept for the closing zero.
constexpr unsigned kLevelNameMax = kNameKeySize - 1;

// The target has to hold kNameKeySize bytes. A longer name is cut without notice.
void CopyName(char* out, const char* name) {
  const size_t n = std::min<size_t>(std::strlen(name), kLevelNameMax);
  std::memcpy(out, name, n);
  out[n] = 0;
}

// The name as the language module orders it; the name itself without one.
void SortKey(LanguageInfo* language, const char* name, uint8_t key[kNameKeySize]) {
  // Without a module the bytes of the name are the key, so names that differ only in case are then
  // different.
  if (language) {
    language->ConvertStringToSortKey(name, static_cast<unsigned>(std::strlen(name)), 0, key,
                                     kNameKeySize, nullptr);
  } else {
    CopyName(reinterpret_cast<char*>(key), name);
  }
}

}  // namespace

// A null position or name leaves that member as it was; the style is not used.
void CBLevel::Construct(CTransaction* transaction, const SCrpID& id, const CTumbler* position,
                        const char* name, const SCrpID*) {
  if (position) m_tumbler.CopyFrom(*position);
  m_pOwner = transaction;
  m_id = id;
  if (name) CopyName(m_szName, name);
}

bool CBLevel::Create(CTransaction* transaction, const SCrpID& id, const CTumbler* position,
                     const char* name, const SCrpID* style) {
  // The level lives only for this call; Add does the storing, and its answer is returned.
  CBLevel level(transaction);
  level.Construct(transaction, id, position, name, style);
  return level.Add(0);
}

// Looks by id for 0 and by name for 1; any other value finds nothing. This level itself is not
// changed.
uint16_t CBLevel::Exists(unsigned by) {
  if (by > 1) return 0;
  CTransaction* owner = m_pOwner;
  LanguageInfo* language = owner ? owner->GetLanguageInfo() : nullptr;
  uint8_t mine[kNameKeySize] = {};
  uint8_t theirs[kNameKeySize] = {};
  // The key of this level's name is made once, before the walk; the others are made one by one.
  if (by == 1) SortKey(language, m_szName, mine);
  for (TCorpusItemIterator<CBLevel> it(0, 0, 0, kSeqFirst); CBLevel* level = it.Current(); ++it) {
    if (level->GetObjectStatusWord() == kStatusRemoved) continue;
    if (by == 0) {
      if (level->m_id == m_id) return 1;
      continue;
    }
    SortKey(language, level->m_szName, theirs);
    // Names match when their keys do, so with the English module "Intro" and "intro" are the same
    // level.
    if (std::strcmp(reinterpret_cast<char*>(mine), reinterpret_cast<char*>(theirs)) == 0) return 1;
  }
  return 0;
}

// On a match this level takes over the found one's position, status and origin, and returns 1.
// Without a match it returns 0 and changes nothing.
uint16_t CBLevel::Retrieve(unsigned by) {
  if (by > 1) return 0;
  LanguageInfo* language = m_pOwner ? m_pOwner->GetLanguageInfo() : nullptr;
  uint8_t mine[kNameKeySize] = {};
  uint8_t theirs[kNameKeySize] = {};
  if (by == 1) SortKey(language, m_szName, mine);
  for (TCorpusItemIterator<CBLevel> it(0, 0, 0, kSeqFirst); CBLevel* level = it.Current(); ++it) {
    if (level->GetObjectStatusWord() >= kStatusRemoved) continue;
    bool match;
    if (by == 0) {
      match = level->m_id == m_id;
    } else {
      SortKey(language, level->m_szName, theirs);
      match = std::strcmp(reinterpret_cast<char*>(mine), reinterpret_cast<char*>(theirs)) == 0;
    }
    if (!match) continue;
    m_tumbler.CopyFrom(level->m_tumbler);
    m_pFoundIn = level->GetFoundIn();
    SetObjectStatus(level->GetStatus());
    // Only the half that was not searched for is copied, so a lookup by name keeps the caller's
    // spelling.
    if (by == 0) {
      std::memcpy(m_szName, level->m_szName, sizeof m_szName);
    } else {
      m_id = level->m_id;
    }
    return 1;
  }
  return 0;
}
