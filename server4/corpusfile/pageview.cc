#include "server4/corpusfile/pageview.h"

#include <sys/stat.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <new>
#include <string>

#include "server4/corpusfile/corpusfileerrors.h"
#include "server4/corpusfile/lockfile.h"
#include "server4/corpusfile/pagetrans.h"
#include "server4/objects/objecterrors.h"
#include "server4/storage/file/regionlock.h"
#include "server4/storage/items/registry.h"
#include "server4/storage/page/journal.h"
#include "server4/storage/page/pagecache.h"
#include "server4/storage/storageerrors.h"
#include "shared/coding.h"
#include "shared/cstring.h"
#include "shared/exception.h"

namespace {

constexpr char kLanguageIdName[] = "plid";
constexpr char kLanguageFileName[] = "plf";
constexpr char kDefaultLockMask[] = ".LCK";
constexpr char kDefaultControlMask[] = ".???";
constexpr size_t kPathRoom = 4096;
constexpr unsigned kLanguageIdSize = 128;
constexpr unsigned kLanguageFileSize = 260;
// How often an opening reads its registry values again when other writers
// keep committing while it reads.
constexpr int kOpenReadAttempts = 100;

const char* Text(const char* s) { return s ? s : ""; }

// The task's lists live in its block; they are made empty when the task
// starts and taken down with it. Views still open then are the task's
// leak, not another task's: nothing else can reach them.
void InitTaskLists(tagCONTEXT* context) {
  new (CPageFileView::sm_pCorpusList.GetPointer(context)) CDList();
  new (CPageFileViewReference::sm_pPageFileList.GetPointer(context)) CDList();
}

void TermTaskLists(tagCONTEXT* context) {
  CPageFileView::sm_pCorpusList.GetPointer(context)->~CDList();
  CPageFileViewReference::sm_pPageFileList.GetPointer(context)->~CDList();
}

[[noreturn]] void OutOfMemory() { CException::Throw(1, false, kPlaceViewMemory, kMsgOutOfMemory); }

}  // namespace

ARBOR_CONTEXT_INIT TIContextStruct<CTaskContext, CDList> CPageFileView::sm_pCorpusList;
ARBOR_CONTEXT_INIT TIContextStruct<CTaskContext, CDList> CPageFileViewReference::sm_pPageFileList;
ARBOR_CONTEXT_INIT TContextSwitch<CTaskContext> s_viewListsSwitch(nullptr, InitTaskLists,
                                                                  TermTaskLists);

// --- names of the control files ----------------------------------------------------

bool IsBareNameMask(const char* mask, size_t room) {
  const size_t n = strnlen(mask, room);
  if (n == 0) return false;
  if (std::strcmp(mask, ".") == 0 && n == 1) return false;
  for (size_t i = 0; i < n; ++i) {
    const unsigned char c = static_cast<unsigned char>(mask[i]);
    if (c < 0x20 || c == '/' || c == '\\' || c == ':' || c == 0x7F) return false;
    if (c == '.' && i + 1 < n && mask[i + 1] == '.') return false;
  }
  return true;
}

uint32_t ShortNameHash(const char* text, size_t length) {
  uint32_t h = 2166136261u;  // FNV-1a
  for (size_t i = 0; i < length; ++i) {
    h ^= static_cast<unsigned char>(text[i]);
    h *= 16777619u;
  }
  return h;
}

void CPageFileView::MaskPath(size_t maskOffset, size_t maskSize, const char* fallback, char* out,
                             size_t size) {
  unsigned char data[kPfFileDataSize];
  GetFileData(data);
  char mask[kControlMaskSize + 1] = {};
  std::memcpy(mask, data + maskOffset, maskSize);
  mask[maskSize] = 0;
  if (!IsBareNameMask(mask, maskSize)) std::strcpy(mask, fallback);

  const char* path = Text(GetPath());
  const char* slash = std::strrchr(path, '/');
  const std::string dir(path, slash ? slash - path + 1 : 0);
  std::string base = slash ? slash + 1 : path;
  const size_t dot = base.rfind('.');
  if (dot != std::string::npos && dot > 0) base.erase(dot);

  std::string name;
  if (mask[0] == '.' || mask[0] == '?') {
    // A pattern for the extension (or the whole name, when it starts with
    // '?'): the corpus's name goes before it. The lock-file mask must be
    // able to record the name a lock store settles on, so a name too long
    // for its field gets a short one every opener derives alike.
    const size_t ext = std::strlen(mask);
    if (maskSize == kLockMaskSize && base.size() + ext > kLockMaskSize) {
      char hash[16];
      std::snprintf(hash, sizeof hash, "~%08X", ShortNameHash(base.data(), base.size()));
      const size_t keep = kLockMaskSize > ext + 9 ? kLockMaskSize - ext - 9 : 0;
      base = base.substr(0, keep) + hash;
    }
    name = mask[0] == '.' ? base + mask : std::string(mask);
  } else {
    name = mask;  // a whole name that a lock store settled on
  }
  const std::string full = dir + name;
  if (full.size() + 1 > size) {
    CException::Throw(1, false, kPlaceViewNoLockFile, kMsgPathBufferTooSmall, full.c_str());
  }
  std::memcpy(out, full.c_str(), full.size() + 1);
}

