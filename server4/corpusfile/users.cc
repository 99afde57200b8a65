// The user table of page 1, presence marks and the edit-control queue: the
// members of CPageFileView through which the writers of one corpus, in any
// task or process, know of each other.
//
// Page 1 changes only under the table's region lock (4096, 4096), read
// afresh each time from the file itself, never from the page cache. A
// presence mark is a shared (read) lock of one byte at 3840 + user: other
// descriptors see it held, and the system drops it when its holder dies. A
// mark is taken over (a dead user's, for its recovery) only under the
// table's lock and only when nobody holds it.
#include <pwd.h>
#include <unistd.h>

#include <cstdio>
#include <cstring>

#include "server4/corpusfile/corpusfileerrors.h"
#include "server4/corpusfile/pagetrans.h"
#include "server4/corpusfile/pageview.h"
#include "server4/storage/storageerrors.h"
#include "server4/storage/file/regionlock.h"
#include "shared/datetime.h"
#include "shared/exception.h"

namespace {

constexpr size_t kPathBufferSize = 4096;

const char* Text(const char* s) { return s ? s : ""; }

unsigned char* Entry(unsigned char* table, uint16_t user) {
  return table + kUserTableOffset + kUserEntrySize * user;
}

const unsigned char* Entry(const unsigned char* table, uint16_t user) {
  return table + kUserTableOffset + kUserEntrySize * user;
}

// A queue link names the anchor (1) or a user (2 to 125); anything else is
// a damaged table, refused before it is followed.
uint16_t Link(const unsigned char* table, unsigned offset) {
  const uint16_t user = table[offset];
  if (user < kQueueAnchor || user > kUserLast) {
    CException::Throw(1, false, kPlaceUserTableDamaged, kMsgPageDamaged, kUserTablePage);
  }
  return user;
}

}  // namespace

// Page 1 for one change: the region lock when asked, then the page read
// from the file. Write stores it; the destructor lets both go.
class CPageFileView::CAUserTable {
 public:
  CAUserTable(CPageFileView* view, bool locked) : m_pView(view) {
    if (locked) {
      m_lock.ConstructWait(view, CUDLong(kUserTableLockOffset), CUDLong(kUserTableLockLength),
                           GetTimeoutMilliseconds());
    }
    m_page.pageNumber = kUserTablePage;
    m_page.owner = view->CacheOwner();
    view->PageFile::getPage(0, &m_page, nullptr);
  }
  ~CAUserTable() {
    if (m_page.hPage) m_pView->PageFile::releasePage(&m_page);
  }
  CAUserTable(const CAUserTable&) = delete;
  CAUserTable& operator=(const CAUserTable&) = delete;

  unsigned char* Table() { return m_page.pAddress; }
  unsigned char* Entry(uint16_t user) { return ::Entry(m_page.pAddress, user); }
  void Write() { m_pView->PageFile::WritePage(&m_page); }

 private:
  CPageFileView* m_pView;
  CAFileLock m_lock;
  PAGEHANDLE m_page{};
};

void CPageFileView::LockUserTable(CAFileLock* lock) {
  if (m_access >= kCrpOpenExclusiveRecorded) return;
  lock->ConstructWait(this, CUDLong(kUserTableLockOffset), CUDLong(kUserTableLockLength),
                      GetTimeoutMilliseconds());
}

void CPageFileView::ReclaimRollbackFiles() {
  if (GetFileType() != kPfFileTypeCorpus && GetFileType() != kPfFileTypeShadow) return;
  char mask[kPathBufferSize];
  RollbackMaskPath(mask, sizeof mask);
  uint32_t family[2], replica[2];
  GetCorpusFamilyID(family);
  GetReplicaID(replica);
  CAUserTable table(this, m_access < kCrpOpenExclusiveRecorded);
  bool named[256] = {};
  for (uint16_t i = kUserFirst; i <= kUserLast; ++i) {
    const unsigned char* e = table.Entry(i);
    if (e[kUserNameInEntry] != 0) named[e[kUserRollbackInEntry]] = true;
  }
  char path[kPathBufferSize];
  for (uint16_t n = 0; n <= kJournalMaxNumber; ++n) {
    if (named[n]) continue;
    if (!CBackupFile::NumberedPath(mask, n, path, sizeof path)) break;
    CBackupFile::RemoveUnowned(path, family, replica);
  }
}

