// The entry point that confirms a corpus: its file is read from end to end
// and its storage proved to hang together (CCorpus::Confirm).
#include "absrv4sb.h"
#include "platform/task.h"
#include "server4/server/entryframe.h"
#include "server4/service/corpus.h"
#include "server4/service/frame.h"

#define SRV_EXPORT extern "C" __attribute__((visibility("default")))

SRV_EXPORT uint16_t SRV_CONFIRM(SRVCRP* corpus, uint16_t fast, SRV_PROGRESSPROC progress,
                                intptr_t data, uint32_t* revisionOut, char* errorBuffer) {
  plat::EntryGuard guard;
  return HandleFrame<CorpusHandle>(
      corpus, HandleKind::kCorpus, errorBuffer, kFrameDefault,
      [&](CorpusHandle* handle) {
        CCorpus* c = handle->GetSub();
        CallerProgress caller{progress, data};
        c->Confirmation().Confirm(fast, progress ? ReportToCaller : nullptr,
                                  reinterpret_cast<intptr_t>(&caller));
        c->GetRevision(revisionOut);
      },
      FlushCorpus);
}
