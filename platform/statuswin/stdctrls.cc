// STDCTRLS.so: the toolbar, tooltip, status bar and progress bar window
// classes over the headless window system. Each window keeps its state
// behind the pointer in its window bytes; the classes are registered when
// the library is loaded.
#include "stdctrls.h"

#include <algorithm>
#include <cstring>
#include <string>
#include <vector>

#include "shared/coding.h"

namespace {

// Null until WM_NCCREATE has stored the record and again after WM_NCDESTROY, so callers test it
// before use. The cast is unchecked: T must be the record type of the window's own class.
template <typename T>
T* StateOf(HWND window) {
  return reinterpret_cast<T*>(GetWindowLongPtrA(window, 0));
}

// The state record T of a window: made at WM_NCCREATE, freed at
// WM_NCDESTROY. true when the message was one of those two.
template <typename T>
bool KeepState(HWND window, uint32_t message) {
  if (message == WM_NCCREATE) {
    SetWindowLongPtrA(window, 0, reinterpret_cast<intptr_t>(new T));
    return true;
  }
  if (message == WM_NCDESTROY) {
    delete StateOf<T>(window);
    // Messages that still arrive after this find null instead of the freed record.
    SetWindowLongPtrA(window, 0, 0);
    return true;
  }
  return false;
}

// Halves of a message parameter read with their sign: 0xFFFF becomes -1, not 65535, which lets the
// size messages refuse negative values.
int LowSigned(intptr_t value) { return static_cast<int16_t>(LOWORD(value)); }
int HighSigned(intptr_t value) { return static_cast<int16_t>(HIWORD(value)); }

// Brushes from GetSysColorBrush belong to the system, so nothing is deleted here.
void FillSysColor(HDC dc, const RECT& rect, int index) {
  FillRect(dc, &rect, GetSysColorBrush(index));
}

// ---- Toolbar --------------------------------------------------------------

struct Button {
  // Index into the image strip. A negative index, or one from imageCount up, leaves the button
  // without a picture.
  int16_t image;
  uint16_t command;
  // TBSTATE_ bits. Changes after loading go through SetButtonState, which also asks for the
  // repaint.
  uint8_t state;
  uint8_t style;
  uint32_t data;
  int16_t string;
};

struct Toolbar {
  // Taken from the creation parameters and not updated when the toolbar gets another parent;
  // WM_COMMAND and tip requests go here.
  HWND notify = nullptr;    // the window it was created for
  HWND tooltips = nullptr;  // its tooltip window
  // While this is 0 or below TBBUTTON_SIZE, AddButtons refuses all records.
  uint32_t recordSize = 0;  // announced with TB_BUTTONSTRUCTSIZE
  int buttonWidth = 24, buttonHeight = 22;
  int imageWidth = 16, imageHeight = 15;
  // Null until AddBitmap succeeds, which it does once per toolbar; deleted at WM_NCDESTROY.
  HBITMAP images = nullptr;  // the strip (the toolbar's own)
  int imageCount = 0;
  std::vector<Button> buttons;
  std::vector<uint32_t> messages;  // every message sent, for tests
  // Index into buttons, -1 when none is held. It is set together with the mouse capture and reset
  // on release or when the capture is lost.
  int pressed = -1;                // the button held down by the mouse
  int hover = -1;                  // the button the tooltip is shown for
};

// Positions are not stored but summed from the left on each call, so hiding a button or changing
// the button size moves the rest without further work. With 23 pixel buttons and 8 pixel
// separators, a separator followed by two buttons gives 0 to 8, 8 to 31 and 31 to 54. index must
// be below buttons.size().
RECT ItemRect(const Toolbar& bar, size_t index) {
  int x = 0;
  for (size_t i = 0; i < index; ++i) {
    if (bar.buttons[i].state & TBSTATE_HIDDEN) continue;
    x += bar.buttons[i].style & TBSTYLE_SEP ? TB_SEPARATOR_WIDTH : bar.buttonWidth;
  }
  const Button& b = bar.buttons[index];
  // A hidden button gets an empty rectangle at the place it would take, so ButtonAt cannot hit it.
  const int width = b.state & TBSTATE_HIDDEN ? 0
                    : b.style & TBSTYLE_SEP  ? TB_SEPARATOR_WIDTH
                                             : bar.buttonWidth;
  return RECT{x, 0, x + width, bar.buttonHeight};
}

// Right and bottom edges are exclusive, so a point on a shared border belongs to the button on its
// right: with width 23, x 22 is the first button and x 23 the second. Separators and empty space
// give -1. Disabled buttons are returned too; the press handler checks for them.
int ButtonAt(const Toolbar& bar, int x, int y) {
  for (size_t i = 0; i < bar.buttons.size(); ++i) {
    const RECT r = ItemRect(bar, i);
    if (x >= r.left && x < r.right && y >= r.top && y < r.bottom &&
        !(bar.buttons[i].style & TBSTYLE_SEP)) {
      return static_cast<int>(i);
    }
  }
  return -1;
}

// The first match wins when buttons share a command. Separators are passed over, so the command
// stored in one never stands for a button. The comparison uses the full width of command: 65636
// does not match a button with command 100.
int IndexOfCommand(const Toolbar& bar, uintptr_t command) {
  for (size_t i = 0; i < bar.buttons.size(); ++i) {
    if (!(bar.buttons[i].style & TBSTYLE_SEP) && bar.buttons[i].command == command) {
      return static_cast<int>(i);
    }
  }
  return -1;
}

// The toolbar's height follows its buttons; placed at the top of its
// parent it takes the parent's width.
void AutoSize(HWND window, const Toolbar& bar) {
  const uint32_t style = static_cast<uint32_t>(GetWindowLongPtrA(window, GWL_STYLE));
  HWND parent = GetParent(window);
  // The two low style bits are compared together, so CCS_TOP must be the exact value of that pair
  // and not just one bit set among them. Toolbars placed otherwise, or without a parent, keep the
  // size they have.
  if ((style & 0x3u) != CCS_TOP || !parent) return;
  RECT client{};
  GetClientRect(parent, &client);
  // Two pixels more than the buttons: a button height of 24 makes the toolbar 26 high.
  SetWindowPos(window, nullptr, 0, 0, client.right - client.left, bar.buttonHeight + 2,
               SWP_NOZORDER | SWP_NOACTIVATE);
}

// A button's state bit set or cleared; the button repainted when it
// changed. 0 for an unknown command.
intptr_t SetButtonState(HWND window, Toolbar* bar, uintptr_t command, uint8_t bit, bool on) {
  // Looked up by command and not by index, since the messages that change a state name the
  // command.
  const int index = IndexOfCommand(*bar, command);
  if (index < 0) return 0;
  Button& b = bar->buttons[static_cast<size_t>(index)];
  const uint8_t state =
      on ? static_cast<uint8_t>(b.state | bit) : static_cast<uint8_t>(b.state & ~bit);
  // An unchanged state needs no repaint but still returns 1, so the result tells whether the
  // button exists and not whether it changed.
  if (state != b.state) {
    b.state = state;
    const RECT r = ItemRect(*bar, static_cast<size_t>(index));
    InvalidateRect(window, &r, 1);
  }
  return 1;
}

intptr_t AddButtons(HWND window, Toolbar* bar, uintptr_t count, intptr_t records) {
  // Records of another size than the toolbar reads would be misread: the
  // size must have been announced, and hold a whole record.
  if (bar->recordSize < TBBUTTON_SIZE || !records) return 0;
  const auto* p = reinterpret_cast<const uint8_t*>(records);
  // The step is the announced size while the fields are read at fixed offsets, so longer records
  // work: at a size of 20 the second record starts at byte 20 and the extra bytes of each are
  // ignored. Everything is copied, so the caller's memory is not needed after the call.
  for (uintptr_t i = 0; i < count; ++i, p += bar->recordSize) {
    Button b{};
    // The cast restores the sign: a stored 0xFFFF becomes -1, which means no image.
    b.image = static_cast<int16_t>(DecodeFixed16(p + TBBUTTON_IMAGE));
    b.command = DecodeFixed16(p + TBBUTTON_COMMAND);
    b.state = p[TBBUTTON_STATE];
    b.style = p[TBBUTTON_STYLE];
    b.data = DecodeFixed32(p + TBBUTTON_DATA);
    b.string = static_cast<int16_t>(DecodeFixed16(p + TBBUTTON_STRING));
    bar->buttons.push_back(b);
  }
  AutoSize(window, *bar);
  InvalidateRect(window, nullptr, 1);
  return 1;
}

intptr_t AddBitmap(HWND window, Toolbar* bar, uintptr_t count, intptr_t lparam) {
  const auto* add = reinterpret_cast<const TBADDBITMAP*>(lparam);
  // One strip per toolbar: a second call fails with -1 and leaves the first strip in place.
  if (!add || count == 0 || bar->images) return -1;
  // With hInst set, nID is the number of a bitmap resource; without it, nID itself carries a
  // bitmap handle.
  HBITMAP bitmap = add->hInst ? LoadBitmapA(add->hInst, MAKEINTRESOURCEA(add->nID))
                              : reinterpret_cast<HBITMAP>(add->nID);
  if (!bitmap) return -1;
  // A bitmap loaded here already belongs to the toolbar and is kept as it is. Either way images
  // ends up as a handle the toolbar may delete.
  bar->images = add->hInst ? bitmap : nullptr;
  if (!add->hInst) {
    // A handle given stays the caller's: the toolbar draws from a copy.
    BITMAP info{};
    GetObjectA(bitmap, sizeof info, &info);
    HDC screen = GetDC(nullptr);
    HDC from = CreateCompatibleDC(screen);
    HDC to = CreateCompatibleDC(screen);
    bar->images = CreateCompatibleBitmap(screen, info.bmWidth, info.bmHeight);
    HGDIOBJ a = SelectObject(from, bitmap);
    HGDIOBJ b = SelectObject(to, bar->images);
    BitBlt(to, 0, 0, info.bmWidth, info.bmHeight, from, 0, 0, SRCCOPY);
    // The previous bitmaps go back in before the DCs are deleted: GDI lets a bitmap be in one
    // memory DC at a time, and both are used again later, one by the caller and one by
    // PaintToolbar.
    SelectObject(from, a);
    SelectObject(to, b);
    DeleteDC(from);
    DeleteDC(to);
    ReleaseDC(nullptr, screen);
  }
  // The count comes from the caller and is the bound PaintToolbar checks image indexes against.
  bar->imageCount = static_cast<int>(count);
  InvalidateRect(window, nullptr, 1);
  // 0 is success here, as the index of the first image added; failure is -1.
  return 0;
}

// A disabled button's image: every pixel that is not the button face
// drawn in the shadow colour, every other one of them.
void GreyImage(HDC dc, int x, int y, int width, int height) {
  // Works on pixels already on the DC, so it has to run after the image is drawn.
  const COLORREF face = GetSysColor(COLOR_BTNFACE);
  const COLORREF shadow = GetSysColor(COLOR_BTNSHADOW);
  for (int j = 0; j < height; ++j) {
    for (int i = 0; i < width; ++i) {
      const COLORREF c = GetPixel(dc, x + i, y + j);
      if (c == CLR_INVALID || c == face) continue;
      // The parity of i + j makes a checkerboard: offset 0,0 gets the shadow colour, 1,0 the face
      // colour and 1,1 the shadow again. Offsets count from the image corner, so the pattern looks
      // the same on each button.
      SetPixel(dc, x + i, y + j, (i + j) % 2 ? face : shadow);
    }
  }
}

// Fills the whole client area first and then draws each visible button in layers: the highlight of
// a checked one, the edge, the image, and the greying over it. A later layer relies on the earlier
// ones being on the DC.
void PaintToolbar(HWND window, Toolbar* bar) {
  PAINTSTRUCT ps;
  HDC dc = BeginPaint(window, &ps);
  RECT client{};
  GetClientRect(window, &client);
  FillSysColor(dc, client, COLOR_BTNFACE);
  HDC images = bar->images ? CreateCompatibleDC(dc) : nullptr;
  // The previous object is kept so that the strip can be taken out of the DC again before
  // DeleteDC.
  HGDIOBJ old = images ? SelectObject(images, bar->images) : nullptr;
  for (size_t i = 0; i < bar->buttons.size(); ++i) {
    const Button& b = bar->buttons[i];
    if (b.state & TBSTATE_HIDDEN) continue;
    RECT r = ItemRect(*bar, i);
    if (b.style & TBSTYLE_SEP) continue;
    // A checked button looks pressed in even when the mouse is not holding it.
    const bool down = (b.state & (TBSTATE_CHECKED | TBSTATE_PRESSED)) != 0;
    if (b.state & TBSTATE_CHECKED) {
      // Drawn in from the edge by 2 pixels on each side, which leaves the border to DrawEdge.
      RECT inside = r;
      inside.left += 2;
      inside.top += 2;
      inside.right -= 2;
      inside.bottom -= 2;
      FillSysColor(dc, inside, COLOR_BTNHIGHLIGHT);
    }
    DrawEdge(dc, &r, down ? EDGE_SUNKEN : EDGE_RAISED, BF_RECT);
    if (images && b.image >= 0 && b.image < bar->imageCount) {
      // Centred, and moved by one pixel when down so the picture follows the press. With the
      // default sizes, 24 by 22 and 16 by 15, the offsets are 4 and 3, or 5 and 4 when down.
      const int x = r.left + (bar->buttonWidth - bar->imageWidth) / 2 + (down ? 1 : 0);
      const int y = r.top + (bar->buttonHeight - bar->imageHeight) / 2 + (down ? 1 : 0);
      // The images lie side by side in the strip: at width 16, image 2 starts at x 32.
      BitBlt(dc, x, y, bar->imageWidth, bar->imageHeight, images, b.image * bar->imageWidth, 0,
             SRCCOPY);
      if (!(b.state & TBSTATE_ENABLED)) GreyImage(dc, x, y, bar->imageWidth, bar->imageHeight);
    }
  }
  if (images) {
    SelectObject(images, old);
    DeleteDC(images);
  }
  EndPaint(window, &ps);
}

// The tooltip of the button under the mouse: its text asked of the
// window the toolbar reports to, shown below the pointer, or hidden.
void ShowTip(HWND window, Toolbar* bar, int index, int x, int y) {
  if (index == bar->hover) return;
  // Stored before the request is sent, so further moves over the same button return above and the
  // owner is asked once per visit.
  bar->hover = index;
  if (!bar->tooltips) return;
  if (index < 0) {
    ShowWindow(bar->tooltips, SW_HIDE);
    return;
  }
  TOOLTIPTEXTA request{};
  request.hdr.hwndFrom = bar->tooltips;
  request.hdr.idFrom = bar->buttons[static_cast<size_t>(index)].command;
  request.hdr.code = TTN_NEEDTEXTA;
  // The owner may write into szText or point lpszText at a text of its own; starting at szText
  // makes both answers readable the same way below.
  request.lpszText = request.szText;
  SendMessageA(bar->notify, WM_NOTIFY, static_cast<uintptr_t>(request.hdr.idFrom),
               reinterpret_cast<intptr_t>(&request));
  // Ends the text even when the owner filled the whole array.
  request.szText[sizeof request.szText - 1] = '\0';
  const char* text = request.lpszText ? request.lpszText : request.szText;
  SetWindowTextA(bar->tooltips, text);
  // An empty answer means no tip; hiding also removes one still showing for the previous button.
  if (!*text) {
    ShowWindow(bar->tooltips, SW_HIDE);
    return;
  }
  // 20 pixels below the pointer, turned into screen coordinates because the tooltip is placed on
  // the screen and not inside the toolbar.
  POINT at{x, y + 20};
  ClientToScreen(window, &at);
  // Computed from a fixed character width: 11 characters take 11 times that width plus 8 pixels, 4
  // of them for the indent PaintTextLine uses.
  const int width = static_cast<int>(std::strlen(text)) * ARBORGDI_FONT_WIDTH + 8;
  SetWindowPos(bar->tooltips, HWND_TOPMOST, at.x, at.y, width, ARBORGDI_FONT_HEIGHT + 4,
               SWP_NOACTIVATE | SWP_SHOWWINDOW);
}

intptr_t ToolbarProc(HWND window, uint32_t message, uintptr_t wparam, intptr_t lparam) {
  Toolbar* bar = StateOf<Toolbar>(window);
  // Does not use KeepState, because the parent has to be read from the creation parameters, which
  // come with this message.
  if (message == WM_NCCREATE) {
    bar = new Toolbar;
    bar->notify = reinterpret_cast<const CREATESTRUCTA*>(lparam)->hwndParent;
    SetWindowLongPtrA(window, 0, reinterpret_cast<intptr_t>(bar));
    return DefWindowProcA(window, message, wparam, lparam);
  }
  if (!bar) return DefWindowProcA(window, message, wparam, lparam);
  // Logged before it is handled, so messages the toolbar refuses are in the list as well.
  // WM_NCCREATE is not, as it returned above.
  bar->messages.push_back(message);
  switch (message) {
    case WM_CREATE:
      AutoSize(window, *bar);
      return 0;
    case WM_NCDESTROY:
      // The strip goes before the record that holds its handle; the pointer is then cleared for
      // messages that may follow.
      if (bar->images) DeleteObject(bar->images);
      delete bar;
      SetWindowLongPtrA(window, 0, 0);
      return DefWindowProcA(window, message, wparam, lparam);
    case WM_PAINT:
      PaintToolbar(window, bar);
      return 0;
    case WM_ERASEBKGND:
      // Reports the background as erased: PaintToolbar fills the whole area anyway, and erasing
      // first would only add flicker.
      return 1;
    case TB_BUTTONSTRUCTSIZE:
      bar->recordSize = static_cast<uint32_t>(wparam);
      return 0;
    case TB_SETBUTTONSIZE:
    case TB_SETBITMAPSIZE: {
      // Width in the low half and height in the high half. A size that is zero or negative is
      // refused with 0 and leaves the old one.
      const int w = LowSigned(lparam), h = HighSigned(lparam);
      if (w <= 0 || h <= 0) return 0;
      if (message == TB_SETBUTTONSIZE) {
        bar->buttonWidth = w;
        bar->buttonHeight = h;
      } else {
        bar->imageWidth = w;
        bar->imageHeight = h;
      }
      AutoSize(window, *bar);
      return 1;
    }
    case TB_SETTOOLTIPS:
      bar->tooltips = reinterpret_cast<HWND>(wparam);
      return 0;
    case TB_GETTOOLTIPS:
      return reinterpret_cast<intptr_t>(bar->tooltips);
    case TB_ADDBITMAP:
      return AddBitmap(window, bar, wparam, lparam);
    case TB_ADDBUTTONS:
      return AddButtons(window, bar, wparam, lparam);
    case TB_AUTOSIZE:
      AutoSize(window, *bar);
      return 0;
    case TB_BUTTONCOUNT:
      return static_cast<intptr_t>(bar->buttons.size());
    case TB_COMMANDTOINDEX:
      return IndexOfCommand(*bar, wparam);
    case TB_GETITEMRECT: {
      auto* rect = reinterpret_cast<RECT*>(lparam);
      if (!rect || wparam >= bar->buttons.size()) return 0;
      *rect = ItemRect(*bar, wparam);
      return 1;
    }
    case TB_ENABLEBUTTON:
      return SetButtonState(window, bar, wparam, TBSTATE_ENABLED, LOWORD(lparam) != 0);
    case TB_CHECKBUTTON:
      return SetButtonState(window, bar, wparam, TBSTATE_CHECKED, LOWORD(lparam) != 0);
    case TB_PRESSBUTTON:
      return SetButtonState(window, bar, wparam, TBSTATE_PRESSED, LOWORD(lparam) != 0);
    case TB_HIDEBUTTON: {
      const intptr_t done =
          SetButtonState(window, bar, wparam, TBSTATE_HIDDEN, LOWORD(lparam) != 0);
      // The buttons to the right move, so the whole toolbar is repainted; the rectangle
      // SetButtonState invalidates is empty once the button is hidden.
      InvalidateRect(window, nullptr, 1);
      return done;
    }
    case TB_ISBUTTONENABLED:
    case TB_ISBUTTONCHECKED:
    case TB_ISBUTTONPRESSED:
    case TB_GETSTATE: {
      const int index = IndexOfCommand(*bar, wparam);
      // 0 is a possible state, so TB_GETSTATE reports an unknown command as -1, while the yes or
      // no questions answer 0.
      if (index < 0) return message == TB_GETSTATE ? -1 : 0;
      const uint8_t state = bar->buttons[static_cast<size_t>(index)].state;
      if (message == TB_GETSTATE) return state;
      const uint8_t bit = message == TB_ISBUTTONENABLED   ? TBSTATE_ENABLED
                          : message == TB_ISBUTTONCHECKED ? TBSTATE_CHECKED
                                                          : TBSTATE_PRESSED;
      return (state & bit) != 0;
    }
    case WM_LBUTTONDOWN:
    case WM_LBUTTONDBLCLK: {
      const int index = ButtonAt(*bar, GET_X_LPARAM(lparam), GET_Y_LPARAM(lparam));
      // A press on a disabled button, a separator or empty space starts nothing and takes no
      // capture.
      if (index < 0 || !(bar->buttons[static_cast<size_t>(index)].state & TBSTATE_ENABLED)) {
        return 0;
      }
      bar->pressed = index;
      SetButtonState(window, bar, bar->buttons[static_cast<size_t>(index)].command, TBSTATE_PRESSED,
                     true);
      // With the capture the release arrives here even when the pointer has left the toolbar, so
      // the button cannot stay pressed in.
      SetCapture(window);
      return 0;
    }
    case WM_LBUTTONUP: {
      if (bar->pressed < 0) return 0;
      const size_t index = static_cast<size_t>(bar->pressed);
      // Reset before ReleaseCapture, which sends WM_CAPTURECHANGED to this window: that case then
      // finds nothing pressed and leaves the work to the lines below.
      bar->pressed = -1;
      if (GetCapture() == window) ReleaseCapture();
      Button& b = bar->buttons[index];
      SetButtonState(window, bar, b.command, TBSTATE_PRESSED, false);
      // The click counts only when released over the button it began on, and only if that is still
      // enabled; dragging off cancels it.
      if (ButtonAt(*bar, GET_X_LPARAM(lparam), GET_Y_LPARAM(lparam)) != static_cast<int>(index) ||
          !(b.state & TBSTATE_ENABLED)) {
        return 0;
      }
      if (b.style & TBSTYLE_CHECK) {
        // Switched before the command is sent, so an owner that asks for TB_ISBUTTONCHECKED in its
        // handler gets the new state.
        SetButtonState(window, bar, b.command, TBSTATE_CHECKED, !(b.state & TBSTATE_CHECKED));
      }
      // Comes last because the owner may do anything in its handler, even destroy the toolbar; bar
      // and b are not used afterwards.
      SendMessageA(bar->notify, WM_COMMAND, MAKEWPARAM(b.command, 0),
                   reinterpret_cast<intptr_t>(window));
      return 0;
    }
    case WM_MOUSEMOVE:
      ShowTip(window, bar, ButtonAt(*bar, GET_X_LPARAM(lparam), GET_Y_LPARAM(lparam)),
              GET_X_LPARAM(lparam), GET_Y_LPARAM(lparam));
      return 0;
    case WM_CAPTURECHANGED:
      // The capture went elsewhere in the middle of a press: the button comes up again and no
      // command is sent.
      if (bar->pressed >= 0) {
        SetButtonState(window, bar, bar->buttons[static_cast<size_t>(bar->pressed)].command,
                       TBSTATE_PRESSED, false);
        bar->pressed = -1;
      }
      return 0;
    default:
      return DefWindowProcA(window, message, wparam, lparam);
  }
}

// ---- Tooltip --------------------------------------------------------------

// One line of text on a background, 4 pixels in from the left; framed in
// the text colour when frame is set.
void PaintTextLine(HWND window, const char* text, int background, int foreground, bool frame) {
  PAINTSTRUCT ps;
  HDC dc = BeginPaint(window, &ps);
  RECT client{};
  GetClientRect(window, &client);
  FillSysColor(dc, client, background);
  if (frame) FrameRect(dc, &client, GetSysColorBrush(foreground));
  // Keeps the text from painting its own background over the fill.
  SetBkMode(dc, TRANSPARENT);
  SetTextColor(dc, GetSysColor(foreground));
  RECT inside = client;
  inside.left += 4;
  // DT_NOPREFIX draws an ampersand as it stands instead of underlining the next letter.
  DrawTextA(dc, text, -1, &inside, DT_LEFT | DT_VCENTER | DT_SINGLELINE | DT_NOPREFIX);
  EndPaint(window, &ps);
}

// Has no state record; the text is the window's own caption, which ShowTip sets. Showing and
// placing the tip is also left to ShowTip.
intptr_t ToolTipProc(HWND window, uint32_t message, uintptr_t wparam, intptr_t lparam) {
  switch (message) {
    case WM_MOUSEACTIVATE:
      // Clicking the tip must not take the activation from the window being worked in.
      return MA_NOACTIVATE;
    case WM_NCHITTEST:
      // Lets the mouse through to the window underneath, so the tip does not get in the way of the
      // toolbar it describes.
      return HTTRANSPARENT;
    case WM_PAINT: {
      char text[256] = {};
      GetWindowTextA(window, text, sizeof text);
      PaintTextLine(window, text, COLOR_INFOBK, COLOR_INFOTEXT, true);
      return 0;
    }
    case WM_SETTEXT: {
      // The default handler stores the text first; the repaint asked for afterwards then reads the
      // new one.
      const intptr_t done = DefWindowProcA(window, message, wparam, lparam);
      InvalidateRect(window, nullptr, 1);
      return done;
    }
    default:
      return DefWindowProcA(window, message, wparam, lparam);
  }
}

// ---- Status bar -------------------------------------------------------------

struct StatusBar {
  // Chooses which of the two texts is painted. Both are kept, so switching back shows the earlier
  // text again.
  bool simple = false;
  std::string simpleText;
  std::string text;  // part 0
};

inline constexpr int kStatusHeight = ARBORGDI_FONT_HEIGHT + 6;

// Spans the parent's client width with a fixed height, its lower edge on the client bottom: in a
// client area of 300 by 200 it starts at 200 - kStatusHeight and is 300 wide.
void PlaceStatusBar(HWND window) {
  HWND parent = GetParent(window);
  if (!parent) return;
  RECT client{};
  GetClientRect(parent, &client);
  SetWindowPos(window, nullptr, 0, client.bottom - kStatusHeight, client.right, kStatusHeight,
               SWP_NOZORDER | SWP_NOACTIVATE);
}

intptr_t StatusBarProc(HWND window, uint32_t message, uintptr_t wparam, intptr_t lparam) {
  // At WM_NCDESTROY the record is already gone when the default handler runs, and the code below
  // is not reached for either of the two messages.
  if (KeepState<StatusBar>(window, message)) return DefWindowProcA(window, message, wparam, lparam);
  StatusBar* bar = StateOf<StatusBar>(window);
  switch (message) {
    case WM_CREATE:
      PlaceStatusBar(window);
      return 0;
    case WM_SIZE:
      // The parent's WM_SIZE passed on: the bar follows its bottom edge.
      if (GetParent(window)) {
        RECT r{};
        GetWindowRect(window, &r);
        RECT client{};
        GetClientRect(GetParent(window), &client);
        if (r.right - r.left != client.right) PlaceStatusBar(window);
      }
      return 0;
    case SB_SETTEXTA: {
      if (!bar) return 0;
      const char* text = reinterpret_cast<const char*>(lparam);
      // The low byte names the part; drawing flags such as SBT_NOBORDERS sit above it and are
      // masked off.
      const uint32_t part = LOWORD(wparam) & 0xFF;
      (part == SB_SIMPLEID ? bar->simpleText : bar->text) = text ? text : "";
      InvalidateRect(window, nullptr, 1);
      return 1;
    }
    case SB_GETTEXTA: {
      if (!bar) return 0;
      const std::string& text = (wparam & 0xFF) == SB_SIMPLEID ? bar->simpleText : bar->text;
      if (lparam) std::memcpy(reinterpret_cast<char*>(lparam), text.c_str(), text.size() + 1);
      return static_cast<intptr_t>(text.size());
    }
    case SB_SIMPLE:
      if (bar) bar->simple = wparam != 0;
      InvalidateRect(window, nullptr, 1);
      return 0;
    case WM_PAINT:
      PaintTextLine(window,
                    !bar          ? ""
                    : bar->simple ? bar->simpleText.c_str()
                                  : bar->text.c_str(),
                    COLOR_BTNFACE, COLOR_BTNTEXT, false);
      return 0;
    default:
      return DefWindowProcA(window, message, wparam, lparam);
  }
}

// ---- Progress bar -------------------------------------------------------------

struct Progress {
  int low = 0, high = 100, position = 0, step = 10;
};

intptr_t ProgressProc(HWND window, uint32_t message, uintptr_t wparam, intptr_t lparam) {
  if (KeepState<Progress>(window, message)) return DefWindowProcA(window, message, wparam, lparam);
  Progress* bar = StateOf<Progress>(window);
  if (!bar) return DefWindowProcA(window, message, wparam, lparam);
  // The single place that changes the position, so it stays in the range whichever message moves
  // it. Returns the position before the move, which is what these messages answer: with 0 to 100
  // and position 40, moving to 150 stores 100 and returns 40.
  const auto moveTo = [&](int position) {
    const int old = bar->position;
    // std::clamp is undefined when its upper bound is below the lower one; max covers a range
    // given the wrong way round, which then pins the position to low.
    bar->position = std::clamp(position, bar->low, std::max(bar->low, bar->high));
    if (old != bar->position) InvalidateRect(window, nullptr, 1);
    return static_cast<intptr_t>(old);
  };
  switch (message) {
    case PBM_SETRANGE: {
      const intptr_t old = MAKELPARAM(bar->low, bar->high);
      bar->low = LOWORD(lparam);
      bar->high = HIWORD(lparam);
      // Pulls the position into the new range: 100 becomes 10 when the range shrinks to 0 to 10.
      moveTo(bar->position);
      // Needed besides the repaint in moveTo, because the filled share changes with the range even
      // when the position does not.
      InvalidateRect(window, nullptr, 1);
      return old;
    }
    case PBM_SETPOS:
      return moveTo(static_cast<int>(static_cast<int16_t>(wparam)));
    case PBM_DELTAPOS:
      // The low 16 bits are read with their sign, so a delta of -3 takes 10 to 7.
      return moveTo(bar->position + static_cast<int16_t>(wparam));
    case PBM_SETSTEP: {
      const int old = bar->step;
      bar->step = static_cast<int16_t>(wparam);
      return old;
    }
    case PBM_STEPIT:
      // Stops at the end of the range and does not start over: 95 with a step of 10 gives 100, and
      // further steps stay there.
      return moveTo(bar->position + bar->step);
    case PBM_GETPOS:
      return bar->position;
    case WM_PAINT: {
      PAINTSTRUCT ps;
      HDC dc = BeginPaint(window, &ps);
      RECT client{};
      GetClientRect(window, &client);
      FillSysColor(dc, client, COLOR_BTNFACE);
      // At least 1, so an empty range does not divide by zero.
      const int span = std::max(1, bar->high - bar->low);
      RECT done = client;
      // Multiplied before dividing, since position over span alone would round down to 0 short of
      // the end. Position 5 in 0 to 10 on a width of 100 fills 50 pixels.
      done.right = client.left + (client.right - client.left) * (bar->position - bar->low) / span;
      FillSysColor(dc, done, COLOR_HIGHLIGHT);
      EndPaint(window, &ps);
      return 0;
    }
    default:
      return DefWindowProcA(window, message, wparam, lparam);
  }
}

struct ClassEntry {
  const char* name;
  WNDPROC proc;
};
const ClassEntry kClasses[] = {
    {TOOLBARCLASSNAMEA, ToolbarProc},
    {TOOLTIPCLASSNAMEA, ToolTipProc},
    {STATUSCLASSNAMEA, StatusBarProc},
    {PROGRESSCLASSNAMEA, ProgressProc},
};

// Runs when the library is loaded, so a program can create these windows by class name without an
// init call.
__attribute__((constructor)) void RegisterClasses() {
  for (const ClassEntry& entry : kClasses) {
    WNDCLASSA wc{};
    wc.lpfnWndProc = entry.proc;
    // Room for the one pointer StateOf reads. Window bytes start as zero, which is why a window
    // without its record yet reads as null.
    wc.cbWndExtra = sizeof(void*);
    wc.hCursor = LoadCursorA(nullptr, IDC_ARROW);
    // Window classes take a system colour as its index plus 1, so that index 0 differs from no
    // brush.
    wc.hbrBackground = reinterpret_cast<HBRUSH>(static_cast<uintptr_t>(COLOR_BTNFACE + 1));
    wc.lpszClassName = entry.name;
    RegisterClassA(&wc);
  }
}

// Without this the classes would outlive the library, and their procedures would point into
// unloaded code.
__attribute__((destructor)) void UnregisterClasses() {
  for (const ClassEntry& entry : kClasses) UnregisterClassA(entry.name, nullptr);
}

}  // namespace

