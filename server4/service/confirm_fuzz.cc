// Confirms damaged corpus files. A small corpus is created once, with a
// field whose format takes three stream blocks, records (one of long text)
// and an object; each input edits a copy of its bytes (a 16-bit length in
// 16-byte units to cut the file to, 0xFFFF for no cut, then 4-byte edits of a 24-bit offset and a byte to XOR there, or,
// when the offset's top bit is set, of a page and an offset in it and a
// byte, after which the page's check value is made good again, so that the
// edits reach the structure checks: corpus_fuzz::Damaged). The copy is opened read only and given
// a full check with the report and the compression statistics. Opening and
// confirming may fail with any error code of the engine; anything else, a
// crash, a hang or another kind of exception, is a fault.
#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "server4/service/corpus_fuzzutil.h"
#include "server4/service/record.h"
#include "server4/storage/page/pagefile.h"
#include "shared/coding.h"
#include "shared/exception.h"

namespace {

char g_dir[] = "/tmp/confirm_fuzz.XXXXXX";

using corpus_fuzz::ScopedCorpus;

// The bytes of a new, committed corpus, made once.
const std::vector<char>& Template() {
  static const std::vector<char> bytes = [] {
    const std::string dir = corpus_fuzz::SetUp(g_dir, "confirm_fuzz");
    WriteOption(3, "Software\\Arbor\\4s\\Server", "Confirm Report", "Compress");
    const std::string path = dir + "/TEMPLATE.CRP";
    try {
      ScopedCorpus corpus;
      corpus->Create(path.c_str(), nullptr, nullptr);
      std::vector<unsigned char> format(10000);
      for (size_t i = 0; i < format.size(); ++i) format[i] = static_cast<unsigned char>(i * 7);
      tagCRPID id;
      corpus->Fields()._FieldCreate("Big", CCorpus::kFieldClassField, 1, 0, 0, nullptr, &id,
                                    format.data(), static_cast<uint16_t>(format.size()));
      // Records, one of text that takes several blocks, and an object.
      for (int i = 0; i < 3; ++i) {
        auto* r = new CRecord(corpus.get(), nullptr, nullptr);
        corpus->Records()._RecordNew(r->m_Item, nullptr, nullptr);
        r->m_Created = 1;
        std::string text = "\x07Heading\x07";
        for (int w = 0; w < (i == 1 ? 1500 : 5); ++w) text += "word" + std::to_string(w) + " ";
        r->Write(text.data(), static_cast<uint32_t>(text.size()));
        SCrpID record;
        corpus->Records()._RecordClose(r->m_Item, nullptr, &record);
        delete r;
      }
      corpus->Resources().AddResource("Picture", "Logo", 5, format.data(), 5000, nullptr, nullptr);
      corpus->Commit(nullptr, 0, kAccessReadOnly);
    } catch (const CException& e) {
      std::fprintf(stderr, "confirm_fuzz: no corpus: %s\n", e.GetMessage());
      std::abort();
    }
    return corpus_fuzz::ReadBytes(path);
  }();
  return bytes;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size > (1u << 16)) return 0;
  const std::string path = std::string(g_dir) + "/FUZZ.CRP";
  corpus_fuzz::WriteBytes(path, corpus_fuzz::Damaged(Template(), data, size));
  ScopedCorpus corpus;
  if (!corpus_fuzz::Open(corpus, path)) return 0;
  try {
    corpus->Confirmation().Confirm(0, corpus_fuzz::Progress, 0);
  } catch (const CException& e) {
    corpus_fuzz::ExpectText(e);
  }
  return 0;
}
