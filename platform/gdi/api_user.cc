// The entry points around the device: movable memory blocks, the clipboard,
// window classes and windows, cursors, system metrics and colours, the
// scripted message box, temporary file names, the version, and the controls
// and views that tests and hosts use (screen settings, the call log, PNG
// dumps).
#include <fcntl.h>
#include <png.h>
#include <strings.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <deque>
#include <map>

#include "platform/gdi/user.h"

using namespace gdi;

namespace {

// Takes the library lock for the rest of the scope. Functions here call each other while holding
// it (EmptyClipboard reaches GlobalLock through FreeClipboardData), so the lock has to admit the
// same thread again.
#define LOCKED Guard guard(Lock())

// State that belongs to no single handle. It is reached through U(), with the lock held, and
// ArborGdiReset puts all of it except tempCounter back to its defaults.
struct UserState {
  int metrics[SM_ARBOR_COUNT] = {};
  // Marks which entries of metrics are overrides. A separate flag is needed because 0 is a legal
  // override value; colorSet does the same for black.
  bool metricSet[SM_ARBOR_COUNT] = {};
  COLORREF colors[COLOR_ARBOR_COUNT] = {};
  bool colorSet[COLOR_ARBOR_COUNT] = {};
  bool workAreaSet = false;
  RECT workArea{};
  uint32_t major = 4, minor = 0, build = 950;
  bool nt = false;
  HCURSOR cursor = nullptr;
  int cursorCount = 0;
  // Answers queued by ArborMessageBoxScript, used up front to back before MessageBoxA turns to the
  // script.
  std::deque<int> answers;
  struct Box {
    std::string text, caption;
    uint32_t type;
  };
  std::vector<Box> boxes;
  int unexpected = 0;
  // The clipboard.
  bool open = false;
  // At most one handle per format. The clipboard owns these handles and frees them on replacement,
  // EmptyClipboard and ArborGdiReset.
  std::map<uint32_t, HANDLE> clipboard;
  uint32_t tempCounter = 0;
};

UserState& U() {
  static UserState state;
  return state;
}

// Releases a handle in the way its format requires. SetClipboardData has already matched the
// handle's kind to the format, so the format alone picks the branch.
void FreeClipboardData(uint32_t format, HANDLE data) {
  switch (format) {
    case CF_BITMAP:
    case CF_PALETTE:
      DeleteObject(data);
      break;
    case CF_METAFILEPICT: {
      HGLOBAL block = static_cast<HGLOBAL>(data);
      if (void* p = GlobalLock(block)) {
        // SetClipboardData checked the size too, but GlobalReAlloc can shrink a block afterwards,
        // so it is tested again before the fields are read.
        if (GlobalSize(block) >= METAFILEPICT_SIZE) {
          HMETAFILE metafile = nullptr;
          ArborGetMetafilePict(p, nullptr, nullptr, nullptr, &metafile);
          // The metafile's handle is stored inside the block, so it must be read out and deleted
          // before the block is freed.
          DeleteMetaFile(metafile);
        }
        GlobalUnlock(block);
      }
      GlobalFree(block);
      break;
    }
    default:
      GlobalFree(static_cast<HGLOBAL>(data));
      break;
  }
}

}  // namespace

// The entry points keep the C linkage their declarations in arborgdi.h give.

// ---- Global memory -------------------------------------------------------------

HGLOBAL GlobalAlloc(uint32_t flags, size_t size) {
  LOCKED;
  auto block = std::make_unique<Global>();
  // A zero-byte block still gets one byte of storage, so GlobalLock has a real address to return,
  // while the recorded size stays 0.
  block->data.reset(new (std::nothrow) uint8_t[size ? size : 1]);
  if (!block->data) return nullptr;
  if (flags & GMEM_ZEROINIT) std::memset(block->data.get(), 0, size ? size : 1);
  block->size = size;
  block->flags = flags;
  return static_cast<HGLOBAL>(AddObject(std::move(block)));
}

