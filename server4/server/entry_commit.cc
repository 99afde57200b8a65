// The entry points that end or refresh a unit of work on a corpus: commit,
// roll back, refresh and the index update.
#include "absrv4sb.h"
#include "platform/task.h"
#include "server4/localsets/localsets.h"
#include "server4/server/entryframe.h"
#include "server4/service/commitstamp.h"
#include "server4/service/corpus.h"
#include "server4/service/frame.h"
#include "server4/service/serviceerrors.h"
#include "server4/storage/items/registry.h"
#include "shared/exception.h"
#include "shared/progress.h"

#define SRV_EXPORT extern "C" __attribute__((visibility("default")))

namespace {

constexpr char kStageStarting[] = "Starting";
constexpr char kStageDone[] = "Done";

// Weights of a commit that first updates the index: the update, the
// commit proper (by the size of the file), and what the two leave over.
constexpr uint32_t kIndexWeightBase = 10000;
constexpr uint32_t kIndexCountStep = 2500;  // records waiting, counted up to this
constexpr uint32_t kCommitPagesStep = 100;
constexpr uint32_t kCommitWeightBase = 100;
constexpr uint32_t kCommitFactorCreating = 1;
constexpr uint32_t kCommitFactorOpen = 25;
constexpr uint32_t kWeightRest = 5300;
constexpr uint32_t kWeightBeforeIndex = 100;
constexpr uint32_t kWeightAfterIndex = 300;

// Updates the index, then commits, through one weighted progress record.
void CommitWithIndex(CCorpus* c, SRV_PROGRESSPROC progress, intptr_t data) {
  CallerProgress caller{progress, data};
  tagMULTICOMPLETION record{};
  uint16_t indexWeight = 0;
  uint16_t commitWeight = 0;
  {
    CASubTransaction level(c->GetScratchTransaction());
    record.proc = progress ? ReportToCaller : nullptr;
    record.user = reinterpret_cast<intptr_t>(&caller);
    const uint32_t waiting = CTransactionLocalSets(c->GetChangesTransaction())
                                 .NeedToUpdateIndex(c->GetScratchTransaction());
    const uint32_t counted = waiting < kIndexCountStep ? waiting : kIndexCountStep;
    const uint32_t index = counted / kIndexCountStep * 10 + kIndexWeightBase;
    const uint32_t factor =
        c->GetAccess() == kAccessCreating ? kCommitFactorCreating : kCommitFactorOpen;
    uint64_t commit = (uint64_t{c->GetCorpusSizeInPages()} / kCommitPagesStep + kCommitWeightBase) *
                      factor;
    // The weights are 16-bit: a very large file's commit weighs what is left.
    const uint32_t room = 0xFFFFu - index - kWeightRest;
    if (commit > room) commit = room;
    indexWeight = static_cast<uint16_t>(index);
    commitWeight = static_cast<uint16_t>(commit);
    record.totalWeight = static_cast<uint16_t>(index + commit + kWeightRest);
    record.base = kWeightBeforeIndex;
    record.stepWeight = indexWeight;
    level.Commit();
  }
  const intptr_t info = reinterpret_cast<intptr_t>(&record);
  c->IndexUpdate().UpdateIndex(MultiCompletionProc, info);
  record.base = static_cast<uint16_t>(indexWeight + kWeightAfterIndex);
  record.stepWeight = commitWeight;
  c->Commit(MultiCompletionProc, info, kAccessReadOnly);
}

// Each binder of the corpus through the binders' own operation, inside a
// level of the scratch transaction.
void ForEachBinder(CCorpus* corpus, void (CCorpusBinder::*op)()) {
  TDList<CCorpusMember>& binders = corpus->GetBinderList();
  if (binders.IsEmpty()) return;
  CASubTransaction level(corpus->GetScratchTransaction());
  try {
    for (TDListIterator<CCorpusMember> it(binders); CCorpusMember* binder = it.Current(); ++it) {
      if (CCorpusBinder* b = CCorpusBinder::Of(binder)) (b->*op)();
    }
  } catch (...) {
    // The binders before the one that failed keep what they installed:
    // their sets live in this level.
    level.Commit();
    throw;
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
          CTransactionRegistry(c->GetChangesTransaction())
              .RegistryStringSave(g_szRevisionDate, stamp);
          if (c->Sets().NeedToUpdateIndex()) {
            CommitWithIndex(c, progress, data);
          } else {
            CallerProgress caller{progress, data};
            c->Commit(progress ? ReportToCaller : nullptr, reinterpret_cast<intptr_t>(&caller),
                      kAccessReadOnly);
          }
          if (progress) progress(data, 100, kStageDone);
          ForEachBinder(c, &CCorpusBinder::DropLockedSets);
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
        try {
          ForEachBinder(c, &CCorpusBinder::Refresh);
        } catch (...) {
          // Binders refreshed before a failure keep their new sets.
          level.Commit();
          throw;
        }
        level.Commit();
      },
      FlushCorpus);
}

SRV_EXPORT uint16_t SRV_UPDATEINDEX(SRVCRP* corpus, SRV_PROGRESSPROC progress, intptr_t data,
                                    uint32_t* revisionOut, char* errorBuffer) {
  plat::EntryGuard guard;
  return HandleFrame<CorpusHandle>(
      corpus, HandleKind::kCorpus, errorBuffer, kFrameDefault,
      [&](CorpusHandle* handle) {
        CCorpus* c = handle->GetSub();
        if (c->Sets().NeedToUpdateIndex()) {
          CallerProgress caller{progress, data};
          c->IndexUpdate().UpdateIndex(progress ? ReportToCaller : nullptr,
                                       reinterpret_cast<intptr_t>(&caller));
        }
        c->GetRevision(revisionOut);
      },
      FlushCorpus);
}
