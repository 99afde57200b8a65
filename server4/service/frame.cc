/*
 * Holds the non-template steps of the entry-point frame: task set-up, the query state, the current
 * context, two fixed error answers and the service check of a corpus handle.
 */
#include "server4/service/frame.h"

#include "server4/service/corpus.h"
#include "shared/context.h"

namespace frame_detail {

bool TaskReady() { return g_pSystemInfo.Valid() || InitTask(); }

bool InQuery() { return g_pSystemInfo.Valid() && g_pSystemInfo->GetState(SINFO_IN_QUERY); }

void SetCurrentContext(void* handle) { g_hCurrentContext = handle; }

uint16_t OutsideFailure(char* errorBuffer) {
  return CException::SetErrorString(errorBuffer, 1, false, kPlaceOutsideFailure,
                                    kMsgOutsideFailure);
}

uint16_t RetriesSpent(char* errorBuffer) {
  return CException::SetErrorString(errorBuffer, 7, false, kPlaceRetriesSpent, kMsgCorpusChanged);
}

void CheckInService(const CorpusHandle* handle) {
  if (CCorpus* corpus = handle->GetSub()) {
    // Comes first, so an out-of-service corpus is reported ahead of a pending close failure.
    corpus->CheckInService();
    // A failed close of a record is reported by the task's next call.
    corpus->Records().RaiseCloseFailure();
  }
}

}  // namespace frame_detail
