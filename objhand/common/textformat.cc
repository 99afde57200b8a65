/*
 * Turns a format and a list of typed arguments into text cut to the caller's buffer.
 * FormatTextList walks the format once, gathers the flags, width and precision of each conversion
 * in a Spec and takes the next argument. Digits then writes a number into a scratch, and PutPadded
 * sends text or digits to the output with padding. The argument's own type, not the conversion
 * letter, decides whether it is read as text or as a number.
 */
#include "objhand/common/textformat.h"

#include <cstring>

#include "shared/boundedtext.h"

namespace obj {

namespace {

using Out = CBoundedText;

struct Spec {
  bool left = false;
  bool zero = false;
  size_t width = 0;
  bool hasPrecision = false;
  size_t precision = 0;
};

// Zero padding goes between the sign and the digits: -42 with width 5 has length 3 and pad 2, so
// '-', "00" and "42" give "-0042". The pad is worked out before the sign is split off, so the sign
// counts towards the width. Left alignment ignores the zero flag.
void PutPadded(Out& out, const Spec& spec, const char* text, size_t length, bool numeric) {
  const size_t pad = spec.width > length ? spec.width - length : 0;
  if (!spec.left) {
    if (numeric && spec.zero && (*text == '-')) {
      out.Put('-');
      ++text;
      --length;
      out.Fill('0', pad);
    } else {
      out.Fill(numeric && spec.zero ? '0' : ' ', pad);
    }
  }
  for (size_t i = 0; i < length; ++i) out.Put(text[i]);
  if (spec.left) out.Fill(' ', pad);
}

// Digits of value in base into the end of a 24-character scratch.
size_t Digits(uint64_t value, unsigned base, bool upper, bool negative, char* scratch) {
  // A 64-bit value has at most 20 decimal digits, so 24 characters also hold the sign. No
  // terminator is written; callers use the returned length.
  char digits[24];
  size_t n = 0;
  // Runs at least once, so that 0 prints as "0". The digits come out lowest first and are reversed
  // below.
  do {
    const unsigned d = static_cast<unsigned>(value % base);
    digits[n++] = static_cast<char>(d < 10 ? '0' + d : (upper ? 'A' : 'a') + d - 10);
    value /= base;
  } while (value);
  size_t length = 0;
  if (negative) scratch[length++] = '-';
  while (n) scratch[length++] = digits[--n];
  return length;
}

}  // namespace

size_t FormatTextList(char* buffer, size_t size, const char* format, const TextArg* args,
                      size_t count) {
  if (!buffer || size == 0) return 0;
  Out out(buffer, size);
  if (!format) return out.Length();
  size_t next = 0;
  for (const char* p = format; *p; ++p) {
    if (*p != '%') {
      out.Put(*p);
      continue;
    }
    // start stays on the '%', so that a conversion that can't be carried out can be printed as it
    // was written.
    const char* start = p++;
    if (*p == '%') {
      out.Put('%');
      continue;
    }
    Spec spec;
    for (;; ++p) {
      if (*p == '-') {
        spec.left = true;
      } else if (*p == '0') {
        spec.zero = true;
      } else if (*p != '+' && *p != ' ' && *p != '#') {
        break;
      }
    }
    while (*p >= '0' && *p <= '9') spec.width = spec.width * 10 + static_cast<size_t>(*p++ - '0');
    // Keeps a huge width in a format from causing a long run of padding.
    if (spec.width > 512) spec.width = 512;
    if (*p == '.') {
      spec.hasPrecision = true;
      ++p;
      while (*p >= '0' && *p <= '9') {
        spec.precision = spec.precision * 10 + static_cast<size_t>(*p++ - '0');
      }
    }
    while (*p == 'h' || *p == 'l' || *p == 'L' || *p == 'z') ++p;
    const char conversion = *p;
    if (!conversion) {
      // A format that ends inside a conversion prints what it held.
      for (const char* q = start; q < p; ++q) out.Put(*q);
      break;
    }
    // An unknown conversion is printed unchanged and uses up no argument, so the next valid one
    // still gets the argument in turn.
    if (conversion != 's' && conversion != 'd' && conversion != 'i' && conversion != 'u' &&
        conversion != 'x' && conversion != 'X' && conversion != 'c') {
      for (const char* q = start; q <= p; ++q) out.Put(*q);
      continue;
    }
    if (next >= count) continue;  // no argument: nothing printed
    const TextArg& arg = args[next++];
    char scratch[24];
    if (arg.IsText()) {
      const char* text = arg.Text();
      size_t length = std::strlen(text);
      if (conversion == 'c') length = length ? 1 : 0;
      // Precision only shortens texts; numbers ignore it. The length was measured first, so a text
      // needs its terminator even when a precision is given.
      if (spec.hasPrecision && spec.precision < length) length = spec.precision;
      PutPadded(out, spec, text, length, false);
      continue;
    }
    if (conversion == 'c') {
      const char c = static_cast<char>(arg.IsSigned() ? arg.Signed() : arg.Unsigned());
      PutPadded(out, spec, &c, 1, false);
      continue;
    }
    const bool hex = conversion == 'x' || conversion == 'X';
    size_t length;
    if (arg.IsSigned() && !hex && conversion != 'u') {
      const int64_t v = arg.Signed();
      // Negated as unsigned, because the lowest 64-bit value has no positive counterpart and
      // negating it signed would overflow.
      const uint64_t magnitude = v < 0 ? 0 - static_cast<uint64_t>(v) : static_cast<uint64_t>(v);
      length = Digits(magnitude, 10, false, v < 0, scratch);
    } else {
      uint64_t v = arg.IsSigned() ? static_cast<uint64_t>(arg.Signed()) : arg.Unsigned();
      // A negative number asked for unsigned prints as its 32-bit pattern,
      // as the 32-bit texts always did.
      if (arg.IsSigned() && arg.Signed() < 0 && arg.Signed() >= INT32_MIN) v &= 0xFFFFFFFFu;
      length = Digits(v, hex ? 16 : 10, conversion == 'X', false, scratch);
    }
    PutPadded(out, spec, scratch, length, true);
  }
  return out.Length();
}

size_t FormatText(char* buffer, size_t size, const char* format, TextArgs args) {
  return FormatTextList(buffer, size, format, args.begin(), args.size());
}

}  // namespace obj
