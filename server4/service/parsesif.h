// Record parsing for the full-text index, hit maps and phrase checks.
//
// ParseSif reads the stored text of one record (the record stream, SIF),
// piece by piece, keeps the fields that are open, hands the plain text to the
// corpus's language module for word breaking, turns every word into a sort
// key and reports what it finds to a sink derived from ParseInfo: the start
// of the record, breaks, field starts, one term per word for every field
// that indexes it and for the record text, whole-field phrases and typed
// field values. Every consumer of positions (the index update, hit maps,
// excerpts, phrase checks) parses through it, so the words the index counts
// are the words the highlighter later finds at the same positions.
//
// Positions: word positions count the words of a record from 1, character
// positions count the characters handed to word breaking from 0; both only
// advance. A record's text may be fed in pieces cut anywhere, even inside a
// control block. Damaged text raises code 1, message 1026.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

#include "server4/storage/values/crpid.h"
#include "shared/heap.h"

class CCorpus;
class CIndexSession;
class LanguageInfo;

// Term flags handed to the sinks.
enum : uint16_t {
  kParseTermRepeat = 0x0001,      // the same key went to another open field already
  kParseTermPositional = 0x0002,  // the sink keeps the word position
};

// The longest value of a type of the language module that a sink is given.
inline constexpr unsigned kParseMaxUserValue = 512;

// Field options as the parser reads them from a field definition.
enum : uint16_t {
  kParseFieldWords = 0x0001,        // words are reported with the field's id
  kParseFieldCollect = 0x0002,      // the text is collected: a phrase, or values
  kParseFieldTransparent = 0x0004,  // words also count for the enclosing field
  kParseFieldPositional = 0x0010,   // terms carry the positional flag
  kParseFieldBreakFlag = 0x0020,    // word breaking gets flag 8 while open
  kParseFieldCaseMode = 0x0040,     // keys are built with case mode 1
  kParseFieldValueFlag = 0x0080,    // value parsing gets flag 0x20
};

// The sink of a parse. The operations are called in this slot order; each
// does nothing by default, and the record-text Term calls the field Term
// with a null field. A derived class that overrides one Term brings the
// other into scope (`using ParseInfo::Term;`). Not deleted through this
// base.
class ParseInfo {
 public:
  // A record starts: the caller data given to ParseSif::Construct and the
  // record's level id (never null here; a null id when there is none).
  virtual void Reset(void* callerData, const SCrpID* levelID);
  // A break of the text (paragraph or line end, out-of-line block).
  virtual void Break(uint32_t word, uint32_t character);
  // A field, highlighter, bookmark, destination or group the text names.
  virtual void Field(const SCrpID* field);
  // A word of the record's own text.
  virtual void Term(const uint8_t* key, unsigned keyLength, uint32_t word, uint32_t wordCount,
                    uint32_t character, uint32_t characterLength, uint16_t flags);
  // A word or phrase of a field (null field: the record's own text).
  virtual void Term(const uint8_t* key, unsigned keyLength, uint32_t word, uint32_t wordCount,
                    uint32_t character, uint32_t characterLength, uint16_t flags,
                    const SCrpID* field);
  // Typed values of integer, date and time fields; decimal fields; the
  // types of the language module.
  virtual void Long(int32_t value, uint32_t word, uint32_t span, uint32_t character,
                    uint32_t characterLength, uint16_t flags, const SCrpID* field);
  virtual void Double(double value, uint32_t word, uint32_t span, uint32_t character,
                      uint32_t characterLength, uint16_t flags, const SCrpID* field);
  virtual void User(const uint8_t* bytes, unsigned length, uint32_t word, uint32_t span,
                    uint32_t character, uint32_t characterLength, uint16_t flags,
                    const SCrpID* field);

 protected:
  ParseInfo() = default;
  ~ParseInfo() = default;
};

// An open field: allocated from the corpus heap, owned by its stack.
class CFieldStackNode : public CHeapObject {
 public:
  enum : unsigned { kCollectSize = 128 };
  enum : uint16_t {
    kStateFinal = 0x0001,       // handed to value parsing with the last piece
    kStateFirstValue = 0x0002,  // no value parsed yet
    kStateHeading = 0x0004,     // the record's heading: one phrase, never cut at breaks
  };

  SCrpID m_id;
  uint16_t m_options = 0;
  uint16_t m_type = 0;
  uint16_t m_termFlags = 0;
  uint16_t m_state = 0;
  uint32_t m_startWord = 0;
  uint32_t m_startChar = 0;
  uint16_t m_count = 0;
  char m_collect[kCollectSize] = {};
  uint16_t m_words[kCollectSize] = {};  // per collected character, from m_startWord

