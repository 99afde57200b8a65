// Window classes and windows: the tree of parents and children, owners, Z
// order, frames, showing, enabling, activation, focus and capture,
// positioning one by one and in deferred batches, and painting with update
// regions into each window's own bitmap.
#include <strings.h>

#include <algorithm>
#include <cstring>

#include "platform/gdi/user.h"

using namespace gdi;

namespace gdi {

// Keeps windows as objects reached by handle: children sit in their parent's list, top-level
// windows in Ui().topLevel, both front to back. Calls change this state under the display lock and
// report it through Send; since a procedure may destroy windows, code looks a window up again
// after a Send before using it. Showing, activation and focus lead into one another, and batched
// moves end in SetWindowPos like single ones. Resizing, showing and invalidation fill a window's
// update region, which BeginPaint takes and turns into the clip of the painting context.
Window::Window() : Object(Kind::Window) {}
Window::~Window() = default;

// Allocated once and not deleted, so the list is still there for code that runs during exit.
// Entries move when the vector grows or loses one, so pointers to them are short-lived.
std::vector<WindowClass>& Classes() {
  static auto* classes = new std::vector<WindowClass>();
  return *classes;
}

// Compares names without case and makes sure of the built-in classes first, so they are found
// before a program registers anything. The pointer leads into Classes() and goes stale with the
// next registration or removal.
const WindowClass* FindClass(const char* name) {
  if (!name) return nullptr;
  RegisterSystemClasses();
  for (const WindowClass& c : Classes()) {
    if (strcasecmp(c.name.c_str(), name) == 0) return &c;
  }
  return nullptr;
}

// Gives null for the desktop window, which is a stock object. Calls that accept the desktop use
// Find<Window> directly instead.
Window* FindWindow(HWND window) {
  Window* w = Find<Window>(window, Kind::Window);
  return w && !w->stock ? w : nullptr;
}

// Needs both the style bit and a parent, so a window with just one of them is treated as
// top-level.
bool IsChildStyle(const Window* w) { return (w->style & WS_CHILD) && w->parent; }

// Climbs parents until a window that is no child. The limit of 256 levels ends the loop even if
// the links formed a ring; null then means the same as a stale handle.
HWND TopLevelOf(HWND window) {
  for (int depth = 0; depth < 256; ++depth) {
    Window* w = FindWindow(window);
    if (!w) return nullptr;
    if (!IsChildStyle(w)) return window;
    window = w->parent;
  }
  return nullptr;
}

void FrameInsets(uint32_t style, uint32_t exStyle, bool menu, int* left, int* top, int* right,
                 int* bottom) {
  int frame = 0;
  // The widest frame wins, and only one applies. WS_CAPTION contains WS_DLGFRAME, so a captioned
  // window without a sizing frame gets the dialog frame here.
  if (style & WS_THICKFRAME)
    frame = GetSystemMetrics(SM_CXFRAME);
  else if ((style & WS_DLGFRAME) || (exStyle & WS_EX_DLGMODALFRAME))
    frame = GetSystemMetrics(SM_CXDLGFRAME);
  else if (style & WS_BORDER)
    frame = GetSystemMetrics(SM_CXBORDER);
  if (exStyle & WS_EX_CLIENTEDGE) frame += GetSystemMetrics(SM_CXEDGE);
  int caption = 0;
  // WS_CAPTION is two bits, WS_BORDER and WS_DLGFRAME. Testing for both keeps a window with a
  // plain border from getting a caption.
  if ((style & WS_CAPTION) == WS_CAPTION)
    caption = GetSystemMetrics((exStyle & WS_EX_TOOLWINDOW) ? SM_CYSMCAPTION : SM_CYCAPTION);
  // The menu bar counts as one row, whatever it holds, and adds to the top inset only.
  if (menu) caption += GetSystemMetrics(SM_CYMENU);
  *left = *right = *bottom = frame;
  *top = frame + caption;
}

// Adds up positions and insets through the parents. A frameless window at (10, 20) with a
// frameless child at (5, 5) gives (15, 25) for the child. The recursion has no depth limit and
// relies on SetParent refusing rings.
POINT ClientOrigin(const Window* w) {
  POINT p{w->x + w->insetLeft, w->y + w->insetTop};
  if (IsChildStyle(w)) {
    if (Window* parent = FindWindow(w->parent)) {
      POINT o = ClientOrigin(parent);
      p.x += o.x;
      p.y += o.y;
    }
  }
  return p;
}

// A child's x and y count from its parent's client origin, a top-level window's from the screen.
// Right and bottom lie one past the last pixel.
RECT ScreenRect(const Window* w) {
  POINT o{0, 0};
  if (IsChildStyle(w)) {
    if (Window* parent = FindWindow(w->parent)) o = ClientOrigin(parent);
  }
  return RECT{o.x + w->x, o.y + w->y, o.x + w->x + w->width, o.y + w->y + w->height};
}

// Stops at the top-level window and does not look at its owner. A stale handle on the way counts
// as disabled.
bool EnabledChain(HWND window) {
  for (int depth = 0; depth < 256; ++depth) {
    Window* w = FindWindow(window);
    if (!w || (w->style & WS_DISABLED)) return false;
    if (!IsChildStyle(w)) return true;
    window = w->parent;
  }
  return false;
}

bool VisibleChain(HWND window) {
  for (int depth = 0; depth < 256; ++depth) {
    Window* w = FindWindow(window);
    if (!w || !(w->style & WS_VISIBLE)) return false;
    if (!IsChildStyle(w)) return true;
    window = w->parent;
  }
  return false;
}

namespace {

// Parents come before their children, and siblings follow front to back. Callers rely on this
// order, for painting among other things.
void Collect(HWND window, std::vector<HWND>* out) {
  Window* w = FindWindow(window);
  if (!w) return;
  out->push_back(window);
  for (HWND child : w->children) Collect(child, out);
}

// Returns the list itself, not a copy, so inserting or erasing changes the real Z order. Which
// list it is depends on the present style and parent.
std::vector<HWND>& Siblings(Window* w) {
  if (IsChildStyle(w)) {
    if (Window* parent = FindWindow(w->parent)) return parent->children;
  }
  return Ui().topLevel;
}

// Must run while style and parent still describe the old place; otherwise the wrong list is
// searched and the old entry stays behind.
void Unlink(HWND window, Window* w) {
  std::vector<HWND>& list = Siblings(w);
  list.erase(std::remove(list.begin(), list.end(), window), list.end());
}

// Puts a top-level window at the top of the windows of its kind (topmost
// windows stay above the others), and the windows it owns above it.
void RaiseTopLevel(HWND window) {
  std::vector<HWND>& list = Ui().topLevel;
  Window* w = FindWindow(window);
  if (!w) return;
  list.erase(std::remove(list.begin(), list.end(), window), list.end());
  // Finds the first place below the leading topmost windows. With topmost T1 and T2 in the list
  // T1, T2, A, B, raising B gives T1, T2, B, A.
  size_t at = 0;
  if (!(w->exStyle & WS_EX_TOPMOST)) {
    while (at < list.size()) {
      Window* other = FindWindow(list[at]);
      if (!other || !(other->exStyle & WS_EX_TOPMOST)) break;
      ++at;
    }
  }
  list.insert(list.begin() + static_cast<long>(at), window);
  // Owned windows above their owner, in their order.
  std::vector<HWND> owned;
  for (HWND h : list) {
    Window* o = FindWindow(h);
    if (o && o->owner == window) owned.push_back(h);
  }
  for (auto it = owned.rbegin(); it != owned.rend(); ++it) {
    list.erase(std::remove(list.begin(), list.end(), *it), list.end());
    auto pos = std::find(list.begin(), list.end(), window);
    list.insert(pos, *it);
  }
}

// The topmost bit is changed before RaiseTopLevel, which reads it to choose the group. For a child
// the three special values all just mean the front of its siblings.
void PlaceInZOrder(HWND window, Window* w, HWND after) {
  if (!IsChildStyle(w) && (after == HWND_TOP || after == HWND_TOPMOST || after == HWND_NOTOPMOST)) {
    if (after == HWND_TOPMOST) w->exStyle |= WS_EX_TOPMOST;
    if (after == HWND_NOTOPMOST) w->exStyle &= ~WS_EX_TOPMOST;
    RaiseTopLevel(window);
    return;
  }
  std::vector<HWND>& list = Siblings(w);
  list.erase(std::remove(list.begin(), list.end(), window), list.end());
  if (after == HWND_TOP || after == HWND_TOPMOST || after == HWND_NOTOPMOST) {
    list.insert(list.begin(), window);
  } else if (after == HWND_BOTTOM) {
    list.push_back(window);
  } else {
    auto pos = std::find(list.begin(), list.end(), after);
    // The window goes directly below the one named. If that one is not a sibling, it goes to the
    // bottom.
    list.insert(pos == list.end() ? list.end() : pos + 1, window);
  }
}

// A window narrower than its frame has a client width of 0 rather than a negative one: width 4
// with insets of 3 on each side gives 0.
int ClientWidth(const Window* w) { return std::max(0, w->width - w->insetLeft - w->insetRight); }
int ClientHeight(const Window* w) { return std::max(0, w->height - w->insetTop - w->insetBottom); }

// A child's menu parameter is its id, so only a top-level window gets room for a menu bar. The
// insets are stored and go stale when style or menu change, until this runs again.
void UpdateInsets(Window* w) {
  FrameInsets(w->style, w->exStyle, w->menu != nullptr && !IsChildStyle(w), &w->insetLeft,
              &w->insetTop, &w->insetRight, &w->insetBottom);
}

// Activation of a top-level window (null: none), with its messages.
HWND Activate(HWND window, uintptr_t how) {
  ThreadState& me = Me();
  HWND old = me.active;
  if (window) {
    // A child may be passed; its top-level window is the one that gets activated.
    window = TopLevelOf(window);
    Window* w = FindWindow(window);
    // A refusal returns null before anything has changed, so the old window stays active and gets
    // no message.
    if (!w || w->destroying || !(w->style & WS_VISIBLE) || (w->style & WS_DISABLED)) return nullptr;
    RaiseTopLevel(window);
  }
  // The window has been raised by now even if it was already active, but no messages are sent for
  // an unchanged activation.
  if (old == window) return old;
  // Set before the messages, so that a procedure that asks for the active window during them gets
  // the new one.
  me.active = window;
  if (FindWindow(old)) {
    Send(old, WM_NCACTIVATE, 0, 0);
    Send(old, WM_ACTIVATE, WA_INACTIVE, reinterpret_cast<LPARAM>(window));
  }
  if (!window) {
    me.focus = nullptr;
    return old;
  }
  // The old window's procedure may have destroyed the new window in the meantime, hence the second
  // lookup.
  if (FindWindow(window)) {
    Send(window, WM_NCACTIVATE, 1, 0);
    Send(window, WM_ACTIVATE, how, reinterpret_cast<LPARAM>(old));
  }
  return old;
}

// After the active window goes away: its owner, else the topmost other
// visible and enabled top-level window of the thread.
void ActivateAnother(HWND leaving) {
  Window* w = FindWindow(leaving);
  HWND next = nullptr;
  // Only windows of the calling thread qualify, as the active window is kept per thread.
  auto usable = [&](HWND h) {
    Window* o = FindWindow(h);
    return o && h != leaving && !o->destroying && (o->style & WS_VISIBLE) &&
           !(o->style & WS_DISABLED) && o->thread == Me().id;
  };
  if (w && usable(w->owner)) next = w->owner;
  if (!next) {
    for (HWND h : Ui().topLevel) {
      if (usable(h)) {
        next = h;
        break;
      }
    }
  }
  // Cleared first so that Activate sees no old window and sends no deactivation messages to the
  // one that leaves.
  Me().active = nullptr;
  Activate(next, WA_ACTIVE);
}

// A window counts as within itself, which lets the capture and focus checks cover the window and
// its descendants with one call.
bool Within(HWND window, HWND ancestor) {
  for (int depth = 0; window && depth < 256; ++depth) {
    if (window == ancestor) return true;
    Window* w = FindWindow(window);
    if (!w || !IsChildStyle(w)) return false;
    window = w->parent;
  }
  return false;
}

// Sends WM_DESTROY from the top down while the whole branch still exists, so a parent's procedure
// can still reach its children.
void SendDestroy(HWND window) {
  if (!FindWindow(window)) return;
  Send(window, WM_DESTROY, 0, 0);
  Window* w = FindWindow(window);
  if (!w) return;
  // A copy, because procedures run by the loop may change the real list.
  std::vector<HWND> children = w->children;
  for (HWND child : children) {
    // Marks the child so that a DestroyWindow on it from within a handler returns at once instead
    // of freeing it a second time.
    if (Window* c = FindWindow(child)) c->destroying = true;
    SendDestroy(child);
  }
}

// Works from the bottom up, unlike SendDestroy: children are gone before their parent gets
// WM_NCDESTROY. The handle is valid during that message and dead after it.
void FreeWindow(HWND window) {
  Window* w = FindWindow(window);
  if (!w) return;
  std::vector<HWND> children = w->children;
  for (HWND child : children) FreeWindow(child);
  Send(window, WM_NCDESTROY, 0, 0);
  w = FindWindow(window);
  if (!w) return;
  Unlink(window, w);
  ForgetWindow(window);
  // A context the program still holds outlives its window. Its link is cleared so that it doesn't
  // point at a freed handle.
  ForEachObject([&](void*, Object* o) {
    if (o->kind == Kind::Dc && static_cast<Dc*>(o)->window == window)
      static_cast<Dc*>(o)->window = nullptr;
  });
  if (w->menu && !IsChildStyle(w)) DestroyMenuTree(w->menu);
  if (w->systemMenu) DestroyMenuTree(w->systemMenu);
  // Windows owned by this one lose their owner here, so GetParent and ActivateAnother won't meet
  // the dead handle.
  for (auto& [id, t] : Table()) {
    if (t->kind != Kind::Window) continue;
    Window* other = static_cast<Window*>(t.get());
    if (other->owner == window) other->owner = nullptr;
  }
  // Comes last because w is used right up to here and is freed with its entry.
  RemoveObject(window);
}

LRESULT SendWindowPosChanged(HWND window, WINDOWPOS* pos) {
  return Send(window, WM_WINDOWPOSCHANGED, 0, reinterpret_cast<LPARAM>(pos));
}

}  // namespace

// Returns a copy in Z order, parents before children, so callers may change the lists while they
// go through it. The desktop window is not in it.
std::vector<HWND> AllWindows() {
  std::vector<HWND> out;
  for (HWND h : Ui().topLevel) Collect(h, &out);
  return out;
}

std::vector<HWND> WindowsOfThread(uint32_t thread) {
  std::vector<HWND> out;
  for (HWND h : AllWindows()) {
    Window* w = FindWindow(h);
    if (w && w->thread == thread) out.push_back(h);
  }
  return out;
}

COLORREF ClassBackground(const Window* w) {
  const WindowClass* c = FindClass(w->className.c_str());
  if (!c) return RGB(255, 255, 255);
  uintptr_t value = reinterpret_cast<uintptr_t>(c->info.hbrBackground);
  // A small value is a system colour index plus one, not a handle: COLOR_WINDOW + 1 gives the
  // colour of COLOR_WINDOW. The offset keeps index 0 apart from a null brush.
  if (value > 0 && value <= COLOR_ARBOR_COUNT) return GetSysColor(static_cast<int>(value - 1));
  // Only a solid brush has one colour to give. Pattern brushes, stale handles and null end in
  // white.
  if (Brush* b = Find<Brush>(c->info.hbrBackground, Kind::Brush); b && b->style == BS_SOLID)
    return b->color & 0xFFFFFF;
  return RGB(255, 255, 255);
}

void ResizeSurface(Window* w, int clientWidth, int clientHeight) {
  // The bitmap keeps at least one pixel each way, even for an empty client area, and stops at
  // 8192, so its size can differ from the client size.
  int width = std::clamp(clientWidth, 1, 8192), height = std::clamp(clientHeight, 1, 8192);
  if (width == w->surface.width && height == w->surface.height) return;
  Surface resized;
  // If the new bitmap can't be made, the window keeps its old one.
  if (!resized.Resize(width, height, ClassBackground(w))) return;
  // Copies the part both sizes share, from the top left corner. Going from 30 by 16 to 40 by 10
  // keeps columns 0 to 29 of rows 0 to 9; columns 30 to 39 show the class background.
  for (int y = 0; y < std::min(height, w->surface.height); ++y) {
    for (int x = 0; x < std::min(width, w->surface.width); ++x)
      resized.At(x, y) = w->surface.At(x, y);
  }
  w->surface = std::move(resized);
}

namespace {

bool SegmentMatches(const Window* w, const std::string& segment, bool topLevel) {
  if (segment.size() > 1 && segment[0] == '#') {
    char* end = nullptr;
    long n = strtol(segment.c_str() + 1, &end, 10);
    // Anything but digits after the number rules the window out: "#12a" is not tried as a title
    // either.
    if (*end) return false;
    if (w->dialogTemplate == static_cast<uint32_t>(n) && n != 0) return true;
    // Ids compare as 16-bit values, so "#-1" finds a child whose id is 65535.
    return !topLevel && IsChildStyle(w) && static_cast<int16_t>(w->id) == static_cast<int16_t>(n);
  }
  if (segment.compare(0, 6, "class:") == 0)
    return strcasecmp(w->className.c_str(), segment.c_str() + 6) == 0;
  return w->title == segment;
}

// Looks through the whole level before going deeper, so a direct child wins over an earlier
// sibling's grandchild. For top-level windows it doesn't go deeper at all.
HWND FindBelow(const std::vector<HWND>& list, const std::string& segment, bool topLevel,
               bool visibleOnly) {
  for (HWND h : list) {
    Window* w = FindWindow(h);
    if (!w || w->destroying) continue;
    if ((!visibleOnly || VisibleChain(h)) && SegmentMatches(w, segment, topLevel)) return h;
  }
  if (topLevel) return nullptr;
  for (HWND h : list) {
    Window* w = FindWindow(h);
    if (!w) continue;
    if (HWND found = FindBelow(w->children, segment, false, visibleOnly)) return found;
  }
  return nullptr;
}

}  // namespace

HWND ResolvePath(const std::string& path) {
  if (path.empty()) return Me().active;
  HWND at = nullptr;
  size_t start = 0;
  bool first = true;
  // For "Options/#5" the first turn takes "Options" and sets start to 8, the second takes "#5" and
  // sets it to 11, past the size of 10. A slash at the end leaves an empty segment, which matches
  // an empty title.
  while (start <= path.size()) {
    size_t slash = path.find('/', start);
    if (slash == std::string::npos) slash = path.size();
    std::string segment = path.substr(start, slash - start);
    const std::vector<HWND>* list = &Ui().topLevel;
    if (!first) {
      Window* w = FindWindow(at);
      if (!w) return nullptr;
      list = &w->children;
    }
    HWND found = FindBelow(*list, segment, first, true);
    // Hidden windows are tried only when no visible one fits, so a hidden double doesn't shadow
    // the one on screen.
    if (!found) found = FindBelow(*list, segment, first, false);
    if (!found) return nullptr;
    at = found;
    first = false;
    start = slash + 1;
  }
  return at;
}

}  // namespace gdi

