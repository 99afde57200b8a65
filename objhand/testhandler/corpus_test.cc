// The framework over real corpora, through the test handler loaded as a host
// loads it: objects made from files and stored back, the copies in blocks
// with their progress, painting through the cached bitmap (seen in the
// display's call log), the clipboard copy, stale handles and the right
// button relay. The corpus client library and the server are this build's;
// corpora are made fresh through the client library for each test.
#include <dlfcn.h>
#include <fcntl.h>
#include <unistd.h>
#include <gtest/gtest.h>

#include <cstring>
#include <filesystem>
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
#include "shared/options.h"

namespace {

using objtest::Raster;
using objtest::UiString;

// Hands Crp both the declared function's pointer type and its name as text, so a call such as
// CRP(CRP_READOBJECT)(...) has its arguments checked against the header's declaration while the
// function is asked for by a string.
#define CRP(name) Crp<decltype(&name)>(#name)

// What a progress callback was told; its answer is `answer` until `stopAt`
// reports were made, then 0.
struct Progress {
  // The percentages in the order they arrived, including those that come after the answer has
  // turned to 0.
  std::vector<int> reports;
  // How many reports are let through before the answer becomes 0. The default 1000 is far beyond
  // the four reports that the longest copy here makes, so it stands for "do not stop".
  size_t stopAfter = 1000;
  // Static because the framework takes a plain function pointer; the object travels in the user
  // value that User() makes.
  static int16_t Proc(uintptr_t user, int16_t percent) {
    auto* self = reinterpret_cast<Progress*>(user);
    self->reports.push_back(percent);
    // The report is stored before the comparison, so the report that reaches stopAfter is itself
    // the one answered 0: with stopAfter 2 the first report gets 1 and the second gets 0.
    return self->reports.size() >= self->stopAfter ? 0 : 1;
  }
  // The address goes through the host interface as an integer, so the Progress has to outlive the
  // call it is passed to.
  uintptr_t User() { return reinterpret_cast<uintptr_t>(this); }
};

// The byte counts of the appends the framework made.
std::vector<uint32_t> g_appends;
// The watch hook takes a bare function pointer with no user value, which is why the counts land in
// a global.
void WatchAppend(uint32_t count) { g_appends.push_back(count); }

// Gives each test a corpus of its own with the test handler loaded and started on it. SetUp opens
// the corpus, loads the module, then starts the framework; TearDown undoes these in the reverse
// order. The helpers below go through the handler's exports or the corpus client, and those that
// return a value use EXPECT, because a gtest ASSERT can leave only a function returning void.
class CorpusHost : public objtest::CorpusHostBase {
 protected:
  CorpusHost() : CorpusHostBase("objcorpus") {}
  void SetUp() override {
    StartCorpus("objects.crp", {"ImpPNG.so", "ImpBMP.so", "ImpGIF.so", "ExpBMP.so"});
    // A fatal assertion inside a helper returns from that helper alone, so the failure has to be
    // looked for here before the module is loaded on top of a corpus that did not start.
    if (HasFailure()) return;
    m_handler = plat::LoadModule((arbortest::BinDir() + "/test_objhand_handler.so").c_str());
    ASSERT_NE(m_handler, nullptr) << plat::LastModuleError();
    ASSERT_EQ(Obj<PFN_OBJ_START>("Obj_Start")(OBJ_INTERFACE_VERSION), 0) << Error();
    // The vector is global and outlives the test, so counts left by an earlier one are dropped
    // here.
    g_appends.clear();
  }
  // gtest runs TearDown even when SetUp failed, so the handler may still be null here. The corpus
  // is ended in either case, and last, after the handler that worked on it is stopped and freed.
  void TearDown() override {
    if (m_handler) {
      if (auto stop = Obj<PFN_OBJ_STOP>("Obj_Stop")) stop();
      // Takes the watcher off whether or not the test set one, while the module is still loaded
      // and its export can be called.
      Obj<void (*)(void (*)(uint32_t))>("TestObj_WatchObjectWrites")(nullptr);
      plat::FreeModule(m_handler);
    }
    EndCorpus();
  }

  // Finds an export by name and casts it to F. Nothing compares F with the real signature, so the
  // caller must spell it exactly. A name that is not found is recorded as a failure and comes back
  // as null.
  template <typename F>
  F Obj(const char* name) {
    auto f = reinterpret_cast<F>(plat::FindExport(m_handler, name));
    EXPECT_NE(f, nullptr) << name;
    return f;
  }
  // Copies the text into a std::string, so a later call that changes the framework's error text
  // does not change what the test holds.
  std::string Error() { return Obj<PFN_OBJ_GETERRORA>("Obj_GetErrorA")(); }

