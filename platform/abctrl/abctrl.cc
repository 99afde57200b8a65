// ABCTRL4S.so: the virtual list box, the virtual combo box and the object
// preview over the headless window system, and the query dialogs answered
// by its script. Each window keeps its state behind the pointer in its
// window bytes; the classes are registered when the library is loaded.
#include "abctrl.h"

#include <strings.h>

#include <algorithm>
#include <array>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "arbor_uidriver.h"

namespace {

// Reads the state pointer from offset 0 of the window's extra bytes. It is null before WM_NCCREATE
// and after WM_NCDESTROY, so callers test the result. The cast is unchecked: T must be the type
// that window's class keeps, which is why code outside the window procedures asks IsClass first.
template <typename T>
T* StateOf(HWND window) {
  return reinterpret_cast<T*>(GetWindowLongPtrA(window, 0));
}

// Creates the state on WM_NCCREATE and deletes it on WM_NCDESTROY. A true result means the message
// was one of these two, and the window procedure must still hand it to DefWindowProcA, since a
// zero result for WM_NCCREATE would stop the window from being created.
template <typename T>
bool KeepState(HWND window, uint32_t message) {
  if (message == WM_NCCREATE) {
    SetWindowLongPtrA(window, 0, reinterpret_cast<intptr_t>(new T));
    return true;
  }
  if (message == WM_NCDESTROY) {
    delete StateOf<T>(window);
    SetWindowLongPtrA(window, 0, 0);
    return true;
  }
  return false;
}

bool IsClass(HWND window, const char* name) {
  char found[32] = {};
  return IsWindow(window) && GetClassNameA(window, found, sizeof found) &&
         std::strcmp(found, name) == 0;
}

// Sends WM_COMMAND with the control id in the low word and the code in the high word. The parent
// runs before this returns and may query the control from its handler, so callers finish changing
// the state first. Without a parent the notification is dropped.
void Notify(HWND window, uint16_t code) {
  HWND parent = GetParent(window);
  if (!parent) return;
  const int id = GetDlgCtrlID(window);
  SendMessageA(parent, WM_COMMAND, MAKEWPARAM(id, code), reinterpret_cast<intptr_t>(window));
}

using Id = std::array<uint8_t, VLIST_ID_SIZE>;

// One name of a list with the id that came with it.
struct Entry {
  std::string name;
  Id id{};
};

constexpr int kRowHeight = 16;

// What both virtual controls share: the bound record and the steps taken
// through it. Every step goes through Step, which keeps the buffers
// terminated whatever the iterator writes.
struct Walker {
  // Borrowed from whoever bound it: the record has to stay alive until the control is bound to
  // another one, unbound with null, or destroyed.
  VIRTUALLISTITERATOR* list = nullptr;
  int steps = 0;