// ---- Classes -----------------------------------------------------------------------

ATOM RegisterClassA(const WNDCLASSA* info) {
  LOCKED_UI;
  if (!info || !info->lpszClassName || !*info->lpszClassName || FindClass(info->lpszClassName))
    return 0;
  if (info->cbWndExtra < 0 || info->cbWndExtra > 4096 || info->cbClsExtra < 0) return 0;
  WindowClass c;
  c.info = *info;
  c.name = info->lpszClassName;
  // The strings are copied because the caller's may not live as long as the class. A numeric menu
  // resource is no pointer and stays in info as it is.
  if (info->lpszMenuName && !IS_INTRESOURCE(info->lpszMenuName)) c.menu = info->lpszMenuName;
  c.info.lpszClassName = nullptr;
  if (!IS_INTRESOURCE(info->lpszMenuName)) c.info.lpszMenuName = nullptr;
  Classes().push_back(std::move(c));
  static ATOM next = 0xC000;
  // The atom mainly signals success: it counts up from 0xC000 and stays at 0xFFFF once it gets
  // there, while classes are looked up by name.
  return next < 0xFFFF ? next++ : 0xFFFF;
}

BOOL UnregisterClassA(const char* name, HINSTANCE) {
  LOCKED_UI;
  const WindowClass* c = FindClass(name);
  if (!c || c->system) return 0;
  // A class with windows left stays.
  for (HWND h : AllWindows()) {
    if (strcasecmp(FindWindow(h)->className.c_str(), name) == 0) return 0;
  }
  // Read before the erase, since c points into the vector.
  HBRUSH brush = c->info.hbrBackground;
  auto& classes = Classes();
  classes.erase(classes.begin() + (c - classes.data()));
  // A system colour value is no object and a stock brush is shared; both are left alone. Any other
  // brush belongs to the class and goes with it.
  if (Object* b = FindObject(brush); b && !b->stock) DeleteObject(brush);
  return 1;
}

