// What the local-set layer keeps in a transaction: the cached universe and
// visible sets, the open sets of streams 4 to 10 and the record-length
// tables (the reader over stream 2 and its position, the records it covers,
// the partition-length blob and the ranges it was built for).
#pragma once

#include "server4/storage/trans/transaction.h"
#include "server4/storage/values/crpid.h"

class COpenSet;
class CReadBlob;
class CReadWriteBlob;
class Set;

class CLocalSetState final : public CTransactionSetState {
 public:
  // The transaction's state, or null when the layer has kept nothing in it.
  static CLocalSetState* Of(CTransaction* transaction) {
    return static_cast<CLocalSetState*>(transaction->GetSetState());
  }

  void CachesFlushed(CTransaction* transaction) override;
  void FirstLevelRolledBack(CTransaction* transaction) override;

  Set* m_pUniverseCache = nullptr;
  Set* m_pVisibleCache = nullptr;
  COpenSet* m_pOpenSets[kOpenSetSlots] = {};
  CReadBlob* m_pLengthReader = nullptr;
  uint32_t m_lengthPosition = 0;
  Set* m_pLengthSet = nullptr;
  CReadWriteBlob* m_pPartitionLengths = nullptr;
  SCrpID m_partitionLengthsId;
};
