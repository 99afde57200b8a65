// GIF pictures through giflib: the first image of the file, 8 bits per
// pixel with its colour map (kept for the palette escape).
#include <gif_lib.h>

#include <cstring>

#include "objhand/filters/decoders.h"
#include "objhand/filters/filterlib.h"

namespace gf {

namespace {

// Decodes a GIF held in memory into an 8-bit DIB. DecodeGif opens giflib on a Source, which Read
// serves and advances, then walks the records until the first image. The outputs are written only
// once all its rows are in, so a failure leaves them as they were.
struct Source {
  const uint8_t* data;
  size_t size;
  size_t at;
};

int Read(GifFileType* file, GifByteType* buffer, int count) {
  auto* source = static_cast<Source*>(file->UserData);
  if (count < 0) return 0;
  size_t n = static_cast<size_t>(count);
  // A request past the end gets what is left: with 10 bytes remaining, a count of 16 copies 10.
  // Since at never passes size, the subtraction cannot wrap.
  if (n > source->size - source->at) n = source->size - source->at;
  std::memcpy(buffer, source->data + source->at, n);
  source->at += n;
  return static_cast<int>(n);
}

}  // namespace

int16_t DecodeGif(const uint8_t* data, size_t size, HGLOBAL preferences, std::vector<uint8_t>* dib,
                  int* width, int* height) {
  Source source{data, size, 0};
  int error = 0;
  GifFileType* file = DGifOpen(&source, Read, &error);
  if (!file) return 1;
  // Only the first image is decoded, row by row, after its size is checked.
  int16_t result = 1;
  GifRecordType record = UNDEFINED_RECORD_TYPE;
  while (DGifGetRecordType(file, &record) == GIF_OK && record != TERMINATE_RECORD_TYPE) {
    if (record == EXTENSION_RECORD_TYPE) {
      int code = 0;
      GifByteType* block = nullptr;
      if (DGifGetExtension(file, &code, &block) != GIF_OK) break;
      // The sub-blocks of an extension must be drained before the next record can be read. The
      // block turns null at the end, so one still set afterwards means a failed read.
      while (block && DGifGetExtensionNext(file, &block) == GIF_OK) {
      }
      if (block) break;
      continue;
    }
    if (record != IMAGE_DESC_RECORD_TYPE || DGifGetImageDesc(file) != GIF_OK) break;
    const GifImageDesc& desc = file->Image;
    // The image's own colour map wins over the file's shared one.
    const ColorMapObject* map = desc.ColorMap ? desc.ColorMap : file->SColorMap;
    Dib out;
    if (!map || map->ColorCount <= 0 || map->ColorCount > 256 ||
        !out.Make(desc.Width, desc.Height, 8, 256)) {
      break;
    }
    uint8_t rgb[256 * 3] = {};
    for (int i = 0; i < map->ColorCount; ++i) {
      // The DIB's entries run blue, green, red, while the kept palette runs red, green, blue.
      uint8_t* q = out.Colours() + 4 * i;
      q[0] = map->Colors[i].Blue;
      q[1] = map->Colors[i].Green;
      q[2] = map->Colors[i].Red;
      rgb[3 * i] = map->Colors[i].Red;
      rgb[3 * i + 1] = map->Colors[i].Green;
      rgb[3 * i + 2] = map->Colors[i].Blue;
    }
    bool ok = true;
    if (desc.Interlace) {
      // Interlaced rows arrive in four passes. For a height of 10 they are 0, 8, then 4, then 2,
      // 6, then 1, 3, 5, 7, 9.
      static const int kStart[4] = {0, 4, 2, 1}, kStep[4] = {8, 8, 4, 2};
      for (int pass = 0; pass < 4 && ok; ++pass) {
        for (int y = kStart[pass]; y < desc.Height && ok; y += kStep[pass]) {
          ok = DGifGetLine(file, out.Row(y), desc.Width) == GIF_OK;
        }
      }
    } else {
      for (int y = 0; y < desc.Height && ok; ++y)
        ok = DGifGetLine(file, out.Row(y), desc.Width) == GIF_OK;
    }
    if (!ok) break;
    // Indices past the colour map show its first colour.
    for (int y = 0; y < desc.Height; ++y) {
      uint8_t* row = out.Row(y);
      for (int x = 0; x < desc.Width; ++x) {
        if (row[x] >= map->ColorCount) row[x] = 0;
      }
    }
    KeepPalette(preferences, rgb, static_cast<size_t>(map->ColorCount));
    *dib = out.Bytes();
    *width = desc.Width;
    *height = desc.Height;
    result = 0;
    break;
  }
  DGifCloseFile(file, &error);
  return result;
}

}  // namespace gf
