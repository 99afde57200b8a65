// Import and export of pictures through the other object handlers.
#include "objhand/abspm/pictureio.h"

#include <climits>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "objhand.h"
#include "objhand/abspm/progress.h"
#include "objhand/common/support.h"
#include "platform/corpusfolders.h"
#include "shared/options.h"

namespace obj {

namespace {

constexpr size_t kPathSize = 260;
constexpr uint16_t kUiExporting = 12535;
constexpr uint16_t kUiExportPicture = 12568;

// Resolves links and ".." first, so the file must exist: "/a/../b/x.so" gives "/b". A file
// directly under "/" gives an empty string, the same as a failure, and callers refuse both.
std::string RealFolderOf(const std::string& path) {
  char real[PATH_MAX];
  if (realpath(path.c_str(), real) == nullptr) return {};
  std::string folder(real);
  const size_t slash = folder.rfind('/');
  return slash == std::string::npos ? std::string() : folder.substr(0, slash);
}

// The progress window over owner: the handler library's own template
// first, then the UI library's.
ProgressWindowRecord* OpenTransferProgress(HWND owner, plat::ModuleHandle library, uint16_t textId,
                                           uint16_t titleId, const char* file, uint16_t animation) {
  // The file name is inserted into the text loaded from the UI strings; the title is used as it
  // is.
  char format[kUiStringSize], text[kUiStringSize], title[kUiStringSize];
  LoadResString(textId, format, sizeof format);
  FormatText(text, sizeof text, format, {file});
  LoadResString(titleId, title, sizeof title);
  ProgressWindowRecord* record = nullptr;
  // The second attempt runs only when the first fails, and record belongs to whichever succeeded.
  if (OpenProgressWindow(owner, text, title, library, kProgressTemplate, animation, &record) ||
      OpenProgressWindow(owner, text, title, UiLibrary(), kProgressTemplate, animation, &record)) {
    return record;
  }
  return nullptr;
}

// Adapts the handler's callback to the progress window: user is the record pointer that the import
// and export calls pass as an integer.
int16_t ProgressProc(uintptr_t user, int16_t percent) {
  return ProgressStep(reinterpret_cast<void*>(user), percent);
}

// The frame shared by import and export; call receives the found entry and the progress record.
// The library stays loaded until the end, because its template, its entry and its error text are
// all used on the way.
template <typename Call>
TransferResult Transfer(HWND owner, const char* handler, uint16_t textId, uint16_t titleId,
                        uint16_t animation, const char* file, const char* entry, std::string* error,
                        Call call) {
  error->clear();
  plat::ModuleHandle library = LoadHandlerLibrary(handler);
  if (library == nullptr) return TransferResult::kNoLibrary;
  void* procedure = plat::FindExport(library, entry);
  ProgressWindowRecord* progress =
      OpenTransferProgress(owner, library, textId, titleId, file, animation);
  // Both a missing entry and a missing window end here as kFailed with an empty error text. The
  // window may be open although the entry is missing, so it is closed first.
  if (progress == nullptr || procedure == nullptr) {
    if (progress != nullptr) CloseProgressWindow(progress);
    plat::FreeModule(library);
    return TransferResult::kFailed;
  }
  const int16_t code = call(procedure, progress);
  // Closing the window also tells whether the user cancelled. That answer wins over the handler's
  // code: even a code of 0 is reported as kAborted.
  const bool aborted = CloseProgressWindow(progress) != 0;
  if (code != 0 && !aborted) {
    // The text is copied into *error before the library is freed, since the pointer comes from
    // that library.
    auto text = reinterpret_cast<PFN_OBJ_GETERRORA>(plat::FindExport(library, "Obj_GetErrorA"));
    const char* message = text != nullptr ? text() : nullptr;
    if (message != nullptr) *error = message;
  }
  plat::FreeModule(library);
  if (aborted) return TransferResult::kAborted;
  return code == 0 ? TransferResult::kDone : TransferResult::kFailed;
}

}  // namespace

bool IsAllowedHandlerPath(const char* path) {
  if (path == nullptr || path[0] != '/') return false;
  const std::string folder = RealFolderOf(path);
  if (folder.empty()) return false;
  // The folder of the library this code is linked into.
  char own[PATH_MAX];
  // The address of a function in this library identifies the module, whatever program has loaded
  // it.
  const plat::ModuleHandle self =
      plat::ModuleOfAddress(reinterpret_cast<const void*>(&IsAllowedHandlerPath));
  if (self != nullptr && plat::ModulePath(self, own, sizeof own) && RealFolderOf(own) == folder) {
    return true;
  }
  // Whole folder strings are compared, so a library in a subfolder of a listed folder does not
  // match.
  for (const std::string& listed : plat::ListedFolders("ARBOR_MODULE_PATH")) {
    if (!listed.empty() && listed == folder) return true;
  }
  return false;
}

// The handler name becomes part of a registry key, so a name with either kind of slash, such as
// "../Bitmap", is refused before anything is read. The caller frees the returned module.
plat::ModuleHandle LoadHandlerLibrary(const char* handler) {
  if (handler == nullptr || *handler == '\0' || std::strpbrk(handler, "\\/") != nullptr) {
    return nullptr;
  }
  char path[kPathSize] = {};
  uint32_t size = sizeof path;
  if (!ReadOption(3, kObjectHandlersKey, handler, path, &size) || path[0] == '\0') return nullptr;
  // A bare file name (as the handlers register themselves) loads from
  // beside this library or the configured folders; an absolute path only
  // when it lies in one of those; anything else not at all.
  if (std::strchr(path, '/') == nullptr) {
    return plat::LoadModuleBeside(reinterpret_cast<const void*>(&LoadHandlerLibrary), path);
  }
  if (!IsAllowedHandlerPath(path)) return nullptr;
  // Loads the resolved path, the same form whose folder was compared in the check above.
  char real[PATH_MAX];
  if (realpath(path, real) == nullptr) return nullptr;
  return plat::LoadModule(real);
}

// Loads the library just to look for the entry and frees it again, so each call costs a full load.
bool HandlerCanExport(const char* handler) {
  plat::ModuleHandle library = LoadHandlerLibrary(handler);
  if (library == nullptr) return false;
  const bool can = plat::FindExport(library, "Obj_StoreToFileA") != nullptr;
  plat::FreeModule(library);
  return can;
}

// Edits file in place. For "/tmp/maps.v2/report" the name starts at offset 13, so the '.' in the
// folder counts neither as an extension nor as the format.
std::string CompleteExportName(char* file, size_t size, const char* filter, int index) {
  if (file == nullptr || size == 0) return {};
  const char* slash = std::strrchr(file, '/');
  const size_t start = slash != nullptr ? static_cast<size_t>(slash + 1 - file) : 0;
  if (start < size) AddDefaultExtension(file + start, size - start, filter, index);
  const char* dot = std::strrchr(file + start, '.');
  return dot != nullptr ? std::string(dot + 1) : std::string();
}

// The file title becomes the object's name in the corpus, while the full path is what the handler
// reads.
TransferResult ImportPictureFile(HWND owner, HCRPCORPUS corpus, const char* handler,
                                 const char* file, std::string* error) {
  char title[kPathSize] = {};
  GetFileTitleA(file, title, sizeof title);
  return Transfer(owner, handler, kUiImporting, kUiImportPicture, kAnimationImport, file,
                  "Obj_LoadFromFileA", error, [&](void* procedure, ProgressWindowRecord* progress) {
                    auto load = reinterpret_cast<PFN_OBJ_LOADFROMFILEA>(procedure);
                    return load(reinterpret_cast<OBJ_HCORPUS>(corpus), title, nullptr, nullptr,
                                file, ProgressProc, reinterpret_cast<uintptr_t>(progress));
                  });
}

// Mirrors the import, but addresses the object by id and passes the format text on to the handler.
TransferResult ExportPictureFile(HWND owner, HCRPCORPUS corpus, const char* handler,
                                 const tagCRPID& id, const char* format, const char* file,
                                 std::string* error) {
  return Transfer(owner, handler, kUiExporting, kUiExportPicture, kAnimationExport, file,
                  "Obj_StoreToFileA", error, [&](void* procedure, ProgressWindowRecord* progress) {
                    auto store = reinterpret_cast<PFN_OBJ_STORETOFILEA>(procedure);
                    return store(reinterpret_cast<OBJ_HCORPUS>(corpus), &id, format, file,
                                 ProgressProc, reinterpret_cast<uintptr_t>(progress));
                  });
}

}  // namespace obj
