/*
 * Turns metafile bytes into drawing calls on a device context, and recorded calls back into
 * metafile bytes. PlayRecords checks the header, walks the records by their size words and hands
 * them to a Player, which reads the parameters through Params and draws. MetaRecorder works the
 * other way: Record appends to a byte buffer, and Finish puts the header in front once the totals
 * are known. Records name objects only by slot number, so Player::Add and MetaRecorder::AddSlot
 * must both take the lowest free slot, or later records would pick the wrong object.
 */
#include "platform/gdi/metafile.h"

#include <algorithm>
#include <cstring>

#include "platform/gdi/internal.h"
#include "shared/coding.h"

namespace gdi {

bool IsMetafileHeader(const uint8_t* b, size_t size) {
  // The size is tested before anything is decoded, so a null pointer or a buffer shorter than the
  // header is turned down without a read.
  if (!b || size < METAHEADER_SIZE) return false;
  uint16_t type = DecodeFixed16(b), headerWords = DecodeFixed16(b + 2),
           version = DecodeFixed16(b + 4);
  return (type == 1 || type == 2) && headerWords == 9 && (version == 0x300 || version == 0x100);
}

namespace {

// One record's parameters, read with bounds checks: a read past the end
// answers 0 and marks the record short.
class Params {
 public:
  Params(const uint8_t* p, size_t size) : m_p(p), m_size(size) {}
  size_t Words() const { return m_size / 2; }
  bool Has(size_t words) const { return words * 2 <= m_size; }
  // Coordinates are signed 16-bit values: the word 0xFFFF reads as -1.
  int16_t S(size_t word) const { return static_cast<int16_t>(U(word)); }
  uint16_t U(size_t word) const {
    if ((word + 1) * 2 > m_size) return 0;
    return DecodeFixed16(m_p + word * 2);
  }
  // Low word first: the words 0x0201 and 0x0003 give 0x00030201. A half that lies past the end
  // counts as 0.
  uint32_t L(size_t word) const { return uint32_t{U(word)} | uint32_t{U(word + 1)} << 16; }
  // Clamped to the record's end, so the pointer never goes beyond it. Pair it with BytesFrom of
  // the same word, which is 0 in that case.
  const uint8_t* At(size_t word) const { return m_p + std::min(word * 2, m_size); }
  size_t BytesFrom(size_t word) const { return word * 2 >= m_size ? 0 : m_size - word * 2; }

 private:
  // Borrowed from the caller's bytes, so a Params must not outlive them. PlayRecords leaves the
  // record's 6-byte head out of both pointer and size.
  const uint8_t* m_p;
  size_t m_size;
};

// Plays records onto one context and owns the objects they create. The constructor notes what is
// selected and how deep the saved states go, and the destructor goes back to both, whichever way
// PlayRecords returns.
class Player {
 public:
  Player(HDC dc, size_t objects) : m_dc(dc), m_objects(objects, nullptr) {
    m_pen = GetCurrentObject(dc, OBJ_PEN);
    m_brush = GetCurrentObject(dc, OBJ_BRUSH);
    m_font = GetCurrentObject(dc, OBJ_FONT);
    m_palette = GetCurrentObject(dc, OBJ_PAL);
    // The floor for kMetaRestoreDc, and the depth the destructor goes back to.
    m_depth = SaveDepth(dc);
  }
  ~Player() {
    // Objects the metafile made go away; the context gets its own back.
    if (SaveDepth(m_dc) > m_depth) RestoreDC(m_dc, m_depth + 1);
    // Selected after the restore, because the state it brings back can have one of the metafile's
    // own objects selected, and before the deletions, so that none of those is still the current
    // pen, brush or font.
    SelectObject(m_dc, m_pen);
    SelectObject(m_dc, m_brush);
    SelectObject(m_dc, m_font);
    SelectPalette(m_dc, static_cast<HPALETTE>(m_palette), 1);
    for (HGDIOBJ object : m_objects) {
      if (object) DeleteObject(object);
    }
  }

