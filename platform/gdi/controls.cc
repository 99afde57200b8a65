// The built-in controls: buttons (push, check, radio, group), edits (one
// line or several, with the password style), statics, list boxes and
// combo boxes, with their messages and notifications, painted into their
// own bitmaps with the fixed font; and the drawing helpers they share.
#include <strings.h>

#include <algorithm>
#include <cstring>

#include "platform/gdi/user.h"

using namespace gdi;

namespace gdi {

// The brush lives just for this call, so callers pass a plain colour and have nothing to free. As
// elsewhere in GDI the right and bottom sides are exclusive: {0, 0, 10, 5} fills ten by five
// pixels.
void FillSolid(HDC dc, const RECT& r, COLORREF color) {
  HBRUSH brush = CreateSolidBrush(color);
  FillRect(dc, &r, brush);
  DeleteObject(brush);
}

void PlainText(HDC dc, int x, int y, const std::string& text, COLORREF color) {
  // The background mode and the text colour are both put back at the end, so a caller's settings
  // on the device context survive. Transparent mode is needed because the painters here fill a
  // background or highlight first and then lay the text over it.
  int mode = SetBkMode(dc, TRANSPARENT);
  COLORREF old = SetTextColor(dc, color);
  TextOutA(dc, x, y, text.data(), static_cast<int>(text.size()));
  SetTextColor(dc, old);
  SetBkMode(dc, mode);
}

}  // namespace gdi

// ---- Drawing helpers -------------------------------------------------------------

namespace {

void Line(HDC dc, int x0, int y0, int x1, int y1, COLORREF color) {
  HPEN pen = CreatePen(PS_SOLID, 1, color);
  HGDIOBJ old = SelectObject(dc, pen);
  MoveToEx(dc, x0, y0, nullptr);
  LineTo(dc, x1, y1);
  // The old pen goes back before the new one is deleted, since an object must not be deleted while
  // it is selected into a device context. LineTo also leaves out its end point, so a line from x 3
  // to x 10 colours 3 to 9; the callers' coordinates allow for that.
  SelectObject(dc, old);
  DeleteObject(pen);
}

// Draws a one-pixel ring just inside r. The order settles the corners: the last two lines run over
// the ends of the first two, so the top right and bottom left pixels take the bottomRight colour.
// The final line ends at r.left - 1 because LineTo stops one pixel short, which lets it reach the
// left column.
void Edge(HDC dc, const RECT& r, COLORREF topLeft, COLORREF bottomRight) {
  Line(dc, r.left, r.bottom - 1, r.left, r.top, topLeft);
  Line(dc, r.left, r.top, r.right - 1, r.top, topLeft);
  Line(dc, r.right - 1, r.top, r.right - 1, r.bottom - 1, bottomRight);
  Line(dc, r.right - 1, r.bottom - 1, r.left - 1, r.bottom - 1, bottomRight);
}

// The text without its '&' marks, and where the marked character is.
std::string StripPrefix(const std::string& text, int* marked) {
  std::string out;
  if (marked) *marked = -1;
  for (size_t i = 0; i < text.size(); ++i) {
    // An '&' that ends the text has nothing to mark and is kept as it is. Before another character
    // the '&' is skipped and that character is copied, so "&&" gives a plain '&' without marking
    // anything. If several characters are marked, the last one wins: "&Save && E&xit" becomes
    // "Save & Exit" with marked at 8, the 'x'.
    if (text[i] == '&' && i + 1 < text.size()) {
      if (text[i + 1] != '&' && marked) *marked = static_cast<int>(out.size());
      ++i;
    }
    out += text[i];
  }
  return out;
}

}  // namespace

// Draws up to two rings, the outer one first, and shrinks the rectangle by a pixel on each side
// after each ring. The shrunken rectangle is handed back through rect: a style with both rings
// turns {0, 0, 20, 20} into {2, 2, 18, 18}. Callers that still need the full rectangle must pass a
// copy, as PaintButton and StaticProc do.
BOOL DrawEdge(HDC dc, RECT* rect, uint32_t edge, uint32_t) {
  if (!rect) return 0;
  RECT r = *rect;
  COLORREF light = GetSysColor(COLOR_BTNHIGHLIGHT), shadow = GetSysColor(COLOR_BTNSHADOW);
  COLORREF dark = GetSysColor(COLOR_3DDKSHADOW), face = GetSysColor(COLOR_3DLIGHT);
  if (edge & (BDR_RAISEDOUTER | BDR_SUNKENOUTER)) {
    if (edge & BDR_RAISEDOUTER)
      Edge(dc, r, face, dark);
    else
      Edge(dc, r, shadow, light);
    r = {r.left + 1, r.top + 1, r.right - 1, r.bottom - 1};
  }
  if (edge & (BDR_RAISEDINNER | BDR_SUNKENINNER)) {
    if (edge & BDR_RAISEDINNER)
      Edge(dc, r, light, shadow);
    else
      Edge(dc, r, dark, face);
    r = {r.left + 1, r.top + 1, r.right - 1, r.bottom - 1};
  }
  *rect = r;
  return 1;
}

// Works in two stages: the text is first split into lines, and then either measured (DT_CALCRECT)
// or drawn. All widths are character counts times the fixed font width, so no font metrics are
// asked for. The result is the height of the lines in pixels, or 0 when the text or the rectangle
// is missing.
int DrawTextA(HDC dc, const char* text, int count, RECT* rect, uint32_t format) {
  if (!text || !rect) return 0;
  // A negative count means the text ends at its zero byte; otherwise exactly count bytes are
  // taken, and they need no terminator.
  std::string all = count < 0 ? std::string(text) : std::string(text, static_cast<size_t>(count));
  int marked = -1;
  if (!(format & DT_NOPREFIX)) all = StripPrefix(all, &marked);
  int width = rect->right - rect->left;
  // At least one character per line, even in a rectangle narrower than the font; with zero the
  // word break loop below would cut off empty pieces without getting any further.
  int perLine = std::max(1, width / ARBORGDI_FONT_WIDTH);
  std::vector<std::string> lines;
  if (format & DT_SINGLELINE) {
    lines.push_back(all);
  } else {
    std::string line;
    for (size_t i = 0; i <= all.size(); ++i) {
      if (i == all.size() || all[i] == '\n') {
        // Lines are split at '\n', so the '\r' of a "\r\n" pair is still at the end of the line
        // here and would otherwise be counted and drawn as a character.
        if (!line.empty() && line.back() == '\r') line.pop_back();
        if (format & DT_WORDBREAK) {
          while (static_cast<int>(line.size()) > perLine) {
            // The search starts at index perLine, one past the last character that fits, so that a
            // word ending exactly at the edge stays on its line. With perLine 9, "hello big world"
            // finds the blank at 9 and gives "hello big" and "world".
            size_t cut = line.rfind(' ', static_cast<size_t>(perLine));
            // A word longer than the line, or a line whose one usable blank is its first
            // character, is cut hard at perLine. That avoids putting out an empty line for the
            // leading blank.
            if (cut == std::string::npos || cut == 0) cut = static_cast<size_t>(perLine);
            lines.push_back(line.substr(0, cut));
            // The blank at the cut is dropped, so the next line does not begin with it. After a
            // hard cut inside a word no character is lost.
            line = line.substr(cut + (line[cut] == ' ' ? 1 : 0));
          }
        }
        lines.push_back(line);
        line.clear();
      } else {
        line += all[i];
      }
    }
  }
  int height = static_cast<int>(lines.size()) * ARBORGDI_FONT_HEIGHT;
  // Measuring changes just the right and bottom sides and returns before anything is drawn or any
  // setting of the device context is touched. The width is that of the longest line after
  // splitting, so with DT_WORDBREAK it depends on the width passed in.
  if (format & DT_CALCRECT) {
    size_t longest = 0;
    for (const std::string& l : lines) longest = std::max(longest, l.size());
    rect->right = rect->left + static_cast<int>(longest) * ARBORGDI_FONT_WIDTH;
    rect->bottom = rect->top + height;
    return height;
  }
  int y = rect->top;
  if (format & DT_SINGLELINE) {
    // Vertical placement applies to single-line text alone; text of several lines starts at the
    // top whatever the flags say. In a rectangle 30 high with a font 16 high, DT_VCENTER would
    // start the text 7 pixels down.
    if (format & DT_VCENTER) y = rect->top + (rect->bottom - rect->top - ARBORGDI_FONT_HEIGHT) / 2;
    if (format & DT_BOTTOM) y = rect->bottom - ARBORGDI_FONT_HEIGHT;
  }
  int mode = SetBkMode(dc, TRANSPARENT);
  size_t offset = 0;
  for (const std::string& l : lines) {
    int w = static_cast<int>(l.size()) * ARBORGDI_FONT_WIDTH;
    int x = rect->left;
    if (format & DT_CENTER) x = rect->left + (width - w) / 2;
    if (format & DT_RIGHT) x = rect->right - w;
    TextOutA(dc, x, y, l.data(), static_cast<int>(l.size()));
    if (marked >= 0 && static_cast<size_t>(marked) >= offset &&
        static_cast<size_t>(marked) < offset + l.size()) {
      int ux = x + (marked - static_cast<int>(offset)) * ARBORGDI_FONT_WIDTH;
      Line(dc, ux, y + ARBORGDI_FONT_ASCENT + 1, ux + ARBORGDI_FONT_WIDTH,
           y + ARBORGDI_FONT_ASCENT + 1, GetTextColor(dc));
    }
    offset += l.size();
    y += ARBORGDI_FONT_HEIGHT;
  }
  SetBkMode(dc, mode);
  return height;
}

// ---- State of the controls -----------------------------------------------------

