// Menus (menu bars, popup menus, system menus) with their item states,
// check marks and bitmaps; popup menus tracked with a choice from the
// script; accelerator tables.
#include <strings.h>

#include <algorithm>
#include <cstring>

#include "platform/gdi/user.h"

using namespace gdi;

namespace gdi {

// Keeps menus as handle-addressed objects whose items hold flags, a command id, text, bitmaps and
// perhaps the handle of a sub-menu, so that a menu forms a tree. The entry points take the lock,
// find their item through Locate by position or command id, and change it in place; FillItem turns
// the caller's flags and arguments into an item. TrackPopupMenu sends the menu messages, records
// the tree as text, takes the choice from the script and walks the chain of menus to the chosen
// item before it reports a command. Accelerator tables are matched against key messages and the
// held modifiers, and end in a WM_COMMAND as well.
Menu* FindMenu(HMENU menu) { return Find<Menu>(menu, Kind::Menu); }

// The sub-menu handles are copied out first, because m and its items must not be read once
// RemoveObject has run. Removing a menu before its sub-menus also ends the recursion when a menu
// is reachable twice: the second visit finds nothing and returns.
void DestroyMenuTree(HMENU menu) {
  Menu* m = FindMenu(menu);
  if (!m) return;
  std::vector<HMENU> subs;
  for (const MenuItem& item : m->items) {
    if (item.sub) subs.push_back(item.sub);
  }
  RemoveObject(menu);
  for (HMENU sub : subs) DestroyMenuTree(sub);
}

// Built on demand by GetSystemMenu. The system mark is what makes TrackPopupMenu report a choice
// as WM_SYSCOMMAND instead of WM_COMMAND.
HMENU MakeSystemMenu() {
  auto m = std::make_unique<Menu>();
  m->popup = true;
  m->system = true;
  auto add = [&](uintptr_t id, const char* text, uint32_t flags) {
    MenuItem item;
    item.id = id;
    item.text = text;
    item.flags = flags;
    m->items.push_back(item);
  };
  add(SC_RESTORE, "&Restore", MF_GRAYED);
  add(SC_MOVE, "&Move", 0);
  add(SC_SIZE, "&Size", 0);
  add(SC_MINIMIZE, "Mi&nimize", 0);
  add(SC_MAXIMIZE, "Ma&ximize", 0);
  add(0, "", MF_SEPARATOR);
  add(SC_CLOSE, "&Close\tAlt+F4", MF_DEFAULT);
  return static_cast<HMENU>(AddObject(std::move(m)));
}

}  // namespace gdi

