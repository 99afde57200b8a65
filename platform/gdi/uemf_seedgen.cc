// Writes Windows metafiles made with libuemf (Debian libuemf-dev) into the
// folder given: pictures of an outside writer for the player's tests, the
// agreement test with libwmf and the player's fuzz seeds. Each is a
// placeable metafile of 96 units per inch whose window covers the picture.
//
// This is its own program because libuemf and libwmf both export a
// function named wmf_free and cannot share a process.
#include <uwmf.h>

#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

namespace {

class Picture {
 public:
  Picture(const std::string& path, int width, int height) : m_path(path) {
    wmf_start(path.c_str(), 1 << 16, 1 << 16, &m_track);
    wmf_htable_create(64, 64, &m_handles);
    U_PAIRF size{width / 96.0f, height / 96.0f};
    wmf_header_append(reinterpret_cast<U_METARECORD*>(U_WMRHEADER_set(&size, 96)), m_track, 1);
    Add(U_WMRSETWINDOWORG_set(point16_set(0, 0)));
    Add(U_WMRSETWINDOWEXT_set(
        point16_set(static_cast<int16_t>(width), static_cast<int16_t>(height))));
  }
  ~Picture() {
    Add(U_WMREOF_set());
    if (wmf_finish(m_track) != 0) {
      fprintf(stderr, "cannot write %s\n", m_path.c_str());
      exit(1);
    }
    wmf_free(&m_track);
    wmf_htable_free(&m_handles);
  }
  void Add(char* record) { wmf_append(reinterpret_cast<U_METARECORD*>(record), m_track, 1); }
  uint32_t Pen(uint16_t style, uint16_t width, U_COLORREF color) {
    uint32_t handle;
    Add(wcreatepenindirect_set(&handle, m_handles, U_PEN_set(style, width, color)));
    Add(wselectobject_set(handle, m_handles));
    return handle;
  }
  uint32_t Brush(uint16_t style, U_COLORREF color, uint16_t hatch = 0) {
    uint32_t handle;
    Add(wcreatebrushindirect_set(&handle, m_handles, U_WLOGBRUSH_set(style, color, hatch)));
    Add(wselectobject_set(handle, m_handles));
    return handle;
  }
  void Delete(uint32_t handle) { Add(wdeleteobject_set(&handle, m_handles)); }

