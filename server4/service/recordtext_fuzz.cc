// Writes arbitrary bytes as the text of a record and reads them back. A
// corpus is created once; each input is cut into writes (byte 0 gives the
// piece size), the record is closed, and then either the close refused the
// text (code 1, the record stream is damaged) and nothing was stored, or
// the stored text reads back byte for byte and its heading can be taken.
// The record is destroyed again, so the corpus stays small. Anything else,
// a crash or another kind of exception, is a fault.
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

#include "server4/objects/itemkinds.h"
#include "server4/service/corpus_fuzzutil.h"
#include "server4/service/record.h"
#include "server4/service/recordtext.h"
#include "shared/exception.h"

namespace {

char g_dir[] = "/tmp/recordtext_fuzz.XXXXXX";

// One corpus for the whole run, behind a live handle that is the task's
// current context, as the entry points make it.
struct Fixture {
  CCorpus* corpus = nullptr;
  CorpusHandle* handle = nullptr;

  Fixture() {
    const std::string dir = corpus_fuzz::SetUp(g_dir, "recordtext_fuzz");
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
    corpus->Records()._RecordNew(record->m_Item, nullptr, nullptr);
    corpus->AddRecord(record);
    for (size_t at = 0; at < length; at += piece) {
      const size_t n = length - at < piece ? length - at : piece;
      record->Write(text + at, static_cast<uint32_t>(n));
    }
    corpus->RemoveRecord(record);
    corpus->Records()._RecordClose(record->m_Item, nullptr, &id);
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
    corpus->Records().LoadSIFBuffer(item, buffers);
    std::vector<uint8_t> back;
    SIFBytes(buffers, &back);
    char heading[128];
    const unsigned n = SelectHeading(buffers, heading, sizeof heading);
    FreeSIFBuffers(buffers);
    if (back.size() != length || (length && std::memcmp(back.data(), text, length) != 0)) {
      std::abort();
    }
    if (n == 0 || n > sizeof heading || heading[n - 1] != 0) std::abort();
    corpus->Records()._RecordDelete(item);
  }
  return 0;
}