namespace {

// The item at a position, or with a command id (searched in sub-menus
// too); its menu comes back in owner.
MenuItem* Locate(HMENU menu, uint32_t position, uint32_t flags, Menu** owner = nullptr,
                 int depth = 0) {
  // Without MF_BYPOSITION, position is a command id. The pointer returned points into the owner's
  // item vector, so it holds only until that vector changes. The depth limit stops the search when
  // a menu contains itself.
  Menu* m = FindMenu(menu);
  if (!m || depth > 32) return nullptr;
  if (flags & MF_BYPOSITION) {
    if (position >= m->items.size()) return nullptr;
    if (owner) *owner = m;
    return &m->items[position];
  }
  for (MenuItem& item : m->items) {
    if (!item.sub && !(item.flags & MF_SEPARATOR) && item.id == position) {
      if (owner) *owner = m;
      return &item;
    }
  }
  // Sub-menus are searched after all direct items, so with duplicate ids an item of this menu wins
  // over a nested one, even if the nested one stands earlier.
  for (MenuItem& item : m->items) {
    if (item.sub) {
      if (MenuItem* found = Locate(item.sub, position, flags, owner, depth + 1)) return found;
    }
  }
  return nullptr;
}

// Clears the item before it checks the arguments, so a failed call leaves a half-filled item;
// callers therefore pass a temporary and store it only on success. The check-mark bitmaps are not
// touched here.
bool FillItem(MenuItem* item, uint32_t flags, uintptr_t idOrMenu, const char* text) {
  item->flags =
      flags & (MF_GRAYED | MF_DISABLED | MF_CHECKED | MF_POPUP | MF_SEPARATOR | MF_BITMAP |
               MF_MENUBREAK | MF_MENUBARBREAK | MF_OWNERDRAW | MF_DEFAULT | MF_HELP);
  item->sub = nullptr;
  item->id = 0;
  item->text.clear();
  item->bitmap = nullptr;
  // A separator keeps id 0 and no text, whatever the caller passed for them.
  if (flags & MF_SEPARATOR) return true;
  if (flags & MF_POPUP) {
    // idOrMenu is a menu handle under MF_POPUP. A handle that names no menu fails the call, and
    // the sub-menu is marked as a popup however it was created.
    if (!FindMenu(reinterpret_cast<HMENU>(idOrMenu))) return false;
    item->sub = reinterpret_cast<HMENU>(idOrMenu);
    FindMenu(item->sub)->popup = true;
  } else {
    // Command ids are 16 bits wide, as in the low word of WM_COMMAND: 0x12345 is kept as 0x2345.
    item->id = idOrMenu & 0xFFFF;
  }
  // The text argument changes meaning with the flags: under MF_BITMAP it is a bitmap handle, and
  // under MF_OWNERDRAW it is not read as a string, since it need not point to one.
  if (flags & MF_BITMAP)
    item->bitmap = reinterpret_cast<HBITMAP>(const_cast<char*>(text));
  else if (text && !(flags & MF_OWNERDRAW))
    item->text = text;
  return true;
}

// The item's text as a choice by text names it: no '&', nothing after a tab.
std::string PlainText(const std::string& text) {
  // "&Close\tAlt+F4" gives "Close", and "A&&B" gives "A&B", as a doubled '&' stands for one.
  std::string out;
  for (size_t i = 0; i < text.size() && text[i] != '\t'; ++i) {
    if (text[i] == '&') {
      if (i + 1 < text.size() && text[i + 1] == '&') out += text[++i];
      continue;
    }
    out += text[i];
  }
  return out;
}

// Writes one line per item, indented two spaces per level, with the text as stored, '&' and tab
// included. A popup shows -1 in place of an id, and its items follow directly below it.
void Describe(HMENU menu, int depth, std::string* out) {
  Menu* m = FindMenu(menu);
  if (!m || depth > 16) return;
  for (const MenuItem& item : m->items) {
    out->append(static_cast<size_t>(depth) * 2, ' ');
    if (item.flags & MF_SEPARATOR) {
      *out += "0 separator\n";
      continue;
    }
    *out += std::to_string(item.sub ? -1 : static_cast<long>(item.id)) + " \"" + item.text + "\"";
    if (item.flags & MF_GRAYED) *out += " grayed";
    if (item.flags & MF_DISABLED) *out += " disabled";
    if (item.flags & MF_CHECKED) *out += " checked";
    if (item.checked || item.unchecked || item.bitmap) *out += " bitmap";
    if (item.sub) *out += " popup";
    *out += "\n";
    if (item.sub) Describe(item.sub, depth + 1, out);
  }
}

// The chain of menus (from the top) to the item with the id or text path.
bool FindChoice(HMENU menu, uint32_t id, const std::vector<std::string>* path, size_t at,
                std::vector<std::pair<HMENU, int>>* chain, int depth = 0) {
  // Works in two modes: with a path, the component at index `at` is compared with the plain text;
  // without one, the id is compared. An entry is pushed for each item tried and popped when it
  // leads nowhere, so on success the chain holds exactly the way down. On false its content is not
  // to be used.
  Menu* m = FindMenu(menu);
  if (!m || depth > 16) return false;
  for (size_t i = 0; i < m->items.size(); ++i) {
    const MenuItem& item = m->items[i];
    if (item.flags & MF_SEPARATOR) continue;
    if (path) {
      if (at >= path->size() || PlainText(item.text) != (*path)[at]) continue;
      chain->push_back({menu, static_cast<int>(i)});
      // The last component must name a command: a path that ends on a popup fails.
      if (at + 1 == path->size()) return !item.sub;
      if (item.sub && FindChoice(item.sub, id, path, at + 1, chain, depth + 1)) return true;
      chain->pop_back();
      continue;
    }
    chain->push_back({menu, static_cast<int>(i)});
    if (!item.sub && item.id == id) return true;
    if (item.sub && FindChoice(item.sub, id, nullptr, 0, chain, depth + 1)) return true;
    chain->pop_back();
  }
  return false;
}

}  // namespace

HMENU CreateMenu(void) {
  LOCKED_UI;
  return static_cast<HMENU>(AddObject(std::make_unique<Menu>()));
}

HMENU CreatePopupMenu(void) {
  LOCKED_UI;
  auto m = std::make_unique<Menu>();
  m->popup = true;
  return static_cast<HMENU>(AddObject(std::move(m)));
}

