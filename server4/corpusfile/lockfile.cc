#include "server4/corpusfile/lockfile.h"

#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>

#include "platform/file.h"
#include "server4/corpusfile/corpusfileerrors.h"
#include "server4/corpusfile/pagetrans.h"
#include "server4/corpusfile/pageview.h"
#include "server4/storage/file/regionlock.h"
#include "server4/storage/page/journal.h"
#include "server4/storage/page/pagefile.h"
#include "server4/storage/trans/memtransaction.h"
#include "shared/coding.h"
#include "shared/datetime.h"
#include "shared/exception.h"
#include "shared/file.h"

namespace {

constexpr uint32_t kOpenRetryMilliseconds = 100;
// Rounds of finding another user's lock, testing that user and finding the
// lock again; a holder that stays after being rolled back is reported.
constexpr int kHolderRounds = 20;

// Runs a step of a cleanup whose failure must not stop the rest.
template <typename F>
void Quietly(F step) {
  try {
    step();
  } catch (const CException&) {
  }
}

// Whether something (a file, a link, even a dangling one) has the name.
bool NameTaken(const char* path) {
  struct stat st;
  return lstat(path, &st) == 0 || errno != ENOENT;
}

bool IsLink(const char* path) {
  struct stat st;
  return lstat(path, &st) == 0 && S_ISLNK(st.st_mode);
}

void PutIds(unsigned char* fileData, const uint32_t family[2], const uint32_t replica[2]) {
  EncodeFixed32(fileData + kLockFamilyInFileData, family[0]);
  EncodeFixed32(fileData + kLockFamilyInFileData + 4, family[1]);
  EncodeFixed32(fileData + kLockReplicaInFileData, replica[0]);
  EncodeFixed32(fileData + kLockReplicaInFileData + 4, replica[1]);
}

bool SameIds(const unsigned char* fileData, const uint32_t family[2], const uint32_t replica[2]) {
  return DecodeFixed32(fileData + kLockFamilyInFileData) == family[0] &&
         DecodeFixed32(fileData + kLockFamilyInFileData + 4) == family[1] &&
         DecodeFixed32(fileData + kLockReplicaInFileData) == replica[0] &&
         DecodeFixed32(fileData + kLockReplicaInFileData + 4) == replica[1];
}

// Frees a lock item made for one operation.
class CALockItem {
 public:
  explicit CALockItem(CBLockItem* item) : m_pItem(item) {}
  ~CALockItem() { CCorpusItem::DestroyItem(m_pItem); }
  CALockItem(const CALockItem&) = delete;
  CALockItem& operator=(const CALockItem&) = delete;
  CBLockItem* get() const { return m_pItem; }

 private:
  CBLockItem* m_pItem;
};

}  // namespace

// --- CDiskLock ---

CDiskLock::~CDiskLock() {
  if (m_openCount != 0) {
    m_openCount = 1;
    Quietly([this] { Close(); });
  } else if (m_fRelease) {
    Quietly([this] { DeleteIfUnused(); });
  }
}

void CDiskLock::Construct(int create, const char* path, const uint32_t family[2],
                          const uint32_t replica[2], CPageFileView* corpus) {
  m_pCorpusView = corpus;
  const size_t n = std::strlen(path);
  if (n >= kLockPathSize) {
    CException::Throw(1, false, kPlaceLockCreate, kMsgPathTooLong, path);
  }
  std::memcpy(m_szPath, path, n + 1);
  if (create) CreateFile(family, replica);
  Open(family, replica);
}