void CPageFileView::LockFilePath(char* out, size_t size) {
  MaskPath(kFileDataLockMask, kLockMaskSize, kDefaultLockMask, out, size);
}

void CPageFileView::RollbackMaskPath(char* out, size_t size) {
  MaskPath(kFileDataControlMask, kControlMaskSize, kDefaultControlMask, out, size);
}

// --- references ----------------------------------------------------------------------

bool CPageFileViewReference::AreConnectionsOutstanding() {
  for (uint16_t count : m_connections) {
    if (count) return true;
  }
  sm_pPageFileList->Remove(this);
  delete this;
  return false;
}

CPageFileViewReference* CPageFileViewReference::Find(CPageFileView* view) {
  CDList* list = sm_pPageFileList;
  for (CBNode* n = list->Sentinel()->m_pNext; n != list->Sentinel(); n = n->m_pNext) {
    auto* r = static_cast<CPageFileViewReference*>(n);
    if (r->m_pView == view) return r;
  }
  return nullptr;
}

// --- life cycle ------------------------------------------------------------------------

CPageFileView::CPageFileView() = default;

void CPageFileView::AddToTask() {
  if (!m_listed) {
    sm_pCorpusList->AddAtTail(static_cast<CBNode*>(this));
    m_listed = true;
  }
  std::memset(m_connections, 0, sizeof m_connections);
  m_uniqueIds.Clear();
}

CPageFileView* CPageFileView::_FindPageFile(const char* fullPath, PAGEFILE_TYPE type) {
  plat::FileId id;
  if (!plat::GetPathId(fullPath, &id)) return nullptr;
  CDList* list = sm_pCorpusList;
  for (CBNode* n = list->Sentinel()->m_pNext; n != list->Sentinel(); n = n->m_pNext) {
    auto* v = static_cast<CPageFileView*>(n);
    if (v->m_fConstructed && v->m_fileId == id && (type == 0 || v->GetFileType() == type)) return v;
  }
  return nullptr;
}

namespace {

void CopyRights(CRPUSERSESSIONRIGHTS* to, const CRPUSERSESSIONRIGHTS& from) {
  if (!to) return;
  to->rights = from.rights;
  to->reserved = from.reserved;
  to->name.Assign(from.name);
  to->granted = from.granted;
}

}  // namespace

template <class Build>
CPageFileView* CPageFileView::_NewView(Build build) {
  CPageFileView* view = new CPageFileView;
  if (!view) OutOfMemory();
  CRP_OPENTYPE counted;
  try {
    counted = build(view);
  } catch (...) {
    delete view;
    throw;
  }
  auto* reference = new CPageFileViewReference(view);
  if (!reference) {
    delete view;
    OutOfMemory();
  }
  CPageFileViewReference::sm_pPageFileList->AddAtTail(reference);
  reference->m_connections[counted]++;
  view->m_connections[counted]++;
  return view;
}

CPageFileView* CPageFileView::Connect(const char* path, PAGEFILE_TYPE type, CRP_OPENTYPE openType,
                                      uint16_t flag, uint32_t* language,
                                      CRPUSERSESSIONRIGHTS* rights,
                                      const ENCRYPTIONINFO* encryption) {
  char full[kPathRoom];
  CFile::GetFullPath(path, full, sizeof full);
  if (CPageFileView* found = _FindPageFile(full, 0)) {
    found->Connect(openType);
    CopyRights(rights, found->m_rights);
    // Every handle on the file reads its language module's locale, not
    // only the one that opened it.
    if (language) *language = found->m_language.GetModuleValue1();
    return found;
  }
  return _NewView([&](CPageFileView* view) {
    view->Construct(full, type, openType, flag, language, rights, encryption);
    return view->m_access;
  });
}

CPageFileView* CPageFileView::Create(const char* path, PAGEFILE_TYPE type, const char* title,
                                     const char* languageId, CPageFileView* parent,
                                     uint32_t* language, CRPUSERSESSIONRIGHTS* rights,
                                     const ENCRYPTIONINFO* encryption) {
  char full[kPathRoom];
  CFile::GetFullPath(path, full, sizeof full);
  if (_FindPageFile(full, 0)) {
    CException::Throw(1, true, kPlaceViewCreateOpen, kMsgAlreadyOpen, full);
  }
  return _NewView([&](CPageFileView* view) {
    view->ConstructNew(full, type, title, languageId, parent, language, rights, encryption);
    return CRP_OPENTYPE{kCrpOpenCreate};
  });
}

