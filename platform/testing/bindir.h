// The folder that the build puts the libraries, test modules and programs
// in (ARBOR_BIN_DIR, set for every test), for tests that load or run them.
// Test code only.
#pragma once

#include <cstdlib>
#include <string>

namespace arbortest {

inline std::string BinDir() {
  const char* dir = std::getenv("ARBOR_BIN_DIR");
  return dir ? dir : ".";
}

}  // namespace arbortest
