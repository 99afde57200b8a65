// What every graphics filter library of ours shares: the information and
// setup entries, reading the picture a call names (a file, or a movable
// block holding the picture, FF 00 and zeros), turning a decoded raster
// into a packed DIB and that into a metafile of one DIB record, and the
// filter's own registration.
//
// Import filters give the picture's bounding box in pixels at 96 units per
// inch, so a picture keeps its pixel size through an import and a BMP
// export.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

#include "objhand.h"

namespace gf {

// Pictures larger than this many pixels are refused before decoding.
inline constexpr uint64_t kMaxPixels = uint64_t{1} << 24;
inline constexpr int kMaxSide = 32767;
inline constexpr uint16_t kUnitsPerInch = 96;

// The preferences block a filter hands out (a movable global block).
struct Preferences {
  PFN_FILTERPROGRESS progress;
  uint16_t paletteCount;
  uint8_t palette[256][4];  // red, green, blue, flags
};

// Ordinal 1: a fresh preferences block, and the kind.
int16_t FilterInfo(int16_t kind, HGLOBAL* preferences);
// "EscapeSetup": 27 accepted, 25 keeps the progress procedure, 7 writes
// the palette of the last import (1032-byte block). 0 handled, 1 not.
int16_t FilterEscape(HGLOBAL preferences, int16_t code, int16_t count, void* in, void* out);
// Reports percent through the preferences' progress procedure.
void ReportProgress(HGLOBAL preferences, int percent);
// Keeps an image's colours (red, green, blue triples) for code 7.
void KeepPalette(HGLOBAL preferences, const uint8_t* rgb, size_t count);

// The bytes of the picture a call names; false when there are none.
bool ReadPicture(const FilterFileSpec* file, std::vector<uint8_t>* bytes);

// A decoded picture as a packed DIB: a 40-byte header, the colour table,
// rows bottom up, each padded to 4 bytes.
class Dib {
 public:
  // False when the size is refused.
  bool Make(int width, int height, int bitCount, size_t colours);
  uint8_t* Row(int fromTop);  // a row, counted from the top
  uint8_t* Colours();         // RGBQUAD entries
  size_t Stride() const { return m_stride; }
  int Width() const { return m_width; }
  int Height() const { return m_height; }
  const std::vector<uint8_t>& Bytes() const { return m_bytes; }

 private:
  std::vector<uint8_t> m_bytes;
  size_t m_stride = 0;
  size_t m_colours = 0;
  int m_width = 0;
  int m_height = 0;
};

// The bytes of a metafile of one StretchDIBits record that draws the packed
// DIB at (0, 0, width, height).
std::vector<uint8_t> DibMetafile(const uint8_t* dib, size_t size, int width, int height);
// The metafile made from those bytes into picture with its bounding box; 0,
// or 1 when the metafile cannot be made.
int16_t PictureFromDib(const uint8_t* dib, size_t size, int width, int height,
                       FilterPictInfo* picture);

// Registers the library under "...\Graphics Filters\<side>\<extension>"
// with its own file name as "Path". 0, or 1.
int16_t RegisterFilter(const void* address, const char* side, const char* extension);

}  // namespace gf