void CPageFileView::Construct(const char* path, PAGEFILE_TYPE type, CRP_OPENTYPE openType,
                              uint16_t /*flag*/, uint32_t* language, CRPUSERSESSIONRIGHTS* rights,
                              const ENCRYPTIONINFO* encryption) {
  AddToTask();
  // Open type 4 on an existing file means exclusive work without a rollback
  // file, never a new file over the old one; exclusive writing is always
  // recorded as 3.
  const CRP_OPENTYPE opening = openType == kCrpOpenCreate || openType == kCrpOpenExclusive
                                   ? CRP_OPENTYPE{kCrpOpenExclusiveRecorded}
                                   : openType;
  CachedPageFile::Construct(path, opening, type, nullptr, nullptr, &m_rights, encryption);
  if (openType == kCrpOpenCreate && GetOpenType() == kCrpOpenExclusiveRecorded) {
    PageFile::ChangeOpenType(kCrpOpenCreate);
  }
  CopyRights(rights, m_rights);
  if (!plat::GetFileId(GetFileHandle(), &m_fileId)) {
    CException::Throw(1, true, kPlaceViewFileId, kMsgCannotOpen, Text(GetPath()));
  }
  // A file cut short is not written to; a reader may still read what it
  // holds (and confirm it).
  if (GetOpenType() != kCrpOpenReadOnly) CheckNotCut();
  m_fShadow = GetFileType() == kPfFileTypeShadow ? 1 : 0;
  m_fConstructed = 1;
  const bool corpus = GetFileType() == kPfFileTypeCorpus || GetFileType() == kPfFileTypeShadow;
  VHANDLE universe;
  if (corpus && !CachedPageFile::GetStream(kStreamUniverse, &universe)) {
    PageFile::ChangeOpenType(kCrpOpenReadOnly);
  }
  m_access = GetOpenType();
  if (m_access >= kCrpOpenExclusiveRecorded) m_connectedUsers.Construct(kUserBits);

  testUserConnections(0);
  if (countConnections(1, kUserCommitting) != 0) {
    CException::Throw(1, false, kPlaceViewCommitter, kMsgCommitterAbsent, Text(GetPath()));
  }
  // What writers that died left beside the corpus goes with them.
  try {
    ReclaimRollbackFiles();
  } catch (const CException&) {
  }

  m_pOwnTransaction = new CPageFileTransaction;
  if (!m_pOwnTransaction) OutOfMemory();
  m_pOwnTransaction->Construct(this, m_pOwnTransaction, "Owner", 1, kCrpOpenCreate, 1);
  m_pOwnTransaction->StartSubTransaction();

  char identifier[kLanguageIdSize] = {};
  char file[kLanguageFileSize] = {};
  // The view's own reads begin at the stamp the file had when it was
  // opened. A writer that commits meanwhile makes them stale (every commit
  // saves "__pflu" in the registry these values live in); they belong to no
  // caller's snapshot, so they start over at the new stamp rather than fail
  // the opening.
  for (int attempt = 1; corpus; ++attempt) {
    try {
      if (!CTransactionRegistry(m_pOwnTransaction)
               .RegistryStringRetrieve(kLanguageIdName, identifier, sizeof identifier, 0)) {
        CException::Throw(1, false, kPlaceViewNoLanguage, kMsgNoLanguageModule, "");
      }
      if (!CTransactionRegistry(m_pOwnTransaction)
               .RegistryStringRetrieve(kLanguageFileName, file, sizeof file, 0)) {
        CException::Throw(1, false, kPlaceViewNoLanguageName, kMsgNoLanguageModule, "");
      }
      break;
    } catch (const CException& e) {
      if (e.GetType() != 7 || attempt >= kOpenReadAttempts) throw;
      m_pOwnTransaction->FlushCache();
      m_pOwnTransaction->ResetVersion();
    }
  }
  m_language.Construct(identifier, sizeof identifier, file, sizeof file);
  if (language) *language = m_language.GetModuleValue1();
  m_fNewlyCreated = 0;
}

