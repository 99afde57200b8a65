// A graphics filter library without its ordinal 2, for the bridge's tests.
#include "objhand.h"
#include "platform/export_table.h"

extern "C" int16_t GetFilterInfo(int16_t, const char*, HGLOBAL* preferences, void*) {
  if (preferences) *preferences = nullptr;
  return OBJ_FILTER_KIND_IMPORT;
}

namespace {
const plat::ModuleExport kExports[] = {
    {"GetFilterInfo", 1, reinterpret_cast<void (*)()>(&GetFilterInfo)},
};
}  // namespace

extern "C" __attribute__((visibility("default")))
const plat::ExportTable ArborModuleExports = {plat::kExportTableMagic, 1, kExports};
