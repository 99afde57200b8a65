// Dialogs: the dialog class and its default procedure, keyboard handling
// (IsDialogMessageA), the helpers on dialog items, dialog units, and
// modal and modeless dialogs made from templates.
#include <strings.h>

#include <algorithm>
#include <cstdio>
#include <cstring>

#include "platform/gdi/uiformat.h"
#include "platform/gdi/user.h"
#include "platform/resource_table.h"

using namespace gdi;

namespace gdi {

// The flag makes every call after the first a no-op, so no class is entered twice.
void RegisterSystemClasses() {
  static bool done = false;
  if (done) return;
  done = true;
  struct Builtin {
    const char* name;
    WNDPROC proc;
    // The dialog class needs DLGWINDOWEXTRA bytes per window, where DWLP_MSGRESULT and
    // DWLP_DLGPROC are kept.
    int extra;
    // A system colour index plus one, cast to a brush as Win32 allows; the one keeps colour 0
    // apart from 0, which means no brush.
    uintptr_t background;
  };
  const Builtin builtins[] = {
      {"#32770", DefDlgProcA, DLGWINDOWEXTRA, COLOR_BTNFACE + 1},
      {"BUTTON", ButtonProc, 0, 0},
      {"EDIT", EditProc, 0, COLOR_WINDOW + 1},
      {"STATIC", StaticProc, 0, 0},
      {"LISTBOX", ListBoxProc, 0, COLOR_WINDOW + 1},
      {"COMBOBOX", ComboBoxProc, 0, COLOR_WINDOW + 1},
  };
  for (const Builtin& b : builtins) {
    WindowClass c;
    c.name = b.name;
    c.system = true;
    c.info.lpfnWndProc = b.proc;
    c.info.cbWndExtra = b.extra;
    c.info.hbrBackground = reinterpret_cast<HBRUSH>(b.background);
    c.info.hCursor = LoadCursorA(nullptr, IDC_ARROW);
    c.info.style = CS_DBLCLKS;
    Classes().push_back(std::move(c));
  }
}

// Decided by class name alone, so the windows of ShowBoxWindow count as dialogs too.
bool IsDialogWindow(const Window* w) {
  return w && strcasecmp(w->className.c_str(), "#32770") == 0;
}

}  // namespace gdi

namespace {

bool IsClass(HWND window, const char* name) {
  Window* w = FindWindow(window);
  return w && strcasecmp(w->className.c_str(), name) == 0;
}

// The value for a window that is no button lies outside BS_TYPEMASK, so callers can compare the
// result with any button type without checking the class first.
uint32_t ButtonType(HWND window) {
  Window* w = FindWindow(window);
  return w && IsClass(window, "BUTTON") ? (w->style & BS_TYPEMASK) : 0xFFFFFFFFu;
}

bool IsRadio(HWND window) {
  uint32_t t = ButtonType(window);
  return t == BS_RADIOBUTTON || t == BS_AUTORADIOBUTTON;
}

bool Usable(HWND window) { return IsWindowVisible(window) && IsWindowEnabled(window); }

// The controls of a dialog in tab order (its children from the top of
// the Z order, which is the order of creation from the template).
std::vector<HWND> Controls(HWND dialog) {
  std::vector<HWND> out;
  LOCKED_UI;
  Window* w = FindWindow(dialog);
  if (!w) return out;
  // Callers get a copy because they send messages while walking it, and a handler may create,
  // destroy or reorder children.
  out = w->children;
  return out;
}

// The dialog's child that holds window (itself or an ancestor).
HWND ControlOf(HWND dialog, HWND window) {
  // Climbs until the parent is the dialog, so an edit inside a combo box yields the combo box. The
  // dialog itself yields null, and the depth limit ends the climb in any case.
  for (int depth = 0; window && depth < 64; ++depth) {
    if (GetParent(window) == dialog) return window;
    window = GetParent(window);
  }
  return nullptr;
}

HWND DefaultButton(HWND dialog) {
  // Asked by message rather than read from the buttons, so that the dialog's own procedure can
  // name another default. The high word tells a real answer from a plain 0.
  LRESULT def = SendMessageA(dialog, DM_GETDEFID, 0, 0);
  if (HIWORD(def) == DC_HASDEFID) return GetDlgItem(dialog, LOWORD(def));
  return nullptr;
}

// Moves the focus to a control as the keyboard does: an edit gets its
// text selected.
void FocusControl(HWND dialog, HWND control) {
  if (!control) return;
  SetFocus(control);
  if (SendMessageA(control, WM_GETDLGCODE, 0, 0) & DLGC_HASSETSEL)
    SendMessageA(control, EM_SETSEL, 0, -1);
  SetWindowLongPtrA(dialog, DWLP_MSGRESULT, 0);
}

}  // namespace

