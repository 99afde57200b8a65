// Macintosh pictures (PICT) through ImageMagick's MagickCore, read from
// memory with the PICT coder alone: the bytes are never handed to another
// coder, whatever they look like, and the picture's size is bounded before
// its pixels are made.
#include <magick/MagickCore.h>

#include <cstring>
#include <mutex>

#include "objhand/filters/decoders.h"
#include "objhand/filters/filterlib.h"

namespace gf {

namespace {

void StartMagick() {
  static std::once_flag once;
  std::call_once(once, [] {
    MagickCoreGenesis(nullptr, MagickFalse);
    SetMagickResourceLimit(WidthResource, kMaxSide);
    SetMagickResourceLimit(HeightResource, kMaxSide);
    SetMagickResourceLimit(AreaResource, kMaxPixels);
    // No temporary files and no other coder through delegates.
    SetMagickResourceLimit(DiskResource, 0);
  });
}

}  // namespace

int16_t DecodePict(const uint8_t* data, size_t size, HGLOBAL preferences, std::vector<uint8_t>* dib,
                   int* width, int* height) {
  if (!data || size == 0) return 1;
  StartMagick();
  ExceptionInfo* exception = AcquireExceptionInfo();
  ImageInfo* info = AcquireImageInfo();
  // "PICT:" names the coder, and affirm keeps it from being guessed again
  // from the bytes.
  std::strcpy(info->filename, "PICT:picture");
  std::strcpy(info->magick, "PICT");
  info->affirm = MagickTrue;
  Image* image = BlobToImage(info, data, size, exception);
  int16_t result = 1;
  if (image && std::strcmp(image->magick, "PICT") == 0 && image->columns > 0 && image->rows > 0 &&
      image->columns <= static_cast<size_t>(kMaxSide) &&
      image->rows <= static_cast<size_t>(kMaxSide) &&
      uint64_t{image->columns} * image->rows <= kMaxPixels) {
    Dib out;
    const int w = static_cast<int>(image->columns), h = static_cast<int>(image->rows);
    if (out.Make(w, h, 24, 0)) {
      bool ok = true;
      std::vector<uint8_t> row(size_t(w) * 3);
      for (int y = 0; y < h && ok; ++y) {
        ok = ExportImagePixels(image, 0, y, image->columns, 1, "BGR", CharPixel, row.data(),
                               exception) == MagickTrue;
        if (ok) std::memcpy(out.Row(y), row.data(), row.size());
      }
      if (ok) {
        *dib = out.Bytes();
        *width = w;
        *height = h;
        result = 0;
        ReportProgress(preferences, 90);
      }
    }
  }
  if (image) DestroyImageList(image);
  DestroyImageInfo(info);
  DestroyExceptionInfo(exception);
  return result;
}

}  // namespace gf