// The handle stays the same whatever happens to the storage. On failure the result is null and the
// old block is untouched, still owned by the caller.
HGLOBAL GlobalReAlloc(HGLOBAL handle, size_t size, uint32_t flags) {
  LOCKED;
  Global* g = Find<Global>(handle, Kind::Global);
  if (!g) return nullptr;
  // Shrinking only lowers the recorded size, so the address holds even for a locked block. The
  // cut-off bytes are lost to the caller: after 100 to 40, growing to 60 copies just 40 bytes.
  if (size <= g->size) {
    g->size = size;
    return handle;
  }
  // A locked block's address is in use: it moves only when the caller asks
  // for that with GMEM_MOVEABLE, else the call fails and the block stays.
  if (g->locks > 0 && !(flags & GMEM_MOVEABLE)) return nullptr;
  std::unique_ptr<uint8_t[]> data(new (std::nothrow) uint8_t[size]);
  if (!data) return nullptr;
  std::memcpy(data.get(), g->data.get(), g->size);
  // Only the added tail is cleared; the bytes copied from the old block are kept.
  if (flags & GMEM_ZEROINIT) std::memset(data.get() + g->size, 0, size - g->size);
  g->data = std::move(data);
  g->size = size;
  return handle;
}

// Success is reported as null and failure by handing the handle back. The lock count is not
// consulted, so pointers from GlobalLock die with the block.
HGLOBAL GlobalFree(HGLOBAL handle) {
  LOCKED;
  if (!Find<Global>(handle, Kind::Global)) return handle;
  RemoveObject(handle);
  return nullptr;
}

void* GlobalLock(HGLOBAL handle) {
  LOCKED;
  Global* g = Find<Global>(handle, Kind::Global);
  if (!g) return nullptr;
  // The count stops at 255 so that it fits the low byte GlobalFlags reports.
  if (g->locks < 0xFF) ++g->locks;
  return g->data.get();
}

BOOL GlobalUnlock(HGLOBAL handle) {
  LOCKED;
  Global* g = Find<Global>(handle, Kind::Global);
  if (!g || g->locks == 0) return 0;
  // Nonzero means the block is still locked. After two locks the first unlock returns 1 and the
  // second 0; 0 also comes back for an unknown or unlocked handle.
  return --g->locks > 0;
}

size_t GlobalSize(HGLOBAL handle) {
  LOCKED;
  Global* g = Find<Global>(handle, Kind::Global);
  return g ? g->size : 0;
}

uint32_t GlobalFlags(HGLOBAL handle) {
  LOCKED;
  Global* g = Find<Global>(handle, Kind::Global);
  if (!g) return GMEM_INVALID_HANDLE;
  // Lock count in the low byte, plus the share flag as given to GlobalAlloc; other allocation
  // flags are not reported.
  return static_cast<uint32_t>(g->locks) | (g->flags & GMEM_DDESHARE);
}

// ---- Clipboard ---------------------------------------------------------------------

BOOL OpenClipboard(HWND) {
  LOCKED;
  // One opening at a time: a second call fails until CloseClipboard, whichever window asks.
  if (U().open) return 0;
  U().open = true;
  return 1;
}

BOOL CloseClipboard(void) {
  LOCKED;
  if (!U().open) return 0;
  U().open = false;
  return 1;
}

BOOL EmptyClipboard(void) {
  LOCKED;
  if (!U().open) return 0;
  for (auto& [format, data] : U().clipboard) FreeClipboardData(format, data);
  U().clipboard.clear();
  return 1;
}

