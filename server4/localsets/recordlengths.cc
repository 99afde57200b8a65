// Record lengths for ranking: stream 2 of a transaction holds one byte per
// record of its record set (the field's set of records with text), in
// record order, the length as a Log2_53 code. Each transaction of the chain
// keeps a reader over its own bytes and the set they follow; a range set's
// section lengths may be kept in a table of their own (a byte and a count
// per range) when it fits well inside the memory.
#include <vector>

#include "server4/localsets/localsets.h"
#include "server4/localsets/localsetstate.h"
#include "server4/sets/rangeset.h"
#include "server4/sets/set.h"
#include "server4/storage/items/blob.h"
#include "server4/storage/storageerrors.h"
#include "server4/storage/trans/transaction.h"
#include "server4/storage/values/compress.h"
#include "server4/storage/values/tumbler.h"
#include "shared/autodelete.h"
#include "shared/exception.h"
#include "shared/heap.h"

namespace {

MEMORYSIZEPROC s_memory = nullptr;

}  // namespace

void LocalSetsMemorySource(MEMORYSIZEPROC source) { s_memory = source; }
uint32_t LocalSetsMemory() { return s_memory ? s_memory() : HpTotalPhysicalRAM(); }

namespace {

// Walks of the record-length readers of a chain: moves the transaction's
// reader to the byte of the record at `ordinal`.
void MoveReader(CLocalSetState* t, uint32_t ordinal) {
  CReadBlob* reader = t->m_pLengthReader;
  if (ordinal < t->m_lengthPosition) {
    reader->_MoveFirst();
    t->m_lengthPosition = 0;
  }
  t->m_lengthPosition += reader->SeekForward(ordinal - t->m_lengthPosition);
}

// The next byte of the reader, 0 when it has none.
uint8_t ReadByte(CLocalSetState* t) {
  uint8_t byte = 0;
  if (t->m_pLengthReader->ReadForward(&byte)) {
    ++t->m_lengthPosition;
    return byte;
  }
  return 0;
}

}  // namespace

void CTransactionLocalSets::InitializeRecordLengthArray(CTransaction* into, const tagCRPID* field,
                                                        CRangeSet* ranges, const tagCRPID* rangesId,
                                                        int reset, uint32_t* count,
                                                        uint32_t* average) {
  if (!State().m_pLengthReader) {
    CReadBlob* reader = new CReadBlob;
    if (!reader) CException::Throw(1, false, kPlaceRecordLengthMemory, kMsgOutOfMemory);
    TAIAutoDelete<CReadBlob> hold(reader);
    reader->Construct(m_pTransaction, m_pTransaction->GetStream(kStreamRecordLengths),
                      kPartUnknown);
    State().m_pLengthReader = hold.Cancel();
    State().m_lengthPosition = 0;
  } else if (reset) {
    State().m_pLengthReader->_MoveFirst();
    State().m_lengthPosition = 0;
  }

  if (State().m_pLengthSet) {
    State().m_pLengthSet->Reset();
  } else {
    Set* s = new Set;
    if (!s) CException::Throw(1, false, kPlaceRecordLengthMemory, kMsgOutOfMemory);
    TAIAutoDelete<Set> hold(s);
    VHANDLE handle = g_vhNull;
    if (m_pFields->FieldRecordSet(m_pTransaction, field, &handle)) {
      s->Construct(m_pTransaction, &handle);
    } else {
      s->InitNew(into);
      s->flush();
      s->setRelease(1);
    }
    State().m_pLengthSet = hold.Cancel();
  }

  if (CTransaction* parent = m_pTransaction->GetParent()) {
    CTransactionLocalSets(parent, m_pFields)
        .InitializeRecordLengthArray(into, field, nullptr, rangesId, reset, count, average);
  } else {
    const uint32_t n = State().m_pLengthSet->GetCount();
    if (count) *count = n;
    if (average) {
      *average = n ? static_cast<uint32_t>(
                         static_cast<uint64_t>(m_pTransaction->GetMyWordCount().Value()) / n)
                   : 0;
    }
  }

  if (reset && ranges) {
    if (State().m_pPartitionLengths && rangesId && State().m_partitionLengthsId == *rangesId) {
      State().m_pPartitionLengths->_MoveFirst();
    } else if (static_cast<uint64_t>(ranges->GetCount()) * 5 < LocalSetsMemory() / 5) {
      CreatePartitionLengthSet(ranges, rangesId, into);
    } else {
      // A table of other ranges would answer for these: the sections come
      // from the chain instead.
      CReadWriteBlob* old = State().m_pPartitionLengths;
      State().m_pPartitionLengths = nullptr;
      delete old;
    }
  }
}

