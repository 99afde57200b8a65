// ToFltPlainText: a writer tool for plain text, the example a tool writer
// starts from. It writes each paragraph as its lines followed by a blank
// line, and begins every record after the first with a form feed. With the
// option "FilesPerPart" = n it starts a new output part before every n-th
// input file after the first (out.txt, out1.txt, out2.txt, ...).
//
// It registers itself as ToFlt\PlainText from "ArborTools_RegisterA"; the
// postfix is the name, so its entry Init is ToFltPlainText_Init.
#include <dlfcn.h>

#include <cstdio>
#include <cstring>
#include <new>

#include "crpflt.h"

#define PLAINTEXT_EXPORT extern "C" __attribute__((visibility("default")))

namespace {

enum : TFCODE {
  kRecordNew = 1004,
  kEndPara = 1008,
  kEndLine = 1009,
  kNewLine = 1010,
  kTab = 1012,
  kTabs = 1013,
  kStatusUpdate = 1055,
  kText = 1056,
  kIncludeDef = 1057,
  kIncludeAff = 1058,
  kIncludeFile = 1059,
  kPathName = 1060,
};

struct Writer {
  tagFLTSESSION* session;
  int16_t filesPerPart;
  PFN_CRPFLT_SPLITOUTPUTFILEA split;
  FILE* out = nullptr;
  bool failed = false;
  unsigned long records = 0;  // in the current part
  unsigned long files = 0;

  void Put(const void* bytes, size_t n) {
    if (out && n && std::fwrite(bytes, 1, n, out) != n) failed = true;
  }
};

int16_t Open(void* instance, void* output) {
  auto* w = static_cast<Writer*>(instance);
  const char* path = static_cast<const char*>(output);
  w->out = path ? std::fopen(path, "wb") : nullptr;
  w->failed = false;
  w->records = 0;
  if (!w->out) return CRPFLT_ERR_OUTPUT;
  std::setvbuf(w->out, nullptr, _IOFBF, 1 << 16);
  return 0;
}

int16_t Close(void* instance) {
  auto* w = static_cast<Writer*>(instance);
  if (!w->out) return 0;
  const bool closed = std::fclose(w->out) == 0;
  w->out = nullptr;
  return closed && !w->failed ? 0 : CRPFLT_ERR_OUTPUT;
}

int16_t WriteCode(void* instance, TFCODE code, void* data, uintptr_t length) {
  auto* w = static_cast<Writer*>(instance);
  switch (code) {
    case kPathName:
      // A new input file: start the next part when this one is full.
      if (w->filesPerPart > 0 && w->files > 0 && w->files % static_cast<unsigned long>(w->filesPerPart) == 0) {
        const int16_t rc = w->split(w->session, nullptr, nullptr);
        if (rc != 0) return rc;
      }
      ++w->files;
      return 0;
    case kRecordNew:
      if (w->records++ > 0) w->Put("\f\n", 2);
      return 0;
    case kText: {
      if (!data) return length ? CRPFLT_WC_NODATA : 0;
      const size_t n = static_cast<uint16_t>(length) ? static_cast<uint16_t>(length)
                                                      : std::strlen(static_cast<const char*>(data));
      w->Put(data, n);
      return 0;
    }
    case kNewLine:
    case kEndLine: w->Put("\n", 1); return 0;
    case kEndPara: w->Put("\n\n", 2); return 0;
    case kTab: w->Put("\t", 1); return 0;
    case kTabs:
      for (uint16_t i = 0; i < static_cast<uint16_t>(length); ++i) w->Put("\t", 1);
      return 0;
    case kStatusUpdate:
    case kIncludeDef:
    case kIncludeAff:
    case kIncludeFile:
      // Progress and includes are the session's.
      return w->session->finalWriteCode(w->session, code, data, length);
    default:
      return CRPFLT_WC_NOTHANDLED;
  }
}

int16_t Cleanup(void* instance) {
  auto* w = static_cast<Writer*>(instance);
  Close(w);
  delete w;
  return 0;
}

}  // namespace

PLAINTEXT_EXPORT int16_t ToFltPlainText_Init(uint16_t version, tagFLTSESSION* session, tagFLTOPTREAD* options,
                                             const char*, tagFLTWRITERINFO* info) {
  if (version < CRPFLT_TOOL_VERSION || !info || info->size != CRPFLT_WRITERINFO_SIZE) return -914;
  const int16_t perPart = options ? options->GetInt(options, "FilesPerPart", 0) : 0;
  // The filter library's entries are found through the library the tool
  // session names, so the tool needs no link to it.
  PFN_CRPFLT_SPLITOUTPUTFILEA split = nullptr;
  if (perPart > 0) {
    if (!session || !session->toolSession || !session->toolSession->library) return CRPFLT_ERR_ARGUMENT;
    split = reinterpret_cast<PFN_CRPFLT_SPLITOUTPUTFILEA>(
        dlsym(session->toolSession->library, "CRPFLT_SPLITOUTPUTFILEA"));
    if (!split) return CRPFLT_ERR_NOTOOL;
  }
  auto* w = new (std::nothrow) Writer{session, perPart, split};
  if (!w) return CRPFLT_ERR_NOMEMORY;
  info->instance = w;
  info->cleanup = Cleanup;
  info->open = Open;
  info->mode = 0;  // the open procedure takes a file name
  info->writeCode = WriteCode;
  info->close = Close;
  return 0;
}

// The registration entry: the filter library calls it (or a host does, with
// the filter library's CRPFLT_REGISTERTOOLSA) to describe the tool.
PLAINTEXT_EXPORT int16_t ArborTools_RegisterA(tagTOOLSESSION* session, uint16_t flags, const char* moduleFileName,
                                              PFN_CRPFLT_REGISTERTOOLSA registerTools) {
  if (!registerTools) return CRPFLT_ERR_ARGUMENT;
  const tagFLTTOOLDESC tools[] = {
      {0, CRPFLT_TYPE_WRITER, "PlainText", nullptr, "Plain text", "*.txt", nullptr, nullptr},
  };
  return registerTools(session, flags, moduleFileName, 0, sizeof tools / sizeof tools[0], tools);
}