// The program's dialog procedure sees each message first. A nonzero answer means it handled the
// message, and the result to return is then taken from DWLP_MSGRESULT; a zero answer leads to the
// default handling below.
intptr_t DefDlgProcA(HWND dialog, uint32_t message, uintptr_t wparam, intptr_t lparam) {
  auto proc = reinterpret_cast<DLGPROC>(GetWindowLongPtrA(dialog, DWLP_DLGPROC));
  if (proc) {
    // Cleared first, so a procedure that returns nonzero without setting a result yields 0 and not
    // what an earlier message left behind.
    SetWindowLongPtrA(dialog, DWLP_MSGRESULT, 0);
    intptr_t handled;
    {
      Unlocked unlocked;
      handled = proc(dialog, message, wparam, lparam);
    }
    switch (message) {
      case WM_INITDIALOG:
      case WM_CTLCOLOREDIT:
      case WM_CTLCOLORLISTBOX:
      case WM_CTLCOLORBTN:
      case WM_CTLCOLORDLG:
      case WM_CTLCOLORSTATIC:
        // For these messages the procedure's return value is itself the answer, such as a brush,
        // and DWLP_MSGRESULT is not read. WM_INITDIALOG passes even a zero through, since zero
        // tells MakeDialog to leave the focus alone.
        if (handled || message == WM_INITDIALOG) return handled;
        break;
      default:
        // The procedure may have destroyed the dialog, and then there is no stored result to read.
        if (handled) return IsWindow(dialog) ? GetWindowLongPtrA(dialog, DWLP_MSGRESULT) : 0;
        break;
    }
  }
  if (!IsWindow(dialog)) return 0;
  switch (message) {
    case WM_INITDIALOG:
      return 0;
    case WM_CLOSE:
      // Closing becomes a Cancel command and destroys nothing here, so the dialog procedure
      // decides what happens. It is posted, and so arrives after the current message is done.
      PostMessageA(dialog, WM_COMMAND, MAKEWPARAM(IDCANCEL, BN_CLICKED),
                   reinterpret_cast<LPARAM>(GetDlgItem(dialog, IDCANCEL)));
      return 0;
    case DM_GETDEFID: {
      for (HWND c : Controls(dialog)) {
        // With a default button of id 1 the low word is 1 and the high word DC_HASDEFID. The 0
        // returned when there is none lacks that mark.
        if (ButtonType(c) == BS_DEFPUSHBUTTON) return MAKELRESULT(GetDlgCtrlID(c), DC_HASDEFID);
      }
      return 0;
    }
    case DM_SETDEFID: {
      for (HWND c : Controls(dialog)) {
        uint32_t t = ButtonType(c);
        // Check boxes, radio buttons and other types keep their style. All push buttons are
        // restyled, so the old default loses its mark when the new one gains it.
        if (t != BS_PUSHBUTTON && t != BS_DEFPUSHBUTTON) continue;
        bool def = GetDlgCtrlID(c) == static_cast<int>(wparam);
        SendMessageA(c, BM_SETSTYLE, def ? BS_DEFPUSHBUTTON : BS_PUSHBUTTON, 1);
      }
      return 1;
    }
    case WM_NEXTDLGCTL: {
      // lparam selects the meaning of wparam: with a nonzero lparam it is the control to focus,
      // otherwise a flag that asks for the previous tab stop instead of the next.
      HWND next = lparam ? reinterpret_cast<HWND>(wparam)
                         : GetNextDlgTabItem(dialog, GetFocus(), wparam != 0);
      FocusControl(dialog, next);
      return 0;
    }
    case WM_ACTIVATE:
      if (LOWORD(wparam) != WA_INACTIVE) {
        HWND focus = GetFocus();
        // Focus that is already inside the dialog stays where it is; only otherwise does the first
        // tab stop get it.
        if (!focus || !ControlOf(dialog, focus)) {
          HWND first = GetNextDlgTabItem(dialog, nullptr, 0);
          if (first) {
            FocusControl(dialog, first);
            return 0;
          }
        }
      }
      return DefWindowProcA(dialog, message, wparam, lparam);
    default:
      return DefWindowProcA(dialog, message, wparam, lparam);
  }
}

BOOL EndDialog(HWND dialog, intptr_t result) {
  {
    LOCKED_UI;
    Window* w = FindWindow(dialog);
    if (!w || !IsDialogWindow(w)) return 0;
    // This only marks the dialog. RunModal's loop sees the mark, takes the result and destroys the
    // window, so a dialog procedure can call EndDialog while its window is still handling a
    // message.
    w->dialogEnded = true;
    w->dialogResult = result;
  }
  // The owner comes back before the dialog goes, so that activation
  // moves to it.
  HWND owner = nullptr;
  {
    LOCKED_UI;
    Window* w = FindWindow(dialog);
    // Only an owner that MakeDialog disabled is enabled again; one that was disabled beforehand
    // stays so. Clearing the flag keeps RunModal from enabling it a second time.
    if (w && w->dialogDisabledOwner) owner = w->owner;
    if (w) w->dialogDisabledOwner = false;
  }
  if (owner) EnableWindow(owner, 1);
  ShowWindow(dialog, SW_HIDE);
  return 1;
}

