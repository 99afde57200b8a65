// Pictures for the tests, made and decoded with the Debian codecs (libpng,
// libjpeg-turbo, giflib, libtiff) as outside peers of our filters. Pixels
// are rows top down of blue, green, red bytes. Test code only.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace objtest {

struct Raster {
  int width = 0;
  int height = 0;
  std::vector<uint8_t> bgr;  // width * height * 3, top row first
  bool operator==(const Raster&) const = default;
};

// A pattern of distinct colours.
Raster Pattern(int width, int height);
// The same with only the 16 colours a GIF of the pattern's palette holds.
Raster PalettePattern(int width, int height, std::vector<uint8_t>* indices,
                      std::vector<uint8_t>* rgbPalette);

bool WritePng(const std::string& path, const Raster& raster);
bool ReadPng(const std::string& path, Raster* raster);
bool WriteJpeg(const std::string& path, const Raster& raster, int quality,
               bool progressive = false);
bool ReadJpeg(const std::string& path, Raster* raster);
bool WriteGif(const std::string& path, int width, int height, const std::vector<uint8_t>& indices,
              const std::vector<uint8_t>& rgbPalette);
bool WriteTiff(const std::string& path, const Raster& raster);
bool WriteBmp(const std::string& path, const Raster& raster);
// A 24-bit BMP file (as our BMP export writes it) or image.
bool ReadBmp(const std::string& path, Raster* raster);
bool ReadBmpBytes(const std::vector<uint8_t>& bytes, Raster* raster);

std::vector<uint8_t> ReadFileBytes(const std::string& path);

}  // namespace objtest
