// FromFltPlainText: a reader tool for plain text, the example a tool writer
// starts from. Each input file becomes one record; each block of lines
// separated by blank lines one paragraph, its lines joined by line breaks.
// The file is read in portions of 8,192 bytes, with a progress report after
// each.
//
// It registers itself as FromFlt\PlainText from "ArborTools_RegisterA";
// the postfix is the name, so its entry Init is FromFltPlainText_Init.
#include <cstdio>
#include <cstring>
#include <string>

#include "crpflt.h"

#define PLAINTEXT_EXPORT extern "C" __attribute__((visibility("default")))

namespace {

// Token codes this reader sends.
enum : TFCODE {
  kRecordNew = 1004,
  kEndPara = 1008,
  kEndLine = 1009,
  kNewLine = 1010,
  kStatusUpdate = 1055,
  kText = 1056,
};

constexpr size_t kPortion = 8192;
constexpr size_t kMaxRun = 65535;  // a text token's length is 16 bits

unsigned long g_readCalls = 0;

// The reader's options: the level of its records, or none.
struct Instance {
  char level[128] = {};
};

struct Reader {
  PFN_CRPFLT_WRITECODE write;
  void* to;
  bool inParagraph = false;
  std::string line;  // the line being collected
  // The line break inside a paragraph: a new line, or in records at a
  // level (where a new line would start the next record) a line end.
  TFCODE lineBreak = kNewLine;

  int16_t Send(TFCODE code, const void* data, uintptr_t length) {
    const int16_t rc = write(to, code, const_cast<void*>(data), length);
    return rc < 0 ? rc : 0;
  }

  // A complete line: text of a paragraph, or the blank line that ends one.
  int16_t Line() {
    if (!line.empty() && line.back() == '\r') line.pop_back();
    int16_t rc = 0;
    if (line.empty()) {
      if (inParagraph) rc = Send(kEndPara, nullptr, 0);
      inParagraph = false;
      return rc;
    }
    if (inParagraph) rc = Send(lineBreak, nullptr, 0);
    inParagraph = true;
    for (size_t at = 0; rc == 0 && at < line.size(); at += kMaxRun) {
      const size_t n = line.size() - at < kMaxRun ? line.size() - at : kMaxRun;
      rc = Send(kText, line.data() + at, n);
    }
    line.clear();
    return rc;
  }
};

int16_t Parse(void* instance, void* input, PFN_CRPFLT_WRITECODE write, void* to) {
  const auto* self = static_cast<const Instance*>(instance);
  const char* path = static_cast<const char*>(input);
  FILE* file = path ? std::fopen(path, "rb") : nullptr;
  if (!file) return CRPFLT_ERR_INPUT;
  std::fseek(file, 0, SEEK_END);
  const long size = std::ftell(file);
  std::fseek(file, 0, SEEK_SET);

  Reader r{write, to, false, {}, self && self->level[0] ? kEndLine : kNewLine};
  int16_t rc = r.Send(kRecordNew, self && self->level[0] ? self->level : nullptr, 0);
  char portion[kPortion];
  long done = 0;
  while (rc == 0) {
    ++g_readCalls;
    const size_t got = std::fread(portion, 1, sizeof portion, file);
    if (got == 0) break;
    done += static_cast<long>(got);
    const char* p = portion;
    const char* end = portion + got;
    while (rc == 0 && p < end) {
      const char* nl = static_cast<const char*>(std::memchr(p, '\n', static_cast<size_t>(end - p)));
      if (!nl) {
        r.line.append(p, static_cast<size_t>(end - p));
        break;
      }
      r.line.append(p, static_cast<size_t>(nl - p));
      rc = r.Line();
      p = nl + 1;
    }
    if (rc == 0 && size > 0) rc = r.Send(kStatusUpdate, nullptr, static_cast<uintptr_t>(done * 100 / size));
  }
  if (rc == 0 && std::ferror(file)) rc = CRPFLT_ERR_INPUT;
  if (rc == 0 && !r.line.empty()) rc = r.Line();
  if (rc == 0 && r.inParagraph) rc = r.Send(kEndPara, nullptr, 0);
  std::fclose(file);
  return rc;
}

}  // namespace

// How many portions the reader has read since it was loaded.
PLAINTEXT_EXPORT unsigned long PlainText_ReadCalls() { return g_readCalls; }

int16_t Cleanup(void* instance) {
  delete static_cast<Instance*>(instance);
  return 0;
}

PLAINTEXT_EXPORT int16_t FromFltPlainText_Init(uint16_t version, tagFLTSESSION*, tagFLTOPTREAD* options, const char*,
                                               tagFLTREADERINFO* info) {
  if (version < CRPFLT_TOOL_VERSION || !info || info->size != CRPFLT_READERINFO_SIZE) return -914;
  auto* self = new Instance();
  if (options) options->GetStr(options, "Level", "", self->level, sizeof self->level);
  info->instance = self;
  info->cleanup = Cleanup;
  info->parse = Parse;
  info->mode = 0;  // the parse procedure takes a file name
  info->callback = nullptr;
  return 0;
}

// The registration entry: the filter library calls it (or a host does, with
// the filter library's CRPFLT_REGISTERTOOLSA) to describe the tool.
PLAINTEXT_EXPORT int16_t ArborTools_RegisterA(tagTOOLSESSION* session, uint16_t flags, const char* moduleFileName,
                                              PFN_CRPFLT_REGISTERTOOLSA registerTools) {
  if (!registerTools) return CRPFLT_ERR_ARGUMENT;
  const tagFLTTOOLDESC tools[] = {
      {0, CRPFLT_TYPE_READER, "PlainText", nullptr, "Plain text", "*.txt", nullptr, nullptr},
  };
  return registerTools(session, flags, moduleFileName, 0, sizeof tools / sizeof tools[0], tools);
}
