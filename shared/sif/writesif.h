// CWriteSIF: encodes record tokens into the record stream and hands the
// bytes, in pieces of at most 512, to a writer record of its owner.
//
// The encoder owns its output buffer, the out-of-line blocks pending for the
// current record and its lists of open field and highlighter ids; it does not
// own the writer record or the record-function table. A writer that refuses
// bytes raises code 1, message 1029; so do blocks too long for their length
// form. The destructor flushes what is buffered but never throws: owners that
// need to know the last write succeeded call FlushSif. One caller at a time.
#pragma once

#include <cstddef>
#include <cstdint>

#include "shared/heap.h"
#include "shared/lists.h"
#include "shared/sif/sif.h"

// The owner's writer record; owners extend it with their own fields after it.
struct tagCRPWRITE {
  // Takes the record itself, the bytes and their count; nonzero for success.
  uint16_t (*pfnWrite)(tagCRPWRITE* self, const void* bytes, uint16_t count);
};

// Optional callbacks of the record level; each may be null.
struct tagCRPRECORDFUNC {
  uint16_t (*pfnEndRecord)(tagCRPRECORDFUNC* self);
  uint16_t (*pfnSecondRecordID)(tagCRPRECORDFUNC* self, const tagCRPID* id);
  uint16_t (*pfnRecordID)(tagCRPRECORDFUNC* self, const tagCRPID* id);
};

// A node of ten id slots; a slot of four zero parts is free.
class CWriteIDs : public CBNode, public CHeapObject {
 public:
  enum { kSlots = 10 };
  CWriteIDs() = default;
  tagCRPID m_ids[kSlots] = {};
};

class CWriteSIF {
 public:
  static constexpr unsigned kBufferSize = 512;

  CWriteSIF();
  ~CWriteSIF();
  CWriteSIF(const CWriteSIF&) = delete;
  CWriteSIF& operator=(const CWriteSIF&) = delete;

  // Binds the writer record and the record functions (may be null) and
  // starts a record. `full` also writes record marks, ids and values.
  void Construct(tagCRPWRITE* writer, tagCRPRECORDFUNC* recordFunctions, int full);
  // Encodes one record token; types 47 and above are ignored.
  void WriteAif(unsigned type, uintptr_t value1, uintptr_t value2);
  // Writes the pending out-of-line blocks and hands the buffered bytes to
  // the writer.
  void FlushSif();
  int Valid() const { return 1; }

  // Append raw bytes, as they stand, handing each full buffer to the writer
  // first; owners mark their own places in the stream with them.
  void WriteChar(uint8_t byte);
  void WriteBlock(const void* bytes, size_t count);

 private:
  void WriteFlush();
  void WritePending();
  // A typed block whose data is in one piece.
  void WriteTyped(uint8_t code, uint8_t subtype, const void* data, unsigned length);
  void WriteTypedHeader(uint8_t code, uint8_t subtype, unsigned length);
  void WriteIDBlock(uint8_t code, uint8_t subtype, const tagCRPID* id);
  void WriteEscape(uint8_t sub);
  void AddOutOfLine(const uint8_t* content, unsigned length);
  void ResetRecord();

  void Mark(TDList<CWriteIDs>& list, uint8_t openSubtype, uintptr_t open, const tagCRPID* id);
  void CharacterFormat(const tagCRPCHARA* chara);
  void ParagraphFormat(const tagCRPPARA* para);
  void TableFormat(const tagCRPTABLE* table);
  void CellFormat(const tagCRPCELL* cell);
  void Cell(uint32_t value);
  void Link(const tagCRPLINKA* link, const tagCRPID* target, bool note);
  void Picture(const tagCRPID* object, const tagCRPXPICTURE* picture);
  void Control(const tagCRPCONTROLA* control);
  void GroupIDs(const tagCRPID* ids, uintptr_t count);
  void Text(const uint8_t* bytes, uint16_t count);
  void Value(uint8_t subtype, uint32_t value, unsigned bytes);
  void Raw(uint8_t subtype, const void* bytes, uintptr_t count);

  static void ForgetIDs(TDList<CWriteIDs>& list);
  static void FreeIDs(TDList<CWriteIDs>& list);

  // The character format last written in the current record.
  tagCRPCHARA m_chara{};
  uint16_t m_headingCount = 0;
  tagCRPWRITE* m_pWriter = nullptr;
  tagCRPRECORDFUNC* m_pRecordFunctions = nullptr;
  uint8_t m_buffer[kBufferSize];
  unsigned m_used = 0;
  uint8_t* m_pPending = nullptr;
  size_t m_pendingLength = 0;
  uint16_t m_nextBlock = 1;
  uint16_t m_full = 0;
  uint16_t m_inTable = 0;
  uint16_t m_linkOpen = 0;
  uint16_t m_styleOpen = 0;
  uint16_t m_writeFailed = 0;
  TDList<CWriteIDs> m_fields;
  TDList<CWriteIDs> m_highlighters;
};

// A writer record that passes every piece of a record's stream on to a
// caller's callback with the id of the record being written.
struct WRITESRVSIF : tagCRPWRITE {
  using CALLBACK = uint16_t (*)(uintptr_t data, const tagCRPID* record, const void* bytes,
                                uint32_t count);

  WRITESRVSIF(CALLBACK callback, uintptr_t data, const tagCRPID* record);
  static uint16_t Write(tagCRPWRITE* self, const void* bytes, uint16_t count);

  uint32_t m_total = 0;  // bytes handed on so far
  CALLBACK m_pfnCallback;
  uintptr_t m_data;
  const tagCRPID* m_pRecord;
};
