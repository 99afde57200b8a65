// Confirms damaged corpus files. A small corpus is created once, with a
// field whose format takes three stream blocks, records (one of long text)
// and an object; each input edits a copy of its bytes (a 16-bit length in
// 16-byte units to cut the file to, 0xFFFF for no cut, then 4-byte edits of a 24-bit offset and a byte to XOR there, or,
// when the offset's top bit is set, of a page and an offset in it and a
// byte, after which the page's check value is made good again, so that the
// edits reach the structure checks). The copy is opened read only and given
// a full check with the report and the compression statistics. Opening and
// confirming may fail with any error code of the engine; anything else, a
// crash, a hang or another kind of exception, is a fault.
#include <limits.h>
#include <stdlib.h>
#include <unistd.h>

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

#include "platform/task.h"
#include "server4/objects/languageinfo.h"
#include "server4/service/corpus.h"
#include "server4/service/handles.h"
#include "server4/service/record.h"
#include "server4/storage/page/pagefile.h"
#include "shared/coding.h"
#include "shared/context.h"
#include "shared/exception.h"
#include "shared/heap.h"
#include "shared/options.h"

namespace {

char g_dir[] = "/tmp/confirm_fuzz.XXXXXX";

// The English language module: beside the program, in the folder named by
// ARBOR_BIN_DIR, or in the main build's folder above the fuzzing build.
std::string LanguageModule() {
  char path[PATH_MAX];
  const ssize_t n = readlink("/proc/self/exe", path, sizeof path - 1);
  if (n <= 0) std::abort();
  path[n] = 0;
  std::string dir = path;
  dir.erase(dir.find_last_of('/'));
  const char* bin = getenv("ARBOR_BIN_DIR");
  for (const std::string& d : {dir, std::string(bin ? bin : ""), dir + "/../../bin"}) {
    const std::string candidate = d + "/CRPENU4s.so";
    if (!d.empty() && access(candidate.c_str(), R_OK) == 0) return candidate;
  }
  std::fprintf(stderr, "confirm_fuzz: no CRPENU4s.so beside %s\n", path);
  std::abort();
}

// A corpus on a heap of its own behind a live handle that is the task's
// current context, as the entry points make it.
class ScopedCorpus {
 public:
  ScopedCorpus()
      : m_corpus(new CCorpus(nullptr, HpCreate(0, 0), 0)),
        m_handle(SessionHandle(nullptr, nullptr), m_corpus) {
    CHandleTable::Register(&m_handle, HandleKind::kCorpus);
    g_hCurrentContext = &m_handle;
  }
  ~ScopedCorpus() {
    try {
      delete m_corpus;
    } catch (...) {
      std::abort();
    }
    g_hCurrentContext = nullptr;
    CHandleTable::Unregister(&m_handle);
  }
  ScopedCorpus(const ScopedCorpus&) = delete;
  ScopedCorpus& operator=(const ScopedCorpus&) = delete;
  CCorpus* operator->() const { return m_corpus; }
  CCorpus* get() const { return m_corpus; }

