/*
 * Keeps the registers of live sessions and corpora, and closes a session together with what it
 * owns. A handle is the object's address, so an entry point looks it up in g_sessions or g_corpora
 * before using it as a pointer. StartSessions must have made both sets first; without them lookups
 * find nothing and additions are dropped. Failures are raised as CException for the entry points
 * to catch, while Outside supplies the code for other exceptions.
 */
#include "server3/service/session.h"

#include <algorithm>
#include <cstring>
#include <new>
#include <set>
#include <vector>

#include "server3/service/corpus.h"
#include "server3/service/serviceerrors.h"
#include "shared/context.h"
#include "shared/exception.h"
#include "shared/file.h"
#include "shared/options.h"
#include "shared/srvsystem.h"

namespace v3 {

namespace {

const char kServerKey[] = "Software\\Arbor\\3\\Server";

// The sets do not own their objects; EndSessions deletes the sets alone.
std::set<const CSession*>* g_sessions = nullptr;
std::set<const CCorpus*>* g_corpora = nullptr;

void StartSessions(tagCONTEXT*) {
  g_sessions = new (std::nothrow) std::set<const CSession*>;
  g_corpora = new (std::nothrow) std::set<const CCorpus*>;
  if (!g_sessions || !g_corpora) CException::Throw(1, false, kPlaceSessionMemory, kMsgOutOfMemory);
}
void EndSessions(tagCONTEXT*) {
  delete g_sessions;
  delete g_corpora;
  g_sessions = nullptr;
  g_corpora = nullptr;
}
TContextSwitch<CGlobalContext> s_sessionSwitch ARBOR_CONTEXT_INIT(nullptr, StartSessions,
                                                                  EndSessions);

// Falls back to the shipped value when the option cannot be read or is empty. The size must be at
// least 1; with a size of 4, "Guest" is cut to "Gue" and its terminator.
void Setting(const char* option, const char* shipped, char* out, size_t size) {
  uint32_t n = static_cast<uint32_t>(size);
  if (!ReadOption(3, kServerKey, option, out, &n) || !*out) {
    std::strncpy(out, shipped, size - 1);
    out[size - 1] = 0;
  }
}

}  // namespace

void BuiltinUserName(char* out, size_t size) { Setting("UserName", "Guest", out, size); }
void ApplicationName(char* out, size_t size) { Setting("ApplicationName", "Lectern", out, size); }

CSession::~CSession() {
  // The session's corpora close with it, then its login.
  while (!m_corpora.empty()) {
    // The corpus leaves the session's list and the live set before it is deleted, so neither still
    // names it while its destructor runs.
    CCorpus* corpus = m_corpora.front();
    m_corpora.erase(m_corpora.begin());
    RemoveLiveCorpus(corpus);
    delete corpus;
  }
  // The handle is null when the session was deleted before a login succeeded, and then there is
  // nothing to log out.
  if (m_engine) AESERVERLOGOUT(m_engine);
  if (g_sessions) g_sessions->erase(this);
}

// Takes the corpus out of the list only; deleting it and removing it from the live set are left to
// the caller.
bool CSession::RemoveCorpus(CCorpus* corpus) {
  auto it = std::find(m_corpora.begin(), m_corpora.end(), corpus);
  if (it == m_corpora.end()) return false;
  m_corpora.erase(it);
  return true;
}

bool CSession::HasCorpus(const CCorpus* corpus) const {
  return std::find(m_corpora.begin(), m_corpora.end(), corpus) != m_corpora.end();
}

bool CSession::CorpusIsOpen(const char* path) const {
  for (const CCorpus* c : m_corpora) {
    if (c->Path() == path) return true;
  }
  return false;
}

void CSession::EnumerateCorpusesOnVolume(const char* path, SRV3_VOLUMEPROC callback,
                                         uint32_t context) {
  if (!callback || !path) return;
  struct Probe {
    const char* path;
    bool onVolume;
  };
  // Matches are gathered first, so no callback runs while m_corpora is being walked. One file on
  // the volume is enough, and a corpus with several such files is still reported once.
  std::vector<CCorpus*> found;
  for (CCorpus* c : m_corpora) {
    Probe probe{path, false};
    c->EnumFilesUsed(
        [](void* data, const char* file) {
          auto* p = static_cast<Probe*>(data);
          if (*file && CFile::IsOnSameVolume(file, p->path)) p->onVolume = true;
        },
        &probe);
    if (probe.onVolume) found.push_back(c);
  }
  for (CCorpus* c : found) callback(context, c);
}

CSession* LiveSession(HSRV3SESSION handle) {
  auto* s = reinterpret_cast<CSession*>(handle);
  // The cast pointer is only compared with the set's entries here, never followed, so a stale
  // handle can be tested.
  if (!handle || !g_sessions || !g_sessions->count(s))
    CException::Throw(1, false, kPlaceBadSession, kMsgBadHandle);
  return s;
}

void AddLiveSession(CSession* session) {
  if (g_sessions) g_sessions->insert(session);
}

bool IsLiveSession(const void* handle) {
  return g_sessions && g_sessions->count(static_cast<const CSession*>(handle));
}

CCorpus* LiveCorpus(HSRV3CORPUS handle) {
  if (!IsLiveCorpus(handle)) CException::Throw(1, false, kPlaceBadCorpus, kMsgBadHandle);
  return reinterpret_cast<CCorpus*>(handle);
}

bool IsLiveCorpus(const void* handle) {
  return handle && g_corpora && g_corpora->count(static_cast<const CCorpus*>(handle));
}

void AddLiveCorpus(CCorpus* corpus) {
  if (g_corpora) g_corpora->insert(corpus);
}

void RemoveLiveCorpus(CCorpus* corpus) {
  if (g_corpora) g_corpora->erase(corpus);
}

void NotInQuery() {
  // Without valid system information there is no query state to read, and the call passes.
  if (g_pSystemInfo.Valid() && g_pSystemInfo->GetState(SINFO_IN_QUERY)) {
    CException::Throw(1, false, kPlaceCorpusGuard, kMsgInCallback);
  }
}

void Check(uint16_t code, uint16_t place) {
  if (code) CException::ThrowText(code, false, place, AEGETLASTERROR());
}

uint16_t Outside(char* errorBuffer) {
  return CException::SetErrorString(errorBuffer, 1, false, kPlaceOutside, kMsgOutsideFailure);
}

}  // namespace v3