// Needs an open clipboard and a live handle of the kind the format calls for. On success the
// clipboard takes ownership and the caller must not free the handle; on null the caller still owns
// it.
HANDLE SetClipboardData(uint32_t format, HANDLE data) {
  LOCKED;
  if (!U().open || !data) return nullptr;
  Object* o = FindObject(data);
  if (!o) return nullptr;
  switch (format) {
    case CF_BITMAP:
      if (o->kind != Kind::Bitmap) return nullptr;
      break;
    case CF_PALETTE:
      if (o->kind != Kind::Palette) return nullptr;
      break;
    case CF_METAFILEPICT: {
      Global* g = o->kind == Kind::Global ? static_cast<Global*>(o) : nullptr;
      // The size is checked first because the next call reads the fields straight from the block's
      // bytes.
      if (!g || g->size < METAFILEPICT_SIZE) return nullptr;
      HMETAFILE metafile = nullptr;
      ArborGetMetafilePict(g->data.get(), nullptr, nullptr, nullptr, &metafile);
      // The metafile inside must be alive as well, since FreeClipboardData will later delete it
      // along with the block.
      if (!Find<Metafile>(metafile, Kind::Metafile)) return nullptr;
      break;
    }
    default:
      if (o->kind != Kind::Global) return nullptr;
      break;
  }
  auto it = U().clipboard.find(format);
  // Setting the same handle again must not free it, or the map would be left holding a dead
  // handle.
  if (it != U().clipboard.end() && it->second != data) FreeClipboardData(format, it->second);
  U().clipboard[format] = data;
  Log("SetClipboardData #0 " + std::to_string(format) + ", " + Num(data));
  return data;
}

// The handle returned remains the clipboard's property and is valid only until that format is
// replaced or emptied. Unlike the two queries below, this needs the clipboard open.
HANDLE GetClipboardData(uint32_t format) {
  LOCKED;
  if (!U().open) return nullptr;
  auto it = U().clipboard.find(format);
  return it == U().clipboard.end() ? nullptr : it->second;
}

BOOL IsClipboardFormatAvailable(uint32_t format) {
  LOCKED;
  return U().clipboard.count(format) != 0;
}

int CountClipboardFormats(void) {
  LOCKED;
  return static_cast<int>(U().clipboard.size());
}

// ---- Cursors --------------------------------------------------------------------------

HCURSOR LoadCursorA(HINSTANCE instance, const char* name) {
  LOCKED;
  // The pointer value itself is the resource number, so name is never dereferenced.
  uintptr_t id = reinterpret_cast<uintptr_t>(name);
  if (id == 0 || id > 0xFFFF) return nullptr;  // cursors are known by number only
  HCURSOR found = nullptr;
  // An earlier load with the same instance and number is reused, so repeated loads give one handle
  // and add no objects.
  ForEachObject([&](void* handle, Object* o) {
    if (o->kind == Kind::Cursor && static_cast<Cursor*>(o)->instance == instance &&
        static_cast<Cursor*>(o)->id == id) {
      found = static_cast<HCURSOR>(handle);
    }
  });
  if (found) return found;
  auto cursor = std::make_unique<Cursor>();
  cursor->instance = instance;
  cursor->id = static_cast<uint32_t>(id);
  cursor->stock = true;  // cursors live as long as the process
  return static_cast<HCURSOR>(AddObject(std::move(cursor)));
}

// Null is accepted and clears the cursor. A bad handle changes nothing and returns null, which
// looks the same as having had no cursor before.
HCURSOR SetCursor(HCURSOR cursor) {
  LOCKED;
  if (cursor && !Find<Cursor>(cursor, Kind::Cursor)) return nullptr;
  HCURSOR old = U().cursor;
  U().cursor = cursor;
  return old;
}

HCURSOR GetCursor(void) {
  LOCKED;
  return U().cursor;
}

int ShowCursor(BOOL show) {
  LOCKED;
  // A running count, not a flag: it can go below zero, and each call returns the new value.
  return show ? ++U().cursorCount : --U().cursorCount;
}

BOOL ArborCursorInfo(HCURSOR cursor, HINSTANCE* instance, uint32_t* id) {
  LOCKED;
  Cursor* c = Find<Cursor>(cursor, Kind::Cursor);
  if (!c) return 0;
  if (instance) *instance = c->instance;
  if (id) *id = c->id;
  return 1;
}

// ---- System metrics, colours, work area -----------------------------------------

