// Reconcile modules: finding and binding the module of a corpus's locale,
// the context of a reconciliation run and the callback table through which
// the module reads, looks up, creates and writes.
#include <strings.h>

#include <algorithm>
#include <cstring>

#include "platform/module.h"
#include "server4/objects/itemkinds.h"
#include "server4/objects/languageinfo.h"
#include "server4/objects/objecterrors.h"
#include "server4/service/corpus.h"
#include "server4/service/formats.h"
#include "server4/service/reconcilemodule.h"
#include "server4/service/reconciletext.h"
#include "server4/service/serviceerrors.h"
#include "server4/storage/items/lzstream.h"
#include "server4/storage/page/pagecache.h"
#include "server4/storage/storageerrors.h"
#include "shared/errors.h"
#include "shared/exception.h"
#include "shared/message.h"
#include "shared/options.h"
#include "shared/sharedlib.h"
#include "shared/srvsystem.h"

namespace {

// Values under this key are named by a locale code and hold a module's file name;
// BindReconcileModule reads the one for its `code`.
constexpr char kModulesKey[] = "Software\\Arbor\\4s\\Server\\ReconcileModules";
constexpr char kInitName[] = "SrvRec_ReconcileInit";
constexpr char kTextName[] = "SrvRec_ReconcileText";
constexpr char kTerminateName[] = "SrvRec_ReconcileTerminate";
// A registered module's file name holds at most 259 characters.
constexpr uint32_t kModuleNameSize = 260;
// The log entry of a registered module that could not be used.
constexpr uint32_t kLogReconcileFallback = 16;
// A level's style container.
constexpr unsigned kLevelStyleSize = 262;

// The address of this very function lies inside the library that holds this code, so looking up
// its module yields the server library whatever its file is called. LoadRegistered uses the result
// to find the directory of bare names.
void ServerModule(CSharedLibrary* self) {
  self->Construct(plat::ModuleOfAddress(reinterpret_cast<const void*>(&ServerModule)));
}

// Returns a pointer into `path`, so it lives no longer than the argument. Both separators count on
// every platform: "C:\dir\a.dll" gives "a.dll", a name without separator comes back whole, and one
// ending in a separator gives an empty string.
const char* BaseName(const char* path) {
  const char* base = path;
  for (const char* p = path; *p; ++p) {
    if (*p == '/' || *p == '\\') base = p + 1;
  }
  return base;
}

// True when the registered value names the library `file` (its file name,
// either in the Windows form or the Linux one).
bool NamesFile(const char* value, const char* file) {
  char converted[CSharedLibrary::kPathSize];
  // A value too long to convert counts as a different library. LoadRegistered then repeats the
  // conversion, throws, and so the failure is logged rather than passed over.
  if (!LibraryFileName(value, converted, sizeof converted)) return false;
  // Both spellings are compared without regard to case and without their directories, so a
  // registration that differs from the loaded file just in path or letter case still matches.
  return strcasecmp(BaseName(converted), BaseName(file)) == 0 ||
         strcasecmp(BaseName(value), BaseName(file)) == 0;
}

// Loads a registered module: an absolute path as given, a bare file name
// only from the server library's own directory; never a path relative to
// the current directory nor one found on the loader's search path.
void LoadRegistered(CSharedLibrary& holder, const char* value) {
  char file[CSharedLibrary::kPathSize];
  if (!LibraryFileName(value, file, sizeof file)) {
    CException::Throw(1, false, kPlaceReconcileNoModule, kMsgPathBufferTooSmall, value);
  }
  // The test is made on the converted name, so it is the converted form that decides whether the
  // path is absolute.
  if (file[0] == '/') {
    holder.Construct(file, nullptr);
    return;
  }
  CSharedLibrary self;
  ServerModule(&self);
  char path[CSharedLibrary::kPathSize];
  // A separator left in a name that is not absolute, as in "sub/x.so" or "../x.so", is refused
  // here. The last condition insists on an absolute sibling path, because a bare name given to the
  // loader would start a search.
  if (std::strchr(file, '/') || std::strchr(file, '\\') || !self.IsLoaded() ||
      !self.SiblingPath(file, path, sizeof path) || path[0] != '/') {
    CException::Throw(1, false, kPlaceReconcileNoModule, kMsgNoLibrary, value);
  }
  holder.Construct(path, nullptr);
}

// The callbacks reach their run through `serverData`, which SetupCallback fills. The throw happens
// inside Guarded's try block, so a table without data gives the module an error code and text.
ReconcileData* DataOf(RECONCILECALLBACK* table) {
  auto* data = static_cast<ReconcileData*>(table->serverData);
  if (!data) CException::Throw(1, false, kPlaceReconcileArgument, kMsgInvalidHandle);
  return data;
}

void CopyErrorText(RECONCILECALLBACK* table, const char* text) {
  // strncpy leaves the buffer unterminated when the text fills it, hence the explicit zero in the
  // last byte; longer messages are cut. A null text becomes an empty one.
  std::strncpy(table->errorText, text ? text : "", SRV_REC_ERROR_SIZE - 1);
  table->errorText[SRV_REC_ERROR_SIZE - 1] = 0;
}

// Runs one callback's work: an error never reaches the module; its text
// goes into the table and its code is returned.
template <typename Body>
uint16_t Guarded(RECONCILECALLBACK* table, Body body) {
  // Without a table there is nowhere to put an error text, so the bare code is all the module
  // gets.
  if (!table) return 1;
  try {
    ReconcileData* data = DataOf(table);
    // Declared before the body runs and in scope until it returns or throws, so the items stay
    // current for the whole of the callback's work.
    CACurrentCorpusItems current(data->GetCorpus()->GetItems());
    body(data);
    return 0;
  } catch (const CException& e) {
    CopyErrorText(table, e.GetMessage());
    // Zero means success to the module, so an exception whose type is 0 is reported as 1.
    return e.GetType() ? e.GetType() : 1;
  } catch (...) {
    // Whatever is not a CException, such as a standard library exception, is reported as out of
    // memory with code 1. Letting it pass would unwind through the module's own frames.
    char text[SRV_REC_ERROR_SIZE];
    CException::SetErrorString(text, 1, false, kPlaceReconcileMemory, kMsgOutOfMemory);
    CopyErrorText(table, text);
    return 1;
  }
}

void Require(const void* pointer) {
  if (!pointer) CException::Throw(1, false, kPlaceReconcileArgument, kMsgInvalidHandle);
}

// Code 5 tells the module that the id is unknown, as opposed to code 1 for bad arguments. The
// message names the kind of object by `word` and prints the four parts of the id.
[[noreturn]] void ThrowNoId(uint16_t place, const char* word, const tagCRPID* id) {
  CException::Throw(5, false, place, kMsgNoSuchDefinition, word, id->part[0], id->part[1],
                    id->part[2], id->part[3]);
}

uint16_t Reconcile_GetFieldInfo(RECONCILECALLBACK* table, const tagCRPID* id, uint32_t* type,
                                uint32_t* options) {
  return Guarded(table, [&](ReconcileData* data) {
    Require(id);
    Require(type);
    Require(options);
    CBField field(data->GetWorkTransaction());
    field.m_id = *id;
    // The outputs are written after this check, so an unknown id leaves the module's variables as
    // they were.
    if (!field.Retrieve(0)) {
      ThrowNoId(kPlaceReconcileFieldNoId, CCorpus::ClassWord(CCorpus::kFieldClassField).text, id);
    }
    *type = field.m_type;
    *options = field.m_options;
  });
}

uint16_t Reconcile_GetLevelInfo(RECONCILECALLBACK* table, const tagCRPID* id, tagCRPSTYLE*,
                                tagCRPPARA*, tagCRPCHARA*) {
  return Guarded(table, [&](ReconcileData* data) {
    Require(id);
    CBLevel level(data->GetWorkTransaction());
    level.m_id = *id;
    if (!level.Retrieve(0)) {
      ThrowNoId(kPlaceReconcileLevelNoId, GetCommonLanguageString(kMsgWordLevel), id);
    }
    unsigned char style[kLevelStyleSize];
    if (data->GetCorpus()->GetItems()->_SimpleContainerRead(id, style, sizeof style) <
        kLevelStyleSize) {
      CException::Throw(1, false, kPlaceReconcileLevelShort, kMsgStyleBlockShort);
    }
  });
}

uint16_t Reconcile_GetFieldID(RECONCILECALLBACK* table, const char* name, tagCRPID* id) {
  return Guarded(table, [&](ReconcileData* data) {
    Require(name);
    Require(id);
    // The lookup fills a local id first, so a name that is not found leaves the module's `id`
    // unchanged.
    tagCRPID found{};
    if (!data->GetCorpus()->Fields()._FieldIDGet(name, CCorpus::kFieldClassField, &found)) {
      CException::Throw(5, false, kPlaceReconcileFieldNoName, kMsgNoSuchName,
                        CCorpus::ClassWord(CCorpus::kFieldClassField).text, name);
    }
    *id = found;
  });
}

uint16_t Reconcile_CreateField(RECONCILECALLBACK* table, const char* name, tagCRPID* id,
                               const tagCRPCHARA* chara) {
  return Guarded(table, [&](ReconcileData* data) {
    Require(name);
    Require(id);
    Require(chara);
    uint8_t format[kAifCharSize];
    // The module passes its character format in the interface's layout; it is converted to the
    // stored form of kAifCharSize bytes before the field is created with it.
    SrvCharToStored(*chara, format);
    data->GetCorpus()->Fields()._FieldCreate(name, CCorpus::kFieldClassField, 1, 4, 0, nullptr, id,
                                             format, kAifCharSize);
  });
}

uint16_t Reconcile_ReadRecord(RECONCILECALLBACK* table, SRV_REC_TEXT_TYPE type,
                              SRV_REC_RECORDPROC callback, uintptr_t user) {
  return Guarded(table, [&](ReconcileData* data) {
    Require(reinterpret_cast<const void*>(callback));
    // Checked before GetRef is called with it; a type above the parent's has no text behind it.
    if (type > SRV_REC_TEXT_PARENT) {
      CException::Throw(1, false, kPlaceReconcileTextType, kMsgInvalidHandle);
    }
    const ReconcileTextRef& ref = data->GetRef(type);
    if (type == SRV_REC_TEXT_PARENT && ref.handle == g_vhNull) {
      // The parent has no such record: one text token in its place.
      const char* text = GetCommonLanguageString(kMsgWordNoParentRecord);
      // The mark spans the calls into the module's procedure and is set after the checks above, so
      // errors raised there are still outside it. The token's second value is the text's length
      // without the terminating zero.
      CCallerCallback mark;
      callback(user, 6, reinterpret_cast<uintptr_t>(text), std::strlen(text));
      return;
    }
    CCallerCallback mark;
    ReconcileReadText(ref, data->GetCorpus(), callback, user);
  });
}

// The module's handle is an address it could pass at any time, so it is looked up among the run's
// open writers before anything reads through it. Null, a foreign pointer and a handle already
// closed all end in the exception.
CReconcileWriteHandle* WriterOf(ReconcileData* data, tagRECONWRITE* handle) {
  auto* writer = reinterpret_cast<CReconcileWriteHandle*>(handle);
  if (!data->IsWriter(writer)) {
    CException::Throw(1, false, kPlaceReconcileWriteHandle, kMsgInvalidHandle);
  }
  return writer;
}

uint16_t Reconcile_WriteOpen(RECONCILECALLBACK* table, tagRECONWRITE** handle) {
  return Guarded(table, [&](ReconcileData* data) {
    Require(handle);
    CReconcileWriteHandle* writer =
        ReconcileWriteOpen(data->GetWorkTransaction(),
                           data->GetRef(SRV_REC_TEXT_SHADOW).partition, data->GetCorpus());
    // Until AddWriter succeeds nobody else owns the new writer. If growing the list throws, it is
    // deleted here; afterwards WriteClose or the destructor of ReconcileData deletes it.
    try {
      data->AddWriter(writer);
    } catch (...) {
      ReconcileWriteDelete(writer);
      throw;
    }
    *handle = reinterpret_cast<tagRECONWRITE*>(writer);
  });
}

uint16_t Reconcile_WriteRecord(RECONCILECALLBACK* table, tagRECONWRITE* handle, uint16_t token,
                               uintptr_t value1, uintptr_t value2) {
  return Guarded(table, [&](ReconcileData* data) {
    ReconcileWriteToken(WriterOf(data, handle), token, value1, value2);
  });
}

uint16_t Reconcile_WriteClose(RECONCILECALLBACK* table, tagRECONWRITE* handle) {
  return Guarded(table, [&](ReconcileData* data) {
    CReconcileWriteHandle* writer = WriterOf(data, handle);
    // The handle goes whatever the close gives: the module cannot use it
    // again either way.
    data->RemoveWriter(writer);
    // The guard deletes the writer on both ways out. Its destructor runs after SetResult, so the
    // writer still exists while its stream and level are taken over. If the close throws,
    // SetResult is not reached and the run's earlier result state stands.
    struct Holder {
      CReconcileWriteHandle* writer;
      ~Holder() { ReconcileWriteDelete(writer); }
    } holder{writer};
    uint16_t level = 0;
    const VHANDLE stream = ReconcileWriteClose(writer, &level);
    data->SetResult(stream, level);
  });
}

uint16_t Reconcile_AllocateTemp(RECONCILECALLBACK* table, tagRECONMEMPAGE** page) {
  return Guarded(table, [&](ReconcileData*) {
    Require(page);
    // The module receives the page's number dressed as a pointer, not an address. It must go
    // through LockTemp to get memory it can read or write; PageOf turns the pointer back into the
    // number.
    const uint32_t handle = _VMPAlloc(0);
    *page = reinterpret_cast<tagRECONMEMPAGE*>(static_cast<uintptr_t>(handle));
  });
}

uint32_t PageOf(tagRECONMEMPAGE* page) {
  return static_cast<uint32_t>(reinterpret_cast<uintptr_t>(page));
}

uint16_t Reconcile_FreeTemp(RECONCILECALLBACK* table, tagRECONMEMPAGE* page) {
  return Guarded(table, [&](ReconcileData*) { _VMPFree(PageOf(page)); });
}

uint16_t Reconcile_LockTemp(RECONCILECALLBACK* table, tagRECONMEMPAGE* page, void** address) {
  return Guarded(table, [&](ReconcileData*) {
    Require(address);
    unsigned char* bytes = _VMPLock(PageOf(page));
    // A null from the lock is turned into an error, so the module's `address` is written just when
    // there are bytes behind it.
    if (!bytes) CException::Throw(1, false, kPlaceReconcileTempPage, kMsgStaleHandle);
    *address = bytes;
  });
}

uint16_t Reconcile_UnlockTemp(RECONCILECALLBACK* table, tagRECONMEMPAGE* page) {
  return Guarded(table, [&](ReconcileData*) { VMPUnlock(PageOf(page)); });
}

}  // namespace

