// The token writers of the corpus writer. Every nesting level of an import
// writes through one: text collects in the writer's buffer and record
// elements (type, data, value) go through WriteToken to where the writer
// sends them: the record procedure (FltWriteRecord), a stream of stored
// record elements handed to another writer or a corpus object (the
// FltWriteAif family), the link being built (FltWriteCrpLink) or a corpus
// property (FltWriteInfoInfoProp). Destroying a writer finishes what it
// writes. Every writer reports into its ToCrp's last result.
#pragma once

#include <cstdint>

#include "common/fltwrite.h"
#include "crpflt.h"
#include "crpmgr.h"

namespace flt {

class ToCrp;

// The record procedure of an import session: nonzero takes the element.
using ImportRecordProc = PFN_CRPFLT_IMPORTRECORDPROC;

// The longest text run one element carries.
inline constexpr uint32_t kMaxTextRun = 65535;

// Hands element (type, a, b) to writer's WriteToken.
inline void WriteElement(FltWrite* writer, uint16_t type, uintptr_t a = 0, uintptr_t b = 0) {
  writer->WriteToken(type, reinterpret_cast<const void*>(a), b);
}

class FltWriteToCrp : public FltWrite {
 public:
  FltWriteToCrp(ToCrp* owner, FWTYPE type);

  // Hands the buffered text on as element 6, bytes below 0x20 made spaces.
  virtual void FlushBufText();
  // Room for count more bytes in the buffer now: 1, else 0.
  bool PermissionToWrite(uint32_t count);
  ToCrp* Owner() const { return m_pOwner; }

 protected:
  // No data: flush. Less than the capacity: flush, then buffer it. Else the
  // data goes at once as element 6 runs.
  void Overflow(const void* data, uint32_t count) override;
  // Element 6 for count bytes of data, with bytes below 0x20 made spaces.
  void SendText(const void* data, uint32_t count);

  ToCrp* m_pOwner;
};

// The writer of the record level: elements go to the record procedure.
class FltWriteRecord final : public FltWriteToCrp {
 public:
  FltWriteRecord(ToCrp* owner, ImportRecordProc proc, uintptr_t context);
  ~FltWriteRecord() override;

  void FlushBufText() override;
  void WriteToken(TFCODE type, const void* a, uintptr_t b) override;

  // Nothing but record ends, paragraph and line ends since the record began.
  bool RecordEmpty() const { return m_bEmpty && m_wUsed == 0; }
  void BeginRecord() { m_bEmpty = true; }
  uint16_t LastType() const { return m_wLastType; }

 private:
  bool Send(uint16_t type, uintptr_t a, uintptr_t b);

  ImportRecordProc m_pProc;
  uintptr_t m_context;
  bool m_bEmpty = true;
  uint16_t m_wLastType = 0;
};

// A writer of stored record elements: each element is encoded by the
// corpus client library and handed, as bytes, to the writer record's
// procedure.
class FltWriteAif : public FltWriteToCrp {
 public:
  explicit FltWriteAif(ToCrp* owner) : FltWriteToCrp(owner, FW_AIF) {}
  ~FltWriteAif() override;

  // Starts the stream over writer: writing on; a failure logs 771.
  void BeginWriteAif(tagCRPWRITE* writer);
  void WriteToken(TFCODE type, const void* a, uintptr_t b) override;

 protected:
  // Flushes the text and ends the stream.
  void EndWriteAif();

  HCRPAIFWRITER m_hAif = nullptr;
};

// Collects the stored elements in memory, in its growing buffer: the text
// of a popup or note (data block 2 of its link) or a stored sub-document.
class FltWriteAifBlob final : public FltWriteExpandable {
 public:
  explicit FltWriteAifBlob(ToCrp* owner);
  void WriteToken(TFCODE, const void*, uintptr_t) override {}
  ToCrp* Owner() const { return m_pOwner; }

 private:
  ToCrp* m_pOwner;
};

// Encodes the elements of a nested level into a blob (a sub-document store
// or the link's data block 2); owns the link writer when it has one.
class FltWriteAifWrapper final : public FltWriteAif {
 public:
  FltWriteAifWrapper(ToCrp* owner, FltWrite* target, FltWrite* owned, const tagCRPID* field);
  ~FltWriteAifWrapper() override;

  // The writer record that hands the encoded bytes to the target.
  tagCRPWRITE* Record() { return &m_record; }
  const FltWrite* Target() const { return m_pTarget; }
  // Wrapped text in a field is bracketed by the field's start and end
  // once it has an element: an empty text stays empty.
  void WriteToken(TFCODE type, const void* a, uintptr_t b) override;

 private:
  static uint16_t Deliver(tagCRPWRITE* writer, const void* data, uint16_t length);

  tagCRPWRITE m_record = {};
  FltWrite* m_pTarget;
  FltWrite* m_pOwned;
  tagCRPID m_field = {};
  bool m_bInField = false;
  bool m_bFieldStarted = false;
};

// Encodes the elements of a header or footer into a corpus object.
class FltWriteAifToObject final : public FltWriteAif {
 public:
  // Creates (or, with replace mode 1 or an empty one, reopens) the object
  // of class and name; an existing object kept gives 4 and writing off.
  FltWriteAifToObject(ToCrp* owner, const char* objectName, const char* className, uint16_t mode);
  ~FltWriteAifToObject() override;

 private:
  static uint16_t Deliver(tagCRPWRITE* writer, const void* data, uint16_t length);

  tagCRPWRITE m_record = {};
  HCRPOBJECT m_hObject = nullptr;
  tagCRPID m_id = {};
};

// Builds one link record: the bytes written make its data block 1 (and,
// after the mark, data block 2); Close hands the record to the target.
class FltWriteCrpLink final : public FltWriteExpandable {
 public:
  explicit FltWriteCrpLink(ToCrp* owner);
  ~FltWriteCrpLink() override;

  void Open(const char* kind, FltWrite* target, uint16_t element, const tagCRPID* style);
  void Close();
  // The bytes written so far begin data block 2 from here on.
  void SetMark() {
    m_wMark = m_wUsed;
    m_bMarked = true;
  }
  void WriteToken(TFCODE, const void*, uintptr_t) override {}
  // Appends an id in compact form.
  void WriteCrpIDCompressed(const tagCRPID* id);

 private:
  ToCrp* m_pOwner;
  tagCRPLINKA m_link = {};
  uint16_t m_wElement = 0;
  tagCRPID m_style = {};
  bool m_bHasStyle = false;
  FltWrite* m_pTarget = nullptr;
  uint16_t m_wMark = 0;
  bool m_bMarked = false;
};

// Collects the text of a corpus information resource and writes it as a
// corpus property when destroyed: tabs as a tab, line and paragraph ends
// as CR LF; any other element is refused (101).
class FltWriteInfoInfoProp final : public FltWriteExpandable {
 public:
  FltWriteInfoInfoProp(ToCrp* owner, const char* property, bool appendAllowed);
  ~FltWriteInfoInfoProp() override;

  // Mode 1 replaces; 2 (appending allowed) continues the stored value; any
  // other keeps an existing value of more than one byte (4, writing off).
  void Open(uint16_t mode);
  void WriteToken(TFCODE type, const void* a, uintptr_t b) override;

 private:
  ToCrp* m_pOwner;
  const char* m_pszName;
  bool m_bAppend;
};

// Passes every replayed element to the token writer given as context.
int16_t WriteTokenAifProc(void* context, uint16_t type, uintptr_t data, uintptr_t value);

}  // namespace flt
