#include "server4/corpusfile/pagetrans.h"

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "platform/file.h"
#include "server4/corpusfile/corpusfileerrors.h"
#include "server4/corpusfile/lockfile.h"
#include "server4/corpusfile/pageview.h"
#include "server4/objects/lockitems.h"
#include "server4/storage/file/regionlock.h"
#include "server4/storage/items/registry.h"
#include "server4/storage/items/vpage.h"
#include "server4/storage/storageerrors.h"
#include "server4/storage/trans/timeslice.h"
#include "server4/storage/values/compress.h"
#include "shared/coding.h"
#include "shared/cstring.h"
#include "shared/datetime.h"
#include "shared/exception.h"

const char g_szLastUpdate[] = "__pflu";
const char g_szWordCount[] = "pwc";

namespace {

constexpr int32_t kWordCountUnread = 2147483647;
constexpr char kCommitTag[] = "PC-01-00000";
constexpr char kPageTag[] = "PF-01";
constexpr size_t kPathRoom = 4096;

const char* Text(const char* s) { return s ? s : ""; }

[[noreturn]] void OutOfMemory() { CException::Throw(1, false, kPlaceTransMemory, kMsgOutOfMemory); }

// Counts the records of a range of kinds, to know whether a replay is
// needed at all.
class CRecordCounter : public CBackupReadCallback {
 public:
  uint16_t RollbackLogged(uint16_t, uint32_t, unsigned char*, uint16_t) override {
    ++count;
    return 1;
  }
  uint32_t count = 0;
};

// Collects the records of a range of kinds, to write them again.
class CRecordCollector : public CBackupReadCallback {
 public:
  struct Record {
    uint16_t kind;
    uint32_t page;
    std::vector<unsigned char> data;
  };
  uint16_t RollbackLogged(uint16_t kind, uint32_t page, unsigned char* data,
                          uint16_t length) override {
    records.push_back({kind, page, std::vector<unsigned char>(data, data + length)});
    return 1;
  }
  std::vector<Record> records;
};

}  // namespace

// --- making and ending -------------------------------------------------------------------

CPageFileTransaction::CPageFileTransaction() {
  m_wordCount = CDLong(0, kWordCountUnread);
  Reset();
}

void CPageFileTransaction::Construct(CPageFileView* view, CTransaction* cacheTransaction,
                                     const char* userName, int readOnly, CRP_OPENTYPE t,
                                     int keepConnection) {
  m_fKeepConnection = keepConnection ? 1 : 0;
  m_pView = view;
  m_fReadOnly = readOnly ? 1 : 0;
  m_fReplica = view->IsReplica() ? 1 : 0;
  SetBaseTransaction(cacheTransaction ? cacheTransaction : this);
  m_pLanguage = view->GetLanguageInfo();
  StringNCopy(m_userName, Text(userName), sizeof m_userName);
  m_fNoJournal = !readOnly && view->GetAccess() >= kCrpOpenCreate ? 1 : 0;
  if (readOnly) {
    m_viewAccess = 0;
  } else {
    m_viewAccess = view->GetAccess();
    m_user = view->registerUser(m_userName);
    if (m_fNoJournal) {
      m_owner = _VMPCreateOwner(kVMPFlagsWriteBack, 1024);
      VMPSetOwnerNotify(m_owner, this);
    } else {
      m_owner = _VMPCreateOwner(kVMPFlagsPrivate, 1024);
    }
    m_hasOwner = true;
    m_state = kUserRegistered;
  }
  m_access = std::min(t, m_viewAccess);
  m_fWriteControl = 0;
  std::memset(m_changedResidues, 0, sizeof m_changedResidues);
  m_version = view->GetVersion();
  view->AddCacheNotifyClass(this);
  if (m_access >= kCrpOpenExclusiveRecorded) GetWriteControl();
}

void CPageFileTransaction::RollbackConstruct(CPageFileView* view, uint16_t user) {
  m_fRecovering = 1;
  m_pView = view;
  m_fNoJournal = 0;
  m_fReadOnly = 0;
  m_access = m_viewAccess = kCrpOpenShared;
  m_freedPages = 0;
  m_pLanguage = view->GetLanguageInfo();
  view->registerUser(user);
  m_user = user;
  uint16_t state = kUserRegistered;
  view->getUserInfo(user, nullptr, m_userName, nullptr, &state);
  m_state = state;
  m_fModified = 1;
  view->GetAddresses(m_addresses);
  view->GetStreams(m_streams);
  m_fWriteControl = state > kUserRegistered ? 1 : 0;
  // Only the holder of edit control takes pages from the end of the file,
  // and it holds it until its commit stands: a holder that died leaves the
  // pages it took beyond what the file's data reaches, and nobody else
  // takes pages before its recovery lets edit control go.
  m_fDeadHolder = state > kUserRegistered && view->HoldsEditControl(user) ? 1 : 0;
  uint16_t number = kUserNoRollback;
  view->getUserInfo(user, &number, nullptr, nullptr, nullptr);
  try {
    // A user that never had a journal left nothing to replay: none is
    // made for its recovery.
    if (number != kUserNoRollback) OpenBackup();
  } catch (...) {
    // The dead user stays registered for a later attempt; its mark goes
    // again, or it would look alive to everyone.
    try {
      view->DropUserMark(user);
    } catch (const CException&) {
    }
    m_pView = nullptr;
    m_user = 0;
    throw;
  }
  std::memset(m_changedResidues, 0, sizeof m_changedResidues);
  m_version = view->GetVersion();
  m_owner = _VMPCreateOwner(kVMPFlagsPrivate, 1024);
  m_hasOwner = true;
}