extern "C" {

HWND CreateStatusWindowA(int32_t style, const char* text, HWND parent, uint32_t id) {
  // Size and position are 0 because the bar places itself at WM_CREATE. For a child window the
  // menu argument carries the control id.
  return CreateWindowExA(0, STATUSCLASSNAMEA, text ? text : "", static_cast<uint32_t>(style), 0, 0,
                         0, 0, parent, reinterpret_cast<HMENU>(static_cast<uintptr_t>(id)), nullptr,
                         nullptr);
}

int ArborToolbarMessages(HWND toolbar, uint32_t* messages, int count) {
  char name[32] = {};
  // The class is checked before StateOf, as the window bytes of another class do not hold a
  // Toolbar.
  if (!IsWindow(toolbar) || !GetClassNameA(toolbar, name, sizeof name) ||
      std::strcmp(name, TOOLBARCLASSNAMEA) != 0) {
    return 0;
  }
  const Toolbar* bar = StateOf<Toolbar>(toolbar);
  if (!bar) return 0;
  const int n = static_cast<int>(bar->messages.size());
  // Copies at most count entries, oldest first, but returns the full number; a caller must limit
  // its reading to the smaller of the two.
  for (int i = 0; i < std::min(n, count); ++i) messages[i] = bar->messages[static_cast<size_t>(i)];
  return n;
}

// Answers with the parent at creation, also after SetParent has moved the toolbar; null when the
// window is not a toolbar.
HWND ArborToolbarNotifyWindow(HWND toolbar) {
  char name[32] = {};
  if (!IsWindow(toolbar) || !GetClassNameA(toolbar, name, sizeof name) ||
      std::strcmp(name, TOOLBARCLASSNAMEA) != 0) {
    return nullptr;
  }
  const Toolbar* bar = StateOf<Toolbar>(toolbar);
  return bar ? bar->notify : nullptr;
}

}  // extern "C"
