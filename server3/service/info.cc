// The entry points that report facts about a version-3 corpus: the format
// version of a file, the information record of an open corpus, its default
// partition (kept in the registry under the corpus's title) and its
// properties, which version 3 assembles from the corpus title and named
// text resources of class 2.
#include <strings.h>

#include <cstdio>
#include <cstring>

#include "absrv3sb.h"
#include "platform/task.h"
#include "server3/engine/corpusmanager.h"
#include "server3/engine/stubs.h"
#include "server3/service/corpus.h"
#include "server3/service/info.h"
#include "server3/service/object.h"
#include "server3/service/serviceerrors.h"
#include "server3/service/session.h"
#include "server3/storage/pagefile.h"
#include "shared/exception.h"
#include "shared/options.h"
#include "shared/srvsystem.h"

// Answers questions about version-3 corpora through exported C functions, each of which clears the
// error text, works inside a try block and turns exceptions into a return code. The calls that
// take a handle resolve it with LiveCorpus, then query the engine over the corpus's connection and
// hand the result codes to Check with a place constant. GetInfo fetches text resources for both
// the information record and the property reader. SRV_READPROPERTY passes corpus properties to
// SrvMgr_ReadCorpusInfo, which runs DeliverProperty on the asked entry and then on the others.
// SRV_SETINFO records a default partition that SRV_GETINFO later reports from the open corpus.
#define SRV_EXPORT extern "C" __attribute__((visibility("default")))

