// The schema entry points of a version-3 corpus: levels, fields, group
// items, paragraph styles and character styles, read through the engine's
// messages and the corpus's stored definitions (resources of classes 16 to
// 21, 33 and 34) and converted into the server's records. The adding and
// rewriting entries refuse (refusals.cc).
#include <cstdio>
#include <cstring>

#include "absrv3sb.h"
#include "platform/task.h"
#include "server3/engine/stubs.h"
#include "server3/service/corpus.h"
#include "server3/service/schemaforms.h"
#include "server3/service/serviceerrors.h"
#include "server3/service/session.h"
#include "server3/storage/pagefile.h"
#include "shared/exception.h"
#include "shared/srvsystem.h"

#define SRV_EXPORT extern "C" __attribute__((visibility("default")))

namespace v3 {

namespace {

enum : uint16_t {
  kLevelClass = 16,
  kParaStyleClass = 17,
  kCharStyle2Class = 18,
  kCharStyleClass = 19,
  kFieldFormatClass = 20,
  kHighlighterFormatClass = 21,
  kItem9Class = 33,
  kItem8Class = 34,
};
constexpr uint16_t kFieldClassText = 2;
constexpr uint16_t kFieldClassHighlighter = 3;
constexpr uint16_t kStyleHighlighter = 1;
constexpr uint16_t kStyleType2 = 2;
constexpr uint16_t kItemGroup = 7;
constexpr uint16_t kItem8 = 8;
constexpr uint16_t kItem9 = 9;

constexpr uint16_t kDefinitionBuffer = 262;
constexpr uint16_t kLevelShortest = 185;
constexpr uint16_t kParaStyleShortest = 181;
constexpr uint16_t kCharBuffer = 51;
constexpr uint16_t kCharShortest = 21;
constexpr size_t kLevelStyleId = 181;

uint16_t RecordSize(const void* record) {
  return record ? DecodeFixed16(static_cast<const uint8_t*>(record)) : 0;
}

void CheckSizes(const void* style, const void* para, const void* chr) {
  if (RecordSize(style) != kSrvStyleSize || RecordSize(para) != kSrvParaSize ||
      RecordSize(chr) != kSrvCharaSize)
    CException::Throw(1, false, kPlaceSchemaSizes, kMsgBadArgument);
}

void PutId(tagCRPID* id, uint32_t value) {
  if (!id) return;
  id->part[0] = value;
  id->part[1] = id->part[2] = id->part[3] = 0;
}

void Revision(CCorpus* corpus, uint32_t* revision) {
  uint32_t current = 0;
  Check(AECORPUSVERSIONGET(corpus->Connection(), &current), kPlaceSchemaEngine);
  if (revision) *revision = current;
}

FontNameLookup Fonts(CCorpus* corpus) {
  return [corpus](uint32_t font) {
    char name[32] = "";
    corpus->GetFontName(font, name);
    return std::string(name);
  };
}

std::string Decimal(uint32_t id) {
  char text[16];
  std::snprintf(text, sizeof text, "%lu", static_cast<unsigned long>(id));
  return text;
}

// The stored definition of a class named `name`: at least `shortest` bytes
// of at most `room`.
std::vector<uint8_t> ReadDefinition(CCorpus* corpus, uint32_t resource, uint16_t room,
                                    uint16_t shortest) {
  std::vector<uint8_t> bytes(room, 0);
  uint16_t count = 0;
  corpus->ReadResource(resource, bytes.data(), room, &count);
  if (count < shortest) CException::Throw(1, false, kPlaceSchemaShort, kMsgShortDefinition);
  return bytes;
}

void SrvMgr_ReadLevelDef30(CCorpus* corpus, uint32_t level, uint16_t* depth, void* style,
                           void* para, void* chr, uint32_t* revision) {
  CheckSizes(style, para, chr);
  uint16_t d = 0;
  corpus->GetDepthOfLevel(level, &d);
  if (depth) *depth = d;
  uint32_t resource = 0;
  corpus->GetResourceID(Decimal(level).c_str(), kLevelClass, &resource);
  const std::vector<uint8_t> def =
      ReadDefinition(corpus, resource, kDefinitionBuffer, kLevelShortest);
  SrvMgr_AifToSrvCharNoFlags30(Fonts(corpus), def.data(), static_cast<uint8_t*>(chr));
  SrvMgr_AifToSrvPara30(def.data() + kAifCharNoFlags30Size, static_cast<uint8_t*>(para));
  auto* s = static_cast<uint8_t*>(style);
  EncodeFixed16(s + 2, 1);
  EncodeFixed32(s + 4, DecodeFixed32(def.data() + kLevelStyleId));
  std::memset(s + 8, 0, 12);
  Revision(corpus, revision);
}

void SrvMgr_ReadParaStyleDef30(CCorpus* corpus, uint32_t id, void* style, void* para, void* chr,
                               uint32_t* revision) {
  CheckSizes(style, para, chr);
  const std::vector<uint8_t> def =
      ReadDefinition(corpus, id, kDefinitionBuffer, kParaStyleShortest);
  SrvMgr_AifToSrvCharNoFlags30(Fonts(corpus), def.data(), static_cast<uint8_t*>(chr));
  SrvMgr_AifToSrvPara30(def.data() + kAifCharNoFlags30Size, static_cast<uint8_t*>(para));
  std::memset(static_cast<uint8_t*>(style) + 2, 0, kSrvStyleSize - 2);
  Revision(corpus, revision);
}

void SrvMgr_ReadFieldDef30(CCorpus* corpus, uint32_t field, uint16_t* type, uint16_t* flags,
                           void* chr, uint32_t* revision) {
  if (chr && RecordSize(chr) != kSrvCharaSize)
    CException::Throw(1, false, kPlaceSchemaSizes, kMsgBadArgument);
  if (chr) {
    uint32_t resource = 0;
    corpus->GetResourceID(Decimal(field).c_str(), kFieldFormatClass, &resource);
    const std::vector<uint8_t> def = ReadDefinition(corpus, resource, kCharBuffer, kCharShortest);
    SrvMgr_AifToSrvChar30(Fonts(corpus), def.data(), static_cast<uint8_t*>(chr));
  }
  uint16_t fieldType = 0, engineFlags = 0;
  char picture[AE_PICTURE_SIZE] = "";
  Check(AEFIELDINFO(corpus->Connection(), field, &fieldType, &engineFlags, picture),
        kPlaceSchemaEngine);
  Revision(corpus, revision);
  if (type) *type = fieldType;
  if (flags) *flags = FieldFlagsOf(engineFlags);
}

void SrvMgr_ReadStyleDef30(CCorpus* corpus, uint16_t styleType, uint32_t id, void* chr,
                           uint32_t* revision) {
  if (RecordSize(chr) != kSrvCharaSize)
    CException::Throw(1, false, kPlaceSchemaSizes, kMsgBadArgument);
  uint32_t resource = id;
  if (styleType == kStyleHighlighter)
    corpus->GetResourceID(Decimal(id).c_str(), kHighlighterFormatClass, &resource);
  const std::vector<uint8_t> def = ReadDefinition(corpus, resource, kCharBuffer, kCharShortest);
  SrvMgr_AifToSrvChar30(Fonts(corpus), def.data(), static_cast<uint8_t*>(chr));
  Revision(corpus, revision);
}

uint16_t CharStyleClass(uint16_t styleType) {
  return styleType == kStyleType2 ? kCharStyle2Class : kCharStyleClass;
}

uint32_t IdOf(const tagCRPID* id) {
  if (!id) CException::Throw(1, false, kPlaceSchemaSizes, kMsgBadArgument);
  return id->part[0];
}

// Runs an entry's body with the common frame: the entry lock, the cleared
// error buffer, the in-query refusal when asked, and every failure turned
// into its code and text.
template <typename Body>
uint16_t Entry(HSRV3CORPUS handle, char* errorBuffer, bool refuseInQuery, Body body) {
  plat::EntryGuard guard;
  if (errorBuffer) errorBuffer[0] = 0;
  try {
    if (refuseInQuery) NotInQuery();
    body(LiveCorpus(handle));
    return 0;
  } catch (const CException& e) {
    return SrvMgr_Error(e, errorBuffer);
  } catch (...) {
    return Outside(errorBuffer);
  }
}

}  // namespace
}  // namespace v3

