/* The headless window system of ARBORGDI: window classes and windows, the
   message queue of each thread, input (mouse, keys, capture, cursors,
   timers on a virtual clock), positioning, painting into each window's
   memory bitmap, menus and accelerators, dialogs from templates with their
   controls, message boxes, resources of loaded libraries, common file
   dialogs, a DDE broker and program start.

   No display or person is behind it: whenever a loop waits on an empty
   queue (GetMessageA, WaitMessage, a modal dialog or message box,
   TrackPopupMenu, a file dialog) the next item of the calling thread's
   script (arbor_uidriver.h) is played: an input event, a move of the
   virtual clock, an answer. When the script has nothing left, the wait
   fails the run with "script exhausted" and the loops end (a quit message
   is posted), so a test never hangs.

   Window procedures of any library are called on the thread that owns the
   window. A message sent to a window of another thread is called on the
   sender's thread. One lock serialises the entry points; it is not held
   while a window procedure runs.

   Sizes are those of LP64: WPARAM, LPARAM, LRESULT and LONG_PTR are
   pointer-width, and so is every value kept in the extra window bytes
   (GetWindowLongPtrA at offsets 0, 8, ...). Records passed through
   messages are the C structures below, with their natural alignment.

   Texts are zero-terminated 8-bit strings (code page 1252). */
#ifndef ARBORWIN_H
#define ARBORWIN_H

#include "arborgdi.h"

