/*
 * Finds, loads and runs graphics filter libraries that turn picture files or memory blocks into
 * metafiles and metafiles back into files. A format extension leads through the registry to a
 * filter's file name, LoadGraphicsFilter searches the filter folders for it, and a BoundFilter
 * holds the library for the length of one import or export. Within that call the order is fixed:
 * bind, ask the kind, send the setup escapes, run the entry. StoreThroughExportFilter chains the
 * whole path: native temporary file, identification, import, export.
 */
#include "objhand/common/filterbridge.h"

#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>

#include "common/regname.h"
#include "objhand/common/identify.h"
#include "objhand/common/support.h"
#include "platform/registry.h"
#include "shared/message.h"

namespace obj {

// These records are handed to separately built filter libraries, so their sizes and field offsets
// are a binary contract. A field change that shifts the layout stops the build here instead of
// corrupting a filter's reads.
static_assert(sizeof(FilterFileSpec) == FILTERFILESPEC_SIZE);
static_assert(offsetof(FilterFileSpec, hMemory) == FILTERFILESPEC_MEMORY_OFFSET);
static_assert(offsetof(FilterFileSpec, szFileName) == FILTERFILESPEC_NAME_OFFSET);
static_assert(sizeof(FilterPictInfo) == FILTERPICTINFO_SIZE);
static_assert(offsetof(FilterPictInfo, left) == FILTERPICTINFO_BOX_OFFSET);
static_assert(offsetof(FilterPictInfo, inch) == FILTERPICTINFO_INCH_OFFSET);

namespace {

bool IsRegularFile(const char* path) {
  struct stat info;
  return stat(path, &info) == 0 && S_ISREG(info.st_mode);
}

// Adds a slash only when the directory lacks one, so "/opt/h" and "/opt/h/" give the same path. A
// length that reaches the end of the buffer is taken as cut off: with 4096 bytes, 4094 characters
// pass and 4095 fail.
bool JoinFilterPath(const char* directory, const char* name, char* out, size_t size) {
  const size_t length = std::strlen(directory);
  const char* separator = length && directory[length - 1] == '/' ? "" : "/";
  return FormatText(out, size, "%s%s%s/%s", {directory, separator, OBJ_FILTER_FOLDER, name}) + 1 <
         size;
}

// Shared lookup for both directions; kind is the registry level, "Import" or "Export". The buffer
// is emptied at the start, so a caller that ignores the result does not read stale text.
int16_t FilterPath(const char* kind, const char* extension, char* buffer, size_t size) {
  if (buffer && size) buffer[0] = 0;
  char key[kFilterPathSize];
  FormatText(key, sizeof key, "%s\\%s\\%s", {OBJ_FILTERS_KEY, kind, extension ? extension : ""});
  const CRegName name(key);
  plat::RegKey handle = nullptr;
  // An empty extension is refused explicitly, because the key would then end at the kind level,
  // which may well exist.
  if (!extension || !*extension || name.Failed() ||
      plat::RegOpenKey(name.Get(), &handle) != plat::kRegSuccess) {
    return SetErrorTextId(kUiNoFilterKey, {extension ? extension : ""});
  }
  // The length goes in as the buffer's capacity. A value that exists but is empty is treated below
  // like a missing one.
  int32_t length = static_cast<int32_t>(size);
  const int result = plat::RegQueryValue(handle, "Path", buffer, &length);
  plat::RegCloseKey(handle);
  if (result != plat::kRegSuccess || !buffer || !buffer[0]) {
    if (buffer && size) buffer[0] = 0;
    return SetErrorTextId(kUiNoFilterPath, {extension});
  }
  return 0;
}

// Strictly less leaves room for the terminating zero, so a 128-byte field takes 127 characters.
// The unbounded strcpy calls into szFileName rely on this test having passed; null fails it.
bool NameFits(const char* file) { return file && std::strlen(file) < FILTERFILESPEC_NAME_SIZE; }

int16_t NameTooLong(const char* file) {
  return SetErrorTextId(kUiFileNameTooLong, {file ? file : ""});
}

// A filter library bound for one call.
class BoundFilter {
 public:
  // The preferences block goes before the library that filled it. After a failed Bind the library
  // handle is null here.
  ~BoundFilter() {
    if (m_preferences) GlobalFree(m_preferences);
    plat::FreeModule(m_library);
  }
  // Loads and binds; 0 or 1 with the error text.
  int16_t Bind(const char* filter) {
    char path[4096];
    // The path is wanted for the error text alone: it names the first place searched, even if
    // later folders were tried too.
    m_library = LoadGraphicsFilter(filter, path, sizeof path);
    if (!m_library) {
      char system[256];
      // LoadGraphicsFilter leaves its reason in errno, so it is read before another call can
      // change it.
      SystemErrorText(errno ? errno : ENOENT, system, sizeof system);
      return SetErrorTextId(kUiFilterLoadFailed, {path, system});
    }
    // Ordinal 1 answers the filter's kind and ordinal 2 does the work. The second has a different
    // signature for import and export, so it stays untyped until the caller has checked Kind and
    // casts it.
    m_info = reinterpret_cast<PFN_FILTERINFO>(plat::FindOrdinal(m_library, 1));
    m_entry = plat::FindOrdinal(m_library, 2);
    m_escape = reinterpret_cast<PFN_ESCAPESETUP>(plat::FindExport(m_library, "EscapeSetup"));
    // The two ordinals are required, while EscapeSetup may be absent; Setup and Palette then do
    // nothing.
    if (!m_info || !m_entry) {
      plat::FreeModule(m_library);
      // Clearing the handle keeps the destructor from freeing the same library a second time.
      m_library = nullptr;
      return SetErrorTextId(kUiFilterEntryMissing, {filter});
    }
    return 0;
  }
  // The kind the filter answers, after which the setup escape is sent.
  int16_t Kind() {
    // The same call also fills m_preferences, which the escapes and the entry need, so it must
    // follow a successful Bind and precede them. Call it once per object: a second answer would
    // overwrite the handle that the destructor frees.
    const int16_t kind = m_info(2, "", &m_preferences, nullptr);
    return kind;
  }
  void Setup(PFN_FILTERPROGRESS progress) {
    if (!m_escape) return;
    int16_t zero = 0;
    m_escape(m_preferences, FILTER_ESCAPE_SETUP, 2, &zero, nullptr, 0);
    if (progress) {
      // The callback's own address travels in the data argument, unlike the setup escape above,
      // which passes a pointer to a value.
      m_escape(m_preferences, FILTER_ESCAPE_PROGRESS, 4, reinterpret_cast<void*>(progress), nullptr,
               0);
    }
  }
  // The picture's logical palette through the palette escape, after an
  // import; null when the filter has no escape or gives no palette.
  HPALETTE Palette() {
    if (!m_escape) return nullptr;
    // The filter writes a logical palette into this zeroed block and CreatePalette makes a new
    // object from it, so the block can be freed whether or not that worked. An escape answer of 0
    // means success.
    HGLOBAL block = GlobalAlloc(GMEM_MOVEABLE | GMEM_ZEROINIT, FILTER_PALETTE_SIZE);
    void* bytes = block ? GlobalLock(block) : nullptr;
    HPALETTE palette = nullptr;
    if (bytes && m_escape(m_preferences, FILTER_ESCAPE_PALETTE, 256, nullptr, bytes, 0) == 0) {
      palette = CreatePalette(bytes);
    }
    if (bytes) GlobalUnlock(block);
    if (block) GlobalFree(block);
    return palette;
  }
  void* Entry() const { return m_entry; }
  HGLOBAL Preferences() const { return m_preferences; }

