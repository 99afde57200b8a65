// The navigation entry points: where an item of the binder's results lies
// in a page, record ids and ordinals, mapping a record between pages,
// opening and closing table-of-contents headings, tagging records and
// heading ranges, a record's parent headings and the query's map.
#include <cstdint>

#include "absrv4sb.h"
#include "platform/task.h"
#include "server4/objects/objecterrors.h"
#include "server4/query/binder.h"
#include "server4/query/page.h"
#include "server4/query/querydriver.h"
#include "server4/query/queryerrors.h"
#include "server4/query/querytree.h"
#include "server4/server/binderframe.h"
#include "server4/server/pageframe.h"
#include "server4/service/corpus.h"
#include "server4/service/frame.h"
#include "server4/service/serviceerrors.h"
#include "server4/sets/set.h"
#include "server4/storage/trans/transaction.h"
#include "server4/storage/values/tumbler.h"
#include "shared/autodelete.h"
#include "shared/exception.h"
#include "shared/locks.h"
#include "shared/message.h"
#include "shared/srvsystem.h"

#define SRV_EXPORT extern "C" __attribute__((visibility("default")))

namespace {

constexpr uint32_t kWholeCorpus = 0xFFFFFFFFu;

template <class T>
void Require(T* pointer) {
  if (!pointer) CException::Throw(1, false, kPlaceNavArgument, kMsgInvalidHandle);
}

[[noreturn]] void NothingListed(uint16_t place) {
  CException::Throw(2, false, place, kMsgNothingListed);
}

// The record at a view ordinal; nothing listed there is code 2, message
// 1007.
CTumbler RecordAt(CPage* page, uint32_t ordinal) {
  CBinderSet* view = page->GetViewSet();
  CTumbler t;
  if (!view || ordinal >= view->GetCount() || !view->ReadAt(ordinal, &t)) {
    NothingListed(kPlaceNavOrdinal);
  }
  return t;
}

// The heading an ordinal names: the minimum tumbler for the whole corpus.
CTumbler HeadingAt(CPage* page, uint32_t ordinal) {
  if (ordinal != kWholeCorpus) return RecordAt(page, ordinal);
  CTumbler t;
  t.SetMin();
  return t;
}

// The include a table of contents is opened and closed in: the last one
// (down to the second) that lists a table of contents, else the first.
CIncludeSet* TocInclude(CPage* page) {
  const uint16_t n = page->GetIncludeCount();
  if (n == 0) return nullptr;
  for (uint16_t i = n - 1; i >= 1; --i) {
    CIncludeSet* include = page->GetInclude(i);
    if (include->m_flags & (kIncludeHitToc | kIncludeToc)) return include;
  }
  return page->GetInclude(0);
}

// Whether the heading is listed in the include (the whole corpus always is:
// every table of contents hangs from it).
bool Listed(CIncludeSet* include, const CTumbler& t) {
  if (!include->m_pSet) return false;
  return t.IsMin() || include->m_pSet->IsMember(t);
}

// The include's set replaced by what `change` makes of a copy of it (the
// corpus operations delete the set they are given when they succeed), and
// the view rebuilt and installed (the page callback hears code 2). A view
// that cannot be rebuilt leaves the include and the view as they were.
template <class Change>
void ChangeInclude(CPage* page, CCorpus* corpus, CIncludeSet* include, Change&& change) {
  CBasicSet* own = include->m_pSet->GetSet();
  TAIAutoDelete<CBasicSet> copy(own ? own->Duplicate(corpus->GetHeap(),
                                                      corpus->GetScratchTransaction())
                                    : nullptr);
  if (!copy.Get()) CException::Throw(1, false, kPlacePageMemory, kMsgOutOfMemory);
  CBasicSet* made = change(copy.Get());
  copy.Cancel();
  page->ChangeIncludeSet(include, made);
}

// The view set rebuilt from the includes and installed (the page callback
// hears code 2).
void RebuildView(CPage* page) {
  try {
    page->BuildViewSets();
  } catch (...) {
    page->RollbackViewSets();
    throw;
  }
  page->CommitViewSets();
}

// The caller's parent callback, called as a caller's callback.
struct ParentCall {
  SRV_PARENTPROC callback;
  intptr_t data;
};

int16_t CallParent(intptr_t data, const tagCRPID* record, const tagCRPID* level, const char* text,
                   uint16_t length) {
  const auto* call = reinterpret_cast<const ParentCall*>(data);
  CCallerCallback calling;
  return call->callback(call->data, record, level, text, length);
}

// The caller's map callback, called as a caller's callback.
struct MapCall {
  SRV_QUERYMAPPROC callback;
  intptr_t data;
};

uint16_t CallMap(intptr_t data, uint16_t kind, int32_t mapped, const char* text, int32_t hits) {
  const auto* call = reinterpret_cast<const MapCall*>(data);
  CCallerCallback calling;
  return static_cast<uint16_t>(call->callback(call->data, kind, static_cast<uint32_t>(mapped),
                                              text, static_cast<uint32_t>(hits)));
}

// Maps a tree for the caller; a tree that carries an error ends with one
// more call that hands over its text.
int16_t EnumQueryMap(CQueryTree* tree, CCorpus* corpus, const MapCall& call) {
  if (!tree) return 0;
  const intptr_t data = reinterpret_cast<intptr_t>(&call);
  if (tree->Map(corpus, &CallMap, data) && tree->IsError()) {
    return static_cast<int16_t>(CallMap(data, 0, 0, tree->GetError(), 0));
  }
  return 0;
}

}  // namespace

