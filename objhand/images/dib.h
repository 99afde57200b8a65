// The rules of packed device-independent bitmaps (a BITMAPINFOHEADER or
// BITMAPCOREHEADER, the colour table, the pixel rows) as the bitmap handler
// reads them from stored objects, files and the clipboard. Every reader
// checks its sizes before any arithmetic on them: a block whose header,
// colour table or pixel rows do not lie inside it is refused.
#pragma once

#include <cstddef>
#include <cstdint>

#include "arborgdi.h"

namespace obj {

inline constexpr uint32_t kBmpFileHeaderSize = 14;
inline constexpr uint32_t kInfoHeaderSize = 40;
inline constexpr uint32_t kCoreHeaderSize = 12;

// What a DIB's header says.
struct DibInfo {
  uint32_t headerSize = 0;  // 40 (info) or 12 (core)
  int32_t width = 0;
  int32_t height = 0;  // negative: top-down rows
  uint16_t bitCount = 0;
  uint32_t compression = 0;
  uint32_t sizeImage = 0;
  uint32_t colorsUsed = 0;
};

// Reads the header at the start of bytes (size bytes long): false when it
// is neither a 40-byte nor a 12-byte header or does not fit.
bool ReadDibHeader(const uint8_t* bytes, size_t size, DibInfo* info);
// biClrUsed when the header is 40 bytes and that is not 0, else 2, 16 or
// 256 for 1, 4 and 8 bits per pixel, else 0; never more than 2^bits
// entries and never more than 256.
uint32_t DibColorCount(const DibInfo& info);
// 12 for a 40-byte header with bit fields, else the colour count times 4
// (3 for a core header).
uint32_t DibColorTableSize(const DibInfo& info);
// The bytes of the pixel rows: for a run-length image biSizeImage, for an
// uncompressed one the row stride times the rows. 0 when it cannot be
// known (another compression, a run-length image without its size) or
// does not fit 32 bits.
uint32_t DibImageSize(const DibInfo& info);
// Whether a packed DIB of size bytes holds its header, its colour table
// and its pixel rows; then info holds its header.
bool CheckPackedDib(const uint8_t* bytes, size_t size, DibInfo* info);
// The logical palette of the colour table (version 0x300, an entry per
// colour, flags 0), or null when the DIB has no colour table.
HPALETTE DibPalette(const uint8_t* dib, const DibInfo& info);
// A 40-byte header for width x height and bits per pixel rounded up to 1,
// 4, 8 or 24, with its image size.
void FillDibHeader(uint8_t* header, int32_t width, int32_t height, uint32_t bits);

}  // namespace obj
