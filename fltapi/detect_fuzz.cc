// File names against reader patterns: a pattern and a name of any bytes
// give 0, 1 or 2, never reading past either, and a pattern without "*"
// matches exactly the equal names.
#include <strings.h>

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>

#include "fltapi/detect.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  // The pattern runs to the first zero byte, the name after it.
  const std::string all(reinterpret_cast<const char*>(data), size);
  const size_t cut = all.find('\0');
  const std::string pattern = all.substr(0, cut);
  const std::string name = cut == std::string::npos ? std::string() : all.substr(cut + 1);
  const std::string cname = name.substr(0, name.find('\0'));
  const int16_t result = flt::IsWildcardMatch(pattern.c_str(), cname.c_str());
  if (result < 0 || result > 2) abort();
  if (pattern.find('*') == std::string::npos && result != (strcasecmp(pattern.c_str(), cname.c_str()) == 0))
    abort();
  // "*" alone matches every name for sure.
  if (flt::IsWildcardMatch("*", cname.c_str()) != 1) abort();
  return 0;
}
