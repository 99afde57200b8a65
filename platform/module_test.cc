/*
 * Exercises the module layer against real libraries and a helper program in the test binary
 * folder. Most expected values come from looking up the same symbol a second way, or from
 * comparing files by identity rather than by spelling. Tests that change the working directory
 * restore it through a guard object. The search path case needs a separate process, because the
 * loader reads that setting when a program starts. Each test gives back the handles it loaded,
 * since a leftover reference would keep a library mapped for the tests that follow.
 */
#include "platform/module.h"

#include <dlfcn.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <string>

#include <gtest/gtest.h>

#include "platform/testing/bindir.h"

namespace {

using arbortest::BinDir;

std::string TestModulePath() { return BinDir() + "/test_platform_module.so"; }

// Device and inode identify a file however its path is written, so a relative and an absolute
// path, or a path through a link, compare equal. A file that cannot be examined equals nothing.
bool SameFile(const std::string& a, const std::string& b) {
  struct stat sa, sb;
  return stat(a.c_str(), &sa) == 0 && stat(b.c_str(), &sb) == 0 && sa.st_dev == sb.st_dev &&
         sa.st_ino == sb.st_ino;
}

// Restores the working directory when a test changed it.
struct CurrentDirectory {
  char saved[4096];
  CurrentDirectory() { EXPECT_NE(getcwd(saved, sizeof saved), nullptr); }
  // Being in a destructor, this also runs when a failed ASSERT leaves the test early.
  ~CurrentDirectory() { EXPECT_EQ(chdir(saved), 0); }
};

TEST(Module, LoadsByPathFindsSymbolsAndKnowsItsFile) {
  plat::ModuleHandle module = plat::LoadModule(TestModulePath().c_str());
  ASSERT_NE(module, nullptr) << plat::LastModuleError();

  auto value = reinterpret_cast<int (*)()>(plat::FindSymbol(module, "PlatTestValue"));
  ASSERT_NE(value, nullptr);
  EXPECT_EQ(value(), 42);
  EXPECT_EQ(plat::FindSymbol(module, "PlatNoSuchSymbol"), nullptr);
  EXPECT_NE(std::string(plat::LastModuleError()), "");

  char path[4096];
  ASSERT_TRUE(plat::ModulePath(module, path, sizeof path));
  EXPECT_EQ(path[0], '/');
  EXPECT_TRUE(SameFile(path, TestModulePath())) << path;
  plat::FreeModule(module);
}

TEST(Module, LoadFailuresSetErrnoAndText) {
  // An array rather than a literal, because mkstemp writes the chosen name into it.
  char notALibrary[] = "/tmp/plat_not_a_library_XXXXXX";
  const int fd = mkstemp(notALibrary);
  ASSERT_GE(fd, 0);
  ASSERT_EQ(write(fd, "plain text\n", 11), 11);
  close(fd);

  struct Case {
    const char* path;
    int expectedErrno;  // 0: any nonzero value other than ENOENT
  } cases[] = {
      {"/nonexistent/dir/plat_missing.so", ENOENT},
      {"plat_no_such_module_anywhere.so", ENOENT},
      {notALibrary, 0},
      {"", EINVAL},
      {nullptr, EINVAL},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.path ? c.path : "(null)");
    // Cleared so that an errno left by the previous case cannot satisfy this one.
    errno = 0;
    EXPECT_EQ(plat::LoadModule(c.path), nullptr);
    if (c.expectedErrno)
      EXPECT_EQ(errno, c.expectedErrno);
    else
      EXPECT_TRUE(errno != 0 && errno != ENOENT) << errno;
    EXPECT_NE(std::string(plat::LastModuleError()), "");
  }
  unlink(notALibrary);
}

