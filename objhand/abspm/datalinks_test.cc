// Data objects of a real corpus opened through the private cache and the
// scratch registry's file associations, with the recording launcher.
#include "objhand/abspm/datalinks.h"

#include "objhand/abspm/dialogs.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <functional>
#include <iterator>
#include <string>

#include "abctrl.h"
#include "arbor_uidriver.h"
#include "objhand/abspm/linkdialogs.h"
#include "objhand/abspm/listiterators.h"
#include "objhand/common/support.h"
#include "objhand/testhandler/corpushost.h"

namespace obj {
namespace {

class DataLinksTest : public objtest::CorpusHostBase {
 protected:
  DataLinksTest() : CorpusHostBase("datalinks") {}
  void SetUp() override {
    StartCorpus("data.crp", {});
    ArborUiReset();
    ui = plat::LoadModule((arbortest::BinDir() + "/ObjENU4s.so").c_str());
    ASSERT_NE(ui, nullptr);
    SetUiLibrary(ui);
    SetDataCacheRoot(Path("handler"));
    mkdir(Path("handler").c_str(), 0755);
    ASSERT_TRUE(ArborUiRegisterFileType(".txt", "txtfile", "Text document", "viewer \"%1\""));
    ASSERT_TRUE(ArborUiRegisterFileType(".tool", "toolfile", "Tool", "%1 --start"));
  }
  void TearDown() override {
    SetDataCacheRoot("");
    SetUiLibrary(nullptr);
    plat::FreeModule(ui);
    ArborUiReset();
    EndCorpus();
  }
  // A data object as the data dialog makes it; its compact id block.
  std::string AddData(const char* name, const std::string& nme, const char* type,
                      const std::string& bytes, uint64_t tme) {
    tagCRPID id{};
    HCRPOBJECT object = nullptr;
    EXPECT_EQ(CRP_CREATEOBJECTA(m_corpus, "Data", name, 8, nullptr, &id, &object), 0) << CrpError();
    if (!bytes.empty()) {
      EXPECT_EQ(CRP_WRITEOBJECT(object, bytes.data(), static_cast<uint32_t>(bytes.size())), 0);
    }
    EXPECT_EQ(CRP_CLOSEOBJECT(object), 0);
    EXPECT_EQ(CRP_WRITEPROPERTYA(m_corpus, &id, 1, "NME", nme.c_str(), 0, nme.size() + 1), 0);
    EXPECT_EQ(CRP_WRITEPROPERTYA(m_corpus, &id, 1, "TYP", type, 0, std::strlen(type) + 1), 0);
    unsigned char time[8];
    for (int i = 0; i < 8; ++i) time[i] = static_cast<unsigned char>(tme >> (8 * i));
    EXPECT_EQ(CRP_WRITEPROPERTYA(m_corpus, &id, 1, "TME", time, 0, 8), 0);
    unsigned char block[CRP_COMPACTID_MAX];
    const unsigned char* end = CRP_COMPRESSID(block, &id);
    return std::string(reinterpret_cast<char*>(block), static_cast<size_t>(end - block));
  }
  int View(const std::string& block) {
    return LaunchDataLink(nullptr, m_corpus, reinterpret_cast<const unsigned char*>(block.data()),
                          block.size());
  }
  std::string Started(int index) {
    char text[1024] = {};
    ArborUiStarted(index, text, sizeof text);
    return text;
  }
  std::string Cache() { return Path("handler") + "/Cache/"; }