CPageFileTransaction::~CPageFileTransaction() {
  if (m_pView) {
    m_pView->RemoveCacheNotifyClass(this);
    try {
      StartSubTransaction();
      FirstLevelRolledBack();
    } catch (const CException&) {
    }
    if (!m_fRecovering) {
      while (m_level > 0) {
        try {
          Rollback(0);
        } catch (const CException&) {
          m_level = 0;
        }
      }
    }
    try {
      if (m_pBackup) CloseBackup(m_fLocksPending ? 0 : 1);
      if (m_user && !m_fModified && m_level == 0 && !m_fRecovering) {
        ReleaseWriteControl();
        if (m_fLocksPending) {
          // Locks the lock file still holds for this user: the entry stays
          // with its rollback file and the mark goes, so that the next task
          // that tests users recovers it and releases them.
          m_pView->DropUserMark(m_user);
        } else {
          m_pView->unRegisterUser(m_user);
        }
        m_user = 0;
      }
    } catch (const CException&) {
    }
    if (!m_fRecovering && !m_fKeepConnection) {
      try {
        Disconnect();
      } catch (const CException&) {
      }
    }
  }
  while (m_pSubTrans) {
    PFSubTransInfo* r = m_pSubTrans;
    m_pSubTrans = r->previous;
    delete r;
  }
  delete m_pBackup;
  m_pBackup = nullptr;
  if (m_hasOwner) {
    try {
      VMPSetOwnerNotify(m_owner, nullptr);
      _VMPFreeOwnerPages(m_owner);
      VMPDestroyOwner(m_owner);
    } catch (const CException&) {
    }
    m_hasOwner = false;
  }
}

int CPageFileTransaction::Disconnect() {
  CPageFileView* view = m_pView;
  m_pView = nullptr;
  return view ? view->Disconnect(m_access) : 1;
}

void CPageFileTransaction::Reset() {
  m_pSubTrans = nullptr;
  ClearPrivateTables();
  m_fWriteControl = 0;
  m_fHasChanges = 0;
  m_fModified = 0;
  m_freedPages = 0;
}

void CPageFileTransaction::ClearPrivateTables() {
  std::memset(m_addresses, 0, sizeof m_addresses);
  std::memset(m_streams, 0, sizeof m_streams);
}

// --- the rollback file ------------------------------------------------------------------

void CPageFileTransaction::OpenBackup() {
  char mask[kPathRoom];
  m_pView->RollbackMaskPath(mask, sizeof mask);
  // A new journal is made and named in the user table under the table's
  // lock, under which leftover journals are looked for too: a journal no
  // entry names is then one whose writer died, or one being made, and the
  // one being made is owned before the lock goes.
  CAFileLock table;
  m_pView->LockUserTable(&table);
  uint16_t number = kUserNoRollback;
  m_pView->getUserInfo(m_user, &number, nullptr, nullptr, nullptr);
  const bool fresh = number == kUserNoRollback;
  if (fresh) m_pView->ReclaimRollbackFiles();
  uint32_t family[2], replica[2];
  m_pView->GetCorpusFamilyID(family);
  m_pView->GetReplicaID(replica);
  auto* backup = new CBackupFile;
  if (!backup) OutOfMemory();
  try {
    backup->Construct(mask, &number, m_user, family, replica);
    // The new file's name reaches the disk before anything it guards
    // changes: a crash leaves a journal that recovery can find.
    if (fresh) plat::SyncFolderOf(backup->Path());
    m_pView->setUserInfo(m_user, &number, nullptr, nullptr);
  } catch (...) {
    // A table write that failed may still have reached the disk in part and
    // named the new file: the file then stays for the user's recovery, which
    // finds no record in it.
    if (fresh && backup->Path()[0]) {
      uint16_t named = number;
      try {
        if (!m_pView->getUserInfo(m_user, &named, nullptr, nullptr, nullptr))
          named = kUserNoRollback;
      } catch (const CException&) {
        named = number;
      }
      if (named != number) backup->Remove();
    }
    delete backup;
    throw;
  }
  m_pBackup = backup;
}

void CPageFileTransaction::CloseBackup(int remove) {
  if (remove && m_user && m_pView) {
    // The table forgets the file first: a crash between the two leaves a
    // stray file, never an entry naming a file that is gone.
    const uint16_t none = kUserNoRollback;
    m_pView->setUserInfo(m_user, &none, nullptr, nullptr);
    m_pView->Flush();
  }
  if (!m_pBackup) return;
  // Removed while still owned: no other task can take the name for a
  // journal of its own before this one is gone.
  if (remove) m_pBackup->Remove();
  delete m_pBackup;
  m_pBackup = nullptr;
  if (remove) m_fLocksPending = 0;
}

// --- sub-transactions ------------------------------------------------------------------------

int CPageFileTransaction::StartSubTransaction() {
  if (!m_fReadOnly && (!m_fNoJournal || m_level == 0)) {
    auto* r = new PFSubTransInfo;
    if (!r) OutOfMemory();
    r->position = !m_fNoJournal && m_pBackup && m_pSubTrans ? m_pBackup->GetPos()
                                                            : CUDLong(kPfFirstRecordPosition);
    r->previous = m_pSubTrans;
    m_pSubTrans = r;
    if (m_pView) m_version = std::max(m_version, m_pView->GetVersion());
  }
  return ++m_level;
}

void CPageFileTransaction::Report(unsigned percent, const char* tag) {
  if (m_commitProc) m_commitProc(m_commitUser, percent, tag);
}

int CPageFileTransaction::Commit(COMPLETIONPROC procedure, intptr_t user) {
  CADisableShareObj quiet(this);
  if (m_level == 0) return 0;
  m_commitProc = procedure;
  m_commitUser = user;
  struct Forget {
    CPageFileTransaction* t;
    ~Forget() {
      t->m_commitProc = nullptr;
      t->m_progressProc = nullptr;
    }
  } forget{this};
  CTransaction::Commit(procedure, user);
  Report(1, kCommitTag);
  if (!m_fReadOnly) {
    if (m_level == 1) {
      if (m_access == kCrpOpenCreate && m_pView->IsNewlyCreated()) {
        CVRTLTransServerSession session(this);
        VRTL_DoneCreating(&session);
        // Stream 3 becomes part of the changes: a corpus that has it is
        // finished.
        SetStream(kStreamUniverse, GetStream(kStreamUniverse));
      }
      // The before-images were appended as pages were taken for writing;
      // one sync puts them all on the disk before the file changes.
      if (!m_fNoJournal && m_pBackup) m_pBackup->Sync();
      if (!m_fHasChanges) {
        ReleaseWriteControl();
      } else {
        WriteProtocol();
      }
    }
    if (!m_fNoJournal || m_level == 1) {
      PFSubTransInfo* r = m_pSubTrans;
      if (r) {
        m_pSubTrans = r->previous;
        delete r;
      }
      if (!m_pSubTrans) Reset();
    }
  }
  Report(99, kCommitTag);
  return --m_level;
}

