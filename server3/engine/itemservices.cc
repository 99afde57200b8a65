/*
 * Connects the stored items to the engine's language and set code. LanguageFieldValues switches on
 * the field type (2 whole number, 3 decimal, 4 date, 5 time) and passes texts and pictures to the
 * matching parser or format record. Its format bytes are what TermRenderer later reads back out of
 * a field definition to display terms. Combine hands its cursors straight to SetConstruct.
 */
#include "server3/engine/itemservices.h"

#include <algorithm>
#include <memory>

#include "server3/engine/fieldvalues.h"
#include "server3/engine/setops.h"

namespace v3 {
namespace {

template <typename Format>
std::vector<uint8_t> Record(const Format& f) {
  const auto bytes = f.Bytes();
  return {bytes.begin(), bytes.end()};
}

}  // namespace

// Type 2 has no case of its own: every type but 4 and 5 is read as a whole number.
int32_t LanguageFieldValues::ParseLong(uint16_t type, const uint8_t* format,
                                       const char* text) const {
  switch (type) {
    case 4:
      return static_cast<int32_t>(parseDateField(m_lang, format, text));
    case 5:
      return static_cast<int32_t>(parseTimeField(m_lang, format, text));
    default:
      return parseLongField(m_lang, format, text);
  }
}

double LanguageFieldValues::ParseDouble(const uint8_t* format, const char* text) const {
  // The parser's return value is not passed on. Where it leaves value alone, the caller gets 0.
  double value = 0;
  parseDoubleField(m_lang, format, text, &value);
  return value;
}

std::vector<uint8_t> LanguageFieldValues::PictureFormat(uint16_t type, const char* picture) const {
  switch (type) {
    case 2: {
      LongFormat f;
      picture2LongFormat(m_lang, picture, &f);
      return Record(f);
    }
    case 3: {
      DoubleFormat f;
      picture2DoubleFormat(m_lang, picture, &f);
      return Record(f);
    }
    case 4: {
      DateFormat f;
      picture2DateFormat(picture, &f);
      return Record(f);
    }
    case 5: {
      TimeFormat f;
      picture2TimeFormat(m_lang, picture, &f);
      return Record(f);
    }
    // A type without pictures gives an empty record, not an error.
    default:
      return {};
  }
}

void LanguageFieldValues::FormatPicture(uint16_t type, const uint8_t* format, char* out,
                                        size_t size) const {
  // With no room even for the terminator, out is left untouched. Otherwise it is emptied first, so
  // a type without pictures yields an empty text.
  if (!size) return;
  out[0] = 0;
  switch (type) {
    case 2:
      longFormat2Picture(m_lang, LongFormat::Read(format), out, size);
      break;
    case 3:
      doubleFormat2Picture(m_lang, DoubleFormat::Read(format), out, size);
      break;
    case 4:
      dateFormat2Picture(DateFormat::Read(format), out, size);
      break;
    case 5:
      timeFormat2Picture(m_lang, TimeFormat::Read(format), out, size);
      break;
    default:
      break;
  }
}

void EngineSetServices::Combine(SetCursor& base, SetCursor* added, SetCursor* removed,
                                SetWriter& out) const {
  SetConstruct(base, added, removed, out);
}

BValueTermLister::Render TermRenderer(const LanguageInfo& lang, const BFieldID& field) {
  // The stored format may be shorter than kFormatBytes. The copy is bounded by both sizes and the
  // rest stays zero, so Construct gets a full-length record.
  std::vector<uint8_t> format(FieldValueRules::kFormatBytes, 0);
  const std::string& stored = field.field(6).text;
  std::copy_n(stored.begin(), std::min(stored.size(), format.size()), format.begin());
  const uint16_t type = field.fieldType();
  if (type == 3) {
    // The display object is built once, here, and held by the returned function. The shared
    // pointer keeps it alive after this call and lets copies of the function use the same one.
    auto display = std::make_shared<FieldDouble>();
    display->Construct(lang, format.data());
    return [display](const TreeItem& term) {
      char text[400];
      display->Display(term.field(1).real, text, sizeof text);
      return std::string(text);
    };
  }
  std::shared_ptr<DisplayFieldLong> display;
  if (type == 4)
    display = std::make_shared<FieldDate>();
  else if (type == 5)
    display = std::make_shared<FieldTime>();
  else
    display = std::make_shared<FieldLong>();
  display->Construct(lang, format.data());
  return [display](const TreeItem& term) {
    char text[400];
    display->Display(static_cast<int32_t>(term.field(1).number), text, sizeof text);
    return std::string(text);
  };
}

}  // namespace v3
