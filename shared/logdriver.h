// CLogManagerDll: one loaded log driver.
//
// The holder owns the driver library and its seven bound entry points; it
// initialises the driver when constructed and terminates it (when it
// initialised) and unloads it when destroyed. Drivers live in the
// library-wide list g_LogMgrList, shared by every task that started the
// server; the list counts its users so that one task's shut-down does not
// take drivers away from tasks still running.
#pragma once

#include <cstdint>

#include "arbor_logdriver.h"
#include "shared/lists.h"
#include "shared/sharedlib.h"

class CLogManagerDll : public CBNode {
 public:
  CLogManagerDll() = default;
  ~CLogManagerDll();
  CLogManagerDll(const CLogManagerDll&) = delete;
  CLogManagerDll& operator=(const CLogManagerDll&) = delete;

  // Loads the driver (beside `module` first), binds its entry points
  // (code 1, message 104 for the first one missing) and initialises it.
  // Returns the result of Log_Initialize.
  uint16_t Construct(const char* path, uint32_t locale, const CSharedLibrary* module);

  bool IsInitialised() const { return m_initialised; }
  const CSharedLibrary& Library() const { return m_library; }

  uint16_t OpenCorpus(const char* path, const unsigned char* ids, LOGHANDLE* handle) const {
    return m_open(path, ids, handle);
  }
  void CloseCorpus(LOGHANDLE handle) const { m_close(handle); }
  // Report a query or a record; a nonzero result of the driver raises code 3
  // with the driver's own error text.
  void Query(LOGHANDLE handle, const char* query) const;
  void Record(LOGHANDLE handle, uint32_t event, const tagCRPID* id, const char* text) const;

 private:
  [[noreturn]] void RaiseDriverError(uint16_t position) const;

  CSharedLibrary m_library;
  PFN_Log_Initialize m_initialize = nullptr;
  PFN_Log_Terminate m_terminate = nullptr;
  PFN_Log_GetErrorA m_getError = nullptr;
  PFN_Log_OpenCorpusA m_open = nullptr;
  PFN_Log_CloseCorpus m_close = nullptr;
  PFN_Log_QueryA m_query = nullptr;
  PFN_Log_RecordA m_record = nullptr;
  bool m_initialised = false;
};

// The loaded drivers of the library, in load order.
extern TDList<CLogManagerDll> g_LogMgrList;
