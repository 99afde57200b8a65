#include "shared/srvsystem.h"

#include <cstdlib>
#include <cstring>
#include <ctime>

#include "shared/autodelete.h"
#include "shared/errors.h"
#include "shared/heap.h"
#include "shared/logdriver.h"
#include "shared/options.h"
#include "shared/ucl.h"
#include "platform/registry.h"
#include "platform/task.h"

const char g_szServerServersPath[] = "Software\\Arbor\\4s\\Server\\Servers";
const char g_szServerOptPath[] = "Software\\Arbor\\4s\\Server";
const char g_szServerName[] = "1:Arbor 4 Corpus Server";
const char g_szLogDriversPath[] = "SOFTWARE\\Arbor\\4s\\Server\\LogDrivers";

TIContextStruct<CTaskContext, CSrvSystem> g_pSystemInfo ARBOR_CONTEXT_INIT;

namespace {

plat::ModuleHandle g_hInstance = nullptr;

// Tasks whose start-up holds the log drivers. The drivers are loaded by the
// first task to start and deleted when the last one shuts down, so that one
// task's shut-down leaves the drivers of the others in place.
uint32_t g_logUsers = 0;

void DeleteLogDrivers() {
  while (CLogManagerDll* driver = g_LogMgrList.GetHead()) delete driver;
}

void LoadLogDrivers(uint32_t locale, const CSharedLibrary& module) {
  CRegistryIterator it;
  it.Construct(3, g_szLogDriversPath);
  for (;; ++it) {
    char name[128];
    char value[512];
    uint32_t size = sizeof value;
    if (!it.GetName(name, sizeof name, value, &size)) break;
    CLogManagerDll* driver = new CLogManagerDll;
    if (!driver) CException::Throw(1, false, kPlaceDriverMemory, kMsgOutOfMemory);
    TAIAutoDelete<CLogManagerDll> hold(driver);
    driver->Construct(value, locale, &module);
    g_LogMgrList.AddAtTail(driver);
    hold.Cancel();
  }
}

// Seeds the run time's random generator once for the library. Nothing that
// needs unpredictable values uses it: those come from the system's source.
void SeedRandom(tagCONTEXT*) {
  unsigned char probe;
  std::srand(static_cast<unsigned>(std::time(nullptr)) ^
             static_cast<unsigned>(reinterpret_cast<uintptr_t>(&probe)));
}
TContextSwitch<CGlobalContext> s_randomSwitch ARBOR_CONTEXT_INIT(nullptr, SeedRandom, nullptr);

}  // namespace

void CSystemInfo::OpenResourceFile() {
  CloseResourceFile();
  OpenSystemResourceFile(m_locale, nullptr, &m_resourceFile, &m_module);
}

void CSystemInfo::CloseResourceFile() {
  if (m_resourceFile) {
    if (GetLanguageResourceFile() == m_resourceFile) SetLanguageResourceFile(nullptr);
    CloseLanguageResourceFile(m_resourceFile);
    m_resourceFile = nullptr;
  }
}

plat::ModuleHandle LibraryInstance() { return g_hInstance; }

bool InitTask() {
  try {
    CTaskContext::Init();
    g_pSystemInfo.Construct();
    CTaskContext::Init();
    g_pSystemInfo->SetModule(g_hInstance);
    return true;
  } catch (...) {
    return false;
  }
}

namespace {

// Releases the calling task's start-up state and block.
void ReleaseTask() {
  if (!g_pSystemInfo.Valid()) return;
  while (g_pSystemInfo->GetInitCount() > 0) SrvTerminate();
  CTaskContext::Terminate();
  g_pSystemInfo.Destroy();
  CTaskContext::Terminate();
}

// A thread that ends is a task that goes away: shut down what it left
// started, so that its id can serve another thread afresh.
void TaskEnded(uint16_t) { ReleaseTask(); }

}  // namespace

bool LibMain(plat::ModuleHandle instance) {
  g_hInstance = instance;
  plat::SetTaskEndHandler(TaskEnded);
  try {
    CGlobalContext::Init();
  } catch (...) {
    return false;
  }
  return InitTask();
}

void WEP() {
  plat::SetTaskEndHandler(nullptr);
  ReleaseTask();
  // The library goes: the language libraries and drivers still held by other
  // tasks go with it. A language library left loaded would be found by its
  // name when the server is loaded again, wherever that copy lives.
  CTaskContext::ForEachTask(
      [](tagCONTEXT* context, void*) {
        tagRESOURCEFILE* file = g_pSystemInfo.GetPointer(context)->GetResourceFile();
        if (file && file->module) {
          plat::FreeModule(file->module);
          file->module = nullptr;
        }
      },
      nullptr);
  g_logUsers = 0;
  DeleteLogDrivers();
  CGlobalContext::Terminate();
  HpValidate(nullptr);
  HpReportLeaks(nullptr);
  HpDump(nullptr);
}

