// SRV_ENUMQUERYMAP: the nodes of a binder's query as the query map names
// them. It reads only, so it runs while a query calls back too: a callback
// may watch the query being evaluated.
#include "absrv3sb.h"
#include "server3/service/binder.h"
#include "server3/service/binderentry.h"
#include "server3/service/corpus.h"
#include "server3/service/querydriver.h"
#include "server3/service/querystack.h"

using namespace v3;

SRV_EXPORT uint16_t SRV_ENUMQUERYMAP(HSRV3BINDER handle, SRV3_QUERYMAPPROC callback,
                                     intptr_t clientData, uint32_t* revision, char* errorBuffer) {
  return RunEntry(errorBuffer, Guard::kNone, [&]() -> uint16_t {
    CBinder* binder = LiveBinder(handle);
    // The running query's stack while one runs, else the binder's own.
    tagQUERYNODE* stack =
        binder->RunningQuery() ? binder->RunningQuery()->CurrentStack() : binder->Stack();
    SrvMgr_EnumQueryMap(binder->Corpus(), stack, callback, clientData);
    uint32_t current = 0;
    binder->Corpus()->GetRevision(&current);
    if (revision) *revision = current;
    return 0;
  });
}
