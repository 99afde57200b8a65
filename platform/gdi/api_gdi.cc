// The entry points of the graphics device: contexts, mapping, objects,
// drawing, bitmaps, palettes, regions and metafiles. Each takes the display
// lock, checks its handles against the live-handle table and either draws
// on the context's surface or, for a metafile context, appends records.
#include <algorithm>
#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <iterator>

#include "platform/gdi/dib.h"
#include "platform/gdi/internal.h"
#include "platform/gdi/metafile.h"
#include "platform/gdi/objects.h"
#include "platform/gdi/raster.h"
#include "shared/coding.h"

using namespace gdi;

namespace {

// Holds the display lock until the end of the enclosing scope. Entry points call each other while
// holding it, as SelectObject does with SelectClipRgn, so the lock has to be one that the same
// thread can take again.
#define LOCKED Guard guard(Lock())

// The attribute has the compiler check the arguments from the fourth on against the format, the
// third.
void LogCall(const char* name, const void* dc, const char* format = nullptr, ...)
    __attribute__((format(printf, 3, 4)));
void LogCall(const char* name, const void* dc, const char* format, ...) {
  // Returns before any formatting when logging is off. The arguments are evaluated by the caller
  // all the same, so they should stay cheap.
  if (!LogOn()) return;
  std::string line = std::string(name) + " " + Num(dc);
  if (format) {
    char buffer[256];
    va_list args;
    va_start(args, format);
    // Text beyond 255 characters is cut off, not written past the buffer.
    vsnprintf(buffer, sizeof buffer, format, args);
    va_end(args);
    line += " ";
    line += buffer;
  }
  Log(line);
}

// The test by which the entry points choose between recording and drawing: null for a null context
// and for one that draws on a surface.
MetaRecorder* RecorderOf(Dc* d) { return d ? d->recorder.get() : nullptr; }

// Metafile parameters are signed 16-bit words. Values outside that range are held at its ends
// instead of wrapping: 40000 becomes 32767, where a plain cast would give -25536. A negative value
// keeps its bit pattern, so -1 is stored as 0xFFFF.
uint16_t W(long long v) {
  return static_cast<uint16_t>(static_cast<int16_t>(std::clamp<long long>(v, -32768, 32767)));
}

// Null for kinds that have no place in the state, regions among them; SelectObject deals with
// those before it asks.
HGDIOBJ* SlotOf(DcState& s, Kind kind) {
  switch (kind) {
    case Kind::Pen:
      return &s.pen;
    case Kind::Brush:
      return &s.brush;
    case Kind::Font:
      return &s.font;
    case Kind::Palette:
      return &s.palette;
    case Kind::Bitmap:
      return &s.bitmap;
    default:
      return nullptr;
  }
}

// Adds delta to the use count of the five objects the state names, skipping handles that no longer
// lead to an object. DeleteObject refuses an object while its count is above 0, so a call with 1
// has to be matched by one with -1.
void CountSelection(const DcState& s, int delta) {
  for (HGDIOBJ h : {s.pen, s.brush, s.font, s.palette, s.bitmap}) {
    if (Object* o = FindObject(h)) o->selected += delta;
  }
}

// A state whose objects are gone gets the defaults in their place.
void Revive(Dc* d, DcState* s) {
  if (!Find<Pen>(s->pen, Kind::Pen)) s->pen = Stock(BLACK_PEN);
  if (!Find<Brush>(s->brush, Kind::Brush)) s->brush = Stock(WHITE_BRUSH);
  if (!Find<Font>(s->font, Kind::Font)) s->font = Stock(SYSTEM_FONT);
  if (!Find<Palette>(s->palette, Kind::Palette)) s->palette = Stock(DEFAULT_PALETTE);
  // A lost bitmap becomes null here instead of a default. The caller puts the 1 x 1 bitmap in its
  // place.
  if (d->kind == Kind::MemDc) {
    Bitmap* b = Find<Bitmap>(s->bitmap, Kind::Bitmap);
    if (!b) s->bitmap = nullptr;
  }
}

// Pixels are kept as full colours whatever the depth; bitsPixel records the depth to report. A
// monochrome bitmap reports 1 and ignores the bits argument. Null comes back if the surface cannot
// take the size.
HBITMAP NewBitmap(int w, int h, bool mono, int bits) {
  auto bitmap = std::make_unique<Bitmap>();
  if (!bitmap->surface.Resize(w, h, mono ? 0xFFFFFF : 0)) return nullptr;
  bitmap->surface.mono = mono;
  bitmap->surface.bitsPixel = mono ? 1 : bits;
  if (mono) std::fill(bitmap->surface.pixels.begin(), bitmap->surface.pixels.end(), 0);
  return static_cast<HBITMAP>(AddObject(std::move(bitmap)));
}

Dc* NewDc(Kind kind) {
  auto dc = std::make_unique<Dc>(kind);
  Screen& screen = TheScreen();
  dc->dpiX = screen.dpiX;
  dc->dpiY = screen.dpiY;
  dc->paletteDevice = screen.palette;
  dc->state.pen = Stock(BLACK_PEN);
  dc->state.brush = Stock(WHITE_BRUSH);
  dc->state.font = Stock(SYSTEM_FONT);
  dc->state.palette = Stock(DEFAULT_PALETTE);
  // Taken before the move, which hands the context to the handle table. The pointer stays good
  // until RemoveObject is called for the context.
  Dc* raw = dc.get();
  AddObject(std::move(dc));
  return raw;
}

HDC HandleDc(Dc* d) { return static_cast<HDC>(HandleOf(d)); }

// The bitmap every memory context starts with.
HBITMAP OneByOne() {
  static HBITMAP bitmap = nullptr;
  // Looked up on each call, so that a bitmap no longer in the table is made again. Being marked
  // stock lets it sit in many memory contexts at once and makes DeleteObject leave it alone.
  if (!Find<Bitmap>(bitmap, Kind::Bitmap)) {
    bitmap = NewBitmap(1, 1, true, 1);
    FindObject(bitmap)->stock = true;
  }
  return bitmap;
}

// A memory context has the depth of the bitmap selected into it. While it still holds the 1 x 1
// stock bitmap it answers for its device, 8 bits with a palette and 24 without, so that bitmaps
// made to match it are not held to 1 bit by that placeholder.
int BitsOfDevice(Dc* d) {
  if (d->kind == Kind::MemDc) {
    Bitmap* b = Find<Bitmap>(d->state.bitmap, Kind::Bitmap);
    if (b && !b->stock) return b->surface.bitsPixel;
  }
  return d->paletteDevice ? 8 : 24;
}

// ---- Metafile records of objects ------------------------------------------

std::vector<uint8_t> DibOfSurface(const Surface& s) {
  // A monochrome surface becomes a 1-bit DIB and others 24-bit, which needs no colour table.
  // Header and bits are joined into one packed block, the form the records carry.
  EncodedDib dib = EncodeDib(s, s.mono ? 1 : 24, {});
  std::vector<uint8_t> out = dib.info;
  out.insert(out.end(), dib.bits.begin(), dib.bits.end());
  return out;
}

// Returns the slot by which later records name the object, writing the record that creates it on
// first use. An object already in a slot is not written again, so selecting one pen ten times
// gives one create record and ten selections. Kinds without a create record here give -1, and the
// callers then leave out the selection as well.
int RecordObject(Dc* d, Object* o) {
  MetaRecorder* r = d->recorder.get();
  int slot = r->SlotOf(HandleOf(o));
  if (slot >= 0) return slot;
  switch (o->kind) {
    case Kind::Pen: {
      Pen* p = static_cast<Pen*>(o);
      // The width is stored as a point, x holding the width and y being 0.
      std::vector<uint16_t> params{static_cast<uint16_t>(p->style), W(p->width), 0};
      PushColor(&params, p->color);
      r->Record(kMetaCreatePenIndirect, params);
      break;
    }
    case Kind::Brush: {
      Brush* b = static_cast<Brush*>(o);
      // Both pattern styles are written as a DIB of the pattern's pixels, so a brush made from a
      // bitmap comes back on playing as a DIB pattern brush.
      if (b->style == BS_PATTERN || b->style == BS_DIBPATTERN) {
        std::vector<uint8_t> dib = DibOfSurface(b->pattern);
        r->Record(kMetaDibCreatePatternBrush, {BS_DIBPATTERN, DIB_RGB_COLORS}, dib.data(),
                  dib.size());
      } else {
        std::vector<uint16_t> params{static_cast<uint16_t>(b->style)};
        PushColor(&params, b->color);
        params.push_back(static_cast<uint16_t>(b->hatch));
        r->Record(kMetaCreateBrushIndirect, params);
      }
      break;
    }
    case Kind::Font: {
      Font* f = static_cast<Font*>(o);
      // Of the font only the height is carried over. The face name fills a fixed field of 32
      // bytes, padded with zeros.
      std::vector<uint16_t> params{W(f->height), 0, 0, 0, 400, 0, 0, 0, 0};
      uint8_t face[32] = "Arbor Fixed";
      r->Record(kMetaCreateFontIndirect, params, face, sizeof face);
      break;
    }
    case Kind::Palette: {
      Palette* p = static_cast<Palette*>(o);
      // Four bytes of header, with the number of entries in the second word, then four bytes an
      // entry: 16 entries make 68 bytes.
      std::vector<uint8_t> bytes(4 + 4 * p->entries.size());
      EncodeFixed16(bytes.data(), 0x300);
      EncodeFixed16(bytes.data() + 2, static_cast<uint16_t>(p->entries.size()));
      for (size_t i = 0; i < p->entries.size(); ++i) {
        const PaletteEntry& e = p->entries[i];
        uint8_t* q = &bytes[4 + 4 * i];
        q[0] = e.r, q[1] = e.g, q[2] = e.b, q[3] = e.flags;
      }
      r->Record(kMetaCreatePalette, {}, bytes.data(), bytes.size());
      break;
    }
    default:
      return -1;
  }
  // The slot is taken after the create record has been written, so slot numbers follow the order
  // in which the records create objects.
  return r->AddSlot(HandleOf(o));
}

// Maps a logical rectangle to a device box.
Box DeviceBox(Dc* d, int l, int t, int r, int b) {
  // A mapping can flip an axis, so the mapped corners are sorted again to put left before right
  // and top before bottom.
  Pt p1 = ToDevice(d->state, l, t), p2 = ToDevice(d->state, r, b);
  return {std::min(p1.x, p2.x), std::min(p1.y, p2.y), std::max(p1.x, p2.x), std::max(p1.y, p2.y)};
}

// Leaves rop2 as Ink sets it up; callers that want another mode, such as the inverting ones, set
// it afterwards.
Ink SolidInk(uint32_t color) {
  Ink ink;
  ink.type = Ink::Solid;
  ink.color = color;
  return ink;
}

std::vector<Pt> ToPts(const POINT* points, int count) {
  std::vector<Pt> out;
  // A null pointer or a count of 0 or less gives an empty list, so callers need no check of their
  // own.
  if (!points || count <= 0) return out;
  out.reserve(static_cast<size_t>(count));
  for (int i = 0; i < count; ++i) out.push_back({points[i].x, points[i].y});
  return out;
}

// The count comes first, then the points with x before y. That is unlike the records of single
// coordinates, where y goes first.
void RecordPoints(MetaRecorder* r, uint16_t function, const POINT* points, int count) {
  std::vector<uint16_t> params{W(count)};
  for (int i = 0; i < count; ++i) params.insert(params.end(), {W(points[i].x), W(points[i].y)});
  r->Record(function, params);
}

// A DIB made of the packed bytes at info (size bytes, or unknown).
bool LoadDib(Dc* d, const uint8_t* info, size_t infoSize, const uint8_t* bits, size_t bitsSize,
             uint32_t usage, DibInfo* dib, Surface* surface) {
  // Without a context there is no palette to offer, and ParseDib gets null.
  Palette* palette = d ? Find<Palette>(d->state.palette, Kind::Palette) : nullptr;
  if (!ParseDib(info, infoSize, usage, palette, dib)) return false;
  return DecodeDib(*dib, bits, bitsSize, surface);
}

// Shared by the byte-range and plain-pointer entry points. Returns the full height of the DIB
// whatever part was asked for, and 0 on failure. In a bottom-up DIB sy counts rows from the
// bottom, while the decoded surface runs from the top: with a height of 100, sy 10 and sh 30 the
// block starts at surface row 60. topDownSource says that sy is already counted from the top.
int StretchDibImpl(Dc* d, int x, int y, int w, int h, int sx, int sy, int sw, int sh,
                   const uint8_t* info, size_t infoSize, const uint8_t* bits, size_t bitsSize,
                   uint32_t usage, uint32_t rop, bool topDownSource) {
  LogCall("StretchDIBits", HandleDc(d), "%d, %d, %d, %d, %d, %d, %d, %d, 0x%08X", x, y, w, h, sx,
          sy, sw, sh, rop);
  if (MetaRecorder* r = RecorderOf(d)) {
    DibInfo dib;
    // No palette is passed, because the DIB is stored as it stands and not turned into colours
    // here.
    if (!ParseDib(info, infoSize, usage, nullptr, &dib)) return 0;
    size_t bitsBytes = dib.BitsBytes();
    // Run-length bits of no stated size: all the caller has, when it says.
    bool rle = dib.compression == BI_RLE8 || dib.compression == BI_RLE4;
    if (rle && !bitsBytes) bitsBytes = bitsSize;
    // A caller with bare pointers passes SIZE_MAX as bitsSize. Run-length bits of no stated size
    // then end up with SIZE_MAX here and are refused, since nothing says where to stop copying.
    if (bitsBytes == SIZE_MAX || bitsBytes > bitsSize) return 0;  // the bits are not all there
    // The caller may hold header and bits in separate places; the record needs them one after the
    // other.
    std::vector<uint8_t> packed(info, info + dib.InfoBytes());
    packed.insert(packed.end(), bits, bits + bitsBytes);
    // Record parameters run in the reverse order of the call's arguments, the 32-bit raster
    // operation first as low word and high word.
    std::vector<uint16_t> params{static_cast<uint16_t>(rop),
                                 static_cast<uint16_t>(rop >> 16),
                                 static_cast<uint16_t>(usage),
                                 W(sh),
                                 W(sw),
                                 W(sy),
                                 W(sx),
                                 W(h),
                                 W(w),
                                 W(y),
                                 W(x)};
    r->Record(kMetaStretchDib, params, packed.data(), packed.size());
    return dib.height;
  }
  DibInfo dib;
  Surface surface;
  if (!LoadDib(d, info, infoSize, bits, bitsSize, usage, &dib, &surface)) return 0;
  // The source rectangle's top row in the top-down surface.
  int top = topDownSource || dib.topDown ? sy : dib.height - sy - sh;
  // Both corners are mapped, not one corner and a size, so an extent that turns negative in device
  // pixels reaches Transfer as such. The sums are made in 64 bits because x + w may not fit in an
  // int.
  Pt p1 = ToDevice(d->state, x, y),
     p2 = ToDevice(d->state, static_cast<long long>(x) + w, static_cast<long long>(y) + h);
  Transfer(d, p1.x, p1.y, p2.x - p1.x, p2.y - p1.y, &surface, sx, top, sw, sh, rop, 0xFFFFFF);
  return dib.height;
}

}  // namespace

