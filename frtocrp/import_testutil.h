// The host of the import tests: the corpus server registered in a scratch
// registry, the corpus client library and the filter library loaded with
// dlopen and reached through their public headers' names, a new corpus
// created and the scripted reader tool registered. Documents are token
// scripts that the scripted reader sends; records are read back through
// the client library and replayed element by element.
#pragma once

#include <dlfcn.h>
#include <gtest/gtest.h>

#include <cstring>
#include <deque>
#include <string>
#include <vector>

#include "crpflt.h"
#include "crpmgr.h"
#include "fltapi/testmods/convert_tools.h"
#include "platform/registry.h"
#include "platform/testing/bindir.h"
#include "platform/testing/scratch.h"
#include "shared/options.h"
#include "shared/sif/sif.h"

namespace importtest {

// An entry of the loaded libraries, typed by its declaration.
#define F(name) Sym<decltype(&name)>(#name)

// Registers the corpus server of the build's folder and its English
// language module in the registry ARBOR_REGISTRY names.
bool RegisterServer(const std::string& folder, std::string* error);
// Has the server check the corpus at path: true when it confirms clean.
bool ConfirmClean(const std::string& folder, const std::string& path, std::string* error);

// One element as a receiver keeps it: what its pointers reached, copied.
struct Elem {
  uint16_t type = 0;
  uintptr_t a = 0;    // the number, when data is one
  uintptr_t b = 0;    // the number, when value is one
  std::string data;   // text, id or record bytes data pointed to
  std::string value;  // id bytes value pointed to
  bool operator==(const Elem& o) const {
    return type == o.type && a == o.a && b == o.b && data == o.data && value == o.value;
  }
};

inline std::string IdBytes(const tagCRPID* id) {
  return id ? std::string(reinterpret_cast<const char*>(id), sizeof *id) : std::string();
}

// Copies an element by what its type carries.
inline Elem Copy(uint16_t type, uintptr_t a, uintptr_t b) {
  Elem e;
  e.type = type;
  auto bytes = [](uintptr_t p, size_t n) {
    return p ? std::string(reinterpret_cast<const char*>(p), n) : std::string();
  };
  auto sized = [&](uintptr_t p) {
    return p ? bytes(p, *reinterpret_cast<const uint16_t*>(p)) : std::string();
  };
  switch (type) {
    case 6:
    case 14:
    case 39:
    case 43:
      e.data = bytes(a, static_cast<uint16_t>(b));
      e.b = static_cast<uint16_t>(b);
      break;
    case 2:
    case 15:
    case 30:
    case 31:
      e.data = bytes(a, 16);
      break;
    case 7:
      e.a = a ? a : 1;
      break;
    case 18:
    case 19:
      e.a = a;
      e.value = bytes(b, 16);
      break;
    case 20:
    case 22:
      e.data = bytes(a, 16);
      break;
    case 17:
      e.data = bytes(a, 16 * b);
      e.b = b;
      break;
    case 21:
      e.data = bytes(a, sizeof(tagCRPCHARA));
      break;
    case 23:
      e.data = bytes(a, sizeof(tagCRPPARA));
      break;
    case 25:
      e.data = bytes(a, sizeof(tagCRPTABLE));
      break;
    case 27:
      e.data = sized(a);
      break;
    case 28:
    case 29:
      if (a) {
        const auto* link = reinterpret_cast<const tagCRPLINKA*>(a);
        e.data = std::string(link->type) + "|" +
                 bytes(reinterpret_cast<uintptr_t>(link->data), link->dataLength) + "|" +
                 std::to_string(link->targetLength);
      }
      e.value = bytes(b, 16);
      break;
    default:
      e.a = a;
      e.b = b;
      break;
  }
  return e;
}

inline std::string Describe(const std::vector<Elem>& elems) {
  std::string out;
  for (const Elem& e : elems) {
    out += std::to_string(e.type);
    if (e.type == 6) out += "\"" + e.data.substr(0, 40) + (e.data.size() > 40 ? "...\"" : "\"");
    if (e.type == 7 || e.type == 16 || e.type == 18 || e.type == 19 || e.type == 26)
      out += "(" + std::to_string(e.a) + ")";
    out += " ";
  }
  return out;
}

// A caller's record procedure that keeps every element; `refuse` answers 0
// to the element of that type.
struct Collector {
  std::vector<std::vector<Elem>> records{1};
  int refuseType = -1;
  static int16_t Proc(uintptr_t context, uint16_t type, uintptr_t a, uintptr_t b) {
    auto* self = reinterpret_cast<Collector*>(context);
    if (type == self->refuseType) return 0;
    if (type == 0) {
      self->records.emplace_back();
    } else {
      self->records.back().push_back(Copy(type, a, b));
    }
    return 1;
  }
};

inline std::vector<std::string> g_log;
inline void CollectLog(uintptr_t, const char* line, int16_t) { g_log.emplace_back(line); }

class ImportHost : public ::testing::Test {
 protected:
  void SetUp() override {
    const std::string bin = arbortest::BinDir();
    std::string error;
    ASSERT_TRUE(RegisterServer(bin, &error)) << error;
    RegisterTool("FromFlt\\Scripted", "test_fltconvert_reader.so", "Scripted");

    m_crp = dlopen((bin + "/CRPMGR4S.so").c_str(), RTLD_NOW | RTLD_LOCAL);
    ASSERT_NE(m_crp, nullptr) << dlerror();
    m_flt = dlopen((bin + "/CRPFLT4S.so").c_str(), RTLD_NOW | RTLD_LOCAL);
    ASSERT_NE(m_flt, nullptr) << dlerror();
    m_readerLib = dlopen((bin + "/test_fltconvert_reader.so").c_str(), RTLD_NOW | RTLD_LOCAL);
    ASSERT_NE(m_readerLib, nullptr) << dlerror();
    reader = reinterpret_cast<convtest::ReaderProbe>(dlsym(m_readerLib, "ConvTest_Reader"))();
    *reader = convtest::ReaderState{};

    if (F(CRP_STARTUP)(0x409) != 0) {
      // The placeholder of the corpus client library answers every entry
      // with this text until the library is built.
      if (std::string(F(CRP_GETERRORA)()) == "not available")
        GTEST_SKIP() << "no corpus client library";
      FAIL() << F(CRP_GETERRORA)();
    }
    m_started = true;
    ASSERT_EQ(F(CRP_CREATESESSION)(&session), 0) << F(CRP_GETERRORA)();
    ASSERT_EQ(F(CRP_CREATECORPUSA)(session, Path().c_str(), nullptr, &corpus), 0)
        << F(CRP_GETERRORA)();
    ASSERT_EQ(F(CRPFLT_BEGINTOOLSESSION)(0, nullptr, 1033, &tool), CRPFLT_OK)
        << F(CRPFLT_GETERRORA)();
    ASSERT_EQ(F(CRPFLT_REGISTERLOGCALLBACKA)(tool, CollectLog, 0), CRPFLT_OK);
    g_log.clear();
  }
  void TearDown() override {
    if (tool) F(CRPFLT_ENDTOOLSESSION)(tool);
    if (corpus) F(CRP_CLOSECORPUS)(corpus);
    if (session) F(CRP_DESTROYSESSION)(session);
    if (m_started) F(CRP_SHUTDOWN)();
    if (m_readerLib) dlclose(m_readerLib);
    if (m_flt) dlclose(m_flt);
    if (m_crp) dlclose(m_crp);
  }

