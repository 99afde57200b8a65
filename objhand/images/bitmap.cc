// The bitmap handler ABBMP4: device-independent bitmaps kept as objects of
// class "Arbor Objects" whose "HND" is "Bitmap". The stored object is a
// kind word (1 embedded, 0 linked) and then a packed DIB (a .BMP file
// without its 14-byte file header), or for a linked object the 260-byte
// path of a .BMP file, read at every use (doc/image-objects.md).
#include <unistd.h>

#include <cstring>
#include <vector>

#include "objhand.h"
#include "objhand/common/filterbridge.h"
#include "objhand/common/handler.h"
#include "objhand/common/identify.h"
#include "objhand/common/subheap.h"
#include "objhand/common/support.h"
#include "objhand/corpus/objcopy.h"
#include "objhand/corpus/objectfile.h"
#include "objhand/images/convert.h"
#include "objhand/images/dib.h"
#include "objhand/images/entries.h"
#include "platform/export_table.h"
#include "platform/linkedfile.h"
#include "platform/task.h"
#include "shared/coding.h"

namespace obj {
namespace {

// Keeps bitmaps as corpus objects and serves them to clients through the OBJ_ entries exported at
// the end. Loading from a file or the clipboard writes a kind word, a packed DIB and properties
// into a new object, which is destroyed again if a later step fails. OBJ_LOAD reads just the
// header into a BitmapObject; the pixels are read from the corpus or the linked file when a paint
// or a copy needs them. OBJ_SETSIZE merely records a size, and the next cached paint rebuilds or
// stretches the device bitmap to fit it.
constexpr HandlerRegistration kRegistration = {"Bitmap", "BMP", "BMP DIB",
                                               "Microsoft Windows Bitmap"};
constexpr char kHandlerClass[] = "Bitmap";
// The buffer for the numbered name of a clipboard object; the name is needed again to destroy the
// object on failure.
constexpr size_t kClipboardNameSize = 19;

// The record behind a POBJECT.
struct BitmapObject final : SubHeapObject {
  // With the id, this is how the object is reopened whenever its bits are needed; no open object
  // is held between calls.
  HCRPCORPUS corpus = nullptr;
  tagCRPID id{};
  // Made from the DIB's colours along with the cached bitmap, and deleted with it.
  HPALETTE dibPalette = nullptr;   // owned
  HBITMAP cachedBitmap = nullptr;  // owned
  // Either dibPalette or one the client set through OBJ_SETPALETTE, which the client must keep
  // alive.
  HPALETTE palette = nullptr;      // in use, not owned
  // The size in twips wanted by the client; it starts as the natural size.
  int32_t displayWidth = 0, displayHeight = 0;
  // The stored picture's size in twips, fixed once the record is filled.
  int32_t naturalWidth = 0, naturalHeight = 0;
  // The display size the cached bitmap was last fitted to. A difference from the display size is
  // what makes PaintCached stretch.
  int32_t cacheWidth = 0, cacheHeight = 0;
  // Nonzero while cachedBitmap is a scaled copy instead of the stored pixels.
  int16_t stretched = 0;
  int32_t cachePixelWidth = 0, cachePixelHeight = 0;  // the cached bitmap's pixels
};

// A handle is the record's own address, so it is looked up among the live objects before anything
// behind it is touched. Callers must handle the null given for a handle that is not there.
BitmapObject* Live(POBJECT object) {
  return IsLiveObject(object) ? reinterpret_cast<BitmapObject*>(object) : nullptr;
}

int16_t StaleObject() { return SetErrorTextId(kUiBadArgument, {"object"}); }

void FreeBitmapCache(BitmapObject* record) {
  if (record->dibPalette) {
    // The palette in use must not outlive the one it points to. A palette set by the client is
    // left in place and serves the next cached bitmap.
    if (record->palette == record->dibPalette) record->palette = nullptr;
    DeleteObject(record->dibPalette);
    record->dibPalette = nullptr;
  }
  if (record->cachedBitmap) DeleteObject(record->cachedBitmap);
  record->cachedBitmap = nullptr;
}

// A packed DIB in memory, checked: header, colour table and rows inside.
struct Dib {
  std::vector<uint8_t> bytes;
  DibInfo info;
  // The rows start right after the colour table: a 40-byte header and a 1024-byte table put them
  // at 1064. This needs info filled by CheckPackedDib.
  const uint8_t* Bits() const { return bytes.data() + info.headerSize + DibColorTableSize(info); }
};

// The linked path of a kind-0 object, terminated within its field.
bool ReadLinkedPath(HCRPOBJECT object, char* path) {
  uint32_t got = 0;
  // One byte more than the field is cleared, so a path that fills the whole field still ends in a
  // zero. The caller's buffer must have that extra byte.
  std::memset(path, 0, kLinkedPathSize + 1);
  return CRP_READOBJECT(object, path, kLinkedPathSize, &got) == 0 && got > 0;
}

// Reads the kind word: 0 or the failure (a short read answers 2).
int16_t ReadKind(HCRPOBJECT object, uint16_t* kind) {
  // Reading the word moves the object's position past it, so the caller's next read starts at the
  // DIB or at the linked path.
  uint8_t word[2];
  uint32_t got = 0;
  if (const uint16_t code = CRP_READOBJECT(object, word, 2, &got))
    return static_cast<int16_t>(code);
  if (got != 2) return 2;
  *kind = DecodeFixed16(word);
  return 0;
}

int16_t DamagedBitmap() { return SetErrorTextId(kUiDamagedBitmap); }

// The packed DIB of a stored object (embedded, or the linked file's bytes
// from 14 on), checked.
int16_t ReadObjectDib(HCRPCORPUS corpus, const tagCRPID* id, Dib* dib) {
  OpenObject object;
  if (const uint16_t code = CRP_OPENOBJECT(corpus, id, CRP_OBJECT_READ4, object.Out())) {
    return CorpusFailure(code);
  }
  uint16_t kind = 0;
  if (const int16_t result = ReadKind(object.Get(), &kind)) return result;
  if (kind != 0) {
    uint32_t size = 0;
    if (const uint16_t code = CRP_GETOBJECTSIZE(object.Get(), &size)) return CorpusFailure(code);
    // Refused only when too short for either header, so the smaller one sets the floor. This also
    // keeps size - 2 from wrapping.
    if (size < 2 + kInfoHeaderSize && size < 2 + kCoreHeaderSize) return DamagedBitmap();
    dib->bytes.resize(size - 2);
    uint32_t got = 0;
    if (const uint16_t code = CRP_READOBJECT(object.Get(), dib->bytes.data(), size - 2, &got)) {
      return CorpusFailure(code);
    }
    // A short read counts as a failure even though the call itself reported none.
    if (got != size - 2) return SetCorpusErrorText(2, CRP_GETERRORA());
  } else {
    char path[kLinkedPathSize + 1];
    if (!ReadLinkedPath(object.Get(), path)) return CorpusFailure(2);
    plat::LinkedFile file;
    if (!file.Open(path, kLinkedPathSize)) return SetErrorTextId(kUiOpenFailed, {path});
    // The lower bound keeps the subtraction below from wrapping, and the upper one keeps the
    // length within 32 bits.
    if (file.Size() < kBmpFileHeaderSize + kCoreHeaderSize || file.Size() > UINT32_MAX) {
      return SetErrorTextId(kUiReadShort, {path});
    }
    // Without its file header the linked file has the same layout as an embedded DIB, so both
    // kinds share the check at the end.
    dib->bytes.resize(file.Size() - kBmpFileHeaderSize);
    if (file.ReadAt(kBmpFileHeaderSize, dib->bytes.data(), dib->bytes.size()) !=
        static_cast<int64_t>(dib->bytes.size())) {
      return SetErrorTextId(kUiReadShort, {path});
    }
  }
  // The check also fills info, which Bits() and the painting code depend on.
  if (!CheckPackedDib(dib->bytes.data(), dib->bytes.size(), &dib->info)) return DamagedBitmap();
  return 0;
}

// The DIB in a new movable block (the clipboard's form).
HGLOBAL DibBlock(const Dib& dib) {
  // The caller owns the block until the clipboard accepts it. A block that cannot be locked is
  // freed here.
  HGLOBAL block = GlobalAlloc(GMEM_MOVEABLE, dib.bytes.size());
  void* bytes = block ? GlobalLock(block) : nullptr;
  if (!bytes) {
    if (block) GlobalFree(block);
    return nullptr;
  }
  std::memcpy(bytes, dib.bytes.data(), dib.bytes.size());
  GlobalUnlock(block);
  return block;
}

// A null context answers 0 here and in LogPixelsY, while HasPalette needs a real one.
int LogPixelsX(HDC dc) { return dc ? GetDeviceCaps(dc, LOGPIXELSX) : 0; }
int LogPixelsY(HDC dc) { return dc ? GetDeviceCaps(dc, LOGPIXELSY) : 0; }
bool HasPalette(HDC dc) { return (GetDeviceCaps(dc, RASTERCAPS) & RC_PALETTE) != 0; }

// A negative height marks a DIB stored top row first; sizes need the plain count, so -200 gives
// 200.
int32_t Rows(const DibInfo& info) { return info.height < 0 ? -info.height : info.height; }

void SetNaturalSize(BitmapObject* record, const DibInfo& info, HDC dc) {
  // At 96 pixels per inch, 96 pixels make one inch, or 1440 twips.
  record->naturalWidth = PixelsToTwips(info.width, LogPixelsX(dc));
  record->naturalHeight = PixelsToTwips(Rows(info), LogPixelsY(dc));
  // Display and cache sizes start out equal, so a first paint without OBJ_SETSIZE copies the
  // pixels unstretched.
  record->displayWidth = record->cacheWidth = record->naturalWidth;
  record->displayHeight = record->cacheHeight = record->naturalHeight;
}

HBITMAP DeviceBitmapFromDib(HDC dc, const Dib& dib, HPALETTE palette) {
  // The palette has to be selected and realized before CreateDIBitmap, which matches the DIB's
  // colours to those the context offers.
  HPALETTE old = palette ? SelectPalette(dc, palette, 0) : nullptr;
  if (palette) RealizePalette(dc);
  HBITMAP bitmap =
      CreateDIBitmap(dc, dib.bytes.data(), CBM_INIT, dib.Bits(), dib.bytes.data(), DIB_RGB_COLORS);
  if (palette) SelectPalette(dc, old, 0);
  return bitmap;
}

HBITMAP StretchDeviceBitmap(BitmapObject* record, HDC dc, int cx, int cy) {
  // Despite its name, wait holds the cursor that was showing before, which the last SetCursor puts
  // back.
  HCURSOR wait = SetCursor(LoadCursorA(nullptr, IDC_WAIT));
  HBITMAP result = nullptr;
  HDC source = CreateCompatibleDC(dc);
  HDC target = CreateCompatibleDC(dc);
  // The bitmap is made for dc and not for a memory context, because a new memory context holds a
  // monochrome bitmap and would give a monochrome result.
  HBITMAP stretched = source && target ? CreateCompatibleBitmap(dc, cx, cy) : nullptr;
  if (stretched) {
    const bool palette = record->palette && HasPalette(dc);
    // The palettes need no selecting back, since both memory contexts are deleted below.
    if (palette) {
      SelectPalette(source, record->palette, 0);
      SelectPalette(target, record->palette, 0);
    }
    HGDIOBJ oldSource = SelectObject(source, record->cachedBitmap);
    HGDIOBJ oldTarget = SelectObject(target, stretched);
    SetStretchBltMode(target, COLORONCOLOR);
    const bool ok = StretchBlt(target, 0, 0, cx, cy, source, 0, 0, record->cachePixelWidth,
                               record->cachePixelHeight, SRCCOPY);
    // Both bitmaps must leave their contexts before they can be deleted or selected elsewhere. The
    // cached one still belongs to the record, and the caller decides when to replace it.
    SelectObject(source, oldSource);
    SelectObject(target, oldTarget);
    if (ok) {
      result = stretched;
    } else {
      DeleteObject(stretched);
    }
  }
  if (source) DeleteDC(source);
  if (target) DeleteDC(target);
  SetCursor(wait);
  return result;
}

int16_t PaintDirect(BitmapObject* record, HDC dc, const RECT* rect) {
  Dib dib;
  // The stored object is read afresh on each direct paint; the cached bitmap is neither used nor
  // changed.
  if (const int16_t result = ReadObjectDib(record->corpus, &record->id, &dib)) return result;
  if (!rect) return 1;
  const int mode = SetStretchBltMode(dc, COLORONCOLOR);
  // The source height is given as a positive count; the row order is taken from the sign in the
  // DIB's header.
  StretchDIBits(dc, rect->left, rect->top, rect->right - rect->left, rect->bottom - rect->top, 0, 0,
                dib.info.width, Rows(dib.info), dib.Bits(), dib.bytes.data(), DIB_RGB_COLORS,
                SRCCOPY);
  SetStretchBltMode(dc, mode);
  return 0;
}

// Paints through a device bitmap kept in the record. The bitmap is made from the stored bits if
// absent, stretched if the display size differs from the one it was fitted to, and then copied to
// (x, y). The first paint costs a full read, and later ones at the same size just the copy.
int16_t PaintCached(BitmapObject* record, HDC dc, int x, int y) {
  const bool sizeChanged =
      record->displayWidth != record->cacheWidth || record->displayHeight != record->cacheHeight;
  // A stretched copy is never stretched again: it is made anew from the
  // stored bits first.
  if (record->stretched && sizeChanged) FreeBitmapCache(record);
  if (!record->cachedBitmap) {
    Dib dib;
    if (const int16_t result = ReadObjectDib(record->corpus, &record->id, &dib)) return result;
    record->dibPalette = DibPalette(dib.bytes.data(), dib.info);
    // A palette the client has set takes precedence; the DIB's own is used when there is none.
    if (!record->palette) record->palette = record->dibPalette;
    record->cachedBitmap = DeviceBitmapFromDib(dc, dib, record->palette);
    record->cachePixelWidth = dib.info.width;
    record->cachePixelHeight = Rows(dib.info);
    record->stretched = 0;
    if (!record->cachedBitmap) {
      // The palette made a moment ago goes too, so the next paint starts again from nothing.
      FreeBitmapCache(record);
      return 1;
    }
  }
  // Twips back to device pixels: 2880 twips at 96 pixels per inch are 192 pixels.
  const int cx = LongMulDiv(record->displayWidth, LogPixelsX(dc), 1440);
  const int cy = LongMulDiv(record->displayHeight, LogPixelsY(dc), 1440);
  // OBJ_SETSIZE takes signed values, so a negative size can get this far. It is refused before a
  // bitmap of that size is asked for.
  if (cx < 0 || cy < 0) return 1;
  // After a rebuild for a new size, the cache sizes still hold the former values, so the fresh
  // bitmap is stretched within the same call.
  if (record->displayWidth != record->cacheWidth || record->displayHeight != record->cacheHeight) {
    HBITMAP stretched = StretchDeviceBitmap(record, dc, cx, cy);
    if (!stretched) {
      FreeBitmapCache(record);
      return 1;
    }
    // The old bitmap is the source of the stretch, so it can go only once the copy exists.
    DeleteObject(record->cachedBitmap);
    record->cachedBitmap = stretched;
    // The pixel size has to follow the bitmap, because StretchDeviceBitmap uses it as the source
    // rectangle.
    record->cachePixelWidth = cx;
    record->cachePixelHeight = cy;
    record->cacheWidth = record->displayWidth;
    record->cacheHeight = record->displayHeight;
    record->stretched = 1;
  }
  HDC memory = CreateCompatibleDC(dc);
  if (!memory) return 1;
  const bool palette = record->palette && HasPalette(dc);
  HPALETTE oldPalette = nullptr;
  if (palette) {
    oldPalette = SelectPalette(dc, record->palette, 0);
    RealizePalette(dc);
  }
  HGDIOBJ old = SelectObject(memory, record->cachedBitmap);
  const int16_t result = BitBlt(dc, x, y, cx, cy, memory, 0, 0, SRCCOPY) ? 0 : 1;
  // The cached bitmap must be out of the memory context before that is deleted, as later paints
  // select it again.
  SelectObject(memory, old);
  if (palette) SelectPalette(dc, oldPalette, 0);
  DeleteDC(memory);
  return result;
}

// Writes the properties of a new bitmap object: "HND", "SZE" and, when
// given, "OFN".
int16_t WriteProperties(HCRPCORPUS corpus, const tagCRPID* id, int32_t width, int32_t height,
                        const char* file) {
  // The first failure ends the work and nothing is undone here; the callers destroy the whole
  // object instead.
  if (const uint16_t code = WriteTextProperty(corpus, id, kHandlerProperty, kHandlerClass)) {
    return CorpusFailure(code);
  }
  if (const uint16_t code = WriteSizeProperty(corpus, id, width, height))
    return CorpusFailure(code);
  if (file) {
    if (const uint16_t code = WriteTextProperty(corpus, id, kFileNameProperty, file)) {
      return CorpusFailure(code);
    }
  }
  return 0;
}

// The twips size of a DIB at the screen's pixels per inch.
void ScreenTwips(const DibInfo& info, int32_t* width, int32_t* height) {
  // No client context is at hand while a file is stored, so the screen's resolution stands in for
  // it.
  HDC screen = GetDC(nullptr);
  *width = PixelsToTwips(info.width, LogPixelsX(screen));
  *height = PixelsToTwips(Rows(info), LogPixelsY(screen));
  ReleaseDC(nullptr, screen);
}

// Stores a BMP file as an embedded object without conversion. The headers are checked first, then
// the kind word, the DIB header and the rest of the file are written, and the properties come
// last.
int16_t StoreBmpFileAsObject(HCRPCORPUS corpus, const char* name, const tagCRPID* id,
                             const char* file, ProgressInfo* info) {
  OpenFile in(win32::CreateFile(file, win32::GENERIC_READ, win32::FILE_SHARE_READ, nullptr,
                                win32::OPEN_EXISTING, win32::FILE_FLAG_SEQUENTIAL_SCAN, nullptr));
  // The file is opened before the object is created, so a missing file leaves the corpus
  // untouched.
  if (!in.Valid()) return SetErrorTextId(kUiOpenFailed, {file});
  tagCRPID newId{};
  OpenObject object;
  if (const uint16_t code = CRP_CREATEOBJECTA(corpus, kObjectClass, name, CRP_OBJECT_APPEND, id,
                                              &newId, object.Out())) {
    return CorpusFailure(code);
  }
  uint8_t head[kBmpFileHeaderSize + kInfoHeaderSize];
  uint32_t got = 0;
  int16_t result = 0;
  DibInfo dib;
  // The two headers are read separately, so a file without the "BM" mark is reported as not a BMP
  // even when it ends before the DIB header.
  if (!win32::ReadFile(in.Get(), head, kBmpFileHeaderSize, &got, nullptr) ||
      got != kBmpFileHeaderSize) {
    result = SetErrorTextId(kUiReadShort, {file});
  } else if (head[0] != 'B' || head[1] != 'M') {
    result = SetErrorTextId(kUiNotBmp, {file});
  } else if (!win32::ReadFile(in.Get(), head + kBmpFileHeaderSize, kInfoHeaderSize, &got,
                              nullptr) ||
             got != kInfoHeaderSize) {
    result = SetErrorTextId(kUiReadShort, {file});
  } else if (!ReadDibHeader(head + kBmpFileHeaderSize, kInfoHeaderSize, &dib)) {
    result = SetErrorTextId(kUiNotBmp, {file});
  }
  if (result == 0) {
    uint8_t kind[2];
    // Kind 1 marks the DIB as embedded.
    EncodeFixed16(kind, 1);
    if (const uint16_t code = CRP_WRITEOBJECT(object.Get(), kind, 2)) {
      result = CorpusFailure(code);
    } else if (const uint16_t code2 =
                   CRP_WRITEOBJECT(object.Get(), head + kBmpFileHeaderSize, kInfoHeaderSize)) {
      result = CorpusFailure(code2);
    } else {
      // The DIB header was already taken from the file for checking, so it is written from memory
      // and the copy goes on from where the file now stands, 14 + 40 = 54 bytes in.
      result = CopyFileToObject(in.Get(), object.Get(), info);
    }
  }
  if (result == 0) {
    int32_t width = 0, height = 0;
    ScreenTwips(dib, &width, &height);
    result = WriteProperties(corpus, &newId, width, height, file);
  }
  if (result == 0) {
    // Closed explicitly, since a failure to close must fail the import as well.
    if (const uint16_t code = object.Close()) result = CorpusFailure(code);
  }
  if (result != 0) {
    // The object is closed before it is destroyed by name, which removes whatever was written to
    // it.
    object.Close();
    CRP_DESTROYOBJECTA(corpus, kObjectClass, name);
  }
  return result;
}

// Imports a picture of another format. The file is read into a block, recognised by its contents,
// converted to BMP by the matching import filter, and stored without the BMP file header. Steps
// after the conversion pass failures on in result, so that the blocks are still released.
int16_t ImportFileToBitmapObject(HCRPCORPUS corpus, const char* name, const tagCRPID* id,
                                 const char* file, ProgressInfo* info) {
  HGLOBAL image = nullptr;
  if (const int16_t result = ReadFileIntoBlock(file, &image)) return result;
  // Room for three letters and the terminating zero.
  char extension[4] = {};
  char filter[kFilterPathSize];
  int16_t result = 0;
  if (!IdentifyGraphicsMemory(image, extension)) {
    result = SetErrorTextId(kUiNotRecognised);
  } else if (GetImportFilterPath(extension, filter, sizeof filter) != 0) {
    result = SetErrorTextId(kUiNoImportFilter, {extension});
  }
  ConvertedImage converted;
  if (result == 0) {
    info->steps = 3;
    HDC screen = GetDC(nullptr);
    result = ConvertPictureBlock(screen, image, filter, "BMP", info, &converted);
    ReleaseDC(nullptr, screen);
    ++info->step;
  }
  // The source picture is done with whether or not the conversion worked, so it is freed before
  // the early return.
  GlobalFree(image);
  if (result != 0) return result;
  const size_t length = GlobalSize(converted.block);
  const auto* bytes = static_cast<const uint8_t*>(GlobalLock(converted.block));
  DibInfo dib;
  if (!bytes) {
    result = SetErrorTextId(kUiLockFailed);
  } else if (length < kBmpFileHeaderSize || bytes[0] != 'B' || bytes[1] != 'M' ||
             length > UINT32_MAX ||
             !CheckPackedDib(bytes + kBmpFileHeaderSize, length - kBmpFileHeaderSize, &dib)) {
    result = SetErrorTextId(kUiNotBitmapResult);
  }
  tagCRPID newId{};
  if (id) newId = *id;
  OpenObject object;
  // Tells a failure after creation from one before it. Without it, a failed creation would go on
  // to destroy by name an object this call did not make.
  bool made = false;
  if (result == 0) {
    if (const uint16_t code = CRP_CREATEOBJECTA(corpus, kObjectClass, name, CRP_OBJECT_APPEND,
                                                nullptr, &newId, object.Out())) {
      result = CorpusFailure(code);
    } else {
      made = true;
    }
  }
  if (result == 0) {
    uint8_t kind[2];
    EncodeFixed16(kind, 1);
    if (const uint16_t code = CRP_WRITEOBJECT(object.Get(), kind, 2)) {
      result = CorpusFailure(code);
    } else {
      result = WriteBufferToObject(bytes + kBmpFileHeaderSize,
                                   static_cast<uint32_t>(length - kBmpFileHeaderSize), object.Get(),
                                   info);
    }
  }
  if (result == 0) {
    int32_t width = 0, height = 0;
    ScreenTwips(dib, &width, &height);
    result = WriteProperties(corpus, &newId, width, height, file);
  }
  // The DIB is written straight from the converted block, so the block stays locked until the
  // writing is over.
  if (bytes) GlobalUnlock(converted.block);
  GlobalFree(converted.block);
  if (result == 0) {
    if (const uint16_t code = object.Close()) result = CorpusFailure(code);
  }
  if (result != 0 && made) {
    object.Close();
    CRP_DESTROYOBJECTA(corpus, kObjectClass, name);
  }
  return result;
}

// Writes an embedded object out as a BMP file. The DIB header is read and checked before the file
// is created, so a damaged or linked object does not overwrite an existing file.
int16_t StoreNatively(HCRPCORPUS corpus, const tagCRPID* id, const char* file, ProgressInfo* info) {
  OpenObject object;
  if (const uint16_t code = CRP_OPENOBJECT(corpus, id, CRP_OBJECT_READ, object.Out())) {
    return CorpusFailure(code);
  }
  uint16_t kind = 0;
  if (const int16_t result = ReadKind(object.Get(), &kind)) return result;
  // A linked object holds just a path, so there are no pixels here to write.
  if (kind == 0) return SetErrorTextId(kUiLinkedStore);
  uint32_t size = 0;
  if (const uint16_t code = CRP_GETOBJECTSIZE(object.Get(), &size)) return CorpusFailure(code);
  uint8_t header[kInfoHeaderSize];
  uint32_t got = 0;
  if (const uint16_t code = CRP_READOBJECT(object.Get(), header, kInfoHeaderSize, &got)) {
    return CorpusFailure(code);
  }
  DibInfo dib;
  // The last test keeps size + 12, the length written below, within 32 bits.
  if (got != kInfoHeaderSize || size < 2 + kInfoHeaderSize ||
      !ReadDibHeader(header, kInfoHeaderSize, &dib) || size > UINT32_MAX - 12) {
    return SetCorpusErrorText(2, CRP_GETERRORA());
  }
  int16_t result = 0;
  {
    OpenFile out(win32::CreateFile(file, win32::GENERIC_WRITE, 0, nullptr, win32::CREATE_ALWAYS,
                                   win32::FILE_ATTRIBUTE_NORMAL, nullptr));
    if (!out.Valid()) return SetErrorTextId(kUiCreateFailed, {file});
    uint8_t head[kBmpFileHeaderSize];
    head[0] = 'B';
    head[1] = 'M';
    // The file has 14 bytes of header more than the object's DIB and lacks its 2-byte kind word:
    // an object of 1002 bytes gives a file of 1014.
    EncodeFixed32(head + 2, size + 12);
    EncodeFixed32(head + 6, 0);
    // The rows' offset in the file: with a 40-byte header and a 1024-byte colour table it is 14 +
    // 40 + 1024 = 1078.
    EncodeFixed32(head + 10, kBmpFileHeaderSize + dib.headerSize + DibColorTableSize(dib));
    uint32_t done = 0;
    if (!win32::WriteFile(out.Get(), head, sizeof head, &done, nullptr) || done != sizeof head ||
        !win32::WriteFile(out.Get(), header, kInfoHeaderSize, &done, nullptr) ||
        done != kInfoHeaderSize) {
      result = SetErrorTextId(kUiWriteFailed);
    } else {
      // The header has been read from the object already, so the copy continues with what follows
      // it.
      result = CopyObjectDataToFile(object.Get(), out.Get(), info, 0);
    }
  }
  // The file was closed at the end of the block above, and one left incomplete is removed.
  if (result != 0) unlink(file);
  return result;
}

}  // namespace
}  // namespace obj

