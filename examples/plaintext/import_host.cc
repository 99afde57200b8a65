// A small host of an import: it creates a corpus through the corpus client
// library, imports every ".txt" file of a folder into it through the
// plain-text reader (one record per file at the level "Document", the
// file's first paragraph its heading), commits, and prints the number of
// records and their headings as the corpus gives them back.
//
//   plaintext_import <folder> <corpus file>
//
// The corpus server must be installed (arbor_install) in the registry file
// named by ARBOR_REGISTRY. The host uses only the public headers and the
// entry points of the libraries it loads.
#include <dlfcn.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

#include "absrv4sb.h"
#include "crpflt.h"
#include "crpmgr.h"
#include "host_libraries.h"

namespace {

using hostlib::Beside;
using hostlib::Log;

// The heading text of each record, in order.
struct Headings {
  std::vector<std::string> texts;
  bool inHeading = false;
  static int16_t Element(void* context, uint16_t type, uintptr_t data, uintptr_t value) {
    auto* self = static_cast<Headings*>(context);
    if (type == CRPAIF_HEADING) self->inHeading = data != 0;
    if (type == CRPAIF_TEXT && self->inHeading)
      self->texts.back().append(reinterpret_cast<const char*>(data), static_cast<uint16_t>(value));
    return 1;
  }
  static uint16_t Read(tagCRPREAD* source, void* buffer, uint16_t count) {
    const uint32_t n = std::min<uint32_t>(count, source->source.memory.remaining);
    std::memcpy(buffer, source->source.memory.next, n);
    source->source.memory.next += n;
    source->source.memory.remaining -= n;
    return static_cast<uint16_t>(n);
  }
  static int16_t Record(void* context, const tagCRPID*, const void* bytes, uint32_t length) {
    auto* self = static_cast<Headings*>(context);
    self->texts.emplace_back();
    self->inHeading = false;
    tagCRPREAD source = {};
    source.read = Read;
    source.source.memory.next = static_cast<const unsigned char*>(bytes);
    source.source.memory.remaining = length;
    CALL(CRP_READAIF)(&source, Element, self);
    return 1;
  }
};

int Fail(const char* what) {
  std::fprintf(stderr, "plaintext_import: %s: %s\n", what, CALL(CRP_GETERRORA)());
  return 1;
}

}  // namespace

