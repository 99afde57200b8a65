#include "platform/gdi/region.h"

#include <algorithm>

namespace gdi {

SpanList CombineSpans(const SpanList& a, const SpanList& b, RegionOp op) {
  // Sweep over the span edges of both lists, tracking whether each covers.
  SpanList out;
  size_t ia = 0, ib = 0;
  bool inA = false, inB = false;
  auto inside = [&](bool x, bool y) {
    switch (op) {
      case RegionOp::And:
        return x && y;
      case RegionOp::Or:
        return x || y;
      case RegionOp::Xor:
        return x != y;
      case RegionOp::Diff:
        return x && !y;
    }
    return false;
  };
  bool covering = false;
  int start = 0;
  while (true) {
    // Next edge of a and of b.
    const int kNone = INT32_MAX;
    int ea = ia < a.size() ? (inA ? a[ia].x1 : a[ia].x0) : kNone;
    int eb = ib < b.size() ? (inB ? b[ib].x1 : b[ib].x0) : kNone;
    int x = std::min(ea, eb);
    if (x == kNone) break;
    if (ea == x) {
      if (inA) ++ia;
      inA = !inA;
    }
    if (eb == x) {
      if (inB) ++ib;
      inB = !inB;
    }
    bool now = inside(inA, inB);
    if (now && !covering) {
      start = x;
    } else if (!now && covering) {
      if (!out.empty() && out.back().x1 == start) {
        out.back().x1 = x;
      } else if (start < x) {
        out.push_back({start, x});
      }
    }
    covering = now;
  }
  return out;
}

PixelSet PixelSet::FromBox(const Box& box) {
  PixelSet set;
  if (!box.Empty()) set.m_bands.push_back({box.top, box.bottom, {{box.left, box.right}}});
  return set;
}

SpanList UnionOfSpans(SpanList spans) {
  std::sort(spans.begin(), spans.end(), [](Span a, Span b) { return a.x0 < b.x0; });
  SpanList merged;
  for (Span span : spans) {
    if (span.x0 >= span.x1) continue;
    if (!merged.empty() && merged.back().x1 >= span.x0) {
      merged.back().x1 = std::max(merged.back().x1, span.x1);
    } else {
      merged.push_back(span);
    }
  }
  return merged;
}

PixelSet PixelSet::FromRows(int top, const std::vector<SpanList>& rows) {
  PixelSet set;
  for (size_t i = 0; i < rows.size(); ++i) {
    int y = top + static_cast<int>(i);
    if (rows[i].empty()) continue;
    if (!set.m_bands.empty() && set.m_bands.back().y1 == y && set.m_bands.back().spans == rows[i]) {
      set.m_bands.back().y1 = y + 1;
    } else {
      set.m_bands.push_back({y, y + 1, rows[i]});
    }
  }
  return set;
}

PixelSet PixelSet::FromPoints(std::vector<uint64_t> packed) {
  std::sort(packed.begin(), packed.end());
  packed.erase(std::unique(packed.begin(), packed.end()), packed.end());
  PixelSet set;
  size_t i = 0;
  while (i < packed.size()) {
    uint32_t yKey = static_cast<uint32_t>(packed[i] >> 32);
    int y = static_cast<int>(yKey ^ 0x80000000u);
    SpanList row;
    for (; i < packed.size() && static_cast<uint32_t>(packed[i] >> 32) == yKey; ++i) {
      int x = static_cast<int>(static_cast<uint32_t>(packed[i]) ^ 0x80000000u);
      if (!row.empty() && row.back().x1 == x) {
        row.back().x1 = x + 1;
      } else {
        row.push_back({x, x + 1});
      }
    }
    if (!set.m_bands.empty() && set.m_bands.back().y1 == y && set.m_bands.back().spans == row) {
      set.m_bands.back().y1 = y + 1;
    } else {
      set.m_bands.push_back({y, y + 1, std::move(row)});
    }
  }
  return set;
}

PixelSet PixelSet::Combine(const PixelSet& a, const PixelSet& b, RegionOp op) {
  // Every band edge of either set splits the result into bands over which
  // both inputs are constant.
  std::vector<int> ys;
  ys.reserve(2 * (a.m_bands.size() + b.m_bands.size()));
  for (const Band& band : a.m_bands) ys.insert(ys.end(), {band.y0, band.y1});
  for (const Band& band : b.m_bands) ys.insert(ys.end(), {band.y0, band.y1});
  std::sort(ys.begin(), ys.end());
  ys.erase(std::unique(ys.begin(), ys.end()), ys.end());
  PixelSet out;
  static const SpanList kEmpty;
  size_t ia = 0, ib = 0;
  for (size_t i = 0; i + 1 < ys.size(); ++i) {
    int y0 = ys[i], y1 = ys[i + 1];
    while (ia < a.m_bands.size() && a.m_bands[ia].y1 <= y0) ++ia;
    while (ib < b.m_bands.size() && b.m_bands[ib].y1 <= y0) ++ib;
    const SpanList& sa =
        ia < a.m_bands.size() && a.m_bands[ia].y0 <= y0 ? a.m_bands[ia].spans : kEmpty;
    const SpanList& sb =
        ib < b.m_bands.size() && b.m_bands[ib].y0 <= y0 ? b.m_bands[ib].spans : kEmpty;
    SpanList spans = CombineSpans(sa, sb, op);
    if (spans.empty()) continue;
    if (!out.m_bands.empty() && out.m_bands.back().y1 == y0 && out.m_bands.back().spans == spans) {
      out.m_bands.back().y1 = y1;
    } else {
      out.m_bands.push_back({y0, y1, std::move(spans)});
    }
  }
  return out;
}

int PixelSet::Kind() const {
  if (m_bands.empty()) return 1;
  return m_bands.size() == 1 && m_bands[0].spans.size() == 1 ? 2 : 3;
}

Box PixelSet::Bounds() const {
  if (m_bands.empty()) return {};
  Box box{INT32_MAX, m_bands.front().y0, INT32_MIN, m_bands.back().y1};
  for (const Band& band : m_bands) {
    box.left = std::min(box.left, band.spans.front().x0);
    box.right = std::max(box.right, band.spans.back().x1);
  }
  return box;
}

const SpanList* PixelSet::Row(int y) const {
  auto it = std::upper_bound(m_bands.begin(), m_bands.end(), y,
                             [](int value, const Band& band) { return value < band.y1; });
  if (it == m_bands.end() || it->y0 > y) return nullptr;
  return &it->spans;
}

bool PixelSet::Contains(int x, int y) const {
  const SpanList* row = Row(y);
  if (!row) return false;
  auto it = std::upper_bound(row->begin(), row->end(), x,
                             [](int value, const Span& span) { return value < span.x1; });
  return it != row->end() && it->x0 <= x;
}

bool PixelSet::Intersects(const Box& box) const {
  if (box.Empty()) return false;
  return !Combine(*this, FromBox(box), RegionOp::And).Empty();
}

void PixelSet::Offset(int dx, int dy) {
  for (Band& band : m_bands) {
    band.y0 += dy;
    band.y1 += dy;
    for (Span& span : band.spans) {
      span.x0 += dx;
      span.x1 += dx;
    }
  }
}

bool PixelSet::operator==(const PixelSet& other) const {
  if (m_bands.size() != other.m_bands.size()) return false;
  for (size_t i = 0; i < m_bands.size(); ++i) {
    const Band& a = m_bands[i];
    const Band& b = other.m_bands[i];
    if (a.y0 != b.y0 || a.y1 != b.y1 || a.spans != b.spans) return false;
  }
  return true;
}

}  // namespace gdi
