// The server the library runs over, its handle tables and checks, and the
// entry points of starting, sessions and corpora.
#include <dlfcn.h>

#include <cstdio>
#include <cstring>
#include <string>

#include "crpmgr/library.h"
#include "platform/module.h"
#include "shared/options.h"

namespace crpmgr {

namespace {

// Where the servers register themselves: the library path is the option's
// text.
constexpr char kServersKey[] = "Software\\Arbor\\4s\\Server\\Servers";
// One corpus server as this library looks for it: `entry` is the value read under kServersKey and
// `file` is the name used when that value is absent or empty. ServerFile makes the choice and Load
// acts on it.
struct ServerName {
  const char* entry;
  const char* file;
};
constexpr ServerName kVersion4{"1:Arbor 4 Corpus Server", "ABSRV4SB.so"};
constexpr ServerName kVersion3{"1:Arbor 3 Corpus Server", "ABSRV3SB.so"};

// The file versions of the older format.
constexpr uint16_t kOlder300 = 0x300, kOlder30B = 0x30B, kOlder400 = 0x400;

// Filled by Load on the first CRP_STARTUP and kept over CRP_SHUTDOWN, so a later start finds the
// library present and only initialises it again. Server() therefore looks at g_starts as well as
// at the library.
ServerApi g_server;
ServerApi g_server3;  // for corpora of the older format, started when one opens
// Kept apart from g_server3.library, because the library can load and its initialisation still
// fail. The next Server3 call then skips the load and tries SRV_INITIALIZE again.
bool g_started3 = false;
// The locale of the start that initialised version 4, remembered because the version-3 server is
// initialised much later, when CRP_STARTUP's argument is gone.
uint32_t g_locale = 0x409;
// Starts not yet matched by a shutdown. At 0 every call that goes through Server() is refused.
unsigned g_starts = 0;

// A server's library: the file its registry entry names, else its own file
// name. The server registers the bare file name, which is looked for beside
// this library and then in the configured absolute module directories, never
// through the current folder or the loader's search path; an absolute path
// loads as given.
std::string ServerFile(const ServerName& server) {
  char path[1024] = "";
  uint32_t size = sizeof path;
  // An entry that exists but is empty counts as missing, so the bare file name is used instead of
  // an empty path.
  if (ReadOption(2, kServersKey, server.entry, path, &size) && path[0]) return path;
  return server.file;
}

// Loads a server and binds its whole entry table, or reports failure through Fail. A table that
// already has its library is left as it is, so calling again costs nothing.
bool Load(const ServerName& server, ServerApi* into) {
  if (into->library) return true;
  const std::string path = ServerFile(server);
  // The address of a function of this library tells the loader which module's folder is meant by
  // "beside".
  void* library = plat::LoadModuleBeside(reinterpret_cast<const void*>(&ServerFile), path.c_str());
  if (!library) {
    Fail(1, "The corpus server " + path + " cannot be loaded: " + plat::LastModuleError());
    return false;
  }
  // The entries are bound into a local table and copied out at the end. A library that lacks one
  // entry point is freed and leaves `into` untouched, so a later call starts from the beginning.
  ServerApi api;
  api.library = library;
#define CRPMGR_BIND(name)                                                    \
  api.name = reinterpret_cast<PFN_##name>(plat::FindSymbol(library, #name)); \
  if (!api.name) {                                                           \
    plat::FreeModule(library);                                               \
    Fail(1, "The corpus server " + path + " has no entry point " #name "."); \
    return false;                                                            \
  }
  // Expands the macro once for each listed entry. The `return false` inside it leaves Load at the
  // first missing one, and the message names that entry.
  CRPMGR_SERVER_ENTRIES(CRPMGR_BIND)
#undef CRPMGR_BIND
  *into = api;
  return true;
}

// The version-3 server, started for the first older corpus.
ServerApi* Server3() {
  if (g_started3) return &g_server3;
  if (!Load(kVersion3, &g_server3)) return nullptr;
  if (g_server3.SRV_INITIALIZE(g_locale, ErrorBuffer()) != 0) return nullptr;
  g_started3 = true;
  return &g_server3;
}

// The session's session with the version-3 server.
SRVSESSION* Session3(Session* session) {
  // Created on the first older corpus and reused by the session's later ones. CRP_DESTROYSESSION
  // takes a non-null srv3 as the sign that there is something to destroy.
  if (session->srv3) return session->srv3;
  ServerApi* s3 = Server3();
  if (!s3) return nullptr;
  if (s3->SRV_CREATESESSION(0, nullptr, 0, &session->srv3, ErrorBuffer()) != 0) {
    session->srv3 = nullptr;
  }
  return session->srv3;
}

}  // namespace

// Gate to the version-4 server: it returns null, with the error text set, before the first start
// and after the last shutdown, even though the library may still be loaded.
ServerApi* Server() {
  if (g_starts == 0 || !g_server.library) {
    Fail(1, "The corpus client library has not been started.");
    return nullptr;
  }
  return &g_server;
}

// Defines an accessor with a table of its own for each type, built on first use. A handle is
// looked up only in its own type's table, so a record handle passed as a corpus is not taken for
// one.
#define CRPMGR_TABLE(Type, Name) \
  Table<Type>& Name() {          \
    static Table<Type> table;    \
    return table;                \
  }
CRPMGR_TABLE(Session, Sessions)
CRPMGR_TABLE(Corpus, Corpora)
CRPMGR_TABLE(Record, Records)
CRPMGR_TABLE(Object, Objects)
CRPMGR_TABLE(Iterator, Iterators)
CRPMGR_TABLE(AifWriter, AifWriters)
CRPMGR_TABLE(Binder, Binders)
#undef CRPMGR_TABLE

uintptr_t NewHandle() {
  // Drawn under the entry lock; each number once for the library's life.
  static uintptr_t next = 0x10000;
  // The step comes before the return, so the first handle is 0x10010 and the next 0x10020. No
  // handle of these is null.
  next += 0x10;
  return next;
}

// Each thread has its own text, empty until its first failure. The servers are handed this same
// buffer, so their messages reach the caller without copying, and the next failure on the thread
// overwrites them.
char* ErrorBuffer() {
  thread_local char buffer[CRP_ERROR_SIZE];
  return buffer;
}

// Returns its code so that a caller can set the text and leave in one statement. The text goes
// through "%s", so a percent sign in a path is not read as a format, and it is cut at
// CRP_ERROR_SIZE - 1 characters.
uint16_t Fail(uint16_t code, const std::string& text) {
  std::snprintf(ErrorBuffer(), CRP_ERROR_SIZE, "%s", text.c_str());
  return code;
}

bool Given(const void* p, const char* what) {
  if (p) return true;
  Fail(1, std::string("The ") + what + " is missing.");
  return false;
}

namespace {
// Searches the table for the handle instead of casting it, so a stale or foreign value ends in an
// error text and null.
template <typename T, typename H>
T* Live(Table<T>& table, H handle, const char* what) {
  if (T* item = table.Get(handle)) return item;
  Fail(1, std::string("The ") + what + " handle is not valid.");
  return nullptr;
}
}  // namespace

// Server() is asked first, here and in the functions below, so a call before the start reports
// that the library is not started and not that the handle is bad.
Session* LiveSession(HCRPSESSION h) { return Server() ? Live(Sessions(), h, "session") : nullptr; }
Corpus* LiveCorpus(HCRPCORPUS h) { return Server() ? Live(Corpora(), h, "corpus") : nullptr; }
Record* LiveRecord(HCRPRECORD h) { return Server() ? Live(Records(), h, "record") : nullptr; }
Object* LiveObject(HCRPOBJECT h) { return Server() ? Live(Objects(), h, "object") : nullptr; }
Iterator* LiveIterator(HCRPITERATOR h) {
  return Server() ? Live(Iterators(), h, "iterator") : nullptr;
}

// Returns 0 when the change may go ahead. A `right` of 0 asks only about the format. The format is
// tested first because CRP_OPENCORPUSA gives older corpora every right bit, so the rights test
// alone would let them through.
uint16_t MayChange(Corpus* corpus, uint32_t right) {
  if (corpus->older) {
    return Fail(1, "The corpus is of an older format and can only be read.");
  }
  // Every requested bit must be held: with rights 3 and a right of 5, the common part is 1, which
  // is not 5, and the change is refused.
  if (right && (corpus->rights & right) != right) {
    return Fail(CRP_ERR_REFUSED, "The session's rights on the corpus do not allow this change.");
  }
  return 0;
}

// Clears the record before asking, and passes the server's result on, so callers use the fields
// only when it is 0.
uint16_t Info(Corpus* corpus, tagSRVINFO* info) {
  *info = tagSRVINFO{};
  uint32_t revision = 0;
  return corpus->api->SRV_GETINFO(corpus->srv, info, &revision, ErrorBuffer());
}

// Takes a corpus down from the inside out: records, objects and binders first, then the server's
// corpus, then the entries in the session and the table. Server results are not looked at, so one
// failure does not stop the rest. The pointer must not be used afterwards.
void CloseCorpus(Corpus* corpus) {
  ServerApi* s = corpus->api;
  // The loops run over copies, so they stay valid even if removing an item changes the corpus's
  // own set.
  for (Record* record : std::vector<Record*>(corpus->records.begin(), corpus->records.end())) {
    tagCRPID id{};
    s->SRV_CLOSERECORD(record->srv, &record->level, &id);
    Records().Remove(record);
  }
  for (Object* object : std::vector<Object*>(corpus->objects.begin(), corpus->objects.end())) {
    // An object without a server object has nothing to close there, and only its handle goes.
    if (object->srv) s->SRV_CLOSEOBJECT(object->srv);
    Objects().Remove(object);
  }
  for (Binder* binder : std::vector<Binder*>(corpus->binders.begin(), corpus->binders.end())) {
    s->SRV_DESTROYBINDER(binder->srv);
    Binders().Remove(binder);
  }
  s->SRV_CLOSECORPUS(corpus->srv);
  // Done before the table entry is removed, since the session is reached through the corpus.
  corpus->session->corpora.erase(corpus);
  Corpora().Remove(corpus);
}

}  // namespace crpmgr

using namespace crpmgr;

namespace {

// A corpus handle for an opened or created server corpus.
HCRPCORPUS Adopt(Session* session, ServerApi* api, SRVCRP* srv, uint32_t rights) {
  auto corpus = std::make_unique<Corpus>();
  corpus->session = session;
  corpus->api = api;
  corpus->srv = srv;
  corpus->rights = rights;
  tagSRVINFO info{};
  uint32_t revision = 0;
  // A buffer of its own keeps a failed query from overwriting the caller's error text. Such a
  // failure is not fatal: the corpus keeps its default `writable` and `version`.
  char error[SRV_ERRORBUFFER_SIZE];
  if (api->SRV_GETINFO(srv, &info, &revision, error) == 0) {
    corpus->writable = info.writable != 0;
    corpus->version = info.version;
  }
  // The table takes ownership, and the session holds a plain pointer, which CloseCorpus takes out
  // before the corpus is removed.
  Corpus* raw = Corpora().Add(std::move(corpus));
  session->corpora.insert(raw);
  return Corpora().HandleOf<HCRPCORPUS>(raw);
}

}  // namespace

extern "C" {

// Starts are counted, and only the first loads and initialises the server, so the locale of a
// nested start has no effect. A failed first start leaves the count at 0 and can be tried again.
uint16_t CRP_STARTUP(uint32_t locale) {
  plat::EntryGuard guard;
  if (g_starts == 0) {
    if (!Load(kVersion4, &g_server)) return 1;
    if (g_server.SRV_INITIALIZE(locale, ErrorBuffer()) != 0) return 1;
    g_locale = locale;
  }
  ++g_starts;
  return 0;
}

// Undoes one start: after two starts the first shutdown only lowers the count to 1 and the second
// terminates the servers. A surplus call does nothing. The libraries stay loaded for a later
// start.
void CRP_SHUTDOWN(void) {
  plat::EntryGuard guard;
  if (g_starts == 0) return;
  if (--g_starts > 0) return;
  g_server.SRV_TERMINATE();
  if (g_started3) g_server3.SRV_TERMINATE();
  g_started3 = false;
}

// Takes no entry lock, because the buffer belongs to the calling thread. The text must be fetched
// on the thread whose call failed.
const char* CRP_GETERRORA(void) { return ErrorBuffer(); }

// Makes the server's session before the wrapper, so a server failure leaves no handle behind and a
// null result. The version-3 session is not made here but by Session3 when first needed.
uint16_t CRP_CREATESESSION(HCRPSESSION* session) {
  plat::EntryGuard guard;
  ServerApi* s = Server();
  if (!s || !Given(session, "session pointer")) return 1;
  *session = nullptr;
  SRVSESSION* srv = nullptr;
  const uint16_t rc = s->SRV_CREATESESSION(0, nullptr, 0, &srv, ErrorBuffer());
  if (rc) return rc;
  auto made = std::make_unique<Session>();
  made->srv = srv;
  *session = Sessions().HandleOf<HCRPSESSION>(Sessions().Add(std::move(made)));
  return 0;
}

uint16_t CRP_DESTROYSESSION(HCRPSESSION handle) {
  plat::EntryGuard guard;
  Session* session = LiveSession(handle);
  if (!session) return 1;
  // The copy is needed because CloseCorpus erases each corpus from the very set being walked.
  for (Corpus* corpus : std::vector<Corpus*>(session->corpora.begin(), session->corpora.end()))
    CloseCorpus(corpus);
  Server()->SRV_DESTROYSESSION(session->srv);
  // The table is used directly and not through Server3(), which would start the server; a session
  // that has srv3 was made by a server already started.
  if (session->srv3) g_server3.SRV_DESTROYSESSION(session->srv3);
  Sessions().Remove(session);
  return 0;
}

uint16_t CRP_OPENCORPUSA(HCRPSESSION handle, const char* path, const tagCRPOPENOPTIONSA* block,
                         HCRPCORPUS* corpus) {
  plat::EntryGuard guard;
  Session* session = LiveSession(handle);
  if (!session || !Given(path, "corpus path") || !Given(corpus, "corpus pointer")) return 1;
  *corpus = nullptr;
  tagCRPOPENOPTIONSA options{};
  if (block) {
    if (block->size != CRP_OPENBLOCK_SIZE) return Fail(1, "The open block's size is not 1034.");
    options = *block;
  } else {
    options.size = CRP_OPENBLOCK_SIZE;
    // Without a block the corpus is opened for writing and with no pass phrase.
    options.access = SRV_OPEN_WRITE;
  }
  SRVCRP* srv = nullptr;
  uint32_t rights = 0, revision = 0;
  ServerApi* api = Server();
  SRVSESSION* on = session->srv;
  char probe[SRV_ERRORBUFFER_SIZE] = "";
  // The probe has its own buffer, so text from merely asking for the version does not end up as
  // the caller's error.
  const uint16_t version = api->SRV_GETFILEVERSION(0, path, probe);
  if (version != SRV_VERSION_4) {
    // Not of this format: a corpus of the older one is read through the
    // version-3 server, which knows its file versions.
    ServerApi* s3 = Server3();
    // If the version-3 server cannot be had, `older` is 0 and matches none of the known versions.
    // The open then goes to version 4, whose own result and text the caller gets, as for a file
    // that does not exist.
    const uint16_t older = s3 ? s3->SRV_GETFILEVERSION(0, path, probe) : 0;
    if (older == kOlder300 || older == kOlder30B || older == kOlder400) {
      on = Session3(session);
      if (!on) return 1;
      api = s3;
    }
  }
  uint16_t rc = 0;
  if (api == &g_server3) {
    // Read only: the older format is never written.
    rc = api->SRV_OPENCORPUS(on, path, nullptr, 0, nullptr, 0, &rights, &srv, &revision,
                             ErrorBuffer());
    // The bits say nothing about writing here: `older`, set below, makes MayChange refuse every
    // change first.
    rights = 0xFFFFFFFFu;
  } else {
    rc = api->SRV_OPENCORPUS(on, path, &options, 0, nullptr, 0, &rights, &srv, &revision,
                             ErrorBuffer());
  }
  std::memset(options.passPhrase, 0, sizeof options.passPhrase);
  if (rc) return rc;
  *corpus = Adopt(session, api, srv, rights);
  if (api == &g_server3) {
    // The handle was added a moment ago under the same lock, so the lookup finds it. These
    // settings replace what Adopt took from the server's info.
    Corpus* c = Corpora().Get(*corpus);
    c->writable = false;
    c->older = true;
  }
  return 0;
}

// Options may be null, but a given record must carry its exact size. The server's result code is
// passed on, with `corpus` left null.
uint16_t CRP_CREATECORPUSA(HCRPSESSION handle, const char* path,
                           const tagCRPCREATEOPTIONSA* options, HCRPCORPUS* corpus) {
  plat::EntryGuard guard;
  Session* session = LiveSession(handle);
  if (!session || !Given(path, "corpus path") || !Given(corpus, "corpus pointer")) return 1;
  *corpus = nullptr;
  if (options && options->size != CRP_OPTIONS_SIZE) {
    return Fail(1, "The options record's size is not 1678.");
  }
  SRVCRP* srv = nullptr;
  uint32_t rights = 0, revision = 0;
  const uint16_t rc = Server()->SRV_CREATECORPUS(session->srv, path, nullptr, options, 0, &rights,
                                                 &srv, &revision, ErrorBuffer());
  if (rc) return rc;
  *corpus = Adopt(session, Server(), srv, rights);
  // A new corpus has not been committed yet, so it counts as changed until CRP_COMMIT succeeds.
  Corpora().Get(*corpus)->modified = true;
  return 0;
}

// Refused while a record is open. The modified mark is cleared only on success, so a failed commit
// still shows as unsaved changes.
uint16_t CRP_COMMIT(HCRPCORPUS handle) {
  plat::EntryGuard guard;
  Corpus* corpus = LiveCorpus(handle);
  if (!corpus) return 1;
  if (!corpus->records.empty()) return Fail(1, "A record of the corpus is still open.");
  uint32_t revision = 0;
  const uint16_t rc =
      corpus->api->SRV_COMMIT(corpus->srv, nullptr, 0, &revision, ErrorBuffer());
  if (rc == 0) corpus->modified = false;
  return rc;
}

// Closes whatever is still open in the corpus as well, and asks the server for no commit, so a
// caller who wants the changes calls CRP_COMMIT first.
uint16_t CRP_CLOSECORPUS(HCRPCORPUS handle) {
  plat::EntryGuard guard;
  Corpus* corpus = LiveCorpus(handle);
  if (!corpus) return 1;
  CloseCorpus(corpus);
  return 0;
}

uint16_t CRP_VALIDATE(HCRPCORPUS handle) {
  plat::EntryGuard guard;
  return LiveCorpus(handle) ? 0 : 1;
}

uint16_t CRP_GETCORPUSID(HCRPCORPUS handle, tagCRPID* id) {
  plat::EntryGuard guard;
  Corpus* corpus = LiveCorpus(handle);
  if (!corpus || !Given(id, "id pointer")) return 1;
  tagSRVINFO info;
  if (const uint16_t rc = Info(corpus, &info)) return rc;
  // The family id and the replica id: one corpus file, whoever opens it.
  std::memcpy(id, info.familyId, 8);
  // With 16 bytes in all, the family id fills part[0] and part[1] of the id and the replica id
  // part[2] and part[3].
  std::memcpy(reinterpret_cast<unsigned char*>(id) + 8, info.replicaId, 8);
  return 0;
}

uint16_t CRP_GETSESSION(HCRPCORPUS handle, HCRPSESSION* session) {
  plat::EntryGuard guard;
  Corpus* corpus = LiveCorpus(handle);
  if (!corpus || !Given(session, "session pointer")) return 1;
  *session = Sessions().HandleOf<HCRPSESSION>(corpus->session);
  return 0;
}

// The buffer must hold CRP_PATH_SIZE characters, since no size is passed.
uint16_t CRP_GETCORPUSPATHA(HCRPCORPUS handle, char* buffer) {
  plat::EntryGuard guard;
  Corpus* corpus = LiveCorpus(handle);
  if (!corpus || !Given(buffer, "buffer")) return 1;
  tagSRVINFO info;
  if (const uint16_t rc = Info(corpus, &info)) return rc;
  // The precision stops the copy at the field's end, so a path that fills the field without a
  // closing zero is still read within bounds.
  std::snprintf(buffer, CRP_PATH_SIZE, "%.*s", static_cast<int>(sizeof info.path), info.path);
  return 0;
}

// Returns the version itself and no result code: 0 is what a bad handle gives, with the reason in
// the error text.
uint16_t CRP_GETCORPUSVERSION(HCRPCORPUS handle) {
  plat::EntryGuard guard;
  Corpus* corpus = LiveCorpus(handle);
  return corpus ? corpus->version : 0;
}

// The caller sets `size` before the call, and any other value is refused before the server writes
// into the record.
uint16_t CRP_GETOPTIONSA(HCRPCORPUS handle, tagCRPCREATEOPTIONSA* options) {
  plat::EntryGuard guard;
  Corpus* corpus = LiveCorpus(handle);
  if (!corpus || !Given(options, "options record")) return 1;
  if (options->size != CRP_OPTIONS_SIZE) return Fail(1, "The options record's size is not 1678.");
  uint32_t revision = 0;
  return corpus->api->SRV_GETOPTIONS(corpus->srv, options, nullptr, &revision, ErrorBuffer());
}

uint16_t CRP_GETREVDATEA(HCRPCORPUS handle, char* buffer) {
  plat::EntryGuard guard;
  Corpus* corpus = LiveCorpus(handle);
  if (!corpus || !Given(buffer, "buffer")) return 1;
  tagSRVINFO info;
  if (const uint16_t rc = Info(corpus, &info)) return rc;
  std::snprintf(buffer, CRP_NAME_SIZE, "%s", info.revisionDate);
  // An empty date is reported as not found, with the buffer already holding an empty string.
  if (!buffer[0]) return Fail(CRP_ERR_NOTFOUND, "The corpus keeps no revision date.");
  return 0;
}

// A bad handle gives 0, the same as no rights. A corpus of the older format gives all bits
// although it cannot be changed.
uint32_t CRP_GETSECURITY(HCRPCORPUS handle) {
  plat::EntryGuard guard;
  Corpus* corpus = LiveCorpus(handle);
  return corpus ? corpus->rights : 0;
}

uint16_t CRP_ISOPENEDASOWNER(HCRPCORPUS handle, uint16_t* flag) {
  plat::EntryGuard guard;
  Corpus* corpus = LiveCorpus(handle);
  if (!corpus || !Given(flag, "flag pointer")) return 1;
  tagSRVINFO info;
  if (const uint16_t rc = Info(corpus, &info)) return rc;
  *flag = info.fullAccess ? 1 : 0;
  return 0;
}

// Answers from the corpus's own mark without asking the server.
uint16_t CRP_ISMODIFIED(HCRPCORPUS handle, uint16_t* flag) {
  plat::EntryGuard guard;
  Corpus* corpus = LiveCorpus(handle);
  if (!corpus || !Given(flag, "flag pointer")) return 1;
  *flag = corpus->modified ? 1 : 0;
  return 0;
}

}  // extern "C"