  CFieldStackNode* m_pNext = nullptr;  // towards the bottom
  CFieldStackNode* m_pPrev = nullptr;  // towards the top
};

// The open fields, most recently opened first: a circular doubly linked
// list through a sentinel, with a cursor.
class CFieldStack {
 public:
  CFieldStack();
  CFieldStack(const CFieldStack&) = delete;
  CFieldStack& operator=(const CFieldStack&) = delete;

  void Push(CFieldStackNode* node);
  // Unlinks and returns the top node (null when empty).
  CFieldStackNode* Pop();
  void Remove(CFieldStackNode* node);
  // Cursor moves; each returns the node under the cursor (null at the
  // sentinel).
  CFieldStackNode* First();
  CFieldStackNode* Next();
  CFieldStackNode* Current() const;
  // From the top, the node of `id`; the cursor stays on it (on the sentinel
  // when none is open).
  CFieldStackNode* Find(const SCrpID& id);
  bool IsEmpty() const { return m_sentinel.m_pNext == &m_sentinel; }

 private:
  CFieldStackNode m_sentinel;
  CFieldStackNode* m_pCursor;
};

// The parser. Construct binds it to a corpus and a sink; then, per record,
// newRecord, writeRecord for each piece and closeRecord. Not copyable.
class ParseSif {
 public:
  ParseSif() = default;
  ~ParseSif();
  ParseSif(const ParseSif&) = delete;
  ParseSif& operator=(const ParseSif&) = delete;

  // Binds the corpus's language module, the sink, the corpus and the data
  // handed to the sink's Reset; reads the index-headings option and the
  // options of the corpus's text field (5 without its definition).
  void Construct(ParseInfo* sink, CCorpus* corpus, void* callerData);
  // Starts a record of level `levelID` (null: none): the sink's Reset, then
  // Field with the text field's id.
  void newRecord(const tagCRPID* levelID);
  // The next piece of the record's text.
  void writeRecord(const void* bytes, unsigned length);
  // Ends the record; returns the word position reached (one more than the
  // words, plus the gaps of out-of-line blocks) and, when `characters` is
  // given, the character position reached. Fields still open are reported
  // and closed.
  uint32_t closeRecord(uint32_t* characters = nullptr);

  // True for the codes that end a word (0 to 8).
  static bool IsSIFBreakTerm(unsigned code) { return code < 32 && ((0x1FFu >> code) & 1u); }

 private:
  enum : unsigned {
    kTextSize = 256,
    kTextFlushAt = 255,
    kErrorSize = 512,
    kMaxWord = 127,
    kKeySize = 256,
    kHeaderSize = 4,  // the longest block header: code, sub-code, two length bytes
  };
  // What the scanner waits for when a control is cut by a piece's end.
  enum class Wait : uint8_t { kNone, kEscape, kHeader, kPayload };

  void Scan(const uint8_t* p, const uint8_t* end);
  // A block whose header is complete; `payload` holds its data when it is a
  // field or group block (else null, and the data is skipped).
  void Block(uint8_t code, uint8_t sub, const uint8_t* payload, unsigned length);
  void Control(uint8_t code);
  void AppendText(const uint8_t* p, unsigned n);
  void ResetScan();
  bool LookUpField(const SCrpID& id, uint16_t* type, uint16_t* options);
  void BuildKey(const char* text, unsigned length, unsigned mode);

  void flush(bool final);
  void flushTerm(const char* word, unsigned length, unsigned offset, unsigned charLength,
                 unsigned wordOffset, unsigned wordCount, uint16_t wordFlags);
  void flushToFieldBuffers(const char* chars, unsigned count, unsigned wordOffset);
  void flushPhrase(CFieldStackNode* node, bool final);
  // Reports every open collection; at a break the heading goes on.
  void flushPhrases(bool keepHeading = false);
  void flushValues(CFieldStackNode* node, bool final);
  void flushUser(const uint8_t* bytes, unsigned length, unsigned offset, unsigned count);
  void ConsumeCollected(CFieldStackNode* node, unsigned consumed);
  void beginField(const SCrpID& id, uint16_t type, uint16_t options, uint16_t state = 0);
  void endField(const SCrpID& id);
  // The text after the heading's second byte, or after the inline text
  // ends, is not the heading.
  void closeHeading();
  void ClearStack();
  // Raises what a callback caught, or the module's own error.
  [[noreturn]] void Fail(int16_t code, uint16_t place);

