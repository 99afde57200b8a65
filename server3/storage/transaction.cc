/*
 * Gives a page file its transactions: changed pages stay in memory under the transaction's own VMP
 * owner, keyed by page number, and go to the file through Notify, which a shared user attaches
 * only while committing. startSub opens a level and notes where it begins in the log; commit or
 * rollBack closes the innermost one. The first change takes write control, which loads working
 * copies of the root addresses, free list head and page count, and commit stores them again. The
 * log carries before-images and item locks, which readLog hands back to LogRecord for undoing. For
 * an exclusive user, inner levels are only counted and the outermost does the work.
 */
#include "server3/storage/transaction.h"

#include <sys/stat.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "server3/storage/lockfile.h"
#include "server3/storage/storageerrors.h"
#include "shared/exception.h"

namespace v3 {

// Takes one page whatever *count asked for and reports 1 there; count may be null. The page number
// stays usable after the release, which only unlocks the memory.
uint32_t Transaction::reservePages(uint16_t* count) {
  PageHandle h;
  newPage(h);
  std::memset(h.data, 0, 8);
  releasePage(h);
  if (count) *count = 1;
  return h.page;
}

// Puts each page of the run on the free list in rising order, so the last one becomes the head:
// for first 10 and count 3, page 12 is the next that newPage hands out. deletePage unlocks the
// handle itself, hence no releasePage here.
void Transaction::cancelPageReservation(uint32_t first, uint16_t count) {
  for (uint32_t p = first; p < first + count; ++p) {
    PageHandle h;
    h.page = p;
    getPage(2, h);
    deletePage(h);
  }
}

namespace {

// Names under which the root address table keeps the free list head and the page count.
enum : uint16_t {
  kNameFreeHead = 22,
  kNamePageCount = 24,
};

// Byte offsets in the transaction data: 256 two-byte stamps fill 0 to 511, then comes the
// four-byte generation, and the root address table starts at 520.
enum : uint32_t {
  kTransStamps = 0,
  kTransGeneration = 512,
  kTransYellow = 520,
};

constexpr uint8_t kRegistered = kUserRegistered;

bool IsFolder(const char* path) {
  struct stat st {};
  return stat(path, &st) == 0 && S_ISDIR(st.st_mode);
}

}  // namespace

// Each stage has its own try block, since an exception leaving a destructor would end the program.
// If a rollback fails, m_pending is still set: the log file and the user's registration are then
// left in place, so that the Construct taking a user id can pick them up.
PageFileTransaction::~PageFileTransaction() {
  try {
    while (!m_levels.empty()) rollBack();
  } catch (...) {
  }
  try {
    if (!m_exclusive && m_log) closeLog(!m_pending);
    if (m_userId && !m_pending) {
      releaseWriteControl();
      m_manager->unRegisterUser(m_userId);
      m_userId = 0;
    }
  } catch (...) {
  }
  // Reached with a log still open when the user is exclusive or closeLog failed.
  delete m_log;
  m_log = nullptr;
  DestroyOwner();
}

void PageFileTransaction::CreateOwner(bool exclusive) {
  m_owner = VMPCreateOwner(exclusive ? (kVMPWriteCache | kVMPCacheOwner | kVMPKeyTable)
                                     : (kVMPWriteCache | kVMPKeyTable),
                           1024);
  m_hasOwner = true;
  // An exclusive owner has its notify target from the start, so changed pages can be written
  // before commit; a shared one gets it in commit only.
  if (exclusive) VMPSetNotify(m_owner, this);
}

// The flag is cleared first, so a second call does nothing even if the destruction failed.
void PageFileTransaction::DestroyOwner() {
  if (!m_hasOwner) return;
  m_hasOwner = false;
  try {
    VMPSetNotify(m_owner, nullptr);
    VMPDestroyOwner(m_owner);
  } catch (...) {
  }
}

// With noUser set there is neither a user id nor an owner: pages can be read, but getPage for
// writing and newPage throw.
void PageFileTransaction::Construct(PageFileManager* manager, const char* name, uint16_t noUser) {
  m_manager = manager;
  m_noUser = noUser != 0;
  if (name) {
    // A name that fills the buffer is cut without a zero being written; the last byte is left as
    // it was and has to be zero already.
    std::strncpy(m_userName, name, sizeof m_userName - 1);
  }
  if (!m_noUser) {
    m_userId = manager->registerUser(m_userName);
    m_exclusive = manager->OpenType() == kOpenExclusive || manager->OpenType() == kOpenCreate;
    CreateOwner(m_exclusive);
    m_userState = kRegistered;
  }
  std::memset(m_changeMap, 0, sizeof m_changeMap);
  m_version = manager->Generation();
}

// Takes over a user already entered in the file, with the log number, name and state recorded
// there. The first startSub then begins at kLogHeaderSize, so a rollBack covers the whole reopened
// log, page images included if the state had reached kUserCommitting.
void PageFileTransaction::Construct(PageFileManager* manager, uint16_t userId) {
  m_manager = manager;
  m_userId = userId;
  manager->registerUser(userId);
  uint8_t logNumber = kNoLog;
  uint8_t state = 0;
  manager->getUserInfo(userId, &logNumber, m_userName, nullptr, &state);
  m_userState = state;
  // Keeps the destructor from removing the log and the user until a commit or rollBack has ended
  // in reset.
  m_pending = true;
  m_writeControl = state > kRegistered;
  if (logNumber != kNoLog) openLog();
  std::memset(m_changeMap, 0, sizeof m_changeMap);
  m_version = manager->Generation();
  CreateOwner(false);
}

// Records the state with the manager as well; getWriteControl and releaseWriteControl change only
// the member.
void PageFileTransaction::SetState(uint8_t state) {
  m_userState = state;
  m_manager->setUserInfo(m_userId, nullptr, nullptr, &state);
}

uint16_t PageFileTransaction::startSub() {
  if (!(m_exclusive && !m_levels.empty())) {
    // With no log yet the level starts at kLogHeaderSize, where the records of a log opened later
    // begin. An inner level starts at the current size, so its rollback leaves earlier records
    // alone.
    const uint32_t position = (m_log && !m_levels.empty()) ? m_log->getSize() : kLogHeaderSize;
    // A new outermost view sees what others committed since.
    if (m_levels.empty()) m_manager->cleanCache();
    m_levels.push_back(position);
  } else {
    // An exclusive inner level repeats the outer position, because only the outermost level acts
    // on the log.
    m_levels.push_back(m_levels.back());
  }
  // Pages committed by others up to this point now pass the version test in getPage.
  m_version = m_manager->Generation();
  return Depth();
}

// Bit 2 of flags asks for a writable page and takes write control first. Returns 0 for a page
// found among the transaction's own, otherwise the manager's answer.
int PageFileTransaction::getPage(uint16_t flags, PageHandle& handle) {
  const bool write = (flags & 2) != 0;
  if (write) {
    if (!m_hasOwner) CException::Throw(6, false, kPlaceTransNoUser, kMsgNotInVersion3);
    handle.owner = m_owner;
    if (!m_writeControl) getWriteControl();
    m_pending = true;
  }
  // The transaction's own changed copy must win for reads too, since the manager does not have the
  // changes yet.
  if (m_dirty && m_hasOwner) {
    if (const VMPHANDLE own = VMPFindByKey(m_owner, handle.page)) {
      handle.mem = own;
      handle.owner = m_owner;
      handle.data = VMPLock(own);
      return 0;
    }
  }
  if (!write && m_hasOwner) handle.owner = m_owner;
  const int copied = m_manager->getPage(flags, handle, m_log);
  if (write) {
    // The key is what lets later calls find this copy.
    VMPSetKey(handle.mem, handle.page);
    m_dirty = true;
  } else if (DecodeFixed32(handle.data + 2) > m_version) {
    VMPUnlock(handle.mem);
    handle.mem = 0;
    handle.data = nullptr;
    m_version = m_manager->Generation();
    CException::Throw(7, false, kPlaceTransStale, kMsgChangedOnDisk, m_manager->GetFullPath());
  }
  return copied;
}

// The handle is not cleared, so it must be released only once.
void PageFileTransaction::releasePage(PageHandle& handle) {
  if (handle.mem) VMPUnlock(handle.mem);
}

// Reuses the head of the free list if there is one, otherwise takes a page at the end of the file.
// The page comes back locked and zeroed except for the 1 at offset 6.
uint32_t PageFileTransaction::newPage(PageHandle& handle) {
  if (!m_hasOwner) CException::Throw(6, false, kPlaceTransNoUser, kMsgNotInVersion3);
  if (!m_writeControl) getWriteControl();
  if (m_freeHead) {
    // The list comes from the file: only a data page of the file can be on
    // it, never the header, its copy or the users page.
    if (m_freeHead < 3 || m_freeHead >= m_pageCount) {
      CException::Throw(1, false, kPlacePfPage, kMsgPageDamaged, m_manager->GetFullPath(),
                        static_cast<unsigned long>(m_freeHead));
    }
    handle.page = m_freeHead;
    getPage(2, handle);
    // The link to the next free page has to be read before the memset below wipes it.
    m_freeHead = DecodeFixed32(handle.data + 8);
  } else {
    if (m_reserved == 0) {
      // The file grows by 1, 4, 16, 64 and then 256 pages at a time, so long runs of new pages
      // resize it seldom. reset gives back what was not used.
      const uint32_t block = 1u << (2 * m_growth);
      // Computed in 64 bits so that the limit test sees a size that would wrap in 32.
      const uint64_t size = (uint64_t{m_pageCount} + block) * kPageSize;
      if (size > 0xFFFFF000u)
        CException::Throw(1, false, kPlacePfPage, kMsgPageDamaged, m_manager->GetFullPath(), 0ul);
      m_manager->SetSize(static_cast<uint32_t>(size));
      m_reserved = block;
      if (m_growth < 4) ++m_growth;
    }
    handle.page = m_pageCount++;
    --m_reserved;
    handle.owner = m_owner;
    handle.mem = VMPAlloc(m_owner);
    VMPZeroOnLock(handle.mem, true);
    handle.data = VMPLock(handle.mem);
    VMPSetKey(handle.mem, handle.page);
  }
  std::memset(handle.data, 0, kPageSize);
  EncodeFixed16(handle.data + 6, 1);
  m_dirty = true;
  m_pending = true;
  return handle.page;
}

// Pushes the page on the front of the free list, with the old head as its link at offset 8. The
// page must have been obtained for writing, and the handle is unlocked here, so the caller must
// not release it again.
void PageFileTransaction::deletePage(PageHandle& handle) {
  // Has to come before m_freeHead is used, because taking control loads it.
  if (!m_writeControl) getWriteControl();
  EncodeFixed32(handle.data + 8, m_freeHead);
  m_freeHead = handle.page;
  EncodeFixed16(handle.data + 6, 1);
  VMPUnlock(handle.mem);
  m_dirty = true;
}

uint16_t PageFileTransaction::getAddress(uint16_t name, uint32_t* address) {
  if (m_writeControl) {
    // The file's page count and free list move with the pages this
    // transaction takes; they are stored at commit.
    if (name == kNamePageCount) {
      *address = m_pageCount;
      return 1;
    }
    if (name == kNameFreeHead) {
      *address = m_freeHead;
      return 1;
    }
    // Under write control the answer comes from the working table, so the transaction sees its own
    // setAddress calls before they are committed.
    return GetAddress(m_yellow, name, address);
  }
  return m_manager->getAddress(name, address);
}

// Changes the working table only; commit merges it into the stored one. Control comes first, as
// taking it overwrites m_yellow.
void PageFileTransaction::setAddress(uint16_t name, uint32_t address) {
  if (!m_writeControl) getWriteControl();
  m_pending = true;
  m_dirty = true;
  if (SetAddress(m_yellow, name, address) < 0) {
    CException::Throw(1, false, kPlacePfYellowFull, kMsgRootsFull, m_manager->GetFullPath());
  }
}

void PageFileTransaction::getWriteControl() {
  if (m_writeControl) return;
  if (!m_userId) CException::Throw(6, false, kPlaceTransNoUser, kMsgNotInVersion3);
  // The log is opened before control is asked for, so a failure here leaves no control to give
  // back.
  if (!m_log && !m_exclusive && m_manager->Kind() == kKindCorpus) openLog();
  m_manager->getEditControl(m_userId);
  // Copied only once control is held, since until then another user may still change them.
  m_yellow = m_manager->Yellow();
  m_manager->getAddress(kNameFreeHead, &m_freeHead);
  // Without a stored count the file has just its three fixed pages, 0 to 2.
  if (!m_manager->getAddress(kNamePageCount, &m_pageCount)) m_pageCount = 3;
  // Set last: if a call above throws, the next change tries again from the start.
  m_writeControl = true;
  m_userState = kUserWriting;
}

// A shared user's log is closed and deleted even if control was not held, so its item locks must
// be released or kept before this call.
void PageFileTransaction::releaseWriteControl() {
  if (m_writeControl) {
    m_manager->releaseEditControl(m_userId);
    m_userState = kRegistered;
    m_writeControl = false;
  }
  if (!m_exclusive) closeLog(true);
}

// Called back by the page memory with a changed page: stamps it with m_version and writes it
// through the manager. If that fails, the key stays and the page still counts as changed.
void PageFileTransaction::Notify(VMPNOTIFYDATA* data) {
  PageHandle h;
  h.mem = data->handle;
  h.page = data->key;
  h.owner = m_owner;
  h.data = VMPLock(h.mem);
  EncodeFixed32(h.data + 2, m_version);
  try {
    m_manager->releasePage(h);
  } catch (...) {
    VMPUnlock(h.mem);
    throw;
  }
  // Marks the page's group, its number modulo 256. Page 300 is group 44, so bit 4 of byte 5 is
  // set, and commit writes the stamp at offset 88.
  m_changeMap[(h.page % 256) / 8] =
      static_cast<uint8_t>(m_changeMap[(h.page % 256) / 8] | (1u << (h.page % 8)));
  VMPClearKey(h.mem);
  VMPUnlock(h.mem);
}

// Closes the innermost level and returns the depth left, 0 also when none was open. A shared
// user's inner commit writes to the file and drops the log, so rolling back the outer level later
// does not undo it.
uint16_t PageFileTransaction::commit() {
  if (m_levels.empty()) return 0;
  const bool outermost = m_levels.size() == 1;
  if (m_manager->OpenType() == kOpenCreate && outermost) m_manager->setDescOK();
  if (!(m_exclusive && !outermost)) {
    // The before-images must be out before the first page is overwritten, or a broken commit could
    // not be undone.
    if (m_log) m_log->Flush();
    if (m_dirty) {
      uint8_t t[kTransSection.length];
      m_manager->getTransData(t);
      // From here on rollBack restores pages as well as item locks.
      SetState(kUserCommitting);
      // Must be set before the review below, because Notify stamps pages with it: a stored
      // generation of 7 makes this commit 8.
      m_version = DecodeFixed32(t + kTransGeneration) + 1;
      VMPSetNotify(m_owner, this);
      VMPReviewOwnerPages(m_owner, true);
      VMPFreeOwnerPages(m_owner);
      if (!m_exclusive) VMPSetNotify(m_owner, nullptr);
      EncodeFixed32(t + kTransGeneration, m_version);
      // Groups touched since the last commit get the low 16 bits of the new generation.
      for (uint32_t g = 0; g < 256; ++g) {
        if ((m_changeMap[g / 8] >> (g % 8)) & 1)
          EncodeFixed16(t + kTransStamps + 2 * g, static_cast<uint16_t>(m_version));
      }
      std::memset(m_changeMap, 0, sizeof m_changeMap);
      if (SetAddress(m_yellow, kNameFreeHead, m_freeHead) < 0 ||
          SetAddress(m_yellow, kNamePageCount, m_pageCount) < 0) {
        CException::Throw(1, false, kPlacePfYellowFull, kMsgRootsFull, m_manager->GetFullPath());
      }
      // The working table is merged into the one just read, then written after the pages it refers
      // to.
      YellowPage stored;
      stored.Read(t + kTransYellow);
      if (CopyAddress(stored, &m_yellow) < 0) {
        CException::Throw(1, false, kPlacePfYellowFull, kMsgRootsFull, m_manager->GetFullPath());
      }
      stored.Write(t + kTransYellow);
      m_manager->setTransData(t, m_log);
      m_manager->Flush();
      m_dirty = false;
      if (m_log) TruncateKeepingLocks(LevelStart());
    }
    // A shared user's log goes with the write control: the item locks it
    // holds are released at the outermost level and kept until then.
    if (outermost)
      ReleaseItemLocks();
    else if (m_log && !m_exclusive)
      KeepItemLocks();
    releaseWriteControl();
    if (outermost) m_manager->cleanCache();
  }
  m_levels.pop_back();
  if (m_levels.empty()) reset();
  return Depth();
}

// Undoes the innermost level and returns the depth left. The level is popped last, so after a
// failed replay it is still open and the rollback can be tried again.
uint16_t PageFileTransaction::rollBack() {
  if (m_levels.empty()) return 0;
  const bool outermost = m_levels.size() == 1;
  if (m_manager->OpenType() > kOpenExclusive && outermost) m_manager->setRelease(1);
  if (!(m_exclusive && !outermost)) {
    if (m_dirty && m_hasOwner) {
      // Keys and notify target go before the pages are freed, so that discarded changes are not
      // written out.
      VMPClearKeys(m_owner, 0, 1);
      m_dirty = false;
      VMPSetNotify(m_owner, nullptr);
      VMPFreeOwnerPages(m_owner);
      if (m_exclusive) VMPSetNotify(m_owner, this);
    }
    if (m_log && m_log->getSize() > LevelStart()) {
      // Before the commit began, only item locks need undoing (the file was
      // not written); during a commit the pages and the transaction data
      // come back from their before-images too.
      m_replayAll = m_userState >= kUserCommitting;
      try {
        m_log->readLog(LevelStart(), this, m_replayAll ? 0 : 16, 32);
      } catch (...) {
        EndReplayScope(false);
        throw;
      }
      EndReplayScope(true);
      m_log->setPos(LevelStart());
      if (m_replayAll) m_manager->Flush();
    }
    if (outermost && !m_heldLocks.empty())
      ReleaseItemLocks();
    else if (m_log && !m_exclusive && !outermost)
      KeepItemLocks();
    releaseWriteControl();
  }
  m_levels.pop_back();
  if (!m_levels.empty())
    m_yellow.Clear();
  else
    reset();
  return Depth();
}

// Receives records from readLog, and held locks directly from ReleaseItemLocks. The lock file
// scope is made at the first lock record and shared by the whole replay, so EndReplayScope must
// follow. Lock records do not use value.
void PageFileTransaction::LogRecord(uint16_t type, uint32_t value, const uint8_t* data,
                                    uint16_t length) {
  // Item locks (16 to 23) are released in the lock file; pages and the
  // transaction data go back into the page file.
  if (type < kFirstLockType) {
    m_manager->readLog(type, value, data, length);
    return;
  }
  std::unique_ptr<BLockItem> item(MakeLockItem(type));
  if (!item) return;
  item->readBlob(data, length);
  if (!m_replayScope) {
    m_replayScope = new LockFileScope(this);
    if (!m_replayScope) CException::Throw(1, false, kPlaceTransMemory, kMsgOutOfMemory);
  }
  m_replayScope->unlockItem(*item);
}

void PageFileTransaction::EndReplayScope(bool commit) {
  LockFileScope* scope = m_replayScope;
  // Detached before the commit, so a throw leaves no pointer to a deleted scope.
  m_replayScope = nullptr;
  if (!scope) return;
  try {
    if (commit) scope->commit();
  } catch (...) {
    delete scope;
    throw;
  }
  delete scope;
}

namespace {

// The item locks of a stretch of log, kept to be written again.
struct KeptLocks : LogReadCallBack {
  struct Record {
    uint16_t type;
    uint32_t value;
    std::vector<uint8_t> data;
  };
  std::vector<Record> records;
  // Copies the bytes, as the records are used after the replay, when the log may have been cut.
  void LogRecord(uint16_t type, uint32_t value, const uint8_t* data, uint16_t length) override {
    records.push_back({type, value, std::vector<uint8_t>(data, data + length)});
  }
};

}  // namespace

void PageFileTransaction::TruncateKeepingLocks(uint32_t position) {
  // Cutting the log back to a level's start would drop the locks taken in
  // the level, which then are never released: they are written again.
  KeptLocks kept;
  // Read before the cut. If two page images and one lock lie past position, only the lock is
  // written back.
  if (m_log->getSize() > position) m_log->readLog(position, &kept, kFirstLockType, kLastLockType);
  m_log->setPos(position);
  for (const auto& r : kept.records)
    m_log->writeLog(r.type, r.value, r.data.data(), static_cast<uint16_t>(r.data.size()));
}

// Moves the locks of the whole log, not just of the level, into memory, because
// releaseWriteControl deletes the log file next.
void PageFileTransaction::KeepItemLocks() {
  KeptLocks kept;
  if (m_log->getSize() > kLogHeaderSize)
    m_log->readLog(kLogHeaderSize, &kept, kFirstLockType, kLastLockType);
  for (auto& r : kept.records) m_heldLocks.push_back({r.type, std::move(r.data)});
}

// Each attempt replays everything in a new scope that takes effect only when committed, so a
// failed one can simply be repeated. After the twentieth the locks are forgotten and the exception
// goes on; with no locks at all the first attempt succeeds.
void PageFileTransaction::ReleaseItemLocks() {
  for (int attempt = 1;; ++attempt) {
    try {
      if (m_log && m_log->getSize() > kLogHeaderSize)
        m_log->readLog(kLogHeaderSize, this, kFirstLockType, kLastLockType);
      for (const auto& [type, data] : m_heldLocks)
        LogRecord(type, 0, data.data(), static_cast<uint16_t>(data.size()));
      EndReplayScope(true);
      break;
    } catch (...) {
      try {
        EndReplayScope(false);
      } catch (...) {
      }
      if (attempt == 20) {
        m_heldLocks.clear();
        if (m_log) m_log->setPos(kLogHeaderSize);
        throw;
      }
    }
  }
  m_heldLocks.clear();
  if (m_log) m_log->setPos(kLogHeaderSize);
}

// Moves the view forward, so pages that getPage refused as too new become readable.
uint32_t PageFileTransaction::resetVersion() {
  m_version = m_manager->Generation();
  return m_version;
}

void PageFileTransaction::reset() {
  // Cuts off pages reserved but not used: growing 10 pages by 4 and using one leaves 11. A failure
  // is ignored, as it merely leaves the file longer.
  if (m_reserved) {
    try {
      m_manager->SetSize(m_pageCount * kPageSize);
    } catch (...) {
    }
  }
  m_growth = 0;
  m_reserved = 0;
  m_levels.clear();
  m_yellow.Clear();
  m_writeControl = false;
  m_dirty = false;
  m_pending = false;
  m_freeHead = 0;
}

// Opens the log recorded for the user, or creates one and records its number. The name is the page
// file's with the number as a three-digit extension, such as .007. m_log is set at the very end,
// so it stays null on failure.
void PageFileTransaction::openLog() {
  char path[kPathSize];
  std::snprintf(path, sizeof path, "%s", m_manager->GetFullPath());
  aeTruncateTo8dot3(path);
  char dir[kPathSize], name[kPathSize];
  FnSplit(path, dir, name, nullptr);
  std::string folder = dir;
  if (m_manager->Version() >= 15 && IsFolder((folder + "log").c_str())) folder += "log/";
  uint8_t number = kNoLog;
  m_manager->getUserInfo(m_userId, &number, nullptr, nullptr, nullptr);
  char extension[8];
  if (number == kNoLog)
    std::snprintf(extension, sizeof extension, ".???");
  else
    std::snprintf(extension, sizeof extension, ".%03u", number);
  const std::string logPath = folder + name + extension;
  if (logPath.size() >= kPathSize)
    CException::Throw(1, false, kPlaceLogNumbers, kMsgPathTooLong, logPath.c_str());
  Log* log = new Log;
  if (!log) CException::Throw(1, false, kPlaceTransMemory, kMsgOutOfMemory);
  try {
    if (number == kNoLog) {
      log->Construct(kAFCreate | kAFWrite, logPath.c_str(), m_userId, m_manager->Serial());
      // The number chosen for a new log is read back from its path; a path without a dot counts as
      // 999 and is refused below.
      const std::string made = log->getFullPath();
      const size_t dot = made.rfind('.');
      const unsigned long value =
          dot == std::string::npos ? 999 : std::strtoul(made.c_str() + dot + 1, nullptr, 10);
      if (value >= kNoLog) {
        // The users page keeps one byte: numbers from 255 up do not fit.
        delete log;
        // Keeps the handler below from deleting the log a second time.
        log = nullptr;
        std::remove(made.c_str());
        CException::Throw(1, false, kPlaceLogNumbers, kMsgLogNumbersFull, m_manager->GetFullPath());
      }
      number = static_cast<uint8_t>(value);
      m_manager->setUserInfo(m_userId, &number, nullptr, nullptr);
    } else {
      log->Construct(0, logPath.c_str(), m_userId, m_manager->Serial());
    }
  } catch (...) {
    delete log;
    throw;
  }
  m_log = log;
}

// With remove false, the file and the recorded number stay for a later Construct by user id.
void PageFileTransaction::closeLog(bool remove) {
  if (!m_log) return;
  char path[kPathSize];
  // The path is copied because it is needed after the log object is gone.
  std::snprintf(path, sizeof path, "%s", m_log->getFullPath());
  if (remove) {
    const uint8_t none = kNoLog;
    // The number is withdrawn before the file goes, so the user's entry does not name a deleted
    // log.
    m_manager->setUserInfo(m_userId, &none, nullptr, nullptr);
  }
  delete m_log;
  m_log = nullptr;
  if (remove) std::remove(path);
}

// A null name becomes the empty one. Without a user id the name is just kept, for changeAccess to
// register later.
void PageFileTransaction::changeUserName(const char* name) {
  std::strncpy(m_userName, name ? name : "", sizeof m_userName - 1);
  if (m_userId) m_manager->setUserInfo(m_userId, nullptr, m_userName, nullptr);
}

// Hands back the previous object, so the caller can restore it.
ShareTime* PageFileTransaction::setTimeObj(ShareTime* time) {
  ShareTime* previous = m_time;
  m_time = time;
  return previous;
}

// Returns 1 when the access is as asked, 0 when the manager refuses it.
uint16_t PageFileTransaction::changeAccess(uint16_t openType) {
  if (openType == m_manager->OpenType()) return 1;
  // The user is taken out while the manager still has its old access.
  if (openType == kOpenRead && m_userId) {
    m_manager->unRegisterUser(m_userId);
  }
  if (!m_manager->changeAccess(openType)) return 0;
  if (m_exclusive && openType < kOpenExclusive) {
    // The owner is made anew because a shared one has other flags and no standing notify target.
    DestroyOwner();
    CreateOwner(false);
    m_exclusive = false;
  }
  if (openType == kOpenRead) {
    DestroyOwner();
    m_userState = 0;
    m_userId = 0;
    m_noUser = true;
    return 1;
  }
  if (!m_userId) m_userId = m_manager->registerUser(m_userName);
  if (openType >= kOpenExclusive) {
    m_manager->registerUser(m_userId);
    m_manager->testUserConnections();
    // Exclusive use is refused while a user is recorded in the middle of a commit, since that
    // commit may have left the file half written.
    if (m_manager->countConnections(true, kUserCommitting) != 0) {
      CException::Throw(1, false, kPlaceTransDeadCommit, kMsgDeadCommitter,
                        m_manager->GetFullPath());
    }
    m_exclusive = true;
  }
  // After read-only access there is no owner, so one is needed before pages can be changed.
  if (!m_hasOwner) CreateOwner(m_exclusive);
  m_userState = kRegistered;
  m_noUser = false;
  return 1;
}

}  // namespace v3
