// FromFltScripted: sends the script of each file it is given, with the
// payloads the test built, and keeps what it was answered.
#include <cstring>
#include <string>

#include "fltapi/testmods/convert_tools.h"

namespace {

convtest::ReaderState g_state;

// The session is borrowed: Cleanup deletes this struct and leaves the session alone.
struct Instance {
  tagFLTSESSION* session;
  uint16_t mode;
};

// Splits at either kind of slash: "in\a/b.txt" gives "b.txt", and a name without one comes back
// whole.
std::string BaseName(const char* path) {
  const char* base = path;
  for (const char* p = path; *p; ++p)
    if (*p == '/' || *p == '\\') base = p + 1;
  return base;
}

int16_t Parse(void* instance, void* input, PFN_CRPFLT_WRITECODE writeCode, void* writeInstance) {
  auto* self = static_cast<Instance*>(instance);
  if (self->mode == 1) {
    // A stream: its bytes are what was parsed.
    auto* stream = static_cast<IABStream*>(input);
    std::string bytes = "stream:";
    char buffer[256];
    // A read of 0 ends the loop. A 600-byte stream leaves one entry in parsed, 607 characters long
    // with the prefix.
    for (uint16_t n; (n = stream->Read(buffer, sizeof buffer)) > 0;) bytes.append(buffer, n);
    g_state.parsed.push_back(bytes);
    return g_state.parseResult;
  }
  const char* file = static_cast<const char*>(input);
  g_state.parsed.emplace_back(file);
  // Taken before the first token is sent. This path needs a session, although Init accepts null.
  g_state.depthWhileParsing = self->session->parseDepth;
  const std::string base = BaseName(file);
  const auto result = g_state.results.find(base);
  // Settled before the script runs, so changes to results or parseResult made while tokens are
  // sent do not alter it.
  const int16_t answer = result == g_state.results.end() ? g_state.parseResult : result->second;
  auto it = g_state.scripts.find(base);
  if (it == g_state.scripts.end()) it = g_state.scripts.find("");
  if (it == g_state.scripts.end()) return answer;
  // A copy: an include may parse another file of the same script table.
  const std::vector<convtest::Token> script = it->second;
  for (const convtest::Token& t : script) {
    const int16_t got = writeCode(writeInstance, t.code, t.data, t.length);
    g_state.answers.push_back(got);
    // With answers 0 and -3 to a three-token script, the third is not sent and Parse returns -3.
    // With goOnAfterStop all three are sent and the -3 shows only in answers.
    if (got < 0 && !g_state.goOnAfterStop) return got;
  }
  return answer;
}

int16_t Callback(void*, uint16_t code, void* data, uintptr_t) {
  // Recorded ahead of the switch, so codes answered with CRPFLT_WC_NOTHANDLED are listed too.
  g_state.callbacks.push_back(code);
  switch (code) {
    case CRPFLT_CB_POSINFO: {
      auto* pos = static_cast<tagFLTPOSINFO*>(data);
      // A missing or differently sized struct is refused before any field is written.
      if (!pos || pos->size != CRPFLT_POSINFO_SIZE) return 1;
      pos->kind = CRPFLT_POS_TEXT;
      pos->text = "in the script";
      pos->percent = g_state.percentAsked;
      return 0;
    }
    case CRPFLT_CB_OUTPUTOPEN:
      g_state.openedOutput = data ? static_cast<const char*>(data) : "";
      return 0;
    case CRPFLT_CB_OUTPUTCLOSE:
      return g_state.closeAnswer;
    case CRPFLT_CB_RESEND:
      return 0;
    default:
      return CRPFLT_WC_NOTHANDLED;
  }
}

int16_t Cleanup(void* instance) {
  ++g_state.cleanups;
  delete static_cast<Instance*>(instance);
  return 0;
}

}  // namespace

CONVTEST_EXPORT convtest::ReaderState* ConvTest_Reader() { return &g_state; }

CONVTEST_EXPORT int16_t FromFltScripted_Init(uint16_t version, tagFLTSESSION* session, tagFLTOPTREAD* options,
                                        const char*, tagFLTREADERINFO* info) {
  ++g_state.inits;
  g_state.lastVersion = version;
  g_state.lastSession = session;
  // Read before the fields are filled in, to keep the size the caller set.
  g_state.infoSizeAtInit = info->size;
  g_state.sessionPartAtInit = session ? session->outputPart : 0;
  g_state.sessionDepthAtInit = session ? session->parseDepth : 0;
  char tag[64] = "";
  int16_t refuse = 0;
  uint16_t mode = 0;
  if (options) {
    options->GetStr(options, "Tag", "", tag, sizeof tag);
    refuse = options->GetInt(options, "InitResult", 0);
    mode = static_cast<uint16_t>(options->GetInt(options, "Mode", 0));
  }
  g_state.optionTexts.emplace_back(tag);
  if (refuse) return refuse;
  info->instance = new Instance{session, mode};
  info->cleanup = Cleanup;
  info->parse = Parse;
  // The same mode goes to the caller and into the instance, because Parse casts its input by it: 1
  // means a stream, anything else a file name.
  info->mode = mode;
  info->callback = Callback;
  return 0;
}
