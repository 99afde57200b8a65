// The usage line of a small program: printed on standard output with exit
// status 0 when the argument asked for it (--help, -h), else on standard
// error with status 2, the status of a wrong command line.
#pragma once

#include <cstdio>
#include <cstring>

namespace usage {

inline bool AsksForHelp(const char* argument) {
  return argument && (std::strcmp(argument, "--help") == 0 || std::strcmp(argument, "-h") == 0);
}

// Prints "usage: <program> <text>" and answers the exit status.
inline int Print(const char* program, const char* argument, const char* text) {
  const bool help = AsksForHelp(argument);
  std::fprintf(help ? stdout : stderr, "usage: %s %s\n", program, text);
  return help ? 0 : 2;
}

}  // namespace usage
