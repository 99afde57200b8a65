// A new version-3 corpus file and a writer sharing it, for the tests,
// benchmarks and seed generators of the storage's write side: every change
// goes through the writer's log. Test code only.
#pragma once

#include <cstdint>
#include <random>
#include <string>
#include <vector>

#include "server3/storage/transaction.h"

namespace v3test {

// An empty corpus (kind 0, creator values 3 and 11, masked, version 16).
inline void CreateCorpusFile(const std::string& path, const char* title) {
  v3::PageFile file;
  uint16_t kind = v3::kKindCorpus, a = 3, b = 11;
  file.Construct(path.c_str(), v3::kOpenCreate, &kind, &a, &b, nullptr, title, 1, 0, 0, 16);
  file.setDescOK();
}

// The file opened for shared writing by one user.
struct SharedWriter {
  SharedWriter(const std::string& path, const char* user) {
    manager.Construct(path.c_str(), v3::kOpenShared, nullptr, nullptr, nullptr, nullptr, nullptr, 0,
                      0, 0, 0);
    transaction.Construct(&manager, user, 0);
  }
  v3::PageFileManager manager;
  v3::PageFileTransaction transaction;
};

// n bytes of a seed, every fifth about a zero.
inline std::vector<uint8_t> Pattern(size_t n, uint32_t seed) {
  std::vector<uint8_t> b(n);
  std::mt19937 g(seed);
  for (auto& c : b) c = static_cast<uint8_t>(g() % 5 == 0 ? 0 : g());
  return b;
}

}  // namespace v3test
