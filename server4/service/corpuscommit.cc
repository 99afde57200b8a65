// Commit and roll back of a corpus, its revision and the out-of-service
// state a failed commit leaves.
#include <cstring>

#include "server4/corpusfile/pagetrans.h"
#include "server4/corpusfile/pageview.h"
#include "server4/localsets/localsets.h"
#include "server4/service/corpus.h"
#include "server4/service/frame.h"
#include "server4/service/serviceerrors.h"
#include "shared/coding.h"
#include "shared/exception.h"
#include "shared/progress.h"

namespace {

// Step weights of a commit: moving the changes into the main transaction
// (70 over a memory transaction, else 10), writing the file, letting the
// old master go, flushing the item caches.
constexpr uint16_t kWeightToParent = 70;
constexpr uint16_t kWeightNoParent = 10;
constexpr uint16_t kWeightFile = 10;
constexpr uint16_t kWeightOldMaster = 5;
constexpr uint16_t kWeightCaches = 20;
// Item kinds whose caches a commit flushes.
constexpr uint16_t kCommittedKinds = 22;

constexpr char kTagCaches[] = "Commit-03";
constexpr char kTagFinished[] = "Commit-04";


}  // namespace

void CCorpus::CheckInService() const {
  if (!m_fBroken) return;
  CException::Throw(1, false, kPlaceCorpusBroken, kMsgCorpusBroken, m_ucl.Length() ? m_ucl : "");
}

void CCorpus::GetRevision(uint32_t* out) const {
  if (!out) return;
  *out = m_pMainTrans ? m_pMainTrans->GetVersion() : 0;
}

void CCorpus::CheckStampDate() {
  CPageFileTransaction* main = PageFileOf(m_pMainTrans);
  if (!main || !main->GetPageFile()) return;
  CPageFileView* view = main->GetPageFile();
  unsigned char trans[kPfTransDataSize];
  view->getTransData(trans);
  uint32_t revision = 0;
  GetRevision(&revision);
  if (DecodeFixed32(trans + kPfStampInTransData) > revision) {
    CException::Throw(7, false, kPlaceCorpusStamp, kMsgCorpusChanged,
                      view->GetPath() ? view->GetPath() : "");
  }
}

CRP_OPENTYPE CCorpus::TestUserConnections() {
  const CRP_OPENTYPE access = GetAccess();
  if (access <= kAccessExclusive) {
    for (CTransaction* t = m_pMainTrans; t; t = t->GetParent()) {
      CPageFileTransaction* file = PageFileOf(t);
      if (file && file->GetPageFile()) file->GetPageFile()->testUserConnections(0);
    }
  }
  return access;
}

bool CCorpus::CanWrite() const {
  CPageFileTransaction* main = PageFileOf(m_pMainTrans);
  return main && main->GetPageFile() && main->GetPageFile()->CanWrite();
}

uint32_t CCorpus::GetCorpusSizeInPages() const {
  CPageFileTransaction* main = PageFileOf(m_pMainTrans);
  return main && main->GetPageFile() ? main->GetPageFile()->GetFileSizeInPages() : 0;
}

