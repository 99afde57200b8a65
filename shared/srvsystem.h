// Start-up and shut-down of a corpus server library, per calling task.
//
// Each task that starts the server keeps its start-up state (CSrvSystem) in
// its task block: init count, locale, language library and state flags.
// SrvInitialize nests by the init count; the first call opens the language
// library and loads the log drivers, the last SrvTerminate releases them.
// These functions are the bodies of the exported entry points, which hold the
// library's entry lock around them.
#pragma once

#include <cstdint>

#include "platform/module.h"
#include "shared/context.h"
#include "shared/exception.h"
#include "shared/locks.h"
#include "shared/message.h"
#include "shared/sharedlib.h"

enum SINFO_STATE_FLAG : uint16_t {
  SINFO_ASYNC_QUERIES = 1,  // asynchronous queries may run (never here)
  SINFO_SHUT_DOWN = 4,      // the task has shut the server down
  SINFO_IN_QUERY = 16,      // a query is calling the caller back
};

class CSystemInfo : public TMultipleReadWriteChecker<CMutex> {
 public:
  CSystemInfo() = default;
  CSystemInfo(const CSystemInfo&) = delete;
  CSystemInfo& operator=(const CSystemInfo&) = delete;

  const char* GetName() const { return m_module.GetName(); }
  plat::ModuleHandle GetModule() const { return m_module.GetHandle(); }
  const CSharedLibrary& Module() const { return m_module; }
  void SetModule(plat::ModuleHandle handle) { m_module.Construct(handle); }
  uint16_t GetInitCount() const { return m_initCount; }
  uint16_t IncInitCount() { return ++m_initCount; }
  uint16_t DecInitCount() { return --m_initCount; }
  void SetLocale(uint32_t locale) { m_locale = locale; }
  uint32_t GetLocale() const { return m_locale; }
  // Opens the language library of the locale (falling back through related
  // locales to English), beside the server library first.
  void OpenResourceFile();
  tagRESOURCEFILE* GetResourceFile() const { return m_resourceFile; }
  void CloseResourceFile();

 private:
  CSharedLibrary m_module;  // the server library itself; not owned
  uint16_t m_initCount = 0;
  tagRESOURCEFILE* m_resourceFile = nullptr;
  uint32_t m_locale = 0;
};

class CSrvSystem : public CSystemInfo {
 public:
  void SetState(uint16_t flag, bool on) { m_state = on ? (m_state | flag) : (m_state & ~flag); }
  bool GetState(uint16_t flag) const { return (m_state & flag) != 0; }

 private:
  uint16_t m_state = 0;
};

extern TIContextStruct<CTaskContext, CSrvSystem> g_pSystemInfo;

extern const char g_szServerServersPath[];
extern const char g_szServerOptPath[];
extern const char g_szServerName[];
extern const char g_szLogDriversPath[];

// Library load and unload. `instance` is the library's own module.
bool LibMain(plat::ModuleHandle instance);
void WEP();
plat::ModuleHandle LibraryInstance();

// Sets up the calling task; false when any step failed.
bool InitTask();

uint16_t SrvInitialize(uint32_t locale, char* errorBuffer);
void SrvTerminate();
uint16_t SrvGetServerVersion();
uint16_t SrvGetFullServerName(const char* locator, char* output, char* errorBuffer);
uint16_t SrvRegisterServer();
uint16_t SrvUnregisterServer();

// Hands a caught error to the caller: its text into the 512-character
// buffer (when there is one) and its code as the result.
uint16_t SrvMgr_Error(const CException& e, char* errorBuffer);
// Raises code 3, message 1032 while a query of this task calls back.
void SrvMgr_NotAllowedInQuery();

// Raises the running-query mark while a caller's callback runs in the middle
// of the server's work (a query's progress, a page's notices, a record
// stream, a listing), so that the callback cannot remove, rebuild or close
// what is being walked: guarded entry points refuse with code 3, message
// 1032. The mark is put back as it was.
class CCallerCallback {
 public:
  CCallerCallback() : m_was(g_pSystemInfo.Valid() && g_pSystemInfo->GetState(SINFO_IN_QUERY)) {
    if (g_pSystemInfo.Valid()) g_pSystemInfo->SetState(SINFO_IN_QUERY, true);
  }
  ~CCallerCallback() {
    if (g_pSystemInfo.Valid()) g_pSystemInfo->SetState(SINFO_IN_QUERY, m_was);
  }
  CCallerCallback(const CCallerCallback&) = delete;
  CCallerCallback& operator=(const CCallerCallback&) = delete;

 private:
  bool m_was;
};
