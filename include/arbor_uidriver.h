/* The test driver of the headless window system (arborwin.h): the script
   that stands in for the user, injection of input, the virtual clock, and
   views of what is on the screen. It lives in ARBORGDI, so a test host that
   loads a handler with dlopen drives the same windows the handler makes.

   The script. Each thread has one: a list of items played in order, one
   at a time, whenever a loop of that thread waits on an empty queue
   (GetMessageA, WaitMessage, a modal dialog, a message box,
   TrackPopupMenu, a file dialog, a stand-in that asks for an answer), and
   when a loop that never waits looks at an empty queue a second time in a
   row (PeekMessageA).
   Input items (mouse, keys, characters, posted messages) put their
   messages into the queue as the user's hand would; a wait item moves the
   virtual clock, stopping at each timer that falls due on the way; answer
   items answer the box, menu, file dialog or stand-in that is waiting for
   one. An answer item reached by a loop that waits for input, or an input
   item reached by a box that waits for an answer, fails the run, as does
   a wait on an empty script ("script exhausted"); only key and button
   releases and mouse moves are played on to the queue where an answer is
   awaited (the release of the press that closed a dialog). A failure is recorded
   (ArborUiFailures), a quit message is posted so that loops end, and the
   waits that follow return at once; a run that still loops after 10000
   such waits is stopped with abort(). Nothing depends on real time: the
   same script gives the same run.

   Window paths. Items and views name windows by path, resolved when the
   item is played: segments separated by '/', the first naming a top-level
   window and each further one a child (searched at any depth) of the
   window before. A segment is "#<n>" (a dialog made from template n, or a
   child with control id n), "class:<name>" (class name, without case), or
   a window text (exact); "" or NULL is the active window. The topmost
   match counts. Example: "#10004/1" is the OK button of the dialog of
   template 10004; "class:Arbor Tool Palette/class:Arbor Toolbar".

   Coordinates given with a window are client coordinates of that window. */
#ifndef ARBOR_UIDRIVER_H
#define ARBOR_UIDRIVER_H

#include "arborwin.h"

