// Binders of the version-3 server: one query over an open corpus and the
// pages through which a caller looks at the corpus under it.
//
// The engine keeps every record set; the service holds the engine's set
// handles in reference-counted CBinderSets, so that a page's view, its
// include groups and the binder's hit set may share one engine set, which
// goes when the last reference goes. A binder rebuilds its pages' sets
// whenever the query changes: each page builds into pending sets first and
// commits them only when all were built, so a failure leaves the current
// sets in place.
//
//   CBinder* binder = new CBinder(corpus, pageCallback, clientData);
//   binder->SetNewQuery("cat & hat");      // evaluates at once
//   CPage* page = new CPage;
//   page->Construct(binder, "[include: [hitrecords][fulltext]]");
//   ...
//   delete binder;                         // its pages and sets with it
#pragma once

#include <cstdint>
#include <vector>

#include "absrv3sb.h"
#include "server3/engine/engine.h"
#include "server3/service/recordid.h"
#include "shared/heap.h"
#include "shared/lists.h"

namespace v3 {

class CCorpus;
class CBinder;
class CPage;
class CAsyncQuery;
struct tagQUERYNODE;
struct tagHITNODE;

// An engine set handle and its references. Engine failures raise the
// engine's code with its last-error text.
class CBinderSet : public CBNode, public CHeapObject {
 public:
  explicit CBinderSet(void* handle) : m_handle(handle) {}
  CBinderSet(const CBinderSet&) = delete;
  CBinderSet& operator=(const CBinderSet&) = delete;

  void* Handle() const { return m_handle; }
  uint16_t References() const { return m_references; }
  // Records in the set.
  uint32_t GetRecordCount();
  // The record at a 0-based position.
  void ReadAt(uint32_t position, aeRecordID* record);
  // 0 when the record stands at *position; otherwise non-zero (negative: it
  // would stand after *position, positive: before it).
  int FindTumbler(const aeRecordID& record, uint32_t* position);

 private:
  friend class CBinder;
  void* m_handle;
  uint16_t m_references = 1;
};

class CBinder : public CBNode, public CHeapObject {
 public:
  CBinder(CCorpus* corpus, SRV3_PAGEPROC callback, intptr_t clientData);
  // Destroys the pages, then every set still held (each engine set once),
  // the query stack, the hit list and the text.
  ~CBinder();
  CBinder(const CBinder&) = delete;
  CBinder& operator=(const CBinder&) = delete;

  // Translates and evaluates a query at once, without a callback, and
  // installs its result.
  void SetNewQuery(const char* text);
  // Installs an evaluated query: takes over the result set handle (null:
  // none), the stack and the heap copy of the text the stack was built from
  // (its nodes point into it), rebuilds the pages that depend on it. On a
  // failure all three are given back.
  void SetQueryChange(const ::tagCRPID& partition, char* text, void* result, tagQUERYNODE* stack,
                      bool corpusChanged);

  // New binder sets: over an engine handle (one reference), every record
  // of the corpus, no record.
  CBinderSet* AddNewSet(void* handle);
  CBinderSet* CreateFullSet();
  CBinderSet* CreateEmptySet();
  // Another reference; null stays null.
  CBinderSet* CopySet(CBinderSet* set);
  // Drops a reference (null is ignored); the last destroys the engine set.
  void DestroySet(CBinderSet* set);

  // A page callback to make once the entry point's work is done (see
  // DeliverPageNotices).
  void Notify(CPage* page, int32_t code);

  void AddPage(CPage* page);
  // Whether the page was in the list (and is no longer).
  bool RemovePage(CPage* page);

  CCorpus* Corpus() const { return m_corpus; }
  HNDLCORPUS* Connection() const;
  CBinderSet* HitSet() const { return m_hitSet; }
  CBinderSet* PartitionSet() const { return m_partitionSet; }
  tagQUERYNODE* Stack() const { return m_stack; }
  tagHITNODE* HitList() const { return m_hitList; }
  const ::tagCRPID& Partition() const { return m_partition; }
  // The level that partitions the query: the partition id's first part.
  uint32_t PartitionLevel() const { return m_partition.part[0]; }
  uint32_t Revision() const { return m_revision; }
  void SetRevision(uint32_t revision) { m_revision = revision; }
  SRV3_PAGEPROC PageCallback() const { return m_callback; }
  intptr_t ClientData() const { return m_clientData; }
  CAsyncQuery*& RunningQuery() { return m_running; }
  TDList<CPage>& Pages() { return m_pages; }
  // The binder sets held, each over an engine set of its own.
  const TDList<CBinderSet>& Sets() const { return m_sets; }

 private:
  CCorpus* m_corpus;
  TDList<CPage> m_pages;
  TDList<CBinderSet> m_sets;
  tagQUERYNODE* m_stack = nullptr;
  tagHITNODE* m_hitList = nullptr;
  CBinderSet* m_hitSet = nullptr;
  CBinderSet* m_partitionSet = nullptr;
  CAsyncQuery* m_running = nullptr;
  ::tagCRPID m_partition{};
  SRV3_PAGEPROC m_callback;
  intptr_t m_clientData;
  char* m_text = nullptr;
  uint32_t m_revision = 0;

  struct Notice {
    CPage* page;
    int32_t code;
  };
  std::vector<Notice> m_notices;
  friend void DeliverPageNotices(CBinder* binder);
  friend void DropPageNotices(CBinder* binder);
};

// Makes the page callbacks a binder's work gathered, in order, after the
// work is done: a callback may then remove pages or destroy the binder,
// and the notices of what is gone are dropped. DropPageNotices forgets
// them (the work failed).
void DeliverPageNotices(CBinder* binder);
void DropPageNotices(CBinder* binder);

// Live handles of binders and pages; anything else raises code 1 (message
// 4193).
CBinder* LiveBinder(HSRV3BINDER handle);
CPage* LivePage(HSRV3PAGE handle);
bool IsLiveBinder(const void* handle);
bool IsLivePage(const void* handle);
void AddLiveBinder(CBinder* binder);
void RemoveLiveBinder(CBinder* binder);
void AddLivePage(CPage* page);
void RemoveLivePage(CPage* page);

// Whether a partition id is all zero.
bool IsZeroPartition(const ::tagCRPID& partition);

}  // namespace v3
