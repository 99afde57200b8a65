// A scratch folder for one test: made fresh under /tmp, removed with all it
// holds at the end, and (unless told otherwise) holding the registry file
// that ARBOR_REGISTRY points to meanwhile. Test code only.
#pragma once

#include <gtest/gtest.h>
#include <limits.h>
#include <stdlib.h>

#include <cstdio>
#include <filesystem>
#include <string>
#include <system_error>

namespace arbortest {

class ScratchFolder {
 public:
  // `prefix` names the folder in /tmp; `registry` is the registry file's
  // name inside it (it may lie in a sub-folder not made yet), or null to
  // leave ARBOR_REGISTRY alone.
  explicit ScratchFolder(const char* prefix = "arbor", const char* registry = "registry")
      : m_setsRegistry(registry != nullptr) {
    std::string pattern = std::string("/tmp/") + prefix + "-XXXXXX";
    if (!mkdtemp(pattern.data())) {
      ADD_FAILURE() << "cannot make a folder from " << pattern;
      return;
    }
    char real[PATH_MAX];
    m_dir = realpath(pattern.c_str(), real) ? real : pattern;
    if (m_setsRegistry) {
      const char* before = getenv("ARBOR_REGISTRY");
      m_hadRegistry = before != nullptr;
      if (before) m_savedRegistry = before;
      m_registry = Path(registry);
      setenv("ARBOR_REGISTRY", m_registry.c_str(), 1);
    }
  }
  ~ScratchFolder() {
    if (m_setsRegistry) {
      if (m_hadRegistry) {
        setenv("ARBOR_REGISTRY", m_savedRegistry.c_str(), 1);
      } else {
        unsetenv("ARBOR_REGISTRY");
      }
    }
    if (m_dir.empty()) return;
    std::error_code error;
    std::filesystem::remove_all(m_dir, error);
    if (error) ADD_FAILURE() << "cannot remove " << m_dir << ": " << error.message();
  }
  ScratchFolder(const ScratchFolder&) = delete;
  ScratchFolder& operator=(const ScratchFolder&) = delete;

  const std::string& Dir() const { return m_dir; }
  std::string Path(const std::string& name) const { return m_dir + "/" + name; }
  // The registry file, when this folder holds it.
  const std::string& Registry() const { return m_registry; }

 private:
  std::string m_dir;
  std::string m_registry;
  bool m_setsRegistry;
  bool m_hadRegistry = false;
  std::string m_savedRegistry;
};

// Whole-file helpers of the tests: a file written with `text`, and a file's
// bytes ("<missing>" when it cannot be opened).
inline void WriteText(const std::string& path, const std::string& text) {
  FILE* f = fopen(path.c_str(), "wb");
  ASSERT_NE(f, nullptr) << path;
  fwrite(text.data(), 1, text.size(), f);
  fclose(f);
}

inline std::string ReadText(const std::string& path) {
  FILE* f = fopen(path.c_str(), "rb");
  if (!f) return "<missing>";
  std::string out;
  char buf[512];
  size_t n;
  while ((n = fread(buf, 1, sizeof buf, f)) > 0) out.append(buf, n);
  fclose(f);
  return out;
}

}  // namespace arbortest
