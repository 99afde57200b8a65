// Record parsing, the parts bound to the corpus: the parser's binding to a
// corpus and its field definitions, the sink of the index builder and the
// sink that clears the old terms of a record.
#include <algorithm>

#include "server4/index/indexsession.h"
#include "server4/objects/itemkinds.h"
#include "server4/objects/languageinfo.h"
#include "server4/service/corpus.h"
#include "server4/service/parsesif.h"
#include "server4/storage/items/vpage.h"

// ---------------------------------------------------------------------------
// ParseSif

void ParseSif::Construct(ParseInfo* sink, CCorpus* corpus, void* callerData) {
  // The corpus pointer and the text ID must be in place before LookUpField runs below, because it
  // reads m_pCorpus and is given m_textID.
  m_pSink = sink;
  m_pCorpus = corpus;
  m_pHeap = corpus->GetHeap();
  m_pCallerData = callerData;
  m_pLanguage = corpus->GetLanguageInfo();
  m_indexHeadings = corpus->IndexHeadings();
  m_textID = *corpus->GetTextID();
  uint16_t type = 0;
  uint16_t options = 0;
  // The fallback of 5 applies only when the text field has no stored definition. A definition
  // whose options are 0 is found, so the result stays 0 rather than 5.
  m_textOptions = LookUpField(m_textID, &type, &options) ? options : 5;
  m_textTermFlags = (m_textOptions & kParseFieldPositional) ? kParseTermPositional : 0;
}

// Fetches a field definition by ID through the corpus's changes transaction, with the corpus's
// items made current until return. The two outputs are written only on success, so a caller must
// test the result or preset them.
bool ParseSif::LookUpField(const SCrpID& id, uint16_t* type, uint16_t* options) {
  CCorpusItems* items = m_pCorpus->GetItems();
  CACurrentCorpusItems current(items);
  CBField field(m_pCorpus->GetChangesTransaction());
  field.m_id = id;
  if (!field.RetrieveFast(items, 0)) return false;
  *type = field.m_type;
  *options = field.m_options;
  return true;
}

// ---------------------------------------------------------------------------
// ParseSingleRecord: the occurrences of one record go to the index session
// that the update hands the parser as its caller data.

void ParseSingleRecord::Construct(CCorpus* corpus) {
  m_pCorpus = corpus;
  m_textID = *corpus->GetTextID();
}

// Must run before any other callback, since they all pass on the session stored here. callerData
// has to be a CIndexSession pointer. A null pointer or null ID for the level means no level is
// reported to the session.
void ParseSingleRecord::Reset(void* callerData, const SCrpID* levelID) {
  m_pSession = static_cast<CIndexSession*>(callerData);
  if (levelID && !levelID->IsNull()) NDX_Level(m_pSession, levelID);
}

void ParseSingleRecord::Field(const SCrpID* field) { NDX_Field(m_pSession, field); }

// Occurrences that come without a field are indexed under the corpus's text field.
void ParseSingleRecord::Term(const uint8_t* key, unsigned keyLength, uint32_t word,
                             uint32_t wordCount, uint32_t character, uint32_t characterLength,
                             uint16_t flags) {
  Term(key, keyLength, word, wordCount, character, characterLength, flags, &m_textID);
}

// Of the position data only the word number can reach the index; the word count and character
// range are dropped. A null field falls back to the text field.
void ParseSingleRecord::Term(const uint8_t* key, unsigned keyLength, uint32_t word, uint32_t,
                             uint32_t, uint32_t, uint16_t flags, const SCrpID* field) {
  // The word number counts only for positional terms: word 7 is sent as 7 with
  // kParseTermPositional set and as 0 without it.
  NDX_Term(m_pSession, static_cast<int16_t>(flags & kParseTermRepeat), field ? field : &m_textID,
           reinterpret_cast<const char*>(key), static_cast<uint16_t>(keyLength),
           (flags & kParseTermPositional) ? word : 0);
}

// Unlike Term, the typed values have no text field fallback; the field pointer goes to the session
// as it came.
void ParseSingleRecord::Long(int32_t value, uint32_t, uint32_t, uint32_t, uint32_t, uint16_t,
                             const SCrpID* field) {
  NDX_Long(m_pSession, field, value);
}

