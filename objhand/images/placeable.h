// The placeable header of a Windows metafile file (22 bytes: the key
// 0x9AC6CDD7, a zero handle, the bounding box, units per inch, a reserved
// zero and the XOR of the ten words before the checksum) and the checks of
// the 18-byte METAHEADER that follows it.
#pragma once

#include <cstddef>
#include <cstdint>

namespace obj {

inline constexpr uint32_t kPlaceableSize = 22;
inline constexpr uint32_t kMetaHeaderSize = 18;
inline constexpr uint32_t kPlaceableKey = 0x9AC6CDD7u;
// The side of a metafile that tells no size of its own: 2 inches.
inline constexpr int16_t kDefaultSide = 2880;

struct PlaceableHeader {
  int16_t left = 0, top = 0, right = 0, bottom = 0;
  uint16_t inch = 0;
};

// Whether the 22 bytes begin with the key.
bool HasPlaceableKey(const uint8_t* bytes, size_t size);
PlaceableHeader ReadPlaceableHeader(const uint8_t* bytes);
// A header of box (0, 0, width, height) at 1440 units per inch, with its
// checksum.
void MakePlaceableHeader(uint8_t* out, int16_t width, int16_t height);
// The twips size of the header's box; 360 x 360 when units per inch are 0.
void PlaceableTwips(const PlaceableHeader& header, int16_t* width, int16_t* height);
// A METAHEADER of type 1 or 2 and header size 9 words: its metafile size in
// bytes (size words x 2), or 0 when it is none.
uint32_t MetaHeaderBytes(const uint8_t* bytes, size_t size);

// The twips size of a clipboard metafile picture of mapping mode mm and
// extents x, y (MM_TEXT at the context's pixels per inch); false for a
// mapping mode outside 1 to 8.
bool MetafilePictTwips(int32_t mm, int32_t x, int32_t y, int logPixelsX, int logPixelsY,
                       int16_t* width, int16_t* height);

}  // namespace obj
