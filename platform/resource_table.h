// The form in which a module carries its resources: a table of strings and a
// table of raw data items, both sorted by number, generated at build time by
// arbor_rcgen and exported under kResourceTableSymbol. Read-only data of the
// module; plat::LoadString and plat::FindResourceData read it.
#pragma once

#include <cstdint>

namespace plat {

// The exported name of a module's table (version scripts must list it).
inline constexpr char kResourceTableSymbol[] = "ArborModuleResources";

inline constexpr uint32_t kResourceTableMagic = 0x31535241;  // "ARS1"
inline constexpr uint32_t kResourceTableVersion = 1;

struct ResourceString {
  uint32_t id;
  uint32_t length;   // characters, without the terminating zero
  const char* text;  // code page 1252, zero-terminated
};

struct ResourceData {
  uint32_t id;
  uint32_t size;  // bytes
  const unsigned char* bytes;
};

struct ResourceTable {
  uint32_t magic;    // kResourceTableMagic
  uint32_t version;  // kResourceTableVersion
  uint32_t stringCount;
  const ResourceString* strings;  // ascending ids
  uint32_t dataCount;
  const ResourceData* data;  // ascending ids
};

}  // namespace plat