void CPageFileView::ConstructNew(const char* path, PAGEFILE_TYPE type, const char* title,
                                 const char* languageId, CPageFileView* parent, uint32_t* language,
                                 CRPUSERSESSIONRIGHTS* rights, const ENCRYPTIONINFO* encryption) {
  m_fShadow = type == kPfFileTypeShadow ? 1 : 0;
  AddToTask();
  uint32_t family[2] = {};
  if (parent) parent->GetCorpusFamilyID(family);
  CachedPageFile::Construct(path, kCrpOpenCreate, type, title, parent ? family : nullptr, &m_rights,
                            encryption);
  CopyRights(rights, m_rights);
  if (!plat::GetFileId(GetFileHandle(), &m_fileId)) {
    CException::Throw(1, true, kPlaceViewFileId, kMsgCannotOpen, Text(GetPath()));
  }
  m_access = GetOpenType();
  m_fNewlyCreated = 1;
  m_connectedUsers.Construct(kUserBits);

  {
    // The creation's own transaction writes the registry values and commits
    // the new file; it goes before the view's passive one is made.
    CPageFileTransaction creating;
    creating.Construct(this, &creating, "Owner", 0, kCrpOpenCreate, 1);
    CASubTransaction level(&creating);
    char identifier[kLanguageIdSize] = {};
    char file[kLanguageFileSize] = {};
    bool save = false;
    if (m_fShadow) {
      if (!parent) CException::Throw(1, false, kPlaceViewShadowLanguage, kMsgNoLanguageModule, "");
      _CopyShadowInfo(&creating, parent);
      CPageFileTransaction* from = parent->m_pOwnTransaction;
      // The parent's language values; without them the shadow cannot know
      // its language module.
      if (!from ||
          !CTransactionRegistry(from).RegistryStringRetrieve(kLanguageIdName, identifier,
                                                             sizeof identifier, 0) ||
          !CTransactionRegistry(from).RegistryStringRetrieve(kLanguageFileName, file, sizeof file,
                                                             0)) {
        CException::Throw(1, false, kPlaceViewShadowLanguage, kMsgNoLanguageModule, "");
      }
      m_language.Construct(identifier, sizeof identifier, file, sizeof file);
      save = true;
    } else if (type == kPfFileTypeCorpus) {
      StringNCopy(identifier, Text(languageId), sizeof identifier);
      m_language.Construct(identifier, sizeof identifier, file, sizeof file);
      save = true;
    } else {
      m_language.Construct(identifier, sizeof identifier, file, sizeof file);
    }
    if (save) {
      CTransactionRegistry(&creating).RegistryStringSave(kLanguageIdName, identifier);
      CTransactionRegistry(&creating).RegistryStringSave(kLanguageFileName, file);
    }
    if (language) *language = m_language.GetModuleValue1();

    unsigned char data[kPfFileDataSize];
    GetFileData(data);
    std::memset(data + kFileDataLockMask, 0, kLockMaskSize);
    std::memset(data + kFileDataControlMask, 0, kControlMaskSize);
    std::memcpy(data + kFileDataLockMask, kDefaultLockMask, sizeof kDefaultLockMask - 1);
    std::memcpy(data + kFileDataControlMask, kDefaultControlMask, sizeof kDefaultControlMask - 1);
    SetFileData(data);
    level.Commit();
  }

  m_pOwnTransaction = new CPageFileTransaction;
  if (!m_pOwnTransaction) OutOfMemory();
  m_pOwnTransaction->Construct(this, m_pOwnTransaction, "Owner", 1, kCrpOpenCreate, 1);
  m_fConstructed = 1;
}

CPageFileView::~CPageFileView() {
  if (m_listed) {
    sm_pCorpusList->Remove(static_cast<CBNode*>(this));
    m_listed = false;
  }
  try {
    if (m_pLockFile) clearLock();
  } catch (const CException&) {
    // The store goes with the view whatever it says.
  }
  delete m_pOwnTransaction;
  m_pOwnTransaction = nullptr;
  while (CCacheNotifyElement* e = m_listeners.GetHead()) delete e;
  if (m_fNewlyCreated) {
    // A creation that was never committed leaves no file behind.
    setRelease(true);
  }
}

void CPageFileView::Connect(CRP_OPENTYPE t) {
  CPageFileViewReference* reference = CPageFileViewReference::Find(this);
  if ((m_access > kCrpOpenExclusive && t != kCrpOpenReadOnly) ||
      (m_access == kCrpOpenCreate && t == kCrpOpenReadOnly)) {
    CException::Throw(1, true, kPlaceViewExclusive, kMsgHeldExclusively, Text(GetPath()));
  }
  if (t != kCrpOpenReadOnly && m_access == kCrpOpenReadOnly) CheckNotCut();
  if (m_access < t && !SetAccess(t, 0)) {
    CException::Throw(1, true, kPlaceViewRaise, kMsgAccessNotRaised, Text(GetPath()));
  }
  if (!reference) {
    reference = new CPageFileViewReference(this);
    if (!reference) OutOfMemory();
    CPageFileViewReference::sm_pPageFileList->AddAtTail(reference);
  }
  reference->m_connections[t]++;
  m_connections[t]++;
}

int CPageFileView::Disconnect(CRP_OPENTYPE t) {
  CPageFileViewReference* reference = CPageFileViewReference::Find(this);
  if (t >= kViewOpenTypes) t = kCrpOpenCreate;
  if (reference && reference->m_connections[t]) reference->m_connections[t]--;
  if (m_connections[t]) m_connections[t]--;
  int c = kViewOpenTypes - 1;
  while (c >= 0 && m_connections[c] == 0) --c;
  if (c < 0) {
    if (reference) reference->AreConnectionsOutstanding();
    delete this;
    return 1;
  }
  if (c < t) SetAccess(static_cast<CRP_OPENTYPE>(c), 0);
  return reference && reference->AreConnectionsOutstanding() ? 0 : 1;
}

// --- access ------------------------------------------------------------------------------

