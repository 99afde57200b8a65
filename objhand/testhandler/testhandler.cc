// The framework's test handler: a handler library of class "Framework
// Test" with the common entries (start, stop, error text, registration)
// and entries that hand the framework's services to the test host, which
// loads it with dlopen as a host would.
#include "objhand.h"
#include "objhand/common/handler.h"
#include "objhand/common/identify.h"
#include "objhand/common/support.h"
#include "platform/export_table.h"
#include "platform/task.h"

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
int16_t DLLREGISTERSERVER(void) {
  plat::EntryGuard guard;
  return obj::RegisterHandler(kRegistration);
}
int16_t DLLUNREGISTERSERVER(void) {
  plat::EntryGuard guard;
  return obj::UnregisterHandler(kRegistration.className);
}
int16_t WEP(int16_t) { return 1; }

uint16_t TESTOBJ_STARTCOUNT(void) { return obj::HandlerStartCount(); }
void TESTOBJ_FAILREGISTRYWRITE(int number) { obj::FailRegistryWriteForTest(number); }
int32_t TESTOBJ_IDENTIFYFILE(const char* file) { return obj::IdentifyGraphicsFile(file); }
int16_t TESTOBJ_CHECK(int value) {
  OBJ_CHECK(value != 0);
  return 0;
}

}  // extern "C"

namespace {

using Entry = void (*)();
template <typename F>
Entry E(F* f) {
  return reinterpret_cast<Entry>(f);
}

const plat::ModuleExport kExports[] = {
    {"OBJ_START", 0, E(&OBJ_START)},
    {"OBJ_STOP", 0, E(&OBJ_STOP)},
    {"OBJ_GETERRORA", 0, E(&OBJ_GETERRORA)},
    {"DLLREGISTERSERVER", 0, E(&DLLREGISTERSERVER)},
    {"DLLUNREGISTERSERVER", 0, E(&DLLUNREGISTERSERVER)},
    {"WEP", 0, E(&WEP)},
    {"TESTOBJ_STARTCOUNT", 0, E(&TESTOBJ_STARTCOUNT)},
    {"TESTOBJ_FAILREGISTRYWRITE", 0, E(&TESTOBJ_FAILREGISTRYWRITE)},
    {"TESTOBJ_IDENTIFYFILE", 0, E(&TESTOBJ_IDENTIFYFILE)},
    {"TESTOBJ_CHECK", 0, E(&TESTOBJ_CHECK)},
};

}  // namespace

extern "C" __attribute__((visibility("default"))) const plat::ExportTable ArborModuleExports = {
    plat::kExportTableMagic, sizeof kExports / sizeof kExports[0], kExports};
