/*
 * Reads the two header forms of a packed DIB, derives from them where the colour table and pixel
 * rows lie, and builds a palette or a fresh header. CheckPackedDib is the gate: it fills a DibInfo
 * through ReadDibHeader, computes the table and image sizes from it and compares their sum with
 * the block's length. DibPalette is given no length, so its block must have passed that gate
 * first. No state is kept between calls.
 */
#include "objhand/images/dib.h"

#include <cstring>

#include "shared/coding.h"

namespace obj {

bool ReadDibHeader(const uint8_t* bytes, size_t size, DibInfo* info) {
  *info = DibInfo{};
  if (!bytes || size < 4) return false;
  const uint32_t headerSize = DecodeFixed32(bytes);
  if (headerSize == kInfoHeaderSize && size >= kInfoHeaderSize) {
    info->headerSize = headerSize;
    info->width = static_cast<int32_t>(DecodeFixed32(bytes + 4));
    info->height = static_cast<int32_t>(DecodeFixed32(bytes + 8));
    info->bitCount = DecodeFixed16(bytes + 14);
    info->compression = DecodeFixed32(bytes + 16);
    info->sizeImage = DecodeFixed32(bytes + 20);
    info->colorsUsed = DecodeFixed32(bytes + 32);
    return true;
  }
  if (headerSize == kCoreHeaderSize && size >= kCoreHeaderSize) {
    info->headerSize = headerSize;
    // Core headers hold 16-bit sizes, sign-extended here: a stored 0xFFFF becomes -1, which
    // CheckPackedDib refuses as a width.
    info->width = static_cast<int16_t>(DecodeFixed16(bytes + 4));
    info->height = static_cast<int16_t>(DecodeFixed16(bytes + 6));
    info->bitCount = DecodeFixed16(bytes + 10);
    return true;
  }
  return false;
}

uint32_t DibColorCount(const DibInfo& info) {
  uint32_t limit = 0;
  switch (info.bitCount) {
    case 1:
      limit = 2;
      break;
    case 4:
      limit = 16;
      break;
    case 8:
      limit = 256;
      break;
    default:
      // This limit only caps a stated colour count: 4 for 2 bits, 256 for 24 bits.
      limit = info.bitCount < 8 && info.bitCount > 0 ? (1u << info.bitCount) : 256;
      break;
  }
  // A 24-bit image may state colours too; 4 of them put 16 bytes before its rows.
  if (info.headerSize == kInfoHeaderSize && info.colorsUsed != 0) {
    return info.colorsUsed < limit ? info.colorsUsed : limit;
  }
  return info.bitCount == 1 || info.bitCount == 4 || info.bitCount == 8 ? limit : 0;
}

uint32_t DibColorTableSize(const DibInfo& info) {
  if (info.headerSize == kInfoHeaderSize && info.compression == BI_BITFIELDS) return 12;
  return DibColorCount(info) * (info.headerSize == kCoreHeaderSize ? 3 : 4);
}

uint32_t DibImageSize(const DibInfo& info) {
  if (info.compression == BI_RLE8 || info.compression == BI_RLE4) {
    // Runs end where their bytes end: without a stated size nothing says
    // where that is.
    return info.sizeImage;
  }
  if (info.compression != BI_RGB && info.compression != BI_BITFIELDS) return 0;
  if (info.width <= 0 || info.height == 0) return 0;
  // Widened before the negation, since -INT32_MIN does not fit 32 bits.
  const uint64_t rows = info.height < 0 ? -static_cast<int64_t>(info.height) : info.height;
  const uint64_t stride =
      (uint64_t{static_cast<uint32_t>(info.width)} * info.bitCount + 31) / 32 * 4;
  // With at most 32 bits per pixel this product stays below 2^64, so the range test after it sees
  // the true size.
  const uint64_t size = stride * rows;
  if (size > UINT32_MAX) return 0;
  // Uncompressed rows are what their width says, whatever biSizeImage
  // claims.
  return static_cast<uint32_t>(size);
}

bool CheckPackedDib(const uint8_t* bytes, size_t size, DibInfo* info) {
  if (!ReadDibHeader(bytes, size, info)) return false;
  switch (info->bitCount) {
    case 1:
    case 4:
    case 8:
    case 16:
    case 24:
    case 32:
      break;
    default:
      return false;
  }
  // INT32_MIN is refused so that callers can negate an accepted height in 32 bits.
  if (info->width <= 0 || info->height == 0 || info->height == INT32_MIN) return false;
  if ((info->compression == BI_RLE8 && info->bitCount != 8) ||
      (info->compression == BI_RLE4 && info->bitCount != 4) ||
      (info->compression == BI_BITFIELDS && info->bitCount != 16 && info->bitCount != 32)) {
    return false;
  }
  const uint64_t table = DibColorTableSize(*info);
  const uint64_t image = DibImageSize(*info);
  if (image == 0) return false;
  return uint64_t{info->headerSize} + table + image <= size;
}

HPALETTE DibPalette(const uint8_t* dib, const DibInfo& info) {
  const uint32_t count = DibColorCount(info);
  if (count == 0 || (info.headerSize == kInfoHeaderSize && info.compression == BI_BITFIELDS)) {
    return nullptr;
  }
  const uint32_t entry = info.headerSize == kCoreHeaderSize ? 3 : 4;
  // Room for the version, the count and 256 entries, the most DibColorCount returns.
  uint8_t logical[4 + 256 * 4] = {};
  EncodeFixed16(logical, 0x300);
  EncodeFixed16(logical + 2, static_cast<uint16_t>(count));
  const uint8_t* table = dib + info.headerSize;
  for (uint32_t i = 0; i < count; ++i) {
    // The table stores blue, green, red and the palette wants red, green, blue, so bytes 2 and 0
    // change places.
    logical[4 + i * 4] = table[i * entry + 2];
    logical[4 + i * 4 + 1] = table[i * entry + 1];
    logical[4 + i * 4 + 2] = table[i * entry];
    logical[4 + i * 4 + 3] = 0;
  }
  return CreatePalette(logical);
}

void FillDibHeader(uint8_t* header, int32_t width, int32_t height, uint32_t bits) {
  // 16 and 32 bits also become 24.
  const uint16_t bitCount = bits <= 1 ? 1 : bits <= 4 ? 4 : bits <= 8 ? 8 : 24;
  std::memset(header, 0, kInfoHeaderSize);
  EncodeFixed32(header, kInfoHeaderSize);
  EncodeFixed32(header + 4, static_cast<uint32_t>(width));
  EncodeFixed32(header + 8, static_cast<uint32_t>(height));
  EncodeFixed16(header + 12, 1);
  EncodeFixed16(header + 14, bitCount);
  const uint64_t rows = height < 0 ? -static_cast<int64_t>(height) : height;
  const uint64_t size = (uint64_t{static_cast<uint32_t>(width)} * bitCount + 31) / 32 * 4 * rows;
  // A size beyond 32 bits is written as 0.
  EncodeFixed32(header + 20, size > UINT32_MAX ? 0 : static_cast<uint32_t>(size));
}

}  // namespace obj
