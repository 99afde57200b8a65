// What the example hosts share: the client and filter libraries loaded
// from beside the program, their entry points found by name, and the
// filter library's log lines printed.
#pragma once

#include <dlfcn.h>

#include <cstdio>
#include <cstdlib>
#include <string>

#include "crpflt.h"

namespace hostlib {

inline void* g_crp = nullptr;
inline void* g_flt = nullptr;
inline const char* g_program = "host";

// `file` in the folder of the program `self`.
inline std::string Beside(const char* self, const char* file) {
  std::string dir = self;
  const size_t slash = dir.rfind('/');
  dir = slash == std::string::npos ? "." : dir.substr(0, slash);
  return dir + "/" + file;
}

// Loads CRPMGR4S.so and CRPFLT4S.so from beside the program; false (with
// the loader's text printed) when one does not load.
inline bool LoadLibraries(const char* self, const char* program) {
  g_program = program;
  g_crp = dlopen(Beside(self, "CRPMGR4S.so").c_str(), RTLD_NOW | RTLD_LOCAL);
  g_flt = dlopen(Beside(self, "CRPFLT4S.so").c_str(), RTLD_NOW | RTLD_LOCAL);
  if (!g_crp || !g_flt) {
    std::fprintf(stderr, "%s: %s\n", program, dlerror());
    return false;
  }
  return true;
}

// An entry point of either library; the program ends when there is none.
template <typename F>
F Entry(const char* name) {
  void* f = dlsym(g_crp, name);
  if (!f) f = dlsym(g_flt, name);
  if (!f) {
    std::fprintf(stderr, "%s: no entry point %s\n", g_program, name);
    std::exit(2);
  }
  return reinterpret_cast<F>(f);
}

// The filter library's log lines, notices and plain lines left out.
inline void Log(uintptr_t, const char* line, int16_t severity) {
  if (severity != CRPFLT_SEV_NOTICE && severity != CRPFLT_SEV_PLAIN) std::printf("%s\n", line);
}

}  // namespace hostlib

#define CALL(name) hostlib::Entry<decltype(&name)>(#name)