bool CPageFileTransaction::ReleaseLocks(const CUDLong& from) {
  if (!m_pBackup) return true;
  CRecordCounter counter;
  m_pBackup->Read(from, &counter, kJournalFirstLock, kJournalLastLock);
  if (counter.count == 0) return true;
  bool busy = false;
  for (int attempt = 0; attempt < kPfLockReleaseAttempts; ++attempt) {
    try {
      CALockFileScope scope;
      scope.Construct(this, 0);
      m_pLockScope = &scope;
      m_pBackup->Read(from, this, kJournalFirstLock, kJournalLastLock);
      scope.Commit();
      m_pLockScope = nullptr;
      return true;
    } catch (const CException& e) {
      m_pLockScope = nullptr;
      busy = e.GetPosition() == kPlaceLockFileBusy;
    }
  }
  // Held open by someone else all along: that one is alive, and the
  // records wait for a later release.
  if (busy) return false;
  // The lock file cannot be used. A writer killed while it committed lock
  // items leaves it with pages of a change no rollback file guards, which
  // every later opening refuses as damage; were it kept, this user's locks
  // (and a dead user's entry and rollback file) would stay for good. When
  // nobody else is alive to need its locks, it goes, and the locks with it.
  try {
    return m_pView->DiscardLockFile(m_user);
  } catch (const CException&) {
    return false;
  }
}

bool CPageFileTransaction::NameFreedPages(const std::vector<uint32_t>& freed) {
  try {
    constexpr size_t kPerRecord = kJournalMaxData / 4;
    unsigned char data[kJournalMaxData];
    size_t at = 0;
    do {
      const size_t n = std::min(freed.size() - at, kPerRecord);
      for (size_t i = 0; i < n; ++i) EncodeFixed32(data + 4 * i, freed[at + i]);
      m_pBackup->Write(kJournalFreedPages, 0, data, static_cast<uint16_t>(4 * n));
      at += n;
    } while (at < freed.size());
    m_pBackup->Sync();
    const uint16_t stands = kUserWriteControl;
    m_pView->setUserInfo(m_user, nullptr, nullptr, &stands);
    m_pView->Flush();
    m_state = kUserWriteControl;
    return true;
  } catch (const CException&) {
    return false;
  }
}

void CPageFileTransaction::ReturnTakenPages() {
  if (m_fCommitStood) m_takenPages.swap(m_freedNamed);
  m_freedNamed.clear();
  m_fCommitStood = 0;
  if (m_takenPages.empty()) return;
  std::vector<uint32_t> taken;
  taken.swap(m_takenPages);
  try {
    m_pView->ReturnTakenPages(std::move(taken));
  } catch (const CException&) {
    // Out of the list, never in two places.
  }
}

bool CPageFileTransaction::KeepLockRecords(const CUDLong& from) {
  try {
    CRecordCollector locks;
    m_pBackup->Read(from, &locks, kJournalFirstLock, kJournalLastLock);
    m_pBackup->SetPos(from);
    for (const auto& r : locks.records) {
      m_pBackup->Write(r.kind, r.page, r.data.data(), static_cast<uint16_t>(r.data.size()));
    }
    // The lock file keeps these locks: their records must not be lost.
    m_pBackup->Sync();
    m_fLocksPending = 1;
    return true;
  } catch (const CException&) {
  }
  try {
    m_pBackup->SetPos(from);
  } catch (const CException&) {
  }
  return false;
}

void CPageFileTransaction::RestoreBeforeImages(const CUDLong& from) {
  for (int attempt = 1;; ++attempt) {
    try {
      m_pBackup->Read(from, this, 0, kJournalFirstLock - 1);
      return;
    } catch (const CException&) {
      if (attempt >= kPfLockReleaseAttempts) throw;
    }
  }
}