void CDiskLock::CreateFile(const uint32_t family[2], const uint32_t replica[2]) {
  char name[kLockPathSize];
  std::strcpy(name, m_szPath);
  const size_t n = std::strlen(name);
  // Only characters of the file name change: the file stays in its folder.
  const char* slash = std::strrchr(name, '/');
  const size_t nameStart = slash ? static_cast<size_t>(slash - name) + 1 : 0;
  const size_t digits = n - nameStart < 2 ? n - nameStart : 2;
  // The name is claimed by creating it exclusively, so that two users
  // creating lock files at once never share one, nor empty the other's;
  // the new page file is then written over the empty claim.
  bool claimed = false;
  for (unsigned attempt = 0; attempt < kLockFileNameAttempts && !claimed; ++attempt) {
    if (attempt > 0) {
      unsigned char r[2] = {};
      if (!plat::FillRandom(r, sizeof r)) {
        r[0] = static_cast<unsigned char>(attempt / 10);
        r[1] = static_cast<unsigned char>(attempt);
      }
      for (size_t i = 0; i < digits; ++i) {
        name[n - digits + i] = static_cast<char>('0' + r[2 - digits + i] % 10);
      }
    }
    if (NameTaken(name) && !(attempt == 0 && RemoveStale(name, family, replica))) continue;
    CFile claim;
    const uint16_t error =
        claim.TryOpen(CFile::kCreateNew | CFile::kReadWrite | CFile::kNoFollow, name);
    if (error == CFile::kErrFileExists) continue;
    if (error != 0) CException::Throw(1, true, kPlaceLockCreate, kMsgCannotOpen, name);
    claimed = true;
  }
  if (!claimed) CException::Throw(1, false, kPlaceLockNamesTaken, kMsgLockNamesTaken, m_szPath);

  CPageFileView* view = nullptr;
  try {
    view = CPageFileView::Create(name, kPfFileTypeLock, "", "", nullptr, nullptr, nullptr, nullptr);
  } catch (const CException&) {
    CFile::Remove(name);
    throw;
  }
  try {
    unsigned char fileData[kPfFileDataSize];
    view->GetFileData(fileData);
    PutIds(fileData, family, replica);
    view->SetFileData(fileData, nullptr);
    view->SetDescOK();
  } catch (const CException&) {
    // Still newly created: the view takes the unfinished file with it.
    Quietly([view] { view->Disconnect(kCrpOpenCreate); });
    throw;
  }
  view->Disconnect(kCrpOpenCreate);
  std::strcpy(m_szPath, name);
}

bool CDiskLock::RemoveStale(const char* name, const uint32_t family[2], const uint32_t replica[2]) {
  // A lock file of this corpus left by users that are all gone (the last
  // one died, or left while another was still registered and then died)
  // holds only their locks; creating is asked by the corpus's first user,
  // so once nobody else is registered it is removed rather than left
  // beside a new name for good.
  if (!m_pCorpusView || IsLink(name)) return false;
  CFile file;
  if (file.TryOpen(CFile::kReadWrite | CFile::kNoFollow, name) != 0) return false;  // in use
  unsigned char head[kPfFileDataOffset + kPfFileDataSize] = {};
  const uint32_t got = file.ReadAt(0u, head, sizeof head);
  // A lock file its creator did not finish (it died between claiming the
  // name and writing the corpus's ids) is a leftover too: the claim is
  // empty, or the page file still names no corpus.
  // (A new page file's FileData holds the corpus masks where a lock file
  // keeps the ids.)
  static const uint32_t kNone[2] = {0, 0};
  static const char kNewFileMask[] = ".LCK";
  const bool lockFile = got == sizeof head && DecodeFixed16(head + kPfFileTypeOffset +
                                                            kPfTypeInFileType) == kPfFileTypeLock;
  // A creator killed while the page file was written over its claim may
  // leave the head still all zero.
  const bool unfinished =
      got == 0 || std::all_of(head, head + got, [](unsigned char b) { return b == 0; }) ||
      (got < sizeof head &&
       std::memcmp(head, g_szCorpusNotice, std::min<size_t>(got, std::strlen(g_szCorpusNotice))) ==
           0) ||
      (lockFile && (SameIds(head + kPfFileDataOffset, kNone, kNone) ||
                    std::memcmp(head + kPfFileDataOffset + kLockFamilyInFileData, kNewFileMask,
                                sizeof kNewFileMask) == 0));
  if (!unfinished && !(lockFile && SameIds(head + kPfFileDataOffset, family, replica)))
    return false;
  try {
    CAFileLock users;
    users.ConstructWait(m_pCorpusView, CUDLong(kUserTableLockOffset), CUDLong(kUserTableLockLength),
                        GetTimeoutMilliseconds());
    if (m_pCorpusView->countConnections(0, 0) > 1) return false;
    file.setRelease(true);
    file.Close();
  } catch (const CException&) {
    return false;
  }
  return !NameTaken(name);
}

void CDiskLock::FlushCache() {
  if (m_pLockView) m_pLockView->FlushCache(1);
  if (m_pLockTransaction) m_pLockTransaction->ResetVersion();
}

CTransaction* CDiskLock::GetTransaction() { return m_pLockTransaction; }