ReconcileStreamSettings ReconcileStreamSettingsOf(CCorpus* corpus, bool seeds) {
  ReconcileStreamSettings settings;
  settings.level = corpus->GetCompressionLevel();
  settings.scratch = corpus->GetScratchTransaction();
  settings.heap = corpus->GetHeap();
  // With `seeds` false the three seed members keep the defaults of ReconcileStreamSettings. The
  // compressed seed and its size are set together and must stay a pair.
  if (seeds) {
    settings.textSeed = corpus->Levels().GetTextSeed();
    settings.compressedSeed = corpus->Levels().GetTextCompSeed();
    settings.compressedSeedSize = corpus->Levels().GetTextCompSeedSize();
  }
  return settings;
}

// Both pointers are borrowed: the destructor deletes writers and nothing else, so the corpus and
// the transaction must outlive this object.
ReconcileData::ReconcileData(CTransaction* work, CCorpus* corpus)
    : m_pCorpus(corpus), m_pWork(work) {}

// Deletes the writers the module opened and did not close. Closed ones have left the list before
// their deletion, so none is deleted twice.
ReconcileData::~ReconcileData() {
  for (CReconcileWriteHandle* writer : m_writers) ReconcileWriteDelete(writer);
}

void ReconcileData::SetRef(SRV_REC_TEXT_TYPE type, CTransaction* transaction, VHANDLE handle,
                           VSTREAM_PARTITION partition, int level) {
  // Guards the array index; a type outside the table is ignored without an error. The level is
  // narrowed to 16 bits below.
  if (type >= kTextTypes) return;
  ReconcileTextRef& ref = m_refs[type];
  ref.transaction = transaction;
  ref.handle = handle;
  ref.partition = partition;
  ref.level = static_cast<uint16_t>(level);
}

