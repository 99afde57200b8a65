// A small loadable library for the platform tests: one plain export and one
// that asks the platform layer which module it lives in.
#include <cstddef>

#include "platform/module.h"

extern "C" __attribute__((visibility("default"))) int PlatTestValue() { return 42; }

extern "C" __attribute__((visibility("default"))) int PlatTestWhoAmI(char* buffer, size_t size) {
  plat::ModuleHandle self = plat::ModuleOfAddress(reinterpret_cast<const void*>(&PlatTestWhoAmI));
  return self && plat::ModulePath(self, buffer, size) ? 1 : 0;
}

#include "platform/task.h"

extern "C" __attribute__((visibility("default"))) unsigned PlatTestTask() { return plat::CurrentTask(); }

// The export table: names and ordinals of the entries above.
#include "platform/export_table.h"

namespace {
using Entry = void (*)();
const plat::ModuleExport kExports[] = {
    {"PlatTestValue", 3, reinterpret_cast<Entry>(&PlatTestValue)},
    {"PLATTESTWHOAMI", 7, reinterpret_cast<Entry>(&PlatTestWhoAmI)},
    {"PlatTestTask", 0, reinterpret_cast<Entry>(&PlatTestTask)},
};
}  // namespace

extern "C" __attribute__((visibility("default"))) const plat::ExportTable ArborModuleExports = {
    plat::kExportTableMagic, 3, kExports};