  static int16_t parseTextCallback(intptr_t user, const char* word, uint16_t length,
                                   uint16_t offset, uint16_t sourceLength, uint16_t wordNumber,
                                   uint16_t wordCount, uint16_t wordFlags);
  static int16_t parseUserCallback(intptr_t user, const void* data, uint16_t length,
                                   uint16_t offset, uint16_t textLength);

  LanguageInfo* m_pLanguage = nullptr;
  ParseInfo* m_pSink = nullptr;
  CCorpus* m_pCorpus = nullptr;
  tagHEAP* m_pHeap = nullptr;  // the corpus heap: open fields' nodes
  void* m_pCallerData = nullptr;

  uint32_t m_word = 1;
  uint32_t m_char = 0;
  char m_text[kTextSize] = {};
  unsigned m_textLength = 0;
  unsigned m_copied = 0;  // bytes of m_text already copied to value fields

  // A control cut by the end of a piece: what it waits for, its header so
  // far, and for field and group blocks the payload, held in a buffer sized
  // from the declared length. Bytes of a skipped block still to come.
  Wait m_wait = Wait::kNone;
  uint8_t m_header[kHeaderSize] = {};
  unsigned m_headerHeld = 0;
  std::vector<uint8_t> m_held;
  unsigned m_missing = 0;
  uint32_t m_skip = 0;

  bool m_indexHeadings = false;
  bool m_headingOpen = false;    // between the first and second heading byte
  bool m_headingClosed = false;  // the second came: later ones are nothing
  bool m_headingField = false;   // the heading is open as a field of the level
  bool m_outOfLine = false;      // past the inline text
  SCrpID m_levelID;
  SCrpID m_textID;
  CFieldStack m_stack;
  char m_error[kErrorSize] = {};

  uint16_t m_textTermFlags = 0;
  uint16_t m_textOptions = 5;
  uint16_t m_breakFlags = 0;
  unsigned m_breakFields = 0;  // open fields with option 0x20

  // The word in hand during a callback, and the field whose user values
  // are being parsed.
  uint8_t m_key[kKeySize] = {};
  unsigned m_keyLength = 0;
  CFieldStackNode* m_pUserNode = nullptr;
};

// The sink of the index builder: hands the record's occurrences to the index
// session given as caller data.
class ParseSingleRecord : public ParseInfo {
 public:
  using ParseInfo::Term;
  void Construct(CCorpus* corpus);

  void Reset(void* callerData, const SCrpID* levelID) override;
  void Field(const SCrpID* field) override;
  void Term(const uint8_t* key, unsigned keyLength, uint32_t word, uint32_t wordCount,
            uint32_t character, uint32_t characterLength, uint16_t flags) override;
  void Term(const uint8_t* key, unsigned keyLength, uint32_t word, uint32_t wordCount,
            uint32_t character, uint32_t characterLength, uint16_t flags,
            const SCrpID* field) override;
  void Long(int32_t value, uint32_t word, uint32_t span, uint32_t character,
            uint32_t characterLength, uint16_t flags, const SCrpID* field) override;
  void Double(double value, uint32_t word, uint32_t span, uint32_t character,
              uint32_t characterLength, uint16_t flags, const SCrpID* field) override;
  void User(const uint8_t* bytes, unsigned length, uint32_t word, uint32_t span, uint32_t character,
            uint32_t characterLength, uint16_t flags, const SCrpID* field) override;

 private:
  CCorpus* m_pCorpus = nullptr;
  CIndexSession* m_pSession = nullptr;
  SCrpID m_textID;
};

// The sink over the old text of a changed or deleted record: every field,
// term and value it meets gets its item written into the corpus's index
// transaction with null set handles, so that the update replaces or clears
// its sets.
class ParseRecordForDelete : public ParseInfo {
 public:
  using ParseInfo::Term;
  void Construct(CCorpus* corpus);

  void Field(const SCrpID* field) override;
  void Term(const uint8_t* key, unsigned keyLength, uint32_t word, uint32_t wordCount,
            uint32_t character, uint32_t characterLength, uint16_t flags,
            const SCrpID* field) override;
  void Long(int32_t value, uint32_t word, uint32_t span, uint32_t character,
            uint32_t characterLength, uint16_t flags, const SCrpID* field) override;
  void Double(double value, uint32_t word, uint32_t span, uint32_t character,
              uint32_t characterLength, uint16_t flags, const SCrpID* field) override;
  void User(const uint8_t* bytes, unsigned length, uint32_t word, uint32_t span, uint32_t character,
            uint32_t characterLength, uint16_t flags, const SCrpID* field) override;

 private:
  CCorpus* m_pCorpus = nullptr;
  SCrpID m_textID;
};
