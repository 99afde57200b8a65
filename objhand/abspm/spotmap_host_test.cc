// The spotmap handler ABSPM4.so loaded as a host loads it, over real
// corpora made through the corpus client library: spotmaps made from
// picture files and stored spotmaps, stored back natively and through the
// graphics filters, loaded with their zones, painted, measured, clicked.
#include <dlfcn.h>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstring>
#include <string>
#include <vector>

#include "crpmgr.h"
#include "objhand.h"
#include "objhand/testhandler/corpushost.h"
#include "objhand/testhandler/pictures.h"
#include "objhand/testhandler/uistring.h"
#include "platform/module.h"
#include "platform/testing/bindir.h"
#include "platform/testing/scratch.h"
#include "shared/coding.h"
#include "shared/options.h"

namespace {

using objtest::Raster;
using objtest::UiString;

// Takes the function's type and the name to look up from one token, so the two cannot drift apart.
#define CRP(name) Crp<decltype(&name)>(#name)

// What the host's callback was handed during the call.
struct Click {
  uint16_t code;
  std::string kind;
  std::string data;
  std::vector<int16_t> rect;
};
// A global, because the host's callback is a plain function with no state of its own; SetUp
// empties it so that clicks do not carry over between tests.
std::vector<Click> g_clicks;
int16_t OnZone(CLIENT*, uint16_t code, void* data, uint16_t, uint16_t) {
  const auto* info = static_cast<const ZoneClickInfo*>(data);
  // Copied out at once: info is a local of HandleZoneMessage and is gone after this callback
  // returns. The data goes by its length, since it may hold NUL bytes, as "calc\0" does.
  g_clicks.push_back(
      {code,
       info->link->type,
       std::string(reinterpret_cast<const char*>(info->link->data), info->link->dataLength),
       {info->left, info->top, info->right, info->bottom}});
  return 0;
}

// A zone record of the stored form.
std::string ZoneRecord(uint8_t shape, int16_t l, int16_t t, int16_t r, int16_t b,
                       const std::string& kind, const std::string& data) {
  // 19 fixed bytes come before the two texts: the shape at 0, the record's length at 1, the four
  // edges at 5 to 12, the kind's size at 13 and the data's size at 15; the last two bytes stay 0.
  std::string out(19, '\0');
  auto* p = reinterpret_cast<unsigned char*>(out.data());
  p[0] = shape;
  // The length counts what follows its own field: 14 fixed bytes plus the texts. For "Jump" and
  // "\x05jump" it is 14 + 4 + 5 = 23, and the whole record takes 5 + 23 = 28 bytes.
  EncodeFixed32(p + 1, static_cast<uint32_t>(14 + kind.size() + data.size()));
  const int16_t rect[4] = {l, t, r, b};
  for (int i = 0; i < 4; ++i) EncodeFixed16(p + 5 + 2 * i, static_cast<uint16_t>(rect[i]));
  EncodeFixed16(p + 13, static_cast<uint16_t>(kind.size()));
  EncodeFixed16(p + 15, static_cast<uint16_t>(data.size()));
  return out + kind + data;
}

// The 16-byte header is the 8-byte magic, the picture's length at 8 and the zones' length at 12.
// The zones start right behind the picture, so a picture of 3 bytes puts them at 19.
std::string StoredSpotmap(const std::string& picture, const std::string& zones) {
  std::string header = "ARBORSPM" + std::string(8, '\0');
  auto* p = reinterpret_cast<unsigned char*>(header.data());
  EncodeFixed32(p + 8, static_cast<uint32_t>(picture.size()));
  EncodeFixed32(p + 12, static_cast<uint32_t>(zones.size()));
  return header + picture + zones;
}

// Gives each test a corpus, the filters and a handler started once. A test that stops the handler
// has to start it again, because TearDown takes back one start.
class SpotmapHost : public objtest::CorpusHostBase {
 protected:
  SpotmapHost() : CorpusHostBase("spotmap") {}
  void SetUp() override {
    StartCorpus("spotmaps.crp", {"ImpPNG.so", "ImpBMP.so", "ExpBMP.so"});
    // A fatal failure inside StartCorpus would return from that function alone, so it has to be
    // asked for here before going on.
    if (HasFailure()) return;
    m_handler = plat::LoadModule((arbortest::BinDir() + "/ABSPM4.so").c_str());
    ASSERT_NE(m_handler, nullptr) << plat::LastModuleError();
    ASSERT_EQ(Obj<PFN_OBJ_START>("Obj_Start")(OBJ_INTERFACE_VERSION), 0) << Error();
    g_clicks.clear();
  }
  void TearDown() override {
    // Stop runs while the handler's code is still loaded, and the corpus it worked on ends last.
    // m_handler is null when the module did not load.
    if (m_handler) {
      if (auto stop = Obj<PFN_OBJ_STOP>("Obj_Stop")) stop();
      plat::FreeModule(m_handler);
    }
    EndCorpus();
  }

