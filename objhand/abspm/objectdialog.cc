// The object link dialog as a dialog object on template 10014 of the UI
// library.
#include "objhand/abspm/objectdialog.h"

#include <algorithm>
#include <cstring>

#include "abctrl.h"
#include "objhand/abspm/dialogobject.h"
#include "objhand/abspm/dialogs.h"
#include "objhand/abspm/linkdialogs.h"
#include "objhand/abspm/listiterators.h"
#include "objhand/abspm/pictureio.h"
#include "objhand/common/support.h"

namespace obj {

namespace {

// Lets the user pick one object of a corpus by name and hands its id back through the caller's
// pointer. OnOpen gives the list control a record of iterator steps, with which the control walks
// the names itself. A change of selection passes through OnCommand, which sets the buttons and,
// while the preview is on, clears the picture and restarts a timer; OnTimer then loads the new
// one. Rename and Delete change the corpus, after which Refresh builds a new iterator.
// RunObjectLinkDialog carries the preview setting and the window size from one opening to the next
// in file-level variables.
constexpr char kObjectClass[] = "Arbor Objects";
constexpr uintptr_t kPreviewTimer = 1;
constexpr uint16_t kUiRenameTitle = 12570;
constexpr uint16_t kUiRenameFailed = 12571;
constexpr uint16_t kUiDeleteQuestion = 12572;
constexpr uint16_t kUiDeleteCaption = 12573;
constexpr uint16_t kUiDeleteFailed = 12574;
constexpr uint16_t kUiNotFound = 12576;

// Kept for the life of the library.
bool g_preview = true;
// Outer window size in pixels; zero until a dialog has ended without OK, and no initial size is
// set while either is zero.
int g_width = 0, g_height = 0;

bool IsZero(const tagCRPID& id) {
  static const tagCRPID zero{};
  return std::memcmp(&id, &zero, sizeof id) == 0;
}

// Corpus, target and palette belong to the caller and must outlive the dialog. The list record is
// the dialog's own, from OnOpen to OnClose.
class ObjectDialog : public DialogObject {
 public:
  ObjectDialog(HWND owner, HCRPCORPUS corpus, tagCRPID* target, HPALETTE palette)
      : DialogObject(UiLibrary(), kObjectDialogTemplate, owner),
        m_corpus(corpus),
        m_target(target),
        m_palette(palette),
        m_preview(g_preview) {}

  // Direction 0 fills the controls from the target; another direction reads the selection back,
  // where 0 refuses to close.
  int Exchange(int direction) override {
    if (direction == 0) {
      char name[CRP_NAME_SIZE] = {};
      // A zero id means no target yet. When the id no longer leads to a name, the selection is
      // likewise left alone.
      if (!IsZero(*m_target) && CRP_GETOBJECTNAMEA(m_corpus, m_target, name) == 0)
        SendDlgItemMessageA(Window(), kObjectList, VLB_SELECTSTRING, 0,
                            reinterpret_cast<intptr_t>(name));
      CheckDlgButton(Window(), kObjectPreviewCheck, m_preview ? BST_CHECKED : BST_UNCHECKED);
      return 1;
    }
    char name[CRP_NAME_SIZE] = {};
    if (!Selected(name)) return 0;  // nothing chosen: the dialog stays open
    // Looked up into a local, so that a failed lookup leaves the caller's id as it was.
    tagCRPID id{};
    if (CRP_GETOBJECTIDA(m_corpus, kObjectClass, name, &id) != 0) {
      FormatAndShowMessage(kUiNotFound, MB_OK | MB_ICONWARNING, {CRP_GETERRORA()});
      return 0;
    }
    *m_target = id;
    return 1;
  }

  LayoutRule* LayoutTable() override { return m_layout; }

  intptr_t OnOpen() override {
    const intptr_t result = DialogObject::OnOpen();
    m_list = CreateObjectList(m_corpus, kObjectClass);
    // If the creation failed this passes null, the same value with which OnClose detaches the
    // list.
    VLISTBOX_SETITERATOR(Control(kObjectList), m_list);
    OBJECT_SETPALETTE(Control(kObjectPreview), m_palette);
    if (m_preview) SetTimer(Window(), kPreviewTimer, kPreviewDelayMs, nullptr);
    ShowWindow(Control(kObjectHidden), SW_HIDE);
    UpdateButtons();
    return result;
  }

  void OnClose() override {
    DialogObject::OnClose();
    KillTimer(Window(), kPreviewTimer);
    // The control must let go of the record before it is freed, or it would keep a pointer to
    // freed memory.
    VLISTBOX_SETITERATOR(Control(kObjectList), nullptr);
    DestroyVirtualList(m_list);
    m_list = nullptr;
  }