// Resets the texts and the result together, so nothing of one record is taken for the next. Open
// writers stay in the list.
void ReconcileData::ClearRefs() {
  for (ReconcileTextRef& ref : m_refs) ref = ReconcileTextRef{};
  ClearHandle();
}

void ReconcileData::ClearHandle() {
  m_result = g_vhNull;
  m_resultLevel = 0;
  // The flag is kept apart from the handle, so a close that yields g_vhNull can still be told from
  // no close at all.
  m_fHasResult = false;
}

void ReconcileData::SetResult(VHANDLE handle, uint16_t level) {
  m_result = handle;
  m_resultLevel = level;
  m_fHasResult = true;
}

void ReconcileData::AddWriter(CReconcileWriteHandle* writer) { m_writers.push_back(writer); }

bool ReconcileData::IsWriter(const CReconcileWriteHandle* writer) const {
  return writer && std::find(m_writers.begin(), m_writers.end(), writer) != m_writers.end();
}

void ReconcileData::RemoveWriter(CReconcileWriteHandle* writer) {
  m_writers.erase(std::remove(m_writers.begin(), m_writers.end(), writer), m_writers.end());
}

// `data` is stored as a plain pointer, so it must live as long as the module may call through the
// table. The table has to be set up before it is handed to ReconcileInit, since the module may use
// the callbacks from then on.
void SetupCallback(RECONCILECALLBACK* table, ReconcileData* data) {
  table->Reconcile_GetFieldInfo = &Reconcile_GetFieldInfo;
  table->Reconcile_GetLevelInfo = &Reconcile_GetLevelInfo;
  table->Reconcile_GetFieldID = &Reconcile_GetFieldID;
  table->Reconcile_CreateField = &Reconcile_CreateField;
  table->Reconcile_ReadRecord = &Reconcile_ReadRecord;
  table->Reconcile_WriteOpen = &Reconcile_WriteOpen;
  table->Reconcile_WriteRecord = &Reconcile_WriteRecord;
  table->Reconcile_WriteClose = &Reconcile_WriteClose;
  table->Reconcile_AllocateTemp = &Reconcile_AllocateTemp;
  table->Reconcile_FreeTemp = &Reconcile_FreeTemp;
  table->Reconcile_LockTemp = &Reconcile_LockTemp;
  table->Reconcile_UnlockTemp = &Reconcile_UnlockTemp;
  table->tempPageSize = SRV_REC_TEMP_PAGE_SIZE;
  table->serverData = data;
}