void CPageFileTransaction::WriteProtocol() {
  unsigned char trans[kPfTransDataSize];
  m_pView->getTransData(trans);
  // From here on a recovery puts the before-images back; the state is on
  // the disk before any page of the file changes.
  const uint16_t committing = kUserCommitting;
  m_pView->setUserInfo(m_user, nullptr, nullptr, &committing);
  m_state = kUserCommitting;
  m_pView->Flush();
  m_version = std::max(DecodeFixed32(trans + kPfStampInTransData) + 1, m_version);

  char text[80];
  std::snprintf(text, sizeof text, "\r\n%s(%d):%ld\r\n", m_userName, static_cast<int>(m_user),
                static_cast<long>(m_version));
  CTransactionRegistry(this).RegistryStringSave(g_szLastUpdate, text);

  VMPSetOwnerNotify(m_owner, this);
  Report(2, kCommitTag);
  m_progressTotal = VMPOwnerPageCount(m_owner);
  m_progressDone = 0;
  m_progressProc = m_commitProc;
  m_progressUser = m_commitUser;
  try {
    VMPReviewOwnerPages(m_owner, 1);
  } catch (...) {
    m_progressProc = nullptr;
    throw;
  }
  m_progressProc = nullptr;
  Report(80, kCommitTag);

  // The pages this transaction freed go back to the file's free list only
  // once the journal is cut: until then a recovery may make them live again.
  std::vector<uint32_t> freed;
  for (uint32_t p = m_freedPages; p != 0;) {
    const uint32_t h = VMPFindByKey(m_owner, p);
    if (!h) break;
    CAVMPLock lock;
    const unsigned char* page = lock.Construct(h);
    if (!page) break;
    freed.push_back(p);
    m_changedResidues[(p % 256) / 32] |= 1u << (p % 32);
    p = DecodeFixed32(page + kFreePageNext);
    if (freed.size() > 1u << 24) break;  // a chain that loops
  }
  m_freedPages = 0;
  // Pages taken for content an inner level threw away go back with them.
  freed.insert(freed.end(), m_discardedPages.begin(), m_discardedPages.end());
  m_discardedPages.clear();
  m_allocatedPages.clear();
  VMPSetOwnerNotify(m_owner, nullptr);
  _VMPFreeOwnerPages(m_owner);
  if (m_fNoJournal) VMPSetOwnerNotify(m_owner, this);
  Report(81, kCommitTag);

  EncodeFixed32(trans + kPfStampInTransData, m_version);
  for (uint32_t r = 0; r < 256; ++r) {
    if (m_changedResidues[r / 32] & (1u << (r % 32))) {
      EncodeFixed16(trans + kPfCountersInTransData + 2 * r,
                    static_cast<uint16_t>(m_version & 0xFFFF));
    }
  }
  std::memset(m_changedResidues, 0, sizeof m_changedResidues);
  m_pView->cancelUniqueIDReservations();
  if (m_fWriteControl) {
    PageFile::CopyAddress(trans, m_addresses);
    PageFile::CopyStream(trans + kPfStreamTableInTransData, m_streams);
  }
  m_pView->SetTransData(trans, m_pBackup);
  m_pView->Flush();
  m_fHasChanges = 0;
  Report(85, kCommitTag);

  const bool outermost = m_pSubTrans == nullptr || m_pSubTrans->previous == nullptr;
  // Lock records a release cannot take away stay, alone, for a later
  // release: this user's next commit or rollback, or the recovery of the
  // user. Keeping them failed: the commit stands (TransData is on the
  // disk), and the journal is simply cut.
  const bool locksUnreleased =
      !m_fNoJournal && m_pBackup && outermost && !ReleaseLocks(CUDLong(kPfFirstRecordPosition));
  m_fLocksPending = 0;

  // The pages this commit freed go to the list while edit control is still
  // held (nobody else takes a page off the list meanwhile), named in the
  // journal first; the named pages and the state back at 2 are where the
  // commit stands. A writer that dies on the way is recovered by listing
  // those the list does not hold yet.
  const bool named = !m_fNoJournal && m_pBackup && NameFreedPages(freed);
  if (named) {
    try {
      m_pView->DeletePages(freed, m_version);
    } catch (const CException&) {
      // The pages are lost to the free list, never to the corpus's data.
    }
  }
  bool locksKept = false;
  if (locksUnreleased) {
    locksKept = KeepLockRecords(CUDLong(kPfFirstRecordPosition));
  } else if (!m_fNoJournal && m_pBackup) {
    try {
      m_pBackup->SetPos(CUDLong(kPfFirstRecordPosition));
    } catch (const CException&) {
      // A journal that cannot be cut goes whole: its records guard a commit
      // that stands and must never be replayed.
      CloseBackup(1);
    }
  }
  if (!named) {
    // Without the names the cut is where the commit stands, and the pages
    // are listed after it.
    try {
      m_pView->DeletePages(std::move(freed), m_version);
    } catch (const CException&) {
    }
  }
  ReleaseWriteControl();
  Report(95, kCommitTag);
  if (outermost) {
    try {
      m_pView->FlushCache(1);
    } catch (const CException&) {
    }
  }
  m_pView->SetDescOK();
  // The commit stands from here: a failure to tidy up the rollback file is
  // not the commit's. The entry may then still name the file, which is cut
  // back to its head and replays as nothing.
  if (m_pBackup) {
    try {
      CloseBackup(locksKept ? 0 : 1);
    } catch (const CException&) {
    }
  }
}

// --- writing pages --------------------------------------------------------------------------

void CPageFileTransaction::Notify(VMPNOTIFYDATA* data) {
  CAVMPLock lock;
  unsigned char* page = lock.Construct(data->handle);
  if (!page) return;
  if (m_progressProc) {
    const uint32_t total = m_progressTotal ? m_progressTotal : 1;
    const uint32_t percent = static_cast<uint32_t>(uint64_t{m_progressDone} * 78 / total) + 2;
    m_progressProc(m_progressUser, percent, kPageTag);
    ++m_progressDone;
  }
  // A freed page is not written: it goes to the free list after the commit.
  if (DecodeFixed16(page + kPageKind) == kFreePageKind) return;
  EncodeFixed32(page + kPageStamp, m_version);
  PAGEHANDLE handle{};
  handle.hPage = data->handle;
  handle.pageNumber = data->key;
  handle.pAddress = page;
  handle.owner = m_owner;
  if (!VRTL_IsItemPageKind(page[kPageKind]) || VRTL_FlushHook(this, &handle)) {
    // The commit synced the journal before the first page; a hook that took
    // a page for writing meanwhile added a record that must be on the disk
    // before this write.
    if (!m_fNoJournal && m_pBackup) m_pBackup->Sync();
    m_pView->CachedPageFile::WritePage(&handle);
    const uint32_t r = handle.pageNumber % 256;
    m_changedResidues[r / 32] |= 1u << (r % 32);
  }
  if (data->link != 0) VMPClearKey(data->handle);
}

// --- rolling back ---------------------------------------------------------------------------