namespace {

// What a button keeps between messages. The check value is what BM_GETCHECK reports, while pushed
// is the passing state between press and release: the mouse or the space bar sets it, and their
// release turns it into a click.
struct ButtonState : ControlState {
  uint32_t check = BST_UNCHECKED;
  bool pushed = false;
  HANDLE image = nullptr;
};

struct EditState : ControlState {
  // The start is the anchor and may lie after the end, for instance after moving left with shift
  // held. Code that needs a range therefore takes the minimum and maximum of the two.
  size_t start = 0, end = 0;  // the selection; the caret is at end
  // Counted in characters of the whole text. ReplaceSelection is where it is enforced; WM_SETTEXT
  // stores its text without looking at it.
  size_t limit = 0x7FFFFFFE;
  bool modified = false;
  // Zero means that the text is shown as it is. Any other value is painted in place of each
  // character and also blocks WM_COPY and WM_CUT.
  char password = 0;
};

// The selected flag is used by lists with multiple selection; a single selection is
// ListState::current instead. Since the flag is part of the item, it moves along when items are
// inserted or deleted before it.
struct ListItem {
  std::string text;
  uintptr_t data = 0;
  bool selected = false;
};

// List boxes and combo boxes share this state so that ListMessage, FindItem and DrawListItems can
// serve both. An index of -1 in current means no selection. The item height is used as a divisor,
// so it must stay above zero; both places that change it accept 1 to 255.
struct ListState : ControlState {
  std::vector<ListItem> items;
  int current = -1;  // the selection (single) or the caret (several)
  // Index of the item in the first visible row; painting and hit testing both add it to the row
  // number.
  int top = 0;
  int itemHeight = ARBORGDI_FONT_HEIGHT;
  // Combo boxes:
  HWND edit = nullptr;
  bool dropped = false;
  int droppedHeight = 0;  // the height asked for: the field and its list
  bool resizing = false;  // the combo box's own change of height
};

struct StaticState : ControlState {
  HANDLE image = nullptr;
  uint32_t imageType = IMAGE_BITMAP;
};

template <typename T>
T* StateOf(HWND window) {
  Window* w = FindWindow(window);
  if (!w) return nullptr;
  // The state is made on first use, so no message has to come first, not even WM_CREATE. The
  // window owns it, and the pointer returned here is good only as long as the window is. That is
  // why code that has sent messages or moved the focus asks for it again.
  if (!w->control) w->control = std::make_unique<T>();
  // If the window already holds the state of another kind of control, the cast gives null, and the
  // callers treat that like a missing window.
  return dynamic_cast<T*>(w->control.get());
}

uint32_t StyleOf(HWND window) {
  return static_cast<uint32_t>(GetWindowLongPtrA(window, GWL_STYLE));
}

// Sends the parent WM_COMMAND with the control's id in the low word, the code in the high word and
// the control's handle in lparam. The parent's handler runs before this returns and may change or
// destroy the control, so state pointers obtained earlier should not be relied on afterwards.
void Notify(HWND control, uint32_t code) {
  HWND parent = GetParent(control);
  if (!parent) return;
  SendMessageA(parent, WM_COMMAND, MAKEWPARAM(GetDlgCtrlID(control), code),
               reinterpret_cast<LPARAM>(control));
}

std::string TextOf(HWND window) {
  LOCKED_UI;
  Window* w = FindWindow(window);
  return w ? w->title : std::string();
}

void SetTextOf(HWND window, const std::string& text) {
  LOCKED_UI;
  // Writes the stored title directly. Unlike WM_SETTEXT this sends no message, leaves the
  // selection alone, does not repaint and does not notify the parent; callers do whichever of
  // these they need.
  if (Window* w = FindWindow(window)) w->title = text;
}

COLORREF TextColour(HWND window) {
  return IsWindowEnabled(window) ? GetSysColor(COLOR_BTNTEXT) : GetSysColor(COLOR_GRAYTEXT);
}

// Paints with BeginPaint and the window's font, calling draw(dc, client).
template <typename Fn>
void Paint(HWND window, Fn draw) {
  PAINTSTRUCT ps;
  HDC dc = BeginPaint(window, &ps);
  // Without a device context nothing is drawn and EndPaint is not called. Callers collect text,
  // focus and state before calling Paint, and their draw functions work mainly from those values.
  if (!dc) return;
  RECT client;
  GetClientRect(window, &client);
  draw(dc, client);
  EndPaint(window, &ps);
}

// ---- Buttons ----------------------------------------------------------------------

void ClickButton(HWND window) {
  // The common end of a mouse click, the space bar and BM_CLICK. Only the automatic types change
  // their own mark here; for the plain check box, radio button and push button the parent gets
  // BN_CLICKED and decides.
  uint32_t type = StyleOf(window) & BS_TYPEMASK;
  ButtonState* s = StateOf<ButtonState>(window);
  if (!s) return;
  if (type == BS_AUTOCHECKBOX) {
    s->check = s->check == BST_CHECKED ? BST_UNCHECKED : BST_CHECKED;
  } else if (type == BS_AUTO3STATE) {
    // Steps through unchecked, checked and indeterminate and back: 0, 1, 2, 0.
    s->check = (s->check + 1) % 3;
  } else if (type == BS_AUTORADIOBUTTON) {
    HWND parent = GetParent(window);
    s->check = BST_CHECKED;
    // The other automatic radio buttons of the group are cleared.
    HWND other = parent ? GetNextDlgGroupItem(parent, window, 0) : nullptr;
    // The walk normally ends when the group leads back to this button. The limit of 256 steps
    // stops it should the chain loop without ever returning here.
    for (int guard = 0; other && other != window && guard < 256; ++guard) {
      if ((StyleOf(other) & BS_TYPEMASK) == BS_AUTORADIOBUTTON)
        SendMessageA(other, BM_SETCHECK, BST_UNCHECKED, 0);
      other = GetNextDlgGroupItem(parent, other, 0);
    }
  }
  InvalidateRect(window, nullptr, 1);
  // The notification comes last, so a parent that asks for the check state in its handler already
  // sees the new one.
  Notify(window, BN_CLICKED);
}

void PaintButton(HWND window) {
  uint32_t style = StyleOf(window);
  uint32_t type = style & BS_TYPEMASK;
  ButtonState* s = StateOf<ButtonState>(window);
  // An owner-drawn button is painted by the parent: it gets the open device context and the state
  // flags in WM_DRAWITEM, and must draw before returning, because EndPaint follows at once.
  if (type == BS_OWNERDRAW) {
    PAINTSTRUCT ps;
    HDC dc = BeginPaint(window, &ps);
    DRAWITEMSTRUCT item{};
    item.CtlType = ODT_BUTTON;
    item.CtlID = static_cast<uint32_t>(GetDlgCtrlID(window));
    item.itemAction = ODA_DRAWENTIRE;
    item.itemState = (s && s->pushed ? ODS_SELECTED : 0) | (GetFocus() == window ? ODS_FOCUS : 0) |
                     (IsWindowEnabled(window) ? 0 : ODS_DISABLED);
    item.hwndItem = window;
    item.hDC = dc;
    GetClientRect(window, &item.rcItem);
    SendMessageA(GetParent(window), WM_DRAWITEM, item.CtlID, reinterpret_cast<LPARAM>(&item));
    EndPaint(window, &ps);
    return;
  }
  std::string text = TextOf(window);
  bool pushed = s && s->pushed;
  uint32_t check = s ? s->check : 0;
  COLORREF colour = TextColour(window);
  bool focus = GetFocus() == window;
  Paint(window, [&](HDC dc, RECT r) {
    FillSolid(dc, r, GetSysColor(COLOR_BTNFACE));
    SetTextColor(dc, colour);
    if (type == BS_PUSHBUTTON || type == BS_DEFPUSHBUTTON) {
      RECT edge = r;
      if (type == BS_DEFPUSHBUTTON) {
        HBRUSH black = static_cast<HBRUSH>(GetStockObject(BLACK_BRUSH));
        FrameRect(dc, &edge, black);
        // The default button has a black frame around it, so its raised edge moves in by one pixel
        // to keep the frame visible.
        edge = {edge.left + 1, edge.top + 1, edge.right - 1, edge.bottom - 1};
      }
      DrawEdge(dc, &edge, pushed ? EDGE_SUNKEN : EDGE_RAISED, BF_RECT);
      // DrawEdge has shrunk the rectangle to the inside of the edge. Moving it one pixel right and
      // down shifts the label, which makes the button look pressed.
      if (pushed) OffsetRect(&edge, 1, 1);
      DrawTextA(dc, text.c_str(), -1, &edge, DT_CENTER | DT_VCENTER | DT_SINGLELINE);
      if (focus) {
        RECT f{r.left + 4, r.top + 4, r.right - 4, r.bottom - 4};
        DrawFocusRect(dc, &f);
      }
    } else if (type == BS_GROUPBOX) {
      // The frame starts half a text line down, so its top edge runs through the middle of the
      // label's line.
      RECT frame{r.left, r.top + ARBORGDI_FONT_HEIGHT / 2, r.right, r.bottom};
      DrawEdge(dc, &frame, EDGE_SUNKEN, BF_RECT);
      RECT label{r.left + 8, r.top, r.right - 8, r.top + ARBORGDI_FONT_HEIGHT};
      RECT calc = label;
      // The label is measured on a copy, and just that width is then filled with the face colour.
      // This opens a gap in the frame behind the text; the fill stops at label.right so that the
      // right corner of the frame remains.
      DrawTextA(dc, text.c_str(), -1, &calc, DT_SINGLELINE | DT_CALCRECT);
      calc.right = std::min(calc.right, label.right);
      FillSolid(dc, calc, GetSysColor(COLOR_BTNFACE));
      DrawTextA(dc, text.c_str(), -1, &label, DT_SINGLELINE);
    } else {
      int box = 13;
      // The box is 13 pixels square and centred in the height: in a button 21 high it starts 4
      // pixels down.
      int y = r.top + (r.bottom - r.top - box) / 2;
      RECT b{r.left, y, r.left + box, y + box};
      FillSolid(dc, b, GetSysColor(COLOR_WINDOW));
      RECT e = b;
      DrawEdge(dc, &e, EDGE_SUNKEN, BF_RECT);
      bool radio = type == BS_RADIOBUTTON || type == BS_AUTORADIOBUTTON;
      if (radio && check == BST_CHECKED) {
        // A radio button's mark is a dot.
        HBRUSH dot = CreateSolidBrush(GetSysColor(COLOR_WINDOWTEXT));
        HGDIOBJ oldBrush = SelectObject(dc, dot);
        HGDIOBJ oldPen = SelectObject(dc, GetStockObject(NULL_PEN));
        // With the null pen selected the ellipse has no outline, so the dot is just the brush
        // colour. Pen and brush are both put back before the brush is deleted.
        Ellipse(dc, b.left + 3, b.top + 3, b.right - 3, b.bottom - 3);
        SelectObject(dc, oldPen);
        SelectObject(dc, oldBrush);
        DeleteObject(dot);
      } else if (check == BST_CHECKED) {
        Line(dc, b.left + 3, b.top + 3, b.right - 3, b.bottom - 3, GetSysColor(COLOR_WINDOWTEXT));
        // The two strokes mirror each other within the box. Since LineTo omits its end point, the
        // first covers columns 3 to 9 and this one columns 9 down to 3, which is why its ends are
        // given as right - 4 and left + 2.
        Line(dc, b.right - 4, b.top + 3, b.left + 2, b.bottom - 3, GetSysColor(COLOR_WINDOWTEXT));
      } else if (check == BST_INDETERMINATE) {
        RECT in{b.left + 3, b.top + 3, b.right - 3, b.bottom - 3};
        FillSolid(dc, in, GetSysColor(COLOR_GRAYTEXT));
      }
      RECT label{r.left + box + 4, r.top, r.right, r.bottom};
      DrawTextA(dc, text.c_str(), -1, &label, DT_VCENTER | DT_SINGLELINE);
    }
  });
}

}  // namespace

