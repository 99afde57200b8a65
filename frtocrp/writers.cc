/*
 * Buffers text and passes it, together with record elements, to the import's record procedure, an
 * encoded element stream, a link record or a corpus property. In the writers derived from
 * FltWriteToCrp, text waits until an element, an overflow or destruction flushes it as element 6,
 * which keeps text and elements in order. An encoded stream runs from WriteToken through the
 * client library into a static Deliver, which finds its writer through the record's data pointer.
 * Teardown order matters: pending text goes first, then the stream ends, and then the object is
 * closed or the owned writer deleted. Refused corpus calls are reported to the shared ToCrp.
 */
#include "frtocrp/writers.h"

#include <cstdio>
#include <cstring>

#include "frtocrp/tocrp.h"

namespace flt {

namespace {

bool HasControls(const uint8_t* data, uint32_t count) {
  for (uint32_t i = 0; i < count; ++i)
    if (data[i] < 0x20) return true;
  return false;
}

// Works in place and byte for byte, so the length stays the same; tabs and line ends become spaces
// too.
void BlankControls(uint8_t* data, uint32_t count) {
  for (uint32_t i = 0; i < count; ++i)
    if (data[i] < 0x20) data[i] = ' ';
}

}  // namespace

// ---- FltWriteToCrp ----------------------------------------------------

FltWriteToCrp::FltWriteToCrp(ToCrp* owner, FWTYPE type)
    : FltWrite(nullptr, type), m_pOwner(owner) {}

void FltWriteToCrp::FlushBufText() {
  if (m_wUsed == 0) return;
  BlankControls(m_pBuffer, m_wUsed);
  const uint16_t count = m_wUsed;
  // The count is cleared before the call because WriteToken in the derived writers flushes first;
  // a count still set would send the same text again without end. The bytes themselves stay in the
  // buffer for the call.
  m_wUsed = 0;
  WriteToken(6, m_pBuffer, count);
}

bool FltWriteToCrp::PermissionToWrite(uint32_t count) {
  if (!m_wState) return false;
  // Flushing is tried once. With a capacity of 1024, 1000 bytes used and 50 asked for, only 24 are
  // free, so the text is flushed and the request then fits. The second test fails only for a count
  // the buffer cannot hold.
  if (count > static_cast<uint32_t>(m_wCapacity - m_wUsed)) Overflow(nullptr, 0);
  if (count > static_cast<uint32_t>(m_wCapacity - m_wUsed)) return false;
  ++m_wDerived;
  return true;
}

void FltWriteToCrp::SendText(const void* data, uint32_t count) {
  const auto* bytes = static_cast<const uint8_t*>(data);
  // Element 6 carries no byte below 0x20: a run that holds one is sent
  // from a cleaned copy.
  if (!HasControls(bytes, count)) {
    WriteToken(6, bytes, count);
    return;
  }
  auto* copy = static_cast<uint8_t*>(HpAlloc(nullptr, count, kHeapReturnNull));
  if (!copy) {
    m_pOwner->OutOfMemory();
    return;
  }
  memcpy(copy, bytes, count);
  BlankControls(copy, count);
  // The copy is freed as soon as this returns, so the receiver must have finished with the bytes
  // by then.
  WriteToken(6, copy, count);
  HpFree(copy);
}

void FltWriteToCrp::Overflow(const void* data, uint32_t count) {
  FlushBufText();
  if (!data || count == 0) return;
  // The flush above keeps earlier text ahead of this run and leaves the buffer empty, so a run
  // below the capacity fits. One equal to the capacity takes the direct path.
  if (count < m_wCapacity) {
    Append(data, count);
    return;
  }
  // A run too large for the buffer goes at once, in runs an element holds.
  const auto* bytes = static_cast<const uint8_t*>(data);
  // 150000 bytes go out as runs of 65535, 65535 and 18930.
  while (count) {
    const uint32_t n = count < kMaxTextRun ? count : kMaxTextRun;
    SendText(bytes, n);
    bytes += n;
    count -= n;
  }
}

// ---- FltWriteRecord ---------------------------------------------------

FltWriteRecord::FltWriteRecord(ToCrp* owner, ImportRecordProc proc, uintptr_t context)
    : FltWriteToCrp(owner, FW_RECORD), m_pProc(proc), m_context(context) {}

// The flush has to happen here, while this class's Send and procedure still exist; the base
// destructor could no longer reach them.
FltWriteRecord::~FltWriteRecord() { FlushBufText(); }

bool FltWriteRecord::Send(uint16_t type, uintptr_t a, uintptr_t b) {
  // Recorded before the call, so LastType also reports an element the procedure refused.
  m_wLastType = type;
  if (m_pProc(m_context, type, a, b) != 0) return true;
  m_pOwner->ToCrpError(kResultProcRefused, kMsgProcRefused, 0, 0);
  return false;
}

// Goes straight to Send, since WriteToken would only call back here. Buffered text makes the
// record non-empty even when it is nothing but blanks.
void FltWriteRecord::FlushBufText() {
  if (m_wUsed == 0) return;
  BlankControls(m_pBuffer, m_wUsed);
  const uint16_t count = m_wUsed;
  m_wUsed = 0;
  m_bEmpty = false;
  // A text run the procedure refuses is a failure like any other element.
  Send(6, reinterpret_cast<uintptr_t>(m_pBuffer), count);
}

void FltWriteRecord::WriteToken(TFCODE type, const void* a, uintptr_t b) {
  FlushBufText();
  // Elements 8 and 9 leave an empty record empty, as do types up to 5; a 7, for instance, ends
  // that state.
  if (type > 5 && type != 8 && type != 9) m_bEmpty = false;
  Send(type, reinterpret_cast<uintptr_t>(a), b);
}

// ---- FltWriteAif ------------------------------------------------------

FltWriteAif::~FltWriteAif() { EndWriteAif(); }

void FltWriteAif::BeginWriteAif(tagCRPWRITE* writer) {
  const uint16_t rc = CRP_BEGINWRITEAIF(writer, &m_hAif);
  if (rc != 0) {
    m_hAif = nullptr;
    m_pOwner->CrpApiError(static_cast<int16_t>(rc), kMsgAifRefused, kItemAifWriter);
    return;
  }
  On();
}

void FltWriteAif::WriteToken(TFCODE type, const void* a, uintptr_t b) {
  // Comes before the handle test, so with no stream open the buffered text is discarded: the flush
  // clears the count and its own WriteToken call returns at that test.
  FlushBufText();
  if (!m_hAif) return;
  const uint16_t rc = CRP_WRITEAIF(m_hAif, type, reinterpret_cast<uintptr_t>(a), b);
  if (rc != 0) {
    char item[16];
    snprintf(item, sizeof item, "%u", static_cast<unsigned>(type));
    m_pOwner->CrpApiError(static_cast<int16_t>(rc), kMsgAifRefused, item);
  }
}

// Can be called twice: the null handle makes the second call return. Derived destructors call it
// themselves while their writer record and target still exist, and the base destructor's call then
// does nothing.
void FltWriteAif::EndWriteAif() {
  if (!m_hAif) return;
  FlushBufText();
  CRP_ENDWRITEAIF(m_hAif);
  m_hAif = nullptr;
  Off();
}

// ---- Blobs and wrappers -------------------------------------------------

FltWriteAifBlob::FltWriteAifBlob(ToCrp* owner)
    : FltWriteExpandable(owner->ResultWord(), FW_AIF), m_pOwner(owner) {
  On();
}

FltWriteAifWrapper::FltWriteAifWrapper(ToCrp* owner, FltWrite* target, FltWrite* owned,
                                       const tagCRPID* field)
    : FltWriteAif(owner), m_pTarget(target), m_pOwned(owned) {
  // The record points back to this object, so the wrapper must stay at its address while the
  // stream is open. The stream is not started here; that takes BeginWriteAif with Record().
  m_record.write = &FltWriteAifWrapper::Deliver;
  m_record.data = this;
  if (field) {
    m_field = *field;
    m_bInField = true;
  }
}

FltWriteAifWrapper::~FltWriteAifWrapper() {
  // This flush may send the wrapper's first element and so start the field, which is why it
  // precedes the test for the field's end. The owned writer is deleted last: a link writer closes
  // its link on destruction, and by then the stream has ended.
  FlushBufText();
  if (m_bFieldStarted && m_hAif)
    FltWriteAif::WriteToken(18, nullptr, reinterpret_cast<uintptr_t>(&m_field));
  EndWriteAif();
  delete m_pOwned;
}

void FltWriteAifWrapper::WriteToken(TFCODE type, const void* a, uintptr_t b) {
  if (m_bInField && !m_bFieldStarted && m_hAif) {
    m_bFieldStarted = true;
    // The text buffered so far follows the field's start.
    const uint16_t buffered = m_wUsed;
    // Hides the buffered text from the flush inside FltWriteAif::WriteToken, which would otherwise
    // send it ahead of the field's start. With 5 bytes buffered and element 8 arriving first, the
    // order becomes 18, then 6 with the 5 bytes, then 8.
    m_wUsed = 0;
    FltWriteAif::WriteToken(18, reinterpret_cast<const void*>(1),
                            reinterpret_cast<uintptr_t>(&m_field));
    m_wUsed = buffered;
  }
  FltWriteAif::WriteToken(type, a, b);
}

uint16_t FltWriteAifWrapper::Deliver(tagCRPWRITE* writer, const void* data, uint16_t length) {
  auto* self = static_cast<FltWriteAifWrapper*>(writer->data);
  self->m_pTarget->Write(data, length);
  return 1;
}

// ---- Objects ------------------------------------------------------------

FltWriteAifToObject::FltWriteAifToObject(ToCrp* owner, const char* objectName,
                                         const char* className, uint16_t mode)
    : FltWriteAif(owner) {
  m_record.write = &FltWriteAifToObject::Deliver;
  m_record.data = this;
  HCRPCORPUS corpus = owner->Corpus();
  uint16_t rc = CRP_CREATEOBJECTA(corpus, className, objectName, CRP_OBJECT_APPEND, nullptr, &m_id,
                                  &m_hObject);
  if (rc == CRP_ERR_EXISTS) {
    m_hObject = nullptr;
    rc = CRP_GETOBJECTIDA(corpus, className, objectName, &m_id);
    HCRPOBJECT reading = nullptr;
    if (rc == 0) rc = CRP_OPENOBJECT(corpus, &m_id, CRP_OBJECT_READ4, &reading);
    if (rc == 0) {
      uint32_t size = 0;
      // A size that cannot be read counts as not empty, so the object is then kept unless the mode
      // is 1.
      const bool empty = CRP_GETOBJECTSIZE(reading, &size) == 0 && size == 0;
      CRP_CLOSEOBJECT(reading);
      if (mode != 1 && !empty) {
        owner->SetResult(kResultKept);
        return;
      }
      rc = CRP_OPENOBJECT(corpus, &m_id, CRP_OBJECT_APPEND, &m_hObject);
    }
  }
  if (rc != 0) {
    m_hObject = nullptr;
    owner->CrpApiError(static_cast<int16_t>(rc), kMsgObjectRefused, objectName);
    return;
  }
  // Started last, because Deliver writes to m_hObject and needs it open.
  BeginWriteAif(&m_record);
}

FltWriteAifToObject::~FltWriteAifToObject() {
  // The stream ends before the object closes, so text flushed at the end still has an open object
  // to go to.
  EndWriteAif();
  if (m_hObject) CRP_CLOSEOBJECT(m_hObject);
}

uint16_t FltWriteAifToObject::Deliver(tagCRPWRITE* writer, const void* data, uint16_t length) {
  auto* self = static_cast<FltWriteAifToObject*>(writer->data);
  // A block the object does not take is a failure of the import, not one
  // to go past in silence.
  const uint16_t rc = CRP_WRITEOBJECT(self->m_hObject, data, length);
  if (rc != 0) self->m_pOwner->CrpApiError(static_cast<int16_t>(rc), kMsgAifRefused, kItemObject);
  return 1;
}

// ---- Links ----------------------------------------------------------------

FltWriteCrpLink::FltWriteCrpLink(ToCrp* owner)
    : FltWriteExpandable(owner->ResultWord(), FW_LINK), m_pOwner(owner) {}

FltWriteCrpLink::~FltWriteCrpLink() { Close(); }

void FltWriteCrpLink::Open(const char* kind, FltWrite* target, uint16_t element,
                           const tagCRPID* style) {
  On();
  m_wUsed = 0;
  m_link = {};
  m_link.size = CRP_LINK_SIZE;
  // The type name is cut to leave at least one zero byte from the cleared record behind it.
  const size_t n = kind ? strnlen(kind, CRP_NAME_SIZE - 1) : 0;
  memcpy(m_link.type, kind, n);
  m_pTarget = target;
  m_wElement = element;
  // A style goes only with element 28 and is copied, so the caller's id need not live until Close.
  m_bHasStyle = element == 28 && style;
  m_style = m_bHasStyle ? *style : tagCRPID{};
  m_bMarked = false;
  m_wMark = 0;
}

// With 40 bytes written and the mark at 12, data block 1 is the first 12 bytes and block 2 the
// other 28. Without a mark, or with nothing after it, block 2 is empty and its pointer null. The
// pointers are set only now because the buffer can grow while the link is built, and they are
// valid only during the hand-over. Off comes first, so the destructor's call after an explicit
// Close does nothing.
void FltWriteCrpLink::Close() {
  if (!m_wState) return;
  Off();
  const uint16_t first = m_bMarked ? m_wMark : m_wUsed;
  m_link.data = m_pBuffer;
  m_link.dataLength = first;
  m_link.targetLength = static_cast<uint16_t>(m_wUsed - first);
  m_link.target = m_link.targetLength ? m_pBuffer + first : nullptr;
  if (m_pTarget)
    WriteElement(m_pTarget, m_wElement, reinterpret_cast<uintptr_t>(&m_link),
                 m_bHasStyle ? reinterpret_cast<uintptr_t>(&m_style) : 0);
  m_wUsed = 0;
}

void FltWriteCrpLink::WriteCrpIDCompressed(const tagCRPID* id) {
  static const tagCRPID kZero = {};
  if (!m_wState) return;
  // The id is compressed straight into the buffer, so room is made first; the used count then
  // follows from the end address returned. A null id is written as an all-zero one.
  if (Expand(static_cast<uint32_t>(m_wUsed) + 32) != 0) {
    m_pOwner->OutOfMemory();
    return;
  }
  unsigned char* end = CRP_COMPRESSID(m_pBuffer + m_wUsed, id ? id : &kZero);
  m_wUsed = static_cast<uint16_t>(end - m_pBuffer);
}

// ---- Corpus information -----------------------------------------------

FltWriteInfoInfoProp::FltWriteInfoInfoProp(ToCrp* owner, const char* property, bool appendAllowed)
    : FltWriteExpandable(owner->ResultWord(), FW_CORPUSINFO),
      m_pOwner(owner),
      m_pszName(property),
      m_bAppend(appendAllowed) {}

void FltWriteInfoInfoProp::Open(uint16_t mode) {
  HCRPCORPUS corpus = m_pOwner->Corpus();
  uint32_t size = 0;
  if (mode != 1 && CRP_GETPROPERTYSIZEA(corpus, nullptr, CRP_OWNER_CORPUS, m_pszName, &size) == 0 &&
      size > 1) {
    // Mode 2 falls through to keeping the stored value when appending is not allowed or the value
    // exceeds kMaxBuffer.
    if (mode == 2 && m_bAppend && size <= kMaxBuffer) {
      if (Expand(size) != 0) {
        m_pOwner->OutOfMemory();
        return;
      }
      uint32_t read = 0;
      if (CRP_READPROPERTYA(corpus, nullptr, CRP_OWNER_CORPUS, m_pszName, m_pBuffer, 0, m_wCapacity,
                            &read) != 0)
        read = 0;
      // The stored value's last byte (its terminator) is written over.
      m_wUsed = static_cast<uint16_t>(read ? read - 1 : 0);
      On();
      return;
    }
    // Writing stays off on this path, so the destructor leaves the stored property alone.
    m_pOwner->SetResult(kResultKept);
    return;
  }
  On();
}

void FltWriteInfoInfoProp::WriteToken(TFCODE type, const void*, uintptr_t) {
  switch (type) {
    case 7:
      WriteByte('\t');
      break;
    case 8:
    case 9:
      WriteByte('\r');
      WriteByte('\n');
      break;
    default:
      // Text has to arrive through the buffer: as element 6 it would land here and be refused.
      m_pOwner->SetResult(CRPFLT_WC_NOTALLOWED);
      break;
  }
}

FltWriteInfoInfoProp::~FltWriteInfoInfoProp() {
  if (!m_wState) return;
  // The property name is held only as a pointer, so the caller's string must outlive this writer.
  const uint16_t rc = CRP_WRITEPROPERTYA(m_pOwner->Corpus(), nullptr, CRP_OWNER_CORPUS, m_pszName,
                                         m_pBuffer, 0, m_wUsed);
  if (rc != 0) m_pOwner->CrpApiError(static_cast<int16_t>(rc), kMsgNotWritten, kItemProperty);
}

// The context must have been made from a FltWrite pointer, since it is cast back to exactly that.
// The answer is 1 whatever the writer did; failures are found in its ToCrp.
int16_t WriteTokenAifProc(void* context, uint16_t type, uintptr_t data, uintptr_t value) {
  WriteElement(static_cast<FltWrite*>(context), type, data, value);
  return 1;
}

}  // namespace flt
