// CachedPageFile puts a page cache in front of a page file that several
// users change: pages read for reading stay in memory under their numbers,
// and before every new view the cache compares the file's change table with
// its copy and drops the cached pages of every page group (page number mod
// 256) that another user wrote since.
//
// PageFileManager shares one page file between the users of all tasks and
// processes that have it open: the users page (page 1), live connections
// told by one-byte OFD locks, the roll-back of dead users from their logs,
// the single edit control handed out in arrival order, and unique ids given
// out in reserved blocks.
#pragma once

#include <cstdint>

#include "server3/storage/aslist.h"
#include "server3/storage/pagefile.h"

namespace v3 {

class DiskLock;

// The bound of the waits for another user's commit and for the edit
// control: 10 seconds. A host that runs many damaged files one after the
// other (a fuzz target) shortens it. Answers the bound it replaces.
uint32_t SetSharingWaitMilliseconds(uint32_t ms);

class NotifyOfCacheCleanUp {
 public:
  virtual void CleanCache() = 0;

 protected:
  ~NotifyOfCacheCleanUp() = default;
};

class CachedPageFile : public PageFile {
 public:
  CachedPageFile() = default;
  ~CachedPageFile() override;

  void Construct(const char* path, uint16_t openType, uint16_t* kind, uint16_t* creatorA,
                 uint16_t* creatorB, const char* accessText, const char* title, uint16_t masked,
                 uint32_t perFileValue, uint16_t creatorC, uint16_t version);
  // 1 when the page was copied from the cache for writing, else 0.
  int getPage(uint16_t flags, PageHandle& handle, Log* log);
  uint16_t getAddress(uint16_t name, uint32_t* address) const {
    return GetAddress(m_yellow, name, address);
  }
  const YellowPage& Yellow() const { return m_yellow; }
  void cleanCache();
  void setNotifyClass(NotifyOfCacheCleanUp* object);
  void clearNotifyClass(NotifyOfCacheCleanUp* object);
  uint32_t Generation() const { return m_generation; }
  uint16_t CacheOwner() const { return m_cacheOwner; }

 private:
  struct NotifyElement : ASListElement, CHeapObject {
    NotifyOfCacheCleanUp* object = nullptr;
  };
  uint16_t m_stamps[256] = {};
  uint32_t m_generation = 0;
  uint16_t m_cacheOwner = 0;
  bool m_hasOwner = false;
  YellowPage m_yellow{};
  ASList m_notify;
};

enum : uint16_t {
  kFirstUser = 2,
  kLastUser = 125,
  kNoLog = 255,
  kUserNameSize = 20,  // 19 characters and the NUL
};

// User states in the users page.
enum : uint8_t { kUserFree = 0, kUserRegistered = 1, kUserWriting = 2, kUserCommitting = 3 };

class PageFileManager : public CachedPageFile {
 public:
  PageFileManager() = default;
  ~PageFileManager() override;

  void Construct(const char* path, uint16_t openType, uint16_t* kind, uint16_t* creatorA,
                 uint16_t* creatorB, const char* accessText, const char* title, uint16_t masked,
                 uint32_t perFileValue, uint16_t creatorC, uint16_t version);

  // Information section; texts are 128-byte buffers. The lock-file name is
  // handed out only when it is a plain 8.3 name (else 4191).
  void getInfo(uint8_t* ownerSerial, uint32_t* ownerValue, char* ownerText, char* title);
  void setInfo(const uint8_t* ownerSerial, uint32_t ownerValue, const char* ownerText,
               const char* title);
  void getLockName(char* name);

  uint32_t getNextUniqueID(uint16_t kind);
  uint32_t peekNextUniqueID(uint16_t kind);
  void setNextUniqueID(uint16_t kind, uint32_t value);
  uint32_t reserveUniqueIDs(uint16_t kind, uint32_t count);
  void cancelUniqueIDReservations();

  uint16_t registerUser(const char* name);
  void registerUser(uint16_t userId);
  void unRegisterUser(uint16_t userId);
  uint16_t getUserInfo(uint16_t userId, uint8_t* logNumber, char* name, uint8_t* queueNext,
                       uint8_t* state);
  void setUserInfo(uint16_t userId, const uint8_t* logNumber, const char* name,
                   const uint8_t* state);
  void getEditControl(uint16_t userId);
  void releaseEditControl(uint16_t userId);

  // Both roll back the dead users they find; a roll-back that fails (a
  // damaged log) raises its error, since the dead user's pages may be in the
  // file half committed and its edit control would be held for ever.
  int testUserConnections();
  void testUserConnection(uint16_t userId);
  uint16_t countConnections(bool onlyDead, uint8_t minState);
  // 1 when rolled back, 0 when the roll-back failed.
  uint16_t rollbackUser(uint16_t userId);
  uint16_t changeAccess(uint16_t openType);

  // Whether the user of `userId` is connected: registered through this
  // manager, or holding its lock byte (shared files) elsewhere.
  bool IsLive(uint16_t userId);
  // Rolls a dead user back from its log; its errors pass on unless another
  // opener has rolled the user back meanwhile (the slot is free or live).
  void RollBackDead(uint16_t userId);
  // Gives up a user this manager registered (its live lock byte), leaving
  // its slot as it is.
  void LetGo(uint16_t userId);

  // The corpus's lock file: opened or made for a shared opener (a lone
  // user's leftover is removed first), removed for other open types;
  // cleared (and removed by the last user) when the manager ends.
  void openLock();
  void deleteLock(const char* path, const uint8_t* serial, uint32_t counter);
  void clearLock();
  DiskLock* LockFile() const { return m_lock; }

 private:
  // A byte-range lock held for a scope (only shared files take them).
  class FileLock {
   public:
    FileLock(AFile* file, uint32_t start, uint32_t length)
        : m_file(file), m_start(start), m_length(length) {
      m_file->Lock(start, length);
    }
    ~FileLock() {
      try {
        m_file->UnLock(m_start, m_length);
      } catch (...) {
      }
    }
    FileLock(const FileLock&) = delete;
    FileLock& operator=(const FileLock&) = delete;

   private:
    AFile* m_file;
    uint32_t m_start;
    uint32_t m_length;
  };
  struct UniqueSlot {
    uint16_t kind;
    uint32_t next;
    uint32_t left;
    uint16_t exponent;
  };

  void ReadUsers(uint8_t* page);
  void WriteUsers(uint8_t* page);
  bool Mine(uint16_t id) const { return (m_mine[id / 16] >> (id % 16)) & 1; }
  void SetMine(uint16_t id, bool on);
  bool InMap(uint16_t id) const { return m_hasMap && ((m_map[id / 16] >> (id % 16)) & 1); }
  void SetMap(uint16_t id, bool on);
  int FindUnique(const uint8_t* priv, uint16_t kind) const;

  DiskLock* m_lock = nullptr;
  uint16_t m_map[8] = {};  // users registered while the file is held exclusively
  bool m_hasMap = false;
  uint16_t m_mapCount = 0;
  uint16_t m_mine[8] = {};  // users registered through this manager
  UniqueSlot m_unique[30] = {};
};

}  // namespace v3