// Returns 1 when the message has been dealt with, which includes dispatching it at the end, so the
// caller must not dispatch it again. 0 leaves the message to the caller.
BOOL IsDialogMessageA(HWND dialog, MSG* message) {
  if (!message || !IsWindow(dialog)) return 0;
  HWND target = message->hwnd;
  if (target != dialog && !IsChild(dialog, target)) return 0;
  // target may lie deeper, like the edit of a combo box, while control is the dialog's direct
  // child that holds it. Moves in tab order start from control; questions about keys go to target.
  HWND control = ControlOf(dialog, target);
  LRESULT code = target ? SendMessageA(target, WM_GETDLGCODE, message->wParam,
                                       reinterpret_cast<LPARAM>(message))
                        : 0;
  if (message->message == WM_KEYDOWN) {
    switch (message->wParam) {
      case VK_TAB:
        // Leaving the switch here sends the key on to TranslateMessage and DispatchMessageA, so a
        // control that wants Tab receives it.
        if (code & (DLGC_WANTTAB | DLGC_WANTMESSAGE)) break;
        // The high bit of GetKeyState is set while Shift is down, which turns the search
        // backwards.
        FocusControl(dialog,
                     GetNextDlgTabItem(dialog, control, (GetKeyState(VK_SHIFT) & 0x8000) != 0));
        return 1;
      case VK_LEFT:
      case VK_UP:
      case VK_RIGHT:
      case VK_DOWN:
        if (code & (DLGC_WANTARROWS | DLGC_WANTMESSAGE)) break;
        if (control) {
          bool back = message->wParam == VK_LEFT || message->wParam == VK_UP;
          HWND next = GetNextDlgGroupItem(dialog, control, back);
          if (next && next != control) {
            FocusControl(dialog, next);
            // Among radio buttons the choice follows the focus, so the newly focused one is
            // clicked as well.
            if (IsRadio(next)) SendMessageA(next, BM_CLICK, 0, 0);
          }
        }
        // The arrow key is used up even when the group has no other control to go to.
        return 1;
      case VK_RETURN: {
        if (code & DLGC_WANTMESSAGE) break;
        HWND def = (code & DLGC_DEFPUSHBUTTON) ? target : DefaultButton(dialog);
        // A focused push button that is not the default still takes Enter for itself, ahead of the
        // dialog's default button.
        if (code & DLGC_UNDEFPUSHBUTTON) def = target;
        // With no default button the dialog still gets IDOK, with a null control handle.
        int id = def ? GetDlgCtrlID(def) : IDOK;
        // A disabled default button swallows Enter: no command is sent, and the key does not reach
        // the control either.
        if (def && !IsWindowEnabled(def)) return 1;
        SendMessageA(dialog, WM_COMMAND, MAKEWPARAM(id, BN_CLICKED), reinterpret_cast<LPARAM>(def));
        return 1;
      }
      case VK_F1: {
        // Help for the control with the focus; its default handling hands
        // WM_HELP on to the dialog.
        HELPINFO info{};
        info.cbSize = sizeof info;
        info.iContextType = HELPINFO_WINDOW;
        info.iCtrlId = control ? GetDlgCtrlID(control) : 0;
        info.hItemHandle = control ? control : dialog;
        GetCursorPos(&info.MousePos);
        SendMessageA(target ? target : dialog, WM_HELP, 0, reinterpret_cast<LPARAM>(&info));
        return 1;
      }
      case VK_ESCAPE: {
        if (code & DLGC_WANTMESSAGE) break;
        // The Cancel command goes out even if the dialog has no such button; a disabled one blocks
        // it.
        HWND cancel = GetDlgItem(dialog, IDCANCEL);
        if (cancel && !IsWindowEnabled(cancel)) return 1;
        SendMessageA(dialog, WM_COMMAND, MAKEWPARAM(IDCANCEL, BN_CLICKED),
                     reinterpret_cast<LPARAM>(cancel));
        return 1;
      }
      default:
        break;
    }
  }
  if (message->message == WM_SYSCHAR && message->wParam < 256) {
    // Alt with a letter: the control whose text marks it with '&'.
    char letter = static_cast<char>(tolower(static_cast<int>(message->wParam)));
    for (HWND c : Controls(dialog)) {
      char text[256];
      GetWindowTextA(c, text, sizeof text);
      const char* amp = strchr(text, '&');
      // Only the first '&' counts: "&Retry" answers to Alt+R. Hidden or disabled controls are
      // passed over, so a later control with the same letter can answer.
      if (!amp || tolower(static_cast<unsigned char>(amp[1])) != letter || !Usable(c)) continue;
      if (IsClass(c, "STATIC")) {
        // A label cannot take the focus, so its letter leads to the next tab stop after it,
        // normally the field it describes.
        HWND next = GetNextDlgTabItem(dialog, c, 0);
        FocusControl(dialog, next);
      } else if (IsClass(c, "BUTTON")) {
        FocusControl(dialog, c);
        SendMessageA(c, BM_CLICK, 0, 0);
      } else {
        FocusControl(dialog, c);
      }
      return 1;
    }
  }
  TranslateMessage(message);
  DispatchMessageA(message);
  return 1;
}

