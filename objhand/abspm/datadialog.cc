// The data link dialog as a dialog object on template 10005 of the UI
// library: the corpus's data objects in a virtual list, the file type of
// the selected one, and add, rename, delete and view.
#include <strings.h>

#include <algorithm>
#include <cctype>
#include <cstring>
#include <string>
#include <vector>

#include "abctrl.h"
#include "objhand/abspm/datalinks.h"
#include "objhand/abspm/dialogobject.h"
#include "objhand/abspm/dialogs.h"
#include "objhand/abspm/linkdialogs.h"
#include "objhand/abspm/listiterators.h"
#include "objhand/common/support.h"
#include "platform/registry.h"

namespace obj {

namespace {

constexpr char kDataClass[] = "Data";
constexpr int kDataList = 186;
constexpr int kAddButton = 159, kRenameButton = 160, kDeleteButton = 161, kViewButton = 162;
constexpr int kExtensionsText = 100, kTypeText = 101, kProgramText = 102;
constexpr uint16_t kUiCorpusChanged = 12537;
constexpr uint16_t kUiDataCaption = 12529;
constexpr uint16_t kUiRenameTitle = 12530;
constexpr uint16_t kUiRenameFailed = 12531;
constexpr uint16_t kUiDeleteQuestion = 12532;
constexpr uint16_t kUiDeleteFailed = 12533;
// Exclusive bound used when a further extension is joined to a type: the joined text stays at 126
// characters or fewer.
constexpr size_t kMaxExtensions = 127;
constexpr size_t kMaxFilter = 8192;

// The cast to unsigned char matters: toupper is undefined for a negative char, which bytes above
// 127 become where char is signed.
std::string Upper(std::string text) {
  for (char& c : text) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  return text;
}

// A failed query and an empty value both come back as an empty string, so callers test for empty
// alone.
std::string DefaultValue(plat::RegKey key, const char* subkey) {
  char value[512] = {};
  int32_t size = sizeof value;
  if (plat::RegQueryValue(key, subkey, value, &size) != plat::kRegSuccess) return {};
  return value;
}

}  // namespace

// Works in two steps: a key such as ".txt" names a type, and that type's own key gives the
// description and the open command. Extensions that name the same type, whatever its case, share
// one entry. The result is empty when the root cannot be opened.
std::vector<FileType> ReadFileTypes() {
  std::vector<FileType> types;
  plat::RegKey root = nullptr;
  if (plat::RegOpenKey(nullptr, &root) != plat::kRegSuccess) return types;
  char name[256];
  for (uint32_t i = 0; plat::RegEnumKey(root, i, name, sizeof name) != plat::kRegNoMoreItems; ++i) {
    if (name[0] != '.') continue;
    const std::string type = DefaultValue(root, name);
    if (type.empty()) continue;
    auto same = std::find_if(types.begin(), types.end(), [&](const FileType& t) {
      return strcasecmp(t.type.c_str(), type.c_str()) == 0;
    });
    if (same != types.end()) {
      // An extension that no longer fits is dropped, while the type keeps those it already has.
      if (same->extensions.size() + std::strlen(name) < kMaxExtensions)
        same->extensions = Upper(same->extensions + name);
      continue;
    }
    FileType entry;
    entry.type = type;
    entry.description = DefaultValue(root, type.c_str());
    const std::string command = DefaultValue(root, (type + "\\shell\\open\\command").c_str());
    // A type lacking a description or an open command is never stored, so its next extension finds
    // no entry and looks it up again.
    if (entry.description.empty() || command.empty()) continue;
    entry.extensions = Upper(name);
    // The program: the command's first item, quoted or up to a blank.
    std::string first = command;
    // For example, "C:\Apps\Edit.exe" "%1" has its second quote at index 17, so 16 characters are
    // taken from index 1, giving C:\Apps\Edit.exe. The steps below cut that to Edit.exe, then
    // Edit, then EDIT. Without a closing quote the rest of the command is taken.
    if (!first.empty() && first[0] == '"') {
      const size_t close = first.find('"', 1);
      first = first.substr(1, close == std::string::npos ? std::string::npos : close - 1);
    } else {
      first = first.substr(0, first.find(' '));
    }
    const size_t slash = first.find_last_of("/\\");
    std::string base = slash == std::string::npos ? first : first.substr(slash + 1);
    base = base.substr(0, base.rfind('.'));
    entry.program = IsExecutableDataType("", type.c_str()) ? "[EXECUTABLE]" : Upper(base);
    // Sorted by type name, equal names in their order of arrival.
    auto at = std::upper_bound(types.begin(), types.end(), entry,
                               [](const FileType& a, const FileType& b) {
                                 return strcasecmp(a.type.c_str(), b.type.c_str()) < 0;
                               });
    types.insert(at, entry);
  }
  plat::RegCloseKey(root);
  return types;
}

// Builds the filter for the open-file dialog as pairs of description and patterns, each ended by a
// zero byte. The terminator that c_str() adds supplies the extra zero that ends the list, so the
// string must be passed on whole.
std::string DataFileFilter(const std::vector<FileType>& types) {
  std::string filter;
  for (const FileType& t : types) {
    std::string patterns;
    // Splits at the dots: ".TXT.LOG" gives ".TXT" from 0 to 4, then ".LOG" up to the end, and so
    // "*.TXT;*.LOG". Patterns that would bring the text to 128 characters are left out.
    for (size_t at = 0; at < t.extensions.size();) {
      const size_t next = t.extensions.find('.', at + 1);
      const std::string ext = t.extensions.substr(at, next - at);
      const std::string more = (patterns.empty() ? "" : ";") + std::string("*") + ext;
      if (patterns.size() + more.size() >= 128) break;
      patterns += more;
      at = next == std::string::npos ? t.extensions.size() : next;
    }
    const std::string entry = t.description + '\0' + patterns + '\0';
    // Stops instead of skipping, so the n-th filter entry is the n-th type; Add relies on this to
    // turn the chosen filter back into a type.
    if (filter.size() + entry.size() + 1 >= kMaxFilter) break;
    filter += entry;
  }
  return filter;
}

namespace {

// Keeps the iterator, the list box and the fields below it in step: OnOpen binds them, every
// successful change goes through Rebind, and OnClose takes them apart. The selected name is read
// from the list box each time and not cached.
class DataDialog : public DialogObject {
 public:
  DataDialog(HWND owner, HCRPCORPUS corpus, tagCRPID* target)
      : DialogObject(UiLibrary(), kDataDialogTemplate, owner), m_corpus(corpus), m_target(target) {}

