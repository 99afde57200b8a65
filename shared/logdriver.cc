#include "shared/logdriver.h"

#include "shared/errors.h"
#include "shared/exception.h"

TDList<CLogManagerDll> g_LogMgrList;

CLogManagerDll::~CLogManagerDll() {
  if (m_initialised && m_terminate) m_terminate();
  m_initialised = false;
}

uint16_t CLogManagerDll::Construct(const char* path, uint32_t locale, const CSharedLibrary* module) {
  m_library.Construct(path, module);
  m_initialize = reinterpret_cast<PFN_Log_Initialize>(m_library.FindProcedure("Log_Initialize"));
  m_terminate = reinterpret_cast<PFN_Log_Terminate>(m_library.FindProcedure("Log_Terminate"));
  m_getError = reinterpret_cast<PFN_Log_GetErrorA>(m_library.FindProcedure("Log_GetErrorA"));
  m_open = reinterpret_cast<PFN_Log_OpenCorpusA>(m_library.FindProcedure("Log_OpenCorpusA"));
  m_close = reinterpret_cast<PFN_Log_CloseCorpus>(m_library.FindProcedure("Log_CloseCorpus"));
  m_query = reinterpret_cast<PFN_Log_QueryA>(m_library.FindProcedure("Log_QueryA"));
  m_record = reinterpret_cast<PFN_Log_RecordA>(m_library.FindProcedure("Log_RecordA"));
  uint16_t result = m_initialize(locale);
  m_initialised = result == 0;
  return result;
}

void CLogManagerDll::RaiseDriverError(uint16_t position) const {
  // The driver's text is shown as it stands, never used as a format.
  const char* text = m_getError ? m_getError() : nullptr;
  CException::ThrowText(3, false, position, text ? text : "");
}

void CLogManagerDll::Query(LOGHANDLE handle, const char* query) const {
  if (m_query(handle, query) != 0) RaiseDriverError(kPlaceDriverQuery);
}

void CLogManagerDll::Record(LOGHANDLE handle, uint32_t event, const tagCRPID* id, const char* text) const {
  if (m_record(handle, event, id, text) != 0) RaiseDriverError(kPlaceDriverRecord);
}
