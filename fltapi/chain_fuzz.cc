// Option strings walked as chains: each element's name stays within its
// 128-byte buffer, its options read without running past their text, the
// count found beforehand is the count walked, and the walk ends.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>

#include "common/options.h"
#include "fltapi/chain.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 1) return 0;
  // First byte: the chain kind's name (its low bits pick one) and whether a
  // writer is asked for; the rest: the option string.
  static const char* const kKinds[] = {"ChainFlt", "K", "", "k\\"};
  const char* kind = kKinds[data[0] & 3];
  const bool withWriter = data[0] & 4;
  const std::string text(reinterpret_cast<const char*>(data + 1), size - 1);

  CFltIteratorIniStr it(kind, text.c_str());
  const uint16_t expected = it.PrescanForCount();
  uint16_t walked = 0;
  char name[128];
  tagFLTOPTREAD* reader = nullptr;
  CFltOptWrite* writer = nullptr;
  while (it.GetNext(nullptr, name, &reader, withWriter ? &writer : nullptr)) {
    if (__builtin_strlen(name) > 127) abort();
    char key[64], value[64];
    FltOptGetStr(reader, "x", "", value, sizeof value);
    if (FltOptFindSection(reader, nullptr))
      while (FltOptGetNextEntry(reader, key, value, sizeof value)) {
      }
    CRPFLT_CLOSEPARSEOPT(reader);
    if (writer) writer->WriteEntry(name, "1");
    delete writer;
    writer = nullptr;
    if (++walked > text.size() + 1) abort();  // every element takes a brace
  }
  if (walked != expected) abort();
  return 0;
}