void CDiskLock::Open(const uint32_t family[2], const uint32_t replica[2]) {
  if (m_openCount == 0) {
    // The lock file is a plain file of the corpus's folder; a link there
    // could send its deletion or its writes anywhere.
    if (IsLink(m_szPath)) {
      errno = ELOOP;
      CException::Throw(1, true, kPlaceLockLink, kMsgCannotOpen, m_szPath);
    }
    TTimer<uint32_t> timer;
    timer.Start();
    const uint32_t timeout = GetTimeoutMilliseconds();
    CPageFileView* view = nullptr;
    int error = 0;
    for (;;) {
      try {
        view = CPageFileView::Connect(m_szPath, kPfFileTypeLock, kCrpOpenExclusiveRecorded, 0,
                                      nullptr, nullptr, nullptr);
      } catch (const CException&) {
        error = errno;
        view = nullptr;
      }
      if (view && view->GetAccess() >= kCrpOpenExclusiveRecorded) break;
      if (view) {
        const CRP_OPENTYPE access = view->GetAccess();
        Quietly([view, access] { view->Disconnect(access); });
        view = nullptr;
        error = EACCES;
      }
      if (timer.Elapsed() >= timeout) break;
      CThread::Sleep(kOpenRetryMilliseconds);
    }
    if (!view) {
      errno = error;
      CException::Throw(1, true, kPlaceLockFileBusy, kMsgLockFileBusy, m_szPath);
    }

    CPageFileTransaction* transaction = new CPageFileTransaction;
    if (!transaction) {
      Quietly([view] { view->Disconnect(kCrpOpenExclusiveRecorded); });
      CException::Throw(1, false, kPlaceLockMemory, kMsgOutOfMemory);
    }
    try {
      char user[kPfUserNameSize];
      CPageFileView::AccountName(user);
      transaction->Construct(view, transaction, user, 0, kCrpOpenExclusiveRecorded, 1);
      unsigned char fileData[kPfFileDataSize];
      view->GetFileData(fileData);
      if (!SameIds(fileData, family, replica)) {
        CException::Throw(1, false, kPlaceLockFileForeign, kMsgLockFileForeign, m_szPath);
      }
    } catch (const CException&) {
      delete transaction;
      Quietly([view] { view->Disconnect(kCrpOpenExclusiveRecorded); });
      throw;
    }
    m_pLockView = view;
    m_pLockTransaction = transaction;
  }
  ++m_openCount;
}

void CDiskLock::Close() {
  if (m_openCount == 0) return;
  if (m_openCount == 1 && m_pLockView) {
    CPageFileView* view = m_pLockView;
    CPageFileTransaction* transaction = m_pLockTransaction;
    m_pLockView = nullptr;
    m_pLockTransaction = nullptr;
    m_openCount = 0;
    delete transaction;
    // The file is held exclusively here. It goes only when the corpus has
    // no registered user, counted under the user table's lock, which is
    // held until the file is gone: a user registering meanwhile finds
    // either this file or none.
    CAFileLock users;
    bool release = m_fRelease != 0;
    if (release && m_pCorpusView) {
      try {
        users.ConstructWait(m_pCorpusView, CUDLong(kUserTableLockOffset),
                            CUDLong(kUserTableLockLength), GetTimeoutMilliseconds());
        release = m_pCorpusView->countConnections(0, 0) == 0;
      } catch (const CException&) {
        release = false;
      }
    }
    if (release) view->setRelease(true);
    view->Disconnect(kCrpOpenExclusiveRecorded);
    return;
  }
  --m_openCount;
}

void CDiskLock::DeleteIfUnused() {
  // Only a file this task can hold for itself is removed, and, when the
  // corpus is known, only a lock file stamped with its ids.
  if (IsLink(m_szPath)) return;
  CFile file;
  if (file.TryOpen(CFile::kReadWrite | CFile::kNoFollow, m_szPath) != 0) return;
  CAFileLock users;
  if (m_pCorpusView) {
    uint32_t family[2], replica[2];
    m_pCorpusView->GetCorpusFamilyID(family);
    m_pCorpusView->GetReplicaID(replica);
    unsigned char head[kPfFileDataOffset + kPfFileDataSize];
    if (file.ReadAt(0u, head, sizeof head) != sizeof head ||
        DecodeFixed16(head + kPfFileTypeOffset + kPfTypeInFileType) != kPfFileTypeLock ||
        !SameIds(head + kPfFileDataOffset, family, replica)) {
      return;
    }
    try {
      users.ConstructWait(m_pCorpusView, CUDLong(kUserTableLockOffset),
                          CUDLong(kUserTableLockLength), GetTimeoutMilliseconds());
      if (m_pCorpusView->countConnections(0, 0) != 0) return;
    } catch (const CException&) {
      return;
    }
  }
  file.setRelease(true);
  file.Close();
}