int main(int argc, char** argv) {
  const bool help = argc == 2 && (std::string(argv[1]) == "--help" || std::string(argv[1]) == "-h");
  if (argc < 3) {
    std::fprintf(help ? stdout : stderr,
                 "usage: %s <folder> <corpus file>\n"
                 "Imports the .txt files of the folder into a new corpus through the plain-text\n"
                 "reader, commits, and prints the records' headings. The corpus server must be\n"
                 "registered in the registry file of ARBOR_REGISTRY (arbor_install).\n",
                 argv[0]);
    return help ? 0 : 2;
  }
  const std::string folder = argv[1];
  const std::string path = argv[2];
  std::vector<std::string> names;
  std::error_code error;
  for (const auto& entry : std::filesystem::directory_iterator(folder, error))
    if (entry.is_regular_file() && entry.path().extension() == ".txt")
      names.push_back(entry.path().filename());
  if (error) {
    std::fprintf(stderr, "plaintext_import: %s: %s\n", folder.c_str(), error.message().c_str());
    return 2;
  }
  std::sort(names.begin(), names.end());
  if (!hostlib::LoadLibraries(argv[0], "plaintext_import")) return 2;

  if (CALL(CRP_STARTUP)(0x409) != 0) return Fail("the corpus client library does not start");
  HCRPSESSION session = nullptr;
  HCRPCORPUS corpus = nullptr;
  std::filesystem::remove(path, error);
  if (CALL(CRP_CREATESESSION)(&session) != 0 ||
      CALL(CRP_CREATECORPUSA)(session, path.c_str(), nullptr, &corpus) != 0)
    return Fail("no corpus");

  tagTOOLSESSION* tool = nullptr;
  if (CALL(CRPFLT_BEGINTOOLSESSION)(0, nullptr, 0, &tool) != 0) return Fail("no tool session");
  CALL(CRPFLT_REGISTERLOGCALLBACKA)(tool, Log, 0);
  // The plain-text reader registers itself from its library.
  void* tools = dlopen(Beside(argv[0], "plaintext_reader.so").c_str(), RTLD_NOW | RTLD_LOCAL);
  auto registerEntry =
      tools ? reinterpret_cast<PFN_ARBORTOOLS_REGISTERA>(dlsym(tools, "ArborTools_RegisterA"))
            : nullptr;
  if (!registerEntry || registerEntry(tool, 0, Beside(argv[0], "plaintext_reader.so").c_str(),
                                      CALL(CRPFLT_REGISTERTOOLSA)) != 0) {
    std::fprintf(stderr, "plaintext_import: the plain-text reader cannot be registered\n");
    return 2;
  }
  dlclose(tools);

  // The reader puts each record at the level its option names.
  const std::string directory = folder.back() == '/' ? folder : folder + "/";
  std::vector<tagFLTFILELISTENTRY> entries(names.size());
  for (size_t i = 0; i < names.size(); ++i) {
    entries[i] = {};
    entries[i].flags = CRPFLT_ENTRY_RELATIVE;
    entries[i].fileName = names[i].c_str();
    entries[i].readerName = "PlainText";
    entries[i].readerOptions = "{Options: Level=Document}";
    entries[i].next = i + 1 < names.size() ? &entries[i + 1] : nullptr;
  }
  tagFLTFILELIST list = {};
  list.directory = directory.c_str();
  list.first = entries.empty() ? nullptr : entries.data();

  // The level the records are put at, above the corpus's normal level and
  // formatted as it is.
  tagCRPSTYLE style = {};
  style.size = CRP_STYLE_SIZE;
  tagCRPPARA para = {};
  para.size = sizeof para;
  tagCRPCHARA chara = {};
  chara.size = sizeof chara;
  char normal[CRP_NAME_SIZE] = {};
  static const tagCRPID kNormal = {};
  tagCRPID level = {};
  if (CALL(CRP_GETLEVELNAMEA)(corpus, &kNormal, normal) != 0 ||
      CALL(CRP_READLEVELA)(corpus, &kNormal, &style, &para, &chara) != 0 ||
      CALL(CRP_ADDLEVELA)(corpus, "Document", normal, &style, &para, &chara, 0, 0, &level) != 0)
    return Fail("the level Document cannot be added");

  tagFLTSESSION* import = nullptr;
  int16_t rc = CALL(CRPFLT_BEGINIMPORTSESSIONA)(tool, nullptr, corpus, nullptr, 0, &import);
  if (rc != 0) return Fail("no import session");
  rc = CALL(CRPFLT_PARSEFILELISTA)(import, &list);
  CALL(CRPFLT_CLOSEOUTPUTFILE)(import);
  CALL(CRPFLT_ENDFILTERSESSION)(import);
  CALL(CRPFLT_ENDTOOLSESSION)(tool);
  if (rc != 0) std::fprintf(stderr, "plaintext_import: the import failed (%d)\n", rc);
  if (CALL(CRP_COMMIT)(corpus) != 0) return Fail("the corpus cannot be committed");

  Headings headings;
  if (CALL(CRP_READRECORDSA)(corpus, nullptr, Headings::Record, &headings) != 0)
    return Fail("no records");
  std::printf("imported %zu records into %s\n", headings.texts.size(), path.c_str());
  for (size_t i = 0; i < headings.texts.size(); ++i)
    std::printf("record %zu: %s\n", i + 1, headings.texts[i].c_str());
  CALL(CRP_CLOSECORPUS)(corpus);
  CALL(CRP_DESTROYSESSION)(session);
  CALL(CRP_SHUTDOWN)();
  return rc == 0 ? 0 : 1;
}