OBJ_IMAGE_COMMON_ENTRIES(obj::kRegistration)

#define LIVE_OBJECT(record, handle)              \
  obj::BitmapObject* record = obj::Live(handle); \
  if (!record) return obj::StaleObject()

extern "C" {

// Makes a live record from a stored object by reading its header alone. A linked file is opened
// here too, so a missing one fails the load; its rows and colour table are not checked until they
// are read for use.
int16_t OBJ_LOAD(CLIENT*, OBJ_HCORPUS corpus, const tagCRPID* id, HDC dc, POBJECT* out) {
  plat::EntryGuard guard;
  using namespace obj;
  // Cleared before the arguments are checked, so a caller never finds an old handle there after a
  // failure.
  if (out) *out = nullptr;
  if (!corpus || !id || !out) return SetErrorTextId(kUiBadArgument, {"OBJ_LOAD"});
  auto* record = new BitmapObject;
  if (!record) return SetErrorTextId(kUiOutOfMemory);
  record->corpus = static_cast<HCRPCORPUS>(corpus);
  record->id = *id;
  int16_t result = 0;
  uint8_t header[kInfoHeaderSize] = {};
  {
    OpenObject object;
    uint16_t kind = 0;
    uint32_t got = 0;
    if (const uint16_t code = CRP_OPENOBJECT(record->corpus, id, CRP_OBJECT_READ4, object.Out())) {
      result = CorpusFailure(code);
    } else if ((result = ReadKind(object.Get(), &kind)) != 0) {
    } else if (kind != 0) {
      if (const uint16_t code = CRP_READOBJECT(object.Get(), header, kInfoHeaderSize, &got)) {
        result = CorpusFailure(code);
      } else if (got != kInfoHeaderSize) {
        result = SetCorpusErrorText(2, CRP_GETERRORA());
      }
    } else {
      char path[kLinkedPathSize + 1];
      plat::LinkedFile file;
      if (!ReadLinkedPath(object.Get(), path)) {
        result = CorpusFailure(2);
      } else if (!file.Open(path, kLinkedPathSize)) {
        result = SetErrorTextId(kUiOpenFailed, {path});
      } else if (file.ReadAt(kBmpFileHeaderSize, header, kInfoHeaderSize) !=
                 static_cast<int64_t>(kInfoHeaderSize)) {
        result = SetErrorTextId(kUiReadShort, {path});
      }
    }
  }
  DibInfo info;
  if (result == 0 && !ReadDibHeader(header, sizeof header, &info)) result = DamagedBitmap();
  // The record is not yet among the live objects and owns no GDI handles, so deleting it is
  // enough.
  if (result != 0) {
    delete record;
    return result;
  }
  // The given context's resolution sets the natural size; later paints convert with the resolution
  // of their own context.
  SetNaturalSize(record, info, dc);
  // Registered last, when the record is complete, because from here on Live accepts its address.
  AddLiveObject(record);
  *out = reinterpret_cast<POBJECT>(record);
  return 0;
}

void OBJ_DESTROY(POBJECT object) {
  plat::EntryGuard guard;
  obj::BitmapObject* record = obj::Live(object);
  // A stale handle is ignored without an error text, as there is no result to carry one.
  if (!record) return;
  obj::FreeBitmapCache(record);
  // Taken off the live list before the memory goes, so the list never holds a freed address.
  obj::RemoveLiveObject(record);
  delete record;
}

// Answers the natural size in twips, whatever OBJ_SETSIZE has set since. Either pointer may be
// null.
int16_t OBJ_GETSIZE(POBJECT object, int16_t* width, int16_t* height) {
  plat::EntryGuard guard;
  LIVE_OBJECT(record, object);
  if (width) *width = static_cast<int16_t>(record->naturalWidth);
  if (height) *height = static_cast<int16_t>(record->naturalHeight);
  return 0;
}

int16_t OBJ_SETSIZE(POBJECT object, int16_t width, int16_t height) {
  plat::EntryGuard guard;
  LIVE_OBJECT(record, object);
  // No bitmap is touched here. The next cached paint notices the change, so several calls in a row
  // cost one stretch.
  record->displayWidth = width;
  record->displayHeight = height;
  return 0;
}

int16_t OBJ_PAINT(POBJECT object, HDC dc, int16_t x, int16_t y, const RECT* rect, int16_t direct) {
  plat::EntryGuard guard;
  LIVE_OBJECT(record, object);
  // Twips are turned into pixels with the context's resolution, so one that reports 0 is refused.
  if (!dc || GetDeviceCaps(dc, LOGPIXELSX) == 0) {
    return obj::SetErrorTextId(obj::kUiBadArgument, {"dc"});
  }
  // A direct paint fills rect and ignores x and y; a cached paint uses x and y with the display
  // size and ignores rect.
  return direct ? obj::PaintDirect(record, dc, rect) : obj::PaintCached(record, dc, x, y);
}

int16_t OBJ_GETPALETTE(POBJECT object, HPALETTE* palette) {
  plat::EntryGuard guard;
  LIVE_OBJECT(record, object);
  // Null until a cached paint has made it. The record keeps ownership and deletes it with the
  // cache, for example when a stretched bitmap changes size, so the caller must neither delete nor
  // keep it.
  if (palette) *palette = record->dibPalette;
  return 0;
}

HPALETTE OBJ_SETPALETTE(POBJECT object, HPALETTE palette) {
  plat::EntryGuard guard;
  obj::BitmapObject* record = obj::Live(object);
  if (!record) {
    obj::StaleObject();
    return nullptr;
  }
  // Null goes back to the DIB's own palette, which may itself be null before the first cached
  // paint. The handle is stored as given and never deleted by the record.
  record->palette = palette ? palette : record->dibPalette;
  return record->palette;
}

int16_t OBJ_COPYTOCLIPBOARD(POBJECT object) {
  plat::EntryGuard guard;
  LIVE_OBJECT(record, object);
  obj::Dib dib;
  if (const int16_t result = obj::ReadObjectDib(record->corpus, &record->id, &dib)) return result;
  HGLOBAL block = obj::DibBlock(dib);
  if (!block) return obj::SetErrorTextId(obj::kUiOutOfMemory);
  // Once accepted, the block belongs to the clipboard and must not be freed here. The caller must
  // have the clipboard open.
  if (!SetClipboardData(CF_DIB, block)) {
    GlobalFree(block);
    return obj::SetErrorTextId(obj::kUiDibRefused);
  }
  return 0;
}

int16_t OBJ_ISCLIPBOARDFORMATSUPPORTED(uint16_t kind, uint16_t check) {
  plat::EntryGuard guard;
  if ((kind != 0 && kind != 3 && kind != 8) || check == 0) return 0;
  // A device bitmap counts too, because OBJ_CREATEFROMCLIPBOARD can turn one into a DIB.
  return IsClipboardFormatAvailable(CF_DIB) || IsClipboardFormatAvailable(CF_BITMAP) ? 1 : 0;
}

int16_t OBJ_CREATEFROMCLIPBOARD(CLIENT*, OBJ_HCORPUS corpus, tagCRPID* id, uint32_t embed, HDC dc,
                                POBJECT* out) {
  plat::EntryGuard guard;
  using namespace obj;
  if (out) *out = nullptr;
  // Only the low 16 bits decide, so 0x10000 is refused just like 0. The new object is always an
  // embedded one.
  if ((embed & 0xFFFF) == 0) return SetErrorTextId(kUiNoEmbedding);
  if (!corpus || !out) return SetErrorTextId(kUiBadArgument, {"OBJ_CREATEFROMCLIPBOARD"});
  // The screen's context, when a device bitmap is read through it, serves
  // the size as well and is released at the end.
  struct ScreenDc {
    HDC dc = nullptr;
    ~ScreenDc() {
      if (dc) ReleaseDC(nullptr, dc);
    }
  } screen;
  Dib dib;
  // A DIB is preferred, as it can be copied as it stands; a device bitmap has to be converted
  // first.
  if (IsClipboardFormatAvailable(CF_DIB)) {
    auto block = static_cast<HGLOBAL>(GetClipboardData(CF_DIB));
    const auto* bytes = block ? static_cast<const uint8_t*>(GlobalLock(block)) : nullptr;
    if (!bytes) return SetErrorTextId(kUiClipboardDataLocked);
    // The block stays the clipboard's, so its bytes are copied. It may be larger than the DIB in
    // it, and the surplus is cut off when the object is written.
    dib.bytes.assign(bytes, bytes + GlobalSize(block));
    GlobalUnlock(block);
  } else if (IsClipboardFormatAvailable(CF_BITMAP)) {
    auto bitmap = static_cast<HBITMAP>(GetClipboardData(CF_BITMAP));
    auto palette = IsClipboardFormatAvailable(CF_PALETTE)
                       ? static_cast<HPALETTE>(GetClipboardData(CF_PALETTE))
                       : nullptr;
    BITMAP shape{};
    if (!bitmap || !GetObjectA(bitmap, sizeof shape, &shape)) {
      return SetErrorTextId(kUiClipboardDataLocked);
    }
    // Replacing dc makes SetNaturalSize below use the screen's resolution, the same context the
    // bitmap is read through.
    dc = screen.dc = GetDC(nullptr);
    uint8_t header[kInfoHeaderSize];
    FillDibHeader(header, shape.bmWidth, shape.bmHeight, shape.bmPlanes * shape.bmBitsPixel);
    DibInfo info;
    ReadDibHeader(header, sizeof header, &info);
    // Header, colour table and rows in one buffer: 10 by 10 pixels at 24 bits need rows of 32
    // bytes and no table, so 40 + 320 = 360 bytes.
    dib.bytes.assign(kInfoHeaderSize + DibColorTableSize(info) + info.sizeImage, 0);
    std::memcpy(dib.bytes.data(), header, sizeof header);
    HDC memory = CreateCompatibleDC(dc);
    // The bitmap's palette has to be in the context before GetDIBits, which works out the colours
    // from it.
    HPALETTE old = palette && memory ? SelectPalette(memory, palette, 0) : nullptr;
    if (palette && memory) RealizePalette(memory);
    const int rows = memory
                         ? GetDIBits(memory, bitmap, 0, static_cast<uint32_t>(shape.bmHeight),
                                     dib.bytes.data() + kInfoHeaderSize + DibColorTableSize(info),
                                     dib.bytes.data(), DIB_RGB_COLORS)
                         : 0;
    if (palette && memory) SelectPalette(memory, old, 0);
    if (memory) DeleteDC(memory);
    if (rows == 0) return SetErrorTextId(kUiClipboardDataLocked);
  } else {
    return SetErrorTextId(kUiNoBitmapOffered);
  }
  // Both ways in meet here: nothing is created until the sizes in the header fit the bytes at
  // hand, and info is filled for the steps below.
  if (!CheckPackedDib(dib.bytes.data(), dib.bytes.size(), &dib.info)) {
    return SetErrorTextId(kUiDamagedBitmap);
  }
  auto* record = new BitmapObject;
  if (!record) return SetErrorTextId(kUiOutOfMemory);
  record->corpus = static_cast<HCRPCORPUS>(corpus);
  SetNaturalSize(record, dib.info, dc);
  char name[kClipboardNameSize];
  OpenObject object;
  int16_t result = CreateNumberedObject(record->corpus, kUiBitmapClipboardName, sizeof name,
                                        CRP_OBJECT_APPEND, &record->id, object.Out(), name);
  if (result != 0) {
    delete record;
    return result;
  }
  // Set before the bits are written, so the id is meaningful only when the call answers 0.
  if (id) *id = record->id;
  uint8_t kind[2];
  EncodeFixed16(kind, 1);
  // The length the header calls for, not that of the block: 1000 bytes of DIB in a 4096-byte block
  // store 1000. The smaller of the two is written, so the write never reads past the buffer.
  const uint32_t length = kInfoHeaderSize + DibColorTableSize(dib.info) + DibImageSize(dib.info);
  if (const uint16_t code = CRP_WRITEOBJECT(object.Get(), kind, 2)) {
    result = CorpusFailure(code);
  } else if (const uint16_t code2 =
                 CRP_WRITEOBJECT(object.Get(), dib.bytes.data(),
                                 length < dib.bytes.size() ? length : dib.bytes.size())) {
    result = CorpusFailure(code2);
  } else {
    result = WriteProperties(record->corpus, &record->id, record->naturalWidth,
                             record->naturalHeight, nullptr);
  }
  if (result == 0) {
    if (const uint16_t code = object.Close()) result = CorpusFailure(code);
  }
  if (result != 0) {
    // The new object is closed and destroyed, and the record, not yet live, is simply deleted.
    object.Close();
    CRP_DESTROYOBJECTA(record->corpus, kObjectClass, name);
    delete record;
    return result;
  }
  AddLiveObject(record);
  *out = reinterpret_cast<POBJECT>(record);
  return 0;
}

int16_t OBJ_LOADFROMFILEA(OBJ_HCORPUS corpus, const char* name, const tagCRPID* id, const char*,
                          const char* file, OBJ_PROGRESSPROC progress, uintptr_t user) {
  plat::EntryGuard guard;
  using namespace obj;
  if (!corpus || !file) return SetErrorTextId(kUiBadArgument, {"OBJ_LOADFROMFILEA"});
  // Both routes are handed over: one stores a BMP file as it is, the other goes through an import
  // filter. Without a name, the file's path names the object.
  return LoadFromFileNativelyOrConverted(StoreBmpFileAsObject, ImportFileToBitmapObject,
                                         static_cast<HCRPCORPUS>(corpus), name ? name : file, id,
                                         file, progress, user);
}

int16_t OBJ_STORETOFILEA(OBJ_HCORPUS corpus, const tagCRPID* id, const char* format,
                         const char* file, OBJ_PROGRESSPROC progress, uintptr_t user) {
  plat::EntryGuard guard;
  using namespace obj;
  if (!corpus || !id || !file) return SetErrorTextId(kUiBadArgument, {"OBJ_STORETOFILEA"});
  // StoreNatively is passed together with "BMP", the one format it writes.
  return StoreToFileNativelyOrConverted(StoreNatively, "BMP", static_cast<HCRPCORPUS>(corpus), id,
                                        format, file, progress, user);
}

}  // extern "C"

