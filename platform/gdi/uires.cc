// Resources of loaded libraries for the window system: finding and
// locking them, strings, bitmaps, icons and cursors, menus and
// accelerator tables from their compiled bytes, and the version block.
// The bytes come from the library's own table; every decoder here checks
// each size against the bytes there are.
#include <algorithm>
#include <cstdlib>
#include <cstring>

#include "platform/gdi/dib.h"
#include "platform/gdi/uiformat.h"
#include "platform/gdi/user.h"
#include "platform/module.h"
#include "platform/resource_table.h"
#include "platform/resources.h"

using namespace gdi;

namespace {

// The record behind both an HRSRC and the HGLOBAL that LoadResource gives. It points at the bytes
// that were found and does not own them.
struct Resource : Object {
  Resource() : Object(Kind::Resource) {}
  HINSTANCE instance = nullptr;
  uint32_t type = 0, id = 0;
  const uint8_t* bytes = nullptr;
  uint32_t size = 0;
};

// A number from a resource name: MAKEINTRESOURCEA(n) or "#n".
bool NameNumber(const char* name, uint32_t* out) {
  if (!name) return false;
  // A pointer value that fits in 16 bits is itself the number and must not be read as text.
  if (IS_INTRESOURCE(name)) {
    *out = static_cast<uint32_t>(reinterpret_cast<uintptr_t>(name));
    return *out != 0;
  }
  if (name[0] != '#' || !name[1]) return false;
  char* end = nullptr;
  unsigned long n = strtoul(name + 1, &end, 10);
  // The whole rest must be a number from 1 to 65535: "#12" gives 12, while "#12x", "#0" and
  // "#65536" are refused. Names that are ordinary words are refused too, so resources are found by
  // number only.
  if (*end || n == 0 || n > 0xFFFF) return false;
  *out = static_cast<uint32_t>(n);
  return true;
}

}  // namespace

namespace gdi {

const uint8_t* ResourceBytes(HINSTANCE instance, uint32_t type, const char* name, size_t* size) {
  *size = 0;
  uint32_t id;
  if (!instance || !NameNumber(name, &id)) return nullptr;
  return static_cast<const uint8_t*>(plat::FindTypedResource(instance, type, id, size));
}

}  // namespace gdi

HRSRC FindResourceA(HINSTANCE instance, const char* name, const char* type) {
  LOCKED_UI;
  uint32_t id, kind;
  if (!instance || !NameNumber(name, &id) || !NameNumber(type, &kind)) return nullptr;
  size_t size = 0;
  const void* bytes = plat::FindTypedResource(instance, kind, id, &size);
  if (!bytes) return nullptr;
  // One handle per item: found again, the same handle.
  HRSRC found = nullptr;
  // Searches the live objects for a record with the same library, type and number, so repeated
  // calls do not add more of them.
  ForEachObject([&](void* handle, Object* o) {
    if (o->kind != Kind::Resource) return;
    Resource* r = static_cast<Resource*>(o);
    if (r->instance == instance && r->type == kind && r->id == id)
      found = static_cast<HRSRC>(handle);
  });
  if (found) return found;
  auto r = std::make_unique<Resource>();
  r->instance = instance;
  r->type = kind;
  r->id = id;
  r->bytes = static_cast<const uint8_t*>(bytes);
  r->size = static_cast<uint32_t>(size);
  // Marked like the icons below, as an object that stays; later calls hand out the same handle
  // again.
  r->stock = true;
  return static_cast<HRSRC>(AddObject(std::move(r)));
}

HGLOBAL LoadResource(HINSTANCE, HRSRC resource) {
  LOCKED_UI;
  // The same handle under another type, not a block of global memory, which is why LockResource
  // looks it up as a Resource.
  return Find<Resource>(resource, Kind::Resource) ? reinterpret_cast<HGLOBAL>(resource) : nullptr;
}

