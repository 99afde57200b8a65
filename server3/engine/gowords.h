// The go-word table of a version-3 corpus: the comp-table page (type 7,
// named root address 9) with the go-word length and count, the code map from
// record-text tokens to characters and marks, the literal, index and
// security tables, and two pools of pool pages: the go-word array (element t
// is go word t, L bytes) and the open hash from a go word to its token. The
// table is read whole when it is locked and checked as it is read: a go-word
// length above 16, pools that are not rings of pool pages inside the file, a
// count past the array, hash links past the hash or tokens past the count
// are corrupt (code 1); a length of 0 means the corpus has none (4148). Hash
// chains are walked at most once round the hash.
//
//   CompTable table(transaction);
//   table.lock();
//   const int32_t token = table.goword2token(3, "the");
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <vector>

#include "server3/storage/transaction.h"
#include "shared/heap.h"

namespace v3 {

inline constexpr uint16_t kPageCompTable = 7;
inline constexpr uint16_t kPagePool = 8;
inline constexpr uint16_t kAddressCompTable = 9;
inline constexpr uint16_t kGoWordLengthMax = 16;
inline constexpr uint16_t kCodeMapSize = 260;
inline constexpr uint16_t kLiteralCodes = 259;
// Codes of the record text's marks.
inline constexpr uint16_t kCodeNoSpace = 256;
inline constexpr uint16_t kCodeCapital = 257;
inline constexpr uint16_t kCodeAllCapitals = 258;
inline constexpr uint16_t kNoCode = 0xFFFF;

// The hash of a go word's text, and the primes of the hash's modulus.
uint16_t GoWordHash(const char* text, size_t length);
uint16_t PrimeFloor(uint32_t n);    // largest odd prime not above n (3 at least)
uint16_t PrimeCeiling(uint32_t n);  // smallest odd prime not below n (3 at least)

class CompTable : public CHeapObject {
 public:
  // A stored page by number, null when the file has no such page.
  using PageSource = std::function<const uint8_t*(uint32_t page)>;

  explicit CompTable(Transaction& transaction) : m_transaction(&transaction) {}
  CompTable() = default;
  ~CompTable() { unlock(); }
  CompTable(const CompTable&) = delete;
  CompTable& operator=(const CompTable&) = delete;

  // Reads the table of the transaction's corpus.
  void lock();
  // Reads the table from page images: the comp page and its pools' pages
  // among the `pageCount` pages of a file.
  void LockFrom(const uint8_t* compPage, uint32_t number, const PageSource& pages,
                uint32_t pageCount);
  void unlock();
  bool IsLocked() const { return m_locked; }

  uint16_t WordLength() const { return m_length; }
  uint16_t WordCount() const { return m_count; }
  // The literal code of a token (0-255 a character, 256-258 a mark);
  // kNoCode for a token from 260 up.
  uint16_t CodeOf(uint16_t token) const {
    return token < kCodeMapSize ? m_codeMap[token] : kNoCode;
  }
  // The token of a literal code 0-258.
  uint16_t TokenOf(uint16_t code) const { return code < kLiteralCodes ? m_literal[code] : 0; }
  const uint8_t* IndexRecord(uint8_t c) const { return m_index + 6 * c; }
  // Security text i (0-3) into a buffer of 29.
  void Security(int i, char* out) const;

  // Go word `token` and a zero into `buffer` of `size` (L + 1 holds it);
  // the empty text for a token that is no go word.
  void token2goword(uint16_t token, char* buffer, size_t size) const;
  // The token of the first min(length, L) characters of `text`; -1 when
  // they are no go word.
  int32_t goword2token(uint16_t length, const char* text) const;

 private:
  std::vector<const uint8_t*> Ring(uint32_t head, const PageSource& pages, uint32_t pageCount,
                                   uint16_t place);
  const uint8_t* Word(uint16_t token) const { return m_words.data() + size_t{token} * m_length; }

  Transaction* m_transaction = nullptr;
  bool m_locked = false;
  uint16_t m_length = 0;
  uint16_t m_count = 0;
  uint16_t m_codeMap[kCodeMapSize] = {};
  uint16_t m_literal[kLiteralCodes] = {};
  uint8_t m_index[6 * 256] = {};
  char m_security[4][29] = {};
  std::vector<uint8_t> m_words;  // elements 0 .. N, L bytes each
  struct Slot {
    uint16_t link;
    uint16_t token;
  };
  std::vector<Slot> m_slots;
  uint16_t m_modulus = 3;
};

}  // namespace v3