  // Uses EXPECT because ASSERT cannot leave a function that returns a value; a failed load
  // therefore still runs on to the lookup, which finds the id by the new object's name.
  tagCRPID LoadFromFile(const std::string& file, const char* name) {
    tagCRPID id{};
    EXPECT_EQ(Obj<PFN_OBJ_LOADFROMFILEA>("Obj_LoadFromFileA")(m_corpus, name, nullptr, nullptr,
                                                              file.c_str(), nullptr, 0),
              0)
        << Error();
    EXPECT_EQ(CRP(CRP_GETOBJECTIDA)(m_corpus, "Arbor Objects", name, &id), 0) << CrpError();
    return id;
  }
  std::string Property(const tagCRPID& id, const char* name) {
    char value[4096] = {};
    uint32_t length = 0;
    if (CRP(CRP_READPROPERTYA)(m_corpus, &id, CRP_OWNER_OBJECT, name, value, 0, sizeof value - 1,
                               &length) != 0) {
      return "<none>";
    }
    return std::string(value, length);
  }
  int16_t Store(const tagCRPID& id, const char* format, const std::string& file) {
    return Obj<PFN_OBJ_STORETOFILEA>("Obj_StoreToFileA")(m_corpus, &id, format, file.c_str(),
                                                         nullptr, 0);
  }

