// The embedded-object entry points: creating, destroying, renaming, opening,
// reading, writing and closing objects, and looking their ids and names up.
// Calls on an object handle make the object's corpus handle the task's
// current context. An object lives from its create or open to its close or
// to the close of its corpus; its handle is the CObject's address, checked
// against the live handles on every call.
#include <memory>

#include "absrv4sb.h"
#include "platform/task.h"
#include "server4/objects/objecterrors.h"
#include "server4/server/entryframe.h"
#include "server4/service/corpus.h"
#include "server4/service/frame.h"
#include "server4/service/object.h"
#include "shared/message.h"

#define SRV_EXPORT extern "C" __attribute__((visibility("default")))

namespace {

// The frame of a call on an object handle: the object's corpus handle is
// made current, and the corpus must be in service.
template <class Work>
uint16_t ObjectFrame(SRVOBJ* object, char* errorBuffer, Work&& work) {
  if (!frame_detail::TaskReady()) return 11;
  try {
    CHandleTable::Check(object, HandleKind::kObject);
  } catch (const CException& e) {
    return SrvMgr_Error(e, errorBuffer);
  }
  auto* open = reinterpret_cast<CObject*>(object);
  CorpusHandle* handle = open->GetCorpusHandle();
  frame_detail::SetCurrentContext(handle);
  return RunFrame(
      errorBuffer, kFrameGuard,
      [&] {
        frame_detail::CheckInService(handle);
        work(open, open->GetCorpus());
      },
      [&] { FlushCorpus(handle); });
}

struct ResourceWord {
  char text[128];
  ResourceWord() {
    if (!TryGetLanguageResourceString(kMsgWordResource, text, sizeof text)) text[0] = 0;
  }
};

[[noreturn]] void ThrowNoObject(const char* name) {
  const ResourceWord word;
  CException::Throw(5, false, kPlaceObjectNoName, kMsgNoSuchName,
                    static_cast<const char*>(word.text), name ? name : "");
}

// An object being made: until it is handed out, a failure deletes it and
// keeps the old data.
struct CObjectDeleter {
  void operator()(CObject* object) const {
    object->Abandon();
    delete object;
  }
};
using NewObject = std::unique_ptr<CObject, CObjectDeleter>;

NewObject MakeObject(CorpusHandle* handle, CCorpus* corpus) {
  // The heap form of new raises the out-of-memory error itself.
  return NewObject(new (corpus->GetHeap(), 0) CObject(corpus, handle));
}

// Lists the object and hands its handle out.
void HandOut(NewObject& object, CCorpus* corpus, SRVOBJ** objectOut) {
  if (!CHandleTable::Register(object.get(), HandleKind::kObject)) {
    CException::Throw(1, false, kPlaceObjectMemory, kMsgOutOfMemory);
  }
  corpus->AddObject(object.get());
  *objectOut = reinterpret_cast<SRVOBJ*>(object.release());
}

void NeedPointer(const void* pointer) {
  if (pointer == nullptr) CException::Throw(1, false, kPlaceObjectNoId, kMsgInvalidHandle);
}

}  // namespace

SRV_EXPORT uint16_t SRV_CREATEOBJECT(SRVCRP* corpus, const char* type, const char* name,
                                     const tagCRPID* requested, tagCRPID* idOut, SRVOBJ** objectOut,
                                     uint32_t* revision, char* errorBuffer) {
  plat::EntryGuard guard;
  return CorpusFrame(corpus, errorBuffer, [&](CorpusHandle* handle, CCorpus* c) {
    NeedPointer(objectOut);
    *objectOut = nullptr;
    c->PrepareWriteOperation();
    CASubTransaction outer(c->GetMainTransaction());
    CASubTransaction inner(c->GetChangesTransaction());
    NewObject object = MakeObject(handle, c);
    tagCRPID id{};
    c->Resources()._ResourceCreate(object->Item(), type, name, CCorpusResources::kResourceObject, 0,
                                   0, requested, &id);
    object->SetID(id);
    c->GetRevision(revision);
    inner.Commit();
    outer.Commit();
    if (idOut) *idOut = id;
    HandOut(object, c, objectOut);
  });
}

SRV_EXPORT uint16_t SRV_DESTROYOBJECT(SRVCRP* corpus, const char* type, const char* name,
                                      uint32_t* revision, char* errorBuffer) {
  plat::EntryGuard guard;
  return CorpusFrame(corpus, errorBuffer, [&](CorpusHandle*, CCorpus* c) {
    c->PrepareWriteOperation();
    CASubTransaction outer(c->GetMainTransaction());
    CASubTransaction inner(c->GetChangesTransaction());
    tagCRPID id{};
    if (!c->Resources()._ResourceIDGet(type, name, CCorpusResources::kResourceObject, &id))
      ThrowNoObject(name);
    if (c->ObjectIsOpened(&id)) {
      CException::Throw(1, false, kPlaceObjectOpen, kMsgObjectOpen, name ? name : "");
    }
    SrvMgr_DestroyObjectProperties(c, &id);
    c->Resources()._ResourceDelete(&id);
    c->GetRevision(revision);
    inner.Commit();
    outer.Commit();
  });
}

