/*
 * Checks the dialog and drawing helpers against a scripted graphics layer, whose Arbor calls set
 * up answers and a work area and then report what was shown or drawn. Each test prepares that
 * layer, calls a helper and reads the result back through the layer or the usual window calls. The
 * layer's state is shared by the whole process, so the fixture resets it around every test.
 */
#include "objhand/common/services.h"

#include <gtest/gtest.h>

#include <string>

namespace obj {
namespace {

// Resetting on both sides keeps a test from seeing earlier state and from leaving its own behind
// when an ASSERT ends it early.
class Services : public ::testing::Test {
 protected:
  void SetUp() override { ArborGdiReset(); }
  void TearDown() override { ArborGdiReset(); }
};

TEST_F(Services, AMessageBoxShowsTheFormattedTextAndAnswers) {
  const int answers[] = {IDNO};
  ArborMessageBoxScript(answers, 1);
  EXPECT_EQ(ShowMessageBox(nullptr, "Delete the zone %s of %d?", "Arbor Spotmaps", MB_YESNO,
                           {"north", 3}),
            IDNO);
  ASSERT_EQ(ArborMessageBoxCount(), 1);
  char text[600], caption[64];
  uint32_t style = 0;
  ASSERT_TRUE(ArborMessageBoxShown(0, text, sizeof text, caption, sizeof caption, &style));
  EXPECT_STREQ(text, "Delete the zone north of 3?");
  EXPECT_STREQ(caption, "Arbor Spotmaps");
  EXPECT_EQ(style, MB_YESNO);
  // A text longer than the box's 511 characters is cut, never overrun.
  ArborMessageBoxScript(answers, 1);
  // The arguments make 800 characters. The temporary strings live until the end of the full
  // expression, so their c_str pointers stay valid throughout the call.
  ShowMessageBox(nullptr, "%s%s", "c", MB_OK,
                 {std::string(400, 'a').c_str(), std::string(400, 'b').c_str()});
  ASSERT_TRUE(ArborMessageBoxShown(1, text, sizeof text, caption, sizeof caption, &style));
  EXPECT_EQ(std::string(text).size(), 511u);
  EXPECT_EQ(ArborMessageBoxUnexpected(), 0);
}

TEST_F(Services, CenteringKeepsTheWindowInsideTheWorkArea) {
  const RECT area = {0, 0, 800, 560};
  ArborGdiSetWorkArea(&area);
  WNDCLASSA windowClass{};
  windowClass.lpszClassName = "Objhand Centred";
  ASSERT_NE(RegisterClassA(&windowClass), 0);
  // The reference spans 600 to 900 by 400 to 600, so its centre is (750, 500); half of the 200 by
  // 100 window back from there gives (650, 450).
  HWND reference = CreateWindowExA(0, "Objhand Centred", "reference", 0, 600, 400, 300, 200,
                                   nullptr, nullptr, nullptr, nullptr);
  HWND window = CreateWindowExA(0, "Objhand Centred", "window", 0, 0, 0, 200, 100, nullptr, nullptr,
                                nullptr, nullptr);
  ASSERT_TRUE(reference && window);
  CenterWindow(window, reference);
  RECT r;
  ASSERT_TRUE(GetWindowRect(window, &r));
  // Centred over the reference at (650, 450), then pushed left to end at
  // the area's right edge; the bottom (550) fits.
  EXPECT_EQ(r.left, 600);
  EXPECT_EQ(r.top, 450);
  EXPECT_EQ(r.right, 800);
  EXPECT_EQ(r.bottom, 550);
  // Both windows go first, because a class can't be unregistered while windows of it exist.
  DestroyWindow(window);
  DestroyWindow(reference);
  UnregisterClassA("Objhand Centred", nullptr);
}

TEST_F(Services, TheVersionRecordAndTheWaitCursor) {
  VersionInfo info{};
  ASSERT_TRUE(GetVersionEx(&info));
  EXPECT_EQ(info.size, 148u);
  EXPECT_EQ(info.major, 4u);
  EXPECT_EQ(info.minor, 0u);
  EXPECT_EQ(info.platform, 1u);
  HCURSOR before = SetWaitCursor();
  EXPECT_EQ(GetCursor(), LoadCursorA(nullptr, IDC_WAIT));
  RestoreCursor(before);
  EXPECT_EQ(GetCursor(), before);
}

TEST_F(Services, TheMenuDotIsABlackDiscOnWhite) {
  HBITMAP dot = CreateMenuDotBitmap(nullptr);
  ASSERT_NE(dot, nullptr);
  const int w = GetSystemMetrics(SM_CXMENUCHECK), h = GetSystemMetrics(SM_CYMENUCHECK);
  EXPECT_EQ(ArborGdiBitmapPixel(dot, w / 2, h / 2), 0u);
  EXPECT_EQ(ArborGdiBitmapPixel(dot, 0, 0), 0xFFFFFFu);
  DeleteObject(dot);
  SIZE size{};
  HDC dc = GetDC(nullptr);
  // Only the first 3 of the 6 characters count, so the width must equal that of "abc" measured
  // alone.
  EXPECT_TRUE(GetTextExtentOfPart(dc, "abcdef", 3, &size));
  SIZE whole{};
  GetTextExtentPoint32A(dc, "abc", 3, &whole);
  EXPECT_EQ(size.cx, whole.cx);
  ReleaseDC(nullptr, dc);
}

}  // namespace
}  // namespace obj
