// Writes arbitrary bytes as the text of a record and reads them back. A
// corpus is created once; each input is cut into writes (byte 0 gives the
// piece size), the record is closed, and then either the close refused the
// text (code 1, the record stream is damaged) and nothing was stored, or
// the stored text reads back byte for byte and its heading can be taken.
// The record is destroyed again, so the corpus stays small. Anything else,
// a crash or another kind of exception, is a fault.
#include <limits.h>
#include <stdlib.h>
#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

#include "platform/task.h"
#include "server4/objects/itemkinds.h"
#include "server4/objects/languageinfo.h"
#include "server4/service/corpus.h"
#include "server4/service/handles.h"
#include "server4/service/record.h"
#include "server4/service/recordtext.h"
#include "shared/context.h"
#include "shared/exception.h"
#include "shared/heap.h"
#include "shared/options.h"

namespace {

char g_dir[] = "/tmp/recordtext_fuzz.XXXXXX";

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
  std::fprintf(stderr, "recordtext_fuzz: no CRPENU4s.so beside %s\n", path);
  std::abort();
}

// One corpus for the whole run, behind a live handle that is the task's
// current context, as the entry points make it.
struct Fixture {
  CCorpus* corpus = nullptr;
  CorpusHandle* handle = nullptr;

  Fixture() {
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
    WriteOption(3, "Software\\Arbor\\4s", "UserName", "fuzz");
    plat::EnterLibrary();
    CGlobalContext::Init();
    CTaskContext::Init();
    corpus = new CCorpus(nullptr, HpCreate(0, 0), 0);
    handle = new CorpusHandle(SessionHandle(nullptr, nullptr), corpus);
    CHandleTable::Register(handle, HandleKind::kCorpus);
    g_hCurrentContext = handle;
    try {
      corpus->Create((dir + "/RECORDS.CRP").c_str(), nullptr, nullptr);
    } catch (const CException& e) {
      std::fprintf(stderr, "recordtext_fuzz: no corpus: %s\n", e.GetMessage());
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
  if (size > (1u << 16)) return 0;
  Fixture& f = Get();
  CCorpus* corpus = f.corpus;
  const unsigned piece = size ? (data[0] % 64) + 1 : 1;
  const uint8_t* text = size ? data + 1 : data;
  const size_t length = size ? size - 1 : 0;

  auto* record = new CRecord(corpus, f.handle, nullptr);
  SCrpID id;
  bool stored = false;
  try {
    corpus->_RecordNew(record->m_Item, nullptr, nullptr);
    corpus->AddRecord(record);
    for (size_t at = 0; at < length; at += piece) {
      const size_t n = length - at < piece ? length - at : piece;
      record->Write(text + at, static_cast<uint32_t>(n));
    }
    corpus->RemoveRecord(record);
    corpus->_RecordClose(record->m_Item, nullptr, &id);
    stored = true;
  } catch (const CException& e) {
    if (e.GetType() != 1) std::abort();
    record->m_Item.DropWriter();
    corpus->RemoveRecord(record);
  }
  delete record;
  if (!stored) return 0;

  // What was stored is what was written, and its heading can be taken.
  {
    CACurrentCorpusItems current(corpus->GetItems());
    CBRecord item(corpus->GetChangesTransaction());
    item.m_id = id;
    if (!item.Retrieve(0) || !item.Retrieve(1)) std::abort();
    TDList<CSIFBuffer> buffers;
    corpus->LoadSIFBuffer(item, buffers);
    std::vector<uint8_t> back;
    SIFBytes(buffers, &back);
    char heading[128];
    const unsigned n = SelectHeading(buffers, heading, sizeof heading);
    FreeSIFBuffers(buffers);
    if (back.size() != length || (length && std::memcmp(back.data(), text, length) != 0)) {
      std::abort();
    }
    if (n == 0 || n > sizeof heading || heading[n - 1] != 0) std::abort();
    corpus->_RecordDelete(item);
  }
  return 0;
}
