// CPageFileView: one open corpus file (or shadow corpus, or lock file) inside
// one calling task. Every session of the task that opens the file shares the
// task's one view; the view counts those connections by open type, holds the
// file's access, opens the lock store when it is needed, keeps the corpus's
// language module, hands out block pages and takes freed ones back, tells its
// listeners when the page cache is flushed, and owns a passive page-file
// transaction through which it reads and writes its own registry values.
//
// Different tasks and processes each have their own view and meet only in
// the file: the user table of page 1 with its presence bytes and edit-control
// queue (users.cc), the unique-identifier counters (uniqueid.cc), and
// byte-range locks on header sections. A view belongs to one task and is not
// copyable; its task's list of views finds it again by the file's device and
// inode, never by the spelling of its path.
#pragma once

#include <cstdint>
#include <vector>

#include "platform/file.h"
#include "server4/corpusfile/uniqueid.h"
#include "server4/objects/languageinfo.h"
#include "server4/storage/page/cachedpagefile.h"
#include "server4/storage/trans/transaction.h"
#include "server4/storage/values/bitvector.h"
#include "server4/storage/values/crpid.h"
#include "shared/context.h"
#include "shared/heap.h"
#include "shared/lists.h"

class CLockFile;
class CAFileLock;
class CPageFileTransaction;
class CPageFileView;

using PAGEFILE_TYPE = uint16_t;

// What a caller reads and writes of a corpus through its view: its title.
struct CORPUSINFO {
  char title[128];
};

enum : uint16_t {
  kViewOpenTypes = 5,     // connection counters, by open type 0 to 4
  kUserFirst = 2,         // user numbers run from 2
  kUserLast = 125,        //   to 125
  kUserBits = 126,        // the connected-users bit vector
  kUserNameSize = 28,     // 27 characters and a zero
  kUserNoRollback = 255,  // a user without a rollback file
  kLockMaskSize = 24,     // the lock-file name mask in FileData
  kControlMaskSize = 30,  // the control-file (rollback file) mask in FileData
};

// Where the view's structures lie in the file.
enum : uint32_t {
  kUserTablePage = 1,
  kUserTableOffset = 8,  // entry i at 8 + 32 * i of page 1
  kUserEntrySize = 32,
  kUserPrevInEntry = 0,
  kUserNextInEntry = 1,
  kUserRollbackInEntry = 2,
  kUserStateInEntry = 3,
  kUserNameInEntry = 4,
  kQueueLast = 40,  // page-1 offsets of the queue anchor (entry 1)
  kQueueFirst = 41,
  kQueueAnchor = 1,
  kPresenceByte = 3840,         // user i's presence mark: byte 3840 + i of the file
  kUserTableLockOffset = 4096,  // the region lock of the user table
  kUserTableLockLength = 4096,
  // Within FileData.
  kFileDataSize = 0,          // file size in pages (0 reads as 2)
  kFileDataFreeList = 4,      // head of the free-page list
  kFileDataLockMask = 8,      // 24 bytes
  kFileDataControlMask = 32,  // 30 bytes
  // A free page: kind word 1, next free page at byte 8.
  kFreePageKind = 1,
  kFreePageNext = 8,
};

// User states in the table.
enum : uint16_t {
  kUserFree = 0,
  kUserRegistered = 1,
  kUserWriteControl = 2,
  kUserCommitting = 3,
};

// Whether the first `room` characters (up to a zero) of a control-file mask
// are a bare file-name pattern: not empty, without a folder separator, drive
// mark, control character or "..". The paths of the lock and rollback files
// take the default mask in place of one that is not.
bool IsBareNameMask(const char* mask, size_t room);

// One listener told after the page cache is flushed.
class CCacheNotifyElement : public CBNode, public CHeapObject {
 public:
  explicit CCacheNotifyElement(CNotifyOfCacheCleanup* listener) : m_pListener(listener) {}
  CNotifyOfCacheCleanup* m_pListener;
};

// A task's connections to one view; one per view in each task's reference
// list.
class CPageFileViewReference : public CBNode, public CHeapObject {
 public:
  explicit CPageFileViewReference(CPageFileView* view) : m_pView(view) {}
  // False (after unlinking and deleting this reference) when all five
  // counters are 0.
  bool AreConnectionsOutstanding();
  // The calling task's reference to `view`, or null.
  static CPageFileViewReference* Find(CPageFileView* view);

  CPageFileView* m_pView;
  uint16_t m_connections[kViewOpenTypes] = {};

  static TIContextStruct<CTaskContext, CDList> sm_pPageFileList;
};

