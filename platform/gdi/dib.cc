/*
 * Turns device-independent bitmaps into surfaces of 32-bit pixels and back. Decoding takes two
 * steps: ParseDib checks the header and fills a DibInfo with size, stride, colour table and
 * channel masks, then DecodeDib reads the pixels by it. DecodeDib relies on those fields, so a
 * DibInfo must come from a ParseDib that succeeded. EncodeDib goes the other way and returns
 * header with table and pixel rows separately. Bitmap rows normally run from the bottom up while a
 * Surface starts at the top, so both directions flip them.
 */
#include "platform/gdi/dib.h"

#include <algorithm>
#include <cstring>

#include "shared/coding.h"

namespace gdi {

namespace {

// The test for 0 is needed because __builtin_ctz is undefined for it.
int MaskShift(uint32_t mask) { return mask ? __builtin_ctz(mask) : 0; }
int MaskBits(uint32_t mask) { return mask ? __builtin_popcount(mask >> MaskShift(mask)) : 0; }

// Extracts the channel that the mask selects and scales it to 8 bits. An absent channel, with mask
// 0, reads as 0.
uint8_t Channel(uint32_t value, uint32_t mask) {
  if (!mask) return 0;
  uint32_t v = (value & mask) >> MaskShift(mask);
  int bits = MaskBits(mask);
  if (bits >= 8) return static_cast<uint8_t>(v >> (bits - 8));
  // Spread a narrow channel over 8 bits (5 bits: v << 3 | v >> 2).
  uint32_t out = 0;
  // Repeats the value downwards until 8 bits are filled, so that full intensity stays full: 5 bits
  // of 31 give 248 | 7 = 255. The shifts are 3 and -2; the next, -7, ends the loop.
  for (int shift = 8 - bits; shift > -bits; shift -= bits)
    out |= shift >= 0 ? v << shift : v >> -shift;
  return static_cast<uint8_t>(out);
}

}  // namespace

// Run-length data has no size that follows from the dimensions, so the header's own figure is
// returned, even when it is 0.
size_t DibInfo::BitsBytes() const {
  if (compression == BI_RLE8 || compression == BI_RLE4) return sizeImage;
  return stride * static_cast<size_t>(height);
}

// The 20 static system colours, built once and shared. They stand in when a caller has no palette.
const std::vector<PaletteEntry>& DefaultPaletteEntries() {
  static const std::vector<PaletteEntry> entries = {
      {0, 0, 0, 0},          {0x80, 0, 0, 0},       {0, 0x80, 0, 0},       {0x80, 0x80, 0, 0},
      {0, 0, 0x80, 0},       {0x80, 0, 0x80, 0},    {0, 0x80, 0x80, 0},    {0xC0, 0xC0, 0xC0, 0},
      {0xC0, 0xDC, 0xC0, 0}, {0xA6, 0xCA, 0xF0, 0}, {0xFF, 0xFB, 0xF0, 0}, {0xA0, 0xA0, 0xA4, 0},
      {0x80, 0x80, 0x80, 0}, {0xFF, 0, 0, 0},       {0, 0xFF, 0, 0},       {0xFF, 0xFF, 0, 0},
      {0, 0, 0xFF, 0},       {0xFF, 0, 0xFF, 0},    {0, 0xFF, 0xFF, 0},    {0xFF, 0xFF, 0xFF, 0}};
  return entries;
}

// Reads the header and colour table from at most avail bytes, checking the length before each part
// is read. On false the DibInfo may be partly filled and must not be used.
bool ParseDib(const uint8_t* p, size_t avail, uint32_t usage, const Palette* palette, DibInfo* d) {
  *d = DibInfo();
  if (!p || avail < 4) return false;
  d->headerSize = DecodeFixed32(p);
  bool core = d->headerSize == BITMAPCOREHEADER_SIZE;
  if (!core && (d->headerSize < BITMAPINFOHEADER_SIZE || d->headerSize > 124)) return false;
  if (avail < d->headerSize) return false;
  int64_t width, height;
  uint32_t planes, clrUsed = 0;
  if (core) {
    // The core header stores 16-bit dimensions; the height is sign-extended so that a negative one
    // is recognised below.
    width = DecodeFixed16(p + 4);
    height = static_cast<int16_t>(DecodeFixed16(p + 6));
    planes = DecodeFixed16(p + 8);
    d->bitCount = DecodeFixed16(p + 10);
  } else {
    width = static_cast<int32_t>(DecodeFixed32(p + 4));
    height = static_cast<int32_t>(DecodeFixed32(p + 8));
    planes = DecodeFixed16(p + 12);
    d->bitCount = DecodeFixed16(p + 14);
    d->compression = DecodeFixed32(p + 16);
    d->sizeImage = DecodeFixed32(p + 20);
    clrUsed = DecodeFixed32(p + 32);
  }
  (void)planes;
  // A negative height marks rows stored from the top down. Negating in 64 bits keeps the smallest
  // 32-bit value from overflowing.
  if (height < 0) {
    d->topDown = true;
    height = -height;
  }
  // The sides are capped before the product is tested, so the multiplication cannot overflow 64
  // bits.
  if (width <= 0 || height <= 0 || width > 65536 || height > 65536 ||
      static_cast<uint64_t>(width) * static_cast<uint64_t>(height) > kMaxPixels) {
    return false;
  }
  d->width = static_cast<int>(width);
  d->height = static_cast<int>(height);
  switch (d->bitCount) {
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
  switch (d->compression) {
    case BI_RGB:
      break;
    case BI_RLE8:
      // Run-length data is accepted from the bottom up only; DecodeRle counts its rows that way.
      if (d->bitCount != 8 || d->topDown) return false;
      break;
    case BI_RLE4:
      if (d->bitCount != 4 || d->topDown) return false;
      break;
    case BI_BITFIELDS:
      if (d->bitCount != 16 && d->bitCount != 32) return false;
      break;
    default:
      return false;
  }
  // Rows are padded to 4 bytes: 3 pixels of 24 bits are 72 bits, which round up to 96, or 12
  // bytes.
  d->stride = ((static_cast<size_t>(d->width) * d->bitCount + 31) / 32) * 4;
  if (d->bitCount <= 8) {
    uint32_t full = 1u << d->bitCount;
    // A count of 0 or one beyond the depth's range means a full table: 8 bits with 300 stated
    // gives 256 entries.
    d->tableEntries = clrUsed && clrUsed < full ? clrUsed : full;
  } else {
    d->tableEntries = std::min<uint32_t>(clrUsed, 256);
  }
  // A table entry is a 2-byte palette index, a 3-byte colour after a core header, or a 4-byte
  // colour otherwise.
  size_t entrySize = usage == DIB_PAL_COLORS ? 2 : core ? 3 : 4;
  const uint8_t* table = p + d->headerSize;
  if (d->compression == BI_BITFIELDS) {
    // Headers of 52 bytes or more hold the three masks themselves at offset 40. After a shorter
    // one they follow as 12 separate bytes.
    if (d->headerSize >= 52) {
      for (int i = 0; i < 3; ++i) d->masks[i] = DecodeFixed32(p + 40 + 4 * i);
    } else {
      d->tableBytes = 12;
      if (avail < d->headerSize + 12) return false;
      for (int i = 0; i < 3; ++i) d->masks[i] = DecodeFixed32(table + 4 * i);
    }
    d->tableEntries = 0;
  } else {
    d->tableBytes = d->tableEntries * entrySize;
    if (avail < d->headerSize + d->tableBytes) return false;
    const std::vector<PaletteEntry>& pal = palette ? palette->entries : DefaultPaletteEntries();
    d->colors.resize(d->tableEntries);
    for (uint32_t i = 0; i < d->tableEntries; ++i) {
      const uint8_t* e = table + i * entrySize;
      if (usage == DIB_PAL_COLORS) {
        uint16_t index = DecodeFixed16(e);
        // An index beyond the palette becomes black instead of reading past its end.
        PaletteEntry c = index < pal.size() ? pal[index] : PaletteEntry{0, 0, 0, 0};
        d->colors[i] = RGB(c.r, c.g, c.b);
      } else {
        d->colors[i] = RGB(e[2], e[1], e[0]);
      }
    }
  }
  if (d->bitCount == 16 && d->compression == BI_RGB) {
    // Plain 16-bit pixels have 5 bits a channel and an unused top bit. With these masks DecodeDib
    // handles them like bit fields.
    d->masks[0] = 0x7C00, d->masks[1] = 0x03E0, d->masks[2] = 0x001F;
  } else if (d->bitCount == 32 && d->compression == BI_RGB) {
    d->masks[0] = 0xFF0000, d->masks[1] = 0xFF00, d->masks[2] = 0xFF;
  }
  return true;
}

namespace {

uint32_t TableColor(const DibInfo& d, uint32_t index) {
  // A table may be shorter than the pixel depth allows: with 10 entries, a 4-bit pixel of 12 reads
  // as 0, black.
  return index < d.colors.size() ? d.colors[index] : 0;
}

// Run-length images: pixels not reached stay the first colour of the table.
// Runs past the end of a row are cut there: the column stops at the width,
// so rows that never end cost only their bytes and the column never wraps.
bool DecodeRle(const DibInfo& d, const uint8_t* bits, size_t avail, Surface* out) {
  int x = 0, y = 0;  // y counts from the bottom
  bool four = d.compression == BI_RLE4;
  auto put = [&](uint32_t index) {
    if (x >= d.width) return;
    if (y < d.height) out->At(x, d.height - 1 - y) = TableColor(d, index);
    ++x;
  };
  size_t i = 0;
  while (i + 1 < avail) {
    uint8_t count = bits[i], value = bits[i + 1];
    i += 2;
    if (count) {
      for (int k = 0; k < count && x < d.width; ++k)
        put(four ? ((k & 1) ? value & 0xF : value >> 4) : value);
      continue;
    }
    // A count of 0 introduces an escape: 0 ends the row, 1 ends the image, 2 moves the position,
    // and 3 or more announces that many literal pixels.
    if (value == 0) {
      x = 0;
      ++y;
    } else if (value == 1) {
      break;
    } else if (value == 2) {
      if (i + 1 >= avail) break;
      x = std::min(x + bits[i], d.width);
      y += bits[i + 1];
      i += 2;
    } else {
      size_t bytes = four ? (value + 1) / 2 : value;
      if (i + bytes > avail) break;
      for (int k = 0; k < value && x < d.width; ++k) {
        uint8_t b = bits[i + (four ? k / 2 : k)];
        put(four ? ((k & 1) ? b & 0xF : b >> 4) : b);
      }
      // Literal data is padded to an even length: 5 pixels of 4 bits take 3 bytes, and the
      // position moves on by 4.
      i += (bytes + 1) & ~size_t{1};
    }
    if (y >= d.height) break;
  }
  // Data that breaks off early still counts as success, and what was decoded up to there is kept.
  return true;
}

}  // namespace

bool DecodeDib(const DibInfo& d, const uint8_t* bits, size_t avail, Surface* out) {
  // The fill with the first table colour is what run-length images show where no run reaches. The
  // surface is resized even if the pixels then prove missing.
  if (!out->Resize(d.width, d.height, TableColor(d, 0))) return false;
  if (!bits) return false;
  if (d.compression == BI_RLE8 || d.compression == BI_RLE4) {
    // The runs end where the caller's bytes or the stated size end; with
    // neither known there is no telling where they stop.
    size_t have = d.sizeImage ? std::min<size_t>(avail, d.sizeImage) : avail;
    // An avail of SIZE_MAX stands for an unknown length. Uncompressed images can do with that, as
    // their size follows from the stride and height.
    if (have == SIZE_MAX) return false;
    return DecodeRle(d, bits, have, out);
  }
  if (avail < d.stride * static_cast<size_t>(d.height)) return false;
  for (int row = 0; row < d.height; ++row) {
    const uint8_t* src = bits + static_cast<size_t>(row) * d.stride;
    int y = d.topDown ? row : d.height - 1 - row;
    uint32_t* dst = &out->At(0, y);
    for (int x = 0; x < d.width; ++x) {
      uint32_t c;
      switch (d.bitCount) {
        case 1:
          c = TableColor(d, (src[x >> 3] >> (7 - (x & 7))) & 1);
          break;
        case 4:
          c = TableColor(d, (x & 1) ? src[x >> 1] & 0xF : src[x >> 1] >> 4);
          break;
        case 8:
          c = TableColor(d, src[x]);
          break;
        case 24:
          c = RGB(src[3 * x + 2], src[3 * x + 1], src[3 * x]);
          break;
        case 16: {
          uint32_t v = DecodeFixed16(src + 2 * x);
          c = RGB(Channel(v, d.masks[0]), Channel(v, d.masks[1]), Channel(v, d.masks[2]));
          break;
        }
        default: {
          uint32_t v = DecodeFixed32(src + 4 * x);
          c = RGB(Channel(v, d.masks[0]), Channel(v, d.masks[1]), Channel(v, d.masks[2]));
          break;
        }
      }
      dst[x] = c;
    }
  }
  return true;
}

// Writes a header for an uncompressed image; out must have room for BITMAPINFOHEADER_SIZE bytes.
// Fields not set here stay 0, and a positive height means bottom-up rows.
void WriteDibHeader(uint8_t* out, int width, int height, int bitCount, uint32_t sizeImage,
                    uint32_t clrUsed) {
  std::memset(out, 0, BITMAPINFOHEADER_SIZE);
  EncodeFixed32(out, BITMAPINFOHEADER_SIZE);
  EncodeFixed32(out + 4, static_cast<uint32_t>(width));
  EncodeFixed32(out + 8, static_cast<uint32_t>(height));
  EncodeFixed16(out + 12, 1);
  EncodeFixed16(out + 14, static_cast<uint16_t>(bitCount));
  EncodeFixed32(out + 16, BI_RGB);
  EncodeFixed32(out + 20, sizeImage);
  EncodeFixed32(out + 32, clrUsed);
}

// For 8 bits or fewer, pixels are matched to a table: black and white for 1 bit, otherwise the
// given palette or, if that is empty, the default one.
EncodedDib EncodeDib(const Surface& s, int bitCount, const std::vector<PaletteEntry>& palette) {
  EncodedDib out;
  size_t stride = ((static_cast<size_t>(s.width) * bitCount + 31) / 32) * 4;
  size_t entries = bitCount <= 8 ? (size_t{1} << bitCount) : 0;
  std::vector<PaletteEntry> table;
  if (bitCount == 1) {
    table = {{0, 0, 0, 0}, {0xFF, 0xFF, 0xFF, 0}};
  } else if (bitCount <= 8) {
    table = palette.empty() ? DefaultPaletteEntries() : palette;
    // The header states 0 colours used, which means a full table, so a shorter palette is filled
    // up with black and a longer one is cut.
    table.resize(entries, PaletteEntry{0, 0, 0, 0});
  }
  out.info.resize(BITMAPINFOHEADER_SIZE + entries * 4);
  WriteDibHeader(out.info.data(), s.width, s.height, bitCount,
                 static_cast<uint32_t>(stride * s.height), 0);
  for (size_t i = 0; i < entries; ++i) {
    uint8_t* e = &out.info[BITMAPINFOHEADER_SIZE + 4 * i];
    e[0] = table[i].b, e[1] = table[i].g, e[2] = table[i].r, e[3] = 0;
  }
  Palette lookup;
  lookup.entries = table;
  out.bits.assign(stride * static_cast<size_t>(s.height), 0);
  for (int row = 0; row < s.height; ++row) {
    uint8_t* dst = &out.bits[static_cast<size_t>(row) * stride];
    int y = s.height - 1 - row;
    // Remembers the last colour and its index, so that a stretch of equal pixels searches the
    // palette once. The start value has a nonzero top byte, which RGB() does not produce.
    uint32_t last = 0xFFFFFFFF, lastIndex = 0;
    for (int x = 0; x < s.width; ++x) {
      uint32_t c = s.At(x, y);
      if (bitCount <= 8) {
        if (c != last) {
          last = c;
          // The threshold is about half of the largest sum, 765: a gray of 128 gives 384 and turns
          // white, 127 gives 381 and turns black.
          lastIndex = bitCount == 1 ? (GetRValue(c) + GetGValue(c) + GetBValue(c) >= 384 ? 1u : 0u)
                                    : lookup.Nearest(c);
        }
        uint32_t v = lastIndex;
        if (bitCount == 1) {
          // Pixels are merged with OR into bytes that assign set to 0, the leftmost pixel in the
          // highest bit.
          dst[x >> 3] |= static_cast<uint8_t>(v << (7 - (x & 7)));
        } else if (bitCount == 4) {
          dst[x >> 1] |= static_cast<uint8_t>((x & 1) ? v : v << 4);
        } else {
          dst[x] = static_cast<uint8_t>(v);
        }
      } else if (bitCount == 24) {
        dst[3 * x] = GetBValue(c), dst[3 * x + 1] = GetGValue(c), dst[3 * x + 2] = GetRValue(c);
      } else {
        dst[4 * x] = GetBValue(c), dst[4 * x + 1] = GetGValue(c), dst[4 * x + 2] = GetRValue(c);
      }
    }
  }
  return out;
}

}  // namespace gdi
