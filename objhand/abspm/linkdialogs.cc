// The name and pass-phrase prompts of the link dialogs.
#include "objhand/abspm/linkdialogs.h"

#include <strings.h>
#include <sys/stat.h>

#include <cctype>
#include <cstring>
#include <vector>

#include "objhand/abspm/dialogobject.h"
#include "objhand/abspm/help.h"
#include "objhand/abspm/zonelinks.h"
#include "objhand/common/services.h"
#include "objhand/common/support.h"
#include "platform/corpusfolders.h"

namespace obj {

namespace {

// Runs the modal prompts for names, pass phrases and program links, and does the corpus work
// around them: opening a linked corpus and creating a named popup. Each prompt passes a record on
// the caller's stack to its dialog procedure, which keeps the pointer in DWLP_USER and writes the
// answer into the caller's buffer. OpenLinkedCorpus asks for a pass phrase through OpenAsking as
// needed, and falls back to the configured folders when the path leads nowhere. Pass phrases are
// wiped from the working buffers once they have been used.
constexpr char kCaption[] = "Arbor Spotmaps";
constexpr uint16_t kUiJumpLink = 12542;
constexpr uint16_t kCorpusNotFound = 5;
constexpr uint16_t kPassPhraseNeeded = 8;

// One path opened, asking for the pass phrase as often as it is needed.
uint16_t OpenAsking(HWND owner, HCRPSESSION session, const std::string& path,
                    tagCRPOPENOPTIONSA* block, HCRPCORPUS* corpus) {
  // Ends when the library gives any other code or the user cancels the prompt, in which case the
  // pass-phrase code is returned. An accepted phrase stays in the block on return, so the caller
  // has to wipe it.
  for (;;) {
    const uint16_t code = CRP_OPENCORPUSA(session, path.c_str(), block, corpus);
    if (code != kPassPhraseNeeded) return code;
    WipeSecret(block->passPhrase, sizeof block->passPhrase);
    if (PromptForPassPhrase(UiLibrary(), kPassPhraseTemplate, owner, block->passPhrase,
                            sizeof block->passPhrase) != 1) {
      return code;
    }
  }
}

// Lives on the stack of the function that opens the dialog, which is enough because that call
// returns only after the dialog has ended. The title and old name may be null; the buffer may not.
struct PromptRecord {
  const char* title;
  const char* oldName;
  char* buffer;
  size_t size;
  uint16_t helpId;
};

bool HasVisibleCharacter(const char* text) {
  for (; *text != '\0'; ++text) {
    // The cast is needed because isspace is undefined for negative values, which plain char can
    // give for accented letters.
    if (!std::isspace(static_cast<unsigned char>(*text))) return true;
  }
  return false;
}

// Reads the edit's text into record's buffer; the working copy is wiped.
void TakeEditText(HWND dialog, PromptRecord* record) {
  std::vector<char> text(record->size + 1, '\0');
  GetDlgItemTextA(dialog, kPromptEdit, text.data(), static_cast<int>(text.size()));
  // strncpy fills the rest of the buffer with zeros, so nothing of a longer earlier text stays
  // behind; the next line ends the string when the text fills the buffer.
  std::strncpy(record->buffer, text.data(), record->size);
  if (record->size > 0) record->buffer[record->size - 1] = '\0';
  WipeSecret(text.data(), text.size());
}

// Keeps the prompt's record with the dialog, centres the dialog over its
// owner and limits the edit to the record's buffer.
PromptRecord* OpenPrompt(HWND dialog, intptr_t lparam) {
  auto* record = reinterpret_cast<PromptRecord*>(lparam);
  // Until this is stored, DWLP_USER reads as null, which is why the procedures test the record
  // before using it.
  SetWindowLongPtrA(dialog, DWLP_USER, lparam);
  CenterWindow(dialog, GetWindow(dialog, GW_OWNER));
  SendDlgItemMessageA(dialog, kPromptEdit, EM_LIMITTEXT, record->size > 0 ? record->size - 1 : 0,
                      0);
  return record;
}

// Ends with 1 for an accepted name and 2 for cancel. The record pointer is fetched anew for each
// message, since the procedure keeps no state of its own.
intptr_t NamePromptProc(HWND dialog, uint32_t message, uintptr_t wparam, intptr_t lparam) {
  auto* record = reinterpret_cast<PromptRecord*>(GetWindowLongPtrA(dialog, DWLP_USER));
  switch (message) {
    case WM_INITDIALOG:
      record = OpenPrompt(dialog, lparam);
      SetWindowTextA(dialog, record->title != nullptr ? record->title : "");
      SetDlgItemTextA(dialog, kPromptOldName, record->oldName != nullptr ? record->oldName : "");
      // OpenPrompt must have run before this: setting the text raises EN_CHANGE, and that branch
      // needs the stored record to set the state of OK.
      SetDlgItemTextA(dialog, kPromptEdit, record->oldName != nullptr ? record->oldName : "");
      return 1;
    case WM_HELP:
      if (record != nullptr) ShowHelpTopic(dialog, record->helpId);
      return 1;
    case WM_COMMAND: {
      if (record == nullptr) return 0;
      const int id = LOWORD(wparam);
      if (id == kPromptEdit && HIWORD(wparam) == EN_CHANGE) {
        char text[256] = {};
        GetDlgItemTextA(dialog, kPromptEdit, text, sizeof text);
        EnableWindow(GetDlgItem(dialog, IDOK), HasVisibleCharacter(text));
      } else if (id == IDOK) {
        TakeEditText(dialog, record);
        // The name is already in the caller's buffer when it is checked. A refused one leaves the
        // dialog open, and the next OK overwrites it.
        if (!IsAcceptableName(record->buffer)) {
          char text[kUiStringSize];
          LoadResString(kUiNameRefused, text, sizeof text);
          // The text goes in as an argument to "%s", so a percent sign in it is not taken as a
          // format.
          ShowMessageBox(dialog, "%s", kCaption, MB_OK | MB_ICONWARNING, {text});
          return 1;
        }
        EndDialog(dialog, 1);
      } else if (id == IDCANCEL) {
        EndDialog(dialog, 2);
      } else if (id == kHelpButton) {
        ShowHelpTopic(dialog, record->helpId);
      }
      return 1;
    }
    default:
      return 0;
  }
}

// Unlike the name prompt it checks nothing: an empty phrase is accepted, and it is the corpus
// library that turns down a wrong one.
intptr_t PassPhraseProc(HWND dialog, uint32_t message, uintptr_t wparam, intptr_t lparam) {
  auto* record = reinterpret_cast<PromptRecord*>(GetWindowLongPtrA(dialog, DWLP_USER));
  switch (message) {
    case WM_INITDIALOG:
      record = OpenPrompt(dialog, lparam);
      return 1;
    case WM_HELP:
      if (record != nullptr) ShowHelpTopic(dialog, record->helpId);
      return 1;
    case WM_COMMAND: {
      if (record == nullptr) return 0;
      const int id = LOWORD(wparam);
      if (id == IDOK || id == IDCANCEL) {
        if (id == IDOK) TakeEditText(dialog, record);
        // The edit's own copy of the phrase goes before the window does.
        SetDlgItemTextA(dialog, kPromptEdit, "");
        EndDialog(dialog, id == IDOK ? 1 : 2);
      } else if (id == kHelpButton) {
        ShowHelpTopic(dialog, record->helpId);
      }
      return 1;
    }
    default:
      return 0;
  }
}

constexpr uint16_t kProgramTemplate = 10016;
constexpr uint16_t kUiProgramFilter = 12502;
constexpr int kBrowseButton = 159;
// The filter index of the last browse, for the life of the library.
uint32_t g_programFilterIndex = 1;

// The buffer carries the old command line in and the new one out, so it must hold a terminated
// string before the dialog opens.
struct ProgramRecord {
  char* buffer;
  uint16_t size;
};

intptr_t PROGRAMLINKDIALOGPROC(HWND dialog, uint32_t message, uintptr_t wparam, intptr_t lparam) {
  auto* record = reinterpret_cast<ProgramRecord*>(GetWindowLongPtrA(dialog, DWLP_USER));
  switch (message) {
    case WM_INITDIALOG:
      record = reinterpret_cast<ProgramRecord*>(lparam);
      SetWindowLongPtrA(dialog, DWLP_USER, lparam);
      CenterWindow(dialog, GetWindow(dialog, GW_OWNER));
      SendDlgItemMessageA(dialog, kPromptEdit, EM_LIMITTEXT, record->size - 1u, 0);
      SetDlgItemTextA(dialog, kPromptEdit, record->buffer);
      return 1;
    case WM_HELP:
      ShowHelpTopic(dialog, kProgramTemplate);
      return 1;
    case WM_COMMAND: {
      if (record == nullptr) return 0;
      const int id = LOWORD(wparam);
      // A high word of 0 is BN_CLICKED; other notifications from the button must not open the file
      // dialog.
      if (id == kBrowseButton && HIWORD(wparam) == 0) {
        const std::string filter = FileDialogFilter(kUiProgramFilter);
        char file[260] = {};
        OPENFILENAMEA open{};
        open.lStructSize = sizeof open;
        open.hwndOwner = dialog;
        open.lpstrFilter = filter.c_str();
        // Filter indexes count from 1. The choice is remembered only when a file is accepted, so a
        // cancelled browse leaves it as it was.
        open.nFilterIndex = g_programFilterIndex;
        open.lpstrFile = file;
        open.nMaxFile = sizeof file;
        open.Flags = OFN_HIDEREADONLY | OFN_FILEMUSTEXIST;
        // A path holding a quote could not be told from its arguments.
        if (GetOpenFileNameA(&open) && std::strchr(file, '"') == nullptr) {
          g_programFilterIndex = open.nFilterIndex;
          const std::string quoted = std::string("\"") + file + "\"";
          // The edit's length limit holds for typing but not for text set by the program, so the
          // length is checked here. A path of 10 characters becomes 12 with its quotes and needs a
          // buffer of at least 13; a longer one leaves the edit unchanged.
          if (quoted.size() < record->size) SetDlgItemTextA(dialog, kPromptEdit, quoted.c_str());
        }
      } else if (id == IDOK) {
        // Takes the text as typed, with no check that it names a program; the size bounds the
        // copy, terminator included.
        GetDlgItemTextA(dialog, kPromptEdit, record->buffer, record->size);
        EndDialog(dialog, 1);
      } else if (id == IDCANCEL) {
        EndDialog(dialog, 2);
      } else if (id == kHelpButton && HIWORD(wparam) == 0) {
        ShowHelpTopic(dialog, kProgramTemplate);
      }
      return 1;
    }
    default:
      return 0;
  }
}

}  // namespace

// Turns a UI string into the form the file dialogs want: parts ended by a zero, and one more zero
// after the last. Both "Programs|*.exe" and "Programs|*.exe|" end up with two closing zeros. The
// result has zeros inside, so it must stay a std::string and not be copied as a C string.
std::string FileDialogFilter(uint16_t id) {
  char text[kUiStringSize];
  LoadResString(id, text, sizeof text);
  std::string filter(text);
  for (char& c : filter) {
    if (c == '|') c = '\0';
  }
  if (filter.empty() || filter.back() != '\0') filter.push_back('\0');
  filter.push_back('\0');
  return filter;
}

// Only OK gives 1; cancel and a dialog that could not be made both give 0, and then the buffer
// keeps its old text.
int RunProgramLinkDialog(HWND owner, char* buffer, uint16_t size) {
  if (buffer == nullptr || size == 0) return 0;
  ProgramRecord record{buffer, size};
  return DialogBoxParamA(UiLibrary(), MAKEINTRESOURCEA(kProgramTemplate), owner,
                         PROGRAMLINKDIALOGPROC, reinterpret_cast<intptr_t>(&record)) == 1
             ? 1
             : 0;
}

void WipeSecret(void* data, size_t size) {
  // Through a volatile pointer the writes must take place; plain ones could be dropped as useless
  // just before the memory is released.
  volatile auto* bytes = static_cast<volatile unsigned char*>(data);
  for (size_t i = 0; i < size; ++i) bytes[i] = 0;
}

// Returns 0 with the corpus and the path that really opened, which may differ from the one asked
// for. On failure it shows the library's error, leaves the corpus null and the path empty, and
// returns the code.
uint16_t OpenLinkedCorpus(HWND owner, HCRPSESSION session, const char* path, HCRPCORPUS* corpus,
                          std::string* opened) {
  *corpus = nullptr;
  opened->clear();
  // One zeroed block serves all attempts, so a phrase typed for the first path is offered again to
  // a candidate from the folders.
  tagCRPOPENOPTIONSA block{};
  block.size = CRP_OPENBLOCK_SIZE;
  HCURSOR cursor = SetWaitCursor();
  std::string tried = path != nullptr ? path : "";
  uint16_t code = OpenAsking(owner, session, tried, &block, corpus);
  struct stat where {};
  // Code 5 always starts the search, and code 8 never does, because the corpus was found and only
  // its phrase is missing. Any other error starts it only when stat cannot reach the path, so a
  // damaged file that exists is reported and not replaced by a namesake.
  if (code == kCorpusNotFound ||
      (code != 0 && code != kPassPhraseNeeded && stat(tried.c_str(), &where) != 0)) {
    // The bare file name, looked for in the configured corpus folders only.
    char name[kUiStringSize] = {}, extension[kUiStringSize] = {};
    // One size is passed for both outputs, so name and extension must stay equally large.
    SplitTaggedPath(tried.c_str(), nullptr, nullptr, name, extension, sizeof name);
    const std::string bare = std::string(name) + extension;
    for (const std::string& folder : plat::ListedFolders("ARBOR_CORPUS_FOLDERS")) {
      if (folder.empty() || bare.empty()) continue;
      const std::string candidate = folder + "/" + bare;
      struct stat info {};
      // Folders without a regular file of that name are skipped, which keeps the earlier code and
      // path for the report.
      if (stat(candidate.c_str(), &info) != 0 || !S_ISREG(info.st_mode)) continue;
      code = OpenAsking(owner, session, candidate, &block, corpus);
      tried = candidate;
      // Success ends the search, and so does any error but "not found"; later folders are then not
      // tried.
      if (code != kCorpusNotFound) break;
    }
  }
  // No path leaves the function between the first attempt and this line, so the phrase is wiped on
  // success and failure alike, and before the message box can wait on the user.
  WipeSecret(&block, sizeof block);
  RestoreCursor(cursor);
  if (code != 0) {
    *corpus = nullptr;
    char caption[kUiStringSize];
    LoadResString(kUiJumpLink, caption, sizeof caption);
    ShowMessageBox(owner, "%s", caption, MB_OK | MB_ICONWARNING, {CRP_GETERRORA()});
    return code;
  }
  *opened = tried;
  return 0;
}

// Any one of the rights asked for is enough: asking for 6 succeeds on a corpus that grants only 2.
// A null corpus grants none.
bool HasCorpusRight(HCRPCORPUS corpus, uint32_t rights) {
  return corpus != nullptr && (CRP_GETSECURITY(corpus) & rights) != 0;
}

// Returns 1 and sets the id only when both the object and its size are stored; otherwise the id is
// left alone. An unacceptable name is refused without a message, the other failures with one.
int CreateNamedPopup(HWND owner, HCRPCORPUS corpus, const char* name, tagCRPID* id) {
  constexpr uint16_t kUiPopupNotStored = 12548;
  char format[kUiStringSize];
  LoadResString(kUiPopupNotStored, format, sizeof format);
  if (!IsAcceptableName(name)) return 0;
  if (!HasCorpusRight(corpus, kRightsToCreate)) {
    // No library call has failed here, so the reason in the message is left empty.
    ShowMessageBox(owner, format, kCaption, MB_OK | MB_ICONWARNING, {""});
    return 0;
  }
  HCRPOBJECT object = nullptr;
  tagCRPID made{};
  if (CRP_CREATEOBJECTA(corpus, kLinkNamedPopup, name, CRP_OBJECT_APPEND, nullptr, &made,
                        &object) != 0) {
    ShowMessageBox(owner, format, kCaption, MB_OK | MB_ICONWARNING, {CRP_GETERRORA()});
    return 0;
  }
  uint16_t width = 0, height = 0;
  EndNoteDefaultSize(&width, &height);
  // Low byte first, put together by hand so that the stored order does not depend on the machine:
  // a width of 300 (0x012C) is stored as 2C 01.
  const unsigned char size[4] = {
      static_cast<unsigned char>(width & 0xFF), static_cast<unsigned char>(width >> 8),
      static_cast<unsigned char>(height & 0xFF), static_cast<unsigned char>(height >> 8)};
  // A popup without its size must not remain, so a failed write undoes the creation. The error
  // text is fetched before the clean-up calls, and the object is closed before it is destroyed by
  // name.
  if (CRP_WRITEPROPERTYA(corpus, &made, CRP_OWNER_OBJECT, "SZE", size, 0, sizeof size) != 0) {
    ShowMessageBox(owner, format, kCaption, MB_OK | MB_ICONWARNING, {CRP_GETERRORA()});
    CRP_CLOSEOBJECT(object);
    CRP_DESTROYOBJECTA(corpus, kLinkNamedPopup, name);
    return 0;
  }
  CRP_CLOSEOBJECT(object);
  *id = made;
  return 1;
}

// With nothing selected all the buttons are off. Export also depends on the handler, so the right
// alone does not enable it.
ObjectButtons ObjectButtonState(uint32_t rights, bool selected, bool handlerCanExport) {
  ObjectButtons buttons;
  const bool change = (rights & (CRP_RIGHT_RENAME | CRP_RIGHT_DELETE)) != 0;
  buttons.ok = buttons.rename = buttons.remove = selected && change;
  buttons.exportable = selected && (rights & CRP_RIGHT_EXPORT) != 0 && handlerCanExport;
  return buttons;
}

bool IsAcceptableName(const char* name) {
  // A name of blanks only is as empty as no name (OK is disabled for it).
  return name != nullptr && HasVisibleCharacter(name) && strcasecmp(name, "(None)") != 0;
}

// The buffer counts only when this returns 1: after a refused name and then a cancel it still
// holds the refused text.
int PromptForName(HWND owner, const char* title, const char* oldName, char* buffer, size_t size) {
  if (buffer == nullptr || size == 0) return 0;
  PromptRecord record{title, oldName, buffer, size, kNamePromptTemplate};
  const intptr_t answer = DialogBoxParamA(UiLibrary(), MAKEINTRESOURCEA(kNamePromptTemplate), owner,
                                          NamePromptProc, reinterpret_cast<intptr_t>(&record));
  return answer == 1 ? 1 : 0;
}

// The template may come from another library, but it must use the same control ids, since
// PassPhraseProc reads kPromptEdit. Its id also selects the help topic.
int PromptForPassPhrase(HINSTANCE library, uint16_t templateId, HWND owner, char* buffer,
                        size_t size) {
  if (buffer == nullptr || size == 0) return 0;
  PromptRecord record{nullptr, nullptr, buffer, size, templateId};
  const intptr_t answer = DialogBoxParamA(library, MAKEINTRESOURCEA(templateId), owner,
                                          PassPhraseProc, reinterpret_cast<intptr_t>(&record));
  // Also clears a phrase the caller had there before, for cancel and for a dialog that could not
  // be made. After OK, wiping the buffer is up to the caller.
  if (answer != 1) WipeSecret(buffer, size);
  return answer == 1 ? 1 : 0;
}

}  // namespace obj