void* LockResource(HGLOBAL resource) {
  LOCKED_UI;
  Resource* r = Find<Resource>(resource, Kind::Resource);
  return r ? const_cast<uint8_t*>(r->bytes) : nullptr;
}

uint32_t SizeofResource(HINSTANCE, HRSRC resource) {
  LOCKED_UI;
  Resource* r = Find<Resource>(resource, Kind::Resource);
  return r ? r->size : 0;
}

// Nothing is released, since the handle is shared by everyone who found the item. Zero is this
// call's value for success.
BOOL FreeResource(HGLOBAL) { return 0; }

int LoadStringA(HINSTANCE instance, uint32_t id, char* buffer, int size) {
  if (!buffer || size <= 0) return 0;
  int32_t n = plat::LoadString(instance, id, buffer, static_cast<size_t>(size));
  // A negative result from the lookup becomes 0, which callers take as no string.
  return n < 0 ? 0 : n;
}

// Unlike icons, each call makes a new bitmap.
HBITMAP LoadBitmapA(HINSTANCE instance, const char* name) {
  LOCKED_UI;
  size_t size;
  const uint8_t* bytes = ResourceBytes(instance, plat::kResourceBitmap, name, &size);
  if (!bytes) return nullptr;
  DibInfo info;
  if (!ParseDib(bytes, size, DIB_RGB_COLORS, nullptr, &info)) return nullptr;
  auto bitmap = std::make_unique<Bitmap>();
  // The pixels start after the header and colour table, whose length InfoBytes gives. The
  // subtraction relies on ParseDib accepting only a header that fits in size.
  if (!DecodeDib(info, bytes + info.InfoBytes(), size - info.InfoBytes(), &bitmap->surface))
    return nullptr;
  bitmap->surface.bitsPixel = info.bitCount;
  return static_cast<HBITMAP>(AddObject(std::move(bitmap)));
}

HICON LoadIconA(HINSTANCE instance, const char* name) {
  LOCKED_UI;
  uint32_t id;
  if (!NameNumber(name, &id)) return nullptr;
  HICON found = nullptr;
  // An icon is shared by library and number, so loading it twice gives one handle. A null instance
  // stands for the system's icons and is matched in the same way.
  ForEachObject([&](void* handle, Object* o) {
    if (o->kind == Kind::Icon && static_cast<Icon*>(o)->instance == instance &&
        static_cast<Icon*>(o)->id == id)
      found = static_cast<HICON>(handle);
  });
  if (found) return found;
  auto icon = std::make_unique<Icon>();
  icon->instance = instance;
  icon->id = id;
  icon->stock = true;  // icons live as long as the process
  if (instance) {
    size_t size;
    const uint8_t* bytes = ResourceBytes(instance, plat::kResourceIcon, name, &size);
    if (!bytes) return nullptr;
    DibInfo info;
    // Bytes that do not parse still give an icon; its image is left untouched, and DrawIcon draws
    // its built-in mark for an image without pixels.
    if (ParseDib(bytes, size, DIB_RGB_COLORS, nullptr, &info))
      DecodeDib(info, bytes + info.InfoBytes(), size - info.InfoBytes(), &icon->image);
  }
  return static_cast<HICON>(AddObject(std::move(icon)));
}

BOOL DrawIcon(HDC dc, int x, int y, HICON handle) {
  Surface image;
  {
    LOCKED_UI;
    Icon* icon = Find<Icon>(handle, Kind::Icon);
    if (!icon) return 0;
    // The image is copied under the lock, and the drawing below works from the copy after the lock
    // is released.
    image = icon->image;
  }
  if (image.pixels.empty()) {
    // A system icon: a framed square with a mark.
    RECT r{x, y, x + 32, y + 32};
    FillRect(dc, &r, static_cast<HBRUSH>(GetStockObject(WHITE_BRUSH)));
    FrameRect(dc, &r, static_cast<HBRUSH>(GetStockObject(BLACK_BRUSH)));
    // The mark is 4 by 20 pixels in the middle of the 32 pixel square: 14 pixels remain on each
    // side, 6 above and 6 below.
    RECT mark{x + 14, y + 6, x + 18, y + 26};
    FillRect(dc, &mark, static_cast<HBRUSH>(GetStockObject(BLACK_BRUSH)));
    return 1;
  }
  for (int row = 0; row < image.height; ++row) {
    for (int col = 0; col < image.width; ++col) SetPixel(dc, x + col, y + row, image.At(col, row));
  }
  return 1;
}

