// CBinder: a caller's view over an open corpus: one query, the record sets
// the query produced, and the pages that list records through page
// descriptions. The binder keeps its result sets and its pages' sets
// current while records are added, removed and moved, and tells the caller
// through its page callback which pages changed.
//
// CBinderSet: a record set shared by reference between the binder's result
// slots and its pages' slots (include, view, partition, tagged and locked
// sets each hold one reference).
//
// Binders live on the corpus heap and stand in the corpus's binder list; the
// corpus deletes those still listed when it closes. Everything a binder does
// with sets runs in the corpus's scratch transaction.
#pragma once

#include <cstdint>
#include <vector>

#include "absrv4sb.h"
#include "server4/service/corpus.h"
#include "server4/service/handles.h"
#include "server4/storage/values/crpid.h"
#include "shared/cstring.h"
#include "shared/heap.h"
#include "shared/lists.h"

class CBasicSet;
class CHitMap;
class CPage;
struct CPageTocTagging;
class CProcessQuery;
class CQueryTree;
class CRangeSet;
class CSIFBuffer;
class CSmartSet;
class CTumbler;
class Set;

class CBinderSet : public CHeapObject, public CBNode {
 public:
  // Takes `set`; deletes it at the end only while it owns it.
  CBinderSet(CBasicSet* set, int16_t ownsSet) : m_pSet(set), m_bOwnsSet(ownsSet ? 1 : 0) {}
  ~CBinderSet();
  CBinderSet(const CBinderSet&) = delete;
  CBinderSet& operator=(const CBinderSet&) = delete;

  CBasicSet* GetSet() const { return m_pSet; }
  uint16_t GetRefCount() const { return m_nRefCount; }
  int16_t OwnsSet() const { return m_bOwnsSet; }
  void SetOwnsSet(int16_t owns) { m_bOwnsSet = owns ? 1 : 0; }

  // The set's own operations.
  uint32_t GetCount();
  uint32_t GetCount(const CTumbler* first, const CTumbler* last);
  int16_t ReadAt(uint32_t ordinal, CTumbler* out);
  int FindTumbler(const CTumbler* t, uint32_t* ordinal);
  int FindExactTumbler(const CTumbler* t, uint32_t* ordinal);
  CBasicSet* GetOrderedSet();
  CHitMap* CreateHitMap(CCorpus* corpus, uint32_t ordinal, TDList<CSIFBuffer>* text,
                        CQueryTree* tree);
  // Whether the record is a member (FindTumbler finds it exactly).
  bool IsMember(const CTumbler& t);

  // The set changed in place through the corpus's set operations, so that
  // every slot sharing this binder set sees the change. A set the binder
  // set does not own is copied first and the copy changed: the owner's set
  // is never touched.
  void AddRecord(CCorpus* corpus, const CTumbler& t, int16_t sameLevel);
  void RemoveRecord(CCorpus* corpus, const CTumbler& t);
  void AddSet(CCorpus* corpus, CBasicSet* source);
  void AddSet(CCorpus* corpus, CBasicSet* source, uint32_t first, uint32_t count);
  void RemoveSet(CCorpus* corpus, CBasicSet* source, uint32_t first, uint32_t count);

 private:
  friend class CBinder;
  // Makes the set the binder set's own (a copy when it was not).
  void Own(CCorpus* corpus);
  // A set the corpus operations returned in place of the old one.
  void Replace(CBasicSet* set);

  CBasicSet* m_pSet;
  uint16_t m_nRefCount = 1;
  int16_t m_bOwnsSet;
};

class CBinder : public CCorpusBinder {
 public:
  // A binder over the corpus of `context` with no query, sets or pages yet.
  CBinder(CorpusHandle* context, SRV_PAGEPROC callback, intptr_t clientData);
  // Deletes every page, drops the result sets, gives back the reconcile
  // sets, deletes the tree, the tagged ranges and the query text.
  ~CBinder() override;
  CBinder(const CBinder&) = delete;
  CBinder& operator=(const CBinder&) = delete;

  // --- What the binder is over.
  CorpusHandle* GetContextHandle() const { return m_pContextHandle; }
  CCorpus* GetCorpus() const { return m_pCorpus; }
  SRV_PAGEPROC GetPageProc() const { return m_pfnPageProc; }
  intptr_t GetClientData() const { return m_clientData; }
  // Calls the page callback, when there is one, with (client data, page,
  // code, position, count), under the running-query mark so that the
  // callback cannot change what the binder is walking.
  void Notify(CPage* page, uint32_t code, uint32_t position, uint32_t count) const;

