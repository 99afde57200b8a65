// Chain iterators over the registry and over option strings.
#include "fltapi/chain.h"

#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "fltapi/toolsession.h"
#include "fltapi/winfix.h"
#include "platform/registry.h"
#include "platform/testing/scratch.h"

namespace {

// Writes value as the default value of the key at path, below the root that a null name opens.
// ASSERT_EQ returns only from this helper, so a failed open is reported while the calling test
// runs on.
void Set(const std::string& path, const char* value) {
  plat::RegKey root = nullptr;
  ASSERT_EQ(plat::RegOpenKey(nullptr, &root), plat::kRegSuccess);
  EXPECT_EQ(plat::RegSetValue(root, path.c_str(), value), plat::kRegSuccess);
  plat::RegCloseKey(root);
}

// The values are copied while the element's reader is open, so an Element can be used after the
// reader is closed.
struct Element {
  std::string name;
  std::string x;  // the element's value of "x", "-" when none
  std::string y;
};

// Walks the iterator to its end.
std::vector<Element> Walk(CFltIterator& it, tagTOOLSESSION* session) {
  std::vector<Element> out;
  char name[128];
  tagFLTOPTREAD* reader = nullptr;
  while (it.GetNext(session, name, &reader, nullptr)) {
    Element e{name, "-", "-"};
    char value[32];
    if (reader) {
      reader->GetStr(reader, "x", "-", value, sizeof value);
      e.x = value;
      reader->GetStr(reader, "y", "-", value, sizeof value);
      e.y = value;
    }
    // The walk owns each reader that GetNext hands out and closes it before the next step
    // overwrites the pointer.
    CRPFLT_CLOSEPARSEOPT(reader);
    out.push_back(e);
    // An iterator that never answers 0 is cut off after 65 elements, so the test fails on its
    // comparison instead of hanging.
    if (out.size() > 64) break;
  }
  return out;
}

// Joins the names with commas, so a whole walk compares as one string; an empty walk gives "".
std::string Names(const std::vector<Element>& elements) {
  std::string s;
  for (const Element& e : elements) s += (s.empty() ? "" : ",") + e.name;
  return s;
}

class Chains : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_EQ(CRPFLT_BEGINTOOLSESSION(0, nullptr, 1033, &m_session), CRPFLT_OK) << CRPFLT_GETERRORA();
  }
  void TearDown() override { CRPFLT_ENDTOOLSESSION(m_session); }

  // Walks the registry chain of kind "K" under the key "Tool".
  std::vector<Element> WalkRegistry(uint16_t* count = nullptr) {
    CRPFLT_HKEY tool = nullptr;
    EXPECT_EQ(WINFIX_RegCreateKeyA(CRPFLT_HKEY_CLASSES_ROOT, "Tool", &tool), 0);
    CFltIteratorReg it("K");
    // Has to come before the count and the walk: until the chain is read the iterator holds no
    // elements and looks empty.
    it.ReadChainIndexes(tool);
    // Taken before the walk, because the count is of the elements still left.
    if (count) *count = it.PrescanForCount();
    std::vector<Element> out = Walk(it, m_session);
    WINFIX_RegCloseKey(tool);
    return out;
  }

  // As a member it is built before SetUp and destroyed after TearDown, so the tool session lives
  // wholly within the scratch folder's lifetime.
  arbortest::ScratchFolder m_scratch{"flt-chain"};
  tagTOOLSESSION* m_session = nullptr;
};

