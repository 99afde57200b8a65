// The raster core against pictures worked out by hand: edge rules of
// shapes and regions, the rounding of mappings, binary raster operations,
// text and block fills.
#include <gtest/gtest.h>

#include "platform/gdi/testing.h"

namespace {

using gditest::Canvas;
using Rows = std::vector<std::string>;

class RasterTest : public gditest::DisplayTest {};

TEST_F(RasterTest, RectangleCoversLeftAndTopAndLeavesRightAndBottomOut) {
  Canvas c(7, 6, RGB(255, 0, 0));
  HBRUSH brush = CreateSolidBrush(RGB(255, 255, 255));
  HGDIOBJ old = SelectObject(c.dc, brush);
  ASSERT_TRUE(Rectangle(c.dc, 1, 1, 6, 5));
  EXPECT_EQ(c.Rows({{RGB(255, 0, 0), 'r'}}), (Rows{
                                                 "rrrrrrr",
                                                 "r#####r",
                                                 "r#...#r",
                                                 "r#...#r",
                                                 "r#####r",
                                                 "rrrrrrr",
                                             }));
  // With the null pen the filled box is one pixel smaller to the right and
  // below: the outline's pixels on those sides are not painted.
  FillRect(c.dc, std::data({RECT{0, 0, 7, 6}}), static_cast<HBRUSH>(GetStockObject(BLACK_BRUSH)));
  SelectObject(c.dc, GetStockObject(NULL_PEN));
  Rectangle(c.dc, 1, 1, 6, 5);
  EXPECT_EQ(c.Rows(), (Rows{
                          "#######",
                          "#....##",
                          "#....##",
                          "#....##",
                          "#######",
                          "#######",
                      }));
  SelectObject(c.dc, old);
  DeleteObject(brush);
}

TEST_F(RasterTest, EllipseAndRoundRectStayInsideTheirBox) {
  Canvas c(9, 7);
  SelectObject(c.dc, GetStockObject(BLACK_BRUSH));
  SelectObject(c.dc, GetStockObject(NULL_PEN));
  // 8 x 6 box (null pen: 0..8 x 0..6 less one each way gives 8 x 6 of the
  // box 0,0,9,7); pixel centres inside the inscribed ellipse are painted.
  Ellipse(c.dc, 0, 0, 9, 7);
  EXPECT_EQ(c.Rows(), (Rows{
                          "..####...",
                          ".######..",
                          "########.",
                          "########.",
                          ".######..",
                          "..####...",
                          ".........",
                      }));
  Canvas r(8, 6);
  SelectObject(r.dc, GetStockObject(NULL_BRUSH));
  RoundRect(r.dc, 0, 0, 8, 6, 4, 4);
  EXPECT_EQ(r.Rows(), (Rows{
                          ".######.",
                          "#......#",
                          "#......#",
                          "#......#",
                          "#......#",
                          ".######.",
                      }));
}

TEST_F(RasterTest, LinesLeaveTheirEndPointOutAndPolylinesDrawEachJointOnce) {
  Canvas c(6, 4);
  MoveToEx(c.dc, 0, 0, nullptr);
  LineTo(c.dc, 5, 2);
  // y = 2x/5 rounded: 0, 0.4, 0.8, 1.2, 1.6 -> 0, 0, 1, 1, 2; x = 5 left out.
  EXPECT_EQ(c.Rows(), (Rows{
                          "##....",
                          "..##..",
                          "....#.",
                          "......",
                      }));
  POINT current;
  GetCurrentPositionEx(c.dc, &current);
  EXPECT_EQ(current.x, 5);
  EXPECT_EQ(current.y, 2);
  // An exclusive-or pen would cancel a pixel drawn twice at the joint.
  Canvas x(5, 3);
  SetROP2(x.dc, R2_XORPEN);
  SelectObject(x.dc, GetStockObject(WHITE_PEN));
  POINT points[] = {{0, 1}, {2, 1}, {4, 1}};
  Polyline(x.dc, points, 3);
  EXPECT_EQ(x.Rows(), (Rows{".....", "####.", "....."}));
}

TEST_F(RasterTest, NotXorPenTwiceRestoresEveryPixel) {
  Canvas c(10, 8, RGB(10, 200, 30));
  RECT half{0, 0, 5, 8};
  HBRUSH blue = CreateSolidBrush(RGB(20, 40, 250));
  FillRect(c.dc, &half, blue);
  std::vector<COLORREF> before;
  for (int y = 0; y < 8; ++y)
    for (int x = 0; x < 10; ++x) before.push_back(c.At(x, y));
  SetROP2(c.dc, R2_NOTXORPEN);
  SelectObject(c.dc, GetStockObject(BLACK_PEN));
  SelectObject(c.dc, GetStockObject(NULL_BRUSH));
  Rectangle(c.dc, 1, 1, 9, 7);
  // Black under NOTXOR inverts: the outline now differs.
  EXPECT_EQ(c.At(1, 1), RGB(255 - 20, 255 - 40, 255 - 250));
  EXPECT_EQ(c.At(3, 3), RGB(20, 40, 250));
  Rectangle(c.dc, 1, 1, 9, 7);
  std::vector<COLORREF> after;
  for (int y = 0; y < 8; ++y)
    for (int x = 0; x < 10; ++x) after.push_back(c.At(x, y));
  EXPECT_EQ(after, before);
  DeleteObject(blue);
}

TEST_F(RasterTest, BinaryRasterOperationsFollowTheirTruthTables) {
  struct Case {
    int mode;
    COLORREF expected;  // pen 0x0F0F0F over destination 0x3C3C3C
  } cases[] = {
      {R2_BLACK, 0x000000},      {R2_NOTMERGEPEN, 0xC0C0C0}, {R2_MASKNOTPEN, 0x303030},
      {R2_NOTCOPYPEN, 0xF0F0F0}, {R2_MASKPENNOT, 0x030303},  {R2_NOT, 0xC3C3C3},
      {R2_XORPEN, 0x333333},     {R2_NOTMASKPEN, 0xF3F3F3},  {R2_MASKPEN, 0x0C0C0C},
      {R2_NOTXORPEN, 0xCCCCCC},  {R2_NOP, 0x3C3C3C},         {R2_MERGENOTPEN, 0xFCFCFC},
      {R2_COPYPEN, 0x0F0F0F},    {R2_MERGEPENNOT, 0xCFCFCF}, {R2_MERGEPEN, 0x3F3F3F},
      {R2_WHITE, 0xFFFFFF},
  };
  for (const Case& t : cases) {
    Canvas c(3, 1, 0x3C3C3C);
    HPEN pen = CreatePen(PS_SOLID, 1, 0x0F0F0F);
    SelectObject(c.dc, pen);
    SetROP2(c.dc, t.mode);
    MoveToEx(c.dc, 0, 0, nullptr);
    LineTo(c.dc, 2, 0);
    EXPECT_EQ(c.At(1, 0), t.expected) << "mode " << t.mode;
    EXPECT_EQ(c.At(2, 0), 0x3C3C3Cu) << "mode " << t.mode << ": end point drawn";
    SelectObject(c.dc, GetStockObject(BLACK_PEN));
    DeleteObject(pen);
  }
}

TEST_F(RasterTest, MappingRoundsToTheNearestPixelHalvesAwayFromZero) {
  Canvas c(4, 4);
  SetMapMode(c.dc, MM_ANISOTROPIC);
  SetWindowExtEx(c.dc, 3, 3, nullptr);
  SetViewportExtEx(c.dc, 2, -2, nullptr);
  POINT p[] = {{1, 1}, {2, 2}, {3, 3}, {-1, -1}, {-3, -3}, {0, 0}};
  LPtoDP(c.dc, p, 6);
  // 1 * 2/3 = 0.67 -> 1; 4/3 = 1.33 -> 1; 2; -0.67 -> -1; y negated.
  EXPECT_EQ(p[0].x, 1);
  EXPECT_EQ(p[0].y, -1);
  EXPECT_EQ(p[1].x, 1);
  EXPECT_EQ(p[2].x, 2);
  EXPECT_EQ(p[3].x, -1);
  EXPECT_EQ(p[3].y, 1);
  EXPECT_EQ(p[4].x, -2);
  // Half a pixel rounds away from zero: 1 * 1/2 -> 1, -1 * 1/2 -> -1.
  SetWindowExtEx(c.dc, 2, 2, nullptr);
  SetViewportExtEx(c.dc, 1, 1, nullptr);
  SetViewportOrgEx(c.dc, 10, 20, nullptr);
  SetWindowOrgEx(c.dc, 4, 4, nullptr);
  POINT q[] = {{5, 5}, {3, 3}, {8, 8}};
  LPtoDP(c.dc, q, 3);
  EXPECT_EQ(q[0].x, 11);
  EXPECT_EQ(q[1].x, 9);
  EXPECT_EQ(q[2].y, 22);
  DPtoLP(c.dc, q, 1);
  EXPECT_EQ(q[0].x, 6);  // back: (11 - 10) * 2 + 4
}

TEST_F(RasterTest, FixedMappingModesAndIsotropicExtents) {
  ArborGdiSetScreen(120, 96, 0, 0, 0);
  HDC dc = CreateCompatibleDC(nullptr);
  EXPECT_EQ(GetDeviceCaps(dc, LOGPIXELSX), 120);
  EXPECT_EQ(GetDeviceCaps(dc, LOGPIXELSY), 96);
  SetMapMode(dc, MM_TWIPS);
  POINT p{1440, 1440};
  LPtoDP(dc, &p, 1);
  EXPECT_EQ(p.x, 120);
  EXPECT_EQ(p.y, -96);  // y grows upwards
  // Extents cannot change in a fixed mode.
  SetWindowExtEx(dc, 1, 1, nullptr);
  SIZE ext;
  GetWindowExtEx(dc, &ext);
  EXPECT_EQ(ext.cx, 1440);
  // Isotropic: the larger viewport extent shrinks to keep units square.
  SetMapMode(dc, MM_ISOTROPIC);
  SetWindowExtEx(dc, 100, 100, nullptr);
  SetViewportExtEx(dc, 400, 200, nullptr);
  GetViewportExtEx(dc, &ext);
  EXPECT_EQ(ext.cx, 200);
  EXPECT_EQ(ext.cy, 200);
  EXPECT_FALSE(SetWindowExtEx(dc, 0, 5, nullptr));
  DeleteDC(dc);
}

TEST_F(RasterTest, ShapesMapThroughTheViewport) {
  // The metafile display's set-up: a picture 3 x 2 units played into a
  // viewport of 6 x 4 pixels moved to (1, 1).
  Canvas c(8, 6);
  SetMapMode(c.dc, MM_ANISOTROPIC);
  SetWindowExtEx(c.dc, 3, 2, nullptr);
  SetViewportOrgEx(c.dc, 1, 1, nullptr);
  SetViewportExtEx(c.dc, 6, 4, nullptr);
  SelectObject(c.dc, GetStockObject(BLACK_BRUSH));
  SelectObject(c.dc, GetStockObject(NULL_PEN));
  Rectangle(c.dc, 0, 0, 3, 2);
  // Device box (1,1)-(7,5), less one to the right and below.
  EXPECT_EQ(c.Rows(), (Rows{
                          "........",
                          ".#####..",
                          ".#####..",
                          ".#####..",
                          "........",
                          "........",
                      }));
}

TEST_F(RasterTest, PolygonFillRulesAndClipping) {
  Canvas c(6, 6);
  SelectObject(c.dc, GetStockObject(BLACK_BRUSH));
  SelectObject(c.dc, GetStockObject(NULL_PEN));
  // A square drawn twice over in one outline: alternate leaves the inner
  // part where both overlap (winding 2) filled in winding mode only.
  POINT outline[] = {{0, 0}, {4, 0}, {4, 4}, {0, 4}, {0, 0}, {4, 0}, {4, 4}, {0, 4}};
  Polygon(c.dc, outline, 8);
  EXPECT_EQ(c.Count(RGB(0, 0, 0)), 0);
  SetPolyFillMode(c.dc, WINDING);
  Polygon(c.dc, outline, 8);
  EXPECT_EQ(c.Count(RGB(0, 0, 0)), 16);
  // Clipped to (1,1)-(3,3) a fill reaches only those 4 pixels.
  Canvas d(6, 6);
  IntersectClipRect(d.dc, 1, 1, 3, 3);
  RECT all{0, 0, 6, 6};
  FillRect(d.dc, &all, static_cast<HBRUSH>(GetStockObject(BLACK_BRUSH)));
  EXPECT_EQ(d.Count(RGB(0, 0, 0)), 4);
  EXPECT_EQ(d.At(1, 1), 0u);
  EXPECT_EQ(d.At(3, 3), 0xFFFFFFu);
  ExcludeClipRect(d.dc, 1, 1, 2, 2);
  SaveDC(d.dc);
  SelectClipRgn(d.dc, nullptr);
  InvertRect(d.dc, &all);
  EXPECT_EQ(d.Count(RGB(0, 0, 0)), 32);
  RestoreDC(d.dc, -1);
  // Clipped again to the 3 pixels left of (1,1)-(3,3) after the exclusion,
  // which the unclipped inversion made white: they turn black.
  InvertRect(d.dc, &all);
  EXPECT_EQ(d.Count(RGB(0, 0, 0)), 35);
  EXPECT_EQ(d.At(1, 1), 0xFFFFFFu);
}

TEST_F(RasterTest, OpaqueTextOfNoCharactersFillsItsRectangleWithTheBackground) {
  Canvas c(10, 20);
  SetBkColor(c.dc, RGB(0, 0, 255));
  RECT r{2, 3, 8, 5};
  ExtTextOutA(c.dc, 0, 0, ETO_OPAQUE, &r, "", 0, nullptr);
  EXPECT_EQ(c.Count(RGB(0, 0, 255)), 12);
  EXPECT_EQ(c.At(2, 3), RGB(0, 0, 255));
  EXPECT_EQ(c.At(8, 5), RGB(255, 255, 255));
  // Text in the one font: cells of 8 x 16; a visible character is a solid
  // block 6 x 9 on the baseline, drawn in the text colour.
  Canvas t(16, 16);
  SetBkMode(t.dc, TRANSPARENT);
  SetTextColor(t.dc, RGB(255, 0, 0));
  TextOutA(t.dc, 0, 0, "A ", 2);
  EXPECT_EQ(t.Count(RGB(255, 0, 0)), 6 * 9);
  EXPECT_EQ(t.At(1, 4), RGB(255, 0, 0));
  EXPECT_EQ(t.At(0, 4), RGB(255, 255, 255));
  SIZE extent;
  GetTextExtentPoint32A(t.dc, "abc", 3, &extent);
  EXPECT_EQ(extent.cx, 24);
  EXPECT_EQ(extent.cy, 16);
}

TEST_F(RasterTest, OpaqueCellsOfCloseCharactersMergeAndTheirGlyphsToo) {
  // "A", a space and "A" 4 units apart: cells [0,8), [4,12), [8,16) on
  // rows 0-15 in the background colour; glyphs [1,7) and [9,15) on rows
  // 4-12 in the text colour.
  Canvas c(18, 17);
  SetBkColor(c.dc, RGB(0, 0, 255));
  SetTextColor(c.dc, RGB(255, 0, 0));
  int dx[] = {4, 4, 4};
  ExtTextOutA(c.dc, 0, 0, 0, nullptr, "A A", 3, dx);
  EXPECT_EQ(c.Count(RGB(255, 0, 0)), 2 * 6 * 9);
  EXPECT_EQ(c.Count(RGB(0, 0, 255)), 16 * 16 - 2 * 6 * 9);
  EXPECT_EQ(c.At(1, 4), RGB(255, 0, 0));
  EXPECT_EQ(c.At(7, 4), RGB(0, 0, 255));
  EXPECT_EQ(c.At(9, 12), RGB(255, 0, 0));
  EXPECT_EQ(c.At(15, 15), RGB(0, 0, 255));
  EXPECT_EQ(c.At(16, 0), RGB(255, 255, 255));
  EXPECT_EQ(c.At(0, 16), RGB(255, 255, 255));
}

TEST_F(RasterTest, HandWorkedMappingRasterOperationAndEdgeCases) {
  // 100 tenths of a millimetre at 96 pixels an inch: 100 * 96 / 254 =
  // 37.8, so 38 pixels; with the null pen the fill stops one short, 37 x 37.
  Canvas m(50, 50);
  SetMapMode(m.dc, MM_LOMETRIC);
  SelectObject(m.dc, GetStockObject(NULL_PEN));
  SelectObject(m.dc, GetStockObject(BLACK_BRUSH));
  Rectangle(m.dc, 0, 0, 100, -100);
  EXPECT_EQ(m.Count(RGB(0, 0, 0)), 37 * 37);
  EXPECT_EQ(m.At(36, 36), RGB(0, 0, 0));
  EXPECT_EQ(m.At(37, 0), RGB(255, 255, 255));
  // InvertRect of (1,1)-(3,3): four pixels, the right and bottom edges out.
  Canvas i(4, 4);
  RECT box{1, 1, 3, 3};
  InvertRect(i.dc, &box);
  EXPECT_EQ(i.Rows(), (std::vector<std::string>{"....", ".##.", ".##.", "...."}));
  // A black pen under R2_NOTXORPEN over red: ~(0x000000 ^ 0x0000FF) is
  // 0xFFFF00, cyan; a 2 x 2 rectangle is all outline.
  Canvas x(3, 3, RGB(255, 0, 0));
  SetROP2(x.dc, R2_NOTXORPEN);
  Rectangle(x.dc, 0, 0, 2, 2);
  EXPECT_EQ(x.Rows({{RGB(255, 0, 0), 'r'}, {RGB(0, 255, 255), 'c'}}),
            (std::vector<std::string>{"ccr", "ccr", "rrr"}));
}

TEST_F(RasterTest, SavedStatesComeBackWithTheirObjectsAndModes) {
  Canvas c(4, 4);
  HPEN red = CreatePen(PS_SOLID, 1, RGB(255, 0, 0));
  EXPECT_EQ(SaveDC(c.dc), 1);
  SelectObject(c.dc, red);
  SetBkColor(c.dc, RGB(1, 2, 3));
  SetMapMode(c.dc, MM_TWIPS);
  EXPECT_EQ(SaveDC(c.dc), 2);
  SetROP2(c.dc, R2_XORPEN);
  EXPECT_FALSE(DeleteObject(red)) << "a selected pen is not deleted";
  EXPECT_TRUE(RestoreDC(c.dc, 1));
  EXPECT_EQ(GetROP2(c.dc), R2_COPYPEN);
  EXPECT_EQ(GetMapMode(c.dc), MM_TEXT);
  EXPECT_EQ(GetBkColor(c.dc), RGB(255, 255, 255));
  EXPECT_EQ(GetCurrentObject(c.dc, OBJ_PEN), GetStockObject(BLACK_PEN));
  EXPECT_FALSE(RestoreDC(c.dc, 1)) << "that level is gone";
  EXPECT_TRUE(DeleteObject(red));
  EXPECT_FALSE(DeleteObject(red)) << "a stale handle";
}

TEST_F(RasterTest, StaleAndForeignHandlesAreRefused) {
  HDC dc = CreateCompatibleDC(nullptr);
  DeleteDC(dc);
  EXPECT_EQ(Rectangle(dc, 0, 0, 1, 1), 0);
  EXPECT_EQ(SelectObject(dc, GetStockObject(BLACK_PEN)), nullptr);
  EXPECT_EQ(GetPixel(dc, 0, 0), CLR_INVALID);
  int local = 0;
  EXPECT_EQ(GetDeviceCaps(reinterpret_cast<HDC>(&local), LOGPIXELSX), 0);
  EXPECT_EQ(GlobalLock(reinterpret_cast<HGLOBAL>(&local)), nullptr);
  HBRUSH brush = CreateSolidBrush(0);
  EXPECT_EQ(SelectObject(reinterpret_cast<HDC>(brush), brush), nullptr) << "a brush is no context";
  DeleteObject(brush);
}

}  // namespace