HWND GetDlgItem(HWND dialog, int id) {
  LOCKED_UI;
  Window* w = FindWindow(dialog);
  if (!w) return nullptr;
  for (HWND child : w->children) {
    Window* c = FindWindow(child);
    // Ids are compared as 16 bits, the width they have in a template, so -1 and 0xFFFF name the
    // same control. Only direct children are searched, and the first match wins.
    if (c && static_cast<int16_t>(c->id) == static_cast<int16_t>(id)) return child;
  }
  return nullptr;
}

int GetDlgCtrlID(HWND window) {
  LOCKED_UI;
  Window* w = FindWindow(window);
  // A window without the child style has no control id and gives 0, as an unknown window does.
  return w && IsChildStyle(w) ? static_cast<int>(w->id) : 0;
}

intptr_t SendDlgItemMessageA(HWND dialog, int id, uint32_t message, uintptr_t wparam,
                             intptr_t lparam) {
  HWND item = GetDlgItem(dialog, id);
  return item ? SendMessageA(item, message, wparam, lparam) : 0;
}

BOOL SetDlgItemTextA(HWND dialog, int id, const char* text) {
  HWND item = GetDlgItem(dialog, id);
  return item ? SetWindowTextA(item, text) : 0;
}

uint32_t GetDlgItemTextA(HWND dialog, int id, char* buffer, int size) {
  // Emptied before the lookup, so a missing control leaves an empty string and not old text.
  if (buffer && size > 0) buffer[0] = 0;
  HWND item = GetDlgItem(dialog, id);
  return item ? static_cast<uint32_t>(GetWindowTextA(item, buffer, size)) : 0;
}

BOOL SetDlgItemInt(HWND dialog, int id, uint32_t value, BOOL isSigned) {
  // Room for the longest value, "-2147483648", which takes 11 characters and a terminator.
  char text[16];
  if (isSigned)
    snprintf(text, sizeof text, "%d", static_cast<int32_t>(value));
  else
    snprintf(text, sizeof text, "%u", value);
  return SetDlgItemTextA(dialog, id, text);
}

uint32_t GetDlgItemInt(HWND dialog, int id, BOOL* translated, BOOL isSigned) {
  // Set to 0 up front, so that each early return below reports failure; only a fully read number
  // sets it to 1.
  if (translated) *translated = 0;
  char text[64];
  if (!GetDlgItem(dialog, id)) return 0;
  GetDlgItemTextA(dialog, id, text, sizeof text);
  const char* p = text;
  while (*p == ' ') ++p;
  bool negative = false;
  if (isSigned && *p == '-') negative = true, ++p;
  if (*p < '0' || *p > '9') return 0;
  uint64_t value = 0;
  for (; *p >= '0' && *p <= '9'; ++p) {
    value = value * 10 + static_cast<uint64_t>(*p - '0');
    // Checked after every digit, so the 64-bit value cannot overflow however long the text. The
    // signed limit is one above the largest positive number, to let -2147483648 through.
    if (value > (isSigned ? 0x80000000ull : 0xFFFFFFFFull)) return 0;
  }
  while (*p == ' ') ++p;
  // Anything but spaces after the digits makes the whole text invalid, so "12a" fails.
  if (*p) return 0;
  // The looser limit above was meant for negative numbers; 2147483648 without a minus is turned
  // away here.
  if (isSigned && !negative && value > 0x7FFFFFFF) return 0;
  if (translated) *translated = 1;
  // Negating in 64 bits avoids overflow at the lowest value. The result is the two's complement
  // pattern: "-12" gives 0xFFFFFFF4.
  return negative ? static_cast<uint32_t>(-static_cast<int64_t>(value))
                  : static_cast<uint32_t>(value);
}

BOOL CheckDlgButton(HWND dialog, int id, uint32_t check) {
  HWND item = GetDlgItem(dialog, id);
  if (!item) return 0;
  SendMessageA(item, BM_SETCHECK, check, 0);
  return 1;
}

