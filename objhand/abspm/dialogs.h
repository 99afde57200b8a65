// The dialogs the spotmap editor opens, one function each, so that the
// editor needs nothing of how a dialog is laid out or run. Every dialog is
// modal over owner and takes its template from the UI resource library.
//
// The jump and version dialogs in dialogs.cc are plain forms that take the
// user's answer through the window system's script; the program, object,
// data and named popup dialogs are dialogs of their own (linkdialogs,
// objectdialog, datadialog, popupdialog), and the query link dialog is the
// control library's.
#pragma once

#include <cstdint>

#include "arborgdi.h"
#include "crpmgr.h"
#include "objhand/abspm/zonelinks.h"

namespace obj {

// Templates of the UI resource library.
inline constexpr uint16_t kJumpDialogTemplate = 10004;
inline constexpr uint16_t kDataDialogTemplate = 10005;
inline constexpr uint16_t kObjectDialogTemplate = 10014;
inline constexpr uint16_t kProgramDialogTemplate = 10016;
inline constexpr uint16_t kNamedPopupDialogTemplate = 10018;
inline constexpr uint16_t kQueryLinkDialogTemplate = 10030;
inline constexpr uint16_t kVersionDialogTemplate = 20002;
// The edit line of the plain forms.
inline constexpr int kDialogValueEdit = 100;

// The buffers the link dialogs fill are those of zonelinks.h.

// The jump destination: a destination of corpus (its id, the corpus
// identity left zero) or of another corpus (its identity, path and the
// destination's name). 1 when chosen; 0 cancelled; -1 when the dialog
// failed (a destination that is not found is told in a box, UI string
// 12541, and nothing is changed).
int RunJumpDialog(HWND owner, HCRPCORPUS corpus, tagCRPID* destination, tagCRPID* corpusId,
                  char* path, char* name);
// The query of a query link, its corpus (identity and path: zero and empty
// for corpus) and flags. 0 accepted; 3 cancelled; another value failed,
// with the text in the handler's error buffer.
int RunQueryLinkDialog(HWND owner, HCRPCORPUS corpus, tagCRPID* corpusId, char* path, char* query,
                       uint16_t* length, uint16_t capacity, uint8_t* flags);
// A popup object of corpus (class "Named Popup") as the target, chosen by
// name: 2 an existing popup; 1 a new name, made into a popup; 0
// cancelled or no name; -1 when making it failed (told in a box).
int RunNamedPopupDialog(HWND owner, HCRPCORPUS corpus, tagCRPID* target);
// The command line of a program link, in command (size bytes), from the
// program link dialog (its browse puts a program's path in quotes). 1 on
// OK.
int RunProgramDialog(HWND owner, char* command, uint16_t size);
// A data object of corpus (class "Data") as the target. 1 when chosen.
int RunDataDialog(HWND owner, HCRPCORPUS corpus, tagCRPID* target);
// An object of corpus (class "Arbor Objects") as the target, shown with
// palette. 1 when chosen.
int RunObjectDialog(HWND owner, HCRPCORPUS corpus, tagCRPID* target, HPALETTE palette);
// The handler's name and version.
void ShowVersionDialog(HWND owner);

}  // namespace obj
