// The player against libwmf (Debian libwmf-dev), which renders metafiles
// to images with its own rasteriser, on metafiles an outside writer made
// (libuemf; see uemf_seedgen.cc).
//
// Both draw shapes and fills without smoothing, but by different edge
// rules: the display leaves a shape's right and bottom edges out (and, with
// the null pen, one more pixel there), libwmf draws them. So the two must
// agree exactly on every pixel that is not on an edge in either picture
// (neither picture has a differently coloured neighbour there), and along
// the edges within the share each case states. libwmf smooths every DIB it
// draws, so DIB records agree within a mean colour difference instead.
#include <gtest/gtest.h>
#include <libwmf/api.h>
#include <libwmf/gd.h>
#include <png.h>

#include <cstdlib>
#include <cstring>
#include <fstream>
#include <iterator>

#include "platform/gdi/testing.h"
#include "shared/coding.h"

namespace {

class WmfOracleTest : public gditest::DisplayTest {};

std::vector<uint8_t> ReadFile(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return std::vector<uint8_t>((std::istreambuf_iterator<char>(in)),
                              std::istreambuf_iterator<char>());
}

struct Image {
  int width = 0, height = 0;
  std::vector<COLORREF> pixels;
  COLORREF At(int x, int y) const { return pixels[static_cast<size_t>(y) * width + x]; }
};

// libwmf's picture of the placeable metafile, the box mapped on width x
// height pixels (its device units are points: 72 to the inch). It is taken
// as a PNG through a temporary file and decoded by libpng: an image left in
// memory would have to be freed by a call libwmf does not export.
bool RenderWithLibwmf(std::vector<uint8_t> bytes, int width, int height, Image* out) {
  wmfAPI* api = nullptr;
  wmfAPI_Options options{};
  options.function = wmf_gd_function;
  if (wmf_api_create(&api, WMF_OPT_FUNCTION | WMF_OPT_IGNORE_NONFATAL, &options) != wmf_E_None)
    return false;
  FILE* file = tmpfile();
  wmf_gd_t* gd = WMF_GD_GetData(api);
  gd->type = wmf_gd_png;
  gd->flags |= WMF_GD_OUTPUT_FILE;
  gd->file = file;
  wmfD_Rect bbox;
  bool ok = file &&
            wmf_mem_open(api, bytes.data(), static_cast<long>(bytes.size())) == wmf_E_None &&
            wmf_scan(api, 0, &bbox) == wmf_E_None;
  if (ok) {
    bbox.TL.x = 0, bbox.TL.y = 0;
    bbox.BR.x = width * 72.0f / 96, bbox.BR.y = height * 72.0f / 96;
    gd->width = static_cast<unsigned>(width);
    gd->height = static_cast<unsigned>(height);
    gd->bbox = bbox;
    ok = wmf_play(api, 0, &bbox) == wmf_E_None;
  }
  wmf_api_destroy(api);
  if (!file) return false;
  png_image image;
  std::memset(&image, 0, sizeof image);
  image.version = PNG_IMAGE_VERSION;
  rewind(file);
  std::vector<uint8_t> rgb;
  ok = ok && png_image_begin_read_from_stdio(&image, file);
  if (ok) {
    image.format = PNG_FORMAT_RGB;
    rgb.resize(PNG_IMAGE_SIZE(image));
    ok = png_image_finish_read(&image, nullptr, rgb.data(), 0, nullptr) &&
         image.width == static_cast<unsigned>(width) &&
         image.height == static_cast<unsigned>(height);
  }
  png_image_free(&image);
  fclose(file);
  if (!ok) return false;
  out->width = width, out->height = height;
  for (size_t i = 0; i + 2 < rgb.size(); i += 3)
    out->pixels.push_back(RGB(rgb[i], rgb[i + 1], rgb[i + 2]));
  return true;
}

// Ours: the metafile (after its placeable header) played into a viewport of
// width x height on white, as the metafile display does.
bool RenderWithDisplay(const std::vector<uint8_t>& bytes, int width, int height, Image* out) {
  HMETAFILE metafile =
      SetMetaFileBitsEx(static_cast<uint32_t>(bytes.size() - 22), bytes.data() + 22);
  if (!metafile) return false;
  gditest::Canvas canvas(width, height);
  SetMapMode(canvas.dc, MM_ANISOTROPIC);
  SetViewportExtEx(canvas.dc, width, height, nullptr);
  bool ok = PlayMetaFile(canvas.dc, metafile);
  DeleteMetaFile(metafile);
  out->width = width, out->height = height;
  for (int y = 0; y < height; ++y)
    for (int x = 0; x < width; ++x) out->pixels.push_back(canvas.At(x, y));
  return ok;
}

// Writes the image as a PNG (for looking at a disagreement).
void WritePng(const Image& image, const std::string& path) {
  std::vector<uint8_t> bits;
  for (COLORREF c : image.pixels)
    bits.insert(bits.end(), {GetBValue(c), GetGValue(c), GetRValue(c), 0});
  HBITMAP bitmap = CreateBitmap(image.width, image.height, 1, 32, bits.data());
  ArborGdiWritePng(bitmap, path.c_str());
  DeleteObject(bitmap);
}

bool OnEdge(const Image& image, int x, int y) {
  for (int dy = -1; dy <= 1; ++dy) {
    for (int dx = -1; dx <= 1; ++dx) {
      int nx = x + dx, ny = y + dy;
      if (nx < 0 || ny < 0 || nx >= image.width || ny >= image.height) continue;
      if (image.At(nx, ny) != image.At(x, y)) return true;
    }
  }
  return false;
}

struct Agreement {
  int inside = 0;  // differing pixels on no edge
  int edges = 0;   // differing pixels on an edge
  int total = 0;
  double meanDifference = 0;  // per channel, over all pixels
};

Agreement Compare(const Image& a, const Image& b) {
  Agreement r;
  long long sum = 0;
  for (int y = 0; y < a.height; ++y) {
    for (int x = 0; x < a.width; ++x) {
      ++r.total;
      COLORREF p = a.At(x, y), q = b.At(x, y);
      sum += std::abs(GetRValue(p) - GetRValue(q)) + std::abs(GetGValue(p) - GetGValue(q)) +
             std::abs(GetBValue(p) - GetBValue(q));
      if (a.At(x, y) == b.At(x, y)) continue;
      if (OnEdge(a, x, y) || OnEdge(b, x, y)) {
        ++r.edges;
      } else {
        ++r.inside;
      }
    }
  }
  r.meanDifference = static_cast<double>(sum) / (3.0 * r.total);
  return r;
}

TEST_F(WmfOracleTest, PicturesOfAnOutsideWriterMatchLibwmfAwayFromEdges) {
  struct Case {
    const char* file;
    double edgeShare;  // differing edge pixels allowed, as a share of all
    int inside;        // differing pixels allowed away from every edge
    double mean;       // mean difference per channel allowed (0 to 255)
  } cases[] = {
      // DIB records at their own size: libwmf resamples every DIB with
      // smoothing onto one pixel more each way (it takes the right and
      // bottom edges in), so even these differ a little along the DIBs.
      {"dib_copy.wmf", 0.02, 0, 2},
      // Fills: identical but for the right and bottom edges that the two
      // edge rules place apart (a pixel or two along each).
      {"fills.wmf", 0.05, 0, 255},
      // Outlines: one-pixel pens, polygons and an ellipse are stepped by
      // each rasteriser its own way, so they differ along the lines; away
      // from the lines they agree.
      {"shapes.wmf", 0.06, 0, 255},
      // Stretched DIBs: libwmf smooths them, the display copies the
      // nearest pixel (as COLORONCOLOR does); they agree on average.
      {"dib_stretch.wmf", 0.4, 0, 20},
  };
  for (const Case& t : cases) {
    std::vector<uint8_t> bytes = ReadFile(std::string(ARBOR_GDI_UEMF_DIR) + "/" + t.file);
    ASSERT_GT(bytes.size(), 22u + 18u) << t.file;
    ASSERT_EQ(DecodeFixed32(bytes.data()), PLACEABLE_KEY) << t.file;
    int width = static_cast<int16_t>(DecodeFixed16(&bytes[10])) -
                static_cast<int16_t>(DecodeFixed16(&bytes[6]));
    int height = static_cast<int16_t>(DecodeFixed16(&bytes[12])) -
                 static_cast<int16_t>(DecodeFixed16(&bytes[8]));
    ASSERT_EQ(DecodeFixed16(&bytes[14]), 96) << t.file;
    Image theirs, ours;
    ASSERT_TRUE(RenderWithLibwmf(bytes, width, height, &theirs)) << t.file;
    ASSERT_TRUE(RenderWithDisplay(bytes, width, height, &ours)) << t.file;
    Agreement a = Compare(ours, theirs);
    std::string stem =
        ::testing::TempDir() + "gdi_oracle_" + std::string(t.file, strlen(t.file) - 4);
    WritePng(ours, stem + "_ours.png");
    WritePng(theirs, stem + "_libwmf.png");
    EXPECT_LE(a.inside, t.inside) << t.file;
    EXPECT_LE(a.edges, t.edgeShare * a.total) << t.file;
    EXPECT_LE(a.meanDifference, t.mean) << t.file;
    RecordProperty(std::string(t.file) + "_edges", a.edges);
    printf("%s: %d of %d pixels differ, %d of them on no edge; mean difference %.2f\n", t.file,
           a.edges + a.inside, a.total, a.inside, a.meanDifference);
  }
}

}  // namespace