BOOL DestroyMenu(HMENU menu) {
  LOCKED_UI;
  if (!FindMenu(menu)) return 0;
  // A window's menu bar is the window's until it lets it go.
  for (HWND h : AllWindows()) {
    Window* w = FindWindow(h);
    // The windows drop the handle before the menu goes. A child window's menu field is left alone,
    // as it is not a menu bar; a cleared system menu is built anew by the next GetSystemMenu.
    if (w->menu == menu && !IsChildStyle(w)) w->menu = nullptr;
    if (w->systemMenu == menu) w->systemMenu = nullptr;
  }
  DestroyMenuTree(menu);
  return 1;
}

BOOL IsMenu(HMENU menu) {
  LOCKED_UI;
  return FindMenu(menu) != nullptr;
}

BOOL AppendMenuA(HMENU menu, uint32_t flags, uintptr_t idOrMenu, const char* text) {
  LOCKED_UI;
  Menu* m = FindMenu(menu);
  if (!m) return 0;
  MenuItem item;
  // An item that cannot be filled, such as a popup with a bad handle, leaves the menu as it was.
  if (!FillItem(&item, flags, idOrMenu, text)) return 0;
  m->items.push_back(item);
  return 1;
}

BOOL InsertMenuA(HMENU menu, uint32_t position, uint32_t flags, uintptr_t idOrMenu,
                 const char* text) {
  LOCKED_UI;
  Menu* m = FindMenu(menu);
  if (!m) return 0;
  MenuItem item;
  if (!FillItem(&item, flags & ~MF_BYPOSITION, idOrMenu, text)) return 0;
  if (flags & MF_BYPOSITION) {
    // A position past the end is brought back to the end, so 0xFFFFFFFF appends.
    size_t at = std::min<size_t>(position, m->items.size());
    m->items.insert(m->items.begin() + static_cast<long>(at), item);
    return 1;
  }
  Menu* owner = nullptr;
  // By command id the target may sit in a sub-menu, and the new item then goes into that sub-menu:
  // with the target at index 2 of its owner, the new item takes index 2 and the target moves to 3.
  // An id found nowhere appends to the menu given.
  MenuItem* before = Locate(menu, position, 0, &owner);
  if (!before) {
    m->items.push_back(item);
    return 1;
  }
  owner->items.insert(owner->items.begin() + (before - owner->items.data()), item);
  return 1;
}

BOOL ModifyMenuA(HMENU menu, uint32_t position, uint32_t flags, uintptr_t idOrMenu,
                 const char* text) {
  LOCKED_UI;
  MenuItem* item = Locate(menu, position, flags);
  if (!item) return 0;
  // The change is made on a copy, so a failure in FillItem leaves the item as it was.
  MenuItem copy = *item;
  if (!FillItem(&copy, flags & ~MF_BYPOSITION, idOrMenu, text)) return 0;
  copy.checked = item->checked;
  copy.unchecked = item->unchecked;
  *item = copy;
  return 1;
}

namespace {

BOOL RemoveItem(HMENU menu, uint32_t position, uint32_t flags, bool destroy) {
  Menu* owner = nullptr;
  MenuItem* item = Locate(menu, position, flags, &owner);
  if (!item) return 0;
  // Read before the erase, after which item no longer points at this entry.
  HMENU sub = item->sub;
  owner->items.erase(owner->items.begin() + (item - owner->items.data()));
  if (destroy && sub) DestroyMenuTree(sub);
  return 1;
}

}  // namespace

BOOL DeleteMenu(HMENU menu, uint32_t position, uint32_t flags) {
  LOCKED_UI;
  // Deleting destroys the item's sub-menu and all below it.
  return RemoveItem(menu, position, flags, true);
}

BOOL RemoveMenu(HMENU menu, uint32_t position, uint32_t flags) {
  LOCKED_UI;
  // Removing only detaches the sub-menu; its handle stays valid and it is the caller's to destroy
  // or use again.
  return RemoveItem(menu, position, flags, false);
}

int GetMenuItemCount(HMENU menu) {
  LOCKED_UI;
  Menu* m = FindMenu(menu);
  return m ? static_cast<int>(m->items.size()) : -1;
}

uint32_t GetMenuItemID(HMENU menu, int position) {
  LOCKED_UI;
  Menu* m = FindMenu(menu);
  if (!m || position < 0 || static_cast<size_t>(position) >= m->items.size()) return 0xFFFFFFFFu;
  const MenuItem& item = m->items[static_cast<size_t>(position)];
  // A popup item has no command id and gives the same value as a bad position. A separator gives
  // its id, 0.
  if (item.sub) return 0xFFFFFFFFu;
  return static_cast<uint32_t>(item.id);
}

