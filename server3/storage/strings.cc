/*
 * Matches text against patterns with * and ?, picks fields out of separated text, compares and
 * converts length-prefixed strings, and formats 16-bit-character text from printf-like formats.
 * The functions keep no state of their own between calls and work in buffers the caller owns. For
 * formatting, UVSPrintF parses each conversion into a Spec, takes its argument from the list and
 * writes through an Output, numbers by way of PutNumber. Output alone enforces the buffer's size,
 * dropping what does not fit.
 */
#include "server3/storage/strings.h"

#include <algorithm>
#include <cctype>
#include <cstring>

namespace v3 {
namespace {

// The cast matters where char is signed: toupper accepts only EOF and unsigned char values, so a
// byte such as 0xE9 must not arrive negative.
int Upper(char c) { return std::toupper(static_cast<unsigned char>(c)); }
int Byte(char c) { return static_cast<unsigned char>(c); }

}  // namespace

// Returns 0 for a match, otherwise the difference of the first bytes that could not be reconciled.
// Only the last star is ever retried, so no recursion is needed: an earlier star has already found
// the shortest stretch that works.
int strmatch(const char* pattern, const char* text) {
  if (!pattern || !text) return kMatchRefused;
  const char* p = pattern;
  const char* t = text;
  const char* star = nullptr;     // the pattern just after the last '*'
  const char* restart = nullptr;  // where the text resumes after a mismatch
  while (*t) {
    if (*p == *t || *p == '?') {
      ++p;
      ++t;
      continue;
    }
    if (*p == '*') {
      if (p[1] == '\0') return 0;
      // The star first stands for nothing; restart remembers the next place to try if that fails.
      star = ++p;
      restart = t + 1;
      continue;
    }
    // Lets the star swallow one more character and tries the rest of the pattern again. With "*bc"
    // against "abbc", the b at index 1 fails on its second letter, and the retry from index 2
    // matches.
    if (star && *restart) {
      p = star;
      t = restart++;
      continue;
    }
    while (*p == '*') ++p;
    return Byte(*p) - Byte(*t);
  }
  if (*p == '\0' || (p[0] == '*' && p[1] == '\0')) return 0;
  return Byte(*p);
}

// Ignores case, and gives an ordering only while no wildcard has been used: "b" against "a" gives
// 1, but once a star or a matched ? has been passed, a mismatch gives kMatchRefused.
int strimatch(const char* pattern, const char* text) {
  if (!pattern || !text) return kMatchRefused;
  if (pattern[0] == '*' && pattern[1] == '\0') return 0;
  const char* p = pattern;
  const char* t = text;
  const char* star = nullptr;
  const char* restart = nullptr;
  bool wild = false;
  while (*t) {
    if (*p == '*') {
      wild = true;
      while (*p == '*') ++p;
      if (*p == '\0') return 0;
      star = p;
      restart = t + 1;
      continue;
    }
    if (*p == '?' || (*p && Upper(*p) == Upper(*t))) {
      wild |= *p == '?';
      ++p;
      ++t;
      continue;
    }
    if (star && *restart) {
      p = star;
      t = restart++;
      continue;
    }
    return wild ? kMatchRefused : Upper(*p) - Upper(*t);
  }
  while (*p == '*') ++p;
  if (*p == '\0') return 0;
  return wild ? kMatchRefused : Upper(*p);
}

// Fields count from 1: field 2 of "a,b,c" is "b". A missing field and an empty one both give 0 and
// an empty buffer. The size excludes the terminator, so the buffer must hold size + 1 characters.
uint16_t strfield(const char* text, uint16_t number, char separator, char* buffer, uint16_t size) {
  if (!buffer) return 0;
  buffer[0] = '\0';
  if (!text || number == 0) return 0;
  const char* at = text;
  for (uint16_t field = 1; field < number; ++field) {
    at = std::strchr(at, separator);
    // strchr finds the terminator when asked for '\0'; stopping here keeps the step below from
    // passing the end of the text.
    if (!at || separator == '\0') return 0;
    ++at;
  }
  uint16_t n = 0;
  while (at[n] && at[n] != separator && n < size) {
    buffer[n] = at[n];
    ++n;
  }
  buffer[n] = '\0';
  return n;
}

// A differing byte gives -1 or 1. When one string begins the other, the result is the length
// difference, so "ab" against "abcd" gives -2, but an empty string gives just -1 or 1.
int pascalStrcmp(const uint8_t* a, uint16_t aLength, const uint8_t* b, uint16_t bLength) {
  const uint16_t n = std::min(aLength, bLength);
  for (uint16_t i = 0; i < n; ++i)
    if (a[i] != b[i]) return a[i] < b[i] ? -1 : 1;
  if (aLength == bLength) return 0;
  if (aLength == 0) return -1;
  if (bLength == 0) return 1;
  return int{aLength} - int{bLength};
}

// The buffer may need 256 bytes: up to 255 of text and the terminator, which the result counts.
uint16_t pascal2c(char* buffer, const uint8_t* counted) {
  const uint8_t n = counted[0];
  std::memcpy(buffer, counted + 1, n);
  buffer[n] = '\0';
  return static_cast<uint16_t>(n + 1);
}

// Text past 255 bytes is cut, as the length must fit one byte. The result counts that length byte;
// no terminator is written.
uint16_t c2pascal(uint8_t* counted, const char* text) {
  const size_t n = std::min<size_t>(std::strlen(text), 255);
  counted[0] = static_cast<uint8_t>(n);
  std::memcpy(counted + 1, text, n);
  return static_cast<uint16_t>(n + 1);
}

namespace {

// The output of one formatting call, cut at its size.
class Output {
 public:
  // One place is held back for the terminator, and the 65536 limit keeps the count within
  // uint16_t.
  Output(char16_t* out, size_t size)
      : m_out(out), m_room(size ? std::min<size_t>(size, 65536) - 1 : 0) {}
  void Put(char16_t c) {
    if (m_count < m_room) m_out[m_count++] = c;
  }
  void Repeat(char16_t c, size_t n) {
    // Stopping once full keeps a huge width from looping on for nothing.
    for (size_t i = 0; i < n && m_count < m_room; ++i) Put(c);
  }
  uint16_t Count() const { return static_cast<uint16_t>(m_count); }
  void End() { m_out[m_count] = u'\0'; }
  void Empty() { m_count = 0; }

