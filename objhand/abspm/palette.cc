/*
 * Builds the floating tool window, keeps its buttons in step with the editor's command states and
 * answers tooltip requests. One item table drives the rest: it is packed into byte records when
 * the toolbar is made, and the idle update walks it again to find each command. The toolbar is
 * created under the editor and only then moved into the tool window, while the window procedure
 * hands activation and closing back to the editor. Commands double as UI string numbers, which is
 * how a tooltip finds its text.
 */
#include "objhand/abspm/palette.h"

#include <cstring>

#include "objhand/common/services.h"
#include "objhand/common/support.h"
#include "shared/coding.h"
#include "stdctrls.h"

namespace obj {

namespace {

// One toolbar position. Separators carry command 0, and the update loop relies on that to skip
// them.
struct ToolbarItem {
  int16_t image;  // -1: a separator
  uint16_t command;
  uint8_t style;
};

// The table order is the order on screen. The array size is fixed, so a missing entry would
// compile as a zero-filled item; change kToolbarItems together with the rows.
constexpr ToolbarItem kItems[kToolbarItems] = {
    {-1, 0, TBSTYLE_SEP},
    {1, kCmdSave, TBSTYLE_BUTTON},
    {2, kCmdClose, TBSTYLE_BUTTON},
    {-1, 0, TBSTYLE_SEP},
    {6, kCmdSelect, TBSTYLE_CHECK},
    {7, kCmdRectangle, TBSTYLE_CHECK},
    {8, kCmdRounded, TBSTYLE_CHECK},
    {9, kCmdEllipse, TBSTYLE_CHECK},
    {-1, 0, TBSTYLE_SEP},
    {16, kCmdLinkKindFirst + kKindJump, TBSTYLE_CHECK},
    {19, kCmdLinkKindFirst + kKindQuery, TBSTYLE_CHECK},
    {20, kCmdLinkKindFirst + kKindProgram, TBSTYLE_CHECK},
    {21, kCmdLinkKindFirst + kKindData, TBSTYLE_CHECK},
    {22, kCmdLinkKindFirst + kKindObject, TBSTYLE_CHECK},
    {-1, 0, TBSTYLE_SEP},
    {10, kCmdMoveFirst, TBSTYLE_BUTTON},
    {11, kCmdMoveLast, TBSTYLE_BUTTON},
    {12, kCmdMoveEarlier, TBSTYLE_BUTTON},
    {13, kCmdMoveLater, TBSTYLE_BUTTON},
    {-1, 0, TBSTYLE_SEP},
    {14, kCmdVersion, TBSTYLE_BUTTON},
    {-1, 0, TBSTYLE_SEP},
};

// The palette's styles, for its frame.
constexpr uint32_t kPaletteStyle = WS_POPUP | WS_VISIBLE | WS_CAPTION | WS_SYSMENU;
// Both style constants also go into AdjustWindowRectEx below, so the computed frame matches the
// window really created.
constexpr uint32_t kPaletteExStyle = WS_EX_TOOLWINDOW;

}  // namespace

// Writes fields at byte offsets, so struct padding in this build does not matter. Item 1 starts at
// byte 14; the clearing leaves the reserved bytes, item data and string index at 0.
void ToolbarButtonRecords(uint8_t records[kToolbarItems * kToolbarRecordSize]) {
  std::memset(records, 0, kToolbarItems * kToolbarRecordSize);
  for (int i = 0; i < kToolbarItems; ++i) {
    uint8_t* r = records + i * kToolbarRecordSize;
    // A separator's -1 is stored as 0xFFFF.
    EncodeFixed16(r + TBBUTTON_IMAGE, static_cast<uint16_t>(kItems[i].image));
    EncodeFixed16(r + TBBUTTON_COMMAND, kItems[i].command);
    r[TBBUTTON_STATE] = TBSTATE_ENABLED;
    r[TBBUTTON_STYLE] = kItems[i].style;
  }
}

// An index outside the table gives 0, the same answer as a separator.
uint16_t ToolbarCommand(int item) {
  return item >= 0 && item < kToolbarItems ? kItems[item].command : 0;
}

// The tooltip window is owned by the palette and not its child, so GW_CHILD does not find it.
HWND PaletteToolbar(HWND palette) { return palette ? GetWindow(palette, GW_CHILD) : nullptr; }

// All windows start with zero size because the final size depends on the laid-out buttons. Each
// failure destroys what was made before it.
HWND CreateToolPalette(HWND editor, POINT anchor) {
  char title[kUiStringSize];
  LoadResString(kUiPaletteTitle, title, sizeof title);
  // For a WS_POPUP window the editor becomes the owner, and GetParent in the window procedure
  // returns that owner.
  HWND palette = CreateWindowExA(kPaletteExStyle, kPaletteClass, title, kPaletteStyle, 0, 0, 0, 0,
                                 editor, nullptr, FrameworkInstance(), nullptr);
  if (!palette) return nullptr;
  HWND tips = CreateWindowExA(WS_EX_TOPMOST, TOOLTIPCLASSNAMEA, nullptr, TTS_ALWAYSTIP, 0, 0, 0, 0,
                              palette, nullptr, FrameworkInstance(), nullptr);
  if (!tips) {
    DestroyWindow(palette);
    return nullptr;
  }
  // Created under the editor on purpose: a toolbar keeps notifying the parent it was created with,
  // even after SetParent moves it into the palette.
  HWND toolbar = CreateWindowExA(
      0, TOOLBARCLASSNAMEA, "", WS_CHILD | WS_VISIBLE | CCS_TOP | CCS_NODIVIDER, 0, 0, 0, 0, editor,
      reinterpret_cast<HMENU>(static_cast<intptr_t>(-1)), FrameworkInstance(), nullptr);
  if (!toolbar) {
    DestroyWindow(tips);
    DestroyWindow(palette);
    return nullptr;
  }
  SendMessageA(toolbar, TB_SETBUTTONSIZE, 0, MAKELPARAM(23, 24));
  SendMessageA(toolbar, TB_SETBITMAPSIZE, 0, MAKELPARAM(16, 15));
  // The record size must be known before any buttons are added, as the toolbar steps through the
  // array by it.
  SendMessageA(toolbar, TB_BUTTONSTRUCTSIZE, kToolbarRecordSize, 0);
  SendMessageA(toolbar, TB_SETTOOLTIPS, reinterpret_cast<uintptr_t>(tips), 0);
  TBADDBITMAP bitmap{UiLibrary(), kToolbarBitmap};
  SendMessageA(toolbar, TB_ADDBITMAP, kToolbarImages, reinterpret_cast<intptr_t>(&bitmap));
  uint8_t records[kToolbarItems * kToolbarRecordSize];
  ToolbarButtonRecords(records);
  SendMessageA(toolbar, TB_ADDBUTTONS, kToolbarItems, reinterpret_cast<intptr_t>(records));
  SetParent(toolbar, palette);

  // The width is the sum of all item rectangles, separators included, so the buttons fit in one
  // row.
  int width = 0;
  for (int i = 0; i < kToolbarItems; ++i) {
    RECT item{};
    SendMessageA(toolbar, TB_GETITEMRECT, static_cast<uintptr_t>(i),
                 reinterpret_cast<intptr_t>(&item));
    width += item.right - item.left;
  }
  RECT frame{};
  GetWindowRect(toolbar, &frame);
  // GetWindowRect answers in screen coordinates; only the height is kept and the rectangle is
  // moved to the origin.
  frame.bottom -= frame.top;
  frame.top = 0;
  frame.left = 0;
  frame.right = width;
  AdjustWindowRectEx(&frame, kPaletteStyle, 0, kPaletteExStyle);
  frame.bottom += 8;
  const int w = frame.right - frame.left;
  const int h = frame.bottom - frame.top;
  // With anchor.x 400 and a width of 500, x is 150; with anchor.x 100 it would be -150 and becomes
  // 0.
  int x = anchor.x - w / 2;
  int y = anchor.y - h;
  if (x < 0) x = 0;
  if (y < 0) y = 0;
  SetWindowPos(palette, nullptr, x, y, w, h, SWP_NOZORDER | SWP_NOACTIVATE);
  RECT client{};
  GetClientRect(palette, &client);
  SetWindowPos(toolbar, nullptr, 0, 2, client.right - client.left, client.bottom - client.top,
               SWP_NOZORDER | SWP_NOACTIVATE);
  return palette;
}

intptr_t TOOLPALETTE_WINDOWPROC(HWND window, uint32_t message, uintptr_t wparam, intptr_t lparam) {
  HWND editor = GetParent(window);
  switch (message) {
    // The message is not passed on, so the palette itself stays if the editor declines to close.
    case WM_CLOSE:
      // Closing the palette closes the editor, with its question.
      if (editor) SendMessageA(editor, WM_CLOSE, 0, 0);
      return 0;
    case WM_MOUSEACTIVATE:
      return MA_NOACTIVATE;
    // The default handling runs first because it carries out a caption drag; activation goes back
    // to the editor afterwards.
    case WM_NCLBUTTONDOWN: {
      const intptr_t result = DefWindowProcA(window, message, wparam, lparam);
      if (editor && GetActiveWindow() != editor) SetActiveWindow(editor);
      return result;
    }
    case WM_LBUTTONDOWN:
      if (editor && GetActiveWindow() != editor) SetActiveWindow(editor);
      return 0;
    default:
      return RelayRightButtonUp(window, message, wparam, lparam);
  }
}

namespace {

void ToolbarEnable(const CommandUpdater* u, bool on) {
  SendMessageA(static_cast<HWND>(u->target), TB_ENABLEBUTTON, u->item, MAKELPARAM(on ? 1 : 0, 0));
}
void ToolbarCheck(const CommandUpdater* u, bool on) {
  SendMessageA(static_cast<HWND>(u->target), TB_CHECKBUTTON, u->item, MAKELPARAM(on ? 1 : 0, 0));
}

}  // namespace

// Every call starts again at the first item. If a message waits after the save button, 1 is
// returned and later buttons keep their old state until another call.
int UpdateToolbarCommands(SpotmapEditor* editor) {
  HWND toolbar = PaletteToolbar(editor->palette);
  if (!toolbar) return 0;
  for (int i = 0; i < kToolbarItems; ++i) {
    const uint16_t command = kItems[i].command;
    if (command == 0) continue;
    const CommandUpdater updater{ToolbarEnable, ToolbarCheck, ToolbarCheck,
                                 toolbar,       command,      editor->radioMark};
    UpdateCommandState(editor, command, updater);
    MSG waiting;
    // PM_NOREMOVE leaves the message queued for the caller's own loop.
    if (PeekMessageA(&waiting, nullptr, 0, 0, PM_NOREMOVE | PM_NOYIELD)) return 1;
  }
  return 0;
}

intptr_t ToolbarTooltipText(SpotmapEditor* editor, intptr_t lparam) {
  auto* request = reinterpret_cast<TOOLTIPTEXTA*>(lparam);
  if (!request || request->hdr.code != TTN_NEEDTEXTA) return 0;
  // Clearing the whole buffer also supplies the terminator that strncpy may not write.
  std::memset(request->szText, 0, sizeof request->szText);
  request->lpszText = request->szText;
  if (GetActiveWindow() != editor->window) return 0;
  char text[kUiStringSize];
  LoadResString(static_cast<uint16_t>(request->hdr.idFrom), text, sizeof text);
  // For a string "Save the map\nSave" the tip is "Save"; a string without a line feed gives an
  // empty tip.
  const char* tip = std::strchr(text, '\n');
  if (!tip) return 0;
  std::strncpy(request->szText, tip + 1, sizeof request->szText - 1);
  return 0;
}

}  // namespace obj