HMENU GetSubMenu(HMENU menu, int position) {
  LOCKED_UI;
  Menu* m = FindMenu(menu);
  if (!m || position < 0 || static_cast<size_t>(position) >= m->items.size()) return nullptr;
  return m->items[static_cast<size_t>(position)].sub;
}

uint32_t GetMenuState(HMENU menu, uint32_t position, uint32_t flags) {
  LOCKED_UI;
  MenuItem* item = Locate(menu, position, flags);
  if (!item) return 0xFFFFFFFFu;
  // For a popup the item count, capped at 255, is merged in above the low byte: MF_POPUP (0x10)
  // with three items gives 0x0310.
  uint32_t state = item->flags & 0xFFFF;
  if (item->sub) {
    Menu* sub = FindMenu(item->sub);
    state |= static_cast<uint32_t>(std::min<size_t>(sub ? sub->items.size() : 0, 255)) << 8;
  }
  return state;
}

int GetMenuStringA(HMENU menu, uint32_t position, char* buffer, int size, uint32_t flags) {
  LOCKED_UI;
  MenuItem* item = Locate(menu, position, flags);
  if (!item) return 0;
  // Without a buffer the full length is returned, so a caller can size one. With a buffer the text
  // is cut to fit its terminator: "&Open" into 4 bytes gives "&Op" and returns 3.
  if (!buffer || size <= 0) return static_cast<int>(item->text.size());
  int n = std::min<int>(static_cast<int>(item->text.size()), size - 1);
  std::memcpy(buffer, item->text.data(), static_cast<size_t>(n));
  buffer[n] = 0;
  return n;
}

uint32_t EnableMenuItem(HMENU menu, uint32_t position, uint32_t flags) {
  LOCKED_UI;
  MenuItem* item = Locate(menu, position, flags);
  if (!item) return 0xFFFFFFFFu;
  uint32_t old = item->flags & (MF_GRAYED | MF_DISABLED);
  // Both bits are replaced together, so flags with neither of them enable the item. The earlier
  // bits are returned.
  item->flags = (item->flags & ~(MF_GRAYED | MF_DISABLED)) | (flags & (MF_GRAYED | MF_DISABLED));
  return old;
}

uint32_t CheckMenuItem(HMENU menu, uint32_t position, uint32_t flags) {
  LOCKED_UI;
  MenuItem* item = Locate(menu, position, flags);
  if (!item) return 0xFFFFFFFFu;
  uint32_t old = item->flags & MF_CHECKED;
  item->flags = (item->flags & ~MF_CHECKED) | (flags & MF_CHECKED);
  return old;
}

BOOL CheckMenuRadioItem(HMENU menu, uint32_t first, uint32_t last, uint32_t check, uint32_t flags) {
  LOCKED_UI;
  Menu* m = FindMenu(menu);
  if (!m) return 0;
  bool found = false;
  for (size_t i = 0; i < m->items.size(); ++i) {
    MenuItem& item = m->items[i];
    // The range is inclusive and covers direct items only, as positions or as ids. The others in
    // the range are unchecked even if no item matches check; the result tells whether one did.
    uint32_t key =
        (flags & MF_BYPOSITION) ? static_cast<uint32_t>(i) : static_cast<uint32_t>(item.id);
    if (key < first || key > last || item.sub || (item.flags & MF_SEPARATOR)) continue;
    if (key == check) {
      item.flags |= MF_CHECKED;
      found = true;
    } else {
      item.flags &= ~MF_CHECKED;
    }
  }
  return found;
}

BOOL SetMenuItemBitmaps(HMENU menu, uint32_t position, uint32_t flags, HBITMAP unchecked,
                        HBITMAP checked) {
  LOCKED_UI;
  MenuItem* item = Locate(menu, position, flags);
  if (!item) return 0;
  item->unchecked = unchecked;
  item->checked = checked;
  return 1;
}

int32_t GetMenuCheckMarkDimensions(void) {
  // The width is in the low word and the height in the high word.
  return static_cast<int32_t>(
      MAKELPARAM(GetSystemMetrics(SM_CXMENUCHECK), GetSystemMetrics(SM_CYMENUCHECK)));
}

HMENU GetMenu(HWND window) {
  LOCKED_UI;
  Window* w = FindWindow(window);
  return w && !IsChildStyle(w) ? w->menu : nullptr;
}