 private:
  plat::ModuleHandle m_library = nullptr;
  PFN_FILTERINFO m_info = nullptr;
  void* m_entry = nullptr;
  PFN_ESCAPESETUP m_escape = nullptr;
  HGLOBAL m_preferences = nullptr;
};

// Common import for both sources: a non-null file selects the file, null selects the block. The
// palette is cleared first, so the early returns leave null in it. A filter of the wrong kind
// gives 0 with the picture untouched, so the caller must preset the picture and look at its
// metafile, not just at the result.
int16_t RunImport(HDC dc, const char* file, HGLOBAL block, const char* filter,
                  FilterPictInfo* picture, HPALETTE* palette, PFN_FILTERPROGRESS progress) {
  if (palette) *palette = nullptr;
  if (file && !NameFits(file)) return NameTooLong(file);
  BoundFilter bound;
  if (bound.Bind(filter)) return 1;
  if (bound.Kind() != OBJ_FILTER_KIND_IMPORT) return 0;  // not an import filter: no picture
  bound.Setup(progress);
  FilterFileSpec spec;
  std::memset(&spec, 0, sizeof spec);
  if (file) {
    std::strcpy(spec.szFileName, file);
  } else {
    spec.hMemory = block;
  }
  auto import = reinterpret_cast<PFN_FILTERIMPORT>(bound.Entry());
  if (import(dc, &spec, picture, bound.Preferences()) != 0) return SetErrorTextId(kUiImportFailed);
  // The palette belongs to the picture just imported, so it is asked for after the entry has run
  // and while the library is still loaded.
  if (palette) *palette = bound.Palette();
  return 0;
}

}  // namespace

plat::ModuleHandle LoadGraphicsFilter(const char* name, char* path, size_t pathSize) {
  char scratch[4096];
  if (!path || pathSize == 0) {
    path = scratch;
    pathSize = sizeof scratch;
  }
  path[0] = 0;
  // Only a bare file name may pass, since it is appended to a trusted folder path; a slash or a
  // dot name would lead out of it. The refused name is still copied to path for the caller's
  // message.
  if (!name || !*name || std::strchr(name, '/') || std::strcmp(name, "..") == 0 ||
      std::strcmp(name, ".") == 0) {
    FormatText(path, pathSize, "%s", {name ? name : ""});
    errno = EINVAL;
    return nullptr;
  }
  char directory[4096];
  bool first = true;
  // Holds the reason of the latest failed candidate, and stays ENOENT when there was no directory
  // to try.
  int error = ENOENT;
  auto tryDirectory = [&](const char* dir) -> plat::ModuleHandle {
    char candidate[4096];
    if (!JoinFilterPath(dir, name, candidate, sizeof candidate)) return nullptr;
    // The caller's path is written for the first candidate and then kept, also when a later
    // directory supplies the library.
    if (first) {
      FormatText(path, pathSize, "%s", {candidate});
      first = false;
    }
    if (!IsRegularFile(candidate)) {
      // A missing folder and a missing file both count as "not found"; other reasons, such as
      // denied access, are kept as they are.
      if (errno) error = errno == ENOENT || errno == ENOTDIR ? ENOENT : errno;
      return nullptr;
    }
    plat::ModuleHandle module = plat::LoadModule(candidate);
    if (!module) error = errno ? errno : ENOEXEC;
    return module;
  };
  if (HandlerDirectory(directory, sizeof directory)) {
    if (plat::ModuleHandle module = tryDirectory(directory)) return module;
  }
  // Entries are separated by colons, and those that are empty, relative or too long are skipped:
  // "mods::/opt/x" tries just "/opt/x".
  const char* list = std::getenv("ARBOR_MODULE_PATH");
  while (list && *list) {
    const char* end = std::strchr(list, ':');
    const size_t length = end ? static_cast<size_t>(end - list) : std::strlen(list);
    if (length > 0 && list[0] == '/' && length < sizeof directory) {
      std::memcpy(directory, list, length);
      directory[length] = 0;
      if (plat::ModuleHandle module = tryDirectory(directory)) return module;
    }
    list = end ? end + 1 : nullptr;
  }
  // Set last, because the calls made during the search can change errno.
  errno = error;
  return nullptr;
}

int16_t GetImportFilterPath(const char* extension, char* buffer, size_t size) {
  return FilterPath("Import", extension, buffer, size);
}

int16_t GetExportFilterPath(const char* extension, char* buffer, size_t size) {
  return FilterPath("Export", extension, buffer, size);
}

int16_t RunImportFilter(HDC dc, const char* file, const char* filter, FilterPictInfo* picture) {
  // A null name becomes an empty one, because RunImport would read null as a request to import
  // from memory.
  return RunImport(dc, file ? file : "", nullptr, filter, picture, nullptr, nullptr);
}

int16_t RunImportFilterMemory(HDC dc, HGLOBAL block, const char* filter, FilterPictInfo* picture,
                              HPALETTE* palette, PFN_FILTERPROGRESS progress) {
  return RunImport(dc, nullptr, block, filter, picture, palette, progress);
}

// The context is not used. The filter gets the caller's picture itself and may change it, which
// ExportThroughFilter allows for. A filter of another kind gives 0 and writes nothing.
int16_t RunExportFilter(HDC, const char* file, const char* filter, FilterPictInfo* picture,
                        PFN_FILTERPROGRESS progress) {
  if (!NameFits(file)) return NameTooLong(file);
  BoundFilter bound;
  if (bound.Bind(filter)) return 1;
  if (bound.Kind() != OBJ_FILTER_KIND_EXPORT) return 0;  // not an export filter: nothing written
  bound.Setup(progress);
  FilterFileSpec spec;
  std::memset(&spec, 0, sizeof spec);
  std::strcpy(spec.szFileName, file);
  auto exportEntry = reinterpret_cast<PFN_FILTEREXPORT>(bound.Entry());
  if (exportEntry(&spec, picture, bound.Preferences()) != 0) return SetErrorTextId(kUiExportFailed);
  return 0;
}

int16_t ExportThroughFilter(HDC dc, const char* extension, const char* importFilter,
                            const char* output, const char* input) {
  // Both names are checked before the import, so an unusable output name costs no conversion.
  if (!NameFits(input)) return NameTooLong(input);
  if (!NameFits(output)) return NameTooLong(output);
  FilterPictInfo picture;
  std::memset(&picture, 0, sizeof picture);
  int16_t result = RunImportFilter(dc, input, importFilter, &picture);
  // The metafile is ours whatever the export leaves in the block.
  const HMETAFILE metafile = picture.hmf;
  if (result == 0) {
    char exportFilter[kFilterPathSize];
    result = GetExportFilterPath(extension, exportFilter, sizeof exportFilter);
    if (result == 0) result = RunExportFilter(dc, output, exportFilter, &picture);
  }
  // With an empty output name the export hands back the file image in a
  // new block in the metafile's slot: nobody asked for it, so it goes.
  const auto answered = reinterpret_cast<HGLOBAL>(picture.hmf);
  // Freed only when the slot no longer holds the imported metafile; otherwise the same handle
  // would be released here and again by DeleteMetaFile.
  if (answered && picture.hmf != metafile) GlobalFree(answered);
  if (metafile) DeleteMetaFile(metafile);
  return result;
}

int16_t StoreThroughExportFilter(NativeStore store, void* context, const char* extension,
                                 const char* output) {
  if (!NameFits(output)) return NameTooLong(output);
  char directory[kFilterPathSize];
  const uint32_t length = GetTempPathA(sizeof directory, directory);
  // GetTempPathA answers 0 on failure and the needed size when the buffer is too small, so both
  // ends are tested.
  if (length == 0 || length >= sizeof directory) return SetErrorTextId(kUiNoTempDirectory);
  char temporary[kFilterPathSize];
  // With 0 as its number argument the call creates the file as well as naming it, so the paths
  // below all run on to the unlink.
  if (GetTempFileNameA(directory, "Obj", 0, temporary) == 0) return SetErrorTextId(kUiNoTempFile);
  // A missing store function counts as a failed store, and the store's own code is replaced by the
  // temporary-file error.
  int16_t result = store ? store(context, temporary) : 1;
  if (result != 0) {
    result = SetErrorTextId(kUiNoTempFile);
  } else {
    char importFilter[kFilterPathSize];
    result = FindImportFilterForFile(temporary, importFilter, sizeof importFilter);
    if (result == 0) {
      HDC screen = GetDC(nullptr);
      result = ExportThroughFilter(screen, extension, importFilter, output, temporary);
      ReleaseDC(nullptr, screen);
    }
  }
  unlink(temporary);
  return result;
}

int16_t FindImportFilterForFile(const char* file, char* buffer, size_t size) {
  char extension[4];
  if (!GetFormatExtension(IdentifyGraphicsFile(file), extension)) {
    return SetErrorTextId(kUiNotRecognised);
  }
  return GetImportFilterPath(extension, buffer, size);
}

int32_t IdentifyGraphicsBlock(HGLOBAL block) {
  const auto* data = static_cast<const uint8_t*>(GlobalLock(block));
  if (!data) return kNotIdentified;
  // The size is that of the block, so bytes behind the picture count as part of the data.
  const int32_t code = IdentifyGraphicsData(data, GlobalSize(block));
  GlobalUnlock(block);
  return code;
}

// The answer runs opposite to the other functions here: 1 is success and 0 is failure.
int16_t IdentifyGraphicsMemory(HGLOBAL block, char* extension) {
  if (!GetFormatExtension(IdentifyGraphicsBlock(block), extension)) {
    SetErrorTextId(kUiNotRecognised);
    return 0;
  }
  return 1;
}

}  // namespace obj