 private:
  std::string m_path;
  WMFTRACK* m_track = nullptr;
  WMFHANDLES* m_handles = nullptr;
};

U_RECT16 Box(int l, int t, int r, int b) {
  return U_RECT16_set(point16_set(static_cast<int16_t>(l), static_cast<int16_t>(t)),
                      point16_set(static_cast<int16_t>(r), static_cast<int16_t>(b)));
}

// Solid fills with the null pen: rectangles and polygons.
void Fills(const std::string& dir) {
  Picture p(dir + "/fills.wmf", 120, 90);
  p.Pen(U_PS_NULL, 1, colorref3_set(0, 0, 0));
  uint32_t blue = p.Brush(U_BS_SOLID, colorref3_set(0, 0, 255));
  p.Add(U_WMRRECTANGLE_set(Box(10, 10, 60, 40)));
  uint32_t red = p.Brush(U_BS_SOLID, colorref3_set(220, 30, 30));
  p.Delete(blue);
  U_POINT16 triangle[] = {point16_set(50, 85), point16_set(75, 45), point16_set(115, 85)};
  p.Add(U_WMRPOLYGON_set(3, triangle));
  uint32_t green = p.Brush(U_BS_SOLID, colorref3_set(0, 160, 0));
  p.Delete(red);
  U_POINT16 diamond[] = {point16_set(90, 5), point16_set(110, 25), point16_set(90, 45),
                         point16_set(70, 25)};
  p.Add(U_WMRPOLYGON_set(4, diamond));
  p.Add(U_WMRRECTANGLE_set(Box(5, 50, 40, 80)));
  p.Delete(green);
}

// Outlined shapes: a pen of one pixel around a rectangle and a polygon, a
// hollow ellipse (libwmf does not fill ellipses) and a polyline.
void Shapes(const std::string& dir) {
  Picture p(dir + "/shapes.wmf", 120, 90);
  p.Pen(U_PS_SOLID, 1, colorref3_set(0, 0, 0));
  p.Brush(U_BS_SOLID, colorref3_set(255, 255, 0));
  p.Add(U_WMRRECTANGLE_set(Box(5, 5, 55, 35)));
  p.Brush(U_BS_NULL, colorref3_set(0, 0, 0));
  p.Add(U_WMRELLIPSE_set(Box(60, 5, 115, 40)));
  p.Brush(U_BS_SOLID, colorref3_set(255, 255, 0));
  U_POINT16 star[] = {point16_set(10, 85), point16_set(30, 45), point16_set(50, 85),
                      point16_set(5, 60), point16_set(55, 60)};
  p.Add(U_WMRPOLYGON_set(5, star));
  U_POINT16 zigzag[] = {point16_set(60, 85), point16_set(75, 50), point16_set(90, 85),
                        point16_set(115, 50)};
  p.Add(U_WMRPOLYLINE_set(4, zigzag));
}

// An 8 x 6 DIB of 24 bits: blue across, green up, red in a checker.
std::vector<char> DibPixels(int w, int h) {
  std::vector<char> px;
  for (int y = 0; y < h; ++y) {
    for (int x = 0; x < w; ++x) {
      px.push_back(static_cast<char>(x * 30));
      px.push_back(static_cast<char>(y * 40));
      px.push_back(static_cast<char>((x ^ y) & 1 ? 255 : 0));
    }
  }
  return px;
}

// DIB records at their own size (scale and smoothing play no part) and
// stretched (libwmf smooths a stretched DIB, the display does not).
void Dibs(const std::string& dir, bool stretched) {
  Picture p(dir + (stretched ? "/dib_stretch.wmf" : "/dib_copy.wmf"), 120, 90);
  const int w = 8, h = 6;
  std::vector<char> px = DibPixels(w, h);
  uint32_t bytes = static_cast<uint32_t>(px.size());
  U_BITMAPINFOHEADER header = bitmapinfoheader_set(w, h, 1, 24, U_BI_RGB, bytes, 0, 0, 0, 0);
  PU_BITMAPINFO info = bitmapinfo_set(header, nullptr);
  int k = stretched ? 4 : 1, m = stretched ? 8 : 1;
  p.Add(U_WMRSTRETCHDIB_set(
      point16_set(4, 4), point16_set(static_cast<int16_t>(w * k), static_cast<int16_t>(h * k)),
      point16_set(0, 0), point16_set(w, h), U_DIB_RGB_COLORS, U_SRCCOPY, info, bytes, px.data()));
  p.Add(U_WMRDIBSTRETCHBLT_set(
      point16_set(50, 4), point16_set(static_cast<int16_t>(w * m), static_cast<int16_t>(h * m)),
      point16_set(0, 0), point16_set(w, h), U_SRCCOPY, info, bytes, px.data()));
  p.Add(U_WMRDIBBITBLT_set(point16_set(10, 70), point16_set(w, h), point16_set(0, 0), U_SRCCOPY,
                           info, bytes, px.data()));
  free(info);
}

}  // namespace

int main(int argc, char** argv) {
  const bool help = argc == 2 && (std::string(argv[1]) == "--help" || std::string(argv[1]) == "-h");
  if (argc != 2 || help) {
    fprintf(help ? stdout : stderr,
            "usage: %s folder\nWrites the metafiles the display is checked with into the folder.\n",
            argv[0]);
    return help ? 0 : 2;
  }
  std::string dir = argv[1];
  Fills(dir);
  Shapes(dir);
  Dibs(dir, false);
  Dibs(dir, true);
  return 0;
}
