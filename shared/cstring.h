// CString: a zero-terminated text in a heap block, with its length. The string
// owns its block (in the heap given at construction; null means the default
// heap) and cannot be copied; use Assign. A string holds at most 65534
// characters: growing past that raises code 1, message 180, and out of memory
// raises code 1, message 101. Not safe to share between threads.
#pragma once

#include <cstddef>
#include <cstdint>

struct tagHEAP;

class CString {
 public:
  enum : uint32_t {
    kMaxLength = 65534,
    kAll = 0xFFFFFFFF,     // a count that means "all the rest"
    kNoToken = 65535,      // NextToken: no further token
  };

  explicit CString(tagHEAP* heap = nullptr) : m_pHeap(heap) {}
  ~CString();
  CString(const CString&) = delete;
  CString& operator=(const CString&) = delete;

  // Every change comes down to Replace: `count` characters at `pos` give way
  // to `n` characters of `x` from `start` (as many as there are; n = 0 changes
  // nothing). A position past the end means the end. `x` may lie inside this
  // string.
  void Replace(uint32_t pos, uint32_t count, const char* x, uint32_t start = 0,
               uint32_t n = kAll);
  void Replace(uint32_t pos, uint32_t count, const CString& x, uint32_t start = 0,
               uint32_t n = kAll) {
    Replace(pos, count, x.m_pText ? x.m_pText : "", start, n);
  }
  void Assign(const char* x, uint32_t start = 0, uint32_t n = kAll);
  void Assign(const CString& x, uint32_t start = 0, uint32_t n = kAll);
  void Append(const char* x, uint32_t start = 0, uint32_t n = kAll) {
    Replace(m_uLength, 0, x, start, n);
  }
  void Append(const CString& x, uint32_t start = 0, uint32_t n = kAll) {
    Replace(m_uLength, 0, x, start, n);
  }
  void Prepend(const char* x, uint32_t start = 0, uint32_t n = kAll) { Replace(0, 0, x, start, n); }
  void Prepend(const CString& x, uint32_t start = 0, uint32_t n = kAll) {
    Replace(0, 0, x, start, n);
  }
  void Insert(uint32_t pos, const char* x, uint32_t start = 0, uint32_t n = kAll) {
    Replace(pos, 0, x, start, n);
  }
  void Insert(uint32_t pos, const CString& x, uint32_t start = 0, uint32_t n = kAll) {
    Replace(pos, 0, x, start, n);
  }

  // Compares at most `length` characters, exactly or ignoring case (code page
  // 1252): the difference of the first differing character codes, 0 when
  // equal. An empty string gives 0 against an empty text, else -1.
  int Compare(const char* x, uint32_t length = kAll, bool caseSensitive = true) const;
  int Compare(const CString& x, uint32_t length = kAll, bool caseSensitive = true) const {
    return Compare(static_cast<const char*>(x), length, caseSensitive);
  }
  // Copies at most `max` characters and a terminating zero into `buffer`
  // (which has room for max + 1); returns 0.
  int Copy(char* buffer, uint32_t max) const;
  // The next token from `pos`: skips delimiters, assigns the characters up to
  // the next delimiter to `token` and returns the position after them;
  // kNoToken when no token is left.
  uint32_t NextToken(uint32_t pos, CString& token, const char* delimiters) const;

  uint32_t Length() const { return m_uLength; }
  // The text; "" for a string never assigned.
  operator const char*() const { return m_pText ? m_pText : ""; }

 private:
  char* m_pText = nullptr;
  uint32_t m_uLength = 0;
  tagHEAP* m_pHeap;
};

// Copies at most n bytes of `source` into `target` as the standard bounded
// copy does (the rest of the n bytes zero), then stores 0 in byte n - 1, so a
// fixed-size field is zero-padded and always terminated. Returns n - 1 (0 for
// n = 0, which writes nothing).
size_t StringNCopy(char* target, const char* source, size_t n);
