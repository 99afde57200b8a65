// Option writers: option-string text, registry keys, and whole sources
// copied into the registry.
#include "fltapi/optwrite.h"

#include <sys/stat.h>

#include <fstream>
#include <sstream>
#include <string>

#include <gtest/gtest.h>

#include "fltapi/winfix.h"
#include "platform/file.h"
#include "platform/file_fault.h"
#include "platform/registry.h"
#include "platform/testing/scratch.h"

namespace {

// The default text of path under the registry's root; "<none>" when the key
// is missing.
std::string Value(const std::string& path) {
  // The registry layer keeps a named value as the default text of a subkey, so the last part of
  // path is the value's name: "Tool\K\T\top" reads the entry top of Tool\K\T.
  plat::RegKey key = nullptr;
  if (plat::RegOpenKey(path.c_str(), &key) != plat::kRegSuccess) return "<none>";
  char text[256];
  int32_t size = sizeof text;
  const int rc = plat::RegQueryValue(key, nullptr, text, &size);
  plat::RegCloseKey(key);
  return rc == plat::kRegSuccess ? text : "<error>";
}

std::string Slurp(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream text;
  text << in.rdbuf();
  return in ? text.str() : "<none>";
}

// The unnamed stream is destroyed at the end of the statement, which flushes and closes the file
// before the code under test opens it. An existing file is truncated.
void Spill(const std::string& path, const std::string& text) {
  std::ofstream(path, std::ios::binary) << text;
}

// TearDown closes the handle but does not delete Tool, so tests that store under it use names of
// their own or delete the key first.
class OptWrite : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_EQ(WINFIX_RegCreateKeyA(CRPFLT_HKEY_CLASSES_ROOT, "Tool", &m_key), 0);
  }
  void TearDown() override { WINFIX_RegCloseKey(m_key); }

  arbortest::ScratchFolder m_scratch{"flt-optwrite"};
  CRPFLT_HKEY m_key = nullptr;
};

TEST_F(OptWrite, TheStringWriterMakesOptionTextThatReadsBack) {
  CFltOptWriteString writer;
  // Besides returning 0 this must add no text: the expected string below starts with "{First".
  EXPECT_EQ(writer.EndPart(), 0);  // none open
  EXPECT_EQ(writer.BeginPart("First"), 0);
  EXPECT_EQ(writer.BeginPart("Options"), 0);  // ends First
  EXPECT_EQ(writer.WriteSection("S", 1), 0);
  // The entry goes through the table handle while the section went through the method; both must
  // reach the same text.
  EXPECT_EQ(CRPFLT_OPTWRITEENTRYA(writer.Table(), "a", "1"), 0);
  EXPECT_EQ(writer.EndPart(), 0);
  // Data() has no terminator, so the length goes with it. The copy also supplies the terminator
  // that c_str() hands to the reader below.
  const std::string text(writer.Data(), writer.Length());
  EXPECT_EQ(text, "{First: } {Options: [S] a=1; } ");

  ParseINI reader;
  ASSERT_EQ(reader.ReadIniString(text.c_str(), "Options", nullptr, nullptr), 0);
  EXPECT_EQ(reader.FindSection("S"), 1);
  char value[8] = {};
  EXPECT_EQ(reader.GetSectionStr("S", "a", value, sizeof value), 1);
  EXPECT_STREQ(value, "1");
}

TEST_F(OptWrite, WriteEntriesNeedALiveTableAndNumbersAreSignedDecimals) {
  EXPECT_EQ(CRPFLT_OPTWRITESECTIONA(nullptr, "S", 0), CRPFLT_ERR_ARGUMENT);
  EXPECT_EQ(CRPFLT_OPTWRITEENTRYA(nullptr, "a", "1"), CRPFLT_ERR_ARGUMENT);
  EXPECT_EQ(CRPFLT_OPTWRITEINTA(nullptr, "a", 1), CRPFLT_ERR_ARGUMENT);
  // Keeps the table's address beyond the writer's scope. The last call passes it on as a handle,
  // which has to be refused by looking for a live writer, as the object behind it is gone.
  tagFLTOPTWRITE* stale = nullptr;
  {
    CFltOptWriteString writer;
    stale = writer.Table();
    EXPECT_EQ(stale->size, 14);
    // -32768 has no positive counterpart in 16 bits, so a conversion that negates the int16_t
    // first would get it wrong.
    for (int16_t v : {-5, 0, 32767, -32768}) EXPECT_EQ(stale->WriteInt(stale, "n", v), 0);
    EXPECT_EQ(std::string(writer.Data(), writer.Length()), "n=-5; n=0; n=32767; n=-32768; ");
  }
  EXPECT_EQ(CRPFLT_OPTWRITEENTRYA(stale, "a", "1"), CRPFLT_ERR_ARGUMENT);
}

