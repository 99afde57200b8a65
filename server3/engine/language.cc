/*
 * Holds the character, month and picture tables of one language and answers case, sorting and
 * date-name questions from them. The tables come either from a companion module through create or
 * from a page of the corpus through ReadPage, and both end in BuildDerivedMaps, which works out
 * the upper-case map and the reverse chains from the lower-case map and the primary weights.
 * langOriginal2Normalized turns a text into a sort key; langNormalized2Original goes back with
 * reverseWeight, which walks those chains. The lookups therefore need one of the two loaders to
 * have run first.
 */
#include "server3/engine/language.h"

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <vector>

#include "platform/module.h"
#include "platform/resources.h"
#include "server3/engine/engineerrors.h"
#include "server3/engine/fieldvalues.h"
#include "server3/storage/records.h"
#include "shared/coding.h"
#include "shared/exception.h"

namespace v3 {
namespace {

// Offsets of the members on the language-tables page.
constexpr size_t kPageNumber = 8;
constexpr size_t kPageCodePage = 10;
constexpr size_t kPageFlag = 12;
// The tables lie back to back, so a change of one size moves everything behind it. 256 records of
// 6 bytes from 14 end at 1550, two maps of 256 bytes reach 2062, and twelve names of 20 bytes
// reach 2302.
constexpr size_t kPageChars = 14;
constexpr size_t kPageLower = 1550;
constexpr size_t kPageUpper = 1806;
constexpr size_t kPageLongMonths = 2062;
constexpr size_t kPageShortMonths = 2302;
constexpr size_t kPageAmPm = 2350;
constexpr size_t kPageCharValues = 2358;
constexpr size_t kPageTermBreaks = 2368;
constexpr size_t kPageRanks = 2372;
// Twenty formats of each kind: 17 bytes for a date, 3 for a time, 3 for a whole number and 5 for a
// decimal. The last one ends at 2936, so a page buffer must hold at least that much.
constexpr size_t kPageDates = 2376;
constexpr size_t kPageTimes = 2716;
constexpr size_t kPageIntegers = 2776;
constexpr size_t kPageReals = 2836;

// One table of the module: found by its full name, read as 16-bit words of
// which the low byte counts, or as texts.
class Table {
 public:
  // Builds names such as ASC_437_SORT. FindTable compares exactly, so the whole name is raised to
  // upper case first, by ASCII ranges and not by the locale.
  Table(LanguageModule& module, const char* language, uint16_t codePage, const char* table)
      : m_module(module) {
    std::snprintf(m_name, sizeof m_name, "%s_%u_%s", language, unsigned{codePage}, table);
    for (char* c = m_name; *c; ++c)
      if (*c >= 'a' && *c <= 'z') *c = static_cast<char>(*c - 'a' + 'A');
    m_data = module.FindTable(m_name, &m_size);
    if (!m_data) Missing();
  }
  // A table shorter than its form is missing.
  const Table& Need(size_t words) const {
    // Sizes are in bytes and a word takes two: the 1024 words of SORT need 2048 bytes.
    if (m_size < 2 * words) Missing();
    return *this;
  }
  // The low byte of word i.
  uint8_t Low(size_t i) const {
    if (2 * i + 1 >= m_size) Missing();
    return m_data[2 * i];
  }
  uint16_t Word(size_t i) const {
    if (2 * i + 1 >= m_size) Missing();
    return DecodeFixed16(m_data + 2 * i);
  }
  // Zero-terminated texts in a row: the next one, cut to `max` characters;
  // false past the end.
  bool NextText(char* out, size_t max) {
    // The buffer must hold max + 1 bytes. Characters beyond max are skipped but still consumed up
    // to the zero, so the next call starts at the next text and not in the middle of a long one.
    if (m_at >= m_size) return false;
    size_t n = 0;
    while (m_at < m_size && m_data[m_at]) {
      if (n < max) out[n++] = static_cast<char>(m_data[m_at]);
      ++m_at;
    }
    out[n] = '\0';
    ++m_at;
    return true;
  }