namespace gdi {

LRESULT ButtonProc(HWND window, uint32_t message, WPARAM wparam, LPARAM lparam) {
  uint32_t type = StyleOf(window) & BS_TYPEMASK;
  switch (message) {
    case WM_PAINT:
      PaintButton(window);
      return 0;
    case WM_ERASEBKGND:
      // Painting fills the whole client area, so erasing it beforehand would just add flicker. The
      // other controls in this file answer the same way.
      return 1;
    case WM_GETDLGCODE:
      // Dialog code uses this answer to tell push buttons from radio buttons and to find the
      // default button, so the value has to follow the current style, which BM_SETSTYLE can
      // change.
      switch (type) {
        case BS_PUSHBUTTON:
          return DLGC_BUTTON | DLGC_UNDEFPUSHBUTTON;
        case BS_DEFPUSHBUTTON:
          return DLGC_BUTTON | DLGC_DEFPUSHBUTTON;
        case BS_RADIOBUTTON:
        case BS_AUTORADIOBUTTON:
          return DLGC_BUTTON | DLGC_RADIOBUTTON;
        case BS_GROUPBOX:
          return DLGC_STATIC;
        default:
          return DLGC_BUTTON;
      }
    case WM_LBUTTONDOWN:
    case WM_LBUTTONDBLCLK:
      if (type == BS_GROUPBOX) return 0;
      SetFocus(window);
      // Capturing the mouse makes sure the button sees the release even when the pointer has left
      // it; without that, pushed could stay set.
      SetCapture(window);
      if (ButtonState* s = StateOf<ButtonState>(window)) s->pushed = true;
      InvalidateRect(window, nullptr, 1);
      return 0;
    case WM_LBUTTONUP: {
      ButtonState* s = StateOf<ButtonState>(window);
      // A release without a press on this button is ignored, for example when the mouse was
      // pressed elsewhere and dragged here.
      if (!s || !s->pushed) return 0;
      s->pushed = false;
      if (GetCapture() == window) ReleaseCapture();
      InvalidateRect(window, nullptr, 1);
      RECT r;
      GetClientRect(window, &r);
      int x = GET_X_LPARAM(lparam), y = GET_Y_LPARAM(lparam);
      // Releasing outside the button cancels the click. With the mouse captured the coordinates
      // may be negative or past the client area, so all four sides are tested; by now the pushed
      // state is already cleared.
      if (x >= 0 && y >= 0 && x < r.right && y < r.bottom) ClickButton(window);
      return 0;
    }
    case WM_KEYDOWN:
      if (wparam == VK_SPACE) {
        if (ButtonState* s = StateOf<ButtonState>(window)) s->pushed = true;
        InvalidateRect(window, nullptr, 1);
      }
      return 0;
    case WM_KEYUP:
      if (wparam == VK_SPACE) {
        ButtonState* s = StateOf<ButtonState>(window);
        // The click comes when the space bar is released, not when it is pressed, so the repeated
        // WM_KEYDOWN messages of a held key do not click again.
        if (s && s->pushed) {
          s->pushed = false;
          ClickButton(window);
        }
      }
      return 0;
    case BM_CLICK:
      if (IsWindowEnabled(window) && type != BS_GROUPBOX) ClickButton(window);
      return 0;
    case BM_GETCHECK: {
      ButtonState* s = StateOf<ButtonState>(window);
      return s ? s->check : 0;
    }
    case BM_SETCHECK:
      if (ButtonState* s = StateOf<ButtonState>(window)) {
        s->check = static_cast<uint32_t>(wparam) & 3;
        InvalidateRect(window, nullptr, 1);
      }
      return 0;
    case BM_GETSTATE: {
      ButtonState* s = StateOf<ButtonState>(window);
      if (!s) return 0;
      return s->check | (s->pushed ? BST_PUSHED : 0) | (GetFocus() == window ? BST_FOCUS : 0);
    }
    case BM_SETSTATE:
      if (ButtonState* s = StateOf<ButtonState>(window)) s->pushed = wparam != 0;
      InvalidateRect(window, nullptr, 1);
      return 0;
    case BM_SETSTYLE: {
      uint32_t style = StyleOf(window);
      // The button's own styles are in the low 16 bits. The high half holds the general window
      // styles, such as visible and disabled, and must be kept.
      SetWindowLongPtrA(window, GWL_STYLE, (style & ~0xFFFFu) | (wparam & 0xFFFF));
      if (lparam) InvalidateRect(window, nullptr, 1);
      return 0;
    }
    case WM_SETFOCUS:
    case WM_KILLFOCUS:
    case WM_ENABLE:
      InvalidateRect(window, nullptr, 1);
      return 0;
    case WM_SETTEXT: {
      // The default procedure stores the text; this case exists because the new label also has to
      // be painted.
      LRESULT r = DefWindowProcA(window, message, wparam, lparam);
      InvalidateRect(window, nullptr, 1);
      return r;
    }
    default:
      return DefWindowProcA(window, message, wparam, lparam);
  }
}

}  // namespace gdi

// ---- Edits ----------------------------------------------------------------------------

namespace {

// The path for changes made by editing: typing, deleting, pasting and EM_REPLACESEL end up here
// through ReplaceSelection. The modified flag is set before the parent hears of the change, and
// EN_UPDATE goes out before EN_CHANGE.
void EditChanged(HWND window, EditState* s) {
  s->modified = true;
  InvalidateRect(window, nullptr, 1);
  Notify(window, EN_UPDATE);
  Notify(window, EN_CHANGE);
}

// The one place where editing changes the text. The selected part is replaced by the new text and
// the caret is put behind it; an empty string deletes the selection. It does not look at
// ES_READONLY, so callers that act for the user must test that first.
void ReplaceSelection(HWND window, const std::string& with, bool typed) {
  EditState* s = StateOf<EditState>(window);
  if (!s) return;
  std::string text = TextOf(window);
  // The text can have been replaced by a shorter one since the selection was set, so both ends are
  // limited to its present length before they are used to cut it.
  size_t a = std::min({s->start, s->end, text.size()});
  size_t b = std::min(std::max(s->start, s->end), text.size());
  std::string insert = with;
  uint32_t style = StyleOf(window);
  if (style & ES_UPPERCASE)
    for (char& c : insert) c = static_cast<char>(toupper(static_cast<unsigned char>(c)));
  if (style & ES_LOWERCASE)
    for (char& c : insert) c = static_cast<char>(tolower(static_cast<unsigned char>(c)));
  // Room is the limit less the text that stays. With a limit of 10, 8 characters of text and 3 of
  // them selected, 5 stay and 5 may come in, so an insertion of 7 is cut to 5. The comparison
  // comes first because these are unsigned values and the difference would wrap around when the
  // text is already over the limit.
  size_t room = s->limit > text.size() - (b - a) ? s->limit - (text.size() - (b - a)) : 0;
  bool cut = false;
  if (insert.size() > room) {
    insert.resize(room);
    cut = true;
  }
  text = text.substr(0, a) + insert + text.substr(b);
  SetTextOf(window, text);
  s->start = s->end = a + insert.size();
  if (cut) {
    MessageBeep(0);
    Notify(window, EN_MAXTEXT);
  }
  // Removing a selection counts as a change even when nothing is inserted. If nothing was selected
  // either, as for backspace at the start of the text, the parent gets no EN_CHANGE.
  if (!insert.empty() || a != b) {
    EditChanged(window, s);
  } else if (typed && !cut) {
    InvalidateRect(window, nullptr, 1);
  }
}

void PaintEdit(HWND window) {
  EditState* s = StateOf<EditState>(window);
  std::string text = TextOf(window);
  uint32_t style = StyleOf(window);
  bool focus = GetFocus() == window;
  bool enabled = IsWindowEnabled(window);
  // The mask has as many characters as the text, so the caret and selection columns still fit.
  if (s && s->password) text.assign(text.size(), s->password);
  Paint(window, [&](HDC dc, RECT r) {
    COLORREF back =
        enabled && !(style & ES_READONLY) ? GetSysColor(COLOR_WINDOW) : GetSysColor(COLOR_BTNFACE);
    FillSolid(dc, r, back);
    COLORREF fore = enabled ? GetSysColor(COLOR_WINDOWTEXT) : GetSysColor(COLOR_GRAYTEXT);
    int x = 2, y = (style & ES_MULTILINE) ? 1 : (r.bottom - ARBORGDI_FONT_HEIGHT) / 2;
    // One line is shown from the start (or so that the caret is in view).
    size_t first = 0;
    int visible = std::max(1, (r.right - 4) / ARBORGDI_FONT_WIDTH);
    // A single line scrolls just far enough to have the caret at the right end. With 10 visible
    // characters and the caret at 14, the text is shown from character 4 on and the caret stands
    // at column 10.
    if (s && !(style & ES_MULTILINE) && s->end > static_cast<size_t>(visible))
      first = s->end - static_cast<size_t>(visible);
    std::string shown = text.substr(std::min(first, text.size()));
    if (style & ES_MULTILINE) {
      RECT box{x, y, r.right - 2, r.bottom};
      SetTextColor(dc, fore);
      // DT_NOPREFIX keeps an '&' in the user's text from being taken as a mark and vanishing from
      // view.
      DrawTextA(dc, shown.c_str(), -1, &box, DT_WORDBREAK | DT_NOPREFIX);
    } else {
      PlainText(dc, x, y, shown, fore);
    }
    if (s && focus && s->start != s->end && !(style & ES_MULTILINE)) {
      size_t a = std::min(s->start, s->end), b = std::max(s->start, s->end);
      // The part of the selection left of the view is cut off, so that a - first cannot go below
      // zero. The selected characters are then drawn a second time over the highlight.
      a = std::max(a, first);
      if (b > a) {
        RECT sel{x + static_cast<int>(a - first) * ARBORGDI_FONT_WIDTH, y,
                 x + static_cast<int>(b - first) * ARBORGDI_FONT_WIDTH, y + ARBORGDI_FONT_HEIGHT};
        FillSolid(dc, sel, GetSysColor(COLOR_HIGHLIGHT));
        PlainText(dc, sel.left, y, shown.substr(a - first, b - a),
                  GetSysColor(COLOR_HIGHLIGHTTEXT));
      }
    } else if (s && focus && !(style & ES_MULTILINE)) {
      int cx = x + static_cast<int>(s->end - first) * ARBORGDI_FONT_WIDTH;
      Line(dc, cx, y, cx, y + ARBORGDI_FONT_HEIGHT, fore);
    }
  });
}

}  // namespace

