// The small prompts the link dialogs share: a new name and a pass phrase.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

#include "arborgdi.h"
#include "crpmgr.h"

namespace obj {

inline constexpr uint16_t kNamePromptTemplate = 10003;
inline constexpr uint16_t kPassPhraseTemplate = 10023;
inline constexpr uint16_t kUiNameRefused = 12591;
inline constexpr int kPromptEdit = 100;
inline constexpr int kPromptOldName = 101;
inline constexpr int kHelpButton = 9;

// A name the prompt accepts: not empty and not "(None)" in any case.
bool IsAcceptableName(const char* name);
// Asks for a new name in place of oldName (template 10003); 1 on OK with
// the name in buffer (size bytes). An empty name or "(None)" is refused
// with UI string 12591 and the prompt stays open.
int PromptForName(HWND owner, const char* title, const char* oldName, char* buffer, size_t size);
// Asks for a pass phrase in a masked edit (template 10023 of library); 1
// on OK with it in buffer, 0 when cancelled or failed. The edit's text is
// wiped before the prompt closes; the phrase is never logged.
int PromptForPassPhrase(HINSTANCE library, uint16_t templateId, HWND owner, char* buffer,
                        size_t size);
// Opens the corpus at path for a link into it: while it needs a pass
// phrase, the masked prompt asks for one (cancelling fails the opening); a
// path that is not found is tried again by its bare file name inside each
// folder of $ARBOR_CORPUS_FOLDERS only, never from the current directory.
// The open block with the phrase is wiped once the call is done. A failure
// is shown with the client library's text (caption UI string 12542) and
// its code answered; 0 with the corpus and the path that opened.
uint16_t OpenLinkedCorpus(HWND owner, HCRPSESSION session, const char* path, HCRPCORPUS* corpus,
                          std::string* opened);

// The program link dialog (template 10016): the command line in an edit,
// a browse that puts the chosen program's path in double quotes. 1 on OK
// with the command line in buffer (size bytes); 0 otherwise.
int RunProgramLinkDialog(HWND owner, char* buffer, uint16_t size);
// The filter of a file dialog from a UI string whose parts are separated
// by '|'; zero characters in its place, an empty text at the end.
std::string FileDialogFilter(uint16_t id);

// Rights of the session on the corpus, checked before any dialog changes
// it (beside the client library's own check): renaming needs
// CRP_RIGHT_RENAME, deleting CRP_RIGHT_DELETE, making objects either.
bool HasCorpusRight(HCRPCORPUS corpus, uint32_t rights);
inline constexpr uint32_t kRightsToCreate = CRP_RIGHT_RENAME | CRP_RIGHT_DELETE;

// The named popup dialog's creation of a popup object of class "Named
// Popup" called name, its "SZE" the default window size (225 by 150
// pixels in twips). 1 made (id set); 0 refused or failed, told in a box
// (UI string 12548 with the client library's text), nothing left behind.
int CreateNamedPopup(HWND owner, HCRPCORPUS corpus, const char* name, tagCRPID* id);

// The object link dialog's buttons for the session's rights, whether a
// name is selected and whether its handler can export.
struct ObjectButtons {
  bool ok = false, rename = false, remove = false, exportable = false;
};
ObjectButtons ObjectButtonState(uint32_t rights, bool selected, bool handlerCanExport);

// Overwrites size bytes so that the compiler keeps the stores.
void WipeSecret(void* data, size_t size);

}  // namespace obj
