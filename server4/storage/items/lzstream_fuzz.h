// What the compressed-stream fuzz target and its seed generator share: the
// page cache started once for the process (with its registry and swap file
// in a folder of its own), the seed text with its compressed form, and the
// selector byte that starts each input. Fuzzing code only.
#pragma once

#include <stdlib.h>

#include <cstdint>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "platform/dcl/dcl.h"
#include "platform/dcl/dcl_test_util.h"
#include "shared/context.h"
#include "shared/options.h"

namespace lz_fuzz {

using Bytes = std::vector<uint8_t>;

// Selector: bit 0 chooses mode 2 (else mode 1); bits 1-3 the size of the
// pieces the stream is read in; bits 4-6 how far it is first seeked.
inline uint16_t SelectedMode(uint8_t selector) { return (selector & 1) ? 2 : 1; }
inline uint32_t SelectedPiece(uint8_t selector) {
  static const uint32_t kPieces[] = {1, 7, 100, 1000, 4096, 4097, 20000, 100000};
  return kPieces[(selector >> 1) & 7];
}
inline uint32_t SelectedSkip(uint8_t selector) { return ((selector >> 4) & 7) * 1500u; }

// Starts the library context, and with it the page cache, once.
inline void StartOnce() {
  static bool started = false;
  if (started) return;
  started = true;
  char dir[] = "/tmp/arbor-lzfuzz-XXXXXX";
  if (!mkdtemp(dir)) {
    std::perror("mkdtemp");
    std::abort();
  }
  const std::string registry = std::string(dir) + "/registry";
  setenv("ARBOR_REGISTRY", registry.c_str(), 1);
  WriteOption(3, "Software\\Arbor\\4s\\Server", "SwapPath", (std::string(dir) + "/").c_str());
  CGlobalContext::Init();
}

inline Bytes Implode(const Bytes& in, uint32_t type) {
  static plat::dcltest::Work work;
  return plat::dcltest::Implode(work, in, type, 4096).out;
}

// Text of words, the same for every run.
inline Bytes Text(size_t size, uint32_t seed) {
  static const char* const kWords[] = {"the",   "corpus", "record", "of",    "and",
                                       "level", "text",   "query",  "index", "field",
                                       "page",  "with",   "note",   "a",     "term"};
  Bytes out;
  uint32_t x = seed * 2654435761u + 1;
  while (out.size() < size) {
    x = x * 1103515245u + 12345u;
    const char* w = kWords[(x >> 16) % (sizeof(kWords) / sizeof(kWords[0]))];
    out.insert(out.end(), w, w + std::strlen(w));
    out.push_back(' ');
  }
  out.resize(size);
  return out;
}

// The seed text (2048 bytes) and its compressed form (text type).
struct Seed {
  Bytes text = Text(2048, 2048);
  Bytes compressed = Implode(text, plat::kDclAscii);
};

inline const Seed& TheSeed() {
  static const Seed seed;
  return seed;
}

}  // namespace lz_fuzz
