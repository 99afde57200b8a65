// Link records of every kind, with data blocks 1 and 2 taken from the
// fuzzer's bytes, in records that the corpus reader sends to a writer that
// reads every text of every payload: the exporter must end each record in
// tokens, never read past a block or a text, never crash or hang. The
// corpus knows a destination, a field, a group and a named popup, so that
// lookups by id find something now and then.
#include <unistd.h>

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "common/options.h"
#include "crpflt.h"
#include "crpmgr.h"
#include "fltapi/session.h"
#include "fltapi/winfix.h"
#include "frtocrp/frcrp.h"
#include "shared/sif/sif.h"

namespace importtest {
// Turns arbitrary bytes into link elements and reads back everything the exporter makes of them.
// LLVMFuzzerInitialize runs once and leaves a corpus and an import session in globals that every
// input shares. Each input gets a new FrCrp bound to that corpus; AifWrite takes the elements in,
// and the resulting tokens go to ReadingWriter, which follows their text pointers through Touch. A
// memory checker such as AddressSanitizer can then report a bad pointer at the moment it is read.
bool RegisterServer(const std::string& folder, std::string* error);
}  // namespace importtest

namespace {

tagTOOLSESSION* g_tool = nullptr;
HCRPSESSION g_session = nullptr;
HCRPCORPUS g_corpus = nullptr;
tagFLTSESSION* g_import = nullptr;

// The link's target comes back without a terminator, so the string is built from the returned
// count; a failed call gives an empty path and hence ".". For example, /opt/fuzz/run gives
// /opt/fuzz.
std::string ProgramFolder() {
  char self[4096] = {};
  const ssize_t n = readlink("/proc/self/exe", self, sizeof self - 1);
  std::string path(self, n > 0 ? static_cast<size_t>(n) : 0);
  const size_t slash = path.rfind('/');
  return slash == std::string::npos ? "." : path.substr(0, slash);
}

// Touches every byte of a text so that a bad pointer is seen.
void Touch(const char* text) {
  // The volatile result keeps the compiler from dropping strlen as unused. A null text counts as
  // empty, since optional fields may be unset.
  volatile size_t n = text ? strlen(text) : 0;
  (void)n;
}

// The token code decides which record type data points to, so each cast must match its code.
// Returning 0 for every token lets the export run on to its end.
int16_t ReadingWriter(void*, TFCODE code, void* data, uintptr_t length) {
  switch (code) {
    case TF_JUMP_LINK: {
      const auto* j = static_cast<const tagFLTJUMPLINK*>(data);
      Touch(j->linkStyle);
      Touch(j->destination);
      Touch(j->corpusPath);
      // Reading byte 15, the last of a 16-byte id, is enough to reveal an id that was cut short.
      if (j->corpusId) {
        volatile uint8_t b = j->corpusId[15];
        (void)b;
      }
      break;
    }
    case TF_QUERY_LINK: {
      const auto* q = static_cast<const tagFLTQUERYLINK*>(data);
      Touch(q->linkStyle);
      Touch(q->query);
      Touch(q->corpusPath);
      break;
    }
    case TF_OBJECT_LINK: {
      const auto* o = static_cast<const tagFLTOBJECTLINK*>(data);
      Touch(o->linkStyle);
      Touch(o->objectName);
      Touch(o->className);
      Touch(o->corpusPath);
      break;
    }
    case TF_POPUP_LINK: {
      const auto* p = static_cast<const tagFLTPOPUP*>(data);
      Touch(p->linkStyle);
      Touch(p->title);
      Touch(p->fieldName);
      break;
    }
    case TF_NOTE: {
      const auto* n = static_cast<const tagFLTNOTE*>(data);
      Touch(n->title);
      Touch(n->fieldName);
      break;
    }
    case TF_ENDNOTE_LINK: {
      const auto* e = static_cast<const tagFLTENDNOTE*>(data);
      Touch(e->title);
      Touch(e->query);
      // For an end note, the length argument carries a text pointer instead of a count.
      Touch(reinterpret_cast<const char*>(length));
      break;
    }
    case TF_PROGRAM_LINK: {
      const auto* p = static_cast<const tagFLTPROGRAMLINK*>(data);
      Touch(p->linkStyle);
      Touch(p->command);
      break;
    }
    case TF_DATA_LINK:
    case TF_SCRIPT_LINK:
    case TF_NAMED_POPUP_LINK:
    case TF_COMMAND_LINK:
    case TF_WWW_URL_LINK:
    case TFX_CRPLINK:
      // These codes carry plain texts in both arguments, except TFX_CRPLINK, whose data is not
      // read as text here.
      if (code != TFX_CRPLINK) Touch(static_cast<const char*>(data));
      Touch(reinterpret_cast<const char*>(length));
      break;
    default:
      break;
  }
  return 0;
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  FltSetKeyResolver(&WINFIX_PlatformKey);
  // A writable array, since mkdtemp replaces the X characters in place.
  char folder[] = "/tmp/linkexport-fuzz-XXXXXX";
  if (!mkdtemp(folder)) abort();
  // Set before the server is registered and the corpus library starts, so that both run with a
  // registry path inside the new folder.
  setenv("ARBOR_REGISTRY", (std::string(folder) + "/registry").c_str(), 1);
  const char* bin = getenv("ARBOR_BIN_DIR");
  const std::string server = bin ? bin : ProgramFolder();
  const std::string path = std::string(folder) + "/links.crp";
  std::string error;
  // The order matters: each step needs what the earlier ones made, and the first failure skips the
  // rest. Without a working corpus no input could be tested, so the process aborts.
  if (!importtest::RegisterServer(server, &error) || CRP_STARTUP(0x409) != 0 ||
      CRP_CREATESESSION(&g_session) != 0 ||
      CRP_CREATECORPUSA(g_session, path.c_str(), nullptr, &g_corpus) != 0 ||
      CRPFLT_BEGINTOOLSESSION(0, nullptr, 1033, &g_tool) != 0 ||
      CRPFLT_BEGINIMPORTSESSIONA(g_tool, nullptr, g_corpus, nullptr, 0, &g_import) != 0) {
    fprintf(stderr, "linkexport_fuzz: no corpus: %s %s\n", error.c_str(), CRP_GETERRORA());
    abort();
  }
  // One id variable receives every new id, as nothing later needs them.
  tagCRPID id = {};
  CRP_ADDDESTINATIONA(g_corpus, "moral", 0, &id);
  CRP_ADDGROUPA(g_corpus, "Tales", 0, &id);
  tagCRPCHARA chara = {};
  chara.size = 60;
  CRP_ADDFIELDA(g_corpus, "Gloss", 1, 1, &chara, 0, 0, &id);
  HCRPOBJECT object = nullptr;
  if (CRP_CREATEOBJECTA(g_corpus, "Named Popup", "Fable", CRP_OBJECT_APPEND, nullptr, &id,
                        &object) == 0)
    CRP_CLOSEOBJECT(object);
  // The handles are globals because atexit takes a plain function, which rules out captures. The
  // import session holds a record open in the corpus, so it has to end before the corpus closes.
  atexit([] {
    CRPFLT_ENDFILTERSESSION(g_import);
    CRPFLT_ENDTOOLSESSION(g_tool);
    CRP_CLOSECORPUS(g_corpus);
    CRP_DESTROYSESSION(g_session);
    CRP_SHUTDOWN();
  });
  return 0;
}

// Input: records of links, each: a kind byte, the lengths of the two
// blocks (one byte each), the blocks' bytes.
extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  // The table must keep 16 entries, in step with the % 16 below. The last two are a lower-case
  // spelling and an unknown kind. A kind byte of 0x84 picks entry 4, "Popup", and its top bit
  // sends it as a note.
  static const char* const kKinds[] = {"Jump",
                                       "Inter Corpus Jump",
                                       "Query",
                                       "Inter Corpus Query",
                                       "Popup",
                                       "Object",
                                       "Inter Corpus Object",
                                       "Program",
                                       "Data",
                                       "Script",
                                       "End Note",
                                       "Named Popup",
                                       "Command",
                                       "Web",
                                       "popup",
                                       "Something Else"};
  flt::CFltSession* session = flt::CFltSession::FromHandle(g_import);
  auto* reader = new flt::FrCrp(session, "FrCrp");
  if (reader->Init() != 0) abort();
  reader->Bind(g_corpus, ReadingWriter, nullptr);
  size_t at = 0;
  // The loop needs a whole three-byte header to go on, and 16 links at most keep one input short.
  for (int n = 0; n < 16 && at + 3 <= size; ++n) {
    tagCRPLINKA link = {};
    link.size = CRP_LINK_SIZE;
    snprintf(link.type, sizeof link.type, "%s", kKinds[data[at] % 16]);
    const bool note = data[at] & 0x80;
    size_t length1 = data[at + 1];
    size_t length2 = data[at + 2];
    at += 3;
    // Lengths are cut to the bytes that remain; at never exceeds size, so the subtraction cannot
    // wrap. With 10 bytes and a first length of 200, block 1 gets 7 bytes and block 2 none.
    length1 = std::min(length1, size - at);
    // Each block in a buffer of its own, so that a read past it is seen.
    std::vector<uint8_t> block1(data + at, data + at + length1);
    at += length1;
    length2 = std::min(length2, size - at);
    std::vector<uint8_t> block2(data + at, data + at + length2);
    at += length2;
    // An empty block is passed as null with length 0. The buffers die at the end of this pass, so
    // the reader must not hold on to these pointers.
    link.data = block1.empty() ? nullptr : block1.data();
    link.dataLength = static_cast<uint16_t>(block1.size());
    link.target = block2.empty() ? nullptr : block2.data();
    link.targetLength = static_cast<uint16_t>(block2.size());
    reader->AifWrite(note ? CRPAIF_NOTE : CRPAIF_LINK, reinterpret_cast<uintptr_t>(&link), 0);
    static const char kText[] = "text";
    reader->AifWrite(CRPAIF_TEXT, reinterpret_cast<uintptr_t>(kText), 4);
    // A record ends after every fourth link; with fewer, it is still open when TheEnd is called,
    // which covers that path too.
    if (n % 4 == 3) reader->AifWrite(CRPAIF_END, 0, 0);
  }
  reader->TheEnd();
  delete reader;
  return 0;
}
