// String routines of the version-3 storage: wildcard matching ('?' one
// character, '*' any run), fields of a separated text, counted
// (length-prefixed) strings, and a formatter over strings of 16-bit
// characters. Texts are zero-terminated 8-bit strings unless said otherwise.
// The formatter never writes past the size it is given.
//
//   char16_t out[32];
//   USPrintF(out, 32, u"%5.3d|", 7);   // u"  007|"
#pragma once

#include <cstdarg>
#include <cstddef>
#include <cstdint>

namespace v3 {

// Results of the matchers when a text or pattern is null, or (strimatch)
// when a failed match had met a wildcard.
inline constexpr int kMatchRefused = 0x8000;

// 0 when `text` matches `pattern`; otherwise the difference of the pattern
// character and the text character where matching failed.
int strmatch(const char* pattern, const char* text);
// The same without regard to case; a failed match that met a '?' or '*'
// answers kMatchRefused.
int strimatch(const char* pattern, const char* text);

// Copies field `number` (1 is the first) of `text`, fields being separated
// by `separator`, into `buffer`: at most `size` characters and a zero, so
// the buffer holds size + 1. A missing field is the empty text. Answers the
// characters copied.
uint16_t strfield(const char* text, uint16_t number, char separator, char* buffer, uint16_t size);

// Order of two counted byte strings: -1 or 1 at the first differing byte
// (unsigned); when one is a prefix of the other, the length difference, or
// -1 / 1 when one of them is empty.
int pascalStrcmp(const uint8_t* a, uint16_t aLength, const uint8_t* b, uint16_t bLength);
// A counted string into a zero-terminated one (the buffer holds 256);
// answers its length + 1.
uint16_t pascal2c(char* buffer, const uint8_t* counted);
// A zero-terminated text into a counted string of at most 255 bytes (the
// buffer holds 256); a longer text is cut. Answers the length written + 1.
uint16_t c2pascal(uint8_t* counted, const char* text);

// Formats into `out`, which holds `size` 16-bit characters: at most size - 1
// characters and a zero. Conversions: % [- + blank # 0] [width|*]
// [.precision|*] [h l F N L] then d i u o x X b p c s n %. Integers without
// a size are 16-bit, with l 32-bit; %s takes a string of 16-bit characters;
// %p a pointer (upper-case hexadecimal, 8 digits unless a precision is
// given; 4 with h or N, of its low 16 bits). An unknown conversion, or a
// format that ends inside one, gives the empty text and 0. Answers the
// characters written (without the zero).
uint16_t UVSPrintF(char16_t* out, size_t size, const char16_t* format, va_list args);
uint16_t USPrintF(char16_t* out, size_t size, const char16_t* format, ...);

// The memory this server counts as in use: it keeps no count.
uint32_t TotalMemoryInUse();

}  // namespace v3
