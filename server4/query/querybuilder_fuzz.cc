// Builds query trees from arbitrary text over a corpus that has fields of
// every type, group items and levels with a record. Each input gives a
// tree, a tree carrying an error (with a text), or a CException; a crash,
// another kind of exception or a tree without a text for its error is a
// fault.
#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "server4/objects/languageinfo.h"
#include "server4/query/corpusqueries.h"
#include "server4/query/querytree.h"
#include "server4/service/corpus_fuzzutil.h"
#include "server4/service/formats.h"
#include "server4/service/record.h"
#include "shared/exception.h"
#include "shared/message.h"
#include "shared/sharedlib.h"

namespace {

// LLVMFuzzerTestOneInput turns each input into a C string, has CCorpusQueries build a tree from it
// and aborts when the outcome breaks the rules for trees and exceptions. The corpus is built once
// per process, on the first call of Get(), and later inputs share it, so a query has to leave it
// unchanged for a finding to repeat. Fixture loads the message texts before it creates the corpus,
// and a failure in either step prints its reason to stderr and aborts.
char g_dir[] = "/tmp/querybuilder_fuzz.XXXXXX";

struct Fixture {
  CCorpus* corpus = nullptr;
  // The English message texts: errors of queries are formatted from them.
  CSharedLibrary library;
  tagRESOURCEFILE* texts = nullptr;

  Fixture() {
    const std::string dir = corpus_fuzz::SetUp(g_dir, "querybuilder_fuzz");
    try {
      library.Construct(corpus_fuzz::LanguageModule("querybuilder_fuzz").c_str(), nullptr);
      OpenLanguageResourceFile("CRPENU4s.so", &texts, &library);
      SetLanguageResourceFile(texts);
    } catch (const CException& e) {
      std::fprintf(stderr, "querybuilder_fuzz: no texts: %s\n", e.GetMessage());
      std::abort();
    }
    corpus = new CCorpus(nullptr, HpCreate(0, 0), 0);
    // Nothing here deletes the corpus or its handle: they serve the inputs until the process ends.
    auto* handle = new CorpusHandle(SessionHandle(nullptr, nullptr), corpus);
    CHandleTable::Register(handle, HandleKind::kCorpus);
    g_hCurrentContext = handle;
    try {
      corpus->Create((dir + "/QUERIES.CRP").c_str(), nullptr, nullptr);
      struct {
        const char* name;
        // In the flags, 0x10 and 0x02 are the bits that querybuilder_test.cc names kWordPositions
        // and kOneTerm, so Title and Code behave here as they do in the tests.
        uint16_t fieldClass, type, flags;
      } const fields[] = {
          {"Title", 2, kFieldText, 5 | 0x10}, {"Summary", 2, kFieldText, 5},
          {"Code", 2, kFieldText, 5 | 0x02},  {"Count", 2, kFieldLong, 0},
          {"Price", 2, kFieldDouble, 0},      {"Born", 2, kFieldDate, 0},
          {"At", 2, kFieldTime, 0},           {"Kind", 2, kFieldFirstUser, 0},
          {"Bold", 3, kFieldText, 0},         {"Team", 6, kFieldText, 0},
          {"Dest", 4, kFieldText, 0},         {"Mark", 5, kFieldText, 0},
      };
      for (const auto& f : fields) {
        tagCRPID id{};
        corpus->Fields()._FieldCreate(f.name, f.fieldClass, f.type, f.flags, 0, nullptr, &id,
                                      nullptr, 0);
      }
      tagCRPSTYLE style;
      tagCRPPARA para;
      tagCRPCHARA chara;
      RootLevelFormats(style, para, chara);
      tagCRPID part{};
      for (const char* name : {"Part", "Chapter"}) {
        tagCRPID id{};
        uint16_t depth = 0;
        uint32_t revision = 0;
        corpus->Levels().AddLevel(name, GetCommonLanguageString(8195), &style, &para, &chara, &id,
                                  &depth, &revision);
        // Only this level's id is kept, because the record below is closed into it.
        if (!std::strcmp(name, "Part")) part = id;
      }
      auto* record = new CRecord(corpus, handle, nullptr);
      corpus->Records()._RecordNew(record->m_Item, nullptr, nullptr);
      const char body[] = "Intro to the scope";
      record->Write(body, sizeof body - 1);
      tagCRPID out{};
      corpus->Records()._RecordClose(record->m_Item, &part, &out);
      delete record;
    } catch (const CException& e) {
      std::fprintf(stderr, "querybuilder_fuzz: no corpus: %s\n", e.GetMessage());
      std::abort();
    }
  }
};

Fixture& Get() {
  static Fixture fixture;
  return fixture;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size > 4096) return 0;
  CCorpus* corpus = Get().corpus;
  std::string text(reinterpret_cast<const char*>(data), size);
  // The query is passed as a C string, so the text ends at its first zero byte: the five bytes
  // "ab\0cd" run as "ab".
  text.erase(std::find(text.begin(), text.end(), '\0'), text.end());
  try {
    CQueryTree* tree = CCorpusQueries(*corpus).CreateQueryTree(text.c_str());
    if (!tree) std::abort();
    // This check comes before the delete because GetError() is read through the tree.
    if (tree->IsError() && (!tree->GetError() || !*tree->GetError())) std::abort();
    delete tree;
  } catch (const CException& e) {
    // A refusal needs a type other than 0 and a message. Other kinds of exception are not caught,
    // so they end the run as a fault.
    if (e.GetType() == 0 || !*e.GetMessage()) std::abort();
  }
  return 0;
}