 private:
  // A missing table and one that is too short raise the same error, which names the module and not
  // the table.
  [[noreturn]] void Missing() const {
    CException::Throw(1, false, kPlaceLanguageTable, kMsgNoLanguageModule, m_module.Name());
  }
  LanguageModule& m_module;
  char m_name[64];
  const uint8_t* m_data = nullptr;
  size_t m_size = 0;
  size_t m_at = 0;
};

// Cuts a text that is too long and still terminates it.
void CopyText(char* out, size_t size, const char* text) { std::snprintf(out, size, "%s", text); }

}  // namespace

namespace {
// An address inside this library, by which its companions are found.
const char kAnchor = 0;
}  // namespace

ModuleLanguageTables::~ModuleLanguageTables() { plat::FreeModule(m_module); }

void ModuleLanguageTables::Open(const char* language) {
  // The old module is released and the handle cleared before the new name is checked, so a refused
  // name cannot leave the former language in use.
  plat::FreeModule(m_module);
  m_module = nullptr;
  size_t n = 0;
  while (language[n] && n < 8) ++n;
  // Only one to eight ASCII letters and digits are accepted, which keeps path separators and dots
  // out of the file name. A ninth character leaves language[n] nonzero, and the name is refused
  // instead of being cut.
  bool plain = n > 0 && !language[n];
  for (size_t i = 0; i < n; ++i) {
    const char c = language[i];
    plain &= (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9');
  }
  std::snprintf(m_name, sizeof m_name, "AESRV%.*s.so", static_cast<int>(n), language);
  // Starts after the five characters of AESRV and stops at the dot, so asc gives AESRVASC.so with
  // the extension still in lower case.
  for (char* c = m_name + 5; *c && *c != '.'; ++c)
    if (*c >= 'a' && *c <= 'z') *c = static_cast<char>(*c - 'a' + 'A');
  if (plain) m_module = plat::LoadModuleBeside(&kAnchor, m_name);
  if (!m_module) CException::Throw(1, false, kPlaceLanguageTable, kMsgNoLanguageModule, m_name);
}

const uint8_t* ModuleLanguageTables::FindTable(const char* name, size_t* size) {
  *size = 0;
  // The names are strings 1, 2, ... up to the first number without one.
  char text[64];
  for (uint32_t id = 1; id < 4096 && plat::LoadString(m_module, id, text, sizeof text) >= 0; ++id) {
    if (std::strcmp(text, name) != 0) continue;
    // The number of the name string is also the number of the data resource that holds the table.
    return static_cast<const uint8_t*>(plat::FindResourceData(m_module, id, size));
  }
  return nullptr;
}

void LanguageInfo::create(const char* language, uint16_t codePage, uint32_t options) {
  // The module is needed only during the call, because the tables are copied or converted into
  // members before it is released.
  ModuleLanguageTables module;
  module.Open(language);
  create(module, language, codePage, options);
}

void LanguageInfo::create(LanguageModule& module, const char* language, uint16_t codePage,
                          uint32_t options) {
  // Code page 0 stands for 437, both in the table names and in the stored m_codePage.
  const uint16_t page = codePage ? codePage : 437;
  auto table = [&](const char* name) { return Table(module, language, page, name); };
  {
    const Table sort = table("SORT");
    // Four words per character, of which the first three are used. For 'a', code 97, they are word
    // 388 the expansion, 389 the primary and 390 the secondary weight.
    sort.Need(4 * 256);
    for (unsigned c = 0; c < 256; ++c) {
      m_chars[c].expansion = sort.Low(4 * c);
      m_chars[c].primary = sort.Low(4 * c + 1);
      m_chars[c].secondary = sort.Low(4 * c + 2);
    }
  }
  {
    const Table lower = table("UPPER2LOWER");
    lower.Need(256);
    for (unsigned c = 0; c < 256; ++c) m_lower[c] = lower.Low(c);
  }
  {
    const Table values = table("CHARVALUES");
    values.Need(m_charValues.size());
    for (unsigned i = 0; i < m_charValues.size(); ++i) m_charValues[i] = values.Low(i);
  }
  {
    const Table ampm = table("AMPM");
    ampm.Need(m_ampm.size());
    for (unsigned i = 0; i < m_ampm.size(); ++i) m_ampm[i] = ampm.Low(i);
  }
  {
    const Table ranks = table("RANKVALUES");
    ranks.Need(m_ranks.size());
    for (unsigned i = 0; i < m_ranks.size(); ++i) m_ranks[i] = ranks.Low(i);
  }
  {
    // A list that ends early leaves the remaining months empty, and month2Num passes over empty
    // names.
    Table names = table("LONGMONTHNAMES");
    for (int m = 0; m < 12; ++m)
      if (!names.NextText(m_longMonths[m], 19)) m_longMonths[m][0] = '\0';
  }
  {
    Table names = table("SHORTMONTHNAMES");
    for (int m = 0; m < 12; ++m)
      if (!names.NextText(m_shortMonths[m], 3)) m_shortMonths[m][0] = '\0';
  }
  // Up to 20 pictures of each kind, an empty one ending the list early; the
  // formats after the last stay as they were.
  auto pictures = [&](const char* name, auto store) {
    // These lists come after the character tables because the time, whole number and decimal
    // converters are given this object and may consult what has been loaded so far.
    Table list = table(name);
    char picture[256];
    for (int i = 0; i < 20 && list.NextText(picture, sizeof picture - 1) && picture[0]; ++i)
      store(i, picture);
  };
  pictures("DATEPICTURESTRINGS", [&](int i, const char* p) {
    DateFormat f;
    picture2DateFormat(p, &f);
    const auto b = f.Bytes();
    std::copy(b.begin(), b.end(), m_dates[i].begin());
  });
  pictures("TIMEPICTURESTRINGS", [&](int i, const char* p) {
    TimeFormat f;
    picture2TimeFormat(*this, p, &f);
    const auto b = f.Bytes();
    std::copy(b.begin(), b.end(), m_times[i].begin());
  });
  pictures("LONGPICTURESTRINGS", [&](int i, const char* p) {
    LongFormat f;
    picture2LongFormat(*this, p, &f);
    const auto b = f.Bytes();
    std::copy(b.begin(), b.end(), m_integers[i].begin());
  });
  pictures("DOUBLEPICTURESTRINGS", [&](int i, const char* p) {
    DoubleFormat f;
    picture2DoubleFormat(*this, p, &f);
    const auto b = f.Bytes();
    std::copy(b.begin(), b.end(), m_reals[i].begin());
  });
  // The options can only add bits to the default term breaks, not clear them.
  m_termBreaks = kDefaultTermBreaks | options;
  m_codePage = page;
  m_notAscii = std::strcmp(language, "ASC") == 0 ? 0 : 0xFFFF;
  BuildDerivedMaps();
}

void LanguageInfo::ReadPage(const uint8_t* p, uint32_t number) {
  // The type is checked before any member changes, so a page of another type leaves the object as
  // it was.
  if (DecodeFixed16(p + 6) != kPageLanguage) RaiseCorrupt(kPlaceLanguagePage, number);
  m_number = DecodeFixed16(p + kPageNumber);
  m_codePage = DecodeFixed16(p + kPageCodePage);
  m_notAscii = DecodeFixed16(p + kPageFlag);
  for (unsigned c = 0; c < 256; ++c) {
    const uint8_t* r = p + kPageChars + 6 * c;
    m_chars[c] = {r[0], r[1], r[2], r[3], r[4], r[5]};
  }
  std::copy_n(p + kPageLower, 256, m_lower.begin());
  std::copy_n(p + kPageUpper, 256, m_upper.begin());
  for (int m = 0; m < 12; ++m) {
    // Only 19 and 3 characters are taken and the terminator is set here, so a name that fills its
    // slot on the page still ends inside its array.
    std::memcpy(m_longMonths[m], p + kPageLongMonths + 20 * m, 19);
    m_longMonths[m][19] = '\0';
    std::memcpy(m_shortMonths[m], p + kPageShortMonths + 4 * m, 3);
    m_shortMonths[m][3] = '\0';
  }
  std::copy_n(p + kPageAmPm, 8, m_ampm.begin());
  std::copy_n(p + kPageCharValues, 10, m_charValues.begin());
  m_termBreaks = DecodeFixed32(p + kPageTermBreaks);
  std::copy_n(p + kPageRanks, 4, m_ranks.begin());
  for (int i = 0; i < 20; ++i) {
    std::copy_n(p + kPageDates + 17 * i, 17, m_dates[i].begin());
    std::copy_n(p + kPageTimes + 3 * i, 3, m_times[i].begin());
    std::copy_n(p + kPageIntegers + 3 * i, 3, m_integers[i].begin());
    std::copy_n(p + kPageReals + 5 * i, 5, m_reals[i].begin());
  }
  // A reverse chain that loops would hang a lookup: the maps are built again
  // as an opener builds them.
  BuildDerivedMaps();
}

// The inverse of ReadPage over the same offsets. Bytes 0 to 5 and the last byte of each month slot
// are not written and keep what the caller's buffer held.
void LanguageInfo::WritePage(uint8_t* p) const {
  EncodeFixed16(p + 6, kPageLanguage);
  EncodeFixed16(p + kPageNumber, m_number);
  EncodeFixed16(p + kPageCodePage, m_codePage);
  EncodeFixed16(p + kPageFlag, m_notAscii);
  for (unsigned c = 0; c < 256; ++c) {
    uint8_t* r = p + kPageChars + 6 * c;
    const CharRecord& ch = m_chars[c];
    r[0] = ch.expansion;
    r[1] = ch.unused;
    r[2] = ch.primary;
    r[3] = ch.secondary;
    r[4] = ch.reverse;
    r[5] = ch.chain;
  }
  std::copy_n(m_lower.begin(), 256, p + kPageLower);
  std::copy_n(m_upper.begin(), 256, p + kPageUpper);
  for (int m = 0; m < 12; ++m) {
    std::memcpy(p + kPageLongMonths + 20 * m, m_longMonths[m], 19);
    std::memcpy(p + kPageShortMonths + 4 * m, m_shortMonths[m], 3);
  }
  std::copy_n(m_ampm.begin(), 8, p + kPageAmPm);
  std::copy_n(m_charValues.begin(), 10, p + kPageCharValues);
  EncodeFixed32(p + kPageTermBreaks, m_termBreaks);
  std::copy_n(m_ranks.begin(), 4, p + kPageRanks);
  for (int i = 0; i < 20; ++i) {
    std::copy_n(m_dates[i].begin(), 17, p + kPageDates + 17 * i);
    std::copy_n(m_times[i].begin(), 3, p + kPageTimes + 3 * i);
    std::copy_n(m_integers[i].begin(), 3, p + kPageIntegers + 3 * i);
    std::copy_n(m_reals[i].begin(), 5, p + kPageReals + 5 * i);
  }
}

void LanguageInfo::ReadFrom(Transaction& transaction) {
  uint32_t page = 0;
  if (!transaction.getAddress(kAddressLanguage, &page) || page == 0)
    RaiseCorrupt(kPlaceLanguagePage, 0);
  PageHandle h;
  h.page = page;
  transaction.getPage(0, h);
  // ReadPage raises on a page of the wrong type. The page is released on that path too before the
  // error goes on.
  try {
    ReadPage(h.data, page);
  } catch (...) {
    transaction.releasePage(h);
    throw;
  }
  transaction.releasePage(h);
}

// Slot w holds in reverse the first character whose primary weight is w. Further ones go into free
// slots linked by chain. If 97 and 224 both have primary 97, then reverse[97] = 97, and with slot
// 1 free, chain[97] = 1 and reverse[1] = 224. A borrowed slot can thus hold a character of another
// weight, which is why reverseWeight compares the primary of each character it meets.
void LanguageInfo::BuildDerivedMaps() {
  for (unsigned c = 0; c < 256; ++c) {
    m_upper[c] = static_cast<uint8_t>(c);
    m_chars[c].reverse = 0;
    m_chars[c].chain = 0;
  }
  m_chars[0].expansion = m_chars[0].primary = m_chars[0].secondary = 0;
  // Chain value 0 means the end, so slot 0 is never lent out. The search for a free slot only
  // moves forward, since a filled slot is not emptied again during the build.
  unsigned running = 1;
  for (unsigned j = 1; j < 256; ++j) {
    const uint8_t e = m_lower[j];
    // Characters that have a lower-case form get no reverse entry, so keys turn back into
    // lower-case text. Where several share one lower-case form, the highest code becomes its upper
    // case.
    if (e != j) {
      m_upper[e] = static_cast<uint8_t>(j);
      continue;
    }
    const uint8_t w = m_chars[j].primary;
    if (m_chars[w].reverse == 0) {
      m_chars[w].reverse = static_cast<uint8_t>(j);
      continue;
    }
    unsigned last = w;
    for (int steps = 0; m_chars[last].chain != 0 && steps < 256; ++steps)
      last = m_chars[last].chain;
    while (running < 256 && m_chars[running].reverse != 0) ++running;
    if (running >= 256) continue;  // no free slot: the character has no reverse entry
    m_chars[last].chain = static_cast<uint8_t>(running);
    m_chars[running].reverse = static_cast<uint8_t>(j);
  }
}

void LanguageInfo::strlwr(char* text) const {
  for (; *text; ++text) *text = static_cast<char>(m_lower[static_cast<uint8_t>(*text)]);
}

void LanguageInfo::strupr(char* text) const {
  for (; *text; ++text) *text = static_cast<char>(m_upper[static_cast<uint8_t>(*text)]);
}

// Orders by the codes of the lower-case characters, not by the sort weights. The result is
// negative, zero or positive.
int LanguageInfo::stricmp(const char* a, const char* b) const {
  for (;; ++a, ++b) {
    // The end of a text is itself, whatever a damaged map says of code 0.
    const int x = *a ? m_lower[static_cast<uint8_t>(*a)] : 0,
              y = *b ? m_lower[static_cast<uint8_t>(*b)] : 0;
    if (x != y || x == 0) return x - y;
  }
}

// Packs two results: the low 16 bits count the characters equal without regard to case, and the
// next 8 hold the character of b where the match stopped, 0 at its end. With ASCII case maps,
// "Cat" against "cart" gives 0x720002: two equal, then 'r'.
uint32_t LanguageInfo::matchlen(const char* a, const char* b) const {
  uint16_t n = 0;
  while (a[n] && b[n] && n < 0xFFFF &&
         m_lower[static_cast<uint8_t>(a[n])] == m_lower[static_cast<uint8_t>(b[n])])
    ++n;
  return uint32_t{static_cast<uint8_t>(b[n])} << 16 | n;
}

// Gives 1 to 12, or 0 for no match. Only the text is put in lower case, so a stored name has to be
// in lower case to be found. Texts are cut to 31 characters, more than the 19 of the longest name.
uint16_t LanguageInfo::month2Num(const char* text) const {
  char lower[32];
  CopyText(lower, sizeof lower, text);
  strlwr(lower);
  for (uint16_t m = 0; m < 12; ++m)
    if ((m_shortMonths[m][0] && std::strcmp(lower, m_shortMonths[m]) == 0) ||
        (m_longMonths[m][0] && std::strcmp(lower, m_longMonths[m]) == 0))
      return static_cast<uint16_t>(m + 1);
  return 0;
}

void LanguageInfo::num2shortMonth(uint16_t month, char* buffer, size_t size) const {
  CopyText(buffer, size, month >= 1 && month <= 12 ? m_shortMonths[month - 1] : "ERR");
}

void LanguageInfo::num2longMonth(uint16_t month, char* buffer, size_t size) const {
  CopyText(buffer, size, month >= 1 && month <= 12 ? m_longMonths[month - 1] : "ERR");
}

// A null array is skipped; each of the others must have 20 rows.
void LanguageInfo::getDefPictures(char (*dates)[16], char (*times)[16], char (*integers)[16],
                                  char (*reals)[16]) const {
  for (int i = 0; i < 20; ++i) {
    if (dates) dateFormat2Picture(DateFormat::Read(m_dates[i].data()), dates[i], 16);
    if (times) timeFormat2Picture(*this, TimeFormat::Read(m_times[i].data()), times[i], 16);
    if (integers)
      longFormat2Picture(*this, LongFormat::Read(m_integers[i].data()), integers[i], 16);
    if (reals) doubleFormat2Picture(*this, DoubleFormat::Read(m_reals[i].data()), reals[i], 16);
  }
}

// The key is the primary weights in text order, then the secondary weights from the last character
// back to the first. Trailing r3 weights are dropped because the way back assumes r3 where none is
// left: secondaries r3, x, r3 are stored as r3, x, and a text with r3 throughout has no tail at
// all.
void LanguageInfo::langOriginal2Normalized(const char* text, char* key, size_t size) const {
  if (size == 0) return;
  const uint8_t r1 = m_ranks[1], r2 = m_ranks[2], r3 = m_ranks[3];
  // Forward: the primary weights, and per counted position its secondaries
  // in the order a backward pass appends them.
  std::vector<uint8_t> primaries;
  std::vector<std::vector<uint8_t>> secondaries;
  const auto* t = reinterpret_cast<const uint8_t*>(text);
  for (size_t i = 0; t[i] && secondaries.size() < 126; ++i) {
    const CharRecord& r = m_chars[t[i]];
    std::vector<uint8_t> s;
    // A character of rank r2 followed by its expansion sorts as one unit: it takes the single
    // primary 255, and the second character is skipped.
    if (r.secondary == r2 && t[i + 1] && t[i + 1] == r.expansion) {
      primaries.push_back(255);
      s.push_back(r3);
      ++i;
    } else {
      if (r.primary) primaries.push_back(r.primary);
      // A character of rank r1 sorts as two, so it adds a second primary and an r3 for it. The r3
      // goes in before r1 because the tail is read from its end, where r1 must come first.
      if (r.secondary == r1) {
        primaries.push_back(r.expansion);
        s.push_back(r3);
      }
      // Rank r2 without its expansion behind it counts as the plain r3.
      const uint8_t secondary = r.secondary == r2 ? r3 : r.secondary;
      if (secondary) s.push_back(secondary);
    }
    secondaries.push_back(std::move(s));
  }
  std::vector<uint8_t> tail;
  for (auto it = secondaries.rbegin(); it != secondaries.rend(); ++it)
    tail.insert(tail.end(), it->begin(), it->end());
  while (!tail.empty() && tail.back() == r3) tail.pop_back();
  // The size includes the terminator. A key that does not fit is cut without notice, and as the
  // tail is written last, the secondaries are lost before any primary.
  size_t n = 0;
  for (uint8_t p : primaries)
    if (n + 1 < size) key[n++] = static_cast<char>(p);
  for (uint8_t s : tail)
    if (n + 1 < size) key[n++] = static_cast<char>(s);
  key[n] = '\0';
}

void LanguageInfo::langNormalized2Original(const char* key, char* text, size_t size) const {
  if (size == 0) return;
  const uint8_t r0 = m_ranks[0], r1 = m_ranks[1], r2 = m_ranks[2], r3 = m_ranks[3];
  const auto* k = reinterpret_cast<const uint8_t*>(key);
  // The first byte below r0 ends the primaries; all after it is the secondary tail.
  size_t primaries = 0;
  while (k[primaries] && k[primaries] >= r0) ++primaries;
  size_t end = primaries;
  while (k[end]) ++end;
  size_t secondaryEnd = end;  // secondaries are taken from here toward the primaries
  size_t n = 0;
  auto put = [&](uint8_t c) {
    if (n + 1 < size) text[n++] = static_cast<char>(c);
  };
  // A tail longer than the number of primaries still to come has a weight for this one; otherwise
  // its r3 was dropped. For three primaries and the tail r3, x, the first gets the assumed r3, the
  // second x and the third the stored r3.
  auto nextSecondary = [&](size_t primariesAfter) -> uint8_t {
    const size_t left = secondaryEnd - primaries;
    if (left > primariesAfter) return k[--secondaryEnd];
    return r3;
  };
  for (size_t i = 0; i < primaries; ++i) {
    const uint8_t s = nextSecondary(primaries - i - 1);
    const uint8_t c = reverseWeight(k[i], s);
    put(c);
    // Ranks r1 and r2 stand for two primaries, so the second one and its secondary are used up
    // here as well.
    if ((s == r1 || s == r2) && i + 1 < primaries) {
      ++i;
      nextSecondary(primaries - i - 1);
      if (s == r2) put(reverseWeight(m_chars[c].expansion, r3));
    }
  }
  text[n] = '\0';
}

uint8_t LanguageInfo::reverseWeight(uint8_t primary, uint8_t secondary) const {
  for (int pass = 0; pass < 2; ++pass) {
    // langOriginal2Normalized writes r2 as r3, so a character of rank r2 is not found under the
    // weight in the key. The second pass looks for it by its real rank.
    const uint8_t wanted = pass == 0 ? secondary : m_ranks[2];
    unsigned slot = primary;
    // Chains were built by BuildDerivedMaps and are bounded by the table.
    for (int steps = 0; steps < 256; ++steps) {
      const uint8_t c = m_chars[slot].reverse;
      if (c && m_chars[c].primary == primary && m_chars[c].secondary == wanted) return c;
      slot = m_chars[slot].chain;
      if (slot == 0) break;
    }
  }
  // With no exact match the first character in the slot is used whatever its secondary, or 0 if
  // the slot is empty.
  return m_chars[primary].reverse;
}

void LanguageInfo::Currency(char out[5]) const {
  // The currency text is bytes 5 to 8 of the character values. The caller's fifth byte takes the
  // terminator.
  std::memcpy(out, m_charValues.data() + 5, 4);
  out[4] = '\0';
}

void LanguageInfo::Am(char out[5]) const {
  // The eight bytes of m_ampm are two halves of four, this one first and the one Pm copies second.
  // Neither half needs a terminator of its own.
  std::memcpy(out, m_ampm.data(), 4);
  out[4] = '\0';
}

void LanguageInfo::Pm(char out[5]) const {
  std::memcpy(out, m_ampm.data() + 4, 4);
  out[4] = '\0';
}

}  // namespace v3