SRV_EXPORT uint16_t SRV_FINDLOCATION(SRVPAGE* page, uint16_t kind, uint32_t number,
                                     uint32_t* ordinal, int16_t* state, uint32_t* revision,
                                     char* errorBuffer) {
  plat::EntryGuard guard;
  return PageFrame(page, errorBuffer, [&](CPage* p, CBinder* b, CCorpus* c) {
    Require(ordinal);
    Require(state);
    *ordinal = 0;
    *state = 1;
    uint32_t n = number - 1;  // number 0 names nothing: all bits set
    CBinderSet* source = nullptr;
    switch (kind) {
      case 0: source = p->GetPartitionSet(); break;
      case 1:
      case 3: source = b->GetPartitionHitSet(); break;
      case 2: source = b->GetHitSet(); break;
      default: break;
    }
    if (!source || n >= source->GetCount()) NothingListed(kPlaceNavFindLocation);
    CTumbler t;
    if (kind == 3) {
      // The first hit at or after the start of the partition.
      if (!source->ReadAt(n, &t)) NothingListed(kPlaceNavFindLocation);
      CBinderSet* hits = b->GetHitSet();
      if (!hits || hits->GetCount() == 0) NothingListed(kPlaceNavFindLocation);
      uint32_t at = 0;
      if (hits->FindTumbler(&t, &at) < 0 && at + 1 < hits->GetCount()) ++at;
      source = hits;
      n = at;
    }
    if (!source->ReadAt(n, &t)) NothingListed(kPlaceNavFindLocation);
    *state = FindInSet(p->GetViewSet(), t, ordinal);
    c->GetRevision(revision);
  });
}

SRV_EXPORT uint16_t SRV_GETRECORDID(SRVPAGE* page, uint32_t ordinal, tagCRPID* id,
                                    uint32_t* revision, char* errorBuffer) {
  plat::EntryGuard guard;
  return PageFrame(page, errorBuffer, [&](CPage* p, CBinder*, CCorpus* c) {
    Require(id);
    const CTumbler t = RecordAt(p, ordinal);
    c->Records()._RecordIDGet(t, *id);
    c->GetRevision(revision);
  });
}

