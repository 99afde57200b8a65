// The frame every entry point that acts on a session or a corpus wraps its
// work in: the handle checked against the live handles and made the task's
// current context, the refusal while a query calls the caller back, the
// retry after the corpus file changed on disk, and the error text copied
// into the caller's 512-character buffer (511 characters and a zero).
#pragma once

#include <cstdint>
#include <utility>

#include "server4/service/handles.h"
#include "server4/service/serviceerrors.h"
#include "shared/exception.h"
#include "shared/srvsystem.h"

// Retries after the corpus file changed on disk before code 7 is answered.
constexpr unsigned kMaxChangedRetries = 50;

// Runs `work` again after the corpus file changed on disk (code 7), with
// the corpus's caches flushed first, at most kMaxChangedRetries times; any
// other failure passes on.
template <class Corpus, class Work>
void RetryChanged(Corpus* corpus, Work&& work) {
  for (unsigned tries = 0;; ++tries) {
    try {
      work();
      return;
    } catch (const CException& e) {
      if (e.GetType() != 7 || tries >= kMaxChangedRetries) throw;
    }
    corpus->FlushCache(0);
  }
}

enum FrameFlags : unsigned {
  kFrameGuard = 1,     // refused with 3/1032 while a query calls back
  kFrameCurrent = 2,   // the handle becomes the task's current context
};
constexpr unsigned kFrameDefault = kFrameGuard | kFrameCurrent;

namespace frame_detail {
// The calling task has its data, set up now when it had none.
bool TaskReady();
bool InQuery();
void SetCurrentContext(void* handle);
uint16_t OutsideFailure(char* errorBuffer);
uint16_t RetriesSpent(char* errorBuffer);
// Raises the out-of-service error when the corpus a handle stands for (or
// belongs to) was put out of service by a failed commit: nothing of it may
// be used any more. Handles of other kinds add their own overloads.
void CheckInService(const CorpusHandle* handle);
template <class Handle>
void CheckInService(const Handle*) {}
}  // namespace frame_detail

// Runs `work` under the guard and the catch part. On code 7 `flush` empties
// the caches the work read and the work runs again, at most
// kMaxChangedRetries times; then, or while a query calls back (whose
// suspended evaluation still uses those caches), code 7 is answered.
template <class Work, class Flush>
uint16_t RunFrame(char* errorBuffer, unsigned flags, Work&& work, Flush&& flush) {
  for (unsigned retries = 0;; ++retries) {
    try {
      if (flags & kFrameGuard) SrvMgr_NotAllowedInQuery();
      work();
      return 0;
    } catch (const CException& e) {
      if (e.GetType() != 7 || frame_detail::InQuery()) return SrvMgr_Error(e, errorBuffer);
      if (retries >= kMaxChangedRetries) return frame_detail::RetriesSpent(errorBuffer);
    } catch (...) {
      return frame_detail::OutsideFailure(errorBuffer);
    }
    try {
      flush();
    } catch (const CException& e) {
      return SrvMgr_Error(e, errorBuffer);
    } catch (...) {
      return frame_detail::OutsideFailure(errorBuffer);
    }
  }
}

// The frame of an entry point that takes a handle of `kind`: the handle is
// checked (code 1, message 1004 for one that is not live) before anything
// uses it, and the corpus behind it must be in service. `work` gets the
// handle; `flush` too.
template <class Handle, class Work, class Flush>
uint16_t HandleFrame(void* handle, HandleKind kind, char* errorBuffer, unsigned flags, Work&& work,
                     Flush&& flush) {
  if (!frame_detail::TaskReady()) return 11;
  try {
    CHandleTable::Check(handle, kind);
  } catch (const CException& e) {
    return SrvMgr_Error(e, errorBuffer);
  }
  if (flags & kFrameCurrent) frame_detail::SetCurrentContext(handle);
  auto* typed = static_cast<Handle*>(handle);
  return RunFrame(
      errorBuffer, flags,
      [&] {
        frame_detail::CheckInService(typed);
        work(typed);
      },
      [&] { flush(typed); });
}