  intptr_t OnOpen() override {
    DialogObject::OnOpen();
    m_types = ReadFileTypes();
    m_list = CreateObjectList(m_corpus, kDataClass);
    if (m_list == nullptr) {
      EndDialog(Window(), -1);
      return 1;
    }
    VLISTBOX_SETITERATOR(List(), m_list);
    static const tagCRPID zero{};
    char name[CRP_NAME_SIZE] = {};
    // An all-zero target means no object is preselected; a target whose name cannot be read is
    // treated the same way.
    if (std::memcmp(m_target, &zero, sizeof zero) != 0 &&
        CRP_GETOBJECTNAMEA(m_corpus, m_target, name) == 0)
      SendMessageA(List(), VLB_SELECTSTRING, 0, reinterpret_cast<intptr_t>(name));
    // Called even when nothing was selected, so that the texts and buttons start out matching the
    // list.
    SelectionChanged();
    return 1;
  }

  void OnClose() override {
    // The list box must let go of the iterator before it is destroyed, or it would be left
    // pointing at freed memory.
    VLISTBOX_SETITERATOR(List(), nullptr);
    DestroyVirtualList(m_list);
    m_list = nullptr;
  }

  int OnCommand(int id, HWND, int code) override {
    char name[CRP_NAME_SIZE] = {};
    switch (id) {
      case kDataList:
        if (code == LBN_SELCHANGE) SelectionChanged();
        // Posted, not handled here, so the double-click notification returns before the dialog
        // ends.
        if (code == LBN_DBLCLK && Selected(name)) PostMessageA(Window(), WM_COMMAND, IDOK, 0);
        return 1;
      case kAddButton:
        Add();
        return 1;
      case kRenameButton:
        Rename();
        return 1;
      case kDeleteButton:
        Delete();
        return 1;
      case kViewButton:
        View();
        return 1;
      default:
        return 0;
    }
  }

