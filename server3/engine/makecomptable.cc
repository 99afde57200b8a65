/*
 * Copies four tables of a language module into a CompInfo, then lays them out on a new page beside
 * two pool arrays: the go words by token, and a hash from word to token. A token is a word's
 * one-based place in the go-word list, so the order of that list fixes both arrays. The code map
 * and the literal table are inverses of each other, and sortLiteralTable rewrites the pair
 * together on the bytes of such a page.
 */
#include "server3/engine/makecomptable.h"

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <numeric>

#include "server3/engine/engineerrors.h"
#include "server3/engine/gowords.h"
#include "server3/storage/memtransaction.h"
#include "shared/exception.h"

namespace v3 {
namespace {

// Byte offsets in the comp page, except kSecurityText, the width of one security text. The regions
// abut: 540 + 2 * 259 literal tokens = 1058, and 1058 + 256 * 6 index bytes = 2594.
constexpr size_t kCompLength = 8, kCompCount = 10, kCompArrayHead = 12, kCompHashHead = 16,
                 kCompCodeMap = 20, kCompLiteral = 540, kCompIndex = 1058, kCompSecurity = 2594,
                 kSecurityText = 28;
constexpr size_t kGoWordsMax = 5000;
// Reserved link values; a slot number stored as a link must stay below both to be told from them.
constexpr uint16_t kSlotEmpty = 0xFFFE, kSlotEnd = 0xFFFF;

// Builds the upper-case name, so "asc", 0 and "INDEX" ask for "ASC_437_INDEX". The result is never
// null, but checking the size is left to the caller.
const uint8_t* ModuleTable(LanguageModule& module, const char* language, uint16_t codePage,
                           const char* table, size_t* size) {
  char name[64];
  std::snprintf(name, sizeof name, "%s_%u_%s", language, unsigned{codePage ? codePage : 437u},
                table);
  for (char* c = name; *c; ++c)
    if (*c >= 'a' && *c <= 'z') *c = static_cast<char>(*c - 'a' + 'A');
  const uint8_t* data = module.FindTable(name, size);
  if (!data) CException::Throw(1, false, kPlaceCompInfo, kMsgNoLanguageModule, module.Name());
  return data;
}

// Zero-terminated texts in a row, up to an empty one or the end.
std::vector<std::string> Texts(const uint8_t* data, size_t size, size_t most) {
  // The bytes "the", 0, "of", 0, 0 give two texts. A last text without its zero still counts, as
  // the scan also stops at size.
  std::vector<std::string> out;
  size_t at = 0;
  while (at < size && out.size() < most) {
    size_t end = at;
    while (end < size && data[end]) ++end;
    if (end == at) break;
    out.emplace_back(reinterpret_cast<const char*>(data + at), end - at);
    at = end + 1;
  }
  return out;
}

// The open hash of the go words: slot i of 4 bytes (link, token) in a pool
// array; home slot by the word's hash, the words whose home is taken in
// overflow slots counted down from the top.
class GoWordHashBuilder {
 public:
  GoWordHashBuilder(MemArray& slots, uint32_t capacity, uint16_t modulus)
      : m_slots(slots), m_modulus(modulus), m_overflow(capacity - 1) {
    // Every slot has to be marked empty first, because Add tells a free slot by its link alone.
    for (uint32_t i = 0; i < capacity; ++i) Put(i, kSlotEmpty, 0);
  }
  // Adds `token` (its key `word`), comparing at most limit + 1 slots (-1:
  // no limit); nothing when the word is there or no slot is left.
  void Add(uint16_t token, const std::string& word, const std::vector<std::string>& words,
           int limit) {
    uint32_t at = GoWordHash(word.data(), word.size()) % m_modulus;
    if (Link(at) == kSlotEmpty) {
      Put(at, kSlotEnd, token);
      return;
    }
    int compared = 0;
    for (;;) {
      // Tokens are one-based, hence the - 1. Of equal words the first token stays, and a second
      // pass over the same words adds nothing.
      if (words[Token(at) - 1] == word) return;
      // With limit 0 the walk ends after one comparison, so a word whose home is taken is left for
      // a later pass.
      if (limit >= 0 && ++compared > limit) return;
      if (Link(at) == kSlotEnd) break;
      at = Link(at);
    }
    while (m_overflow > 0 && Link(m_overflow) != kSlotEmpty) --m_overflow;
    // Slot 0 can be a home but is never handed out as overflow, so reaching it means the pool is
    // full.
    if (m_overflow == 0) return;
    Put(m_overflow, kSlotEnd, token);
    // The old tail is rewritten with its own token; only its link changes, from the end mark to
    // the new slot.
    Put(at, static_cast<uint16_t>(m_overflow), Token(at));
  }

