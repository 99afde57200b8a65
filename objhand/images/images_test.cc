// The bitmap, metafile and picture handlers over real corpora, loaded as a
// host loads them: objects made from files, the clipboard and the filters,
// written back, measured and painted on the headless display; linked files
// and damaged objects.
#include <dirent.h>
#include <dlfcn.h>
#include <gtest/gtest.h>
#include <magick/MagickCore.h>
#include <pixman.h>
#include <sys/stat.h>

#include <algorithm>
#include <cstring>
#include <string>
#include <vector>

#include "crpmgr.h"
#include "objhand.h"
#include "objhand/testhandler/corpushost.h"
#include "objhand/testhandler/pictures.h"
#include "platform/module.h"
#include "platform/testing/bindir.h"
#include "platform/testing/scratch.h"
#include "shared/coding.h"
#include "shared/options.h"

namespace {

using Bytes = std::vector<uint8_t>;

#define CRP(name) Crp<decltype(&name)>(#name)

// Collects the percents a handler reports. User() passes the object's address through the
// callback's integer argument and Proc casts it back, so the object must outlive the call it is
// given to.
struct Progress {
  std::vector<int> reports;
  static int16_t Proc(uintptr_t user, int16_t percent) {
    reinterpret_cast<Progress*>(user)->reports.push_back(percent);
    return 1;
  }
  uintptr_t User() { return reinterpret_cast<uintptr_t>(this); }
};

// Offsets are in bytes from the start of the buffer, and the buffer must already be long enough:
// nothing here grows or checks it.
void Put16(Bytes& b, size_t at, uint16_t v) { EncodeFixed16(b.data() + at, v); }
void Put32(Bytes& b, size_t at, uint32_t v) { EncodeFixed32(b.data() + at, v); }

// A BMP file: bits per pixel, size, colours in its table (0: none), bit
// field masks for 16 and 32 bits. Pixels are a pattern of the row and
// column.
Bytes MakeBmp(int bpp, int width, int height, int colours, bool bitfields = false) {
  // Rows are padded to whole 32-bit units: 9 pixels of 24 bits are 216 bits, so (216 + 31) / 32 *
  // 4 gives 28 bytes.
  const uint32_t stride = (uint32_t(width) * bpp + 31) / 32 * 4;
  const uint32_t table = bitfields ? 12 : uint32_t(colours) * 4;
  // The file header, the 40-byte info header and then the table or masks come before the first
  // pixel row.
  const uint32_t offset = 14 + 40 + table;
  Bytes b(offset + stride * height, 0);
  b[0] = 'B';
  b[1] = 'M';
  Put32(b, 2, uint32_t(b.size()));
  Put32(b, 10, offset);
  Put32(b, 14, 40);
  Put32(b, 18, uint32_t(width));
  Put32(b, 22, uint32_t(height));
  Put16(b, 26, 1);
  Put16(b, 28, uint16_t(bpp));
  Put32(b, 30, bitfields ? 3 : 0);
  Put32(b, 34, stride * height);
  Put32(b, 38, 3780);
  Put32(b, 42, 3780);
  // A full table is written as a count of 0, the format's way of saying 2^bits, while a partial
  // one is stated. So 8 bits with 256 colours gives 0, 8 bits with 5 gives 5, and 24 bits with 4
  // gives 4.
  const uint32_t full = bpp <= 8 ? (1u << bpp) : 0;
  Put32(b, 46, bitfields || uint32_t(colours) == full ? 0 : uint32_t(colours));
  // Five bits of red, six of green and five of blue; the 32-bit masks below take one byte each.
  if (bitfields && bpp == 16) {
    Put32(b, 54, 0xF800);
    Put32(b, 58, 0x07E0);
    Put32(b, 62, 0x001F);
  } else if (bitfields) {
    Put32(b, 54, 0xFF0000);
    Put32(b, 58, 0x00FF00);
    Put32(b, 62, 0x0000FF);
  } else {
    // The casts wrap at 256. As 37 is odd, the first byte differs in each of up to 256 entries, so
    // a mixed-up index shows as a wrong colour. The fourth byte of an entry stays 0.
    for (int i = 0; i < colours; ++i) {
      b[54 + i * 4] = uint8_t(i * 37);
      b[55 + i * 4] = uint8_t(255 - i * 11);
      b[56 + i * 4] = uint8_t(i * 73 + 5);
    }
  }
  for (int y = 0; y < height; ++y) {
    // The loop runs over the stride, not the width, so the padding bytes are filled too and a
    // round trip that cleared them would be noticed.
    for (uint32_t i = 0; i < stride; ++i) {
      b[offset + y * stride + i] = uint8_t((y * 7 + i * 13) % 251);
    }
  }
  if (bpp <= 8 && colours > 0 && colours < int(full)) {
    // Indices within the table only.
    for (size_t i = offset; i < b.size(); ++i) {
      uint8_t v = 0;
      // Each pixel's field in the byte is reduced on its own. With 8 bits and 5 colours the byte
      // 13 becomes 13 % 5 = 3.
      for (int bit = 0; bit < 8; bit += bpp) v |= uint8_t((b[i] >> bit) % colours) << bit;
      b[i] = v;
    }
  }
  return b;
}

// A metafile made on a metafile context: a red filled rectangle across a
// window of 100 x 50 units.
Bytes MakeWmf() {
  HDC dc = CreateMetaFileA(nullptr);
  SetWindowOrgEx(dc, 0, 0, nullptr);
  SetWindowExtEx(dc, 100, 50, nullptr);
  HBRUSH brush = CreateSolidBrush(RGB(255, 0, 0));
  HGDIOBJ old = SelectObject(dc, brush);
  Rectangle(dc, 0, 0, 100, 50);
  // The brush is selected out before it is deleted, because a GDI object must not be deleted while
  // a context holds it.
  SelectObject(dc, old);
  DeleteObject(brush);
  HMETAFILE metafile = CloseMetaFile(dc);
  // The first call, without a buffer, gives the length that sizes the vector; the second fills it.
  // The copy stays valid after the metafile is deleted.
  Bytes bytes(GetMetaFileBitsEx(metafile, 0, nullptr));
  GetMetaFileBitsEx(metafile, uint32_t(bytes.size()), bytes.data());
  DeleteMetaFile(metafile);
  return bytes;
}

// Builds the 22-byte header that precedes a placeable metafile. Left and top stay 0, so right and
// bottom are the width and height, in units of which inch make one inch.
Bytes Placeable(int16_t right, int16_t bottom, uint16_t inch) {
  Bytes h(22, 0);
  Put32(h, 0, 0x9AC6CDD7u);
  Put16(h, 10, uint16_t(right));
  Put16(h, 12, uint16_t(bottom));
  Put16(h, 14, inch);
  uint16_t sum = 0;
  // The checksum is the exclusive or of the ten words before it. For 2880 x 2880 at 1440 the two
  // equal extents cancel, leaving 0xCDD7 ^ 0x9AC6 ^ 0x05A0 = 0x52B1.
  for (int i = 0; i < 10; ++i) sum ^= DecodeFixed16(h.data() + 2 * i);
  Put16(h, 20, sum);
  return h;
}

Bytes Cat(const Bytes& a, const Bytes& b) {
  Bytes out = a;
  out.insert(out.end(), b.begin(), b.end());
  return out;
}

void WriteBytes(const std::string& path, const Bytes& bytes) {
  // Building the string from a range keeps the zero bytes, which a C string would end at.
  arbortest::WriteText(path, std::string(bytes.begin(), bytes.end()));
}

// Loads handler libraries by name and calls them through their exports, against a corpus the base
// class sets up. Use chooses the current handler, Obj looks an export up in it, and the helpers
// below go through Obj. A handler is loaded and started at its first use and stays loaded until
// TearDown. Objects belong to the handler that loaded them, so a test must destroy them before it
// switches to another.
class ImageHost : public objtest::CorpusHostBase {
 protected:
  ImageHost() : CorpusHostBase("objimages") {}
  void SetUp() override {
    // A value inherited from the environment would limit which linked files open and change the
    // results.
    unsetenv("ARBOR_LINKED_FOLDERS");
    StartCorpus("images.crp", {"ImpPNG.so", "ImpBMP.so", "ExpBMP.so", "ExpWMF.so"}, {"ImpPCT.so"});
  }
  // Each handler is stopped while its code is still mapped, then unloaded, and only after that
  // does the corpus go. The variable is cleared again because the test of linked files sets it and
  // may end early on a failed assertion.
  void TearDown() override {
    for (auto& [name, handler] : m_handlers) {
      if (auto stop = reinterpret_cast<PFN_OBJ_STOP>(plat::FindExport(handler, "OBJ_STOP"))) stop();
      plat::FreeModule(handler);
    }
    unsetenv("ARBOR_LINKED_FOLDERS");
    EndCorpus();
  }

