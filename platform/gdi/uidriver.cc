// The test driver's views of the screen: window records and their listing,
// window paths, pictures of windows and of the screen (frames, captions
// and children put together from each window's own bitmap), the
// clipboard's text, and a user's resize by the frame.
#include <algorithm>
#include <cstdio>
#include <cstring>

#include "platform/gdi/user.h"

using namespace gdi;

namespace {

// Cuts the text to fit and always ends it with a zero: "hello" into a size of 4 leaves "hel". A
// null buffer or zero size writes nothing, which lets the callers below ask for a length alone.
void CopyText(char* to, size_t size, const std::string& from) {
  if (to && size) snprintf(to, size, "%s", from.c_str());
}

// A surface with text drawn on it through a memory context.
void TextOnto(Surface* target, int x, int y, const std::string& text, COLORREF color,
              const Box& clip) {
  // An empty text would ask for a bitmap of width zero.
  if (text.empty()) return;
  int width = static_cast<int>(text.size()) * ARBORGDI_FONT_WIDTH;
  HBITMAP bitmap = CreateBitmap(width, ARBORGDI_FONT_HEIGHT, 1, 24, nullptr);
  HDC dc = CreateCompatibleDC(nullptr);
  HGDIOBJ old = SelectObject(dc, bitmap);
  // A key colour marks what the text leaves alone.
  const COLORREF key = RGB(1, 2, 3);
  // The whole bitmap gets the key first, so after the text is drawn any pixel still equal to it is
  // background and is skipped in the copy. The text colour must therefore differ from the key.
  FillSolid(dc, RECT{0, 0, width, ARBORGDI_FONT_HEIGHT}, key);
  PlainText(dc, 0, 0, text, color);
  Bitmap* b = Find<Bitmap>(bitmap, Kind::Bitmap);
  for (int row = 0; b && row < ARBORGDI_FONT_HEIGHT; ++row) {
    for (int col = 0; col < width; ++col) {
      int tx = x + col, ty = y + row;
      // Both tests are needed: the clip box may reach past the surface, and At is called only with
      // coordinates inside it.
      if (tx < clip.left || ty < clip.top || tx >= clip.right || ty >= clip.bottom) continue;
      if (tx < 0 || ty < 0 || tx >= target->width || ty >= target->height) continue;
      COLORREF c = b->surface.At(col, row);
      if (c != key) target->At(tx, ty) = c;
    }
  }
  // The bitmap has to be out of the context before it is deleted, so the old one goes back in
  // first, then the context goes, then the bitmap.
  SelectObject(dc, old);
  DeleteDC(dc);
  DeleteObject(bitmap);
}

void FillBox(Surface* target, Box box, COLORREF color, const Box& clip) {
  // Trims the box to both the clip and the surface. With a target 80 wide and a clip of 0 to 100,
  // a box from -5 to 90 becomes 0 to 80. A box wholly outside ends up with its edges crossed, and
  // the loops then run zero times.
  box = {std::max({box.left, clip.left, 0}), std::max({box.top, clip.top, 0}),
         std::min({box.right, clip.right, target->width}),
         std::min({box.bottom, clip.bottom, target->height})};
  for (int y = box.top; y < box.bottom; ++y) {
    for (int x = box.left; x < box.right; ++x) target->At(x, y) = color;
  }
}

// Boxes that do not meet give crossed edges, not a zero box: 0 to 10 with 20 to 30 gives left 20,
// right 10. Use the result only through Empty or through loops that stop when left reaches right.
Box Intersect(const Box& a, const Box& b) {
  return {std::max(a.left, b.left), std::max(a.top, b.top), std::min(a.right, b.right),
          std::min(a.bottom, b.bottom)};
}

// Draws the window (its window rectangle's top-left at ox, oy) onto the
// target within clip: frame, caption, client pixels, then the children
// from the bottom of the Z order up.
void Compose(HWND window, Surface* target, int ox, int oy, Box clip) {
  Window* w = FindWindow(window);
  if (!w) return;
  Box whole = Intersect(clip, {ox, oy, ox + w->width, oy + w->height});
  if (whole.Empty()) return;
  // The frame must come first, because DrawFrame fills the whole window rectangle and the client
  // pixels are then laid over its middle. A window with no insets has no frame to draw.
  if (w->insetLeft || w->insetTop || w->insetRight || w->insetBottom)
    DrawFrame(w, target, ox, oy, w->ncActive);
  int cx = ox + w->insetLeft, cy = oy + w->insetTop;
  // A window 200 wide with insets of 4 on each side has 192 client columns. The zero floor covers
  // a window smaller than its own frame. This box is also the clip for the children, so their
  // client pixels stay inside the parent's client area.
  Box client = Intersect(whole, {cx, cy, cx + std::max(0, w->width - w->insetLeft - w->insetRight),
                                 cy + std::max(0, w->height - w->insetTop - w->insetBottom)});
  for (int y = client.top; y < client.bottom; ++y) {
    for (int x = client.left; x < client.right; ++x) {
      int sx = x - cx, sy = y - cy;
      if (x < 0 || y < 0 || x >= target->width || y >= target->height) continue;
      // The window's bitmap can be smaller than its client area; pixels beyond it keep what the
      // target already holds.
      if (sx < w->surface.width && sy < w->surface.height) target->At(x, y) = w->surface.At(sx, sy);
    }
  }
  std::vector<HWND> children = w->children;
  // The list runs from the top of the Z order down, so walking it backwards lets upper windows
  // cover lower ones.
  for (auto it = children.rbegin(); it != children.rend(); ++it) {
    Window* c = FindWindow(*it);
    // Visibility is tested for children only. The window first passed in is drawn even when
    // hidden, so a picture of a hidden window still works.
    if (!c || !(c->style & WS_VISIBLE)) continue;
    // A child's position counts from its parent's client corner, hence cx and cy and not ox and
    // oy.
    Compose(*it, target, cx + c->x, cy + c->y, client);
  }
}

// Draws the window with its corner at 0, 0, wherever it stands on the screen. A window of zero
// width or height still gives a picture one pixel wide or high.
bool Picture(HWND window, Surface* out) {
  Window* w = FindWindow(window);
  if (!w ||
      !out->Resize(std::max(1, w->width), std::max(1, w->height), GetSysColor(COLOR_BACKGROUND)))
    return false;
  Compose(window, out, 0, 0, {0, 0, out->width, out->height});
  return true;
}

// The PNG writer takes an object handle, so the surface is moved into a temporary bitmap object,
// which is removed again whether or not the writing succeeded.
BOOL WriteSurface(Surface&& surface, const char* path) {
  auto bitmap = std::make_unique<Bitmap>();
  bitmap->surface = std::move(surface);
  void* handle = AddObject(std::move(bitmap));
  BOOL ok = ArborGdiWritePng(handle, path);
  RemoveObject(handle);
  return ok;
}

void DescribeWindow(HWND h, int depth, std::string* out) {
  Window* w = FindWindow(h);
  if (!w) return;
  RECT r = ScreenRect(w);
  ThreadState& me = Me();
  char line[512];
  // The star takes the indent from depth, two spaces for each level. A class name and title too
  // long for the buffer are cut, but the fields after them are still added, because each is
  // appended to the string separately. A focused child one level down might read: Button "OK" #1
  // (10,20,85,43) focus, after two spaces.
  snprintf(line, sizeof line, "%*s%s \"%s\"", depth * 2, "", w->className.c_str(),
           w->title.c_str());
  *out += line;
  if (IsChildStyle(w)) *out += " #" + std::to_string(static_cast<int>(w->id));
  if (w->dialogTemplate) *out += " template " + std::to_string(w->dialogTemplate);
  snprintf(line, sizeof line, " (%d,%d,%d,%d)", r.left, r.top, r.right, r.bottom);
  *out += line;
  if (!(w->style & WS_VISIBLE)) *out += " hidden";
  if (w->style & WS_DISABLED) *out += " disabled";
  if (me.active == h) *out += " active";
  if (me.focus == h) *out += " focus";
  if (me.capture == h) *out += " capture";
  *out += "\n";
  for (HWND child : w->children) DescribeWindow(child, depth + 1, out);
}

}  // namespace

