// A second library that uses what another made: it reads the context's
// pixel, the palette's entry, the metafile's size and the block's size.
#include "arborgdi.h"

extern "C" __attribute__((visibility("default"))) uint32_t GdiTestUse(
    HDC dc, HPALETTE palette, HMETAFILE metafile, HGLOBAL block, COLORREF* pixel, uint8_t* red) {
  *pixel = GetPixel(dc, 1, 1);
  uint8_t entry[4] = {};
  GetPaletteEntries(palette, 0, 1, entry);
  *red = entry[0];
  return GetMetaFileBitsEx(metafile, 0, nullptr) + static_cast<uint32_t>(GlobalSize(block));
}