int CPageFileTransaction::Rollback(int keepUser) {
  CADisableShareObj quiet(this);
  if (m_level == 0) return 0;
  try {
    CTransaction::Rollback(keepUser);
  } catch (const CException&) {
  }
  if (m_fReadOnly || (m_fNoJournal && m_level != 1)) return --m_level;
  if (m_fHasChanges) {
    VMPClearKeys(m_owner, 0, 1);
    m_fHasChanges = 0;
    VMPSetOwnerNotify(m_owner, nullptr);
    _VMPFreeOwnerPages(m_owner);
    if (m_fNoJournal) VMPSetOwnerNotify(m_owner, this);
    m_freedPages = 0;
    if (!m_fNoJournal) {
      m_discardedPages.insert(m_discardedPages.end(), m_allocatedPages.begin(),
                              m_allocatedPages.end());
    }
    m_allocatedPages.clear();
  }
  try {
    m_pView->Flush();
  } catch (const CException&) {
  }
  const CUDLong start = m_pSubTrans ? m_pSubTrans->position : CUDLong(kPfFirstRecordPosition);
  const bool replay = !m_fNoJournal && m_pBackup && m_pBackup->GetPos() != start;
  bool locksUnreleased = false;
  if (replay) {
    try {
      locksUnreleased = !ReleaseLocks(start);
    } catch (const CException&) {
      locksUnreleased = true;
    }
    if (m_state == kUserWriteControl && m_fRecovering) {
      // No page of the file changed; only the pages the dead writer took
      // off the free list are to give back. (A user back at state 1 let
      // edit control go after its commit stood: the pages it took are in
      // use, and its journal names them only until it is cut.)
      try {
        m_pBackup->Read(start, this, kJournalTakenPage, kJournalFreedPages);
      } catch (const CException&) {
        // Kept out of the list, never listed twice.
        m_takenPages.clear();
        m_freedNamed.clear();
        m_fCommitStood = 0;
      }
    }
    if (m_state >= kUserCommitting) {
      try {
        RestoreBeforeImages(start);
      } catch (const CException&) {
        // The file stays as the failed commit left it: the journal, the
        // committing state and the entry stay too, and the mark goes, so
        // that the next recovery tries again. Nothing of this transaction
        // is left to undo here.
        PFSubTransInfo* r = m_pSubTrans;
        while (r) {
          m_pSubTrans = r->previous;
          delete r;
          r = m_pSubTrans;
        }
        delete m_pBackup;
        m_pBackup = nullptr;
        try {
          m_pView->DropUserMark(m_user);
        } catch (const CException&) {
        }
        m_user = 0;
        m_state = 0;
        Reset();
        m_fReadOnly = 1;
        m_level = 0;
        throw;
      }
      m_state = m_fWriteControl ? kUserWriteControl : kUserRegistered;
    }
    try {
      m_pView->Flush();
    } catch (const CException&) {
    }
  }
  // After a failed commit the file holds some of its pages until the level
  // whose records reach back to the commit's puts the before-images back:
  // an inner level keeps edit control and the committing state for it.
  const bool outerRestores =
      m_state >= kUserCommitting && !m_fNoJournal && m_pSubTrans && m_pSubTrans->previous;
  const bool deadHolder = m_fDeadHolder != 0;
  if (!outerRestores && m_fDeadHolder) {
    // The dead holder's pages beyond the file's data: never written, or
    // written by its commit that did not stand.
    try {
      m_pView->DropUnwrittenTail();
    } catch (const CException&) {
    }
    m_fDeadHolder = 0;
  }
  if (!outerRestores && (m_pSubTrans == nullptr || m_pSubTrans->previous == nullptr)) {
    // The transaction ends here. Its pages go back while its journal still
    // names them and, for a holder of edit control, before it lets edit
    // control go: killed on the way, its recovery finds them on the list
    // and leaves them be, and nobody else can have taken one meanwhile.
    if (!m_fRecovering) ReturnDiscardedPages();
    if (deadHolder) ReturnTakenPages();
  }
  // Locks this level could not release keep their records, for this
  // user's next commit or rollback or its recovery. The cut comes before
  // edit control goes: the journal of a user back at state 1 names no
  // page.
  // An inner level that lets edit control go gives back, while it still
  // holds it, the pages its journal records name (and those none names):
  // killed before the cut below, its recovery finds them on the list.
  const bool inner = !outerRestores && m_pSubTrans && m_pSubTrans->previous && !m_fRecovering;
  const bool gaveBack = inner && ReturnInnerPages(start);
  if (replay && locksUnreleased) {
    KeepLockRecords(start);
  } else if (replay) {
    try {
      m_pBackup->SetPos(start);
    } catch (const CException&) {
    }
  }
  if (gaveBack && m_pBackup && NamesPagesFrom(start)) {
    // The cut failed: records naming pages now on the list, which another
    // writer may take once edit control goes, must not stay for a
    // recovery to list them again. The journal goes whole.
    try {
      CloseBackup(1);
    } catch (const CException&) {
    }
  }
  if (!outerRestores) ReleaseWriteControl();
  PFSubTransInfo* popped = m_pSubTrans;
  if (popped) m_pSubTrans = popped->previous;
  if (!m_pSubTrans) {
    if (m_fLocksPending && !locksUnreleased) {
      // Locks an earlier commit could not release: another attempt.
      try {
        if (!m_pBackup) OpenBackup();
        if (ReleaseLocks(CUDLong(kPfFirstRecordPosition))) m_fLocksPending = 0;
      } catch (const CException&) {
      }
    }
    if (m_pBackup) CloseBackup(m_fLocksPending ? 0 : 1);
    Reset();
    ReturnDiscardedPages();
    // A dead user that did not hold edit control: the journal that named
    // its pages is gone (or keeps lock records only), so that no later
    // recovery gives them back again while a live holder takes pages.
    ReturnTakenPages();
  } else {
    ClearPrivateTables();
  }
  if (keepUser == 0 && m_level == 1 && m_user) {
    if (m_fLocksPending) {
      // The entry stays with its rollback file for the recovery that
      // releases the locks; the mark goes, so that it is found.
      m_pView->DropUserMark(m_user);
    } else {
      m_pView->unRegisterUser(m_user);
    }
    m_user = 0;
  }
  delete popped;
  return --m_level;
}

bool CPageFileTransaction::ReturnInnerPages(const CUDLong& start) {
  if (m_discardedPages.empty() || m_fNoJournal) return false;
  // The pages the journal names before this level began stay for the
  // outermost end: those records stay after the cut, and listed now, a
  // page they name could be another writer's by the time a recovery reads
  // them. The others are out of use, and their records (if any) go with
  // the cut.
  std::vector<uint32_t> named;
  if (m_pBackup) {
    CRecordCollector all, inner;
    try {
      m_pBackup->Read(CUDLong(kPfFirstRecordPosition), &all, kJournalTakenPage, kJournalTakenPage);
      m_pBackup->Read(start, &inner, kJournalTakenPage, kJournalTakenPage);
    } catch (const CException&) {
      return false;
    }
    for (size_t i = 0; i + inner.records.size() < all.records.size(); ++i) {
      named.push_back(all.records[i].page);
    }
    std::sort(named.begin(), named.end());
  }
  std::vector<uint32_t> back, kept;
  for (uint32_t p : m_discardedPages) {
    (std::binary_search(named.begin(), named.end(), p) ? kept : back).push_back(p);
  }
  if (back.empty()) return false;
  m_discardedPages.swap(kept);
  try {
    m_pView->DeletePages(std::move(back), 0);
  } catch (const CException&) {
    // Out of use, never in it.
  }
  return true;
}

