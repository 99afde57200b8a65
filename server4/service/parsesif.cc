// Record parsing: the scanner of the record stream, word breaking through the
// language module, and the open fields with their collections. What needs
// the corpus object (the bindings, field definitions and the sinks of the
// index update) is in parsesinks.cc: the record stream's headers and the
// corpus's public ones declare records of the same names.
//
// The scanner keeps no fixed-size copy of a control cut by a piece's end: it
// remembers how far the control got (escape sub-code, block header, or the
// data of a field or group block, held in a buffer sized from the block's
// declared length) and goes on with the next piece. The bytes of blocks it
// does not read are counted off as they come.
#include "server4/service/parsesif.h"

#include <algorithm>
#include <cstring>
#include <exception>
#include <new>

#include "server4/objects/languageinfo.h"
#include "server4/service/serviceerrors.h"
#include "shared/exception.h"
#include "shared/sif/sif.h"
#include "shared/sif/sifblock.h"

namespace {

constexpr uint16_t kBreakFinal = 0x0001;        // consume everything
constexpr uint16_t kBreakRecordStart = 0x0002;  // the first words of a record
constexpr uint16_t kBreakFieldOpen = 0x0008;    // a field with option 0x20 is open
constexpr uint16_t kWordNoPosition = 0x0040;
constexpr uint16_t kWordCaseMode = 0x0080;
constexpr uint16_t kValueFlag = 0x0020;
constexpr unsigned kOutOfLineGap = 63;  // words between the text and an out-of-line block
constexpr uint16_t kHeadingOptions = kParseFieldCollect | kParseFieldTransparent;

[[noreturn]] void Damaged() {
  CException::Throw(1, false, kPlaceParseText, kMsgRecordStreamDamaged);
}

// Keeps an exception's text for the parser to raise once the language
// module has returned; the code goes back to the module.
int16_t Caught(char* error, unsigned size, uint16_t code, const char* text) {
  const size_t n = strnlen(text, size - 1);
  std::memcpy(error, text, n);
  error[n] = 0;
  return static_cast<int16_t>(code ? code : 1);
}

}  // namespace

// ---------------------------------------------------------------------------
// ParseInfo: every operation does nothing, the record-text Term goes to the
// field Term with a null field.

void ParseInfo::Reset(void*, const SCrpID*) {}
void ParseInfo::Break(uint32_t, uint32_t) {}
void ParseInfo::Field(const SCrpID*) {}
void ParseInfo::Term(const uint8_t* key, unsigned keyLength, uint32_t word, uint32_t wordCount,
                     uint32_t character, uint32_t characterLength, uint16_t flags) {
  Term(key, keyLength, word, wordCount, character, characterLength, flags, nullptr);
}
void ParseInfo::Term(const uint8_t*, unsigned, uint32_t, uint32_t, uint32_t, uint32_t, uint16_t,
                     const SCrpID*) {}
void ParseInfo::Long(int32_t, uint32_t, uint32_t, uint32_t, uint32_t, uint16_t, const SCrpID*) {}
void ParseInfo::Double(double, uint32_t, uint32_t, uint32_t, uint32_t, uint16_t, const SCrpID*) {}
void ParseInfo::User(const uint8_t*, unsigned, uint32_t, uint32_t, uint32_t, uint32_t, uint16_t,
                     const SCrpID*) {}

// ---------------------------------------------------------------------------
// CFieldStack

CFieldStack::CFieldStack() : m_pCursor(&m_sentinel) {
  m_sentinel.m_pNext = &m_sentinel;
  m_sentinel.m_pPrev = &m_sentinel;
}

void CFieldStack::Push(CFieldStackNode* node) {
  node->m_pPrev = &m_sentinel;
  node->m_pNext = m_sentinel.m_pNext;
  m_sentinel.m_pNext->m_pPrev = node;
  m_sentinel.m_pNext = node;
}