// ---- Internal operations ------------------------------------------------------

namespace gdi {

// 0 stands both for an unknown context and for one with nothing saved.
int SaveDepth(HDC dc) {
  Dc* d = FindDc(dc);
  return d ? static_cast<int>(d->saved.size()) : 0;
}

void LogRecord(HDC dc, uint16_t function) {
  if (LogOn()) LogCall("Record", dc, "0x%04X", function);
}

int StretchDibBytes(HDC dc, int x, int y, int w, int h, int sx, int sy, int sw, int sh,
                    const uint8_t* dib, size_t size, uint32_t usage, uint32_t rop,
                    bool topDownSource) {
  LOCKED;
  Dc* d = FindDc(dc);
  if (!d) return 0;
  DibInfo info;
  // Parsed here first, since the header and colour table decide where the bits begin. The size
  // passed on is what remains after them, so decoding is bounded by the block.
  if (!ParseDib(dib, size, usage, nullptr, &info)) return 0;
  size_t infoBytes = info.InfoBytes();
  return StretchDibImpl(d, x, y, w, h, sx, sy, sw, sh, dib, size, dib + infoBytes, size - infoBytes,
                        usage, rop, topDownSource);
}

// Copies without scaling: the origin is mapped, while w and h count device pixels. start is the
// DIB row at which the supplied bits begin and scans how many rows they hold. Returns that number
// of rows, or 0 on failure.
int SetDibToDeviceBytes(HDC dc, int x, int y, int w, int h, int sx, int sy, uint32_t start,
                        uint32_t scans, const uint8_t* dib, size_t size, uint32_t usage) {
  LOCKED;
  Dc* d = FindDc(dc);
  if (!d || w <= 0 || h <= 0) return 0;
  LogCall("SetDIBitsToDevice", dc, "%d, %d, %d, %d, %d, %d, %u, %u", x, y, w, h, sx, sy, start,
          scans);
  Palette* palette = Find<Palette>(d->state.palette, Kind::Palette);
  DibInfo info;
  if (!ParseDib(dib, size, usage, palette, &info)) return 0;
  // The bits hold only `scans` rows: decode them as a DIB of that height.
  DibInfo band = info;
  // No rows, or more than the DIB has, is taken to mean the whole height.
  if (scans == 0 || scans > static_cast<uint32_t>(info.height))
    scans = static_cast<uint32_t>(info.height);
  band.height = static_cast<int>(scans);
  Surface surface;
  size_t infoBytes = info.InfoBytes();
  // Decoded before the split between recording and drawing, so a DIB whose bits cannot be decoded
  // does not get into a metafile either.
  if (!DecodeDib(band, dib + infoBytes, size - infoBytes, &surface)) return 0;
  if (MetaRecorder* r = RecorderOf(d)) {
    std::vector<uint16_t> params{static_cast<uint16_t>(usage),
                                 static_cast<uint16_t>(scans),
                                 static_cast<uint16_t>(start),
                                 W(sy),
                                 W(sx),
                                 W(h),
                                 W(w),
                                 W(y),
                                 W(x)};
    // Bytes after the band's last row are left out of the record.
    r->Record(kMetaSetDibToDev, params, dib, std::min(size, infoBytes + band.BitsBytes()));
    return static_cast<int>(scans);
  }
  Pt p = ToDevice(d->state, x, y);
  // Turns sy into a row of the decoded band. Bottom-up with start 10 and scans 20, the band's
  // first surface row is DIB row 29; sy 12 and h 5 want rows 12 to 16, whose top one is at 30 - 12
  // - 5 = 13. Top-down, start is simply taken off.
  int top = info.topDown ? sy - static_cast<int>(start) : static_cast<int>(start + scans) - sy - h;
  // Source and destination get the same w and h, which keeps the copy one to one.
  Transfer(d, p.x, p.y, w, h, &surface, sx, top, w, h, SRCCOPY, 0xFFFFFF);
  return static_cast<int>(scans);
}

// Takes style and hatch as given. CreateHatchBrush checks its hatch before calling; other callers
// must pass values that fit together.
HBRUSH CreateBrushOfStyle(int style, COLORREF color, int hatch) {
  LOCKED;
  auto brush = std::make_unique<Brush>();
  brush->style = style;
  brush->color = color;
  brush->hatch = hatch;
  return static_cast<HBRUSH>(AddObject(std::move(brush)));
}

HFONT CreateTheFont(int height) {
  LOCKED;
  auto font = std::make_unique<Font>();
  font->height = height;
  return static_cast<HFONT>(AddObject(std::move(font)));
}

HPALETTE CreatePaletteBytes(const uint8_t* bytes, size_t size) {
  LOCKED;
  // The count is in the second word, so at least four bytes are needed before it can be read. The
  // first word is not looked at.
  if (!bytes || size < 4) return nullptr;
  uint16_t count = DecodeFixed16(bytes + 2);
  // Between 1 and 256 entries, all of which must lie within size: 256 entries need 1028 bytes.
  // Extra bytes at the end are ignored.
  if (count == 0 || count > 256 || size < 4 + 4 * size_t{count}) return nullptr;
  auto palette = std::make_unique<Palette>();
  for (uint16_t i = 0; i < count; ++i) {
    const uint8_t* e = bytes + 4 + 4 * i;
    palette->entries.push_back({e[0], e[1], e[2], e[3]});
  }
  return static_cast<HPALETTE>(AddObject(std::move(palette)));
}

HBRUSH CreateDibPatternBrushBytes(const uint8_t* dib, size_t size, uint32_t usage) {
  LOCKED;
  DibInfo info;
  auto brush = std::make_unique<Brush>();
  // A brush belongs to no context at this point, so there is no palette to give ParseDib.
  if (!ParseDib(dib, size, usage, nullptr, &info)) return nullptr;
  // Decodes straight into the brush. On failure the brush is dropped with its pointer, not having
  // reached the handle table.
  if (!DecodeDib(info, dib + info.InfoBytes(), size - info.InfoBytes(), &brush->pattern))
    return nullptr;
  brush->style = BS_DIBPATTERN;
  return static_cast<HBRUSH>(AddObject(std::move(brush)));
}

}  // namespace gdi

// ---- Device contexts ------------------------------------------------------------

// The entry points keep the C linkage their declarations in arborgdi.h give.

HDC GetDC(HWND window) {
  LOCKED;
  Window* w = nullptr;
  // A null window asks for the whole screen; another value must be a live window handle.
  if (window && !(w = Find<Window>(window, Kind::Window))) return nullptr;
  Dc* d = NewDc(Kind::Dc);
  d->window = window;
  d->screen = !window;
  return HandleDc(d);
}

int ReleaseDC(HWND, HDC dc) {
  LOCKED;
  Dc* d = FindDc(dc);
  // Only contexts of the kind GetDC makes are released here; a memory context is turned away. The
  // window argument is not looked at.
  if (!d || d->kind != Kind::Dc) return 0;
  CountSelection(d->state, -1);
  RemoveObject(dc);
  return 1;
}

HDC CreateCompatibleDC(HDC dc) {
  LOCKED;
  Dc* from = nullptr;
  // Null asks for a context that matches the screen, whose values NewDc has already filled in. A
  // handle that is not null has to be a live context.
  if (dc && !(from = FindDc(dc))) return nullptr;
  Dc* d = NewDc(Kind::MemDc);
  if (from) {
    d->dpiX = from->dpiX;
    d->dpiY = from->dpiY;
    d->paletteDevice = from->paletteDevice;
  }
  // Set before the counting on the next line, which then covers the bitmap together with the pen,
  // brush, font and palette.
  d->state.bitmap = OneByOne();
  CountSelection(d->state, 1);
  LogCall("CreateCompatibleDC", HandleDc(d), "%s", Num(dc).c_str());
  return HandleDc(d);
}

BOOL DeleteDC(HDC dc) {
  LOCKED;
  Dc* d = FindDc(dc);
  if (!d) return 0;
  LogCall("DeleteDC", dc);
  // Done while the context still exists, since its state names the objects. Left counted, they
  // would be refused by DeleteObject from then on.
  CountSelection(d->state, -1);
  RemoveObject(dc);
  return 1;
}

// Pushes a copy of the state and returns the new depth, counting from 1, which RestoreDC accepts
// as a level. Selections held in saved copies are not counted, so an object named only there can
// be deleted meanwhile; RestoreDC allows for that.
int SaveDC(HDC dc) {
  LOCKED;
  Dc* d = FindDc(dc);
  if (!d || d->saved.size() >= 4096) return 0;
  LogCall("SaveDC", dc);
  if (MetaRecorder* r = RecorderOf(d)) r->Record(kMetaSaveDc, {});
  d->saved.push_back(d->state);
  return static_cast<int>(d->saved.size());
}

BOOL RestoreDC(HDC dc, int saved) {
  LOCKED;
  Dc* d = FindDc(dc);
  if (!d) return 0;
  int depth = static_cast<int>(d->saved.size());
  // A negative value counts back from the latest save and a positive one names the level itself.
  // With three states saved, -1 is level 3 and -3 is level 1. 0 and levels outside 1 to depth are
  // refused.
  int level = saved < 0 ? depth + saved + 1 : saved;
  if (saved == 0 || level < 1 || level > depth) return 0;
  LogCall("RestoreDC", dc, "%d", saved);
  // The record holds the relative form, since the depth may be another one when the metafile is
  // played. With depth 3, restoring level 1 is written as 1 - 3 - 1 = -3.
  if (MetaRecorder* r = RecorderOf(d))
    r->Record(kMetaRestoreDc, {W(saved < 0 ? saved : level - depth - 1)});
  // Moved out before the stack is cut, because the cut drops this level along with those above it.
  DcState state = std::move(d->saved[static_cast<size_t>(level - 1)]);
  d->saved.resize(static_cast<size_t>(level - 1));
  // The selections of the outgoing state are released before the bitmap is tested below. Otherwise
  // a bitmap selected here both before and after would look as if another context held it.
  CountSelection(d->state, -1);
  d->state = std::move(state);
  // Has to come before the counting, so that the defaults put in for deleted objects are what gets
  // counted.
  Revive(d, &d->state);
  if (d->kind == Kind::MemDc && !d->state.bitmap) d->state.bitmap = OneByOne();
  // A bitmap may be selected in one context only: taken elsewhere meanwhile,
  // this context gets the 1 x 1 bitmap instead.
  if (Object* b = FindObject(d->state.bitmap); b && b->selected > 0 && !b->stock)
    d->state.bitmap = OneByOne();
  CountSelection(d->state, 1);
  return 1;
}