namespace gdi {

void DrawFrame(const Window* w, Surface* target, int ox, int oy, bool active) {
  Box clip{0, 0, target->width, target->height};
  Box outer{ox, oy, ox + w->width, oy + w->height};
  FillBox(target, outer, GetSysColor(COLOR_BTNFACE), clip);
  // The outermost line of the frame is dark.
  FillBox(target, {outer.left, outer.top, outer.right, outer.top + 1},
          GetSysColor(COLOR_WINDOWFRAME), clip);
  FillBox(target, {outer.left, outer.bottom - 1, outer.right, outer.bottom},
          GetSysColor(COLOR_WINDOWFRAME), clip);
  FillBox(target, {outer.left, outer.top, outer.left + 1, outer.bottom},
          GetSysColor(COLOR_WINDOWFRAME), clip);
  FillBox(target, {outer.right - 1, outer.top, outer.right, outer.bottom},
          GetSysColor(COLOR_WINDOWFRAME), clip);
  // WS_CAPTION is two bits, WS_BORDER and WS_DLGFRAME, so both must be set; a plain nonzero test
  // would give every bordered window a caption.
  if ((w->style & WS_CAPTION) != WS_CAPTION) return;
  int frame = w->insetLeft;
  int height = GetSystemMetrics((w->exStyle & WS_EX_TOOLWINDOW) ? SM_CYSMCAPTION : SM_CYCAPTION);
  Box caption{ox + frame, oy + frame, ox + w->width - frame, oy + frame + height};
  FillBox(target, caption, GetSysColor(active ? COLOR_ACTIVECAPTION : COLOR_INACTIVECAPTION), clip);
  Box text = caption;
  // The box is square and keeps 2 pixels from the caption's edges: with a height of 18 and a right
  // edge at 200 it spans 184 to 198, 14 pixels each way. The title's clip then ends 2 pixels
  // before it, so a long title cannot run under the box.
  if (w->style & WS_SYSMENU) {
    // The close box at the right.
    Box close{caption.right - height + 2, caption.top + 2, caption.right - 2, caption.bottom - 2};
    FillBox(target, close, GetSysColor(COLOR_BTNFACE), clip);
    TextOnto(target, close.left + (close.right - close.left - ARBORGDI_FONT_WIDTH) / 2,
             close.top + (close.bottom - close.top - ARBORGDI_FONT_HEIGHT) / 2, "x",
             GetSysColor(COLOR_BTNTEXT), close);
    text.right = close.left - 2;
  }
  TextOnto(target, caption.left + 4, caption.top + (height - ARBORGDI_FONT_HEIGHT) / 2, w->title,
           GetSysColor(active ? COLOR_CAPTIONTEXT : COLOR_INACTIVECAPTIONTEXT), text);
}

}  // namespace gdi

