// Typed field values of the version-3 engine: integers, decimals, dates and
// times, their display pictures kept as compact format records, text parsed
// into stored values under a format, and stored values displayed as text.
// Separators, currency, AM/PM texts, month names and default pictures come
// from the corpus's LanguageInfo. Nothing here throws, and no output ever
// passes the size its caller gives.
//
//   LongFormat f;
//   picture2LongFormat(lang, "(#,#)", &f);
//   FieldLong v;
//   v.Construct(lang, f.Bytes().data());
//   char text[32];
//   v.Display(-1234, text, sizeof text);   // "(1,234)"
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>

#include "server3/engine/language.h"
#include "server3/engine/recordterms.h"  // ParseInfo, the consumer of index terms

namespace v3 {

// Format records, read and written byte by byte in their stored layout; a
// size word of 0 means no format.
struct LongFormat {
  static constexpr size_t kBytes = 3;
  uint16_t size = 0;
  uint8_t flags = 0;  // 0x01 negatives in parentheses, 0x02 thousands separators
  static LongFormat Read(const uint8_t* p);
  std::array<uint8_t, kBytes> Bytes() const;
};

struct DoubleFormat {
  static constexpr size_t kBytes = 5;
  uint16_t size = 0;
  // 0x01 exponent, 0x02 percent, 0x04 thousands, 0x08 parentheses, 0x10 currency
  uint8_t flags = 0;
  uint8_t width = 0;
  uint8_t decimals = 17;  // 17: not given
  static DoubleFormat Read(const uint8_t* p);
  std::array<uint8_t, kBytes> Bytes() const;
};

struct DateFormat {
  static constexpr size_t kBytes = 17;
  uint16_t size = 0;
  // 0x01 numeric month, 0x02 two-digit month, 0x04 short name, 0x08 capital
  // initial, 0x10 capitals, 0x20 two-digit day, 0x40 four-digit year
  uint8_t flags = 0;
  uint8_t order[3] = {};  // 0 none, 1 month, 2 day, 3 year
  char separator[2][5] = {};
  static DateFormat Read(const uint8_t* p);
  std::array<uint8_t, kBytes> Bytes() const;
};

struct TimeFormat {
  static constexpr size_t kBytes = 3;
  uint16_t size = 0;
  uint8_t flags = 0;  // 0x01 two-digit hour, 0x02 24-hour clock, 0x04 seconds
  static TimeFormat Read(const uint8_t* p);
  std::array<uint8_t, kBytes> Bytes() const;
};

// Integers.
void picture2LongFormat(const LanguageInfo& lang, const char* picture, LongFormat* format);
void longFormat2Picture(const LanguageInfo& lang, const LongFormat& format, char* out, size_t size);
int32_t parseLongField(const LanguageInfo& lang, const void* format, const char* text);
// The digits of `value` with `separator` (0: none) between thousands, into
// at most `size` bytes (no zero); answers the end of what was written.
char* AddSep(char* out, size_t size, uint32_t value, char separator);

// Decimals.
void picture2DoubleFormat(const LanguageInfo& lang, const char* picture, DoubleFormat* format);
void doubleFormat2Picture(const LanguageInfo& lang, const DoubleFormat& format, char* out,
                          size_t size);
void parseDoubleField(const LanguageInfo& lang, const void* format, const char* text,
                      double* value);
// Puts thousands separators into a number text in place and the decimal
// separator in place of its first '.'; the text is cut at the buffer's
// `size`.
void AddThousands(char* text, size_t size, char thousands, char decimal);

// Dates: year << 16 | month << 8 | day.
void picture2DateFormat(const char* picture, DateFormat* format);
void dateFormat2Picture(const DateFormat& format, char* out, size_t size);
// Under the field's format, else the language's default date formats; 0
// when none fits.
uint32_t parseDateField(const LanguageInfo& lang, const uint8_t* format, const char* text);
bool parseDateField(const LanguageInfo& lang, const char* text, const DateFormat& format,
                    uint32_t* value);

// Times: hour << 16 | minute << 8 | second.
void picture2TimeFormat(const LanguageInfo& lang, const char* picture, TimeFormat* format);
void timeFormat2Picture(const LanguageInfo& lang, const TimeFormat& format, char* out, size_t size);
uint32_t parseTimeField(const LanguageInfo& lang, const uint8_t* format, const char* text);
// Non-zero (the text's length) when parsed; any non-empty text parses.
size_t parseTimeField(const LanguageInfo& lang, const char* text, const TimeFormat& format,
                      uint32_t* value);

// The digits of a 16-bit value, a single digit after a '0' with `pad`; at
// most 5 bytes, no zero. Answers the end of the digits.
char* writeValue(uint16_t value, char* out, bool pad);
// The run of digits at `text` (wrapping at 16 bits; 0 for none); answers
// the first character after it.
const char* readValue(uint16_t* value, const char* text);

// Values kept in 32 bits, displayed through their field's format (or the
// language's default one when the field has none).
class DisplayFieldLong {
 public:
  virtual ~DisplayFieldLong() = default;
  virtual void Construct(const LanguageInfo& lang, const uint8_t* format) = 0;
  virtual void Display(int32_t value, char* out, size_t size) const = 0;

 protected:
  const LanguageInfo* m_lang = nullptr;
};

class FieldLong : public DisplayFieldLong {
 public:
  void Construct(const LanguageInfo& lang, const uint8_t* format) override;
  void Display(int32_t value, char* out, size_t size) const override;

 private:
  LongFormat m_format;
};

class FieldDate : public DisplayFieldLong {
 public:
  void Construct(const LanguageInfo& lang, const uint8_t* format) override;
  void Display(int32_t value, char* out, size_t size) const override;

 private:
  DateFormat m_format;
};

class FieldTime : public DisplayFieldLong {
 public:
  void Construct(const LanguageInfo& lang, const uint8_t* format) override;
  void Display(int32_t value, char* out, size_t size) const override;

 private:
  TimeFormat m_format;
};

class FieldDouble {
 public:
  void Construct(const LanguageInfo& lang, const uint8_t* format);
  void Display(double value, char* out, size_t size) const;

 private:
  const LanguageInfo* m_lang = nullptr;
  DoubleFormat m_format;
};

}  // namespace v3