TEST(Module, PathStaysAbsoluteWhenLoadedRelatively) {
  CurrentDirectory restore;
  ASSERT_EQ(chdir(BinDir().c_str()), 0);
  // The "./" makes this a path rather than a bare name, so LoadModule does not refuse it as a find
  // through a relative search entry.
  plat::ModuleHandle module = plat::LoadModule("./test_platform_module.so");
  ASSERT_NE(module, nullptr) << plat::LastModuleError();
  // From here the relative name no longer leads to the library, so a path built from it and the
  // current directory would be wrong.
  ASSERT_EQ(chdir("/"), 0);

  char path[4096];
  ASSERT_TRUE(plat::ModulePath(module, path, sizeof path));
  EXPECT_EQ(path[0], '/');
  EXPECT_TRUE(SameFile(path, TestModulePath())) << path;

  // A buffer one short of the path and its terminator is refused and emptied.
  char small[4096];
  // Filled with a nonzero byte so that the check for an emptied buffer proves a write took place.
  memset(small, 'x', sizeof small);
  EXPECT_FALSE(plat::ModulePath(module, small, strlen(path)));
  EXPECT_EQ(small[0], '\0');
  // One byte more holds the terminator, which fixes the exact limit.
  EXPECT_TRUE(plat::ModulePath(module, small, strlen(path) + 1));
  plat::FreeModule(module);
}

TEST(Module, ModuleOfAddressFindsTheContainingModule) {
  plat::ModuleHandle module = plat::LoadModule(TestModulePath().c_str());
  ASSERT_NE(module, nullptr) << plat::LastModuleError();
  void* inModule = plat::FindSymbol(module, "PlatTestValue");

  plat::ModuleHandle found = plat::ModuleOfAddress(inModule);
  ASSERT_NE(found, nullptr);
  // Compares what the handle finds instead of the handle itself: the same address means the same
  // module.
  EXPECT_EQ(plat::FindSymbol(found, "PlatTestValue"), inModule);

  // The library asks for itself through its own copy of the platform layer.
  auto whoAmI = reinterpret_cast<int (*)(char*, size_t)>(plat::FindSymbol(module, "PlatTestWhoAmI"));
  ASSERT_NE(whoAmI, nullptr);
  char path[4096];
  ASSERT_EQ(whoAmI(path, sizeof path), 1);
  EXPECT_TRUE(SameFile(path, TestModulePath())) << path;

  // The program itself.
  plat::ModuleHandle program =
      plat::ModuleOfAddress(reinterpret_cast<const void*>(&TestModulePath));
  ASSERT_NE(program, nullptr);
  // The loader records an empty name for the program, so this takes the way through the process's
  // mappings.
  ASSERT_TRUE(plat::ModulePath(program, path, sizeof path));
  EXPECT_TRUE(SameFile(path, "/proc/self/exe")) << path;

  int onTheStack = 0;
  EXPECT_EQ(plat::ModuleOfAddress(&onTheStack), nullptr);
  EXPECT_EQ(plat::ModuleOfAddress(nullptr), nullptr);

  // The borrowed handles added no reference: one FreeModule unloads it.
  plat::FreeModule(module);
  // RTLD_NOLOAD returns a handle only if the library is still loaded, so null shows that the last
  // reference is gone.
  void* still = dlopen(TestModulePath().c_str(), RTLD_LAZY | RTLD_NOLOAD);
  EXPECT_EQ(still, nullptr);
  // If the library was still there, the query itself added a reference that must be dropped.
  if (still) dlclose(still);
}

