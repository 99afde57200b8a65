// CSession: what one caller opened through one session handle. The session
// owns the corpus handles in its list and, through them, their corpora:
// destroying it closes every corpus still open in it, first opened first.
#pragma once

#include <cstdint>

#include "server4/service/handles.h"
#include "shared/lists.h"

// The client's callback kept in a session; nothing in the server calls it.
using SESSIONCALLBACK = void (*)(void* data, uint32_t value, int16_t code);
// Called for every corpus of a session found on a volume.
using CORPUSENUMPROC = void (*)(intptr_t data, CorpusHandle* corpus);

class CSession : public CHeapObject {
 public:
  CSession() = default;
  ~CSession();
  CSession(const CSession&) = delete;
  CSession& operator=(const CSession&) = delete;

  void Construct(SESSIONCALLBACK callback, uint32_t parameter);
  SESSIONCALLBACK GetCallback() const { return m_callback; }
  uint32_t GetCallbackParam() const { return m_callbackParam; }

  // Appends a corpus handle after its corpus was opened or created, and
  // registers it as live; false when the handle table has no room.
  bool AddCorpus(CorpusHandle* handle);
  // Unlinks a corpus handle (closing) and takes it out of the live table.
  void RemoveCorpus(CorpusHandle* handle);
  // Whether a corpus whose locator is exactly `path` is open in the session.
  bool CorpusIsOpen(const char* path) const;
  // Calls `callback` for every corpus with a file on the volume of `path`,
  // after the walk, so the callback may close corpora of the session.
  void EnumerateCorpusesOnVolume(const char* path, CORPUSENUMPROC callback, intptr_t data);
  const TDList<CorpusHandle>& GetCorpusList() const { return m_corpora; }

 private:
  uint32_t m_reserved = 0;
  TDList<CorpusHandle> m_corpora;
  SESSIONCALLBACK m_callback = nullptr;
  uint32_t m_callbackParam = 0;
};

// Whether `a` and `b` lie on one filesystem: the devices of the paths, or of
// the nearest existing folder above a path that does not exist.
bool IsOnSameVolume(const char* a, const char* b);
