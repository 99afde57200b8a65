// Opens damaged corpus files. A corpus is created once; each input either
// edits a copy of its bytes (byte 0 even: a 16-bit length in 16-byte units
// to cut the file to, 0xFFFF for no cut, then 4-byte edits of a 24-bit
// offset and a byte to XOR there) or is the whole file itself (byte 0 odd:
// the rest, so that files that are no corpus at all come too). Opening may
// fail with any error code of the engine; anything else, a crash or another
// kind of exception, is a fault.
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
#include "shared/exception.h"

namespace {

char g_dir[] = "/tmp/corpusopen_fuzz.XXXXXX";

using corpus_fuzz::ScopedCorpus;

// The bytes of a new, committed corpus, made once.
const std::vector<char>& Template() {
  static const std::vector<char> bytes = [] {
    const std::string dir = corpus_fuzz::SetUp(g_dir, "corpusopen_fuzz");
    const std::string path = dir + "/TEMPLATE.CRP";
    try {
      ScopedCorpus corpus;
      corpus->Create(path.c_str(), nullptr, nullptr);
      corpus->Commit(nullptr, 0, kAccessReadOnly);
    } catch (const CException& e) {
      std::fprintf(stderr, "corpusopen_fuzz: no corpus: %s\n", e.GetMessage());
      std::abort();
    }
    std::ifstream in(path, std::ios::binary);
    return std::vector<char>(std::istreambuf_iterator<char>(in), {});
  }();
  return bytes;
}

std::vector<char> Damaged(const uint8_t* data, size_t size) {
  if (size > 0 && (data[0] & 1)) return std::vector<char>(data + 1, data + size);
  std::vector<char> bytes = Template();
  if (size >= 3) {
    const size_t cut = (size_t{data[1]} << 8 | data[2]);
    if (cut != 0xFFFF) bytes.resize(std::min(bytes.size(), cut * 16));
  }
  for (size_t i = 3; i + 4 <= size && !bytes.empty(); i += 4) {
    const size_t at = (size_t{data[i]} << 16 | size_t{data[i + 1]} << 8 | data[i + 2]) % bytes.size();
    bytes[at] = static_cast<char>(bytes[at] ^ data[i + 3]);
  }
  return bytes;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size > (1u << 20)) return 0;
  Template();
  const std::string path = std::string(g_dir) + "/FUZZ.CRP";
  const std::vector<char> bytes = Damaged(data, size);
  std::filesystem::remove(path);
  std::ofstream(path, std::ios::binary).write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
  for (uint16_t access : {0, 2}) {
    ScopedCorpus corpus;
    tagCRPOPENOPTIONSA options{};
    options.size = sizeof options;
    options.access = access;
    try {
      corpus->Open(path.c_str(), &options, nullptr, 0);
    } catch (const CException& e) {
      if (e.GetMessage() == nullptr) std::abort();
    }
  }
  return 0;
}
