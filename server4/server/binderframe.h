// The frame of the entry points that take a binder: the binder handle is
// checked against the live handles (code 1, message 1004 for one that is
// not live), then the work runs in the frame of the corpus handle the
// binder was created on (made current, refused with 3/1032 while a query
// calls back unless the flags say otherwise, retried after the corpus file
// changed on disk).
#pragma once

#include <cstdint>
#include <type_traits>
#include <utility>

#include "absrv4sb.h"
#include "server4/query/binder.h"
#include "server4/server/entryframe.h"
#include "server4/service/frame.h"
#include "server4/service/handles.h"

// `work` takes the binder, or the binder and its corpus.
template <class Work>
uint16_t BinderFrame(SRVBINDER* handle, char* errorBuffer, unsigned flags, Work&& work) {
  if (!frame_detail::TaskReady()) return 11;
  try {
    CHandleTable::Check(handle, HandleKind::kBinder);
  } catch (const CException& e) {
    return SrvMgr_Error(e, errorBuffer);
  }
  CBinder* binder = BinderOf(handle);
  return HandleFrame<CorpusHandle>(
      binder->GetContextHandle(), HandleKind::kCorpus, errorBuffer, flags,
      [&](CorpusHandle* corpusHandle) {
        if constexpr (std::is_invocable_v<Work&, CBinder*, CCorpus*>) {
          work(binder, corpusHandle->GetSub());
        } else {
          work(binder);
        }
      },
      FlushCorpus);
}

template <class Work>
uint16_t BinderFrame(SRVBINDER* handle, char* errorBuffer, Work&& work) {
  return BinderFrame(handle, errorBuffer, kFrameDefault, std::forward<Work>(work));
}
