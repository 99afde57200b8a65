// Embedded objects of a version-3 corpus: looked up by class and name,
// named by id, opened for reading, read and closed. The page layouts
// "Header" and "Footer" read as their record content converted into the
// record stream.
#include <strings.h>

#include <algorithm>
#include <cstring>
#include <new>
#include <set>

#include "absrv3sb.h"
#include "platform/task.h"
#include "server3/engine/stubs.h"
#include "server3/service/aifconvert.h"
#include "server3/service/corpus.h"
#include "server3/service/object.h"
#include "server3/service/serviceerrors.h"
#include "server3/service/session.h"
#include "shared/exception.h"
#include "shared/srvsystem.h"

// Serves embedded objects through exported functions that turn exceptions into return codes,
// except the close, which returns nothing. A handle is the address of a CObject; Construct enters
// it in one library-wide set, the destructor takes it out, and reads and closes look it up there
// before using it. SRV_GETOBJECTID also records the ids of "Header" and "Footer" in the corpus,
// and Construct compares against them, so the lookup must come before the open for a layout to
// read converted. Sizing a layout runs the same conversion as reading it, with no destination.
#define SRV_EXPORT extern "C" __attribute__((visibility("default")))

namespace v3 {

namespace {

constexpr uint16_t kPageLayoutType = 5;

// The live object handles of the library.
std::set<const CObject*>& LiveObjects() {
  static std::set<const CObject*> objects;
  return objects;
}

// Where the converted layout goes: the caller's buffer (null: counted
// only), its room and the bytes produced so far.
struct LayoutOutput {
  uint8_t* destination;
  uint32_t capacity;
  uint32_t total;
};

// Receives each converted piece; `data` is the address of the LayoutOutput on the stack of
// ReadPageLayout.
uint16_t ReadPageLayoutCallback(uintptr_t data, const tagCRPID*, const void* bytes,
                                uint32_t count) {
  auto* out = reinterpret_cast<LayoutOutput*>(data);
  if (out->destination) {
    // The total never passes the capacity, so the subtraction cannot wrap as a sum of total and
    // count could. With capacity 100 and total 90, a piece of 11 throws before anything of it is
    // copied.
    if (count > out->capacity - out->total)
      CException::Throw(1, false, kPlaceObjectFull, kMsgRecordStreamDamaged);
    std::memcpy(out->destination + out->total, bytes, count);
  }
  out->total += count;
  return 1;
}

void Revision(CCorpus* corpus, uint32_t* revision) {
  uint32_t current = 0;
  // The engine is asked even when the caller wants no revision, so a failure here is reported
  // either way.
  Check(AECORPUSVERSIONGET(corpus->Connection(), &current), kPlaceObjectRead);
  if (revision) *revision = current;
}

}  // namespace

CObject::~CObject() {
  // Erasing an object that was never constructed does nothing; SRV_OPENOBJECT relies on this when
  // the engine open fails.
  LiveObjects().erase(this);
  if (m_resource) AERESOURCECLOSE(m_resource);
}

void CObject::Construct(CCorpus* corpus, uint32_t id, void* resource) {
  m_corpus = corpus;
  m_id = id;
  m_resource = resource;
  // Decided once per open: an object opened before its id was recorded stays plain. Id 0 is
  // excluded so that it cannot match a header or footer id of 0.
  m_pageLayout = id != 0 && (id == corpus->HeaderId() || id == corpus->FooterId()) ? 1 : 0;
  LiveObjects().insert(this);
}

uint32_t CObject::Size() {
  if (IsPageLayout()) {
    uint32_t length = 0;
    // A null destination skips the capacity test, so capacity 0 is no limit here.
    ReadPageLayout(nullptr, 0, &length);
    return length;
  }
  uint32_t size = 0;
  Check(AERESOURCEINFO(m_corpus->Connection(), m_id, &size, nullptr), kPlaceObjectOpen);
  // A damaged definition may claim more than its stored bytes hold: the
  // size reported is never more than a read can deliver.
  int32_t end = 0;
  // Leaves the resource positioned at its end, which is why each read seeks first.
  Check(AERESOURCESEEK(m_resource, &end, 2), kPlaceObjectOpen);
  // A claimed size of 0x7FFFFFF0 over 100 stored bytes gives 100.
  return std::min(size, static_cast<uint32_t>(end));
}

uint32_t CObject::Read(void* buffer, uint32_t size, uint32_t offset) {
  if (IsPageLayout()) {
    // A layout is converted from its start on every read, so there is no converted position to
    // resume from.
    if (offset != 0) CException::Throw(1, false, kPlaceObjectOffset, kMsgBadArgument);
    uint32_t length = 0;
    // With a null buffer and size 0 this only counts, and the full converted length is returned.
    ReadPageLayout(buffer, size, &length);
    return length;
  }
  int32_t position = static_cast<int32_t>(offset);
  Check(AERESOURCESEEK(m_resource, &position, 0), kPlaceObjectRead);
  auto* at = static_cast<uint8_t*>(buffer);
  uint32_t remaining = size;
  // The first piece reaches the next 32768-byte boundary of the address.
  uint32_t piece = kReadPiece - static_cast<uint32_t>(reinterpret_cast<uintptr_t>(at) % kReadPiece);
  // For a buffer 100 bytes below a boundary and a size of 70000, the pieces are 100, 32768, 32768
  // and 4364 bytes.
  while (remaining) {
    const uint32_t want = std::min(piece, remaining);
    uint32_t got = 0;
    // A piece is read in engine reads of at most 16 bits.
    while (got < want) {
      // The cap keeps the cast from cutting off high bits should kReadPiece ever grow past 16
      // bits.
      uint16_t count = static_cast<uint16_t>(std::min<uint32_t>(want - got, 0xFFFF));
      Check(AERESOURCEREAD(m_resource, at + got, &count), kPlaceObjectRead);
      // Only a count of 0 ends the piece early; a short engine read is followed by another for the
      // rest.
      if (count == 0) break;
      got += count;
    }
    // Counted before the test below, so the bytes of an incomplete last piece are part of the
    // result.
    remaining -= got;
    at += got;
    if (got < want) break;
    piece = kReadPiece;
  }
  return size - remaining;
}

void CObject::ReadPageLayout(void* destination, uint32_t capacity, uint32_t* length) {
  int32_t start = 0;
  // The sizing pass has already read to the end, so each conversion must rewind.
  Check(AERESOURCESEEK(m_resource, &start, 0), kPlaceObjectLayout);
  CAifBuffers buffers;
  tagHEAP* heap = HpDefaultHeap();
  CAeAifBuffer* last = nullptr;
  // A header or footer is a page's worth of record content: a stored layout
  // that decodes to more than this is damage (a coded run or a recorded size
  // can claim gigabytes from a few stored bytes), refused before the buffers
  // grow with it.
  constexpr uint32_t kPageLayoutMax = uint32_t{1} << 24;
  uint32_t read = 0;
  for (;;) {
    // Tested before each new buffer: once full buffers add up to 16 MiB, the layout is refused,
    // even if its content ended just there.
    if (read >= kPageLayoutMax)
      CException::Throw(1, false, kPlaceObjectLayout, kMsgRecordStreamDamaged);
    last = new (heap, 0) CAeAifBuffer;
    if (!last) CException::Throw(1, false, kPlaceObjectMemory, kMsgOutOfMemory);
    buffers.List().AddAtTail(last);
    // Goes in as the room of the buffer and comes back as the bytes read.
    uint16_t count = CAeAifBuffer::kCapacity;
    Check(AERESOURCEREAD(m_resource, last->m_data, &count), kPlaceObjectLayout);
    last->m_used = count;
    read += count;
    // The loop ends on a buffer with room left. Content that fills two buffers exactly gets a
    // third with count 0, which then has space for the end code.
    if (count < CAeAifBuffer::kCapacity) break;
  }
  if (last->m_used == CAeAifBuffer::kCapacity) {
    last = new (heap, 0) CAeAifBuffer;
    if (!last) CException::Throw(1, false, kPlaceObjectMemory, kMsgOutOfMemory);
    buffers.List().AddAtTail(last);
  }
  // m_used grows with the end code, so the code counts as content of the buffer.
  last->m_data[last->m_used++] = AIF_END;

  LayoutOutput out{static_cast<uint8_t*>(destination), capacity, 0};
  const tagCRPID record{{m_id, 0, 0, 0}};
  WRITESRVSIF sink(&ReadPageLayoutCallback, reinterpret_cast<uintptr_t>(&out), &record);
  CWriteSIF writer;
  writer.Construct(&sink, nullptr, 1);
  uint32_t fields[5];
  for (int i = 0; i < 5; ++i) fields[i] = m_corpus->FieldId(i);
  CAifEngineCorpus corpus(m_corpus->Connection(), heap, m_corpus->CharacterTable(),
                          m_corpus->CharacterMap(), fields);
  tagSRVSELECT select{};
  select.size = sizeof select;
  select.flags = kSelectWhole;
  CAifConvert convert;
  convert.Convert(&corpus, &writer, buffers.List(), &select, nullptr, nullptr);
  // The total is taken only after the flush, which may still deliver pieces to the callback.
  writer.FlushSif();
  *length = out.total;
}

CObject* LiveObject(const void* handle) {
  if (!IsLiveObject(handle)) CException::Throw(1, false, kPlaceBadObject, kMsgBadHandle);
  return const_cast<CObject*>(static_cast<const CObject*>(handle));
}

bool IsLiveObject(const void* handle) {
  // Compares addresses only and never reads through the handle, so a foreign or closed one can be
  // tested.
  return handle && LiveObjects().count(static_cast<const CObject*>(handle));
}

}  // namespace v3