  // Returns the library already loaded under this name, or loads and starts it. Keeping one entry
  // per name makes start and stop come in pairs: OBJ_START runs once here and OBJ_STOP once in
  // TearDown.
  plat::ModuleHandle Handler(const std::string& name) {
    for (auto& [n, h] : m_handlers)
      if (n == name) return h;
    plat::ModuleHandle h = plat::LoadModule((arbortest::BinDir() + "/" + name + ".so").c_str());
    EXPECT_NE(h, nullptr) << plat::LastModuleError();
    auto start = reinterpret_cast<PFN_OBJ_START>(plat::FindExport(h, "OBJ_START"));
    EXPECT_EQ(start(OBJ_INTERFACE_VERSION), 0);
    m_handlers.emplace_back(name, h);
    return h;
  }
  // F must be the exact pointer type of the export, since the cast is unchecked. The lookup goes
  // to the handler that is current at the time of the call; a pointer kept across Use still leads
  // to the earlier one.
  template <typename F>
  F Obj(const char* name) {
    auto f = reinterpret_cast<F>(plat::FindExport(Handler(m_current), name));
    EXPECT_NE(f, nullptr) << name;
    return f;
  }
  // Only notes the name; the library is loaded by the next Obj call.
  void Use(const char* handler) { m_current = handler; }
  std::string Error() { return Obj<PFN_OBJ_GETERRORA>("OBJ_GETERRORA")(); }

  // A null name leaves the naming of the object to the handler. Without a progress object both the
  // callback and its argument are passed as null and 0.
  int16_t LoadFromFile(const std::string& file, const char* name, Progress* progress = nullptr) {
    return Obj<PFN_OBJ_LOADFROMFILEA>("OBJ_LOADFROMFILEA")(
        m_corpus, name, nullptr, nullptr, file.c_str(), progress ? &Progress::Proc : nullptr,
        progress ? progress->User() : 0);
  }
  // Any result but 0 counts as no such object, which lets the tests use this to show that a failed
  // creation left nothing behind.
  bool IdOf(const char* name, tagCRPID* id) {
    return CRP(CRP_GETOBJECTIDA)(m_corpus, "Arbor Objects", name, id) == 0;
  }
  tagCRPID Made(const std::string& file, const char* name) {
    // EXPECT rather than ASSERT, because ASSERT returns without a value and cannot be used in a
    // function that returns one. A failure is therefore recorded and the test goes on.
    EXPECT_EQ(LoadFromFile(file, name), 0) << Error();
    tagCRPID id{};
    EXPECT_TRUE(IdOf(name, &id)) << name;
    return id;
  }
  // An object of the given bytes, made directly through the client library.
  tagCRPID RawObject(const char* name, const Bytes& bytes) {
    tagCRPID id{};
    HCRPOBJECT object = nullptr;
    EXPECT_EQ(CRP(CRP_CREATEOBJECTA)(m_corpus, "Arbor Objects", name, CRP_OBJECT_APPEND, nullptr,
                                     &id, &object),
              0)
        << CrpError();
    // With no bytes nothing is written, which gives the object of length 0 that the damage tests
    // need.
    if (!bytes.empty()) {
      EXPECT_EQ(CRP(CRP_WRITEOBJECT)(object, bytes.data(), uint32_t(bytes.size())), 0);
    }
    CRP(CRP_CLOSEOBJECT)(object);
    return id;
  }
  // Reads in pieces of 4096 bytes until a read yields none. A failing read ends the loop early,
  // and the short result then shows up in the caller's comparison.
  Bytes ObjectBytes(const tagCRPID& id) {
    HCRPOBJECT object = nullptr;
    EXPECT_EQ(CRP(CRP_OPENOBJECT)(m_corpus, &id, CRP_OBJECT_READ, &object), 0) << CrpError();
    Bytes out;
    uint8_t buffer[4096];
    uint32_t got = 0;
    do {
      if (CRP(CRP_READOBJECT)(object, buffer, sizeof buffer, &got) != 0) break;
      out.insert(out.end(), buffer, buffer + got);
    } while (got);
    CRP(CRP_CLOSEOBJECT)(object);
    return out;
  }
  std::string Property(const tagCRPID& id, const char* name) {
    char value[512] = {};
    uint32_t length = 0;
    if (CRP(CRP_READPROPERTYA)(m_corpus, &id, CRP_OWNER_OBJECT, name, value, 0, sizeof value - 1,
                               &length) != 0) {
      return "<none>";
    }
    return std::string(value, length);
  }
  // Sets the stored size without going through a handler, so that an object's size can disagree
  // with its data or exist where the data is damaged.
  void WriteSize(const tagCRPID& id, int16_t w, int16_t h) {
    uint8_t v[4];
    EncodeFixed16(v, uint16_t(w));
    EncodeFixed16(v + 2, uint16_t(h));
    ASSERT_EQ(CRP(CRP_WRITEPROPERTYA)(m_corpus, &id, CRP_OWNER_OBJECT, "SZE", v, 0, 4), 0);
  }
  // The expected bytes of "SZE": width, then height, 16 bits each. 555 x 165 is 2B 02 A5 00.
  static std::string Size(int w, int h) {
    std::string s(4, 0);
    EncodeFixed16(reinterpret_cast<unsigned char*>(s.data()), uint16_t(w));
    EncodeFixed16(reinterpret_cast<unsigned char*>(s.data()) + 2, uint16_t(h));
    return s;
  }
  // A screen context is taken, and released again, only when the caller gave none. Success is
  // expected here; TryLoad is for loads that may fail.
  POBJECT Load(const tagCRPID& id, HDC dc = nullptr) {
    HDC screen = dc ? dc : GetDC(nullptr);
    POBJECT object = nullptr;
    const int16_t result = Obj<PFN_OBJ_LOAD>("OBJ_LOAD")(&m_client, m_corpus, &id, screen, &object);
    if (!dc) ReleaseDC(nullptr, screen);
    EXPECT_EQ(result, 0) << Error();
    return object;
  }
  // Returns the handler's code and leaves the object pointer as the handler set it, so a test can
  // check both.
  int16_t TryLoad(const tagCRPID& id, POBJECT* object) {
    HDC screen = GetDC(nullptr);
    const int16_t result = Obj<PFN_OBJ_LOAD>("OBJ_LOAD")(&m_client, m_corpus, &id, screen, object);
    ReleaseDC(nullptr, screen);
    return result;
  }
  void Destroy(POBJECT object) { Obj<PFN_OBJ_DESTROY>("OBJ_DESTROY")(object); }
  // Sizes are in twips, 1440 to the inch. At the display's 96 pixels to the inch a pixel is 15
  // twips, the factor used throughout these tests.
  std::pair<int, int> GetSize(POBJECT object) {
    int16_t w = 0, h = 0;
    EXPECT_EQ(Obj<PFN_OBJ_GETSIZE>("OBJ_GETSIZE")(object, &w, &h), 0);
    return {w, h};
  }
  // A null format asks for the object's own one.
  int16_t Store(const tagCRPID& id, const char* format, const std::string& file) {
    return Obj<PFN_OBJ_STORETOFILEA>("OBJ_STORETOFILEA")(m_corpus, &id, format, file.c_str(),
                                                         nullptr, 0);
  }
  int16_t Paint(POBJECT object, HDC dc, int x, int y, const RECT* rect, int direct) {
    return Obj<PFN_OBJ_PAINT>("OBJ_PAINT")(object, dc, int16_t(x), int16_t(y), rect,
                                           int16_t(direct));
  }
  int16_t SetSize(POBJECT object, int w, int h) {
    return Obj<PFN_OBJ_SETSIZE>("OBJ_SETSIZE")(object, int16_t(w), int16_t(h));
  }

