/*
 * Builds test images from fixed formulas and carries them to and from PNG, JPEG, GIF, TIFF and BMP
 * files. The in-memory byte order is blue first, so each path has to convert: libpng is told the
 * order, JPEG and TIFF rows are swapped one row at a time, and BMP rows are flipped and padded by
 * hand. PalettePattern and WriteGif belong together, as the indices and palette the first fills
 * are what the second writes. The calls share no state. The JPEG functions use libjpeg's standard
 * error handler, which ends the process on a fatal error instead of returning false.
 */
#include "objhand/testhandler/pictures.h"

#include <gif_lib.h>
#include <png.h>
#include <tiffio.h>

#include <cstdio>
#include <cstring>
#include <fstream>
#include <iterator>

#include <jpeglib.h>

namespace objtest {

// Blue depends on both x and y, green on x alone and red on y alone, so a flipped, transposed or
// channel-swapped decode doesn't match. Pixel x 2, y 1 has blue 17, green 50 and red 20.
Raster Pattern(int width, int height) {
  Raster r{width, height, std::vector<uint8_t>(size_t(width) * height * 3)};
  for (int y = 0; y < height; ++y) {
    for (int x = 0; x < width; ++x) {
      uint8_t* p = &r.bgr[(size_t(y) * width + x) * 3];
      // The casts keep the low byte, so the colours repeat exactly after 256 columns or 256 rows.
      p[0] = static_cast<uint8_t>(x * 7 + y * 3);
      p[1] = static_cast<uint8_t>(x * 5 + 40);
      p[2] = static_cast<uint8_t>(y * 11 + 9);
    }
  }
  return r;
}

// Replaces what both vectors held: indices gets one byte a pixel, palette 48 bytes in red, green,
// blue order.
Raster PalettePattern(int width, int height, std::vector<uint8_t>* indices,
                      std::vector<uint8_t>* palette) {
  palette->clear();
  for (int i = 0; i < 16; ++i) {
    // No entry wraps: the last one, i 15, is 240, 60, 108.
    palette->push_back(static_cast<uint8_t>(i * 16));
    palette->push_back(static_cast<uint8_t>(255 - i * 13));
    palette->push_back(static_cast<uint8_t>(i * 7 + 3));
  }
  indices->assign(size_t(width) * height, 0);
  Raster r{width, height, std::vector<uint8_t>(size_t(width) * height * 3)};
  for (int y = 0; y < height; ++y) {
    for (int x = 0; x < width; ++x) {
      // Runs of three equal pixels that move on by one index each row: x 7, y 2 gives 7 / 3 + 2 =
      // 4.
      const uint8_t index = static_cast<uint8_t>((x / 3 + y) % 16);
      (*indices)[size_t(y) * width + x] = index;
      uint8_t* p = &r.bgr[(size_t(y) * width + x) * 3];
      // The palette is red first and the raster blue first, so the order turns round: index 4 is
      // 64, 203, 31 in the palette and 31, 203, 64 here.
      p[0] = (*palette)[index * 3 + 2];
      p[1] = (*palette)[index * 3 + 1];
      p[2] = (*palette)[index * 3];
    }
  }
  return r;
}

bool WritePng(const std::string& path, const Raster& raster) {
  png_image image;
  // libpng's simplified API needs the structure cleared before use, with only the version set for
  // a read.
  std::memset(&image, 0, sizeof image);
  image.version = PNG_IMAGE_VERSION;
  image.width = static_cast<png_uint_32>(raster.width);
  image.height = static_cast<png_uint_32>(raster.height);
  image.format = PNG_FORMAT_BGR;
  // A row stride of 0 tells libpng that the rows are packed with no padding.
  return png_image_write_to_file(&image, path.c_str(), 0, raster.bgr.data(), 0, nullptr) != 0;
}

bool ReadPng(const std::string& path, Raster* raster) {
  png_image image;
  std::memset(&image, 0, sizeof image);
  image.version = PNG_IMAGE_VERSION;
  if (!png_image_begin_read_from_file(&image, path.c_str())) return false;
  // Set after the begin call, which fills in the file's own format, and before PNG_IMAGE_SIZE,
  // which computes the buffer from it.
  image.format = PNG_FORMAT_BGR;
  raster->width = static_cast<int>(image.width);
  raster->height = static_cast<int>(image.height);
  raster->bgr.assign(PNG_IMAGE_SIZE(image), 0);
  // The format asked for has no alpha, so transparent pixels are blended onto white.
  const png_color white = {255, 255, 255};
  return png_image_finish_read(&image, &white, raster->bgr.data(), 0, nullptr) != 0;
}

bool WriteJpeg(const std::string& path, const Raster& raster, int quality, bool progressive) {
  FILE* file = std::fopen(path.c_str(), "wb");
  if (!file) return false;
  jpeg_compress_struct info;
  jpeg_error_mgr errors;
  // The error manager must be in place before the create call, which can itself report errors.
  info.err = jpeg_std_error(&errors);
  jpeg_create_compress(&info);
  jpeg_stdio_dest(&info, file);
  info.image_width = static_cast<JDIMENSION>(raster.width);
  info.image_height = static_cast<JDIMENSION>(raster.height);
  info.input_components = 3;
  info.in_color_space = JCS_RGB;
  // The defaults depend on in_color_space, so that is set first; quality and progression come
  // after, or the defaults would overwrite them.
  jpeg_set_defaults(&info);
  jpeg_set_quality(&info, quality, TRUE);
  if (progressive) jpeg_simple_progression(&info);
  jpeg_start_compress(&info, TRUE);
  std::vector<uint8_t> row(size_t(raster.width) * 3);
  // jpeg_write_scanlines advances next_scanline, which is what ends the loop.
  while (info.next_scanline < info.image_height) {
    const uint8_t* source = &raster.bgr[size_t(info.next_scanline) * raster.width * 3];
    for (int x = 0; x < raster.width; ++x) {
      row[3 * x] = source[3 * x + 2];
      row[3 * x + 1] = source[3 * x + 1];
      row[3 * x + 2] = source[3 * x];
    }
    JSAMPROW rows[1] = {row.data()};
    jpeg_write_scanlines(&info, rows, 1);
  }
  jpeg_finish_compress(&info);
  jpeg_destroy_compress(&info);
  std::fclose(file);
  return true;
}

bool ReadJpeg(const std::string& path, Raster* raster) {
  FILE* file = std::fopen(path.c_str(), "rb");
  if (!file) return false;
  jpeg_decompress_struct info;
  jpeg_error_mgr errors;
  info.err = jpeg_std_error(&errors);
  jpeg_create_decompress(&info);
  jpeg_stdio_src(&info, file);
  jpeg_read_header(&info, TRUE);
  // Has to stand between reading the header, which picks a default, and starting, which fixes the
  // output size.
  info.out_color_space = JCS_RGB;
  jpeg_start_decompress(&info);
  raster->width = static_cast<int>(info.output_width);
  raster->height = static_cast<int>(info.output_height);
  raster->bgr.assign(size_t(raster->width) * raster->height * 3, 0);
  std::vector<uint8_t> row(size_t(raster->width) * 3);
  while (info.output_scanline < info.output_height) {
    // Taken before the read, because the read moves output_scanline on.
    const size_t y = info.output_scanline;
    JSAMPROW rows[1] = {row.data()};
    jpeg_read_scanlines(&info, rows, 1);
    for (int x = 0; x < raster->width; ++x) {
      uint8_t* p = &raster->bgr[(y * raster->width + x) * 3];
      p[0] = row[3 * x + 2];
      p[1] = row[3 * x + 1];
      p[2] = row[3 * x];
    }
  }
  jpeg_finish_decompress(&info);
  jpeg_destroy_decompress(&info);
  std::fclose(file);
  return true;
}

// Needs at least 48 palette bytes and width * height indices, each below 16.
bool WriteGif(const std::string& path, int width, int height, const std::vector<uint8_t>& indices,
              const std::vector<uint8_t>& rgb) {
  int error = 0;
  GifFileType* file = EGifOpenFileName(path.c_str(), false, &error);
  if (!file) return false;
  std::vector<GifColorType> colours(16);
  for (int i = 0; i < 16; ++i) colours[i] = {rgb[3 * i], rgb[3 * i + 1], rgb[3 * i + 2]};
  ColorMapObject* map = GifMakeMapObject(16, colours.data());
  // The image has no colour map of its own, so its pixels use the screen's. The first failing call
  // stops the writing, but the map and file are still released.
  bool ok = EGifPutScreenDesc(file, width, height, 4, 0, map) == GIF_OK &&
            EGifPutImageDesc(file, 0, 0, width, height, false, nullptr) == GIF_OK;
  for (int y = 0; ok && y < height; ++y) {
    ok = EGifPutLine(file, const_cast<GifPixelType*>(&indices[size_t(y) * width]), width) == GIF_OK;
  }
  GifFreeMapObject(map);
  EGifCloseFile(file, &error);
  return ok;
}

bool WriteTiff(const std::string& path, const Raster& raster) {
  TIFF* tiff = TIFFOpen(path.c_str(), "w");
  if (!tiff) return false;
  TIFFSetField(tiff, TIFFTAG_IMAGEWIDTH, raster.width);
  TIFFSetField(tiff, TIFFTAG_IMAGELENGTH, raster.height);
  TIFFSetField(tiff, TIFFTAG_SAMPLESPERPIXEL, 3);
  TIFFSetField(tiff, TIFFTAG_BITSPERSAMPLE, 8);
  TIFFSetField(tiff, TIFFTAG_PHOTOMETRIC, PHOTOMETRIC_RGB);
  TIFFSetField(tiff, TIFFTAG_PLANARCONFIG, PLANARCONFIG_CONTIG);
  TIFFSetField(tiff, TIFFTAG_COMPRESSION, COMPRESSION_LZW);
  // A picture 20 rows high is stored as strips of 8, 8 and 4 rows.
  TIFFSetField(tiff, TIFFTAG_ROWSPERSTRIP, 8);
  std::vector<uint8_t> row(size_t(raster.width) * 3);
  bool ok = true;
  for (int y = 0; ok && y < raster.height; ++y) {
    const uint8_t* source = &raster.bgr[size_t(y) * raster.width * 3];
    for (int x = 0; x < raster.width; ++x) {
      row[3 * x] = source[3 * x + 2];
      row[3 * x + 1] = source[3 * x + 1];
      row[3 * x + 2] = source[3 * x];
    }
    ok = TIFFWriteScanline(tiff, row.data(), static_cast<uint32_t>(y), 0) == 1;
  }
  TIFFClose(tiff);
  return ok;
}

namespace {
void Put16(std::vector<uint8_t>& b, size_t at, uint32_t v) {
  b[at] = static_cast<uint8_t>(v);
  b[at + 1] = static_cast<uint8_t>(v >> 8);
}
void Put32(std::vector<uint8_t>& b, size_t at, uint32_t v) {
  Put16(b, at, v & 0xFFFF);
  Put16(b, at + 2, v >> 16);
}
// Each byte is widened before its shift, as a byte of 0x80 or more shifted by 24 would overflow an
// int.
uint32_t Get32(const std::vector<uint8_t>& b, size_t at) {
  return uint32_t{b[at]} | uint32_t{b[at + 1]} << 8 | uint32_t{b[at + 2]} << 16 |
         uint32_t{b[at + 3]} << 24;
}
}  // namespace

bool WriteBmp(const std::string& path, const Raster& raster) {
  // Rows are padded to a multiple of four bytes: width 5 takes 15 bytes and is stored in 16.
  const size_t stride = (size_t(raster.width) * 3 + 3) & ~size_t{3};
  std::vector<uint8_t> b(54 + stride * raster.height, 0);
  b[0] = 'B';
  b[1] = 'M';
  Put32(b, 2, static_cast<uint32_t>(b.size()));
  Put32(b, 10, 54);
  Put32(b, 14, 40);
  Put32(b, 18, static_cast<uint32_t>(raster.width));
  Put32(b, 22, static_cast<uint32_t>(raster.height));
  Put16(b, 26, 1);
  Put16(b, 28, 24);
  for (int y = 0; y < raster.height; ++y) {
    // A positive height means bottom row first, so row 0 lands last.
    std::memcpy(&b[54 + size_t(raster.height - 1 - y) * stride],
                &raster.bgr[size_t(y) * raster.width * 3], size_t(raster.width) * 3);
  }
  std::ofstream(path, std::ios::binary)
      .write(reinterpret_cast<const char*>(b.data()), static_cast<std::streamsize>(b.size()));
  return true;
}

// The raster is left untouched unless every check passes.
bool ReadBmpBytes(const std::vector<uint8_t>& b, Raster* raster) {
  if (b.size() < 54 || b[0] != 'B' || b[1] != 'M' || Get32(b, 14) != 40) return false;
  const int width = static_cast<int>(Get32(b, 18));
  // A top-down file stores a negative height, which the test below rejects.
  const int height = static_cast<int>(Get32(b, 22));
  if ((b[28] | b[29] << 8) != 24 || width <= 0 || height <= 0) return false;
  const size_t stride = (size_t(width) * 3 + 3) & ~size_t{3};
  const size_t offset = Get32(b, 10);
  if (b.size() < offset + stride * height) return false;
  raster->width = width;
  raster->height = height;
  raster->bgr.assign(size_t(width) * height * 3, 0);
  for (int y = 0; y < height; ++y) {
    std::memcpy(&raster->bgr[size_t(y) * width * 3], &b[offset + size_t(height - 1 - y) * stride],
                size_t(width) * 3);
  }
  return true;
}

bool ReadBmp(const std::string& path, Raster* raster) {
  return ReadBmpBytes(ReadFileBytes(path), raster);
}

// A file that can't be opened gives an empty vector, which ReadBmp then refuses for being under 54
// bytes.
std::vector<uint8_t> ReadFileBytes(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return std::vector<uint8_t>(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

}  // namespace objtest
