/*
 * Works out which index entries change when one version of a record replaces another, and writes
 * those changes to the record sets of the stored items. Feed parses one version piece by piece,
 * and the parser reports fields, terms and values to a Collector, which marks each entry with the
 * bit of the side being read. collect runs the old side and then the new one through the same
 * Collector and lists the entries marked by one side alone; difference turns that list into set
 * updates in the transaction. SetSide has to come before Feed, as the marks and the reference
 * field depend on it.
 */
#include "server3/engine/termdiff.h"

#include <cstring>
#include <map>
#include <tuple>

#include "server3/engine/corpusmanager.h"
#include "server3/engine/handlers.h"
#include "server3/engine/itemservices.h"
#include "server3/engine/language.h"

namespace v3 {

namespace {

constexpr size_t kFieldIdFlags = 5;
constexpr size_t kFieldIdFormat = 6;
constexpr uint16_t kPiece = 256;
// Side bits, ORed together per entry: one seen in both versions reaches 1 | 2 = 3 and drops out of
// the changes.
constexpr uint8_t kOld = 1, kNew = 2, kBoth = 3;

// What one or both versions hold, keyed like the stored items (field id
// first, then the term or value); the side mask tells which.
class Collector : public ParseInfo {
 public:
  Collector(CorpusManager& manager) : m_manager(manager) {}

  void SetSide(uint8_t side, uint32_t referenceField) {
    m_side = side;
    m_reference = referenceField;
  }
  // A field the corpus does not have answers type 1 with flags 0 and is not marked, so it yields
  // no field id change. The add methods below make no such check.
  uint16_t beginField(uint32_t fieldId, CommonFormat* format, uint16_t* flags) override {
    BFieldID item;
    if (!fieldFind(m_manager, fieldId, item)) {
      if (flags) *flags = 0;
      return 1;
    }
    if (format) {
      const std::string& stored = item.field(kFieldIdFormat).text;
      // Zeroed first, so that a stored format shorter than the buffer is padded with zeros; a
      // longer one is cut to the buffer's size.
      std::memset(format->bytes, 0, sizeof format->bytes);
      std::memcpy(format->bytes, stored.data(), std::min(stored.size(), sizeof format->bytes));
    }
    m_fields[fieldId] |= m_side;
    if (flags) *flags = static_cast<uint16_t>(item.field(kFieldIdFlags).number);
    return item.fieldType();
  }
  void addTermField(uint32_t fieldId, uint32_t) override {
    const std::string term(m_term, m_termLength);
    // The key holds the index form, so spellings that share one, such as "CAT" and "cat", meet in
    // a single entry and cancel out across versions.
    m_terms[{fieldId, IndexForm(m_manager, term)}] |= m_side;
  }
  void addLongFieldValue(uint32_t fieldId, int32_t value) override {
    m_longs[{fieldId, value}] |= m_side;
  }
  void addDoubleFieldValue(uint32_t fieldId, double value) override {
    m_doubles[{fieldId, value}] |= m_side;
  }
  // Sets the term fields to the whole heading, so that addTermField files it as one term of the
  // reference field. Without a reference field the heading is dropped here.
  void addReference(uint16_t length, const uint8_t* text) override {
    if (!m_reference) return;
    m_termLength = length;
    m_term = reinterpret_cast<const char*>(text);
    addTermField(m_reference, 0);
    doneTerm();
  }

  // An entry exists only once it has been marked, so its mask is 1, 2 or 3: 3 is left out, 2 gives
  // add true and 1 gives add false.
  std::vector<TermChange> Changes() const {
    std::vector<TermChange> out;
    for (const auto& [id, sides] : m_fields)
      if (sides != kBoth) out.push_back({TermChange::kFieldId, id, {}, 0, 0, sides == kNew});
    for (const auto& [key, sides] : m_terms)
      if (sides != kBoth)
        out.push_back({TermChange::kText, key.first, key.second, 0, 0, sides == kNew});
    for (const auto& [key, sides] : m_longs)
      if (sides != kBoth)
        out.push_back({TermChange::kLong, key.first, {}, key.second, 0, sides == kNew});
    for (const auto& [key, sides] : m_doubles)
      if (sides != kBoth)
        out.push_back({TermChange::kDouble, key.first, {}, 0, key.second, sides == kNew});
    return out;
  }

