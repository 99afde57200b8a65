// The export table of CRPFLT4S.so: every entry point with its ordinal, so
// that hosts and tools find entries by name without regard to case or by
// ordinal. The version script CRPFLT4S.map exports the same names.
#include "crpflt.h"
#include "platform/export_table.h"

namespace {

using Entry = void (*)();
template <typename F>
Entry E(F* f) {
  return reinterpret_cast<Entry>(f);
}

const plat::ModuleExport kExports[] = {
    {"CRPFLT_BEGINTOOLSESSION", 0, E(&CRPFLT_BEGINTOOLSESSION)},
    {"CRPFLT_ENDTOOLSESSION", 0, E(&CRPFLT_ENDTOOLSESSION)},
    {"CRPFLT_REGISTERLOGCALLBACKA", 0, E(&CRPFLT_REGISTERLOGCALLBACKA)},
    {"CRPFLT_REGISTERSTATUSCALLBACKA", 0, E(&CRPFLT_REGISTERSTATUSCALLBACKA)},
    {"CRPFLT_LOGMESSAGEA", 0, E(&CRPFLT_LOGMESSAGEA)},
    {"CRPFLT_GETERRORA", 0, E(&CRPFLT_GETERRORA)},
};

}  // namespace

extern "C" __attribute__((visibility("default"))) const plat::ExportTable ArborModuleExports = {
    plat::kExportTableMagic, sizeof kExports / sizeof kExports[0], kExports};
