// Helpers shared by the page store's tests: a scratch folder with a registry
// of its own, and a started page cache with chosen limits. Test code only.
#pragma once

#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdlib>
#include <initializer_list>
#include <string>
#include <utility>

#include "platform/sysmem.h"
#include "server4/storage/page/pagecache.h"
#include "shared/context.h"
#include "shared/exception.h"
#include "shared/options.h"

namespace pagestore_test {

inline const char kServerKey[] = "Software\\Arbor\\4s\\Server";

// A folder removed with everything in it at the end of the test, holding
// the registry file that options go to meanwhile.
class ScratchFolder {
 public:
  ScratchFolder() {
    char dir[] = "/tmp/arbor-pages-XXXXXX";
    if (mkdtemp(dir)) m_dir = dir;
    setenv("ARBOR_REGISTRY", (m_dir + "/registry").c_str(), 1);
  }
  ~ScratchFolder() {
    unsetenv("ARBOR_REGISTRY");
    const std::string cmd = "rm -rf '" + m_dir + "'";
    if (std::system(cmd.c_str()) != 0) ADD_FAILURE() << "cannot remove " << m_dir;
  }
  ScratchFolder(const ScratchFolder&) = delete;
  ScratchFolder& operator=(const ScratchFolder&) = delete;

  const std::string& Dir() const { return m_dir; }
  std::string Path(const std::string& name) const { return m_dir + "/" + name; }

 private:
  std::string m_dir;
};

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

// The exception a call raises, or a default one (code 0) when it raises
// nothing.
template <typename F>
CException Raised(F&& f) {
  try {
    f();
  } catch (const CException& e) {
    return e;
  }
  return CException();
}

}  // namespace pagestore_test
