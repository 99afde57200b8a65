// Metafiles and DIBs from outside made to hurt: record sizes of 0 or past
// the end, headers that claim huge pictures, run-length runs past their
// row, palettes larger than a palette can be, polygons of no points or of
// very many, and mappings that blow small records up to huge device sizes.
// Each must be refused or drawn within the surface, quickly and without
// large allocations.
#include <gtest/gtest.h>

#include <chrono>
#include <cstring>
#include <thread>
#include <vector>

#include <sys/mman.h>
#include <unistd.h>

#include "platform/gdi/testing.h"
#include "shared/coding.h"

namespace {

// Time limits for hostile input, wide enough for a debug build under the
// sanitizers and still far below what the unbounded work took (tens of
// seconds in an optimised build).
#if defined(__SANITIZE_ADDRESS__) || !defined(NDEBUG)
constexpr double kLimitScale = 4.0;
#else
constexpr double kLimitScale = 1.0;
#endif

using gditest::Canvas;

class HostileTest : public gditest::DisplayTest {};

// A metafile assembled record by record; each record is its function and
// its parameter bytes, the size word made to fit unless given.
class Records {
 public:
  Records& Add(uint16_t function, const std::vector<uint16_t>& words,
               const std::vector<uint8_t>& tail = {}) {
    std::vector<uint8_t> params;
    for (uint16_t w : words) params.insert(params.end(), {uint8_t(w), uint8_t(w >> 8)});
    params.insert(params.end(), tail.begin(), tail.end());
    if (params.size() & 1) params.push_back(0);
    return Raw(static_cast<uint32_t>(3 + params.size() / 2), function, params);
  }
  Records& Raw(uint32_t sizeWords, uint16_t function, const std::vector<uint8_t>& params) {
    size_t at = m_bytes.size();
    m_bytes.resize(at + 6);
    EncodeFixed32(&m_bytes[at], sizeWords);
    EncodeFixed16(&m_bytes[at + 4], function);
    m_bytes.insert(m_bytes.end(), params.begin(), params.end());
    return *this;
  }
  // Header, records and (unless left out) the end record.
  std::vector<uint8_t> Bytes(bool eof = true, uint16_t objects = 8) const {
    std::vector<uint8_t> out(METAHEADER_SIZE);
    out.insert(out.end(), m_bytes.begin(), m_bytes.end());
    if (eof) out.insert(out.end(), {3, 0, 0, 0, 0, 0});
    EncodeFixed16(&out[0], 1);
    EncodeFixed16(&out[2], 9);
    EncodeFixed16(&out[4], 0x300);
    EncodeFixed32(&out[6], static_cast<uint32_t>(out.size() / 2));
    EncodeFixed16(&out[10], objects);
    return out;
  }