  // One entry per loaded library, in the order of loading; TearDown stops and frees them in that
  // order.
  std::vector<std::pair<std::string, plat::ModuleHandle>> m_handlers;
  // The bitmap handler is current unless a test calls Use.
  std::string m_current = "ABBMP4";
  CLIENT m_client{};
};

// A memory context with a white bitmap selected.
class Canvas {
 public:
  Canvas(int width, int height) {
    HDC screen = GetDC(nullptr);
    dc = CreateCompatibleDC(screen);
    // Made compatible with the screen and not with the new memory context, which in GDI starts out
    // with a monochrome bitmap and would give a monochrome one.
    bitmap = CreateCompatibleBitmap(screen, width, height);
    ReleaseDC(nullptr, screen);
    before = SelectObject(dc, bitmap);
    PatBlt(dc, 0, 0, width, height, WHITENESS);
  }
  // The original bitmap goes back first, so that ours is no longer selected when it is deleted.
  ~Canvas() {
    SelectObject(dc, before);
    DeleteObject(bitmap);
    DeleteDC(dc);
  }
  COLORREF At(int x, int y) const { return GetPixel(dc, x, y); }
  HDC dc;
  HBITMAP bitmap;
  HGDIOBJ before;
};

// The DIB's own pixels as the display decodes them, through a bitmap of
// its own size (the oracle of the painted pictures).
std::vector<COLORREF> DibPixels(const Bytes& bmp, int width, int height) {
  // The pixel rows are found through the offset at byte 10 of the file header, not by computing
  // the table's size, so the result does not depend on the handler's own arithmetic. The pixels
  // come out row by row from the top: (x, y) is at y * width + x.
  HDC screen = GetDC(nullptr);
  HBITMAP bitmap =
      CreateDIBitmap(screen, bmp.data() + 14, CBM_INIT, bmp.data() + DecodeFixed32(bmp.data() + 10),
                     bmp.data() + 14, DIB_RGB_COLORS);
  ReleaseDC(nullptr, screen);
  std::vector<COLORREF> out;
  for (int y = 0; y < height; ++y)
    for (int x = 0; x < width; ++x) out.push_back(ArborGdiBitmapPixel(bitmap, x, y));
  DeleteObject(bitmap);
  return out;
}

// colours is the number of table entries written to the file, 0 for none; bitfields puts three
// masks in their place.
struct BmpCase {
  const char* name;
  int bpp;
  int colours;
  bool bitfields;
};

TEST_F(ImageHost, BmpFilesOfEveryDepthAreStoredFromByte14AndWrittenBackEqual) {
  const BmpCase cases[] = {
      {"1 bit", 1, 2, false},    {"4 bits", 4, 16, false},
      {"8 bits", 8, 256, false}, {"8 bits, 5 colours", 8, 5, false},
      {"16 bits", 16, 0, false}, {"16 bits, fields", 16, 0, true},
      {"24 bits", 24, 0, false}, {"24 bits with a table", 24, 4, false},
      {"32 bits", 32, 0, false}, {"32 bits, fields", 32, 0, true},
  };
  int n = 0;
  for (const BmpCase& c : cases) {
    SCOPED_TRACE(c.name);
    // 37 pixels do not fill whole 32-bit units at 1, 4, 8, 16 or 24 bits, so the rows of those
    // depths carry padding; at 8 bits 37 bytes become 40.
    const Bytes bmp = MakeBmp(c.bpp, 37, 11, c.colours, c.bitfields);
    const std::string file = Path("in" + std::to_string(n) + ".bmp");
    WriteBytes(file, bmp);
    const std::string name = "bmp" + std::to_string(n++);
    const tagCRPID id = Made(file, name.c_str());
    // The object is the kind word 1 followed by the file without its 14-byte file header.
    EXPECT_EQ(ObjectBytes(id), Cat({1, 0}, Bytes(bmp.begin() + 14, bmp.end())));
    // The length 7 takes in the terminating zero, which is stored with the name.
    EXPECT_EQ(Property(id, "HND"), std::string("Bitmap", 7));
    // 37 * 15 = 555 and 11 * 15 = 165 twips.
    EXPECT_EQ(Property(id, "SZE"), Size(37 * 1440 / 96, 11 * 1440 / 96));
    EXPECT_EQ(Property(id, "OFN"), file + '\0');
    for (const char* format : {"BMP", "bmp", static_cast<const char*>(nullptr)}) {
      const std::string out = Path(name + "-out.bmp");
      ASSERT_EQ(Store(id, format, out), 0) << Error();
      // Equality with the whole file means that the dropped file header is made again exactly,
      // including the offset of the rows, which depends on the table or the masks.
      EXPECT_EQ(objtest::ReadFileBytes(out), bmp);
    }
  }
}

TEST_F(ImageHost, ABitmapIsWrittenInAnotherFormatThroughTheFilters) {
  WriteBytes(Path("w.bmp"), MakeBmp(24, 9, 5, 0));
  const tagCRPID id = Made(Path("w.bmp"), "w");
  ASSERT_EQ(Store(id, "WMF", Path("w.wmf")), 0) << Error();
  const Bytes wmf = objtest::ReadFileBytes(Path("w.wmf"));
  // 40 bytes are the 22 of the placeable header and the 18 of a metafile's own header; a real
  // picture has records after them.
  ASSERT_GT(wmf.size(), 40u);
  EXPECT_EQ(DecodeFixed32(wmf.data()), 0x9AC6CDD7u);
  // No format has no export filter: refused, no file left.
  EXPECT_EQ(Store(id, "XYZ", Path("w.xyz")), 1);
  struct stat st;
  EXPECT_NE(stat(Path("w.xyz").c_str(), &st), 0);
}

TEST_F(ImageHost, APngIsConvertedThroughTheFiltersUnderTheSameName) {
  const objtest::Raster raster = objtest::Pattern(20, 10);
  ASSERT_TRUE(objtest::WritePng(Path("p.png"), raster));
  Progress progress;
  ASSERT_EQ(LoadFromFile(Path("p.png"), "png", &progress), 0) << Error();
  tagCRPID id{};
  ASSERT_TRUE(IdOf("png", &id));
  const Bytes stored = ObjectBytes(id);
  // 2 bytes of kind word and 40 of header, so the reads below stay inside the vector and at least
  // one byte of rows or table follows.
  ASSERT_GT(stored.size(), 42u);
  EXPECT_EQ(DecodeFixed16(stored.data()), 1);
  EXPECT_EQ(DecodeFixed32(stored.data() + 2), 40u);
  EXPECT_EQ(int32_t(DecodeFixed32(stored.data() + 6)), 20);
  EXPECT_EQ(Property(id, "HND"), std::string("Bitmap", 7));
  EXPECT_EQ(Property(id, "OFN"), Path("p.png") + '\0');
  // One run from 0 to 100 through the three steps (import, export, store),
  // never going back.
  ASSERT_GE(progress.reports.size(), 3u);
  EXPECT_EQ(progress.reports.front(), 0);
  EXPECT_EQ(progress.reports.back(), 100);
  for (size_t i = 1; i < progress.reports.size(); ++i) {
    EXPECT_GE(progress.reports[i], progress.reports[i - 1]) << i;
  }
  // The import filter's own 90% within the first step, and the export
  // from a third of the whole.
  EXPECT_EQ(std::count(progress.reports.begin(), progress.reports.end(), 30), 1);
  EXPECT_GE(std::count(progress.reports.begin(), progress.reports.end(), 33), 1);
  // Painted at its own size it shows the PNG's pixels.
  POBJECT object = Load(id);
  Canvas canvas(20, 10);
  ASSERT_EQ(Paint(object, canvas.dc, 0, 0, nullptr, 0), 0) << Error();
  for (int y = 0; y < 10; ++y)
    for (int x = 0; x < 20; ++x) {
      // The raster holds its rows from the top, three bytes to a pixel in the order blue, green,
      // red.
      const uint8_t* p = &raster.bgr[(size_t(y) * 20 + x) * 3];
      ASSERT_EQ(canvas.At(x, y), RGB(p[2], p[1], p[0])) << x << "," << y;
    }
  Destroy(object);
}

TEST_F(ImageHost, ANullNameIsTheFullPathAndAFailedCreationLeavesNoObject) {
  WriteBytes(Path("named.bmp"), MakeBmp(24, 4, 4, 0));
  ASSERT_EQ(LoadFromFile(Path("named.bmp"), nullptr), 0) << Error();
  tagCRPID id{};
  EXPECT_TRUE(IdOf(Path("named.bmp").c_str(), &id));
  // Neither a BMP nor a picture any filter knows.
  arbortest::WriteText(Path("junk.bmp"), "not a picture at all, only words");
  EXPECT_EQ(LoadFromFile(Path("junk.bmp"), "junk"), 1);
  // The name must be free again: a creation that fails has to take its object back out of the
  // corpus.
  EXPECT_FALSE(IdOf("junk", &id));
  EXPECT_EQ(LoadFromFile(Path("missing.bmp"), "missing"), 1);
  EXPECT_NE(Error().find(Path("missing.bmp")), std::string::npos) << Error();
}

TEST_F(ImageHost, LinkedBitmapsOpenOnlyRegularFilesInsideTheConfiguredFolders) {
  const Bytes bmp = MakeBmp(24, 3, 2, 0);
  WriteBytes(Path("linked.bmp"), bmp);
  // A linked object is the kind word 0 and a path field of 260 bytes filled up with zeros. The
  // path must be shorter than the field, as its length is not checked here.
  auto linked = [&](const char* name, const std::string& path) {
    Bytes data(2 + 260, 0);
    std::memcpy(data.data() + 2, path.data(), path.size());
    return RawObject(name, data);
  };
  POBJECT object = nullptr;
  const tagCRPID good = linked("good", Path("linked.bmp"));
  object = Load(good);
  EXPECT_EQ(GetSize(object), std::make_pair(3 * 15, 2 * 15));
  Canvas canvas(3, 2);
  EXPECT_EQ(Paint(object, canvas.dc, 0, 0, nullptr, 0), 0) << Error();
  Destroy(object);
  // The file must not be written back as a linked object.
  EXPECT_EQ(Store(good, nullptr, Path("never.bmp")), 1);
  struct stat st;
  EXPECT_NE(stat(Path("never.bmp").c_str(), &st), 0);

  const tagCRPID missing = linked("missing", Path("gone.bmp"));
  EXPECT_EQ(TryLoad(missing, &object), 1);
  EXPECT_NE(Error().find(Path("gone.bmp")), std::string::npos) << Error();
  // A FIFO is refused at once, not waited on.
  ASSERT_EQ(mkfifo(Path("fifo.bmp").c_str(), 0600), 0);
  EXPECT_EQ(TryLoad(linked("fifo", Path("fifo.bmp")), &object), 1);
  // A device is no regular file, and reading this one would never come to an end.
  EXPECT_EQ(TryLoad(linked("device", "/dev/zero"), &object), 1);
  // A path that fills its 260 bytes without a terminating zero.
  Bytes unterminated(2 + 260, 'a');
  unterminated[0] = unterminated[1] = 0;
  EXPECT_EQ(TryLoad(RawObject("unterminated", unterminated), &object), 1);

  mkdir(Path("allowed").c_str(), 0700);
  WriteBytes(Path("allowed/in.bmp"), bmp);
  setenv("ARBOR_LINKED_FOLDERS", Path("allowed").c_str(), 1);
  // The same object opened before the variable was set. The folders are therefore looked at when
  // the object is loaded, not when it is made.
  EXPECT_EQ(TryLoad(good, &object), 1);
  ASSERT_EQ(TryLoad(linked("inside", Path("allowed/in.bmp")), &object), 0) << Error();
  Destroy(object);
  // A link inside the folder that leads out of it.
  ASSERT_EQ(symlink(Path("linked.bmp").c_str(), Path("allowed/out.bmp").c_str()), 0);
  // The link's own path lies inside the folder, so comparing path texts would let it through; what
  // counts is where it leads.
  EXPECT_EQ(TryLoad(linked("escape", Path("allowed/out.bmp")), &object), 1);
}

TEST_F(ImageHost, SizesPalettesAndThePaintedPixels) {
  const Bytes bmp24 = MakeBmp(24, 8, 6, 0);
  const Bytes bmp8 = MakeBmp(8, 8, 6, 256);
  WriteBytes(Path("24.bmp"), bmp24);
  WriteBytes(Path("8.bmp"), bmp8);
  for (const Bytes* bmp : {&bmp24, &bmp8}) {
    const bool palette = bmp == &bmp8;
    SCOPED_TRACE(palette ? "8 bits" : "24 bits");
    POBJECT object = Load(Made(palette ? Path("8.bmp") : Path("24.bmp"), palette ? "8" : "24"));
    EXPECT_EQ(GetSize(object), std::make_pair(8 * 15, 6 * 15));
    // For a bitmap the set size only affects the painting: GetSize goes on answering the natural
    // 120 x 90. The metafile handler differs and returns what was set.
    EXPECT_EQ(SetSize(object, 300, 200), 0);
    EXPECT_EQ(GetSize(object), std::make_pair(8 * 15, 6 * 15));
    // Back to the natural size, so that the paint below is not stretched and can be compared pixel
    // by pixel.
    EXPECT_EQ(SetSize(object, 8 * 15, 6 * 15), 0);
    Canvas canvas(8, 6);
    ASSERT_EQ(Paint(object, canvas.dc, 0, 0, nullptr, 0), 0) << Error();
    const std::vector<COLORREF> pixels = DibPixels(*bmp, 8, 6);
    for (int y = 0; y < 6; ++y)
      for (int x = 0; x < 8; ++x) ASSERT_EQ(canvas.At(x, y), pixels[y * 8 + x]) << x << "," << y;
    HPALETTE got = nullptr;
    EXPECT_EQ(Obj<PFN_OBJ_GETPALETTE>("OBJ_GETPALETTE")(object, &got), 0);
    // Only the 8-bit picture has a colour table and with it a palette.
    EXPECT_EQ(got != nullptr, palette);
    Destroy(object);
  }
}

TEST_F(ImageHost, AStretchEqualsPixmanNearestWhereTheSamplingRulesAgree) {
  // Neither 31 / 13 nor 17 / 7 is whole, so source pixels are repeated unevenly and an error in
  // the scaling shows.
  const int sw = 13, sh = 7, dw = 31, dh = 17;
  const Bytes bmp = MakeBmp(24, sw, sh, 0);
  WriteBytes(Path("s.bmp"), bmp);
  POBJECT object = Load(Made(Path("s.bmp"), "s"));
  ASSERT_EQ(SetSize(object, dw * 15, dh * 15), 0);
  Canvas canvas(dw, dh);
  ArborGdiLogEnable(1);
  // Cleared after the load, so that only the calls of the two paints are counted.
  ArborGdiLogClear();
  ASSERT_EQ(Paint(object, canvas.dc, 0, 0, nullptr, 0), 0) << Error();
  ASSERT_EQ(Paint(object, canvas.dc, 0, 0, nullptr, 0), 0) << Error();
  // One stretch, then block transfers of the stretched copy.
  EXPECT_EQ(ArborGdiLogCount("StretchBlt"), 1);
  EXPECT_EQ(ArborGdiLogCount("BitBlt"), 2);
  ArborGdiLogEnable(0);

  const std::vector<COLORREF> source = DibPixels(bmp, sw, sh);
  std::vector<uint32_t> src(sw * sh), dst(dw * dh);
  for (int i = 0; i < sw * sh; ++i) {
    // A COLORREF has red in its lowest byte and pixman's format has blue there, so the channels
    // are moved; the alpha is set to opaque.
    const COLORREF c = source[i];
    src[i] =
        0xFF000000u | uint32_t(GetRValue(c)) << 16 | uint32_t(GetGValue(c)) << 8 | GetBValue(c);
  }
  pixman_image_t* in = pixman_image_create_bits(PIXMAN_a8r8g8b8, sw, sh, src.data(), sw * 4);
  pixman_image_t* out = pixman_image_create_bits(PIXMAN_a8r8g8b8, dw, dh, dst.data(), dw * 4);
  pixman_transform_t transform;
  // Pixman's transform leads from destination to source, hence 13 / 31 and not its inverse.
  pixman_transform_init_scale(&transform, pixman_double_to_fixed(double(sw) / dw),
                              pixman_double_to_fixed(double(sh) / dh));
  pixman_image_set_transform(in, &transform);
  pixman_image_set_filter(in, PIXMAN_FILTER_NEAREST, nullptr, 0);
  pixman_image_composite32(PIXMAN_OP_SRC, in, nullptr, out, 0, 0, 0, 0, 0, 0, dw, dh);
  pixman_image_unref(in);
  pixman_image_unref(out);
  int compared = 0;
  for (int y = 0; y < dh; ++y) {
    for (int x = 0; x < dw; ++x) {
      // Pixel corners (x * sw / dw) and pixel centres ((x + 0.5) * sw / dw)
      // pick the same source pixel here.
      if (x * sw / dw != (2 * x + 1) * sw / (2 * dw) ||
          y * sh / dh != (2 * y + 1) * sh / (2 * dh)) {
        continue;
      }
      const uint32_t p = dst[y * dw + x];
      ASSERT_EQ(canvas.At(x, y), RGB((p >> 16) & 255, (p >> 8) & 255, p & 255)) << x << "," << y;
      ++compared;
    }
  }
  // Guards the comparison itself: if the condition above skipped nearly everything, the loop would
  // pass without having shown anything.
  EXPECT_GT(compared, dw * dh / 3);
  // Back at the natural size the cache is made again from the stored bits
  // and shows them unstretched.
  ASSERT_EQ(SetSize(object, sw * 15, sh * 15), 0);
  Canvas natural(sw, sh);
  ASSERT_EQ(Paint(object, natural.dc, 0, 0, nullptr, 0), 0) << Error();
  for (int y = 0; y < sh; ++y)
    for (int x = 0; x < sw; ++x) ASSERT_EQ(natural.At(x, y), source[y * sw + x]) << x << "," << y;
  // Painted directly into a rectangle, from the stored data.
  Canvas direct(dw, dh);
  const RECT rect{0, 0, dw, dh};
  ASSERT_EQ(Paint(object, direct.dc, 0, 0, &rect, 1), 0) << Error();
  // The far corner is compared because a wrong extent or scale shows there first.
  EXPECT_EQ(direct.At(dw - 1, dh - 1), canvas.At(dw - 1, dh - 1));
  Destroy(object);
}

TEST_F(ImageHost, DamagedBitmapObjectsFailWithATextAndNeverReadOutside) {
  const Bytes bmp = MakeBmp(8, 5, 5, 256);
  const Bytes dib(bmp.begin() + 14, bmp.end());
  struct Case {
    const char* name;
    Bytes data;
    bool loads;  // the header alone is whole
  };
  // The kind word shifts the DIB by two bytes, so a header field at offset n is at 2 + n in these
  // objects.
  Bytes hugeColours = Cat({1, 0}, dib);
  Put32(hugeColours, 2 + 32, 0x7FFFFFFF);  // more colours than 8 bits hold: capped
  Bytes wide = Cat({1, 0}, dib);
  // A row of 2^31 - 1 pixels takes 2^31 bytes, and five rows do not fit 32 bits, so DibImageSize
  // answers 0 for this header.
  Put32(wide, 2 + 4, 0x7FFFFFFF);
  // States a 12-byte core header but holds only its first four bytes.
  Bytes coreTiny = {1, 0, 12, 0, 0, 0};
  Bytes rle = Cat({1, 0}, dib);
  Put32(rle, 2 + 16, 1);  // BI_RLE8, and no size: where the runs end is unknown
  Put32(rle, 2 + 20, 0);
  // A header size of 0 is neither of the two known forms, although 40 bytes are there.
  Bytes zeroHeader = Cat({1, 0}, Bytes(40, 0));
  const Case cases[] = {
      {"empty", {}, false},
      {"kind only", {1, 0}, false},
      {"header cut", Cat({1, 0}, Bytes(dib.begin(), dib.begin() + 20)), false},
      {"rows cut", Cat({1, 0}, Bytes(dib.begin(), dib.end() - 3)), true},
      {"colour count capped", hugeColours, true},
      {"too wide", wide, true},
      {"core header cut", coreTiny, false},
      {"header of zeros", zeroHeader, false},
      {"run-length without its size", rle, true},
  };
  int n = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const tagCRPID id = RawObject(("damaged" + std::to_string(n++)).c_str(), c.data);
    POBJECT object = nullptr;
    const int16_t loaded = TryLoad(id, &object);
    // Loading needs no more than a readable header. Damage beyond it, in the rows or the sizes, is
    // met only when the pixels are used.
    if (!c.loads) {
      EXPECT_NE(loaded, 0);
      EXPECT_EQ(object, nullptr);
      continue;
    }
    ASSERT_EQ(loaded, 0) << Error();
    Canvas canvas(5, 5);
    const int16_t painted = Paint(object, canvas.dc, 0, 0, nullptr, 0);
    // The count is capped at 256, which is the table the file really has, so the rows are still
    // found in their place and the picture paints.
    if (std::strcmp(c.name, "colour count capped") == 0) {
      EXPECT_EQ(painted, 0) << Error();
    } else {
      EXPECT_EQ(painted, 1);
      // The clipboard copy has to refuse the same data as the paint, or a damaged DIB would be
      // handed on to other programs.
      EXPECT_EQ(Obj<PFN_OBJ_COPYTOCLIPBOARD>("OBJ_COPYTOCLIPBOARD")(object), 1);
    }
    Destroy(object);
  }
}

