// The heap string.
#include "shared/cstring.h"

#include <algorithm>
#include <cstring>
#include <optional>

#include "shared/errors.h"
#include "shared/exception.h"
#include "shared/heap.h"

namespace {

// Lower case of a code page 1252 character.
int Lower(int c) {
  if ((c >= 'A' && c <= 'Z') || (c >= 0xC0 && c <= 0xDE && c != 0xD7)) return c + 0x20;
  switch (c) {
    case 0x8A: return 0x9A;  // S caron
    case 0x8C: return 0x9C;  // OE
    case 0x8E: return 0x9E;  // Z caron
    case 0x9F: return 0xFF;  // Y diaeresis
    default: return c;
  }
}

// A heap copy of text that lives in the string's own block, freed on leaving.
class CTempCopy {
 public:
  CTempCopy(const char* text, size_t length)
      : m_pText(static_cast<char*>(HpAlloc(nullptr, length + 1, 0))) {
    if (!m_pText) CException::Throw(1, false, kPlaceStringMemory, kMsgOutOfMemory);
    std::memcpy(m_pText, text, length);
    m_pText[length] = 0;
  }
  ~CTempCopy() { HpFree(m_pText); }
  CTempCopy(const CTempCopy&) = delete;
  CTempCopy& operator=(const CTempCopy&) = delete;
  const char* Text() const { return m_pText; }

 private:
  char* m_pText;
};

}  // namespace

CString::~CString() { HpFree(m_pText); }

void CString::Replace(uint32_t pos, uint32_t count, const char* x, uint32_t start, uint32_t n) {
  if (n == 0) return;
  if (!x) x = "";
  pos = std::min(pos, m_uLength);
  const size_t available = std::strlen(x);
  const size_t m = start >= available ? 0 : std::min<size_t>(n, available - start);
  const uint32_t d = std::min(count, m_uLength - pos);
  const size_t newLength = size_t{m_uLength} - d + m;
  if (newLength > kMaxLength) CException::Throw(1, false, kPlaceStringTooLong, kMsgTextTooLong);
  const char* source = x + start;
  const bool inOwnText = m_pText && x >= m_pText && x <= m_pText + m_uLength;
  std::optional<CTempCopy> copy;
  if (inOwnText && m) {
    copy.emplace(source, m);
    source = copy->Text();
  }

  const uint32_t tail = m_uLength - pos - d;
  if (m >= d || !m_pText) {
    // Growing (or the first text): the block grows first, then the tail moves.
    char* text = static_cast<char*>(HpReAlloc(m_pText, m_pHeap, newLength + 1, 0));
    if (!text) CException::Throw(1, false, kPlaceStringMemory, kMsgOutOfMemory);
    m_pText = text;
    std::memmove(m_pText + pos + m, m_pText + pos + d, tail);
    std::memcpy(m_pText + pos, source, m);
  } else {
    // Shrinking: the tail moves first; a smaller block is a saving, not a need.
    std::memmove(m_pText + pos + m, m_pText + pos + d, tail);
    std::memcpy(m_pText + pos, source, m);
    if (char* text = static_cast<char*>(HpReAlloc(m_pText, m_pHeap, newLength + 1,
                                                 kHeapReturnNull))) {
      m_pText = text;
    }
  }
  m_uLength = static_cast<uint32_t>(newLength);
  m_pText[m_uLength] = 0;
}

void CString::Assign(const char* x, uint32_t start, uint32_t n) {
  if (x && x == m_pText && start == 0 && n >= m_uLength) return;  // itself, whole
  if (n == 0) {
    HpFree(m_pText);
    m_pText = nullptr;
    m_uLength = 0;
    return;
  }
  Replace(0, m_uLength, x, start, n);
}

void CString::Assign(const CString& x, uint32_t start, uint32_t n) {
  if (&x == this && start == 0 && n >= m_uLength) return;
  Assign(x.m_pText ? x.m_pText : "", start, n);
}

int CString::Compare(const char* x, uint32_t length, bool caseSensitive) const {
  if (!x) x = "";
  if (m_uLength == 0) return *x ? -1 : 0;
  for (uint32_t i = 0; i < length; ++i) {
    int a = static_cast<unsigned char>(m_pText[i]);
    int b = static_cast<unsigned char>(x[i]);
    if (!caseSensitive) {
      a = Lower(a);
      b = Lower(b);
    }
    if (a != b || a == 0) return a - b;
  }
  return 0;
}

int CString::Copy(char* buffer, uint32_t max) const {
  if (!buffer) return 0;
  const uint32_t n = std::min(max, m_uLength);
  if (n) std::memcpy(buffer, m_pText, n);
  buffer[n] = 0;
  return 0;
}

uint32_t CString::NextToken(uint32_t pos, CString& token, const char* delimiters) const {
  if (pos >= m_uLength) return kNoToken;
  if (!delimiters) delimiters = "";
  auto isDelimiter = [&](char c) { return std::strchr(delimiters, c) != nullptr; };
  while (pos < m_uLength && isDelimiter(m_pText[pos])) ++pos;
  if (pos >= m_uLength) return kNoToken;
  uint32_t end = pos;
  while (end < m_uLength && !isDelimiter(m_pText[end])) ++end;
  token.Assign(m_pText, pos, end - pos);
  return end;
}

size_t StringNCopy(char* target, const char* source, size_t n) {
  if (n == 0 || !target) return 0;
  size_t i = 0;
  if (source) {
    for (; i < n && source[i]; ++i) target[i] = source[i];
  }
  for (; i < n; ++i) target[i] = 0;
  target[n - 1] = 0;
  return n - 1;
}
