/*
 * Counts the starts and stops of a handler library and writes or removes its registry entries. The
 * first start loads the UI library and checks the version; later ones only count. Registration
 * stores the library's file name under the class key, then one group of values for export and one
 * for import, and removes the key if a write fails.
 */
#include "objhand/common/handler.h"

#include <cstring>

#include "common/regname.h"
#include "objhand/common/resdll.h"
#include "objhand/common/support.h"
#include "platform/registry.h"

namespace obj {

namespace {

uint16_t g_starts = 0;
// Used by tests: with 2 here, the first write of a registration succeeds and the second fails.
// Writes are counted only while this is not 0.
int g_failWrite = 0;
int g_writes = 0;

// A key path as the registry stores it (blanks as "_").
class KeyPath {
 public:
  // A backslash is added only before a part that is given, so a single argument stays unchanged.
  explicit KeyPath(const char* a, const char* b = nullptr, const char* c = nullptr) {
    FormatText(m_text, sizeof m_text, "%s%s%s%s%s",
               {a, b ? "\\" : "", b ? b : "", c ? "\\" : "", c ? c : ""});
  }
  const char* Text() const { return m_text; }

 private:
  char m_text[512];
};

bool SetValue(const char* path, const char* value) {
  if (g_failWrite && ++g_writes == g_failWrite) return false;
  const CRegName name(path);
  plat::RegKey key = nullptr;
  if (name.Failed() || plat::RegCreateKey(name.Get(), &key) != plat::kRegSuccess) return false;
  const bool ok = plat::RegSetValue(key, nullptr, value) == plat::kRegSuccess;
  plat::RegCloseKey(key);
  return ok;
}

bool DeleteKey(const char* path) {
  const CRegName name(path);
  if (name.Failed()) return false;
  plat::RegKey root = nullptr;
  if (plat::RegOpenKey(nullptr, &root) != plat::kRegSuccess) return false;
  const int result = plat::RegDeleteKey(root, name.Get());
  plat::RegCloseKey(root);
  return result == plat::kRegSuccess;
}

// Without a native extension only the filter reference is written. Writing stops at the first
// failure, and RegisterHandler then undoes the rest.
bool WriteSide(const char* handlerKey, const char* side, const HandlerRegistration& r) {
  if (!SetValue(KeyPath(handlerKey, side, "Filters").Text(), "Software\\Arbor\\Graphics Filters")) {
    return false;
  }
  if (!r.nativeExtension) return true;
  const KeyPath native(handlerKey, side, r.nativeExtension);
  return SetValue(KeyPath(native.Text(), "Extensions").Text(), r.extensions ? r.extensions : "") &&
         SetValue(KeyPath(native.Text(), "Name").Text(), r.formatName ? r.formatName : "");
}

}  // namespace

int16_t HandlerStart(uint16_t version) {
  if (g_starts > 0) {
    ++g_starts;
    return 0;
  }
  // The UI library comes first, so that a refused version is told in its
  // own words rather than the fallback text.
  if (!LoadHandlerUiLibrary()) return 1;
  // A refusal leaves the count at 0 but the UI library loaded; HandlerLibraryUnload releases it.
  if (version < 1024) return SetErrorTextId(kUiOldInterface);
  g_starts = 1;
  return 0;
}

bool HandlerStop() {
  // A stop without a start answers true and keeps the unsigned count from wrapping to 65535.
  if (g_starts == 0) return true;
  return --g_starts == 0;
}

uint16_t HandlerStartCount() { return g_starts; }

const char* HandlerError() { return ErrorText(); }

int16_t RegisterHandler(const HandlerRegistration& r) {
  FrameworkStart(nullptr);
  g_writes = 0;
  const KeyPath handlerKey(kHandlersKey, r.className);
  char path[4096];
  const char* fileName = nullptr;
  if (plat::ModulePath(FrameworkInstance(), path, sizeof path)) {
    const char* slash = std::strrchr(path, '/');
    // Only the bare file name is registered, without its folder.
    fileName = slash ? slash + 1 : path;
  }
  const bool ok = fileName && SetValue(handlerKey.Text(), fileName) &&
                  WriteSide(handlerKey.Text(), "Export", r) &&
                  WriteSide(handlerKey.Text(), "Import", r);
  if (!ok) DeleteKey(handlerKey.Text());
  FrameworkStop();
  return ok ? 0 : 1;
}

int16_t UnregisterHandler(const char* className) {
  FrameworkStart(nullptr);
  DeleteKey(KeyPath(kHandlersKey, className).Text());
  FrameworkStop();
  return 0;
}

void FailRegistryWriteForTest(int number) { g_failWrite = number; }

void HandlerLibraryLoad() { FrameworkStart(FrameworkInstance()); }

void HandlerLibraryUnload() {
  ReleaseUiLibrary();
  FrameworkStop();
}

}  // namespace obj
