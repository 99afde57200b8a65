/*
 * Answers the spotmap editor's questions about zones and reorders them, keeping no state of its
 * own. A zone goes through ZoneFrame to HitTestFrame, whose code is the mode that TrackRectangle
 * takes on each drag step; NormalizeRectangle then puts crossed edges back in order. The four
 * order moves share Reinsert, which works on the list, the selection and the changed flag held in
 * ZoneEdit. EditorCommandState only reads that state, and disables a move on the same neighbour
 * test that makes the move return false.
 */
#include "objhand/abspm/zoneedit.h"

#include <algorithm>

namespace obj {

RECT ZoneFrame(const SpotZone& zone) {
  return RECT{zone.left - kFrameMargin, zone.top - kFrameMargin, zone.right + kFrameMargin,
              zone.bottom + kFrameMargin};
}

namespace {

// Floor division, so that a frame turned inside out by a drag still gives
// its bands in order.
int FloorHalf(int value) { return value >= 0 ? value / 2 : -((1 - value) / 2); }

// 0 on the low handle band, 1 on the middle handle, 2 on the high band, 3
// anywhere else along the axis.
int Band(int low, int high, int v) {
  const int extent = high - low;
  // The low band is tested first, so where a short frame makes the ranges overlap the lower code
  // wins. On an axis from 0 to 12 the ranges are 0 to 8, 2 to 10 and 4 to 12: point 5 lies in all
  // three and gives 0, 9 gives 1 and 11 gives 2.
  if (v >= low && v <= low + kHandleSize) return 0;
  if (v >= low + FloorHalf(extent - kHandleSize) && v <= low + FloorHalf(extent + kHandleSize)) {
    return 1;
  }
  if (v >= high - kHandleSize && v <= high) return 2;
  return 3;
}

}  // namespace

uint16_t HitTestFrame(const RECT& frame, int x, int y) {
  if (x < frame.left || x > frame.right || y < frame.top || y > frame.bottom) return kHitNone;
  // Rows are the vertical band, columns the horizontal one. Corner areas and border stretches
  // between handles must stay apart here: row 0, column 3 is the top border off its handles and
  // starts a move.
  static constexpr uint16_t kCodes[4][4] = {
      {kHitTopLeft, kHitTop, kHitTopRight, kHitMove},
      {kHitLeft, kHitInside, kHitRight, kHitInside},
      {kHitBottomLeft, kHitBottom, kHitBottomRight, kHitMove},
      {kHitMove, kHitInside, kHitMove, kHitInside},
  };
  return kCodes[Band(frame.top, frame.bottom, y)][Band(frame.left, frame.right, x)];
}

void HandleSquares(const RECT& frame, int size, RECT squares[8]) {
  const int w = frame.right - frame.left;
  const int h = frame.bottom - frame.top;
  const int lefts[3] = {frame.left, frame.left + (w - size) / 2, frame.right - size};
  const int tops[3] = {frame.top, frame.top + (h - size) / 2, frame.bottom - size};
  int n = 0;
  for (int row = 0; row < 3; ++row) {
    for (int column = 0; column < 3; ++column) {
      // Skipping the centre without advancing n leaves exactly eight squares, the size of the
      // caller's array, in order from top left to bottom right.
      if (row == 1 && column == 1) continue;
      squares[n++] = RECT{lefts[column], tops[row], lefts[column] + size, tops[row] + size};
    }
  }
}

void TrackRectangle(RECT* rect, uint16_t mode, int x, int y, POINT* anchor) {
  if (mode == kHitMove) {
    // Only the distance since the previous step is added, because the anchor moves along; with a
    // fixed anchor, earlier steps would be added again.
    const int dx = x - anchor->x;
    const int dy = y - anchor->y;
    rect->left += dx;
    rect->right += dx;
    rect->top += dy;
    rect->bottom += dy;
    *anchor = POINT{x, y};
    return;
  }
  // A corner code carries two bits and so sets two edges. Edges may cross and stay crossed during
  // the drag, so the mode keeps naming the same edge; kHitInside has none of these bits and
  // changes nothing.
  if (mode & kHitTop) rect->top = y;
  if (mode & kHitBottom) rect->bottom = y;
  if (mode & kHitLeft) rect->left = x;
  if (mode & kHitRight) rect->right = x;
}

RECT NormalizeRectangle(const RECT& rect) {
  return RECT{std::min(rect.left, rect.right), std::min(rect.top, rect.bottom),
              std::max(rect.left, rect.right), std::max(rect.top, rect.bottom)};
}

namespace {

// Takes the selected zone out and puts it after position (null: the head).
bool Reinsert(ZoneEdit* edit, ListNode* position) {
  // Needs a selected zone and a position other than its own node, which the callers' neighbour
  // checks ensure. Callers work out position while the zone is still linked.
  ListNode* node = &edit->selected->node;
  ListRemove(&edit->zones, node);
  ListInsert(&edit->zones, position, node);
  edit->changed = true;
  return true;
}

}  // namespace

bool MoveZoneFirst(ZoneEdit* edit) {
  if (!edit->selected || !edit->selected->node.prev) return false;
  return Reinsert(edit, nullptr);
}

bool MoveZoneLast(ZoneEdit* edit) {
  if (!edit->selected || !edit->selected->node.next) return false;
  ListNode* tail = edit->zones.tail;
  return Reinsert(edit, tail);
}

bool MoveZoneEarlier(ZoneEdit* edit) {
  if (!edit->selected || !edit->selected->node.prev) return false;
  // For the second zone this is null, which puts it at the head.
  return Reinsert(edit, edit->selected->node.prev->prev);
}

bool MoveZoneLater(ZoneEdit* edit) {
  if (!edit->selected || !edit->selected->node.next) return false;
  return Reinsert(edit, edit->selected->node.next);
}

namespace {

bool KindIs(const ZoneEdit& edit, const char* kind) {
  return edit.selected && CompareTextNoCase(edit.selected->link.type, kind, CRP_NAME_SIZE) == 0;
}

CommandState Enabled(bool enabled) { return CommandState{true, enabled, false, false}; }
CommandState Checked(bool enabled, bool checked) {
  return CommandState{true, enabled, true, checked};
}

}  // namespace

CommandState EditorCommandState(const ZoneEdit& edit, int16_t tool, int16_t linkKind,
                                uint16_t command) {
  const SpotZone* zone = edit.selected;
  switch (command) {
    case kCmdSave:
      return Enabled(edit.changed);
    case kCmdDelete:
      return Enabled(zone != nullptr);
    case kCmdRectangle:
      return Checked(true, tool == kZoneRectangle);
    case kCmdRounded:
      return Checked(true, tool == kZoneRounded);
    case kCmdEllipse:
      return Checked(true, tool == kZoneEllipse);
    case kCmdSelect:
      return Checked(true, tool == kToolSelect);
    case kCmdQueryLink:
      return Checked(true, KindIs(edit, kLinkQuery) || KindIs(edit, kLinkInterQuery));
    case kCmdNamedPopupLink:
      // The command is disabled, but the mark still shows when the selected zone is of this kind.
      return Checked(false, KindIs(edit, kLinkNamedPopup));
    case kCmdJumpLink:
      return Checked(true, KindIs(edit, kLinkJump) || KindIs(edit, kLinkInterJump));
    case kCmdObjectLink:
      return Checked(true, KindIs(edit, kLinkObject));
    case kCmdDataLink:
      return Checked(true, KindIs(edit, kLinkData));
    case kCmdMoveFirst:
    case kCmdMoveEarlier:
      return Enabled(zone && zone->node.prev);
    case kCmdMoveLast:
    case kCmdMoveLater:
      return Enabled(zone && zone->node.next);
    case kCmdEndNoteLink:
      return Checked(false, KindIs(edit, kLinkEndNote));
    case kCmdProgramLink:
      return Checked(true, KindIs(edit, kLinkProgram));
    case kCmdScriptLink:
      return Checked(false, KindIs(edit, kLinkScript));
    default:
      break;
  }
  // These marks follow the linkKind argument, not the selected zone as the link commands above do.
  if (command >= kCmdLinkKindFirst && command <= kCmdLinkKindLast) {
    const int16_t index = static_cast<int16_t>(command - kCmdLinkKindFirst);
    const bool offered = index != kKindNamedPopup && index != kKindEndNote && index != kKindScript;
    return Checked(offered, linkKind == index);
  }
  // Any other command, such as kCmdClose, comes back with handled false.
  return CommandState{};
}

}  // namespace obj
