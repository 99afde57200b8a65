// Listers of the item classes: the tests that say which items of a tree a
// listing passes (by name pattern, by id, by value and comparison code) and
// the callbacks that receive them. The listing itself is
// BPTreeIterator::ListItems. The language services a test needs (case
// tables, the wildcard match) come from the corpus's language module; the
// built-in ones serve plain text.
#pragma once

#include <cstdint>
#include <functional>
#include <string>

#include "server3/storage/bitems.h"
#include "server3/storage/iterators.h"

namespace v3 {

// Comparison codes of term tests: 130 less than, 131 at most, 132 not
// equal, 133 greater than, 134 at least; any other code leaves the answer.
enum : uint16_t {
  kCompLess = 130,
  kCompAtMost = 131,
  kCompNotEqual = 132,
  kCompGreater = 133,
  kCompAtLeast = 134
};
// Maps a difference g (wanted less item) by a comparison code.
int32_t MapComparison(uint16_t code, int32_t g);

struct ListLanguage {
  const CaseTables* cases = nullptr;  // null: plain case
  // 0 when `text` matches `pattern` ('?' one character, '*' any run),
  // without regard to case; null: the built-in match.
  int (*match)(const char* pattern, const char* text, const CaseTables& cases) = nullptr;
  const CaseTables& Case() const { return cases ? *cases : PlainCase(); }
};
// The built-in case-blind wildcard match: 0 on a match.
int PlainWildcardMatch(const char* pattern, const char* text, const CaseTables& cases);

class BLanguageStringIDTester {
 public:
  void Construct(const ListLanguage& language, uint16_t comparison, const std::string& pattern,
                 uint32_t id);
  // The test answer for an item of `id` whose text is `display` (the
  // display form) and `stored` (the stored form).
  int32_t ItemTest(uint32_t id, const std::string& display, const std::string& stored) const;

 private:
  ListLanguage m_language;
  std::string m_pattern;  // lower-cased
  std::string m_wanted;   // lower-cased, cut at the first wildcard
  bool m_wildcard = false;
  uint32_t m_id = 0;
  uint16_t m_comparison = 0;
};

// Term listers: field id first, then the text pattern or the value.
class BTextTermLister : public BTreeLister {
 public:
  using Callback = std::function<int32_t(const std::string& term, int32_t index)>;
  void Construct(const ListLanguage& language, uint32_t field, uint16_t comparison,
                 const std::string& pattern, Callback callback);
  int32_t ItemTest(TreeItem& item) override;
  int32_t ItemList(TreeItem& item, int32_t index) override;

 private:
  BLanguageStringIDTester m_tester;
  uint32_t m_field = 0;
  Callback m_callback;
};

// Number and decimal terms: the rendering is the field's display of the
// value (the field values' display objects); equal renderings in a row are
// passed once.
class BValueTermLister : public BTreeLister {
 public:
  using Render = std::function<std::string(const TreeItem& term)>;
  using Callback = std::function<int32_t(const std::string& rendered, int32_t index)>;
  // `decimal` compares the `D` value, otherwise the `L` value. Code 0
  // lists every term of the field.
  void Construct(uint32_t field, bool decimal, uint16_t comparison, int32_t number, double real,
                 Render render, Callback callback);
  int32_t ItemTest(TreeItem& item) override;
  int32_t ItemList(TreeItem& item, int32_t index) override;

 private:
  uint32_t m_field = 0;
  bool m_decimal = false;
  uint16_t m_comparison = 0;
  int32_t m_number = 0;
  double m_real = 0;
  Render m_render;
  Callback m_callback;
  std::string m_last;
  bool m_any = false;
};

class BLevelLister : public BTreeLister {
 public:
  using Callback = std::function<int32_t(const std::string& name, int32_t id, int32_t index)>;
  void Construct(const ListLanguage& language, const std::string& pattern, Callback callback);
  int32_t ItemTest(TreeItem& item) override;
  int32_t ItemList(TreeItem& item, int32_t index) override;

 private:
  ListLanguage m_language;
  std::string m_pattern;
  Callback m_callback;
};

// Fields, resources and users or groups: the name with its capitals.
class BNameLister : public BTreeLister {
 public:
  enum Kind { kField, kResource, kSecurity };
  using Callback =
      std::function<int32_t(const std::string& name, int32_t kind, int32_t id, int32_t index)>;
  // Fields: kind word and field id (the kind passed less 2); a type filter
  // other than 0 passes fields of other types over. Resources: class and
  // id. Security: whether the kind word is set; with `mask` not all ones,
  // the item's first mask (third in mode 1) must share a bit with it.
  void Construct(Kind kind, const ListLanguage& language, uint16_t comparison,
                 const std::string& pattern, uint32_t id, Callback callback,
                 uint16_t typeFilter = 0, uint32_t mask = 0xFFFFFFFFu, uint16_t mode = 0);
  int32_t ItemTest(TreeItem& item) override;
  int32_t ItemList(TreeItem& item, int32_t index) override;

 private:
  std::string Display(TreeItem& item) const;
  Kind m_kind = kField;
  ListLanguage m_language;
  BLanguageStringIDTester m_tester;
  Callback m_callback;
  uint16_t m_typeFilter = 0;
  uint32_t m_mask = 0xFFFFFFFFu;
  uint16_t m_mode = 0;
};

}  // namespace v3
