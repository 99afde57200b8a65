// The entry points of binders, their pages and their queries, and the
// reading of page records.
#include <cstring>
#include <new>
#include <vector>

#include "absrv3sb.h"
#include "server3/service/binder.h"
#include "server3/service/binderentry.h"
#include "server3/service/corpus.h"
#include "server3/service/page.h"
#include "server3/service/pagedesc.h"
#include "server3/service/querydriver.h"
#include "server3/service/serviceerrors.h"
#include "server3/service/session.h"
#include "shared/srvsystem.h"

using namespace v3;

namespace {

// Implements the exported calls that create, change, query, read and destroy binders and their
// pages. Except for SRV_DESTROYBINDER, each call runs its body as a lambda through RunEntry, which
// gets the caller's error buffer and a guard kind and yields the code to return. A body usually
// turns the handle into a live object, does its work and then writes the corpus revision through a
// pointer that may be null. Changing a page or a query also ends in Finish, which settles the page
// notices gathered meanwhile. The query calls share one slot per binder, RunningQuery.
void WriteRevision(CCorpus* corpus, uint32_t* revision) {
  uint32_t current = 0;
  corpus->GetRevision(&current);
  if (revision) *revision = current;
}

// Destroys a binder that is not yet, or no longer, in its corpus's list.
void DestroyBinder(CBinder* binder) {
  // Both registrations go before the delete, so neither list still names the binder once its
  // memory is freed. A creation that failed early also comes here, so both removals must accept a
  // binder they do not hold.
  RemoveLiveBinder(binder);
  binder->Corpus()->RemoveBinder(binder);
  delete binder;
}

// The page callbacks the work gathered, once it is done.
uint16_t Finish(CBinder* binder, uint16_t code) {
  // The binder is null when the work threw before its handle was resolved; then there are no
  // notices to settle.
  if (!binder) return code;
  plat::EntryGuard lock;
  try {
    if (code == 0) {
      DeliverPageNotices(binder);
    } else {
      DropPageNotices(binder);
    }
  } catch (...) {
  }
  // The work's own code is returned whatever happened to the notices: an exception from them is
  // swallowed above.
  return code;
}

}  // namespace

SRV_EXPORT uint16_t SRV_CREATEBINDER(HSRV3CORPUS handle, const char* query, uint16_t pageCount,
                                     const char* const* descriptions, SRV3_PAGEPROC callback,
                                     intptr_t clientData, HSRV3PAGE* pages, HSRV3BINDER* out,
                                     uint32_t* revision, char* errorBuffer) {
  // These two live outside the lambda so that the cleanup after RunEntry can see how far the work
  // got.
  CBinder* binder = nullptr;
  uint16_t written = 0;
  const uint16_t code = RunEntry(errorBuffer, Guard::kTest, [&]() -> uint16_t {
    // Cleared before anything can throw, so a failed call leaves a null handle rather than an old
    // value.
    if (out) *out = nullptr;
    CCorpus* corpus = LiveCorpus(handle);
    if (pageCount && !pages) CException::Throw(1, false, kPlacePageHandle, kMsgBadHandle);
    binder = new CBinder(corpus, callback, clientData);
    if (!binder) CException::Throw(1, false, kPlaceBinderMemory, kMsgOutOfMemory);
    binder->SetNewQuery(query);
    for (uint16_t i = 0; i < pageCount; ++i) {
      auto* page = new CPage;
      if (!page) CException::Throw(1, false, kPlaceBinderMemory, kMsgOutOfMemory);
      try {
        page->Construct(binder, descriptions ? descriptions[i] : nullptr);
      } catch (...) {
        // This page is not yet live or counted in written, so it has to be deleted here; the
        // cleanup below does not know of it.
        delete page;
        throw;
      }
      AddLivePage(page);
      pages[i] = reinterpret_cast<HSRV3PAGE>(page);
      // Counted only after the handle is stored. If the third page fails, written is 2, so
      // pages[0] and pages[1] are cleared below and later elements stay untouched.
      written = static_cast<uint16_t>(i + 1);
    }
    // The binder is registered only once all its pages are constructed, so no lookup finds a
    // half-built one.
    corpus->AddBinder(binder);
    AddLiveBinder(binder);
    WriteRevision(corpus, revision);
    if (out) *out = reinterpret_cast<HSRV3BINDER>(binder);
    return 0;
  });
  if (code && binder) {
    // The handles written so far name nothing any more: they are cleared.
    for (uint16_t i = 0; i < written; ++i) pages[i] = nullptr;
    plat::EntryGuard lock;
    try {
      DestroyBinder(binder);
    } catch (...) {
    }
  }
  return code;
}

SRV_EXPORT void SRV_DESTROYBINDER(HSRV3BINDER handle) {
  plat::EntryGuard lock;
  try {
    // There is no code to return, so an exception from this check ends the call silently, as does
    // a handle that is not live.
    NotInQuery();
    if (!IsLiveBinder(handle)) return;
    DestroyBinder(reinterpret_cast<CBinder*>(handle));
  } catch (...) {
  }
}