CFieldStackNode* CFieldStack::Pop() {
  if (IsEmpty()) return nullptr;
  CFieldStackNode* node = m_sentinel.m_pNext;
  Remove(node);
  return node;
}

void CFieldStack::Remove(CFieldStackNode* node) {
  if (m_pCursor == node) m_pCursor = node->m_pNext;
  node->m_pPrev->m_pNext = node->m_pNext;
  node->m_pNext->m_pPrev = node->m_pPrev;
  node->m_pNext = node->m_pPrev = nullptr;
}

CFieldStackNode* CFieldStack::First() {
  m_pCursor = m_sentinel.m_pNext;
  return Current();
}

CFieldStackNode* CFieldStack::Next() {
  if (m_pCursor != &m_sentinel) m_pCursor = m_pCursor->m_pNext;
  return Current();
}

CFieldStackNode* CFieldStack::Current() const {
  return m_pCursor == &m_sentinel ? nullptr : m_pCursor;
}

CFieldStackNode* CFieldStack::Find(const SCrpID& id) {
  for (CFieldStackNode* node = First(); node; node = Next()) {
    if (node->m_id == id) return node;
  }
  return nullptr;
}

// ---------------------------------------------------------------------------
// ParseSif: binding and records

ParseSif::~ParseSif() { ClearStack(); }

void ParseSif::ClearStack() {
  while (CFieldStackNode* node = m_stack.Pop()) delete node;
}

void ParseSif::ResetScan() {
  m_wait = Wait::kNone;
  m_headerHeld = 0;
  m_held.clear();
  m_missing = 0;
  m_skip = 0;
}

void ParseSif::newRecord(const tagCRPID* levelID) {
  ResetScan();
  ClearStack();
  m_headingOpen = false;
  m_headingClosed = false;
  m_headingField = false;
  m_outOfLine = false;
  m_levelID = levelID ? SCrpID(*levelID) : SCrpID();
  m_textLength = 0;
  m_copied = 0;
  m_word = 1;
  m_char = 0;
  m_error[0] = 0;
  m_pSink->Reset(m_pCallerData, &m_levelID);
  m_pSink->Field(&m_textID);
  m_breakFields = (m_textOptions & kParseFieldBreakFlag) ? 1 : 0;
  m_breakFlags = kBreakRecordStart;
}

uint32_t ParseSif::closeRecord(uint32_t* characters) {
  // A control still cut short at the end is dropped.
  ResetScan();
  flush(true);
  flushPhrases();
  ClearStack();
  m_breakFields = 0;
  if (characters) *characters = m_char;
  return m_word;
}

// ---------------------------------------------------------------------------
// The scanner

void ParseSif::writeRecord(const void* bytes, unsigned length) {
  const auto* p = static_cast<const uint8_t*>(bytes);
  if (p == nullptr) length = 0;
  Scan(p, p + length);
}