 private:
  std::vector<uint8_t> m_bytes;
};

// Plays the bytes onto the canvas; the play's result.
bool Play(HDC dc, const std::vector<uint8_t>& bytes) {
  HMETAFILE metafile = SetMetaFileBitsEx(static_cast<uint32_t>(bytes.size()), bytes.data());
  if (!metafile) return false;
  BOOL ok = PlayMetaFile(dc, metafile);
  DeleteMetaFile(metafile);
  return ok != 0;
}

// A BITMAPINFOHEADER of the given fields.
std::vector<uint8_t> DibHeader(int32_t width, int32_t height, uint16_t bits,
                               uint32_t compression = BI_RGB, uint32_t sizeImage = 0,
                               uint32_t clrUsed = 0) {
  std::vector<uint8_t> h(40);
  EncodeFixed32(&h[0], 40);
  EncodeFixed32(&h[4], static_cast<uint32_t>(width));
  EncodeFixed32(&h[8], static_cast<uint32_t>(height));
  EncodeFixed16(&h[12], 1);
  EncodeFixed16(&h[14], bits);
  EncodeFixed32(&h[16], compression);
  EncodeFixed32(&h[20], sizeImage);
  EncodeFixed32(&h[32], clrUsed);
  return h;
}

void AddColor(std::vector<uint8_t>* dib, COLORREF c) {
  dib->insert(dib->end(), {GetBValue(c), GetGValue(c), GetRValue(c), 0});
}

// META_STRETCHDIB parameters (rop, usage, source then destination, each
// y before x as the record keeps them) followed by the packed DIB.
Records& StretchDib(Records& r, int x, int y, int w, int h, int sx, int sy, int sw, int sh,
                    const std::vector<uint8_t>& dib) {
  auto u = [](int v) { return static_cast<uint16_t>(v); };
  return r.Add(0x0F43,
               {u(SRCCOPY & 0xFFFF), u(SRCCOPY >> 16), DIB_RGB_COLORS, u(sh), u(sw), u(sy), u(sx),
                u(h), u(w), u(y), u(x)},
               dib);
}

TEST_F(HostileTest, RecordSizesThatDoNotFitStopThePlay) {
  struct Case {
    const char* what;
    uint32_t words;
    size_t paramBytes;
  } cases[] = {
      {"size 0", 0, 8},
      {"size 1", 1, 8},
      {"size 2", 2, 8},
      {"one word past the end", 3 + 4 + 1, 8},
      {"the largest size there is", 0xFFFFFFFF, 8},
      {"half the address space", 0x80000000, 8},
  };
  for (const Case& t : cases) {
    Records r;
    r.Add(0x041B, {4, 4, 0, 0});  // a rectangle that is drawn first
    r.Raw(t.words, 0x041B, std::vector<uint8_t>(t.paramBytes, 0));
    Canvas c(8, 8);
    EXPECT_FALSE(Play(c.dc, r.Bytes(false))) << t.what;
    EXPECT_EQ(c.At(1, 1), RGB(255, 255, 255)) << t.what << ": the rectangle's inside";
    EXPECT_EQ(c.At(0, 0), RGB(0, 0, 0)) << t.what << ": the rectangle's outline stays";
  }
}

TEST_F(HostileTest, DibHeadersClaimingHugePicturesAreRefused) {
  struct Case {
    const char* what;
    int32_t width, height;
    uint16_t bits;
  } cases[] = {
      {"65535 x 65535 at 24 bits", 65535, 65535, 24},
      {"65535 x 65535 top-down", 65535, -65535, 24},
      {"65536 x 1025 (just past the pixel limit)", 65536, 1025, 8},
      {"2^31-1 x 2", 0x7FFFFFFF, 2, 1},
      {"2 x -2^31", 2, INT32_MIN, 1},
      {"32 bits, 46341 x 46341 (width x height x 4 past 2^33)", 46341, 46341, 32},
  };
  for (const Case& t : cases) {
    std::vector<uint8_t> dib = DibHeader(t.width, t.height, t.bits);
    if (t.bits <= 8)
      for (int i = 0; i < (1 << t.bits); ++i) AddColor(&dib, RGB(0, 0, 0));
    dib.resize(dib.size() + 64, 0);  // a few bits, not what the header claims
    Records r;
    StretchDib(r, 0, 0, 8, 8, 0, 0, 8, 8, dib);
    Canvas c(8, 8);
    EXPECT_TRUE(Play(c.dc, r.Bytes())) << t.what;
    EXPECT_EQ(c.Count(RGB(255, 255, 255)), 64) << t.what << ": nothing is drawn";
    // The same header straight to the entry point.
    EXPECT_EQ(StretchDIBits(c.dc, 0, 0, 8, 8, 0, 0, 8, 8, dib.data() + dib.size() - 64, dib.data(),
                            DIB_RGB_COLORS, SRCCOPY),
              0)
        << t.what;
    HBITMAP bitmap = CreateDIBitmap(c.dc, dib.data(), CBM_INIT, dib.data() + dib.size() - 64,
                                    dib.data(), DIB_RGB_COLORS);
    EXPECT_EQ(bitmap, nullptr) << t.what;
  }
}

// An 8-bit run-length DIB of 4 x 2 whose colour table is black, red,
// green; drawn 1:1 at the canvas's top left.
std::vector<std::string> DrawRle8(const std::vector<uint8_t>& runs) {
  std::vector<uint8_t> dib = DibHeader(4, 2, 8, BI_RLE8, static_cast<uint32_t>(runs.size()), 3);
  AddColor(&dib, RGB(0, 0, 0));
  AddColor(&dib, RGB(255, 0, 0));
  AddColor(&dib, RGB(0, 255, 0));
  dib.insert(dib.end(), runs.begin(), runs.end());
  Records r;
  StretchDib(r, 0, 0, 4, 2, 0, 0, 4, 2, dib);
  Canvas c(5, 3);
  EXPECT_TRUE(Play(c.dc, r.Bytes()));
  return c.Rows({{RGB(255, 0, 0), 'r'}, {RGB(0, 255, 0), 'g'}});
}

TEST_F(HostileTest, RunLengthRunsPastTheRowAreCutAtTheRow) {
  // The bottom row comes first in the bits. A run of 200 reds on the
  // bottom row: four reds there, nothing spills into the top row, which
  // stays the table's first colour (black).
  EXPECT_EQ(DrawRle8({200, 1, 0, 0, 2, 2, 0, 1}),
            (std::vector<std::string>{"gg##.", "rrrr.", "....."}));
  // A literal run of 6 (past the 4 of the row) keeps its first 4.
  EXPECT_EQ(DrawRle8({0, 6, 1, 2, 1, 2, 1, 2, 0, 0, 1, 2, 0, 1}),
            (std::vector<std::string>{"g###.", "rgrg.", "....."}));
  // A delta far past the picture, then more runs: nothing more is drawn.
  EXPECT_EQ(DrawRle8({1, 1, 0, 2, 255, 255, 4, 2, 0, 1}),
            (std::vector<std::string>{"####.", "r###.", "....."}));
  // Runs that never end a row, of many kilobytes: the row takes its 4.
  std::vector<uint8_t> long_runs;
  for (int i = 0; i < 100000; ++i) long_runs.insert(long_runs.end(), {255, 2});
  long_runs.insert(long_runs.end(), {0, 1});
  EXPECT_EQ(DrawRle8(long_runs), (std::vector<std::string>{"####.", "gggg.", "....."}));
}

TEST_F(HostileTest, PalettesOfMoreThan256EntriesAreRefused) {
  std::vector<uint8_t> logical(4 + 4 * 300, 0x40);
  EncodeFixed16(&logical[0], 0x300);
  EncodeFixed16(&logical[2], 300);
  EXPECT_EQ(CreatePalette(logical.data()), nullptr);
  // In a metafile the palette's slot is kept (so later indexes stay in
  // step) and selecting, realizing and filling it does nothing harmful.
  Records r;
  r.Add(0x00F7, {}, logical);                    // palette: slot 0
  r.Add(0x02FC, {BS_SOLID, 0x00FF, 0x0000, 0});  // red brush: slot 1
  r.Add(0x0234, {0});                            // select the palette
  r.Add(0x0035, {});                             // realize
  r.Add(0x0037, {0, 300});                       // entries for no palette
  r.Add(0x0139, {300});                          // resize to 300
  r.Add(0x012D, {1});                            // the brush
  r.Add(0x012D, {2});                            // (no object there)
  r.Add(0x0102, {TRANSPARENT});
  r.Add(0x061D, {0, 0x00F0, 2, 2, 0, 0});  // PatBlt 2 x 2 with the brush
  Canvas c(3, 3);
  EXPECT_TRUE(Play(c.dc, r.Bytes(true, 2)));
  EXPECT_EQ(c.Rows({{RGB(255, 0, 0), 'r'}}), (std::vector<std::string>{"rr.", "rr.", "..."}));
  // A palette of 256 is taken; ResizePalette past 256 is refused.
  EncodeFixed16(&logical[2], 256);
  HPALETTE palette = CreatePalette(logical.data());
  ASSERT_NE(palette, nullptr);
  EXPECT_FALSE(ResizePalette(palette, 300));
  EXPECT_EQ(GetPaletteEntries(palette, 0, 0, nullptr), 256u);
  DeleteObject(palette);
}

TEST_F(HostileTest, PolygonsOfNoPointsOrOfVeryManyPoints) {
  // Records: a polygon of count 0, of a negative count, and of a count that
  // claims more points than the record holds (the points there are drawn).
  Records r;
  r.Add(0x012D, {0});
  r.Add(0x02FC, {BS_SOLID, 0, 0, 0});  // black brush, slot 0
  r.Add(0x012D, {0});
  r.Add(0x0324, {0});
  r.Add(0x0324, {0x8000, 0, 0, 4, 0, 4, 4});
  r.Add(0x0324, {32767, 0, 0, 4, 0, 4, 4, 0, 4});
  r.Add(0x0538, {2, 0, 0});          // a poly-polygon of two empty polygons
  r.Add(0x0538, {2, 32767, 32767});  // counts far past the record
  r.Add(0x0538, {0x8000});           // a negative number of polygons
  Canvas c(6, 6);
  EXPECT_TRUE(Play(c.dc, r.Bytes()));
  // The pen's outline lies on the square's right and bottom lines too.
  EXPECT_EQ(c.Rows(),
            (std::vector<std::string>{"#####.", "#####.", "#####.", "#####.", "#####.", "......"}));
  // 100000 points straight to the entry points: a square traced 25000
  // times, filled and outlined as the square is.
  std::vector<POINT> points;
  for (int i = 0; i < 25000; ++i) points.insert(points.end(), {{1, 1}, {5, 1}, {5, 5}, {1, 5}});
  Canvas many(6, 6);
  SelectObject(many.dc, GetStockObject(BLACK_BRUSH));
  SetPolyFillMode(many.dc, WINDING);
  EXPECT_TRUE(Polygon(many.dc, points.data(), static_cast<int>(points.size())));
  EXPECT_EQ(many.Rows(),
            (std::vector<std::string>{"......", ".#####", ".#####", ".#####", ".#####", ".#####"}));
  Canvas none(6, 6);
  EXPECT_FALSE(Polygon(none.dc, points.data(), 0));
  EXPECT_FALSE(Polygon(none.dc, nullptr, 4));
  EXPECT_EQ(none.Count(RGB(255, 255, 255)), 36);
}

// Small records under a mapping of 1 : 32767 reach device sizes of about
// 2^30 pixels; what is drawn is only what falls on the surface, and the
// work must be bounded by the surface, not by the device size.
TEST_F(HostileTest, HugeMappedSizesCostOnlyWhatTheSurfaceHolds) {
  std::vector<uint8_t> dib = DibHeader(2, 2, 24);
  dib.insert(dib.end(), {0, 0, 255, 0, 0, 255, 0, 0, 0, 0, 255, 0, 0, 255, 0, 0});
  Records r;
  r.Add(0x0103, {MM_ANISOTROPIC});
  r.Add(0x020C, {1, 1});                // window extent 1 x 1
  r.Add(0x020E, {32767, 32767});        // viewport extent 32767 x 32767
  r.Add(0x0418, {32767, 32767, 0, 0});  // an ellipse
  // ExtTextOut of 2000 characters spaced by 1000 logical units each.
  std::vector<uint16_t> text{0, 0, 2000, 0};
  for (int i = 0; i < 1000; ++i) text.push_back(0x4141);
  for (int i = 0; i < 2000; ++i) text.push_back(1000);
  r.Add(0x0A32, text);
  r.Add(0x0940, {SRCCOPY & 0xFFFF, SRCCOPY >> 16, 0, 0, 2, 2, 0, 0}, dib);  // DIB BitBlt
  for (int i = 0; i < 4; ++i) StretchDib(r, 0, 0, 32767, 32767, 0, 0, 2, 2, dib);
  Canvas c(16, 16);
  auto start = std::chrono::steady_clock::now();
  EXPECT_TRUE(Play(c.dc, r.Bytes()));
  double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  EXPECT_LT(seconds, 2.0 * kLimitScale);
  EXPECT_EQ(c.At(3, 3), RGB(255, 0, 0)) << "the DIB's red top-left pixel covers the surface";
}

}  // namespace