// Tries the file registered under `code`, then the corpus's language module. The language module
// does not depend on `code`, so when LoadReconcileModule calls again with a broader locale, it is
// the registration that can change the outcome.
bool CCorpusReconcile::BindReconcileModule(const char* code) {
  CCorpus& corpus = GetCorpus();
  LanguageInfo* language = corpus.GetLanguageInfo();
  const CSharedLibrary* languageModule = language ? &language->GetModule() : nullptr;
  // With no loaded language module the name is empty, so an ordinary registered file name cannot
  // match it and is loaded as a separate library.
  const char* languageFile =
      languageModule && languageModule->IsLoaded() ? languageModule->GetName() : "";

  char value[kModuleNameSize] = {};
  uint32_t size = sizeof value;
  const bool registered = ReadOption(3, kModulesKey, code, value, &size);
  // Ends the string even if the option's text filled the whole buffer.
  value[sizeof value - 1] = 0;
  // A registration that names the language module itself is not loaded a second time; the library
  // already in memory is used further down.
  const bool other = registered && !NamesFile(value, languageFile);
  if (other) {
    try {
      LoadRegistered(m_reconcileModule, value);
      auto* init = reinterpret_cast<PFN_SrvRec_ReconcileInit>(
          m_reconcileModule.FindProcedure(kInitName));
      auto* terminate = reinterpret_cast<PFN_SrvRec_ReconcileTerminate>(
          m_reconcileModule.FindProcedure(kTerminateName));
      auto* text = reinterpret_cast<PFN_SrvRec_ReconcileText>(
          m_reconcileModule.FindProcedure(kTextName));
      // The members are set after all three lookups. A throw from the load or a lookup therefore
      // leaves them untouched, which matters because ReconcileModuleBound tests the text pointer
      // alone and takes the other two for granted.
      m_pfnReconcileInit = init;
      m_pfnReconcileTerminate = terminate;
      m_pfnReconcileText = text;
      return true;
    } catch (const CException& e) {
      // The registration stays: the file may only be out of reach for now.
      m_reconcileModule.Destruct();
      // An entry that cannot be logged must not stop the fallback to the language module, so its
      // exception is dropped.
      try {
        corpus.LogRecord(kLogReconcileFallback, nullptr, e.GetMessage());
      } catch (const CException&) {
      }
    }
  }
  // Reached when nothing is registered, when the registration names the language module, or when
  // the registered file failed.
  if (!languageModule || !languageModule->IsLoaded()) return false;
  auto* init = reinterpret_cast<PFN_SrvRec_ReconcileInit>(
      languageModule->TryFindProcedure(kInitName));
  auto* terminate = reinterpret_cast<PFN_SrvRec_ReconcileTerminate>(
      languageModule->TryFindProcedure(kTerminateName));
  auto* text = reinterpret_cast<PFN_SrvRec_ReconcileText>(
      languageModule->TryFindProcedure(kTextName));
  // A language module need not have these entry points. Lacking one of them it is not bound at
  // all, and the false result sends the caller on to the next locale.
  if (!init || !terminate || !text) return false;
  m_pfnReconcileInit = init;
  m_pfnReconcileTerminate = terminate;
  m_pfnReconcileText = text;
  return true;
}

