/*
 * Cuts a record's bytes into lower-cased terms and hands each to the receiver for the open fields
 * it reaches. Byte gathers plain characters in m_word and reads tagged codes with a small state
 * machine; flush finds the term borders, flushTerm walks the terms outward through the open
 * fields, and collecting fields keep the text in its original case. The stack holds the innermost
 * field in front and the root at the back. Waiting text belongs to the front field, so m_word is
 * flushed before a field is opened or closed. Construct comes first, then newRecord, writeRecord
 * and closeRecord for each record.
 */
#include "server3/engine/recordterms.h"

#include <algorithm>
#include <cstring>
#include <string>

#include "server3/engine/fieldvalues.h"
#include "server3/engine/gowords.h"
#include "server3/engine/language.h"
#include "shared/sif/sifblock.h"

namespace v3 {

namespace {
constexpr uint8_t kHeadingMark = 0;
constexpr uint8_t kFieldMark = 16;
// A heading's words pass through to the fields around it without being filed under its own id 0,
// while its text is collected.
constexpr uint16_t kHeadingFlags = kFieldNoTerms | kFieldValue;

bool Collects(uint16_t flags) { return (flags & (kFieldPhrase | kFieldValue)) != 0; }
}  // namespace

// ---- The receiver's defaults ---------------------------------------------------

void ParseInfo::addLongFieldValue(uint32_t, int32_t) {}
void ParseInfo::addDoubleFieldValue(uint32_t, double) {}
void ParseInfo::addReference(uint16_t, const uint8_t*) {}
void ParseInfo::addTermField(uint32_t, uint32_t) {}
// The term points into parser buffers that are reused afterwards, so a receiver must copy whatever
// it wants to keep.
void ParseInfo::doneTerm() {
  m_termLength = 0;
  m_term = nullptr;
}
uint16_t ParseInfo::beginField(uint32_t, CommonFormat*, uint16_t* flags) {
  if (flags) *flags = 0;
  return 1;
}

// ---- The parser ------------------------------------------------------------------

void ParseAif::Construct(ParseInfo* receiver, const LanguageInfo* lang, const CompTable* classes,
                         uint32_t rootField, bool countPositions) {
  // The three pointers are borrowed and must outlive the parsing. SetSingleCharacterTerms has to
  // follow this call, which resets it; the corpus version is left as it was.
  m_receiver = receiver;
  m_lang = lang;
  m_classes = classes;
  m_root = rootField;
  m_count = countPositions;
  m_singles = false;
  m_stack.clear();
  m_hasHeading = false;
}

void ParseAif::newRecord() {
  m_tag = Tag::kNone;
  m_skip = 0;
  m_payloadLength = 0;
  m_wordLength = 0;
  m_stack.clear();
  m_hasHeading = false;
  m_termNumber = 0;
  m_handed = 0;
  FieldNode root;
  root.field = m_root;
  root.flags = 0;
  root.type = 1;
  m_stack.push_front(root);
  // The answer for the root is dropped: it stays a text field without flags and so takes every
  // term that reaches it.
  uint16_t flags = 0;
  m_receiver->beginField(m_root, &m_format, &flags);
}

uint32_t ParseAif::writeRecord(const uint8_t* text, unsigned length) {
  const uint32_t before = m_handed;
  for (unsigned i = 0; i < length; ++i) Byte(text[i]);
  return m_handed - before;
}

uint32_t ParseAif::closeRecord() {
  const uint32_t before = m_handed;
  m_tag = Tag::kNone;  // a tagged code the text cut short is dropped
  if (!m_stack.empty()) flush(true);
  if (m_hasHeading) {
    FieldNode& h = *m_heading;
    uint16_t n = h.phraseLength;
    while (n && h.phrase[n - 1] == ' ') --n;
    if (n) m_receiver->addReference(n, h.phrase);
    m_hasHeading = false;
  }
  // Fields still open end innermost first, because flushPhrase hands a phrase to the fields behind
  // it in the list, which must still be there.
  while (!m_stack.empty()) {
    if (Collects(m_stack.front().flags)) flushPhrase(m_stack.begin());
    m_stack.pop_front();
  }
  return m_handed - before;
}

void ParseAif::Byte(uint8_t c) {
  switch (m_tag) {
    case Tag::kSubcode:
      m_tagSubcode = c;
      m_tag = Tag::kLength;
      return;
    case Tag::kLength:
      if (sif::LengthHasSecondByte(c)) {
        m_skip = c;  // the first byte, until the second comes
        m_tag = Tag::kLength2;
        return;
      }
      m_skip = static_cast<uint16_t>(sif::LengthOf(c));
      m_payloadLength = 0;
      m_tag = Tag::kPayload;
      // Without a payload the code ends here; in kPayload the decrement would wrap 0 to 65535 and
      // swallow the text that follows.
      if (!m_skip) EndTagged();
      return;
    case Tag::kLength2:
      m_skip = static_cast<uint16_t>(sif::LengthOf(static_cast<uint8_t>(m_skip), c));
      m_payloadLength = 0;
      m_tag = Tag::kPayload;
      if (!m_skip) EndTagged();
      return;
    case Tag::kPayload:
      // Only the first four bytes are kept, but the count runs on, so EndTagged caps it.
      if (m_payloadLength < sizeof m_payload) m_payload[m_payloadLength] = c;
      ++m_payloadLength;
      if (--m_skip == 0) EndTagged();
      return;
    case Tag::kNone:
      break;
  }
  if (c >= 32) {
    m_word[m_wordLength++] = c;
    // On a full buffer flush(false) takes out at least one character, so the next write stays
    // inside m_word.
    if (m_wordLength >= kWordFlush) flush(false);
  } else if (c == kHeadingMark) {
    HeadingMark();
  } else if (c >= 4 && c <= 15) {
    // Bit c of the mask decides whether control code c separates words: code 13 tests bit 13. A
    // set bit puts in a space, a clear one drops the code.
    if ((m_lang->TermBreaks() >> c) & 1) {
      m_word[m_wordLength++] = ' ';
      if (m_wordLength >= kWordFlush) flush(false);
    }
  } else if (c >= 16) {
    m_tagCode = c;
    m_tag = Tag::kSubcode;
  }
}

void ParseAif::HeadingMark() {
  if (!m_hasHeading) {
    flush(true);
    FieldNode h;
    h.field = 0;
    h.flags = kHeadingFlags;
    // Type 0 matches no case in flushPhrase, so a heading that overflows its buffer yields no
    // value; its first 128 bytes still serve as reference text.
    h.type = 0;
    m_stack.push_front(h);
    m_heading = m_stack.begin();
    m_hasHeading = true;
    return;
  }
  // The second mark ends the heading: its text is the record's reference
  // text, and the node collects no more.
  flush(true);
  FieldNode& h = *m_heading;
  uint16_t n = h.phraseLength;
  while (n && h.phrase[n - 1] == ' ') --n;
  uint16_t start = 0;
  while (start < n && h.phrase[start] == ' ') ++start;
  if (n > start) m_receiver->addReference(static_cast<uint16_t>(n - start), h.phrase + start);
  m_stack.erase(m_heading);
  m_hasHeading = false;
}

void ParseAif::EndTagged() {
  m_tag = Tag::kNone;
  if (m_tagCode != kFieldMark) return;
  uint32_t id = 0;
  const uint16_t kept = std::min<uint16_t>(m_payloadLength, 4);
  // The id is little-endian: payload 7, 0 gives 7, as does the single byte 7.
  for (uint16_t i = 0; i < kept; ++i) id |= uint32_t{m_payload[i]} << (8 * i);
  if (!id) return;
  if (m_tagSubcode == 0) FieldOpen(id);
  else FieldClose(id);
}

void ParseAif::FieldOpen(uint32_t field) {
  FieldNode node;
  node.field = field;
  uint16_t flags = 0;
  node.type = m_receiver->beginField(field, &node.format, &flags);
  // The flags are reduced before the type is looked at, so a number field still gets its value
  // flags in old corpora.
  if (m_version <= 0x30A && flags) flags = 1;
  if (node.type != 1) flags |= kFieldNoTerms | kFieldValue;
  node.flags = flags;
  flush(true);
  m_stack.push_front(node);
}

void ParseAif::FieldClose(uint32_t field) {
  // Of two open fields with the same id the inner one closes. Fields nested inside the closed one
  // stay open.
  auto it = std::find_if(m_stack.begin(), m_stack.end(), [&](const FieldNode& n) { return n.field == field; });
  if (it == m_stack.end()) return;
  // Neither the heading nor the root field closes before the record ends.
  if ((m_hasHeading && it == m_heading) || std::next(it) == m_stack.end()) return;
  flush(true);
  if (Collects(it->flags)) flushPhrase(it);
  m_stack.erase(it);
}

// With all false this makes one pass over a full buffer: 127 - 0 is not below 127, but after one
// term or character the rest is, and it waits for more text. A 300-letter word goes out as 127,
// 127 and 46.
void ParseAif::flush(bool all) {
  if (!m_wordLength) return;
  if (m_stack.empty()) {
    m_wordLength = 0;
    return;
  }
  // The zero is the lookahead for the last character, since the loop below reads m_word[end + 1].
  m_word[m_wordLength] = 0;
  const Stack::iterator inner = m_stack.begin();
  // The collecting fields take the text as it was, before the terms were
  // put in index form.
  uint8_t original[kWordFlush + 2];
  const bool collects = Collects(inner->flags);
  if (collects) std::memcpy(original, m_word, m_wordLength + 1u);
  uint16_t at = 0, appended = 0;
  // With both flags set no field could receive a term, so the whole text goes straight to the
  // phrase buffers.
  if ((inner->flags & (kFieldTermsStop | kFieldNoTerms)) == (kFieldTermsStop | kFieldNoTerms)) at = m_wordLength;
  while (at < m_wordLength) {
    if (!all && m_wordLength - at < kWordFlush) break;
    uint8_t state = 1;
    uint16_t end = at;
    while (end < m_wordLength) {
      const uint8_t* c = m_classes->IndexRecord(m_word[end]);
      const uint8_t n = m_classes->IndexRecord(m_word[end + 1])[0];
      // A character continues the term if the state left by the previous one admits it, if the
      // next character's class does, or if both sides together do.
      if (!((state & c[1]) || (n & c[4]) || ((state & c[2]) && (n & c[3])))) break;
      m_word[end] = m_lang->Lower(m_word[end]);
      state = c[0];
      ++end;
    }
    // The collecting fields take the text up to the term before the term
    // goes out.
    const uint16_t taken = end > at ? end : static_cast<uint16_t>(at + 1);
    // An overflow here clears the field's phrase flag, so the very term that overflowed already
    // travels on outward.
    if (collects && taken > appended) {
      flushToPhraseBuffers(static_cast<uint16_t>(taken - appended), original + appended, inner);
      appended = taken;
    }
    if (end > at) {
      flushTerm(static_cast<uint16_t>(end - at), m_word + at, inner);
      at = end;
    } else {
      // "a & b" gives five terms with m_singles set, and two without.
      if (m_singles) flushTerm(1, m_word + at, inner);
      ++at;
    }
  }
  if (collects && at > appended) flushToPhraseBuffers(static_cast<uint16_t>(at - appended), original + appended, inner);
  std::memmove(m_word, m_word + at, m_wordLength - at);
  m_wordLength = static_cast<uint16_t>(m_wordLength - at);
}

void ParseAif::flushTerm(uint16_t length, const uint8_t* text, Stack::iterator node) {
  m_receiver->m_termLength = length;
  m_receiver->m_term = reinterpret_cast<const char*>(text);
  for (; node != m_stack.end(); ++node) {
    if (!(node->flags & kFieldNoTerms)) {
      // Only terms that reach the root are numbered, so words held back by an inner field leave no
      // gap in the ordinals.
      const uint32_t ordinal = m_count && node->field == m_root ? ++m_termNumber : 0;
      m_receiver->addTermField(node->field, ordinal);
    }
    if (node->flags & (kFieldTermsStop | kFieldPhrase)) break;
  }
  m_receiver->doneTerm();
  ++m_handed;
}

void ParseAif::flushToPhraseBuffers(uint16_t length, const uint8_t* text, Stack::iterator node) {
  for (; node != m_stack.end(); ++node) {
    if (!Collects(node->flags)) continue;
    const uint16_t room = static_cast<uint16_t>(kPhraseSize - node->phraseLength);
    if (length <= room) {
      std::memcpy(node->phrase + node->phraseLength, text, length);
      node->phraseLength = static_cast<uint16_t>(node->phraseLength + length);
      node->phrase[node->phraseLength] = 0;
    } else {
      // A phrase longer than the buffer goes out cut, and the field
      // collects no more.
      std::memcpy(node->phrase + node->phraseLength, text, room);
      node->phraseLength = kPhraseSize;
      node->phrase[kPhraseSize] = 0;
      flushPhrase(node);
      // This keeps the phrase or value from going out again at the field's end, and flushTerm no
      // longer stops here. With "abcd " repeated, 25 words fill 125 bytes, "abc" fills the rest,
      // and the 26th word reaches the outer fields.
      node->flags = static_cast<uint16_t>(node->flags & ~(kFieldPhrase | kFieldValue));
    }
    if (node->flags & kFieldTermsStop) break;
  }
}

void ParseAif::flushPhrase(Stack::iterator node) {
  uint16_t start = 0, end = node->phraseLength;
  while (start < end && node->phrase[start] == ' ') ++start;
  while (end > start && node->phrase[end - 1] == ' ') --end;
  // A field holding nothing but spaces gives neither a phrase nor a value, not even 0.
  if (end == start) return;
  // The phrase as a text of its own (the value parsers read up to a zero).
  uint8_t phrase[kPhraseSize + 1];
  const uint16_t length = static_cast<uint16_t>(end - start);
  std::memcpy(phrase, node->phrase + start, length);
  phrase[length] = 0;
  if ((node->flags & kFieldPhrase) && !(node->flags & kFieldTermsStop)) {
    // The field's own words stopped at it in flushTerm, so for "new york" the outer fields see
    // just this one term.
    Stack::iterator outer = std::next(node);
    if (outer != m_stack.end()) {
      m_receiver->m_termLength = length;
      m_receiver->m_term = reinterpret_cast<const char*>(phrase);
      for (; outer != m_stack.end(); ++outer) {
        if (!(outer->flags & kFieldNoTerms)) {
          const uint32_t ordinal = m_count && outer->field == m_root ? ++m_termNumber : 0;
          m_receiver->addTermField(outer->field, ordinal);
        }
        if (outer->flags & (kFieldTermsStop | kFieldPhrase)) break;
      }
      m_receiver->doneTerm();
      ++m_handed;
    }
  }
  if (!(node->flags & kFieldValue)) return;
  const char* text = reinterpret_cast<const char*>(phrase);
  switch (node->type) {
    case 1:
      // The whole text becomes one uncounted term of this field alone, even under kFieldNoTerms: "
      // big apple " gives "big apple".
      m_receiver->m_termLength = length;
      m_receiver->m_term = reinterpret_cast<const char*>(phrase);
      m_receiver->addTermField(node->field, 0);
      m_receiver->doneTerm();
      ++m_handed;
      break;
    case 2:
      m_receiver->addLongFieldValue(node->field, parseLongField(*m_lang, node->format.bytes, text));
      break;
    case 3: {
      double value = 0;
      parseDoubleField(*m_lang, node->format.bytes, text, &value);
      m_receiver->addDoubleFieldValue(node->field, value);
      break;
    }
    case 4:
      m_receiver->addLongFieldValue(node->field,
                                    static_cast<int32_t>(parseDateField(*m_lang, node->format.bytes, text)));
      break;
    case 5:
      m_receiver->addLongFieldValue(node->field,
                                    static_cast<int32_t>(parseTimeField(*m_lang, node->format.bytes, text)));
      break;
    default:
      break;
  }
}

}  // namespace v3
