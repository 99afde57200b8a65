// The services around the device: memory blocks, the clipboard, window
// classes and windows, cursors, metrics, the scripted message box,
// temporary names and the version.
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstring>
#include <filesystem>

#include "platform/gdi/testing.h"

namespace {

// Drives the public calls of the emulated window system and checks both what they return and what
// later calls report about the same handles. Steps inside a test build on each other: a block,
// class or window made early is used, then freed or destroyed, and its stale handle is tried
// again. Several tests clean up by hand, by unregistering a class, emptying the clipboard or
// calling ArborGdiReset, so a step added after that cleanup starts from a changed state.
class UserTest : public gditest::DisplayTest {};

TEST_F(UserTest, MemoryBlocksCountLocksAndKeepTheirSize) {
  HGLOBAL block = GlobalAlloc(GMEM_MOVEABLE | GMEM_ZEROINIT | GMEM_DDESHARE, 8);
  ASSERT_NE(block, nullptr);
  EXPECT_EQ(GlobalSize(block), 8u) << "exactly what was asked";
  // The lock count shares one word with other flags, so it has to be masked out before it is
  // compared.
  EXPECT_EQ(GlobalFlags(block) & GMEM_LOCKCOUNT, 0u);
  auto* p = static_cast<uint8_t*>(GlobalLock(block));
  ASSERT_NE(p, nullptr);
  EXPECT_EQ(std::count(p, p + 8, 0), 8);
  // A second lock gives the same address and raises the count to 2; the unlocks below have to
  // match both.
  EXPECT_EQ(GlobalLock(block), p);
  EXPECT_EQ(GlobalFlags(block) & GMEM_LOCKCOUNT, 2u);
  // The result says whether locks remain, not whether the call worked: 2 to 1 gives true, 1 to 0
  // gives false, and a further call at 0 gives false as well.
  EXPECT_TRUE(GlobalUnlock(block));
  EXPECT_FALSE(GlobalUnlock(block));
  EXPECT_FALSE(GlobalUnlock(block)) << "no lock left";
  std::memcpy(p, "abcdefgh", 8);
  HGLOBAL grown = GlobalReAlloc(block, 20, GMEM_ZEROINIT);
  // The handle survives the growth, but the address may not, so the block is locked again for q
  // and p is no longer used.
  ASSERT_EQ(grown, block);
  EXPECT_EQ(GlobalSize(block), 20u);
  auto* q = static_cast<uint8_t*>(GlobalLock(block));
  EXPECT_EQ(std::memcmp(q, "abcdefgh", 8), 0);
  // Bytes 8 to 19 are the added ones; the last of them stands for the cleared tail that
  // GMEM_ZEROINIT asks for.
  EXPECT_EQ(q[19], 0);
  GlobalUnlock(block);
  EXPECT_EQ(GlobalFree(block), nullptr);
  EXPECT_EQ(GlobalFree(block), block) << "a stale handle is handed back";
  EXPECT_EQ(GlobalLock(block), nullptr);
  EXPECT_EQ(GlobalFlags(block), static_cast<uint32_t>(GMEM_INVALID_HANDLE));
  HGLOBAL empty = GlobalAlloc(GMEM_MOVEABLE, 0);
  EXPECT_EQ(GlobalSize(empty), 0u);
  GlobalFree(empty);
}

TEST_F(UserTest, ALockedBlockMovesOnlyWhenTheCallerSaysItMay) {
  HGLOBAL block = GlobalAlloc(GMEM_MOVEABLE, 4);
  auto* p = static_cast<uint8_t*>(GlobalLock(block));
  ASSERT_NE(p, nullptr);
  std::memcpy(p, "abcd", 4);
  // Growing it would move it under the caller's pointer: refused.
  EXPECT_EQ(GlobalReAlloc(block, 1 << 16, GMEM_ZEROINIT), nullptr);
  // A refused growth must leave size and contents as they were, since the caller still works
  // through p.
  EXPECT_EQ(GlobalSize(block), 4u);
  EXPECT_EQ(std::memcmp(p, "abcd", 4), 0) << "the locked address still holds the block";
  EXPECT_EQ(GlobalReAlloc(block, 2, 0), block) << "shrinking never moves it";
  EXPECT_EQ(GlobalSize(block), 2u);
  // Asked for with GMEM_MOVEABLE, it moves and keeps its bytes.
  EXPECT_EQ(GlobalReAlloc(block, 1 << 16, GMEM_MOVEABLE), block);
  auto* q = static_cast<uint8_t*>(GlobalLock(block));
  // Only two bytes are compared because the shrink to 2 already gave up "cd".
  EXPECT_EQ(std::memcmp(q, "ab", 2), 0);
  // One unlock for each GlobalLock: the lock behind p was still held when the block moved, and p
  // must not be read after that move.
  GlobalUnlock(block);
  GlobalUnlock(block);
  GlobalFree(block);
}

TEST_F(UserTest, TheClipboardHoldsOneItemPerFormatAndOwnsIt) {
  EXPECT_EQ(SetClipboardData(CF_DIB, GlobalAlloc(GMEM_MOVEABLE, 4)), nullptr) << "not open";
  ASSERT_TRUE(OpenClipboard(nullptr));
  // The clipboard is already open, so a second open is refused even for the same null owner.
  EXPECT_FALSE(OpenClipboard(nullptr));
  ASSERT_TRUE(EmptyClipboard());
  // Counted after the emptying, so that the comparison at the end sees just what this test hands
  // to the clipboard.
  int blocks = ArborGdiLiveCount(0);
  // A metafile picture: the block names a metafile; both are the
  // clipboard's from now on.
  HDC meta = CreateMetaFileA(nullptr);
  Rectangle(meta, 0, 0, 10, 10);
  HMETAFILE metafile = CloseMetaFile(meta);
  HGLOBAL pict = GlobalAlloc(GMEM_MOVEABLE | GMEM_DDESHARE | GMEM_ZEROINIT, METAFILEPICT_SIZE);
  // The extents are in hundredths of a millimetre: 2540 by 1270 is one inch by half an inch.
  ArborPutMetafilePict(GlobalLock(pict), MM_ANISOTROPIC, 2540, 1270, metafile);
  GlobalUnlock(pict);
  EXPECT_EQ(SetClipboardData(CF_METAFILEPICT, pict), pict);
  HGLOBAL dib = GlobalAlloc(GMEM_MOVEABLE, 44);
  EXPECT_EQ(SetClipboardData(CF_DIB, dib), dib);
  HBITMAP bitmap = CreateBitmap(2, 2, 1, 24, nullptr);
  // The handle's kind is checked against the format. The refusal leaves pict where it already is,
  // under CF_METAFILEPICT.
  EXPECT_EQ(SetClipboardData(CF_BITMAP, pict), nullptr) << "a block is no bitmap";
  EXPECT_EQ(SetClipboardData(CF_BITMAP, bitmap), bitmap);
  // The metafile picture, the DIB and the bitmap; the refused call added nothing.
  EXPECT_EQ(CountClipboardFormats(), 3);
  EXPECT_TRUE(IsClipboardFormatAvailable(CF_METAFILEPICT));
  EXPECT_FALSE(IsClipboardFormatAvailable(CF_PALETTE));
  // Read back: the layout of the picture, byte by byte.
  HGLOBAL got = static_cast<HGLOBAL>(GetClipboardData(CF_METAFILEPICT));
  ASSERT_EQ(got, pict);
  const uint8_t* p = static_cast<const uint8_t*>(GlobalLock(got));
  // The mapping mode comes first, low byte first, and MM_ANISOTROPIC is 8. The width follows at
  // offset 4: 2540 is 0x09EC, so p[4] is 0xEC and p[5] is 0x09.
  EXPECT_EQ(p[0], 8);
  EXPECT_EQ(p[4] | p[5] << 8, 2540);
  int32_t mm, x, y;
  HMETAFILE back;
  ArborGetMetafilePict(p, &mm, &x, &y, &back);
  EXPECT_EQ(mm, MM_ANISOTROPIC);
  EXPECT_EQ(y, 1270);
  EXPECT_EQ(back, metafile);
  // Unlocked but not freed, because the block still belongs to the clipboard.
  GlobalUnlock(got);
  CloseClipboard();
  // Reading data needs an open clipboard; asking whether a format is there does not.
  EXPECT_EQ(GetClipboardData(CF_DIB), nullptr) << "closed";
  EXPECT_TRUE(IsClipboardFormatAvailable(CF_DIB));
  // Emptying frees everything it holds, the named metafile included.
  OpenClipboard(nullptr);
  EmptyClipboard();
  EXPECT_EQ(ArborGdiLiveCount(0), blocks);
  EXPECT_EQ(GetMetaFileBitsEx(metafile, 0, nullptr), 0u);
  EXPECT_EQ(GetObjectType(bitmap), 0u);
  EXPECT_EQ(CountClipboardFormats(), 0);
  CloseClipboard();
}

TEST_F(UserTest, WindowClassesWindowsAndTheirContexts) {
  WNDCLASSA wc{};
  wc.lpszClassName = "Arbor SpmEdit";
  // Room for exactly one pointer-sized value. Offset 0 fits, while offset 8 would need 16 bytes
  // and reads as 0 below.
  wc.cbWndExtra = 8;
  wc.hCursor = LoadCursorA(nullptr, IDC_ARROW);
  // Registration hands the brush to the class, so the test doesn't delete it; the check after
  // UnregisterClassA relies on that.
  wc.hbrBackground = CreateSolidBrush(RGB(0, 128, 128));
  ASSERT_NE(RegisterClassA(&wc), 0);
  EXPECT_EQ(RegisterClassA(&wc), 0) << "registered already";
  WNDCLASSA info;
  EXPECT_TRUE(GetClassInfoA(nullptr, "arbor spmedit", &info)) << "names compare without case";
  EXPECT_EQ(info.cbWndExtra, 8);
  // Style 0 has no frame or caption, so the client area equals the window, 30 by 16, and starts at
  // (10, 20).
  HWND window = CreateWindowExA(0, "Arbor SpmEdit", "Picture", 0, 10, 20, 30, 16, nullptr, nullptr,
                                nullptr, nullptr);
  ASSERT_NE(window, nullptr);
  HWND child = CreateWindowExA(0, "Arbor SpmEdit", "", WS_CHILD, 5, 5, 8, 8, window, nullptr,
                               nullptr, nullptr);
  EXPECT_EQ(GetParent(child), window);
  EXPECT_EQ(SetWindowLongPtrA(window, 0, 1234), 0);
  EXPECT_EQ(GetWindowLongPtrA(window, 0), 1234);
  EXPECT_EQ(GetWindowLongPtrA(window, 8), 0) << "beyond the window bytes";
  RECT r;
  GetClientRect(window, &r);
  EXPECT_EQ(r.right, 30);
  EXPECT_EQ(r.bottom, 16);
  POINT pt{1, 1};
  ClientToScreen(child, &pt);
  // The child's (5, 5) lies in the parent's client area: 1 + 5 + 10 is 16 across and 1 + 5 + 20 is
  // 26 down.
  EXPECT_EQ(pt.x, 16);
  EXPECT_EQ(pt.y, 26);
  // A window's context draws on its client area, on the class background.
  HDC dc = GetDC(window);
  // Nothing has been painted yet; the colour comes from filling the surface when the window was
  // created.
  EXPECT_EQ(GetPixel(dc, 0, 0), RGB(0, 128, 128));
  SetPixel(dc, 3, 3, RGB(1, 2, 3));
  EXPECT_EQ(GetPixel(dc, 3, 3), RGB(1, 2, 3));
  // A window's context reports the client width here, not the screen's.
  EXPECT_EQ(GetDeviceCaps(dc, HORZRES), 30);
  ReleaseDC(window, dc);
  EXPECT_FALSE(UnregisterClassA("Arbor SpmEdit", nullptr)) << "windows of it are left";
  EXPECT_TRUE(DestroyWindow(window));
  EXPECT_FALSE(IsWindow(child)) << "children go with their parent";
  EXPECT_TRUE(UnregisterClassA("Arbor SpmEdit", nullptr));
  EXPECT_EQ(GetObjectType(wc.hbrBackground), 0u) << "the class's brush went with it";
  EXPECT_FALSE(UnregisterClassA("Arbor SpmEdit", nullptr));
  EXPECT_EQ(
      CreateWindowExA(0, "Arbor SpmEdit", "", 0, 0, 0, 1, 1, nullptr, nullptr, nullptr, nullptr),
      nullptr);
}

TEST_F(UserTest, PostedMessagesWaitInTheirWindowsQueueOldestFirst) {
  WNDCLASSA info{};
  info.lpszClassName = "Queued";
  ASSERT_TRUE(RegisterClassA(&info));
  HWND a = CreateWindowExA(0, "Queued", "", 0, 0, 0, 10, 10, nullptr, nullptr, nullptr, nullptr);
  HWND b = CreateWindowExA(0, "Queued", "", WS_CHILD, 0, 0, 5, 5, a, nullptr, nullptr, nullptr);
  ASSERT_TRUE(a && b);
  EXPECT_EQ(GetWindowLongPtrA(b, GWL_STYLE), static_cast<intptr_t>(WS_CHILD));
  // The coordinates travel as two 16-bit halves: -3 is stored as 0xFFFD, and GET_X_LPARAM has to
  // extend the sign to get it back.
  EXPECT_TRUE(PostMessageA(a, WM_CONTEXTMENU, 1, MAKELPARAM(-3, 700)));
  EXPECT_TRUE(PostMessageA(a, WM_RBUTTONUP, 2, 0));
  EXPECT_TRUE(PostMessageA(b, WM_RBUTTONDOWN, 3, 0));
  // The count is per window: the message posted to the child b is not included in a's.
  EXPECT_EQ(ArborPostedMessageCount(a), 2);
  EXPECT_EQ(ArborPostedMessageCount(b), 1);
  MSG message{};
  ASSERT_TRUE(ArborTakePostedMessage(a, &message));
  EXPECT_EQ(message.hwnd, a);
  EXPECT_EQ(message.message, static_cast<uint32_t>(WM_CONTEXTMENU));
  EXPECT_EQ(message.wParam, 1u);
  EXPECT_EQ(GET_X_LPARAM(message.lParam), -3);
  EXPECT_EQ(GET_Y_LPARAM(message.lParam), 700);
  ASSERT_TRUE(ArborTakePostedMessage(a, &message));
  EXPECT_EQ(message.message, static_cast<uint32_t>(WM_RBUTTONUP));
  EXPECT_FALSE(ArborTakePostedMessage(a, &message)) << "empty";
  EXPECT_EQ(DefWindowProcA(a, WM_RBUTTONUP, 0, 0), 0);
  EXPECT_EQ(ArborPostedMessageCount(a), 0) << "the default procedure posts nothing";
  // A destroyed window (its child with it) takes no message and has none.
  ASSERT_TRUE(DestroyWindow(a));
  EXPECT_FALSE(PostMessageA(a, WM_CONTEXTMENU, 0, 0));
  EXPECT_FALSE(PostMessageA(b, WM_CONTEXTMENU, 0, 0));
  EXPECT_EQ(ArborPostedMessageCount(b), 0);
  EXPECT_FALSE(ArborTakePostedMessage(b, &message));
  EXPECT_FALSE(PostMessageA(GetDesktopWindow(), WM_CONTEXTMENU, 0, 0));
  UnregisterClassA("Queued", nullptr);
}

TEST_F(UserTest, CursorsMetricsAndTheWorkArea) {
  HCURSOR wait = LoadCursorA(nullptr, IDC_WAIT);
  EXPECT_EQ(LoadCursorA(nullptr, IDC_WAIT), wait);
  // Only the address of module matters. It serves as an instance handle that differs from null.
  int module;
  HCURSOR hand = LoadCursorA(&module, MAKEINTRESOURCEA(20002));
  EXPECT_NE(hand, wait);
  EXPECT_EQ(GetCursor(), nullptr);
  // SetCursor returns the cursor it replaces, so the first call gives null and the second gives
  // wait.
  EXPECT_EQ(SetCursor(wait), nullptr);
  EXPECT_EQ(SetCursor(hand), wait);
  HINSTANCE instance;
  uint32_t id;
  ASSERT_TRUE(ArborCursorInfo(GetCursor(), &instance, &id));
  EXPECT_EQ(instance, &module);
  EXPECT_EQ(id, 20002u);
  // ShowCursor returns the new display count: 0 to 1, then back to 0.
  EXPECT_EQ(ShowCursor(1), 1);
  EXPECT_EQ(ShowCursor(0), 0);
  EXPECT_EQ(GetSystemMetrics(SM_CXSCREEN), 1024);
  EXPECT_EQ(GetSystemMetrics(SM_CXMENUCHECK), 13);
  ArborGdiSetSystemMetric(SM_CXMENUCHECK, 15);
  EXPECT_EQ(GetSystemMetrics(SM_CXMENUCHECK), 15);
  RECT area;
  ASSERT_TRUE(SystemParametersInfoA(SPI_GETWORKAREA, 0, &area, 0));
  EXPECT_EQ(area.right, 1024);
  RECT less{0, 0, 1024, 740};
  ArborGdiSetWorkArea(&less);
  SystemParametersInfoA(SPI_GETWORKAREA, 0, &area, 0);
  EXPECT_EQ(area.bottom, 740);
  EXPECT_EQ(GetSysColor(COLOR_WINDOW), RGB(255, 255, 255));
  ArborGdiSetSysColor(COLOR_WINDOW, RGB(1, 1, 1));
  EXPECT_EQ(GetSysColor(COLOR_WINDOW), RGB(1, 1, 1));
  // The reset has to undo the changed metric and drop the current cursor, which the next two lines
  // check.
  ArborGdiReset();
  EXPECT_EQ(GetSystemMetrics(SM_CXMENUCHECK), 13);
  EXPECT_EQ(GetCursor(), nullptr);
}

TEST_F(UserTest, MessageBoxesAnswerFromTheScriptAndRecordTheirText) {
  // Answers are used up in order, one for each box shown.
  int answers[] = {IDYES, IDNO};
  ArborMessageBoxScript(answers, 2);
  EXPECT_EQ(MessageBoxA(nullptr, "Check failed: x", "CHECK", MB_YESNO | MB_ICONHAND), IDYES);
  EXPECT_EQ(MessageBoxA(nullptr, "second", "", MB_YESNO), IDNO);
  ASSERT_EQ(ArborMessageBoxCount(), 2);
  char text[64], caption[16];
  uint32_t type;
  ASSERT_TRUE(ArborMessageBoxShown(0, text, sizeof text, caption, sizeof caption, &type));
  EXPECT_STREQ(text, "Check failed: x");
  EXPECT_STREQ(caption, "CHECK");
  EXPECT_EQ(type, MB_YESNO | MB_ICONHAND);
  EXPECT_EQ(ArborMessageBoxUnexpected(), 0);
  // One nobody scripted answers 0 and is counted (which fails a test at
  // its end; this one takes it back).
  EXPECT_EQ(MessageBoxA(nullptr, "surprise", "", MB_OK), 0);
  EXPECT_EQ(ArborMessageBoxUnexpected(), 1);
  ArborGdiReset();
}

TEST_F(UserTest, TemporaryNamesAreUniqueAndTheVersionIsFourByDefault) {
  // The process id in the name keeps test runs that go on at the same time out of each other's
  // directory.
  std::string dir = ::testing::TempDir() + "gdi_temp_" + std::to_string(getpid());
  std::filesystem::create_directories(dir);
  char a[260], b[260];
  uint32_t na = GetTempFileNameA(dir.c_str(), "Object", 0, a);
  uint32_t nb = GetTempFileNameA(dir.c_str(), "Obj", 0, b);
  ASSERT_NE(na, 0u);
  ASSERT_NE(nb, 0u);
  EXPECT_STRNE(a, b);
  EXPECT_TRUE(std::filesystem::exists(a)) << "made, so nobody else takes it";
  std::string name = std::filesystem::path(a).filename();
  // "Object" is cut to three letters, so both calls share the prefix "Obj" and differ only by
  // number. The name is 3 letters, 4 digits and ".TMP", which puts the ending at index 7.
  EXPECT_EQ(name.substr(0, 3), "Obj");
  EXPECT_EQ(name.substr(7), ".TMP");
  char c[260];
  // A number other than 0 is used as given and returned, written as four hexadecimal digits.
  EXPECT_EQ(GetTempFileNameA(dir.c_str(), "Obj", 0x12AB, c), 0x12ABu);
  EXPECT_EQ(std::string(c), dir + "/Obj12AB.TMP");
  EXPECT_FALSE(std::filesystem::exists(c)) << "a given number makes no file";
  EXPECT_EQ(GetTempFileNameA("/nonexistent-dir", "Obj", 0, c), 0u);
  std::filesystem::remove_all(dir);
  char path[8];
  uint32_t needed = GetTempPathA(sizeof path, path);
  EXPECT_GT(needed, 0u);
  uint32_t version = GetVersion();
  // The lowest byte is the major version and the next one the minor, so 3.95 reads back as 95 from
  // the second byte.
  EXPECT_EQ(version & 0xFF, 4u);
  EXPECT_EQ((version >> 8) & 0xFF, 0u);
  ArborGdiSetVersion(3, 95, 1000, 0);
  EXPECT_EQ((GetVersion() >> 8) & 0xFF, 95u);
}

}  // namespace
