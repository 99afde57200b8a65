// Export sessions: a filter session whose reader end is the corpus reader.
// The caller opens the corpus through the corpus client library, starts the
// session with a writer tool, opens the output (the reader then sends the
// corpus's definitions), hands the record elements to the element sink it
// got back (or lets CRP_READAIF replay stored records into the element
// procedure), and closes the output and the session.
#include <cstring>
#include <new>
#include <unordered_set>

#include "fltapi/session.h"
#include "fltapi/toolload.h"
#include "frtocrp/frcrp.h"
#include "platform/task.h"

namespace flt {

namespace {

// Readers handed out and not yet cleaned up; the entry lock guards it.
std::unordered_set<const void*>& LiveReaders() {
  static std::unordered_set<const void*> live;
  return live;
}

bool Live(const void* reader) { return reader && LiveReaders().count(reader) != 0; }

int16_t FrCrpApiCleanup(void* instance) {
  auto* reader = static_cast<FrCrp*>(instance);
  LiveReaders().erase(reader);
  delete reader;
  return 0;
}

int16_t FrCrpFromFltCallbackImpl(void* instance, uint16_t code, void*, uintptr_t) {
  if (!Live(instance)) return CRPFLT_ERR_ARGUMENT;
  return static_cast<FrCrp*>(instance)->Callback(code);
}

// Makes the reader and registers it; null when memory is short.
FrCrp* FrCrpApiBeginExport(CFltSession* session, const char* exportName) {
  auto* reader = new FrCrp(session, exportName);
  if (!reader) return nullptr;
  if (reader->Init() != 0) {
    delete reader;
    return nullptr;
  }
  try {
    LiveReaders().insert(reader);
  } catch (const std::bad_alloc&) {
    delete reader;
    return nullptr;
  }
  return reader;
}

// Everything after the filter session was made: 0 with the reader
// installed, or the failing step's result with nothing left of the reader.
int16_t StartExport(CFltSession* session, const char* writerName, const char* options,
                    HCRPCORPUS corpus, FrCrp** out) {
  if (!writerName || !*writerName) return CRPFLT_ERR_ARGUMENT;
  int16_t rc = session->LoadToFilter(writerName, options);
  if (rc != 0) return rc;
  FltTool* first = session->ChainHead();
  FltTool* writer = session->Writer();
  if (!first || !writer) return CRPFLT_ERR_NOWRITER;
  FrCrp* reader = FrCrpApiBeginExport(session, "FrCrp");
  if (!reader) return CRPFLT_ERR_NOMEMORY;
  reader->Bind(corpus, first->writeCode, first->instance);
  reader->ReadOptions(session->Handle()->writerOptions);
  rc = reader->ApproveToFilter(writer->loaded.key, writer->name);
  if (rc == 0)
    rc = session->InstallBuiltInReader(reader, FrCrpFromFltCallbackImpl, FrCrpApiCleanup);
  if (rc != 0) {
    FrCrpApiCleanup(reader);
    return rc;
  }
  *out = reader;
  return 0;
}

}  // namespace

}  // namespace flt

extern "C" __attribute__((visibility("default"))) int16_t CRPFLT_BEGINEXPORTSESSIONA(
    tagTOOLSESSION* toolSession, const char* writerName, const char* options,
    struct CRPCORPUS_* corpus, PFN_CRPFLT_EXPORTELEMENTPROC* sink, void** reader,
    tagFLTSESSION** session) {
  plat::EntryGuard guard;
  if (session) *session = nullptr;
  if (reader) *reader = nullptr;
  if (sink) *sink = nullptr;
  if (!toolSession || !session || !reader || !sink) return CRPFLT_ERR_ARGUMENT;
  if (CRP_VALIDATE(corpus) != 0) return CRPFLT_ERR_ARGUMENT;
  flt::CFltSession* made = flt::CFltSession::Start(flt::kExportSession, toolSession);
  if (!made) return CRPFLT_ERR_NOMEMORY;
  flt::FrCrp* frcrp = nullptr;
  const int16_t rc = flt::StartExport(made, writerName, options, corpus, &frcrp);
  if (rc != 0) {
    made->LogFailure(flt::kMsgWriterFailed, writerName ? writerName : "", rc);
    made->End();
    return rc;
  }
  *sink = FrCrpAifWrite;
  *reader = frcrp;
  *session = made->Handle();
  return CRPFLT_OK;
}

extern "C" __attribute__((visibility("default"))) int16_t CRPFLT_FROMCRPAPITOFILTERA(
    tagTOOLSESSION* toolSession, const char* writerName, const char* options,
    struct CRPCORPUS_* corpus, PFN_CRPFLT_EXPORTELEMENTPROC* proc, void** reader,
    tagFLTSESSION** session) {
  plat::EntryGuard guard;
  const int16_t rc =
      CRPFLT_BEGINEXPORTSESSIONA(toolSession, writerName, options, corpus, proc, reader, session);
  if (rc == 0) *proc = FrCrpAifProc;
  return rc;
}

extern "C" __attribute__((visibility("default"))) int16_t FrCrpFromFltCallback(void* reader,
                                                                               uint16_t code,
                                                                               void* data,
                                                                               uintptr_t length) {
  plat::EntryGuard guard;
  return flt::FrCrpFromFltCallbackImpl(reader, code, data, length);
}

int16_t FrCrpAifWrite(void* reader, uint16_t type, uintptr_t data, uintptr_t value) {
  plat::EntryGuard guard;
  if (!flt::Live(reader)) return CRPFLT_ERR_ARGUMENT;
  return static_cast<flt::FrCrp*>(reader)->AifWrite(type, data, value);
}

int16_t FrCrpAifProc(void* reader, uint16_t type, uintptr_t data, uintptr_t value) {
  return FrCrpAifWrite(reader, type, data, value) == 0 ? 1 : 0;
}