using CreateFromClipboard = int16_t (*)(CLIENT*, OBJ_HCORPUS, tagCRPID*, uint32_t, HDC, POBJECT*);
using IsClipboardFormatSupported = int16_t (*)(uint16_t, uint16_t);

TEST_F(ImageHost, BitmapsFromAndToTheClipboard) {
  const Bytes bmp = MakeBmp(8, 6, 4, 256);
  const Bytes dib(bmp.begin() + 14, bmp.end());
  auto create = Obj<CreateFromClipboard>("OBJ_CREATEFROMCLIPBOARD");
  auto supported = Obj<IsClipboardFormatSupported>("OBJ_ISCLIPBOARDFORMATSUPPORTED");
  HDC screen = GetDC(nullptr);
  tagCRPID id{};
  POBJECT object = nullptr;
  ASSERT_TRUE(OpenClipboard(nullptr));
  EmptyClipboard();
  // Format 8 is CF_DIB. Nothing is on the clipboard yet, so it is not supported and a creation
  // fails.
  EXPECT_EQ(supported(8, 1), 0);
  EXPECT_EQ(create(&m_client, m_corpus, &id, 1, screen, &object), 1);
  // The clipboard takes a movable block and owns it once SetClipboardData succeeds, so it is
  // unlocked first and not freed here.
  HGLOBAL block = GlobalAlloc(GMEM_MOVEABLE, dib.size());
  std::memcpy(GlobalLock(block), dib.data(), dib.size());
  GlobalUnlock(block);
  ASSERT_TRUE(SetClipboardData(CF_DIB, block));
  EXPECT_EQ(supported(8, 1), 1);
  // Without the flag 1 the same format is refused, as is format 5, which is not offered.
  EXPECT_EQ(supported(8, 0), 0);
  EXPECT_EQ(supported(5, 1), 0);
  EXPECT_EQ(create(&m_client, m_corpus, &id, 0x10000, screen, &object), 1);
  EXPECT_EQ(object, nullptr);
  EXPECT_NE(Error().find("embedded"), std::string::npos) << Error();
  // The clipboard gives no name, so the handler numbers its objects. Creating twice from the same
  // data has to take the next free number and not replace the first object.
  for (const char* name : {"Bitmap 1", "Bitmap 2"}) {
    ASSERT_EQ(create(&m_client, m_corpus, &id, 1, screen, &object), 0) << Error();
    tagCRPID named{};
    ASSERT_TRUE(IdOf(name, &named)) << name;
    // The id handed back must be that of the newly named object.
    EXPECT_EQ(std::memcmp(&named, &id, sizeof id), 0);
    EXPECT_EQ(ObjectBytes(id), Cat({1, 0}, dib));
    EXPECT_EQ(Property(id, "HND"), std::string("Bitmap", 7));
    EXPECT_EQ(Property(id, "SZE"), Size(6 * 15, 4 * 15));
    // An object from the clipboard has no file it came from.
    EXPECT_EQ(Property(id, "OFN"), "<none>");
    EXPECT_EQ(GetSize(object), std::make_pair(6 * 15, 4 * 15));
    Destroy(object);
  }
  // The object's DIB back on the clipboard, whole.
  EmptyClipboard();
  object = Load(id);
  ASSERT_EQ(Obj<PFN_OBJ_COPYTOCLIPBOARD>("OBJ_COPYTOCLIPBOARD")(object), 0) << Error();
  auto copied = static_cast<HGLOBAL>(GetClipboardData(CF_DIB));
  ASSERT_NE(copied, nullptr);
  const auto* bytes = static_cast<const uint8_t*>(GlobalLock(copied));
  EXPECT_EQ(Bytes(bytes, bytes + GlobalSize(copied)), dib);
  GlobalUnlock(copied);
  Destroy(object);
  // A clipboard DIB whose rows are cut makes nothing.
  EmptyClipboard();
  HGLOBAL cut = GlobalAlloc(GMEM_MOVEABLE, dib.size() - 5);
  std::memcpy(GlobalLock(cut), dib.data(), dib.size() - 5);
  GlobalUnlock(cut);
  ASSERT_TRUE(SetClipboardData(CF_DIB, cut));
  EXPECT_EQ(create(&m_client, m_corpus, &id, 1, screen, &object), 1);
  // Also shows that the failed creation did not leave a numbered object behind.
  EXPECT_FALSE(IdOf("Bitmap 3", &id));
  // A device bitmap offered alone becomes a 24-bit DIB of its pixels.
  EmptyClipboard();
  HBITMAP device = CreateCompatibleBitmap(screen, 4, 3);
  {
    HDC memory = CreateCompatibleDC(screen);
    HGDIOBJ old = SelectObject(memory, device);
    PatBlt(memory, 0, 0, 4, 3, WHITENESS);
    // The bitmap must be out of the memory context before it goes to the clipboard.
    SelectObject(memory, old);
    DeleteDC(memory);
  }
  ASSERT_TRUE(SetClipboardData(CF_BITMAP, device));
  // Format 0 names no particular format here; a device bitmap alone is enough for the answer 1.
  EXPECT_EQ(supported(0, 1), 1);
  ASSERT_EQ(create(&m_client, m_corpus, &id, 1, screen, &object), 0) << Error();
  const Bytes fromDevice = ObjectBytes(id);
  // 4 pixels of 3 bytes fill 12 bytes exactly, so the rows have no padding: 2 + 40 + 36 = 78
  // bytes.
  ASSERT_EQ(fromDevice.size(), 2u + 40 + 12 * 3);  // rows of 4 pixels of 3 bytes
  EXPECT_EQ(DecodeFixed32(fromDevice.data() + 2 + 4), 4u);
  EXPECT_EQ(DecodeFixed16(fromDevice.data() + 2 + 14), 24);
  EXPECT_EQ(fromDevice[2 + 40], 0xFF);
  EXPECT_EQ(GetSize(object), std::make_pair(4 * 15, 3 * 15));
  Destroy(object);
  CloseClipboard();
  ReleaseDC(nullptr, screen);
}