// --- CMemoryLock ---

CMemoryLock::~CMemoryLock() {
  if (!m_pTransaction) return;
  while (m_pTransaction->GetLevel() > 0) {
    const uint16_t level = m_pTransaction->GetLevel();
    Quietly([this] { m_pTransaction->Rollback(0); });
    if (m_pTransaction->GetLevel() >= level) break;
  }
  delete m_pTransaction;
}

void CMemoryLock::Construct() {
  m_pTransaction = new CMemTransaction(nullptr);
  if (!m_pTransaction) CException::Throw(1, false, kPlaceLockMemory, kMsgOutOfMemory);
  m_pTransaction->StartSubTransaction();
}

CTransaction* CMemoryLock::GetTransaction() { return m_pTransaction; }

// --- CALockFileScope ---

CALockFileScope::~CALockFileScope() {
  if (m_pLockTransaction) {
    CTransaction* lock = m_pLockTransaction;
    m_pLockTransaction = nullptr;
    Quietly([lock] { lock->Rollback(1); });
  }
  if (m_pLockFile) {
    CLockFile* store = m_pLockFile;
    m_pLockFile = nullptr;
    Quietly([store] { store->Close(); });
  }
}

void CALockFileScope::Construct(CPageFileTransaction* transaction, int readingOnly) {
  m_pView = transaction->GetPageFile();
  m_access = m_pView->GetAccess();
  m_pLockFile = nullptr;
  m_pLockTransaction = nullptr;
  // A read-only transaction has no user to keep a rollback file for.
  if (m_access != kCrpOpenCreate && !readingOnly && transaction->IsWriteable()) {
    if (!transaction->GetBackupFile()) transaction->OpenBackup();
    m_pBackup = transaction->GetBackupFile();
  }
  m_user = transaction->GetUserID();
  if (m_access > kCrpOpenExclusive) return;  // one writer needs no locks

  if (!m_pView->GetLockFile()) {
    m_pView->openLock(0);
    m_pView->CloseLock();
  }
  uint32_t family[2], replica[2];
  m_pView->GetCorpusFamilyID(family);
  m_pView->GetReplicaID(replica);
  CLockFile* store = m_pView->GetLockFile();
  store->Open(family, replica);
  m_pLockFile = store;

  CTransaction* lock = store->GetTransaction();
  if (!readingOnly) lock->FlushCache();
  lock->StartSubTransaction();
  m_pLockTransaction = lock;
  if (!readingOnly) lock->GetWriteControl();
}

CBLockItem* CALockFileScope::MakeLock(LOCK mode, const CCorpusItem* item) {
  CBLockItem* lock = CBLockItem::CreateLock(mode, m_user, item);
  if (!lock) {
    // No entry for the mode, or no memory for the item.
    bool known = false;
    for (uint32_t i = 0; i < CBLockItem::sm_ulLockMapEntries; ++i) {
      if (CBLockItem::sm_LockMap[i].mode == mode) known = true;
    }
    if (!known) CException::Throw(1, false, kPlaceLockNoMode, kMsgLockNoMode, mode);
    CException::Throw(1, false, kPlaceLockMemory, kMsgOutOfMemory);
  }
  lock->SetOwner(m_pLockTransaction);
  return lock;
}

CBLockItem* CALockFileScope::MakeNameLock(const char* name) {
  auto* lock = static_cast<CBLockMisc*>(
      CCorpusItem::CreateItem(CurrentCorpusItems(), CBLockMisc::sm_ID, m_pLockTransaction));
  if (!lock) CException::Throw(1, false, kPlaceLockMemory, kMsgOutOfMemory);
  const size_t n = name ? strnlen(name, kLockNameSize - 1) : 0;
  if (n) std::memcpy(lock->m_szName, name, n);
  std::memset(lock->m_szName + n, 0, kLockNameSize - n);
  lock->m_owner = m_user;
  return lock;
}