BOOL SetMenu(HWND window, HMENU menu) {
  LOCKED_UI;
  Window* w = FindWindow(window);
  if (!w || IsChildStyle(w) || (menu && !FindMenu(menu))) return 0;
  // A null menu takes the bar away. The earlier menu is not destroyed and stays the caller's. The
  // SWP_FRAMECHANGED call below leaves size and position alone and only announces that the frame
  // has changed.
  w->menu = menu;
  SetWindowPos(window, nullptr, 0, 0, 0, 0,
               SWP_NOMOVE | SWP_NOSIZE | SWP_NOZORDER | SWP_NOACTIVATE | SWP_FRAMECHANGED);
  return 1;
}

BOOL DrawMenuBar(HWND window) { return IsWindow(window); }

HMENU GetSystemMenu(HWND window, BOOL revert) {
  LOCKED_UI;
  Window* w = FindWindow(window);
  if (!w) return nullptr;
  if (revert) {
    // Reverting throws the changed copy away and returns null; the next call without revert builds
    // a fresh menu.
    if (w->systemMenu) DestroyMenuTree(w->systemMenu);
    w->systemMenu = nullptr;
    return nullptr;
  }
  if (!w->systemMenu) w->systemMenu = MakeSystemMenu();
  return w->systemMenu;
}

BOOL TrackPopupMenu(HMENU menu, uint32_t flags, int x, int y, int, HWND window, const RECT*) {
  bool system;
  {
    LOCKED_UI;
    Menu* m = FindMenu(menu);
    if (!m || !FindWindow(window)) return 0;
    // Read now, as the messages sent below run program code that may destroy the menu.
    system = m->system;
    Ui().lastMenu.clear();
    Ui().cursor = {x, y};
  }
  bool notify = !(flags & TPM_NONOTIFY);
  if (notify) {
    // Sent before the menu is described and the choice looked up, because programs commonly fill,
    // enable and check items while handling these messages.
    Send(window, WM_ENTERMENULOOP, 1, 0);
    Send(window, WM_INITMENU, reinterpret_cast<WPARAM>(menu), 0);
    Send(window, WM_INITMENUPOPUP, reinterpret_cast<WPARAM>(menu), MAKELPARAM(0, system ? 1 : 0));
  }
  uint32_t chosen = 0;
  {
    LOCKED_UI;
    Describe(menu, 0, &Ui().lastMenu);
    // The item stays at the head of the script until PopAnswerItem, so everything needed from it
    // must be read before that call.
    const ScriptItem* item = TakeAnswerItem(ItemKind::ChooseMenu, "popup menu");
    std::vector<std::pair<HMENU, int>> chain;
    bool found = false;
    // A flagged item carries a text path, so "File/Open" is split into "File" and "Open". An
    // unflagged one carries an id, where 0 means the menu is closed without a choice.
    if (item && item->flag) {
      std::vector<std::string> path;
      size_t start = 0;
      for (;;) {
        size_t slash = item->text.find('/', start);
        path.push_back(item->text.substr(
            start, slash == std::string::npos ? std::string::npos : slash - start));
        if (slash == std::string::npos) break;
        start = slash + 1;
      }
      found = FindChoice(menu, 0, &path, 0, &chain);
      if (!found) Fail("no menu item \"" + item->text + "\"");
    } else if (item && item->x != 0) {
      found = FindChoice(menu, static_cast<uint32_t>(item->x), nullptr, 0, &chain);
      if (!found) Fail("no menu item with id " + std::to_string(item->x));
    }
    if (item) PopAnswerItem();
    if (found) {
      // Sub-menus on the way are opened (and told) before the choice.
      bool enabled = true;
      for (size_t i = 0; i < chain.size(); ++i) {
        // Looked up again at each step, because a handler of the WM_INITMENUPOPUP sent for the
        // step before may have changed or destroyed the menus.
        Menu* m = FindMenu(chain[i].first);
        if (!m || static_cast<size_t>(chain[i].second) >= m->items.size()) {
          enabled = false;
          break;
        }
        const MenuItem& it = m->items[static_cast<size_t>(chain[i].second)];
        // A grayed popup on the way blocks the choice as much as a grayed item at its end.
        if (it.flags & (MF_GRAYED | MF_DISABLED)) enabled = false;
        if (it.sub && notify) {
          // Copied before the Send, whose handler may alter the vector that `it` refers to.
          HMENU sub = it.sub;
          int at = chain[i].second;
          Send(window, WM_INITMENUPOPUP, reinterpret_cast<WPARAM>(sub), MAKELPARAM(at, 0));
        }
      }
      if (enabled) {
        // The last item is read afresh, since the handlers just run may have disabled or replaced
        // it.
        Menu* m = FindMenu(chain.back().first);
        if (m && static_cast<size_t>(chain.back().second) < m->items.size()) {
          const MenuItem& it = m->items[static_cast<size_t>(chain.back().second)];
          if (!(it.flags & (MF_GRAYED | MF_DISABLED))) chosen = static_cast<uint32_t>(it.id);
        }
      }
    }
  }
  if (notify) Send(window, WM_EXITMENULOOP, 1, 0);
  // Covers no choice, a disabled item and a command whose id is 0 alike.
  if (!chosen) return 0;
  // With TPM_RETURNCMD the id is the result and nothing is posted.
  if (flags & TPM_RETURNCMD) return static_cast<BOOL>(chosen);
  LOCKED_UI;
  Post(window, system ? WM_SYSCOMMAND : WM_COMMAND, chosen, 0);
  return 1;
}

