// The entry point that optimizes a corpus: a compacted copy of it is written
// into a new corpus file (CCorpusOptimize::Optimize), or its text-compression table
// into a file of its own.
#include "absrv4sb.h"
#include "platform/task.h"
#include "server4/index/indexerrors.h"
#include "server4/server/entryframe.h"
#include "server4/service/corpus.h"
#include "server4/service/frame.h"
#include "server4/service/serviceerrors.h"
#include "server4/storage/trans/transaction.h"

#define SRV_EXPORT extern "C" __attribute__((visibility("default")))

SRV_EXPORT uint16_t SRV_OPTIMIZE(SRVCRP* corpus, const char* path,
                                 const tagCRPOPTIMIZEOPTIONSA* options, SRV_PROGRESSPROC progress,
                                 intptr_t data, uint32_t* revisionOut, char* errorBuffer) {
  plat::EntryGuard guard;
  return HandleFrame<CorpusHandle>(
      corpus, HandleKind::kCorpus, errorBuffer, kFrameDefault,
      [&](CorpusHandle* handle) {
        CCorpus* c = handle->GetSub();
        if (!path || !*path) CException::Throw(1, false, kPlaceOptimizeTarget, kMsgCannotCreate, "");
        CASubTransaction level(c->GetScratchTransaction());
        CallerProgress caller{progress, data};
        c->Optimizer().Optimize(path, options, progress ? ReportToCaller : nullptr,
                                reinterpret_cast<intptr_t>(&caller));
        c->GetRevision(revisionOut);
        level.Commit();
      },
      FlushCorpus);
}
