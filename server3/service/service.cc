// The version-3 server's start-up, sessions and the entry points that act on
// no corpus. Every exported function holds the library's entry lock, turns
// any failure into a code (and its text in the caller's buffer), and lets
// no exception out.
#include <cstring>
#include <new>
#include <set>

#include "absrv3sb.h"
#include "platform/module.h"
#include "platform/task.h"
#include "server3/engine/engine.h"
#include "server3/service/expansion.h"
#include "server3/service/serviceerrors.h"
#include "server3/service/session.h"
#include "shared/context.h"
#include "shared/exception.h"
#include "shared/heap.h"
#include "shared/message.h"
#include "shared/options.h"
#include "shared/sharedlib.h"
#include "shared/srvsystem.h"

// Exports the entry with C linkage, so callers find it by its unmangled name even when the
// library's other symbols are hidden.
#define SRV_EXPORT extern "C" __attribute__((visibility("default")))

namespace v3 {

const char g_szServersPath[] = "Software\\Arbor\\4s\\Server\\Servers";
const char g_szServerName3[] = "1:Arbor 3 Corpus Server";
const char g_szServerKey3[] = "Software\\Arbor\\3\\Server";

namespace {

struct Dictionary {
  CSharedLibrary library;
};

// One pointer for each task, null until TaskDictionary first creates the object.
TContextMemory<CTaskContext, Dictionary*> g_dictionary ARBOR_CONTEXT_INIT;
// The task's dictionary library goes when the task ends.
void EndTaskDictionary(tagCONTEXT*) {
  delete static_cast<Dictionary*>(g_dictionary);
  g_dictionary = nullptr;
}
TContextSwitch<CTaskContext> s_dictionarySwitch ARBOR_CONTEXT_INIT(nullptr, nullptr,
                                                                   EndTaskDictionary);

// Creates the object on first use. The non-throwing new lets a lack of memory surface as a
// CException of code 1, like other failures here.
Dictionary* TaskDictionary() {
  Dictionary* d = g_dictionary;
  if (!d) {
    d = new (std::nothrow) Dictionary;
    if (!d) CException::Throw(1, false, kPlaceSessionMemory, kMsgOutOfMemory);
    g_dictionary = d;
  }
  return d;
}

// Loads the dictionary module of the task's locale ("CRP%s4s.DLL"), falling
// back through lower locales to English.
void LoadDictionary(uint32_t locale) {
  // A library that is already loaded stays, whatever locale is asked for now. The system
  // information must exist before this runs, since its module is used for the loading.
  Dictionary* d = TaskDictionary();
  if (d->library.IsLoaded()) return;
  char name[31];
  uint32_t current = locale;
  // Each failed conversion steps one locale down and tries again. The loop ends with a usable
  // name, or with an exception once no lower locale is left.
  while (!ConvertSRVLOCtoFilename("CRP%s4s.DLL", current, name, sizeof name)) {
    uint32_t next = 0;
    if (!DowngradeSRVLOC(current, &next, true)) {
      CException::Throw(1, true, kPlaceDictionaryName, "Can't open resource file.");
    }
    current = next;
  }
  d->library.Construct(name, &g_pSystemInfo->Module());
}

}  // namespace
}  // namespace v3

using namespace v3;

SRV_EXPORT uint16_t AEMETHOD(void* record) {
  plat::EntryGuard guard;
  try {
    return AEMethod(record);
  } catch (...) {
    return 1;
  }
}

// With the count above zero a call just raises it and ignores the locale. At zero it runs
// SrvInitialize, then loads the dictionary, then the engine's entry; a failure in the last two
// undoes the first.
SRV_EXPORT uint16_t SRV_INITIALIZE(uint32_t locale, char* /*reserved*/) {
  plat::EntryGuard guard;
  try {
    if (!g_pSystemInfo.Valid() && !InitTask()) return 11;
    CSrvSystem* system = g_pSystemInfo;
    if (system->GetInitCount() > 0) {
      // The count stops at 65535, so one more call is refused instead of counted.
      if (system->GetInitCount() == 0xFFFF) return 1;
      system->IncInitCount();
      return 0;
    }
    // This entry has no error buffer, so the text SrvInitialize writes is dropped and just its
    // code is returned.
    char text[CException::kTextSize + 1] = "";
    const uint16_t code = SrvInitialize(locale, text);
    if (code) return code;
    try {
      LoadDictionary(locale);
      const uint16_t entry = LOADCRPSRVDLL();
      if (entry) CException::ThrowText(entry, false, kPlaceEngineEntry, AEGETLASTERROR());
    } catch (const CException&) {
      // The dictionary is closed while its library is still loaded, and the server goes last. The
      // pointer is read directly because TaskDictionary would create an object if the failure came
      // before there was one.
      if (Dictionary* d = g_dictionary) SrvMgr_CloseDictionary(&d->library);
      if (Dictionary* d = g_dictionary) d->library.Destruct();
      SrvTerminate();
      throw;
    }
    return 0;
  } catch (const CException& e) {
    return e.GetType();
  } catch (...) {
    return 1;
  }
}

// At a count of 2 the call goes straight to SrvTerminate; at 1 it first takes down the dictionary
// and the engine connection; at 0 it does nothing.
SRV_EXPORT void SRV_TERMINATE(void) {
  plat::EntryGuard guard;
  try {
    if (!g_pSystemInfo.Valid()) return;
    CSrvSystem* system = g_pSystemInfo;
    if (system->GetInitCount() == 0) return;
    if (system->GetInitCount() == 1) {
      // Set before the teardown begins, so the steps below already run in the shut-down state.
      system->SetState(SINFO_SHUT_DOWN, true);
      if (Dictionary* d = g_dictionary) {
        SrvMgr_CloseDictionary(&d->library);
        d->library.Destruct();
      }
      DISCONNECT();
    }
    SrvTerminate();
  } catch (...) {
  }
}