int CPageFileView::SetAccess(CRP_OPENTYPE a, uint16_t user) {
  // Exclusive writing is recorded as 3: the file is held by this view alone
  // and its users are kept as bits, its byte ranges gone with the sharing.
  if (a == kCrpOpenExclusive) a = kCrpOpenExclusiveRecorded;
  const CRP_OPENTYPE c = m_access;
  testUserConnections(0);
  if (a == c) return 1;
  int changed;
  if (a > kCrpOpenExclusive) {
    const uint16_t registered = countConnections(0, 0);
    if ((user != 0 && registered > 1) || (user == 0 && registered > 0)) return 0;
    changed = PageFile::ChangeOpenType(a);
    if (changed) {
      // The presence byte went with the shared descriptor: the bit stands
      // for it while nobody else may write the file.
      if (c <= kCrpOpenShared) {
        m_connectedUsers.Construct(kUserBits);
        if (user) m_connectedUsers.SetBit(user);
      }
    } else if (user) {
      TakeUserMark(user);
    }
  } else {
    changed = PageFile::ChangeOpenType(a);
    if (changed && a == kCrpOpenShared) {
      if (c > kCrpOpenExclusive) {
        const bool hadUser = user && m_connectedUsers.TestBit(user) != 0;
        m_connectedUsers.SetNull();
        m_access = a;  // the mark is a byte lock from here on
        if (hadUser) TakeUserMark(user);
      }
      if (countConnections(1, kUserCommitting) != 0) {
        m_access = a;
        CException::Throw(1, false, kPlaceViewAccessCommitter, kMsgCommitterAbsent,
                          Text(GetPath()));
      }
    } else if (changed) {
      if (m_pLockFile) clearLock();
      if (c > kCrpOpenExclusive) m_connectedUsers.SetNull();
    }
  }
  if (changed) m_access = a;
  return changed;
}

int CPageFileView::changeAccess(CRP_OPENTYPE from, CRP_OPENTYPE to, uint16_t user) {
  if (from == to) return 1;
  const uint16_t shared =
      static_cast<uint16_t>(m_connections[kCrpOpenShared] - (from == kCrpOpenShared ? 1 : 0));
  if ((m_connections[kCrpOpenExclusiveRecorded] != 0 && to >= kCrpOpenShared) ||
      (to >= kCrpOpenExclusiveRecorded && shared != 0)) {
    return 0;
  }
  CPageFileViewReference* reference = CPageFileViewReference::Find(this);
  auto move = [&](CRP_OPENTYPE a, CRP_OPENTYPE b) {
    if (reference) {
      if (reference->m_connections[a]) reference->m_connections[a]--;
      reference->m_connections[b]++;
    }
    if (m_connections[a]) m_connections[a]--;
    m_connections[b]++;
  };
  move(from, to);
  int c = kViewOpenTypes - 1;
  while (c > 0 && m_connections[c] == 0) --c;
  int ok = 0;
  try {
    ok = SetAccess(static_cast<CRP_OPENTYPE>(c), user);
  } catch (...) {
    move(to, from);
    throw;
  }
  if (!ok) move(to, from);
  return ok;
}

// --- the lock store ------------------------------------------------------------------------

void CPageFileView::openLock(int create) {
  unsigned char id[kPfIdSize];
  GetID(id);
  const uint32_t family[2] = {DecodeFixed32(id + kPfFamilyInId),
                              DecodeFixed32(id + kPfFamilyInId + 4)};
  const uint32_t replica[2] = {DecodeFixed32(id + kPfReplicaInId),
                               DecodeFixed32(id + kPfReplicaInId + 4)};
  if (m_pLockFile) {
    m_pLockFile->Open(family, replica);
    return;
  }
  if (m_access > kCrpOpenShared) {
    auto* memory = new CMemoryLock;
    if (!memory) OutOfMemory();
    try {
      memory->Construct();
    } catch (...) {
      delete memory;
      throw;
    }
    m_pLockFile = memory;
    return;
  }
  for (;;) {
    unsigned char data[kPfFileDataSize];
    GetFileData(data);
    unsigned char remembered[kLockMaskSize];
    std::memcpy(remembered, data + kFileDataLockMask, kLockMaskSize);
    char lockPath[kPathRoom];
    LockFilePath(lockPath, sizeof lockPath);
    if (!create && !CFile::Exists(lockPath, 0xFFFF)) {
      CException::Throw(1, false, kPlaceViewNoLockFile, kMsgNoLockFile, lockPath, Text(GetPath()));
    }
    auto* disk = new CDiskLock;
    if (!disk) OutOfMemory();
    try {
      disk->Construct(create, lockPath, family, replica, this);
    } catch (...) {
      delete disk;
      throw;
    }
    if (std::strcmp(disk->GetPath(), lockPath) == 0) {
      m_pLockFile = disk;
      return;
    }
    // The store settled on another name: the first task to record its
    // choice in FileData wins, the others adopt it.
    bool kept = false;
    try {
      CAFileLock lock;
      lock.ConstructWait(this, CUDLong(kPfFileDataOffset), CUDLong(kPfFileDataSize),
                         GetTimeoutMilliseconds());
      GetFileData(data);
      if (std::memcmp(data + kFileDataLockMask, remembered, kLockMaskSize) == 0) {
        const char* name = std::strrchr(disk->GetPath(), '/');
        name = name ? name + 1 : disk->GetPath();
        std::memset(data + kFileDataLockMask, 0, kLockMaskSize);
        std::memcpy(data + kFileDataLockMask, name, strnlen(name, kLockMaskSize));
        SetFileData(data);
        kept = true;
      }
    } catch (...) {
      delete disk;
      throw;
    }
    if (kept) {
      m_pLockFile = disk;
      return;
    }
    disk->setRelease(1);
    delete disk;
  }
}