class CPageFileView : public CachedPageFile, public CBNode, public CHeapObject {
 public:
  CPageFileView();
  ~CPageFileView();

  // Opening and closing. The application names and the further values the
  // callers pass are accepted and have no effect.
  static CPageFileView* Connect(const char* path, PAGEFILE_TYPE type, CRP_OPENTYPE openType,
                                uint16_t flag, uint32_t* language, CRPUSERSESSIONRIGHTS* rights,
                                const ENCRYPTIONINFO* encryption);
  static CPageFileView* Create(const char* path, PAGEFILE_TYPE type, const char* title,
                               const char* languageId, CPageFileView* parent, uint32_t* language,
                               CRPUSERSESSIONRIGHTS* rights, const ENCRYPTIONINFO* encryption);
  void Construct(const char* path, PAGEFILE_TYPE type, CRP_OPENTYPE openType, uint16_t flag,
                 uint32_t* language, CRPUSERSESSIONRIGHTS* rights,
                 const ENCRYPTIONINFO* encryption);
  void ConstructNew(const char* path, PAGEFILE_TYPE type, const char* title, const char* languageId,
                    CPageFileView* parent, uint32_t* language, CRPUSERSESSIONRIGHTS* rights,
                    const ENCRYPTIONINFO* encryption);
  void Connect(CRP_OPENTYPE openType);
  // 1 when the calling task has no connection left (the view may be gone).
  int Disconnect(CRP_OPENTYPE openType);
  // The task's open view of the file at `path` (type 0 matches any type).
  static CPageFileView* _FindPageFile(const char* fullPath, PAGEFILE_TYPE type);

  // Access.
  CRP_OPENTYPE GetAccess() const { return m_access; }
  int SetAccess(CRP_OPENTYPE access, uint16_t user);
  int changeAccess(CRP_OPENTYPE from, CRP_OPENTYPE to, uint16_t user);

  // The lock store.
  void openLock(int create);
  void CloseLock();
  void clearLock();
  CLockFile* GetLockFile() const { return m_pLockFile; }
  // Removes a lock file that cannot be used (a writer died while it wrote
  // its lock items there, a change no rollback file guards) when no live
  // user of the corpus but `releasing` is left to need the locks it holds:
  // they are then all dead users' locks, which go with the file. True when
  // the file is gone; false, and nothing done, while another user's mark is
  // held elsewhere, another user of this task has a rollback file, or this
  // task still has the store open.
  bool DiscardLockFile(uint16_t releasing);

  // File data.
  void GetControlFileMasks(char* lockMask, char* controlMask);
  void SetControlFileMasks(const char* lockMask, const char* controlMask, CBackupFile* journal);
  uint32_t GetFileSizeInPages();
  // Raises 6934 when the file holds fewer bytes than its page count needs.
  void CheckNotCut();
  // `count` pages in a row: the head of the free list for one page when
  // the list has one, else new pages at the file's end. A page off the
  // list is named in `journal` (when given) before the list lets it go, so
  // that a recovery of a writer that dies before its commit stands finds it.
  uint32_t AllocateBlockPages(uint32_t count, CBackupFile* journal = nullptr);
  void DeleteBlockPages(uint32_t first, uint32_t count);
  // The same, the free pages stamped with `stamp`.
  void DeleteBlockPages(uint32_t first, uint32_t count, uint32_t stamp);
  // Frees pages that need not be one block, with one update of the list.
  void DeletePages(std::vector<uint32_t> pages, uint32_t stamp);
  // Gives back pages a writer that died took off the free list: those the
  // list holds still (it died before the list let them go) and those past
  // the file's end stay as they are.
  void ReturnTakenPages(std::vector<uint32_t> pages);
  // Shortens the file by the pages at its end that hold no data of it:
  // never written (all zero), or stamped above the file's change stamp by a
  // commit that did not stand. Only for the recovery of a user that died
  // holding edit control, before it is let go: nobody else takes pages
  // from the end of the file meanwhile.
  void DropUnwrittenTail();
  // The paths of the lock file and the rollback-file mask: the corpus's
  // folder, its name and the FileData mask, a mask that is not a bare name
  // pattern giving way to the default.
  void LockFilePath(char* out, size_t size);
  void RollbackMaskPath(char* out, size_t size);

  // The cache.
  void FlushCache(int notify);
  void NotifyFlushCache();
  void AddCacheNotifyClass(CNotifyOfCacheCleanup* listener);
  void RemoveCacheNotifyClass(CNotifyOfCacheCleanup* listener);

