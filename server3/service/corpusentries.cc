// The entry points of open corpora: opening, closing, refreshing and
// destroying a corpus, its options, the entries that do nothing, and the
// record entries that read. Every exported function holds the library's
// entry lock and lets no exception out; the write entries refuse (see
// refusals.cc).
#include <cerrno>
#include <cstring>
#include <new>

#include "absrv3sb.h"
#include "platform/file.h"
#include "platform/task.h"
#include "server3/service/binder.h"
#include "server3/service/corpus.h"
#include "server3/service/page.h"
#include "server3/service/serviceerrors.h"
#include "server3/service/session.h"
#include "server3/storage/pagefilemanager.h"
#include "shared/exception.h"
#include "shared/srvsystem.h"

#define SRV_EXPORT extern "C" __attribute__((visibility("default")))

namespace v3 {
namespace {

// These sizes are the number of bytes SRV_GETOPTIONS clears and also the value it stores at the
// start of each block, so the caller's buffers must be at least this large.
constexpr uint16_t kCreateOptionsSize = 1678;
constexpr uint16_t kOpenOptionsSize = 1034;

// The path that follows a locator prefix "<...>".
const char* WithoutLocator(const char* path) {
  // "<x>a.crp" gives "a.crp". A path that does not begin with '<', or has no '>' after it, comes
  // back whole, and null stays null for the caller to handle.
  if (path && path[0] == '<') {
    if (const char* end = std::strchr(path, '>')) return end + 1;
  }
  return path;
}

// Raises unless no live user is registered in the corpus file at `path`.
void CheckNobodyUses(const char* path) {
  PageFile::VerifyIsCorpus(path);
  char application[64];
  ApplicationName(application, sizeof application);
  PageFileManager file;
  uint16_t kind = 0;
  file.Construct(path, kOpenRead, &kind, nullptr, nullptr, application, nullptr, 0, 0, 0, 16);
  const uint16_t registered = file.countConnections(false, 0);
  const uint16_t dead = file.countConnections(true, 0);
  // Only the difference counts: three registered with two dead leaves one live user and raises,
  // while two and two passes.
  if (registered > dead) CException::Throw(1, false, kPlaceDestroyInUse, kMsgCorpusInUse, path);
}

}  // namespace
}  // namespace v3

using namespace v3;

// The options argument is ignored. The three results are written only after the corpus is open and
// listed, so a failed open leaves access and revision as the caller had them and, once the try
// block is entered, out null.
SRV_EXPORT uint16_t SRV_OPENCORPUS(HSRV3SESSION handle, const char* path, const void* /*options*/,
                                   uint32_t clientParameter, SRV3_MASTERPROC callback,
                                   int32_t context, uint32_t* access, HSRV3CORPUS* out,
                                   uint32_t* revision, char* errorBuffer) {
  plat::EntryGuard guard;
  if (errorBuffer) errorBuffer[0] = 0;
  CCorpus* corpus = nullptr;
  CSession* session = nullptr;
  try {
    if (out) *out = nullptr;
    NotInQuery();
    session = LiveSession(handle);
    // The check must come before the path is handed on, because WithoutLocator passes null
    // through.
    if (!path) CException::Throw(1, false, kPlaceOpenCorpus, kMsgNoCorpusFile, "");
    corpus = new CCorpus(session, WithoutLocator(path), clientParameter);
    if (!corpus) CException::Throw(1, false, kPlaceSessionMemory, kMsgOutOfMemory);
    uint32_t flags = 0;
    uint32_t current = 0;
    corpus->Open(callback, context, &flags, &current);
    // The corpus enters the session's list and the live list only after Open has returned, so no
    // handle to a half-opened corpus is ever found there.
    session->AddCorpus(corpus);
    AddLiveCorpus(corpus);
    if (access) *access = flags;
    if (revision) *revision = current;
    if (out) *out = reinterpret_cast<HSRV3CORPUS>(corpus);
    return 0;
  } catch (const CException& e) {
    // A failure can come at any step, so the session may be null and the corpus null or not yet
    // listed. The corpus leaves both lists before it is deleted, otherwise they would keep a
    // pointer to freed memory.
    if (session) session->RemoveCorpus(corpus);
    RemoveLiveCorpus(corpus);
    delete corpus;
    return SrvMgr_Error(e, errorBuffer);
  } catch (...) {
    if (session) session->RemoveCorpus(corpus);
    RemoveLiveCorpus(corpus);
    delete corpus;
    return Outside(errorBuffer);
  }
}

// There is no error result: an unknown handle returns quietly, and when something raises before
// the removal the corpus stays open without a sign to the caller.
SRV_EXPORT void SRV_CLOSECORPUS(HSRV3CORPUS handle) {
  plat::EntryGuard guard;
  try {
    NotInQuery();
    if (!IsLiveCorpus(handle)) return;
    CCorpus* corpus = reinterpret_cast<CCorpus*>(handle);
    // The session is reached through the corpus, so this must come before the delete.
    corpus->Session()->RemoveCorpus(corpus);
    RemoveLiveCorpus(corpus);
    delete corpus;
  } catch (...) {
  }
}

