// The editor's context menu and accelerators, made from tables here with
// the item texts of the UI library (the part of each command's UI string
// before its line feed).
#include "objhand/abspm/editormenu.h"

#include <cstring>

#include "objhand/abspm/zoneedit.h"
#include "objhand/common/support.h"

namespace obj {

namespace {

// Builds the editor's two context menus and its accelerator table from constant arrays of command
// ids. Append walks an array, turning each id into a menu item, a separator or a nested pop-up,
// and ItemText supplies the item's words. MakeEditorMenu hangs both pop-ups on one bar, the zone
// menu first, because callers pick them by position. The values 0 and 1 are markers inside the
// arrays, so no command may use them as its id.
constexpr uint16_t kSeparator = 0;
constexpr uint16_t kNewZones = 1;  // the sub-menu of tools and link kinds

// Menu 0 is shown over a selected zone, menu 1 over anything else.
constexpr uint16_t kZoneMenu[] = {
    kCmdJumpLink,       kCmdQueryLink,   kCmdProgramLink, kCmdDataLink, kCmdObjectLink,
    kCmdNamedPopupLink, kCmdEndNoteLink, kCmdScriptLink,  kSeparator,   kCmdMoveFirst,
    kCmdMoveLast,       kCmdMoveEarlier, kCmdMoveLater,   kSeparator,   kCmdDelete,
    kSeparator,         kNewZones,       kSeparator,      kCmdSave,     kCmdVersion,
    kCmdClose,
};
constexpr uint16_t kToolsAndKinds[] = {
    kCmdSelect, kCmdRectangle, kCmdRounded, kCmdEllipse, kSeparator, 20040, 20043,
    20045,      20044,         20046,       20041,       20042,      20047,
};
// Starts with a separator because it is appended straight after the tools and kinds in the same
// pop-up.
constexpr uint16_t kPlainMenuTail[] = {kSeparator, kCmdSave, kCmdVersion, kCmdClose};

// The command id doubles as the id of its UI string, so a new command in a table needs a string
// too. A string such as "Delete\nRemoves the zone" gives "Delete"; one without a line feed is used
// whole.
void ItemText(uint16_t command, char* text, size_t size) {
  LoadResString(command, text, size);
  if (char* feed = std::strchr(text, '\n')) *feed = '\0';
}

bool Append(HMENU menu, const uint16_t* items, size_t count) {
  for (size_t i = 0; i < count; ++i) {
    if (items[i] == kSeparator) {
      if (!AppendMenuA(menu, MF_SEPARATOR, 0, nullptr)) return false;
      continue;
    }
    if (items[i] == kNewZones) {
      HMENU sub = CreatePopupMenu();
      // The recursion ends after one level because kToolsAndKinds holds no kNewZones; putting that
      // marker there would make it endless.
      if (!sub || !Append(sub, kToolsAndKinds, std::size(kToolsAndKinds))) return false;
      char text[kUiStringSize];
      LoadResString(kUiNewZonesMenu, text, sizeof text);
      if (!AppendMenuA(menu, MF_POPUP, reinterpret_cast<uintptr_t>(sub), text)) return false;
      continue;
    }
    char text[kUiStringSize];
    ItemText(items[i], text, sizeof text);
    if (!AppendMenuA(menu, MF_STRING, items[i], text)) return false;
  }
  return true;
}

}  // namespace

// Once both pop-ups are attached they belong to the bar, so the caller has a single handle to
// destroy.
HMENU MakeEditorMenu() {
  HMENU bar = CreateMenu();
  HMENU zone = CreatePopupMenu();
  HMENU plain = CreatePopupMenu();
  const bool made = bar && zone && plain && Append(zone, kZoneMenu, std::size(kZoneMenu)) &&
                    Append(plain, kToolsAndKinds, std::size(kToolsAndKinds)) &&
                    Append(plain, kPlainMenuTail, std::size(kPlainMenuTail)) &&
                    AppendMenuA(bar, MF_POPUP, reinterpret_cast<uintptr_t>(zone), "") &&
                    AppendMenuA(bar, MF_POPUP, reinterpret_cast<uintptr_t>(plain), "");
  if (!made) {
    if (bar) DestroyMenu(bar);
    return nullptr;
  }
  return bar;
}

// With FVIRTKEY the letters are virtual-key codes, which match the capitals, so they must stay in
// upper case here.
HACCEL MakeEditorAccelerators() {
  static const ACCEL kKeys[] = {
      {FVIRTKEY | FCONTROL, 'S', kCmdSave},          {FVIRTKEY, VK_DELETE, kCmdDelete},
      {FVIRTKEY | FCONTROL, 'W', kCmdClose},         {FVIRTKEY, VK_ESCAPE, kCmdSelect},
      {FVIRTKEY | FCONTROL, 'R', kCmdRectangle},     {FVIRTKEY | FCONTROL, 'O', kCmdRounded},
      {FVIRTKEY | FCONTROL, 'E', kCmdEllipse},       {FVIRTKEY | FCONTROL, VK_HOME, kCmdMoveFirst},
      {FVIRTKEY | FCONTROL, VK_END, kCmdMoveLast},   {FVIRTKEY | FCONTROL, VK_UP, kCmdMoveEarlier},
      {FVIRTKEY | FCONTROL, VK_DOWN, kCmdMoveLater},
  };
  return CreateAcceleratorTableA(kKeys, static_cast<int>(std::size(kKeys)));
}

}  // namespace obj
