// What the corpus fuzz targets share: a private folder with a registry that
// names the English language module, the library and task blocks set up,
// and a corpus on a heap of its own behind a live handle that is the task's
// current context, as the entry points make it.
#pragma once

#include <limits.h>
#include <stdlib.h>
#include <unistd.h>

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "platform/task.h"
#include "server4/objects/languageinfo.h"
#include "server4/service/corpus.h"
#include "server4/service/handles.h"
#include "server4/storage/page/pagefile.h"
#include "shared/coding.h"
#include "shared/context.h"
#include "shared/exception.h"
#include "shared/heap.h"
#include "shared/options.h"

namespace corpus_fuzz {

// The English language module: beside the program, in the folder named by
// ARBOR_BIN_DIR, or in the main build's folder above the fuzzing build.
inline std::string LanguageModule(const char* fuzzer) {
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
  std::fprintf(stderr, "%s: no CRPENU4s.so beside %s\n", fuzzer, path);
  std::abort();
}

// Makes the folder from `dirTemplate` (a mkdtemp pattern, changed in place;
// removed at exit), points the registry into it with the language module,
// no lock timeout, the swap file there and the user "fuzz", and sets up the
// library and the task. Returns the folder.
inline std::string SetUp(char* dirTemplate, const char* fuzzer) {
  static char* s_dir = nullptr;
  if (!mkdtemp(dirTemplate)) std::abort();
  s_dir = dirTemplate;
  std::atexit([] {
    std::error_code error;
    std::filesystem::remove_all(s_dir, error);
  });
  const std::string dir = dirTemplate;
  setenv("ARBOR_REGISTRY", (dir + "/registry").c_str(), 1);
  WriteOption(3, g_szLanguageModulesPath, "Default", LanguageModule(fuzzer).c_str());
  WriteOption(3, "Software\\Arbor\\4s\\Server", "TimeoutMilliseconds", "0");
  WriteOption(3, "Software\\Arbor\\4s\\Server", "SwapPath", (dir + "/").c_str());
  WriteOption(3, "Software\\Arbor\\4s", "UserName", "fuzz");
  plat::EnterLibrary();
  CGlobalContext::Init();
  CTaskContext::Init();
  return dir;
}

// A corpus on a heap of its own behind a live handle that is the task's
// current context while it lives.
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
  CorpusHandle* handle() { return &m_handle; }
  void MakeCurrent() { g_hCurrentContext = &m_handle; }

 private:
  CCorpus* m_corpus;
  CorpusHandle m_handle;
};

// Makes the check value of a page good again after an edit.
inline void Seal(std::vector<char>& bytes, size_t page) {
  if ((page + 1) * kPfPageSize > bytes.size() || page < 2) return;
  auto* p = reinterpret_cast<unsigned char*>(bytes.data()) + page * kPfPageSize;
  const auto* family = reinterpret_cast<const unsigned char*>(bytes.data()) + 260;
  const uint16_t seed = static_cast<uint16_t>(DecodeFixed32(family) + page);
  SetCheckValue(p + kPfPageCheck, p + kPfPageBody, kPfPageSize - kPfPageBody, seed);
}

// A copy of a corpus file's bytes damaged as the input says: a 16-bit length
// in 16-byte units to cut the copy to (0xFFFF: no cut), then 4-byte edits:
// a 24-bit offset and a byte to XOR there, or, when the offset's top bit is
// set, a page, an offset in it and a byte, after which the page's check
// value is made good again, so that the edits reach the structures.
inline std::vector<char> Damaged(const std::vector<char>& original, const uint8_t* data,
                                 size_t size) {
  std::vector<char> bytes = original;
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

// The bytes of the file at `path`.
inline std::vector<char> ReadBytes(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return std::vector<char>(std::istreambuf_iterator<char>(in), {});
}

// Writes `bytes` as the whole file at `path`.
inline void WriteBytes(const std::string& path, const std::vector<char>& bytes) {
  std::filesystem::remove(path);
  std::ofstream(path, std::ios::binary)
      .write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
}

// An engine error must carry its text: one without is a fault.
inline void ExpectText(const CException& e) {
  if (e.GetMessage() == nullptr) std::abort();
}

// A progress procedure that goes on, given a text with every report.
inline int Progress(intptr_t, unsigned, const char* text) {
  if (text == nullptr) std::abort();
  return 1;
}

// Opens the corpus at `path` with default options; false (the error's text
// checked) when it cannot be opened.
inline bool Open(ScopedCorpus& corpus, const std::string& path) {
  tagCRPOPENOPTIONSA options{};
  options.size = sizeof options;
  try {
    corpus->Open(path.c_str(), &options, nullptr, 0);
    return true;
  } catch (const CException& e) {
    ExpectText(e);
    return false;
  }
}

}  // namespace corpus_fuzz