SRV_EXPORT uint16_t SRV_FINDRECORDBYID(SRVPAGE* page, const tagCRPID* id, uint32_t* ordinal,
                                       int16_t* state, uint32_t* revision, char* errorBuffer) {
  plat::EntryGuard guard;
  return PageFrame(page, errorBuffer, [&](CPage* p, CBinder*, CCorpus* c) {
    Require(id);
    Require(ordinal);
    Require(state);
    CTumbler t;
    c->Records()._RecordTumblerGet(id, t, nullptr);
    *state = FindInSet(p->GetViewSet(), t, ordinal);
    // A record between two listed ones is reported after the one before it.
    if (*state > 0 && *ordinal != 0) {
      --*ordinal;
      *state = -1;
    }
    c->GetRevision(revision);
  });
}

SRV_EXPORT uint16_t SRV_MAPRECORD(SRVPAGE* page, uint32_t ordinal, SRVPAGE* other,
                                  uint32_t* otherOrdinal, int16_t* state, uint32_t* revision,
                                  char* errorBuffer) {
  plat::EntryGuard guard;
  return PageFrame(page, errorBuffer, [&](CPage* p, CBinder*, CCorpus* c) {
    Require(otherOrdinal);
    Require(state);
    CHandleTable::Check(other, HandleKind::kPage);
    CPage* target = PageOf(other);
    if (!target->GetBinder()) {
      CException::Throw(1, false, kPlaceNavOtherPage, kMsgInvalidHandle);
    }
    const CTumbler t = RecordAt(p, ordinal);
    *state = FindInSet(target->GetViewSet(), t, otherOrdinal);
    c->GetRevision(revision);
  });
}

SRV_EXPORT uint16_t SRV_ADDCHILDREN(SRVPAGE* page, uint32_t ordinal, int16_t wholeBranch,
                                    uint32_t* revision, char* errorBuffer) {
  plat::EntryGuard guard;
  return PageFrame(page, errorBuffer, [&](CPage* p, CBinder* b, CCorpus* c) {
    CASubTransaction sub(c->GetScratchTransaction());
    const CTumbler t = HeadingAt(p, ordinal);
    CIncludeSet* include = TocInclude(p);
    if (include) {
      CBinderSet* hits = b->GetHitSet();
      if ((include->m_flags & kIncludeHitToc) && hits && hits->GetCount() != 0) {
        // Only the children that lead to hits open; a heading that is not
        // listed changes nothing at all.
        if (!Listed(include, t)) {
          c->GetRevision(revision);
          sub.Commit();
          return;
        }
        CBasicSet* filter = hits->GetOrderedSet();
        ChangeInclude(p, c, include, [&](CBasicSet* set) {
          return c->Sets().ChildrenAdd(set, &t, filter, wholeBranch, nullptr);
        });
        c->GetRevision(revision);
        sub.Commit();
        return;
      }
      if (Listed(include, t)) {
        ChangeInclude(p, c, include, [&](CBasicSet* set) {
          return c->Sets().ChildrenAdd(set, &t, nullptr, wholeBranch, nullptr);
        });
        c->GetRevision(revision);
        sub.Commit();
        return;
      }
    }
    RebuildView(p);
    c->GetRevision(revision);
    sub.Commit();
  });
}

SRV_EXPORT uint16_t SRV_REMOVECHILDREN(SRVPAGE* page, uint32_t ordinal, uint32_t* revision,
                                       char* errorBuffer) {
  plat::EntryGuard guard;
  return PageFrame(page, errorBuffer, [&](CPage* p, CBinder*, CCorpus* c) {
    CASubTransaction sub(c->GetScratchTransaction());
    const CTumbler t = HeadingAt(p, ordinal);
    CIncludeSet* include = TocInclude(p);
    if (include && include->m_pSet) {
      ChangeInclude(p, c, include,
                    [&](CBasicSet* set) { return c->Sets().ChildrenRemove(set, &t); });
    } else {
      RebuildView(p);
    }
    c->GetRevision(revision);
    sub.Commit();
  });
}