size_t ArborUiLastMenu(char* buffer, size_t size) {
  LOCKED_UI;
  // Cut to the buffer and terminated; the full length is returned, so a short buffer can be
  // noticed.
  if (buffer && size) snprintf(buffer, size, "%s", Ui().lastMenu.c_str());
  return Ui().lastMenu.size();
}

// ---- Accelerators ------------------------------------------------------------------

HACCEL CreateAcceleratorTableA(const ACCEL* entries, int count) {
  LOCKED_UI;
  if (!entries || count <= 0) return nullptr;
  auto table = std::make_unique<AccelTable>();
  table->entries.assign(entries, entries + count);
  return static_cast<HACCEL>(AddObject(std::move(table)));
}

BOOL DestroyAcceleratorTable(HACCEL table) {
  LOCKED_UI;
  if (!Find<AccelTable>(table, Kind::Accel)) return 0;
  RemoveObject(table);
  return 1;
}

int CopyAcceleratorTableA(HACCEL handle, ACCEL* entries, int count) {
  LOCKED_UI;
  AccelTable* table = Find<AccelTable>(handle, Kind::Accel);
  if (!table) return 0;
  // With no output array the call gives the number of entries, for sizing one.
  if (!entries) return static_cast<int>(table->entries.size());
  int n = std::min<int>(count, static_cast<int>(table->entries.size()));
  for (int i = 0; i < n; ++i) entries[i] = table->entries[static_cast<size_t>(i)];
  return n;
}

int TranslateAcceleratorA(HWND window, HACCEL handle, MSG* message) {
  uint16_t command = 0;
  {
    LOCKED_UI;
    AccelTable* table = Find<AccelTable>(handle, Kind::Accel);
    if (!table || !message || !FindWindow(window)) return 0;
    bool key = message->message == WM_KEYDOWN || message->message == WM_SYSKEYDOWN;
    bool character = message->message == WM_CHAR || message->message == WM_SYSCHAR;
    if (!key && !character) return 0;
    // Modifiers come from the key table as it stands now, not from the message.
    uint8_t held = 0;
    if (Ui().keys[VK_SHIFT] & 0x8000) held |= FSHIFT;
    if (Ui().keys[VK_CONTROL] & 0x8000) held |= FCONTROL;
    if (Ui().keys[VK_MENU] & 0x8000) held |= FALT;
    bool found = false;
    for (const ACCEL& a : table->entries) {
      if (a.fVirt & FVIRTKEY) {
        if (!key || a.key != (message->wParam & 0xFFFF)) continue;
        // Virtual-key entries need exactly the held modifiers: an entry for Ctrl+S does not fire
        // while Shift is down too.
        if ((a.fVirt & (FSHIFT | FCONTROL | FALT)) != held) continue;
      } else {
        if (!character || a.key != (message->wParam & 0xFFFF)) continue;
        // For character entries just Alt is compared, as Shift and Ctrl have already shaped the
        // character.
        if ((a.fVirt & FALT) != (held & FALT)) continue;
      }
      command = a.cmd;
      found = true;
      break;
    }
    if (!found) return 0;
  }
  // The 1 in the high word marks the command as coming from an accelerator. The result is 1
  // whatever the handler returns, and the caller should then not dispatch the key message.
  Send(window, WM_COMMAND, MAKEWPARAM(command, 1), 0);
  return 1;
}