  // Other.
  void getInfo(CORPUSINFO* info);
  void setInfo(const CORPUSINFO* info);
  uint32_t GetAddress(YELLOW_NAME name) const;
  bool IsReplica() const { return m_fShadow != 0; }
  bool IsNewlyCreated() const { return m_fConstructed != 0 && m_fNewlyCreated != 0; }
  void SetDescOK();
  LanguageInfo* GetLanguageInfo() { return &m_language; }
  CPageFileTransaction* GetOwnTransaction() const { return m_pOwnTransaction; }
  bool IsRollingBackUser() const { return m_fRollingBackUser != 0; }
  uint16_t ConnectionCount(CRP_OPENTYPE type) const { return m_connections[type]; }
  const plat::FileId& FileId() const { return m_fileId; }

  // The user table (users.cc).
  uint16_t registerUser(const char* name);
  void registerUser(uint16_t user);
  void unRegisterUser(uint16_t user);
  bool getUserInfo(uint16_t user, uint16_t* rollback, char* name, uint16_t* next, uint16_t* state);
  void setUserInfo(uint16_t user, const uint16_t* rollback, const char* name,
                   const uint16_t* state);
  uint16_t _countConnections(const unsigned char* table, int onlyAbsent, uint16_t minimumState);
  uint16_t countConnections(int onlyAbsent, uint16_t minimumState);
  int testUserConnections(uint16_t skip);
  int testUserConnection(uint16_t user);
  int rollbackUser(uint16_t user);
  void getEditControl(uint16_t user);
  void releaseEditControl(uint16_t user);
  // Whether `user` is first in the edit-control queue.
  bool HoldsEditControl(uint16_t user);
  // Whether user `user`'s presence mark is held (by anyone, this view too).
  bool IsUserConnected(uint16_t user);
  // The name a user's entry records, whatever name its caller gives: the
  // account the process runs as (its login name, else "#" and its numeric
  // id), so that whoever holds edit control or a lock is named by who it
  // is. A caller's own name serves only for display. kUserNameSize bytes.
  static void AccountName(char* out);

  // Unique identifiers and shadow identity (uniqueid.cc).
  SCrpID GetNextUniqueID(UNIQUE_ID_SPACE space, uint16_t count);
  SCrpID PeekNextUniqueID(UNIQUE_ID_SPACE space);
  void SetNextUniqueID(UNIQUE_ID_SPACE space, const SCrpID& id);
  uint32_t reserveUniqueIDs(UNIQUE_ID_SPACE space, uint32_t count);
  void _setNextUniqueID(UNIQUE_ID_SPACE space, uint32_t number);
  void cancelUniqueIDReservations();
  void _GenerateReplicaID(unsigned char* out);
  int GetShadowInfo(uint32_t* replica, uint32_t* stamp, char* path, char* text);
  void UpdateShadowInfo(uint32_t stamp, const char* path, const char* text);
  void _CopyShadowInfo(CTransaction* transaction, CPageFileView* parent);

  static TIContextStruct<CTaskContext, CDList> sm_pCorpusList;

 private:
  friend class CPageFileTransaction;
  friend class CPageFileViewReference;

  // The user table's region lock and page 1, for one change.
  class CAUserTable;

  void AddToTask();
  // A new view built by `build` (a failure deletes it), with the task's
  // reference and one connection counted under the open type `build`
  // returns.
  template <class Build>
  static CPageFileView* _NewView(Build build);
  bool UserMarkHeld(uint16_t user);
  void TakeUserMark(uint16_t user);
  void DropUserMark(uint16_t user);
  void MaskPath(size_t maskOffset, size_t maskSize, const char* fallback, char* out, size_t size);
  // Takes the user table's region lock into `lock` (nothing while the
  // access is exclusive: nobody else writes the file then).
  void LockUserTable(CAFileLock* lock);
  // Deletes the rollback files of this corpus that no user entry names and
  // no live task owns: a writer that died before it named its new journal,
  // or after it stopped naming it, leaves one. Under the table's lock.
  void ReclaimRollbackFiles();

  LanguageInfo m_language;
  CLockFile* m_pLockFile = nullptr;
  CRPUSERSESSIONRIGHTS m_rights;
  CPageFileTransaction* m_pOwnTransaction = nullptr;
  CBitVector m_connectedUsers;
  CUniqueIdTable m_uniqueIds;
  uint16_t m_connections[kViewOpenTypes] = {};
  uint16_t m_fNewlyCreated = 0;
  uint16_t m_fConstructed = 0;
  uint16_t m_fShadow = 0;
  uint16_t m_fRollingBackUser = 0;
  TDList<CCacheNotifyElement> m_listeners;
  CRP_OPENTYPE m_access = 0;
  plat::FileId m_fileId;
  bool m_listed = false;
};
