// Tools as a host sees them: CRPFLT4S.so loaded with dlopen, reached
// through crpflt.h, with the test tool libraries registered in a scratch
// registry.
#include <dlfcn.h>

#include <cstring>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "crpflt.h"
#include "fltapi/testmods/tools_probe.h"
#include "platform/registry.h"
#include "platform/testing/bindir.h"
#include "platform/testing/scratch.h"

namespace {

using arbortest::BinDir;

constexpr char kTools[] = "Software\\Arbor\\4s\\Tools";
constexpr char kToolLib[] = "test_fltapi_tools.so";

// The filter library's entries, bound by name.
struct Filter {
  void* handle = nullptr;
  PFN_CRPFLT_BEGINTOOLSESSION begin = nullptr;
  PFN_CRPFLT_ENDTOOLSESSION end = nullptr;
  PFN_CRPFLT_REGISTERLOGCALLBACKA logCallback = nullptr;
  PFN_CRPFLT_GETERRORA error = nullptr;
  PFN_CRPFLT_OPENPARSEOPTA openOptions = nullptr;
  PFN_CRPFLT_CLOSEPARSEOPT closeOptions = nullptr;
  PFN_CRPFLT_REGOPENKEYA openKey = nullptr;
  PFN_CRPFLT_REGCREATEKEYA createKey = nullptr;
  PFN_CRPFLT_REGCLOSEKEY closeKey = nullptr;
  PFN_CRPFLT_UNREGISTERTOOLA unregister = nullptr;
  PFN_CRPFLT_GETDESCRIPTIVENAMEA displayName = nullptr;
  PFN_CRPFLT_LOADTOOLA loadTool = nullptr;
  PFN_CRPFLT_FREETOOLLIBRARY freeTool = nullptr;

  explicit Filter(const std::string& path) {
    handle = dlopen(path.c_str(), RTLD_NOW | RTLD_LOCAL);
    if (!handle) {
      ADD_FAILURE() << dlerror();
      return;
    }
    Bind(&begin, "CRPFLT_BEGINTOOLSESSION");
    Bind(&end, "CRPFLT_ENDTOOLSESSION");
    Bind(&logCallback, "CRPFLT_REGISTERLOGCALLBACKA");
    Bind(&error, "CRPFLT_GETERRORA");
    Bind(&openOptions, "CRPFLT_OPENPARSEOPTA");
    Bind(&closeOptions, "CRPFLT_CLOSEPARSEOPT");
    Bind(&openKey, "CRPFLT_REGOPENKEYA");
    Bind(&createKey, "CRPFLT_REGCREATEKEYA");
    Bind(&closeKey, "CRPFLT_REGCLOSEKEY");
    Bind(&unregister, "CRPFLT_UNREGISTERTOOLA");
    Bind(&displayName, "CRPFLT_GETDESCRIPTIVENAMEA");
    Bind(&loadTool, "CRPFLT_LOADTOOLA");
    Bind(&freeTool, "CRPFLT_FREETOOLLIBRARY");
  }
  ~Filter() {
    if (handle) dlclose(handle);
  }
  template <typename F>
  void Bind(F* f, const char* name) {
    *f = reinterpret_cast<F>(dlsym(handle, name));
    EXPECT_NE(*f, nullptr) << name;
  }
};

std::vector<std::string> g_lines;
void Collect(uintptr_t, const char* line, int16_t) { g_lines.emplace_back(line); }

// True when some logged line holds every one of the texts.
bool Logged(std::initializer_list<const char*> texts) {
  for (const std::string& line : g_lines) {
    bool all = true;
    for (const char* t : texts) all = all && line.find(t) != std::string::npos;
    if (all) return true;
  }
  return false;
}

// Sets value name of the tool key type\tool (a path under the tools root).
void SetToolValue(const std::string& tool, const char* name, const char* value) {
  plat::RegKey root = nullptr;
  ASSERT_EQ(plat::RegCreateKey(kTools, &root), plat::kRegSuccess);
  const std::string path = name ? tool + "\\" + name : tool;
  EXPECT_EQ(plat::RegSetValue(root, path.c_str(), value), plat::kRegSuccess);
  plat::RegCloseKey(root);
}

class ToolsHost : public ::testing::Test {
 protected:
  void SetUp() override {
    unsetenv("ARBOR_MODULE_PATH");
    g_lines.clear();
    ASSERT_EQ(m_flt.begin(0, nullptr, 1033, &m_session), CRPFLT_OK) << m_flt.error();
    ASSERT_EQ(m_flt.logCallback(m_session, Collect, 0), CRPFLT_OK);
    m_tools = dlopen((BinDir() + "/" + kToolLib).c_str(), RTLD_NOW | RTLD_LOCAL);
    ASSERT_NE(m_tools, nullptr) << dlerror();
    auto probe = reinterpret_cast<PFN_ToolsProbe>(dlsym(m_tools, "TestTools_Probe"));
    ASSERT_NE(probe, nullptr);
    m_probe = probe();
    *m_probe = ToolsProbe{};
  }
  void TearDown() override {
    m_flt.end(m_session);
    if (m_tools) dlclose(m_tools);
  }
  void* ToolEntry(const char* name) { return dlsym(m_tools, name); }

