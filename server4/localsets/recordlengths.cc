// Record lengths for ranking: stream 2 of a transaction holds one byte per
// record of its record set (the field's set of records with text), in
// record order, the length as a Log2_53 code. Each transaction of the chain
// keeps a reader over its own bytes and the set they follow; a range set's
// section lengths may be kept in a table of their own (a byte and a count
// per range) when it fits well inside the memory.
#include <vector>

#include "server4/localsets/localsets.h"
#include "server4/objects/itemkinds.h"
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

// Walks of the record-length readers of a chain.
class CLengthCursor {
 public:
  // Moves the transaction's reader to the byte of the record at `ordinal`.
  static void MoveReader(CTransaction* t, uint32_t ordinal);
  // The next byte of the reader, 0 when it has none.
  static uint8_t ReadByte(CTransaction* t);
};

void CLengthCursor::MoveReader(CTransaction* t, uint32_t ordinal) {
  CReadBlob* reader = t->m_pLengthReader;
  if (ordinal < t->m_lengthPosition) {
    reader->_MoveFirst();
    t->m_lengthPosition = 0;
  }
  t->m_lengthPosition += reader->SeekForward(ordinal - t->m_lengthPosition);
}

uint8_t CLengthCursor::ReadByte(CTransaction* t) {
  uint8_t byte = 0;
  if (t->m_pLengthReader->ReadForward(&byte)) {
    ++t->m_lengthPosition;
    return byte;
  }
  return 0;
}

void CTransaction::InitializeRecordLengthArray(CTransaction* into, const tagCRPID* field,
                                               CRangeSet* ranges, const tagCRPID* rangesId,
                                               int reset, uint32_t* count, uint32_t* average) {
  if (!m_pLengthReader) {
    CReadBlob* reader = new CReadBlob;
    if (!reader) CException::Throw(1, false, kPlaceRecordLengthMemory, kMsgOutOfMemory);
    TAIAutoDelete<CReadBlob> hold(reader);
    reader->Construct(this, GetStream(kStreamRecordLengths), kPartUnknown);
    m_pLengthReader = hold.Cancel();
    m_lengthPosition = 0;
  } else if (reset) {
    m_pLengthReader->_MoveFirst();
    m_lengthPosition = 0;
  }

  if (m_pLengthSet) {
    m_pLengthSet->Reset();
  } else {
    Set* s = new Set;
    if (!s) CException::Throw(1, false, kPlaceRecordLengthMemory, kMsgOutOfMemory);
    TAIAutoDelete<Set> hold(s);
    VHANDLE handle = g_vhNull;
    if (FieldRecordSet(this, field, &handle)) {
      s->Construct(this, &handle);
    } else {
      s->InitNew(into);
      s->flush();
      s->setRelease(1);
    }
    m_pLengthSet = hold.Cancel();
  }

  if (m_pParent) {
    m_pParent->InitializeRecordLengthArray(into, field, nullptr, rangesId, reset, count, average);
  } else {
    const uint32_t n = m_pLengthSet->GetCount();
    if (count) *count = n;
    if (average) {
      *average = n ? static_cast<uint32_t>(static_cast<uint64_t>(GetMyWordCount().Value()) / n)
                   : 0;
    }
  }

  if (reset && ranges) {
    if (m_pPartitionLengths && rangesId && m_partitionLengthsId == *rangesId) {
      m_pPartitionLengths->_MoveFirst();
    } else if (static_cast<uint64_t>(ranges->GetCount()) * 5 < LocalSetsMemory() / 5) {
      CreatePartitionLengthSet(ranges, rangesId, into);
    } else {
      // A table of other ranges would answer for these: the sections come
      // from the chain instead.
      CReadWriteBlob* old = m_pPartitionLengths;
      m_pPartitionLengths = nullptr;
      delete old;
    }
  }
}

void CTransaction::CreatePartitionLengthSet(CRangeSet* ranges, const tagCRPID* id,
                                            CTransaction* into) {
  m_partitionLengthsId = id ? SCrpID(*id) : SCrpID();
  CReadWriteBlob* old = m_pPartitionLengths;
  m_pPartitionLengths = nullptr;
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
  m_pPartitionLengths = hold.Cancel();
}

uint32_t CTransaction::GetRecordLength(const CTumbler* record) {
  for (CTransaction* t = this; t; t = t->m_pParent) {
    Set* s = t->m_pLengthSet;
    if (!s || !t->m_pLengthReader) continue;
    uint32_t ordinal = 0;
    const int r = s->FindTumbler(record, &ordinal);
    if (r < 0) continue;
    CLengthCursor::MoveReader(t, ordinal);
    if (r == 0) return TwoToLog2_53(CLengthCursor::ReadByte(t));
  }
  return TwoToLog2_53(0);
}

uint32_t CTransaction::GetSectionLength(const CTumbler* start, const CTumbler* end,
                                        uint32_t* count) {
  *count = 0;
  if (m_pPartitionLengths) {
    uint8_t code = 0;
    uint32_t records = 0;
    if (!m_pPartitionLengths->ReadForward(&code)) return 0;
    m_pPartitionLengths->ReadForward(&records);
    *count = records;
    return TwoToLog2_53(code);
  }
  // The sets of the chain, nearest first, each on its first record not
  // below the start and with its reader on that record's byte.
  std::vector<CTransaction*> live;
  for (CTransaction* t = this; t; t = t->m_pParent) {
    Set* s = t->m_pLengthSet;
    if (!s || !t->m_pLengthReader) continue;
    uint32_t ordinal = 0;
    if (s->FindTumbler(start, &ordinal) < 0) continue;
    CLengthCursor::MoveReader(t, ordinal);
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
      CTransaction* t = live[i];
      bool ended = false;
      if (i != chosen && t->m_pLengthSet->TCompare(best) == 0) {
        CLengthCursor::ReadByte(t);
        ended = !t->m_pLengthSet->SeekForward(1);
      }
      if (ended) {
        live.erase(live.begin() + static_cast<long>(i));
        if (chosen > i) --chosen;
      } else {
        ++i;
      }
    }
    CTransaction* t = live[chosen];
    total += TwoToLog2_53(CLengthCursor::ReadByte(t));
    ++*count;
    if (!t->m_pLengthSet->SeekForward(1)) live.erase(live.begin() + static_cast<long>(chosen));
  }
  return total;
}

void CTransaction::ReleaseRecordLengthArray() {
  CReadBlob* reader = m_pLengthReader;
  Set* s = m_pLengthSet;
  CReadWriteBlob* blob = m_pPartitionLengths;
  m_pLengthReader = nullptr;
  m_pLengthSet = nullptr;
  m_pPartitionLengths = nullptr;
  m_lengthPosition = 0;
  delete reader;
  delete s;
  delete blob;
}
