// The export table of CRPFLT4S.so: every entry point with its ordinal, so
// that hosts and tools find entries by name without regard to case or by
// ordinal. The version script CRPFLT4S.map exports the same names.
#include "common/options.h"
#include "crpflt.h"
#include "fltapi/winfix.h"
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
    {"CRPFLT_OPENPARSEOPTA", 25, E(&CRPFLT_OPENPARSEOPTA)},
    {"CRPFLT_CLOSEPARSEOPT", 26, E(&CRPFLT_CLOSEPARSEOPT)},
    {"CRPFLT_OPTGETINTA", 27, E(&CRPFLT_OPTGETINTA)},
    {"CRPFLT_OPTGETSTRA", 28, E(&CRPFLT_OPTGETSTRA)},
    {"CRPFLT_OPTFINDSECTIONA", 29, E(&CRPFLT_OPTFINDSECTIONA)},
    {"CRPFLT_OPTGETNEXTENTRYA", 30, E(&CRPFLT_OPTGETNEXTENTRYA)},
    // Tools
    {"CRPFLT_REGOPENKEYA", 0, E(&CRPFLT_REGOPENKEYA)},
    {"CRPFLT_REGCREATEKEYA", 0, E(&CRPFLT_REGCREATEKEYA)},
    {"CRPFLT_REGCLOSEKEY", 0, E(&CRPFLT_REGCLOSEKEY)},
    {"CRPFLT_UNREGISTERTOOLA", 0, E(&CRPFLT_UNREGISTERTOOLA)},
    {"CRPFLT_GETDESCRIPTIVENAMEA", 0, E(&CRPFLT_GETDESCRIPTIVENAMEA)},
    {"CRPFLT_LOADTOOLA", 0, E(&CRPFLT_LOADTOOLA)},
    {"CRPFLT_FREETOOLLIBRARY", 0, E(&CRPFLT_FREETOOLLIBRARY)},
    {"CRPFLT_OPTWRITEINTA", 31, E(&CRPFLT_OPTWRITEINTA)},
    {"CRPFLT_REGISTERTOOLSA", 0, E(&CRPFLT_REGISTERTOOLSA)},
    {"ArborTools_RegisterA", 0, E(&ArborTools_RegisterA)},
    {"CRPFLT_AUTOREGISTERTOOLSA", 0, E(&CRPFLT_AUTOREGISTERTOOLSA)},
    {"CRPFLT_CREATETOOLLISTA", 0, E(&CRPFLT_CREATETOOLLISTA)},
    {"CRPFLT_DESTROYTOOLLISTA", 0, E(&CRPFLT_DESTROYTOOLLISTA)},
    {"CRPFLT_AUTODETECTBYELIMINATIONA", 0, E(&CRPFLT_AUTODETECTBYELIMINATIONA)},
    // File streams.
    {"FltCreateFileStream", 0, E(&FltCreateFileStream)},
    {"FltOpenReadFileStream", 0, E(&FltOpenReadFileStream)},
};

// Key handles reach the option readers through the registry layer's table
// of open keys.
__attribute__((constructor)) void BindOptionKeys() { FltSetKeyResolver(&WINFIX_PlatformKey); }

}  // namespace

extern "C" __attribute__((visibility("default"))) const plat::ExportTable ArborModuleExports = {
    plat::kExportTableMagic, sizeof kExports / sizeof kExports[0], kExports};