BOOL GetClassInfoA(HINSTANCE, const char* name, WNDCLASSA* out) {
  LOCKED_UI;
  const WindowClass* c = FindClass(name);
  if (!c || !out) return 0;
  *out = c->info;
  // The names point into the class entry, so they hold only until the class list next changes.
  out->lpszClassName = c->name.c_str();
  if (!c->menu.empty()) out->lpszMenuName = c->menu.c_str();
  return 1;
}

int GetClassNameA(HWND window, char* buffer, int size) {
  LOCKED_UI;
  Window* w = Find<Window>(window, Kind::Window);
  if (!w || !buffer || size <= 0) return 0;
  // Leaves room for the closing zero: a buffer of 4 gets "But" from "Button", and the result is 3.
  int n = std::min<int>(static_cast<int>(w->className.size()), size - 1);
  std::memcpy(buffer, w->className.data(), static_cast<size_t>(n));
  buffer[n] = 0;
  return n;
}

// Reads the class, not the window, so a procedure replaced through SetWindowLongPtrA doesn't show
// here.
uintptr_t GetClassLongPtrA(HWND window, int index) {
  LOCKED_UI;
  Window* w = FindWindow(window);
  const WindowClass* c = w ? FindClass(w->className.c_str()) : nullptr;
  if (!c) return 0;
  switch (index) {
    case GCLP_HBRBACKGROUND:
      return reinterpret_cast<uintptr_t>(c->info.hbrBackground);
    case GCLP_HCURSOR:
      return reinterpret_cast<uintptr_t>(c->info.hCursor);
    case GCLP_WNDPROC:
      return reinterpret_cast<uintptr_t>(c->info.lpfnWndProc);
    default:
      return 0;
  }
}

// ---- Creation and destruction ----------------------------------------------------

