// ToFltRecording: keeps every token with a flat copy of its payload, and
// its opens and closes. Tokens the end of the chain takes care of (status
// reports, includes, custom links, extensions) are handed on to the
// session's final write-code, whose answer they get.
#include <cstring>
#include <string>

#include "common/tfcodes.h"
#include "fltapi/payload.h"
#include "fltapi/testmods/convert_tools.h"

namespace {

convtest::WriterState g_state;

struct Instance {
  tagFLTSESSION* session;
  uint16_t mode;
  IABStream* stream = nullptr;
};

bool EndOfChainCode(TFCODE code) {
  switch (code) {
    case TF_STATUS_UPDATE: case TF_INCLUDE_DEF: case TF_INCLUDE_AFF: case TF_INCLUDE_FILE:
    case TFX_CUSTOM_LINK: case TFX_EXTENSION:
      return true;
    default:
      return false;
  }
}

int16_t WriteCode(void* instance, TFCODE code, void* data, uintptr_t length) {
  auto* self = static_cast<Instance*>(instance);
  if (g_state.onToken) g_state.onToken(code, length);
  convtest::Recorded r{code, {}, {}, length};
  flt::FlattenToken(code, data, length, &r.flat);
  const flt::TokenPayload p = flt::PayloadOf(code);
  if (data && p.data == flt::DataKind::kText) r.text = static_cast<const char*>(data);
  if (data && p.data == flt::DataKind::kTextRun)
    r.text.assign(static_cast<const char*>(data), flt::TextRunLength(data, length));
  if (self->stream && code == TF_TEXT && data) self->stream->Write(data, static_cast<uint16_t>(r.text.size()));
  g_state.tokens.push_back(std::move(r));
  if (EndOfChainCode(code)) return self->session->finalWriteCode(self->session, code, data, length);
  return g_state.answer ? g_state.answer(code) : CRPFLT_WC_HANDLED;
}

int16_t Open(void* instance, void* output) {
  auto* self = static_cast<Instance*>(instance);
  if (self->mode == 1) {
    self->stream = static_cast<IABStream*>(output);
    g_state.opens.emplace_back("stream");
    return g_state.openResult;
  }
  g_state.opens.emplace_back(output ? static_cast<const char*>(output) : "");
  return g_state.openResult;
}

int16_t Close(void* instance) {
  static_cast<Instance*>(instance)->stream = nullptr;  // the session releases it
  ++g_state.closes;
  return g_state.closeResult;
}

int16_t Cleanup(void* instance) {
  ++g_state.cleanups;
  delete static_cast<Instance*>(instance);
  return 0;
}

}  // namespace

CONVTEST_EXPORT convtest::WriterState* ConvTest_Writer() { return &g_state; }

CONVTEST_EXPORT int16_t ToFltRecording_Init(uint16_t, tagFLTSESSION* session, tagFLTOPTREAD* options, const char*,
                                       tagFLTWRITERINFO* info) {
  ++g_state.inits;
  g_state.infoSizeAtInit = info->size;
  int16_t refuse = 0;
  uint16_t mode = 0;
  if (options) {
    mode = static_cast<uint16_t>(options->GetInt(options, "Mode", 0));
    char tag[64] = "";
    options->GetStr(options, "Tag", "", tag, sizeof tag);
    g_state.tag = tag;
    refuse = options->GetInt(options, "InitResult", 0);
  }
  if (refuse) return refuse;
  info->instance = new Instance{session, mode};
  info->cleanup = Cleanup;
  info->open = Open;
  info->mode = mode;
  info->writeCode = WriteCode;
  info->close = Close;
  return 0;
}
