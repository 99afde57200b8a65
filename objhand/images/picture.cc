// The picture handler ABPICT4: objects that hold a picture file's bytes
// unchanged (Macintosh pictures, or any format a graphics import filter is
// registered for), shown through the metafile the import filter makes. Its
// entries are the framework's picture entries; it registers only the
// graphics filters' key, so the formats it offers are the filters'.
#include "objhand/corpus/pictureentries.h"

extern const obj::HandlerRegistration kPictureHandlerRegistration = {"Picture", nullptr, nullptr,
                                                                     nullptr};

namespace {

const plat::ModuleExport kExports[] = {OBJ_PICTURE_EXPORT_ROWS};

}  // namespace

extern "C" __attribute__((visibility("default"))) const plat::ExportTable ArborModuleExports = {
    plat::kExportTableMagic, sizeof kExports / sizeof kExports[0], kExports};
