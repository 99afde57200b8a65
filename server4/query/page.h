// Pages: the record lists of a binder. A page description (pageparser.h)
// names include entries; each include selects a set of records (all of
// them, the tagged ones, the query's hits, table-of-contents levels,
// reconcile states ...) and the page lists the union of them, its view set.
// A page also keeps the records a caller tagged or locked through it and,
// when asked, a partition set.
//
// Every rebuild is prepared aside: Build* fills the pending sets, and then
// Commit* installs them or Rollback* drops them, so that a failed build
// leaves the committed sets as they were. The sets are binder sets
// (binder.h): shared by reference, dropped through the binder.
#pragma once

#include <cstdint>
#include <vector>

#include "arbor_types.h"
#include "server4/storage/values/tumbler.h"
#include "shared/heap.h"
#include "shared/lists.h"

class CBasicSet;
class CBHeading;
class CBinder;
class CBinderSet;
class CCorpus;
class CPage;
class CParserToolBase;
class CRangeSet;
struct PARAMINFO;
struct tagSRVCOUNTS;
struct tagSRVLOCATION;
template <class T>
class TCorpusItemIterator;
using PAGERECORDPROC = uint16_t (*)(intptr_t data, const tagCRPID* record, const void* bytes,
                                    uint32_t count);

// What a select delivers when a record is read from the page (its kind).
enum : uint16_t {
  kSelectRelevanceWeight = 0x0001,
  kSelectHitCount = 0x0002,
  kSelectBranchInfo = 0x0004,
  kSelectTag = 0x0008,
  kSelectIsReconcileNeeded = 0x0010,
  kSelectIsReconciled = 0x0020,
  kSelectFullHeading = 0x0040,
  kSelectHeading = 0x0080,
  kSelectFullText = 0x0100,
  kSelectField = 0x0200,
  kSelectKwic = 0x0400,
  kSelectTocTag = 0x0800,
};

// Which records an include entry selects (its flags, or-ed together).
enum : uint16_t {
  kIncludeUniverse = 0x0001,
  kIncludeTagged = 0x0002,
  kIncludeNotTagged = 0x0004,
  kIncludeHitRecords = 0x0008,
  kIncludeHitParts = 0x0010,
  kIncludeHitPartHeadings = 0x0020,
  kIncludeHitToc = 0x0040,
  kIncludeToc = 0x0080,
  kIncludeReconcileNeeded = 0x0100,
  kIncludeReconciled = 0x0200,
  kIncludeTocTagged = 0x0400,
};

// One delivery of an include: its kind and parameter (the 16-byte field id
// of a field select; the excerpt count of a keyword-in-context select in
// its first four bytes, little-endian).
class CSelect : public CHeapObject, public CBNode {
 public:
  CSelect() = default;

  // The excerpt count of a keyword-in-context select.
  uint32_t GetCount() const;
  void SetCount(uint32_t count);
  // The field id of a field select.
  tagCRPID GetFieldID() const;

  uint16_t m_kind = 0;
  alignas(4) uint8_t m_parameter[16] = {};
};

// One include entry of a page.
class CIncludeSet : public CHeapObject {
 public:
  CIncludeSet() = default;
  // Deletes the selects; the sets are the page's to drop (DestroySets).
  ~CIncludeSet();
  CIncludeSet(const CIncludeSet&) = delete;
  CIncludeSet& operator=(const CIncludeSet&) = delete;

  // The pending set when there is one, else the committed set.
  CBinderSet* GetCurrentSet() const { return m_pPendingSet ? m_pPendingSet : m_pSet; }
  // A new select on the heap at the tail of the list.
  CSelect* AddSelect(tagHEAP* heap);

  CBinderSet* m_pSet = nullptr;         // committed
  CBinderSet* m_pPendingSet = nullptr;  // built, not yet committed
  uint16_t m_flags = 0;
  uint16_t m_depth = 0;  // table-of-contents depth of toc and hittoc
  uint16_t m_fHighlight = 0;
  uint16_t m_fKeywordInContext = 0;
  uint16_t m_selectCount = 0;
  TDList<CSelect> m_selects;
};

// The description parser reports each keyword here (the page is `data`);
// it acts on begin messages only.
uint16_t PageMessageFunc(uintptr_t data, CParserToolBase* parser, int code, int phase,
                         const char* input, unsigned start, unsigned length, unsigned count,
                         PARAMINFO* params);

// A table-of-contents tagging built aside (CPage::PrepareTocTagging): the
// binder's new ranges and the pages rebuilt over them, held until the
// tagging is installed or dropped.
struct CPageTocTagging {
  CPageTocTagging() = default;
  CPageTocTagging(const CPageTocTagging&) = delete;
  CPageTocTagging& operator=(const CPageTocTagging&) = delete;
  ~CPageTocTagging();

  // Whether pages showing `view` must be read again beyond the heading
  // (the change result of CPage::UpdateTocTaggedSet for a page with that
  // view). A record `leaving` the view is not counted.
  bool ChangesFor(CBinderSet* view, const CTumbler* leaving) const;
  // Whether the tagging rebuilds `page`.
  bool Rebuilds(const CPage* page) const;