  int OnCommand(int id, HWND, int code) override {
    switch (id) {
      case kObjectList:
        if (code == LBN_DBLCLK) {
          char name[CRP_NAME_SIZE];
          if (Selected(name)) OnOk();
        } else if (code == LBN_SELCHANGE) {
          UpdateButtons();
          if (m_preview) {
            // Setting a timer whose id is already running replaces it, so the delay counts from
            // the latest change. With changes at 0, 300 and 600 ms, the one load comes at about
            // 1300 ms.
            SetTimer(Window(), kPreviewTimer, kPreviewDelayMs, nullptr);
            // Cleared at once, so that the former object's picture does not stand beside the new
            // name during the delay.
            OBJECT_SETOBJECTID(Control(kObjectPreview), nullptr);
          }
        }
        return 1;
      case kObjectPreviewCheck:
        m_preview = IsDlgButtonChecked(Window(), kObjectPreviewCheck) == BST_CHECKED;
        // Started for an unticked box too: OnTimer then finds the preview off and clears the
        // picture.
        SetTimer(Window(), kPreviewTimer, kPreviewDelayMs, nullptr);
        return 1;
      case kObjectRename:
        Rename();
        return 1;
      case kObjectDelete:
        Delete();
        return 1;
      default:
        return 0;
    }
  }

  void OnSize(int type, int width, int height) override {
    DialogObject::OnSize(type, width, height);
    // The picture is fitted to its window, so a new size changes all of it, not just the uncovered
    // strip.
    InvalidateRect(Control(kObjectPreview), nullptr, 0);
  }

  void OnTimer(uintptr_t id) override {
    if (id != kPreviewTimer) return;
    // Window timers repeat until killed; without this the object would be loaded again every 700
    // ms.
    KillTimer(Window(), kPreviewTimer);
    HWND preview = Control(kObjectPreview);
    char name[CRP_NAME_SIZE];
    tagCRPID object{};
    if (!m_preview) {
      OBJECT_SETOBJECTID(preview, nullptr);
    } else if (Selected(name) && CRP_GETOBJECTIDA(m_corpus, kObjectClass, name, &object) == 0) {
      OBJECT_SETFITWINDOW(preview, 1);
      OBJECT_SETCORPUS(preview, m_corpus, &object);
    }
  }

  bool PreviewOn() const { return m_preview; }

 private:
  HWND Control(int id) const { return GetDlgItem(Window(), id); }

  // Tells the control that the buffer holds CRP_NAME_SIZE bytes, so each caller must supply that
  // many. An empty text and a negative answer both count as nothing selected.
  bool Selected(char* name) const {
    return SendDlgItemMessageA(Window(), kObjectList, VLB_GETSELTEXT, CRP_NAME_SIZE,
                               reinterpret_cast<intptr_t>(name)) > 0;
  }

  void UpdateButtons() {
    const uint32_t rights = CRP_GETSECURITY(m_corpus);
    char name[CRP_NAME_SIZE] = {};
    const bool selected = Selected(name);
    bool canExport = false;
    tagCRPID id{};
    char handler[128] = {};
    uint32_t length = 0;
    // Export depends on the object's handler, named by its "HND" property. If a step fails,
    // canExport stays false. One byte less than the buffer is asked for, to leave room for the
    // terminator.
    if (selected && CRP_GETOBJECTIDA(m_corpus, kObjectClass, name, &id) == 0 &&
        CRP_READPROPERTYA(m_corpus, &id, 1, "HND", handler, 0, sizeof handler - 1, &length) == 0) {
      // The property's length is not relied on as an index: a reported 200 would still end the
      // text at 127.
      handler[std::min<size_t>(length, sizeof handler - 1)] = '\0';
      canExport = HandlerCanExport(handler);
    }
    const ObjectButtons buttons = ObjectButtonState(rights, selected, canExport);
    HWND focus = GetFocus();
    EnableWindow(Control(IDOK), buttons.ok);
    EnableWindow(Control(kObjectRename), buttons.rename);
    EnableWindow(Control(kObjectDelete), buttons.remove);
    EnableWindow(Control(kObjectExport), buttons.exportable);
    // A disabled window gets no keyboard input, so the focus moves to the import button, which is
    // not among those switched here. This happens, for example, when Delete was pressed and leaves
    // nothing selected.
    if (focus != nullptr && !IsWindowEnabled(focus)) SetFocus(Control(kObjectImport));
  }

  // A new iterator over the objects, the name selected (or none) and the
  // selection change told to the dialog.
  void Refresh(const char* select) {
    // Same order as in OnClose: detach, then destroy.
    VLISTBOX_SETITERATOR(Control(kObjectList), nullptr);
    DestroyVirtualList(m_list);
    m_list = CreateObjectList(m_corpus, kObjectClass);
    VLISTBOX_SETITERATOR(Control(kObjectList), m_list);
    SendDlgItemMessageA(Window(), kObjectList, VLB_SELECTSTRING, 0,
                        reinterpret_cast<intptr_t>(select));
    // Sent by hand so that a selection made by code takes the same path as the user's: OnCommand
    // updates the buttons and restarts the preview.
    SendMessageA(Window(), WM_COMMAND, MAKEWPARAM(kObjectList, LBN_SELCHANGE),
                 reinterpret_cast<intptr_t>(Control(kObjectList)));
  }

