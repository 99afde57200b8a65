// CRPFLT4S.so as a host sees it: loaded with dlopen, reached through
// crpflt.h, over a scratch registry.
#include <dlfcn.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <set>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include <gtest/gtest.h>

#include "crpflt.h"
#include "platform/export_table.h"
#include "platform/module.h"
#include "platform/registry.h"
#include "platform/resources.h"
#include "platform/testing/bindir.h"
#include "platform/testing/loaded.h"
#include "platform/testing/scratch.h"

namespace {

using arbortest::BinDir;

// Gives realpath's answer, or BinDir() unchanged when it fails. The configured module path needs
// this form, since a relative entry is not searched.
std::string AbsoluteBinDir() {
  char path[4096];
  return realpath(BinDir().c_str(), path) ? path : BinDir();
}

// The entry points of one loaded copy of the library.
struct Library : arbortest::LoadedLibrary {
  // Each pointer stays null until the constructor binds it. The base class loads the library
  // first, then these initialisers run, then the constructor body, so they cannot wipe out a bound
  // address.
  PFN_CRPFLT_BEGINTOOLSESSION begin = nullptr;
  PFN_CRPFLT_ENDTOOLSESSION end = nullptr;
  PFN_CRPFLT_REGISTERLOGCALLBACKA logCallback = nullptr;
  PFN_CRPFLT_REGISTERSTATUSCALLBACKA statusCallback = nullptr;
  PFN_CRPFLT_LOGMESSAGEA log = nullptr;
  PFN_CRPFLT_GETERRORA error = nullptr;

  explicit Library(const std::string& path) : LoadedLibrary(path) {
    // Without a handle there is nothing to bind, and the entry pointers remain null.
    if (!handle) return;
    Bind(&begin, "CRPFLT_BEGINTOOLSESSION");
    Bind(&end, "CRPFLT_ENDTOOLSESSION");
    Bind(&logCallback, "CRPFLT_REGISTERLOGCALLBACKA");
    Bind(&statusCallback, "CRPFLT_REGISTERSTATUSCALLBACKA");
    Bind(&log, "CRPFLT_LOGMESSAGEA");
    Bind(&error, "CRPFLT_GETERRORA");
  }
};

// What the log callback received.
struct Line {
  std::string text;
  // The message's severity digit, 0 for a text without a header, or CRPFLT_SEV_NEWFILE for a line
  // that names a file.
  int16_t severity;
};
// Per thread, so a line delivered on another thread would not show up in the test's own list.
// SetUp empties it, and tests clear it again before each group of messages they count.
thread_local std::vector<Line> t_lines;
// Tests that use this callback have to register it with the context 0x5eed, or the check below
// fails for each line delivered.
void Collect(uintptr_t context, const char* line, int16_t severity) {
  EXPECT_EQ(context, 0x5eedu);
  t_lines.push_back({line, severity});
}

// Passes only the address, so the text must live until the log call returns.
uintptr_t Arg(const char* text) { return reinterpret_cast<uintptr_t>(text); }

// Runs body on a task of its own (a fresh main error buffer).
template <typename Body>
void OnNewTask(Body body) {
  // Joining before returning keeps the locals that body captured by reference alive for the whole
  // run. A failed ASSERT inside body leaves just the body, and the test goes on after the join.
  std::thread task(body);
  task.join();
}

class FltHost : public ::testing::Test {
 protected:
  // Clears both variables so that a setting in the developer's environment cannot change which
  // language library is found. The members, m_lib included, are already constructed when this
  // runs.
  void SetUp() override {
    unsetenv("ARBOR_LANGUAGE");
    unsetenv("ARBOR_MODULE_PATH");
    t_lines.clear();
  }
  void TearDown() override {
    unsetenv("ARBOR_LANGUAGE");
    unsetenv("ARBOR_MODULE_PATH");
  }

  // Any failure to open counts as absent. A key that does open is closed again, so the check holds
  // nothing.
  static bool KeyExists(const char* path) {
    plat::RegKey key = nullptr;
    if (plat::RegOpenKey(path, &key) != plat::kRegSuccess) return false;
    plat::RegCloseKey(key);
    return true;
  }

  // A copy of the filter library alone in a folder of the scratch directory.
  std::string LoneCopy() {
    const std::string dir = m_scratch.Path("alone");
    std::filesystem::create_directories(dir);
    // copy_file fails when the target is already there, so a test can call this only once for its
    // scratch folder.
    std::filesystem::copy_file(BinDir() + "/CRPFLT4S.so", dir + "/CRPFLT4S.so");
    return dir + "/CRPFLT4S.so";
  }

