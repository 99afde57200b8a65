// What an open spotmap holds and does, apart from the corpus: its picture
// and zones read from the stored object through an object stream, the
// picture imported into the metafile it is shown through, and the mouse
// messages that find a zone and hand its link to the host. The handler's
// entries (spotmap.cc) open the corpus object and call these.
#pragma once

#include <cstdint>

#include "objhand.h"
#include "objhand/abspm/spotzones.h"
#include "objhand/common/display.h"

namespace obj {

inline constexpr uint16_t kUiEditorFailed = 13;
inline constexpr uint16_t kUiVerbName = 6;
inline constexpr uint16_t kUiNoWindowClasses = 20;
inline constexpr uint16_t kHandCursor = OBJ_SPOTMAP_HAND_CURSOR;

// The stored spotmap's layout and zones (the list's nodes are the
// spotmap's; FreeZoneList empties it).
struct SpotmapState {
  SpotmapLayout layout;
  List zones{};
};

// The picture of the stored spotmap in a new movable block of image length
// + 2 bytes with FF 00 behind it (the zones read first when the list is
// empty). 0 and the block (the caller's), 1 with UI string 12512 or 26, or
// with 22 when the image length runs past the object, or the stream's
// corpus code. An object that reads as an empty image gives
// an empty block.
int16_t ReadSpotmapPicture(ObjectStream* object, SpotmapState* spotmap, HGLOBAL* block);
// The picture block identified and imported into view (UI string 56 when
// it is not identified, 28 when no import filter reads its format); the
// natural size becomes 360 by 360 twips when the picture tells none.
int16_t ImportSpotmapPicture(HGLOBAL block, HDC dc, MetafileView* view);
// Both: the whole of LoadObjectMetafile after the object was opened.
int16_t LoadSpotmapFromStream(ObjectStream* object, HDC dc, SpotmapState* spotmap,
                              MetafileView* view);

// OBJ_EVENTHANDLER after the window was checked: the hit point is lParam's
// position less the origin. A mouse move over a zone shows the hand cursor
// of instance and answers 1; a press or double click on a zone with a link
// kind calls the host (codes 5 and 6) with the zone's link record and
// rectangle and answers 1; anything else answers 0. Links are handed on,
// never followed.
int16_t HandleZoneMessage(const SpotmapState& spotmap, CLIENT* client, HINSTANCE instance,
                          int xOrigin, int yOrigin, uint16_t message, uint16_t wparam,
                          intptr_t lparam);

}  // namespace obj