  // A file of n bytes of a pattern.
  std::string FileOf(const std::string& name, size_t n) {
    std::string bytes(n, 0);
    // i * 31 alone repeats every 256 bytes, which would make the 8192-byte blocks identical.
    // Adding i / 251 shifts them apart: byte 0 is 0, while byte 8192 is 0 + 32 = 32. A block
    // copied twice or in the wrong order therefore shows up in the comparison.
    for (size_t i = 0; i < n; ++i) bytes[i] = static_cast<char>(i * 31 + i / 251);
    arbortest::WriteText(Path(name), bytes);
    return bytes;
  }
  // An object made through OBJ_LOADFROMFILEA from a file; its id.
  tagCRPID LoadFromFile(const std::string& file, const char* name, Progress* progress = nullptr) {
    tagCRPID requested{}, id{};
    // Asks for no particular id and names no filter (both null). A load reports success or failure
    // but not the id it gave, so the id is looked up by name afterwards.
    const int16_t result = Obj<PFN_OBJ_LOADFROMFILEA>("Obj_LoadFromFileA")(
        m_corpus, name, nullptr, nullptr, file.c_str(), progress ? &Progress::Proc : nullptr,
        progress ? progress->User() : 0);
    EXPECT_EQ(result, 0) << Error();
    EXPECT_EQ(CRP(CRP_GETOBJECTIDA)(m_corpus, "Arbor Objects", name, &id), 0) << CrpError();
    (void)requested;
    return id;
  }
  // Reads in pieces of up to 4096 bytes until a read delivers none. A failing read ends the loop
  // too and returns what was gathered so far, which then differs from the expected bytes in the
  // caller's comparison.
  std::string ObjectBytes(const tagCRPID& id) {
    HCRPOBJECT object = nullptr;
    EXPECT_EQ(CRP(CRP_OPENOBJECT)(m_corpus, &id, CRP_OBJECT_READ, &object), 0) << CrpError();
    std::string out;
    char buffer[4096];
    uint32_t got = 0;
    do {
      if (CRP(CRP_READOBJECT)(object, buffer, sizeof buffer, &got) != 0) break;
      out.append(buffer, got);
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
    // Built from the reported length and not from the first zero byte, so a terminator stored with
    // the value stays in the result. "Framework Test" comes back as 15 characters, and callers add
    // '\0' to what they expect.
    return std::string(value, length);
  }
  // A picture object of a PNG of the pattern; the handle loaded on dc.
  POBJECT LoadPicture(const Raster& raster, HDC dc, const char* name = "picture") {
    // The name serves both the file and the object. An object name can be taken once per corpus,
    // so a test loading several pictures has to pass different names.
    const std::string png = Path(std::string(name) + ".png");
    EXPECT_TRUE(objtest::WritePng(png, raster));
    const tagCRPID id = LoadFromFile(png, name);
    // Stays null when the load fails, which is why callers assert on the result before using it.
    // The caller owns the handle and ends it with Obj_Destroy.
    POBJECT object = nullptr;
    EXPECT_EQ(Obj<PFN_OBJ_LOAD>("Obj_Load")(&m_client, m_corpus, &id, dc, &object), 0) << Error();
    return object;
  }

  plat::ModuleHandle m_handler = nullptr;
  // A zeroed client record, handed to Obj_Load together with the corpus.
  CLIENT m_client{};
};

// A memory context with a white bitmap of width x height selected.
class Canvas {
 public:
  // The bitmap is made compatible with the screen and not with the new memory context: a fresh
  // memory context holds a 1 x 1 monochrome bitmap, and a bitmap compatible with that would be
  // monochrome too.
  Canvas(int width, int height) {
    HDC screen = GetDC(nullptr);
    dc = CreateCompatibleDC(screen);
    bitmap = CreateCompatibleBitmap(screen, width, height);
    ReleaseDC(nullptr, screen);
    before = SelectObject(dc, bitmap);
    // A new bitmap's contents are not defined, and the tests read white as "nothing was drawn
    // here".
    PatBlt(dc, 0, 0, width, height, WHITENESS);
  }
  // The old bitmap goes back first, since GDI does not delete a bitmap that is still selected into
  // a context.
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

COLORREF PatternColour(const Raster& r, int x, int y) {
  // Pixels are three bytes in the order blue, green, red, top row first and without row padding.
  // In a picture 16 wide, pixel (3, 2) starts at byte (2 * 16 + 3) * 3 = 105. RGB takes red first,
  // hence the reversed indices.
  const uint8_t* p = &r.bgr[(size_t(y) * r.width + x) * 3];
  return RGB(p[2], p[1], p[0]);
}

// Follows a file into the corpus and out again, then goes through the ways a load or store can
// fail. A failure must leave neither a half-made object under the name nor a stray file.
TEST_F(CorpusHost, AFileBecomesAnObjectWithItsPropertiesAndComesBackByteForByte) {
  const std::string bytes = FileOf("data.bin", 20000);
  Progress progress;
  const tagCRPID id = LoadFromFile(Path("data.bin"), "data", &progress);
  EXPECT_EQ(ObjectBytes(id), bytes);
  // The handler's strings are stored with their terminating zero, so the zero belongs to the
  // expected value.
  EXPECT_EQ(Property(id, "HND"), std::string("Framework Test") + '\0');
  EXPECT_EQ(Property(id, "OFN"), Path("data.bin") + '\0');
  // 0 before, the two full blocks, 100 after.
  EXPECT_EQ(progress.reports, (std::vector<int>{0, 40, 81, 100}));

  Progress back;
  auto store = Obj<PFN_OBJ_STORETOFILEA>("Obj_StoreToFileA");
  ASSERT_EQ(store(m_corpus, &id, nullptr, Path("back.bin").c_str(), &Progress::Proc, back.User()),
            0)
      << Error();
  EXPECT_EQ(arbortest::ReadText(Path("back.bin")), bytes);
  EXPECT_EQ(back.reports.front(), 0);
  EXPECT_EQ(back.reports.back(), 100);

  // A file that cannot be read makes no object; the name stays free.
  auto load = Obj<PFN_OBJ_LOADFROMFILEA>("Obj_LoadFromFileA");
  // 1 is the framework's own failure, with the path in its text. A failure of the corpus library
  // comes through as that library's code instead, as with the taken name further down.
  EXPECT_EQ(load(m_corpus, "missing", nullptr, nullptr, Path("none.bin").c_str(), nullptr, 0), 1);
  EXPECT_NE(Error().find(Path("none.bin")), std::string::npos) << Error();
  tagCRPID none{};
  EXPECT_EQ(CRP(CRP_GETOBJECTIDA)(m_corpus, "Arbor Objects", "missing", &none), CRP_ERR_NOTFOUND);
  // A file that opens but cannot be read (the process memory at address 0)
  // is a failure, and the object made for it goes again.
  EXPECT_EQ(load(m_corpus, "unreadable", nullptr, nullptr, "/proc/self/mem", nullptr, 0), 1);
  EXPECT_EQ(Error(), UiString(60));
  EXPECT_EQ(CRP(CRP_GETOBJECTIDA)(m_corpus, "Arbor Objects", "unreadable", &none),
            CRP_ERR_NOTFOUND);
  // A name already taken is the corpus library's code with its text.
  EXPECT_EQ(load(m_corpus, "data", nullptr, nullptr, Path("data.bin").c_str(), nullptr, 0),
            CRP_ERR_EXISTS);
  EXPECT_EQ(ObjectBytes(id), bytes) << "the object of that name is left alone";
  // An object that cannot be opened writes no file.
  tagCRPID stale = id;
  // XOR with a value other than zero is sure to change the part, so the id differs from the one
  // just stored.
  stale.part[3] ^= 0x5A5A5A5Au;
  EXPECT_NE(store(m_corpus, &stale, nullptr, Path("stale.bin").c_str(), nullptr, 0), 0);
  // "<missing>" is what ReadText gives for a file that is not there. The failed store must not
  // even leave an empty one.
  EXPECT_EQ(arbortest::ReadText(Path("stale.bin")), "<missing>");
}

TEST_F(CorpusHost, ARequestedIdIsTakenAndAStoppedCopyLeavesNeitherObjectNorFile) {
  const std::string bytes = FileOf("twenty.bin", 20000);
  auto load = Obj<PFN_OBJ_LOADFROMFILEA>("Obj_LoadFromFileA");
  auto store = Obj<PFN_OBJ_STORETOFILEA>("Obj_StoreToFileA");
  // The id is chosen by the test, so it can be compared with the one the corpus files the object
  // under, and the object can then be read through it directly.
  const tagCRPID requested{{0x11111111u, 0x22222222u, 0x33333333u, 0x44444444u}};
  ASSERT_EQ(load(m_corpus, "wanted", &requested, nullptr, Path("twenty.bin").c_str(), nullptr, 0),
            0)
      << Error();
  tagCRPID id{};
  ASSERT_EQ(CRP(CRP_GETOBJECTIDA)(m_corpus, "Arbor Objects", "wanted", &id), 0) << CrpError();
  EXPECT_EQ(std::memcmp(&id, &requested, sizeof id), 0);
  EXPECT_EQ(ObjectBytes(requested), bytes);
  EXPECT_EQ(Property(requested, "HND"), std::string("Framework Test") + '\0');

  // Stopped after the first block: the object made for the file goes again,
  // and the host still hears the end.
  Progress stopLoad;
  stopLoad.stopAfter = 2;  // the start's report, then the first block's
  EXPECT_EQ(load(m_corpus, "stopped", nullptr, nullptr, Path("twenty.bin").c_str(), &Progress::Proc,
                 stopLoad.User()),
            1);
  EXPECT_EQ(Error(), UiString(21));
  // The callback answers 0 to the report of 40. The second block is not copied, yet the closing
  // 100 still arrives, so a host can take its progress display down.
  EXPECT_EQ(stopLoad.reports, (std::vector<int>{0, 40, 100}));
  tagCRPID none{};
  EXPECT_EQ(CRP(CRP_GETOBJECTIDA)(m_corpus, "Arbor Objects", "stopped", &none), CRP_ERR_NOTFOUND);

  // A store stopped after its first block deletes the file it was writing,
  // one that was there before included.
  arbortest::WriteText(Path("old.bin"), "an older file");
  Progress stopStore;
  stopStore.stopAfter = 2;
  EXPECT_EQ(
      store(m_corpus, &id, nullptr, Path("old.bin").c_str(), &Progress::Proc, stopStore.User()), 1);
  EXPECT_EQ(Error(), UiString(21));
  EXPECT_EQ(stopStore.reports, (std::vector<int>{0, 40, 100}));
  // The older contents are not restored: the store had already begun writing over them when it was
  // stopped.
  EXPECT_EQ(arbortest::ReadText(Path("old.bin")), "<missing>");
  // A file that cannot be made is named in the text.
  EXPECT_EQ(store(m_corpus, &id, nullptr, Path("no/such/folder.bin").c_str(), nullptr, 0), 1);
  EXPECT_NE(Error().find(Path("no/such/folder.bin")), std::string::npos) << Error();
}

// Checks that the cursor shape and the show count are the same after a paint that has to build the
// cached bitmap as they were before it.
TEST_F(CorpusHost, MakingTheCachedBitmapPutsTheCursorAndItsCountBack) {
  Canvas canvas(40, 40);
  POBJECT object = LoadPicture(objtest::Pattern(8, 8), canvas.dc);
  ASSERT_NE(object, nullptr);
  HCURSOR arrow = LoadCursorA(nullptr, IDC_ARROW);
  SetCursor(arrow);
  // ShowCursor returns the count after its change, and there is no call that merely reads it.
  // Raising it and subtracting 1 gives the old count, and the next line lowers it again: from 0
  // the call returns 1, count becomes 0, and the cursor is back at 0.
  const int count = ShowCursor(1) - 1;
  ShowCursor(0);
  // Switched on after the canvas is made, because the Canvas constructor creates a compatible
  // bitmap as well.
  ArborGdiLogEnable(1);
  ASSERT_EQ(Obj<PFN_OBJ_PAINT>("Obj_Paint")(object, canvas.dc, 0, 0, nullptr, 0), 0) << Error();
  // Without this check the cursor comparisons would also pass if the paint had built nothing.
  EXPECT_EQ(ArborGdiLogCount("CreateCompatibleBitmap"), 1) << "the bitmap was made";
  ArborGdiLogEnable(0);
  EXPECT_EQ(GetCursor(), arrow);
  EXPECT_EQ(ShowCursor(1) - 1, count);
  ShowCursor(0);
  Obj<PFN_OBJ_DESTROY>("Obj_Destroy")(object);
}

// Goes through two filters, PNG in and BMP out. The width of 29 is awkward on purpose of the
// format: a 24-bit row is 87 bytes, which a BMP pads to 88.
TEST_F(CorpusHost, AStoredPngLeavesThroughTheBmpExportAsLibpngDecodesIt) {
  const Raster pattern = objtest::Pattern(29, 17);
  ASSERT_TRUE(objtest::WritePng(Path("p.png"), pattern));
  const tagCRPID id = LoadFromFile(Path("p.png"), "p");
  // Naming "BMP" sends the object through the export filter; the null passed in the other tests
  // writes the stored bytes unchanged.
  ASSERT_EQ(Obj<PFN_OBJ_STORETOFILEA>("Obj_StoreToFileA")(m_corpus, &id, "BMP",
                                                          Path("p.bmp").c_str(), nullptr, 0),
            0)
      << Error();
  Raster decoded, exported;
  ASSERT_TRUE(objtest::ReadPng(Path("p.png"), &decoded));
  ASSERT_TRUE(objtest::ReadBmp(Path("p.bmp"), &exported));
  EXPECT_EQ(exported, decoded);
}

// Drives the inner copy directly, without the reports of 0 and 100 that Obj_LoadFromFileA puts
// around it. The table pins the size of each append, and with it how the copy finds the end of the
// file.
TEST_F(CorpusHost, FileCopiesAppendInBlocksAndReportOncePerFullBlock) {
  auto copy = Obj<int16_t (*)(HCRPCORPUS, const char*, const char*, OBJ_PROGRESSPROC, uintptr_t,
                              tagCRPID*)>("TestObj_CopyFileToObject");
  Obj<void (*)(void (*)(uint32_t))>("TestObj_WatchObjectWrites")(&WatchAppend);
  struct Case {
    size_t size;
    size_t stopAfter;
    // The copy ends with the first block that is not full, and that block is appended even when it
    // is empty. So 8192 bytes give {8192, 0}, an empty file gives {0}, and 20000 bytes end with
    // the short 3616.
    std::vector<uint32_t> appends;
    std::vector<int> reports;
    int16_t result;
    // How many bytes the object holds afterwards. The inner copy leaves the partial object in
    // place when stopped; removing it is done by the load built around it.
    size_t kept;
  };
  const Case cases[] = {
      {8192, 1000, {8192, 0}, {100}, 0, 8192},
      {0, 1000, {0}, {}, 0, 0},
      {20000, 1000, {8192, 8192, 3616}, {40, 81}, 0, 20000},
      {20000, 1, {8192}, {40}, 1, 8192},  // stopped after the first block
  };
  int n = 0;
  for (const Case& c : cases) {
    // The running number gives each case a file and an object of its own, since an object name
    // cannot be used twice.
    const std::string name = "copy" + std::to_string(n++);
    const std::string bytes = FileOf(name, c.size);
    g_appends.clear();
    Progress progress;
    progress.stopAfter = c.stopAfter;
    tagCRPID id{};
    EXPECT_EQ(
        copy(m_corpus, name.c_str(), Path(name).c_str(), &Progress::Proc, progress.User(), &id),
        c.result)
        << name;
    EXPECT_EQ(g_appends, c.appends) << name;
    EXPECT_EQ(progress.reports, c.reports) << name;
    EXPECT_EQ(ObjectBytes(id), bytes.substr(0, c.kept)) << name;
    if (c.result) {
      EXPECT_EQ(Error(), UiString(21)) << name;
    }
  }
}

// The size must be judged in more than 32 bits, and before the first append, so a refusal shows in
// an empty append list and no progress at all.
TEST_F(CorpusHost, AFileLongerThanAnObjectCanHoldIsRefusedBeforeAnythingIsAppended) {
  auto copy = Obj<int16_t (*)(HCRPCORPUS, const char*, const char*, OBJ_PROGRESSPROC, uintptr_t,
                              tagCRPID*)>("TestObj_CopyFileToObject");
  Obj<void (*)(void (*)(uint32_t))>("TestObj_WatchObjectWrites")(&WatchAppend);
  // A sparse file of 4 GiB and 1000 bytes: its low 32 bits of size alone
  // would pass for a file of 1000 bytes.
  const std::string path = Path("huge.bin");
  const int fd = ::open(path.c_str(), O_CREAT | O_WRONLY | O_TRUNC, 0600);
  ASSERT_GE(fd, 0);
  // Extends the file without writing data, so the 4 GiB take hardly any disk space. The 1 is an
  // off_t because shifting a plain int by 32 is undefined.
  ASSERT_EQ(ftruncate(fd, (off_t{1} << 32) + 1000), 0);
  ::close(fd);
  g_appends.clear();
  Progress progress;
  tagCRPID id{};
  EXPECT_EQ(copy(m_corpus, "huge", path.c_str(), &Progress::Proc, progress.User(), &id), 1);
  EXPECT_EQ(Error(), UiString(60));
  EXPECT_TRUE(g_appends.empty()) << "nothing appended";
  EXPECT_TRUE(progress.reports.empty());
  std::filesystem::remove(path);
}

// Covers the copy in the other direction, which can start at an offset and take a given count.
// Percentages are the bytes copied so far against the whole object's size, not against the part
// asked for.
TEST_F(CorpusHost, ObjectCopiesCountAgainstTheWholeObjectAndStopWithTheirTexts) {
  const std::string bytes = FileOf("object.bin", 20000);
  const tagCRPID id = LoadFromFile(Path("object.bin"), "object");
  FileOf("empty.bin", 0);
  const tagCRPID empty = LoadFromFile(Path("empty.bin"), "empty");
  auto copy = Obj<int16_t (*)(HCRPCORPUS, const tagCRPID*, uint32_t, uint32_t, const char*,
                              OBJ_PROGRESSPROC, uintptr_t)>("TestObj_CopyObjectToFile");
  struct Case {
    const char* what;
    const tagCRPID* object;
    // A count of 0 means everything from the offset to the end; another count must be there in
    // full or the copy fails.
    uint32_t offset, count;
    size_t stopAfter;
    int16_t result;
    // The string expected as error text; 0 where the copy succeeds and no text is compared.
    int uiString;
    std::string file;
    std::vector<int> reports;
  };
  // From offset 10000 the blocks are 8192 and 1808 bytes: 8192 of 20000 gives 40 and 10000 gives
  // 50, so a good copy need not end at 100. Here a short last block is reported, unlike in the
  // copy from a file. Asking for 8000 bytes at 15000 finds just 5000: they are written, nothing is
  // reported and the result is 1.
  const Case cases[] = {
      {"whole", &id, 0, 0, 1000, 0, 0, bytes, {40, 81, 100}},
      {"from the middle", &id, 10000, 0, 1000, 0, 0, bytes.substr(10000), {40, 50}},
      {"past the end", &id, 15000, 8000, 1000, 1, 24, bytes.substr(15000), {}},
      {"stopped", &id, 0, 0, 1, 1, 21, bytes.substr(0, 8192), {40}},
      {"empty", &empty, 0, 0, 1000, 0, 0, "", {}},
      {"empty, a count given", &empty, 0, 10, 1000, 1, 24, "", {}},
  };
  for (const Case& c : cases) {
    Progress progress;
    progress.stopAfter = c.stopAfter;
    EXPECT_EQ(copy(m_corpus, c.object, c.offset, c.count, Path("out.bin").c_str(), &Progress::Proc,
                   progress.User()),
              c.result)
        << c.what;
    // The cases share one output file, so a shorter copy also shows that the earlier contents were
    // cut off. A failed copy keeps its partial file at this level; Obj_StoreToFileA is what
    // deletes it.
    EXPECT_EQ(arbortest::ReadText(Path("out.bin")), c.file) << c.what;
    EXPECT_EQ(progress.reports, c.reports) << c.what;
    if (c.uiString) {
      EXPECT_EQ(Error(), UiString(c.uiString)) << c.what;
    }
  }
}

TEST_F(CorpusHost, ProgressOfAStepIsAShareOfTheWhole) {
  // The arguments are the number of steps, the step counted from 0, and the percentage reached
  // within that step.
  auto report = Obj<int16_t (*)(int16_t, int16_t, int16_t, OBJ_PROGRESSPROC, uintptr_t)>(
      "TestObj_ProgressReport");
  Progress progress;
  EXPECT_EQ(report(1, 0, 37, &Progress::Proc, progress.User()), 1);
  EXPECT_EQ(report(3, 1, 50, &Progress::Proc, progress.User()), 1);
  EXPECT_EQ(report(3, 2, 100, &Progress::Proc, progress.User()), 1);
  EXPECT_EQ(report(2, 0, 10, nullptr, 0), 1) << "no callback: go on";
  // Half of step 1 of 3 is 33 + 16 = 49, both parts cut down. The end of the last step must be
  // exactly 100, where three shares of 33 would stop at 99. The call without a callback adds no
  // entry.
  EXPECT_EQ(progress.reports, (std::vector<int>{37, 33 + 16, 67 + 33}));
}

// Counts GDI calls to tell a paint from the cached bitmap, one BitBlt, from one that plays the
// metafile again. The steps depend on each other: the load counter and the cache carry over from
// paint to paint.
TEST_F(CorpusHost, ASecondPaintAtTheSameSizeAndBackgroundIsOneBlockTransfer) {
  const Raster pattern = objtest::Pattern(40, 30);
  Canvas canvas(100, 80);
  POBJECT object = LoadPicture(pattern, canvas.dc);
  ASSERT_NE(object, nullptr);
  int16_t width = 0, height = 0;
  EXPECT_EQ(Obj<PFN_OBJ_GETSIZE>("Obj_GetSize")(object, &width, &height), 0);
  EXPECT_EQ(width, 40 * 15);  // 96 units per inch: 15 twips a unit
  EXPECT_EQ(height, 30 * 15);
  auto paint = Obj<PFN_OBJ_PAINT>("Obj_Paint");
  auto loads = Obj<int32_t (*)(POBJECT)>("TestObj_MetafileLoads");
  auto state = Obj<int32_t (*)(POBJECT)>("TestObj_ViewState");
  EXPECT_EQ(loads(object), 1) << "no stored size: made at load to learn it";
  const RECT all{0, 0, 100, 80};

  ArborGdiLogEnable(1);
  ASSERT_EQ(paint(object, canvas.dc, 10, 5, &all, 0), 0) << Error();
  // The picture is played once, into the cached bitmap, and that bitmap is then copied once to the
  // canvas.
  EXPECT_EQ(ArborGdiLogCount("PlayMetaFile"), 1);
  EXPECT_EQ(ArborGdiLogCount("BitBlt"), 1);
  EXPECT_EQ(state(object), 2) << "cached, the metafile dropped";
  for (int y = 0; y < 30; ++y) {
    for (int x = 0; x < 40; ++x) {
      ASSERT_EQ(canvas.At(10 + x, 5 + y), PatternColour(pattern, x, y)) << x << ", " << y;
    }
  }
  // The picture covers x from 10 to 49 and y from 5 to 34, so these two points lie just outside
  // it.
  EXPECT_EQ(canvas.At(9, 5), RGB(255, 255, 255));
  EXPECT_EQ(canvas.At(50, 35), RGB(255, 255, 255));

  ArborGdiLogClear();
  PatBlt(canvas.dc, 0, 0, 100, 80, WHITENESS);
  // Cleared again after the canvas is whitened, so that the counts below belong to the paint
  // alone.
  ArborGdiLogClear();
  ASSERT_EQ(paint(object, canvas.dc, 20, 0, &all, 0), 0);
  EXPECT_EQ(ArborGdiLogCount("BitBlt"), 1);
  EXPECT_EQ(ArborGdiLogCount("PlayMetaFile"), 0);
  EXPECT_EQ(ArborGdiLogCount("ExtTextOut"), 0) << "nothing erased";
  EXPECT_EQ(loads(object), 1);
  EXPECT_EQ(canvas.At(20, 0), PatternColour(pattern, 0, 0));
  EXPECT_EQ(canvas.At(59, 29), PatternColour(pattern, 39, 29));

  // A new background and a new size each make the picture again.
  SetBkColor(canvas.dc, RGB(0, 0, 255));
  ArborGdiLogClear();
  ASSERT_EQ(paint(object, canvas.dc, 0, 0, &all, 0), 0);
  EXPECT_EQ(ArborGdiLogCount("PlayMetaFile"), 1);
  // The metafile was dropped once the bitmap existed, so making the bitmap anew means loading it
  // again as well.
  EXPECT_EQ(loads(object), 2);
  // 1200 x 900 twips are 80 x 60 pixels at 96 per inch, twice the picture's own 40 x 30.
  EXPECT_EQ(Obj<PFN_OBJ_SETSIZE>("Obj_SetSize")(object, 80 * 15, 60 * 15), 0);
  ArborGdiLogClear();
  ASSERT_EQ(paint(object, canvas.dc, 0, 0, &all, 0), 0);
  EXPECT_EQ(ArborGdiLogCount("PlayMetaFile"), 1);
  EXPECT_EQ(loads(object), 3);
  EXPECT_EQ(canvas.At(79, 59), PatternColour(pattern, 39, 29)) << "stretched twice";
  EXPECT_EQ(canvas.At(80, 60), RGB(255, 255, 255)) << "the canvas beyond stays";

  // A direct paint plays the picture without the cache and erases nothing.
  ArborGdiLogClear();
  // The last argument, 1, asks for the direct paint; the paints above pass 0 and go through the
  // cache.
  ASSERT_EQ(paint(object, canvas.dc, 0, 0, &all, 1), 0);
  EXPECT_EQ(ArborGdiLogCount("PlayMetaFile"), 1);
  EXPECT_EQ(ArborGdiLogCount("BitBlt"), 0);
  EXPECT_EQ(ArborGdiLogCount("ExtTextOut"), 0);
  ArborGdiLogEnable(0);

  Obj<PFN_OBJ_DESTROY>("Obj_Destroy")(object);
}

TEST_F(CorpusHost, TwipsBecomePixelsAtTheDevicesPixelsPerInchRounded) {
  // 600 x 450 twips at 120 pixels per inch: 50 x 37.5, rounded to 38.
  ArborGdiSetScreen(120, 120, 0, 1024, 768);
  Canvas canvas(80, 60);
  POBJECT object = LoadPicture(objtest::Pattern(40, 30), canvas.dc);
  ASSERT_NE(object, nullptr);
  ASSERT_EQ(Obj<PFN_OBJ_PAINT>("Obj_Paint")(object, canvas.dc, 0, 0, nullptr, 0), 0) << Error();
  // The picture fills columns 0 to 49 and rows 0 to 37, so this is its last pixel. The two points
  // below are the first column and the first row beyond it.
  EXPECT_NE(canvas.At(49, 37), RGB(255, 255, 255));
  EXPECT_EQ(canvas.At(50, 0), RGB(255, 255, 255));
  EXPECT_EQ(canvas.At(0, 38), RGB(255, 255, 255));
  Obj<PFN_OBJ_DESTROY>("Obj_Destroy")(object);
}

TEST_F(CorpusHost, OnAPaletteDeviceThePaletteInUseIsSelectedAndRealisedForTheCopy) {
  ArborGdiSetScreen(96, 96, 1, 1024, 768);
  std::vector<uint8_t> indices, rgb;
  objtest::PalettePattern(12, 6, &indices, &rgb);
  ASSERT_TRUE(objtest::WriteGif(Path("g.gif"), 12, 6, indices, rgb));
  const tagCRPID id = LoadFromFile(Path("g.gif"), "gif");
  Canvas canvas(20, 20);
  POBJECT object = nullptr;
  ASSERT_EQ(Obj<PFN_OBJ_LOAD>("Obj_Load")(&m_client, m_corpus, &id, canvas.dc, &object), 0);
  auto paint = Obj<PFN_OBJ_PAINT>("Obj_Paint");
  // This first paint builds the cache before the log is on, so the counts that follow describe a
  // copy from the cached bitmap.
  ASSERT_EQ(paint(object, canvas.dc, 0, 0, nullptr, 0), 0);
  ArborGdiLogEnable(1);
  ArborGdiLogClear();
  ASSERT_EQ(paint(object, canvas.dc, 0, 0, nullptr, 0), 0);
  EXPECT_EQ(ArborGdiLogCount("BitBlt"), 1);
  EXPECT_EQ(ArborGdiLogCount("RealizePalette"), 1);
  EXPECT_EQ(ArborGdiLogCount("SelectPalette"), 2) << "selected, then the old one back";
  // The same object with its cache in place is painted on a device without a palette: the copy
  // still happens, but the palette must be left alone.
  ArborGdiSetScreen(96, 96, 0, 1024, 768);
  Canvas plain(20, 20);  // made after: without a palette
  ArborGdiLogClear();
  ASSERT_EQ(paint(object, plain.dc, 0, 0, nullptr, 0), 0);
  EXPECT_EQ(ArborGdiLogCount("BitBlt"), 1);
  EXPECT_EQ(ArborGdiLogCount("RealizePalette"), 0) << "a device without a palette";
  ArborGdiLogEnable(0);
  Obj<PFN_OBJ_DESTROY>("Obj_Destroy")(object);
}

// A picture that cannot be read still loads, and takes the fallback size of 360 x 360 twips
// because there is nothing to measure. Failure appears when it is played or painted.
TEST_F(CorpusHost, APictureThatCannotBeMadeStillHasItsRectangleFilled) {
  // Text is no picture any import filter reads.
  arbortest::WriteText(Path("notes.txt"), "Plain words, no picture at all.\n");
  const tagCRPID id = LoadFromFile(Path("notes.txt"), "notes");
  Canvas canvas(50, 40);
  POBJECT object = nullptr;
  ASSERT_EQ(Obj<PFN_OBJ_LOAD>("Obj_Load")(&m_client, m_corpus, &id, canvas.dc, &object), 0)
      << "a picture that cannot be made loads";
  int16_t width = 0, height = 0;
  Obj<PFN_OBJ_GETSIZE>("Obj_GetSize")(object, &width, &height);
  EXPECT_EQ(width, 360);
  EXPECT_EQ(height, 360);
  auto play =
      Obj<int16_t (*)(POBJECT, HDC, int, int, const RECT*, int)>("TestObj_PlayObjectMetafile");
  SetBkColor(canvas.dc, RGB(200, 0, 0));
  const RECT rect{5, 5, 20, 15};
  // The last argument is the direct flag. With 1 the call fails without touching the canvas; with
  // 0 below, the rectangle is filled with the background colour before the failure is returned.
  EXPECT_EQ(play(object, canvas.dc, 0, 0, &rect, 1), 1);
  EXPECT_EQ(canvas.At(5, 5), RGB(255, 255, 255)) << "no erase asked";
  EXPECT_EQ(play(object, canvas.dc, 0, 0, &rect, 0), 1);
  // String 28 holds a %s placeholder, which the framework is expected to fill with the text put in
  // here.
  EXPECT_EQ(Error(), UiString(28).replace(UiString(28).find("%s"), 2, "NAP"));
  EXPECT_EQ(canvas.At(5, 5), RGB(200, 0, 0));
  // A RECT leaves out its right and bottom edges: (19, 14) is the last pixel filled and (20, 15)
  // the first one left white.
  EXPECT_EQ(canvas.At(19, 14), RGB(200, 0, 0));
  EXPECT_EQ(canvas.At(20, 15), RGB(255, 255, 255));
  EXPECT_EQ(canvas.At(4, 5), RGB(255, 255, 255));
  // Painting it fails with the same text and leaves the area erased.
  PatBlt(canvas.dc, 0, 0, 50, 40, WHITENESS);
  EXPECT_EQ(Obj<PFN_OBJ_PAINT>("Obj_Paint")(object, canvas.dc, 0, 0, &rect, 0), 1);
  EXPECT_EQ(canvas.At(10, 10), RGB(200, 0, 0));
  EXPECT_EQ(Obj<int32_t (*)(POBJECT)>("TestObj_ViewState")(object), 0) << "nothing cached";
  Obj<PFN_OBJ_DESTROY>("Obj_Destroy")(object);
}

TEST_F(CorpusHost, TheClipboardGetsTheMetafileMadeAgainInHundredthsOfAMillimetre) {
  const Raster pattern = objtest::Pattern(16, 8);
  Canvas canvas(40, 40);
  POBJECT object = LoadPicture(pattern, canvas.dc);
  ASSERT_NE(object, nullptr);
  auto paint = Obj<PFN_OBJ_PAINT>("Obj_Paint");
  auto copy = Obj<PFN_OBJ_COPYTOCLIPBOARD>("Obj_CopyToClipboard");
  auto loads = Obj<int32_t (*)(POBJECT)>("TestObj_MetafileLoads");
  // Painting first leaves the cached bitmap and drops the metafile, so the copy below has to make
  // the metafile again and the load counter goes from 1 to 2.
  ASSERT_EQ(paint(object, canvas.dc, 0, 0, nullptr, 0), 0);
  ASSERT_EQ(Obj<int32_t (*)(POBJECT)>("TestObj_ViewState")(object), 2) << "metafile dropped";
  ASSERT_EQ(Obj<PFN_OBJ_SETSIZE>("Obj_SetSize")(object, 1440, 720), 0);

  ASSERT_TRUE(OpenClipboard(nullptr));
  EmptyClipboard();
  ASSERT_EQ(copy(object), 0) << Error();
  EXPECT_EQ(loads(object), 2) << "made again from the stored object";
  auto block = static_cast<HGLOBAL>(GetClipboardData(CF_METAFILEPICT));
  ASSERT_NE(block, nullptr);
  int32_t mode = 0, x = 0, y = 0;
  HMETAFILE metafile = nullptr;
  ArborGetMetafilePict(GlobalLock(block), &mode, &x, &y, &metafile);
  GlobalUnlock(block);
  EXPECT_EQ(mode, MM_ANISOTROPIC);
  // 1440 x 720 twips are 1 x 0.5 inch, and an inch is 2540 hundredths of a millimetre: 2540 x
  // 1270. The size comes from Obj_SetSize, not from the 16 x 8 pixels of the picture.
  EXPECT_EQ(x, 2540);
  EXPECT_EQ(y, 1270);
  // The clipboard's metafile is a copy that draws the picture.
  Canvas played(16, 8);
  // In this mode the viewport extent decides the scale. With 16 x 8 device units one picture pixel
  // falls on one canvas pixel, and the colours can be compared directly.
  SetMapMode(played.dc, MM_ANISOTROPIC);
  SetViewportExtEx(played.dc, 16, 8, nullptr);
  ASSERT_TRUE(PlayMetaFile(played.dc, metafile));
  EXPECT_EQ(played.At(3, 2), PatternColour(pattern, 3, 2));
  EXPECT_EQ(played.At(15, 7), PatternColour(pattern, 15, 7));
  CloseClipboard();

  // A clipboard that is not open refuses: nothing is left behind.
  const int globals = ArborGdiLiveCount(0), metafiles = ArborGdiLiveCount(OBJ_METAFILE);
  EXPECT_EQ(copy(object), 1);
  EXPECT_EQ(Error(), UiString(48));
  // Both live counts must be as before: the memory block and the metafile made for the clipboard
  // are freed when it does not take them over.
  EXPECT_EQ(ArborGdiLiveCount(0), globals);
  EXPECT_EQ(ArborGdiLiveCount(OBJ_METAFILE), metafiles);
  Obj<PFN_OBJ_DESTROY>("Obj_Destroy")(object);
}

TEST_F(CorpusHost, AStoredSizeIsTakenAndThePictureMadeOnlyWhenPainted) {
  ASSERT_TRUE(objtest::WritePng(Path("s.png"), objtest::Pattern(10, 10)));
  const tagCRPID id = LoadFromFile(Path("s.png"), "sized");
  // Two 16-bit values, low byte first, width before height: 0x0320 is 800 and 0x0258 is 600.
  const uint8_t size[4] = {0x20, 0x03, 0x58, 0x02};  // 800 x 600 twips
  ASSERT_EQ(CRP(CRP_WRITEPROPERTYA)(m_corpus, &id, CRP_OWNER_OBJECT, "SZE", size, 0, 4), 0)
      << CrpError();
  Canvas canvas(60, 60);
  POBJECT object = nullptr;
  ASSERT_EQ(Obj<PFN_OBJ_LOAD>("Obj_Load")(&m_client, m_corpus, &id, canvas.dc, &object), 0);
  auto loads = Obj<int32_t (*)(POBJECT)>("TestObj_MetafileLoads");
  // With a size stored there is nothing to measure, so the load does not make the metafile; the
  // paint further down makes it for the first time.
  EXPECT_EQ(loads(object), 0);
  int16_t width = 0, height = 0;
  Obj<PFN_OBJ_GETSIZE>("Obj_GetSize")(object, &width, &height);
  EXPECT_EQ(width, 800);
  EXPECT_EQ(height, 600);
  ASSERT_EQ(Obj<PFN_OBJ_PAINT>("Obj_Paint")(object, canvas.dc, 0, 0, nullptr, 0), 0);
  EXPECT_EQ(loads(object), 1);
  // 800 twips at 96 dpi: 53 pixels (53.3 rounded).
  EXPECT_NE(canvas.At(52, 39), RGB(255, 255, 255));
  // The height is 600 * 96 / 1440 = 40 pixels exactly, so rows 0 to 39 are drawn and (53, 40) lies
  // beyond both edges.
  EXPECT_EQ(canvas.At(53, 40), RGB(255, 255, 255));
  Obj<PFN_OBJ_DESTROY>("Obj_Destroy")(object);
}

TEST_F(CorpusHost, APictureLargerThanSixteenBitsOfTwipsKeepsItsShapeAtTheLargestSize) {
  // 2400 pixels at 96 units per inch are 36000 twips, past the 32767 a
  // size holds: the picture is measured at the largest size of its shape.
  struct Case {
    int width, height;
    int16_t twipsWide, twipsHigh;
  };
  // The long side is brought from 36000 down to 32767 and the short side by the same ratio: 3
  // pixels are 45 twips, and 45 * 32767 / 36000 is 40.96, rounded to 41. The second case swaps the
  // sides.
  const Case cases[] = {{2400, 3, 32767, 41}, {3, 2400, 41, 32767}};
  for (const Case& c : cases) {
    const Raster pattern = objtest::Pattern(c.width, c.height);
    Canvas canvas(40, 40);
    const std::string name = "large" + std::to_string(c.width);
    POBJECT object = LoadPicture(pattern, canvas.dc, name.c_str());
    ASSERT_NE(object, nullptr);
    int16_t width = 0, height = 0;
    EXPECT_EQ(Obj<PFN_OBJ_GETSIZE>("Obj_GetSize")(object, &width, &height), 0);
    EXPECT_EQ(width, c.twipsWide) << name;
    EXPECT_EQ(height, c.twipsHigh) << name;
    // Painted from its top left to the right and down, not mirrored.
    ASSERT_EQ(Obj<PFN_OBJ_PAINT>("Obj_Paint")(object, canvas.dc, 0, 0, nullptr, 0), 0) << Error();
    EXPECT_EQ(canvas.At(0, 0), PatternColour(pattern, 0, 0)) << name;
    // The long side comes to 2184 pixels for the picture's 2400, so near the corner a canvas pixel
    // still shows the picture pixel of the same position.
    EXPECT_EQ(canvas.At(1, 1), PatternColour(pattern, 1, 1)) << name;
    Obj<PFN_OBJ_DESTROY>("Obj_Destroy")(object);
  }
}

TEST_F(CorpusHost, PalettesComeFromTheFilterAndTheHostMaySetItsOwn) {
  std::vector<uint8_t> indices, rgb;
  objtest::PalettePattern(12, 6, &indices, &rgb);
  ASSERT_TRUE(objtest::WriteGif(Path("g.gif"), 12, 6, indices, rgb));
  const tagCRPID id = LoadFromFile(Path("g.gif"), "gif");
  POBJECT object = nullptr;
  HDC screen = GetDC(nullptr);
  ASSERT_EQ(Obj<PFN_OBJ_LOAD>("Obj_Load")(&m_client, m_corpus, &id, screen, &object), 0);
  ReleaseDC(nullptr, screen);
  HPALETTE own = nullptr;
  EXPECT_EQ(Obj<PFN_OBJ_GETPALETTE>("Obj_GetPalette")(object, &own), 0);
  auto setPalette = Obj<PFN_OBJ_SETPALETTE>("Obj_SetPalette");
  ASSERT_NE(own, nullptr) << "the GIF's colour table";
  uint8_t entry[4] = {};
  // Reads entry 1 alone, as red, green, blue and a flags byte. The flags are left out of the
  // comparison, and bytes 3 to 5 of rgb are the same colour in the GIF's table.
  ASSERT_EQ(GetPaletteEntries(own, 1, 1, entry), 1u);
  EXPECT_EQ(std::vector<uint8_t>(entry, entry + 3),
            std::vector<uint8_t>(rgb.begin() + 3, rgb.begin() + 6));
  // A LOGPALETTE written byte by byte: version 0x0300 with its low byte first, a count of 1, then
  // one entry of red 10, green 20, blue 30 and flags 0.
  uint8_t logical[4 + 4] = {0x00, 0x03, 1, 0, 10, 20, 30, 0};
  HPALETTE mine = CreatePalette(logical);
  // The call returns the palette now in use, so the host's own comes straight back, and null below
  // brings back the one from the file.
  EXPECT_EQ(setPalette(object, mine), mine);
  EXPECT_EQ(setPalette(object, nullptr), own) << "0: the picture's own again";
  Obj<PFN_OBJ_DESTROY>("Obj_Destroy")(object);
  // The host made this palette and deletes it itself, after the object that used it is gone.
  DeleteObject(mine);
}

TEST_F(CorpusHost, AStaleObjectHandleFailsWithATextAndNothingElse) {
  HDC screen = GetDC(nullptr);
  POBJECT object = LoadPicture(objtest::Pattern(4, 4), screen);
  ReleaseDC(nullptr, screen);
  Obj<PFN_OBJ_DESTROY>("Obj_Destroy")(object);
  int16_t width = 0, height = 0;
  // One handle was real and has been destroyed; the other is the address of a local variable and
  // never was one. Both must be turned down before anything behind them is used as an object.
  for (POBJECT stale : {object, reinterpret_cast<POBJECT>(&width)}) {
    EXPECT_EQ(Obj<PFN_OBJ_GETSIZE>("Obj_GetSize")(stale, &width, &height), 1);
    EXPECT_NE(Error().find("not valid"), std::string::npos) << Error();
    EXPECT_EQ(Obj<PFN_OBJ_PAINT>("Obj_Paint")(stale, nullptr, 0, 0, nullptr, 0), 1);
    EXPECT_EQ(Obj<PFN_OBJ_COPYTOCLIPBOARD>("Obj_CopyToClipboard")(stale), 1);
    Obj<PFN_OBJ_DESTROY>("Obj_Destroy")(stale);
  }
  EXPECT_EQ(Obj<PFN_OBJ_LOAD>("Obj_Load")(&m_client, m_corpus, nullptr, nullptr, &object), 1);
  // The variable still held the destroyed handle before this call, so null shows that a failing
  // load clears the caller's pointer.
  EXPECT_EQ(object, nullptr);
}

// A paint that fails because of its device context must not cost the cached bitmap, which the next
// good paint can still use.
TEST_F(CorpusHost, APaintOnNoDeviceContextFailsWithATextAndLeavesTheCacheAlone) {
  Canvas canvas(20, 20);
  POBJECT object = LoadPicture(objtest::Pattern(6, 6), canvas.dc);
  ASSERT_NE(object, nullptr);
  auto paint = Obj<PFN_OBJ_PAINT>("Obj_Paint");
  auto state = Obj<int32_t (*)(POBJECT)>("TestObj_ViewState");
  ASSERT_EQ(paint(object, canvas.dc, 0, 0, nullptr, 0), 0) << Error();
  ASSERT_EQ(state(object) & 3, 2) << "cached, the metafile dropped";
  HDC gone = CreateCompatibleDC(canvas.dc);
  DeleteDC(gone);
  // Tries both a null context and one that has been deleted. The cast is needed because the
  // elements of a braced list must share one type.
  for (HDC dc : {static_cast<HDC>(nullptr), gone}) {
    for (int16_t direct : {0, 1}) {
      EXPECT_EQ(paint(object, dc, 0, 0, nullptr, direct), 1) << direct;
      EXPECT_NE(Error().find("device context"), std::string::npos) << Error();
      EXPECT_EQ(state(object) & 3, 2) << "the cached bitmap still serves";
    }
  }
  ArborGdiLogEnable(1);
  ASSERT_EQ(paint(object, canvas.dc, 2, 2, nullptr, 0), 0) << Error();
  EXPECT_EQ(ArborGdiLogCount("BitBlt"), 1);
  // Nothing is played again: the bitmap made before the failures still serves.
  EXPECT_EQ(ArborGdiLogCount("PlayMetaFile"), 0);
  ArborGdiLogEnable(0);
  Obj<PFN_OBJ_DESTROY>("Obj_Destroy")(object);
}

// The relay turns a right button release into a posted WM_CONTEXTMENU for the parent window, as
// long as the reported system version is below 4.0. The windows are nested as top, child and bar,
// with bar belonging to the header class.
TEST_F(CorpusHost, ARightButtonReleaseBecomesAContextMenuOnlyBeforeVersionFour) {
  WNDCLASSA plain{};
  plain.lpszClassName = "Relay Plain";
  WNDCLASSA header{};
  header.lpszClassName = "Arbor Header";
  ASSERT_TRUE(RegisterClassA(&plain));
  ASSERT_TRUE(RegisterClassA(&header));
  HWND top = CreateWindowExA(0, "Relay Plain", "", WS_OVERLAPPED, 100, 50, 300, 200, nullptr,
                             nullptr, nullptr, nullptr);
  HWND child = CreateWindowExA(0, "Relay Plain", "", WS_CHILD, 10, 20, 100, 100, top, nullptr,
                               nullptr, nullptr);
  HWND bar = CreateWindowExA(0, "Arbor Header", "", WS_CHILD, 0, 0, 100, 10, child, nullptr,
                             nullptr, nullptr);
  ASSERT_TRUE(top && child && bar);
  auto relay = Obj<intptr_t (*)(HWND, uint32_t, uintptr_t, intptr_t)>("TestObj_RelayRightButtonUp");
  ArborGdiSetVersion(3, 10, 0, 0);
  struct Case {
    HWND from;
    uint32_t message;
    HWND to;   // null: nothing posted
    int x, y;  // screen position
  };
  // The click is at (5, 6) in the sending window and the message carries screen coordinates. Child
  // starts at 100 + 10, 50 + 20, which gives (115, 76); bar sits at child's origin and gives the
  // same point; top gives (105, 56). A button press posts nothing.
  const Case cases[] = {
      {child, WM_RBUTTONUP, top, 115, 76},
      {bar, WM_RBUTTONUP, top, 115, 76},  // a header's grandparent
      {top, WM_RBUTTONUP, top, 105, 56},  // no child: itself
      {child, WM_RBUTTONDOWN, nullptr, 0, 0},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(relay(c.from, c.message, 7, MAKELPARAM(5, 6)), 0);
    for (HWND w : {top, child, bar}) {
      MSG message{};
      // The windows that are not the target must have received nothing.
      if (w != c.to) {
        EXPECT_EQ(ArborPostedMessageCount(w), 0);
        continue;
      }
      ASSERT_TRUE(ArborTakePostedMessage(w, &message));
      EXPECT_EQ(message.message, static_cast<uint32_t>(WM_CONTEXTMENU));
      // wParam names the window that was clicked, not the one the message goes to, and the 7
      // passed to the relay is not carried over.
      EXPECT_EQ(message.wParam, reinterpret_cast<uintptr_t>(c.from));
      EXPECT_EQ(GET_X_LPARAM(message.lParam), c.x);
      EXPECT_EQ(GET_Y_LPARAM(message.lParam), c.y);
      EXPECT_EQ(ArborPostedMessageCount(w), 0);
    }
  }
  ArborGdiSetVersion(4, 0, 950, 0);
  EXPECT_EQ(relay(child, WM_RBUTTONUP, 7, MAKELPARAM(5, 6)), 0);
  EXPECT_EQ(ArborPostedMessageCount(top), 0) << "from 4.0 on the default procedure has it";
  // Destroying top takes child and bar with it, and a post to the destroyed window must then fail.
  DestroyWindow(top);
  EXPECT_FALSE(PostMessageA(top, WM_CONTEXTMENU, 0, 0));
  // The classes go last, because Windows does not unregister a class while a window of it exists.
  UnregisterClassA("Relay Plain", nullptr);
  UnregisterClassA("Arbor Header", nullptr);
}

}  // namespace
