// Wall-clock timing for the benchmarks that print time ours / time peer,
// and the folder of the running program (benchmarks run outside ctest, so
// ARBOR_BIN_DIR is not set for them). Test and benchmark code only.
#pragma once

#include <limits.h>
#include <unistd.h>

#include <chrono>
#include <string>

namespace arbortest {

using Clock = std::chrono::steady_clock;

inline double Seconds(Clock::time_point start) {
  return std::chrono::duration<double>(Clock::now() - start).count();
}

// The folder holding the running program, "." when it cannot be read.
inline std::string ProgramDir() {
  char path[PATH_MAX];
  const ssize_t n = readlink("/proc/self/exe", path, sizeof path - 1);
  if (n <= 0) return ".";
  path[n] = 0;
  std::string dir = path;
  dir.erase(dir.find_last_of('/'));
  return dir;
}

}  // namespace arbortest