int GetSystemMetrics(int index) {
  LOCKED;
  // Overrides come first. The range test must precede the array access, as callers may pass any
  // index.
  if (index >= 0 && index < SM_ARBOR_COUNT && U().metricSet[index]) return U().metrics[index];
  Screen& screen = TheScreen();
  switch (index) {
    // Size follows the current screen, so ArborGdiSetScreen shows up here unless an override is
    // set.
    case SM_CXSCREEN:
      return screen.width;
    case SM_CYSCREEN:
      return screen.height;
    case SM_CXVSCROLL:
    case SM_CYHSCROLL:
      return 16;
    case SM_CXBORDER:
    case SM_CYBORDER:
      return 1;
    case SM_CXDLGFRAME:
    case SM_CYDLGFRAME:
      return 3;
    case SM_CXFRAME:
    case SM_CYFRAME:
      return 4;
    case SM_CXEDGE:
    case SM_CYEDGE:
      return 2;
    case SM_CYCAPTION:
    case SM_CYMENU:
      return 18;
    case SM_CYSMCAPTION:
      return 14;
    case SM_CXICON:
    case SM_CYICON:
    case SM_CXCURSOR:
    case SM_CYCURSOR:
      return 32;
    case SM_CXDOUBLECLK:
    case SM_CYDOUBLECLK:
    case SM_CXDRAG:
    case SM_CYDRAG:
      return 4;
    case SM_CXMENUCHECK:
    case SM_CYMENUCHECK:
      return 13;
    case SM_CXMIN:
      return 112;
    case SM_CYMIN:
      return 27;
    default:
      return 0;
  }
}

COLORREF GetSysColor(int index) {
  LOCKED;
  if (index >= 0 && index < COLOR_ARBOR_COUNT && U().colorSet[index]) return U().colors[index];
  switch (index) {
    case COLOR_WINDOW:
    case COLOR_HIGHLIGHTTEXT:
    case COLOR_BTNHIGHLIGHT:
    case COLOR_CAPTIONTEXT:
      return RGB(255, 255, 255);
    case COLOR_WINDOWTEXT:
    case COLOR_MENUTEXT:
    case COLOR_BTNTEXT:
    case COLOR_3DDKSHADOW:
    case COLOR_WINDOWFRAME:
    case COLOR_INFOTEXT:
      return RGB(0, 0, 0);
    case COLOR_BTNFACE:
    case COLOR_MENU:
    case COLOR_3DLIGHT:
    case COLOR_INACTIVECAPTIONTEXT:
      return RGB(192, 192, 192);
    case COLOR_HIGHLIGHT:
    case COLOR_ACTIVECAPTION:
      return RGB(0, 0, 128);
    case COLOR_INFOBK:
      return RGB(255, 255, 225);
    // Indexes without an entry above, including out-of-range ones, come out mid grey rather than
    // failing.
    default:
      return RGB(128, 128, 128);
  }
}

BOOL SystemParametersInfoA(uint32_t action, uint32_t, void* data, uint32_t) {
  LOCKED;
  // The work area is the one action supported; any other returns 0 and leaves data alone.
  if (action != SPI_GETWORKAREA || !data) return 0;
  Screen& screen = TheScreen();
  // Without an override the work area is the whole current screen.
  RECT area = U().workAreaSet ? U().workArea : RECT{0, 0, screen.width, screen.height};
  std::memcpy(data, &area, sizeof area);
  return 1;
}

// ---- Message boxes ------------------------------------------------------------------------

int MessageBoxA(HWND owner, const char* text, const char* caption, uint32_t type) {
  LOCKED;
  std::string shown = text ? text : "";
  // Every box is recorded, however it gets answered, so ArborMessageBoxCount and
  // ArborMessageBoxShown cover them all.
  U().boxes.push_back({shown, caption ? caption : "", type});
  Log("MessageBox #0 " + shown);
  // A queued answer returns at once: no window is shown, no script item is used and the buttons
  // are not checked.
  if (!U().answers.empty()) {
    int answer = U().answers.front();
    U().answers.pop_front();
    return answer;
  }
  // The box is on the screen while the script answers it.
  HWND box = ShowBoxWindow(TopLevelOf(owner), shown, caption ? caption : "", type);
  const ScriptItem* item = TakeAnswerItem(ItemKind::AnswerBox, "message box \"" + shown + "\"");
  int answer = 0;
  if (!item) {
    // Nobody supplied an answer: the call returns 0 and the box is counted for
    // ArborMessageBoxUnexpected.
    ++U().unexpected;
  } else {
    answer = item->x;
    // An item with text must match part of the box's text; an item without text accepts any box.
    if (!item->text.empty() && shown.find(item->text) == std::string::npos)
      Fail("message box \"" + shown + "\" does not hold \"" + item->text + "\"");
    // The answer has to be one of the buttons this type offers, which catches, for example, a Yes
    // scripted for a box with only OK.
    std::vector<int> buttons = BoxButtons(type);
    if (std::find(buttons.begin(), buttons.end(), answer) == buttons.end())
      Fail("message box \"" + shown + "\" has no button for the answer " + std::to_string(answer));
    // Popped only after the last use of item, which points at the script's own entry.
    PopAnswerItem();
  }
  if (box) DestroyWindow(box);
  return answer;
}

