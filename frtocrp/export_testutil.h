// The host of the export tests: the import host (corpus server, client
// library and filter library loaded with dlopen, a new corpus, the scripted
// reader) with the recording writer registered as "ToFlt\Recording". An
// export feeds record elements to the sink the session hands out and the
// writer keeps every token it got.
//
// A restricted session: the host's executable exports CRP_GETSECURITY and
// CRP_ISOPENEDASOWNER, which the filter library binds before the client
// library's own (the executable comes first in every library's lookup
// scope). They forward to the client library and take away the rights or
// the ownership a test names, as a file that grants less would.
#pragma once

#include <functional>
#include <set>
#include <string>
#include <vector>

#include "common/tfcodes.h"
#include "frtocrp/import_testutil.h"

namespace exporttest {

// What the shims take away; the client library is the one the host loaded.
struct Narrowing {
  void* library = nullptr;
  uint32_t takenRights = 0;
  bool notOwner = false;
};
Narrowing& Narrow();

using importtest::ImportHost;

// A recorded token in a readable form: its name without "TF_", ":" and its
// text when it has one, "(n)" with its length for the codes whose length
// is a number a test looks at.
inline std::string Show(const convtest::Recorded& t) {
  static const std::set<TFCODE> kValued = {
      TF_CUSTOM_HEADING, TF_BEGIN_TABLE, TF_END_RESOURCE,    TF_TABS,
      TF_BEGIN_ROW,      TF_BEGIN_CELL,  TF_PROPERTY_HITLIST};
  const char* name = TfCodeName(t.code);
  std::string out =
      name ? (strncmp(name, "TF_", 3) == 0 ? name + 3 : name) : std::to_string(t.code);
  if (!t.text.empty()) out += ":" + t.text;
  if (kValued.count(t.code)) {
    char length[16];
    snprintf(length, sizeof length, "(%#lx)", static_cast<unsigned long>(t.length));
    if (t.length < 10)
      snprintf(length, sizeof length, "(%lu)", static_cast<unsigned long>(t.length));
    out += length;
  }
  return out;
}

inline std::string Show(const std::vector<convtest::Recorded>& tokens) {
  std::string out;
  for (const auto& t : tokens) out += (out.empty() ? "" : " ") + Show(t);
  return out;
}

class ExportHost : public ImportHost {
 protected:
  void SetUp() override {
    ImportHost::SetUp();
    if (IsSkipped() || HasFatalFailure()) return;
    RegisterTool("ToFlt\\Recording", "test_fltconvert_writer.so", "Recording");
    m_writerLib =
        dlopen((arbortest::BinDir() + "/test_fltconvert_writer.so").c_str(), RTLD_NOW | RTLD_LOCAL);
    ASSERT_NE(m_writerLib, nullptr) << dlerror();
    writer = reinterpret_cast<convtest::WriterProbe>(dlsym(m_writerLib, "ConvTest_Writer"))();
    *writer = convtest::WriterState{};
    Narrow() = Narrowing{m_crp, 0, false};
  }
  void TearDown() override {
    Narrow() = Narrowing{};
    if (writer) *writer = convtest::WriterState{};
    ImportHost::TearDown();
    if (m_writerLib) dlclose(m_writerLib);
  }

