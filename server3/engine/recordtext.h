// The record reader: a version-3 record's text, stored as a list of 16-bit
// tokens (partition 0), turned back into characters buffer by buffer.
// Token 65535 ends the text and 0 toggles go-word mode; outside it a token
// maps through the comp table's code map to a character or a mark (no
// blank before the next go word, capital initial, all capitals); tokens from
// 260 up are ignored there. In go-word mode a token is a go word, with a
// blank before it unless the mark says otherwise; a number past the table's
// count gives nothing. The reader can count how often each literal code
// occurs.
//
//   ReadRecord r(transaction, recordTumbler);   // or (transaction, textHandle)
//   char buffer[512];
//   while (uint16_t n = r.read(table, lang, buffer, sizeof buffer)) use(buffer, n);
#pragma once

#include <cstdint>
#include <vector>

#include "server3/engine/gowords.h"
#include "server3/engine/language.h"
#include "server3/storage/compress.h"
#include "server3/storage/records.h"
#include "server3/storage/streams.h"

namespace v3 {

class ReadRecord : public CHeapObject {
 public:
  // The text of the record at `record` in the records tree, read with the
  // record layout the option word chooses; a missing record throws code 1,
  // message 4159.
  ReadRecord(Transaction& transaction, const CTumbler& record);
  // The text blob at `text`; `counts` (259 counters, or null) gathers the
  // literal codes met.
  ReadRecord(Transaction& transaction, VHandle text, int32_t* counts = nullptr);
  // A text held by the caller (a list of tokens), which must outlive the
  // reader.
  ReadRecord(const uint8_t* stored, size_t size, int32_t* counts = nullptr);

  // Up to `length` bytes of text into `buffer` (not zero-terminated);
  // answers how many, 0 at the end.
  uint16_t read(const CompTable& table, const LanguageInfo& lang, char* buffer, uint16_t length);
  VHandle getHandle() const { return m_handle; }
  // The record's tumbler (null when the reader was given a handle).
  const CTumbler& getTumbler() const { return m_record; }

 private:
  bool NextToken(uint16_t* token);

  std::vector<uint8_t> m_blob;
  VHandle m_handle;
  CTumbler m_record;
  ListReader m_list;
  int32_t* m_counts;
  bool m_goWords = false;
  bool m_noSpace = false, m_capital = false, m_allCapitals = false;
  bool m_ended = false;
  char m_pending[130] = {};
  uint16_t m_pendingAt = 0, m_pendingLength = 0;
  uint16_t m_tokens[1024] = {};
  uint16_t m_tokensLeft = 0, m_tokenAt = 0;
};

}  // namespace v3
