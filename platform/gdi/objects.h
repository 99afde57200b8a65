// The objects of the headless display and the one table of live handles
// through which every entry point reaches them. Everything here is guarded
// by the display lock (Lock()); the entry points take it, the code below them
// assumes it is held.
#pragma once

#include <cstdint>
#include <deque>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <unordered_map>
#include <unordered_set>
#include <vector>

#include "arborgdi.h"
#include "platform/gdi/metafile.h"
#include "platform/gdi/region.h"

namespace gdi {

std::recursive_mutex& Lock();
// How many times the calling thread holds the lock (Guard counts it), so
// that the window system can let go of it entirely while a window
// procedure runs (Unlocked).
int& LockDepth();
class Guard {
 public:
  explicit Guard(std::recursive_mutex& lock) : m_lock(lock) {
    m_lock.lock();
    ++LockDepth();
  }
  ~Guard() {
    --LockDepth();
    m_lock.unlock();
  }
  Guard(const Guard&) = delete;
  Guard& operator=(const Guard&) = delete;

 private:
  std::recursive_mutex& m_lock;
};
// Releases every hold of the calling thread for its lifetime and takes
// them again at the end.
class Unlocked {
 public:
  Unlocked();
  ~Unlocked();
  Unlocked(const Unlocked&) = delete;
  Unlocked& operator=(const Unlocked&) = delete;