  struct Built {
    CPage* page;
    bool pure;   // its only toc-tagged includes are exactly [toctagged]
    bool quiet;  // a first build: no notice
    uint32_t n, p;
  };
  CRangeSet* ranges = nullptr;  // the new ranges, the tagging's until installed
  int tag = 0;
  CTumbler first;
  CTumbler end;
  bool changed = false;  // changed whatever a page's view holds
  std::vector<Built> built;
};

class CPage : public CHeapObject, public CBNode {
 public:
  // The description a null or empty text stands for.
  static const char s_szDefaultDescription[];
  // The removed position while no removal is announced.
  static constexpr uint32_t kNoPosition = 0xFFFFFFFFu;

  // All sets, counts and options cleared; first build pending.
  CPage();
  // Drops the tagged and locked sets, deletes the heading iterator, Free.
  ~CPage();
  CPage(const CPage&) = delete;
  CPage& operator=(const CPage&) = delete;

  // Parses the description (null or empty: the default), joins the binder's
  // page list and builds and commits its sets over the binder's current
  // results. A description that does not parse raises code 1 (messages
  // 7001-7010, 4141, 7050-7052, the error position as insert) and leaves
  // the page outside the binder.
  void Construct(CBinder* binder, const char* description);
  // Leaves the binder's page list, rolls back and destroys the sets,
  // deletes the include array and the description text, forgets the
  // binder. The tagged and locked sets stay.
  void Free();
  // A new description for a constructed page: parsed, built and committed
  // as Construct does (the page moves to the end of its binder's page list
  // and hears code 2). The old description, includes and sets are kept
  // aside until the new ones stand; a description that does not parse or
  // build leaves the page exactly as it was, and the error goes on.
  void ChangeDescription(const char* description);
  // Parses the description into the page's options and include entries
  // (both passes) without building sets; a description that does not parse
  // raises as Construct tells and leaves no include entries.
  void ParseDescription(const char* text);

  // --- Set building. The hit set, the partition hit set and the query's
  // partition id are the binder's (new or current) results.
  void BuildSets(CBinderSet* hits, CBinderSet* partitionHits, const tagCRPID* partition);
  void CommitSets();
  void RollbackSets();
  void DestroySets();

  void BuildIncludeSets(CBinderSet* hits, CBinderSet* partitionHits, const tagCRPID* partition);
  void BuildViewSets();
  void BuildPartitions(const tagCRPID* partition);
  void CommitIncludeSets();
  void CommitViewSets();
  void CommitPartitions();
  void RollbackIncludeSets();
  void RollbackViewSets();
  void RollbackPartitions();
  void DestroyIncludeSets();
  void DestroyViewSets();
  void DestroyPartitions();

  // The include lists `set` (taken) from now on and the view set is
  // rebuilt and committed (code 2). When the view cannot be rebuilt, the
  // include and the view keep the sets they had and `set` is deleted.
  void ChangeIncludeSet(CIncludeSet* include, CBasicSet* set);

  // --- Headings and table-of-contents tagging.
  // The level range of the first heading at or after the tumbler: true and
  // its end, or false when there is none.
  int GetHeadingRange(const CTumbler& tumbler, CTumbler& end);
  // The same, with the heading's parent (a null tumbler for a top
  // heading).
  int GetParentAndRange(const CTumbler& tumbler, CTumbler& parent, CTumbler& end);
  // Tags (or untags) the range of the heading at the tumbler in the
  // binder's table-of-contents ranges and brings the pages of the binder up
  // to date; true when pages must be read again beyond the heading itself.
  int UpdateTocTaggedSet(const CTumbler& tumbler, int tag);
  // The same in steps. Prepare finds the heading's range, builds the new
  // ranges and every page's new sets aside, using `hits` and
  // `partitionHits` as the binder's results; the binder keeps showing its
  // old ranges and the pages their sets. False when there is nothing to
  // change (the change result is then false). A failure leaves every page
  // without pending sets and passes on. Install puts the new ranges and the
  // built sets in place; Send then tells the rebuilt pages; Drop forgets
  // what was built.
  bool PrepareTocTagging(const CTumbler& tumbler, int tag, CBinderSet* hits,
                         CBinderSet* partitionHits, CPageTocTagging& out);
  static void InstallTocTagging(CBinder* binder, CPageTocTagging& tagging);
  static void SendTocTaggingNotices(const CPageTocTagging& tagging);
  static void DropTocTagging(CPageTocTagging& tagging);
  // The cached heading iterator, created on first use.
  TCorpusItemIterator<CBHeading>* GetHeadingIterator();
  // Drops the cached heading iterator (the heading structure may change).
  void DropHeadingIterator();