 private:
  CorpusManager& m_manager;
  uint8_t m_side = kOld;
  uint32_t m_reference = 0;
  std::map<uint32_t, uint8_t> m_fields;
  std::map<std::pair<uint32_t, std::string>, uint8_t> m_terms;
  std::map<std::pair<uint32_t, int32_t>, uint8_t> m_longs;
  std::map<std::pair<uint32_t, double>, uint8_t> m_doubles;
};

// The terms one version hands out.
int32_t Feed(Collector& collector, ReadRecord& version, const LanguageInfo& lang,
             const CompTable& goWords, uint32_t rootField) {
  ParseAif parser;
  parser.Construct(&collector, &lang, &goWords, rootField, false);
  parser.SetCorpusVersion(CorpusManager::GetCorpusVersion());
  parser.newRecord();
  uint32_t terms = 0;
  char piece[kPiece];
  while (const uint16_t n = version.read(goWords, lang, piece, sizeof piece))
    terms += parser.writeRecord(reinterpret_cast<const uint8_t*>(piece), n);
  // closeRecord answers a term count too; leaving it out of the sum would skew the delta.
  terms += parser.closeRecord();
  return static_cast<int32_t>(terms);
}

}  // namespace

std::vector<TermChange> DiffTerms::collect(CorpusManager& manager, ReadRecord* oldVersion,
                                           uint32_t oldReferenceField, ReadRecord* newVersion,
                                           uint32_t newReferenceField, const LanguageInfo& lang,
                                           const CompTable& goWords, uint32_t rootField,
                                           int32_t* termDelta) {
  Collector collector(manager);
  int32_t oldTerms = 0, newTerms = 0;
  if (oldVersion) {
    collector.SetSide(kOld, oldReferenceField);
    oldTerms = Feed(collector, *oldVersion, lang, goWords, rootField);
  }
  if (newVersion) {
    collector.SetSide(kNew, newReferenceField);
    newTerms = Feed(collector, *newVersion, lang, goWords, rootField);
  }
  // Counts terms as the parser reports them, not changes: a value 5 edited to 7 can give four
  // changes and still a delta of 0.
  if (termDelta) *termDelta = newTerms - oldTerms;
  return collector.Changes();
}

int32_t DiffTerms::difference(CorpusManager& manager, ReadRecord* oldVersion,
                              uint32_t oldReferenceField, ReadRecord* newVersion,
                              uint32_t newReferenceField, Transaction& transaction,
                              const Tumbler& record, const LanguageInfo& lang,
                              const CompTable& goWords, uint16_t layer, uint32_t rootField) {
  int32_t delta = 0;
  const std::vector<TermChange> changes =
      collect(manager, oldVersion, oldReferenceField, newVersion, newReferenceField, lang, goWords,
              rootField, &delta);
  // The items below are handed the address of this object, so it is declared outside the loop and
  // outlives them.
  const EngineSetServices sets;
  for (const TermChange& c : changes) {
    switch (c.kind) {
      case TermChange::kFieldId: {
        BFieldID item;
        if (!fieldFind(manager, c.field, item)) break;
        item.setLayer(layer);
        item.useSets(&sets);
        item.updateSet(&transaction, record, c.add, false);
        break;
      }
      // Text, long and double items are built from their key alone, field 0 the field id and field
      // 1 the term or value, whereas a field id item is looked up first.
      case TermChange::kText: {
        BTextTerm item;
        item.field(0).number = static_cast<int32_t>(c.field);
        item.field(1).text = c.text;
        item.setLayer(layer);
        item.useSets(&sets);
        item.updateSet(&transaction, record, c.add, true);
        break;
      }
      case TermChange::kLong: {
        BLongTerm item;
        item.field(0).number = static_cast<int32_t>(c.field);
        item.field(1).number = c.number;
        item.setLayer(layer);
        item.useSets(&sets);
        item.updateSet(&transaction, record, c.add, true);
        break;
      }
      case TermChange::kDouble: {
        BDoubleTerm item;
        item.field(0).number = static_cast<int32_t>(c.field);
        item.field(1).real = c.real;
        item.setLayer(layer);
        item.useSets(&sets);
        item.updateSet(&transaction, record, c.add, true);
        break;
      }
    }
  }
  return delta;
}

}  // namespace v3
