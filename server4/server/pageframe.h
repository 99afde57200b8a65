// The frame of the entry points that take a page: the page handle is
// checked against the live handles (code 1, message 1004 for one that is
// not live, or for a page whose binder is gone), then the work runs in the
// frame of the corpus handle the page's binder was created on (made
// current, refused with 3/1032 while a query calls back unless the flags
// say otherwise, retried after the corpus file changed on disk).
#pragma once

#include <cstdint>
#include <type_traits>
#include <utility>

#include "absrv4sb.h"
#include "server4/query/binder.h"
#include "server4/query/page.h"
#include "server4/query/queryerrors.h"
#include "server4/server/entryframe.h"
#include "server4/service/frame.h"
#include "server4/service/handles.h"
#include "server4/storage/values/tumbler.h"

// A page handle handed to a caller is the page itself; a live one is
// registered as HandleKind::kPage.
inline CPage* PageOf(SRVPAGE* handle) { return reinterpret_cast<CPage*>(handle); }
inline SRVPAGE* HandleOf(CPage* page) { return reinterpret_cast<SRVPAGE*>(page); }

// Where a record is or would be in a page's set: `ordinal` receives its
// place (0 in an empty or missing set); the search's result, 0 when the
// set lists it, else its sign (the record would come before or after the
// one at `ordinal`), kept within 16 bits.
inline int16_t FindInSet(CBinderSet* set, const CTumbler& t, uint32_t* ordinal) {
  uint32_t at = 0;
  int r = -1;
  if (set && set->GetCount() != 0) r = set->FindTumbler(&t, &at);
  *ordinal = set && set->GetCount() != 0 ? at : 0;
  return static_cast<int16_t>(r < -0x8000 ? -0x8000 : r > 0x7FFF ? 0x7FFF : r);
}

// `work` takes the page, its binder and the corpus.
template <class Work>
uint16_t PageFrame(SRVPAGE* handle, char* errorBuffer, unsigned flags, Work&& work) {
  if (!frame_detail::TaskReady()) return 11;
  CPage* page = PageOf(handle);
  try {
    CHandleTable::Check(handle, HandleKind::kPage);
    if (!page->GetBinder()) {
      CException::Throw(1, false, kPlacePageNoBinder, kMsgInvalidHandle);
    }
  } catch (const CException& e) {
    return SrvMgr_Error(e, errorBuffer);
  }
  CBinder* binder = page->GetBinder();
  return HandleFrame<CorpusHandle>(
      binder->GetContextHandle(), HandleKind::kCorpus, errorBuffer, flags,
      [&](CorpusHandle* corpusHandle) { work(page, binder, corpusHandle->GetSub()); },
      FlushCorpus);
}

template <class Work>
uint16_t PageFrame(SRVPAGE* handle, char* errorBuffer, Work&& work) {
  return PageFrame(handle, errorBuffer, kFrameDefault, std::forward<Work>(work));
}
