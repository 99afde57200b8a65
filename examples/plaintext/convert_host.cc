// A small host of the filter library: it converts every ".txt" file of a
// folder into one plain-text output with CRPFLT_DOSTEPCONVERTA, through the
// plain-text reader and writer, split into parts of a few files each. The
// log shows each file as it is read and each part as it is opened.
//
//   plaintext_convert <folder> <output file> [files per part]
//
// Before the conversion the host registers the tools in the registry file
// named by ARBOR_REGISTRY (made when missing): it calls the registration
// entry "ArborTools_RegisterA" of each tool library, found beside the
// filter library, with the filter library's CRPFLT_REGISTERTOOLSA. The host
// uses only the public header and the filter library's entry points.
#include <dlfcn.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <initializer_list>
#include <string>
#include <vector>

#include "crpflt.h"

namespace {

template <typename F>
F Entry(void* library, const char* name) {
  auto f = reinterpret_cast<F>(dlsym(library, name));
  if (!f) {
    std::fprintf(stderr, "plaintext_convert: the filter library has no entry point %s\n", name);
    std::exit(2);
  }
  return f;
}

std::string Beside(const char* self, const char* file) {
  std::string dir = self;
  const size_t slash = dir.rfind('/');
  dir = slash == std::string::npos ? "." : dir.substr(0, slash);
  return dir + "/" + file;
}

// Registers the tools of the library beside the filter library: the
// library describes them and the filter library writes their keys.
bool RegisterTools(const std::string& path, tagTOOLSESSION* session, PFN_CRPFLT_REGISTERTOOLSA registerTools) {
  void* tools = dlopen(path.c_str(), RTLD_NOW | RTLD_LOCAL);
  if (!tools) {
    std::fprintf(stderr, "plaintext_convert: %s\n", dlerror());
    return false;
  }
  auto entry = reinterpret_cast<PFN_ARBORTOOLS_REGISTERA>(dlsym(tools, "ArborTools_RegisterA"));
  const bool ok = entry && entry(session, 0, path.c_str(), registerTools) == 0;
  if (!entry) std::fprintf(stderr, "plaintext_convert: %s has no entry ArborTools_RegisterA\n", path.c_str());
  dlclose(tools);
  return ok;
}

void Log(uintptr_t, const char* line, int16_t severity) {
  if (severity == CRPFLT_SEV_NEWFILE) std::printf("file: %s\n", line);
  else std::printf("%s\n", line);
}

}  // namespace

int main(int argc, char** argv) {
  const bool help = argc == 2 && (std::string(argv[1]) == "--help" || std::string(argv[1]) == "-h");
  if (argc < 3) {
    std::fprintf(help ? stdout : stderr,
                 "usage: %s <folder> <output file> [files per part]\n"
                 "Converts the .txt files of the folder into one plain-text output (split into\n"
                 "parts of that many files) through the plain-text tools, which it registers\n"
                 "in the registry file named by ARBOR_REGISTRY.\n",
                 argv[0]);
    return help ? 0 : 2;
  }
  const std::string folder = argv[1];
  const std::string output = argv[2];
  const int perPart = argc > 3 ? std::atoi(argv[3]) : 0;

  std::vector<std::string> names;
  std::error_code error;
  for (const auto& entry : std::filesystem::directory_iterator(folder, error))
    if (entry.is_regular_file() && entry.path().extension() == ".txt") names.push_back(entry.path().filename());
  if (error) {
    std::fprintf(stderr, "plaintext_convert: %s: %s\n", folder.c_str(), error.message().c_str());
    return 2;
  }
  std::sort(names.begin(), names.end());

  void* library = dlopen(Beside(argv[0], "CRPFLT4S.so").c_str(), RTLD_NOW | RTLD_LOCAL);
  if (!library) {
    std::fprintf(stderr, "plaintext_convert: %s\n", dlerror());
    return 2;
  }
  auto begin = Entry<PFN_CRPFLT_BEGINTOOLSESSION>(library, "CRPFLT_BEGINTOOLSESSION");
  auto end = Entry<PFN_CRPFLT_ENDTOOLSESSION>(library, "CRPFLT_ENDTOOLSESSION");
  auto logCallback = Entry<PFN_CRPFLT_REGISTERLOGCALLBACKA>(library, "CRPFLT_REGISTERLOGCALLBACKA");
  auto step = Entry<PFN_CRPFLT_DOSTEPCONVERTA>(library, "CRPFLT_DOSTEPCONVERTA");
  auto lastError = Entry<PFN_CRPFLT_GETERRORA>(library, "CRPFLT_GETERRORA");
  auto registerTools = Entry<PFN_CRPFLT_REGISTERTOOLSA>(library, "CRPFLT_REGISTERTOOLSA");

  tagTOOLSESSION* session = nullptr;
  int16_t rc = begin(0, nullptr, 0, &session);
  if (rc != 0) {
    std::fprintf(stderr, "plaintext_convert: no tool session (%d): %s\n", rc, lastError());
    return 1;
  }
  for (const char* tools : {"plaintext_reader.so", "plaintext_writer.so"}) {
    if (!RegisterTools(Beside(argv[0], tools), session, registerTools)) {
      std::fprintf(stderr, "plaintext_convert: the tools of %s cannot be registered\n", tools);
      end(session);
      return 2;
    }
  }
  logCallback(session, Log, 0);

  // The list: names relative to the folder.
  const std::string directory = folder.back() == '/' ? folder : folder + "/";
  std::vector<tagFLTFILELISTENTRY> entries(names.size());
  for (size_t i = 0; i < names.size(); ++i) {
    entries[i] = {};
    entries[i].flags = CRPFLT_ENTRY_RELATIVE;
    entries[i].fileName = names[i].c_str();
    entries[i].readerName = "PlainText";
    entries[i].next = i + 1 < names.size() ? &entries[i + 1] : nullptr;
  }
  tagFLTFILELIST list = {};
  list.directory = directory.c_str();
  list.first = entries.empty() ? nullptr : entries.data();

  const std::string options = "{Options: FilesPerPart=" + std::to_string(perPart) + "}";
  tagFLTSTEPDESC desc = {};
  desc.outputName = output.c_str();
  desc.writerName = "PlainText";
  desc.writerOptions = options.c_str();
  tagFLTCONVERTSTEP conversion = {};
  conversion.desc = &desc;
  rc = step(session, nullptr, &list, &conversion);
  if (rc != 0) std::fprintf(stderr, "plaintext_convert: the conversion failed (%d): %s\n", rc, lastError());
  else std::printf("converted %zu files\n", names.size());
  end(session);
  dlclose(library);
  return rc == 0 ? 0 : 1;
}