TEST_F(ImageHost, RegistrationOfTheThreeHandlers) {
  char value[256];
  uint32_t size = sizeof value;
  for (const char* handler : {"ABBMP4", "ABWMF4", "ABPICT4"}) {
    Use(handler);
    ASSERT_EQ(Obj<PFN_OBJ_REGISTERSERVER>("DLLREGISTERSERVER")(), 0) << handler;
  }
  const std::string root = "Software\\Arbor\\4s\\Object Handlers\\";
  // The size goes in by pointer, so it is set to the buffer's capacity again before every read.
  size = sizeof value;
  ASSERT_TRUE(ReadOption(3, (root + "Bitmap\\Import\\BMP").c_str(), "Extensions", value, &size));
  EXPECT_STREQ(value, "BMP DIB");
  size = sizeof value;
  ASSERT_TRUE(ReadOption(3, (root + "Metafile\\Export\\WMF").c_str(), "Extensions", value, &size));
  EXPECT_STREQ(value, "WMF");
  size = sizeof value;
  ASSERT_TRUE(ReadOption(3, (root + "Picture\\Import").c_str(), "Filters", value, &size));
  EXPECT_STREQ(value, "Software\\Arbor\\Graphics Filters");
  CRegistryIterator it;
  it.Construct(3, (root + "Picture\\Import").c_str());
  int subkeys = 0;
  char name[256];
  // Counts what is under the key instead of asking for one known name, so a subkey too many is
  // noticed too.
  while (it.GetName(name, sizeof name, nullptr, nullptr)) {
    ++subkeys;
    ++it;
  }
  EXPECT_EQ(subkeys, 1);
}

