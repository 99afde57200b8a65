// Transactions of the version-3 storage. Transaction is the interface every
// stored structure works through; PageFileTransaction implements it over a
// shared page file: nested levels, pages changed in memory and written at
// commit, the free-page list and the file's growth, the named root
// addresses, the single writer's edit control, undo through the user's log,
// and a consistent view of the file while other users commit.
#pragma once

#include <cstdint>
#include <utility>
#include <vector>

#include "server3/storage/log.h"
#include "server3/storage/pagefilemanager.h"
#include "server3/storage/vmp.h"

namespace v3 {

class ShareTime;
class LockFileScope;

class Transaction : public CHeapObject {
 public:
  virtual ~Transaction() = default;
  virtual uint32_t newPage(PageHandle& handle) = 0;
  // Reserves one new page, its first 8 bytes cleared; *count is 1.
  virtual uint32_t reservePages(uint16_t* count);
  // Deletes the `count` pages from `first`.
  virtual void cancelPageReservation(uint32_t first, uint16_t count);
  // Flag value 2 asks for writing.
  virtual int getPage(uint16_t flags, PageHandle& handle) = 0;
  virtual void releasePage(PageHandle& handle) = 0;
  virtual void deletePage(PageHandle& handle) = 0;
  virtual uint16_t getAddress(uint16_t name, uint32_t* address) = 0;
  virtual void setAddress(uint16_t name, uint32_t address) = 0;
  virtual uint16_t startSub() = 0;
  virtual uint16_t commit() = 0;
  virtual uint16_t rollBack() = 0;
  virtual uint32_t getVersion() = 0;
  virtual uint32_t resetVersion() = 0;
  virtual void getWriteControl() = 0;
  virtual void changeUserName(const char* name) = 0;
  virtual uint16_t getUserID() = 0;
  virtual ShareTime* setTimeObj(ShareTime* time) = 0;
  virtual uint16_t IsMemTransaction() = 0;
};

class PageFileTransaction : public Transaction, public CVMPOwnerNotify, public LogReadCallBack {
 public:
  PageFileTransaction() = default;
  ~PageFileTransaction() override;

  // Registers a user under `name` unless `noUser`.
  void Construct(PageFileManager* manager, const char* name, uint16_t noUser);
  // Takes over a registered user for its roll-back.
  void Construct(PageFileManager* manager, uint16_t userId);

  uint32_t newPage(PageHandle& handle) override;
  int getPage(uint16_t flags, PageHandle& handle) override;
  void releasePage(PageHandle& handle) override;
  void deletePage(PageHandle& handle) override;
  uint16_t getAddress(uint16_t name, uint32_t* address) override;
  void setAddress(uint16_t name, uint32_t address) override;
  uint16_t startSub() override;
  uint16_t commit() override;
  uint16_t rollBack() override;
  uint32_t getVersion() override { return m_version; }
  uint32_t resetVersion() override;
  void getWriteControl() override;
  void changeUserName(const char* name) override;
  uint16_t getUserID() override { return m_userId; }
  ShareTime* setTimeObj(ShareTime* time) override;
  uint16_t IsMemTransaction() override { return 0; }

  uint16_t changeAccess(uint16_t openType);
  void openLog();
  void closeLog(bool remove);
  void reset();
  void releaseWriteControl();
  void Notify(VMPNOTIFYDATA* data) override;
  void LogRecord(uint16_t type, uint32_t value, const uint8_t* data, uint16_t length) override;

  uint16_t Depth() const { return static_cast<uint16_t>(m_levels.size()); }
  bool HasWriteControl() const { return m_writeControl; }
  Log* GetLog() const { return m_log; }
  PageFileManager* Manager() const { return m_manager; }

 private:
  void CreateOwner(bool exclusive);
  void DestroyOwner();
  void SetState(uint8_t state);
  uint32_t LevelStart() const { return m_levels.empty() ? kLogHeaderSize : m_levels.back(); }
  // Truncates the log to `position`, keeping the item locks logged after it.
  void TruncateKeepingLocks(uint32_t position);
  // Releases this user's item locks: those logged from the log's start and
  // those kept from logs closed at inner levels; retried.
  void ReleaseItemLocks();
  // Keeps the item locks of a log about to be closed at an inner level.
  void KeepItemLocks();
  void EndReplayScope(bool commit);

  PageFileManager* m_manager = nullptr;
  uint16_t m_userId = 0;
  uint16_t m_owner = 0;
  bool m_hasOwner = false;
  bool m_writeControl = false;
  bool m_exclusive = false;
  uint8_t m_changeMap[32] = {};
  bool m_noUser = false;
  bool m_dirty = false;
  YellowPage m_yellow{};
  uint32_t m_freeHead = 0;
  uint32_t m_pageCount = 0;
  uint32_t m_version = 0;
  uint32_t m_reserved = 0;
  Log* m_log = nullptr;
  std::vector<uint32_t> m_levels;  // log position at the start of each level
  ShareTime* m_time = nullptr;
  uint8_t m_userState = 0;
  uint16_t m_growth = 0;
  bool m_pending = false;
  bool m_replayAll = false;
  LockFileScope* m_replayScope = nullptr;  // the lock scope of a replay
  std::vector<std::pair<uint16_t, std::vector<uint8_t>>> m_heldLocks;
  char m_userName[28] = {};
};

// Rolls its transaction back at the end of the scope unless committed.
class SubTransaction {
 public:
  explicit SubTransaction(Transaction* t) : m_t(t) { m_t->startSub(); }
  ~SubTransaction() {
    if (m_t) {
      try {
        m_t->rollBack();
      } catch (...) {
      }
    }
  }
  SubTransaction(const SubTransaction&) = delete;
  SubTransaction& operator=(const SubTransaction&) = delete;
  uint16_t commit() {
    Transaction* t = m_t;
    m_t = nullptr;
    return t->commit();
  }

 private:
  Transaction* m_t;
};

}  // namespace v3
