// Export sessions: a filter session whose reader end is the corpus reader.
// The caller opens the corpus through the corpus client library, starts the
// session with a writer tool, opens the output (the reader then sends the
// corpus's definitions), hands the record elements to the element sink it
// got back (or lets CRP_READAIF replay stored records into the element
// procedure), and closes the output and the session.
#include <cstring>
#include <new>
#include <unordered_map>

#include "fltapi/session.h"
#include "fltapi/toolload.h"
#include "fltapi/toolsession.h"
#include "frtocrp/frcrp.h"
#include "platform/task.h"

namespace flt {

namespace {

// Readers handed out and not yet cleaned up, by handle; the entry lock
// guards it. A handle is a value handed out once, never the reader's
// address, so a stale one stays dead when a later reader reuses the memory.
struct Handles {
  std::unordered_map<uintptr_t, FrCrp*> readers;
  std::unordered_map<const FrCrp*, uintptr_t> ofReader;
  uintptr_t next = 0x100;
};
Handles& LiveReaders() {
  static Handles live;
  return live;
}

FrCrp* FromHandle(const void* handle) {
  const auto found = LiveReaders().readers.find(reinterpret_cast<uintptr_t>(handle));
  return found == LiveReaders().readers.end() ? nullptr : found->second;
}

void* HandleOf(const FrCrp* reader) {
  const auto found = LiveReaders().ofReader.find(reader);
  return found == LiveReaders().ofReader.end() ? nullptr : reinterpret_cast<void*>(found->second);
}

int16_t FrCrpApiCleanup(void* instance) {
  auto* reader = static_cast<FrCrp*>(instance);
  Handles& live = LiveReaders();
  const auto found = live.ofReader.find(reader);
  if (found != live.ofReader.end()) {
    live.readers.erase(found->second);
    live.ofReader.erase(found);
  }
  delete reader;
  return 0;
}

// The session's reader end calls back with the reader itself.
int16_t FrCrpFromFltCallbackImpl(void* instance, uint16_t code, void*, uintptr_t) {
  return static_cast<FrCrp*>(instance)->Callback(code);
}

// Makes the reader and gives it a handle; null when memory is short.
FrCrp* FrCrpApiBeginExport(CFltSession* session, const char* exportName) {
  auto* reader = new FrCrp(session, exportName);
  if (!reader) return nullptr;
  if (reader->Init() != 0) {
    delete reader;
    return nullptr;
  }
  Handles& live = LiveReaders();
  try {
    const uintptr_t handle = live.next++;
    live.readers.emplace(handle, reader);
    live.ofReader.emplace(reader, handle);
  } catch (const std::bad_alloc&) {
    FrCrpApiCleanup(reader);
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
  if (!flt::IsLiveSession(toolSession) || !session || !reader || !sink) return CRPFLT_ERR_ARGUMENT;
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
  *reader = flt::HandleOf(frcrp);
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
  flt::FrCrp* live = flt::FromHandle(reader);
  if (!live) return CRPFLT_ERR_ARGUMENT;
  return flt::FrCrpFromFltCallbackImpl(live, code, data, length);
}

int16_t FrCrpAifWrite(void* reader, uint16_t type, uintptr_t data, uintptr_t value) {
  plat::EntryGuard guard;
  flt::FrCrp* live = flt::FromHandle(reader);
  if (!live) return CRPFLT_ERR_ARGUMENT;
  return live->AifWrite(type, data, value);
}

int16_t FrCrpAifProc(void* reader, uint16_t type, uintptr_t data, uintptr_t value) {
  return FrCrpAifWrite(reader, type, data, value) == 0 ? 1 : 0;
}