SRV_EXPORT uint16_t SRV_CHANGEPAGE(HSRV3PAGE handle, const char* description, uint32_t* revision,
                                   char* errorBuffer) {
  CBinder* notify = nullptr;
  const uint16_t code = RunEntry(errorBuffer, Guard::kTest, [&]() -> uint16_t {
    CPage* page = LivePage(handle);
    CBinder* binder = page->Binder();
    // Set before the page is touched, so that a failed change also reaches Finish and has its
    // notices dropped.
    notify = binder;
    // A null and an empty description both compare as the default one.
    const char* given = description && *description ? description : kDefaultPageDescription;
    // With the same text and the page still in its binder, only the sets are rebuilt, then
    // committed or rolled back as a whole; otherwise the page is freed and constructed anew.
    if (page->Description() && std::strcmp(page->Description(), given) == 0 && page->InBinder()) {
      try {
        page->BuildSets(binder->HitSet(), binder->PartitionSet(), binder->Stack(),
                        binder->Partition());
      } catch (...) {
        page->RollbackSets();
        throw;
      }
      page->CommitSets();
    } else {
      page->Free();
      try {
        page->Construct(binder, description);
      } catch (...) {
        // The page stays outside its binder's list, without groups or sets,
        // until it is removed.
        page->Free();
        page->Keep(binder);
        throw;
      }
    }
    WriteRevision(binder->Corpus(), revision);
    return 0;
  });
  return Finish(notify, code);
}

SRV_EXPORT uint16_t SRV_ADDPAGE(HSRV3BINDER handle, const char* description, HSRV3PAGE* out,
                                uint32_t* revision, char* errorBuffer) {
  return RunEntry(errorBuffer, Guard::kTest, [&]() -> uint16_t {
    CBinder* binder = LiveBinder(handle);
    auto* page = new CPage;
    if (!page) CException::Throw(1, false, kPlaceBinderMemory, kMsgOutOfMemory);
    try {
      page->Construct(binder, description);
    } catch (...) {
      delete page;
      throw;
    }
    AddLivePage(page);
    if (out) *out = reinterpret_cast<HSRV3PAGE>(page);
    WriteRevision(binder->Corpus(), revision);
    return 0;
  });
}

// The revision parameter is unnamed and nothing is written through it.
SRV_EXPORT uint16_t SRV_REMOVEPAGE(HSRV3PAGE handle, uint32_t*, char* errorBuffer) {
  return RunEntry(errorBuffer, Guard::kTest, [&]() -> uint16_t {
    CPage* page = LivePage(handle);
    RemoveLivePage(page);
    delete page;
    return 0;
  });
}

SRV_EXPORT uint16_t SRV_GETPAGEDESCRIPTION(HSRV3PAGE handle, char* buffer, uint16_t size,
                                           uint32_t* revision, char* errorBuffer) {
  return RunEntry(errorBuffer, Guard::kTest, [&]() -> uint16_t {
    CPage* page = LivePage(handle);
    const char* text = page->Description() ? page->Description() : "";
    if (buffer && size) {
      std::strncpy(buffer, text, size);
      // strncpy adds no terminator when the text fills the buffer. With size 4 and the text
      // "abcdef" the caller gets "abc".
      buffer[size - 1] = 0;
    }
    if (page->Binder()) WriteRevision(page->Binder()->Corpus(), revision);
    return 0;
  });
}

SRV_EXPORT uint16_t SRV_CHANGEQUERY(HSRV3BINDER handle, const char* query, SRV3_QUERYPROC callback,
                                    intptr_t clientData, uint32_t* revision, char* errorBuffer) {
  CBinder* notify = nullptr;
  const uint16_t code = RunEntry(errorBuffer, Guard::kTest, [&]() -> uint16_t {
    CBinder* binder = LiveBinder(handle);
    notify = binder;
    CCorpus* corpus = binder->Corpus();
    // Without a callback the text is handed to the binder and no query object is created here.
    if (!callback) {
      binder->SetNewQuery(query);
      WriteRevision(corpus, revision);
      return 0;
    }
    struct Running {
      CBinder* binder;
      CAsyncQuery* query = nullptr;
      // Runs on every way out, exceptions included. The slot is cleared only if it still holds
      // this query, so no pointer to the deleted object stays behind.
      ~Running() {
        if (binder->RunningQuery() == query) binder->RunningQuery() = nullptr;
        delete query;
      }
    } running{binder};
    running.query = new CAsyncQuery(corpus, callback, clientData, false);
    if (!running.query) CException::Throw(1, false, kPlaceBinderMemory, kMsgOutOfMemory);
    CAsyncQuery* q = running.query;
    binder->RunningQuery() = q;
    q->UpdateQuery(query);
    q->RotateStacks();
    q->Evaluate();
    const bool cancelled = (q->Flags() & CAsyncQuery::kCancel) != 0;
    // A cancelled query skips the callback and keeps answer at 0, so the call returns 0 with the
    // binder's query unchanged.
    int16_t answer = 0;
    if (!cancelled) {
      q->ReportPartition();
      do {
        // An answer of 1 asks again, 0 accepts and anything else refuses. Answers of 1, 1, 0 mean
        // three calls and an accepted query.
        answer = callback(clientData, 0, static_cast<intptr_t>(q->HitCount()));
      } while (answer == 1);
    }
    binder->RunningQuery() = nullptr;
    q->ClearGuard();
    if (answer != 0) {
      return CException::SetErrorString(errorBuffer, 1, false, kPlaceQueryRejected,
                                        kMsgCallerRefused);
    }
    if (!cancelled) {
      uint32_t current = 0;
      corpus->GetRevision(&current);
      const ::tagCRPID partition = q->CurrentPartition();
      char* text = q->TakeText();
      // The running guard deletes q on return, so its results are taken out first. The revisions
      // must be compared before SetRevision below: with the binder at 5 and the corpus at 7 the
      // flag is true, but afterwards both would be 7.
      binder->SetQueryChange(partition, text, q->TakeResult(), q->TakeStack(),
                             current != binder->Revision());
      binder->SetRevision(current);
    }
    WriteRevision(corpus, revision);
    return 0;
  });
  return Finish(notify, code);
}