  plat::ModuleHandle ui = nullptr;
  static constexpr uint64_t kAdded = 133000000000000000ull;  // in 2022
};

TEST_F(DataLinksTest, AViewCopiesOnceIntoThePrivateCacheAndStartsTheAssociation) {
  const std::string body(20000, 'r');  // more than two copy blocks
  const std::string block = AddData("report", "report.txt", "txtfile", body, kAdded);
  const uint32_t copies = DataLinkCopies();
  ASSERT_EQ(View(block), 1);
  EXPECT_EQ(DataLinkCopies(), copies + 1);
  ASSERT_EQ(ArborUiStartedCount(), 1);
  EXPECT_NE(Started(0).find(Cache() + "report.txt"), std::string::npos) << Started(0);
  EXPECT_EQ(Started(0).rfind("viewer ", 0), 0u) << Started(0);
  struct stat folder {
  }, file{};
  ASSERT_EQ(lstat(Cache().c_str(), &folder), 0);
  EXPECT_EQ(folder.st_mode & 07777, 0700u);
  ASSERT_EQ(lstat((Cache() + "report.txt").c_str(), &file), 0);
  EXPECT_EQ(file.st_size, static_cast<off_t>(body.size()));
  EXPECT_EQ(file.st_mode & 0111, 0u) << "no exec bit";
  std::ifstream in(Cache() + "report.txt", std::ios::binary);
  EXPECT_EQ(std::string(std::istreambuf_iterator<char>(in), {}), body);

  // The second view reads nothing of the object: the same file is started.
  ASSERT_EQ(View(block), 1);
  EXPECT_EQ(DataLinkCopies(), copies + 1);
  struct stat again {};
  ASSERT_EQ(lstat((Cache() + "report.txt").c_str(), &again), 0);
  EXPECT_EQ(again.st_ino, file.st_ino);
  EXPECT_EQ(ArborUiStartedCount(), 2);

  // Removed and added again (a newer time): copied again.
  ASSERT_EQ(CRP_DESTROYOBJECTA(m_corpus, "Data", "report"), 0) << CrpError();
  const std::string again2 = AddData("report", "report.txt", "txtfile", body + "v2", kAdded + 1);
  ASSERT_EQ(View(again2), 1);
  EXPECT_EQ(DataLinkCopies(), copies + 2);
  ASSERT_EQ(lstat((Cache() + "report.txt").c_str(), &again), 0);
  EXPECT_EQ(again.st_size, static_cast<off_t>(body.size() + 2));
}

TEST_F(DataLinksTest, AnAddedFileBecomesADataObjectThatViewsBack) {
  const std::string file = Path("report.txt");
  const std::string body(9000, 'q');  // one full block and a shorter one
  std::ofstream(file, std::ios::binary) << body;
  tagCRPID id{};
  ASSERT_EQ(AddDataFile(nullptr, m_corpus, file.c_str(), "txtfile", &id), 1) << CrpError();
  tagCRPID found{};
  ASSERT_EQ(CRP_GETOBJECTIDA(m_corpus, "Data", "report", &found), 0) << "named without extension";
  EXPECT_EQ(std::memcmp(&found, &id, sizeof id), 0);
  char text[64] = {};
  uint32_t length = 0;
  ASSERT_EQ(CRP_READPROPERTYA(m_corpus, &id, 1, "NME", text, 0, sizeof text, &length), 0);
  EXPECT_STREQ(text, "report.txt");
  EXPECT_EQ(length, 11u) << "with its terminator";
  ASSERT_EQ(CRP_READPROPERTYA(m_corpus, &id, 1, "TYP", text, 0, sizeof text, &length), 0);
  EXPECT_STREQ(text, "txtfile");
  ASSERT_EQ(CRP_READPROPERTYA(m_corpus, &id, 1, "TME", text, 0, sizeof text, &length), 0);
  EXPECT_EQ(length, 8u);
  EXPECT_EQ(ObjectBytes(id), body);
  unsigned char block[CRP_COMPACTID_MAX];
  const unsigned char* end = CRP_COMPRESSID(block, &id);
  EXPECT_EQ(LaunchDataLink(nullptr, m_corpus, block, static_cast<size_t>(end - block)), 1);
  // The same name again: refused by the library, told, the first kept.
  ArborScriptAnswerBox("report.txt", IDOK);
  tagCRPID again{};
  EXPECT_EQ(AddDataFile(nullptr, m_corpus, file.c_str(), "txtfile", &again), 0);
  EXPECT_EQ(ObjectBytes(id), body);
  // A file that is not there leaves nothing behind.
  ArborScriptAnswerBox("missing.txt", IDOK);
  EXPECT_EQ(AddDataFile(nullptr, m_corpus, Path("missing.txt").c_str(), "txtfile", &again), 0);
  EXPECT_NE(CRP_GETOBJECTIDA(m_corpus, "Data", "missing", &found), 0);
  EXPECT_EQ(ArborUiFailureCount(), 0);
}

TEST_F(DataLinksTest, ACachedFileOfAnotherSizeOrALinkInItsPlaceIsReplaced) {
  const std::string block = AddData("notes", "notes.txt", "txtfile", "hello", kAdded);
  ASSERT_EQ(View(block), 1);
  const uint32_t copies = DataLinkCopies();
  // Someone truncates the copy, keeping its time: it is copied again.
  ASSERT_EQ(truncate((Cache() + "notes.txt").c_str(), 2), 0);
  ASSERT_EQ(View(block), 1);
  EXPECT_EQ(DataLinkCopies(), copies + 1);
  // A link in the copy's place is replaced, never followed.
  const std::string target = Path("elsewhere.txt");
  { std::ofstream(target) << "keep"; }
  unlink((Cache() + "notes.txt").c_str());
  ASSERT_EQ(symlink(target.c_str(), (Cache() + "notes.txt").c_str()), 0);
  ASSERT_EQ(View(block), 1);
  struct stat info {};
  ASSERT_EQ(lstat((Cache() + "notes.txt").c_str(), &info), 0);
  EXPECT_TRUE(S_ISREG(info.st_mode));
  std::ifstream in(target);
  EXPECT_EQ(std::string(std::istreambuf_iterator<char>(in), {}), "keep");
}

TEST_F(DataLinksTest, CorpusFilesProgramsAndUnsafeNamesAreNeverStarted) {
  struct Case {
    const char* nme;
    const char* type;
    std::string bytes;
    int result;
    const char* cached;  // the file name the cache holds, or null
  } cases[] = {
      {"atlas.CRP", "txtfile", "x", 0, nullptr},
      {"shadow.sdw", "txtfile", "x", 0, nullptr},
      {"help.Crz", "txtfile", "x", 0, nullptr},
      {"setup.cmd", "txtfile", "x", 0, nullptr},
      {"link.lnk", "txtfile", "x", 0, nullptr},
      {"run.JS", "txtfile", "x", 0, nullptr},
      {"start.vbs", "txtfile", "x", 0, nullptr},
      {"app.desktop", "txtfile", "x", 0, nullptr},
      {"tool.tool", "toolfile", "x", 0, nullptr},  // the association runs the file
      {"elf.txt", "txtfile",
       std::string("\x7f"
                   "ELF\x02\x01",
                   6),
       0, "elf.txt"},
      {"script.txt", "txtfile", "#!/bin/sh\necho", 0, "script.txt"},
      {"NUL.txt", "txtfile", "x", 0, nullptr},
      {"com1", "txtfile", "x", 0, nullptr},
      {"bad\x01name.txt", "txtfile", "x", 0, nullptr},
      {"..", "txtfile", "x", 0, nullptr},
      {"../../outside.txt", "txtfile", "inside", 1, "outside.txt"},
      {"C:\\docs\\letter.txt", "txtfile", "dear", 1, "letter.txt"},
  };
  int n = 0;
  for (const Case& c : cases) {
    const std::string name = "data" + std::to_string(n++);
    const std::string block = AddData(name.c_str(), c.nme, c.type, c.bytes, kAdded);
    const int started = ArborUiStartedCount();
    EXPECT_EQ(View(block), c.result) << c.nme;
    EXPECT_EQ(ArborUiStartedCount() - started, c.result) << c.nme;
    if (c.cached != nullptr) {
      struct stat info {};
      EXPECT_EQ(lstat((Cache() + c.cached).c_str(), &info), 0) << c.nme;
    }
  }
  struct stat outside {};
  EXPECT_NE(lstat(Path("outside.txt").c_str(), &outside), 0) << "nothing written outside the cache";
}

// Other corpora a jump or query link leads into.
class LinkedCorpusTest : public DataLinksTest {
 protected:
  void MakeCorpus(const std::string& path, const char* phrase, const char* destination = nullptr) {
    tagCRPCREATEOPTIONSA options{};
    options.size = CRP_OPTIONS_SIZE;
    if (phrase != nullptr) {
      options.encryption = 1;
      std::snprintf(options.passPhrase, sizeof options.passPhrase, "%s", phrase);
    }
    HCRPCORPUS made = nullptr;
    ASSERT_EQ(CRP_CREATECORPUSA(m_session, path.c_str(), &options, &made), 0) << CrpError();
    tagCRPID id{};
    if (destination != nullptr) {
      ASSERT_EQ(CRP_ADDDESTINATIONA(made, destination, 0, &id), 0) << CrpError();
    }
    ASSERT_EQ(CRP_COMMIT(made), 0) << CrpError();
    ASSERT_EQ(CRP_CLOSECORPUS(made), 0);
  }
  std::string Failures() {
    char text[2048] = {};
    ArborUiFailures(text, sizeof text);
    return text;
  }
};

TEST_F(LinkedCorpusTest, ACorpusThatNeedsAPassPhraseOpensAfterThePrompt) {
  const std::string locked = Path("locked.crp");
  MakeCorpus(locked, "open sesame");
  // A wrong phrase first: asked again.
  ArborScriptSetText("#10023/#100", "wrong");
  ArborScriptCommand("#10023", IDOK);
  ArborScriptSetText("#10023/#100", "open sesame");
  ArborScriptCommand("#10023", IDOK);
  HCRPCORPUS corpus = nullptr;
  std::string opened;
  ASSERT_EQ(OpenLinkedCorpus(nullptr, m_session, locked.c_str(), &corpus, &opened), 0)
      << CrpError() << Failures();
  EXPECT_EQ(opened, locked);
  EXPECT_EQ(ArborUiFailureCount(), 0) << Failures();
  CRP_CLOSECORPUS(corpus);
}

TEST_F(LinkedCorpusTest, ACancelledPromptFailsTheOpening) {
  const std::string locked = Path("locked.crp");
  MakeCorpus(locked, "open sesame");
  ArborScriptCommand("#10023", IDCANCEL);
  ArborScriptAnswerBox(nullptr, IDOK);
  HCRPCORPUS corpus = reinterpret_cast<HCRPCORPUS>(1);
  std::string opened;
  EXPECT_EQ(OpenLinkedCorpus(nullptr, m_session, locked.c_str(), &corpus, &opened), 8);
  EXPECT_EQ(corpus, nullptr);
  EXPECT_TRUE(opened.empty());
  EXPECT_EQ(ArborUiFailureCount(), 0) << Failures();
}

TEST_F(LinkedCorpusTest, APathThatDoesNotResolveIsTriedOnlyInTheConfiguredFolders) {
  const std::string folder = Path("corpora");
  mkdir(folder.c_str(), 0755);
  MakeCorpus(folder + "/atlas.crp", nullptr);
  MakeCorpus(Path("atlas.crp"), nullptr);  // not in a configured folder
  const std::string moved = "/no/such/place/atlas.crp";
  HCRPCORPUS corpus = nullptr;
  std::string opened;
  // Without the setting nothing else is tried (the current directory
  // least of all).
  char cwd[PATH_MAX];
  ASSERT_NE(getcwd(cwd, sizeof cwd), nullptr);
  ASSERT_EQ(chdir(Path("").c_str()), 0);
  ArborScriptAnswerBox(nullptr, IDOK);
  EXPECT_NE(OpenLinkedCorpus(nullptr, m_session, moved.c_str(), &corpus, &opened), 0);
  EXPECT_EQ(corpus, nullptr);
  ASSERT_EQ(chdir(cwd), 0);
  setenv("ARBOR_CORPUS_FOLDERS", ("relative:" + folder).c_str(), 1);
  EXPECT_EQ(OpenLinkedCorpus(nullptr, m_session, moved.c_str(), &corpus, &opened), 0) << Failures();
  char real[PATH_MAX];
  ASSERT_NE(realpath((folder + "/atlas.crp").c_str(), real), nullptr);
  EXPECT_EQ(opened, real);
  CRP_CLOSECORPUS(corpus);
  unsetenv("ARBOR_CORPUS_FOLDERS");
  EXPECT_EQ(ArborUiFailureCount(), 0) << Failures();
}

TEST_F(LinkedCorpusTest, ANewNamedPopupIsMadeWithTheDefaultWindowSize) {
  tagCRPID id{};
  ASSERT_EQ(CreateNamedPopup(nullptr, m_corpus, "Harbour notes", &id), 1) << Failures();
  tagCRPID found{};
  ASSERT_EQ(CRP_GETOBJECTIDA(m_corpus, "Named Popup", "Harbour notes", &found), 0);
  EXPECT_EQ(std::memcmp(&found, &id, sizeof id), 0);
  unsigned char size[8] = {};
  uint32_t length = 0;
  ASSERT_EQ(CRP_READPROPERTYA(m_corpus, &id, 1, "SZE", size, 0, sizeof size, &length), 0);
  ASSERT_EQ(length, 4u);
  // 225 by 150 screen pixels in twips, rounded up (2700 by 1800 at 120
  // pixels per inch).
  HDC screen = GetDC(nullptr);
  const int x = GetDeviceCaps(screen, LOGPIXELSX), y = GetDeviceCaps(screen, LOGPIXELSY);
  ReleaseDC(nullptr, screen);
  EXPECT_EQ(size[0] | size[1] << 8, (324000 + x - 1) / x);
  EXPECT_EQ(size[2] | size[3] << 8, (216000 + y - 1) / y);
  // The same name again: the library refuses, the box tells, the first
  // popup stays as it was.
  ArborScriptAnswerBox("The popup cannot be stored", IDOK);
  tagCRPID second{};
  EXPECT_EQ(CreateNamedPopup(nullptr, m_corpus, "Harbour notes", &second), 0);
  EXPECT_EQ(CRP_GETOBJECTIDA(m_corpus, "Named Popup", "Harbour notes", &found), 0);
  EXPECT_EQ(std::memcmp(&found, &id, sizeof id), 0);
  EXPECT_EQ(CreateNamedPopup(nullptr, m_corpus, "(none)", &second), 0);
  EXPECT_EQ(ArborUiFailureCount(), 0) << Failures();
}

TEST_F(LinkedCorpusTest, AVirtualListWalksTheObjectsOfOneClassInOrder) {
  for (const char* name : {"delta", "Alpha", "charlie"})
    AddData(name, "x.txt", "txtfile", "x", kAdded);
  tagCRPID popup{};
  ASSERT_EQ(CreateNamedPopup(nullptr, m_corpus, "bravo", &popup), 1);
  VirtualListIterator* list = CreateObjectList(m_corpus, "Data");
  ASSERT_NE(list, nullptr) << CrpError();
  char name[CRP_NAME_SIZE] = {};
  tagCRPID id{};
  auto text = reinterpret_cast<uintptr_t>(name);
  ASSERT_EQ(list->first(list, text, &id), 0);
  EXPECT_STREQ(name, "Alpha");
  tagCRPID expected{};
  ASSERT_EQ(CRP_GETOBJECTIDA(m_corpus, "Data", "Alpha", &expected), 0);
  EXPECT_EQ(std::memcmp(&id, &expected, sizeof id), 0);
  ASSERT_EQ(list->next(list, text, nullptr), 0);
  EXPECT_STREQ(name, "charlie") << "the popup is of another class";
  ASSERT_EQ(list->last(list, text, nullptr), 0);
  EXPECT_STREQ(name, "delta");
  EXPECT_EQ(list->next(list, text, nullptr), 5) << "nothing after the last";
  ASSERT_EQ(list->previous(list, text, nullptr), 0);
  EXPECT_STREQ(name, "charlie");
  std::snprintf(name, sizeof name, "b");
  ASSERT_EQ(list->find(list, text, nullptr), 0);
  EXPECT_STREQ(name, "charlie");
  DestroyVirtualList(list);
  DestroyVirtualList(nullptr);
  VirtualListIterator* destinations = CreateDestinationList(m_corpus);
  ASSERT_NE(destinations, nullptr);
  EXPECT_EQ(destinations->first(destinations, text, nullptr), 5) << "a new corpus has none";
  DestroyVirtualList(destinations);
}

TEST_F(LinkedCorpusTest, TheJumpDialogFindsDestinationsHereAndInOtherCorpora) {
  tagCRPID harbour{};
  ASSERT_EQ(CRP_ADDDESTINATIONA(m_corpus, "harbour", 0, &harbour), 0) << CrpError();
  const std::string locked = Path("locked.crp");
  MakeCorpus(locked, "open sesame", "quay");
  tagCRPID destination{}, corpusId{};
  char path[kLinkPathSize] = {}, name[kJumpNameSize] = {};
  const tagCRPID none{};
  // A destination of the spotmap's own corpus.
  for (const std::string& answer : {std::string("harbour")}) {
    ArborScriptAnswer("dialog 10004", answer.c_str(), 1);
    ASSERT_EQ(RunJumpDialog(nullptr, m_corpus, &destination, &corpusId, path, name), 1)
        << answer << Failures();
    EXPECT_EQ(std::memcmp(&destination, &harbour, sizeof harbour), 0);
    EXPECT_EQ(std::memcmp(&corpusId, &none, sizeof none), 0);
    EXPECT_STREQ(path, "");
  }
  // Another corpus, after its pass phrase.
  ArborScriptAnswer("dialog 10004", (locked + "|QUAY").c_str(), 1);
  ArborScriptSetText("#10023/#100", "open sesame");
  ArborScriptCommand("#10023", IDOK);
  ASSERT_EQ(RunJumpDialog(nullptr, m_corpus, &destination, &corpusId, path, name), 1) << Failures();
  EXPECT_NE(std::memcmp(&corpusId, &none, sizeof none), 0);
  EXPECT_EQ(path, locked);
  EXPECT_STREQ(name, "quay") << "the destination's own name";
  // Names that are not there: the box, -1, nothing changed, none made.
  const tagCRPID before = corpusId;
  ArborScriptAnswer("dialog 10004", (locked + "|nowhere").c_str(), 1);
  ArborScriptSetText("#10023/#100", "open sesame");
  ArborScriptCommand("#10023", IDOK);
  ArborScriptAnswerBox("The destination cannot be found", IDOK);
  EXPECT_EQ(RunJumpDialog(nullptr, m_corpus, &destination, &corpusId, path, name), -1);
  EXPECT_EQ(std::memcmp(&corpusId, &before, sizeof before), 0);
  ArborScriptAnswer("dialog 10004", "nowhere", 1);
  ArborScriptAnswerBox("The destination cannot be found", IDOK);
  EXPECT_EQ(RunJumpDialog(nullptr, m_corpus, &destination, &corpusId, path, name), -1);
  tagCRPID made{};
  EXPECT_NE(CRP_GETDESTINATIONIDA(m_corpus, "nowhere", &made), 0);
  EXPECT_EQ(ArborUiFailureCount(), 0) << Failures();
}

TEST(ObjectButtonState, FollowsTheRightsTheSelectionAndTheHandler) {
  struct Case {
    uint32_t rights;
    bool selected, canExport;
    bool ok, exportable;
  } cases[] = {
      {CRP_RIGHT_RENAME | CRP_RIGHT_DELETE | CRP_RIGHT_EXPORT, true, true, true, true},
      {CRP_RIGHT_RENAME | CRP_RIGHT_DELETE, true, true, true, false},  // no right 16
      {CRP_RIGHT_EXPORT, true, true, false, true},                     // no rights 0 and 3
      {CRP_RIGHT_DELETE, true, false, true, false},
      {0xFFFFFFFFu, false, true, false, false},
  };
  for (const Case& c : cases) {
    const ObjectButtons b = ObjectButtonState(c.rights, c.selected, c.canExport);
    EXPECT_EQ(b.ok, c.ok) << c.rights;
    EXPECT_EQ(b.rename, c.ok) << c.rights;
    EXPECT_EQ(b.remove, c.ok) << c.rights;
    EXPECT_EQ(b.exportable, c.exportable) << c.rights;
  }
}

TEST(SafeDataFileName, KeepsOnlyASafeBaseName) {
  char out[32];
  EXPECT_TRUE(SafeDataFileName("a/b\\c.txt", out, sizeof out));
  EXPECT_STREQ(out, "c.txt");
  EXPECT_FALSE(SafeDataFileName("dir/", out, sizeof out));
  EXPECT_STREQ(out, "");
  EXPECT_FALSE(SafeDataFileName("lpt9.doc", out, sizeof out));
  EXPECT_TRUE(SafeDataFileName("lpt10.doc", out, sizeof out));
  EXPECT_FALSE(SafeDataFileName(std::string(40, 'n').c_str(), out, sizeof out)) << "too long";
}

}  // namespace
}  // namespace obj

