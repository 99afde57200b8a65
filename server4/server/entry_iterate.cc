// Listing the named items of a corpus through one entry point, and the
// entry points kept for callers that dump or validate a corpus, which do
// nothing here.
#include "absrv4sb.h"
#include "platform/task.h"
#include "server4/service/corpus.h"
#include "server4/service/frame.h"

#define SRV_EXPORT extern "C" __attribute__((visibility("default")))

SRV_EXPORT uint16_t SRV_ITERATE(SRVCRP* corpus, uint16_t kind, const char* name,
                                const char* pattern, const char* start, uint16_t count,
                                int16_t direction, SRV_LISTPROC callback, intptr_t data,
                                uint32_t* revision, char* errorBuffer) {
  // The entry lock keeps every other task's server work out for the whole
  // listing; a listing is answered while a query calls back too.
  plat::EntryGuard guard;
  uint16_t listed = 0;
  const uint16_t code = HandleFrame<CorpusHandle>(
      corpus, HandleKind::kCorpus, errorBuffer, kFrameCurrent,
      [&](CorpusHandle* handle) {
        CCorpus* c = handle->GetSub();
        listed = c->Iterate(kind, name, pattern, start, count, direction, callback, data,
                            errorBuffer);
        c->GetRevision(revision);
      },
      [](CorpusHandle* handle) { handle->GetSub()->FlushCache(0); });
  return code != 0 ? code : listed;
}

SRV_EXPORT void SRV_DUMPCRP(void) {}

SRV_EXPORT void SRV_DUMP(SRVCRP*) {}

SRV_EXPORT uint16_t SRV_VALIDATE(SRVCRP*) { return 1; }