SRV_EXPORT uint16_t SRV_BEGINASYNCQUERY(HSRV3BINDER handle, const char* query,
                                        SRV3_QUERYPROC callback, intptr_t clientData,
                                        uint32_t* revision, char* errorBuffer) {
  return RunEntry(errorBuffer, Guard::kTest, [&]() -> uint16_t {
    // Tested before the handle is looked up, so even a bad handle gets this answer.
    if (!g_pSystemInfo.Valid() || !g_pSystemInfo->GetState(SINFO_ASYNC_QUERIES)) {
      return CException::SetErrorString(errorBuffer, 1, false, kPlaceNoAsyncQueries,
                                        kMsgNoAsyncQueries);
    }
    // Asynchronous queries need a worker, which this server never starts;
    // the state that allows them is never set, so nothing below runs.
    CBinder* binder = LiveBinder(handle);
    if (binder->RunningQuery()) CException::Throw(1, false, kPlaceAsyncRunning, kMsgInCallback);
    (void)query;
    (void)callback;
    (void)clientData;
    (void)revision;
    return CException::SetErrorString(errorBuffer, 1, false, kPlaceNoAsyncQueries,
                                      kMsgNoAsyncQueries);
  });
}

SRV_EXPORT uint16_t SRV_UPDATEASYNCQUERY(HSRV3BINDER handle, const char* query, uint32_t* revision,
                                         char* errorBuffer) {
  return RunEntry(errorBuffer, Guard::kNone, [&]() -> uint16_t {
    CBinder* binder = LiveBinder(handle);
    CAsyncQuery* running = binder->RunningQuery();
    if (!running || !running->Asynchronous())
      CException::Throw(1, false, kPlaceAsyncUpdate, kMsgNoRunningQuery);
    running->UpdateQuery(query);
    WriteRevision(binder->Corpus(), revision);
    return 0;
  });
}

SRV_EXPORT uint16_t SRV_ENDASYNCQUERY(HSRV3BINDER handle, int16_t cancel, uint32_t* revision,
                                      char* errorBuffer) {
  return RunEntry(errorBuffer, Guard::kNone, [&]() -> uint16_t {
    CBinder* binder = LiveBinder(handle);
    CAsyncQuery* running = binder->RunningQuery();
    // SRV_CHANGEQUERY uses the same slot and deletes its own query, so one that is not
    // asynchronous must not be deleted here.
    if (!running || !running->Asynchronous())
      CException::Throw(1, false, kPlaceAsyncEnd, kMsgNoRunningQuery);
    WriteRevision(binder->Corpus(), revision);
    running->EndQuery(cancel != 0);
    binder->RunningQuery() = nullptr;
    delete running;
    return 0;
  });
}

SRV_EXPORT uint16_t SRV_READPAGERECORDS(HSRV3PAGE handle, uint32_t first, uint32_t count, int32_t,
                                        SRV3_RECORDPROC callback, intptr_t clientData,
                                        uint32_t* revision, char* errorBuffer) {
  return RunEntry(errorBuffer, Guard::kTest, [&]() -> uint16_t {
    CPage* page = LivePage(handle);
    CBinderSet* view = page->View();
    const uint32_t records = view ? view->GetRecordCount() : 0;
    // A page without a view counts as having no records. As first must lie below the count, an
    // empty page fails even when count is 0.
    if (!view || first >= records)
      CException::Throw(2, false, kPlacePageRecordRange, kMsgOutOfRange);
    // Subtracting avoids the wrap that first + count could suffer, and cannot go below zero after
    // the check above. With 10 records, first 7 and count 5, count becomes 3 and records 7 to 9
    // are read.
    if (count > records - first) count = records - first;
    for (uint32_t i = 0; i < count; ++i) page->ReadRecord(first + i, callback, clientData, nullptr);
    WriteRevision(page->Binder()->Corpus(), revision);
    return 0;
  });
}
