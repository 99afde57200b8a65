// Objects, the title page, properties and the hit list on import: object
// files handed to the handler registered for their class or copied byte
// for byte into objects of class "Ole" or of a named class, inline objects
// as record elements, and corpus and object properties from the tokens.
#include <strings.h>

#include <algorithm>
#include <cstring>
#include <string>
#include <vector>

#include "fltapi/session.h"
#include "frtocrp/handlerbind.h"
#include "frtocrp/tocrp.h"

namespace flt {

namespace {

enum : uint32_t {
  kMsgHandlerFailed = 768,
  kMsgHandlerCannotLoad = 769,
  kMsgNoHandler = 516,
  kMsgObjectNotWritten = 770,
};

enum : int16_t {
  kResultNotStored = 100,
  kResultFileMissing = 108,
};

constexpr char kMakerClass[] = "Arbor Objects";
constexpr char kOleClass[] = "Ole";
constexpr size_t kOleHeader = 18;
constexpr uint32_t kHitItemSize = 22;
constexpr uint16_t kEmptyPictureSize = CRPFLT_PICTURE_DEFAULT_SIZE;

// A field of a definition record, or zero when the record's size word
// stops before the field's end.
template <typename T, typename F>
F Field(const T* record, uint16_t end, F T::*member) {
  return record && record->size >= end ? record->*member : F{};
}

const tagCRPID* RequestedId(const tagFLTOBJECTDEF* def) {
  return reinterpret_cast<const tagCRPID*>(Field(def, 8, &tagFLTOBJECTDEF::requestedId));
}

bool IsZero(const tagCRPID& id) {
  static const tagCRPID zero = {};
  return memcmp(&id, &zero, sizeof id) == 0;
}

void PutWord(uint8_t* p, uint16_t v) {
  p[0] = static_cast<uint8_t>(v);
  p[1] = static_cast<uint8_t>(v >> 8);
}

const char* BaseName(const char* path) {
  if (!path) return "";
  const char* slash = strrchr(path, '/');
  const char* back = strrchr(path, '\\');
  if (back && (!slash || back > slash)) slash = back;
  return slash ? slash + 1 : path;
}

// Copies the data and the properties of object from into the new object
// (objectClass, name) with the requested id: 0 or a corpus code, and then
// nothing of the new object is left.
uint16_t CopyObject(HCRPCORPUS corpus, const tagCRPID& from, const char* objectClass,
                    const char* name, const tagCRPID& requested, tagCRPID* made) {
  HCRPOBJECT in = nullptr, out = nullptr;
  uint16_t rc = CRP_OPENOBJECT(corpus, &from, CRP_OBJECT_READ4, &in);
  if (rc != 0) return rc;
  rc = CRP_CREATEOBJECTA(corpus, objectClass, name, CRP_OBJECT_APPEND, &requested, made, &out);
  if (rc != 0) {
    CRP_CLOSEOBJECT(in);
    return rc;
  }
  std::vector<uint8_t> block(kObjectCopyBlock);
  for (uint32_t n = kObjectCopyBlock; rc == 0 && n == kObjectCopyBlock;) {
    rc = CRP_READOBJECT(in, block.data(), kObjectCopyBlock, &n);
    if (rc == 0 && n) rc = CRP_WRITEOBJECT(out, block.data(), n);
  }
  CRP_CLOSEOBJECT(in);
  const uint16_t closed = CRP_CLOSEOBJECT(out);
  if (rc == 0) rc = closed;
  HCRPITERATOR it = nullptr;
  if (rc == 0) rc = CRP_CREATEPROPERTYITERATORA(corpus, &from, CRP_OWNER_OBJECT, "*", &it);
  if (rc == 0 && it) {
    char property[CRP_NAME_SIZE] = {};
    tagCRPID none = {};
    for (uint16_t more = CRP_FIRSTA(it, property, &none); rc == 0 && more == 0;
         more = CRP_NEXTA(it, property, &none)) {
      property[CRP_NAME_SIZE - 1] = '\0';
      uint32_t size = 0;
      rc = CRP_GETPROPERTYSIZEA(corpus, &from, CRP_OWNER_OBJECT, property, &size);
      std::vector<uint8_t> value(size);
      uint32_t read = 0;
      if (rc == 0)
        rc = CRP_READPROPERTYA(corpus, &from, CRP_OWNER_OBJECT, property, value.data(), 0, size,
                               &read);
      if (rc == 0)
        rc = CRP_WRITEPROPERTYA(corpus, made, CRP_OWNER_OBJECT, property, value.data(), 0, read);
    }
  }
  if (it) CRP_DESTROYITERATOR(it);
  if (rc != 0) CRP_DESTROYOBJECTA(corpus, objectClass, name);
  return rc;
}

}  // namespace

void ToCrp::DefineArborObject(const char* name, const tagFLTOBJECTDEF* def) {
  tagCRPID requested = {};
  bool requesting = false;
  if (const tagCRPID* given = RequestedId(def); given && !IsZero(*given)) {
    requested = *given;
    requesting = true;
  }
  tagCRPID existing = {};
  if (CRP_GETOBJECTIDA(m_hCorpus, kMakerClass, name, &existing) == 0) {
    if (ObjectMode(Field(def, 4, &tagFLTOBJECTDEF::replace)) != 1) return;
    // The old object is set aside under a free name while the new one
    // loads, so that a load that fails leaves it as it was; where it
    // cannot be set aside, it is removed first.
    const std::string aside = FreeObjectName(m_hCorpus, kMakerClass);
    if (aside.empty() || CRP_RENAMEOBJECTA(m_hCorpus, kMakerClass, name, aside.c_str()) != 0) {
      CRP_DESTROYOBJECTA(m_hCorpus, kMakerClass, name);
      // The new object takes the old one's id, so that links to it still
      // resolve.
      if (!requesting) {
        requested = existing;
        requesting = true;
      }
    } else {
      LoadArborObject(name, def, requesting ? &requested : nullptr);
      FinishReplace(name, aside.c_str(), existing, requesting);
      return;
    }
  }
  LoadArborObject(name, def, requesting ? &requested : nullptr);
}

void ToCrp::FinishReplace(const char* name, const char* aside, const tagCRPID& old, bool ownId) {
  const int16_t loaded = LastResult();
  // The class the new object went into: its own, or "Ole" for an OLE file
  // without a handler.
  tagCRPID made = {};
  const char* madeClass = nullptr;
  if (loaded == 0) {
    if (CRP_GETOBJECTIDA(m_hCorpus, kMakerClass, name, &made) == 0)
      madeClass = kMakerClass;
    else if (CRP_GETOBJECTIDA(m_hCorpus, kOleClass, name, &made) == 0)
      madeClass = kOleClass;
  }
  if (!madeClass) {
    // Not loaded: whatever the handler left goes, the old object comes back.
    CRP_DESTROYOBJECTA(m_hCorpus, kMakerClass, name);
    CRP_RENAMEOBJECTA(m_hCorpus, kMakerClass, aside, name);
    if (loaded == 0) SetResult(kResultNotStored);
    return;
  }
  CRP_DESTROYOBJECTA(m_hCorpus, kMakerClass, aside);
  if (ownId || memcmp(&made, &old, sizeof made) == 0) return;
  // The old id is free now: the new object moves to it, so that links to
  // the old one still resolve. Where that fails, the new object stays
  // with the id it has.
  const std::string moving = FreeObjectName(m_hCorpus, madeClass);
  if (moving.empty() || CRP_RENAMEOBJECTA(m_hCorpus, madeClass, name, moving.c_str()) != 0) return;
  tagCRPID moved = {};
  if (CopyObject(m_hCorpus, made, madeClass, name, old, &moved) == 0) {
    CRP_DESTROYOBJECTA(m_hCorpus, madeClass, moving.c_str());
  } else {
    m_pSession->Log(kMsgObjectNotWritten, MsgArg::Text(CRP_GETERRORA()));
    CRP_RENAMEOBJECTA(m_hCorpus, madeClass, moving.c_str(), name);
  }
}

void ToCrp::LoadArborObject(const char* name, const tagFLTOBJECTDEF* def,
                            const tagCRPID* requestedId) {
  const char* handlerClass = Field(def, 28, &tagFLTOBJECTDEF::handlerClass);
  const char* file = Field(def, 16, &tagFLTOBJECTDEF::dataFile);
  tagCRPID requested = requestedId ? *requestedId : tagCRPID{};
  const bool requesting = requestedId != nullptr;
  HandlerLibrary library = nullptr;
  const int16_t bound = ObjMgr_GetDll(m_pSession, handlerClass, &library);
  if (bound == 0) {
    const int16_t rc =
        ObjMgr_LoadFromFile(m_hCorpus, library, name, requesting ? &requested : nullptr,
                            Field(def, 32, &tagFLTOBJECTDEF::formatName), file, nullptr, 0);
    if (rc == kBindNoEntry) {
      m_pSession->Log(kMsgHandlerCannotLoad, MsgArg::Text(name),
                      MsgArg::Text(handlerClass ? handlerClass : ""));
      SetResult(kResultNotStored);
    } else if (rc != 0) {
      m_pSession->Log(kMsgHandlerFailed, MsgArg::Text(ObjMgr_GetError(library)),
                      MsgArg::Text(handlerClass ? handlerClass : ""));
      SetResult(kResultNotStored);
    } else if (!Field(def, 20, &tagFLTOBJECTDEF::sourceFile)) {
      tagCRPID id = {};
      if (CRP_GETOBJECTIDA(m_hCorpus, kMakerClass, name, &id) == 0)
        CRP_DESTROYPROPERTYA(m_hCorpus, &id, CRP_OWNER_OBJECT, "OFN");
    }
    ObjMgr_UnloadDll(library);
    return;
  }
  if (bound != kBindNoHandler) {
    SetResult(kResultNotStored);
    return;
  }
  // No handler for the class: a file that holds an OLE object is kept as
  // one, its version from its first two bytes (the first one high).
  uint8_t header[kOleHeader] = {};
  uint32_t read = 0;
  if (ReadFileBytes(nullptr, file, sizeof header, header, &read) == 0 &&
      IsOleHeader(header, read)) {
    tagFLTOBJECTDEF ole = {};
    ole.size = CRPFLT_OBJECTDEF_SIZE;
    ole.dataFile = file;
    ole.replace = Field(def, 4, &tagFLTOBJECTDEF::replace);
    ole.flags = Field(def, 12, &tagFLTOBJECTDEF::flags);
    ole.requestedId = requesting ? reinterpret_cast<const uint8_t*>(&requested) : nullptr;
    ole.oleVersion = static_cast<uint16_t>((header[0] << 8) | header[1]);
    DefineOleObject(name, &ole, kOleHeader);
    m_bObjectFallback = true;
    return;
  }
  m_pSession->Log(kMsgNoHandler, MsgArg::Text(handlerClass ? handlerClass : ""),
                  MsgArg::Text(name));
  SetResult(kResultNotStored);
}

int16_t ToCrp::CopyDefinedObject(const char* objectClass, const char* name,
                                 const tagFLTOBJECTDEF* def, uint32_t skip, tagCRPID* id) {
  const int16_t rc = CopyFileToNewObject(
      m_pSession, m_hCorpus, Field(def, 16, &tagFLTOBJECTDEF::dataFile), name, objectClass,
      RequestedId(def), ObjectMode(Field(def, 4, &tagFLTOBJECTDEF::replace)), id, skip);
  if (rc == 0) return 0;
  return rc == kBindNoFile ? kResultFileMissing : kResultNotStored;
}

void ToCrp::DefineOleObject(const char* name, const tagFLTOBJECTDEF* def, uint32_t skip) {
  tagCRPID id = {};
  const int16_t rc = CopyDefinedObject(kOleClass, name, def, skip, &id);
  if (rc != 0) {
    SetResult(rc);
    return;
  }
  const uint32_t flags = Field(def, 12, &tagFLTOBJECTDEF::flags);
  uint8_t version[2];
  PutWord(version, Field(def, 38, &tagFLTOBJECTDEF::oleVersion));
  const uint8_t linked = flags & CRPFLT_OBJ_LINKED ? 1 : 0;
  const uint8_t iconic = flags & CRPFLT_OBJ_ICON ? 1 : 0;
  const bool written =
      CRP_WRITEPROPERTYA(m_hCorpus, &id, CRP_OWNER_OBJECT, "HND", kOleClass, 0, sizeof kOleClass) ==
          0 &&
      CRP_WRITEPROPERTYA(m_hCorpus, &id, CRP_OWNER_OBJECT, "VERSION", version, 0, 2) == 0 &&
      CRP_WRITEPROPERTYA(m_hCorpus, &id, CRP_OWNER_OBJECT, "LINKED", &linked, 0, 1) == 0 &&
      CRP_WRITEPROPERTYA(m_hCorpus, &id, CRP_OWNER_OBJECT, "ICONIC", &iconic, 0, 1) == 0;
  if (!written) {
    CRP_DESTROYOBJECTA(m_hCorpus, kOleClass, name);
    SetResult(kResultNotStored);
  }
}

void ToCrp::DefineClassObject(const tagFLTOBJECTNAME* record, const tagFLTOBJECTDEF* def) {
  const char* objectClass = Field(record, 6, &tagFLTOBJECTNAME::className);
  const char* name = Field(record, 10, &tagFLTOBJECTNAME::objectName);
  if (!objectClass || !*objectClass || !name || !*name) {
    SetResult(kResultNotStored);
    return;
  }
  tagCRPID id = {};
  const int16_t rc = CopyDefinedObject(objectClass, name, def, 0, &id);
  if (rc != 0) {
    SetResult(rc);
    return;
  }
  if (strcasecmp(objectClass, "Data") != 0) return;
  const char* fileName = BaseName(Field(def, 20, &tagFLTOBJECTDEF::sourceFile));
  const char* type = Field(def, 28, &tagFLTOBJECTDEF::handlerClass);
  if (!type) type = "";
  const bool written = CRP_WRITEPROPERTYA(m_hCorpus, &id, CRP_OWNER_OBJECT, "NME", fileName, 0,
                                          static_cast<uint32_t>(strlen(fileName) + 1)) == 0 &&
                       CRP_WRITEPROPERTYA(m_hCorpus, &id, CRP_OWNER_OBJECT, "TYP", type, 0,
                                          static_cast<uint32_t>(strlen(type) + 1)) == 0;
  if (!written) {
    CRP_DESTROYOBJECTA(m_hCorpus, objectClass, name);
    SetResult(kResultNotStored);
  }
}

void ToCrp::InlineObject(const char* name, const char* objectClass, const void* picture) {
  // The client library reads a whole native picture record: the token's
  // record, as far as its size word says, goes into a zeroed one, so that
  // nothing behind a shorter record is read. The empty picture record
  // keeps its size word, 56.
  tagCRPXPICTURE record = {};
  if (picture) {
    uint16_t size = 0;
    memcpy(&size, picture, sizeof size);
    memcpy(static_cast<void*>(&record), picture,
           std::max<size_t>(sizeof size, std::min<size_t>(size, sizeof record)));
  } else {
    record.size = kEmptyPictureSize;
  }
  picture = &record;
  tagCRPID id = {};
  bool found = name && objectClass && CRP_GETOBJECTIDA(m_hCorpus, objectClass, name, &id) == 0;
  if (!found && m_bObjectFallback && objectClass && strcmp(objectClass, kMakerClass) == 0)
    found = CRP_GETOBJECTIDA(m_hCorpus, kOleClass, name, &id) == 0;
  if (!found) {
    m_pSession->Log(kMsgNoObject, MsgArg::Text(objectClass ? objectClass : ""),
                    MsgArg::Text(name ? name : ""));
    SetResult(kResultNoName);
    return;
  }
  Element(CRPAIF_OBJECT, reinterpret_cast<uintptr_t>(&id), reinterpret_cast<uintptr_t>(picture));
}

void ToCrp::TitlePage(const char* name, uintptr_t mode) {
  uint32_t size = 0;
  const bool exists = CRP_GETPROPERTYSIZEA(m_hCorpus, nullptr, CRP_OWNER_CORPUS, "TPG", &size) == 0;
  const uint16_t m = static_cast<uint16_t>(mode);
  if (exists && m != 1 && !(m == 0 && m_wModes[2] == 1)) return;
  tagCRPID id = {};
  if (CRP_GETOBJECTIDA(m_hCorpus, kMakerClass, name, &id) != 0) {
    m_pSession->Log(kMsgNoObject, MsgArg::Text(kMakerClass), MsgArg::Text(name ? name : ""));
    SetResult(kResultNoName);
    return;
  }
  CRP_WRITEPROPERTYA(m_hCorpus, nullptr, CRP_OWNER_CORPUS, "TPG", &id, 0, sizeof id);
}

void ToCrp::DefineProperty(const char* name, const tagFLTPROPERTYDEF* def) {
  const auto* owner = reinterpret_cast<const tagCRPID*>(Field(def, 8, &tagFLTPROPERTYDEF::ownerId));
  const uint16_t ownerKind = Field(def, 10, &tagFLTPROPERTYDEF::ownerKind);
  const void* value = Field(def, 14, &tagFLTPROPERTYDEF::value);
  const uint32_t size = value ? Field(def, 18, &tagFLTPROPERTYDEF::valueSize) : 0;
  if (Field(def, 4, &tagFLTPROPERTYDEF::replace) != 1) {
    uint32_t old = 0;
    if (CRP_GETPROPERTYSIZEA(m_hCorpus, owner, ownerKind, name, &old) == 0 && old != 0) {
      SetResult(kResultKept);
      return;
    }
  }
  const uint16_t rc = CRP_WRITEPROPERTYA(m_hCorpus, owner, ownerKind, name, value, 0, size);
  if (rc != 0) CrpApiError(static_cast<int16_t>(rc), kMsgNotWritten, kItemProperty);
}

void ToCrp::HitList(const tagFLTHITLISTENTRY* entries, uintptr_t length) {
  const uint16_t count = static_cast<uint16_t>(length);
  const uint16_t mode = static_cast<uint16_t>(static_cast<uint32_t>(length) >> 16);
  std::vector<uint8_t> items;
  for (uint16_t i = 0; entries && i < count; ++i) {
    const tagFLTHITLISTENTRY& entry = entries[i];
    uint8_t item[kHitItemSize] = {};
    PutWord(item, kHitItemSize);
    PutWord(item + 2, Field(&entry, 4, &tagFLTHITLISTENTRY::value));
    const uint16_t kind = Field(&entry, 6, &tagFLTHITLISTENTRY::kind);
    PutWord(item + 4, kind);
    if (kind == 3) {
      const char* field = Field(&entry, 10, &tagFLTHITLISTENTRY::fieldName);
      tagCRPID id = {};
      if (!field || CRP_GETFIELDIDA(m_hCorpus, field, &id) != 0) {
        LogNotChanged(kItemField, field ? field : "");
        continue;
      }
      memcpy(item + 6, &id, sizeof id);
    }
    items.insert(items.end(), item, item + sizeof item);
  }
  if (items.empty()) return;
  tagFLTPROPERTYDEF def = {};
  def.size = CRPFLT_PROPERTYDEF_SIZE;
  def.replace = mode;
  def.ownerKind = CRP_OWNER_CORPUS;
  def.value = items.data();
  def.valueSize = static_cast<uint32_t>(items.size());
  DefineProperty("HIT", &def);
}

}  // namespace flt
