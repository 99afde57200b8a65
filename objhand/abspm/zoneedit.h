// What the spotmap editor decides without a window: the handle frame of a
// zone and the hit code of a point on it, the squares of the selection
// handles, the rectangle a drag leaves, the order moves of the selected
// zone, and which commands are enabled and checked for an editor state.
// The window procedures (editor.cc, palette.cc) apply these.
#pragma once

#include <cstdint>

#include "arborgdi.h"
#include "objhand/abspm/zonelinks.h"

namespace obj {

// The handle frame lies this far outside a zone's rectangle; its handles
// are squares of this size.
inline constexpr int kFrameMargin = 4;
inline constexpr int kHandleSize = 8;

// Hit codes of a point on a frame: the edges that follow the mouse (top 1,
// bottom 2, left 4, right 8, corners their sums), a move (16), or a point
// of the frame that starts nothing (32); 0 outside.
enum HitCode : uint16_t {
  kHitNone = 0,
  kHitTop = 1,
  kHitBottom = 2,
  kHitLeft = 4,
  kHitRight = 8,
  kHitTopLeft = kHitTop | kHitLeft,
  kHitBottomRight = kHitBottom | kHitRight,
  kHitBottomLeft = kHitBottom | kHitLeft,
  kHitTopRight = kHitTop | kHitRight,
  kHitMove = 16,
  kHitInside = 32,
};

// The zone's rectangle grown by the frame margin on every side.
RECT ZoneFrame(const SpotZone& zone);
// The hit code of (x, y) on frame (bounds inclusive).
uint16_t HitTestFrame(const RECT& frame, int x, int y);
// The eight handle squares of a frame, corners and edge middles (the
// centre left out), each size pixels across.
void HandleSquares(const RECT& frame, int size, RECT squares[8]);
// The rectangle after a drag step of mode to (x, y): a move (16) offsets by
// the distance from the anchor, which becomes (x, y); any other mode sets
// the edges its bits name.
void TrackRectangle(RECT* rect, uint16_t mode, int x, int y, POINT* anchor);
// Left and top the smaller, right and bottom the larger of each pair.
RECT NormalizeRectangle(const RECT& rect);

// The selected zone's moves in the list; false when it is where the move
// would put it (or nothing is selected). Each move that happens marks the
// edit changed.
bool MoveZoneFirst(ZoneEdit* edit);
bool MoveZoneLast(ZoneEdit* edit);
bool MoveZoneEarlier(ZoneEdit* edit);
bool MoveZoneLater(ZoneEdit* edit);

// Editor commands.
enum EditorCommand : uint16_t {
  kCmdSave = 57603,
  kCmdClose = 20007,
  kCmdVersion = 20011,
  kCmdDelete = 20012,
  kCmdRectangle = 20023,
  kCmdRounded = 20024,
  kCmdEllipse = 20025,
  kCmdSelect = 20026,
  kCmdQueryLink = 20029,
  kCmdNamedPopupLink = 20030,
  kCmdJumpLink = 20031,
  kCmdObjectLink = 20032,
  kCmdDataLink = 20033,
  kCmdMoveFirst = 20035,
  kCmdMoveLast = 20036,
  kCmdMoveEarlier = 20037,
  kCmdMoveLater = 20038,
  kCmdEndNoteLink = 20039,
  kCmdLinkKindFirst = 20040,  // 20040 + link kind index, up to 20047
  kCmdLinkKindLast = 20047,
  kCmdProgramLink = 20050,
  kCmdScriptLink = 20051,
};

// Tools: the select tool and the shapes new zones are drawn with.
inline constexpr int16_t kToolSelect = 0;

// Link kind indexes: the link editor that follows the drawing of a zone.
inline constexpr int16_t kKindJump = 0;
inline constexpr int16_t kKindNamedPopup = 1;
inline constexpr int16_t kKindEndNote = 2;
inline constexpr int16_t kKindQuery = 3;
inline constexpr int16_t kKindData = 4;
inline constexpr int16_t kKindProgram = 5;
inline constexpr int16_t kKindObject = 6;
inline constexpr int16_t kKindScript = 7;

// What an editor's state makes of a command: whether it is to be enabled,
// and, for commands with a check rule, whether it carries the mark.
struct CommandState {
  bool handled = false;  // false: the command's state is left as it is
  bool enabled = false;
  bool hasCheck = false;
  bool checked = false;
};
// Stored spotmaps drop "Named Popup" and "End Note" zones when they are
// read, so the editor never offers those links: their commands and
// link-kind indexes stay disabled.
CommandState EditorCommandState(const ZoneEdit& edit, int16_t tool, int16_t linkKind,
                                uint16_t command);

}  // namespace obj
