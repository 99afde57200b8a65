// Term expansion over a fixture corpus: terms marked `%` or `$` widened by
// the dictionary stand-in (its words scripted per test), by stem and
// thesaurus corpora in the locale's folder beside it, or, with neither,
// ended in an error node.
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <string>

#include "server3/service/expansion.h"
#include "server3/service/querystack.h"
#include "server3/service/querytest.h"
#include "shared/sharedlib.h"

namespace fs = std::filesystem;

namespace v3 {
namespace {

using v3test::Render;
using v3test::Stack;

std::string BinDir() {
  const char* d = std::getenv("ARBOR_BIN_DIR");
  return d ? d : ".";
}

std::string Calls() {
  const char* c = std::getenv("ARBOR_DICTSTUB_CALLS");
  return c ? c : "";
}

// The task's expansion sources are those of the dictionary stand-in in
// the scratch folder (under the language library's name), with the
// corpora of its "ENU" folder.
class Expansion : public ::testing::Test {
 protected:
  void SetUp() override {
    auto c = v3fixture::SampleCorpus(15);
    m_corpus = m_server.Open(*c, "QUERY.CRP");
    ASSERT_NE(m_corpus, nullptr);
    fs::copy_file(BinDir() + "/test_server3_dictstub.so", m_server.Scratch().Path("CRPENU4s.so"));
    fs::create_directory(m_server.Scratch().Path("ENU"));
    unsetenv("ARBOR_DICTSTUB_CALLS");
    unsetenv("ARBOR_DICTSTUB_INIT");
    unsetenv("ARBOR_DICTSTUB_WORDS");
    // The sources the session opened with the English library go.
    SrvMgr_CloseDictionary(nullptr);
  }
  void TearDown() override {
    SrvMgr_CloseDictionary(&m_library);
    m_library.Destruct();
    unsetenv("ARBOR_DICTSTUB_CALLS");
    unsetenv("ARBOR_DICTSTUB_INIT");
    unsetenv("ARBOR_DICTSTUB_WORDS");
  }
  void OpenSources() {
    m_library.Construct(m_server.Scratch().Path("CRPENU4s.so").c_str(), nullptr);
    SrvMgr_OpenDictionary(m_server.Session()->Engine(), 0x409, &m_library);
  }
  std::string Translate(const std::string& text) {
    tagCRPID partition{};
    Stack stack(SrvMgr_CreateQueryStack(m_corpus, text.c_str(), &partition));
    return Render(m_corpus, stack.nodes);
  }

  v3test::QueryServer m_server;
  CCorpus* m_corpus = nullptr;
  CSharedLibrary m_library;
};

TEST_F(Expansion, TheDictionaryGivesTheWordsOfTheExpansionsKind) {
  setenv("ARBOR_DICTSTUB_WORDS",
         "cat=cats/6000,catty/9000,feline/3000,.kitty/f000,other/1234;dog=hound/3000;x%=no", 1);
  OpenSources();
  EXPECT_EQ(Calls(), "init;");
  const struct {
    const char* query;
    const char* stack;
  } cases[] = {
      {"cat%", "cats,catty,kitty"},  // stems, inflections and any kind; a leading period goes
      {"cat$", "feline,kitty"},      // synonyms and any kind
      {"dog%", "dog"},               // nothing found: the term without its mark
      {"dog$", "hound"},
      {"a cat% b", "a cats,catty,kitty & b &"},
      {"[field Year: cat$]", "feline,kitty@Year"},
      {"\"cat% x\"", "cat any:% & x & /0#5"},  // inside a phrase a mark is no word byte
      {"=cat% <>dog$", "=cat% <>dog$ &"},  // only terms are widened
      {"'cat%' 'dog$'", "cat\\% dog\\$ &"},  // a quoted mark is the byte itself
      {"cat", "cat"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(Translate(c.query), c.stack) << c.query;
  }
  EXPECT_NE(Calls().find("assoc:cat;"), std::string::npos) << Calls();
  EXPECT_EQ(Calls().find("assoc:cat%"), std::string::npos) << Calls();

  // The word list's length counts every word's zero.
  tagCRPID partition{};
  Stack stack(SrvMgr_CreateQueryStack(m_corpus, "cat%", &partition));
  ASSERT_NE(stack.nodes, nullptr);
  EXPECT_EQ(stack.nodes->op, QN_TERM);
  EXPECT_EQ(stack.nodes->textLength, 17);
  EXPECT_EQ(std::string(stack.nodes->text, 17), std::string("cats\0catty\0kitty\0", 17));
  EXPECT_EQ(stack.nodes->sourceLength, 4);  // the token stays as written

  SrvMgr_CloseDictionary(&m_library);
  EXPECT_EQ(Calls().substr(Calls().size() - 5), "term;");
}

TEST_F(Expansion, AWordListStopsWhenTheAreaIsFull) {
  std::string words = "big=";
  for (int i = 0; i < 100; ++i) words += (i ? "," : "") + std::string(19, static_cast<char>('a' + i % 26)) + "/6000";
  setenv("ARBOR_DICTSTUB_WORDS", words.c_str(), 1);
  OpenSources();
  tagCRPID partition{};
  Stack stack(SrvMgr_CreateQueryStack(m_corpus, "big%", &partition));
  ASSERT_NE(stack.nodes, nullptr);
  // 51 words of 19 bytes and their zeros fit in 1024 bytes; the 52nd does not.
  EXPECT_EQ(stack.nodes->textLength, 51 * 20);
  EXPECT_EQ(stack.nodes->text[50 * 20], static_cast<char>('a' + 50 % 26));
}

TEST_F(Expansion, WithoutAnySourceTheTermEndsTheQueryInAnError) {
  setenv("ARBOR_DICTSTUB_INIT", "1", 1);  // the dictionary is not ready
  OpenSources();
  EXPECT_EQ(Calls(), "init;");
  const std::string error = "E:" + std::string(GetCommonLanguageString(3146));
  const struct {
    const char* query;
    std::string stack;
  } cases[] = {
      {"a b%", "a " + error},
      {"a b% c [level Chapter]", "a " + error},  // everything after the term goes
      {"b$", error},
      {"a 'b%'", "a b\\% &"},
      {"=b%", "=b%"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(Translate(c.query), c.stack) << c.query;
  }
  EXPECT_EQ(Calls(), "init;") << "an unready dictionary is never asked";
  SrvMgr_CloseDictionary(&m_library);
  EXPECT_EQ(Calls(), "init;") << "nor ended";
}

TEST_F(Expansion, SourcesOpenOncePerTaskStart) {
  OpenSources();
  SrvMgr_OpenDictionary(m_server.Session()->Engine(), 0x409, &m_library);
  EXPECT_EQ(Calls(), "init;");
  SrvMgr_CloseDictionary(&m_library);
  SrvMgr_OpenDictionary(m_server.Session()->Engine(), 0x409, &m_library);
  EXPECT_EQ(Calls(), "init;term;init;");
}

}  // namespace
}  // namespace v3