bool CPageFileTransaction::NamesPagesFrom(const CUDLong& start) {
  CRecordCounter counter;
  try {
    m_pBackup->Read(start, &counter, kJournalTakenPage, kJournalTakenPage);
  } catch (const CException&) {
    return true;
  }
  return counter.count != 0;
}

void CPageFileTransaction::ReturnDiscardedPages() {
  if (m_discardedPages.empty() || !m_pView) return;
  std::vector<uint32_t> pages;
  pages.swap(m_discardedPages);

  try {
    m_pView->DeletePages(std::move(pages), 0);
  } catch (const CException&) {
    // Out of use, never in it.
  }
}

uint16_t CPageFileTransaction::RollbackLogged(uint16_t kind, uint32_t page, unsigned char* data,
                                              uint16_t length) {
  if (kind >= kJournalFirstLock && kind <= kJournalLastLock) {
    if (!m_pLockScope) return 1;
    CBLockItem* lock = CBLockItem::CreateByLockItemType(kind, m_pLockScope->GetLockTransaction());
    if (!lock) OutOfMemory();
    try {
      lock->Decompress(0, data, length);
      m_pLockScope->Unlock(lock);
    } catch (...) {
      CCorpusItem::DestroyItem(lock);
      throw;
    }
    CCorpusItem::DestroyItem(lock);
    return 1;
  }
  if (kind == kJournalTakenPage) {
    // A dead writer's page: free again once its journal is gone. A live
    // writer's rollback gives back the pages it took from its own list.
    if (m_fRecovering && m_state >= kUserWriteControl) m_takenPages.push_back(page);
    return 1;
  }
  if (kind == kJournalFreedPages) {
    // Only a commit that stands (the state back at 2) has its freed pages
    // listed; its taken pages are then in use. In state 3 the commit did
    // not stand, and the pages it freed are its before-images' again.
    if (m_fRecovering && m_state == kUserWriteControl) {
      m_fCommitStood = 1;
      for (uint16_t at = 0; at + 4 <= length; at += 4) {
        m_freedNamed.push_back(DecodeFixed32(data + at));
      }
    }
    return 1;
  }
  return static_cast<uint16_t>(m_pView->ReadBackup(kind, page, data, length));
}

int CPageFileTransaction::CommitToParent(CParentCommit* sets, COMPLETIONPROC procedure,
                                         intptr_t user) {
  {
    CASubTransaction level(this);
    CTransaction::Commit(procedure, user);
    if (!m_pParent) CException::Throw(1, false, kPlaceCommitNoParent, kMsgNoParent);
    if (sets) sets->CommitIntoParent(this, procedure, user);
    SetIndexTerms(0);
    level.Commit(procedure, user);
  }
  return Rollback(0);
}

// --- pages -----------------------------------------------------------------------------

void CPageFileTransaction::GetPage(int forWriting, PAGEHANDLE* handle) {
  if (m_pTimeObj) m_pTimeObj->CallTimeSlice();
  if (forWriting) {
    handle->owner = m_owner;
    if (!m_fWriteControl) GetWriteControl();
    m_fModified = 1;
  }
  if (m_fHasChanges) {
    const uint32_t h = VMPFindByKey(m_owner, handle->pageNumber);
    if (h) {
      handle->hPage = h;
      handle->pAddress = _VMPLock(h);
      return;
    }
  }
  if (!forWriting) handle->owner = 0;
  try {
    m_pView->CachedPageFile::GetPage(forWriting, handle, m_fNoJournal ? nullptr : m_pBackup);
  } catch (const CException& e) {
    // A page past the file's end: a commit after this snapshot may have
    // given it back and shortened the file, which starts the reader over;
    // else the file is damaged and the error stands.
    if (e.GetPosition() != kPlacePfShortRead || forWriting || !m_pView) throw;
    unsigned char trans[kPfTransDataSize];
    m_pView->getTransData(trans);
    if (DecodeFixed32(trans + kPfStampInTransData) <= m_version) {
      m_pView->CheckNotCut();
      throw;
    }
    CException::Throw(7, false, kPlaceTransPageGone, kMsgCorpusChanged, Text(m_pView->GetPath()));
  }
  if (forWriting) {
    VMPSetKey(handle->hPage, handle->pageNumber);
    m_fHasChanges = 1;
    return;
  }
  const uint32_t stamp = DecodeFixed32(handle->pAddress + kPageStamp);
  if (stamp <= m_version) return;
  // Another user committed this page after this transaction's reads began.
  const uint32_t snapshot = m_version;
  {
    CADisableShareObj quiet(this);
    m_pView->ReleasePage(handle);
    handle->pAddress = nullptr;
    m_pView->FlushCache(0);
    TTimer<uint32_t> timer;
    timer.Start();
    while (stamp > m_version && timer.Elapsed() <= GetTimeoutMilliseconds()) {
      CThread::Sleep(100);
      m_pView->testUserConnections(0);
      // A page stamped after the file's last commit is a commit's that is
      // being written: its user is committing until the file's stamp has
      // caught up. The table is read before the stamp, so that a commit
      // that ends in between is seen by its stamp. Nobody committing and
      // the stamp still behind: the commit never finished and recovery did
      // not put the page back (its rollback file was damaged), and waiting
      // would not change that.
      const bool committing = m_pView->countConnections(0, kUserCommitting) != 0;
      m_pView->FlushCache(0);
      m_version = m_pView->GetVersion();
      if (stamp > m_version && !committing) {
        // A commit that failed, or the recovery of one, may have put the
        // page back meanwhile without moving the file's stamp: as the disk
        // holds it now it is either the snapshot's again or the damage.
        m_pView->ForgetPage(handle->pageNumber);
        PAGEHANDLE again{};
        again.pageNumber = handle->pageNumber;
        m_pView->CachedPageFile::GetPage(0, &again, nullptr);
        const uint32_t now = DecodeFixed32(again.pAddress + kPageStamp);
        m_pView->ReleasePage(&again);
        m_pView->NotifyFlushCache();
        if (now > m_version) {
          CException::Throw(1, false, kPlaceTransPageAfterCommit, kMsgPageAfterCommit,
                            Text(m_pView->GetPath()), handle->pageNumber, stamp, m_version);
        }
        if (m_version != snapshot && m_pView->GetAccess() < kCrpOpenExclusiveRecorded) {
          CException::Throw(7, false, kPlaceTransChanged, kMsgCorpusChanged,
                            Text(m_pView->GetPath()));
        }
        GetPage(0, handle);
        return;
      }
    }
    m_version = std::max(m_version, stamp);
    m_pView->NotifyFlushCache();
  }
  if (m_pView->GetAccess() < kCrpOpenExclusiveRecorded) {
    CException::Throw(7, false, kPlaceTransChanged, kMsgCorpusChanged, Text(m_pView->GetPath()));
  }
  GetPage(0, handle);
}