using namespace v3;

SRV_EXPORT uint16_t SRV_GETOBJECTID(HSRV3CORPUS handle, const char* className, const char* name,
                                    tagCRPID* id, uint32_t* revision, char* errorBuffer) {
  plat::EntryGuard guard;
  if (errorBuffer) errorBuffer[0] = 0;
  try {
    NotInQuery();
    CCorpus* corpus = LiveCorpus(handle);
    // strcasecmp below must not be given a null pointer.
    if (!name) name = "";
    uint16_t type = 0;
    corpus->GetClassResourceType(className, &type);
    uint32_t value = 0;
    Check(AERESOURCEIDGET(corpus->Connection(), name, type, &value), kPlaceObjectId);
    Revision(corpus, revision);
    if (id) *id = tagCRPID{{value, 0, 0, 0}};
    // The class is tested too, so a "Header" of another class is not taken for a layout. The name
    // may come in either case.
    if (type == kPageLayoutType) {
      if (!strcasecmp(name, "Header")) corpus->SetHeaderId(value);
      if (!strcasecmp(name, "Footer")) corpus->SetFooterId(value);
    }
    return 0;
  } catch (const CException& e) {
    return SrvMgr_Error(e, errorBuffer);
  } catch (...) {
    return Outside(errorBuffer);
  }
}

