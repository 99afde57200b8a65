// Helpers shared by the page store's tests: a scratch folder with a registry
// of its own, and a started page cache with chosen limits. Test code only.
#pragma once

#include <gtest/gtest.h>

#include <initializer_list>
#include <string>
#include <utility>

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

inline VMPSTATISTICS Stats() {
  VMPSTATISTICS s{};
  VMPGetStatistics(&s);
  return s;
}

}  // namespace pagestore_test