  arbortest::ScratchFolder m_scratch{"flt-tools-host"};
  Filter m_flt{BinDir() + "/CRPFLT4S.so"};
  tagTOOLSESSION* m_session = nullptr;
  void* m_tools = nullptr;
  ToolsProbe* m_probe = nullptr;
};

TEST_F(ToolsHost, ARegisteredToolBindsItsEntryInItsLibraryByPostfix) {
  SetToolValue("FromFlt\\Rtf", "DllPath", kToolLib);
  SetToolValue("FromFlt\\Rtf", "Postfix", "Rtf");
  SetToolValue("FromFlt\\Rtf", "Name", "Rich Text");
  CRPFLT_HINSTANCE library = nullptr;
  void* procedure = nullptr;
  ASSERT_EQ(m_flt.loadTool(m_session, "FromFlt", "Rtf", "Init", &library, &procedure, nullptr), CRPFLT_OK);
  EXPECT_EQ(procedure, ToolEntry("FromFltRtf_Init"));
  EXPECT_NE(library, nullptr);
  EXPECT_TRUE(Logged({"FromFlt", "Rich Text", "is loaded"}));
  // The entry is bound, not called.
  EXPECT_EQ(m_probe->initCalls, 0);
  m_flt.freeTool(m_session, library);

  // The reader's other entry, under the same postfix.
  ASSERT_EQ(m_flt.loadTool(m_session, "FromFlt", "Rtf", "IsMyFile", &library, &procedure, nullptr), CRPFLT_OK);
  EXPECT_EQ(procedure, ToolEntry("FromFltRtf_IsMyFile"));
  m_flt.freeTool(m_session, library);
}

TEST_F(ToolsHost, ASubToolBindsInItsMainToolsLibraryAndHandsOutItsOwnKey) {
  SetToolValue("FromFlt\\Rtf", "DllPath", kToolLib);
  SetToolValue("FromFlt\\Rtf", "Postfix", "Rtf");
  SetToolValue("FromFlt\\Rtf", "Options\\Which", "main");
  SetToolValue("FromFlt\\Rtf::Sub", "Options\\Which", "sub");
  // A library or postfix on the sub-tool's own key is not read.
  SetToolValue("FromFlt\\Rtf::Sub", "Postfix", "Maybe");
  CRPFLT_HINSTANCE library = nullptr;
  void* procedure = nullptr;
  CRPFLT_HKEY key = nullptr;
  ASSERT_EQ(m_flt.loadTool(m_session, "FromFlt", "Rtf::Sub", "Init", &library, &procedure, &key), CRPFLT_OK);
  EXPECT_EQ(procedure, ToolEntry("FromFltRtf_Init"));
  ASSERT_NE(key, nullptr);
  tagFLTOPTREAD* options = m_flt.openOptions(key, nullptr);
  ASSERT_NE(options, nullptr);
  char which[16] = {};
  options->GetStr(options, "Which", "", which, sizeof which);
  EXPECT_STREQ(which, "sub");
  m_flt.closeOptions(options);
  EXPECT_EQ(m_flt.closeKey(key), 0);
  m_flt.freeTool(m_session, library);
}

TEST_F(ToolsHost, ToolsThatCannotBeBoundAnswerNoToolWithTheirReasons) {
  SetToolValue("FromFlt\\Rtf", "DllPath", kToolLib);
  SetToolValue("FromFlt\\Rtf", "Postfix", "Rtf");
  SetToolValue("FromFlt\\Inside", "Postfix", "Inside");
  SetToolValue("FromFlt\\Gone", "DllPath", "test_fltapi_no_such_tool.so");
  SetToolValue("FromFlt\\Up", "DllPath", "../bin/test_fltapi_tools.so");
  SetToolValue("FromFlt\\Drive", "DllPath", "C:\\TOOLS\\test_fltapi_tools.so");
  struct Case {
    const char* name;
    const char* entry;
    std::vector<std::vector<const char*>> lines;  // each: texts one logged line holds
  } cases[] = {
      {"Rtf", "Nope",
       {{"FromFltRtf_Nope", kToolLib, "is missing"}, {"FromFlt tool Rtf", "cannot be loaded"}}},
      {"Absent", "Init", {{"FromFlt tool Absent", "is not registered"}}},
      // Without "DllPath" the tool lives in the filter library itself.
      {"Inside", "Init",
       {{"FromFltInside_Init", "CRPFLT", "is missing"},
        {"filter library has no FromFlt tool named Inside"},
        {"FromFlt tool Inside", "cannot be loaded"}}},
      {"Gone", "Init",
       {{"test_fltapi_no_such_tool.so", "cannot be loaded"}, {"FromFlt tool Gone", "cannot be loaded"}}},
      {"Up", "Init", {{"../bin/test_fltapi_tools.so", "cannot be loaded"}, {"FromFlt tool Up", "cannot be loaded"}}},
      {"Drive", "Init",
       {{"C:\\TOOLS\\test_fltapi_tools.so", "cannot be loaded"}, {"FromFlt tool Drive", "cannot be loaded"}}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    g_lines.clear();
    CRPFLT_HINSTANCE library = reinterpret_cast<CRPFLT_HINSTANCE>(1);
    void* procedure = reinterpret_cast<void*>(1);
    CRPFLT_HKEY key = reinterpret_cast<CRPFLT_HKEY>(1);
    EXPECT_EQ(m_flt.loadTool(m_session, "FromFlt", c.name, c.entry, &library, &procedure, &key),
              CRPFLT_ERR_NOTOOL);
    EXPECT_EQ(library, nullptr);
    EXPECT_EQ(procedure, nullptr);
    EXPECT_EQ(key, nullptr);
    for (const auto& texts : c.lines) {
      bool found = false;
      for (const std::string& line : g_lines) {
        bool all = true;
        for (const char* t : texts) all = all && line.find(t) != std::string::npos;
        found = found || all;
      }
      EXPECT_TRUE(found) << texts[0];
    }
    EXPECT_EQ(g_lines.size(), c.lines.size());
  }
}

TEST_F(ToolsHost, DisplayNamesComeFromTheLanguageLibraryThenNameThenTheKeyName) {
  SetToolValue("ToFlt\\Known", "NameIDS", "587");
  SetToolValue("ToFlt\\Known", "Name", "Not this");
  SetToolValue("ToFlt\\Missing", "NameIDS", "59999");
  SetToolValue("ToFlt\\Missing", "Name", "Plain Text");
  SetToolValue("ToFlt\\Bare", "Patterns", "*.txt");
  struct Case {
    const char* name;
    int16_t result;
    const char* shown;
  } cases[] = {
      {"Known", CRPFLT_OK, "All files"},
      {"Missing", CRPFLT_OK, "Plain Text"},
      {"Bare", CRPFLT_OK, "Bare"},
      {"Unknown", CRPFLT_ERR_NOTREGISTERED, "Unknown"},
  };
  for (const Case& c : cases) {
    char buffer[128] = "x";
    EXPECT_EQ(m_flt.displayName(m_session, "ToFlt", c.name, buffer), c.result) << c.name;
    EXPECT_STREQ(buffer, c.shown);
  }
}

TEST_F(ToolsHost, ToolKeysOpenMakeAndGoUnderTheToolsRoot) {
  CRPFLT_HKEY key = nullptr;
  EXPECT_NE(m_flt.openKey(m_session, "ChainFlt", "Sorter", &key), 0);
  EXPECT_EQ(key, nullptr);
  ASSERT_EQ(m_flt.createKey(m_session, "ChainFlt", "Sorter", &key), 0);
  EXPECT_EQ(m_flt.closeKey(key), 0);
  ASSERT_EQ(m_flt.openKey(m_session, "ChainFlt", "Sorter", &key), 0);
  EXPECT_EQ(m_flt.closeKey(key), 0);
  // The type's own key.
  ASSERT_EQ(m_flt.openKey(m_session, "ChainFlt", nullptr, &key), 0);
  EXPECT_EQ(m_flt.closeKey(key), 0);
  SetToolValue("ChainFlt\\Sorter", "Options\\Order", "up");
  EXPECT_EQ(m_flt.unregister(m_session, "ChainFlt", "Sorter"), 0);
  EXPECT_NE(m_flt.openKey(m_session, "ChainFlt", "Sorter", &key), 0);
  plat::RegKey gone = nullptr;
  EXPECT_EQ(plat::RegOpenKey("Software\\Arbor\\4s\\Tools\\ChainFlt\\Sorter\\Options", &gone), plat::kRegNotFound);
}

}  // namespace
