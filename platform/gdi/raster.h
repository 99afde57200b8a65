// The raster core: mapping of logical to device coordinates, the pens and
// brushes as ink, and painting pixel sets, text and block transfers onto a
// context's surface through its clipping region.
#pragma once

#include <vector>

#include "platform/gdi/objects.h"
#include "platform/gdi/shapes.h"

namespace gdi {

// n / d rounded to the nearest integer, halves away from zero (d != 0).
long long RoundDiv(long long n, long long d);

// Logical to device and back by the context's mapping.
Pt ToDevice(const DcState& s, long long x, long long y);
Pt ToLogical(const DcState& s, long long x, long long y);
// A logical length along x (pen widths) in device pixels.
int LengthToDevice(const DcState& s, int length);
// Sets the extents a fixed mapping mode implies.
void ApplyMapMode(Dc* dc, int mode);
// MM_ISOTROPIC: shrinks the larger viewport extent so units are square.
void FixIsotropic(DcState* s);

// A colour value resolved against the context's palette (PALETTEINDEX).
COLORREF Resolve(Dc* dc, COLORREF color);
// The binary raster operation on 24-bit colours.
uint32_t Rop2(int mode, uint32_t pen, uint32_t dest);
// The ternary raster operation (its index byte) on 24-bit colours.
uint32_t Rop3(uint32_t rop, uint32_t pattern, uint32_t source, uint32_t dest);
// Whether a ternary raster operation reads the source / the pattern.
bool RopUsesSource(uint32_t rop);
bool RopUsesPattern(uint32_t rop);
uint32_t ToMono(uint32_t color);

// What a pixel set is painted with.
struct Ink {
  enum Type { None, Solid, Hatch, Pattern } type = None;
  uint32_t color = 0;
  int hatch = 0;
  const Surface* pattern = nullptr;
  uint32_t bk = 0xFFFFFF;
  bool opaque = true;  // hatch gaps take bk
  int rop2 = R2_COPYPEN;
  // The ink's colour at a device pixel; false where a hatch leaves it alone.
  bool At(int x, int y, uint32_t* color) const;
};
Ink PenInk(Dc* dc);
Ink BrushInk(Dc* dc, HGDIOBJ brush);

// The limit box for shape building: the surface, widened by margin.
Box Limit(Dc* dc, int margin = 0);
// Paints the set (device coordinates) with the ink through the clip.
void Paint(Dc* dc, const PixelSet& set, const Ink& ink);
// A closed shape: outlined with the pen, filled with the brush.
enum class ShapeKind { Rectangle, Ellipse, RoundRect };
void DrawShape(Dc* dc, ShapeKind kind, Box logical, int cornerW, int cornerH);
void DrawPolygons(Dc* dc, const std::vector<Pt>& logical, const std::vector<int>& counts);
void DrawPolyline(Dc* dc, const std::vector<Pt>& logical);
// Text at device position, the cells of the one font; opaque fills the
// cell background with bk.
void DrawText(Dc* dc, int x, int y, uint32_t options, const RECT* rect, const char* text,
              uint32_t count, const int* dx);
// Device-coordinate transfer onto the rectangle at (x, y) of w x h (negative
// sizes mirror) from the source surface's rectangle (stretched by nearest
// pixel), combined by rop with the context's brush. A monochrome source
// paints its white in the context's background colour and its black in the
// text colour; a colour source on a monochrome surface is white where it
// has srcBk. Source pixels outside the source surface are left out.
void Transfer(Dc* dc, int x, int y, int w, int h, const Surface* src, int sx, int sy, int sw,
              int sh, uint32_t rop, uint32_t srcBk);

}  // namespace gdi