void ParseSif::Scan(const uint8_t* p, const uint8_t* end) {
  while (p < end) {
    if (m_skip) {
      const uint32_t n = std::min<uint32_t>(m_skip, static_cast<uint32_t>(end - p));
      p += n;
      m_skip -= n;
      continue;
    }
    switch (m_wait) {
      case Wait::kNone:
        break;
      case Wait::kEscape:
        // The attribute byte of an escape: nothing to index.
        ++p;
        m_wait = Wait::kNone;
        continue;
      case Wait::kHeader: {
        m_header[m_headerHeld++] = *p++;
        if (m_headerHeld < 3 || (sif::LengthHasSecondByte(m_header[2]) && m_headerHeld < 4)) continue;
        m_wait = Wait::kNone;
        const uint8_t code = m_header[0];
        const uint8_t sub = m_header[1];
        const unsigned length = sif::LengthHasSecondByte(m_header[2])
                                    ? sif::LengthOf(m_header[2], m_header[3])
                                    : sif::LengthOf(m_header[2]);
        const bool read =
            code == SIF_GROUPBLOCK ||
            (code == SIF_FIELDBLOCK && (sub <= SIF_FIELD_BOOKMARK || sub == SIF_FIELD_DESTINATION));
        if (!read) {
          Block(code, sub, nullptr, length);
          // An inline container's content is ordinary text, read in place.
          if (code != SIF_CONTAINER) m_skip = length;
        } else if (static_cast<size_t>(end - p) >= length) {
          Block(code, sub, p, length);
          p += length;
        } else {
          const auto have = static_cast<unsigned>(end - p);
          m_held.reserve(length);
          m_held.assign(p, end);
          p = end;
          m_missing = length - have;
          m_wait = Wait::kPayload;
        }
        continue;
      }
      case Wait::kPayload: {
        const auto n = static_cast<unsigned>(std::min<size_t>(m_missing, end - p));
        m_held.insert(m_held.end(), p, p + n);
        p += n;
        m_missing -= n;
        if (m_missing) continue;
        m_wait = Wait::kNone;
        Block(m_header[0], m_header[1], m_held.data(), static_cast<unsigned>(m_held.size()));
        m_held.clear();
        continue;
      }
    }

    const uint8_t c = *p;
    if (c >= SIF_FIRSTTEXT) {
      const uint8_t* q = p + 1;
      while (q < end && *q >= SIF_FIRSTTEXT) ++q;
      AppendText(p, static_cast<unsigned>(q - p));
      p = q;
      continue;
    }
    ++p;
    if (c == SIF_ESCAPE) {
      m_wait = Wait::kEscape;
    } else if (c >= SIF_FIELDBLOCK) {
      m_header[0] = c;
      m_headerHeld = 1;
      m_wait = Wait::kHeader;
    } else {
      Control(c);
    }
  }
}

void ParseSif::AppendText(const uint8_t* p, unsigned n) {
  while (n) {
    const unsigned room = kTextFlushAt - m_textLength;
    const unsigned take = std::min(room, n);
    std::memcpy(m_text + m_textLength, p, take);
    m_textLength += take;
    p += take;
    n -= take;
    if (m_textLength >= kTextFlushAt) flush(false);
  }
}

void ParseSif::Control(uint8_t code) {
  if (code == SIF_HEADING && !m_outOfLine) {
    // The first heading byte of the inline text opens the heading, the
    // second closes it for the rest of the record; the reader ignores any
    // later one, and so does the parse. Within a note's or link's text a
    // heading byte only ends a word.
    if (m_headingClosed) return;
    if (!m_headingOpen) {
      m_headingOpen = true;
      if (m_indexHeadings && !m_levelID.IsNull()) {
        beginField(m_levelID, kFieldText, kHeadingOptions, CFieldStackNode::kStateHeading);
        m_headingField = true;
      }
    } else {
      closeHeading();
    }
  }
  if (!IsSIFBreakTerm(code)) return;  // 9 to 13 and 15 do not end a word
  const uint8_t space = ' ';
  AppendText(&space, 1);
  if (code == SIF_PARAEND || code == SIF_LINEEND) {
    // The words before the break end the phrases; a heading is shown whole
    // across its lines.
    flush(true);
    flushPhrases(true);
    m_pSink->Break(m_word, m_char);
  }
}

void ParseSif::closeHeading() {
  if (m_headingField) endField(m_levelID);
  m_headingField = false;
  m_headingOpen = false;
  m_headingClosed = true;
}

