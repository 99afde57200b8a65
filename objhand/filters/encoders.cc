// The export filters' encoders: a BMP file of the picture played on the
// display's raster core, and a placeable metafile file of its records.
#include <cstring>
#include <vector>

#include "fltapi/win32/win32file.h"
#include "objhand/filters/decoders.h"
#include "objhand/filters/filterlib.h"
#include "shared/coding.h"

namespace gf {

namespace {

// The file image into the file named, or into a new movable block that
// takes the picture's first slot when no file is named.
int16_t Deliver(FilterFileSpec* file, FilterPictInfo* picture, const std::vector<uint8_t>& image) {
  if (!file->szFileName[0]) {
    HGLOBAL block = GlobalAlloc(GMEM_MOVEABLE, image.size());
    if (!block) return 1;
    void* p = GlobalLock(block);
    if (!p) {
      GlobalFree(block);
      return 1;
    }
    std::memcpy(p, image.data(), image.size());
    GlobalUnlock(block);
    picture->hmf = reinterpret_cast<HMETAFILE>(block);
    return 0;
  }
  if (!memchr(file->szFileName, 0, sizeof file->szFileName)) return 1;
  win32::HANDLE handle = win32::CreateFile(file->szFileName, win32::GENERIC_WRITE, 0, nullptr,
                                           win32::CREATE_ALWAYS, 0, nullptr);
  if (handle == win32::INVALID_HANDLE_VALUE) return 1;
  win32::DWORD done = 0;
  const bool ok = win32::WriteFile(handle, image.data(), static_cast<win32::DWORD>(image.size()),
                                   &done, nullptr) &&
                  done == image.size();
  win32::CloseFileHandle(handle);
  return ok ? 0 : 1;
}

// Pixels of an extent at 96 per inch.
int Pixels(int extent, uint16_t inch) {
  if (extent < 0) extent = -extent;
  if (inch == 0 || inch == kUnitsPerInch) return extent;
  return static_cast<int>((int64_t{extent} * kUnitsPerInch + inch / 2) / inch);
}

}  // namespace

int16_t EncodeBmp(FilterFileSpec* file, FilterPictInfo* picture, HGLOBAL preferences) {
  if (!file || !picture || !picture->hmf) return 1;
  const int extentX = picture->right - picture->left, extentY = picture->bottom - picture->top;
  const int w = Pixels(extentX, picture->inch), h = Pixels(extentY, picture->inch);
  if (w <= 0 || h <= 0 || w > kMaxSide || h > kMaxSide || uint64_t(w) * uint64_t(h) > kMaxPixels)
    return 1;
  HDC dc = CreateCompatibleDC(nullptr);
  if (!dc) return 1;
  HBITMAP bitmap = CreateBitmap(w, h, 1, 24, nullptr);
  if (!bitmap) {
    DeleteDC(dc);
    return 1;
  }
  HGDIOBJ before = SelectObject(dc, bitmap);
  PatBlt(dc, 0, 0, w, h, WHITENESS);
  SetMapMode(dc, MM_ANISOTROPIC);
  SetWindowOrgEx(dc, picture->left, picture->top, nullptr);
  SetWindowExtEx(dc, extentX ? extentX : 1, extentY ? extentY : 1, nullptr);
  SetViewportOrgEx(dc, 0, 0, nullptr);
  SetViewportExtEx(dc, w, h, nullptr);
  ReportProgress(preferences, 10);
  PlayMetaFile(dc, picture->hmf);
  SelectObject(dc, before);
  ReportProgress(preferences, 80);

  const size_t stride = ((size_t(w) * 24 + 31) / 32) * 4;
  std::vector<uint8_t> image(14 + 40 + stride * size_t(h), 0);
  uint8_t* header = image.data() + 14;
  EncodeFixed32(header, 40);
  EncodeFixed32(header + 4, static_cast<uint32_t>(w));
  EncodeFixed32(header + 8, static_cast<uint32_t>(h));
  EncodeFixed16(header + 12, 1);
  EncodeFixed16(header + 14, 24);
  EncodeFixed32(header + 20, static_cast<uint32_t>(stride * size_t(h)));
  EncodeFixed32(header + 24, 3780);
  EncodeFixed32(header + 28, 3780);
  const int rows =
      GetDIBits(dc, bitmap, 0, static_cast<uint32_t>(h), image.data() + 54, header, DIB_RGB_COLORS);
  DeleteObject(bitmap);
  DeleteDC(dc);
  if (rows != h) return 1;
  // GetDIBits completes the header; the file keeps a plain 24-bit one.
  EncodeFixed32(header, 40);
  EncodeFixed32(header + 32, 0);
  image[0] = 'B';
  image[1] = 'M';
  EncodeFixed32(image.data() + 2, static_cast<uint32_t>(image.size()));
  EncodeFixed32(image.data() + 10, 54);
  const int16_t result = Deliver(file, picture, image);
  ReportProgress(preferences, 100);
  return result;
}

int16_t EncodeWmf(FilterFileSpec* file, FilterPictInfo* picture, HGLOBAL preferences) {
  if (!file || !picture || !picture->hmf) return 1;
  const uint32_t size = GetMetaFileBitsEx(picture->hmf, 0, nullptr);
  if (size == 0) return 1;
  std::vector<uint8_t> image(PLACEABLE_HEADER_SIZE + size_t{size});
  if (GetMetaFileBitsEx(picture->hmf, size, image.data() + PLACEABLE_HEADER_SIZE) != size) return 1;
  // The placeable header: key, no handle, the box, units per inch, a
  // reserved word and the exclusive-or of the ten words before it.
  uint8_t* p = image.data();
  EncodeFixed32(p, PLACEABLE_KEY);
  EncodeFixed16(p + 4, 0);
  EncodeFixed16(p + 6, static_cast<uint16_t>(picture->left));
  EncodeFixed16(p + 8, static_cast<uint16_t>(picture->top));
  EncodeFixed16(p + 10, static_cast<uint16_t>(picture->right));
  EncodeFixed16(p + 12, static_cast<uint16_t>(picture->bottom));
  EncodeFixed16(p + 14, picture->inch ? picture->inch : kUnitsPerInch);
  EncodeFixed32(p + 16, 0);
  uint16_t sum = 0;
  for (int i = 0; i < 10; ++i) sum ^= DecodeFixed16(p + 2 * i);
  EncodeFixed16(p + 20, sum);
  ReportProgress(preferences, 50);
  const int16_t result = Deliver(file, picture, image);
  ReportProgress(preferences, 100);
  return result;
}

}  // namespace gf
