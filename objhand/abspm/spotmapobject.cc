/*
 * Turns a stored spotmap into a shown picture and answers the mouse over its zones. A load reads
 * the layout and zones first, copies the picture bytes into a memory block, finds an import filter
 * for them and imports them into the view; the block is freed when that load ends. The zones stay
 * in the SpotmapState the caller holds, and later mouse messages are matched against them.
 */
#include "objhand/abspm/spotmapobject.h"

#include "objhand/common/filterbridge.h"
#include "objhand/corpus/objectfile.h"

namespace obj {

int16_t ReadSpotmapPicture(ObjectStream* object, SpotmapState* spotmap, HGLOBAL* out) {
  *out = nullptr;
  SpotmapLayout& layout = spotmap->layout;
  // An empty list stands for zones not read yet, so loading the picture again does not add them
  // twice; the layout from the earlier read is then used as it is.
  if (!spotmap->zones.head) {
    if (const int16_t result = ReadSpotmapZones(object, &layout, &spotmap->zones)) return result;
  }
  // The picture must lie inside the object behind its header: a length
  // beyond that is a damaged header, not a block to allocate.
  uint32_t size = 0;
  if (const uint16_t code = object->Size(&size)) {
    return SetCorpusErrorText(static_cast<int16_t>(code), object->ErrorText());
  }
  // The header size is tested first because the unsigned subtraction would wrap for a shorter
  // object. With a 16-byte header and 19 bytes stored, an image length of 3 passes and 4 is
  // refused.
  if (layout.imageLength > 0 &&
      (size < kSpotmapHeaderSize || layout.imageLength > size - kSpotmapHeaderSize)) {
    return SetErrorTextId(kUiObjectReadFailed);
  }
  HGLOBAL block = GlobalAlloc(GHND, size_t{layout.imageLength} + 2);
  if (!block) return SetErrorTextId(kUiOutOfMemory);
  auto* bytes = static_cast<uint8_t*>(GlobalLock(block));
  if (!bytes) {
    GlobalFree(block);
    return SetErrorTextId(kUiLockFailed);
  }
  uint32_t got = 0;
  uint16_t code = layout.imageLength ? object->Seek(layout.imageOffset) : 0;
  if (!code && layout.imageLength) code = object->Read(bytes, layout.imageLength, &got);
  if (code) {
    GlobalUnlock(block);
    GlobalFree(block);
    return SetCorpusErrorText(static_cast<int16_t>(code), object->ErrorText());
  }
  // A picture shorter than its header said ends where it ends; the block
  // is zeroed, so nothing stale follows the end mark.
  if (got > layout.imageLength) got = layout.imageLength;
  bytes[got] = 0xFF;
  bytes[got + 1] = 0x00;
  GlobalUnlock(block);
  *out = block;
  return 0;
}

int16_t ImportSpotmapPicture(HGLOBAL block, HDC dc, MetafileView* view) {
  char extension[4] = {};
  char filter[kFilterPathSize] = {};
  int16_t result;
  if (!IdentifyGraphicsMemory(block, extension)) {
    result = SetErrorTextId(kUiNotIdentified);
  } else if (GetImportFilterPath(extension, filter, sizeof filter) != 0) {
    result = SetErrorTextId(kUiNoImportFilter, {extension});
  } else {
    result = ImportPictureFromMemory(block, dc, filter, view);
  }
  // Runs after a failure too, so the view has a size even without a picture.
  if (view->naturalWidth == 0 || view->naturalHeight == 0) {
    view->naturalWidth = view->naturalHeight = kDefaultPictureSize;
  }
  return result;
}

int16_t LoadSpotmapFromStream(ObjectStream* object, HDC dc, SpotmapState* spotmap,
                              MetafileView* view) {
  HGLOBAL block = nullptr;
  if (const int16_t result = ReadSpotmapPicture(object, spotmap, &block)) return result;
  const int16_t result = ImportSpotmapPicture(block, dc, view);
  GlobalFree(block);
  return result;
}

int16_t HandleZoneMessage(const SpotmapState& spotmap, CLIENT* client, HINSTANCE instance,
                          int xOrigin, int yOrigin, uint16_t message, uint16_t wparam,
                          intptr_t lparam) {
  if (message != WM_MOUSEMOVE && message != WM_LBUTTONDOWN && message != WM_LBUTTONDBLCLK) {
    return 0;
  }
  // The mouse position relative to the picture's top-left corner.
  const int x = GET_X_LPARAM(lparam) - xOrigin;
  const int y = GET_Y_LPARAM(lparam) - yOrigin;
  SpotZone* zone = HitTestZones(spotmap.zones, x, y);
  if (!zone) return 0;
  // Comes before the link test, so a zone with no link kind still shows the hand.
  if (message == WM_MOUSEMOVE) {
    SetCursor(LoadCursorA(instance, MAKEINTRESOURCEA(kHandCursor)));
    return 1;
  }
  if (zone->link.type[0] == 0 || !client || !client->pfnCallBack) return 0;
  // A local that points into the zone's own link: the host must copy what it wants to keep before
  // its callback returns.
  ZoneClickInfo info{&zone->link, zone->left, zone->top, zone->right, zone->bottom};
  client->pfnCallBack(client,
                      message == WM_LBUTTONDOWN ? OBJ_CALLBACK_ZONECLICK : OBJ_CALLBACK_ZONEDBLCLK,
                      &info, 0, wparam);
  return 1;
}

static_assert(sizeof(ZoneClickInfo) == ZONECLICKINFO_SIZE);
static_assert(offsetof(ZoneClickInfo, left) == ZONECLICKINFO_LEFT_OFFSET);

}  // namespace obj
