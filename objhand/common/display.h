// Showing an object through a metafile: playing it at a position and a size
// in twips, a bitmap of it compatible with the screen so that painting it
// again at the same size and on the same background is one block transfer,
// and a copy of it on the clipboard as a metafile picture.
//
// A handler derives its object record from CMetafileObject and supplies
// LoadObjectMetafile, which (re)makes the metafile from the stored object.
// Once the cached bitmap exists the metafile is dropped; it is made again
// whenever the bitmap cannot serve (a new size or background, the
// clipboard).
#pragma once

#include <cstdint>

#include "arborgdi.h"
#include "objhand/common/subheap.h"

namespace obj {

// The fields a metafile-showing object keeps. Handles are the object's own
// except `palette` when the host set it.
struct MetafileView {
  HMETAFILE metafile = nullptr;   // null: not loaded
  HPALETTE ownPalette = nullptr;  // the picture's own palette, or null
  HBITMAP cachedBitmap = nullptr;
  HPALETTE palette = nullptr;    // the palette in use for painting
  COLORREF cacheBackground = 0;  // the background the cached bitmap was drawn on
  int16_t displayWidth = 0;      // twips: the size the object is painted at
  int16_t displayHeight = 0;
  int16_t naturalWidth = 0;  // twips: the picture's own size
  int16_t naturalHeight = 0;
  int16_t cacheWidth = 0;  // twips: the display size of the cached bitmap
  int16_t cacheHeight = 0;
};

// An object record shown through a metafile, on the default sub-heap.
class CMetafileObject : public SubHeapObject {
 public:
  CMetafileObject() = default;
  CMetafileObject(const CMetafileObject&) = delete;
  CMetafileObject& operator=(const CMetafileObject&) = delete;
  // Frees the cached bitmap, the metafile and the own palette.
  virtual ~CMetafileObject();

  // Makes view.metafile (and the own palette and natural size when it can)
  // from the stored object: 0, or 1 with the error text, or a corpus code.
  virtual int16_t LoadObjectMetafile(HDC dc) = 0;

  MetafileView view;
};

// Pixels of a size in twips at the context's pixels per inch.
int TwipsToPixelsX(HDC dc, int twips);
int TwipsToPixelsY(HDC dc, int twips);

// Plays the object's metafile on dc with its top left at (x, y) and the
// display size. Unless noErase, rect is first filled with dc's background
// colour, also when the metafile cannot be made. The context's state is
// saved and restored around it. 0 or the load's failure.
int16_t PlayObjectMetafile(CMetafileObject* object, HDC dc, int x, int y, const RECT* rect,
                           bool noErase);
// Draws the picture on dc's background colour into a new bitmap compatible
// with dc and keeps it; the metafile is dropped after. 0, or 1 with UI
// string 57 or 58, or the play's failure (the metafile then stays).
int16_t BuildCachedBitmap(CMetafileObject* object, HDC dc);
void FreeCachedBitmap(CMetafileObject* object);

// The painting of an object shown through a metafile (OBJ_PAINT). direct:
// the metafile is played at (x, y) without erasing, result 0. Otherwise the
// cached bitmap (made again when dc's background or the display size
// changed) is copied to (x, y) in one block transfer; without one, rect is
// erased and the metafile played. A dc that is no live device context
// fails with UI string 59 and changes nothing.
int16_t PaintMetafileObject(CMetafileObject* object, HDC dc, int x, int y, const RECT* rect,
                            bool direct);

// OBJ_COPYTOCLIPBOARD: a copy of the metafile (made again first when it was
// dropped) as CF_METAFILEPICT at the display size. The host opens and
// empties the clipboard. 0, or 1 with UI string 45 or 48, or the load's
// failure.
int16_t CopyMetafileObjectToClipboard(CMetafileObject* object);

// A METAFILEPICT block for metafile: mapping mode MM_ANISOTROPIC, extents
// the size in hundredths of a millimetre (1440 twips = 2540). 0 and the
// block in *out, or 1 with UI string 12512.
int16_t MakeMetafilePict(HMETAFILE metafile, int widthTwips, int heightTwips, HGLOBAL* out);

}  // namespace obj