using namespace v3;

SRV_EXPORT uint16_t SRV_READLEVELNAME(HSRV3CORPUS handle, const char* name, tagCRPID* id,
                                      uint16_t* depth, void* style, void* para, void* chr,
                                      uint32_t* revision, char* errorBuffer) {
  return Entry(handle, errorBuffer, false, [&](CCorpus* corpus) {
    uint32_t level = 0;
    Check(AELEVELIDGET(corpus->Connection(), name ? name : "", &level), kPlaceSchemaEngine);
    PutId(id, level);
    SrvMgr_ReadLevelDef30(corpus, level, depth, style, para, chr, revision);
  });
}

SRV_EXPORT uint16_t SRV_READLEVELDEPTH(HSRV3CORPUS handle, uint16_t depth, char* name, tagCRPID* id,
                                       void* style, void* para, void* chr, uint32_t* revision,
                                       char* errorBuffer) {
  return Entry(handle, errorBuffer, false, [&](CCorpus* corpus) {
    uint32_t level = 0;
    corpus->GetLevelIdAtDepth(depth, &level);
    PutId(id, level);
    char own[AE_NAME_SIZE] = "";
    Check(AELEVELNAMEGET(corpus->Connection(), level, own), kPlaceSchemaEngine);
    if (name) std::memcpy(name, own, std::strlen(own) + 1);
    SrvMgr_ReadLevelDef30(corpus, level, nullptr, style, para, chr, revision);
  });
}

