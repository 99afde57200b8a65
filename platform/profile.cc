/*
 * Looks up a user setting in environment variables and copies it, or the caller's default, into a
 * fixed-size buffer.
 */
#include "platform/profile.h"

#include <strings.h>

#include <cctype>
#include <cstdlib>
#include <cstring>

namespace plat {
namespace {

void CopyCut(const char* text, char* buffer, size_t size) {
  // Needs a size of at least 1, since size - 1 would wrap around at 0; the caller checks this.
  const size_t length = strnlen(text, size - 1);
  memcpy(buffer, text, length);
  buffer[length] = '\0';
}

}  // namespace

bool GetProfileString(const char* section, const char* key, const char* defaultValue, char* buffer,
                      size_t size) {
  const char* value = nullptr;
  if (section && key && *key && strcasecmp(section, "Intl") == 0) {
    if (strcasecmp(key, "sLanguage") == 0) {
      value = getenv("ARBOR_LANGUAGE");
    } else if (strlen(key) < 64) {
      // The prefix has 11 characters and the key at most 63, so with the terminator 75 of the 80
      // bytes are used.
      char name[80] = "ARBOR_INTL_";
      size_t at = strlen(name);
      for (const char* k = key; *k; ++k) name[at++] = static_cast<char>(toupper(static_cast<unsigned char>(*k)));
      name[at] = '\0';
      value = getenv(name);
    }
    if (value && !*value) value = nullptr;  // set but empty: no value
  }
  if (buffer && size > 0) CopyCut(value ? value : defaultValue ? defaultValue : "", buffer, size);
  return value != nullptr;
}

}  // namespace plat