uint32_t IsDlgButtonChecked(HWND dialog, int id) {
  HWND item = GetDlgItem(dialog, id);
  return item ? static_cast<uint32_t>(SendMessageA(item, BM_GETCHECK, 0, 0)) : 0;
}

// Both ends of the id range are included. If check lies outside it, or no control has that id, the
// result is 0 but the controls in the range have still been cleared.
BOOL CheckRadioButton(HWND dialog, int first, int last, int check) {
  bool found = false;
  for (HWND c : Controls(dialog)) {
    int id = GetDlgCtrlID(c);
    if (id < first || id > last) continue;
    SendMessageA(c, BM_SETCHECK, id == check ? BST_CHECKED : BST_UNCHECKED, 0);
    found = found || id == check;
  }
  return found;
}

HWND GetNextDlgTabItem(HWND dialog, HWND control, BOOL previous) {
  std::vector<HWND> list = Controls(dialog);
  if (list.empty()) return nullptr;
  // Reversing the list lets one forward search serve both directions.
  if (previous) std::reverse(list.begin(), list.end());
  auto at = std::find(list.begin(), list.end(), control);
  // A null or unknown control starts the search at the list's beginning, giving the first tab stop
  // forwards and the last one backwards.
  size_t start = at == list.end() ? 0 : static_cast<size_t>(at - list.begin()) + 1;
  for (size_t i = 0; i < list.size(); ++i) {
    // Wraps round and tries the starting control last. From index 2 of three controls, start is 3
    // and the order tried is 0, 1, 2.
    HWND c = list[(start + i) % list.size()];
    if (Usable(c) && (GetWindowLongPtrA(c, GWL_STYLE) & WS_TABSTOP)) return c;
  }
  // With no usable tab stop the caller gets its own control back, which may be null.
  return control;
}

HWND GetNextDlgGroupItem(HWND dialog, HWND control, BOOL previous) {
  std::vector<HWND> list = Controls(dialog);
  auto at = std::find(list.begin(), list.end(), control);
  if (at == list.end()) return nullptr;
  // The group: from the control with WS_GROUP at or before it up to the
  // next one with WS_GROUP.
  size_t index = static_cast<size_t>(at - list.begin());
  // The search back ends at index 0 even if no control there has WS_GROUP, so controls ahead of
  // the first mark form a group too.
  size_t first = index;
  while (first > 0 && !(GetWindowLongPtrA(list[first], GWL_STYLE) & WS_GROUP)) --first;
  size_t last = index + 1;
  while (last < list.size() && !(GetWindowLongPtrA(list[last], GWL_STYLE) & WS_GROUP)) ++last;
  size_t count = last - first;
  for (size_t step = 1; step < count; ++step) {
    // Steps round within the group; adding count before subtracting keeps the unsigned value from
    // wrapping. In a group at 2 to 4, from index 4, one step forward gives 2 + 3 % 3 = 2 and one
    // step back gives 2 + 4 % 3 = 3.
    size_t i = previous ? first + (index - first + count - step) % count
                        : first + (index - first + step) % count;
    if (Usable(list[i])) return list[i];
  }
  return control;
}

int32_t GetDialogBaseUnits(void) {
  // "abcd" in the fixed font gives the horizontal unit; its height the
  // vertical one.
  int width = 4 * ARBORGDI_FONT_WIDTH;
  // Divides the width of four characters by 4 with rounding: for a font 8 pixels wide, 32 becomes
  // (16 + 1) / 2 = 8. The height goes into the high word.
  return static_cast<int32_t>(MAKELPARAM((width / 2 + 1) / 2, ARBORGDI_FONT_HEIGHT));
}

BOOL MapDialogRect(HWND dialog, RECT* rect) {
  if (!rect || !IsWindow(dialog)) return 0;
  int32_t units = GetDialogBaseUnits();
  int x = LOWORD(units), y = HIWORD(units);
  // A horizontal unit is a quarter of the base width and a vertical one an eighth of the base
  // height. Multiplying first keeps the fraction until the end: 5 units at a base of 7 give 35 / 4
  // = 8.
  rect->left = rect->left * x / 4;
  rect->right = rect->right * x / 4;
  rect->top = rect->top * y / 8;
  rect->bottom = rect->bottom * y / 8;
  return 1;
}

// ---- Dialogs from templates ------------------------------------------------------

