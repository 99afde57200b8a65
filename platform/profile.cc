#include "platform/profile.h"

#include <strings.h>

#include <cstdlib>
#include <cstring>

namespace plat {
namespace {

void CopyCut(const char* text, char* buffer, size_t size) {
  const size_t length = strnlen(text, size - 1);
  memcpy(buffer, text, length);
  buffer[length] = '\0';
}

}  // namespace

bool GetProfileString(const char* section, const char* key, const char* defaultValue, char* buffer,
                      size_t size) {
  const char* value = nullptr;
  if (section && key && strcasecmp(section, "Intl") == 0 && strcasecmp(key, "sLanguage") == 0) {
    value = getenv("ARBOR_LANGUAGE");
    if (value && !*value) value = nullptr;  // set but empty: not a language
  }
  if (buffer && size > 0) CopyCut(value ? value : defaultValue ? defaultValue : "", buffer, size);
  return value != nullptr;
}

}  // namespace plat