  // Declared before m_lib, so the scratch folder is in place when the library is loaded and is
  // removed only after m_lib is destroyed.
  arbortest::ScratchFolder m_scratch{"flt-host"};
  Library m_lib{BinDir() + "/CRPFLT4S.so"};
};

TEST_F(FltHost, SessionsOpenTheirToolsRoot) {
  tagTOOLSESSION* s = nullptr;
  ASSERT_EQ(m_lib.begin(0x1234, nullptr, 0, &s), CRPFLT_OK) << m_lib.error();
  ASSERT_NE(s, nullptr);
  // Nothing in the test made this key, so its presence shows that beginning a session without a
  // root creates it.
  EXPECT_TRUE(KeyExists("Software\\Arbor\\4s\\Tools"));
  EXPECT_EQ(s->callerData, 0x1234u);
  // The session carries the same function the library exports, so a tool can log through either.
  EXPECT_EQ(s->logMessage, m_lib.log);
  EXPECT_NE(s->language, nullptr);
  EXPECT_NE(s->library, nullptr);
  EXPECT_NE(s->toolsRoot, nullptr);
  // The log object and the message instance stay null until a log callback is registered.
  EXPECT_EQ(s->logObject, nullptr);
  EXPECT_EQ(s->messageInstance, nullptr);
  m_lib.end(s);
  // Ending a null session must simply return.
  m_lib.end(nullptr);

  // A root key of the caller's is the tools root itself.
  unlink(m_scratch.Registry().c_str());
  ASSERT_EQ(m_lib.begin(0, CRPFLT_HKEY_CLASSES_ROOT, 1033, &s), CRPFLT_OK);
  EXPECT_FALSE(KeyExists("Software\\Arbor\\4s\\Tools"));
  EXPECT_FALSE(KeyExists("Software"));
  m_lib.end(s);

  // A key the library never made is refused.
  int local = 0;
  // Starts from a non-null value, so the null check afterwards proves that a refused begin clears
  // the caller's pointer.
  s = reinterpret_cast<tagTOOLSESSION*>(&local);
  EXPECT_NE(m_lib.begin(0, reinterpret_cast<CRPFLT_HKEY>(&local), 0, &s), CRPFLT_OK);
  EXPECT_EQ(s, nullptr);
  EXPECT_EQ(m_lib.begin(0, nullptr, 0, nullptr), CRPFLT_ERR_ARGUMENT);
}

TEST_F(FltHost, TheLanguageLibraryComesFromBesideOrAConfiguredDirectoryOnly) {
  // The user's locale "ENG" has no library; its primary language with
  // sub-language 1 (English, United States) has.
  setenv("ARBOR_LANGUAGE", "ENG", 1);
  tagTOOLSESSION* s = nullptr;
  ASSERT_EQ(m_lib.begin(0, nullptr, 0, &s), CRPFLT_OK);
  m_lib.end(s);

  // A copy alone in its folder finds no library for the locale given, the
  // user's, its primary language or 1033; not from the current directory
  // either, nor through a relative configured entry.
  Library lone(LoneCopy());
  char saved[4096];
  ASSERT_NE(getcwd(saved, sizeof saved), nullptr);
  // Makes the directory that does hold the language libraries current. Both "." in the variable
  // and the current directory itself would then lead to one, so a failure shows that neither was
  // used.
  ASSERT_EQ(chdir(BinDir().c_str()), 0);
  setenv("ARBOR_MODULE_PATH", ".", 1);
  // A new task starts with the default error text, so the message checked below can only come from
  // this begin.
  OnNewTask([&] {
    tagTOOLSESSION* none = reinterpret_cast<tagTOOLSESSION*>(1);
    EXPECT_EQ(lone.begin(0, nullptr, 0x040C, &none), CRPFLT_ERR_NOLANGUAGE);
    EXPECT_EQ(none, nullptr);
    EXPECT_STREQ(lone.error(), "Language DLL not found");
  });
  // Goes back before anything else uses BinDir(), which could be a relative path.
  ASSERT_EQ(chdir(saved), 0);

  // Entries are separated by colons. The first one does not exist, so the search has to carry on
  // to the second for this begin to succeed.
  setenv("ARBOR_MODULE_PATH", ("/nonexistent:" + AbsoluteBinDir()).c_str(), 1);
  ASSERT_EQ(lone.begin(0, nullptr, 0, &s), CRPFLT_OK);
  lone.end(s);
}

TEST_F(FltHost, MessagesWithoutACallbackKeepOnlyAFailure) {
  OnNewTask([&] {
    EXPECT_STREQ(m_lib.error(), "Error, No message set");
    // A message without a header has severity 0 and leaves the default text in place, even with no
    // session at all.
    EXPECT_EQ(m_lib.log(nullptr, nullptr, "no header at all", 0, 0), CRPFLT_OK);
    EXPECT_STREQ(m_lib.error(), "Error, No message set");
  });
  OnNewTask([&] {
    tagTOOLSESSION* s = nullptr;
    ASSERT_EQ(m_lib.begin(0, nullptr, 0, &s), CRPFLT_OK);
    // Row order matters, because the buffer keeps the last Failure. "Text" from the first row must
    // survive the three rows that follow it, until the first "@1" row replaces it. That row's tab
    // also arrives as a space.
    struct Case {
      const char* message;
      uintptr_t a, b;
      const char* error;  // the error text after it
    } cases[] = {
        {"@CrpFlt:1000,; Text", 0, 0, "Text"},
        {"@5; x", 0, 0, "Text"},
        {"@2I; Bad %s", Arg("x"), 0, "Text"},
        {"plain", 0, 0, "Text"},
        {"@1I; Lost %s\tnow", Arg("file"), 0, "Lost file now"},
        {"@1F; %2 and %1", Arg("a"), Arg("b"), "b and a"},
    };
    for (const Case& c : cases) {
      // The error buffer must behave the same with a session that has no callback and with no
      // session.
      for (tagTOOLSESSION* session : {s, static_cast<tagTOOLSESSION*>(nullptr)}) {
        EXPECT_EQ(m_lib.log(session, nullptr, c.message, c.a, c.b), CRPFLT_OK);
        EXPECT_STREQ(m_lib.error(), c.error) << c.message;
      }
    }
    m_lib.end(s);
    // The buffer outlives the session; an ended session is refused.
    EXPECT_STREQ(m_lib.error(), "b and a");
    // s still holds the old address here. The log call must recognise it as ended, and the refused
    // "@1" text must not reach the buffer.
    EXPECT_EQ(m_lib.log(s, nullptr, "@1; again", 0, 0), CRPFLT_ERR_ARGUMENT);
    EXPECT_STREQ(m_lib.error(), "b and a");
  });
}

TEST_F(FltHost, TheMainErrorBufferBelongsToTheCallingTask) {
  OnNewTask([&] {
    m_lib.log(nullptr, nullptr, "@1; secret path of task one", 0, 0);
    EXPECT_STREQ(m_lib.error(), "secret path of task one");
    // The inner task runs while the outer one is still alive and waiting in join, so the two
    // buffers exist side by side. The check after it shows that the inner task did not disturb the
    // outer text.
    OnNewTask([&] { EXPECT_STREQ(m_lib.error(), "Error, No message set"); });
    EXPECT_STREQ(m_lib.error(), "secret path of task one");
  });
}

TEST_F(FltHost, MessagesReachTheLogCallback) {
  tagTOOLSESSION* s = nullptr;
  ASSERT_EQ(m_lib.begin(0, nullptr, 0, &s), CRPFLT_OK);
  ASSERT_EQ(m_lib.logCallback(s, Collect, 0x5eed), CRPFLT_OK);
  // Registering fills the session's own fields, which a tool reads directly. The message instance
  // becomes the session itself.
  EXPECT_EQ(s->logCallback, Collect);
  EXPECT_EQ(s->logContext, 0x5eedu);
  EXPECT_NE(s->logObject, nullptr);
  EXPECT_NE(s->messageWriter, nullptr);
  EXPECT_EQ(s->messageInstance, s);

  const std::string longBody(3000, 'b');
  // A line is built from the severity name, the prefix with the number, and the formatted body.
  // Severities 5 and 6 deliver nothing here, while severity 0 comes through as the bare body. In
  // the tab and line-end row each control character becomes one space, so "\r\n" leaves two.
  struct Case {
    const char* message;
    uintptr_t a, b;
    std::vector<std::pair<std::string, int16_t>> lines;
  } cases[] = {
      {"@CrpFlt:1000,; Text", 0, 0, {{"Failure CrpFlt:1000 Text", 1}}},
      {"@5; x", 0, 0, {}},
      {"@6; x", 0, 0, {}},
      {"@4; notice", 0, 0, {{"Notice 4 notice", 4}}},
      {"@2I; Bad %s", Arg("x"), 0, {{"Error 2 Bad x", 2}}},
      {"@2F; Bad %1", Arg("x"), 0, {{"Error 2 Bad x", 2}}},
      {"@2I; %s %s %d", Arg("x"), 0, {{"Error 2 x %s %d", 2}}},
      {"@3; a\tb\r\nc", 0, 0, {{"Warning 3 a b  c", 3}}},
      {"no header", 0, 0, {{"no header", 0}}},
      {"@0; level none", 0, 0, {{"level none", 0}}},
  };
  for (const Case& c : cases) {
    t_lines.clear();
    m_lib.log(s, nullptr, c.message, c.a, c.b);
    // Has to be an ASSERT: the loop below indexes t_lines by the expected count.
    ASSERT_EQ(t_lines.size(), c.lines.size()) << c.message;
    for (size_t i = 0; i < c.lines.size(); ++i) {
      EXPECT_EQ(t_lines[i].text, c.lines[i].first) << c.message;
      EXPECT_EQ(t_lines[i].severity, c.lines[i].second) << c.message;
    }
  }
  // The Failure's body (alone) went into the main error buffer.
  EXPECT_STREQ(m_lib.error(), "Text");

  // A position names its file once, then stands before the body.
  tagFLTPOSINFO where{};
  where.size = CRPFLT_POSINFO_SIZE;
  where.kind = CRPFLT_POS_TEMPLATE;
  where.fileName = "C:\\A\\B.TXT";
  where.line = 7;
  where.text = "%F (%L)";
  t_lines.clear();
  m_lib.log(s, &where, "@3; odd", 0, 0);
  m_lib.log(s, &where, "@3; again", 0, 0);
  // Two messages give three lines, because the first also announces the full path on a line of its
  // own. The second has the same file name and adds no such line.
  ASSERT_EQ(t_lines.size(), 3u);
  EXPECT_EQ(t_lines[0].text, "C:\\A\\B.TXT");
  EXPECT_EQ(t_lines[0].severity, CRPFLT_SEV_NEWFILE);
  EXPECT_EQ(t_lines[1].text, "Warning 3 B.TXT (7) odd");
  EXPECT_EQ(t_lines[2].text, "Warning 3 B.TXT (7) again");

  // A long Failure is cut at the line and at the main error buffer.
  t_lines.clear();
  const std::string failure = "@1; " + longBody;
  m_lib.log(s, nullptr, failure.c_str(), 0, 0);
  ASSERT_EQ(t_lines.size(), 1u);
  // "Failure 1 " takes 10 characters, which leaves 1013 of the 1023 for the body. The error buffer
  // holds the body without that lead, so it keeps 1535 letters of it.
  EXPECT_EQ(t_lines[0].text.size(), 1023u);
  EXPECT_EQ(t_lines[0].text, "Failure 1 " + longBody.substr(0, 1013));
  EXPECT_EQ(strlen(m_lib.error()), 1535u);

  // Removing the callback: nothing more is delivered.
  ASSERT_EQ(m_lib.logCallback(s, nullptr, 0), CRPFLT_OK);
  EXPECT_EQ(s->logCallback, nullptr);
  EXPECT_EQ(s->logObject, nullptr);
  t_lines.clear();
  m_lib.log(s, nullptr, "@2; quiet", 0, 0);
  EXPECT_TRUE(t_lines.empty());
  m_lib.end(s);

  // The address of a local was never returned by begin, so it is refused as a session.
  int local = 0;
  EXPECT_EQ(m_lib.logCallback(reinterpret_cast<tagTOOLSESSION*>(&local), Collect, 0),
            CRPFLT_ERR_ARGUMENT);
}

TEST_F(FltHost, TheMessageWriteCodeCollectsLines) {
  tagTOOLSESSION* s = nullptr;
  ASSERT_EQ(m_lib.begin(0, nullptr, 0, &s), CRPFLT_OK);
  // Without a callback the slot handles nothing.
  ASSERT_NE(s->messageWriteCode, nullptr);
  // The slot can be called before any callback exists, even though the message instance is still
  // null, so a tool need not test for null first.
  EXPECT_EQ(s->messageWriteCode(s->messageInstance, 1056, const_cast<char*>("abc"), 0),
            CRPFLT_WC_NOTHANDLED);

  ASSERT_EQ(m_lib.logCallback(s, Collect, 0x5eed), CRPFLT_OK);
  t_lines.clear();
  // Steps run in order on one pending line. A length of 0 takes the text up to its terminator,
  // while "de" with length 1 adds only "d". Codes 1012 and 1013 each add a space, which makes "d f
  // ". With nothing pending, 1010 delivers no line but 1009 delivers an empty one. A null text is
  // an error only when a length is given with it.
  struct Step {
    TFCODE code;
    const char* data;
    uintptr_t length;
    int16_t result;
  } steps[] = {
      {1056, "abc", 0, 0},     {1008, nullptr, 0, 0},  // "abc"
      {1030, nullptr, 0, 107}, {1010, nullptr, 0, 0},  // nothing pending: no line
      {1056, "de", 1, 0},      {1012, nullptr, 0, 0}, {1056, "f", 0, 0},
      {1013, nullptr, 0, 0},   {1010, nullptr, 0, 0},  // "d f "
      {1009, nullptr, 0, 0},                           // "" (an empty line)
      {1056, nullptr, 3, 104}, {1056, nullptr, 0, 0}, {1056, "g", 0, 0},
      {1004, nullptr, 0, 0},  // "g"
  };
  for (const Step& step : steps)
    EXPECT_EQ(s->messageWriteCode(s->messageInstance, step.code, const_cast<char*>(step.data),
                                  step.length),
              step.result)
        << step.code;
  // Stops here on a wrong count, since the loop below reads four entries.
  ASSERT_EQ(t_lines.size(), 4u);
  const char* expected[] = {"abc", "d f ", "", "g"};
  for (size_t i = 0; i < 4; ++i) {
    EXPECT_EQ(t_lines[i].text, expected[i]);
    EXPECT_EQ(t_lines[i].severity, 0);
  }

  // The writer holds at most 65,535 bytes.
  const std::string chunk(40000, 'z');
  EXPECT_EQ(
      s->messageWriteCode(s->messageInstance, 1056, const_cast<char*>(chunk.c_str()), chunk.size()),
      0);
  EXPECT_EQ(
      s->messageWriteCode(s->messageInstance, 1056, const_cast<char*>(chunk.c_str()), chunk.size()),
      CRPFLT_ERR_NOMEMORY);
  EXPECT_EQ(s->writerError, CRPFLT_ERR_NOMEMORY);

  ASSERT_EQ(m_lib.logCallback(s, nullptr, 0), CRPFLT_OK);
  EXPECT_EQ(s->messageInstance, nullptr);
  // Once the callback is gone the slot must answer as it did before registration, for codes that
  // were handled a moment ago.
  for (TFCODE code : {1004, 1008, 1056, 1030})
    EXPECT_EQ(s->messageWriteCode(s->messageInstance, code, const_cast<char*>("x"), 0),
              CRPFLT_WC_NOTHANDLED);
  EXPECT_EQ(m_lib.statusCallback(s, nullptr, 0), CRPFLT_OK);
  m_lib.end(s);
}

// Option readers as a host reaches them: by name or ordinal from the
// library, then through the table each reader begins with.
TEST_F(FltHost, OptionReadersComeThroughTheLibraryAndTheirTable) {
  // Loads through the platform layer rather than m_lib, because lookups by ordinal and by name in
  // any case go through its functions.
  plat::ModuleHandle module = plat::LoadModule((BinDir() + "/CRPFLT4S.so").c_str());
  ASSERT_NE(module, nullptr);
  auto open = reinterpret_cast<PFN_CRPFLT_OPENPARSEOPTA>(plat::FindOrdinal(module, 25));
  auto close = reinterpret_cast<PFN_CRPFLT_CLOSEPARSEOPT>(plat::FindOrdinal(module, 26));
  auto getInt =
      reinterpret_cast<PFN_CRPFLT_OPTGETINTA>(plat::FindExport(module, "crpflt_optgetinta"));
  auto getStr = reinterpret_cast<PFN_CRPFLT_OPTGETSTRA>(plat::FindOrdinal(module, 28));
  // Everything below calls through these four pointers, so a failed lookup ends the test here.
  ASSERT_TRUE(open && close && getInt && getStr);

  tagFLTOPTREAD* t = open(nullptr, "{Options:RecID=1}");
  ASSERT_NE(t, nullptr);
  EXPECT_EQ(t->size, CRPFLT_OPTREAD_SIZE);
  // Names match in any letter case, through the exported function and through the table alike. The
  // third argument comes back when the name is absent.
  EXPECT_EQ(getInt(t, "recid", 7), 1);
  EXPECT_EQ(t->GetInt(t, "RECID", 7), 1);
  EXPECT_EQ(t->GetInt(t, "other", 7), 7);
  close(t);
  // With neither a key nor an option string there is nothing to read and no reader is made.
  // Reading from a null reader gives the default.
  EXPECT_EQ(open(nullptr, nullptr), nullptr);
  EXPECT_EQ(getInt(nullptr, "x", 3), 3);

  // Registered options under a tool key, with the option string above them.
  plat::RegKey root = nullptr;
  // A null path opens the root of the scratch registry, the same place the reader later sees
  // through CRPFLT_HKEY_CLASSES_ROOT.
  ASSERT_EQ(plat::RegOpenKey(nullptr, &root), plat::kRegSuccess);
  ASSERT_EQ(plat::RegSetValue(root, "Options\\Mode", "reg"), plat::kRegSuccess);
  ASSERT_EQ(plat::RegSetValue(root, "Options\\Only\\k", "v"), plat::kRegSuccess);
  plat::RegCloseKey(root);
  // Mode now has two values, "str" in the string and "reg" in the registry. The string must win,
  // while the section "Only" is still found in the registry.
  t = open(CRPFLT_HKEY_CLASSES_ROOT, "{Options:Mode=str}");
  ASSERT_NE(t, nullptr);
  char value[32], key[32];
  EXPECT_EQ(getStr(t, "Mode", nullptr, value, sizeof value), 1);
  EXPECT_STREQ(value, "str");
  // FindSection selects the section that GetNextEntry then walks. The section has one entry, so
  // the second step returns 0.
  EXPECT_EQ(t->FindSection(t, "Only"), 1);
  EXPECT_EQ(t->GetNextEntry(t, key, value, sizeof key), 1);
  EXPECT_STREQ(key, "k");
  EXPECT_STREQ(value, "v");
  EXPECT_EQ(t->GetNextEntry(t, key, value, sizeof key), 0);
  // Names the section and the key directly, in other letter cases. The result "v" rather than the
  // default "d" shows that both were matched.
  EXPECT_EQ(t->GetSectionStr(t, "only", "K", "d", value, sizeof value), 1);
  EXPECT_STREQ(value, "v");
  close(t);

  // The registry alone, and a key handle the library never made.
  t = open(CRPFLT_HKEY_CLASSES_ROOT, "");
  ASSERT_NE(t, nullptr);
  // With no Mode in the option string, the registered value shows through.
  EXPECT_EQ(getStr(t, "mode", nullptr, value, sizeof value), 1);
  EXPECT_STREQ(value, "reg");
  close(t);
  int local = 0;
  EXPECT_EQ(open(reinterpret_cast<CRPFLT_HKEY>(&local), nullptr), nullptr);
  // Comes last because the function pointers used above lie inside the module.
  plat::FreeModule(module);
}

// The names the library exports, from its dynamic symbol table; names
// beginning with "_" are the toolchain's (a sanitizer build adds some).
std::set<std::string> DynamicSymbols(const std::string& path) {
  std::set<std::string> names;
  const std::string command = "nm -D --defined-only '" + path + "' 2>/dev/null";
  FILE* pipe = popen(command.c_str(), "r");
  // When nm cannot be started the empty set fails the comparison in the caller, so a missing tool
  // cannot pass unnoticed.
  if (!pipe) return names;
  char line[1024];
  while (fgets(line, sizeof line, pipe)) {
    // The scan widths below are each one less than these sizes, leaving room for the terminator.
    char address[64], kind[8], name[512];
    // A line counts only when it has all three fields: address, kind and name.
    if (sscanf(line, "%63s %7s %511s", address, kind, name) == 3 && name[0] != '_')
      names.insert(name);
  }
  pclose(pipe);
  return names;
}

TEST(FltExports, TheLibraryExportsOnlyItsEntriesWithTheirOrdinals) {
  const std::string path = BinDir() + "/CRPFLT4S.so";
  // Rows must stand in the same order as the library's own table, since the two are compared index
  // by index. An ordinal of 0 stands for an entry that is listed without one.
  struct Entry {
    const char* name;
    uint16_t ordinal;
  } expected[] = {
      {"CRPFLT_BEGINTOOLSESSION", 0},
      {"CRPFLT_ENDTOOLSESSION", 0},
      {"CRPFLT_REGISTERLOGCALLBACKA", 0},
      {"CRPFLT_REGISTERSTATUSCALLBACKA", 0},
      {"CRPFLT_LOGMESSAGEA", 0},
      {"CRPFLT_GETERRORA", 0},
      {"CRPFLT_OPENPARSEOPTA", 25},
      {"CRPFLT_CLOSEPARSEOPT", 26},
      {"CRPFLT_OPTGETINTA", 27},
      {"CRPFLT_OPTGETSTRA", 28},
      {"CRPFLT_OPTFINDSECTIONA", 29},
      {"CRPFLT_OPTGETNEXTENTRYA", 30},
      // Tools
      {"CRPFLT_REGOPENKEYA", 0},
      {"CRPFLT_REGCREATEKEYA", 0},
      {"CRPFLT_REGCLOSEKEY", 0},
      {"CRPFLT_UNREGISTERTOOLA", 0},
      {"CRPFLT_GETDESCRIPTIVENAMEA", 0},
      {"CRPFLT_LOADTOOLA", 0},
      {"CRPFLT_FREETOOLLIBRARY", 0},
      {"CRPFLT_OPTWRITEINTA", 31},
      {"CRPFLT_REGISTERTOOLSA", 0},
      {"ArborTools_RegisterA", 0},
      {"CRPFLT_AUTOREGISTERTOOLSA", 0},
      {"CRPFLT_CREATETOOLLISTA", 0},
      {"CRPFLT_DESTROYTOOLLISTA", 0},
      {"CRPFLT_AUTODETECTBYELIMINATIONA", 0},
      {"FltCreateFileStream", 0},
      {"FltOpenReadFileStream", 0},
      // Filter sessions and conversions
      {"CRPFLT_BEGINCONVERSIONSESSIONA", 0},
      {"CRPFLT_ENDFILTERSESSION", 0},
      {"CRPFLT_LOADFROMFILTERA", 0},
      {"CRPFLT_PARSEFILEA", 0},
      {"CRPFLT_UNLOADFROMFILTER", 0},
      {"CRPFLT_IMPORTFILEA", 0},
      {"CRPFLT_PARSEFILELISTA", 0},
      {"CRPFLT_OPENOUTPUTFILEA", 0},
      {"CRPFLT_SPLITOUTPUTFILEA", 0},
      {"CRPFLT_CLOSEOUTPUTFILE", 0},
      {"CRPFLT_REGISTERFLTSTATUSCALLBACKA", 0},
      {"CRPFLT_UNLOADFILTERS", 0},
      {"CRPFLT_DOSTEPCONVERTA", 0},
      {"CRPFLT_GETFROMPOSINFOA", 0},
      {"CRPFLTFINALWRITECODE", 0},
      {"CRPFLT_FLTLOGMESSAGEA", 0},
      // Import sessions
      {"CRPFLT_BEGINIMPORTSESSIONA", 9},
      // Export sessions
      {"CRPFLT_BEGINEXPORTSESSIONA", 0},
      {"CRPFLT_FROMCRPAPITOFILTERA", 0},
      {"FrCrpFromFltCallback", 0},
  };
  // The table is itself an exported symbol but not one of its own entries, so it is added by hand.
  std::set<std::string> names = {"ArborModuleExports"};
  for (const Entry& e : expected) names.insert(e.name);
  // Comparing whole sets catches an extra export as well as a missing one.
  EXPECT_EQ(DynamicSymbols(path), names);

  plat::ModuleHandle module = plat::LoadModule(path.c_str());
  ASSERT_NE(module, nullptr) << plat::LastModuleError();
  const auto* table =
      static_cast<const plat::ExportTable*>(plat::FindSymbol(module, "ArborModuleExports"));
  ASSERT_NE(table, nullptr);
  // The loop below uses table->count to index expected, so the counts must agree first.
  ASSERT_EQ(table->count, sizeof expected / sizeof expected[0]);
  for (uint32_t i = 0; i < table->count; ++i) {
    EXPECT_STREQ(table->entries[i].name, expected[i].name);
    EXPECT_EQ(table->entries[i].ordinal, expected[i].ordinal) << expected[i].name;
    // The address in the table must be the one the dynamic symbol gives, so both ways of finding
    // an entry reach the same function.
    EXPECT_EQ(reinterpret_cast<void*>(table->entries[i].address),
              plat::FindSymbol(module, expected[i].name));
    std::string lower = expected[i].name;
    // tolower needs a value in the unsigned char range, which a plain char may not be.
    for (char& c : lower) c = static_cast<char>(tolower(static_cast<unsigned char>(c)));
    EXPECT_EQ(plat::FindExport(module, lower.c_str()), plat::FindSymbol(module, expected[i].name));
  }
  // Reachable through the reader table only.
  EXPECT_EQ(plat::FindSymbol(module, "CRPFLT_OPTGETSECTIONSTRA"), nullptr);
  // Ordinal 25 is the seventh row, index 25 - 19 = 6, and ordinal 30 is index 11. Inserting a row
  // above them changes the 19.
  for (uint16_t ordinal = 25; ordinal <= 30; ++ordinal)
    EXPECT_EQ(plat::FindOrdinal(module, ordinal),
              reinterpret_cast<void*>(table->entries[ordinal - 19].address));
  plat::FreeModule(module);
}

// The language library's strings: every message carries a header whose
// severity is the reviewed one, error texts 901-919 exist.
TEST(FltLanguage, TheEnglishLibraryCarriesHeadersAndErrorTexts) {
  plat::ModuleHandle module = plat::LoadModule((BinDir() + "/FltENU4s.so").c_str());
  ASSERT_NE(module, nullptr) << plat::LastModuleError();
  struct Case {
    uint32_t id;
    const char* text;
  } cases[] = {
      {31, "@CrpFlt:1031I; The tool library %s cannot be loaded."},
      {21, "@CrpFlt:4021I; The %s tool %s is loaded."},
      {30, "@CrpFlt:2030I; The %s tool %s cannot be loaded."},
      {918, "Language DLL not found"},
      {6624, "and"},
      {6640, "server"},
  };
  for (const Case& c : cases) {
    char text[300];
    ASSERT_GE(plat::LoadString(module, c.id, text, sizeof text), 0) << c.id;
    EXPECT_STREQ(text, c.text);
  }
  // Only their presence is checked: each id must give a text that is not empty.
  for (uint32_t id = 901; id <= 919; ++id) {
    char text[300];
    EXPECT_GT(plat::LoadString(module, id, text, sizeof text), 0) << id;
  }
  plat::FreeModule(module);
}

}  // namespace

