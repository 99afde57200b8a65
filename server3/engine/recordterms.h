// Record terms: a version-3 record's text, as its record content gives it
// (characters, heading marks, separators and tagged codes with field
// marks), cut into index terms field by field and handed to a receiver.
// Terms are cut by the character classes of the go-word table's index
// records and turned into their index form by the language's lower-case
// map. A field's flags say whether its terms reach the fields around it,
// whether it takes terms itself, and whether its text is collected as a
// phrase or turned into a value of the field's type at its end.
//
// Text may be pushed in pieces of any size: a tagged code cut between two
// pieces is read on across them.
//
//   ParseAif parser;
//   parser.Construct(&receiver, &lang, &goWords, textField, true);
//   parser.newRecord();
//   while (uint16_t n = reader.read(goWords, lang, buffer, sizeof buffer))
//   parser.writeRecord(buffer, n); parser.closeRecord();
#pragma once

#include <cstdint>
#include <list>

#include "server3/storage/bitems.h"

namespace v3 {

class CompTable;
class LanguageInfo;

// The format of a typed field as its definition stores it.
struct CommonFormat {
  uint8_t bytes[FieldValueRules::kFormatBytes] = {};
};

// Field flags.
enum : uint16_t {
  kFieldTermsStop = 1,  // terms are not handed to the fields around it
  kFieldPhrase = 2,     // the text is collected (and, without 1, one term of the outer fields)
  kFieldNoTerms = 4,    // the field takes no terms itself
  kFieldValue = 8,      // the text is collected and becomes a value of the field's type
};

// What the parser hands out. The current term (length and text) is set
// before addTermField; doneTerm ends it.
class ParseInfo {
 public:
  virtual ~ParseInfo() = default;
  virtual void addLongFieldValue(uint32_t fieldId, int32_t value);
  virtual void addDoubleFieldValue(uint32_t fieldId, double value);
  virtual void addReference(uint16_t length, const uint8_t* text);
  // The current term occurs in the field; ordinal is its running number in
  // the root field when positions are counted, else 0.
  virtual void addTermField(uint32_t fieldId, uint32_t ordinal);
  virtual void doneTerm();
  // A field opens: its type (1 text, 2 number, 3 decimal, 4 date, 5 time),
  // its flags into *flags and, when format is given, its format.
  virtual uint16_t beginField(uint32_t fieldId, CommonFormat* format, uint16_t* flags);

  uint16_t m_termLength = 0;
  const char* m_term = nullptr;  // not zero-terminated
};

class ParseAif {
 public:
  static constexpr uint16_t kWordFlush = 127;
  static constexpr uint16_t kPhraseSize = 128;

  ParseAif() = default;
  ParseAif(const ParseAif&) = delete;
  ParseAif& operator=(const ParseAif&) = delete;

  void Construct(ParseInfo* receiver, const LanguageInfo* lang, const CompTable* classes,
                 uint32_t rootField, bool countPositions);
  // Terms of one character (every character that does not continue a term
  // is then a term of its own).
  void SetSingleCharacterTerms(bool on) { m_singles = on; }
  // The corpus version whose flag rules apply (up to 3.1 a field's flags
  // are 1 or 0).
  void SetCorpusVersion(uint16_t version) { m_version = version; }

  void newRecord();
  // The terms handed out while this piece was taken in.
  uint32_t writeRecord(const uint8_t* text, unsigned length);
  uint32_t closeRecord();
  uint32_t TermNumber() const { return m_termNumber; }

 private:
  struct FieldNode {
    uint32_t field = 0;
    uint16_t flags = 0;
    uint16_t type = 0;
    CommonFormat format;  // a typed field's, for its value
    uint8_t phrase[kPhraseSize + 2] = {};
    uint16_t phraseLength = 0;
  };
  using Stack = std::list<FieldNode>;  // the innermost first

  void Byte(uint8_t c);
  void HeadingMark();
  void EndTagged();
  void FieldOpen(uint32_t field);
  void FieldClose(uint32_t field);
  void flush(bool all);
  void flushTerm(uint16_t length, const uint8_t* text, Stack::iterator node);
  void flushToPhraseBuffers(uint16_t length, const uint8_t* text, Stack::iterator node);
  void flushPhrase(Stack::iterator node);

  ParseInfo* m_receiver = nullptr;
  const LanguageInfo* m_lang = nullptr;
  const CompTable* m_classes = nullptr;
  uint32_t m_root = 0;
  bool m_count = false;
  uint32_t m_termNumber = 0;
  uint32_t m_handed = 0;
  // A tagged code being read: its header bytes, the payload bytes kept
  // (a field mark's id) and those still to come.
  enum class Tag : uint8_t { kNone, kSubcode, kLength, kLength2, kPayload };
  Tag m_tag = Tag::kNone;
  uint8_t m_tagCode = 0, m_tagSubcode = 0;
  uint16_t m_skip = 0;
  uint8_t m_payload[4] = {};
  uint16_t m_payloadLength = 0;
  uint8_t m_word[kWordFlush + 2] = {};
  uint16_t m_wordLength = 0;
  CommonFormat m_format;
  Stack m_stack;
  Stack::iterator m_heading;
  bool m_hasHeading = false;
  bool m_singles = false;
  uint16_t m_version = 0x30B;
};

}  // namespace v3
