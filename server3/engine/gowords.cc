/*
 * Loads the go-word table from its stored pages into memory and translates words to token numbers
 * and back. lock finds the comp-table page through the transaction and passes it to LockFrom,
 * which follows one ring of pages for the word array and another for the hash slots, and fills the
 * members only after its checks have passed. token2goword indexes the word array directly, while
 * goword2token hashes the word and follows slot links. Both find nothing until a lock has
 * succeeded, and unlock drops the words and slots.
 */
#include "server3/engine/gowords.h"

#include <algorithm>
#include <cstring>
#include <memory>
#include <set>

#include "server3/engine/engineerrors.h"
#include "server3/storage/records.h"
#include "shared/coding.h"
#include "shared/exception.h"

namespace v3 {
namespace {

// Offsets on the comp-table page and on pool pages.
constexpr size_t kCompLength = 8;
constexpr size_t kCompCount = 10;
constexpr size_t kCompArrayHead = 12;
constexpr size_t kCompHashHead = 16;
constexpr size_t kCompCodeMap = 20;
constexpr size_t kCompLiteral = 540;
constexpr size_t kCompIndex = 1058;
constexpr size_t kCompSecurity = 2594;
constexpr size_t kPoolNext = 8;
constexpr size_t kPoolData = 16;
constexpr size_t kPoolUsableBytes = 4080;
constexpr size_t kSlotBytes = 4;
constexpr size_t kSlotsPerPage = kPoolUsableBytes / kSlotBytes;
// Slot indices are 16-bit: a hash of more pages could not be linked.
constexpr size_t kHashPagesMax = 0xFFFE / kSlotsPerPage;
// An empty slot holds no word, while an end slot holds the last word of its chain. Real links must
// stay below both marks: 64 pages of 1020 slots, the most allowed, reach index 65279.
constexpr uint16_t kSlotEmpty = 0xFFFE;
constexpr uint16_t kSlotEnd = 0xFFFF;
constexpr uint32_t kFirstDataPage = 3;

bool IsPrime(uint32_t n) {
  if (n < 2) return false;
  for (uint32_t d = 2; d * d <= n; ++d)
    if (n % d == 0) return false;
  return true;
}

}  // namespace

uint16_t GoWordHash(const char* text, size_t length) {
  uint16_t h = 0;
  for (size_t i = 0; i < length && text[i]; ++i) {
    // Each byte is mixed in by XOR and the 16 bits are then rotated left by 5. "A" gives 0x0820;
    // "AB" gives 0x0862 before the rotation and 0x0C41 after it. Stored slots depend on this exact
    // result.
    const uint16_t x = static_cast<uint16_t>(h ^ static_cast<uint8_t>(text[i]));
    h = static_cast<uint16_t>((x << 5) | (x >> 11));
  }
  return h;
}

uint16_t PrimeFloor(uint32_t n) {
  // Never answers less than 3, so the result can be used as a divisor. One hash page of 1020 slots
  // gives 1019.
  for (uint32_t p = std::min<uint32_t>(n, 65535); p >= 3; --p)
    if (p % 2 == 1 && IsPrime(p)) return static_cast<uint16_t>(p);
  return 3;
}

uint16_t PrimeCeiling(uint32_t n) {
  for (uint32_t p = std::max<uint32_t>(n, 3); p <= 65535; ++p)
    if (p % 2 == 1 && IsPrime(p)) return static_cast<uint16_t>(p);
  // The largest prime that fits in 16 bits, returned when none is left at or above `n`.
  return 65521;
}

std::vector<const uint8_t*> CompTable::Ring(uint32_t head, const PageSource& pages,
                                            uint32_t pageCount, uint16_t place) {
  std::vector<const uint8_t*> ring;
  std::set<uint32_t> seen;
  uint32_t page = head;
  do {
    // The set catches a chain that loops back to a page other than the head, which the loop
    // condition alone would follow forever. A ring of one page links to itself.
    if (page < kFirstDataPage || page >= pageCount || !seen.insert(page).second)
      RaiseCorrupt(place, page);
    const uint8_t* p = pages(page);
    if (!p || DecodeFixed16(p + 6) != kPagePool) RaiseCorrupt(place, page);
    ring.push_back(p);
    page = DecodeFixed32(p + kPoolNext);
  } while (page != head);
  return ring;
}

void CompTable::LockFrom(const uint8_t* comp, uint32_t number, const PageSource& pages,
                         uint32_t pageCount) {
  // Unlocking first means that a throw from any check below leaves the table unlocked and empty,
  // not half replaced.
  unlock();
  if (DecodeFixed16(comp + 6) != kPageCompTable) RaiseCorrupt(kPlaceCompPage, number);
  const uint16_t length = DecodeFixed16(comp + kCompLength);
  if (length == 0) CException::Throw(1, false, kPlaceNoGoWords, kMsgNoGoWords);
  if (length > kGoWordLengthMax) RaiseCorrupt(kPlaceGoWordLength, number);
  const uint16_t count = DecodeFixed16(comp + kCompCount);

  // The go-word array: element t of L bytes at (t mod per page) on page t /
  // per page of the ring, elements 0 to N.
  const std::vector<const uint8_t*> array =
      Ring(DecodeFixed32(comp + kCompArrayHead), pages, pageCount, kPlaceGoWordArray);
  const size_t perPage = kPoolUsableBytes / length;
  // Rounds up, counting element 0 as well: words of 10 bytes go 408 to a page, so a count of 408
  // needs 409 elements and two pages.
  if ((size_t{count} + 1 + perPage - 1) / perPage > array.size())
    RaiseCorrupt(kPlaceGoWordArray, number);
  std::vector<uint8_t> words((size_t{count} + 1) * length);
  for (size_t t = 0; t <= count; ++t)
    std::memcpy(words.data() + t * length, array[t / perPage] + kPoolData + (t % perPage) * length,
                length);

  // The hash: whole pages of 1020 slots, its modulus the largest odd prime
  // not above them.
  const std::vector<const uint8_t*> hash =
      Ring(DecodeFixed32(comp + kCompHashHead), pages, pageCount, kPlaceGoWordHash);
  if (hash.size() > kHashPagesMax) RaiseCorrupt(kPlaceGoWordHash, number);
  std::vector<Slot> slots(hash.size() * kSlotsPerPage);
  for (size_t i = 0; i < slots.size(); ++i) {
    const uint8_t* s = hash[i / kSlotsPerPage] + kPoolData + (i % kSlotsPerPage) * kSlotBytes;
    slots[i] = {DecodeFixed16(s), DecodeFixed16(s + 2)};
    const Slot& slot = slots[i];
    if (slot.link == kSlotEmpty) continue;
    // Links and tokens are checked here once, so goword2token can index the slots and words
    // without checking again.
    if ((slot.link != kSlotEnd && slot.link >= slots.size()) || slot.token == 0 ||
        slot.token > count)
      RaiseCorrupt(kPlaceGoWordHash, number);
  }

  m_length = length;
  m_count = count;
  for (unsigned r = 0; r < kCodeMapSize; ++r)
    m_codeMap[r] = r == 0 ? 0 : DecodeFixed16(comp + kCompCodeMap + 2 * r);
  for (unsigned c = 0; c < kLiteralCodes; ++c)
    m_literal[c] = DecodeFixed16(comp + kCompLiteral + 2 * c);
  std::memcpy(m_index, comp + kCompIndex, sizeof m_index);
  for (int i = 0; i < 4; ++i) {
    std::memcpy(m_security[i], comp + kCompSecurity + 28 * i, 28);
    m_security[i][28] = '\0';
  }
  m_words = std::move(words);
  m_slots = std::move(slots);
  // Slots from the modulus up cannot be hashed to directly and are reached only through links,
  // such as slot 1019 of a one-page hash.
  m_modulus = PrimeFloor(static_cast<uint32_t>(m_slots.size()));
  m_locked = true;
}

void CompTable::lock() {
  if (m_locked) return;
  Transaction& t = *m_transaction;
  uint32_t comp = 0;
  if (!t.getAddress(kAddressCompTable, &comp) || comp == 0) RaiseCorrupt(kPlaceCompPage, 0);
  uint32_t pageCount = 0;
  // Without a stored page count the upper limit on ring pages is in effect lifted.
  if (!t.getAddress(kAddressPageCount, &pageCount)) pageCount = UINT32_MAX;
  // Each page is copied as it is read and released at once.
  std::vector<std::unique_ptr<std::vector<uint8_t>>> copies;
  // LockFrom holds pointers to several pages at once although each is released straight away. They
  // point into these copies, whose bytes do not move when the list grows.
  auto fetch = [&](uint32_t page) -> const uint8_t* {
    PageHandle h;
    h.page = page;
    t.getPage(0, h);
    copies.push_back(std::make_unique<std::vector<uint8_t>>(h.data, h.data + kPageSize));
    t.releasePage(h);
    return copies.back()->data();
  };
  const uint8_t* compPage = fetch(comp);
  LockFrom(compPage, comp, fetch, pageCount);
}

void CompTable::unlock() {
  m_locked = false;
  m_words.clear();
  m_slots.clear();
  m_length = m_count = 0;
}

void CompTable::Security(int i, char* out) const { std::memcpy(out, m_security[i], 29); }

void CompTable::token2goword(uint16_t token, char* buffer, size_t size) const {
  if (size == 0) return;
  size_t n = 0;
  // A word may fill its whole element with no zero after it, so the copy stops at the element's
  // length, at a zero or at the buffer's end. An unknown token gives an empty text.
  if (m_locked && token >= 1 && token <= m_count) {
    const uint8_t* w = Word(token);
    while (n < m_length && w[n] && n + 1 < size) {
      buffer[n] = static_cast<char>(w[n]);
      ++n;
    }
  }
  buffer[n] = '\0';
}

int32_t CompTable::goword2token(uint16_t length, const char* text) const {
  if (!m_locked || m_slots.empty()) return -1;
  char key[kGoWordLengthMax + 1] = {};
  // Text beyond the stored element length is ignored, so a longer word is looked up by its first
  // m_length bytes.
  const size_t n = std::min<size_t>(length, m_length);
  for (size_t i = 0; i < n && text[i]; ++i) key[i] = text[i];
  uint32_t s = GoWordHash(key, n) % m_modulus;
  // At most once round the hash: a longer walk is a chain in a loop.
  for (size_t steps = 0; steps <= m_slots.size(); ++steps) {
    const Slot& slot = m_slots[s];
    if (slot.link == kSlotEmpty) return -1;
    const uint8_t* w = Word(slot.token);
    bool same = true;
    for (size_t i = 0; i < m_length; ++i) {
      if (static_cast<uint8_t>(key[i]) != w[i]) {
        same = false;
        break;
      }
      if (key[i] == '\0') break;
    }
    // The match is tested before the end mark because the last slot of a chain holds a word too.
    if (same) return slot.token;
    if (slot.link == kSlotEnd) return -1;
    s = slot.link;
  }
  RaiseCorrupt(kPlaceGoWordChain, 0);
}

}  // namespace v3
