// The corpus entry points: opening, creating (new, shadow, copy), closing
// and destroying a corpus. Opening and creating build the corpus on a heap
// of its own behind a new corpus handle, which the session lists only once
// the corpus stands; a failure deletes both.
#include <climits>
#include <cstdlib>
#include <cstring>
#include <memory>

#include "absrv4sb.h"
#include "platform/file.h"
#include "platform/task.h"
#include "server4/query/corpusqueries.h"
#include "server4/service/corpus.h"
#include "server4/service/frame.h"
#include "server4/service/session.h"
#include "server4/storage/page/pagefile.h"

#define SRV_EXPORT extern "C" __attribute__((visibility("default")))

namespace {

void NoFlush(void*) {}

// A path may start with a server locator in angle brackets: it is skipped.
const char* SkipLocator(const char* path) {
  if (path == nullptr) return "";
  if (*path != '<') return path;
  const char* end = std::strchr(path, '>');
  return end ? end + 1 : path;
}

// A corpus under construction and its handle: both deleted unless released.
class CANewCorpus {
 public:
  CANewCorpus(SessionHandle* session, uintptr_t clientParameter) : m_session(session) {
    tagHEAP* heap = HpCreate(0, 0);
    if (!heap) CException::Throw(1, false, kPlaceCorpusOpenMemory, kMsgOutOfMemory);
    m_corpus = new CCorpus(session->GetObject(), heap, clientParameter);
    if (!m_corpus) {
      HpDestroy(heap);
      CException::Throw(1, false, kPlaceCorpusOpenMemory, kMsgOutOfMemory);
    }
    // The corpus evaluates its security query and heading paths through the
    // query layer.
    m_corpus->SetQueryLayer(&QueryLayer());
    m_handle = new CorpusHandle(*session, m_corpus);
    if (!m_handle || !CHandleTable::Register(m_handle, HandleKind::kCorpus)) {
      delete m_handle;
      m_handle = nullptr;
      delete m_corpus;
      m_corpus = nullptr;
      CException::Throw(1, false, kPlaceCorpusOpenMemory, kMsgOutOfMemory);
    }
    // Items the corpus makes while it is built bind to it.
    frame_detail::SetCurrentContext(m_handle);
  }
  ~CANewCorpus() {
    if (!m_handle) return;
    CHandleTable::Unregister(m_handle);
    frame_detail::SetCurrentContext(m_session);
    try {
      delete m_corpus;
    } catch (...) {
      // What could not be closed goes with the failed open.
    }
    delete m_handle;
  }
  CANewCorpus(const CANewCorpus&) = delete;
  CANewCorpus& operator=(const CANewCorpus&) = delete;

  CCorpus* Corpus() const { return m_corpus; }
  // Lists the handle in the session; the scope lets go of both.
  CorpusHandle* Release() {
    CHandleTable::Unregister(m_handle);
    if (!m_session->GetObject()->AddCorpus(m_handle)) {
      CHandleTable::Register(m_handle, HandleKind::kCorpus);
      CException::Throw(1, false, kPlaceCorpusOpenMemory, kMsgOutOfMemory);
    }
    CorpusHandle* handle = m_handle;
    m_handle = nullptr;
    m_corpus = nullptr;
    return handle;
  }

 private:
  SessionHandle* m_session;
  CCorpus* m_corpus = nullptr;
  CorpusHandle* m_handle = nullptr;
};

// The path as the file system names it, when it can be resolved.
std::string CanonicalPath(const char* path) {
  char resolved[PATH_MAX];
  if (::realpath(path, resolved)) return resolved;
  return path;
}

}  // namespace

SRV_EXPORT uint16_t SRV_OPENCORPUS(SRVSESSION* session, const char* path,
                                   const tagCRPOPENOPTIONSA* options, uintptr_t clientParameter,
                                   SRV_LOCATEMASTERPROC callback, intptr_t callbackData,
                                   uint32_t* rightsOut, SRVCRP** handleOut, uint32_t* revisionOut,
                                   char* errorBuffer) {
  plat::EntryGuard guard;
  if (handleOut) *handleOut = nullptr;
  return HandleFrame<SessionHandle>(
      session, HandleKind::kSession, errorBuffer, kFrameDefault,
      [&](SessionHandle* handle) {
        const char* file = SkipLocator(path);
        CANewCorpus made(handle, clientParameter);
        made.Corpus()->Open(file, options, callback, callbackData);
        made.Corpus()->GetRevision(revisionOut);
        if (rightsOut) *rightsOut = made.Corpus()->GetRights();
        CorpusHandle* opened = made.Release();
        if (handleOut) *handleOut = reinterpret_cast<SRVCRP*>(opened);
      },
      NoFlush);
}

