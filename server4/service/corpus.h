// CCorpus: one open corpus as a caller sees it through one corpus handle.
// It holds the chain of transactions over the corpus file and its master
// files, the private heap, the lists of records, objects and binders opened
// through it, the corpus registry helpers, the access mode and the
// notifications the transactions send after a page-cache flush or a roll
// back. Opening and creating fill an empty object; a session deletes it to
// close the corpus. One task uses a corpus object at a time.
//
// The transaction chain, head first:
//   changes transaction -> main transaction -> master transactions ...
// The changes transaction is where edits are made: a memory transaction over
// the main transaction when the corpus may be written by others too (access
// 1 to 3), the main transaction itself when it is read only (0) or being
// created (4). The scratch transaction is a parentless memory transaction
// for temporary work. The corpus owns every transaction of its chain.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <vector>

#include "absrv4sb.h"
#include "absrvrec.h"
#include "server4/objects/corpusitem.h"
#include "server4/service/corpusconfirm.h"
#include "server4/service/corpusfields.h"
#include "server4/service/corpusheadings.h"
#include "server4/service/corpusindex.h"
#include "server4/service/corpuslevels.h"
#include "server4/service/corpusoptimize.h"
#include "server4/service/corpusqueries.h"
#include "server4/service/corpusreconcile.h"
#include "server4/service/corpusrecords.h"
#include "server4/service/corpusresources.h"
#include "server4/service/corpussets.h"
#include "server4/service/corpusstyles.h"
#include "server4/sets/rangeset.h"
#include "server4/sets/setcache.h"
#include "server4/storage/page/pagefile.h"
#include "server4/storage/page/pagetypes.h"
#include "server4/storage/trans/transaction.h"
#include "server4/storage/values/crpid.h"
#include "server4/storage/values/tumbler.h"
#include "shared/cstring.h"
#include "shared/exception.h"
#include "shared/heap.h"
#include "shared/lists.h"
#include "shared/sharedlib.h"

struct tagCRPCHARA;
struct tagCRPPARA;
struct tagCRPSTYLE;
class CBasicSet;
class CBOpenRecord;
class CRecord;
class CBRecord;
class CPage;
class CPageFileTransaction;
class CSIFBuffer;
class CPageFileView;
class CBField;
struct ConfirmInfo;
enum VSTREAM_PARTITION : uint16_t;
class CBHeading;
class CResourceItem;
class CSession;
class CSmartSet;
class LanguageInfo;
class Set;

// The working state of one optimize run (corpusoptimize.cc); corpus
// creation hands a blank one to the registry copy. The universe set, when
// set, is the parameters' and goes with them.
struct OptimizeParam {
  OptimizeParam() = default;
  ~OptimizeParam();
  OptimizeParam(const OptimizeParam&) = delete;
  OptimizeParam& operator=(const OptimizeParam&) = delete;

  uint16_t oldLevel = 0;     // the source's "__Compression"
  uint16_t newLevel = 0;     // what the copy's record texts get
  uint16_t rebuildMode = 0;  // 0 keep the table, 1 from the terms, 2 also from texts
  uint16_t recompress = 0;   // the texts are decompressed and compressed again
  uint16_t renumber = 0;     // records get one-level positions 1 to N
  uint16_t exportOnly = 0;   // only the table is written out
  CBasicSet* universe = nullptr;  // renumbering: the records in their old order
  // Deleted records whose words are still in the index (their removal waits
  // for the next index update); null when there are none. Their words are
  // taken out as the sets are copied.
  Set* gone = nullptr;
  uint16_t encipher = 0;
  uint16_t cipherType = 0;
  const char* passPhrase = nullptr;
  uint16_t progressRow = 0;  // which row of percentages the stages report on
  COMPLETIONPROC callback = nullptr;
  intptr_t callbackData = 0;
};

// Access modes a corpus gives meaning to.
enum : CRP_OPENTYPE {
  kAccessReadOnly = 0,
  kAccessShared = 1,
  kAccessSharedOther = 2,
  kAccessExclusive = 3,
  kAccessCreating = 4,
};

