// Loading tools of a kind and initialising them, and where tool libraries
// may load from.
#include "fltapi/toolload.h"

#include <dlfcn.h>
#include <sys/stat.h>
#include <unistd.h>

#include <climits>
#include <cstdlib>
#include <filesystem>
#include <string>

#include <gtest/gtest.h>

#include "fltapi/testmods/tools_probe.h"
#include "fltapi/toolsession.h"
#include "platform/registry.h"
#include "platform/testing/bindir.h"
#include "platform/testing/scratch.h"

namespace {

using arbortest::BinDir;

constexpr char kToolLib[] = "test_fltapi_tools.so";

std::string RealBinDir() {
  char real[PATH_MAX];
  return realpath(BinDir().c_str(), real) ? real : BinDir();
}

void SetToolValue(const std::string& tool, const char* name, const char* value) {
  plat::RegKey root = nullptr;
  ASSERT_EQ(plat::RegCreateKey("Software\\Arbor\\4s\\Tools", &root), plat::kRegSuccess);
  EXPECT_EQ(plat::RegSetValue(root, (tool + "\\" + name).c_str(), value), plat::kRegSuccess);
  plat::RegCloseKey(root);
}

class ToolLoad : public ::testing::Test {
 protected:
  void SetUp() override {
    unsetenv("ARBOR_MODULE_PATH");
    ASSERT_EQ(CRPFLT_BEGINTOOLSESSION(0, nullptr, 1033, &m_session), CRPFLT_OK) << CRPFLT_GETERRORA();
    m_tools = dlopen((BinDir() + "/" + kToolLib).c_str(), RTLD_NOW | RTLD_LOCAL);
    ASSERT_NE(m_tools, nullptr) << dlerror();
    m_probe = reinterpret_cast<PFN_ToolsProbe>(dlsym(m_tools, "TestTools_Probe"))();
    *m_probe = ToolsProbe{};
    for (const char* tool : {"FromFlt\\Rtf", "FromFlt\\Refuse", "ToFlt\\Rec", "ChainFlt\\Id"}) {
      SetToolValue(tool, "DllPath", kToolLib);
      SetToolValue(tool, "Postfix", strchr(tool, '\\') + 1);
    }
  }
  void TearDown() override {
    CRPFLT_ENDTOOLSESSION(m_session);
    unsetenv("ARBOR_MODULE_PATH");
    if (m_tools) dlclose(m_tools);
  }