namespace {

// A filter session's handle is its address: a session begun after one
// ended never takes that address while the ended one's handle may still be
// held, so the stale handle is refused and ends nothing.
TEST_F(FltHost, AnEndedSessionsHandleNeverPassesForALaterSession) {
  // These two entries are not members of Library, so the test binds them itself.
  PFN_CRPFLT_BEGINCONVERSIONSESSIONA beginConversion = nullptr;
  PFN_CRPFLT_ENDFILTERSESSION endSession = nullptr;
  m_lib.Bind(&beginConversion, "CRPFLT_BEGINCONVERSIONSESSIONA");
  m_lib.Bind(&endSession, "CRPFLT_ENDFILTERSESSION");
  ASSERT_NE(beginConversion, nullptr);
  ASSERT_NE(endSession, nullptr);
  tagTOOLSESSION* tools = nullptr;
  ASSERT_EQ(m_lib.begin(0, nullptr, 0, &tools), CRPFLT_OK) << m_lib.error();
  tagFLTSESSION* ended = nullptr;
  ASSERT_EQ(beginConversion(tools, nullptr, nullptr, &ended), CRPFLT_OK);
  ASSERT_EQ(endSession(ended), CRPFLT_OK);
  // Holds only the sessions that are still live.
  std::vector<tagFLTSESSION*> later;
  // Repeated begins and ends give the memory allocator many chances to hand out the freed address
  // again, which a single begin might miss.
  for (int i = 0; i < 16; ++i) {
    tagFLTSESSION* s = nullptr;
    ASSERT_EQ(beginConversion(tools, nullptr, nullptr, &s), CRPFLT_OK);
    EXPECT_NE(s, ended) << "session " << i << " took the ended session's address";
    later.push_back(s);
    // Every other one ends at once, as a caller converting file by file.
    if (i % 2 == 0) {
      EXPECT_EQ(endSession(s), CRPFLT_OK);
      later.pop_back();
    }
  }
  // Tried after all those begins, when a reused address would have made the stale handle valid
  // again.
  EXPECT_EQ(endSession(ended), CRPFLT_ERR_ARGUMENT);
  // The live sessions are all still there.
  for (tagFLTSESSION* s : later) EXPECT_EQ(endSession(s), CRPFLT_OK);
  // The tools session goes last, because the filter sessions were begun on it.
  m_lib.end(tools);
}

}  // namespace