SRV_EXPORT uint16_t SRV_RENAMEOBJECT(SRVCRP* corpus, const char* type, const char* oldName,
                                     const char* newName, uint32_t* revision, char* errorBuffer) {
  plat::EntryGuard guard;
  return CorpusFrame(corpus, errorBuffer, [&](CorpusHandle*, CCorpus* c) {
    c->PrepareWriteOperation();
    CASubTransaction outer(c->GetMainTransaction());
    CASubTransaction inner(c->GetChangesTransaction());
    tagCRPID id{};
    if (!c->Resources()._ResourceIDGet(type, oldName, CCorpusResources::kResourceObject, &id)) {
      ThrowNoObject(oldName);
    }
    if (c->ObjectIsOpened(&id)) {
      CException::Throw(1, false, kPlaceObjectRenameOpen, kMsgRecordsOpen);
    }
    c->Resources()._ResourceRename(type, oldName, CCorpusResources::kResourceObject, newName);
    c->GetRevision(revision);
    inner.Commit();
    outer.Commit();
  });
}

SRV_EXPORT uint16_t SRV_OPENOBJECT(SRVCRP* corpus, const tagCRPID* id, uint16_t mode,
                                   uint32_t* sizeOut, SRVOBJ** objectOut, uint32_t* revision,
                                   char* errorBuffer) {
  plat::EntryGuard guard;
  return CorpusFrame(corpus, errorBuffer, [&](CorpusHandle* handle, CCorpus* c) {
    NeedPointer(objectOut);
    NeedPointer(id);
    *objectOut = nullptr;
    NewObject object = MakeObject(handle, c);
    object->SetID(*id);
    c->Resources()._ResourceOpen(object->Item(), id, mode);
    if (sizeOut) *sizeOut = object->Item().GetSize();
    c->GetRevision(revision);
    HandOut(object, c, objectOut);
  });
}

SRV_EXPORT void SRV_CLOSEOBJECT(SRVOBJ* object) {
  plat::EntryGuard guard;
  if (!frame_detail::TaskReady() || !CHandleTable::IsLive(object, HandleKind::kObject)) return;
  auto* open = reinterpret_cast<CObject*>(object);
  frame_detail::SetCurrentContext(open->GetCorpusHandle());
  CCorpus* c = open->GetCorpus();
  try {
    // While a query calls back the object stays open.
    SrvMgr_NotAllowedInQuery();
    CASubTransaction scratch(c->GetScratchTransaction());
    c->RemoveObject(open);
    CHandleTable::Unregister(open);
    try {
      open->Close();
    } catch (const CException& e) {
      // The old data stay. Nothing can be returned: the next call of this
      // task on the corpus reports the failure.
      c->Records().KeepCloseFailure(e);
    }
    delete open;
    scratch.Commit();
  } catch (...) {
    // The entry point has no result to carry a failure.
  }
}

SRV_EXPORT uint16_t SRV_READOBJECT(SRVOBJ* object, void* buffer, uint32_t count, uint32_t offset,
                                   uint32_t* countOut, uint32_t* revision, char* errorBuffer) {
  plat::EntryGuard guard;
  return ObjectFrame(object, errorBuffer, [&](CObject* open, CCorpus* c) {
    if (countOut) *countOut = 0;
    if (count != 0) NeedPointer(buffer);
    uint32_t got = count;
    c->Resources()._ResourceReadAt(open->Item(), offset, buffer, &got);
    if (countOut) *countOut = got;
    c->GetRevision(revision);
  });
}

SRV_EXPORT uint16_t SRV_WRITEOBJECT(SRVOBJ* object, const void* buffer, uint32_t count,
                                    uint32_t* revision, char* errorBuffer) {
  plat::EntryGuard guard;
  return ObjectFrame(object, errorBuffer, [&](CObject* open, CCorpus* c) {
    if (count != 0) NeedPointer(buffer);
    c->PrepareWriteOperation();
    c->Resources()._ResourceWrite(open->Item(), buffer, count);
    c->GetRevision(revision);
  });
}

SRV_EXPORT uint16_t SRV_GETOBJECTID(SRVCRP* corpus, const char* type, const char* name,
                                    tagCRPID* idOut, uint32_t* revision, char* errorBuffer) {
  plat::EntryGuard guard;
  return CorpusFrame(corpus, errorBuffer, [&](CorpusHandle*, CCorpus* c) {
    tagCRPID id{};
    if (!c->Resources()._ResourceIDGet(type, name, CCorpusResources::kResourceObject, &id))
      ThrowNoObject(name);
    if (idOut) *idOut = id;
    c->GetRevision(revision);
  });
}

SRV_EXPORT uint16_t SRV_GETOBJECTNAME(SRVCRP* corpus, const tagCRPID* id, char* typeOut,
                                      char* nameOut, uint32_t* revision, char* errorBuffer) {
  plat::EntryGuard guard;
  return CorpusFrame(corpus, errorBuffer, [&](CorpusHandle*, CCorpus* c) {
    NeedPointer(id);
    if (!c->Resources()._ResourceNameGet(id, typeOut, nameOut, nullptr)) {
      const ResourceWord word;
      CException::Throw(5, false, kPlaceObjectNoId, kMsgNoSuchDefinition,
                        static_cast<const char*>(word.text), id->part[0], id->part[1], id->part[2],
                        id->part[3]);
    }
    c->GetRevision(revision);
  });
}
