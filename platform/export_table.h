// The table of its entry points that each of our libraries (and each stand-in
// for an outside library) carries: names and ordinals, so that callers find an
// entry by name without regard to case or by its ordinal alone, which the
// system's symbol lookup cannot do. Read-only data of the module, exported
// under kExportTableSymbol; plat::FindExport and plat::FindOrdinal read it.
#pragma once

#include <cstdint>

namespace plat {

// The exported name of a module's table (version scripts must list it).
inline constexpr char kExportTableSymbol[] = "ArborModuleExports";

inline constexpr uint32_t kExportTableMagic = 0x31585041;  // "APX1"

struct ModuleExport {
  const char* name;  // as the library exports it
  uint16_t ordinal;  // 0: the entry has none
  void (*address)();
};

// An entry point as the table stores it, whatever its own type.
template <typename F>
inline auto ExportEntry(F* entry) {
  return reinterpret_cast<void (*)()>(entry);
}

struct ExportTable {
  uint32_t magic;  // kExportTableMagic
  uint32_t count;
  const ModuleExport* entries;
};

}  // namespace plat