// What a corpus lists and deletes when it closes: records, embedded objects
// and binders opened through it derive from this. A member's id (null when
// it has none) is what RecordIsOpened and ObjectIsOpened compare.
class CCorpusMember : public CHeapObject, public CBNode {
 public:
  CCorpusMember() = default;
  virtual ~CCorpusMember() = default;
  CCorpusMember(const CCorpusMember&) = delete;
  CCorpusMember& operator=(const CCorpusMember&) = delete;

  virtual const tagCRPID* GetMemberID() const { return nullptr; }
};

// What the corpus tells the binders opened through it (the query layer's
// binders implement it). Members of the binder list that are no binders
// hear nothing.
class CCorpusBinder : public CCorpusMember {
 public:
  // Commit, refresh and a changed reconcile mark: drop the locked sets of
  // the binder's pages, run the binder's query again, drop the binder's
  // copies of the reconcile sets.
  virtual void DropLockedSets() = 0;
  virtual void Refresh() = 0;
  virtual void FreeReconcileSets() = 0;
  // Drops the heading iterators the binder's pages cache.
  virtual void DropHeadingIterators() = 0;

  // What records tell the binder. `page` is the page the caller acted
  // through, or null; level ids are zero for no level. The binder prepares
  // what a notice changes before the record work and shows nothing of it
  // until the notice is committed; a notice dropped leaves the binder as it
  // was. Each of the first four prepares its part of the binder's one
  // notice (a failure passes on, and the notice is dropped then).
  // A new record is being stored.
  virtual void PrepareAddRecord(CPage* page, const CTumbler& record, const tagCRPID& level) = 0;
  // A record is being deleted.
  virtual void PrepareRemoveRecord(CPage* page, const CTumbler& record, const tagCRPID& level) = 0;
  // A changed record is being written: what changes before the record is
  // written (read while the old heading still stands), and after it.
  virtual void PreparePreUpdateRecord(CPage* page, const CTumbler& record, const tagCRPID& oldLevel,
                                      const tagCRPID& newLevel) = 0;
  virtual void PreparePostUpdateRecord(CPage* page, const CTumbler& record,
                                       const tagCRPID& oldLevel, const tagCRPID& newLevel) = 0;
  // The record work stands: the prepared notice is put in place and the
  // binder's pages hear of it. Never fails.
  virtual void CommitRecordNotice() = 0;
  // The record work failed: the prepared notice is forgotten.
  virtual void DropRecordNotice() = 0;

  // The member as a binder, or null when it is none.
  static CCorpusBinder* Of(CCorpusMember* member) { return dynamic_cast<CCorpusBinder*>(member); }
};

// Called once per file of the transaction chain; a memory transaction passes
// a null path.
using CORPUSFILESPROC = void (*)(intptr_t data, const char* path);

// Merges the record-length arrays of a commit into the parent, for the
// commit of all items (corpusrecords.cc).
void MergeLengths(CCorpusItems* items, CTransaction* child, CTransaction* parent);