uint16_t SrvMgr_Error(const CException& e, char* errorBuffer) {
  if (errorBuffer) {
    std::strncpy(errorBuffer, e.GetMessage(), CException::kTextSize);
    errorBuffer[CException::kTextSize - 1] = 0;
  }
  return e.GetType();
}

void SrvMgr_NotAllowedInQuery() {
  if (g_pSystemInfo.Valid() && g_pSystemInfo->GetState(SINFO_IN_QUERY)) {
    CException::Throw(3, false, kPlaceInCallback, kMsgInCallback);
  }
}

// Every setting comes from the registry file: one that cannot be read would
// leave the server on its defaults without a word, so a start refuses it. A
// file not made yet is no fault (every setting has its default).
static void CheckRegistryFile() {
  std::string file, reason;
  if (plat::RegCheckFile(&file, &reason) != plat::kRegSuccess) {
    CException::Throw(1, false, kPlaceRegistryCheck, kMsgRegistryUnreadable,
                      file.empty() ? "(none)" : file.c_str(), reason.c_str());
  }
}

uint16_t SrvInitialize(uint32_t locale, char* errorBuffer) {
  if (!g_pSystemInfo.Valid() && !InitTask()) return 11;
  CSrvSystem* system = g_pSystemInfo;
  TWriteLock<CSrvSystem> lock(system);
  if (system->GetInitCount() > 0) {
    if (system->GetInitCount() == 0xFFFF) {
      return CException::SetErrorString(errorBuffer, 1, false, kPlaceTooManyStarts,
                                        kMsgTooManyStarts);
    }
    system->IncInitCount();
    return 0;
  }
  bool loadedDrivers = false;
  try {
    system->SetState(SINFO_ASYNC_QUERIES, false);
    system->SetLocale(locale);
    system->OpenResourceFile();
    SetLanguageResourceFile(system->GetResourceFile());
    CheckRegistryFile();
    if (g_logUsers == 0) {
      loadedDrivers = true;
      LoadLogDrivers(locale, system->Module());
    }
    ++g_logUsers;
    system->IncInitCount();
    return 0;
  } catch (const CException& e) {
    uint16_t code = SrvMgr_Error(e, errorBuffer);
    if (loadedDrivers) DeleteLogDrivers();
    system->CloseResourceFile();
    return code;
  } catch (...) {
    // Something outside the engine (a driver) threw: never let it cross
    // the entry point.
    uint16_t code =
        CException::SetErrorString(errorBuffer, 1, false, kPlaceOutsideFailure, kMsgOutsideFailure);
    if (loadedDrivers) DeleteLogDrivers();
    system->CloseResourceFile();
    return code;
  }
}

void SrvTerminate() {
  if (!g_pSystemInfo.Valid()) return;
  CSrvSystem* system = g_pSystemInfo;
  if (system->GetInitCount() == 0) return;
  TWriteLock<CSrvSystem> lock(system);
  if (system->DecInitCount() > 0) return;
  system->SetState(SINFO_SHUT_DOWN, true);
  if (g_logUsers > 0 && --g_logUsers == 0) DeleteLogDrivers();
  system->CloseResourceFile();
  HpValidate(nullptr);
}

uint16_t SrvGetServerVersion() { return 1024; }

uint16_t SrvGetFullServerName(const char* locator, char* output, char* errorBuffer) {
  if (errorBuffer) errorBuffer[0] = 0;
  if (!locator || !output) return 5;
  const char* server;
  const char* part2;
  const char* part3;
  size_t ls, l2, l3;
  SplitUCL(locator, &server, &ls, &part2, &l2, &part3, &l3, nullptr, nullptr);
  if (ls != 1 || server[0] != '.' || l2 != 0 || l3 != 0) return 5;
  size_t needed = 0;
  MergeUCL(server, 1, part2, 0, part3, 0, nullptr, 0, output, 128, &needed);
  return 0;
}

uint16_t SrvRegisterServer() {
  // The library's own file name, whichever task asks.
  CSharedLibrary self;
  if (g_hInstance) self.Construct(g_hInstance);
  const char* name = self.GetName();
  if (name && *name) WriteOption(2, g_szServerServersPath, g_szServerName, name);
  return 0;
}

uint16_t SrvUnregisterServer() {
  DeleteOption(2, g_szServerServersPath, g_szServerName);
  static const char* const kOptions[] = {"Index", "Ranking", "SwapPath", "MaxRAMUsage",
                                         "MinReadCacheBytes", "MinWriteCacheBytes",
                                         "MaxCacheBytes", "MaxWriteCacheBytes", "LogDrivers"};
  for (const char* option : kOptions) DeleteOption(2, g_szServerOptPath, option);
  return 0;
}
