// The property entry points: named values of the corpus (scope 0) or of an
// embedded object (scope 1), kept as resources. Values are any bytes, sized
// in 32 bits and at most kMaxPropertySize long: a longer value is refused,
// never cut. Changing a corpus property needs the full-access right.
#include <cstring>
#include <vector>

#include "absrv4sb.h"
#include "platform/task.h"
#include "server4/server/entryframe.h"
#include "server4/service/corpus.h"
#include "server4/service/frame.h"
#include "server4/service/object.h"
#include "shared/message.h"

#define SRV_EXPORT extern "C" __attribute__((visibility("default")))

namespace {

// What a scope makes of a property: the kind and type of its resource.
struct PropertyKey {
  uint16_t kind = 0;
  char type[128] = {};

  PropertyKey(uint16_t scope, const tagCRPID* object) {
    switch (scope) {
      case SRV_PROPERTY_CORPUS:
        kind = CCorpusResources::kResourceCorpusProperty;
        break;
      case SRV_PROPERTY_OBJECT:
        if (object == nullptr) CException::Throw(1, false, kPlacePropertyScope, kMsgInvalidHandle);
        kind = CCorpusResources::kResourceObjectProperty;
        SrvMgr_ConstructPropertyTypeName(object, type);
        break;
      default:
        CException::Throw(1, false, kPlacePropertyScope, kMsgInvalidHandle);
    }
  }
};

[[noreturn]] void ThrowNoProperty(const char* name) {
  char word[128];
  if (!TryGetLanguageResourceString(kMsgWordResource, word, sizeof word)) word[0] = 0;
  CException::Throw(5, false, kPlacePropertyNoName, kMsgNoSuchName, static_cast<const char*>(word),
                    name ? name : "");
}

void CheckSize(uint32_t size) {
  if (size > kMaxPropertySize) {
    CException::Throw(1, false, kPlacePropertyTooLarge, kMsgValueTooLarge, size, kMaxPropertySize);
  }
}

// A corpus property is changed only with the full-access right.
void CheckRight(const CCorpus* corpus, uint16_t scope) {
  if (scope == SRV_PROPERTY_CORPUS && !corpus->HasFullAccess()) {
    CException::Throw(1, false, kPlacePropertyRights, kMsgNoFullAccess);
  }
}

}  // namespace

SRV_EXPORT uint16_t SRV_READPROPERTY(SRVCRP* corpus, const tagCRPID* object, uint16_t scope,
                                     const char* name, SRV_PROPERTYPROC callback, intptr_t data,
                                     uint32_t* revision, char* errorBuffer) {
  plat::EntryGuard guard;
  return CorpusFrame(corpus, errorBuffer, kFrameDefault, [&](CCorpus* c) {
    const PropertyKey key(scope, object);
    CASubTransaction level(c->GetChangesTransaction());
    tagCRPID id{};
    if (!c->Resources()._ResourceIDGet(key.type, name, key.kind, &id)) ThrowNoProperty(name);
    uint32_t size = 0;
    c->Resources()._ResourceInfo(&id, &size, nullptr, nullptr);
    CheckSize(size);
    std::vector<unsigned char> value(size);
    uint32_t got = 0;
    if (size != 0) c->Resources().ReadResource(&id, value.data(), size, &got);
    if (got != 0 && callback) {
      // The caller is called back in the middle of the read: what would
      // change the corpus under it is refused until it returns.
      CCallerCallback calling;
      callback(data, object, scope, name, value.data(), got);
    }
    c->GetRevision(revision);
    level.Commit();
  });
}

SRV_EXPORT uint16_t SRV_WRITEPROPERTY(SRVCRP* corpus, const tagCRPID* object, uint16_t scope,
                                      const char* name, const void* value, uint32_t size,
                                      uint32_t* revision, char* errorBuffer) {
  plat::EntryGuard guard;
  // The right is looked at before the refusal during a query callback.
  return CorpusFrame(corpus, errorBuffer, kFrameCurrent, [&](CCorpus* c) {
    const PropertyKey key(scope, object);
    CheckRight(c, scope);
    SrvMgr_NotAllowedInQuery();
    CheckSize(size);
    if (value == nullptr && size != 0) {
      CException::Throw(1, false, kPlacePropertyScope, kMsgInvalidHandle);
    }
    c->PrepareWriteOperation();
    CASubTransaction outer(c->GetMainTransaction());
    CASubTransaction inner(c->GetChangesTransaction());
    for (unsigned tries = 0;; ++tries) {
      try {
        c->Resources().WriteResource(key.type, name, key.kind, value, size);
        break;
      } catch (const CException& e) {
        if (e.GetType() == 7 && tries < kMaxChangedRetries) {
          c->FlushCache(0);
          continue;
        }
        if (e.GetType() != 5) throw;
      }
      // Found by its name but not by its id: the property is made afresh.
      c->Resources().AddResource(key.type, name, key.kind, value, size, nullptr, nullptr);
      break;
    }
    c->GetRevision(revision);
    inner.Commit();
    outer.Commit();
  });
}

SRV_EXPORT uint16_t SRV_REMOVEPROPERTY(SRVCRP* corpus, const tagCRPID* object, uint16_t scope,
                                       const char* name, uint32_t* revision, char* errorBuffer) {
  plat::EntryGuard guard;
  return CorpusFrame(corpus, errorBuffer, kFrameCurrent, [&](CCorpus* c) {
    const PropertyKey key(scope, object);
    CheckRight(c, scope);
    SrvMgr_NotAllowedInQuery();
    c->PrepareWriteOperation();
    CASubTransaction outer(c->GetMainTransaction());
    CASubTransaction inner(c->GetChangesTransaction());
    c->Resources().RemoveResource(key.type, name, key.kind, nullptr);
    c->GetRevision(revision);
    inner.Commit();
    outer.Commit();
  });
}
