// Bitmaps and DIBs: made from bits and read back, stretched, transferred,
// palettes, and the PNG of a surface read back through libpng.
#include <gtest/gtest.h>
#include <png.h>

#include <cstring>
#include <filesystem>

#include "platform/gdi/testing.h"
#include "shared/coding.h"

namespace {

using gditest::Canvas;

class DibTest : public gditest::DisplayTest {};

// A packed DIB of bitCount bits: header, table, rows (bottom row first).
std::vector<uint8_t> MakeDib(int w, int h, int bitCount, const std::vector<uint32_t>& table,
                             const std::vector<uint8_t>& rows) {
  std::vector<uint8_t> dib(40 + 4 * table.size());
  EncodeFixed32(&dib[0], 40);
  EncodeFixed32(&dib[4], static_cast<uint32_t>(w));
  EncodeFixed32(&dib[8], static_cast<uint32_t>(h));
  EncodeFixed16(&dib[12], 1);
  EncodeFixed16(&dib[14], static_cast<uint16_t>(bitCount));
  EncodeFixed32(&dib[32], static_cast<uint32_t>(table.size()));
  for (size_t i = 0; i < table.size(); ++i) {
    dib[40 + 4 * i] = GetBValue(table[i]), dib[41 + 4 * i] = GetGValue(table[i]),
                 dib[42 + 4 * i] = GetRValue(table[i]);
  }
  dib.insert(dib.end(), rows.begin(), rows.end());
  return dib;
}

TEST_F(DibTest, CreateDIBitmapAndGetDIBitsRoundTrip) {
  // 3 x 2, 24 bits: bottom row blue green red, top row white black grey.
  std::vector<uint8_t> rows = {255, 0,   0,   0, 255, 0, 0,   0,   255, 0, 0, 0,
                               255, 255, 255, 0, 0,   0, 128, 128, 128, 0, 0, 0};
  std::vector<uint8_t> dib = MakeDib(3, 2, 24, {}, rows);
  HDC screen = GetDC(nullptr);
  HBITMAP bitmap =
      CreateDIBitmap(screen, dib.data(), CBM_INIT, dib.data() + 40, dib.data(), DIB_RGB_COLORS);
  ASSERT_NE(bitmap, nullptr);
  EXPECT_EQ(ArborGdiBitmapPixel(bitmap, 0, 1), RGB(0, 0, 255));
  EXPECT_EQ(ArborGdiBitmapPixel(bitmap, 2, 1), RGB(255, 0, 0));
  EXPECT_EQ(ArborGdiBitmapPixel(bitmap, 2, 0), RGB(128, 128, 128));
  BITMAP bm;
  ASSERT_EQ(GetObjectA(bitmap, sizeof bm, &bm), static_cast<int>(sizeof bm));
  EXPECT_EQ(bm.bmWidth, 3);
  EXPECT_EQ(bm.bmBitsPixel, 24);
  // Header first (bits null): the size and the image bytes are filled in.
  std::vector<uint8_t> info(40 + 256 * 4, 0);
  EncodeFixed32(&info[0], 40);
  EXPECT_EQ(GetDIBits(screen, bitmap, 0, 2, nullptr, info.data(), DIB_RGB_COLORS), 2);
  EXPECT_EQ(DecodeFixed32(&info[4]), 3u);
  EXPECT_EQ(DecodeFixed16(&info[14]), 24);
  EXPECT_EQ(DecodeFixed32(&info[20]), 24u);
  std::vector<uint8_t> back(24);
  EXPECT_EQ(GetDIBits(screen, bitmap, 0, 2, back.data(), info.data(), DIB_RGB_COLORS), 2);
  EXPECT_EQ(back, rows);
  // The same pixels as an 8-bit DIB against the default palette: pure
  // colours find their entries exactly.
  EncodeFixed16(&info[14], 8);
  std::vector<uint8_t> indexed(8);
  EXPECT_EQ(GetDIBits(screen, bitmap, 0, 2, indexed.data(), info.data(), DIB_RGB_COLORS), 2);
  EXPECT_EQ(indexed[0], 16);  // blue
  EXPECT_EQ(indexed[1], 14);  // green
  EXPECT_EQ(indexed[2], 13);  // red
  EXPECT_EQ(indexed[4], 19);  // white
  EXPECT_EQ(indexed[6], 12);  // 80 80 80
  EXPECT_EQ(info[40 + 4 * 13 + 2], 255);
  DeleteObject(bitmap);
  ReleaseDC(nullptr, screen);
}

TEST_F(DibTest, PalettesOfUpTo256EntriesColourIndexedDibs) {
  std::vector<uint8_t> logical(4 + 256 * 4);
  EncodeFixed16(&logical[0], 0x300);
  EncodeFixed16(&logical[2], 256);
  for (int i = 0; i < 256; ++i) logical[4 + 4 * i] = static_cast<uint8_t>(i);  // shades of red
  HPALETTE palette = CreatePalette(logical.data());
  ASSERT_NE(palette, nullptr);
  EncodeFixed16(&logical[2], 257);
  EXPECT_EQ(CreatePalette(logical.data()), nullptr);
  uint16_t count = 0;
  GetObjectA(palette, sizeof count, &count);
  EXPECT_EQ(count, 256);
  EXPECT_EQ(GetNearestPaletteIndex(palette, RGB(100, 0, 0)), 100u);
  Canvas c(2, 1);
  HPALETTE old = SelectPalette(c.dc, palette, 0);
  EXPECT_EQ(old, GetStockObject(DEFAULT_PALETTE));
  SetPixel(c.dc, 0, 0, PALETTEINDEX(200));
  EXPECT_EQ(c.At(0, 0), RGB(200, 0, 0));
  // An 8-bit DIB whose table holds palette indices.
  std::vector<uint8_t> dib(40 + 2 * 2 + 4);
  EncodeFixed32(&dib[0], 40);
  EncodeFixed32(&dib[4], 2);
  EncodeFixed32(&dib[8], 1);
  EncodeFixed16(&dib[12], 1);
  EncodeFixed16(&dib[14], 8);
  EncodeFixed32(&dib[32], 2);
  EncodeFixed16(&dib[40], 7);
  EncodeFixed16(&dib[42], 250);
  dib[44] = 1, dib[45] = 0;
  EXPECT_EQ(StretchDIBits(c.dc, 0, 0, 2, 1, 0, 0, 2, 1, dib.data() + 44, dib.data(), DIB_PAL_COLORS,
                          SRCCOPY),
            1);
  EXPECT_EQ(c.At(0, 0), RGB(250, 0, 0));
  EXPECT_EQ(c.At(1, 0), RGB(7, 0, 0));
  // Realising on a device without a palette does nothing; with one the
  // first realisation maps every entry.
  EXPECT_EQ(RealizePalette(c.dc), 0u);
  SelectPalette(c.dc, old, 0);
  ArborGdiSetScreen(96, 96, 1, 0, 0);
  HDC screen = GetDC(nullptr);
  EXPECT_TRUE(GetDeviceCaps(screen, RASTERCAPS) & RC_PALETTE);
  EXPECT_EQ(GetDeviceCaps(screen, BITSPIXEL), 8);
  SelectPalette(screen, palette, 0);
  EXPECT_EQ(RealizePalette(screen), 256u);
  EXPECT_EQ(RealizePalette(screen), 0u);
  SelectPalette(screen, static_cast<HPALETTE>(GetStockObject(DEFAULT_PALETTE)), 0);
  ReleaseDC(nullptr, screen);
  EXPECT_TRUE(DeleteObject(palette));
}

TEST_F(DibTest, StretchingSamplesTheNearestPixel) {
  // A 2 x 2 DIB stretched to 4 x 4 (colour on colour): each pixel becomes a
  // 2 x 2 block; the source y counts from the bottom row.
  // Rows of 8 bytes: bottom black white, top green red.
  std::vector<uint8_t> rows = {0, 0, 0, 255, 255, 255, 0, 0, 0, 255, 0, 0, 0, 255, 0, 0};
  std::vector<uint8_t> dib = MakeDib(2, 2, 24, {}, rows);
  Canvas c(5, 5, RGB(9, 9, 9));
  SetStretchBltMode(c.dc, COLORONCOLOR);
  StretchDIBits(c.dc, 0, 0, 4, 4, 0, 0, 2, 2, dib.data() + 40, dib.data(), DIB_RGB_COLORS, SRCCOPY);
  std::map<COLORREF, char> legend{
      {RGB(255, 0, 0), 'r'}, {RGB(0, 255, 0), 'g'}, {RGB(9, 9, 9), 'o'}};
  EXPECT_EQ(c.Rows(legend), (std::vector<std::string>{"ggrro", "ggrro", "##..o", "##..o", "ooooo"}))
      << "top row: green red; bottom row: black white";
  // Mirrored by a negative width.
  StretchDIBits(c.dc, 3, 0, -4, 2, 0, 1, 2, 1, dib.data() + 40, dib.data(), DIB_RGB_COLORS,
                SRCCOPY);
  EXPECT_EQ(c.Rows(legend)[0], "rrggo");
}

TEST_F(DibTest, BlockTransfersBetweenContexts) {
  Canvas src(4, 2);
  Canvas dst(6, 4, RGB(0, 0, 255));
  SetPixel(src.dc, 0, 0, RGB(255, 0, 0));
  SetPixel(src.dc, 3, 1, RGB(0, 0, 0));
  ASSERT_TRUE(BitBlt(dst.dc, 1, 1, 4, 2, src.dc, 0, 0, SRCCOPY));
  std::map<COLORREF, char> legend{{RGB(255, 0, 0), 'r'}, {RGB(0, 0, 255), 'b'}};
  EXPECT_EQ(dst.Rows(legend), (std::vector<std::string>{"bbbbbb", "br...b", "b...#b", "bbbbbb"}));
  // Halving: nearest sampling takes the pixel at 2i + 1/2 * 2.
  Canvas small(2, 1);
  SetStretchBltMode(small.dc, COLORONCOLOR);
  StretchBlt(small.dc, 0, 0, 2, 1, src.dc, 0, 1, 4, 1, SRCCOPY);
  EXPECT_EQ(small.Rows(), (std::vector<std::string>{".#"}));
  // Destination inversion needs no source; an operation that does fails
  // without one.
  EXPECT_TRUE(BitBlt(dst.dc, 0, 0, 1, 1, nullptr, 0, 0, DSTINVERT));
  EXPECT_EQ(dst.At(0, 0), RGB(255, 255, 0));
  EXPECT_FALSE(BitBlt(dst.dc, 0, 0, 1, 1, nullptr, 0, 0, SRCCOPY));
  // A monochrome source paints white in the background colour and black in
  // the text colour.
  HDC mono = CreateCompatibleDC(nullptr);
  HBITMAP bits = CreateBitmap(2, 1, 1, 1, std::data({uint8_t{0x40}, uint8_t{0}}));
  HGDIOBJ old = SelectObject(mono, bits);
  SetTextColor(dst.dc, RGB(255, 0, 0));
  SetBkColor(dst.dc, RGB(0, 255, 0));
  BitBlt(dst.dc, 0, 3, 2, 1, mono, 0, 0, SRCCOPY);
  EXPECT_EQ(dst.At(0, 3), RGB(255, 0, 0));
  EXPECT_EQ(dst.At(1, 3), RGB(0, 255, 0));
  EXPECT_FALSE(DeleteObject(bits)) << "still selected";
  SelectObject(mono, old);
  DeleteDC(mono);
  EXPECT_TRUE(DeleteObject(bits));
}

TEST_F(DibTest, PngDumpReadsBackAsTheSamePixels) {
  Canvas c(40, 30, RGB(255, 255, 255));
  HBRUSH green = CreateSolidBrush(RGB(0, 160, 0));
  SelectObject(c.dc, green);
  Ellipse(c.dc, 2, 2, 38, 28);
  SelectObject(c.dc, GetStockObject(WHITE_BRUSH));
  DeleteObject(green);
  std::string path = ::testing::TempDir() + "gdi_dump_test.png";
  ASSERT_TRUE(ArborGdiWritePng(c.dc, path.c_str()));
  png_image image;
  std::memset(&image, 0, sizeof image);
  image.version = PNG_IMAGE_VERSION;
  ASSERT_TRUE(png_image_begin_read_from_file(&image, path.c_str()));
  image.format = PNG_FORMAT_RGB;
  std::vector<uint8_t> rgb(PNG_IMAGE_SIZE(image));
  ASSERT_TRUE(png_image_finish_read(&image, nullptr, rgb.data(), 0, nullptr));
  ASSERT_EQ(image.width, 40u);
  ASSERT_EQ(image.height, 30u);
  for (int y = 0; y < 30; ++y) {
    for (int x = 0; x < 40; ++x) {
      const uint8_t* p = &rgb[3 * (static_cast<size_t>(y) * 40 + x)];
      ASSERT_EQ(RGB(p[0], p[1], p[2]), c.At(x, y)) << x << "," << y;
    }
  }
  EXPECT_TRUE(ArborGdiWritePng(c.bitmap, path.c_str()));
  EXPECT_FALSE(ArborGdiWritePng(c.bitmap, "/nonexistent-dir/x.png"));
  std::filesystem::remove(path);
}

}  // namespace