void ParseSif::Block(uint8_t code, uint8_t sub, const uint8_t* payload, unsigned length) {
  if (code == SIF_OUTOFLINE) {
    // The record's heading lies in its inline text: the out-of-line blocks
    // after it (link and note targets) neither hold nor continue it.
    closeHeading();
    m_outOfLine = true;
    const uint8_t space = ' ';
    AppendText(&space, 1);
    flush(true);
    m_pSink->Break(m_word, m_char);
    if (sub == SIF_MARKER_START) m_word += kOutOfLineGap;
    return;
  }
  if (payload == nullptr) return;
  const uint8_t* p = payload;
  const uint8_t* end = payload + length;
  // A field block names one field (bytes after its id are not read); a
  // group block is a list of ids that fills it, maybe none.
  const bool field = code == SIF_FIELDBLOCK;
  while (field ? p == payload : p < end) {
    SCrpID id;
    p = Srv_DecompressID(p, end, &id);
    if (p == nullptr) Damaged();
    if (field && (sub & 1)) {
      endField(id);
      continue;
    }
    uint16_t type = 0;
    uint16_t options = 0;
    if (!LookUpField(id, &type, &options)) continue;
    m_pSink->Field(&id);
    if (field && sub <= SIF_HIGHLIGHT_END) beginField(id, type, options);
  }
}

// ---------------------------------------------------------------------------
// Word breaking

void ParseSif::Fail(int16_t code, uint16_t place) {
  const auto type = static_cast<uint16_t>(code);
  if (m_error[0]) {
    char text[kErrorSize];
    std::memcpy(text, m_error, sizeof text);
    m_error[0] = 0;
    CException::ThrowText(type, false, place, text);
  }
  CException::Throw(type, false, place, kMsgParseModuleFailed, static_cast<unsigned>(type));
}

void ParseSif::flush(bool final) {
  if (m_textLength == 0) return;
  uint16_t flags = static_cast<uint16_t>(m_breakFlags | (final ? kBreakFinal : 0) |
                                         (m_breakFields ? kBreakFieldOpen : 0));
  uint16_t consumed = 0;
  uint16_t words = 0;
  for (;;) {
    m_copied = 0;
    consumed = 0;
    words = 0;
    const int16_t result =
        m_pLanguage->ParseText(&ParseSif::parseTextCallback, reinterpret_cast<intptr_t>(this),
                               m_text, m_textLength, flags, &consumed, &words);
    if (result != 0) Fail(result, kPlaceParseText);
    m_breakFlags &= static_cast<uint16_t>(~kBreakRecordStart);
    flags &= static_cast<uint16_t>(~kBreakRecordStart);
    if (consumed > 0 || (flags & kBreakFinal)) break;
    // A word as long as the buffer: break it where the buffer ends.
    flags |= kBreakFinal;
  }
  // A final parse leaves nothing behind, whatever the module answered.
  if (consumed > m_textLength || (flags & kBreakFinal))
    consumed = static_cast<uint16_t>(m_textLength);
  if (consumed > m_copied) flushToFieldBuffers(m_text + m_copied, consumed - m_copied, words);
  m_word += words;
  m_char += consumed;
  m_textLength -= consumed;
  std::memmove(m_text, m_text + consumed, m_textLength);
  m_copied = 0;
}

int16_t ParseSif::parseTextCallback(intptr_t user, const char* word, uint16_t length,
                                    uint16_t offset, uint16_t sourceLength, uint16_t wordNumber,
                                    uint16_t wordCount, uint16_t wordFlags) {
  auto* self = reinterpret_cast<ParseSif*>(user);
  try {
    self->flushTerm(word, length, offset, sourceLength, wordNumber, wordCount, wordFlags);
    return 0;
  } catch (const CException& e) {
    return Caught(self->m_error, kErrorSize, e.GetType(), e.GetMessage());
  } catch (const std::bad_alloc&) {
    char text[CException::kTextSize];
    CException::SetErrorString(text, 1, false, kPlaceParseText, kMsgOutOfMemory);
    return Caught(self->m_error, kErrorSize, 1, text);
  }
}

void ParseSif::BuildKey(const char* text, unsigned length, unsigned mode) {
  m_pLanguage->ConvertStringToSortKey(text, length, static_cast<uint16_t>(mode), m_key, kKeySize,
                                      &m_keyLength);
}