HWND CreateWindowExA(uint32_t exStyle, const char* className, const char* title, uint32_t style,
                     int x, int y, int width, int height, HWND parent, HMENU menu,
                     HINSTANCE instance, void* param) {
  HWND handle;
  CREATESTRUCTA create{};
  {
    LOCKED_UI;
    const WindowClass* c = FindClass(className);
    if (!c) return nullptr;
    // The desktop as parent means no parent, so WS_CHILD together with the desktop is refused two
    // lines down.
    if (parent == GetDesktopWindow()) parent = nullptr;
    if (parent && !FindWindow(parent)) return nullptr;
    if ((style & WS_CHILD) && !parent) return nullptr;
    Screen& screen = TheScreen();
    // A default x sets y to 0 as well, whatever y was passed; a default width likewise replaces
    // the height.
    if (x == CW_USEDEFAULT) x = y = 0;
    if (width == CW_USEDEFAULT) {
      width = screen.width / 2;
      height = screen.height / 2;
    }
    if (y == CW_USEDEFAULT) y = 0;
    if (height == CW_USEDEFAULT) height = screen.height / 2;
    auto w = std::make_unique<Window>();
    w->className = c->name;
    w->proc = c->info.lpfnWndProc;
    // The window starts hidden. WS_VISIBLE is acted on at the end through ShowWindow, so that
    // WM_SHOWWINDOW and activation come after WM_CREATE.
    w->style = style & ~WS_VISIBLE;
    w->exStyle = exStyle;
    w->x = x;
    w->y = y;
    w->width = std::max(0, width);
    w->height = std::max(0, height);
    w->instance = instance;
    w->thread = Me().id;
    if (style & WS_CHILD) {
      w->parent = parent;
      // For a child the menu argument carries its id.
      w->id = static_cast<intptr_t>(reinterpret_cast<uintptr_t>(menu));
    } else {
      // An owner is a top-level window; if a child is given, its top-level window is taken.
      w->owner = parent ? TopLevelOf(parent) : nullptr;
      if (menu && FindMenu(menu)) w->menu = menu;
    }
    w->extra.assign(static_cast<size_t>(c->info.cbWndExtra), 0);
    UpdateInsets(w.get());
    // Done before the window gets a handle, so a failure here leaves nothing to undo.
    if (!w->surface.Resize(std::clamp(ClientWidth(w.get()), 1, 8192),
                           std::clamp(ClientHeight(w.get()), 1, 8192), ClassBackground(w.get())))
      return nullptr;
    // Remains valid after the move, since the object table takes over ownership without moving the
    // object. The lock is held throughout this use.
    Window* raw = w.get();
    handle = static_cast<HWND>(AddObject(std::move(w)));
    if (IsChildStyle(raw)) {
      // A new window goes in front of its siblings.
      FindWindow(parent)->children.insert(FindWindow(parent)->children.begin(), handle);
    } else {
      Ui().topLevel.insert(Ui().topLevel.begin(), handle);
      // Moves the new window down below the topmost ones when it isn't topmost itself.
      RaiseTopLevel(handle);
    }
    raw->update = PixelSet::FromBox({0, 0, ClientWidth(raw), ClientHeight(raw)});
    raw->erase = true;
    create.lpCreateParams = param;
    create.hInstance = instance;
    create.hMenu = menu;
    create.hwndParent = parent;
    create.cx = width;
    create.cy = height;
    create.x = x;
    create.y = y;
    create.style = static_cast<int32_t>(style);
    create.lpszName = title;
    create.lpszClass = className;
    create.dwExStyle = exStyle;
  }
  LPARAM cs = reinterpret_cast<LPARAM>(&create);
  // Sent with the lock released. Either message can veto the creation: WM_NCCREATE with 0,
  // WM_CREATE with -1.
  if (!Send(handle, WM_NCCREATE, 0, cs) || Send(handle, WM_CREATE, 0, cs) == -1) {
    DestroyWindow(handle);
    return nullptr;
  }
  {
    LOCKED_UI;
    Window* w = FindWindow(handle);
    // The procedure may have destroyed its own window during WM_CREATE.
    if (!w) return nullptr;
    w->created = true;
  }
  RECT client;
  // Read again here, as the procedure may have resized the window since; the width and height
  // arguments can be out of date.
  GetClientRect(handle, &client);
  Send(handle, WM_SIZE, SIZE_RESTORED, MAKELPARAM(client.right, client.bottom));
  {
    POINT origin{0, 0};
    // WM_MOVE carries the client origin, relative to the parent's client area for a child and to
    // the screen otherwise.
    MapWindowPoints(handle, parent && (style & WS_CHILD) ? parent : nullptr, &origin, 1);
    Send(handle, WM_MOVE, 0, MAKELPARAM(origin.x, origin.y));
  }
  if (!IsWindow(handle)) return nullptr;
  if (style & WS_VISIBLE) ShowWindow(handle, (style & WS_MINIMIZE) ? SW_SHOWMINIMIZED : SW_SHOW);
  return IsWindow(handle) ? handle : nullptr;
}

BOOL DestroyWindow(HWND window) {
  std::vector<HWND> owned;
  {
    LOCKED_UI;
    Window* w = FindWindow(window);
    if (!w || w->destroying) return 0;
    // Set before any message goes out, so a nested DestroyWindow for the same handle returns 0
    // instead of running all this twice.
    w->destroying = true;
    for (HWND h : AllWindows()) {
      Window* o = FindWindow(h);
      if (o && o->owner == window && !IsChildStyle(o)) owned.push_back(h);
    }
  }
  // Owned windows go first, each through the full sequence. The list was gathered beforehand
  // because their procedures may change the window lists.
  for (HWND h : owned) DestroyWindow(h);
  LOCKED_UI;
  Window* w = FindWindow(window);
  if (!w) return 1;
  ThreadState& me = Me();
  if (me.capture && Within(me.capture, window)) ReleaseCapture();
  if (me.focus && Within(me.focus, window)) {
    HWND old = me.focus;
    // Cleared before WM_KILLFOCUS, so a procedure that asks for the focus no longer gets the dying
    // window.
    me.focus = nullptr;
    if (old == window || FindWindow(old)) Send(old, WM_KILLFOCUS, 0, 0);
  }
  w = FindWindow(window);
  if (w && !IsChildStyle(w)) {
    bool wasVisible = (w->style & WS_VISIBLE) != 0;
    // Hidden before another window is picked, so neither the picker nor a nested activation can
    // settle on this one.
    w->style &= ~WS_VISIBLE;
    if (me.active == window) {
      ActivateAnother(window);
    } else if (wasVisible && !me.active) {
      (void)0;
    }
  } else if (w) {
    w->style &= ~WS_VISIBLE;
  }
  // Two passes: WM_DESTROY to the whole branch from the top down, then WM_NCDESTROY and freeing
  // from the bottom up.
  SendDestroy(window);
  FreeWindow(window);
  return 1;
}

BOOL IsWindow(HWND window) {
  LOCKED_UI;
  // True for the desktop too, and for a window being destroyed until its object is removed.
  return Find<Window>(window, Kind::Window) != nullptr;
}

BOOL IsWindowVisible(HWND window) {
  LOCKED_UI;
  return VisibleChain(window);
}

// Looks at the window's own flag only; a window under a disabled parent still counts as enabled
// here, unlike in EnabledChain.
BOOL IsWindowEnabled(HWND window) {
  LOCKED_UI;
  Window* w = FindWindow(window);
  return w && !(w->style & WS_DISABLED);
}

BOOL IsIconic(HWND window) {
  LOCKED_UI;
  Window* w = FindWindow(window);
  return w && (w->style & WS_MINIMIZE);
}

BOOL IsZoomed(HWND window) {
  LOCKED_UI;
  Window* w = FindWindow(window);
  return w && (w->style & WS_MAXIMIZE);
}

BOOL IsChild(HWND parent, HWND window) {
  LOCKED_UI;
  Window* w = FindWindow(window);
  return w && IsChildStyle(w) && parent != window && Within(window, parent);
}

HWND GetParent(HWND window) {
  LOCKED_UI;
  Window* w = FindWindow(window);
  if (!w) return nullptr;
  return IsChildStyle(w) ? w->parent : w->owner;
}

HWND SetParent(HWND window, HWND parent) {
  LOCKED_UI;
  Window* w = FindWindow(window);
  if (!w || (parent && !FindWindow(parent)) || parent == window) return nullptr;
  // A parent from the window's own branch would close a ring that ClientOrigin and Collect would
  // follow without end.
  if (parent && Within(parent, window)) return nullptr;
  HWND old = IsChildStyle(w) ? w->parent : nullptr;
  // Taken before the links change, so the window can keep its place on the screen. At (100, 80) on
  // the screen with a new parent whose client origin is (60, 50), it gets (40, 30).
  RECT screen = ScreenRect(w);
  Unlink(window, w);
  if (parent) {
    w->style |= WS_CHILD;
    w->parent = parent;
    FindWindow(parent)->children.insert(FindWindow(parent)->children.begin(), window);
    POINT o = ClientOrigin(FindWindow(parent));
    w->x = screen.left - o.x;
    w->y = screen.top - o.y;
  } else {
    w->style &= ~WS_CHILD;
    w->parent = nullptr;
    w->x = screen.left;
    w->y = screen.top;
    Ui().topLevel.insert(Ui().topLevel.begin(), window);
  }
  // Null means failure, so a window that had no parent reports the desktop.
  return old ? old : GetDesktopWindow();
}

