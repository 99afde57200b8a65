// The progress window of long copies.
#include "objhand/abspm/progress.h"

#include <new>

#include "objhand/common/services.h"
#include "stdctrls.h"

namespace obj {

namespace {
// Runs a modeless progress dialog around one ProgressWindowRecord, which opening allocates, steps
// update and closing frees. The dialog procedure reaches the record through the dialog's user
// data. Cancel marks the record aborted, enables the disabled window and destroys the dialog at
// once, but the record stays: the caller's next step returns 0, and CloseProgressWindow must still
// be called to free it. g_current follows the dialog from WM_INITDIALOG to WM_DESTROY.
HWND g_current = nullptr;
}

HWND CurrentProgressWindow() { return g_current; }

intptr_t PROGRESSBARABORTPROC(HWND dialog, uint32_t message, uintptr_t wparam, intptr_t lparam) {
  switch (message) {
    case WM_INITDIALOG: {
      // WM_COMMAND carries no record, so the pointer is kept in the dialog's user slot. The
      // record's window field is still null here, because this message arrives before
      // CreateDialogParamA returns.
      SetWindowLongPtrA(dialog, DWLP_USER, lparam);
      auto* record = reinterpret_cast<ProgressWindowRecord*>(lparam);
      CenterWindow(dialog, record != nullptr ? record->owner : nullptr);
      DeleteMenu(GetSystemMenu(dialog, 0), SC_CLOSE, MF_BYCOMMAND);
      g_current = dialog;
      return 1;
    }
    case WM_COMMAND: {
      if (LOWORD(wparam) != IDCANCEL) return 0;
      auto* record = reinterpret_cast<ProgressWindowRecord*>(GetWindowLongPtrA(dialog, DWLP_USER));
      if (record == nullptr) return 0;
      record->aborted = 1;
      // Enabled before the dialog goes, so that Windows can hand the activation back to this
      // window instead of another program's.
      if (record->disabled != nullptr) EnableWindow(record->disabled, 1);
      DestroyWindow(dialog);
      record->window = nullptr;
      return 1;
    }
    case WM_DESTROY:
      if (g_current == dialog) g_current = nullptr;
      return 0;
    default:
      return 0;
  }
}

int OpenProgressWindow(HWND owner, const char* text, const char* title, HINSTANCE library,
                       uint16_t templateId, uint16_t animation, ProgressWindowRecord** out) {
  *out = nullptr;
  auto* record = new (std::nothrow) ProgressWindowRecord;
  if (record == nullptr) return 0;
  record->owner = owner;
  record->animation = animation;
  // The first ancestor that is no child window carries the input.
  HWND top = owner;
  while (top != nullptr &&
         (static_cast<uint32_t>(GetWindowLongA(top, GWL_STYLE)) & WS_CHILD) != 0) {
    top = GetParent(top);
  }
  record->disabled = (top != nullptr && IsWindowEnabled(top)) ? top : owner;
  record->window = CreateDialogParamA(library, MAKEINTRESOURCEA(templateId), owner,
                                      PROGRESSBARABORTPROC, reinterpret_cast<intptr_t>(record));
  if (record->window == nullptr) {
    delete record;
    return 0;
  }
  if (record->disabled != nullptr) EnableWindow(record->disabled, 0);
  SendDlgItemMessageA(record->window, kProgressBar, PBM_SETPOS, 0, 0);
  SetWindowTextA(record->window, title != nullptr ? title : "");
  SetDlgItemTextA(record->window, kProgressText, text != nullptr ? text : "");
  *out = record;
  return 1;
}

int StepProgressWindow(ProgressWindowRecord* record, int percent, const char* text) {
  if (record == nullptr) return 0;
  if (!record->aborted && record->window != nullptr) {
    record->percent = percent;
    if (text != nullptr && *text != '\0') SetDlgItemTextA(record->window, kProgressText, text);
    SendDlgItemMessageA(record->window, kProgressBar, PBM_SETPOS, static_cast<uintptr_t>(percent),
                        0);
  }
  MSG message{};
  while (!record->aborted && PeekMessageA(&message, nullptr, 0, 0, PM_REMOVE)) {
    if (message.message == WM_QUIT) {
      // WM_QUIT is meant for the caller's outer loop. It is posted again and the pumping stops,
      // else this loop would swallow it.
      PostQuitMessage(static_cast<int>(message.wParam));
      break;
    }
    // A Cancel handled here sets aborted and clears window, so both are tested afresh for each
    // message.
    if (record->window != nullptr && IsDialogMessageA(record->window, &message)) continue;
    TranslateMessage(&message);
    DispatchMessageA(&message);
  }
  return record->aborted ? 0 : 1;
}

int16_t ProgressStep(void* record, int16_t percent) {
  return static_cast<int16_t>(
      StepProgressWindow(static_cast<ProgressWindowRecord*>(record), percent, nullptr));
}

int CloseProgressWindow(ProgressWindowRecord* record) {
  if (record == nullptr) return 0;
  // After a Cancel the dialog procedure has already enabled the window and destroyed the dialog;
  // the cursor and the record are what is left.
  if (!record->aborted) {
    if (record->window != nullptr) {
      SendDlgItemMessageA(record->window, kProgressBar, PBM_SETPOS, 100, 0);
    }
    if (record->disabled != nullptr) EnableWindow(record->disabled, 1);
    if (record->window != nullptr) DestroyWindow(record->window);
  }
  if (record->cursor != nullptr) SetCursor(record->cursor);
  const int aborted = record->aborted;
  delete record;
  return aborted;
}

}  // namespace obj