BOOL DestroyIcon(HICON icon) {
  LOCKED_UI;
  // Icons are shared and stay, so this destroys nothing and only reports whether the handle is an
  // icon.
  return Find<Icon>(icon, Kind::Icon) != nullptr;
}

BOOL DestroyCursor(HCURSOR cursor) {
  LOCKED_UI;
  return Find<Cursor>(cursor, Kind::Cursor) != nullptr;
}

// ---- Menus, accelerators and the version block from resources ------------------------

namespace {

bool BuildMenu(HMENU menu, const std::vector<MenuTemplateItem>& items) {
  for (const MenuTemplateItem& item : items) {
    uint32_t flags = item.flags & ~MF_POPUP;
    if (item.flags & MF_POPUP) {
      HMENU sub = CreatePopupMenu();
      if (!BuildMenu(sub, item.items)) {
        // The submenu is not yet attached to its parent, so destroying the parent would not reach
        // it.
        DestroyMenu(sub);
        return false;
      }
      // For a popup the submenu's handle takes the place of the number, so the item's own id is
      // not used.
      if (!AppendMenuA(menu, flags | MF_POPUP, reinterpret_cast<uintptr_t>(sub), item.text.c_str()))
        return false;
    } else if (!AppendMenuA(menu, flags, item.id, item.text.c_str())) {
      return false;
    }
  }
  return true;
}

}  // namespace

namespace gdi {

HMENU MenuFromBytes(const uint8_t* bytes, size_t size) {
  std::vector<MenuTemplateItem> items;
  // The bytes are decoded completely before any menu is made, so damaged input leaves nothing to
  // undo.
  if (!ParseMenuTemplate(bytes, size, &items)) return nullptr;
  HMENU menu = CreateMenu();
  if (!BuildMenu(menu, items)) {
    DestroyMenu(menu);
    return nullptr;
  }
  return menu;
}

}  // namespace gdi

HMENU LoadMenuA(HINSTANCE instance, const char* name) {
  LOCKED_UI;
  size_t size;
  const uint8_t* bytes = ResourceBytes(instance, plat::kResourceMenu, name, &size);
  return bytes ? MenuFromBytes(bytes, size) : nullptr;
}

HACCEL LoadAcceleratorsA(HINSTANCE instance, const char* name) {
  LOCKED_UI;
  size_t size;
  const uint8_t* bytes = ResourceBytes(instance, plat::kResourceAccelerators, name, &size);
  std::vector<ACCEL> entries;
  // A table with no entries is treated like a missing one and gives null.
  if (!bytes || !ParseAccelerators(bytes, size, &entries) || entries.empty()) return nullptr;
  return CreateAcceleratorTableA(entries.data(), static_cast<int>(entries.size()));
}

namespace {

// The version block (item 1) of a library given by its file name.
bool VersionBytes(const char* file, std::vector<uint8_t>* out) {
  if (!file) return false;
  plat::ModuleHandle module = plat::LoadModule(file);
  if (!module) return false;
  size_t size = 0;
  const void* bytes = plat::FindTypedResource(module, plat::kResourceVersion, 1, &size);
  VersionBlock check;
  bool ok = bytes && ParseVersionBlock(static_cast<const uint8_t*>(bytes), size, &check);
  // The bytes belong to the loaded library, so they are copied out before FreeModule; the pointer
  // must not be used after it.
  if (ok)
    out->assign(static_cast<const uint8_t*>(bytes), static_cast<const uint8_t*>(bytes) + size);
  plat::FreeModule(module);
  return ok;
}

}  // namespace

