// TIFF pictures through libtiff: the first directory read as RGBA, bottom
// row first, stored as 24-bit rows with alpha laid over white. A strip or
// tile that cannot be read fails the import rather than leaving a hole.
#include <tiffio.h>

#include <cstring>

#include "objhand/filters/decoders.h"
#include "objhand/filters/filterlib.h"

namespace gf {

namespace {

// Decodes the first directory of a TIFF held in memory into a 24-bit DIB. libtiff reaches the
// bytes through the callbacks below, which share one Source as their handle; DecodeTiff then has
// the whole picture made as RGBA and lays it over white row by row. The Source must outlive the
// TIFF handle.
struct Source {
  const uint8_t* data;
  toff_t size;
  toff_t at;
};

tmsize_t Read(thandle_t handle, void* buffer, tmsize_t count) {
  auto* source = static_cast<Source*>(handle);
  if (count < 0) return 0;
  toff_t n = static_cast<toff_t>(count);
  // Seek may leave the position past the end, where the unsigned subtraction below would wrap.
  if (source->at > source->size) return 0;
  if (n > source->size - source->at) n = source->size - source->at;
  std::memcpy(buffer, source->data + source->at, n);
  source->at += n;
  return static_cast<tmsize_t>(n);
}
tmsize_t Write(thandle_t, void*, tmsize_t) { return 0; }
toff_t Seek(thandle_t handle, toff_t offset, int whence) {
  auto* source = static_cast<Source*>(handle);
  toff_t base = whence == SEEK_CUR ? source->at : whence == SEEK_END ? source->size : 0;
  // The arithmetic is unsigned and wraps, so negative offsets work: size 100 with offset -8 from
  // the end gives 92.
  source->at = base + offset;
  return source->at;
}
int Close(thandle_t) { return 0; }
toff_t Size(thandle_t handle) { return static_cast<Source*>(handle)->size; }
// Answering 0 offers no mapping, so data comes through Read; the "m" in the open mode asks for the
// same.
int Map(thandle_t, void**, toff_t*) { return 0; }
void Unmap(thandle_t, void*, toff_t) {}

uint8_t OverWhite(uint32_t colour, uint32_t alpha) {
  return static_cast<uint8_t>((colour * alpha + 255 * (255 - alpha) + 127) / 255);
}

}  // namespace

int16_t DecodeTiff(const uint8_t* data, size_t size, HGLOBAL preferences, std::vector<uint8_t>* dib,
                   int* width, int* height) {
  // libtiff reports through handlers of its own; the filter stays quiet.
  TIFFSetErrorHandler(nullptr);
  TIFFSetWarningHandler(nullptr);
  Source source{data, size, 0};
  TIFF* tiff = TIFFClientOpen("picture", "rm", &source, Read, Write, Seek, Close, Size, Map, Unmap);
  if (!tiff) return 1;
  // A missing tag leaves its zero, which the size check refuses.
  uint32_t w = 0, h = 0;
  TIFFGetField(tiff, TIFFTAG_IMAGEWIDTH, &w);
  TIFFGetField(tiff, TIFFTAG_IMAGELENGTH, &h);
  Dib out;
  int16_t result = 1;
  // The product is taken in 64 bits before the raster is allocated. As neither side is zero, the
  // limit also keeps both small enough for the casts to int.
  if (w > 0 && h > 0 && uint64_t(w) * h <= kMaxPixels &&
      out.Make(static_cast<int>(w), static_cast<int>(h), 24, 0)) {
    std::vector<uint32_t> raster(size_t(w) * h);
    // The orientation puts the top row first, matching Row(y), and the final 1 makes libtiff stop
    // at the first read error.
    if (TIFFReadRGBAImageOriented(tiff, w, h, raster.data(), ORIENTATION_TOPLEFT, 1)) {
      for (uint32_t y = 0; y < h; ++y) {
        uint8_t* row = out.Row(static_cast<int>(y));
        const uint32_t* source = raster.data() + size_t(y) * w;
        for (uint32_t x = 0; x < w; ++x) {
          const uint32_t p = source[x], a = TIFFGetA(p);
          row[3 * x] = OverWhite(TIFFGetB(p), a);
          row[3 * x + 1] = OverWhite(TIFFGetG(p), a);
          row[3 * x + 2] = OverWhite(TIFFGetR(p), a);
        }
      }
      *dib = out.Bytes();
      *width = out.Width();
      *height = out.Height();
      ReportProgress(preferences, 90);
      result = 0;
    }
  }
  TIFFClose(tiff);
  return result;
}

}  // namespace gf
