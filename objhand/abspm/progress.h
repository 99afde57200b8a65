// The modeless progress window of long copies: a text line, a bar and
// Cancel. The window chain above the owner stays disabled while it runs,
// and each step dispatches what waits so that the interface stays alive.
#pragma once

#include <cstdint>

#include "arborgdi.h"

namespace obj {

inline constexpr uint16_t kProgressTemplate = 10019;
inline constexpr uint16_t kAnimationImport = 10025;
inline constexpr uint16_t kAnimationExport = 10026;
inline constexpr int kProgressText = 133;
inline constexpr int kProgressBar = 134;

struct ProgressWindowRecord {
  uint16_t aborted = 0;
  HWND window = nullptr;
  HWND owner = nullptr;
  HWND disabled = nullptr;
  HWND tracked = nullptr;
  uint16_t animation = 0;
  int percent = 0;
  HCURSOR cursor = nullptr;
};

// 1 with the record and the window made from templateId of library; 0
// when either cannot be had.
int OpenProgressWindow(HWND owner, const char* text, const char* title, HINSTANCE library,
                       uint16_t templateId, uint16_t animation, ProgressWindowRecord** record);
// Moves the bar (and the text when one is given); 1 to go on, 0 once the
// user has cancelled.
int StepProgressWindow(ProgressWindowRecord* record, int percent, const char* text);
// The step handed to other handlers: (record, percent).
int16_t ProgressStep(void* record, int16_t percent);
// Closes the window (when still open), frees the record; the aborted flag.
int CloseProgressWindow(ProgressWindowRecord* record);
// The progress window's dialog procedure.
intptr_t PROGRESSBARABORTPROC(HWND dialog, uint32_t message, uintptr_t wparam, intptr_t lparam);
// The progress window shown now, or null.
HWND CurrentProgressWindow();

}  // namespace obj
