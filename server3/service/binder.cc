/*
 * Evaluates a binder's query and brings the binder's pages in line with it. SetNewQuery has the
 * engine build the result and hands it to SetQueryChange, which builds the new hit, partition and
 * page sets beside the current ones and swaps them in only after the last was built. Engine sets
 * are shared through counted references and listed in their binder. Two registers of live binders
 * and pages decide whether a handle may be used. Page callbacks are queued during the work and
 * made later by DeliverPageNotices, or forgotten by DropPageNotices.
 */
#include "server3/service/binder.h"

#include <cstring>
#include <new>
#include <set>
#include <vector>

#include "server3/service/corpus.h"
#include "server3/service/hitmap.h"
#include "server3/service/page.h"
#include "server3/service/pagerecords.h"
#include "server3/service/querydriver.h"
#include "server3/service/querystack.h"
#include "server3/service/serviceerrors.h"
#include "server3/service/session.h"
#include "server3/service/setstubs.h"
#include "shared/context.h"
#include "shared/exception.h"

namespace v3 {

namespace {

// A handle is the object's own address. It is looked up here before it is used as an object, so a
// handle that has gone is refused without being read through.
std::set<const CBinder*>* g_binders = nullptr;
std::set<const CPage*>* g_pages = nullptr;

void StartBinders(tagCONTEXT*) {
  g_binders = new (std::nothrow) std::set<const CBinder*>;
  g_pages = new (std::nothrow) std::set<const CPage*>;
  if (!g_binders || !g_pages) CException::Throw(1, false, kPlaceBinderMemory, kMsgOutOfMemory);
}
void EndBinders(tagCONTEXT*) {
  delete g_binders;
  delete g_pages;
  g_binders = nullptr;
  g_pages = nullptr;
}
TContextSwitch<CGlobalContext> s_binderSwitch ARBOR_CONTEXT_INIT(nullptr, StartBinders, EndBinders);

// A null text gives a copy that holds only the terminator. The heap is asked to return null on
// failure, so the error is raised here with the binder's own place.
char* CopyText(const char* text) {
  const size_t n = text ? std::strlen(text) : 0;
  char* copy = static_cast<char*>(HpAlloc(nullptr, n + 1, kHeapReturnNull));
  if (!copy) CException::Throw(1, false, kPlaceBinderMemory, kMsgOutOfMemory);
  if (n) std::memcpy(copy, text, n);
  copy[n] = 0;
  return copy;
}

}  // namespace

bool IsZeroPartition(const ::tagCRPID& partition) {
  return !partition.part[0] && !partition.part[1] && !partition.part[2] && !partition.part[3];
}

// ---------------------------------------------------------------------------
// CBinderSet

uint32_t CBinderSet::GetRecordCount() {
  uint32_t count = 0;
  Check(AESETORDER(m_handle, &count), kPlaceBinderSet);
  return count;
}

void CBinderSet::ReadAt(uint32_t position, aeRecordID* record) {
  uint8_t message[AE_TUMBLER_SIZE(kRecordLevels)] = {};
  Check(AESETRECORDIDGET(m_handle, position, message), kPlaceBinderSet);
  MessageBytesToTumbler(message, record);
}

// A record outside the set is no failure: the call returns and the sign of the result tells on
// which side it would stand. `position` may be null when only membership matters.
int CBinderSet::FindTumbler(const aeRecordID& record, uint32_t* position) {
  uint8_t message[AE_TUMBLER_SIZE(kRecordLevels)];
  TumblerToMessageBytes(record, message);
  uint32_t at = 0;
  int16_t locate = 0;
  Check(AESETRECORDNUMBERGET(m_handle, message, &at, &locate), kPlaceBinderSet);
  if (position) *position = at;
  return locate;
}

// ---------------------------------------------------------------------------
// CBinder

CBinder::CBinder(CCorpus* corpus, SRV3_PAGEPROC callback, intptr_t clientData)
    : m_corpus(corpus), m_callback(callback), m_clientData(clientData) {}

CBinder::~CBinder() {
  while (CPage* page = m_pages.PeekHead()) {
    RemoveLivePage(page);
    delete page;  // leaves the list
  }
  // Pages that failed to change are outside the list but still ours.
  if (g_pages) {
    // Gathered first, because RemoveLivePage erases from g_pages and would invalidate the iterator
    // of a loop over it.
    std::vector<CPage*> kept;
    for (const CPage* page : *g_pages) {
      if (page->Binder() == this) kept.push_back(const_cast<CPage*>(page));
    }
    for (CPage* page : kept) {
      RemoveLivePage(page);
      delete page;
    }
  }
  DestroySet(m_hitSet);
  DestroySet(m_partitionSet);
  m_hitSet = m_partitionSet = nullptr;
  // Whatever is still held goes once, however many references it had.
  while (CBinderSet* set = m_sets.GetHead()) {
    // The reference count is ignored here, as nothing that could hold a reference remains. No
    // Remove is called, so the loop relies on delete taking the set off the list.
    AESETDESTROY(set->m_handle);
    delete set;
  }
  if (m_stack) SrvMgr_DestroyQueryStack(m_stack);
  DestroyHitList(m_hitList);
  HpFree(m_text);
}

HNDLCORPUS* CBinder::Connection() const { return m_corpus->Connection(); }

// Takes over the handle at once: if no CBinderSet can be made, the engine set is destroyed here,
// and the caller must not destroy it again.
CBinderSet* CBinder::AddNewSet(void* handle) {
  auto* set = new CBinderSet(handle);
  if (!set) {
    AESETDESTROY(handle);
    CException::Throw(1, false, kPlaceBinderMemory, kMsgOutOfMemory);
  }
  m_sets.AddAtTail(set);
  return set;
}

// Every record of the corpus: the records of its record-text field.
CBinderSet* CBinder::CreateFullSet() {
  tagQUERYNODE node{};
  node.op = QN_FIELD;
  node.value = m_corpus->FieldId(0);
  node.count = 0xFFFFFFFFu;
  tagQUERYNODE* stack = &node;
  void* handle = nullptr;
  Check(AESETCREATE(Connection(), 0, &stack, nullptr, 0, 0, &handle), kPlaceBinderSet);
  return AddNewSet(handle);
}

CBinderSet* CBinder::CreateEmptySet() {
  tagQUERYNODE* none = nullptr;
  void* handle = nullptr;
  Check(AESETCREATE(Connection(), 0, &none, nullptr, 0, 0, &handle), kPlaceBinderSet);
  return AddNewSet(handle);
}

CBinderSet* CBinder::CopySet(CBinderSet* set) {
  if (set) ++set->m_references;
  return set;
}

// A set copied once has two references: the first call takes 2 to 1 and returns, the second
// reaches 0 and destroys the engine set.
void CBinder::DestroySet(CBinderSet* set) {
  if (!set || --set->m_references > 0) return;
  m_sets.Remove(set);
  AESETDESTROY(set->m_handle);
  delete set;
}

void CBinder::AddPage(CPage* page) {
  m_pages.AddAtTail(page);
  page->m_inBinder = true;
}

bool CBinder::RemovePage(CPage* page) {
  if (!page->m_inBinder) return false;
  m_pages.Remove(page);
  page->m_inBinder = false;
  return true;
}

void CBinder::SetNewQuery(const char* text) {
  uint32_t revision = 0;
  // Read before the query is evaluated, so a corpus change that comes in between still shows as a
  // new revision at the next query.
  m_corpus->GetRevision(&revision);
  ::tagCRPID partition{};
  // The stack's nodes point into the text it was built from: it is built
  // from a copy that lives as long as the stack, never from the caller's.
  char* copy = CopyText(text);
  tagQUERYNODE* stack = nullptr;
  try {
    stack = SrvMgr_CreateQueryStack(m_corpus, copy, &partition);
  } catch (...) {
    HpFree(copy);
    throw;
  }
  if (IsZeroPartition(partition)) partition.part[0] = m_corpus->DefaultPartition();
  void* result = nullptr;
  const uint16_t code =
      AESETCREATE(Connection(), partition.part[0], &stack, nullptr, 0, 0, &result);
  if (code) {
    // Copied before the cleanup, so that nothing done there can disturb the engine's error text.
    const std::string reason = AEGETLASTERROR();
    SrvMgr_DestroyQueryStack(stack);
    HpFree(copy);
    CException::ThrowText(code, false, kPlaceBinderQuery, reason.c_str());
  }
  SetQueryChange(partition, copy, result, stack, revision != m_revision);
  // Stored only after the pages were rebuilt. If SetQueryChange throws, the old revision stays and
  // the next query rebuilds every page again.
  m_revision = revision;
}

void CBinder::SetQueryChange(const ::tagCRPID& partition, char* text, void* result,
                             tagQUERYNODE* stack, bool corpusChanged) {
  tagHITNODE* hitList = nullptr;
  CBinderSet* hits = nullptr;
  CBinderSet* parts = nullptr;
  try {
    void* handle = result;
    // AddNewSet owns the handle from its first line, even when it fails. Clearing `result` first
    // keeps the handler below from destroying the set a second time.
    result = nullptr;
    hits = AddNewSet(handle);
    // A query without hits is kept as a null set, so the rest of the code tests the pointer
    // instead of counting again.
    if (hits->GetRecordCount() == 0) {
      DestroySet(hits);
      hits = nullptr;
    }
    hitList = BuildHitList(m_corpus, stack);
    if (!IsZeroPartition(partition) && hits) {
      parts = CreateEmptySet();
      Check(AESETPARTRANGES(parts->Handle(), partition.part[0], hits->Handle()), kPlaceBinderSet);
      if (parts->GetRecordCount() == 0) {
        DestroySet(parts);
        parts = nullptr;
      }
    }
    // Pages only build pending sets here. A page that does not depend on the hits is rebuilt in
    // full only when the corpus changed; if it asks for partitions, its partition set alone is
    // renewed.
    for (TDListIterator<CPage> it(m_pages); CPage* page = it.Current(); ++it) {
      if (page->UsesHits() || corpusChanged) {
        page->BuildSets(hits, parts, stack, partition);
      } else if (page->AsksPartitions()) {
        page->BuildPartitionSet(partition);
      }
    }
  } catch (...) {
    // Every page is asked to roll back, also those the loop had not reached, so RollbackSets must
    // accept a page with nothing pending.
    for (TDListIterator<CPage> it(m_pages); CPage* page = it.Current(); ++it) page->RollbackSets();
    if (result) AESETDESTROY(result);
    DestroySet(hits);
    DestroySet(parts);
    DestroyHitList(hitList);
    if (stack) SrvMgr_DestroyQueryStack(stack);
    HpFree(text);
    throw;
  }

  // The old query is given up from here on, so work that may fail belongs above this line.
  HpFree(m_text);
  m_text = text;
  m_partition = partition;
  // Drops only the binder's own reference; a page that still shares the old hit set keeps it alive
  // until that page commits.
  DestroySet(m_hitSet);
  DestroySet(m_partitionSet);
  if (m_stack && m_stack != stack) SrvMgr_DestroyQueryStack(m_stack);
  DestroyHitList(m_hitList);
  m_hitSet = hits;
  m_partitionSet = parts;
  m_stack = stack;
  m_hitList = hitList;

  // The first two conditions must match those of the build loop, or a page would commit sets it
  // never built or keep pending ones.
  for (TDListIterator<CPage> it(m_pages); CPage* page = it.Current(); ++it) {
    if (page->UsesHits() || corpusChanged) {
      page->CommitSets();
    } else if (page->AsksPartitions()) {
      page->CommitPartitionSet();
      Notify(page, 3);
    } else if (page->Reports()) {
      Notify(page, 3);
    }
  }
}

void CBinder::Notify(CPage* page, int32_t code) {
  if (m_callback) m_notices.push_back({page, code});
}

void DeliverPageNotices(CBinder* binder) {
  if (!IsLiveBinder(binder)) return;
  std::vector<CBinder::Notice> notices;
  // Taken out of the binder before the first callback: the loop then runs on a local list that
  // survives the binder's destruction and that new notices cannot grow.
  notices.swap(binder->m_notices);
  const SRV3_PAGEPROC callback = binder->PageCallback();
  const intptr_t data = binder->ClientData();
  for (const CBinder::Notice& n : notices) {
    // The caller may remove pages or destroy the binder from its callback.
    if (!callback || !IsLiveBinder(binder)) break;
    if (!IsLivePage(n.page) || n.page->Binder() != binder) continue;
    callback(data, reinterpret_cast<HSRV3PAGE>(n.page), n.code, 0, n.code == 3 ? -1 : 0);
  }
}

void DropPageNotices(CBinder* binder) {
  if (IsLiveBinder(binder)) binder->m_notices.clear();
}

// ---------------------------------------------------------------------------
// Live handles

CBinder* LiveBinder(HSRV3BINDER handle) {
  if (!IsLiveBinder(handle)) CException::Throw(1, false, kPlaceBadBinder, kMsgBadHandle);
  return reinterpret_cast<CBinder*>(handle);
}

CPage* LivePage(HSRV3PAGE handle) {
  if (!IsLivePage(handle)) CException::Throw(1, false, kPlacePageHandle, kMsgBadHandle);
  return reinterpret_cast<CPage*>(handle);
}

bool IsLiveBinder(const void* handle) {
  return handle && g_binders && g_binders->count(static_cast<const CBinder*>(handle));
}
bool IsLivePage(const void* handle) {
  return handle && g_pages && g_pages->count(static_cast<const CPage*>(handle));
}
void AddLiveBinder(CBinder* binder) {
  if (g_binders) g_binders->insert(binder);
}
void RemoveLiveBinder(CBinder* binder) {
  if (g_binders) g_binders->erase(binder);
}
void AddLivePage(CPage* page) {
  if (g_pages) g_pages->insert(page);
}
void RemoveLivePage(CPage* page) {
  if (g_pages) g_pages->erase(page);
}

}  // namespace v3
