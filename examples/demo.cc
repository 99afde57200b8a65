// A small host of the corpus server: it loads the server library at run
// time, as a reader application would, registers it, starts it for a
// locale, asks for its version and the full name of the local server, then
// creates a corpus, defines a level and a field, commits, opens the corpus
// again and prints what it tells of itself, and shuts the server down. Any
// failure is printed with the server's error text.
//
//   demo [path of ABSRV4SB.so] [locale, e.g. 0x409] [path of the corpus]
//
// The corpus is made afresh each run; without a path it is "demo.crp" in
// the temporary folder ($TMPDIR, else /tmp).
#include <dlfcn.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "absrv4sb.h"

namespace {

void* g_server = nullptr;

template <typename F>
F Entry(const char* name) {
  auto f = reinterpret_cast<F>(dlsym(g_server, name));
  if (!f) {
    std::fprintf(stderr, "demo: the server has no entry point %s\n", name);
    std::exit(1);
  }
  return f;
}

std::string DefaultLibrary(const char* self) {
  std::string dir = self;
  size_t slash = dir.rfind('/');
  dir = slash == std::string::npos ? "." : dir.substr(0, slash);
  return dir + "/ABSRV4SB.so";
}

std::string DefaultCorpus() {
  const char* tmp = std::getenv("TMPDIR");
  return std::string(tmp && *tmp ? tmp : "/tmp") + "/demo.crp";
}

// Stops the demo when a call failed.
void Check(const char* what, uint16_t rc, const char* error) {
  if (rc == 0) return;
  std::fprintf(stderr, "demo: %s failed with code %u:\n%s\n", what, rc, error);
  std::exit(1);
}

// Prints each stage of the commit once, with the percentage it started at.
uint16_t ShowProgress(intptr_t data, uint16_t percent, const char* stage) {
  auto* last = reinterpret_cast<std::string*>(data);
  if (*last != stage) {
    std::printf("  commit %3u%% %s\n", percent, stage);
    *last = stage;
  }
  return 1;
}

// The formatting of a new level: the records' sizes and masks, a font.
void LevelFormats(tagCRPSTYLE* style, tagCRPPARA* para, tagCRPCHARA* chara) {
  std::memset(style, 0, sizeof *style);
  std::memset(para, 0, sizeof *para);
  std::memset(chara, 0, sizeof *chara);
  style->size = SRV_STYLE_SIZE;
  para->size = SRV_PARA_SIZE;
  para->mask = SRV_ALL_ATTRIBUTES;
  chara->size = SRV_CHARA_SIZE;
  chara->mask = SRV_ALL_ATTRIBUTES;
  std::strcpy(chara->font, "Arial");
  chara->value3 = 240;
}

void RunCorpus(const std::string& path) {
  auto createSession = Entry<PFN_SRV_CREATESESSION>("SRV_CREATESESSION");
  auto destroySession = Entry<PFN_SRV_DESTROYSESSION>("SRV_DESTROYSESSION");
  auto destroyCorpus = Entry<PFN_SRV_DESTROYCORPUS>("SRV_DESTROYCORPUS");
  auto createCorpus = Entry<PFN_SRV_CREATECORPUS>("SRV_CREATECORPUS");
  auto openCorpus = Entry<PFN_SRV_OPENCORPUS>("SRV_OPENCORPUS");
  auto closeCorpus = Entry<PFN_SRV_CLOSECORPUS>("SRV_CLOSECORPUS");
  auto addLevel = Entry<PFN_SRV_ADDLEVEL>("SRV_ADDLEVEL");
  auto readLevelDepth = Entry<PFN_SRV_READLEVELDEPTH>("SRV_READLEVELDEPTH");
  auto addField = Entry<PFN_SRV_ADDFIELD>("SRV_ADDFIELD");
  auto readFieldName = Entry<PFN_SRV_READFIELDNAME>("SRV_READFIELDNAME");
  auto commit = Entry<PFN_SRV_COMMIT>("SRV_COMMIT");
  auto getInfo = Entry<PFN_SRV_GETINFO>("SRV_GETINFO");
  auto getOptions = Entry<PFN_SRV_GETOPTIONS>("SRV_GETOPTIONS");

  char error[SRV_ERRORBUFFER_SIZE] = "";
  SRVSESSION* session = nullptr;
  Check("SRV_CREATESESSION", createSession(0, nullptr, 0, &session, error), error);
  // A corpus of an earlier run goes first; there is none the first time.
  destroyCorpus(session, path.c_str(), error);

  SRVCRP* corpus = nullptr;
  uint32_t rights = 0, revision = 0;
  Check("SRV_CREATECORPUS",
        createCorpus(session, path.c_str(), nullptr, nullptr, 0, &rights, &corpus, &revision,
                     error),
        error);
  std::printf("created %s\n", path.c_str());

  tagCRPSTYLE style;
  tagCRPPARA para;
  tagCRPCHARA chara;
  LevelFormats(&style, &para, &chara);
  tagCRPID level{};
  uint16_t depth = 0;
  Check("SRV_ADDLEVEL",
        addLevel(corpus, "Chapter", "Root", &style, &para, &chara, 0, &level, &depth, &revision,
                 error),
        error);
  std::printf("defined the level Chapter at depth %u\n", depth);
  tagCRPID field{};
  Check("SRV_ADDFIELD",
        addField(corpus, "Author", 1, 1, &chara, 0, nullptr, &field, &revision, error), error);
  std::printf("defined the text field Author\n");

  std::string stage;
  Check("SRV_COMMIT",
        commit(corpus, ShowProgress, reinterpret_cast<intptr_t>(&stage), &revision, error), error);
  std::printf("committed, revision %lu\n", static_cast<unsigned long>(revision));
  closeCorpus(corpus);

  tagCRPOPENOPTIONSA open{};
  open.size = sizeof open;
  open.access = 0;  // read only
  corpus = nullptr;
  Check("SRV_OPENCORPUS",
        openCorpus(session, path.c_str(), &open, 0, nullptr, 0, &rights, &corpus, &revision,
                   error),
        error);
  tagSRVINFO info{};
  Check("SRV_GETINFO", getInfo(corpus, &info, &revision, error), error);
  std::printf("reopened: version %u, revision %lu\n", info.version,
              static_cast<unsigned long>(revision));
  std::printf("  path: %s\n", info.path);
  std::printf("  revision date: %s\n", info.revisionDate);
  std::printf("  writable: %u, full access: %u\n", info.writable, info.fullAccess);
  std::printf("  language module: %s (locale %lu, code page %u)\n", info.languageModule,
              static_cast<unsigned long>(info.locale), info.codePage);
  tagCRPCREATEOPTIONSA made;
  Check("SRV_GETOPTIONS", getOptions(corpus, &made, &open, &revision, error), error);
  std::printf("  create flags %lu, compression %u\n", static_cast<unsigned long>(made.flags),
              made.compression);

  char name[SRV_LEVELNAME_SIZE] = "";
  LevelFormats(&style, &para, &chara);
  Check("SRV_READLEVELDEPTH",
        readLevelDepth(corpus, 1, name, &level, &style, &para, &chara, &revision, error), error);
  std::printf("  level at depth 1: %s (font %s)\n", name, chara.font);
  uint16_t type = 0, flags = 0, attribute = 0;
  Check("SRV_READFIELDNAME",
        readFieldName(corpus, "Author", &field, &type, &flags, &chara, &attribute, &revision,
                      error),
        error);
  std::printf("  field Author: type %u, flags %u\n", type, flags);
  closeCorpus(corpus);
  destroySession(session);
}

}  // namespace

