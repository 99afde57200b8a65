// Operations of the display that the metafile player and the entry points
// share and that the C interface does not offer as such: their byte inputs
// carry the number of bytes there are, so nothing is read past them.
#pragma once

#include <cstddef>
#include <cstdint>

#include "arborgdi.h"

namespace gdi {

// The context's saved-state depth (0 when nothing is saved).
int SaveDepth(HDC dc);
// Adds the record's line to the call log.
void LogRecord(HDC dc, uint16_t function);

// StretchDIBits over a packed DIB of `size` bytes (header, table, bits).
// topDownSource: the source y counts from the top row (the block-transfer
// records), else from the bottom row as StretchDIBits does.
int StretchDibBytes(HDC dc, int x, int y, int w, int h, int sx, int sy, int sw, int sh,
                    const uint8_t* dib, size_t size, uint32_t usage, uint32_t rop,
                    bool topDownSource);
// SetDIBitsToDevice over a packed DIB of `size` bytes whose bits hold
// `scans` rows from row `start` (counted from the bottom).
int SetDibToDeviceBytes(HDC dc, int x, int y, int w, int h, int sx, int sy, uint32_t start,
                        uint32_t scans, const uint8_t* dib, size_t size, uint32_t usage);

HBRUSH CreateBrushOfStyle(int style, COLORREF color, int hatch);
HFONT CreateTheFont(int height);
// A palette from LOGPALETTE bytes, of which there are size.
HPALETTE CreatePaletteBytes(const uint8_t* bytes, size_t size);
HBRUSH CreateDibPatternBrushBytes(const uint8_t* dib, size_t size, uint32_t usage);

}  // namespace gdi