SRV_EXPORT uint16_t SRV_TAGRECORD(SRVPAGE* page, int16_t tag, uint32_t first, uint32_t count,
                                  uint32_t* revision, char* errorBuffer) {
  plat::EntryGuard guard;
  return PageFrame(page, errorBuffer, [&](CPage* p, CBinder* b, CCorpus* c) {
    CASubTransaction sub(c->GetScratchTransaction());
    CBinderSet* view = p->GetViewSet();
    const uint32_t listed = view ? view->GetCount() : 0;
    if (first >= listed) NothingListed(kPlaceNavOrdinal);
    if (count > listed - first) count = listed - first;
    CBinderSet** tagged = p->TaggedSetSlot();
    if (tag) {
      if (!*tagged) {
        *tagged = b->CreateEmptySet();
        if (!*tagged) CException::Throw(1, false, kPlacePageMemory, kMsgOutOfMemory);
      }
      (*tagged)->AddSet(c, view->GetSet(), first, count);
    } else if (*tagged) {
      (*tagged)->RemoveSet(c, view->GetSet(), first, count);
    }
    c->GetRevision(revision);
    sub.Commit();
  });
}

SRV_EXPORT uint16_t SRV_ENUMPARENTS(SRVPAGE* page, const tagCRPID* id, SRV_PARENTPROC callback,
                                    intptr_t data, uint32_t* revision, char* errorBuffer) {
  plat::EntryGuard guard;
  return PageFrame(page, errorBuffer, [&](CPage*, CBinder*, CCorpus* c) {
    Require(id);
    Require(callback);
    CTumbler t;
    bool found = true;
    try {
      c->Records()._RecordTumblerGet(id, t, nullptr);
    } catch (const CException& e) {
      if (e.GetType() != 5 || e.GetPosition() != kPlaceTumblerNoID) throw;
      found = false;
    }
    // A record the caller may not see has no parents to tell either.
    if (!found || !c->SecurityAllows(t)) {
      CException::Throw(4, false, kPlaceNavParents, kMsgNoSuchDefinition,
                        GetCommonLanguageString(kMsgWordHeadingRecord), id->part[0], id->part[1],
                        id->part[2], id->part[3]);
    }
    const ParentCall call{callback, data};
    c->Headings()._IterateParents(t, &CallParent, reinterpret_cast<intptr_t>(&call));
    c->GetRevision(revision);
  });
}

SRV_EXPORT uint16_t SRV_ENUMQUERYMAP(SRVBINDER* binder, SRV_QUERYMAPPROC callback, intptr_t data,
                                     uint32_t* revision, char* errorBuffer) {
  plat::EntryGuard guard;
  return BinderFrame(binder, errorBuffer, kFrameCurrent, [&](CBinder* b, CCorpus* c) {
    Require(callback);
    const MapCall call{callback, data};
    if (CProcessQuery* driver = b->GetRunningQuery()) {
      // The running query's tree, which the driver does not change meanwhile.
      TLock<CMutex> lock(driver->GetMutex());
      EnumQueryMap(driver->GetCurrentTree(), c, call);
    } else {
      EnumQueryMap(b->GetQueryTree(), c, call);
    }
    c->GetRevision(revision);
  });
}

SRV_EXPORT uint16_t SRV_TAGCHILDREN(SRVPAGE* page, uint32_t ordinal, uint16_t tag,
                                    uint32_t* revision, char* errorBuffer) {
  plat::EntryGuard guard;
  return PageFrame(page, errorBuffer, [&](CPage* p, CBinder* b, CCorpus* c) {
    CASubTransaction sub(c->GetScratchTransaction());
    const CTumbler t = HeadingAt(p, ordinal);
    if (p->UpdateTocTaggedSet(t, tag ? 1 : 0) && b->GetPageProc()) {
      CBinderSet* view = p->GetViewSet();
      b->Notify(p, 3, 0, view ? view->GetCount() : 0);
    }
    c->FlushSets();
    c->GetRevision(revision);
    sub.Commit();
  });
}
