// An example object handler built on the handlers' framework: class
// "Example Picture", objects that hold a picture file's bytes unchanged
// and are shown through the metafile the graphics import filter of their
// format makes. Every entry is the framework's; this file only names the
// handler and lists its entries.
#include "objhand.h"
#include "objhand/corpus/pictureentries.h"
#include "platform/export_table.h"

extern const obj::HandlerRegistration kPictureHandlerRegistration = {"Example Picture", nullptr,
                                                                     nullptr, nullptr};

namespace {

const plat::ModuleExport kExports[] = {OBJ_PICTURE_EXPORT_ROWS};

}  // namespace

extern "C" __attribute__((visibility("default"))) const plat::ExportTable ArborModuleExports = {
    plat::kExportTableMagic, sizeof kExports / sizeof kExports[0], kExports};
