// Embedded objects opened through a corpus handle.
#include "server4/service/object.h"

#include "shared/exception.h"

CObject::CObject(CCorpus* corpus, CorpusHandle* handle)
    : m_item(corpus->GetChangesTransaction()), m_pCorpus(corpus), m_pHandle(handle) {}

CObject::~CObject() {
  // The handle dies with the object, however it goes.
  CHandleTable::Unregister(this);
  try {
    Close();
  } catch (const CException&) {
    // Nobody is left to tell: the corpus is being closed, or the object
    // never came into the caller's hands.
  }
  m_pCorpus = nullptr;
  m_pHandle = nullptr;
}

void CObject::Close() {
  if (m_item.GetStream() == nullptr || m_pCorpus == nullptr) return;
  CASubTransaction level(m_pCorpus->GetChangesTransaction());
  m_pCorpus->Resources()._ResourceClose(m_item);
  level.Commit();
}

void CObject::Abandon() {
  if (CResource* stream = m_item.GetStream()) stream->SetError();
}