void ArborMessageBoxScript(const int* answers, int count) {
  LOCKED;
  // Appends to answers still waiting; a null array or a count of zero or less adds nothing.
  for (int i = 0; answers && i < count; ++i) U().answers.push_back(answers[i]);
}

int ArborMessageBoxCount(void) {
  LOCKED;
  return static_cast<int>(U().boxes.size());
}

BOOL ArborMessageBoxShown(int index, char* text, size_t textSize, char* caption, size_t captionSize,
                          uint32_t* type) {
  LOCKED;
  if (index < 0 || static_cast<size_t>(index) >= U().boxes.size()) return 0;
  const UserState::Box& box = U().boxes[static_cast<size_t>(index)];
  // Each output is optional. Text that is too long is cut to fit and still ends in a NUL.
  if (text && textSize) snprintf(text, textSize, "%s", box.text.c_str());
  if (caption && captionSize) snprintf(caption, captionSize, "%s", box.caption.c_str());
  if (type) *type = box.type;
  return 1;
}

int ArborMessageBoxUnexpected(void) {
  LOCKED;
  return U().unexpected;
}

// ---- Temporary files and the version -------------------------------------------

uint32_t GetTempPathA(uint32_t size, char* buffer) {
  const char* dir = getenv("TMPDIR");
  // An unset, empty or relative TMPDIR falls back to /tmp, so the result is always an absolute
  // path.
  if (!dir || !*dir || dir[0] != '/') dir = "/tmp";
  std::string path = dir;
  if (path.back() != '/') path += '/';
  // Too small a buffer gets the size needed with the NUL, success the length without it. For
  // "/tmp/", size 5 returns 6 and writes nothing; size 6 returns 5.
  if (path.size() + 1 > size || !buffer) return static_cast<uint32_t>(path.size() + 1);
  std::memcpy(buffer, path.c_str(), path.size() + 1);
  return static_cast<uint32_t>(path.size());
}

// A nonzero unique only formats a name and touches no file. Zero searches for a free number and
// leaves an empty file there to reserve it. The buffer must have room for 260 bytes.
uint32_t GetTempFileNameA(const char* path, const char* prefix, uint32_t unique, char* buffer) {
  if (!path || !buffer) return 0;
  std::string dir = path;
  if (dir.empty()) dir = ".";
  if (dir.back() != '/') dir += '/';
  std::string pre = prefix ? std::string(prefix).substr(0, 3) : "";
  if (pre.find('/') != std::string::npos) return 0;
  // Path "/tmp", prefix "abcd" and number 0x1A give "/tmp/abc001A.TMP": the prefix is cut to three
  // characters and the number padded to four hex digits.
  auto name = [&](uint32_t number) {
    char digits[8];
    snprintf(digits, sizeof digits, "%04X", number & 0xFFFF);
    return dir + pre + digits + ".TMP";
  };
  if (unique) {
    std::string full = name(unique);
    // With its NUL the name must fit in 260 bytes.
    if (full.size() >= 260) return 0;
    std::memcpy(buffer, full.c_str(), full.size() + 1);
    return unique & 0xFFFF;
  }
  uint32_t start;
  {
    LOCKED;
    // Mixing in the process id makes processes tend to start at different numbers. The lock covers
    // just the counter; the file search below runs without it.
    start = U().tempCounter = (U().tempCounter + static_cast<uint32_t>(getpid()) + 1) & 0xFFFF;
  }
  for (uint32_t i = 0; i < 0x10000; ++i) {
    // 0 means failure to the caller, so the number 0 is replaced by 1.
    uint32_t number = ((start + i) & 0xFFFF) ? (start + i) & 0xFFFF : 1;
    std::string full = name(number);
    if (full.size() >= 260) return 0;
    // O_EXCL makes test and creation one step, so two processes cannot both claim a name.
    int fd = open(full.c_str(), O_CREAT | O_EXCL | O_WRONLY | O_CLOEXEC, 0600);
    if (fd >= 0) {
      close(fd);
      std::memcpy(buffer, full.c_str(), full.size() + 1);
      return number;
    }
    // Only a name already taken is worth another try; an error such as a missing directory would
    // recur for every number.
    if (errno != EEXIST) return 0;
  }
  return 0;
}

