// CSharedLibrary: a loaded library (language modules, log drivers, reconcile
// modules, language resource libraries) with procedure lookup.
//
// A holder either owns the library it loaded (and frees it when destroyed)
// or binds to a module that is already loaded without owning it. Names given
// in the Windows form "X.DLL" are the files "X.so". Not copyable.
#pragma once

#include <cstddef>
#include <cstdint>

#include "platform/module.h"

class CSharedLibrary {
 public:
  enum { kPathSize = 4096 };

  CSharedLibrary() = default;
  ~CSharedLibrary() { Destruct(); }
  CSharedLibrary(const CSharedLibrary&) = delete;
  CSharedLibrary& operator=(const CSharedLibrary&) = delete;

  // Loads `name`: a bare file name or a relative path is looked for in the
  // loaded `module`'s own directory, then a bare name on the loader's search
  // path; an absolute path is loaded as given. Never the current directory. Raises code 1, message 103 when
  // nothing loads, and code 1, message 192 when the path is too long.
  void Construct(const char* name, const CSharedLibrary* module);
  // Binds to an already loaded module without owning it.
  void Construct(plat::ModuleHandle handle);
  void Destruct();

  // The entry point, or null when the library lacks it.
  void* TryFindProcedure(const char* name) const;
  // The entry point; a missing one raises code 1, message 104.
  void* FindProcedure(const char* name) const;

  bool IsLoaded() const { return m_handle != nullptr; }
  const char* GetName() const { return m_name; }
  const char* GetPath() const { return m_path; }
  plat::ModuleHandle GetHandle() const { return m_handle; }
  // The path of `file` in this module's directory; false when it does not fit.
  bool SiblingPath(const char* file, char* buffer, size_t size) const;

 private:
  plat::ModuleHandle m_handle = nullptr;
  char m_path[kPathSize] = {};
  const char* m_name = m_path;
  bool m_owned = false;
};

// The Linux file name of a library named in the Windows form: "X.DLL" gives
// "X.so"; other names are kept. False when the result does not fit.
bool LibraryFileName(const char* name, char* buffer, size_t size);