// --- presence marks ----------------------------------------------------------------

bool CPageFileView::UserMarkHeld(uint16_t user) {
  if (user < kUserFirst || user > kUserLast) return false;
  if (m_access >= kCrpOpenExclusiveRecorded) {
    return m_connectedUsers.TestBit(user) != 0;
  }
  return IsLock(CUDLong(kPresenceByte + user), CUDLong(1));
}

bool CPageFileView::IsUserConnected(uint16_t user) { return UserMarkHeld(user); }

void CPageFileView::TakeUserMark(uint16_t user) {
  if (m_access >= kCrpOpenExclusiveRecorded) {
    if (m_connectedUsers.Words() == 0) m_connectedUsers.Construct(kUserBits);
    m_connectedUsers.SetBit(user);
    return;
  }
  const CUDLong position(kPresenceByte + user), length(1);
  if (IsHeld(position, length)) return;
  // Another holder (a live user) keeps the mark: it is not this task's to
  // take. Shared locks would let both have it.
  if (IsLock(position, length) || !TryLockShared(position, length)) {
    CException::Throw(1, true, kPlaceUserMark, kMsgCannotLock, 1u, 0u, kPresenceByte + user,
                      Text(GetPath()));
  }
}

void CPageFileView::DropUserMark(uint16_t user) {
  if (m_access >= kCrpOpenExclusiveRecorded) {
    m_connectedUsers.ClearBit(user);
    return;
  }
  const CUDLong position(kPresenceByte + user), length(1);
  if (!IsHeld(position, length)) return;
  Unlock(position, length);
}

// --- who a user is ---------------------------------------------------------------------

void CPageFileView::AccountName(char* out) {
  std::memset(out, 0, kUserNameSize);
  const uid_t uid = geteuid();
  char buffer[1024];
  struct passwd entry;
  struct passwd* found = nullptr;
  if (getpwuid_r(uid, &entry, buffer, sizeof buffer, &found) == 0 && found && found->pw_name &&
      found->pw_name[0]) {
    std::memcpy(out, found->pw_name, strnlen(found->pw_name, kUserNameSize - 1));
    return;
  }
  std::snprintf(out, kUserNameSize, "#%lu", static_cast<unsigned long>(uid));
}

// --- registering ------------------------------------------------------------------------

uint16_t CPageFileView::registerUser(const char* /*name*/) {
  uint16_t user = 0;
  uint16_t registered = 0;
  {
    CAUserTable table(this, true);
    for (uint16_t i = kUserFirst; i <= kUserLast; ++i) {
      if (table.Entry(i)[kUserNameInEntry] == 0) {
        user = i;
        break;
      }
    }
    if (user == 0) CException::Throw(1, false, kPlaceUsersFull, kMsgUsersFull, Text(GetPath()));
    unsigned char* e = table.Entry(user);
    e[kUserPrevInEntry] = 0;
    e[kUserNextInEntry] = 0;
    e[kUserStateInEntry] = kUserRegistered;
    e[kUserRollbackInEntry] = kUserNoRollback;
    // Never empty: that would read as a free entry.
    AccountName(reinterpret_cast<char*>(e + kUserNameInEntry));
    registered = _countConnections(table.Table(), 0, kUserRegistered);
    // The mark first: a table entry without it would look like a user that
    // died to everyone else.
    TakeUserMark(user);
    try {
      table.Write();
    } catch (...) {
      DropUserMark(user);
      throw;
    }
  }
  if (registered == 1 && GetFileType() != kPfFileTypeLock) {
    openLock(1);
    CloseLock();
  }
  return user;
}

void CPageFileView::registerUser(uint16_t user) {
  // Under the table's lock, so that two tasks recovering the same dead user
  // cannot both take its mark.
  CAFileLock lock;
  if (m_access < kCrpOpenExclusiveRecorded) {
    lock.ConstructWait(this, CUDLong(kUserTableLockOffset), CUDLong(kUserTableLockLength),
                       GetTimeoutMilliseconds());
  }
  TakeUserMark(user);
}

