// The one formatter of the object handlers' texts: error texts, message
// boxes, failed checks and UI strings with arguments all go through it.
//
// A format is printf-like (%s, %d, %i, %u, %x, %X, %c, %%, with the flags
// '-' and '0', a width, a precision and the length letters h, l, ll that
// are read and ignored), but the arguments are typed values handed in a
// list, never read off the stack: a conversion without an argument prints
// nothing, a number asked for as text prints as a decimal number, a text
// asked for as a number prints as text. The result is always cut to the
// buffer and terminated, so no format can write past it or read an
// argument that was not given.
#pragma once

#include <cstddef>
#include <cstdint>
#include <initializer_list>

namespace obj {

class TextArg {
 public:
  TextArg(const char* text) : m_kind(kText), m_text(text) {}         // NOLINT: implicit on purpose
  TextArg(char* text) : m_kind(kText), m_text(text) {}               // NOLINT
  TextArg(int value) : m_kind(kSigned), m_signed(value) {}           // NOLINT
  TextArg(long value) : m_kind(kSigned), m_signed(value) {}          // NOLINT
  TextArg(long long value) : m_kind(kSigned), m_signed(value) {}     // NOLINT
  TextArg(unsigned value) : m_kind(kUnsigned), m_unsigned(value) {}  // NOLINT
  TextArg(unsigned long value) : m_kind(kUnsigned), m_unsigned(value) {}       // NOLINT
  TextArg(unsigned long long value) : m_kind(kUnsigned), m_unsigned(value) {}  // NOLINT
  TextArg(short value) : m_kind(kSigned), m_signed(value) {}                   // NOLINT
  TextArg(unsigned short value) : m_kind(kUnsigned), m_unsigned(value) {}      // NOLINT

  bool IsText() const { return m_kind == kText; }
  bool IsSigned() const { return m_kind == kSigned; }
  const char* Text() const { return m_text ? m_text : ""; }
  int64_t Signed() const { return m_signed; }
  uint64_t Unsigned() const { return m_unsigned; }

 private:
  enum Kind : uint8_t { kText, kSigned, kUnsigned };
  Kind m_kind;
  union {
    const char* m_text;
    int64_t m_signed;
    uint64_t m_unsigned;
  };
};

using TextArgs = std::initializer_list<TextArg>;

// Formats into buffer of size characters including the terminator; returns
// the characters written (cut texts count what was kept). size 0 writes
// nothing; a null format gives an empty text.
size_t FormatText(char* buffer, size_t size, const char* format, TextArgs args = {});
size_t FormatTextList(char* buffer, size_t size, const char* format, const TextArg* args,
                      size_t count);

}  // namespace obj
