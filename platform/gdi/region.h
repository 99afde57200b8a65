// Pixel sets in device coordinates: horizontal bands, each a sorted list of
// half-open spans [x0, x1) over the rows [y0, y1). Regions, clipping and
// every shape the raster core paints are built from these, so that a shape
// covers its left and top edges and leaves its right and bottom edges out.
#pragma once

#include <cstdint>
#include <vector>

namespace gdi {

struct Span {
  int x0, x1;
  bool operator==(const Span&) const = default;
};
using SpanList = std::vector<Span>;

struct Band {
  int y0, y1;
  SpanList spans;
};

struct Box {
  int left = 0, top = 0, right = 0, bottom = 0;
  bool Empty() const { return left >= right || top >= bottom; }
};

enum class RegionOp { And = 1, Or = 2, Xor = 3, Diff = 4 };

class PixelSet {
 public:
  PixelSet() = default;
  static PixelSet FromBox(const Box& box);
  // Rows from `top` on, one span list per row (each sorted, not touching).
  static PixelSet FromRows(int top, const std::vector<SpanList>& rows);
  // Single pixels, in any order, duplicates allowed.
  static PixelSet FromPoints(std::vector<uint64_t> packed);
  static uint64_t Pack(int x, int y) {
    return (uint64_t(uint32_t(y) ^ 0x80000000u) << 32) | (uint32_t(x) ^ 0x80000000u);
  }

  static PixelSet Combine(const PixelSet& a, const PixelSet& b, RegionOp op);

  bool Empty() const { return m_bands.empty(); }
  // 1 empty, 2 one rectangle, 3 anything else (the region kinds).
  int Kind() const;
  Box Bounds() const;
  bool Contains(int x, int y) const;
  bool Intersects(const Box& box) const;
  void Offset(int dx, int dy);
  bool operator==(const PixelSet& other) const;

  const std::vector<Band>& Bands() const { return m_bands; }
  // The spans of row y, or null when the row is empty.
  const SpanList* Row(int y) const;

 private:
  std::vector<Band> m_bands;
};

// Boolean operation on two sorted span lists.
SpanList CombineSpans(const SpanList& a, const SpanList& b, RegionOp op);
// The union of spans given in any order, overlapping or not: sorted, with
// spans that overlap or touch merged.
SpanList UnionOfSpans(SpanList spans);

}  // namespace gdi