void CPageFileView::unRegisterUser(uint16_t user) {
  if (user < kUserFirst || user > kUserLast) return;
  CAUserTable table(this, true);
  unsigned char* e = table.Entry(user);
  e[kUserPrevInEntry] = 0;
  e[kUserNextInEntry] = 0;
  e[kUserRollbackInEntry] = kUserNoRollback;
  e[kUserStateInEntry] = kUserFree;
  std::memset(e + kUserNameInEntry, 0, kUserNameSize);
  table.Write();
  if (m_access < kCrpOpenExclusiveRecorded) {
    const CUDLong position(kPresenceByte + user), length(1);
    if (IsHeld(position, length)) {
      try {
        Unlock(position, length);
      } catch (const CException&) {
        CException::Throw(1, true, kPlaceUserUnmark, kMsgCannotUnlock, 1u, 0u, kPresenceByte + user,
                          Text(GetPath()));
      }
    }
  } else {
    m_connectedUsers.ClearBit(user);
  }
}

// --- reading and changing entries ----------------------------------------------------------

bool CPageFileView::getUserInfo(uint16_t user, uint16_t* rollback, char* name, uint16_t* next,
                                uint16_t* state) {
  if (user < kUserFirst || user > kUserLast) return false;
  CAUserTable table(this, false);
  const unsigned char* e = table.Entry(user);
  if (e[kUserNameInEntry] == 0) return false;
  if (rollback) *rollback = e[kUserRollbackInEntry];
  if (name) {
    std::memcpy(name, e + kUserNameInEntry, kUserNameSize);
    name[kUserNameSize - 1] = 0;
  }
  if (next) *next = e[kUserNextInEntry];
  if (state) *state = e[kUserStateInEntry];
  return true;
}

void CPageFileView::setUserInfo(uint16_t user, const uint16_t* rollback, const char* name,
                                const uint16_t* state) {
  if (user < kUserFirst || user > kUserLast) return;
  CAUserTable table(this, true);
  unsigned char* e = table.Entry(user);
  if (rollback) e[kUserRollbackInEntry] = static_cast<unsigned char>(*rollback & 0xFF);
  if (state) e[kUserStateInEntry] = static_cast<unsigned char>(*state & 0xFF);
  // A new name cannot change who the entry says the user is.
  if (name && *name) AccountName(reinterpret_cast<char*>(e + kUserNameInEntry));
  table.Write();
}

// --- counting and testing ------------------------------------------------------------------

uint16_t CPageFileView::_countConnections(const unsigned char* table, int onlyAbsent,
                                          uint16_t minimumState) {
  uint16_t count = 0;
  for (uint16_t i = kUserFirst; i <= kUserLast; ++i) {
    const unsigned char* e = Entry(table, i);
    if (e[kUserNameInEntry] == 0) continue;
    if (minimumState != 0 && e[kUserStateInEntry] < minimumState) continue;
    if (!onlyAbsent || !UserMarkHeld(i)) ++count;
  }
  return count;
}

uint16_t CPageFileView::countConnections(int onlyAbsent, uint16_t minimumState) {
  CAUserTable table(this, false);
  return _countConnections(table.Table(), onlyAbsent, minimumState);
}

int CPageFileView::testUserConnections(uint16_t skip) {
  if (GetOpenType() < kCrpOpenShared && !PageFile::ChangeOpenType(kCrpOpenShared)) return -1;
  int found = 0;
  uint16_t i = kUserFirst;
  while (i <= kUserLast) {
    uint16_t dead = 0;
    try {
      CAUserTable table(this, true);
      for (; i <= kUserLast; ++i) {
        if (i == skip || table.Entry(i)[kUserNameInEntry] == 0) continue;
        if (UserMarkHeld(i)) {
          ++found;
          continue;
        }
        dead = i;
        break;
      }
    } catch (const CException&) {
      // The table cannot be had now (its lock timed out): the test ends
      // quietly, and a later one tries again.
      return found;
    }
    if (dead == 0) break;
    rollbackUser(dead);
    i = static_cast<uint16_t>(dead + 1);
  }
  return found;
}