// Runs that never end their row cost what their bytes hold, however far
// past the row they reach (here 10 million runs of 255, which would carry
// the column past 2^31).
TEST_F(HostileTest, EndlessRunLengthRowsCostOnlyTheirBytes) {
  std::vector<uint8_t> runs;
  runs.reserve(20000002);
  for (int i = 0; i < 10000000; ++i) runs.insert(runs.end(), {255, 1});
  runs.insert(runs.end(), {0, 1});
  std::vector<uint8_t> info = DibHeader(4, 2, 8, BI_RLE8, static_cast<uint32_t>(runs.size()), 2);
  AddColor(&info, RGB(0, 0, 0));
  AddColor(&info, RGB(255, 0, 0));
  Canvas c(4, 2);
  auto start = std::chrono::steady_clock::now();
  EXPECT_EQ(StretchDIBits(c.dc, 0, 0, 4, 2, 0, 0, 4, 2, runs.data(), info.data(), DIB_RGB_COLORS,
                          SRCCOPY),
            2);
  double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  EXPECT_LT(seconds, 5.0 * kLimitScale);  // the decoder reads 20 MB
  EXPECT_EQ(c.Rows({{RGB(255, 0, 0), 'r'}}), (std::vector<std::string>{"####", "rrrr"}));
}