void CTransactionLocalSets::CreatePartitionLengthSet(CRangeSet* ranges, const tagCRPID* id,
                                                     CTransaction* into) {
  State().m_partitionLengthsId = id ? SCrpID(*id) : SCrpID();
  CReadWriteBlob* old = State().m_pPartitionLengths;
  State().m_pPartitionLengths = nullptr;
  delete old;
  CReadWriteBlob* blob = new CReadWriteBlob;
  if (!blob) CException::Throw(1, false, kPlaceRecordLengthMemory, kMsgOutOfMemory);
  TAIAutoDelete<CReadWriteBlob> hold(blob);
  blob->Construct(into, kPartUnknown);
  blob->setRelease(1);
  const uint32_t n = ranges->GetCount();
  CTumbler start;
  CTumbler end;
  for (uint32_t i = 0; i < n; ++i) {
    if (!ranges->CSetCode::RTok2FTok(2 * i, &start)) break;
    if (!ranges->CSetCode::RTok2FTok(2 * i + 1, &end)) break;
    uint32_t records = 0;
    const uint32_t length = GetSectionLength(&start, &end, &records);
    blob->Write(Log2_53(length));
    blob->Write(records);
  }
  blob->Flush();
  blob->_MoveFirst();
  State().m_pPartitionLengths = hold.Cancel();
}

uint32_t CTransactionLocalSets::GetRecordLength(const CTumbler* record) {
  for (CTransaction* link = m_pTransaction; link; link = link->GetParent()) {
    CLocalSetState* t = CLocalSetState::Of(link);
    if (!t) continue;
    Set* s = t->m_pLengthSet;
    if (!s || !t->m_pLengthReader) continue;
    uint32_t ordinal = 0;
    const int r = s->FindTumbler(record, &ordinal);
    if (r < 0) continue;
    MoveReader(t, ordinal);
    if (r == 0) return TwoToLog2_53(ReadByte(t));
  }
  return TwoToLog2_53(0);
}

uint32_t CTransactionLocalSets::GetSectionLength(const CTumbler* start, const CTumbler* end,
                                                 uint32_t* count) {
  *count = 0;
  if (State().m_pPartitionLengths) {
    uint8_t code = 0;
    uint32_t records = 0;
    if (!State().m_pPartitionLengths->ReadForward(&code)) return 0;
    State().m_pPartitionLengths->ReadForward(&records);
    *count = records;
    return TwoToLog2_53(code);
  }
  // The sets of the chain, nearest first, each on its first record not
  // below the start and with its reader on that record's byte.
  std::vector<CLocalSetState*> live;
  for (CTransaction* link = m_pTransaction; link; link = link->GetParent()) {
    CLocalSetState* t = CLocalSetState::Of(link);
    if (!t) continue;
    Set* s = t->m_pLengthSet;
    if (!s || !t->m_pLengthReader) continue;
    uint32_t ordinal = 0;
    if (s->FindTumbler(start, &ordinal) < 0) continue;
    MoveReader(t, ordinal);
    live.push_back(t);
  }
  uint32_t total = 0;
  while (!live.empty()) {
    // The smallest current record; on a tie the nearer transaction's length
    // counts (as GetRecordLength answers), the farther's is passed over.
    size_t chosen = 0;
    for (size_t i = 1; i < live.size(); ++i) {
      if (live[i]->m_pLengthSet->TCompare(live[chosen]->m_pLengthSet) < 0) chosen = i;
    }
    Set* best = live[chosen]->m_pLengthSet;
    if (best->Compare(end) >= 0) break;
    for (size_t i = 0; i < live.size();) {
      CLocalSetState* t = live[i];
      bool ended = false;
      if (i != chosen && t->m_pLengthSet->TCompare(best) == 0) {
        ReadByte(t);
        ended = !t->m_pLengthSet->SeekForward(1);
      }
      if (ended) {
        live.erase(live.begin() + static_cast<long>(i));
        if (chosen > i) --chosen;
      } else {
        ++i;
      }
    }
    CLocalSetState* t = live[chosen];
    total += TwoToLog2_53(ReadByte(t));
    ++*count;
    if (!t->m_pLengthSet->SeekForward(1)) live.erase(live.begin() + static_cast<long>(chosen));
  }
  return total;
}

void CTransactionLocalSets::ReleaseRecordLengthArray() {
  CReadBlob* reader = State().m_pLengthReader;
  Set* s = State().m_pLengthSet;
  CReadWriteBlob* blob = State().m_pPartitionLengths;
  State().m_pLengthReader = nullptr;
  State().m_pLengthSet = nullptr;
  State().m_pPartitionLengths = nullptr;
  State().m_lengthPosition = 0;
  delete reader;
  delete s;
  delete blob;
}