TEST_F(OptWrite, TheRegistryWriterPutsSectionsUnderItsBaseKey) {
  CFltOptWriteReg writer;
  ASSERT_EQ(writer.Setup(m_key, "K\\T"), 0);
  // No section has been written yet, so the entry lands in the base key itself.
  EXPECT_EQ(writer.WriteEntry("top", "0"), 0);
  EXPECT_EQ(writer.WriteSection("S", 0), 0);
  EXPECT_EQ(writer.WriteEntry("my key", "v"), 0);
  EXPECT_EQ(CRPFLT_OPTWRITEINTA(writer.Table(), "n", -5), 0);
  EXPECT_EQ(Value("Tool\\K\\T\\top"), "0");
  // The blank in "my key" is stored as an underscore, so the value has to be looked up as my_key.
  EXPECT_EQ(Value("Tool\\K\\T\\S\\my_key"), "v");
  EXPECT_EQ(Value("Tool\\K\\T\\S\\n"), "-5");
  // Replacing a section empties it first.
  EXPECT_EQ(writer.WriteSection("S", 1), 0);
  EXPECT_EQ(writer.WriteEntry("new", "1"), 0);
  EXPECT_EQ(Value("Tool\\K\\T\\S\\n"), "<none>");
  EXPECT_EQ(Value("Tool\\K\\T\\S\\new"), "1");
  // No section: the base key again.
  EXPECT_EQ(writer.WriteSection(nullptr, 0), 0);
  EXPECT_EQ(writer.WriteEntry("last", "2"), 0);
  EXPECT_EQ(Value("Tool\\K\\T\\last"), "2");

  // A root that is not open: nothing is written, every call says so.
  CRPFLT_HKEY gone = nullptr;
  // Creating and closing the key gives a handle that is not null but no longer open.
  ASSERT_EQ(WINFIX_RegCreateKeyA(CRPFLT_HKEY_CLASSES_ROOT, "Gone", &gone), 0);
  WINFIX_RegCloseKey(gone);
  CFltOptWriteReg broken;
  EXPECT_EQ(broken.Setup(gone, "X"), CRPFLT_ERR_NOTREGISTERED);
  // The writer keeps the error of the failed Setup, so later calls answer with the same code
  // instead of writing somewhere else.
  EXPECT_EQ(broken.WriteSection("S", 0), CRPFLT_ERR_NOTREGISTERED);
  EXPECT_EQ(broken.WriteEntry("a", "1"), CRPFLT_ERR_NOTREGISTERED);
}

TEST_F(OptWrite, OptionStringPartsAreStoredUnderTheirNames) {
  struct Case {
    const char* options;
    std::vector<std::pair<const char*, const char*>> values;  // path under the key, text
  } cases[] = {
      {"{Options:RecID=1}", {{"Options\\RecID", "1"}}},
      {"{ChainFlt\\Sorter: order=up; [Keys] k=v} {: top=2}",
       {{"ChainFlt\\Sorter\\order", "up"}, {"ChainFlt\\Sorter\\Keys\\k", "v"}, {"top", "2"}}},
      {"no parts at all", {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.options);
    plat::RegKey root = nullptr;
    ASSERT_EQ(plat::RegOpenKey(nullptr, &root), plat::kRegSuccess);
    // The first case stores Options\RecID. Deleting Options before each case lets the check after
    // the loop show that neither the second nor the third case made it again.
    plat::RegDeleteKey(root, "Tool\\Options");
    plat::RegCloseKey(root);
    EXPECT_EQ(WriteAllIniStrPartsToReg(c.options, m_key), 0);
    for (const auto& [path, text] : c.values)
      EXPECT_EQ(Value(std::string("Tool\\") + path), text) << path;
  }
  EXPECT_EQ(Value("Tool\\Options"), "<none>");
}

TEST_F(OptWrite, CopyingAKeyCopiesEverythingBelowIt) {
  plat::RegKey root = nullptr;
  ASSERT_EQ(plat::RegOpenKey(nullptr, &root), plat::kRegSuccess);
  plat::RegSetValue(root, "Source", "own");
  plat::RegSetValue(root, "Source\\A", "1");
  // A has both a text and a subkey, so the copy must take its value and also go down into it.
  plat::RegSetValue(root, "Source\\A\\B", "2");
  plat::RegSetValue(root, "Source\\C", "3");
  plat::RegCloseKey(root);
  CRPFLT_HKEY source = nullptr, destination = nullptr;
  ASSERT_EQ(WINFIX_RegOpenKeyA(CRPFLT_HKEY_CLASSES_ROOT, "Source", &source), 0);
  ASSERT_EQ(WINFIX_RegCreateKeyA(CRPFLT_HKEY_CLASSES_ROOT, "Copy", &destination), 0);
  EXPECT_EQ(CRPFLT_COPYREG(source, destination), 0);
  EXPECT_EQ(Value("Copy\\A"), "1");
  EXPECT_EQ(Value("Copy\\A\\B"), "2");
  EXPECT_EQ(Value("Copy\\C"), "3");
  EXPECT_EQ(Value("Copy"), "");  // the source's own value stays behind
  WINFIX_RegCloseKey(source);
  WINFIX_RegCloseKey(destination);
}

}  // namespace