 private:
  CCorpus* m_corpus;
  CorpusHandle m_handle;
};

// The bytes of a new, committed corpus, made once.
const std::vector<char>& Template() {
  static const std::vector<char> bytes = [] {
    if (!mkdtemp(g_dir)) std::abort();
    std::atexit([] {
      std::error_code error;
      std::filesystem::remove_all(g_dir, error);
    });
    const std::string dir = g_dir;
    setenv("ARBOR_REGISTRY", (dir + "/registry").c_str(), 1);
    WriteOption(3, g_szLanguageModulesPath, "Default", LanguageModule().c_str());
    WriteOption(3, "Software\\Arbor\\4s\\Server", "TimeoutMilliseconds", "0");
    WriteOption(3, "Software\\Arbor\\4s\\Server", "SwapPath", (dir + "/").c_str());
    WriteOption(3, "Software\\Arbor\\4s\\Server", "Confirm Report", "Compress");
    WriteOption(3, "Software\\Arbor\\4s", "UserName", "fuzz");
    plat::EnterLibrary();
    CGlobalContext::Init();
    CTaskContext::Init();
    const std::string path = dir + "/TEMPLATE.CRP";
    try {
      ScopedCorpus corpus;
      corpus->Create(path.c_str(), nullptr, nullptr);
      std::vector<unsigned char> format(10000);
      for (size_t i = 0; i < format.size(); ++i) format[i] = static_cast<unsigned char>(i * 7);
      tagCRPID id;
      corpus->_FieldCreate("Big", CCorpus::kFieldClassField, 1, 0, 0, nullptr, &id,
                           format.data(), static_cast<uint16_t>(format.size()));
      // Records, one of text that takes several blocks, and an object.
      for (int i = 0; i < 3; ++i) {
        auto* r = new CRecord(corpus.get(), nullptr, nullptr);
        corpus->_RecordNew(r->m_Item, nullptr, nullptr);
        r->m_Created = 1;
        std::string text = "\x07Heading\x07";
        for (int w = 0; w < (i == 1 ? 1500 : 5); ++w) text += "word" + std::to_string(w) + " ";
        r->Write(text.data(), static_cast<uint32_t>(text.size()));
        SCrpID record;
        corpus->_RecordClose(r->m_Item, nullptr, &record);
        delete r;
      }
      corpus->AddResource("Picture", "Logo", 5, format.data(), 5000, nullptr, nullptr);
      corpus->Commit(nullptr, 0, kAccessReadOnly);
    } catch (const CException& e) {
      std::fprintf(stderr, "confirm_fuzz: no corpus: %s\n", e.GetMessage());
      std::abort();
    }
    std::ifstream in(path, std::ios::binary);
    return std::vector<char>(std::istreambuf_iterator<char>(in), {});
  }();
  return bytes;
}

// Makes the check value of a page good again after an edit.
void Seal(std::vector<char>& bytes, size_t page) {
  if ((page + 1) * kPfPageSize > bytes.size() || page < 2) return;
  auto* p = reinterpret_cast<unsigned char*>(bytes.data()) + page * kPfPageSize;
  const auto* family = reinterpret_cast<const unsigned char*>(bytes.data()) + 260;
  const uint16_t seed = static_cast<uint16_t>(DecodeFixed32(family) + page);
  SetCheckValue(p + kPfPageCheck, p + kPfPageBody, kPfPageSize - kPfPageBody, seed);
}

std::vector<char> Damaged(const uint8_t* data, size_t size) {
  std::vector<char> bytes = Template();
  if (size >= 2) {
    const size_t cut = (size_t{data[0]} << 8 | data[1]);
    if (cut != 0xFFFF) bytes.resize(std::min(bytes.size(), cut * 16));
  }
  const size_t pages = bytes.size() / kPfPageSize;
  for (size_t i = 2; i + 4 <= size && !bytes.empty(); i += 4) {
    if (data[i] & 0x80) {
      if (pages < 3) continue;
      const size_t page = 2 + data[i + 1] % (pages - 2);
      const size_t within = (size_t{data[i]} & 0x7F) << 8 | data[i + 2];
      const size_t at = page * kPfPageSize + kPfPageBody + within % (kPfPageSize - kPfPageBody);
      bytes[at] = static_cast<char>(bytes[at] ^ data[i + 3]);
      Seal(bytes, page);
    } else {
      const size_t at =
          (size_t{data[i]} << 16 | size_t{data[i + 1]} << 8 | data[i + 2]) % bytes.size();
      bytes[at] = static_cast<char>(bytes[at] ^ data[i + 3]);
    }
  }
  return bytes;
}

int Go(intptr_t, unsigned, const char* text) {
  if (text == nullptr) std::abort();
  return 1;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size > (1u << 16)) return 0;
  Template();
  const std::string path = std::string(g_dir) + "/FUZZ.CRP";
  const std::vector<char> bytes = Damaged(data, size);
  std::filesystem::remove(path);
  std::ofstream(path, std::ios::binary).write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
  ScopedCorpus corpus;
  tagCRPOPENOPTIONSA options{};
  options.size = sizeof options;
  try {
    corpus->Open(path.c_str(), &options, nullptr, 0);
  } catch (const CException& e) {
    if (e.GetMessage() == nullptr) std::abort();
    return 0;
  }
  try {
    corpus->Confirm(0, Go, 0);
  } catch (const CException& e) {
    if (e.GetMessage() == nullptr) std::abort();
  }
  return 0;
}