namespace gdi {

LRESULT EditProc(HWND window, uint32_t message, WPARAM wparam, LPARAM lparam) {
  uint32_t style = StyleOf(window);
  switch (message) {
    case WM_CREATE:
      if (EditState* s = StateOf<EditState>(window); s && (style & ES_PASSWORD)) s->password = '*';
      return 0;
    case WM_PAINT:
      PaintEdit(window);
      return 0;
    case WM_ERASEBKGND:
      return 1;
    case WM_GETDLGCODE:
      return DLGC_WANTCHARS | DLGC_HASSETSEL | DLGC_WANTARROWS |
             ((style & ES_MULTILINE) ? DLGC_WANTALLKEYS : 0);
    case WM_SETTEXT: {
      DefWindowProcA(window, message, wparam, lparam);
      if (EditState* s = StateOf<EditState>(window)) {
        // Text set by the program starts afresh: the caret goes to the start and the text counts
        // as unmodified. A one-line edit still reports EN_CHANGE.
        s->start = s->end = 0;
        s->modified = false;
      }
      InvalidateRect(window, nullptr, 1);
      if (!(style & ES_MULTILINE)) Notify(window, EN_CHANGE);
      return 1;
    }
    case WM_CHAR: {
      if (style & ES_READONLY) {
        MessageBeep(0);
        return 0;
      }
      int ch = static_cast<int>(wparam & 0xFF);
      EditState* s = StateOf<EditState>(window);
      if (!s) return 0;
      if (ch == 8) {
        // Backspace without a selection selects the character before the caret and then takes the
        // same path as deleting a selection. At position 0 both ends stay equal and nothing is
        // removed.
        if (s->start == s->end && s->end > 0) s->start = s->end - 1;
        ReplaceSelection(window, "", true);
        return 0;
      }
      if (ch == '\r') {
        // Return goes in as "\r\n", and just in a multiline edit that has ES_WANTRETURN; otherwise
        // the key is swallowed without a beep.
        if ((style & ES_MULTILINE) && (style & ES_WANTRETURN))
          ReplaceSelection(window, "\r\n", true);
        return 0;
      }
      if (ch < 32 && ch != '\t') return 0;
      if (ch == '\t' && !(style & ES_MULTILINE)) return 0;
      if ((style & ES_NUMBER) && (ch < '0' || ch > '9')) {
        MessageBeep(0);
        return 0;
      }
      ReplaceSelection(window, std::string(1, static_cast<char>(ch)), true);
      return 0;
    }
    case WM_KEYDOWN: {
      EditState* s = StateOf<EditState>(window);
      if (!s) return 0;
      size_t size = TextOf(window).size();
      bool shift = (GetKeyState(VK_SHIFT) & 0x8000) != 0;
      size_t caret = s->end;
      switch (wparam) {
        case VK_DELETE:
          if (style & ES_READONLY) return 0;
          // The counterpart of backspace: without a selection the character after the caret is
          // selected and then removed. At the end of the text there is nothing to select, so
          // nothing changes.
          if (s->start == s->end && s->end < size) s->end = s->end + 1;
          ReplaceSelection(window, "", true);
          return 0;
        case VK_LEFT:
          caret = caret > 0 ? caret - 1 : 0;
          break;
        case VK_RIGHT:
          caret = std::min(caret + 1, size);
          break;
        case VK_HOME:
          caret = 0;
          break;
        case VK_END:
          caret = size;
          break;
        default:
          return 0;
      }
      s->end = caret;
      // With shift held the anchor stays where it is and the selection grows or shrinks with the
      // caret; otherwise the anchor follows and the selection collapses.
      if (!shift) s->start = caret;
      InvalidateRect(window, nullptr, 1);
      return 0;
    }
    case WM_LBUTTONDOWN: {
      SetFocus(window);
      EditState* s = StateOf<EditState>(window);
      if (!s) return 0;
      int x = std::max(0, GET_X_LPARAM(lparam) - 2);
      s->start = s->end = std::min<size_t>(static_cast<size_t>((x + 4) / ARBORGDI_FONT_WIDTH),
                                           TextOf(window).size());
      InvalidateRect(window, nullptr, 1);
      return 0;
    }
    case WM_SETFOCUS:
      InvalidateRect(window, nullptr, 1);
      Notify(window, EN_SETFOCUS);
      return 0;
    case WM_KILLFOCUS:
      InvalidateRect(window, nullptr, 1);
      Notify(window, EN_KILLFOCUS);
      return 0;
    case EM_GETSEL: {
      EditState* s = StateOf<EditState>(window);
      if (!s) return 0;
      uint32_t a = static_cast<uint32_t>(std::min(s->start, s->end));
      uint32_t b = static_cast<uint32_t>(std::max(s->start, s->end));
      if (wparam) *reinterpret_cast<uint32_t*>(wparam) = a;
      if (lparam) *reinterpret_cast<uint32_t*>(lparam) = b;
      // The result packs both ends into 16 bits each, so larger positions are held at 65535.
      // Callers with long texts need the pointers, which receive the full 32-bit values.
      return MAKELRESULT(std::min<uint32_t>(a, 0xFFFF), std::min<uint32_t>(b, 0xFFFF));
    }
    case EM_SETSEL: {
      EditState* s = StateOf<EditState>(window);
      if (!s) return 0;
      size_t size = TextOf(window).size();
      // Taking the low 32 bits as signed lets -1 be recognised whether or not the caller widened
      // it to 64 bits.
      intptr_t a = static_cast<intptr_t>(static_cast<int32_t>(wparam));
      intptr_t b = static_cast<intptr_t>(static_cast<int32_t>(lparam));
      // A negative start drops the selection and keeps the caret in place. A negative end means
      // the end of the text, so 0 and -1 select everything: in a text of 12 characters start
      // becomes 0 and end 12.
      if (a < 0) {
        s->start = s->end;
      } else {
        s->start = std::min(static_cast<size_t>(a), size);
        s->end = b < 0 ? size : std::min(static_cast<size_t>(b), size);
      }
      InvalidateRect(window, nullptr, 1);
      return 1;
    }
    case EM_REPLACESEL:
      // The program may replace text in a read-only edit too, so the style is not tested here as
      // it is for typing and pasting.
      ReplaceSelection(window, lparam ? reinterpret_cast<const char*>(lparam) : "", false);
      return 0;
    case EM_LIMITTEXT:
      // Zero asks for the default limit. Text already longer than a new limit is left as it is;
      // the limit takes effect at the next insertion.
      if (EditState* s = StateOf<EditState>(window)) s->limit = wparam ? wparam : 0x7FFFFFFE;
      return 0;
    case EM_GETLIMITTEXT: {
      EditState* s = StateOf<EditState>(window);
      return s ? static_cast<LRESULT>(s->limit) : 0;
    }
    case EM_SETPASSWORDCHAR:
      if (EditState* s = StateOf<EditState>(window)) s->password = static_cast<char>(wparam);
      InvalidateRect(window, nullptr, 1);
      return 0;
    case EM_GETPASSWORDCHAR: {
      EditState* s = StateOf<EditState>(window);
      return s ? static_cast<unsigned char>(s->password) : 0;
    }
    case EM_SETREADONLY: {
      uint32_t st = wparam ? (style | ES_READONLY) : (style & ~ES_READONLY);
      SetWindowLongPtrA(window, GWL_STYLE, st);
      InvalidateRect(window, nullptr, 1);
      return 1;
    }
    case EM_GETMODIFY: {
      EditState* s = StateOf<EditState>(window);
      return s && s->modified;
    }
    case EM_SETMODIFY:
      if (EditState* s = StateOf<EditState>(window)) s->modified = wparam != 0;
      return 0;
    case EM_GETLINECOUNT: {
      std::string text = TextOf(window);
      // Counts the line breaks in the text and not the lines produced by wrapping, so an empty
      // edit has one line.
      return 1 + std::count(text.begin(), text.end(), '\n');
    }
    case WM_COPY:
    case WM_CUT: {
      EditState* s = StateOf<EditState>(window);
      if (!s || s->password) return 0;  // a password is never copied out
      std::string text = TextOf(window);
      size_t a = std::min(s->start, s->end), b = std::min(std::max(s->start, s->end), text.size());
      if (a >= b) return 0;
      std::string part = text.substr(a, b - a);
      // One byte more for the terminating zero that CF_TEXT data must have.
      HGLOBAL block = GlobalAlloc(GMEM_MOVEABLE, part.size() + 1);
      if (void* p = GlobalLock(block)) {
        std::memcpy(p, part.c_str(), part.size() + 1);
        GlobalUnlock(block);
      }
      if (OpenClipboard(window)) {
        EmptyClipboard();
        // From here on the block belongs to the clipboard and must not be freed. It is freed below
        // in the one case where the clipboard could not be opened.
        SetClipboardData(CF_TEXT, block);
        CloseClipboard();
      } else {
        GlobalFree(block);
      }
      // In a read-only edit cutting works as copying: the text has already reached the clipboard
      // and is left in place.
      if (message == WM_CUT && !(style & ES_READONLY)) ReplaceSelection(window, "", false);
      return 0;
    }
    case WM_PASTE: {
      if (style & ES_READONLY) return 0;
      std::string text;
      if (OpenClipboard(window)) {
        HGLOBAL block = static_cast<HGLOBAL>(GetClipboardData(CF_TEXT));
        if (const char* p = static_cast<const char*>(GlobalLock(block))) {
          // The length is bounded by the size of the block, so data without a terminating zero is
          // not read past its end. The text is copied because the block belongs to the clipboard
          // and should not be used once that is closed.
          text.assign(p, strnlen(p, GlobalSize(block)));
          GlobalUnlock(block);
        }
        CloseClipboard();
      }
      // A one-line edit takes the text up to the first line break: "one\r\ntwo" pastes "one".
      // Without a break the search gives npos and the whole text is used.
      if (!(style & ES_MULTILINE)) text = text.substr(0, text.find_first_of("\r\n"));
      ReplaceSelection(window, text, false);
      return 0;
    }
    case WM_CLEAR:
      if (!(style & ES_READONLY)) ReplaceSelection(window, "", false);
      return 0;
    default:
      return DefWindowProcA(window, message, wparam, lparam);
  }
}

// ---- Statics ----------------------------------------------------------------------------

LRESULT StaticProc(HWND window, uint32_t message, WPARAM wparam, LPARAM lparam) {
  uint32_t style = StyleOf(window);
  uint32_t type = style & SS_TYPEMASK;
  switch (message) {
    case WM_PAINT: {
      std::string text = TextOf(window);
      StaticState* s = StateOf<StaticState>(window);
      HANDLE image = s ? s->image : nullptr;
      COLORREF colour = TextColour(window);
      Paint(window, [&](HDC dc, RECT r) {
        switch (type) {
          case SS_BLACKRECT:
            FillSolid(dc, r, GetSysColor(COLOR_WINDOWFRAME));
            return;
          case SS_GRAYRECT:
            FillSolid(dc, r, GetSysColor(COLOR_BTNSHADOW));
            return;
          case SS_WHITERECT:
            FillSolid(dc, r, GetSysColor(COLOR_WINDOW));
            return;
          case SS_BLACKFRAME:
          case SS_ETCHEDFRAME: {
            FillSolid(dc, r, GetSysColor(COLOR_BTNFACE));
            RECT e = r;
            DrawEdge(dc, &e, EDGE_SUNKEN, BF_RECT);
            return;
          }
          default:
            break;
        }
        // The rectangle and frame types have returned by now. An icon or bitmap static whose image
        // has not been set falls through both tests and shows its text instead.
        FillSolid(dc, r, GetSysColor(COLOR_BTNFACE));
        if (type == SS_ICON && image) {
          DrawIcon(dc, 0, 0, static_cast<HICON>(image));
          return;
        }
        if (type == SS_BITMAP && image) {
          HDC memory = CreateCompatibleDC(dc);
          HGDIOBJ old = SelectObject(memory, image);
          BITMAP info{};
          GetObjectA(image, sizeof info, &info);
          BitBlt(dc, 0, 0, info.bmWidth, info.bmHeight, memory, 0, 0, SRCCOPY);
          // The bitmap is taken out of the memory context before that is deleted. The image itself
          // stays, since the control just holds the handle it was given.
          SelectObject(memory, old);
          DeleteDC(memory);
          return;
        }
        SetTextColor(dc, colour);
        // The left, centred and right types wrap at words; the remaining types that get here draw
        // a single line.
        uint32_t format = (style & SS_NOPREFIX) ? DT_NOPREFIX : 0;
        if (type == SS_CENTER)
          format |= DT_CENTER | DT_WORDBREAK;
        else if (type == SS_RIGHT)
          format |= DT_RIGHT | DT_WORDBREAK;
        else if (type == SS_LEFT)
          format |= DT_WORDBREAK;
        else
          format |= DT_SINGLELINE;
        DrawTextA(dc, text.c_str(), -1, &r, format);
      });
      return 0;
    }
    case WM_ERASEBKGND:
      return 1;
    case WM_NCHITTEST:
      // Without SS_NOTIFY the mouse goes through to the window below, so a label over another
      // control does not block it. With the style the static takes the click and reports
      // STN_CLICKED.
      return (style & SS_NOTIFY) ? HTCLIENT : HTTRANSPARENT;
    case WM_GETDLGCODE:
      return DLGC_STATIC;
    case WM_LBUTTONDOWN:
      if (style & SS_NOTIFY) Notify(window, STN_CLICKED);
      return 0;
    case WM_SETTEXT: {
      LRESULT r = DefWindowProcA(window, message, wparam, lparam);
      InvalidateRect(window, nullptr, 1);
      return r;
    }
    case STM_SETIMAGE:
    case STM_SETICON: {
      StaticState* s = StateOf<StaticState>(window);
      if (!s) return 0;
      HANDLE old = s->image;
      // The two messages carry the handle in different places: STM_SETICON has it in wparam, while
      // STM_SETIMAGE has the image type in wparam and the handle in lparam. The previous handle is
      // returned and not deleted, so releasing it is up to the caller.
      s->image = reinterpret_cast<HANDLE>(message == STM_SETICON ? wparam : lparam);
      s->imageType = message == STM_SETICON ? IMAGE_ICON : static_cast<uint32_t>(wparam);
      InvalidateRect(window, nullptr, 1);
      return reinterpret_cast<LRESULT>(old);
    }
    case STM_GETIMAGE:
    case STM_GETICON: {
      StaticState* s = StateOf<StaticState>(window);
      return s ? reinterpret_cast<LRESULT>(s->image) : 0;
    }
    default:
      return DefWindowProcA(window, message, wparam, lparam);
  }
}

}  // namespace gdi

