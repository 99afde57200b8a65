// The readers of the image handlers over arbitrary bytes, built three ways:
// FUZZ_BITMAP (stored bitmap objects, kind word first, and BMP files),
// FUZZ_METAFILE (stored metafile objects and WMF files, placeable or not)
// and FUZZ_CLIPBOARD (clipboard DIB and metafile-picture blocks). The first
// byte chooses the form; what the checks pass is made into a bitmap or a
// metafile and drawn, so that every read they allow is exercised.
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "arborgdi.h"
#include "objhand/images/dib.h"
#include "objhand/images/placeable.h"
#include "shared/coding.h"

namespace {

// A DIB the checks passed, drawn stretched and made into a device bitmap.
[[maybe_unused]] void DrawDib(const uint8_t* dib, size_t size) {
  obj::DibInfo info;
  if (!obj::CheckPackedDib(dib, size, &info)) return;
  // Stay small: the drawing is not what is fuzzed, the reads are.
  if (uint64_t{static_cast<uint32_t>(info.width)} *
          static_cast<uint32_t>(info.height < 0 ? -info.height : info.height) >
      1u << 20) {
    return;
  }
  const uint8_t* bits = dib + info.headerSize + obj::DibColorTableSize(info);
  if (HPALETTE palette = obj::DibPalette(dib, info)) DeleteObject(palette);
  HDC screen = GetDC(nullptr);
  HDC memory = CreateCompatibleDC(screen);
  HBITMAP target = CreateCompatibleBitmap(screen, 8, 8);
  HGDIOBJ old = SelectObject(memory, target);
  StretchDIBits(memory, 0, 0, 8, 8, 0, 0, info.width, info.height < 0 ? -info.height : info.height,
                bits, dib, DIB_RGB_COLORS, SRCCOPY);
  if (HBITMAP bitmap = CreateDIBitmap(screen, dib, CBM_INIT, bits, dib, DIB_RGB_COLORS)) {
    DeleteObject(bitmap);
  }
  SelectObject(memory, old);
  DeleteObject(target);
  DeleteDC(memory);
  ReleaseDC(nullptr, screen);
}

[[maybe_unused]] void PlayMetafile(const uint8_t* bytes, size_t size) {
  const uint32_t length = obj::MetaHeaderBytes(bytes, size);
  if (length == 0 || length > size) return;
  HMETAFILE metafile = SetMetaFileBitsEx(length, bytes);
  if (!metafile) return;
  HDC screen = GetDC(nullptr);
  HDC memory = CreateCompatibleDC(screen);
  HBITMAP target = CreateCompatibleBitmap(screen, 16, 16);
  HGDIOBJ old = SelectObject(memory, target);
  SetMapMode(memory, MM_ANISOTROPIC);
  SetViewportExtEx(memory, 16, 16, nullptr);
  PlayMetaFile(memory, metafile);
  SelectObject(memory, old);
  DeleteObject(target);
  DeleteDC(memory);
  ReleaseDC(nullptr, screen);
  DeleteMetaFile(metafile);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 1) return 0;
  const uint8_t form = data[0];
  const std::vector<uint8_t> rest(data + 1, data + size);
  const uint8_t* bytes = rest.data();
  const size_t length = rest.size();
#if defined(FUZZ_BITMAP)
  if (form & 1) {
    // A stored object: the kind word, then the packed DIB.
    if (length >= 2 && DecodeFixed16(bytes) != 0) DrawDib(bytes + 2, length - 2);
  } else if (length >= obj::kBmpFileHeaderSize && bytes[0] == 'B' && bytes[1] == 'M') {
    DrawDib(bytes + obj::kBmpFileHeaderSize, length - obj::kBmpFileHeaderSize);
  }
#elif defined(FUZZ_METAFILE)
  // A stored object (placeable header first) or a file with or without one.
  if (obj::HasPlaceableKey(bytes, length)) {
    int16_t width = 0, height = 0;
    obj::PlaceableTwips(obj::ReadPlaceableHeader(bytes), &width, &height);
    PlayMetafile(bytes + obj::kPlaceableSize, length - obj::kPlaceableSize);
  } else if (form & 1) {
    PlayMetafile(bytes, length);
  }
#elif defined(FUZZ_CLIPBOARD)
  if (form & 1) {
    // A CF_DIB block: the DIB alone.
    DrawDib(bytes, length);
  } else if (length >= 12) {
    // A metafile picture: mode and extents, then the metafile's bytes.
    int16_t width = 0, height = 0;
    obj::MetafilePictTwips(static_cast<int32_t>(DecodeFixed32(bytes)),
                           static_cast<int32_t>(DecodeFixed32(bytes + 4)),
                           static_cast<int32_t>(DecodeFixed32(bytes + 8)), 96, 96, &width, &height);
    PlayMetafile(bytes + 12, length - 12);
  }
#endif
  (void)form;
  return 0;
}
