// The framework's test handler: a handler library of class "Framework
// Test" built on the framework (objects that hold a picture file's bytes,
// shown through their import filter's metafile) and entries that hand the
// framework's services to the test host, which loads it with dlopen as a
// host would.
#include "objhand.h"
#include "objhand/common/filterbridge.h"
#include "objhand/common/handler.h"
#include "objhand/common/identify.h"
#include "objhand/common/services.h"
#include "objhand/common/support.h"
#include "objhand/corpus/objcopy.h"
#include "objhand/corpus/pictureentries.h"
#include "platform/export_table.h"
#include "platform/task.h"

#include <cstdio>

// The extern matters: a const at namespace scope is otherwise private to its source file, and
// other sources couldn't link to it. The registration test finds the class name in the key as
// Framework_Test, with an underscore for the space, and the extensions and picture name as values.
extern const obj::HandlerRegistration kPictureHandlerRegistration = {
    "Framework Test", "TST", "TST TSX", "Framework Test Picture"};

extern "C" {

// The entries are spelled in capitals while the host tests ask for TestObj_StartCount, which works
// because the export lookup ignores case.
uint16_t TESTOBJ_STARTCOUNT(void) { return obj::HandlerStartCount(); }
// Numbers count from 1 for the write that is to fail; 0 lets all of them through.
void TESTOBJ_FAILREGISTRYWRITE(int number) { obj::FailRegistryWriteForTest(number); }
int32_t TESTOBJ_IDENTIFYFILE(const char* file) { return obj::IdentifyGraphicsFile(file); }
// With 0 the macro leaves the function early with result 1 and the condition as error text; any
// other value reaches the return of 0.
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
// Any nonzero exportSide asks for the export filter, zero for the import filter; the extension and
// buffer are used alike.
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
  // The context is the source path that TESTOBJ_STORETHROUGHEXPORTFILTER handed over. Null is the
  // way for a test to ask for a store that fails, and then the destination is never opened.
  const char* source = static_cast<const char*>(context);
  if (!source) return 1;
  // Both files are opened before either is judged, so a missing source still creates or empties
  // the destination. Whichever did open is closed at the end.
  FILE* in = std::fopen(source, "rb");
  FILE* out = std::fopen(file, "wb");
  int16_t result = in && out ? 0 : 1;
  char buffer[4096];
  size_t n;
  // A file of 5000 bytes goes over as 4096 and then 904; the next read gives 0 and ends the loop.
  // A short write sets the result to 1, which ends it too.
  while (result == 0 && in && (n = std::fread(buffer, 1, sizeof buffer, in)) > 0) {
    if (std::fwrite(buffer, 1, n, out) != n) result = 1;
  }
  if (in) std::fclose(in);
  if (out) std::fclose(out);
  return result;
}

// The const_cast only fits the path through the untyped context; CopyStore turns it back to const
// and just reads it.
int16_t TESTOBJ_STORETHROUGHEXPORTFILTER(const char* source, const char* extension,
                                         const char* output) {
  return obj::StoreThroughExportFilter(CopyStore, const_cast<char*>(source), extension, output);
}

// The guard is taken before the handle is looked up and kept until return, so the record is found
// and used under one guard. A handle with no live record gives -1.
int32_t TESTOBJ_METAFILELOADS(POBJECT object) {
  plat::EntryGuard guard;
  const obj::CPictureObject* record = obj::LivePictureObject(object);
  return record ? record->Loads() : -1;
}

// What the object holds now: bit 0 a metafile, bit 1 a cached bitmap, bit
// 2 an own palette; -1 for a stale handle.
int32_t TESTOBJ_VIEWSTATE(POBJECT object) {
  plat::EntryGuard guard;
  const obj::CPictureObject* record = obj::LivePictureObject(object);
  if (!record) return -1;
  // A metafile with its own palette but no cached bitmap gives 1 + 4 = 5.
  return (record->view.metafile ? 1 : 0) | (record->view.cachedBitmap ? 2 : 0) |
         (record->view.ownPalette ? 4 : 0);
}

// A stale handle returns -1 before anything is drawn; otherwise the result is the framework's own.
int16_t TESTOBJ_PLAYOBJECTMETAFILE(POBJECT object, HDC dc, int x, int y, const RECT* rect,
                                   int noErase) {
  plat::EntryGuard guard;
  obj::CPictureObject* record = obj::LivePictureObject(object);
  if (!record) return -1;
  return obj::PlayObjectMetafile(record, dc, x, y, rect, noErase != 0);
}

// The copy alone, into a new object named name: no report before or after
// it, only the copy's own.
int16_t TESTOBJ_COPYFILETOOBJECT(HCRPCORPUS corpus, const char* name, const char* file,
                                 OBJ_PROGRESSPROC progress, uintptr_t user, tagCRPID* id) {
  plat::EntryGuard guard;
  // The file is opened before the object is created, so a missing file returns -1 and leaves the
  // corpus as it was.
  win32::HANDLE in = win32::CreateFile(file, win32::GENERIC_READ, win32::FILE_SHARE_READ, nullptr,
                                       win32::OPEN_EXISTING, 0, nullptr);
  if (in == win32::INVALID_HANDLE_VALUE) return -1;
  HCRPOBJECT object = nullptr;
  // An error from the create call is returned as it is, narrowed to 16 bits, and the copy is
  // skipped. Only an object that was created is closed, while the file is closed either way.
  int16_t result = static_cast<int16_t>(
      CRP_CREATEOBJECTA(corpus, "Arbor Objects", name, CRP_OBJECT_APPEND, nullptr, id, &object));
  if (result == 0) {
    // Just the callback and its user value are filled in; the other fields stay as the structure's
    // construction leaves them.
    obj::ProgressInfo info;
    info.callback = progress;
    info.user = user;
    result = obj::CopyFileToObject(in, object, &info);
    CRP_CLOSEOBJECT(object);
  }
  win32::CloseFileHandle(in);
  return result;
}

