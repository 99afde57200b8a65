// The two paints of a picture through the handlers' framework at 480 x 360
// pixels: the first (the object's metafile made from its stored bytes,
// played on the background into the cached bitmap, which is copied to the
// screen), beside libwmf rendering the same metafile to an image of that
// size; a repeated paint at the same size and background (one block
// transfer of the cached bitmap), beside a memcpy of the same pixels. Each
// reports the time of ours over the time of the peer from one run.
#include <benchmark/benchmark.h>
#include <libwmf/api.h>
#include <libwmf/gd.h>

#include <chrono>
#include <cstring>
#include <vector>

#include "arborgdi.h"
#include "objhand/common/display.h"
#include "shared/coding.h"

namespace {

using Clock = std::chrono::steady_clock;
constexpr int kWidth = 480, kHeight = 360;

double Seconds(Clock::time_point a, Clock::time_point b) {
  return std::chrono::duration<double>(b - a).count();
}

// A picture of 120 x 90 units: filled and outlined shapes, polygons, lines
// and a stretched DIB, as an import filter's metafile has them.
std::vector<uint8_t> MakePicture() {
  HDC meta = CreateMetaFileA(nullptr);
  SetWindowOrgEx(meta, 0, 0, nullptr);
  SetWindowExtEx(meta, 120, 90, nullptr);
  for (int i = 0; i < 12; ++i) {
    HBRUSH brush = CreateSolidBrush(RGB(20 * i, 255 - 20 * i, 128));
    HPEN pen = CreatePen(PS_SOLID, 1, RGB(0, 0, 20 * i));
    HGDIOBJ oldBrush = SelectObject(meta, brush);
    HGDIOBJ oldPen = SelectObject(meta, pen);
    int x = (i % 4) * 30, y = (i / 4) * 30;
    Rectangle(meta, x + 1, y + 1, x + 29, y + 14);
    Ellipse(meta, x + 2, y + 15, x + 28, y + 29);
    POINT triangle[] = {{x + 5, y + 12}, {x + 15, y + 3}, {x + 25, y + 12}};
    Polygon(meta, triangle, 3);
    POINT line[] = {{x, y + 29}, {x + 10, y + 20}, {x + 20, y + 29}, {x + 29, y + 20}};
    Polyline(meta, line, 4);
    SelectObject(meta, oldBrush);
    SelectObject(meta, oldPen);
    DeleteObject(brush);
    DeleteObject(pen);
  }
  uint8_t dib[40 + 16 * 16 * 3] = {};
  EncodeFixed32(dib, 40);
  EncodeFixed32(dib + 4, 16);
  EncodeFixed32(dib + 8, 16);
  EncodeFixed16(dib + 12, 1);
  EncodeFixed16(dib + 14, 24);
  for (int i = 0; i < 16 * 16; ++i) {
    dib[40 + 3 * i] = static_cast<uint8_t>(i), dib[41 + 3 * i] = static_cast<uint8_t>(255 - i);
  }
  StretchDIBits(meta, 90, 60, 30, 30, 0, 0, 16, 16, dib + 40, dib, DIB_RGB_COLORS, SRCCOPY);
  HMETAFILE metafile = CloseMetaFile(meta);
  std::vector<uint8_t> bytes(GetMetaFileBitsEx(metafile, 0, nullptr));
  GetMetaFileBitsEx(metafile, static_cast<uint32_t>(bytes.size()), bytes.data());
  DeleteMetaFile(metafile);
  return bytes;
}

// The same metafile behind a placeable header of 96 units per inch, as
// libwmf wants it to know the picture's size.
std::vector<uint8_t> Placeable(const std::vector<uint8_t>& metafile) {
  std::vector<uint8_t> out(PLACEABLE_HEADER_SIZE);
  EncodeFixed32(&out[0], PLACEABLE_KEY);
  EncodeFixed16(&out[10], 120);
  EncodeFixed16(&out[12], 90);
  EncodeFixed16(&out[14], 96);
  uint16_t sum = 0;
  for (int i = 0; i < 10; ++i) sum ^= DecodeFixed16(&out[2 * i]);
  EncodeFixed16(&out[20], sum);
  out.insert(out.end(), metafile.begin(), metafile.end());
  return out;
}

void LibwmfRender(std::vector<uint8_t>& bytes) {
  wmfAPI* api = nullptr;
  wmfAPI_Options options{};
  options.function = wmf_gd_function;
  if (wmf_api_create(&api, WMF_OPT_FUNCTION | WMF_OPT_IGNORE_NONFATAL, &options) != wmf_E_None)
    return;
  wmf_gd_t* gd = WMF_GD_GetData(api);
  gd->type = wmf_gd_image;
  wmfD_Rect bbox;
  if (wmf_mem_open(api, bytes.data(), static_cast<long>(bytes.size())) == wmf_E_None &&
      wmf_scan(api, 0, &bbox) == wmf_E_None) {
    bbox.TL.x = 0, bbox.TL.y = 0, bbox.BR.x = 90, bbox.BR.y = 67.5f;
    gd->width = kWidth, gd->height = kHeight, gd->bbox = bbox;
    wmf_play(api, 0, &bbox);
    benchmark::DoNotOptimize(wmf_gd_image_pixels(gd->gd_image));
  }
  wmf_api_destroy(api);
}

// An object whose stored form is the metafile's bytes: LoadObjectMetafile
// makes the metafile from them, as a handler makes it from its object.
class StoredMetafile final : public obj::CMetafileObject {
 public:
  explicit StoredMetafile(const std::vector<uint8_t>& bytes) : m_bytes(bytes) {
    view.displayWidth = view.naturalWidth = kWidth * 15;  // 96 dpi: 15 twips a pixel
    view.displayHeight = view.naturalHeight = kHeight * 15;
  }
  int16_t LoadObjectMetafile(HDC) override {
    view.metafile = SetMetaFileBitsEx(static_cast<uint32_t>(m_bytes.size()), m_bytes.data());
    return view.metafile ? 0 : 1;
  }

