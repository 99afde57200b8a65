// The window, cursor, text and version services of the handlers, over the
// display (arborgdi.h): formatted message boxes, centring a window inside
// the work area, the wait cursor, the check-mark bitmap of menus, text
// extents of a part of a text and the platform's version record.
#pragma once

#include <cstddef>
#include <cstdint>

#include "arborgdi.h"
#include "objhand/common/textformat.h"

namespace obj {

// The format filled with args (at most 511 characters) in a message box;
// the box's answer.
int ShowMessageBox(HWND owner, const char* format, const char* caption, uint32_t style,
                   TextArgs args = {});

// Centres window over reference (null: the desktop), then moves it inside
// the work area (the whole screen on versions before 4.0 or without one).
void CenterWindow(HWND window, HWND reference);

// A window procedure's handling of a right button release: before version
// 4.0 of the platform, WM_RBUTTONUP becomes a WM_CONTEXTMENU posted to the
// window's parent (to its grandparent for an "Arbor Header" window, to the
// window itself when it is no child), with the window as wParam and the
// mouse position in screen coordinates as lParam, and 0 is answered. Every
// other message, and every message from 4.0 on, goes to the default window
// procedure.
intptr_t RelayRightButtonUp(HWND window, uint32_t message, uintptr_t wparam, intptr_t lparam);

// Shows the hourglass; the cursor before it.
HCURSOR SetWaitCursor();
// Shows cursor again; the one it replaces.
HCURSOR RestoreCursor(HCURSOR cursor);

// A bitmap of the menu check-mark size, white with a black disc 5 pixels
// across at its centre; null on failure.
HBITMAP CreateMenuDotBitmap(HDC dc);

// The extent of the first count characters of text; false on failure.
bool GetTextExtentOfPart(HDC dc, const char* text, size_t count, SIZE* size);

// The version record, filled once and copied after.
struct VersionInfo {
  uint32_t size;  // 148
  uint32_t major;
  uint32_t minor;
  uint32_t build;
  uint32_t platform;  // 1 Windows 95 kind, 2 NT, 3 others
  char service[128];
};
static_assert(sizeof(VersionInfo) == 148);
bool GetVersionEx(VersionInfo* info);

}  // namespace obj