  arbortest::ScratchFolder m_scratch{"flt-toolload"};
  tagTOOLSESSION* m_session = nullptr;
  void* m_tools = nullptr;
  ToolsProbe* m_probe = nullptr;
};

int16_t Receiver(void*, TFCODE, void*, uintptr_t) { return 0; }

TEST_F(ToolLoad, EachKindIsInitialisedWithTheVersionAndItsOwnBlock) {
  auto* filterSession = reinterpret_cast<tagFLTSESSION*>(0x5e55);
  struct Case {
    flt::ToolKind kind;
    const char* name;
    uint16_t size;
  } cases[] = {
      {flt::ToolKind::kReader, "Rtf", 20},
      {flt::ToolKind::kWriter, "Rec", 24},
      {flt::ToolKind::kChain, "Id", 14},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    *m_probe = ToolsProbe{};
    flt::LoadedTool tool;
    ASSERT_EQ(flt::BindTool(m_session, c.kind, c.name, true, &tool), CRPFLT_OK);
    EXPECT_NE(tool.key, nullptr);
    EXPECT_EQ(m_probe->initCalls, 0);
    int receiver = 0;
    ASSERT_EQ(flt::InitTool(&tool, filterSession, nullptr, Receiver, &receiver), CRPFLT_OK);
    EXPECT_EQ(m_probe->initCalls, 1);
    EXPECT_EQ(m_probe->lastVersion, 1025);
    EXPECT_EQ(m_probe->lastInfoSize, c.size);
    EXPECT_EQ(m_probe->lastSession, filterSession);
    EXPECT_STREQ(m_probe->toolName, c.name);
    if (c.kind == flt::ToolKind::kChain) {
      EXPECT_EQ(m_probe->lastNext, &Receiver);
      EXPECT_EQ(m_probe->lastNextInstance, &receiver);
    }
    EXPECT_NE(tool.Instance(), nullptr);
    flt::UnloadTool(&tool);
    EXPECT_EQ(m_probe->cleanupCalls, 1);
    EXPECT_EQ(tool.library, nullptr);
    EXPECT_EQ(tool.key, nullptr);
    flt::UnloadTool(&tool);
    EXPECT_EQ(m_probe->cleanupCalls, 1);
  }
}

TEST_F(ToolLoad, AToolWhoseInitRefusesIsUnloadedWithoutItsCleanup) {
  flt::LoadedTool tool;
  ASSERT_EQ(flt::BindTool(m_session, flt::ToolKind::kReader, "Refuse", true, &tool), CRPFLT_OK);
  EXPECT_EQ(flt::InitTool(&tool, nullptr, nullptr), -907);
  EXPECT_EQ(m_probe->initCalls, 1);
  EXPECT_EQ(m_probe->cleanupCalls, 0);
  EXPECT_EQ(tool.library, nullptr);
  EXPECT_EQ(tool.key, nullptr);
  EXPECT_EQ(tool.init, nullptr);
  flt::UnloadTool(&tool);
  EXPECT_EQ(m_probe->cleanupCalls, 0);
}

TEST_F(ToolLoad, ABoundToolOfAnotherKindIsNotFound) {
  flt::LoadedTool tool;
  // "Rtf" is registered as a reader only.
  EXPECT_EQ(flt::BindTool(m_session, flt::ToolKind::kWriter, "Rtf", false, &tool), CRPFLT_ERR_NOTOOL);
  EXPECT_EQ(tool.library, nullptr);
  EXPECT_EQ(flt::InitTool(&tool, nullptr, nullptr), CRPFLT_ERR_ARGUMENT);
}

TEST_F(ToolLoad, ToolLibrariesLoadOnlyFromTheLibraryFoldersByFullPath) {
  const std::string bin = RealBinDir();
  // A copy in a folder of its own, for the configured directories and the
  // current folder.
  const std::string elsewhere = m_scratch.Path("elsewhere");
  std::filesystem::create_directories(elsewhere);
  std::filesystem::copy_file(bin + "/" + kToolLib, elsewhere + "/test_fltapi_copy.so");
  char cwd[PATH_MAX];
  ASSERT_NE(getcwd(cwd, sizeof cwd), nullptr);

  struct Case {
    const char* what;
    std::string dllPath;
    const char* modulePath;  // $ARBOR_MODULE_PATH, or null
    bool inElsewhere;        // run with the copy's folder as the current one
    bool loads;
  } cases[] = {
      {"bare name beside", kToolLib, nullptr, false, true},
      {"backslashes", std::string(".\\") + kToolLib, nullptr, false, true},
      {"absolute beside", bin + "/" + kToolLib, nullptr, false, true},
      {"parent element", std::string("../") + std::filesystem::path(bin).filename().string() + "/" + kToolLib,
       nullptr, false, false},
      {"parent element with backslash", std::string("x\\..\\") + kToolLib, nullptr, false, false},
      {"drive letter", std::string("C:\\") + kToolLib, nullptr, false, false},
      {"absolute elsewhere", elsewhere + "/test_fltapi_copy.so", nullptr, false, false},
      {"absolute in a configured folder", elsewhere + "/test_fltapi_copy.so", "", false, true},
      {"bare in a configured folder", "test_fltapi_copy.so", "", false, true},
      {"bare in a relative configured folder", "test_fltapi_copy.so", "relative", true, false},
      {"bare in the current folder", "test_fltapi_copy.so", nullptr, true, false},
      {"relative to the current folder", "./test_fltapi_copy.so", nullptr, true, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    if (c.modulePath) {
      const std::string value = std::string(c.modulePath).empty() ? elsewhere : ".:" + std::string(c.modulePath);
      setenv("ARBOR_MODULE_PATH", value.c_str(), 1);
    } else {
      unsetenv("ARBOR_MODULE_PATH");
    }
    if (c.inElsewhere) {
      ASSERT_EQ(chdir(elsewhere.c_str()), 0);
    }
    plat::ModuleHandle module = flt::LoadToolLibrary(c.dllPath.c_str());
    if (c.inElsewhere) {
      ASSERT_EQ(chdir(cwd), 0);
    }
    EXPECT_EQ(module != nullptr, c.loads) << c.dllPath;
    flt::FreeToolLibrary(module);
  }
}

TEST_F(ToolLoad, ALinkLoadsOnlyWhenItLeadsIntoALibraryFolder) {
  const std::string bin = RealBinDir();
  // A configured folder holding links: one to a copy in a folder that is
  // no library folder, one to the library beside the filter library.
  const std::string elsewhere = m_scratch.Path("elsewhere");
  const std::string linked = m_scratch.Path("linked");
  std::filesystem::create_directories(elsewhere);
  std::filesystem::create_directories(linked);
  std::filesystem::copy_file(bin + "/" + kToolLib, elsewhere + "/test_fltapi_copy.so");
  std::filesystem::create_symlink(elsewhere + "/test_fltapi_copy.so", linked + "/test_fltapi_out.so");
  std::filesystem::create_symlink(bin + "/" + kToolLib, linked + "/test_fltapi_in.so");
  struct Case {
    const char* what;
    std::string dllPath;
    std::string modulePath;
    bool loads;
  } cases[] = {
      {"bare, out of the folders", "test_fltapi_out.so", linked, false},
      {"absolute, out of the folders", linked + "/test_fltapi_out.so", linked, false},
      {"bare, into the filter library's folder", "test_fltapi_in.so", linked, true},
      {"absolute, into the filter library's folder", linked + "/test_fltapi_in.so", linked, true},
      {"out, into a folder configured too", "test_fltapi_out.so", linked + ":" + elsewhere, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    setenv("ARBOR_MODULE_PATH", c.modulePath.c_str(), 1);
    plat::ModuleHandle module = flt::LoadToolLibrary(c.dllPath.c_str());
    EXPECT_EQ(module != nullptr, c.loads) << c.dllPath;
    flt::FreeToolLibrary(module);
  }
}

TEST(ToolNames, NamesAreCutAndSplitAsToolsAreNamed) {
  char buffer[128];
  EXPECT_TRUE(flt::IsMainFilter("Rtf", buffer));
  EXPECT_STREQ(buffer, "Rtf");
  EXPECT_FALSE(flt::IsMainFilter("Rtf::Sub", buffer));
  EXPECT_STREQ(buffer, "Rtf");
  const std::string longName(200, 'n');
  flt::FltNameCopy(buffer, longName.c_str());
  EXPECT_EQ(std::string(buffer), std::string(127, 'n'));
  EXPECT_STREQ(flt::GetPtrToBaseFilename("C:\\TOOLS\\RTF.DLL"), "RTF.DLL");
  EXPECT_STREQ(flt::GetPtrToBaseFilename("/opt/tools/rtf.so"), "rtf.so");
  EXPECT_STREQ(flt::GetPtrToBaseFilename("rtf.so"), "rtf.so");
}

}  // namespace
