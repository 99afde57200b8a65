/*
 * Wraps the dynamic loader: it loads libraries, looks up their symbols and finds the file or
 * module behind an address. Failures leave a text in a buffer of the calling thread, and the load
 * functions set errno as well. Lookups by entry name or ordinal go through a table the module
 * itself may export, which is accepted only if the symbol lies in that very module and carries the
 * expected magic. Companion libraries are found by turning an address into its module, the module
 * into its path, and that path's folder into a full file name for LoadModule.
 */
#include "platform/module.h"

#include "platform/export_table.h"

#include <dlfcn.h>
#include <link.h>

#include <cerrno>
#include <cinttypes>
#include <cstdio>
#include <cstdlib>
#include <cstring>

namespace plat {
namespace {

// One buffer for each thread, so threads do not overwrite each other's text. Successful calls do
// not clear it, so it means something only after a failure.
thread_local char t_lastError[512];

void SetError(const char* text) {
  snprintf(t_lastError, sizeof t_lastError, "%s", text ? text : "unknown loader failure");
}

// The loader reports a missing file only in its text; match the system's
// wording for ENOENT so that callers get a usable errno.
int ErrnoFromLoaderText(const char* text) {
  if (text && strstr(text, strerror(ENOENT))) return ENOENT;
  return ENOEXEC;
}

// Copies all or nothing: a text of 10 characters needs a size of 11, and with 10 the buffer is
// emptied instead of cut. With size 0 nothing is written.
bool CopyOut(const char* text, char* buffer, size_t size) {
  const size_t length = strlen(text);
  if (length + 1 > size) {
    if (size > 0) buffer[0] = '\0';
    return false;
  }
  memcpy(buffer, text, length + 1);
  return true;
}

// The file mapped at address, from the kernel's list of this process's
// mappings: the one source of an absolute path for modules the loader knows
// only by a relative name (and for the program itself, which it knows by none).
bool MappedFileAt(uintptr_t address, char* buffer, size_t size) {
  FILE* maps = fopen("/proc/self/maps", "re");
  if (!maps) return false;
  bool found = false;
  // Room for a path of 4096 bytes plus the columns in front of it.
  char line[4096 + 256];
  while (fgets(line, sizeof line, maps)) {
    uintptr_t start = 0, end = 0;
    int pathAt = 0;
    // Only the two addresses count as conversions; the skipped columns and %n do not, so a full
    // match returns 2. The blank before %n also skips the padding ahead of the path.
    if (sscanf(line, "%" SCNxPTR "-%" SCNxPTR " %*s %*s %*s %*s %n", &start, &end, &pathAt) < 2)
      continue;
    // The end address is exclusive: it is the first byte after the mapping.
    if (address < start || address >= end) continue;
    char* path = line + pathAt;
    path[strcspn(path, "\n")] = '\0';
    // Mappings do not overlap, so the search ends here even when this one has no file path, as
    // with "[stack]".
    found = path[0] == '/' && CopyOut(path, buffer, size);
    break;
  }
  fclose(maps);
  // CopyOut may not have run, so the buffer is emptied here for every failure.
  if (!found && size > 0) buffer[0] = '\0';
  return found;
}

}  // namespace

ModuleHandle LoadModule(const char* path) {
  if (!path || !*path) {
    SetError("no library name given");
    errno = EINVAL;
    return nullptr;
  }
  const bool bareName = strchr(path, '/') == nullptr;
  // Drops any error left by an earlier loader call.
  dlerror();
  // RTLD_NOW makes unresolved functions fail here rather than at their first call; RTLD_LOCAL
  // keeps the library's symbols out of later lookups by other modules.
  void* handle = dlopen(path, RTLD_NOW | RTLD_LOCAL);
  if (!handle) {
    // Reading the loader's text also clears it, so it is fetched once and used for both the
    // message and errno.
    const char* text = dlerror();
    SetError(text);
    errno = ErrnoFromLoaderText(text);
    return nullptr;
  }
  if (bareName) {
    // A search path entry that is empty or relative resolves against the
    // current directory; a library found that way is not the one meant.
    link_map* map = nullptr;
    if (dlinfo(handle, RTLD_DI_LINKMAP, &map) != 0 || !map || !map->l_name ||
        map->l_name[0] != '/') {
      snprintf(t_lastError, sizeof t_lastError,
               "%s: found only through a relative entry of the library search path; not loaded",
               path);
      dlclose(handle);
      // Set after dlclose, which could change errno itself.
      errno = ENOENT;
      return nullptr;
    }
  }
  return handle;
}

void FreeModule(ModuleHandle module) {
  if (module) dlclose(module);
}

void* FindSymbol(ModuleHandle module, const char* name) {
  if (!module || !name) {
    SetError("no module or no symbol name given");
    return nullptr;
  }
  dlerror();
  void* address = dlsym(module, name);
  // A symbol whose value is null leaves no loader text; SetError then stores its general wording.
  if (!address) SetError(dlerror());
  return address;
}

bool ModulePath(ModuleHandle module, char* buffer, size_t size) {
  if (!buffer) return false;
  link_map* map = nullptr;
  if (!module || dlinfo(module, RTLD_DI_LINKMAP, &map) != 0 || !map) {
    if (size > 0) buffer[0] = '\0';
    return false;
  }
  if (map->l_name && map->l_name[0] == '/') return CopyOut(map->l_name, buffer, size);
  // The loader's name is relative or empty here. The module's dynamic section lies inside its
  // mapped image, so its address leads to the file's line in the mappings.
  return MappedFileAt(reinterpret_cast<uintptr_t>(map->l_ld), buffer, size);
}

// dladdr1 yields the link map of the object around address, and reopening by its recorded name
// yields the handle. An address in no module, such as one on the stack, gives null.
ModuleHandle ModuleOfAddress(const void* address) {
  Dl_info info;
  link_map* map = nullptr;
  if (!address || !dladdr1(address, &info, reinterpret_cast<void**>(&map), RTLD_DL_LINKMAP) ||
      !map)
    return nullptr;
  // Reopening without loading yields the loader's handle for the module; the
  // reference it adds is dropped at once, the module stays loaded as before.
  const bool isProgram = !map->l_name || !map->l_name[0];
  void* handle = isProgram ? dlopen(nullptr, RTLD_LAZY) : dlopen(map->l_name, RTLD_LAZY | RTLD_NOLOAD);
  if (handle) dlclose(handle);
  return handle;
}

namespace {

// The module's own table, never one of a library it depends on.
const ExportTable* TableOf(ModuleHandle module) {
  const auto* table = static_cast<const ExportTable*>(FindOwnSymbol(module, kExportTableSymbol));
  // The magic guards against a symbol that has the table's name but is something else.
  return table && table->magic == kExportTableMagic ? table : nullptr;
}

// Folds only a to z, whatever the locale. The zero takes part in the comparison, so a name that is
// merely the beginning of the other differs at its end.
bool SameNameFolded(const char* a, const char* b) {
  for (;; ++a, ++b) {
    char x = *a, y = *b;
    if (x >= 'a' && x <= 'z') x = static_cast<char>(x - 'a' + 'A');
    if (y >= 'a' && y <= 'z') y = static_cast<char>(y - 'a' + 'A');
    if (x != y) return false;
    if (!x) return true;
  }
}

void* AsData(void (*entry)()) { return reinterpret_cast<void*>(entry); }

}  // namespace

void* FindOwnSymbol(ModuleHandle module, const char* name) {
  if (!module || !name) return nullptr;
  dlerror();
  void* symbol = dlsym(module, name);
  // Discards the loader's text: a miss here is an ordinary answer and leaves LastModuleError as it
  // was.
  dlerror();
  if (!symbol) return nullptr;
  link_map* own = nullptr;
  link_map* holder = nullptr;
  Dl_info info;
  // Each loaded object has one link map, so comparing the pointers tells whether the symbol came
  // from this module or from a dependency.
  if (dlinfo(module, RTLD_DI_LINKMAP, &own) != 0 ||
      !dladdr1(symbol, &info, reinterpret_cast<void**>(&holder), RTLD_DL_LINKMAP) || holder != own)
    return nullptr;
  return symbol;
}

void* FindExport(ModuleHandle module, const char* name) {
  if (!module || !name) {
    SetError("no module or no entry name given");
    return nullptr;
  }
  const ExportTable* table = TableOf(module);
  if (!table) return FindSymbol(module, name);
  // Once a table exists it alone decides: a name absent from it is not tried with dlsym. The first
  // match wins.
  for (uint32_t i = 0; i < table->count; ++i) {
    const ModuleExport& entry = table->entries[i];
    if (entry.name && SameNameFolded(entry.name, name)) return AsData(entry.address);
  }
  // The name is cut at 400 characters so that the whole message fits the buffer.
  snprintf(t_lastError, sizeof t_lastError, "the module has no entry named %.400s", name);
  return nullptr;
}

void* FindOrdinal(ModuleHandle module, uint16_t ordinal) {
  // Ordinal 0 skips the search, so an entry whose ordinal field is 0 cannot be returned.
  const ExportTable* table = ordinal ? TableOf(module) : nullptr;
  if (table) {
    for (uint32_t i = 0; i < table->count; ++i)
      if (table->entries[i].ordinal == ordinal) return AsData(table->entries[i].address);
  }
  snprintf(t_lastError, sizeof t_lastError, "the module has no entry with ordinal %u",
           static_cast<unsigned>(ordinal));
  return nullptr;
}

ModuleHandle LoadModuleBeside(const void* loaderAddress, const char* name) {
  if (!name || !*name) {
    SetError("no library name given");
    errno = EINVAL;
    return nullptr;
  }
  if (strchr(name, '/')) {
    if (name[0] == '/') return LoadModule(name);
    SetError("a relative library path is not loaded");
    errno = EINVAL;
    return nullptr;
  }
  char path[4096];
  // Beside the loading module.
  if (ModuleHandle loader = ModuleOfAddress(loaderAddress); loader && ModulePath(loader, path, sizeof path)) {
    char* slash = strrchr(path, '/');
    // The folder with its slash plus the name must stay below the buffer size, leaving a byte for
    // the zero. For "/opt/x/a.so" the kept part is 7 bytes.
    if (slash && static_cast<size_t>(slash + 1 - path) + strlen(name) < sizeof path) {
      strcpy(slash + 1, name);
      if (ModuleHandle module = LoadModule(path)) return module;
    }
  }
  // Then the configured absolute directories.
  const char* list = getenv("ARBOR_MODULE_PATH");
  // Walks the list entry by entry. In ".:bin::/opt/lib" the first two are relative and the third
  // is empty, so only "/opt/lib" is tried.
  while (list && *list) {
    const char* end = strchr(list, ':');
    const size_t length = end ? static_cast<size_t>(end - list) : strlen(list);
    if (length > 0 && list[0] == '/' && length + 1 + strlen(name) < sizeof path) {
      memcpy(path, list, length);
      path[length] = '/';
      strcpy(path + length + 1, name);
      if (ModuleHandle module = LoadModule(path)) return module;
    }
    list = end ? end + 1 : nullptr;
  }
  // Replaces the text and errno that the failed attempts above left behind.
  snprintf(t_lastError, sizeof t_lastError,
           "%.400s: not found beside the loading library nor in a configured directory", name);
  errno = ENOENT;
  return nullptr;
}

// The pointer stays the same within a thread, and the next failure there overwrites the text; copy
// it to keep it.
const char* LastModuleError() { return t_lastError; }

}  // namespace plat
