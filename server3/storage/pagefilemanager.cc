/*
 * Caches the pages of a shared file and keeps track of who is connected to it. Cached pages are
 * dropped by group when the stamps in the transaction section show a commit. User slots lie on
 * page 1, which is read from disk each time; slot 1 heads a queue whose first member holds edit
 * control. A user registers, takes edit control, which also refreshes the cache, and releases it
 * again. A named slot without a live connection belongs to a dead user, whose work is rolled back.
 * Changes to shared sections run as read, modify and write under a byte-range lock.
 */
#include "server3/storage/pagefilemanager.h"

#include <atomic>
#include <cstring>

#include "platform/clock.h"
#include "platform/task.h"
#include "server3/storage/storageerrors.h"
#include "server3/storage/transaction.h"
#include "shared/exception.h"

namespace v3 {

namespace {

constexpr uint32_t kPollMs = 100;
// One setting for the whole process, in milliseconds. The wait loops read it again on every turn,
// so a change also affects waits already running.
std::atomic<uint32_t> g_waitMs{10000};

// Offsets inside sections.
enum : uint32_t {
  // The stamps are 256 numbers of 16 bits each, filling bytes 0 to 511, and the generation follows
  // directly at 512.
  kTransStamps = 0,
  kTransGeneration = 512,
  kTransYellow = 520,
  kInfoTitle = 0,
  kInfoLockName = 128,
  kInfoLockCounter = 142,
  kInfoOwnerSerial = 146,
  kInfoOwnerText = 154,
  kInfoOwnerValue = 282,
  // Start of 30 entries of 6 bytes, each a 16-bit kind followed by the next free 32-bit id. They
  // end at 4 + 30 * 6 = 184.
  kPrivUnique = 4,
  kDescTitle = 82,
};

// A slot has 32 bytes: 8 is the link to the previous user, 9 the link to the next, 10 the log
// number, 11 the state, and the name starts at 12. An empty name marks a slot nobody uses. Slot 1
// starts at byte 32, so its links are page[40], the tail of the queue, and page[41], the holder.
uint8_t* Slot(uint8_t* page, uint16_t id) { return page + 32 * id; }

// A queue link names the queue's head (1) or a user slot.
bool IsQueueLink(uint8_t link) { return link >= 1 && link <= kLastUser; }

bool ElapsedBeyond(uint64_t start, uint64_t us) {
  return plat::MonotonicMicroseconds() - start >= us;
}

// Widened to 64 bits before multiplying, since more than about 4.29 million milliseconds would
// overflow 32 bits as microseconds.
uint64_t WaitUs() { return uint64_t{g_waitMs.load()} * 1000; }

}  // namespace

// Returns the previous value, so a caller can put it back afterwards.
uint32_t SetSharingWaitMilliseconds(uint32_t ms) { return g_waitMs.exchange(ms); }

// ---- CachedPageFile --------------------------------------------------------

CachedPageFile::~CachedPageFile() {
  // The owner exists only once Construct got that far. An exception must not leave a destructor,
  // so a failure to destroy it is swallowed.
  if (m_hasOwner) {
    try {
      VMPDestroyOwner(m_cacheOwner);
    } catch (...) {
    }
  }
  // The list owns its elements but not the objects they point to, so only the elements are
  // deleted.
  while (ASListElement* e = m_notify.first()) {
    m_notify.remove(e);
    delete static_cast<NotifyElement*>(e);
  }
}

void CachedPageFile::Construct(const char* path, uint16_t openType, uint16_t* kind,
                               uint16_t* creatorA, uint16_t* creatorB, const char* accessText,
                               const char* title, uint16_t masked, uint32_t perFileValue,
                               uint16_t creatorC, uint16_t version) {
  // The base must be open first, because cleanCache at the end reads the transaction section from
  // the file.
  PageFile::Construct(path, openType, kind, creatorA, creatorB, accessText, title, masked,
                      perFileValue, creatorC, version);
  // Generation 0 stands for nothing seen yet: cleanCache then takes over the stamps without
  // dropping any pages.
  m_generation = 0;
  std::memset(m_stamps, 0, sizeof m_stamps);
  m_cacheOwner = VMPCreateOwner(kVMPCacheOwner | kVMPKeyTable, 1024);
  m_hasOwner = true;
  m_yellow.Clear();
  cleanCache();
}

// Bit 2 in flags asks for a frame of the caller's own. Without it the handle gets the cache's
// frame, and its owner is changed to match. The result is 1 only when a private copy was made from
// a cached page; a page handed out from the cache or read from disk gives 0.
int CachedPageFile::getPage(uint16_t flags, PageHandle& handle, Log* log) {
  const VMPHANDLE cached = VMPFindByKey(m_cacheOwner, handle.page);
  if (cached && (flags & 2)) {
    const uint8_t* from = VMPLock(cached);
    handle.mem = VMPAlloc(handle.owner);
    handle.data = VMPLock(handle.mem);
    std::memcpy(handle.data, from, kPageSize);
    VMPUnlock(cached);
    if (OpenType() < kOpenCreate) {
      // If preparing the write fails, the caller gets no frame, so the copy has to be freed here.
      try {
        prepareWritePage(handle, log);
      } catch (...) {
        VMPFree(handle.mem);
        handle.mem = 0;
        throw;
      }
    }
    return 1;
  }
  if (cached) {
    // The frame is shared: anything written into it would be seen by each later reader of the
    // cached page.
    handle.mem = cached;
    handle.owner = m_cacheOwner;
    handle.data = VMPLock(cached);
    return 0;
  }
  // A page meant for the cache must be allocated under the cache owner, because its key is set
  // there further down.
  if (!(flags & 2)) handle.owner = m_cacheOwner;
  PageFile::getPage(flags, handle, log);
  if (DecodeFixed32(handle.data + 2) > m_generation) {
    // A commit of another user is under way: its transaction data comes
    // last. Wait for it.
    const uint64_t start = plat::MonotonicMicroseconds();
    for (;;) {
      try {
        // This may drop cached groups, but not the frame just read, which has no key yet.
        cleanCache();
      } catch (...) {
        VMPFree(handle.mem);
        throw;
      }
      if (DecodeFixed32(handle.data + 2) <= m_generation) break;
      if (ElapsedBeyond(start, WaitUs())) {
        VMPFree(handle.mem);
        handle.mem = 0;
        CException::Throw(1, false, kPlaceCacheWait, kMsgCommitUnfinished, GetFullPath());
      }
      plat::Sleep(kPollMs);
    }
  }
  // The key is set only after the generation check, so a page from an unfinished commit cannot be
  // found in the cache. Private pages get no key.
  if (!(flags & 2)) VMPSetKey(handle.mem, handle.page);
  return 0;
}

void CachedPageFile::cleanCache() {
  uint8_t t[kTransSection.length];
  getTransData(t);
  // The address table is taken over on each call, even when the generation has not moved and the
  // method returns early.
  m_yellow.Read(t + kTransYellow);
  const uint32_t generation = DecodeFixed32(t + kTransGeneration);
  if (generation == m_generation) return;
  for (uint32_t g = 0; g < 256; ++g) {
    const uint16_t stamp = DecodeFixed16(t + kTransStamps + 2 * g);
    // Only groups whose stamp changed lose their pages; the rest of the cache stays usable after
    // someone else's commit.
    if (stamp != m_stamps[g] && m_generation != 0) {
      VMPFreeKeyGroup(m_cacheOwner, g, 256);
      VMPClearKeys(m_cacheOwner, g, 256);
    }
    m_stamps[g] = stamp;
  }
  // Set after the loop, so that if dropping a group throws, the next call carries on with the
  // groups still to be done. Set before the notifications, so that objects reading pages from
  // CleanCache already work with the new generation.
  m_generation = generation;
  for (ASListElement* e = m_notify.first(); e; e = e->Next()) {
    static_cast<NotifyElement*>(e)->object->CleanCache();
  }
}

void CachedPageFile::setNotifyClass(NotifyOfCacheCleanUp* object) {
  NotifyElement* e = new NotifyElement;
  if (!e) CException::Throw(1, false, kPlaceCacheMemory, kMsgOutOfMemory);
  // Only the pointer is kept, so the object must be taken off with clearNotifyClass before it is
  // destroyed. Registering twice adds two elements, and each clear removes one.
  e->object = object;
  m_notify.append(e);
}

void CachedPageFile::clearNotifyClass(NotifyOfCacheCleanUp* object) {
  for (ASListElement* e = m_notify.first(); e; e = e->Next()) {
    if (static_cast<NotifyElement*>(e)->object == object) {
      m_notify.remove(e);
      delete static_cast<NotifyElement*>(e);
      // Returning at once matters, since the element has been deleted and its Next() can no longer
      // be read.
      return;
    }
  }
}

// ---- PageFileManager -------------------------------------------------------

PageFileManager::~PageFileManager() {
  // An exception leaving a destructor would end the program, so a failure to clear the lock is
  // dropped.
  try {
    clearLock();
  } catch (...) {
  }
}

void PageFileManager::Construct(const char* path, uint16_t openType, uint16_t* kind,
                                uint16_t* creatorA, uint16_t* creatorB, const char* accessText,
                                const char* title, uint16_t masked, uint32_t perFileValue,
                                uint16_t creatorC, uint16_t version) {
  CachedPageFile::Construct(path, openType, kind, creatorA, creatorB, accessText, title, masked,
                            perFileValue, creatorC, version);
  // With the file held exclusively, live users are tracked in memory instead of by byte locks.
  // This must be set before the connection test, because IsLive chooses its method by it.
  if (OpenType() == kOpenExclusive || OpenType() == kOpenCreate) m_hasMap = true;
  if (OpenType() == kOpenShared || OpenType() == kOpenExclusive) testUserConnections();
  // A dead user in a committing state may have left the file half written. A read-only opener
  // cannot roll it back, so it has to refuse the file.
  if (countConnections(true, kUserCommitting) != 0) {
    CException::Throw(1, false, kPlaceMgrDeadCommit, kMsgDeadCommitter, GetFullPath());
  }
}

void PageFileManager::ReadUsers(uint8_t* page) {
  // Page 1 is read past the cache, so each call sees what is on disk now. Callers that write the
  // page back take its lock before reading.
  ReadAt(kPageSize, page, kPageSize);
  if (!UnscramblePage(page, 1, PerFileValue(), Masked())) Fail(kPlacePfPage, kMsgPageDamaged, 1);
}

void PageFileManager::WriteUsers(uint8_t* page) {
  // Scrambling works in place: after this call the caller's buffer no longer holds readable slots,
  // so values needed later must be taken out first.
  ScramblePage(page, 1, PerFileValue(), Masked());
  WriteAt(kPageSize, page, kPageSize);
}

void PageFileManager::SetMine(uint16_t id, bool on) {
  // The bits lie in 16-bit words: user 18 is bit 2 of word 1.
  const uint16_t bit = static_cast<uint16_t>(1u << (id % 16));
  m_mine[id / 16] = static_cast<uint16_t>(on ? (m_mine[id / 16] | bit) : (m_mine[id / 16] & ~bit));
}

void PageFileManager::SetMap(uint16_t id, bool on) {
  if (!m_hasMap) return;
  const uint16_t bit = static_cast<uint16_t>(1u << (id % 16));
  const bool was = (m_map[id / 16] & bit) != 0;
  // The count moves only when the bit really changes, so setting or clearing a user twice does not
  // upset it.
  if (on && !was) ++m_mapCount;
  if (!on && was) --m_mapCount;
  m_map[id / 16] = static_cast<uint16_t>(on ? (m_map[id / 16] | bit) : (m_map[id / 16] & ~bit));
}

bool PageFileManager::IsLive(uint16_t id) {
  if (m_hasMap) return InMap(id);
  // Own users must be answered before the lock test, because a file description does not conflict
  // with its own locks and they would look dead.
  if (Mine(id)) return true;
  // Each manager has an open file description of its own: an OFD lock held
  // by another one, in this process or another, is a live connection.
  return IsLock(264 + id, 1) != 0;
}

uint16_t PageFileManager::registerUser(const char* name) {
  uint16_t id = 0;
  {
    // The lock covers both the search and the claim, so two openers cannot take the same slot.
    FileLock lock(this, kPageSize, kPageSize);
    uint8_t page[kPageSize];
    ReadUsers(page);
    for (uint16_t i = kFirstUser; i <= kLastUser; ++i) {
      if (Slot(page, i)[12] == 0 && Slot(page, i)[11] == kUserFree) {
        id = i;
        break;
      }
    }
    if (!id) CException::Throw(1, false, kPlaceMgrUsers, kMsgUsersFull, GetFullPath());
    uint8_t* s = Slot(page, id);
    s[8] = s[9] = 0;
    s[10] = kNoLog;
    s[11] = kUserRegistered;
    std::memset(s + 12, 0, kUserNameSize);
    // The slot holds 19 characters and the NUL; a longer name is cut.
    const char* n = name && *name ? name : "?";
    std::strncpy(reinterpret_cast<char*>(s + 12), n, kUserNameSize - 1);
    WriteUsers(page);
  }
  registerUser(id);
  return id;
}

void PageFileManager::registerUser(uint16_t userId) {
  // User 5 locks byte 269. The system drops the lock when the file is closed or the process ends,
  // which is how others notice that a connection died although its slot still has a name.
  if (OpenType() <= kOpenShared)
    Lock(264 + userId, 1);
  else
    SetMap(userId, true);
  SetMine(userId, true);
}

// Frees the slot without joining its queue neighbours, so a user still in the edit queue must
// leave it through releaseEditControl first.
void PageFileManager::unRegisterUser(uint16_t userId) {
  {
    FileLock lock(this, kPageSize, kPageSize);
    uint8_t page[kPageSize];
    ReadUsers(page);
    uint8_t* s = Slot(page, userId);
    s[8] = s[9] = 0;
    s[10] = kNoLog;
    s[11] = kUserFree;
    std::memset(s + 12, 0, kUserNameSize);
    WriteUsers(page);
  }
  // The live byte goes last. Were it released while the slot still had a name, another opener
  // would take the user for dead and start a roll-back.
  LetGo(userId);
}

void PageFileManager::LetGo(uint16_t userId) {
  if (Mine(userId) && OpenType() <= kOpenShared) UnLock(264 + userId, 1);
  SetMap(userId, false);
  SetMine(userId, false);
}

uint16_t PageFileManager::getUserInfo(uint16_t userId, uint8_t* logNumber, char* name,
                                      uint8_t* queueNext, uint8_t* state) {
  // Slot 1 is the queue head and not a user, so ids outside the user range give 0 and leave the
  // outputs untouched.
  if (userId < kFirstUser || userId > kLastUser) return 0;
  uint8_t page[kPageSize];
  ReadUsers(page);
  const uint8_t* s = Slot(page, userId);
  if (logNumber) *logNumber = s[10];
  if (name) {
    std::memcpy(name, s + 12, kUserNameSize);
    name[kUserNameSize - 1] = 0;
  }
  if (queueNext) *queueNext = s[9];
  if (state) *state = s[11];
  // The outputs are filled for a free slot too; only the result tells whether somebody is
  // registered there.
  return s[12] != 0 ? 1 : 0;
}

void PageFileManager::setUserInfo(uint16_t userId, const uint8_t* logNumber, const char* name,
                                  const uint8_t* state) {
  if (userId < kFirstUser || userId > kLastUser) return;
  FileLock lock(this, kPageSize, kPageSize);
  uint8_t page[kPageSize];
  ReadUsers(page);
  uint8_t* s = Slot(page, userId);
  // A null pointer leaves its field as it is, so one value can be changed without knowing the
  // others.
  if (logNumber) s[10] = *logNumber;
  if (name) {
    std::memset(s + 12, 0, kUserNameSize);
    std::strncpy(reinterpret_cast<char*>(s + 12), *name ? name : "?", kUserNameSize - 1);
  }
  if (state) s[11] = *state;
  WriteUsers(page);
}

void PageFileManager::getEditControl(uint16_t userId) {
  uint8_t holder;
  {
    FileLock lock(this, kPageSize, kPageSize);
    uint8_t page[kPageSize];
    ReadUsers(page);
    // Holder and tail are read before WriteUsers scrambles the buffer.
    holder = page[41];
    const uint8_t tail = page[40];
    // The links come from the file: one past the user slots is damage.
    if (!IsQueueLink(tail)) Fail(kPlacePfPage, kMsgPageDamaged, 1);
    // The user joins at the tail. In an empty queue the tail is 1, so user 5 gets both links set
    // to 1, and page[41] and page[40] become 5: it holds control at once. If user 7 follows, slot
    // 5 points on to 7 and page[40] becomes 7, while page[41] stays 5.
    uint8_t* s = Slot(page, userId);
    s[9] = 1;
    s[8] = tail;
    s[11] = kUserWriting;
    Slot(page, tail)[9] = static_cast<uint8_t>(userId);
    page[40] = static_cast<uint8_t>(userId);
    WriteUsers(page);
  }
  // A holder of 1 means the head pointed at itself, so the queue was empty and there is nobody to
  // wait for.
  if (holder != 1) {
    // A dead holder is rolled back (which takes it out of the queue) at
    // once; a live one is waited for. A dead holder that cannot be rolled
    // back is never going to hand the control on: that is raised.
    const auto testHolder = [&](uint16_t h) {
      try {
        testUserConnection(h);
      } catch (...) {
        // The user is already in the queue and has to be taken out before the error goes on, or
        // those behind it would wait for someone who gave up.
        releaseEditControl(userId);
        throw;
      }
    };
    if (holder >= kFirstUser && holder <= kLastUser) testHolder(holder);
    const uint64_t start = plat::MonotonicMicroseconds();
    for (;;) {
      uint8_t page[kPageSize];
      ReadUsers(page);
      // Control is handed on by the previous holder's releaseEditControl, which changes this link
      // on disk.
      if (page[41] == userId) break;
      if (ElapsedBeyond(start, WaitUs())) {
        releaseEditControl(userId);
        CException::Throw(1, false, kPlaceMgrEdit, kMsgEditHeld, GetFullPath());
      }
      plat::Sleep(kPollMs);
      // Taken from the page as read before the sleep; a newer holder is picked up on the next
      // turn.
      const uint8_t now = page[41];
      if (now >= kFirstUser && now <= kLastUser && now != userId) testHolder(now);
    }
  }
  // The previous holder may have committed, so pages cached before the wait can be out of date by
  // the time this user starts to write.
  cleanCache();
}

// Takes the user out of the queue wherever it stands, so it serves both a holder that is done and
// a waiter that gives up.
void PageFileManager::releaseEditControl(uint16_t userId) {
  FileLock lock(this, kPageSize, kPageSize);
  uint8_t page[kPageSize];
  ReadUsers(page);
  uint8_t* s = Slot(page, userId);
  const uint8_t prev = s[8];
  const uint8_t next = s[9];
  // A link of 200 would address byte 6400, beyond the page buffer, so the links are checked before
  // they are used as slot numbers.
  if ((prev && !IsQueueLink(prev)) || (next && !IsQueueLink(next)))
    Fail(kPlacePfPage, kMsgPageDamaged, 1);
  // With the queue 1, 5, 7, releasing 5 sets the head's next to 7 and the previous link of 7 to 1,
  // so 7 becomes the holder. Zero links mean the user was not queued, and only its state is reset.
  if (prev && next) {
    Slot(page, prev)[9] = next;
    Slot(page, next)[8] = prev;
  }
  s[8] = s[9] = 0;
  s[11] = kUserRegistered;
  WriteUsers(page);
}

int PageFileManager::testUserConnections() {
  // A read-only opener cannot roll anybody back; -1 tells this apart from a count of zero.
  if (OpenType() == kOpenRead) return -1;
  int live = 0;
  uint16_t slot = kFirstUser;
  // The page lock is held only while scanning and let go before each roll-back. The next pass
  // reads the page again and starts behind the dead slot, so no live user is counted twice.
  while (slot <= kLastUser) {
    uint16_t dead = 0;
    {
      FileLock lock(this, kPageSize, kPageSize);
      uint8_t page[kPageSize];
      ReadUsers(page);
      for (; slot <= kLastUser; ++slot) {
        if (Slot(page, slot)[12] == 0) continue;
        if (IsLive(slot)) {
          ++live;
        } else {
          dead = slot;
          break;
        }
      }
    }
    if (!dead) break;
    RollBackDead(dead);
    slot = static_cast<uint16_t>(dead + 1);
  }
  return live;
}

void PageFileManager::testUserConnection(uint16_t userId) {
  if (OpenType() == kOpenRead) return;
  // A slot without a name has nobody to roll back, whatever its live byte says.
  if (!getUserInfo(userId, nullptr, nullptr, nullptr, nullptr)) return;
  if (!IsLive(userId)) RollBackDead(userId);
}

uint16_t PageFileManager::countConnections(bool onlyDead, uint8_t minState) {
  FileLock lock(this, kPageSize, kPageSize);
  uint8_t page[kPageSize];
  ReadUsers(page);
  uint16_t n = 0;
  for (uint16_t i = kFirstUser; i <= kLastUser; ++i) {
    const uint8_t* s = Slot(page, i);
    if (s[12] == 0) continue;
    // States are compared by size, so their numeric order matters. A minState of 0 lets every
    // state through.
    if (minState && s[11] < minState) continue;
    if (onlyDead && IsLive(i)) continue;
    ++n;
  }
  return n;
}

uint16_t PageFileManager::rollbackUser(uint16_t userId) {
  // Turns a failed roll-back into a result of 0 for callers that do not want the exception.
  try {
    RollBackDead(userId);
    return 1;
  } catch (const CException&) {
    return 0;
  }
}

void PageFileManager::RollBackDead(uint16_t userId) {
  try {
    PageFileTransaction t;
    t.Construct(this, userId);
    t.startSub();
    t.rollBack();
  } catch (const CException&) {
    // The roll-back took the user over: it is let go again, still dead, so
    // that this manager does not count it as its own live user and every
    // opener after it meets the same failure.
    LetGo(userId);
    // If the slot has been freed or has a live user by now, the failure no longer matters. LetGo
    // must come first, because IsLive would otherwise find the user among this manager's own.
    if (!getUserInfo(userId, nullptr, nullptr, nullptr, nullptr) || IsLive(userId)) return;
    throw;
  }
}

uint16_t PageFileManager::changeAccess(uint16_t type) {
  if (type == OpenType()) return 1;
  const uint16_t before = OpenType();
  // A reopened file has lost its byte-range locks, also when the reopen
  // failed and the file was opened again as it was: this manager's users
  // take their live bytes again before anybody can take them for dead.
  const auto reopen = [&](uint16_t asked) {
    uint16_t r = 0;
    try {
      // changeOpenType closes and reopens the file, which is why the live bytes have to be taken
      // again on both ways out.
      r = changeOpenType(asked);
    } catch (...) {
      for (uint16_t id = kFirstUser; id <= kLastUser; ++id) {
        if (Mine(id)) Lock(264 + id, 1);
      }
      throw;
    }
    for (uint16_t id = kFirstUser; id <= kLastUser; ++id) {
      if (Mine(id)) Lock(264 + id, 1);
    }
    return r;
  };
  if (type == kOpenExclusive || type == kOpenCreate) {
    if (before > kOpenShared && testUserConnections() > 1) return 0;
    const uint16_t r = reopen(type);
    // Looks at the type in force after the reopen, not the one asked for, before moving from byte
    // locks to the map.
    if (before <= kOpenShared && OpenType() >= kOpenExclusive) {
      m_hasMap = true;
      std::memset(m_map, 0, sizeof m_map);
      m_mapCount = 0;
    }
    return r;
  }
  const bool hadMap = m_hasMap;
  if (before >= kOpenExclusive) m_hasMap = false;
  uint16_t r = 0;
  try {
    r = reopen(type);
  } catch (...) {
    // The switch failed and the old access still applies, so the earlier way of tracking live
    // users must apply as well.
    m_hasMap = hadMap;
    throw;
  }
  if (type == kOpenShared) testUserConnections();
  // The check comes after the switch, so when it raises, the file is already open with the new
  // type.
  if (countConnections(true, kUserCommitting) != 0) {
    CException::Throw(1, false, kPlaceMgrDeadCommit, kMsgDeadCommitter, GetFullPath());
  }
  return r;
}

// ---- Information section ---------------------------------------------------

void PageFileManager::getInfo(uint8_t* ownerSerial, uint32_t* ownerValue, char* ownerText,
                              char* title) {
  // Each output may be null. The buffers for the text and the title must hold 128 bytes, and their
  // last byte is forced to NUL in case the stored text has none.
  uint8_t info[kInfoSection.length];
  getInfoData(info);
  if (ownerSerial) std::memcpy(ownerSerial, info + kInfoOwnerSerial, 8);
  if (ownerValue) *ownerValue = DecodeFixed32(info + kInfoOwnerValue);
  if (ownerText) {
    std::memcpy(ownerText, info + kInfoOwnerText, 128);
    ownerText[127] = 0;
  }
  if (title) {
    std::memcpy(title, info + kInfoTitle, 128);
    title[127] = 0;
  }
}

void PageFileManager::getLockName(char* name) {
  uint8_t info[kInfoSection.length];
  getInfoData(info);
  // The stored field may fill all 14 bytes without a NUL, so one more byte is added for it.
  char stored[15];
  std::memcpy(stored, info + kInfoLockName, 14);
  stored[14] = 0;
  // The name comes from the file: only a plain 8.3 name is taken, never one
  // that leads into another folder.
  const size_t n = std::strlen(stored);
  const char* dot = std::strchr(stored, '.');
  const size_t base = dot ? static_cast<size_t>(dot - stored) : n;
  // For TEST.LCK, n is 8 and base is 4, leaving 3 characters behind the dot, which passes. A
  // second dot or a longer part on either side is turned down.
  bool plain = n <= 12 && base <= 8 && (!dot || (n - base - 1 <= 3 && !std::strchr(dot + 1, '.')));
  for (size_t i = 0; i < n && plain; ++i) {
    // Without the unsigned cast, bytes from 0x80 up could count as negative and be refused as
    // control characters.
    const unsigned char c = static_cast<unsigned char>(stored[i]);
    if (c < 0x20 || c == '/' || c == '\\' || c == ':') plain = false;
  }
  // An empty field passes and gives an empty name, while a name beginning with a dot is refused.
  if (n && (base == 0 || std::strcmp(stored, "..") == 0)) plain = false;
  if (!plain) CException::Throw(1, false, kPlaceMgrLockName, kMsgLockNameNotPlain, GetFullPath());
  // At most 12 characters and the NUL are copied, so the caller's buffer needs 13 bytes.
  std::memcpy(name, stored, n + 1);
}

void PageFileManager::setInfo(const uint8_t* ownerSerial, uint32_t ownerValue,
                              const char* ownerText, const char* title) {
  // Both sections are locked before either is read, because the title is stored in both and the
  // two must change together.
  FileLock infoLock(this, kInfoSection.offset, kInfoSection.length);
  FileLock descLock(this, kDescSection.offset, kDescSection.length);
  uint8_t info[kInfoSection.length];
  uint8_t desc[kDescSection.length];
  getInfoData(info);
  getDesc(desc);
  if (ownerText) {
    std::memset(info + kInfoOwnerText, 0, 128);
    std::strncpy(reinterpret_cast<char*>(info + kInfoOwnerText), ownerText, 127);
  }
  // Zero means leave the value alone, so a stored owner value cannot be reset to 0 through this
  // call.
  if (ownerValue) EncodeFixed32(info + kInfoOwnerValue, ownerValue);
  if (ownerSerial) std::memcpy(info + kInfoOwnerSerial, ownerSerial, 8);
  if (title) {
    std::memset(info + kInfoTitle, 0, 128);
    std::strncpy(reinterpret_cast<char*>(info + kInfoTitle), title, 127);
    std::memcpy(desc + kDescTitle, info + kInfoTitle, 128);
    setDesc(desc);
  }
  setInfoData(info);
}

// ---- Unique ids ------------------------------------------------------------

int PageFileManager::FindUnique(const uint8_t* priv, uint16_t kind) const {
  // Kind 0 marks an unused entry, and searching for it is how the callers find room for a new
  // kind.
  for (int i = 0; i < 30; ++i) {
    if (DecodeFixed16(priv + kPrivUnique + 6 * i) == kind) return i;
  }
  return -1;
}

uint32_t PageFileManager::reserveUniqueIDs(uint16_t kind, uint32_t count) {
  FileLock lock(this, kPrivateSection.offset, kPrivateSection.length);
  uint8_t priv[kPrivateSection.length];
  getPrivate(priv);
  int i = FindUnique(priv, kind);
  if (i < 0) {
    i = FindUnique(priv, 0);
    if (i < 0) CException::Throw(1, false, kPlaceMgrIds, kMsgUniqueIdsFull, GetFullPath());
    EncodeFixed16(priv + kPrivUnique + 6 * i, kind);
    EncodeFixed32(priv + kPrivUnique + 6 * i + 2, 1);
    m_unique[i] = {kind, 1, count, 1};
  }
  // The block is booked in the file before an id is handed out, so other openers start behind it.
  // With 1 stored and a count of 4, the caller gets 1 to 4 and the file then says 5.
  const uint32_t first = DecodeFixed32(priv + kPrivUnique + 6 * i + 2);
  EncodeFixed32(priv + kPrivUnique + 6 * i + 2, first + count);
  m_unique[i].kind = kind;
  m_unique[i].next = first;
  // Ids left over from an earlier block of this kind are given up here. The entry has the same
  // index in memory as in the section, which cancelUniqueIDReservations relies on.
  m_unique[i].left = count;
  setPrivate(priv);
  return first;
}

uint32_t PageFileManager::getNextUniqueID(uint16_t kind) {
  int i = -1;
  for (int k = 0; k < 30; ++k) {
    if (m_unique[k].kind == kind) i = k;
  }
  if (i < 0 || m_unique[i].left == 0) {
    uint32_t block = 1;
    // Blocks grow so that busy kinds touch the file less often. A kind new to the file gets 1 id,
    // then 16, 64, 256, 1024 and 4096, where the exponent stops at 6.
    if (i >= 0) block = 1u << (2 * m_unique[i].exponent);
    reserveUniqueIDs(kind, block);
    for (int k = 0; k < 30; ++k) {
      if (m_unique[k].kind == kind) i = k;
    }
    if (m_unique[i].exponent < 6) ++m_unique[i].exponent;
  }
  --m_unique[i].left;
  // next goes up as left goes down, so their sum stays at the end of the reserved block.
  return m_unique[i].next++;
}

uint32_t PageFileManager::peekNextUniqueID(uint16_t kind) {
  int i = -1;
  for (int k = 0; k < 30; ++k) {
    if (m_unique[k].kind == kind) i = k;
  }
  if (i < 0 || m_unique[i].left == 0) {
    // Reserves one id but does not use it up, so the following getNextUniqueID returns this same
    // number.
    reserveUniqueIDs(kind, 1);
    for (int k = 0; k < 30; ++k) {
      if (m_unique[k].kind == kind) i = k;
    }
  }
  return m_unique[i].next;
}

void PageFileManager::setNextUniqueID(uint16_t kind, uint32_t value) {
  FileLock lock(this, kPrivateSection.offset, kPrivateSection.length);
  uint8_t priv[kPrivateSection.length];
  getPrivate(priv);
  int i = FindUnique(priv, kind);
  if (i < 0) {
    i = FindUnique(priv, 0);
    if (i < 0) CException::Throw(1, false, kPlaceMgrIds, kMsgUniqueIdsFull, GetFullPath());
    EncodeFixed16(priv + kPrivUnique + 6 * i, kind);
  }
  m_unique[i].kind = kind;
  // Dropping the ids still in hand makes the next request go back to the file and start at the new
  // value.
  m_unique[i].left = 0;
  m_unique[i].next = value;
  EncodeFixed32(priv + kPrivUnique + 6 * i + 2, value);
  setPrivate(priv);
}

void PageFileManager::cancelUniqueIDReservations() {
  FileLock lock(this, kPrivateSection.offset, kPrivateSection.length);
  uint8_t priv[kPrivateSection.length];
  getPrivate(priv);
  for (int i = 0; i < 30; ++i) {
    UniqueSlot& u = m_unique[i];
    if (!u.kind || !u.left) continue;
    uint8_t* stored = priv + kPrivUnique + 6 * i + 2;
    // Ids go back only if the file still shows the end of this block. With 2 to 17 reserved and
    // three used, next is 5 and left is 13, which matches a stored 18, so 5 is written. If someone
    // has reserved since, the numbers differ and the unused ids stay a gap.
    if (DecodeFixed16(priv + kPrivUnique + 6 * i) == u.kind &&
        DecodeFixed32(stored) == u.next + u.left)
      EncodeFixed32(stored, u.next);
    // Cleared in both cases, so no id that was given back can be handed out from memory; the block
    // size starts again at 1.
    u.left = 0;
    u.exponent = 0;
  }
  setPrivate(priv);
}

}  // namespace v3
