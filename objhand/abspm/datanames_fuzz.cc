// A data object's stored "NME" and "TYP" as a view checks them: what is
// kept as a file name is always a plain base name within its buffer, and
// every check answers without reading past its text.
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>

#include "objhand/abspm/datalinks.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size > 1024) return 0;
  const std::string all(reinterpret_cast<const char*>(data), size);
  const size_t zero = all.find('\0');
  const std::string stored = all.substr(0, zero).substr(0, obj::kDataNameSize - 1);
  const std::string type =
      zero == std::string::npos ? std::string() : all.substr(zero + 1).substr(0, 127);
  char name[obj::kDataNameSize];
  if (obj::SafeDataFileName(stored.c_str(), name, sizeof name)) {
    const size_t n = std::strlen(name);
    if (n == 0 || n >= sizeof name) std::abort();
    if (std::strpbrk(name, "/\\:") != nullptr) std::abort();
    if (std::strcmp(name, ".") == 0 || std::strcmp(name, "..") == 0) std::abort();
    for (size_t i = 0; i < n; ++i) {
      if (static_cast<unsigned char>(name[i]) < 0x20) std::abort();
    }
    obj::IsCorpusSystemFile(name);
    obj::IsExecutableDataType(name, type.c_str());
  } else if (name[0] != '\0') {
    std::abort();  // a refused name leaves nothing behind
  }
  obj::IsExecutableContent(data, size);
  return 0;
}