void ParseSif::flushTerm(const char* word, unsigned length, unsigned offset, unsigned charLength,
                         unsigned wordOffset, unsigned wordCount, uint16_t wordFlags) {
  if (length > kMaxWord) length = kMaxWord;
  // A word spans at least its own position.
  const uint32_t span = wordCount ? wordCount : 1;
  const uint32_t position = m_word + wordOffset;
  const uint32_t character = m_char + offset;
  const unsigned wordMode = (wordFlags & kWordCaseMode) ? 1 : 0;
  unsigned keyMode = wordMode;
  BuildKey(word, length, keyMode);

  // The fields that index the word, from the innermost down through the
  // transparent ones; past the bottom, the record text.
  int lastMode = -1;
  bool bottom = true;
  for (CFieldStackNode* node = m_stack.First(); node; node = m_stack.Next()) {
    if (node->m_type == kFieldText && (node->m_options & kParseFieldWords)) {
      uint16_t flags = node->m_termFlags;
      if (wordFlags & kWordNoPosition) flags &= static_cast<uint16_t>(~kParseTermPositional);
      const unsigned mode = ((node->m_options & kParseFieldCaseMode) || wordMode) ? 1 : 0;
      if (mode != keyMode) {
        keyMode = mode;
        BuildKey(word, length, keyMode);
      }
      if (static_cast<int>(mode) == lastMode) flags |= kParseTermRepeat;
      lastMode = static_cast<int>(mode);
      m_pSink->Term(m_key, m_keyLength, position, span, character, charLength, flags, &node->m_id);
    }
    if (!(node->m_options & kParseFieldTransparent)) {
      bottom = false;
      break;
    }
  }
  if (bottom) {
    uint16_t flags = m_textTermFlags;
    if (wordMode != keyMode) {
      keyMode = wordMode;
      BuildKey(word, length, keyMode);
    }
    if (static_cast<int>(wordMode) == lastMode) flags |= kParseTermRepeat;
    if ((wordFlags & kWordNoPosition) && (m_textOptions & kParseFieldBreakFlag)) {
      flags &= static_cast<uint16_t>(~kParseTermPositional);
    }
    m_pSink->Term(m_key, m_keyLength, position, span, character, charLength, flags);
  }

  // Phrases: the word as written, then a space, as much as fits.
  for (CFieldStackNode* node = m_stack.First(); node; node = m_stack.Next()) {
    if (node->m_type == kFieldText && (node->m_options & kParseFieldCollect)) {
      const unsigned room = CFieldStackNode::kCollectSize - node->m_count;
      const unsigned n = std::min(room, length);
      std::memcpy(node->m_collect + node->m_count, word, n);
      node->m_count = static_cast<uint16_t>(node->m_count + n);
      if (node->m_count < CFieldStackNode::kCollectSize) node->m_collect[node->m_count++] = ' ';
    }
    if (!(node->m_options & kParseFieldTransparent)) break;
  }

  // Values: the characters up to the end of this word.
  const unsigned through = std::min(offset + charLength, m_textLength);
  if (through > m_copied) {
    flushToFieldBuffers(m_text + m_copied, through - m_copied, wordOffset);
    m_copied = through;
  }
}

void ParseSif::flushToFieldBuffers(const char* chars, unsigned count, unsigned wordOffset) {
  const uint32_t word = m_word + wordOffset;
  for (CFieldStackNode* node = m_stack.First(); node; node = m_stack.Next()) {
    if ((node->m_options & kParseFieldCollect) && node->m_type != kFieldText) {
      for (unsigned i = 0; i < count; ++i) {
        // A full collection is parsed at once; that re-bases its start.
        if (node->m_count == CFieldStackNode::kCollectSize) flushPhrase(node, false);
        const uint32_t relative = word > node->m_startWord ? word - node->m_startWord : 0;
        node->m_collect[node->m_count] = chars[i];
        node->m_words[node->m_count] = static_cast<uint16_t>(std::min<uint32_t>(relative, 0xFFFF));
        ++node->m_count;
      }
    }
    if (!(node->m_options & kParseFieldTransparent)) break;
  }
}