  // A member rather than a local, because the loaded object keeps this pointer for as long as it
  // lives.
  CLIENT m_client{&OnZone};
};

TEST_F(SpotmapHost, APictureFileBecomesASpotmapAndStoresBackNativelyOrThroughTheFilters) {
  const Raster pattern = objtest::Pattern(23, 11);
  ASSERT_TRUE(objtest::WritePng(Path("picture.png"), pattern));
  const std::string png = arbortest::ReadText(Path("picture.png"));
  const tagCRPID id = LoadFromFile(Path("picture.png"), "picture");
  const std::string object = ObjectBytes(id);
  ASSERT_EQ(object.size(), 16 + png.size());
  std::string header = "ARBORSPM" + std::string(8, '\0');
  EncodeFixed32(reinterpret_cast<unsigned char*>(header.data()) + 8,
                static_cast<uint32_t>(png.size()));
  EXPECT_EQ(object, header + png);
  // The explicit length 8 keeps the NUL after the seven letters, which is part of the stored
  // value.
  EXPECT_EQ(Property(id, "HND"), std::string("Spotmap\0", 8));
  EXPECT_EQ(Property(id, "OFN"), Path("picture.SPM") + '\0');

  // Natively, with or without the format's name: the object as it is; and
  // a stored spotmap comes back in without a second header.
  for (const char* format : {"spm", static_cast<const char*>(nullptr)}) {
    ASSERT_EQ(Store(id, format, Path("stored.spm")), 0) << Error();
    EXPECT_EQ(arbortest::ReadText(Path("stored.spm")), object);
  }
  const tagCRPID again = LoadFromFile(Path("stored.spm"), "again");
  EXPECT_EQ(ObjectBytes(again), object);
  EXPECT_EQ(Property(again, "OFN"), Path("stored.SPM") + '\0');

  // A foreign format: the picture alone goes through the filters.
  ASSERT_EQ(Store(id, "BMP", Path("picture.bmp")), 0) << Error();
  Raster decoded, exported;
  ASSERT_TRUE(objtest::ReadPng(Path("picture.png"), &decoded));
  ASSERT_TRUE(objtest::ReadBmp(Path("picture.bmp"), &exported));
  EXPECT_EQ(exported, decoded);

  // A file that cannot be read makes no object.
  EXPECT_EQ(Obj<PFN_OBJ_LOADFROMFILEA>("Obj_LoadFromFileA")(m_corpus, "none", nullptr, nullptr,
                                                            Path("none.png").c_str(), nullptr, 0),
            1);
  EXPECT_NE(Error().find(Path("none.png")), std::string::npos) << Error();
  tagCRPID none{};
  EXPECT_EQ(CRP(CRP_GETOBJECTIDA)(m_corpus, "Arbor Objects", "none", &none), CRP_ERR_NOTFOUND);

  // A file longer than the header's 32-bit image length can tell (a sparse
  // file of 4 GiB and 1000 bytes) is refused before anything is copied:
  // the progress callback, which would stop a copy at its first step, hears
  // only the start and the end.
  const std::string big = Path("big.png");
  const int fd = open(big.c_str(), O_CREAT | O_WRONLY | O_TRUNC, 0600);
  ASSERT_GE(fd, 0);
  // This sets the length without writing data. Cut to 32 bits, 2^32 + 1000 would read as 1000 and
  // pass for a small file, so the refusal depends on the length being compared in full width.
  ASSERT_EQ(ftruncate(fd, (off_t{1} << 32) + 1000), 0);
  close(fd);
  // Static so that the lambda can reach it without a capture, since a capturing lambda does not
  // convert to a plain function pointer. It outlives the test body, hence the clear.
  static std::vector<int16_t> steps;
  steps.clear();
  const auto stopAtFirstStep = [](uintptr_t, int16_t percent) -> int16_t {
    steps.push_back(percent);
    return percent == 0 ? 1 : 0;
  };
  EXPECT_EQ(Obj<PFN_OBJ_LOADFROMFILEA>("Obj_LoadFromFileA")(m_corpus, "big", nullptr, nullptr,
                                                            big.c_str(), stopAtFirstStep, 0),
            1);
  EXPECT_EQ(Error(), UiString(60));
  EXPECT_EQ(steps, (std::vector<int16_t>{0, 100})) << "nothing copied";
  EXPECT_EQ(CRP(CRP_GETOBJECTIDA)(m_corpus, "Arbor Objects", "big", &none), CRP_ERR_NOTFOUND);
  unlink(big.c_str());
}

TEST_F(SpotmapHost, ALoadedSpotmapPaintsItsPictureAndHandsZoneLinksToTheHost) {
  const Raster pattern = objtest::Pattern(40, 30);
  ASSERT_TRUE(objtest::WritePng(Path("map.png"), pattern));
  // The order matters, since the zones overlap. The first is dropped at the load although its kind
  // is spelled in another case than End Note. The third covers the whole picture and stands before
  // the fourth, yet the clicks below must go past it to Program.
  const std::string zones = ZoneRecord(3, 0, 20, 10, 30, "end NOTE", "dropped") +
                            ZoneRecord(2, 0, 0, 20, 15, "Jump", "\x05jump") +
                            ZoneRecord(1, 0, 0, 40, 30, "Jump", "skipped") +
                            ZoneRecord(4, 10, 5, 40, 30, "Program", std::string("calc\0", 5));
  arbortest::WriteText(Path("map.spm"), StoredSpotmap(arbortest::ReadText(Path("map.png")), zones));
  const tagCRPID id = LoadFromFile(Path("map.spm"), "map");

  HDC screen = GetDC(nullptr);
  HDC dc = CreateCompatibleDC(screen);
  // Made for the screen and not for dc: a new memory DC holds a 1 by 1 monochrome bitmap, and a
  // bitmap compatible with it would have no colours.
  HBITMAP bitmap = CreateCompatibleBitmap(screen, 60, 50);
  HGDIOBJ before = SelectObject(dc, bitmap);
  PatBlt(dc, 0, 0, 60, 50, WHITENESS);
  POBJECT object = nullptr;
  ASSERT_EQ(Obj<PFN_OBJ_LOAD>("Obj_Load")(&m_client, m_corpus, &id, dc, &object), 0) << Error();
  int16_t width = 0, height = 0;
  ASSERT_EQ(Obj<PFN_OBJ_GETSIZE>("Obj_GetSize")(object, &width, &height), 0);
  // Twips at 96 pixels an inch: 40 * 1440 / 96 = 600 wide and 30 * 1440 / 96 = 450 high.
  EXPECT_EQ(width, 40 * 1440 / 96);
  EXPECT_EQ(height, 30 * 1440 / 96);
  EXPECT_EQ(Obj<PFN_OBJ_SETSIZE>("Obj_SetSize")(object, 100, 100), 1);
  Obj<PFN_OBJ_GETSIZE>("Obj_GetSize")(object, &width, &height);
  EXPECT_EQ(width, 600) << "nothing changed";

  // Painted at (5, 7), twice: the picture's own pixels.
  auto paint = Obj<PFN_OBJ_PAINT>("Obj_Paint");
  const RECT area = {5, 7, 45, 37};
  for (int i = 0; i < 2; ++i) ASSERT_EQ(paint(object, dc, 5, 7, &area, 0), 0) << Error();
  int wrong = 0;
  for (int y = 0; y < 30; ++y) {
    for (int x = 0; x < 40; ++x) {
      // Three bytes a pixel with no padding between rows, in blue, green, red order, hence p[2]
      // first. Pixel (1, 1) starts at (1 * 40 + 1) * 3 = 123.
      const uint8_t* p = &pattern.bgr[(size_t(y) * 40 + x) * 3];
      wrong += GetPixel(dc, x + 5, y + 7) != RGB(p[2], p[1], p[0]);
    }
  }
  EXPECT_EQ(wrong, 0);
  EXPECT_EQ(GetPixel(dc, 4, 7), RGB(255, 255, 255)) << "nothing painted beside it";

  // Clicks at the picture's origin (5, 7) in the window.
  HWND window = CreateWindowExA(0, "Arbor SpmEdit", "", WS_POPUP, 0, 0, 100, 100, nullptr, nullptr,
                                nullptr, nullptr);
  ASSERT_NE(window, nullptr);
  auto event =
      reinterpret_cast<int16_t (*)(POBJECT, HWND, int16_t, int16_t, uint16_t, uint16_t, intptr_t)>(
          plat::FindExport(m_handler, "Obj_EventHandler"));
  ASSERT_NE(event, nullptr);
  // (6, 8) less the origin (5, 7) is (1, 1), inside the first Jump's 0, 0, 20, 15.
  EXPECT_EQ(event(object, window, 5, 7, WM_LBUTTONDOWN, 1, MAKELPARAM(6, 8)), 1);
  // (35, 20) here and (33, 23) in the next call lie outside that Jump and inside the Program
  // zone's 10, 5, 40, 30.
  EXPECT_EQ(event(object, window, 5, 7, WM_LBUTTONDBLCLK, 1, MAKELPARAM(5 + 35, 7 + 20)), 1);
  EXPECT_EQ(event(object, window, 5, 7, WM_LBUTTONDOWN, 1, MAKELPARAM(5 + 33, 7 + 23)), 1);
  // (2, 28) lies in the dropped zone's 0, 20, 10, 30 and to the left of Program, which starts at
  // 10.
  EXPECT_EQ(event(object, window, 5, 7, WM_LBUTTONDOWN, 1, MAKELPARAM(5 + 2, 7 + 28)), 0)
      << "the End Note was dropped at the load";
  // A move answers 1 for the cursor but does not call the host, so the count below stays at 3.
  EXPECT_EQ(event(object, window, 5, 7, WM_MOUSEMOVE, 0, MAKELPARAM(6, 8)), 1);
  EXPECT_EQ(g_clicks.size(), 3u);
  // Keeps the indexing below inside the vector even when the count was wrong, since the EXPECT
  // lets the test go on.
  g_clicks.resize(3);
  EXPECT_EQ(g_clicks[0].code, 5);
  EXPECT_EQ(g_clicks[0].kind, "Jump");
  EXPECT_EQ(g_clicks[0].data, "\x05jump");
  EXPECT_EQ(g_clicks[0].rect, (std::vector<int16_t>{0, 0, 20, 15}));
  EXPECT_EQ(g_clicks[1].code, 6);
  EXPECT_EQ(g_clicks[1].kind, "Program");
  EXPECT_EQ(g_clicks[1].data, std::string("calc\0", 5)) << "handed on, never run";
  // A window that is not live handles nothing.
  DestroyWindow(window);
  EXPECT_EQ(event(object, window, 5, 7, WM_LBUTTONDOWN, 1, MAKELPARAM(6, 8)), 0);
  EXPECT_EQ(g_clicks.size(), 3u);

  // The clipboard copy makes the metafile again (the cached bitmap had
  // dropped it) without reading the zones a second time.
  ASSERT_TRUE(OpenClipboard(nullptr));
  EmptyClipboard();
  EXPECT_EQ(Obj<PFN_OBJ_COPYTOCLIPBOARD>("Obj_CopyToClipboard")(object), 0) << Error();
  EXPECT_NE(GetClipboardData(CF_METAFILEPICT), nullptr);
  EmptyClipboard();
  CloseClipboard();
  HWND again = CreateWindowExA(0, "Arbor SpmEdit", "", WS_POPUP, 0, 0, 100, 100, nullptr, nullptr,
                               nullptr, nullptr);
  g_clicks.clear();
  EXPECT_EQ(event(object, again, 0, 0, WM_LBUTTONDOWN, 1, MAKELPARAM(1, 1)), 1);
  EXPECT_EQ(g_clicks.size(), 1u) << "one Jump zone, not two";
  DestroyWindow(again);

  // The one verb is 0: any other opens nothing (the editor's own tests
  // open it).
  HWND owner = CreateWindowExA(0, "Arbor SpmEdit", "", WS_POPUP, 0, 0, 10, 10, nullptr, nullptr,
                               nullptr, nullptr);
  auto verb = reinterpret_cast<int16_t (*)(POBJECT, HWND, int16_t, int16_t, uint16_t)>(
      plat::FindExport(m_handler, "Obj_ExecuteVerb"));
  EXPECT_EQ(verb(object, owner, 0, 0, 1), 1);
  DestroyWindow(owner);
  std::vector<std::string> verbs;
  auto enumVerbs = reinterpret_cast<int16_t (*)(POBJECT, OBJ_VERBPROC, uintptr_t)>(
      plat::FindExport(m_handler, "Obj_EnumVerbsA"));
  EXPECT_EQ(enumVerbs(
                object,
                [](uintptr_t user, const char* name) {
                  reinterpret_cast<std::vector<std::string>*>(user)->push_back(name);
                },
                reinterpret_cast<uintptr_t>(&verbs)),
            0);
  EXPECT_EQ(verbs, (std::vector<std::string>{UiString(6)}));

  Obj<PFN_OBJ_DESTROY>("Obj_Destroy")(object);
  // The handle is used after its end on purpose: the handler has to recognise it as gone and
  // answer 1.
  EXPECT_EQ(Obj<PFN_OBJ_GETSIZE>("Obj_GetSize")(object, &width, &height), 1) << "stale";
  SelectObject(dc, before);
  DeleteObject(bitmap);
  DeleteDC(dc);
  ReleaseDC(nullptr, screen);
}

TEST_F(SpotmapHost, ObjectsThatHoldNoPictureFailToLoadAndLeaveNothing) {
  HDC screen = GetDC(nullptr);
  struct Case {
    const char* what;
    std::string bytes;
    std::string error;
  };
  // The text tells how far a case got. The short object and the empty image give no picture bytes,
  // so nothing is identified (56); the overlong length is stopped before any block is allocated
  // (22); the last is identified but finds no filter (28).
  const Case cases[] = {
      {"shorter than a header", "ARBOR", UiString(56)},
      {"another magic", "ARBORXXX" + std::string(8, '\0'), UiString(14)},
      {"an empty image", StoredSpotmap("", ""), UiString(56)},
      {"an image length past the object's end",
       [] {
         std::string bytes = StoredSpotmap("abc", "");
         // Byte 11 is the top byte of the image length at 8, so 3 becomes 0x7F000003, while the
         // object has just 19 - 16 = 3 bytes behind its header.
         bytes[11] = '\x7f';  // 2 GB and more
         return bytes;
       }(),
       UiString(22)},
      // Unknown bytes are taken for a NAPLPS picture, which no filter reads.
      {"a picture without an import filter", StoredSpotmap("not a picture", ""),
       [] {
         std::string text = UiString(28);
         return text.replace(text.find("%s"), 2, "NAP");
       }()},
  };
  int n = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    // Made as objects of their own: a file of them would get a header.
    const std::string name = "bad" + std::to_string(n++);
    tagCRPID id{};
    HCRPOBJECT object = nullptr;
    ASSERT_EQ(CRP(CRP_CREATEOBJECTA)(m_corpus, "Arbor Objects", name.c_str(), CRP_OBJECT_APPEND,
                                     nullptr, &id, &object),
              0);
    CRP(CRP_WRITEOBJECT)(object, c.bytes.data(), static_cast<uint32_t>(c.bytes.size()));
    CRP(CRP_CLOSEOBJECT)(object);
    // Set to something other than null, so that the null found afterwards shows that Obj_Load
    // cleared it on failure.
    POBJECT loaded = reinterpret_cast<POBJECT>(1);
    EXPECT_EQ(Obj<PFN_OBJ_LOAD>("Obj_Load")(&m_client, m_corpus, &id, screen, &loaded), 1);
    EXPECT_EQ(loaded, nullptr);
    EXPECT_EQ(Error(), c.error);
  }
  ReleaseDC(nullptr, screen);
}