  static void RegisterTool(const std::string& key, const char* library, const char* postfix) {
    plat::RegKey root = nullptr;
    ASSERT_EQ(plat::RegCreateKey("Software\\Arbor\\4s\\Tools", &root), plat::kRegSuccess);
    EXPECT_EQ(plat::RegSetValue(root, (key + "\\DllPath").c_str(), library), plat::kRegSuccess);
    EXPECT_EQ(plat::RegSetValue(root, (key + "\\Postfix").c_str(), postfix), plat::kRegSuccess);
    plat::RegCloseKey(root);
  }

  // An entry of the loaded libraries by its name.
  template <typename Fn>
  Fn Sym(const char* name) {
    void* f = dlsym(m_crp, name);
    if (!f) f = dlsym(m_flt, name);
    EXPECT_NE(f, nullptr) << name;
    return reinterpret_cast<Fn>(f);
  }

  std::string Path(const char* name = "import.crp") const { return m_scratch.Path(name); }

  // Stable storage for the tokens of a script.
  const char* Keep(const std::string& text) { return m_texts.emplace_back(text).c_str(); }
  template <typename T>
  T* KeepRecord(const T& record) {
    auto& bytes = m_records.emplace_back(sizeof(T), '\0');
    memcpy(bytes.data(), &record, sizeof(T));
    return reinterpret_cast<T*>(bytes.data());
  }
  void Add(TFCODE code, const void* data = nullptr, uintptr_t length = 0) {
    script.push_back({code, const_cast<void*>(data), length});
  }
  void AddText(const std::string& text) { Add(TF_TEXT, Keep(text), text.size()); }