int GetDeviceCaps(HDC dc, int index) {
  LOCKED;
  Dc* d = FindDc(dc);
  if (!d) return 0;
  Screen& screen = TheScreen();
  // May be null, so its size is used only after a check.
  Surface* s = SurfaceOf(d);
  bool palette = d->paletteDevice && d->kind != Kind::MetaDc;
  switch (index) {
    case LOGPIXELSX:
      return d->dpiX;
    case LOGPIXELSY:
      return d->dpiY;
    case HORZRES:
      // A window or screen context answers with the size of its own surface. Memory and metafile
      // contexts give the screen's.
      return d->kind == Kind::Dc && s ? s->width : screen.width;
    case VERTRES:
      return d->kind == Kind::Dc && s ? s->height : screen.height;
    case HORZSIZE:
      // Millimetres from pixels: 25.4 to the inch, scaled by ten to stay in integers. 1024 pixels
      // at 96 dots per inch give 1024 * 254 / 960 = 270, rounded down.
      return screen.width * 254 / (d->dpiX * 10);
    case VERTSIZE:
      return screen.height * 254 / (d->dpiY * 10);
    case BITSPIXEL:
      return BitsOfDevice(d);
    case PLANES:
      return 1;
    case NUMCOLORS:
      // -1 is the answer for a device without a palette, which has no small fixed number of
      // colours to report.
      return palette ? 20 : -1;
    case SIZEPALETTE:
      return palette ? 256 : 0;
    case NUMRESERVED:
      return palette ? 20 : 0;
    case COLORRES:
      return 24;
    case RASTERCAPS:
      return RC_BITBLT | RC_BITMAP64 | RC_DI_BITMAP | RC_DIBTODEV | RC_STRETCHBLT | RC_STRETCHDIB |
             (palette ? RC_PALETTE : 0);
    default:
      return 0;
  }
}

