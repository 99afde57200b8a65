// The named popup dialog as a dialog object on template 10018 of the UI
// library: the corpus's popups in a virtual combo box, a new name made
// into a popup object on OK.
#include <cstring>

#include "abctrl.h"
#include "objhand/abspm/dialogobject.h"
#include "objhand/abspm/dialogs.h"
#include "objhand/abspm/linkdialogs.h"
#include "objhand/abspm/listiterators.h"
#include "objhand/common/support.h"

namespace obj {

namespace {

constexpr char kPopupClass[] = "Named Popup";
constexpr uint16_t kUiOutOfMemory = 12512;
constexpr uint16_t kUiCorpusChanged = 12537;
constexpr uint16_t kUiRenameTitle = 12549;
constexpr uint16_t kUiRenameFailed = 12550;
constexpr uint16_t kUiDeleteQuestion = 12551;
constexpr uint16_t kUiPlainError = 0;  // "%s" with the client library's text

// Lets the user pick, create, rename or delete a named popup. The dialog ends with 0 for no
// choice, 1 for a popup created, 2 for an existing one chosen and -1 for a failure.
class PopupDialog : public DialogObject {
 public:
  PopupDialog(HWND owner, HCRPCORPUS corpus, tagCRPID* id)
      : DialogObject(UiLibrary(), kNamedPopupDialogTemplate, owner), m_corpus(corpus), m_id(id) {}

  intptr_t OnOpen() override {
    DialogObject::OnOpen();
    m_list = CreateObjectList(m_corpus, kPopupClass);
    if (m_list == nullptr) {
      // An empty client error text means the corpus reported nothing, so the failure is shown as
      // lack of memory.
      Show(CRP_GETERRORA()[0] != '\0' ? kUiPlainError : kUiOutOfMemory, MB_ICONWARNING);
      EndDialog(Window(), -1);
      return 1;
    }
    HWND combo = Combo();
    VCOMBOBOX_SETITERATOR(combo, m_list);
    VCOMBOBOX_LIMITTEXT(combo, kNameLimit);
    static const tagCRPID zero{};
    char name[CRP_NAME_SIZE] = {};
    // An all-zero id means no popup is set yet, so nothing is preselected; the same happens when
    // the id's name cannot be read.
    if (std::memcmp(m_id, &zero, sizeof zero) != 0 &&
        CRP_GETOBJECTNAMEA(m_corpus, m_id, name) == 0) {
      VCOMBOBOX_SELECTSTRING(combo, name);
    }
    SetFocus(combo);
    return 0;
  }

  // The combo box reads its rows through the iterator, so it is unbound before the iterator is
  // destroyed.
  void OnClose() override {
    VCOMBOBOX_SETITERATOR(Combo(), nullptr);
    DestroyVirtualList(m_list);
    m_list = nullptr;
  }

  // A double click on a name counts as OK.
  int OnCommand(int id, HWND, int code) override {
    if (id == kNameCombo && code == CBN_DBLCLK) {
      OnOk();
    } else if (id == kRenameButton) {
      Rename();
    } else if (id == kDeleteButton) {
      Delete();
    }
    return 1;
  }

  // Works on the combo box text, so a typed name and a picked one are treated alike. An existing
  // popup just hands over its id; an unknown name is created.
  int OnOk() override {
    char name[CRP_NAME_SIZE] = {};
    GetWindowTextA(Combo(), name, sizeof name);
    if (name[0] == '\0') {
      EndDialog(Window(), 0);
      return 1;
    }
    tagCRPID found{};
    if (CRP_GETOBJECTIDA(m_corpus, kPopupClass, name, &found) == 0) {
      *m_id = found;
      EndDialog(Window(), 2);
      return 1;
    }
    // Any answer other than 1 from the creation is turned into -1, so it cannot be mistaken for
    // the 2 of an existing popup.
    EndDialog(Window(), CreateNamedPopup(Window(), m_corpus, name, m_id) == 1 ? 1 : -1);
    return 1;
  }

