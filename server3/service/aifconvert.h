// Record content: the byte stream of a version-3 record's text and elements
// (doc/version3-items.md, "Record content"), as the engine's record read
// leaves it in a list of buffers, and its conversion into the record stream
// that callers of the service interface receive.
//
//   CTestCorpus corpus;                      // or the open corpus's adapter
//   CWriteSIF writer;  writer.Construct(&out, nullptr, 1);
//   CAifConvert convert;
//   convert.Convert(&corpus, &writer, buffers, &select, hits, excerpts);
//
// The converter reads the buffers (it owns none of them), asks the corpus
// for what the content names (field classes, font and resource names) and
// writes tokens through the writer. Content that ends early or holds an
// element too short for its kind raises code 1, message 1026. One caller at
// a time; nothing here keeps state between records.
#pragma once

#include <cstddef>
#include <cstdint>

#include "server3/engine/engine.h"
#include "shared/heap.h"
#include "shared/lists.h"
#include "shared/sif/sif.h"
#include "shared/sif/writesif.h"

namespace v3 {

struct tagHITMAP;
struct tagKWICMAP;

// One piece of a record's content: up to 1024 bytes, of which `m_used` are
// content. The content is the used bytes of every buffer in list order.
class CAeAifBuffer : public CBNode, public CHeapObject {
 public:
  static constexpr unsigned kCapacity = 1024;
  CAeAifBuffer() = default;

  uint8_t m_data[kCapacity];
  uint16_t m_used = 0;
};

// Codes of the content (bytes below 32; every byte from 32 on is text).
enum : uint8_t {
  AIF_HEADING = 0,
  AIF_TAB = 8,
  AIF_PARAEND = 9,
  AIF_LINEEND = 10,
  AIF_NOTEEND = 11,
  AIF_END = 15,
  AIF_FIELD = 16,
  AIF_CHAR = 20,
  AIF_PARA = 21,
  AIF_LINK = 22,
  AIF_SPECIAL = 23,
  AIF_LASTCODE = 31,
  AIF_FIRSTTEXT = 32,
};

// Sub-codes of the elements the converter reads.
enum : uint8_t {
  AIF_CHAR_STYLE = 0,
  AIF_CHAR_FONT = 9,
  AIF_CHAR_VALUE9 = 10,
  AIF_CHAR_COLOUR1 = 11,
  AIF_CHAR_COLOUR2 = 12,
  AIF_CHAR_VALUE12 = 13,
  AIF_CHAR_COMMENT = 14,

  AIF_PARA_STYLE = 0,
  AIF_PARA_INDENTS = 7,
  AIF_PARA_TABS = 8,
  AIF_PARA_BORDERS = 9,
  AIF_PARA_NOTE = 10,
  AIF_PARA_SHADING = 18,
  AIF_PARA_FLAG16 = 19,
  AIF_PARA_FLAG17 = 20,

  AIF_LINK_END = 0,
  AIF_LINK_JUMP = 1,
  AIF_LINK_QUERY = 2,
  AIF_LINK_OBJECT = 3,
  AIF_LINK_POPUP = 4,
  AIF_LINK_PROGRAM = 5,

  AIF_SPECIAL_PICTURE = 0,
  AIF_SPECIAL_GENERATED = 1,
};

// Classes of the built-in fields a corpus keeps (a field's kind word less 2).
enum : unsigned {
  kFieldClassText = 1,  // the main text field
  kFieldClassHighlighter = 3,
  kFieldClassSelectable = 2,  // the class a field selection picks
  kFieldClassHidden4 = 4,     // excluded from excerpts
  kFieldClassHidden5 = 5,
  kFieldClassDestination = 6,
  kFieldClassBookmark = 7,
};

// Limits of the content and of the converter.
inline constexpr unsigned kAifTextRun = 512;      // the longest text token written
inline constexpr unsigned kAifNoteDepth = 16;     // notes inside notes, deepest
inline constexpr unsigned kAifDigits = 10;        // digits of a destination kept
inline constexpr unsigned kAifCharTableSlot = 6;  // bytes of a character's slot
inline constexpr unsigned kAifCharTableSize = 256 * kAifCharTableSlot;

// A field value as the engine parses it for a field.
struct tagAIFVALUE {
  uint16_t type;  // the field type: 3 decimal, else a 32-bit integer
  int32_t integer;
  double decimal;
};

// What the conversion and the hit maps ask of the open corpus. The open
// corpus's adapter answers through the engine's messages; tests answer from
// tables.
class CAifCorpus {
 public:
  // Receives the caller's data and one group id; non-zero stops.
  using GROUPIDPROC = uint16_t (*)(void* data, uint32_t group);

