// A library that paints: it makes a memory context with a bitmap, a
// palette, a metafile and a memory block, all through ARBORGDI.so, for
// another library to use.
#include "arborgdi.h"

extern "C" __attribute__((visibility("default"))) void GdiTestMake(HDC* dc, HPALETTE* palette,
                                                                   HMETAFILE* metafile,
                                                                   HGLOBAL* block) {
  *dc = CreateCompatibleDC(nullptr);
  SelectObject(*dc, CreateBitmap(4, 4, 1, 24, nullptr));
  SetPixel(*dc, 1, 1, RGB(10, 20, 30));
  uint8_t logical[4 + 4] = {0x00, 0x03, 1, 0, 200, 100, 50, 0};
  *palette = CreatePalette(logical);
  HDC meta = CreateMetaFileA(nullptr);
  Rectangle(meta, 0, 0, 2, 2);
  *metafile = CloseMetaFile(meta);
  *block = GlobalAlloc(GMEM_MOVEABLE | GMEM_ZEROINIT, 12);
}
