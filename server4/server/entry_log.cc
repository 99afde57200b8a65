// The entry point through which a caller writes a log entry itself.
#include "absrv4sb.h"
#include "platform/task.h"
#include "server4/service/corpus.h"
#include "server4/service/frame.h"

#define SRV_EXPORT extern "C" __attribute__((visibility("default")))

namespace {

// The text a record entry written by the caller carries.
constexpr char kFullTextEntry[] = "[include: [fulltext]]";

}  // namespace

SRV_EXPORT uint16_t SRV_LOGRECORD(SRVCRP* corpus, uint32_t kind, const tagCRPID* record,
                                  uint32_t* revisionOut, char* errorBuffer) {
  plat::EntryGuard guard;
  return HandleFrame<CorpusHandle>(
      corpus, HandleKind::kCorpus, errorBuffer, kFrameDefault,
      [&](CorpusHandle* handle) {
        CCorpus* c = handle->GetSub();
        c->LogRecord(kind, record, kFullTextEntry);
        c->GetRevision(revisionOut);
      },
      [](CorpusHandle* handle) { handle->GetSub()->FlushCache(0); });
}