// The checks run from near to far: the session's own open corpora, then live users registered in
// the file, and only then the delete. A corpus open in this session therefore gets its own
// message.
SRV_EXPORT uint16_t SRV_DESTROYCORPUS(HSRV3SESSION handle, const char* path, char* errorBuffer) {
  plat::EntryGuard guard;
  if (errorBuffer) errorBuffer[0] = 0;
  try {
    NotInQuery();
    CSession* session = LiveSession(handle);
    if (!path) CException::Throw(1, false, kPlaceDestroyOpen, kMsgNoCorpusFile, "");
    // The cut is made after the first '>' wherever it stands, without asking for a leading '<' as
    // WithoutLocator does.
    const char* end = std::strchr(path, '>');
    const char* file = end ? end + 1 : path;
    if (session->CorpusIsOpen(file))
      CException::Throw(1, false, kPlaceDestroyOpen, kMsgCorpusOpenInSession, path);
    // Only a corpus file goes, and only while nobody uses it.
    CheckNobodyUses(file);
    // The page file object that CheckNobodyUses opened was local to that call and is gone by now.
    // A failed delete writes its message straight into the buffer and returns, without passing
    // through the handlers below.
    if (!plat::RemoveFile(file)) {
      return CException::SetErrorString(errorBuffer, 1, true, kPlaceDestroyDelete, kMsgCannotDelete,
                                        file);
    }
    return 0;
  } catch (const CException& e) {
    return SrvMgr_Error(e, errorBuffer);
  } catch (...) {
    return Outside(errorBuffer);
  }
}

SRV_EXPORT uint16_t SRV_REFRESHCORPUS(HSRV3CORPUS handle, uint32_t* revision, char* errorBuffer) {
  plat::EntryGuard guard;
  if (errorBuffer) errorBuffer[0] = 0;
  try {
    NotInQuery();
    LiveCorpus(handle)->Refresh(revision);
    return 0;
  } catch (const CException& e) {
    return SrvMgr_Error(e, errorBuffer);
  } catch (...) {
    return Outside(errorBuffer);
  }
}

// Not exported: the client parameter given at open.
extern "C" uint32_t SRV_GETCLIENTPARAM(HSRV3CORPUS handle) {
  plat::EntryGuard guard;
  // An unknown handle answers 0, which a caller cannot tell from a client parameter that is 0.
  return IsLiveCorpus(handle) ? reinterpret_cast<CCorpus*>(handle)->ClientParameter() : 0;
}

// Either block may be null and is then skipped, but the corpus handle must be live even when both
// are. NotInQuery is not called here, unlike in the opening and closing entries.
SRV_EXPORT uint16_t SRV_GETOPTIONS(HSRV3CORPUS handle, void* createOptions, void* openOptions,
                                   uint32_t* revision, char* errorBuffer) {
  plat::EntryGuard guard;
  if (errorBuffer) errorBuffer[0] = 0;
  try {
    CCorpus* corpus = LiveCorpus(handle);
    // Apart from its size at the start, the whole block stays zero: no creation setting is
    // reported.
    if (auto* create = static_cast<uint8_t*>(createOptions)) {
      std::memset(create, 0, kCreateOptionsSize);
      EncodeFixed16(create, kCreateOptionsSize);
    }
    if (auto* open = static_cast<uint8_t*>(openOptions)) {
      std::memset(open, 0, kOpenOptionsSize);
      EncodeFixed16(open, kOpenOptionsSize);
      EncodeFixed16(open + 6, 1);
      EncodeFixed16(open + 8, 1);
      if (corpus->IsShadow()) open[2] = 1;
    }
    uint32_t current = 0;
    // The revision goes through a local, so the caller may pass null for it.
    corpus->GetRevision(&current);
    if (revision) *revision = current;
    return 0;
  } catch (const CException& e) {
    return SrvMgr_Error(e, errorBuffer);
  } catch (...) {
    return Outside(errorBuffer);
  }
}

// The answer is 1 whatever the handle; like the other empty entries here it touches no shared
// state and takes no guard.
SRV_EXPORT uint16_t SRV_VALIDATE(HSRV3CORPUS) { return 1; }
SRV_EXPORT void SRV_DUMP(HSRV3CORPUS) {}
SRV_EXPORT void SRV_DUMPCRP(void) {}
// Success is reported, but the revision the caller passed in is left unwritten.
SRV_EXPORT uint16_t SRV_LOGRECORD(HSRV3CORPUS, uint32_t, const tagCRPID*, uint32_t*,
                                  char* errorBuffer) {
  if (errorBuffer) errorBuffer[0] = 0;
  return 0;
}
SRV_EXPORT uint16_t SRV_LOGPAGERECORDS(HSRV3PAGE, uint32_t, uint32_t, uint32_t*,
                                       char* errorBuffer) {
  if (errorBuffer) errorBuffer[0] = 0;
  return 0;
}

// The corpus is the one of the page's binder.
SRV_EXPORT uint16_t SRV_GETRECORDVERSION(HSRV3PAGE page, const tagCRPID* record, uint32_t* version,
                                         uint32_t* revision, char* errorBuffer) {
  plat::EntryGuard guard;
  if (errorBuffer) errorBuffer[0] = 0;
  try {
    NotInQuery();
    CBinder* binder = LivePage(page)->Binder();
    // A page without a binder has no corpus to ask, so it is reported as a bad handle.
    if (!binder) CException::Throw(1, false, kPlaceBadPage, kMsgBadHandle);
    binder->Corpus()->GetRecordVersion(record, version, revision);
    return 0;
  } catch (const CException& e) {
    return SrvMgr_Error(e, errorBuffer);
  } catch (...) {
    return Outside(errorBuffer);
  }
}

SRV_EXPORT void SRV_CLOSERECORD(void*, const tagCRPID*, tagCRPID*) {}
