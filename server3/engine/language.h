// The language tables of a version-3 corpus: character weights for sort
// keys, case maps, month names, the character values and default pictures of
// typed fields, the term-break set and the rank values. LanguageInfo is
// filled from the corpus's language module (its RCDATA tables, named
// "<language>_<code page>_<table>" upper-cased), or read back from the
// language-tables page a corpus keeps (doc/version3-items.md).
//
//   LanguageInfo lang;
//   lang.create(module, "asc", 0, 0);          // tables ASC_437_SORT, ...
//   char key[256];
//   lang.langOriginal2Normalized("Cat", key, sizeof key);
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>

#include "server3/storage/transaction.h"
#include "shared/heap.h"

namespace v3 {

// Where the RCDATA tables of a language module come from.
class LanguageModule {
 public:
  virtual ~LanguageModule() = default;
  // The table of that (upper-case) name and its size; null when the module
  // has none. The bytes stay valid while the module is held.
  virtual const uint8_t* FindTable(const char* name, size_t* size) = 0;
  // The module's file name, for messages.
  virtual const char* Name() const = 0;
};

// The language module of a language code: the library "AESRV<code>.so"
// beside this library (or in $ARBOR_MODULE_PATH), whose RCDATA tables are
// its numbered data items, each named by the string of its number. A code
// other than letters and digits names no module.
class ModuleLanguageTables : public LanguageModule {
 public:
  ModuleLanguageTables() = default;
  ~ModuleLanguageTables() override;
  ModuleLanguageTables(const ModuleLanguageTables&) = delete;
  ModuleLanguageTables& operator=(const ModuleLanguageTables&) = delete;
  // Loads the module; raises code 1, message 4134 with its name.
  void Open(const char* language);
  const uint8_t* FindTable(const char* name, size_t* size) override;
  const char* Name() const override { return m_name; }

 private:
  void* m_module = nullptr;
  char m_name[32] = {};
};

// The language-tables page: type 6, named root address 8.
inline constexpr uint16_t kPageLanguage = 6;
inline constexpr uint16_t kAddressLanguage = 8;
inline constexpr uint32_t kDefaultTermBreaks = 0x00010F00;  // codes 8, 9, 10, 11 and 16

struct CharRecord {
  uint8_t expansion = 0;
  uint8_t unused = 0;
  uint8_t primary = 0;
  uint8_t secondary = 0;
  uint8_t reverse = 0;  // the character whose primary weight is this code
  uint8_t chain = 0;    // the next reverse slot of the same primary weight
};

class LanguageInfo : public CHeapObject {
 public:
  // The eleven tables of the module for this language and code page (437
  // for 0); the term-break set is the default or'ed with `options`. A
  // missing or short table raises code 1, message 4134 with the module name.
  void create(LanguageModule& module, const char* language, uint16_t codePage, uint32_t options);
  // The same from the language's own module, freed again afterwards.
  void create(const char* language, uint16_t codePage, uint32_t options);
  // The tables a corpus keeps on its language-tables page.
  void ReadPage(const uint8_t* page, uint32_t number);
  void ReadFrom(Transaction& transaction);
  // Writes the tables onto a page image (type 6), as ReadPage reads them.
  void WritePage(uint8_t* page) const;

  void strlwr(char* text) const;
  void strupr(char* text) const;
  int stricmp(const char* a, const char* b) const;
  // Leading characters equal without regard to case in the low half, the
  // character of b where the comparison stopped in the high half.
  uint32_t matchlen(const char* a, const char* b) const;
  // 1 to 12, 0 when the text names no month (short names first).
  uint16_t month2Num(const char* text) const;
  // The month's stored name, or "ERR"; the buffer holds `size`.
  void num2shortMonth(uint16_t month, char* buffer, size_t size) const;
  void num2longMonth(uint16_t month, char* buffer, size_t size) const;
  // The 20 default pictures of each kind asked for, 16 bytes apiece.
  void getDefPictures(char (*dates)[16], char (*times)[16], char (*integers)[16],
                      char (*reals)[16]) const;
  // The sort key of a text (zero-terminated, at most `size` bytes with the
  // zero) and a text back from a key.
  void langOriginal2Normalized(const char* text, char* key, size_t size) const;
  void langNormalized2Original(const char* key, char* text, size_t size) const;
  uint8_t reverseWeight(uint8_t primary, uint8_t secondary) const;

  uint16_t CodePage() const { return m_codePage; }
  bool IsAscii() const { return m_notAscii == 0; }
  uint16_t LanguageNumber() const { return m_number; }
  const CharRecord& Char(uint8_t c) const { return m_chars[c]; }
  uint8_t Lower(uint8_t c) const { return m_lower[c]; }
  uint8_t Upper(uint8_t c) const { return m_upper[c]; }
  uint32_t TermBreaks() const { return m_termBreaks; }
  uint8_t Rank(int i) const { return m_ranks[i]; }

  // The character values of typed fields.
  char Thousands() const { return static_cast<char>(m_charValues[0]); }
  char Decimal() const { return static_cast<char>(m_charValues[1]); }
  char HourMinute() const { return static_cast<char>(m_charValues[2]); }
  char MinuteSecond() const { return static_cast<char>(m_charValues[3]); }
  bool MinusAfter() const { return m_charValues[4] != 0; }
  // The currency text (up to 4 characters) into a buffer of 5.
  void Currency(char out[5]) const;
  bool CurrencyAfter() const { return (m_charValues[9] & 1) != 0; }
  void Am(char out[5]) const;
  void Pm(char out[5]) const;
  const uint8_t* DefaultDate(int i) const { return m_dates[i].data(); }
  const uint8_t* DefaultTime(int i) const { return m_times[i].data(); }
  const uint8_t* DefaultLong(int i) const { return m_integers[i].data(); }
  const uint8_t* DefaultDouble(int i) const { return m_reals[i].data(); }

  // Builds the upper-case map and the reverse slots from the lower-case map
  // and the weights.
  void BuildDerivedMaps();

 private:
  uint16_t m_number = 0;
  uint16_t m_codePage = 437;
  uint16_t m_notAscii = 0;
  std::array<CharRecord, 256> m_chars{};
  std::array<uint8_t, 256> m_lower{};
  std::array<uint8_t, 256> m_upper{};
  char m_longMonths[12][20] = {};
  char m_shortMonths[12][4] = {};
  std::array<uint8_t, 8> m_ampm{};
  std::array<uint8_t, 10> m_charValues{};
  uint32_t m_termBreaks = kDefaultTermBreaks;
  std::array<uint8_t, 4> m_ranks{};
  std::array<std::array<uint8_t, 17>, 20> m_dates{};
  std::array<std::array<uint8_t, 3>, 20> m_times{};
  std::array<std::array<uint8_t, 3>, 20> m_integers{};
  std::array<std::array<uint8_t, 5>, 20> m_reals{};
};

}  // namespace v3