SRV_EXPORT uint16_t SRV_CREATECORPUS(SRVSESSION* session, const char* path, SRVCRP* source,
                                     const tagCRPCREATEOPTIONSA* options, uintptr_t clientParameter,
                                     uint32_t* rightsOut, SRVCRP** handleOut, uint32_t* revisionOut,
                                     char* errorBuffer) {
  plat::EntryGuard guard;
  if (handleOut) *handleOut = nullptr;
  if (source != nullptr && !CHandleTable::IsLive(source, HandleKind::kCorpus)) {
    return CException::SetErrorString(errorBuffer, 1, false, kPlaceHandleCheck, kMsgInvalidHandle);
  }
  return HandleFrame<SessionHandle>(
      session, HandleKind::kSession, errorBuffer, kFrameDefault,
      [&](SessionHandle* handle) {
        CCorpus* from = source ? reinterpret_cast<CorpusHandle*>(source)->GetSub() : nullptr;
        const uint32_t flags =
            options ? options->flags : SRV_CREATE_TEXTFLAG16 | SRV_CREATE_HEADINGS;
        if (from && (flags & SRV_CREATE_COPY) && !from->HasFullAccess()) {
          CException::Throw(1, false, kPlaceCreateNoFullAccess, kMsgNoFullAccess);
        }
        const char* file = SkipLocator(path);
        CANewCorpus made(handle, clientParameter);
        made.Corpus()->Create(file, from, options);
        made.Corpus()->GetRevision(revisionOut);
        if (rightsOut) *rightsOut = made.Corpus()->GetRights();
        const char* query = static_cast<const char*>(made.Corpus()->GetSessionRights().name);
        if (query && *query) made.Corpus()->SetSecuritySet(query);
        CorpusHandle* created = made.Release();
        if (handleOut) *handleOut = reinterpret_cast<SRVCRP*>(created);
      },
      NoFlush);
}

SRV_EXPORT void SRV_CLOSECORPUS(SRVCRP* corpus) {
  plat::EntryGuard guard;
  if (!frame_detail::TaskReady() || !CHandleTable::IsLive(corpus, HandleKind::kCorpus)) return;
  // Closing while a query calls back would pull the corpus from under it:
  // the call is ignored then.
  if (frame_detail::InQuery()) return;
  frame_detail::SetCurrentContext(corpus);
  auto* handle = reinterpret_cast<CorpusHandle*>(corpus);
  handle->GetObject()->RemoveCorpus(handle);
  try {
    delete handle->GetSub();
  } catch (...) {
    // Nothing may leave this entry point.
  }
  frame_detail::SetCurrentContext(nullptr);
  delete handle;
}

// Kept out of the export table (ABSRV4SB.map): the client parameter the
// corpus was opened or created with, for code of this library. The handle is
// made current; a handle that is not live gives 0.
extern "C" uintptr_t SRV_GETCLIENTPARAM(SRVCRP* corpus) {
  plat::EntryGuard guard;
  if (!frame_detail::TaskReady() || !CHandleTable::IsLive(corpus, HandleKind::kCorpus)) return 0;
  frame_detail::SetCurrentContext(corpus);
  return reinterpret_cast<CorpusHandle*>(corpus)->GetSub()->GetClientParam();
}

SRV_EXPORT uint16_t SRV_DESTROYCORPUS(SRVSESSION* session, const char* path, char* errorBuffer) {
  plat::EntryGuard guard;
  uint16_t result = 0;
  const uint16_t code = HandleFrame<SessionHandle>(
      session, HandleKind::kSession, errorBuffer, kFrameDefault,
      [&](SessionHandle* handle) {
        const char* file = SkipLocator(path);
        const std::string canonical = CanonicalPath(file);
        for (TDListIterator<CorpusHandle> it(handle->GetObject()->GetCorpusList()); it.Current();
             ++it) {
          if (std::strcmp(it.Current()->GetSub()->GetUCL(), file) == 0 ||
              CanonicalPath(it.Current()->GetSub()->GetUCL()) == canonical) {
            CException::Throw(1, false, kPlaceDestroyOpen, kMsgOpenInSession, file);
          }
        }
        // Only a corpus file is deleted, and only while nobody, in this
        // process or another, has it open: the file is held alone meanwhile.
        PageFile::VerifyIsCorpus(file);
        int fd = -1;
        const int error =
            plat::OpenFile(file, plat::FileAccess::kReadWrite, plat::FileShare::kExclusive,
                           plat::FileCreate::kOpenExisting, false, &fd);
        if (error == plat::kSharingViolation) {
          CException::Throw(1, false, kPlaceDestroyOpen, kMsgOpenInSession, file);
        }
        if (error != 0) {
          errno = error;
          result = CException::SetErrorString(errorBuffer, 1, true, kPlaceDestroyDelete,
                                              kMsgCannotDelete, file);
          return;
        }
        const bool removed = plat::RemoveFile(file);
        const int removeError = errno;
        plat::CloseFile(fd);
        if (!removed) {
          errno = removeError;
          result = CException::SetErrorString(errorBuffer, 1, true, kPlaceDestroyDelete,
                                              kMsgCannotDelete, file);
        }
      },
      NoFlush);
  return code != 0 ? code : result;
}
