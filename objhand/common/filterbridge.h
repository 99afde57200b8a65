// The handlers' side of the graphics filters: the filter registered for a
// format extension, loading it from the folder "Grphflts" beside the
// handler library, importing a picture file into a metafile, exporting a
// metafile into a file, and storing an object in a foreign format through
// a temporary file.
//
// Filters load only by a bare file name from "Grphflts" beside the handler
// or below the absolute directories of $ARBOR_MODULE_PATH, and only when
// that is a regular file; never through the current folder. A file name
// that does not fit the 128 characters of a filter's file record fails with
// a UI text before any filter runs. Every failure sets the error text and
// answers 1; the filter library is always released before returning.
#pragma once

#include <cstddef>
#include <cstdint>

#include "objhand.h"
#include "platform/module.h"

namespace obj {

inline constexpr size_t kFilterPathSize = 260;

// The filter library file (bare name) loaded from a filter folder; the full
// path of the first candidate goes into path. Null on failure (errno set).
plat::ModuleHandle LoadGraphicsFilter(const char* name, char* path, size_t pathSize);

// The "Path" of the import (export) filter of extension into buffer: 0, or
// 1 with UI string 49 (no key) or 50 (no path).
int16_t GetImportFilterPath(const char* extension, char* buffer, size_t size);
int16_t GetExportFilterPath(const char* extension, char* buffer, size_t size);

// Imports the picture file through the filter into picture (0: the
// metafile, if any, is the caller's), or 1.
int16_t RunImportFilter(HDC dc, const char* file, const char* filter, FilterPictInfo* picture);
// The same for a picture held in a movable memory block; with palette
// given, the picture's own palette (the caller's) from the filter's
// palette escape, or null.
// progress, when given, is handed to the filter (its progress escape) for
// the filter's own percentages.
int16_t RunImportFilterMemory(HDC dc, HGLOBAL block, const char* filter, FilterPictInfo* picture,
                              HPALETTE* palette = nullptr, PFN_FILTERPROGRESS progress = nullptr);
// Exports the picture's metafile into file through the filter: 0 or 1.
int16_t RunExportFilter(HDC dc, const char* file, const char* filter, FilterPictInfo* picture,
                        PFN_FILTERPROGRESS progress = nullptr);
// Imports input through importFilter and exports the metafile through the
// export filter of extension into output; the metafile is deleted after.
int16_t ExportThroughFilter(HDC dc, const char* extension, const char* importFilter,
                            const char* output, const char* input);

// The handler's native store of an object into a file: 0 or an error.
using NativeStore = int16_t (*)(void* context, const char* file);
// Stores natively into a temporary "Obj" file, identifies it, and converts
// it into output in the format of extension; the temporary file is always
// removed.
int16_t StoreThroughExportFilter(NativeStore store, void* context, const char* extension,
                                 const char* output);

// The import filter's file name for the format of a picture file: 0, or 1
// with UI string 27 when the file is not identified, else the lookup's.
int16_t FindImportFilterForFile(const char* file, char* buffer, size_t size);
// The format of a picture in a memory block (picture, FF 00, zeros).
int32_t IdentifyGraphicsBlock(HGLOBAL block);
// Its extension into ext (4 characters): 1, or 0 with UI string 27.
int16_t IdentifyGraphicsMemory(HGLOBAL block, char* extension);

}  // namespace obj
