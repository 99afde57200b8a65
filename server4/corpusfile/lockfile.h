// Lock stores and lock scopes. Users who write one corpus at the same time
// keep item locks (lockitems.h) in a lock store beside it, so that two of
// them never change the same field, level, resource or record at once:
//
// - CDiskLock, for a corpus opened for shared writing: a small page file of
//   file type 2 in the corpus's folder, written through a page-file
//   transaction of its own and opened exclusively for each use, so that every
//   user, in any process, sees the others' committed locks.
// - CMemoryLock, for a corpus with one writer: a memory transaction.
//
// CALockFileScope is how a corpus operation takes locks: it binds the
// corpus's lock store to the user's page-file transaction, takes locks inside
// a nested level of the store's transaction, keeps them when the operation
// commits the scope and drops them otherwise. Every lock taken is also
// journalled in the user's rollback file, so that the user's commit, its
// rollback or the recovery of a user that died can release it.
//
// Lock file layout: a sealed page file whose first line names the type
// "Lock", with an empty title and no language module; FileData bytes 8-15
// (file offset 712) hold the corpus's family id and bytes 16-23 (offset 720)
// its replica id; the lock items live in the trees of the named addresses 32
// to 39 (doc/corpus-sharing.md).
//
// A store belongs to the page-file view of one task; a scope lives for one
// corpus operation of that task.
#pragma once

#include <cstdint>

#include "server4/objects/lockitems.h"
#include "shared/heap.h"

class CBackupFile;
class CCorpusItem;
class CMemTransaction;
class CPageFileTransaction;
class CPageFileView;
class CTransaction;

enum : unsigned {
  kLockPathSize = 260,          // a lock file's path, 259 characters and a zero
  kLockFileNameAttempts = 100,  // names tried when creating a lock file
  kLockRecordMax = 300,         // bytes of a journalled lock item at most
  kLockFamilyInFileData = 8,    // the corpus's family id in FileData
  kLockReplicaInFileData = 16,  // the corpus's replica id in FileData
};

// The abstract lock store; its operations in this order.
class CLockFile : public CHeapObject {
 public:
  CLockFile() = default;
  CLockFile(const CLockFile&) = delete;
  CLockFile& operator=(const CLockFile&) = delete;

  virtual ~CLockFile() = default;
  // With the flag set the store's file is deleted when the store lets it go.
  virtual void setRelease(int flag) = 0;
  // Forgets what the store's transaction has read, to see other users' locks.
  virtual void FlushCache() = 0;
  // Makes the store usable for the corpus of these ids (two 32-bit halves
  // each); calls nest and are matched by Close.
  virtual void Open(const uint32_t family[2], const uint32_t replica[2]) = 0;
  virtual void Close() = 0;
  // The transaction that holds the lock items.
  virtual CTransaction* GetTransaction() = 0;
};

// The lock file of a corpus opened for shared writing.
class CDiskLock : public CLockFile {
 public:
  CDiskLock() = default;
  // Still open: closed once, whatever the count. With the release flag set
  // the file is deleted, but only while this task holds it exclusively and
  // the corpus (when one was given to Construct) has no registered user,
  // counted again under its user-table lock.
  ~CDiskLock() override;

  // With `create` (asked by the corpus's first user), makes a new lock file
  // at `path` (or, when that name is taken, at the path with its last two
  // characters replaced by random digits, up to 100 names), stamped with
  // the corpus's ids and sealed; then Open. A lock file of this corpus left
  // at `path` by users that are gone is replaced. `corpus` is the view of
  // the corpus the lock file serves, whose users are counted before a lock
  // file is deleted; null leaves the deletion to the release flag alone.
  void Construct(int create, const char* path, const uint32_t family[2], const uint32_t replica[2],
                 CPageFileView* corpus = nullptr);

  void setRelease(int flag) override { m_fRelease = flag ? 1 : 0; }
  void FlushCache() override;
  // The first Open connects the lock file exclusively (waiting up to the
  // time-out, message 4215), puts a page-file transaction on it and checks
  // that it belongs to the corpus (message 4113).
  void Open(const uint32_t family[2], const uint32_t replica[2]) override;
  // The last Close deletes the transaction and disconnects the file.
  void Close() override;
  CTransaction* GetTransaction() override;

