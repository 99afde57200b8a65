// The corpus's attachment to a log driver: the queries its binders run and
// the records its pages hand out are reported to the one driver that
// accepted the corpus when it was opened or created.
#include <cstring>

#include "server4/corpusfile/pagetrans.h"
#include "server4/corpusfile/pageview.h"
#include "server4/service/corpus.h"
#include "shared/coding.h"
#include "shared/logdriver.h"

namespace {

// The driver, when it is still one of the library's: drivers go when the
// last task shuts the server down, which may be before a corpus closes.
const CLogManagerDll* Live(const CLogManagerDll* driver) {
  if (!driver) return nullptr;
  for (TDListIterator<CLogManagerDll> it(g_LogMgrList); CLogManagerDll* d = it.Current(); ++it) {
    if (d == driver) return d;
  }
  return nullptr;
}

}  // namespace

void CCorpus::_OpenLog() {
  _CloseLog();
  if (g_LogMgrList.IsEmpty()) return;
  // The corpus as the drivers know it: the path of its file, its replica id
  // and then its family id.
  unsigned char ids[16] = {};
  const char* path = "";
  if (auto* main = dynamic_cast<CPageFileTransaction*>(m_pMainTrans)) {
    if (CPageFileView* view = main->GetPageFile()) {
      uint32_t replica[2], family[2];
      view->GetReplicaID(replica);
      view->GetCorpusFamilyID(family);
      EncodeFixed32(ids, replica[0]);
      EncodeFixed32(ids + 4, replica[1]);
      EncodeFixed32(ids + 8, family[0]);
      EncodeFixed32(ids + 12, family[1]);
      if (view->GetPath()) path = view->GetPath();
    }
  }
  for (TDListIterator<CLogManagerDll> it(g_LogMgrList); CLogManagerDll* driver = it.Current(); ++it) {
    LOGHANDLE handle = 0;
    if (driver->OpenCorpus(path, ids, &handle) != 0) continue;
    // The later driver wins; the one it displaces is told at once, so that
    // it does not keep the corpus open in its log until it shuts down.
    if (m_logHandle != 0 && m_pLogDriver) m_pLogDriver->CloseCorpus(m_logHandle);
    m_pLogDriver = driver;
    m_logHandle = handle;
  }
  // A driver that accepted with the handle 0 logs nothing: 0 means detached.
  if (m_logHandle == 0) m_pLogDriver = nullptr;
}

void CCorpus::_CloseLog() {
  if (m_logHandle == 0) return;
  const CLogManagerDll* driver = Live(m_pLogDriver);
  const LOGHANDLE handle = m_logHandle;
  m_logHandle = 0;
  m_pLogDriver = nullptr;
  if (driver) driver->CloseCorpus(handle);
}

void CCorpus::LogQuery(const char* text) {
  if (m_logHandle == 0) return;
  if (const CLogManagerDll* driver = Live(m_pLogDriver)) driver->Query(m_logHandle, text ? text : "");
}

void CCorpus::LogRecord(uint32_t kind, const tagCRPID* recordId, const char* text) {
  if (m_logHandle == 0) return;
  if (const CLogManagerDll* driver = Live(m_pLogDriver)) {
    const tagCRPID none{};
    driver->Record(m_logHandle, kind, recordId ? recordId : &none, text ? text : "");
  }
}