void CPageFileTransaction::ReleasePage(PAGEHANDLE* handle) { m_pView->ReleasePage(handle); }

void CPageFileTransaction::NewPage(PAGEHANDLE* handle) {
  if (!m_fWriteControl) GetWriteControl();
  if (m_freedPages) {
    handle->pageNumber = m_freedPages;
    GetPage(1, handle);
    m_freedPages = DecodeFixed32(handle->pAddress + kFreePageNext);
    std::memset(handle->pAddress, 0, kPfPageSize);
    return;
  }
  handle->owner = m_owner;
  // A page the file's free list gives is out of the list from then on,
  // outside any rollback: the journal names it first, so that the recovery
  // of a writer that dies before its commit stands gives it back. (A page
  // taken from the end is cut off again by that recovery.) A lock file's
  // own changes keep no journal, and its pages are not named.
  const bool corpus =
      m_pView->GetFileType() == kPfFileTypeCorpus || m_pView->GetFileType() == kPfFileTypeShadow;
  if (corpus && !m_fNoJournal && !m_fReadOnly && !m_fRecovering && m_user && !m_pBackup) {
    OpenBackup();
  }
  handle->pageNumber =
      m_pView->AllocateBlockPages(1, corpus && !m_fNoJournal ? m_pBackup : nullptr);
  m_allocatedPages.push_back(handle->pageNumber);
  handle->hPage = _VMPAlloc(m_owner);
  handle->pAddress = _VMPLock(handle->hPage);
  std::memset(handle->pAddress, 0, kPfPageSize);
  EncodeFixed16(handle->pAddress + kPageKind, kFreePageKind);
  VMPSetKey(handle->hPage, handle->pageNumber);
  m_fHasChanges = 1;
  m_fModified = 1;
}

void CPageFileTransaction::DeletePage(PAGEHANDLE* handle) {
  if (!m_fWriteControl) GetWriteControl();
  std::memset(handle->pAddress, 0, kPfPageSize);
  EncodeFixed32(handle->pAddress + kFreePageNext, m_freedPages);
  m_freedPages = handle->pageNumber;
  EncodeFixed16(handle->pAddress + kPageKind, kFreePageKind);
  VMPUnlock(handle->hPage);
}

uint32_t CPageFileTransaction::ReservePages(uint16_t* count) {
  if (!m_fWriteControl) GetWriteControl();
  const uint32_t first = m_pView->AllocateBlockPages(*count);
  for (uint32_t i = 0; i < *count; ++i) m_allocatedPages.push_back(first + i);
  for (uint32_t i = 0; i < *count; ++i) {
    const uint32_t h = _VMPAlloc(m_owner);
    VMPSetKey(h, first + i);
    VMPZeroOnLock(m_owner, h);
  }
  m_fHasChanges = 1;
  m_fModified = 1;
  return first;
}

void CPageFileTransaction::CancelPageReservation(uint32_t first, uint16_t count) {
  for (uint32_t i = 0; i < count; ++i) {
    const uint32_t h = VMPFindByKey(m_owner, first + i);
    if (h) _VMPFree(h);
  }
  std::erase_if(m_allocatedPages, [&](uint32_t p) { return p >= first && p - first < count; });
  m_pView->DeleteBlockPages(first, count);
}

// --- named addresses, streams, title ---------------------------------------------------------

uint32_t CPageFileTransaction::GetAddress(YELLOW_NAME name) {
  if (m_fWriteControl) {
    uint32_t page = 0;
    PageFile::GetAddress(m_addresses, name, &page);
    return page;
  }
  return m_pView->GetAddress(name);
}

void CPageFileTransaction::SetAddress(YELLOW_NAME name, uint32_t page) {
  if (!m_fWriteControl) GetWriteControl();
  m_fModified = 1;
  m_fHasChanges = 1;
  PageFile::SetAddress(m_addresses, name, page);
}

VHANDLE CPageFileTransaction::GetStream(YELLOW_STREAM name) {
  VHANDLE handle = g_vhNull;
  const int found = m_fWriteControl ? PageFile::GetStream(m_streams, name, &handle)
                                    : m_pView->CachedPageFile::GetStream(name, &handle);
  return found ? handle : g_vhNull;
}

void CPageFileTransaction::SetStream(YELLOW_STREAM name, const VHANDLE& handle) {
  if (!m_fWriteControl) GetWriteControl();
  m_fModified = 1;
  m_fHasChanges = 1;
  PageFile::SetStream(m_streams, name, handle);
}

char* CPageFileTransaction::GetTitle(char* buffer) {
  if (m_pSubTrans && (m_pSubTrans->flags & 1)) {
    StringNCopy(buffer, m_pSubTrans->title, kPfSubTitleSize);
    return buffer;
  }
  CORPUSINFO info{};
  m_pView->getInfo(&info);
  StringNCopy(buffer, info.title, kPfSubTitleSize);
  return buffer;
}

void CPageFileTransaction::SetTitle(const char* title) {
  if (m_fNoJournal || !m_pSubTrans) {
    CORPUSINFO info{};
    m_pView->getInfo(&info);
    StringNCopy(info.title, Text(title), sizeof info.title);
    m_pView->setInfo(&info);
    return;
  }
  StringNCopy(m_pSubTrans->title, Text(title), kPfSubTitleSize);
  m_pSubTrans->flags |= 1;
}