 private:
  const std::vector<uint8_t>& m_bytes;
};

void FirstPaintBesideLibwmf(benchmark::State& state) {
  std::vector<uint8_t> bytes = MakePicture();
  std::vector<uint8_t> placeable = Placeable(bytes);
  StoredMetafile picture(bytes);
  HDC screen = GetDC(nullptr);
  const RECT all{0, 0, kWidth, kHeight};
  double ours = 0, peer = 0;
  for (auto _ : state) {
    // The cache goes, as after a new size: the paint makes everything again.
    obj::FreeCachedBitmap(&picture);
    const auto t0 = Clock::now();
    obj::PaintMetafileObject(&picture, screen, 0, 0, &all, false);
    const auto t1 = Clock::now();
    LibwmfRender(placeable);
    const auto t2 = Clock::now();
    ours += Seconds(t0, t1);
    peer += Seconds(t1, t2);
  }
  if (!picture.view.cachedBitmap) state.SkipWithError("the first paint made no cached bitmap");
  ReleaseDC(nullptr, screen);
  state.counters["play_time_over_libwmf_time"] = ours / peer;
}

void RepeatPaintBesideMemcpy(benchmark::State& state) {
  std::vector<uint8_t> bytes = MakePicture();
  StoredMetafile picture(bytes);
  HDC screen = GetDC(nullptr);
  const RECT all{0, 0, kWidth, kHeight};
  obj::PaintMetafileObject(&picture, screen, 0, 0, &all, false);
  std::vector<uint32_t> from(static_cast<size_t>(kWidth) * kHeight, 0x123456), to(from.size());
  // One logged repeat first: it must be a block transfer and no play.
  ArborGdiLogEnable(1);
  ArborGdiLogClear();
  obj::PaintMetafileObject(&picture, screen, 0, 0, &all, false);
  const bool blockTransfer =
      ArborGdiLogCount("BitBlt") == 1 && ArborGdiLogCount("PlayMetaFile") == 0;
  ArborGdiLogEnable(0);
  if (!blockTransfer) state.SkipWithError("a repeated paint is not one block transfer");
  double ours = 0, peer = 0;
  for (auto _ : state) {
    const auto t0 = Clock::now();
    obj::PaintMetafileObject(&picture, screen, 0, 0, &all, false);
    const auto t1 = Clock::now();
    std::memcpy(to.data(), from.data(), from.size() * sizeof(uint32_t));
    benchmark::DoNotOptimize(to.data());
    const auto t2 = Clock::now();
    ours += Seconds(t0, t1);
    peer += Seconds(t1, t2);
  }
  ReleaseDC(nullptr, screen);
  state.counters["blt_time_over_memcpy_time"] = ours / peer;
}

}  // namespace

BENCHMARK(FirstPaintBesideLibwmf);
BENCHMARK(RepeatPaintBesideMemcpy);
BENCHMARK_MAIN();
