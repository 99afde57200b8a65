// ChainFltIdentity: hands every token on to its receiver unchanged.
#include <string>

#include "fltapi/testmods/convert_tools.h"

namespace {

// One state for the whole library: with several filters in a chain, a token is counted once for
// each filter it passes.
convtest::ChainState g_state;

struct Instance {
  PFN_CRPFLT_WRITECODE next;
  void* nextInstance;
};

int16_t WriteCode(void* instance, TFCODE code, void* data, uintptr_t length) {
  auto* self = static_cast<Instance*>(instance);
  ++g_state.tokens;
  // The receiver's answer goes back untouched, so a negative one still reaches the sender.
  return self->next(self->nextInstance, code, data, length);
}

int16_t Cleanup(void* instance) {
  ++g_state.cleanups;
  delete static_cast<Instance*>(instance);
  return 0;
}

}  // namespace

CONVTEST_EXPORT convtest::ChainState* ConvTest_Chain() { return &g_state; }

CONVTEST_EXPORT int16_t ChainFltIdentity_Init(uint16_t, tagFLTSESSION*, tagFLTOPTREAD* options, const char*,
                                         PFN_CRPFLT_WRITECODE next, void* nextInstance, tagFLTCHAININFO* info) {
  ++g_state.inits;
  g_state.infoSizeAtInit = info->size;
  int16_t refuse = 0;
  char tag[64] = "";
  if (options) {
    options->GetStr(options, "Tag", "", tag, sizeof tag);
    refuse = options->GetInt(options, "InitResult", 0);
  }
  // Noted before the refusal, so tags also lists filters that were refused; nothing is allocated
  // until both checks have passed.
  g_state.tags.emplace_back(tag);
  if (refuse) return refuse;
  if (!next) return CRPFLT_ERR_ARGUMENT;
  info->instance = new Instance{next, nextInstance};
  info->cleanup = Cleanup;
  info->writeCode = WriteCode;
  return 0;
}