// ---- List boxes and combo boxes -------------------------------------------------------

namespace {

// List boxes and combo boxes use different bits for the same meaning, so the style can be read
// only together with the kind of control.
bool Sorted(uint32_t style, bool combo) { return style & (combo ? CBS_SORT : LBS_SORT); }

bool Multiple(uint32_t style) { return style & (LBS_MULTIPLESEL | LBS_EXTENDEDSEL); }

int FindItem(const ListState* s, int after, const char* text, bool exact) {
  if (!text) return -1;
  int n = static_cast<int>(s->items.size());
  size_t length = strlen(text);
  for (int i = 1; i <= n; ++i) {
    // The search begins behind the given item, wraps around and tries that item last. With 4 items
    // and after 2 the order is 3, 0, 1, 2; with after -1 it is 0, 1, 2, 3. Adding n keeps the left
    // side of the remainder from being negative.
    int at = (after + i + n) % n;
    // Values below -1 mean a plain search from the first item; SelectItemAsUser passes -2 for
    // this.
    if (after < -1) at = i - 1;
    const std::string& t = s->items[static_cast<size_t>(at)].text;
    // Case is ignored in both forms. The inexact form compares just the length of the wanted text,
    // so it finds items that begin with it, and an empty text matches the first item tried.
    if (exact ? strcasecmp(t.c_str(), text) == 0 : strncasecmp(t.c_str(), text, length) == 0)
      return at;
  }
  return -1;
}

// The list messages list boxes and combo boxes share, by the list box
// numbers; combo boxes translate theirs.
LRESULT ListMessage(HWND window, ListState* s, uint32_t message, WPARAM wparam, LPARAM lparam,
                    bool combo) {
  uint32_t style = StyleOf(window);
  int count = static_cast<int>(s->items.size());
  // Indexes arrive as unsigned WPARAM values; the cast to int makes -1 a negative number that
  // fails the test instead of a huge index.
  auto valid = [&](WPARAM i) { return static_cast<int>(i) >= 0 && static_cast<int>(i) < count; };
  switch (message) {
    case LB_ADDSTRING:
    case LB_INSERTSTRING: {
      ListItem item;
      // An owner-drawn list without the "has strings" style does not keep text: lparam is then a
      // value of the program's own and is stored as the item's data. Reading it as a string
      // pointer would be wrong, and there is no text to sort by either.
      bool strings =
          !(style & (combo ? CBS_OWNERDRAWFIXED : (LBS_OWNERDRAWFIXED | LBS_OWNERDRAWVARIABLE))) ||
          (style & (combo ? CBS_HASSTRINGS : LBS_HASSTRINGS));
      if (strings)
        item.text = lparam ? reinterpret_cast<const char*>(lparam) : "";
      else
        item.data = static_cast<uintptr_t>(lparam);
      int at;
      if (message == LB_ADDSTRING && Sorted(style, combo) && strings) {
        at = 0;
        // A new item goes behind those that compare equal, so equal items keep the order in which
        // they were added. Adding "PEAR" to "apple", "Pear", "plum" gives index 2.
        while (at < count &&
               strcasecmp(s->items[static_cast<size_t>(at)].text.c_str(), item.text.c_str()) <= 0)
          ++at;
      } else if (message == LB_ADDSTRING || static_cast<int>(wparam) < 0) {
        at = count;
      } else {
        if (static_cast<int>(wparam) > count) return LB_ERR;
        at = static_cast<int>(wparam);
      }
      s->items.insert(s->items.begin() + at, item);
      // The selection stays with its item: with item 3 selected, an insertion at 1 makes it 4.
      if (!Multiple(style) && s->current >= at) ++s->current;
      InvalidateRect(window, nullptr, 1);
      return at;
    }
    case LB_DELETESTRING:
      if (!valid(wparam)) return LB_ERR;
      s->items.erase(s->items.begin() + static_cast<long>(wparam));
      // Deleting the selected item leaves no selection; deleting one before it moves the index
      // down, so the same item stays selected. The return value is the number of items left.
      if (s->current == static_cast<int>(wparam))
        s->current = -1;
      else if (s->current > static_cast<int>(wparam))
        --s->current;
      InvalidateRect(window, nullptr, 1);
      return static_cast<LRESULT>(s->items.size());
    case LB_RESETCONTENT:
      s->items.clear();
      s->current = -1;
      s->top = 0;
      InvalidateRect(window, nullptr, 1);
      return 0;
    case LB_SETCOUNT:
      s->items.assign(wparam, ListItem{});
      s->current = -1;
      s->top = 0;
      InvalidateRect(window, nullptr, 1);
      return 0;
    case LB_GETCOUNT:
      return count;
    case LB_SETCURSEL:
      if (Multiple(style) && !combo) return LB_ERR;
      s->current = valid(wparam) ? static_cast<int>(wparam) : -1;
      if (s->current >= 0 && s->current < s->top) s->top = s->current;
      InvalidateRect(window, nullptr, 1);
      return s->current < 0 && static_cast<int>(wparam) != -1 ? LB_ERR : s->current;
    case LB_GETCURSEL:
      if (Multiple(style) && !combo) return s->current;
      return s->current;
    case LB_SETSEL: {
      if (!Multiple(style)) return LB_ERR;
      int index = static_cast<int>(lparam);
      for (int i = 0; i < count; ++i) {
        // An index of -1 sets or clears the flag of all items at once, and in that case the caret
        // stays where it was.
        if (index == -1 || i == index) s->items[static_cast<size_t>(i)].selected = wparam != 0;
      }
      if (index >= 0 && index < count) s->current = index;
      InvalidateRect(window, nullptr, 1);
      return 0;
    }
    case LB_GETSEL:
      if (!valid(wparam)) return LB_ERR;
      if (!Multiple(style)) return static_cast<int>(wparam) == s->current;
      return s->items[wparam].selected;
    case LB_GETSELCOUNT: {
      if (!Multiple(style)) return LB_ERR;
      return std::count_if(s->items.begin(), s->items.end(),
                           [](const ListItem& i) { return i.selected; });
    }
    case LB_GETSELITEMS: {
      if (!Multiple(style)) return LB_ERR;
      int* out = reinterpret_cast<int*>(lparam);
      int n = 0;
      // The wparam is the number of entries the caller's array can take, so the copying stops
      // there even if more items are selected.
      for (int i = 0; i < count && n < static_cast<int>(wparam); ++i) {
        if (s->items[static_cast<size_t>(i)].selected) out[n++] = i;
      }
      return n;
    }
    case LB_GETTEXT: {
      if (!valid(wparam) || !lparam) return LB_ERR;
      const ListItem& item = s->items[wparam];
      bool strings =
          !(style & (combo ? CBS_OWNERDRAWFIXED : (LBS_OWNERDRAWFIXED | LBS_OWNERDRAWVARIABLE))) ||
          (style & (combo ? CBS_HASSTRINGS : LBS_HASSTRINGS));
      if (!strings) {
        std::memcpy(reinterpret_cast<void*>(lparam), &item.data, sizeof item.data);
        return sizeof item.data;
      }
      // The terminator is copied too, and there is no size to check against: the caller's buffer
      // must have room for the LB_GETTEXTLEN result plus one.
      std::memcpy(reinterpret_cast<char*>(lparam), item.text.c_str(), item.text.size() + 1);
      return static_cast<LRESULT>(item.text.size());
    }
    case LB_GETTEXTLEN:
      if (!valid(wparam)) return LB_ERR;
      return static_cast<LRESULT>(s->items[wparam].text.size());
    case LB_GETITEMDATA:
      if (!valid(wparam)) return LB_ERR;
      return static_cast<LRESULT>(s->items[wparam].data);
    case LB_SETITEMDATA:
      if (!valid(wparam)) return LB_ERR;
      s->items[wparam].data = static_cast<uintptr_t>(lparam);
      return 0;
    case LB_FINDSTRING:
    case LB_FINDSTRINGEXACT:
      return FindItem(s, static_cast<int>(wparam), reinterpret_cast<const char*>(lparam),
                      message == LB_FINDSTRINGEXACT);
    case LB_SELECTSTRING: {
      int at = FindItem(s, static_cast<int>(wparam), reinterpret_cast<const char*>(lparam), false);
      if (at < 0) return LB_ERR;
      s->current = at;
      if (Multiple(style)) s->items[static_cast<size_t>(at)].selected = true;
      InvalidateRect(window, nullptr, 1);
      return at;
    }
    case LB_GETTOPINDEX:
      return s->top;
    case LB_SETTOPINDEX:
      if (count && !valid(wparam)) return LB_ERR;
      s->top = static_cast<int>(wparam);
      InvalidateRect(window, nullptr, 1);
      return 0;
    case LB_SETCARETINDEX:
      if (!valid(wparam)) return LB_ERR;
      s->current = static_cast<int>(wparam);
      return 0;
    case LB_GETCARETINDEX:
      return s->current;
    case LB_GETITEMHEIGHT:
      return s->itemHeight;
    case LB_SETITEMHEIGHT:
      // Zero must be refused because the height divides the mouse position and the client height
      // elsewhere. MeasureItems accepts the same range.
      if (lparam <= 0 || lparam > 255) return LB_ERR;
      s->itemHeight = static_cast<int>(lparam);
      InvalidateRect(window, nullptr, 1);
      return 0;
    case LB_GETITEMRECT: {
      RECT* r = reinterpret_cast<RECT*>(lparam);
      if (!valid(wparam) || !r) return LB_ERR;
      RECT client;
      GetClientRect(window, &client);
      // The position is relative to the first visible item, so items scrolled out at the top get
      // negative values. With top 2 and a height of 16, item 5 lies from 48 to 64.
      int y = (static_cast<int>(wparam) - s->top) * s->itemHeight;
      *r = {0, y, client.right, y + s->itemHeight};
      return 0;
    }
    default:
      return LB_ERR;
  }
}

bool OwnerDrawn(uint32_t style, bool combo) {
  return combo ? (style & CBS_OWNERDRAWFIXED)
               : (style & (LBS_OWNERDRAWFIXED | LBS_OWNERDRAWVARIABLE));
}

void DrawListItems(HWND window, ListState* s, HDC dc, RECT area, bool combo) {
  uint32_t style = StyleOf(window);
  bool focus = GetFocus() == window;
  // Rounded up, so that a last row with just its upper part in view is drawn as well: an area 50
  // high with rows of 16 gives 4 rows.
  int rows = std::max(1, (area.bottom - area.top + s->itemHeight - 1) / s->itemHeight);
  for (int row = 0; row < rows; ++row) {
    int index = s->top + row;
    if (index < 0 || index >= static_cast<int>(s->items.size())) break;
    const ListItem& item = s->items[static_cast<size_t>(index)];
    RECT r{area.left, area.top + row * s->itemHeight, area.right,
           area.top + (row + 1) * s->itemHeight};
    // The bits tested by Multiple are list box styles and would mean something else in a combo
    // box, which has a single selection in any case.
    bool selected = Multiple(style) && !combo ? item.selected : index == s->current;
    if (OwnerDrawn(style, combo)) {
      DRAWITEMSTRUCT d{};
      d.CtlType = combo ? ODT_COMBOBOX : ODT_LISTBOX;
      d.CtlID = static_cast<uint32_t>(GetDlgCtrlID(window));
      d.itemID = static_cast<uint32_t>(index);
      d.itemAction = ODA_DRAWENTIRE;
      d.itemState = (selected ? ODS_SELECTED : 0) | (focus && index == s->current ? ODS_FOCUS : 0);
      d.hwndItem = window;
      d.hDC = dc;
      d.rcItem = r;
      d.itemData = item.data;
      // The parent draws the whole row, background included, before this returns. The item's data
      // goes along so that it can tell what to draw.
      SendMessageA(GetParent(window), WM_DRAWITEM, d.CtlID, reinterpret_cast<LPARAM>(&d));
      continue;
    }
    FillSolid(dc, r, selected ? GetSysColor(COLOR_HIGHLIGHT) : GetSysColor(COLOR_WINDOW));
    PlainText(dc, r.left + 2, r.top + (s->itemHeight - ARBORGDI_FONT_HEIGHT) / 2, item.text,
              selected ? GetSysColor(COLOR_HIGHLIGHTTEXT) : GetSysColor(COLOR_WINDOWTEXT));
  }
}

// A selection made by the user: the list's notifications follow.
void UserSelect(HWND window, ListState* s, int index, bool doubleClick) {
  uint32_t style = StyleOf(window);
  if (index < 0 || index >= static_cast<int>(s->items.size())) return;
  if (Multiple(style)) {
    // In a list with multiple selection a click turns the item on or off and leaves the others
    // alone.
    s->items[static_cast<size_t>(index)].selected = !s->items[static_cast<size_t>(index)].selected;
  }
  bool changed = s->current != index || Multiple(style);
  s->current = index;
  RECT client;
  GetClientRect(window, &client);
  // Rounded down, unlike in DrawListItems, because the chosen item should be in view completely.
  // With 3 full rows and top 0, choosing item 5 sets top to 3, which shows items 3 to 5.
  int rows = std::max(1, client.bottom / s->itemHeight);
  if (index < s->top) s->top = index;
  if (index >= s->top + rows) s->top = index - rows + 1;
  InvalidateRect(window, nullptr, 1);
  // Choosing the item that is already selected in a single-selection list sends no LBN_SELCHANGE,
  // but a double click is still reported after it. The notifications come last, when the selection
  // and scroll position are final.
  if ((style & LBS_NOTIFY) && changed) Notify(window, LBN_SELCHANGE);
  if ((style & LBS_NOTIFY) && doubleClick) Notify(window, LBN_DBLCLK);
}

void MeasureItems(HWND window, ListState* s, bool combo) {
  uint32_t style = StyleOf(window);
  if (!OwnerDrawn(style, combo)) return;
  MEASUREITEMSTRUCT m{};
  m.CtlType = combo ? ODT_COMBOBOX : ODT_LISTBOX;
  m.CtlID = static_cast<uint32_t>(GetDlgCtrlID(window));
  // The present height is filled in before asking, so a parent that does not answer WM_MEASUREITEM
  // leaves it unchanged. Answers outside 1 to 255 are ignored.
  m.itemHeight = static_cast<uint32_t>(s->itemHeight);
  SendMessageA(GetParent(window), WM_MEASUREITEM, m.CtlID, reinterpret_cast<LPARAM>(&m));
  if (m.itemHeight > 0 && m.itemHeight < 256) s->itemHeight = static_cast<int>(m.itemHeight);
}

}  // namespace