BOOL ArborUiWindowInfo(HWND window, ARBOR_WINDOWINFO* info) {
  LOCKED_UI;
  Window* w = FindWindow(window);
  if (!w || !info) return 0;
  std::memset(info, 0, sizeof *info);
  info->window = window;
  // A window reports either a parent or an owner, never both; the child style decides which.
  info->parent = IsChildStyle(w) ? w->parent : nullptr;
  info->owner = IsChildStyle(w) ? nullptr : w->owner;
  CopyText(info->class_name, sizeof info->class_name, w->className);
  CopyText(info->text, sizeof info->text, w->title);
  info->style = w->style;
  info->ex_style = w->exStyle;
  info->id = IsChildStyle(w) ? static_cast<int32_t>(w->id) : 0;
  info->dialog = w->dialogTemplate;
  info->window_rect = ScreenRect(w);
  POINT o = ClientOrigin(w);
  info->client_rect = {o.x, o.y, o.x + std::max(0, w->width - w->insetLeft - w->insetRight),
                       o.y + std::max(0, w->height - w->insetTop - w->insetBottom)};
  info->visible = VisibleChain(window);
  info->enabled = !(w->style & WS_DISABLED);
  ThreadState& me = Me();
  info->active = me.active == window;
  info->focus = me.focus == window;
  info->capture = me.capture == window;
  return 1;
}