SRV_EXPORT uint16_t SRV_GETOBJECTNAME(HSRV3CORPUS handle, const tagCRPID* id, char* className,
                                      char* name, uint32_t* revision, char* errorBuffer) {
  plat::EntryGuard guard;
  if (errorBuffer) errorBuffer[0] = 0;
  try {
    NotInQuery();
    CCorpus* corpus = LiveCorpus(handle);
    if (!id) CException::Throw(1, false, kPlaceObjectId, kMsgBadArgument);
    // The name goes before the class name here, the reverse of this function's own parameters.
    corpus->GetObjectClassAndName(id->part[0], name, className);
    Revision(corpus, revision);
    return 0;
  } catch (const CException& e) {
    return SrvMgr_Error(e, errorBuffer);
  } catch (...) {
    return Outside(errorBuffer);
  }
}

SRV_EXPORT uint16_t SRV_OPENOBJECT(HSRV3CORPUS handle, const tagCRPID* id, uint16_t flags,
                                   uint32_t* size, void** out, uint32_t* revision,
                                   char* errorBuffer) {
  plat::EntryGuard guard;
  if (errorBuffer) errorBuffer[0] = 0;
  // Declared outside the try block so that both handlers can delete it; deleting null does
  // nothing.
  CObject* object = nullptr;
  try {
    // Cleared before any check, so a refused open leaves a null handle.
    if (out) *out = nullptr;
    if (flags & SRV3_OPEN_WRITE)
      CException::Throw(6, false, kPlaceObjectWrite, kMsgReadOnlyServer, "Srv_OpenObject");
    NotInQuery();
    CCorpus* corpus = LiveCorpus(handle);
    if (!id || !out) CException::Throw(1, false, kPlaceObjectOpen, kMsgBadArgument);
    object = new CObject;
    if (!object) CException::Throw(1, false, kPlaceObjectMemory, kMsgOutOfMemory);
    void* resource = nullptr;
    Check(AERESOURCEOPEN(corpus->Connection(), id->part[0], 0, &resource), kPlaceObjectOpen);
    // From here the object owns the resource, and deleting it after a later failure closes the
    // resource.
    object->Construct(corpus, id->part[0], resource);
    // For a layout this is a full conversion, so damaged content already fails the open.
    const uint32_t length = object->Size();
    Revision(corpus, revision);
    // Nothing after this call can throw, so the handlers never delete an object the corpus has
    // successfully taken in.
    corpus->AddObject(object);
    if (size) *size = length;
    *out = object;
    return 0;
  } catch (const CException& e) {
    delete object;
    return SrvMgr_Error(e, errorBuffer);
  } catch (...) {
    delete object;
    return Outside(errorBuffer);
  }
}

SRV_EXPORT uint16_t SRV_READOBJECT(void* handle, void* buffer, uint32_t size, uint32_t offset,
                                   uint32_t* length, uint32_t* revision, char* errorBuffer) {
  plat::EntryGuard guard;
  if (errorBuffer) errorBuffer[0] = 0;
  try {
    NotInQuery();
    CObject* object = LiveObject(handle);
    if (!buffer && size) CException::Throw(1, false, kPlaceObjectRead, kMsgBadArgument);
    const uint32_t delivered = object->Read(buffer, size, offset);
    if (length) *length = delivered;
    Revision(object->Corpus(), revision);
    return 0;
  } catch (const CException& e) {
    return SrvMgr_Error(e, errorBuffer);
  } catch (...) {
    return Outside(errorBuffer);
  }
}

SRV_EXPORT void SRV_CLOSEOBJECT(void* handle) {
  plat::EntryGuard guard;
  try {
    // An exception raised here is swallowed below, and the object then stays open.
    NotInQuery();
    // A second close, or one after the corpus has freed the object, ends here.
    if (!IsLiveObject(handle)) return;
    CObject* object = static_cast<CObject*>(handle);
    // Taken off the corpus's list before the delete, so that closing the corpus does not free it
    // again.
    object->Corpus()->RemoveObject(object);
    delete object;
  } catch (...) {
  }
}