// ---- Metafiles ----

TEST_F(ImageHost, MetafilesWithAndWithoutPlaceableHeadersRoundTrip) {
  Use("ABWMF4");
  const Bytes wmf = MakeWmf();
  WriteBytes(Path("plain.wmf"), wmf);
  const tagCRPID plain = Made(Path("plain.wmf"), "plain");
  // A bare metafile does not say how large it is; the handler gives it 2880 x 2880 twips, two
  // inches each way, and puts a header with that size in front.
  const Bytes header = Placeable(2880, 2880, 1440);
  EXPECT_EQ(ObjectBytes(plain), Cat(header, wmf));
  EXPECT_EQ(Property(plain, "HND"), std::string("Metafile", 9));
  EXPECT_EQ(Property(plain, "SZE"), Size(2880, 2880));
  // The format is matched without regard to case, and an empty or null one means the handler's
  // own. Each of them writes the stored bytes, so the file now has the header its source lacked.
  for (const char* format : {"WMF", "wmf", "Wmf", "", static_cast<const char*>(nullptr)}) {
    ASSERT_EQ(Store(plain, format, Path("plain-out.wmf")), 0) << Error();
    EXPECT_EQ(objtest::ReadFileBytes(Path("plain-out.wmf")), Cat(header, wmf));
  }
  // 200 units at 100 to the inch are two inches, 2880 twips, and 100 units are 1440. The header
  // itself is kept with its own units.
  const Bytes placeable = Cat(Placeable(200, 100, 100), wmf);
  WriteBytes(Path("placeable.wmf"), placeable);
  const tagCRPID id = Made(Path("placeable.wmf"), "placeable");
  EXPECT_EQ(ObjectBytes(id), placeable);
  EXPECT_EQ(Property(id, "SZE"), Size(2880, 1440));
  ASSERT_EQ(Store(id, nullptr, Path("placeable-out.wmf")), 0) << Error();
  EXPECT_EQ(objtest::ReadFileBytes(Path("placeable-out.wmf")), placeable);
  // Stored as a BMP through the filters.
  POBJECT object = Load(id);
  EXPECT_EQ(GetSize(object), std::make_pair(2880, 1440));
  EXPECT_EQ(SetSize(object, 300, 150), 0);
  EXPECT_EQ(GetSize(object), std::make_pair(300, 150));
  Destroy(object);
}

TEST_F(ImageHost, MetafileUnitsOfZeroAndDamagedMetafiles) {
  Use("ABWMF4");
  const Bytes wmf = MakeWmf();
  // With 0 units to the inch no size can be worked out. Creating an object from such a file fails,
  // while an object that already holds such data still loads.
  WriteBytes(Path("zero.wmf"), Cat(Placeable(100, 100, 0), wmf));
  EXPECT_EQ(LoadFromFile(Path("zero.wmf"), "zero"), 1);
  tagCRPID id{};
  EXPECT_FALSE(IdOf("zero", &id));
  // Met at load: 360 x 360.
  POBJECT object = Load(RawObject("raw zero", Cat(Placeable(100, 100, 0), wmf)));
  EXPECT_EQ(GetSize(object), std::make_pair(360, 360));
  Destroy(object);
  Bytes badType = wmf;
  // The first word of a metafile is its type, 1 or 2; 7 is neither.
  Put16(badType, 0, 7);
  WriteBytes(Path("badtype.wmf"), badType);
  EXPECT_EQ(LoadFromFile(Path("badtype.wmf"), "badtype"), 1);
  Bytes tooLong = wmf;
  // The length at offset 6 counts 16-bit words, so this one lies far beyond the data.
  Put32(tooLong, 6, 0x7FFFFFFF);
  struct Case {
    const char* name;
    Bytes data;
    bool loads;
  };
  // Only the placeable header decides whether an object loads: too few bytes for it, or a wrong
  // key, fail at once. The metafile behind it is not checked until the paint, which must then
  // fail. The 30 bytes of the cut one still hold its own header, whose length is no longer true.
  const Case cases[] = {
      {"empty", {}, false},
      {"header cut", Bytes(10, 0), false},
      {"no key", Cat(Bytes(22, 0), wmf), false},
      {"no metafile", Placeable(100, 100, 1440), true},
      {"metafile cut", Cat(Placeable(100, 100, 1440), Bytes(wmf.begin(), wmf.begin() + 30)), true},
      {"size past the data", Cat(Placeable(100, 100, 1440), tooLong), true},
      {"bad type", Cat(Placeable(100, 100, 1440), badType), true},
  };
  int n = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const tagCRPID raw = RawObject(("wmf damaged" + std::to_string(n++)).c_str(), c.data);
    POBJECT loaded = nullptr;
    if (!c.loads) {
      EXPECT_NE(TryLoad(raw, &loaded), 0);
      continue;
    }
    ASSERT_EQ(TryLoad(raw, &loaded), 0) << Error();
    Canvas canvas(10, 10);
    const RECT rect{0, 0, 10, 10};
    EXPECT_NE(Paint(loaded, canvas.dc, 0, 0, &rect, 0), 0);
    Destroy(loaded);
  }
}

