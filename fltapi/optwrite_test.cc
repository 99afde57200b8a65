// Option writers: option-string text, registry keys, and whole sources
// copied into the registry.
#include "fltapi/optwrite.h"

#include <string>

#include <gtest/gtest.h>

#include "fltapi/winfix.h"
#include "platform/registry.h"
#include "platform/testing/scratch.h"

namespace {

// The default text of path under the registry's root; "<none>" when the key
// is missing.
std::string Value(const std::string& path) {
  plat::RegKey key = nullptr;
  if (plat::RegOpenKey(path.c_str(), &key) != plat::kRegSuccess) return "<none>";
  char text[256];
  int32_t size = sizeof text;
  const int rc = plat::RegQueryValue(key, nullptr, text, &size);
  plat::RegCloseKey(key);
  return rc == plat::kRegSuccess ? text : "<error>";
}

class OptWrite : public ::testing::Test {
 protected:
  void SetUp() override { ASSERT_EQ(WINFIX_RegCreateKeyA(CRPFLT_HKEY_CLASSES_ROOT, "Tool", &m_key), 0); }
  void TearDown() override { WINFIX_RegCloseKey(m_key); }

  arbortest::ScratchFolder m_scratch{"flt-optwrite"};
  CRPFLT_HKEY m_key = nullptr;
};

TEST_F(OptWrite, TheStringWriterMakesOptionTextThatReadsBack) {
  CFltOptWriteString writer;
  EXPECT_EQ(writer.EndPart(), 0);  // none open
  EXPECT_EQ(writer.BeginPart("First"), 0);
  EXPECT_EQ(writer.BeginPart("Options"), 0);  // ends First
  EXPECT_EQ(writer.WriteSection("S", 1), 0);
  EXPECT_EQ(CRPFLT_OPTWRITEENTRYA(writer.Table(), "a", "1"), 0);
  EXPECT_EQ(writer.EndPart(), 0);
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
  tagFLTOPTWRITE* stale = nullptr;
  {
    CFltOptWriteString writer;
    stale = writer.Table();
    EXPECT_EQ(stale->size, 14);
    for (int16_t v : {-5, 0, 32767, -32768}) EXPECT_EQ(stale->WriteInt(stale, "n", v), 0);
    EXPECT_EQ(std::string(writer.Data(), writer.Length()), "n=-5; n=0; n=32767; n=-32768; ");
  }
  EXPECT_EQ(CRPFLT_OPTWRITEENTRYA(stale, "a", "1"), CRPFLT_ERR_ARGUMENT);
}

TEST_F(OptWrite, TheRegistryWriterPutsSectionsUnderItsBaseKey) {
  CFltOptWriteReg writer;
  ASSERT_EQ(writer.Setup(m_key, "K\\T"), 0);
  EXPECT_EQ(writer.WriteEntry("top", "0"), 0);
  EXPECT_EQ(writer.WriteSection("S", 0), 0);
  EXPECT_EQ(writer.WriteEntry("my key", "v"), 0);
  EXPECT_EQ(CRPFLT_OPTWRITEINTA(writer.Table(), "n", -5), 0);
  EXPECT_EQ(Value("Tool\\K\\T\\top"), "0");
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
  ASSERT_EQ(WINFIX_RegCreateKeyA(CRPFLT_HKEY_CLASSES_ROOT, "Gone", &gone), 0);
  WINFIX_RegCloseKey(gone);
  CFltOptWriteReg broken;
  EXPECT_EQ(broken.Setup(gone, "X"), CRPFLT_ERR_NOTREGISTERED);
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
    plat::RegDeleteKey(root, "Tool\\Options");
    plat::RegCloseKey(root);
    EXPECT_EQ(WriteAllIniStrPartsToReg(c.options, m_key), 0);
    for (const auto& [path, text] : c.values) EXPECT_EQ(Value(std::string("Tool\\") + path), text) << path;
  }
  EXPECT_EQ(Value("Tool\\Options"), "<none>");
}

TEST_F(OptWrite, CopyingAKeyCopiesEverythingBelowIt) {
  plat::RegKey root = nullptr;
  ASSERT_EQ(plat::RegOpenKey(nullptr, &root), plat::kRegSuccess);
  plat::RegSetValue(root, "Source", "own");
  plat::RegSetValue(root, "Source\\A", "1");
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