  // Puts the object in the lowest free slot.
  void Add(HGDIOBJ object) {
    // If the object for slot 2 could not be made and nothing took its place, the next one would
    // land in 2 instead of 3 and later records would name the wrong objects.
    if (!object) object = CreateRectRgn(0, 0, 0, 0);  // keeps the slots in step
    if (!m_free.empty()) {
      m_objects[*m_free.begin()] = object;
      m_free.erase(m_free.begin());
    } else if (m_used < m_objects.size()) {
      m_objects[m_used++] = object;
    } else {
      DeleteObject(object);  // a table already full: the metafile lied
    }
  }
  // Indexes come from the file, so one outside the table gives null, the same as an empty slot.
  HGDIOBJ At(uint16_t index) const { return index < m_objects.size() ? m_objects[index] : nullptr; }

  void Delete(uint16_t index) {
    HGDIOBJ object = At(index);
    // Leaving here for an empty slot also keeps it from being freed a second time.
    if (!object) return;
    // An object still selected is swapped for the context's own first.
    if (GetCurrentObject(m_dc, OBJ_PEN) == object) SelectObject(m_dc, m_pen);
    if (GetCurrentObject(m_dc, OBJ_BRUSH) == object) SelectObject(m_dc, m_brush);
    if (GetCurrentObject(m_dc, OBJ_FONT) == object) SelectObject(m_dc, m_font);
    if (GetCurrentObject(m_dc, OBJ_PAL) == object)
      SelectPalette(m_dc, static_cast<HPALETTE>(m_palette), 1);
    DeleteObject(object);
    m_objects[index] = nullptr;
    // Add can now hand the number out again: with slots 0 to 2 filled and 1 deleted, the next
    // object goes to 1, not 3.
    m_free.insert(index);
  }

  void Play(uint16_t function, const Params& p);

 private:
  void DibRecord(uint16_t function, const Params& p);
  void Text(const Params& p, bool extended);