HWND GetDesktopWindow(void) {
  LOCKED_UI;
  static HWND desktop = nullptr;
  // Made on first use, and again when the object is gone from the table, since the static handle
  // outlives it.
  if (!Find<Window>(desktop, Kind::Window)) {
    auto w = std::make_unique<Window>();
    w->className = "#32769";
    // The stock mark is what hides the desktop from FindWindow, and so from posting, moving and
    // destroying.
    w->stock = true;
    Screen& screen = TheScreen();
    w->width = screen.width;
    w->height = screen.height;
    desktop = static_cast<HWND>(AddObject(std::move(w)));
  }
  return desktop;
}

HWND GetWindow(HWND window, uint32_t relation) {
  LOCKED_UI;
  Window* w = FindWindow(window);
  if (!w) return nullptr;
  if (relation == GW_CHILD) return w->children.empty() ? nullptr : w->children.front();
  // From here on, relations follow the sibling list, where next means one further down in the Z
  // order.
  if (relation == GW_OWNER) return IsChildStyle(w) ? nullptr : w->owner;
  std::vector<HWND>& list = Siblings(w);
  auto it = std::find(list.begin(), list.end(), window);
  if (it == list.end()) return nullptr;
  switch (relation) {
    case GW_HWNDFIRST:
      return list.front();
    case GW_HWNDLAST:
      return list.back();
    case GW_HWNDNEXT:
      return it + 1 == list.end() ? nullptr : *(it + 1);
    case GW_HWNDPREV:
      return it == list.begin() ? nullptr : *(it - 1);
    default:
      return nullptr;
  }
}

HWND GetTopWindow(HWND window) {
  LOCKED_UI;
  if (!window || window == GetDesktopWindow())
    return Ui().topLevel.empty() ? nullptr : Ui().topLevel.front();
  return GetWindow(window, GW_CHILD);
}

HWND FindWindowA(const char* className, const char* title) {
  LOCKED_UI;
  for (HWND h : Ui().topLevel) {
    Window* w = FindWindow(h);
    if (!w || w->destroying) continue;
    if (className && strcasecmp(w->className.c_str(), className) != 0) continue;
    if (title && w->title != title) continue;
    return h;
  }
  return nullptr;
}

// Goes through a copy and calls proc without the lock, so proc may create or destroy windows;
// those gone meanwhile are skipped. Returns 0 as soon as proc does.
BOOL EnumWindows(WNDENUMPROC proc, intptr_t user) {
  if (!proc) return 0;
  std::vector<HWND> list;
  {
    LOCKED_UI;
    list = Ui().topLevel;
  }
  for (HWND h : list) {
    if (IsWindow(h) && !proc(h, user)) return 0;
  }
  return 1;
}

BOOL EnumChildWindows(HWND parent, WNDENUMPROC proc, intptr_t user) {
  if (!proc) return 0;
  std::vector<HWND> list;
  {
    LOCKED_UI;
    Window* w = FindWindow(parent);
    if (!w) return 0;
    // Takes in all descendants, not just direct children.
    for (HWND child : w->children) Collect(child, &list);
  }
  for (HWND h : list) {
    if (IsWindow(h) && !proc(h, user)) return 0;
  }
  return 1;
}

// ---- Texts and window values ---------------------------------------------------

int GetWindowTextA(HWND window, char* buffer, int size) {
  if (!buffer || size <= 0) return 0;
  // Leaves the caller an empty string even if the window is stale or its procedure writes nothing.
  buffer[0] = 0;
  if (!IsWindow(window)) return 0;
  return static_cast<int>(
      Send(window, WM_GETTEXT, static_cast<WPARAM>(size), reinterpret_cast<LPARAM>(buffer)));
}

int GetWindowTextLengthA(HWND window) {
  return static_cast<int>(Send(window, WM_GETTEXTLENGTH, 0, 0));
}

BOOL SetWindowTextA(HWND window, const char* text) {
  if (!IsWindow(window)) return 0;
  return Send(window, WM_SETTEXT, 0, reinterpret_cast<LPARAM>(text ? text : "")) != 0;
}

intptr_t GetWindowLongPtrA(HWND window, int offset) {
  LOCKED_UI;
  Window* w = FindWindow(window);
  if (!w) return 0;
  switch (offset) {
    case GWLP_WNDPROC:
      return reinterpret_cast<intptr_t>(w->proc);
    case GWLP_USERDATA:
      return w->userData;
    case GWL_STYLE:
      return static_cast<intptr_t>(w->style);
    case GWL_EXSTYLE:
      return static_cast<intptr_t>(w->exStyle);
    case GWLP_ID:
      return IsChildStyle(w) ? w->id : 0;
    case GWLP_HINSTANCE:
      return reinterpret_cast<intptr_t>(w->instance);
    case GWLP_HWNDPARENT:
      return reinterpret_cast<intptr_t>(IsChildStyle(w) ? w->parent : w->owner);
    default:
      break;
  }
  // The whole value must fit: with 8 extra bytes offset 0 works, and offset 4 would need 12. A
  // negative offset not handled above ends here too.
  if (offset < 0 || static_cast<size_t>(offset) + sizeof(intptr_t) > w->extra.size()) return 0;
  intptr_t value;
  std::memcpy(&value, w->extra.data() + offset, sizeof value);
  return value;
}

intptr_t SetWindowLongPtrA(HWND window, int offset, intptr_t value) {
  LOCKED_UI;
  Window* w = FindWindow(window);
  if (!w) return 0;
  // Read through the getter, so the old value follows the same rules; that call takes the display
  // lock again, which must therefore nest.
  intptr_t old = GetWindowLongPtrA(window, offset);
  switch (offset) {
    case GWLP_WNDPROC:
      w->proc = reinterpret_cast<WNDPROC>(value);
      return old;
    case GWLP_USERDATA:
      w->userData = value;
      return old;
    case GWL_STYLE:
      // Visibility and the disabled state change through their own calls.
      w->style = (static_cast<uint32_t>(value) & ~(WS_VISIBLE | WS_DISABLED | WS_CHILD)) |
                 (w->style & (WS_VISIBLE | WS_DISABLED | WS_CHILD));
      return old;
    case GWL_EXSTYLE:
      // Only the value is stored. Insets and Z order stay as they are until SetWindowPos is
      // called, with SWP_FRAMECHANGED for the insets.
      w->exStyle = static_cast<uint32_t>(value);
      return old;
    case GWLP_ID:
      w->id = value;
      return old;
    case GWLP_HINSTANCE:
      w->instance = reinterpret_cast<HINSTANCE>(value);
      return old;
    case GWLP_HWNDPARENT:
      // Changes the owner of a top-level window. A child keeps its parent, which SetParent alone
      // may change along with the lists.
      if (!IsChildStyle(w)) w->owner = TopLevelOf(reinterpret_cast<HWND>(value));
      return old;
    default:
      break;
  }
  if (offset < 0 || static_cast<size_t>(offset) + sizeof(intptr_t) > w->extra.size()) return 0;
  std::memcpy(w->extra.data() + offset, &value, sizeof value);
  return old;
}

int32_t GetWindowLongA(HWND window, int offset) {
  LOCKED_UI;
  Window* w = FindWindow(window);
  if (!w) return 0;
  if (offset < 0) return static_cast<int32_t>(GetWindowLongPtrA(window, offset));
  // Slots are 4 bytes here, so offset 4 is valid with 8 extra bytes, unlike in GetWindowLongPtrA.
  if (static_cast<size_t>(offset) + 4 > w->extra.size()) return 0;
  int32_t value;
  std::memcpy(&value, w->extra.data() + offset, 4);
  return value;
}

