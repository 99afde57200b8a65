/*
 * Lets the users of one shared corpus exclude each other from items by keeping lock records in a
 * separate page file. LockFileScope drives it: its constructor has the manager find or create the
 * lock file, opens it through DiskLock and starts a sub-transaction, which the lock calls then
 * read and change. Changes reach other users on commit(); without it the destructor rolls them
 * back. The file's name and a counter sit in the corpus's info section, read and written under a
 * file lock. One open lock file per thread is shared through t_cache, so repeated scopes need not
 * reopen it.
 */
#include "server3/storage/lockfile.h"

#include <sys/stat.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <memory>
#include <vector>

#include "platform/file.h"
#include "server3/storage/storageerrors.h"
#include "shared/exception.h"
#include "shared/message.h"

namespace v3 {
namespace {

// The name takes 14 bytes, 128 to 141, and the 4-byte counter follows directly at 142, so clearing
// the name must stop at 14 bytes.
enum : size_t { kInfoLockName = 128, kInfoLockCounter = 142 };
enum : unsigned { kWordLockScope = 8202 };

// The lock file the calling task keeps open: its manager and transaction,
// the DiskLock they belong to, and how many of its opens use them.
struct LockCache {
  PageFileManager* manager = nullptr;
  PageFileTransaction* transaction = nullptr;
  const DiskLock* owner = nullptr;
  // Zero while owner is set means the file is open but idle, and the next DiskLock to open may
  // displace it.
  uint16_t uses = 0;
};
thread_local LockCache t_cache;

// The transaction was constructed on the manager, so it goes first; nulling both pointers makes a
// second call harmless.
void Destroy(PageFileTransaction*& t, PageFileManager*& m) {
  delete t;
  t = nullptr;
  delete m;
  m = nullptr;
}

void CloseCache() {
  Destroy(t_cache.transaction, t_cache.manager);
  t_cache.owner = nullptr;
  t_cache.uses = 0;
}

// The kind goes in as the one wanted and comes back as the one the file has, so a page file of
// another kind is caught by the comparison afterwards.
void OpenLockManager(PageFileManager& m, const char* path, uint16_t openType) {
  uint16_t kind = kKindLock, a = 3, b = 10;
  m.Construct(path, openType, &kind, &a, &b, "", nullptr, 1, 0, 0, 10);
  if (kind != kKindLock) CException::Throw(1, false, kPlaceLockHeld, kMsgLockFileForeign, path);
}

bool IsFolder(const std::string& path) {
  struct stat st {};
  return stat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

// The folders a corpus's lock file may lie in: its own, and its "lock"
// folder for the 3.1 layouts.
std::vector<std::string> LockFolders(const char* corpusPath) {
  char path[kPathSize];
  std::snprintf(path, sizeof path, "%s", corpusPath);
  char dir[kPathSize];
  FnSplit(path, dir, nullptr, nullptr);
  std::vector<std::string> folders;
  if ((GetBItemOptions() & 1) && IsFolder(std::string(dir) + "lock"))
    folders.push_back(std::string(dir) + "lock/");
  // Order matters: the first entry is where a new lock file is made, while openLock looks for a
  // recorded name in each entry and takes the first match.
  folders.push_back(dir);
  return folders;
}

std::string BaseName(const std::string& path) {
  const size_t slash = path.find_last_of('/');
  return slash == std::string::npos ? path : path.substr(slash + 1);
}

}  // namespace

std::string LockFilePattern(const char* corpusPath) {
  char path[kPathSize];
  std::snprintf(path, sizeof path, "%s", corpusPath);
  aeTruncateTo8dot3(path);
  char name[kPathSize];
  FnSplit(path, nullptr, name, nullptr);
  return LockFolders(corpusPath).front() + name + ".L??";
}

void CloseLockFileCache() { CloseCache(); }

// ---- DiskLock --------------------------------------------------------------

void DiskLock::Construct(uint16_t create, const char* path, const uint8_t* serial,
                         uint32_t counter) {
  // This manager is local, so the file is closed again on return and just its path is kept; open()
  // reopens it from there. The path must come from the manager because a '?' pattern has become a
  // real name by then.
  PageFileManager m;
  OpenLockManager(m, path, create ? kOpenCreateShared : kOpenShared);
  if (create) {
    m.setDescOK();
    m.setInfo(serial, counter, nullptr, nullptr);
  } else {
    uint8_t owner[8];
    m.getInfo(owner, nullptr, nullptr, nullptr);
    if (std::memcmp(owner, serial, 8) != 0)
      CException::Throw(1, false, kPlaceLockHeld, kMsgLockFileForeign, m.GetFullPath());
  }
  m_path = m.GetFullPath();
  m_openCount = 0;
}

// The file is closed before it is removed. If Construct threw, m_path is still empty and nothing
// is removed, whatever the release flag says.
DiskLock::~DiskLock() {
  try {
    Close();
  } catch (...) {
  }
  if (m_release && !m_path.empty()) plat::RemoveFile(m_path.c_str());
}

void DiskLock::Close() {
  // Without this the cache would keep pointing at a DiskLock that is being destroyed.
  if (t_cache.owner == this) CloseCache();
  Destroy(m_transaction, m_manager);
  m_openCount = 0;
}

void DiskLock::open() {
  if (t_cache.owner == this) {
    ++t_cache.uses;
    ++m_openCount;
    return;
  }
  if (m_openCount == 0) {
    std::unique_ptr<PageFileManager> m(new PageFileManager);
    if (!m) CException::Throw(1, false, kPlaceLockHeld, kMsgOutOfMemory);
    OpenLockManager(*m, m_path.c_str(), kOpenShared);
    std::unique_ptr<PageFileTransaction> t(new PageFileTransaction);
    if (!t) CException::Throw(1, false, kPlaceLockHeld, kMsgOutOfMemory);
    t->Construct(m.get(), "Owner", 0);
    // An idle cache is handed over, a busy one is left alone. If lock A was opened and closed,
    // uses is 0, so B's open closes A's file and caches its own; if A is still open, B keeps a
    // private manager and transaction until its own count reaches zero.
    if (t_cache.uses == 0) {
      // The cache's lock file is closed by nobody else: it takes this one.
      CloseCache();
      t_cache.manager = m.release();
      t_cache.transaction = t.release();
      t_cache.owner = this;
      t_cache.uses = 1;
    } else {
      m_manager = m.release();
      m_transaction = t.release();
    }
  }
  ++m_openCount;
}

// A cached file stays open when its uses drop to zero, ready for the next open(), while a private
// one is destroyed with its last open. Surplus calls are ignored, so the count cannot wrap below
// zero.
void DiskLock::close() {
  if (m_openCount == 0) return;
  --m_openCount;
  if (t_cache.owner == this) {
    --t_cache.uses;
  } else if (m_openCount == 0) {
    Destroy(m_transaction, m_manager);
  }
}

PageFileTransaction* DiskLock::getTransaction() {
  return t_cache.owner == this ? t_cache.transaction : m_transaction;
}

void DiskLock::cleanCache() {
  PageFileTransaction* t = getTransaction();
  if (!t) return;
  (t_cache.owner == this ? t_cache.manager : m_manager)->cleanCache();
  t->resetVersion();
}

// ---- The corpus's lock file ------------------------------------------------

void PageFileManager::openLock() {
  // Held to the end of the method, so that reading the recorded name, creating a file and
  // recording it form one step towards other openers.
  FileLock infoLock(this, kInfoSection.offset, kInfoSection.length);
  char name[15] = {};
  getLockName(name);
  uint8_t info[kInfoSection.length];
  getInfoData(info);
  uint32_t counter = DecodeFixed32(info + kInfoLockCounter);
  std::string found;
  if (name[0]) {
    for (const auto& folder : LockFolders(GetFullPath()))
      if (found.empty() && plat::FileExists((folder + name).c_str())) found = folder + name;
    bool clear = found.empty();
    // A count of 1 means nobody else is connected, so the recorded file is a leftover: it is
    // deleted and a new one made below. A name whose file is in neither folder is cleared the same
    // way.
    if (!clear && countConnections(false, 0) == 1) {
      deleteLock(found.c_str(), Serial(), counter);
      clear = true;
    }
    if (clear) {
      name[0] = 0;
      found.clear();
      getInfoData(info);
      std::memset(info + kInfoLockName, 0, 14);
      setInfoData(info);
    }
  }
  if (OpenType() == kOpenShared) {
    std::unique_ptr<DiskLock> lock(new DiskLock);
    if (!lock) CException::Throw(1, false, kPlaceLockHeld, kMsgOutOfMemory);
    if (name[0]) {
      lock->Construct(0, found.c_str(), Serial(), counter);
    } else {
      ++counter;
      lock->Construct(1, LockFilePattern(GetFullPath()).c_str(), Serial(), counter);
      const std::string made = BaseName(lock->Path());
      getInfoData(info);
      std::memset(info + kInfoLockName, 0, 14);
      // At most 13 of the 14 zeroed bytes are filled, which leaves a terminating zero; CORPUS.L02
      // uses 10.
      std::memcpy(info + kInfoLockName, made.data(), std::min<size_t>(made.size(), 13));
      EncodeFixed32(info + kInfoLockCounter, counter);
      setInfoData(info);
    }
    m_lock = lock.release();
  } else if (name[0]) {
    deleteLock(found.c_str(), Serial(), counter);
  }
}

void PageFileManager::deleteLock(const char* path, const uint8_t* serial, uint32_t counter) {
  DiskLock lock;
  lock.Construct(0, path, serial, counter);
  // Set after Construct has accepted the serial, so a lock file of another corpus throws first and
  // stays on disk. The removal itself happens when the local DiskLock is destroyed.
  lock.setRelease(1);
}

void PageFileManager::clearLock() {
  if (!m_lock) return;
  {
    FileLock infoLock(this, kInfoSection.offset, kInfoSection.length);
    if (countConnections(false, 0) == 0) {
      m_lock->setRelease(1);
      uint8_t info[kInfoSection.length];
      getInfoData(info);
      std::memset(info + kInfoLockName, 0, 14);
      setInfoData(info);
    }
  }
  // With the release flag set, this also removes the file; its name has been cleared from the info
  // section by then, so no later opener looks for it.
  delete m_lock;
  m_lock = nullptr;
}

// ---- Lock scopes -------------------------------------------------------------

LockFileScope::LockFileScope(PageFileTransaction* transaction) {
  m_manager = transaction->Manager();
  m_creating = m_manager->OpenType() == kOpenCreate;
  if (!m_creating) {
    if (!transaction->GetLog()) transaction->openLog();
    m_log = transaction->GetLog();
  }
  m_user = transaction->getUserID();
  if (!m_creating && !m_manager->LockFile()) m_manager->openLock();
  m_lock = m_manager->LockFile();
  if (m_lock) {
    m_lock->open();
    m_open = true;
    // A constructor that throws runs no destructor: what was taken here is
    // given back here, so the lock file keeps no level and no open of ours.
    PageFileTransaction* t = m_lock->getTransaction();
    // startSub may fail before or after it adds its level, so the depth beforehand tells whether
    // there is one to roll back.
    const uint16_t depth = t->Depth();
    try {
      t->startSub();
      t->getWriteControl();
    } catch (...) {
      try {
        if (t->Depth() > depth) t->rollBack();
      } catch (...) {
      }
      m_lock->close();
      m_open = false;
      throw;
    }
    m_lockTransaction = t;
  }
}

// Roll-back comes before close(), since closing the last open of an uncached file destroys the
// transaction. Each has its own try, so a failed roll-back still gives the open back.
LockFileScope::~LockFileScope() {
  try {
    if (m_lockTransaction) m_lockTransaction->rollBack();
  } catch (...) {
  }
  try {
    if (m_open) m_lock->close();
  } catch (...) {
  }
}

void LockFileScope::commit() {
  if (!m_lockTransaction) return;
  // A commit that fails leaves the level to the destructor's roll-back.
  m_lockTransaction->commit();
  m_lockTransaction = nullptr;
}

uint16_t LockFileScope::lockItem(BLockItem& item) {
  if (!m_lockTransaction) return 0;
  if (item.find(m_lockTransaction)) {
    if (item.holder() == m_user) return 1;
    char holder[kUserNameSize + 1] = {};
    m_manager->getUserInfo(item.holder(), nullptr, holder, nullptr, nullptr);
    // The language library's word for what a lock scope guards.
    char word[64] = "item";
    if (!TryGetLanguageResourceString(kWordLockScope, word, sizeof word))
      std::snprintf(word, sizeof word, "item");
    CException::Throw(1, false, kPlaceLockHeld, kMsgItemLocked, word, holder);
  }
  // The new record is invisible to others until commit(), and its log entry is written before
  // that. If the logging throws, the scope's roll-back takes the record out again.
  item.setHolder(m_user);
  item.add(m_lockTransaction);
  if (!m_creating && m_log) {
    std::vector<uint8_t> stored(item.sizeBlob());
    item.writeBlob(stored.data());
    m_log->writeLog(item.getLockItemType(), 0, stored.data(), static_cast<uint16_t>(stored.size()));
  }
  return 1;
}

uint16_t LockFileScope::isLocked(BLockItem& item) {
  return m_lockTransaction && item.find(m_lockTransaction) && item.holder() != m_user ? 1 : 0;
}

uint16_t LockFileScope::unlockItem(BLockItem& item) {
  if (!m_lockTransaction || !item.find(m_lockTransaction) || item.holder() != m_user) return 0;
  return item.remove(m_lockTransaction);
}

uint32_t LockFileScope::countItem(BLockItem& item) {
  if (!m_lockTransaction) return 0;
  m_counter = 0;
  item.sequence(m_lockTransaction, kSeqFirst, *this);
  return m_counter;
}

// Called back by the walk that countItem starts. The holder is the item's last field; with two
// items held by Anna and one by Bert, Bert's count is 2.
int32_t LockFileScope::CurrentItem(TreeItem& item, int32_t moved, uint16_t& rewrite) {
  rewrite = 0;
  if (moved == 0) return 0;
  if (static_cast<uint16_t>(item.field(item.fieldCount() - 1).number) != m_user) ++m_counter;
  return 1;
}

}  // namespace v3
