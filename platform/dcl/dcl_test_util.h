// Test helpers of the compression kit: whole-buffer implode and explode over
// callbacks that hand input on in chunks of a chosen size, and generated
// inputs. Each call owns its work area; not for concurrent use of one Work.
#pragma once

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <random>
#include <string>
#include <vector>

#include "platform/dcl/dcl.h"

namespace plat::dcltest {

using Bytes = std::vector<uint8_t>;

struct Result {
  int rc = -1;
  Bytes out;
};

// Input served `chunk` bytes at a time (0: all that is asked for).
struct Source {
  const Bytes* data;
  size_t chunk;
  size_t pos = 0;
  uint32_t reads = 0;
};

inline int32_t ReadSource(uint8_t* buffer, uint32_t size, void* caller) {
  auto* src = static_cast<Source*>(static_cast<void**>(caller)[0]);
  size_t n = std::min<size_t>(size, src->data->size() - src->pos);
  if (src->chunk != 0) n = std::min(n, src->chunk);
  if (n > 0) std::memcpy(buffer, src->data->data() + src->pos, n);
  src->pos += n;
  ++src->reads;
  return static_cast<int32_t>(n);
}

inline int32_t WriteSink(const uint8_t* buffer, uint32_t size, void* caller) {
  auto* out = static_cast<Bytes*>(static_cast<void**>(caller)[1]);
  out->insert(out->end(), buffer, buffer + size);
  return 0;
}

class Work {
 public:
  explicit Work(uint8_t fill = 0) : m_area(kDclWorkSize + 1, fill) {}
  // One byte in, so that the kit cannot count on an aligned work area.
  void* get() { return m_area.data() + 1; }

 private:
  std::vector<uint8_t> m_area;
};

inline Result Implode(Work& work, const Bytes& in, uint32_t type, uint32_t dict,
                      size_t chunk = 0) {
  Result r;
  Source src{&in, chunk};
  void* caller[2] = {&src, &r.out};
  r.rc = DclImplode(ReadSource, WriteSink, work.get(), caller, type, dict);
  return r;
}

inline Result Explode(Work& work, const Bytes& in, size_t chunk = 0) {
  Result r;
  Source src{&in, chunk};
  void* caller[2] = {&src, &r.out};
  r.rc = DclExplode(ReadSource, WriteSink, work.get(), caller);
  return r;
}

// Text of English-like words, lines and punctuation.
inline Bytes MakeText(size_t size, uint32_t seed) {
  static const char* const kWords[] = {
      "the",      "of",     "and",     "a",        "to",     "in",      "is",      "record",
      "corpus",   "index",  "that",    "it",       "for",    "with",    "as",      "was",
      "on",       "be",     "by",      "this",     "are",    "from",    "at",      "or",
      "an",       "which",  "text",    "query",    "level",  "field",   "heading", "page",
      "document", "search", "binder",  "compress", "stream", "between", "their",   "within",
      "should",   "would",  "because", "through",  "number", "English", "letter",  "system"};
  std::mt19937 rng(seed);
  Bytes text;
  text.reserve(size + 16);
  size_t line = 0;
  while (text.size() < size) {
    const std::string w = kWords[rng() % std::size(kWords)];
    text.insert(text.end(), w.begin(), w.end());
    line += w.size() + 1;
    const uint32_t r = rng() % 16;
    if (r == 0) text.push_back(',');
    if (r == 1) text.push_back('.');
    if (line > 64) {
      text.push_back('\r');
      text.push_back('\n');
      line = 0;
    } else {
      text.push_back(' ');
    }
  }
  text.resize(size);
  return text;
}

inline Bytes MakeRandom(size_t size, uint32_t seed) {
  std::mt19937 rng(seed);
  Bytes b(size);
  for (auto& x : b) x = static_cast<uint8_t>(rng());
  return b;
}

}  // namespace plat::dcltest