// Defines a setter that returns the previous value, or Invalid for an unknown context. The value
// is stored unchecked. It is stored in a metafile context as well as recorded, so the matching
// getter works there too. Colours take two parameter words; other values are cut to one.
#define DC_SETTER(Name, Field, Type, Function, Invalid, IsColor) \
  Type Name(HDC dc, Type value) {                                \
    LOCKED;                                                      \
    Dc* d = FindDc(dc);                                          \
    if (!d) return Invalid;                                      \
    Type old = d->state.Field;                                   \
    d->state.Field = value;                                      \
    if (MetaRecorder* r = RecorderOf(d)) {                       \
      std::vector<uint16_t> params;                              \
      if (IsColor) {                                             \
        PushColor(&params, static_cast<uint32_t>(value));        \
      } else {                                                   \
        params.push_back(static_cast<uint16_t>(value));          \
      }                                                          \
      r->Record(Function, params);                               \
    }                                                            \
    LogCall(#Name, dc, "0x%X", static_cast<unsigned>(value));    \
    return old;                                                  \
  }

// The failure values differ because 0 is a proper value for colours, where it is black, and for
// text alignment; the other setters use 0.
DC_SETTER(SetBkColor, bkColor, COLORREF, kMetaSetBkColor, CLR_INVALID, true)
DC_SETTER(SetTextColor, textColor, COLORREF, kMetaSetTextColor, CLR_INVALID, true)
DC_SETTER(SetROP2, rop2, int, kMetaSetRop2, 0, false)
DC_SETTER(SetPolyFillMode, polyFill, int, kMetaSetPolyFillMode, 0, false)
DC_SETTER(SetStretchBltMode, stretchMode, int, kMetaSetStretchBltMode, 0, false)
DC_SETTER(SetTextAlign, textAlign, uint32_t, kMetaSetTextAlign, 0xFFFFFFFFu, false)

int SetBkMode(HDC dc, int mode) {
  LOCKED;
  Dc* d = FindDc(dc);
  // Written out and not made by DC_SETTER, because the mode is checked first and a bad one changes
  // nothing and records nothing.
  if (!d || (mode != OPAQUE && mode != TRANSPARENT)) return 0;
  int old = d->state.bkMode;
  d->state.bkMode = mode;
  if (MetaRecorder* r = RecorderOf(d)) r->Record(kMetaSetBkMode, {static_cast<uint16_t>(mode)});
  LogCall("SetBkMode", dc, "%d", mode);
  return old;
}

// Defines the reading counterpart. It looks at the state alone, so it works alike for drawing and
// metafile contexts.
#define DC_GETTER(Name, Field, Type, Invalid) \
  Type Name(HDC dc) {                         \
    LOCKED;                                   \
    Dc* d = FindDc(dc);                       \
    return d ? d->state.Field : Invalid;      \
  }

// The failure values are the same as in the setters above.
DC_GETTER(GetBkColor, bkColor, COLORREF, CLR_INVALID)
DC_GETTER(GetTextColor, textColor, COLORREF, CLR_INVALID)
DC_GETTER(GetBkMode, bkMode, int, 0)
DC_GETTER(GetROP2, rop2, int, 0)
DC_GETTER(GetPolyFillMode, polyFill, int, 0)
DC_GETTER(GetStretchBltMode, stretchMode, int, 0)
DC_GETTER(GetTextAlign, textAlign, uint32_t, 0xFFFFFFFFu)
DC_GETTER(GetMapMode, mapMode, int, 0)

// ---- Mapping -----------------------------------------------------------------

int SetMapMode(HDC dc, int mode) {
  LOCKED;
  Dc* d = FindDc(dc);
  // A range check is enough because the mapping modes are numbered without gaps from MM_TEXT to
  // MM_ANISOTROPIC.
  if (!d || mode < MM_TEXT || mode > MM_ANISOTROPIC) return 0;
  int old = d->state.mapMode;
  if (MetaRecorder* r = RecorderOf(d)) r->Record(kMetaSetMapMode, {static_cast<uint16_t>(mode)});
  LogCall("SetMapMode", dc, "%d", mode);
  // Also run for a metafile context, which keeps a mapping of its own beside the record. The old
  // mode was read above, before it is replaced here.
  ApplyMapMode(d, mode);
  return old;
}

namespace {

// Picks which pair of numbers in the state SetPair works on.
enum class Which { ViewportOrg, ViewportExt, WindowOrg, WindowExt };

// The common body for setting or shifting an origin and for setting an extent. It picks the two
// fields and the record code, hands back the old values, records the call and then changes the
// state. The old values are stored even if the new ones are then turned down.
BOOL SetPair(HDC dc, Which which, int x, int y, bool offset, int32_t* oldX, int32_t* oldY) {
  LOCKED;
  Dc* d = FindDc(dc);
  if (!d) return 0;
  DcState& s = d->state;
  int *px, *py;
  uint16_t function;
  switch (which) {
    case Which::ViewportOrg:
      px = &s.vox, py = &s.voy, function = offset ? kMetaOffsetViewportOrg : kMetaSetViewportOrg;
      break;
    case Which::ViewportExt:
      px = &s.vex, py = &s.vey, function = kMetaSetViewportExt;
      break;
    case Which::WindowOrg:
      px = &s.wox, py = &s.woy, function = offset ? kMetaOffsetWindowOrg : kMetaSetWindowOrg;
      break;
    default:
      px = &s.wex, py = &s.wey, function = kMetaSetWindowExt;
      break;
  }
  if (oldX) *oldX = *px;
  if (oldY) *oldY = *py;
  bool extent = which == Which::ViewportExt || which == Which::WindowExt;
  // Recorded before the checks on extents, so the record does not depend on the mode this context
  // is in.
  if (MetaRecorder* r = RecorderOf(d)) r->Record(function, {W(y), W(x)});
  // In the fixed modes an extent is ignored, yet the call reports success. A metafile context
  // skips that test and stores extents in any mode. An extent of 0 must not get in, as coordinates
  // are divided by these values, for example when text is measured.
  if (extent) {
    // Extents change only in the two scalable modes, and never to 0.
    if (s.mapMode != MM_ISOTROPIC && s.mapMode != MM_ANISOTROPIC && !d->recorder) return 1;
    if (x == 0 || y == 0) return 0;
  }
  if (offset) {
    *px = ClampCoord(static_cast<long long>(*px) + x);
    *py = ClampCoord(static_cast<long long>(*py) + y);
  } else {
    *px = ClampCoord(x);
    *py = ClampCoord(y);
  }
  // Run after a change to either extent, since isotropic scaling depends on the window and
  // viewport extents together.
  if (extent) FixIsotropic(&s);
  return 1;
}

// Unpacks the caller's structure into two pointers; a null structure means that the old values are
// not wanted.
BOOL SetPair(HDC dc, Which which, int x, int y, bool offset, POINT* old) {
  return SetPair(dc, which, x, y, offset, old ? &old->x : nullptr, old ? &old->y : nullptr);
}

BOOL SetPair(HDC dc, Which which, int x, int y, bool offset, SIZE* old) {
  return SetPair(dc, which, x, y, offset, old ? &old->cx : nullptr, old ? &old->cy : nullptr);
}

// Multiplies an extent by xn / xd across and yn / yd down. An extent of 100 with 3 / 2 becomes
// 150. The denominators must not be 0.
BOOL ScaleExt(HDC dc, bool viewport, int xn, int xd, int yn, int yd, SIZE* old) {
  LOCKED;
  Dc* d = FindDc(dc);
  if (!d || xd == 0 || yd == 0) return 0;
  DcState& s = d->state;
  int* px = viewport ? &s.vex : &s.wex;
  int* py = viewport ? &s.vey : &s.wey;
  if (old) *old = {*px, *py};
  if (MetaRecorder* r = RecorderOf(d)) {
    r->Record(viewport ? kMetaScaleViewportExt : kMetaScaleWindowExt, {W(yd), W(yn), W(xd), W(xn)});
  }
  // In the fixed modes the extents stay as they are and the call still succeeds, as with setting
  // them.
  if (s.mapMode != MM_ISOTROPIC && s.mapMode != MM_ANISOTROPIC) return 1;
  // Multiplied first, in 64 bits, so little is lost to the division and the product does not
  // overflow. A result that truncates to 0, such as 1 * 1 / 2, is refused and leaves both extents
  // unchanged.
  long long nx = static_cast<long long>(*px) * xn / xd, ny = static_cast<long long>(*py) * yn / yd;
  if (nx == 0 || ny == 0) return 0;
  *px = ClampCoord(nx);
  *py = ClampCoord(ny);
  FixIsotropic(&s);
  return 1;
}

}  // namespace

// For this group the type of old selects the SetPair overload, POINT for origins and SIZE for
// extents. The bool tells a shift from a plain set.
BOOL SetViewportOrgEx(HDC dc, int x, int y, POINT* old) {
  return SetPair(dc, Which::ViewportOrg, x, y, false, old);
}
BOOL SetViewportExtEx(HDC dc, int x, int y, SIZE* old) {
  return SetPair(dc, Which::ViewportExt, x, y, false, old);
}
BOOL SetWindowOrgEx(HDC dc, int x, int y, POINT* old) {
  return SetPair(dc, Which::WindowOrg, x, y, false, old);
}
BOOL SetWindowExtEx(HDC dc, int x, int y, SIZE* old) {
  return SetPair(dc, Which::WindowExt, x, y, false, old);
}
BOOL OffsetViewportOrgEx(HDC dc, int x, int y, POINT* old) {
  return SetPair(dc, Which::ViewportOrg, x, y, true, old);
}
BOOL OffsetWindowOrgEx(HDC dc, int x, int y, POINT* old) {
  return SetPair(dc, Which::WindowOrg, x, y, true, old);
}
// The bool chooses the viewport extents here and the window extents in the call below.
BOOL ScaleViewportExtEx(HDC dc, int xn, int xd, int yn, int yd, SIZE* old) {
  return ScaleExt(dc, true, xn, xd, yn, yd, old);
}
BOOL ScaleWindowExtEx(HDC dc, int xn, int xd, int yn, int yd, SIZE* old) {
  return ScaleExt(dc, false, xn, xd, yn, yd, old);
}

// Defines a getter for two fields of the state. A and B are the members of the output type, FA and
// FB the state's fields. Nothing is written when the context is unknown.
#define PAIR_GETTER(Name, Type, A, B, FA, FB) \
  BOOL Name(HDC dc, Type* out) {              \
    LOCKED;                                   \
    Dc* d = FindDc(dc);                       \
    if (!d || !out) return 0;                 \
    out->A = d->state.FA;                     \
    out->B = d->state.FB;                     \
    return 1;                                 \
  }
PAIR_GETTER(GetViewportOrgEx, POINT, x, y, vox, voy)
PAIR_GETTER(GetViewportExtEx, SIZE, cx, cy, vex, vey)
PAIR_GETTER(GetWindowOrgEx, POINT, x, y, wox, woy)
PAIR_GETTER(GetWindowExtEx, SIZE, cx, cy, wex, wey)
PAIR_GETTER(GetCurrentPositionEx, POINT, x, y, curX, curY)

BOOL LPtoDP(HDC dc, POINT* points, int count) {
  LOCKED;
  Dc* d = FindDc(dc);
  // A null array is accepted as long as count asks for no points; the call then succeeds without
  // doing anything.
  if (!d || (!points && count > 0)) return 0;
  for (int i = 0; i < count; ++i) {
    Pt p = ToDevice(d->state, points[i].x, points[i].y);
    // Converted in place, so the caller's logical points are overwritten.
    points[i] = {p.x, p.y};
  }
  return 1;
}

BOOL DPtoLP(HDC dc, POINT* points, int count) {
  LOCKED;
  Dc* d = FindDc(dc);
  if (!d || (!points && count > 0)) return 0;
  for (int i = 0; i < count; ++i) {
    // The way back from device to logical units. With a scaled mapping several logical points can
    // share a pixel, so a point sent through LPtoDP need not return exactly.
    Pt p = ToLogical(d->state, points[i].x, points[i].y);
    points[i] = {p.x, p.y};
  }
  return 1;
}

// ---- Objects ------------------------------------------------------------------

HGDIOBJ GetStockObject(int index) {
  LOCKED;
  return Stock(index);
}

HPEN CreatePen(int style, int width, COLORREF color) {
  LOCKED;
  // An unknown style falls back to a solid pen instead of failing the call.
  if (style < PS_SOLID || style > PS_INSIDEFRAME) style = PS_SOLID;
  auto pen = std::make_unique<Pen>();
  pen->style = style;
  // The upper bound is the largest value W passes unchanged, so a recorded pen has the same width
  // as the live one.
  pen->width = std::clamp(width, 0, 32767);
  pen->color = color;
  return static_cast<HPEN>(AddObject(std::move(pen)));
}

HBRUSH CreateSolidBrush(COLORREF color) { return CreateBrushOfStyle(BS_SOLID, color, 0); }

HBRUSH CreateHatchBrush(int hatch, COLORREF color) {
  // Checked here because CreateBrushOfStyle stores whatever hatch it is given.
  if (hatch < HS_HORIZONTAL || hatch > HS_DIAGCROSS) return nullptr;
  return CreateBrushOfStyle(BS_HATCHED, color, hatch);
}

HBRUSH CreatePatternBrush(HBITMAP bitmap) {
  LOCKED;
  Bitmap* b = Find<Bitmap>(bitmap, Kind::Bitmap);
  if (!b) return nullptr;
  auto brush = std::make_unique<Brush>();
  brush->style = BS_PATTERN;
  // A copy of the pixels: the bitmap may be redrawn or deleted afterwards without changing the
  // brush.
  brush->pattern = b->surface;
  return static_cast<HBRUSH>(AddObject(std::move(brush)));
}

// Puts the object into the slot for its kind and returns what was there before, or null on
// failure. Regions are the exception: they go to the clipping, and the returned value is the
// region's kind dressed up as a handle. Palettes are refused and must go through SelectPalette.
HGDIOBJ SelectObject(HDC dc, HGDIOBJ object) {
  LOCKED;
  Dc* d = FindDc(dc);
  Object* o = FindObject(object);
  if (!d || !o) return nullptr;
  if (o->kind == Kind::Region)
    return reinterpret_cast<HGDIOBJ>(
        static_cast<intptr_t>(SelectClipRgn(dc, static_cast<HRGN>(object))));
  HGDIOBJ* slot = SlotOf(d->state, o->kind);
  if (!slot || o->kind == Kind::Palette) return nullptr;
  if (o->kind == Kind::Bitmap) {
    if (d->kind != Kind::MemDc) return nullptr;
    // A bitmap may be in one context at a time. Selecting it again where it already is passes, as
    // does the shared 1 x 1 bitmap, which is stock.
    if (o->selected > 0 && *slot != object && !o->stock) return nullptr;  // selected elsewhere
    Bitmap* b = static_cast<Bitmap*>(o);
    // A monochrome memory context takes colour bitmaps and the reverse.
    (void)b;
  }
  LogCall("SelectObject", dc, "%s", Num(object).c_str());
  // RecordObject writes the create record if the metafile has none yet; the selection then names
  // the object by its slot.
  if (MetaRecorder* r = RecorderOf(d)) {
    int index = RecordObject(d, o);
    if (index >= 0) r->Record(kMetaSelectObject, {static_cast<uint16_t>(index)});
  }
  HGDIOBJ old = *slot;
  // Selecting the object that is already in the slot lowers and raises the same count, leaving it
  // as it was.
  if (Object* previous = FindObject(old)) previous->selected--;
  o->selected++;
  *slot = object;
  return old;
}

BOOL DeleteObject(HGDIOBJ object) {
  LOCKED;
  Object* o = FindObject(object);
  if (!o) return 0;
  switch (o->kind) {
    case Kind::Pen:
    case Kind::Brush:
    case Kind::Font:
    case Kind::Bitmap:
    case Kind::Palette:
    case Kind::Region:
      break;
    // Contexts, windows and metafiles are handles too, but have their own ways of being removed.
    default:
      return 0;
  }
  // Stock objects are shared, so deleting one reports success and keeps it.
  if (o->stock) return 1;
  // Still selected somewhere. Removing it would leave that context with a handle that leads
  // nowhere.
  if (o->selected > 0) return 0;
  // Metafile contexts that made a record of it record its deletion.
  for (Dc* meta : MetaContexts()) {
    MetaRecorder* r = meta->recorder.get();
    int slot = r ? r->SlotOf(object) : -1;
    if (slot >= 0) {
      // Written before the slot is given up, since the record needs its number. Freeing it then
      // keeps a later object that gets the same handle from being taken for this one.
      r->Record(kMetaDeleteObject, {static_cast<uint16_t>(slot)});
      r->FreeSlot(object);
    }
  }
  RemoveObject(object);
  return 1;
}

uint32_t GetObjectType(HGDIOBJ object) {
  LOCKED;
  Object* o = FindObject(object);
  if (!o) return 0;
  // Relies on Kind giving the public kinds the same numbers as the OBJ_ constants up to OBJ_MEMDC.
  // Kinds numbered above that are internal and reported as 0.
  uint32_t kind = static_cast<uint32_t>(o->kind);
  return kind <= OBJ_MEMDC ? kind : 0;
}

HGDIOBJ GetCurrentObject(HDC dc, uint32_t type) {
  LOCKED;
  Dc* d = FindDc(dc);
  if (!d) return nullptr;
  switch (type) {
    case OBJ_PEN:
      return d->state.pen;
    case OBJ_BRUSH:
      return d->state.brush;
    case OBJ_FONT:
      return d->state.font;
    case OBJ_PAL:
      return d->state.palette;
    case OBJ_BITMAP:
      // Can be null for a context that has no bitmap selected.
      return d->state.bitmap;
    default:
      return nullptr;
  }
}

int GetObjectA(HGDIOBJ object, int size, void* buffer) {
  LOCKED;
  Object* o = FindObject(object);
  if (!o || size < 0) return 0;
  // Without a buffer the answer is the size needed. With one, no more than size bytes are copied
  // and that number is returned, so a short buffer gets the leading part of the structure.
  auto put = [&](const void* data, int n) {
    if (!buffer) return n;
    int m = std::min(n, size);
    std::memcpy(buffer, data, static_cast<size_t>(m));
    return m;
  };
  switch (o->kind) {
    case Kind::Bitmap: {
      const Surface& s = static_cast<Bitmap*>(o)->surface;
      // The row length is rounded up to whole 16-bit words: 17 pixels of 1 bit take two words, 4
      // bytes. The pointer to the pixels is null, as they are not handed out here.
      BITMAP bm{0,        s.width,
                s.height, static_cast<int32_t>(((s.width * s.bitsPixel + 15) / 16) * 2),
                1,        static_cast<uint16_t>(s.bitsPixel),
                nullptr};
      return put(&bm, sizeof bm);
    }
    case Kind::Pen: {
      Pen* p = static_cast<Pen*>(o);
      LOGPEN lp{static_cast<uint32_t>(p->style), {p->width, 0}, p->color};
      return put(&lp, sizeof lp);
    }
    case Kind::Brush: {
      Brush* b = static_cast<Brush*>(o);
      LOGBRUSH lb{static_cast<uint32_t>(b->style), b->color, static_cast<uintptr_t>(b->hatch)};
      return put(&lb, sizeof lb);
    }
    case Kind::Palette: {
      // For a palette the answer is just the number of entries, not the entries themselves.
      uint16_t count = static_cast<uint16_t>(static_cast<Palette*>(o)->entries.size());
      return put(&count, sizeof count);
    }
    default:
      return 0;
  }
}

// ---- Drawing ---------------------------------------------------------------------

BOOL MoveToEx(HDC dc, int x, int y, POINT* old) {
  LOCKED;
  Dc* d = FindDc(dc);
  if (!d) return 0;
  // Handed back before it is overwritten below, in logical units like the new position.
  if (old) *old = {d->state.curX, d->state.curY};
  if (MetaRecorder* r = RecorderOf(d)) r->Record(kMetaMoveTo, {W(y), W(x)});
  d->state.curX = ClampCoord(x);
  d->state.curY = ClampCoord(y);
  return 1;
}

BOOL LineTo(HDC dc, int x, int y) {
  LOCKED;
  Dc* d = FindDc(dc);
  if (!d) return 0;
  LogCall("LineTo", dc, "%d, %d", x, y);
  if (MetaRecorder* r = RecorderOf(d)) {
    r->Record(kMetaLineTo, {W(y), W(x)});
  } else {
    DrawPolyline(d, {{d->state.curX, d->state.curY}, {ClampCoord(x), ClampCoord(y)}});
  }
  // The position moves on in a metafile context too, so GetCurrentPositionEx answers there as
  // well.
  d->state.curX = ClampCoord(x);
  d->state.curY = ClampCoord(y);
  return 1;
}

BOOL Polyline(HDC dc, const POINT* points, int count) {
  LOCKED;
  Dc* d = FindDc(dc);
  // The current position is neither used nor moved here, unlike in LineTo.
  if (!d || !points || count < 2) return 0;
  LogCall("Polyline", dc, "%d", count);
  if (MetaRecorder* r = RecorderOf(d)) {
    RecordPoints(r, kMetaPolyline, points, count);
    return 1;
  }
  DrawPolyline(d, ToPts(points, count));
  return 1;
}

BOOL Polygon(HDC dc, const POINT* points, int count) {
  LOCKED;
  Dc* d = FindDc(dc);
  if (!d || !points || count < 2) return 0;
  LogCall("Polygon", dc, "%d", count);
  if (MetaRecorder* r = RecorderOf(d)) {
    RecordPoints(r, kMetaPolygon, points, count);
    return 1;
  }
  // One outline made of all the points; the second list says how many points each outline has.
  DrawPolygons(d, ToPts(points, count), {count});
  return 1;
}

BOOL PolyPolygon(HDC dc, const POINT* points, const int* counts, int polygons) {
  LOCKED;
  Dc* d = FindDc(dc);
  if (!d || !points || !counts || polygons <= 0) return 0;
  long long total = 0;
  for (int i = 0; i < polygons; ++i) {
    // Each count is checked before the points are touched, so a bad one means that nothing is
    // recorded or drawn. The total is kept in 64 bits because the counts together may not fit in
    // an int.
    if (counts[i] < 2) return 0;
    total += counts[i];
  }
  LogCall("PolyPolygon", dc, "%d", polygons);
  if (MetaRecorder* r = RecorderOf(d)) {
    // The parameters are the number of polygons, then the counts, then the points of the polygons
    // in one run.
    std::vector<uint16_t> params{W(polygons)};
    for (int i = 0; i < polygons; ++i) params.push_back(W(counts[i]));
    for (long long i = 0; i < total; ++i)
      params.insert(params.end(), {W(points[i].x), W(points[i].y)});
    r->Record(kMetaPolyPolygon, params);
    return 1;
  }
  DrawPolygons(d, ToPts(points, static_cast<int>(total)),
               std::vector<int>(counts, counts + polygons));
  return 1;
}

namespace {

// The common body of Rectangle, RoundRect and Ellipse. cw and ch are the size of the rounded
// corners; the two other callers pass 0.
BOOL Shape(const char* name, HDC dc, ShapeKind kind, uint16_t function, int l, int t, int r, int b,
           int cw, int ch) {
  LOCKED;
  Dc* d = FindDc(dc);
  if (!d) return 0;
  LogCall(name, dc, "%d, %d, %d, %d", l, t, r, b);
  if (MetaRecorder* rec = RecorderOf(d)) {
    // The words run in reverse order of the arguments, so a rounded rectangle has its corner size
    // in front of the four sides.
    if (kind == ShapeKind::RoundRect) {
      rec->Record(function, {W(ch), W(cw), W(b), W(r), W(t), W(l)});
    } else {
      rec->Record(function, {W(b), W(r), W(t), W(l)});
    }
    return 1;
  }
  DrawShape(d, kind, {ClampCoord(l), ClampCoord(t), ClampCoord(r), ClampCoord(b)}, cw, ch);
  return 1;
}

}  // namespace

BOOL Rectangle(HDC dc, int l, int t, int r, int b) {
  return Shape("Rectangle", dc, ShapeKind::Rectangle, kMetaRectangle, l, t, r, b, 0, 0);
}
BOOL RoundRect(HDC dc, int l, int t, int r, int b, int w, int h) {
  return Shape("RoundRect", dc, ShapeKind::RoundRect, kMetaRoundRect, l, t, r, b, w, h);
}
BOOL Ellipse(HDC dc, int l, int t, int r, int b) {
  return Shape("Ellipse", dc, ShapeKind::Ellipse, kMetaEllipse, l, t, r, b, 0, 0);
}

COLORREF SetPixel(HDC dc, int x, int y, COLORREF color) {
  LOCKED;
  Dc* d = FindDc(dc);
  if (!d) return CLR_INVALID;
  if (MetaRecorder* r = RecorderOf(d)) {
    std::vector<uint16_t> params;
    PushColor(&params, color);
    params.insert(params.end(), {W(y), W(x)});
    r->Record(kMetaSetPixel, params);
    // There is no surface to tell which colour would really come out, so the requested one is
    // returned.
    return color;
  }
  Pt p = ToDevice(d->state, x, y);
  Surface* s = SurfaceOf(d);
  // Outside the surface there is nothing to set, and CLR_INVALID says so.
  if (!s || p.x < 0 || p.y < 0 || p.x >= s->width || p.y >= s->height) return CLR_INVALID;
  uint32_t c = Resolve(d, color);
  // The right and bottom edges of a box lie outside it, so one pixel needs + 1 on both.
  Paint(d, PixelSet::FromBox({p.x, p.y, p.x + 1, p.y + 1}), SolidInk(c));
  // On a monochrome surface the answer is the black or white that the colour turns into, not the
  // colour asked for.
  return s->mono ? ToMono(c) : c;
}

COLORREF GetPixel(HDC dc, int x, int y) {
  LOCKED;
  Dc* d = FindDc(dc);
  if (!d) return CLR_INVALID;
  Pt p = ToDevice(d->state, x, y);
  Surface* s = SurfaceOf(d);
  if (!s || p.x < 0 || p.y < 0 || p.x >= s->width || p.y >= s->height) return CLR_INVALID;
  // A pixel that the clipping hides is reported like one outside the surface.
  if (d->state.clip && !d->state.clip->Contains(p.x, p.y)) return CLR_INVALID;
  return s->At(p.x, p.y);
}

BOOL PatBlt(HDC dc, int x, int y, int w, int h, uint32_t rop) {
  LOCKED;
  Dc* d = FindDc(dc);
  // No source is given here, so an operation that needs one is refused.
  if (!d || RopUsesSource(rop)) return 0;
  LogCall("PatBlt", dc, "%d, %d, %d, %d, 0x%08X", x, y, w, h, rop);
  if (MetaRecorder* r = RecorderOf(d)) {
    r->Record(kMetaPatBlt, {static_cast<uint16_t>(rop), static_cast<uint16_t>(rop >> 16), W(h),
                            W(w), W(y), W(x)});
    return 1;
  }
  // Mapping the opposite corner in 64 bits keeps x + w from overflowing, and the size passed on
  // may be negative where the mapping flips an axis.
  Pt p1 = ToDevice(d->state, x, y),
     p2 = ToDevice(d->state, static_cast<long long>(x) + w, static_cast<long long>(y) + h);
  Transfer(d, p1.x, p1.y, p2.x - p1.x, p2.y - p1.y, nullptr, 0, 0, 0, 0, rop, 0);
  return 1;
}

namespace {

// FillRect and InvertRect on a metafile context: a block fill with the
// brush made and selected for it, inside a saved state.
void RecordFill(Dc* d, HBRUSH brush, const RECT* rect, uint32_t rop) {
  MetaRecorder* r = d->recorder.get();
  HDC dc = HandleDc(d);
  if (brush) {
    // SaveDC, SelectObject and RestoreDC write records of their own. Playing them therefore saves
    // the state, makes and selects the brush, fills, and restores, so the drawing that follows
    // keeps its brush. Without a brush nothing is changed and nothing needs saving.
    SaveDC(dc);
    SelectObject(dc, brush);
  }
  // The sides are subtracted in 64 bits and then held to 16, so a very large rectangle is cut
  // short instead of wrapping to a false size.
  r->Record(kMetaPatBlt,
            {static_cast<uint16_t>(rop), static_cast<uint16_t>(rop >> 16),
             W(static_cast<long long>(rect->bottom) - rect->top),
             W(static_cast<long long>(rect->right) - rect->left), W(rect->top), W(rect->left)});
  if (brush) RestoreDC(dc, -1);
}

}  // namespace

int FillRect(HDC dc, const RECT* rect, HBRUSH brush) {
  LOCKED;
  Dc* d = FindDc(dc);
  // The brush is tested before the recording branch too, so a dead handle does not reach the
  // metafile.
  if (!d || !rect || !Find<Brush>(brush, Kind::Brush)) return 0;
  LogCall("FillRect", dc, "%d, %d, %d, %d", rect->left, rect->top, rect->right, rect->bottom);
  if (d->recorder) {
    RecordFill(d, brush, rect, PATCOPY);
    return 1;
  }
  Ink ink = BrushInk(d, brush);
  // Set here so that the fill replaces what is there, whatever mode BrushInk put into the ink.
  ink.rop2 = R2_COPYPEN;
  Paint(d, RectangleShape(DeviceBox(d, rect->left, rect->top, rect->right, rect->bottom), Limit(d)),
        ink);
  return 1;
}

int FrameRect(HDC dc, const RECT* rect, HBRUSH brush) {
  LOCKED;
  Dc* d = FindDc(dc);
  if (!d || !rect || !Find<Brush>(brush, Kind::Brush)) return 0;
  LogCall("FrameRect", dc, "%d, %d, %d, %d", rect->left, rect->top, rect->right, rect->bottom);
  if (d->recorder) {
    // A metafile has no single record for a frame, so four fills stand for it: top, bottom, left
    // and right. Each is one logical unit thick, while the drawing branch below follows the
    // outline in device pixels; under a scaled mapping the two may differ in thickness.
    RECT sides[4] = {{rect->left, rect->top, rect->right, rect->top + 1},
                     {rect->left, rect->bottom - 1, rect->right, rect->bottom},
                     {rect->left, rect->top, rect->left + 1, rect->bottom},
                     {rect->right - 1, rect->top, rect->right, rect->bottom}};
    for (const RECT& side : sides) RecordFill(d, brush, &side, PATCOPY);
    return 1;
  }
  Box box = DeviceBox(d, rect->left, rect->top, rect->right, rect->bottom);
  Ink ink = BrushInk(d, brush);
  ink.rop2 = R2_COPYPEN;
  PixelSet shape = RectangleShape(box, Limit(d, 1));
  Paint(d, OutlineOf(shape), ink);
  return 1;
}

BOOL InvertRect(HDC dc, const RECT* rect) {
  LOCKED;
  Dc* d = FindDc(dc);
  if (!d || !rect) return 0;
  LogCall("InvertRect", dc, "%d, %d, %d, %d", rect->left, rect->top, rect->right, rect->bottom);
  if (d->recorder) {
    // DSTINVERT needs no brush, so null is passed and RecordFill leaves the state alone.
    RecordFill(d, nullptr, rect, DSTINVERT);
    return 1;
  }
  // The colour does not matter: R2_NOT inverts what is there and takes nothing from the ink.
  Ink ink = SolidInk(0);
  ink.rop2 = R2_NOT;
  Paint(d, RectangleShape(DeviceBox(d, rect->left, rect->top, rect->right, rect->bottom), Limit(d)),
        ink);
  return 1;
}

// ---- Text ------------------------------------------------------------------------

BOOL GetTextMetricsA(HDC dc, TEXTMETRICA* tm) {
  LOCKED;
  Dc* d = FindDc(dc);
  // There is one character cell for all fonts, so the selected font and the mapping are not
  // consulted. The values are those of the cell itself, and average and largest width are the
  // same.
  if (!d || !tm) return 0;
  *tm = {
      ARBORGDI_FONT_HEIGHT, ARBORGDI_FONT_ASCENT, ARBORGDI_FONT_HEIGHT - ARBORGDI_FONT_ASCENT, 0, 0,
      ARBORGDI_FONT_WIDTH,  ARBORGDI_FONT_WIDTH};
  return 1;
}

BOOL GetTextExtentPoint32A(HDC dc, const char* text, int count, SIZE* size) {
  LOCKED;
  Dc* d = FindDc(dc);
  if (!d || !size || count < 0 || (!text && count > 0)) return 0;
  const DcState& s = d->state;
  // The cell is measured in device pixels and brought back to logical units with the window to
  // viewport ratio. With a window extent of 2 and a viewport extent of 1 a pixel covers two units,
  // and the text measures twice its pixels. The product is made in 64 bits.
  long long cx = RoundDiv(static_cast<long long>(count) * ARBORGDI_FONT_WIDTH * s.wex, s.vex);
  long long cy = RoundDiv(static_cast<long long>(ARBORGDI_FONT_HEIGHT) * s.wey, s.vey);
  // An axis that runs backwards gives a negative length, but a size is reported as positive.
  size->cx = ClampCoord(cx < 0 ? -cx : cx);
  size->cy = ClampCoord(cy < 0 ? -cy : cy);
  return 1;
}

BOOL ExtTextOutA(HDC dc, int x, int y, uint32_t options, const RECT* rect, const char* text,
                 uint32_t count, const int* dx) {
  LOCKED;
  Dc* d = FindDc(dc);
  if (!d || (count > 0 && !text) || count > 0x7FFF) return 0;
  LogCall("ExtTextOut", dc, "%d, %d, 0x%X, %u", x, y, options, count);
  // Both options need a rectangle. Dropping them here keeps the code below from reading through a
  // null one.
  if (!rect) options &= ~static_cast<uint32_t>(ETO_OPAQUE | ETO_CLIPPED);
  if (MetaRecorder* r = RecorderOf(d)) {
    std::vector<uint16_t> params{W(y), W(x), W(count), static_cast<uint16_t>(options)};
    if (options & (ETO_OPAQUE | ETO_CLIPPED)) {
      params.insert(params.end(), {W(rect->left), W(rect->top), W(rect->right), W(rect->bottom)});
    }
    // The text is padded to an even length so that the spacing starts on a word: 5 characters take
    // 6 bytes. The spacing follows as one word a character, low byte first, when the caller gave
    // any.
    std::vector<uint8_t> tail(text, text + count);
    if (tail.size() % 2) tail.push_back(0);
    if (dx) {
      for (uint32_t i = 0; i < count; ++i) {
        uint16_t v = W(dx[i]);
        tail.push_back(static_cast<uint8_t>(v));
        tail.push_back(static_cast<uint8_t>(v >> 8));
      }
    }
    r->Record(kMetaExtTextOut, params, tail.data(), tail.size());
    return 1;
  }
  // With TA_UPDATECP the text starts at the current position, and the x and y passed in are
  // ignored.
  if (d->state.textAlign & TA_UPDATECP) {
    x = d->state.curX;
    y = d->state.curY;
  }
  DrawText(d, x, y, options, rect, text, count, dx);
  if (d->state.textAlign & TA_UPDATECP) {
    // Only x moves on; the line of text stays where it was. Measuring goes through the entry
    // point, which takes the lock a second time.
    SIZE extent;
    GetTextExtentPoint32A(dc, text, static_cast<int>(count), &extent);
    d->state.curX = ClampCoord(static_cast<long long>(x) + extent.cx);
  }
  return 1;
}

BOOL TextOutA(HDC dc, int x, int y, const char* text, int count) {
  LOCKED;
  Dc* d = FindDc(dc);
  if (!d || count < 0 || (count > 0 && !text) || count > 0x7FFF) return 0;
  if (MetaRecorder* r = RecorderOf(d)) {
    std::vector<uint8_t> tail(text, text + count);
    if (tail.size() % 2) tail.push_back(0);
    // In this record y and x come after the text, low byte first, so a reader must work from the
    // padded length to find them.
    tail.insert(tail.end(), {static_cast<uint8_t>(W(y)), static_cast<uint8_t>(W(y) >> 8),
                             static_cast<uint8_t>(W(x)), static_cast<uint8_t>(W(x) >> 8)});
    r->Record(kMetaTextOut, {W(count)}, tail.data(), tail.size());
    return 1;
  }
  // Plain text is extended text without rectangle or spacing, so drawing and moving the position
  // are left to that function.
  return ExtTextOutA(dc, x, y, 0, nullptr, text, static_cast<uint32_t>(count), nullptr);
}

// ---- Bitmaps and DIBs ------------------------------------------------------------

HBITMAP CreateBitmap(int width, int height, uint32_t planes, uint32_t bits, const void* data) {
  LOCKED;
  // Monochrome means one plane of one bit; other combinations are described by the product of the
  // two.
  bool mono = planes * bits == 1;
  HBITMAP handle = NewBitmap(width, height, mono, static_cast<int>(planes * bits));
  Bitmap* b = Find<Bitmap>(handle, Kind::Bitmap);
  // Without data the bitmap is returned as NewBitmap made it, and null if it could not be made.
  // The loops below thus run only for a size that was accepted.
  if (!b || !data) return handle;
  // Rows of the bitmap format, each rounded up to 2 bytes.
  int bpp = static_cast<int>(planes * bits);
  // Three pixels of 24 bits are 72 bits, which round up to five words, 10 bytes.
  size_t stride = ((static_cast<size_t>(width) * bpp + 15) / 16) * 2;
  const uint8_t* p = static_cast<const uint8_t*>(data);
  for (int y = 0; y < height; ++y) {
    const uint8_t* row = p + stride * static_cast<size_t>(y);
    for (int x = 0; x < width; ++x) {
      uint32_t c;
      switch (bpp) {
        case 1:
          // The leftmost pixel is in the highest bit: for x = 0 the byte is shifted by 7, for x =
          // 7 by 0.
          c = (row[x >> 3] >> (7 - (x & 7)) & 1) ? 0xFFFFFF : 0;
          break;
        case 24:
          // The bytes are stored blue, green, red, so they are taken in reverse.
          c = RGB(row[3 * x + 2], row[3 * x + 1], row[3 * x]);
          break;
        case 32:
          c = RGB(row[4 * x + 2], row[4 * x + 1], row[4 * x]);
          break;
        case 8:
          // No colour table comes with the call, so the byte is used as a shade of grey.
          c = RGB(row[x], row[x], row[x]);
          break;
        default:
          c = 0;
          break;
      }
      b->surface.At(x, y) = c;
    }
  }
  return handle;
}

HBITMAP CreateCompatibleBitmap(HDC dc, int width, int height) {
  LOCKED;
  Dc* d = FindDc(dc);
  if (!d) return nullptr;
  bool mono = false;
  if (d->kind == Kind::MemDc) {
    Bitmap* b = Find<Bitmap>(d->state.bitmap, Kind::Bitmap);
    // Follows the bitmap in the memory context. One that still holds the 1 x 1 bitmap therefore
    // gives monochrome bitmaps; to get colour, pass a context of the window or screen.
    mono = b && b->surface.mono;
  }
  HBITMAP bitmap = NewBitmap(width, height, mono, BitsOfDevice(d));
  LogCall("CreateCompatibleBitmap", dc, "%d, %d -> %s", width, height, Num(bitmap).c_str());
  return bitmap;
}

HBITMAP CreateDIBitmap(HDC dc, const void* header, uint32_t init, const void* bits,
                       const void* info, uint32_t usage) {
  LOCKED;
  Dc* d = FindDc(dc);
  if (!d || !header) return nullptr;
  DibInfo shape;
  Palette* palette = Find<Palette>(d->state.palette, Kind::Palette);
  // The header alone gives the size (its table need not follow it).
  const uint8_t* h = static_cast<const uint8_t*>(header);
  // The first field gives the header's own size, which tells the two layouts apart: the core
  // header has 16-bit dimensions, the longer ones 32-bit.
  uint32_t headerSize = DecodeFixed32(h);
  int width, height;
  if (headerSize == BITMAPCOREHEADER_SIZE) {
    width = DecodeFixed16(h + 4);
    height = static_cast<int16_t>(DecodeFixed16(h + 6));
  } else if (headerSize >= BITMAPINFOHEADER_SIZE && headerSize <= 124) {
    width = static_cast<int32_t>(DecodeFixed32(h + 4));
    height = static_cast<int32_t>(DecodeFixed32(h + 8));
  } else {
    return nullptr;
  }
  // A top-down DIB gives its height negated; the lowest int has no positive.
  if (height == INT32_MIN) return nullptr;
  if (height < 0) height = -height;
  HBITMAP bitmap = NewBitmap(width, height, false, BitsOfDevice(d));
  Bitmap* b = Find<Bitmap>(bitmap, Kind::Bitmap);
  if (!b) return nullptr;
  LogCall("CreateDIBitmap", dc, "%d, %d -> %s", width, height, Num(bitmap).c_str());
  // Without CBM_INIT only the size was wanted, and bits and info are not looked at.
  if (!(init & CBM_INIT)) return bitmap;
  Surface surface;
  if (!info || !bits ||
      !ParseDib(static_cast<const uint8_t*>(info), SIZE_MAX, usage, palette, &shape) ||
      !DecodeDib(shape, static_cast<const uint8_t*>(bits), SIZE_MAX, &surface)) {
    // The bitmap already has a handle, so it has to be deleted before reporting failure, or it
    // would stay in the table with nobody knowing of it.
    DeleteObject(bitmap);
    return nullptr;
  }
  // header and info may state different sizes; only the part both have is copied.
  for (int y = 0; y < std::min(height, surface.height); ++y) {
    for (int x = 0; x < std::min(width, surface.width); ++x) b->surface.At(x, y) = surface.At(x, y);
  }
  return bitmap;
}

int GetDIBits(HDC dc, HBITMAP bitmap, uint32_t start, uint32_t lines, void* bits, void* info,
              uint32_t usage) {
  LOCKED;
  Dc* d = FindDc(dc);
  Bitmap* b = Find<Bitmap>(bitmap, Kind::Bitmap);
  if (!d || !b || !info) return 0;
  uint8_t* h = static_cast<uint8_t*>(info);
  // Only this header layout is read and filled in, since the fixed offsets below depend on it.
  if (DecodeFixed32(h) != BITMAPINFOHEADER_SIZE) return 0;
  const Surface& s = b->surface;
  int bitCount = DecodeFixed16(h + 14);
  // With no bits asked for and the size or depth left at 0, the call is a question about the
  // format, so the nearest depth that can be delivered is chosen. A 16-bit bitmap, for example, is
  // offered as 24 bits.
  if (!bits && (DecodeFixed32(h + 4) == 0 || DecodeFixed32(h + 8) == 0 || bitCount == 0)) {
    bitCount = s.bitsPixel == 1 ? 1 : s.bitsPixel <= 8 ? 8 : 24;
  }
  if (bitCount != 1 && bitCount != 4 && bitCount != 8 && bitCount != 24 && bitCount != 32) return 0;
  LogCall("GetDIBits", dc, "%s, %u, %u, %d", Num(bitmap).c_str(), start, lines, bitCount);
  Palette* palette = Find<Palette>(d->state.palette, Kind::Palette);
  // The whole bitmap is encoded, and the rows asked for are cut out of it below.
  EncodedDib dib = EncodeDib(s, bitCount, palette ? palette->entries : DefaultPaletteEntries());
  size_t stride = ((static_cast<size_t>(s.width) * bitCount + 31) / 32) * 4;
  // Overwrites the caller's header and, for the lower depths, the colour table behind it. The
  // caller must have room for that table.
  std::memcpy(h, dib.info.data(), dib.info.size());
  if (usage == DIB_PAL_COLORS && bitCount <= 8) {
    // The table as palette indices 0, 1, 2...
    for (size_t i = 0; i < (size_t{1} << bitCount); ++i)
      EncodeFixed16(h + BITMAPINFOHEADER_SIZE + 2 * i, static_cast<uint16_t>(i));
  }
  // A call without bits ends once the header is filled in, and gives the number of rows to ask
  // for.
  if (!bits) return s.height;
  if (start >= static_cast<uint32_t>(s.height)) return 0;
  // Cut to the rows that remain, so the copy stays inside the encoded bits. The subtraction cannot
  // wrap, as start was checked just above.
  lines = std::min<uint32_t>(lines, static_cast<uint32_t>(s.height) - start);
  std::memcpy(bits, dib.bits.data() + stride * start, stride * lines);
  return static_cast<int>(lines);
}

int SetDIBits(HDC dc, HBITMAP bitmap, uint32_t start, uint32_t lines, const void* bits,
              const void* info, uint32_t usage) {
  LOCKED;
  Dc* d = FindDc(dc);
  Bitmap* b = Find<Bitmap>(bitmap, Kind::Bitmap);
  if (!d || !b || !bits || !info) return 0;
  Palette* palette = Find<Palette>(d->state.palette, Kind::Palette);
  DibInfo dib;
  if (!ParseDib(static_cast<const uint8_t*>(info), SIZE_MAX, usage, palette, &dib)) return 0;
  if (start >= static_cast<uint32_t>(dib.height)) return 0;
  lines = std::min<uint32_t>(lines, static_cast<uint32_t>(dib.height) - start);
  // The caller supplies only these rows, so the DIB is decoded as if it were that high. Decoding
  // it at full height would read past the rows supplied.
  DibInfo band = dib;
  band.height = static_cast<int>(lines);
  Surface surface;
  if (!DecodeDib(band, static_cast<const uint8_t*>(bits), SIZE_MAX, &surface)) return 0;
  // Band row i (top-down) is DIB row start + lines - 1 - i from the bottom.
  for (int i = 0; i < surface.height; ++i) {
    // With a height of 10, start 2 and 3 lines, the bits hold rows 2 to 4 from the bottom. Band
    // row 0 is the upper one and goes to 10 - 1 - 4 = 5, and band row 2 goes to 7.
    int y = dib.topDown ? static_cast<int>(start) + i
                        : dib.height - 1 - (static_cast<int>(start + lines) - 1 - i);
    // The DIB may be higher than the bitmap; rows that fall outside are passed over.
    if (y < 0 || y >= b->surface.height) continue;
    for (int x = 0; x < std::min(surface.width, b->surface.width); ++x) {
      uint32_t c = surface.At(x, i);
      // Monochrome surfaces hold only black and white, so colours are reduced on the way in.
      b->surface.At(x, y) = b->surface.mono ? ToMono(c) : c;
    }
  }
  return static_cast<int>(lines);
}

int StretchDIBits(HDC dc, int x, int y, int w, int h, int sx, int sy, int sw, int sh,
                  const void* bits, const void* info, uint32_t usage, uint32_t rop) {
  LOCKED;
  Dc* d = FindDc(dc);
  if (!d || !bits || !info) return 0;
  // Plain pointers come without a length, so SIZE_MAX stands for unknown. The caller answers for
  // the memory being as long as the header implies.
  return StretchDibImpl(d, x, y, w, h, sx, sy, sw, sh, static_cast<const uint8_t*>(info), SIZE_MAX,
                        static_cast<const uint8_t*>(bits), SIZE_MAX, usage, rop, false);
}

int SetDIBitsToDevice(HDC dc, int x, int y, uint32_t w, uint32_t h, int sx, int sy, uint32_t start,
                      uint32_t lines, const void* bits, const void* info, uint32_t usage) {
  LOCKED;
  if (!bits || !info) return 0;
  DibInfo dib;
  if (!ParseDib(static_cast<const uint8_t*>(info), SIZE_MAX, usage, nullptr, &dib)) return 0;
  // Packs header, table and bits together for the shared path.
  size_t infoBytes = dib.InfoBytes();
  uint32_t scans = lines == 0 || lines > static_cast<uint32_t>(dib.height)
                       ? static_cast<uint32_t>(dib.height)
                       : lines;
  // Uncompressed rows have a fixed length, so the number of rows gives the number of bytes.
  size_t bitsBytes = dib.stride * scans;
  if (dib.compression == BI_RLE8 || dib.compression == BI_RLE4) {
    // No length comes with the bits: only a stated size says where they end.
    if (!dib.sizeImage) return 0;
    bitsBytes = dib.sizeImage;
  }
  std::vector<uint8_t> packed(static_cast<const uint8_t*>(info),
                              static_cast<const uint8_t*>(info) + infoBytes);
  packed.insert(packed.end(), static_cast<const uint8_t*>(bits),
                static_cast<const uint8_t*>(bits) + bitsBytes);
  // Sizes above the range of int are held at its top. Cast as they are they would turn negative,
  // and the shared function would refuse them.
  return SetDibToDeviceBytes(dc, x, y, static_cast<int>(std::min<uint32_t>(w, 0x7FFFFFFF)),
                             static_cast<int>(std::min<uint32_t>(h, 0x7FFFFFFF)), sx, sy, start,
                             scans, packed.data(), packed.size(), usage);
}

namespace {

// The common body of BitBlt and StretchBlt. The source is mapped with its own context's mapping
// and the destination with its own.
BOOL Blt(const char* name, HDC dc, int x, int y, int w, int h, HDC src, int sx, int sy, int sw,
         int sh, uint32_t rop) {
  LOCKED;
  Dc* d = FindDc(dc);
  if (!d) return 0;
  Dc* s = nullptr;
  // The source handle is looked up only if the operation reads a source, so a plain fill may pass
  // null. A metafile context has no pixels to read and is refused as a source.
  if (RopUsesSource(rop)) {
    s = FindDc(src);
    if (!s || s->recorder) return 0;
  }
  LogCall(name, dc, "%d, %d, %d, %d, %s, %d, %d, %d, %d, 0x%08X", x, y, w, h, Num(src).c_str(), sx,
          sy, sw, sh, rop);
  Surface* source = s ? SurfaceOf(s) : nullptr;
  if (s && !source) return 0;
  // The source rectangle in the source's device pixels.
  int dsx = 0, dsy = 0, dsw = 0, dsh = 0;
  if (s) {
    Pt a = ToDevice(s->state, sx, sy),
       b = ToDevice(s->state, static_cast<long long>(sx) + sw, static_cast<long long>(sy) + sh);
    dsx = a.x, dsy = a.y, dsw = b.x - a.x, dsh = b.y - a.y;
  }
  if (MetaRecorder* r = RecorderOf(d)) {
    std::vector<uint16_t> params{static_cast<uint16_t>(rop), static_cast<uint16_t>(rop >> 16)};
    if (!source) {
      // Without a source the record is the same as that of PatBlt.
      r->Record(kMetaPatBlt, {params[0], params[1], W(h), W(w), W(y), W(x)});
      return 1;
    }
    // The source pixels go into the record as a DIB of their own.
    Surface part;
    // A mirrored mapping gives negative sizes. The copied part is taken from the smaller corner:
    // dsx 50 with dsw -20 covers the 20 columns from 30.
    int pw = std::abs(dsw), ph = std::abs(dsh);
    if (!part.Resize(pw, ph, 0)) return 0;
    part.mono = source->mono;
    int left = std::min(dsx, dsx + dsw), top = std::min(dsy, dsy + dsh);
    for (int yy = 0; yy < ph; ++yy) {
      for (int xx = 0; xx < pw; ++xx) {
        int ax = left + xx, ay = top + yy;
        // Parts of the rectangle that lie outside the source are filled with 0, so the DIB keeps
        // the full size and the scaling still comes out right.
        part.At(xx, yy) = ax >= 0 && ay >= 0 && ax < source->width && ay < source->height
                              ? source->At(ax, ay)
                              : 0;
      }
    }
    std::vector<uint8_t> dib = DibOfSurface(part);
    // The DIB holds just the wanted rectangle, so the source origin is 0, 0 and its size is in the
    // source's device pixels. The destination stays in logical units, to be mapped on playing.
    params.insert(params.end(), {W(ph), W(pw), 0, 0, W(h), W(w), W(y), W(x)});
    r->Record(kMetaDibStretchBlt, params, dib.data(), dib.size());
    return 1;
  }
  Pt p1 = ToDevice(d->state, x, y),
     p2 = ToDevice(d->state, static_cast<long long>(x) + w, static_cast<long long>(y) + h);
  // Taken from the source context, not the destination. Without a source white is passed in its
  // place.
  uint32_t srcBk = s ? Resolve(s, s->state.bkColor) : 0xFFFFFF;
  Transfer(d, p1.x, p1.y, p2.x - p1.x, p2.y - p1.y, source, dsx, dsy, dsw, dsh, rop, srcBk);
  return 1;
}

}  // namespace

BOOL BitBlt(HDC dc, int x, int y, int w, int h, HDC src, int sx, int sy, uint32_t rop) {
  // The sizes are equal in logical units only. If the two contexts have different mappings, the
  // copy still stretches.
  return Blt("BitBlt", dc, x, y, w, h, src, sx, sy, w, h, rop);
}

BOOL StretchBlt(HDC dc, int x, int y, int w, int h, HDC src, int sx, int sy, int sw, int sh,
                uint32_t rop) {
  return Blt("StretchBlt", dc, x, y, w, h, src, sx, sy, sw, sh, rop);
}

// ---- Palettes ---------------------------------------------------------------------

HPALETTE CreatePalette(const void* logical) {
  const uint8_t* p = static_cast<const uint8_t*>(logical);
  if (!p) return nullptr;
  // The length is worked out from the count in the block itself, so the caller must supply that
  // many entries behind the header.
  uint16_t count = DecodeFixed16(p + 2);
  return CreatePaletteBytes(p, 4 + 4 * size_t{count});
}

uint32_t GetPaletteEntries(HPALETTE palette, uint32_t start, uint32_t count, void* entries) {
  LOCKED;
  Palette* p = Find<Palette>(palette, Kind::Palette);
  if (!p) return 0;
  // Without a buffer the answer is the total number of entries, whatever start and count say.
  if (!entries) return static_cast<uint32_t>(p->entries.size());
  if (start >= p->entries.size()) return 0;
  // start is below the number of entries here, so the subtraction cannot wrap.
  count = std::min<uint32_t>(count, static_cast<uint32_t>(p->entries.size()) - start);
  uint8_t* out = static_cast<uint8_t*>(entries);
  for (uint32_t i = 0; i < count; ++i) {
    const PaletteEntry& e = p->entries[start + i];
    out[4 * i] = e.r, out[4 * i + 1] = e.g, out[4 * i + 2] = e.b, out[4 * i + 3] = e.flags;
  }
  return count;
}

uint32_t SetPaletteEntries(HPALETTE palette, uint32_t start, uint32_t count, const void* entries) {
  LOCKED;
  Palette* p = Find<Palette>(palette, Kind::Palette);
  // Stock palettes are shared by contexts that chose nothing else, so they cannot be changed.
  if (!p || p->stock || !entries || start >= p->entries.size()) return 0;
  count = std::min<uint32_t>(count, static_cast<uint32_t>(p->entries.size()) - start);
  const uint8_t* in = static_cast<const uint8_t*>(entries);
  for (uint32_t i = 0; i < count; ++i)
    p->entries[start + i] = {in[4 * i], in[4 * i + 1], in[4 * i + 2], in[4 * i + 3]};
  return count;
}

BOOL ResizePalette(HPALETTE palette, uint32_t count) {
  LOCKED;
  Palette* p = Find<Palette>(palette, Kind::Palette);
  if (!p || p->stock || count == 0 || count > 256) return 0;
  // Growing adds black entries at the end, and shrinking drops those beyond the new count. Entries
  // that stay keep their indices.
  p->entries.resize(count, PaletteEntry{0, 0, 0, 0});
  return 1;
}

uint32_t GetNearestPaletteIndex(HPALETTE palette, COLORREF color) {
  LOCKED;
  Palette* p = Find<Palette>(palette, Kind::Palette);
  // The top byte of a COLORREF is not part of the colour and is masked off before the search.
  return p ? p->Nearest(color & 0xFFFFFF) : CLR_INVALID;
}

// Works like SelectObject but has its own record for metafiles. background is only written to the
// log here.
HPALETTE SelectPalette(HDC dc, HPALETTE palette, BOOL background) {
  LOCKED;
  Dc* d = FindDc(dc);
  Palette* p = Find<Palette>(palette, Kind::Palette);
  if (!d || !p) return nullptr;
  LogCall("SelectPalette", dc, "%s, %d", Num(palette).c_str(), background);
  if (MetaRecorder* r = RecorderOf(d)) {
    int index = RecordObject(d, p);
    if (index >= 0) r->Record(kMetaSelectPalette, {static_cast<uint16_t>(index)});
  }
  // Read before it is replaced. As there, choosing the same palette again leaves its count
  // unchanged.
  HPALETTE old = static_cast<HPALETTE>(d->state.palette);
  if (Object* o = FindObject(old)) o->selected--;
  p->selected++;
  d->state.palette = palette;
  return old;
}

uint32_t RealizePalette(HDC dc) {
  LOCKED;
  Dc* d = FindDc(dc);
  if (!d) return CLR_INVALID;
  LogCall("RealizePalette", dc);
  if (MetaRecorder* r = RecorderOf(d)) {
    r->Record(kMetaRealizePalette, {});
    return 0;
  }
  Palette* p = Find<Palette>(d->state.palette, Kind::Palette);
  // There is nothing to realize on a device without a palette, and the stock palette counts as
  // already in place.
  if (!d->paletteDevice || !p || p->stock) return 0;
  // The mark is kept in the palette and not in the context. The first call for a palette reports
  // all its entries as changed, later ones 0, even from another context.
  bool first = !p->realized;
  p->realized = true;
  return first ? static_cast<uint32_t>(p->entries.size()) : 0;
}

// ---- Regions ------------------------------------------------------------------------

namespace {

HRGN NewRegion(PixelSet set) {
  auto region = std::make_unique<Region>();
  region->set = std::move(set);
  return static_cast<HRGN>(AddObject(std::move(region)));
}

// Region shapes are limited to the range of coordinates they can hold.
const Box kRegionLimit{-(1 << 20), -(1 << 20), 1 << 20, 1 << 20};

// Corners may come in any order; shapes are built from a box whose left and top are the smaller
// values.
Box Sorted(int l, int t, int r, int b) {
  return {std::min(l, r), std::min(t, b), std::max(l, r), std::max(t, b)};
}

}  // namespace

HRGN CreateRectRgn(int l, int t, int r, int b) {
  LOCKED;
  // Region coordinates are used as they come. No context is involved, so no mapping applies to
  // them.
  return NewRegion(RectangleShape(Sorted(l, t, r, b), kRegionLimit));
}

HRGN CreateRectRgnIndirect(const RECT* rect) {
  return rect ? CreateRectRgn(rect->left, rect->top, rect->right, rect->bottom) : nullptr;
}

HRGN CreateRoundRectRgn(int l, int t, int r, int b, int w, int h) {
  LOCKED;
  return NewRegion(RoundRectShape(Sorted(l, t, r, b), w, h, kRegionLimit));
}

HRGN CreateEllipticRgn(int l, int t, int r, int b) {
  LOCKED;
  return NewRegion(EllipseShape(Sorted(l, t, r, b), kRegionLimit));
}

HRGN CreateEllipticRgnIndirect(const RECT* rect) {
  return rect ? CreateEllipticRgn(rect->left, rect->top, rect->right, rect->bottom) : nullptr;
}

HRGN CreatePolygonRgn(const POINT* points, int count, int mode) {
  LOCKED;
  // A region needs an area, hence three points, where Polygon draws with two.
  if (!points || count < 3) return nullptr;
  return NewRegion(PolygonShape(ToPts(points, count), {count}, mode == WINDING, kRegionLimit));
}

int CombineRgn(HRGN dest, HRGN a, HRGN b, int op) {
  LOCKED;
  Region* d = Find<Region>(dest, Kind::Region);
  Region* ra = Find<Region>(a, Kind::Region);
  Region* rb = Find<Region>(b, Kind::Region);
  // The result goes into an existing region, so dest must be live beforehand. Copying uses only
  // the first operand, and the second may then be null.
  if (!d || !ra || op < RGN_AND || op > RGN_COPY || (op != RGN_COPY && !rb)) return RGN_ERROR;
  // dest may also be one of the operands, since the new set is worked out before it is assigned.
  // The cast relies on RegionOp having the same numbers as the RGN_ operations, which the range
  // check above has admitted.
  d->set =
      op == RGN_COPY ? ra->set : PixelSet::Combine(ra->set, rb->set, static_cast<RegionOp>(op));
  return d->set.Kind();
}

int OffsetRgn(HRGN region, int dx, int dy) {
  LOCKED;
  Region* r = Find<Region>(region, Kind::Region);
  if (!r) return RGN_ERROR;
  r->set.Offset(dx, dy);
  return r->set.Kind();
}

int GetRgnBox(HRGN region, RECT* box) {
  LOCKED;
  Region* r = Find<Region>(region, Kind::Region);
  if (!r || !box) return RGN_ERROR;
  Box b = r->set.Bounds();
  *box = {b.left, b.top, b.right, b.bottom};
  return r->set.Kind();
}

BOOL PtInRegion(HRGN region, int x, int y) {
  LOCKED;
  Region* r = Find<Region>(region, Kind::Region);
  return r && r->set.Contains(x, y);
}

BOOL RectInRegion(HRGN region, const RECT* rect) {
  LOCKED;
  Region* r = Find<Region>(region, Kind::Region);
  // The rectangle's corners are sorted first, so one given from right to left is tested like any
  // other.
  return r && rect && r->set.Intersects(Sorted(rect->left, rect->top, rect->right, rect->bottom));
}

BOOL EqualRgn(HRGN a, HRGN b) {
  LOCKED;
  Region* ra = Find<Region>(a, Kind::Region);
  Region* rb = Find<Region>(b, Kind::Region);
  return ra && rb && ra->set == rb->set;
}

namespace {

// The ink comes from one of two places: with, used untouched, or brush, made into ink here and set
// to plain copying. The region is painted in device pixels, without passing through the mapping.
// In a metafile context the call succeeds without leaving a record.
BOOL PaintRegion(const char* name, HDC dc, HRGN region, const Ink* with, HBRUSH brush) {
  LOCKED;
  Dc* d = FindDc(dc);
  Region* r = Find<Region>(region, Kind::Region);
  if (!d || !r) return 0;
  LogCall(name, dc, "%s", Num(region).c_str());
  if (d->recorder) return 1;  // regions are not recorded
  Ink ink = with ? *with : BrushInk(d, brush);
  if (!with) ink.rop2 = R2_COPYPEN;
  Paint(d, r->set, ink);
  return 1;
}

}  // namespace

BOOL FillRgn(HDC dc, HRGN region, HBRUSH brush) {
  LOCKED;
  // PaintRegion does not check the brush, so it is done here. The lock taken above is held across
  // both steps, so the brush cannot go away between them.
  if (!Find<Brush>(brush, Kind::Brush)) return 0;
  return PaintRegion("FillRgn", dc, region, nullptr, brush);
}

BOOL PaintRgn(HDC dc, HRGN region) {
  LOCKED;
  Dc* d = FindDc(dc);
  if (!d) return 0;
  // The context's own brush, with the mode BrushInk gives the ink; FillRgn forces copying instead.
  Ink ink = BrushInk(d, d->state.brush);
  return PaintRegion("PaintRgn", dc, region, &ink, nullptr);
}

BOOL InvertRgn(HDC dc, HRGN region) {
  Ink ink = SolidInk(0);
  ink.rop2 = R2_NOT;
  return PaintRegion("InvertRgn", dc, region, &ink, nullptr);
}

BOOL FrameRgn(HDC dc, HRGN region, HBRUSH brush, int w, int h) {
  LOCKED;
  Dc* d = FindDc(dc);
  Region* r = Find<Region>(region, Kind::Region);
  if (!d || !r || !Find<Brush>(brush, Kind::Brush) || w <= 0 || h <= 0) return 0;
  LogCall("FrameRgn", dc, "%s, %d, %d", Num(region).c_str(), w, h);
  if (d->recorder) return 1;
  // The frame: the region less itself shrunk by w across and h down.
  PixelSet inner = r->set;
  // Each pass takes a pixel off the sides by keeping what remains when the set is moved one pixel
  // each way. With w 3 and h 1 the first pass shrinks all four sides, and the next two only left
  // and right, as the vertical moves have become 0, 0 and change nothing. At most 64 passes are
  // made.
  for (int i = 0; i < std::max(w, h) && i < 64; ++i) {
    PixelSet next = inner;
    for (Pt dlt : {Pt{i < w ? 1 : 0, 0}, Pt{i < w ? -1 : 0, 0}, Pt{0, i < h ? 1 : 0},
                   Pt{0, i < h ? -1 : 0}}) {
      PixelSet moved = inner;
      moved.Offset(dlt.x, dlt.y);
      next = PixelSet::Combine(next, moved, RegionOp::And);
    }
    inner = std::move(next);
  }
  Ink ink = BrushInk(d, brush);
  ink.rop2 = R2_COPYPEN;
  Paint(d, PixelSet::Combine(r->set, inner, RegionOp::Diff), ink);
  return 1;
}

int SelectClipRgn(HDC dc, HRGN region) {
  LOCKED;
  Dc* d = FindDc(dc);
  if (!d) return RGN_ERROR;
  if (!region) {
    // A null region takes the clipping away, so that the whole surface can be drawn on again.
    d->state.clip.reset();
    return SIMPLEREGION;
  }
  Region* r = Find<Region>(region, Kind::Region);
  if (!r) return RGN_ERROR;
  LogCall("SelectClipRgn", dc, "%s", Num(region).c_str());
  // A copy: changing or deleting the region later does not affect the clipping. For that reason
  // the region's use count is not raised either.
  d->state.clip = r->set;
  return r->set.Kind();
}

namespace {

// The common body for cutting the clipping down to a rectangle or taking the rectangle out of it.
// The rectangle is in logical units, and the clipping is kept in device pixels.
int ClipWith(HDC dc, int l, int t, int r, int b, bool exclude) {
  LOCKED;
  Dc* d = FindDc(dc);
  if (!d) return RGN_ERROR;
  if (MetaRecorder* rec = RecorderOf(d)) {
    rec->Record(exclude ? kMetaExcludeClipRect : kMetaIntersectClipRect, {W(b), W(r), W(t), W(l)});
    // A recording context has no clipping worked out to describe, so a simple region is reported.
    return SIMPLEREGION;
  }
  PixelSet box = PixelSet::FromBox(DeviceBox(d, l, t, r, b));
  // No clipping means the whole surface, so that is what the rectangle is combined with the first
  // time. Without a surface the box is empty, and so is the result.
  PixelSet current = d->state.clip ? *d->state.clip : [&] {
    Surface* s = SurfaceOf(d);
    return PixelSet::FromBox({0, 0, s ? s->width : 0, s ? s->height : 0});
  }();
  d->state.clip = PixelSet::Combine(current, box, exclude ? RegionOp::Diff : RegionOp::And);
  return d->state.clip->Kind();
}

}  // namespace

int IntersectClipRect(HDC dc, int l, int t, int r, int b) {
  return ClipWith(dc, l, t, r, b, false);
}
int ExcludeClipRect(HDC dc, int l, int t, int r, int b) { return ClipWith(dc, l, t, r, b, true); }

int OffsetClipRgn(HDC dc, int dx, int dy) {
  LOCKED;
  Dc* d = FindDc(dc);
  if (!d) return RGN_ERROR;
  if (MetaRecorder* r = RecorderOf(d)) {
    r->Record(kMetaOffsetClipRgn, {W(dy), W(dx)});
    return SIMPLEREGION;
  }
  // The whole surface does not move, so without a clipping there is nothing to shift.
  if (!d->state.clip) return SIMPLEREGION;
  // A distance is mapped as the difference of two points, so the origins cancel out. With the
  // viewport origin at 100 and a scale of one to one, dx 5 gives 105 - 100 = 5.
  Pt a = ToDevice(d->state, 0, 0), b = ToDevice(d->state, dx, dy);
  d->state.clip->Offset(b.x - a.x, b.y - a.y);
  return d->state.clip->Kind();
}

int GetClipBox(HDC dc, RECT* rect) {
  LOCKED;
  Dc* d = FindDc(dc);
  if (!d || !rect) return RGN_ERROR;
  Surface* s = SurfaceOf(d);
  Box box{0, 0, s ? s->width : 0, s ? s->height : 0};
  int kind = SIMPLEREGION;
  if (d->state.clip) {
    // The clipping may reach beyond the surface; only the visible part is reported, and the
    // returned kind describes that part.
    PixelSet visible = PixelSet::Combine(*d->state.clip, PixelSet::FromBox(box), RegionOp::And);
    box = visible.Bounds();
    kind = visible.Kind();
  }
  // Going back to logical units may turn an axis round, so the corners are sorted again below.
  Pt a = ToLogical(d->state, box.left, box.top), b = ToLogical(d->state, box.right, box.bottom);
  *rect = {std::min(a.x, b.x), std::min(a.y, b.y), std::max(a.x, b.x), std::max(a.y, b.y)};
  return kind;
}

// ---- Metafiles ------------------------------------------------------------------------

namespace {

// Moves the bytes into a new object; the caller's vector is used up.
HMETAFILE NewMetafile(std::vector<uint8_t> bytes) {
  auto metafile = std::make_unique<Metafile>();
  metafile->bytes = std::move(bytes);
  return static_cast<HMETAFILE>(AddObject(std::move(metafile)));
}

bool WriteFileBytes(const char* path, const std::vector<uint8_t>& bytes) {
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out.write(reinterpret_cast<const char*>(bytes.data()),
            static_cast<std::streamsize>(bytes.size()));
  return static_cast<bool>(out);
}

}  // namespace

HMETAFILE SetMetaFileBitsEx(uint32_t size, const void* bits) {
  LOCKED;
  const uint8_t* b = static_cast<const uint8_t*>(bits);
  // Has to pass before the size is read at offset 6, since it shows that a header is there.
  if (!IsMetafileHeader(b, size)) return nullptr;
  // Bytes after the size the header gives (a block larger than its
  // metafile) are not the metafile's.
  uint64_t stated = uint64_t{DecodeFixed32(b + 6)} * 2;
  // The header counts in 16-bit words, doubled in 64 bits so that it cannot overflow. A header
  // stating 50 words in a block of 128 bytes gives a metafile of 100. A stated size below the
  // header's own or beyond the block is not used.
  if (stated >= METAHEADER_SIZE && stated < size) size = static_cast<uint32_t>(stated);
  return NewMetafile(std::vector<uint8_t>(b, b + size));
}

uint32_t GetMetaFileBitsEx(HMETAFILE metafile, uint32_t size, void* buffer) {
  LOCKED;
  Metafile* m = Find<Metafile>(metafile, Kind::Metafile);
  if (!m) return 0;
  uint32_t total = static_cast<uint32_t>(m->bytes.size());
  if (!buffer) return total;
  // A short buffer gets the leading bytes, and the return value says how many.
  uint32_t n = std::min(size, total);
  std::memcpy(buffer, m->bytes.data(), n);
  return n;
}

HMETAFILE CopyMetaFileA(HMETAFILE metafile, const char* file) {
  LOCKED;
  Metafile* m = Find<Metafile>(metafile, Kind::Metafile);
  if (!m) return nullptr;
  std::vector<uint8_t> bytes = m->bytes;
  if (file) {
    // The first word of the header is changed for a copy that goes to a file. The new handle is
    // made from the same changed bytes, while the original metafile keeps its own.
    EncodeFixed16(bytes.data(), 2);
    if (!WriteFileBytes(file, bytes)) return nullptr;
  }
  return NewMetafile(std::move(bytes));
}

HMETAFILE GetMetaFileA(const char* file) {
  LOCKED;
  if (!file) return nullptr;
  std::ifstream in(file, std::ios::binary);
  if (!in) return nullptr;
  // Read completely into memory, so the file is no longer needed once the handle exists.
  std::vector<uint8_t> bytes((std::istreambuf_iterator<char>(in)),
                             std::istreambuf_iterator<char>());
  if (!IsMetafileHeader(bytes.data(), bytes.size())) return nullptr;
  return NewMetafile(std::move(bytes));
}

BOOL DeleteMetaFile(HMETAFILE metafile) {
  LOCKED;
  if (!Find<Metafile>(metafile, Kind::Metafile)) return 0;
  RemoveObject(metafile);
  return 1;
}

BOOL PlayMetaFile(HDC dc, HMETAFILE metafile) {
  LOCKED;
  Dc* d = FindDc(dc);
  Metafile* m = Find<Metafile>(metafile, Kind::Metafile);
  if (!d || !m) return 0;
  LogCall("PlayMetaFile", dc, "%s", Num(metafile).c_str());
  // A copy: the records may delete or replace the metafile meanwhile.
  std::vector<uint8_t> bytes = m->bytes;
  // The lock is held for the whole playing; the entry points that the records lead to take it
  // again on the same thread.
  return PlayRecords(dc, bytes);
}

HDC CreateMetaFileA(const char* file) {
  LOCKED;
  Dc* d = NewDc(Kind::MetaDc);
  // Replaces the screen's values set by NewDc, so what a recording program is told does not depend
  // on the screen it runs on.
  d->dpiX = d->dpiY = 96;
  d->paletteDevice = false;
  // Having a recorder is what sends the other entry points down their recording branch. An empty
  // file name, the state without the next line, means that the metafile stays in memory.
  d->recorder = std::make_unique<MetaRecorder>();
  if (file) d->file = file;
  return HandleDc(d);
}

HMETAFILE CloseMetaFile(HDC dc) {
  LOCKED;
  Dc* d = FindDc(dc);
  if (!d || !d->recorder) return nullptr;
  std::vector<uint8_t> bytes = d->recorder->Finish(!d->file.empty());
  // Name and bytes are taken out before RemoveObject, which ends the life of the context that owns
  // them.
  std::string file = d->file;
  CountSelection(d->state, -1);
  RemoveObject(dc);
  // The context is gone by now. If writing fails the recording is lost, and null is all the caller
  // gets.
  if (!file.empty() && !WriteFileBytes(file.c_str(), bytes)) return nullptr;
  return NewMetafile(std::move(bytes));
}

// Takes over the block on success: the bytes are copied, and the block is freed. On failure it is
// unlocked and remains the caller's. A size that does not fit in 32 bits counts as a failure.
HMETAFILE SetMetaFileBits(HGLOBAL block) {
  LOCKED;
  size_t size = GlobalSize(block);
  void* p = GlobalLock(block);
  if (!p) return nullptr;
  HMETAFILE metafile =
      size <= UINT32_MAX ? SetMetaFileBitsEx(static_cast<uint32_t>(size), p) : nullptr;
  GlobalUnlock(block);
  if (metafile) GlobalFree(block);
  return metafile;
}

// Writes the fields one by one at fixed offsets, so the block's layout does not depend on how a
// compiler lays out a structure. The handle takes 64 bits whatever the size of a pointer. The
// block must have room up to the end of the handle; a null one is ignored.
void ArborPutMetafilePict(void* block, int32_t mm, int32_t x, int32_t y, HMETAFILE metafile) {
  uint8_t* p = static_cast<uint8_t*>(block);
  if (!p) return;
  EncodeFixed32(p + METAFILEPICT_MM, static_cast<uint32_t>(mm));
  EncodeFixed32(p + METAFILEPICT_XEXT, static_cast<uint32_t>(x));
  EncodeFixed32(p + METAFILEPICT_YEXT, static_cast<uint32_t>(y));
  EncodeFixed32(p + 12, 0);
  EncodeFixed64(p + METAFILEPICT_HMF, reinterpret_cast<uintptr_t>(metafile));
}

// Reads back what ArborPutMetafilePict wrote. Outputs that are null are skipped, and with a null
// block none of them is touched, so callers should set them beforehand. The handle is returned
// without a check that it is still live.
void ArborGetMetafilePict(const void* block, int32_t* mm, int32_t* x, int32_t* y,
                          HMETAFILE* metafile) {
  const uint8_t* p = static_cast<const uint8_t*>(block);
  if (!p) return;
  if (mm) *mm = static_cast<int32_t>(DecodeFixed32(p + METAFILEPICT_MM));
  if (x) *x = static_cast<int32_t>(DecodeFixed32(p + METAFILEPICT_XEXT));
  if (y) *y = static_cast<int32_t>(DecodeFixed32(p + METAFILEPICT_YEXT));
  if (metafile)
    *metafile =
        reinterpret_cast<HMETAFILE>(static_cast<uintptr_t>(DecodeFixed64(p + METAFILEPICT_HMF)));
}
