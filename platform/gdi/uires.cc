// Resources of loaded libraries for the window system: finding and
// locking them, strings, bitmaps, icons and cursors, menus and
// accelerator tables from their compiled bytes, and the version block.
// The bytes come from the library's own table; every decoder here checks
// each size against the bytes there are.
#include <algorithm>
#include <cstdlib>
#include <cstring>

#include "platform/gdi/dib.h"
#include "platform/gdi/user.h"
#include "platform/module.h"
#include "platform/resource_table.h"
#include "platform/resources.h"

using namespace gdi;

namespace {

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
  if (IS_INTRESOURCE(name)) {
    *out = static_cast<uint32_t>(reinterpret_cast<uintptr_t>(name));
    return *out != 0;
  }
  if (name[0] != '#' || !name[1]) return false;
  char* end = nullptr;
  unsigned long n = strtoul(name + 1, &end, 10);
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
  ForEachObject([&](void* handle, Object* o) {
    if (o->kind != Kind::Resource) return;
    Resource* r = static_cast<Resource*>(o);
    if (r->instance == instance && r->type == kind && r->id == id) found = static_cast<HRSRC>(handle);
  });
  if (found) return found;
  auto r = std::make_unique<Resource>();
  r->instance = instance;
  r->type = kind;
  r->id = id;
  r->bytes = static_cast<const uint8_t*>(bytes);
  r->size = static_cast<uint32_t>(size);
  r->stock = true;
  return static_cast<HRSRC>(AddObject(std::move(r)));
}

HGLOBAL LoadResource(HINSTANCE, HRSRC resource) {
  LOCKED_UI;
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

BOOL FreeResource(HGLOBAL) { return 0; }

int LoadStringA(HINSTANCE instance, uint32_t id, char* buffer, int size) {
  if (!buffer || size <= 0) return 0;
  int32_t n = plat::LoadString(instance, id, buffer, static_cast<size_t>(size));
  return n < 0 ? 0 : n;
}

HBITMAP LoadBitmapA(HINSTANCE instance, const char* name) {
  LOCKED_UI;
  size_t size;
  const uint8_t* bytes = ResourceBytes(instance, plat::kResourceBitmap, name, &size);
  if (!bytes) return nullptr;
  DibInfo info;
  if (!ParseDib(bytes, size, DIB_RGB_COLORS, nullptr, &info)) return nullptr;
  auto bitmap = std::make_unique<Bitmap>();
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
    image = icon->image;
  }
  if (image.pixels.empty()) {
    // A system icon: a framed square with a mark.
    RECT r{x, y, x + 32, y + 32};
    FillRect(dc, &r, static_cast<HBRUSH>(GetStockObject(WHITE_BRUSH)));
    FrameRect(dc, &r, static_cast<HBRUSH>(GetStockObject(BLACK_BRUSH)));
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
  return Find<Icon>(icon, Kind::Icon) != nullptr;
}

BOOL DestroyCursor(HCURSOR cursor) {
  LOCKED_UI;
  return Find<Cursor>(cursor, Kind::Cursor) != nullptr;
}