// --- access and users ---------------------------------------------------------------------------

void CPageFileTransaction::GetWriteControl() {
  if (m_fWriteControl) return;
  if (m_fReadOnly || !m_user) {
    CException::Throw(1, false, kPlaceTransAccessCommitter, kMsgNoWriteAccess,
                      Text(m_pView ? m_pView->GetPath() : nullptr));
  }
  const uint16_t type = m_pView->GetFileType();
  if (!m_fNoJournal && !m_pBackup && (type == kPfFileTypeCorpus || type == kPfFileTypeShadow)) {
    OpenBackup();
  }
  m_pView->getEditControl(m_user);
  m_pView->GetAddresses(m_addresses);
  m_pView->GetStreams(m_streams);
  m_freedPages = 0;
  m_fWriteControl = 1;
  m_state = kUserWriteControl;
}

void CPageFileTransaction::GetWriteControlAtNewest() {
  GetWriteControl();
  m_version = std::max(m_version, m_pView->GetVersion());
}

void CPageFileTransaction::ReleaseWriteControl() {
  CADisableShareObj quiet(this);
  if (m_fWriteControl) {
    m_pView->releaseEditControl(m_user);
    m_state = kUserRegistered;
    m_fWriteControl = 0;
  }
}

int CPageFileTransaction::ChangeAccess(CRP_OPENTYPE t) {
  CADisableShareObj quiet(this);
  const CRP_OPENTYPE c = m_access;
  if (t == c) return 1;
  if (t == kCrpOpenShared && c > kCrpOpenShared) return 0;
  char name[kPfUserNameSize] = {};
  bool unregistered = false;
  if (t < kCrpOpenShared && m_user) {
    std::memcpy(name, m_userName, sizeof name);
    m_pView->getUserInfo(m_user, nullptr, name, nullptr, nullptr);
    while (m_level > 0) Rollback(0);
    if (m_user) {
      m_pView->unRegisterUser(m_user);
      m_user = 0;
    }
    unregistered = true;
  }
  const int r = m_pView->changeAccess(c, t, m_user);
  if (r == 1) {
    if (m_fNoJournal) {
      m_fNoJournal = 0;
      if (m_hasOwner) {
        VMPSetOwnerNotify(m_owner, nullptr);
        VMPDestroyOwner(m_owner);
      }
      m_owner = _VMPCreateOwner(kVMPFlagsPrivate, 1024);
      m_hasOwner = true;
    }
    if (t > kCrpOpenReadOnly) {
      if (c == kCrpOpenReadOnly) {
        m_level = 0;
        m_fReadOnly = 0;
        m_user = m_pView->registerUser(m_userName);
        StartSubTransaction();
      }
      if (t > kCrpOpenExclusive) {
        m_pView->testUserConnections(0);
        if (m_pView->countConnections(1, kUserCommitting) != 0) {
          m_pView->changeAccess(t, c, m_user);
          return 0;
        }
      }
      if (!m_hasOwner) {
        m_owner = _VMPCreateOwner(kVMPFlagsPrivate, 1024);
        m_hasOwner = true;
      }
      m_state = kUserRegistered;
      m_fReadOnly = 0;
    } else {
      m_state = 0;
      m_fReadOnly = 1;
      while (m_pSubTrans) {
        PFSubTransInfo* p = m_pSubTrans;
        m_pSubTrans = p->previous;
        delete p;
      }
      if (unregistered) StartSubTransaction();
      if (m_hasOwner) {
        VMPSetOwnerNotify(m_owner, nullptr);
        _VMPFreeOwnerPages(m_owner);
        VMPDestroyOwner(m_owner);
        m_hasOwner = false;
      }
    }
    m_viewAccess = m_pView->GetAccess();
    m_access = std::min(m_viewAccess, t);
  } else if (unregistered) {
    m_user = m_pView->registerUser(name);
    StartSubTransaction();
  }
  return r;
}

void CPageFileTransaction::ChangeUserName(const char* name) {
  if (m_user) m_pView->setUserInfo(m_user, nullptr, name, nullptr);
}

// --- other --------------------------------------------------------------------------------

uint32_t CPageFileTransaction::ResetVersion() {
  if (m_pView) m_version = m_pView->GetVersion();
  return m_version;
}

void CPageFileTransaction::SetVersion(uint32_t stamp) {
  m_pView->SetVersion(stamp);
  m_version = m_pView->GetVersion();
}

void CPageFileTransaction::FlushCache() {
  m_pView->FlushCache(0);
  CTransaction::FlushCache();
}

void CPageFileTransaction::AddCacheNotifyClass(CNotifyOfCacheCleanup* listener) {
  m_pView->AddCacheNotifyClass(listener);
}

void CPageFileTransaction::RemoveCacheNotifyClass(CNotifyOfCacheCleanup* listener) {
  m_pView->RemoveCacheNotifyClass(listener);
}

const char* CPageFileTransaction::GetFilePath() { return m_pView ? m_pView->GetPath() : nullptr; }

void CPageFileTransaction::PageCacheFlushed() { CTransaction::FlushCache(); }

CDLong CPageFileTransaction::GetMyWordCount() {
  if (m_wordCount.High() == kWordCountUnread) {
    uint8_t stored[16] = {};
    uint32_t low = 0, high = 0;
    if (CTransactionRegistry(this).RegistryBinaryRetrieve(g_szWordCount, stored, sizeof stored,
                                                          1)) {
      _Decompress(low, high, stored);
    }
    m_wordCount = CDLong(low, static_cast<int32_t>(high));
  }
  return m_wordCount;
}

void CPageFileTransaction::UpdateWordCount(CDLong change) {
  uint8_t stored[16] = {};
  uint32_t low = 0, high = 0;
  if (CTransactionRegistry(this).RegistryBinaryRetrieve(g_szWordCount, stored, sizeof stored, 1))
    _Decompress(low, high, stored);
  m_wordCount = CDLong(low, static_cast<int32_t>(high));
  m_wordCount += change;
  const unsigned n = _Compress(m_wordCount.Low(), m_wordCount.UHigh(), stored);
  CTransactionRegistry(this).RegistryBinarySave(g_szWordCount, stored, static_cast<uint16_t>(n));
}