  // The lock file's path: the name finally used at creation.
  const char* GetPath() const { return m_szPath; }
  uint16_t GetOpenCount() const { return m_openCount; }
  int GetRelease() const { return m_fRelease; }
  CPageFileView* GetLockView() const { return m_pLockView; }

 private:
  void CreateFile(const uint32_t family[2], const uint32_t replica[2]);
  // Removes a lock file of this corpus at `name` that nobody has open while
  // the corpus has no other registered user; true when the name is free.
  bool RemoveStale(const char* name, const uint32_t family[2], const uint32_t replica[2]);
  // Deletes the file when this task can hold it exclusively and the corpus
  // has no registered user.
  void DeleteIfUnused();

  CPageFileView* m_pLockView = nullptr;
  CPageFileTransaction* m_pLockTransaction = nullptr;
  uint16_t m_openCount = 0;
  uint16_t m_fRelease = 0;
  char m_szPath[kLockPathSize] = {};
  CPageFileView* m_pCorpusView = nullptr;
};

// The lock store of a corpus with one writer: a memory transaction without
// parent, kept one level deep so that scopes nest inside it.
class CMemoryLock : public CLockFile {
 public:
  CMemoryLock() = default;
  // Rolls the transaction back and deletes it.
  ~CMemoryLock() override;

  void Construct();

  void setRelease(int) override {}
  void FlushCache() override {}
  void Open(const uint32_t*, const uint32_t*) override {}
  void Close() override {}
  CTransaction* GetTransaction() override;

 private:
  CMemTransaction* m_pTransaction = nullptr;
};

// Takes locks for one corpus operation. Every operation answers at once
// (Lock, IsLockedByMe and Unlock 1, IsLocked 0) when the scope has no lock
// transaction: an exclusive writer takes no locks.
class CALockFileScope {
 public:
  CALockFileScope() = default;
  // Rolls back what the scope took and was not committed; closes the store.
  ~CALockFileScope();
  CALockFileScope(const CALockFileScope&) = delete;
  CALockFileScope& operator=(const CALockFileScope&) = delete;

  // Binds the scope to the corpus of `transaction`, the user's page-file
  // transaction (its rollback file opened, unless the access is 4 or
  // `readingOnly`), and opens a nested level of the store's transaction.
  void Construct(CPageFileTransaction* transaction, int readingOnly = 0);

  // 1 when the caller holds the lock afterwards; another live user's lock
  // raises message 4108 naming that user. A mode without an entry in the
  // lock map raises message kMsgLockNoMode. The text is not used.
  int Lock(LOCK mode, const CCorpusItem* item, const char* text = nullptr);
  int Lock(LOCK mode, const char* name, const char* text = nullptr);
  // Whether the caller holds the lock.
  int IsLockedByMe(LOCK mode, const CCorpusItem* item);
  int IsLockedByMe(LOCK mode, const char* name);
  // Whether another user holds the lock.
  int IsLocked(LOCK mode, const CCorpusItem* item);
  int IsLocked(LOCK mode, const char* name);
  // 1 when the caller's lock was removed (or there is no lock transaction);
  // 0 when the lock is absent or another user's.
  int Unlock(LOCK mode, const CCorpusItem* item);
  int Unlock(LOCK mode, const char* name);
  int Unlock(CBLockItem* lock);
  // Keeps the locks taken in the scope: syncs the rollback file when the
  // scope journalled locks (the lock file must not hold a lock whose record
  // could be lost), then commits its nested level.
  void Commit();

  CLockFile* GetLockFile() const { return m_pLockFile; }
  CTransaction* GetLockTransaction() const { return m_pLockTransaction; }
  uint16_t GetUser() const { return m_user; }

 private:
  CBLockItem* MakeLock(LOCK mode, const CCorpusItem* item);
  CBLockItem* MakeNameLock(const char* name);
  int _Lock(CBLockItem* lock);
  int _IsLockedByMe(CBLockItem* lock);
  int _IsLocked(CBLockItem* lock);
  int _Unlock(CBLockItem* lock);

  CLockFile* m_pLockFile = nullptr;
  CTransaction* m_pLockTransaction = nullptr;
  CPageFileView* m_pView = nullptr;
  CBackupFile* m_pBackup = nullptr;
  uint16_t m_user = 0;
  uint16_t m_access = 0;
  bool m_journalled = false;  // lock records were appended by this scope
};
