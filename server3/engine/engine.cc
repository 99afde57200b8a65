/*
 * Answers the message records that clients send to the in-process server and keeps the connections
 * and corpora they open. AEMethod checks a record's header, answers codes up to 0xFF at once, and
 * passes the rest on after switching context: server codes are handled here, corpus codes go to
 * the connection's manager. Live handles stand in two process-wide tables, while the lists of open
 * connections and corpora belong to each task. A login comes before an open, which needs its
 * handle or, for a new shadow, the master's connection. PostAMessage wraps this for clients and
 * fetches the error text.
 */
#include "server3/engine/engine.h"

#include <cstring>
#include <map>
#include <new>
#include <set>

#include "platform/file.h"
#include "platform/sysmem.h"
#include "server3/engine/corpus.h"
#include "server3/engine/corpusmanager.h"
#include "server3/engine/engineerrors.h"
#include "server3/engine/gowords.h"
#include "server3/engine/handlers.h"
#include "server3/storage/lockfile.h"
#include "server3/storage/vmp.h"
#include "shared/context.h"
#include "shared/exception.h"
#include "shared/heap.h"
#include "shared/options.h"

namespace v3 {

namespace {

constexpr size_t kTaskTextSize = 1024;

// Wraps the array in a struct so that it can be held as one value per task; PostAMessage fills it
// and AEGETLASTERROR hands it out.
struct TaskText {
  char text[kTaskTextSize];
};

// The text of the last failure inside the engine, whatever task it was.
char g_engineText[CException::kTextSize + 1];
uint32_t g_initCount = 0;
// One limit for the whole process, compared with each task's own corpus count. TASKINIT sets it
// anew, so a value from SetOpenCorpusLimit lasts only until another task starts.
uint16_t g_openLimit = 0;
// Live handles; anything else reaching the engine is refused.
std::set<const void*>* g_servers = nullptr;
// Maps each connection handle to its manager, so a handle can be looked up by address before
// anything reads its memory.
std::map<const void*, CorpusManager*>* g_connections = nullptr;

TContextMemory<CTaskContext, TaskText> g_taskText ARBOR_CONTEXT_INIT;
TContextMemory<CTaskContext, ASList*> g_openConnections ARBOR_CONTEXT_INIT;
TContextMemory<CTaskContext, ASList*> g_openCorpora ARBOR_CONTEXT_INIT;
// Handed out by AEGETLASTERROR when the task has no memory of its own, so callers get a buffer and
// not null.
char g_noTaskText[kTaskTextSize];

void StartEngine(tagCONTEXT*) {
  g_servers = new (std::nothrow) std::set<const void*>;
  g_connections = new (std::nothrow) std::map<const void*, CorpusManager*>;
  if (!g_servers || !g_connections) CException::Throw(1, false, kPlaceMemory, kMsgOutOfMemory);
  g_initCount = 0;
  g_engineText[0] = 0;
}

void EndEngine(tagCONTEXT*) {
  if (g_servers) {
    // Frees the handles of sessions that never logged out. They came from HpAlloc, so they go back
    // through HpFree; connection handles are made with new and are released by CorpusClose
    // instead.
    for (const void* h : *g_servers) HpFree(const_cast<void*>(h));
  }
  delete g_servers;
  delete g_connections;
  g_servers = nullptr;
  g_connections = nullptr;
}

// The task's start: its two lists, and the limit of open corpora from the
// free memory (computed in 64 bits and clamped).
void TASKINIT(tagCONTEXT*) {
  // A failed allocation is not reported here: the list stays null, and CorpusOpen or RawCorpusOpen
  // raises the out-of-memory error when it needs it.
  g_openConnections = new (std::nothrow) ASList;
  g_openCorpora = new (std::nothrow) ASList;
  // One corpus is allowed for each 49152 bytes free: 64 MiB gives 1365. From 3 GiB on the quotient
  // passes 65535 and is clamped, as a plain cast to 16 bits would wrap to a small number or zero.
  const uint64_t limit = plat::SysFreeMemory() / 0xC000;
  g_openLimit = static_cast<uint16_t>(limit > 0xFFFF ? 0xFFFF : limit);
}

uint16_t CorpusClose(AEMSGHEAD* record);

// The task's end closes the connections it left open, then its lists and
// the lock file it kept open for reuse go.
void TASKTERM(tagCONTEXT*) {
  if (auto* connections = static_cast<ASList*>(g_openConnections)) {
    // Takes the first element afresh each time, because CorpusClose unlinks and deletes the handle
    // it is given. It is called directly, past AEMethod's header checks, so the record needs no
    // revision.
    while (ASListElement* e = connections->first()) {
      AEMSGHEAD close{};
      close.code = kAeCorpusClose;
      close.length = 12;
      close.handle = static_cast<HNDLCORPUS*>(e);
      try {
        CorpusClose(&close);
      } catch (...) {
      }
      // If the close was refused or threw before unlinking the handle, it is still first and must
      // be taken off here, or the loop would never end.
      if (connections->first() == e) connections->remove(e);
    }
  }
  // Runs after the connections are closed, since those closes remove and delete corpora through
  // this same list.
  if (auto* corpora = static_cast<ASList*>(g_openCorpora)) {
    while (ASListElement* e = corpora->first()) {
      corpora->remove(e);
      delete static_cast<Corpus*>(e);
    }
  }
  CloseLockFileCache();
  delete static_cast<ASList*>(g_openConnections);
  delete static_cast<ASList*>(g_openCorpora);
  g_openConnections = nullptr;
  g_openCorpora = nullptr;
}

TContextSwitch<CGlobalContext> s_engineSwitch ARBOR_CONTEXT_INIT(nullptr, StartEngine, EndEngine);
TContextSwitch<CTaskContext> s_engineTaskSwitch ARBOR_CONTEXT_INIT(nullptr, TASKINIT, TASKTERM);

// Formats the message, stores it as the engine's last error and returns the code, so a caller can
// refuse in one return statement without raising an exception.
uint16_t Refuse(uint16_t code, uint16_t position, unsigned message, const char* insert = nullptr) {
  char text[CException::kTextSize + 1];
  if (insert)
    CException::SetErrorString(text, code, false, position, message, insert);
  else
    CException::SetErrorString(text, code, false, position, message);
  SetEngineText(text);
  return code;
}

// The length word a message needs at least.
uint16_t MinimumLength(uint16_t code) {
  switch (code) {
    case kAeServerList:
      return 20;
    case kAeLogin:
      return 30;
    case kAeLogout:
    case kAeCorpusClose:
    case kAeServerInfoDump:
      return 12;
    case kAeLastError:
      return 18;
    case kAeCorpusNew:
    case kAeCorpusOpen:
    case kAeShadowNew:
      return 62;
    case kAeServerInfo:
      return 16;
    default:
      // Corpus codes end up here too: only the header's first part is checked for them at this
      // point.
      return 8;
  }
}

uint16_t LocalHandler(AEMSGHEAD* head) {
  try {
    switch (head->code) {
      case kAeServerList: {
        auto* m = reinterpret_cast<AEMSG_SERVERLIST*>(head);
        // The callback is called once, since "LOCAL" is the one server there is to list.
        if (m->proc) m->proc("LOCAL", 1, m->context);
        break;
      }
      case kAeLogin: {
        auto* m = reinterpret_cast<AEMSG_LOGIN*>(head);
        auto* h = static_cast<HNDLSERVER*>(HpAlloc(nullptr, sizeof(HNDLSERVER), 0));
        h->next = h->prev = nullptr;
        h->method = m->method;
        if (!g_servers) CException::Throw(1, false, kPlaceLocal, kMsgOutOfMemory);
        // From here on the handle counts as live. Its stored method is what PostAMessage later
        // calls for any record that carries this handle.
        g_servers->insert(h);
        head->handle = h;
        break;
      }
      case kAeLogout:
        // erase compares addresses only and returns 0 for an unknown one, so a stale handle or a
        // second logout is refused before HpFree sees it.
        if (!g_servers || !g_servers->erase(head->handle))
          CException::Throw(1, false, kPlaceBadHandle, kMsgBadHandle);
        HpFree(head->handle);
        head->handle = nullptr;
        break;
      case kAeInitUp:
        ++g_initCount;
        break;
      case kAeInitDown:
        // The count is unsigned; without the test, a down with no matching up would wrap it to the
        // largest value.
        if (g_initCount) --g_initCount;
        break;
      case kAeThirty:
        head->handle = reinterpret_cast<void*>(uintptr_t{1});
        break;
      // Unknown local codes do nothing and still report success.
      default:
        break;
    }
    return 0;
  } catch (const CException& e) {
    return e.GetType();
  }
}

uint16_t ServerInfo(AEMSG_SERVERINFO* m) {
  if (!m->info) return 0;
  // The caller's name buffer must hold at least six bytes, the five letters and the terminator. A
  // null name is skipped and the other fields are still filled.
  if (m->info->name) std::strcpy(m->info->name, "LOCAL");
  m->info->one = 1;
  m->info->three = 3;
  m->info->seventeen = 17;
  m->info->memoryUsed = VMPTotalMemoryUsed();
  m->info->virtualMemoryUsed = VMPTotalVirtualMemoryUsed();
  return 0;
}

ASList* TaskConnections() {
  return g_openConnections.Valid() ? static_cast<ASList*>(g_openConnections) : nullptr;
}
ASList* TaskCorpora() {
  return g_openCorpora.Valid() ? static_cast<ASList*>(g_openCorpora) : nullptr;
}

// A connection must be in the process-wide table and on the current task's list, so a handle
// opened by another task is not live here. The table is asked first, by address, and the list only
// when that succeeds.
bool LiveConnection(const void* handle) {
  auto* list = TaskConnections();
  return g_connections && g_connections->count(handle) && list &&
         list->isMember(static_cast<const HNDLCORPUS*>(handle));
}

// Ends a connection: its manager, then its corpus when nothing else uses it.
void ReleaseConnection(Corpus* corpus, CorpusManager* manager) {
  // The manager must go first: RawCorpusClose deletes the corpus only once its connection count
  // has dropped to zero.
  if (manager) corpus->destroyConnection(manager);
  RawCorpusClose(corpus);
}

// This is a status value, not a return code: the user change succeeds and reports it beside its
// zero result.
constexpr uint16_t kAeDefaultUserTaken = 0xBFFE;

// Whether an unknown user name may open a corpus as its default user: the
// option "DefaultUserFallback" of the server's key, on unless it is "0".
bool DefaultUserFallback() {
  char value[16] = "";
  uint32_t size = sizeof value;
  // An option that cannot be read counts as on. Only the exact text "0" turns the fallback off;
  // "00" or an empty value leaves it on.
  if (!ReadOption(3, "Software\\Arbor\\3\\Server", "DefaultUserFallback", value, &size))
    return true;
  return std::strcmp(value, "0") != 0;
}

// A new shadow is made of an open master that is no shadow itself, whose
// reference user (the third security text) must exist: the shadow's users
// are bounded by that user's privileges.
uint16_t CheckShadowMaster(AEMSG_CORPUSOPEN* record) {
  if (!LiveConnection(record->head.handle)) return Refuse(1, kPlaceShadowMaster, kMsgBadHandle);
  auto* connection = static_cast<HNDLCORPUS*>(record->head.handle);
  Corpus* master = connection->corpus;
  if (master->IsShadow() || !master->GoWordTable())
    return Refuse(1, kPlaceShadowMaster, kMsgBadHandle);
  char reference[29] = "";
  {
    LanguageInfoScope tables(master);
    master->GoWordTable()->Security(2, reference);
  }
  AEMSG_GLOBALPRIVGET privileges{};
  privileges.head.code = kAeGlobalPrivGet;
  privileges.head.revision = AE_REVISION;
  privileges.head.length = 26;
  privileges.head.handle = connection;
  privileges.name = reference;
  privileges.kind = 2;
  // Only the result matters: a nonzero code means the reference user could not be looked up. The
  // privileges themselves are dropped.
  if (connection->manager->aeCorpusMethod(&privileges.head) != 0)
    return Refuse(3, kPlaceShadowPrivileges, kMsgNoReferenceUser);
  return 0;
}

uint16_t CorpusOpen(AEMSG_CORPUSOPEN* record) {
  // The record's handle means two things: for a new shadow it is the master's connection,
  // otherwise a login's server handle. Each is checked against its own table.
  if (record->create && record->shadow) {
    if (const uint16_t code = CheckShadowMaster(record)) return code;
  } else if (!IsLiveServerHandle(record->head.handle)) {
    return Refuse(1, kPlaceBadHandle, kMsgBadHandle);
  }
  ASList* connections = TaskConnections();
  if (!connections) CException::Throw(1, false, kPlaceMemory, kMsgOutOfMemory);
  // The write bit is taken before the mode is replaced below: mode 3 gives 2, mode 1 gives 0. It
  // goes to the connection, not to the file open.
  const uint16_t writeRequested = record->openMode & 2;
  // The page file itself is opened for reading.
  AEMSG_CORPUSOPEN raw = *record;
  raw.openMode = 1;
  Corpus* corpus = RawCorpusOpen(&raw);
  record->head.status = raw.head.status;
  CorpusManager* manager = nullptr;
  try {
    manager = corpus->establishConnection(corpus->Manager().OpenType() > 0 ? 1 : 0, record->user,
                                          writeRequested);
  } catch (...) {
    // No handle owns the corpus yet, so it has to be closed here before the error travels on to
    // aeServerMethod, which records its text.
    RawCorpusClose(corpus);
    throw;
  }
  AEMSG_USERCHANGE user{};
  user.head.code = kAeUserChange;
  user.head.revision = AE_REVISION;
  user.head.length = 20;
  user.head.handle = nullptr;
  user.user = record->user;
  user.password = record->password;
  // The corpus's default user stands in for a name it does not know only
  // where the installation allows it; the open then says so in its status
  // word (unless a shadow's warning is there already).
  const bool refused = manager->aeCorpusMethod(&user.head) != 0 ||
                       (user.head.status == kAeDefaultUserTaken && !DefaultUserFallback());
  // A failed user change and a disallowed default user get the same code and message, so the
  // caller cannot tell them apart. The connection already exists and must be released first.
  if (refused) {
    ReleaseConnection(corpus, manager);
    return Refuse(3, kPlaceUserRefused, kMsgUserRefused);
  }
  if (user.head.status == kAeDefaultUserTaken && record->head.status == 0)
    record->head.status = kAeDefaultUserTaken;
  auto* h = new (std::nothrow) HNDLCORPUS;
  if (!h) {
    ReleaseConnection(corpus, manager);
    CException::Throw(1, false, kPlaceMemory, kMsgOutOfMemory);
  }
  h->next = h->prev = nullptr;
  // Takes over the method of the handle used for the open, be it a server handle or the master's
  // connection, so records for the new connection travel the same way.
  h->method = static_cast<const HNDL*>(record->head.handle)->method;
  h->corpus = corpus;
  h->manager = manager;
  // The handle goes on the task's list and into the process-wide table; LiveConnection requires
  // both, and CorpusClose undoes both.
  connections->append(h);
  (*g_connections)[h] = manager;
  record->newHandle = h;
  return 0;
}

uint16_t CorpusClose(AEMSGHEAD* record) {
  if (!LiveConnection(record->handle)) return Refuse(1, kPlaceBadHandle, kMsgBadHandle);
  auto* h = static_cast<HNDLCORPUS*>(record->handle);
  // The handle is unregistered before anything is torn down, so it is no longer live even if the
  // release throws. Corpus and manager are read out before the handle is deleted, as the release
  // still needs them.
  TaskConnections()->remove(h);
  g_connections->erase(h);
  Corpus* corpus = h->corpus;
  CorpusManager* manager = h->manager;
  delete h;
  ReleaseConnection(corpus, manager);
  return 0;
}

uint16_t aeServerMethod(AEMSGHEAD* head) {
  if (head->code >= kAeFirstCorpus) {
    // Corpus codes go to the connection's corpus manager; it catches what
    // its handlers raise.
    CorpusManager* manager = CorpusHandleManager(head->handle);
    if (!manager) return Refuse(1, kPlaceBadHandle, kMsgBadHandle);
    try {
      return manager->aeCorpusMethod(head);
    } catch (const CException& e) {
      SetEngineText(e.GetMessage());
      return e.GetType();
    }
  }
  try {
    switch (head->code) {
      case kAeLastError: {
        auto* m = reinterpret_cast<AEMSG_LASTERROR*>(head);
        // With a buffer the text is copied, and it must have room for the longest message and its
        // terminator. With null the caller gets the engine's own buffer, whose content the next
        // failure replaces.
        if (m->text)
          std::memcpy(m->text, g_engineText, std::strlen(g_engineText) + 1);
        else
          m->text = g_engineText;
        return 0;
      }
      case kAeCorpusClose:
        return CorpusClose(head);
      case kAeCorpusOpen: {
        auto* m = reinterpret_cast<AEMSG_CORPUSOPEN*>(head);
        // Checked before any corpus object is made, so that the message can carry the path; a null
        // path is reported as an empty one.
        if (!m->path || !plat::FileExists(m->path))
          return Refuse(1, kPlaceNoFile, kMsgNoCorpusFile, m->path ? m->path : "");
        return CorpusOpen(m);
      }
      case kAeCorpusNew: {
        // Both flags are overwritten, so whatever the caller left in them has no effect.
        auto* m = reinterpret_cast<AEMSG_CORPUSOPEN*>(head);
        m->create = 1;
        m->shadow = 0;
        return CorpusOpen(m);
      }
      case kAeShadowNew: {
        // The record's handle is the connection of the open master.
        auto* m = reinterpret_cast<AEMSG_CORPUSOPEN*>(head);
        m->create = 1;
        m->shadow = 1;
        return CorpusOpen(m);
      }
      case kAeServerInfo:
        return ServerInfo(reinterpret_cast<AEMSG_SERVERINFO*>(head));
      default:
        return 0;
    }
  } catch (const CException& e) {
    SetEngineText(e.GetMessage());
    return e.GetType();
  }
}

}  // namespace

void SetEngineText(const char* text) {
  std::strncpy(g_engineText, text, CException::kTextSize);
  // strncpy writes no terminator when the text fills the whole length; the buffer's extra byte is
  // there for it.
  g_engineText[CException::kTextSize] = 0;
}

// Looks the address up in the table first and reads the handle itself only when it is known as a
// live derived handle. Unlike LiveConnection it does not ask which task opened the connection.
CorpusManager* CorpusHandleManager(const void* handle) {
  if (!handle) return nullptr;
  if (g_connections) {
    auto it = g_connections->find(handle);
    if (it != g_connections->end()) return it->second;
  }
  if (IsLiveDerivedHandle(handle)) return static_cast<const HNDLCORPUS*>(handle)->manager;
  return nullptr;
}

Corpus* RawCorpusOpen(AEMSG_CORPUSOPEN* record) {
  ASList* corpora = TaskCorpora();
  if (!corpora) CException::Throw(1, false, kPlaceMemory, kMsgOutOfMemory);
  // The test comes before the new corpus is counted: a limit of 3 allows three open corpora, and a
  // limit of 0 refuses every open.
  if (corpora->count() >= g_openLimit)
    CException::Throw(1, false, kPlaceTooManyCorpora, kMsgTooManyCorpora);
  auto* corpus = new Corpus;
  if (!corpus) CException::Throw(1, false, kPlaceMemory, kMsgOutOfMemory);
  record->masked = record->masked == 1 ? 1 : 0;
  try {
    corpus->Construct(record);
  } catch (...) {
    // The master must be read before the corpus is deleted. If the failed construction leaves a
    // master without connections, it is removed too; one still in use stays.
    Corpus* master = corpus->Master();
    delete corpus;
    if (master && master->ConnectionCount() == 0) {
      corpora->remove(master);
      delete master;
    }
    throw;
  }
  // Appended only after construction succeeded, so the failure path above has no entry of its own
  // to take off the list.
  corpora->append(corpus);
  return corpus;
}

void RawCorpusClose(Corpus* corpus) {
  ASList* corpora = TaskCorpora();
  // Fetched before the shadow may be deleted, since it cannot be asked afterwards. The master then
  // goes too if no connection uses it.
  Corpus* master = corpus->IsShadow() ? corpus->Master() : nullptr;
  if (corpus->ConnectionCount() == 0) {
    if (corpora) corpora->remove(corpus);
    delete corpus;
  }
  if (master && master->ConnectionCount() == 0) {
    if (corpora) corpora->remove(master);
    delete master;
  }
}

uint16_t OpenConnectionCount() {
  ASList* list = TaskConnections();
  return list ? list->count() : 0;
}

uint16_t OpenCorpusCount() {
  ASList* list = TaskCorpora();
  return list ? list->count() : 0;
}

// Lowering the limit closes nothing; it only makes RawCorpusOpen refuse further corpora.
void SetOpenCorpusLimit(uint16_t limit) { g_openLimit = limit; }

uint32_t EngineInitCount() { return g_initCount; }
uint16_t OpenCorpusLimit() { return g_openLimit; }
const char* EngineErrorText() { return g_engineText; }

bool IsLiveServerHandle(const void* handle) { return g_servers && g_servers->count(handle) != 0; }

uint16_t AEMethod(void* record) {
  auto* head = static_cast<AEMSGHEAD*>(record);
  if (!head) return Refuse(1, kPlaceShortRecord, kMsgBadRecord);
  if (head->revision != AE_REVISION) return Refuse(1, kPlaceRevision, kMsgBadRecord);
  if (head->length < MinimumLength(head->code)) return Refuse(1, kPlaceShortRecord, kMsgBadRecord);
  // Cleared only after the checks, so a refused record keeps its old status, while an accepted one
  // cannot carry a warning over from an earlier call.
  head->status = 0;
  if (head->code <= 0xFF) return LocalHandler(head);
  // The lists of connections and corpora belong to the task, so its context must be current before
  // server and corpus codes run. Local codes use process-wide state and skip this.
  CTaskContext::Switch();
  return aeServerMethod(head);
}

char* AEGETLASTERROR() {
  if (!g_taskText.Valid()) return g_noTaskText;
  return (&g_taskText)->text;
}

uint16_t PostAMessage(uint16_t code, void* record) {
  char* last = AEGETLASTERROR();
  last[0] = 0;
  auto* head = static_cast<AEMSGHEAD*>(record);
  head->code = code;
  head->revision = AE_REVISION;
  // Liveness is settled by address alone; the handle's method is read below only when this holds,
  // so null and stale handles are refused unread.
  const bool live = head->handle && ((g_servers && g_servers->count(head->handle)) ||
                                     CorpusHandleManager(head->handle) != nullptr);
  const auto* h = static_cast<const HNDL*>(head->handle);
  if (!live || !h->method) {
    const uint16_t code = Refuse(1, kPlaceBadHandle, kMsgBadHandle);
    std::strncpy(last, g_engineText, kTaskTextSize - 1);
    return code;
  }
  const uint16_t result = h->method(record);
  if (result == 0) return 0;
  AEMSG_LASTERROR error{};
  error.head.code = kAeLastError;
  error.head.revision = AE_REVISION;
  error.head.length = 18;
  error.head.handle = head->handle;
  // The error record starts with a null text, so the engine lends its own buffer. Copying it at
  // once keeps the message for this task when a later failure overwrites that buffer.
  h->method(&error);
  if (error.text) {
    std::strncpy(last, error.text, kTaskTextSize - 1);
    last[kTaskTextSize - 1] = 0;
  }
  return result;
}

// Reports success without loading anything, as AESERVERLOGIN calls AEMethod directly.
uint16_t LOADCRPSRVDLL() { return 0; }

void DISCONNECT() {}

uint16_t AESERVERLOGIN(HNDLSERVER** session, const char* user, const char* password) {
  *session = nullptr;
  AEMSGHEAD up{};
  up.code = kAeInitUp;
  up.revision = AE_REVISION;
  up.length = 8;
  // Sent straight to AEMethod, because PostAMessage demands a live handle and none exists before
  // the login.
  uint16_t code = AEMethod(&up);
  if (code) {
    std::strcpy(AEGETLASTERROR(), "Login to crpsrv31.dll failed");
    return code;
  }
  AEMSG_LOGIN login{};
  login.head.code = kAeLogin;
  login.head.revision = AE_REVISION;
  login.head.length = 30;
  login.server = "LOCAL";
  login.user = user;
  login.password = password;
  login.one = 1;
  login.method = &AEMethod;
  code = AEMethod(&login);
  if (code == 0) *session = static_cast<HNDLSERVER*>(login.head.handle);
  return code;
}

uint16_t AESERVERLOGOUT(HNDLSERVER* session) {
  AEMSGHEAD logout{};
  logout.length = 12;
  logout.handle = session;
  // Read before the logout is posted, because a successful logout frees the session. It is still
  // needed for the down message that balances the login's up; a refused logout returns without
  // sending it.
  const AEMETHODPROC method = session ? session->method : nullptr;
  const uint16_t code = PostAMessage(kAeLogout, &logout);
  if (code || !method) return code;
  AEMSGHEAD down{};
  down.code = kAeInitDown;
  down.revision = AE_REVISION;
  down.length = 8;
  return method(&down);
}

uint16_t AESERVERINFOGET(HNDLSERVER* session, AESERVERINFO* info) {
  AEMSG_SERVERINFO m{};
  // PostAMessage fills in code and revision, so only the length and handle are set here; a null
  // session is refused there.
  m.head.length = 16;
  m.head.handle = session;
  m.info = info;
  return PostAMessage(kAeServerInfo, &m);
}

}  // namespace v3
