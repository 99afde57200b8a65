// Optimizes damaged corpus files. A small corpus with headings on two
// levels, a record of long text, a field and an object is made once; each
// input damages a copy of its bytes as the confirm target does (see
// corpus_fuzz::Damaged). The copy is opened read only and optimized, with
// renumbering when the input's first byte is odd. Opening and optimizing
// may fail with any error code of the engine, and then no file may stand
// under the target's name; a run that succeeds on a source that confirms
// must give a copy that confirms. Anything else, a crash, a hang or
// another kind of exception, is a fault.
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "server4/service/corpus_fuzzutil.h"
#include "server4/service/formats.h"
#include "server4/service/record.h"
#include "shared/exception.h"
#include "shared/message.h"
#include "shared/sharedlib.h"

namespace {

char g_dir[] = "/tmp/optimize_fuzz.XXXXXX";

using corpus_fuzz::ScopedCorpus;

void AddRecord(CCorpus* corpus, const std::string& text, const tagCRPID* level) {
  auto* r = new CRecord(corpus, nullptr, nullptr);
  corpus->Records()._RecordNew(r->m_Item, nullptr, nullptr);
  r->m_Created = 1;
  r->Write(text.data(), static_cast<uint32_t>(text.size()));
  tagCRPID levelId = level ? *level : tagCRPID{};
  SCrpID record;
  corpus->Records()._RecordClose(r->m_Item, level ? &levelId : nullptr, &record);
  delete r;
}

// The bytes of a new, committed corpus, made once.
const std::vector<char>& Template() {
  static const std::vector<char> bytes = [] {
    const std::string dir = corpus_fuzz::SetUp(g_dir, "optimize_fuzz");
    const std::string path = dir + "/TEMPLATE.CRP";
    try {
      // The English texts: the root level is found by its name.
      static CSharedLibrary texts;
      tagRESOURCEFILE* resources = nullptr;
      texts.Construct(corpus_fuzz::LanguageModule("optimize_fuzz").c_str(), nullptr);
      OpenLanguageResourceFile("CRPENU4s.so", &resources, &texts);
      SetLanguageResourceFile(resources);
      ScopedCorpus corpus;
      corpus->Create(path.c_str(), nullptr, nullptr);
      tagCRPSTYLE style;
      tagCRPPARA para;
      tagCRPCHARA chara;
      RootLevelFormats(style, para, chara);
      tagCRPID chapter, section, field;
      corpus->Levels().AddLevel("Chapter", "Root", &style, &para, &chara, &chapter, nullptr,
                                nullptr);
      corpus->Levels().AddLevel("Section", "Root", &style, &para, &chara, &section, nullptr,
                                nullptr);
      corpus->Fields()._FieldCreate("Author", CCorpus::kFieldClassField, 1, 1, 0, nullptr, &field,
                                    nullptr, 0);
      for (int i = 0; i < 8; ++i) {
        std::string text = "\x07Heading " + std::to_string(i) + "\x07\x04";
        for (int w = 0; w < (i == 3 ? 1500 : 5); ++w) text += "word" + std::to_string(w) + " ";
        AddRecord(corpus.get(), text, i % 3 == 0 ? &chapter : i % 3 == 1 ? &section : nullptr);
      }
      std::vector<char> picture(5000);
      for (size_t i = 0; i < picture.size(); ++i) picture[i] = static_cast<char>(i * 7);
      corpus->Resources().AddResource("Picture", "Logo", 5, picture.data(),
                                      static_cast<uint32_t>(picture.size()), nullptr, nullptr);
      corpus->IndexUpdate().UpdateIndex(nullptr, 0);
      corpus->Commit(nullptr, 0, kAccessReadOnly);
    } catch (const CException& e) {
      std::fprintf(stderr, "optimize_fuzz: no corpus: %s\n", e.GetMessage());
      std::abort();
    }
    return corpus_fuzz::ReadBytes(path);
  }();
  return bytes;
}

// A full check of the corpus at `path`: true when it opens and passes.
bool Confirms(const std::string& path) {
  ScopedCorpus corpus;
  if (!corpus_fuzz::Open(corpus, path)) return false;
  try {
    corpus->Confirmation().Confirm(0, nullptr, 0);
    return true;
  } catch (const CException& e) {
    corpus_fuzz::ExpectText(e);
    return false;
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size > (1u << 16)) return 0;
  const std::vector<char>& original = Template();
  const std::string path = std::string(g_dir) + "/FUZZ.CRP";
  const std::string target = std::string(g_dir) + "/COPY.CRP";
  corpus_fuzz::WriteBytes(path, corpus_fuzz::Damaged(original, data, size));
  std::filesystem::remove(target);
  const bool sound = Confirms(path);
  bool copied = false;
  {
    ScopedCorpus corpus;
    if (!corpus_fuzz::Open(corpus, path)) return 0;
    tagCRPOPTIMIZEOPTIONSA options{};
    options.size = sizeof options;
    options.flags = size && (data[0] & 1) ? SRV_OPTIMIZE_RENUMBER : 0;
    try {
      corpus->Optimizer().Optimize(target.c_str(), &options, corpus_fuzz::Progress, 0);
      copied = true;
    } catch (const CException& e) {
      corpus_fuzz::ExpectText(e);
    }
  }
  if (!copied && std::filesystem::exists(target)) {
    std::fprintf(stderr, "optimize_fuzz: a failed run left %s\n", target.c_str());
    std::abort();
  }
  if (copied && sound && !Confirms(target)) {
    std::fprintf(stderr, "optimize_fuzz: the copy of a sound corpus does not confirm\n");
    std::abort();
  }
  return 0;
}
