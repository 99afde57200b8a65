/*
 * Small window, drawing and version helpers, mostly independent of each other, built on the
 * Win32-style calls of the display layer. Several depend on the platform version: CenterWindow and
 * RelayRightButtonUp read the major version from the low byte of GetVersion and behave differently
 * from 4 on, while GetVersionEx splits the same number into a record. Helpers that create drawing
 * objects or take heap memory for their own use release them before returning.
 */
#include "objhand/common/services.h"

#include <cstring>

#include "objhand/common/subheap.h"
#include "objhand/common/support.h"

namespace obj {

int ShowMessageBox(HWND owner, const char* format, const char* caption, uint32_t style,
                   TextArgs args) {
  char text[512];
  FormatText(text, sizeof text, format, args);
  return MessageBoxA(owner, text, caption ? caption : "", style);
}

void CenterWindow(HWND window, HWND reference) {
  RECT self, over;
  if (!GetWindowRect(window, &self)) return;
  // The parent stands in for a null reference; the whole screen is used only when there is no
  // parent or the rectangle cannot be read.
  if (!reference) reference = GetParent(window);
  if (!reference || !GetWindowRect(reference, &over)) {
    over = {0, 0, GetSystemMetrics(SM_CXSCREEN), GetSystemMetrics(SM_CYSCREEN)};
  }
  const int width = self.right - self.left, height = self.bottom - self.top;
  // A window 200 wide over a reference from 100 to 500 gets x = 100 + (400 - 200) / 2 = 200.
  int x = over.left + (over.right - over.left - width) / 2;
  int y = over.top + (over.bottom - over.top - height) / 2;
  RECT area = {0, 0, GetSystemMetrics(SM_CXSCREEN), GetSystemMetrics(SM_CYSCREEN)};
  const uint32_t version = GetVersion();
  if ((version & 0xFF) >= 4) {
    RECT work;
    if (SystemParametersInfoA(SPI_GETWORKAREA, 0, &work, 0)) area = work;
  }
  // Right and bottom come first so that left and top win: a window 1000 wide in an area from 0 to
  // 800 gets -200, then 0, and its top left corner stays visible.
  if (x + width > area.right) x = area.right - width;
  if (y + height > area.bottom) y = area.bottom - height;
  if (x < area.left) x = area.left;
  if (y < area.top) y = area.top;
  MoveWindow(window, x, y, width, height, 0);
}

intptr_t RelayRightButtonUp(HWND window, uint32_t message, uintptr_t wparam, intptr_t lparam) {
  // From 4.0 on the default procedure itself turns the button release into WM_CONTEXTMENU, so
  // posting one here as well would double it.
  if (message != WM_RBUTTONUP || (GetVersion() & 0xFF) >= 4) {
    return DefWindowProcA(window, message, wparam, lparam);
  }
  HWND target = window;
  HWND parent = GetParent(window);
  // GetParent also returns the owner of a window that is no child, so the style is tested before
  // the parent becomes the target.
  if ((static_cast<uint32_t>(GetWindowLongPtrA(window, GWL_STYLE)) & WS_CHILD) && parent) {
    target = parent;
    char name[32] = {};
    HWND grandparent = GetParent(parent);
    if (grandparent && GetClassNameA(window, name, sizeof name) &&
        CompareTextNoCase(name, "Arbor Header", sizeof "Arbor Header") == 0) {
      target = grandparent;
    }
  }
  POINT point = {GET_X_LPARAM(lparam), GET_Y_LPARAM(lparam)};
  // The mouse position is relative to window, so it is converted with that window and not with the
  // target.
  ClientToScreen(window, &point);
  PostMessageA(target, WM_CONTEXTMENU, reinterpret_cast<uintptr_t>(window),
               MAKELPARAM(point.x, point.y));
  return 0;
}

HCURSOR SetWaitCursor() { return SetCursor(LoadCursorA(nullptr, IDC_WAIT)); }

// Takes the handle SetWaitCursor returned, which puts back the cursor shown before the wait.
HCURSOR RestoreCursor(HCURSOR cursor) { return SetCursor(cursor); }

HBITMAP CreateMenuDotBitmap(HDC dc) {
  const int width = GetSystemMetrics(SM_CXMENUCHECK), height = GetSystemMetrics(SM_CYMENUCHECK);
  if (width <= 0 || height <= 0) return nullptr;
  HDC memory = CreateCompatibleDC(dc);
  if (!memory) return nullptr;
  // A new memory context holds a monochrome bitmap, so a bitmap compatible with it is monochrome
  // too.
  HBITMAP bitmap = CreateCompatibleBitmap(memory, width, height);
  if (bitmap) {
    HGDIOBJ before = SelectObject(memory, bitmap);
    PatBlt(memory, 0, 0, width, height, WHITENESS);
    HGDIOBJ brush = SelectObject(memory, GetStockObject(BLACK_BRUSH));
    HGDIOBJ pen = SelectObject(memory, GetStockObject(BLACK_PEN));
    // With a 13 pixel check-mark size this is 4, and the disc covers pixels 4 to 8.
    const int x = (width - 5) / 2, y = (height - 5) / 2;
    Ellipse(memory, x, y, x + 5, y + 5);
    SelectObject(memory, pen);
    SelectObject(memory, brush);
    // The bitmap must leave the context before the context is deleted; it then belongs to the
    // caller.
    SelectObject(memory, before);
  }
  DeleteDC(memory);
  return bitmap;
}

bool GetTextExtentOfPart(HDC dc, const char* text, size_t count, SIZE* size) {
  // The limit keeps count within the int passed below. The copy does not stop at a zero, so text
  // must have count readable bytes.
  if (!text || !size || count > 0x7FFFFFFF) return false;
  auto* part = static_cast<char*>(SubHeapAlloc(nullptr, count + 1));
  if (!part) return false;
  std::memcpy(part, text, count);
  part[count] = 0;
  const bool ok = GetTextExtentPoint32A(dc, part, static_cast<int>(count), size) != 0;
  SubHeapFree(part);
  return ok;
}

bool GetVersionEx(VersionInfo* info) {
  static VersionInfo kept{};
  static bool made = false;
  if (!info) return false;
  if (!made) {
    const uint32_t version = GetVersion();
    kept.size = sizeof kept;
    kept.major = version & 0xFF;
    kept.minor = (version >> 8) & 0xFF;
    // The top two bits of the upper word are masked off as flags. 0x05650004 gives major 4, minor
    // 0, build 1381 and platform 2.
    kept.build = (version >> 16) & 0x3FFF;
    // Upper word 0x4000 or more (or minor version 95): a 95-like system;
    // otherwise NT.
    kept.platform = (version >> 16) >= 0x4000 || kept.minor == 95 ? 1 : 2;
    made = true;
  }
  *info = kept;
  return true;
}

}  // namespace obj
