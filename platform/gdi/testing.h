// Helpers for tests of the display: a memory context over a bitmap of a
// given size and colour, and the bitmap's pixels as rows of characters so
// that a test states the expected picture as hand-drawn rows.
#pragma once

#include <gtest/gtest.h>

#include <map>
#include <string>
#include <vector>

#include "arborgdi.h"

namespace gditest {

// A memory context with a width x height colour bitmap selected, filled
// with colour; everything is given back at the end.
class Canvas {
 public:
  Canvas(int width, int height, COLORREF fill = RGB(255, 255, 255))
      : m_width(width), m_height(height) {
    dc = CreateCompatibleDC(nullptr);
    bitmap = CreateBitmap(width, height, 1, 24, nullptr);
    m_old = SelectObject(dc, bitmap);
    HBRUSH brush = CreateSolidBrush(fill);
    RECT all{0, 0, width, height};
    FillRect(dc, &all, brush);
    DeleteObject(brush);
  }
  ~Canvas() {
    SelectObject(dc, m_old);
    DeleteDC(dc);
    DeleteObject(bitmap);
  }
  Canvas(const Canvas&) = delete;
  Canvas& operator=(const Canvas&) = delete;

  // Rows of the picture: '#' black, '.' white, and for other colours the
  // letter given in legend ('?' for a colour not in it).
  std::vector<std::string> Rows(const std::map<COLORREF, char>& legend = {}) const {
    std::vector<std::string> rows;
    for (int y = 0; y < m_height; ++y) {
      std::string row;
      for (int x = 0; x < m_width; ++x) {
        COLORREF c = ArborGdiBitmapPixel(bitmap, x, y);
        auto it = legend.find(c);
        if (it != legend.end()) {
          row += it->second;
        } else if (c == RGB(0, 0, 0)) {
          row += '#';
        } else if (c == RGB(255, 255, 255)) {
          row += '.';
        } else {
          row += '?';
        }
      }
      rows.push_back(row);
    }
    return rows;
  }
  COLORREF At(int x, int y) const { return ArborGdiBitmapPixel(bitmap, x, y); }
  int Count(COLORREF color) const {
    int n = 0;
    for (int y = 0; y < m_height; ++y) {
      for (int x = 0; x < m_width; ++x) n += At(x, y) == color;
    }
    return n;
  }

  HDC dc;
  HBITMAP bitmap;

 private:
  int m_width, m_height;
  HGDIOBJ m_old;
};

// Every test of the display starts from the defaults and ends with the
// window system's run not failed (no script item missing or left unused).
class DisplayTest : public ::testing::Test {
 protected:
  void SetUp() override { ArborGdiReset(); }
  void TearDown() override {
    EXPECT_EQ(ArborMessageBoxUnexpected(), 0) << "a message box nobody expected was shown";
    char failures[1024] = "";
    ArborUiFailures(failures, sizeof failures);
    EXPECT_EQ(ArborUiFailureCount(), 0) << "the window system's run failed:\n" << failures;
    EXPECT_EQ(ArborScriptLeft(), 0) << "script items nobody took";
    ArborGdiReset();
  }
};

}  // namespace gditest