// Positions decide both the order and who is walked. In the "unreadable position" row, "12345"
// needs six bytes with its terminator, so Long takes its enumeration index 0; B then asks for
// position 0, finds it taken and is left out, which gives "Long,A".
TEST_F(Chains, ARegistryChainIsWalkedInTheOrderOfItsPositions) {
  struct Case {
    const char* what;
    std::vector<std::pair<const char*, const char*>> elements;  // subkey, position value
    const char* walked;
  } cases[] = {
      {"values, not enumeration", {{"First", "1"}, {"Second", "0"}}, "Second,First"},
      {"outside the slots", {{"A", "0"}, {"Far", "40"}, {"Minus", "-1"}, {"Edge", "32"}, {"B", "31"}}, "A,B"},
      {"a position taken already", {{"A", "0"}, {"Again", "0"}, {"B", "1"}}, "A,B"},
      {"gaps", {{"A", "5"}, {"B", "2"}}, "B,A"},
      // A value that cannot be read (it does not fit 4 bytes) gives the
      // enumeration index.
      {"unreadable position", {{"Long", "12345"}, {"A", "1"}, {"B", "0"}}, "Long,A"},
      {"no elements", {}, ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    plat::RegKey root = nullptr;
    ASSERT_EQ(plat::RegOpenKey(nullptr, &root), plat::kRegSuccess);
    // Subkeys left by the row before would join this row's chain. The result is not checked, since
    // there may be no such key yet.
    plat::RegDeleteKey(root, "Tool");
    plat::RegCloseKey(root);
    Set("Tool", "");
    // The "no elements" row gets no K subkey, so it covers a tool without a chain key. An empty
    // row under another label would get a chain key with nothing in it.
    if (!c.elements.empty() || std::string(c.what) != "no elements") Set("Tool\\K", "");
    for (const auto& [name, position] : c.elements) Set(std::string("Tool\\K\\") + name, position);
    uint16_t count = 0;
    const std::vector<Element> walked = WalkRegistry(&count);
    EXPECT_EQ(Names(walked), c.walked);
    EXPECT_EQ(count, walked.size());
  }
}

// Sorter sets only x itself but is registered with x and y, so x comes from the chain and y falls
// through to the registration. Stranger has no key under the tools root, so its y ends at the
// default "-".
TEST_F(Chains, AnElementsOwnOptionsWinOverItsToolsRegisteredOnes) {
  Set("Tool\\K\\Sorter", "0");
  Set("Tool\\K\\Sorter\\x", "own");
  Set("Tool\\K\\Stranger", "1");
  Set("Tool\\K\\Stranger\\x", "alone");
  Set("Software\\Arbor\\4s\\Tools\\K\\Sorter\\Options\\x", "registered");
  Set("Software\\Arbor\\4s\\Tools\\K\\Sorter\\Options\\y", "registered");
  const std::vector<Element> walked = WalkRegistry();
  // An assertion rather than an expectation, because the lines below index both elements.
  ASSERT_EQ(walked.size(), 2u);
  EXPECT_EQ(walked[0].name, "Sorter");
  EXPECT_EQ(walked[0].x, "own");
  EXPECT_EQ(walked[0].y, "registered");
  // A tool that is not registered keeps its own options.
  EXPECT_EQ(walked[1].name, "Stranger");
  EXPECT_EQ(walked[1].x, "alone");
  EXPECT_EQ(walked[1].y, "-");
}

// The rows also fix how loosely parts are read: the kind matches as a prefix ("KX" names X) and
// without regard to case ("k\lower"), and a last part without its closing brace still counts.
TEST_F(Chains, AnOptionStringChainIsItsPartsOfTheKind) {
  struct Case {
    const char* options;
    const char* walked;
    const char* xs;  // each element's x
  } cases[] = {
      {"{K\\A: x=1}{Other: y=2}{K\\B: x=3}", "A,B", "1,3"},
      {"{KX: x=9}", "X", "9"},
      {"{k\\lower: x=1}", "lower", "1"},
      {"{Other: x=1}", "", ""},
      {"", "", ""},
      {"{K\\Open: x=1", "Open", "1"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.options);
    CFltIteratorIniStr it("K", c.options);
    // Counting must not use up the string: the walk that follows on the same iterator still has to
    // find every element.
    const uint16_t count = it.PrescanForCount();
    const std::vector<Element> walked = Walk(it, m_session);
    EXPECT_EQ(Names(walked), c.walked);
    EXPECT_EQ(count, walked.size());
    std::string xs;
    for (const Element& e : walked) xs += (xs.empty() ? "" : ",") + e.x;
    EXPECT_EQ(xs, c.xs);
  }
}

TEST_F(Chains, ElementsCanComeWithAWriterForTheirOptions) {
  CRPFLT_HKEY root = nullptr;
  ASSERT_EQ(WINFIX_RegCreateKeyA(CRPFLT_HKEY_CLASSES_ROOT, "Out", &root), 0);
  char name[128];
  tagFLTOPTREAD* reader = nullptr;
  CFltOptWrite* writer = nullptr;
  {
    // Writer kind 2 with a root key asks for a registry writer, so the entry x of element K\A
    // lands at K\A\x below root, where it is read back.
    CFltIteratorIniStr it("K", "{K\\A: x=1}", 2, root);
    ASSERT_EQ(it.GetNext(m_session, name, &reader, &writer), 1);
    ASSERT_NE(writer, nullptr);
    EXPECT_EQ(writer->WriteEntry("x", "2"), 0);
    delete writer;
    CRPFLT_CLOSEPARSEOPT(reader);
    char text[8];
    // Passed by address, holding the buffer's capacity at the call.
    int32_t size = sizeof text;
    EXPECT_EQ(WINFIX_RegQueryValueA(root, "K\\A\\x", text, &size), 0);
    EXPECT_STREQ(text, "2");
  }
  {
    // GetNext leaves the pointer as it was when it can make no writer, so without this reset the
    // one deleted above could pass for a new one.
    writer = nullptr;
    CFltIteratorIniStr it("K", "{K\\A: x=1}");
    ASSERT_EQ(it.GetNext(m_session, name, &reader, &writer), 1);
    auto* text = dynamic_cast<CFltOptWriteString*>(writer);
    ASSERT_NE(text, nullptr);
    EXPECT_EQ(text->WriteEntry("x", "2"), 0);
    // The part is still open after one entry, so the expected text ends in a separator and has no
    // closing brace.
    EXPECT_EQ(std::string(text->Data(), text->Length()), "{K\\A: x=2; ");
    delete writer;
    CRPFLT_CLOSEPARSEOPT(reader);
  }
  WINFIX_RegCloseKey(root);
}

}  // namespace