int32_t SetWindowLongA(HWND window, int offset, int32_t value) {
  LOCKED_UI;
  Window* w = FindWindow(window);
  if (!w) return 0;
  if (offset < 0) return static_cast<int32_t>(SetWindowLongPtrA(window, offset, value));
  if (static_cast<size_t>(offset) + 4 > w->extra.size()) return 0;
  int32_t old;
  std::memcpy(&old, w->extra.data() + offset, 4);
  std::memcpy(w->extra.data() + offset, &value, 4);
  return old;
}

// ---- Showing, enabling, activation, focus, capture -------------------------------

BOOL ShowWindow(HWND window, int command) {
  LOCKED_UI;
  Window* w = FindWindow(window);
  if (!w) return 0;
  // The result tells whether the window was visible before, not whether the call worked.
  bool was = (w->style & WS_VISIBLE) != 0;
  bool child = IsChildStyle(w);
  if (command == SW_HIDE) {
    if (!was) return 0;
    Send(window, WM_SHOWWINDOW, 0, 0);
    if (!(w = FindWindow(window))) return 1;
    w->style &= ~WS_VISIBLE;
    ThreadState& me = Me();
    if (me.capture && Within(me.capture, window)) ReleaseCapture();
    if (!child && me.active == window) {
      ActivateAnother(window);
    } else if (me.focus && Within(me.focus, window)) {
      // A hidden child hands the focus to its parent.
      SetFocus(child ? w->parent : nullptr);
    }
    return 1;
  }
  // Kept to see below whether the minimized or maximized state really changed.
  uint32_t before = w->style;
  switch (command) {
    case SW_SHOWMINIMIZED:
    case SW_MINIMIZE:
    case SW_SHOWMINNOACTIVE:
      w->style = (w->style | WS_MINIMIZE) & ~WS_MAXIMIZE;
      break;
    case SW_SHOWMAXIMIZED:
      w->style = (w->style | WS_MAXIMIZE) & ~WS_MINIMIZE;
      break;
    case SW_RESTORE:
    case SW_SHOWNORMAL:
      w->style &= ~(WS_MINIMIZE | WS_MAXIMIZE);
      break;
    default:
      break;
  }
  if (!was) {
    // WM_SHOWWINDOW goes out while the window still counts as hidden; the style bit follows once
    // the procedure has returned.
    Send(window, WM_SHOWWINDOW, 1, 0);
    if (!(w = FindWindow(window))) return 0;
    w->style |= WS_VISIBLE;
    w->update = PixelSet::FromBox({0, 0, ClientWidth(w), ClientHeight(w)});
    w->erase = true;
  }
  // The exclusive or leaves just the bits that differ, so WM_SIZE is sent only for a real change
  // of state.
  if ((before ^ w->style) & (WS_MINIMIZE | WS_MAXIMIZE)) {
    uintptr_t kind = (w->style & WS_MINIMIZE)   ? SIZE_MINIMIZED
                     : (w->style & WS_MAXIMIZE) ? SIZE_MAXIMIZED
                                                : SIZE_RESTORED;
    Send(window, WM_SIZE, kind, MAKELPARAM(ClientWidth(w), ClientHeight(w)));
    if (!(w = FindWindow(window))) return was;
  }
  bool activate = command != SW_SHOWNOACTIVATE && command != SW_SHOWNA &&
                  command != SW_SHOWMINNOACTIVE && command != SW_MINIMIZE;
  if (!child && activate && !(w->exStyle & WS_EX_NOACTIVATE)) Activate(window, WA_ACTIVE);
  return was;
}

BOOL EnableWindow(HWND window, BOOL enable) {
  LOCKED_UI;
  Window* w = FindWindow(window);
  if (!w) return 0;
  bool wasDisabled = (w->style & WS_DISABLED) != 0;
  // Already in the wanted state: an enabled window has wasDisabled false and !enable false, so
  // nothing is sent.
  if (wasDisabled == !enable) return wasDisabled;
  if (enable) {
    w->style &= ~WS_DISABLED;
  } else {
    // A drag or other mode of the window ends before it goes.
    Send(window, WM_CANCELMODE, 0, 0);
    if (!(w = FindWindow(window))) return 0;
    w->style |= WS_DISABLED;
    ThreadState& me = Me();
    // A disabled window can't keep the focus or the mouse, nor can anything inside it. This runs
    // after the style bit is set.
    if (me.focus && Within(me.focus, window)) SetFocus(nullptr);
    if (me.capture && Within(me.capture, window)) ReleaseCapture();
  }
  Send(window, WM_ENABLE, enable ? 1 : 0, 0);
  if ((w = FindWindow(window)) && (w->style & WS_VISIBLE)) InvalidateRect(window, nullptr, 1);
  return wasDisabled;
}

HWND GetActiveWindow(void) {
  LOCKED_UI;
  HWND active = Me().active;
  return FindWindow(active) ? active : nullptr;
}

HWND SetActiveWindow(HWND window) {
  LOCKED_UI;
  if (window && !FindWindow(window)) return nullptr;
  HWND old = Me().active;
  if (!window) return Activate(nullptr, WA_INACTIVE);
  Window* w = FindWindow(TopLevelOf(window));
  if (!w || !(w->style & WS_VISIBLE) || (w->style & WS_DISABLED)) return nullptr;
  Activate(window, WA_ACTIVE);
  return old;
}

HWND GetForegroundWindow(void) { return GetActiveWindow(); }

BOOL SetForegroundWindow(HWND window) {
  // Null from SetActiveWindow can mean failure or that nothing was active before, so the second
  // test settles which it was.
  return SetActiveWindow(window) != nullptr || GetActiveWindow() == TopLevelOf(window);
}

BOOL BringWindowToTop(HWND window) {
  // Without SWP_NOACTIVATE a visible top-level window is activated as well as raised.
  return SetWindowPos(window, HWND_TOP, 0, 0, 0, 0, SWP_NOMOVE | SWP_NOSIZE);
}

HWND GetFocus(void) {
  LOCKED_UI;
  HWND focus = Me().focus;
  return FindWindow(focus) ? focus : nullptr;
}

HWND SetFocus(HWND window) {
  LOCKED_UI;
  ThreadState& me = Me();
  HWND old = FindWindow(me.focus) ? me.focus : nullptr;
  if (window) {
    Window* w = FindWindow(window);
    if (!w || w->destroying) return nullptr;
    HWND top = TopLevelOf(window);
    // The focus lives only inside the active window, so its top-level window is activated first;
    // if that is refused, the focus doesn't move.
    if (me.active != top) {
      Activate(top, WA_ACTIVE);
      if (me.active != top) return nullptr;
      // Handlers run by the activation may have moved the focus, so the old holder is read again.
      old = FindWindow(me.focus) ? me.focus : nullptr;
    }
  }
  if (old == window) return old;
  me.focus = window;
  if (old) Send(old, WM_KILLFOCUS, reinterpret_cast<WPARAM>(window), 0);
  // The WM_KILLFOCUS handler may have moved the focus elsewhere or destroyed the window; then
  // WM_SETFOCUS would be untrue.
  if (window && me.focus == window && FindWindow(window))
    Send(window, WM_SETFOCUS, reinterpret_cast<WPARAM>(old), 0);
  return old;
}

HWND GetCapture(void) {
  LOCKED_UI;
  HWND capture = Me().capture;
  return FindWindow(capture) ? capture : nullptr;
}

HWND SetCapture(HWND window) {
  LOCKED_UI;
  if (!FindWindow(window)) return nullptr;
  ThreadState& me = Me();
  HWND old = FindWindow(me.capture) ? me.capture : nullptr;
  me.capture = window;
  if (old && old != window) Send(old, WM_CAPTURECHANGED, 0, reinterpret_cast<LPARAM>(window));
  return old;
}

BOOL ReleaseCapture(void) {
  LOCKED_UI;
  ThreadState& me = Me();
  HWND old = me.capture;
  // Cleared before the message, so that a handler that calls ReleaseCapture again finds nothing to
  // release and the calls end.
  me.capture = nullptr;
  if (FindWindow(old)) Send(old, WM_CAPTURECHANGED, 0, 0);
  return 1;
}

