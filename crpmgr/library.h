// The inner workings of the corpus client library: the version-4 server it
// runs over (loaded at run time through its registry entry), the handles it
// hands out and the checks every entry point makes.
//
// Every entry point takes the library's entry lock, checks its handles
// against the tables of live handles, and leaves the text of a failure for
// CRP_GETERRORA. Handles are numbers drawn once, mapped by their tables to
// the objects the tables own; closing a corpus closes what was opened in it,
// destroying a session closes its corpora.
#pragma once

#include <cstdint>
#include <map>
#include <memory>
#include <set>
#include <string>
#include <vector>

#include "absrv4sb.h"
// The entry points are the library's exports.
#pragma GCC visibility push(default)
#include "crpmgr.h"
#pragma GCC visibility pop
#include "crpmgr/codec/aifcodec.h"
#include "platform/task.h"

namespace crpmgr {

// The server's entry points the library calls.
#define CRPMGR_SERVER_ENTRIES(X)                                                      \
  X(SRV_INITIALIZE) X(SRV_TERMINATE) X(SRV_CREATESESSION) X(SRV_DESTROYSESSION)        \
  X(SRV_OPENCORPUS) X(SRV_CLOSECORPUS) X(SRV_CREATECORPUS) X(SRV_GETINFO) X(SRV_SETINFO) \
  X(SRV_GETFILEVERSION) X(SRV_COMMIT) X(SRV_GETOPTIONS) X(SRV_ADDLEVEL) X(SRV_WRITELEVEL) \
  X(SRV_READLEVELNAME) X(SRV_READLEVELDEPTH) X(SRV_READLEVEL) X(SRV_ADDFIELD)           \
  X(SRV_READFIELDNAME) X(SRV_READFIELD) X(SRV_WRITEFIELD) X(SRV_GETFIELDPICTURES)       \
  X(SRV_ADDITEM) X(SRV_GETITEMID) X(SRV_GETITEMNAME) X(SRV_CREATERECORD)               \
  X(SRV_WRITERECORD) X(SRV_CLOSERECORD) X(SRV_CREATEOBJECT) X(SRV_DESTROYOBJECT)       \
  X(SRV_RENAMEOBJECT) X(SRV_OPENOBJECT) X(SRV_CLOSEOBJECT) X(SRV_READOBJECT)           \
  X(SRV_WRITEOBJECT) X(SRV_GETOBJECTID) X(SRV_GETOBJECTNAME) X(SRV_READPROPERTY)       \
  X(SRV_WRITEPROPERTY) X(SRV_REMOVEPROPERTY) X(SRV_ADDPARASTYLE) X(SRV_READPARASTYLENAME) \
  X(SRV_READPARASTYLE) X(SRV_WRITEPARASTYLE) X(SRV_ADDSTYLE) X(SRV_READSTYLENAME)      \
  X(SRV_READSTYLE) X(SRV_WRITESTYLE) X(SRV_ITERATE) X(SRV_CREATEBINDER)                \
  X(SRV_DESTROYBINDER) X(SRV_GETCOUNT) X(SRV_GETRECORDID) X(SRV_READPAGERECORDS)       \
  X(SRV_REMOVEITEM) X(SRV_RENAMEITEM)

struct ServerApi {
  void* library = nullptr;
#define CRPMGR_MEMBER(name) PFN_##name name = nullptr;
  CRPMGR_SERVER_ENTRIES(CRPMGR_MEMBER)
#undef CRPMGR_MEMBER
};

// The started server, or null (with the failure's text left) when it could
// not be found, loaded or started.
ServerApi* Server();

struct Corpus;
struct Record;
struct Object;
struct Binder;

struct Session {
  SRVSESSION* srv = nullptr;
  SRVSESSION* srv3 = nullptr;  // with the version-3 server, once needed
  std::set<Corpus*, std::less<>, HpAllocator<Corpus*>> corpora;
};

// A corpus is reached through the server that opened it: the version-4
// server, or for a corpus of the older format (read only) the version-3
// server, which exports the same names.
struct Corpus {
  Session* session = nullptr;
  ServerApi* api = nullptr;
  SRVCRP* srv = nullptr;
  bool older = false;
  uint32_t rights = 0;
  uint16_t version = SRV_VERSION_4;
  bool writable = false;
  bool modified = false;
  tagCRPID lastRecord{};  // the last record created here
  // What is open on the corpus; their nodes come from the heaps, since a
  // record is opened for every record written.
  std::set<Record*, std::less<>, HpAllocator<Record*>> records;
  std::set<Object*, std::less<>, HpAllocator<Object*>> objects;
  std::set<Binder*, std::less<>, HpAllocator<Binder*>> binders;
};

// From the heaps (a record is made for every record written).
struct Record : CHeapObject {
  Corpus* corpus = nullptr;
  SRVRECORD* srv = nullptr;
  tagCRPID level{};
  std::unique_ptr<CAifWriter> writer;
  std::string failure;  // a write the server refused
};

struct Object {
  Corpus* corpus = nullptr;
  tagCRPID id{};
  uint16_t mode = 0;
  uint32_t position = 0;
  // Modes 1, 3, 4: the stored size. Mode 3 keeps the whole object here (at
  // most CRP_OBJECT_UPDATE_MAX bytes, or its size when opened if larger) and
  // writes it back at the close; modes 2 and 8 append to `srv`.
  uint32_t size = 0;
  SRVOBJ* srv = nullptr;
  std::string data;
  bool dirty = false;
};

struct Iterator {
  std::vector<std::string> names;
  std::vector<tagCRPID> ids;
  bool hasIds = false;
  long current = -1;
};

struct AifWriter {
  tagCRPWRITE* target = nullptr;
  std::unique_ptr<CAifWriter> writer;
};

struct Binder {
  Corpus* corpus = nullptr;
  SRVBINDER* srv = nullptr;
  SRVPAGE* page = nullptr;
  CRP_BINDERPROC callback = nullptr;
  uintptr_t context = 0;
};

// A handle number that was never handed out before (shared by every kind).
uintptr_t NewHandle();

// Live handles of one kind. A handle is a number drawn once, never the
// object's address: a closed handle, one of another kind or a made-up one is
// refused, and never reaches an object made later at the same address.
template <typename T>
class Table {
 public:
  T* Add(std::unique_ptr<T> item) {
    T* raw = item.release();
    const uintptr_t handle = NewHandle();
    m_items[handle] = raw;
    m_handles[raw] = handle;
    return raw;
  }
  // The handle of a live item, as the caller's handle type.
  template <typename H>
  H HandleOf(const T* p) const {
    const auto found = m_handles.find(const_cast<T*>(p));
    return reinterpret_cast<H>(found == m_handles.end() ? 0 : found->second);
  }
  // The live item of a handle, or null.
  T* Get(const void* handle) const {
    const auto found = m_items.find(reinterpret_cast<uintptr_t>(handle));
    return found == m_items.end() ? nullptr : found->second;
  }
  bool Live(const void* handle) const { return Get(handle) != nullptr; }
  void Remove(T* p) {
    const auto found = m_handles.find(p);
    if (found == m_handles.end()) return;
    m_items.erase(found->second);
    m_handles.erase(found);
    delete p;
  }