namespace {

// Pairs each entry's name with its function; a new entry needs a row here to be part of the
// exported table.
const plat::ModuleExport kExports[] = {
    OBJ_IMAGE_COMMON_ROWS,
    {"OBJ_LOAD", 0, plat::ExportEntry(&OBJ_LOAD)},
    {"OBJ_DESTROY", 0, plat::ExportEntry(&OBJ_DESTROY)},
    {"OBJ_GETSIZE", 0, plat::ExportEntry(&OBJ_GETSIZE)},
    {"OBJ_SETSIZE", 0, plat::ExportEntry(&OBJ_SETSIZE)},
    {"OBJ_PAINT", 0, plat::ExportEntry(&OBJ_PAINT)},
    {"OBJ_GETPALETTE", 0, plat::ExportEntry(&OBJ_GETPALETTE)},
    {"OBJ_SETPALETTE", 0, plat::ExportEntry(&OBJ_SETPALETTE)},
    {"OBJ_COPYTOCLIPBOARD", 0, plat::ExportEntry(&OBJ_COPYTOCLIPBOARD)},
    {"OBJ_CREATEFROMCLIPBOARD", 0, plat::ExportEntry(&OBJ_CREATEFROMCLIPBOARD)},
    {"OBJ_ISCLIPBOARDFORMATSUPPORTED", 0, plat::ExportEntry(&OBJ_ISCLIPBOARDFORMATSUPPORTED)},
    {"OBJ_LOADFROMFILEA", 0, plat::ExportEntry(&OBJ_LOADFROMFILEA)},
    {"OBJ_STORETOFILEA", 0, plat::ExportEntry(&OBJ_STORETOFILEA)},
};

}  // namespace

// The count is taken from the array, so adding a row needs no change here. The C linkage keeps the
// symbol's name plain and gives this constant external linkage, which a const at this scope would
// otherwise lack.
extern "C" __attribute__((visibility("default"))) const plat::ExportTable ArborModuleExports = {
    plat::kExportTableMagic, sizeof kExports / sizeof kExports[0], kExports};
