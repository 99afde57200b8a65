// Windows bitmap files: the file's DIB, checked, with a header of 40 bytes
// (or the 12-byte core header) as the display reads it.
#include <cstring>

#include "objhand/filters/decoders.h"
#include "objhand/filters/filterlib.h"
#include "shared/coding.h"

namespace gf {

// Checks the headers and sizes first and then copies the parts into dib. The width and height are
// written only on success, the height without its sign; the copied header keeps the sign, which
// marks rows stored top down.
int16_t DecodeBmp(const uint8_t* data, size_t size, HGLOBAL preferences, std::vector<uint8_t>* dib,
                  int* width, int* height) {
  // 14 bytes of file header and 12 of the smallest picture header, so the fixed reads of the core
  // header stay inside the data.
  if (size < 14 + 12 || data[0] != 'B' || data[1] != 'M') return 1;
  const uint8_t* header = data + 14;
  const size_t available = size - 14;
  const uint32_t headerSize = DecodeFixed32(header);
  const uint32_t bitsOffset = DecodeFixed32(data + 10);
  int64_t w, h;
  uint32_t bitCount, compression = 0, colours = 0;
  if (headerSize == 12) {
    w = DecodeFixed16(header + 4);
    h = static_cast<int16_t>(DecodeFixed16(header + 6));
    bitCount = DecodeFixed16(header + 10);
  } else if (headerSize >= 40 && headerSize <= 124 && headerSize <= available) {
    // The header is known to lie whole within the file here, which covers the reads up to header +
    // 36.
    w = static_cast<int32_t>(DecodeFixed32(header + 4));
    h = static_cast<int32_t>(DecodeFixed32(header + 8));
    bitCount = DecodeFixed16(header + 14);
    compression = DecodeFixed32(header + 16);
    colours = DecodeFixed32(header + 32);
  } else {
    return 1;
  }
  // 64 bits wide, so that negating the lowest 32-bit height does not overflow.
  const int64_t rows = h < 0 ? -h : h;
  if (w <= 0 || rows <= 0 || w > kMaxSide || rows > kMaxSide ||
      uint64_t(w) * uint64_t(rows) > kMaxPixels) {
    return 1;
  }
  if (bitCount != 1 && bitCount != 4 && bitCount != 8 && bitCount != 16 && bitCount != 24 &&
      bitCount != 32) {
    return 1;
  }
  // Run-length data goes with 8 bits (1) or 4 bits (2) and cannot be top down; bit fields (3) go
  // with 16 or 32 bits.
  if (compression > 3 || (compression == 1 && bitCount != 8) ||
      (compression == 2 && bitCount != 4) ||
      (compression == 3 && bitCount != 16 && bitCount != 32) ||
      ((compression == 1 || compression == 2) && h < 0)) {
    return 1;
  }
  const size_t entry = headerSize == 12 ? 3 : 4;
  // A count of 0 means the full table: 16 colours at 4 bits.
  if (colours == 0 && bitCount <= 8) colours = 1u << bitCount;
  // Also keeps the rgb array below within its 256 entries.
  if (colours > 256) return 1;
  // Bit-field masks sit behind a 40-byte header, inside a larger one.
  const size_t masks = compression == 3 ? 12 : 0;
  const size_t table =
      bitCount <= 8 || headerSize == 12 ? size_t{colours} * entry : (headerSize == 40 ? masks : 0);
  const size_t afterHeader = 14 + size_t{headerSize};
  if (afterHeader + table > size) return 1;
  size_t bitsAt = afterHeader + table;
  // The file's own offset counts only when it lies behind the table and inside the file. With 4
  // bits, 16 colours and a 40-byte header the bits start at 14 + 40 + 64 = 118 at the earliest,
  // and an offset of 0 falls back to that.
  if (bitsOffset >= bitsAt && bitsOffset < size) bitsAt = bitsOffset;
  // Rows are padded to 4 bytes: 5 pixels of 24 bits are 120 bits, giving 16 bytes.
  const size_t stride = ((size_t(w) * bitCount + 31) / 32) * 4;
  // The length of run-length data is not known beforehand, so 0 stands for the rest of the file.
  const size_t needed = compression == 1 || compression == 2 ? 0 : stride * size_t(rows);
  if (bitsAt > size || size - bitsAt < needed) return 1;
  const size_t bitsSize = needed ? needed : size - bitsAt;

  // The packed DIB: a 40-byte (or the core) header, masks or colours, bits.
  dib->clear();
  if (headerSize == 12) {
    dib->assign(header, header + 12 + table);
  } else {
    dib->assign(header, header + 40);
    // A longer header is cut to its first 40 bytes, so its size field has to say 40.
    EncodeFixed32(dib->data(), 40);
    // The count is written out even where the file had 0; above 8 bits no table is copied, so it
    // must be 0.
    EncodeFixed32(dib->data() + 32, bitCount <= 8 ? colours : 0);
    if (compression == 3) {
      if (headerSize == 40) {
        dib->insert(dib->end(), header + 40, header + 40 + masks);
      } else {
        // The three masks take bytes 40 to 51 of a larger header, so a shorter one cannot hold
        // them.
        if (headerSize < 52) return 1;
        dib->insert(dib->end(), header + 40, header + 52);
      }
    }
    if (bitCount <= 8)
      dib->insert(dib->end(), data + afterHeader, data + afterHeader + size_t{colours} * 4);
  }
  dib->insert(dib->end(), data + bitsAt, data + bitsAt + bitsSize);

  if (bitCount <= 8) {
    uint8_t rgb[256 * 3];
    // The file stores blue, green, red; KeepPalette takes red first.
    for (uint32_t i = 0; i < colours; ++i) {
      const uint8_t* c = data + afterHeader + i * entry;
      rgb[3 * i] = c[2];
      rgb[3 * i + 1] = c[1];
      rgb[3 * i + 2] = c[0];
    }
    KeepPalette(preferences, rgb, colours);
  }
  *width = static_cast<int>(w);
  *height = static_cast<int>(rows);
  return 0;
}

}  // namespace gf