  // The target is written only after the name has been resolved to an id; on failure it keeps its
  // old value and the dialog ends with -1.
  int OnOk() override {
    char name[CRP_NAME_SIZE] = {};
    tagCRPID id{};
    if (!Selected(name) || CRP_GETOBJECTIDA(m_corpus, kDataClass, name, &id) != 0) {
      EndDialog(Window(), -1);
      return 1;
    }
    *m_target = id;
    EndDialog(Window(), 1);
    return 1;
  }

 private:
  HWND List() const { return GetDlgItem(Window(), kDataList); }
  // The name buffer must hold CRP_NAME_SIZE bytes, since that size is what the list box is told.
  bool Selected(char* name) const {
    return SendMessageA(List(), VLB_GETSELTEXT, CRP_NAME_SIZE, reinterpret_cast<intptr_t>(name)) >
           0;
  }

  // Looks up the selected object's TYP property among the registered types. With no selection, a
  // failed read or an unregistered type, the texts are cleared and rename, delete and view are
  // disabled.
  void SelectionChanged() {
    char name[CRP_NAME_SIZE] = {};
    tagCRPID id{};
    char type[129] = {};
    uint32_t length = 0;
    const FileType* found = nullptr;
    if (Selected(name) && CRP_GETOBJECTIDA(m_corpus, kDataClass, name, &id) == 0 &&
        CRP_READPROPERTYA(m_corpus, &id, 1, "TYP", type, 0, 128, &length) == 0) {
      // The read is limited to 128 bytes and the buffer has 129, so the clamped index stays inside
      // even if a greater length is reported.
      type[std::min<uint32_t>(length, 128)] = '\0';
      for (const FileType& t : m_types)
        if (strcasecmp(t.type.c_str(), type) == 0) found = &t;
    }
    SetDlgItemTextA(Window(), kExtensionsText, found ? found->extensions.c_str() : "");
    SetDlgItemTextA(Window(), kTypeText, found ? found->type.c_str() : "");
    SetDlgItemTextA(Window(), kProgramText, found ? found->program.c_str() : "");
    for (int button : {kRenameButton, kDeleteButton, kViewButton})
      EnableWindow(GetDlgItem(Window(), button), found != nullptr);
  }

  // Replaces the iterator after the corpus has changed and selects the given name; Delete passes
  // null because its object is gone. The old iterator is detached before it is destroyed, as in
  // OnClose.
  void Rebind(const char* select) {
    VLISTBOX_SETITERATOR(List(), nullptr);
    DestroyVirtualList(m_list);
    m_list = CreateObjectList(m_corpus, kDataClass);
    VLISTBOX_SETITERATOR(List(), m_list);
    SendMessageA(List(), VLB_SELECTSTRING, 0, reinterpret_cast<intptr_t>(select));
    SelectionChanged();
    char text[kUiStringSize];
    LoadResString(kUiCorpusChanged, text, sizeof text);
    SetDlgItemTextA(Window(), IDCANCEL, text);
  }

  int Box(uint16_t id, uint32_t type, TextArgs args) {
    char caption[kUiStringSize];
    LoadResString(kUiDataCaption, caption, sizeof caption);
    // Must come before Message(), which supplies the text formatted here.
    FormatMessage(id, args);
    return MessageBoxA(Window(), Message(), caption, type);
  }

