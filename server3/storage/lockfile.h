// Lock files and lock scopes of the version-3 storage. The users of a
// shared corpus lock items against each other in a lock file: a small
// version-10 page file of kind 2 next to the corpus (named after it with the
// extension ".L" and two digits, in its "lock" folder when that exists),
// holding trees of lock items, each with its holder's user id. DiskLock is
// that file, opened nested and kept open per task for reuse; LockFileScope
// is the unit of work in which a corpus transaction takes, tests, counts and
// releases item locks, logging each lock it takes so that a roll-back
// releases it.
#pragma once

#include <cstdint>
#include <string>

#include "server3/storage/bitems.h"
#include "server3/storage/transaction.h"

namespace v3 {

class CLockFile : public CHeapObject {
 public:
  virtual ~CLockFile() = default;
  virtual void setRelease(uint16_t flag) = 0;
  virtual void cleanCache() = 0;
  virtual void open() = 0;
  virtual void close() = 0;
  virtual PageFileTransaction* getTransaction() = 0;
};

class DiskLock : public CLockFile {
 public:
  DiskLock() = default;
  ~DiskLock() override;
  DiskLock(const DiskLock&) = delete;
  DiskLock& operator=(const DiskLock&) = delete;

  // Makes a new lock file (`path` may end in a '?' pattern) owned by the
  // corpus of `serial`, or checks that an existing one belongs to it
  // (else 4166).
  void Construct(uint16_t create, const char* path, const uint8_t* serial, uint32_t counter);
  void setRelease(uint16_t flag) override { m_release = flag; }
  void cleanCache() override;
  void open() override;
  void close() override;
  PageFileTransaction* getTransaction() override;
  const std::string& Path() const { return m_path; }
  uint16_t OpenCount() const { return m_openCount; }

 private:
  void Close();
  PageFileManager* m_manager = nullptr;
  PageFileTransaction* m_transaction = nullptr;
  std::string m_path;
  uint16_t m_openCount = 0;
  uint16_t m_release = 0;
};

// Closes the lock file the calling task keeps open for reuse.
void CloseLockFileCache();

// The lock-file name pattern of a corpus: its 8.3 base name with ".L??",
// in its folder or, for the 3.1 layouts when it exists, the "lock" folder.
std::string LockFilePattern(const char* corpusPath);

class LockFileScope final : public CHeapObject, public BTreeSequenceCallBack {
 public:
  explicit LockFileScope(PageFileTransaction* transaction);
  ~LockFileScope();
  LockFileScope(const LockFileScope&) = delete;
  LockFileScope& operator=(const LockFileScope&) = delete;
  void commit();

  // 1 when this user holds the lock (0 without a lock file); a lock held by
  // another user raises 4165 with the holder's name.
  uint16_t lockItem(BLockItem& item);
  // 1 when another user holds it.
  uint16_t isLocked(BLockItem& item);
  // 1 when this user's lock was removed.
  uint16_t unlockItem(BLockItem& item);
  // Items of the item's tree held by other users.
  uint32_t countItem(BLockItem& item);
  int32_t CurrentItem(TreeItem& item, int32_t moved, uint16_t& rewrite) override;

 private:
  DiskLock* m_lock = nullptr;
  bool m_creating = false;
  PageFileTransaction* m_lockTransaction = nullptr;
  PageFileManager* m_manager = nullptr;
  Log* m_log = nullptr;
  uint16_t m_user = 0;
  uint32_t m_counter = 0;
  bool m_open = false;
};

}  // namespace v3