TEST_F(SpotmapHost, StartsRegisterTheWindowClassesOnceAndTheLastStopRemovesThem) {
  WNDCLASSA info{};
  EXPECT_TRUE(GetClassInfoA(nullptr, "Arbor SpmEdit", &info));
  EXPECT_EQ(info.cbWndExtra, static_cast<int32_t>(sizeof(void*)));
  EXPECT_TRUE(GetClassInfoA(nullptr, "Arbor Tool Palette", &info));
  // SetUp made the first start, so this makes two. The stop after it leaves one, and the next
  // leaves none and takes both classes away.
  ASSERT_EQ(Obj<PFN_OBJ_START>("Obj_Start")(OBJ_INTERFACE_VERSION), 0);
  Obj<PFN_OBJ_STOP>("Obj_Stop")();
  EXPECT_TRUE(GetClassInfoA(nullptr, "Arbor SpmEdit", &info)) << "one start is left";
  Obj<PFN_OBJ_STOP>("Obj_Stop")();
  EXPECT_FALSE(GetClassInfoA(nullptr, "Arbor SpmEdit", &info));
  EXPECT_FALSE(GetClassInfoA(nullptr, "Arbor Tool Palette", &info));
  // An old interface starts nothing; a class already taken fails the start
  // with its text and leaves the count at 0.
  EXPECT_EQ(Obj<PFN_OBJ_START>("Obj_Start")(1023), 1);
  EXPECT_EQ(Error(), UiString(19));
  WNDCLASSA taken{};
  taken.lpfnWndProc = DefWindowProcA;
  taken.lpszClassName = "Arbor Tool Palette";
  // With the name already taken, the handler's own registration fails. The start further down can
  // succeed again once UnregisterClassA has given the name back.
  ASSERT_NE(RegisterClassA(&taken), 0);
  EXPECT_EQ(Obj<PFN_OBJ_START>("Obj_Start")(OBJ_INTERFACE_VERSION), 1);
  EXPECT_EQ(Error(), UiString(20));
  UnregisterClassA("Arbor Tool Palette", nullptr);
  ASSERT_EQ(Obj<PFN_OBJ_START>("Obj_Start")(OBJ_INTERFACE_VERSION), 0) << "for TearDown's stop";

  // Registration under the handler's class with its native format.
  ASSERT_EQ(Obj<PFN_OBJ_REGISTERSERVER>("DllRegisterServer")(), 0);
  char value[256] = {};
  uint32_t size = sizeof value;
  ASSERT_TRUE(ReadOption(3, "Software\\Arbor\\4s\\Object Handlers", "Spotmap", value, &size));
  EXPECT_STREQ(value, "ABSPM4.so");
  // Set anew before the second read, because ReadOption takes the size by pointer and may have
  // changed it.
  size = sizeof value;
  ASSERT_TRUE(ReadOption(3, "Software\\Arbor\\4s\\Object Handlers\\Spotmap\\Import\\SPM", "Name",
                         value, &size));
  EXPECT_STREQ(value, "Arbor Spotmap");
}

}  // namespace