namespace gdi {

LRESULT ListBoxProc(HWND window, uint32_t message, WPARAM wparam, LPARAM lparam) {
  ListState* s = StateOf<ListState>(window);
  if (!s) return DefWindowProcA(window, message, wparam, lparam);
  switch (message) {
    case WM_CREATE:
      MeasureItems(window, s, false);
      return 0;
    case WM_PAINT:
      Paint(window, [&](HDC dc, RECT r) {
        FillSolid(dc, r, GetSysColor(COLOR_WINDOW));
        DrawListItems(window, s, dc, r, false);
      });
      return 0;
    case WM_ERASEBKGND:
      return 1;
    case WM_GETDLGCODE:
      return DLGC_WANTARROWS | DLGC_WANTCHARS;
    case WM_LBUTTONDOWN:
    case WM_LBUTTONDBLCLK: {
      SetFocus(window);
      // SetFocus sends messages to other windows, and their handlers could destroy this one, so
      // the state is looked up again before use.
      if (!(s = StateOf<ListState>(window))) return 0;
      // A click below the last item gives an index past the end, which UserSelect ignores.
      int index = s->top + GET_Y_LPARAM(lparam) / s->itemHeight;
      UserSelect(window, s, index, message == WM_LBUTTONDBLCLK);
      return 0;
    }
    case WM_KEYDOWN: {
      int n = static_cast<int>(s->items.size());
      if (!n) return 0;
      int at = s->current;
      switch (wparam) {
        case VK_UP:
          // With nothing selected current is -1, and both the up and the down key then lead to
          // item 0.
          at = std::max(0, at - 1);
          break;
        case VK_DOWN:
          at = std::min(n - 1, at + 1);
          break;
        case VK_HOME:
          at = 0;
          break;
        case VK_END:
          at = n - 1;
          break;
        default:
          return 0;
      }
      // UserSelect toggles the item in a list with multiple selection, so moving with the keys is
      // passed on for single selection alone.
      if (!Multiple(StyleOf(window))) UserSelect(window, s, at, false);
      return 0;
    }
    case WM_SETFOCUS:
      InvalidateRect(window, nullptr, 1);
      if (StyleOf(window) & LBS_NOTIFY) Notify(window, LBN_SETFOCUS);
      return 0;
    case WM_KILLFOCUS:
      InvalidateRect(window, nullptr, 1);
      if (StyleOf(window) & LBS_NOTIFY) Notify(window, LBN_KILLFOCUS);
      return 0;
    default:
      if (message >= LB_ADDSTRING && message <= LB_SETCOUNT)
        return ListMessage(window, s, message, wparam, lparam, false);
      return DefWindowProcA(window, message, wparam, lparam);
  }
}

}  // namespace gdi