// ---- Rectangles and points ----------------------------------------------------------

BOOL GetClientRect(HWND window, RECT* rect) {
  LOCKED_UI;
  Window* w = Find<Window>(window, Kind::Window);
  if (!w || !rect) return 0;
  *rect = {0, 0, ClientWidth(w), ClientHeight(w)};
  return 1;
}

BOOL GetWindowRect(HWND window, RECT* rect) {
  LOCKED_UI;
  Window* w = Find<Window>(window, Kind::Window);
  if (!w || !rect) return 0;
  *rect = ScreenRect(w);
  return 1;
}

BOOL AdjustWindowRectEx(RECT* rect, uint32_t style, BOOL menu, uint32_t exStyle) {
  if (!rect) return 0;
  int l, t, r, b;
  // The reverse of taking insets off: with a frame of 4 and a caption of 20, a client of (0, 0,
  // 100, 50) becomes (-4, -24, 104, 54).
  FrameInsets(style, exStyle, menu != 0, &l, &t, &r, &b);
  rect->left -= l;
  rect->top -= t;
  rect->right += r;
  rect->bottom += b;
  return 1;
}

BOOL AdjustWindowRect(RECT* rect, uint32_t style, BOOL menu) {
  return AdjustWindowRectEx(rect, style, menu, 0);
}

BOOL ClientToScreen(HWND window, POINT* point) {
  LOCKED_UI;
  Window* w = Find<Window>(window, Kind::Window);
  if (!w || !point) return 0;
  POINT o = w->stock ? POINT{0, 0} : ClientOrigin(w);
  point->x += o.x;
  point->y += o.y;
  return 1;
}

BOOL ScreenToClient(HWND window, POINT* point) {
  LOCKED_UI;
  Window* w = Find<Window>(window, Kind::Window);
  if (!w || !point) return 0;
  POINT o = w->stock ? POINT{0, 0} : ClientOrigin(w);
  point->x -= o.x;
  point->y -= o.y;
  return 1;
}

int MapWindowPoints(HWND from, HWND to, POINT* points, uint32_t count) {
  LOCKED_UI;
  // A handle FindWindow doesn't know, null and the desktop included, leaves the origin at (0, 0),
  // which means screen coordinates.
  POINT a{0, 0}, b{0, 0};
  if (Window* w = FindWindow(from)) a = ClientOrigin(w);
  if (Window* w = FindWindow(to)) b = ClientOrigin(w);
  int dx = a.x - b.x, dy = a.y - b.y;
  for (uint32_t i = 0; points && i < count; ++i) {
    points[i].x += dx;
    points[i].y += dy;
  }
  return static_cast<int>(MAKELPARAM(dx, dy));
}

namespace {

bool Holds(const RECT& r, POINT p) {
  // Right and bottom are outside, so two windows side by side never both hold a pixel on their
  // shared edge.
  return p.x >= r.left && p.x < r.right && p.y >= r.top && p.y < r.bottom;
}

// Takes the frontmost fitting child at each level. Hidden and disabled children are passed over,
// so the point falls to what lies behind them or to the parent. The handle must be live, as it
// isn't checked.
HWND DeepestChild(HWND window, POINT screen) {
  Window* w = FindWindow(window);
  for (HWND child : w->children) {
    Window* c = FindWindow(child);
    if (!c || !(c->style & WS_VISIBLE) || (c->style & WS_DISABLED)) continue;
    if (Holds(ScreenRect(c), screen)) return DeepestChild(child, screen);
  }
  return window;
}

}  // namespace

HWND WindowFromPoint(POINT point) {
  LOCKED_UI;
  for (HWND h : Ui().topLevel) {
    Window* w = FindWindow(h);
    if (!w || w->destroying || !(w->style & WS_VISIBLE)) continue;
    if (Holds(ScreenRect(w), point)) return DeepestChild(h, point);
  }
  return nullptr;
}

// Takes a point in client coordinates and looks at direct children only, hidden and disabled ones
// included. Outside the client area gives null, between children the parent.
HWND ChildWindowFromPoint(HWND parent, POINT point) {
  LOCKED_UI;
  Window* w = FindWindow(parent);
  if (!w) return nullptr;
  if (point.x < 0 || point.y < 0 || point.x >= ClientWidth(w) || point.y >= ClientHeight(w))
    return nullptr;
  POINT o = ClientOrigin(w);
  POINT screen{point.x + o.x, point.y + o.y};
  for (HWND child : w->children) {
    Window* c = FindWindow(child);
    if (c && Holds(ScreenRect(c), screen)) return child;
  }
  return parent;
}

// ---- Positioning -----------------------------------------------------------------------

BOOL SetWindowPos(HWND window, HWND after, int x, int y, int width, int height, uint32_t flags) {
  WINDOWPOS pos{};
  {
    LOCKED_UI;
    Window* w = FindWindow(window);
    if (!w) return 0;
    pos = WINDOWPOS{window, after, x, y, width, height, flags};
    // Fills in the present values, so that the WM_WINDOWPOSCHANGING handler sees real numbers for
    // what stays.
    if (flags & SWP_NOMOVE) pos.x = w->x, pos.y = w->y;
    if (flags & SWP_NOSIZE) pos.cx = w->width, pos.cy = w->height;
  }
  Send(window, WM_WINDOWPOSCHANGING, 0, reinterpret_cast<LPARAM>(&pos));
  {
    LOCKED_UI;
    Window* w = FindWindow(window);
    if (!w) return 0;
    ++Ui().changes;
    // The handler may have changed the flags and numbers, so from here on only pos counts, not the
    // arguments.
    flags = pos.flags;
    bool moved = !(flags & SWP_NOMOVE) && (pos.x != w->x || pos.y != w->y);
    bool sized = !(flags & SWP_NOSIZE) &&
                 (std::max(0, pos.cx) != w->width || std::max(0, pos.cy) != w->height);
    if (moved) w->x = pos.x, w->y = pos.y;
    if (sized || (flags & SWP_FRAMECHANGED)) {
      if (sized) w->width = std::max(0, pos.cx), w->height = std::max(0, pos.cy);
      UpdateInsets(w);
      // Needs the new insets, so UpdateInsets has to run first.
      ResizeSurface(w, ClientWidth(w), ClientHeight(w));
      if (!(flags & SWP_NOREDRAW)) {
        w->update = PixelSet::FromBox({0, 0, ClientWidth(w), ClientHeight(w)});
        w->erase = true;
      }
    }
    if (!(flags & SWP_NOZORDER)) PlaceInZOrder(window, w, pos.hwndInsertAfter);
    // The flags now say what really changed. A call that only alters the Z order ends up with both
    // set, and WM_WINDOWPOSCHANGED is not sent.
    if (!moved) pos.flags |= SWP_NOMOVE;
    if (!sized) pos.flags |= SWP_NOSIZE;
  }
  if (flags & SWP_SHOWWINDOW) ShowWindow(window, (flags & SWP_NOACTIVATE) ? SW_SHOWNA : SW_SHOW);
  if (flags & SWP_HIDEWINDOW) ShowWindow(window, SW_HIDE);
  if (!(flags & (SWP_NOACTIVATE | SWP_HIDEWINDOW)) && !(flags & SWP_NOZORDER)) {
    LOCKED_UI;
    Window* w = FindWindow(window);
    // A move activates the window unless the caller passes SWP_NOACTIVATE, SWP_NOZORDER or
    // SWP_HIDEWINDOW.
    if (w && !IsChildStyle(w) && (w->style & WS_VISIBLE)) Activate(window, WA_ACTIVE);
  }
  if (!(pos.flags & SWP_NOMOVE) || !(pos.flags & SWP_NOSIZE)) SendWindowPosChanged(window, &pos);
  return IsWindow(window);
}

BOOL MoveWindow(HWND window, int x, int y, int width, int height, BOOL repaint) {
  return SetWindowPos(window, nullptr, x, y, width, height,
                      SWP_NOZORDER | SWP_NOACTIVATE | (repaint ? 0 : SWP_NOREDRAW));
}