  void Add() {
    // Also guards the size() - 1 below, which would wrap around for an empty list.
    if (m_types.empty()) return;
    const std::string filter = DataFileFilter(m_types);
    char file[260] = {};
    OPENFILENAMEA open{};
    open.lStructSize = sizeof open;
    open.hwndOwner = Window();
    open.lpstrFilter = filter.c_str();
    open.nFilterIndex = 1;
    open.lpstrFile = file;
    open.nMaxFile = sizeof file;
    open.Flags = OFN_HIDEREADONLY | OFN_FILEMUSTEXIST;
    if (!GetOpenFileNameA(&open)) return;
    // The dialog counts filters from 1, so filter 3 is m_types[2]; 0 falls back to the first type,
    // and the index is clamped to the last.
    const size_t index = open.nFilterIndex >= 1 ? open.nFilterIndex - 1 : 0;
    const FileType& type = m_types[std::min(index, m_types.size() - 1)];
    tagCRPID id{};
    if (AddDataFile(Window(), m_corpus, file, type.type.c_str(), &id) != 1) return;
    char name[CRP_NAME_SIZE] = {};
    if (CRP_GETOBJECTNAMEA(m_corpus, &id, name) == 0) Rebind(name);
  }

  // A missing right or a cancelled prompt leaves without a message; a failed rename shows the
  // corpus's error text and keeps the list as it was.
  void Rename() {
    char old[CRP_NAME_SIZE] = {};
    if (!Selected(old) || !HasCorpusRight(m_corpus, CRP_RIGHT_RENAME)) return;
    char title[kUiStringSize];
    LoadResString(kUiRenameTitle, title, sizeof title);
    char fresh[CRP_NAME_SIZE] = {};
    if (PromptForName(Window(), title, old, fresh, sizeof fresh) != 1) return;
    if (CRP_RENAMEOBJECTA(m_corpus, kDataClass, old, fresh) != 0) {
      Box(kUiRenameFailed, MB_OK | MB_ICONWARNING, {CRP_GETERRORA()});
      return;
    }
    Rebind(fresh);
  }

  void Delete() {
    char name[CRP_NAME_SIZE] = {};
    if (!Selected(name) || !HasCorpusRight(m_corpus, CRP_RIGHT_DELETE)) return;
    // Anything but an explicit yes leaves the object alone.
    if (Box(kUiDeleteQuestion, MB_YESNO | MB_ICONWARNING, {name}) != IDYES) return;
    if (CRP_DESTROYOBJECTA(m_corpus, kDataClass, name) != 0) {
      Box(kUiDeleteFailed, MB_OK | MB_ICONWARNING, {CRP_GETERRORA()});
      return;
    }
    Rebind(nullptr);
  }

  void View() {
    char name[CRP_NAME_SIZE] = {};
    tagCRPID id{};
    if (!Selected(name) || CRP_GETOBJECTIDA(m_corpus, kDataClass, name, &id) != 0) return;
    unsigned char block[CRP_COMPACTID_MAX];
    // The returned pointer is one past the last byte written, so its distance from block is the
    // length of the compact id.
    const unsigned char* end = CRP_COMPRESSID(block, &id);
    LaunchDataLink(Window(), m_corpus, block, static_cast<size_t>(end - block));
  }

  HCRPCORPUS m_corpus;
  // Owned by the caller and must outlive the dialog: OnOpen reads it for the preselection and OnOk
  // writes the choice.
  tagCRPID* m_target;
  // Read once in OnOpen; its order must not change afterwards, since filter positions are mapped
  // onto it.
  std::vector<FileType> m_types;
  // Owned by the dialog, which destroys it in Rebind and OnClose.
  VirtualListIterator* m_list = nullptr;
};

}  // namespace

// Folds the -1 of a failed open or an unresolved choice, and every other result but 1, into 0.
int RunDataDialog(HWND owner, HCRPCORPUS corpus, tagCRPID* target) {
  DataDialog dialog(owner, corpus, target);
  return dialog.RunModal() == 1 ? 1 : 0;
}

}  // namespace obj