namespace {

uint32_t ComboType(HWND window) { return StyleOf(window) & 3; }

void ComboShowSelection(HWND window, ListState* s) {
  std::string text = s->current >= 0 && s->current < static_cast<int>(s->items.size())
                         ? s->items[static_cast<size_t>(s->current)].text
                         : std::string();
  if (s->edit) {
    // The text is written directly and not through WM_SETTEXT, so the edit sends no EN_CHANGE and
    // the parent does not take the new selection for typing by the user. The text is then selected
    // as a whole, with the caret at its end.
    SetTextOf(s->edit, text);
    if (EditState* e = StateOf<EditState>(s->edit)) e->start = 0, e->end = text.size();
    InvalidateRect(s->edit, nullptr, 1);
  }
  InvalidateRect(window, nullptr, 1);
}

// One text line with three pixels above and below it, matching the offset of 3 at which WM_PAINT
// draws the text. The list begins directly under the field.
constexpr int kComboField = ARBORGDI_FONT_HEIGHT + 6;

// A drop-down combo box is as high as its field while closed and as high
// as it was asked to be (field and list) while its list is down.
void ComboHeight(HWND window, ListState* s) {
  RECT r;
  GetWindowRect(window, &r);
  int height = s->dropped ? std::max(s->droppedHeight, kComboField) : kComboField;
  // SetWindowPos brings WM_WINDOWPOSCHANGING back to ComboBoxProc, which normally takes a new
  // height as the height asked for. Without this flag closing would store the height of the bare
  // field, and the list would have no room when opened again.
  s->resizing = true;
  // An open combo box goes to the top of the window order so that its list covers the controls
  // below it; closing leaves the order as it is.
  SetWindowPos(window, s->dropped ? HWND_TOP : nullptr, 0, 0, r.right - r.left, height,
               SWP_NOMOVE | SWP_NOACTIVATE | (s->dropped ? 0 : SWP_NOZORDER));
  if ((s = StateOf<ListState>(window))) s->resizing = false;
}

void ComboDrop(HWND window, ListState* s, bool drop) {
  // Asking for the state it already has does nothing, so the parent is not notified twice. The
  // simple type has its list permanently in view and therefore neither opens nor closes.
  if (s->dropped == drop || ComboType(window) == CBS_SIMPLE) return;
  s->dropped = drop;
  // The parent hears of the opening before the window grows, so it can still fill the list in its
  // CBN_DROPDOWN handler. The state is looked up again afterwards because that handler may have
  // destroyed the window.
  Notify(window, drop ? CBN_DROPDOWN : CBN_CLOSEUP);
  if ((s = StateOf<ListState>(window))) ComboHeight(window, s);
  InvalidateRect(window, nullptr, 1);
}

// A choice from the combo box's list, as clicking on the item gives it.
void ComboChoose(HWND window, ListState* s, int index, bool doubleClick) {
  // Opening first gives the parent the full order of a choice even from a closed box:
  // CBN_DROPDOWN, CBN_SELCHANGE, CBN_SELENDOK, CBN_CLOSEUP. If the list is already down the first
  // is left out, and the simple type sends neither the first nor the last.
  ComboDrop(window, s, true);
  s->current = index;
  ComboShowSelection(window, s);
  Notify(window, CBN_SELCHANGE);
  if (doubleClick && ComboType(window) == CBS_SIMPLE) Notify(window, CBN_DBLCLK);
  Notify(window, CBN_SELENDOK);
  ComboDrop(window, s, false);
}

// Combo box messages in list box numbers.
uint32_t ComboToList(uint32_t message) {
  switch (message) {
    case CB_ADDSTRING:
      return LB_ADDSTRING;
    case CB_DELETESTRING:
      return LB_DELETESTRING;
    case CB_GETCOUNT:
      return LB_GETCOUNT;
    case CB_GETCURSEL:
      return LB_GETCURSEL;
    case CB_GETLBTEXT:
      return LB_GETTEXT;
    case CB_GETLBTEXTLEN:
      return LB_GETTEXTLEN;
    case CB_INSERTSTRING:
      return LB_INSERTSTRING;
    case CB_RESETCONTENT:
      return LB_RESETCONTENT;
    case CB_FINDSTRING:
      return LB_FINDSTRING;
    case CB_FINDSTRINGEXACT:
      return LB_FINDSTRINGEXACT;
    case CB_GETITEMDATA:
      return LB_GETITEMDATA;
    case CB_SETITEMDATA:
      return LB_SETITEMDATA;
    case CB_GETITEMHEIGHT:
      return LB_GETITEMHEIGHT;
    case CB_SETITEMHEIGHT:
      return LB_SETITEMHEIGHT;
    default:
      // Zero tells ComboBoxProc that the message has no list box counterpart and goes to the
      // default procedure. Messages that set the selection are handled there directly, because the
      // field has to show the new text as well.
      return 0;
  }
}

}  // namespace