TEST_F(ImageHost, AMetafileWithAStoredSizeIsReadAtItsFirstPaintAndKept) {
  Use("ABWMF4");
  WriteBytes(Path("m.wmf"), Cat(Placeable(100, 50, 96), MakeWmf()));
  const tagCRPID id = Made(Path("m.wmf"), "m");
  // 100 units at 96 to the inch are 100 * 1440 / 96 = 1500 twips, and 50 are 750.
  EXPECT_EQ(Property(id, "SZE"), Size(1500, 750));
  POBJECT object = Load(id);
  EXPECT_EQ(GetSize(object), std::make_pair(1500, 750));
  Canvas canvas(100, 50);
  const RECT rect{0, 0, 100, 50};
  ArborGdiLogEnable(1);
  ArborGdiLogClear();
  ASSERT_EQ(Paint(object, canvas.dc, 0, 0, &rect, 1), 0) << Error();
  ASSERT_EQ(Paint(object, canvas.dc, 0, 0, &rect, 1), 0) << Error();
  // The metafile is played again at every paint, unlike a bitmap, whose stretched copy is
  // transferred.
  EXPECT_EQ(ArborGdiLogCount("PlayMetaFile"), 2);
  ArborGdiLogEnable(0);
  EXPECT_EQ(canvas.At(50, 25), RGB(255, 0, 0));
  // One pixel in from the corner, because Rectangle draws its outline along the edge with the pen,
  // not the brush.
  EXPECT_EQ(canvas.At(1, 1), RGB(255, 0, 0));
  Destroy(object);
  // With "SZE" the damaged data is not read at load; the paint tells it.
  const tagCRPID damaged = RawObject("sized", Placeable(10, 10, 1440));
  // The header alone would give 10 x 10 twips, so the 700 x 300 read back can only come from the
  // property.
  WriteSize(damaged, 700, 300);
  object = Load(damaged);
  EXPECT_EQ(GetSize(object), std::make_pair(700, 300));
  EXPECT_NE(Paint(object, canvas.dc, 0, 0, &rect, 0), 0);
  Destroy(object);
}

TEST_F(ImageHost, MetafilePicturesFromTheClipboardKeepTheClipboardsMetafile) {
  Use("ABWMF4");
  const Bytes wmf = MakeWmf();
  auto create = Obj<CreateFromClipboard>("OBJ_CREATEFROMCLIPBOARD");
  auto supported = Obj<IsClipboardFormatSupported>("OBJ_ISCLIPBOARDFORMATSUPPORTED");
  HDC screen = GetDC(nullptr);
  ASSERT_TRUE(OpenClipboard(nullptr));
  struct Case {
    int32_t mm, x, y;
    int width, height;
  };
  // Negative extents give only a ratio, here 1 to 2, and a zero extent gives the default of 2880 x
  // 2880. The fixed modes are converted: 2540 hundredths of a millimetre are an inch, 1440 twips;
  // 96 pixels at 96 to the inch and 100 hundredths of an inch are the same.
  const Case cases[] = {
      {MM_ISOTROPIC, -100, -200, 1440, 2880}, {MM_ANISOTROPIC, 0, 500, 2880, 2880},
      {MM_HIMETRIC, 2540, 1270, 1440, 720},   {MM_TWIPS, 300, 200, 300, 200},
      {MM_TEXT, 96, 48, 1440, 720},           {MM_LOENGLISH, 100, 50, 1440, 720},
  };
  int n = 1;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.mm);
    EmptyClipboard();
    // Made afresh in each round, since the clipboard owns the metafile it is given and
    // EmptyClipboard gets rid of the last one.
    HMETAFILE metafile = SetMetaFileBitsEx(uint32_t(wmf.size()), wmf.data());
    HGLOBAL pict = GlobalAlloc(GMEM_MOVEABLE, METAFILEPICT_SIZE);
    ArborPutMetafilePict(GlobalLock(pict), c.mm, c.x, c.y, metafile);
    GlobalUnlock(pict);
    ASSERT_TRUE(SetClipboardData(CF_METAFILEPICT, pict));
    EXPECT_EQ(supported(3, 1), 1);
    tagCRPID id{};
    POBJECT object = nullptr;
    ASSERT_EQ(create(&m_client, m_corpus, &id, 1, screen, &object), 0) << Error();
    tagCRPID named{};
    EXPECT_TRUE(IdOf(("Metafile " + std::to_string(n++)).c_str(), &named));
    EXPECT_EQ(GetSize(object), std::make_pair(c.width, c.height));
    // Whatever the mapping mode was, the stored header gives the size in twips at 1440 to the
    // inch.
    EXPECT_EQ(ObjectBytes(id), Cat(Placeable(int16_t(c.width), int16_t(c.height), 1440), wmf));
    EXPECT_EQ(Property(id, "SZE"), Size(c.width, c.height));
    // The clipboard's metafile is there still, unchanged.
    Bytes after(GetMetaFileBitsEx(metafile, 0, nullptr));
    GetMetaFileBitsEx(metafile, uint32_t(after.size()), after.data());
    EXPECT_EQ(after, wmf);
    Destroy(object);
  }
  tagCRPID id{};
  POBJECT object = nullptr;
  // A good metafile picture is still on the clipboard here, so it is the missing flag that makes
  // this fail.
  EXPECT_EQ(create(&m_client, m_corpus, &id, 0, screen, &object), 1);
  EmptyClipboard();
  HMETAFILE metafile = SetMetaFileBitsEx(uint32_t(wmf.size()), wmf.data());
  HGLOBAL pict = GlobalAlloc(GMEM_MOVEABLE, METAFILEPICT_SIZE);
  // The mapping modes of GDI run from 1 to 8, so 9 gives extents no meaning.
  ArborPutMetafilePict(GlobalLock(pict), 9, 10, 10, metafile);
  GlobalUnlock(pict);
  ASSERT_TRUE(SetClipboardData(CF_METAFILEPICT, pict));
  EXPECT_EQ(create(&m_client, m_corpus, &id, 1, screen, &object), 1);
  // The six cases above made Metafile 1 to 6, so 7 is the name a wrongly kept object would have.
  EXPECT_FALSE(IdOf("Metafile 7", &id));
  EmptyClipboard();
  EXPECT_EQ(supported(3, 1), 0);
  EXPECT_EQ(create(&m_client, m_corpus, &id, 1, screen, &object), 1);
  CloseClipboard();
  ReleaseDC(nullptr, screen);
}

TEST_F(ImageHost, APngBecomesAMetafileThroughTheFiltersInAPrivateTemporaryFile) {
  Use("ABWMF4");
  ASSERT_TRUE(objtest::WritePng(Path("w.png"), objtest::Pattern(8, 4)));
  ASSERT_EQ(LoadFromFile(Path("w.png"), "w"), 0) << Error();
  tagCRPID id{};
  ASSERT_TRUE(IdOf("w", &id));
  const Bytes stored = ObjectBytes(id);
  // As with the exported file earlier, more than the two headers together.
  ASSERT_GT(stored.size(), 40u);
  EXPECT_EQ(DecodeFixed32(stored.data()), 0x9AC6CDD7u);
  EXPECT_EQ(Property(id, "HND"), std::string("Metafile", 9));
  // Nothing is left behind in the temporary folder or beside the handler.
  int left = 0;
  if (DIR* dir = opendir(m_scratch.Dir().c_str())) {
    while (const dirent* entry = readdir(dir)) {
      const std::string name = entry->d_name;
      // rfind from position 0 tests for a prefix only, so names that contain these letters further
      // on are not counted.
      if (name.rfind("arbor-", 0) == 0 || name.rfind("~~", 0) == 0) ++left;
    }
    closedir(dir);
  }
  EXPECT_EQ(left, 0);
}

// ---- Pictures ----

