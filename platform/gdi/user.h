// The window system's own state behind arborwin.h and arbor_uidriver.h:
// the threads with their queues and scripts, timers, the virtual clock,
// menus, and the helpers the window, message, menu, dialog and control
// code share. Everything here is guarded by the display lock; the helpers
// that call window procedures (Send, and what uses it) let go of the lock
// while a procedure runs and find windows again by handle afterwards.
#pragma once

#include <cstdint>
#include <deque>
#include <functional>
#include <map>
#include <string>
#include <vector>

#include "arbor_uidriver.h"
#include "platform/gdi/objects.h"

namespace gdi {

#define LOCKED_UI ::gdi::Guard ui_guard(::gdi::Lock())

// ---- Script items ------------------------------------------------------

enum class ItemKind : uint8_t {
  Mouse,
  Key,
  Chars,
  SetText,
  SelectItem,
  Post,
  Wait,
  Call,
  AnswerBox,
  ChooseMenu,
  FileDialog,
  Answer,
};

struct ScriptItem {
  explicit ScriptItem(ItemKind k) : kind(k) {}
  ItemKind kind;
  HWND window = nullptr;  // a window given by handle
  std::string path;       // else a window path
  bool byPath = false;
  uint32_t message = 0;
  int x = 0, y = 0;
  uintptr_t wparam = 0;
  intptr_t lparam = 0;
  uint32_t keys = 0;
  std::string text;   // characters, answers' texts, menu paths, box text parts
  bool flag = false;  // key down; double click; at the centre; a path given (answers)
  uint32_t due = 0;   // a wait's end on the clock, once it has started
  bool started = false;
  void (*call)(void*) = nullptr;
  void* user = nullptr;
};

// ---- Threads -------------------------------------------------------------

struct ThreadState {
  uint32_t id = 0;
  std::deque<MSG> queue;  // posted messages and input, in order
  HWND active = nullptr, focus = nullptr, capture = nullptr;
  bool quit = false;
  int quitCode = 0;
  std::deque<ScriptItem> script;
  bool failed = false;  // the run failed: waits return at once
  int waitsAfterFailure = 0;
  // Yielding PeekMessageA calls in a row that found nothing (a loop that
  // looks without ever waiting).
  uint32_t idlePeeks = 0;
  MSG last{};  // the last message taken
};

// The calling thread's state (made on first use).
ThreadState& Me();
ThreadState* ThreadById(uint32_t id);

struct Timer {
  HWND window = nullptr;
  uintptr_t id = 0;
  uint32_t elapse = 1;
  uint32_t due = 0;
  TIMERPROC proc = nullptr;
  uint32_t thread = 0;
};

struct MenuItem {
  uint32_t flags = 0;  // MF_ flags (state and kind)
  uintptr_t id = 0;
  HMENU sub = nullptr;
  std::string text;
  HBITMAP bitmap = nullptr;  // MF_BITMAP
  HBITMAP unchecked = nullptr, checked = nullptr;
};

struct Menu : Object {
  Menu() : Object(Kind::Menu) {}
  bool popup = false;
  bool system = false;
  std::vector<MenuItem> items;
};

struct AccelTable : Object {
  AccelTable() : Object(Kind::Accel) {}
  std::vector<ACCEL> entries;
};

struct DeferBatch : Object {
  DeferBatch() : Object(Kind::DeferBatch) {}
  std::vector<WINDOWPOS> changes;
};

struct Icon : Object {
  Icon() : Object(Kind::Icon) {}
  HINSTANCE instance = nullptr;
  uint32_t id = 0;
  Surface image;  // empty: drawn as a framed square
};

// The built-in controls keep their data here (controls.cc).
struct ControlState {
  virtual ~ControlState() = default;
};

struct UiState {
  uint32_t clock = 0;
  std::vector<Timer> timers;
  uintptr_t nextTimerId = 0x7F00;
  std::vector<HWND> topLevel;  // Z order of top-level windows, topmost first
  int16_t keys[256] = {};      // bit 15 down, bit 0 toggled
  POINT cursor{0, 0};
  std::vector<std::string> failures;
  void (*failureHook)(const char*) = nullptr;
  uint32_t batches = 0, changes = 0;
  uint32_t dispatched = 0;
  int beeps = 0;
  std::string lastMenu;
  struct FileDialogShown {
    bool save;
    std::string title, file;
  };
  std::vector<FileDialogShown> fileDialogs;
  std::vector<std::string> started;
  bool failStarts = false;
  uint32_t commDlgError = 0;
};
UiState& Ui();

// ---- Windows (window.cc) ------------------------------------------------

Window* FindWindow(HWND window);
bool IsChildStyle(const Window* w);
// The top-level window a window belongs to.
HWND TopLevelOf(HWND window);
// The same with the lock taken (for code that runs without it).
HWND TopLevelOfWindow(HWND window);
// The screen position of the client area's origin.
POINT ClientOrigin(const Window* w);
// The window rectangle in screen coordinates.
RECT ScreenRect(const Window* w);
// Frame insets of the styles.
void FrameInsets(uint32_t style, uint32_t exStyle, bool menu, int* left, int* top, int* right,
                 int* bottom);
bool EnabledChain(HWND window);  // the window and every parent enabled
bool VisibleChain(HWND window);
// The windows of a thread (children after their parent), for painting.
std::vector<HWND> WindowsOfThread(uint32_t thread);
// Resolves a window path of the driver.
HWND ResolvePath(const std::string& path);
// What a resize of the client area does to the pixels that stay.
void ResizeSurface(Window* w, int clientWidth, int clientHeight);
COLORREF ClassBackground(const Window* w);
const WindowClass* FindClass(const char* name);
std::vector<WindowClass>& Classes();
// Every window, for views and resets.
std::vector<HWND> AllWindows();

// ---- Messages (message.cc) --------------------------------------------

// Calls the window's procedure with the lock let go; 0 for a stale window.
LRESULT Send(HWND window, uint32_t message, WPARAM wparam, LPARAM lparam);
bool Post(HWND window, uint32_t message, WPARAM wparam, LPARAM lparam);
bool PostToThread(uint32_t thread, HWND window, uint32_t message, WPARAM wparam, LPARAM lparam);
// Records a failure of the run: the text, the hook, the quit message.
void Fail(const std::string& text);
// Plays the next script item for a loop that waits for input; false when
// there is none (the run has failed then).
bool PlayForInput();
// Takes the script's next answer of the kind for a box, menu or dialog
// that waits for one: calls and waits before it are played; anything else
// fails the run. Null when the run failed.
const ScriptItem* TakeAnswerItem(ItemKind kind, const std::string& what);
void PopAnswerItem();
// Drops a destroyed window's queued messages and timers.
void ForgetWindow(HWND window);
void InjectMouse(HWND window, uint32_t message, int x, int y, uint32_t keys);
void InjectKey(int vk, bool down);
void InjectChar(int ch);
void AdvanceClock(uint32_t ms);
// A modal loop's step: takes and dispatches one message (through
// IsDialogMessageA for dialog), playing the script when none waits. False
// when a quit message was taken (it is posted again) or the run failed.
bool ModalStep(HWND dialog);

// ---- Menus (menu.cc) ---------------------------------------------------

Menu* FindMenu(HMENU menu);
void DestroyMenuTree(HMENU menu);
HMENU MakeSystemMenu();
// A menu from its resource bytes; null when they are damaged.
HMENU MenuFromBytes(const uint8_t* bytes, size_t size);

// ---- Dialogs and controls (dialog.cc, controls.cc) -------------------

void RegisterSystemClasses();
bool IsDialogWindow(const Window* w);
LRESULT ButtonProc(HWND, uint32_t, WPARAM, LPARAM);
LRESULT EditProc(HWND, uint32_t, WPARAM, LPARAM);
LRESULT StaticProc(HWND, uint32_t, WPARAM, LPARAM);
LRESULT ListBoxProc(HWND, uint32_t, WPARAM, LPARAM);
LRESULT ComboBoxProc(HWND, uint32_t, WPARAM, LPARAM);
// The script's pick of an item of a list or combo box (by its text).
bool SelectItemAsUser(HWND control, const std::string& item, bool doubleClick);

// The script, failures and records of the run (not the windows), for the
// display's reset.
void ResetRun();

// DDE: services waiting for a program start come up; a reset ends every
// service and conversation (instances stay).
void StartWaitingServices();
void ResetDde();

// A typed resource's bytes (the name a number or "#n"); null when none.
const uint8_t* ResourceBytes(HINSTANCE instance, uint32_t type, const char* name, size_t* size);

// Message boxes: the answers a box of the type takes, and its window
// (shown without taking activation, for the pictures a test takes while
// the box waits for its answer).
std::vector<int> BoxButtons(uint32_t type);
HWND ShowBoxWindow(HWND owner, const std::string& text, const std::string& caption, uint32_t type);

// ---- Drawing helpers ----------------------------------------------------

// Fills a client rectangle of a window with a colour, through a context.
void FillSolid(HDC dc, const RECT& r, COLORREF color);
// Text with the fixed font at (x, y), transparent, in a colour.
void PlainText(HDC dc, int x, int y, const std::string& text, COLORREF color);
// The frame and caption of a window drawn onto a surface (views).
void DrawFrame(const Window* w, Surface* target, int ox, int oy, bool active);

}  // namespace gdi