  // --- What the entry points read.
  // The eight counts after the leading word (left as it is).
  void FillCounts(tagSRVCOUNTS* counts);
  // Where the record at the view ordinal stands in the binder's hit set,
  // the partition set and the partition hit set; code 2, message 1007 for
  // an ordinal not below the view set's count.
  void FillLocation(uint32_t ordinal, tagSRVLOCATION* location);
  // The view ordinals of the level range of the record with that id: the
  // first and the count (both 0 when the range lies after the page).
  void GetPartitionRange(const tagCRPID* record, uint32_t* first, uint32_t* count);
  // The record at the view ordinal as a record stream to the callback, as
  // the page's includes select it (pagerecords.cc); returns the bytes
  // delivered. Code 2, message 1007 past the view set; code 5, message 4214
  // for a record that cannot be fetched.
  uint32_t ReadRecord(uint32_t ordinal, PAGERECORDPROC callback, intptr_t data);

  // --- State.
  CBinder* GetBinder() const { return m_pBinder; }
  CCorpus* GetCorpus() const;
  const char* GetDescription() const { return m_pszDescription; }
  int DependsOnHits() const { return m_fDependsOnHits; }
  int ShowsQueryResults() const { return m_fShowsQueryResults; }
  int HasPartition() const { return m_fPartition; }
  int IsFirstBuild() const { return m_fFirstBuild; }
  int SortsByRelevance() const { return m_fSortByRelevance; }
  int UniverseIncluded() const { return m_fUniverseIncluded; }

  CBinderSet* GetViewSet() const { return m_pViewSet; }
  CBinderSet* GetPartitionSet() const { return m_pPartitionSet; }
  CBinderSet* GetPendingViewSet() const { return m_pPendingViewSet; }
  CBinderSet* GetPendingPartitionSet() const { return m_pPendingPartitionSet; }
  // Slots for the binder's record notifications, which replace the sets.
  CBinderSet** ViewSetSlot() { return &m_pViewSet; }
  CBinderSet** PartitionSetSlot() { return &m_pPartitionSet; }
  CBinderSet** TaggedSetSlot() { return &m_pTaggedSet; }
  CBinderSet** LockedSetSlot() { return &m_pLockedSet; }
  CBinderSet* GetTaggedSet() const { return m_pTaggedSet; }
  CBinderSet* GetLockedSet() const { return m_pLockedSet; }
  // Drops the locked set (after a commit of the corpus).
  void DropLockedSet();

  // The pending slots a record notice of the binder fills (binder.h).
  CBinderSet** PendingViewSetSlot() { return &m_pPendingViewSet; }
  CBinderSet** PendingPartitionSetSlot() { return &m_pPendingPartitionSet; }
  CBinderSet** PendingTaggedSetSlot() { return &m_pPendingTaggedSet; }
  CBinderSet** PendingLockedSetSlot() { return &m_pPendingLockedSet; }
  // Every pending set of the page put in place, without a notice.
  void CommitNoticeSets();
  // Every pending set of the page dropped.
  void RollbackNoticeSets();

  uint16_t GetIncludeCount() const { return m_includeCount; }
  CIncludeSet* GetInclude(uint16_t i) const { return &m_pIncludes[i]; }
  CIncludeSet* GetIncludes() const { return m_pIncludes; }

  uint32_t GetRemovedPosition() const { return m_removedPosition; }
  void SetRemovedPosition(uint32_t position) { m_removedPosition = position; }

 private:
  friend uint16_t PageMessageFunc(uintptr_t, CParserToolBase*, int, int, const char*, unsigned,
                                  unsigned, unsigned, PARAMINFO*);
  void DeleteIncludes();
  // The pending view set replaces the committed one, without a notice.
  void InstallViewSet();
  // Drops a binder set slot through the binder.
  void Drop(CBinderSet** slot);
  // Sends the binder's page callback (when there is one).
  void Notify(uint32_t code, uint32_t position, uint32_t count);

  uint16_t m_fFilling = 0;
  CBinder* m_pBinder = nullptr;
  char* m_pszDescription = nullptr;
  uint16_t m_fDependsOnHits = 0;
  uint16_t m_fShowsQueryResults = 0;
  uint16_t m_fPartition = 0;
  uint16_t m_fFirstBuild = 1;
  uint16_t m_fSortByRelevance = 0;
  uint16_t m_fUniverseIncluded = 0;
  CBinderSet* m_pViewSet = nullptr;
  CBinderSet* m_pPartitionSet = nullptr;
  CBinderSet* m_pPendingViewSet = nullptr;
  CBinderSet* m_pPendingPartitionSet = nullptr;
  CIncludeSet* m_pIncludes = nullptr;
  uint16_t m_includeCount = 0;
  CBinderSet* m_pTaggedSet = nullptr;
  CBinderSet* m_pLockedSet = nullptr;
  CBinderSet* m_pPendingTaggedSet = nullptr;
  CBinderSet* m_pPendingLockedSet = nullptr;
  TCorpusItemIterator<CBHeading>* m_pHeadingIterator = nullptr;
  uint32_t m_removedPosition = kNoPosition;
};