  // Imports the script as one file through an import session: the answers
  // the reader got, and the result of each step in `results`.
  struct Results {
    int16_t begin = 0, parse = 0, close = 0, end = 0;
  };
  Results RunImport(const char* options = nullptr, PFN_CRPFLT_IMPORTRECORDPROC proc = nullptr,
                    uintptr_t context = 0, bool closeOutput = true) {
    Results r;
    reader->scripts[""] = script;
    reader->answers.clear();
    tagFLTSESSION* import = nullptr;
    r.begin = F(CRPFLT_BEGINIMPORTSESSIONA)(tool, options, corpus, proc, context, &import);
    if (r.begin != 0) return r;
    r.parse = F(CRPFLT_IMPORTFILEA)(import, "Scripted", "doc.txt");
    if (closeOutput) r.close = F(CRPFLT_CLOSEOUTPUTFILE)(import);
    r.end = F(CRPFLT_ENDFILTERSESSION)(import);
    return r;
  }
  // The answer the writer gave to token i of the script.
  int16_t Answer(size_t i) const {
    return i < reader->answers.size() ? reader->answers[i] : -32768;
  }

  // Every record of the corpus, replayed element by element.
  std::vector<std::vector<Elem>> Records() {
    struct Ctx {
      ImportHost* host;
      std::vector<std::vector<Elem>> records;
    } ctx{this, {}};
    auto perRecord = [](void* context, const tagCRPID*, const void* bytes,
                        uint32_t length) -> int16_t {
      auto* c = static_cast<Ctx*>(context);
      c->records.emplace_back();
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
      auto element = [](void* ctx2, uint16_t type, uintptr_t data, uintptr_t value) -> int16_t {
        static_cast<std::vector<Elem>*>(ctx2)->push_back(Copy(type, data, value));
        return 1;
      };
      c->host->F(CRP_READAIF)(&source, element, &c->records.back());
      return 1;
    };
    EXPECT_EQ(F(CRP_READRECORDSA)(corpus, nullptr, perRecord, &ctx), 0) << F(CRP_GETERRORA)();
    return ctx.records;
  }
  // The content of a record: without the elements the server adds (its id,
  // number and record information) but with its level, which the record
  // carries once.
  static std::vector<Elem> Content(const std::vector<Elem>& record) {
    std::vector<Elem> out;
    for (const Elem& e : record) {
      if (e.type == 0 || e.type == 2 || e.type == 3 ||
          (e.type >= 34 && e.type <= 46 && e.type != 37))
        continue;
      out.push_back(e);
    }
    return out;
  }
  // The content without its level.
  static std::vector<Elem> Body(const std::vector<Elem>& record) {
    std::vector<Elem> out = Content(record);
    if (!out.empty() && out[0].type == 15) out.erase(out.begin());
    return out;
  }

  // Commits and closes the corpus, then has the server check the file:
  // true when it confirms clean.
  bool CommitAndConfirm() {
    EXPECT_EQ(F(CRP_COMMIT)(corpus), 0) << F(CRP_GETERRORA)();
    EXPECT_EQ(F(CRP_CLOSECORPUS)(corpus), 0);
    corpus = nullptr;
    std::string error;
    const bool clean = ConfirmClean(arbortest::BinDir(), Path(), &error);
    EXPECT_TRUE(clean) << error;
    EXPECT_EQ(F(CRP_OPENCORPUSA)(session, Path().c_str(), nullptr, &corpus), 0)
        << F(CRP_GETERRORA)();
    return clean;
  }

  tagCRPID LevelId(const char* name) {
    tagCRPID id = {};
    EXPECT_EQ(F(CRP_GETLEVELIDA)(corpus, name, &id), 0) << name;
    return id;
  }
  bool Logged(const std::string& part) const {
    for (const std::string& line : g_log)
      if (line.find(part) != std::string::npos) return true;
    return false;
  }
  static std::string LogText() {
    std::string all;
    for (const std::string& line : g_log) all += "\n  " + line;
    return all;
  }

  arbortest::ScratchFolder m_scratch{"import-host"};
  void* m_crp = nullptr;
  void* m_flt = nullptr;
  void* m_readerLib = nullptr;
  bool m_started = false;
  convtest::ReaderState* reader = nullptr;
  HCRPSESSION session = nullptr;
  HCRPCORPUS corpus = nullptr;
  tagTOOLSESSION* tool = nullptr;
  std::vector<convtest::Token> script;
  std::deque<std::string> m_texts;
  std::deque<std::string> m_records;
};

}  // namespace importtest
