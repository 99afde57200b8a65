// Device-independent bitmaps as bytes: the header, colour table and pixel
// rows read and written byte by byte, little-endian, with every size checked
// against the bytes there are.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

#include "platform/gdi/objects.h"

namespace gdi {

struct DibInfo {
  uint32_t headerSize = 0;
  int width = 0, height = 0;  // height > 0 always
  bool topDown = false;
  int bitCount = 0;
  uint32_t compression = BI_RGB;
  uint32_t sizeImage = 0;        // as the header says
  uint32_t tableEntries = 0;     // entries in the colour table
  size_t tableBytes = 0;         // bytes of the table (or of the bit-field masks)
  size_t stride = 0;             // bytes per row (uncompressed)
  std::vector<uint32_t> colors;  // the table as COLORREF values
  uint32_t masks[3] = {0, 0, 0};
  // Bytes of pixel data the image needs: stride x height uncompressed, the
  // header's image size for run-length images.
  size_t BitsBytes() const;
  // Header and table together.
  size_t InfoBytes() const { return headerSize + tableBytes; }
};

// The default palette's 20 colours.
const std::vector<PaletteEntry>& DefaultPaletteEntries();

// Reads the header and colour table; avail is the number of bytes at info
// (SIZE_MAX when the caller vouches for them). DIB_PAL_COLORS tables are
// looked up in the palette (or the default one). False when the header is
// no DIB or larger than the display takes.
bool ParseDib(const uint8_t* info, size_t avail, uint32_t usage, const Palette* palette,
              DibInfo* out);
// Decodes the pixel rows into a top-down surface of colour. avail as above;
// a run-length image needs a size, the caller's or its header's.
bool DecodeDib(const DibInfo& dib, const uint8_t* bits, size_t avail, Surface* out);

// The bytes of a DIB of bitCount bits per pixel (1, 4, 8, 24 or 32) of the
// surface's rows: a 40-byte header, the colour table (black and white for
// 1 bit, the palette's entries for 4 and 8) and the rows, bottom row first.
struct EncodedDib {
  std::vector<uint8_t> info;  // header and table
  std::vector<uint8_t> bits;
};
EncodedDib EncodeDib(const Surface& surface, int bitCount,
                     const std::vector<PaletteEntry>& palette);
// The header and table only, for the row count and size a caller reads.
void WriteDibHeader(uint8_t* out, int width, int height, int bitCount, uint32_t sizeImage,
                    uint32_t clrUsed);

}  // namespace gdi