int main(int argc, char** argv) {
  std::string path = argc > 1 ? argv[1] : DefaultLibrary(argv[0]);
  uint32_t locale = argc > 2 ? static_cast<uint32_t>(std::strtoul(argv[2], nullptr, 0)) : 0x409;
  std::string corpus = argc > 3 ? argv[3] : DefaultCorpus();

  g_server = dlopen(path.c_str(), RTLD_NOW | RTLD_LOCAL);
  if (!g_server) {
    std::fprintf(stderr, "demo: cannot load %s: %s\n", path.c_str(), dlerror());
    return 1;
  }
  auto registerServer = Entry<PFN_DLLREGISTERSERVER>("DLLREGISTERSERVER");
  auto initialize = Entry<PFN_SRV_INITIALIZE>("SRV_INITIALIZE");
  auto terminate = Entry<PFN_SRV_TERMINATE>("SRV_TERMINATE");
  auto version = Entry<PFN_SRV_GETSERVERVERSION>("SRV_GETSERVERVERSION");
  auto fullName = Entry<PFN_SRV_GETFULLSERVERNAME>("SRV_GETFULLSERVERNAME");

  registerServer();
  char error[SRV_ERRORBUFFER_SIZE] = "";
  uint16_t rc = initialize(locale, error);
  if (rc != 0) {
    std::fprintf(stderr, "demo: SRV_INITIALIZE failed with code %u:\n%s\n", rc, error);
    dlclose(g_server);
    return 1;
  }
  std::printf("server version: %u\n", version());

  char name[SRV_SERVERNAME_SIZE] = "";
  rc = fullName("<.>", name, error);
  if (rc == 0) {
    std::printf("full name of <.>: %s\n", name);
  } else {
    std::printf("SRV_GETFULLSERVERNAME of <.> gave code %u %s\n", rc, error);
  }

  RunCorpus(corpus);

  terminate();
  dlclose(g_server);
  std::printf("server shut down\n");
  return 0;
}
