// The session entry points: sessions are made and destroyed here, and the
// language modules installed are listed. Every handle is checked against the
// live handles before it is used.
#include <cstring>

#include "absrv4sb.h"
#include "platform/task.h"
#include "server4/objects/languageinfo.h"
#include "server4/objects/objecterrors.h"
#include "server4/service/frame.h"
#include "server4/service/session.h"

// Calls that work on an existing session run through HandleFrame, which is given the expected
// handle kind, the caller's error buffer, the work and a flush step. Creating, destroying and
// validating a session use the handle table directly. What the caller holds is a SessionHandle
// registered in that table; the CSession behind it is a separate object, and both must be deleted.
#define SRV_EXPORT extern "C" __attribute__((visibility("default")))

namespace {

// Fills HandleFrame's flush step for session calls, which have nothing to flush.
void NoFlush(void*) {}

// A module id names one value under the modules' key: one with a path
// separator would reach another key, so it is no module.
bool IsPlainModuleID(const char* id) {
  // The null test must come first, since strpbrk needs a string: "ENU" passes, while "a/b", "a\b"
  // and "" do not.
  return id != nullptr && *id != 0 && std::strpbrk(id, "\\/") == nullptr;
}

}  // namespace

SRV_EXPORT uint16_t SRV_CREATESESSION(uint32_t, SRV_SESSIONPROC callback, uint32_t parameter,
                                      SRVSESSION** session, char* errorBuffer) {
  plat::EntryGuard guard;
  // Without a place to put the handle the caller could never destroy the session, so this fails
  // before anything is made.
  if (session == nullptr) {
    return CException::SetErrorString(errorBuffer, 1, false, kPlaceSessionMemory,
                                      kMsgInvalidHandle);
  }
  *session = nullptr;
  // Code 11 leaves the error buffer unwritten; the caller's handle is already null.
  if (!frame_detail::TaskReady()) return 11;
  CSession* made = new CSession;
  SessionHandle* handle = made ? new SessionHandle(made, CTaskContext::GetTaskLocalStorage(plat::CurrentTask()))
                               : nullptr;
  // On failure here the session has not been through Construct, and deleting a null handle is
  // harmless.
  if (handle == nullptr || !CHandleTable::Register(handle, HandleKind::kSession)) {
    delete handle;
    delete made;
    return CException::SetErrorString(errorBuffer, 1, false, kPlaceSessionMemory,
                                      kMsgOutOfMemory);
  }
  made->Construct(reinterpret_cast<SESSIONCALLBACK>(callback), parameter);
  frame_detail::SetCurrentContext(handle);
  *session = reinterpret_cast<SRVSESSION*>(handle);
  return 0;
}

SRV_EXPORT void SRV_DESTROYSESSION(SRVSESSION* session) {
  plat::EntryGuard guard;
  if (!frame_detail::TaskReady() || !CHandleTable::IsLive(session, HandleKind::kSession)) return;
  frame_detail::SetCurrentContext(session);
  auto* handle = reinterpret_cast<SessionHandle*>(session);
  // Unregistering comes first, so the handle no longer counts as live while its session is torn
  // down.
  CHandleTable::Unregister(handle);
  try {
    delete handle->GetObject();
  } catch (...) {
    // Nothing may leave this entry point; what could not be closed is lost
    // with the session.
  }
  // Outside the try block, so the handle is freed even when deleting the session throws.
  delete handle;
}

SRV_EXPORT uint16_t SRV_ENUMCORPUSESONVOLUME(SRVSESSION* session, const char* path,
                                             SRV_CORPUSENUMPROC callback, intptr_t data,
                                             char* errorBuffer) {
  plat::EntryGuard guard;
  return HandleFrame<SessionHandle>(
      session, HandleKind::kSession, errorBuffer, kFrameCurrent,
      [&](SessionHandle* handle) {
        handle->GetObject()->EnumerateCorpusesOnVolume(
            path, reinterpret_cast<CORPUSENUMPROC>(callback), data);
      },
      NoFlush);
}

SRV_EXPORT uint16_t SRV_ENUMLANGUAGEMODULES(SRVSESSION* session, SRV_LANGENUMPROC callback,
                                            intptr_t data, char* errorBuffer) {
  plat::EntryGuard guard;
  return HandleFrame<SessionHandle>(
      session, HandleKind::kSession, errorBuffer, 0,
      [&](SessionHandle*) { LanguageInfo::EnumerateLanguageModules(callback, data); }, NoFlush);
}

SRV_EXPORT uint16_t SRV_GETLANGUAGEMODULEINFO(SRVSESSION* session, const char* id, char* library,
                                              uint32_t* value1, uint16_t* value2,
                                              char* errorBuffer) {
  plat::EntryGuard guard;
  return HandleFrame<SessionHandle>(
      session, HandleKind::kSession, errorBuffer, kFrameCurrent,
      [&](SessionHandle*) {
        uint32_t v1 = 0;
        uint16_t v2 = 0;
        // The library buffer is filled directly and must hold SRV_ERRORBUFFER_SIZE bytes. The two
        // values go through locals, so a failed lookup leaves the caller's untouched, and either
        // pointer may be null.
        if (!IsPlainModuleID(id) ||
            !LanguageInfo::GetModuleInfoByID(id, library, SRV_ERRORBUFFER_SIZE, &v1, &v2)) {
          CException::Throw(1, false, kPlaceModuleID, kMsgNoLanguageModule, id ? id : "");
        }
        if (value1) *value1 = v1;
        if (value2) *value2 = v2;
      },
      NoFlush);
}

// The result is a truth value, 1 for a live session, unlike the other calls here, where 0 means
// success.
SRV_EXPORT uint16_t SRV_VALIDATESESSION(SRVSESSION* session) {
  plat::EntryGuard guard;
  return CHandleTable::IsLive(session, HandleKind::kSession) ? 1 : 0;
}

SRV_EXPORT void SRV_DUMPSESSION(SRVSESSION*) {}
