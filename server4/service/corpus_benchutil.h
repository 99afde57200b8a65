// Helpers shared by the service's benchmarks that run beside SQLite: their
// command line (--sizes, --reps, --dir), a scratch folder, a registry of the
// run's own, the started library with the English texts, medians, the
// resident size of the process and SQL statements that must succeed. Bench
// code only.
#pragma once

#include <sqlite3.h>
#include <stdlib.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <initializer_list>
#include <string>
#include <system_error>
#include <utility>
#include <vector>

#include "platform/task.h"
#include "platform/testing/stopwatch.h"
#include "server4/objects/languageinfo.h"
#include "shared/context.h"
#include "shared/exception.h"
#include "shared/message.h"
#include "shared/options.h"
#include "shared/sharedlib.h"
#include "tools/usage.h"

namespace corpus_bench {

inline const char kServerKey[] = "Software\\Arbor\\4s\\Server";

struct Arguments {
  std::vector<unsigned> sizes;
  int reps = 3;
  std::string base = "/var/tmp";  // where the run's folder is made
};

// Reads --sizes=A,B,... (each at least 1), --reps=R (at least 1) and
// --dir=D into `out`, which holds the defaults. Any other argument goes to
// `other`; when there is none, or it refuses the argument, the usage is
// printed and false returned.
inline bool ParseArguments(int argc, char** argv, Arguments* out, const char* usage,
                           const std::function<bool(const char*)>& other = {}) {
  for (int i = 1; i < argc; ++i) {
    const char* a = argv[i];
    if (std::strncmp(a, "--sizes=", 8) == 0) {
      out->sizes.clear();
      for (const char* p = a + 8; *p;) {
        out->sizes.push_back(static_cast<unsigned>(std::max(1, std::atoi(p))));
        p = std::strchr(p, ',');
        if (!p) break;
        ++p;
      }
    } else if (std::strncmp(a, "--reps=", 7) == 0) {
      out->reps = std::max(1, std::atoi(a + 7));
    } else if (std::strncmp(a, "--dir=", 6) == 0) {
      out->base = a + 6;
    } else if (!other || !other(a)) {
      if (usage::AsksForHelp(a)) std::exit(usage::Print(argv[0], a, usage));
      usage::Print(argv[0], a, usage);
      return false;
    }
  }
  return true;
}

// A new folder "<base>/<name>-XXXXXX", removed with everything in it at the
// end of the scope.
class BenchFolder {
 public:
  BenchFolder(const std::string& base, const char* name) : m_dir(base + "/" + name + "-XXXXXX") {
    if (!mkdtemp(m_dir.data())) m_dir.clear();
  }
  ~BenchFolder() {
    std::error_code error;
    if (!m_dir.empty()) std::filesystem::remove_all(m_dir, error);
  }
  BenchFolder(const BenchFolder&) = delete;
  BenchFolder& operator=(const BenchFolder&) = delete;

  bool Made() const { return !m_dir.empty(); }
  const std::string& Dir() const { return m_dir; }
  std::string Path(const char* name) const { return m_dir + "/" + name; }

 private:
  std::string m_dir;
};

using Options = std::initializer_list<std::pair<const char*, std::string>>;

// Makes `path` the registry (ARBOR_REGISTRY) and writes into it what a run
// needs: the swap file in `swapDir`, the English language module beside
// this program, and `options` under the server's key. The page cache reads
// its limits when the library starts, so this comes before.
inline void UseRegistry(const std::string& path, const std::string& swapDir, Options options = {}) {
  setenv("ARBOR_REGISTRY", path.c_str(), 1);
  WriteOption(3, kServerKey, "SwapPath", (swapDir + "/").c_str());
  WriteOption(3, g_szLanguageModulesPath, "Default",
              (arbortest::ProgramDir() + "/CRPENU4s.so").c_str());
  for (const auto& o : options) WriteOption(3, kServerKey, o.first, o.second.c_str());
}

// The library started with the calling thread as its task, and the English
// message texts while the scope lasts, so that a failure says what it is.
class StartedLibrary {
 public:
  StartedLibrary() {
    CGlobalContext::Init();
    plat::EnterLibrary();
    CTaskContext::Init();
    try {
      m_texts.Construct((arbortest::ProgramDir() + "/CRPENU4s.so").c_str(), nullptr);
      OpenLanguageResourceFile("CRPENU4s.so", &m_resources, &m_texts);
      SetLanguageResourceFile(m_resources);
    } catch (const CException& e) {
      std::fprintf(stderr, "no texts: %s\n", e.GetMessage());
    }
  }
  ~StartedLibrary() {
    SetLanguageResourceFile(nullptr);
    CloseLanguageResourceFile(m_resources);
  }
  StartedLibrary(const StartedLibrary&) = delete;
  StartedLibrary& operator=(const StartedLibrary&) = delete;

 private:
  CSharedLibrary m_texts;
  tagRESOURCEFILE* m_resources = nullptr;
};

inline double Median(std::vector<double> v) {
  std::sort(v.begin(), v.end());
  return v[v.size() / 2];
}

// A line of /proc/self/status, in KB: "VmRSS:" the resident size now,
// "VmHWM:" its peak.
inline long StatusKB(const char* field) {
  std::ifstream status("/proc/self/status");
  std::string line;
  while (std::getline(status, line)) {
    if (line.rfind(field, 0) == 0) return std::atol(line.c_str() + std::strlen(field));
  }
  return 0;
}

// Runs an SQL statement that must succeed; ends the program otherwise.
inline void Exec(sqlite3* db, const char* sql) {
  char* message = nullptr;
  if (sqlite3_exec(db, sql, nullptr, nullptr, &message) != SQLITE_OK) {
    std::fprintf(stderr, "sqlite: %s: %s\n", sql, message ? message : "");
    std::exit(1);
  }
}

}  // namespace corpus_bench
