// The form in which a module carries its resources: a table of strings, a
// table of raw data items and a table of typed items (dialog templates,
// menus, accelerators, bitmaps, cursors, icons, the version block), each
// sorted, generated at build time by arbor_rcgen and exported under
// kResourceTableSymbol. Read-only data of the module; plat::LoadString,
// plat::FindResourceData and plat::FindTypedResource read it. Version 1
// tables (no typed items) are still read.
#pragma once

#include <cstdint>

namespace plat {

// The exported name of a module's table (version scripts must list it).
inline constexpr char kResourceTableSymbol[] = "ArborModuleResources";

inline constexpr uint32_t kResourceTableMagic = 0x31535241;  // "ARS1"
inline constexpr uint32_t kResourceTableVersion = 2;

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

// Types of typed items, with the numbers the window system's RT_ names use.
enum ResourceType : uint32_t {
  kResourceCursor = 1,
  kResourceBitmap = 2,
  kResourceIcon = 3,
  kResourceMenu = 4,
  kResourceDialog = 5,
  kResourceAccelerators = 9,
  kResourceVersion = 16,
};

struct ResourceItem {
  uint32_t type;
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
  // From version 2 on:
  uint32_t itemCount;
  const ResourceItem* items;  // ascending (type, id)
};

}  // namespace plat
