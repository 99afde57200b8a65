// PNG pictures through libpng's simplified reader: 24-bit rows, alpha laid
// over white.
#include <png.h>

#include <cstring>

#include "objhand/filters/decoders.h"
#include "objhand/filters/filterlib.h"

namespace gf {

int16_t DecodePng(const uint8_t* data, size_t size, HGLOBAL preferences, std::vector<uint8_t>* dib,
                  int* width, int* height) {
  png_image image;
  std::memset(&image, 0, sizeof image);
  image.version = PNG_IMAGE_VERSION;
  if (!png_image_begin_read_from_memory(&image, data, size)) return 1;
  Dib out;
  if (!out.Make(static_cast<int>(image.width), static_cast<int>(image.height), 24, 0)) {
    png_image_free(&image);
    return 1;
  }
  image.format = PNG_FORMAT_BGR;
  const png_color white = {255, 255, 255};
  // Rows bottom up: a negative stride (in components, here bytes) with the
  // buffer's first byte, which holds the bottom row.
  const auto stride = static_cast<png_int_32>(out.Stride());
  if (!png_image_finish_read(&image, &white, out.Row(out.Height() - 1), -stride, nullptr)) {
    png_image_free(&image);
    return 1;
  }
  *dib = out.Bytes();
  *width = out.Width();
  *height = out.Height();
  ReportProgress(preferences, 90);
  return 0;
}

}  // namespace gf