bool CPageFileView::DiscardLockFile(uint16_t releasing) {
  if (m_access > kCrpOpenShared) return false;  // a memory store, nothing on disk
  auto* disk = dynamic_cast<CDiskLock*>(m_pLockFile);
  if (disk && disk->GetOpenCount() != 0) return false;
  char path[kPathRoom];
  if (disk) {
    StringNCopy(path, disk->GetPath(), sizeof path);
  } else {
    LockFilePath(path, sizeof path);
  }
  // Under the table's lock: a user registering now waits, and creates a
  // new lock file once this one is gone.
  CAFileLock table;
  LockUserTable(&table);
  // Any other live user may hold locks there: one whose mark another
  // descriptor holds, and one of this task's own users (whose mark this
  // view holds) that has a rollback file, which every lock it takes is
  // written to. `releasing` is the user whose locks are being released (a
  // dead user this view recovers, or this task's user ending its work).
  for (uint16_t user = kUserFirst; user <= kUserLast; ++user) {
    uint16_t rollback = kUserNoRollback;
    if (user == releasing || !getUserInfo(user, &rollback, nullptr, nullptr, nullptr)) continue;
    const CUDLong mark(kPresenceByte + user), one(1);
    if (CFile::IsLock(mark, one)) return false;
    if (rollback != kUserNoRollback && IsHeld(mark, one)) return false;
  }
  if (disk) {
    m_pLockFile = nullptr;
    delete disk;
  }
  struct stat st;
  if (lstat(path, &st) != 0) return errno == ENOENT;
  if (!S_ISREG(st.st_mode)) return false;
  return CFile::Remove(path) || !CFile::Exists(path, 0xFFFF);
}

void CPageFileView::CloseLock() {
  if (m_pLockFile) m_pLockFile->Close();
}

void CPageFileView::clearLock() {
  if (!m_pLockFile) return;
  CLockFile* store = m_pLockFile;
  m_pLockFile = nullptr;
  try {
    if (countConnections(0, 0) == 0) store->setRelease(1);
  } catch (...) {
    delete store;
    throw;
  }
  delete store;
}

// --- file data ---------------------------------------------------------------------------

void CPageFileView::GetControlFileMasks(char* lockMask, char* controlMask) {
  unsigned char data[kPfFileDataSize];
  GetFileData(data);
  if (lockMask) {
    std::memcpy(lockMask, data + kFileDataLockMask, kLockMaskSize);
  }
  if (controlMask) {
    std::memcpy(controlMask, data + kFileDataControlMask, kControlMaskSize);
  }
}

void CPageFileView::SetControlFileMasks(const char* lockMask, const char* controlMask,
                                        CBackupFile* journal) {
  CAFileLock lock;
  lock.ConstructWait(this, CUDLong(kPfFileDataOffset), CUDLong(kPfFileDataSize),
                     GetTimeoutMilliseconds());
  unsigned char data[kPfFileDataSize];
  GetFileData(data);
  if (lockMask) {
    std::memset(data + kFileDataLockMask, 0, kLockMaskSize);
    std::memcpy(data + kFileDataLockMask, lockMask, strnlen(lockMask, kLockMaskSize));
  }
  if (controlMask) {
    std::memset(data + kFileDataControlMask, 0, kControlMaskSize);
    std::memcpy(data + kFileDataControlMask, controlMask, strnlen(controlMask, kControlMaskSize));
  }
  SetFileData(data, journal);
}

void CPageFileView::CheckNotCut() {
  // A writer grows the file before FileData counts the new pages, and
  // counts fewer before it shortens the file: a file shorter than its
  // count is damaged.
  const uint32_t pages = GetFileSizeInPages();
  CUDLong bytes;
  if (!CFile::GetSize(&bytes)) {
    CException::Throw(1, true, kPlaceViewCutSize, kMsgNoFileSize, Text(GetPath()));
  }
  if (bytes.Value() < uint64_t{pages} * kPfPageSize) {
    CException::Throw(1, false, kPlaceViewCut, kMsgFileCut, Text(GetPath()), pages,
                      static_cast<uint32_t>(std::min<uint64_t>(bytes.Value(), 0xFFFFFFFFu)));
  }
}