void ParseSingleRecord::Double(double value, uint32_t, uint32_t, uint32_t, uint32_t, uint16_t,
                               const SCrpID* field) {
  NDX_Double(m_pSession, field, value);
}

void ParseSingleRecord::User(const uint8_t* bytes, unsigned length, uint32_t, uint32_t, uint32_t,
                             uint32_t, uint16_t, const SCrpID* field) {
  // Values longer than kParseMaxUserValue are cut to that length. ParseRecordForDelete::User
  // applies the same cut, so both sinks derive the same key from one long value.
  NDX_User(m_pSession, field, bytes, static_cast<uint16_t>(std::min(length, kParseMaxUserValue)));
}

// ---------------------------------------------------------------------------
// ParseRecordForDelete

void ParseRecordForDelete::Construct(CCorpus* corpus) {
  m_pCorpus = corpus;
  m_textID = *corpus->GetTextID();
}

// Works on the container whose ID follows the field's own. The increment is made on a local copy,
// so the caller's ID is unchanged. field must not be null.
void ParseRecordForDelete::Field(const SCrpID* field) {
  CACurrentCorpusItems current(m_pCorpus->GetItems());
  SCrpID id = *field;
  id.Increment();
  CBContainer container(m_pCorpus->GetIndexTransaction());
  container.Construct(m_pCorpus->GetIndexTransaction(), id, kPartTumblerSet, nullptr, 0);
  container.Update(2);
}

// Rebuilds the term's key from the field, or the text field if null, and the key bytes, then
// updates it in the index transaction with its handles nulled. Positions and flags are ignored, so
// repeated occurrences of a word address the same term.
void ParseRecordForDelete::Term(const uint8_t* key, unsigned keyLength, uint32_t, uint32_t,
                                uint32_t, uint32_t, uint16_t, const SCrpID* field) {
  CACurrentCorpusItems current(m_pCorpus->GetItems());
  CBTextTerm term(m_pCorpus->GetIndexTransaction());
  term.Construct(m_pCorpus->GetIndexTransaction(), field ? *field : m_textID);
  term.SetNormalized(reinterpret_cast<const char*>(key), keyLength);
  // A text term carries three handles, and all are nulled before the update; the numeric and user
  // terms below have only the set to null.
  term.m_hSet = g_vhNull;
  term.m_hFrequencies = g_vhNull;
  term.m_hOffsets = g_vhNull;
  term.Update(2);
}

// The field and value together identify the term. field is dereferenced directly, so it must not
// be null here or in Double and User.
void ParseRecordForDelete::Long(int32_t value, uint32_t, uint32_t, uint32_t, uint32_t, uint16_t,
                                const SCrpID* field) {
  CACurrentCorpusItems current(m_pCorpus->GetItems());
  CBLongTerm term(m_pCorpus->GetIndexTransaction());
  term.Construct(m_pCorpus->GetIndexTransaction(), *field, value);
  term.m_hSet = g_vhNull;
  term.Update(2);
}

void ParseRecordForDelete::Double(double value, uint32_t, uint32_t, uint32_t, uint32_t, uint16_t,
                                  const SCrpID* field) {
  CACurrentCorpusItems current(m_pCorpus->GetItems());
  CBDoubleTerm term(m_pCorpus->GetIndexTransaction());
  term.Construct(m_pCorpus->GetIndexTransaction(), *field, value);
  term.m_hSet = g_vhNull;
  term.Update(2);
}

void ParseRecordForDelete::User(const uint8_t* bytes, unsigned length, uint32_t, uint32_t, uint32_t,
                                uint32_t, uint16_t, const SCrpID* field) {
  CACurrentCorpusItems current(m_pCorpus->GetItems());
  CBUserTerm term(m_pCorpus->GetIndexTransaction());
  // The length limit must stay equal to the one in ParseSingleRecord::User, or an overlong value
  // would be looked up under a different key from the one indexed.
  term.Construct(m_pCorpus->GetIndexTransaction(), *field, bytes,
                 std::min(length, kParseMaxUserValue));
  term.m_hSet = g_vhNull;
  term.Update(2);
}
