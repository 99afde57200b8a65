#include "shared/sharedlib.h"

#include <cerrno>
#include <cstring>
#include <strings.h>

#include "shared/errors.h"
#include "shared/exception.h"

bool LibraryFileName(const char* name, char* buffer, size_t size) {
  size_t len = std::strlen(name);
  size_t keep = len;
  const char* suffix = "";
  if (len >= 4 && strcasecmp(name + len - 4, ".dll") == 0) {
    keep = len - 4;
    suffix = ".so";
  }
  if (keep + std::strlen(suffix) + 1 > size) return false;
  std::memcpy(buffer, name, keep);
  std::strcpy(buffer + keep, suffix);
  return true;
}

bool CSharedLibrary::SiblingPath(const char* file, char* buffer, size_t size) const {
  const char* slash = std::strrchr(m_path, '/');
  size_t dir = slash ? static_cast<size_t>(slash - m_path) + 1 : 0;
  size_t len = std::strlen(file);
  if (dir + len + 1 > size) return false;
  std::memcpy(buffer, m_path, dir);
  std::memcpy(buffer + dir, file, len + 1);
  return true;
}

void CSharedLibrary::Construct(const char* name, const CSharedLibrary* module) {
  Destruct();
  char file[kPathSize];
  if (!LibraryFileName(name, file, sizeof file)) {
    CException::Throw(1, false, kPlaceLibraryName, kMsgPathBufferTooSmall, name);
  }
  plat::ModuleHandle handle = nullptr;
  const bool bare = std::strchr(file, '/') == nullptr;
  const bool absolute = file[0] == '/';
  errno = 0;
  if (!absolute && module && module->IsLoaded()) {
    // A bare name or a relative path is looked for beside the module.
    char path[kPathSize];
    if (!module->SiblingPath(file, path, sizeof path)) {
      CException::Throw(1, false, kPlaceLibrarySibling, kMsgPathBufferTooSmall, name);
    }
    handle = plat::LoadModule(path);
  }
  // Then an absolute path as given, or a bare name on the loader's search
  // path. A relative path is never resolved against the current directory.
  if (!handle && (absolute || bare)) handle = plat::LoadModule(file);
  if (!handle) {
    if (!errno) errno = ENOENT;
    CException::Throw(1, true, kPlaceLibraryLoad, kMsgNoLibrary, name);
  }
  Construct(handle);
  m_owned = true;
}

void CSharedLibrary::Construct(plat::ModuleHandle handle) {
  m_handle = handle;
  m_owned = false;
  m_path[0] = 0;
  if (!plat::ModulePath(handle, m_path, sizeof m_path)) m_path[0] = 0;
  const char* slash = std::strrchr(m_path, '/');
  m_name = slash ? slash + 1 : m_path;
}

void CSharedLibrary::Destruct() {
  if (m_handle && m_owned) plat::FreeModule(m_handle);
  m_handle = nullptr;
  m_owned = false;
}

void* CSharedLibrary::TryFindProcedure(const char* name) const {
  return m_handle ? plat::FindSymbol(m_handle, name) : nullptr;
}

void* CSharedLibrary::FindProcedure(const char* name) const {
  void* p = TryFindProcedure(name);
  if (!p) {
    if (!errno) errno = ENOENT;
    CException::Throw(1, true, kPlaceLibraryEntry, kMsgNoEntryPoint, name, GetName());
  }
  return p;
}