// The block handed to callers: the item's size (32 bits), its bytes, then
// each value again with a terminating zero, where VerQueryValueA points.
bool VersionInfo(const char* file, std::vector<uint8_t>* out) {
  // For an item of 100 bytes with the values "1.0" and "Tool", the result is 4 + 100 + 4 + 5 = 113
  // bytes. The copies at the end exist because the item stores its texts with a length and no
  // final zero, while callers expect C strings.
  std::vector<uint8_t> bytes;
  VersionBlock v;
  if (!VersionBytes(file, &bytes) || !ParseVersionBlock(bytes.data(), bytes.size(), &v))
    return false;
  uint32_t length = static_cast<uint32_t>(bytes.size());
  out->assign(reinterpret_cast<uint8_t*>(&length), reinterpret_cast<uint8_t*>(&length) + 4);
  out->insert(out->end(), bytes.begin(), bytes.end());
  // VerQueryValueA finds a copy by adding up the lengths of those before it, so the order and the
  // single zero after each must stay the same in both places.
  for (const auto& value : v.values) {
    out->insert(out->end(), value.second.begin(), value.second.end());
    out->push_back(0);
  }
  return true;
}

uint32_t GetFileVersionInfoSizeA(const char* file, uint32_t* handle) {
  if (handle) *handle = 0;
  std::vector<uint8_t> info;
  // Builds the whole block just to measure it, so the size agrees with what GetFileVersionInfoA
  // copies.
  return VersionInfo(file, &info) ? static_cast<uint32_t>(info.size()) : 0;
}

BOOL GetFileVersionInfoA(const char* file, uint32_t, uint32_t size, void* data) {
  std::vector<uint8_t> info;
  // A buffer that is too small gets nothing, not a cut block.
  if (!data || !VersionInfo(file, &info) || size < info.size()) return 0;
  std::memcpy(data, info.data(), info.size());
  return 1;
}

BOOL VerQueryValueA(const void* block, const char* path, void** value, uint32_t* length) {
  if (!block || !path || !value) return 0;
  uint32_t size;
  // Copied byte by byte, as the caller's block need not be aligned for a 32-bit read. The stored
  // size is trusted as the length of the item, so the block must be a whole one as VersionInfo
  // lays it out.
  std::memcpy(&size, block, sizeof size);
  const uint8_t* bytes = static_cast<const uint8_t*>(block) + sizeof size;
  VersionBlock v;
  if (!ParseVersionBlock(bytes, size, &v)) return 0;
  std::string p = path;
  if (p == "\\") {
    // The fixed record is the block's first 52 bytes, in its own order.
    *value = const_cast<uint8_t*>(bytes);
    if (length) *length = sizeof(VS_FIXEDFILEINFO);
    return 1;
  }
  const std::string prefix = "\\StringFileInfo\\";
  if (p.compare(0, prefix.size(), prefix) != 0) return 0;
  // The part between the prefix and the next backslash, the language and code page, is skipped
  // without being compared. "\StringFileInfo\040904E4\FileVersion" looks up "FileVersion", and
  // upper and lower case must match.
  size_t slash = p.find('\\', prefix.size());
  if (slash == std::string::npos) return 0;
  std::string key = p.substr(slash + 1);
  const uint8_t* copy = bytes + size;
  // Walks the values and their copies in step. With "1.0" and then "Tool", the second copy starts
  // 4 bytes after the item, and its length is given as 5, the zero included. If a key occurs
  // twice, the first one wins. The pointer goes into the caller's block and lasts only as long as
  // that does.
  for (const auto& [k, text] : v.values) {
    if (k == key) {
      *value = const_cast<uint8_t*>(copy);
      if (length) *length = static_cast<uint32_t>(text.size() + 1);
      return 1;
    }
    copy += text.size() + 1;
  }
  return 0;
}