namespace v3 {

namespace {

constexpr uint16_t kInfoResourceClass = 2;
// The one lookup result taken to mean that the resource is absent; GetInfo then gives an empty
// text instead of an error.
constexpr uint16_t kNoSuchResource = 5;

// Offsets of the information record.
constexpr size_t kInfoVersion = 6;
// The id fills the 16 bytes up to the partition at 24. Bytes 0 to 5 of the record are not written
// here, so what the caller put there stays.
constexpr size_t kInfoCorpusId = 8;
constexpr size_t kInfoPartition = 24;
// The two path fields are 512 bytes apart: 40 + 512 = 552, and 552 + 512 = 1064, where the
// revision date starts.
constexpr size_t kInfoPath = 40;
constexpr size_t kInfoMaster = 552;
constexpr size_t kInfoRevisionDate = 1064;
constexpr size_t kInfoRevisionDateSize = 128;
constexpr size_t kInfoWritable = 1192;
constexpr size_t kInfoSecond = 1194;
constexpr size_t kInfoAllPrivileges = 1198;
constexpr size_t kInfoModulePath = 1202;
constexpr size_t kInfoLocale = 1330;
constexpr size_t kInfoCodePage = 1334;

// Cuts `text` to size - 1 characters and terminates it. `size` must be at least 1, because size -
// 1 would wrap round on 0.
void CopyText(char* out, const char* text, size_t size) {
  const size_t n = std::min(std::strlen(text), size - 1);
  std::memcpy(out, text, n);
  out[n] = 0;
}

// The property table in its order: code, resource name (null: the title),
// buffer size.
struct Property {
  const char* code;
  const char* resource;
  uint16_t size;
};
constexpr Property kProperties[] = {
    {"TTL", nullptr, 4096},    {"ATH", "Author", 128},   {"SBJ", "Subject", 4096},
    {"ABS", "Abstract", 4096}, {"CMM", "Comment", 4096}, {"QRY", "Query", 4096},
    {"TPG", "Title Page", 16},
};
constexpr size_t kTitlePageSize = 16;
constexpr size_t kTitlePageStored = 8;

// The caller's callback and the arguments that stay the same for each property of one
// SRV_READPROPERTY call.
struct PropertyCall {
  SRV3_PROPERTYPROC callback;
  intptr_t context;
  const tagCRPID* object;
  uint16_t type;
};

// `size` counts the terminator for texts: "A. Writer" is delivered as 10 bytes. Without a callback
// the properties are still read, so their errors still surface.
void Deliver(const PropertyCall& call, const char* code, const void* value, uint32_t size) {
  if (call.callback) call.callback(call.context, call.object, call.type, code, value, size);
}

// Reads one property and delivers it. In the second pass a failed title
// message skips the title and a failed title-page message delivers zeros.
void DeliverProperty(CCorpus* corpus, const Property& p, const PropertyCall& call, bool second) {
  std::vector<char> buffer(p.size + 1u, 0);
  if (!p.resource) {
    char title[AE_NAME_SIZE] = "";
    // AECORPUSINFO fills the buffers that the block points to; here only the title pointer is set.
    AECORPUSINFOBLOCK info{};
    info.title = title;
    const uint16_t code = AECORPUSINFO(corpus->Connection(), &info);
    if (code) {
      if (second) return;
      Check(code, kPlacePropertyTitle);
    }
    CopyText(buffer.data(), title, p.size);
    Deliver(call, p.code, buffer.data(), static_cast<uint32_t>(std::strlen(buffer.data()) + 1));
    return;
  }
  if (std::strcmp(p.code, "TPG") == 0) {
    uint8_t value[kTitlePageSize] = {};
    uint32_t id = 0;
    const uint16_t found =
        AERESOURCEIDGET(corpus->Connection(), p.resource, kInfoResourceClass, &id);
    if (found == 0) {
      uint8_t stored[kTitlePageSize] = {};
      uint16_t count = 0;
      corpus->ReadResource(id, stored, sizeof stored, &count);
      // Only bytes 4 to 7 of the stored form are used, so it must hold at least 8. This throw does
      // not look at `second`: a short title page fails the whole call even when another property
      // was asked for.
      if (count < kTitlePageStored)
        CException::Throw(1, false, kPlacePropertyShortTitlePage, kMsgShortDefinition);
      // The four bytes move to the front of the value and the other twelve stay zero, so a stored
      // form with 1 2 3 4 at offset 4 is delivered as 1 2 3 4 followed by twelve zeros.
      std::memcpy(value, stored + 4, 4);
    } else if (found != kNoSuchResource && !second) {
      Check(found, kPlacePropertyTitlePage);
    }
    Deliver(call, p.code, value, sizeof value);
    return;
  }
  GetInfo(corpus, p.resource, buffer.data(), p.size);
  Deliver(call, p.code, buffer.data(), static_cast<uint32_t>(std::strlen(buffer.data()) + 1));
}

}  // namespace

void GetInfo(CCorpus* corpus, const char* name, char* buffer, uint16_t size) {
  uint32_t id = 0;
  const uint16_t code = AERESOURCEIDGET(corpus->Connection(), name, kInfoResourceClass, &id);
  if (code == kNoSuchResource) {
    // A size of 0 leaves no room even for the terminator, so the buffer is not touched.
    if (size) buffer[0] = 0;
    return;
  }
  Check(code, kPlaceInfoResource);
  if (size == 0) return;
  uint16_t count = 0;
  corpus->ReadResource(id, buffer, size, &count);
  // A read that fills the buffer loses its last byte to the terminator: with size 4096 and count
  // 4096 the zero goes to index 4095, leaving 4095 characters.
  buffer[std::min<uint16_t>(count, static_cast<uint16_t>(size - 1))] = 0;
}

bool SrvMgr_ReadCorpusInfo(CCorpus* corpus, const tagCRPID* object, uint16_t type, const char* name,
                           SRV3_PROPERTYPROC callback, intptr_t context) {
  const PropertyCall call{callback, context, object, type};
  const Property* asked = nullptr;
  for (const Property& p : kProperties) {
    if (name && strcasecmp(p.code, name) == 0) {
      asked = &p;
      break;
    }
  }
  // The name is settled before anything is read, so an unknown or null name reaches no callback.
  if (!asked) return false;
  DeliverProperty(corpus, *asked, call, false);
  for (const Property& p : kProperties) {
    // Entries are compared by address, which works because `asked` points into this same table.
    if (&p != asked) DeliverProperty(corpus, p, call, true);
  }
  return true;
}

}  // namespace v3