namespace {

int HorizontalPixels(int units) { return units * LOWORD(GetDialogBaseUnits()) / 4; }
int VerticalPixels(int units) { return units * HIWORD(GetDialogBaseUnits()) / 8; }

// Makes the dialog window and its controls and sends WM_INITDIALOG;
// shows it when the template says so or show is set. Null when a
// control cannot be made (nothing is left behind).
HWND MakeDialog(HINSTANCE instance, const DialogTemplate& t, uint32_t templateId, HWND owner,
                DLGPROC proc, intptr_t param, bool show, bool modal) {
  uint32_t style = t.style;
  uint32_t exStyle = t.exStyle;
  if (!(style & WS_CHILD)) style |= WS_POPUP;
  if (style & DS_MODALFRAME) exStyle |= WS_EX_DLGMODALFRAME;
  // The template's size is that of the client area, so the frame and caption are added before the
  // window is made.
  RECT r{0, 0, HorizontalPixels(t.cx), VerticalPixels(t.cy)};
  AdjustWindowRectEx(&r, style, 0, exStyle);
  int width = r.right - r.left, height = r.bottom - r.top;
  POINT origin{HorizontalPixels(t.x), VerticalPixels(t.y)};
  // A popup's position counts from the owner's client area and is turned into screen coordinates.
  // A child keeps its own, which are already relative to the parent.
  if (owner && !(style & WS_CHILD)) ClientToScreen(owner, &origin);
  // Centring replaces the template's position. In a work area from 0 to 1000, a dialog 300 wide
  // starts at 350.
  if (style & DS_CENTER) {
    RECT area;
    SystemParametersInfoA(SPI_GETWORKAREA, 0, &area, 0);
    origin = {area.left + (area.right - area.left - width) / 2,
              area.top + (area.bottom - area.top - height) / 2};
  }
  // Made hidden even if the template asks for WS_VISIBLE, so that it appears only once its
  // controls exist and WM_INITDIALOG has run.
  HWND dialog = CreateWindowExA(exStyle, "#32770", t.caption.c_str(), style & ~WS_VISIBLE, origin.x,
                                origin.y, width, height, owner, nullptr, instance, nullptr);
  if (!dialog) return nullptr;
  // Attached only after creation, so the messages sent while the window itself is being made do
  // not reach the program's procedure.
  SetWindowLongPtrA(dialog, DWLP_DLGPROC, reinterpret_cast<intptr_t>(proc));
  {
    LOCKED_UI;
    if (Window* w = FindWindow(dialog)) w->dialogTemplate = templateId;
  }
  HFONT font = static_cast<HFONT>(GetStockObject(SYSTEM_FONT));
  // Each control goes below the ones before, so that the Z order from
  // the top is the template's order (the tab order).
  for (const DialogControl& c : t.controls) {
    uint32_t controlStyle = (c.style | WS_CHILD) & ~WS_POPUP;
    HWND control = CreateWindowExA(
        c.exStyle, c.className.c_str(), c.text.c_str(), controlStyle, HorizontalPixels(c.x),
        VerticalPixels(c.y), HorizontalPixels(c.cx), VerticalPixels(c.cy), dialog,
        reinterpret_cast<HMENU>(static_cast<intptr_t>(static_cast<int16_t>(c.id))), instance,
        nullptr);
    if (!control) {
      // Destroying the dialog takes the controls made so far with it.
      DestroyWindow(dialog);
      return nullptr;
    }
    {
      LOCKED_UI;
      if (Window* w = FindWindow(dialog)) {
        auto& list = w->children;
        list.erase(std::remove(list.begin(), list.end(), control), list.end());
        list.push_back(control);
      }
    }
    SendMessageA(control, WM_SETFONT, reinterpret_cast<WPARAM>(font), 0);
  }
  // Done once all controls exist, so a failure above leaves the owner untouched, and before
  // WM_INITDIALOG, so the owner is already blocked while the procedure runs. The flag records that
  // the disabling was done here.
  if (modal && owner && IsWindowEnabled(owner)) {
    EnableWindow(owner, 0);
    LOCKED_UI;
    if (Window* w = FindWindow(dialog)) w->dialogDisabledOwner = true;
  }
  HWND first = GetNextDlgTabItem(dialog, nullptr, 0);
  intptr_t focus = SendMessageA(dialog, WM_INITDIALOG, reinterpret_cast<WPARAM>(first), param);
  // The procedure may have destroyed the dialog while handling WM_INITDIALOG.
  if (!IsWindow(dialog)) return nullptr;
  bool ended;
  {
    LOCKED_UI;
    Window* w = FindWindow(dialog);
    // A procedure may call EndDialog during WM_INITDIALOG. The dialog must then never be shown,
    // and RunModal finds the mark at once.
    ended = w && w->dialogEnded;
  }
  if ((show || (t.style & WS_VISIBLE)) && !ended) {
    ShowWindow(dialog, SW_SHOWNORMAL);
    // A nonzero answer to WM_INITDIALOG asks for the focus to be set here; zero means the
    // procedure has placed it itself. Showing the window can run program code, hence the new check
    // on first.
    if (focus && first && IsWindow(first)) {
      SetFocus(first);
      if (SendMessageA(first, WM_GETDLGCODE, 0, 0) & DLGC_HASSETSEL)
        SendMessageA(first, EM_SETSEL, 0, -1);
    }
  }
  return dialog;
}

bool TemplateOf(HINSTANCE instance, const char* name, DialogTemplate* t, uint32_t* id) {
  LOCKED_UI;
  size_t size;
  const uint8_t* bytes = ResourceBytes(instance, plat::kResourceDialog, name, &size);
  if (!bytes || !ParseDialogTemplate(bytes, size, t)) return false;
  *id = IS_INTRESOURCE(name) ? static_cast<uint32_t>(reinterpret_cast<uintptr_t>(name))
                             : static_cast<uint32_t>(strtoul(name + 1, nullptr, 10));
  return true;
}

intptr_t RunModal(HINSTANCE instance, const DialogTemplate& t, uint32_t id, HWND owner,
                  DLGPROC proc, intptr_t param) {
  // Raised to the top-level window, so that a control passed as owner blocks its whole window and
  // not just itself.
  owner = owner ? TopLevelOfWindow(owner) : nullptr;
  HWND dialog = MakeDialog(instance, t, id, owner, proc, param, true, true);
  if (!dialog) {
    // MakeDialog also returns null when WM_INITDIALOG destroyed the dialog, and by then the owner
    // has been disabled.
    if (owner) EnableWindow(owner, 1);
    return -1;
  }
  // Stays -1 if the loop ends without EndDialog, because the window is gone or ModalStep returned
  // false.
  intptr_t result = -1;
  for (;;) {
    {
      // The lock covers only the look at the flags and is released before ModalStep runs.
      LOCKED_UI;
      Window* w = FindWindow(dialog);
      if (!w) break;
      if (w->dialogEnded) {
        result = w->dialogResult;
        break;
      }
    }
    if (!ModalStep(dialog)) break;
  }
  bool disabled;
  {
    LOCKED_UI;
    Window* w = FindWindow(dialog);
    // Still set only if the loop ended without EndDialog, which otherwise has enabled the owner
    // already.
    disabled = w && w->dialogDisabledOwner;
    if (w) w->dialogDisabledOwner = false;
  }
  if (disabled && owner) EnableWindow(owner, 1);
  // Destroyed only after the owner is enabled, so that activation can pass to it.
  DestroyWindow(dialog);
  return result;
}

}  // namespace

