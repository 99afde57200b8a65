#include "shared/parser/parsertool.h"

#include <cstring>

#include "shared/heap.h"

namespace {

char LowerAscii(char c) { return (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c; }

bool SameKeyword(const char* registered, const char* text, unsigned length) {
  for (unsigned i = 0; i < length; ++i) {
    if (registered[i] == 0 || LowerAscii(registered[i]) != LowerAscii(text[i])) return false;
  }
  return registered[length] == 0;
}

int HexDigit(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  c = LowerAscii(c);
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  return -1;
}

// Reads hexadecimal groups separated by dots into the four parts of an id.
// Reading stops at an empty group, a fourth dot, a ninth digit in a group or
// any other character; it is an id when reading got as far as the last part.
bool ReadIdParameter(const char* text, unsigned length, tagCRPID* id) {
  *id = tagCRPID{};
  unsigned part = 0;
  unsigned digits = 0;
  for (unsigned i = 0; i < length; ++i) {
    const char c = text[i];
    const int digit = HexDigit(c);
    if (digit >= 0) {
      if (++digits > 8) break;
      id->part[part] = (id->part[part] << 4) | static_cast<uint32_t>(digit);
    } else if (c == '.') {
      if (digits == 0 || part == 3) break;
      ++part;
      digits = 0;
    } else {
      break;
    }
  }
  return part == 3;
}

bool ReadNumberParameter(const char* text, unsigned length, uint32_t* number) {
  if (length == 0 || length > 10) return false;
  uint64_t value = 0;
  for (unsigned i = 0; i < length; ++i) {
    if (text[i] < '0' || text[i] > '9') return false;
    value = value * 10 + static_cast<unsigned>(text[i] - '0');
  }
  if (value > UINT32_MAX) return false;
  *number = static_cast<uint32_t>(value);
  return true;
}

}  // namespace

const uint16_t CParserToolBase::s_paramToError[8] = {0, 2, 3, 4, 5, 6, 7, 8};

CParserToolBase::CParserToolBase(unsigned buckets, unsigned maxParams)
    : m_buckets(buckets ? buckets : 1), m_maxParams(maxParams) {
  m_table = static_cast<OPERATORHASH**>(
      HpAlloc(nullptr, sizeof(OPERATORHASH*) * m_buckets, kHeapZeroFill | kHeapReturnNull));
  if (!m_table) {
    m_tableFailed = true;
    m_error = PE_MEMORY;
  }
}

CParserToolBase::~CParserToolBase() {
  if (m_table) {
    for (unsigned i = 0; i < m_buckets; ++i) {
      for (OPERATORHASH* entry = m_table[i]; entry;) {
        OPERATORHASH* next = entry->next;
        HpFree(entry);
        entry = next;
      }
    }
    HpFree(m_table);
  }
  HpFree(m_params);
}

unsigned CParserToolBase::HashOperator(const char* keyword) const {
  return static_cast<unsigned char>(LowerAscii(keyword[0])) % m_buckets;
}

void CParserToolBase::AddOperator(const char* keyword, int code, int embedded) {
  // Codes below the first operator code are the scanner's own token kinds.
  if (!keyword || code < kFirstOperator || code > 0xFFFF) return;
  if (!m_table) return;
  auto* entry =
      static_cast<OPERATORHASH*>(HpAlloc(nullptr, sizeof(OPERATORHASH), kHeapReturnNull));
  if (!entry) {
    m_tableFailed = true;
    m_error = PE_MEMORY;
    return;
  }
  entry->keyword = keyword;
  entry->code = static_cast<uint16_t>(code);
  entry->embedded = embedded ? 1 : 0;
  entry->next = nullptr;
  OPERATORHASH** link = &m_table[HashOperator(keyword)];
  while (*link) link = &(*link)->next;
  *link = entry;
  if (static_cast<unsigned>(code) >= m_nextCode) m_nextCode = static_cast<unsigned>(code) + 1;
}

int CParserToolBase::Parse(const char* input) {
  m_input = input ? input : "";
  m_inputLength = static_cast<unsigned>(strnlen(m_input, kMaxInput + 1));
  Reset();
  try {
    // Positions are 16-bit with 65535 reserved, and a parser whose keyword
    // table is incomplete would read known operators as unknown ones.
    if (m_tableFailed || m_inputLength > kMaxInput) SyntaxError(PE_MEMORY, 0, 0);
    ScanToken();
    Start();
    Match(TK_END, PE_END);
  } catch (unsigned number) {
    return static_cast<int>(number);
  }
  // An error that was only recorded, never raised, did not end the parse.
  m_error = 0;
  m_errorStart = m_errorLength = 0;
  return 0;
}

void CParserToolBase::Reset() {
  m_pos = 0;
  m_textMode = 1;
  m_tokenKind = TK_SCAN;
  m_previousKind = TK_SCAN;
  m_tokenStart = kNoPosition;
  m_tokenLength = 0;
  m_error = m_tableFailed ? PE_MEMORY : 0;
  m_errorStart = 0;
  m_errorLength = 0;
  m_depth = 0;
}

uint16_t CParserToolBase::Message(int code, int phase, unsigned start, unsigned length,
                                  unsigned count, PARAMINFO* params) {
  if (!m_pfnCallback) return 0;
  return m_pfnCallback(m_callbackData, this, code, phase, m_input, start, length, count, params);
}

void CParserToolBase::Start() { Anything(); }

void CParserToolBase::SyntaxError(int number, unsigned start, unsigned length) {
  SetError(number, start, length);
  ThrowError();
}

void CParserToolBase::SetError(int number, unsigned start, unsigned length) {
  m_error = number;
  m_errorStart = start == kNoPosition ? m_tokenStart : start;
  m_errorLength = length == kNoPosition ? m_tokenLength : length;
}

void CParserToolBase::ThrowError() { throw static_cast<unsigned>(m_error); }

void CParserToolBase::Enter(unsigned start, unsigned length) {
  if (++m_depth > kMaxDepth) SyntaxError(PE_MEMORY, start, length);
}

unsigned CParserToolBase::ScanToken() {
  for (;;) {
    int kind = TK_SCAN;
    bool started = false;
    unsigned start = kNoPosition;
    unsigned end = 0;
    uint16_t modeAtBracket = m_textMode;
    int previousAtBracket = m_previousKind;
    m_tokenEmbedded = 0;
    while (kind == TK_SCAN) {
      const char c = m_input[m_pos];
      if (c == 0) {
        if (!started) {
          start = end = m_pos;
          kind = TK_END;
        } else {
          end = m_pos;
          kind = m_textMode ? TK_TEXT : TK_PARAMETER;
          m_textMode = 0;
        }
      } else if (c == ' ') {
        ++m_pos;
      } else if ((c == ',' || c == ':') && !m_textMode) {
        if (started || m_previousKind == TK_PARAMETER) {
          if (!started) start = m_pos;
          end = m_pos;
          kind = TK_PARAMETER;
        }
        m_textMode = c == ':';
        m_previousKind = TK_PARAMETER;
        ++m_pos;
      } else if (c == '[') {
        if (started) {
          end = m_pos;
          kind = m_textMode ? TK_TEXT : TK_PARAMETER;
        } else {
          modeAtBracket = m_textMode;
          previousAtBracket = m_previousKind;
          start = m_pos;
          unsigned p = m_pos + 1;
          while (m_input[p] == ' ') ++p;
          const unsigned keyword = p;
          while (m_input[p] && !strchr("[],: ", m_input[p])) ++p;
          const unsigned length = p - keyword;
          kind = static_cast<int>(m_nextCode);
          if (m_table) {
            for (OPERATORHASH* entry = m_table[static_cast<unsigned char>(
                                           LowerAscii(m_input[keyword])) % m_buckets];
                 entry; entry = entry->next) {
              if (SameKeyword(entry->keyword, m_input + keyword, length)) {
                kind = entry->code;
                m_tokenEmbedded = entry->embedded;
                break;
              }
            }
          }
          m_pos = end = p;
          m_textMode = 0;
        }
      } else if (c == '\\') {
        if (!started) {
          started = true;
          start = m_pos;
        }
        ++m_pos;
        if (m_input[m_pos]) ++m_pos;
      } else if (c == ']') {
        if (!started) {
          start = m_pos;
          end = ++m_pos;
          kind = TK_CLOSE;
        } else {
          end = m_pos;
          kind = m_textMode ? TK_TEXT : TK_PARAMETER;
        }
        m_textMode = 1;
      } else {
        if (!started) {
          started = true;
          start = m_pos;
        }
        ++m_pos;
      }
    }
    // A parameter never keeps the blanks before the character that ended it.
    if (kind == TK_PARAMETER) {
      while (end > start && m_input[end - 1] == ' ') --end;
    }
    m_tokenKind = kind;
    m_previousKind = kind;
    m_tokenStart = start;
    m_tokenLength = end > start ? end - start : 0;
    if (kind >= kFirstOperator && m_tokenEmbedded) {
      // Embedded operators are invisible to the grammar: scanning goes on in
      // the mode that was in force at their bracket.
      ProcessEmbeddedOperator(kind, start);
      m_textMode = modeAtBracket;
      m_previousKind = previousAtBracket;
      continue;
    }
    return m_tokenStart + m_tokenLength;
  }
}

void CParserToolBase::ProcessEmbeddedOperator(int code, unsigned bracketStart) {
  Enter(bracketStart, m_tokenLength);
  ScanToken();
  PARAMINFO count{};
  ScanParameter(PT_NUMBER, &count);
  unsigned content = m_pos;
  if (content > 0 && m_input[content - 1] != ':' && m_input[content] == ':') ++content;
  // The count must stay inside the input: the raw content is handed on as a
  // span of it.
  if (count.value.number > m_inputLength - content) {
    SyntaxError(PE_NUMBER, count.start, count.length);
  }
  Message(code, 0, bracketStart, content - bracketStart, 1, &count);
  Message(TK_RAW, 0, content, count.value.number, 0, nullptr);
  m_pos = content + count.value.number;
  ScanToken();
  if (m_tokenKind != TK_CLOSE) SyntaxError(PE_CLOSE);
  Message(code, 1, m_tokenStart, m_tokenLength, 0, nullptr);
  Leave();
}

void CParserToolBase::ScanParameter(PARAMTYPE kinds, PARAMINFO* info) {
  const int error = s_paramToError[kinds & 7] ? int{s_paramToError[kinds & 7]} : int{PE_PARAMETER};
  info->start = static_cast<uint16_t>(m_tokenStart);
  info->length = static_cast<uint16_t>(m_tokenLength);
  if (m_tokenKind != TK_PARAMETER) SyntaxError(error);
  const char* text = m_input + m_tokenStart;
  if ((kinds & PT_ID) && ReadIdParameter(text, m_tokenLength, &info->value.id)) {
    info->kind = PT_ID;
    return;
  }
  if (kinds & PT_NUMBER) {
    uint32_t number = 0;
    if (ReadNumberParameter(text, m_tokenLength, &number)) {
      info->value.id = tagCRPID{};
      info->value.number = number;
      info->kind = PT_NUMBER;
      return;
    }
  }
  if (kinds & PT_TEXT) {
    info->value.id = tagCRPID{};
    info->value.text = text;
    info->kind = PT_TEXT;
    return;
  }
  SyntaxError(error);
}

void CParserToolBase::Match(int kind, int error) {
  if (m_tokenKind != kind) SyntaxError(error);
  ScanToken();
}

void CParserToolBase::Match(PARAMTYPE kinds, PARAMINFO* info) {
  ScanParameter(kinds, info);
  ScanToken();
}

bool CParserToolBase::EnsureParams(unsigned count) {
  if (count <= m_paramCapacity) return true;
  auto* buffer = static_cast<PARAMINFO*>(HpAlloc(nullptr, sizeof(PARAMINFO) * count,
                                                 kHeapZeroFill | kHeapReturnNull));
  if (!buffer) return false;
  HpFree(m_params);
  m_params = buffer;
  m_paramCapacity = count;
  return true;
}

void CParserToolBase::Operator(PRODUCTION production, unsigned count, const PARAMTYPE* kinds,
                               unsigned maxMore, PARAMTYPE moreKind) {
  const int code = m_tokenKind;
  const unsigned bracket = m_tokenStart;
  Enter(bracket, m_tokenLength);
  const unsigned afterKeyword = m_pos;
  ScanToken();
  const unsigned total = count + maxMore;
  if (!EnsureParams(total)) SyntaxError(PE_MEMORY);
  unsigned read = 0;
  unsigned last = afterKeyword;
  for (; read < count; ++read) {
    last = m_pos;
    Match(kinds[read], &m_params[read]);
  }
  for (; read < total && m_tokenKind == TK_PARAMETER; ++read) {
    last = m_pos;
    Match(moreKind, &m_params[read]);
  }
  const unsigned header = last - bracket + (m_input[last] == ':' ? 1 : 0);
  Message(code, 0, bracket, header, read, read ? m_params : nullptr);
  if (production) (this->*production)();
  if (m_tokenKind == TK_CLOSE) Message(code, 1, m_tokenStart, m_tokenLength, 0, nullptr);
  Match(TK_CLOSE, PE_CLOSE);
  Leave();
}

void CParserToolBase::Anything() {
  while (m_tokenKind != TK_END && m_tokenKind != TK_CLOSE) {
    if (m_tokenKind >= kFirstOperator) {
      Operator(&CParserToolBase::Anything, 0, nullptr, m_maxParams, PT_TEXT);
    } else {
      Text();
    }
  }
}

void CParserToolBase::Text() {
  if (m_tokenKind == TK_TEXT) Message(TK_TEXT, 0, m_tokenStart, m_tokenLength, 0, nullptr);
  Match(TK_TEXT, PE_TEXT);
}

void CParserToolBase::GetText(unsigned start, unsigned count, char* out, const char* from,
                              const char* to) const {
  unsigned i = start < m_inputLength ? start : m_inputLength;
  const unsigned end = count < m_inputLength - i ? i + count : m_inputLength;
  while (i < end) {
    char c = m_input[i++];
    if (c == '\\') {
      if (i >= end) break;
      *out++ = m_input[i++];
      continue;
    }
    if (from && to) {
      if (const char* found = strchr(from, c); found && c) c = to[found - from];
    }
    *out++ = c;
  }
  *out = 0;
}