 private:
  uint16_t Link(uint32_t i) const { return DecodeFixed16(m_slots.Element(i)); }
  uint16_t Token(uint32_t i) const { return DecodeFixed16(m_slots.Element(i) + 2); }
  void Put(uint32_t i, uint16_t link, uint16_t token) {
    EncodeFixed16(m_slots.Element(i), link);
    EncodeFixed16(m_slots.Element(i) + 2, token);
  }
  MemArray& m_slots;
  uint16_t m_modulus;
  uint32_t m_overflow;
};

}  // namespace

void getCompInfo(LanguageModule& module, const char* language, uint16_t codePage, CompInfo* info) {
  size_t size = 0;
  const uint8_t* index = ModuleTable(module, language, codePage, "INDEX", &size);
  if (size < 2 * info->index.size())
    CException::Throw(1, false, kPlaceCompInfo, kMsgNoLanguageModule, module.Name());
  // The low byte comes first in each word, so the even offsets hold the values and the high bytes
  // are dropped.
  for (size_t i = 0; i < info->index.size(); ++i) info->index[i] = index[2 * i];
  const uint8_t* words = ModuleTable(module, language, codePage, "GOWORDS", &size);
  info->goWords = Texts(words, size, kGoWordsMax);
  const uint8_t* security = ModuleTable(module, language, codePage, "SECURITY", &size);
  const std::vector<std::string> texts = Texts(security, size, 4);
  // Fewer than four texts leave the remaining entries empty.
  for (size_t i = 0; i < 4; ++i)
    info->security[i] = i < texts.size() ? texts[i].substr(0, kSecurityText) : "";
  const uint8_t* literal = ModuleTable(module, language, codePage, "LITERAL", &size);
  if (size < 2 * info->literal.size())
    CException::Throw(1, false, kPlaceCompInfo, kMsgNoLanguageModule, module.Name());
  // All 16 bits are kept here, since tokens up to 259 do not fit in a byte.
  for (size_t i = 0; i < info->literal.size(); ++i)
    info->literal[i] = DecodeFixed16(literal + 2 * i);
}

// The page stays held while both pools are built, as their heads are written into it. On an
// exception the handle is released and the exception passed on, leaving the new page and its
// address to the caller's transaction.
uint32_t MakeCompTable::createFromDefaultGoWords(Transaction& t, const CompInfo& info) {
  PageHandle comp;
  t.newPage(comp);
  uint8_t* page = comp.data;
  EncodeFixed16(page + 6, kPageCompTable);
  t.setAddress(kAddressCompTable, comp.page);
  try {
    const auto count = static_cast<uint16_t>(std::min(info.goWords.size(), kGoWordsMax));
    size_t longest = 0;
    for (size_t i = 0; i < count; ++i) longest = std::max(longest, info.goWords[i].size());
    const auto length = static_cast<uint16_t>(std::min<size_t>(longest, kGoWordLengthMax));
    EncodeFixed16(page + kCompLength, length);
    EncodeFixed16(page + kCompCount, count);
    std::vector<std::string> words(count);
    // Words are cut before they are hashed, so that the hash keys equal the texts in the array.
    for (size_t i = 0; i < count; ++i) words[i] = info.goWords[i].substr(0, length);
    // The code map and the literal table; the index and security tables.
    for (unsigned j = 0; j < kLiteralCodes; ++j) {
      EncodeFixed16(page + kCompLiteral + 2 * j, info.literal[j]);
      // If literal[65] is 7, code map entry 7 becomes 65; a token outside the map is not entered.
      if (info.literal[j] < kCodeMapSize)
        EncodeFixed16(page + kCompCodeMap + 2 * info.literal[j], static_cast<uint16_t>(j));
    }
    // Entry 0 is cleared last, since a code whose token is 0 would have written itself there.
    EncodeFixed16(page + kCompCodeMap, 0);
    std::memcpy(page + kCompIndex, info.index.data(), info.index.size());
    for (size_t i = 0; i < 4; ++i)
      std::memcpy(page + kCompSecurity + kSecurityText * i, info.security[i].data(),
                  std::min(info.security[i].size(), kSecurityText));
    // With no words, or only empty ones, no pool is made and neither head is written.
    if (length) {
      uint32_t head = 0;
      MemArray array;
      array.ConstructTransaction(&head, &t, length, 2, count);
      for (size_t i = 0; i < count; ++i)
        std::memcpy(array.Element(static_cast<uint32_t>(i + 1)), words[i].data(), words[i].size());
      EncodeFixed32(page + kCompArrayHead, head);
      uint32_t hashHead = 0;
      MemArray slots;
      slots.ConstructTransaction(&hashHead, &t, 4, 2, PrimeCeiling(count));
      EncodeFixed32(page + kCompHashHead, hashHead);
      // The modulus comes from the capacity the pool really got and does not exceed it, so each
      // home slot exists.
      GoWordHashBuilder hash(slots, slots.Capacity(), PrimeFloor(slots.Capacity()));
      // The first pass fills home slots only, the second chains the rest. With 11 slots and homes
      // 5, 5 and 10, a single pass would put the second word in overflow slot 10, the third word's
      // home; two passes give slot 10 to the third and 9 to the second.
      for (int limit : {0, -1})
        for (uint16_t token = 1; token <= count; ++token)
          hash.Add(token, words[token - 1], words, limit);
    }
  } catch (...) {
    t.releasePage(comp);
    throw;
  }
  t.releasePage(comp);
  return comp.page;
}

void MakeCompTable::sortLiteralTable(uint8_t* page, const int32_t counts[259]) {
  std::array<uint16_t, kLiteralCodes> order;
  std::iota(order.begin(), order.end(), 0);
  // Stability over ascending codes settles ties: if only codes 2 and 5 have count 9 and the rest
  // 0, the order starts 2, 5, 0, 1.
  std::stable_sort(order.begin(), order.end(),
                   [&](uint16_t a, uint16_t b) { return counts[a] > counts[b]; });
  std::memset(page + kCompCodeMap, 0, 2 * kCodeMapSize);
  std::memset(page + kCompLiteral, 0, 2 * kLiteralCodes);
  for (unsigned r = 0; r < kLiteralCodes; ++r) {
    // Ranks start at 0 but tokens at 1, so code map entry 0 keeps the zero from the memset.
    EncodeFixed16(page + kCompCodeMap + 2 * (r + 1), order[r]);
    EncodeFixed16(page + kCompLiteral + 2 * order[r], static_cast<uint16_t>(r + 1));
  }
}

}  // namespace v3