// The copy alone, from offset of the object, count bytes (0: to its end).
int16_t TESTOBJ_COPYOBJECTTOFILE(HCRPCORPUS corpus, const tagCRPID* id, uint32_t offset,
                                 uint32_t count, const char* file, OBJ_PROGRESSPROC progress,
                                 uintptr_t user) {
  plat::EntryGuard guard;
  HCRPOBJECT object = nullptr;
  // Opened before the file, because CREATE_ALWAYS empties an existing file: an id that can't be
  // opened returns -1 and leaves the output alone.
  if (CRP_OPENOBJECT(corpus, id, CRP_OBJECT_READ, &object) != 0) return -1;
  win32::HANDLE out =
      win32::CreateFile(file, win32::GENERIC_WRITE, 0, nullptr, win32::CREATE_ALWAYS, 0, nullptr);
  // Stays -1 when the file can't be created or the seek fails. After a failed seek the output
  // exists but is empty.
  int16_t result = -1;
  // The seek runs only if the file opened, and it sets where the copy starts reading. The offset
  // goes through a signed 32-bit value, so it must not exceed 2147483647.
  if (out != win32::INVALID_HANDLE_VALUE &&
      CRP_SEEKOBJECT(object, static_cast<int32_t>(offset), CRP_SEEK_SET, nullptr) == 0) {
    obj::ProgressInfo info;
    info.callback = progress;
    info.user = user;
    result = obj::CopyObjectDataToFile(object, out, &info, count);
  }
  if (out != win32::INVALID_HANDLE_VALUE) win32::CloseFileHandle(out);
  // Reached on every path once the object is open, also when the file was not.
  CRP_CLOSEOBJECT(object);
  return result;
}

void TESTOBJ_WATCHOBJECTWRITES(obj::ObjectWriteWatch watch) {
  obj::WatchObjectWritesForTest(watch);
}

// The info is built straight from the arguments, so a test can try any pairing of steps, step and
// percent without running a copy.
int16_t TESTOBJ_PROGRESSREPORT(int16_t steps, int16_t step, int16_t percent,
                               OBJ_PROGRESSPROC progress, uintptr_t user) {
  obj::ProgressInfo info;
  info.callback = progress;
  info.user = user;
  info.steps = steps;
  info.step = step;
  return obj::ProgressReport(percent, &info);
}

intptr_t TESTOBJ_RELAYRIGHTBUTTONUP(HWND window, uint32_t message, uintptr_t wparam,
                                    intptr_t lparam) {
  plat::EntryGuard guard;
  return obj::RelayRightButtonUp(window, message, wparam, lparam);
}

}  // extern "C"

namespace {

// An entry can be found by the host only if it has a row here. The first row is a macro that
// brings in the handler's regular entries, such as Obj_Start, which the other rows don't list. The
// ordinal is 0 in the test rows, as the host looks these up by name.
const plat::ModuleExport kExports[] = {
    OBJ_PICTURE_EXPORT_ROWS,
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
    {"TESTOBJ_METAFILELOADS", 0, plat::ExportEntry(&TESTOBJ_METAFILELOADS)},
    {"TESTOBJ_VIEWSTATE", 0, plat::ExportEntry(&TESTOBJ_VIEWSTATE)},
    {"TESTOBJ_PLAYOBJECTMETAFILE", 0, plat::ExportEntry(&TESTOBJ_PLAYOBJECTMETAFILE)},
    {"TESTOBJ_COPYFILETOOBJECT", 0, plat::ExportEntry(&TESTOBJ_COPYFILETOOBJECT)},
    {"TESTOBJ_COPYOBJECTTOFILE", 0, plat::ExportEntry(&TESTOBJ_COPYOBJECTTOFILE)},
    {"TESTOBJ_WATCHOBJECTWRITES", 0, plat::ExportEntry(&TESTOBJ_WATCHOBJECTWRITES)},
    {"TESTOBJ_PROGRESSREPORT", 0, plat::ExportEntry(&TESTOBJ_PROGRESSREPORT)},
    {"TESTOBJ_RELAYRIGHTBUTTONUP", 0, plat::ExportEntry(&TESTOBJ_RELAYRIGHTBUTTONUP)},
};

}  // namespace

// The loader finds the table by this exact symbol, so it has C linkage and default visibility. The
// count is computed from the array and follows when rows are added.
extern "C" __attribute__((visibility("default"))) const plat::ExportTable ArborModuleExports = {
    plat::kExportTableMagic, sizeof kExports / sizeof kExports[0], kExports};