SRV_EXPORT uint16_t SRV_READLEVEL(HSRV3CORPUS handle, const tagCRPID* id, char* name,
                                  uint16_t* depth, void* style, void* para, void* chr,
                                  uint32_t* revision, char* errorBuffer) {
  return Entry(handle, errorBuffer, true, [&](CCorpus* corpus) {
    const uint32_t level = IdOf(id);
    char own[AE_NAME_SIZE] = "";
    Check(AELEVELNAMEGET(corpus->Connection(), level, own), kPlaceSchemaEngine);
    if (name) std::memcpy(name, own, std::strlen(own) + 1);
    SrvMgr_ReadLevelDef30(corpus, level, depth, style, para, chr, revision);
  });
}

SRV_EXPORT uint16_t SRV_READFIELDNAME(HSRV3CORPUS handle, const char* name, tagCRPID* id,
                                      uint16_t* type, uint16_t* flags, void* chr, uint16_t* spare,
                                      uint32_t* revision, char* errorBuffer) {
  return Entry(handle, errorBuffer, true, [&](CCorpus* corpus) {
    uint32_t field = 0;
    Check(AEFIELDIDGET(corpus->Connection(), name ? name : "", kFieldClassText, &field),
          kPlaceSchemaEngine);
    PutId(id, field);
    SrvMgr_ReadFieldDef30(corpus, field, type, flags, chr, revision);
    if (spare) *spare = 0;
  });
}

SRV_EXPORT uint16_t SRV_READFIELD(HSRV3CORPUS handle, const tagCRPID* id, char* name,
                                  uint16_t* type, uint16_t* flags, void* chr, uint16_t* spare,
                                  uint32_t* revision, char* errorBuffer) {
  return Entry(handle, errorBuffer, true, [&](CCorpus* corpus) {
    const uint32_t field = IdOf(id);
    char own[AE_NAME_SIZE] = "";
    Check(AEFIELDNAMEGET(corpus->Connection(), field, own, nullptr), kPlaceSchemaEngine);
    if (name) std::memcpy(name, own, std::strlen(own) + 1);
    SrvMgr_ReadFieldDef30(corpus, field, type, flags, chr, revision);
    if (spare) *spare = 0;
  });
}

SRV_EXPORT uint16_t SRV_GETFIELDPICTURES(HSRV3CORPUS handle, uint16_t /*type*/, char* text,
                                         uint16_t size, uint16_t* count, void* /*further*/,
                                         char* errorBuffer) {
  return Entry(handle, errorBuffer, true, [&](CCorpus*) {
    if (text && size) text[0] = 0;
    if (count) *count = 1;
  });
}