int CALockFileScope::Lock(LOCK mode, const CCorpusItem* item, const char*) {
  if (!m_pLockTransaction) return 1;
  CALockItem lock(MakeLock(mode, item));
  return _Lock(lock.get());
}

int CALockFileScope::Lock(LOCK, const char* name, const char*) {
  if (!m_pLockTransaction) return 1;
  CALockItem lock(MakeNameLock(name));
  return _Lock(lock.get());
}

int CALockFileScope::IsLockedByMe(LOCK mode, const CCorpusItem* item) {
  if (!m_pLockTransaction) return 1;
  CALockItem lock(MakeLock(mode, item));
  return _IsLockedByMe(lock.get());
}

int CALockFileScope::IsLockedByMe(LOCK, const char* name) {
  if (!m_pLockTransaction) return 1;
  CALockItem lock(MakeNameLock(name));
  return _IsLockedByMe(lock.get());
}

int CALockFileScope::IsLocked(LOCK mode, const CCorpusItem* item) {
  if (!m_pLockTransaction) return 0;
  CALockItem lock(MakeLock(mode, item));
  return _IsLocked(lock.get());
}

int CALockFileScope::IsLocked(LOCK, const char* name) {
  if (!m_pLockTransaction) return 0;
  CALockItem lock(MakeNameLock(name));
  return _IsLocked(lock.get());
}

int CALockFileScope::Unlock(LOCK mode, const CCorpusItem* item) {
  if (!m_pLockTransaction) return 1;
  CALockItem lock(MakeLock(mode, item));
  return _Unlock(lock.get());
}

int CALockFileScope::Unlock(LOCK, const char* name) {
  if (!m_pLockTransaction) return 1;
  CALockItem lock(MakeNameLock(name));
  return _Unlock(lock.get());
}

int CALockFileScope::Unlock(CBLockItem* lock) {
  if (!m_pLockTransaction) return 1;
  lock->SetOwner(m_pLockTransaction);
  return _Unlock(lock);
}

void CALockFileScope::Commit() {
  CTransaction* lock = m_pLockTransaction;
  if (!lock) return;
  if (m_pBackup && m_journalled) m_pBackup->Sync();
  const uint16_t level = lock->GetLevel();
  try {
    lock->Commit(nullptr, 0);
  } catch (const CException&) {
    // A commit that did not close the level leaves it to the destructor.
    if (lock->GetLevel() < level) m_pLockTransaction = nullptr;
    throw;
  }
  m_pLockTransaction = nullptr;
}

int CALockFileScope::_Lock(CBLockItem* lock) {
  for (int round = 0;; ++round) {
    if (!lock->Retrieve(0)) break;
    const uint16_t owner = lock->m_owner;
    if (owner == m_user) return 1;
    char name[kUserNameSize] = {};
    const bool registered = m_pView->getUserInfo(owner, nullptr, name, nullptr, nullptr);
    // A lock whose owner has left the user table outlived its owner's
    // work: nothing can release it any more, so it is taken over.
    if (!registered) break;
    if (round + 1 >= kHolderRounds || !m_pView->testUserConnection(owner)) {
      if (name[0] == 0) m_pView->getUserInfo(owner, nullptr, name, nullptr, nullptr);
      CException::Throw(1, false, kPlaceLockHeld, kMsgLockHeld, name);
    }
    // The owner was dead and has been rolled back, its locks with it.
    m_pView->FlushCache(0);
  }
  lock->m_owner = m_user;
  lock->Add(2);
  if (m_pBackup) {
    // The largest lock form (a record 63 levels deep) is a little over
    // 300 bytes; the record takes what the form needs.
    uint8_t form[2 * kLockRecordMax];
    const unsigned n = lock->Compress(0, form);
    m_pBackup->Write(lock->GetLockItemType(), 0, form, static_cast<uint16_t>(n));
    m_journalled = true;
  }
  return 1;
}

int CALockFileScope::_IsLockedByMe(CBLockItem* lock) {
  return lock->Retrieve(0) && lock->m_owner == m_user ? 1 : 0;
}

int CALockFileScope::_IsLocked(CBLockItem* lock) {
  return lock->Retrieve(0) && lock->m_owner != m_user ? 1 : 0;
}

int CALockFileScope::_Unlock(CBLockItem* lock) {
  if (!lock->Retrieve(0) || lock->m_owner != m_user) return 0;
  lock->SetObjectStatus(kStatusWritten);
  lock->Remove(2);
  return 1;
}