  struct Run {
    int16_t begin = 0, open = 0, close = 0, end = 0;
    bool sessionNull = false;  // the session out-argument after a failed start
  };
  // Exports: the session begun with the writer and options, the output
  // opened, feed run (it sends elements with E), the output closed and the
  // session ended. The writer's tokens are in writer->tokens.
  Run Export(const std::function<void()>& feed, const char* options = nullptr,
             const char* writerName = "Recording") {
    writer->tokens.clear();
    Run r;
    tagFLTSESSION* s = reinterpret_cast<tagFLTSESSION*>(1);
    m_sink = nullptr;
    m_reader = nullptr;
    r.begin = replayProc ? F(CRPFLT_FROMCRPAPITOFILTERA)(tool, writerName, options, corpus, &m_sink,
                                                         &m_reader, &s)
                         : F(CRPFLT_BEGINEXPORTSESSIONA)(tool, writerName, options, corpus, &m_sink,
                                                         &m_reader, &s);
    if (r.begin != 0) {
      r.sessionNull = s == nullptr;
      return r;
    }
    r.open = F(CRPFLT_OPENOUTPUTFILEA)(s, Path("out.txt").c_str());
    if (feed) feed();
    r.close = F(CRPFLT_CLOSEOUTPUTFILE)(s);
    r.end = F(CRPFLT_ENDFILTERSESSION)(s);
    m_sink = nullptr;
    m_reader = nullptr;
    return r;
  }
  // One element into the running export (the sink's answer).
  int16_t E(uint16_t type, uintptr_t data = 0, uintptr_t value = 0) {
    return m_sink(m_reader, type, data, value);
  }
  int16_t Text(const char* text) {
    return E(CRPAIF_TEXT, reinterpret_cast<uintptr_t>(text), strlen(text));
  }
  static uintptr_t P(const void* p) { return reinterpret_cast<uintptr_t>(p); }

  // The tokens after the definitions (they end with TF_OK_31_OBJECT), or
  // all of them when none were sent.
  std::vector<convtest::Recorded> RecordTokens() const {
    size_t from = 0;
    for (size_t i = 0; i < writer->tokens.size(); ++i)
      if (writer->tokens[i].code == TF_OK_31_OBJECT) from = i + 1;
    return {writer->tokens.begin() + static_cast<long>(from), writer->tokens.end()};
  }
  // The definition tokens: those up to TF_OK_31_OBJECT.
  std::vector<convtest::Recorded> DefinitionTokens() const {
    std::vector<convtest::Recorded> out;
    for (const auto& t : writer->tokens) {
      out.push_back(t);
      if (t.code == TF_OK_31_OBJECT) return out;
    }
    return {};
  }
  // Every record of the corpus into the running export, as stored.
  void FeedStoredRecords() {
    struct Ctx {
      decltype(&CRP_READAIF) readAif;
      PFN_CRPFLT_EXPORTELEMENTPROC sink;
      void* reader;
    } ctx{F(CRP_READAIF), m_sink, m_reader};
    auto perRecord = [](void* context, const tagCRPID*, const void* bytes,
                        uint32_t length) -> int16_t {
      auto* c = static_cast<Ctx*>(context);
      tagCRPREAD source = {};
      source.read = [](tagCRPREAD* s, void* buffer, uint16_t count) -> uint16_t {
        const uint32_t n = count < s->source.memory.remaining ? count : s->source.memory.remaining;
        memcpy(buffer, s->source.memory.next, n);
        s->source.memory.next += n;
        s->source.memory.remaining -= n;
        return static_cast<uint16_t>(n);
      };
      source.source.memory.next = static_cast<const unsigned char*>(bytes);
      source.source.memory.remaining = length;
      EXPECT_EQ(c->readAif(&source, c->sink, c->reader), 0);
      c->sink(c->reader, CRPAIF_END, 0, 0);
      return 1;
    };
    EXPECT_EQ(F(CRP_READRECORDSA)(corpus, nullptr, perRecord, &ctx), 0) << F(CRP_GETERRORA)();
  }
  size_t Count(TFCODE code) const {
    size_t n = 0;
    for (const auto& t : writer->tokens) n += t.code == code;
    return n;
  }

  convtest::WriterState* writer = nullptr;
  // Export begins with CRPFLT_FROMCRPAPITOFILTERA: m_sink is the element
  // procedure for CRP_READAIF (1 goes on).
  bool replayProc = false;
  PFN_CRPFLT_EXPORTELEMENTPROC m_sink = nullptr;
  void* m_reader = nullptr;
  void* m_writerLib = nullptr;
};

}  // namespace exporttest
