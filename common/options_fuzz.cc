// Feeds arbitrary bytes to the option readers: as an option string through
// CRPFLT_OPENPARSEOPTA, or (first byte odd) as an ".INI" file, then runs
// every lookup and enumeration with keys and sections taken from the input,
// with buffers of a size the input chooses. Besides the sanitizers it checks
// that every text handed back fits its buffer and that enumerations end.
#include <unistd.h>

#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>

#include "common/options.h"

namespace {

std::string g_path;

void Check(const char* text, uint16_t size) {
  if (size && std::strlen(text) >= size) abort();
}

void Exercise(tagFLTOPTREAD* t, const std::string& key, const std::string& section, uint16_t size) {
  char buffer[300], k[300], v[300];
  CRPFLT_OPTGETINTA(t, key.c_str(), 3);
  if (CRPFLT_OPTGETSTRA(t, key.c_str(), "default-text", buffer, size) || size) Check(buffer, size);
  if (CRPFLT_OPTGETSECTIONSTRA(t, section.c_str(), key.c_str(), "d", buffer, size) || size) {
    Check(buffer, size);
  }
  FltOptGetSectionInt(t, section.c_str(), key.c_str(), 1);
  FltOptGetULNum(t, key.c_str(), 2);
  for (const char* s : {static_cast<const char*>(nullptr), section.c_str()}) {
    if (!CRPFLT_OPTFINDSECTIONA(t, s)) continue;
    int n = 0;
    while (CRPFLT_OPTGETNEXTENTRYA(t, k, v, size)) {
      Check(k, size);
      Check(v, size);
      if (++n > 70000) abort();  // an enumeration must end
    }
  }
  if (ParseINI* ini = dynamic_cast<ParseINI*>(ParseOptions::FromTable(t))) {
    ini->ulGetNum(section.c_str(), key.c_str(), 4);
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 3) return 0;
  const bool file = data[0] & 1;
  const uint16_t bufferSize = static_cast<uint16_t>(data[1] % 260);
  // The key and the section are the input's first two words.
  const std::string text(reinterpret_cast<const char*>(data + 2), size - 2);
  const std::string body = text.substr(0, text.find('\0'));
  std::string key = body.substr(0, body.find_first_of(" =;\n[]{}:"));
  if (key.size() > 40) key.resize(40);
  std::string section = key.empty() ? "S" : key;
  if (!file) {
    tagFLTOPTREAD* t = CRPFLT_OPENPARSEOPTA(nullptr, body.c_str());
    Exercise(t, key, section, bufferSize);
    CRPFLT_CLOSEPARSEOPT(t);
    ParseINI parts;
    char sub[128];
    const char* next = nullptr;
    if (parts.ReadIniString(body.c_str(), "", sub, &next) == 0) {
      if (std::strlen(sub) > 127) abort();
      if (next < body.c_str() || next > body.c_str() + body.size()) abort();
    }
    return 0;
  }
  if (g_path.empty()) {
    char pattern[] = "/tmp/fltoptions-fuzz-XXXXXX";
    const int fd = mkstemp(pattern);
    if (fd < 0) abort();
    close(fd);
    g_path = pattern;
  }
  FILE* f = std::fopen(g_path.c_str(), "wb");
  if (!f) abort();
  std::fwrite(text.data(), 1, text.size(), f);
  std::fclose(f);
  ParseINI ini;
  ini.ReadIniFile(g_path.c_str(), 0);
  Exercise(ini.Table(), key, section, bufferSize);
  return 0;
}