TEST_F(ImageHost, PicturesKeepTheFilesBytesAndAreShownThroughTheirFilter) {
  Use("ABPICT4");
  const objtest::Raster raster = objtest::Pattern(6, 3);
  ASSERT_TRUE(objtest::WritePng(Path("pic.png"), raster));
  const tagCRPID id = Made(Path("pic.png"), "pic");
  // A picture has no kind word and no added header: the object is the file, byte for byte.
  EXPECT_EQ(ObjectBytes(id), objtest::ReadFileBytes(Path("pic.png")));
  EXPECT_EQ(Property(id, "HND"), std::string("Picture", 8));
  ASSERT_EQ(Store(id, nullptr, Path("pic-out.png")), 0) << Error();
  EXPECT_EQ(objtest::ReadFileBytes(Path("pic-out.png")), objtest::ReadFileBytes(Path("pic.png")));
  ASSERT_EQ(Store(id, "BMP", Path("pic-out.bmp")), 0) << Error();
  objtest::Raster back;
  ASSERT_TRUE(objtest::ReadBmp(Path("pic-out.bmp"), &back));
  // BMP keeps the colours exactly, so going through both filters must give back the pattern
  // unchanged.
  EXPECT_EQ(back, raster);
  // Without a filter for its format the picture is 360 x 360.
  POBJECT object = Load(RawObject("unknown", Bytes(64, 0x5A)));
  EXPECT_EQ(GetSize(object), std::make_pair(360, 360));
  Destroy(object);
}

// A Macintosh picture of the pattern, written by MagickCore's PICT coder
// (the outside peer of our filter).
Bytes MakePict(int width, int height) {
  // MagickFalse keeps the library from installing its own signal handlers in the test program.
  MagickCoreGenesis(nullptr, MagickFalse);
  std::vector<uint8_t> rgb(size_t(width) * height * 3);
  // Each channel is rounded down to 0, 64, 128 or 192. The first three values, 0, 29 and 58, all
  // become 0, which makes the first pixel black; the tests rely on that.
  for (size_t i = 0; i < rgb.size(); ++i) rgb[i] = uint8_t(i * 29 % 256 / 64 * 64);
  ExceptionInfo* exception = AcquireExceptionInfo();
  Image* image = ConstituteImage(width, height, "RGB", CharPixel, rgb.data(), exception);
  ImageInfo* info = AcquireImageInfo();
  std::strcpy(info->magick, "PICT");
  std::strcpy(image->filename, "pict:out");
  std::strcpy(image->magick, "PICT");
  size_t length = 0;
  void* blob = image ? ImageToBlob(info, image, &length, exception) : nullptr;
  Bytes out;
  // Copied out because the blob belongs to the library and is given back on the next line. If no
  // blob was made the result stays empty.
  if (blob) out.assign(static_cast<uint8_t*>(blob), static_cast<uint8_t*>(blob) + length);
  if (blob) RelinquishMagickMemory(blob);
  if (image) DestroyImage(image);
  DestroyImageInfo(info);
  DestroyExceptionInfo(exception);
  return out;
}

TEST_F(ImageHost, MacintoshPicturesAreSizedAndShownThroughThePictFilter) {
  Use("ABPICT4");
  const Bytes pict = MakePict(144, 72);
  // A PICT file starts with 512 bytes that are not part of the picture, so anything useful must be
  // longer.
  ASSERT_GT(pict.size(), 512u);
  WriteBytes(Path("mac.pct"), pict);
  const tagCRPID id = Made(Path("mac.pct"), "mac");
  EXPECT_EQ(ObjectBytes(id), pict);
  // 144 x 72 pixels at 72 to the inch.
  POBJECT object = Load(id);
  EXPECT_EQ(GetSize(object), std::make_pair(2880, 1440));
  // 2880 x 1440 twips at 15 to the pixel.
  Canvas canvas(192, 96);
  EXPECT_EQ(Paint(object, canvas.dc, 0, 0, nullptr, 0), 0) << Error();
  // Its pixels, not a blank area: the first of the pattern is black, and
  // the picture has more than one colour.
  EXPECT_EQ(canvas.At(0, 0), RGB(0, 0, 0));
  int colours = 0;
  // Each comparison adds 1 or 0, so the sum is the number of pixels that differ from the first.
  for (int x = 0; x < 8; ++x) colours += canvas.At(x, 0) != canvas.At(0, 0);
  EXPECT_GT(colours, 0);
  Destroy(object);
  // With a stored size nothing is imported at load: a picture no filter
  // reads loads, and its paint tells the failure.
  const tagCRPID cut = RawObject("cut", Bytes(600, 0x11));
  WriteSize(cut, 500, 400);
  object = Load(cut);
  EXPECT_EQ(GetSize(object), std::make_pair(500, 400));
  const RECT rect{0, 0, 10, 10};
  EXPECT_NE(Paint(object, canvas.dc, 0, 0, &rect, 0), 0);
  Destroy(object);
  ASSERT_EQ(Store(id, "BMP", Path("mac.bmp")), 0) << Error();
  objtest::Raster back;
  ASSERT_TRUE(objtest::ReadBmp(Path("mac.bmp"), &back));
  // Two inches by one, at the export's 96 pixels to the inch.
  EXPECT_EQ(back.width, 192);
  EXPECT_EQ(back.height, 96);
  // The three channels are unsigned, so a sum of 0 means that each is 0: the black first pixel
  // again.
  EXPECT_EQ(back.bgr[0] + back.bgr[1] + back.bgr[2], 0);
}

TEST_F(ImageHost, APictureWhoseFilterGivesNoPictureIsAnAreaOfTheBackground) {
  Use("ABPICT4");
  // The PNG import registered with a filter that answers as an export
  // filter (4) to the information call.
  ASSERT_TRUE(objtest::WritePng(Path("four.png"), objtest::Pattern(6, 3)));
  const tagCRPID id = Made(Path("four.png"), "four");
  // Done after the object is made, so that its creation still finds the real import filter and
  // only the load meets the replaced one.
  ASSERT_TRUE(
      WriteOption(3, "Software\\Arbor\\Graphics Filters\\Import\\PNG", "Path", "ExpBMP.so"));
  POBJECT object = Load(id);
  EXPECT_EQ(GetSize(object), std::make_pair(360, 360));
  // The picture's 360 twips are 24 pixels of the background colour.
  Canvas canvas(30, 30);
  SetBkColor(canvas.dc, RGB(0, 0, 255));
  const RECT rect{0, 0, 24, 24};
  // The paint succeeds although there is no picture to show; only a filter that fails is told as
  // an error.
  EXPECT_EQ(Paint(object, canvas.dc, 0, 0, &rect, 0), 0) << Error();
  EXPECT_EQ(canvas.At(0, 0), RGB(0, 0, 255));
  EXPECT_EQ(canvas.At(23, 23), RGB(0, 0, 255));
  // Outside the rectangle the canvas keeps its white.
  EXPECT_EQ(canvas.At(26, 26), RGB(255, 255, 255));
  Destroy(object);
}

TEST_F(ImageHost, AnUnpaintedMetafileIsReadForTheClipboardCopy) {
  Use("ABWMF4");
  WriteBytes(Path("clip.wmf"), Cat(Placeable(100, 50, 96), MakeWmf()));
  // Nothing is painted before the copy, so the copy itself must read the metafile from the corpus.
  POBJECT object = Load(Made(Path("clip.wmf"), "clip"));
  ASSERT_TRUE(OpenClipboard(nullptr));
  EmptyClipboard();
  ASSERT_EQ(Obj<PFN_OBJ_COPYTOCLIPBOARD>("OBJ_COPYTOCLIPBOARD")(object), 0) << Error();
  auto block = static_cast<HGLOBAL>(GetClipboardData(CF_METAFILEPICT));
  ASSERT_NE(block, nullptr);
  int32_t mm = 0, x = 0, y = 0;
  HMETAFILE metafile = nullptr;
  ArborGetMetafilePict(GlobalLock(block), &mm, &x, &y, &metafile);
  GlobalUnlock(block);
  EXPECT_EQ(mm, MM_ANISOTROPIC);
  // Twips become hundredths of a millimetre, rounded down: 1500 gives 2645 and 750 gives 1322.
  EXPECT_EQ(x, 1500 * 2540 / 1440);
  EXPECT_EQ(y, 750 * 2540 / 1440);
  Bytes bits(GetMetaFileBitsEx(metafile, 0, nullptr));
  GetMetaFileBitsEx(metafile, uint32_t(bits.size()), bits.data());
  // The clipboard gets the bare metafile, without the placeable header that the object stores in
  // front of it.
  EXPECT_EQ(bits, MakeWmf());
  EmptyClipboard();
  CloseClipboard();
  Destroy(object);
}

}  // namespace