  // Passes the entry's name in as the key and takes the name and id back through the same kind of
  // buffers. The entry changes only when the iterator returns 0, so a failed step leaves the
  // caller's entry as it was.
  bool Step(VIRTUALLISTSTEP step, Entry* entry) {
    if (!list || !step) return false;
    char name[VLIST_NAME_SIZE + 1] = {};
    std::snprintf(name, VLIST_NAME_SIZE, "%s", entry->name.c_str());
    Id id{};
    ++steps;
    if (step(list, reinterpret_cast<uintptr_t>(name), id.data()) != 0) return false;
    name[VLIST_NAME_SIZE - 1] = '\0';
    entry->name = name;
    entry->id = id;
    return true;
  }
  // The null test is needed here as well as in Step, because list->first is read before Step is
  // entered.
  bool First(Entry* e) { return list && Step(list->first, e); }
  bool Last(Entry* e) { return list && Step(list->last, e); }
  // The cursor is put on e (by find) before moving on from it.
  bool Next(Entry* e) { return Find(e) && Step(list->next, e); }
  // If the find works but the move fails, e already holds the found entry although the result is
  // false, so callers may use e only after true.
  bool Previous(Entry* e) { return Find(e) && Step(list->previous, e); }
  bool Find(Entry* e) { return list && Step(list->find, e); }
  // The name equal to text without regard to case.
  bool Exact(const std::string& text, Entry* e) {
    // A find may succeed on a neighbouring name, such as Delta for Del, so the name that came back
    // is compared again. e is written only on a match.
    Entry found{text, {}};
    if (!Find(&found) || strcasecmp(found.name.c_str(), text.c_str()) != 0) return false;
    *e = found;
    return true;
  }
};

// ---- Virtual list box -------------------------------------------------------

struct VList {
  Walker walk;
  bool hasTop = false;
  Entry top;
  // Can be true with no list bound: the name then waits in selection with a zero id until
  // VLB_SETITERATOR looks it up.
  bool hasSelection = false;
  Entry selection;
};

// Counts whole rows only, but at least one: a height of 64 gives 64 / 16 = 4, 70 also gives 4, and
// 10 gives 1.
int VisibleRows(HWND window) {
  RECT client{};
  GetClientRect(window, &client);
  return std::max(1, static_cast<int>((client.bottom - client.top) / kRowHeight));
}

// The rows shown: from the top name on, as many as fit.
std::vector<Entry> Rows(HWND window, VList* v) {
  std::vector<Entry> rows;
  if (!v->hasTop) return rows;
  Entry at = v->top;
  // Other steps move the iterator's cursor too, so it is put back on the top name before walking
  // down.
  if (!v->walk.Find(&at)) return rows;
  rows.push_back(at);
  const int count = VisibleRows(window);
  // Steps with next directly because the cursor already stands on the last row added; Walker::Next
  // would repeat the find for each row. Four rows cost one find and three moves. The walk stops
  // early at the end of the list.
  while (static_cast<int>(rows.size()) < count && v->walk.Step(v->walk.list->next, &at))
    rows.push_back(at);
  return rows;
}

// Scrolls so that the selection is shown (it becomes the top row when it
// lies outside the rows shown).
void ShowSelection(HWND window, VList* v) {
  if (!v->hasSelection) return;
  for (const Entry& row : Rows(window, v))
    if (row.name == v->selection.name) return;
  v->top = v->selection;
  v->hasTop = true;
}

// The state and the scroll position are settled before the notification, because the owner's
// handler runs inside Notify and may read the selection back. Selections made by message pass
// notify as false; keys and clicks pass true.
void Select(HWND window, VList* v, const Entry& entry, bool notify) {
  v->selection = entry;
  v->hasSelection = true;
  ShowSelection(window, v);
  InvalidateRect(window, nullptr, 1);
  if (notify) Notify(window, LBN_SELCHANGE);
}

// Returns the characters copied without the terminator: a five-letter name into a buffer of 4
// copies three letters and returns 3. The test for size 0 also keeps size - 1 from wrapping round.
intptr_t CopyOut(const std::string& text, uintptr_t size, intptr_t buffer) {
  if (!buffer || size == 0) return LB_ERR;
  std::snprintf(reinterpret_cast<char*>(buffer), size, "%s", text.c_str());
  return static_cast<intptr_t>(std::min<size_t>(text.size(), size - 1));
}

void PaintRows(HWND window, const std::vector<Entry>& rows, const std::string& selected,
               bool hasSelection) {
  PAINTSTRUCT ps;
  HDC dc = BeginPaint(window, &ps);
  RECT client{};
  GetClientRect(window, &client);
  FillRect(dc, &client, GetSysColorBrush(COLOR_WINDOW));
  SetBkMode(dc, TRANSPARENT);
  int y = client.top;
  for (const Entry& row : rows) {
    RECT line{client.left, y, client.right, y + kRowHeight};
    const bool on = hasSelection && row.name == selected;
    if (on) FillRect(dc, &line, GetSysColorBrush(COLOR_HIGHLIGHT));
    SetTextColor(dc, GetSysColor(on ? COLOR_HIGHLIGHTTEXT : COLOR_WINDOWTEXT));
    line.left += 2;
    DrawTextA(dc, row.name.c_str(), -1, &line, DT_LEFT | DT_SINGLELINE | DT_VCENTER);
    y += kRowHeight;
  }
  EndPaint(window, &ps);
}

intptr_t VListProc(HWND window, uint32_t message, uintptr_t wparam, intptr_t lparam) {
  if (KeepState<VList>(window, message)) return DefWindowProcA(window, message, wparam, lparam);
  VList* v = StateOf<VList>(window);
  if (!v) return DefWindowProcA(window, message, wparam, lparam);
  switch (message) {
    case VLB_SETITERATOR: {
      v->walk.list = reinterpret_cast<VIRTUALLISTITERATOR*>(lparam);
      v->hasTop = v->walk.First(&v->top);
      // A selection made before binding stays when the list holds it.
      if (v->hasSelection) {
        Entry kept;
        // The lookup also brings the id and the list's own spelling: a name kept as gamma with a
        // zero id becomes Gamma with the id the iterator gives. With a null list it fails and the
        // selection is dropped.
        v->hasSelection = v->walk.Exact(v->selection.name, &kept);
        if (v->hasSelection) v->selection = kept;
        ShowSelection(window, v);
      }
      InvalidateRect(window, nullptr, 1);
      return 0;
    }
    case VLB_SELECTSTRING: {
      const char* name = reinterpret_cast<const char*>(lparam);
      if (!name) {
        v->hasSelection = false;
        InvalidateRect(window, nullptr, 1);
        return 0;
      }
      if (!v->walk.list) {
        // Not bound yet: kept until the binding looks the name up.
        v->selection = Entry{name, {}};
        v->hasSelection = true;
        return 0;
      }
      Entry found;
      if (!v->walk.Exact(name, &found)) return LB_ERR;
      Select(window, v, found, false);
      return 0;
    }
    case VLB_GETSELTEXT:
      return v->hasSelection && v->walk.list ? CopyOut(v->selection.name, wparam, lparam) : LB_ERR;
    case VLB_GETSELID:
      if (!v->hasSelection || !v->walk.list || !lparam) return LB_ERR;
      std::memcpy(reinterpret_cast<void*>(lparam), v->selection.id.data(), VLIST_ID_SIZE);
      return 0;
    case VLB_GETTOPTEXT:
      return v->hasTop ? CopyOut(v->top.name, wparam, lparam) : LB_ERR;
    case VLB_GETVISIBLECOUNT:
      return VisibleRows(window);
    case WM_GETDLGCODE:
      return DLGC_WANTARROWS;
    case WM_KEYDOWN: {
      // The keys work on a copy, so a step that fails at either end leaves the selection alone and
      // sends no notification.
      Entry at = v->selection;
      bool moved = false;
      if (wparam == VK_HOME) moved = v->walk.First(&at);
      if (wparam == VK_END) moved = v->walk.Last(&at);
      if (wparam == VK_DOWN) moved = v->hasSelection ? v->walk.Next(&at) : v->walk.First(&at);
      if (wparam == VK_UP) moved = v->hasSelection && v->walk.Previous(&at);
      if (moved) Select(window, v, at, true);
      return 0;
    }
    case WM_LBUTTONDOWN:
    case WM_LBUTTONDBLCLK: {
      SetFocus(window);
      // The row height turns y into an index: y 20 is row 20 / 16 = 1, and y 60 is row 3, which a
      // list showing three rows ignores.
      const int row = static_cast<int16_t>(HIWORD(lparam)) / kRowHeight;
      const std::vector<Entry> rows = Rows(window, v);
      if (row < 0 || row >= static_cast<int>(rows.size())) return 0;
      // A double click comes after a WM_LBUTTONDOWN that has already selected the row, so it only
      // notifies. A click on the row already selected sends nothing.
      if (message == WM_LBUTTONDOWN) {
        if (!v->hasSelection || v->selection.name != rows[static_cast<size_t>(row)].name)
          Select(window, v, rows[static_cast<size_t>(row)], true);
      } else {
        Notify(window, LBN_DBLCLK);
      }
      return 0;
    }
    case WM_PAINT:
      PaintRows(window, Rows(window, v), v->selection.name, v->hasSelection);
      return 0;
    default:
      return DefWindowProcA(window, message, wparam, lparam);
  }
}

// ---- Virtual combo box ------------------------------------------------------

struct VCombo {
  Walker walk;
  std::string text;
  size_t limit = VLIST_NAME_SIZE - 1;
  bool allSelected = false;  // the next character replaces the text
};

// The one place that writes the text, so each change is cut to the limit, ends the select-all
// state and repaints. It does not notify; callers do so where a key caused the change. Passing
// c->text itself works, since substr copies before the assignment.
void SetComboText(HWND window, VCombo* c, const std::string& text) {
  c->text = text.substr(0, c->limit);
  c->allSelected = false;
  InvalidateRect(window, nullptr, 1);
}

intptr_t VComboProc(HWND window, uint32_t message, uintptr_t wparam, intptr_t lparam) {
  if (KeepState<VCombo>(window, message)) return DefWindowProcA(window, message, wparam, lparam);
  VCombo* c = StateOf<VCombo>(window);
  if (!c) return DefWindowProcA(window, message, wparam, lparam);
  switch (message) {
    case VCB_SETITERATOR:
      c->walk.list = reinterpret_cast<VIRTUALLISTITERATOR*>(lparam);
      return 0;
    case VCB_LIMITTEXT:
      c->limit = wparam == 0 ? VLIST_NAME_SIZE - 1 : std::min<size_t>(wparam, VLIST_NAME_SIZE - 1);
      if (c->text.size() > c->limit) SetComboText(window, c, c->text);
      return 1;
    case VCB_SELECTSTRING: {
      const char* name = reinterpret_cast<const char*>(lparam);
      Entry found;
      if (!name || !c->walk.Exact(name, &found)) return CB_ERR;
      SetComboText(window, c, found.name);
      return 0;
    }
    case WM_SETTEXT:
      SetComboText(window, c, lparam ? reinterpret_cast<const char*>(lparam) : "");
      return 1;
    case WM_GETTEXT:
      // Answers 0 here because CopyOut would return LB_ERR, a negative number, where WM_GETTEXT
      // returns a count of characters.
      if (!lparam || wparam == 0) return 0;
      return CopyOut(c->text, wparam, lparam);
    case WM_GETTEXTLENGTH:
      return static_cast<intptr_t>(c->text.size());
    case EM_SETSEL:
      // Only all or nothing is kept: an end of -1 or above 0 means everything, whatever the start,
      // and an end of 0 means no selection.
      c->allSelected = static_cast<intptr_t>(lparam) == -1 || lparam > 0;
      return 0;
    case WM_GETDLGCODE:
      return DLGC_WANTARROWS | DLGC_WANTCHARS | DLGC_HASSETSEL;
    case WM_CHAR: {
      const auto ch = static_cast<unsigned char>(wparam);
      // With everything selected the edit starts from an empty string, so Backspace then clears
      // the text and a letter replaces it.
      std::string text = c->allSelected ? std::string() : c->text;
      if (ch == VK_BACK) {
        if (!text.empty()) text.pop_back();
      } else if (ch >= 0x20) {
        if (text.size() >= c->limit) return 0;
        text.push_back(static_cast<char>(ch));
      } else {
        return 0;
      }
      SetComboText(window, c, text);
      Notify(window, CBN_EDITCHANGE);
      return 0;
    }
    case WM_KEYDOWN: {
      if (wparam == VK_DELETE && c->allSelected) {
        SetComboText(window, c, "");
        Notify(window, CBN_EDITCHANGE);
        return 0;
      }
      Entry at{c->text, {}};
      bool moved = false;
      // Next first finds the typed text and then moves on. With an iterator that finds the first
      // name at or after the text, Inde lands on Index and the step gives Intro.
      if (wparam == VK_DOWN) moved = c->text.empty() ? c->walk.First(&at) : c->walk.Next(&at);
      if (wparam == VK_UP) moved = !c->text.empty() && c->walk.Previous(&at);
      if (moved) {
        SetComboText(window, c, at.name);
        Notify(window, CBN_SELCHANGE);
      }
      return 0;
    }
    case WM_LBUTTONDOWN:
      SetFocus(window);
      return 0;
    case WM_LBUTTONDBLCLK:
      Notify(window, CBN_DBLCLK);
      return 0;
    case WM_PAINT:
      PaintRows(window, {Entry{c->text, {}}}, "", false);
      return 0;
    default:
      return DefWindowProcA(window, message, wparam, lparam);
  }
}

// ---- Object preview -----------------------------------------------------------

struct Preview {
  HPALETTE palette = nullptr;
  bool fit = false;
  HCRPCORPUS corpus = nullptr;
  bool shown = false;
  Id id{};
  int loads = 0;
};

intptr_t PreviewProc(HWND window, uint32_t message, uintptr_t wparam, intptr_t lparam) {
  if (KeepState<Preview>(window, message)) return DefWindowProcA(window, message, wparam, lparam);
  Preview* p = StateOf<Preview>(window);
  if (!p) return DefWindowProcA(window, message, wparam, lparam);
  switch (message) {
    case OBP_SETPALETTE:
      p->palette = reinterpret_cast<HPALETTE>(wparam);
      return 0;
    case OBP_SETFITWINDOW:
      p->fit = wparam != 0;
      InvalidateRect(window, nullptr, 0);
      return 0;
    case OBP_SETCORPUS:
      p->corpus = reinterpret_cast<HCRPCORPUS>(wparam);
      [[fallthrough]];
    case OBP_SETOBJECTID:
      // Both messages end here: OBP_SETCORPUS brings a corpus and an id together, OBP_SETOBJECTID
      // reuses the corpus set before. An object counts as shown only with both, and otherwise the
      // kept id is cleared.
      p->shown = lparam != 0 && p->corpus != nullptr;
      if (p->shown) {
        std::memcpy(p->id.data(), reinterpret_cast<const void*>(lparam), VLIST_ID_SIZE);
        ++p->loads;
      } else {
        p->id = Id{};
      }
      InvalidateRect(window, nullptr, 1);
      return 0;
    case WM_PAINT: {
      PAINTSTRUCT ps;
      HDC dc = BeginPaint(window, &ps);
      RECT client{};
      GetClientRect(window, &client);
      FillRect(dc, &client, GetSysColorBrush(p->shown ? COLOR_WINDOW : COLOR_BTNFACE));
      EndPaint(window, &ps);
      return 0;
    }
    default:
      return DefWindowProcA(window, message, wparam, lparam);
  }
}

struct ClassEntry {
  const char* name;
  WNDPROC proc;
};
const ClassEntry kClasses[] = {
    {VLISTBOXCLASSNAMEA, VListProc},
    {VCOMBOBOXCLASSNAMEA, VComboProc},
    {OBJECTPREVIEWCLASSNAMEA, PreviewProc},
};

__attribute__((constructor)) void RegisterClasses() {
  for (const ClassEntry& entry : kClasses) {
    WNDCLASSA wc{};
    // Without CS_DBLCLKS the second click would arrive as another WM_LBUTTONDOWN and the
    // double-click codes would not be sent.
    wc.style = CS_DBLCLKS;
    wc.lpfnWndProc = entry.proc;
    wc.cbWndExtra = sizeof(void*);
    wc.hCursor = LoadCursorA(nullptr, IDC_ARROW);
    wc.hbrBackground = reinterpret_cast<HBRUSH>(static_cast<uintptr_t>(COLOR_WINDOW + 1));
    wc.lpszClassName = entry.name;
    RegisterClassA(&wc);
  }
}

__attribute__((destructor)) void UnregisterClasses() {
  for (const ClassEntry& entry : kClasses) UnregisterClassA(entry.name, nullptr);
}

thread_local std::string t_error;

// The script's answer of kind: false (with the error text) when the run
// failed instead.
bool TakeAnswer(const char* kind, std::string* text, size_t capacity, intptr_t* value) {
  std::string buffer(capacity + 1, '\0');
  if (!ArborUiTakeAnswer(kind, buffer.data(), buffer.size(), value)) {
    t_error = std::string("no answer for ") + kind;
    return false;
  }
  buffer.resize(std::strlen(buffer.c_str()));
  *text = buffer;
  return true;
}

}  // namespace