namespace gdi {

HWND TopLevelOfWindow(HWND window) {
  LOCKED_UI;
  return TopLevelOf(window);
}

}  // namespace gdi

intptr_t DialogBoxParamA(HINSTANCE instance, const char* name, HWND owner, DLGPROC proc,
                         intptr_t param) {
  DialogTemplate t;
  uint32_t id;
  // -1 stands for a missing or unreadable template as well as a dialog that could not be made.
  if (!TemplateOf(instance, name, &t, &id)) return -1;
  return RunModal(instance, t, id, owner, proc, param);
}

HWND CreateDialogParamA(HINSTANCE instance, const char* name, HWND owner, DLGPROC proc,
                        intptr_t param) {
  DialogTemplate t;
  uint32_t id;
  if (!TemplateOf(instance, name, &t, &id)) return nullptr;
  // The owner stays enabled, and the dialog stays hidden until the caller shows it, unless the
  // template has WS_VISIBLE.
  return MakeDialog(instance, t, id, owner, proc, param, false, false);
}

intptr_t DialogBoxIndirectParamA(HINSTANCE instance, const void* bytes, size_t size, HWND owner,
                                 DLGPROC proc, intptr_t param) {
  DialogTemplate t;
  if (!ParseDialogTemplate(static_cast<const uint8_t*>(bytes), size, &t)) return -1;
  // A template from memory has no resource number, so its id is 0.
  return RunModal(instance, t, 0, owner, proc, param);
}

HWND CreateDialogIndirectParamA(HINSTANCE instance, const void* bytes, size_t size, HWND owner,
                                DLGPROC proc, intptr_t param) {
  DialogTemplate t;
  if (!ParseDialogTemplate(static_cast<const uint8_t*>(bytes), size, &t)) return nullptr;
  return MakeDialog(instance, t, 0, owner, proc, param, false, false);
}

// ---- Message box windows -------------------------------------------------------