void CCorpus::Commit(COMPLETIONPROC callback, intptr_t data, CRP_OPENTYPE accessAfter) {
  CheckInService();
  const bool overParent = m_pChangesTrans->GetParent() != nullptr;
  const uint16_t toParent = overParent ? kWeightToParent : kWeightNoParent;
  tagMULTICOMPLETION progress{
      callback, data,
      0,        static_cast<uint16_t>(toParent + kWeightFile + kWeightOldMaster + kWeightCaches),
      0,        toParent};
  const intptr_t record = reinterpret_cast<intptr_t>(&progress);

  if (!m_records.IsEmpty() || !m_objects.IsEmpty()) {
    CException::Throw(1, false, kPlaceCommitRecordsOpen, kMsgRecordsOpen);
  }

  // Once committed, the record created last is another writer's place as
  // much as this one's, and the lock on the place of its run goes: the
  // next record after it takes the lock and looks at the file again.
  Records().ClearCreationCache();

  CASubTransaction level(m_pScratchTrans);
  FlushSets();
  Headings().FlushTrees();
  // The stored heading links are regenerated in the changes themselves, or,
  // over a parent, as the changes move into it. A failure on the way leaves
  // the links suspect: what was regenerated went back with the changes.
  try {
    if (!overParent) {
      Headings()._GenerateFastSet();
    } else if (m_pChangesTrans != m_pMainTrans) {
      // The work an update in the changes took up leaves the file as the
      // update goes into it.
      if (m_fMainQueuesTaken) IndexUpdate().ClearMainQueues();
      // The changes merge into the file as the writers before this one
      // left it: edit control first, then every read at the newest stamp.
      // Merging first and taking edit control on the first write would
      // meet each page another writer committed meanwhile as a change on
      // disk, and the entry point's retry would start over just as the
      // next writer in the queue commits.
      CPageFileTransaction* main = PageFileOf(m_pMainTrans);
      if (main && main->IsWriteable()) main->GetWriteControlAtNewest();
      KeepDeepestTumbler();
      CTransactionLocalSets(m_pChangesTrans)
          .CommitToParent(GetCommitItems(), MultiCompletionProc, record);
    }
  } catch (...) {
    Headings()._ForceSlowSet();
    throw;
  }
  // The record sets the file's own transaction keeps open in memory (the
  // records closed, and those taken out of the index, since the last index
  // update) are stored with the rest; a transaction over it stores its own
  // as it moves into it.
  CTransactionLocalSets(m_pMainTrans).FlushOpenSets();

  // From here the file is being written: a failure leaves the corpus out of
  // service, and the rollback journal puts the file back.
  try {
    progress.base = toParent;
    progress.stepWeight = kWeightFile;
    {
      // Items the commit touches belong to the main transaction meanwhile.
      CTransaction* changes = m_pChangesTrans;
      m_pChangesTrans = m_pMainTrans;
      struct Restore {
        CTransaction*& slot;
        CTransaction* value;
        ~Restore() { slot = value; }
      } restore{m_pChangesTrans, changes};
      m_pMainTrans->Commit(MultiCompletionProc, record);
    }

    progress.base = toParent + kWeightFile;
    progress.stepWeight = kWeightOldMaster;
    delete m_pOldMaster;
    m_pOldMaster = nullptr;

    progress.base = toParent + kWeightFile + kWeightOldMaster;
    progress.stepWeight = kWeightCaches;
    for (uint16_t kind = 0; kind < kCommittedKinds; ++kind) {
      MultiCompletionProc(record, kind * 100u / kCommittedKinds, kTagCaches);
      if (CInfoItemCache* cache = m_items.Cache(kind)) cache->Flush();
    }
    m_fMainQueuesTaken = 0;
    StartTransaction();
    level.Commit();
    MultiCompletionProc(record, 100, kTagFinished);
  } catch (...) {
    MarkBroken();
    throw;
  }
  ChangeAccess(accessAfter);
}

void CCorpus::Rollback() {
  CheckInService();
  FlushSets();
  Headings().FlushTrees();
  // The record created last may be gone with what is thrown away.
  Records().ClearCreationCache();
  const int left = m_pChangesTrans->Rollback(0);
  if (m_pChangesTrans != m_pMainTrans) m_pMainTrans->Rollback(1);
  m_items.FlushCaches();
  if (left == 0) {
    m_fMainQueuesTaken = 0;
    delete m_pOldMaster;
    m_pOldMaster = nullptr;
    StartTransaction();
    ChangeAccess(kAccessReadOnly);
    Headings()._ForceSlowSet();
  }
  // The default partition the corpus keeps may have been set in what was
  // thrown away. It is read once the transactions stand again: a page
  // another writer committed meanwhile flushes the corpus's caches, trees
  // included, which needs a level of the changes; the flush is then
  // followed by a read at the new stamp.
  RetryChanged(this, [&] { ReloadDefaultPartition(); });
}

// --- the items of a commit into the parent ---

void CCorpus::CommitAllItems(CTransaction* child, Set* universe, CTransaction* parent,
                             COMPLETIONPROC procedure, intptr_t user) {
  CCorpusItem::CommitAllItems(child, universe, parent, procedure, user, &MergeLengths);
}

// The stored links are regenerated in the changes transaction as it moves
// into `parent`.
void CCorpus::GenerateFastSet(CTransaction* parent) {
  if (m_pChangesTrans && m_pChangesTrans->GetParent() == parent) Headings()._GenerateFastSet();
}