 private:
  int m_depth;
};

enum class Kind : uint8_t {
  Pen = OBJ_PEN,
  Brush = OBJ_BRUSH,
  Dc = OBJ_DC,
  MetaDc = OBJ_METADC,
  Palette = OBJ_PAL,
  Font = OBJ_FONT,
  Bitmap = OBJ_BITMAP,
  Region = OBJ_REGION,
  Metafile = OBJ_METAFILE,
  MemDc = OBJ_MEMDC,
  Window = 11,
  Global = 12,
  Cursor = 13,
  Menu = 14,
  Accel = 15,
  DeferBatch = 16,
  Icon = 17,
  Resource = 18,
};

struct Object {
  explicit Object(Kind k) : kind(k) {}
  virtual ~Object() = default;
  Kind kind;
  uint64_t number = 0;  // the handle's serial, as the call log names it
  bool stock = false;
  int selected = 0;  // contexts that have it selected now
};

// Colours are kept as COLORREF values: 0x00BBGGRR.
struct Surface {
  int width = 0, height = 0;
  bool mono = false;   // pixels only black or white
  int bitsPixel = 24;  // what the bitmap reports
  std::vector<uint32_t> pixels;
  uint32_t& At(int x, int y) { return pixels[static_cast<size_t>(y) * width + x]; }
  uint32_t At(int x, int y) const { return pixels[static_cast<size_t>(y) * width + x]; }
  bool Resize(int w, int h, uint32_t fill);
};
// Surfaces are at most this many pixels (and 1 << 16 on a side).
constexpr size_t kMaxPixels = size_t{1} << 26;

struct Pen : Object {
  Pen() : Object(Kind::Pen) {}
  int style = PS_SOLID;
  int width = 0;
  COLORREF color = 0;
};

struct Brush : Object {
  Brush() : Object(Kind::Brush) {}
  int style = BS_SOLID;
  COLORREF color = 0;
  int hatch = 0;
  Surface pattern;  // BS_PATTERN / BS_DIBPATTERN
};

struct Font : Object {
  Font() : Object(Kind::Font) {}
  int height = ARBORGDI_FONT_HEIGHT;
};

struct PaletteEntry {
  uint8_t r, g, b, flags;
};
struct Palette : Object {
  Palette() : Object(Kind::Palette) {}
  std::vector<PaletteEntry> entries;
  bool realized = false;
  uint32_t Nearest(COLORREF color) const;
};

struct Bitmap : Object {
  Bitmap() : Object(Kind::Bitmap) {}
  Surface surface;
};

struct Region : Object {
  Region() : Object(Kind::Region) {}
  PixelSet set;
};

struct Metafile : Object {
  Metafile() : Object(Kind::Metafile) {}
  std::vector<uint8_t> bytes;  // the header and the records
};

struct Cursor : Object {
  Cursor() : Object(Kind::Cursor) {}
  HINSTANCE instance = nullptr;
  uint32_t id = 0;
};

struct WindowClass {
  WNDCLASSA info{};
  std::string name;
  std::string menu;
  bool system = false;  // one of the built-in classes
};

struct ControlState;  // the built-in controls' own data (controls.cc)

struct Window : Object {
  Window();
  ~Window() override;
  std::string className;
  std::string title;
  WNDPROC proc = nullptr;
  uint32_t style = 0, exStyle = 0;
  // The window rectangle: relative to the parent's client area for a
  // child, to the screen for a top-level window.
  int x = 0, y = 0, width = 0, height = 0;
  HWND parent = nullptr;  // a child's parent
  HWND owner = nullptr;   // a top-level window's owner
  std::vector<HWND> children;  // Z order, topmost first
  intptr_t id = 0;             // a child's control id
  HINSTANCE instance = nullptr;
  uint32_t thread = 0;  // the thread whose queue it belongs to
  std::vector<uint8_t> extra;  // the extra window bytes
  intptr_t userData = 0;
  Surface surface;  // the client area's pixels
  PixelSet update;  // client coordinates
  bool erase = false;
  bool ncActive = false;  // the caption drawn active (WM_NCACTIVATE)
  bool created = false, destroying = false;
  HMENU menu = nullptr, systemMenu = nullptr;
  HFONT font = nullptr;
  uint32_t dialogTemplate = 0;  // a dialog's template id
  bool dialogEnded = false;
  bool dialogDisabledOwner = false;  // a modal dialog's, enabled again at its end
  intptr_t dialogResult = 0;
  std::unique_ptr<ControlState> control;
  // The frame insets: the client area lies that far inside the window.
  int insetLeft = 0, insetTop = 0, insetRight = 0, insetBottom = 0;
};

struct Global : Object {
  Global() : Object(Kind::Global) {}
  std::unique_ptr<uint8_t[]> data;
  size_t size = 0;
  uint32_t flags = 0;
  int locks = 0;
};

// Everything SaveDC keeps.
struct DcState {
  HGDIOBJ pen = nullptr, brush = nullptr, font = nullptr, palette = nullptr, bitmap = nullptr;
  COLORREF bkColor = RGB(255, 255, 255);
  COLORREF textColor = RGB(0, 0, 0);
  int bkMode = OPAQUE;
  int rop2 = R2_COPYPEN;
  int polyFill = ALTERNATE;
  int stretchMode = BLACKONWHITE;
  uint32_t textAlign = 0;
  int mapMode = MM_TEXT;
  int wox = 0, woy = 0, wex = 1, wey = 1;
  int vox = 0, voy = 0, vex = 1, vey = 1;
  int curX = 0, curY = 0;
  std::optional<PixelSet> clip;  // device coordinates
};

struct Dc : Object {
  explicit Dc(Kind k) : Object(k) {}
  ~Dc() override;
  HWND window = nullptr;  // window or screen context: the window (null: screen)
  bool screen = false;
  DcState state;
  std::vector<DcState> saved;
  int dpiX = 96, dpiY = 96;
  bool paletteDevice = false;
  std::unique_ptr<MetaRecorder> recorder;  // metafile contexts
  std::string file;                        // a metafile context's file, or empty
};

// ---- The handle table ---------------------------------------------------

// Adds an object and answers its handle.
void* AddObject(std::unique_ptr<Object> object);
// The live object of a handle, or null; with a kind, only an object of it.
Object* FindObject(const void* handle);
template <typename T>
T* Find(const void* handle, Kind kind) {
  Object* object = FindObject(handle);
  return object && object->kind == kind ? static_cast<T*>(object) : nullptr;
}
Dc* FindDc(const void* handle);  // any kind of context
// Removes and destroys the object.
void RemoveObject(const void* handle);
void* HandleOf(const Object* object);
int LiveCount(Kind kind);
// Calls fn for every live context.
template <typename Fn>
void ForEachObject(Fn fn);
std::unordered_map<uintptr_t, std::unique_ptr<Object>>& Table();
// The live metafile contexts (a deleted object's records go to each).
const std::unordered_set<Dc*>& MetaContexts();
template <typename Fn>
void ForEachObject(Fn fn) {
  for (auto& [handle, object] : Table()) fn(reinterpret_cast<void*>(handle), object.get());
}

HGDIOBJ Stock(int index);

// ---- Screen settings and the call log ----------------------------------

struct Screen {
  int dpiX = 96, dpiY = 96;
  bool palette = false;
  int width = 1024, height = 768;
  Surface surface;
};
Screen& TheScreen();
// The surface a context draws on (null for a metafile context).
Surface* SurfaceOf(Dc* dc);

bool LogOn();
void SetLog(bool on);
std::string& TheLog();
void Log(const std::string& line);
std::string Num(const void* handle);

}  // namespace gdi
