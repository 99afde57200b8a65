/*
 * Decides for each item of an ordered tree whether a listing reports it, passes it or has left its
 * range, and hands the reported ones to a callback. Construct sets the criteria and has to come
 * first; ItemTest then works out g, the difference of wanted less item, which MapComparison turns
 * into the answer for terms and names, while levels only match a pattern. An answer above 0 means
 * the item sorts before the range, below 0 after it, so a forward listing walks on past the first
 * and stops at the second.
 */
#include "server3/storage/listers.h"

#include <cstring>

namespace v3 {
namespace {

constexpr int32_t kSkip = BTreeLister::kListSkip;

// The cast to uint8_t keeps bytes from 0x80 up from becoming negative table indexes where char is
// signed.
std::string Lower(const std::string& s, const CaseTables& c) {
  std::string out = s;
  for (char& ch : out) ch = static_cast<char>(c.lower[static_cast<uint8_t>(ch)]);
  return out;
}

// Takes 64 bits so that the difference of two 32-bit values cannot overflow before its sign is
// read.
int Sign(int64_t v) { return (v > 0) - (v < 0); }

int Match(const ListLanguage& l, const std::string& pattern, const std::string& text) {
  return (l.match ? l.match : PlainWildcardMatch)(pattern.c_str(), text.c_str(), l.Case());
}

}  // namespace

// With 10 wanted, the item 15 gives g = -1: kCompAtMost answers -1, which ends a forward listing,
// while kCompNotEqual lists it. An equal item under kCompGreater is passed instead of ending the
// range, because the larger ones still follow it.
int32_t MapComparison(uint16_t code, int32_t g) {
  switch (code) {
    case kCompLess:
      return g <= 0 ? -1 : 0;
    case kCompAtMost:
      return g < 0 ? -1 : 0;
    case kCompNotEqual:
      return g != 0 ? 0 : kSkip;
    case kCompGreater:
      return g < 0 ? 0 : g > 0 ? 1 : kSkip;
    case kCompAtLeast:
      return g > 0 ? 1 : 0;
    default:
      return g;
  }
}

int PlainWildcardMatch(const char* pattern, const char* text, const CaseTables& c) {
  // Iterative match with one restart point: the last '*' seen.
  const char* p = pattern;
  const char* t = text;
  const char* star = nullptr;
  const char* resume = nullptr;
  while (*t) {
    // Tested before the literal compare, so that a '*' in the text cannot use up the pattern's
    // star as a plain character.
    if (*p == '*') {
      star = p++;
      resume = t;
    } else if (*p == '?' ||
               (*p && c.lower[static_cast<uint8_t>(*p)] == c.lower[static_cast<uint8_t>(*t)])) {
      ++p;
      ++t;
    } else if (star) {
      // Lets the last star take one more character and retries behind it. For "a*b" on "abba" the
      // first b matches but text is left over, so the star grows until the text runs out with the
      // pattern's b unmatched.
      p = star + 1;
      t = ++resume;
    } else {
      return kSkip;
    }
  }
  while (*p == '*') ++p;
  // What is left after trailing stars needs a character the text no longer has, as with "?" on "".
  return *p ? kSkip : 0;
}

void BLanguageStringIDTester::Construct(const ListLanguage& language, uint16_t comparison,
                                        const std::string& pattern, uint32_t id) {
  m_language = language;
  m_comparison = comparison;
  m_id = id;
  m_pattern = Lower(pattern, language.Case());
  const size_t wild = m_pattern.find_first_of("?*");
  m_wildcard = wild != std::string::npos;
  // "Ca*t" leaves "ca", the prefix every match must start with, which is what places an item
  // before or after the range.
  m_wanted = m_wildcard ? m_pattern.substr(0, wild) : m_pattern;
}

int32_t BLanguageStringIDTester::ItemTest(uint32_t id, const std::string& display,
                                          const std::string& stored) const {
  // The id outranks the text: a later id ends the range whatever its text. An m_id of 0 accepts
  // every id.
  if (m_id && id != m_id) return id > m_id ? -1 : 1;
  int32_t g;
  if (m_pattern == "*") {
    g = 0;
  } else if (m_wildcard) {
    if (Match(m_language, m_pattern, display) == 0) {
      g = 0;
    } else {
      const std::string lower = Lower(display, m_language.Case());
      // Places a mismatch by its first byte that differs from the prefix: "ca*" gives 'c' - 'b' =
      // 1 against "bat" and -1 against "dog". When the whole prefix is shared, as for "c?t" and
      // "cab", a later item may still match, so this one is passed.
      size_t k = 0;
      while (k < m_wanted.size() && k < lower.size() && m_wanted[k] == lower[k]) ++k;
      if (k == m_wanted.size())
        g = kSkip;
      else
        g = static_cast<uint8_t>(m_wanted[k]) -
            (k < lower.size() ? static_cast<uint8_t>(lower[k]) : 0);
    }
  } else {
    // Uses the stored form, since capitals in the display form could not equal the lower-cased
    // pattern.
    g = Sign(std::strcmp(m_wanted.c_str(), stored.c_str()));
  }
  // With no id fixed, the wanted text may come again under a later id, so a text difference must
  // not end the listing.
  if (!m_id && g != 0) g = kSkip;
  // kSkip is positive and has to leave here: kCompLess would map it to 0 and list the item.
  if (g == kSkip) return g;
  return MapComparison(m_comparison, g);
}

// ---- Terms -----------------------------------------------------------------

void BTextTermLister::Construct(const ListLanguage& language, uint32_t field, uint16_t comparison,
                                const std::string& pattern, Callback callback) {
  m_tester.Construct(language, comparison, pattern, field);
  m_field = field;
  m_callback = std::move(callback);
}

int32_t BTextTermLister::ItemTest(TreeItem& item) {
  const std::string& text = item.field(1).text;
  return m_tester.ItemTest(static_cast<uint32_t>(item.field(0).number), text, text);
}

int32_t BTextTermLister::ItemList(TreeItem& item, int32_t index) {
  return m_callback(item.field(1).text, index);
}

void BValueTermLister::Construct(uint32_t field, bool decimal, uint16_t comparison, int32_t number,
                                 double real, Render render, Callback callback) {
  m_field = field;
  m_decimal = decimal;
  m_comparison = comparison;
  m_number = number;
  m_real = real;
  m_render = std::move(render);
  m_callback = std::move(callback);
  // Without this reset, a lister used again could drop its first item for rendering like the last
  // one of the earlier listing.
  m_any = false;
}

int32_t BValueTermLister::ItemTest(TreeItem& item) {
  const auto id = static_cast<int32_t>(item.field(0).number);
  if (id != static_cast<int32_t>(m_field)) return id > static_cast<int32_t>(m_field) ? -1 : 1;
  if (m_comparison == 0) return 0;
  // Decimals are compared, not subtracted: a difference of 0.25 would turn into 0 as an int and
  // count as equal.
  const int g = m_decimal ? (m_real < item.field(1).real   ? -1
                             : m_real > item.field(1).real ? 1
                                                           : 0)
                          : Sign(int64_t{m_number} - item.field(1).number);
  return MapComparison(m_comparison, g);
}

// A repeat answers 0 so that the listing goes on. Only neighbours are compared, so a rendering
// that returns after a different one is passed on again.
int32_t BValueTermLister::ItemList(TreeItem& item, int32_t index) {
  const std::string rendered = m_render(item);
  if (m_any && rendered == m_last) return 0;
  m_any = true;
  m_last = rendered;
  return m_callback(rendered, index);
}

// ---- Levels and names --------------------------------------------------------

void BLevelLister::Construct(const ListLanguage& language, const std::string& pattern,
                             Callback callback) {
  m_language = language;
  m_pattern = pattern;
  m_callback = std::move(callback);
}

// A mismatch is passed and never given a side, so it cannot end the listing.
int32_t BLevelLister::ItemTest(TreeItem& item) {
  return Match(m_language, m_pattern, item.field(3).text) == 0 ? 0 : kSkip;
}

int32_t BLevelLister::ItemList(TreeItem& item, int32_t index) {
  return m_callback(item.field(3).text, static_cast<int32_t>(item.field(1).number), index);
}

void BNameLister::Construct(Kind kind, const ListLanguage& language, uint16_t comparison,
                            const std::string& pattern, uint32_t id, Callback callback,
                            uint16_t typeFilter, uint32_t mask, uint16_t mode) {
  m_kind = kind;
  m_language = language;
  m_tester.Construct(language, comparison, pattern, id);
  m_callback = std::move(callback);
  m_typeFilter = typeFilter;
  m_mask = mask;
  m_mode = mode;
}

std::string BNameLister::Display(TreeItem& item) const {
  NameWCaps name(item, 1, 2);
  name.setCase(m_language.cases);
  return name.getName();
}

int32_t BNameLister::ItemTest(TreeItem& item) {
  auto key = static_cast<uint32_t>(item.field(0).number);
  if (m_kind == kField && m_typeFilter && item.field(5).number != m_typeFilter) return kSkip;
  if (m_kind == kSecurity) {
    const auto first = static_cast<uint32_t>(item.field(4).number);
    const auto third = static_cast<uint32_t>(item.field(6).number);
    // Mode 1 applies the mask even when it is all ones, so an item whose third mask is 0 is
    // passed; in other modes all ones turns the test off.
    if (m_mode == 1 ? !(third & m_mask) : (m_mask != 0xFFFFFFFFu && !(first & m_mask)))
      return kSkip;
    // Folds every non-zero kind word into 1, so that an id of 1 selects them all.
    key = key != 0;
  }
  return m_tester.ItemTest(key, Display(item), item.field(1).text);
}

int32_t BNameLister::ItemList(TreeItem& item, int32_t index) {
  const auto word = static_cast<int32_t>(item.field(0).number);
  switch (m_kind) {
    case kField:
      return m_callback(Display(item), word - 2, static_cast<int32_t>(item.field(3).number), index);
    case kResource:
      return m_callback(Display(item), word, static_cast<int32_t>(item.field(3).number), index);
    default:
      return m_callback(Display(item), word != 0, 0, index);
  }
}

}  // namespace v3
