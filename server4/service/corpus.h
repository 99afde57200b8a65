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

// A corpus holds at most this many levels.
constexpr uint16_t kMaxLevels = 255;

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

// Called once per file of the transaction chain; a memory transaction passes
// a null path.
using CORPUSFILESPROC = void (*)(intptr_t data, const char* path);

class CCorpus : public CHeapObject,
                public CNotifyOfCacheCleanup,
                public CNotifyOfRollback,
                public CLevelSource {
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
  uint16_t GetNumLevels() const { return m_numLevels; }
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
  TDList<CCorpusMember>& GetBinderList() { return m_binders; }
  TDList<CCorpusMember>& GetRecordList() { return m_records; }
  bool RecordIsOpened(const tagCRPID* id) const;
  bool ObjectIsOpened(const tagCRPID* id) const;

  // The item descriptors and item caches of this corpus; its items work in
  // the changes transaction.
  CCorpusItems* GetItems() { return &m_items; }

  // A second corpus over the corpus this one was copied from (owned).
  CCorpus* GetOldMaster() const { return m_pOldMaster; }
  void SetOldMaster(CCorpus* master) { m_pOldMaster = master; }

  // --- Record sets of the corpus (corpussets.cc). Results are temporary
  // sets on the corpus heap in the scratch transaction, owned by the caller;
  // the operations that change a caller's set take it and return the set to
  // use from then on, deleting the old one whenever they make a new one.

  // The records of the corpus as it stands: (text-field set - records queued
  // to leave the index) + records waiting to be indexed. Code 5, message 4120
  // when the text field cannot be read.
  CSmartSet* GetUniverseSet();
  // The universe as the security set restricts it.
  CBasicSet* GetEffectiveUniverseSet();
  // The field's record set merged over the transaction chain; an empty set
  // when the field has no record-set container.
  CSmartSet* fieldSetGet(CBField* field);
  // Whether records wait to be indexed or to leave the index; once set, the
  // answer stays until the index update clears it.
  bool NeedToUpdateIndex();
  void SetNeedsIndex(bool needed) { m_fNeedsIndex = needed ? 1 : 0; }
  // The records waiting to be indexed as a new set in `target`; with `depth`
  // or `count`, the deepest member's depth and the number of members.
  Set* GetNeedsIndexSet(CTransaction* target, uint16_t* depth, uint32_t* count);
  // Reads every member of the set from its start.
  static void GetSetSizeAndMaxTumblerDepth(Set* set, uint16_t* depth, uint32_t* count);

  // Level, break and range sets of a level through the set cache. A set got
  // is the caller's until released under the same level id; while it is
  // out, another caller gets a set of its own.
  CSmartSet* _GetLevelSet(const tagCRPID* level);
  void _ReleaseLevelSet(const tagCRPID* level, CSmartSet* set);
  CBasicSet* _GetBreakSet(const tagCRPID* level);
  void _ReleaseBreakSet(const tagCRPID* level, CBasicSet* set);
  CRangeSet* _GetRangeSet(const tagCRPID* level);
  void _ReleaseRangeSet(const tagCRPID* level, CRangeSet* set);
  // The level's ranges that hold members of hits.
  CRangeSet* levelRangeSet(const tagCRPID* level, CBasicSet* hits);
  // The headings of the levels down to `depth` (capped at the deepest).
  CBasicSet* levelsSet(int16_t depth);
  // For each depth from `depth` up to 1, the headings of that level whose
  // ranges hold members of filter, all joined.
  CBasicSet* levelsSetwFilter(int16_t depth, CBasicSet* filter);
  // A caller's set changed by records and sets.
  CBasicSet* AddRecord(CBasicSet* set, const CTumbler* record, int16_t sameLevel);
  CBasicSet* RemoveRecord(CBasicSet* set, const CTumbler* record);
  // The same changes built aside: a new set, the given one untouched; null
  // when the change leaves the set as it is.
  CBasicSet* WithRecord(CBasicSet* set, const CTumbler* record, int16_t sameLevel);
  CBasicSet* WithoutRecord(CBasicSet* set, const CTumbler* record);
  // Members first..first + count - 1 of source (up to its end).
  CBasicSet* AddSet(CBasicSet* target, CBasicSet* source, uint32_t first, uint32_t count);
  CBasicSet* AddSet(CBasicSet* target, CBasicSet* source);
  CBasicSet* RemoveSet(CBasicSet* target, CBasicSet* source, uint32_t first, uint32_t count);
  CBasicSet* RemoveSet(CBasicSet* target, CBasicSet* source);
  // Records of a heading's subtree: the heading and the records from the
  // end of its level range on stay. Code 6, message 4185 for a target that
  // is no plain set.
  CBasicSet* ChildrenRemove(CBasicSet* target, const CTumbler* heading);
  // Target joined with the records below a heading (its children, or its
  // whole branch; below the minimum tumbler: the top of the corpus), those
  // that hold a member of `filter` when given, as the security set allows;
  // `added` (when given) receives how many were below. Code 6, message 4185
  // for a target that is no plain set.
  CBasicSet* ChildrenAdd(CBasicSet* target, const CTumbler* heading, CBasicSet* filter,
                         int16_t wholeBranch, uint32_t* added);
  // The records of the effective universe inside the set's ranges (a range
  // set, or a ranked set of partitions); a duplicate of any other set.
  CBasicSet* CreatePartitionSet(int16_t unused, CBasicSet* set);
  // Members of hits from the heading up to the end of its level range.
  uint32_t _BranchHitCount(const CTumbler* heading, CBasicSet* hits);

  // Levels by depth (1 = the top level), walked in position order.
  uint16_t GetMaxLevelDepth();
  // Code 1, message 1003 for depth 0 or below the deepest level.
  void GetLevelIdAtDepth(uint16_t depth, tagCRPID* out);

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
  CRangeSet* GetRangeSet(const tagCRPID* level) override;
  void ReleaseRangeSet(CRangeSet* ranges) override;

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

  // What commit, refresh and a changed reconcile mark do to the binders of
  // a corpus, registered by the binders (until they are, a binder is left as
  // it is): drop the locked sets of a binder's pages, run a binder's query
  // again, and drop a binder's copies of the reconcile sets.
  struct BINDEROPS {
    void (*dropPageSets)(CCorpusMember* binder);
    void (*refresh)(CCorpusMember* binder);
    void (*freeReconcileSets)(CCorpusMember* binder);
  };
  static void SetBinderOps(const BINDEROPS* ops);
  static const BINDEROPS* GetBinderOps();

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

  // --- Levels, the level cache, the security set and format records
  // (corpuslevels.cc, levelcache.cc).

  // `count` ids of unique-id space `space` (2 for schema items: 3 for a
  // level, 2 for a field, 1 for a resource), the first returned; and the
  // counter moved past an id of this corpus.
  SCrpID GetNextUniqueID(uint16_t space, uint16_t count);
  void SetNextUniqueID(uint16_t space, const SCrpID* id);

  // The level entry points' work, inside their frame. Names are
  // zero-terminated; names handed back are cut to 127 characters (buffers
  // of 128 bytes). The records are checked and converted as formats.h says.
  // Adds `name` immediately above `beforeName`: code 4, message 4117 for a
  // name in use; 5/4120 for no level `beforeName`; 1/4122 past 255 levels.
  // A failed add leaves no level behind.
  void AddLevel(const char* name, const char* beforeName, const tagCRPSTYLE* style,
                const tagCRPPARA* para, const tagCRPCHARA* chara, tagCRPID* idOut,
                uint16_t* depthOut, uint32_t* revisionOut);
  void ReadLevelByName(const char* name, tagCRPID* idOut, uint16_t* depthOut,
                       tagCRPSTYLE* styleOut, tagCRPPARA* paraOut, tagCRPCHARA* charaOut,
                       uint32_t* revisionOut);
  void ReadLevelAtDepth(uint16_t depth, char* nameOut, tagCRPID* idOut, tagCRPSTYLE* styleOut,
                        tagCRPPARA* paraOut, tagCRPCHARA* charaOut, uint32_t* revisionOut);
  void ReadLevel(const tagCRPID* id, char* nameOut, uint16_t* depthOut, tagCRPSTYLE* styleOut,
                 tagCRPPARA* paraOut, tagCRPCHARA* charaOut, uint32_t* revisionOut);
  void WriteLevel(const tagCRPID* id, const tagCRPSTYLE* style, const tagCRPPARA* para,
                  const tagCRPCHARA* chara, uint32_t* revisionOut);

  // The id of the level called `name` (code 5, message 4120 when none).
  tagCRPID _LevelIDGet(const char* name);
  // The level's whole name (up to 255 characters and a zero) into `out`;
  // code 5, message 4121 when no level has the id.
  void _LevelNameGet(const tagCRPID* id, char* out);
  // Replaces the level's style block (kStyleBlockSize bytes) under a lock of
  // the level in the corpus lock file.
  void _LevelStyleWrite(const tagCRPID* id, const void* data, uint16_t length);
  // Writes the formatting of a new corpus's root level (RootLevelFormats)
  // as the style block of level `id`.
  void _LevelWriteRootFormats(const tagCRPID* id);
  // Renames a level; the new name keeps 127 characters. Code 4, message
  // 1017 when a level has the new name already.
  void _LevelRename(const char* oldName, const char* newName);
  // Removes a level and its three containers; code 1, message 4157 while a
  // heading opens the level. The level cache is left for the caller to
  // refresh.
  void _LevelDelete(const tagCRPID* id);
  // Lists level names to `callback`, centred on the best match of `start`
  // with `before` levels ahead of it; flags 1 on the best match, 2 on the
  // corpus's first level, 4 on its last. A zero answer ends the listing.
  // Returns 0, or 2 (message 1007 in the error buffer) when nothing was
  // listed.
  using LEVELLISTPROC = uint16_t (*)(intptr_t userData, uint16_t flags, const char* name);
  uint16_t _LevelList(const char* start, uint16_t before, int forward, LEVELLISTPROC callback,
                      intptr_t userData, char* errorBuffer);

  // The level cache: level ids by depth, rebuilt when the change counter
  // moved. UpdateLevelCacheID moves it after levels are added or removed.
  void UpdateLevelCacheID() { ++m_levelChangeCount; }
  // Rebuilds the table from the stored levels; a corpus with more than 255
  // levels is damaged (code 1, message 4133).
  void RefreshLevelCacheNoLock();
  // Depth (1 = the top level) of a level through `depthOut`, also returned;
  // code 5, message 1002 for an id that is no level even after a refresh.
  uint16_t GetDepthOfLevel(const tagCRPID* level, uint16_t* depthOut);
  // After the levels of a shadow corpus were reconciled: headings take
  // their slow path and the index is taken to need an update.
  void LevelsReconciled();

  // The 2048-byte table record texts of compression level 2 are compressed
  // with: the corpus's own, or one built from the language module's default
  // word list. Built once, kept while the corpus is open.
  const unsigned char* GetTextSeed();
  // The table imploded, and its size in bytes.
  const unsigned char* GetTextCompSeed();
  uint16_t GetTextCompSeedSize();

  // Replaces the security query: a null or empty text lifts the
  // restriction. A text the query layer makes no boolean query of, or any
  // text while the corpus has no query layer, fails closed (code 1, message
  // 4200), leaving the corpus without a query.
  void SetSecuritySet(const char* text);

  // --- Fields and group items (corpusfields.cc).
  //
  // Field definitions: the corpus's text field, fields, highlighters and the
  // group items (destinations, bookmarks, groups), one item kind told apart
  // by class. Tree 0 orders them by id, tree 1 by class and name sort key,
  // so names are unique within a class. A definition owns the container at
  // its id (its 51-byte stored character format, partition "Style", only
  // when one was given) and the one at id + 1 (its record set).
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
  using FIELDLISTPROC = uint16_t (*)(intptr_t user, uint16_t flags, const char* text);

  // The word that names a class in messages ("field", "highlighter", ...)
  // into `out` (at most size - 1 characters).
  static void GetFieldClassString(uint16_t fieldClass, char* out, size_t size);
  // That word in a buffer of its own, for an error's inserts.
  struct ClassWord {
    char text[128];
    explicit ClassWord(uint16_t fieldClass) { GetFieldClassString(fieldClass, text, sizeof text); }
  };

  // A new definition. With an old master attached, a definition of the
  // same class and name there gives its id. Takes a lock on the name; code
  // 4, message 4117 when the class has the name already, 4124 when the old
  // master's id is in use here. `idOut` (may be null) receives the id; a
  // null `format` stores no format container. `preset` is not read.
  void _FieldCreate(const char* name, uint16_t fieldClass, uint16_t type, uint16_t flags,
                    uint16_t attribute, const tagCRPID* preset, tagCRPID* idOut,
                    const void* format, uint16_t formatLength);
  // Replaces the format and the attribute of an existing definition (code
  // 5, message 4121 when there is none, or no format container).
  void _FieldEdit(const tagCRPID* id, uint16_t attribute, const void* format, uint16_t length);
  // Type, flags, attribute and up to `length` bytes of the format; each
  // out-pointer may be null. Code 5, message 4121 without such a definition,
  // or, when the format is asked for, without a format container.
  void _FieldInfo(const tagCRPID* id, uint16_t* typeOut, uint16_t* flagsOut,
                  uint16_t* attributeOut, void* formatOut, uint16_t length);
  // Non-zero when a definition of the class has the name (its id stored).
  int _FieldIDGet(const char* name, uint16_t fieldClass, tagCRPID* idOut);
  // Non-zero when a definition has the id: its name with capitals, at most
  // 127 characters and a zero (`nameOut` holds 128), and its class. Either
  // out-pointer may be null.
  int _FieldNameGet(const tagCRPID* id, char* nameOut, uint16_t* classOut);
  // Code 5, message 4120 for a missing old name; code 4, message 1017 when
  // the class has the new name already.
  void _FieldRename(const char* oldName, uint16_t fieldClass, const char* newName);
  // Removes the definition and its containers; the caller provides the
  // sub-transaction and takes care of records that use the field.
  void _FieldDelete(const tagCRPID* id);
  // The definitions of a class in name order around `start`, `before` of
  // them ahead of it, filtered by a wildcard `pattern` when given. 0, or 2
  // with message 1007 in the error buffer when nothing was listed.
  uint16_t _FieldList(const char* start, const char* pattern, uint16_t fieldClass,
                      uint16_t before, int forward, FIELDLISTPROC callback, intptr_t user,
                      char* errorBuffer);
  // The words stored for a text field, in term order, the same way. With a
  // security set, a term whose records all lie outside it is not listed
  // (here and in _FieldTermList).
  uint16_t _TextFieldTermList(const tagCRPID* field, const char* start, const char* pattern,
                              uint16_t before, int forward, FIELDLISTPROC callback,
                              intptr_t user, char* errorBuffer);
  // The values stored for a field of another type, in value order, each
  // rendered with picture number `picture` of the type.
  uint16_t _FieldTermList(const tagCRPID* field, const char* start, const char* pattern,
                          uint16_t before, int forward, uint16_t type, uint16_t picture,
                          FIELDLISTPROC callback, intptr_t user, char* errorBuffer);

  // --- Reconcile sets for binders (corpusreconcilesets.cc).

  // The records marked reconciled, or marked as needing reconciliation, in
  // the changes transaction, as the security set restricts them: a new set
  // of the scratch transaction (empty when none is marked), the caller's to
  // give back through the matching release (nothing for null).
  Set* _GetReconciledSet();
  Set* _GetReconcileNeededSet();
  void _ReleaseReconciledSet(Set* set);
  void _ReleaseReconcileNeededSet(Set* set);
  // Every binder of the corpus drops its copies of the two sets; called
  // whenever a record's reconcile mark changes.
  void _FlushBinderReconcileSets();

  // --- The current corpus (corpus.cc).

  // The corpus whose items are the calling task's current ones (through
  // its handle, or put in front by a scope holder), or null.
  static CCorpus* GetCurrentCorpus();

  // --- The full-text index update (corpusindex.cc).

  // Brings the full-text index up to date with the records queued since the
  // last update: the old text of rewritten and deleted records leaves the
  // index, the text of added and rewritten records is indexed, the level
  // break sets are rebuilt and the whole is committed into the changes
  // transaction. `callback` (may be null) hears weighted progress and stops
  // the update by answering 0 (code 1, message 4195); a failed or stopped
  // update leaves the queues and the index as they were.
  void UpdateIndex(COMPLETIONPROC callback, intptr_t data);
  // Rebuilds the break set of every level in the index transaction: a
  // level's break set holds the records indexed by this update of that level
  // and of every level before it.
  void _GenerateBreakSets();

  // --- Reconciling a shadow corpus with its parent (corpusreconcile.cc).
  //
  // A shadow corpus reads what it does not hold itself from its parent.
  // Reconciling compares every record, resource, field and level the
  // shadow's file holds with the parent's item of the same id and name, and
  // has the item make itself agree with the parent (the items' own
  // Reconcile); records whose text both sides changed are marked as needing
  // a merge, and with non-zero options their texts are merged at once by
  // the reconcile module. Everything is written into the changes
  // transaction; the caller commits it.

  // The whole reconciliation: the items, the shadow record "psd" (the
  // parent's version, path and title), then with non-zero `options` the
  // text of every record marked as needing a merge. `handle` is the
  // corpus's open-corpus handle, handed to the items. Code 1, message 4198
  // for a corpus without parent (after the module's start); 1/4153 when
  // exclusive access cannot be had; the module's own code and text when a
  // merge fails. The progress procedure is not called. Every failure leaves
  // the corpus as it was; the module hears SrvRec_ReconcileTerminate after
  // every SrvRec_ReconcileInit.
  void Reconcile(void* handle, uint16_t options, uint32_t data, COMPLETIONPROC progress,
                 intptr_t progressData);
  // Merges the text of the record at `tumbler` through the bound module,
  // inside a run whose table is `table`: the record takes the merged text,
  // its old-record item a copy of the parent's current text, and it moves to
  // the reconciled set. Code 5, message 4214 when no record stands there.
  void ReconcileRecord(void* handle, uint16_t options, uint32_t data, const CTumbler* tumbler,
                       RECONCILECALLBACK* table);
  // A run of its own for one record (SRV_RECONCILERECORD): the module
  // bound when none is, started, the record merged, the module ended, all
  // in a level of the changes transaction. Code 1, message 4198 for a
  // corpus without parent, before the module is started.
  void ReconcileRecordRun(void* handle, uint16_t options, uint32_t data, const CTumbler& record);
  // The reconcile marks of a record, in the changes transaction.
  void _AddToReconciledSet(const CTumbler& record);
  void _RemoveFromReconciledSet(const CTumbler& record);
  void _AddToReconcileNeededSet(const CTumbler& record);
  // The parent's version the shadow was last reconciled with; non-zero
  // only while the items are reconciled.
  uint32_t GetMasterVersion() const { return m_masterVersion; }
  // Sets the reconcile-needed flag of a shadow whose main transaction has a
  // parent: set when the parent's version is above the one "psd" records.
  // Nothing for another corpus.
  void _CheckReconcileNeeded();
  // The record kind's reconciliation (its reconcile operation): makes the
  // shadow's record `self` agree with the parent's copy as `flags` say,
  // and marks it as needing a merge when both changed its text. `data` is
  // the shadow's open-corpus handle. The split flag of its store.
  static int RecordReconcile(CCorpusItem* self, void* data, uint32_t flags,
                             CCorpusItem* parentCopy);


  // --- Reconcile modules and their callback table
  // (corpusreconcilemodule.cc).

  // Finds and binds the reconcile module of the corpus's locale: the file
  // registered under the locale's code, else the language module itself,
  // then the same for the default sublanguage of the locale's language.
  // Code 1, message 4125 with the code when none binds. A bound module stays
  // bound for the life of the corpus object.
  void LoadReconcileModule();
  bool ReconcileModuleBound() const { return m_pfnReconcileText != nullptr; }
  // The bound module's entry points, each called as a caller's callback;
  // ReconcileText returns the module's result.
  void ReconcileInit(uint16_t options, uint32_t data, RECONCILECALLBACK* table);
  uint16_t ReconcileText(uint16_t options, uint32_t data, RECONCILECALLBACK* table);
  void ReconcileTerminate(RECONCILECALLBACK* table);
  // The reconcile module's library (not loaded while the language module
  // serves).
  const CSharedLibrary& GetReconcileModule() const { return m_reconcileModule; }
  // The locale the module is chosen by (GetLocale).
  void SetLocale(uint32_t locale) { m_locale = locale; }

  // --- Optimizing a corpus (corpusoptimize.cc).

  // Writes a fresh, compacted copy of this corpus into a new corpus file at
  // `path`: every item kind copied into empty key trees, blobs rewritten
  // whole, heading texts laid out level by level, and as the options say
  // the record texts recompressed, the text-compression table rebuilt, the
  // records renumbered, the copy enciphered; or, with the export flag, only
  // the table written to the file at `path`. The copy is built under a
  // temporary name beside `path` and takes its name only once committed; a
  // failed or cancelled run leaves nothing behind. This corpus is only read
  // (its access is raised to exclusive for the run and given back).
  // Progress goes to `callback` (may be null; a zero answer cancels: code
  // 1, message 4195). Refused without the full-access right (1/6010),
  // for a replica (1/4208) and while edits are kept apart from the main
  // transaction (1/4199).
  void Optimize(const char* path, const tagCRPOPTIMIZEOPTIONSA* options, COMPLETIONPROC callback,
                intptr_t data);
  // The run's parameters from the caller's options (null: none given).
  static void _ParseOptions(CCorpus& corpus, const tagCRPOPTIMIZEOPTIONSA* options,
                            OptimizeParam& params);
  // Reports "tag: ddd-ddd-ddd" (the count in three groups) at `percentage`
  // to the run's callback: every 100 %, anything else at most once per 500
  // ms. A zero answer: code 1, message 4195.
  static void _Status(const char* tag, int percentage, OptimizeParam& params, unsigned count);
  // The percentage of `fraction` of copy stage `stage` on progress row
  // `row` (rows and stages outside the table are clamped into it).
  static int _GetPercentDone(int row, int stage, double fraction);
  // Clamps `value` into low..high.
  static void CheckRange(int& value, int low, int high);

  // --- The text-compression table (compressiontable.cc).

  // Builds a new 2048-byte text-compression table from the source's text
  // terms (and, in rebuild mode 2, from the frequent non-letter byte runs of
  // its record texts) and stores it as the destination's yellow stream 1,
  // a blob of the "Compression" partition in its base transaction.
  static void _CreateCompressionTable(CCorpus& source, CCorpus& destination,
                                      OptimizeParam& params);
  // Writes the corpus's table, exactly 2048 bytes, to a new file at `path`.
  // No table: code 5, message 8211 (and no file); a table shorter than 2048
  // bytes: code 1, message 8211; the file cannot be made: code 1 with the
  // system error, message 110; a short write: code 1, message 121.
  static void _ExportCompressionFile(CCorpus& corpus, const char* path);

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
  char m_userName[28] = {};
  uint16_t m_fWriteable = 0;
  uint16_t m_fAccessFixed = 0;
  uint16_t m_fNeedsIndex = 0;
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
  // Range sets handed out through GetRangeSet, with their level ids.
  struct RangeSetOut {
    CRangeSet* set;
    tagCRPID level;
  };
  std::vector<RangeSetOut> m_rangeSetsOut;
  CCorpus* m_pOldMaster = nullptr;
  tagCRPID m_textId{};
  uint16_t m_fReconcileNeeded = 0;
  uint16_t m_numLevels = 0;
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

  // Members of levels, the level cache and the security set.
  uint16_t m_levelChangeCount = 0;
  uint16_t m_levelRefreshCount = 0xffff;  // the change count at the last refresh
  uint16_t m_levelLastFound = 0;          // table index of the last depth found
  tagCRPID m_levelIds[kMaxLevels] = {};   // by depth - 1; m_numLevels valid
  std::vector<unsigned char> m_textSeed;
  std::vector<unsigned char> m_textCompSeed;
  bool LevelCacheStale() const { return m_levelChangeCount != m_levelRefreshCount; }

  // Members of fields and group items.

  // Members of records.
  // Before the changes of a shared writer merge into the file (read at its
  // newest commit): a depth they noted that is below the file's gives way
  // to the file's, so that the merge never lowers it.
  void KeepDeepestTumbler();

  // Members of the index update.

  // The weighted progress of the running update (its caller's procedure and
  // data, weights and the highest percent reported).
  tagMULTICOMPLETION m_indexProgress = {};
  // Reports `percent` of the current step; returns the caller's answer.
  int IndexProgress(unsigned percent, const char* text);
  // Reports and raises code 1, message 4195 at `place` when the caller
  // answers 0.
  void IndexProgressOrStop(unsigned percent, const char* text, uint16_t place);
  // Closes the current step and makes the next one, of `weight`, current.
  void IndexNextStep(uint16_t weight);
  // Whether the index work the main transaction holds (records closed and
  // taken out of the index there, and their old texts) is still to be taken
  // up by an update in changes kept apart from it.
  bool MainQueuesWaiting() const;
  // Copies that work into the changes transaction, for the update there.
  void TakeUpMainQueues();
  // Clears that work in the main transaction once an update took it up;
  // the commit of the changes does it.
  void ClearMainQueues();

  // Members of reconciling.
  uint32_t m_masterVersion = 0;
  // The item pass: each kind that takes part, walked in the main
  // transaction's own first tree.
  void ReconcileItems(void* handle);
  void ReconcileKind(void* handle, uint16_t kind, class CCorpusItems* parentItems);
  // Rewrites "psd" in the changes transaction with the parent's version,
  // path and title.
  void UpdateShadowRecord();

  // Members of reconcile modules.
  // One step of the module search for the locale code `code`; true when the
  // three entry points are bound.
  bool BindReconcileModule(const char* code);
  CSharedLibrary m_reconcileModule;
  PFN_SrvRec_ReconcileInit m_pfnReconcileInit = nullptr;
  PFN_SrvRec_ReconcileText m_pfnReconcileText = nullptr;
  PFN_SrvRec_ReconcileTerminate m_pfnReconcileTerminate = nullptr;

  // Members of optimizing.
  // The copy stages after the registry, source to destination, in the
  // order the run takes them (corpusoptimize.cc).
  static void _CopyYellowStreams(CCorpus& source, CCorpus& destination, OptimizeParam& params);
  static void _CopyRecord(CCorpus& source, CCorpus& destination, OptimizeParam& params);
  static void _CopyLevel(CCorpus& source, CCorpus& destination, OptimizeParam& params);
  static void _CopyHeading(CCorpus& source, CCorpus& destination, OptimizeParam& params);
  static void _CopyField(CCorpus& source, CCorpus& destination, OptimizeParam& params);
  static void _CopyResource(CCorpus& source, CCorpus& destination, OptimizeParam& params);
  static void _CopyTextTerm(CCorpus& source, CCorpus& destination, OptimizeParam& params);
  static void _CopyLongTerm(CCorpus& source, CCorpus& destination, OptimizeParam& params);
  static void _CopyDoubleTerm(CCorpus& source, CCorpus& destination, OptimizeParam& params);
  static void _CopyUserTerm(CCorpus& source, CCorpus& destination, OptimizeParam& params);
  static void _CopyContainer(CCorpus& source, CCorpus& destination, OptimizeParam& params);
  // One record text into the destination: recompressed when the run says
  // so, else copied as stored; the new handle through `out`.
  static void _CopyRecordText(CCorpus& source, CCorpus& destination, OptimizeParam& params,
                              const CBRecord& record, VHANDLE* out);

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
