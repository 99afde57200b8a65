// The open record: what a record handle stands for between its creation or
// opening and its close.
#include "server4/service/record.h"

#include "server4/service/recordtext.h"
#include "server4/service/serviceerrors.h"
#include "server4/storage/items/lzstream.h"
#include "shared/exception.h"

CRecord::CRecord(CCorpus* corpus, CorpusHandle* handle, CPage* page)
    : m_Item(corpus->GetChangesTransaction()), m_Corpus(corpus), m_Handle(handle), m_Page(page) {}

CRecord::~CRecord() {
  CHandleTable::Unregister(this);
  if (m_Item.m_pWriter && m_Corpus) {
    // A record still being written when its corpus goes is closed; nobody
    // is left to hear of a failure.
    try {
      m_Corpus->Records()._RecordClose(m_Item, &m_NewLevelID, nullptr);
    } catch (...) {
    }
  }
  m_Corpus = nullptr;
  m_Handle = nullptr;
}

void CRecord::Write(const void* text, uint32_t length) {
  if (length == 0) return;
  if (!m_Item.m_pWriter) CException::Throw(1, false, kPlaceHandleCheck, kMsgInvalidHandle);
  if (length > kMaxRecordText - m_Item.m_writtenLength) {
    CException::Throw(1, false, kPlaceRecordTextLength, kMsgRecordStreamDamaged);
  }
  if (m_Item.m_fWriteFailed) CException::Throw(1, false, kPlaceRecordWriteFailed, kMsgRecordStreamDamaged);
  try {
    // The copy the close checks comes first: text the writer holds is
    // always text the check will read.
    AppendSIFBytes(m_Item.m_written, text, length, m_Corpus->GetHeap());
    m_Item.m_pWriter->Write(text, length);
  } catch (...) {
    m_Item.m_fWriteFailed = 1;
    throw;
  }
  m_Item.m_writtenLength += length;
}