int CPageFileView::testUserConnection(uint16_t user) {
  if (m_access < kCrpOpenShared || user < kUserFirst || user > kUserLast) return 0;
  bool dead = false;
  try {
    CAUserTable table(this, true);
    dead = table.Entry(user)[kUserNameInEntry] != 0 && !UserMarkHeld(user);
  } catch (const CException&) {
    return 0;
  }
  if (!dead) return 0;
  rollbackUser(user);
  return 1;
}

int CPageFileView::rollbackUser(uint16_t user) {
  struct Flag {
    explicit Flag(uint16_t* f) : flag(f) { *flag = 1; }
    ~Flag() { *flag = 0; }
    uint16_t* flag;
  } flag(&m_fRollingBackUser);
  CPageFileTransaction recovery;
  try {
    recovery.RollbackConstruct(this, user);
  } catch (const CException& e) {
    // Another task took the mark between finding the user gone and now: it
    // is recovering the user, or the number is a new user's. Not ours.
    if (e.GetPosition() == kPlaceUserMark) return 0;
    throw;
  }
  try {
    recovery.StartSubTransaction();
    recovery.Rollback(0);
  } catch (...) {
    // The user stays as it was found, dead, for a later attempt: its mark
    // must not stay with this view.
    try {
      DropUserMark(user);
    } catch (const CException&) {
    }
    throw;
  }
  return 0;
}

// --- edit control ----------------------------------------------------------------------------

void CPageFileView::getEditControl(uint16_t user) {
  bool granted;
  uint16_t holder = 0;
  char holderName[kUserNameSize] = {};
  {
    CAUserTable table(this, true);
    unsigned char* t = table.Table();
    const uint16_t first = Link(t, kQueueFirst);
    const uint16_t last = Link(t, kQueueLast);
    granted = first == kQueueAnchor;
    if (!granted) {
      holder = first;
      std::memcpy(holderName, Entry(t, holder) + kUserNameInEntry, kUserNameSize);
      holderName[kUserNameSize - 1] = 0;
    }
    unsigned char* e = table.Entry(user);
    e[kUserNextInEntry] = kQueueAnchor;
    e[kUserPrevInEntry] = static_cast<unsigned char>(last);
    e[kUserStateInEntry] = kUserWriteControl;
    Entry(t, last)[kUserNextInEntry] = static_cast<unsigned char>(user);
    t[kQueueLast] = static_cast<unsigned char>(user);
    table.Write();
  }
  if (!granted) {
    TTimer<uint32_t> timer;
    timer.Start();
    while (!granted && timer.Elapsed() <= GetTimeoutMilliseconds()) {
      try {
        if (holder) testUserConnection(holder);
        CThread::Sleep(100);
        CAUserTable table(this, false);
        const unsigned char* t = table.Table();
        if (t[kQueueFirst] == user) {
          granted = true;
        } else {
          holder = t[kQueueFirst];
          if (holder >= kUserFirst && holder <= kUserLast) {
            std::memcpy(holderName, Entry(t, holder) + kUserNameInEntry, kUserNameSize);
            holderName[kUserNameSize - 1] = 0;
          }
        }
      } catch (const CException&) {
        // One step failed (the table was busy): the wait goes on.
      }
    }
  }
  if (granted) {
    FlushCache(1);
    return;
  }
  releaseEditControl(user);
  CException::Throw(1, false, kPlaceEditControl, kMsgNoEditControl, holderName, Text(GetPath()));
}

bool CPageFileView::HoldsEditControl(uint16_t user) {
  CAUserTable table(this, false);
  return table.Table()[kQueueFirst] == user;
}

void CPageFileView::releaseEditControl(uint16_t user) {
  CAUserTable table(this, true);
  unsigned char* t = table.Table();
  unsigned char* e = table.Entry(user);
  const bool queued = e[kUserPrevInEntry] != 0 || e[kUserNextInEntry] != 0;
  const uint16_t previous = queued ? Link(e, kUserPrevInEntry) : 0;
  const uint16_t next = queued ? Link(e, kUserNextInEntry) : 0;
  if (queued) {
    Entry(t, previous)[kUserNextInEntry] = static_cast<unsigned char>(next);
    Entry(t, next)[kUserPrevInEntry] = static_cast<unsigned char>(previous);
  }
  e[kUserPrevInEntry] = 0;
  e[kUserNextInEntry] = 0;
  e[kUserStateInEntry] = kUserRegistered;
  table.Write();
}
