// The entry points through which a caller asks an open corpus what it is
// and how it was made, and changes its default partition and the masks of
// its control files; and the check whether a file is a corpus of this
// version.
#include <cstring>
#include <string>

#include "absrv4sb.h"
#include "platform/task.h"
#include "server4/storage/items/registry.h"
#include "server4/corpusfile/pagetrans.h"
#include "server4/corpusfile/pageview.h"
#include "server4/objects/itemkinds.h"
#include "server4/objects/languageinfo.h"
#include "server4/server/entryframe.h"
#include "server4/service/commitstamp.h"
#include "server4/service/corpus.h"
#include "server4/service/frame.h"
#include "server4/service/serviceerrors.h"
#include "server4/service/textfield.h"
#include "shared/coding.h"
#include "shared/exception.h"
#include "shared/message.h"

#define SRV_EXPORT extern "C" __attribute__((visibility("default")))

namespace {

constexpr char kParentLinkName[] = "plid";
constexpr char kCompressionName[] = "__Compression";
constexpr char kControlExtension[] = ".???";
constexpr char kLockExtension[] = ".LCK";
// The text field: class 1, named by the byte 1 and "txt".
// Field attributes the create flags 2 and 4 stand for.
constexpr uint16_t kTextAttribute16 = 16;
constexpr uint16_t kTextAttribute32 = 32;

CPageFileView* MainView(CCorpus* corpus) {
  auto* main = dynamic_cast<CPageFileTransaction*>(corpus->GetMainTransaction());
  return main ? main->GetPageFile() : nullptr;
}

void PutId(unsigned char* out, const uint32_t id[2]) {
  EncodeFixed32(out, id[0]);
  EncodeFixed32(out + 4, id[1]);
}

// At most size - 1 characters of `text`, terminated.
void CopyCut(char* out, size_t size, const char* text) {
  const size_t n = text ? strnlen(text, size - 1) : 0;
  if (n) std::memcpy(out, text, n);
  out[n] = '\0';
}

// A path given to the corpus entry points may begin with a locator in angle
// brackets, which is skipped.
const char* WithoutLocator(const char* path) {
  if (!path || path[0] != '<') return path;
  const char* end = std::strchr(path, '>');
  return end ? end + 1 : path;
}

void FillInfo(CCorpus* c, tagSRVINFO* info) {
  info->version = c->GetVersion();
  std::memset(info->replicaId, 0, sizeof info->replicaId);
  std::memset(info->familyId, 0, sizeof info->familyId);
  std::memset(info->path, 0, sizeof info->path);
  std::memset(info->masterPath, 0, sizeof info->masterPath);
  std::memset(info->revisionDate, 0, sizeof info->revisionDate);
  std::memset(info->languageModule, 0, sizeof info->languageModule);
  c->GetDefaultPartition(&info->defaultPartition);
  if (CPageFileView* view = MainView(c)) {
    uint32_t id[2];
    view->GetReplicaID(id);
    PutId(info->replicaId, id);
    view->GetCorpusFamilyID(id);
    PutId(info->familyId, id);
    CopyCut(info->path, sizeof info->path, view->GetPath());
    if (view->IsReplica()) {
      char master[512] = {};
      if (view->GetShadowInfo(nullptr, nullptr, master, nullptr)) {
        master[sizeof master - 1] = '\0';
        CopyCut(info->masterPath, sizeof info->masterPath, master);
      }
    }
  }
  CTransactionRegistry(c->GetChangesTransaction())
      .RegistryStringRetrieve(g_szRevisionDate, info->revisionDate, sizeof info->revisionDate, 1);
  info->revisionDate[sizeof info->revisionDate - 1] = '\0';
  info->writable = c->CanWrite() ? 1 : 0;
  info->reconcileNeeded = c->GetReconcileNeeded() ? 1 : 0;
  info->reserved1 = 0;
  info->fullAccess = c->HasFullAccess() ? 1 : 0;
  info->reserved2 = 0;
  info->codePage = 0;
  if (LanguageInfo* language = c->GetLanguageInfo()) {
    CopyCut(info->languageModule, sizeof info->languageModule,
            language->GetModule().GetPath());
    info->codePage = language->GetModuleValue2();
  }
  info->locale = c->GetLocale();
}

// The create options as the corpus was made: false (with the error in the
// buffer) when its text field is missing.
bool FillCreateOptions(CCorpus* c, tagCRPCREATEOPTIONSA* out, char* errorBuffer) {
  out->size = sizeof *out;
  // The link text fills its 128 characters; its terminator is the byte
  // after them.
  char link[sizeof out->parentLinkId + 1] = {};
  CTransactionRegistry(c->GetChangesTransaction())
      .RegistryStringRetrieve(kParentLinkName, link, sizeof link, 1);
  std::memcpy(out->parentLinkId, link, sizeof out->parentLinkId);
  out->reserved2[0] = '\0';
  out->flags = 0;

  CACurrentCorpusItems current(c->GetItems());
  CBField text(c->GetChangesTransaction());
  text.m_id = *c->GetTextID();
  if (!text.RetrieveFast(c->GetItems(), 0)) {
    char word[128];
    TryGetLanguageResourceString(kMsgWordField, word, sizeof word);
    CException::SetErrorString(errorBuffer, 5, false, kPlaceGetOptionsText, kMsgNoSuchName,
                               static_cast<const char*>(word), kTextFieldName);
    return false;
  }
  if (text.m_options & kTextAttribute16) out->flags |= SRV_CREATE_TEXTFLAG16;
  if (text.m_options & kTextAttribute32) out->flags |= SRV_CREATE_TEXTFLAG32;
  if (c->IndexHeadings()) out->flags |= SRV_CREATE_HEADINGS;
  out->reserved = 0;
  uint32_t compression = 1;
  if (!RegistryNumberDownChain(c->GetChangesTransaction(), kCompressionName, &compression) ||
      (compression != 0 && compression != 2)) {
    compression = 1;
  }
  out->compression = static_cast<uint16_t>(compression);
  out->encryption = 0;
  if (CPageFileView* view = MainView(c)) {
    unsigned char info[kPfInfoSize];
    view->PageFile::getInfo(info);
    CRP_CIPHER cipher;
    cipher.Load(info + kPfCipherInInfo);
    const uint16_t kind = cipher.flags & (kCrpCipherProtected | kCrpCipherEnciphered);
    out->encryption = kind == kCrpCipherProtected ? 1
                      : kind == (kCrpCipherProtected | kCrpCipherEnciphered) ? 2
                                                                              : 0;
  }
  // The pass phrase is never given back.
  std::memset(out->passPhrase, 0, sizeof out->passPhrase);
  return true;
}

void FillOpenOptions(CCorpus* c, tagCRPOPENOPTIONSA* out) {
  out->size = sizeof *out;
  std::memset(out->passPhrase, 0, sizeof out->passPhrase);
  out->masterLevels = c->GetMasterLevels();
  out->keepAccess = c->IsAccessFixed() ? 1 : 0;
  switch (c->GetAccess()) {
    case kAccessShared:
    case kAccessSharedOther:
      out->access = SRV_OPEN_WRITE;
      break;
    case kAccessExclusive:
    case kAccessCreating:
      out->access = SRV_OPEN_EXCLUSIVE;
      break;
    default:
      out->access = 1;
      break;
  }
}

// The mask without its extension: cut at its last '.', looked for from its
// end back to its second character.
void MaskBase(const char* mask, char* base) {
  size_t n = std::strlen(mask);
  for (size_t i = n; i-- > 1;) {
    if (mask[i] == '.') {
      n = i;
      break;
    }
  }
  std::memcpy(base, mask, n);
  base[n] = '\0';
}

}  // namespace

