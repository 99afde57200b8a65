// Test helper: tries to load a bare library name through the platform layer
// and then directly through the loader. Exit status 0 when the platform layer
// refused it, 1 when it loaded it; prints whether the loader alone found it.
#include <dlfcn.h>

#include <cstdio>

#include "platform/module.h"

int main(int argc, char** argv) {
  if (argc != 2) return 2;
  plat::ModuleHandle module = plat::LoadModule(argv[1]);
  void* direct = dlopen(argv[1], RTLD_NOW | RTLD_LOCAL);
  printf("direct=%d\n", direct ? 1 : 0);
  return module ? 1 : 0;
}
