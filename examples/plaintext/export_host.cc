// A small host of an export: it opens a corpus through the corpus client
// library, runs a query over it, and exports every record the query hits
// through the plain-text writer into a text file of its own (01.txt,
// 02.txt, ... in the output folder), then prints each file's name with its
// first line.
//
//   plaintext_export <corpus file> <query> <output folder>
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
#include <fstream>
#include <string>

#include "crpflt.h"
#include "crpmgr.h"
#include "host_libraries.h"

namespace {

using hostlib::Beside;
using hostlib::Log;

// The export of one hit after another, each into a file of its own.
struct Export {
  tagFLTSESSION* session = nullptr;
  PFN_CRPFLT_EXPORTELEMENTPROC proc = nullptr;
  void* reader = nullptr;
  std::string folder;
  unsigned files = 0;
  int16_t failure = 0;

  static uint16_t Read(tagCRPREAD* source, void* buffer, uint16_t count) {
    const uint32_t n = std::min<uint32_t>(count, source->source.memory.remaining);
    std::memcpy(buffer, source->source.memory.next, n);
    source->source.memory.next += n;
    source->source.memory.remaining -= n;
    return static_cast<uint16_t>(n);
  }
  static int16_t Record(void* context, const tagCRPID*, const void* bytes, uint32_t length) {
    auto* self = static_cast<Export*>(context);
    char name[32];
    std::snprintf(name, sizeof name, "%02u.txt", ++self->files);
    const std::string path = self->folder + "/" + name;
    int16_t rc = CALL(CRPFLT_OPENOUTPUTFILEA)(self->session, path.c_str());
    if (rc == 0) {
      tagCRPREAD source = {};
      source.read = Read;
      source.source.memory.next = static_cast<const unsigned char*>(bytes);
      source.source.memory.remaining = length;
      // The stored record, element by element, then its end.
      CALL(CRP_READAIF)(&source, self->proc, self->reader);
      self->proc(self->reader, CRPAIF_END, 0, 0);
      rc = CALL(CRPFLT_CLOSEOUTPUTFILE)(self->session);
    }
    if (rc != 0) {
      self->failure = rc;
      return 0;
    }
    return 1;
  }
};

int Fail(const char* what) {
  std::fprintf(stderr, "plaintext_export: %s: %s\n", what, CALL(CRP_GETERRORA)());
  return 1;
}

}  // namespace

int main(int argc, char** argv) {
  const bool help = argc == 2 && (std::string(argv[1]) == "--help" || std::string(argv[1]) == "-h");
  if (argc < 4) {
    std::fprintf(help ? stdout : stderr,
                 "usage: %s <corpus file> <query> <output folder>\n"
                 "Exports every record of the corpus that the query hits through the plain-text\n"
                 "writer, each into a file of its own in the output folder (01.txt, 02.txt, ...),\n"
                 "and prints the files' names with their first lines. The corpus server must be\n"
                 "registered in the registry file of ARBOR_REGISTRY (arbor_install).\n",
                 argv[0]);
    return help ? 0 : 2;
  }
  const std::string path = argv[1];
  const char* query = argv[2];
  Export out;
  out.folder = argv[3];
  std::error_code error;
  std::filesystem::create_directories(out.folder, error);
  if (error) {
    std::fprintf(stderr, "plaintext_export: %s: %s\n", out.folder.c_str(), error.message().c_str());
    return 2;
  }
  if (!hostlib::LoadLibraries(argv[0], "plaintext_export")) return 2;

  if (CALL(CRP_STARTUP)(0x409) != 0) return Fail("the corpus client library does not start");
  HCRPSESSION session = nullptr;
  HCRPCORPUS corpus = nullptr;
  if (CALL(CRP_CREATESESSION)(&session) != 0 ||
      CALL(CRP_OPENCORPUSA)(session, path.c_str(), nullptr, &corpus) != 0)
    return Fail("the corpus cannot be opened");
  // One page of the query's hits, each read whole.
  HCRPBINDER binder = nullptr;
  if (CALL(CRP_CREATEBINDERA)(corpus, query, 0, 0, nullptr, 0, nullptr, nullptr, &binder) != 0)
    return Fail("the query cannot be run");

  tagTOOLSESSION* tool = nullptr;
  if (CALL(CRPFLT_BEGINTOOLSESSION)(0, nullptr, 0, &tool) != 0) return Fail("no tool session");
  CALL(CRPFLT_REGISTERLOGCALLBACKA)(tool, Log, 0);
  // The plain-text writer registers itself from its library.
  const std::string writerLibrary = Beside(argv[0], "plaintext_writer.so");
  void* tools = dlopen(writerLibrary.c_str(), RTLD_NOW | RTLD_LOCAL);
  auto registerEntry =
      tools ? reinterpret_cast<PFN_ARBORTOOLS_REGISTERA>(dlsym(tools, "ArborTools_RegisterA"))
            : nullptr;
  if (!registerEntry ||
      registerEntry(tool, 0, writerLibrary.c_str(), CALL(CRPFLT_REGISTERTOOLSA)) != 0) {
    std::fprintf(stderr, "plaintext_export: the plain-text writer cannot be registered\n");
    return 2;
  }
  dlclose(tools);

  int16_t rc = CALL(CRPFLT_FROMCRPAPITOFILTERA)(tool, "PlainText", nullptr, corpus, &out.proc,
                                                &out.reader, &out.session);
  if (rc != 0) {
    std::fprintf(stderr, "plaintext_export: no export session (%d)\n", rc);
    return 1;
  }
  if (CALL(CRP_READRECORDSA)(corpus, binder, Export::Record, &out) != 0 && out.failure == 0)
    return Fail("the hits cannot be read");
  CALL(CRPFLT_ENDFILTERSESSION)(out.session);
  CALL(CRPFLT_ENDTOOLSESSION)(tool);
  rc = out.failure;
  if (rc != 0) std::fprintf(stderr, "plaintext_export: the export failed (%d)\n", rc);

  std::printf("exported %u records hit by \"%s\" into %s\n", out.files, query, out.folder.c_str());
  for (unsigned i = 1; i <= out.files; ++i) {
    char name[32];
    std::snprintf(name, sizeof name, "%02u.txt", i);
    std::ifstream file(out.folder + "/" + name);
    std::string first;
    std::getline(file, first);
    std::printf("%s: %s\n", name, first.c_str());
  }
  CALL(CRP_DESTROYBINDER)(binder);
  CALL(CRP_CLOSECORPUS)(corpus);
  CALL(CRP_DESTROYSESSION)(session);
  CALL(CRP_SHUTDOWN)();
  return rc == 0 ? 0 : 1;
}