TEST(Module, BareNameIsNeverLoadedFromTheCurrentDirectory) {
  // The loader reads its search path at program start, so a helper program
  // runs with an empty search path entry (the current directory) and sits in
  // the folder that holds the library.
  const std::string helper = BinDir() + "/test_platform_loadbare";
  int out[2];
  ASSERT_EQ(pipe(out), 0);
  const pid_t child = fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    // Makes the pipe the helper's standard output; the descriptor survives execve.
    dup2(out[1], 1);
    close(out[0]);
    // The codes 3 and 4 separate a failed chdir or execve from the helper's own result. _exit
    // leaves without running the exit handlers and stream buffers copied from the test process.
    if (chdir(BinDir().c_str()) != 0) _exit(3);
    char* const argv[] = {const_cast<char*>(helper.c_str()), const_cast<char*>("test_platform_module.so"),
                          nullptr};
    // The lone ':' separates two empty entries, both meaning the current directory. This is the
    // helper's whole environment, so nothing else can steer its loader.
    char* const envp[] = {const_cast<char*>("LD_LIBRARY_PATH=:"), nullptr};
    execve(helper.c_str(), argv, envp);
    _exit(4);
  }
  // With this end left open in the parent, the read below would wait forever if the child ended
  // without writing.
  close(out[1]);
  char text[64] = {};
  ASSERT_GT(read(out[0], text, sizeof text - 1), 0);
  close(out[0]);
  int status = 0;
  ASSERT_EQ(waitpid(child, &status, 0), child);
  ASSERT_TRUE(WIFEXITED(status));
  // Checked first because the result below proves something only if the plain loader does find the
  // library this way.
  EXPECT_STREQ(text, "direct=1\n") << "the fixture no longer puts the library on the search path";
  EXPECT_EQ(WEXITSTATUS(status), 0) << "the platform layer loaded a library from the current directory";
}

}  // namespace