SRV_EXPORT uint16_t SRV_CREATESESSION(uint32_t /*reserved*/, SRV3_SESSIONPROC callback,
                                      uint32_t context, HSRV3SESSION* out, char* errorBuffer) {
  plat::EntryGuard guard;
  if (errorBuffer) errorBuffer[0] = 0;
  CSession* session = nullptr;
  try {
    if (!out) CException::Throw(1, false, kPlaceBadSession, kMsgBadHandle);
    *out = nullptr;
    if (!g_pSystemInfo.Valid() || g_pSystemInfo->GetInitCount() == 0) {
      CException::Throw(1, false, kPlaceBadSession, kMsgBadHandle);
    }
    // The session exists before the login so that AESERVERLOGIN can write the engine handle
    // straight into it through Engine(). A later failure deletes the session, and its destructor
    // logs that handle out.
    session = new CSession;
    if (!session) CException::Throw(1, false, kPlaceSessionMemory, kMsgOutOfMemory);
    char user[64] = "";
    BuiltinUserName(user, sizeof user);
    Check(AESERVERLOGIN(&session->Engine(), user, ""), kPlaceLogin);
    char name[64];
    AESERVERINFO info{};
    info.name = name;
    Check(AESERVERINFOGET(session->Engine(), &info), kPlaceServerInfo);
    SrvMgr_OpenDictionary(session->Engine(), g_pSystemInfo->GetLocale(),
                          &TaskDictionary()->library);
    session->Construct(session->Engine(), callback, context);
    // Registration follows the login, the dictionary and the callback, so other entries accept the
    // handle only once the session is complete.
    AddLiveSession(session);
    *out = reinterpret_cast<HSRV3SESSION>(session);
    return 0;
  } catch (const CException& e) {
    delete session;
    return SrvMgr_Error(e, errorBuffer);
  } catch (...) {
    delete session;
    return Outside(errorBuffer);
  }
}

SRV_EXPORT void SRV_DESTROYSESSION(HSRV3SESSION handle) {
  plat::EntryGuard guard;
  try {
    // A query that calls back runs on a corpus of a session.
    NotInQuery();
    // Checked before the cast: a null, unknown or already destroyed handle is ignored. During a
    // query NotInQuery has already raised, and the session stays open without a sign to the
    // caller.
    if (!IsLiveSession(handle)) return;
    delete reinterpret_cast<CSession*>(handle);
  } catch (...) {
  }
}

SRV_EXPORT uint16_t SRV_ENUMCORPUSESONVOLUME(HSRV3SESSION handle, const char* path,
                                             SRV3_VOLUMEPROC callback, uint32_t context,
                                             char* errorBuffer) {
  plat::EntryGuard guard;
  if (errorBuffer) errorBuffer[0] = 0;
  try {
    NotInQuery();
    LiveSession(handle)->EnumerateCorpusesOnVolume(path, callback, context);
    return 0;
  } catch (const CException& e) {
    return SrvMgr_Error(e, errorBuffer);
  } catch (...) {
    return Outside(errorBuffer);
  }
}

SRV_EXPORT uint16_t SRV_ENUMLANGUAGEMODULES(HSRV3SESSION, SRV3_LANGUAGEPROC, uint32_t,
                                            char* errorBuffer) {
  plat::EntryGuard guard;
  return CException::SetErrorString(errorBuffer, 6, false, kPlaceLanguageEnum, kMsgNotInVersion3);
}

SRV_EXPORT uint16_t SRV_GETLANGUAGEMODULEINFO(HSRV3SESSION, const char*, char*, uint32_t*,
                                              uint16_t*, char* errorBuffer) {
  plat::EntryGuard guard;
  return CException::SetErrorString(errorBuffer, 6, false, kPlaceLanguageInfo, kMsgNotInVersion3);
}

SRV_EXPORT uint16_t SRV_VALIDATESESSION(HSRV3SESSION) { return 1; }

SRV_EXPORT void SRV_DUMPSESSION(HSRV3SESSION) {}

SRV_EXPORT uint16_t DLLREGISTERSERVER(void) {
  plat::EntryGuard guard;
  try {
    CSharedLibrary self;
    self.Construct(LibraryInstance());
    const char* name = self.GetName();
    // Without a file name nothing is written, yet the call still returns 0.
    if (name && *name) WriteOption(2, g_szServersPath, g_szServerName3, name);
    return 0;
  } catch (...) {
    return 1;
  }
}

SRV_EXPORT uint16_t DLLUNREGISTERSERVER(void) {
  plat::EntryGuard guard;
  try {
    DeleteOption(2, g_szServersPath, g_szServerName3);
    // The UserName and ApplicationName settings that session.cc reads are not in this list, so
    // unregistering leaves them.
    static const char* const kOptions[] = {"SwapPath",           "MaxRAMUsage",
                                           "MinReadCacheBytes",  "MinWriteCacheBytes",
                                           "MaxWriteCacheBytes", "MaxCacheBytes"};
    for (const char* option : kOptions) DeleteOption(2, g_szServerKey3, option);
    return 0;
  } catch (...) {
    return 1;
  }
}

namespace {

// The loading task is set up when the library is loaded; the unloading
// task's data go with it.
__attribute__((constructor(2000))) void OnLoad() {
  plat::EntryGuard guard;
  // The address of OnLoad lies inside this library, which is how its module is found without a
  // name.
  LibMain(plat::ModuleOfAddress(reinterpret_cast<const void*>(&OnLoad)));
}

__attribute__((destructor(2000))) void OnUnload() {
  plat::EntryGuard guard;
  WEP();
}

}  // namespace
