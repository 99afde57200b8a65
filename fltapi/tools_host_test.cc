// Tools as a host sees them: CRPFLT4S.so loaded with dlopen, reached
// through crpflt.h, with the test tool libraries registered in a scratch
// registry.
#include <dlfcn.h>
#include <fcntl.h>
#include <limits.h>
#include <sys/stat.h>

#include <cstring>
#include <filesystem>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include <gtest/gtest.h>

#include "crpflt.h"
#include "fltapi/testmods/tools_probe.h"
#include "platform/registry.h"
#include "platform/testing/bindir.h"
#include "platform/testing/loaded.h"
#include "platform/testing/scratch.h"

namespace {

using arbortest::BinDir;

constexpr char kTools[] = "Software\\Arbor\\4s\\Tools";
constexpr char kToolLib[] = "test_fltapi_tools.so";

// The filter library's entries, bound by name.
struct Filter : arbortest::LoadedLibrary {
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

  explicit Filter(const std::string& path) : LoadedLibrary(path) {
    if (!handle) return;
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
  // Too long to be read: not taken for the filter library itself.
  SetToolValue("FromFlt\\Long", "DllPath", std::string(600, 'x').c_str());
  SetToolValue("FromFlt\\Long", "Postfix", "Inside");
  // Values on the type's own key describe no tool.
  SetToolValue("FromFlt", "DllPath", kToolLib);
  SetToolValue("FromFlt", "Postfix", "Rtf");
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
      {"Long", "Init", {{"tool library", "cannot be loaded"}, {"FromFlt tool Long", "cannot be loaded"}}},
      {"", "Init", {{"FromFlt tool ", "is not registered"}}},
      {"::Sub", "Init", {{"FromFlt tool ", "is not registered"}}},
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

namespace {

// A writer of the host's own: CRPFLT_OPTWRITEINTA reaches it through its table.
struct HostWriter {
  tagFLTOPTWRITE table;
  std::string written;
};
int16_t HostWriteEntry(tagFLTOPTWRITE* table, const char* key, const char* value) {
  reinterpret_cast<HostWriter*>(table)->written += std::string(key) + "=" + value + ";";
  return 0;
}

TEST_F(ToolsHost, NumbersAreWrittenAsSignedDecimalsThroughTheWritersTable) {
  auto writeInt = reinterpret_cast<PFN_CRPFLT_OPTWRITEINTA>(dlsym(m_flt.handle, "CRPFLT_OPTWRITEINTA"));
  ASSERT_NE(writeInt, nullptr);
  HostWriter writer{{CRPFLT_OPTWRITE_SIZE, nullptr, HostWriteEntry, nullptr}, {}};
  EXPECT_EQ(writeInt(&writer.table, "a", -5), 0);
  EXPECT_EQ(writeInt(&writer.table, "b", 32767), 0);
  EXPECT_EQ(writer.written, "a=-5;b=32767;");
  EXPECT_EQ(writeInt(nullptr, "a", 1), CRPFLT_ERR_ARGUMENT);
}

}  // namespace

namespace {

// The default text of a path under the tools root; "<none>" when missing.
std::string ToolValue(const std::string& path) {
  plat::RegKey key = nullptr;
  if (plat::RegOpenKey((std::string(kTools) + "\\" + path).c_str(), &key) != plat::kRegSuccess) return "<none>";
  char text[512];
  int32_t size = sizeof text;
  const int rc = plat::RegQueryValue(key, nullptr, text, &size);
  plat::RegCloseKey(key);
  return rc == plat::kRegSuccess ? text : "<error>";
}

std::string RealPath(const std::string& path) {
  char real[PATH_MAX];
  return realpath(path.c_str(), real) ? real : path;
}

template <typename F>
F Entry(const Filter& filter, const char* name) {
  auto f = reinterpret_cast<F>(dlsym(filter.handle, name));
  EXPECT_NE(f, nullptr) << name;
  return f;
}

TEST_F(ToolsHost, DescriptorsBecomeToolKeys) {
  auto registerTools = Entry<PFN_CRPFLT_REGISTERTOOLSA>(m_flt, "CRPFLT_REGISTERTOOLSA");
  const std::string iniFile = m_scratch.Path("rec.ini");
  FILE* f = fopen(iniFile.c_str(), "w");
  ASSERT_NE(f, nullptr);
  fputs("width=72\n\n[Page]\nlines=60\n", f);
  fclose(f);
  const tagFLTTOOLDESC tools[] = {
      {0, "FromFlt", "Rtf", nullptr, "Rich Text", "*.rtf", "{Options:RecID=1}", "{ChainFlt\\Id: x=1}"},
      {0, "FromFlt", "Rtf::Sub", "Sub", CRPFLT_STRINGID(587), CRPFLT_STRINGID(587), nullptr, nullptr},
      {0, "ToFlt", "Rec", "", "Recorder", nullptr, iniFile.c_str(), nullptr},
      {0, "ToFlt", "Own", "Mine", "Own", nullptr, nullptr, nullptr},
  };
  const std::string toolLib = RealPath(BinDir() + "/" + kToolLib);
  ASSERT_EQ(registerTools(m_session, 0, toolLib.c_str(), 0, 3, tools), CRPFLT_OK);
  // The filter library's own tools get no "DllPath".
  const std::string own = RealPath(BinDir() + "/CRPFLT4S.so");
  ASSERT_EQ(registerTools(m_session, 0, own.c_str(), 0, 1, tools + 3), CRPFLT_OK);

  struct Case {
    const char* path;
    const char* value;
  } cases[] = {
      {"FromFlt\\Rtf\\DllPath", kToolLib},
      {"FromFlt\\Rtf\\Postfix", "Rtf"},  // a null postfix: the tool name
      {"FromFlt\\Rtf\\Name", "Rich Text"},
      {"FromFlt\\Rtf\\NameIDS", "<none>"},
      {"FromFlt\\Rtf\\Patterns", "*.rtf"},
      {"FromFlt\\Rtf\\Options\\RecID", "1"},
      {"FromFlt\\Rtf\\ChainFlt\\Id\\x", "1"},
      {"FromFlt\\Rtf::Sub\\NameIDS", "587"},
      {"FromFlt\\Rtf::Sub\\Name", "All files"},
      {"FromFlt\\Rtf::Sub\\PatternsIDS", "587"},
      {"FromFlt\\Rtf::Sub\\Patterns", "All files"},
      {"FromFlt\\Rtf::Sub\\DllPath", "<none>"},  // sub-tools take the main tool's
      {"FromFlt\\Rtf::Sub\\Postfix", "<none>"},
      {"ToFlt\\Rec\\Postfix", "<none>"},  // an empty postfix: none
      {"ToFlt\\Rec\\Options\\width", "72"},
      {"ToFlt\\Rec\\Options\\Page\\lines", "60"},
      {"ToFlt\\Own\\DllPath", "<none>"},
      {"ToFlt\\Own\\Postfix", "Mine"},
  };
  for (const Case& c : cases) EXPECT_EQ(ToolValue(c.path), c.value) << c.path;

  // The registered tool binds its entries by the postfix written for it.
  CRPFLT_HINSTANCE library = nullptr;
  void* procedure = nullptr;
  ASSERT_EQ(m_flt.loadTool(m_session, "FromFlt", "Rtf::Sub", "Init", &library, &procedure, nullptr), CRPFLT_OK);
  EXPECT_EQ(procedure, ToolEntry("FromFltRtf_Init"));
  m_flt.freeTool(m_session, library);
}

// The entries of listing.
struct ToolList {
  int16_t result;
  std::vector<std::string> names;
  std::vector<std::string> displays;
  std::string filter;  // zeros as '|'
  uint16_t count;
};

ToolList List(const Filter& flt, tagTOOLSESSION* session, const char* type, const char* valueName,
              uint32_t selection) {
  auto create = Entry<PFN_CRPFLT_CREATETOOLLISTA>(flt, "CRPFLT_CREATETOOLLISTA");
  auto destroy = Entry<PFN_CRPFLT_DESTROYTOOLLISTA>(flt, "CRPFLT_DESTROYTOOLLISTA");
  ToolList out{};
  char** names = nullptr;
  char** displays = nullptr;
  char* filter = nullptr;
  out.result = create(session, type, valueName, selection, &names, &displays, &filter, &out.count);
  for (char** p = names; p && *p; ++p) out.names.emplace_back(*p);
  for (char** p = displays; p && *p; ++p) out.displays.emplace_back(*p);
  if (filter) {
    const char* p = filter;
    while (*p) {
      out.filter += std::string(p) + "|";
      p += strlen(p) + 1;
    }
    out.filter += "|";
  }
  destroy(names, displays, filter);
  return out;
}

TEST_F(ToolsHost, ToolListsGiveNamesDisplayNamesAndTheFilterString) {
  SetToolValue("FromFlt\\R1", "Name", "N1");
  SetToolValue("FromFlt\\R1", "Patterns", "*.rtf");
  SetToolValue("FromFlt\\R2", "Name", "N2");
  SetToolValue("FromFlt\\Secret", "Hidden", "1");
  // Present is enough, whatever its text.
  SetToolValue("FromFlt\\Quiet", "Hidden", std::string(40, 'y').c_str());
  ToolList list = List(m_flt, m_session, "FromFlt", nullptr, 0);
  EXPECT_EQ(list.result, CRPFLT_OK);
  EXPECT_EQ(list.names, (std::vector<std::string>{"R1", "R2"}));
  EXPECT_EQ(list.displays, (std::vector<std::string>{"N1", "N2"}));
  EXPECT_EQ(list.filter, "N1 (*.rtf)|*.rtf|N2 (*.*)|*.*||");
  EXPECT_EQ(list.count, 2);

  list = List(m_flt, m_session, "FromFlt", nullptr, CRPFLT_LIST_ALLFILES);
  EXPECT_EQ(list.names, (std::vector<std::string>{"", "R1", "R2"}));
  EXPECT_EQ(list.displays.front(), "All files");
  EXPECT_EQ(list.filter, "All files (*.*)|*.*|N1 (*.rtf)|*.rtf|N2 (*.*)|*.*||");
  EXPECT_EQ(list.count, 3);

  // Each output may be left out.
  auto create = Entry<PFN_CRPFLT_CREATETOOLLISTA>(m_flt, "CRPFLT_CREATETOOLLISTA");
  EXPECT_EQ(create(m_session, "FromFlt", nullptr, 0, nullptr, nullptr, nullptr, nullptr), CRPFLT_OK);

  g_lines.clear();
  list = List(m_flt, m_session, "NoSuchType", nullptr, 0);
  EXPECT_EQ(list.result, CRPFLT_ERR_NOTOOL);
  EXPECT_EQ(list.count, 0);
  EXPECT_TRUE(list.names.empty());
  EXPECT_TRUE(Logged({"No NoSuchType tools are registered"}));
}

TEST_F(ToolsHost, AListCanSelectToolsByAValue) {
  SetToolValue("ToFlt\\Plain", "Name", "Plain");
  SetToolValue("ToFlt\\Conv", "Convert", "1");
  SetToolValue("ToFlt\\Conv::Sub", "Name", "Conv sub");  // takes its main tool's value
  SetToolValue("ToFlt\\Zero", "Convert", "0");
  struct Case {
    uint32_t selection;
    std::vector<std::string> names;
  } cases[] = {
      {0, {"Plain", "Zero"}},  // no value at all counts as 0
      {1, {"Conv", "Conv::Sub"}},
      {2, {}},
  };
  for (const Case& c : cases) {
    const ToolList list = List(m_flt, m_session, "ToFlt", "Convert", c.selection);
    EXPECT_EQ(list.names, c.names) << c.selection;
  }
}

// Shortens candidates as the library does; the names that stay.
std::vector<std::string> Detect(const Filter& flt, tagTOOLSESSION* session, const char* file,
                                std::vector<std::string> names) {
  auto detect = Entry<PFN_CRPFLT_AUTODETECTBYELIMINATIONA>(flt, "CRPFLT_AUTODETECTBYELIMINATIONA");
  std::vector<char*> candidates;
  for (std::string& n : names) candidates.push_back(n.data());
  candidates.push_back(nullptr);
  EXPECT_EQ(detect(session, file, candidates.data()), CRPFLT_OK);
  std::vector<std::string> out;
  for (char** p = candidates.data(); *p; ++p) out.emplace_back(*p);
  return out;
}

TEST_F(ToolsHost, DetectionAsksTheReadersThenMatchesTheirPatterns) {
  // Postfixes of the tool library: Rtf answers 1, Maybe 2, No 0.
  const char* readers[][3] = {
      {"Sure", "Rtf", ""},           {"Claim", "Rtf", "*.doc"},    {"Unsure", "Maybe", ""},
      {"Weak", "Maybe", "MEMO* *.doc"}, {"Never", "No", ""},       {"Txt", "Maybe", "*.txt"},
      {"Lone", "Rtf", "*.rtf"},
  };
  for (const auto& r : readers) {
    SetToolValue(std::string("FromFlt\\") + r[0], "DllPath", kToolLib);
    SetToolValue(std::string("FromFlt\\") + r[0], "Postfix", r[1]);
    if (*r[2]) SetToolValue(std::string("FromFlt\\") + r[0], "Patterns", r[2]);
  }
  struct Case {
    const char* what;
    std::vector<std::string> candidates;
    std::vector<std::string> stay;
    int asked;
  } cases[] = {
      {"one candidate: its patterns alone", {"Lone"}, {}, 0},
      {"sure beats undecided", {"Sure", "Unsure"}, {"Sure"}, 2},
      {"a reader answering 0", {"Never", "Unsure"}, {"Unsure"}, 2},
      {"a claim no pattern fits falls back", {"Claim", "Unsure"}, {"Claim", "Unsure"}, 2},
      {"and gives way to a sure one", {"Claim", "Sure"}, {"Sure"}, 2},
      {"patterns giving 2 then 0", {"Weak", "Unsure"}, {"Unsure"}, 2},
      {"a pattern that matches makes it sure", {"Txt", "Unsure", "Weak"}, {"Txt"}, 3},
      {"an unregistered candidate is undecided", {"Ghost", "Unsure"}, {"Ghost", "Unsure"}, 1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    m_probe->isMyFileCalls = 0;
    EXPECT_EQ(Detect(m_flt, m_session, "C:\\DOCS\\MEMO.TXT", c.candidates), c.stay);
    EXPECT_EQ(m_probe->isMyFileCalls, c.asked);
  }
  EXPECT_STREQ(m_probe->lastIsMyFile, "C:\\DOCS\\MEMO.TXT");
  // One candidate whose pattern fits stays.
  EXPECT_EQ(Detect(m_flt, m_session, "C:\\DOCS\\MEMO.RTF", {"Lone"}), (std::vector<std::string>{"Lone"}));
}

}  // namespace

namespace {

// Automatic registration over a folder of its own: a copy of the filter
// library, its language library and two registration libraries.
class AutoRegister : public ::testing::Test {
 protected:
  void SetUp() override {
    unsetenv("ARBOR_TOOLS_ALLOW");
    std::filesystem::create_directories(m_dir);
    ASSERT_EQ(chmod(m_dir.c_str(), 0755), 0);
    for (const char* file : {"CRPFLT4S.so", "FltENU4s.so", "test_fltapi_register_a.so", "test_fltapi_register_b.so"})
      std::filesystem::copy_file(BinDir() + "/" + file, m_dir + "/" + file);
    Touch("a", 1);
    Touch("b", 1);
    m_flt = std::make_unique<Filter>(m_dir + "/CRPFLT4S.so");
    for (int i = 0; i < 2; ++i) {
      m_libs[i] = dlopen(Lib(i ? "b" : "a").c_str(), RTLD_NOW | RTLD_LOCAL);
      ASSERT_NE(m_libs[i], nullptr) << dlerror();
      m_probes[i] = reinterpret_cast<PFN_ToolsProbe>(dlsym(m_libs[i], "TestTools_Probe"))();
      *m_probes[i] = ToolsProbe{};
    }
    ASSERT_EQ(m_flt->begin(0, nullptr, 1033, &m_session), CRPFLT_OK);
    m_run = Entry<PFN_CRPFLT_AUTOREGISTERTOOLSA>(*m_flt, "CRPFLT_AUTOREGISTERTOOLSA");
  }
  void TearDown() override {
    unsetenv("ARBOR_TOOLS_ALLOW");
    if (m_flt) m_flt->end(m_session);
    for (void* lib : m_libs)
      if (lib) dlclose(lib);
    m_flt.reset();
  }

  std::string Lib(const char* which) const { return m_dir + "/test_fltapi_register_" + which + ".so"; }
  // Sets the library's file time to 2026-03-05 07:08:09 UTC plus minutes.
  void Touch(const char* which, int minutes) {
    const timespec times[2] = {{1772694489 + 60 * minutes, 0}, {1772694489 + 60 * minutes, 0}};
    ASSERT_EQ(utimensat(AT_FDCWD, Lib(which).c_str(), times, 0), 0);
  }
  // Registration calls of each library since the last look.
  std::pair<int, int> Calls() {
    std::pair<int, int> calls{m_probes[0]->registerCalls, m_probes[1]->registerCalls};
    m_probes[0]->registerCalls = m_probes[1]->registerCalls = 0;
    return calls;
  }

  arbortest::ScratchFolder m_scratch{"flt-autoreg"};
  std::string m_dir = m_scratch.Path("lib");
  std::unique_ptr<Filter> m_flt;
  void* m_libs[2] = {};
  ToolsProbe* m_probes[2] = {};
  tagTOOLSESSION* m_session = nullptr;
  PFN_CRPFLT_AUTOREGISTERTOOLSA m_run = nullptr;
};

TEST_F(AutoRegister, LibrariesAreCalledWhenNewOrChangedOnly) {
  m_run(m_session, 7, nullptr);
  EXPECT_EQ(Calls(), std::make_pair(1, 1));
  EXPECT_EQ(std::string(m_probes[0]->registerModule), Lib("a"));
  std::string valueName = Lib("a");
  for (char& c : valueName)
    if (c == '/') c = '_';
  EXPECT_EQ(ToolValue("AutoRegister\\" + valueName), "3-5-2026 7:9:9");
  EXPECT_EQ(ToolValue("FromFlt\\SetA\\DllPath"), "test_fltapi_register_a.so");
  EXPECT_EQ(ToolValue("FromFlt\\SetB\\Options\\Set"), "B");
  EXPECT_EQ(ToolValue("FromFlt\\SetA::Sub\\Name"), "All files");

  m_run(m_session, 7, nullptr);
  EXPECT_EQ(Calls(), std::make_pair(0, 0));
  Touch("b", 2);
  m_run(m_session, 7, nullptr);
  EXPECT_EQ(Calls(), std::make_pair(0, 1));

  // Without a session the run makes one of its own.
  Touch("a", 3);
  m_run(nullptr, 0, nullptr);
  EXPECT_EQ(Calls(), std::make_pair(1, 0));
}

TEST_F(AutoRegister, PatternsAndTheAllowListNarrowTheLibraries) {
  struct Case {
    const char* what;
    const char* allow;        // $ARBOR_TOOLS_ALLOW, or null
    std::string pattern;      // "" for none
    std::pair<int, int> calls;
  } cases[] = {
      {"the allow-list", "CRPFLT4S.so:test_fltapi_register_b.so", "", {0, 1}},
      {"a pattern of file names", nullptr, "*_a.so", {1, 0}},
      {"a pattern in the library's folder", nullptr, m_dir + "/*.SO", {1, 1}},
      {"a pattern in another folder", nullptr, BinDir() + "/test_fltapi_register_*.so", {0, 0}},
      {"a pattern reaching out with ..", nullptr, m_dir + "/../lib/*.so", {1, 1}},
  };
  int minutes = 10;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    Touch("a", ++minutes);
    Touch("b", minutes);
    if (c.allow)
      setenv("ARBOR_TOOLS_ALLOW", c.allow, 1);
    else
      unsetenv("ARBOR_TOOLS_ALLOW");
    m_run(m_session, 0, c.pattern.empty() ? nullptr : c.pattern.c_str());
    EXPECT_EQ(Calls(), c.calls);
  }
}

TEST_F(AutoRegister, NothingLoadsFromAFolderOthersCanWriteTo) {
  ASSERT_EQ(chmod(m_dir.c_str(), 0777), 0);
  m_run(m_session, 0, nullptr);
  EXPECT_EQ(Calls(), std::make_pair(0, 0));
  ASSERT_EQ(chmod(m_dir.c_str(), 0755), 0);
  // Nor a library file others can write to.
  ASSERT_EQ(chmod(Lib("b").c_str(), 0666), 0);
  m_run(m_session, 0, nullptr);
  EXPECT_EQ(Calls(), std::make_pair(1, 0));
}

}  // namespace

namespace {

TEST_F(AutoRegister, NothingLoadsThroughALinkIntoAFolderOthersCanWriteTo) {
  // The library beside the filter library is a link to a file in a folder
  // anyone can write to (who could put another file there under its name).
  const std::string open = m_scratch.Path("open");
  std::filesystem::create_directories(open);
  ASSERT_EQ(chmod(open.c_str(), 0777), 0);
  std::filesystem::rename(Lib("b"), open + "/test_fltapi_register_b.so");
  std::filesystem::create_symlink(open + "/test_fltapi_register_b.so", Lib("b"));
  m_run(m_session, 0, nullptr);
  EXPECT_EQ(Calls(), std::make_pair(1, 0));
  // A link into a folder no one else can write to is followed.
  ASSERT_EQ(chmod(open.c_str(), 0755), 0);
  m_run(m_session, 0, nullptr);
  EXPECT_EQ(Calls(), std::make_pair(0, 1));
}

}  // namespace

namespace {

TEST_F(AutoRegister, TheFilterLibraryFoundAmongTheLibrariesIsReleasedAgain) {
  // The default pattern matches the filter library's own file as well.
  m_run(m_session, 0, nullptr);
  EXPECT_EQ(Calls(), std::make_pair(1, 1));
  m_flt->end(m_session);
  m_session = nullptr;
  m_flt.reset();
  void* still = dlopen((m_dir + "/CRPFLT4S.so").c_str(), RTLD_NOW | RTLD_NOLOAD);
  EXPECT_EQ(still, nullptr) << "the filter library stays loaded after its last handle is closed";
  if (still) dlclose(still);
}

}  // namespace
