// The framework's test handler: a handler library of class "Framework
// Test" with the common entries (start, stop, error text, registration)
// and entries that hand the framework's services to the test host, which
// loads it with dlopen as a host would.
#include "objhand.h"
#include "objhand/common/filterbridge.h"
#include "objhand/common/handler.h"
#include "objhand/common/identify.h"
#include "objhand/common/support.h"
#include "platform/export_table.h"
#include "platform/task.h"

#include <cstdio>

namespace {

const obj::HandlerRegistration kRegistration = {"Framework Test", "TST", "TST TSX",
                                                "Framework Test Picture"};

__attribute__((constructor)) void Load() { obj::HandlerLibraryLoad(); }
__attribute__((destructor)) void Unload() { obj::HandlerLibraryUnload(); }

}  // namespace

extern "C" {

int16_t OBJ_START(uint16_t version) {
  plat::EntryGuard guard;
  return obj::HandlerStart(version);
}
void OBJ_STOP(void) {
  plat::EntryGuard guard;
  obj::HandlerStop();
}
const char* OBJ_GETERRORA(void) { return obj::HandlerError(); }
uint16_t DLLREGISTERSERVER(void) {
  plat::EntryGuard guard;
  return static_cast<uint16_t>(obj::RegisterHandler(kRegistration));
}
uint16_t DLLUNREGISTERSERVER(void) {
  plat::EntryGuard guard;
  return static_cast<uint16_t>(obj::UnregisterHandler(kRegistration.className));
}
int16_t WEP(int16_t) { return 1; }

uint16_t TESTOBJ_STARTCOUNT(void) { return obj::HandlerStartCount(); }
void TESTOBJ_FAILREGISTRYWRITE(int number) { obj::FailRegistryWriteForTest(number); }
int32_t TESTOBJ_IDENTIFYFILE(const char* file) { return obj::IdentifyGraphicsFile(file); }
int16_t TESTOBJ_CHECK(int value) {
  OBJ_CHECK(value != 0);
  return 0;
}
int16_t TESTOBJ_IDENTIFYMEMORY(HGLOBAL block, char* extension) {
  return obj::IdentifyGraphicsMemory(block, extension);
}
int16_t TESTOBJ_FINDIMPORTFILTER(const char* file, char* buffer, size_t size) {
  return obj::FindImportFilterForFile(file, buffer, size);
}
int16_t TESTOBJ_FILTERPATH(int exportSide, const char* extension, char* buffer, size_t size) {
  return exportSide ? obj::GetExportFilterPath(extension, buffer, size)
                    : obj::GetImportFilterPath(extension, buffer, size);
}
int16_t TESTOBJ_RUNIMPORTFILTER(HDC dc, const char* file, const char* filter,
                                FilterPictInfo* picture) {
  return obj::RunImportFilter(dc, file, filter, picture);
}
int16_t TESTOBJ_RUNIMPORTFILTERMEMORY(HDC dc, HGLOBAL block, const char* filter,
                                      FilterPictInfo* picture) {
  return obj::RunImportFilterMemory(dc, block, filter, picture);
}
int16_t TESTOBJ_RUNEXPORTFILTER(HDC dc, const char* file, const char* filter,
                                FilterPictInfo* picture) {
  return obj::RunExportFilter(dc, file, filter, picture);
}
int16_t TESTOBJ_EXPORTTHROUGHFILTER(HDC dc, const char* extension, const char* importFilter,
                                    const char* output, const char* input) {
  return obj::ExportThroughFilter(dc, extension, importFilter, output, input);
}

// A native store that copies a prepared picture file, or fails when none
// was given: what a handler's own OBJ_STORETOFILEA would write.
static int16_t CopyStore(void* context, const char* file) {
  const char* source = static_cast<const char*>(context);
  if (!source) return 1;
  FILE* in = std::fopen(source, "rb");
  FILE* out = std::fopen(file, "wb");
  int16_t result = in && out ? 0 : 1;
  char buffer[4096];
  size_t n;
  while (result == 0 && in && (n = std::fread(buffer, 1, sizeof buffer, in)) > 0) {
    if (std::fwrite(buffer, 1, n, out) != n) result = 1;
  }
  if (in) std::fclose(in);
  if (out) std::fclose(out);
  return result;
}

int16_t TESTOBJ_STORETHROUGHEXPORTFILTER(const char* source, const char* extension,
                                         const char* output) {
  return obj::StoreThroughExportFilter(CopyStore, const_cast<char*>(source), extension, output);
}

}  // extern "C"

namespace {

const plat::ModuleExport kExports[] = {
    {"OBJ_START", 0, plat::ExportEntry(&OBJ_START)},
    {"OBJ_STOP", 0, plat::ExportEntry(&OBJ_STOP)},
    {"OBJ_GETERRORA", 0, plat::ExportEntry(&OBJ_GETERRORA)},
    {"DLLREGISTERSERVER", 0, plat::ExportEntry(&DLLREGISTERSERVER)},
    {"DLLUNREGISTERSERVER", 0, plat::ExportEntry(&DLLUNREGISTERSERVER)},
    {"WEP", 0, plat::ExportEntry(&WEP)},
    {"TESTOBJ_STARTCOUNT", 0, plat::ExportEntry(&TESTOBJ_STARTCOUNT)},
    {"TESTOBJ_FAILREGISTRYWRITE", 0, plat::ExportEntry(&TESTOBJ_FAILREGISTRYWRITE)},
    {"TESTOBJ_IDENTIFYFILE", 0, plat::ExportEntry(&TESTOBJ_IDENTIFYFILE)},
    {"TESTOBJ_CHECK", 0, plat::ExportEntry(&TESTOBJ_CHECK)},
    {"TESTOBJ_IDENTIFYMEMORY", 0, plat::ExportEntry(&TESTOBJ_IDENTIFYMEMORY)},
    {"TESTOBJ_FINDIMPORTFILTER", 0, plat::ExportEntry(&TESTOBJ_FINDIMPORTFILTER)},
    {"TESTOBJ_FILTERPATH", 0, plat::ExportEntry(&TESTOBJ_FILTERPATH)},
    {"TESTOBJ_RUNIMPORTFILTER", 0, plat::ExportEntry(&TESTOBJ_RUNIMPORTFILTER)},
    {"TESTOBJ_RUNIMPORTFILTERMEMORY", 0, plat::ExportEntry(&TESTOBJ_RUNIMPORTFILTERMEMORY)},
    {"TESTOBJ_RUNEXPORTFILTER", 0, plat::ExportEntry(&TESTOBJ_RUNEXPORTFILTER)},
    {"TESTOBJ_EXPORTTHROUGHFILTER", 0, plat::ExportEntry(&TESTOBJ_EXPORTTHROUGHFILTER)},
    {"TESTOBJ_STORETHROUGHEXPORTFILTER", 0, plat::ExportEntry(&TESTOBJ_STORETHROUGHEXPORTFILTER)},
};

}  // namespace

extern "C" __attribute__((visibility("default"))) const plat::ExportTable ArborModuleExports = {
    plat::kExportTableMagic, sizeof kExports / sizeof kExports[0], kExports};