#ifdef __cplusplus
extern "C" {
#endif

/* ---- Types ------------------------------------------------------------ */

typedef uint32_t UINT;
typedef uint32_t DWORD;
typedef uint16_t WORD;
typedef uint8_t BYTE;
typedef uintptr_t WPARAM;
typedef intptr_t LPARAM;
typedef intptr_t LRESULT;
typedef intptr_t LONG_PTR;
typedef uintptr_t UINT_PTR;
typedef uintptr_t DWORD_PTR;
typedef struct HMENU__* HMENU;
typedef struct HACCEL__* HACCEL;
typedef struct HICON__* HICON;
typedef struct HDWP__* HDWP;
typedef struct HRSRC__* HRSRC;

typedef intptr_t (*DLGPROC)(HWND dialog, uint32_t message, uintptr_t wparam, intptr_t lparam);
typedef void (*TIMERPROC)(HWND window, uint32_t message, uintptr_t id, uint32_t time);

#define LOWORD(l) ((uint16_t)((uintptr_t)(l)&0xFFFF))
#define HIWORD(l) ((uint16_t)(((uintptr_t)(l) >> 16) & 0xFFFF))
#define MAKEWPARAM(low, high) ((uintptr_t)MAKELPARAM(low, high))
#define MAKELRESULT(low, high) ((intptr_t)MAKELPARAM(low, high))
#define MAKEINTRESOURCEA(i) ((const char*)(uintptr_t)(uint16_t)(i))
#define IS_INTRESOURCE(p) (((uintptr_t)(p) >> 16) == 0)

/* ---- Window classes --------------------------------------------------- */

typedef intptr_t (*WNDPROC)(HWND window, uint32_t message, uintptr_t wparam, intptr_t lparam);
typedef struct tagWNDCLASSA {
  uint32_t style;
  WNDPROC lpfnWndProc; /* NULL: DefWindowProcA */
  int32_t cbClsExtra;
  int32_t cbWndExtra; /* bytes; pointer-width values live at multiples of 8 */
  HINSTANCE hInstance;
  HANDLE hIcon;
  HCURSOR hCursor;      /* the cursor DefWindowProcA sets over the client area */
  HBRUSH hbrBackground; /* a brush, or a system colour index + 1 */
  const char* lpszMenuName;
  const char* lpszClassName;
} WNDCLASSA;
#define CS_VREDRAW 0x0001u
#define CS_HREDRAW 0x0002u
#define CS_DBLCLKS 0x0008u
#define CS_SAVEBITS 0x0800u
/* Class names compare without case; a name already registered fails (0).
   The background brush belongs to the class (deleted with it unless it is
   a stock object or a colour index). A class with live windows is not
   unregistered. The system's classes ("BUTTON", "EDIT", "STATIC",
   "LISTBOX", "COMBOBOX" and the dialog class "#32770") are always there. */
ARBORGDI_API ATOM RegisterClassA(const WNDCLASSA* window_class);
ARBORGDI_API BOOL UnregisterClassA(const char* class_name, HINSTANCE instance);
ARBORGDI_API BOOL GetClassInfoA(HINSTANCE instance, const char* class_name,
                                WNDCLASSA* window_class);
ARBORGDI_API int GetClassNameA(HWND window, char* buffer, int size);
#define GCLP_HBRBACKGROUND (-10)
#define GCLP_HCURSOR (-12)
#define GCLP_WNDPROC (-24)
ARBORGDI_API uintptr_t GetClassLongPtrA(HWND window, int index);

/* ---- Windows ---------------------------------------------------------- */

#define WS_OVERLAPPED 0x00000000u
#define WS_POPUP 0x80000000u
#define WS_CHILD 0x40000000u
#define WS_MINIMIZE 0x20000000u
#define WS_VISIBLE 0x10000000u
#define WS_DISABLED 0x08000000u
#define WS_CLIPSIBLINGS 0x04000000u
#define WS_CLIPCHILDREN 0x02000000u
#define WS_MAXIMIZE 0x01000000u
#define WS_CAPTION 0x00C00000u /* WS_BORDER | WS_DLGFRAME */
#define WS_BORDER 0x00800000u
#define WS_DLGFRAME 0x00400000u
#define WS_VSCROLL 0x00200000u
#define WS_HSCROLL 0x00100000u
#define WS_SYSMENU 0x00080000u
#define WS_THICKFRAME 0x00040000u
#define WS_GROUP 0x00020000u
#define WS_TABSTOP 0x00010000u
#define WS_MINIMIZEBOX 0x00020000u
#define WS_MAXIMIZEBOX 0x00010000u
#define WS_OVERLAPPEDWINDOW \
  (WS_OVERLAPPED | WS_CAPTION | WS_SYSMENU | WS_THICKFRAME | WS_MINIMIZEBOX | WS_MAXIMIZEBOX)
#define WS_POPUPWINDOW (WS_POPUP | WS_BORDER | WS_SYSMENU)
#define WS_EX_DLGMODALFRAME 0x00000001u
#define WS_EX_NOPARENTNOTIFY 0x00000004u
#define WS_EX_TOPMOST 0x00000008u
#define WS_EX_TRANSPARENT 0x00000020u
#define WS_EX_TOOLWINDOW 0x00000080u
#define WS_EX_WINDOWEDGE 0x00000100u
#define WS_EX_CLIENTEDGE 0x00000200u
#define WS_EX_CONTEXTHELP 0x00000400u
#define WS_EX_CONTROLPARENT 0x00010000u
#define WS_EX_NOACTIVATE 0x08000000u
#define CW_USEDEFAULT ((int)0x80000000)

/* What WM_NCCREATE and WM_CREATE carry in lParam. */
typedef struct tagCREATESTRUCTA {
  void* lpCreateParams;
  HINSTANCE hInstance;
  HMENU hMenu; /* a child's control id */
  HWND hwndParent;
  int32_t cy, cx, y, x;
  int32_t style;
  const char* lpszName;
  const char* lpszClass;
  uint32_t dwExStyle;
} CREATESTRUCTA;

/* A window of a registered class. A child (WS_CHILD) lies in its parent's
   client area and menu is its control id; any other window is top level,
   placed in screen coordinates, and parent is its owner (it stays above
   its owner and is destroyed with it). The procedure receives
   WM_NCCREATE, WM_NCCALCSIZE, WM_CREATE (-1 there fails the creation: the
   window is destroyed and NULL answered), then WM_SIZE and WM_MOVE; with
   WS_VISIBLE it is shown (and a top-level one activated). Extra window
   bytes are zeroed. The client area is the window less its frame: a
   border of 1 (WS_BORDER), a dialog frame of 3 (WS_DLGFRAME,
   WS_EX_DLGMODALFRAME), a sizing frame of 4 (WS_THICKFRAME), and below
   WS_CAPTION a caption of SM_CYCAPTION (SM_CYSMCAPTION for
   WS_EX_TOOLWINDOW); WS_EX_CLIENTEDGE adds 2. */
ARBORGDI_API HWND CreateWindowExA(uint32_t ex_style, const char* class_name, const char* title,
                                  uint32_t style, int x, int y, int width, int height, HWND parent,
                                  HMENU menu, HINSTANCE instance, void* param);
#define CreateWindowA(c, t, s, x, y, w, h, p, m, i, a) \
  CreateWindowExA(0, c, t, s, x, y, w, h, p, m, i, a)
/* Destroys owned windows, then the window: WM_DESTROY to it and then to
   its children, WM_NCDESTROY from the children up. Activation moves to the
   owner (or the next top-level window), capture and focus inside it are
   released, its timers are killed and its queued messages dropped. */
ARBORGDI_API BOOL DestroyWindow(HWND window);
ARBORGDI_API BOOL IsWindow(HWND window);
ARBORGDI_API BOOL IsWindowVisible(HWND window); /* it and every parent */
ARBORGDI_API BOOL IsWindowEnabled(HWND window);
ARBORGDI_API BOOL IsIconic(HWND window);
ARBORGDI_API BOOL IsZoomed(HWND window);
ARBORGDI_API BOOL IsChild(HWND parent, HWND window);
/* The parent of a child, the owner of a top-level window. */
ARBORGDI_API HWND GetParent(HWND window);
ARBORGDI_API HWND SetParent(HWND window, HWND parent);
ARBORGDI_API HWND GetDesktopWindow(void);
#define GW_HWNDFIRST 0
#define GW_HWNDLAST 1
#define GW_HWNDNEXT 2
#define GW_HWNDPREV 3
#define GW_OWNER 4
#define GW_CHILD 5
/* Z order runs from the top: GW_CHILD is the topmost child, GW_HWNDNEXT
   the one below. */
ARBORGDI_API HWND GetWindow(HWND window, uint32_t relation);
ARBORGDI_API HWND GetTopWindow(HWND window);
/* Top-level windows (NULL class or title: any) from the top. */
ARBORGDI_API HWND FindWindowA(const char* class_name, const char* title);
typedef BOOL (*WNDENUMPROC)(HWND window, intptr_t user);
ARBORGDI_API BOOL EnumWindows(WNDENUMPROC proc, intptr_t user);
/* Every descendant, each child before its own children, in Z order. */
ARBORGDI_API BOOL EnumChildWindows(HWND parent, WNDENUMPROC proc, intptr_t user);

ARBORGDI_API int GetWindowTextA(HWND window, char* buffer, int size);
ARBORGDI_API int GetWindowTextLengthA(HWND window);
ARBORGDI_API BOOL SetWindowTextA(HWND window, const char* text);

/* The extra window bytes at offset (pointer-width values), or one of: */
#define GWLP_WNDPROC (-4)
#define GWLP_HINSTANCE (-6)
#define GWLP_HWNDPARENT (-8)
#define GWL_STYLE (-16)
#define GWL_EXSTYLE (-20)
#define GWLP_USERDATA (-21)
#define GWLP_ID (-12)
/* A dialog's own values, in the extra bytes of the dialog class. */
#define DWLP_MSGRESULT 0
#define DWLP_DLGPROC 8
#define DWLP_USER 16
#define DLGWINDOWEXTRA 24
ARBORGDI_API intptr_t GetWindowLongPtrA(HWND window, int offset);
ARBORGDI_API intptr_t SetWindowLongPtrA(HWND window, int offset, intptr_t value);
/* 32-bit values at any offset that holds 4 bytes. */
ARBORGDI_API int32_t GetWindowLongA(HWND window, int offset);
ARBORGDI_API int32_t SetWindowLongA(HWND window, int offset, int32_t value);

/* ---- Showing, enabling, activation, focus, capture --------------------- */

#define SW_HIDE 0
#define SW_SHOWNORMAL 1
#define SW_NORMAL 1
#define SW_SHOWMINIMIZED 2
#define SW_SHOWMAXIMIZED 3
#define SW_MAXIMIZE 3
#define SW_SHOWNOACTIVATE 4
#define SW_SHOW 5
#define SW_MINIMIZE 6
#define SW_SHOWMINNOACTIVE 7
#define SW_SHOWNA 8
#define SW_RESTORE 9
/* Answers whether it was visible before. WM_SHOWWINDOW is sent; showing a
   top-level window activates it unless the command says otherwise or the
   window has WS_EX_NOACTIVATE; hiding the active window activates another. */
ARBORGDI_API BOOL ShowWindow(HWND window, int command);
/* Answers whether it was disabled before; WM_ENABLE is sent. Disabling
   sends WM_CANCELMODE first, and disabling the window that has the focus
   (or an ancestor of it) takes the focus away. */
ARBORGDI_API BOOL EnableWindow(HWND window, BOOL enable);

#define WA_INACTIVE 0
#define WA_ACTIVE 1
#define WA_CLICKACTIVE 2
/* One active top-level window per thread. Activation sends WM_NCACTIVATE
   and WM_ACTIVATE (wParam WA_INACTIVE with the other window in lParam) to
   the window losing it, then WM_NCACTIVATE and WM_ACTIVATE to the window
   gaining it, whose default handling gives it the focus. Disabled and
   hidden windows are not activated. */
ARBORGDI_API HWND GetActiveWindow(void);
ARBORGDI_API HWND SetActiveWindow(HWND window);
ARBORGDI_API HWND GetForegroundWindow(void);
ARBORGDI_API BOOL SetForegroundWindow(HWND window);
ARBORGDI_API BOOL BringWindowToTop(HWND window);
/* WM_KILLFOCUS to the old window, WM_SETFOCUS to the new; the new one's
   top-level window is activated first. NULL takes the focus away. */
ARBORGDI_API HWND GetFocus(void);
ARBORGDI_API HWND SetFocus(HWND window);
/* While set, every mouse event goes to the capture window. Releasing or
   moving the capture sends WM_CAPTURECHANGED to the window losing it. */
ARBORGDI_API HWND GetCapture(void);
ARBORGDI_API HWND SetCapture(HWND window);
ARBORGDI_API BOOL ReleaseCapture(void);

/* ---- Rectangles, points and positioning ------------------------------- */

ARBORGDI_API BOOL GetClientRect(HWND window, RECT* rect);
/* The window with its frame, in screen coordinates. */
ARBORGDI_API BOOL GetWindowRect(HWND window, RECT* rect);
/* Grows a client rectangle into the window rectangle of the styles (menu:
   a menu bar of SM_CYMENU). */
ARBORGDI_API BOOL AdjustWindowRectEx(RECT* rect, uint32_t style, BOOL menu, uint32_t ex_style);
ARBORGDI_API BOOL AdjustWindowRect(RECT* rect, uint32_t style, BOOL menu);
ARBORGDI_API BOOL ClientToScreen(HWND window, POINT* point);
ARBORGDI_API BOOL ScreenToClient(HWND window, POINT* point);
/* From the client coordinates of one window (NULL: the screen) to another's;
   answers the offset (x in the low 16 bits, y in the next). */
ARBORGDI_API int MapWindowPoints(HWND from, HWND to, POINT* points, uint32_t count);
/* The deepest window under a screen point; hidden windows and disabled
   children are passed over (a disabled top-level window is answered, and
   takes no input). */
ARBORGDI_API HWND WindowFromPoint(POINT point);
/* A child (or the window itself) at a point of the window's client area. */
ARBORGDI_API HWND ChildWindowFromPoint(HWND parent, POINT point);

typedef struct tagWINDOWPOS {
  HWND hwnd;
  HWND hwndInsertAfter;
  int32_t x, y, cx, cy;
  uint32_t flags;
} WINDOWPOS;
#define SWP_NOSIZE 0x0001u
#define SWP_NOMOVE 0x0002u
#define SWP_NOZORDER 0x0004u
#define SWP_NOREDRAW 0x0008u
#define SWP_NOACTIVATE 0x0010u
#define SWP_FRAMECHANGED 0x0020u
#define SWP_SHOWWINDOW 0x0040u
#define SWP_HIDEWINDOW 0x0080u
#define SWP_NOCOPYBITS 0x0100u
#define SWP_NOOWNERZORDER 0x0200u
#define HWND_TOP ((HWND)0)
#define HWND_BOTTOM ((HWND)1)
#define HWND_TOPMOST ((HWND)-1)
#define HWND_NOTOPMOST ((HWND)-2)
/* Position (a child's in its parent's client coordinates), size and Z
   order of the window rectangle. WM_WINDOWPOSCHANGING (which may change
   the record) and WM_WINDOWPOSCHANGED are sent; the default handling of
   the latter sends WM_MOVE and WM_SIZE. A size change keeps the pixels
   that stay and invalidates the window (erasing) unless SWP_NOREDRAW. */
ARBORGDI_API BOOL SetWindowPos(HWND window, HWND insert_after, int x, int y, int width, int height,
                               uint32_t flags);
ARBORGDI_API BOOL MoveWindow(HWND window, int x, int y, int width, int height, BOOL repaint);
/* A deferred batch: each DeferWindowPos records one change (a window
   given twice keeps the last); EndDeferWindowPos applies them in order. A
   stale window fails DeferWindowPos, which then frees the batch (NULL). */
ARBORGDI_API HDWP BeginDeferWindowPos(int count);
ARBORGDI_API HDWP DeferWindowPos(HDWP batch, HWND window, HWND insert_after, int x, int y,
                                 int width, int height, uint32_t flags);
ARBORGDI_API BOOL EndDeferWindowPos(HDWP batch);

typedef struct tagMINMAXINFO {
  POINT ptReserved;
  POINT ptMaxSize;
  POINT ptMaxPosition;
  POINT ptMinTrackSize;
  POINT ptMaxTrackSize;
} MINMAXINFO;

/* ---- Rectangle arithmetic ------------------------------------------------ */

/* A rectangle holds its left and top edges, not its right and bottom. */
ARBORGDI_API BOOL SetRect(RECT* rect, int left, int top, int right, int bottom);
ARBORGDI_API BOOL SetRectEmpty(RECT* rect);
ARBORGDI_API BOOL CopyRect(RECT* to, const RECT* from);
ARBORGDI_API BOOL IsRectEmpty(const RECT* rect);
ARBORGDI_API BOOL EqualRect(const RECT* a, const RECT* b);
ARBORGDI_API BOOL PtInRect(const RECT* rect, POINT point);
ARBORGDI_API BOOL OffsetRect(RECT* rect, int dx, int dy);
ARBORGDI_API BOOL InflateRect(RECT* rect, int dx, int dy);
/* FALSE (and an empty result) when they do not meet. */
ARBORGDI_API BOOL IntersectRect(RECT* out, const RECT* a, const RECT* b);
ARBORGDI_API BOOL UnionRect(RECT* out, const RECT* a, const RECT* b);

/* ---- Painting --------------------------------------------------------- */

/* Each window has a memory bitmap of its client area; a child's pixels are
   its own (what the window's context draws never covers a child). Update
   regions gather what InvalidateRect and InvalidateRgn add; WM_PAINT is
   made for a window with a non-empty region when its thread's queue holds
   nothing else. */
typedef struct tagPAINTSTRUCT {
  HDC hdc;
  BOOL fErase; /* the background still needs erasing */
  RECT rcPaint;
  BOOL fRestore;
  BOOL fIncUpdate;
  uint8_t rgbReserved[32];
} PAINTSTRUCT;
/* Takes the update region (validating it), sends WM_ERASEBKGND when it was
   invalidated with erasing, and answers a context clipped to it. */
ARBORGDI_API HDC BeginPaint(HWND window, PAINTSTRUCT* paint);
ARBORGDI_API BOOL EndPaint(HWND window, const PAINTSTRUCT* paint);
/* rect NULL: the whole client area. */
ARBORGDI_API BOOL InvalidateRect(HWND window, const RECT* rect, BOOL erase);
ARBORGDI_API BOOL InvalidateRgn(HWND window, HRGN region, BOOL erase);
ARBORGDI_API BOOL ValidateRect(HWND window, const RECT* rect);
/* The bounds of the update region; FALSE when it is empty. */
ARBORGDI_API BOOL GetUpdateRect(HWND window, RECT* rect, BOOL erase);
/* Sends WM_PAINT at once when the update region is not empty. */
ARBORGDI_API BOOL UpdateWindow(HWND window);
#define RDW_INVALIDATE 0x0001u
#define RDW_ERASE 0x0004u
#define RDW_VALIDATE 0x0008u
#define RDW_ALLCHILDREN 0x0080u
#define RDW_UPDATENOW 0x0100u
ARBORGDI_API BOOL RedrawWindow(HWND window, const RECT* rect, HRGN region, uint32_t flags);
/* The whole window's context: here the same as GetDC (the frame is drawn
   by the system only). */
ARBORGDI_API HDC GetWindowDC(HWND window);
/* Fills a rectangle with a system colour; the three-dimensional edge of
   controls. */
#define BDR_RAISEDOUTER 0x0001u
#define BDR_SUNKENOUTER 0x0002u
#define BDR_RAISEDINNER 0x0004u
#define BDR_SUNKENINNER 0x0008u
#define EDGE_RAISED (BDR_RAISEDOUTER | BDR_RAISEDINNER)
#define EDGE_SUNKEN (BDR_SUNKENOUTER | BDR_SUNKENINNER)
#define BF_RECT 0x000Fu
ARBORGDI_API BOOL DrawEdge(HDC dc, RECT* rect, uint32_t edge, uint32_t flags);
/* A dotted frame drawn by inverting, so that drawing it twice removes it. */
ARBORGDI_API BOOL DrawFocusRect(HDC dc, const RECT* rect);
#define DT_LEFT 0x0000u
#define DT_CENTER 0x0001u
#define DT_RIGHT 0x0002u
#define DT_VCENTER 0x0004u
#define DT_BOTTOM 0x0008u
#define DT_WORDBREAK 0x0010u
#define DT_SINGLELINE 0x0020u
#define DT_NOCLIP 0x0100u
#define DT_CALCRECT 0x0400u
#define DT_NOPREFIX 0x0800u
/* Text in a rectangle with the fixed font; '&' marks the next character
   (underlined) unless DT_NOPREFIX. Answers the height drawn. */
ARBORGDI_API int DrawTextA(HDC dc, const char* text, int count, RECT* rect, uint32_t format);
ARBORGDI_API HBRUSH GetSysColorBrush(int index);

/* ---- Messages ----------------------------------------------------------- */

#define WM_NULL 0x0000
#define WM_CREATE 0x0001
#define WM_DESTROY 0x0002
#define WM_MOVE 0x0003
#define WM_SIZE 0x0005
#define WM_ACTIVATE 0x0006
#define WM_SETFOCUS 0x0007
#define WM_KILLFOCUS 0x0008
#define WM_ENABLE 0x000A
#define WM_SETREDRAW 0x000B
#define WM_SETTEXT 0x000C
#define WM_GETTEXT 0x000D
#define WM_GETTEXTLENGTH 0x000E
#define WM_PAINT 0x000F
#define WM_CLOSE 0x0010
#define WM_QUIT 0x0012
#define WM_ERASEBKGND 0x0014
#define WM_SHOWWINDOW 0x0018
#define WM_ACTIVATEAPP 0x001C
#define WM_CANCELMODE 0x001F
#define WM_SETCURSOR 0x0020
#define WM_MOUSEACTIVATE 0x0021
#define WM_GETMINMAXINFO 0x0024
#define WM_NEXTDLGCTL 0x0028
#define WM_DRAWITEM 0x002B
#define WM_MEASUREITEM 0x002C
#define WM_DELETEITEM 0x002D
#define WM_SETFONT 0x0030
#define WM_GETFONT 0x0031
#define WM_WINDOWPOSCHANGING 0x0046
#define WM_WINDOWPOSCHANGED 0x0047
#define WM_NOTIFY 0x004E
#define WM_HELP 0x0053
#define WM_CONTEXTMENU 0x007B
#define WM_NCCREATE 0x0081
#define WM_NCDESTROY 0x0082
#define WM_NCCALCSIZE 0x0083
#define WM_NCHITTEST 0x0084
#define WM_NCPAINT 0x0085
#define WM_NCACTIVATE 0x0086
#define WM_GETDLGCODE 0x0087
#define WM_NCMOUSEMOVE 0x00A0
#define WM_NCLBUTTONDOWN 0x00A1
#define WM_NCLBUTTONUP 0x00A2
#define WM_NCLBUTTONDBLCLK 0x00A3
#define WM_NCRBUTTONDOWN 0x00A4
#define WM_NCRBUTTONUP 0x00A5
#define WM_KEYDOWN 0x0100
#define WM_KEYUP 0x0101
#define WM_CHAR 0x0102
#define WM_SYSKEYDOWN 0x0104
#define WM_SYSKEYUP 0x0105
#define WM_SYSCHAR 0x0106
#define WM_INITDIALOG 0x0110
#define WM_COMMAND 0x0111
#define WM_SYSCOMMAND 0x0112
#define WM_TIMER 0x0113
#define WM_INITMENU 0x0116
#define WM_INITMENUPOPUP 0x0117
#define WM_MENUSELECT 0x011F
#define WM_ENTERIDLE 0x0121
#define WM_CTLCOLOREDIT 0x0133
#define WM_CTLCOLORLISTBOX 0x0134
#define WM_CTLCOLORBTN 0x0135
#define WM_CTLCOLORDLG 0x0136
#define WM_CTLCOLORSTATIC 0x0138
#define WM_MOUSEMOVE 0x0200
#define WM_LBUTTONDOWN 0x0201
#define WM_LBUTTONUP 0x0202
#define WM_LBUTTONDBLCLK 0x0203
#define WM_RBUTTONDOWN 0x0204
#define WM_RBUTTONUP 0x0205
#define WM_RBUTTONDBLCLK 0x0206
#define WM_MBUTTONDOWN 0x0207
#define WM_MBUTTONUP 0x0208
#define WM_MOUSEWHEEL 0x020A
#define WM_PARENTNOTIFY 0x0210
#define WM_ENTERMENULOOP 0x0211
#define WM_EXITMENULOOP 0x0212
#define WM_CAPTURECHANGED 0x0215
#define WM_DDE_INITIATE 0x03E0
#define WM_DDE_TERMINATE 0x03E1
#define WM_DDE_ACK 0x03E4
#define WM_DDE_EXECUTE 0x03E8
#define WM_USER 0x0400
#define WM_APP 0x8000

/* Key and button state in the wParam of mouse messages. */
#define MK_LBUTTON 0x0001
#define MK_RBUTTON 0x0002
#define MK_SHIFT 0x0004
#define MK_CONTROL 0x0008
#define MK_MBUTTON 0x0010

/* WM_SIZE kinds. */
#define SIZE_RESTORED 0
#define SIZE_MINIMIZED 1
#define SIZE_MAXIMIZED 2

/* WM_NCHITTEST results. */
#define HTERROR (-2)
#define HTTRANSPARENT (-1)
#define HTNOWHERE 0
#define HTCLIENT 1
#define HTCAPTION 2
#define HTSYSMENU 3
#define HTLEFT 10
#define HTRIGHT 11
#define HTTOP 12
#define HTTOPLEFT 13
#define HTTOPRIGHT 14
#define HTBOTTOM 15
#define HTBOTTOMLEFT 16
#define HTBOTTOMRIGHT 17
#define HTBORDER 18
#define HTCLOSE 20

/* WM_MOUSEACTIVATE results. */
#define MA_ACTIVATE 1
#define MA_ACTIVATEANDEAT 2
#define MA_NOACTIVATE 3
#define MA_NOACTIVATEANDEAT 4

/* WM_SYSCOMMAND commands. */
#define SC_SIZE 0xF000
#define SC_MOVE 0xF010
#define SC_MINIMIZE 0xF020
#define SC_MAXIMIZE 0xF030
#define SC_CLOSE 0xF060
#define SC_RESTORE 0xF120

/* The notification header of WM_NOTIFY. */
typedef struct tagNMHDR {
  HWND hwndFrom;
  uintptr_t idFrom;
  uint32_t code;
} NMHDR;

/* WM_HELP's record. */
#define HELPINFO_WINDOW 1
#define HELPINFO_MENUITEM 2
typedef struct tagHELPINFO {
  uint32_t cbSize;
  int32_t iContextType;
  int32_t iCtrlId;
  HANDLE hItemHandle;
  uintptr_t dwContextId;
  POINT MousePos;
} HELPINFO;

/* Owner-drawn items. */
#define ODT_MENU 1
#define ODT_LISTBOX 2
#define ODT_COMBOBOX 3
#define ODT_BUTTON 4
#define ODT_STATIC 5
#define ODA_DRAWENTIRE 0x0001
#define ODA_SELECT 0x0002
#define ODA_FOCUS 0x0004
#define ODS_SELECTED 0x0001
#define ODS_GRAYED 0x0002
#define ODS_DISABLED 0x0004
#define ODS_CHECKED 0x0008
#define ODS_FOCUS 0x0010
typedef struct tagDRAWITEMSTRUCT {
  uint32_t CtlType;
  uint32_t CtlID;
  uint32_t itemID;
  uint32_t itemAction;
  uint32_t itemState;
  HWND hwndItem;
  HDC hDC;
  RECT rcItem;
  uintptr_t itemData;
} DRAWITEMSTRUCT;
typedef struct tagMEASUREITEMSTRUCT {
  uint32_t CtlType;
  uint32_t CtlID;
  uint32_t itemID;
  uint32_t itemWidth;
  uint32_t itemHeight;
  uintptr_t itemData;
} MEASUREITEMSTRUCT;

typedef struct tagMSG {
  HWND hwnd;
  uint32_t message;
  uintptr_t wParam;
  intptr_t lParam;
  uint32_t time; /* the virtual clock when it was posted */
  POINT pt;      /* the cursor then, in screen coordinates */
} MSG;
#define MAKELPARAM(low, high) \
  ((intptr_t)(uint32_t)(((uint32_t)(uint16_t)(low)) | (((uint32_t)(uint16_t)(high)) << 16)))
#define GET_X_LPARAM(lp) ((int)(int16_t)(uint16_t)((uintptr_t)(lp)&0xFFFF))
#define GET_Y_LPARAM(lp) ((int)(int16_t)(uint16_t)(((uintptr_t)(lp) >> 16) & 0xFFFF))

/* Calls the window's procedure (NULL for a stale window: 0) and answers
   its result. */
ARBORGDI_API intptr_t SendMessageA(HWND window, uint32_t message, uintptr_t wparam,
                                   intptr_t lparam);
ARBORGDI_API intptr_t CallWindowProcA(WNDPROC proc, HWND window, uint32_t message, uintptr_t wparam,
                                      intptr_t lparam);
/* Puts the message at the end of the queue of the window's thread; window
   NULL posts to the calling thread without a window (as
   PostThreadMessageA does). FALSE for a window that is not live. */
ARBORGDI_API BOOL PostMessageA(HWND window, uint32_t message, uintptr_t wparam, intptr_t lparam);
/* Thread ids are those of ArborUiThreadId (arbor_uidriver.h); 0 is the
   calling thread. */
ARBORGDI_API BOOL PostThreadMessageA(uint32_t thread, uint32_t message, uintptr_t wparam,
                                     intptr_t lparam);
ARBORGDI_API void PostQuitMessage(int exit_code);
/* Takes the next message of the calling thread for window (NULL: any;
   (HWND)-1: only those posted without a window) with a number in
   [first, last] (0, 0: any): posted messages and input in order, then
   WM_PAINT, then WM_TIMER of due timers. Waits on an empty queue (the
   script plays). FALSE for WM_QUIT, -1 for a stale window filter. */
ARBORGDI_API BOOL GetMessageA(MSG* message, HWND window, uint32_t first, uint32_t last);
#define PM_NOREMOVE 0x0000u
#define PM_REMOVE 0x0001u
#define PM_NOYIELD 0x0002u
/* The same without waiting; FALSE when nothing matches. A look that
   yields (no PM_NOYIELD) at an empty queue right after another such look,
   with no wait in between, is a loop that never waits: it plays one item
   of the script first, as a wait would, and when the script has long run
   out the run fails with "script exhausted" (a quit message ends the
   loop). */
ARBORGDI_API BOOL PeekMessageA(MSG* message, HWND window, uint32_t first, uint32_t last,
                               uint32_t remove);
/* Returns at once when the queue holds something, else plays the script
   until it does. */
ARBORGDI_API BOOL WaitMessage(void);
/* WM_KEYDOWN of a key that types a character posts WM_CHAR (WM_SYSKEYDOWN:
   WM_SYSCHAR) with it; answers whether it did. */
ARBORGDI_API BOOL TranslateMessage(const MSG* message);
/* Calls the procedure of the message's window (WM_TIMER with a timer
   procedure in lParam calls that). */
ARBORGDI_API intptr_t DispatchMessageA(const MSG* message);
/* The default handling: WM_NCCREATE stores the title; WM_CLOSE destroys
   the window; WM_ERASEBKGND fills with the class background; WM_SETCURSOR
   asks the parent first and sets the class cursor over the client area;
   WM_NCHITTEST answers the frame part; WM_MOUSEACTIVATE asks the parent;
   WM_NCLBUTTONDOWN activates a top-level window and, on its caption,
   moves it with the mouse until the button is released (Escape puts it
   back), on the system menu box tracks the system menu and on the close
   box closes; WM_NCRBUTTONUP sends WM_CONTEXTMENU, whose default handling
   on a top-level window's caption tracks its system menu (the choice
   sent as WM_SYSCOMMAND); WM_SYSCOMMAND SC_CLOSE sends WM_CLOSE;
   WM_ACTIVATE gives an activated window the focus; WM_GETTEXT,
   WM_SETTEXT, WM_GETTEXTLENGTH, WM_SETFONT and WM_GETFONT; WM_PAINT
   validates; WM_WINDOWPOSCHANGED sends WM_MOVE and WM_SIZE; a right button
   release in the client area sends WM_CONTEXTMENU; WM_HELP goes to the
   parent of a child. Everything else answers 0. */
ARBORGDI_API intptr_t DefWindowProcA(HWND window, uint32_t message, uintptr_t wparam,
                                     intptr_t lparam);
/* The time and cursor position of the last message taken. */
ARBORGDI_API uint32_t GetMessageTime(void);
ARBORGDI_API uint32_t GetMessagePos(void);
#define QS_KEY 0x0001u
#define QS_MOUSEMOVE 0x0002u
#define QS_MOUSEBUTTON 0x0004u
#define QS_POSTMESSAGE 0x0008u
#define QS_TIMER 0x0010u
#define QS_PAINT 0x0020u
#define QS_ALLINPUT 0x00FFu
/* What the calling thread's queue holds, in the low 16 bits. */
ARBORGDI_API uint32_t GetQueueStatus(uint32_t flags);
ARBORGDI_API BOOL GetInputState(void);

/* ---- Timers on the virtual clock ------------------------------------- */

/* The virtual clock in milliseconds; it moves only when the script moves
   it (arbor_uidriver.h). */
ARBORGDI_API uint32_t GetTickCount(void);
/* A timer of window (id as given; NULL window: a new id answered) due
   every elapse milliseconds of the virtual clock (at least 1). Setting it
   again restarts it. WM_TIMER comes with wParam the id and lParam proc. */
ARBORGDI_API uintptr_t SetTimer(HWND window, uintptr_t id, uint32_t elapse, TIMERPROC proc);
ARBORGDI_API BOOL KillTimer(HWND window, uintptr_t id);

/* ---- Keys, mouse and cursors ------------------------------------------ */

#define VK_LBUTTON 0x01
#define VK_RBUTTON 0x02
#define VK_CANCEL 0x03
#define VK_MBUTTON 0x04
#define VK_BACK 0x08
#define VK_TAB 0x09
#define VK_RETURN 0x0D
#define VK_SHIFT 0x10
#define VK_CONTROL 0x11
#define VK_MENU 0x12
#define VK_ESCAPE 0x1B
#define VK_SPACE 0x20
#define VK_PRIOR 0x21
#define VK_NEXT 0x22
#define VK_END 0x23
#define VK_HOME 0x24
#define VK_LEFT 0x25
#define VK_UP 0x26
#define VK_RIGHT 0x27
#define VK_DOWN 0x28
#define VK_INSERT 0x2D
#define VK_DELETE 0x2E
#define VK_HELP 0x2F
#define VK_F1 0x70
#define VK_F10 0x79
/* Keys '0'-'9' and 'A'-'Z' are their characters. The state of a key: bit
   15 set while it is down (as the input given so far leaves it), bit 0
   toggled at each press. */
ARBORGDI_API int16_t GetKeyState(int key);
ARBORGDI_API int16_t GetAsyncKeyState(int key);
ARBORGDI_API BOOL GetCursorPos(POINT* point);
/* Moves the cursor without making a message. */
ARBORGDI_API BOOL SetCursorPos(int x, int y);

/* Cursors: system cursors by id with a NULL instance; a library's cursor
   resources by id (a library without cursor resources answers a cursor of
   that library and id for any id). */
#define IDC_ARROW MAKEINTRESOURCEA(32512)
#define IDC_IBEAM MAKEINTRESOURCEA(32513)
#define IDC_WAIT MAKEINTRESOURCEA(32514)
#define IDC_CROSS MAKEINTRESOURCEA(32515)
#define IDC_UPARROW MAKEINTRESOURCEA(32516)
#define IDC_SIZENWSE MAKEINTRESOURCEA(32642)
#define IDC_SIZENESW MAKEINTRESOURCEA(32643)
#define IDC_SIZEWE MAKEINTRESOURCEA(32644)
#define IDC_SIZENS MAKEINTRESOURCEA(32645)
#define IDC_SIZEALL MAKEINTRESOURCEA(32646)
#define IDC_NO MAKEINTRESOURCEA(32648)
ARBORGDI_API HCURSOR LoadCursorA(HINSTANCE instance, const char* name);
/* Answers the previous cursor (NULL at first). */
ARBORGDI_API HCURSOR SetCursor(HCURSOR cursor);
ARBORGDI_API HCURSOR GetCursor(void);
/* The display count after the change (0 at first: shown). */
ARBORGDI_API int ShowCursor(BOOL show);
ARBORGDI_API BOOL DestroyCursor(HCURSOR cursor);
/* Which cursor a handle is: its library (NULL for the system's) and id.
   FALSE for a stale handle. */
ARBORGDI_API BOOL ArborCursorInfo(HCURSOR cursor, HINSTANCE* instance, uint32_t* id);

#define IDI_APPLICATION MAKEINTRESOURCEA(32512)
#define IDI_HAND MAKEINTRESOURCEA(32513)
#define IDI_QUESTION MAKEINTRESOURCEA(32514)
#define IDI_EXCLAMATION MAKEINTRESOURCEA(32515)
#define IDI_ASTERISK MAKEINTRESOURCEA(32516)
ARBORGDI_API HICON LoadIconA(HINSTANCE instance, const char* name);
ARBORGDI_API BOOL DrawIcon(HDC dc, int x, int y, HICON icon);
ARBORGDI_API BOOL DestroyIcon(HICON icon);

/* ---- System metrics and colours ---------------------------------------- */

#define SM_CXSCREEN 0
#define SM_CYSCREEN 1
#define SM_CXVSCROLL 2
#define SM_CYHSCROLL 3
#define SM_CYCAPTION 4
#define SM_CXBORDER 5
#define SM_CYBORDER 6
#define SM_CXDLGFRAME 7
#define SM_CYDLGFRAME 8
#define SM_CXICON 11
#define SM_CYICON 12
#define SM_CXCURSOR 13
#define SM_CYCURSOR 14
#define SM_CYMENU 15
#define SM_CXMIN 28
#define SM_CYMIN 29
#define SM_CXFRAME 32
#define SM_CYFRAME 33
#define SM_CXDOUBLECLK 36
#define SM_CYDOUBLECLK 37
#define SM_CXEDGE 45
#define SM_CYEDGE 46
#define SM_CYSMCAPTION 51
#define SM_CXDRAG 68
#define SM_CYDRAG 69
#define SM_CXMENUCHECK 71
#define SM_CYMENUCHECK 72
#define SM_ARBOR_COUNT 100
/* Defaults: the screen's size, scroll bars 16, caption 18 (small caption
   14), borders 1, dialog frames 3, sizing frames 4, edges 2, menu bar 18,
   icons and cursors 32, double click and drag distances 4, menu check
   marks 13, minimum window 112 x 27. A test sets any of them
   (ArborGdiSetSystemMetric), 0 included. */
ARBORGDI_API int GetSystemMetrics(int index);
#define COLOR_SCROLLBAR 0
#define COLOR_BACKGROUND 1
#define COLOR_ACTIVECAPTION 2
#define COLOR_INACTIVECAPTION 3
#define COLOR_MENU 4
#define COLOR_WINDOW 5
#define COLOR_WINDOWFRAME 6
#define COLOR_MENUTEXT 7
#define COLOR_WINDOWTEXT 8
#define COLOR_CAPTIONTEXT 9
#define COLOR_HIGHLIGHT 13
#define COLOR_HIGHLIGHTTEXT 14
#define COLOR_BTNFACE 15
#define COLOR_BTNSHADOW 16
#define COLOR_GRAYTEXT 17
#define COLOR_BTNTEXT 18
#define COLOR_INACTIVECAPTIONTEXT 19
#define COLOR_BTNHIGHLIGHT 20
#define COLOR_3DDKSHADOW 21
#define COLOR_3DLIGHT 22
#define COLOR_INFOTEXT 23
#define COLOR_INFOBK 24
#define COLOR_ARBOR_COUNT 32
/* Defaults: window, highlight text, button highlight and caption text
   white; text, menu text, button text, the dark shadow, the window frame
   and tooltip text black; button face, menu, light edges and inactive
   caption text light grey (C0 C0 C0); highlight and active caption dark
   blue (00 00 80); tooltip background pale yellow (FF FF E1); the rest
   (shadows, grey text, inactive caption, desktop) grey 80 80 80. */
ARBORGDI_API COLORREF GetSysColor(int index);
#define SPI_GETWORKAREA 48
/* SPI_GETWORKAREA fills the RECT at data (the screen less the taskbar the
   test sets; the whole screen by default). */
ARBORGDI_API BOOL SystemParametersInfoA(uint32_t action, uint32_t param, void* data,
                                        uint32_t win_ini);

/* ---- Menus and accelerators ------------------------------------------- */

#define MF_STRING 0x0000u
#define MF_ENABLED 0x0000u
#define MF_UNCHECKED 0x0000u
#define MF_BYCOMMAND 0x0000u
#define MF_GRAYED 0x0001u
#define MF_DISABLED 0x0002u
#define MF_BITMAP 0x0004u
#define MF_CHECKED 0x0008u
#define MF_POPUP 0x0010u
#define MF_MENUBARBREAK 0x0020u
#define MF_MENUBREAK 0x0040u
#define MF_HILITE 0x0080u
#define MF_OWNERDRAW 0x0100u
#define MF_BYPOSITION 0x0400u
#define MF_SEPARATOR 0x0800u
#define MF_DEFAULT 0x1000u
#define MF_HELP 0x4000u
/* A menu is a list of items: strings (or bitmaps) with a command id or a
   sub-menu, and separators. A popup menu destroyed destroys its
   sub-menus; a window's menu bar and system menu go with the window. */
ARBORGDI_API HMENU CreateMenu(void);
ARBORGDI_API HMENU CreatePopupMenu(void);
ARBORGDI_API BOOL DestroyMenu(HMENU menu);
ARBORGDI_API BOOL IsMenu(HMENU menu);
/* id_or_menu: the command id, or the sub-menu with MF_POPUP; item: the
   text, or an HBITMAP with MF_BITMAP. */
ARBORGDI_API BOOL AppendMenuA(HMENU menu, uint32_t flags, uintptr_t id_or_menu, const char* item);
ARBORGDI_API BOOL InsertMenuA(HMENU menu, uint32_t position, uint32_t flags, uintptr_t id_or_menu,
                              const char* item);
ARBORGDI_API BOOL ModifyMenuA(HMENU menu, uint32_t position, uint32_t flags, uintptr_t id_or_menu,
                              const char* item);
/* Removes an item; DeleteMenu also destroys its sub-menu. */
ARBORGDI_API BOOL DeleteMenu(HMENU menu, uint32_t position, uint32_t flags);
ARBORGDI_API BOOL RemoveMenu(HMENU menu, uint32_t position, uint32_t flags);
ARBORGDI_API int GetMenuItemCount(HMENU menu);
/* The command id at a position: -1 (as uint32_t) for a sub-menu or past
   the end, 0 for a separator. */
ARBORGDI_API uint32_t GetMenuItemID(HMENU menu, int position);
ARBORGDI_API HMENU GetSubMenu(HMENU menu, int position);
/* The item's MF_ flags (with the sub-menu's item count in the high byte
   for a sub-menu); -1 (as uint32_t) when there is no such item. */
ARBORGDI_API uint32_t GetMenuState(HMENU menu, uint32_t position, uint32_t flags);
ARBORGDI_API int GetMenuStringA(HMENU menu, uint32_t position, char* buffer, int size,
                                uint32_t flags);
/* Answer the previous state (MF_ENABLED/MF_GRAYED/MF_DISABLED, or
   MF_CHECKED/MF_UNCHECKED), -1 (as uint32_t) when there is no such item.
   By command the sub-menus are searched too. */
ARBORGDI_API uint32_t EnableMenuItem(HMENU menu, uint32_t position, uint32_t flags);
ARBORGDI_API uint32_t CheckMenuItem(HMENU menu, uint32_t position, uint32_t flags);
ARBORGDI_API BOOL CheckMenuRadioItem(HMENU menu, uint32_t first, uint32_t last, uint32_t check,
                                     uint32_t flags);
/* The bitmaps shown beside an item when unchecked and when checked (NULL:
   none, the default check mark). They stay the caller's. */
ARBORGDI_API BOOL SetMenuItemBitmaps(HMENU menu, uint32_t position, uint32_t flags,
                                     HBITMAP unchecked, HBITMAP checked);
/* The check mark's size: width in the low 16 bits, height in the next. */
ARBORGDI_API int32_t GetMenuCheckMarkDimensions(void);
ARBORGDI_API HMENU GetMenu(HWND window);
ARBORGDI_API BOOL SetMenu(HWND window, HMENU menu);
ARBORGDI_API BOOL DrawMenuBar(HWND window);
/* The window's system menu (Restore, Move, Size, Minimize, Maximize, a
   separator and Close, with SC_ ids), made on first use; revert TRUE puts
   it back to that and answers NULL. Choosing from it posts WM_SYSCOMMAND. */
ARBORGDI_API HMENU GetSystemMenu(HWND window, BOOL revert);

#define TPM_LEFTBUTTON 0x0000u
#define TPM_RIGHTBUTTON 0x0002u
#define TPM_LEFTALIGN 0x0000u
#define TPM_CENTERALIGN 0x0004u
#define TPM_RIGHTALIGN 0x0008u
#define TPM_TOPALIGN 0x0000u
#define TPM_VCENTERALIGN 0x0010u
#define TPM_BOTTOMALIGN 0x0020u
#define TPM_NONOTIFY 0x0080u
#define TPM_RETURNCMD 0x0100u
/* Shows a popup menu at screen point (x, y) for window: WM_ENTERMENULOOP,
   WM_INITMENU and WM_INITMENUPOPUP (for the menu, and for each sub-menu
   the choice passes through) are sent, then the script chooses an item
   (or nothing); a disabled or grayed item chosen counts as no choice.
   The command is posted to window as WM_COMMAND (WM_SYSCOMMAND for the
   system menu) and TRUE answered, or with TPM_RETURNCMD answered itself;
   0 when nothing was chosen. */
ARBORGDI_API BOOL TrackPopupMenu(HMENU menu, uint32_t flags, int x, int y, int reserved,
                                 HWND window, const RECT* rect);

/* Accelerators: fVirt holds FVIRTKEY (key is a virtual key; else a
   character code) and the modifiers that must be down. */
#define FVIRTKEY 0x01
#define FNOINVERT 0x02
#define FSHIFT 0x04
#define FCONTROL 0x08
#define FALT 0x10
typedef struct tagACCEL {
  uint8_t fVirt;
  uint16_t key;
  uint16_t cmd;
} ACCEL;
ARBORGDI_API HACCEL CreateAcceleratorTableA(const ACCEL* entries, int count);
ARBORGDI_API BOOL DestroyAcceleratorTable(HACCEL table);
/* Copies up to count entries (all with a NULL buffer: the count). */
ARBORGDI_API int CopyAcceleratorTableA(HACCEL table, ACCEL* entries, int count);
/* A WM_KEYDOWN / WM_SYSKEYDOWN (virtual-key entries) or WM_CHAR (character
   entries) that matches an entry sends WM_COMMAND (id, 1) to window and
   answers TRUE. */
ARBORGDI_API int TranslateAcceleratorA(HWND window, HACCEL table, MSG* message);

/* ---- Resources of a loaded library ------------------------------------ */

/* Resources are compiled at build time into a library (arbor_rcgen; the
   module exports its table). instance is the library's handle
   (plat::ModuleHandle); names are numbers (MAKEINTRESOURCEA) or strings
   ("#123" is the number 123). */
#define RT_CURSOR MAKEINTRESOURCEA(1)
#define RT_BITMAP MAKEINTRESOURCEA(2)
#define RT_ICON MAKEINTRESOURCEA(3)
#define RT_MENU MAKEINTRESOURCEA(4)
#define RT_DIALOG MAKEINTRESOURCEA(5)
#define RT_STRING MAKEINTRESOURCEA(6)
#define RT_ACCELERATOR MAKEINTRESOURCEA(9)
#define RT_RCDATA MAKEINTRESOURCEA(10)
#define RT_VERSION MAKEINTRESOURCEA(16)
ARBORGDI_API HRSRC FindResourceA(HINSTANCE instance, const char* name, const char* type);
/* The bytes stay the library's while it is loaded; nothing to free. */
ARBORGDI_API HGLOBAL LoadResource(HINSTANCE instance, HRSRC resource);
ARBORGDI_API void* LockResource(HGLOBAL resource);
ARBORGDI_API uint32_t SizeofResource(HINSTANCE instance, HRSRC resource);
ARBORGDI_API BOOL FreeResource(HGLOBAL resource);
/* A string of the library's table, cut to size - 1 characters; the length
   copied, 0 when there is none. */
ARBORGDI_API int LoadStringA(HINSTANCE instance, uint32_t id, char* buffer, int size);
/* A new bitmap of the library's bitmap resource (a DIB), the caller's to
   delete. */
ARBORGDI_API HBITMAP LoadBitmapA(HINSTANCE instance, const char* name);
ARBORGDI_API HMENU LoadMenuA(HINSTANCE instance, const char* name);
ARBORGDI_API HACCEL LoadAcceleratorsA(HINSTANCE instance, const char* name);
/* The version block of a library (the file name of a loaded library, or
   of one that can be loaded): VerQueryValueA reads "\\" (the fixed record,
   VS_FIXEDFILEINFO) and "\\StringFileInfo\\<lang><codepage>\\<key>". */
ARBORGDI_API uint32_t GetFileVersionInfoSizeA(const char* file, uint32_t* handle);
ARBORGDI_API BOOL GetFileVersionInfoA(const char* file, uint32_t handle, uint32_t size, void* data);
ARBORGDI_API BOOL VerQueryValueA(const void* block, const char* path, void** value,
                                 uint32_t* length);
typedef struct tagVS_FIXEDFILEINFO {
  uint32_t dwSignature; /* 0xFEEF04BD */
  uint32_t dwStrucVersion;
  uint32_t dwFileVersionMS, dwFileVersionLS;
  uint32_t dwProductVersionMS, dwProductVersionLS;
  uint32_t dwFileFlagsMask, dwFileFlags, dwFileOS, dwFileType, dwFileSubtype;
  uint32_t dwFileDateMS, dwFileDateLS;
} VS_FIXEDFILEINFO;

/* ---- Dialogs ---------------------------------------------------------- */

#define DS_SETFONT 0x0040u
#define DS_MODALFRAME 0x0080u
#define DS_3DLOOK 0x0004u
#define DS_CENTER 0x0800u
#define DS_CONTEXTHELP 0x2000u
/* A dialog from a template of the library (RT_DIALOG; its format is
   described in doc/ui-resources.md): a window of the dialog class
   "#32770" with a frame, caption and controls, positions and sizes in
   dialog units (one horizontal unit is 2 pixels, one vertical unit 2
   pixels with the fixed font). Every control gets WM_SETFONT; the
   procedure gets WM_INITDIALOG (wParam the first tab stop control, lParam
   param), and when it answers TRUE the focus goes to that control.
   DialogBoxParamA disables the owner, runs the modal loop (with
   IsDialogMessageA) until EndDialog, enables the owner again, destroys the
   dialog and answers the EndDialog value (-1 when the template is missing
   or the dialog not created). CreateDialogParamA answers the modeless
   dialog, shown when the template says WS_VISIBLE. */
ARBORGDI_API intptr_t DialogBoxParamA(HINSTANCE instance, const char* name, HWND owner,
                                      DLGPROC proc, intptr_t param);
ARBORGDI_API HWND CreateDialogParamA(HINSTANCE instance, const char* name, HWND owner, DLGPROC proc,
                                     intptr_t param);
#define DialogBoxA(i, n, o, p) DialogBoxParamA(i, n, o, p, 0)
#define CreateDialogA(i, n, o, p) CreateDialogParamA(i, n, o, p, 0)
/* The same from template bytes in memory (the RT_DIALOG format). */
ARBORGDI_API intptr_t DialogBoxIndirectParamA(HINSTANCE instance, const void* dialog_template,
                                              size_t size, HWND owner, DLGPROC proc,
                                              intptr_t param);
ARBORGDI_API HWND CreateDialogIndirectParamA(HINSTANCE instance, const void* dialog_template,
                                             size_t size, HWND owner, DLGPROC proc, intptr_t param);
/* Ends a modal dialog's loop with result (the dialog is hidden at once and
   destroyed when the loop ends). */
ARBORGDI_API BOOL EndDialog(HWND dialog, intptr_t result);
/* The dialog class's procedure: calls the dialog procedure, whose TRUE
   answer means handled (the result is then DWLP_MSGRESULT, or the answer
   itself for WM_INITDIALOG, WM_CTLCOLOR*, WM_QUERYDRAGICON and
   WM_COMPAREITEM); unhandled: WM_CLOSE sends WM_COMMAND IDCANCEL,
   WM_ERASEBKGND fills with the button face, DM_GETDEFID answers the
   default push button, the rest goes to DefWindowProcA. */
ARBORGDI_API intptr_t DefDlgProcA(HWND dialog, uint32_t message, uintptr_t wparam, intptr_t lparam);
/* Keyboard handling of a dialog for a message of it or its controls: Tab
   and Shift+Tab move the focus along the WS_TABSTOP controls, the arrow
   keys along a group of radio buttons, Enter sends WM_COMMAND with the
   default push button's id (IDOK when none; a multi-line edit or a
   control whose WM_GETDLGCODE wants it keeps the key), Escape sends
   WM_COMMAND IDCANCEL, F1 sends WM_HELP (HELPINFO_WINDOW, the focus
   control) to the focus window, whose default handling passes it up to
   the dialog, Alt with a letter clicks the control it marks.
   Any other message of the dialog is translated and dispatched. Answers
   whether the message was the dialog's (taken care of). */
ARBORGDI_API BOOL IsDialogMessageA(HWND dialog, MSG* message);
ARBORGDI_API HWND GetDlgItem(HWND dialog, int id);
ARBORGDI_API int GetDlgCtrlID(HWND window);
ARBORGDI_API intptr_t SendDlgItemMessageA(HWND dialog, int id, uint32_t message, uintptr_t wparam,
                                          intptr_t lparam);
ARBORGDI_API BOOL SetDlgItemTextA(HWND dialog, int id, const char* text);
ARBORGDI_API uint32_t GetDlgItemTextA(HWND dialog, int id, char* buffer, int size);
ARBORGDI_API BOOL SetDlgItemInt(HWND dialog, int id, uint32_t value, BOOL is_signed);
ARBORGDI_API uint32_t GetDlgItemInt(HWND dialog, int id, BOOL* translated, BOOL is_signed);
ARBORGDI_API BOOL CheckDlgButton(HWND dialog, int id, uint32_t check);
ARBORGDI_API uint32_t IsDlgButtonChecked(HWND dialog, int id);
ARBORGDI_API BOOL CheckRadioButton(HWND dialog, int first, int last, int check);
ARBORGDI_API HWND GetNextDlgTabItem(HWND dialog, HWND control, BOOL previous);
ARBORGDI_API HWND GetNextDlgGroupItem(HWND dialog, HWND control, BOOL previous);
/* Dialog units of a dialog into pixels, in place. */
ARBORGDI_API BOOL MapDialogRect(HWND dialog, RECT* rect);
/* The base units of the fixed font: width in the low 16 bits, height in
   the next (8 and 16). */
ARBORGDI_API int32_t GetDialogBaseUnits(void);

#define DM_GETDEFID (WM_USER + 0)
#define DM_SETDEFID (WM_USER + 1)
#define DC_HASDEFID 0x534B
#define DLGC_WANTARROWS 0x0001
#define DLGC_WANTTAB 0x0002
#define DLGC_WANTALLKEYS 0x0004
#define DLGC_WANTMESSAGE 0x0004
#define DLGC_HASSETSEL 0x0008
#define DLGC_DEFPUSHBUTTON 0x0010
#define DLGC_UNDEFPUSHBUTTON 0x0020
#define DLGC_RADIOBUTTON 0x0040
#define DLGC_WANTCHARS 0x0080
#define DLGC_STATIC 0x0100
#define DLGC_BUTTON 0x2000

/* ---- Controls --------------------------------------------------------- */

/* Controls tell their parent through WM_COMMAND: wParam the control id in
   the low 16 bits and the notification in the high 16, lParam the
   control. */

/* "BUTTON" */
#define BS_PUSHBUTTON 0x0000u
#define BS_DEFPUSHBUTTON 0x0001u
#define BS_CHECKBOX 0x0002u
#define BS_AUTOCHECKBOX 0x0003u
#define BS_RADIOBUTTON 0x0004u
#define BS_3STATE 0x0005u
#define BS_AUTO3STATE 0x0006u
#define BS_GROUPBOX 0x0007u
#define BS_AUTORADIOBUTTON 0x0009u
#define BS_OWNERDRAW 0x000Bu
#define BS_TYPEMASK 0x000Fu
#define BS_LEFTTEXT 0x0020u
#define BM_GETCHECK 0x00F0
#define BM_SETCHECK 0x00F1
#define BM_GETSTATE 0x00F2
#define BM_SETSTATE 0x00F3
#define BM_SETSTYLE 0x00F4
#define BM_CLICK 0x00F5
#define BST_UNCHECKED 0x0000
#define BST_CHECKED 0x0001
#define BST_INDETERMINATE 0x0002
#define BST_PUSHED 0x0004
#define BST_FOCUS 0x0008
#define BN_CLICKED 0
#define BN_DOUBLECLICKED 5

/* "EDIT": single line (or ES_MULTILINE); ES_PASSWORD shows each character
   as the password character ('*' by default) and refuses WM_COPY and
   WM_CUT; the text read back is the one typed. */
#define ES_LEFT 0x0000u
#define ES_CENTER 0x0001u
#define ES_RIGHT 0x0002u
#define ES_MULTILINE 0x0004u
#define ES_UPPERCASE 0x0008u
#define ES_LOWERCASE 0x0010u
#define ES_PASSWORD 0x0020u
#define ES_AUTOVSCROLL 0x0040u
#define ES_AUTOHSCROLL 0x0080u
#define ES_NOHIDESEL 0x0100u
#define ES_READONLY 0x0800u
#define ES_WANTRETURN 0x1000u
#define ES_NUMBER 0x2000u
#define EM_GETSEL 0x00B0
#define EM_SETSEL 0x00B1
#define EM_GETMODIFY 0x00B8
#define EM_SETMODIFY 0x00B9
#define EM_GETLINECOUNT 0x00BA
#define EM_REPLACESEL 0x00C2
#define EM_LIMITTEXT 0x00C5
#define EM_SETLIMITTEXT EM_LIMITTEXT
#define EM_GETLIMITTEXT 0x00D5
#define EM_SETPASSWORDCHAR 0x00CC
#define EM_GETPASSWORDCHAR 0x00D2
#define EM_SETREADONLY 0x00CF
#define WM_CUT 0x0300
#define WM_COPY 0x0301
#define WM_PASTE 0x0302
#define WM_CLEAR 0x0303
#define EN_SETFOCUS 0x0100
#define EN_KILLFOCUS 0x0200
#define EN_CHANGE 0x0300
#define EN_UPDATE 0x0400
#define EN_MAXTEXT 0x0501

/* "STATIC" */
#define SS_LEFT 0x0000u
#define SS_CENTER 0x0001u
#define SS_RIGHT 0x0002u
#define SS_ICON 0x0003u
#define SS_BLACKRECT 0x0004u
#define SS_GRAYRECT 0x0005u
#define SS_WHITERECT 0x0006u
#define SS_BLACKFRAME 0x0007u
#define SS_SIMPLE 0x000Bu
#define SS_LEFTNOWORDWRAP 0x000Cu
#define SS_OWNERDRAW 0x000Du
#define SS_BITMAP 0x000Eu
#define SS_ETCHEDFRAME 0x0012u
#define SS_TYPEMASK 0x001Fu
#define SS_NOPREFIX 0x0080u
#define SS_NOTIFY 0x0100u
#define SS_SUNKEN 0x1000u
#define STM_SETICON 0x0170
#define STM_GETICON 0x0171
#define STM_SETIMAGE 0x0172
#define STM_GETIMAGE 0x0173
#define IMAGE_BITMAP 0
#define IMAGE_ICON 1
#define STN_CLICKED 0

/* "LISTBOX" */
#define LBS_NOTIFY 0x0001u
#define LBS_SORT 0x0002u
#define LBS_NOREDRAW 0x0004u
#define LBS_MULTIPLESEL 0x0008u
#define LBS_OWNERDRAWFIXED 0x0010u
#define LBS_OWNERDRAWVARIABLE 0x0020u
#define LBS_HASSTRINGS 0x0040u
#define LBS_USETABSTOPS 0x0080u
#define LBS_NOINTEGRALHEIGHT 0x0100u
#define LBS_EXTENDEDSEL 0x0800u
#define LBS_NODATA 0x2000u
#define LBS_STANDARD 0x00A00003u
#define LB_ADDSTRING 0x0180
#define LB_INSERTSTRING 0x0181
#define LB_DELETESTRING 0x0182
#define LB_RESETCONTENT 0x0184
#define LB_SETSEL 0x0185
#define LB_SETCURSEL 0x0186
#define LB_GETSEL 0x0187
#define LB_GETCURSEL 0x0188
#define LB_GETTEXT 0x0189
#define LB_GETTEXTLEN 0x018A
#define LB_GETCOUNT 0x018B
#define LB_SELECTSTRING 0x018C
#define LB_GETTOPINDEX 0x018E
#define LB_FINDSTRING 0x018F
#define LB_GETSELCOUNT 0x0190
#define LB_GETSELITEMS 0x0191
#define LB_SETTOPINDEX 0x0197
#define LB_GETITEMRECT 0x0198
#define LB_GETITEMDATA 0x0199
#define LB_SETITEMDATA 0x019A
#define LB_SETCARETINDEX 0x019E
#define LB_GETCARETINDEX 0x019F
#define LB_SETITEMHEIGHT 0x01A0
#define LB_GETITEMHEIGHT 0x01A1
#define LB_FINDSTRINGEXACT 0x01A2
#define LB_SETCOUNT 0x01A7
#define LB_OKAY 0
#define LB_ERR (-1)
#define LB_ERRSPACE (-2)
#define LBN_ERRSPACE (-2)
#define LBN_SELCHANGE 1
#define LBN_DBLCLK 2
#define LBN_SELCANCEL 3
#define LBN_SETFOCUS 4
#define LBN_KILLFOCUS 5

/* "COMBOBOX": an edit (CBS_SIMPLE, CBS_DROPDOWN) or a static text
   (CBS_DROPDOWNLIST) over a list that drops down below it. */
#define CBS_SIMPLE 0x0001u
#define CBS_DROPDOWN 0x0002u
#define CBS_DROPDOWNLIST 0x0003u
#define CBS_OWNERDRAWFIXED 0x0010u
#define CBS_AUTOHSCROLL 0x0040u
#define CBS_SORT 0x0100u
#define CBS_HASSTRINGS 0x0200u
#define CB_GETEDITSEL 0x0140
#define CB_LIMITTEXT 0x0141
#define CB_SETEDITSEL 0x0142
#define CB_ADDSTRING 0x0143
#define CB_DELETESTRING 0x0144
#define CB_GETCOUNT 0x0146
#define CB_GETCURSEL 0x0147
#define CB_GETLBTEXT 0x0148
#define CB_GETLBTEXTLEN 0x0149
#define CB_INSERTSTRING 0x014A
#define CB_RESETCONTENT 0x014B
#define CB_FINDSTRING 0x014C
#define CB_SELECTSTRING 0x014D
#define CB_SETCURSEL 0x014E
#define CB_SHOWDROPDOWN 0x014F
#define CB_GETITEMDATA 0x0150
#define CB_SETITEMDATA 0x0151
#define CB_GETDROPPEDCONTROLRECT 0x0152
#define CB_SETITEMHEIGHT 0x0153
#define CB_GETITEMHEIGHT 0x0154
#define CB_GETDROPPEDSTATE 0x0157
#define CB_FINDSTRINGEXACT 0x0158
#define CB_OKAY 0
#define CB_ERR (-1)
#define CB_ERRSPACE (-2)
#define CBN_ERRSPACE (-1)
#define CBN_SELCHANGE 1
#define CBN_DBLCLK 2
#define CBN_SETFOCUS 3
#define CBN_KILLFOCUS 4
#define CBN_EDITCHANGE 5
#define CBN_EDITUPDATE 6
#define CBN_DROPDOWN 7
#define CBN_CLOSEUP 8
#define CBN_SELENDOK 9
#define CBN_SELENDCANCEL 10

/* ---- Message boxes ---------------------------------------------------- */

#define MB_OK 0x0000u
#define MB_OKCANCEL 0x0001u
#define MB_ABORTRETRYIGNORE 0x0002u
#define MB_YESNOCANCEL 0x0003u
#define MB_YESNO 0x0004u
#define MB_RETRYCANCEL 0x0005u
#define MB_ICONHAND 0x0010u
#define MB_ICONSTOP MB_ICONHAND
#define MB_ICONERROR MB_ICONHAND
#define MB_ICONQUESTION 0x0020u
#define MB_ICONEXCLAMATION 0x0030u
#define MB_ICONWARNING MB_ICONEXCLAMATION
#define MB_ICONINFORMATION 0x0040u
#define MB_ICONASTERISK MB_ICONINFORMATION
#define MB_DEFBUTTON2 0x0100u
#define MB_DEFBUTTON3 0x0200u
#define MB_APPLMODAL 0x0000u
#define MB_SYSTEMMODAL 0x1000u
#define MB_TASKMODAL 0x2000u
#define IDOK 1
#define IDCANCEL 2
#define IDABORT 3
#define IDRETRY 4
#define IDIGNORE 5
#define IDYES 6
#define IDNO 7
/* Records its text, caption and style and answers from the script: the
   answers of ArborMessageBoxScript first, else the thread's script, whose
   next item must answer a box (arbor_uidriver.h). While the script
   answers, the box is a window on the screen (class "#32770", its caption,
   icon, text and buttons whose ids are the answers) that takes no
   activation. A box that nothing answers is counted as unexpected, fails
   the run and answers 0; an answer it has no button for fails the run. */
ARBORGDI_API int MessageBoxA(HWND owner, const char* text, const char* caption, uint32_t type);
/* Records a beep (ArborUiBeepCount). */
ARBORGDI_API BOOL MessageBeep(uint32_t type);

/* ---- Common file dialogs ----------------------------------------------- */

typedef uintptr_t (*LPOFNHOOKPROC)(HWND, uint32_t, uintptr_t, intptr_t);
typedef struct tagOFNA {
  uint32_t lStructSize; /* sizeof(OPENFILENAMEA) */
  HWND hwndOwner;
  HINSTANCE hInstance;
  const char* lpstrFilter; /* pairs of zero-terminated texts, ended by an empty one */
  char* lpstrCustomFilter;
  uint32_t nMaxCustFilter;
  uint32_t nFilterIndex; /* from 1 */
  char* lpstrFile;       /* in: the initial name; out: the path chosen */
  uint32_t nMaxFile;
  char* lpstrFileTitle; /* out: the name without its folder */
  uint32_t nMaxFileTitle;
  const char* lpstrInitialDir;
  const char* lpstrTitle;
  uint32_t Flags;
  uint16_t nFileOffset;    /* out: where the name begins in lpstrFile */
  uint16_t nFileExtension; /* out: where the extension begins (0: none) */
  const char* lpstrDefExt; /* added when the name chosen has no extension */
  intptr_t lCustData;
  LPOFNHOOKPROC lpfnHook;
  const char* lpTemplateName;
} OPENFILENAMEA;
#define OFN_READONLY 0x00000001u
#define OFN_OVERWRITEPROMPT 0x00000002u
#define OFN_HIDEREADONLY 0x00000004u
#define OFN_NOCHANGEDIR 0x00000008u
#define OFN_PATHMUSTEXIST 0x00000800u
#define OFN_FILEMUSTEXIST 0x00001000u
#define OFN_CREATEPROMPT 0x00002000u
#define OFN_EXPLORER 0x00080000u
/* The script answers with a path and a filter index, or with a cancel
   (FALSE, CommDlgExtendedError 0). A path that does not fit nMaxFile
   answers FALSE with FNERR_BUFFERTOOSMALL. The dialog's title, filter and
   initial name are recorded for the test. */
ARBORGDI_API BOOL GetOpenFileNameA(OPENFILENAMEA* dialog);
ARBORGDI_API BOOL GetSaveFileNameA(OPENFILENAMEA* dialog);
#define FNERR_BUFFERTOOSMALL 0x3003u
#define CDERR_STRUCTSIZE 0x0001u
ARBORGDI_API uint32_t CommDlgExtendedError(void);
/* The name part of a path (behind the last '/' or '\\'), cut to size. */
ARBORGDI_API int16_t GetFileTitleA(const char* file, char* buffer, uint16_t size);

/* ---- DDE ---------------------------------------------------------------- */

/* A broker in the process: a client connects to a service and topic that
   a test serves (ArborDdeServe, arbor_uidriver.h) and sends it execute
   commands, which the service records. */
typedef struct HSZ__* HSZ;
typedef struct HCONV__* HCONV;
typedef struct HDDEDATA__* HDDEDATA;
typedef struct HCONVLIST__* HCONVLIST;
typedef HDDEDATA (*PFNCALLBACK)(uint32_t type, uint32_t format, HCONV conversation, HSZ hsz1,
                                HSZ hsz2, HDDEDATA data, uintptr_t data1, uintptr_t data2);
#define APPCMD_CLIENTONLY 0x00000010u
#define CP_WINANSI 1004
#define CF_TEXT_DDE CF_TEXT
#define XTYP_EXECUTE 0x4050u
#define XTYP_DISCONNECT 0x80C2u
#define QID_SYNC 0xFFFFFFFFu
#define DDE_FACK 0x8000u
#define DMLERR_NO_ERROR 0
#define DMLERR_INVALIDPARAMETER 0x4006
#define DMLERR_NO_CONV_ESTABLISHED 0x400A
#define DMLERR_NOTPROCESSED 0x4009
typedef struct tagCONVCONTEXT {
  uint32_t cb;
  uint32_t wFlags;
  uint32_t wCountryID;
  int32_t iCodePage;
  uint32_t dwLangID;
  uint32_t dwSecurity;
  uint32_t qos[3];
} CONVCONTEXT;
typedef struct tagCONVINFO {
  uint32_t cb; /* sizeof(CONVINFO) */
  uintptr_t hUser;
  HCONV hConvPartner;
  HSZ hszSvcPartner;
  HSZ hszServiceReq;
  HSZ hszTopic;
  HSZ hszItem;
  uint32_t wFmt;
  uint32_t wType;
  uint32_t wStatus;
  uint32_t wConvst;
  uint32_t wLastError;
  HCONVLIST hConvList;
  CONVCONTEXT ConvCtxt;
  HWND hwnd;
  HWND hwndPartner;
} CONVINFO;
/* *instance 0 makes a new instance; its callback gets XTYP_DISCONNECT
   when a service ends one of its conversations. */
ARBORGDI_API uint32_t DdeInitializeA(uint32_t* instance, PFNCALLBACK callback, uint32_t command,
                                     uint32_t reserved);
/* Ends the instance's conversations and frees its string handles. */
ARBORGDI_API BOOL DdeUninitialize(uint32_t instance);
ARBORGDI_API HSZ DdeCreateStringHandleA(uint32_t instance, const char* text, int code_page);
ARBORGDI_API BOOL DdeFreeStringHandle(uint32_t instance, HSZ handle);
ARBORGDI_API uint32_t DdeQueryStringA(uint32_t instance, HSZ handle, char* buffer, uint32_t size,
                                      int code_page);
/* NULL (DdeGetLastError DMLERR_NO_CONV_ESTABLISHED) when nothing serves
   the service and topic (compared without case). */
ARBORGDI_API HCONV DdeConnect(uint32_t instance, HSZ service, HSZ topic, CONVCONTEXT* context);
ARBORGDI_API BOOL DdeDisconnect(HCONV conversation);
/* QID_SYNC: the conversation's service and topic (string handles of the
   client's instance). */
ARBORGDI_API uint32_t DdeQueryConvInfo(HCONV conversation, uint32_t transaction, CONVINFO* info);
/* XTYP_EXECUTE only: the service records the data (a zero-terminated text
   of at most length bytes) and acknowledges: a non-NULL answer with
   *result DDE_FACK. */
ARBORGDI_API HDDEDATA DdeClientTransaction(const void* data, uint32_t length, HCONV conversation,
                                           HSZ item, uint32_t format, uint32_t type,
                                           uint32_t timeout, uint32_t* result);
ARBORGDI_API uint32_t DdeGetLastError(uint32_t instance);

/* ---- Program start and the shell ---------------------------------------- */

/* Nothing is ever run: the command is recorded for the test
   (ArborUiStarted) and success answered, unless the test makes starting
   fail (ArborUiFailStarts). WinExec answers 33 on success, 2 (file not
   found) when failing. ShellExecuteA looks the file's extension up in the
   registration database (".ext" names a type, "<type>\shell\<verb>\command"
   its command, verb NULL being "open"), records that command with "%1"
   replaced by the file (or the file quoted behind it), the parameters and
   " (in <folder>)", and answers 33; 31 when the extension has no
   association, 2 when starting fails. */
ARBORGDI_API uint32_t WinExec(const char* command, uint32_t show);
ARBORGDI_API HINSTANCE ShellExecuteA(HWND owner, const char* verb, const char* file,
                                     const char* parameters, const char* folder, int show);

#ifdef __cplusplus
}
#endif

/* Its test driver. */
#include "arbor_uidriver.h"

#endif
