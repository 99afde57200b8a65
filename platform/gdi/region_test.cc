// Regions: the edge rules, the point test, combinations and painting.
#include <gtest/gtest.h>

#include "platform/gdi/testing.h"

namespace {

class RegionTest : public gditest::DisplayTest {};

// Each case pairs pixels near an edge with pixels beyond it, so an edge that moves shows up. For
// the triangle, pixel (4,4) has its centre at 4.5+4.5=9, short of the slanted side at 10, while
// (5,5) gives 11 and falls outside.
TEST_F(RegionTest, RightAndBottomEdgesLieOutside) {
  struct Case {
    const char* what;
    HRGN region;
    POINT inside[3];
    POINT outside[3];
  };
  POINT triangle[] = {{0, 0}, {10, 0}, {0, 10}};
  Case cases[] = {
      {"rectangle", CreateRectRgn(2, 3, 6, 8), {{2, 3}, {5, 7}, {2, 7}}, {{6, 3}, {2, 8}, {1, 3}}},
      {"reversed corners",
       CreateRectRgn(6, 8, 2, 3),
       {{2, 3}, {5, 7}, {5, 3}},
       {{6, 8}, {6, 7}, {5, 8}}},
      {"ellipse",
       CreateEllipticRgn(0, 0, 10, 6),
       {{5, 3}, {0, 3}, {9, 2}},
       {{0, 0}, {10, 3}, {5, 6}}},
      {"round rectangle",
       CreateRoundRectRgn(0, 0, 20, 20, 16, 16),
       {{10, 0}, {0, 10}, {19, 10}},
       {{0, 0}, {19, 19}, {20, 10}}},
      {"polygon",
       CreatePolygonRgn(triangle, 3, ALTERNATE),
       {{0, 0}, {4, 4}, {8, 0}},
       {{5, 5}, {10, 0}, {0, 10}}},
  };
  for (Case& t : cases) {
    ASSERT_NE(t.region, nullptr) << t.what;
    for (POINT p : t.inside)
      EXPECT_TRUE(PtInRegion(t.region, p.x, p.y)) << t.what << " " << p.x << "," << p.y;
    for (POINT p : t.outside)
      EXPECT_FALSE(PtInRegion(t.region, p.x, p.y)) << t.what << " " << p.x << "," << p.y;
    DeleteObject(t.region);
  }
  // Equal left and right edges enclose no column: the handle exists, but its box is reported as
  // NULLREGION and even its corner pixel is outside.
  HRGN empty = CreateRectRgn(3, 3, 3, 9);
  RECT box;
  EXPECT_EQ(GetRgnBox(empty, &box), NULLREGION);
  EXPECT_FALSE(PtInRegion(empty, 3, 3));
  DeleteObject(empty);
}

TEST_F(RegionTest, CombinationsAndOffsets) {
  HRGN a = CreateRectRgn(0, 0, 4, 4);
  HRGN b = CreateRectRgn(2, 2, 6, 6);
  HRGN r = CreateRectRgn(0, 0, 0, 0);
  // The overlap is the single square from (2,2) to (4,4), hence SIMPLEREGION; the union, the
  // exclusive-or and the difference of a and b need more than one rectangle.
  EXPECT_EQ(CombineRgn(r, a, b, RGN_AND), SIMPLEREGION);
  RECT box;
  GetRgnBox(r, &box);
  EXPECT_EQ(box.left, 2);
  EXPECT_EQ(box.right, 4);
  EXPECT_EQ(CombineRgn(r, a, b, RGN_OR), COMPLEXREGION);
  EXPECT_TRUE(PtInRegion(r, 5, 5));
  EXPECT_FALSE(PtInRegion(r, 5, 0));
  EXPECT_EQ(CombineRgn(r, a, b, RGN_XOR), COMPLEXREGION);
  EXPECT_FALSE(PtInRegion(r, 3, 3));
  EXPECT_TRUE(PtInRegion(r, 1, 1));
  EXPECT_EQ(CombineRgn(r, a, b, RGN_DIFF), COMPLEXREGION);
  EXPECT_FALSE(PtInRegion(r, 2, 2));
  EXPECT_TRUE(PtInRegion(r, 1, 3));
  EXPECT_EQ(CombineRgn(r, a, a, RGN_DIFF), NULLREGION);
  // RGN_COPY takes no second source, so null is accepted here.
  EXPECT_EQ(CombineRgn(r, b, nullptr, RGN_COPY), SIMPLEREGION);
  EXPECT_TRUE(EqualRgn(r, b));
  OffsetRgn(r, -2, -2);
  HRGN moved = CreateRectRgn(0, 0, 4, 4);
  EXPECT_TRUE(EqualRgn(r, moved));
  // The probe shares just pixel (3,3) with a, while away starts at x=4, the excluded right edge of
  // a, and so shares none.
  RECT probe{3, 3, 10, 10};
  EXPECT_TRUE(RectInRegion(a, &probe));
  RECT away{4, 0, 9, 9};
  EXPECT_FALSE(RectInRegion(a, &away));
  EXPECT_EQ(CombineRgn(r, a, reinterpret_cast<HRGN>(&probe), RGN_AND), RGN_ERROR);
  for (HRGN h : {a, b, r, moved}) DeleteObject(h);
}

TEST_F(RegionTest, PaintingARegionCoversExactlyItsPixels) {
  gditest::Canvas c(8, 8);
  HRGN zone = CreateEllipticRgn(1, 1, 7, 5);
  // The canvas starts white, so after the fill the black pixels and the pixels of the region must
  // be the same set.
  FillRgn(c.dc, zone, static_cast<HBRUSH>(GetStockObject(BLACK_BRUSH)));
  for (int y = 0; y < 8; ++y) {
    for (int x = 0; x < 8; ++x) {
      EXPECT_EQ(c.At(x, y) == 0, PtInRegion(zone, x, y) != 0) << x << "," << y;
    }
  }
  // Inverting turns the black ellipse back to white, which gives the clip check below an empty
  // canvas.
  InvertRgn(c.dc, zone);
  EXPECT_EQ(c.Count(RGB(0, 0, 0)), 0);
  // The region as a clip: a fill of the whole canvas paints the ellipse.
  SelectClipRgn(c.dc, zone);
  DeleteObject(zone);  // the context keeps its own copy
  RECT all{0, 0, 8, 8};
  FillRect(c.dc, &all, static_cast<HBRUSH>(GetStockObject(BLACK_BRUSH)));
  EXPECT_GT(c.Count(RGB(0, 0, 0)), 10);
  EXPECT_EQ(c.At(0, 0), 0xFFFFFFu);
}

}  // namespace