uint32_t GetVersion(void) {
  LOCKED;
  const UserState& u = U();
  // Major sits in the low byte and minor in the next, so version 4.0 has 0x0004 in its low word.
  return (u.major & 0xFF) | (u.minor & 0xFF) << 8 | (u.build & 0x3FFF) << 16 |
         (u.nt ? 0u : 1u << 30);
}

// ---- Controls and views ----------------------------------------------------------------

void ArborGdiSetScreen(int dpiX, int dpiY, BOOL palette, int width, int height) {
  LOCKED;
  Screen& screen = TheScreen();
  screen.dpiX = dpiX > 0 ? dpiX : 96;
  screen.dpiY = dpiY > 0 ? dpiY : 96;
  screen.palette = palette != 0;
  if (width > 0 && height > 0 && (width != screen.width || height != screen.height)) {
    // Width and height change only once the surface has been resized, so they keep matching its
    // pixels if that fails.
    if (screen.surface.Resize(width, height, RGB(255, 255, 255))) {
      screen.width = width;
      screen.height = height;
    }
  }
  // The screen's own contexts follow it.
  ForEachObject([&](void*, Object* o) {
    // These contexts hold their own copies of the resolution and palette flag, so existing ones
    // must be updated too.
    if (o->kind == Kind::Dc && static_cast<Dc*>(o)->screen) {
      static_cast<Dc*>(o)->dpiX = screen.dpiX;
      static_cast<Dc*>(o)->dpiY = screen.dpiY;
      static_cast<Dc*>(o)->paletteDevice = screen.palette;
    }
  });
}

// Holds until ArborGdiReset; an index out of range is ignored.
void ArborGdiSetSystemMetric(int index, int value) {
  LOCKED;
  if (index < 0 || index >= SM_ARBOR_COUNT) return;
  U().metrics[index] = value;
  U().metricSet[index] = true;
}

void ArborGdiSetSysColor(int index, COLORREF color) {
  LOCKED;
  if (index < 0 || index >= COLOR_ARBOR_COUNT) return;
  U().colors[index] = color;
  U().colorSet[index] = true;
}

void ArborGdiSetWorkArea(const RECT* area) {
  LOCKED;
  // Null drops the override and returns to the full screen.
  U().workAreaSet = area != nullptr;
  if (area) U().workArea = *area;
}

void ArborGdiSetVersion(uint32_t major, uint32_t minor, uint32_t build, BOOL nt) {
  LOCKED;
  U().major = major;
  U().minor = minor;
  U().build = build;
  U().nt = nt != 0;
}

// Restores defaults between runs. It does not sweep the object table: handles the caller created
// stay alive, apart from those the clipboard owned.
void ArborGdiReset(void) {
  LOCKED;
  ArborGdiSetScreen(96, 96, 0, 1024, 768);
  // Needed even after the call above, which leaves the surface alone when the size is already 1024
  // by 768.
  std::fill(TheScreen().surface.pixels.begin(), TheScreen().surface.pixels.end(),
            RGB(255, 255, 255));
  UserState& u = U();
  for (auto& [format, data] : u.clipboard) FreeClipboardData(format, data);
  u.clipboard.clear();
  u.open = false;
  // Clearing the flags is enough, since the stored values are read only where a flag is set.
  std::fill(std::begin(u.metricSet), std::end(u.metricSet), false);
  std::fill(std::begin(u.colorSet), std::end(u.colorSet), false);
  u.workAreaSet = false;
  u.major = 4, u.minor = 0, u.build = 950, u.nt = false;
  u.cursor = nullptr;
  u.cursorCount = 0;
  u.answers.clear();
  u.boxes.clear();
  u.unexpected = 0;
  SetLog(false);
  TheLog().clear();
  ResetRun();
}

