// Import sessions: a filter session whose writer end is the corpus writer.
// Without a record procedure of the caller's, the writer's own procedure
// creates the records in the corpus one after another, writes every
// element into the open one, and closes the last when the output closes.
#include <cstring>

#include "common/options.h"
#include "fltapi/session.h"
#include "fltapi/toolsession.h"
#include "frtocrp/tocrp.h"
#include "platform/task.h"

namespace flt {

namespace {

// The writer end: the corpus writer and the context of its own record
// procedure.
struct ToCrpEnd : public CHeapObject {
  ToCrp* writer = nullptr;
  HCRPCORPUS corpus = nullptr;
  HCRPRECORD record = nullptr;
  tagCRPID lastRecord = {};
  bool ownRecords = false;
  bool closed = false;
};

int16_t ToCorpusAifProc(uintptr_t context, uint16_t type, uintptr_t a, uintptr_t b) {
  auto* end = reinterpret_cast<ToCrpEnd*>(context);
  if (type == CRPAIF_END) {
    if (end->record) {
      CRP_CLOSERECORD(end->record, &end->lastRecord);
      end->record = nullptr;
    }
    // Records follow one another in input order.
    if (CRP_CREATERECORD(end->corpus, &end->lastRecord, 0, 0, &end->record) != 0) {
      end->record = nullptr;
      end->writer->Log(kMsgNoNewRecord, CRP_GETERRORA());
    }
    return 1;
  }
  if (!end->record) return 1;
  const uint16_t rc = CRP_WRITERECORDA(end->record, type, a, b);
  if (rc != 0) {
    char item[16];
    snprintf(item, sizeof item, "%u", static_cast<unsigned>(type));
    end->writer->CrpApiError(static_cast<int16_t>(rc), kMsgElementRefused, item);
  }
  return 1;
}

int16_t ToCrpWriteCode(void* instance, TFCODE code, void* data, uintptr_t length) {
  return static_cast<ToCrpEnd*>(instance)->writer->WriteCode(code, data, length);
}

int16_t ToCorpusCloseFile(void* instance) {
  auto* end = static_cast<ToCrpEnd*>(instance);
  if (end->closed) return 0;
  end->closed = true;
  end->writer->Cleanup();
  if (end->record) {
    CRP_CLOSERECORD(end->record, &end->lastRecord);
    end->record = nullptr;
  }
  return 0;
}

int16_t ToCrpCleanup(void* instance) {
  auto* end = static_cast<ToCrpEnd*>(instance);
  // Closing again finds nothing left to do when the output was closed.
  if (!end->closed) {
    end->closed = true;
    end->writer->Cleanup();
  }
  if (end->record) {
    CRP_CLOSERECORD(end->record, &end->lastRecord);
    end->record = nullptr;
  }
  delete end->writer;
  delete end;
  return 0;
}

// Makes the writer end and installs it in session: 0, or the failure's
// result with nothing left installed.
int16_t ToCrpSetup(CFltSession* session, const char* options, HCRPCORPUS corpus,
                   ImportRecordProc proc, uintptr_t context) {
  auto* end = new ToCrpEnd();
  if (!end) return CRPFLT_ERR_NOMEMORY;
  end->corpus = corpus;
  end->writer = new ToCrp(session, corpus);
  if (!end->writer) {
    delete end;
    return CRPFLT_ERR_NOMEMORY;
  }
  tagFLTOPTREAD* reader = CRPFLT_OPENPARSEOPTA(nullptr, options);
  end->writer->ReadOptions(reader);
  int16_t rc = 0;
  if (proc) {
    rc = end->writer->Init(proc, context);
  } else {
    end->ownRecords = true;
    end->writer->SetOwnRecords();
    rc = end->writer->Init(ToCorpusAifProc, reinterpret_cast<uintptr_t>(end));
    if (rc == 0) {
      const uint16_t created = CRP_CREATERECORD(corpus, nullptr, 0, 0, &end->record);
      if (created != 0) {
        end->record = nullptr;
        end->writer->Log(kMsgNoNewRecord, CRP_GETERRORA());
        rc = static_cast<int16_t>(created);
      }
    }
  }
  if (rc == 0) {
    end->writer->BindCorpus();
    rc = session->InstallBuiltInWriter(
        end, ToCrpWriteCode, end->ownRecords ? ToCorpusCloseFile : nullptr, ToCrpCleanup, reader);
    if (rc == 0) return 0;
  }
  // Nothing was written: the record made at setup goes unclosed, so that
  // it is not stored.
  end->closed = true;
  end->record = nullptr;
  delete end->writer;
  delete end;
  CRPFLT_CLOSEPARSEOPT(reader);
  return rc;
}

}  // namespace

}  // namespace flt

extern "C" __attribute__((visibility("default"))) int16_t CRPFLT_BEGINIMPORTSESSIONA(
    tagTOOLSESSION* toolSession, const char* options, struct CRPCORPUS_* corpus,
    PFN_CRPFLT_IMPORTRECORDPROC recordProc, uintptr_t recordContext, tagFLTSESSION** session) {
  plat::EntryGuard guard;
  if (session) *session = nullptr;
  if (!flt::IsLiveSession(toolSession) || !session) return CRPFLT_ERR_ARGUMENT;
  if (CRP_VALIDATE(corpus) != 0) return CRPFLT_ERR_ARGUMENT;
  flt::CFltSession* made = flt::CFltSession::Start(flt::kImportSession, toolSession);
  if (!made) return CRPFLT_ERR_NOMEMORY;
  const int16_t rc = flt::ToCrpSetup(made, options, corpus, recordProc, recordContext);
  if (rc != 0) {
    made->End();
    return rc;
  }
  *session = made->Handle();
  return CRPFLT_OK;
}