uint32_t CPageFileView::GetFileSizeInPages() {
  unsigned char data[kPfFileDataSize];
  GetFileData(data);
  const uint32_t size = DecodeFixed32(data + kFileDataSize);
  return size ? size : 2;
}

uint32_t CPageFileView::AllocateBlockPages(uint32_t n, CBackupFile* journal) {
  CAFileLock lock;
  lock.ConstructWait(this, CUDLong(kPfFileDataOffset), CUDLong(kPfFileDataSize),
                     GetTimeoutMilliseconds());
  unsigned char data[kPfFileDataSize];
  GetFileData(data);
  uint32_t size = DecodeFixed32(data + kFileDataSize);
  if (size == 0) size = 2;
  const uint32_t head = DecodeFixed32(data + kFileDataFreeList);
  unsigned char before[kPfFileDataSize];
  std::memcpy(before, data, sizeof before);
  const uint32_t oldSize = size;
  uint32_t result;
  if (n == 1 && head != 0) {
    PAGEHANDLE page{};
    page.pageNumber = head;
    page.owner = CacheOwner();
    PageFile::getPage(0, &page, nullptr);
    const uint32_t next = DecodeFixed32(page.pAddress + kFreePageNext);
    PageFile::releasePage(&page);
    EncodeFixed32(data + kFileDataFreeList, next);
    result = head;
    if (journal) journal->Write(kJournalTakenPage, head, nullptr, 0);
  } else {
    result = size;
    size += n;
    EncodeFixed32(data + kFileDataSize, size);
    SetSize(CUDLong::FromValue(uint64_t{size} * kPfPageSize));
  }
  try {
    SetFileData(data);
  } catch (const CException&) {
    // Half written (one copy of the section), the file would count pages
    // that nobody was given: the old section goes back when it can.
    try {
      SetFileData(before);
      SetSize(CUDLong::FromValue(uint64_t{oldSize} * kPfPageSize));
    } catch (const CException&) {
    }
    throw;
  }
  return result;
}

void CPageFileView::DeleteBlockPages(uint32_t first, uint32_t n) { DeleteBlockPages(first, n, 0); }

void CPageFileView::DeleteBlockPages(uint32_t first, uint32_t n, uint32_t stamp) {
  std::vector<uint32_t> pages;
  pages.reserve(n);
  for (uint32_t p = first; p < first + n; ++p) pages.push_back(p);
  DeletePages(std::move(pages), stamp);
}

void CPageFileView::DeletePages(std::vector<uint32_t> pages, uint32_t stamp) {
  if (pages.empty()) return;
  CAFileLock lock;
  lock.ConstructWait(this, CUDLong(kPfFileDataOffset), CUDLong(kPfFileDataSize),
                     GetTimeoutMilliseconds());
  unsigned char data[kPfFileDataSize];
  GetFileData(data);
  uint32_t size = DecodeFixed32(data + kFileDataSize);
  if (size == 0) size = 2;
  // Pages at the end of the file shorten it; the others are chained, each
  // to the one before it in ascending order and the lowest to the old list.
  std::sort(pages.begin(), pages.end());
  pages.erase(std::unique(pages.begin(), pages.end()), pages.end());
  while (!pages.empty() && pages.back() + 1 == size) {
    --size;
    pages.pop_back();
  }
  if (!pages.empty()) {
    CAVMemPage work;
    unsigned char* page = work.Allocate(CacheOwner());
    if (!page) OutOfMemory();
    uint32_t next = DecodeFixed32(data + kFileDataFreeList);
    for (uint32_t p : pages) {
      std::memset(page, 0, kPfPageSize);
      EncodeFixed16(page + kPageKind, kFreePageKind);
      // A reader of an older snapshot that still reaches the page meets a
      // stamp above its version and starts over.
      EncodeFixed32(page + kPageStamp, stamp);
      EncodeFixed32(page + kFreePageNext, next);
      PAGEHANDLE h{};
      h.hPage = work.Handle();
      h.pageNumber = p;
      h.pAddress = page;
      CachedPageFile::WritePage(&h);
      next = p;
    }
    // The chained pages reach the disk before the list head that names
    // them: a machine that stops between the two leaves the old list.
    Flush();
    EncodeFixed32(data + kFileDataFreeList, next);
  }
  EncodeFixed32(data + kFileDataSize, size);
  SetFileData(data);
  SetSize(CUDLong::FromValue(uint64_t{size} * kPfPageSize));
}

