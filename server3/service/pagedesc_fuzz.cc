// Feeds arbitrary text to the page-description parser, with a message
// function that checks each report's operand and span lie inside the text.
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>

#include "server3/service/pagedesc.h"

namespace {

struct Seen {
  size_t length;
};

uint16_t Check(uintptr_t data, CParserToolBase*, int code, int, const char*, unsigned start,
               unsigned length, unsigned count, PARAMINFO* params) {
  const auto* seen = reinterpret_cast<const Seen*>(data);
  if (code < 0 || static_cast<size_t>(start) + length > seen->length + 1) std::abort();
  for (unsigned i = 0; i < count; ++i) {
    if (static_cast<size_t>(params[i].start) + params[i].length > seen->length) std::abort();
  }
  return 0;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string text(reinterpret_cast<const char*>(data), size > 4096 ? 4096 : size);
  Seen seen{std::strlen(text.c_str())};
  v3::CPageParser parser;
  parser.SetMessageHandler(&Check, reinterpret_cast<uintptr_t>(&seen));
  const int error = parser.Parse(text.c_str());
  if (error && (parser.GetErrorPosition() > seen.length || v3::PageErrorMessage(error) == 0))
    std::abort();
  return 0;
}