HDWP BeginDeferWindowPos(int count) {
  LOCKED_UI;
  if (count < 0) return nullptr;
  auto batch = std::make_unique<DeferBatch>();
  // The count is only a hint for the first allocation, capped at 4096; the batch can grow past it.
  batch->changes.reserve(static_cast<size_t>(std::min(count, 4096)));
  return static_cast<HDWP>(AddObject(std::move(batch)));
}

HDWP DeferWindowPos(HDWP handle, HWND window, HWND after, int x, int y, int width, int height,
                    uint32_t flags) {
  LOCKED_UI;
  DeferBatch* batch = Find<DeferBatch>(handle, Kind::DeferBatch);
  if (!batch) return nullptr;
  if (!FindWindow(window)) {
    // One stale window drops the whole batch, and its handle is dead from then on.
    RemoveObject(handle);
    return nullptr;
  }
  WINDOWPOS pos{window, after, x, y, width, height, flags};
  for (WINDOWPOS& p : batch->changes) {
    if (p.hwnd == window) {
      // A second change for the same window replaces the first entirely, flags included, and keeps
      // its place in the order.
      p = pos;
      return handle;
    }
  }
  batch->changes.push_back(pos);
  return handle;
}

BOOL EndDeferWindowPos(HDWP handle) {
  std::vector<WINDOWPOS> changes;
  {
    LOCKED_UI;
    DeferBatch* batch = Find<DeferBatch>(handle, Kind::DeferBatch);
    if (!batch) return 0;
    changes = std::move(batch->changes);
    // The batch is gone before any window moves, so a procedure called during the moves can't add
    // to it or end it again.
    RemoveObject(handle);
    ++Ui().batches;
  }
  BOOL ok = 1;
  for (const WINDOWPOS& p : changes) {
    // A failure is remembered but doesn't stop the remaining changes.
    if (!SetWindowPos(p.hwnd, p.hwndInsertAfter, p.x, p.y, p.cx, p.cy, p.flags)) ok = 0;
  }
  return ok;
}

// ---- Painting ----------------------------------------------------------------------------

BOOL InvalidateRect(HWND window, const RECT* rect, BOOL erase) {
  LOCKED_UI;
  if (!window) {
    // No window given means all of them, each with its whole client area.
    for (HWND h : AllWindows()) InvalidateRect(h, nullptr, erase);
    return 1;
  }
  Window* w = FindWindow(window);
  if (!w) return 0;
  Box all{0, 0, ClientWidth(w), ClientHeight(w)};
  // Clipped to the client area: for a client of 30 by 16, (-5, 10, 50, 40) becomes (0, 10, 30,
  // 16). If nothing is left, the erase mark isn't touched either.
  Box box = rect ? Box{std::max(rect->left, 0), std::max(rect->top, 0),
                       std::min(rect->right, all.right), std::min(rect->bottom, all.bottom)}
                 : all;
  if (box.Empty()) return 1;
  w->update = PixelSet::Combine(w->update, PixelSet::FromBox(box), RegionOp::Or);
  if (erase) w->erase = true;
  return 1;
}

BOOL InvalidateRgn(HWND window, HRGN region, BOOL erase) {
  LOCKED_UI;
  Window* w = FindWindow(window);
  if (!w) return 0;
  if (!region) return InvalidateRect(window, nullptr, erase);
  Region* r = Find<Region>(region, Kind::Region);
  if (!r) return 0;
  PixelSet clipped = PixelSet::Combine(
      r->set, PixelSet::FromBox({0, 0, ClientWidth(w), ClientHeight(w)}), RegionOp::And);
  w->update = PixelSet::Combine(w->update, clipped, RegionOp::Or);
  if (erase && !clipped.Empty()) w->erase = true;
  return 1;
}

BOOL ValidateRect(HWND window, const RECT* rect) {
  LOCKED_UI;
  Window* w = FindWindow(window);
  if (!w) return 0;
  if (!rect) {
    w->update = PixelSet();
  } else {
    w->update = PixelSet::Combine(
        w->update, PixelSet::FromBox({rect->left, rect->top, rect->right, rect->bottom}),
        RegionOp::Diff);
  }
  // With nothing left to paint, a waiting erase is dropped too; otherwise a later paint would
  // clear the background without being asked.
  if (w->update.Empty()) w->erase = false;
  return 1;
}

BOOL GetUpdateRect(HWND window, RECT* rect, BOOL) {
  LOCKED_UI;
  Window* w = FindWindow(window);
  if (!w) return 0;
  Box b = w->update.Empty() ? Box{} : w->update.Bounds();
  if (rect) *rect = {b.left, b.top, b.right, b.bottom};
  return !w->update.Empty();
}

HDC BeginPaint(HWND window, PAINTSTRUCT* paint) {
  HDC dc;
  bool erase;
  {
    LOCKED_UI;
    Window* w = FindWindow(window);
    if (!w || !paint) return nullptr;
    std::memset(paint, 0, sizeof *paint);
    // Taken out before any drawing, so whatever is invalidated while painting collects for the
    // next WM_PAINT.
    PixelSet region = std::move(w->update);
    w->update = PixelSet();
    erase = w->erase;
    w->erase = false;
    dc = GetDC(window);
    // Drawing through this context reaches only the pixels that needed an update.
    if (Dc* d = FindDc(dc)) d->state.clip = region;
    Box b = region.Empty() ? Box{} : region.Bounds();
    paint->hdc = dc;
    paint->rcPaint = {b.left, b.top, b.right, b.bottom};
  }
  // Sent after the lock is released. A result of 0 means the procedure didn't erase, and fErase
  // then tells the program to do it.
  paint->fErase = erase ? !Send(window, WM_ERASEBKGND, reinterpret_cast<WPARAM>(dc), 0) : 0;
  return dc;
}

BOOL EndPaint(HWND window, const PAINTSTRUCT* paint) {
  if (!paint) return 0;
  // Only the context is given back; the update region was already cleared by BeginPaint.
  ReleaseDC(window, paint->hdc);
  return 1;
}

BOOL UpdateWindow(HWND window) {
  {
    LOCKED_UI;
    Window* w = FindWindow(window);
    if (!w) return 0;
    // Nothing to paint, or hidden somewhere up the chain, counts as success, and the region waits
    // until the window shows.
    if (w->update.Empty() || !VisibleChain(window)) return 1;
  }
  Send(window, WM_PAINT, 0, 0);
  return 1;
}

BOOL RedrawWindow(HWND window, const RECT* rect, HRGN region, uint32_t flags) {
  std::vector<HWND> targets;
  {
    LOCKED_UI;
    Window* w = FindWindow(window);
    if (!w) return 0;
    targets.push_back(window);
    if (flags & RDW_ALLCHILDREN) {
      // Collected in advance, since painting may change the tree; the calls below look each handle
      // up again.
      for (HWND child : w->children) Collect(child, &targets);
    }
  }
  for (HWND h : targets) {
    bool self = h == window;
    if (flags & RDW_INVALIDATE) {
      if (self && region)
        InvalidateRgn(h, region, (flags & RDW_ERASE) != 0);
      else
        InvalidateRect(h, self ? rect : nullptr, (flags & RDW_ERASE) != 0);
    }
    if (flags & RDW_VALIDATE) ValidateRect(h, self ? rect : nullptr);
    if (flags & RDW_UPDATENOW) UpdateWindow(h);
  }
  return 1;
}

HDC GetWindowDC(HWND window) { return GetDC(window); }

HBRUSH GetSysColorBrush(int index) {
  LOCKED_UI;
  static std::map<int, std::pair<COLORREF, HBRUSH>> brushes;
  COLORREF color = GetSysColor(index);
  auto it = brushes.find(index);
  // The cached brush is used only while the system colour is the same and the object still exists,
  // as a colour may be changed or the objects reset.
  if (it != brushes.end() && it->second.first == color && FindObject(it->second.second))
    return it->second.second;
  HBRUSH brush = CreateSolidBrush(color);
  // As a stock object the shared brush survives UnregisterClassA when a class used it for its
  // background.
  if (Object* o = FindObject(brush)) o->stock = true;
  brushes[index] = {color, brush};
  return brush;
}