void CCorpusReconcile::LoadReconcileModule() {
  CCorpus& corpus = GetCorpus();
  uint32_t locale = corpus.GetLocale();
  char code[8] = {};
  // A locale of a specific sublanguage falls back once, to the default
  // sublanguage of its language.
  for (int step = 0; step < 8; ++step) {
    char file[8] = {};
    if (ConvertSRVLOCtoFilename("%s", locale, file, 4)) {
      // Keeps the last code that could be formed, for the message below. The whole zero-filled
      // buffer is copied, so the text stays terminated. For locale 0x0409, for example, the code
      // is "ENU", and the value of that name is read.
      std::memcpy(code, file, sizeof code);
      if (BindReconcileModule(code)) return;
    }
    uint32_t next = locale;
    if (!DowngradeSRVLOC(locale, &next, false) || next == locale) break;
    locale = next;
  }
  CException::Throw(1, false, kPlaceReconcileNoModule, kMsgNoReconcileModule, code);
}

void CCorpusReconcile::ReconcileInit(uint16_t options, uint32_t data, RECONCILECALLBACK* table) {
  // Binding comes first and may throw, in which case the module has not been called. The mark is
  // set afterwards, so it covers the module's entry point and not the search for it.
  if (!ReconcileModuleBound()) LoadReconcileModule();
  CCallerCallback mark;
  m_pfnReconcileInit(options, data, table);
}

uint16_t CCorpusReconcile::ReconcileText(uint16_t options, uint32_t data,
                                         RECONCILECALLBACK* table) {
  if (!ReconcileModuleBound()) LoadReconcileModule();
  CCallerCallback mark;
  return m_pfnReconcileText(options, data, table);
}

void CCorpusReconcile::ReconcileTerminate(RECONCILECALLBACK* table) {
  // Unlike the two calls above, this one does not go looking for a module: if none is bound, none
  // was started and there is nothing to end.
  if (!ReconcileModuleBound()) return;
  CCallerCallback mark;
  m_pfnReconcileTerminate(table);
}
