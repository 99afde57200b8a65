// The entries of one graphics filter library: ordinal 1 (information),
// ordinal 2 (the import or export), "EscapeSetup" and the library's own
// registration. Built into each filter with GF_EXTENSION naming its format
// and GF_DECODER its decoder, or GF_EXPORT set and GF_ENCODER its encoder.
#include "objhand.h"
#include "objhand/filters/decoders.h"
#include "objhand/filters/filterlib.h"
#include "platform/export_table.h"
#include "platform/task.h"

extern "C" {

int16_t GetFilterInfo(int16_t, const char*, HGLOBAL* preferences, void*) {
#ifdef GF_EXPORT
  return gf::FilterInfo(OBJ_FILTER_KIND_EXPORT, preferences);
#else
  return gf::FilterInfo(OBJ_FILTER_KIND_IMPORT, preferences);
#endif
}

#ifdef GF_EXPORT
int16_t ExportGr(FilterFileSpec* file, FilterPictInfo* picture, HGLOBAL preferences) {
  plat::EntryGuard guard;
  return gf::GF_ENCODER(file, picture, preferences);
}
#else
int16_t ImportGr(HDC, FilterFileSpec* file, FilterPictInfo* picture, HGLOBAL preferences) {
  plat::EntryGuard guard;
  std::vector<uint8_t> bytes;
  if (!picture || !gf::ReadPicture(file, &bytes)) return 1;
  std::vector<uint8_t> dib;
  int width = 0, height = 0;
  gf::ReportProgress(preferences, 0);
  if (gf::GF_DECODER(bytes.data(), bytes.size(), preferences, &dib, &width, &height) != 0) return 1;
  gf::ReportProgress(preferences, 100);
  const int16_t result = gf::PictureFromDib(dib.data(), dib.size(), width, height, picture);
#ifdef GF_UNITS_PER_INCH
  // The format's own resolution: its pixels are units of this size.
  if (result == 0) picture->inch = GF_UNITS_PER_INCH;
#endif
  return result;
}
#endif

int16_t EscapeSetup(HGLOBAL preferences, int16_t code, int16_t count, void* in, void* out,
                    int16_t) {
  return gf::FilterEscape(preferences, code, count, in, out);
}

uint16_t DLLREGISTERSERVER(void) {
  plat::EntryGuard guard;
#ifdef GF_EXPORT
  const char* side = "Export";
#else
  const char* side = "Import";
#endif
  return static_cast<uint16_t>(
      gf::RegisterFilter(reinterpret_cast<const void*>(&GetFilterInfo), side, GF_EXTENSION));
}

}  // extern "C"

namespace {

const plat::ModuleExport kExports[] = {
    {"GetFilterInfo", 1, plat::ExportEntry(&GetFilterInfo)},
#ifdef GF_EXPORT
    {"ExportGr", 2, plat::ExportEntry(&ExportGr)},
#else
    {"ImportGr", 2, plat::ExportEntry(&ImportGr)},
#endif
    {"EscapeSetup", 0, plat::ExportEntry(&EscapeSetup)},
    {"DLLREGISTERSERVER", 0, plat::ExportEntry(&DLLREGISTERSERVER)},
};

}  // namespace

extern "C" __attribute__((visibility("default"))) const plat::ExportTable ArborModuleExports = {
    plat::kExportTableMagic, sizeof kExports / sizeof kExports[0], kExports};