namespace gdi {

LRESULT ComboBoxProc(HWND window, uint32_t message, WPARAM wparam, LPARAM lparam) {
  ListState* s = StateOf<ListState>(window);
  if (!s) return DefWindowProcA(window, message, wparam, lparam);
  uint32_t type = ComboType(window);
  switch (message) {
    case WM_WINDOWPOSCHANGING: {
      auto* pos = reinterpret_cast<WINDOWPOS*>(lparam);
      if (type != CBS_SIMPLE && pos && !(pos->flags & SWP_NOSIZE) && !s->resizing) {
        // A size given from outside is the size of field and list together. It is remembered for
        // opening, and while the list is closed the actual height is cut to the field: a request
        // for 200 is stored, but the window stays as high as the field.
        s->droppedHeight = pos->cy;
        if (!s->dropped) pos->cy = std::min(pos->cy, kComboField);
      }
      return DefWindowProcA(window, message, wparam, lparam);
    }
    case WM_CREATE: {
      MeasureItems(window, s, true);
      if (type != CBS_SIMPLE) {
        RECT r;
        GetWindowRect(window, &r);
        // The height at creation also covers the list, so it is saved before ComboHeight shrinks
        // the window to the field.
        s->droppedHeight = r.bottom - r.top;
        ComboHeight(window, s);
        // If the window went away during the resizing, -1 makes its creation fail.
        if (!(s = StateOf<ListState>(window))) return -1;
      }
      if (type != CBS_DROPDOWNLIST) {
        RECT r;
        GetClientRect(window, &r);
        int height = std::min<int>(r.bottom, kComboField);
        uint32_t style = WS_CHILD | WS_VISIBLE | ES_AUTOHSCROLL;
        HWND edit =
            CreateWindowExA(0, "EDIT", "", style, 0, 0, r.right - (type == CBS_SIMPLE ? 0 : 16),
                            height, window, reinterpret_cast<HMENU>(1001), nullptr, nullptr);
        if ((s = StateOf<ListState>(window))) s->edit = edit;
      }
      return 0;
    }
    case WM_PAINT: {
      std::string text = s->current >= 0 && s->current < static_cast<int>(s->items.size())
                             ? s->items[static_cast<size_t>(s->current)].text
                             : std::string();
      bool focus = GetFocus() == window;
      Paint(window, [&](HDC dc, RECT r) {
        FillSolid(dc, r, GetSysColor(COLOR_WINDOW));
        int field = kComboField;
        if (type != CBS_SIMPLE) {
          RECT button{r.right - 16, 0, r.right, std::min<int>(field, r.bottom)};
          FillSolid(dc, button, GetSysColor(COLOR_BTNFACE));
          RECT e = button;
          DrawEdge(dc, &e, EDGE_RAISED, BF_RECT);
          int cx = button.left + 8, cy = field / 2;
          for (int i = 0; i < 4; ++i) {
            // The arrow is made of four rows, each one pixel high and two pixels narrower than the
            // one before: 8, 6, 4 and 2 pixels wide.
            RECT row{cx - 4 + i, cy - 2 + i, cx + 4 - i, cy - 1 + i};
            FillSolid(dc, row, GetSysColor(COLOR_BTNTEXT));
          }
        }
        if (type == CBS_DROPDOWNLIST) {
          RECT f{0, 0, r.right - 16, std::min<int>(field, r.bottom)};
          if (focus) FillSolid(dc, f, GetSysColor(COLOR_HIGHLIGHT));
          PlainText(dc, 3, 3, text,
                    focus ? GetSysColor(COLOR_HIGHLIGHTTEXT) : GetSysColor(COLOR_WINDOWTEXT));
        }
        if (type == CBS_SIMPLE || s->dropped) {
          RECT list{0, field, r.right, r.bottom};
          DrawListItems(window, s, dc, list, true);
        }
      });
      return 0;
    }
    case WM_ERASEBKGND:
      return 1;
    case WM_GETDLGCODE:
      return DLGC_WANTARROWS | DLGC_WANTCHARS;
    case WM_SETFOCUS:
      if (s->edit) {
        // The edit takes over the focus and answers with EN_SETFOCUS, which the WM_COMMAND case
        // passes on as CBN_SETFOCUS. Notifying here as well would tell the parent twice.
        SetFocus(s->edit);
        return 0;
      }
      InvalidateRect(window, nullptr, 1);
      Notify(window, CBN_SETFOCUS);
      return 0;
    case WM_KILLFOCUS:
      InvalidateRect(window, nullptr, 1);
      Notify(window, CBN_KILLFOCUS);
      return 0;
    case WM_COMMAND:
      // Notifications of the inner edit arrive here because the combo box is its parent. They are
      // translated and sent on under the combo box's own id and handle.
      if (s->edit && reinterpret_cast<HWND>(lparam) == s->edit) {
        switch (HIWORD(wparam)) {
          case EN_CHANGE:
            Notify(window, CBN_EDITCHANGE);
            break;
          case EN_UPDATE:
            Notify(window, CBN_EDITUPDATE);
            break;
          case EN_SETFOCUS:
            Notify(window, CBN_SETFOCUS);
            break;
          case EN_KILLFOCUS:
            Notify(window, CBN_KILLFOCUS);
            break;
          default:
            break;
        }
      }
      return 0;
    case WM_LBUTTONDOWN: {
      SetFocus(window);
      if (!(s = StateOf<ListState>(window))) return 0;
      int field = kComboField;
      int y = GET_Y_LPARAM(lparam);
      // The list is part of this window, so the height of the click decides: below the field it
      // picks an item, and a click under the last item does nothing. In the field or on the button
      // it opens or closes the list.
      if (y >= field && (type == CBS_SIMPLE || s->dropped)) {
        int index = s->top + (y - field) / s->itemHeight;
        if (index < static_cast<int>(s->items.size())) ComboChoose(window, s, index, false);
        return 0;
      }
      ComboDrop(window, s, !s->dropped);
      return 0;
    }
    case WM_KEYDOWN: {
      int n = static_cast<int>(s->items.size());
      if (!n || (wparam != VK_UP && wparam != VK_DOWN)) return 0;
      int at = wparam == VK_UP ? std::max(0, s->current - 1) : std::min(n - 1, s->current + 1);
      // At either end of the list the key changes nothing, and then no CBN_SELCHANGE is sent.
      if (at == s->current) return 0;
      s->current = at;
      ComboShowSelection(window, s);
      Notify(window, CBN_SELCHANGE);
      return 0;
    }
    case WM_GETTEXT:
    case WM_GETTEXTLENGTH: {
      // With an edit, the text of the combo box is whatever stands in the edit, typed or chosen.
      // Without one it is the text of the selected item, or empty when nothing is selected.
      if (s->edit) return SendMessageA(s->edit, message, wparam, lparam);
      std::string text = s->current >= 0 && s->current < static_cast<int>(s->items.size())
                             ? s->items[static_cast<size_t>(s->current)].text
                             : std::string();
      if (message == WM_GETTEXTLENGTH) return static_cast<LRESULT>(text.size());
      char* buffer = reinterpret_cast<char*>(lparam);
      if (!buffer || !wparam) return 0;
      // One byte is kept for the terminator: "Green" read into a buffer of 4 gives "Gre" and the
      // result 3. A size of zero has returned before, so the subtraction cannot wrap.
      size_t n = std::min<size_t>(text.size(), wparam - 1);
      std::memcpy(buffer, text.data(), n);
      buffer[n] = 0;
      return static_cast<LRESULT>(n);
    }
    case WM_SETTEXT:
      if (s->edit) return SendMessageA(s->edit, message, wparam, lparam);
      return DefWindowProcA(window, message, wparam, lparam);
    case CB_SETCURSEL: {
      int n = static_cast<int>(s->items.size());
      int at = static_cast<int>(wparam);
      // An index out of range clears the selection and the field. A selection made by the program
      // sends no CBN_SELCHANGE, unlike one made with the keys or the mouse.
      s->current = at >= 0 && at < n ? at : -1;
      ComboShowSelection(window, s);
      return s->current < 0 && at != -1 ? CB_ERR : s->current;
    }
    case CB_SELECTSTRING: {
      int at = FindItem(s, static_cast<int>(wparam), reinterpret_cast<const char*>(lparam), false);
      if (at < 0) return CB_ERR;
      s->current = at;
      ComboShowSelection(window, s);
      return at;
    }
    case CB_SHOWDROPDOWN:
      ComboDrop(window, s, wparam != 0);
      return 1;
    case CB_GETDROPPEDSTATE:
      return s->dropped;
    case CB_LIMITTEXT:
      if (s->edit) SendMessageA(s->edit, EM_LIMITTEXT, wparam, 0);
      return 1;
    case CB_GETEDITSEL:
      return s->edit ? SendMessageA(s->edit, EM_GETSEL, wparam, lparam) : CB_ERR;
    case CB_SETEDITSEL:
      // Both ends are packed into lparam, 16 bits each. Reading them as signed turns 0xFFFF into
      // -1, which EM_SETSEL understands as the end of the text or as dropping the selection.
      return s->edit ? SendMessageA(s->edit, EM_SETSEL, static_cast<int16_t>(LOWORD(lparam)),
                                    static_cast<int16_t>(HIWORD(lparam)))
                     : CB_ERR;
    case CB_GETDROPPEDCONTROLRECT: {
      RECT* r = reinterpret_cast<RECT*>(lparam);
      if (!r) return CB_ERR;
      GetWindowRect(window, r);
      return 1;
    }
    default:
      if (uint32_t list = ComboToList(message)) {
        LRESULT r = ListMessage(window, s, list, wparam, lparam, true);
        // These two can remove the selected item, so the field is brought in line with the
        // selection that is left.
        if (list == LB_RESETCONTENT || list == LB_DELETESTRING) ComboShowSelection(window, s);
        return r;
      }
      return DefWindowProcA(window, message, wparam, lparam);
  }
}

// Chooses an item by its text with the same notifications a user's click would cause. The result
// is false, with nothing changed, when the window is neither a list box nor a combo box or when no
// item fits.
bool SelectItemAsUser(HWND control, const std::string& item, bool doubleClick) {
  Window* w = FindWindow(control);
  if (!w) return false;
  bool combo = strcasecmp(w->className.c_str(), "COMBOBOX") == 0;
  bool list = strcasecmp(w->className.c_str(), "LISTBOX") == 0;
  if (!combo && !list) return false;
  ListState* s = StateOf<ListState>(control);
  if (!s) return false;
  // An exact match is looked for in the whole list before a prefix is accepted. With "Red wine"
  // listed before "Red", asking for "Red" therefore gives the second item.
  int at = FindItem(s, -2, item.c_str(), true);
  if (at < 0) at = FindItem(s, -2, item.c_str(), false);
  if (at < 0) return false;
  SetFocus(control);
  if (!(s = StateOf<ListState>(control))) return false;
  if (combo)
    ComboChoose(control, s, at, doubleClick);
  else
    UserSelect(control, s, at, doubleClick);
  return true;
}

}  // namespace gdi

// ---- Rectangle arithmetic ---------------------------------------------------------------

BOOL SetRect(RECT* rect, int left, int top, int right, int bottom) {
  if (!rect) return 0;
  *rect = {left, top, right, bottom};
  return 1;
}

BOOL SetRectEmpty(RECT* rect) { return SetRect(rect, 0, 0, 0, 0); }

BOOL CopyRect(RECT* to, const RECT* from) {
  if (!to || !from) return 0;
  *to = *from;
  return 1;
}

BOOL IsRectEmpty(const RECT* rect) {
  // A missing rectangle counts as empty, and so does one whose sides are reversed or equal.
  return !rect || rect->left >= rect->right || rect->top >= rect->bottom;
}

BOOL EqualRect(const RECT* a, const RECT* b) {
  return a && b && a->left == b->left && a->top == b->top && a->right == b->right &&
         a->bottom == b->bottom;
}

BOOL PtInRect(const RECT* rect, POINT p) {
  // The left and top sides belong to the rectangle, the right and bottom sides do not: {0, 0, 10,
  // 10} holds (9, 9) but not (10, 5). Rectangles side by side thus share no point.
  return rect && p.x >= rect->left && p.x < rect->right && p.y >= rect->top && p.y < rect->bottom;
}

BOOL OffsetRect(RECT* rect, int dx, int dy) {
  if (!rect) return 0;
  *rect = {rect->left + dx, rect->top + dy, rect->right + dx, rect->bottom + dy};
  return 1;
}

// Each side moves outwards by dx or dy, so the width grows by twice dx; negative values shrink the
// rectangle and can turn its sides around.
BOOL InflateRect(RECT* rect, int dx, int dy) {
  if (!rect) return 0;
  *rect = {rect->left - dx, rect->top - dy, rect->right + dx, rect->bottom + dy};
  return 1;
}

BOOL IntersectRect(RECT* out, const RECT* a, const RECT* b) {
  if (!out || !a || !b) return 0;
  // Worked out in a local rectangle first, so out may be the same as a or b. Rectangles that
  // merely touch, such as 0 to 10 and 10 to 20, give left and right both 10, which counts as
  // empty: out is cleared and the result is 0.
  RECT r{std::max(a->left, b->left), std::max(a->top, b->top), std::min(a->right, b->right),
         std::min(a->bottom, b->bottom)};
  if (IsRectEmpty(&r)) {
    *out = {0, 0, 0, 0};
    return 0;
  }
  *out = r;
  return 1;
}

BOOL UnionRect(RECT* out, const RECT* a, const RECT* b) {
  if (!out || !a || !b) return 0;
  // An empty rectangle adds nothing, whatever its coordinates; otherwise an empty one at the
  // origin would stretch the result to there.
  if (IsRectEmpty(a)) {
    *out = IsRectEmpty(b) ? RECT{0, 0, 0, 0} : *b;
  } else if (IsRectEmpty(b)) {
    *out = *a;
  } else {
    *out = {std::min(a->left, b->left), std::min(a->top, b->top), std::max(a->right, b->right),
            std::max(a->bottom, b->bottom)};
  }
  return !IsRectEmpty(out);
}

// Because the pixels are inverted, drawing the same rectangle a second time removes it again.
BOOL DrawFocusRect(HDC dc, const RECT* rect) {
  if (!rect) return 0;
  // Every other pixel of the frame, inverted.
  for (int x = rect->left; x < rect->right; x += 2) {
    RECT top{x, rect->top, x + 1, rect->top + 1}, bottom{x, rect->bottom - 1, x + 1, rect->bottom};
    InvertRect(dc, &top);
    // In a rectangle one pixel high the top and bottom rows are the same, and inverting that row
    // twice would make the frame vanish. The right column below has the same test for a width of
    // one.
    if (rect->bottom - 1 > rect->top) InvertRect(dc, &bottom);
  }
  // The corners belong to the rows drawn above, so the columns begin two pixels down, which
  // continues the every-other-pixel pattern, and stop before the bottom row. For {0, 0, 6, 7} the
  // left column gets y 2 and 4.
  for (int y = rect->top + 2; y < rect->bottom - 1; y += 2) {
    RECT left{rect->left, y, rect->left + 1, y + 1}, right{rect->right - 1, y, rect->right, y + 1};
    InvertRect(dc, &left);
    if (rect->right - 1 > rect->left) InvertRect(dc, &right);
  }
  return 1;
}
