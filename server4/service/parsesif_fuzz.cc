// Arbitrary record text through the record parser, in random pieces, into a
// sink that checks what it is told. A small corpus with fields of every
// kind is made once. Byte 0 of an input seeds the piece sizes; the rest is
// the text, parsed once whole and once in pieces: both must report the
// same, or both must refuse it as damaged (code 1). Anything else, a crash,
// another kind of exception, a key that is not terminated or longer than
// 255 bytes, positions that go back, is a fault.
#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "server4/objects/languageinfo.h"
#include "server4/service/corpus_fuzzutil.h"
#include "server4/service/parsesif.h"
#include "shared/exception.h"

namespace {

char g_dir[] = "/tmp/parsesif_fuzz.XXXXXX";

// Checks each report and keeps a digest of them.
class Checker : public ParseInfo {
 public:
  using ParseInfo::Term;

  void Reset(void*, const SCrpID*) override { Add(1, 0, 0); }
  void Break(uint32_t word, uint32_t character) override {
    Forward(word, character);
    Add(2, word, character);
  }
  void Field(const SCrpID* field) override { Add(3, field->part[0], field->part[1]); }
  void Term(const uint8_t* key, unsigned length, uint32_t word, uint32_t count, uint32_t character,
            uint32_t characterLength, uint16_t flags, const SCrpID* field) override {
    if (length > 255 || key[length] != 0 || count == 0) std::abort();
    if (flags & ~3u) std::abort();
    Add(4, word, count);
    Add(5, character, characterLength);
    Add(6, field ? field->part[0] : 0xFFFFFFFFu, flags);
    for (unsigned i = 0; i < length; ++i) m_digest.push_back(key[i]);
  }
  void Long(int32_t value, uint32_t word, uint32_t span, uint32_t character,
            uint32_t characterLength, uint16_t, const SCrpID*) override {
    if (span == 0 || characterLength == 0) std::abort();
    Add(7, static_cast<uint32_t>(value), word);
    Add(8, character, span);
  }
  void Double(double value, uint32_t word, uint32_t span, uint32_t character,
              uint32_t characterLength, uint16_t, const SCrpID*) override {
    if (span == 0 || characterLength == 0) std::abort();
    if (!std::isnan(value) && std::signbit(value) != (value < 0)) std::abort();
    Add(9, word, character);
  }

  void Clear() {
    m_digest.clear();
    m_word = 0;
    m_char = 0;
  }
  std::vector<uint32_t> m_digest;

 private:
  void Add(uint32_t a, uint32_t b, uint32_t c) {
    m_digest.push_back(a);
    m_digest.push_back(b);
    m_digest.push_back(c);
  }
  // Breaks come in the order of the text.
  void Forward(uint32_t word, uint32_t character) {
    if (word < m_word || character < m_char) std::abort();
    m_word = word;
    m_char = character;
  }
  uint32_t m_word = 0;
  uint32_t m_char = 0;
};

struct Fixture {
  corpus_fuzz::ScopedCorpus* corpus = nullptr;

  Fixture() {
    const std::string dir = corpus_fuzz::SetUp(g_dir, "parsesif_fuzz");
    corpus = new corpus_fuzz::ScopedCorpus;
    try {
      tagCRPCREATEOPTIONSA options{};
      options.size = sizeof options;
      options.flags = SRV_CREATE_HEADINGS;
      (*corpus)->Create((dir + "/PARSE.CRP").c_str(), nullptr, &options);
      // Field ids are small numbers the inputs can name: fields of every
      // type and option, a highlighter and a group.
      const uint16_t options_[] = {0x01, 0x05, 0x06, 0x17, 0x27, 0x45, 0x86, 0x02};
      const uint16_t types[] = {1, 1, 1, 1, 1, 2, 3, 4, 5, 6};
      int n = 0;
      for (uint16_t type : types) {
        for (uint16_t o : options_) {
          tagCRPID id;
          const std::string name = "F" + std::to_string(n++);
          (*corpus)->Fields()._FieldCreate(name.c_str(), CCorpus::kFieldClassField, type, o, 0,
                                           nullptr, &id, nullptr, 0);
        }
      }
      tagCRPID id;
      (*corpus)->Fields()._FieldCreate("G", CCorpus::kFieldClassGroup, 1, 0, 0, nullptr, &id,
                                       nullptr, 0);
      (*corpus)->Fields()._FieldCreate("H", CCorpus::kFieldClassHighlighter, 1, 5, 0, nullptr, &id,
                                       nullptr, 0);
    } catch (const CException& e) {
      std::fprintf(stderr, "parsesif_fuzz: no corpus: %s\n", e.GetMessage());
      std::abort();
    }
  }
};

Fixture& Get() {
  static Fixture fixture;
  return fixture;
}

// The digest of one parse, or empty when the text was refused as damaged.
bool Run(CCorpus* corpus, Checker& checker, const uint8_t* text, size_t length, unsigned seed) {
  checker.Clear();
  const tagCRPID level{{3, 0, 0, 0}};
  ParseSif parser;
  parser.Construct(&checker, corpus, nullptr);
  try {
    parser.newRecord(&level);
    size_t at = 0;
    while (at < length) {
      size_t n = length - at;
      if (seed) {
        seed = seed * 1103515245u + 12345u;
        n = std::min<size_t>(n, 1 + (seed >> 16) % 40);
      }
      parser.writeRecord(text + at, static_cast<unsigned>(n));
      at += n;
    }
    uint32_t characters = 0;
    const uint32_t words = parser.closeRecord(&characters);
    if (words == 0) std::abort();
    checker.m_digest.push_back(words);
    checker.m_digest.push_back(characters);
    return true;
  } catch (const CException& e) {
    if (e.GetType() != 1) std::abort();
    return false;
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size > (1u << 15)) return 0;
  Fixture& f = Get();
  CCorpus* corpus = f.corpus->get();
  const unsigned seed = size ? data[0] + 1u : 1u;
  const uint8_t* text = size ? data + 1 : data;
  const size_t length = size ? size - 1 : 0;
  Checker checker;
  const bool whole = Run(corpus, checker, text, length, 0);
  const std::vector<uint32_t> digest = checker.m_digest;
  const bool pieces = Run(corpus, checker, text, length, seed);
  if (whole != pieces) std::abort();
  // A refused text may have reported different amounts before the damage.
  if (whole && digest != checker.m_digest) std::abort();
  return 0;
}
