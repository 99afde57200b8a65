/* ABCTRL4S: the control library of the dialogs. Its window classes are
   registered when the library is loaded and removed when it is unloaded:

   - "Arbor VListBox": a list of names that it never holds as a whole. It
     walks them through a VIRTUALLISTITERATOR (first, last, next, previous
     and find) and reads only the rows it shows, from the name at its top.
     Its selection is a name and the id that came with it. It notifies its
     parent as a list box does: WM_COMMAND (id, LBN_SELCHANGE or
     LBN_DBLCLK).
   - "Arbor VComboBox": an edit line over such a list. The arrow keys step
     the text to the next or previous name; typing notifies CBN_EDITCHANGE,
     a double click CBN_DBLCLK, a step CBN_SELCHANGE.
   - "Arbor ObjectPreview": shows one object of a corpus, scaled to fit
     when asked. It keeps what it was asked to show (the corpus, the id,
     the palette) and counts how often it loaded an object.

   The two query dialogs of the library are answered by the script of the
   headless window system (answers of kind "QUERY_LINKDIALOGA" and
   "QUERY_DIALOGA"). */
#ifndef ABCTRL_H
#define ABCTRL_H

#include <stddef.h>
#include <stdint.h>

#include "arborgdi.h"
#include "crpmgr.h"

#ifdef __cplusplus
extern "C" {
#endif

#if defined(__GNUC__)
#define ABCTRL_API __attribute__((visibility("default")))
#else
#define ABCTRL_API
#endif

#define VLISTBOXCLASSNAMEA "Arbor VListBox"
#define VCOMBOBOXCLASSNAMEA "Arbor VComboBox"
#define OBJECTPREVIEWCLASSNAMEA "Arbor ObjectPreview"

/* ---- The iterator record ------------------------------------------------ */

/* Each step gets the record, the address of a name buffer of
   VLIST_NAME_SIZE bytes (as an integer) and the address of an id of
   VLIST_ID_SIZE bytes; 0 when it moved to a name and wrote it (and its id)
   there. find moves to the first name not below the buffer's text (without
   regard to case). The record belongs to the caller and must outlive every
   control bound to it. */
#define VLIST_NAME_SIZE 128
#define VLIST_ID_SIZE 16
typedef struct tagVIRTUALLISTITERATOR VIRTUALLISTITERATOR;
typedef uint16_t (*VIRTUALLISTSTEP)(VIRTUALLISTITERATOR* list, uintptr_t name, void* id);
struct tagVIRTUALLISTITERATOR {
  VIRTUALLISTSTEP find;
  VIRTUALLISTSTEP first;
  VIRTUALLISTSTEP last;
  VIRTUALLISTSTEP next;
  VIRTUALLISTSTEP previous;
  HCRPITERATOR iterator;
};

/* ---- Virtual list box --------------------------------------------------- */

/* Binds the list (NULL: none) and shows it from its first name. A name
   selected before is kept when the list still holds it. */
#define VLB_SETITERATOR (WM_USER + 1)     /* lParam the record */
#define VLB_SELECTSTRING (WM_USER + 2)    /* lParam the name (NULL: none): 0 or LB_ERR */
#define VLB_GETSELTEXT (WM_USER + 3)      /* wParam size, lParam buffer: length or LB_ERR */
#define VLB_GETSELID (WM_USER + 4)        /* lParam VLIST_ID_SIZE bytes: 0 or LB_ERR */
#define VLB_GETTOPTEXT (WM_USER + 5)      /* wParam size, lParam buffer: length or LB_ERR */
#define VLB_GETVISIBLECOUNT (WM_USER + 6) /* rows that fit */
/* VLB_SELECTSTRING selects the name equal to the text without regard to
   case and does not notify; the keys (up, down, home, end) and clicks
   select as a user does and notify. */

/* ---- Virtual combo box -------------------------------------------------- */

#define VCB_SETITERATOR (WM_USER + 1)  /* lParam the record: binding keeps the text */
#define VCB_LIMITTEXT (WM_USER + 7)    /* wParam the most characters of the text */
#define VCB_SELECTSTRING (WM_USER + 2) /* lParam the name: the text becomes the name found */
/* WM_SETTEXT, WM_GETTEXT and WM_GETTEXTLENGTH work on its text. */

/* ---- Object preview ----------------------------------------------------- */

#define OBP_SETPALETTE (WM_USER + 1)   /* wParam the palette */
#define OBP_SETFITWINDOW (WM_USER + 2) /* wParam 1: scaled to fit its window */
#define OBP_SETCORPUS (WM_USER + 3)    /* wParam the corpus, lParam the id: shows it */
#define OBP_SETOBJECTID (WM_USER + 4)  /* lParam the id, NULL: shows nothing */

/* The calls of the dialogs, each sending the message above to control. */
ABCTRL_API intptr_t VLISTBOX_SETITERATOR(HWND control, VIRTUALLISTITERATOR* list);
ABCTRL_API intptr_t VCOMBOBOX_SETITERATOR(HWND control, VIRTUALLISTITERATOR* list);
ABCTRL_API intptr_t VCOMBOBOX_LIMITTEXT(HWND control, uint16_t characters);
ABCTRL_API intptr_t VCOMBOBOX_SELECTSTRING(HWND control, const char* name);
ABCTRL_API intptr_t OBJECT_SETPALETTE(HWND control, HPALETTE palette);
ABCTRL_API intptr_t OBJECT_SETFITWINDOW(HWND control, uint16_t fit);
ABCTRL_API intptr_t OBJECT_SETCORPUS(HWND control, HCRPCORPUS corpus, const tagCRPID* id);
ABCTRL_API intptr_t OBJECT_SETOBJECTID(HWND control, const tagCRPID* id);

/* ---- Query dialogs ------------------------------------------------------ */

/* The query of a query link: its text (at most capacity bytes, length in
   *length), the corpus it runs in (identity all zero and path empty: the
   given corpus) and its flags. 0 accepted, 3 cancelled, another value a
   failure whose text ABCTRL_GETERRORA gives. The script's answer: value
   the result, text "<query>" or "<corpus path>|<query>". */
ABCTRL_API uint16_t QUERY_LINKDIALOGA(HWND owner, HCRPCORPUS corpus, uint32_t reserved,
                                      tagCRPID* corpusId, char* path, char* query, uint16_t* length,
                                      uint16_t capacity, uint8_t* flags);
/* A query over binder into text (capacity bytes); *result 0 accepted, 3
   cancelled. The script's answer: value the result, text the query. The
   answer of the call is *result. */
ABCTRL_API uint16_t QUERY_DIALOGA(HWND owner, HCRPBINDER binder, uint32_t reserved1,
                                  uint32_t reserved2, char* text, uint16_t capacity,
                                  uint32_t reserved3, uint32_t reserved4, uint16_t* result,
                                  uint32_t reserved5, uint32_t reserved6);
/* The text of the last failure of the calling thread. */
ABCTRL_API const char* ABCTRL_GETERRORA(void);

/* ---- For tests ---------------------------------------------------------- */

/* How many objects a preview loaded since its creation, and what it
   shows (FALSE: nothing; id may be NULL). */
ABCTRL_API int ArborPreviewLoads(HWND preview);
ABCTRL_API BOOL ArborPreviewShown(HWND preview, tagCRPID* id);
/* How many steps the list box or combo box has asked of its iterator. */
ABCTRL_API int ArborVirtualListSteps(HWND control);

#ifdef __cplusplus
}
#endif

#endif
