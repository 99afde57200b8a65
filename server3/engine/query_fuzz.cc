// Fuzz target: outside bytes as the query stacks a caller sends with the
// set-create message, evaluated over the fixture's sample corpus (with a
// progress procedure that hands in the second stack), and as record
// content cut into terms. A stack that does not hold together must be
// refused, never followed outside its nodes; terms and phrases never
// exceed their buffers.
//
// Input: a flags byte (bit 0: a progress procedure, bit 1: a level), then
// two stacks, each a node count byte and per node its code (16 bits),
// value (32 bits), text length (one byte) and text; the rest is record
// content.
#include <stdlib.h>
#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <cstring>
#include <deque>
#include <string>
#include <vector>

#include "absrv3sb.h"
#include "server3/engine/corpus.h"
#include "server3/engine/corpusmanager.h"
#include "server3/engine/engine.h"
#include "server3/engine/handlers.h"
#include "server3/engine/recordterms.h"
#include "server3/engine/views.h"
#include "server3/fixture/minimal.h"
#include "server3/storage/pagefilemanager.h"
#include "shared/context.h"
#include "shared/options.h"

namespace {

struct State {
  v3::HNDLSERVER* session = nullptr;
  v3::HNDLCORPUS* connection = nullptr;
};
State g;
std::string g_remove;

class Reader {
 public:
  Reader(const uint8_t* data, size_t size) : m_data(data), m_size(size) {}
  bool Has(size_t n) const { return m_size - m_at >= n; }
  uint8_t Byte() { return Has(1) ? m_data[m_at++] : 0; }
  uint32_t Word(int bytes) {
    uint32_t v = 0;
    for (int i = 0; i < bytes; ++i) v |= uint32_t{Byte()} << (8 * i);
    return v;
  }
  const uint8_t* Rest(size_t* n) {
    *n = m_size - m_at;
    return m_data + m_at;
  }
  std::string Text(size_t n) {
    std::string t;
    while (n-- && Has(1)) t.push_back(static_cast<char>(Byte()));
    return t;
  }

 private:
  const uint8_t* m_data;
  size_t m_size;
  size_t m_at = 0;
};

// A stack decoded from the input; its nodes and texts live with it.
struct Stack {
  std::deque<tagaeQueryNode> nodes;
  std::deque<std::string> texts;
  void Read(Reader& r) {
    const unsigned count = r.Byte() % 24;
    for (unsigned i = 0; i < count && r.Has(7); ++i) {
      tagaeQueryNode n{};
      n.code = static_cast<uint16_t>(r.Word(2));
      n.value = r.Word(4);
      const size_t length = r.Byte();
      texts.push_back(r.Text(length));
      if (!texts.back().empty()) {
        n.text = texts.back().data();
        n.textLength = static_cast<uint16_t>(texts.back().size());
      }
      n.count = 0xFFFFFFFFu;
      nodes.push_back(n);
    }
    for (size_t i = 0; i + 1 < nodes.size(); ++i) nodes[i].next = &nodes[i + 1];
  }
  tagaeQueryNode* Head() { return nodes.empty() ? nullptr : &nodes.front(); }
};

struct Change {
  tagaeQueryNode* stack;
  int calls = 0;
};

int16_t Procedure(tagaeQueryNode*, tagaeQueryNode** changed, uint32_t*, intptr_t data) {
  auto* c = reinterpret_cast<Change*>(data);
  if (++c->calls == 1) *changed = c->stack;
  return c->calls > 6 ? 1 : 0;
}

class Terms : public v3::ParseInfo {
 public:
  void addTermField(uint32_t, uint32_t) override {
    if (m_termLength > 128 || !m_term) std::abort();
  }
  uint16_t beginField(uint32_t field, v3::CommonFormat*, uint16_t* flags) override {
    *flags = static_cast<uint16_t>(field >> 8 & 0x0F);
    return static_cast<uint16_t>(1 + field % 5);
  }
  void addReference(uint16_t length, const uint8_t* text) override {
    if (!text || length > 128) std::abort();
  }
};

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  char dir[] = "/tmp/arbor-v3query-fuzz-XXXXXX";
  if (!mkdtemp(dir)) std::abort();
  const std::string folder = dir;
  setenv("ARBOR_REGISTRY", (folder + "/registry").c_str(), 1);
  WriteOption(3, "Software\\Arbor\\3\\Server", "SwapPath", (folder + "/").c_str());
  CGlobalContext::Init();
  CTaskContext::Init();
  v3::SetSharingWaitMilliseconds(100);
  const std::string path = folder + "/QUERY.CRP";
  v3fixture::SampleCorpus(16)->Write(path);
  if (v3::AESERVERLOGIN(&g.session, "Guest", "") != 0) std::abort();
  AEMSG_CORPUSOPEN open{};
  open.head = {0x112, AE_REVISION, 62, 0, g.session};
  open.path = path.c_str();
  open.application = v3fixture::kApplicationName.data();
  open.openMode = 1;
  open.user = "Guest";
  open.password = "";
  if (v3::PostAMessage(0x112, &open) != 0) std::abort();
  g.connection = static_cast<v3::HNDLCORPUS*>(open.newHandle);
  g_remove = "rm -rf '" + folder + "'";
  std::atexit([] {
    if (std::system(g_remove.c_str()) != 0)
      std::fprintf(stderr, "cannot remove the scratch folder\n");
  });
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  Reader r(data, size);
  const uint8_t flags = r.Byte();
  Stack first, second;
  first.Read(r);
  second.Read(r);
  Change change{second.Head()};
  AEMSG_SETCREATE m{};
  m.head = {0xA03, AE_REVISION, 34, 0, g.connection};
  m.level = flags & 2 ? v3fixture::kSampleChapter : 0;
  m.query = first.Head();
  m.proc = flags & 1 ? Procedure : nullptr;
  m.data = reinterpret_cast<intptr_t>(&change);
  if (v3::PostAMessage(0xA03, &m) == 0 && m.set) {
    AEMSG_SETORDER order{};
    order.head = {0xA0A, AE_REVISION, 16, 0, m.set};
    v3::PostAMessage(0xA0A, &order);
    AEMSGHEAD destroy{0xA06, AE_REVISION, 12, 0, m.set};
    if (v3::PostAMessage(0xA06, &destroy) != 0) std::abort();
  }

  size_t n = 0;
  const uint8_t* content = r.Rest(&n);
  v3::CorpusManager* manager = g.connection->manager;
  v3::LanguageInfoScope scope(manager->TableCorpus());
  Terms terms;
  v3::ParseAif parser;
  parser.Construct(&terms, &v3::Language(*manager), &v3::GoWords(*manager), 1, flags & 4);
  parser.SetSingleCharacterTerms(flags & 8);
  parser.newRecord();
  const size_t piece = 1 + flags % 61;
  for (size_t at = 0; at < n; at += piece)
    parser.writeRecord(content + at, static_cast<unsigned>(std::min(piece, n - at)));
  parser.closeRecord();
  return 0;
}