  HDC m_dc;
  std::vector<HGDIOBJ> m_objects;
  std::set<size_t> m_free;  // emptied slots below m_used
  size_t m_used = 0;        // slots ever filled
  HGDIOBJ m_pen, m_brush, m_font, m_palette;
  int m_depth;
};

// Reads x, y pairs starting at the given word. A record that holds fewer gives as many whole pairs
// as fit, so a caller that needs them all must compare sizes, as kMetaPolyPolygon does.
std::vector<POINT> Points(const Params& p, size_t first, size_t count) {
  std::vector<POINT> points;
  // Cutting the count before the reserve ties the memory to the record's real size. With first 1,
  // count 10 and 18 parameter bytes, 16 bytes are left, which makes 4 points.
  if (!p.Has(first + 2 * count)) count = p.BytesFrom(first) / 4;
  points.reserve(count);
  for (size_t i = 0; i < count; ++i) points.push_back({p.S(first + 2 * i), p.S(first + 2 * i + 1)});
  return points;
}

// The two text records differ in layout: the plain one has count, characters, y, x; the extended
// one has y, x, count, options, an optional box, characters and optional spacings.
void Player::Text(const Params& p, bool extended) {
  if (!extended) {
    int count = p.S(0);
    if (count <= 0) return;
    // Characters are padded to whole words: 5 of them take 3 words, so y is word 4, x is word 5
    // and the record needs 6 words.
    size_t words = (static_cast<size_t>(count) + 1) / 2;
    if (!p.Has(1 + words + 2)) return;
    TextOutA(m_dc, p.S(1 + words + 1), p.S(1 + words), reinterpret_cast<const char*>(p.At(1)),
             count);
    return;
  }
  int y = p.S(0), x = p.S(1), count = p.S(2);
  uint16_t options = p.U(3);
  size_t at = 4;
  RECT rect{};
  // The box is in the record only with one of these flags, and it moves the characters from word 4
  // to word 8.
  bool hasRect = (options & (ETO_OPAQUE | ETO_CLIPPED)) != 0;
  if (hasRect) {
    rect = {p.S(4), p.S(5), p.S(6), p.S(7)};
    at = 8;
  }
  if (count < 0) count = 0;
  size_t words = (static_cast<size_t>(count) + 1) / 2;
  // A short record draws the characters it has. Its spacings are then skipped too, as dxAt comes
  // from the longer count and lies past the end.
  if (!p.Has(at + words)) count = static_cast<int>(p.BytesFrom(at));
  std::vector<int> dx;
  size_t dxAt = at + words;
  // Spacings are taken whole or not at all, since ExtTextOutA reads one for each character.
  if (count > 0 && p.Has(dxAt + static_cast<size_t>(count))) {
    for (int i = 0; i < count; ++i) dx.push_back(p.S(dxAt + static_cast<size_t>(i)));
  }
  ExtTextOutA(m_dc, x, y, options, hasRect ? &rect : nullptr,
              reinterpret_cast<const char*>(p.At(at)), static_cast<uint32_t>(count),
              dx.empty() ? nullptr : dx.data());
}

// Draws the records that can carry a DIB, which follows the fixed fields and runs to the record's
// end. The fields stand roughly in reverse of the call's arguments, so y comes before x and height
// before width.
void Player::DibRecord(uint16_t function, const Params& p) {
  switch (function) {
    case kMetaDibBitBlt: {
      uint32_t rop = p.L(0);
      bool hasDib = p.Words() != 8;
      if (!hasDib) {
        PatBlt(m_dc, p.S(7), p.S(6), p.S(5), p.S(4), rop);
        return;
      }
      int ySrc = p.S(2), xSrc = p.S(3), h = p.S(4), w = p.S(5), y = p.S(6), x = p.S(7);
      StretchDibBytes(m_dc, x, y, w, h, xSrc, ySrc, w, h, p.At(8), p.BytesFrom(8), DIB_RGB_COLORS,
                      rop, true);
      return;
    }
    case kMetaDibStretchBlt: {
      uint32_t rop = p.L(0);
      // Exactly 11 words means no DIB. Word 6 is then a spare one, which is why the target fields
      // start at 7 here and at 6 below.
      bool hasDib = p.Words() != 11;
      if (!hasDib) {
        PatBlt(m_dc, p.S(10), p.S(9), p.S(8), p.S(7), rop);
        return;
      }
      int sh = p.S(2), sw = p.S(3), ySrc = p.S(4), xSrc = p.S(5), h = p.S(6), w = p.S(7),
          y = p.S(8), x = p.S(9);
      StretchDibBytes(m_dc, x, y, w, h, xSrc, ySrc, sw, sh, p.At(10), p.BytesFrom(10),
                      DIB_RGB_COLORS, rop, true);
      return;
    }
    case kMetaStretchDib: {
      uint32_t rop = p.L(0);
      uint16_t usage = p.U(2);
      int sh = p.S(3), sw = p.S(4), ySrc = p.S(5), xSrc = p.S(6), h = p.S(7), w = p.S(8),
          y = p.S(9), x = p.S(10);
      StretchDibBytes(m_dc, x, y, w, h, xSrc, ySrc, sw, sh, p.At(11), p.BytesFrom(11), usage, rop,
                      false);
      return;
    }
    case kMetaSetDibToDev: {
      uint16_t usage = p.U(0);
      uint16_t scans = p.U(1), start = p.U(2);
      int ySrc = p.S(3), xSrc = p.S(4), h = p.S(5), w = p.S(6), y = p.S(7), x = p.S(8);
      SetDibToDeviceBytes(m_dc, x, y, w, h, xSrc, ySrc, start, scans, p.At(9), p.BytesFrom(9),
                          usage);
      return;
    }
    default:
      return;
  }
}

// Maps a record onto the call it stands for. Parameters mostly sit last argument first, so a
// rectangle is bottom, right, top, left in words 0 to 3. Missing words read as 0 and unknown
// records draw nothing; neither ends the play.
void Player::Play(uint16_t f, const Params& p) {
  HDC dc = m_dc;
  switch (f) {
    case kMetaSetBkColor:
      SetBkColor(dc, p.L(0));
      break;
    case kMetaSetTextColor:
      SetTextColor(dc, p.L(0));
      break;
    case kMetaSetBkMode:
      SetBkMode(dc, p.U(0));
      break;
    case kMetaSetMapMode:
      SetMapMode(dc, p.U(0));
      break;
    case kMetaSetRop2:
      SetROP2(dc, p.U(0));
      break;
    case kMetaSetPolyFillMode:
      SetPolyFillMode(dc, p.U(0));
      break;
    case kMetaSetStretchBltMode:
      SetStretchBltMode(dc, p.U(0));
      break;
    case kMetaSetTextAlign:
      SetTextAlign(dc, p.U(0));
      break;
    case kMetaSetWindowOrg:
      SetWindowOrgEx(dc, p.S(1), p.S(0), nullptr);
      break;
    case kMetaSetWindowExt:
      SetWindowExtEx(dc, p.S(1), p.S(0), nullptr);
      break;
    case kMetaSetViewportOrg:
      SetViewportOrgEx(dc, p.S(1), p.S(0), nullptr);
      break;
    case kMetaSetViewportExt:
      SetViewportExtEx(dc, p.S(1), p.S(0), nullptr);
      break;
    case kMetaOffsetWindowOrg:
      OffsetWindowOrgEx(dc, p.S(1), p.S(0), nullptr);
      break;
    case kMetaOffsetViewportOrg:
      OffsetViewportOrgEx(dc, p.S(1), p.S(0), nullptr);
      break;
    case kMetaScaleWindowExt:
      ScaleWindowExtEx(dc, p.S(3), p.S(2), p.S(1), p.S(0), nullptr);
      break;
    case kMetaScaleViewportExt:
      ScaleViewportExtEx(dc, p.S(3), p.S(2), p.S(1), p.S(0), nullptr);
      break;
    case kMetaSaveDc:
      SaveDC(dc);
      break;
    case kMetaRestoreDc: {
      // Never below the level the play began at.
      int target = p.S(0);
      int depth = SaveDepth(dc);
      // A negative target counts back from the current depth, a positive one names a level. At
      // depth 3, -1 leaves 2 and level 2 leaves 1; if the play began at depth 2, the first is done
      // and the second skipped.
      int after = target < 0 ? depth + target : target - 1;  // the depth it leaves
      if (after >= m_depth) RestoreDC(dc, target);
      break;
    }
    case kMetaMoveTo:
      MoveToEx(dc, p.S(1), p.S(0), nullptr);
      break;
    case kMetaLineTo:
      LineTo(dc, p.S(1), p.S(0));
      break;
    case kMetaRectangle:
      Rectangle(dc, p.S(3), p.S(2), p.S(1), p.S(0));
      break;
    case kMetaEllipse:
      Ellipse(dc, p.S(3), p.S(2), p.S(1), p.S(0));
      break;
    case kMetaRoundRect:
      RoundRect(dc, p.S(5), p.S(4), p.S(3), p.S(2), p.S(1), p.S(0));
      break;
    case kMetaSetPixel:
      SetPixel(dc, p.S(3), p.S(2), p.L(0));
      break;
    case kMetaPatBlt:
      PatBlt(dc, p.S(5), p.S(4), p.S(3), p.S(2), p.L(0));
      break;
    case kMetaPolygon:
    case kMetaPolyline: {
      int count = p.S(0);
      if (count <= 0) break;
      std::vector<POINT> points = Points(p, 1, static_cast<size_t>(count));
      if (f == kMetaPolygon) {
        Polygon(dc, points.data(), static_cast<int>(points.size()));
      } else {
        Polyline(dc, points.data(), static_cast<int>(points.size()));
      }
      break;
    }
    case kMetaPolyPolygon: {
      int polygons = p.S(0);
      if (polygons <= 0 || !p.Has(1 + static_cast<size_t>(polygons))) break;
      std::vector<int> counts;
      size_t total = 0;
      for (int i = 0; i < polygons; ++i) {
        int count = p.S(1 + static_cast<size_t>(i));
        // A negative count would turn huge as a size_t, so the whole record is given up.
        if (count < 0) return;
        counts.push_back(count);
        total += static_cast<size_t>(count);
      }
      std::vector<POINT> points = Points(p, 1 + static_cast<size_t>(polygons), total);
      // PolyPolygon reads as many points as the counts add up to, so a list that Points cut short
      // must not reach it.
      if (points.size() != total) break;
      PolyPolygon(dc, points.data(), counts.data(), polygons);
      break;
    }
    case kMetaTextOut:
      Text(p, false);
      break;
    case kMetaExtTextOut:
      Text(p, true);
      break;
    case kMetaIntersectClipRect:
      IntersectClipRect(dc, p.S(3), p.S(2), p.S(1), p.S(0));
      break;
    case kMetaExcludeClipRect:
      ExcludeClipRect(dc, p.S(3), p.S(2), p.S(1), p.S(0));
      break;
    case kMetaOffsetClipRgn:
      OffsetClipRgn(dc, p.S(1), p.S(0));
      break;
    case kMetaSelectClipRegion:
      SelectClipRgn(dc, static_cast<HRGN>(At(p.U(0))));
      break;
    case kMetaFillRegion:
      FillRgn(dc, static_cast<HRGN>(At(p.U(0))), static_cast<HBRUSH>(At(p.U(1))));
      break;
    case kMetaFrameRegion:
      FrameRgn(dc, static_cast<HRGN>(At(p.U(0))), static_cast<HBRUSH>(At(p.U(1))), p.S(3), p.S(2));
      break;
    case kMetaInvertRegion:
      InvertRgn(dc, static_cast<HRGN>(At(p.U(0))));
      break;
    case kMetaPaintRegion:
      PaintRgn(dc, static_cast<HRGN>(At(p.U(0))));
      break;
    case kMetaCreatePenIndirect: {
      // The width is stored as a point: word 1 is its x, and word 2, its y, is passed over, so the
      // colour starts at word 3.
      Add(CreatePen(p.U(0) & 0xF, p.S(1), p.L(3)));
      break;
    }
    case kMetaCreateBrushIndirect: {
      uint16_t style = p.U(0);
      COLORREF color = p.L(1);
      if (style == BS_NULL) {
        Add(CreateBrushOfStyle(BS_NULL, 0, 0));
      } else if (style == BS_HATCHED) {
        Add(CreateHatchBrush(p.U(3), color));
      } else {
        // Styles other than null and hatched all become solid brushes of the record's colour.
        Add(CreateSolidBrush(color));
      }
      break;
    }
    case kMetaCreateFontIndirect:
      Add(CreateTheFont(p.S(0)));
      break;
    case kMetaCreatePalette:
      Add(CreatePaletteBytes(p.At(0), p.BytesFrom(0)));
      break;
    case kMetaDibCreatePatternBrush:
      Add(CreateDibPatternBrushBytes(p.At(2), p.BytesFrom(2), p.U(1)));
      break;
    case kMetaCreatePatternBrush:
    case kMetaCreateRegion:
      // Neither object is built, but its record still takes a slot, which Add fills with an empty
      // region.
      Add(nullptr);
      break;
    case kMetaSelectObject: {
      HGDIOBJ object = At(p.U(0));
      // Palettes go through SelectPalette in the next case, so one named here is passed over.
      if (GetObjectType(object) == OBJ_PAL) break;
      if (object) SelectObject(dc, object);
      break;
    }
    case kMetaSelectPalette: {
      HGDIOBJ object = At(p.U(0));
      if (GetObjectType(object) == OBJ_PAL) SelectPalette(dc, static_cast<HPALETTE>(object), 0);
      break;
    }
    case kMetaRealizePalette:
      RealizePalette(dc);
      break;
    case kMetaSetPalEntries:
    case kMetaAnimatePalette: {
      // The palette selected: start, count, entries.
      HPALETTE palette = static_cast<HPALETTE>(GetCurrentObject(dc, OBJ_PAL));
      uint16_t start = p.U(0), count = p.U(1);
      // An entry takes 4 bytes, so the count is cut to the entries the record really holds.
      if (p.BytesFrom(2) / 4 < count) count = static_cast<uint16_t>(p.BytesFrom(2) / 4);
      SetPaletteEntries(palette, start, count, p.At(2));
      break;
    }
    case kMetaResizePalette: {
      HPALETTE palette = static_cast<HPALETTE>(GetCurrentObject(dc, OBJ_PAL));
      ResizePalette(palette, p.U(0));
      break;
    }
    case kMetaDeleteObject:
      Delete(p.U(0));
      break;
    case kMetaDibBitBlt:
    case kMetaDibStretchBlt:
    case kMetaStretchDib:
    case kMetaSetDibToDev:
      DibRecord(f, p);
      break;
    default:
      break;  // not drawn here: arcs, flood fills, escapes, old bitmaps
  }
}

}  // namespace

// A bad header returns false with nothing played. The Player lives until this function ends, so
// its clean-up runs on each of the later returns.
bool PlayRecords(HDC dc, const std::vector<uint8_t>& bytes) {
  if (!IsMetafileHeader(bytes.data(), bytes.size())) return false;
  const uint8_t* b = bytes.data();
  size_t objects = DecodeFixed16(b + 10);
  Player player(dc, objects);
  size_t at = METAHEADER_SIZE;
  while (at + 6 <= bytes.size()) {
    // Held in 64 bits so that doubling can't overflow: in 32 bits, 0x80000000 words would come to
    // 0 bytes and pass the size test.
    uint64_t words = DecodeFixed32(b + at);
    uint16_t function = DecodeFixed16(b + at + 4);
    // Tested before the size, so the end record's own size word is not checked and bytes after it
    // are ignored.
    if (function == kMetaEof) return true;
    // Fewer than 3 words can't hold the 6-byte head: the parameter size would wrap around, and a
    // size of 0 would never move on.
    if (words < 3 || words * 2 > bytes.size() - at) return false;
    Params params(b + at + 6, static_cast<size_t>(words * 2 - 6));
    LogRecord(dc, function);
    player.Play(function, params);
    at += static_cast<size_t>(words * 2);
  }
  // With no end record the play still succeeds if the records stop exactly at the end; 1 to 5
  // bytes left over make it fail.
  return at == bytes.size();
}

void MetaRecorder::Record(uint16_t function, const std::vector<uint16_t>& params) {
  Record(function, params, nullptr, 0);
}

void MetaRecorder::Record(uint16_t function, const std::vector<uint16_t>& params,
                          const uint8_t* tail, size_t size) {
  // Sizes are in words, so the tail is rounded up to even: 2 parameters and a 3-byte tail give 6 +
  // 4 + 4 = 14 bytes, or 7 words.
  size_t bytes = 6 + 2 * params.size() + ((size + 1) & ~size_t{1});
  size_t at = m_records.size();
  m_records.resize(at + bytes, 0);
  // Taken after the resize, which may move the buffer. The resize has also set the padding byte to
  // 0.
  uint8_t* out = &m_records[at];
  EncodeFixed32(out, static_cast<uint32_t>(bytes / 2));
  EncodeFixed16(out + 4, function);
  for (size_t i = 0; i < params.size(); ++i) EncodeFixed16(out + 6 + 2 * i, params[i]);
  if (size) std::memcpy(out + 6 + 2 * params.size(), tail, size);
  m_maxRecord = std::max<uint32_t>(m_maxRecord, static_cast<uint32_t>(bytes / 2));
}

int MetaRecorder::SlotOf(const void* object) const {
  auto it = m_slots.find(object);
  return it == m_slots.end() ? -1 : it->second;
}

// The object must not have a slot already: its entry would be replaced and the old number never
// given back.
int MetaRecorder::AddSlot(const void* object) {
  int slot;
  if (m_free.empty()) {
    slot = m_used++;
  } else {
    slot = *m_free.begin();
    m_free.erase(m_free.begin());
  }
  m_slots[object] = slot;
  return slot;
}

// The key is the pointer itself, so an entry left behind would make SlotOf answer for a later
// object with the same value.
void MetaRecorder::FreeSlot(const void* object) {
  auto it = m_slots.find(object);
  if (it == m_slots.end()) return;
  m_free.insert(it->second);
  m_slots.erase(it);
}

// Adds the end record first, so that the sizes in the header count it. Call it once, as a second
// call would append another end record.
std::vector<uint8_t> MetaRecorder::Finish(bool disk) {
  Record(kMetaEof, {});
  std::vector<uint8_t> out(METAHEADER_SIZE + m_records.size());
  uint8_t* h = out.data();
  EncodeFixed16(h, disk ? 2 : 1);
  EncodeFixed16(h + 2, 9);
  EncodeFixed16(h + 4, 0x300);
  EncodeFixed32(h + 6, static_cast<uint32_t>(out.size() / 2));
  // The most slots ever in use at one time, not those in use now, since m_used grows only when no
  // slot is free. A Player needs a table of this size.
  EncodeFixed16(h + 10, static_cast<uint16_t>(std::min(m_used, 0xFFFF)));
  EncodeFixed32(h + 12, m_maxRecord);
  EncodeFixed16(h + 16, 0);
  std::memcpy(h + METAHEADER_SIZE, m_records.data(), m_records.size());
  return out;
}

}  // namespace gdi