SRV_EXPORT uint16_t SRV_GETINFO(SRVCRP* corpus, tagSRVINFO* info, uint32_t* revisionOut,
                                char* errorBuffer) {
  plat::EntryGuard guard;
  return HandleFrame<CorpusHandle>(
      corpus, HandleKind::kCorpus, errorBuffer, kFrameDefault,
      [&](CorpusHandle* handle) {
        CCorpus* c = handle->GetSub();
        if (info) FillInfo(c, info);
        c->GetRevision(revisionOut);
      },
      FlushCorpus);
}

SRV_EXPORT uint16_t SRV_SETINFO(SRVCRP* corpus, const tagCRPID* partition, uint32_t* revisionOut,
                                char* errorBuffer) {
  plat::EntryGuard guard;
  return HandleFrame<CorpusHandle>(
      corpus, HandleKind::kCorpus, errorBuffer, kFrameDefault,
      [&](CorpusHandle* handle) {
        CCorpus* c = handle->GetSub();
        c->PrepareWriteOperation();
        CASubTransaction level(c->GetChangesTransaction());
        c->SetDefaultPartition(partition);
        c->GetRevision(revisionOut);
        level.Commit();
      },
      FlushCorpus);
}

SRV_EXPORT uint16_t SRV_GETOPTIONS(SRVCRP* corpus, tagCRPCREATEOPTIONSA* createOut,
                                   tagCRPOPENOPTIONSA* openOut, uint32_t* revisionOut,
                                   char* errorBuffer) {
  plat::EntryGuard guard;
  uint16_t answer = 0;
  const uint16_t code = HandleFrame<CorpusHandle>(
      corpus, HandleKind::kCorpus, errorBuffer, kFrameDefault,
      [&](CorpusHandle* handle) {
        CCorpus* c = handle->GetSub();
        answer = 0;
        // Filled in place: the bytes the record does not describe stay as
        // the caller left them.
        tagCRPCREATEOPTIONSA unused;
        if (!FillCreateOptions(c, createOut ? createOut : &unused, errorBuffer)) {
          answer = 5;
          return;
        }
        if (openOut) FillOpenOptions(c, openOut);
        c->GetRevision(revisionOut);
      },
      FlushCorpus);
  return code ? code : answer;
}

