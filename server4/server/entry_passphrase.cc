// The pass-phrase entry points of an open corpus: changing the pass phrase
// of the corpus file, and building and checking pass-phrase blocks. Pass
// phrases are only ever passed on to the cipher, never kept, logged or put
// into a message.
#include <cstring>

#include "absrv4sb.h"
#include "platform/task.h"
#include "server4/service/corpus.h"
#include "server4/service/frame.h"

#define SRV_EXPORT extern "C" __attribute__((visibility("default")))

namespace {

void Flush(CorpusHandle* handle) { handle->GetSub()->FlushCache(0); }

}  // namespace

SRV_EXPORT uint16_t SRV_CHANGEPASSPHRASE(SRVCRP* corpus, const char* oldPassPhrase,
                                         const char* newPassPhrase, uint32_t* revisionOut,
                                         char* errorBuffer) {
  plat::EntryGuard guard;
  return HandleFrame<CorpusHandle>(
      corpus, HandleKind::kCorpus, errorBuffer, kFrameDefault,
      [&](CorpusHandle* handle) {
        handle->GetSub()->ChangePassPhrase(oldPassPhrase, newPassPhrase);
        handle->GetSub()->GetRevision(revisionOut);
      },
      Flush);
}

SRV_EXPORT uint16_t SRV_PROCESSCORPUSPASSPHRASE(SRVCRP* corpus, const char* passPhrase,
                                                tagCRPSECURE_PASSBLK* blockOut,
                                                char* errorBuffer) {
  plat::EntryGuard guard;
  uint16_t result = 0;
  const uint16_t code = HandleFrame<CorpusHandle>(
      corpus, HandleKind::kCorpus, errorBuffer, kFrameDefault,
      [&](CorpusHandle* handle) { result = handle->GetSub()->ProcessPassPhrase(passPhrase, blockOut); },
      Flush);
  return code != 0 ? code : result;
}

SRV_EXPORT uint16_t SRV_VALIDATECORPUSPASSPHRASE(SRVCRP* corpus, const char* passPhrase,
                                                 const tagCRPSECURE_PASSBLK* block,
                                                 char* errorBuffer) {
  plat::EntryGuard guard;
  uint16_t result = 0;
  const uint16_t code = HandleFrame<CorpusHandle>(
      corpus, HandleKind::kCorpus, errorBuffer, kFrameDefault,
      [&](CorpusHandle* handle) {
        result = handle->GetSub()->ValidatePassPhrase(passPhrase, block);
      },
      Flush);
  return code != 0 ? code : result;
}
