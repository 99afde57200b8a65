// The pixels of shapes in device coordinates, by the integer rules of the
// display: a pixel belongs to a filled shape when its centre lies inside,
// left and top edges included, right and bottom edges left out; lines step
// along their major axis and leave their end point out. Every builder takes
// a limit box and builds only the rows and columns inside it, so a shape far
// larger than the surface costs only what it covers.
#pragma once

#include <vector>

#include "platform/gdi/region.h"

namespace gdi {

struct Pt {
  int x, y;
};

// Coordinates are clamped to this range before any arithmetic.
constexpr int kCoordLimit = 1 << 27;
int ClampCoord(long long value);

PixelSet RectangleShape(const Box& box, const Box& limit);
PixelSet EllipseShape(const Box& box, const Box& limit);
// Corners are ellipses corner_w x corner_h across.
PixelSet RoundRectShape(const Box& box, int corner_w, int corner_h, const Box& limit);
// counts[i] points per polygon; winding: non-zero rule, else alternate.
PixelSet PolygonShape(const std::vector<Pt>& points, const std::vector<int>& counts, bool winding,
                      const Box& limit);
// The pixels of a pen of `width` device pixels (at least 1) stroked along
// the segments between successive points (end point of the last left out
// for a 1-pixel pen; wide pens are square-ended bands).
PixelSet StrokeShape(const std::vector<Pt>& points, int width, const Box& limit);

// The pixels of shape that have a 4-neighbour outside it (its 1-pixel
// outline), and the rest.
PixelSet OutlineOf(const PixelSet& shape);
PixelSet InteriorOf(const PixelSet& shape);

}  // namespace gdi