#ifdef __cplusplus
extern "C" {
#endif

/* ---- The script ------------------------------------------------------- */

/* Mouse: message is WM_MOUSEMOVE, WM_LBUTTONDOWN/UP/DBLCLK, WM_RBUTTONDOWN/UP,
   WM_MBUTTONDOWN/UP; keys the MK_ state of the other keys (the buttons'
   own state follows the events). The cursor moves to the point; the event
   goes to the capture window, else to the window under the point, with
   WM_NCHITTEST, WM_SETCURSOR, and for a press on an inactive window
   WM_MOUSEACTIVATE and activation. A press on a disabled window is lost
   (a beep). On a frame or caption the non-client messages are made. */
ARBORGDI_API void ArborScriptMouse(HWND window, uint32_t message, int x, int y, uint32_t keys);
ARBORGDI_API void ArborScriptMouseAt(const char* path, uint32_t message, int x, int y,
                                     uint32_t keys);
/* A press and release of the left button at the point (or, for
   ArborScriptClickOn, at the centre of the window). */
ARBORGDI_API void ArborScriptClick(HWND window, int x, int y);
ARBORGDI_API void ArborScriptClickOn(const char* path);
/* A left-button drag: press at (x0, y0), moves in steps of at most 8
   pixels, release at (x1, y1). */
ARBORGDI_API void ArborScriptDrag(HWND window, int x0, int y0, int x1, int y1);
/* A key pressed (down TRUE) or released: WM_KEYDOWN/WM_KEYUP (with Alt
   held, WM_SYSKEYDOWN/WM_SYSKEYUP) to the focus window, else the active
   window. */
ARBORGDI_API void ArborScriptKey(int virtual_key, BOOL down);
/* A key pressed and released, with Shift, Control and Alt held around it
   as modifiers says (FSHIFT, FCONTROL, FALT). */
ARBORGDI_API void ArborScriptKeyStroke(int virtual_key, uint32_t modifiers);
/* Characters typed: WM_CHAR for each to the focus window. */
ARBORGDI_API void ArborScriptType(const char* text);
/* Replaces the text of an edit (or a combo box's edit) as a user would:
   the focus to it, everything selected, the text typed. */
ARBORGDI_API void ArborScriptSetText(const char* path, const char* text);
/* Picks the item of a list box or combo box whose text is item (exact,
   else the first that begins with it) as a click on it would, with the
   notifications of the control; double TRUE double-clicks it. */
ARBORGDI_API void ArborScriptSelectItem(const char* path, const char* item, BOOL double_click);
/* Posts a message to the window as it stands when the item is played. */
ARBORGDI_API void ArborScriptPost(const char* path, uint32_t message, uintptr_t wparam,
                                  intptr_t lparam);
/* Posts WM_COMMAND (id, 0) to the window: a command as a menu or toolbar
   gives it. */
ARBORGDI_API void ArborScriptCommand(const char* path, uint32_t id);
/* Moves the virtual clock by milliseconds (the due timers fire on the
   way). */
ARBORGDI_API void ArborScriptWait(uint32_t milliseconds);
/* Calls fn(user) when the item is played: the test looks at what is on
   the screen in the middle of a modal loop. */
ARBORGDI_API void ArborScriptCall(void (*fn)(void* user), void* user);

/* Answers. The next message box: text_part (NULL: any) must occur in its
   text, else the run fails; answer is what the box answers (IDOK...). */
ARBORGDI_API void ArborScriptAnswerBox(const char* text_part, int answer);
/* The next popup menu: the item of that command id (0: nothing chosen),
   or the item found by its text path ("Zone/Delete": each text without
   '&' and without what follows a tab). */
ARBORGDI_API void ArborScriptChooseMenu(uint32_t id);
ARBORGDI_API void ArborScriptChooseMenuText(const char* text_path);
/* The next open or save file dialog: the path chosen and the filter index
   (from 1; 0 keeps the dialog's); path NULL cancels it. */
ARBORGDI_API void ArborScriptFileDialog(const char* path, uint32_t filter_index);
/* An answer for a stand-in of an outside library that waits for one
   (ArborUiTakeAnswer): its kind, a text and a value. */
ARBORGDI_API void ArborScriptAnswer(const char* kind, const char* text, intptr_t value);

/* For stand-ins: waits for the answer of the given kind as a box does
   (the script's next item must be that answer). FALSE when the run failed
   instead; text is cut to size - 1. */
ARBORGDI_API BOOL ArborUiTakeAnswer(const char* kind, char* text, size_t size, intptr_t* value);

/* Items left in the calling thread's script. */
ARBORGDI_API int ArborScriptLeft(void);
/* Plays the script as a message loop of the test would: every item, with
   every message dispatched (dialog messages through IsDialogMessageA for
   the dialog they belong to), until the script is empty and the queue
   holds nothing, then answers TRUE when the run has not failed. A queue
   that does not empty within 100000 messages fails the run ("the queue
   never empties"). */
ARBORGDI_API BOOL ArborUiRun(void);
/* Dispatches what the queue holds now (posted messages, paints, due
   timers) without playing the script. */
ARBORGDI_API void ArborUiPump(void);

/* ---- Input at once ---------------------------------------------------- */

/* The same as the script items, put into the calling thread's queue now. */
ARBORGDI_API void ArborUiInjectMouse(HWND window, uint32_t message, int x, int y, uint32_t keys);
ARBORGDI_API void ArborUiInjectKey(int virtual_key, BOOL down);
ARBORGDI_API void ArborUiInjectChar(int character);
/* Moves the virtual clock now; due timers are marked for WM_TIMER. */
ARBORGDI_API void ArborUiAdvanceClock(uint32_t milliseconds);
/* A user resizing a top-level window by its frame to width x height
   (window size): WM_GETMINMAXINFO first limits it. */
ARBORGDI_API void ArborUiResizeByUser(HWND window, int width, int height);

/* ---- Failures --------------------------------------------------------- */

/* How many times the run failed, and their texts (lines ended by '\n';
   the full length is answered). "script exhausted" ends a wait on an empty
   script; "unexpected message box: <text>" a box nothing answered. */
ARBORGDI_API int ArborUiFailureCount(void);
ARBORGDI_API size_t ArborUiFailures(char* buffer, size_t size);
/* Called with each failure's text as it happens (NULL: none). */
ARBORGDI_API void ArborUiSetFailureHook(void (*hook)(const char* text));

/* ---- Views ------------------------------------------------------------ */

typedef struct tagARBOR_WINDOWINFO {
  HWND window;
  HWND parent; /* the parent of a child */
  HWND owner;  /* the owner of a top-level window */
  char class_name[64];
  char text[256];
  uint32_t style, ex_style;
  int32_t id;       /* a child's control id */
  uint32_t dialog;  /* the template a dialog was made from, else 0 */
  RECT window_rect; /* screen coordinates */
  RECT client_rect; /* screen coordinates */
  BOOL visible;     /* IsWindowVisible */
  BOOL enabled;     /* IsWindowEnabled */
  BOOL active, focus, capture;
} ARBOR_WINDOWINFO;
ARBORGDI_API BOOL ArborUiWindowInfo(HWND window, ARBOR_WINDOWINFO* info);
/* The window of a path (above); NULL when none matches. */
ARBORGDI_API HWND ArborUiFind(const char* path);
/* Every window, top-level ones from the top and each followed by its
   children indented by two spaces, one line each:
     <class> "<text>" [#<id>] (<left>,<top>,<right>,<bottom>) [hidden] [disabled] [active] [focus]
   [capture] in screen coordinates. The full length is answered. */
ARBORGDI_API size_t ArborUiDescribe(char* buffer, size_t size);
/* The window as it looks, with its frame, caption and children, as an
   8-bit RGB PNG; the screen with every visible top-level window. */
ARBORGDI_API BOOL ArborUiWritePng(HWND window, const char* path);
ARBORGDI_API BOOL ArborUiWriteScreenPng(const char* path);
/* The colour of a pixel of the window as ArborUiWritePng draws it, at
   client coordinates; CLR_INVALID outside it. */
ARBORGDI_API COLORREF ArborUiPixel(HWND window, int x, int y);
/* The CF_TEXT of the clipboard (empty when none); the full length. */
ARBORGDI_API size_t ArborUiClipboardText(char* buffer, size_t size);
/* The last popup menu tracked, as it was shown: one line per item,
     <id> "<text>" [grayed] [disabled] [checked] [bitmap] [popup]
   with the items of a sub-menu indented by two spaces. */
ARBORGDI_API size_t ArborUiLastMenu(char* buffer, size_t size);
/* Positioning since the last reset: deferred batches ended, and windows
   moved or sized (by SetWindowPos, MoveWindow or a batch). */
ARBORGDI_API void ArborUiPositionCounts(uint32_t* batches, uint32_t* changes);
/* Messages dispatched since the last reset. */
ARBORGDI_API uint32_t ArborUiDispatchCount(void);
ARBORGDI_API int ArborUiBeepCount(void);
/* File dialogs shown: how many, and of dialog index its kind (save TRUE),
   title and initial name. */
ARBORGDI_API int ArborUiFileDialogCount(void);
ARBORGDI_API BOOL ArborUiFileDialogShown(int index, BOOL* save, char* title, size_t title_size,
                                         char* file, size_t file_size);
/* Programs started (WinExec, ShellExecuteA, and the program-start calls of
   stand-ins through ArborUiRecordStart): how many, and the command line of
   start index. With fail TRUE every start after it fails. */
ARBORGDI_API int ArborUiStartedCount(void);
ARBORGDI_API BOOL ArborUiStarted(int index, char* command, size_t size);
ARBORGDI_API void ArborUiFailStarts(BOOL fail);
ARBORGDI_API BOOL ArborUiRecordStart(const char* command);
/* A file association in the registration database ($ARBOR_REGISTRY):
   extension (".txt") to type, the type's description, and its open
   command (NULL: none). */
ARBORGDI_API BOOL ArborUiRegisterFileType(const char* extension, const char* type,
                                          const char* description, const char* command);

/* The messages of window waiting in its thread's queue (0 for a window
   that is not live), and the oldest of them taken out (FALSE when none
   waits). */
ARBORGDI_API int ArborPostedMessageCount(HWND window);
ARBORGDI_API BOOL ArborTakePostedMessage(HWND window, MSG* message);

/* DDE: a test serves a service and topic; connections to it are made
   and its execute commands recorded, in order. With on_start TRUE the
   service appears only at the next program start (WinExec or
   ShellExecuteA), as a program that registers it would. Stopping a
   service ends its conversations (their clients' callbacks get
   XTYP_DISCONNECT); ArborDdeDisconnect only ends them. */
ARBORGDI_API void ArborDdeServe(const char* service, const char* topic, BOOL on_start);
ARBORGDI_API void ArborDdeStop(const char* service);
ARBORGDI_API void ArborDdeDisconnect(const char* service);
/* Connections made to the service so far, and its commands. */
ARBORGDI_API int ArborDdeConnectCount(const char* service);
ARBORGDI_API int ArborDdeCommandCount(const char* service);
ARBORGDI_API BOOL ArborDdeCommand(const char* service, int index, char* text, size_t size);

/* A small number for the calling thread (from 1), as PostThreadMessageA
   takes it. */
ARBORGDI_API uint32_t ArborUiThreadId(void);

/* Back to the start: every window destroyed, menus, accelerator tables
   and timers freed, the calling thread's queue and script emptied, the
   clock at 0, the records (failures, boxes, menus, dialogs, starts,
   counts) cleared, and ArborGdiReset. */
ARBORGDI_API void ArborUiReset(void);

#ifdef __cplusplus
}
#endif

#endif