using namespace v3;

// The return value carries either the corpus version, such as 0x400, or an error code, such as 1,
// so callers must tell the two apart by value.
SRV_EXPORT uint16_t SRV_GETFILEVERSION(uint32_t /*reserved*/, const char* path, char* errorBuffer) {
  plat::EntryGuard guard;
  if (errorBuffer) errorBuffer[0] = 0;
  try {
    NotInQuery();
    if (!path) CException::Throw(1, false, kPlaceFileVersion, kMsgNoCorpusFile, "");
    // Skips a leading locator: "<server>/tmp/a.crp" becomes "/tmp/a.crp". With no closing bracket
    // the path stays whole.
    if (path[0] == '<') {
      if (const char* end = std::strchr(path, '>')) path = end + 1;
    }
    // The path is opened as given: names differ by case on this system.
    const uint16_t pageFileVersion = PageFile::VerifyIsCorpus(path);
    return CorpusManager::PageFileVersion2CorpusVersion(pageFileVersion);
  } catch (const CException& e) {
    return SrvMgr_Error(e, errorBuffer);
  } catch (...) {
    return Outside(errorBuffer);
  }
}

// Fields are written into the caller's record as they are found, so an error part of the way
// leaves the earlier ones filled in. `revision` is set last and may be null.
SRV_EXPORT uint16_t SRV_GETINFO(HSRV3CORPUS handle, void* record, uint32_t* revision,
                                char* errorBuffer) {
  plat::EntryGuard guard;
  if (errorBuffer) errorBuffer[0] = 0;
  try {
    NotInQuery();
    CCorpus* corpus = LiveCorpus(handle);
    if (!record) CException::Throw(1, false, kPlaceInfoCorpusId, kMsgBadArgument);
    auto* info = static_cast<uint8_t*>(record);
    EncodeFixed16(info + kInfoVersion, corpus->CorpusVersion());
    Check(AECORPUSIDGET(corpus->Connection(), info + kInfoCorpusId), kPlaceInfoCorpusId);
    EncodeFixed32(info + kInfoLocale, 0);
    EncodeFixed16(info + kInfoLocale + 2, 0);
    info[kInfoModulePath] = 0;
    EncodeFixed16(info + kInfoCodePage, 1252);

    char path[kPathBufferSize] = "";
    char master[kPathBufferSize] = "";
    AECORPUSINFOBLOCK block{};
    block.path = path;
    block.masterPath = master;
    info[kInfoPath] = 0;
    info[kInfoMaster] = 0;
    Check(AECORPUSINFO(corpus->Connection(), &block), kPlaceInfoPaths);
    CopyText(reinterpret_cast<char*>(info + kInfoPath), path, SRV3_INFO_PATH_SIZE);
    CopyText(reinterpret_cast<char*>(info + kInfoMaster), master, SRV3_INFO_PATH_SIZE);

    GetInfo(corpus, "Revision Date", reinterpret_cast<char*>(info + kInfoRevisionDate),
            kInfoRevisionDateSize);

    EncodeFixed16(info + kInfoWritable, 0);
    EncodeFixed16(info + kInfoSecond, 0);
    // The field is 16 bytes but only the first four carry the level id; the rest must read as
    // zero.
    std::memset(info + kInfoPartition, 0, 16);
    EncodeFixed32(info + kInfoPartition, corpus->DefaultPartition());

    // Only the user's own privileges count; those from groups do not.
    char user[CorpusManager::kUserNameSize + 1] = "";
    uint16_t all = 0;
    if (AECORPUSWHOAMI(corpus->Connection(), user) == 0) {
      uint32_t own = 0, groups = 0;
      uint16_t status = 0;
      const uint16_t code =
          AESECURITYGLOBALPRIVGET(corpus->Connection(), user, 0, &own, &groups, &status);
      // Sets 1 only when both result codes are 0 and all 32 bits of the user's own mask are set. A
      // failed lookup gives 0 and does not fail the call.
      all = code == 0 && status == 0 && own == 0xFFFFFFFFu ? 1 : 0;
    }
    EncodeFixed16(info + kInfoAllPrivileges, all);

    uint32_t current = 0;
    Check(AECORPUSVERSIONGET(corpus->Connection(), &current), kPlaceInfoRevision);
    if (revision) *revision = current;
    return 0;
  } catch (const CException& e) {
    return SrvMgr_Error(e, errorBuffer);
  } catch (...) {
    return Outside(errorBuffer);
  }
}