// Run-length bits handed over by the calls that take no length, their
// image size left 0: the decoder cannot know where the caller's bytes end,
// so every such call refuses them. The bits end at a page no one may read;
// a decoder reading on past them stops the test.
TEST_F(HostileTest, RunLengthBitsOfNoStatedSizeAreRefusedWhereNoLengthIsGiven) {
  long page = sysconf(_SC_PAGESIZE);
  void* map = mmap(nullptr, 2 * page, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
  ASSERT_NE(map, MAP_FAILED);
  ASSERT_EQ(mprotect(static_cast<uint8_t*>(map) + page, page, PROT_NONE), 0);
  for (uint32_t compression : {BI_RLE8, BI_RLE4}) {
    SCOPED_TRACE(compression);
    // Runs of one red pixel that never end a row nor the picture.
    std::vector<uint8_t> runs;
    for (int i = 0; i < 32; ++i)
      runs.insert(runs.end(), {uint8_t{1}, uint8_t(compression == BI_RLE8 ? 1 : 0x11)});
    uint8_t* bits = static_cast<uint8_t*>(map) + page - runs.size();
    std::memcpy(bits, runs.data(), runs.size());
    std::vector<uint8_t> info = DibHeader(4, 2, compression == BI_RLE8 ? 8 : 4, compression, 0, 2);
    AddColor(&info, RGB(0, 0, 0));
    AddColor(&info, RGB(255, 0, 0));
    Canvas c(4, 2);
    EXPECT_EQ(
        StretchDIBits(c.dc, 0, 0, 4, 2, 0, 0, 4, 2, bits, info.data(), DIB_RGB_COLORS, SRCCOPY), 0);
    EXPECT_EQ(SetDIBitsToDevice(c.dc, 0, 0, 4, 2, 0, 0, 0, 2, bits, info.data(), DIB_RGB_COLORS),
              0);
    EXPECT_EQ(c.Rows({{RGB(255, 0, 0), 'r'}}), (std::vector<std::string>{"....", "...."}));
    EXPECT_EQ(CreateDIBitmap(c.dc, info.data(), CBM_INIT, bits, info.data(), DIB_RGB_COLORS),
              nullptr);
    HBITMAP bitmap = CreateCompatibleBitmap(c.dc, 4, 2);
    ASSERT_NE(bitmap, nullptr);
    EXPECT_EQ(SetDIBits(c.dc, bitmap, 0, 2, bits, info.data(), DIB_RGB_COLORS), 0);
    DeleteObject(bitmap);
    // Recorded into a metafile, the bits would be stored as none.
    HDC recorder = CreateMetaFileA(nullptr);
    ASSERT_NE(recorder, nullptr);
    EXPECT_EQ(
        StretchDIBits(recorder, 0, 0, 4, 2, 0, 0, 4, 2, bits, info.data(), DIB_RGB_COLORS, SRCCOPY),
        0);
    DeleteMetaFile(CloseMetaFile(recorder));
    // The same bits with their size stated are drawn, and read no further.
    EncodeFixed32(&info[20], static_cast<uint32_t>(runs.size()));
    EXPECT_EQ(
        StretchDIBits(c.dc, 0, 0, 4, 2, 0, 0, 4, 2, bits, info.data(), DIB_RGB_COLORS, SRCCOPY), 2);
    EXPECT_EQ(c.Rows({{RGB(255, 0, 0), 'r'}}), (std::vector<std::string>{"####", "rrrr"}));
  }
  munmap(map, 2 * page);
}

// The longest text a record can hold, its characters spaced apart so that
// no two cells touch: drawn in time linear in its length.
TEST_F(HostileTest, TheLongestTextLineIsDrawnInLinearTime) {
  std::vector<uint16_t> params{0, 0, 32767, 0};
  for (int i = 0; i < 32767 / 2 + 1; ++i) params.push_back(0x4141);
  for (int i = 0; i < 32767; ++i) params.push_back(20);
  Records r;
  r.Add(0x0A32, params);
  Canvas c(64, 20);
  auto start = std::chrono::steady_clock::now();
  EXPECT_TRUE(Play(c.dc, r.Bytes()));
  double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  EXPECT_LT(seconds, 2.0 * kLimitScale);
  // Cells at 0, 20, 40 and 60: glyphs at 1-6, 21-26, 41-46, 61-63.
  EXPECT_EQ(c.Count(RGB(0, 0, 0)), (6 + 6 + 6 + 3) * 9);
}

// The widest pen there is along many points, and the same as a polygon:
// the work is bounded by the surface the strokes cross, not by the pen.
TEST_F(HostileTest, WidePensAlongManyPointsCostWhatTheSurfaceHolds) {
  std::vector<uint16_t> points{4000};
  for (int i = 0; i < 4000; ++i) {
    points.push_back(static_cast<uint16_t>(i * 37 % 64));
    points.push_back(static_cast<uint16_t>(i * 17 % 48));
  }
  Records r;
  r.Add(0x02FA, {PS_SOLID, 4096, 0, 0, 0});  // pen 4096 wide: slot 0
  r.Add(0x012D, {0});
  r.Add(0x0325, points);  // polyline
  r.Add(0x0324, points);  // polygon
  Canvas c(64, 48);
  auto start = std::chrono::steady_clock::now();
  EXPECT_TRUE(Play(c.dc, r.Bytes()));
  double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  EXPECT_LT(seconds, 2.0 * kLimitScale);
  EXPECT_EQ(c.Count(RGB(0, 0, 0)), 64 * 48) << "the pen covers the whole surface";
}

// Calls from two threads at once: one fills a region with a brush while
// the other makes and deletes objects, which grows and rehashes the handle
// table. Every entry point looks handles up under the display lock.
TEST_F(HostileTest, CallsFromTwoThreadsShareTheHandleTable) {
  Canvas c(4, 4);
  HRGN region = CreateRectRgn(0, 0, 2, 2);
  HBRUSH red = CreateSolidBrush(RGB(255, 0, 0));
  std::thread maker([] {
    for (int round = 0; round < 20; ++round) {
      std::vector<HGDIOBJ> made;
      for (int i = 0; i < 500; ++i) made.push_back(CreateSolidBrush(RGB(i, 0, 0)));
      for (HGDIOBJ o : made) DeleteObject(o);
    }
  });
  int filled = 0;
  for (int i = 0; i < 10000; ++i) filled += FillRgn(c.dc, region, red);
  maker.join();
  EXPECT_EQ(filled, 10000);
  EXPECT_EQ(c.Count(RGB(255, 0, 0)), 4);
  DeleteObject(red);
  DeleteObject(region);
}

// A metafile whose object table is as large as a header can say, filled by
// as many creation records: making, finding a slot for and deleting each
// object costs about the same however many there are.
TEST_F(HostileTest, AFullObjectTableCostsLinearTime) {
  Records r;
  for (int i = 0; i < 65535; ++i) r.Add(0x02FC, {BS_SOLID, 0, 0, 0});
  r.Add(0x012D, {65534});
  r.Add(0x061D, {0, 0x00F0, 1, 1, 0, 0});  // PatBlt 1 x 1 with the last brush
  Canvas c(2, 2);
  int before = ArborGdiLiveCount(OBJ_BRUSH);
  auto start = std::chrono::steady_clock::now();
  EXPECT_TRUE(Play(c.dc, r.Bytes(true, 65535)));
  double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  EXPECT_LT(seconds, 2.0 * kLimitScale);
  EXPECT_EQ(c.At(0, 0), RGB(0, 0, 0));
  EXPECT_EQ(ArborGdiLiveCount(OBJ_BRUSH), before) << "the play's objects are all gone";
  // Played onto a metafile context, each brush selected: the recorder
  // takes a slot for each and gives it back at its deletion.
  Records selects;
  for (int i = 0; i < 40000; ++i) {
    selects.Add(0x02FC, {BS_SOLID, static_cast<uint16_t>(i), 0, 0});
    selects.Add(0x012D, {static_cast<uint16_t>(i)});
  }
  HDC meta = CreateMetaFileA(nullptr);
  start = std::chrono::steady_clock::now();
  EXPECT_TRUE(Play(meta, selects.Bytes(true, 40000)));
  HMETAFILE recorded = CloseMetaFile(meta);
  seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  EXPECT_LT(seconds, 2.0 * kLimitScale);
  std::vector<uint8_t> bits(GetMetaFileBitsEx(recorded, 0, nullptr));
  GetMetaFileBitsEx(recorded, static_cast<uint32_t>(bits.size()), bits.data());
  EXPECT_EQ(DecodeFixed16(&bits[10]), 40004)
      << "every brush, and the context's own pen, brush, font and palette selected back";
  DeleteMetaFile(recorded);
}
