// The entry points that end or refresh a unit of work on a corpus: commit,
// roll back, refresh and the index update.
#include "absrv4sb.h"
#include "platform/task.h"
#include "server4/service/commitstamp.h"
#include "server4/service/corpus.h"
#include "server4/service/frame.h"
#include "server4/service/serviceerrors.h"
#include "shared/exception.h"

#define SRV_EXPORT extern "C" __attribute__((visibility("default")))

namespace {

constexpr char kStageStarting[] = "Starting";
constexpr char kStageDone[] = "Done";

// The caller's progress callback as the engine's completion procedures call
// it.
struct CallerProgress {
  SRV_PROGRESSPROC proc;
  intptr_t data;
};

int ReportToCaller(intptr_t record, unsigned percent, const char* text) {
  const auto* caller = reinterpret_cast<const CallerProgress*>(record);
  return caller->proc(caller->data, static_cast<uint16_t>(percent > 0xFFFF ? 0xFFFF : percent),
                      text ? text : "");
}

void FlushCorpus(CorpusHandle* handle) { handle->GetSub()->FlushCache(0); }

// Records wait for the full-text index: until this server builds the index
// they cannot be committed, and the changes stay as they are.
void RefuseIndexUpdate() {
  CException::Throw(6, false, kPlaceIndexNotAvailable, kMsgIndexNotAvailable);
}

// Each binder of the corpus through the binders' own operation, inside a
// level of the scratch transaction.
void ForEachBinder(CCorpus* corpus, void (*CCorpus::BINDEROPS::*op)(CCorpusMember*)) {
  const CCorpus::BINDEROPS* ops = CCorpus::GetBinderOps();
  TDList<CCorpusMember>& binders = corpus->GetBinderList();
  if (!ops || !(ops->*op) || binders.IsEmpty()) return;
  CASubTransaction level(corpus->GetScratchTransaction());
  for (TDListIterator<CCorpusMember> it(binders); CCorpusMember* binder = it.Current(); ++it) {
    (ops->*op)(binder);
  }
  level.Commit();
}

}  // namespace

SRV_EXPORT uint16_t SRV_COMMIT(SRVCRP* corpus, SRV_PROGRESSPROC progress, intptr_t data,
                               uint32_t* revisionOut, char* errorBuffer) {
  plat::EntryGuard guard;
  return HandleFrame<CorpusHandle>(
      corpus, HandleKind::kCorpus, errorBuffer, kFrameDefault,
      [&](CorpusHandle* handle) {
        CCorpus* c = handle->GetSub();
        if (c->GetAccess() != kAccessReadOnly) {
          if (progress) progress(data, 0, kStageStarting);
          char stamp[SRV_REVISIONDATE_SIZE];
          FormatCommitStamp(stamp, sizeof stamp);
          c->GetChangesTransaction()->RegistryStringSave(g_szRevisionDate, stamp);
          if (c->NeedToUpdateIndex()) RefuseIndexUpdate();
          CallerProgress caller{progress, data};
          c->Commit(progress ? ReportToCaller : nullptr, reinterpret_cast<intptr_t>(&caller),
                    kAccessReadOnly);
          if (progress) progress(data, 100, kStageDone);
          ForEachBinder(c, &CCorpus::BINDEROPS::dropPageSets);
        }
        c->GetRevision(revisionOut);
      },
      FlushCorpus);
}

SRV_EXPORT uint16_t SRV_ROLLBACK(SRVCRP* corpus, uint32_t* revisionOut, char* errorBuffer) {
  plat::EntryGuard guard;
  return HandleFrame<CorpusHandle>(
      corpus, HandleKind::kCorpus, errorBuffer, kFrameDefault,
      [&](CorpusHandle* handle) {
        CCorpus* c = handle->GetSub();
        if (c->GetAccess() != kAccessReadOnly) c->Rollback();
        c->GetRevision(revisionOut);
      },
      FlushCorpus);
}

SRV_EXPORT uint16_t SRV_REFRESHCORPUS(SRVCRP* corpus, uint32_t* revisionOut, char* errorBuffer) {
  plat::EntryGuard guard;
  return HandleFrame<CorpusHandle>(
      corpus, HandleKind::kCorpus, errorBuffer, kFrameDefault,
      [&](CorpusHandle* handle) {
        CCorpus* c = handle->GetSub();
        CASubTransaction level(c->GetScratchTransaction());
        c->TestUserConnections();
        c->FlushCache(0);
        // A corpus read only holds nothing of its own that a newer file
        // could conflict with: it reads on from the file's revision.
        if (c->GetAccess() == kAccessReadOnly) c->GetMainTransaction()->ResetVersion();
        c->GetRevision(revisionOut);
        ForEachBinder(c, &CCorpus::BINDEROPS::refresh);
        level.Commit();
      },
      FlushCorpus);
}

SRV_EXPORT uint16_t SRV_UPDATEINDEX(SRVCRP* corpus, SRV_PROGRESSPROC, intptr_t,
                                    uint32_t* revisionOut, char* errorBuffer) {
  plat::EntryGuard guard;
  return HandleFrame<CorpusHandle>(
      corpus, HandleKind::kCorpus, errorBuffer, kFrameDefault,
      [&](CorpusHandle* handle) {
        CCorpus* c = handle->GetSub();
        if (c->NeedToUpdateIndex()) RefuseIndexUpdate();
        c->GetRevision(revisionOut);
      },
      FlushCorpus);
}
