// A library a test loads with dlopen, as a host program would, and binds
// entries of by name. Test code only.
#pragma once

#include <dlfcn.h>
#include <gtest/gtest.h>

#include <string>

namespace arbortest {

class LoadedLibrary {
 public:
  explicit LoadedLibrary(const std::string& path) : handle(dlopen(path.c_str(), RTLD_NOW | RTLD_LOCAL)) {
    if (!handle) ADD_FAILURE() << dlerror();
  }
  ~LoadedLibrary() {
    if (handle) dlclose(handle);
  }
  LoadedLibrary(const LoadedLibrary&) = delete;
  LoadedLibrary& operator=(const LoadedLibrary&) = delete;

  // Binds `*entry` to the library's entry `name`; a missing one fails the test.
  template <typename F>
  void Bind(F* entry, const char* name) {
    *entry = handle ? reinterpret_cast<F>(dlsym(handle, name)) : nullptr;
    EXPECT_NE(*entry, nullptr) << name;
  }

  void* handle;
};

}  // namespace arbortest
