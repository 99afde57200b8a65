// The dialog object base and its dialog procedure.
#include "objhand/abspm/dialogobject.h"

#include <algorithm>
#include <cctype>
#include <cstring>

#include "objhand/abspm/help.h"
#include "objhand/common/services.h"
#include "objhand/common/support.h"
#include "stdctrls.h"

namespace obj {

namespace {
// Ties a dialog window made from a template to one C++ object. RunModal passes the object to
// ABDIALOGPROC, which stores it in the window at WM_INITDIALOG and hands later messages to the
// object's methods. OnOpen fetches the layout table and the minimum size, after which WM_SIZE lays
// the controls out again, and OnOk or OnCancel ends the dialog. Helpers format messages, centre
// windows and split paths.
constexpr int kUpDownPositionChanging = -722;
}

DialogObject::DialogObject(HINSTANCE library, uint16_t templateId, HWND owner)
    : m_library(library), m_owner(owner), m_template(templateId) {}

// Called with 0 when the dialog opens and with 1 from OnOk. An answer of 0 skips the rest of
// OnOpen's setup in the first case and keeps the dialog open in the second.
int DialogObject::Exchange(int) { return 1; }
LayoutRule* DialogObject::LayoutTable() { return nullptr; }
int DialogObject::MinimumWidth() { return 0; }
int DialogObject::MinimumHeight() { return 0; }
const void* DialogObject::ControlHelpTable() { return nullptr; }
const void* DialogObject::HelpPopup() { return nullptr; }
int DialogObject::DefaultHelpId() { return 0; }

intptr_t DialogObject::OnOpen() {
  if (Exchange(0) == 0) return 1;
  CenterDialog(nullptr, this);
  m_layout = LayoutTable();
  if (m_layout != nullptr) {
    // Created before the first ApplyDialogLayout, so the bar is among the measured children and
    // layout rules can refer to kStatusBarId.
    HWND bar = CreateStatusWindowA(static_cast<int32_t>(WS_CHILD | WS_VISIBLE), "", m_window,
                                   kStatusBarId);
    if (bar != nullptr) {
      SendMessageA(bar, WM_USER + 1, 0x01FF, reinterpret_cast<intptr_t>(""));
      SendMessageA(bar, WM_USER + 9, 1, 0);
    }
    RECT r{};
    GetWindowRect(m_window, &r);
    m_minWidth = MinimumWidth();
    // The rectangle was read before any initial size is applied, so the default minimum is the
    // window's size at opening, frame included.
    if (m_minWidth == 0) m_minWidth = r.right - r.left;
    m_minHeight = MinimumHeight();
    if (m_minHeight == 0) m_minHeight = r.bottom - r.top;
    if (m_initialWidth != 0 && m_initialHeight != 0) {
      SetWindowPos(m_window, nullptr, 0, 0, m_initialWidth, m_initialHeight,
                   SWP_NOMOVE | SWP_NOZORDER | SWP_NOACTIVATE);
    }
    // Needed even though a resize above already reaches the layout through OnSize, since without
    // an initial size nothing else would trigger it here.
    ApplyDialogLayout(m_window, m_layout);
  }
  m_helpTable = ControlHelpTable();
  if (m_helpTable != nullptr) m_helpPopup = HelpPopup();
  return 1;
}

void DialogObject::OnClose() {}
int DialogObject::OnCommand(int, HWND, int) { return 0; }

intptr_t DialogObject::OnNotify(int, NMHDR* header) {
  // Lets an up-down control change its position.
  if (header != nullptr && header->code == static_cast<uint32_t>(kUpDownPositionChanging)) {
    SetWindowLongPtrA(m_window, DWLP_MSGRESULT, 0);
  }
  return 0;
}

void DialogObject::OnSize(int, int width, int height) {
  if (m_layout != nullptr) ApplyDialogLayout(m_window, m_layout);
  m_width = width;
  m_height = height;
}

void DialogObject::OnMinMaxInfo(MINMAXINFO* info) {
  info->ptMinTrackSize.x = m_minWidth;
  info->ptMinTrackSize.y = m_minHeight;
}

void DialogObject::OnMeasureItem(void*) {}
void DialogObject::OnDrawItem(void*) {}

intptr_t DialogObject::OnHelp(HELPINFO*) {
  ShowHelpTopic(m_window, m_template);
  return 1;
}

int DialogObject::OnOk() {
  const int answer = Exchange(1);
  // RunModal then returns 1, or 2 after OnCancel.
  if (answer != 0) EndDialog(m_window, 1);
  return answer;
}

void DialogObject::OnCancel() { EndDialog(m_window, 2); }
void DialogObject::OnTimer(uintptr_t) {}
void DialogObject::OnIdle() {}

void DialogObject::SetInitialSize(int width, int height) {
  m_initialWidth = width;
  m_initialHeight = height;
  // Before the window exists the size is only stored, and OnOpen applies it if both values are
  // nonzero and there is a layout table.
  if (m_window != nullptr) {
    SetWindowPos(m_window, nullptr, 0, 0, width, height,
                 SWP_NOMOVE | SWP_NOZORDER | SWP_NOACTIVATE);
  }
}

uint32_t DialogObject::Size() const {
  // Height goes in the upper half and width in the lower: 300 by 200 gives 0x00C8012C. The 16-bit
  // casts stop a negative width from spilling into the height.
  return (static_cast<uint32_t>(static_cast<uint16_t>(m_height)) << 16) |
         static_cast<uint16_t>(m_width);
}

intptr_t DialogObject::RunModal() {
  return DialogBoxParamA(m_library, MAKEINTRESOURCEA(m_template), m_owner, ABDIALOGPROC,
                         reinterpret_cast<intptr_t>(this));
}

size_t DialogObject::FormatMessage(uint16_t id, TextArgs args) {
  char format[kUiStringSize];
  LoadResString(id, format, sizeof format);
  // The text stays in m_message, where ShowMessage reads it, until the next call replaces it.
  return FormatText(m_message, sizeof m_message, format, args);
}

int DialogObject::ShowMessage(uint32_t type) {
  char title[256] = {};
  if (m_window != nullptr) GetWindowTextA(m_window, title, sizeof title);
  return MessageBoxA(m_window, m_message, title, type);
}

int DialogObject::FormatAndShowMessage(uint16_t id, uint32_t type, TextArgs args) {
  FormatMessage(id, args);
  return ShowMessage(type);
}

void DialogObject::RunMessageLoop() {
  for (;;) {
    MSG message{};
    // PeekMessageA doesn't wait, so OnIdle is called over and over while the queue is empty.
    if (PeekMessageA(&message, nullptr, 0, 0, PM_REMOVE)) {
      if (message.message == WM_QUIT) {
        // Posted again, because this loop has taken WM_QUIT off the queue and a loop outside still
        // needs it to end.
        PostQuitMessage(static_cast<int>(message.wParam));
        return;
      }
      if (!IsDialogMessageA(m_window, &message)) {
        TranslateMessage(&message);
        DispatchMessageA(&message);
      }
      // Tested after dispatch, so the message has been delivered before the loop ends.
      if (message.message == kEndDialogLoop) return;
    } else {
      OnIdle();
    }
  }
}

intptr_t ABDIALOGPROC(HWND dialog, uint32_t message, uintptr_t wparam, intptr_t lparam) {
  if (message == WM_INITDIALOG) {
    auto* object = reinterpret_cast<DialogObject*>(lparam);
    SetWindowLongPtrA(dialog, DWLP_USER, lparam);
    if (object == nullptr) return 0;
    // Must be set before OnOpen, which works on m_window.
    object->m_window = dialog;
    return object->OnOpen();
  }
  auto* object = reinterpret_cast<DialogObject*>(GetWindowLongPtrA(dialog, DWLP_USER));
  // Messages that arrive before WM_INITDIALOG find no object yet and get the default handling.
  if (object == nullptr) return 0;
  switch (message) {
    case WM_DESTROY:
      object->OnClose();
      return 0;
    case WM_COMMAND: {
      const int id = LOWORD(wparam);
      if (id == IDOK) {
        object->OnOk();
      } else if (id == IDCANCEL) {
        object->OnCancel();
      } else {
        object->OnCommand(id, reinterpret_cast<HWND>(lparam), HIWORD(wparam));
      }
      return 0;
    }
    case WM_NOTIFY:
      return object->OnNotify(static_cast<int>(wparam), reinterpret_cast<NMHDR*>(lparam));
    case WM_SIZE:
      object->OnSize(static_cast<int>(wparam), LOWORD(lparam), HIWORD(lparam));
      return 0;
    case WM_GETMINMAXINFO:
      object->OnMinMaxInfo(reinterpret_cast<MINMAXINFO*>(lparam));
      return 0;
    case WM_MEASUREITEM:
      object->OnMeasureItem(reinterpret_cast<void*>(lparam));
      return 0;
    case WM_DRAWITEM:
      object->OnDrawItem(reinterpret_cast<void*>(lparam));
      return 1;
    case WM_HELP:
      return object->OnHelp(reinterpret_cast<HELPINFO*>(lparam));
    case WM_TIMER:
      object->OnTimer(wparam);
      return 0;
    case kRunDialogLoop:
      object->RunMessageLoop();
      return 0;
    default:
      return 0;
  }
}

void CenterDialog(HWND owner, DialogObject* dialog) {
  HWND window = dialog->Window();
  if (owner == nullptr) owner = GetWindow(window, GW_OWNER);
  if (owner == nullptr) owner = GetDesktopWindow();
  CenterWindow(window, owner);
}

// After an optional leading tag in angle brackets, C:\a\b.tar.gz gives drive C:, directory \a\,
// name b.tar and extension .gz. All outputs share one size and are cut to fit it; a null output is
// skipped.
void SplitTaggedPath(const char* path, char* drive, char* directory, char* name, char* extension,
                     size_t size) {
  auto put = [size](char* out, const char* from, size_t n) {
    if (out == nullptr || size == 0) return;
    n = std::min(n, size - 1);
    std::memcpy(out, from, n);
    out[n] = '\0';
  };
  const char* rest = path != nullptr ? path : "";
  if (*rest == '<') {
    const char* close = std::strchr(rest, '>');
    // A tag that is never closed swallows the whole path, and every part comes out empty.
    rest = close != nullptr ? close + 1 : rest + std::strlen(rest);
  }
  const char* start = rest;
  const char* driveEnd = rest;
  if (std::isalpha(static_cast<unsigned char>(rest[0])) && rest[1] == ':') driveEnd = rest + 2;
  put(drive, start, static_cast<size_t>(driveEnd - start));
  const char* base = driveEnd;
  for (const char* p = driveEnd; *p != '\0'; ++p) {
    if (*p == '/' || *p == '\\') base = p + 1;
  }
  put(directory, driveEnd, static_cast<size_t>(base - driveEnd));
  const char* dot = std::strrchr(base, '.');
  const char* end = base + std::strlen(base);
  // Without a dot the extension is empty and the name runs to the end.
  if (dot == nullptr) dot = end;
  put(name, base, static_cast<size_t>(dot - base));
  put(extension, dot, static_cast<size_t>(end - dot));
}

}  // namespace obj
