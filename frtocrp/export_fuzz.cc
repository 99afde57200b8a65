// Record element streams built from the fuzzer's bytes (every type 0 to 47,
// ids of the corpus's definitions or of nothing, texts, format records and
// link records whose pointers lead only into the builder's storage) into the
// corpus reader of an export over a corpus with a few definitions. The
// receiver flattens every token, following every pointer of its payload,
// and answers what the bytes say (0, 107, a stop or a failure); between
// elements the definitions are asked for again, or the output is closed and
// the next one opened, where the bytes say so. Every stream
// ends in a result; the sanitizers see any read past what was handed in.
#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <deque>
#include <string>
#include <vector>

#include "common/options.h"
#include "crpflt.h"
#include "crpmgr.h"
#include "fltapi/payload.h"
#include "fltapi/session.h"
#include "fltapi/winfix.h"
#include "frtocrp/frcrp.h"
#include "shared/sif/sif.h"

namespace importtest {
bool RegisterServer(const std::string& folder, std::string* error);
}  // namespace importtest

namespace {

std::string g_folder;
tagTOOLSESSION* g_tool = nullptr;
HCRPSESSION g_session = nullptr;
HCRPCORPUS g_corpus = nullptr;
std::vector<tagCRPID> g_ids;  // of the corpus's definitions

std::string ProgramFolder() {
  char self[4096] = {};
  const ssize_t n = readlink("/proc/self/exe", self, sizeof self - 1);
  std::string path(self, n > 0 ? static_cast<size_t>(n) : 0);
  const size_t slash = path.rfind('/');
  return slash == std::string::npos ? "." : path.substr(0, slash);
}

// The input, a byte at a time; zeros once it is spent.
struct Bytes {
  const uint8_t* data;
  size_t size;
  size_t at = 0;
  uint8_t Next() { return at < size ? data[at++] : 0; }
  bool Left() const { return at < size; }
  std::string Take(size_t n) {
    n = n < size - at ? n : size - at;
    std::string out(reinterpret_cast<const char*>(data + at), n);
    at += n;
    return out;
  }
};

struct Receiver {
  Bytes* in;
  std::string flat;
  static int16_t WriteCode(void* instance, TFCODE code, void* data, uintptr_t length) {
    auto* self = static_cast<Receiver*>(instance);
    self->flat.clear();
    flt::FlattenToken(code, data, length, &self->flat);
    switch (self->in->Next() % 16) {
      case 0:
        return CRPFLT_WC_NOTHANDLED;
      case 1:
        return CRPFLT_WC_NOTALLOWED;
      case 2:
        return 1;  // stop
      case 3:
        return CRPFLT_ERR_OUTPUT;
      default:
        return 0;
    }
  }
};

void AddDefinitions() {
  tagCRPSTYLE style = {};
  style.size = CRP_STYLE_SIZE;
  tagCRPPARA para = {};
  para.size = 238;
  para.mask = 0xFFFFFFFFu;
  tagCRPCHARA chara = {};
  chara.size = 60;
  chara.mask = 0xFFFFFFFFu;
  char normal[CRP_NAME_SIZE] = {};
  static const tagCRPID kZero = {};
  tagCRPID id = {};
  g_ids.push_back(kZero);
  CRP_GETLEVELNAMEA(g_corpus, &kZero, normal);
  CRP_READLEVELA(g_corpus, &kZero, &style, &para, &chara);
  if (CRP_ADDLEVELA(g_corpus, "Chapter", normal, &style, &para, &chara, 0, 0, &id) == 0)
    g_ids.push_back(id);
  if (CRP_ADDPARASTYLEA(g_corpus, "Quote", &style, &para, &chara, 0, &id) == 0) g_ids.push_back(id);
  if (CRP_ADDCHARSTYLEA(g_corpus, "Emphasis", &chara, 0, &id) == 0) g_ids.push_back(id);
  if (CRP_ADDLINKSTYLEA(g_corpus, "Jump", &chara, 0, &id) == 0) g_ids.push_back(id);
  if (CRP_ADDHIGHLIGHTERA(g_corpus, "Yellow", &chara, 0, &id) == 0) g_ids.push_back(id);
  if (CRP_ADDFIELDA(g_corpus, "Author", 1, 5, &chara, 0, 0, &id) == 0) g_ids.push_back(id);
  if (CRP_ADDGROUPA(g_corpus, "Fables", 0, &id) == 0) g_ids.push_back(id);
  if (CRP_ADDDESTINATIONA(g_corpus, "here", 0, &id) == 0) g_ids.push_back(id);
  if (CRP_ADDBOOKMARKA(g_corpus, "mark", 0, &id) == 0) g_ids.push_back(id);
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  FltSetKeyResolver(&WINFIX_PlatformKey);
  char folder[] = "/tmp/export-fuzz-XXXXXX";
  if (!mkdtemp(folder)) abort();
  setenv("ARBOR_REGISTRY", (std::string(folder) + "/registry").c_str(), 1);
  g_folder = getenv("ARBOR_BIN_DIR") ? getenv("ARBOR_BIN_DIR") : ProgramFolder();
  std::string error;
  if (!importtest::RegisterServer(g_folder, &error) || CRP_STARTUP(0x409) != 0 ||
      CRP_CREATESESSION(&g_session) != 0 ||
      CRP_CREATECORPUSA(g_session, (std::string(folder) + "/fuzz.crp").c_str(), nullptr,
                        &g_corpus) != 0 ||
      CRPFLT_BEGINTOOLSESSION(0, nullptr, 1033, &g_tool) != 0) {
    fprintf(stderr, "export_fuzz: no corpus to export: %s %s\n", error.c_str(), CRP_GETERRORA());
    abort();
  }
  AddDefinitions();
  atexit([] {
    CRPFLT_ENDTOOLSESSION(g_tool);
    CRP_CLOSECORPUS(g_corpus);
    CRP_DESTROYSESSION(g_session);
    CRP_SHUTDOWN();
  });
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  Bytes in{data, size};
  Receiver receiver{&in, {}};
  flt::CFltSession* session = flt::CFltSession::Start(flt::kExportSession, g_tool);
  if (!session) abort();
  auto* reader = new flt::FrCrp(session, "FrCrp");
  if (reader->Init() != 0) abort();
  reader->Bind(g_corpus, Receiver::WriteCode, &receiver);
  const uint8_t flags = in.Next();
  tagFLTOPTREAD* options =
      CRPFLT_OPENPARSEOPTA(nullptr, (flags & 1) ? "{Options: [FromFlt] SendAIF=1; InfoInfo=2}"
                                                : "{Options: [FromFlt] RejectDef=1}");
  reader->ReadOptions(options);
  reader->Callback(CRPFLT_CB_OUTPUTOPEN);

  std::deque<std::string> store;
  auto keep = [&](std::string bytes, size_t least) -> uintptr_t {
    if (bytes.size() < least) bytes.resize(least, '\0');
    return reinterpret_cast<uintptr_t>(store.emplace_back(std::move(bytes)).data());
  };
  auto id = [&]() -> uintptr_t {
    const uint8_t pick = in.Next();
    if (pick % 8 == 0) return 0;
    if (pick % 8 == 1) return keep(in.Take(16), 16);
    return keep(std::string(reinterpret_cast<const char*>(&g_ids[pick % g_ids.size()]), 16), 16);
  };
  auto record = [&](size_t native) {
    return keep(in.Take(in.Next() % 2 ? native : in.Next() % native), native);
  };
  for (int n = 0; n < 256 && in.Left(); ++n) {
    const uint16_t type = in.Next() % 48;
    uintptr_t a = in.Next(), b = in.Next();
    switch (type) {
      case CRPAIF_RECORDID:
      case CRPAIF_LEVEL:
      case CRPAIF_CHARSTYLE:
      case CRPAIF_PARASTYLE:
      case CRPAIF_DESTINATION:
      case CRPAIF_BOOKMARK:
        a = id();
        break;
      case CRPAIF_TEXT:
      case CRPAIF_COMMENT:
      case CRPAIF_FULLHEADING: {
        const std::string text = in.Take(in.Next());
        // Texts and comments count in the low 16 bits only; what lies
        // above them is noise the reader must not read by.
        const uintptr_t noise = static_cast<uintptr_t>(in.Next()) << 16;
        b = text.size() | (type == CRPAIF_FULLHEADING ? 0 : noise);
        a = keep(text, 1);
        break;
      }
      case CRPAIF_GROUPS: {
        std::string ids;
        const uint8_t count = in.Next() % 4;
        for (uint8_t i = 0; i < count; ++i) {
          const uintptr_t one = id();
          ids += one ? std::string(reinterpret_cast<const char*>(one), 16) : std::string(16, '\0');
        }
        a = keep(ids, 1);
        b = count;
        break;
      }
      case CRPAIF_FIELD:
      case CRPAIF_HIGHLIGHTER:
        a &= 1;
        b = id();
        break;
      case CRPAIF_CHARFORMAT:
        a = record(sizeof(tagCRPCHARA));
        break;
      case CRPAIF_PARAFORMAT:
        a = record(sizeof(tagCRPPARA));
        break;
      case CRPAIF_TABLEFORMAT:
        a = record(sizeof(tagCRPTABLE));
        break;
      case CRPAIF_CELLFORMAT:
        a = record(sizeof(tagCRPCELL));
        break;
      case CRPAIF_CELLVALUE:
        a |= static_cast<uintptr_t>(in.Next()) << 24;
        break;
      case CRPAIF_OBJECT:
        a = id();
        b = record(sizeof(tagCRPXPICTURE));
        break;
      case CRPAIF_LINK:
      case CRPAIF_NOTE: {
        if (in.Next() % 4 == 0) {
          a = 0;
          break;
        }
        tagCRPLINKA link = {};
        link.size = CRP_LINK_SIZE;
        const std::string kind = in.Take(in.Next() % 24);
        memcpy(link.type, kind.data(), kind.size());
        const std::string block1 = in.Take(in.Next());
        const std::string block2 = in.Take(in.Next());
        link.dataLength = static_cast<uint16_t>(block1.size());
        link.data = block1.empty() ? nullptr : reinterpret_cast<const uint8_t*>(keep(block1, 1));
        link.targetLength = static_cast<uint16_t>(block2.size());
        link.target = block2.empty() ? nullptr : reinterpret_cast<const uint8_t*>(keep(block2, 1));
        a = keep(std::string(reinterpret_cast<const char*>(&link), sizeof link), sizeof link);
        b = type == CRPAIF_LINK ? id() : 0;
        break;
      }
      default:
        break;
    }
    reader->AifWrite(type, a, b);
    const uint8_t after = in.Next();
    if (after == 0xFF) reader->Callback(CRPFLT_CB_RESEND);
    // The output closed and the next one opened, as a host that writes a
    // file per record does.
    if (after == 0xFE) {
      reader->Callback(CRPFLT_CB_OUTPUTCLOSE);
      reader->Callback(CRPFLT_CB_OUTPUTOPEN);
    }
  }
  reader->Callback(CRPFLT_CB_OUTPUTCLOSE);
  delete reader;
  CRPFLT_CLOSEPARSEOPT(options);
  session->End();
  return 0;
}
