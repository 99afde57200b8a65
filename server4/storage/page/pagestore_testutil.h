// Helpers shared by the page store's tests: a scratch folder with a registry
// of its own, a started page cache with chosen limits, and a file's bytes.
// Test code only.
#pragma once

#include <gtest/gtest.h>

#include <fstream>
#include <initializer_list>
#include <iterator>
#include <string>
#include <utility>
#include <vector>

#include "platform/sysmem.h"
#include "platform/testing/scratch.h"
#include "server4/storage/page/pagecache.h"
#include "shared/context.h"
#include "shared/exception.h"
#include "shared/options.h"

namespace pagestore_test {

inline const char kServerKey[] = "Software\\Arbor\\4s\\Server";

// A folder removed with everything in it at the end of the test, holding
// the registry file that options go to meanwhile.
using ScratchFolder = arbortest::ScratchFolder;

// Physical memory as the cache sees it, in pages: the heap layer reports
// three quarters of the free memory.
inline void SetRamPages(uint64_t pages) { plat::SetFreeMemoryOverride(pages * 4096 * 4 / 3); }

// Starts the library's global context (and with it the page cache) with
// the given options, and ends it at the end of the scope.
class StartedCache {
 public:
  explicit StartedCache(const ScratchFolder& folder, uint64_t ramPages = 3000,
                        std::initializer_list<std::pair<const char*, std::string>> options = {}) {
    SetRamPages(ramPages);
    WriteOption(3, kServerKey, "SwapPath", (folder.Dir() + "/").c_str());
    for (const auto& o : options) WriteOption(3, kServerKey, o.first, o.second.c_str());
    CGlobalContext::Init();
  }
  ~StartedCache() {
    CGlobalContext::Terminate();
    plat::SetFreeMemoryOverride(0);
  }
  StartedCache(const StartedCache&) = delete;
  StartedCache& operator=(const StartedCache&) = delete;
};

// The bytes of a file as they stand.
inline std::vector<unsigned char> FileBytes(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return std::vector<unsigned char>(std::istreambuf_iterator<char>(in),
                                    std::istreambuf_iterator<char>());
}

inline VMPSTATISTICS Stats() {
  VMPSTATISTICS s{};
  VMPGetStatistics(&s);
  return s;
}

}  // namespace pagestore_test
