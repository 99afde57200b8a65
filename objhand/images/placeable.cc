/*
 * Reads and writes the 22-byte placeable header that can precede a metafile, and works out picture
 * sizes in twips, 1440 to the inch. HasPlaceableKey has to pass before ReadPlaceableHeader may
 * decode the bytes, and PlaceableTwips turns the result into a size. MetaHeaderBytes checks the
 * metafile's own header; MetafilePictTwips takes a mapping mode and extents instead.
 */
#include "objhand/images/placeable.h"

#include "arborgdi.h"
#include "objhand/common/support.h"
#include "objhand/corpus/objectfile.h"
#include "shared/coding.h"

namespace obj {

bool HasPlaceableKey(const uint8_t* bytes, size_t size) {
  return size >= kPlaceableSize && DecodeFixed32(bytes) == kPlaceableKey;
}

PlaceableHeader ReadPlaceableHeader(const uint8_t* bytes) {
  PlaceableHeader header;
  header.left = static_cast<int16_t>(DecodeFixed16(bytes + 6));
  header.top = static_cast<int16_t>(DecodeFixed16(bytes + 8));
  header.right = static_cast<int16_t>(DecodeFixed16(bytes + 10));
  header.bottom = static_cast<int16_t>(DecodeFixed16(bytes + 12));
  header.inch = DecodeFixed16(bytes + 14);
  return header;
}

// Writes 22 bytes to out. With 1440 units to the inch, a width and height in twips go in as they
// are.
void MakePlaceableHeader(uint8_t* out, int16_t width, int16_t height) {
  EncodeFixed32(out, kPlaceableKey);
  EncodeFixed16(out + 4, 0);
  EncodeFixed16(out + 6, 0);
  EncodeFixed16(out + 8, 0);
  EncodeFixed16(out + 10, static_cast<uint16_t>(width));
  EncodeFixed16(out + 12, static_cast<uint16_t>(height));
  EncodeFixed16(out + 14, 1440);
  EncodeFixed32(out + 16, 0);
  // The checksum is the XOR of the ten words before it, so they must all be in place first.
  uint16_t sum = 0;
  for (int i = 0; i < 10; ++i) sum ^= DecodeFixed16(out + 2 * i);
  EncodeFixed16(out + 20, sum);
}

// A span of 1000 units at 500 to the inch gives 2880 twips. A zero inch cannot be divided by, so
// it gets the default size.
void PlaceableTwips(const PlaceableHeader& header, int16_t* width, int16_t* height) {
  if (header.inch == 0) {
    *width = *height = kDefaultPictureSize;
    return;
  }
  *width = static_cast<int16_t>(LongMulDiv(header.right - header.left, 1440, header.inch));
  *height = static_cast<int16_t>(LongMulDiv(header.bottom - header.top, 1440, header.inch));
}

// Returns the metafile's length in bytes, or 0 for a header it rejects. The length is stored in
// words, and the limit keeps the doubling within 32 bits: 100 words give 200.
uint32_t MetaHeaderBytes(const uint8_t* bytes, size_t size) {
  if (size < kMetaHeaderSize) return 0;
  const uint16_t type = DecodeFixed16(bytes);
  const uint16_t headerWords = DecodeFixed16(bytes + 2);
  const uint32_t words = DecodeFixed32(bytes + 6);
  if ((type != 1 && type != 2) || headerWords != 9 || words > UINT32_MAX / 2) return 0;
  return words * 2 >= kMetaHeaderSize ? words * 2 : 0;
}

bool MetafilePictTwips(int32_t mm, int32_t x, int32_t y, int logPixelsX, int logPixelsY,
                       int16_t* width, int16_t* height) {
  // The divisor is the mode's units per inch: 508 tenths of a millimetre at 254 to the inch give
  // 2880 twips.
  auto scale = [](int32_t ext, int32_t divisor) { return LongMulDiv(ext, 1440, divisor); };
  int32_t w = 0, h = 0;
  switch (mm) {
    case MM_TEXT:
      w = logPixelsX ? scale(x, logPixelsX) : 0;
      h = logPixelsY ? scale(y, logPixelsY) : 0;
      break;
    case MM_LOMETRIC:
      w = scale(x, 254);
      h = scale(y, 254);
      break;
    case MM_HIMETRIC:
      w = scale(x, 2540);
      h = scale(y, 2540);
      break;
    case MM_LOENGLISH:
      w = scale(x, 100);
      h = scale(y, 100);
      break;
    case MM_HIENGLISH:
      w = scale(x, 1000);
      h = scale(y, 1000);
      break;
    case MM_TWIPS:
      w = x;
      h = y;
      break;
    case MM_ISOTROPIC:
    case MM_ANISOTROPIC:
      if (mm == MM_ISOTROPIC && x < 0 && y < 0) {
        // Only a proportion: the larger side becomes 2 inches.
        if (-static_cast<int64_t>(x) >= -static_cast<int64_t>(y)) {
          w = kDefaultSide;
          // Both extents are negative here, so the signs cancel: x = -400, y = -200 gives half of
          // kDefaultSide.
          h = LongMulDiv(kDefaultSide, y, x);
        } else {
          h = kDefaultSide;
          w = LongMulDiv(kDefaultSide, x, y);
        }
      } else if (x == 0 || y == 0) {
        w = h = kDefaultSide;
      } else {
        w = scale(x, 2540);
        h = scale(y, 2540);
        w = w < 0 ? -w : w;
        h = h < 0 ? -h : h;
      }
      break;
    default:
      return false;
  }
  *width = static_cast<int16_t>(w);
  *height = static_cast<int16_t>(h);
  return true;
}

}  // namespace obj
