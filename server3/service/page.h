// Pages of a binder: an ordered list of records (the view) defined by a
// page description (pagedesc.h). The view is the union of the page's
// include groups, each of which draws records from the whole corpus, the
// tagged records, the query's hits, their parts or a table of contents;
// each group lists what SRV_READPAGERECORDS delivers for its records.
#pragma once

#include <cstdint>

#include "absrv3sb.h"
#include "server3/service/binder.h"
#include "shared/heap.h"
#include "shared/lists.h"

namespace v3 {

// Source flags of an include group.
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
};

// Selection kinds: what is delivered for a record of the group.
enum : uint16_t {
  kSelectHitCount = 0x0002,
  kSelectBranchInfo = 0x0004,
  kSelectTag = 0x0008,
  kSelectIsReconcileNeeded = 0x0010,
  kSelectIsReconciled = 0x0020,
  kSelectHeading = 0x0040,
  kSelectFullHeading = 0x0080,
  kSelectFullText = 0x0100,
  kSelectField = 0x0200,
  kSelectExcerpt = 0x0400,
};

struct CSelect : CBNode, CHeapObject {
  uint16_t kind = 0;
  uint32_t parameter = 0;
};

// One include group: its current and pending sets and what it selects.
struct CIncludeSet {
  static constexpr unsigned kMaxEmptyBranches = 50;

  CBinderSet* current = nullptr;
  CBinderSet* pending = nullptr;
  uint16_t flags = 0;
  uint16_t depth = 0;      // of a table of contents
  uint16_t highlight = 0;  // the group highlights hits
  uint16_t excerpts = 0;   // the group gives excerpts
  TDList<CSelect> selections;
  // Headings known to have no children in this group, oldest first.
  ::tagCRPID emptyBranches[kMaxEmptyBranches] = {};
  uint16_t emptyCount = 0;

  CBinderSet* Latest() const { return pending ? pending : current; }
  void AddEmptyBranch(const ::tagCRPID& heading);
  bool IsEmptyBranch(const ::tagCRPID& heading) const;
};

class CPage : public CBNode, public CHeapObject {
 public:
  CPage() = default;
  // Drops the tagged set, then frees the page.
  ~CPage();
  CPage(const CPage&) = delete;
  CPage& operator=(const CPage&) = delete;

  // Parses the description (null or empty: the default one) into include
  // groups, joins the binder's pages and builds and commits the sets. A
  // description that does not parse raises code 1 with its message.
  void Construct(CBinder* binder, const char* description);
  // Leaves the binder's pages, releases every set, the groups and the
  // description; the page may be constructed again.
  void Free();
  // After a failed construction: the page stays its binder's (outside the
  // binder's list) so that removing it still drops its tagged set.
  void Keep(CBinder* binder) { m_binder = binder; }

  // Builds the include, view and partition sets into the pending slots.
  void BuildSets(CBinderSet* hits, CBinderSet* partitions, tagQUERYNODE* stack,
                 const ::tagCRPID& partition);
  void BuildIncludeSets(CBinderSet* hits, CBinderSet* partitions, const ::tagCRPID& partition);
  void BuildViewSet();
  void BuildPartitionSet(const ::tagCRPID& partition);
  void CommitSets();
  void CommitViewSet();
  void CommitPartitionSet();
  void RollbackSets();
  void DestroySets();

  // Writes one record's stream.
  void ReadRecord(uint32_t position, SRV3_RECORDPROC callback, intptr_t clientData, int* stop);

  // The description parser's report of one operator (pass 0 counts the
  // groups, pass 1 fills them).
  void Apply(int code, uint32_t parameter);

  CBinder* Binder() const { return m_binder; }
  const char* Description() const { return m_description; }
  CBinderSet* View() const { return m_view; }
  CBinderSet* PagePartitions() const { return m_partitions; }
  CBinderSet*& Tagged() { return m_tagged; }
  CIncludeSet* Groups() const { return m_groups; }
  uint16_t GroupCount() const { return m_groupCount; }
  bool UsesHits() const { return m_usesHits; }
  bool Reports() const { return m_reports; }
  bool AsksPartitions() const { return m_asksPartitions; }
  bool InBinder() const { return m_inBinder; }

  // The view's record at a position; out of range (code 2, message 1007)
  // without a view or past its end.
  void ViewRecord(uint32_t position, aeRecordID* record, uint16_t place);

 private:
  friend class CBinder;
  void FreeGroups();
  void NotifyViewChanged();

  uint16_t m_pass = 0;
  CBinder* m_binder = nullptr;
  char* m_description = nullptr;
  bool m_usesHits = false;
  bool m_reports = false;
  bool m_asksPartitions = false;
  bool m_wholeCorpus = false;
  bool m_quiet = true;
  bool m_inBinder = false;
  CBinderSet* m_view = nullptr;
  CBinderSet* m_pendingView = nullptr;
  CBinderSet* m_partitions = nullptr;
  CBinderSet* m_pendingPartitions = nullptr;
  bool m_partitionsBuilt = false;  // the pending partition set (maybe none) waits
  CIncludeSet* m_groups = nullptr;
  uint16_t m_groupCount = 0;
  uint16_t m_groupsSeen = 0;
  CBinderSet* m_tagged = nullptr;
};

}  // namespace v3
