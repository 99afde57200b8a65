// One display per process: handles that one library made through
// ARBORGDI.so are live in another library and in the host.
#include <dlfcn.h>
#include <gtest/gtest.h>

#include <string>

#include "arborgdi.h"
#include "platform/testing/bindir.h"

namespace {

TEST(GdiShared, HandlesMadeInOneLibraryWorkInAnother) {
  std::string bin = arbortest::BinDir();
  void* maker = dlopen((bin + "/test_gdi_maker.so").c_str(), RTLD_NOW | RTLD_LOCAL);
  void* user = dlopen((bin + "/test_gdi_user.so").c_str(), RTLD_NOW | RTLD_LOCAL);
  ASSERT_NE(maker, nullptr) << dlerror();
  ASSERT_NE(user, nullptr) << dlerror();
  auto make = reinterpret_cast<void (*)(HDC*, HPALETTE*, HMETAFILE*, HGLOBAL*)>(
      dlsym(maker, "GdiTestMake"));
  auto use = reinterpret_cast<uint32_t (*)(HDC, HPALETTE, HMETAFILE, HGLOBAL, COLORREF*, uint8_t*)>(
      dlsym(user, "GdiTestUse"));
  ASSERT_TRUE(make && use);
  HDC dc;
  HPALETTE palette;
  HMETAFILE metafile;
  HGLOBAL block;
  make(&dc, &palette, &metafile, &block);
  COLORREF pixel = 0;
  uint8_t red = 0;
  uint32_t sizes = use(dc, palette, metafile, block, &pixel, &red);
  EXPECT_EQ(pixel, RGB(10, 20, 30));
  EXPECT_EQ(red, 200);
  EXPECT_EQ(sizes, GetMetaFileBitsEx(metafile, 0, nullptr) + 12u);
  // And the host, which links the display too, sees the same objects.
  EXPECT_EQ(GetPixel(dc, 1, 1), RGB(10, 20, 30));
  EXPECT_EQ(GlobalSize(block), 12u);
  HBITMAP one = CreateBitmap(1, 1, 1, 1, nullptr);
  HGDIOBJ bitmap = SelectObject(dc, one);
  EXPECT_FALSE(DeleteObject(one)) << "selected";
  EXPECT_TRUE(DeleteObject(bitmap)) << "the maker's bitmap, no longer selected";
  EXPECT_TRUE(DeleteDC(dc));
  EXPECT_TRUE(DeleteObject(one));
  EXPECT_TRUE(DeleteObject(palette));
  EXPECT_TRUE(DeleteMetaFile(metafile));
  EXPECT_EQ(GlobalFree(block), nullptr);
  dlclose(user);
  dlclose(maker);
}

}  // namespace
