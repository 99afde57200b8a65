/*
 * Turns a stored token list into characters and hands them out in pieces of the caller's size. The
 * constructors end with a list reader over the tokens, whether these come from a record item, a
 * blob handle or the caller's bytes. NextToken buffers tokens for read, which keeps the mode, the
 * marks and the rest of a half-delivered word in members between calls, so one text has to be read
 * by one object from front to back.
 */
#include "server3/engine/recordtext.h"

#include <cstdio>

#include "server3/engine/engineerrors.h"
#include "server3/storage/bitems.h"
#include "shared/exception.h"
#include "shared/message.h"

namespace v3 {
namespace {

// The record-text handle of the record item at `record`.
VHandle RecordText(Transaction& transaction, const CTumbler& record) {
  BRecord item;
  item.field(0).tumbler = record;
  if (!item.find(&transaction)) {
    char word[64];
    if (!TryGetLanguageResourceString(kCommonTextRecord, word, sizeof word))
      std::snprintf(word, sizeof word, "record");
    CException::Throw(1, false, kPlaceRecordText, kMsgNoRecord, static_cast<const char*>(word));
  }
  return item.field(3).handle;
}

}  // namespace

ReadRecord::ReadRecord(Transaction& transaction, const CTumbler& record)
    : ReadRecord(transaction, RecordText(transaction, record)) {
  m_record = record;
}

// m_blob is declared before m_list in the class, so it is already filled when m_list takes its
// data pointer; that order of members must stay.
ReadRecord::ReadRecord(Transaction& transaction, VHandle text, int32_t* counts)
    : m_blob(RecordReader(transaction).Read(text)),
      m_handle(text),
      m_list(m_blob.data(), m_blob.size()),
      m_counts(counts) {}

ReadRecord::ReadRecord(const uint8_t* stored, size_t size, int32_t* counts)
    : m_list(stored, size), m_counts(counts) {}

bool ReadRecord::NextToken(uint16_t* token) {
  if (m_tokensLeft == 0) {
    // Up to 1024 at a time; the end of the list reads as the end token.
    m_tokenAt = 0;
    while (m_tokensLeft < 1024) {
      uint32_t v;
      const bool more = m_list.Next(&v);
      m_tokens[m_tokensLeft++] = more ? static_cast<uint16_t>(v) : 0xFFFF;
      if (!more || static_cast<uint16_t>(v) == 0xFFFF) break;
    }
  }
  // At least one token is left here, from before or from the fill, so the count can't wrap.
  --m_tokensLeft;
  *token = m_tokens[m_tokenAt++];
  return true;
}

uint16_t ReadRecord::read(const CompTable& table, const LanguageInfo& lang, char* buffer,
                          uint16_t length) {
  uint16_t placed = 0;
  // With two bytes free and a blank plus "the" pending, the blank and the t go out now; h and e
  // wait for the next call's first deliver().
  auto deliver = [&] {
    while (m_pendingAt < m_pendingLength && placed < length)
      buffer[placed++] = m_pending[m_pendingAt++];
  };
  deliver();
  while (placed < length && !m_ended) {
    if (m_pendingAt < m_pendingLength) break;
    uint16_t token;
    NextToken(&token);
    if (token == 0xFFFF) {
      m_ended = true;
      break;
    }
    if (token == 0) {
      m_goWords = !m_goWords;
      continue;
    }
    if (!m_goWords) {
      const uint16_t code = table.CodeOf(token);
      if (code == kNoCode) continue;  // tokens from 260 up stand for nothing
      if (m_counts && code < kLiteralCodes) ++m_counts[code];
      // A mark stays set across characters, mode switches and calls until the next go-word token.
      if (code == kCodeNoSpace)
        m_noSpace = true;
      else if (code == kCodeCapital)
        m_capital = true;
      else if (code == kCodeAllCapitals)
        m_allCapitals = true;
      else if (code < 256)
        buffer[placed++] = static_cast<char>(code);
      continue;
    }
    // A go word, with the marks set before it.
    m_pendingAt = m_pendingLength = 0;
    if (token <= table.WordCount()) {
      char word[kGoWordLengthMax + 1];
      table.token2goword(token, word, sizeof word);
      if (m_allCapitals)
        lang.strupr(word);
      else if (m_capital && word[0])
        word[0] = static_cast<char>(lang.Upper(static_cast<uint8_t>(word[0])));
      if (!m_noSpace) m_pending[m_pendingLength++] = ' ';
      for (const char* w = word; *w; ++w) m_pending[m_pendingLength++] = *w;
    }
    // The marks are spent even when the token's number was past the table's count.
    m_noSpace = m_capital = m_allCapitals = false;
    deliver();
  }
  return placed;
}

}  // namespace v3
