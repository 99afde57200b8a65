// What the stored items take from the engine: the field values of the
// corpus's language for field definitions, the set algebra for set items,
// and the display of number, date, time and decimal terms for their
// listers.
//
//   LanguageFieldValues values(lang);
//   BFieldID field;
//   field.useValues(&values);
//   field.setPicture("mm/dd/yy");
//   int32_t date;
//   field.GetLong("7/4/95", &date);
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "server3/engine/language.h"
#include "server3/storage/bitems.h"
#include "server3/storage/listers.h"

namespace v3 {

class LanguageFieldValues : public FieldValueRules {
 public:
  // The language must outlive this object.
  explicit LanguageFieldValues(const LanguageInfo& lang) : m_lang(lang) {}
  int32_t ParseLong(uint16_t type, const uint8_t* format, const char* text) const override;
  double ParseDouble(const uint8_t* format, const char* text) const override;
  std::vector<uint8_t> PictureFormat(uint16_t type, const char* picture) const override;
  void FormatPicture(uint16_t type, const uint8_t* format, char* out, size_t size) const override;

 private:
  const LanguageInfo& m_lang;
};

// The set algebra of the engine over the storage's set store (which reads
// sets and has no writer yet).
class EngineSetServices : public SetServices {
 public:
  void Combine(SetCursor& base, SetCursor* added, SetCursor* removed,
               SetWriter& out) const override;
};

// The rendering of a term of `field` (a number, date or time term, or a
// decimal term for a decimal field) by the field's type and format; the
// language must outlive the renderer.
BValueTermLister::Render TermRenderer(const LanguageInfo& lang, const BFieldID& field);

}  // namespace v3