 private:
  char16_t* m_out;
  size_t m_room;
  size_t m_count = 0;
};

struct Spec {
  bool left = false, plus = false, blank = false, alternate = false, zero = false;
  int width = 0;
  int precision = -1;
  char size = 0;  // 'h', 'l', 'F', 'N', 'L' or 0
};

constexpr int kPrecisionMax = 32;
// The largest width or precision a format is taken to ask for.
constexpr int kFieldMax = 1 << 20;

// One number with its sign or prefix, padded as its conversion asks.
void PutNumber(Output& out, const Spec& s, const char16_t* prefix, uint64_t value, unsigned base,
               bool upper, bool keepZeros) {
  char16_t digits[64];
  int n = 0;
  const char* set = upper ? "0123456789ABCDEF" : "0123456789abcdef";
  for (uint64_t v = value; v != 0; v /= base) digits[n++] = static_cast<char16_t>(set[v % base]);
  const int precision = std::min(s.precision, kPrecisionMax);
  // With no precision, zero still takes one digit; with precision 0 it prints none. For -42 with
  // width 8 and precision 5, wanted is 5 and body 6, giving two blanks, the sign, then 00042.
  const int wanted = s.precision < 0 ? (value == 0 ? 1 : n) : std::max(n, precision);
  if (s.precision < 0 && value == 0) digits[n++] = u'0';
  const int zerosForPrecision = wanted - n;
  size_t prefixLength = 0;
  while (prefix[prefixLength]) ++prefixLength;
  const size_t body = prefixLength + static_cast<size_t>(wanted);
  const size_t pad = s.width > 0 && static_cast<size_t>(s.width) > body ? s.width - body : 0;
  // A given precision turns zero padding off, except for pointers, whose precision is filled in by
  // default.
  const bool zeroPad = s.zero && !s.left && (s.precision < 0 || keepZeros);
  if (!s.left && !zeroPad) out.Repeat(u' ', pad);
  for (size_t i = 0; i < prefixLength; ++i) out.Put(prefix[i]);
  if (zeroPad) out.Repeat(u'0', pad);
  out.Repeat(u'0', static_cast<size_t>(std::max(zerosForPrecision, 0)));
  while (n > 0) out.Put(digits[--n]);
  if (s.left) out.Repeat(u' ', pad);
}

}  // namespace

// Returns the characters stored after any cut, without the terminator, not the length the full
// text would have had.
uint16_t UVSPrintF(char16_t* out, size_t size, const char16_t* format, va_list args) {
  Output o(out, size);
  if (!out || size == 0) return 0;
  if (!format) {
    o.End();
    return 0;
  }
  auto fail = [&] {
    // Emptying first puts the terminator at the start, so a bad format leaves no partial text.
    o.Empty();
    o.End();
    return uint16_t{0};
  };
  for (const char16_t* f = format; *f; ++f) {
    if (*f != u'%') {
      o.Put(*f);
      continue;
    }
    Spec s;
    ++f;
    for (;; ++f) {
      if (*f == u'-')
        s.left = true;
      else if (*f == u'+')
        s.plus = true;
      else if (*f == u' ')
        s.blank = true;
      else if (*f == u'#')
        s.alternate = true;
      else if (*f == u'0')
        s.zero = true;
      else
        break;
    }
    auto number = [&](int* into) {
      // Widths and precisions are bounded as those written in the format
      // are, so that a negative width can be turned around.
      if (*f == u'*') {
        *into = std::clamp(va_arg(args, int), -kFieldMax, kFieldMax);
        ++f;
        return;
      }
      long v = 0;
      bool any = false;
      while (*f >= u'0' && *f <= u'9') {
        // Capping at every digit keeps the product small enough for a 32-bit long, however many
        // digits follow.
        v = std::min<long>(v * 10 + (*f - u'0'), kFieldMax);
        any = true;
        ++f;
      }
      if (any) *into = static_cast<int>(v);
    };
    number(&s.width);
    if (s.width < 0) {
      s.left = true;
      s.width = -s.width;
    }
    if (*f == u'.') {
      ++f;
      // A point with no digits after it means precision 0; a negative one from * counts as not
      // given.
      s.precision = 0;
      number(&s.precision);
      if (s.precision < 0) s.precision = -1;
    }
    if (*f == u'h' || *f == u'l' || *f == u'F' || *f == u'N' || *f == u'L')
      s.size = static_cast<char>(*f++);
    const bool wide = s.size == 'l';
    switch (*f) {
      case u'd':
      case u'i': {
        // Without l only the low 16 bits count, so 70000 prints as 4464.
        const int32_t v = wide ? va_arg(args, int32_t) : static_cast<int16_t>(va_arg(args, int));
        // Unsigned subtraction gives the magnitude of the lowest int32_t too, where negating it
        // would overflow.
        const uint32_t magnitude = v < 0 ? 0u - static_cast<uint32_t>(v) : static_cast<uint32_t>(v);
        const char16_t* sign = v < 0 ? u"-" : s.plus ? u"+" : s.blank ? u" " : u"";
        PutNumber(o, s, sign, magnitude, 10, false, false);
        break;
      }
      case u'u':
      case u'o':
      case u'x':
      case u'X':
      case u'b': {
        const uint32_t v =
            wide ? va_arg(args, uint32_t) : static_cast<uint16_t>(va_arg(args, unsigned));
        const char16_t* prefix = u"";
        if (s.alternate && *f == u'o') prefix = u"0";
        if (s.alternate && v != 0 && *f == u'x') prefix = u"0x";
        if (s.alternate && v != 0 && *f == u'X') prefix = u"0X";
        const unsigned base = *f == u'u' ? 10 : *f == u'o' ? 8 : *f == u'b' ? 2 : 16;
        PutNumber(o, s, prefix, v, base, *f == u'X', false);
        break;
      }
      case u'p': {
        const uintptr_t p = reinterpret_cast<uintptr_t>(va_arg(args, void*));
        const bool near = s.size == 'h' || s.size == 'N';
        // These are minimum digits: a far pointer above 32 bits still prints whole.
        if (s.precision < 0) s.precision = near ? 4 : 8;
        PutNumber(o, s, u"", near ? static_cast<uint16_t>(p) : uint64_t{p}, 16, true, true);
        break;
      }
      case u'c': {
        const char16_t c = static_cast<char16_t>(va_arg(args, int));
        const size_t pad = s.width > 1 ? static_cast<size_t>(s.width - 1) : 0;
        if (!s.left) o.Repeat(u' ', pad);
        o.Put(c);
        if (s.left) o.Repeat(u' ', pad);
        break;
      }
      case u's': {
        const char16_t* text = va_arg(args, const char16_t*);
        if (!text) text = u"(null)";
        size_t n = 0;
        while (text[n] && (s.precision < 0 || n < static_cast<size_t>(s.precision))) ++n;
        const size_t pad = s.width > 0 && static_cast<size_t>(s.width) > n ? s.width - n : 0;
        if (!s.left) o.Repeat(u' ', pad);
        for (size_t i = 0; i < n; ++i) o.Put(text[i]);
        if (s.left) o.Repeat(u' ', pad);
        break;
      }
      case u'n':
        if (wide) {
          if (int32_t* p = va_arg(args, int32_t*)) *p = o.Count();
        } else {
          if (int16_t* p = va_arg(args, int16_t*)) *p = static_cast<int16_t>(o.Count());
        }
        break;
      case u'%':
        o.Put(u'%');
        break;
      // Also reached when the format ends inside a conversion, before the loop could step past its
      // terminator.
      default:
        return fail();
    }
  }
  o.End();
  return o.Count();
}

uint16_t USPrintF(char16_t* out, size_t size, const char16_t* format, ...) {
  va_list args;
  va_start(args, format);
  const uint16_t n = UVSPrintF(out, size, format, args);
  va_end(args);
  return n;
}

uint32_t TotalMemoryInUse() { return 0; }

}  // namespace v3