// ---------------------------------------------------------------------------
// Collections

void ParseSif::flushPhrases(bool keepHeading) {
  for (CFieldStackNode* node = m_stack.First(); node; node = m_stack.Next()) {
    if (keepHeading && (node->m_state & CFieldStackNode::kStateHeading)) continue;
    if (node->m_options & kParseFieldCollect) flushPhrase(node, true);
  }
}

void ParseSif::flushPhrase(CFieldStackNode* node, bool final) {
  if (node->m_count == 0) return;
  if (node->m_type == kFieldText) {
    unsigned n = node->m_count;
    if (node->m_collect[n - 1] == ' ') --n;
    n = std::min<unsigned>(n, kMaxWord);
    BuildKey(node->m_collect, n, (node->m_options & kParseFieldCaseMode) ? 1 : 0);
    m_pSink->Term(m_key, m_keyLength, node->m_startWord, m_word - node->m_startWord,
                  node->m_startChar, m_char - node->m_startChar, node->m_termFlags, &node->m_id);
    node->m_count = 0;
    node->m_startWord = m_word;
    node->m_startChar = m_char;
    return;
  }
  flushValues(node, final);
}

void ParseSif::flushValues(CFieldStackNode* node, bool final) {
  const unsigned count = node->m_count;
  unsigned consumed = 0;
  if (node->m_type >= kFieldFirstUser) {
    uint16_t flags =
        static_cast<uint16_t>(node->m_state | (final ? CFieldStackNode::kStateFinal : 0) |
                              ((node->m_options & kParseFieldValueFlag) ? kValueFlag : 0));
    uint16_t used = 0;
    m_pUserNode = node;
    const int16_t result =
        m_pLanguage->ParseUser(&ParseSif::parseUserCallback, reinterpret_cast<intptr_t>(this),
                               node->m_type, node->m_collect, count, flags, &used);
    m_pUserNode = nullptr;
    node->m_state &= static_cast<uint16_t>(~CFieldStackNode::kStateFirstValue);
    // The module answers 1 when it delivered values; an error is what a
    // value's sink raised.
    if (result != 0 && m_error[0]) Fail(result, kPlaceParseUser);
    consumed = used;
  } else {
    uint16_t flags =
        static_cast<uint16_t>(node->m_state | (final ? CFieldStackNode::kStateFinal : 0) |
                              ((node->m_options & kParseFieldValueFlag) ? kValueFlag : 0));
    while (consumed < count) {
      FIELDVALUE value{};
      uint16_t skipped = 0;
      uint16_t valueLength = 0;
      m_pLanguage->ParseField(node->m_type, node->m_collect + consumed, count - consumed, flags,
                              &value, &skipped, &valueLength);
      node->m_state &= static_cast<uint16_t>(~CFieldStackNode::kStateFirstValue);
      flags &= static_cast<uint16_t>(~CFieldStackNode::kStateFirstValue);
      const unsigned rest = count - consumed;
      if (skipped > rest) skipped = static_cast<uint16_t>(rest);
      if (valueLength == 0 || valueLength > rest - skipped) {
        consumed += skipped;
        break;
      }
      const unsigned first = consumed + skipped;
      const unsigned last = first + valueLength - 1;
      const uint32_t word = node->m_startWord + node->m_words[first];
      const uint32_t span = static_cast<uint32_t>(node->m_words[last] - node->m_words[first]) + 1;
      const uint32_t character = node->m_startChar + first;
      if (node->m_type == kFieldDouble) {
        // A negative zero is the zero of the index.
        const double real = value.real == 0 ? 0.0 : value.real;
        m_pSink->Double(real, word, span, character, valueLength, node->m_termFlags, &node->m_id);
      } else {
        m_pSink->Long(value.value, word, span, character, valueLength, node->m_termFlags,
                      &node->m_id);
      }
      consumed = first + valueLength;
    }
  }
  // What the module did not take stays for the next piece, unless this was
  // the last one or nothing at all was taken from a full buffer.
  if (final || consumed > count || (consumed == 0 && count == CFieldStackNode::kCollectSize)) {
    consumed = count;
  }
  ConsumeCollected(node, consumed);
}