extern "C" {

intptr_t VLISTBOX_SETITERATOR(HWND control, VIRTUALLISTITERATOR* list) {
  return SendMessageA(control, VLB_SETITERATOR, 0, reinterpret_cast<intptr_t>(list));
}
intptr_t VCOMBOBOX_SETITERATOR(HWND control, VIRTUALLISTITERATOR* list) {
  return SendMessageA(control, VCB_SETITERATOR, 0, reinterpret_cast<intptr_t>(list));
}
intptr_t VCOMBOBOX_LIMITTEXT(HWND control, uint16_t characters) {
  return SendMessageA(control, VCB_LIMITTEXT, characters, 0);
}
intptr_t VCOMBOBOX_SELECTSTRING(HWND control, const char* name) {
  return SendMessageA(control, VCB_SELECTSTRING, 0, reinterpret_cast<intptr_t>(name));
}
intptr_t OBJECT_SETPALETTE(HWND control, HPALETTE palette) {
  return SendMessageA(control, OBP_SETPALETTE, reinterpret_cast<uintptr_t>(palette), 0);
}
intptr_t OBJECT_SETFITWINDOW(HWND control, uint16_t fit) {
  return SendMessageA(control, OBP_SETFITWINDOW, fit, 0);
}
intptr_t OBJECT_SETCORPUS(HWND control, HCRPCORPUS corpus, const tagCRPID* id) {
  return SendMessageA(control, OBP_SETCORPUS, reinterpret_cast<uintptr_t>(corpus),
                      reinterpret_cast<intptr_t>(id));
}
intptr_t OBJECT_SETOBJECTID(HWND control, const tagCRPID* id) {
  return SendMessageA(control, OBP_SETOBJECTID, 0, reinterpret_cast<intptr_t>(id));
}

// Returns 0 for an accepted query, 1 for a missing argument, 3 when the script has no answer, and
// otherwise the script's own value. The outputs are written only for 0. path has to hold 512
// characters; query may fill its whole capacity and then has no terminator, so callers go by
// length.
uint16_t QUERY_LINKDIALOGA(HWND, HCRPCORPUS, uint32_t, tagCRPID* corpusId, char* path, char* query,
                           uint16_t* length, uint16_t capacity, uint8_t* flags) {
  if (!corpusId || !path || !query || !length) {
    t_error = "bad argument";
    return 1;
  }
  std::string text;
  intptr_t value = 0;
  if (!TakeAnswer("QUERY_LINKDIALOGA", &text, capacity + size_t{512}, &value)) return 3;
  if (value != 0) return static_cast<uint16_t>(value);
  // "<corpus path>|<query>" runs in another corpus; its identity is what
  // the caller passed in.
  const size_t bar = text.find('|');
  std::string body = text;
  if (bar != std::string::npos) {
    std::snprintf(path, 512, "%s", text.substr(0, bar).c_str());
    body = text.substr(bar + 1);
  } else {
    *corpusId = tagCRPID{};
    path[0] = '\0';
  }
  const size_t n = std::min<size_t>(body.size(), capacity);
  std::memcpy(query, body.data(), n);
  if (n < capacity) query[n] = '\0';
  *length = static_cast<uint16_t>(n);
  (void)flags;  // kept as they came
  return 0;
}

uint16_t QUERY_DIALOGA(HWND, HCRPBINDER, uint32_t, uint32_t, char* text, uint16_t capacity,
                       uint32_t, uint32_t, uint16_t* result, uint32_t, uint32_t) {
  // 3 stands unless the script supplies an answer, so a missing buffer, a zero capacity and an
  // unanswered dialog end alike.
  uint16_t outcome = 3;
  std::string answer;
  intptr_t value = 0;
  if (text && capacity > 0 && TakeAnswer("QUERY_DIALOGA", &answer, capacity, &value)) {
    outcome = static_cast<uint16_t>(value);
    if (outcome == 0) std::snprintf(text, capacity, "%s", answer.c_str());
  }
  if (result) *result = outcome;
  return outcome;
}

// The pointer belongs to the thread's string and may go stale at the next failure, so a caller
// copies the text to keep it.
const char* ABCTRL_GETERRORA(void) { return t_error.c_str(); }

// Gives 0 for a handle that is not a preview; the class is checked first because StateOf would
// read another class's bytes as a Preview.
int ArborPreviewLoads(HWND preview) {
  if (!IsClass(preview, OBJECTPREVIEWCLASSNAMEA)) return 0;
  const Preview* p = StateOf<Preview>(preview);
  return p ? p->loads : 0;
}

BOOL ArborPreviewShown(HWND preview, tagCRPID* id) {
  if (!IsClass(preview, OBJECTPREVIEWCLASSNAMEA)) return 0;
  const Preview* p = StateOf<Preview>(preview);
  if (!p || !p->shown) return 0;
  if (id) std::memcpy(id, p->id.data(), VLIST_ID_SIZE);
  return 1;
}

int ArborVirtualListSteps(HWND control) {
  if (IsClass(control, VLISTBOXCLASSNAMEA)) {
    const VList* v = StateOf<VList>(control);
    return v ? v->walk.steps : 0;
  }
  if (IsClass(control, VCOMBOBOXCLASSNAMEA)) {
    const VCombo* c = StateOf<VCombo>(control);
    return c ? c->walk.steps : 0;
  }
  return 0;
}

}  // extern "C"
