// The service side of the version-3 server: a caller's session (one login
// into the engine and the corpora opened in it) and what every entry point
// shares: the live-handle checks, the guard against calls made while a
// query calls back, and the raising of an engine failure with the entry's
// place.
#pragma once

#include <cstdint>
#include <vector>

#include "absrv3sb.h"
#include "server3/engine/engine.h"
#include "shared/heap.h"

namespace v3 {

class CCorpus;

// The built-in user the service logs in and opens corpora as, and the
// application name it opens them with: settings of the server ("UserName",
// "ApplicationName" under its key) with their shipped values.
void BuiltinUserName(char* out, size_t size);
void ApplicationName(char* out, size_t size);

class CSession : public CHeapObject {
 public:
  CSession() = default;
  ~CSession();
  CSession(const CSession&) = delete;
  CSession& operator=(const CSession&) = delete;
  void Construct(HNDLSERVER* engine, SRV3_SESSIONPROC callback, uint32_t context) {
    m_engine = engine;
    m_callback = callback;
    m_context = context;
  }
  HNDLSERVER*& Engine() { return m_engine; }

  // The corpora of the session, in opening order.
  void AddCorpus(CCorpus* corpus) { m_corpora.push_back(corpus); }
  bool RemoveCorpus(CCorpus* corpus);
  bool HasCorpus(const CCorpus* corpus) const;
  // Whether a corpus of the session was opened with exactly this path.
  bool CorpusIsOpen(const char* path) const;
  void EnumerateCorpusesOnVolume(const char* path, SRV3_VOLUMEPROC callback, uint32_t context);

 private:
  HNDLSERVER* m_engine = nullptr;
  SRV3_SESSIONPROC m_callback = nullptr;
  uint32_t m_context = 0;
  std::vector<CCorpus*> m_corpora;
};

// A live session or corpus handle of this server; anything else raises
// code 1 (message 4193).
CSession* LiveSession(HSRV3SESSION handle);
bool IsLiveSession(const void* handle);
void AddLiveSession(CSession* session);
CCorpus* LiveCorpus(HSRV3CORPUS handle);
bool IsLiveCorpus(const void* handle);
void AddLiveCorpus(CCorpus* corpus);
void RemoveLiveCorpus(CCorpus* corpus);

// Raises code 1, message 1032 while a query of this task calls back.
void NotInQuery();
// Raises an engine failure with the entry's place and the task's
// last-error text.
void Check(uint16_t code, uint16_t place);
// The code of a failure that is no CException, with its text.
uint16_t Outside(char* errorBuffer);

}  // namespace v3
