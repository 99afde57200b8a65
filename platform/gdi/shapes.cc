/*
 * Turns boxes, ellipses, polygons and pen strokes into pixel sets with exact integer arithmetic.
 * Most filled shapes are found row by row: each row yields half-open spans [x0, x1), these are cut
 * to the limit, and PixelSet::FromRows joins them, given the number of the first row. Wide strokes
 * are built from convex polygons, one-pixel strokes from single points. The builders keep no state
 * between calls and do not clamp their input, so coordinates must already lie within kCoordLimit
 * for the 64-bit products to fit.
 */
#include "platform/gdi/shapes.h"

#include <algorithm>
#include <cstdint>

namespace gdi {

namespace {

// Integer division truncates toward zero, which would round coordinates left of or above the
// origin the other way. The step down corrects that: -3/2 gives -1, and FloorDiv returns -2.
long long FloorDiv(long long n, long long d) {
  long long q = n / d;
  if ((n % d != 0) && ((n < 0) != (d < 0))) --q;
  return q;
}

long long CeilDiv(long long n, long long d) { return -FloorDiv(-n, d); }

unsigned long long ISqrt(unsigned __int128 v) {
  if (v == 0) return 0;
  // The floating-point root is just an estimate for large values; the two loops move it to the
  // exact floor, so 33 gives 5.
  unsigned long long r =
      static_cast<unsigned long long>(__builtin_sqrtl(static_cast<long double>(v)));
  while (static_cast<unsigned __int128>(r) * r > v) --r;
  while (static_cast<unsigned __int128>(r + 1) * (r + 1) <= v) ++r;
  return r;
}

// The span of row y of the ellipse inscribed in box, empty when none:
// pixel x is inside when (2x+1-(l+r))^2 H^2 + (2y+1-(t+b))^2 W^2 <= W^2 H^2.
bool EllipseRow(const Box& box, int y, int* x0, int* x1) {
  long long w = static_cast<long long>(box.right) - box.left;
  long long h = static_cast<long long>(box.bottom) - box.top;
  // Twice the distance from the row's centre to the box's centre; doubling keeps half pixels in
  // integers.
  long long dy = 2LL * y + 1 - (static_cast<long long>(box.top) + box.bottom);
  // Besides skipping rows outside the ellipse, this keeps h * h - dy * dy from going negative
  // before the unsigned cast. It also catches h == 0, since dy is odd, so the division below has a
  // non-zero divisor.
  if (dy * dy > h * h) return false;
  unsigned __int128 k =
      static_cast<unsigned __int128>(w * w) * static_cast<unsigned long long>(h * h - dy * dy);
  // Rounding down twice loses nothing, because the value compared with q, |2x+1-sum|, is an
  // integer.
  unsigned long long q = ISqrt(k / static_cast<unsigned long long>(h * h));
  long long sum = static_cast<long long>(box.left) + box.right;
  // Solves |2x+1-sum| <= q for x. For the box (0,0)-(10,6) and row 0, dy is -5, 100*11/36 gives 30
  // and q is 5, so lo is 2, hi is 7 and the span is [2, 8).
  long long lo = CeilDiv(sum - static_cast<long long>(q) - 1, 2);
  long long hi = FloorDiv(sum + static_cast<long long>(q) - 1, 2);
  if (lo > hi) return false;
  *x0 = static_cast<int>(lo);
  *x1 = static_cast<int>(hi + 1);
  return true;
}

// Boxes that do not meet give a result whose edges are crossed. ByRows tests the rows for this and
// ClipSpan drops the columns.
Box Intersect(const Box& a, const Box& b) {
  return {std::max(a.left, b.left), std::max(a.top, b.top), std::min(a.right, b.right),
          std::min(a.bottom, b.bottom)};
}

void ClipSpan(int x0, int x1, const Box& limit, SpanList* row) {
  x0 = std::max(x0, limit.left);
  x1 = std::min(x1, limit.right);
  if (x0 < x1) row->push_back({x0, x1});
}

// Rows of box within limit from a per-row span function.
template <typename RowFn>
PixelSet ByRows(const Box& box, const Box& limit, RowFn row) {
  Box rows = Intersect(box, limit);
  if (rows.top >= rows.bottom || box.Empty()) return {};
  // Entry 0 stands for rows.top, the same row number that goes to FromRows; rows without a span
  // stay empty.
  std::vector<SpanList> lists(static_cast<size_t>(rows.bottom - rows.top));
  for (int y = rows.top; y < rows.bottom; ++y) {
    int x0, x1;
    if (row(y, &x0, &x1)) ClipSpan(x0, x1, limit, &lists[static_cast<size_t>(y - rows.top)]);
  }
  return PixelSet::FromRows(rows.top, lists);
}

// Convex hull of points (monotone chain), counter-clockwise.
std::vector<Pt> Hull(std::vector<Pt> p) {
  // The chain needs points ordered by x, then y, and without duplicates.
  std::sort(p.begin(), p.end(), [](Pt a, Pt b) { return a.x != b.x ? a.x < b.x : a.y < b.y; });
  p.erase(std::unique(p.begin(), p.end(), [](Pt a, Pt b) { return a.x == b.x && a.y == b.y; }),
          p.end());
  if (p.size() < 3) return p;
  auto cross = [](Pt o, Pt a, Pt b) {
    return static_cast<long long>(a.x - o.x) * (b.y - o.y) -
           static_cast<long long>(a.y - o.y) * (b.x - o.x);
  };
  std::vector<Pt> h(2 * p.size());
  size_t k = 0;
  // Lower chain: a point that makes no strict left turn is dropped, which removes points along a
  // straight side too.
  for (size_t i = 0; i < p.size(); ++i) {
    while (k >= 2 && cross(h[k - 2], h[k - 1], p[i]) <= 0) --k;
    h[k++] = p[i];
  }
  // The way back builds the upper chain; t keeps the last point of the lower chain from being
  // popped.
  for (size_t i = p.size() - 1, t = k + 1; i > 0; --i) {
    while (k >= t && cross(h[k - 2], h[k - 1], p[i - 1]) <= 0) --k;
    h[k++] = p[i - 1];
  }
  // The walk ends on the point it began with, so the repeated one is cut off.
  h.resize(k - 1);
  return h;
}

}  // namespace

int ClampCoord(long long value) {
  return static_cast<int>(std::clamp<long long>(value, -kCoordLimit, kCoordLimit));
}

PixelSet RectangleShape(const Box& box, const Box& limit) {
  return PixelSet::FromBox(Intersect(box, limit));
}

PixelSet EllipseShape(const Box& box, const Box& limit) {
  return ByRows(box, limit, [&](int y, int* x0, int* x1) { return EllipseRow(box, y, x0, x1); });
}

PixelSet RoundRectShape(const Box& box, int corner_w, int corner_h, const Box& limit) {
  int w = std::clamp(corner_w, 0, box.right - box.left);
  int h = std::clamp(corner_h, 0, box.bottom - box.top);
  if (w < 2 || h < 2) return RectangleShape(box, limit);
  // Both boxes hold a whole corner ellipse at the left side. Its right half is moved by widen to
  // reach the right side: in a 20 x 20 box with corners of 16, row 0 of the ellipse is [5, 11) and
  // widen is 4, giving [5, 15).
  Box top{box.left, box.top, box.left + w, box.top + h};
  Box bottom{box.left, box.bottom - h, box.left + w, box.bottom};
  int half = h / 2;
  int widen = box.right - box.left - w;
  return ByRows(box, limit, [&](int y, int* x0, int* x1) {
    const Box* corner = nullptr;
    if (y < box.top + half) {
      corner = &top;
    } else if (y >= box.bottom - half) {
      corner = &bottom;
    }
    if (!corner) {
      *x0 = box.left;
      *x1 = box.right;
      return true;
    }
    if (!EllipseRow(*corner, y, x0, x1)) return false;
    *x1 += widen;
    return true;
  });
}

PixelSet PolygonShape(const std::vector<Pt>& points, const std::vector<int>& counts, bool winding,
                      const Box& limit) {
  struct Edge {
    long long x0, y0, x1, y1;
    int dir;
  };
  // Edges are stored pointing down, with dir keeping the original direction for the winding count.
  std::vector<Edge> edges;
  int ymin = INT32_MAX, ymax = INT32_MIN;
  size_t at = 0;
  for (int count : counts) {
    // A count that is negative or runs past the points ends the reading; polygons before it are
    // still drawn.
    if (count < 0 || at + static_cast<size_t>(count) > points.size()) break;
    for (int i = 0; i < count; ++i) {
      Pt a = points[at + static_cast<size_t>(i)];
      Pt b = points[at + static_cast<size_t>((i + 1) % count)];
      ymin = std::min(ymin, a.y);
      ymax = std::max(ymax, a.y);
      // A horizontal edge crosses no row centre, so it adds nothing to the fill.
      if (a.y == b.y) continue;
      if (a.y < b.y) {
        edges.push_back({a.x, a.y, b.x, b.y, 1});
      } else {
        edges.push_back({b.x, b.y, a.x, a.y, -1});
      }
    }
    at += static_cast<size_t>(count);
  }
  if (edges.empty()) return {};
  int top = std::max(ymin, limit.top), bottom = std::min(ymax, limit.bottom);
  if (top >= bottom) return {};
  std::vector<SpanList> rows(static_cast<size_t>(bottom - top));
  std::vector<std::pair<long long, int>> cross;
  for (int y = top; y < bottom; ++y) {
    cross.clear();
    long long yc2 = 2LL * y + 1;  // twice the pixel centre
    for (const Edge& e : edges) {
      // yc2 is odd and the doubled vertex heights are even, so a row centre can't hit a vertex and
      // no crossing is counted twice there.
      if (yc2 < 2 * e.y0 || yc2 >= 2 * e.y1) continue;
      // The first pixel whose centre lies at or right of the crossing:
      // ceil(x_cross - 1/2), x_cross = x0 + (yc - y0) dx / dy.
      long long dy = e.y1 - e.y0;
      // For the edge (10,0)-(0,10) in row 4, yc2 is 9 and num is 200-90-10=100; divided by 20 that
      // is 5, so pixel 4 is the last one left of the edge.
      long long num = 2 * e.x0 * dy + (yc2 - 2 * e.y0) * (e.x1 - e.x0) - dy;
      cross.push_back({CeilDiv(num, 2 * dy), e.dir});
    }
    std::sort(cross.begin(), cross.end());
    SpanList& row = rows[static_cast<size_t>(y - top)];
    int wind = 0;
    // Crossings bound the stretches between them. The alternate rule fills every other stretch,
    // the winding rule those where the directions so far do not cancel out.
    for (size_t i = 0; i + 1 < cross.size(); ++i) {
      wind += cross[i].second;
      bool inside = winding ? wind != 0 : (i % 2) == 0;
      long long x0 = std::max<long long>(cross[i].first, limit.left);
      long long x1 = std::min<long long>(cross[i + 1].first, limit.right);
      if (!inside || x0 >= x1) continue;
      // Stretches that touch are joined, so the row holds separate spans in rising order.
      if (!row.empty() && row.back().x1 >= x0) {
        row.back().x1 = std::max(row.back().x1, static_cast<int>(x1));
      } else {
        row.push_back({static_cast<int>(x0), static_cast<int>(x1)});
      }
    }
  }
  return PixelSet::FromRows(top, rows);
}

namespace {

// One-pixel line from a to b, b left out, only the pixels inside limit.
void LinePixels(Pt a, Pt b, const Box& limit, std::vector<uint64_t>* out) {
  long long dx = static_cast<long long>(b.x) - a.x, dy = static_cast<long long>(b.y) - a.y;
  long long adx = dx < 0 ? -dx : dx, ady = dy < 0 ? -dy : dy;
  bool xMajor = adx >= ady;
  long long n = xMajor ? adx : ady;
  if (n == 0) return;
  int s = (xMajor ? dx : dy) < 0 ? -1 : 1;
  long long minor = xMajor ? dy : dx;
  long long from = 0, to = n - 1;
  // Only steps whose major coordinate lies inside the limit.
  long long m0 = xMajor ? a.x : a.y;
  long long lo = xMajor ? limit.left : limit.top, hi = (xMajor ? limit.right : limit.bottom) - 1;
  // Solving for the step numbers up front makes a very long line cost just the steps within the
  // limit. The minor coordinate is tested per pixel in the loop.
  if (s > 0) {
    from = std::max(from, lo - m0);
    to = std::min(to, hi - m0);
  } else {
    from = std::max(from, m0 - hi);
    to = std::min(to, m0 - lo);
  }
  for (long long i = from; i <= to; ++i) {
    long long major = m0 + s * i;
    // Rounds i * minor / n to the nearest integer, halves upward. From (0,0) to (4,2) the offsets
    // are 0, 1, 1, 2.
    long long off = FloorDiv(2 * i * minor + n, 2 * n);
    long long other = (xMajor ? a.y : a.x) + off;
    long long x = xMajor ? major : other, y = xMajor ? other : major;
    if (x < limit.left || x >= limit.right || y < limit.top || y >= limit.bottom) continue;
    out->push_back(PixelSet::Pack(static_cast<int>(x), static_cast<int>(y)));
  }
}

}  // namespace

PixelSet StrokeShape(const std::vector<Pt>& points, int width, const Box& limit) {
  if (points.size() < 2) return {};
  if (width <= 1) {
    std::vector<uint64_t> pixels;
    for (size_t i = 0; i + 1 < points.size(); ++i)
      LinePixels(points[i], points[i + 1], limit, &pixels);
    return PixelSet::FromPoints(std::move(pixels));
  }
  // Each segment's band adds its spans to the rows of the limit; the rows
  // are sorted and merged once at the end (a union per segment would cost
  // the whole stroke so far for every segment).
  // Only the rows the pen can reach.
  long long ymin = points[0].y, ymax = points[0].y;
  for (Pt p : points) ymin = std::min<long long>(ymin, p.y), ymax = std::max<long long>(ymax, p.y);
  int top = static_cast<int>(std::max<long long>(limit.top, ymin - width));
  int bottom = static_cast<int>(std::min<long long>(limit.bottom, ymax + width + 1));
  if (top >= bottom || limit.left >= limit.right) return {};
  std::vector<SpanList> rows(static_cast<size_t>(bottom - top));
  // The pen square starts h0 left of and above the point: width 3 covers p-1 to p+1, width 4
  // covers p-2 to p+1.
  int h0 = width / 2;
  for (size_t i = 0; i + 1 < points.size(); ++i) {
    std::vector<Pt> corners;
    for (Pt p : {points[i], points[i + 1]}) {
      int l = p.x - h0, t = p.y - h0;
      corners.insert(corners.end(),
                     {{l, t}, {l + width, t}, {l + width, t + width}, {l, t + width}});
    }
    // The hull of the pen squares at both ends is the area a square pen sweeps along the segment.
    // If the ends coincide it is one square, so a wide pen still leaves a mark.
    std::vector<Pt> hull = Hull(corners);
    PixelSet band = PolygonShape(hull, {static_cast<int>(hull.size())}, true, limit);
    for (const Band& b : band.Bands()) {
      for (int y = std::max(b.y0, top); y < std::min(b.y1, bottom); ++y) {
        SpanList& row = rows[static_cast<size_t>(y - top)];
        row.insert(row.end(), b.spans.begin(), b.spans.end());
      }
    }
  }
  // Bands of neighbouring segments overlap at their joint and were appended in segment order, so
  // each row must be sorted and merged before FromRows.
  for (SpanList& row : rows) row = UnionOfSpans(std::move(row));
  return PixelSet::FromRows(top, rows);
}

// Moving the shape by one pixel in each of four directions and intersecting keeps the pixels whose
// four neighbours all belong to it. A 3 x 3 square keeps its centre, which leaves 8 pixels for
// OutlineOf.
PixelSet InteriorOf(const PixelSet& shape) {
  PixelSet inner = shape;
  for (Pt d : {Pt{1, 0}, Pt{-1, 0}, Pt{0, 1}, Pt{0, -1}}) {
    PixelSet moved = shape;
    moved.Offset(d.x, d.y);
    inner = PixelSet::Combine(inner, moved, RegionOp::And);
  }
  return inner;
}

PixelSet OutlineOf(const PixelSet& shape) {
  return PixelSet::Combine(shape, InteriorOf(shape), RegionOp::Diff);
}

}  // namespace gdi