void ParseSif::ConsumeCollected(CFieldStackNode* node, unsigned consumed) {
  if (consumed == 0) return;
  node->m_startChar += consumed;
  if (consumed >= node->m_count) {
    // The word of the last character: later characters are never before it.
    node->m_startWord += node->m_words[node->m_count - 1];
    node->m_count = 0;
    return;
  }
  const uint16_t base = node->m_words[consumed];
  const unsigned left = node->m_count - consumed;
  std::memmove(node->m_collect, node->m_collect + consumed, left);
  for (unsigned i = 0; i < left; ++i) {
    node->m_words[i] = static_cast<uint16_t>(node->m_words[consumed + i] - base);
  }
  node->m_count = static_cast<uint16_t>(left);
  node->m_startWord += base;
}

int16_t ParseSif::parseUserCallback(intptr_t user, const void* data, uint16_t length,
                                    uint16_t offset, uint16_t textLength) {
  auto* self = reinterpret_cast<ParseSif*>(user);
  try {
    self->flushUser(static_cast<const uint8_t*>(data), length, offset, textLength);
    return 0;
  } catch (const CException& e) {
    return Caught(self->m_error, kErrorSize, e.GetType(), e.GetMessage());
  } catch (const std::bad_alloc&) {
    char text[CException::kTextSize];
    CException::SetErrorString(text, 1, false, kPlaceParseUser, kMsgOutOfMemory);
    return Caught(self->m_error, kErrorSize, 1, text);
  }
}

void ParseSif::flushUser(const uint8_t* bytes, unsigned length, unsigned offset, unsigned count) {
  CFieldStackNode* node = m_pUserNode;
  if (node == nullptr || node->m_count == 0) return;
  // Positions outside the collection are held to it.
  const unsigned first = std::min<unsigned>(offset, node->m_count - 1u);
  const unsigned last = std::min<unsigned>(first + (count ? count - 1 : 0), node->m_count - 1u);
  const uint32_t word = node->m_startWord + node->m_words[first];
  const uint32_t span = static_cast<uint32_t>(node->m_words[last] - node->m_words[first]) + 1;
  m_pSink->User(bytes, std::min(length, kParseMaxUserValue), word, span, node->m_startChar + first,
                count, node->m_termFlags, &node->m_id);
}

// ---------------------------------------------------------------------------
// Opening and closing fields

void ParseSif::beginField(const SCrpID& id, uint16_t type, uint16_t options, uint16_t state) {
  flush(true);
  auto* node = new (m_pHeap, 0) CFieldStackNode;
  node->m_id = id;
  node->m_options = options;
  node->m_type = type;
  node->m_termFlags = (options & kParseFieldPositional) ? kParseTermPositional : 0;
  node->m_state = static_cast<uint16_t>(CFieldStackNode::kStateFirstValue | state);
  node->m_startWord = m_word;
  node->m_startChar = m_char;
  m_stack.Push(node);
  if (options & kParseFieldBreakFlag) ++m_breakFields;
}

void ParseSif::endField(const SCrpID& id) {
  flush(true);
  CFieldStackNode* node = m_stack.Find(id);
  if (node == nullptr) return;
  if (node->m_options & kParseFieldCollect) flushPhrase(node, true);
  if ((node->m_options & kParseFieldBreakFlag) && m_breakFields) --m_breakFields;
  m_stack.Remove(node);
  delete node;
}
