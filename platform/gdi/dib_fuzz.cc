// Packed DIBs from outside through the calls that take no length with
// their bits (StretchDIBits, SetDIBitsToDevice, SetDIBits, CreateDIBitmap),
// onto a memory context and a metafile context. The header and table sit
// in a buffer as large as any table can be; the bits are handed over in a
// buffer of exactly the bytes the header vouches for (its rows by width
// uncompressed, its image size for runs, or the bytes there are for runs
// of no stated size), so that any read past them is the display's own.
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <vector>

#include "arborgdi.h"
#include "shared/coding.h"

namespace {

constexpr size_t kMostBits = size_t{1} << 22;

// The bits a caller of the header must hand over (for runs of no stated
// size, which vouch for none, the bytes there are); 0 when that is none or
// more than the target takes.
size_t VouchedBits(const uint8_t* info, size_t given) {
  const uint32_t headerSize = DecodeFixed32(info);
  int64_t width, height;
  uint32_t bits, compression = BI_RGB, sizeImage = 0;
  if (headerSize == BITMAPCOREHEADER_SIZE) {
    width = DecodeFixed16(info + 4);
    height = static_cast<int16_t>(DecodeFixed16(info + 6));
    bits = DecodeFixed16(info + 10);
  } else {
    width = static_cast<int32_t>(DecodeFixed32(info + 4));
    height = static_cast<int32_t>(DecodeFixed32(info + 8));
    bits = DecodeFixed16(info + 14);
    compression = DecodeFixed32(info + 16);
    sizeImage = DecodeFixed32(info + 20);
  }
  if (compression == BI_RLE8 || compression == BI_RLE4) {
    const size_t vouched = sizeImage ? sizeImage : given;
    return vouched <= kMostBits ? vouched : 0;
  }
  if (width <= 0 || bits == 0 || bits > 32) return 0;
  const uint64_t rows = height < 0 ? -height : height;
  const uint64_t stride = (static_cast<uint64_t>(width) * bits + 31) / 32 * 4;
  if (rows == 0 || stride > kMostBits || stride * rows > kMostBits) return 0;
  return stride * rows;
}

void Draw(HDC dc, const uint8_t* info, const uint8_t* bits) {
  StretchDIBits(dc, 0, 0, 16, 12, 0, 0, 16, 12, bits, info, DIB_RGB_COLORS, SRCCOPY);
  SetDIBitsToDevice(dc, 0, 0, 16, 12, 0, 0, 0, 12, bits, info, DIB_PAL_COLORS);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static HDC canvas = [] {
    HDC dc = CreateCompatibleDC(nullptr);
    SelectObject(dc, CreateBitmap(16, 12, 1, 24, nullptr));
    return dc;
  }();
  if (size < 2 || size > (1 << 20)) return 0;
  // The first two bytes split the rest into the header and table, and the bits.
  const size_t infoSize = std::min<size_t>(DecodeFixed16(data), size - 2);
  std::vector<uint8_t> info(124 + 256 * 4 + 12, 0);
  std::memcpy(info.data(), data + 2, std::min(infoSize, info.size()));
  const uint8_t* given = data + 2 + infoSize;
  const size_t givenSize = size - 2 - infoSize;
  const size_t vouched = VouchedBits(info.data(), givenSize);
  if (vouched == 0) return 0;
  std::vector<uint8_t> bits(given, given + std::min(givenSize, vouched));
  bits.resize(vouched, 0);
  bits.shrink_to_fit();
  Draw(canvas, info.data(), bits.data());
  HDC recorder = CreateMetaFileA(nullptr);
  Draw(recorder, info.data(), bits.data());
  DeleteMetaFile(CloseMetaFile(recorder));
  if (HBITMAP made =
          CreateDIBitmap(canvas, info.data(), CBM_INIT, bits.data(), info.data(), DIB_RGB_COLORS)) {
    SetDIBits(canvas, made, 0, 12, bits.data(), info.data(), DIB_RGB_COLORS);
    DeleteObject(made);
  }
  return 0;
}