  virtual ~CAifCorpus() = default;
  // The corpus heap: blocks of the converter and the maps come from it.
  virtual tagHEAP* Heap() = 0;
  // 256 slots of 6 bytes: class bits, then context masks 1 to 4.
  virtual const uint8_t* CharacterTable() = 0;
  // The character map of the corpus's language (256 bytes).
  virtual const uint8_t* CharacterMap() = 0;
  // The id of the built-in field of a class (1, 4, 5, 6 or 7); 0 for none.
  virtual uint32_t BuiltInField(unsigned fieldClass) = 0;
  // The class of a field (its kind word less 2); false when the engine
  // cannot tell.
  virtual bool FieldClass(uint32_t field, int* fieldClass) = 0;
  // Parses `text` as a value of the field; false when the engine refuses.
  virtual bool FieldReadValue(uint32_t field, const char* text, tagAIFVALUE* value) = 0;
  // The name of a font resource into 32 bytes; false when there is none.
  virtual bool GetFontName(uint32_t font, char name[32]) = 0;
  // The name of a resource into `size` bytes; false when there is none.
  virtual bool GetResourceName(uint32_t resource, char* name, size_t size) = 0;
  // Lower-cases a zero-ended text in place by the corpus's language.
  virtual void StrLower(char* text) = 0;
  // Reads the group ids of an open record; 0 or the engine's code (its text
  // in the task's last-error text).
  virtual uint16_t ReadGroupIDs(void* record, GROUPIDPROC proc, void* data) = 0;
};

// The open corpus as the engine answers for it through one connection: the
// field classes and values, resource names and a record's groups by the
// engine's messages, the character table and map and the built-in fields
// as the corpus was opened with them.
class CAifEngineCorpus : public CAifCorpus {
 public:
  // `table` (1536 bytes) and `map` (256) are the corpus's, `fields` the ids
  // of its built-in fields of classes 1, 4, 5, 6 and 7; all must outlive
  // this. A null heap is the default heap.
  CAifEngineCorpus(HNDLCORPUS* connection, tagHEAP* heap, const uint8_t* table, const uint8_t* map,
                   const uint32_t fields[5]);
  // Asks the engine for the tables and the built-in fields itself; a
  // failed message raises its code with the engine's text.
  CAifEngineCorpus(HNDLCORPUS* connection, tagHEAP* heap);

  tagHEAP* Heap() override { return m_pHeap; }
  const uint8_t* CharacterTable() override { return m_pTable; }
  const uint8_t* CharacterMap() override { return m_pMap; }
  uint32_t BuiltInField(unsigned fieldClass) override;
  bool FieldClass(uint32_t field, int* fieldClass) override;
  bool FieldReadValue(uint32_t field, const char* text, tagAIFVALUE* value) override;
  bool GetFontName(uint32_t font, char name[32]) override;
  bool GetResourceName(uint32_t resource, char* name, size_t size) override;
  void StrLower(char* text) override;
  uint16_t ReadGroupIDs(void* record, GROUPIDPROC proc, void* data) override;

 private:
  HNDLCORPUS* m_pConnection;
  tagHEAP* m_pHeap;
  const uint8_t* m_pTable;
  const uint8_t* m_pMap;
  uint32_t m_fields[5] = {};
  uint8_t m_table[kAifCharTableSize] = {};
  uint8_t m_map[256] = {};
};

// The content of a record in engine buffers, freed with the holder.
class CAifBuffers {
 public:
  CAifBuffers() = default;
  ~CAifBuffers() { Clear(); }
  CAifBuffers(const CAifBuffers&) = delete;
  CAifBuffers& operator=(const CAifBuffers&) = delete;

  // Reads the content of the record at a message tumbler through the
  // connection (a stale view starts the reading again a bounded number of
  // times), into buffers of `heap` (null: the default heap), and ends it
  // with code 15. A failed message raises its code with the engine's text.
  void Read(HNDLCORPUS* connection, const void* tumbler, tagHEAP* heap);
  void Clear();
  TDList<CAeAifBuffer>& List() { return m_list; }
  uint32_t Version() const { return m_version; }
  uint32_t Level() const { return m_level; }

 private:
  TDList<CAeAifBuffer> m_list;
  uint32_t m_version = 0;
  uint32_t m_level = 0;
};

// The selection a conversion delivers, in the order of its 16-bit record.
struct tagSRVSELECT {
  uint16_t size;
  uint16_t flags;  // bit 0: the whole record
  uint16_t reserved1[3];
  uint16_t heading;  // non-zero: the heading text
  uint16_t reserved2[4];
  uint16_t window;      // words of context of an excerpt
  uint16_t fieldCount;  // the fields whose text is delivered
  const ::tagCRPID* fields;
};
inline constexpr uint16_t kSelectWhole = 0x0001;

// A cursor over the content in its buffers.
class CAifStream {
 public:
  CAifStream() = default;
  void Construct(CAifCorpus* corpus, TDList<CAeAifBuffer>& list);