  // Rename and delete change the corpus: the rights are checked here too,
  // not only by the buttons' states.
  bool MayChange() const { return ObjectButtonState(CRP_GETSECURITY(m_corpus), true, false).ok; }

  void Rename() {
    char old[CRP_NAME_SIZE] = {};
    // An early return leaves corpus and list untouched, as do a cancelled prompt and a failed
    // rename below.
    if (!MayChange() || !Selected(old)) return;
    char title[kUiStringSize];
    LoadResString(kUiRenameTitle, title, sizeof title);
    char fresh[CRP_NAME_SIZE] = {};
    if (PromptForName(Window(), title, old, fresh, sizeof fresh) != 1) return;
    if (CRP_RENAMEOBJECTA(m_corpus, kObjectClass, old, fresh) != 0) {
      FormatAndShowMessage(kUiRenameFailed, MB_OK | MB_ICONSTOP, {CRP_GETERRORA()});
      return;
    }
    // The list is in name order, so the renamed object may move to another row; selecting by the
    // new name finds it there.
    Refresh(fresh);
  }

  void Delete() {
    char name[CRP_NAME_SIZE] = {};
    if (!MayChange() || !Selected(name)) return;
    char caption[kUiStringSize];
    LoadResString(kUiDeleteCaption, caption, sizeof caption);
    // The question is left where Message() returns it, so no other message may be formatted before
    // the box is shown.
    FormatMessage(kUiDeleteQuestion, {name});
    if (MessageBoxA(Window(), Message(), caption, MB_YESNO | MB_ICONQUESTION) != IDYES) return;
    if (CRP_DESTROYOBJECTA(m_corpus, kObjectClass, name) != 0) {
      FormatAndShowMessage(kUiDeleteFailed, MB_OK | MB_ICONSTOP, {CRP_GETERRORA()});
      return;
    }
    // Null selects no neighbour, so a second Delete cannot hit an object the user did not choose.
    Refresh(nullptr);
    UpdateButtons();
  }

  HCRPCORPUS m_corpus;
  tagCRPID* m_target;
  HPALETTE m_palette;
  bool m_preview;
  VirtualListIterator* m_list = nullptr;
  // The table is handed out as a bare pointer without a count, so the empty rule at the end marks
  // where it stops. A rule added before it needs a larger array size as well.
  LayoutRule m_layout[14] = {
      StretchRule(kEdgeRight, kObjectList, kEdgeWidth, kLayoutClient, 0, 40),
      StretchRule(kEdgeBottom, kObjectList, kEdgeBottom, kLayoutClient, -24),
      StretchRule(kEdgeLeft, kObjectPreview, kEdgeRight, kObjectList, 6),
      StretchRule(kEdgeRight, kObjectPreview, kEdgeLeft, IDOK, -6),
      StretchRule(kEdgeBottom, kObjectPreview, kEdgeBottom, kObjectList, 0),
      MoveRule(kEdgeRight, IDOK, kEdgeRight, kLayoutClient, -7),
      MoveRule(kEdgeRight, IDCANCEL, kEdgeRight, kLayoutClient, -7),
      MoveRule(kEdgeRight, kObjectImport, kEdgeRight, kLayoutClient, -7),
      MoveRule(kEdgeRight, kObjectExport, kEdgeRight, kLayoutClient, -7),
      MoveRule(kEdgeRight, kObjectRename, kEdgeRight, kLayoutClient, -7),
      MoveRule(kEdgeRight, kObjectDelete, kEdgeRight, kLayoutClient, -7),
      MoveRule(kEdgeBottom, kObjectPreviewCheck, kEdgeBottom, kLayoutClient, -14),
      MoveRule(kEdgeBottom, kObjectHidden, kEdgeBottom, kLayoutClient, -14),
      LayoutRule{},
  };
};

}  // namespace

int RunObjectLinkDialog(HWND owner, HCRPCORPUS corpus, tagCRPID* target, HPALETTE palette) {
  ObjectDialog dialog(owner, corpus, target, palette);
  if (g_width != 0 && g_height != 0) dialog.SetInitialSize(g_width, g_height);
  const intptr_t result = dialog.RunModal();
  if (result == 1) {
    g_preview = dialog.PreviewOn();
    return 1;
  }
  // Width in the low 16 bits, height in the high ones: 0x01900258 is 600 by 400. Zero means that
  // there is no size to keep.
  const uint32_t size = dialog.Size();
  if (size != 0) {
    // The client size of the last WM_SIZE, back to a window size.
    RECT frame{0, 0, static_cast<int>(size & 0xFFFF), static_cast<int>(size >> 16)};
    // These styles must match the dialog's real frame; otherwise the window would grow or shrink a
    // little with each reopening.
    AdjustWindowRectEx(&frame, WS_POPUP | WS_CAPTION | WS_THICKFRAME, 0, 0);
    g_width = frame.right - frame.left;
    g_height = frame.bottom - frame.top;
  }
  return 0;
}

}  // namespace obj
