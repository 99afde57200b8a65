/* STDCTRLS: the status-window and control library. Its window classes are
   registered when the library is loaded and removed when it is unloaded,
   so that a library linking it creates them without registering them:

   - "Arbor Toolbar": a row of buttons and separators drawn from one image
     strip, driven by the TB_* messages below. Clicks on enabled buttons
     come to the window the toolbar was created for (its parent at
     creation, kept when the toolbar is given another parent) as
     WM_COMMAND with the button's command id; while the mouse rests on a
     button the toolbar asks that window for the tooltip text with
     WM_NOTIFY (TTN_NEEDTEXTA, TOOLTIPTEXTA) and shows it in its tooltip
     window.
   - "Arbor ToolTip": a small popup that shows one line of text.
   - "Arbor StatusBar": a bar along the bottom edge of its parent with one
     text (CreateStatusWindowA).
   - "Arbor Progress": a bar filled from the left by its position.

   Records passed through messages are the C structures below with their
   natural (LP64) alignment, except the toolbar's button records, which
   are bytes of the size announced with TB_BUTTONSTRUCTSIZE (at least
   TBBUTTON_SIZE), read field by field at the offsets given. */
#ifndef STDCTRLS_H
#define STDCTRLS_H

#include <stddef.h>
#include <stdint.h>

#include "arborgdi.h"

#ifdef __cplusplus
extern "C" {
#endif

#if defined(__GNUC__)
#define STDCTRLS_API __attribute__((visibility("default")))
#else
#define STDCTRLS_API
#endif

#define TOOLBARCLASSNAMEA "Arbor Toolbar"
#define TOOLTIPCLASSNAMEA "Arbor ToolTip"
#define STATUSCLASSNAMEA "Arbor StatusBar"
#define PROGRESSCLASSNAMEA "Arbor Progress"

/* Styles shared by the bars: placed at the top of the parent (CCS_TOP) or
   the bottom (CCS_BOTTOM), without the divider line above. */
#define CCS_TOP 0x0001u
#define CCS_BOTTOM 0x0003u
#define CCS_NODIVIDER 0x0040u

/* ---- Toolbar ------------------------------------------------------------ */

/* A button record, TBBUTTON_SIZE bytes, little-endian:
     0  image index (signed 16-bit; -1 for separators)
     2  command id (16-bit; 0 for separators)
     4  state (8-bit, TBSTATE_*)
     5  style (8-bit, TBSTYLE_*)
     6  2 reserved bytes
     8  item data (32-bit)
     12 string index (16-bit) */
#define TBBUTTON_SIZE 14
#define TBBUTTON_IMAGE 0
#define TBBUTTON_COMMAND 2
#define TBBUTTON_STATE 4
#define TBBUTTON_STYLE 5
#define TBBUTTON_DATA 8
#define TBBUTTON_STRING 12

#define TBSTATE_CHECKED 0x01
#define TBSTATE_PRESSED 0x02
#define TBSTATE_ENABLED 0x04
#define TBSTATE_HIDDEN 0x08
#define TBSTYLE_BUTTON 0x00
#define TBSTYLE_SEP 0x01
#define TBSTYLE_CHECK 0x02

/* The images of TB_ADDBITMAP: bitmap resource id of the library instance,
   or, with instance NULL, the bitmap handle itself in id. */
typedef struct tagTBADDBITMAP {
  HINSTANCE hInst;
  uintptr_t nID;
} TBADDBITMAP;

/* Messages. Sizes come as (width, height) in lParam's low and high 16
   bits; button messages take the command id in wParam. */
#define TB_ENABLEBUTTON (WM_USER + 1) /* lParam low word: 1 enable, 0 disable */
#define TB_CHECKBUTTON (WM_USER + 2)  /* lParam low word: 1 pressed in, 0 out */
#define TB_PRESSBUTTON (WM_USER + 3)
#define TB_HIDEBUTTON (WM_USER + 4)
#define TB_ISBUTTONENABLED (WM_USER + 9)
#define TB_ISBUTTONCHECKED (WM_USER + 10)
#define TB_ISBUTTONPRESSED (WM_USER + 11)
#define TB_GETSTATE (WM_USER + 18)   /* the TBSTATE_* of the button, -1 when none */
#define TB_ADDBITMAP (WM_USER + 19)  /* wParam images, lParam TBADDBITMAP*: first index or -1 */
#define TB_ADDBUTTONS (WM_USER + 20) /* wParam count, lParam the records: TRUE */
#define TB_BUTTONCOUNT (WM_USER + 24)
#define TB_COMMANDTOINDEX (WM_USER + 25)
#define TB_GETITEMRECT (WM_USER + 29) /* wParam index, lParam RECT*: TRUE */
#define TB_BUTTONSTRUCTSIZE (WM_USER + 30)
#define TB_SETBUTTONSIZE (WM_USER + 31)
#define TB_SETBITMAPSIZE (WM_USER + 32)
#define TB_AUTOSIZE (WM_USER + 33)
#define TB_GETTOOLTIPS (WM_USER + 35)
#define TB_SETTOOLTIPS (WM_USER + 36) /* wParam the tooltip window */
/* A separator is this many pixels wide. */
#define TB_SEPARATOR_WIDTH 8

/* ---- Tooltips ----------------------------------------------------------- */

/* Show the tip also while the window it belongs to is inactive. */
#define TTS_ALWAYSTIP 0x01u
/* The text request a toolbar sends to its window: hdr.hwndFrom the
   tooltip window, hdr.idFrom the button's command id; the answer is the
   text at lpszText (initially szText) or in szText. */
#define TTN_NEEDTEXTA ((uint32_t)-520)
typedef struct tagTOOLTIPTEXTA {
  NMHDR hdr;
  char* lpszText;
  char szText[80];
  HINSTANCE hinst;
  uint32_t uFlags;
} TOOLTIPTEXTA;

/* ---- Status bar --------------------------------------------------------- */

/* wParam: the part (255 or 0x01FF for the simple part) and the drawing
   flags in the high byte; lParam the text. */
#define SB_SETTEXTA (WM_USER + 1)
#define SB_GETTEXTA (WM_USER + 2)
#define SB_SIMPLE (WM_USER + 9) /* wParam 1: one part over the whole bar */
#define SB_SIMPLEID 0x00FF
#define SBT_NOBORDERS 0x0100
/* A status bar child of parent with id, placed along its bottom edge. */
STDCTRLS_API HWND CreateStatusWindowA(int32_t style, const char* text, HWND parent, uint32_t id);
#define CREATESTATUSWINDOWA CreateStatusWindowA

/* ---- Progress bar ------------------------------------------------------- */

#define PBM_SETRANGE (WM_USER + 1) /* lParam low word the minimum, high the maximum */
#define PBM_SETPOS (WM_USER + 2)   /* wParam the position: the old one answered */
#define PBM_DELTAPOS (WM_USER + 3)
#define PBM_SETSTEP (WM_USER + 4)
#define PBM_STEPIT (WM_USER + 5)
#define PBM_GETPOS (WM_USER + 8)

/* ---- For tests ---------------------------------------------------------- */

/* The messages a toolbar was sent, from its creation on: up to count
   numbers into messages; answers how many it was sent. */
STDCTRLS_API int ArborToolbarMessages(HWND toolbar, uint32_t* messages, int count);
/* The window a toolbar reports to. */
STDCTRLS_API HWND ArborToolbarNotifyWindow(HWND toolbar);

#ifdef __cplusplus
}
#endif

#endif
