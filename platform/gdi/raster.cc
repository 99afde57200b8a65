/*
 * Draws shapes, polygons, lines, text and block transfers into the surface behind a device
 * context. Drawing calls map logical coordinates to device pixels, collect the pixels to touch as
 * PixelSets, and hand them with an Ink to Paint, which applies the clip region, the surface bounds
 * and the binary raster operation. Where fill and outline meet, the sets are made disjoint first,
 * so that an operation such as XOR hits a pixel once. Transfer doesn't use Paint: it combines
 * source, pattern and destination itself through Rop3. Colours pass through Resolve before use,
 * and monochrome surfaces are kept to pure black and white on each write.
 */
#include "platform/gdi/raster.h"

#include <algorithm>
#include <cstdlib>
#include <cstring>

namespace gdi {

// Divides and rounds to the nearest integer, halves away from zero: 7/2 gives 4 and -7/2 gives -4.
// d must not be zero.
long long RoundDiv(long long n, long long d) {
  bool negative = (n < 0) != (d < 0);
  // Magnitudes are taken in unsigned arithmetic because negating the smallest long long would
  // overflow.
  unsigned long long an =
      n < 0 ? 0ULL - static_cast<unsigned long long>(n) : static_cast<unsigned long long>(n);
  unsigned long long ad =
      d < 0 ? 0ULL - static_cast<unsigned long long>(d) : static_cast<unsigned long long>(d);
  long long q = static_cast<long long>((an + ad / 2) / ad);
  return negative ? -q : q;
}

Pt ToDevice(const DcState& s, long long x, long long y) {
  // Origin off, scale by viewport over window extent, then viewport origin on. In MM_TWIPS at 96
  // dpi with zero origins, (720, 720) becomes (48, -48). The window extents are divisors and must
  // not be zero.
  return {ClampCoord(RoundDiv((x - s.wox) * s.vex, s.wex) + s.vox),
          ClampCoord(RoundDiv((y - s.woy) * s.vey, s.wey) + s.voy)};
}

Pt ToLogical(const DcState& s, long long x, long long y) {
  // The inverse of ToDevice with the roles of the extents swapped, so here the viewport extents
  // are the divisors. Rounding means a round trip need not return the starting point.
  return {ClampCoord(RoundDiv((x - s.vox) * s.wex, s.vex) + s.wox),
          ClampCoord(RoundDiv((y - s.voy) * s.wey, s.vey) + s.woy)};
}

// Scales a length by the horizontal extents alone and drops the sign. Origins play no part, since
// a length has no position.
int LengthToDevice(const DcState& s, int length) {
  long long v = RoundDiv(static_cast<long long>(length) * s.vex, s.wex);
  return ClampCoord(v < 0 ? -v : v);
}

void FixIsotropic(DcState* s) {
  if (s->mapMode != MM_ISOTROPIC) return;
  // Compare |vex / wex| with |vey / wey| and shrink the larger one.
  long long ax = std::llabs(s->vex) * std::llabs(s->wey);
  // Cross products compare the two ratios without dividing. With window extents 100, 100 and
  // viewport 200, -100, ax is 20000 and ay 10000, so vex shrinks to 100 while vey stays -100. The
  // larger product can't be zero, so the divisor in the branch taken isn't either.
  long long ay = std::llabs(s->vey) * std::llabs(s->wex);
  if (ax > ay) {
    long long v = RoundDiv(std::llabs(s->vey) * std::llabs(s->wex), std::llabs(s->wey));
    s->vex = static_cast<int>(s->vex < 0 ? -v : v);
  } else if (ay > ax) {
    long long v = RoundDiv(std::llabs(s->vex) * std::llabs(s->wey), std::llabs(s->wex));
    s->vey = static_cast<int>(s->vey < 0 ? -v : v);
  }
  // A strong shrink can round an extent to 0, and ToLogical divides by it.
  if (s->vex == 0) s->vex = 1;
  if (s->vey == 0) s->vey = 1;
}

void ApplyMapMode(Dc* dc, int mode) {
  DcState& s = dc->state;
  int units = 0;
  switch (mode) {
    case MM_TEXT:
      s.wex = s.wey = s.vex = s.vey = 1;
      break;
    case MM_LOMETRIC:
      units = 254;
      break;
    case MM_HIMETRIC:
      units = 2540;
      break;
    case MM_LOENGLISH:
      units = 100;
      break;
    case MM_HIENGLISH:
      units = 1000;
      break;
    case MM_TWIPS:
      units = 1440;
      break;
    default:
      break;
  }
  if (units) {
    // units is the number of logical units in an inch and dpiX, dpiY the pixels in one, so the
    // extents form the scale directly. The negative vey makes logical y grow upwards. Modes that
    // leave units at 0, apart from MM_TEXT, keep the extents already set.
    s.wex = s.wey = units;
    s.vex = dc->dpiX;
    s.vey = -dc->dpiY;
  }
  // Set before FixIsotropic, which reads the mode and does nothing unless it is MM_ISOTROPIC.
  s.mapMode = mode;
  FixIsotropic(&s);
}

COLORREF Resolve(Dc* dc, COLORREF color) {
  // A high byte of 1 marks a palette index in the low 16 bits. The context's palette is tried
  // first, then the stock one; an index past the end falls back to entry 0, and an empty palette
  // gives black. With other high bytes the low 24 bits are the colour.
  if ((color >> 24) == 1) {
    Palette* palette = Find<Palette>(dc->state.palette, Kind::Palette);
    if (!palette) palette = Find<Palette>(Stock(DEFAULT_PALETTE), Kind::Palette);
    uint32_t index = color & 0xFFFF;
    if (!palette || index >= palette->entries.size()) index = 0;
    if (!palette || palette->entries.empty()) return 0;
    const PaletteEntry& e = palette->entries[index];
    return RGB(e.r, e.g, e.b);
  }
  return color & 0xFFFFFF;
}

uint32_t Rop2(int mode, uint32_t p, uint32_t d) {
  uint32_t r;
  switch (mode) {
    case R2_COPYPEN:
      r = p;
      break;
    case R2_NOTXORPEN:
      r = ~(p ^ d);
      break;
    case R2_XORPEN:
      r = p ^ d;
      break;
    case R2_NOP:
      r = d;
      break;
    case R2_NOT:
      r = ~d;
      break;
    default: {
      // The mode less one is the truth table; bit (2P + D) gives the result.
      uint32_t table = static_cast<uint32_t>(mode - 1) & 0xF;
      r = 0;
      for (int i = 0; i < 4; ++i) {
        // Each set bit of the table adds the pixels whose pen and destination bits match its
        // index. R2_MASKPEN is 9, so the table is 8: only bit 3 is set, giving p & d.
        if (table >> i & 1) r |= ((i & 2) ? p : ~p) & ((i & 1) ? d : ~d);
      }
    }
  }
  // The complements also set the top byte, which a stored colour keeps at zero.
  return r & 0xFFFFFF;
}

uint32_t Rop3(uint32_t rop, uint32_t p, uint32_t s, uint32_t d) {
  // The operation's truth table sits in bits 16 to 23, indexed by 4P + 2S + D. The named cases are
  // shortcuts for what the default loop would compute; 0x88 has bits 3 and 7 set, which is s & d
  // whatever p is.
  uint32_t code = (rop >> 16) & 0xFF;
  uint32_t r;
  switch (code) {
    case 0xCC:
      r = s;
      break;
    case 0xF0:
      r = p;
      break;
    case 0x55:
      r = ~d;
      break;
    case 0x5A:
      r = p ^ d;
      break;
    case 0x66:
      r = s ^ d;
      break;
    case 0x88:
      r = s & d;
      break;
    case 0xEE:
      r = s | d;
      break;
    case 0x33:
      r = ~s;
      break;
    case 0x00:
      r = 0;
      break;
    case 0xFF:
      r = 0xFFFFFF;
      break;
    default:
      r = 0;
      for (int i = 0; i < 8; ++i) {
        if (code >> i & 1) r |= ((i & 4) ? p : ~p) & ((i & 2) ? s : ~s) & ((i & 1) ? d : ~d);
      }
  }
  return r & 0xFFFFFF;
}

bool RopUsesSource(uint32_t rop) {
  uint32_t b = (rop >> 16) & 0xFF;
  // Table entries that differ only in S lie two bits apart, and the source matters if any such
  // pair differs. For 0xCC this compares 0x33 with 0, so it does; for 0xF0 both sides are 0x30, so
  // it doesn't.
  return ((b >> 2) & 0x33) != (b & 0x33);
}

bool RopUsesPattern(uint32_t rop) {
  uint32_t b = (rop >> 16) & 0xFF;
  // Entries that differ only in P lie four bits apart, so the two halves of the table are
  // compared. 0xF0 gives 0xF against 0 and needs the pattern; 0xCC gives 0xC twice and doesn't.
  return ((b >> 4) & 0x0F) != (b & 0x0F);
}

uint32_t ToMono(uint32_t c) {
  // White from an average channel value of 128 up: grey 128 sums to 384 and turns white, grey 127
  // sums to 381 and turns black.
  return (c & 0xFF) + ((c >> 8) & 0xFF) + ((c >> 16) & 0xFF) >= 384 ? 0xFFFFFF : 0;
}

// Answers whether the ink touches device pixel (x, y). On false, out is not written and the caller
// must not read it.
bool Ink::At(int x, int y, uint32_t* out) const {
  switch (type) {
    case None:
      return false;
    case Solid:
      *out = color;
      return true;
    case Hatch: {
      // Hatches repeat every 8 pixels from the device origin, not from the shape, so neighbouring
      // shapes line up. The mask also wraps negative coordinates properly: -1 gives 7.
      int hx = x & 7, hy = y & 7;
      bool on = false;
      switch (hatch) {
        case HS_HORIZONTAL:
          on = hy == 0;
          break;
        case HS_VERTICAL:
          on = hx == 0;
          break;
        case HS_FDIAGONAL:
          on = hx == hy;
          break;
        case HS_BDIAGONAL:
          on = hx == 7 - hy;
          break;
        case HS_CROSS:
          on = hx == 0 || hy == 0;
          break;
        default:
          on = hx == hy || hx == 7 - hy;
          break;
      }
      if (on) {
        *out = color;
        return true;
      }
      if (!opaque) return false;
      *out = bk;
      return true;
    }
    case Pattern: {
      if (!pattern || pattern->width <= 0 || pattern->height <= 0) return false;
      int px = x % pattern->width, py = y % pattern->height;
      // The remainder of a negative coordinate is negative in C++; -3 in a pattern 8 wide becomes
      // column 5.
      if (px < 0) px += pattern->width;
      if (py < 0) py += pattern->height;
      uint32_t c = pattern->At(px, py);
      // A monochrome pattern carries no colours of its own: set pixels take the background colour
      // and clear ones the text colour that BrushInk put in color.
      if (pattern->mono) c = c ? bk : color;
      *out = c;
      return true;
    }
  }
  return false;
}

Ink PenInk(Dc* dc) {
  Ink ink;
  Pen* pen = Find<Pen>(dc->state.pen, Kind::Pen);
  // A pen handle that no longer resolves falls back to the stock black pen, so the outline is
  // still drawn. PS_NULL is the only style told apart here.
  if (!pen) pen = Find<Pen>(Stock(BLACK_PEN), Kind::Pen);
  if (!pen || pen->style == PS_NULL) return ink;
  ink.type = Ink::Solid;
  ink.color = Resolve(dc, pen->color);
  ink.rop2 = dc->state.rop2;
  return ink;
}

Ink BrushInk(Dc* dc, HGDIOBJ handle) {
  Ink ink;
  Brush* brush = Find<Brush>(handle, Kind::Brush);
  if (!brush) return ink;
  ink.rop2 = dc->state.rop2;
  ink.bk = Resolve(dc, dc->state.bkColor);
  ink.opaque = dc->state.bkMode != TRANSPARENT;
  switch (brush->style) {
    case BS_SOLID:
      ink.type = Ink::Solid;
      ink.color = Resolve(dc, brush->color);
      break;
    case BS_HATCHED:
      ink.type = Ink::Hatch;
      ink.color = Resolve(dc, brush->color);
      ink.hatch = brush->hatch;
      break;
    case BS_PATTERN:
    case BS_DIBPATTERN:
      ink.type = Ink::Pattern;
      // Points into the brush object, so the Ink must not be used after the brush has been
      // removed.
      ink.pattern = &brush->pattern;
      ink.color = Resolve(dc, dc->state.textColor);
      break;
    default:
      break;
  }
  return ink;
}

// The box shapes are cut to, which bounds their cost by the surface rather than by the coordinates
// given. A context without a surface gets a default Box.
Box Limit(Dc* dc, int margin) {
  Surface* surface = SurfaceOf(dc);
  if (!surface) return {};
  return {-margin, -margin, surface->width + margin, surface->height + margin};
}

void Paint(Dc* dc, const PixelSet& set, const Ink& ink) {
  Surface* surface = SurfaceOf(dc);
  if (!surface || ink.type == Ink::None || set.Empty()) return;
  const PixelSet* what = &set;
  PixelSet clipped;
  if (dc->state.clip) {
    clipped = PixelSet::Combine(set, *dc->state.clip, RegionOp::And);
    what = &clipped;
  }
  bool mono = surface->mono;
  // Solid ink in copy mode doesn't depend on the old pixel, so whole runs can be filled without
  // going through Ink::At and Rop2.
  bool plain = ink.type == Ink::Solid && ink.rop2 == R2_COPYPEN;
  uint32_t plainColor = mono ? ToMono(ink.color) : ink.color;
  for (const Band& band : what->Bands()) {
    // The set and the clip region may reach past the surface, and shapes are often built with a
    // margin around it, so rows and spans are cut here before memory is touched.
    int y0 = std::max(band.y0, 0), y1 = std::min(band.y1, surface->height);
    for (int y = y0; y < y1; ++y) {
      for (const Span& span : band.spans) {
        int x0 = std::max(span.x0, 0), x1 = std::min(span.x1, surface->width);
        if (x0 >= x1) continue;
        uint32_t* row = &surface->At(0, y);
        if (plain) {
          std::fill(row + x0, row + x1, plainColor);
          continue;
        }
        for (int x = x0; x < x1; ++x) {
          uint32_t c;
          if (!ink.At(x, y, &c)) continue;
          if (mono) c = ToMono(c);
          uint32_t r = Rop2(ink.rop2, c, row[x]);
          // The result is reduced again after the operation, which keeps a monochrome surface to
          // pure black or white.
          row[x] = mono ? ToMono(r) : r;
        }
      }
    }
  }
}

namespace {

Box Normalized(Pt a, Pt b) {
  return {std::min(a.x, b.x), std::min(a.y, b.y), std::max(a.x, b.x), std::max(a.y, b.y)};
}

PixelSet Build(ShapeKind kind, const Box& box, int cw, int ch, const Box& limit) {
  switch (kind) {
    case ShapeKind::Rectangle:
      return RectangleShape(box, limit);
    case ShapeKind::Ellipse:
      return EllipseShape(box, limit);
    case ShapeKind::RoundRect:
      return RoundRectShape(box, cw, ch, limit);
  }
  return {};
}

int PenWidth(Dc* dc) {
  Pen* pen = Find<Pen>(dc->state.pen, Kind::Pen);
  if (!pen) return 1;
  int w = LengthToDevice(dc->state, pen->width);
  return std::clamp(w, 1, 4096);
}

bool PenInsideFrame(Dc* dc) {
  Pen* pen = Find<Pen>(dc->state.pen, Kind::Pen);
  return pen && pen->style == PS_INSIDEFRAME;
}

}  // namespace

void DrawShape(Dc* dc, ShapeKind kind, Box logical, int cornerW, int cornerH) {
  const DcState& s = dc->state;
  // Normalized because corners may come in any order and a negative extent, as in the metric
  // modes, swaps top and bottom.
  Box box = Normalized(ToDevice(s, logical.left, logical.top),
                       ToDevice(s, logical.right, logical.bottom));
  int cw = LengthToDevice(s, cornerW);
  // The corner height needs the vertical scale, which LengthToDevice doesn't use.
  long long chv = RoundDiv(static_cast<long long>(cornerH) * s.vey, s.wey);
  int ch = ClampCoord(chv < 0 ? -chv : chv);
  Ink pen = PenInk(dc);
  Ink brush = BrushInk(dc, s.brush);
  if (pen.type == Ink::None) {
    // Without an outline the shape loses its last column and row: a 10 x 10 box fills 9 x 9, and a
    // 1 x 1 box draws nothing.
    box.right -= 1;
    box.bottom -= 1;
    if (box.Empty()) return;
    Paint(dc, Build(kind, box, cw, ch, Limit(dc)), brush);
    return;
  }
  if (box.Empty()) return;
  int w = PenWidth(dc);
  // The extra pixel puts the cut edge of an oversized shape off the surface. Otherwise a shape
  // running past the surface would show an outline along the surface's own edge.
  Box limit = Limit(dc, 1);
  if (w == 1) {
    PixelSet shape = Build(kind, box, cw, ch, limit);
    PixelSet inner = InteriorOf(shape);
    Paint(dc, inner, brush);
    Paint(dc, PixelSet::Combine(shape, inner, RegionOp::Diff), pen);
    return;
  }
  Box outer = box, inner = box;
  if (PenInsideFrame(dc)) {
    inner = {box.left + w, box.top + w, box.right - w, box.bottom - w};
  } else {
    // Centres the pen on the one-pixel outline. The box excludes its right and bottom, so the
    // trailing side is one less: width 5 puts 2 pixels on each side, width 4 puts 2 before and 1
    // after. The inner box starts w pixels inside the outer one.
    int lead = w / 2, trail = w - 1 - w / 2;
    outer = {box.left - lead, box.top - lead, box.right + trail, box.bottom + trail};
    inner = {outer.left + w, outer.top + w, outer.right - w, outer.bottom - w};
  }
  PixelSet out = Build(kind, outer, cw + (outer.right - box.right) * 2,
                       ch + (outer.bottom - box.bottom) * 2, limit);
  // An empty inner box means the pen covers the whole shape, so nothing is left for the brush.
  // Corner sizes stop at 0: a corner of 6 with a pen of 4 would otherwise be -2.
  PixelSet in = inner.Empty()
                    ? PixelSet()
                    : Build(kind, inner, std::max(cw - 2 * w, 0), std::max(ch - 2 * w, 0), limit);
  Paint(dc, in, brush);
  Paint(dc, PixelSet::Combine(out, in, RegionOp::Diff), pen);
}

void DrawPolygons(Dc* dc, const std::vector<Pt>& logical, const std::vector<int>& counts) {
  std::vector<Pt> points;
  points.reserve(logical.size());
  for (Pt p : logical) points.push_back(ToDevice(dc->state, p.x, p.y));
  Ink pen = PenInk(dc);
  Ink brush = BrushInk(dc, dc->state.brush);
  int w = pen.type == Ink::None ? 0 : PenWidth(dc);
  // Fill and stroke are cut to the same box and painted on the surface
  // only: a box of the surface and a pixel around it gives the same pixels
  // as a wider one, and wide pens cost what the surface holds.
  Box limit = Limit(dc, 1);
  PixelSet fill = PolygonShape(points, counts, dc->state.polyFill == WINDING, limit);
  PixelSet stroke;
  if (pen.type != Ink::None) {
    size_t at = 0;
    for (int count : counts) {
      // counts splits the point list into consecutive rings. Stroking stops at the first count
      // that is not positive or would read past the points; rings before it are kept.
      if (count <= 0 || at + static_cast<size_t>(count) > points.size()) break;
      std::vector<Pt> ring(points.begin() + static_cast<long>(at),
                           points.begin() + static_cast<long>(at + count));
      // Repeats the first point so that the stroke includes the closing edge.
      ring.push_back(ring.front());
      // All rings are joined into one stroke, so edges that cross or coincide are painted once,
      // which matters when rop2 is XOR.
      stroke = PixelSet::Combine(stroke, StrokeShape(ring, w, limit), RegionOp::Or);
      at += static_cast<size_t>(count);
    }
    // The fill gives up the pixels the outline will take, so the pen combines with the old surface
    // and not with the brush.
    fill = PixelSet::Combine(fill, stroke, RegionOp::Diff);
  }
  Paint(dc, fill, brush);
  Paint(dc, stroke, pen);
}

void DrawPolyline(Dc* dc, const std::vector<Pt>& logical) {
  Ink pen = PenInk(dc);
  // Fewer than two points make no segment, so nothing is drawn. Unlike the polygon rings, the line
  // is not closed.
  if (pen.type == Ink::None || logical.size() < 2) return;
  std::vector<Pt> points;
  points.reserve(logical.size());
  for (Pt p : logical) points.push_back(ToDevice(dc->state, p.x, p.y));
  int w = PenWidth(dc);
  Paint(dc, StrokeShape(points, w, Limit(dc, 1)), pen);
}

namespace {

// The union of spans, in any order and overlapping, over the rows [y0, y1).
PixelSet RowsOfSpans(SpanList spans, int y0, int y1) {
  if (spans.empty() || y0 >= y1) return {};
  // Every row gets the same merged span list, since all cells, or all glyph blocks, of a line
  // share their height.
  return PixelSet::FromRows(
      y0, std::vector<SpanList>(static_cast<size_t>(y1 - y0), UnionOfSpans(std::move(spans))));
}

}  // namespace

void DrawText(Dc* dc, int x, int y, uint32_t options, const RECT* rect, const char* text,
              uint32_t count, const int* dx) {
  const DcState& s = dc->state;
  Surface* surface = SurfaceOf(dc);
  if (!surface) return;
  Ink bk;
  bk.type = Ink::Solid;
  bk.color = Resolve(dc, s.bkColor);
  Ink fg;
  fg.type = Ink::Solid;
  fg.color = Resolve(dc, s.textColor);
  std::optional<PixelSet> clip;
  if (rect) {
    Box box =
        Normalized(ToDevice(s, rect->left, rect->top), ToDevice(s, rect->right, rect->bottom));
    // Done before the check for text, so a call without characters can still fill the rectangle.
    if (options & ETO_OPAQUE) Paint(dc, RectangleShape(box, Limit(dc)), bk);
    if (options & ETO_CLIPPED) clip = RectangleShape(box, Limit(dc));
  }
  if (!text || count == 0) return;
  // Cell positions: device x of each character from the logical advances.
  Pt origin = ToDevice(s, x, y);
  long long total = 0;
  std::vector<int> cellX(count);
  for (uint32_t i = 0; i < count; ++i) {
    // Each position is mapped from the running logical total, so rounding errors don't add up.
    // With 1440 units to 96 pixels and advances of 100, the cells start at 0, 7, 13 and 20, where
    // adding rounded steps of 7 would reach 21.
    cellX[i] = ToDevice(s, x + total, y).x;
    total += dx ? dx[i] : RoundDiv(static_cast<long long>(ARBORGDI_FONT_WIDTH) * s.wex, s.vex);
  }
  int width = ToDevice(s, x + total, y).x - origin.x;
  int shift = 0;
  // TA_CENTER contains the TA_RIGHT bit, so it is compared as a whole and tested first.
  // TA_BASELINE and TA_BOTTOM below overlap in the same way.
  if ((s.textAlign & TA_CENTER) == TA_CENTER) {
    shift = -width / 2;
  } else if (s.textAlign & TA_RIGHT) {
    shift = -width;
  }
  int top = origin.y;
  if ((s.textAlign & TA_BASELINE) == TA_BASELINE) {
    top -= ARBORGDI_FONT_ASCENT;
  } else if (s.textAlign & TA_BOTTOM) {
    top -= ARBORGDI_FONT_HEIGHT;
  }
  // Every cell and glyph of a line shares its rows: one sorted pass over
  // their spans, not a union per character (quadratic in long lines).
  std::vector<Span> cellSpans, glyphSpans;
  for (uint32_t i = 0; i < count; ++i) {
    int cx = cellX[i] + shift;
    if (s.bkMode == OPAQUE) cellSpans.push_back({cx, cx + ARBORGDI_FONT_WIDTH});
    unsigned char c = static_cast<unsigned char>(text[i]);
    // Control characters and blanks get no block, but their background cell has already been added
    // and their advance counted.
    if (c <= ' ' || c == 0x7F || c == 0xA0) continue;
    // Every visible character is a solid block 6 wide and 9 high standing
    // on the baseline.
    glyphSpans.push_back({cx + 1, cx + 7});
  }
  PixelSet cells = RowsOfSpans(std::move(cellSpans), top, top + ARBORGDI_FONT_HEIGHT);
  PixelSet glyphs = RowsOfSpans(std::move(glyphSpans), top + ARBORGDI_FONT_ASCENT - 9,
                                top + ARBORGDI_FONT_ASCENT);
  if (clip) {
    cells = PixelSet::Combine(cells, *clip, RegionOp::And);
    glyphs = PixelSet::Combine(glyphs, *clip, RegionOp::And);
  }
  // The background leaves out the glyph pixels, so the two sets don't overlap and each pixel is
  // written once.
  Paint(dc, PixelSet::Combine(cells, glyphs, RegionOp::Diff), bk);
  Paint(dc, glyphs, fg);
}

void Transfer(Dc* dc, int x, int y, int w, int h, const Surface* src, int sx, int sy, int sw,
              int sh, uint32_t rop, uint32_t srcBk) {
  Surface* dst = SurfaceOf(dc);
  if (!dst || w == 0 || h == 0) return;
  bool useSource = RopUsesSource(rop);
  // Source arguments count only when the operation reads the source; a pattern or blackness fill
  // may pass null and zero sizes. Past this point useSource implies a non-null src.
  if (useSource && (!src || sw == 0 || sh == 0)) return;
  // A negative extent on one side mirrors the picture; negative on both cancels out.
  bool flipX = (w < 0) != (sw < 0), flipY = (h < 0) != (sh < 0);
  long long aw = std::llabs(w), ah = std::llabs(h), asw = std::llabs(sw), ash = std::llabs(sh);
  // A negative width runs leftwards and includes x itself: x 20 with w -10 covers columns 11 to
  // 20.
  long long left = w < 0 ? static_cast<long long>(x) + w + 1 : x;
  long long top = h < 0 ? static_cast<long long>(y) + h + 1 : y;
  long long srcLeft = sw < 0 ? static_cast<long long>(sx) + sw + 1 : sx;
  long long srcTop = sh < 0 ? static_cast<long long>(sy) + sh + 1 : sy;
  Box box{ClampCoord(left), ClampCoord(top), ClampCoord(left + aw), ClampCoord(top + ah)};
  PixelSet area = RectangleShape(box, Limit(dc));
  if (dc->state.clip) area = PixelSet::Combine(area, *dc->state.clip, RegionOp::And);
  Ink pattern = BrushInk(dc, dc->state.brush);
  bool usePattern = RopUsesPattern(rop);
  uint32_t fg = Resolve(dc, dc->state.textColor), bg = Resolve(dc, dc->state.bkColor);
  bool same = useSource && !usePattern && aw == asw && ah == ash && !flipX && !flipY;
  // same holds only if the source is used, so src can be read here. Equal mono flags are required
  // because a change of depth has to translate each pixel.
  bool copy = same && ((rop >> 16) & 0xFF) == 0xCC && src->mono == dst->mono;
  // Source columns of the destination columns on the surface only: a box
  // mapped far past the surface must not cost its whole width.
  int colLeft = std::max(box.left, 0), colRight = std::min(box.right, dst->width);
  // A box wholly off the surface makes colRight smaller than colLeft, which must give size 0 and
  // not a huge unsigned number.
  std::vector<int> srcCol(static_cast<size_t>(colRight > colLeft ? colRight - colLeft : 0));
  for (int i = colLeft; i < colRight; ++i) {
    long long di = i - left;
    // Samples at the centre of the destination pixel. Shrinking 4 columns to 2 picks 1 and 3;
    // doubling 2 to 4 picks 0, 0, 1, 1; equal widths give di itself. Using left instead of
    // box.left keeps the mapping right when the box was clamped.
    long long si = (2 * di + 1) * asw / (2 * aw);
    if (flipX) si = asw - 1 - si;
    srcCol[static_cast<size_t>(i - colLeft)] = static_cast<int>(srcLeft + si);
  }
  for (const Band& band : area.Bands()) {
    for (int yy = band.y0; yy < band.y1; ++yy) {
      long long dj = yy - top;
      long long sj = (2 * dj + 1) * ash / (2 * ah);
      if (flipY) sj = ash - 1 - sj;
      long long srow = srcTop + sj;
      bool rowIn = src && srow >= 0 && srow < src->height;
      uint32_t* drow = &dst->At(0, yy);
      for (const Span& span : band.spans) {
        if (copy && rowIn) {
          // The common case, a plain copy: whole runs of the row at once.
          int a = span.x0, b = span.x1;
          int s0 = srcCol[static_cast<size_t>(a - colLeft)];
          // Trims the run to the columns the source has. With s0 at -3 the first three destination
          // pixels are skipped and keep their old value, as the loop below does for single pixels.
          if (s0 < 0) a += -s0, s0 = 0;
          if (s0 + (b - a) > src->width) b = a + (src->width - s0);
          if (a < b) {
            std::memcpy(drow + a, src->pixels.data() + static_cast<size_t>(srow) * src->width + s0,
                        sizeof(uint32_t) * static_cast<size_t>(b - a));
          }
          continue;
        }
        for (int xx = span.x0; xx < span.x1; ++xx) {
          uint32_t s = 0;
          if (useSource) {
            int scol = srcCol[static_cast<size_t>(xx - colLeft)];
            // A destination pixel whose source lies outside the source surface is left as it was.
            if (!rowIn || scol < 0 || scol >= src->width) continue;
            s = src->At(scol, static_cast<int>(srow));
            if (src->mono && !dst->mono) {
              // Between depths the colours come from the context: set monochrome pixels take the
              // background colour and clear ones the text colour. The other way, pixels equal to
              // srcBk turn white and the rest black.
              s = s ? bg : fg;
            } else if (!src->mono && dst->mono) {
              s = s == (srcBk & 0xFFFFFF) ? 0xFFFFFF : 0;
            }
          }
          uint32_t p = 0;
          // Where the brush puts down nothing, such as the gaps of a transparent hatch, the
          // operation still needs a pattern value and takes the ink's background colour.
          if (usePattern && !pattern.At(xx, yy, &p)) p = pattern.bk;
          if (dst->mono) p = ToMono(p);
          uint32_t r = Rop3(rop, p, s, drow[xx]);
          drow[xx] = dst->mono ? ToMono(r) : r;
        }
      }
    }
  }
}

}  // namespace gdi