SRV_EXPORT uint16_t SRV_GETCONTROLFILEPATHS(SRVCRP* corpus, char* controlBase, char* lockBase,
                                            uint32_t* revisionOut, char* errorBuffer) {
  plat::EntryGuard guard;
  return HandleFrame<CorpusHandle>(
      corpus, HandleKind::kCorpus, errorBuffer, kFrameDefault,
      [&](CorpusHandle* handle) {
        CCorpus* c = handle->GetSub();
        char lock[SRV_CONTROLMASK_SIZE + 1], control[SRV_CONTROLMASK_SIZE + 1];
        c->GetControlFileMasks(lock, control);
        if (controlBase) MaskBase(control, controlBase);
        if (lockBase) MaskBase(lock, lockBase);
        c->GetRevision(revisionOut);
      },
      FlushCorpus);
}

SRV_EXPORT uint16_t SRV_SETCONTROLFILEPATHS(SRVCRP* corpus, const char* controlBase,
                                            const char* lockBase, uint32_t* revisionOut,
                                            char* errorBuffer) {
  plat::EntryGuard guard;
  return HandleFrame<CorpusHandle>(
      corpus, HandleKind::kCorpus, errorBuffer, kFrameDefault,
      [&](CorpusHandle* handle) {
        CCorpus* c = handle->GetSub();
        // Room for a base too long to be a mask, so that it is refused as
        // the caller gave it rather than cut.
        std::string control = std::string(controlBase ? controlBase : "") + kControlExtension;
        std::string lock = std::string(lockBase ? lockBase : "") + kLockExtension;
        c->SetControlFileMasks(lock.c_str(), control.c_str());
        c->GetRevision(revisionOut);
      },
      FlushCorpus);
}

SRV_EXPORT uint16_t SRV_GETFILEVERSION(uint32_t, const char* path, char* errorBuffer) {
  plat::EntryGuard guard;
  if (!frame_detail::TaskReady()) return 11;
  const uint16_t code = RunFrame(
      errorBuffer, kFrameGuard, [&] { PageFile::VerifyIsCorpus(WithoutLocator(path)); }, [] {});
  return code ? code : SRV_VERSION_4;
}