 private:
  // Nodes from the heaps: a handle is drawn for every record written.
  std::map<uintptr_t, T*, std::less<>, HpAllocator<std::pair<const uintptr_t, T*>>> m_items;
  std::map<T*, uintptr_t, std::less<>, HpAllocator<std::pair<T* const, uintptr_t>>> m_handles;
};

Table<Session>& Sessions();
Table<Corpus>& Corpora();
Table<Record>& Records();
Table<Object>& Objects();
Table<Iterator>& Iterators();
Table<AifWriter>& AifWriters();
Table<Binder>& Binders();

// The last failure's text, per calling thread.
char* ErrorBuffer();
uint16_t Fail(uint16_t code, const std::string& text);
// Passes a server result on; its text is already in ErrorBuffer().
inline uint16_t Server(uint16_t rc) { return rc; }

// Handle checks: the object, or null after leaving code 1 and a text.
Session* LiveSession(HCRPSESSION handle);
Corpus* LiveCorpus(HCRPCORPUS handle);
Record* LiveRecord(HCRPRECORD handle);
Object* LiveObject(HCRPOBJECT handle);
Iterator* LiveIterator(HCRPITERATOR handle);

// What a change needs. Each answers 0 or leaves the refusal: a corpus of the
// older format is read only, and the session's rights must hold `right`
// (0 for a change that needs no particular right).
uint16_t MayChange(Corpus* corpus, uint32_t right = 0);
// Marks a successful change.
inline uint16_t Changed(Corpus* corpus, uint16_t rc) {
  if (rc == 0) corpus->modified = true;
  return rc;
}
// Checks a pointer argument the caller must give.
bool Given(const void* p, const char* what);

// The server's information record of the corpus.
uint16_t Info(Corpus* corpus, tagSRVINFO* info);

// Closes everything opened in the corpus, then the corpus.
void CloseCorpus(Corpus* corpus);

// The caller's format records are the record stream's (natural alignment,
// as the filter library's attribute records); the server takes its packed
// records. These convert between the two; the caller's side is untyped
// here, since the two layouts share their names.
void PackChara(const void* in, void* out);
void UnpackChara(const void* in, void* out);
void PackPara(const void* in, void* out);
void UnpackPara(const void* in, void* out);

}  // namespace crpmgr