  // Moves to the next buffer that holds content; at the last one raises
  // code 1, message 1026.
  void Fault();
  uint8_t ReadByte() {
    if (m_pPos >= m_pEnd) Fault();
    return *m_pPos++;
  }
  // The next byte without moving, or -1 when the content has ended.
  int Peek();
  // Reads n bytes and answers the value of the first four, low byte first.
  uint32_t ReadID(unsigned n);
  // Copies n bytes to `dest` (null: skips them); answers dest advanced by n.
  void* ReadBlock(void* dest, unsigned n);
  uint16_t ReadWord();
  uint32_t ReadLong();
  // A body length: one byte, or 15 bits when its high bit is set.
  unsigned ReadLength();
  CAifCorpus* Corpus() const { return m_pCorpus; }

 protected:
  CAifCorpus* m_pCorpus = nullptr;
  const CAeAifBuffer* m_pBuffer = nullptr;
  const CBNode* m_pSentinel = nullptr;
  const uint8_t* m_pPos = nullptr;
  const uint8_t* m_pEnd = nullptr;
};

// Converts one record's content into the record stream.
class CAifConvert : public CAifStream {
 public:
  CAifConvert() = default;
  ~CAifConvert();
  CAifConvert(const CAifConvert&) = delete;
  CAifConvert& operator=(const CAifConvert&) = delete;

  // Writes the tokens of the content that `select` asks for; `hits` and
  // `excerpts` (toggle lists, may be null) mark highlights and excerpts.
  void Convert(CAifCorpus* corpus, CWriteSIF* writer, TDList<CAeAifBuffer>& list,
               const tagSRVSELECT* select, const tagHITMAP* hits, const tagKWICMAP* excerpts);

 private:
  enum NOTE_TYPE { kNote = 0, kPopup = 1 };
  struct SelectedField {
    uint32_t id;
    uint16_t nesting;
  };

  void ReadAifCodes();
  void ReadAifField();
  void ReadAifChar();
  void ReadAifPara();
  void ReadAifLink();
  void ReadAifSpecial();
  void ReadNote(NOTE_TYPE type);
  void UpdateSelect();
  void FlushText();
  // Skips what is left of a body of `length` bytes after `used` were read;
  // a body shorter than `minimum` is damaged content.
  void EndBody(unsigned length, unsigned used);
  void NeedLength(unsigned length, unsigned minimum, uint16_t place);
  uint32_t ReadColour();
  // The corpus part of an inter-corpus link.
  void CorpusPart(class CLinkData& data, uint32_t corpus);
  void FreeFields();

  uint16_t m_lastOutput = 0;
  uint16_t m_whole = 0;
  uint16_t m_headingSelected = 0;
  uint16_t m_output = 0;
  uint16_t m_openFields = 0;
  uint16_t m_fieldCount = 0;
  SelectedField* m_pFields = nullptr;
  const tagHITMAP* m_pHit = nullptr;
  uint16_t m_inHit = 0;
  const tagKWICMAP* m_pExcerpt = nullptr;
  uint16_t m_inExcerpt = 0;
  uint16_t m_inHeading = 0;
  uint16_t m_headingDone = 0;
  uint16_t m_noteDepth = 0;
  uint32_t m_position = 0;
  tagCRPCHARA m_chara{};
  CWriteSIF* m_pWriter = nullptr;
  tagCRPRECORDFUNC* m_pNoteFunctions = nullptr;
  unsigned m_textLength = 0;
  uint8_t m_text[kAifTextRun];
};

// Collects the record stream of a note or popup in a block of the corpus
// heap; the writer record of a nested CWriteSIF.
struct CPopup : tagCRPWRITE {
  explicit CPopup(CAifCorpus* corpus);
  ~CPopup();
  CPopup(const CPopup&) = delete;
  CPopup& operator=(const CPopup&) = delete;

  static uint16_t Write(tagCRPWRITE* self, const void* data, uint16_t n);
  // Grows the block by 4098 bytes.
  void Resize();
  size_t Length() const { return static_cast<size_t>(m_pEnd - m_pStart); }

  uint8_t* m_pStart = nullptr;
  uint8_t* m_pLimit = nullptr;
  uint8_t* m_pEnd = nullptr;
  CAifCorpus* m_pCorpus;
};

// Writes the groups of an open record as group-id tokens, five at most to a
// token. A failed read raises the engine's code with its last-error text.
void SrvMgr_SendGroups(CAifCorpus* corpus, CWriteSIF* writer, void* record);

// The fields the index parser has open: a ring of field ids, each with a
// value saved beside it.
class CFieldStack {
 public:
  struct Node : CBNode, CHeapObject {
    uint32_t id = 0;
    uint16_t value = 0;
  };

  CFieldStack() = default;
  ~CFieldStack() { Clear(); }
  CFieldStack(const CFieldStack&) = delete;
  CFieldStack& operator=(const CFieldStack&) = delete;

  // Adds a node at the top; out of memory raises code 1, message 101.
  void Push(uint32_t id, uint16_t value);
  void Clear();
  Node* Find(uint32_t id) const;
  // Unlinks the first node with the id and stores its value: 1; or stores 0
  // and answers 0 when there is none.
  int Remove(uint32_t id, uint16_t* value);
  uint32_t Count() const { return m_list.NumberOfItems(); }

 private:
  TDList<Node> m_list;
};

}  // namespace v3
