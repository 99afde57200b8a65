// What a corpus tells of itself and the few settings a caller changes: the
// default partition and the masks of the control files.
#include <cstring>

#include "server4/corpusfile/pagetrans.h"
#include "server4/corpusfile/pageview.h"
#include "server4/service/corpus.h"
#include "server4/service/serviceerrors.h"
#include "server4/storage/items/registry.h"
#include "shared/coding.h"
#include "shared/exception.h"

namespace {

constexpr char kDefaultPartitionName[] = "idp";
constexpr size_t kMaskMost = 24;
constexpr size_t kLockMaskLeast = 2;
constexpr size_t kControlMaskWildcards = 3;

CPageFileTransaction* PageFileOf(CTransaction* transaction) {
  return dynamic_cast<CPageFileTransaction*>(transaction);
}

const char* PathOf(CTransaction* transaction) {
  const char* path = transaction ? transaction->GetFilePath() : nullptr;
  return path ? path : "";
}

size_t CountOf(const char* text, char c) {
  size_t n = 0;
  for (; *text; ++text) n += *text == c;
  return n;
}

bool IsBareControlFileMask(const char* mask) {
  const size_t n = std::strlen(mask);
  return n <= kMaskMost && IsBareNameMask(mask, n);
}

}  // namespace

void CCorpus::SetDefaultPartition(const tagCRPID* partition) {
  if (partition && !SCrpID(*partition).IsNull()) {
    unsigned char stored[16];
    for (int i = 0; i < 4; ++i) EncodeFixed32(stored + 4 * i, partition->part[i]);
    CTransactionRegistry(m_pChangesTrans)
        .RegistryBinarySave(kDefaultPartitionName, stored, sizeof stored);
    m_defaultPartition = *partition;
  } else {
    CTransactionRegistry(m_pChangesTrans).RegistryItemRemove(kDefaultPartitionName);
    m_defaultPartition = tagCRPID{};
  }
}

void CCorpus::ReloadDefaultPartition() {
  unsigned char stored[16] = {};
  m_defaultPartition = tagCRPID{};
  if (!m_pChangesTrans || CTransactionRegistry(m_pChangesTrans)
                                  .RegistryBinaryRetrieve(kDefaultPartitionName, stored,
                                                          sizeof stored, 1) != sizeof stored) {
    return;
  }
  for (int i = 0; i < 4; ++i) m_defaultPartition.part[i] = DecodeFixed32(stored + 4 * i);
}

void CCorpus::GetDefaultPartition(tagCRPID* out) const {
  if (out) *out = m_defaultPartition;
}

void CCorpus::SetControlFileMasks(const char* lockMask, const char* controlMask) {
  if (GetAccess() < kAccessExclusive && !ChangeAccess(kAccessExclusive)) {
    CException::Throw(1, true, kPlaceMasksExclusive, kMsgNoExclusiveAccess, PathOf(m_pMainTrans));
  }
  // A mask names files beside the corpus: one that would reach into another
  // folder is refused here, and the page-file view, which reads it back from
  // the file, takes its default in place of any that is not a bare name.
  if (controlMask && (std::strlen(controlMask) > kMaskMost ||
                      CountOf(controlMask, '?') < kControlMaskWildcards ||
                      !IsBareControlFileMask(controlMask))) {
    CException::Throw(1, false, kPlaceControlMask, kMsgBadControlMask, controlMask);
  }
  if (lockMask && (std::strlen(lockMask) < kLockMaskLeast || std::strlen(lockMask) > kMaskMost ||
                   !IsBareControlFileMask(lockMask))) {
    CException::Throw(1, false, kPlaceLockMask, kMsgBadLockMask, lockMask);
  }
  CPageFileTransaction* main = PageFileOf(m_pMainTrans);
  if (!main || !main->GetPageFile()) return;  // a memory corpus has no control files
  if (!main->GetBackupFile()) main->OpenBackup();
  main->GetPageFile()->SetControlFileMasks(lockMask, controlMask, main->GetBackupFile());
}

void CCorpus::GetControlFileMasks(char* lockMask, char* controlMask) const {
  char lock[kLockMaskSize + 1] = {};
  char control[kControlMaskSize + 1] = {};
  CPageFileTransaction* main = PageFileOf(m_pMainTrans);
  if (main && main->GetPageFile()) main->GetPageFile()->GetControlFileMasks(lock, control);
  // The file may hold more than a mask can be: what is read is cut to 24
  // characters, terminated.
  if (lockMask) {
    std::memcpy(lockMask, lock, kMaskMost);
    lockMask[kMaskMost] = '\0';
  }
  if (controlMask) {
    std::memcpy(controlMask, control, kMaskMost);
    controlMask[kMaskMost] = '\0';
  }
}