  // --- The installed query.
  CQueryTree* GetQueryTree() const { return m_pQueryTree; }
  // The installed tree's partition id (all zero without a tree).
  const tagCRPID* GetPartitionID() const;
  const char* GetQueryText() const { return m_queryText; }
  int16_t GetSelected() const { return static_cast<int16_t>(m_bSelected); }
  void SetSelected(int selected) { m_bSelected = selected ? 1 : 0; }
  uint32_t GetRevision() const { return m_revision; }
  void SetRevision(uint32_t revision) { m_revision = revision; }
  CBinderSet* GetHitSet() const { return m_pHitSet; }
  CBinderSet* GetPartitionHitSet() const { return m_pPartitionHitSet; }
  // The driver running a query for the binder, or null.
  CProcessQuery* GetRunningQuery() const { return m_pRunningQuery; }
  void SetRunningQuery(CProcessQuery* driver) { m_pRunningQuery = driver; }

  // Parses and evaluates `text` at once, without callback, and installs the
  // result. A text that does not parse raises code 1 with the parser's text,
  // except on a refresh, where the query simply has no hits.
  void SetNewQuery(const char* text, int refresh);
  // Installs an evaluated query: the text is logged, every page's new sets
  // are built aside and only then committed, so that a failed build leaves
  // every page as it was (and the caller still owns the sets and the tree).
  // On success the binder owns the sets and the tree.
  void SetQueryChange(const char* text, CBasicSet* hitSet, CBasicSet* partitionHitSet,
                      CQueryTree* tree, int rebuildAll);
  // Runs the installed query again (a query that no longer parses gives no
  // hits).
  void Refresh() override;
  // The records a query runs over (the caller's): with `selected` and
  // table-of-contents tagged ranges, the effective universe inside them;
  // otherwise a copy of the corpus's security set, or null when the corpus
  // has none (the query then runs over every record).
  CSmartSet* GetUniverse(int selected);

  // --- Binder sets.
  // A new binder set over `set` with one reference (null for a null set).
  CBinderSet* AddNewSet(CBasicSet* set, int16_t ownsSet);
  // One more reference to `set`.
  CBinderSet* CopySet(CBinderSet* set);
  // Drops the reference the slot holds (nothing for an empty slot); the
  // last reference deletes the binder set. The slot ends empty.
  void DestroySet(CBinderSet** slot);
  // An owning binder set over the corpus's effective universe.
  CBinderSet* CreateFullSet();
  // An owning binder set over a new empty set.
  CBinderSet* CreateEmptySet();
  TDList<CBinderSet>& GetSetList() { return m_sets; }

  // --- Pages.
  void AddPage(CPage* page);
  void RemovePage(CPage* page);
  TDList<CPage>& GetPageList() { return m_pages; }
  // Whether `page` is one of the binder's pages.
  bool HasPage(const CPage* page) const;
  // Drops the locked set of every page (after a commit, the locks are gone).
  void DropLockedSets() override;
  // Every page drops its cached heading iterator.
  void DropHeadingIterators() override;

  // --- Table-of-contents tagged ranges (null when nothing is tagged). The
  // binder owns what it is given.
  CRangeSet* GetTocTaggedRanges() const { return m_pTocTaggedRanges; }
  void SetTocTaggedRanges(CRangeSet* ranges);
  // Installs `ranges` and hands the old ones to the caller (not deleted).
  CRangeSet* SwapTocTaggedRanges(CRangeSet* ranges);

  // --- Reconcile sets, fetched on first use.
  void BuildReconcileSets();
  void FreeReconcileSets() override;
  Set* GetReconciledSet() const { return m_pReconciledSet; }
  Set* GetReconcileNeededSet() const { return m_pReconcileNeededSet; }

  // --- Record notifications, sent by the record entry points for every
  // binder of the corpus. `page` is the page the caller acted through (or
  // null); level ids are zero for a record without level.
  //
  // A notice comes in two steps around the record work it tells of. The
  // Prepare* calls run before the work stands: they find what each set of
  // the binder and its pages must become (the heading ranges a removal or a
  // new level untags are read while the heading still stands, the range of
  // a heading a close makes once the close is written), build the new
  // sets aside and queue the page callback's notices; nothing the binder
  // shows changes. Once the work stands, CommitRecordNotice installs every
  // prepared set and sends the queued notices; when the work fails,
  // DropRecordNotice forgets them and the binder is exactly as it was.
  // Several Prepare* calls may make up one notice (an update is prepared as
  // PreUpdateRecord then PostUpdateRecord); each sees the sets as the ones
  // before it left them. A failing Prepare* call passes its error on and
  // the caller drops the notice.
  void PrepareAddRecord(CPage* page, const CTumbler& t, const tagCRPID& level) override;
  void PrepareRemoveRecord(CPage* page, const CTumbler& t, const tagCRPID& level) override;
  void PreparePreUpdateRecord(CPage* page, const CTumbler& t, const tagCRPID& oldLevel,
                              const tagCRPID& newLevel) override;
  void PreparePostUpdateRecord(CPage* page, const CTumbler& t, const tagCRPID& oldLevel,
                               const tagCRPID& newLevel) override;
  void CommitRecordNotice() override;
  void DropRecordNotice() override;
  // Whether a notice is prepared and neither committed nor dropped.
  bool HasRecordNotice() const { return m_bNoticePrepared != 0; }

