// The spotmap editor: a popup window over the viewer in which the zones of
// one spotmap are drawn, selected, moved, resized, reordered and given
// their links, on a private copy of the spotmap's zone list that only Save
// puts back. The execute verb runs it in a modal loop of its own
// (RunSpotmapEditor); the tool palette floating over it is palette.cc, the
// commands that change the spotmap are spmcmd.cc.
#pragma once

#include <cstdint>

#include "arborgdi.h"
#include "objhand/abspm/spotmaprecord.h"
#include "objhand/abspm/zoneedit.h"

namespace obj {

inline constexpr char kEditorClass[] = "Arbor SpmEdit";
inline constexpr char kPaletteClass[] = "Arbor Tool Palette";
inline constexpr char kSpotmapCaption[] = "Arbor Spotmaps";
// The message that ends the editor's loop, posted to the task when the
// editor window is destroyed.
inline constexpr uint32_t kEditorClosed = WM_USER + 1;
// The timer that arms a drag after a press held still.
inline constexpr uintptr_t kDragTimer = 120;
inline constexpr uint32_t kDragDelay = 200;
// Resources of the UI library: the context menu, the accelerators, the
// cursor of a zone's frame band.
inline constexpr uint16_t kEditorMenu = 20001;
inline constexpr uint16_t kEditorAccelerators = 20001;
inline constexpr uint16_t kMoveCursor = 20004;
// UI strings.
inline constexpr uint16_t kUiSaveFailed = 10;
inline constexpr uint16_t kUiDeleteZone = 11;
inline constexpr uint16_t kUiNoLinkKind = 15;
inline constexpr uint16_t kUiSaveChanges = 16;
inline constexpr uint16_t kUiNoZoneMemory = 17;
inline constexpr uint16_t kUiPaletteTitle = 18;
inline constexpr uint16_t kUiReadOnlyCorpus = 63;

// The state of one editor window, behind the pointer in its window bytes.
struct SpotmapEditor : SubHeapObject {
  HWND window = nullptr;
  HWND owner = nullptr;  // disabled while the editor runs
  HDC dragDc = nullptr;  // the window's context, held for a whole drag
  CSpotmapObject* object = nullptr;
  HWND palette = nullptr;        // the tool palette, or null when it could not be made
  int16_t dragX = 2, dragY = 2;  // how far a press may move before it drags
  ZoneEdit edit;                 // the editor's own zones, selection and modified flag
  int16_t tool = kToolSelect;
  int16_t linkKind = kKindJump;
  HBITMAP radioMark = nullptr;  // the check mark of menu items
  bool dragPending = false;
  bool dragging = false;
  bool newZone = false;  // the dragged zone is being drawn and is not in the list
  uint16_t dragMode = kHitNone;
  POINT anchor{};
  RECT dragRect{};
};

// The editor window's procedure, registered with its class.
intptr_t SPM_WINDOWPROC(HWND window, uint32_t message, uintptr_t wparam, intptr_t lparam);

// The execute verb: opens the editor over window at its client point (x,
// y), sized to the spotmap's display size, and runs it until it closes. 0
// when the editor has closed; 1 with UI string 13 when it could not open.
int16_t RunSpotmapEditor(CSpotmapObject* object, HWND window, int x, int y);

// The editor of an editor window (null for any other window).
SpotmapEditor* EditorOf(HWND window);

// One command's enabled state and check mark set on a menu item or a
// toolbar button.
struct CommandUpdater {
  void (*enable)(const CommandUpdater* updater, bool on);
  void (*check)(const CommandUpdater* updater, bool on);
  void (*checkRadio)(const CommandUpdater* updater, bool on);
  void* target;       // the menu or the toolbar window
  uint32_t item;      // the item's position (menus) or command id (toolbars)
  HBITMAP radioMark;  // the check mark bitmap of menu items
};
// Sets command's state through updater by the editor's rules; commands
// without a rule are left as they are.
void UpdateCommandState(SpotmapEditor* editor, uint16_t command, const CommandUpdater& updater);

// The drag and selection steps the commands share.
void SelectTool(SpotmapEditor* editor, int16_t tool);
void SelectLinkKind(SpotmapEditor* editor, int16_t index);
void EndZoneDrag(SpotmapEditor* editor, bool apply);
// Inverts the handle squares of the zone's frame on dc (drawing them twice
// removes them).
void DrawSelectionHandles(const SpotZone& zone, HDC dc);

}  // namespace obj