SRV_EXPORT uint16_t SRV_GETITEMID(HSRV3CORPUS handle, uint16_t type, const char* name, tagCRPID* id,
                                  uint32_t* revision, char* errorBuffer) {
  return Entry(handle, errorBuffer, true, [&](CCorpus* corpus) {
    uint32_t value = 0;
    if (type == kItemGroup) {
      Check(AEGROUPIDGET(corpus->Connection(), name ? name : "", &value), kPlaceSchemaEngine);
      PutId(id, value);
      Revision(corpus, revision);
      return;
    }
    if (type == kItem8 || type == kItem9)
      corpus->GetResourceID(name, type == kItem8 ? kItem8Class : kItem9Class, &value);
    PutId(id, value);
  });
}

SRV_EXPORT uint16_t SRV_GETITEMNAME(HSRV3CORPUS handle, uint16_t type, const tagCRPID* id,
                                    char* name, uint32_t* revision, char* errorBuffer) {
  return Entry(handle, errorBuffer, true, [&](CCorpus* corpus) {
    if (type == kItemGroup) {
      char own[AE_NAME_SIZE] = "";
      Check(AEGROUPNAMEGET(corpus->Connection(), IdOf(id), own), kPlaceSchemaEngine);
      if (name) std::memcpy(name, own, std::strlen(own) + 1);
      Revision(corpus, revision);
    } else if (type == kItem8 || type == kItem9) {
      corpus->GetResourceName(IdOf(id), name);
    }
  });
}

SRV_EXPORT uint16_t SRV_READPARASTYLENAME(HSRV3CORPUS handle, const char* name, tagCRPID* id,
                                          void* style, void* para, void* chr, uint32_t* revision,
                                          char* errorBuffer) {
  return Entry(handle, errorBuffer, true, [&](CCorpus* corpus) {
    uint32_t value = 0;
    corpus->GetResourceID(name, kParaStyleClass, &value);
    PutId(id, value);
    SrvMgr_ReadParaStyleDef30(corpus, value, style, para, chr, revision);
  });
}

SRV_EXPORT uint16_t SRV_READPARASTYLE(HSRV3CORPUS handle, const tagCRPID* id, char* name,
                                      void* style, void* para, void* chr, uint32_t* revision,
                                      char* errorBuffer) {
  return Entry(handle, errorBuffer, true, [&](CCorpus* corpus) {
    const uint32_t value = IdOf(id);
    corpus->GetResourceName(value, name);
    SrvMgr_ReadParaStyleDef30(corpus, value, style, para, chr, revision);
  });
}

SRV_EXPORT uint16_t SRV_READSTYLENAME(HSRV3CORPUS handle, uint16_t type, const char* name,
                                      tagCRPID* id, void* chr, uint32_t* revision,
                                      char* errorBuffer) {
  return Entry(handle, errorBuffer, true, [&](CCorpus* corpus) {
    uint32_t value = 0;
    if (type == kStyleHighlighter) {
      Check(AEFIELDIDGET(corpus->Connection(), name ? name : "", kFieldClassHighlighter, &value),
            kPlaceSchemaEngine);
    } else {
      corpus->GetResourceID(name, CharStyleClass(type), &value);
    }
    PutId(id, value);
    SrvMgr_ReadStyleDef30(corpus, type, value, chr, revision);
  });
}

SRV_EXPORT uint16_t SRV_READSTYLE(HSRV3CORPUS handle, uint16_t type, const tagCRPID* id, char* name,
                                  void* chr, uint32_t* revision, char* errorBuffer) {
  return Entry(handle, errorBuffer, true, [&](CCorpus* corpus) {
    const uint32_t value = IdOf(id);
    if (type == kStyleHighlighter) {
      char own[AE_NAME_SIZE] = "";
      Check(AEFIELDNAMEGET(corpus->Connection(), value, own, nullptr), kPlaceSchemaEngine);
      if (name) std::memcpy(name, own, std::strlen(own) + 1);
    } else {
      corpus->GetResourceName(value, name);
    }
    SrvMgr_ReadStyleDef30(corpus, type, value, chr, revision);
  });
}