namespace {

const char kOptionFile[] =
    "; tool options\r\n"
    "top=1\r\n"
    "\r\n"
    "[Keys]\r\n"
    "; the sort order\r\n"
    "Order = up\r\n"
    "width=4\r\n"
    "\r\n"
    "[Other]\r\n"
    "x=1\r\n";

TEST_F(OptWrite, AnOptionFileIsEditedInPlaceWithItsCommentsAndOrder) {
  const std::string path = m_scratch.Dir() + "/TOOL.INI";
  Spill(path, kOptionFile);
  CFltOptWriteIni writer;
  ASSERT_EQ(writer.Setup(path.c_str()), 0);
  // With no WriteSection before it, the entry belongs to the lines ahead of the first header.
  EXPECT_EQ(writer.WriteEntry("top", "2"), 0);       // the unnamed section
  EXPECT_EQ(writer.WriteSection("keys", 0), 0);      // any case
  // The whole line is replaced, so "Order = up" becomes "order=down" with the caller's spelling
  // and without the blanks. The header [Keys], matched as "keys", keeps the file's spelling.
  EXPECT_EQ(writer.WriteEntry("order", "down"), 0);  // in place of its line
  EXPECT_EQ(writer.WriteEntry("depth", "3"), 0);     // before the blank line
  EXPECT_EQ(writer.WriteSection("New", 0), 0);
  EXPECT_EQ(writer.WriteEntry("n", ""), 0);
  // Other stands before New in the file and stays there; x=1 goes, the blank line before [New]
  // remains.
  EXPECT_EQ(writer.WriteSection("Other", 1), 0);  // emptied first
  EXPECT_EQ(writer.WriteEntry("y", "2"), 0);
  // What would not read back as one entry is refused and changes nothing.
  for (const char* key : {"", "a=b", "[S]", "; c", "two\nlines"}) {
    EXPECT_EQ(writer.WriteEntry(key, "v"), CRPFLT_ERR_ARGUMENT) << key;
  }
  // Written as it is, this value would add a second line that reads back as the entry w.
  EXPECT_EQ(writer.WriteEntry("k", "v\r\nw=1"), CRPFLT_ERR_ARGUMENT);
  EXPECT_EQ(writer.WriteSection("a]b", 0), CRPFLT_ERR_ARGUMENT);
  // Nothing reaches the file before the commit.
  EXPECT_EQ(Slurp(path), kOptionFile);
  ASSERT_EQ(writer.Commit(), 0);
  EXPECT_EQ(Slurp(path),
            "; tool options\r\n"
            "top=2\r\n"
            "\r\n"
            "[Keys]\r\n"
            "; the sort order\r\n"
            "order=down\r\n"
            "width=4\r\n"
            "depth=3\r\n"
            "\r\n"
            "[Other]\r\n"
            "y=2\r\n"
            "\r\n"
            "[New]\r\n"
            "n=\r\n");
  EXPECT_FALSE(plat::FileExists((path + ".new").c_str()));
  // The file keeps its permissions.
  chmod(path.c_str(), 0640);
  // The writer still holds its lines after a commit, so it can commit again without Setup. The
  // rename puts a new file in place, so the old one's mode has to be carried over to it.
  ASSERT_EQ(writer.Commit(), 0);
  struct stat after;
  ASSERT_EQ(stat(path.c_str(), &after), 0);
  EXPECT_EQ(after.st_mode & 07777, 0640u);

  ParseINI reader;
  ASSERT_EQ(reader.ReadIniFile(path.c_str(), 0), 0);
  char value[16] = {};
  EXPECT_EQ(reader.GetSectionStr("Keys", "Order", value, sizeof value), 1);
  EXPECT_STREQ(value, "down");
  EXPECT_EQ(reader.GetSectionStr("Other", "x", value, sizeof value), 0);
}

TEST_F(OptWrite, EverythingAReaderHoldsIsWrittenToAnOptionFile) {
  // A missing file starts empty; a reader's sections come over in order.
  const std::string path = m_scratch.Dir() + "/COPY.INI";
  ParseINI reader;
  ASSERT_EQ(
      reader.ReadIniString("{Options: top=1; [A] a=1; b=2; [B] c=3}", "Options", nullptr, nullptr),
      0);
  CFltOptWriteIni writer;
  ASSERT_EQ(writer.Setup(path.c_str()), 0);
  EXPECT_EQ(reader.WriteAll(&writer), 0);
  ASSERT_EQ(writer.Commit(), 0);
  // There was no file to take line ends from, so they are "\n". A blank line is put before each
  // appended header.
  EXPECT_EQ(Slurp(path), "top=1\n\n[A]\na=1\nb=2\n\n[B]\nc=3\n");

  // Into a file that has comments of its own: they stay, the values change.
  Spill(path, "; mine\n[B]\n; kept\nc=0\n");
  // Setup on a used writer starts over from the file; the lines of the first copy are dropped.
  ASSERT_EQ(writer.Setup(path.c_str()), 0);
  EXPECT_EQ(reader.WriteAll(&writer), 0);
  ASSERT_EQ(writer.Commit(), 0);
  EXPECT_EQ(Slurp(path), "; mine\ntop=1\n[B]\n; kept\nc=3\n\n[A]\na=1\nb=2\n");
  EXPECT_EQ(writer.Setup(""), CRPFLT_ERR_INPUT);
  // After the refused Setup there is no target, so Commit fails instead of writing to the earlier
  // path.
  EXPECT_EQ(writer.Commit(), CRPFLT_ERR_OUTPUT);
}

TEST_F(OptWrite, AFailedWriteBackLeavesTheOldOptionFile) {
  const std::string path = m_scratch.Dir() + "/SAFE.INI";
  // Each step of the write back failing in turn: the new text's write, its
  // sync, the rename. The old file stays whole and nothing is left beside.
  const struct {
    plat::FileOp op;
    const char* name;
  } steps[] = {{plat::FileOp::kWrite, "write"},
               {plat::FileOp::kSync, "sync"},
               {plat::FileOp::kRename, "rename"}};
  for (const auto& step : steps) {
    SCOPED_TRACE(step.name);
    Spill(path, kOptionFile);
    CFltOptWriteIni writer;
    ASSERT_EQ(writer.Setup(path.c_str()), 0);
    writer.WriteEntry("top", "9");
    // Made after Setup and the entry, so the first write, sync or rename it counts is one of
    // Commit's.
    plat::FileFaults faults("SAFE.INI");
    faults.FailNth(step.op, 1);
    EXPECT_EQ(writer.Commit(), CRPFLT_ERR_OUTPUT);
    // Without this check a commit failing for another reason would pass as the injected fault.
    EXPECT_TRUE(faults.Struck());
    EXPECT_EQ(Slurp(path), kOptionFile);
    EXPECT_FALSE(plat::FileExists((path + ".new").c_str()));
  }
  // A torn write of the new text is refused the same way.
  {
    Spill(path, kOptionFile);
    CFltOptWriteIni writer;
    ASSERT_EQ(writer.Setup(path.c_str()), 0);
    plat::FileFaults faults("SAFE.INI");
    faults.TearNthWrite(1, 5);
    EXPECT_EQ(writer.Commit(), CRPFLT_ERR_OUTPUT);
    EXPECT_EQ(Slurp(path), kOptionFile);
  }
  // A good commit syncs the new text before the rename puts it in place,
  // and the folder after it.
  Spill(path, kOptionFile);
  CFltOptWriteIni writer;
  ASSERT_EQ(writer.Setup(path.c_str()), 0);
  writer.WriteEntry("top", "9");
  // No name is given here, unlike above, because the sync of the folder is to be recorded too.
  plat::FileFaults faults;
  ASSERT_EQ(writer.Commit(), 0);
  std::vector<plat::FileOp> order;
  for (const plat::FileEvent& e : faults.Events()) {
    // Reads and locks are left out; the order that matters is that of the steps that change the
    // disk.
    if (e.op != plat::FileOp::kRead && e.op != plat::FileOp::kLock) order.push_back(e.op);
  }
  EXPECT_EQ(order, (std::vector<plat::FileOp>{plat::FileOp::kWrite, plat::FileOp::kSync,
                                              plat::FileOp::kRename, plat::FileOp::kSync}));
  EXPECT_NE(Slurp(path).find("top=9\r\n"), std::string::npos);
}

}  // namespace
