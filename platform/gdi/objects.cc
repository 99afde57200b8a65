/*
 * Keeps the live objects of the display in one table that owns them, and turns opaque handles into
 * typed pointers and back. AddObject gives an object its serial and derives the handle from it;
 * lookups go through FindObject, and RemoveObject destroys the object, so a stale handle is simply
 * not found. Metafile contexts are also listed in a second set, which has to change in step with
 * the table. The stock objects and the screen surface are built on first use, and the lock depth
 * is counted per thread so that Unlocked can release and restore every hold.
 */
#include "platform/gdi/objects.h"

#include <cstdio>

#include "platform/gdi/dib.h"
#include "platform/gdi/metafile.h"

namespace gdi {

std::recursive_mutex& Lock() {
  static std::recursive_mutex lock;
  return lock;
}

int& LockDepth() {
  static thread_local int depth = 0;
  return depth;
}

Unlocked::Unlocked() : m_depth(LockDepth()) {
  // A recursive mutex is free for other threads only after as many unlocks as locks, so a depth of
  // 3 needs three. The depth then reads 0, and a Guard taken meanwhile counts up from there and
  // back to 0 before the destructor restores the saved value.
  for (int i = 0; i < m_depth; ++i) Lock().unlock();
  LockDepth() = 0;
}

Unlocked::~Unlocked() {
  for (int i = 0; i < m_depth; ++i) Lock().lock();
  LockDepth() = m_depth;
}

bool Surface::Resize(int w, int h, uint32_t fill) {
  // The product is taken in 64 bits so it can't wrap before the comparison. 65536 x 1024 is
  // exactly kMaxPixels and passes; one more row fails. A refused size leaves the old size and
  // pixels untouched.
  if (w <= 0 || h <= 0 || w > 65536 || h > 65536 ||
      static_cast<uint64_t>(w) * static_cast<uint64_t>(h) > kMaxPixels) {
    return false;
  }
  width = w;
  height = h;
  pixels.assign(static_cast<size_t>(w) * static_cast<size_t>(h), fill);
  return true;
}

uint32_t Palette::Nearest(COLORREF color) const {
  uint32_t best = 0;
  long best_d = -1;
  for (size_t i = 0; i < entries.size(); ++i) {
    long dr = long{entries[i].r} - GetRValue(color), dg = long{entries[i].g} - GetGValue(color),
         db = long{entries[i].b} - GetBValue(color);
    long d = dr * dr + dg * dg + db * db;
    // A best_d of -1 means nothing has been compared yet. The comparison is strict, so the lowest
    // index wins a tie; an empty palette answers 0, which callers can't tell from a real match.
    if (best_d < 0 || d < best_d) {
      best_d = d;
      best = static_cast<uint32_t>(i);
      if (d == 0) break;
    }
  }
  return best;
}

Dc::~Dc() = default;

namespace {

uint64_t g_next = 1;
// Handles look like pointers and are never reused within a process.
constexpr uintptr_t kHandleBase = 0x7A0000000000;

}  // namespace

std::unordered_map<uintptr_t, std::unique_ptr<Object>>& Table() {
  // Allocated once and not deleted, so the table stays usable while other static objects are
  // destroyed at exit.
  static auto* table = new std::unordered_map<uintptr_t, std::unique_ptr<Object>>();
  return *table;
}

namespace {
std::unordered_set<Dc*>& MetaContextSet() {
  static auto* set = new std::unordered_set<Dc*>();
  return *set;
}
}  // namespace

const std::unordered_set<Dc*>& MetaContexts() { return MetaContextSet(); }

void* AddObject(std::unique_ptr<Object> object) {
  object->number = g_next++;
  // HandleOf repeats this formula, so both must change together. Serial 3 gives 0x7A0000000030.
  uintptr_t handle = kHandleBase + object->number * 16;
  // Must come before the move below, which leaves object empty.
  if (object->kind == Kind::MetaDc) MetaContextSet().insert(static_cast<Dc*>(object.get()));
  Table()[handle] = std::move(object);
  return reinterpret_cast<void*>(handle);
}

Object* FindObject(const void* handle) {
  if (!handle) return nullptr;
  auto it = Table().find(reinterpret_cast<uintptr_t>(handle));
  return it == Table().end() ? nullptr : it->second.get();
}

Dc* FindDc(const void* handle) {
  Object* object = FindObject(handle);
  if (!object) return nullptr;
  // The cast is valid only for these three kinds, which are the ones built as Dc.
  switch (object->kind) {
    case Kind::Dc:
    case Kind::MemDc:
    case Kind::MetaDc:
      return static_cast<Dc*>(object);
    default:
      return nullptr;
  }
}

void RemoveObject(const void* handle) {
  auto it = Table().find(reinterpret_cast<uintptr_t>(handle));
  if (it == Table().end()) return;
  // Taken out of the set while the object still exists; after the erase below the set would hold a
  // dangling pointer.
  if (it->second->kind == Kind::MetaDc) MetaContextSet().erase(static_cast<Dc*>(it->second.get()));
  Table().erase(it);
}

void* HandleOf(const Object* object) {
  return object ? reinterpret_cast<void*>(kHandleBase + object->number * 16) : nullptr;
}

int LiveCount(Kind kind) {
  int n = 0;
  for (auto& [handle, object] : Table()) {
    if (object->kind == kind && !object->stock) ++n;
  }
  return n;
}

HGDIOBJ Stock(int index) {
  static HGDIOBJ stock[17] = {};
  if (index < 0 || index > 16 || index == 9) return nullptr;
  // Slot 0 is WHITE_BRUSH, so it doubles as the flag that the whole set has been built. The first
  // valid index creates all stock objects at once and uses up their serials.
  if (!stock[0]) {
    auto brush = [](COLORREF color, int style) {
      auto b = std::make_unique<Brush>();
      b->color = color;
      b->style = style;
      b->stock = true;
      return AddObject(std::move(b));
    };
    auto pen = [](COLORREF color, int style) {
      auto p = std::make_unique<Pen>();
      p->color = color;
      p->style = style;
      p->stock = true;
      return AddObject(std::move(p));
    };
    stock[WHITE_BRUSH] = brush(RGB(255, 255, 255), BS_SOLID);
    stock[LTGRAY_BRUSH] = brush(RGB(192, 192, 192), BS_SOLID);
    stock[GRAY_BRUSH] = brush(RGB(128, 128, 128), BS_SOLID);
    stock[DKGRAY_BRUSH] = brush(RGB(64, 64, 64), BS_SOLID);
    stock[BLACK_BRUSH] = brush(RGB(0, 0, 0), BS_SOLID);
    stock[NULL_BRUSH] = brush(0, BS_NULL);
    stock[WHITE_PEN] = pen(RGB(255, 255, 255), PS_SOLID);
    stock[BLACK_PEN] = pen(RGB(0, 0, 0), PS_SOLID);
    stock[NULL_PEN] = pen(0, PS_NULL);
    for (int i : {OEM_FIXED_FONT, ANSI_FIXED_FONT, ANSI_VAR_FONT, SYSTEM_FONT, DEVICE_DEFAULT_FONT,
                  SYSTEM_FIXED_FONT}) {
      auto f = std::make_unique<Font>();
      f->stock = true;
      stock[i] = AddObject(std::move(f));
    }
    auto palette = std::make_unique<Palette>();
    palette->entries = DefaultPaletteEntries();
    palette->stock = true;
    stock[DEFAULT_PALETTE] = AddObject(std::move(palette));
  }
  return stock[index];
}

Screen& TheScreen() {
  static Screen screen;
  // The size is read only while there are no pixels, so a later change of width or height has no
  // effect on an existing surface.
  if (screen.surface.pixels.empty())
    screen.surface.Resize(screen.width, screen.height, RGB(255, 255, 255));
  return screen;
}

Surface* SurfaceOf(Dc* dc) {
  if (!dc) return nullptr;
  switch (dc->kind) {
    case Kind::MemDc: {
      // The bitmap is looked up by handle on each call, so one that has been removed gives null
      // instead of a stale pointer.
      Bitmap* bitmap = Find<Bitmap>(dc->state.bitmap, Kind::Bitmap);
      return bitmap ? &bitmap->surface : nullptr;
    }
    case Kind::Dc: {
      if (dc->screen) return &TheScreen().surface;
      Window* window = Find<Window>(dc->window, Kind::Window);
      return window ? &window->surface : nullptr;
    }
    default:
      return nullptr;
  }
}

namespace {
bool g_logOn = false;
std::string& LogBuffer() {
  static std::string log;
  return log;
}
}  // namespace

bool LogOn() { return g_logOn; }
void SetLog(bool on) { g_logOn = on; }
std::string& TheLog() { return LogBuffer(); }

void Log(const std::string& line) {
  if (!g_logOn) return;
  LogBuffer() += line;
  LogBuffer() += '\n';
}

std::string Num(const void* handle) {
  Object* object = FindObject(handle);
  // A null or dead handle is logged as #0, which no object has because serials start at 1.
  return "#" + std::to_string(object ? object->number : 0);
}

}  // namespace gdi