HWND ArborUiFind(const char* path) {
  LOCKED_UI;
  return ResolvePath(path ? path : "");
}

// Returns the full length without the final zero, even when the buffer is too small. A caller can
// pass null and 0 first, then a buffer one byte larger than the result.
size_t ArborUiDescribe(char* buffer, size_t size) {
  LOCKED_UI;
  std::string out;
  for (HWND h : Ui().topLevel) DescribeWindow(h, 0, &out);
  CopyText(buffer, size, out);
  return out.size();
}

BOOL ArborUiWritePng(HWND window, const char* path) {
  LOCKED_UI;
  Surface picture;
  if (!path || !Picture(window, &picture)) return 0;
  return WriteSurface(std::move(picture), path);
}

BOOL ArborUiWriteScreenPng(const char* path) {
  LOCKED_UI;
  Screen& screen = TheScreen();
  Surface picture;
  if (!path || !picture.Resize(screen.width, screen.height, GetSysColor(COLOR_BACKGROUND)))
    return 0;
  std::vector<HWND> list = Ui().topLevel;
  for (auto it = list.rbegin(); it != list.rend(); ++it) {
    Window* w = FindWindow(*it);
    if (!w || !(w->style & WS_VISIBLE)) continue;
    Compose(*it, &picture, w->x, w->y, {0, 0, picture.width, picture.height});
  }
  return WriteSurface(std::move(picture), path);
}

// The position is in client coordinates, and the insets turn it into a place in the picture: with
// insets of 4 left and 23 top, (0, 0) reads picture pixel (4, 23), and small negative values reach
// the frame. The whole window is drawn again for each call.
COLORREF ArborUiPixel(HWND window, int x, int y) {
  LOCKED_UI;
  Window* w = FindWindow(window);
  Surface picture;
  if (!w || !Picture(window, &picture)) return CLR_INVALID;
  int px = x + w->insetLeft, py = y + w->insetTop;
  if (px < 0 || py < 0 || px >= picture.width || py >= picture.height) return CLR_INVALID;
  return picture.At(px, py);
}

size_t ArborUiClipboardText(char* buffer, size_t size) {
  std::string text;
  {
    LOCKED_UI;
    // The clipboard is closed only if this call opened it, so one opened elsewhere stays open.
    bool opened = OpenClipboard(nullptr);
    HGLOBAL block = static_cast<HGLOBAL>(GetClipboardData(CF_TEXT));
    if (const char* p = static_cast<const char*>(GlobalLock(block))) {
      // The block may lack a final zero, so its size bounds the search for one.
      text.assign(p, strnlen(p, GlobalSize(block)));
      GlobalUnlock(block);
    }
    if (opened) CloseClipboard();
  }
  CopyText(buffer, size, text);
  return text.size();
}

void ArborUiResizeByUser(HWND window, int width, int height) {
  MINMAXINFO info{};
  {
    LOCKED_UI;
    if (!FindWindow(window)) return;
    info.ptMaxSize = {GetSystemMetrics(SM_CXSCREEN), GetSystemMetrics(SM_CYSCREEN)};
    info.ptMinTrackSize = {GetSystemMetrics(SM_CXMIN), GetSystemMetrics(SM_CYMIN)};
    info.ptMaxTrackSize = info.ptMaxSize;
  }
  // Sent after the locked block has ended, so the window's procedure does not run under the lock
  // taken here. It may change the limits filled in above.
  SendMessageA(window, WM_GETMINMAXINFO, 0, reinterpret_cast<LPARAM>(&info));
  // std::clamp needs a lower bound no greater than the upper. If the window answers with a minimum
  // of 120 and a maximum of 100, the larger is used for both and the width becomes 120.
  width = std::clamp(width, static_cast<int>(info.ptMinTrackSize.x),
                     std::max(info.ptMinTrackSize.x, info.ptMaxTrackSize.x));
  height = std::clamp(height, static_cast<int>(info.ptMinTrackSize.y),
                      std::max(info.ptMinTrackSize.y, info.ptMaxTrackSize.y));
  SetWindowPos(window, nullptr, 0, 0, width, height, SWP_NOMOVE | SWP_NOZORDER | SWP_NOACTIVATE);
}
