// Pictures brought into a corpus and written out through the other object
// handlers: their libraries are found through the registry and loaded only
// from beside this handler or from the configured module folders, and
// their file entries run under a progress window the user can cancel.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

#include "arborgdi.h"
#include "crpmgr.h"
#include "platform/module.h"

namespace obj {

inline constexpr char kObjectHandlersKey[] = "Software\\Arbor\\4s\\Object Handlers";
inline constexpr uint16_t kUiImporting = 12526;
inline constexpr uint16_t kUiPictureNotImported = 12528;
inline constexpr uint16_t kUiImportPicture = 12562;

// Whether path names a library in an allowed folder: the folder of this
// handler library or an absolute folder of $ARBOR_MODULE_PATH, after
// links are resolved.
bool IsAllowedHandlerPath(const char* path);
// The library registered for handler (the default value of its key), when
// it lies in an allowed folder; null otherwise.
plat::ModuleHandle LoadHandlerLibrary(const char* handler);
// Whether handler's library loads and has "Obj_StoreToFileA".
bool HandlerCanExport(const char* handler);

// The file chosen in the export dialog (file, size bytes) given the
// extension of the chosen filter entry's first pattern when its name has
// no '.' (none for "*.*" or when it would not fit); the format handed to
// the handler, the text behind the name's last '.', is answered.
std::string CompleteExportName(char* file, size_t size, const char* filter, int index);

enum class TransferResult { kDone, kAborted, kNoLibrary, kFailed };
// Imports file as an object named by its file title through handler's
// "Obj_LoadFromFileA" under a progress window owned by owner (template
// 10019 of the handler's library, else of the UI library). A failure
// leaves the handler's error text (or none) in *error.
TransferResult ImportPictureFile(HWND owner, HCRPCORPUS corpus, const char* handler,
                                 const char* file, std::string* error);
// Exports object id to file in format through handler's "Obj_StoreToFileA".
TransferResult ExportPictureFile(HWND owner, HCRPCORPUS corpus, const char* handler,
                                 const tagCRPID& id, const char* format, const char* file,
                                 std::string* error);

}  // namespace obj