SRV_EXPORT uint16_t SRV_SETINFO(HSRV3CORPUS handle, const tagCRPID* partition, uint32_t /*unused*/,
                                char* errorBuffer) {
  plat::EntryGuard guard;
  if (errorBuffer) errorBuffer[0] = 0;
  try {
    CCorpus* corpus = LiveCorpus(handle);
    if (!partition) CException::Throw(1, false, kPlaceSetInfoTitle, kMsgBadArgument);
    char title[AE_NAME_SIZE] = "";
    AECORPUSINFOBLOCK block{};
    block.title = title;
    Check(AECORPUSINFO(corpus->Connection(), &block), kPlaceSetInfoTitle);
    uint16_t depth = 0;
    // Looked up before anything is stored, so a level the corpus does not know leaves both the
    // registry and the open corpus as they were.
    corpus->GetDepthOfLevel(partition->part[0], &depth);
    char key[512];
    CorpusKeyPath(title, key, sizeof key);
    char value[8];
    // The registry gets the depth, not the level id, while the open corpus below gets the id. The
    // largest depth, 65535, takes six bytes with its terminator and fits.
    std::snprintf(value, sizeof value, "%u", static_cast<unsigned>(depth));
    WriteOption(3, key, "DefaultPartition", value);
    corpus->SetDefaultPartition(partition->part[0]);
    return 0;
  } catch (const CException& e) {
    return SrvMgr_Error(e, errorBuffer);
  } catch (...) {
    return Outside(errorBuffer);
  }
}

SRV_EXPORT uint16_t SRV_READPROPERTY(HSRV3CORPUS handle, const tagCRPID* object, uint16_t type,
                                     const char* name, SRV3_PROPERTYPROC callback, intptr_t context,
                                     uint32_t* revision, char* errorBuffer) {
  plat::EntryGuard guard;
  if (errorBuffer) errorBuffer[0] = 0;
  try {
    NotInQuery();
    CCorpus* corpus = LiveCorpus(handle);
    if (type == 1 && name && strcasecmp(name, "HND") == 0) {
      char className[AE_NAME_SIZE] = "";
      // A null object is looked up as id 0.
      corpus->GetObjectClassAndName(object ? object->part[0] : 0, nullptr, className);
      if (callback)
        callback(context, object, type, name, className,
                 static_cast<uint32_t>(std::strlen(className) + 1));
    } else if (type != 0 || !SrvMgr_ReadCorpusInfo(corpus, object, type, name, callback, context)) {
      // Reached for an unknown property and also for a type that does not fit the name: the table
      // needs type 0 and HND needs type 1. The code 2 is returned directly, without a throw.
      return CException::SetErrorString(errorBuffer, 2, false, kPlacePropertyMissing,
                                        kMsgNothingFound);
    }
    uint32_t current = 0;
    Check(AECORPUSVERSIONGET(corpus->Connection(), &current), kPlacePropertyRevision);
    if (revision) *revision = current;
    return 0;
  } catch (const CException& e) {
    return SrvMgr_Error(e, errorBuffer);
  } catch (...) {
    return Outside(errorBuffer);
  }
}