namespace gdi {

// The low four bits of type choose the set, and values not listed get a single OK. The order is
// that on screen from left to right, and ShowBoxWindow makes the first one the default.
std::vector<int> BoxButtons(uint32_t type) {
  switch (type & 0xF) {
    case MB_OKCANCEL:
      return {IDOK, IDCANCEL};
    case MB_ABORTRETRYIGNORE:
      return {IDABORT, IDRETRY, IDIGNORE};
    case MB_YESNOCANCEL:
      return {IDYES, IDNO, IDCANCEL};
    case MB_YESNO:
      return {IDYES, IDNO};
    case MB_RETRYCANCEL:
      return {IDRETRY, IDCANCEL};
    default:
      return {IDOK};
  }
}

// Puts the box up and returns without waiting for an answer. No dialog procedure is attached, so
// DefDlgProcA handles its messages by default alone.
HWND ShowBoxWindow(HWND owner, const std::string& text, const std::string& caption,
                   uint32_t type) {
  // Indexed by button id, from IDOK = 1 to IDNO = 7; slot 0 only fills the gap.
  static const char* const names[] = {"", "OK", "Cancel", "&Abort", "&Retry", "&Ignore", "&Yes", "&No"};
  std::vector<int> buttons = BoxButtons(type);
  size_t longest = 0, lines = 1, run = 0;
  for (char c : text) {
    if (c == '\n') {
      ++lines;
      run = 0;
    } else {
      // Counts characters per line: "ab\nabcd" gives two lines and a longest run of 4.
      longest = std::max(longest, ++run);
    }
  }
  bool icon = (type & 0xF0) != 0;
  const int margin = 12, buttonWidth = 70, buttonHeight = 24, gap = 8;
  int textWidth = static_cast<int>(longest) * ARBORGDI_FONT_WIDTH;
  int textHeight = static_cast<int>(lines) * ARBORGDI_FONT_HEIGHT;
  // There is a gap between buttons but none after the last: three buttons take 3 * 78 - 8 = 226
  // pixels.
  int row = static_cast<int>(buttons.size()) * (buttonWidth + gap) - gap;
  // The 44 is the 32-pixel icon and 12 pixels of space before the text. The wider of button row
  // and text decides.
  int width = std::max(row, textWidth + (icon ? 44 : 0)) + 2 * margin;
  // The three margins lie above the text, between text and buttons, and below the buttons.
  int height = std::max(textHeight, icon ? 32 : 0) + 3 * margin + buttonHeight;
  uint32_t style = WS_POPUP | WS_CAPTION | WS_SYSMENU;
  RECT frame{0, 0, width, height};
  AdjustWindowRectEx(&frame, style, 0, WS_EX_DLGMODALFRAME);
  int w = frame.right - frame.left, h = frame.bottom - frame.top;
  RECT around;
  // Centred over the owner, or in the work area if there is no owner or its rectangle cannot be
  // read.
  if (!owner || !GetWindowRect(owner, &around)) SystemParametersInfoA(SPI_GETWORKAREA, 0, &around, 0);
  // WS_EX_NOACTIVATE here and SW_SHOWNA below let the box appear without taking activation from
  // the current window.
  HWND box = CreateWindowExA(WS_EX_DLGMODALFRAME | WS_EX_TOPMOST | WS_EX_NOACTIVATE, "#32770",
                             caption.c_str(), style, around.left + (around.right - around.left - w) / 2,
                             around.top + (around.bottom - around.top - h) / 2, w, h, owner, nullptr,
                             nullptr, nullptr);
  if (!box) return nullptr;
  int left = margin;
  if (icon) {
    HWND picture = CreateWindowExA(0, "STATIC", "", WS_CHILD | WS_VISIBLE | SS_ICON, margin, margin, 32,
                                   32, box, nullptr, nullptr, nullptr);
    const char* which = (type & 0xF0) == MB_ICONHAND       ? IDI_HAND
                        : (type & 0xF0) == MB_ICONQUESTION  ? IDI_QUESTION
                        : (type & 0xF0) == MB_ICONEXCLAMATION ? IDI_EXCLAMATION
                                                              : IDI_ASTERISK;
    SendMessageA(picture, STM_SETICON, reinterpret_cast<WPARAM>(LoadIconA(nullptr, which)), 0);
    left += 44;
  }
  // SS_NOPREFIX shows an '&' in the message as it is instead of underlining the next letter.
  CreateWindowExA(0, "STATIC", text.c_str(), WS_CHILD | WS_VISIBLE | SS_LEFT | SS_NOPREFIX, left,
                  margin, textWidth + ARBORGDI_FONT_WIDTH, textHeight, box, nullptr, nullptr, nullptr);
  // Centres the button row: two buttons take 148 pixels, so in a box 300 wide the first starts at
  // 76.
  int x = (width - row) / 2;
  for (size_t i = 0; i < buttons.size(); ++i) {
    CreateWindowExA(0, "BUTTON", names[buttons[i]],
                    WS_CHILD | WS_VISIBLE | WS_TABSTOP | (i == 0 ? BS_DEFPUSHBUTTON : BS_PUSHBUTTON), x,
                    height - margin - buttonHeight, buttonWidth, buttonHeight, box,
                    reinterpret_cast<HMENU>(static_cast<intptr_t>(buttons[i])), nullptr, nullptr);
    x += buttonWidth + gap;
  }
  ShowWindow(box, SW_SHOWNA);
  ArborUiPump();
  return box;
}

}  // namespace gdi