  // The same notices prepared and committed at once (a failure leaves the
  // binder as it was). After a new record was stored:
  void AddRecord(CPage* page, const CTumbler& t, const tagCRPID& level);
  // Before a record is deleted.
  void RemoveRecord(CPage* page, const CTumbler& t, const tagCRPID& level);
  // Before and after a changed record is written.
  void PreUpdateRecord(CPage* page, const CTumbler& t, const tagCRPID& oldLevel,
                       const tagCRPID& newLevel);
  void PostUpdateRecord(CPage* page, const CTumbler& t, const tagCRPID& oldLevel,
                        const tagCRPID& newLevel);

 private:
  // Depth of a level id (0 for the zero id).
  uint16_t DepthOf(const tagCRPID& level);
  // Depth of the installed tree's partition level, 0 without a partition.
  uint16_t PartitionDepth();

  CorpusHandle* m_pContextHandle;
  CCorpus* m_pCorpus;
  TDList<CPage> m_pages;
  TDList<CBinderSet> m_sets;
  SRV_PAGEPROC m_pfnPageProc;
  intptr_t m_clientData;
  CProcessQuery* m_pRunningQuery = nullptr;
  CQueryTree* m_pQueryTree = nullptr;
  uint16_t m_bSelected = 0;
  CBinderSet* m_pHitSet = nullptr;
  CBinderSet* m_pPartitionHitSet = nullptr;
  CRangeSet* m_pTocTaggedRanges = nullptr;
  Set* m_pReconciledSet = nullptr;
  Set* m_pReconcileNeededSet = nullptr;
  CString m_queryText;
  uint32_t m_revision = 0;

  // --- The prepared record notice.
  // What a slot shows while a notice is prepared: the set that replaces
  // its pending set, else its committed one (null for an empty slot).
  CBinderSet* Current(CBinderSet* committed, CBinderSet* pending) const;
  // The set a prepared change made of `set` (itself when none did).
  CBinderSet* Resolve(CBinderSet* set) const;
  // The set `set` shows with the record put in or taken out, built aside;
  // every slot that shares `set` follows once the notice is laid out.
  void PrepareWith(CBinderSet* set, const CTumbler& t, int16_t sameLevel);
  void PrepareWithout(CBinderSet* set, const CTumbler& t);
  void Replaced(CBinderSet* from, CBasicSet* made);
  // Every slot of the binder and its pages takes, as its pending set,
  // what the prepared changes made of the set it shows.
  void LayOutNotice();
  // The table-of-contents range of the heading at `t` untagged, prepared
  // through the first page other than the acting one (none: nothing),
  // with code 3 queued for each such page that the untagging changes.
  void PrepareTocUntag(CPage* acting, const CTumbler& t);
  void QueueNotice(CPage* page, uint32_t code, uint32_t position, uint32_t count);
  void BeginNotice();
  // Gives back the references the prepared changes hold.
  void ReleaseReplacements();

  struct Replacement {
    CBinderSet* from;
    CBinderSet* to;
  };
  struct QueuedNotice {
    CPage* page;
    uint32_t code, position, count;
  };
  uint16_t m_bNoticePrepared = 0;
  uint16_t m_bNoticeLevels = 0;  // headings change: the pages' iterators go
  CBinderSet* m_pPendingHitSet = nullptr;
  CBinderSet* m_pPendingPartitionHitSet = nullptr;
  std::vector<Replacement> m_replacements;
  std::vector<QueuedNotice> m_queuedNotices;
  CPageTocTagging* m_pTocTagging = nullptr;
};

// A binder handle handed to a caller is the binder itself; a live one is
// registered as HandleKind::kBinder.
inline CBinder* BinderOf(SRVBINDER* handle) { return reinterpret_cast<CBinder*>(handle); }
inline SRVBINDER* HandleOf(CBinder* binder) { return reinterpret_cast<SRVBINDER*>(binder); }