class CCorpus : public CHeapObject,
                public CNotifyOfCacheCleanup,
                public CNotifyOfRollback,
                public CLevelSource,
                public CParentCommitItems {
 public:
  // An empty corpus of `session` whose memory comes from `heap` (owned from
  // now on; destroyed with the corpus). Opening or creating fills it.
  CCorpus(CSession* session, tagHEAP* heap, uintptr_t clientParameter);
  // Closes the corpus: objects, records and binders first, then uncommitted
  // changes are rolled back and the transactions deleted, last the heap.
  virtual ~CCorpus();
  CCorpus(const CCorpus&) = delete;
  CCorpus& operator=(const CCorpus&) = delete;

  // Takes over the transaction over the corpus file (its parents are the
  // master files, owned too) and builds the rest of the chain for its access
  // mode: a new scratch transaction, and a changes transaction over `main`
  // in modes 1 to 3. `accessFixed` forbids later access changes. Called once,
  // by opening or creating.
  void AttachMainTransaction(CTransaction* main, bool accessFixed);

  // The corpus's components, one per concern; each says in its header what
  // it needs of the corpus.
  CCorpusRecords& Records() { return m_recordsPart; }
  CCorpusHeadings& Headings() { return m_headingsPart; }
  CCorpusLevels& Levels() { return m_levelsPart; }
  CCorpusStyles& Styles() { return m_stylesPart; }
  CCorpusSets& Sets() { return m_setsPart; }
  CCorpusFields& Fields() { return m_fieldsPart; }
  CCorpusResources& Resources() { return m_resourcesPart; }
  CCorpusConfirm& Confirmation() { return m_confirmationPart; }
  CCorpusOptimize& Optimizer() { return m_optimizerPart; }
  CCorpusReconcile& Reconciler() { return m_reconcilerPart; }
  CCorpusIndexUpdate& IndexUpdate() { return m_indexUpdatePart; }

  // Accessors.
  CTransaction* GetMasterTransaction() const { return m_pMasterTrans; }
  CTransaction* GetMainTransaction() const { return m_pMainTrans; }
  CTransaction* GetChangesTransaction() const { return m_pChangesTrans; }
  CTransaction* GetScratchTransaction() const { return m_pScratchTrans; }
  // The transaction of a running index update, null outside one. The corpus
  // deletes it when it is still set at destruction.
  CTransaction* GetIndexTransaction() const { return m_pIndexTrans; }
  void SetIndexTransaction(CTransaction* transaction) { m_pIndexTrans = transaction; }
  // What moves into the parent with a transaction of the chain besides its
  // pages and local sets: every item kind, and the stored heading links
  // regenerated as the changes move into their parent. The corpus itself,
  // unless a test puts another in front (null puts the corpus back).
  CParentCommitItems* GetCommitItems() { return m_pCommitItems ? m_pCommitItems : this; }
  void SetCommitItems(CParentCommitItems* items) { m_pCommitItems = items; }
  void CommitAllItems(CTransaction* child, Set* universe, CTransaction* parent,
                      COMPLETIONPROC procedure, intptr_t user) override;
  void GenerateFastSet(CTransaction* parent) override;
  // Whether an index update in changes kept apart from the main transaction
  // took up the main transaction's index work (see CCorpusIndexUpdate).
  bool GetMainQueuesTaken() const { return m_fMainQueuesTaken != 0; }
  void SetMainQueuesTaken(bool taken) { m_fMainQueuesTaken = taken ? 1 : 0; }
  tagHEAP* GetHeap() const { return m_pHeap; }
  const char* GetUCL() const { return m_ucl; }
  void SetUCL(const char* path) { m_ucl.Assign(path ? path : ""); }
  CSession* GetSession() const { return m_pSession; }
  uintptr_t GetClientParam() const { return m_clientParam; }
  const char* GetUserName() const { return m_userName; }
  void SetUserName(const char* name);
  // The access mode of the main transaction (0 without one).
  CRP_OPENTYPE GetAccess() const;
  bool IsWriteable() const { return m_fWriteable != 0; }
  bool IsAccessFixed() const { return m_fAccessFixed != 0; }
  uint32_t GetRights() const { return m_rights; }
  void SetRights(uint32_t rights) { m_rights = rights; }
  const tagCRPID* GetTextID() const { return &m_textId; }
  void SetTextID(const tagCRPID& id) { m_textId = id; }
  uint16_t GetVersion() const { return m_version; }
  void SetVersion(uint16_t version) { m_version = version; }
  bool GetReconcileNeeded() const { return m_fReconcileNeeded != 0; }
  // Setting the flag makes every stored heading link suspect (it stays so
  // until the shadow is reconciled); see corpusreconcile.cc.
  void SetReconcileNeeded(int needed);
  uint16_t GetCompressionLevel() const { return m_compressionLevel; }
  // The greatest tumbler depth of any record, read again from the file
  // after the page caches were flushed (another user may have committed
  // deeper records).
  uint16_t GetMaxTumbler();
  // A deeper record was noted (with "_MaxTumbler") by the records.
  void SetMaxTumbler(uint16_t depth) { m_maxTumbler = depth; }
  bool IndexHeadings() const { return m_fIndexHeadings != 0; }
  // The language module of the master file, looked up once and kept.
  LanguageInfo* GetLanguageInfo();
  // Sets the corpus title through the changes transaction.
  void SetTitle(const char* title);

  // Access and consistency.
  // True when the corpus now has access `mode`. Read only <-> write access
  // puts a memory transaction over the main one or rolls it back.
  bool ChangeAccess(CRP_OPENTYPE mode);
  // Makes sure the corpus may be written; else code 1, message 4116 with the
  // corpus path.
  void PrepareWriteOperation();
  // Takes the lock modes[i] on items[i] in one committed lock-file scope of
  // the main transaction under the corpus's user name, then flushes the
  // caches so that what other users committed is seen.
  void LockDefinitions(const uint16_t* modes, const CCorpusItem* const* items, unsigned count);
  // Starts a new level on the changes transaction (and on the main one when
  // they differ), after a commit or a roll back.
  void StartTransaction();

  // Flushing and notifications.
  // Flushes the page caches of the chain, the corpus's own caches and, unless
  // `keepHeadingSet`, the fast heading set.
  void FlushCache(int keepHeadingSet);
  // Drops the cached record sets and the cached security set.
  void FlushSets();
  // The recently built level, range and query sets.
  CSetCache& GetSetCache() { return m_setCache; }
  void PageCacheFlushed() override;
  void TransactionRolledBack() override;

  // Calls `callback` with the file path of every transaction of the chain,
  // head first; a null callback does nothing.
  void EnumFilesUsed(CORPUSFILESPROC callback, intptr_t data) const;

  // Open records, objects and binders. The corpus deletes those still listed
  // when it is destroyed: objects first, then records, then binders.
  void AddRecord(CCorpusMember* record) { m_records.Add(record); }
  void RemoveRecord(CCorpusMember* record) { m_records.Remove(record); }
  void AddObject(CCorpusMember* object) { m_objects.Add(object); }
  void RemoveObject(CCorpusMember* object) { m_objects.Remove(object); }
  void AddBinder(CCorpusMember* binder) { m_binders.Add(binder); }
  void RemoveBinder(CCorpusMember* binder) { m_binders.Remove(binder); }
  TDList<CCorpusMember>& GetRecordList() { return m_records; }
  TDList<CCorpusMember>& GetBinderList() { return m_binders; }
  bool RecordIsOpened(const tagCRPID* id) const;
  bool ObjectIsOpened(const tagCRPID* id) const;

  // The item descriptors and item caches of this corpus; its items work in
  // the changes transaction.
  CCorpusItems* GetItems() { return &m_items; }

  // A second corpus over the corpus this one was copied from (owned).
  CCorpus* GetOldMaster() const { return m_pOldMaster; }
  void SetOldMaster(CCorpus* master) { m_pOldMaster = master; }

  // --- Record sets of the corpus (corpussets.cc; the Sets() component holds
  // them, apart from what follows).

  // The security set: null while there is no restriction. A set got is
  // given back with ReleaseSecuritySet; ApplySecuritySet takes the caller's
  // set and returns it restricted (the same set without a restriction).
  CSmartSet* GetSecuritySet();
  void ReleaseSecuritySet(CSmartSet* set);
  Set* ApplySecuritySet(Set* set);
  // Whether the caller may see the record at the tumbler: always without a
  // restriction, else when the security set holds it or the record is one
  // this corpus wrote and has not indexed yet. Entry points that find
  // records for a caller answer "no such record" otherwise.
  bool SecurityAllows(const CTumbler& record);

  // What range-set updates ask of the corpus.
  void GetLevelRange(const CTumbler* heading, CTumbler* end) override;
  CRangeSet* GetRangeSet(const tagCRPID* level) override { return m_setsPart.GetRangeSet(level); }
  void ReleaseRangeSet(CRangeSet* ranges) override { m_setsPart.ReleaseRangeSet(ranges); }

  // --- Opening, creating and copying (corpusopen.cc, corpuscreate.cc).

  // Opens the corpus file at `path` into this empty corpus: the page-file
  // view and its main transaction, for a shadow its master files (found
  // with `callback`'s help, which may be null: then a master that is not
  // where the shadow recorded it, nor beside the shadow, is not found), the
  // changes and scratch transactions, the text id, the registry settings,
  // the default partition, the log and the security set. Null options open
  // read only with every master level.
  void Open(const char* path, const tagCRPOPENOPTIONSA* options, SRV_LOCATEMASTERPROC callback,
            intptr_t callbackData);
  // Opens the masters of the shadow whose main transaction is `main`, as
  // many levels as the options say, each a read-only transaction made the
  // parent of the one before; the last is the master transaction.
  void OpenMasters(CPageFileTransaction* main, const tagCRPOPENOPTIONSA* options,
                   SRV_LOCATEMASTERPROC callback, intptr_t callbackData);
  // Creates the corpus file at `path` and opens it into this empty corpus:
  // a new corpus without `source`; with it a shadow or a copy of `source`,
  // as the options' flags say. Null options: flags 10, all else 0.
  void Create(const char* path, CCorpus* source, const tagCRPCREATEOPTIONSA* options);
  // Creates the empty file at `path` into which `source` is copied whole:
  // the source's header ids, link text and id counters; its protection
  // unless `newEncryption`, when `encryptionKind` and `passPhrase` say.
  void CreateCopy(CCorpus* source, const char* path, int newEncryption, uint16_t encryptionKind,
                  const char* passPhrase);
  // Copies every entry of the source's corpus registry into the
  // destination's base transaction; blobs a value names are copied too, and
  // "__Compression" becomes the parameters' new level. Progress goes where
  // the parameters say. Null params: no progress, "__Compression" 0.
  static void _CopyRegistry(CCorpus* source, CCorpus* destination, OptimizeParam* params);

  // The view of the corpus file (null for a corpus over other transactions).
  CPageFileView* GetMainView() const { return m_pMainView; }
  // The rights of the user's session on the corpus, as the file grants them.
  const CRPUSERSESSIONRIGHTS& GetSessionRights() const { return m_sessionRights; }
  // Replaces the rights the file granted (a null query: no restriction).
  void SetSessionRights(uint32_t rights, const char* securityQuery, uint16_t fullAccess) {
    m_sessionRights.rights = rights;
    m_sessionRights.name.Assign(securityQuery ? securityQuery : "");
    m_sessionRights.granted = fullAccess;
    m_rights = rights;
  }
  // Copying and optimizing need the full-access right.
  bool HasFullAccess() const { return m_sessionRights.granted != 0; }
  uint32_t GetLocale() const { return m_locale; }
  uint32_t GetMasterLevels() const { return m_masterLevels; }

  // Pass phrases of the corpus file (entry_passphrase.cc). The change needs
  // exclusive access (code 1, message 4116 when it cannot be had); the
  // cipher's answers are returned as they are.
  void ChangePassPhrase(const char* oldPassPhrase, const char* newPassPhrase);
  uint16_t ProcessPassPhrase(const char* passPhrase, tagCRPSECURE_PASSBLK* block);
  uint16_t ValidatePassPhrase(const char* passPhrase, const tagCRPSECURE_PASSBLK* block);

  // --- Commit, roll back, refresh; information and options
  // (corpuscommit.cc, corpusinfo.cc).

  // Writes the changes to the corpus file, reporting progress through
  // `callback` (may be null), then takes access `accessAfter`. Code 1,
  // message 4197 while records or objects are open, before anything is
  // written. A failure once the main transaction is being written puts the
  // corpus out of service (IsBroken); the file's rollback journal undoes
  // what reached the file.
  void Commit(COMPLETIONPROC callback, intptr_t data, CRP_OPENTYPE accessAfter);
  // Throws away the changes of the current level; once no level is left the
  // old master goes and the corpus is read only again.
  void Rollback();
  // The revision (the version of the main transaction) through `out`;
  // nothing for a null pointer.
  void GetRevision(uint32_t* out) const;
  // Code 7, message 4112 when another writer committed to the file after
  // this corpus's revision.
  void CheckStampDate();
  // Has the views of the chain test which registered users are still
  // connected (access up to 3); returns the access mode.
  CRP_OPENTYPE TestUserConnections();
  // Whether the corpus file itself can be written.
  bool CanWrite() const;
  // The size of the corpus file in 4096-byte pages.
  uint32_t GetCorpusSizeInPages() const;

  // A corpus whose commit failed while the file was being written is out of
  // service: every call on it fails at once (code 1, kMsgCorpusBroken), and
  // closing it releases its files, locks and memory without writing
  // anything more.
  bool IsBroken() const { return m_fBroken != 0; }
  void MarkBroken() { m_fBroken = 1; }
  // Raises the out-of-service error for a broken corpus.
  void CheckInService() const;

  // The default partition: a level id kept as the registry value "idp"; the
  // null id (or a null pointer when setting) means none.
  void SetDefaultPartition(const tagCRPID* partition);
  void GetDefaultPartition(tagCRPID* out) const;
  // The lock-file and control-file masks of the corpus file (each at most
  // 24 characters, bare file-name patterns). Setting needs exclusive access
  // (code 1, message 4213); a control mask needs at least three '?' (4210),
  // a lock mask 2 to 24 characters (4211). Either may be null when setting;
  // reading fills 25-byte buffers, terminated.
  void SetControlFileMasks(const char* lockMask, const char* controlMask);
  void GetControlFileMasks(char* lockMask, char* controlMask) const;

  // --- Logging (corpuslog.cc).

  // Attaches the corpus to the log driver that accepts it: every driver of
  // the library's list is asked in order and the last to accept wins (the
  // handle of one it displaces is closed at once). No driver: nothing is
  // logged.
  void _OpenLog();
  // Detaches from the driver (Log_CloseCorpus); nothing when not attached.
  void _CloseLog();
  // One query or record entry for the driver; nothing when not attached. A
  // driver's failure raises code 3 with the driver's own text.
  void LogQuery(const char* text);
  void LogRecord(uint32_t kind, const tagCRPID* recordId, const char* text);
  bool IsLogAttached() const { return m_logHandle != 0; }

  // --- The security set (levelcache.cc; levels, the level cache and format
  // records are the Levels() component's).

  // Replaces the security query: a null or empty text lifts the
  // restriction. A text the query layer makes no boolean query of, or any
  // text while the corpus has no query layer, fails closed (code 1, message
  // 4200), leaving the corpus without a query.
  void SetSecuritySet(const char* text);

  // --- Fields and group items (corpusfields.cc; the definitions' members
  // are the Fields() component's).
  //
  // Classes of field definitions, told apart within one item kind.
  enum : uint16_t {
    kFieldClassText = 1,
    kFieldClassField = 2,
    kFieldClassHighlighter = 3,
    kFieldClassDestination = 4,
    kFieldClassBookmark = 5,
    kFieldClassGroup = 6,
  };
  // Flags handed to a listing callback: the item `before` others in (the
  // match), the first item of the whole list, the last.
  enum : uint16_t { kListMatch = 1, kListFirst = 2, kListLast = 4 };
  // Called once per listed name; 0 ends the listing.
  using FIELDLISTPROC = CCorpusFields::FIELDLISTPROC;

  // The word that names a class in messages in a buffer of its own, for an
  // error's inserts.
  struct ClassWord {
    char text[128];
    explicit ClassWord(uint16_t fieldClass) {
      CCorpusFields::GetFieldClassString(fieldClass, text, sizeof text);
    }
  };

  // --- The current corpus (corpus.cc).

  // The corpus whose items are the calling task's current ones (through
  // its handle, or put in front by a scope holder), or null.
  static CCorpus* GetCurrentCorpus();


  // The locale the reconcile module is chosen by (GetLocale).
  void SetLocale(uint32_t locale) { m_locale = locale; }

  // --- The query layer (corpusqueries.cc).

  // The query layer that evaluates the corpus's queries (not owned; null:
  // none), handed over before the corpus is opened or created.
  void SetQueryLayer(CCorpusQueryLayer* layer) { m_pQueryLayer = layer; }
  CCorpusQueryLayer* GetQueryLayer() const { return m_pQueryLayer; }
  // What the query layer keeps of this corpus (null until it keeps
  // something); the corpus owns it from SetQueryState on, deleting the one
  // it had, and deletes it when it closes.
  CCorpusQueryState* GetQueryState() const { return m_pQueryState.get(); }
  void SetQueryState(CCorpusQueryState* state) { m_pQueryState.reset(state); }
  // The hit set of one word in a text field (a new set, the caller's),
  // from the query layer; code 6, message 4185 without one.
  CSmartSet* GetTextTermSet(const tagCRPID* field, const char* word);
  // The hit set of a wildcard pattern whose wildcards are already the
  // token bytes 2 and 3 (a new set, the caller's), the same way.
  CSmartSet* GetWildTermSet(const tagCRPID* field, const char* pattern);

 private:
  // Rolls `transaction` back level by level until nothing is left to undo.
  static void RollbackAll(CTransaction* transaction);
  static void DeleteMembers(TDList<CCorpusMember>& list);
  static bool IsListed(const TDList<CCorpusMember>& list, const tagCRPID* id);
  void DeleteTransactions();

  CTransaction* m_pMasterTrans = nullptr;
  CTransaction* m_pMainTrans = nullptr;
  CTransaction* m_pChangesTrans = nullptr;
  CTransaction* m_pIndexTrans = nullptr;
  CTransaction* m_pScratchTrans = nullptr;
  CParentCommitItems* m_pCommitItems = nullptr;
  char m_userName[28] = {};
  uint16_t m_fWriteable = 0;
  uint16_t m_fAccessFixed = 0;
  // Set when an index update in the changes transaction took up the index
  // work of the main transaction; cleared when the changes go.
  uint16_t m_fMainQueuesTaken = 0;
  uint32_t m_masterLevels = 0;
  tagHEAP* m_pHeap;
  CString m_ucl;
  CSession* m_pSession;
  TDList<CCorpusMember> m_records;
  TDList<CCorpusMember> m_objects;
  TDList<CCorpusMember> m_binders;
  CSetCache m_setCache;
  CSmartSet* m_pSecuritySet = nullptr;  // the cached security set
  CCorpus* m_pOldMaster = nullptr;
  tagCRPID m_textId{};
  uint16_t m_fReconcileNeeded = 0;
  uintptr_t m_clientParam;
  uint16_t m_version = 0;
  LanguageInfo* m_pLanguageInfo = nullptr;
  uint16_t m_compressionLevel = 0;
  uint16_t m_maxTumbler = 0;
  // The stored depth is to be read again before the depth is used.
  bool m_fMaxTumblerStale = false;
  uint16_t m_fIndexHeadings = 0;
  uint32_t m_rights = 0xffffffffu;
  CCorpusItems m_items;

  // Members of opening and creating.
  // The chain below the main transaction is built from the view of the
  // corpus file; a failure before the main transaction holds the view
  // disconnects it again.
  void OpenMain(const char* path, const tagCRPOPENOPTIONSA& options,
                SRV_LOCATEMASTERPROC callback, intptr_t callbackData);
  void ReadSettings();
  void CreateRoot(const tagCRPCREATEOPTIONSA& options, CCorpus* source, uint32_t flags);
  void CreateShadowSchema(CCorpus* source);
  void TakeOverCounters(CCorpus* source);
  CPageFileView* m_pMainView = nullptr;
  // Full rights until the file says otherwise.
  struct FullRights : CRPUSERSESSIONRIGHTS {
    FullRights() {
      rights = 0xffffffffu;
      granted = 1;
    }
  };
  FullRights m_sessionRights;
  uint32_t m_locale = 0;

  // Members of commit, information and options.
  // Takes the default partition from the registry again ("idp"), after a
  // roll back took back what was set.
  void ReloadDefaultPartition();
  uint16_t m_fBroken = 0;
  tagCRPID m_defaultPartition{};

  // Members of logging.
  const class CLogManagerDll* m_pLogDriver = nullptr;
  uintptr_t m_logHandle = 0;  // the driver's handle; 0: not attached

  // Members of records.
  // Before the changes of a shared writer merge into the file (read at its
  // newest commit): a depth they noted that is below the file's gives way
  // to the file's, so that the merge never lowers it.
  void KeepDeepestTumbler();


  // Members of the query layer.
  CCorpusQueryLayer* m_pQueryLayer = nullptr;  // not owned
  std::unique_ptr<CCorpusQueryState> m_pQueryState;

  // Members of the security query.
  CSecurityQuery* m_pSecurityQuery = nullptr;  // the parsed security query, or null
  // The components (constructed after the members above, destroyed before
  // them).
  CCorpusRecords m_recordsPart{*this};
  CCorpusHeadings m_headingsPart{*this};
  CCorpusLevels m_levelsPart{*this};
  CCorpusStyles m_stylesPart{*this};
  CCorpusSets m_setsPart{*this};
  CCorpusFields m_fieldsPart{*this};
  CCorpusResources m_resourcesPart{*this};
  CCorpusConfirm m_confirmationPart{*this};
  CCorpusOptimize m_optimizerPart{*this};
  CCorpusReconcile m_reconcilerPart{*this};
  CCorpusIndexUpdate m_indexUpdatePart{*this};
};
