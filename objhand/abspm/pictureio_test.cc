// Pictures imported into a real corpus and exported from it through the
// bitmap handler, found through the registry, under the progress window.
#include "objhand/abspm/pictureio.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <cstdio>
#include <cstring>
#include <fstream>
#include <string>

#include "arbor_uidriver.h"
#include "objhand.h"
#include "objhand/abspm/progress.h"
#include "objhand/common/support.h"
#include "objhand/testhandler/corpushost.h"

namespace obj {
namespace {

// A side x side bitmap of 24 bits.
std::string Bmp(uint32_t side = 2) {
  std::string b;
  // Bytes are appended low first, so the file comes out little-endian on any host.
  auto u16 = [&](uint32_t v) {
    b += char(v & 255);
    b += char((v >> 8) & 255);
  };
  auto u32 = [&](uint32_t v) {
    u16(v & 0xFFFF);
    u16(v >> 16);
  };
  // Rows are padded to a multiple of 4 bytes: side 2 needs 6 bytes and takes 8, side 200 needs
  // exactly 600.
  const uint32_t row = (side * 3 + 3) / 4 * 4;
  b += "BM";
  // The file size is both headers plus the pixel rows, 14 + 40 + 16 = 70 bytes for the default
  // side.
  u32(14 + 40 + row * side);
  u32(0);
  u32(14 + 40);
  u32(40);
  u32(side);
  u32(side);
  u16(1);
  u16(24);
  u32(0);
  u32(row * side);
  u32(2835);
  u32(2835);
  u32(0);
  u32(0);
  // Every byte is the same, so row order and padding make no difference to the picture.
  b += std::string(row * side, '\x7f');
  return b;
}

// The owner's procedure: a WM_APP posted to it presses Cancel in the
// progress window shown at that moment, as the user would mid-copy.
intptr_t OwnerProc(HWND window, uint32_t message, uintptr_t wparam, intptr_t lparam) {
  // Without a progress window the message falls through to the default procedure, so an early
  // WM_APP cancels nothing.
  if (message == WM_APP && CurrentProgressWindow() != nullptr) {
    SendMessageA(CurrentProgressWindow(), WM_COMMAND, IDCANCEL, 0);
    return 0;
  }
  return DefWindowProcA(window, message, wparam, lparam);
}

// Gives each test a corpus, the UI and control libraries, a registered and started bitmap handler,
// an owner window and a small bitmap file. Teardown undoes the process-wide parts, such as the
// environment variable and the window class, so tests do not affect one another.
class PictureTransferTest : public objtest::CorpusHostBase {
 protected:
  PictureTransferTest() : CorpusHostBase("pictureio") {}
  void SetUp() override {
    StartCorpus("pictures.crp", {"ImpBMP.so", "ExpBMP.so"});
    ArborUiReset();
    // Lists the folder the handler libraries are in, so that the folder check accepts them; it has
    // to be set before the first load by handler name.
    setenv("ARBOR_MODULE_PATH", arbortest::BinDir().c_str(), 1);
    ui = plat::LoadModule((arbortest::BinDir() + "/ObjENU4s.so").c_str());
    ASSERT_NE(ui, nullptr);
    // The status-window library, whose progress bar the progress template
    // names, as the spotmap handler loads it.
    controls = plat::LoadModule((arbortest::BinDir() + "/STDCTRLS.so").c_str());
    ASSERT_NE(controls, nullptr);
    // Messages and the fallback progress template come from this library, so it is set before any
    // transfer runs.
    SetUiLibrary(ui);
    bitmap = plat::LoadModule((arbortest::BinDir() + "/ABBMP4.so").c_str());
    ASSERT_NE(bitmap, nullptr) << plat::LastModuleError();
    // Registration writes the entry that LoadHandlerLibrary later reads for "Bitmap".
    ASSERT_EQ(
        reinterpret_cast<PFN_OBJ_REGISTERSERVER>(plat::FindExport(bitmap, "DLLREGISTERSERVER"))(),
        0);
    // Started here and matched by OBJ_STOP in TearDown.
    ASSERT_EQ(reinterpret_cast<PFN_OBJ_START>(plat::FindExport(bitmap, "OBJ_START"))(
                  OBJ_INTERFACE_VERSION),
              0);
    WNDCLASSA wc{};
    wc.lpfnWndProc = OwnerProc;
    wc.lpszClassName = "PictureOwner";
    RegisterClassA(&wc);
    // A real window is needed as owner: the tests check that it is enabled again, and it receives
    // the posted cancel.
    owner = CreateWindowExA(0, "PictureOwner", "owner", WS_POPUP | WS_VISIBLE, 0, 0, 300, 200,
                            nullptr, nullptr, nullptr, nullptr);
    file = Path("harbour.bmp");
    std::ofstream(file, std::ios::binary) << Bmp();
  }
  void TearDown() override {
    // GoogleTest runs TearDown even after a failed ASSERT in SetUp, so the handler may not have
    // been loaded.
    if (bitmap != nullptr) {
      reinterpret_cast<PFN_OBJ_STOP>(plat::FindExport(bitmap, "OBJ_STOP"))();
      plat::FreeModule(bitmap);
    }
    // The UI library is unset before its module is freed, so no stale handle stays registered.
    SetUiLibrary(nullptr);
    plat::FreeModule(ui);
    plat::FreeModule(controls);
    unsetenv("ARBOR_MODULE_PATH");
    ArborUiReset();
    UnregisterClassA("PictureOwner", nullptr);
    EndCorpus();
  }
  plat::ModuleHandle ui = nullptr, bitmap = nullptr, controls = nullptr;
  HWND owner = nullptr;
  std::string file;
};

// Runs the full round trip: the object must be found under the file title "harbour.bmp", and its
// id is then used for the export.
TEST_F(PictureTransferTest, ABitmapIsImportedUnderTheFileTitleAndExportedAgain) {
  std::string error;
  ASSERT_EQ(ImportPictureFile(owner, m_corpus, "Bitmap", file.c_str(), &error),
            TransferResult::kDone)
      << error;
  tagCRPID id{};
  ASSERT_EQ(CRP_GETOBJECTIDA(m_corpus, "Arbor Objects", "harbour.bmp", &id), 0) << CrpError();
  // An owner left disabled would leave the user unable to work after the transfer.
  EXPECT_TRUE(IsWindowEnabled(owner)) << "the owner enabled again";
  EXPECT_EQ(CurrentProgressWindow(), nullptr);
  EXPECT_TRUE(HandlerCanExport("Bitmap"));
  const std::string out = Path("copy.bmp");
  ASSERT_EQ(ExportPictureFile(owner, m_corpus, "Bitmap", id, "BMP", out.c_str(), &error),
            TransferResult::kDone)
      << error;
  struct stat info {};
  ASSERT_EQ(stat(out.c_str(), &info), 0);
  // 54 bytes are the two headers alone (14 + 40), so a larger file must also hold pixel data.
  EXPECT_GT(info.st_size, 54);
}

TEST_F(PictureTransferTest, AFailedImportGivesTheHandlersOwnText) {
  std::string error;
  const std::string broken = Path("broken.bmp");
  // The signature is right but the whole file is 14 bytes, too short for the 40-byte header that
  // should follow.
  std::ofstream(broken, std::ios::binary) << "BMnot a bitmap";
  EXPECT_EQ(ImportPictureFile(owner, m_corpus, "Bitmap", broken.c_str(), &error),
            TransferResult::kFailed);
  EXPECT_FALSE(error.empty());
  EXPECT_TRUE(IsWindowEnabled(owner));
}

// Each name fails for a different reason: a folder not listed, a relative path with a slash, a
// path climbing out with "..", no registration, and a slash in the handler name itself.
TEST_F(PictureTransferTest, HandlerLibrariesLoadOnlyFromTheAllowedFolders) {
  // The same library copied elsewhere and registered from there.
  const std::string stray = Path("ABBMP4.so");
  {
    std::ifstream in(arbortest::BinDir() + "/ABBMP4.so", std::ios::binary);
    std::ofstream(stray, std::ios::binary) << in.rdbuf();
  }
  ASSERT_TRUE(WriteOption(3, kObjectHandlersKey, "Stray", stray.c_str()));
  ASSERT_TRUE(WriteOption(3, kObjectHandlersKey, "Relative", "lib/ABBMP4.so"));
  // As text this path begins with the allowed folder, so comparing prefixes would accept it;
  // resolving it first shows where it really leads.
  ASSERT_TRUE(WriteOption(3, kObjectHandlersKey, "Climbing",
                          (arbortest::BinDir() + "/../../../../../.." + stray).c_str()));
  EXPECT_FALSE(IsAllowedHandlerPath(stray.c_str()));
  for (const char* handler : {"Stray", "Relative", "Climbing", "Missing", "../Bitmap"}) {
    EXPECT_EQ(LoadHandlerLibrary(handler), nullptr) << handler;
    EXPECT_FALSE(HandlerCanExport(handler)) << handler;
    std::string error;
    EXPECT_EQ(ImportPictureFile(owner, m_corpus, handler, file.c_str(), &error),
              TransferResult::kNoLibrary)
        << handler;
  }
  // The counterpart to the refusals: a properly registered handler does load, so the nulls above
  // are not a general loading failure.
  plat::ModuleHandle allowed = LoadHandlerLibrary("Bitmap");
  EXPECT_NE(allowed, nullptr);
  plat::FreeModule(allowed);
}

TEST_F(PictureTransferTest, CancelInTheProgressWindowEndsTheImportWithoutAMessage) {
  const std::string big = Path("large.bmp");
  // 200 rows of 600 bytes give a file of 120054 bytes, against 70 for the default bitmap.
  std::ofstream(big, std::ios::binary) << Bmp(200);
  std::string error;
  // Posted before the import starts, so it waits in the queue until messages are dispatched while
  // the progress window is up.
  PostMessageA(owner, WM_APP, 0, 0);
  EXPECT_EQ(ImportPictureFile(owner, m_corpus, "Bitmap", big.c_str(), &error),
            TransferResult::kAborted);
  EXPECT_TRUE(error.empty()) << "no message for an abort";
  EXPECT_TRUE(IsWindowEnabled(owner));
  EXPECT_EQ(CurrentProgressWindow(), nullptr);
  EXPECT_EQ(ArborUiFailureCount(), 0);
}

TEST(CompleteExportName, AddsTheChosenFormatsExtensionToANameWithoutOne) {
  // Pairs of description and patterns, counted from 1. The final \0 and the literal's own
  // terminator together end the list.
  static const char kFilter[] = "Bitmaps\0*.BMP;*.DIB\0All files\0*.*\0";
  struct Case {
    const char* typed;
    int index;
    const char* file;
    const char* format;
  } cases[] = {
      {"/tmp/maps.v2/report", 1, "/tmp/maps.v2/report.BMP", "BMP"},  // a '.' in the folder only
      {"/tmp/report", 2, "/tmp/report", ""},                         // "*.*": none
      {"/tmp/report.dib", 1, "/tmp/report.dib", "dib"},
      {"report", 1, "report.BMP", "BMP"},
  };
  for (const Case& c : cases) {
    // Each case gets a fresh writable copy because the function changes the name in place.
    char file[64];
    std::snprintf(file, sizeof file, "%s", c.typed);
    EXPECT_EQ(CompleteExportName(file, sizeof file, kFilter, c.index), c.format) << c.typed;
    EXPECT_STREQ(file, c.file);
  }
  // Seven characters and the terminator fill all 8 bytes, so the name must stay untouched and the
  // format empty.
  char tight[8] = "/a/abcd";  // no room for ".BMP"
  EXPECT_EQ(CompleteExportName(tight, sizeof tight, kFilter, 1), "");
  EXPECT_STREQ(tight, "/a/abcd");
}

}  // namespace
}  // namespace obj
