// Term expansion over a fixture corpus: terms marked `%` or `$` widened by
// the dictionary stand-in (its words scripted per test), by stem and
// thesaurus corpora in the locale's folder beside it, or, with neither,
// ended in an error node.
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <functional>
#include <string>
#include <vector>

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
         "cat=cats/6000,catty/9000,feline/3000,.kitty/f000,other/1234;dog=hound/3000;x%=no;"
         "pet=./6000,pets/6000,/3000,puss/3000",
         1);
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
      {"=cat% <>dog$", "=cat% <>dog$ &"},      // only terms are widened
      {"'cat%' 'dog$'", "cat\\% dog\\$ &"},    // a quoted mark is the byte itself
      {"cat", "cat"},
      {"pet%", "pets"},  // an empty word would end the list
      {"pet$", "puss"},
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
  for (int i = 0; i < 100; ++i)
    words += (i ? "," : "") + std::string(19, static_cast<char>('a' + i % 26)) + "/6000";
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

// A dictionary corpus: a minimal corpus whose records are given by their
// content and indexed under the given field by their words.
struct DictionaryRecord {
  v3fixture::Content content;
  uint32_t field;  // the field its index words are filed under
  std::vector<std::string> index;
};
void WriteDictionary(
    const std::string& path, const std::vector<std::pair<std::string, uint16_t>>& fields,
    const std::function<std::vector<DictionaryRecord>(const std::vector<uint32_t>&)>& records) {
  auto c = v3fixture::MinimalCorpus(15);
  std::vector<uint32_t> ids;
  for (const auto& [name, kind] : fields) ids.push_back(c->AddField(name, 1, kind));
  uint32_t n = 0;
  for (const DictionaryRecord& r : records(ids)) {
    v3fixture::RecordOptions o;
    o.level = v3fixture::kFirstLevelId;
    c->AddRecordContent({++n}, r.content, o);
    for (const std::string& word : r.index) c->AddTextTerm(r.field, word, {{n}});
  }
  c->Write(path);
}

using v3fixture::Content;
constexpr uint32_t kText = v3fixture::kTextFieldId;

