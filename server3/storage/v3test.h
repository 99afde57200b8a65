// Helpers of the version-3 storage tests: a scratch folder with a registry
// of its own, the library's contexts started for the test, and the error a
// call raises. Test code only.
#pragma once

#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdlib>
#include <initializer_list>
#include <string>
#include <utility>

#include "shared/context.h"
#include "shared/exception.h"
#include "shared/options.h"
#include "shared/testing/raises.h"

namespace v3test {

inline const char kServerKey[] = "Software\\Arbor\\3\\Server";

class ScratchFolder {
 public:
  ScratchFolder() {
    char dir[] = "/tmp/arbor-v3-XXXXXX";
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

// The library-wide context (with the page store) and the calling task's
// context, for the scope; options are written to the registry first.
class Started {
 public:
  explicit Started(const ScratchFolder& folder,
                   std::initializer_list<std::pair<const char*, std::string>> options = {}) {
    WriteOption(3, kServerKey, "SwapPath", (folder.Dir() + "/").c_str());
    for (const auto& o : options) WriteOption(3, kServerKey, o.first, o.second.c_str());
    CGlobalContext::Init();
    CTaskContext::Init();
  }
  ~Started() {
    CTaskContext::Terminate();
    CGlobalContext::Terminate();
  }
  Started(const Started&) = delete;
  Started& operator=(const Started&) = delete;
};

using arbortest::Raised;

// The message number in an exception's text is not kept; tests compare the
// code and look for the number's text through the message helper below.
inline bool Mentions(const CException& e, const std::string& part) {
  return std::string(e.GetMessage()).find(part) != std::string::npos;
}

}  // namespace v3test