void CPageFileView::ReturnTakenPages(std::vector<uint32_t> pages) {
  if (pages.empty()) return;
  std::sort(pages.begin(), pages.end());
  pages.erase(std::unique(pages.begin(), pages.end()), pages.end());
  {
    CAFileLock lock;
    lock.ConstructWait(this, CUDLong(kPfFileDataOffset), CUDLong(kPfFileDataSize),
                       GetTimeoutMilliseconds());
    unsigned char data[kPfFileDataSize];
    GetFileData(data);
    uint32_t size = DecodeFixed32(data + kFileDataSize);
    if (size == 0) size = 2;
    std::erase_if(pages, [size](uint32_t p) { return p <= kUserTablePage || p >= size; });
    // The list, walked at most once round the file (a damaged list that
    // loops ends the walk).
    uint32_t p = DecodeFixed32(data + kFileDataFreeList);
    for (uint32_t steps = 0; p != 0 && p < size && steps < size && !pages.empty(); ++steps) {
      std::erase(pages, p);
      PAGEHANDLE page{};
      page.pageNumber = p;
      page.owner = CacheOwner();
      PageFile::getPage(0, &page, nullptr);
      p = DecodeFixed32(page.pAddress + kFreePageNext);
      PageFile::releasePage(&page);
    }
  }
  DeletePages(std::move(pages), 0);
}

void CPageFileView::DropUnwrittenTail() {
  CAFileLock lock;
  lock.ConstructWait(this, CUDLong(kPfFileDataOffset), CUDLong(kPfFileDataSize),
                     GetTimeoutMilliseconds());
  unsigned char data[kPfFileDataSize];
  GetFileData(data);
  uint32_t size = DecodeFixed32(data + kFileDataSize);
  if (size == 0) size = 2;
  unsigned char trans[kPfTransDataSize];
  getTransData(trans);
  const uint32_t stamp = DecodeFixed32(trans + kPfStampInTransData);
  const uint32_t before = size;
  CAVMemPage work;
  unsigned char* page = work.Allocate(CacheOwner());
  if (!page) OutOfMemory();
  while (size > kUserTablePage + 1) {
    const uint32_t last = size - 1;
    _ReadExtFile(last, page);
    bool unused = std::all_of(page, page + kPfPageSize, [](unsigned char b) { return b == 0; });
    if (!unused) {
      // A page that fails its check value is damage, not this recovery's
      // to judge: it stays.
      if (!VerifyCheckValue(page + kPfPageCheck, page + kPfPageBody, kPfPageSize - kPfPageBody,
                            PageSeed(last))) {
        break;
      }
      PAGEHANDLE h{};
      h.pageNumber = last;
      h.owner = CacheOwner();
      PageFile::getPage(0, &h, nullptr);
      unused = DecodeFixed32(h.pAddress + kPageStamp) > stamp;
      PageFile::releasePage(&h);
    }
    if (!unused) break;
    size = last;
  }
  if (size == before) return;
  EncodeFixed32(data + kFileDataSize, size);
  SetFileData(data);
  Flush();
  SetSize(CUDLong::FromValue(uint64_t{size} * kPfPageSize));
}

// --- the cache ------------------------------------------------------------------------------

void CPageFileView::FlushCache(int notify) {
  CachedPageFile::FlushCache();
  if (m_pOwnTransaction) m_pOwnTransaction->ResetVersion();
  if (notify) NotifyFlushCache();
}

void CPageFileView::NotifyFlushCache() {
  for (CBNode* n = m_listeners.Sentinel()->m_pNext; n != m_listeners.Sentinel(); n = n->m_pNext) {
    auto* e = static_cast<CCacheNotifyElement*>(n);
    for (;;) {
      try {
        e->m_pListener->PageCacheFlushed();
        break;
      } catch (const CException& x) {
        if (x.GetType() != 7) throw;
      }
    }
  }
}

void CPageFileView::AddCacheNotifyClass(CNotifyOfCacheCleanup* listener) {
  auto* e = new CCacheNotifyElement(listener);
  if (!e) OutOfMemory();
  m_listeners.AddAtTail(e);
}

void CPageFileView::RemoveCacheNotifyClass(CNotifyOfCacheCleanup* listener) {
  for (CBNode* n = m_listeners.Sentinel()->m_pNext; n != m_listeners.Sentinel(); n = n->m_pNext) {
    auto* e = static_cast<CCacheNotifyElement*>(n);
    if (e->m_pListener == listener) {
      m_listeners.Remove(e);
      delete e;
      return;
    }
  }
}

// --- other --------------------------------------------------------------------------------

void CPageFileView::getInfo(CORPUSINFO* info) {
  unsigned char title[kPfTitleSize];
  GetTitle(title);
  StringNCopy(info->title, reinterpret_cast<const char*>(title), kPfTitleMaxLength + 1);
}

void CPageFileView::setInfo(const CORPUSINFO* info) {
  unsigned char title[kPfTitleSize];
  GetTitle(title);
  std::memset(title, 0, kPfTitleMaxLength + 1);
  std::memcpy(title, info->title, strnlen(info->title, kPfTitleMaxLength));
  SetTitle(title);
}

uint32_t CPageFileView::GetAddress(YELLOW_NAME name) const {
  uint32_t page = 0;
  CachedPageFile::GetAddress(name, &page);
  return page;
}

void CPageFileView::SetDescOK() {
  if (m_fConstructed && m_fNewlyCreated) {
    m_fNewlyCreated = 0;
    PageFile::SetDescOK();
  }
}
