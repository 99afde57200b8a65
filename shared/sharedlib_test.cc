#include "shared/sharedlib.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <string>

#include "platform/testing/bindir.h"
#include "platform/testing/scratch.h"
#include "shared/exception.h"
#include "shared/testing/raises.h"

namespace fs = std::filesystem;

namespace {

using arbortest::BinDir;

// The program itself, which lives beside the libraries it is built with.
void BindToProgram(CSharedLibrary& self) {
  self.Construct(plat::ModuleOfAddress(reinterpret_cast<const void*>(&BindToProgram)));
}

uint16_t LoadCode(const char* name, const CSharedLibrary* module) {
  CSharedLibrary library;
  return arbortest::Raised([&] { library.Construct(name, module); }).GetType();
}

TEST(SharedLibrary, NamesInTheWindowsFormAreSharedObjects) {
  char out[32];
  struct Case {
    const char* name;
    const char* file;
  };
  for (Case c : {Case{"LOGDRV.DLL", "LOGDRV.so"}, Case{"x.dll", "x.so"}, Case{"y.so", "y.so"},
                 Case{"/a/b.DLL", "/a/b.so"}}) {
    ASSERT_TRUE(LibraryFileName(c.name, out, sizeof out));
    EXPECT_STREQ(out, c.file);
  }
  char tiny[4];
  EXPECT_FALSE(LibraryFileName("long.DLL", tiny, sizeof tiny));
}

TEST(SharedLibrary, FindsTheLibraryBesideTheModule) {
  CSharedLibrary self;
  BindToProgram(self);
  ASSERT_TRUE(self.IsLoaded());
  CSharedLibrary library;
  library.Construct("arbor_testlog.so", &self);
  EXPECT_EQ(fs::path(library.GetPath()).parent_path(), fs::path(self.GetPath()).parent_path());
  EXPECT_STREQ(library.GetName(), "arbor_testlog.so");
  EXPECT_NE(library.TryFindProcedure("Log_Initialize"), nullptr);
  EXPECT_EQ(library.TryFindProcedure("NoSuchEntry"), nullptr);
  EXPECT_EQ(arbortest::Raised([&] { library.FindProcedure("NoSuchEntry"); }).GetType(), 1)
      << "found";
}

TEST(SharedLibrary, RelativePathsNeverComeFromTheCurrentDirectory) {
  arbortest::ScratchFolder folder("arbor-sharedlib", nullptr);
  const std::string dir = folder.Dir();
  fs::create_directory(fs::path(dir) / "sub");
  fs::copy_file(BinDir() + "/arbor_testlog.so", fs::path(dir) / "sub" / "arbor_testlog.so");
  std::string cwd = fs::current_path();
  fs::current_path(dir);
  CSharedLibrary self;
  BindToProgram(self);
  EXPECT_EQ(LoadCode("sub/arbor_testlog.so", nullptr), 1);
  EXPECT_EQ(LoadCode("sub/arbor_testlog.so", &self), 1);  // nothing in the module's sub folder
  EXPECT_EQ(LoadCode("./sub/arbor_testlog.so", &self), 1);
  EXPECT_EQ(LoadCode((std::string(dir) + "/sub/arbor_testlog.so").c_str(), &self), 0);
  fs::current_path(cwd);
}

}  // namespace
