/*
 * Runs one popup window in which a spotmap's zones are edited on a private copy. RunSpotmapEditor
 * creates the window and pumps messages until the posted kEditorClosed arrives; SPM_WINDOWPROC
 * finds the SpotmapEditor behind the window bytes and passes messages to the handlers. Presses,
 * moves and a timer take the state from idle through dragPending to dragging, and EndZoneDrag
 * brings it back, applying the outline or not. Outlines and handles are drawn by inversion during
 * a drag, so each drawing must be paired with its removal.
 */
#include "objhand/abspm/editor.h"

#include <cstdlib>
#include <cstring>

#include "arborgdi.h"
#include "objhand/abspm/dialogs.h"
#include "objhand/abspm/palette.h"
#include "objhand/abspm/spmcmd.h"
#include "objhand/common/services.h"
#include "objhand/common/support.h"

namespace obj {

// The window bytes are read as a pointer only after the class name matches, since another class
// may keep something else there. Null also comes back before OnCreate has stored the state and
// after OnDestroy has cleared it, so callers can ask here whether an editor is still alive.
SpotmapEditor* EditorOf(HWND window) {
  char name[32] = {};
  if (!IsWindow(window) || !GetClassNameA(window, name, sizeof name) ||
      CompareTextNoCase(name, kEditorClass, sizeof kEditorClass) != 0) {
    return nullptr;
  }
  return reinterpret_cast<SpotmapEditor*>(GetWindowLongPtrA(window, 0));
}

namespace {

RECT ZoneRect(const SpotZone& zone) { return RECT{zone.left, zone.top, zone.right, zone.bottom}; }

void DrawShape(HDC dc, uint8_t shape, const RECT& r) {
  switch (shape) {
    case kZoneRectangle:
      Rectangle(dc, r.left, r.top, r.right, r.bottom);
      break;
    case kZoneRounded:
      RoundRect(dc, r.left, r.top, r.right, r.bottom, kZoneCorner, kZoneCorner);
      break;
    case kZoneEllipse:
      Ellipse(dc, r.left, r.top, r.right, r.bottom);
      break;
    default:
      break;
  }
}

// While a new zone is being drawn this is that zone, although the list does not hold it yet.
SpotZone* SelectedZone(const SpotmapEditor* editor) { return editor->edit.selected; }

// The handles of the zone drawn (or removed: they are inverted) on a
// context of the window.
void InvertHandles(SpotmapEditor* editor, const SpotZone& zone) {
  // A context obtained here is given back at once; the one held for a drag is left to
  // ReleaseDragDc.
  HDC dc = editor->dragDc ? editor->dragDc : GetDC(editor->window);
  DrawSelectionHandles(zone, dc);
  if (dc != editor->dragDc) ReleaseDC(editor->window, dc);
}

// Opposite corners and edges share a cursor. Codes without a case, kHitInside among them, give
// null, and SetCursor with null hides the pointer, so callers filter those codes first.
HCURSOR CursorOfCode(uint16_t code) {
  switch (code) {
    case kHitTop:
    case kHitBottom:
      return LoadCursorA(nullptr, IDC_SIZENS);
    case kHitLeft:
    case kHitRight:
      return LoadCursorA(nullptr, IDC_SIZEWE);
    case kHitTopLeft:
    case kHitBottomRight:
      return LoadCursorA(nullptr, IDC_SIZENWSE);
    case kHitBottomLeft:
    case kHitTopRight:
      return LoadCursorA(nullptr, IDC_SIZENESW);
    case kHitMove:
      return LoadCursorA(UiLibrary(), MAKEINTRESOURCEA(kMoveCursor));
    default:
      return nullptr;
  }
}

void BeginZoneDrag(SpotmapEditor* editor, SpotZone* zone) {
  editor->dragDc = GetDC(editor->window);
  // With a black pen in this mode the same outline drawn twice restores the pixels, which lets
  // TrackZoneDrag move it without a repaint.
  SetROP2(editor->dragDc, R2_NOTXORPEN);
  SelectObject(editor->dragDc, GetStockObject(BLACK_PEN));
  SelectObject(editor->dragDc, GetStockObject(NULL_BRUSH));
  editor->dragging = true;
  SetCapture(editor->window);
  // Takes the old selection's handles off the screen before edit.selected changes; afterwards
  // nothing would know where they were.
  if (SpotZone* selected = SelectedZone(editor)) DrawSelectionHandles(*selected, editor->dragDc);
  editor->edit.selected = zone;
  editor->dragRect = ZoneRect(*zone);
  DrawShape(editor->dragDc, zone->shape, editor->dragRect);
}

// The first drawing removes the outline at its old place and the second shows it at the new one,
// so the shape and dragRect must be exactly those last drawn. The zone itself keeps its rectangle
// until EndZoneDrag applies the drag.
void TrackZoneDrag(SpotmapEditor* editor, int x, int y) {
  const uint8_t shape = SelectedZone(editor)->shape;
  DrawShape(editor->dragDc, shape, editor->dragRect);
  TrackRectangle(&editor->dragRect, editor->dragMode, x, y, &editor->anchor);
  DrawShape(editor->dragDc, shape, editor->dragRect);
}

void ReleaseDragDc(SpotmapEditor* editor) {
  if (!editor->dragDc) return;
  ReleaseDC(editor->window, editor->dragDc);
  editor->dragDc = nullptr;
}

// A drawing tool makes a new zone and drags it from the press on. With the select tool a press
// only arms a drag, which the timer or enough movement then starts, so that a plain click selects
// without moving the zone.
void OnButtonDown(SpotmapEditor* editor, int x, int y) {
  if (editor->dragging || editor->dragPending) return;
  if (editor->tool != kToolSelect) {
    SpotZone* zone = AllocZone(0);
    if (!zone) {
      char text[kUiStringSize];
      LoadResString(kUiNoZoneMemory, text, sizeof text);
      ShowMessageBox(editor->window, "%s", kSpotmapCaption, MB_OK | MB_ICONSTOP, {text});
      return;
    }
    zone->shape = static_cast<uint8_t>(editor->tool);
    zone->left = zone->right = static_cast<int16_t>(x);
    zone->top = zone->bottom = static_cast<int16_t>(y);
    zone->region = MakeZoneRegion(zone->shape, x, y, x, y);
    // Marks the zone as owned through edit.selected alone: EndZoneDrag must list or free it, and
    // OnDestroy frees it if the window goes first.
    editor->newZone = true;
    editor->anchor = POINT{x, y};
    // The zone starts as a point, and sizing its bottom-right corner draws it out in whichever
    // direction the mouse goes.
    editor->dragMode = kHitBottomRight;
    BeginZoneDrag(editor, zone);
    return;
  }
  SpotZone* zone = nullptr;
  uint16_t code = kHitNone;
  // The selected zone's handles and frame band go before the list order, so it can be sized even
  // where a zone nearer the head covers it. A press inside it falls through to the search below.
  if (SpotZone* selected = SelectedZone(editor)) {
    code = HitTestFrame(ZoneFrame(*selected), x, y);
    if (code != kHitNone && code != kHitInside) zone = selected;
  }
  if (!zone) {
    for (ListNode* n = editor->edit.zones.head; n; n = n->next) {
      auto* candidate = reinterpret_cast<SpotZone*>(n);
      if (HitTestFrame(ZoneFrame(*candidate), x, y) != kHitNone) {
        zone = candidate;
        break;
      }
    }
    if (!zone) return;  // empty space: the selection stays
    // If the press hit the zone already selected, its handles are inverted twice here and stay as
    // they were.
    if (SpotZone* old = SelectedZone(editor)) InvertHandles(editor, *old);
    editor->edit.selected = zone;
    InvertHandles(editor, *zone);
    code = kHitMove;
  }
  editor->dragMode = code;
  editor->anchor = POINT{x, y};
  editor->dragPending = true;
  SetTimer(editor->window, kDragTimer, kDragDelay, nullptr);
}

void OnMouseMove(SpotmapEditor* editor, int x, int y) {
  if (editor->dragPending) {
    // The comparison is strict: with a distance of 2, a move of 2 pixels keeps the drag pending
    // and one of 3 starts it. The anchor stays at the press, so no movement is lost.
    if (std::abs(x - editor->anchor.x) > editor->dragX ||
        std::abs(y - editor->anchor.y) > editor->dragY) {
      editor->dragPending = false;
      KillTimer(editor->window, kDragTimer);
      BeginZoneDrag(editor, SelectedZone(editor));
    }
    return;
  }
  if (editor->dragging) {
    TrackZoneDrag(editor, x, y);
    SetCursor(CursorOfCode(editor->dragMode));
    return;
  }
  if (editor->tool != kToolSelect) {
    SetCursor(LoadCursorA(nullptr, IDC_CROSS));
    return;
  }
  if (SpotZone* selected = SelectedZone(editor)) {
    const uint16_t code = HitTestFrame(ZoneFrame(*selected), x, y);
    if (code != kHitNone && code != kHitInside) {
      SetCursor(CursorOfCode(code));
      return;
    }
  }
  // The band of an unselected zone shows the move cursor, because a press there can move a zone
  // but not size it.
  for (ListNode* n = editor->edit.zones.head; n; n = n->next) {
    const uint16_t code = HitTestFrame(ZoneFrame(*reinterpret_cast<SpotZone*>(n)), x, y);
    if (code != kHitNone && code != kHitInside) {
      SetCursor(CursorOfCode(kHitMove));
      return;
    }
  }
  SetCursor(LoadCursorA(nullptr, IDC_ARROW));
}

void OnTimer(SpotmapEditor* editor, uintptr_t id) {
  if (id != kDragTimer) return;
  KillTimer(editor->window, kDragTimer);
  // KillTimer does not take back a timer message already queued, so one may arrive after the drag
  // has started or ended.
  if (!editor->dragPending) return;
  editor->dragPending = false;
  if (SelectedZone(editor)) BeginZoneDrag(editor, SelectedZone(editor));
}

// The updater of a popup menu's item by position.
void MenuEnable(const CommandUpdater* u, bool on) {
  EnableMenuItem(static_cast<HMENU>(u->target), u->item,
                 MF_BYPOSITION | (on ? MF_ENABLED : MF_GRAYED));
}
void MenuCheck(const CommandUpdater* u, bool on) {
  CheckMenuItem(static_cast<HMENU>(u->target), u->item,
                MF_BYPOSITION | (on ? MF_CHECKED : MF_UNCHECKED));
}
void MenuCheckRadio(const CommandUpdater* u, bool on) {
  // The mark is set for the checked state alone; the null bitmap leaves an unchecked item without
  // one.
  SetMenuItemBitmaps(static_cast<HMENU>(u->target), u->item, MF_BYPOSITION, nullptr, u->radioMark);
  MenuCheck(u, on);
}

// Goes down into submenus and updates items by position, which is why the updater carries the
// index and not the command id.
void UpdateMenu(SpotmapEditor* editor, HMENU menu) {
  const int count = GetMenuItemCount(menu);
  for (int i = 0; i < count; ++i) {
    if (HMENU sub = GetSubMenu(menu, i)) {
      UpdateMenu(editor, sub);
      continue;
    }
    const uint32_t id = GetMenuItemID(menu, i);
    // Separators have id 0, and an id over 16 bits is no command that UpdateCommandState could
    // take.
    if (id == 0 || id > UINT16_MAX) continue;
    const CommandUpdater updater{
        MenuEnable, MenuCheck, MenuCheckRadio, menu, static_cast<uint32_t>(i), editor->radioMark};
    UpdateCommandState(editor, static_cast<uint16_t>(id), updater);
  }
}

void OnContextMenu(SpotmapEditor* editor, intptr_t lparam) {
  HMENU menu = LoadMenuA(UiLibrary(), MAKEINTRESOURCEA(kEditorMenu));
  if (!menu) return;
  // The resource holds two popups, the first for a selected zone and the second for none.
  // WM_INITMENUPOPUP sets the item states while the menu is tracked.
  if (HMENU sub = GetSubMenu(menu, SelectedZone(editor) ? 0 : 1)) {
    TrackPopupMenu(sub, TPM_LEFTBUTTON, GET_X_LPARAM(lparam), GET_Y_LPARAM(lparam), 0,
                   editor->window, nullptr);
  }
  DestroyMenu(menu);
}

void OnCommand(SpotmapEditor* editor, uint16_t id) {
  // Every command ends a drag first, unapplied: a link edit or a delete
  // must never meet a zone that is being drawn and is not in the list.
  EndZoneDrag(editor, false);
  switch (id) {
    case kCmdSave:
      SaveSpotmap(editor);
      break;
    case kCmdClose:
      // The close may delete the editor before this returns, so nothing after the switch may touch
      // it.
      SendMessageA(editor->window, WM_CLOSE, 0, 0);
      break;
    case kCmdVersion:
      ShowVersionDialog(editor->palette ? editor->palette : editor->window);
      break;
    case kCmdDelete:
      DeleteSelectedZone(editor);
      break;
    case kCmdRectangle:
    case kCmdRounded:
    case kCmdEllipse:
      // Relies on the three shape commands being numbered in the order of the shapes: the command
      // after kCmdRectangle gives the shape after kZoneRectangle.
      SelectTool(editor, static_cast<int16_t>(kZoneRectangle + (id - kCmdRectangle)));
      break;
    case kCmdSelect:
      SelectTool(editor, kToolSelect);
      break;
    case kCmdQueryLink:
      EditQueryLink(editor);
      break;
    case kCmdJumpLink:
      EditJumpLink(editor);
      break;
    case kCmdObjectLink:
      EditObjectLink(editor);
      break;
    case kCmdDataLink:
      EditDataLink(editor);
      break;
    case kCmdMoveFirst:
      MoveZoneFirst(&editor->edit);
      break;
    case kCmdMoveLast:
      MoveZoneLast(&editor->edit);
      break;
    case kCmdMoveEarlier:
      MoveZoneEarlier(&editor->edit);
      break;
    case kCmdMoveLater:
      MoveZoneLater(&editor->edit);
      break;
    case kCmdProgramLink:
      EditProgramLink(editor);
      break;
    default:
      if (id >= kCmdLinkKindFirst && id <= kCmdLinkKindLast) {
        // A link kind applies to zones drawn from now on, so choosing one leaves the select tool
        // for a drawing tool.
        if (editor->tool == kToolSelect) SelectTool(editor, kZoneRectangle);
        SelectLinkKind(editor, static_cast<int16_t>(id - kCmdLinkKindFirst));
      }
      break;
  }
}

void OnPaint(SpotmapEditor* editor) {
  PAINTSTRUCT ps;
  HDC dc = BeginPaint(editor->window, &ps);
  PaintMetafileObject(editor->object, dc, 0, 0, &ps.rcPaint, false);
  HGDIOBJ pen = SelectObject(dc, GetStockObject(BLACK_PEN));
  HGDIOBJ brush = SelectObject(dc, GetStockObject(NULL_BRUSH));
  for (ListNode* n = editor->edit.zones.head; n; n = n->next) {
    const auto* zone = reinterpret_cast<const SpotZone*>(n);
    DrawShape(dc, zone->shape, ZoneRect(*zone));
    // During a drag the handles are off the screen; painting them here would leave squares that
    // nobody inverts away.
    if (zone == SelectedZone(editor) && !editor->dragging) DrawSelectionHandles(*zone, dc);
  }
  SelectObject(dc, pen);
  SelectObject(dc, brush);
  EndPaint(editor->window, &ps);
}

intptr_t OnCreate(HWND window, const CREATESTRUCTA* create) {
  // A window of the class made without a spotmap to edit is a plain one.
  if (!create->lpCreateParams || !IsLiveObject(create->lpCreateParams)) return 0;
  auto* editor = new SpotmapEditor;
  if (!editor) {
    SetErrorTextId(kUiOutOfMemory);
    return -1;
  }
  editor->window = window;
  editor->owner = create->hwndParent;
  editor->object = static_cast<CSpotmapObject*>(create->lpCreateParams);
  HDC screen = GetDC(nullptr);
  editor->radioMark = CreateMenuDotBitmap(screen);
  ReleaseDC(nullptr, screen);
  const int dragX = GetSystemMetrics(SM_CXDRAG);
  const int dragY = GetSystemMetrics(SM_CYDRAG);
  editor->dragX = static_cast<int16_t>(dragX ? dragX : 2);
  editor->dragY = static_cast<int16_t>(dragY ? dragY : 2);
  // From here on EditorOf finds the state, so it must be stored before the palette is made with
  // this window as its owner.
  SetWindowLongPtrA(window, 0, reinterpret_cast<intptr_t>(editor));
  SelectTool(editor, kToolSelect);
  editor->palette = CreateToolPalette(window, POINT{create->x + create->cx / 2, create->y});
  if (!CopyZoneList(&editor->edit.zones, editor->object->spotmap.zones)) {
    if (editor->palette) DestroyWindow(editor->palette);
    if (editor->radioMark) DeleteObject(editor->radioMark);
    // Returning -1 makes the system destroy the window. With the pointer cleared, that WM_DESTROY
    // finds no editor and cannot free it a second time.
    SetWindowLongPtrA(window, 0, 0);
    delete editor;
    SetErrorTextId(kUiOutOfMemory);
    return -1;
  }
  return 0;
}

void OnDestroy(SpotmapEditor* editor) {
  if (editor->dragPending) KillTimer(editor->window, kDragTimer);
  // A zone still being drawn is not in the list, so FreeZoneList would miss it; without newZone
  // the selected zone belongs to the list and must not be freed here.
  if (editor->newZone && editor->edit.selected) FreeZone(editor->edit.selected);
  ReleaseDragDc(editor);
  if (editor->palette) DestroyWindow(editor->palette);
  FreeZoneList(&editor->edit.zones);
  if (editor->radioMark) DeleteObject(editor->radioMark);
  SetWindowLongPtrA(editor->window, 0, 0);
  delete editor;
  // Posted to the thread without a window, since the window is going; RunSpotmapEditor's loop ends
  // on it.
  PostMessageA(nullptr, kEditorClosed, 0, 0);
}

void OnClose(SpotmapEditor* editor) {
  EndZoneDrag(editor, false);
  if (editor->edit.changed) {
    char name[CRP_NAME_SIZE] = "Spotmap";
    if (CRP_GETOBJECTNAMEA(editor->object->corpus, &editor->object->id, name) != 0 || !name[0]) {
      // A failed call may have left something in the buffer, so the fallback is written again.
      std::strcpy(name, "Spotmap");
    }
    char format[kUiStringSize];
    LoadResString(kUiSaveChanges, format, sizeof format);
    const int answer = ShowMessageBox(editor->window, format, kSpotmapCaption,
                                      MB_YESNOCANCEL | MB_ICONWARNING, {name});
    // An answer of 0 means that the box could not be shown and counts as Cancel, so changes are
    // not dropped unasked. A failed save likewise keeps the editor open.
    if (answer == IDCANCEL || answer == 0) return;
    if (answer == IDYES && !SaveSpotmap(editor)) return;
  }
  // The owner is enabled before the window goes, or the system would pass it over and activate
  // some other window.
  if (editor->owner) EnableWindow(editor->owner, 1);
  DestroyWindow(editor->window);
}

}  // namespace

void DrawSelectionHandles(const SpotZone& zone, HDC dc) {
  // InvertRect does not depend on the pen mode, so this works alike on a drag's context and on a
  // paint context.
  RECT squares[8];
  HandleSquares(ZoneFrame(zone), kHandleSize, squares);
  for (const RECT& square : squares) InvertRect(dc, &square);
}

void SelectTool(SpotmapEditor* editor, int16_t tool) {
  EndZoneDrag(editor, false);
  editor->tool = tool;
  SetCursor(LoadCursorA(nullptr, tool == kToolSelect ? IDC_ARROW : IDC_CROSS));
}

void SelectLinkKind(SpotmapEditor* editor, int16_t index) {
  EndZoneDrag(editor, false);
  editor->linkKind = index;
}

void EndZoneDrag(SpotmapEditor* editor, bool apply) {
  // The button came up or a command arrived before the drag began: the selection stays and no zone
  // is changed, whatever apply says.
  if (editor->dragPending) {
    editor->dragPending = false;
    KillTimer(editor->window, kDragTimer);
    return;
  }
  if (!editor->dragging) return;
  // Cleared before the capture is released and before the repaint, since OnPaint leaves out the
  // handles while dragging is set.
  editor->dragging = false;
  if (GetCapture() == editor->window) ReleaseCapture();
  SpotZone* zone = SelectedZone(editor);
  const bool created = editor->newZone;
  editor->newZone = false;
  if (!apply) {
    // The outline goes; a zone being drawn is dropped and not selected.
    DrawShape(editor->dragDc, zone->shape, editor->dragRect);
    ReleaseDragDc(editor);
    if (created) {
      editor->edit.selected = nullptr;
      FreeZone(zone);
    } else {
      // The zone never moved, so repainting its frame brings back its outline and handles.
      const RECT frame = ZoneFrame(*zone);
      InvalidateRect(editor->window, &frame, 1);
    }
    UpdateWindow(editor->window);
    return;
  }
  const RECT old = ZoneFrame(*zone);
  InvalidateRect(editor->window, &old, 1);
  // A drag across the opposite corner leaves the edges swapped: left 10, top 10, right 0, bottom 2
  // becomes 0, 2, 10, 10.
  const RECT placed = NormalizeRectangle(editor->dragRect);
  zone->left = static_cast<int16_t>(placed.left);
  zone->top = static_cast<int16_t>(placed.top);
  zone->right = static_cast<int16_t>(placed.right);
  zone->bottom = static_cast<int16_t>(placed.bottom);
  // With no node to insert after, the zone goes to the head of the list, which owns it from here
  // on.
  if (created) ListInsert(&editor->edit.zones, nullptr, &zone->node);
  SetCursor(LoadCursorA(nullptr, IDC_ARROW));
  // Only the old frame was invalidated, so the outline and handles at the new place are drawn here
  // directly, the outline now as solid lines.
  SetROP2(editor->dragDc, R2_COPYPEN);
  DrawShape(editor->dragDc, zone->shape, placed);
  DrawSelectionHandles(*zone, editor->dragDc);
  editor->edit.changed = true;
  ReleaseDragDc(editor);
  if (created) {
    // The handle is copied first, because editor itself may no longer be readable when the dialog
    // returns.
    const HWND window = editor->window;
    RunLinkEditor(editor, editor->linkKind);
    // The editor may have gone while the dialog ran.
    if (EditorOf(window) != editor) return;
  }
  UpdateWindow(editor->window);
}

void UpdateCommandState(SpotmapEditor* editor, uint16_t command, const CommandUpdater& updater) {
  const CommandState state =
      EditorCommandState(editor->edit, editor->tool, editor->linkKind, command);
  if (!state.handled) return;
  updater.enable(&updater, state.enabled);
  if (state.hasCheck) updater.checkRadio(&updater, state.checked);
}

intptr_t SPM_WINDOWPROC(HWND window, uint32_t message, uintptr_t wparam, intptr_t lparam) {
  if (message == WM_CREATE) return OnCreate(window, reinterpret_cast<const CREATESTRUCTA*>(lparam));
  SpotmapEditor* editor = EditorOf(window);
  if (!editor) return DefWindowProcA(window, message, wparam, lparam);
  // WM_DESTROY must get through even when the spotmap is gone, or OnDestroy would not free the
  // state; it reads nothing from the object.
  if (message != WM_DESTROY && !IsLiveObject(editor->object)) {
    // The host destroyed the spotmap under its editor: the editor goes,
    // its changes with it, before anything reaches the freed record.
    if (editor->owner) EnableWindow(editor->owner, 1);
    DestroyWindow(window);
    return 0;
  }
  switch (message) {
    case WM_DESTROY:
      OnDestroy(editor);
      return 0;
    case WM_CLOSE:
      OnClose(editor);
      return 0;
    case WM_PAINT:
      OnPaint(editor);
      return 0;
    case WM_ERASEBKGND:
      return 0;
    case WM_LBUTTONDOWN:
      OnButtonDown(editor, GET_X_LPARAM(lparam), GET_Y_LPARAM(lparam));
      return 0;
    case WM_MOUSEMOVE:
      OnMouseMove(editor, GET_X_LPARAM(lparam), GET_Y_LPARAM(lparam));
      return 0;
    case WM_LBUTTONUP:
      EndZoneDrag(editor, true);
      return 0;
    case WM_CANCELMODE:
      EndZoneDrag(editor, false);
      return 0;
    case WM_TIMER:
      OnTimer(editor, wparam);
      return 0;
    case WM_CONTEXTMENU:
      OnContextMenu(editor, lparam);
      return 0;
    case WM_INITMENUPOPUP:
      // A nonzero high word means the window's system menu, whose items are not the editor's
      // commands.
      if (HIWORD(lparam) == 0) UpdateMenu(editor, reinterpret_cast<HMENU>(wparam));
      return 0;
    case WM_ACTIVATE:
      // The palette's title bar is drawn active or inactive together with the editor's window.
      if (editor->palette) SendMessageA(editor->palette, WM_NCACTIVATE, wparam, lparam);
      return DefWindowProcA(window, message, wparam, lparam);
    case WM_SETCURSOR:
      // Stops the default handling from putting the class cursor over the one set by OnMouseMove
      // or SelectTool.
      if (reinterpret_cast<HWND>(wparam) == window && LOWORD(lparam) == HTCLIENT) return 1;
      return DefWindowProcA(window, message, wparam, lparam);
    case WM_NOTIFY:
      return ToolbarTooltipText(editor, lparam);
    case WM_COMMAND:
      OnCommand(editor, LOWORD(wparam));
      return 0;
    default:
      return RelayRightButtonUp(window, message, wparam, lparam);
  }
}

int16_t RunSpotmapEditor(CSpotmapObject* object, HWND window, int x, int y) {
  HWND owner = window;
  // Climbs from a child window to the top-level one, because that is the window to own the popup
  // and be disabled.
  while ((static_cast<uint32_t>(GetWindowLongPtrA(owner, GWL_STYLE)) & WS_CHILD) &&
         GetParent(owner)) {
    owner = GetParent(owner);
  }
  HACCEL accelerators = LoadAcceleratorsA(UiLibrary(), MAKEINTRESOURCEA(kEditorAccelerators));
  POINT at{x, y};
  ClientToScreen(window, &at);
  HDC dc = GetDC(window);
  const int width = TwipsToPixelsX(dc, object->view.displayWidth);
  const int height = TwipsToPixelsY(dc, object->view.displayHeight);
  ReleaseDC(window, dc);
  HWND editor = CreateWindowExA(0, kEditorClass, "", WS_POPUP | WS_VISIBLE, at.x, at.y, width,
                                height, owner, nullptr, FrameworkInstance(), object);
  if (!editor) {
    if (accelerators) DestroyAcceleratorTable(accelerators);
    return SetErrorTextId(kUiEditorFailed);
  }
  // Disabled only once the editor exists, so a failed creation leaves the owner usable.
  EnableWindow(owner, 0);
  for (;;) {
    MSG msg;
    while (PeekMessageA(&msg, nullptr, 0, 0, PM_REMOVE)) {
      if (msg.message == WM_QUIT) {
        // The run was stopped: the editor goes without its question.
        if (IsWindow(editor)) {
          EnableWindow(owner, 1);
          DestroyWindow(editor);
          // The end message its destruction posted is this loop's.
          MSG closed;
          PeekMessageA(&closed, reinterpret_cast<HWND>(-1), kEditorClosed, kEditorClosed,
                       PM_REMOVE);
        }
        // The quit message was taken from the queue here and is posted again so that the loop
        // around this one ends too.
        PostQuitMessage(static_cast<int>(msg.wParam));
      }
      // The null window tells the end message from a message of the same number sent to some
      // window, since numbers from WM_USER on are private to each class.
      if ((msg.message == kEditorClosed && !msg.hwnd) || msg.message == WM_QUIT) {
        if (accelerators) DestroyAcceleratorTable(accelerators);
        return 0;
      }
      if (!IsWindow(editor) || !accelerators ||
          !TranslateAcceleratorA(editor, accelerators, &msg)) {
        TranslateMessage(&msg);
        DispatchMessageA(&msg);
      }
    }
    SpotmapEditor* state = EditorOf(editor);
    // Updates the toolbar in small steps: while there is more to set, the loop goes back to the
    // queue first, so input does not wait for the whole toolbar. With nothing left it sleeps until
    // a message comes.
    if (state && UpdateToolbarCommands(state)) continue;
    WaitMessage();
  }
}

}  // namespace obj