namespace obj {
namespace {

std::string UiFailures() {
  char text[2048] = {};
  ArborUiFailures(text, sizeof text);
  return text;
}

TEST_F(DataLinksTest, FileTypesComeFromTheAssociationsSortedByType) {
  ASSERT_TRUE(ArborUiRegisterFileType(".text", "txtfile", "Text document", "viewer \"%1\""));
  ASSERT_TRUE(ArborUiRegisterFileType(".nocmd", "nocmdfile", "No command", ""));
  const std::vector<FileType> types = ReadFileTypes();
  ASSERT_EQ(types.size(), 2u);  // the type without an open command is left out
  EXPECT_EQ(types[0].type, "toolfile");
  EXPECT_EQ(types[1].type, "txtfile");
  EXPECT_EQ(types[1].extensions, ".TXT.TEXT");
  EXPECT_EQ(types[1].program, "VIEWER");
  EXPECT_EQ(types[1].description, "Text document");
  static const char kFilter[] = "Tool\0*.TOOL\0Text document\0*.TXT;*.TEXT\0";
  EXPECT_EQ(DataFileFilter(types), std::string(kFilter, sizeof kFilter - 1));
}

TEST_F(DataLinksTest, TheDataDialogAddsAFileAndChoosesIt) {
  const std::string file = Path("report.txt");
  std::ofstream(file, std::ios::binary) << "quarterly";
  std::string typeText;
  ArborScriptCommand("#10005", 159);
  ArborScriptFileDialog(file.c_str(), 2);  // "Text document"
  static std::function<void()> look;
  look = [&] {
    char text[64] = {};
    GetDlgItemTextA(ArborUiFind("#10005"), 100, text, sizeof text);
    typeText = text;
  };
  ArborScriptCall([](void*) { look(); }, nullptr);
  ArborScriptCommand("#10005", IDOK);
  tagCRPID target{};
  ASSERT_EQ(RunDataDialog(nullptr, m_corpus, &target), 1) << UiFailures();
  tagCRPID id{};
  ASSERT_EQ(CRP_GETOBJECTIDA(m_corpus, "Data", "report", &id), 0);
  EXPECT_EQ(std::memcmp(&id, &target, sizeof id), 0);
  EXPECT_EQ(typeText, ".TXT");
  char text[64] = {};
  uint32_t length = 0;
  ASSERT_EQ(CRP_READPROPERTYA(m_corpus, &id, 1, "NME", text, 0, sizeof text, &length), 0);
  EXPECT_STREQ(text, "report.txt");
  ASSERT_EQ(CRP_READPROPERTYA(m_corpus, &id, 1, "TYP", text, 0, sizeof text, &length), 0);
  EXPECT_STREQ(text, "txtfile");
  ASSERT_EQ(CRP_READPROPERTYA(m_corpus, &id, 1, "TME", text, 0, sizeof text, &length), 0);
  EXPECT_EQ(length, 8u);
  EXPECT_EQ(ArborUiFailureCount(), 0) << UiFailures();

  // Opened on that target, cancelled: the target stays.
  std::string selected;
  look = [&] {
    char name[64] = {};
    SendMessageA(ArborUiFind("#10005/#186"), VLB_GETSELTEXT, sizeof name,
                 reinterpret_cast<intptr_t>(name));
    selected = name;
  };
  ArborScriptCall([](void*) { look(); }, nullptr);
  ArborScriptCommand("#10005", IDCANCEL);
  EXPECT_EQ(RunDataDialog(nullptr, m_corpus, &target), 0);
  EXPECT_EQ(selected, "report");
  EXPECT_EQ(std::memcmp(&id, &target, sizeof id), 0);
}

}  // namespace
}  // namespace obj