  void OnCancel() override { EndDialog(Window(), 0); }

 private:
  static constexpr int kNameCombo = 175;
  static constexpr int kRenameButton = 159;
  static constexpr int kDeleteButton = 160;
  static constexpr uint16_t kNameLimit = 127;

  HWND Combo() const { return GetDlgItem(Window(), kNameCombo); }

  // Without an insert the client library's last error text is shown. The plain error bypasses the
  // string table and uses the dialog's own title.
  void Show(uint16_t id, uint32_t icon, const char* insert = nullptr) {
    const char* text = insert != nullptr ? insert : CRP_GETERRORA();
    if (id == kUiPlainError) {
      char title[256] = {};
      GetWindowTextA(Window(), title, sizeof title);
      MessageBoxA(Window(), text, title, MB_OK | icon);
      return;
    }
    FormatAndShowMessage(id, MB_OK | icon, {text});
  }

  // A new iterator bound, the name selected, the Cancel button renamed:
  // the corpus has changed and Cancel does not undo it.
  void Rebind(const char* select) {
    HWND combo = Combo();
    // Unbind, destroy, create, bind: in another order the combo box would briefly hold a destroyed
    // iterator.
    VCOMBOBOX_SETITERATOR(combo, nullptr);
    DestroyVirtualList(m_list);
    m_list = CreateObjectList(m_corpus, kPopupClass);
    VCOMBOBOX_SETITERATOR(combo, m_list);
    // Clears the old text first, so a deleted name does not stay behind and get created again by
    // OK.
    SetWindowTextA(combo, "");
    if (select != nullptr) VCOMBOBOX_SELECTSTRING(combo, select);
    char text[kUiStringSize];
    LoadResString(kUiCorpusChanged, text, sizeof text);
    SetDlgItemTextA(Window(), IDCANCEL, text);
  }

  void Rename() {
    char old[CRP_NAME_SIZE] = {};
    GetWindowTextA(Combo(), old, sizeof old);
    // An empty name or a missing right ends the action without a message; Delete does the same.
    if (old[0] == '\0' || !HasCorpusRight(m_corpus, CRP_RIGHT_RENAME)) return;
    char title[kUiStringSize];
    LoadResString(kUiRenameTitle, title, sizeof title);
    char fresh[CRP_NAME_SIZE] = {};
    if (PromptForName(Window(), title, old, fresh, sizeof fresh) != 1) return;
    // The list is rebuilt only after the corpus accepted the new name; on failure the dialog stays
    // as it was.
    if (CRP_RENAMEOBJECTA(m_corpus, kPopupClass, old, fresh) != 0) {
      Show(kUiRenameFailed, MB_ICONWARNING);
      return;
    }
    Rebind(fresh);
  }

  void Delete() {
    char name[CRP_NAME_SIZE] = {};
    GetWindowTextA(Combo(), name, sizeof name);
    if (name[0] == '\0' || !HasCorpusRight(m_corpus, CRP_RIGHT_DELETE)) return;
    // The formatted question is kept by the dialog object and shown by the ShowMessage call that
    // follows.
    FormatMessage(kUiDeleteQuestion, {name});
    if (ShowMessage(MB_YESNO | MB_ICONWARNING) != IDYES) return;
    if (CRP_DESTROYOBJECTA(m_corpus, kPopupClass, name) != 0) {
      Show(kUiPlainError, MB_ICONWARNING);
      return;
    }
    Rebind(nullptr);
  }

  HCRPCORPUS m_corpus;
  // Points to the caller's id: it supplies the initial selection and receives the result, so it
  // must outlive the dialog.
  tagCRPID* m_id;
  VirtualListIterator* m_list = nullptr;
};

}  // namespace

// The dialog object lives on this stack frame, which is enough because the run is modal.
int RunNamedPopupDialog(HWND owner, HCRPCORPUS corpus, tagCRPID* id) {
  PopupDialog dialog(owner, corpus, id);
  return static_cast<int>(dialog.RunModal());
}

}  // namespace obj