TEST_F(Expansion, StemAndThesaurusCorporaGiveTheWordsOfTheirFields) {
  // Stems: the "Word" field of the first record found holds the family.
  WriteDictionary(
      m_server.Scratch().Path("ENU/ABSTEM.CRP"), {{"Word", 4}}, [](const std::vector<uint32_t>& f) {
        const uint32_t word = f[0];
        return std::vector<DictionaryRecord>{
            {Content()
                 .Text("Stems of cat: ")
                 .FieldStart(word)
                 .Text("cat cats catty")
                 .FieldEnd(word)
                 .Text(" more")
                 .End(),
             word,
             {"cat", "cats", "catty"}},
            {Content().FieldStart(word).Text("dog, dogs.doggy-ish").FieldEnd(word).End(),
             word,
             {"dog"}},
            // A field id of six bytes is read by its low four.
            {Content().FieldStart(word, 6).Text("owl owls").FieldEnd(word, 6).End(), word, {"owl"}},
        };
      });
  // Synonyms: "Word" and "Synonyms" are read, the rest of the record not.
  WriteDictionary(m_server.Scratch().Path("ENU/ABTHES.CRP"), {{"Word", 4}, {"Synonyms", 4}},
                  [](const std::vector<uint32_t>& f) {
                    const uint32_t word = f[0], synonyms = f[1];
                    return std::vector<DictionaryRecord>{
                        {Content()
                             .FieldStart(word)
                             .Text("happy")
                             .FieldEnd(word)
                             .Text(" not this ")
                             .FieldStart(synonyms)
                             .Text("glad, joyful")
                             .FieldEnd(synonyms)
                             .End(),
                         word,
                         {"happy"}},
                    };
                  });
  setenv("ARBOR_DICTSTUB_WORDS", "cat=never/6000;happy=never/3000", 1);
  OpenSources();
  const struct {
    const char* query;
    const char* stack;
  } cases[] = {
      {"cat%", "cat,cats,catty"},
      {"dog%", "dog,dogs,doggy-ish"},  // only blanks, commas and periods part words
      {"owl%", "owl,owls"},
      {"bird%", "bird"},  // no record: the term without its mark
      {"happy$", "happy,glad,joyful"},
      {"sad$", "sad"},
      {"cat% happy$", "cat,cats,catty happy,glad,joyful &"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(Translate(c.query), c.stack) << c.query;
  }
  EXPECT_EQ(Calls().find("assoc"), std::string::npos) << "the corpora come before the dictionary";
  tagCRPID partition{};
  Stack stack(SrvMgr_CreateQueryStack(m_corpus, "cat%", &partition));
  EXPECT_EQ(stack.nodes->textLength, 15);
  EXPECT_EQ(std::string(stack.nodes->text, 15), std::string("cat\0cats\0catty\0", 15));
}

TEST_F(Expansion, CorporaWithoutTheirWordFieldsAreReadWhole) {
  // A stem corpus without "Word" is searched in its record text; a
  // thesaurus without "Synonyms" gives its records' whole text.
  WriteDictionary(m_server.Scratch().Path("ENU/ABSTEM.CRP"), {}, [](const std::vector<uint32_t>&) {
    return std::vector<DictionaryRecord>{
        {Content().Text("Mouse mice").End(), kText, {"mouse", "mice"}}};
  });
  WriteDictionary(
      m_server.Scratch().Path("ENU/ABTHES.CRP"), {{"Word", 4}}, [](const std::vector<uint32_t>& f) {
        const uint32_t word = f[0];
        return std::vector<DictionaryRecord>{
            {Content().FieldStart(word).Text("big").FieldEnd(word).Text(" large huge").End(),
             word,
             {"big"}}};
      });
  OpenSources();
  EXPECT_EQ(Translate("mice%"), "Mouse,mice");
  EXPECT_EQ(Translate("big$"), "big,large,huge");
}

TEST_F(Expansion, AThesaurusWithoutItsWordFieldIsNoSource) {
  WriteDictionary(m_server.Scratch().Path("ENU/ABTHES.CRP"), {{"Synonyms", 4}},
                  [](const std::vector<uint32_t>& f) {
                    return std::vector<DictionaryRecord>{{Content().Text("x").End(), f[0], {"x"}}};
                  });
  WriteDictionary(
      m_server.Scratch().Path("ENU/ABSTEM.CRP"), {{"Word", 4}}, [](const std::vector<uint32_t>& f) {
        return std::vector<DictionaryRecord>{
            {Content().FieldStart(f[0]).Text("x xs").FieldEnd(f[0]).End(), f[0], {"x"}}};
      });
  setenv("ARBOR_DICTSTUB_INIT", "1", 1);
  OpenSources();
  EXPECT_EQ(Translate("x% x$ y"), "x,xs E:" + std::string(GetCommonLanguageString(3146)));
}

TEST_F(Expansion, DamagedDictionaryRecordsAreReadWithinTheirBytes) {
  // Elements that claim more bytes than the record holds end the walk
  // with the words read before them.
  WriteDictionary(
      m_server.Scratch().Path("ENU/ABSTEM.CRP"), {{"Word", 4}}, [](const std::vector<uint32_t>& f) {
        const uint32_t word = f[0];
        auto field = [&](const char* text) { return Content().FieldStart(word).Text(text); };
        return std::vector<DictionaryRecord>{
            {field("aa ab").Raw({16, 1, 200}), word, {"aa"}},  // a field id past the end
            {field("ba bb").Raw({20, 3, 0x81, 0xFF, 'x'}),
             word,
             {"ba"}},                                  // an element body past the end
            {field("ca cb").Raw({16}), word, {"ca"}},  // a mark cut after its code
            {field("da").Raw({21, 0}), word, {"da"}},  // an element cut after its sub-code
            {field(std::string(3000, 'e').c_str()), word, {"ea"}},  // a word longer than the list
        };
      });
  OpenSources();
  EXPECT_EQ(Translate("aa%"), "aa,ab");
  EXPECT_EQ(Translate("ba%"), "ba,bb");
  EXPECT_EQ(Translate("ca%"), "ca,cb");
  EXPECT_EQ(Translate("da%"), "da");
  tagCRPID partition{};
  Stack stack(SrvMgr_CreateQueryStack(m_corpus, "ea%", &partition));
  ASSERT_NE(stack.nodes, nullptr);
  EXPECT_EQ(stack.nodes->textLength, kExpansionWordsSize);  // 1023 bytes of the word and its zero
}

}  // namespace
}  // namespace v3