namespace {

TEST(Module, ExportTableFindsEntriesByNameWithoutCaseAndByOrdinal) {
  plat::ModuleHandle module = plat::LoadModule(TestModulePath().c_str());
  ASSERT_NE(module, nullptr) << plat::LastModuleError();
  void* value = plat::FindSymbol(module, "PlatTestValue");
  ASSERT_NE(value, nullptr);
  // The misses are one letter short, one letter long and empty, so neither a prefix nor a longer
  // name may match.
  struct Case {
    const char* name;
    bool found;
  } cases[] = {{"PlatTestValue", true}, {"PLATTESTVALUE", true}, {"plattestvalue", true},
               {"PlatTestValu", false}, {"PlatTestValueX", false}, {"", false}};
  for (const Case& c : cases)
    EXPECT_EQ(plat::FindExport(module, c.name), c.found ? value : nullptr) << c.name;
  // Both ways must give the same address, the table's and the dynamic symbol's.
  EXPECT_EQ(plat::FindExport(module, "PlatTestWhoAmI"), plat::FindSymbol(module, "PlatTestWhoAmI"));

  EXPECT_EQ(plat::FindOrdinal(module, 3), value);
  EXPECT_EQ(plat::FindOrdinal(module, 7), plat::FindSymbol(module, "PlatTestWhoAmI"));
  // Covers 0, which is never an ordinal, the neighbours of the existing 3, and the largest 16-bit
  // value.
  for (uint16_t missing : {0, 1, 4, 65535}) EXPECT_EQ(plat::FindOrdinal(module, missing), nullptr) << missing;
  EXPECT_EQ(plat::FindExport(nullptr, "PlatTestValue"), nullptr);
  EXPECT_EQ(plat::FindExport(module, nullptr), nullptr);
  plat::FreeModule(module);

  // A module without a table answers exact names only and no ordinals.
  plat::ModuleHandle plain = plat::LoadModule((BinDir() + "/test_platform_resources.so").c_str());
  ASSERT_NE(plain, nullptr) << plat::LastModuleError();
  EXPECT_NE(plat::FindExport(plain, "ArborModuleResources"), nullptr);
  // Without a table the name goes to the loader unchanged, and its lookup minds case.
  EXPECT_EQ(plat::FindExport(plain, "arbormoduleresources"), nullptr);
  EXPECT_EQ(plat::FindOrdinal(plain, 1), nullptr);
  plat::FreeModule(plain);

  // A module without a table that links one with a table is asked itself:
  // the dependency's table would answer for the dependency's entries.
  plat::ModuleHandle dependent = plat::LoadModule((BinDir() + "/test_platform_notable.so").c_str());
  ASSERT_NE(dependent, nullptr) << plat::LastModuleError();
  EXPECT_NE(plat::FindExport(dependent, "PlatNoTable"), nullptr);
  EXPECT_EQ(plat::FindExport(dependent, "platnotable"), nullptr);
  EXPECT_EQ(plat::FindOrdinal(dependent, 3), nullptr);
  EXPECT_EQ(plat::FindOwnSymbol(dependent, "PlatTestValue"), nullptr);
  // The same name is found here because a lookup through a handle also searches dependencies; the
  // null just above is therefore due to the ownership test.
  EXPECT_NE(plat::FindSymbol(dependent, "PlatTestValue"), nullptr);
  plat::FreeModule(dependent);
}

TEST(Module, CompanionsLoadBesideTheLoaderThenFromConfiguredAbsoluteDirectories) {
  CurrentDirectory restore;
  // A copy of the test module in a folder of its own has no companions.
  char dir[] = "/tmp/plat_beside_XXXXXX";
  // mkdtemp replaces the X characters in place, so dir holds the real folder name afterwards.
  ASSERT_NE(mkdtemp(dir), nullptr);
  const std::string copy = std::string(dir) + "/test_platform_module_copy.so";
  // A real copy is needed: the loader recognises a file by its identity, so a link to the same
  // file could give back the module already loaded.
  const std::string command = "cp '" + TestModulePath() + "' '" + copy + "'";
  ASSERT_EQ(system(command.c_str()), 0);
  plat::ModuleHandle lone = plat::LoadModule(copy.c_str());
  ASSERT_NE(lone, nullptr) << plat::LastModuleError();
  // An address inside the copy makes the temporary folder the place searched first.
  const void* loneAddress = plat::FindSymbol(lone, "PlatTestValue");
  plat::ModuleHandle home = plat::LoadModule(TestModulePath().c_str());
  ASSERT_NE(home, nullptr);
  const void* homeAddress = plat::FindSymbol(home, "PlatTestValue");

  unsetenv("ARBOR_MODULE_PATH");
  plat::ModuleHandle beside = plat::LoadModuleBeside(homeAddress, "test_platform_resources.so");
  EXPECT_NE(beside, nullptr) << plat::LastModuleError();
  plat::FreeModule(beside);

  // Not beside it, not from the current directory, not through a relative
  // entry of the configured list; an absolute entry finds it.
  ASSERT_EQ(chdir(BinDir().c_str()), 0);
  // The current directory does hold the library, so null shows that it was not searched.
  EXPECT_EQ(plat::LoadModuleBeside(loneAddress, "test_platform_resources.so"), nullptr);
  EXPECT_EQ(errno, ENOENT);
  setenv("ARBOR_MODULE_PATH", ".:bin::", 1);
  EXPECT_EQ(plat::LoadModuleBeside(loneAddress, "test_platform_resources.so"), nullptr);
  // A slash in a name that is not absolute is refused before any folder is tried.
  EXPECT_EQ(plat::LoadModuleBeside(loneAddress, "./test_platform_resources.so"), nullptr);
  char absolute[4096];
  // Entries must begin with '/', so the folder is made absolute first.
  ASSERT_NE(realpath(BinDir().c_str(), absolute), nullptr);
  // The missing first folder shows that a failed entry does not end the search.
  setenv("ARBOR_MODULE_PATH", (std::string("/nonexistent:") + absolute).c_str(), 1);
  plat::ModuleHandle configured = plat::LoadModuleBeside(loneAddress, "test_platform_resources.so");
  EXPECT_NE(configured, nullptr) << plat::LastModuleError();
  plat::FreeModule(configured);
  unsetenv("ARBOR_MODULE_PATH");
  EXPECT_EQ(plat::LoadModuleBeside(loneAddress, nullptr), nullptr);

  plat::FreeModule(home);
  plat::FreeModule(lone);
  ASSERT_EQ(system(("rm -rf '" + std::string(dir) + "'").c_str()), 0);
}

}  // namespace