void ArborGdiLogEnable(BOOL on) {
  LOCKED;
  SetLog(on != 0);
}

void ArborGdiLogClear(void) {
  LOCKED;
  TheLog().clear();
}

size_t ArborGdiLogText(char* buffer, size_t size) {
  LOCKED;
  const std::string& log = TheLog();
  if (buffer && size) snprintf(buffer, size, "%s", log.c_str());
  // The full length without the NUL, even if the copy was cut. Call with a null buffer to learn
  // the size, then pass one byte more.
  return log.size();
}

int ArborGdiLogCount(const char* name) {
  LOCKED;
  if (!name) return 0;
  // The trailing space makes the whole name match: "SetClipboardData" counts its lines, while
  // "SetClipboard" counts none.
  std::string prefix = std::string(name) + " ";
  const std::string& log = TheLog();
  int n = 0;
  for (size_t at = 0; at < log.size();) {
    size_t end = log.find('\n', at);
    // A last line without a newline still counts.
    if (end == std::string::npos) end = log.size();
    if (log.compare(at, prefix.size(), prefix) == 0) ++n;
    at = end + 1;
  }
  return n;
}

uint64_t ArborGdiHandleNumber(const void* handle) {
  LOCKED;
  Object* o = FindObject(handle);
  return o ? o->number : 0;
}

// Accepts a bitmap or a device context and writes the surface behind it; anything else, or a
// surface with no pixels, returns 0.
BOOL ArborGdiWritePng(const void* handle, const char* path) {
  LOCKED;
  Object* o = FindObject(handle);
  if (!o || !path) return 0;
  const Surface* s = nullptr;
  if (o->kind == Kind::Bitmap) {
    s = &static_cast<Bitmap*>(o)->surface;
  } else if (Dc* d = FindDc(handle)) {
    s = SurfaceOf(d);
  }
  if (!s || s->pixels.empty()) return 0;
  // 8-bit RGB rows through libpng's simplified writer.
  std::vector<png_byte> rgb(s->pixels.size() * 3);
  for (size_t i = 0; i < s->pixels.size(); ++i) {
    uint32_t c = s->pixels[i];
    rgb[3 * i] = GetRValue(c), rgb[3 * i + 1] = GetGValue(c), rgb[3 * i + 2] = GetBValue(c);
  }
  png_image image;
  // libpng's simplified interface requires a zeroed structure with the version set before use.
  std::memset(&image, 0, sizeof image);
  image.version = PNG_IMAGE_VERSION;
  image.width = static_cast<png_uint_32>(s->width);
  image.height = static_cast<png_uint_32>(s->height);
  image.format = PNG_FORMAT_RGB;
  // Rows are packed without padding, so the stride is three bytes per pixel.
  bool ok = png_image_write_to_file(&image, path, 0, rgb.data(), s->width * 3, nullptr) != 0;
  png_image_free(&image);
  return ok;
}

COLORREF ArborGdiBitmapPixel(HBITMAP bitmap, int x, int y) {
  LOCKED;
  Bitmap* b = Find<Bitmap>(bitmap, Kind::Bitmap);
  // CLR_INVALID stands for a bad handle as well as for a point outside the bitmap.
  if (!b || x < 0 || y < 0 || x >= b->surface.width || y >= b->surface.height) return CLR_INVALID;
  return b->surface.At(x, y);
}

int ArborGdiLiveCount(uint32_t type) {
  LOCKED;
  // Type 0 selects global memory blocks; other values are taken directly as a Kind.
  if (type == 0) return LiveCount(Kind::Global);
  return LiveCount(static_cast<Kind>(type));
}
