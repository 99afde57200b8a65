// arbor_artgen: draws the UI library's pictures from their text art into
// Windows BMP files (16 colours) for the resource compiler.
//
//   arbor_artgen <art.txt> <width> <height> <slots> <out.bmp>
//
// The picture is slots images of width x height side by side, image n
// drawn from the art's "image n" block. Art: a line "image <n> [comment]"
// starts image n; the rows that follow are its pixels, one character each
// (the colours of kColours); lines beginning with '#' are comments. Rows
// and images shorter than the image are filled with the button face ('.');
// longer ones, unknown colours and images outside the strip are errors.
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <functional>
#include <map>
#include <sstream>
#include <string>
#include <vector>

namespace {

struct Colour {
  char letter;
  uint8_t r, g, b;
};
// The 16 colours of the palette, index by index.
constexpr Colour kColours[16] = {
    {'k', 0, 0, 0},       {'R', 128, 0, 0},   {'G', 0, 128, 0},   {'Y', 128, 128, 0},
    {'B', 0, 0, 128},     {'M', 128, 0, 128}, {'C', 0, 128, 128}, {'.', 192, 192, 192},
    {'g', 128, 128, 128}, {'r', 255, 0, 0},   {'n', 0, 255, 0},   {'y', 255, 255, 0},
    {'b', 0, 0, 255},     {'m', 255, 0, 255}, {'c', 0, 255, 255}, {'w', 255, 255, 255},
};

[[noreturn]] void Fail(const std::string& message) {
  std::fprintf(stderr, "arbor_artgen: %s\n", message.c_str());
  std::exit(1);
}

int ColourIndex(char c) {
  for (int i = 0; i < 16; ++i) {
    if (kColours[i].letter == c) return i;
  }
  return -1;
}

using Image = std::vector<std::string>;

std::map<int, Image> ReadArt(const char* path) {
  std::ifstream in(path);
  if (!in) Fail(std::string("cannot read ") + path);
  std::map<int, Image> images;
  Image* current = nullptr;
  std::string line;
  int number = 0;
  while (std::getline(in, line)) {
    ++number;
    if (!line.empty() && line.back() == '\r') line.pop_back();
    if (line.empty() || line[0] == '#') continue;
    if (line.rfind("image ", 0) == 0) {
      current = &images[std::atoi(line.c_str() + 6)];
      continue;
    }
    if (!current)
      Fail(std::string(path) + ":" + std::to_string(number) + ": a row before an image");
    current->push_back(line);
  }
  return images;
}

char Pixel(const Image& image, int x, int y) {
  if (y >= static_cast<int>(image.size()) || x >= static_cast<int>(image[y].size())) return '.';
  return image[y][x];
}

void Check(const Image& image, int width, int height, int n) {
  if (static_cast<int>(image.size()) > height) Fail("image " + std::to_string(n) + " is too tall");
  for (const std::string& row : image) {
    if (static_cast<int>(row.size()) > width) Fail("image " + std::to_string(n) + " is too wide");
    for (char c : row) {
      if (ColourIndex(c) < 0) Fail("image " + std::to_string(n) + ": unknown colour '" + c + "'");
    }
  }
}

void Put16(std::string* out, uint32_t v) {
  out->push_back(static_cast<char>(v & 0xFF));
  out->push_back(static_cast<char>((v >> 8) & 0xFF));
}
void Put32(std::string* out, uint32_t v) {
  Put16(out, v & 0xFFFF);
  Put16(out, v >> 16);
}

// A BITMAPINFOHEADER of a bottom-up DIB.
void InfoHeader(std::string* out, int width, int height, int bits, uint32_t imageSize,
                int colours) {
  Put32(out, 40);
  Put32(out, static_cast<uint32_t>(width));
  Put32(out, static_cast<uint32_t>(height));
  Put16(out, 1);
  Put16(out, static_cast<uint32_t>(bits));
  Put32(out, 0);
  Put32(out, imageSize);
  Put32(out, 3780);
  Put32(out, 3780);
  Put32(out, static_cast<uint32_t>(colours));
  Put32(out, 0);
}

void ColourTable(std::string* out, int count) {
  for (int i = 0; i < count; ++i) {
    const Colour& c = i < 16 ? kColours[i] : kColours[0];
    out->push_back(static_cast<char>(c.b));
    out->push_back(static_cast<char>(c.g));
    out->push_back(static_cast<char>(c.r));
    out->push_back('\0');
  }
}

// 4-bit rows, bottom row first, each padded to 4 bytes.
std::string Rows4(int width, int height, const std::function<int(int, int)>& index) {
  const int stride = ((width * 4 + 31) / 32) * 4;
  std::string bits;
  for (int y = height - 1; y >= 0; --y) {
    std::string row(static_cast<size_t>(stride), '\0');
    for (int x = 0; x < width; ++x) {
      const int v = index(x, y);
      row[static_cast<size_t>(x / 2)] |= static_cast<char>(x % 2 ? v : v << 4);
    }
    bits += row;
  }
  return bits;
}

void Write(const char* path, const std::string& bytes) {
  std::ofstream out(path, std::ios::binary);
  out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
  if (!out) Fail(std::string("cannot write ") + path);
}

void Strip(const std::map<int, Image>& images, int width, int height, int slots, const char* out) {
  for (const auto& [n, image] : images) {
    if (n < 0 || n >= slots) Fail("image " + std::to_string(n) + " is outside the strip");
    Check(image, width, height, n);
  }
  const int total = width * slots;
  const std::string bits = Rows4(total, height, [&](int x, int y) {
    const auto found = images.find(x / width);
    return found == images.end() ? ColourIndex('.')
                                 : ColourIndex(Pixel(found->second, x % width, y));
  });
  std::string file = "BM";
  const uint32_t offset = 14 + 40 + 16 * 4;
  Put32(&file, offset + static_cast<uint32_t>(bits.size()));
  Put32(&file, 0);
  Put32(&file, offset);
  InfoHeader(&file, total, height, 4, static_cast<uint32_t>(bits.size()), 16);
  ColourTable(&file, 16);
  Write(out, file + bits);
}

}  // namespace

int main(int argc, char** argv) {
  if (argc == 2 && std::strcmp(argv[1], "--help") == 0) {
    std::printf(
        "usage: arbor_artgen ART WIDTH HEIGHT SLOTS OUT.bmp\n"
        "Draws the images of the text art ART side by side into a 16-colour BMP.\n");
    return 0;
  }
  if (argc != 6) {
    std::fprintf(stderr, "usage: arbor_artgen ART WIDTH HEIGHT SLOTS OUT.bmp\n");
    return 2;
  }
  const int width = std::atoi(argv[2]), height = std::atoi(argv[3]), slots = std::atoi(argv[4]);
  if (width <= 0 || height <= 0 || slots <= 0) Fail("sizes must be positive");
  Strip(ReadArt(argv[1]), width, height, slots, argv[5]);
  return 0;
}
